/*
 * Numbers flag changes as they are queued and hands them out in batches behind a rising sent mark,
 * while a separate memory recognises pairs already taken.
 */
#include "model/coop/flag_outbox.h"

#include <algorithm>

namespace QuillmoorCoop {

void WorldLogFlagOutbox::Add(std::span<const std::pair<s32, bool>> changes, s64 now) {
    for (const auto& [flag, on] : changes) {
        ++count;
        items.push_back({count, flag, on, now});
        added = true;
    }
}

std::vector<WorldLogFlagEvent> WorldLogFlagOutbox::Pending(s64 now) {
    std::erase_if(items, [&](const Item& item) { return now - item.queued > kFlagEventKeepMs; });

    std::vector<WorldLogFlagEvent> out;
    for (const Item& item : items) {
        if (out.size() == kFlagOutboxBatch) {
            break;
        }
        if (item.number > sent) {
            out.push_back({item.number, item.flag, item.on});
        }
    }
    if (!out.empty()) {
        // With 100 fresh changes queued, the first call returns 1 to 64, the second 65 to 100, and
        // the third repeats 37 to 100.
        sent = out.back().number;
        return out;
    }
    const std::size_t repeat = std::min(items.size(), kFlagOutboxBatch);
    for (auto it = items.end() - static_cast<std::ptrdiff_t>(repeat); it != items.end(); ++it) {
        out.push_back({it->number, it->flag, it->on});
    }
    return out;
}

bool FlagEventOnce::First(s32 flag, bool on, s64 now) {
    // Expiry comes first, so a pair aged exactly 10000 ms counts as new again.
    std::erase_if(taken, [&](const auto& pair) { return now - pair.second >= kFlagEventKeepMs; });
    return taken.try_emplace({flag, on}, now).second;
}

} // namespace QuillmoorCoop
