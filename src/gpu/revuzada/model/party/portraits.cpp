/*
 * Makes square portraits from a rendered character model, carries them between players in
 * fixed-size parts and keeps them for the party display. A picture is cropped and sampled down,
 * split by SplitPortrait, encoded, decoded at the other end and rebuilt by PortraitAssembler.
 * PartyPortraits stores finished pictures by member name and binds them to slots, whose version
 * numbers tell a reader when to fetch pixels again. PortraitId links these stages, with 0 kept for
 * having no picture. FaceCapture and PortraitSender decide timing from the milliseconds passed in,
 * and NextOffscreenAction does the same for the offscreen model.
 */
#include "model/party/portraits.h"

#include <algorithm>
#include <fmt/format.h>
#include <fstream>
#include <system_error>

#include "model/coop/payload.h"
#include "platform/file_io.h"

namespace Core::Quillmoor {

namespace {

constexpr u32 kCrop = 152;
constexpr u8 kOpaque = 128;
constexpr std::size_t kModelRowBytes = kModelPictureWidth * 4;
constexpr std::array<u8, 3> kBackground{22, 19, 17};
constexpr u32 kFaceSamplesLeast = 13108; // 5 % of the 262144 samples
// One bit per part. The shift is defined only while kPortraitParts is below 64.
constexpr u64 kAllParts = (u64{1} << kPortraitParts) - 1;

// The width is in pixels, and the caller keeps row and column inside the picture.
bool Opaque(std::span<const u8> pixels, std::size_t width, std::size_t row, std::size_t column) {
    return pixels[(row * width + column) * 4 + 3] >= kOpaque;
}

// 4 x 4 samples per output pixel over the background colour.
std::optional<PortraitPicture> PortraitOfCrop(std::span<const u8> pixels, const PortraitCrop& crop) {
    PortraitPicture out(kPortraitBytes);
    u32 opaque = 0;
    for (u32 i = 0; i < kPortraitSide; ++i) {
        for (u32 j = 0; j < kPortraitSide; ++j) {
            std::array<u32, 3> sum{};
            for (u32 k = 0; k < 4; ++k) {
                // The output side times 4 makes 512 samples across the crop, each taken at its
                // centre. For a crop of 152 the first offset is 0.148, so 0, and the last is
                // 151.85, so 151, which stays inside the crop.
                const auto row = static_cast<std::size_t>(
                    crop.y + static_cast<s32>((4.0 * i + k + 0.5) * crop.size / 512.0));
                for (u32 l = 0; l < 4; ++l) {
                    const auto column = static_cast<std::size_t>(
                        crop.x + static_cast<s32>((4.0 * j + l + 0.5) * crop.size / 512.0));
                    // The stride is fixed to the model picture's width, so pixels of another width
                    // cannot be passed here.
                    const u8* sample = &pixels[row * kModelRowBytes + column * 4];
                    const u32 a = sample[3];
                    opaque += a >= kOpaque ? 1 : 0;
                    for (int c = 0; c < 3; ++c) {
                        // Blends over the background per sample; adding 127 rounds the division to
                        // the nearest value.
                        sum[c] += (sample[c] * a + kBackground[c] * (255 - a) + 127) / 255;
                    }
                }
            }
            u8* pixel = &out[(i * kPortraitSide + j) * 4];
            for (int c = 0; c < 3; ++c) {
                // Averages the 16 samples, with 8 added for rounding.
                pixel[c] = static_cast<u8>((sum[c] + 8) >> 4);
            }
            pixel[3] = 255;
        }
    }
    // A nearly empty render is refused rather than returned as a plain background square.
    if (opaque < kFaceSamplesLeast) {
        return std::nullopt;
    }
    return out;
}

// 64-bit FNV-1a. PortraitCachePath puts the result in file names, so changing it would orphan
// pictures already cached.
u64 Fnv64(std::span<const u8> bytes) {
    u64 hash = 0xCBF29CE484222325ull;
    for (const u8 byte : bytes) {
        hash = (hash ^ byte) * 0x100000001B3ull;
    }
    return hash;
}

u64 LatestStamp(const std::vector<PortraitAssembler::Pending>& entries) {
    u64 latest = 0;
    for (const auto& entry : entries) {
        latest = std::max(latest, entry.stamp);
    }
    return latest;
}

} // namespace

// Finds the topmost row of the figure, takes the horizontal middle of the 60 rows from there and
// places a crop of kCrop around it, pushed back inside the picture at the edges.
std::optional<PortraitCrop> HeadAndShoulders(std::span<const u8> pixels, u32 width, u32 height) {
    // The size tests also keep the unsigned subtractions of kCrop further down from wrapping.
    if (width < kCrop || height < kCrop || pixels.size() < std::size_t{width} * 4 * height) {
        return std::nullopt;
    }
    std::optional<u32> top;
    for (u32 row = 0; row < height && !top; ++row) {
        u32 count = 0;
        for (u32 column = 0; column < width; ++column) {
            count += Opaque(pixels, width, row, column) ? 1 : 0;
        }
        // One or two stray opaque pixels above the head do not count as its top.
        if (count >= 3) {
            top = row;
        }
    }
    if (!top) {
        return std::nullopt;
    }
    u64 sum = 0;
    u64 rows = 0;
    for (u32 row = *top; row < std::min(height, *top + 60); ++row) {
        std::optional<u32> left;
        u32 right = 0;
        for (u32 column = 0; column < width; ++column) {
            if (Opaque(pixels, width, row, column)) {
                left = left.value_or(column);
                right = column;
            }
        }
        if (left) {
            // Adds the left edge and the edge just past the right one, which is twice the row's
            // middle; the division by 2 * rows undoes that. Rows spanning columns 100 to 139 add
            // 240 each and give a centre of 120, so the crop starts at 44.
            sum += *left + right + 1;
            ++rows;
        }
    }
    // The top row has at least three opaque pixels, so rows is never 0 here.
    const u64 centre = sum / (2 * rows);
    PortraitCrop crop;
    // Half the crop is 76. Testing before subtracting keeps the unsigned value from wrapping near
    // the left edge.
    crop.x = centre < 76 ? 0 : static_cast<s32>(std::min<u64>(width - kCrop, centre - 76));
    crop.y = *top < 4 ? 0 : static_cast<s32>(std::min<u32>(height - kCrop, *top - 4));
    crop.size = kCrop;
    return crop;
}

std::optional<PortraitPicture> PortraitFromModel(std::span<const u8> pixels, u32 width, u32 height) {
    // Stricter than HeadAndShoulders, which accepts other sizes, because the sampling step relies
    // on the fixed row stride.
    if (width != kModelPictureWidth || height != kModelPictureHeight) {
        return std::nullopt;
    }
    const std::optional<PortraitCrop> crop = HeadAndShoulders(pixels, width, height);
    if (!crop) {
        return std::nullopt;
    }
    return PortraitOfCrop(pixels, *crop);
}

// Skips the search for the head and takes a square of the full width starting at row 20. No
// HeadAndShoulders call checks the buffer here, so its length is tested directly. The result is
// still empty when too few samples are opaque.
std::optional<PortraitPicture> FacePortraitFromModel(std::span<const u8> pixels, u32 width, u32 height) {
    if (width != kModelPictureWidth || height != kModelPictureHeight ||
        pixels.size() < std::size_t{kModelPictureWidth} * kModelPictureHeight * 4) {
        return std::nullopt;
    }
    return PortraitOfCrop(pixels, {0, 20, static_cast<s32>(kModelPictureWidth)});
}

// Cuts the picture to a disc with a soft edge by testing 16 points in each pixel. The result has
// premultiplied colours, so it has to be blended that way.
std::optional<PortraitPicture> CircularPortrait(std::span<const u8> picture) {
    if (picture.size() != kPortraitBytes) {
        return std::nullopt;
    }
    constexpr std::array<double, 4> kOffsets{0.125, 0.375, 0.625, 0.875};
    PortraitPicture out(picture.begin(), picture.end());
    for (u32 y = 0; y < kPortraitSide; ++y) {
        for (u32 x = 0; x < kPortraitSide; ++x) {
            u32 covered = 0;
            for (const double oy : kOffsets) {
                for (const double ox : kOffsets) {
                    const double dx = x + ox - 64.0;
                    const double dy = y + oy - 64.0;
                    // The circle has radius 64 around the picture's centre, and 4096 is that
                    // radius squared.
                    covered += dx * dx + dy * dy <= 4096.0 ? 1 : 0;
                }
            }
            u8* pixel = &out[(y * kPortraitSide + x) * 4];
            // Full cover keeps an alpha of 255, and 8 of 16 points turn it into 128.
            const u32 alpha = (covered * pixel[3] + 8) >> 4;
            for (int c = 0; c < 3; ++c) {
                pixel[c] = static_cast<u8>((alpha * pixel[c] + 127) / 255);
            }
            pixel[3] = static_cast<u8>(alpha);
        }
    }
    return out;
}

u32 PortraitId(std::span<const u8> bytes) {
    u32 hash = 0x811C9DC5u;
    for (const u8 byte : bytes) {
        hash = (hash ^ byte) * 16777619u;
    }
    // Zero means no picture in EncodePortraitNone and IdOf, so a hash that happens to be 0 is
    // moved to 1.
    return hash == 0 ? 1 : hash;
}

// Alpha is not sent, and PortraitAssembler writes 255 in its place. The id covers all four
// channels, so the rebuilt picture hashes to the same id when the source was fully opaque, as
// PortraitOfCrop makes it.
std::vector<PortraitPart> SplitPortrait(std::string_view member, std::span<const u8> picture) {
    if (picture.size() != kPortraitBytes) {
        return {};
    }
    std::vector<u8> rgb;
    rgb.reserve(kPortraitRgbBytes);
    for (std::size_t i = 0; i < picture.size(); i += 4) {
        rgb.insert(rgb.end(), picture.begin() + static_cast<std::ptrdiff_t>(i),
                   picture.begin() + static_cast<std::ptrdiff_t>(i + 3));
    }
    const u32 id = PortraitId(picture);
    std::vector<PortraitPart> parts;
    for (u8 n = 0; n < kPortraitParts; ++n) {
        const auto first = rgb.begin() + static_cast<std::ptrdiff_t>(n * kPortraitPartBytes);
        // The name is stored in its PayloadText form, the form PortraitPartFrom compares against.
        parts.push_back({std::string(QuillmoorCoop::PayloadText(member)), id, n, kPortraitParts,
                         std::vector<u8>(first, first + kPortraitPartBytes)});
    }
    return parts;
}

// The order of these fields is the wire layout, and DecodePortraitPart reads them in the same
// order.
std::vector<u8> EncodePortraitPart(const PortraitPart& part) {
    QuillmoorCoop::PayloadWriter writer;
    writer.Text(part.member);
    writer.U32(part.id);
    writer.U8(part.index);
    writer.U8(part.count);
    writer.Bytes(part.data);
    return writer.Take();
}

// Announces that a member has no picture. PortraitAssembler::Take ignores such a part because its
// count is 0, so a receiver has to act on it separately.
std::vector<u8> EncodePortraitNone(std::string_view member) {
    return EncodePortraitPart({std::string(member), 0, 0, 0, {}});
}

std::optional<PortraitPart> DecodePortraitPart(std::span<const u8> bytes) {
    if (bytes.empty()) {
        return std::nullopt;
    }
    // The first byte is the name's length. The other 7 bytes are that length byte, four for the id
    // and one each for index and count, so a five-byte name makes a 12-byte message without a
    // picture.
    const std::size_t length = bytes[0];
    const bool none = bytes.size() == length + 7;
    // Two exact sizes are accepted, which settles the kind of message before any field is read.
    if (!none && bytes.size() != length + 7 + kPortraitPartBytes) {
        return std::nullopt;
    }
    QuillmoorCoop::PayloadReader reader(bytes);
    PortraitPart part;
    part.member = reader.Text();
    part.id = reader.U32();
    part.index = reader.U8();
    part.count = reader.U8();
    if (none) {
        // A message without data has to be zero in all three fields, so a part that lost its data
        // is not taken for a withdrawal.
        if (part.id != 0 || part.index != 0 || part.count != 0) {
            return std::nullopt;
        }
    } else {
        if (part.count != kPortraitParts || part.index >= kPortraitParts) {
            return std::nullopt;
        }
        const std::span<const u8> data = reader.Bytes(kPortraitPartBytes);
        part.data.assign(data.begin(), data.end());
    }
    if (!reader.Done()) {
        return std::nullopt;
    }
    return part;
}

// A part counts only when it names its own sender, so one member cannot set another's portrait. An
// empty sender matches nothing.
bool PortraitPartFrom(const PortraitPart& part, std::string_view sender) {
    return !sender.empty() && part.member == QuillmoorCoop::PayloadText(sender);
}

std::optional<std::vector<PortraitPart>> PortraitPartsOf(const qmcoop::Portrait& portrait) {
    const std::string& picture = portrait.picture();
    // Rounds up, so a picture two and a half parts long gives three parts with a half-sized last
    // one. An empty picture gives an empty list, which differs from the empty optional for too
    // many parts.
    const std::size_t count = (picture.size() + kPortraitPartBytes - 1) / kPortraitPartBytes;
    // Index and count are narrowed to a byte below, so this limit must not exceed 255.
    if (count > kPortraitMessagePartsMost) {
        return std::nullopt;
    }
    std::vector<PortraitPart> parts;
    for (std::size_t n = 0; n < count; ++n) {
        const std::size_t first = n * kPortraitPartBytes;
        const std::size_t size = std::min(kPortraitPartBytes, picture.size() - first);
        const auto* data = reinterpret_cast<const u8*>(picture.data()) + first;
        parts.push_back({portrait.member(), portrait.id(), static_cast<u8>(n), static_cast<u8>(count),
                         std::vector<u8>(data, data + size)});
    }
    return parts;
}

// Collects parts in any order and returns the picture once, on the call that completes it. Memory
// is bounded: at most kPortraitMembersMost members, with two pictures each.
std::optional<PortraitPicture> PortraitAssembler::Take(const PortraitPart& part) {
    if (part.count != kPortraitParts || part.index >= kPortraitParts || part.data.size() != kPortraitPartBytes) {
        return std::nullopt;
    }
    auto list = members.find(part.member);
    if (list == members.end()) {
        if (members.size() >= kPortraitMembersMost) {
            // Makes room by dropping the member whose newest part is the oldest, so members still
            // sending are kept.
            const auto stale = std::min_element(members.begin(), members.end(), [](const auto& a, const auto& b) {
                return LatestStamp(a.second) < LatestStamp(b.second);
            });
            members.erase(stale);
        }
        list = members.emplace(part.member, std::vector<Pending>{}).first;
    }
    std::vector<Pending>& entries = list->second;
    auto entry = std::find_if(entries.begin(), entries.end(), [&](const Pending& p) { return p.id == part.id; });
    if (entry == entries.end()) {
        // Two pictures per member let a new one arrive while parts of the previous one are still
        // coming; a third id pushes out the one touched least recently.
        if (entries.size() >= 2) {
            entries.erase(std::min_element(entries.begin(), entries.end(),
                                           [](const Pending& a, const Pending& b) { return a.stamp < b.stamp; }));
        }
        entries.push_back(Pending{.id = part.id});
        // Growing the vector may move its elements, so the iterator is taken afresh.
        entry = entries.end() - 1;
    }
    // The stamp is a running count of parts, not a time. Finished entries are stamped too, which
    // keeps a resent picture remembered, so its repeats return nothing.
    entry->stamp = ++count;
    if (entry->done) {
        return std::nullopt;
    }
    std::copy(part.data.begin(), part.data.end(), entry->rgb.begin() + part.index * kPortraitPartBytes);
    // Setting a bit twice changes nothing, so duplicates cannot complete a picture early. Parts 0
    // and 2 alone give binary 101.
    entry->received |= u64{1} << part.index;
    if (entry->received != kAllParts) {
        return std::nullopt;
    }
    entry->done = true;
    PortraitPicture picture(kPortraitBytes);
    for (std::size_t i = 0; i < kPortraitSide * kPortraitSide; ++i) {
        std::copy_n(entry->rgb.begin() + static_cast<std::ptrdiff_t>(i * 3), 3, picture.begin() + static_cast<std::ptrdiff_t>(i * 4));
        picture[i * 4 + 3] = 255;
    }
    return picture;
}

PartyPortraits::Picture PartyPortraits::Take(std::string_view member, std::vector<u8> pixels) {
    // Braced initialisers are evaluated left to right, so the id is hashed before the pixels are
    // moved away.
    Picture picture{PortraitId(pixels), std::move(pixels)};
    pictures.insert_or_assign(std::string(member), picture);
    return picture;
}

bool PartyPortraits::Has(std::string_view member) const {
    return pictures.find(member) != pictures.end();
}

// Slots are left alone: one still naming this member yields no pixels, and its version changes at
// the next Show.
void PartyPortraits::Forget(std::string_view member) {
    if (const auto it = pictures.find(member); it != pictures.end()) {
        pictures.erase(it);
    }
}

// Binds a slot to a member's current picture. An empty or unknown member clears the slot, and
// false tells the caller that nothing is shown.
bool PartyPortraits::Show(u32 slot, std::string_view member) {
    if (slot >= slots.size()) {
        return false;
    }
    Slot wanted;
    const auto it = member.empty() ? pictures.end() : pictures.find(member);
    const bool shown = it != pictures.end();
    if (shown) {
        wanted = {std::string(member), it->second.id};
    }
    // The version rises only when the member or picture id differs, so calling Show repeatedly
    // causes no needless reload.
    if (slots[slot] != wanted) {
        slots[slot] = std::move(wanted);
        ++versions[slot];
    }
    return shown;
}

u32 PartyPortraits::Version(u32 slot) const {
    return slot < versions.size() ? versions[slot] : 0;
}

std::optional<std::vector<u8>> PartyPortraits::Pixels(u32 slot) const {
    if (slot >= slots.size() || slots[slot].member.empty()) {
        return std::nullopt;
    }
    // Looks the picture up by name, so the pixels are the member's current ones even if they were
    // replaced since the last Show.
    return PixelsOf(slots[slot].member);
}

u32 PartyPortraits::IdOf(std::string_view member) const {
    const auto it = pictures.find(member);
    return it == pictures.end() ? 0 : it->second.id;
}

std::optional<std::vector<u8>> PartyPortraits::PixelsOf(std::string_view member) const {
    const auto it = pictures.find(member);
    if (it == pictures.end()) {
        return std::nullopt;
    }
    return it->second.pixels;
}

void PartyPortraits::KeepOnly(std::span<const std::string> keep) {
    std::erase_if(pictures, [&](const auto& entry) {
        return std::find(keep.begin(), keep.end(), entry.first) == keep.end();
    });
}

// A newer capture replaces the waiting one and restarts the wait.
void FaceCapture::Take(PortraitPicture taken, s64 now) {
    picture = std::move(taken);
    taken_ms = now;
}

std::optional<PortraitPicture> FaceCapture::Settled(s64 now) {
    // A picture is held back for 1500 ms, so one replaced within that time is never handed out.
    // The exchange below empties the holder, so each is given once.
    if (!picture || now - taken_ms < 1500) {
        return std::nullopt;
    }
    return std::exchange(picture, std::nullopt);
}

// Says whether to send the portrait now: when a member has joined, the id has changed, or 15000 ms
// have passed since the last send. True also records the send, so the caller has to follow it with
// one.
bool PortraitSender::Due(u32 id, std::span<const u64> now_members, s64 now) {
    // With no picture and nothing sent before, there is nothing to withdraw. Once something was
    // sent, id 0 passes on, so the others can be told it is gone.
    if ((id == 0 && !sent) || now_members.empty()) {
        members.assign(now_members.begin(), now_members.end());
        return false;
    }
    const bool fresh = std::any_of(now_members.begin(), now_members.end(), [&](u64 member) {
        return std::find(members.begin(), members.end(), member) == members.end();
    });
    // Replaced after the comparison, or no member would ever look new. Someone who leaves and
    // returns counts as new if a call fell in between.
    members.assign(now_members.begin(), now_members.end());
    if (!fresh && id == last_id && now - last_sent_ms < 15000) {
        return false;
    }
    last_id = id;
    last_sent_ms = now;
    sent = true;
    return true;
}

std::filesystem::path PortraitCachePath(const std::filesystem::path& folder, const PortraitKey& key) {
    std::array<u8, 16> outfit{};
    for (std::size_t i = 0; i < key.outfit.size(); ++i) {
        for (std::size_t b = 0; b < 4; ++b) {
            // Writes the low byte first whatever the machine's byte order, so the same outfit
            // gives the same file name.
            outfit[i * 4 + b] = static_cast<u8>(key.outfit[i] >> (8 * b));
        }
    }
    return folder / fmt::format("{:016x}-{:016x}.{}.rgba", key.face, Fnv64(outfit), "f1");
}

bool SavePortrait(const std::filesystem::path& path, std::span<const u8> picture) {
    if (picture.size() != kPortraitBytes) {
        return false;
    }
    std::error_code error;
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path(), error);
    }
    // Written whole into the ".part" beside it by the checked writer, then
    // renamed over the picture; a failed write leaves no ".part" behind.
    std::filesystem::path part = path;
    part += ".part";
    if (!Platform::ReplaceFile(part.string(), picture.data(), picture.size())) {
        // Removing the leftover may change errno, so the cause of the failed write is kept and put
        // back for the caller.
        const int failed = errno;
        std::filesystem::remove(part, error);
        errno = failed;
        return false;
    }
    std::filesystem::rename(part, path, error);
    if (error) {
        // The same error object is reused by the removal, so its value is read first.
        const int failed = error.value();
        std::filesystem::remove(part, error);
        errno = failed;
        return false;
    }
    return true;
}

std::optional<PortraitPicture> LoadPortrait(const std::filesystem::path& path) {
    std::error_code error;
    // On failure file_size returns a huge value and sets the error; either one rejects the file.
    if (std::filesystem::file_size(path, error) != kPortraitBytes || error) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    PortraitPicture picture(kPortraitBytes);
    in.read(reinterpret_cast<char*>(picture.data()), static_cast<std::streamsize>(picture.size()));
    // The peek catches a file that grew after its size was checked.
    if (!in || in.gcount() != static_cast<std::streamsize>(kPortraitBytes) || in.peek() != std::char_traits<char>::eof()) {
        return std::nullopt;
    }
    return picture;
}

// A hidden entry gets 1 in all three places. A style of 7 gives {7, 1, 1} without a portrait and
// {1, 1, 3} with one; a style outside 5 to 15 gives {1, 1, 2} with one.
PartyListArt PartyListArtFor(const PartyListEntry& entry, bool portrait_shown) {
    if (!entry.shown) {
        return {1, 1, 1};
    }
    const u32 frame = static_cast<u32>(entry.style);
    if (!portrait_shown) {
        return {frame, 1, 1};
    }
    return {1, 1, frame >= 5 && frame <= 15 ? 3u : 2u};
}

// Picks the next step without changing any state, so the caller carries it out and moves the state
// on. Zero means wait.
u8 NextOffscreenAction(OffscreenState state, bool wanted, bool allowed, bool drawn, bool captured, s64 in_state_ms,
                       s64 since_last_ms) {
    switch (state) {
    case OffscreenState::Idle:
        return wanted && allowed && since_last_ms >= 15000 ? 1 : 0;
    case OffscreenState::Built:
        // Tested before the permission and the timeout, so a model that was drawn still moves on
        // when both have run out.
        if (drawn) {
            return 2;
        }
        // Gives up when no longer allowed or after more than 20000 ms, so a model that never draws
        // does not stay around.
        return !allowed || in_state_ms > 20000 ? 3 : 0;
    case OffscreenState::Drawn:
        return !allowed || captured || in_state_ms > 2000 ? 3 : 0;
    case OffscreenState::Destroyed:
        return in_state_ms >= 250 ? 4 : 0;
    }
    return 0;
}

} // namespace Core::Quillmoor
