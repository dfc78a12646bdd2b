// The map chart service: keys looked up and queued under one lock, worked on
// by one detached worker at lowered priority, results kept for the rest of
// the process and stored in cache files under the user folder's "map" folder
// (written whole through Platform::ReplaceFile, so a crash leaves the old file
// or the new one). Also the readers of the game's files and
// qmport_prepare_map, which fills the cache ahead of play.

#include "gpu/ui/map_chart_service.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "gpu/revuzada/qmcoop/qmcoop_views.h"
#include "platform/error.h"
#include "platform/file_io.h"

namespace QmMapCharts {
namespace {

// A map id has its low three bits clear, so a key carries a view there. 7 marks the mesh, which
// leaves 0 to 6 for chart views. The map 0x15000000 thus has its mesh under key 0x15000007.
constexpr std::uint32_t kMeshView = 7;

// Below-normal priority for the calling thread (nice 10); a refusal leaves it as it is.
void LowerThisThread() {
    // On Linux a nice value belongs to a thread, and setpriority accepts a thread id here. The
    // rest of the process keeps its priority.
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    (void)::setpriority(PRIO_PROCESS, tid, 10);
}

// Runs after the result has been made and cannot fail it: each problem ends in a return or a
// printed line. Empty bytes mean that compression failed, and writing them would replace a cache
// file with nothing.
void WriteCache(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    if (bytes.empty()) {
        return;
    }
    // The error is dropped because a folder that could not be made shows up as a failed
    // ReplaceFile just below.
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    if (Platform::ReplaceFile(path, bytes.data(), bytes.size())) {
        return;
    }
    // The chart is kept in memory for this run and drawn again in the next.
    const int error = errno;
    // errno was copied first because this call may change it.
    if (Platform::FirstFailedWrite(path)) {
        std::printf("Map: cannot write %s (%s)\n", path.c_str(), Platform::ErrorText(error).c_str());
        std::fflush(stdout);
    }
}

// The text starts with a space so that it can follow a map name directly; view 0 adds nothing,
// view 2 gives " view 2".
std::string ViewText(std::uint32_t view) {
    return view == 0 ? std::string{} : " view " + std::to_string(view);
}

// The steady clock keeps the printed durations right when the system time is changed.
double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Built on first use, which C++ makes safe when several threads arrive at once. It must be owned
// by a shared_ptr, since Queue calls shared_from_this when it starts the worker.
Service& TheService() {
    static const std::shared_ptr<Service> service = Service::Make(ReadGameFile, ReadGameRange);
    return *service;
}

// Leaves `path` untouched and answers false when the lookup returns 0, which both game readers
// turn into empty bytes.
bool HostPath(const std::string& name, std::string& path) {
    char buffer[1024];
    if (qmcoop_game_file(("dvdroot_ps4/" + name).c_str(), buffer, sizeof(buffer)) == 0) {
        return false;
    }
    path = buffer;
    return true;
}

} // namespace

// ---- readers ----

std::vector<std::uint8_t> ReadFile(const std::string& path) {
    // The largest length stands for "to the end": ReadRange cuts it to the file's size.
    return ReadRange(path, 0, UINT64_MAX);
}

// A file that cannot be opened, is not a regular file or ends at or before `offset` gives empty
// bytes. From a file of 100 bytes, offset 90 and length 50 give the last 10.
std::vector<std::uint8_t> ReadRange(const std::string& path, std::uint64_t offset, std::uint64_t length) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    std::vector<std::uint8_t> bytes;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && offset < static_cast<std::uint64_t>(st.st_size)) {
        // The buffer never outgrows the file: a length from a damaged header
        // costs no more memory than the file's own bytes.
        const std::uint64_t left = static_cast<std::uint64_t>(st.st_size) - offset;
        bytes.resize(static_cast<std::size_t>(std::min(length, left)));
        std::size_t got = 0;
        // One read may return less than asked, so the loop goes on from where the last one
        // stopped. An error or an early end leaves it, and the resize below then drops the bytes
        // that were never filled.
        while (got < bytes.size()) {
            const ssize_t n = Platform::ReadAt(fd, bytes.data() + got, bytes.size() - got,
                                               static_cast<std::int64_t>(offset + got));
            if (n <= 0) {
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        bytes.resize(got);
    }
    ::close(fd);
    return bytes;
}

std::vector<std::uint8_t> ReadGameFile(const std::string& name) {
    // One flag per thread, because lowering the priority touches only the calling thread; each
    // further thread that reads through here lowers itself once.
    thread_local bool lowered = false;
    if (!lowered) {
        lowered = true;
        LowerThisThread();
    }
    std::string path;
    return HostPath(name, path) ? ReadFile(path) : std::vector<std::uint8_t>{};
}

std::vector<std::uint8_t> ReadGameRange(const std::string& name, std::uint64_t offset, std::uint64_t length) {
    std::string path;
    return HostPath(name, path) ? ReadRange(path, offset, length) : std::vector<std::uint8_t>{};
}

// ---- folders ----

std::string MapFolder() {
    // Read on each call, not kept, so qmport_prepare_map can redirect the cache by setting the
    // variable first.
    const char* user = std::getenv("QM_GPU_USER_DIR");
    const std::filesystem::path root = user != nullptr && user[0] != '\0' ? user : "user";
    return (root / "map").string();
}

std::string CachePath(std::uint32_t key) {
    // The view bits are cleared before the name is made and come back as the suffix, so each view
    // of a map has its own file.
    std::string name = QmMapArt::MapNameOf(key & ~7u);
    if ((key & 7u) != 0) {
        name += "_v" + std::to_string(key & 7u);
    }
    return (std::filesystem::path(MapFolder()) / (name + ".qmmap")).string();
}

// ---- drawing ----

int ChartWorkers() {
    const unsigned hardware = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the count is unknown; the outer max turns that into
    // 1. 6 threads give 3 workers and 16 give 4.
    return static_cast<int>(std::max(1u, std::min(4u, hardware / 2)));
}

std::optional<QmMapArt::Chart> DrawArea(std::uint32_t map, int view, const QmMapArt::FileReader& file_reader,
                                        const QmMapArt::RangeReader& range_reader) {
    const int workers = ChartWorkers();
    if (view <= 0) {
        return QmMapArt::ChartArea(map, file_reader, 6.0f, 6144, workers, range_reader, true, 0);
    }
    // The worker count is capped again here, so a machine that draws plan charts with 4 workers
    // draws this one with 2.
    auto chart = QmMapArt::ChartArea(map, file_reader, 10.0f, 6144, std::min(workers, 2), range_reader, true, view);
    if (chart) {
        // Halving brings the scale from 10 to 5 pixels a unit and drops the storey grid, so
        // oblique charts have no floors to show.
        chart = QmMapArt::Halved(*chart);
    }
    return chart;
}

// ---- the service ----

Service::Service(QmMapArt::FileReader file_reader, QmMapArt::RangeReader range_reader)
    : file_reader_(std::move(file_reader)), range_reader_(std::move(range_reader)) {}

// make_shared needs the public constructor, but a Service built without a shared_ptr could not
// start its worker.
std::shared_ptr<Service> Service::Make(QmMapArt::FileReader file_reader, QmMapArt::RangeReader range_reader) {
    return std::make_shared<Service>(std::move(file_reader), std::move(range_reader));
}

// The caller must hold mutex_. A key stays in asked_ after its result arrives, so it is queued
// once however often a screen asks, until it is forgotten.
void Service::Queue(std::uint32_t key) {
    if (!asked_.insert(key).second) {
        return;
    }
    queue_.push_back(key);
    asked_log_.push_back(key);
    if (!worker_started_) {
        // Set under the caller's lock, so two first keys cannot start two workers. The thread's
        // own shared_ptr keeps the service alive while it runs detached.
        worker_started_ = true;
        std::thread([self = shared_from_this()] { self->Work(); }).detach();
    }
    wake_.notify_one();
}

// A null answer means either "not yet" or "failed"; Failed tells the two apart.
ChartHandle Service::Get(std::uint32_t key) {
    std::scoped_lock lock(mutex_);
    if (const auto it = ready_.find(key); it != ready_.end()) {
        return it->second;
    }
    // A failed key is not queued again, so the worker does not repeat a hopeless search on each
    // call.
    if (key == 0 || failed_.count(key) != 0) {
        return nullptr;
    }
    Queue(key);
    return nullptr;
}

// Two numberings meet here: ready_meshes_ is keyed by the plain map id, while asked_, failed_ and
// the queue use map | 7.
MeshHandle Service::GetMesh(std::uint32_t map) {
    std::scoped_lock lock(mutex_);
    if (const auto it = ready_meshes_.find(map); it != ready_meshes_.end()) {
        return it->second;
    }
    const std::uint32_t key = map | kMeshView;
    if (map == 0 || failed_.count(key) != 0) {
        return nullptr;
    }
    Queue(key);
    return nullptr;
}

bool Service::Failed(std::uint32_t key) {
    std::scoped_lock lock(mutex_);
    return failed_.count(key) != 0;
}

// The lock is held to take a key and again to store its result, but not during Produce, so callers
// can look up charts while one is being drawn.
void Service::Work() {
    LowerThisThread();
    for (;;) {
        std::uint32_t key = 0;
        std::uint64_t generation = 0;
        {
            std::unique_lock lock(mutex_);
            // The condition is tested before sleeping and after each wake, so a notification sent
            // while the worker was busy is not lost.
            wake_.wait(lock, [&] { return !queue_.empty() && !held_; });
            key = queue_.front();
            queue_.pop_front();
            generation = generation_;
        }
        ChartHandle chart;
        MeshHandle mesh;
        Produce(key, chart, mesh);
        std::scoped_lock lock(mutex_);
        // ForgetAll raised the count in the meantime; storing the result now would bring back a
        // key that was just cleared.
        if (generation != generation_) {
            continue; // forgotten while it was worked on
        }
        // Produce fills at most one handle, so two empty ones mean failure.
        if (!chart && !mesh) {
            failed_.insert(key);
        } else if (chart) {
            ready_[key] = std::move(chart);
        } else {
            ready_meshes_[key & ~7u] = std::move(mesh);
        }
    }
}

// Runs without the lock: the members it uses are the two readers, which are set in the constructor
// and not changed afterwards. On failure both handles stay empty.
void Service::Produce(std::uint32_t key, ChartHandle& chart, MeshHandle& mesh) {
    const std::uint32_t view = key & 7u;
    const std::uint32_t map = key & ~7u;
    const std::string name = QmMapArt::MapNameOf(map);
    if (view == kMeshView) {
        const std::string path = (std::filesystem::path(MapFolder()) / (name + ".qmmesh")).string();
        if (auto loaded = QmMapArt::LoadMesh(ReadFile(path))) {
            std::printf("Map: read %s's mesh\n", name.c_str());
            std::fflush(stdout);
            mesh = std::make_shared<const QmMapArt::AreaMesh>(std::move(*loaded));
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        auto made = QmMapArt::MeshOf(map, file_reader_, ChartWorkers(), range_reader_, 0.5f);
        if (!made) {
            return;
        }
        std::printf("Map: made %s's mesh (%zu triangles) in %.1f s\n", name.c_str(), made->indices.size() / 3,
                    SecondsSince(start));
        std::fflush(stdout);
        // Saved before the move below, which empties `made`.
        WriteCache(path, QmMapArt::SaveMesh(*made));
        mesh = std::make_shared<const QmMapArt::AreaMesh>(std::move(*made));
        return;
    }
    const std::string path = CachePath(key);
    // A missing file reads as empty bytes and a damaged one does not load. Both fall through to
    // drawing, and the new chart then replaces the file.
    if (auto loaded = QmMapArt::Load(ReadFile(path))) {
        std::printf("Map: read %s%s from %s\n", name.c_str(), ViewText(view).c_str(), path.c_str());
        std::fflush(stdout);
        chart = std::make_shared<const QmMapArt::Chart>(std::move(*loaded));
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    auto drawn = DrawArea(map, static_cast<int>(view), file_reader_, range_reader_);
    if (!drawn) {
        std::printf("Map: no picture of %s in the game's files\n", name.c_str());
        std::fflush(stdout);
        return;
    }
    std::printf("Map: drew %s%s (%dx%d) in %.1f s\n", name.c_str(), ViewText(view).c_str(), drawn->width,
                drawn->height, SecondsSince(start));
    std::fflush(stdout);
    WriteCache(path, QmMapArt::Save(*drawn));
    chart = std::make_shared<const QmMapArt::Chart>(std::move(*drawn));
}

// A null chart removes the held one and any noted failure, but does not touch asked_: a key asked
// before is not queued again.
void Service::Register(std::uint32_t key, ChartHandle chart) {
    std::scoped_lock lock(mutex_);
    failed_.erase(key);
    if (chart) {
        ready_[key] = std::move(chart);
    } else {
        ready_.erase(key);
    }
}

// The held chart must go too, since Get looks in ready_ before failed_.
void Service::RegisterFailed(std::uint32_t key) {
    std::scoped_lock lock(mutex_);
    ready_.erase(key);
    failed_.insert(key);
}

// Meshes and entries already in the queue stay as they are.
void Service::Forget(std::uint32_t key) {
    std::scoped_lock lock(mutex_);
    ready_.erase(key);
    failed_.erase(key);
    asked_.erase(key);
}

// Clearing the queue drops the waiting keys; raising generation_ covers the one the worker may
// have in hand.
void Service::ForgetAll() {
    std::scoped_lock lock(mutex_);
    ready_.clear();
    ready_meshes_.clear();
    failed_.clear();
    asked_.clear();
    queue_.clear();
    asked_log_.clear();
    ++generation_;
}

void Service::HoldWork(bool hold) {
    {
        // The flag changes under the lock, so the worker cannot miss it between testing its
        // condition and going to sleep. A key already taken is still finished.
        std::scoped_lock lock(mutex_);
        held_ = hold;
    }
    wake_.notify_one();
}

std::vector<std::uint32_t> Service::TakeAsked() {
    std::scoped_lock lock(mutex_);
    return std::exchange(asked_log_, {});
}

// ---- the process's service ----

ChartHandle Get(std::uint32_t key) {
    return TheService().Get(key);
}

MeshHandle GetMesh(std::uint32_t map) {
    return TheService().GetMesh(map);
}

bool Failed(std::uint32_t key) {
    return TheService().Failed(key);
}

void Register(std::uint32_t key, ChartHandle chart) {
    TheService().Register(key, std::move(chart));
}

void RegisterFailed(std::uint32_t key) {
    TheService().RegisterFailed(key);
}

void Forget(std::uint32_t key) {
    TheService().Forget(key);
}

void ForgetAll() {
    TheService().ForgetAll();
}

void HoldWork(bool hold) {
    TheService().HoldWork(hold);
}

std::vector<std::uint32_t> TakeAsked() {
    return TheService().TakeAsked();
}

} // namespace QmMapCharts

// ---- filling the cache ahead of play ----

extern "C" std::int32_t qmport_prepare_map(const char* game_folder, const char* user_folder) {
    namespace fs = std::filesystem;
    // A null folder becomes an empty path, so the search below is then relative to the current
    // folder.
    const fs::path game = game_folder != nullptr ? game_folder : "";
    std::set<std::uint32_t> maps;
    std::error_code error;
    // A folder that cannot be opened sets `error`, which ends the loop with no maps and leads to
    // the return of 1.
    for (fs::directory_iterator it(game / "map" / "MapStudio", error), end; !error && it != end;
         it.increment(error)) {
        const std::string file = it->path().filename().string();
        unsigned first = 0;
        unsigned second = 0;
        // Accepts names such as m21_01_00_00.msb.dcx: 12 characters of map name and 8 of
        // extension. The two comparisons overlap on ".m", and the last two number pairs must be
        // 00.
        if (file.size() == 20 && file.compare(6, 8, "_00_00.m") == 0 && file.compare(12, 8, ".msb.dcx") == 0 &&
            std::sscanf(file.c_str(), "m%2u_%2u", &first, &second) == 2) {
            // m21_01 becomes 21 << 24 | 1 << 16 = 0x15010000, with the view bits clear. The set
            // sorts the maps and drops repeats.
            maps.insert(first << 24 | second << 16);
        }
    }
    if (maps.empty()) {
        std::printf("Map prepare: no map files in %s\n", game.string().c_str());
        std::fflush(stdout);
        return 1;
    }
    ::setenv("QM_GPU_USER_DIR", user_folder != nullptr ? user_folder : "", 1);
    // Must follow the setenv above, because MapFolder takes the folder from that variable.
    fs::create_directories(QmMapCharts::MapFolder(), error);
    // These readers open files directly under the given folder and do not go through
    // qmcoop_game_file.
    const QmMapArt::FileReader file_reader = [game](const std::string& name) {
        return QmMapCharts::ReadFile((game / name).string());
    };
    const QmMapArt::RangeReader range_reader = [game](const std::string& name, std::uint64_t offset,
                                                      std::uint64_t length) {
        return QmMapCharts::ReadRange((game / name).string(), offset, length);
    };
    int i = 1;
    for (const std::uint32_t map : maps) {
        std::printf("Map prepare: %d/%zu %s\n", i++, maps.size(), QmMapArt::MapNameOf(map).c_str());
        std::fflush(stdout);
        for (const std::uint32_t view : {0u, 1u}) {
            const std::string path = QmMapCharts::CachePath(map | view);
            // A chart that already loads is kept, so a run that was interrupted continues where it
            // stopped.
            if (QmMapArt::Load(QmMapCharts::ReadFile(path))) {
                continue;
            }
            // A map without a picture is passed over; the function still returns 0.
            if (auto chart = QmMapCharts::DrawArea(map, static_cast<int>(view), file_reader, range_reader)) {
                QmMapCharts::WriteCache(path, QmMapArt::Save(*chart));
            }
        }
    }
    std::printf("Map prepare: done\n");
    std::fflush(stdout);
    return 0;
}

namespace QmMap3d {

bool Init(const void*) {
    return false;
}

void Upload(std::uint32_t, QmMapCharts::MeshHandle, QmMapCharts::ChartHandle, float, float) {}

bool Has(std::uint32_t) {
    return false;
}

void* Request(const Camera&, std::int32_t* width, std::int32_t* height) {
    // Either pointer may be null; where one is given, the zero keeps the caller from using an old
    // size with the null picture.
    if (width != nullptr) {
        *width = 0;
    }
    if (height != nullptr) {
        *height = 0;
    }
    return nullptr;
}

void Clear() {}

void Draw(void*) {}

} // namespace QmMap3d
