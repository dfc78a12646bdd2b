#pragma once

// The latest record each room peer sent straight to this game, with the time
// it arrived. Records older than 2000 ms leave the inbox when it is read.

#include <algorithm>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/types.h"

namespace Core::Quillmoor {

/// Records from a peer are kept while at most this old.
inline constexpr s64 kDirectRecordFreshMs = 2000;

template <typename Record>
class DirectInbox {
public:
    /// Files the peer's record (replacing what it had) at `now_ms`; returns `now_ms`.
    s64 Take(u64 peer, Record record, s64 now_ms) {
        received_.insert_or_assign(peer, Received{std::move(record), now_ms});
        return now_ms;
    }

    /// Drops the records 2001 ms old or older, then returns the rest newest
    /// first (equal times in ascending peer order).
    std::vector<Record> Fresh(s64 now_ms) {
        std::erase_if(received_, [now_ms](const auto& entry) {
            return now_ms - entry.second.received_ms > kDirectRecordFreshMs;
        });
        std::vector<const Received*> order;
        order.reserve(received_.size());
        for (const auto& entry : received_) {
            order.push_back(&entry.second);
        }
        std::stable_sort(order.begin(), order.end(),
                         [](const Received* a, const Received* b) { return a->received_ms > b->received_ms; });
        std::vector<Record> records;
        records.reserve(order.size());
        for (const Received* received : order) {
            records.push_back(received->record);
        }
        return records;
    }

    std::size_t Size() const { return received_.size(); }
    void Clear() { received_.clear(); }

    /// Erases the records of every peer not in `peers`.
    void KeepOnly(std::span<const u64> peers) {
        std::erase_if(received_, [peers](const auto& entry) {
            return std::find(peers.begin(), peers.end(), entry.first) == peers.end();
        });
    }

    /// The peer's record and the time it arrived, when it has one.
    std::optional<std::pair<Record, s64>> Of(u64 peer) const {
        const auto found = received_.find(peer);
        if (found == received_.end()) {
            return std::nullopt;
        }
        return std::pair{found->second.record, found->second.received_ms};
    }

private:
    struct Received {
        Record record;
        s64 received_ms = 0;
    };
    std::map<u64, Received> received_;
};

} // namespace Core::Quillmoor
