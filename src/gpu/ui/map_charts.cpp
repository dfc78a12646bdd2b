// The map chart service of this build: charts registered by their owner,
// served without waiting, with the maps asked for and not held kept in order.

#include "gpu/ui/map_charts.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

namespace QmMapArt {

std::pair<float, float> ViewOf(std::uint32_t direction) {
    const std::uint32_t d = std::clamp<std::uint32_t>(direction, 1, 4);
    return {static_cast<float>(d - 1) * 1.57079632679f, 0.87f};
}

} // namespace QmMapArt

namespace QmMapCharts {
namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::uint32_t, ChartHandle> charts;
    std::set<std::uint32_t> failed;
    std::vector<std::uint32_t> asked;
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

} // namespace

ChartHandle Get(std::uint32_t map) {
    Registry& r = TheRegistry();
    std::scoped_lock lock(r.mutex);
    if (const auto it = r.charts.find(map); it != r.charts.end()) {
        return it->second;
    }
    if (r.failed.count(map) == 0 && std::find(r.asked.begin(), r.asked.end(), map) == r.asked.end()) {
        r.asked.push_back(map);
    }
    return nullptr;
}

bool Failed(std::uint32_t map) {
    Registry& r = TheRegistry();
    std::scoped_lock lock(r.mutex);
    return r.failed.count(map) != 0;
}

void Register(std::uint32_t map, ChartHandle chart) {
    Registry& r = TheRegistry();
    std::scoped_lock lock(r.mutex);
    r.failed.erase(map);
    if (chart) {
        r.charts[map] = std::move(chart);
    } else {
        r.charts.erase(map);
    }
}

void RegisterFailed(std::uint32_t map) {
    Registry& r = TheRegistry();
    std::scoped_lock lock(r.mutex);
    r.charts.erase(map);
    r.failed.insert(map);
}

void Forget(std::uint32_t map) {
    Registry& r = TheRegistry();
    std::scoped_lock lock(r.mutex);
    r.charts.erase(map);
    r.failed.erase(map);
}

void ForgetAll() {
    Registry& r = TheRegistry();
    std::scoped_lock lock(r.mutex);
    r.charts.clear();
    r.failed.clear();
    r.asked.clear();
}

std::vector<std::uint32_t> TakeAsked() {
    Registry& r = TheRegistry();
    std::scoped_lock lock(r.mutex);
    return std::exchange(r.asked, {});
}

} // namespace QmMapCharts

namespace QmMap3d {

bool Has(std::uint32_t) {
    return false;
}

void* Request(const Camera&, std::int32_t* width, std::int32_t* height) {
    if (width != nullptr) {
        *width = 0;
    }
    if (height != nullptr) {
        *height = 0;
    }
    return nullptr;
}

void Clear() {}

} // namespace QmMap3d
