#pragma once

// Party portraits: each member's face, cut from the picture of the character
// model the game draws on its status page (560 x 768 RGBA), reduced to a
// 128 x 128 picture, made round for the party list, split into 48 parts of
// 1024 RGB bytes that travel as peer frames of type 0x3E or through the
// server, reassembled, kept per member and per party-list slot, and cached on
// disk per character look. Pixels are 8-bit RGBA, rows top to bottom.
//
// A part names its own member, and a pending picture holds 48 KiB, so the
// assembler keeps at most `kPortraitMembersMost` members (the least recently
// touched goes); a part from a peer is taken only when `PortraitPartFrom`
// says that peer sent it.

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"
#include "model/rules/party_panel.h"
#include "model/wire/schema/qmcoop.pb.h"

namespace Core::Quillmoor {

using PortraitPicture = std::vector<u8>;

inline constexpr u32 kPortraitSide = 128;
inline constexpr std::size_t kPortraitBytes = kPortraitSide * kPortraitSide * 4;
inline constexpr std::size_t kPortraitRgbBytes = kPortraitSide * kPortraitSide * 3;
inline constexpr std::size_t kPortraitPartBytes = 1024;
inline constexpr u8 kPortraitParts = 48;
inline constexpr u32 kModelPictureWidth = 560;
inline constexpr u32 kModelPictureHeight = 768;
/// Members whose parts the assembler holds at once.
inline constexpr std::size_t kPortraitMembersMost = 8;
/// A server `Portrait` is cut into this many parts at most: the count is one byte.
inline constexpr std::size_t kPortraitMessagePartsMost = 255;

struct PortraitCrop {
    s32 x = 0;
    s32 y = 0;
    s32 size = 0;

    bool operator==(const PortraitCrop&) const = default;
};

struct PortraitPart {
    std::string member; ///< at most 255 bytes
    u32 id = 0;         ///< 0 in a no-portrait part
    u8 index = 0;
    u8 count = 0; ///< 48; 0 in a no-portrait part
    std::vector<u8> data;

    bool operator==(const PortraitPart&) const = default;
};

std::optional<PortraitCrop> HeadAndShoulders(std::span<const u8> pixels, u32 width, u32 height);
std::optional<PortraitPicture> PortraitFromModel(std::span<const u8> pixels, u32 width, u32 height);
std::optional<PortraitPicture> FacePortraitFromModel(std::span<const u8> pixels, u32 width, u32 height);
/// Opaque inside the circle of radius 64 about the centre, colours premultiplied.
std::optional<PortraitPicture> CircularPortrait(std::span<const u8> picture);
/// FNV-1a 32, never 0.
u32 PortraitId(std::span<const u8> bytes);
std::vector<PortraitPart> SplitPortrait(std::string_view member, std::span<const u8> picture);
std::vector<u8> EncodePortraitPart(const PortraitPart& part);
std::vector<u8> EncodePortraitNone(std::string_view member);
std::optional<PortraitPart> DecodePortraitPart(std::span<const u8> bytes);
/// The part came from the member it names: the sending peer's online id.
bool PortraitPartFrom(const PortraitPart& part, std::string_view sender);

/// A server `Portrait` cut into parts of 1024 bytes (the last shorter), each
/// with the message's member, id, number and count. No parts for an empty
/// picture (the member has none any more); none at all for a picture of
/// more than 255 parts, whose count would not fit its byte.
std::optional<std::vector<PortraitPart>> PortraitPartsOf(const qmcoop::Portrait& portrait);

class PortraitAssembler {
public:
    struct Pending {
        u32 id = 0;
        std::vector<u8> rgb = std::vector<u8>(kPortraitRgbBytes);
        u64 received = 0;
        bool done = false;
        u64 stamp = 0;
    };

    /// The whole picture once all 48 parts of one id arrived.
    std::optional<PortraitPicture> Take(const PortraitPart& part);

    u64 count = 0;
    std::map<std::string, std::vector<Pending>, std::less<>> members;
};

class PartyPortraits {
public:
    struct Picture {
        u32 id = 0;
        std::vector<u8> pixels;

        bool operator==(const Picture&) const = default;
    };
    struct Slot {
        std::string member;
        u32 id = 0;

        bool operator==(const Slot&) const = default;
    };

    Picture Take(std::string_view member, std::vector<u8> pixels);
    bool Has(std::string_view member) const;
    void Forget(std::string_view member);
    /// True when the slot now shows the member's picture.
    bool Show(u32 slot, std::string_view member);
    u32 Version(u32 slot) const;
    std::optional<std::vector<u8>> Pixels(u32 slot) const;
    u32 IdOf(std::string_view member) const;
    std::optional<std::vector<u8>> PixelsOf(std::string_view member) const;
    void KeepOnly(std::span<const std::string> members);

    std::map<std::string, Picture, std::less<>> pictures;
    std::array<Slot, 4> slots{};
    std::array<u32, 4> versions{};
};

/// Holds the latest picture until it has been unchanged for 1500 ms.
class FaceCapture {
public:
    void Take(PortraitPicture picture, s64 now);
    std::optional<PortraitPicture> Settled(s64 now);

    std::optional<PortraitPicture> picture;
    s64 taken_ms = 0;
};

class PortraitSender {
public:
    /// A new member, a changed picture, or 15000 ms since the last send.
    bool Due(u32 id, std::span<const u64> members, s64 now);

    u32 last_id = 0;
    bool sent = false;
    std::vector<u64> members;
    s64 last_sent_ms = 0;
};

struct PortraitKey {
    u64 face = 0; ///< FNV-1a 64 of the face data
    std::array<u32, 4> outfit{};
};

std::filesystem::path PortraitCachePath(const std::filesystem::path& folder, const PortraitKey& key);
/// Written to path + ".part", then renamed over path. False for a picture of
/// another size, or with errno set when the write failed.
bool SavePortrait(const std::filesystem::path& path, std::span<const u8> picture);
std::optional<PortraitPicture> LoadPortrait(const std::filesystem::path& path);

enum class OffscreenState : u8 {
    Idle = 0,
    Built = 1,
    Drawn = 2,
    Destroyed = 3,
};

/// Frames of the three sprites of a party-list row.
struct PartyListArt {
    u32 icon = 1;
    u32 badge = 1;
    u32 face = 1;

    bool operator==(const PartyListArt&) const = default;
};
PartyListArt PartyListArtFor(const PartyListEntry& entry, bool portrait_shown);

/// 0 wait, 1 build the model, 2 read the picture back, 3 destroy the model, 4 back to idle.
u8 NextOffscreenAction(OffscreenState state, bool wanted, bool allowed, bool drawn, bool captured, s64 in_state_ms,
                       s64 since_last_ms);

} // namespace Core::Quillmoor
