/*
 * Runs the team's pings frame by frame: TickPings takes in the members' pings, turns the requests
 * since the last frame into at most one own ping, moves the marks of living enemies and rebuilds
 * the view. Own and received pings share ping_board, where an empty member name stands for this
 * player. Targets, the camera and the lock state are read from game memory by offsets from
 * image_base, and a missing link yields no target or no camera. The state has no lock of its own,
 * so calls must stay on one thread.
 */
#include "emulator/core/party/quillmoor_pings_game.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_commands.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_views.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/session/quillmoor_own_data.h"
#include "emulator/core/session/quillmoor_server_stream.h"
#include "model/party/pings.h"

namespace Core::Quillmoor::Coop {

namespace {

// Feeds the time left in the view; which marks are still live is decided by ping_board.Live.
constexpr s64 kPingLifeMs = 20000;
// The two caps bound the character walk when a count read from game memory is garbage.
constexpr u32 kPingBlocksMost = 64;
constexpr u32 kPingEntriesMost = 1024;
constexpr u64 kPingBlockBytes = 0x160;
constexpr u64 kPingEntryBytes = 0x38;
// A squared distance: 70 * 70 = 4900, so the range test needs no square root.
constexpr float kPingAimRange2 = 4900.0f;
// The bytes expected at the start of the sound routine. PlayPingSound calls the address only when
// they match, as a jump into other code could crash the game.
constexpr std::array<u8, 8> kPingSoundStart{0x55, 0x48, 0x89, 0xE5, 0x41, 0x57, 0x41, 0x56};

struct PingMapAsk {
    u32 map = 0;
    Vec3 position{};
};

// Game thread only.
PingBoard ping_board;
PingCooldown ping_cooldown;
// Raised before use, so the first ping placed carries 1.
u32 own_seq = 0;
// The member and sequence pairs that were live in the last frame, kept to log the pings that have
// gone since.
std::vector<std::pair<std::string, u32>> alive_before;
// No value until the first sound is wanted; the result of the byte check is then kept until
// ResetPingsForTest.
std::optional<bool> sound_known;

std::string PingPositionText(const Vec3& position) {
    return fmt::format("({:.2f}, {:.2f}, {:.2f})", position[0], position[1], position[2]);
}

// Keeps NaN and infinity out of the board, where they would spread into distances and screen
// spots.
bool FinitePosition(const Vec3& position) {
    return std::all_of(position.begin(), position.end(), [](float value) { return std::isfinite(value); });
}

/// A character of the world character manager: its id, whether it lives and
/// its position (none when unreadable).
struct WorldCharacter {
    u64 address = 0;
    u32 id = 0;
    bool alive = false;
    std::optional<Vec3> position;
};

std::optional<Vec3> PingCharacterPosition(u64 character) {
    // Follows character + 0x3B0, then + 0x68, to the coordinates at + 0x1E0; a null link or a
    // failed read gives no position.
    const u64 instance = ReadPointer(character + 0x3B0);
    const u64 physics = instance == 0 ? 0 : ReadPointer(instance + 0x68);
    Vec3 position{};
    if (physics == 0 || !ReadGameBytes(physics + 0x1E0, position.data(), sizeof(position))) {
        return std::nullopt;
    }
    return position;
}

bool PingCharacterAlive(u64 character) {
    const u64 instance = ReadPointer(character + 0x3B0);
    const u64 params = instance == 0 ? 0 : ReadPointer(instance + 0x20);
    // A value that cannot be read counts as 0, so such a character is taken as not living.
    return params != 0 && ReadGame<s32>(params + 0xF8).value_or(0) > 0;
}

/// Walks the first 64 blocks of at most 1024 entries each.
template <typename Visit>
void WalkWorldCharacters(Visit&& visit) {
    if (image_base == 0) {
        return;
    }
    const u64 manager = ReadPointer(image_base + kWorldCharacterManager);
    if (manager == 0) {
        return;
    }
    // A count of 5000 read here is walked as 64 blocks; a failed read walks none.
    const u32 blocks = std::min(ReadGame<u32>(manager + 0x20).value_or(0), kPingBlocksMost);
    const u64 block_array = ReadPointer(manager + 0x28);
    if (block_array == 0) {
        return;
    }
    for (u32 b = 0; b < blocks; ++b) {
        const u64 block = block_array + u64{b} * kPingBlockBytes;
        const u32 entries = std::min(ReadGame<u32>(block + 0xB8).value_or(0), kPingEntriesMost);
        const u64 entry_array = ReadPointer(block + 0xC0);
        if (entry_array == 0) {
            continue;
        }
        for (u32 e = 0; e < entries; ++e) {
            const u64 character = ReadPointer(entry_array + u64{e} * kPingEntryBytes);
            // 0x3B8 is 0x3B0 plus the 8 bytes of the pointer there, the farthest field that the
            // position and life reads take from the character itself.
            if (character == 0 || !HasMemoryAccess(character, 0x3B8, MemoryProt::Read)) {
                continue;
            }
            // A visitor returns true to go on; false ends the whole walk, not just this block.
            if (!visit(character)) {
                return;
            }
        }
    }
}

std::vector<PingCharacter> AimCharacters(const Vec3& player) {
    std::vector<PingCharacter> characters;
    const u64 local = GetLocalPlayer();
    std::vector<u64> others;
    for (const OtherPlayer& other : OtherPlayers()) {
        others.push_back(other.character);
    }
    WalkWorldCharacters([&](u64 character) {
        // The local player and the other players are left out, so an aimed ping cannot mark a
        // teammate as an enemy.
        if (character == local || std::find(others.begin(), others.end(), character) != others.end() ||
            IsCharacterDisabled(character) || !PingCharacterAlive(character)) {
            return true;
        }
        const std::optional<Vec3> position = PingCharacterPosition(character);
        if (!position) {
            return true;
        }
        const float dx = (*position)[0] - player[0];
        const float dy = (*position)[1] - player[1];
        const float dz = (*position)[2] - player[2];
        // The limit is inclusive: offsets of 42, 0 and 56 give 1764 + 3136 = 4900, which is still
        // in range.
        if (dx * dx + dy * dy + dz * dz <= kPingAimRange2) {
            characters.push_back({ReadGame<u32>(character + 0x8).value_or(0), *position});
        }
        return true;
    });
    return characters;
}

/// The living character with the id, when its position can be read.
std::optional<Vec3> LivingCharacterPosition(u32 id) {
    std::optional<Vec3> found;
    WalkWorldCharacters([&](u64 character) {
        if (ReadGame<u32>(character + 0x8).value_or(0) != id || !PingCharacterAlive(character)) {
            return true;
        }
        // The first living match ends the walk even when its position cannot be read; the result
        // is then empty.
        found = PingCharacterPosition(character);
        return false;
    });
    return found;
}

void PlayPingSound() {
    if (image_base == 0) {
        return;
    }
    // The routine's bytes are compared once, while the argument below is read at each call because
    // it may be null now and set later.
    if (!sound_known) {
        std::array<u8, 8> start{};
        sound_known = ReadGameBytes(image_base + kPingSoundRoutine, start.data(), start.size()) &&
                      start == kPingSoundStart;
    }
    const u64 argument = ReadPointer(image_base + kPingSoundArgument);
    if (*sound_known && argument != 0) {
        reinterpret_cast<void (*)(u64, u32)>(image_base + kPingSoundRoutine)(argument, 0);
    }
}

void PlacePing(u32 map, const Vec3& position, u32 enemy, bool from_map, std::string_view reason, s64 now) {
    // Tested before the sequence is raised, so a refused ping uses up no number and sends nothing.
    if (!ping_cooldown.Allow(now)) {
        LOG_INFO("Debug", "Co-op ping: too soon after the last one ({}), not placed", reason);
        return;
    }
    ++own_seq;
    // The empty member name marks the ping as this player's own. The board gets it here directly,
    // without waiting for the team's messages.
    ping_board.Take({std::string{}, map, position, enemy, own_seq, from_map, now});
    QuillmoorCoop::TeamPing ping;
    ping.map = map;
    ping.position = position;
    ping.enemy = enemy;
    ping.sequence = own_seq;
    ping.from_map = from_map;
    SendTeamPing(ping);
    LOG_INFO("Debug", "Co-op ping: placed seq {} on map {:#x} at {} enemy {:#x} ({})", own_seq, map,
             PingPositionText(position), enemy, reason);
}

} // namespace

/// The game camera as a ping camera, or none.
std::optional<PingCamera> ReadPingCamera() {
    if (image_base == 0) {
        return std::nullopt;
    }
    const u64 root = ReadPointer(image_base + kPingCameraRoot);
    const u64 camera = root == 0 ? 0 : ReadPointer(root + kPingCameraLink);
    if (camera == 0) {
        return std::nullopt;
    }
    // The record is copied byte for byte from the game, so a change to the struct's size would
    // shift what its fields hold.
    static_assert(sizeof(PingCamera) == 80);
    PingCamera record;
    // Readable bytes are not enough: the record must also pass the plausibility test, or the
    // caller gets no camera.
    if (!ReadGameBytes(camera + kPingCameraRecord, &record, sizeof(record)) || !LooksLikePingCamera(record)) {
        return std::nullopt;
    }
    return record;
}

void TickPings() {
    // One time stamp serves the whole frame, so cooldown, lifetimes and fades agree with each
    // other.
    const s64 now = SteadyMilliseconds();
    const bool on = TeamPingsOn();

    // 1. The team's pings.
    for (const QuillmoorCoop::TeamPing& ping : TakeTeamPings()) {
        // With pings off the messages are still taken and dropped here. An empty member name is
        // refused because it would land under this player's own mark.
        if (!on || ping.member.empty() || !FinitePosition(ping.position) || !IsUsablePackedMap(ping.map)) {
            continue;
        }
        const bool fresh = ping_board.Take(MarkOf(ping, now));
        LOG_INFO("Debug", "Co-op ping: from {} ({}) seq {} on map {:#x} at {} enemy {:#x}{}{}", ping.member,
                 CharacterNameOf(ping.member), ping.sequence, ping.map, PingPositionText(ping.position), ping.enemy,
                 ping.from_map ? " (from the map)" : "", fresh ? "" : ", heard before");
        // The sound goes with new pings only; one heard before stays silent.
        if (fresh) {
            PlayPingSound();
        }
    }

    // 2. The requests since the last frame.
    static constexpr std::array<CoopCommand::Kind, 2> kPingKinds{CoopCommand::Kind::AimPing,
                                                                CoopCommand::Kind::MapPing};
    // Counted, but several aimed requests in one frame still lead to a single ping.
    s32 aim_asks = 0;
    std::optional<PingMapAsk> map_ask;
    for (const CoopCommand& command : TakeCoopCommandsOf(kPingKinds)) {
        if (command.kind == CoopCommand::Kind::AimPing) {
            ++aim_asks;
        } else {
            // A later map request in the same frame replaces an earlier one.
            map_ask = PingMapAsk{static_cast<u32>(command.value), command.position};
        }
    }

    if (!on) {
        // 3. Pings off: the board is emptied.
        ping_board.marks.clear();
    } else if (map_ask) {
        // 4. A map ping; the aimed asks of the same frame are dropped.
        if (FinitePosition(map_ask->position) && IsUsablePackedMap(map_ask->map)) {
            PlacePing(map_ask->map, map_ask->position, 0, true, "on the map", now);
        }
    } else if (aim_asks > 0) {
        // 5. An aimed ping.
        const std::optional<Position> player = LocalPlayerPosition();
        const u32 map = PlayingMap();
        const std::optional<PingCamera> camera = ReadPingCamera();
        // All four are needed: a map to mark, a player to measure from, a camera to aim with and
        // the game's HUD on screen.
        if (map == 0 || !player || !camera || !GameHudUp()) {
            LOG_INFO("Debug", "Co-op ping: not in the world (camera {}, map {:#x}), not placed", camera.has_value(),
                     map);
        } else {
            const std::vector<PingCharacter> characters = AimCharacters(*player);
            bool placed = false;
            const std::optional<u32> lock = ReadGame<u32>(image_base + kPingLockWord);
            // Zero is taken as locked on. If no character lies under the lock cursor, placed stays
            // false and the plain aim below is used.
            if (lock.value_or(0) == 0) {
                const s32 x = ReadGame<s32>(image_base + kPingLockCursor).value_or(0);
                const s32 y = ReadGame<s32>(image_base + kPingLockCursor + 4).value_or(0);
                if (const std::optional<PingCharacter> locked =
                        LockedCharacter(*camera, static_cast<float>(x), static_cast<float>(y), characters)) {
                    PlacePing(map, locked->position, locked->handle, false, "locked on", now);
                    // Set even when the cooldown refused the ping, so the same request is not
                    // tried again as a plain aim.
                    placed = true;
                } else {
                    LOG_INFO("Debug", "Co-op ping: locked on, but no enemy under the lock cursor ({}, {})", x, y);
                }
            }
            if (!placed) {
                // A zero character in the result means that the aim met no enemy; the ping then
                // marks just the position.
                const PingAim aim = AimPing(*camera, *player, characters);
                PlacePing(map, aim.position, aim.character, false, aim.character != 0 ? "aimed at an enemy" : "aimed",
                          now);
            }
        }
    }

    // 6. Live marks; a marked enemy drags its mark while it lives.
    const u32 playing = PlayingMap();
    std::vector<TeamPingMark> live = ping_board.Live(now);
    for (TeamPingMark& mark : live) {
        // Characters are searched in the running world, so a mark on another map stays where it
        // was placed.
        if (mark.enemy == 0 || playing == 0 || mark.map != playing) {
            continue;
        }
        if (const std::optional<Vec3> position = LivingCharacterPosition(mark.enemy)) {
            // Follow keeps the new position in the board for later frames, while the next line
            // updates the copy that this frame's view is built from. Once the enemy is no longer
            // found alive, the mark rests at its last position.
            ping_board.Follow(mark.member, *position);
            mark.position = *position;
        }
    }

    // 7. Gone pings.
    std::vector<std::pair<std::string, u32>> alive_now;
    for (const TeamPingMark& mark : live) {
        alive_now.emplace_back(mark.member, mark.seq);
    }
    for (const auto& [member, seq] : alive_before) {
        // Compares member and sequence together, so a member's newer ping reports the older one as
        // gone.
        if (std::find(alive_now.begin(), alive_now.end(), std::pair{member, seq}) == alive_now.end()) {
            LOG_INFO("Debug", "Co-op ping: {}'s ping seq {} is gone", member.empty() ? "this player" : member, seq);
        }
    }
    alive_before = std::move(alive_now);

    // 8. The view.
    const std::optional<Position> player = LocalPlayerPosition();
    const std::optional<PingCamera> camera = live.empty() ? std::nullopt : ReadPingCamera();
    const std::optional<float> heading = CameraHeadingNow();
    const bool hud = GameHudUp();
    PingsView view;
    view.heading = heading;
    for (const TeamPingMark& mark : live) {
        PingViewEntry entry;
        entry.label = mark.member.empty() ? OwnCharacterName() : CharacterNameOf(mark.member);
        entry.member = mark.member;
        entry.map = mark.map;
        entry.position = mark.position;
        entry.enemy = static_cast<s32>(mark.enemy);
        // Requires a player position too, because the distance code below dereferences it.
        const bool here = playing != 0 && player.has_value() && mark.map == playing;
        entry.flags = {static_cast<u8>(mark.from_map), static_cast<u8>(here)};
        // Seconds left: placed at 12000 and now 27000 gives 12000 - 27000 + 20000 = 5000 ms, or
        // 5.0.
        entry.fade = static_cast<float>(mark.placed_ms - now + kPingLifeMs) / 1000.0f;
        if (here) {
            std::optional<Bearing> bearing;
            if (heading) {
                bearing = BearingOf(*player, *heading, mark.position);
            }
            // Without a heading, or with a bearing of zero distance, the straight distance is used
            // with angle 0: offsets of 3, 0 and 4 give 5.
            if (bearing && bearing->distance != 0.0f) {
                entry.screen = {bearing->distance, bearing->angle};
            } else {
                const float dx = mark.position[0] - (*player)[0];
                const float dy = mark.position[1] - (*player)[1];
                const float dz = mark.position[2] - (*player)[2];
                entry.screen = {std::sqrt(dx * dx + dy * dy + dz * dz), 0.0f};
            }
            if (camera && hud) {
                Vec3 point = mark.position;
                if (mark.enemy != 0) {
                    // Lifts the drawn point 1.8 units above the enemy's position; entry.position
                    // keeps the unraised value.
                    point[1] += 1.8f;
                }
                if (const std::optional<PingSpot> spot = PingScreenSpot(*camera, point, 0.04f)) {
                    entry.spot = PingViewEntry::Spot{{spot->x, spot->y}, static_cast<u8>(spot->off_screen),
                                                     spot->arrow_angle};
                }
            }
        }
        view.pings.push_back(std::move(entry));
    }
    // Set even when no ping is live, so marks from the last frame vanish from the overlay.
    SetPings(std::move(view));
}

void ResetPingsForTest() {
    ping_board = {};
    ping_cooldown = {};
    own_seq = 0;
    alive_before.clear();
    sound_known.reset();
    // Clears the view altogether, unlike a tick without pings, which sets a view with an empty
    // list.
    SetPings(std::nullopt);
}

} // namespace Core::Quillmoor::Coop
