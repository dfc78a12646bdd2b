/*
 * Gathers usage counters for buffer lookups under one mutex and turns them into per-second rates.
 * The Note calls return at once when disabled; otherwise they add to a map of address regions or
 * to a histogram of frame distances between uses of a page. NoteLookup also drives the reporting:
 * it prints and then empties both tables, so copies and bindings appear only while lookups keep
 * coming.
 */
#include "video_core/buffer_cache/buffer_stats.h"
#include "platform/environment.h"

#include <cstdlib>

#include <fmt/printf.h>

namespace VideoCore {

BufferStats::BufferStats(bool enabled_, u64 now_ns, std::FILE* out_)
    : enabled{enabled_}, out{out_}, period_start_ns{now_ns} {}

bool BufferStats::FromEnvironment() {
    return Platform::Environment::Bit("QM_BUFFER_STATS", false);
}

// Regions are 1 MiB inside the window and 256 MiB elsewhere. The flag keeps both kinds of key
// apart and tells RegionStart which shift to undo: 0x10'4012'3456 gives 0x10401 plus the flag,
// which maps back to 0x10'4010'0000.
u64 BufferStats::RegionKey(VAddr addr) {
    if (addr >= kWindowStart && addr < kWindowEnd) {
        return (addr >> 20) | kFineKeyFlag;
    }
    return addr >> 28;
}

VAddr BufferStats::RegionStart(u64 key) {
    if ((key & kFineKeyFlag) != 0) {
        return (key & ~kFineKeyFlag) << 20;
    }
    return key << 28;
}

u32 BufferStats::Bucket(u64 distance) {
    if (distance <= 4) {
        // Distance 0 shares bucket 0 with distance 1, so the subtraction cannot wrap.
        return static_cast<u32>(distance == 0 ? 0 : distance - 1);
    }
    if (distance <= 8) {
        return 4;
    }
    return distance <= 16 ? 5 : 6;
}

void BufferStats::NoteLookup(VAddr addr, u32 size, u64 frame, u64 now_ns) {
    if (!enabled) {
        return;
    }
    std::scoped_lock lock{mutex};
    ++calls;
    // The time is compared only on multiples of kReportEvery, so a period can outlast five
    // seconds. Report takes no lock itself because the non-recursive mutex is already held here.
    if (calls % kReportEvery == 0 && now_ns - period_start_ns >= kReportPeriodNs) {
        const double seconds = static_cast<double>(now_ns - period_start_ns) / 1e9;
        const std::string text = Report(seconds);
        std::fputs(text.c_str(), out);
        std::fflush(out);
        histogram.fill(0);
        regions.clear();
        // page_frames is kept across reports, so a reuse that spans two periods still counts in
        // the later one.
        period_start_ns = now_ns;
    }
    if (addr < kWindowStart || addr >= kWindowEnd) {
        return;
    }
    // A size of 0 counts as one byte. Two bytes at 0x10'4000'FFFF touch two pages.
    const u64 last = addr + (size != 0 ? size - 1 : 0);
    for (u64 page = addr >> 16; page <= last >> 16; ++page) {
        const auto [it, inserted] = page_frames.try_emplace(page, frame);
        // The first use only records the frame, and repeats within that frame add nothing.
        if (!inserted && it->second != frame) {
            ++histogram[Bucket(frame - it->second)];
            it->second = frame;
        }
    }
}

void BufferStats::NoteStreamCopy(VAddr addr, u32 size) {
    if (!enabled) {
        return;
    }
    std::scoped_lock lock{mutex};
    Region& region = regions[RegionKey(addr)];
    ++region.stream_copies;
    region.stream_bytes += size;
}

void BufferStats::NoteArenaBinding(VAddr addr, u32 size, u64 uploaded) {
    if (!enabled) {
        return;
    }
    std::scoped_lock lock{mutex};
    Region& region = regions[RegionKey(addr)];
    ++region.arena_bindings;
    region.arena_bytes += size;
    region.uploaded_bytes += uploaded;
}

std::string BufferStats::Report(double seconds) const {
    const double per = seconds > 0.0 ? 1.0 / seconds : 0.0;
    std::string text = fmt::sprintf(
        "Buffer stats (%.1f s, per second): region, stream copies/bytes, arena bindings, "
        "re-uploaded bytes\n",
        seconds);
    text += fmt::sprintf("  hot window reuse distance in frames (1,2,3,4,5-8,9-16,17+): %llu "
                         "%llu %llu %llu %llu %llu %llu\n",
                         histogram[0], histogram[1], histogram[2], histogram[3], histogram[4],
                         histogram[5], histogram[6]);
    for (const auto& [key, region] : regions) {
        const double stream_mb = static_cast<double>(region.stream_bytes) * per / 1e6;
        const double upload_mb = static_cast<double>(region.uploaded_bytes) * per / 1e6;
        // Quiet 1 MiB regions are left out, judged by copies and uploads but not by bound bytes;
        // 256 MiB regions are always listed.
        if ((key & kFineKeyFlag) != 0 && stream_mb + upload_mb < 1.0) {
            continue;
        }
        text += fmt::sprintf(
            "  %#012llx: %8.0f copies %8.2f MB, %8.0f arena %8.2f MB bound, %8.2f MB uploads\n",
            static_cast<unsigned long long>(RegionStart(key)),
            static_cast<double>(region.stream_copies) * per, stream_mb,
            static_cast<double>(region.arena_bindings) * per,
            static_cast<double>(region.arena_bytes) * per / 1e6, upload_mb);
    }
    return text;
}

} // namespace VideoCore
