// Scripted play verbs of the party's shared orientation and of the world
// outside the game: the compass and bloodstain checks, pings, walking through
// the own bloodstain, lamps and the team's trip question; the sync point,
// screenshot requests, menu keys and the team-menu verbs. They read the views
// the overlay reads and send what the player would send.

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "emulator/core/diagnostics/quillmoor_autoplay_verbs.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_commands.h"
#include "emulator/core/install/quillmoor_coop_views.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/party/quillmoor_host_rules_game.h"
#include "emulator/core/party/quillmoor_join_players.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "emulator/core/session/quillmoor_map_screen.h"
#include "emulator/core/session/quillmoor_team_verbs.h"
#include "model/party/pings.h"
#include "platform/file_io.h"

namespace Core::Quillmoor::Autoplay {

namespace {

constexpr float kPi = 3.14159265358979323846f;
/// The Dream's lamp, and the lamp a "use-lamp" without one uses.
constexpr s32 kDreamLamp = 2102962;
// Seconds before ExpectCompass gives up. It is fixed because that verb's arguments are already
// taken by the bearing, the distance and their tolerances.
constexpr double kCompassWait = 10.0;

float Degrees(float radians) {
    return radians * 180.0f / kPi;
}

/// The argument as an unsigned 32-bit decimal number (the whole of it).
std::optional<u32> UnsignedArg(const AutoplayCommand& command, std::size_t index) {
    // The parse must use up the whole argument, so "3x", "-1" and 4294967296 all give none.
    // Callers add value_or(0), which makes a missing or malformed count mean 0.
    const std::string_view text = Arg(command, index);
    u32 value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

/// A path entry exists; one whose status cannot be read counts as absent.
bool Exists(const std::string& path) {
    // The error_code overload reports trouble through ec instead of throwing. Waiting verbs such
    // as Sync therefore keep polling when the path cannot be examined.
    std::error_code ec;
    return std::filesystem::exists(path, ec) && !ec;
}

/// Writes the text whole beside the path and moves it over the path; the
/// system's reason when that failed.
std::optional<std::string> WriteWhole(const std::string& path, std::string_view text) {
    // Cleared first so that a leftover errno from an earlier call is not reported as the reason.
    // If the failed write leaves it at 0, EIO stands in below, so a failure always carries some
    // text.
    errno = 0;
    if (Platform::ReplaceFile(path, text.data(), text.size())) {
        return std::nullopt;
    }
    return std::string(std::strerror(errno != 0 ? errno : EIO));
}

// Markers, names and states are matched by index, and the last two may be shorter: a missing name
// prints empty and a missing state counts as 0. In a marker's place, element 0 is the position on
// the strip and element 1 the bearing in radians. When the compass is not shown, the text is the
// view's reason instead.
std::string CompassText(const CompassView& view, bool shown) {
    if (!shown) {
        return view.reason;
    }
    std::string description;
    for (std::size_t i = 0; i < view.markers.size(); ++i) {
        const CompassViewMarker& marker = view.markers[i];
        const s32 kind = i < view.states.size() ? view.states[i] : 0;
        description += fmt::format(" [{} at {:.1f} deg, {:.1f} m, strip {:+.2f}{}{}]",
                                   i < view.names.size() ? view.names[i] : std::string(), Degrees(marker.place[1]),
                                   marker.extent, marker.place[0], (marker.flag & 2) != 0 ? " pinned" : "",
                                   kind == 2 ? " down" : kind == 3 ? " dead" : "");
    }
    return fmt::format("camera heading {:.1f} deg,{}", Degrees(view.heading), description);
}

// The distance and bearing are added only when flags[1] is set, and the screen place only when the
// ping has a spot, so a ping that cannot be drawn still gets its map position and remaining time.
std::string PingText(const PingViewEntry& ping) {
    std::string text = fmt::format(" [{} ({}) on map {:#x} at ({:.1f}, {:.1f}, {:.1f}) enemy {:#x}{}",
                                   ping.label.empty() ? "?" : ping.label, ping.member.empty() ? "own" : ping.member,
                                   ping.map, ping.position[0], ping.position[1], ping.position[2],
                                   static_cast<u32>(ping.enemy), ping.flags[0] != 0 ? " from the map" : "");
    if (ping.flags[1] != 0) {
        text += fmt::format(" here {:.1f} m at {:.1f} deg", ping.screen[0], Degrees(ping.screen[1]));
    }
    if (ping.spot) {
        text += fmt::format(" screen ({:.2f}, {:.2f}){}", ping.spot->place[0], ping.spot->place[1],
                            ping.spot->flag != 0 ? " pinned" : "");
    }
    text += fmt::format(" {:.1f} s left]", ping.fade);
    return text;
}

} // namespace

// Arguments are bearing in degrees, distance in metres, then optional tolerances and an optional
// closing "down" or "dead". One matching marker is enough. As in the other waiting verbs here,
// false with no error set means "not yet", and the elapsed time decides when that turns into a
// failure.
bool ExpectCompass(const Step& step) {
    const AutoplayCommand& command = step.command;
    CompassView view;
    const bool shown = ReadCompass(view);
    const std::string text = CompassText(view, shown);
    const float bearing = static_cast<float>(NumberArg(command, 0, 0));
    const float distance = static_cast<float>(NumberArg(command, 1, 0));
    // Counts the arguments that may be numbers, so a closing state word is not read as a
    // tolerance. For "90 5 down" it drops from 3 to 2 and both defaults hold (20 degrees, 1.5 m);
    // for "90 5 30 dead" it is 3, so the bearing tolerance is 30 and the distance keeps 1.5.
    std::size_t tolerances = command.args.size();
    s32 kind_filter = 0;
    if (!command.args.empty()) {
        const std::string_view last = command.args.back();
        if (last == "down" || last == "dead") {
            kind_filter = last == "down" ? 2 : 3;
            --tolerances;
        }
    }
    const double bearing_tolerance = tolerances > 2 ? NumberArg(command, 2, 20) : 20;
    const double distance_tolerance = tolerances > 3 ? NumberArg(command, 3, 1.5) : 1.5;
    for (std::size_t i = 0; i < view.markers.size(); ++i) {
        const CompassViewMarker& marker = view.markers[i];
        const s32 kind = i < view.states.size() ? view.states[i] : 0;
        // The difference has to be wrapped before it is compared: a marker at 355 degrees and a
        // wanted bearing of 5 are 10 apart, but the plain difference of 350 would miss every
        // sensible tolerance.
        const float off = std::fabs(Degrees(WrapAngle(marker.place[1] - bearing * kPi / 180.0f)));
        if (off <= bearing_tolerance && std::fabs(marker.extent - distance) <= distance_tolerance &&
            (kind_filter == 0 || kind == kind_filter)) {
            Say("AutoplayExpectCompass", fmt::format("Quillmoor autoplay compass: {}", text));
            return true;
        }
    }
    // Reached only after all markers were tried, so a marker that turns up on the last call still
    // passes.
    if (step.elapsed > kCompassWait) {
        step.error = fmt::format("no marker at {:.0f} deg, {:.1f} m: {}", bearing, distance, text);
        Say("AutoplayExpectCompass", fmt::format("Quillmoor autoplay compass: {}", text));
    }
    return false;
}

// Compares two yes-or-no facts, each 0 or 1: the own stain on the compass (argument 0) and on the
// map panel (argument 1). Both must match in the same call. With both left out the verb waits
// until neither view shows a stain; argument 2 is the wait in seconds, 10 by default.
bool ExpectStains(const Step& step) {
    CompassView compass;
    ReadCompass(compass);
    PartyPanelView panel;
    ReadPartyPanel(panel);
    std::string description;
    const u32 on_compass = compass.stain ? 1 : 0;
    if (compass.stain) {
        description += fmt::format(" [compass own at {:.1f} deg, {:.1f} m]", Degrees(compass.stain->place[1]),
                                   compass.stain->extent);
    }
    // Map 0 in the panel's stain stands for no stain, so the position and echoes are used only
    // when it is not 0.
    const u32 on_map = panel.stain.map != 0 ? 1 : 0;
    if (on_map != 0) {
        description += fmt::format(" [map own on {:#x} at ({:.1f}, {:.1f}, {:.1f}), {} echoes]", panel.stain.map,
                                   panel.stain.position[0], panel.stain.position[1], panel.stain.position[2],
                                   panel.stain.echoes);
    }
    if (description.empty()) {
        description = " none";
    }
    if (on_compass == UnsignedArg(step.command, 0).value_or(0) &&
        on_map == UnsignedArg(step.command, 1).value_or(0)) {
        Say("AutoplayExpectStains", fmt::format("Quillmoor autoplay stains:{}", description));
        return true;
    }
    if (step.elapsed > NumberArg(step.command, 2, 10)) {
        step.error = fmt::format("{} on the compass, {} on the map:{}", on_compass, on_map, description);
    }
    return false;
}

// Only places the request and finishes at once. A script that needs to know the ping appeared has
// to follow it with ExpectPings.
bool PingAim(const Step&) {
    RequestAimPing();
    return true;
}

bool PingMap(const Step& step) {
    const AutoplayCommand& command = step.command;
    // Testing the fourth argument makes sure all three coordinates were given before the map is
    // parsed. A map that does not parse, or is 0, ends in the same error, and no ping is
    // requested.
    const std::optional<u32> map =
        command.args.size() >= 4 && !command.args[3].empty() ? ParseAutoplayTarget(command.args[0]) : std::nullopt;
    if (!map || *map == 0) {
        step.error = "ping-map wants <map> <x> <y> <z>";
        return false;
    }
    RequestMapPing(*map, {static_cast<float>(NumberArg(command, 1, 0)), static_cast<float>(NumberArg(command, 2, 0)),
                          static_cast<float>(NumberArg(command, 3, 0))});
    return true;
}

// Arguments are the count, the wait in seconds (10), and optionally a map, x, z and radius (3).
// The count must match exactly; a given map then asks that at least one of the pings lies there. A
// map that cannot be parsed never matches, so the verb runs into its timeout.
bool ExpectPings(const Step& step) {
    const AutoplayCommand& command = step.command;
    PingsView view;
    ReadPings(view);
    std::string descriptions;
    for (const PingViewEntry& ping : view.pings) {
        descriptions += PingText(ping);
    }
    const std::string summary = fmt::format("{}:{}", view.pings.size(), descriptions.empty() ? " none" : descriptions);
    bool done = false;
    if (view.pings.size() == UnsignedArg(command, 0).value_or(0)) {
        if (Arg(command, 2).empty()) {
            done = true;
        } else if (const std::optional<u32> map = ParseAutoplayTarget(Arg(command, 2))) {
            const float x = static_cast<float>(NumberArg(command, 3, 0));
            const float z = static_cast<float>(NumberArg(command, 4, 0));
            const float radius = static_cast<float>(NumberArg(command, 5, 3));
            // The place is checked only when z was given too; with a map alone, or a map and x,
            // any ping on that map will do. Height is left out of the distance, so a ping on
            // another floor above the point also counts.
            const bool placed = !Arg(command, 4).empty();
            for (const PingViewEntry& ping : view.pings) {
                if (ping.map == *map &&
                    (!placed || std::hypot(ping.position[0] - x, ping.position[2] - z) <= radius)) {
                    done = true;
                    break;
                }
            }
        }
    }
    if (done) {
        Say("AutoplayExpectPings", fmt::format("Quillmoor autoplay pings: {}", summary));
        return true;
    }
    if (step.elapsed > NumberArg(command, 1, 10)) {
        step.error = fmt::format("pings shown {}", summary);
        Say("AutoplayExpectPings", fmt::format("Quillmoor autoplay pings: {}", summary));
    }
    return false;
}

// Walks the player over the stain by small teleports, one per call, and takes the stain's
// disappearance as success. The start point and direction are static because they are worked out
// on the first call and needed on every later one; working them out again would use the already
// moved player.
bool PickupStain(const Step& step) {
    static std::array<float, 3> from{};
    static std::array<float, 2> way{0, 1};
    const std::optional<Bloodstain> stain = Coop::ReadOwnBloodstain();
    if (!step.resumed) {
        if (!stain) {
            step.error = "no bloodstain of this player";
            return false;
        }
        const std::optional<Coop::Position> here = Coop::LocalPlayerPosition();
        if (!here) {
            step.error = "no player";
            return false;
        }
        const float dx = stain->position[0] - (*here)[0];
        const float dz = stain->position[2] - (*here)[2];
        const float g = std::sqrt(dx * dx + dz * dz);
        // Unit direction from the player to the stain on the ground plane. Closer than 0.1 there
        // is no useful direction and the division could be by zero, so +z is taken.
        way = g < 0.1f ? std::array<float, 2>{0, 1} : std::array<float, 2>{dx / g, dz / g};
        // The walk starts 2.5 short of the stain and 0.3 above it. With the player at x 0 and the
        // stain at x 10 on the same z, the direction is (1, 0) and the start is x 7.5.
        from = {stain->position[0] - way[0] * 2.5f, stain->position[1] + 0.3f, stain->position[2] - way[1] * 2.5f};
        Say("AutoplayPickupStain",
            fmt::format("Quillmoor autoplay: through the bloodstain ({} echoes) at ({:.1f}, {:.1f}, {:.1f})",
                        stain->echoes, stain->position[0], stain->position[1], stain->position[2]));
    } else if (!stain) {
        // Releases the button, since the last call may have left it pressed and nothing in this
        // verb runs after it returns true.
        buttons.exchange(0);
        Say("AutoplayPickupStain",
            fmt::format("Quillmoor autoplay: bloodstain picked up after {:.1f} s", step.elapsed));
        return true;
    }
    // Distance covered so far, 1.5 per second and capped at 2.5, so the player reaches the stain
    // after about 1.67 s and is then held there by each further teleport.
    const float c = static_cast<float>(std::min(2.5, step.elapsed * 1.5));
    Coop::TeleportLocalPlayer({from[0] + way[0] * c, from[1], from[2] + way[1] * c}, std::atan2(-way[0], way[1]));
    // Presses for 0.3 s out of every 1.5 s, with the button up in between so that each press is a
    // new one. The first falls at 1.5 to 1.8 s, when the player is 0.25 from the stain or nearer;
    // the test for more than 1 s drops the window right at the start.
    const bool press = step.elapsed > 1 && std::fmod(step.elapsed, 1.5) < 0.3;
    buttons.exchange(press ? AutoplayButton("cross") : 0);
    if (step.elapsed > NumberArg(step.command, 0, 15)) {
        buttons.exchange(0);
        step.error = fmt::format("the bloodstain ({} echoes) still there", stain->echoes);
    }
    return false;
}

// Ends in the same call, whether the team is asked or the trip starts alone. Unlike UnsignedArg,
// the number may be followed by other text, and an argument that does not begin with a number
// falls back to the Dream's lamp.
bool UseLamp(const Step& step) {
    std::string_view text = Arg(step.command, 0);
    s32 lamp = kDreamLamp;
    if (!text.empty()) {
        s32 value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec == std::errc{} && end != text.data()) {
            lamp = value;
        }
    }
    if (lamp == kDreamLamp) {
        Coop::lamp_uses.fetch_add(1);
    }
    if (Coop::OfferTeamTravel(lamp)) {
        Say("AutoplayUseLamp", fmt::format("Quillmoor autoplay use-lamp: {} waits for the team question", lamp));
    } else {
        Say("AutoplayUseLamp", fmt::format("Quillmoor autoplay use-lamp: travels alone to {}", lamp));
        Coop::RequestTeamTrip(lamp);
    }
    return true;
}

// Waits for a question to answer; kind 0 counts as none. Only the exact word "yes" agrees, and
// anything else, a missing argument included, declines. The wait is argument 1, 30 s by default.
bool TeamTravel(const Step& step) {
    const std::optional<Coop::TeamTravelQuestion> question = Coop::ReadTeamTravel();
    if (question && question->kind != 0) {
        Say("AutoplayTeamTravel", fmt::format("Quillmoor autoplay travel-answer: {} to the {} question for {}",
                                              Arg(step.command, 0), question->kind == 2 ? "vote" : "with the team",
                                              question->lamp));
        Coop::AnswerTeamTravel(Arg(step.command, 0) == "yes");
        return true;
    }
    if (step.elapsed > NumberArg(step.command, 1, 30)) {
        step.error = fmt::format("timed out after {:.0f} s", step.elapsed);
    }
    return false;
}

// Waits for a file to exist at the path made from the sync name. The verb only looks for it and
// never creates it, so something else has to. The log line is written on the first call alone, and
// the wait is 600 s unless argument 1 says otherwise.
bool Sync(const Step& step) {
    const std::optional<std::string> path = AutoplaySyncPath(SyncFolder(), Arg(step.command, 0));
    if (!path) {
        step.error = "no such sync name";
        return false;
    }
    if (!step.resumed) {
        Say("AutoplaySync", fmt::format("Quillmoor autoplay: sync {} reached (t={:.1f})", Arg(step.command, 0),
                                        static_cast<double>(Coop::SteadyMilliseconds()) / 1000.0));
    }
    if (Exists(*path)) {
        return true;
    }
    if (step.elapsed > NumberArg(step.command, 1, 600)) {
        step.error = fmt::format("timed out after {:.0f} s", step.elapsed);
    }
    return false;
}

// The request file works as a handshake: the verb writes the wanted picture path into it, and its
// disappearance means the request was served. With no request path in the environment, or no
// answer in time, the verb still succeeds, so a missing picture does not fail a script. The
// variable is read once per process.
bool Shot(const Step& step) {
    static const std::optional<std::string> request = [] {
        const char* value = std::getenv("QM_SHOT_TRIGGER");
        return value == nullptr ? std::nullopt : std::optional<std::string>(value);
    }();
    const std::string_view name = Arg(step.command, 0);
    if (!request) {
        Say("AutoplayShot", fmt::format("Quillmoor autoplay: shot {} skipped (nothing takes pictures)", name));
        return true;
    }
    if (!step.resumed) {
        const std::optional<std::string> picture = AutoplayShotPath(*request, name);
        if (!picture) {
            step.error = "no such shot name";
            return false;
        }
        // An error from making the folder is not looked at; only a failed write of the request
        // ends the step.
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(*picture).parent_path(), ec);
        if (const std::optional<std::string> failed = WriteWhole(*request, *picture)) {
            step.error = fmt::format("no shot request: {}", *failed);
            return false;
        }
        Say("AutoplayShot", fmt::format("Quillmoor autoplay: shot {} asked for", *picture));
    }
    if (!Exists(*request)) {
        return true;
    }
    if (step.elapsed > NumberArg(step.command, 1, 10)) {
        Say("AutoplayShot", fmt::format("Quillmoor autoplay: shot {} not taken in {:.0f} s", name, step.elapsed),
            Common::Log::Level::Warning);
        return true;
    }
    return false;
}

// The words are checked before the path, so a misspelt key fails even where no file is configured
// and the keys would be skipped.
bool WriteMenuKeys(const std::vector<std::string>& words, std::string& error) {
    static const std::optional<std::string> path = [] {
        const char* value = std::getenv("QM_MENU_KEYS_FILE");
        return value == nullptr || *value == '\0' ? std::nullopt : std::optional<std::string>(value);
    }();
    const std::optional<std::string> text = AutoplayMenuKeys(words);
    if (!text) {
        error = "no such menu key";
        return false;
    }
    if (!path) {
        Say("WriteAutoplayMenuKeys", "Quillmoor autoplay: menu keys skipped (no overlay reads them)");
        return true;
    }
    if (const std::optional<std::string> failed = WriteWhole(*path, *text)) {
        error = fmt::format("no menu keys file: {}", *failed);
        return false;
    }
    // The last character of the text is cut from the log line only; the file received the text
    // whole.
    Say("WriteAutoplayMenuKeys",
        fmt::format("Quillmoor autoplay: menu keys {}", std::string_view(*text).substr(0, text->size() - 1)));
    return true;
}

bool Keys(const Step& step) {
    return WriteMenuKeys(step.command.args, step.error);
}

bool TeamMenuVerb(const Step& step) {
    return Coop::RunTeamMenuVerb(step.command, step.resumed, step.elapsed, step.error);
}

} // namespace Core::Quillmoor::Autoplay
