/*
 * Brings party members into one session, tracks everyone's loading progress, and times the button
 * presses that skip cutscenes. `TeamJoin` turns each frame's network state into at most one
 * action. For a load, `Start` comes first, `SetStage` and `Take` feed in own and reported
 * progress, and `Tick` merges them into rows until all are ready or time runs out. `CutsceneSkip`
 * and `CutsceneVote` produce repeated presses for one player or a unanimous party. Times are
 * milliseconds passed in by the caller.
 */
#include "model/party/team_load.h"

#include <algorithm>

namespace Core::Quillmoor {

namespace {

constexpr s32 kHostingOpen = 3;
constexpr s32 kInSession = 6;
constexpr s32 kNoSession = 0;

constexpr s64 kLoadingClimbMs = 20000;
constexpr u32 kLoadingFirst = 5;
constexpr u32 kLoadingLast = 65;
constexpr u32 kJoiningFirst = 70;
constexpr s64 kJoiningStepMs = 500;
constexpr s64 kJoiningSteps = 25;
constexpr u32 kSendStep = 10;

constexpr s64 kCutsceneLongestMs = 300000;
constexpr s32 kMostPresses = 200;

// 5 + 3 points a second over the first 20000 ms.
u32 LoadingClimb(u32 from, s64 t) {
    // Multiplies before dividing, so part seconds count: 500 ms adds 1 point. A negative time adds
    // nothing, and the gain stops at 60.
    return from + static_cast<u32>(3 * std::clamp<s64>(t, 0, kLoadingClimbMs) / 1000);
}

} // namespace

TeamJoin::Action TeamJoin::Tick(const Frame& frame) {
    if (frame.host_role) {
        if (frame.net_sync == kHostingOpen) {
            // `published` makes this fire once per opening. It also lets the host report the close
            // once, on the first tick after the state leaves `kHostingOpen`; reopening waits for a
            // later tick.
            if (!published) {
                published = true;
                return Action::PublishSession;
            }
            return Action::None;
        }
        if (published) {
            published = false;
            return Action::SessionClosed;
        }
        return frame.net_sync == kNoSession && frame.ringing ? Action::OpenSession : Action::None;
    }
    if (frame.net_sync == kInSession && frame.members <= 1) {
        if (!alone_timer) {
            alone_timer = true;
            alone_since = frame.now;
        }
        // `may_leave` gates only the action, not the timer, so time spent alone while leaving is
        // barred still counts. Clearing the timer afterwards makes a repeat wait the full
        // `kAloneMs` again.
        if (frame.may_leave && frame.now - alone_since >= kAloneMs) {
            alone_timer = false;
            return Action::LeaveAlone;
        }
    } else {
        alone_timer = false;
    }
    if (frame.net_sync == kInSession && frame.owns_room && frame.room_has_others) {
        return Action::BecomeHost;
    }
    if (frame.net_sync == kNoSession && frame.ringing && frame.session_known) {
        return Action::JoinSession;
    }
    return Action::None;
}

// Sets the stage directly because `SetStage` refuses to leave READY, which would block a second
// load.
void TeamLoad::Start(s64 now) {
    started_at = now;
    started = true;
    stage = qmcoop::LoadProgress::LOADING;
    stage_since = now;
    done = false;
    sent = false;
}

TeamLoad::Stage TeamLoad::OwnStage(bool loading, bool in_world, u64 seen, u64 expected) {
    if (loading) {
        return qmcoop::LoadProgress::LOADING;
    }
    // With nobody expected, being in the world is enough to be ready.
    return in_world && seen >= expected ? qmcoop::LoadProgress::READY
                                        : qmcoop::LoadProgress::JOINING;
}

u64 TeamLoad::OthersHere(std::span<const TeamLoadMember> members, std::string_view self,
                         std::span<const std::pair<std::string, u32>> placed, u32 map) {
    u64 here = 0;
    for (const auto& [member, name] : members) {
        if (member == self) {
            continue;
        }
        const auto row = std::find_if(placed.begin(), placed.end(),
                                      [&](const auto& entry) { return entry.first == member; });
        // A member with no known place, or on map 0, is counted as here. Only one known to be on
        // another map is left out, so uncertainty means waiting for them.
        if (row == placed.end() || row->second == 0 || row->second == map) {
            ++here;
        }
    }
    return here;
}

void TeamLoad::SetStage(Stage new_stage, s64 now) {
    // READY is final until the next `Start`. Repeating the current stage must not touch
    // `stage_since`, or the percentage would drop back to the start of its band.
    if (stage == qmcoop::LoadProgress::READY || new_stage == stage) {
        return;
    }
    stage = new_stage;
    stage_since = now;
}

void TeamLoad::Take(const qmcoop::LoadProgress& progress, s64 now) {
    for (Heard& row : heard) {
        if (row.member == progress.member()) {
            // One row per member, overwritten by each report; `heard_at` restarts the local climb
            // from the newly reported percentage.
            row.progress = progress;
            row.heard_at = now;
            return;
        }
    }
    heard.push_back(Heard{progress.member(), progress, now});
}

u32 TeamLoad::PercentOf(Stage of, s64 t) {
    switch (of) {
    case qmcoop::LoadProgress::LOADING:
        return LoadingClimb(kLoadingFirst, t);
    case qmcoop::LoadProgress::JOINING:
        // One point per 500 ms, from 70 up to 95 after 12500 ms; 3200 ms gives 76. The bands 5 to
        // 65, 70 to 95 and 100 do not overlap, so a later stage shows a higher number.
        return kJoiningFirst + static_cast<u32>(std::clamp<s64>(t / kJoiningStepMs, 0, kJoiningSteps));
    case qmcoop::LoadProgress::READY:
        return 100;
    default:
        return 0;
    }
}

u32 TeamLoad::OwnPercent(s64 now) const {
    return PercentOf(stage, now - stage_since);
}

TeamLoad::View TeamLoad::Tick(std::span<const TeamLoadMember> members, std::string_view self,
                              s64 now) {
    View view;
    if (!started || done) {
        return view;
    }
    bool all_ready = true;
    for (const auto& [member, name] : members) {
        Row row{member, name};
        if (member == self) {
            row.stage = stage;
            row.percent = OwnPercent(now);
            row.self = true;
        } else {
            const auto got = std::find_if(heard.begin(), heard.end(),
                                          [&](const Heard& entry) { return entry.member == member; });
            if (got != heard.end()) {
                row.stage = got->progress.stage();
                row.percent = got->progress.percent();
                if (row.stage == qmcoop::LoadProgress::LOADING) {
                    // Keeps a teammate's bar moving between reports: 40 heard 5000 ms ago shows as
                    // 55. The climb stops at 65, and the `max` below keeps a report already above
                    // that from being pulled down.
                    const u32 rising =
                        std::min(LoadingClimb(row.percent, now - got->heard_at), kLoadingLast);
                    row.percent = std::max(rising, row.percent);
                }
            }
        }
        all_ready = all_ready && row.stage == qmcoop::LoadProgress::READY;
        view.rows.push_back(std::move(row));
    }
    // Past `kLongestLoadMs` the load ends even if someone is not ready, so one stuck member cannot
    // hold the rest.
    if (!all_ready && now - started_at < kLongestLoadMs) {
        view.covers = true;
        return view;
    }
    // Latched until the next `Start`: a late report cannot bring the rows back.
    done = true;
    return View{};
}

std::optional<qmcoop::LoadProgress> TeamLoad::ToSend(s64 now) {
    if (!started) {
        return std::nullopt;
    }
    const u32 percent = OwnPercent(now);
    // A stage change is sent at once, otherwise only a gain of 10 points: after 70 come 80 and 90,
    // while 95 goes unsent. The value counts as sent once returned, so a lost message is not
    // repeated.
    if (sent && static_cast<u32>(stage) == sent_stage && percent < sent_percent + kSendStep) {
        return std::nullopt;
    }
    sent_stage = static_cast<u32>(stage);
    sent_percent = percent;
    sent = true;
    qmcoop::LoadProgress progress;
    progress.set_stage(stage);
    progress.set_percent(percent);
    return progress;
}

bool CutsceneSkip::Press(bool down, int cutscene, s64 since, s64 now) {
    if (!down || (cutscene != 3 && cutscene != 4) || now - since > kCutsceneLongestMs) {
        // Letting go ends the pulse, so the next press starts without waiting for `kSkipEveryMs`.
        // `presses` is kept, so the limit of 200 spans releases.
        pressing = false;
        return false;
    }
    if (pressing) {
        // A pulse that has begun is held to its end, even when it was the last one allowed.
        if (now - last_press < kSkipHoldMs) {
            return true;
        }
        if (now - last_press < kSkipEveryMs || presses >= kMostPresses) {
            return false;
        }
    } else if (presses >= kMostPresses) {
        return false;
    }
    last_press = now;
    pressing = true;
    ++presses;
    return true;
}

CutsceneVote::Result CutsceneVote::Tick(const Frame& frame) {
    // Resets everything, so a vote from one cutscene cannot carry into the next.
    if (!frame.active) {
        *this = CutsceneVote{};
        return Result::Idle;
    }
    active = true;
    // The own vote sticks once cast, so a single frame of input is enough.
    voted = voted || frame.own_vote;
    needed = frame.others + 1;
    // Votes are capped at the number of others, so surplus ones cannot stand in for the own vote.
    // With 3 others, 2 votes and the own one, the count is 3 of 4 and voting goes on.
    count = std::min(frame.others, frame.votes) + (voted ? 1 : 0);
    if (count < needed) {
        pressing = false;
        return Result::Voting;
    }
    if (pressing && frame.now - last_press < kSkipEveryMs) {
        return frame.now - last_press < kSkipHoldMs ? Result::Press : Result::Voting;
    }
    last_press = frame.now;
    pressing = true;
    return Result::Press;
}

} // namespace Core::Quillmoor
