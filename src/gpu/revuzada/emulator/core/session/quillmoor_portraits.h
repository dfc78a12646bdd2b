#pragma once

// Party portraits on the game side: this player's face picture, loaded from
// the "portraits" cache of the user folder per face and outfit or captured
// from an off-screen status-page model the game draws and the GPU side reads
// back; sent to the party through the server world; the members' pictures
// taken part by part (peer frames of type 0x3E or server portrait bodies) and
// handed to the HUD's portrait slots, which the GPU side reads.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"

namespace Core::Quillmoor {
struct PortraitKey;
} // namespace Core::Quillmoor

namespace Core::Quillmoor::Coop {

/// The tick's own steps run at most this often.
inline constexpr s64 kPortraitTickMs = 250;

/// This player's portrait key from its game-data record: none when the face
/// bytes cannot be read or are all zero, or the outfit cannot be read.
std::optional<PortraitKey> OwnPortraitKey();
/// The cache folder: "portraits" inside the user folder.
std::filesystem::path PortraitCacheFolder();

/// The game thread's step (`ServerWorld::TickPortraits` of the program's worlds).
void TickPartyPortraits();
/// One encoded portrait part, already checked to be in its sender's own name.
void TakePortraitPart(std::span<const u8> bytes);
/// A portrait-part peer frame's payload, taken only when the part names the
/// member the sender speaks for (empty: none, nothing taken).
void TakePeerPortraitPart(std::span<const u8> payload, const std::string& sender_name);
/// A server portrait body: empty (the member has none any more) or the RGB data.
void TakeServerPortrait(const std::string& member, u32 id, std::span<const u8> bytes);
/// Puts the member's picture into HUD slot 0 to 3; true when it has one.
bool ShowPartyPortrait(s32 slot, const std::string& member);

/// The off-screen model's state (0 idle, 1 built, 2 reading back, 3 stopping) and address.
struct OffscreenModelState {
    u8 state = 0;
    u64 model = 0;
};
OffscreenModelState OffscreenPortraitModel();
/// This player's picture now, when it has one.
std::optional<std::vector<u8>> OwnPortrait();
/// Pending pictures the assembler holds for the member.
std::size_t PendingPortraitsOf(std::string_view member);

/// Puts the portraits' state back to its start (tests).
void ResetPortraitsForTest();

} // namespace Core::Quillmoor::Coop

namespace Core::Quillmoor {

/// A status-model image the GPU side read back (RGBA, width x height);
/// taken only while a read-back is wanted.
void TakeStatusModelImage(std::span<const u8> image, s32 width, s32 height);

} // namespace Core::Quillmoor
