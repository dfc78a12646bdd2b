#pragma once

// The online service's duel desk for the session tests: it takes the members'
// duel requests (propose, accept, decline, cancel, defeated) and runs one duel
// at a time through asking, the countdown, the fight and its end, as the
// service does. Every change gives the whole duel as one state for every
// member; a refusal goes to the member that asked only. A free-for-all gives
// each duelist a team number of its own, so that every other fighter is a foe.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/wire/schema/qmcoop.pb.h"

namespace SessionTest {

class DuelDesk {
public:
    /// A state for every member, or a refusal for `to` only.
    struct Out {
        qmcoop::DuelState state;
        std::optional<std::string> to;
    };

    /// The members online and the map each is on.
    std::map<std::string, std::uint32_t> maps;
    std::uint32_t countdown_ms = 10000;

    std::vector<Out> Take(const std::string& from, const qmcoop::DuelRequest& request, std::int64_t now);
    /// The countdown's end starts the fight.
    std::vector<Out> Tick(std::int64_t now);

    const qmcoop::DuelState& state() const { return state_; }

private:
    bool Running() const;
    Out Refuse(const std::string& to, const std::string& text) const;
    std::vector<Out> Changed();
    /// After an answer: the countdown once all have answered, or the end.
    void AllAnswered(std::int64_t now);
    /// After a defeat: the end once one side is left.
    void OneSideLeft();

    qmcoop::DuelState state_;
    std::uint32_t next_duel_ = 1;
    std::int64_t countdown_end_ = 0;
};

} // namespace SessionTest
