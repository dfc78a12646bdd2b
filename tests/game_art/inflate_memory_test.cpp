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

namespace {

std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

void* Allocate(std::size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p) {
        throw std::bad_alloc();
    }
    const std::size_t live = g_live += malloc_usable_size(p);
    std::size_t peak = g_peak.load();
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
    }
    return p;
}

void Release(void* p) {
    if (p) {
        g_live -= malloc_usable_size(p);
        std::free(p);
    }
}

// The most memory held at once while `run` ran, above what was held before.
template <typename Run>
std::size_t PeakDuring(Run run) {
    const std::size_t before = g_live.load();
    g_peak = before;
    run();
    return g_peak.load() - before;
}

constexpr std::size_t kCap = std::size_t{8} << 20;

TEST(InflateMemory, BombStopsAtTheCap) {
    const ArtWriter::Bytes file = ArtWriter::DcxOfStream(ArtWriter::ZlibOfZeros(std::size_t{96} << 20));
    ASSERT_LT(file.size(), std::size_t{200} << 10);  // a small file asking for 96 MiB
    std::optional<std::vector<std::uint8_t>> out;
    std::string_view why;
    const std::size_t peak = PeakDuring([&] { out = QmGameArt::InflateDcx(file, kCap, &why); });
    EXPECT_FALSE(out);
    EXPECT_EQ(why, "the file unpacks to more than the allowed size");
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

} // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
