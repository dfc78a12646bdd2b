// The texture cache on the installed driver over guest memory mapped through
// the runtime: lookups and the memo, overlap resolution, uploads against the
// reference detiler, invalidation, read-backs, deletion, the collector and
// the samplers. A child run repeats a share under the validation layer.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <optional>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <random>
#include <thread>

#include <unistd.h>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "common/logging/log.h"
#include "common/disabled_optimizations.h"
#include "cpu_tiling.h"
#include "runtime/memory/memory_services.h"
#include "texture_cache_fixture.h"
#include "video_core/texture_cache/cache_calls.h"
#include "video_core/texture_cache/portraits.h"
#include "emulator/core/install/quillmoor_coop_commands.h"
#include "emulator/core/install/quillmoor_coop_views.h"
#include "support/test_time.h"

namespace TextureCacheTest {
namespace {

using AmdGpu::TileMode;
using F = vk::Format;

std::vector<u8> RandomBytes(size_t size, u32 seed) {
    std::mt19937 random{seed};
    std::vector<u8> bytes(size);
    for (u8& byte : bytes) {
        byte = static_cast<u8>(random());
    }
    return bytes;
}

class Lookup : public TextureCacheFixture {};

TEST_F(Lookup, AnImageAcrossFourPagesIsFoundOnce) {
    // 3 MiB starting 512 KiB below a 1 MiB boundary.
    const ImageInfo info = Describe(F::eR8G8B8A8Unorm, 1024, 768, At(512 * 1024));
    ASSERT_EQ(info.guest_size, 3 * kMiB);
    const SlotId id = Find(info);
    const u64 first = info.guest_address >> 20;
    for (u64 page = first; page < first + 4; ++page) {
        EXPECT_EQ(textures->PageEntry(page), std::vector<SlotId>{id}) << page;
    }
    EXPECT_TRUE(textures->PageEntry(first + 4).empty());
    for (const auto& [offset, size] : std::vector<std::pair<u64, u64>>{
             {0, info.guest_size}, {kMiB, 4096}, {600 * 1024, 2 * kMiB}, {3 * kMiB - 1, 1}}) {
        EXPECT_EQ(textures->CollectImages(info.guest_address + offset, size),
                  TextureCache::CollectedImages{id})
            << offset;
    }
    EXPECT_EQ(Find(info), id);
}

TEST_F(Lookup, TheMemoAnswersRepeatsAndRechecksAfterRegistrations) {
    const ImageInfo info = Describe(F::eR8G8B8A8Unorm, 64, 64, At(0));
    const SlotId id = Find(info);
    const u64 walks = textures->PageWalks();
    EXPECT_EQ(Find(info), id);
    EXPECT_EQ(textures->PageWalks(), walks);
    // Another registration moves the epoch: the entry is re-checked against
    // its image, still without a walk.
    const u64 epoch = textures->MemoEpoch();
    Find(Describe(F::eR8G8B8A8Unorm, 64, 64, At(4 * kMiB)));
    EXPECT_GT(textures->MemoEpoch(), epoch);
    const u64 walks_after = textures->PageWalks();
    EXPECT_EQ(Find(info), id);
    EXPECT_EQ(textures->PageWalks(), walks_after);
}

TEST_F(Lookup, AnEntryWithAMipOverrideIsRecomputedAfterARegistration) {
    const ImageInfo chain = Describe(F::eR8G8B8A8Unorm, 256, 256, At(0), 3);
    const SlotId chain_id = Find(chain);
    const ImageInfo level1 =
        Describe(F::eR8G8B8A8Unorm, 128, 128, chain.guest_address + chain.mips_layout[1].offset);
    ASSERT_EQ(level1.pitch, chain.mips_layout[1].pitch);
    TextureCache::ImageDesc desc = Request(level1);
    EXPECT_EQ(textures->FindImage(desc), chain_id);
    EXPECT_EQ(desc.view_info.range.base_level, 1u);
    const u64 walks = textures->PageWalks();
    TextureCache::ImageDesc again = Request(level1);
    EXPECT_EQ(textures->FindImage(again), chain_id);
    EXPECT_EQ(textures->PageWalks(), walks) << "same epoch: a hit";
    EXPECT_EQ(again.view_info.range.base_level, 1u);
    Find(Describe(F::eR8G8B8A8Unorm, 64, 64, At(8 * kMiB)));
    const u64 walks_before = textures->PageWalks();
    TextureCache::ImageDesc third = Request(level1);
    EXPECT_EQ(textures->FindImage(third), chain_id);
    EXPECT_EQ(textures->PageWalks(), walks_before + 1) << "an override is never trusted across epochs";
    EXPECT_EQ(third.view_info.range.base_level, 1u);
}

TEST_F(Lookup, TheExactFormatPair) {
    const ImageInfo unorm = Describe(F::eR8G8B8A8Unorm, 64, 64, At(0));
    ImageInfo srgb = unorm;
    srgb.pixel_format = F::eR8G8B8A8Srgb;
    const SlotId a = Find(unorm);
    EXPECT_EQ(Find(srgb), a) << "compatible formats share one image";
    const SlotId b = Find(srgb, BindingType::Texture, true);
    EXPECT_NE(b, a);
    EXPECT_EQ(ImageOf(b).info.pixel_format, F::eR8G8B8A8Srgb);
    EXPECT_EQ(Find(unorm, BindingType::Texture, true), a);
    EXPECT_EQ(Find(srgb, BindingType::Texture, true), b);
    // Without the switch the later one in page order wins.
    EXPECT_EQ(Find(unorm, BindingType::Storage), b);
}

// Images that share an address, size and extent in compatible formats (a
// colour target and an sRGB or integer image made after it): a request gets
// the walk's exact match (the last one registered of those its format fits,
// the identical format with the switch) by every road a lookup takes: the
// walk itself (the memo off), a memo entry made before the later images
// came, the memo slot taken by an unrelated request in between (the walk
// then, or the index of images alone at their address), and each of those
// repeated, again after an unrelated registration.
TEST_F(Lookup, ImagesAtOneAddressGiveEveryRoadTheSameImage) {
    MakeTextures(QuietCard());
    struct Made {
        F format;
        BindingType binding = BindingType::Texture;
    };
    enum class Road { Walk, EarlierEntry, SlotTaken };
    const struct {
        const char* name;
        std::vector<Made> made;
        int freed;  ///< the index of an image freed after all are made, or -1
        F asked;
        bool exact;
        int want;  ///< the index of the image the request gets
    } cases[] = {
        {"unorm target, then sRGB; unorm asked",
         {{F::eR8G8B8A8Unorm, BindingType::RenderTarget}, {F::eR8G8B8A8Srgb}}, -1,
         F::eR8G8B8A8Unorm, false, 1},
        {"unorm target, then sRGB; sRGB asked",
         {{F::eR8G8B8A8Unorm, BindingType::RenderTarget}, {F::eR8G8B8A8Srgb}}, -1,
         F::eR8G8B8A8Srgb, false, 1},
        {"unorm target, then sRGB; unorm asked exactly",
         {{F::eR8G8B8A8Unorm, BindingType::RenderTarget}, {F::eR8G8B8A8Srgb}}, -1,
         F::eR8G8B8A8Unorm, true, 0},
        {"unorm, then uint; unorm asked", {{F::eR8G8B8A8Unorm}, {F::eR8G8B8A8Uint}}, -1,
         F::eR8G8B8A8Unorm, false, 1},
        {"unorm, then uint; a float format asked", {{F::eR8G8B8A8Unorm}, {F::eR8G8B8A8Uint}}, -1,
         F::eR32Sfloat, false, 1},
        {"unorm, sRGB, uint; sRGB asked",
         {{F::eR8G8B8A8Unorm}, {F::eR8G8B8A8Srgb}, {F::eR8G8B8A8Uint}}, -1, F::eR8G8B8A8Srgb,
         false, 2},
        {"unorm, sRGB, uint; sRGB asked exactly",
         {{F::eR8G8B8A8Unorm}, {F::eR8G8B8A8Srgb}, {F::eR8G8B8A8Uint}}, -1, F::eR8G8B8A8Srgb,
         true, 1},
        {"unorm, sRGB, uint, the uint freed; unorm asked",
         {{F::eR8G8B8A8Unorm}, {F::eR8G8B8A8Srgb}, {F::eR8G8B8A8Uint}}, 2, F::eR8G8B8A8Unorm,
         false, 1},
        {"unorm target, then sRGB, the sRGB freed; unorm asked",
         {{F::eR8G8B8A8Unorm, BindingType::RenderTarget}, {F::eR8G8B8A8Srgb}}, 1,
         F::eR8G8B8A8Unorm, false, 0},
        {"unorm target, then sRGB, the target freed; unorm asked",
         {{F::eR8G8B8A8Unorm, BindingType::RenderTarget}, {F::eR8G8B8A8Srgb}}, 0,
         F::eR8G8B8A8Unorm, false, 1},
    };
    const BindingType asked_as[] = {BindingType::Texture, BindingType::Storage};
    u64 next = 0;
    u64 unrelated = 0;
    const auto lookup = [&](const ImageInfo& info, BindingType type, bool exact) {
        TextureCache::ImageDesc desc = Request(info, type);
        return textures->FindImage(desc, exact);
    };
    for (const auto& c : cases) {
        for (const BindingType type : asked_as) {
            for (const Road road : {Road::Walk, Road::EarlierEntry, Road::SlotTaken}) {
                SCOPED_TRACE(fmt::format("{}, binding {}, road {}", c.name, static_cast<u32>(type),
                                         static_cast<int>(road)));
                const VAddr address = At(next++ * 4096);
                ImageInfo asked = Describe(c.asked, 16, 16, address);
                std::vector<SlotId> ids;
                const auto make = [&](const Made& m) {
                    const SlotId id =
                        Find(Describe(m.format, 16, 16, address), m.binding, ids.size() > 0);
                    ASSERT_TRUE(id);
                    for (const SlotId other : ids) {
                        ASSERT_NE(id, other) << "each image of its own";
                    }
                    ids.push_back(id);
                };
                make(c.made[0]);
                // The memo entry made while the first image was alone (an
                // exact request of another format would make an image).
                if (road != Road::Walk && (!c.exact || c.asked == c.made[0].format)) {
                    ASSERT_EQ(lookup(asked, type, c.exact), ids[0]) << "the first image alone";
                }
                for (size_t i = 1; i < c.made.size(); ++i) {
                    make(c.made[i]);
                }
                if (c.freed >= 0) {
                    textures->FreeImage(ids[c.freed]);
                }
                if (road == Road::SlotTaken) {
                    // A request of another address whose memo entry is the
                    // asked one's.
                    const u32 slot = VideoCore::MemoIndex(
                        asked.guest_address, asked.guest_size, static_cast<u32>(asked.pixel_format),
                        16, 16, static_cast<u32>(type), c.exact);
                    bool taken = false;
                    for (u64 k = 0; k < 8192 && !taken; ++k) {
                        const ImageInfo other =
                            Describe(F::eR8G8B8A8Unorm, 16, 16, At(8 * kMiB + (k % 2048) * 4096));
                        const BindingType other_type =
                            k / 2048 % 2 == 0 ? BindingType::Texture : BindingType::Storage;
                        const bool other_exact = k / 4096 != 0;
                        if (VideoCore::MemoIndex(other.guest_address, other.guest_size,
                                                 static_cast<u32>(other.pixel_format), 16, 16,
                                                 static_cast<u32>(other_type), other_exact) == slot) {
                            ASSERT_TRUE(lookup(other, other_type, other_exact));
                            taken = true;
                        }
                    }
                    ASSERT_TRUE(taken) << "no request of another address shares the slot";
                }
                const SlotId want = ids[c.want];
                const u64 mask = Common::DisabledOptimizations::Load();
                if (road == Road::Walk) {
                    Common::DisabledOptimizations::Store(mask | (u64{1} << 7));
                }
                const SlotId got = lookup(asked, type, c.exact);
                Common::DisabledOptimizations::Store(mask);
                EXPECT_EQ(got, want);
                EXPECT_EQ(lookup(asked, type, c.exact), want) << "repeated";
                Find(Describe(F::eR8G8B8A8Unorm, 16, 16, At(12 * kMiB + unrelated++ * 4096)));
                EXPECT_EQ(lookup(asked, type, c.exact), want) << "after a registration elsewhere";
                EXPECT_EQ(lookup(asked, type, c.exact), want) << "and repeated";
                Common::DisabledOptimizations::Store(mask | (u64{1} << 7));
                EXPECT_EQ(lookup(asked, type, c.exact), want) << "the walk";
                Common::DisabledOptimizations::Store(mask);
            }
        }
    }
}

TEST_F(Lookup, FewerLevelsAreReplaced) {
    ImageInfo one = Describe(F::eR8G8B8A8Unorm, 64, 64, At(0), 1);
    ImageInfo three = one;
    three.levels = 3;  // same address, size and format
    const SlotId old_id = Find(one);
    ::testing::internal::CaptureStderr();
    const SlotId new_id = Find(three);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(new_id, old_id);
    EXPECT_NE(log.find("Image overlap resolve failed"), std::string::npos) << log;
    EXPECT_EQ(ImageOf(new_id).info.levels, 3u);
    EXPECT_FALSE(Listed(old_id, one.guest_address));
    EXPECT_EQ(textures->PageEntry(one.guest_address >> 20), std::vector<SlotId>{new_id});
}

TEST_F(Lookup, ClampViewRangeAndItsFirstEightLines) {
    const SlotId id = Find(Describe(F::eR8G8B8A8Unorm, 64, 64, At(0), 5));
    Image& image = ImageOf(id);
    TextureCache::ImageDesc desc = Request(image.info);
    desc.view_info.range = {3, 0, 2, 1};
    VideoCore::ClampViewRange(desc, image);
    EXPECT_EQ(desc.view_info.range, (VideoCore::SubresourceRange{3, 0, 2, 1})) << "fits: unchanged";
    ::testing::internal::CaptureStdout();
    for (int i = 0; i < 10; ++i) {
        desc.view_info.range = {3, 2, 4, 0};
        desc.view_info.format = F::eR8G8B8A8Srgb;
        VideoCore::ClampViewRange(desc, image);
        EXPECT_EQ(desc.view_info.range, (VideoCore::SubresourceRange{3, 0, 2, 1}));
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string line = fmt::format(
        "Texture cache: view mips 3+4 layers 2+0 clamped to image {:#x} (5 mips, 1 layers, "
        "R8G8B8A8Unorm; requested R8G8B8A8Srgb)\n",
        image.info.guest_address);
    std::string expected;
    for (int i = 0; i < 8; ++i) {
        expected += line;
    }
    EXPECT_EQ(out, expected);
}

TEST_F(Lookup, AddressesPastTheTableAreRefused) {
    ImageInfo info = Describe(F::eR8G8B8A8Unorm, 64, 64, 1ull << 40);
    EXPECT_FALSE(static_cast<bool>(Find(info)));
    info.guest_address = (1ull << 40) - 4096;  // ends past the table
    EXPECT_FALSE(static_cast<bool>(Find(info)));
    EXPECT_TRUE(textures->CollectImages(1ull << 40, 4096).empty());
    textures->InvalidateMemory(1ull << 40, 4096);
}

TEST_F(Lookup, TouchAndRangeLookupsFromOtherThreadsAreSafe) {
    MakeTextures(QuietCard());
    std::vector<SlotId> ids;
    for (u32 i = 0; i < 8; ++i) {
        ids.push_back(Find(Describe(F::eR8G8B8A8Unorm, 64, 64, At(i * kMiB))));
    }
    std::atomic<bool> stop{false};
    std::thread other{[&] {
        while (!stop.load()) {
            for (u32 i = 0; i < ids.size(); ++i) {
                textures->TouchImage(ImageOf(ids[i]));
                (void)textures->FindImageFromRange(At(i * kMiB), 64 * 64 * 4, false);
            }
        }
    }};
    for (u32 round = 0; round < 200; ++round) {
        const VAddr address = At(12 * kMiB + round * 8192);
        Find(Describe(F::eR8G8B8A8Unorm, 32, 32, address));
        textures->InvalidateMemory(address, 64);
        textures->UnmapMemory(address, 4096);
        textures->RunGarbageCollector();
    }
    stop = true;
    other.join();
    EXPECT_EQ(textures->LruOrder().size(), ids.size());
}

// A repeated lookup after each change that could alter what the locked
// lookup does: the same image as it would give (or a new one), found again
// by a page walk where the locked lookup walks, the image stamped with the
// current GPU tick and moved to the LRU's tail when the collector's tick
// moved since its last lookup.
TEST_F(Lookup, ARepeatedLookupFollowsEachChangeBetweenRepeats) {
    MakeTextures(QuietCard());
    const ImageInfo info = Describe(F::eR8G8B8A8Unorm, 64, 64, At(0));
    const auto tick = [&] { return scheduler->GetMasterSemaphore()->CurrentTick(); };
    enum class Change { Nothing, Registered, Collected, Submitted, TickCleared, MemoOff, Unmapped };
    enum class Tail { Other, Found, Registered };
    const struct {
        const char* name;
        Change change;
        bool same_image;
        bool walks;
        Tail tail;
    } cases[] = {
        {"nothing", Change::Nothing, true, false, Tail::Other},
        {"another image registered", Change::Registered, true, false, Tail::Registered},
        {"a collector pass", Change::Collected, true, false, Tail::Found},
        {"a submission", Change::Submitted, true, false, Tail::Other},
        {"the access tick cleared", Change::TickCleared, true, false, Tail::Other},
        {"the memo switched off", Change::MemoOff, true, true, Tail::Other},
        {"the image unmapped", Change::Unmapped, false, true, Tail::Found},
    };
    u32 round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        textures->RunGarbageCollector();  // both images below are touched anew
        const SlotId id = Find(info);
        const u64 serial = ImageOf(id).serial;
        // Another image found after it takes the LRU's tail; repeats of the
        // first within the same ticks leave it there.
        const SlotId other = Find(Describe(F::eR8G8B8A8Unorm, 64, 64, At(2 * kMiB)));
        EXPECT_EQ(Find(info), id);
        EXPECT_EQ(Find(info), id);
        ASSERT_EQ(textures->LruOrder().back(), other);
        SlotId registered{};
        const u64 mask = Common::DisabledOptimizations::Load();
        switch (c.change) {
        case Change::Nothing:
            break;
        case Change::Registered:
            registered = Find(Describe(F::eR8G8B8A8Unorm, 32, 32, At(4 * kMiB + ++round * 8192)));
            break;
        case Change::Collected:
            textures->RunGarbageCollector();
            break;
        case Change::Submitted: {
            const u64 before = tick();
            runtime->ClearImage(ImageOf(other), {0, 0, 1, 1},
                                vk::ClearValue{vk::ClearColorValue{
                                    std::array<float, 4>{0.0f, 0.0f, 0.0f, 1.0f}}});
            Complete();
            ASSERT_NE(tick(), before);
            break;
        }
        case Change::TickCleared:
            ImageOf(id).tick_accessed_last = 0;
            break;
        case Change::MemoOff:
            Common::DisabledOptimizations::Store(mask | (u64{1} << 7));
            break;
        case Change::Unmapped:
            textures->UnmapMemory(info.guest_address, info.guest_size);
            break;
        }
        const u64 walks = textures->PageWalks();
        const SlotId again = Find(info);
        Common::DisabledOptimizations::Store(mask);
        ASSERT_TRUE(again);
        EXPECT_EQ(ImageOf(again).serial == serial, c.same_image);
        EXPECT_EQ(textures->PageWalks(), walks + (c.walks ? 1 : 0));
        EXPECT_EQ(u64{ImageOf(again).tick_accessed_last}, tick());
        const SlotId tail = c.tail == Tail::Other ? other : c.tail == Tail::Found ? again : registered;
        EXPECT_EQ(textures->LruOrder().back(), tail);
        // And once more, without a change: the same answer again.
        EXPECT_EQ(Find(info), again);
        EXPECT_EQ(textures->PageWalks(), walks + (c.walks ? 1 : 0));
    }
}

// Reader threads repeat lookups while this thread registers and drops other
// images, runs the collector and submits: every answer is the image and the
// view range that the locked lookup gives, and the images still hold the
// bytes uploaded into them.
TEST_F(Lookup, RepeatedLookupsOnOtherThreadsWhileTheCacheChanges) {
    MakeTextures(QuietCard());
    struct Target {
        TextureCache::ImageDesc desc;
        SlotId id;
        VideoCore::SubresourceRange range;
        u8 fill = 0;
    };
    std::vector<Target> targets;
    for (u32 i = 0; i < 6; ++i) {
        const ImageInfo info = Describe(F::eR8G8B8A8Unorm, 64, 64, At(i * kMiB));
        const u8 fill = static_cast<u8>(0x10 + i);
        std::memset(Guest(i * kMiB), fill, info.guest_size);
        TextureCache::ImageDesc desc = Request(info);
        const SlotId id = textures->FindImage(desc);
        textures->UpdateImage(id);
        targets.push_back({Request(info), id, desc.view_info.range, fill});
    }
    // Level 1 of a chain: an answer with a level override (the lock's).
    const ImageInfo chain = Describe(F::eR8G8B8A8Unorm, 256, 256, At(8 * kMiB), 3);
    const SlotId chain_id = Find(chain);
    const ImageInfo level1 =
        Describe(F::eR8G8B8A8Unorm, 128, 128, chain.guest_address + chain.mips_layout[1].offset);
    TextureCache::ImageDesc level_desc = Request(level1);
    ASSERT_EQ(textures->FindImage(level_desc), chain_id);
    ASSERT_EQ(level_desc.view_info.range.base_level, 1u);
    targets.push_back({Request(level1), chain_id, level_desc.view_info.range, 0});

    std::atomic<bool> stop{false};
    std::atomic<u64> wrong{0};
    std::atomic<u64> lookups{0};
    const auto read = [&] {
        while (!stop.load()) {
            for (const Target& target : targets) {
                TextureCache::ImageDesc desc = target.desc;
                const SlotId id = textures->FindImage(desc);
                if (id != target.id || desc.view_info.range != target.range) {
                    wrong.fetch_add(1);
                }
                lookups.fetch_add(1, std::memory_order_relaxed);
            }
        }
    };
    std::thread first{read};
    std::thread second{read};
    for (u32 round = 0; round < 400; ++round) {
        const ImageInfo passing =
            Describe(F::eR8G8B8A8Unorm, 32, 32, At(12 * kMiB + (round % 16) * 65536));
        Find(passing);
        if (round % 3 == 0) {
            textures->UnmapMemory(passing.guest_address, passing.guest_size);
        }
        textures->RunGarbageCollector();
        if (round % 32 == 0) {
            Complete();
        }
    }
    // Enough lookups to have raced the changes above.
    while (lookups.load() < 20000) {
        std::this_thread::yield();
    }
    stop = true;
    first.join();
    second.join();
    EXPECT_EQ(wrong.load(), 0u);
    for (const Target& target : targets) {
        if (target.fill != 0) {
            EXPECT_EQ(ReadImage(ImageOf(target.id)),
                      std::vector<u8>(target.desc.info.guest_size, target.fill));
        }
    }
}

// More images than the memo has slots, looked up in turn (shuffled), with
// the texture, storage and exact-format requests of each: every answer is
// the image the walk finds, with the view range the locked lookup gives.
// Then images are freed and others made at the same addresses (one left
// alone where two were, a second beside one, an address emptied and filled
// again), and the answers follow. Once the memo holds what it can, a round
// of the requests of images alone at their address walks no more.
TEST_F(Lookup, LookupsInTurnOverMoreImagesThanTheMemoHoldsFindWhatTheWalkFinds) {
    MakeTextures(QuietCard());
    constexpr u32 kImages = 2400;
    const auto info_at = [&](u32 i, F format) {
        return Describe(format, 16, 16, At(u64{i} * 4096));
    };
    struct Want {
        TextureCache::ImageDesc desc;
        bool exact = false;
        SlotId id;
        VideoCore::SubresourceRange range;
        bool alone = false;  // the image is alone at its address, the range fits
    };
    std::vector<SlotId> unorm(kImages);
    std::vector<SlotId> srgb(kImages);
    for (u32 i = 0; i < kImages; ++i) {
        unorm[i] = Find(info_at(i, F::eR8G8B8A8Unorm));
        if (i % 5 == 0) {
            srgb[i] = Find(info_at(i, F::eR8G8B8A8Srgb), BindingType::Texture, true);
            ASSERT_NE(srgb[i], unorm[i]);
        }
    }
    const auto want = [&](const ImageInfo& info, BindingType type, bool exact, SlotId id,
                          bool alone, u32 levels = 1) {
        Want w;
        w.desc = Request(info, type);
        w.desc.view_info.range.levels = levels;
        w.exact = exact;
        w.id = id;
        w.range = w.desc.view_info.range;
        w.range.levels = 1;  // a range past the image's one level is clamped
        w.alone = alone && levels == 1;
        return w;
    };
    std::mt19937 random{201};
    const auto check = [&](const std::vector<Want>& wants, u32 rounds) {
        std::vector<u32> order(wants.size());
        for (u32 k = 0; k < order.size(); ++k) {
            order[k] = k;
        }
        for (u32 round = 0; round < rounds; ++round) {
            std::shuffle(order.begin(), order.end(), random);
            for (const u32 k : order) {
                const Want& w = wants[k];
                TextureCache::ImageDesc desc = w.desc;
                ASSERT_EQ(textures->FindImage(desc, w.exact), w.id)
                    << "request " << k << " at " << std::hex << w.desc.info.guest_address;
                ASSERT_EQ(desc.view_info.range, w.range) << "request " << k;
            }
        }
        // The requests of images alone at their address, in turn again.
        const u64 walks = textures->PageWalks();
        for (const u32 k : order) {
            if (wants[k].alone) {
                TextureCache::ImageDesc desc = wants[k].desc;
                ASSERT_EQ(textures->FindImage(desc, wants[k].exact), wants[k].id);
            }
        }
        EXPECT_EQ(textures->PageWalks(), walks);
    };

    std::vector<Want> wants;
    for (u32 i = 0; i < kImages; ++i) {
        const ImageInfo u = info_at(i, F::eR8G8B8A8Unorm);
        const ImageInfo s = info_at(i, F::eR8G8B8A8Srgb);
        if (srgb[i]) {
            wants.push_back(want(u, BindingType::Texture, true, unorm[i], false));
            wants.push_back(want(s, BindingType::Texture, true, srgb[i], false));
            // Without the exact format the later one.
            wants.push_back(want(u, BindingType::Storage, false, srgb[i], false));
        } else {
            wants.push_back(want(u, BindingType::Texture, false, unorm[i], true, i % 7 == 0 ? 2 : 1));
            wants.push_back(want(s, BindingType::Texture, false, unorm[i], true));
            wants.push_back(want(u, BindingType::Storage, false, unorm[i], true));
            wants.push_back(want(u, BindingType::Texture, true, unorm[i], true));
        }
    }
    check(wants, 3);

    // Changes at some addresses; the requests there follow them.
    wants.clear();
    for (u32 i = 0; i < kImages; ++i) {
        const ImageInfo u = info_at(i, F::eR8G8B8A8Unorm);
        const ImageInfo s = info_at(i, F::eR8G8B8A8Srgb);
        if (i % 11 == 0) {
            // Emptied and filled again.
            textures->UnmapMemory(u.guest_address, u.guest_size);
            ASSERT_TRUE(textures->CollectImages(u.guest_address, u.guest_size).empty());
            unorm[i] = Find(u);
            srgb[i] = {};
        } else if (srgb[i] && i % 2 == 0) {
            // The sRGB image is left alone there.
            textures->FreeImage(unorm[i]);
            unorm[i] = {};
        } else if (!srgb[i] && i % 3 == 0) {
            // A second image beside the one there.
            srgb[i] = Find(s, BindingType::Texture, true);
        }
        if (unorm[i] && srgb[i]) {
            wants.push_back(want(u, BindingType::Texture, true, unorm[i], false));
            wants.push_back(want(s, BindingType::Texture, true, srgb[i], false));
            // Without the exact format the later one (by a request the memo
            // never answered otherwise).
            wants.push_back(want(i % 5 == 0 ? u : s, BindingType::Storage, false, srgb[i], false));
        } else {
            const SlotId only = unorm[i] ? unorm[i] : srgb[i];
            wants.push_back(want(u, BindingType::Texture, false, only, true));
            wants.push_back(want(s, BindingType::Storage, false, only, true, i % 7 == 0 ? 2 : 1));
            wants.push_back(want(unorm[i] ? u : s, BindingType::Texture, true, only, true));
        }
    }
    check(wants, 2);

    // A tick written through the image (as the rasterizer stamps the images
    // it binds) is the one the lookups read: with every image's cleared,
    // each lookup is answered under the lock, which stamps it again.
    const u64 now = scheduler->GetMasterSemaphore()->CurrentTick();
    for (const Want& w : wants) {
        ImageOf(w.id).tick_accessed_last = 0;
    }
    for (const Want& w : wants) {
        TextureCache::ImageDesc desc = w.desc;
        ASSERT_EQ(textures->FindImage(desc, w.exact), w.id);
        ASSERT_EQ(u64{ImageOf(w.id).tick_accessed_last}, now) << "request at " << std::hex
                                                               << w.desc.info.guest_address;
    }
}

// Lookups in turn on other threads over more images than the memo holds,
// while this thread makes and frees other images (the index of images alone
// at their address grows and its records move under the readers) and runs
// the collector: every answer is the image and view range made for the
// request.
TEST_F(Lookup, LookupsInTurnOnOtherThreadsWhileImagesComeAndGo) {
    MakeTextures(QuietCard());
    constexpr u32 kTargets = 1500;
    struct Target {
        TextureCache::ImageDesc desc;
        SlotId id;
    };
    std::vector<Target> targets;
    for (u32 i = 0; i < kTargets; ++i) {
        const ImageInfo info = Describe(F::eR8G8B8A8Unorm, 16, 16, At(u64{i} * 4096));
        TextureCache::ImageDesc desc = Request(info, i % 2 == 0 ? BindingType::Texture
                                                                : BindingType::Storage);
        const SlotId id = textures->FindImage(desc);
        targets.push_back({desc, id});
    }
    std::atomic<bool> stop{false};
    std::atomic<u64> wrong{0};
    std::atomic<u64> lookups{0};
    const auto read = [&](u32 seed) {
        u64 k = seed;
        while (!stop.load()) {
            k = (k + 7919) % kTargets;
            const Target& target = targets[k];
            TextureCache::ImageDesc desc = target.desc;
            if (textures->FindImage(desc) != target.id ||
                desc.view_info.range != target.desc.view_info.range) {
                wrong.fetch_add(1);
            }
            lookups.fetch_add(1, std::memory_order_relaxed);
        }
    };
    std::thread first{read, 1u};
    std::thread second{read, 700u};
    // Others, 2 KiB past the targets' addresses: 1,500 at first (the index
    // grows past 4,096 slots), then half of them freed and made again.
    std::vector<SlotId> others;
    for (u32 i = 0; i < kTargets; ++i) {
        others.push_back(Find(Describe(F::eR8G8B8A8Unorm, 16, 16, At(u64{i} * 4096 + 2048))));
    }
    for (u32 round = 0; round < 4; ++round) {
        for (u32 i = round % 2; i < kTargets; i += 2) {
            const ImageInfo other = Describe(F::eR8G8B8A8Unorm, 16, 16, At(u64{i} * 4096 + 2048));
            textures->UnmapMemory(other.guest_address, other.guest_size);  // frees it, locked
            others[i] = Find(other);
        }
        textures->RunGarbageCollector();
    }
    while (lookups.load() < 200000) {
        std::this_thread::yield();
    }
    stop = true;
    first.join();
    second.join();
    EXPECT_EQ(wrong.load(), 0u);
}

// One script of lookups and changes run on two texture caches side by side:
// one as it runs, one with the memo switched off, where every lookup walks
// and touches its image in the LRU at once. More images than the memo holds,
// looked up in turn (texture and storage requests), so that the roads
// without the lock answer most of them: the mirror of a memo entry and the
// index of images alone at their address, stamping the first lookup of an
// image after a submission themselves and leaving its move in the LRU to the
// lock's holder. After every step both caches hold the same: the same image
// for every request, the same LRU order, the same GPU and collector ticks on
// every image.
TEST_F(Lookup, TheRoadsWithoutTheLockLeaveWhatTheWalkLeaves) {
    MakeTextures(QuietCard());
    std::unique_ptr<TextureCache> walked = std::make_unique<TextureCache>(
        *instance, *scheduler, *runtime, nullptr, *cache, *pages, QuietCard(),
        &BufferCacheTest::TestClock);
    constexpr u32 kImages = 1500;
    const u64 walk_bit = u64{1} << 7;
    const u64 mask = Common::DisabledOptimizations::Load();
    struct Key {
        VAddr address;
        F format;
        bool operator==(const Key&) const = default;
    };
    const auto key_of = [](TextureCache& c, SlotId id) {
        return Key{c.GetImage(id).info.guest_address, c.GetImage(id).info.pixel_format};
    };
    struct Asked {
        u32 image;
        F format;
        BindingType type;
        bool exact;
    };
    std::vector<Asked> asked;
    for (u32 i = 0; i < kImages; ++i) {
        asked.push_back({i, F::eR8G8B8A8Unorm, i % 3 == 0 ? BindingType::Storage : BindingType::Texture,
                         false});
    }
    const auto address_of = [&](u32 i) { return At(u64{i} * 4096); };
    // Runs `work` on both caches, the walked one with the memo off.
    const auto both = [&](const auto& work) {
        work(*textures);
        Common::DisabledOptimizations::Store(mask | walk_bit);
        work(*walked);
        Common::DisabledOptimizations::Store(mask);
    };
    const auto compare = [&](const char* step) {
        SCOPED_TRACE(step);
        std::vector<SlotId> lru = textures->LruOrder();
        std::vector<SlotId> walked_lru = walked->LruOrder();
        ASSERT_EQ(lru.size(), walked_lru.size());
        ASSERT_EQ(lru.size(), textures->RegisteredCount()) << "each registered image once";
        for (size_t k = 0; k < lru.size(); ++k) {
            ASSERT_EQ(key_of(*textures, lru[k]), key_of(*walked, walked_lru[k])) << "LRU place " << k;
            const Image& a = textures->GetImage(lru[k]);
            const Image& b = walked->GetImage(walked_lru[k]);
            ASSERT_EQ(u64{a.tick_accessed_last}, u64{b.tick_accessed_last}) << "LRU place " << k;
            ASSERT_EQ(u64{a.lru_tick}, u64{b.lru_tick}) << "LRU place " << k;
        }
    };
    std::mt19937 random{210};
    const auto look_up = [&](const char* step) {
        SCOPED_TRACE(step);
        std::vector<u32> order(asked.size());
        for (u32 k = 0; k < order.size(); ++k) {
            order[k] = k;
        }
        std::shuffle(order.begin(), order.end(), random);
        for (const u32 k : order) {
            const Asked& a = asked[k];
            const ImageInfo info = Describe(a.format, 16, 16, address_of(a.image));
            TextureCache::ImageDesc desc = Request(info, a.type);
            const SlotId got = textures->FindImage(desc, a.exact);
            TextureCache::ImageDesc walked_desc = Request(info, a.type);
            Common::DisabledOptimizations::Store(mask | walk_bit);
            const SlotId want = walked->FindImage(walked_desc, a.exact);
            Common::DisabledOptimizations::Store(mask);
            ASSERT_TRUE(got && want);
            ASSERT_EQ(key_of(*textures, got), key_of(*walked, want)) << "request " << k;
            ASSERT_EQ(desc.view_info.range, walked_desc.view_info.range) << "request " << k;
        }
        compare(step);
    };
    const auto submit = [&] {
        Complete();
        both([](TextureCache& c) { c.RunGarbageCollector(); });
    };

    look_up("the first lookups");
    look_up("again");
    submit();
    const u64 walks = textures->PageWalks();
    look_up("the first lookups after a submission");
    EXPECT_EQ(textures->PageWalks(), walks) << "answered beside the walk";
    both([](TextureCache& c) { c.RunGarbageCollector(); });
    look_up("after a collector run alone");
    // Compatible images made later at some addresses, asked for exactly and
    // not (the later one by every road).
    for (u32 i = 0; i < kImages; i += 9) {
        const ImageInfo srgb = Describe(F::eR8G8B8A8Srgb, 16, 16, address_of(i));
        both([&](TextureCache& c) {
            TextureCache::ImageDesc desc = Request(srgb);
            ASSERT_TRUE(c.FindImage(desc, true));
        });
        asked.push_back({i, F::eR8G8B8A8Srgb, BindingType::Texture, true});
        asked.push_back({i, F::eR8G8B8A8Unorm, BindingType::Texture, true});
    }
    look_up("after images at the same addresses");
    submit();
    look_up("after a submission");
    // CPU writes over some images, GPU writes at others.
    both([&](TextureCache& c) {
        for (u32 i = 0; i < kImages; i += 7) {
            c.InvalidateMemory(address_of(i), 16 * 16 * 4);
        }
        for (u32 i = 3; i < kImages; i += 11) {
            c.InvalidateMemoryFromGPU(address_of(i), 16 * 16 * 4);
            TextureCache::ImageDesc desc = Request(Describe(F::eR8G8B8A8Unorm, 16, 16, address_of(i)));
            c.GetImage(c.FindImage(desc)).flags |= ImageFlagBits::GpuModified;
        }
    });
    look_up("after CPU and GPU writes");
    submit();
    // The rasterizer's touches of the images it binds (each its first at
    // this collector tick: they go to the LRU's tail in their order), then
    // lookups.
    std::vector<Key> touched;
    for (u32 i = 0; i < kImages; i += 5) {
        touched.push_back({address_of((i * 7) % kImages), F::eUndefined});
    }
    both([&](TextureCache& c) {
        for (Key& key : touched) {
            const SlotId id = c.FindImageFromRange(key.address, 16 * 16 * 4, false);
            ASSERT_TRUE(id);
            key.format = c.GetImage(id).info.pixel_format;
            c.TouchImage(c.GetImage(id));
        }
    });
    compare("after touches");
    {
        const std::vector<SlotId> lru = textures->LruOrder();
        ASSERT_GE(lru.size(), touched.size());
        for (size_t k = 0; k < touched.size(); ++k) {
            ASSERT_EQ(key_of(*textures, lru[lru.size() - touched.size() + k]), touched[k])
                << "touch " << k << " in its place at the tail";
        }
    }
    look_up("after touches and a submission");
    // Images unmapped (and asked for again: made anew), others registered.
    both([&](TextureCache& c) {
        for (u32 i = 1; i < kImages; i += 13) {
            c.UnmapMemory(address_of(i), 4096);
        }
    });
    compare("after unmapping");
    submit();
    look_up("after unmapping and a submission");
    for (u32 i = kImages; i < kImages + 200; ++i) {
        asked.push_back({i, F::eR8G8B8A8Unorm, BindingType::Texture, false});
    }
    look_up("with images registered among the lookups");
    submit();
    look_up("and after a submission");
    for (u32 round = 0; round < 3; ++round) {
        both([](TextureCache& c) { c.RunGarbageCollector(); });
        submit();
        look_up("in the frames after");
    }
    scheduler->Finish();
    scheduler->PopPendingOperations();
    walked.reset();
}

class Overlaps : public TextureCacheFixture {};

TEST_F(Overlaps, LevelOneOfAChainIsServedAsAView) {
    const ImageInfo chain = Describe(F::eR8G8B8A8Unorm, 256, 256, At(0), 3);
    const SlotId chain_id = Find(chain);
    const ImageInfo level1 =
        Describe(F::eR8G8B8A8Unorm, 128, 128, chain.guest_address + chain.mips_layout[1].offset);
    const TextureCache::OverlapResult result =
        textures->ResolveOverlap(level1, BindingType::Texture, chain_id, {});
    EXPECT_EQ(result.image_id, chain_id);
    EXPECT_EQ(result.view_mip, 1);
    EXPECT_EQ(result.view_slice, 0);
}

TEST_F(Overlaps, AnInsideRequestThatIsNoLevelDeletesOnlyOldImages) {
    const ImageInfo big = Describe(F::eR8G8B8A8Unorm, 256, 256, At(0), 1);
    const ImageInfo inside = Describe(F::eR8G8B8A8Unorm, 64, 64, At(64 * 1024));
    const SlotId recent = Find(big);
    EXPECT_NE(Find(inside), recent);
    EXPECT_TRUE(ImageOf(recent).flags & ImageFlagBits::Registered) << "used in the last 32 ticks";
    // Age it past 32 submissions.
    for (int i = 0; i < 34; ++i) {
        scheduler->Flush();
    }
    textures->FreeImage(textures->FindImageFromRange(inside.guest_address, inside.guest_size, false));
    const SlotId fresh = Find(inside);
    EXPECT_FALSE(Listed(recent, big.guest_address)) << "old: deleted";
    EXPECT_EQ(textures->CollectImages(big.guest_address, big.guest_size),
              TextureCache::CollectedImages{fresh});
}

TEST_F(Overlaps, ACachedLevelIsCopiedIntoTheMergedImage) {
    const ImageInfo chain = Describe(F::eR8G8B8A8Unorm, 256, 256, At(0), 9);
    const ImageInfo level1 =
        Describe(F::eR8G8B8A8Unorm, 128, 128, chain.guest_address + chain.mips_layout[1].offset);
    const SlotId small = Find(level1);
    // Without a merged image the cached one stays.
    EXPECT_FALSE(static_cast<bool>(
        textures->ResolveOverlap(chain, BindingType::Texture, small, {}).image_id));
    EXPECT_TRUE(ImageOf(small).flags & ImageFlagBits::Registered);
    const SlotId merged = textures->InsertImage(chain);
    textures->RegisterImage(merged);
    const TextureCache::OverlapResult result =
        textures->ResolveOverlap(chain, BindingType::Texture, small, merged);
    EXPECT_EQ(result.image_id, merged);
    EXPECT_FALSE(Listed(small, level1.guest_address)) << "copied and deleted";
}

TEST_F(Overlaps, R32UintOverR32Sfloat) {
    const ImageInfo as_float = Describe(F::eR32Sfloat, 64, 64, At(0));
    ImageInfo as_uint = as_float;
    as_uint.pixel_format = F::eR32Uint;
    const SlotId cached = Find(as_float);
    EXPECT_EQ(textures->ResolveOverlap(as_uint, BindingType::Texture, cached, {}).image_id, cached);
    EXPECT_EQ(Find(as_uint), cached);
    // With the exact format the compatible image stays and one of the
    // requested format is made beside it.
    const SlotId beside = Find(as_uint, BindingType::Texture, true);
    EXPECT_NE(beside, cached);
    EXPECT_TRUE(ImageOf(cached).flags & ImageFlagBits::Registered);
}

TEST_F(Overlaps, AnIncompatibleFormatAtTheSameAddressGetsAnImageOfItsOwn) {
    // The same layout of 64-bit 4x4 blocks, but a view of BC1 blocks as BC4
    // ones is refused.
    const auto blocks = [this](F format) {
        ImageInfo info = Describe(format, 64, 64, At(0), 1,
                                  AmdGpu::TileMode::DisplayLinearAligned, 64);
        info.props |= ImageInfo::Props::BlockCoded;
        info.UpdateSize();
        return info;
    };
    const ImageInfo bc1 = blocks(F::eBc1RgbaUnormBlock);
    const ImageInfo bc4 = blocks(F::eBc4UnormBlock);
    const SlotId cached = Find(bc1);
    EXPECT_FALSE(static_cast<bool>(
        textures->ResolveOverlap(bc4, BindingType::Texture, cached, {}).image_id));
    const SlotId made = Find(bc4);
    EXPECT_NE(made, cached);
    EXPECT_EQ(ImageOf(made).info.pixel_format, F::eBc4UnormBlock);
    EXPECT_TRUE(Listed(cached, bc1.guest_address)) << "the cached image stays";
}

struct SameAddressCase {
    const char* name;
    bool other_pitch;  ///< else another tile mode, with a larger request
    bool old;          ///< unused for more than 32 submissions
};

class SameAddressOverlaps : public TextureCacheFixture,
                            public ::testing::WithParamInterface<SameAddressCase> {};

TEST_P(SameAddressOverlaps, OnlyOldImagesAreDeleted) {
    const SameAddressCase& c = GetParam();
    const ImageInfo cached_info = Describe(F::eR8G8B8A8Unorm, 64, 64, At(0));
    ImageInfo request = cached_info;
    if (c.other_pitch) {
        request.pitch = 128;
        request.UpdateSize();
    } else {
        request = Describe(F::eR8G8B8A8Unorm, 64, 64, At(0), 1, TileMode::Display2DThin);
        request.guest_size = std::max(request.guest_size, cached_info.guest_size * 2);
        ASSERT_EQ(request.pitch, cached_info.pitch) << "the same layout";
    }
    const SlotId cached = Find(cached_info);
    if (c.old) {
        for (int i = 0; i < 34; ++i) {
            scheduler->Flush();
        }
    }
    const TextureCache::OverlapResult result =
        textures->ResolveOverlap(request, BindingType::Texture, cached, {});
    EXPECT_FALSE(static_cast<bool>(result.image_id));
    EXPECT_EQ(result.view_mip, -1);
    EXPECT_EQ(Listed(cached, cached_info.guest_address), !c.old);
}

INSTANTIATE_TEST_SUITE_P(Cases, SameAddressOverlaps,
                         ::testing::Values(SameAddressCase{"OtherPitchRecent", true, false},
                                           SameAddressCase{"OtherPitchOld", true, true},
                                           SameAddressCase{"OtherTileModeRecent", false, false},
                                           SameAddressCase{"OtherTileModeOld", false, true}),
                         [](const auto& info) { return std::string{info.param.name}; });

TEST_F(Overlaps, AnImageInsideThatIsNoLevelOfTheRequestStays) {
    const ImageInfo chain = Describe(F::eR8G8B8A8Unorm, 256, 256, At(0), 9);
    // At the address of level 1, but not of its size.
    const ImageInfo odd =
        Describe(F::eR8G8B8A8Unorm, 96, 96, chain.guest_address + chain.mips_layout[1].offset);
    const SlotId inside = Find(odd);
    const SlotId merged = textures->InsertImage(chain);
    textures->RegisterImage(merged);
    EXPECT_EQ(textures->ResolveOverlap(chain, BindingType::Texture, inside, merged).image_id,
              merged);
    EXPECT_TRUE(Listed(inside, odd.guest_address));
}

TEST_F(Overlaps, AnAttachmentInsideTheRequestIsDroppedNotCopied) {
    const ImageInfo chain = Describe(F::eR8G8B8A8Unorm, 256, 256, At(0), 9);
    const ImageInfo level1 =
        Describe(F::eR8G8B8A8Unorm, 128, 128, chain.guest_address + chain.mips_layout[1].offset);
    const SlotId target = Find(level1);
    ImageOf(target).binding = 0x2;
    const SlotId merged = textures->InsertImage(chain);
    textures->RegisterImage(merged);
    EXPECT_EQ(textures->ResolveOverlap(chain, BindingType::Texture, target, merged).image_id,
              merged);
    // The deletion is deferred past the current tick: the slot still holds it.
    EXPECT_EQ(ImageOf(target).binding & 0x4u, 0x4u) << "stale";
    EXPECT_EQ(ImageOf(merged).binding & 0x2u, 0x2u) << "bound as the attachment now";
    EXPECT_FALSE(Listed(target, level1.guest_address));
}

TEST_F(Overlaps, ExpandImageUploadsThenCopiesTheOldImageOver) {
    const ImageInfo small = Describe(F::eR8G8B8A8Unorm, 64, 64, At(0), 1);
    const ImageInfo larger = Describe(F::eR8G8B8A8Unorm, 64, 64, At(0), 4);
    ASSERT_GT(larger.guest_size, small.guest_size);
    std::memset(Guest(0), 0x11, larger.guest_size);
    const SlotId old_id = Find(small);
    textures->UpdateImage(old_id);
    // The GPU's copy of level 0 differs from guest memory now.
    Image& old_image = ImageOf(old_id);
    runtime->ClearImage(old_image, {0, 0, 1, 1}, vk::ClearValue{vk::ClearColorValue{
                                                     std::array<float, 4>{1.0f, 0.0f, 0.0f, 1.0f}}});
    const SlotId new_id = Find(larger);
    EXPECT_NE(new_id, old_id);
    EXPECT_EQ(ImageOf(new_id).info.levels, 4u);
    EXPECT_FALSE(ImageOf(new_id).flags & ImageFlagBits::Dirty) << "uploaded";
    EXPECT_EQ(ImageOf(new_id).track_addr, larger.guest_address) << "watched";
    const std::vector<u8> level0 = ReadImage(ImageOf(new_id));
    for (size_t i = 0; i < 64 * 4; i += 4) {
        ASSERT_EQ(level0[i], 0xFF) << i;
        ASSERT_EQ(level0[i + 1], 0x00) << i;
    }
}

struct DepthCase {
    BindingType binding;
    bool cached_depth;
    bool request_depth;
    bool kept;
    vk::Format request_depth_format = F::eD32Sfloat;  ///< with its bits below
    u32 request_depth_bits = 32;
};

class DepthOverlaps : public TextureCacheFixture,
                      public ::testing::WithParamInterface<DepthCase> {};

TEST_P(DepthOverlaps, KeptOrRecreatedByBindingType) {
    const DepthCase& c = GetParam();
    const auto describe = [&](bool depth, vk::Format depth_format, u32 depth_bits) {
        ImageInfo info = depth ? Describe(depth_format, 64, 64, At(0), 1,
                                          TileMode::DisplayLinearAligned, depth_bits)
                               : Describe(F::eR32Sfloat, 64, 64, At(0));
        if (depth) {
            info.props |= ImageInfo::Props::Depth;
        }
        return info;
    };
    const ImageInfo cached_info = describe(c.cached_depth, F::eD32Sfloat, 32);
    const SlotId cached = textures->InsertImage(cached_info);
    textures->RegisterImage(cached);
    ImageOf(cached).usage = 0x8;
    const SlotId result =
        textures->ResolveDepthOverlap(
            describe(c.request_depth, c.request_depth_format, c.request_depth_bits), c.binding,
            cached);
    if (c.kept) {
        EXPECT_EQ(result, cached);
        return;
    }
    ASSERT_TRUE(static_cast<bool>(result));
    EXPECT_NE(result, cached);
    EXPECT_FALSE(Listed(cached, cached_info.guest_address));
    const Image& made = ImageOf(result);
    EXPECT_EQ(made.info.IsDepth(), c.request_depth);
    EXPECT_EQ(made.usage, 0x8u) << "usage carried over";
    EXPECT_EQ(made.flags & ImageFlagBits::Dirty, 0u) << "contents come from the old image";
    EXPECT_EQ(made.info.htile_clear_mask, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Bindings, DepthOverlaps,
    ::testing::Values(DepthCase{BindingType::Texture, true, false, true},
                      DepthCase{BindingType::Texture, false, true, false},
                      DepthCase{BindingType::Storage, true, false, false},
                      DepthCase{BindingType::Storage, false, true, true},
                      DepthCase{BindingType::RenderTarget, false, true, true},
                      DepthCase{BindingType::RenderTarget, true, false, false},
                      DepthCase{BindingType::DepthTarget, true, true, true},
                      DepthCase{BindingType::DepthTarget, false, true, false},
                      DepthCase{BindingType::DepthTarget, true, true, false, F::eD16Unorm, 16},
                      DepthCase{BindingType::VideoOut, true, false, true},
                      DepthCase{BindingType::VideoOut, false, true, true}));

TEST_F(Overlaps, ADepthTargetRequestCannotReplaceADepthImageAsAColourTarget) {
    ImageInfo depth = Describe(F::eD32Sfloat, 64, 64, At(0));
    depth.props |= ImageInfo::Props::Depth;
    const SlotId cached = textures->InsertImage(depth);
    textures->RegisterImage(cached);
    EXPECT_EXIT(textures->ResolveDepthOverlap(depth, BindingType::RenderTarget, cached),
                ::testing::ExitedWithCode(23), "Assertion Failed!");
}

TEST_F(Overlaps, TheSameAddressStopDescribesBothImages) {
    // Same address, format and tile mode; the request is larger with the
    // same levels and layers.
    const ImageInfo cached_info = Describe(F::eR8G8B8A8Unorm, 64, 64, At(0));
    ImageInfo request = cached_info;
    request.guest_size = cached_info.guest_size * 2;
    const SlotId cached = Find(cached_info);
    EXPECT_EXIT(
        {
            std::fflush(stderr);
            textures->ResolveOverlap(request, BindingType::Texture, cached, {});
        },
        ::testing::ExitedWithCode(23),
        "Unresolvable image overlap with equal memory address:\n=== OLD IMAGE \\(cached\\) "
        "===\n  Address: .*  Safe to delete: false\n  isPow2:         false\n  Alt tile:       "
        "false\n\n=== NEW IMAGE \\(requested\\) ===\n.*=== COMPARISON ===\n  Same format:     "
        "      true\n.*  Old size <= new size:  true\n  Expected size \\(calc\\):  16384 "
        "bytes\n  Size ratio \\(new/expected\\): 2.00x\n  Size ratio \\(new/old\\):  2.00x\n  Old "
        "vs expected diff:  0 bytes \\(\\+0.00%\\)\n  New vs expected diff:  16384 bytes "
        "\\(\\+100.00%\\)\n  Merged image ID:       4294967295\n  Binding type:          0\n.*Age "
        "\\(ticks since last access\\): 0.*Encountered unresolvable image overlap with equal "
        "memory address.");
}

class Uploads : public TextureCacheFixture {};

class Portraits : public TextureCacheFixture {
protected:
    void TearDown() override {
        for (s32 slot = 0; slot < 4; ++slot) {
            Core::Quillmoor::SetPortraitSlot(slot, std::nullopt);
        }
        TextureCacheFixture::TearDown();
    }

    /// Sets the slot's picture: a 128 × 128 ramp with a colour of its own.
    static std::vector<u8> SetPicture(int slot, u32 version, u8 tint) {
        std::vector<u8> picture(QmPortraits::kPictureBytes);
        for (u32 y = 0; y < 128; ++y) {
            for (u32 x = 0; x < 128; ++x) {
                u8* p = picture.data() + (y * 128 + x) * 4;
                p[0] = static_cast<u8>(2 * x);
                p[1] = static_cast<u8>(2 * y);
                p[2] = tint;
                p[3] = 0xFF;
            }
        }
        Core::Quillmoor::SetPortraitSlot(slot, Core::Quillmoor::Portrait{picture, version});
        return picture;
    }

    /// Level 0 of what the slot of `size` should show of `picture`.
    static std::vector<u8> Shown(const std::vector<u8>& picture, u32 size, bool bgra) {
        const int shown = QmPortraits::ShownPixels(static_cast<int>(VideoCore::PortraitOutputHeight()));
        std::vector<u8> fitted = QmPortraits::FitToScreen(picture, 128, static_cast<int>(size), shown);
        std::vector<u8> chain = QmPortraits::MipChain(fitted, bgra, 1, static_cast<int>(size));
        return chain;
    }

    /// Fills guest memory at `offset` with `size` squared marker pixels.
    void FillMarker(u64 offset, u32 size, int slot) {
        const u32 word = QmPortraits::MarkerWord(slot);
        for (u32 i = 0; i < size * size; ++i) {
            std::memcpy(Guest(offset) + 4 * i, &word, 4);
        }
    }

    VideoCore::ImageView& Bind(SlotId id) {
        return textures->FindTexture(id, Request(ImageOf(id).info), nullptr);
    }
};

// A square texture of slot 1's marker colour shows the member's picture,
// fitted to the shown size, in RGBA and in BGRA order; a new picture version
// fills it again; one pixel off the marker is an ordinary texture.
TEST_F(Portraits, ASlotTextureShowsItsPictureAndFollowsItsVersion) {
    const struct {
        const char* name;
        F format;
        u32 size;
        bool bgra;
    } cases[] = {
        {"64, RGBA", F::eR8G8B8A8Unorm, 64, false},
        {"128, BGRA sRGB", F::eB8G8R8A8Srgb, 128, true},
    };
    u64 offset = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FillMarker(offset, c.size, 1);
        const ImageInfo info = Describe(c.format, c.size, c.size, At(offset), 1);
        offset += 0x20000;
        const std::vector<u8> first = SetPicture(1, 3, 0x40);
        const SlotId id = Find(info);
        Bind(id);
        EXPECT_EQ(ImageOf(id).portrait_slot, 1u);
        EXPECT_EQ(ImageOf(id).portrait_version, 3u);
        EXPECT_EQ(ReadImage(ImageOf(id)), Shown(first, c.size, c.bgra));

        // A new version: filled again at the next lookup.
        const std::vector<u8> second = SetPicture(1, 4, 0xC0);
        Bind(id);
        EXPECT_EQ(ImageOf(id).portrait_version, 4u);
        EXPECT_EQ(ReadImage(ImageOf(id)), Shown(second, c.size, c.bgra));
    }

    // One pixel off the marker: uploaded as the guest holds it.
    FillMarker(offset, 64, 0);
    Guest(offset)[4 * 77 + 1] = 0xC5;
    std::vector<u8> guest(Guest(offset), Guest(offset) + 64 * 64 * 4);
    const SlotId plain = Find(Describe(F::eR8G8B8A8Unorm, 64, 64, At(offset), 1));
    Bind(plain);
    EXPECT_EQ(ImageOf(plain).portrait_slot, ~0u);
    EXPECT_EQ(ReadImage(ImageOf(plain)), guest);

    // A slot without a picture shows transparent black.
    FillMarker(offset + 0x20000, 64, 2);
    const SlotId empty = Find(Describe(F::eR8G8B8A8Unorm, 64, 64, At(offset + 0x20000), 1));
    Bind(empty);
    EXPECT_EQ(ImageOf(empty).portrait_slot, 2u);
    EXPECT_EQ(ReadImage(ImageOf(empty)), std::vector<u8>(64 * 64 * 4, 0));
}

// A rendered 560 × 768 B8G8R8A8 sRGB target handed out as a texture reaches
// the co-op side in RGBA order.
TEST_F(Portraits, TheStatusModelIsCapturedWithRedAndBlueExchanged) {
    const ImageInfo info = Describe(F::eB8G8R8A8Srgb, 560, 768, At(0));
    const SlotId id = Find(info, BindingType::RenderTarget);
    textures->FindRenderTarget(id, Request(info, BindingType::RenderTarget));
    Image& image = ImageOf(id);
    // B8G8R8A8: red 1.0 and blue 0.0 land as bytes (00, 00, FF, FF).
    runtime->ClearImage(image, {0, 0, 1, 1}, vk::ClearValue{vk::ClearColorValue{
                                                 std::array<float, 4>{1.0f, 0.0f, 0.0f, 1.0f}}});
    Bind(id);
    Complete();
    std::optional<Core::Quillmoor::StatusModel> model;
    for (const auto give_up = QmTest::GiveUpTime(); !(model = Core::Quillmoor::LastStatusModel()) && QmTest::TestClock::now() < give_up;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(model.has_value());
    EXPECT_EQ(model->width, 560);
    EXPECT_EQ(model->height, 768);
    ASSERT_EQ(model->pixels.size(), 560u * 768 * 4);
    EXPECT_EQ(model->pixels[0], 0xFF);  // red first
    EXPECT_EQ(model->pixels[2], 0x00);
    EXPECT_EQ(model->pixels[4 * 1000 + 3], 0xFF);
}

TEST_F(Uploads, ATiledGuestImageMatchesTheReferenceDetiler) {
    const ImageInfo info = Describe(F::eR8G8B8A8Unorm, 128, 128, At(0), 1, TileMode::Display2DThin);
    ASSERT_GT(info.guest_size, 0u);
    const std::vector<u8> tiled = RandomBytes(info.guest_size, 36);
    std::memcpy(Guest(0), tiled.data(), tiled.size());
    const SlotId id = Find(info);
    textures->UpdateImage(id);
    EXPECT_EQ(ImageOf(id).flags & ImageFlagBits::Dirty, 0u);
    const ImageInfo::MipInfo& mip = info.mips_layout[0];
    const CpuTiling::Mip reference{mip.size, mip.pitch, mip.height, mip.offset};
    const std::vector<u8> linear =
        CpuTiling::Detile({static_cast<u32>(info.tile_mode), 32, 1, info.bank_swizzle},
                          std::span{&reference, 1}, tiled);
    const std::vector<u8> read = ReadImage(ImageOf(id));
    ASSERT_EQ(read.size(), size_t{mip.pitch} * info.height * 4);
    for (u32 y = 0; y < info.height; ++y) {
        ASSERT_EQ(std::memcmp(read.data() + y * mip.pitch * 4, linear.data() + y * mip.pitch * 4,
                              info.width * 4),
                  0)
            << "row " << y;
    }
}

TEST_F(Uploads, AnUnchangedImageKeepsItsCopyUntilTheGpuDrawsItAndAWriteIntoItIsSeen) {
    // A whole image in the last 256 bytes of a page.
    const ImageInfo info = Describe(F::eR8G8B8A8Unorm, 16, 4, At(4096 - 256));
    ASSERT_EQ(info.guest_size, 256u);
    std::memset(Guest(0), 0x22, 4096);
    const SlotId id = Find(info);
    textures->UpdateImage(id);
    Image& image = ImageOf(id);
    // A CPU write that shares the image's page only: the guest bytes hash as
    // those of the upload the GPU's copy was made from, and the upload is
    // skipped.
    Guest(0)[0] = 0x22;
    EXPECT_TRUE(image.flags & ImageFlagBits::MaybeCpuDirty);
    EXPECT_FALSE(image.flags & ImageFlagBits::CpuDirty);
    u64 uploads = QmStats::image_upload_bytes.load();
    textures->UpdateImage(id);
    EXPECT_EQ(QmStats::image_upload_bytes.load(), uploads) << "skipped by the whole-range hash";
    EXPECT_EQ(image.flags & ImageFlagBits::Dirty, 0u);
    // Drawn since: no hash stands for what the GPU holds, and the page's
    // writes may have reached the image unseen. The same write now brings
    // the guest bytes back.
    textures->FindRenderTarget(id, Request(info, BindingType::RenderTarget));
    runtime->ClearImage(image, {0, 0, 1, 1}, vk::ClearValue{vk::ClearColorValue{
                                                 std::array<float, 4>{0.0f, 1.0f, 0.0f, 1.0f}}});
    Guest(0)[0] = 0x22;
    EXPECT_TRUE(image.flags & ImageFlagBits::MaybeCpuDirty);
    uploads = QmStats::image_upload_bytes.load();
    textures->UpdateImage(id);
    EXPECT_GT(QmStats::image_upload_bytes.load(), uploads);
    std::vector<u8> read = ReadImage(image);
    EXPECT_EQ(read[0], 0x22);
    EXPECT_EQ(read[1], 0x22);
    runtime->ClearImage(image, {0, 0, 1, 1}, vk::ClearValue{vk::ClearColorValue{
                                                 std::array<float, 4>{0.0f, 1.0f, 0.0f, 1.0f}}});
    // A CPU write into the image that puts back the bytes of its last
    // upload over what the GPU drew since: the level's hash matches that
    // upload's, but the write is the CPU's, and it is seen.
    Guest(4096 - 256 + 8)[0] = 0x22;
    EXPECT_TRUE(image.flags & ImageFlagBits::CpuDirty);
    textures->UpdateImage(id);
    read = ReadImage(image);
    EXPECT_EQ(read[0], 0x22);
    EXPECT_EQ(read[1], 0x22);
    // Changed bytes are uploaded.
    std::memset(Guest(4096 - 256), 0x33, 256);
    textures->UpdateImage(id);
    read = ReadImage(image);
    EXPECT_EQ(read[0], 0x33);
    EXPECT_EQ(read[1], 0x33);
}

// A CPU write over a texture that shares its page with other data: each
// frame the CPU writes the other data and every texel red (the first write
// of the page inside or outside the texture), a draw samples the texture,
// then the GPU side writes texels of it and a second draw samples them. What
// the GPU holds after each of the two (read back from the device) is red
// everywhere, then the GPU side's texels, frame after frame: the hash of
// the guest bytes skips an upload only where it shows that the GPU's copy
// equals them, which a GPU-side write, or an upload of other bytes, ends.
enum class GpuSideWrite {
    Dma,     ///< DMA_DATA between CPU ranges: the bytes land in guest memory
    Store,   ///< a shader store (a storage binding)
    Render,  ///< a render-target binding
    Clear,   ///< a clear of the image
};

struct SharedPageCase {
    const char* name;
    GpuSideWrite gpu_write;
    bool first_write_inside;  ///< the frame's first CPU write hits a texel
};

class SharedPageWrites : public TextureCacheFixture,
                         public testing::WithParamInterface<SharedPageCase> {};

TEST_P(SharedPageWrites, EveryFramesCpuWriteIsDrawn) {
    const SharedPageCase& c = GetParam();
    constexpr u32 kRed = 0xFF0000FFu;     // R G B A in memory order
    constexpr u32 kGreen = 0xFF00FF00u;
    constexpr u32 kYellow = 0xFF00FFFFu;
    constexpr u64 kTexture = 256;         // bytes 256 to 1280 of the page
    const ImageInfo info = Describe(F::eR8G8B8A8Unorm, 16, 16, At(kTexture));
    ASSERT_EQ(info.guest_size, 1024u);
    const auto texels = [&](u32 value) {
        u32* words = reinterpret_cast<u32*>(Guest(kTexture));
        for (u32 i = 0; i < 256; ++i) {
            words[i] = value;
        }
    };
    const auto constants = [&](u32 frame) {
        u32* words = reinterpret_cast<u32*>(Guest(0));
        for (u32 i = 0; i < 16; ++i) {
            words[i] = frame * 100 + i;
        }
    };
    const auto texel_of = [](const std::vector<u8>& read, u32 i) {
        u32 value;
        std::memcpy(&value, read.data() + 4 * i, 4);
        return value;
    };
    texels(kRed);
    const SlotId id = Find(info);
    Image& image = ImageOf(id);
    for (u32 frame = 0; frame < 4; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        if (c.first_write_inside) {
            texels(kRed);
            constants(frame);
        } else {
            constants(frame);
            texels(kRed);
        }
        textures->UpdateImage(id);
        std::vector<u8> read = ReadImage(image);
        for (u32 i = 0; i < 256; ++i) {
            ASSERT_EQ(texel_of(read, i), kRed) << "texel " << i << " at the first draw";
        }
        u32 second = kYellow;
        switch (c.gpu_write) {
        case GpuSideWrite::Dma: {
            // As the command processor writes CPU ranges: the bytes, then
            // both caches told.
            const u32 green[2] = {kGreen, kGreen};
            ASSERT_TRUE(runtime_memory_write_backing(At(kTexture), green, sizeof(green)));
            cache->InvalidateMemory(At(kTexture), sizeof(green), true);
            textures->InvalidateMemory(At(kTexture), sizeof(green));
            second = kGreen;
            break;
        }
        case GpuSideWrite::Store:
            textures->FindTexture(id, Request(info, BindingType::Storage), nullptr, true);
            break;
        case GpuSideWrite::Render:
            textures->FindRenderTarget(id, Request(info, BindingType::RenderTarget));
            break;
        case GpuSideWrite::Clear:
            break;
        }
        if (c.gpu_write != GpuSideWrite::Dma) {
            runtime->ClearImage(image, {0, 0, 1, 1},
                                vk::ClearValue{vk::ClearColorValue{
                                    std::array<float, 4>{1.0f, 1.0f, 0.0f, 1.0f}}});
        }
        textures->UpdateImage(id);
        read = ReadImage(image);
        for (u32 i = 0; i < 256; ++i) {
            const u32 want = c.gpu_write == GpuSideWrite::Dma && i >= 2 ? kRed : second;
            ASSERT_EQ(texel_of(read, i), want) << "texel " << i << " at the second draw";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SharedPageWrites,
    testing::Values(SharedPageCase{"DmaOutside", GpuSideWrite::Dma, false},
                    SharedPageCase{"DmaInside", GpuSideWrite::Dma, true},
                    SharedPageCase{"StoreOutside", GpuSideWrite::Store, false},
                    SharedPageCase{"StoreInside", GpuSideWrite::Store, true},
                    SharedPageCase{"RenderOutside", GpuSideWrite::Render, false},
                    SharedPageCase{"ClearOutside", GpuSideWrite::Clear, false}),
    [](const testing::TestParamInfo<SharedPageCase>& info) { return info.param.name; });

// A write into one level of an image the GPU drew: that level is uploaded,
// the other, whose bytes hash as at its last upload, keeps what the GPU drew.
TEST_F(Uploads, AWriteUploadsTheLevelsItReaches) {
    const ImageInfo info = Describe(F::eR8G8B8A8Unorm, 64, 64, At(0), 2);
    ASSERT_GT(info.mips_layout[1].offset, 0u);
    std::memset(Guest(0), 0x22, info.guest_size);
    const SlotId id = Find(info);
    textures->FindRenderTarget(id, Request(info, BindingType::RenderTarget));
    Image& image = ImageOf(id);
    runtime->ClearImage(image, {0, 0, 2, 1}, vk::ClearValue{vk::ClearColorValue{
                                                 std::array<float, 4>{0.0f, 1.0f, 0.0f, 1.0f}}});
    // Level 0's bytes written back as they were.
    std::memset(Guest(0), 0x22, info.mips_layout[0].size);
    textures->UpdateImage(id);
    const std::vector<u8> level0 = ReadImage(image, 0);
    const std::vector<u8> level1 = ReadImage(image, 1);
    EXPECT_EQ(level0[0], 0x22);
    EXPECT_EQ(level0[1], 0x22);
    EXPECT_EQ(level1[0], 0x00) << "the level no write reached";
    EXPECT_EQ(level1[1], 0xFF);
}

// A repeated lookup is answered by the memo without a page walk; a guest
// write into the image between two such lookups still reaches the GPU copy.
TEST_F(Uploads, AGuestWriteBetweenMemoHitsIsUploaded) {
    const ImageInfo info = Describe(F::eR8G8B8A8Unorm, 64, 64, At(0));
    std::memset(Guest(0), 0x11, info.guest_size);
    const SlotId id = Find(info);
    textures->UpdateImage(id);
    Image& image = ImageOf(id);
    EXPECT_EQ(ReadImage(image), std::vector<u8>(info.guest_size, 0x11));
    const u64 walks = textures->PageWalks();
    EXPECT_EQ(Find(info), id);
    Guest(4096 + 12)[0] = 0x5A;
    EXPECT_EQ(Find(info), id);
    EXPECT_EQ(textures->PageWalks(), walks) << "both lookups answered by the memo";
    EXPECT_TRUE(image.flags & ImageFlagBits::CpuDirty);
    textures->UpdateImage(id);
    std::vector<u8> expected(info.guest_size, 0x11);
    expected[4096 + 12] = 0x5A;
    EXPECT_EQ(ReadImage(image), expected);
}

TEST_F(Uploads, MultisampledImagesAreNeverUploaded) {
    ImageInfo info = Describe(F::eR8G8B8A8Unorm, 64, 64, At(0));
    info.num_samples = 4;
    info.UpdateSize();
    const SlotId id = Find(info);
    const u64 uploads = QmStats::image_upload_bytes.load();
    textures->UpdateImage(id);
    EXPECT_EQ(QmStats::image_upload_bytes.load(), uploads);
    EXPECT_EQ(ImageOf(id).flags & ImageFlagBits::Dirty, u32{ImageFlagBits::Dirty});
}

// Tiled images of several sizes uploaded one after the other: several in
// one tick, one after a submission the GPU may still be working on, one
// after the GPU finished, and the first again with other bytes; each image
// holds what the reference detiler makes of its own bytes (the host
// detiler's staging is reused only once the GPU has read it).
TEST_F(Uploads, TiledImagesUploadedInTurnEachHoldTheirOwnBytes) {
    struct Step {
        u32 width;
        u32 height;
        enum { SameTick, Submitted, Finished } before;
    };
    const Step steps[] = {{128, 128, Step::SameTick}, {256, 64, Step::SameTick},
                          {64, 64, Step::SameTick},   {128, 256, Step::Submitted},
                          {256, 256, Step::Finished}, {128, 128, Step::SameTick},
                          {192, 128, Step::Submitted}, {128, 128, Step::Finished}};
    struct Made {
        SlotId id;
        ImageInfo info;
        std::vector<u8> tiled;
    };
    std::vector<Made> made;
    u64 offset = 0;
    u32 seed = 40;
    for (const Step& step : steps) {
        if (step.before == Step::Submitted) {
            scheduler->Flush();
        } else if (step.before == Step::Finished) {
            Complete();
        }
        const ImageInfo info = Describe(F::eR8G8B8A8Unorm, step.width, step.height, At(offset), 1,
                                        TileMode::Display2DThin);
        offset += (info.guest_size + 0xFFFF) & ~u64{0xFFFF};
        ASSERT_LE(offset, 8 * kMiB);
        std::vector<u8> tiled = RandomBytes(info.guest_size, ++seed);
        std::memcpy(Guest(info.guest_address - base), tiled.data(), tiled.size());
        const SlotId id = Find(info);
        textures->UpdateImage(id);
        made.push_back({id, info, std::move(tiled)});
    }
    // The first image's bytes written again and uploaded once more.
    Complete();
    made[0].tiled = RandomBytes(made[0].info.guest_size, 99);
    std::memcpy(Guest(made[0].info.guest_address - base), made[0].tiled.data(),
                made[0].tiled.size());
    textures->InvalidateMemory(made[0].info.guest_address, made[0].info.guest_size);
    textures->UpdateImage(made[0].id);
    for (size_t k = 0; k < made.size(); ++k) {
        const Made& m = made[k];
        const ImageInfo::MipInfo& mip = m.info.mips_layout[0];
        const CpuTiling::Mip reference{mip.size, mip.pitch, mip.height, mip.offset};
        const std::vector<u8> linear =
            CpuTiling::Detile({static_cast<u32>(m.info.tile_mode), 32, 1, m.info.bank_swizzle},
                              std::span{&reference, 1}, m.tiled);
        const std::vector<u8> read = ReadImage(ImageOf(m.id));
        ASSERT_EQ(read.size(), size_t{mip.pitch} * m.info.height * 4) << "image " << k;
        for (u32 y = 0; y < m.info.height; ++y) {
            ASSERT_EQ(std::memcmp(read.data() + y * mip.pitch * 4,
                                  linear.data() + y * mip.pitch * 4, m.info.width * 4),
                      0)
                << "image " << k << " row " << y;
        }
    }
}

TEST_F(Uploads, ReadbackOfLinearTargetsFillsTheDownloadSet) {
    textures->readback_linear_images = true;
    const ImageInfo linear = Describe(F::eR8G8B8A8Unorm, 1920, 4, At(0));
    const ImageInfo tiled = Describe(F::eR8G8B8A8Unorm, 128, 128, At(4 * kMiB), 1, TileMode::Display2DThin);
    const ImageInfo narrow = Describe(F::eR8G8B8A8Unorm, 8, 64, At(8 * kMiB), 1, TileMode::Display2DThin);
    const SlotId a = Find(linear, BindingType::RenderTarget);
    const SlotId b = Find(tiled, BindingType::RenderTarget);
    const SlotId c = Find(narrow, BindingType::RenderTarget);
    textures->FindRenderTarget(a, Request(linear, BindingType::RenderTarget));
    textures->FindRenderTarget(b, Request(tiled, BindingType::RenderTarget));
    textures->FindRenderTarget(c, Request(narrow, BindingType::RenderTarget));
    EXPECT_TRUE(textures->IsQueuedForDownload(a));
    EXPECT_FALSE(textures->IsQueuedForDownload(b));
    EXPECT_TRUE(textures->IsQueuedForDownload(c));
    runtime->ClearImage(ImageOf(a), {0, 0, 1, 1}, vk::ClearValue{vk::ClearColorValue{
                                                      std::array<float, 4>{0.0f, 0.0f, 1.0f, 1.0f}}});
    textures->ProcessDownloadImages();
    EXPECT_EQ(textures->DownloadQueueSize(), 0u);
    EXPECT_EQ(Guest(0)[2], 0xFF) << "read back into guest memory";
    EXPECT_EQ(Guest(0)[0], 0x00);
}

TEST_F(Uploads, TheViewMemoAnswersWithoutSearchingTheViews) {
    const ImageInfo info = Describe(F::eR8G8B8A8Unorm, 64, 64, At(0));
    const SlotId id = Find(info);
    const TextureCache::ImageDesc desc = Request(info);
    TextureCache::ViewMemo memo;
    VideoCore::ImageView& first = textures->FindTexture(id, desc, &memo);
    EXPECT_EQ(memo.image_id, id);
    EXPECT_EQ(memo.backing, ImageOf(id).backing_image);
    EXPECT_EQ(&textures->GetImageView(memo.view_id), &first);
    // The caller keeps the memo per binding: it is answered as it stands.
    TextureCache::ImageDesc other = desc;
    other.view_info.format = F::eR8G8B8A8Srgb;
    EXPECT_EQ(&textures->FindTexture(id, other, &memo), &first);
    // Without a memo the views are searched.
    VideoCore::ImageView& srgb = textures->FindTexture(id, other, nullptr);
    EXPECT_NE(&srgb, &first);
    EXPECT_EQ(&textures->FindTexture(id, desc, nullptr), &first);
}

TEST_F(Uploads, StencilPlaceholders) {
    ImageInfo depth = Describe(F::eD32Sfloat, 64, 64, At(0));
    depth.props |= ImageInfo::Props::Depth;
    depth.stencil_addr = At(2 * kMiB);
    depth.stencil_size = 64 * 64;
    depth.htile_addr = At(3 * kMiB);
    const SlotId id = Find(depth, BindingType::DepthTarget);
    TextureCache::ImageDesc desc = Request(depth, BindingType::DepthTarget);
    textures->FindDepthTarget(id, desc);
    const TextureCache::CollectedImages stencil =
        textures->CollectImages(depth.stencil_addr, depth.stencil_size);
    ASSERT_EQ(stencil.size(), 1u);
    const Image& placeholder = ImageOf(stencil[0]);
    EXPECT_EQ(placeholder.info.pixel_format, F::eUndefined);
    EXPECT_EQ(placeholder.depth_owner_id, id);
    EXPECT_EQ(placeholder.depth_owner_serial, ImageOf(id).serial);
    EXPECT_EQ(textures->BufferCacheCalls().MetaAt(depth.htile_addr),
              VideoCore::TextureCacheCalls::MetaKind::HTile);
    textures->FindDepthTarget(id, desc);
    EXPECT_EQ(textures->CollectImages(depth.stencil_addr, depth.stencil_size), stencil);
}

TEST_F(Uploads, RangeLookupsByStartAddress) {
    const ImageInfo a = Describe(F::eR8G8B8A8Unorm, 64, 64, At(0));
    const SlotId first = Find(a);
    EXPECT_EQ(textures->FindImageFromRange(a.guest_address, 100, false), first) << "one: any size";
    EXPECT_FALSE(static_cast<bool>(textures->FindImageFromRange(a.guest_address, 100, true)));
    ImageInfo other = a;
    other.pixel_format = F::eR32Sfloat;
    textures->RegisterImage(textures->InsertImage(other));
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(static_cast<bool>(textures->FindImageFromRange(a.guest_address, 100, false)));
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(fmt::format("Failed to find exact image match for copy addr={:#x}, size=0x64",
                                   a.guest_address)),
              std::string::npos)
        << log;
    EXPECT_EQ(textures->FindImageFromRange(a.guest_address, a.guest_size, false), first);
}

class Invalidation : public TextureCacheFixture {};

TEST_F(Invalidation, HeadTailAndMiddle) {
    // An image from 16 bytes into a page reaching past it.
    const ImageInfo info = Describe(F::eR8G8B8A8Unorm, 64, 64, At(4096 + 64));
    const SlotId id = Find(info);
    textures->UpdateImage(id);
    Image& image = ImageOf(id);
    ASSERT_EQ(image.track_addr, info.guest_address);
    textures->InvalidateMemory(At(4096 + 32), 4);  // before it, in its first page
    EXPECT_EQ(image.track_addr, At(8192)) << "first page unwatched";
    EXPECT_EQ(image.flags & ImageFlagBits::Dirty, 0u);
    textures->InvalidateMemory(At(4096 + 40), 4);
    EXPECT_EQ(image.track_addr, At(8192));
    EXPECT_EQ(image.flags & ImageFlagBits::Dirty, 0u);
    // After its end, in its last page.
    const u64 end = info.guest_address + info.guest_size;
    textures->InvalidateMemory(end + 8, 4);
    EXPECT_EQ(image.track_addr_end, end & ~u64{4095});
    EXPECT_EQ(image.flags & ImageFlagBits::Dirty, 0u);
    // Into the middle.
    textures->InvalidateMemory(info.guest_address + 5000, 4);
    EXPECT_TRUE(image.flags & ImageFlagBits::CpuDirty);
    EXPECT_EQ(image.track_addr, 0u);
    EXPECT_EQ(image.track_addr_end, 0u);
}

TEST_F(Invalidation, AnImageInsideTheWrittenPageIsHashed) {
    // The last 256 bytes of a page hold a whole image.
    const ImageInfo info = Describe(F::eR8G8B8A8Unorm, 16, 4, At(4096 - 256));
    ASSERT_EQ(info.guest_size, 256u);
    const SlotId id = Find(info);
    textures->UpdateImage(id);
    textures->InvalidateMemory(At(0), 100);
    const Image& image = ImageOf(id);
    EXPECT_TRUE(image.flags & ImageFlagBits::MaybeCpuDirty);
    EXPECT_FALSE(image.flags & ImageFlagBits::CpuDirty);
    EXPECT_EQ(image.hash, VideoCore::HashGuestMemory(info.guest_address, info.guest_size));
    EXPECT_EQ(image.track_addr, 0u);
}

TEST_F(Invalidation, GpuWritesMarkOnlyTheImageThatStartsThere) {
    const ImageInfo info = Describe(F::eR8G8B8A8Unorm, 64, 64, At(0));
    const SlotId id = Find(info);
    textures->UpdateImage(id);
    textures->InvalidateMemoryFromGPU(At(4096), 64);
    EXPECT_FALSE(ImageOf(id).flags & ImageFlagBits::GpuDirty);
    textures->InvalidateMemoryFromGPU(At(0), 64);
    EXPECT_TRUE(ImageOf(id).flags & ImageFlagBits::GpuDirty);
}

TEST_F(Invalidation, DeferredAndImmediateDeletion) {
    const ImageInfo info = Describe(F::eR8G8B8A8Unorm, 64, 64, At(0));
    const SlotId deferred = Find(info);
    textures->FreeImage(deferred);
    EXPECT_EQ(textures->PendingErasures(), 1u);
    const SlotId next = textures->InsertImage(Describe(F::eR8G8B8A8Unorm, 32, 32, At(kMiB)));
    EXPECT_NE(next, deferred) << "the slot stays taken until the GPU passed the tick";
    Complete();
    EXPECT_EQ(textures->PendingErasures(), 0u);
    const SlotId reused = textures->InsertImage(Describe(F::eR8G8B8A8Unorm, 32, 32, At(2 * kMiB)));
    EXPECT_EQ(reused, deferred) << "the most recently freed slot is reused first";
    textures->DeleteImage(reused, true);
    EXPECT_EQ(textures->InsertImage(Describe(F::eR8G8B8A8Unorm, 32, 32, At(2 * kMiB))), reused);
    // The unwatched, unregistered rule.
    const SlotId watched = Find(Describe(F::eR8G8B8A8Unorm, 64, 64, At(4 * kMiB)));
    textures->UpdateImage(watched);
    EXPECT_EXIT(textures->DeleteImage(watched, true), ::testing::ExitedWithCode(23),
                "Image was not untracked");
    textures->UntrackImage(watched);
    textures->UnregisterImage(watched);
    EXPECT_EXIT(textures->UnregisterImage(watched), ::testing::ExitedWithCode(23),
                "Trying to unregister an already unregistered image");
}

TEST_F(Invalidation, UnmappingDropsTheImages) {
    const SlotId a = Find(Describe(F::eR8G8B8A8Unorm, 64, 64, At(0)));
    const SlotId b = Find(Describe(F::eR8G8B8A8Unorm, 64, 64, At(2 * kMiB)));
    textures->UnmapMemory(At(0), kMiB);
    EXPECT_FALSE(Listed(a, At(0)));
    EXPECT_TRUE(Listed(b, At(2 * kMiB)));
}

class Budget : public TextureCacheFixture {};

TEST_F(Budget, TheConstructorPrintsTheDeviceMarks) {
    auto made = std::make_unique<FakeFigures>();
    made->has_budget = true;
    made->usable = 7168 * kMiB;
    ::testing::internal::CaptureStdout();
    MakeTextures(std::move(made));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Texture cache: VRAM budget 7168 MiB; marks: collect 0, pressure 4300, critical "
              "5734 MiB\n");
    EXPECT_EQ(textures->Marks(), VideoCore::DeviceMarks(7168 * kMiB, 60));
    // Without budgets and without heap figures: the fixed marks, nothing printed.
    ::testing::internal::CaptureStdout();
    MakeTextures(std::make_unique<FakeFigures>());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(textures->Marks(), VideoCore::FixedMarks());
}

// A device without budgets (lavapipe) that reports its heaps: the heaps stand
// for the budget, so the collector waits until 70 % of them are in use
// instead of walking the images after every submission.
TEST_F(Budget, WithoutBudgetsTheHeapsGiveTheMarks) {
    auto made = std::make_unique<FakeFigures>();
    made->usable = 4096 * kMiB;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    MakeTextures(std::move(made));
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Nothing for the user; a log line at Info, for QM_GPU_LOG=info.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(err.find("Texture cache: no device memory budget; heaps 4096 MiB; marks: collect "
                       "2867, pressure 3481, critical 3891 MiB\n") != std::string::npos,
              Common::Log::ShouldLog(Common::Log::Level::Info))
        << err;
    EXPECT_EQ(textures->Marks(), VideoCore::BudgetMarks(4096 * kMiB));
    const SlotId id = Find(Describe(F::eR8G8B8A8Unorm, 64, 64, At(0)));
    for (u32 i = 0; i < 100; ++i) {
        AdvanceSeconds(1);
        textures->RunGarbageCollector();
    }
    EXPECT_TRUE(ImageOf(id).flags & ImageFlagBits::Registered) << "below the collect mark";
}

TEST_F(Budget, AForcedBudgetSetsTheMarksAtEveryCollection) {
    auto made = std::make_unique<FakeFigures>();
    made->has_budget = true;
    made->usable = 16384 * kMiB;
    made->used = 1024 * kMiB;
    made->budget_now = 12000 * kMiB;
    made->reserve_size = 512 * kMiB;
    made->reserve_used = 256 * kMiB;
    VideoCore::GcSettings settings;
    settings.forced_budget = 8192 * kMiB;
    MakeTextures(std::move(made), settings);
    textures->RunGarbageCollector();
    EXPECT_EQ(textures->Marks(), VideoCore::BudgetMarks(8192 * kMiB));
    EXPECT_EQ(textures->UsedMemory(), 768 * kMiB) << "the unused reserve is not counted";
    const QmOverlay::VramRecord vram = QmOverlay::LastVramUsage();
    EXPECT_EQ(vram.used, 768 * kMiB);
    EXPECT_EQ(vram.budget, 8192 * kMiB);
    EXPECT_EQ(vram.pressure, textures->Marks().pressure);
    EXPECT_EQ(vram.card_free, (12000 - 768) * kMiB);
}

TEST_F(Budget, TheWarningTextsAndLines) {
    auto made = std::make_unique<FakeFigures>();
    made->has_budget = true;
    made->usable = 10 * kGiB;
    made->budget_now = 10 * kGiB;
    FakeFigures* f = made.get();
    MakeTextures(std::move(made));
    // Critical 1.6 GiB below the budget: the threshold is the cap of 1536 MiB.
    ASSERT_EQ(VideoCore::VramWarning::Threshold(10 * kGiB, textures->Marks().critical, 1536),
              1536 * kMiB);
    struct Step {
        u64 free_mib;
        bool warns;
    };
    for (const Step step : {Step{1400, true}, Step{1300, false}, Step{1100, true},
                            Step{1800, false}, Step{1500, true}}) {
        f->used = 10 * kGiB - step.free_mib * kMiB;
        const u64 warnings = QmOverlay::LastWarning().count;
        ::testing::internal::CaptureStdout();
        textures->GarbageCollectImages();
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(QmOverlay::LastWarning().count - warnings, step.warns ? 1u : 0u) << step.free_mib;
        if (step.warns) {
            EXPECT_EQ(out, fmt::format("VRAM: {} MiB free of 10240 MiB ({} MiB in use), warned "
                                       "the player to save\n",
                                       step.free_mib, 10240 - step.free_mib));
        } else {
            EXPECT_EQ(out, "");
        }
    }
    // An 8 GiB card with 900 MiB free and 1.5 GiB free on the card.
    auto card = std::make_unique<FakeFigures>();
    card->has_budget = true;
    card->usable = 8 * kGiB;
    card->used = 8 * kGiB - 900 * kMiB;
    card->budget_now = card->used + 1536 * kMiB;
    const u64 used = card->used;
    ::testing::internal::CaptureStdout();
    MakeTextures(std::move(card));
    textures->GarbageCollectImages();
    (void)::testing::internal::GetCapturedStdout();
    const QmOverlay::WarnRecord warning = QmOverlay::LastWarning();
    EXPECT_EQ(warning.title, "Video memory is running low");
    EXPECT_EQ(warning.text, "900 MB left of 8.0 GB (card: 1.5 GB free).\nSave now: the game can "
                            "still close. Lower resolution or upscaler frees the most.");
    EXPECT_FLOAT_EQ(warning.fraction, static_cast<float>(static_cast<double>(used) / (8 * kGiB)));
}

TEST_F(Budget, IntegratedGpusNeverWarnAndFollowTheBudget) {
    auto made = std::make_unique<FakeFigures>();
    made->has_budget = true;
    made->integrated = true;
    made->usable = 4 * kGiB;
    made->budget_now = 2 * kGiB;
    made->used = 2 * kGiB - 100 * kMiB;
    MakeTextures(std::move(made));
    const u64 warnings = QmOverlay::LastWarning().count;
    textures->GarbageCollectImages();
    EXPECT_EQ(QmOverlay::LastWarning().count, warnings);
    EXPECT_EQ(textures->Marks(), VideoCore::BudgetMarks(2 * kGiB));
}

/// Registered images touched at gc tick 0, then the clock and the collector moved on.
class Collection : public TextureCacheFixture {
protected:
    void Age(u32 collections) {
        for (u32 i = 0; i < collections; ++i) {
            AdvanceSeconds(1);
            textures->RunGarbageCollector();
        }
    }
};

TEST_F(Collection, EvictsTheOldestFirstAndWritesBackLinearGpuImages) {
    VideoCore::GcSettings settings;
    settings.warn_mb = 0;
    MakeTextures(QuietCard(), settings);
    std::vector<SlotId> plain;
    for (u32 i = 0; i < 3; ++i) {
        plain.push_back(Find(Describe(F::eR8G8B8A8Unorm, 64, 64, At(i * kMiB))));
    }
    // A linear render target the GPU wrote, and a tiled one.
    const ImageInfo linear_info = Describe(F::eR8G8B8A8Unorm, 64, 4, At(4 * kMiB));
    const SlotId linear = Find(linear_info, BindingType::RenderTarget);
    textures->FindRenderTarget(linear, Request(linear_info, BindingType::RenderTarget));
    runtime->ClearImage(ImageOf(linear), {0, 0, 1, 1}, vk::ClearValue{vk::ClearColorValue{
                                                           std::array<float, 4>{1.0f, 1.0f, 1.0f, 1.0f}}});
    const ImageInfo tiled_info = Describe(F::eR8G8B8A8Unorm, 128, 128, At(6 * kMiB), 1,
                                          TileMode::Display2DThin);
    const SlotId tiled = Find(tiled_info, BindingType::RenderTarget);
    textures->FindRenderTarget(tiled, Request(tiled_info, BindingType::RenderTarget));
    EXPECT_EQ(textures->LruOrder(), (std::vector<SlotId>{plain[0], plain[1], plain[2], linear, tiled}));
    Complete();
    ASSERT_EQ(Guest(4 * kMiB)[0], 0x00);
    // Just above the pressure mark, by less than half the registered bytes:
    // pressure mode, which writes linear GPU-written images back. The first
    // collection may take images touched at tick 0.
    figures->used = textures->Marks().pressure + 50000;
    ::testing::internal::CaptureStdout();
    Age(3);
    const std::string out = ::testing::internal::GetCapturedStdout();
    for (u32 i = 0; i < plain.size(); ++i) {
        EXPECT_FALSE(Listed(plain[i], At(i * kMiB)));
    }
    EXPECT_FALSE(Listed(linear, linear_info.guest_address)) << "written back, evicted";
    EXPECT_EQ(Guest(4 * kMiB)[0], 0xFF) << "the GPU's contents reached guest memory first";
    EXPECT_TRUE(ImageOf(tiled).flags & ImageFlagBits::Registered) << "GPU-written tiled: kept";
    EXPECT_NE(out.find("Texture cache: memory pressure, "), std::string::npos) << out;
    EXPECT_NE(out.find("4 images evicted, 1 written back since the last report; 1 old GPU-written "
                       "tiled images kept (0 MiB), 0 dropped\n"),
              std::string::npos)
        << out;
}

TEST_F(Collection, WithoutBudgetsIdleImagesGoAndTheIdleLineTellsIt) {
    // Lavapipe's marks: 0, 1.5 GiB and 3 GiB; used memory is the registered sum.
    ASSERT_EQ(textures->Marks(), VideoCore::FixedMarks());
    const SlotId a = Find(Describe(F::eR8G8B8A8Unorm, 64, 64, At(0)));
    const SlotId b = Find(Describe(F::eR8G8B8A8Unorm, 64, 64, At(kMiB)));
    EXPECT_EQ(textures->UsedMemory(), 2 * 16384u);
    ::testing::internal::CaptureStdout();
    Age(1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Texture cache: 0 of 1536 MiB: 2 idle images evicted since the last report "
              "(textures 0 MiB)\n");
    EXPECT_FALSE(Listed(a, At(0)));
    EXPECT_FALSE(Listed(b, At(kMiB)));
    EXPECT_EQ(textures->UsedMemory(), 0u);
    // Touched after the first collection: kept until 20 s have passed.
    const SlotId c = Find(Describe(F::eR8G8B8A8Unorm, 64, 64, At(2 * kMiB)));
    Age(10);
    EXPECT_TRUE(Listed(c, At(2 * kMiB)));
    ::testing::internal::CaptureStdout();
    Age(30);
    (void)::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(Listed(c, At(2 * kMiB)));
}

TEST_F(Collection, TheMinuteReportAndTheAllocatorStatisticsFile) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / fmt::format("qm_vma_dump_{}", getpid());
    std::filesystem::create_directories(dir);
    VideoCore::GcSettings settings;
    settings.vma_dump = (dir / "stats.json").string();
    MakeTextures(QuietCard(), settings);
    Find(Describe(F::eR8G8B8A8Unorm, 1024, 1024, At(0)));
    ::testing::internal::CaptureStdout();
    Age(1);  // the first report only starts the minute
    Age(61);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(std::regex_search(
        out, std::regex{"^Memory: VRAM 1024 MiB; textures 1 \\(4 MiB\\), game memory backing 0 "
                        "MiB \\(reserve 0 of 0 MiB used\\), unused for a minute 1 \\(4 MiB\\), of "
                        "them GPU-written tiled 0 \\(0 MiB\\); process [0-9]+ MiB committed, "
                        "[0-9]+ MiB in RAM\n$"}))
        << out;
    std::ifstream file{dir / "stats.json"};
    const std::string text{std::istreambuf_iterator<char>{file}, {}};
    EXPECT_EQ(text, "allocator statistics");
    EXPECT_FALSE(std::filesystem::exists(dir / "stats.json.tmp"));
    std::filesystem::remove_all(dir);
}

TEST_F(Collection, BelowTheCollectMarkNothingIsEvicted) {
    MakeTextures(QuietCard());  // collect mark 4 GiB, 1 GiB in use
    const SlotId id = Find(Describe(F::eR8G8B8A8Unorm, 64, 64, At(0)));
    Age(200);
    EXPECT_TRUE(ImageOf(id).flags & ImageFlagBits::Registered);
    EXPECT_EQ(textures->GcTick(), 200u);
}

// A registered display buffer is read by the next flip of its buffer, however
// long the other buffers are shown meanwhile: the collector leaves it while it
// is registered and takes it like any idle image once it is released.
TEST_F(Collection, DisplaySurfacesStayWhileTheirBufferIsRegistered) {
    ASSERT_EQ(textures->Marks(), VideoCore::FixedMarks());  // every collection walks
    const ImageInfo display_info = Describe(F::eB8G8R8A8Srgb, 64, 64, At(0), 1,
                                            TileMode::Display2DThin);
    const SlotId display = Find(display_info, BindingType::VideoOut);
    ImageOf(display).usage |= 0x10;
    const SlotId plain = Find(Describe(F::eR8G8B8A8Unorm, 64, 64, At(kMiB)));
    ::testing::internal::CaptureStdout();
    Age(40);
    (void)::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(Listed(plain, At(kMiB))) << "an idle image goes";
    EXPECT_TRUE(Listed(display, At(0))) << "the display surface stays";
    textures->ReleaseDisplaySurface(At(0));
    EXPECT_EQ(ImageOf(display).usage & 0x10, 0u);
    ::testing::internal::CaptureStdout();
    Age(40);
    (void)::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(Listed(display, At(0))) << "released, it goes as an idle image";
}

// A registered display surface that a larger request at its address
// replaces (more levels of the same format): the image that takes its place
// is the display surface now, kept by the collector until the buffer is
// released, and a later flip's lookup finds it.
TEST_F(Collection, AnExpandedDisplaySurfaceStaysADisplaySurface) {
    ASSERT_EQ(textures->Marks(), VideoCore::FixedMarks());  // every collection walks
    const ImageInfo display_info = Describe(F::eB8G8R8A8Srgb, 64, 64, At(0), 1,
                                            TileMode::Display2DThin);
    const SlotId display = Find(display_info, BindingType::VideoOut);
    ImageOf(display).usage |= 0x10;
    ImageOf(display).pinned = 1;
    const SlotId expanded =
        Find(Describe(F::eB8G8R8A8Srgb, 64, 64, At(0), 4, TileMode::Display2DThin));
    ASSERT_NE(expanded, display) << "replaced by a larger image";
    EXPECT_EQ(ImageOf(expanded).usage & 0x10, 0x10u);
    EXPECT_EQ(ImageOf(expanded).pinned, 1);
    ::testing::internal::CaptureStdout();
    Age(40);
    (void)::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Listed(expanded, At(0))) << "the display surface stays";
    EXPECT_EQ(Find(display_info, BindingType::VideoOut), expanded);
    textures->ReleaseDisplaySurface(At(0));
    EXPECT_EQ(ImageOf(expanded).usage & 0x10, 0u);
    EXPECT_EQ(ImageOf(expanded).pinned, 0);
}

TEST_F(Collection, ReclaimSkipsWhatItMustNotFree) {
    struct Kind {
        const char* name;
        void (*mark)(Image&);
        bool freed;
    };
    const std::vector<Kind> kinds{
        {"plain", [](Image&) {}, true},
        {"bound", [](Image& i) { i.binding = 0x1; }, false},
        {"display", [](Image& i) { i.usage = 0x10; }, false},
        {"pinned", [](Image& i) { i.pinned = 1; }, false},
        {"gpu-modified", [](Image& i) { i.flags |= ImageFlagBits::GpuModified; }, false},
    };
    MakeTextures(QuietCard());
    std::vector<SlotId> ids;
    for (u32 i = 0; i < kinds.size(); ++i) {
        ids.push_back(Find(Describe(F::eR8G8B8A8Unorm, 64, 64, At(i * kMiB))));
        kinds[i].mark(ImageOf(ids.back()));
    }
    const SlotId overlapping = Find(Describe(F::eR8G8B8A8Unorm, 64, 64, At(8 * kMiB)));
    // Touched at tick 0: eligible once the tick of two seconds ago is above 0.
    EXPECT_EQ(textures->ReclaimMemoryFor(At(8 * kMiB), 4096, ~u64{0}), 0u) << "too recent";
    Age(4);
    const u64 freed = textures->ReclaimMemoryFor(At(8 * kMiB), 4096, ~u64{0});
    EXPECT_GT(freed, 0u);
    // Freed images are erased at once: their ranges hold nothing.
    for (u32 i = 0; i < kinds.size(); ++i) {
        const SlotId found = textures->FindImageFromRange(At(i * kMiB), 64 * 64 * 4, false);
        EXPECT_EQ(!found, kinds[i].freed) << kinds[i].name;
    }
    EXPECT_EQ(textures->FindImageFromRange(At(8 * kMiB), 64 * 64 * 4, false), overlapping)
        << "overlaps the new image";
}

struct DropCase {
    bool drop_old;
    const char* counts;
};

class DropOld : public Collection, public ::testing::WithParamInterface<DropCase> {};

// A GPU-written tiled target unused for a minute goes only when dropping old
// targets is on and the pass is aggressive.
// Twenty older plain images take the whole budget of the first pass (pressure),
// so the aggressive second pass is the first to reach the targets.
TEST_P(DropOld, OldTiledTargetsGoOnlyInAggressivePasses) {
    VideoCore::GcSettings settings;
    settings.warn_mb = 0;
    settings.drop_old = GetParam().drop_old;
    MakeTextures(QuietCard(), settings);
    for (u32 i = 0; i < 20; ++i) {
        Find(Describe(F::eR8G8B8A8Unorm, 64, 64, At(i * kMiB)));
    }
    const auto target = [this](u64 offset) {
        const ImageInfo info = Describe(F::eR8G8B8A8Unorm, 128, 128, At(offset), 1,
                                        TileMode::Display2DThin);
        const SlotId id = Find(info, BindingType::RenderTarget);
        textures->FindRenderTarget(id, Request(info, BindingType::RenderTarget));
        return id;
    };
    const SlotId old_target = target(24 * kMiB);
    Age(200);  // below the collect mark: nothing runs
    figures->used = textures->Marks().critical + 8 * kMiB;
    Common::DisabledOptimizations::Store(u64{1} << 59);  // pressure and aggressive forced
    ::testing::internal::CaptureStdout();
    Age(1);
    const std::string out = ::testing::internal::GetCapturedStdout();
    Common::DisabledOptimizations::Store(0);
    const VideoCore::MemoryMarks marks = textures->Marks();
    EXPECT_EQ(out, fmt::format("Texture cache: memory pressure, {} of {} MiB (critical {}): {}\n",
                               textures->UsedMemory() >> 20, marks.pressure >> 20,
                               marks.critical >> 20, GetParam().counts));
    EXPECT_EQ(Listed(old_target, At(24 * kMiB)), !GetParam().drop_old);
}

INSTANTIATE_TEST_SUITE_P(
    Switch, DropOld,
    ::testing::Values(
        DropCase{false, "20 images evicted, 0 written back since the last report; 1 old "
                        "GPU-written tiled images kept (0 MiB), 0 dropped"},
        DropCase{true, "21 images evicted, 0 written back since the last report; 0 old "
                       "GPU-written tiled images kept (0 MiB), 1 dropped"}),
    [](const auto& info) { return info.param.drop_old ? "On" : "Off"; });

// Run by the child below with every fourth image made without memory.
TEST_F(Collection, AnImageWithoutMemoryFreesUnusedTexturesFirst) {
    if (std::getenv("QM_IMAGE_FAIL_EVERY") == nullptr) {
        GTEST_SKIP() << "for the child run with QM_IMAGE_FAIL_EVERY";
    }
    MakeTextures(QuietCard());
    std::vector<SlotId> old;
    for (u32 i = 0; i < 3; ++i) {
        old.push_back(Find(Describe(F::eR8G8B8A8Unorm, 1024, 1024, At(i * 8 * kMiB))));
        ASSERT_EQ(ImageOf(old.back()).allocation_failed, 0) << i;
    }
    Age(4);
    ::testing::internal::CaptureStdout();
    const SlotId made = Find(Describe(F::eR8G8B8A8Unorm, 64, 32, At(40 * kMiB)));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "GPU: video memory full: 12 MiB of unused textures freed for a new 64x32 image\n");
    EXPECT_EQ(ImageOf(made).allocation_failed, 0);
    EXPECT_TRUE(ImageOf(made).GetImage());
    for (u32 i = 0; i < 3; ++i) {
        EXPECT_FALSE(Listed(old[i], At(i * 8 * kMiB))) << i;
    }
}

// Run by the child below, where the retries of an image without memory fail
// too: the last retry reports what was freed for nothing, then the program
// stops.
TEST_F(Collection, AnImageThatNoRetryPlacesStopsTheProgram) {
    if (std::getenv("QM_IMAGE_FAIL_RETRIES") == nullptr) {
        GTEST_SKIP() << "for the child run with QM_IMAGE_FAIL_RETRIES";
    }
    MakeTextures(QuietCard());
    for (u32 i = 0; i < 3; ++i) {
        const SlotId old = Find(Describe(F::eR8G8B8A8Unorm, 1024, 1024, At(i * 8 * kMiB)));
        ASSERT_EQ(ImageOf(old).allocation_failed, 0) << i;
    }
    Age(4);
    EXPECT_EXIT(
        {
            Vulkan::DeviceTest::StdoutToStderr();
            Find(Describe(F::eR8G8B8A8Unorm, 64, 32, At(40 * kMiB)));
        },
        ::testing::ExitedWithCode(23),
        "GPU: video memory full: no memory for a 64x32 image after freeing 12 MiB of unused "
        "textures\n.*Unreachable code!\nFailed allocating image with error "
        "ErrorOutOfDeviceMemory");
}

TEST(TextureCacheChildRuns, ImagesWithoutMemory) {
    if (!Vulkan::DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    Vulkan::DeviceTest::ExpectCleanValidationRun("Collection.AnImageWithoutMemory*", 1,
                                                 {{"QM_IMAGE_FAIL_EVERY", "4"}});
}

TEST(TextureCacheChildRuns, ImagesThatNoRetryPlaces) {
    if (!Vulkan::DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    Vulkan::DeviceTest::ExpectCleanValidationRun(
        "Collection.AnImageThatNoRetry*", 1,
        {{"QM_IMAGE_FAIL_EVERY", "4"}, {"QM_IMAGE_FAIL_RETRIES", "1"}});
}

class Samplers : public TextureCacheFixture {};

TEST_F(Samplers, CustomBordersOfDifferentColoursGetTheirOwnSampler) {
    // Two border-colour tables in guest memory, one red and one green.
    const std::array<float, 4> red{1, 0, 0, 1};
    const std::array<float, 4> green{0, 1, 0, 1};
    std::memcpy(Guest(0), red.data(), 16);
    std::memcpy(Guest(4096), green.data(), 16);
    AmdGpu::Sampler desc;
    desc.words[3] = 0xC0000000u;  // custom border colour, entry 0
    const auto table = [&](u64 offset) {
        const u64 units = At(offset) >> 8;
        return AmdGpu::BorderColorBuffer{static_cast<u32>(units), static_cast<u32>(units >> 32)};
    };
    ASSERT_EQ(table(0).Address(), At(0));
    const vk::Sampler a = textures->GetSampler(desc, table(0), false, 0.0f);
    const vk::Sampler b = textures->GetSampler(desc, table(4096), false, 0.0f);
    EXPECT_NE(a, b);
    EXPECT_EQ(textures->GetSampler(desc, table(0), false, 0.0f), a);
    // Without a custom border the table does not matter.
    desc.words[3] = 0;
    EXPECT_EQ(textures->GetSampler(desc, table(0), false, 0.0f),
              textures->GetSampler(desc, table(4096), false, 0.0f));
    EXPECT_EQ(textures->SamplerCount(), 3u);
}

TEST_F(Samplers, CollectedSamplersAreDestroyedAfterTheGpuTick) {
    const std::array<u64, 3> marks = textures->GetSamplerMarks();
    ASSERT_GT(marks[0], 0u);
    AmdGpu::Sampler desc;
    for (u64 i = 0; i < marks[0]; ++i) {
        desc.words[1] = static_cast<u32>(i);  // MIN_LOD differs
        desc.words[0] = static_cast<u32>(i >> 12);
        ASSERT_TRUE(textures->GetSampler(desc, {}, false, 0.0f));
    }
    for (int i = 0; i < 17; ++i) {
        textures->RunGarbageCollector();
    }
    EXPECT_EQ(textures->SamplerCount(), marks[0] - 10) << "10 unused for 16 collections";
    EXPECT_EQ(textures->PendingSamplerDestructions(), 10u) << "still alive for recorded work";
    Complete();
    EXPECT_EQ(textures->PendingSamplerDestructions(), 0u);
}

TEST(TextureCacheValidation, ACleanRunUnderTheValidationLayer) {
    if (!Vulkan::DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    Vulkan::DeviceTest::ExpectCleanValidationRun(
        "Lookup.AnImageAcrossFourPagesIsFoundOnce:Overlaps.ExpandImage*:Overlaps.ACachedLevel*:"
        "Uploads.ATiledGuestImage*:Uploads.AnUnchangedImage*:Uploads.AWriteUploads*:"
        "Uploads.ReadbackOfLinear*:Collection.EvictsTheOldest*",
        8, {}, {"Image overlap resolve failed"});
}

} // namespace
} // namespace TextureCacheTest
