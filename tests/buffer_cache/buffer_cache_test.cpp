// The buffer cache on the installed driver (lavapipe: the window backend)
// over guest memory mapped through the runtime: which path a lookup takes,
// uploads and their copy batches, the texel-buffer paths against a fake
// texture cache, residency and its binds, the release pipeline on a clock the
// test moves, and read-backs of bytes a compute shader wrote when a guest
// thread writes or reads the page. A child run repeats the device tests
// under the validation layer.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/logging/log.h"
#include "buffer_cache_fixture.h"
#include "common/disabled_optimizations.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/renderer_vulkan/device/vk_shader_util.h"

namespace BufferCacheTest {
namespace {

namespace Shaders {
#include "host_shaders/write_words_comp.h"
} // namespace Shaders

using VideoCore::Buffer;
using VideoCore::GuestWindow;
using VideoCore::WindowResidency;

constexpr u64 KiB = 1024;
constexpr u64 MiB = 1024 * 1024;

// Each byte is bits 3 to 10 of i * 131 + seed, so neighbours differ and the same seed gives the
// same bytes again. With seed 7 the first three are 7 >> 3 = 0, 138 >> 3 = 17 and 269 >> 3 = 33.
// The pattern repeats every 2,048 bytes.
void FillPattern(u8* at, u64 size, u32 seed) {
    for (u64 i = 0; i < size; ++i) {
        at[i] = static_cast<u8>((i * 131 + seed) >> 3);
    }
}

class CacheOnDevice : public CacheFixture {
protected:
    // The cast is unchecked: it holds only while the cache runs on the window backend, so tests
    // that pass MakeCache another backend must not call this.
    WindowResidency& Window() { return static_cast<WindowResidency&>(cache->Backend()); }
    bool IsStream(const BufferCache::Pair& pair) {
        return pair.buffer == &cache->GetStreamBuffer();
    }
};

// Which path a lookup takes.

struct PathCase {
    const char* name;
    u32 size;
    // Doubles as an expectation: the looked-up bytes must be among the GPU-written ranges exactly
    // when this is set.
    bool written;
    bool gpu_page;  ///< the page was GPU-written before
    // The expected path: true for the stream buffer, false for the arena.
    bool stream;
};

// Runs the one test body below once per PathCase, each time on a fresh cache, so no case sees
// pages that an earlier one left marked.
class LookupPath : public CacheOnDevice, public testing::WithParamInterface<PathCase> {};

TEST_P(LookupPath, SmallReadsGoThroughTheStreamEverythingElseThroughTheArena) {
    const PathCase c = GetParam();
    // Off a page boundary on purpose: the offset into the buffer has to keep the 0x100, not only
    // the page.
    const u64 offset = 3 * MiB + 0x100;
    FillPattern(Guest(offset), 64 * KiB, 7);
    if (c.gpu_page) {
        // Marks 16 bytes at 0x900 of the page, while the lookup below reads 0x100 to 0x1FF of it.
        // The two do not overlap, so a small read that then avoids the stream does so because of
        // the page's state. It is also why the GPU-written ranges still do not intersect that
        // read.
        cache->ObtainBuffer(base + offset + 0x800, 16, true, false);
        Complete();
    }
    const BufferCache::Pair pair = cache->ObtainBuffer(base + offset, c.size, c.written, false);
    EXPECT_EQ(IsStream(pair), c.stream);
    if (!c.stream) {
        EXPECT_EQ(pair.buffer, &Window().WindowBuffer());
        // One buffer spans the whole window, so an address's offset in it is its distance from the
        // window's start, here the default one.
        EXPECT_EQ(pair.offset, base + offset - GuestWindow::kDefaultBase);
        EXPECT_EQ(cache->GpuWrittenRanges().Intersects(base + offset, c.size), c.written);
    }
    // The bytes the GPU sees are the guest's (the deferred copies ran).
    const std::vector<u8> seen = ReadBuffer(*pair.buffer, pair.offset, c.size);
    EXPECT_TRUE(std::equal(seen.begin(), seen.end(), Guest(offset)));
}

// The stream's limit is 16 KiB inclusive: 16,384 bytes still go through it, and one byte more
// takes the arena. A write or a GPU-modified page sends even 256 bytes to the arena.
INSTANTIATE_TEST_SUITE_P(
    Sizes, LookupPath,
    testing::Values(PathCase{"Read256", 256, false, false, true},
                    PathCase{"Written256", 256, true, false, false},
                    PathCase{"Read256OverGpuPage", 256, false, true, false},
                    PathCase{"Read16384", 16384, false, false, true},
                    PathCase{"Read16385", 16385, false, false, false}),
    [](const auto& info) { return std::string{info.param.name}; });

TEST_F(CacheOnDevice, AWrittenRangeIsGpuModifiedAndUploadsWhatTheCpuChangedOnlyOnce) {
    FillPattern(Guest(0), 64 * KiB, 1);
    // The counter belongs to the process, not to this cache, so the test compares differences.
    const u64 before = QmStats::buffer_upload_bytes.load();
    const BufferCache::Pair pair = cache->ObtainBuffer(base + 0x1000, 32 * KiB, true, false);
    // The range starts on a page boundary and covers eight 4 KiB pages, so the upload is the
    // requested 32 KiB with nothing rounded up.
    EXPECT_EQ(QmStats::buffer_upload_bytes.load() - before, 32 * KiB);
    EXPECT_TRUE(cache->IsRegionGpuModified(base + 0x1000, 4));
    // 0x1000 + 32 KiB is 0x9000, the first byte after the written range: the mark must not reach
    // the next page.
    EXPECT_FALSE(cache->IsRegionGpuModified(base + 0x9000, 4));
    std::vector<u8> seen = ReadBuffer(*pair.buffer, pair.offset, 32 * KiB);
    EXPECT_TRUE(std::equal(seen.begin(), seen.end(), Guest(0x1000)));
    // Nothing changed on the CPU since: the second lookup uploads nothing.
    const u64 again = QmStats::buffer_upload_bytes.load();
    cache->ObtainBuffer(base + 0x1000, 32 * KiB, false, false);
    EXPECT_EQ(QmStats::buffer_upload_bytes.load(), again);
}

TEST_F(CacheOnDevice, UploadsOfAMebibyteOrMoreGoToTheCopyPoolInBatches) {
    struct Case {
        u64 piece;
        u64 batches;
    };
    // Both counts fit a batch that closes once it holds 1 MiB or more. Runs of 600 KiB give 600 +
    // 600 = 1,200 KiB for the first batch and leave 600 KiB for a second; runs of 1 MiB each fill
    // a batch of their own, which makes three.
    for (const Case c : {Case{600 * KiB, 2}, Case{MiB, 3}}) {
        // Three CPU-modified runs with a clean page between them.
        const u64 stride = c.piece + 4 * KiB;
        // This lookup uploads all three runs and the pages between them. From here on every page
        // is clean and watched, so the writes below are what makes pages CPU-modified again.
        cache->ObtainBuffer(base, static_cast<u32>(3 * stride), false, false);
        Complete();
        // Without the write window, so that the clean pages stay clean.
        Common::DisabledOptimizations::Store(0x10000);
        // With the window off, a write opens just the page it hits. Otherwise a fault near the end
        // of one run could open the clean page after it, and the three runs would join into one.
        for (u64 i = 0; i < 3; ++i) {
            FillPattern(Guest(i * stride), c.piece, static_cast<u32>(10 + i));
        }
        Common::DisabledOptimizations::Store(0);
        const u64 batches = cache->UploadBatches();
        const BufferCache::Pair pair = cache->ObtainBuffer(base, static_cast<u32>(3 * stride), false, false);
        EXPECT_EQ(cache->UploadBatches() - batches, c.batches) << c.piece;
        // The comparison includes the 4 KiB gaps, which the second lookup did not upload: they
        // must still hold what the first one brought.
        const std::vector<u8> seen = ReadBuffer(*pair.buffer, pair.offset, 3 * stride);
        EXPECT_TRUE(std::equal(seen.begin(), seen.end(), Guest(0))) << c.piece;
    }
}

TEST_F(CacheOnDevice, SmallReadsCopyInStreamOrderThroughTheRecorder) {
    // A scheduler that replays on its recorder thread takes the copies into
    // its command stream.
    use_recorder = true;
    // The scheduler takes the recorder choice when it is constructed, so the whole fixture is
    // rebuilt with the flag set. The TearDown that GoogleTest runs at the end then takes down this
    // second set.
    TearDown();
    SetUp();
    ASSERT_TRUE(scheduler->UsesRecorder());
    FillPattern(Guest(0x2000), 4 * KiB, 3);
    // 4,096 bytes lie under the stream's 16 KiB limit, which the ASSERT below confirms; a lookup
    // that went to the arena would not test the order of the stream's copies.
    const BufferCache::Pair pair = cache->ObtainBuffer(base + 0x2000, 4096, false, false);
    ASSERT_TRUE(IsStream(pair));
    const std::vector<u8> seen = ReadBuffer(*pair.buffer, pair.offset, 4096);
    EXPECT_TRUE(std::equal(seen.begin(), seen.end(), Guest(0x2000)));
}

TEST_F(CacheOnDevice, ImageSourcesComeFromStagingUnlessTheGpuWroteThePages) {
    // One size is far below 1 MiB and the other, 2 MiB + 4 KiB, is larger than a whole chunk;
    // neither may put the image's source in the arena while the pages are only CPU-written.
    for (const u64 size : {u64{48 * KiB}, u64{2 * MiB + 4 * KiB}}) {
        FillPattern(Guest(MiB), size, static_cast<u32>(size));
        const BufferCache::Pair pair = cache->ObtainBufferForImage(base + MiB, static_cast<u32>(size));
        EXPECT_NE(pair.buffer, &Window().WindowBuffer());
        const std::vector<u8> seen = ReadBuffer(*pair.buffer, pair.offset, size);
        EXPECT_TRUE(std::equal(seen.begin(), seen.end(), Guest(MiB))) << size;
    }
    // 64 written bytes in the first page are enough: the image source asked for next covers two
    // pages, and the whole of it must come from the window buffer, as guest memory may be out of
    // date there.
    cache->ObtainBuffer(base + MiB + 0x100, 64, true, false);
    const BufferCache::Pair pair = cache->ObtainBufferForImage(base + MiB, 8 * KiB);
    EXPECT_EQ(pair.buffer, &Window().WindowBuffer()) << "the image reads the GPU's copy";
    EXPECT_EQ(pair.offset, base + MiB - GuestWindow::kDefaultBase);
}

TEST_F(CacheOnDevice, DmaSynchronisationUploadsEveryCpuModifiedPageOfBackedMemory) {
    // Gives both ranges their backing and uploads them. The synchronisation below takes no range
    // of its own, so what has been backed here decides what it looks at.
    cache->ObtainBuffer(base, 256 * KiB, false, false);
    cache->ObtainBuffer(base + 2 * MiB, 64 * KiB, false, false);
    Complete();
    // Without the write window, so that only the written pages change.
    Common::DisabledOptimizations::Store(0x10000);
    FillPattern(Guest(0x3000), 8 * KiB, 40);
    FillPattern(Guest(2 * MiB + 0x1000), 4 * KiB, 41);
    Common::DisabledOptimizations::Store(0);
    const u64 before = QmStats::buffer_upload_bytes.load();
    cache->SynchronizeDmaBuffers();
    // 8 KiB written in the first range and 4 KiB in the second. The other pages of both ranges are
    // clean and must add nothing to the count.
    EXPECT_EQ(QmStats::buffer_upload_bytes.load() - before, 12 * KiB);
    Buffer& window = Window().WindowBuffer();
    const std::vector<u8> first = ReadBuffer(window, base + 0x3000 - window.CpuAddr(), 8 * KiB);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), Guest(0x3000)));
    const std::vector<u8> second =
        ReadBuffer(window, base + 2 * MiB + 0x1000 - window.CpuAddr(), 4 * KiB);
    EXPECT_TRUE(std::equal(second.begin(), second.end(), Guest(2 * MiB + 0x1000)));
}

// Texel buffers.

TEST_F(CacheOnDevice, TexelBufferMissesAreRememberedUntilTheMemoEpochMoves) {
    // All the sizes used from here on exceed the stream's 16 KiB, so each lookup is large enough
    // for the arena path. The fake finds no image, so every search is a miss that the cache can
    // remember.
    const VAddr at = base + MiB;
    cache->ObtainBuffer(at, 32 * KiB, false, true);
    EXPECT_EQ(textures.searches, 1u);
    cache->ObtainBuffer(at, 32 * KiB, false, true);
    EXPECT_EQ(textures.searches, 1u) << "the miss cache answered";
    ++textures.epoch;  // an image was registered or unregistered
    cache->ObtainBuffer(at, 32 * KiB, false, true);
    EXPECT_EQ(textures.searches, 2u);
    // 16,388 bytes: a different size at the same address, and still just above the stream's limit.
    cache->ObtainBuffer(at, 16 * KiB + 4, false, true);
    EXPECT_EQ(textures.searches, 3u) << "another size is another entry";
    Common::DisabledOptimizations::Store(0x400);
    cache->ObtainBuffer(at, 32 * KiB, false, true);
    // The mask is shared by the process; left set, it would change the tests that follow.
    Common::DisabledOptimizations::Store(0);
    EXPECT_EQ(textures.searches, 4u) << "bit 10 ignores the miss cache";
    cache->ObtainBuffer(at, 32 * KiB, true, true);
    EXPECT_EQ(textures.searches, 4u) << "a written texel buffer takes no image";
}

TEST_F(CacheOnDevice, ATexelBufferAtHTileMetadataIsFilledWithFifteen) {
    const VAddr at = base + 2 * MiB;
    // The fake compares the address exactly, so the metadata has to be at the first byte of the
    // lookup.
    textures.htile_address = at;
    // Different bytes go into guest memory first, so that the words of 15 can only come from a
    // fill and not from an upload.
    FillPattern(Guest(2 * MiB), 32 * KiB, 9);
    const BufferCache::Pair pair = cache->ObtainBuffer(at, 32 * KiB, false, true);
    const std::vector<u8> seen = ReadBuffer(*pair.buffer, pair.offset, 32 * KiB);
    std::vector<u32> words(seen.size() / 4);
    std::memcpy(words.data(), seen.data(), seen.size());
    EXPECT_TRUE(std::all_of(words.begin(), words.end(), [](u32 w) { return w == 15; }));
    // The metadata answer settles the lookup, so the texture cache is not searched at all.
    EXPECT_EQ(textures.searches, 0u);
}

TEST_F(CacheOnDevice, BlocksShadersFaultedOnBecomeResidentAndAreKept) {
    // A shader reached block 3 of the mapping through the page table: the
    // fault manager's read-back brings its 16 KiB in (not through the stream
    // buffer, which would leave the entry 0) and keeps its chunk.
    FillPattern(Guest(3 * 16 * KiB), 16 * KiB, 21);
    // Blocks are numbered from address 0, not from the window's start. A mapping at 0x1000000000
    // with 16 KiB blocks would start at block 4,194,304, and the block meant here would be
    // 4,194,307.
    const u64 block = (base >> cache->BlockBits()) + 3;
    Buffer& faults = cache->GetFaultManager().GetFaultBuffer();
    // Sets the block's bit by hand, as one bit per block in 32-bit words. Block 4,194,307 is bit 3
    // of word 131,072: the fill then writes the value 8 at byte 524,288.
    runtime->FillBuffer(faults, (block / 32) * 4, 4, 1u << (block % 32));
    // States that a compute shader reads the buffer next, so that the flushed barrier makes the
    // fill visible to the pass that searches for set bits.
    runtime->AccessBuffer(faults, 0, faults.SizeBytes(), vk::PipelineStageFlagBits2::eComputeShader,
                          vk::AccessFlagBits2::eShaderRead);
    runtime->FlushBarriers();
    cache->ProcessFaultBuffer();
    // The fault pass has only been recorded so far. Its result reaches the cache after the
    // submission has finished and the pending operations have run, so the backings are checked
    // after this and not before.
    Complete();
    ASSERT_EQ(cache->Backings().Size(), 1u);
    // Backings are half-open, so one block is [block, block + 1): the neighbours of the faulting
    // block stay unbacked.
    EXPECT_EQ(cache->Backings()[0].start, block);
    EXPECT_EQ(cache->Backings()[0].end, block + 1);
    EXPECT_EQ(cache->KeptChunks(), 1u);
    // Chunk numbers are addresses divided by 2 MiB, hence the shift by 21. Keeping works on whole
    // chunks although only one 16 KiB block faulted.
    EXPECT_EQ(cache->ChunkFlags((base + 3 * 16 * KiB) >> 21) & BufferCache::kChunkKept,
              BufferCache::kChunkKept);
    // The page table has one 8-byte entry per block, indexed by the same global block number.
    const std::vector<u8> entry = ReadBuffer(cache->GetPageTable(), block * 8, 8);
    u64 address = 0;
    std::memcpy(&address, entry.data(), 8);
    Buffer& window = Window().WindowBuffer();
    EXPECT_EQ(address, window.BufferDeviceAddress() + base + 3 * 16 * KiB - window.CpuAddr());
    const std::vector<u8> seen = ReadBuffer(window, base + 3 * 16 * KiB - window.CpuAddr(), 16 * KiB);
    EXPECT_TRUE(std::equal(seen.begin(), seen.end(), Guest(3 * 16 * KiB)));
}

// Residency, slabs and binds.

TEST_F(CacheOnDevice, TheWindowBackendNamesItselfAndMirrorsThePagesInItsWindow) {
    testing::internal::CaptureStderr();
    MakeCache(nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    // A log line at Info, for QM_GPU_LOG=info.
    EXPECT_EQ(err.find("Game memory: window of 512 MiB at 0x1000000000 (no sparse binding on this "
                       "device; QM_ARENA_WINDOW=BASE,MIB moves it)\n") != std::string::npos,
              Common::Log::ShouldLog(Common::Log::Level::Info))
        << err;
    EXPECT_EQ(cache->Backend().Name(), "window");
    EXPECT_EQ(cache->BlockSize(), 16 * KiB) << "from the window buffer's own requirements";
    EXPECT_EQ(cache->ArenaBits(), 30u) << "lavapipe's 0xFFFFFFFF limit";
    // 8 bytes per 16 KiB block: 512 MiB hold 2^26 entries, which cover 2^40 bytes of guest
    // addresses.
    EXPECT_EQ(cache->GetPageTable().SizeBytes(), 512 * MiB);
}

TEST_F(CacheOnDevice, ARequestOutsideTheWindowIsRefusedNamingTheWindowAndTheSetting) {
    // The first block after the window: its start is the window's exclusive end, 0x1020000000, and
    // with 16 KiB blocks it ends at 0x1020004000, which are the two addresses in the expected
    // line.
    const u64 block = (GuestWindow::kDefaultBase + GuestWindow::kDefaultSize) >> cache->BlockBits();
    testing::internal::CaptureStdout();
    EXPECT_EQ(cache->GetArena(block, block), nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "Game memory: 0x1020000000-0x1020004000 lies outside the GPU window "
              "0x1000000000-0x1020000000 (this device has no sparse binding; "
              "QM_ARENA_WINDOW=BASE,MIB moves the window); the draw or copy that uses it is "
              "skipped\n");
    EXPECT_EQ(cache->RefusedRanges(), 1u);
}

// Ranges a guest's addresses put outside the window: the lookup gives no
// buffer and counts a refusal (the draw or copy is skipped), and the process
// goes on; a range inside still gets its arena afterwards.
TEST_F(CacheOnDevice, LookupsOutsideTheWindowGiveNoBuffer) {
    struct Case {
        const char* name;
        u64 address;
        u32 size;
        bool written;
    };
    const u64 end = GuestWindow::kDefaultBase + GuestWindow::kDefaultSize;
    // The read across the end has 16 KiB inside the window and 48 KiB outside. It is refused as a
    // whole; the part inside does not give it a buffer.
    const Case cases[] = {
        {"a write past the window", end + 64 * KiB, 256, true},
        {"a large read past the window", end + MiB, 64 * KiB, false},
        {"a read across the window's end", end - 16 * KiB, 64 * KiB, false},
        {"a write below the window", GuestWindow::kDefaultBase - MiB, 4 * KiB, true},
    };
    testing::internal::CaptureStdout();
    // Counted on from the value found here, and raised by one in each pass of the loop, so a
    // lookup that is refused twice or not at all fails under its own name.
    u64 refused = cache->RefusedRanges();
    for (const Case& c : cases) {
        const BufferCache::Pair pair = cache->ObtainBuffer(c.address, c.size, c.written, false);
        EXPECT_EQ(pair.buffer, nullptr) << c.name;
        EXPECT_EQ(cache->RefusedRanges(), ++refused) << c.name;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("lies outside the GPU window"), std::string::npos) << out;
    const BufferCache::Pair inside = cache->ObtainBuffer(base + 0x1000, 32 * KiB, true, false);
    ASSERT_NE(inside.buffer, nullptr);
    EXPECT_EQ(inside.buffer, &Window().WindowBuffer());
    // The lookup inside the window adds no refusal.
    EXPECT_EQ(cache->RefusedRanges(), refused);
}

TEST_F(CacheOnDevice, TakeRunTakesTheLowestContiguousFreeBlocks) {
    struct Case {
        std::vector<u32> free_list;
        u32 first;
        u32 count;
        std::vector<u32> left;
    };
    // The fresh slab only provides a slot: each case replaces its free list, so the lists need not
    // agree with what the slab has handed out.
    const std::optional<u32> slab = cache->NewSlab(cache->VramMemoryType(), true);
    ASSERT_TRUE(slab.has_value());
    // Free lists run downwards, with the lowest block at the back. From {20, 9, 8, 7} a request
    // for 4 takes 7, 8 and 9 and stops at the gap before 20, so the count is 3. From {12, 11, 10,
    // 9, 8} it takes 8 to 11 and leaves 12, because 4 is the most it may take.
    for (const Case& c : {Case{{20, 9, 8, 7}, 7, 3, {20}}, Case{{9, 8, 7, 3}, 3, 1, {9, 8, 7}},
                          Case{{12, 11, 10, 9, 8}, 8, 4, {12}}}) {
        cache->SlabAt(*slab).free_list = c.free_list;
        // A run may be shorter than asked for, so whoever needs all the blocks has to go on asking
        // with the rest.
        const BufferCache::Run run = cache->TakeRun(4);
        ASSERT_TRUE(run.ok);
        EXPECT_EQ(run.slab, *slab);
        EXPECT_EQ(run.first, c.first);
        EXPECT_EQ(run.count, c.count);
        EXPECT_EQ(cache->SlabAt(*slab).free_list, c.left);
    }
}

TEST_F(CacheOnDevice, APartlyBackedRangeBindsOnlyItsGapsAndTheirPageTableEntries) {
    // The shift by 14 fixes the block size at 16 KiB, which the arithmetic in the rest of this
    // test also relies on.
    Buffer* arena = cache->GetArena(base >> 14, base >> 14);
    const u64 first = base >> 14;
    // EnsureResident takes its last block inclusively: this backs blocks 2 and 3, and the next
    // call backs block 6 alone.
    cache->EnsureResident(arena, first + 2, first + 3);
    cache->EnsureResident(arena, first + 6, first + 6);
    ASSERT_EQ(cache->PendingBinds().size(), 1u);
    const size_t binds_before = cache->PendingBinds()[0].binds.size();
    cache->EnsureResident(arena, first, first + 7);
    // Refers into the pending list, which the first Flush below empties, so it must not be used
    // after that.
    const auto& binds = cache->PendingBinds()[0].binds;
    ASSERT_EQ(binds.size() - binds_before, 3u);
    const u64 at = base - arena->CpuAddr();
    // The gaps as half-open block pairs. Of blocks 0 to 7, the blocks 2, 3 and 6 are backed
    // already; this leaves 0-1, 4-5 and 7, which makes three binds with five blocks in all.
    const std::vector<std::pair<u64, u64>> gaps{{0, 2}, {4, 6}, {7, 8}};
    for (size_t i = 0; i < gaps.size(); ++i) {
        EXPECT_EQ(binds[binds_before + i].resourceOffset, at + gaps[i].first * 16 * KiB);
        EXPECT_EQ(binds[binds_before + i].size, (gaps[i].second - gaps[i].first) * 16 * KiB);
    }
    // Five new blocks and the three from before. Binding a backed block again would push the sum
    // over 128 KiB.
    EXPECT_EQ(cache->BoundBytes(), 8 * 16 * KiB);
    // The binds go out with the next submission, which waits for them; the
    // one after that has nothing to wait for.
    submissions.clear();
    scheduler->Flush();
    scheduler->Flush();
    EXPECT_EQ(submissions, (std::vector<u32>{1, 0}));
    EXPECT_TRUE(cache->PendingBinds().empty());
    // Six separate pieces were bound at most, but they touch each other, so the backend's list
    // shows them as a single interval.
    ASSERT_EQ(Window().Bound().Size(), 1u);
    EXPECT_EQ(Window().Bound()[0].start, at);
    EXPECT_EQ(Window().Bound()[0].end, at + 8 * 16 * KiB);
    // The page table holds each block's device address.
    const std::vector<u8> table = ReadBuffer(cache->GetPageTable(), first * 8, 8 * 8);
    for (u64 i = 0; i < 8; ++i) {
        u64 entry = 0;
        std::memcpy(&entry, table.data() + i * 8, 8);
        EXPECT_EQ(entry, arena->BufferDeviceAddress() + at + i * 16 * KiB) << i;
    }
}

/// An arena buffer that answers for more guest bytes than the device
/// buffer behind it holds (nothing is ever read or written through it).
class NominalBuffer final : public Buffer {
public:
    // The device buffer is 64 KiB whatever the nominal size is, so a test can have arenas of
    // gigabytes without allocating them.
    NominalBuffer(const Vulkan::Instance& instance, VAddr base, u64 nominal)
        : Buffer(instance, base, 64 * KiB, VideoCore::MemoryType::DeviceLocal, "arena") {
        // Set after the base constructor has created the small buffer, so only the size that the
        // object reports changes.
        size_bytes = nominal;
    }
};

/// Arenas of their own, binds recorded: a device that binds sparsely,
/// without one.
class RecordingBackend final : public VideoCore::ResidencyBackend {
public:
    explicit RecordingBackend(const Vulkan::Instance& instance_)
        : instance{instance_}, probe{instance_, 0, 64 * KiB, VideoCore::MemoryType::DeviceLocal,
                                     "probe"} {}
    std::string_view Name() const override { return "recording"; }
    // Ignores the requested size and answers with the requirements of the small probe buffer,
    // since the real ones can only be asked for an existing buffer.
    vk::MemoryRequirements ArenaRequirements(u64) override {
        return instance.GetDevice().getBufferMemoryRequirements(probe.Handle());
    }
    // No window to stay inside, so no range is refused and arenas may lie at any address, such as
    // the page 70 used below.
    bool CheckRange(VAddr, VAddr) override { return true; }
    Buffer* CreateArena(VAddr base, u64 size) override {
        // Each buffer has its own allocation, so the pointers handed out stay valid while more
        // arenas are added.
        arenas.push_back(std::make_unique<NominalBuffer>(instance, base, size));
        sizes.push_back(size);
        return arenas.back().get();
    }
    vk::DeviceMemory Allocate(u32, u64, bool) override {
        // Invented handles counting from 1, so none is null and no two are alike. They stand for
        // no memory, which is why Free does nothing and why they must not reach the driver.
        return vk::DeviceMemory{reinterpret_cast<VkDeviceMemory>(static_cast<uptr>(++next))};
    }
    void Free(vk::DeviceMemory) override {}
    vk::Result Submit(std::span<const vk::SparseBufferMemoryBindInfo> binds, vk::Semaphore semaphore,
                      u64 value) override {
        // Noted before the result is looked at, so a batch that Submit then fails is recorded as
        // well.
        batches.emplace_back(binds.begin(), binds.end());
        if (result != vk::Result::eSuccess) {
            return result;
        }
        // No queue carries these binds out, so the host signals the timeline. Without this, the
        // submission that waits for the value would not finish.
        return instance.GetDevice().signalSemaphore(vk::SemaphoreSignalInfo{semaphore, value});
    }

    const Vulkan::Instance& instance;
    Buffer probe;
    std::deque<std::unique_ptr<Buffer>> arenas;
    std::vector<u64> sizes;
    std::vector<std::vector<vk::SparseBufferMemoryBindInfo>> batches;
    u64 next = 0;
    vk::Result result = vk::Result::eSuccess;  ///< what Submit answers
};

TEST_F(CacheOnDevice, AFailedBindSubmissionStopsWithItsLine) {
    // In this style the child starts the test program afresh and runs this test up to the death
    // statement, instead of forking a process that already has driver and copy threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto owned = std::make_unique<RecordingBackend>(*instance);
    // Set before the cache takes ownership of the backend; later access has to go through
    // cache->Backend().
    owned->result = vk::Result::eErrorOutOfDeviceMemory;
    MakeCache(std::move(owned));
    Buffer* arena = cache->GetArena(base >> 14, base >> 14);
    // Blocks 1-2 and block 5 do not touch, so they stay two binds, both in the same arena: the 2
    // and the 1 of the expected line.
    cache->EnsureResident(arena, (base >> 14) + 1, (base >> 14) + 2);
    cache->EnsureResident(arena, (base >> 14) + 5, (base >> 14) + 5);
    // EXPECT_EXIT matches against stderr only, so the child first sends its stdout there. The
    // Flush then submits the binds and has to end the process with code 23.
    EXPECT_EXIT(
        {
            Vulkan::DeviceTest::StdoutToStderr();
            scheduler->Flush();
        },
        testing::ExitedWithCode(23),
        "GPU: game memory binding ErrorOutOfDeviceMemory: 2 binds in 1 buffers\n");
    // The parent goes on: its teardown submits the same binds.
    static_cast<RecordingBackend&>(cache->Backend()).result = vk::Result::eSuccess;
}

TEST_F(CacheOnDevice, ARequestAcrossTwoArenaPagesMigratesAndPinsEverySlab) {
    auto owned = std::make_unique<RecordingBackend>(*instance);
    // Taken before the cache owns the backend. It stays valid for as long as this cache is not
    // replaced.
    RecordingBackend& backend = *owned;
    MakeCache(std::move(owned));
    const u32 bits = cache->BlockBits();
    // With 30 arena bits and 14 block bits a page has 2^16 = 65,536 blocks.
    const u64 page_blocks = u64{1} << (cache->ArenaBits() - bits);
    // 70 GiB is 0x1180000000, the address in the expected line. It lies outside the default
    // window, which this backend does not mind.
    const u64 page = 70;  // a 1 GiB page
    Buffer* lo = cache->GetArena(page * page_blocks, page * page_blocks);
    cache->EnsureResident(lo, page * page_blocks + 5, page * page_blocks + 9);
    // The page's very last block, apart from blocks 5 to 9, so that the migration has two separate
    // ranges to bind again.
    cache->EnsureResident(lo, (page + 1) * page_blocks - 1, (page + 1) * page_blocks - 1);
    // Sends out the binds made so far, so that none is pending at the migration; the line's last
    // count is therefore 0.
    scheduler->Flush();
    testing::internal::CaptureStdout();
    // From the last block of page 70 to the first of page 71. No single-page buffer holds both, so
    // a 2 GiB buffer replaces the one for page 70 and its ranges are bound again there.
    Buffer* both = cache->GetArena((page + 1) * page_blocks - 1, (page + 1) * page_blocks);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Game memory: arena at 0x1180000000 migrated (2048 MiB): 2 ranges bound "
                   "again; 0 releases not unbound yet, 0 pending bind lists before\n");
    ASSERT_NE(both, lo);
    EXPECT_EQ(backend.sizes.back(), 2ull << 30);
    // Lookups in either page now have to find the joined buffer; the old one must no longer be
    // returned.
    EXPECT_EQ(cache->GetArena(page * page_blocks, page * page_blocks), both);
    EXPECT_EQ(cache->GetArena((page + 1) * page_blocks + 3, (page + 1) * page_blocks + 3), both);
    for (const BufferCache::Slab& slab : cache->Slabs()) {
        // Entries without memory hold no blocks, so their pin does not matter.
        if (slab.memory) {
            EXPECT_TRUE(slab.pinned);
        }
    }
    ASSERT_EQ(cache->PendingBinds().size(), 1u);
    const auto& binds = cache->PendingBinds()[0].binds;
    ASSERT_EQ(binds.size(), 2u);
    // The new buffer starts at the same page as the old one, so both ranges keep their offsets:
    // block 5 at 80 KiB and block 65,535 at 16 KiB below 1 GiB.
    EXPECT_EQ(binds[0].resourceOffset, 5u << bits);
    EXPECT_EQ(binds[1].resourceOffset, (page_blocks - 1) << bits);

    // A request that a two-page buffer covers needs no migration; one whose
    // pages both lack a buffer gets one buffer of two pages.
    Buffer* fresh = cache->GetArena(200 * page_blocks - 1, 200 * page_blocks);
    EXPECT_EQ(backend.sizes.back(), 2ull << 30);
    EXPECT_EQ(fresh->CpuAddr(), 199ull << cache->ArenaBits());
    EXPECT_EQ(cache->GetArena(200 * page_blocks + 1, 200 * page_blocks + 1), fresh);
}

TEST_F(CacheOnDevice, TheSparseBackendSubmitsOneBindBatchSignallingTheTimeline) {
    struct Recorded {
        std::vector<vk::SparseMemoryBind> binds;
        vk::Buffer buffer;
        u32 buffer_infos = 0;
        u32 waits = 0;
        vk::Semaphore signal;
        u64 value = 0;
    };
    std::vector<Recorded> recorded;
    // The third argument takes the place of the queue's sparse submission, so what the backend
    // hands over can be checked on a device that cannot bind.
    VideoCore::SparseResidency sparse{
        *instance, instance->GetGraphicsQueue(),
        [&](vk::Queue queue, const vk::BindSparseInfo& info) {
            EXPECT_EQ(queue, instance->GetGraphicsQueue());
            Recorded r;
            r.buffer_infos = info.bufferBindCount;
            r.buffer = info.pBufferBinds[0].buffer;
            // The structures behind info are only borrowed for the call, so the binds are copied
            // out; the checks run after Submit has returned.
            r.binds.assign(info.pBufferBinds[0].pBinds,
                           info.pBufferBinds[0].pBinds + info.pBufferBinds[0].bindCount);
            r.waits = info.waitSemaphoreCount;
            r.signal = info.pSignalSemaphores[0];
            // A timeline semaphore's value does not travel beside the semaphore but in the
            // structure chained through pNext.
            const auto* timeline = static_cast<const vk::TimelineSemaphoreSubmitInfo*>(info.pNext);
            r.value = timeline->pSignalSemaphoreValues[0];
            recorded.push_back(r);
            return vk::Result::eSuccess;
        }};
    EXPECT_EQ(sparse.Name(), "sparse");
    Buffer target{*instance, 0, 64 * KiB, VideoCore::MemoryType::DeviceLocal, "target"};
    // An invented handle, harmless because the function above records the batch and calls no
    // driver.
    const vk::DeviceMemory memory{reinterpret_cast<VkDeviceMemory>(uptr{0x40})};
    // The first entry binds 16 KiB at offset 32 KiB of the memory; the second has a null memory,
    // which in Vulkan unbinds its range. Both have to arrive unchanged in one batch.
    const std::array binds{vk::SparseMemoryBind{0, 16 * KiB, memory, 32 * KiB, {}},
                           vk::SparseMemoryBind{48 * KiB, 16 * KiB, {}, 0, {}}};
    const vk::SparseBufferMemoryBindInfo info{target.Handle(), binds};
    const vk::Semaphore semaphore = cache->BindSemaphore();
    EXPECT_EQ(sparse.Submit(std::span{&info, 1}, semaphore, 7), vk::Result::eSuccess);
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].buffer_infos, 1u);
    EXPECT_EQ(recorded[0].buffer, target.Handle());
    EXPECT_EQ(recorded[0].binds, (std::vector<vk::SparseMemoryBind>{binds.begin(), binds.end()}));
    EXPECT_EQ(recorded[0].waits, 0u);
    EXPECT_EQ(recorded[0].signal, semaphore);
    EXPECT_EQ(recorded[0].value, 7u);
}

TEST_F(CacheOnDevice, TheSparseBackendBindsForRealOnADeviceThatBinds) {
    if (!VideoCore::SparseResidency::Supported(*instance)) {
        GTEST_SKIP() << "this device has no sparse binding (lavapipe)";
    }
    // Replaces the fixture's window backend, so Window() must not be used in the rest of this
    // test.
    MakeCache(std::make_unique<VideoCore::SparseResidency>(*instance, instance->GetGraphicsQueue()));
    FillPattern(Guest(0), 64 * KiB, 4);
    const BufferCache::Pair pair = cache->ObtainBuffer(base, 64 * KiB, true, false);
    const std::vector<u8> seen = ReadBuffer(*pair.buffer, pair.offset, 64 * KiB);
    EXPECT_TRUE(std::equal(seen.begin(), seen.end(), Guest(0)));
}

// Release.

class Release : public CacheOnDevice {
protected:
    // The same 2 MiB as the shifts by 21 in this class; one chunk is 128 blocks of 16 KiB.
    static constexpr u64 kChunk = 2 * MiB;

    void SetUp() override {
        CacheOnDevice::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        // The helpers and tests of this class shift by 14 directly, so another block size has to
        // stop here.
        ASSERT_EQ(cache->BlockBits(), 14u);
        // The collector's limits for these tests: it releases only while more than 256 MiB are
        // bound, and only chunks unused for 60 ticks. A tick is one second of the test's clock.
        cache->arena_target = 256 * MiB;
        cache->arena_idle_ticks = 60;
        arena = cache->GetArena(base >> 14, base >> 14);
    }

    /// Makes chunks [first, first + count) from the window's start resident
    /// and notes their use now.
    void Use(u64 first, u64 count) {
        // Chunks are counted from the window's start and not from the guest mapping, so a test can
        // back far more than the 16 MiB it has mapped. Such chunks get backing only; their guest
        // bytes are not read.
        const VAddr at = GuestWindow::kDefaultBase + first * kChunk;
        cache->NoteChunkUse(at, count * kChunk);
        // The last block is inclusive, hence the - 1 before the shift; without it the first block
        // of the next chunk would be backed as well.
        cache->EnsureResident(arena, at >> 14, (at + count * kChunk - 1) >> 14);
    }
    // Turns a chunk counted from the window's start into the cache's own number, counted from
    // address 0. The window starts at 0x1000000000, which is chunk 32,768, so Chunk(100) is
    // 32,868.
    u64 Chunk(u64 n) const { return (GuestWindow::kDefaultBase >> 21) + n; }
    bool Backed(u64 n) const {
        const u64 block = (GuestWindow::kDefaultBase + n * kChunk) >> 14;
        // The first backing that ends after the block may also start after it, so its start is
        // compared too. Only the chunk's first block is looked at; these tests back chunks from
        // their start.
        const auto it = cache->Backings().FirstEndingAfter(block);
        return it != cache->Backings().end() && it->start <= block;
    }
    /// Collector runs at the tick the clock shows.
    void Collect() { cache->RunArenaCollector(); }

    Buffer* arena = nullptr;
};

TEST_F(Release, TheCollectorReleasesTheOldestIdleChunksDownToTheTarget) {
    const u64 guest_first = (base - GuestWindow::kDefaultBase) / kChunk;
    // The three groups take 10 + 20 + 120 chunks after the mapping's start, and all of them have
    // to fit in the window.
    ASSERT_LE(guest_first + 150, GuestWindow::kDefaultSize / kChunk);
    Collect();  // tick 0
    // Group A (tick 0): the 8 chunks of the guest mapping and 2 more, of
    // which one is kept, one holds a GPU-written range and one a
    // GPU-modified page.
    Use(guest_first, 10);
    // Three different reasons to stay, one for each of the first three chunks: kept for shaders,
    // GPU-written bytes, and a GPU-modified page without written bytes. The mark on the third is
    // set by hand, because a read lookup leaves none.
    cache->KeepFaultedRange(base, 4096);
    cache->ObtainBuffer(base + kChunk, 4096, true, false);
    cache->ObtainBuffer(base + 2 * kChunk, 32 * KiB, false, false);
    cache->Tracker().MarkRegionAsGpuModified(base + 2 * kChunk, 4096);
    AdvanceSeconds(20);
    Collect();
    const u64 group_b = guest_first + 10;
    Use(group_b, 20);  // group B, tick 20
    AdvanceSeconds(30);
    Collect();
    const u64 recent = group_b + 20;
    Use(recent, 120);  // tick 50
    ASSERT_EQ(cache->BoundBytes(), 300 * MiB);
    // Submits the binds first, so that the collector works on chunks whose binds are no longer
    // pending.
    scheduler->Flush();

    AdvanceSeconds(50);  // tick 100: A and B idle for 60 s or more, the rest for 50 s
    Collect();
    // 44 MiB: the 7 releasable chunks of A, then the first 15 of B.
    EXPECT_EQ(cache->BoundBytes(), 256 * MiB);
    // 300 - 256 = 44 MiB are too many, which is 22 chunks. Group A offers 10 - 3 = 7, so 15 come
    // from group B, oldest use first.
    EXPECT_EQ(cache->ReleasedChunks(), 22u);
    EXPECT_TRUE(Backed(guest_first));
    EXPECT_TRUE(Backed(guest_first + 1));
    EXPECT_TRUE(Backed(guest_first + 2));
    for (u64 n = guest_first + 3; n < guest_first + 10; ++n) {
        EXPECT_FALSE(Backed(n)) << n;
        EXPECT_EQ(cache->ChunkFlags(Chunk(n)) & BufferCache::kChunkReleased, 1);
    }
    for (u64 n = group_b; n < group_b + 20; ++n) {
        // Group B was idle for 80 ticks, long enough for all of it; its last five chunks stay only
        // because the target has been reached.
        EXPECT_EQ(Backed(n), n >= group_b + 15) << n;
    }
    for (u64 n = recent; n < recent + 120; ++n) {
        ASSERT_TRUE(Backed(n)) << n;
    }
    // Released guest pages are CPU-modified: their next use uploads them.
    EXPECT_TRUE(cache->IsRegionCpuModified(base + 3 * kChunk, 4096));
    cache->Tracker().UnmarkRegionAsGpuModified(base + 2 * kChunk, 4096);
    // Using a released chunk again counts it as needed again.
    cache->NoteChunkUse(GuestWindow::kDefaultBase + (guest_first + 3) * kChunk, 1);
    EXPECT_EQ(cache->ChunksNeededAgain(), 1u);
}

// Ranges of the guest mapping looked up in turn, again and again: after a
// chunk of one is released, its next lookup backs it again and counts it as
// needed again; at a later tick their lookups note their use at that tick,
// so that the collector takes them only once they are idle from then on.
TEST_F(Release, RangesLookedUpInTurnAreBackedAndNotedAgainAfterAReleaseAndATick) {
    const u64 guest_first = (base - GuestWindow::kDefaultBase) / kChunk;
    Collect();  // tick 0
    // Looks up the first half of each of four chunks. An ASSERT in here leaves only the lambda and
    // not the test, so the checks after each call still run.
    const auto in_turn = [&](u32 rounds) {
        for (u32 round = 0; round < rounds; ++round) {
            for (u64 n = 0; n < 4; ++n) {
                const BufferCache::Pair found =
                    cache->ObtainBuffer(base + n * kChunk, 1 * MiB, false, false);
                ASSERT_EQ(found.buffer, arena);
                ASSERT_EQ(found.offset, base + n * kChunk - arena->CpuAddr());
            }
        }
    };
    in_turn(3);
    for (u64 n = 0; n < 4; ++n) {
        ASSERT_TRUE(Backed(guest_first + n)) << n;
    }
    const u64 bound = cache->BoundBytes();
    scheduler->Flush();
    // Only the first half of the chunk was ever looked up and backed, so releasing it gives back 1
    // MiB and not 2.
    ASSERT_EQ(cache->ReleaseChunk(Chunk(guest_first + 2)), 1 * MiB);
    ASSERT_FALSE(Backed(guest_first + 2));
    in_turn(2);
    EXPECT_TRUE(Backed(guest_first + 2));
    EXPECT_EQ(cache->BoundBytes(), bound);
    // Two rounds came after the release, but the chunk counts once: its first lookup clears the
    // released flag, as the next line checks.
    EXPECT_EQ(cache->ChunksNeededAgain(), 1u);
    EXPECT_EQ(cache->ChunkFlags(Chunk(guest_first + 2)) & BufferCache::kChunkReleased, 0);

    AdvanceSeconds(30);
    Collect();  // tick 30; nothing idle for 60 s
    in_turn(2);
    AdvanceSeconds(20);
    Collect();  // tick 50: used 20 s ago
    // Asks for everything idle for 25 ticks or more, with no limit on the amount. The last use was
    // at tick 30, so at tick 50 the chunks are idle for 20 and stay.
    EXPECT_EQ(cache->ReleaseIdleChunks(~u64{0}, 25), 0u);
    for (u64 n = 0; n < 4; ++n) {
        EXPECT_TRUE(Backed(guest_first + n)) << n;
    }
    AdvanceSeconds(10);
    Collect();  // tick 60: idle for 30 s
    // At tick 60 the same use is 30 ticks old, so all four halves go: 4 * 1 MiB. Had the lookups
    // after the first Collect not been noted, the call at tick 50 would have taken them already.
    EXPECT_EQ(cache->ReleaseIdleChunks(~u64{0}, 25), 4 * MiB);
}

// More ranges than the memo of found ranges holds, looked up in turn (a
// frame's many buffers), some across a block's or a chunk's end, with a
// change between the rounds: each lookup answers the range's arena and
// offset, the arena holds the guest bytes after it, every chunk of every
// range is noted at the tick of the round, a released chunk is backed
// again and counted as needed again once, and nothing is bound twice.
TEST_F(Release, ManyRangesInTurnLeaveWhatEachLookupsCallsLeave) {
    // Overlapping ranges, more than the memo's 4,096 entries.
    constexpr u64 kStride = 3 * KiB;
    // Above the 16 KiB limit of the stream, so that every lookup goes to the arena, and longer
    // than the 3 KiB stride, so that neighbours overlap and share blocks.
    constexpr u32 kSize = 20 * KiB;  // past the stream's reads: the arena
    std::vector<VAddr> ranges;
    for (u64 at = 0; at + kStride <= kGuestSize; at += kStride) {
        // Every 64th range starts 8 KiB before a chunk's end instead.
        const u64 offset = (ranges.size() % 64 == 63) ? ((at + kChunk) & ~(kChunk - 1)) - 8 * KiB
                                                       : at;
        // A range that would run past the mapping is dropped, which is why the count is checked
        // below and not taken from the stride.
        if (offset + kSize <= kGuestSize) {
            ranges.push_back(base + offset);
        }
    }
    ASSERT_GT(ranges.size(), 4096u) << "more than the memo holds";
    FillPattern(Guest(0), kGuestSize, 1);
    Collect();
    enum class Change { Nothing, Release, Tick, CpuWrite, GpuWrite };
    const struct {
        const char* name;
        Change change;
    } rounds[] = {
        {"the first round", Change::Nothing},   {"again", Change::Nothing},
        {"a chunk released", Change::Release},  {"after a tick", Change::Tick},
        {"CPU writes", Change::CpuWrite},       {"GPU writes", Change::GpuWrite},
        {"another chunk released", Change::Release}, {"again", Change::Nothing},
    };
    // A fixed seed, so that a failing order or released chunk comes up again in the next run.
    std::mt19937 random{104};
    u64 needed_again = cache->ChunksNeededAgain();
    u64 bound = 0;
    u32 seed = 1;
    for (const auto& round : rounds) {
        SCOPED_TRACE(round.name);
        u64 expect_needed = needed_again;
        switch (round.change) {
        case Change::Nothing:
            break;
        case Change::Release: {
            scheduler->Flush();
            // An address shifted by 21 is already the cache's own chunk number, so Chunk() must
            // not be applied to it.
            const u64 chunk = (ranges[random() % ranges.size()] >> 21);
            ASSERT_GT(cache->ReleaseChunk(chunk), 0u);
            // One more and no more, although hundreds of ranges touch the chunk: only the first
            // lookup after the release finds it released.
            ++expect_needed;
            break;
        }
        case Change::Tick:
            // Three seconds move the tick but stay far below the 60 idle ticks, so this Collect
            // changes the clock and releases nothing.
            AdvanceSeconds(3);
            Collect();
            break;
        case Change::CpuWrite:
            FillPattern(Guest(0), kGuestSize, ++seed);
            break;
        case Change::GpuWrite:
            // The lookups only mark the ranges as GPU-written. No shader runs, so the arena still
            // holds the guest's bytes and the comparison at the round's end stays valid.
            for (size_t k = 0; k < ranges.size(); k += 5) {
                ASSERT_EQ(cache->ObtainBuffer(ranges[k], kSize, true, false).buffer, arena);
            }
            break;
        }
        std::vector<size_t> order(ranges.size());
        std::iota(order.begin(), order.end(), size_t{0});
        // Another order each round, so that a range's place in the memo does not depend on the
        // order of the round before.
        std::shuffle(order.begin(), order.end(), random);
        for (const size_t k : order) {
            const BufferCache::Pair found = cache->ObtainBuffer(ranges[k], kSize, false, false);
            ASSERT_EQ(found.buffer, arena) << k;
            ASSERT_EQ(found.offset, ranges[k] - arena->CpuAddr()) << k;
        }
        Complete();
        // The cache stores a chunk's last use in fewer bits than its tick, so the comparison is
        // made with the 32-bit value.
        const u32 tick = static_cast<u32>(cache->Tick());
        for (const VAddr at : ranges) {
            // Most ranges lie in one chunk, and the shifted ones span two; the use has to be noted
            // on both.
            for (u64 chunk = at >> 21; chunk <= (at + kSize - 1) >> 21; ++chunk) {
                ASSERT_EQ(cache->ChunkLastUse(chunk), tick) << std::hex << at;
                ASSERT_EQ(cache->ChunkFlags(chunk) & BufferCache::kChunkReleased, 0) << std::hex << at;
            }
        }
        EXPECT_EQ(cache->ChunksNeededAgain(), expect_needed);
        needed_again = cache->ChunksNeededAgain();
        // The first round backs everything and sets the measure. Later rounds must end at the same
        // sum: less would mean a released chunk was not backed again, more that a block was
        // counted twice.
        if (bound == 0) {
            bound = cache->BoundBytes();
        }
        EXPECT_EQ(cache->BoundBytes(), bound) << "backed again, and only once";
        // The far end: what the arena holds where each range is, against
        // guest memory (the ranges the GPU wrote are read back as written:
        // their bytes came from guest memory too).
        const std::vector<u8> held = ReadBuffer(*arena, base - arena->CpuAddr(), kGuestSize);
        for (const VAddr at : ranges) {
            const u64 offset = at - base;
            ASSERT_EQ(std::memcmp(held.data() + offset, Guest(offset), kSize), 0)
                << std::hex << at;
        }
    }
}

TEST_F(Release, AReleasedChunkGoesThroughUnbindAndBackToItsSlabAfterTheWaitingSubmission) {
    Collect();
    // 16 chunks of 128 blocks are 2,048 blocks, which fill one slab exactly; the in_use counts
    // below rest on this.
    Use(100, 16);  // 32 MiB: one slab
    scheduler->Flush();
    ASSERT_EQ(cache->ReleaseChunk(Chunk(100)), kChunk);
    // The tick still being recorded. Its commands may use the blocks, so the unbind has to wait
    // until the GPU has finished this tick.
    const u64 released_at = scheduler->GetMasterSemaphore()->CurrentTick();
    ASSERT_EQ(cache->PendingUnbinds().size(), 1u);
    EXPECT_EQ(cache->PendingUnbinds()[0].tick, released_at);
    const size_t recorded = Window().Recorded().size();

    // The submission of the releasing tick itself: its work may still read
    // the blocks, so no unbind goes out with it.
    scheduler->Flush();
    EXPECT_EQ(Window().Recorded().size(), recorded);
    // Once this tick is finished no earlier work can touch the blocks, and the next submission may
    // take the unbind along.
    scheduler->Wait(released_at);
    // The next one carries the unbind; the blocks wait for that submission.
    submissions.clear();
    scheduler->Flush();
    ASSERT_EQ(Window().Recorded().size(), recorded + 1);
    EXPECT_EQ(Window().Recorded().back(),
              (WindowResidency::RecordedBind{100 * kChunk, kChunk, false}));
    EXPECT_EQ(submissions, std::vector<u32>{1});
    EXPECT_TRUE(cache->PendingUnbinds().empty());
    ASSERT_EQ(cache->ReleasedQueue().size(), 1u);
    // The blocks are queued under the submission that carries the unbind. Given out before it has
    // finished, they could back two places at once.
    EXPECT_EQ(cache->ReleasedQueue()[0].tick, released_at + 1);
    const u32 slab = cache->ReleasedQueue()[0].slab;
    // The unbind is submitted, but the slab still counts all 2,048 blocks as used until the
    // collector has seen that tick finished.
    EXPECT_EQ(cache->Slabs()[slab].in_use, 2048u);
    scheduler->Finish();
    Collect();
    EXPECT_TRUE(cache->ReleasedQueue().empty());
    // The chunk's 128 blocks are free again, which leaves 1,920 in use.
    EXPECT_EQ(cache->Slabs()[slab].in_use, 2048u - 128u);
}

TEST_F(Release, BindingAgainBeforeTheUnbindSplitsItAndFreesTheOverlapAfterTheCurrentTick) {
    Collect();
    Use(100, 1);
    scheduler->Flush();
    cache->ReleaseChunk(Chunk(100));
    ASSERT_EQ(cache->PendingUnbinds().size(), 1u);
    // A copy, because the calls below change the list and the original values are needed for the
    // comparison.
    const BufferCache::Unbind before = cache->PendingUnbinds()[0];
    const u64 first = before.first;
    // Blocks 10 to 19 of the 128 get new backing, so their unbind is dropped: a late one would
    // take the new memory away. [0, 10) and [20, 128) remain, and the right part's slab offset
    // moves on by the same 20 blocks.
    cache->EnsureResident(arena, first + 10, first + 19);
    ASSERT_EQ(cache->PendingUnbinds().size(), 2u);
    EXPECT_EQ(cache->PendingUnbinds()[0].first, first);
    EXPECT_EQ(cache->PendingUnbinds()[0].end, first + 10);
    EXPECT_EQ(cache->PendingUnbinds()[1].first, first + 20);
    EXPECT_EQ(cache->PendingUnbinds()[1].end, first + 128);
    EXPECT_EQ(cache->PendingUnbinds()[1].slab_offset, before.slab_offset + 20);
    ASSERT_EQ(cache->ReleasedQueue().size(), 1u);
    const BufferCache::Released freed = cache->ReleasedQueue()[0];
    EXPECT_EQ(freed.first, before.slab_offset + 10);
    EXPECT_EQ(freed.count, 10u);
    // The old blocks under the overlap need no unbind, since the new bind replaces it, but work up
    // to the current tick may still read them.
    EXPECT_EQ(freed.tick, scheduler->GetMasterSemaphore()->CurrentTick());
    // The left part only: shortened; the whole rest: removed.
    cache->EnsureResident(arena, first + 5, first + 9);
    EXPECT_EQ(cache->PendingUnbinds()[0].end, first + 5);
    cache->EnsureResident(arena, first + 20, first + 127);
    // Only [0, 5) is left of the three cuts.
    ASSERT_EQ(cache->PendingUnbinds().size(), 1u);
}

TEST_F(Release, EmptySlabsAreFreedButTheFirstInVideoMemoryAndKeptOrGpuChunksStay) {
    Collect();
    // 32 chunks are 64 MiB, twice the 32 MiB that a slab holds.
    Use(100, 32);  // two slabs
    scheduler->Flush();
    ASSERT_EQ(Window().LiveAllocations(), 2u);
    AdvanceSeconds(100);
    Collect();
    // With a target of 0 the bound amount no longer protects a chunk; the idle time alone decides.
    cache->arena_target = 0;
    EXPECT_EQ(cache->ReleaseIdleChunks(~u64{0}, 60), 64 * MiB);
    // The first Finish ends the releasing tick, the Flush carries the unbinds, and the second
    // Finish ends that submission. Only then can a Collect at a new tick return the blocks and
    // find the slabs empty.
    scheduler->Finish();
    scheduler->Flush();  // the unbinds
    scheduler->Finish();
    AdvanceSeconds(1);
    Collect();
    EXPECT_EQ(Window().LiveAllocations(), 1u) << "one empty VRAM slab stays";
    EXPECT_EQ(cache->VramSlabBytes(), 32 * MiB);
    EXPECT_EQ(cache->BoundBytes(), 0u);
    // Bit 60 of the optimisation mask: nothing is released.
    Use(100, 1);
    AdvanceSeconds(100);
    Collect();
    Common::DisabledOptimizations::Store(0x1000000000000000ull);
    // An idle time of 0 would accept the chunk, so the bit alone is what keeps it.
    EXPECT_EQ(cache->ReleaseIdleChunks(~u64{0}, 0), 0u);
    Common::DisabledOptimizations::Store(0);
}

// Formats with the printf family, so that pointers and hexadecimal numbers are spelled as the
// platform's C library spells them. A line of 256 characters or more would be cut.
std::string Printed(const char* format, auto... values) {
    char line[256];
    std::snprintf(line, sizeof(line), format, values...);
    return line;
}

TEST_F(Release, WithArenaDebugReleasesUnbindsAndRebindsPrintTheirLines) {
    Collect();
    Use(100, 1);
    scheduler->Flush();
    // unsigned long long and not u64, because the format's ll asks for exactly that type and u64
    // may be another one of the same size.
    const unsigned long long chunk = GuestWindow::kDefaultBase + 100 * kChunk;
    const unsigned long long tick = scheduler->GetMasterSemaphore()->CurrentTick();
    void* const window = &Window().WindowBuffer();
    testing::internal::CaptureStdout();
    cache->ReleaseChunk(Chunk(100));
    const u64 first = cache->PendingUnbinds()[0].first;
    cache->EnsureResident(arena, first + 10, first + 19);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              Printed("Game memory: released chunk %#llx (1 parts, 2048 KiB) of arena %p at tick "
                      "%llu\n",
                      chunk, window, tick) +
                  Printed("Game memory: bound again before its unbind: %#llx-%#llx of arena %p\n",
                          chunk + 10 * 16 * KiB, chunk + 20 * 16 * KiB, window));
    // The first submission belongs to the releasing tick and carries no unbind, so it stays
    // outside the capture. After the wait the second one prints a line for each of the two parts
    // left around the rebound blocks, both with tick + 1.
    scheduler->Flush();
    scheduler->Wait(tick);
    testing::internal::CaptureStdout();
    scheduler->Flush();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              Printed("Game memory: unbind %#llx-%#llx of arena %p with submission %llu\n", chunk,
                      chunk + 10 * 16 * KiB, window, tick + 1) +
                  Printed("Game memory: unbind %#llx-%#llx of arena %p with submission %llu\n",
                          chunk + 20 * 16 * KiB, chunk + kChunk, window, tick + 1));
}

TEST_F(Release, TheReportLineCountsBoundReleasedAndKeptMemory) {
    Collect();
    Use(100, 3);
    // One byte is enough to keep the whole 2 MiB chunk, which is the amount in the line's last
    // part.
    cache->KeepFaultedRange(GuestWindow::kDefaultBase + 100 * kChunk, 1);
    AdvanceSeconds(100);
    Collect();
    cache->ReleaseChunk(Chunk(101));
    // Notes a use without backing the chunk again: it counts as needed again while the bound sum
    // stays at 6 - 2 = 4 MiB.
    cache->NoteChunkUse(GuestWindow::kDefaultBase + 101 * kChunk, 1);
    testing::internal::CaptureStdout();
    cache->ReportArena(true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Game memory: 4 MiB bound (slabs: 32 MiB in VRAM, 0 MiB in system memory, reserve 0 "
              "of 0 MiB used), 1 slabs; released 2 MiB in 1 chunks so far, 1 of them needed "
              "again; 2 MiB kept (read by shaders directly)\n");
}

// Read-back.

class ReadBack : public CacheOnDevice {
protected:
    void SetUp() override {
        CacheOnDevice::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        liverpool = std::make_unique<AmdGpu::Liverpool>();
        // The base SetUp has built a cache without a command processor; this one replaces it, so
        // that read-backs requested by a guest thread have one to go through.
        MakeCache(nullptr, liverpool.get());
        CreateWriter();
    }
    void TearDown() override {
        // device is null when the base SetUp skipped, and then there is nothing to destroy.
        // Otherwise the GPU has to be idle before the pipeline goes.
        if (device) {
            (void)device.waitIdle();
            device.destroyPipeline(pipeline);
            device.destroyPipelineLayout(layout);
            device.destroyDescriptorSetLayout(set_layout);
        }
        CacheOnDevice::TearDown();
        // Destroyed after the base TearDown, because the cache holds a pointer to it until then.
        liverpool.reset();
    }

    void CreateWriter() {
        const vk::DescriptorSetLayoutBinding binding{0, vk::DescriptorType::eStorageBuffer, 1,
                                                     vk::ShaderStageFlagBits::eCompute};
        // Push descriptors put the buffer straight into the command buffer, so the tests need no
        // descriptor pool or sets.
        set_layout = device
                         .createDescriptorSetLayout(
                             {vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, binding})
                         .value;
        // 12 bytes are the three 32-bit constants that GpuWrite pushes; the two have to change
        // together.
        const vk::PushConstantRange range{vk::ShaderStageFlagBits::eCompute, 0, 12};
        layout = device.createPipelineLayout({{}, set_layout, range}).value;
        const vk::ShaderModule module = Vulkan::CompileSPV(Shaders::WRITE_WORDS_COMP, device);
        pipeline = device
                       .createComputePipeline({}, vk::ComputePipelineCreateInfo{
                                                      {},
                                                      {{}, vk::ShaderStageFlagBits::eCompute,
                                                       module, "main"},
                                                      layout})
                       .value;
        // The pipeline no longer needs the module once it has been created.
        device.destroyShaderModule(module);
    }

    /// A compute shader writes words [offset, offset + count * 4) of the
    /// range the lookup returned: seed, seed + 1, ...
    void GpuWrite(const BufferCache::Pair& pair, u64 offset, u32 count, u32 seed) {
        // Does not tell the cache about the write: the pair has to come from a lookup with written
        // set, which records the range. Pending barriers go first, so that they stand before the
        // commands recorded by hand here.
        runtime->FlushBarriers();
        const vk::CommandBuffer cmdbuf = scheduler->CommandBuffer();
        // Puts earlier writes, such as the lookup's upload, before the shader's; otherwise the
        // upload could land on top of the shader's words.
        const vk::MemoryBarrier2 before{vk::PipelineStageFlagBits2::eAllCommands,
                                        vk::AccessFlagBits2::eMemoryWrite,
                                        vk::PipelineStageFlagBits2::eComputeShader,
                                        vk::AccessFlagBits2::eShaderWrite};
        cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, before, {}, {}});
        cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline);
        const vk::DescriptorBufferInfo info{pair.buffer->Handle(), pair.offset + offset,
                                            u64{count} * 4};
        const vk::WriteDescriptorSet write{{}, 0, 0, 1, vk::DescriptorType::eStorageBuffer,
                                           nullptr, &info};
        cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, layout, 0, write);
        // The descriptor already starts at the requested offset, so the first constant is 0.
        const u32 constants[3] = {0, count, seed};
        cmdbuf.pushConstants(layout, vk::ShaderStageFlagBits::eCompute, 0, sizeof(constants),
                             constants);
        // Rounds up to groups of 64 words: 1,024 words give 16 groups, and 1,025 would give 17.
        cmdbuf.dispatch((count + 63) / 64, 1, 1);
        const vk::MemoryBarrier2 after{vk::PipelineStageFlagBits2::eComputeShader,
                                       vk::AccessFlagBits2::eShaderWrite,
                                       vk::PipelineStageFlagBits2::eAllCommands,
                                       vk::AccessFlagBits2::eMemoryRead};
        cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, after, {}, {}});
        Complete();
    }

    /// Runs fn on a guest thread (not GPU-side) and waits for it.
    template <typename F>
    void OnGuestThread(F&& fn) {
        // The new thread attaches to the fault handler before it touches guest memory, so that its
        // faults are handled. Its GPU-side flag is false from the start, which makes the cache
        // treat it as a guest thread.
        std::thread thread([&] {
            runtime_fault_attach_thread();
            fn();
        });
        // After the join, what the thread wrote can be read without further synchronisation.
        thread.join();
    }

    u32 Word(u64 offset) const {
        u32 w = 0;
        std::memcpy(&w, Guest(offset), 4);
        return w;
    }

    std::unique_ptr<AmdGpu::Liverpool> liverpool;
    vk::DescriptorSetLayout set_layout;
    vk::PipelineLayout layout;
    vk::Pipeline pipeline;
};

TEST_F(ReadBack, AGuestWriteFaultFindsTheGpuBytesInGuestMemoryFirst) {
    const u64 offset = 4 * MiB + 0x3000;
    // Zeros go in before the lookup, so that the upload carries them and every later non-zero word
    // comes from the shader or from the guest's write.
    std::memset(Guest(offset), 0, 64 * KiB);
    const BufferCache::Pair pair = cache->ObtainBuffer(base + offset, 64 * KiB, true, false);
    GpuWrite(pair, 0x100, 1024, 5000);  // 4 KiB of the range
    const u32 faults = rasterizer.write_faults.load();
    OnGuestThread([&] {
        // 0x108 is 8 bytes after the shader's first word at 0x100, which is word 2: the one place
        // in the loop below where the guest's value must win over 5002.
        volatile u32* target = reinterpret_cast<volatile u32*>(Guest(offset + 0x108));
        *target = 0xDEADBEEF;
    });
    // One fault for the one write. The words around it must already be in guest memory when the
    // write is carried out, or a later read-back would overwrite it.
    EXPECT_EQ(rasterizer.write_faults.load(), faults + 1);
    for (u32 i = 0; i < 1024; ++i) {
        const u32 expected = i == 2 ? 0xDEADBEEF : 5000 + i;
        ASSERT_EQ(Word(offset + 0x100 + i * 4), expected) << i;
    }
    EXPECT_EQ(Word(offset + 0x100 + 4096), 0u) << "past the shader's words: what was uploaded";
    // The window around the fault holds no GPU-written range or mark now.
    const VAddr window = (base + offset) & ~(512 * KiB - 1);
    EXPECT_FALSE(cache->GpuWrittenRanges().Intersects(window, 512 * KiB));
    EXPECT_FALSE(cache->IsRegionGpuModified(window, 512 * KiB));
}

TEST_F(ReadBack, AGuestReadOfAGpuWrittenPageReadsBackInReadBackModeTwo) {
    ASSERT_EQ(VideoCore::MemoryTracker::EmulatorReadbacksMode(), 2) << "QM_READBACKS=2";
    const u64 offset = 5 * MiB;
    std::memset(Guest(offset), 0, 16 * KiB);
    const BufferCache::Pair pair = cache->ObtainBuffer(base + offset, 16 * KiB, true, false);
    GpuWrite(pair, 0, 2048, 77);
    u32 seen = 0;
    const u32 faults = rasterizer.read_faults.load();
    OnGuestThread([&] { seen = *reinterpret_cast<volatile u32*>(Guest(offset + 0x40)); });
    // Byte 0x40 is word 16, so the value is 77 + 16 = 93. The guest gets the shader's word and not
    // the zero it wrote before.
    EXPECT_EQ(seen, 77u + 0x10);
    EXPECT_EQ(rasterizer.read_faults.load(), faults + 1);
    // Word 2,047 is at byte 8,188, in the page after the one that faulted: the read-back has to
    // bring the shader's whole 8 KiB.
    EXPECT_EQ(Word(offset + 2047 * 4), 77u + 2047);
}

TEST_F(ReadBack, AReadFaultOnAGpuPageWithoutGpuWrittenBytesClearsItsMarks) {
    // Nothing to copy back: the marks go, so the next reads do not fault.
    const u64 offset = 6 * MiB;
    cache->ObtainBuffer(base + offset, 32 * KiB, false, false);
    // A read lookup records no GPU-written range, so marking the page by hand gives the state
    // under test: a GPU-modified page with nothing to copy back.
    cache->Tracker().MarkRegionAsGpuModified(base + offset, 4096);
    ASSERT_TRUE(cache->IsRegionGpuModified(base + offset, 4096));
    const u32 faults = rasterizer.read_faults.load();
    OnGuestThread([&] {
        // The three reads at 0, 0x10 and 0x20 share one page. The first clears the marks, so the
        // other two have to pass without a fault.
        for (int i = 0; i < 3; ++i) {
            (void)*reinterpret_cast<volatile u32*>(Guest(offset + 0x10 * i));
        }
    });
    EXPECT_EQ(rasterizer.read_faults.load(), faults + 1);
    EXPECT_FALSE(cache->IsRegionGpuModified(base + offset, 4096));
}

TEST_F(ReadBack, AWriteFaultOnAGpuPageWithoutGpuWrittenBytesLandsAndClearsItsMarks) {
    // Keeping the marks would leave the page read-watched but writable.
    const u64 offset = 6 * MiB + 512 * KiB;
    cache->ObtainBuffer(base + offset, 32 * KiB, false, false);
    cache->Tracker().MarkRegionAsGpuModified(base + offset, 4096);
    OnGuestThread([&] { *reinterpret_cast<volatile u32*>(Guest(offset + 0x20)) = 0x1234; });
    EXPECT_FALSE(cache->IsRegionGpuModified(base + offset, 4096));
    // Clearing the marks must not cost the guest its write, which runs again after the fault.
    EXPECT_EQ(Word(offset + 0x20), 0x1234u);
}

TEST_F(ReadBack, AWriteFaultOpensTheCleanPagesOfItsWindow) {
    const u64 offset = 8 * MiB;
    cache->ObtainBuffer(base + offset, static_cast<u32>(MiB), false, false);
    // The page must be watched before the write; otherwise the loop below would pass without
    // anything having been opened.
    ASSERT_NE(pages->PageStateOf(base + offset + 0x41000) & 0x7F, 0);
    OnGuestThread([&] { *reinterpret_cast<volatile u32*>(Guest(offset + 0x41234)) = 1; });
    // The default window is 256 KiB, aligned to its own size, so a fault at 0x41234 opens 0x40000
    // to 0x7FFFF: 64 pages.
    for (u64 page = 0x40000; page < 0x80000; page += 4096) {
        ASSERT_EQ(pages->PageStateOf(base + offset + page) & 0x7F, 0) << std::hex << page;
    }
    // The first page after the window and the last one before it stay watched.
    EXPECT_NE(pages->PageStateOf(base + offset + 0x80000) & 0x7F, 0);
    EXPECT_NE(pages->PageStateOf(base + offset + 0x3F000) & 0x7F, 0);
}

TEST_F(ReadBack, InvalidatingNeverTrackedMemoryChangesNothing) {
    const VAddr far = GuestWindow::kDefaultBase + 400 * MiB;
    // The tracker must not create a region just because memory is invalidated; Region still
    // answers null afterwards.
    cache->InvalidateMemory(far, 64 * KiB, false);
    EXPECT_EQ(cache->Tracker().Region(far), nullptr);
}

TEST_F(ReadBack, ADownloadOverGpuPagesWithoutWrittenRangesCopiesNothingAndKeepsTheMarks) {
    const u64 offset = 7 * MiB;
    const BufferCache::Pair pair = cache->ObtainBuffer(base + offset, 32 * KiB, false, false);
    cache->Tracker().MarkRegionAsGpuModified(base + offset, 4096);
    // False says that nothing was copied. Unlike the fault handlers, the download leaves the marks
    // alone, so the page still counts as GPU-modified.
    EXPECT_FALSE(cache->DownloadMemory(pair.buffer, base + offset, 16 * KiB));
    EXPECT_TRUE(cache->IsRegionGpuModified(base + offset, 4096));
    cache->Tracker().UnmarkRegionAsGpuModified(base + offset, 4096);
}

// The second argument is the number of tests the child has to run: five lookup cases, three of
// CacheOnDevice, one of Release and two of ReadBack. A new test whose name matches one of the
// patterns changes it.
TEST(BufferCacheValidation, TheDeviceTestsRunCleanUnderTheValidationLayer) {
    if (!Vulkan::DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    // One case of each road: lookups, residency and binds, the release
    // pipeline, and both read-backs from a guest thread.
    Vulkan::DeviceTest::ExpectCleanValidationRun(
        "*LookupPath*:CacheOnDevice.APartlyBacked*:CacheOnDevice.Uploads*:"
        "CacheOnDevice.ATexelBufferAtHTile*:Release.AReleasedChunk*:ReadBack.AGuest*",
        5 + 3 + 1 + 2);
}

TEST_F(CacheOnDevice, StatisticsCountStreamCopiesArenaBindingsAndUploadsAndReport) {
    // The cache reads the variable while it is built, so it is set just for MakeCache and removed
    // again before other tests build theirs.
    ASSERT_EQ(setenv("QM_BUFFER_STATS", "1", 1), 0);
    MakeCache(nullptr);
    unsetenv("QM_BUFFER_STATS");
    ASSERT_TRUE(cache->Stats().Enabled());
    FillPattern(Guest(0), 64 * KiB, 3);
    EXPECT_TRUE(IsStream(cache->ObtainBuffer(base + 0x100, 256, false, false)));
    EXPECT_FALSE(IsStream(cache->ObtainBuffer(base + 0x8000, 32 * KiB, true, false)));
    const u64 key = VideoCore::BufferStats::RegionKey(base);
    ASSERT_EQ(cache->Stats().Regions().count(key), 1u);
    // A copy, because the counts start again when the period is printed.
    const VideoCore::BufferStats::Region region = cache->Stats().Regions().at(key);
    EXPECT_EQ(region.stream_copies, 1u);
    EXPECT_EQ(region.stream_bytes, 256u);
    EXPECT_EQ(region.arena_bindings, 1u);
    EXPECT_EQ(region.arena_bytes, 32 * KiB);
    EXPECT_EQ(region.uploaded_bytes, 32 * KiB);

    // The 4096th lookup, ten seconds on, prints the period and starts another.
    AdvanceSeconds(10);
    testing::internal::CaptureStdout();
    // Two lookups came before, so these are calls 3 to 4,096. With size 0 they count as stream
    // copies but add no bytes.
    for (u32 call = 3; call <= 4096; ++call) {
        cache->ObtainBuffer(base + 0x100, 0, false, false);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    Complete();
    EXPECT_EQ(out.rfind("Buffer stats (10.0 s, per second)", 0), 0u) << out;
    // The last call prints before it is counted, so the period has 1 + 4,093 = 4,094 copies, and
    // over ten seconds that is 409 per second. One arena binding and 32 KiB in ten seconds both
    // round to 0.
    EXPECT_NE(out.find(fmt::format("  {:#012x}:      409 copies     0.00 MB,        0 arena "
                                   "    0.00 MB bound,     0.00 MB uploads\n",
                                   VideoCore::BufferStats::RegionStart(key))),
              std::string::npos)
        << out;
    // The call that printed the period is the first copy of the new one.
    EXPECT_EQ(cache->Stats().Regions().at(key).stream_copies, 1u);
}

} // namespace
} // namespace BufferCacheTest
