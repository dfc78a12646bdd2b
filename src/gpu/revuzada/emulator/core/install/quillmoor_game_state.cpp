/*
 * Reads the running game's objects through raw addresses and makes a few small writes to them.
 * Queries begin at a pointer held in the game image or at a character address, then go from object
 * to object through Field and ReadPointer, so a broken step ends as 0, an empty optional or
 * another neutral value. The character queries are reused by those for the local player, the other
 * players and the camera. The tracked place is shared with the frame step and read under
 * place_mutex, while the camera search keeps its own unlocked state and remembers where it found
 * the camera between calls.
 */
#include "emulator/core/install/quillmoor_game_state.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "common/logging/log.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "model/party/pings.h"
#include "model/rules/coop_types.h"
#include "model/rules/party_controller.h"
#include "runtime/thread/thread.h"

namespace Core::Quillmoor::Coop {

// Guards place_tracker and also the list of place listeners kept by the lifecycle code. It is not
// recursive, so CurrentPlace and PlayingMap must not be called while it is held.
std::mutex place_mutex;
PlaceTracker place_tracker;
std::atomic<bool> in_session_world{false};

namespace {

// A link counts as ended when any one of these bits (0, 1, 18, 19, 31) is set: flags of 0x00040000
// give a nonzero AND and the link is ended, flags of 0x4 give 0 and it is active.
constexpr u32 kEndedEffectFlags = 0x800C0003;
// WalkEffects notices only a link that points to itself, so this limit is what ends the walk on a
// ring of two or more links.
constexpr int kMostEffectLinks = 512;
constexpr int kMostListedEffects = 128;
constexpr u32 kMostPlayerSlots = 8;
constexpr u64 kPlayerSlotBytes = 56;
constexpr u64 kCharacterBytes = 952;
constexpr u64 kPhysicsBytes = 492;
constexpr u64 kSessionMemberBytes = 32;
// In bytes, not members: 256 / 32 allows at most 8 members.
constexpr u64 kMostSessionArray = 256;

/// base + offset for a pointer that may be followed; 0 when it may not.
u64 Field(u64 base, u64 offset) {
    // The second test catches unsigned wrap-around: 0xFFFFFFFFFFFFFFF0 + 0x20 becomes 0x10, which
    // is below the base, so the result is 0 and not a small bogus address.
    if (base < kPointerFloor || base + offset < base) {
        return 0;
    }
    return base + offset;
}

/// The pointer held at a fixed place of the image.
u64 ImagePointer(u64 offset) {
    // Without an image base the bare offset would be taken for an address, so this gives 0
    // instead.
    return image_base == 0 ? 0 : ReadPointer(image_base + offset);
}

// The object at +0x3B0 leads to two records: this one at its +0x68 and the parameter record at its
// +0x20, which CharacterHp and OtherPlayers use.
u64 PhysicsRecord(u64 character) {
    return ReadPointer(Field(ReadPointer(Field(character, 0x3B0)), 0x68));
}

// Tests the whole span at once, so a caller can check a record here and then read several of its
// fields.
bool Readable(u64 address, u64 length) {
    return address >= kPointerFloor && HasMemoryAccess(address, length, MemoryProt::Read);
}

/// Walks a character's effect links: the first link is the pointer at the
/// holder's +8; a link's +0x58 leads to the next. Ends at a low or unreadable
/// next link, at a link that points to itself, or after `most` links. The
/// visitor answers true to stop.
template <typename Visit>
void WalkEffects(u64 holder, int most, Visit&& visit) {
    u64 link = ReadPointer(Field(holder, 8));
    for (int i = 0; i < most && link >= kPointerFloor; ++i) {
        // Fetched before the visitor runs, so going on does not depend on what the visitor does to
        // the link. The self-link test comes after the visit, so such a link is still visited
        // once.
        const u64 next = ReadPointer(link + 0x58);
        if (visit(link)) {
            return;
        }
        if (next == link) {
            return;
        }
        link = next;
    }
}

/// The link's flags are unreadable or free of the ended bits.
bool LinkActive(u64 link) {
    const auto flags = ReadGame<u32>(link + 0x1C);
    return !flags || (*flags & kEndedEffectFlags) == 0;
}

u64 EffectHolder(u64 character) {
    return ReadPointer(Field(character, 0x1C8));
}

using EndEffectRoutine = void(QM_GAME_CALL*)(u64 holder, u64 link, u64 one, u64 effect, u64 zero);

// ---- camera search -------------------------------------------------------

constexpr float kMostCoordinate = 100000.0f;
// These limits use the unit of the game's positions: the eye must be 0.3 to 30 away from the
// focus, and during a search the focus must be within 3 of the player.
constexpr double kNearestEye = 0.3;
constexpr double kFarthestEye = 30.0;
constexpr double kPlayerReach = 3.0;
constexpr s64 kSearchGapMs = 1000;
constexpr u64 kManagerBytes = 0x1150;
constexpr u64 kTableBytes = 0x400;
constexpr u64 kCameraFrom = 0xD0;
// 60 bytes are 15 floats. Word 12 lies at 0xD0 + 48 = 0x100, so the span ends right after the
// eye's third coordinate, words[14].
constexpr u64 kCameraBytes = 60;

// The way from the camera manager to the camera, kept as byte offsets and not as an address, so
// that each call follows it afresh and picks up a camera object that has been replaced. With
// two_level set, slot leads to a table and inner is the offset inside it.
struct CameraPath {
    u64 slot = 0;
    u64 inner = 0;
    bool two_level = false;
    bool known = false;

    // For a one-level path inner has no meaning and is left out of the comparison.
    bool SameWay(const CameraPath& other) const {
        return known == other.known && slot == other.slot && two_level == other.two_level &&
               (!two_level || inner == other.inner);
    }
};

struct CameraSearch {
    CameraPath path;
    // The minimum stands for "not searched yet". CameraHeadingNow tests for it before subtracting,
    // because now minus this value would overflow.
    s64 searched_at = std::numeric_limits<s64>::min();
    bool told_missing = false;
};

CameraSearch camera_search;

struct CameraView {
    Position focus{};
    Position eye{};
};

double Distance(const Position& a, const Position& b) {
    const double dx = static_cast<double>(a[0]) - b[0];
    const double dy = static_cast<double>(a[1]) - b[1];
    const double dz = static_cast<double>(a[2]) - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Arbitrary memory read as floats often gives NaN, infinity or huge values, which are rejected
// here. All zeros pass, but then focus and eye coincide and EyeDistanceFits turns the record down.
bool Sane(const Position& p) {
    for (const float v : p) {
        if (!std::isfinite(v) || std::fabs(v) > kMostCoordinate) {
            return false;
        }
    }
    return true;
}

/// Focus and eye of a camera record, when it may be one.
std::optional<CameraView> ReadCamera(u64 camera) {
    // A search hands over raw words that are mostly not pointers, so low and misaligned values are
    // dropped before any memory is read.
    if (camera < kPointerFloor || camera % 8 != 0) {
        return std::nullopt;
    }
    std::array<float, kCameraBytes / 4> words{};
    if (!ReadGameBytes(camera + kCameraFrom, words.data(), kCameraBytes)) {
        return std::nullopt;
    }
    CameraView view;
    view.focus = {words[0], words[1], words[2]};
    view.eye = {words[12], words[13], words[14]}; // +0x100
    if (!Sane(view.focus) || !Sane(view.eye)) {
        return std::nullopt;
    }
    return view;
}

bool EyeDistanceFits(const CameraView& view) {
    const double d = Distance(view.focus, view.eye);
    return d >= kNearestEye && d <= kFarthestEye;
}

// The result is just the word found at the end of the path; ReadCamera still has to judge whether
// it is a camera.
u64 CameraThrough(u64 manager, const CameraPath& path) {
    const u64 first = ReadGame<u64>(manager + path.slot).value_or(0);
    if (!path.two_level) {
        return first;
    }
    return Field(first, path.inner) == 0 ? 0 : ReadGame<u64>(first + path.inner).value_or(0);
}

// The closeness to the player is tested only while searching. Once a path is known,
// CameraHeadingNow asks only for a fitting eye distance, so a camera that drifts from the player
// keeps its path.
bool AcceptCamera(u64 candidate, const Position& player) {
    const auto view = ReadCamera(candidate);
    return view && EyeDistanceFits(*view) && Distance(view->focus, player) <= kPlayerReach;
}

// Tries all 554 words of the manager as cameras first, then each as a table of 128 candidates, so
// a direct hit wins over a nested one. A full miss can test over 70,000 candidates, which is the
// cost kSearchGapMs spreads out. A hit at i = 3 is stored as offset 0x18.
std::optional<CameraPath> FindCameraPath(u64 manager, const Position& player) {
    std::array<u64, kManagerBytes / 8> slots{};
    if (!ReadGameBytes(manager, slots.data(), kManagerBytes)) {
        return std::nullopt;
    }
    for (u64 i = 0; i < slots.size(); ++i) {
        if (AcceptCamera(slots[i], player)) {
            return CameraPath{i * 8, 0, false, true};
        }
    }
    for (u64 i = 0; i < slots.size(); ++i) {
        const u64 table = slots[i];
        std::array<u64, kTableBytes / 8> inner{};
        // A table must be readable over its full 0x400 bytes; a shorter one is skipped whole.
        if (table < kPointerFloor || table % 8 != 0 || !ReadGameBytes(table, inner.data(), kTableBytes)) {
            continue;
        }
        for (u64 j = 0; j < inner.size(); ++j) {
            if (AcceptCamera(inner[j], player)) {
                return CameraPath{i * 8, j * 8, true, true};
            }
        }
    }
    return std::nullopt;
}

} // namespace

u64 GetGlobalState() {
    // The pointer takes 8 bytes, so its last byte, at place + 7, must still lie inside the image.
    if (MemoryPatcher::g_eboot_image_size <= kGlobalStatePlace + 7) {
        return 0;
    }
    return ImagePointer(kGlobalStatePlace);
}

u64 GetLocalPlayer() {
    return ReadPointer(Field(ImagePointer(kPlayerManagerPlace), 0x60));
}

u64 GetMatchingState() {
    if (MemoryPatcher::g_eboot_image_size <= kMatchingStatePlace + 7) {
        return 0;
    }
    return ImagePointer(kMatchingStatePlace);
}

// The manager holds an index at +0x20 and a list at +0x10 whose entries are 160 bytes long with
// the map id at +8. Index 2 therefore reads the id at entries + 328. Any failed step gives 0,
// which IsUsablePackedMap refuses.
u32 GetCurrentPackedMap() {
    const u64 manager = ImagePointer(kMapManagerPlace);
    if (!Readable(manager, 36)) {
        return 0;
    }
    const auto index = ReadGame<s32>(manager + 0x20);
    if (!index || *index < 0) {
        return 0;
    }
    const u64 list = ReadPointer(manager + 0x10);
    if (!Readable(list, 40)) {
        return 0;
    }
    const u32 count = ReadValue<unsigned int>(list, 0x18);
    if (static_cast<u32>(*index) >= count) {
        return 0;
    }
    const u64 entries = ReadPointer(list + 0x20);
    const u64 entry = entries + static_cast<u64>(*index) * 160;
    if (entries == 0 || entry < entries) {
        return 0;
    }
    return ReadValue<unsigned int>(entry, 8);
}

bool IsUsablePackedMap(u32 id) {
    return id != 0 && id != 0xFFFFFFFF;
}

Place CurrentPlace() {
    const std::lock_guard lock(place_mutex);
    return place_tracker.Current();
}

u32 PlayingMap() {
    const std::lock_guard lock(place_mutex);
    const Place& place = place_tracker.Current();
    return place.state == PlaceState::Playing ? place.map : 0;
}

// Relaxed order is enough because the flag is read on its own and no other data is published
// through it.
bool InSessionWorld() {
    return in_session_world.load(std::memory_order_relaxed);
}

bool InPartySession() {
    const u64 matching = GetMatchingState();
    return IsPartySession(party_controller.has_value(), matching == 0 ? 0 : ReadValue<int>(matching, 0x124));
}

// Counts by the distance between the array's begin and end pointers: 96 bytes make 3 members. The
// 264 bytes checked first reach just past the end pointer at +0x100. An unreadable matching state
// also gives 1.
u32 SessionMembers() {
    const u64 matching = image_base == 0 ? 0 : ReadPointer(image_base + kMatchingStatePlace);
    if (!Readable(matching, 264)) {
        return 1;
    }
    const u64 begin = ReadGame<u64>(matching + 0xF8).value_or(0);
    const u64 end = ReadGame<u64>(matching + 0x100).value_or(0);
    if (begin >= end || begin < kPointerFloor || end - begin > kMostSessionArray) {
        return 1;
    }
    return static_cast<u32>((end - begin) / kSessionMemberBytes);
}

// Unlike SessionMembers, this falls back to 0 when its record cannot be reached.
u32 SessionPlayers() {
    const u64 record = ReadPointer(Field(GetGlobalState(), 0x16F8));
    return record == 0 ? 0 : ReadValue<unsigned int>(record, 0x14);
}

std::optional<Position> CharacterPosition(u64 character) {
    const u64 physics = PhysicsRecord(character);
    Position p{};
    // The position starts at 0x1E0 = 480 and takes 12 bytes, so it ends exactly at the 492 bytes
    // checked.
    if (!Readable(physics, kPhysicsBytes) || !ReadGameBytes(physics + 0x1E0, p.data(), sizeof(p))) {
        return std::nullopt;
    }
    return p;
}

std::optional<Position> LocalPlayerPosition() {
    return CharacterPosition(GetLocalPlayer());
}

std::optional<float> CharacterHeading(u64 character) {
    const u64 physics = PhysicsRecord(character);
    if (!Readable(physics, kPhysicsBytes)) {
        return std::nullopt;
    }
    return ReadGame<float>(physics + 0x1D4);
}

// A result of 0 can mean no health or no reachable record; a caller that must tell them apart has
// to read the record itself.
u32 CharacterHp(u64 character) {
    const u64 parameters = ReadPointer(Field(ReadPointer(Field(character, 0x3B0)), 0x20));
    return parameters == 0 ? 0 : ReadValue<unsigned int>(parameters, 0xF8);
}

float CharacterFade(u64 character) {
    if (character < kPointerFloor) {
        return 1.0f;
    }
    return ReadGame<float>(Field(character, 0x20C)).value_or(1.0f);
}

bool IsCharacterDisabled(u64 character) {
    const u64 state = ReadPointer(Field(character, 0x18));
    return state != 0 && (ReadValue<unsigned char>(state, 0x20) & 1) != 0;
}

bool CharacterHitsOff(u64 character) {
    const u64 collision = ReadPointer(Field(character, 0x58));
    return collision != 0 && (ReadGame<u16>(collision + 0x114).value_or(0) & 2) != 0;
}

bool SetCharacterHitsOff(u64 character, bool on) {
    const u64 collision = ReadPointer(Field(character, 0x58));
    if (collision == 0 || !HasMemoryAccess(collision + 0x114, 2, MemoryProt::Write)) {
        return false;
    }
    u16 value = ReadGame<u16>(collision + 0x114).value_or(0);
    // Changes bit 1 alone and keeps the other flags as read: 0x0105 becomes 0x0107 when switched
    // on and 0x0105 again when switched off.
    value = static_cast<u16>((value & ~u16{2}) | (on ? 2 : 0));
    return WriteGame(collision + 0x114, value);
}

// The two pointers, one in the character and one in its physics record, are cleared independently,
// so a failure on one does not hold back the other.
void ForgetGroundOfHidden(u64 character) {
    const u64 ground = Field(character, 0x288);
    if (ground != 0) {
        WriteGame<u64>(ground, 0);
    }
    const u64 physics = PhysicsRecord(character);
    if (physics != 0) {
        WriteGame<u64>(physics + 0xA8, 0);
    }
}

u64 MemberIdentityOf(u64 character) {
    const u64 identity = ReadPointer(Field(ReadPointer(Field(character, 0x60)), 0xD0));
    return identity == 0 ? 0 : ReadGame<u64>(identity).value_or(0);
}

// Wants an active link with the id and a nonzero pointer at +0x48. EffectsOf does not ask for that
// pointer, so it can list an id that is not reported here.
bool HasPlayerEffect(u64 character, u32 effect) {
    bool found = false;
    WalkEffects(EffectHolder(character), kMostEffectLinks, [&](u64 link) {
        found = LinkActive(link) && ReadPointer(link + 0x48) != 0 && ReadValue<unsigned int>(link, 0x40) == effect;
        return found;
    });
    return found;
}

bool EndPlayerEffect(u64 character, u32 effect) {
    const u64 holder = EffectHolder(character);
    // Everything is checked before the call because it jumps straight into game code: at an
    // address with other contents, it would run whatever lies there.
    if (holder == 0 || image_base == 0 ||
        ReadGame<u64>(image_base + kEndEffectRoutine).value_or(0) != kEndEffectPrologue ||
        runtime_thread_has_guest_tls() == 0) {
        return false;
    }
    u64 match = 0;
    WalkEffects(holder, kMostEffectLinks, [&](u64 link) {
        if (ReadValue<unsigned int>(link, 0x40) == effect) {
            match = link;
        }
        return match != 0;
    });
    if (match == 0) {
        return false;
    }
    reinterpret_cast<EndEffectRoutine>(image_base + kEndEffectRoutine)(holder, match, 1, effect, 0);
    // True says that the routine was called, not that the effect was seen to be gone.
    return true;
}

// The limit counts visited links, ended ones included, so fewer than 128 ids may come back from a
// longer list. Ids keep list order and may repeat.
std::vector<u32> EffectsOf(u64 character) {
    std::vector<u32> effects;
    WalkEffects(EffectHolder(character), kMostListedEffects, [&](u64 link) {
        if (LinkActive(link)) {
            effects.push_back(ReadValue<unsigned int>(link, 0x40));
        }
        return false;
    });
    return effects;
}

std::vector<u32> LocalEffects() {
    return EffectsOf(GetLocalPlayer());
}

std::vector<OtherPlayer> OtherPlayers() {
    std::vector<OtherPlayer> players;
    const u64 manager = ImagePointer(kPlayerManagerPlace);
    if (manager == 0) {
        return players;
    }
    const u32 count = ReadValue<unsigned int>(manager, 0x30);
    const u64 slots = ReadPointer(manager + 0x38);
    const u64 local = ReadGame<u64>(manager + 0x60).value_or(0);
    for (u32 i = 0; i < std::min(count, kMostPlayerSlots) && slots != 0; ++i) {
        const u64 character = ReadGame<u64>(Field(slots, kPlayerSlotBytes * i)).value_or(0);
        // 952 bytes end right after the pointer at +0x3B0, so this one check covers all direct
        // reads from the character below.
        if (character < kPointerFloor || character == local || !Readable(character, kCharacterBytes)) {
            continue;
        }
        OtherPlayer player;
        player.character = character;
        player.type = ReadValue<unsigned int>(character, 0x78);
        const u64 parameters = ReadPointer(Field(ReadPointer(character + 0x3B0), 0x20));
        player.hp_word = parameters == 0 ? 0 : ReadValue<unsigned int>(parameters, 0x128);
        player.death_mark = ReadValue<unsigned char>(character, 0x1E3);
        // A character without a readable position is still listed; has_position tells its zero
        // position from a real one.
        if (const auto position = CharacterPosition(character)) {
            player.position = *position;
            player.has_position = true;
        }
        players.push_back(player);
    }
    return players;
}

std::optional<float> CameraHeadingNow() {
    const u64 manager = ReadPointer(Field(ImagePointer(kCameraRootPlace), 0x2830));
    if (manager == 0) {
        return std::nullopt;
    }
    CameraSearch& s = camera_search;
    // The remembered path is tried on every call and is kept even when it fails, so the heading
    // returns at once if the same path becomes valid again before a search finds another.
    if (s.path.known) {
        const auto view = ReadCamera(CameraThrough(manager, s.path));
        if (view && EyeDistanceFits(*view)) {
            return CameraHeading(view->focus, view->eye);
        }
    }
    const auto player = LocalPlayerPosition();
    const s64 now = SteadyMilliseconds();
    // Without a player position there is nothing to match against. This returns before searched_at
    // is set, so the attempt does not use up the waiting time.
    if (!player || (s.searched_at != std::numeric_limits<s64>::min() && now - s.searched_at < kSearchGapMs)) {
        return std::nullopt;
    }
    s.searched_at = now;
    const auto found = FindCameraPath(manager, *player);
    if (!found) {
        if (!s.told_missing) {
            s.told_missing = true;
            LOG_INFO("Debug", "Co-op compass: no camera found by the player in the camera manager {:#x} yet",
                     manager);
        }
        return std::nullopt;
    }
    if (!found->SameWay(s.path)) {
        LOG_INFO("Debug", "Co-op compass: the camera is [[manager {:#x}]+{:#x}]{} = {:#x}", manager, found->slot,
                 found->two_level ? fmt::format("+{:#x}", found->inner) : std::string(),
                 CameraThrough(manager, *found));
    }
    s.path = *found;
    const auto view = ReadCamera(CameraThrough(manager, s.path));
    if (!view) {
        return std::nullopt;
    }
    return CameraHeading(view->focus, view->eye);
}

// Also clears told_missing, so a missing camera can be logged once more.
void ResetCameraSearch() {
    camera_search = CameraSearch{};
}

// The fields end at 0x14E0 + 16 = 0x14F0, the offset tested for wrap-around first. The writes stop
// at the first failure, so false can leave the map or position already changed. The heading goes
// into the second rotation component, and the area is not written.
bool WriteTransportedSummonPlacement(u64 summon_record, const SummonPlacementDescriptor& d) {
    if (summon_record < kPointerFloor || Field(summon_record, 0x14F0) == 0) {
        return false;
    }
    const std::array<float, 4> position = {d.x, d.y, d.z, 1.0f};
    const std::array<float, 4> rotation = {0.0f, d.heading, 0.0f, 0.0f};
    return WriteGame(summon_record + 0x14C4, d.map) && WriteGame(summon_record + 0x14D0, position) &&
           WriteGame(summon_record + 0x14E0, rotation);
}

// Compares bytes, not numbers: 0.0 and -0.0 differ, while identical NaN patterns match. Six 4-byte
// fields fill the 24 bytes, so no padding can disturb the result.
bool IsSameSummonPlacement(const SummonPlacementDescriptor& a, const SummonPlacementDescriptor& b) {
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

} // namespace Core::Quillmoor::Coop
