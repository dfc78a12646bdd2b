// A small stream that would inflate far past the cap is refused, and the
// memory held while trying stays bounded by the cap. Every allocation of this
// program goes through the counting operator new below.

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "game_art/writer/art_writer.h"
#include "gpu/ui/game_art.h"
#include "gpu/ui/map_canvas.h"
#include "gpu/ui/map_charts.h"

namespace {

// Both counters are constant-initialised atomics, so allocations made before main find them ready
// and several threads can update them at once. g_live is the number of bytes held now; g_peak is
// the highest g_live since PeakDuring last set it.
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

void* Allocate(std::size_t size) {
    // malloc(0) may return null, which would be taken for a failure below, and operator new must
    // give a non-null pointer even for size zero.
    void* p = std::malloc(size ? size : 1);
    if (!p) {
        throw std::bad_alloc();
    }
    // Counts the usable size, not the size asked for, because Release has only the pointer and
    // must subtract exactly the same amount.
    const std::size_t live = g_live += malloc_usable_size(p);
    std::size_t peak = g_peak.load();
    // A failed exchange reloads peak, so the loop ends once this value is stored or another thread
    // has recorded one at least as high.
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
    }
    return p;
}

void Release(void* p) {
    if (p) {
        // The size has to be read before the block is freed.
        g_live -= malloc_usable_size(p);
        std::free(p);
    }
}

// The most memory held at once while `run` ran, above what was held before.
template <typename Run>
std::size_t PeakDuring(Run run) {
    const std::size_t before = g_live.load();
    // Starting again from the present level keeps an earlier, higher peak out of the result. With
    // 5 MiB held before and a top of 12 MiB during the run, the result is 7 MiB. The counters are
    // shared, so two measurements must not overlap.
    g_peak = before;
    run();
    return g_peak.load() - before;
}

constexpr std::size_t kCap = std::size_t{8} << 20;

TEST(InflateMemory, BombStopsAtTheCap) {
    // Built outside the measured call, so the writer's own 96 MiB input does not count. The stream
    // asks for twelve times kCap.
    const ArtWriter::Bytes file = ArtWriter::DcxOfStream(ArtWriter::ZlibOfZeros(std::size_t{96} << 20));
    ASSERT_LT(file.size(), std::size_t{200} << 10);  // a small file asking for 96 MiB
    std::optional<std::vector<std::uint8_t>> out;
    std::string_view why;
    const std::size_t peak = PeakDuring([&] { out = QmGameArt::InflateDcx(file, kCap, &why); });
    EXPECT_FALSE(out);
    EXPECT_EQ(why, "the file unpacks to more than the allowed size");
    // 16 MiB, so inflating everything first and checking the size afterwards would fail here.
    EXPECT_LE(peak, 2 * kCap) << "bytes held at most while inflating";
}

TEST(InflateMemory, OutputAtTheCapStaysBounded) {
    const ArtWriter::Bytes file = ArtWriter::DcxOfStream(ArtWriter::ZlibOfZeros(kCap));
    std::optional<std::vector<std::uint8_t>> out;
    const std::size_t peak = PeakDuring([&] { out = QmGameArt::InflateDcx(file, kCap); });
    ASSERT_TRUE(out);
    EXPECT_EQ(out->size(), kCap);
    EXPECT_LE(peak, 2 * kCap);
}

// Small files whose headers ask for the largest sizes: the readers hold
// memory in proportion to what the bytes give, not to what they claim.
TEST(InflateMemory, ChartAndModelHeadersClaimingTooMuch) {
    QmMapArt::Chart chart;
    chart.width = 2;
    chart.height = 1;
    chart.scale = 1;
    chart.rgba.assign(8, 1);
    const ArtWriter::Bytes good = QmMapArt::Save(chart);
    // Offset of the field after the packed pixels and four more bytes. Taking just the low byte of
    // the length at 28 is enough while the packed pixels of this 2 x 1 chart stay under 256 bytes:
    // a length of 16 gives 32 + 16 + 4 = 52.
    const std::size_t storeys = 32 + good[28] + 4;
    ArtWriter::Bytes pixels_claim = good;
    // At four bytes a pixel this claims 256 MiB, while the stream put in below inflates to 1 MiB.
    ArtWriter::Poke<std::int32_t>(pixels_claim, 8, 8192);
    ArtWriter::Poke<std::int32_t>(pixels_claim, 12, 8192);
    const ArtWriter::Bytes zeros = ArtWriter::ZlibOfZeros(std::size_t{1} << 20);
    // Cuts right behind the length field at 28, so the new stream takes the place of the old
    // pixels and what followed them.
    pixels_claim.resize(32);
    ArtWriter::Poke<std::uint32_t>(pixels_claim, 28, static_cast<std::uint32_t>(zeros.size()));
    pixels_claim.insert(pixels_claim.end(), zeros.begin(), zeros.end());
    pixels_claim.resize(pixels_claim.size() + 16, 0);
    ArtWriter::Bytes cells_claim = good;
    ArtWriter::Poke<std::uint32_t>(cells_claim, storeys, 8192);
    ArtWriter::Poke<std::uint32_t>(cells_claim, storeys + 4, 8192);
    // Keeps the two counts and the length field, 12 bytes from storeys on, and drops the old cell
    // data.
    cells_claim.resize(storeys + 12);
    ArtWriter::Poke<std::uint32_t>(cells_claim, storeys + 8, static_cast<std::uint32_t>(zeros.size()));
    cells_claim.insert(cells_claim.end(), zeros.begin(), zeros.end());

    ArtWriter::FlverModel model;
    model.materials = {{"M_Rock", {}}};
    ArtWriter::FlverModel::Mesh mesh;
    mesh.positions = {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}};
    mesh.sets = {{{0, 1, 2}}};
    model.meshes = {mesh};
    ArtWriter::Bytes flver = ArtWriter::Flver(model);
    ArtWriter::Poke<std::int32_t>(flver, 32, 0x7FFFFFFF);  // meshes
    ArtWriter::Poke<std::int32_t>(flver, 80, 0x7FFFFFFF);  // face sets

    struct Case {
        const char* what;
        const ArtWriter::Bytes& bytes;
    };
    const Case cases[] = {{"8192 x 8192 pixels", pixels_claim}, {"8192 x 8192 cells", cells_claim}, {"FLVER counts", flver}};
    for (const Case& c : cases) {
        const std::size_t peak = PeakDuring([&] {
            // Each input goes to all three readers, whatever its format. The append results are
            // ignored because the memory bound is what counts for them.
            EXPECT_FALSE(QmMapArt::Load(c.bytes)) << c.what;
            std::vector<float> positions;
            std::vector<std::uint32_t> codes;
            std::vector<float> uvs;
            (void)QmMapArt::AppendTriangles(c.bytes, positions, &codes, [](std::string_view) { return 1u; }, &uvs);
            (void)QmMapArt::AppendCollisionTriangles(c.bytes, positions);
        });
        EXPECT_LE(peak, std::size_t{8} << 20) << c.what;
    }
}

} // namespace

// Replacements have to stand in the global namespace to take effect for the whole program, the
// code under test included.
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
// The sized forms ignore the size they are given, since Release asks malloc for the usable size
// that was counted.
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
