#pragma once

// Lamps as campfires in a party session: the talk hooks that let a party guest
// talk like the host and note what the talk scripts ask, the talk flag hook
// that turns a lamp's travel into a rest, the per-frame rest tick that
// refreshes the party once everyone rests at one lamp, and the selective
// world respawn that brings back only the dead that must come back.

#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "common/types.h"
#include "model/rules/coop_types.h"
#include "model/rules/lamp_rests.h"
#include "qmcoop/guest_hooks.h"

namespace Core::Quillmoor::Coop {

// ---- Talk hooks ------------------------------------------------------------

/// The character whose talk script runs on this thread; 0 when unknown.
extern thread_local u64 esd_talker;
/// The last talk-script function asked on this thread.
extern thread_local s32 esd_function_asked;

void NoteEsdFunction(u64 site_id, GuestRegisterSnapshot* snapshot);
void NoteEsdAnswer(u64 site_id, GuestRegisterSnapshot* snapshot);
void NoteEsdDialogAnswer(u64 site_id, GuestRegisterSnapshot* snapshot);
void NoteTalkCommand(u64 site_id, GuestRegisterSnapshot* snapshot);
void LetPartyGuestsStartTalksLikeTheHost(u64 site_id, GuestRegisterSnapshot* snapshot);
void LetPartyGuestsTalkLikeTheHost(u64 site_id, GuestRegisterSnapshot* snapshot);

// ---- Lamp rests ------------------------------------------------------------

/// Read once at install: `LARKSPUR_QUILLMOOR_LAMP_REST` is exactly "1".
extern std::atomic<bool> lamp_rests_enabled;
extern std::mutex lamp_rest_mutex;
extern LampRestState lamp_rest;
extern LampRestCoordinator lamp_rest_coordinator;
/// When the lamp-touch animation plays (steady ns).
extern std::optional<s64> lamp_touch_animation_at;
/// Lamp flags this game lit again itself.
extern std::mutex relit_lamps_mutex;
extern std::set<s32> relit_lamps;

/// What the team question of a trip asks; null: there is no team question
/// and a trip is never taken by it. True when the team question takes the trip.
struct LampSeams {
    bool (*offer_team_travel)(s32 warp_point) = nullptr;
};
extern LampSeams lamp_seams;

void InstallLampsAsCampfires(u64 image_base, u64 image_size);
void RestInsteadOfLampTravel(u64 site_id, GuestRegisterSnapshot* snapshot);
void LetPartyUseLamps(u64 site_id, GuestRegisterSnapshot* snapshot);
void TickLampRest();
/// Restocks from storage through the game; false when its routines are not there.
bool RestockFromStorage(std::string_view reason);

// ---- Selective world respawn ----------------------------------------------

extern std::atomic<u8> world_respawn_kind;
extern std::atomic<bool> party_rest_respawn_pending;
extern std::atomic<bool> party_rest_respawn_running;
extern std::vector<u64> hidden_characters;
extern std::mutex seen_alive_mutex;
extern std::set<u64> seen_alive;

void RespawnOnlyTheDead(u64 site_id, GuestRegisterSnapshot* snapshot);
void SkipEventRestartForPartyRest(u64 site_id, GuestRegisterSnapshot* snapshot);
/// Requests a respawn of the enemies the host's map generator brought back.
bool BringBackWhatTheHostBroughtBack(std::span<const u32> handles);
/// Starts the world respawn of a party rest; the state found before (-1 without a world).
s32 StartLampWorldRespawn();

} // namespace Core::Quillmoor::Coop
