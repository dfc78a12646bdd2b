// Scripted play's loader, pad hook, title phase, step interpreter and
// watches. The run record is guarded by one mutex; handlers run on the game
// thread without it, and the pad hook reads the state once without it to
// return early while no script runs. The pad outputs cross threads as atomic
// words.

#include "emulator/core/diagnostics/quillmoor_autoplay.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "emulator/core/diagnostics/quillmoor_autoplay_verbs.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_commands.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/party/quillmoor_host_rules_game.h"
#include "emulator/core/session/quillmoor_team_title.h"
#include "emulator/core/session/quillmoor_team_verbs.h"

namespace Core::Quillmoor::Autoplay {

using Coop::SteadyNanoseconds;

// Each pad output is one atomic word, so the pad hook can read it without a lock and never sees
// half a value. The words are separate, though: a read may pair new buttons with the sticks from
// just before.
std::atomic<u32> buttons{0};
// Four stick bytes in one word, byte i in bits 8*i to 8*i+7; AutoplayPad unpacks them in that
// order.
std::atomic<u32> sticks{kCentredSticks};
// The handle that FindCharacter puts in place of kAutoplayMarked. Zero means nothing is marked,
// and the lookup then finds no one.
std::atomic<u32> marked{0};

namespace {

constexpr const char* kUnit = "src/gpu/revuzada/emulator/core/diagnostics/quillmoor_autoplay.cpp";
/// The whole script is read into memory: it may not be larger.
constexpr std::uintmax_t kMostScriptBytes = 1u << 20;
/// Longer words of a script are cut to this many bytes.
constexpr std::size_t kMostWordBytes = 256;
constexpr s64 kSecondNs = 1'000'000'000;
// Reach of FindCharacter's search for target 0, which takes the nearest living character. The
// bound itself is excluded; a lookup by handle ignores it.
constexpr float kNearestRange = 30.0f;

// Idle turns to Title once a script is loaded, Title to World when InWorld holds, and World back
// to Title after "quit-title". Title and World can both end in Done, and nothing leaves Done. The
// pad hook drives the Title steps and TickAutoplay the World steps.
enum class State : u32 { Idle = 0, Title = 1, World = 2, Done = 3 };

// The state of the one run. Apart from `state`, which is also read without the lock, the fields
// are to be touched with autoplay_mutex held.
struct Run {
    std::atomic<State> state{State::Idle};
    std::vector<AutoplayCommand> commands;
    // Index of the current command, counted from 0; the log lines add 1. It stays put across the
    // change from title to world, so the world phase goes on where the title phase stopped.
    u64 position = 0;
    s64 title_since = 0;
    s64 step_started = 0;
    // False until the current step has had its first turn, so a verb can do its one-time work
    // then. Whoever moves `position` must also clear this and restart step_started.
    bool step_resumed = false;
    s64 hold_until = 0;
    // While set, the current step waits for hold_until, no handler runs, and the pad words keep
    // what they hold. NextAutoplayTurn ends the hold and moves on to the next command.
    bool holding = false;
    /// The script file's path: its "sync" and "shots" folders lie beside it.
    std::string sync_folder;
    std::string chapter;
    s64 chapter_deadline = 0;
    // Tells whether chapter_deadline counts; a chapter given no budget leaves the old deadline in
    // place but switched off.
    bool chapter_budgeted = false;
    double chapter_budget = 0;
    // With this on, a step that fails in the world skips to the next chapter instead of ending the
    // run. `failed` then remembers it for the closing log line.
    bool keep_going = false;
    bool failed = false;
    u32 unseen_handle = 0;
    s64 unseen_until = 0;
    bool unseen_watching = false;
    s64 unseen_since = 0;
    u32 unseen_drawn = 0;
    u32 effects_handle = 0;
    s64 effects_until = 0;
    bool effects_watching = false;
    s64 effects_logged_at = 0;
    // False from arming until the first full list is logged, so the first sample is not reported
    // as a change against an empty list.
    bool effects_known = false;
    std::vector<s32> effects_before;
    bool returning_to_title = false;
    // The title's visit count noted when "quit-title" ended. A different count tells
    // TickAutoplayTitle that the title has come up again.
    u64 title_visits = 0;
    /// When a team step last ran at the title (team steps run at most every 0.5 s).
    s64 last_team_step = std::numeric_limits<s64>::min() / 2;
};

std::mutex autoplay_mutex;
std::once_flag autoplay_loaded;
Run autoplay_run;
// Atomic and outside the run record, so KeepGodMode can test it on each tick without taking the
// mutex.
std::atomic<bool> autoplay_godmode{false};

/// One turn: a copy of the current command, so no handler holds a reference
/// into the script while the lock is released.
struct Turn {
    AutoplayCommand command;
    u64 index = 0;
    u64 count = 0;
    bool resumed = false;
    double elapsed = 0;
};

// The command as one line for the log, its words joined by single blanks: "title-press" with the
// arguments "cross" and "200" gives "title-press cross 200".
std::string Text(const AutoplayCommand& command) {
    std::string text = command.word;
    for (const std::string& arg : command.args) {
        text += ' ';
        text += arg;
    }
    return text;
}

double SteadySeconds() {
    return static_cast<double>(Coop::SteadyMilliseconds()) / 1000.0;
}

void SetButtons(u32 value) {
    buttons.exchange(value);
}
void ClearPad() {
    buttons.exchange(0);
    sticks.exchange(kCentredSticks);
}

/// The script's commands, line by line so that a cut word names its line.
std::vector<AutoplayCommand> ReadScript(std::string_view text) {
    std::vector<AutoplayCommand> commands;
    u64 line_number = 0;
    // The second condition gives an empty script one pass over one empty line. A final newline
    // leaves the rest empty and ends the loop without counting a further line.
    while (!text.empty() || line_number == 0) {
        ++line_number;
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // For "wait 1\ndone" the first pass takes "wait 1" and leaves "done". The second finds no
        // newline, takes "done" as the whole line, and the break below ends the loop.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        for (AutoplayCommand& command : ParseAutoplayScript(line)) {
            // One flag for the whole command, so a command with several long words is reported
            // once.
            bool cut = false;
            auto cut_word = [&](std::string& word) {
                if (word.size() > kMostWordBytes) {
                    word.resize(kMostWordBytes);
                    cut = true;
                }
            };
            cut_word(command.word);
            std::for_each(command.args.begin(), command.args.end(), cut_word);
            if (cut) {
                Say("LoadAutoplay",
                    fmt::format("Quillmoor autoplay: line {}: a word longer than {} bytes was cut", line_number,
                                kMostWordBytes),
                    Common::Log::Level::Warning);
            }
            commands.push_back(std::move(command));
        }
        if (end == std::string_view::npos) {
            break;
        }
    }
    return commands;
}

/// The script file's text, or the reason it cannot be run.
std::optional<std::string> ReadScriptFile(const std::string& path, std::string& reason) {
    std::error_code ec;
    const std::filesystem::path file(path);
    if (!std::filesystem::is_regular_file(file, ec)) {
        // With `ec` passed, a failed lookup is reported here and not thrown. If the lookup left no
        // error, as for a folder, the fixed text is the reason.
        reason = ec ? ec.message() : "not a regular file";
        return std::nullopt;
    }
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec) {
        reason = ec.message();
        return std::nullopt;
    }
    // Refuses a large file before its contents are read; the test after the read catches what this
    // one could not know.
    if (size > kMostScriptBytes) {
        reason = fmt::format("larger than {} bytes", kMostScriptBytes);
        return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        reason = std::strerror(errno);
        return std::nullopt;
    }
    // One byte past the cap tells a file that grew since its size was read.
    std::string text(static_cast<std::size_t>(kMostScriptBytes) + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Only bad() counts as a failure. A file below the cap ends before the buffer is full, which
    // sets the end and fail bits on a good read; gcount() then gives the true length.
    if (in.bad()) {
        reason = "read failed";
        return std::nullopt;
    }
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMostScriptBytes) {
        reason = fmt::format("larger than {} bytes", kMostScriptBytes);
        return std::nullopt;
    }
    return text;
}

void LoadAutoplay() {
    const char* value = std::getenv("LARKSPUR_QUILLMOOR_AUTOPLAY");
    // An empty variable counts as unset. In both cases the state stays Idle and AutoplayPad leaves
    // the pad alone.
    if (value == nullptr || *value == '\0') {
        return;
    }
    std::string reason;
    const std::optional<std::string> text = ReadScriptFile(value, reason);
    if (!text) {
        Say("LoadAutoplay", fmt::format("Quillmoor autoplay: {} not run ({})", value, reason),
            Common::Log::Level::Warning);
        return;
    }
    std::vector<AutoplayCommand> commands = ReadScript(*text);
    Say("LoadAutoplay", fmt::format("Quillmoor autoplay: {} loaded, {} commands", value, commands.size()));
    // Reading and parsing are finished before the lock is taken, so it covers just the handover.
    // The state is set last, after the commands it makes reachable.
    std::lock_guard lock(autoplay_mutex);
    autoplay_run.commands = std::move(commands);
    autoplay_run.position = 0;
    autoplay_run.step_resumed = false;
    autoplay_run.sync_folder = value;
    autoplay_run.state.store(State::Title);
}

/// At the title: cross in the first 150 ms of every 2 s, from 2 s on.
u32 TitleCross(s64 since_ns, s64 now) {
    // The clamp keeps a start that lies after `now` from wrapping to a huge value in the cast to
    // unsigned.
    const s64 ms = std::max<s64>(0, (now - since_ns) / 1'000'000);
    return TitlePressesCross(static_cast<u64>(ms)) ? AutoplayButton("cross") : 0;
}

/// The title phase, at every pad read while the run is at the title; lock held.
void TickAutoplayTitle() {
    Run& run = autoplay_run;
    const s64 now = SteadyNanoseconds();
    // After "quit-title" the run waits here in three stages: hands off while the old world is
    // still up, then cross until a new title visit is counted, then hands off while the lobby
    // still says playing. Only after that do title steps run again. Without the stages, the world
    // being left would be taken for a newly entered one.
    if (run.returning_to_title) {
        if (InWorld()) {
            SetButtons(0);
            return;
        }
        if (Coop::TeamTitleVisits() == run.title_visits) {
            SetButtons(TitleCross(run.step_started, now));
            return;
        }
        if (Coop::TeamLobbySaysPlaying()) {
            SetButtons(0);
            return;
        }
        run.returning_to_title = false;
        run.title_since = now;
        Say("TickAutoplayTitle", "Quillmoor autoplay: back at the title");
    }
    // Entering the world ends the title phase wherever the script stands. Title and team verbs not
    // yet run are then passed over by AutoplayTeamVerb, which succeeds at once.
    if (InWorld()) {
        run.state.store(State::World);
        run.step_started = now;
        run.step_resumed = false;
        SetButtons(0);
        Say("TickAutoplayTitle",
            fmt::format("Quillmoor autoplay: in the world on map {:#x}", Coop::GetCurrentPackedMap()));
        return;
    }
    const bool has_command = run.position < run.commands.size();
    const std::string_view verb = has_command ? std::string_view(run.commands[run.position].word) : "";
    // A command meant for the world, or the end of the script, means that the title has nothing
    // left to do: pressing cross now leads into the game.
    if (!has_command || !(Coop::IsTeamTitleVerb(verb) || verb.starts_with("title-"))) {
        SetButtons(TitleCross(run.title_since, now));
        return;
    }
    const AutoplayCommand& command = run.commands[run.position];
    // Time counts from the tick on which the step first runs. LoadAutoplay leaves step_started at
    // 0, so without this the first title step would measure from the clock's zero.
    if (!run.step_resumed) {
        run.step_started = now;
    }
    const double seconds = static_cast<double>(now - run.step_started) / 1e9;
    std::string error;
    bool done = false;
    auto atof_arg = [&](std::size_t i) { return std::atof(std::string(Arg(command, i)).c_str()); };
    if (verb == "title-wait") {
        SetButtons(0);
        done = seconds >= (command.args.empty() ? 1.0 : atof_arg(0));
    } else if (verb == "title-press") {
        const u32 button = AutoplayButton(Arg(command, 0));
        // The button is down for `hold` seconds and up for as long again, so that two presses in a
        // row stay apart. By default that is 0.15 s down and done at 0.3 s; "title-press cross
        // 200" is done at 0.4 s.
        const double hold = (command.args.size() < 2 ? 150.0 : atof_arg(1)) / 1000.0;
        if (button == 0) {
            error = "no such button";
        }
        SetButtons(seconds < hold ? button : 0);
        done = seconds >= 2 * hold;
    } else if (verb == "title-keys") {
        SetButtons(0);
        done = WriteMenuKeys(command.args, error);
    } else if (verb == "title-shot") {
        SetButtons(0);
        const AutoplayCommand shot{"shot", command.args};
        done = Shot(Step{shot, run.step_resumed, seconds, error});
    } else if (Coop::IsTeamScreenVerb(verb) && !Coop::TeamScreenUp()) {
        SetButtons(TitleCross(run.title_since, now));
        // The count starts with the step's first tick, so the screen has three minutes to appear
        // before the step fails.
        if (seconds > 180) {
            error = "the team screen never came up";
        }
    } else {
        SetButtons(0);
        // Returning here skips the line that sets step_resumed. A step held back by the
        // half-second spacing therefore still sees `resumed` false when its verb first runs.
        if (now - run.last_team_step < kSecondNs / 2) {
            return;
        }
        run.last_team_step = now;
        done = Coop::RunTeamTitleVerb(command, run.step_resumed, seconds, error);
    }
    run.step_resumed = true;
    const u64 count = run.commands.size();
    // An error wins over `done`. At the title it ends the run at once; skipping to the next
    // chapter is left to FailAutoplayStep, which serves the world phase.
    if (!error.empty()) {
        Say("TickAutoplayTitle",
            fmt::format("Quillmoor autoplay: step {}/{} {} FAILED: {}", run.position + 1, count, Text(command), error),
            Common::Log::Level::Error);
        Say("TickAutoplayTitle", "Quillmoor autoplay: done (failed)");
        run.state.store(State::Done);
    } else if (done) {
        Say("TickAutoplayTitle", fmt::format("Quillmoor autoplay: step {}/{} {} ok (t={:.1f})", run.position + 1,
                                             count, Text(command), SteadySeconds()));
        ++run.position;
        run.step_started = now;
        run.step_resumed = false;
    }
}

/// Ends a step as failed; lock held.
void FailAutoplayStep(const Turn& turn, std::string_view reason) {
    Run& run = autoplay_run;
    Say("FailAutoplayStep",
        fmt::format("Quillmoor autoplay: step {}/{} {} FAILED: {}", turn.index + 1, turn.count, Text(turn.command),
                    reason),
        Common::Log::Level::Error);
    // Lets go of buttons and sticks that the failed step may still be pressing, whether the run
    // goes on or ends.
    ClearPad();
    if (run.keep_going) {
        // The search starts from the failed step. With no chapter left it gives nothing, and the
        // run ends below just as it does without keep_going.
        if (const auto next = NextAutoplayChapter(run.commands, turn.index)) {
            Say("FailAutoplayStep", fmt::format("Quillmoor autoplay: chapter {} given up", run.chapter));
            run.failed = true;
            run.position = *next;
            run.step_started = SteadyNanoseconds();
            run.step_resumed = false;
            return;
        }
    }
    Say("FailAutoplayStep", "Quillmoor autoplay: done (failed)");
    run.state.store(State::Done);
}

/// God mode keeps the living local player's HP at its maximum.
void KeepGodMode() {
    if (!autoplay_godmode.load()) {
        return;
    }
    // From the player to the module table at 0x3B0, then to the status block at 0x20 in it; HP is
    // at 0xF8 and its maximum at 0xFC. A null on the way means there is nothing to do.
    const u64 modules = Coop::ReadPointer(Coop::GetLocalPlayer() + 0x3B0);
    const u64 status = modules == 0 ? 0 : Coop::ReadPointer(modules + 0x20);
    if (status == 0) {
        return;
    }
    const auto hp = Coop::ReadGame<s32>(status + 0xF8);
    const auto most = Coop::ReadGame<s32>(status + 0xFC);
    // HP of 0 is left alone, so a dead player is not brought back. Both values must have been
    // read, and the block must be writable, before the maximum is copied over the current HP.
    if (hp && most && *hp > 0 && Coop::HasMemoryAccess(status, 256, MemoryProt::Write)) {
        (void)Coop::WriteGame(status + 0xF8, *most);
    }
}

/// The next turn, or none (holds, the end of the script); lock held.
std::optional<Turn> NextAutoplayTurn(s64 now) {
    Run& run = autoplay_run;
    const u64 count = run.commands.size();
    // Before hold_until this gives no turn. The first tick at or after it clears the pad and
    // advances, and still gives no turn, so the next command starts one tick later. As
    // TickAutoplay returns when there is no turn, a chapter's deadline is not tested during a
    // hold.
    if (run.holding) {
        if (now >= run.hold_until) {
            run.holding = false;
            ClearPad();
            Say("NextAutoplayTurn", fmt::format("Quillmoor autoplay: step {}/{} {} ok", run.position + 1, count,
                                                Text(run.commands[run.position])));
            ++run.position;
            run.step_started = now;
            run.step_resumed = false;
        }
        return std::nullopt;
    }
    if (run.position < count && run.commands[run.position].word != "done") {
        // `resumed` is copied before the next line sets it, so the handler gets false on the first
        // turn and true after that. Elapsed time is in seconds: a step started 3,000,000,000 ns
        // ago gives 3.0.
        Turn turn{run.commands[run.position], run.position, count, run.step_resumed,
                  static_cast<double>(now - run.step_started) / 1e9};
        run.step_resumed = true;
        return turn;
    }
    // Reached when the commands have run out or the current one is "done". An earlier chapter that
    // was given up makes the result "failed", even if all later ones passed.
    run.state.store(State::Done);
    Say("NextAutoplayTurn", fmt::format("Quillmoor autoplay: done ({})", run.failed ? "failed" : "ok"));
    return std::nullopt;
}

// The interpreter's own verbs.

bool AutoplayChapter(const Step& step) {
    // The handler may lock here because TickAutoplay calls handlers with the mutex released.
    std::lock_guard lock(autoplay_mutex);
    Run& run = autoplay_run;
    run.chapter = std::string(Arg(step.command, 0));
    // The old budget is dropped first, so a chapter without one is not judged by its predecessor's
    // deadline. A budget of 2.5 puts the deadline 2,500,000,000 ns from now.
    run.chapter_budgeted = false;
    if (const auto budget = AutoplayChapterBudget(step.command)) {
        run.chapter_budget = *budget;
        run.chapter_deadline = SteadyNanoseconds() + static_cast<s64>(*budget * 1e9);
        run.chapter_budgeted = true;
    }
    Say("AutoplayChapter", fmt::format("Quillmoor autoplay: chapter {}", run.chapter));
    return true;
}

bool AutoplayKeepGoing(const Step& step) {
    std::lock_guard lock(autoplay_mutex);
    // Any argument other than "on", or none at all, turns it off.
    autoplay_run.keep_going = Arg(step.command, 0) == "on";
    return true;
}

/// The tick ends the run when it reaches "done"; the handler is never run by it.
bool AutoplayDone(const Step&) {
    return true;
}

/// In the world the team verbs have nothing to do.
bool AutoplayTeamVerb(const Step&) {
    return true;
}

// One row of the table: the script's word and the function that runs it. Several words may share a
// function, which can tell them apart by the command in its Step.
struct Verb {
    std::string_view word;
    Handler handler;
};

// The verb table in its order, every verb of the scripts (126); any other word
// fails as an unknown command.
constexpr Verb kVerbs[] = {
    {"wait", AutoplayWait},
    {"wait-session", AutoplayWaitSession},
    {"wait-solo", AutoplayWaitSolo},
    {"wait-members", AutoplayWaitMembers},
    {"wait-map", AutoplayWaitMap},
    {"wait-vital", AutoplayWaitVital},
    {"wait-member-vital", AutoplayWaitMemberVital},
    {"death-mode", AutoplayDeathMode},
    {"wait-death-mode", AutoplayDeathMode},
    {"free-camera", AutoplayFreeCamera},
    {"lamp-use", AutoplayLampUse},
    {"ensure-map", AutoplayEnsureMap},
    {"travel", AutoplayTravel},
    {"hurt", AutoplayHurtOrKill},
    {"kill", AutoplayHurtOrKill},
    {"mark", AutoplayMark},
    {"approach", AutoplayApproach},
    {"attack", AutoplayAttack},
    {"hit", AutoplayHit},
    {"teleport", AutoplayTeleport},
    {"expect-walks", AutoplayExpectWalks},
    {"place", AutoplayPlace},
    {"glide", AutoplayGlide},
    {"pickup", AutoplayPickup},
    {"rise", AutoplayRise},
    {"approach-downed", AutoplayApproachDowned},
    {"revive-downed", AutoplayReviveDowned},
    {"press", AutoplayPressOrStick},
    {"stick", AutoplayPressOrStick},
    {"set-flag", AutoplaySetFlag},
    {"return-point", AutoplayReturnPoint},
    {"expect-flag", AutoplayExpectOrWaitFlag},
    {"talk-gesture", AutoplayTalkGesture},
    {"expect-gesture", AutoplayExpectGesture},
    {"duel-propose", AutoplayDuelPropose},
    {"duel-propose-teams", AutoplayDuelProposeTeams},
    {"duel-cancel", AutoplayDuelCancel},
    {"duel-answer", AutoplayDuelAnswer},
    {"wait-duel", AutoplayWaitDuel},
    {"duel-strike", AutoplayDuelStrike},
    {"wait-flag", AutoplayExpectOrWaitFlag},
    {"flags", AutoplayLogFlags},
    {"altar-record", AutoplayAltarRecord},
    {"altar-state", AutoplayAltarState},
    {"flag-list", AutoplayFlagList},
    {"godmode", AutoplayGodmode},
    {"snapshot", Snapshot},
    {"census", Census},
    {"shot", Shot},
    {"log", Log},
    {"cutscene-options", CutsceneOptions},
    {"expect-hp", AutoplayExpectHp},
    {"wait-hp", AutoplayWaitHp},
    {"dump", Dump},
    {"raise-stat", RaiseStat},
    {"add-effect", AddEffect},
    {"object", Object},
    {"peek", PeekOrPoke},
    {"poke", PeekOrPoke},
    {"expect-hidden", AutoplayExpectHidden},
    {"expect-disabled", AutoplayExpectDisabled},
    {"set-disabled", SetDisabled},
    {"watch-unseen", AutoplayWatchUnseen},
    {"watch-effects", AutoplayWatchEffects},
    {"wait-bullets", AutoplayWaitBullets},
    {"note-max-hp", AutoplayNoteMaxHp},
    {"expect-max-hp", AutoplayExpectMaxHp},
    {"expect-effect", AutoplayExpectEffect},
    {"expect-session", AutoplayExpectSession},
    {"expect-rot", AutoplayExpectRot},
    {"expect-others-near", AutoplayExpectOthersNear},
    {"expect-others-shown", AutoplayExpectOthersShown},
    {"expect-map", AutoplayExpectMap},
    {"use-lamp", UseLamp},
    {"travel-answer", TeamTravel},
    {"expect-compass", ExpectCompass},
    {"expect-stains", ExpectStains},
    {"ping-aim", PingAim},
    {"ping-map", PingMap},
    {"expect-pings", ExpectPings},
    {"pickup-stain", PickupStain},
    {"chapter", AutoplayChapter},
    {"keep-going", AutoplayKeepGoing},
    {"sync", Sync},
    {"team-create", AutoplayTeamVerb},
    {"team-invite", AutoplayTeamVerb},
    {"team-accept", AutoplayTeamVerb},
    {"team-back", AutoplayTeamVerb},
    {"team-wait", AutoplayTeamVerb},
    {"team-leave", AutoplayTeamVerb},
    {"team-open", AutoplayTeamVerb},
    {"team-join-open", AutoplayTeamVerb},
    {"team-wait-open", AutoplayTeamVerb},
    {"team-code-share", AutoplayTeamVerb},
    {"team-join-code", AutoplayTeamVerb},
    {"team-quick", AutoplayTeamVerb},
    {"team-screen", AutoplayTeamVerb},
    {"team-ready", AutoplayTeamVerb},
    {"team-start", AutoplayTeamVerb},
    {"team-alone", AutoplayTeamVerb},
    {"team-worlds", AutoplayTeamVerb},
    {"title-press", AutoplayTeamVerb},
    {"title-wait", AutoplayTeamVerb},
    {"title-shot", AutoplayTeamVerb},
    {"title-keys", AutoplayTeamVerb},
    {"menu-invite", TeamMenuVerb},
    {"menu-kick", TeamMenuVerb},
    {"menu-join", TeamMenuVerb},
    {"menu-leave", TeamMenuVerb},
    {"menu-invade", TeamMenuVerb},
    {"menu-invade-leave", TeamMenuVerb},
    {"menu-allow-invaders", TeamMenuVerb},
    {"wait-invader", TeamMenuVerb},
    {"keys", Keys},
    {"done", AutoplayDone},
    {"trade-give", TradeGive},
    {"trade-stock", TradeStock},
    {"trade-socket", TradeSocket},
    {"expect-socketed", TradeSocket},
    {"trade-offer", TradeOffer},
    {"trade-answer", TradeAnswer},
    {"held", Held},
    {"expect-held", ExpectHeld},
    {"wait-trade", WaitTrade},
    {"cut-link", CutLink},
    {"quit-title", QuitTitle},
};
// Fails the build when a row is added or removed without changing the count here and in the
// comment above the table.
static_assert(std::size(kVerbs) == 126);

Coop::Position Sub(const Coop::Position& a, const Coop::Position& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
float Length(const Coop::Position& d) {
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}
// The same two steps as in KeepGodMode. Zero means the block could not be reached, and callers use
// that to pass over a character.
u64 StatusBlock(u64 character) {
    const u64 modules = Coop::ReadPointer(character + 0x3B0);
    return modules == 0 ? 0 : Coop::ReadPointer(modules + 0x20);
}
// Reads three floats from the physics module at 0x68 of the module table. A missing module gives
// the origin, and a coordinate that cannot be read gives 0.
Coop::Position PhysicsPosition(u64 character) {
    const u64 modules = Coop::ReadPointer(character + 0x3B0);
    const u64 physics = modules == 0 ? 0 : Coop::ReadPointer(modules + 0x68);
    if (physics == 0) {
        return {0, 0, 0};
    }
    return {Coop::ReadGame<float>(physics + 0x1E0).value_or(0), Coop::ReadGame<float>(physics + 0x1E4).value_or(0),
            Coop::ReadGame<float>(physics + 0x1E8).value_or(0)};
}

} // namespace

// Hands out the lock of the run record. It is not recursive: whoever holds it must not call
// SyncFolder, HoldPad or the two Arm functions, which take it themselves.
std::mutex& RunMutex() {
    return autoplay_mutex;
}

// Called by a handler that has set the pad and wants it kept until the given steady-clock time.
// The step then counts as finished when NextAutoplayTurn ends the hold, not when the handler
// returns.
void HoldPad(s64 until_ns) {
    std::lock_guard lock(autoplay_mutex);
    autoplay_run.hold_until = until_ns;
    autoplay_run.holding = true;
}

// Starts the watch that CheckAutoplayWatch carries on. There is one slot: arming again replaces
// the target and starts the count from 0.
void ArmDrawWatch(u32 target, s64 duration_ns) {
    const s64 now = SteadyNanoseconds();
    std::lock_guard lock(autoplay_mutex);
    Run& run = autoplay_run;
    run.unseen_handle = target;
    run.unseen_since = now;
    run.unseen_until = now + duration_ns;
    run.unseen_watching = true;
    run.unseen_drawn = 0;
}

// Also a single slot. Forgetting the earlier list makes the next sample log in full, as a base for
// later changes.
void ArmEffectsWatch(u32 target, s64 duration_ns) {
    const s64 now = SteadyNanoseconds();
    std::lock_guard lock(autoplay_mutex);
    Run& run = autoplay_run;
    run.effects_handle = target;
    run.effects_until = now + duration_ns;
    run.effects_watching = true;
    run.effects_known = false;
    run.effects_before.clear();
}

// Only sets the flag; HP is filled up by KeepGodMode on the next TickAutoplay.
void SetGodMode(bool on) {
    autoplay_godmode.store(on);
}

void Say(const char* function, std::string_view message, Common::Log::Level level) {
    if (Common::Log::ShouldLog(level)) {
        Common::Log::Write("Debug", level, kUnit, 0, function, message);
    }
}

// The view points into the command, so it is good only while that command lives. A missing
// argument comes back empty, which spares callers a bounds check.
std::string_view Arg(const AutoplayCommand& command, std::size_t index) {
    return index < command.args.size() ? std::string_view(command.args[index]) : std::string_view{};
}

double NumberArg(const AutoplayCommand& command, std::size_t index, double fallback) {
    std::string_view text = Arg(command, index);
    bool negative = false;
    // The sign is taken off by hand because std::from_chars accepts no leading '+'. A second sign
    // is refused, as from_chars would otherwise take the '-' in "--5" and the result would be 5.
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
        if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
            return fallback;
        }
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Empty text, text that does not start with a number and a value out of range give the
    // fallback. Trailing characters are not looked at: "5abc" gives 5.
    if (ec != std::errc{} || end == text.data()) {
        return fallback;
    }
    return negative ? -value : value;
}

std::string SyncFolder() {
    // Returns a copy made under the lock, so the caller's string does not depend on the run
    // record.
    std::lock_guard lock(autoplay_mutex);
    return autoplay_run.sync_folder;
}

Handler FindVerb(std::string_view verb) {
    for (const Verb& row : kVerbs) {
        if (row.word == verb) {
            return row.handler;
        }
    }
    // TickAutoplay turns this null into the error "unknown command".
    return nullptr;
}

// True only if all hold: a local player, a usable map, a readable global state whose byte at 8 is
// zero, and a known player position. Both tick phases and the watches rely on it before they touch
// characters.
bool InWorld() {
    if (Coop::GetLocalPlayer() < kPointerFloor || !Coop::IsUsablePackedMap(Coop::GetCurrentPackedMap())) {
        return false;
    }
    const u64 global = Coop::GetGlobalState();
    // Nine bytes are checked so that the one at offset 8 is covered. If it cannot be read after
    // all, value_or(1) makes the answer "not in the world".
    if (global < kPointerFloor || !Coop::HasMemoryAccess(global, 9, MemoryProt::Read) ||
        Coop::ReadGame<u8>(global + 8).value_or(1) != 0) {
        return false;
    }
    return Coop::LocalPlayerPosition().has_value();
}

// Resolves a target to a character. The marked target becomes its handle first; then the other
// players are searched, then self, then the game's character table. Target 0 means the nearest
// living character and goes straight to the table.
std::optional<Character> FindCharacter(u32 target) {
    if (target == kAutoplayMarked) {
        target = marked.load();
        // An unset mark must stop here: carried on as 0, it would mean the nearest character.
        if (target == 0) {
            return std::nullopt;
        }
    }
    const std::optional<Coop::Position> here = Coop::LocalPlayerPosition();
    if (target != 0 && target != kAutoplaySelf && here) {
        std::optional<Character> best;
        for (const Coop::OtherPlayer& player : Coop::OtherPlayers()) {
            const u64 stats = StatusBlock(player.character);
            if (stats == 0) {
                continue;
            }
            // kAutoplayPlayer takes any other player with at least 1 HP; a handle must match the
            // word at 0x08 and may belong to a dead one. The nearest match wins.
            if (target == kAutoplayPlayer) {
                if (Coop::ReadValue<int>(stats, 0xF8) < 1) {
                    continue;
                }
            } else if (Coop::ReadValue<unsigned int>(player.character, 0x08) != target) {
                continue;
            }
            const float distance = Length(Sub(PhysicsPosition(player.character), *here));
            if (!best || distance < best->distance) {
                best = Character{player.character, stats, distance};
            }
        }
        // A search for any player ends here, found or not. A handle that no other player has goes
        // on to the character table.
        if (target == kAutoplayPlayer || best) {
            return best;
        }
    }
    // Self needs no position, so it works even when `here` is empty; its distance is 0.
    if (target == kAutoplaySelf) {
        const u64 local = Coop::GetLocalPlayer();
        const u64 stats = local < kPointerFloor ? 0 : StatusBlock(local);
        if (stats == 0) {
            return std::nullopt;
        }
        return Character{local, stats, 0};
    }
    if (!here || Coop::image_base == 0) {
        return std::nullopt;
    }
    const u64 root = Coop::ReadPointer(Coop::image_base + kCharacterTable);
    if (root == 0) {
        return std::nullopt;
    }
    const u64 local = Coop::GetLocalPlayer();
    // The counts come from game memory, so they are capped before they bound a loop. A null block
    // or entry pointer skips its loop.
    const u32 block_count = std::min(Coop::ReadValue<unsigned int>(root, 0x20), kMostBlocks);
    const u64 blocks = Coop::ReadPointer(root + 0x28);
    std::optional<Character> best;
    for (u32 b = 0; b < block_count && blocks != 0; ++b) {
        const u64 block = blocks + kBlockBytes * b;
        const u32 entry_count = std::min(Coop::ReadValue<unsigned int>(block, 0xB8), kMostEntries);
        const u64 entries = Coop::ReadPointer(block + 0xC0);
        for (u32 e = 0; e < entry_count && entries != 0; ++e) {
            const u64 character = Coop::ReadGame<u64>(entries + kEntryBytes * e).value_or(0);
            // The whole character must be readable before its fields are read below. The local
            // player is in the way of a "nearest" search, at distance 0, and is left out.
            if (character < kPointerFloor || character == local ||
                !Coop::HasMemoryAccess(character, kCharacterBytes, MemoryProt::Read)) {
                continue;
            }
            const u64 stats = StatusBlock(character);
            const float distance = Length(Sub(PhysicsPosition(character), *here));
            if (target != 0) {
                // A handle match returns at once, whatever its HP or distance; those tests apply
                // to target 0 only.
                if (Coop::ReadValue<unsigned int>(character, 0x08) == target) {
                    return Character{character, stats, distance};
                }
                continue;
            }
            // Written as a negated "less than" so that a distance that is not a number is rejected
            // too.
            if (stats == 0 || Coop::ReadValue<int>(stats, 0xF8) <= 0 || !(distance < kNearestRange)) {
                continue;
            }
            if (!best || distance < best->distance) {
                best = Character{character, stats, distance};
            }
        }
    }
    return best;
}

} // namespace Core::Quillmoor::Autoplay

namespace Core::Quillmoor {

// Returns false, with the outputs untouched, while no script is loaded; true means both outputs
// were written. In the world phase it only copies the words that handlers have set.
bool AutoplayPad(u32& pad_buttons, std::span<u8, 4> pad_sticks) {
    using namespace Autoplay;
    // Stands before the Idle test, so it runs at every pad read, with or without a script.
    Coop::MakeEnemiesHarder();
    // The script is loaded at the first pad read and never again in this process; a failed load is
    // not retried.
    std::call_once(autoplay_loaded, LoadAutoplay);
    // Done is not Idle: after a run has ended, the pad is still fed from the words.
    if (autoplay_run.state.load() == State::Idle) {
        return false;
    }
    {
        std::lock_guard lock(autoplay_mutex);
        // Tested again under the lock, since TickAutoplay may have changed the state in the
        // meantime.
        if (autoplay_run.state.load() == State::Title) {
            TickAutoplayTitle();
        }
    }
    pad_buttons = buttons.load();
    const u32 stick_word = sticks.load();
    for (std::size_t i = 0; i < 4; ++i) {
        // Lowest byte first: a word of 0x80FF7F00 gives 0x00, 0x7F, 0xFF, 0x80.
        pad_sticks[i] = static_cast<u8>(stick_word >> (8 * i));
    }
    return true;
}

} // namespace Core::Quillmoor

namespace Core::Quillmoor::Coop {

// One tick of the world phase: take a turn under the lock, run its handler without it, then lock
// again to record the result. A handler that returns false without an error is called again on the
// next tick.
void TickAutoplay() {
    using namespace Autoplay;
    // Comes before the state test, so god mode lasts through the title phase and after the script
    // has ended.
    KeepGodMode();
    const s64 now = SteadyNanoseconds();
    std::optional<Turn> turn;
    {
        std::lock_guard lock(autoplay_mutex);
        Run& run = autoplay_run;
        if (run.state.load() != State::World) {
            return;
        }
        turn = NextAutoplayTurn(now);
        if (!turn) {
            return;
        }
        // The "chapter" command is exempt because it sets a new budget: one reached just after the
        // old deadline must start its own chapter, not fail for the last one. The flag is cleared
        // first so that one overrun is reported once.
        if (turn->command.word != "chapter" && run.chapter_budgeted && now > run.chapter_deadline) {
            run.chapter_budgeted = false;
            FailAutoplayStep(*turn,
                             fmt::format("chapter {} over its {:g} s budget", run.chapter, run.chapter_budget));
            return;
        }
    }
    std::string error;
    bool done = false;
    // Handlers may read the game, wait for results or call HoldPad, which locks the mutex; holding
    // it here would deadlock. The Step refers to this function's own copy of the turn and to
    // `error`.
    if (const Handler handler = FindVerb(turn->command.word)) {
        done = handler(Step{turn->command, turn->resumed, turn->elapsed, error});
    } else {
        error = "unknown command";
    }
    std::lock_guard lock(autoplay_mutex);
    Run& run = autoplay_run;
    if (!error.empty()) {
        FailAutoplayStep(*turn, error);
    } else if (done && !run.holding) {
        Say("TickAutoplay", fmt::format("Quillmoor autoplay: step {}/{} {} ok (t={:.1f})", turn->index + 1,
                                        turn->count, Text(turn->command), SteadySeconds()));
        ++run.position;
        run.step_started = SteadyNanoseconds();
        run.step_resumed = false;
        // The step's success moves the run back to the title phase. step_started, set just above,
        // times the cross presses there, and the visit count is the mark against which a new title
        // is recognised.
        if (turn->command.word == "quit-title") {
            run.state.store(State::Title);
            run.returning_to_title = true;
            run.title_visits = TeamTitleVisits();
        }
    }
}

// Samples both watches, effects first and then drawing. Characters are looked up with the lock
// released, so it is dropped and taken again around each lookup; the handle and start time are
// copied out beforehand.
void CheckAutoplayWatch() {
    using namespace Autoplay;
    const s64 now = SteadyNanoseconds();
    Run& run = autoplay_run;
    u32 handle = 0;
    {
        std::unique_lock lock(autoplay_mutex);
        if (run.effects_watching) {
            if (run.effects_until < now) {
                Say("CheckAutoplayEffectsWatch",
                    fmt::format("Quillmoor autoplay: effects watch on {:#x} over", run.effects_handle));
                run.effects_watching = false;
            } else {
                handle = run.effects_handle;
                lock.unlock();
                std::optional<Character> found;
                if (InWorld()) {
                    found = FindCharacter(handle);
                }
                if (found) {
                    std::vector<s32> effects;
                    for (u32 id : EffectsOf(found->character)) {
                        effects.push_back(static_cast<s32>(id));
                    }
                    // Sorted so that two samples with the same effects compare equal whatever
                    // order the game lists them in.
                    std::sort(effects.begin(), effects.end());
                    const s32 hp = ReadValue<int>(found->stats, 0xF8);
                    lock.lock();
                    const std::string change = DescribeEffectChanges(run.effects_before, effects);
                    if (!change.empty() && run.effects_known) {
                        Say("CheckAutoplayEffectsWatch",
                            fmt::format("Quillmoor autoplay: effects of {:#x} changed: {}", handle, change));
                    }
                    // Changes are logged at once, the full list at most once a second. After a
                    // full list at 0 s, a change at 0.3 s logs only the change, and the next full
                    // list comes at 1 s or later.
                    if (!run.effects_known || now - run.effects_logged_at >= kSecondNs) {
                        Say("CheckAutoplayEffectsWatch", fmt::format("Quillmoor autoplay: effects of {:#x} hp {}: {}",
                                                                     handle, hp, fmt::join(effects, " ")));
                        run.effects_known = true;
                        run.effects_logged_at = now;
                    }
                    run.effects_before = std::move(effects);
                }
            }
        }
    }
    std::unique_lock lock(autoplay_mutex);
    if (!run.unseen_watching) {
        return;
    }
    if (run.unseen_until < now) {
        Say("CheckAutoplayWatch", fmt::format("Quillmoor autoplay: watch on {:#x} over, seen drawn {} times",
                                              run.unseen_handle, run.unseen_drawn));
        run.unseen_watching = false;
        return;
    }
    handle = run.unseen_handle;
    const s64 since = run.unseen_since;
    lock.unlock();
    if (!InWorld()) {
        return;
    }
    const std::optional<Character> found = FindCharacter(handle);
    // Counts as drawn when the character is found, its byte at 0x28 is zero and it is not
    // disabled. A target that cannot be found is not counted.
    if (!found || ReadValue<unsigned char>(found->character, 0x28) != 0 || IsCharacterDisabled(found->character)) {
        return;
    }
    const u32 map = GetCurrentPackedMap();
    lock.lock();
    // Counts samples in which the target was drawn. The first five are logged one by one; the
    // total appears when the watch ends.
    ++run.unseen_drawn;
    if (run.unseen_drawn <= 5) {
        Say("CheckAutoplayWatch",
            fmt::format("Quillmoor autoplay: watched {:#x} drawn on map {:#x} ({:.2f} s into the watch)", handle, map,
                        static_cast<double>(now - since) / 1e9));
    }
}

} // namespace Core::Quillmoor::Coop
