// The host placement header and the summon notes, kept under one mutex.

#include "emulator/core/libraries/network/http/summon_placement.h"

#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <mutex>
#include <vector>

#include <fmt/format.h>

namespace Core::Quillmoor {

namespace {

struct PlacementStore {
    std::mutex mutex;
    std::optional<HostPlacement> host;
    std::optional<HostPlacement> pending;
    bool pending_applied = false;
    std::optional<std::chrono::steady_clock::time_point> last_search;
};

PlacementStore& Store() {
    static PlacementStore store;
    return store;
}

std::atomic<bool> g_summon_delivered{false};
std::atomic<const PlacementHeaderHandlers*> g_handlers{nullptr};

// The whole field as a number of the given base; nothing on any leftover,
// sign where none belongs, or overflow.
template <typename T>
std::optional<T> WholeNumber(std::string_view field, int base) {
    if (field.empty() || (base == 16 && (field.front() == '-' || field.front() == '+'))) {
        return std::nullopt;
    }
    T value{};
    const char* last = field.data() + field.size();
    const auto [end, error] = std::from_chars(field.data(), last, value, base);
    if (error != std::errc{} || end != last) {
        return std::nullopt;
    }
    return value;
}

std::optional<HostPlacement> ParsePlacement(std::string_view text) {
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t comma = text.find(',');
        fields.push_back(text.substr(0, comma));
        if (comma == std::string_view::npos) {
            break;
        }
        text.remove_prefix(comma + 1);
    }
    if (fields.size() != 7 || fields[0] != "1") {
        return std::nullopt;
    }
    u32 words[5];
    for (int i = 0; i < 5; ++i) {
        const auto word = WholeNumber<u32>(fields[1 + i], 16);
        if (!word) {
            return std::nullopt;
        }
        words[i] = *word;
    }
    const auto extra = WholeNumber<s32>(fields[6], 10);
    if (!extra || words[0] == 0 || words[0] == 0xFFFFFFFFu) {
        return std::nullopt;
    }
    HostPlacement placement;
    placement.map_id = words[0];
    placement.x = std::bit_cast<float>(words[1]);
    placement.y = std::bit_cast<float>(words[2]);
    placement.z = std::bit_cast<float>(words[3]);
    placement.angle = std::bit_cast<float>(words[4]);
    placement.extra = *extra;
    for (const float f : {placement.x, placement.y, placement.z, placement.angle}) {
        if (!std::isfinite(f)) {
            return std::nullopt;
        }
    }
    return placement;
}

} // namespace

std::optional<std::string> GetRevuzadaHostPlacementHeader() {
    if (const PlacementHeaderHandlers* handlers = g_handlers.load()) {
        return handlers->get();
    }
    std::optional<HostPlacement> host;
    {
        std::scoped_lock lock{Store().mutex};
        host = Store().host;
    }
    if (!host) {
        return std::nullopt;
    }
    return fmt::format("1,{:08x},{:08x},{:08x},{:08x},{:08x},{}", host->map_id,
                       std::bit_cast<u32>(host->x), std::bit_cast<u32>(host->y),
                       std::bit_cast<u32>(host->z), std::bit_cast<u32>(host->angle), host->extra);
}

bool SetRevuzadaHostPlacementHeader(std::string_view text) {
    if (const PlacementHeaderHandlers* handlers = g_handlers.load()) {
        return handlers->set(text);
    }
    const std::optional<HostPlacement> placement = ParsePlacement(text);
    if (!placement) {
        return false;
    }
    std::scoped_lock lock{Store().mutex};
    Store().pending = placement;
    Store().pending_applied = false;
    return true;
}

void ClearRevuzadaHostPlacementHeader() {
    if (const PlacementHeaderHandlers* handlers = g_handlers.load()) {
        handlers->clear();
        return;
    }
    std::scoped_lock lock{Store().mutex};
    Store().pending.reset();
    Store().pending_applied = false;
}

void NoteSummonDelivered() {
    if (const PlacementHeaderHandlers* handlers = g_handlers.load()) {
        handlers->delivered();
        return;
    }
    g_summon_delivered.store(true);
}

void NoteSummonSearchPosted() {
    if (const PlacementHeaderHandlers* handlers = g_handlers.load()) {
        handlers->search_posted();
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    std::scoped_lock lock{Store().mutex};
    Store().last_search = now;
}

void HandPlacementHeaderTo(const PlacementHeaderHandlers* handlers) {
    g_handlers.store(handlers);
}

void SetHostPlacement(std::optional<HostPlacement> placement) {
    std::scoped_lock lock{Store().mutex};
    Store().host = placement;
}

std::optional<HostPlacement> PendingRevuzadaPlacement() {
    std::scoped_lock lock{Store().mutex};
    return Store().pending;
}

bool PendingRevuzadaPlacementApplied() {
    std::scoped_lock lock{Store().mutex};
    return Store().pending_applied;
}

void MarkPendingRevuzadaPlacementApplied() {
    std::scoped_lock lock{Store().mutex};
    Store().pending_applied = Store().pending.has_value();
}

bool TakeSummonDelivered() {
    return g_summon_delivered.exchange(false);
}

std::optional<std::chrono::steady_clock::time_point> LastSummonSearchPosted() {
    std::scoped_lock lock{Store().mutex};
    return Store().last_search;
}

} // namespace Core::Quillmoor
