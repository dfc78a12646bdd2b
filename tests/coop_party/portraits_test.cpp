// Party portraits: crop, reduction, round mask, parts, assembly, slots,
// sending and the disk cache.

#include <filesystem>
#include <fstream>
#include <random>

#include <unistd.h>

#include <gtest/gtest.h>

#include "model/party/portraits.h"

namespace {

using namespace Core::Quillmoor;

constexpr u32 kW = 560;
constexpr u32 kH = 768;

// A model picture: a figure of opaque, position-coloured pixels in the
// rectangle [left, right] x [top, bottom], clear elsewhere.
std::vector<u8> ModelPicture(u32 left, u32 right, u32 top, u32 bottom) {
    std::vector<u8> pixels(std::size_t{kW} * kH * 4, 0);
    for (u32 y = top; y <= bottom; ++y) {
        for (u32 x = left; x <= right; ++x) {
            u8* p = &pixels[(std::size_t{y} * kW + x) * 4];
            // Colours depend on the position, so a shifted, swapped or wrongly scaled sample shows
            // up. Alpha runs from 200 to 255, which makes blending with the background matter.
            p[0] = static_cast<u8>(x * 7);
            p[1] = static_cast<u8>(y * 3);
            p[2] = static_cast<u8>(x ^ y);
            p[3] = static_cast<u8>(200 + (x + y) % 56);
        }
    }
    return pixels;
}

// The reduced pixel (i, j) as the reduction describes it, in doubles.
std::array<u8, 4> Reduced(const std::vector<u8>& pixels, const PortraitCrop& crop, u32 i, u32 j) {
    // Transparent parts are blended over this colour before averaging, so it has to match the one
    // the reduction uses.
    const std::array<u32, 3> background{22, 19, 17};
    std::array<u32, 3> sum{};
    for (u32 k = 0; k < 4; ++k) {
        for (u32 l = 0; l < 4; ++l) {
            // An output pixel averages 4 x 4 samples, 512 along each side of the crop, taken at
            // their centres. For a size of 152 the last is 511.5 * 152 / 512 = 151.86, cut to 151,
            // so no sample leaves the crop.
            const u32 row = crop.y + static_cast<u32>((4.0 * i + k + 0.5) * crop.size / 512.0);
            const u32 column = crop.x + static_cast<u32>((4.0 * j + l + 0.5) * crop.size / 512.0);
            const u8* s = &pixels[(std::size_t{row} * kW + column) * 4];
            for (int c = 0; c < 3; ++c) {
                // Adding 127 before dividing by 255 rounds to the nearest value, as does the 8
                // before the division by 16 below. Rounding happens for each sample and again for
                // the mean, and the bytes are compared exactly, so both steps must stay.
                sum[c] += (s[c] * s[3] + background[c] * (255 - s[3]) + 127) / 255;
            }
        }
    }
    return {static_cast<u8>((sum[0] + 8) / 16), static_cast<u8>((sum[1] + 8) / 16), static_cast<u8>((sum[2] + 8) / 16),
            255};
}

std::vector<u8> NoisePicture(u32 seed) {
    // The sequence of mt19937 is fixed by the C++ standard, so the same seed gives the same
    // picture; tests call this again instead of keeping a copy.
    std::mt19937 random(seed);
    std::vector<u8> picture(kPortraitBytes);
    for (u8& byte : picture) {
        byte = static_cast<u8>(random());
    }
    for (std::size_t i = 3; i < picture.size(); i += 4) {
        // Portraits are opaque, and the parts do not carry alpha, so other values here would be
        // lost on the way.
        picture[i] = 255;
    }
    return picture;
}

TEST(Portraits, HeadAndShouldersCrop) {
    struct Case {
        u32 left, right, top;
        PortraitCrop crop;
    };
    // The crop is 152 square, 76 to the left of the figure's centre and 4 above its top: 250 - 76
    // = 174 and 100 - 4 = 96. It is then pushed back inside the picture: at most 560 - 152 = 408
    // across and 768 - 152 = 616 down, and not below 0.
    const std::vector<Case> cases = {
        {200, 299, 100, {174, 96, 152}}, // centre (200 + 299 + 1) / 2 = 250
        {200, 299, 2, {174, 0, 152}},
        {30, 50, 300, {0, 296, 152}},     // centred at 40
        {545, 555, 300, {408, 296, 152}}, // centred at 550
        {200, 299, 700, {174, 616, 152}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HeadAndShoulders(ModelPicture(c.left, c.right, c.top, kH - 1), kW, kH), c.crop) << c.left;
    }
    // A row of two opaque pixels does not start the head.
    std::vector<u8> picture = ModelPicture(200, 299, 100, kH - 1);
    picture[(50 * kW + 10) * 4 + 3] = 255;
    picture[(50 * kW + 11) * 4 + 3] = 255;
    EXPECT_EQ(HeadAndShoulders(picture, kW, kH)->y, 96);
    // A third pixel makes row 50 the top of the head, and alpha 128 is enough to count, so y
    // becomes 50 - 4 = 46.
    picture[(50 * kW + 12) * 4 + 3] = 128;
    EXPECT_EQ(HeadAndShoulders(picture, kW, kH)->y, 46);

    EXPECT_FALSE(HeadAndShoulders(std::vector<u8>(kW * kH * 4, 0), kW, kH));
    // Fully opaque but 151 wide, one less than the crop needs. The next case is one byte short of
    // the size given.
    EXPECT_FALSE(HeadAndShoulders(std::vector<u8>(151 * 200 * 4, 255), 151, 200));
    EXPECT_FALSE(HeadAndShoulders(std::vector<u8>(kW * kH * 4 - 1, 255), kW, kH));
}

TEST(Portraits, ReducedFromTheModelPicture) {
    const std::vector<u8> model = ModelPicture(150, 420, 80, kH - 1);
    const std::optional<PortraitCrop> crop = HeadAndShoulders(model, kW, kH);
    ASSERT_TRUE(crop);
    const std::optional<PortraitPicture> portrait = PortraitFromModel(model, kW, kH);
    ASSERT_TRUE(portrait);
    ASSERT_EQ(portrait->size(), kPortraitBytes);
    // The steps of 9 and 7 spread the checks over the whole picture without computing all 16384
    // pixels.
    for (u32 i = 0; i < 128; i += 9) {
        for (u32 j = 0; j < 128; j += 7) {
            const std::array<u8, 4> expected = Reduced(model, *crop, i, j);
            EXPECT_EQ(0, std::memcmp(&(*portrait)[(i * 128 + j) * 4], expected.data(), 4)) << i << "," << j;
        }
    }
    const std::optional<PortraitPicture> face = FacePortraitFromModel(model, kW, kH);
    ASSERT_TRUE(face);
    // The face crop is a fixed square, the full width of 560 starting at row 20, and does not
    // depend on where the figure stands.
    EXPECT_EQ(0, std::memcmp(&(*face)[(64 * 128 + 64) * 4], Reduced(model, {0, 20, 560}, 64, 64).data(), 4));

    // The size no longer matches the bytes, and the picture is refused instead of being read with
    // slanted rows.
    EXPECT_FALSE(PortraitFromModel(model, kW - 1, kH));
    EXPECT_FALSE(FacePortraitFromModel(std::span(model).first(model.size() - 1), kW, kH));
    // A small figure: fewer than 5 % of the samples are opaque.
    EXPECT_FALSE(PortraitFromModel(ModelPicture(250, 270, 100, 110), kW, kH));
    EXPECT_FALSE(FacePortraitFromModel(ModelPicture(250, 270, 100, 110), kW, kH));
}

TEST(Portraits, RoundMask) {
    const std::vector<u8> picture = NoisePicture(3);
    const std::optional<PortraitPicture> round = CircularPortrait(picture);
    ASSERT_TRUE(round);
    for (u32 y = 0; y < 128; ++y) {
        for (u32 x = 0; x < 128; ++x) {
            const u8* in = &picture[(y * 128 + x) * 4];
            const u8* out = &(*round)[(y * 128 + x) * 4];
            // Sample points in eighths of a pixel: 8x + 1, 3, 5, 7 against a radius of 512 eighths.
            u32 covered = 0;
            for (u32 k = 0; k < 4; ++k) {
                for (u32 l = 0; l < 4; ++l) {
                    // The s64 matters: in unsigned arithmetic, the points left of or above the
                    // centre would wrap instead of going negative. Whole eighths keep the circle
                    // test exact, with points on the rim counted as inside.
                    const s64 dx = 8 * s64{x} + 1 + 2 * l - 512;
                    const s64 dy = 8 * s64{y} + 1 + 2 * k - 512;
                    covered += dx * dx + dy * dy <= 512 * 512 ? 1 : 0;
                }
            }
            const double centre = std::hypot(x + 0.5 - 64.0, y + 0.5 - 64.0);
            // The corner of a pixel is at most 0.71 from its centre, so within 63 the whole pixel
            // lies inside the radius of 64 and must be copied unchanged.
            if (centre <= 63.0) {
                ASSERT_EQ(covered, 16u);
                ASSERT_EQ(0, std::memcmp(in, out, 4)) << x << "," << y;
            }
            // Coverage becomes alpha with rounding: 8 of 16 points give (2040 + 8) / 16 = 128.
            const u32 alpha = (covered * 255 + 8) / 16;
            ASSERT_EQ(out[3], alpha) << x << "," << y;
            // Colours are multiplied by alpha too, so a pixel outside the circle is zero in all
            // channels, not just transparent. Drawing code must not multiply by alpha again.
            ASSERT_EQ(out[0], (alpha * in[0] + 127) / 255);
        }
    }
    EXPECT_EQ((*round)[3], 0);
    EXPECT_EQ((*round)[0], 0);
    EXPECT_EQ((*round)[(127 * 128 + 127) * 4 + 3], 0);
    EXPECT_FALSE(CircularPortrait(std::vector<u8>(kPortraitBytes - 1)));
}

TEST(Portraits, Ids) {
    // With no bytes to hash, the result is the FNV-1a starting value itself.
    EXPECT_EQ(PortraitId({}), 0x811C9DC5u);
    // These five bytes hash to exactly 0, as the loop confirms. Id 0 stands for no picture, so
    // PortraitId must give 1 instead.
    const std::vector<u8> zero_hash{0x3d, 0x48, 0xf2, 0x00, 0xe2};
    u32 h = 0x811C9DC5u;
    for (const u8 b : zero_hash) {
        h = (h ^ b) * 16777619u;
    }
    ASSERT_EQ(h, 0u);
    EXPECT_EQ(PortraitId(zero_hash), 1u);
    const std::vector<u8> a{'a'};
    EXPECT_EQ(PortraitId(a), 0xE40C292Cu); // the published FNV-1a value of "a"
}

TEST(Portraits, PartsTravelAndReassembleBitExactly) {
    const std::vector<u8> model = ModelPicture(150, 420, 80, kH - 1);
    const PortraitPicture portrait = *PortraitFromModel(model, kW, kH);
    const std::vector<PortraitPart> parts = SplitPortrait("ana", portrait);
    // 48 parts of 1024 bytes are 49152 = 128 * 128 * 3: the parts carry three colour bytes per
    // pixel and no alpha. The picture comes back exactly because its alpha is 255 throughout.
    ASSERT_EQ(parts.size(), 48u);
    PortraitAssembler assembler;
    std::optional<PortraitPicture> whole;
    for (std::size_t n = 0; n < parts.size(); ++n) {
        EXPECT_EQ(parts[n].index, n);
        EXPECT_EQ(parts[n].count, 48);
        EXPECT_EQ(parts[n].id, PortraitId(portrait));
        const std::vector<u8> payload = EncodePortraitPart(parts[n]);
        // The member's name takes 3 bytes; the other 1031 are its length byte, 4 for the id, one
        // each for index and count, and 1024 of data.
        ASSERT_EQ(payload.size(), 3u + 1031u);
        const std::optional<PortraitPart> decoded = DecodePortraitPart(payload);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, parts[n]);
        EXPECT_TRUE(PortraitPartFrom(*decoded, "ana"));
        EXPECT_FALSE(PortraitPartFrom(*decoded, "bo"));
        whole = assembler.Take(*decoded);
        // The picture is handed out by the call that brings the last missing part, and by no
        // earlier one.
        EXPECT_EQ(whole.has_value(), n == 47);
    }
    EXPECT_EQ(*whole, portrait);
    EXPECT_FALSE(assembler.Take(parts[3])); // after completion: nothing

    EXPECT_TRUE(SplitPortrait("ana", std::vector<u8>(kPortraitBytes - 1)).empty());
    const std::string long_name(300, 'n');
    const std::vector<PortraitPart> cut = SplitPortrait(long_name, portrait);
    // The name's length travels in one byte, so the name is cut at 255.
    EXPECT_EQ(cut[0].member.size(), 255u);
    const std::vector<u8> long_payload = EncodePortraitPart(cut[0]);
    EXPECT_EQ(long_payload[0], 255);
    // The check must cut the expected name in the same way, or a member with a longer name would
    // be taken for somebody else.
    EXPECT_TRUE(PortraitPartFrom(*DecodePortraitPart(long_payload), long_name));
}

TEST(Portraits, PayloadChecks) {
    const std::vector<u8> none = EncodePortraitNone("bo");
    // A member without a picture sends just the header: length 2, the name, then id, index and
    // count all zero.
    EXPECT_EQ(none, (std::vector<u8>{2, 'b', 'o', 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(DecodePortraitPart(none), (PortraitPart{"bo", 0, 0, 0, {}}));

    std::vector<u8> bad_none = none;
    // With a name of two letters the id starts at offset 3, the index is at 7 and the count at 8.
    // An empty part must have id 0 as well.
    bad_none[3] = 1;
    PortraitPart part{"bo", 77, 5, 48, std::vector<u8>(1024, 9)};
    std::vector<u8> picture = EncodePortraitPart(part);
    std::vector<u8> count47 = picture;
    count47[8] = 47;
    std::vector<u8> index48 = picture;
    index48[7] = 48;
    // The payload's length must fit exactly: a byte too many is refused like a byte too few, and a
    // name length of 200 must not read past the two bytes present.
    const std::vector<std::pair<std::string, std::vector<u8>>> refused = {
        {"empty", {}},
        {"none with an id", bad_none},
        {"count 47", count47},
        {"index 48", index48},
        {"one byte short", std::vector<u8>(picture.begin(), picture.end() - 1)},
        {"one byte long", [&] { auto v = picture; v.push_back(0); return v; }()},
        {"length past the end", {200, 'x'}},
    };
    for (const auto& [name, bytes] : refused) {
        EXPECT_FALSE(DecodePortraitPart(bytes)) << name;
    }
    EXPECT_EQ(DecodePortraitPart(picture), part);

    PortraitAssembler assembler;
    EXPECT_FALSE(assembler.Take(PortraitPart{"bo", 0, 0, 0, {}}));
    EXPECT_FALSE(assembler.Take(PortraitPart{"bo", 1, 0, 47, std::vector<u8>(1024)}));
    EXPECT_FALSE(assembler.Take(PortraitPart{"bo", 1, 0, 48, std::vector<u8>(1023)}));
    // Refused parts must leave no entry behind, or they would use up room meant for other members.
    EXPECT_TRUE(assembler.members.empty());
}

TEST(Portraits, AssemblerKeepsTwoPicturesAndEightMembers) {
    const std::vector<PortraitPart> first = SplitPortrait("m", NoisePicture(1));
    const std::vector<PortraitPart> second = SplitPortrait("m", NoisePicture(2));
    const std::vector<PortraitPart> third = SplitPortrait("m", NoisePicture(4));
    PortraitAssembler assembler;
    // Part 47 is held back, so both pictures stay pending side by side.
    for (int n = 0; n < 47; ++n) {
        assembler.Take(first[n]);
        assembler.Take(second[n]);
    }
    // A part that is already there still counts as a touch. Without this line the first picture
    // would be the older one and would be evicted.
    assembler.Take(first[0]); // the first is now the more recently touched
    assembler.Take(third[0]); // a third id evicts the second
    const auto& pending = assembler.members.at("m");
    ASSERT_EQ(pending.size(), 2u);
    // Pending pictures are kept from least to most recently touched, so the next one to go is at
    // the front.
    EXPECT_EQ(pending[0].id, first[0].id);
    EXPECT_EQ(pending[1].id, third[0].id);
    EXPECT_EQ(assembler.Take(first[47]), std::optional<PortraitPicture>(NoisePicture(1)));
    EXPECT_FALSE(assembler.Take(second[47])); // its earlier parts are gone
    EXPECT_FALSE(assembler.Take(first[5]));   // already complete

    // Parts naming a ninth member push out the least recently touched member.
    PortraitAssembler many;
    for (int m = 0; m < 9; ++m) {
        const std::vector<PortraitPart> parts = SplitPortrait("member" + std::to_string(m), NoisePicture(10 + m));
        // One part short again, so that the members stay pending and fill the eight places.
        for (int n = 0; n < 47; ++n) {
            many.Take(parts[n]);
        }
        EXPECT_LE(many.members.size(), kPortraitMembersMost);
    }
    EXPECT_EQ(many.members.count("member0"), 0u);
    EXPECT_EQ(many.members.size(), 8u);
    // member0 has lost its 47 parts, so its last one completes nothing. It does bring the member
    // back in, which pushes out member1, the least recently touched, as the next line shows.
    EXPECT_FALSE(many.Take(SplitPortrait("member0", NoisePicture(10))[47]));
    EXPECT_EQ(many.members.count("member1"), 0u);
    EXPECT_TRUE(many.Take(SplitPortrait("member8", NoisePicture(18))[47]));
}

TEST(Portraits, ServerPortraitsAreCutIntoParts) {
    // Pieces are 1024 bytes, with a shorter one at the end: 1025 gives 1024 and 1. Index and count
    // are single bytes, so 255 pieces are the most, and one byte beyond 255 * 1024 refuses the
    // whole picture. An empty picture gives an empty list, which is not a refusal.
    const auto lengths = std::vector<std::pair<std::size_t, std::optional<std::vector<std::size_t>>>>{
        {0, std::vector<std::size_t>{}},
        {1, std::vector<std::size_t>{1}},
        {1024, std::vector<std::size_t>{1024}},
        {1025, std::vector<std::size_t>{1024, 1}},
        {255 * 1024, std::vector<std::size_t>(255, 1024)},
        {255 * 1024 + 1, std::nullopt},
        {300 * 1024, std::nullopt},
    };
    for (const auto& [length, sizes] : lengths) {
        qmcoop::Portrait portrait;
        portrait.set_member("bo");
        portrait.set_id(99);
        portrait.set_picture(std::string(length, 'p'));
        const std::optional<std::vector<PortraitPart>> parts = PortraitPartsOf(portrait);
        ASSERT_EQ(parts.has_value(), sizes.has_value()) << length;
        if (!parts) {
            continue;
        }
        ASSERT_EQ(parts->size(), sizes->size());
        for (std::size_t n = 0; n < parts->size(); ++n) {
            EXPECT_EQ((*parts)[n].member, "bo");
            EXPECT_EQ((*parts)[n].id, 99u);
            EXPECT_EQ((*parts)[n].index, n);
            EXPECT_EQ((*parts)[n].count, parts->size());
            EXPECT_EQ((*parts)[n].data.size(), (*sizes)[n]);
        }
    }
    // A member's whole picture through the server assembles like parts from a peer.
    const PortraitPicture picture = NoisePicture(5);
    std::string joined;
    for (const PortraitPart& part : SplitPortrait("bo", picture)) {
        // The server message holds the parts' data end to end, 49152 bytes without alpha, and is
        // cut into 48 parts again.
        joined.append(part.data.begin(), part.data.end());
    }
    qmcoop::Portrait portrait;
    portrait.set_member("bo");
    // The id is that of the full picture with alpha, the same one SplitPortrait puts into its
    // parts, and not a hash of the joined bytes.
    portrait.set_id(PortraitId(picture));
    portrait.set_picture(joined);
    PortraitAssembler assembler;
    std::optional<PortraitPicture> whole;
    const std::optional<std::vector<PortraitPart>> cut = PortraitPartsOf(portrait);
    ASSERT_TRUE(cut);
    for (const PortraitPart& part : *cut) {
        whole = assembler.Take(part);
    }
    EXPECT_EQ(whole, std::optional<PortraitPicture>(picture));
}

TEST(Portraits, SlotsCaptureAndSending) {
    PartyPortraits portraits;
    EXPECT_FALSE(portraits.Show(0, "bo"));
    EXPECT_EQ(portraits.Version(0), 0u); // already empty
    const PartyPortraits::Picture stored = portraits.Take("bo", NoisePicture(1));
    EXPECT_EQ(stored.id, PortraitId(NoisePicture(1)));
    EXPECT_TRUE(portraits.Has("bo"));
    EXPECT_TRUE(portraits.Show(0, "bo"));
    // Showing the same picture again leaves the version at 1, so a reader can compare versions to
    // know when its copy of the pixels is out of date.
    EXPECT_TRUE(portraits.Show(0, "bo"));
    EXPECT_EQ(portraits.Version(0), 1u);
    EXPECT_EQ(portraits.Pixels(0), std::optional<std::vector<u8>>(NoisePicture(1)));
    portraits.Take("bo", NoisePicture(2));
    // The slot now has another picture under the same name, so the version goes up: the change is
    // judged by the picture, not by the member.
    EXPECT_TRUE(portraits.Show(0, "bo"));
    EXPECT_EQ(portraits.Version(0), 2u);
    // Slot 4 is out of range: it is refused even for a known member, its version reads 0 and it
    // has no pixels.
    EXPECT_FALSE(portraits.Show(4, "bo"));
    EXPECT_EQ(portraits.Version(4), 0u);
    EXPECT_FALSE(portraits.Pixels(4));
    // An empty name clears the slot. That is a change too, unlike the first call on a slot that
    // was empty already.
    EXPECT_FALSE(portraits.Show(0, ""));
    EXPECT_EQ(portraits.Version(0), 3u);
    EXPECT_FALSE(portraits.Pixels(0));

    portraits.Take("cy", NoisePicture(3));
    const std::vector<std::string> keep{"cy"};
    portraits.KeepOnly(keep);
    EXPECT_FALSE(portraits.Has("bo"));
    EXPECT_EQ(portraits.IdOf("cy"), PortraitId(NoisePicture(3)));
    // Id 0 is the answer for an unknown member, which works because PortraitId does not return 0.
    EXPECT_EQ(portraits.IdOf("bo"), 0u);
    portraits.Forget("cy");
    EXPECT_FALSE(portraits.PixelsOf("cy"));

    FaceCapture capture;
    EXPECT_FALSE(capture.Settled(0));
    capture.Take({1, 2, 3}, 1000);
    // A newer picture replaces the pending one and restarts the wait of 1500 ms: 2000 + 1500 =
    // 3500. Counting from the first would have settled at 2500.
    capture.Take({4, 5, 6}, 2000);
    EXPECT_FALSE(capture.Settled(3499));
    EXPECT_EQ(capture.Settled(3500), std::optional<PortraitPicture>({4, 5, 6}));
    // A settled picture is given out once; asking later brings nothing until another one is taken.
    EXPECT_FALSE(capture.Settled(9000));

    PortraitSender sender;
    const std::vector<u64> party{7, 8};
    const std::vector<u64> grown{7, 8, 9};
    EXPECT_FALSE(sender.Due(0, party, 0)); // no picture yet
    EXPECT_FALSE(sender.Due(5, {}, 0));    // nobody to send to
    EXPECT_TRUE(sender.Due(5, party, 100)); // the members were not in the empty list
    // Due itself remembers the picture, the members and the time whenever it answers true, so a
    // caller must send on true. The repeat comes 15000 ms later, at 100 + 15000 = 15100.
    EXPECT_FALSE(sender.Due(5, party, 15099));
    EXPECT_TRUE(sender.Due(5, party, 15100));
    EXPECT_TRUE(sender.Due(6, party, 15200)); // a changed picture
    EXPECT_TRUE(sender.Due(6, grown, 15300)); // a new member
    // A member who left is no reason to send again; only 100 ms have passed since the last send.
    EXPECT_FALSE(sender.Due(6, party, 15400));
    // Id 0 was not due at the start, when nothing had gone out. Here picture 6 had been sent, so
    // the others have to hear that it no longer counts.
    EXPECT_TRUE(sender.Due(0, party, 31000)); // the picture is gone: tell them
}

TEST(Portraits, CacheFiles) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("qm-portraits-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    const PortraitKey key{0x0123456789ABCDEFull, {1, 2, 3, 4}};
    const std::filesystem::path path = PortraitCachePath(folder / "portraits", key);
    // FNV-1a 64 of 01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00.
    u64 h = 0xCBF29CE484222325ull;
    // The hash runs over the key's four numbers as little-endian u32 bytes, so the file name does
    // not depend on the machine's byte order.
    for (const u8 b : {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0}) {
        h = (h ^ b) * 0x100000001B3ull;
    }
    char name[64];
    std::snprintf(name, sizeof(name), "0123456789abcdef-%016llx.f1.rgba", static_cast<unsigned long long>(h));
    EXPECT_EQ(path, folder / "portraits" / name);

    EXPECT_FALSE(LoadPortrait(path));
    EXPECT_FALSE(SavePortrait(path, std::vector<u8>(kPortraitBytes - 1)));
    const PortraitPicture picture = NoisePicture(9);
    // The portraits folder does not exist yet, so saving has to create it. The loop below writes
    // into its parent and relies on that.
    ASSERT_TRUE(SavePortrait(path, picture));
    // No .part file may stay beside the finished picture after a successful save.
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".part"));
    EXPECT_EQ(LoadPortrait(path), std::optional<PortraitPicture>(picture));
    ASSERT_TRUE(SavePortrait(path, NoisePicture(10))); // over the old one
    EXPECT_EQ(LoadPortrait(path), std::optional<PortraitPicture>(NoisePicture(10)));

    for (const std::size_t size : {kPortraitBytes + 1, kPortraitBytes - 1, std::size_t{0}}) {
        const std::filesystem::path odd = folder / ("odd" + std::to_string(size));
        // The stream is a temporary and closes at the end of this statement, so the bytes are on
        // file before LoadPortrait reads them.
        std::ofstream(odd, std::ios::binary) << std::string(size, 'x');
        EXPECT_FALSE(LoadPortrait(odd)) << size;
    }
    EXPECT_FALSE(LoadPortrait(folder)); // a folder is no picture
    std::filesystem::remove_all(folder);
}

TEST(Portraits, PartyListArtAndOffscreenSteps) {
    PartyListEntry row;
    // A row that is not shown gets the plain art, whatever the second argument says.
    EXPECT_EQ(PartyListArtFor(row, true), (PartyListArt{1, 1, 1}));
    row.shown = true;
    // Without a portrait the style goes straight into the first number. With one, the first stays
    // 1 and the third tells the frame: 3 for styles 5 and 15, and 2 just outside them at 4 and 16.
    const std::vector<std::tuple<s32, bool, PartyListArt>> cases = {
        {2, false, {2, 1, 1}}, {7, false, {7, 1, 1}}, {2, true, {1, 1, 2}}, {4, true, {1, 1, 2}},
        {5, true, {1, 1, 3}},  {15, true, {1, 1, 3}}, {16, true, {1, 1, 2}},
    };
    for (const auto& [style, shown, art] : cases) {
        row.style = style;
        EXPECT_EQ(PartyListArtFor(row, shown), art) << style;
    }

    struct Step {
        OffscreenState state;
        bool wanted, allowed, drawn, captured;
        s64 in_state, since_last;
        u8 action;
    };
    // Idle starts only when wanted, allowed and 15000 ms after the last run. Built moves on once
    // drawn, even if no longer allowed, and otherwise ends when disallowed or after more than
    // 20000 ms. Drawn ends once captured, when disallowed or after more than 2000 ms. Destroyed
    // waits 250 ms. The waits include their limit, while the timeouts need one ms more. A state
    // outside the enum does nothing.
    const std::vector<Step> steps = {
        {OffscreenState::Idle, true, true, false, false, 0, 15000, 1},
        {OffscreenState::Idle, true, true, false, false, 0, 14999, 0},
        {OffscreenState::Idle, false, true, false, false, 0, 99999, 0},
        {OffscreenState::Idle, true, false, false, false, 0, 99999, 0},
        {OffscreenState::Built, true, false, true, false, 0, 0, 2},
        {OffscreenState::Built, true, false, false, false, 0, 0, 3},
        {OffscreenState::Built, true, true, false, false, 20001, 0, 3},
        {OffscreenState::Built, true, true, false, false, 20000, 0, 0},
        {OffscreenState::Drawn, true, true, false, true, 0, 0, 3},
        {OffscreenState::Drawn, true, true, false, false, 2001, 0, 3},
        {OffscreenState::Drawn, true, true, false, false, 2000, 0, 0},
        {OffscreenState::Drawn, true, false, false, false, 0, 0, 3},
        {OffscreenState::Destroyed, true, true, false, false, 250, 0, 4},
        {OffscreenState::Destroyed, true, true, false, false, 249, 0, 0},
        {static_cast<OffscreenState>(4), true, true, true, true, 99999, 99999, 0},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(NextOffscreenAction(s.state, s.wanted, s.allowed, s.drawn, s.captured, s.in_state, s.since_last),
                  s.action)
            << int(s.state) << " " << s.in_state;
    }
}

} // namespace
