#pragma once

// What the co-op layer reads of the game's own objects: the local player's
// character, the other player characters, the game's multiplayer session, the
// current map, the camera and the effects on a character; and the few writes
// it makes to them. Each reader walks a fixed pointer path from the game image
// (offsets of the supported build CUSA99901 "01.09"), checks every step through
// the guarded accessors and gives its neutral value when a step fails. None
// logs a failed step.

#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include "common/types.h"
#include "model/rules/place_tracker.h"

namespace Core::Quillmoor::Coop {

// Fixed places in the game image, each holding a pointer.
inline constexpr u64 kMapManagerPlace = 0x553B148;
inline constexpr u64 kCameraRootPlace = 0x553E860;
inline constexpr u64 kPlayerManagerPlace = 0x553E878;
inline constexpr u64 kMatchingStatePlace = 0x5540290;
inline constexpr u64 kGlobalStatePlace = 0x5556678;
/// The game's effect-ending routine and the first 8 bytes it must start with.
inline constexpr u64 kEndEffectRoutine = 0x17E1D90;
inline constexpr u64 kEndEffectPrologue = 0x56415741E5894855;

using Position = std::array<float, 3>;

/// One other player character in the world.
struct OtherPlayer {
    u64 character = 0;
    u32 type = 0;
    u32 hp_word = 0; ///< the parameter record's +0x128, 0 when unreadable
    u8 death_mark = 0;
    Position position{};
    bool has_position = false;

    bool operator==(const OtherPlayer&) const = default;
};

/// Where a summoned player is put: 24 bytes, little-endian, the same layout as
/// inside the game's summon data; compared whole.
struct SummonPlacementDescriptor {
    u32 map = 0; ///< packed map id
    float x = 0;
    float y = 0;
    float z = 0;
    float heading = 0;
    u32 area = 0; ///< the summon area number of the game's summon manager
};
static_assert(sizeof(SummonPlacementDescriptor) == 24);

/// The place tracker and its record, fed once a frame by the place step.
extern std::mutex place_mutex;
extern PlaceTracker place_tracker;
/// Kept by the place step: this player is in its session's world.
extern std::atomic<bool> in_session_world;

u64 GetGlobalState();
u64 GetLocalPlayer();
/// The game's matching state; null unless the image reaches past its place.
u64 GetMatchingState();
u32 GetCurrentPackedMap();
bool IsUsablePackedMap(u32 id);
Place CurrentPlace();
/// The tracked map while the tracked state is playing, else 0.
u32 PlayingMap();
bool InSessionWorld();
/// The party controller exists and the game's session type is 3 or 6.
bool InPartySession();
/// Members of the game's session array; 1 when the array is empty, reversed,
/// low or longer than 256 bytes.
u32 SessionMembers();
u32 SessionPlayers();

std::optional<Position> CharacterPosition(u64 character);
std::optional<Position> LocalPlayerPosition();
/// The heading word of the character's position record (as the game's
/// placement takes it); none unless the whole record can be read.
std::optional<float> CharacterHeading(u64 character);
u32 CharacterHp(u64 character);
/// 1.0 (fully visible) for a low character or an unreadable fade.
float CharacterFade(u64 character);
bool IsCharacterDisabled(u64 character);
bool CharacterHitsOff(u64 character);
bool SetCharacterHitsOff(u64 character, bool on);
/// Clears the ground pointers of a hidden character where they are writable.
void ForgetGroundOfHidden(u64 character);
u64 MemberIdentityOf(u64 character);

bool HasPlayerEffect(u64 character, u32 effect);
/// Calls the game's routine on the first link with the id; only when the
/// routine has its expected prologue and the calling thread runs with its
/// guest TLS (a game thread, or an attached host thread).
bool EndPlayerEffect(u64 character, u32 effect);
std::vector<u32> EffectsOf(u64 character);
std::vector<u32> LocalEffects();

/// The other player characters, in slot order (at most 8 slots examined).
std::vector<OtherPlayer> OtherPlayers();

/// The heading of the camera that follows the player, found in the game's
/// camera manager (at most one search per second). Game thread only.
std::optional<float> CameraHeadingNow();
/// Forgets the found camera and the search time.
void ResetCameraSearch();

bool WriteTransportedSummonPlacement(u64 summon_record, const SummonPlacementDescriptor& descriptor);
bool IsSameSummonPlacement(const SummonPlacementDescriptor& a, const SummonPlacementDescriptor& b);

} // namespace Core::Quillmoor::Coop
