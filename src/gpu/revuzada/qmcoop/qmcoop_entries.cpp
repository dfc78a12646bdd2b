// The qmcoop_ entries of the pad, the cameras, pings, the map screen, the
// portraits, the team screen and Discord: each converts its plain arguments,
// calls one co-op function and converts the answer back. Null pointers and
// sizes or counts below 1 give false or 0 and write nothing.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/logging/log.h"
#include "emulator/core/diagnostics/quillmoor_autoplay.h"
#include "emulator/core/install/quillmoor_coop_commands.h"
#include "emulator/core/install/quillmoor_coop_views.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "emulator/core/quillmoor_pending.h"
#include "emulator/core/session/quillmoor_team_lobby.h"
#include "model/party/pings.h"
#include "model/wire/schema/qmcoop.pb.h"
#include "qmcoop/qmcoop_views.h"
#include "runtime/pad/coop_pad.h"

namespace {

namespace Quillmoor = Core::Quillmoor;
namespace Coop = Core::Quillmoor::Coop;

// Turns a null pointer into an empty view, so the entries below can pass text on without a check
// of their own. The view borrows the caller's characters and copies nothing, so the text must be
// NUL-terminated and outlive the call.
std::string_view TextOf(const char* text) {
    return text != nullptr ? std::string_view(text) : std::string_view();
}

using PadFilter = void (*)(u32&, std::span<u8, 4>, u8&, u8&);

/// Runs a pad filter over the four outputs; nothing without all of them.
void FilterPad(PadFilter filter, uint32_t* buttons, uint8_t* sticks, uint8_t* l2, uint8_t* r2) {
    // The filter takes references and a four-byte span, so one missing output means it can't run
    // at all; the others then stay as they were.
    if (buttons == nullptr || sticks == nullptr || l2 == nullptr || r2 == nullptr) {
        return;
    }
    // The filter edits the caller's values in place. `sticks` must hold four bytes, since the
    // span's length is fixed here and not checked.
    filter(*buttons, std::span<u8, 4>(sticks, 4), *l2, *r2);
}

} // namespace

extern "C" {

int32_t qmcoop_autoplay_pad(uint32_t* buttons, uint8_t* sticks) {
    if (buttons == nullptr || sticks == nullptr) {
        return 0;
    }
    // The pad is built in locals, so the caller's buttons and sticks keep their values when
    // autoplay has nothing to press and the answer is 0.
    u32 pad_buttons = 0;
    // 0x80 is 128, the middle of a byte's range, so an axis that autoplay leaves alone reads as
    // centred.
    u8 pad_sticks[4] = {0x80, 0x80, 0x80, 0x80};
    if (!Quillmoor::AutoplayPad(pad_buttons, std::span<u8, 4>(pad_sticks))) {
        return 0;
    }
    *buttons = pad_buttons;
    std::memcpy(sticks, pad_sticks, sizeof(pad_sticks));
    return 1;
}

void qmcoop_party_death_pad(uint32_t* buttons, uint8_t* sticks, uint8_t* l2, uint8_t* r2) {
    FilterPad(&Quillmoor::FilterPartyDeathPad, buttons, sticks, l2, r2);
}

void qmcoop_free_camera_pad(uint32_t* buttons, uint8_t* sticks, uint8_t* l2, uint8_t* r2) {
    // A lambda without captures converts to the plain PadFilter pointer, which lets FreeCameraPad
    // share the null check in FilterPad.
    FilterPad([](u32& b, std::span<u8, 4> s, u8& l, u8& r) { Quillmoor::FreeCameraPad(b, s, l, r); }, buttons,
              sticks, l2, r2);
}

int32_t qmcoop_cutscene_skip(void) {
    return Coop::CutsceneSkipPressed();
}

int32_t qmcoop_cutscene_vote_pad(int32_t pressed) {
    const s32 answer = Coop::CutsceneVotePad(pressed != 0);
    // Callers see 0, 1 or 2: an answer such as 3 or -1 comes back as 0.
    return answer == 1 || answer == 2 ? answer : 0;
}

int32_t qmcoop_cutscene_vote(uint32_t* want, uint32_t* watching) {
    // Either output may be null, but the view call needs two references, so it fills locals first.
    // The counts are handed over even when the answer is 0.
    u32 wanting = 0;
    u32 watchers = 0;
    const bool vote = Coop::CutsceneVoteView(wanting, watchers);
    if (want != nullptr) {
        *want = wanting;
    }
    if (watching != nullptr) {
        *watching = watchers;
    }
    return vote;
}

void qmcoop_ping_aim(void) {
    Quillmoor::RequestAimPing();
}

int32_t qmcoop_camera_mouse(float x, float y) {
    return Quillmoor::CoopCameraMouse(x, y);
}

void qmcoop_set_free_camera(int32_t allowed) {
    Quillmoor::SetFreeCameraAllowed(allowed != 0);
}

int32_t qmcoop_free_camera_toggle(void) {
    return Quillmoor::ToggleFreeCamera();
}

int32_t qmcoop_free_camera_on(void) {
    return Coop::FreeCameraOn();
}

void qmcoop_set_team_pings(int32_t on) {
    Quillmoor::SetTeamPingsOn(on != 0);
}

int32_t qmcoop_ping_map(const qmcoop_ping_area* areas, int32_t count, uint32_t map, float x, float y,
                        float height) {
    std::vector<Quillmoor::PingArea> converted;
    // The null test sits in the loop condition, so a null array or a count of 0 or less gives an
    // empty list whatever the other argument says.
    for (int32_t i = 0; areas != nullptr && i < count; ++i) {
        const qmcoop_ping_area& area = areas[i];
        converted.push_back(
            {area.area, area.min_x, area.max_x, area.min_z, area.max_z, area.origin_x, area.origin_z});
    }
    const std::optional<Quillmoor::PingAreaPoint> found = Quillmoor::PingAreaAt(converted, map, x, y);
    if (!found) {
        return 0;
    }
    // The area comes from the lookup's answer, not from the `map` argument. The height goes
    // between the two looked-up coordinates, so the position is (u, height, v).
    Quillmoor::RequestMapPing(found->area, {found->u, height, found->v});
    return 1;
}

void qmcoop_map_travel(int32_t lamp) {
    Quillmoor::RequestMapTrip(lamp);
}

int32_t qmcoop_map_explored(uint32_t map, qmcoop_map_cell* cells, int32_t max) {
    if (cells == nullptr || max < 1) {
        return 0;
    }
    int32_t written = 0;
    for (const Quillmoor::ExploredCell& cell : Quillmoor::ExploredOn(map)) {
        // Tested before the write, so `cells` is never overrun: with max 3 and five explored
        // cells, the first three are written and 3 is returned.
        if (written == max) {
            break;
        }
        cells[written++] = {cell.x, cell.z};
    }
    return written;
}

void qmcoop_portrait_model(const uint8_t* pixels, int32_t width, int32_t height) {
    if (pixels == nullptr || width <= 0 || height <= 0) {
        return;
    }
    // Four bytes per pixel, so 64 x 64 needs 16384. Both sides are widened before the product,
    // because 32768 x 32768 x 4 is 2^32 and would not fit an int32_t. The caller's buffer must
    // really hold this many bytes.
    const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    Quillmoor::NoteStatusModel(std::span<const u8>(pixels, size), width, height);
}

int32_t qmcoop_portrait_offscreen_wanted(void) {
    return Quillmoor::OffscreenPortraitWanted();
}

int32_t qmcoop_portrait_version(int32_t slot) {
    return Quillmoor::PortraitSlotVersion(slot);
}

int32_t qmcoop_team_screen(void) {
    return Coop::TeamScreenUp();
}

int32_t qmcoop_sound_held(void) {
    return Coop::TeamLoadCovers();
}

void qmcoop_team_menu(int32_t state) {
    // State 0 passes (false, false), 1 passes (true, true) and any other value passes (true,
    // false).
    Coop::TeamMenu(state != 0, state == 1);
}

int32_t qmcoop_team_world_list_asked(void) {
    return Coop::TeamWorldListAsked();
}

void qmcoop_team_join_hunt(const char* hint) {
    Coop::TeamJoinHunt(TextOf(hint));
}

void qmcoop_invade(int32_t on) {
    // The flag is inverted on the way: on = 1 passes false and on = 0 passes true.
    Coop::InvasionRequest(on == 0);
}

void qmcoop_team_allow_invaders(int32_t allow) {
    Coop::TeamAllowInvaders(allow != 0);
}

int32_t qmcoop_team_choose(int32_t choice) {
    return Coop::TeamChoose(choice);
}

void qmcoop_lobby_request(int32_t kind, const char* text) {
    // The kind arrives as a plain number, so it is checked before the cast to the enumeration
    // below. NONE gets its own test because it is a declared value but asks for nothing.
    if (kind == qmcoop::TeamRequest::NONE || !qmcoop::TeamRequest_Action_IsValid(kind)) {
        LOG_WARNING("Debug", "Co-op team lobby: the menu asked for request kind {}, which the lobby does not know; "
                             "nothing sent",
                    kind);
        return;
    }
    Coop::TeamLobbyRequest(static_cast<qmcoop::TeamRequest_Action>(kind), TextOf(text));
}

int32_t qmcoop_team_travel_answer(int32_t yes) {
    return Coop::AnswerTeamTravel(yes != 0);
}

void qmcoop_discord_answer(const char* user, int32_t accept) {
    ZiriIntegration::AnswerDiscordJoinRequest(TextOf(user), accept != 0);
}

int32_t qmcoop_pings_view(qmcoop_pings* view) {
    if (view == nullptr) {
        return 0;
    }
    // Cleared before the read, so an answer of 0 leaves no rows of an earlier call, `count` starts
    // at 0 and unused label bytes are already NUL.
    std::memset(view, 0, sizeof(*view));
    Quillmoor::PingsView pings;
    if (!Quillmoor::ReadPings(pings)) {
        return 0;
    }
    if (pings.heading) {
        view->has_heading = 1;
        view->heading = *pings.heading;
    }
    for (const Quillmoor::PingViewEntry& ping : pings.pings) {
        if (view->count == 4) {
            break;
        }
        qmcoop_ping& row = view->pings[view->count++];
        // At most size - 1 bytes are copied; the last byte keeps the zero from the memset and so
        // ends the text.
        const std::size_t length = std::min(ping.label.size(), sizeof(row.label) - 1);
        std::memcpy(row.label, ping.label.data(), length);
        // A ping without a member key counts as the player's own.
        row.mine = ping.member.empty();
        row.map = ping.map;
        std::copy(ping.position.begin(), ping.position.end(), row.position);
        row.enemy = ping.enemy != 0;
        row.flags[0] = ping.flags[0];
        row.flags[1] = ping.flags[1];
        row.screen[0] = ping.screen[0];
        row.screen[1] = ping.screen[1];
        const Quillmoor::StripPlace place = Quillmoor::PlaceOnStrip(ping.screen[1]);
        // Carried in thousandths, rounded to the nearest: a position of 0.25 becomes 250.
        row.strip_position = static_cast<int32_t>(std::lround(place.position * 1000.0f));
        row.on_strip = !place.pinned;
        // Without a spot, has_spot and the spot fields stay 0 from the memset, so readers must
        // test has_spot first.
        if (ping.spot) {
            row.has_spot = 1;
            row.spot[0] = ping.spot->place[0];
            row.spot[1] = ping.spot->place[1];
            row.spot_flag = ping.spot->flag;
            row.spot_value = ping.spot->value;
        }
        row.fade = ping.fade;
    }
    // The answer depends on the pings alone: with a heading but no pings it is 0, although the
    // heading has been written.
    return view->count > 0;
}

} // extern "C"
