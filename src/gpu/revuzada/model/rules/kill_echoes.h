#pragma once

// Echoes of kills made while the members' worlds are apart: the ledger pays a
// received kill's echoes only when the game did not pay them itself; text forms
// of the echo and kill boards; and the kills each member of the party stands by.
// "added {} echoes from a kill another member made apart" is the grant's log line.

#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/types.h"
#include "model/rules/board_records.h"

namespace Core::Quillmoor {

/// The log line of an echo grant.
std::string FormatEchoGrant(s32 amount);

class KillEchoLedger {
public:
    /// A received kill is matched by a payment of the same amount on its map
    /// (or any map for map 0) made from 20000 ms before to 2000 ms after it.
    static constexpr s64 kPaidBeforeMs = 20000;
    static constexpr s64 kPaidAfterMs = 2000;
    static constexpr s64 kForgetPaidMs = 22000;

    /// What the game paid by itself.
    void Paid(KillEchoes echoes, s64 now);
    /// What the server world reports another member's kill gave.
    void Received(KillEchoes echoes, s64 now);
    /// The received echoes the game did not pay, once each, 2000 ms after they came.
    std::vector<KillEchoes> Due(s64 now);

    std::size_t PaidCount() const { return paid_.size(); }
    std::size_t ReceivedCount() const { return received_.size(); }

private:
    std::vector<std::pair<KillEchoes, s64>> paid_;
    std::vector<std::pair<KillEchoes, s64>> received_;
};

struct KillChange {
    s32 handle = 0;
    bool killed = false;
    std::string member; ///< may be empty

    bool operator==(const KillChange&) const = default;
};

struct KillBoardAnswer {
    s64 number = 0;
    std::vector<KillChange> changes;

    bool operator==(const KillBoardAnswer&) const = default;
};

struct EchoBoardAnswer {
    s64 number = 0;
    std::vector<KillEchoes> echoes;

    bool operator==(const EchoBoardAnswer&) const = default;
};

/// "<name> <number> <amount>[:<map>] ...", the map only when not 0; no line end.
std::string EncodeEchoUpdate(std::string_view name, s64 number, std::span<const KillEchoes> echoes);
/// A number line, then "<amount>[ <map>]" lines; none for an empty text or any bad line.
std::optional<EchoBoardAnswer> ParseEchoBoard(std::string_view text);
/// A number line, then "<handle> 0|1[ <member>]" lines; none for any bad line.
std::optional<KillBoardAnswer> ParseKillBoard(std::string_view text);

/// The kills each member stands by.
class PartyKills {
public:
    void Apply(std::span<const KillChange> changes);
    bool Contains(u32 handle) const;
    std::unordered_set<u32> All() const;
    std::unordered_set<u32> AllExcept(std::string_view member) const;

    const std::map<std::string, std::set<u32>, std::less<>>& Members() const { return members_; }

private:
    std::map<std::string, std::set<u32>, std::less<>> members_;
};

} // namespace Core::Quillmoor
