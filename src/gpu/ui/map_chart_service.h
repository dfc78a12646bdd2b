#pragma once

// The map chart service behind QmMapCharts::Get, GetMesh and Failed: charts
// and meshes in memory, else from their cache files, else produced from the
// game's files on one detached worker thread, one key at a time in the order
// asked. Callers never wait for the worker: the lock is taken only to look up
// and queue. The process's service reads the game's files through
// qmcoop_game_file; tests make services of their own over other readers.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gpu/ui/map_chart_areas.h"
#include "gpu/ui/map_charts.h"

namespace QmMapCharts {

class Service : public std::enable_shared_from_this<Service> {
public:
    /// A service over these readers; its worker starts with the first new
    /// key and keeps the service alive until the process ends.
    static std::shared_ptr<Service> Make(QmMapArt::FileReader file_reader, QmMapArt::RangeReader range_reader);

    ChartHandle Get(std::uint32_t key);
    MeshHandle GetMesh(std::uint32_t map);
    bool Failed(std::uint32_t key);

    /// Test hooks: see map_charts.h.
    void Register(std::uint32_t key, ChartHandle chart);
    void RegisterFailed(std::uint32_t key);
    void Forget(std::uint32_t key);
    void ForgetAll();
    void HoldWork(bool hold);
    std::vector<std::uint32_t> TakeAsked();

    Service(QmMapArt::FileReader file_reader, QmMapArt::RangeReader range_reader);

private:
    void Queue(std::uint32_t key);
    void Work();
    /// The key's result from its cache file or produced; the file is written
    /// when produced (a failed write is not reported).
    void Produce(std::uint32_t key, ChartHandle& chart, MeshHandle& mesh);

    QmMapArt::FileReader file_reader_;
    QmMapArt::RangeReader range_reader_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<std::uint32_t, ChartHandle> ready_;
    std::map<std::uint32_t, MeshHandle> ready_meshes_;
    std::set<std::uint32_t> failed_;
    std::set<std::uint32_t> asked_;
    std::deque<std::uint32_t> queue_;
    std::vector<std::uint32_t> asked_log_;
    std::uint64_t generation_ = 0; ///< counts ForgetAll calls
    bool worker_started_ = false;
    bool held_ = false;
};

/// The chart of a map in a view: plan charts at 6 pixels a unit on W
/// workers; oblique views at 10 on at most 2, then halved.
std::optional<QmMapArt::Chart> DrawArea(std::uint32_t map, int view, const QmMapArt::FileReader& file_reader,
                                        const QmMapArt::RangeReader& range_reader);
/// The number of charting workers: 1 below 2 hardware threads, half of them
/// below 8, 4 from 8 up.
int ChartWorkers();

/// A whole file's bytes; empty when it cannot be opened.
std::vector<std::uint8_t> ReadFile(const std::string& path);
/// At most `length` bytes of a file from `offset`: none past its end, cut at
/// its end.
std::vector<std::uint8_t> ReadRange(const std::string& path, std::uint64_t offset, std::uint64_t length);
/// A game file by its name relative to the game's content root, through
/// qmcoop_game_file; lowers the calling thread's priority the first time.
std::vector<std::uint8_t> ReadGameFile(const std::string& name);
std::vector<std::uint8_t> ReadGameRange(const std::string& name, std::uint64_t offset, std::uint64_t length);

} // namespace QmMapCharts
