// The memory budget of the texture cache: the marks from the device's
// figures, the collector that runs once per submission and evicts images by
// age in GC ticks, the immediate reclaim for a failed allocation, the
// reports on stdout, the low-video-memory warning, and the sampler cache
// with its own collector.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>
#include <xxhash.h>

#include "common/logging/log.h"
#include "common/assert.h"
#include "common/disabled_optimizations.h"
#include "common/process_memory.h"
#include "platform/environment.h"
#include "runtime/memory/memory_services.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_memory_allocator.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/texture_cache/cache_calls.h"
#include "video_core/texture_cache/texture_cache.h"

namespace VideoCore {

using Common::SlotId;

namespace {

constexpr u64 kMiB = 1ull << 20;
constexpr u64 kGiB = 1ull << 30;
constexpr u64 kSecond = 1'000'000'000ull;
// One nanosecond short of five seconds: the pressure and idle reports compare with a strict
// greater-than, so a report exactly 5 s after the last one passes.
constexpr u64 kReportGapNs = 4'999'999'999ull;
constexpr u64 kMemoryReportGapNs = 60 * kSecond;
// Upper bound on the images one CollectPass looks at. Display buffers and kept images count
// towards it too, so the time spent under the mutex stays bounded even when nothing can be
// evicted.
constexpr u32 kPassItems = 256;
/// Bit 59 of the optimisation mask forces pressure and aggressive modes.
constexpr u64 kForcePressure = u64{1} << 59;
constexpr u32 kLowFlags = ImageFlagBits::Dirty | ImageFlagBits::GpuModified;
/// The usage bit of an image registered as a display buffer.
constexpr u32 kDisplaySurface = 0x10;

// Text without a leading number gives 0, trailing characters are ignored ("12abc" gives 12), and a
// number too large for the type gives the largest value. Callers clamp where the range matters to
// them.
u64 ParseUnsigned(const char* text) {
    return std::strtoull(text, nullptr, 10);
}

// Subtraction that stops at 0. In the first ticks, Minus(5, 16) is 0, and as no tick lies below 0
// nothing counts as old; plain unsigned arithmetic would wrap and make everything count as old.
u64 Minus(u64 value, u64 n) {
    return value >= n ? value - n : 0;
}

// Forwards the MemoryFigures interface to the Vulkan instance and the buffer cache, so the
// collector's arithmetic does not depend on either directly. It holds plain references, so both
// must outlive it.
class DeviceFigures final : public MemoryFigures {
public:
    DeviceFigures(const Vulkan::Instance& instance_, const BufferCache& buffer_cache_)
        : instance{instance_}, buffer_cache{buffer_cache_} {}
    bool HasBudget() const override { return instance.Flags().memory_budget; }
    u64 Usable() const override { return instance.GetTotalMemoryBudget(); }
    void Stats(u64& used, u64& budget_now) const override {
        instance.GetDeviceMemoryStats(used, budget_now);
    }
    u64 BudgetNow() const override { return instance.GetDeviceMemoryBudgetNow(); }
    bool IsIntegrated() const override { return instance.IsIntegrated(); }
    u64 ReserveSize() const override { return buffer_cache.ReserveSize(); }
    u64 ReserveUsed() const override { return buffer_cache.ReserveUsed(); }
    u64 BoundBytes() const override { return buffer_cache.BoundBytes(); }
    std::string AllocatorStats() const override {
        const Vulkan::MemoryAllocator* allocator = instance.GetAllocator();
        // Without an allocator the result is an empty string, and the dump that ReportMemory
        // writes is then an empty file.
        return allocator != nullptr ? allocator->BuildStatsString(true) : std::string{};
    }

private:
    const Vulkan::Instance& instance;
    const BufferCache& buffer_cache;
};

/// Writes the text to a temporary file beside the path and renames it over
/// the path, so that a reader never sees half a report.
void WriteReplacing(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".tmp";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) {
        return;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // The close is checked as well as the write, because buffered data may reach the disk only
    // then and fail there. A short write or failed close skips the rename, which leaves the
    // previous report in place.
    const bool closed = std::fclose(file) == 0;
    std::error_code error;
    if (written && closed) {
        std::filesystem::rename(temporary, path, error);
    }
    // Reached after a failed rename as well, so no stray temporary file is left behind. The result
    // of the removal itself is ignored.
    if (!written || !closed || error) {
        std::filesystem::remove(temporary, error);
    }
}

} // namespace

// Reads the variables through the given getter, which lets a caller supply values without touching
// the real environment. An unset variable leaves the default of its field, though the range limits
// below still apply to the percentage and the idle seconds.
GcSettings GcSettings::Parse(Getter get) {
    GcSettings settings;
    // Each number is read as before; one that is no whole number is said
    // with what it was taken as.
    const auto say = [&get](const char* name, std::string_view expected, u64 used) {
        Platform::Environment::SayUnlessWhole(name, get(name), 0, INT64_MAX, expected,
                                              std::to_string(used));
    };
    if (const char* text = get("QM_GC_PRESSURE_PERCENT")) {
        settings.percent = std::strtoll(text, nullptr, 10);
    }
    // Parsed as signed, so "-5" ends at 10 rather than wrapping to a huge number. Text that is no
    // number reads as 0 and ends at 10 too; "90" ends at 75.
    settings.percent = std::clamp<s64>(settings.percent, 10, 75);
    Platform::Environment::SayUnlessWhole("QM_GC_PRESSURE_PERCENT", get("QM_GC_PRESSURE_PERCENT"),
                                          INT64_MIN, INT64_MAX, "a whole number of per cent",
                                          std::to_string(settings.percent));
    if (const char* text = get("QM_GC_BUDGET_MB")) {
        // Kept in bytes, while the variable and the message below are in MiB. A value of 0 means
        // no forced budget: GarbageCollectImages tests for non-zero.
        settings.forced_budget = ParseUnsigned(text) * kMiB;
    }
    say("QM_GC_BUDGET_MB", "a whole number of MiB", settings.forced_budget / kMiB);
    if (const char* text = get("QM_VRAM_WARN_MB")) {
        settings.warn_mb = ParseUnsigned(text);
    }
    say("QM_VRAM_WARN_MB", "a whole number of MiB", settings.warn_mb);
    if (const char* text = get("QM_GC_IDLE_SECONDS")) {
        settings.idle_seconds = ParseUnsigned(text);
    }
    // ReadTickHistory takes its argument modulo the length of the ring, so a large number of
    // seconds would wrap round and name a recent second. The lower bound of 1 keeps the idle limit
    // from reading the slot of the current second.
    settings.idle_seconds = std::clamp<u64>(settings.idle_seconds, 1, 63);
    say("QM_GC_IDLE_SECONDS", "a whole number of seconds", settings.idle_seconds);
    if (const char* text = get("QM_GC_PRESSURE_IDLE_SECONDS")) {
        // Unlike the idle seconds above, 0 is allowed here. It reads the tick stored at the start
        // of the current second, which leaves the distance in ticks as the main age limit under
        // pressure.
        settings.pressure_idle_seconds = std::min<u64>(ParseUnsigned(text), 63);
    }
    say("QM_GC_PRESSURE_IDLE_SECONDS", "a whole number of seconds", settings.pressure_idle_seconds);
    if (const char* text = get("QM_GC_DROP_OLD")) {
        settings.drop_old = Platform::Environment::Bit("QM_GC_DROP_OLD", text, false);
    }
    if (const char* text = get("QM_VMA_DUMP")) {
        settings.vma_dump = text;
    }
    return settings;
}

// Parsed once, on the first call, and shared by the whole process. Changes to the environment
// after that have no effect.
const GcSettings& GcSettings::Process() {
    static const GcSettings settings = Parse([](const char* name) -> const char* {
        return std::getenv(name);
    });
    return settings;
}

// Used when the device reports neither a budget nor heap sizes. The pressure and critical marks
// are 1.5 GiB and 3 GiB, the same values as the floors in DeviceMarks. With a collect mark of 0
// the collector walks on each run.
MemoryMarks FixedMarks() {
    return {0, 0x60000000ull, 0xC0000000ull};
}

// Marks from a budget of c bytes; the arithmetic is signed because c minus a fixed amount may be
// negative before the floors apply. For 12 GiB, m is 8 GiB, so collect is (12 - 8) / 2 = 2 GiB,
// pressure is min(11, 12 - 4.8) = 7.2 GiB and critical is min(11.5, 12 - 1.6) = 10.4 GiB. At 8 GiB
// or less, collect is 0.
MemoryMarks DeviceMarks(s64 c, s64 percent) {
    const s64 m = std::min<s64>(c, 8 * kGiB);
    MemoryMarks marks;
    marks.collect = static_cast<u64>((c - m) / 2);
    s64 pressure = std::max<s64>(std::min<s64>(c - s64{kGiB}, c - (6 * m) / 10), 3 * kGiB / 2);
    const s64 critical = std::max<s64>(std::min<s64>(c - 512 * s64{kMiB}, c - m / 5), 3 * kGiB);
    // On small budgets the percentage can raise the pressure mark but not lower it. With 6 GiB the
    // formula gives 2.4 GiB; 50 per cent lifts that to about 3 GiB, while 30 per cent (1.8 GiB)
    // changes nothing.
    if (c < s64{8 * kGiB}) {
        pressure = std::max<s64>(pressure, (c / 100) * percent);
    }
    marks.pressure = static_cast<u64>(pressure);
    marks.critical = static_cast<u64>(critical);
    return marks;
}

// Collect, pressure and critical at 70, 85 and 95 per cent. Dividing before multiplying avoids
// overflow for a large base and loses less than 100 bytes to rounding.
MemoryMarks BudgetMarks(u64 base) {
    return {(base / 10) * 7, (base / 100) * 85, (base / 100) * 95};
}

// Three rising fill levels for GarbageCollectSamplers: 3/4, 7/8 and 15/16 of the limit. A limit of
// 4000 gives 3000, 3500 and 3750; with n at 1024 they are 768, 896 and 960.
std::array<u64, 3> SamplerMarks(u64 max_sampler_allocations, u32 driver_id) {
    const u64 n = driver_id == 28 ? 1024 : max_sampler_allocations;
    return {(3 * n) / 4, (7 * n) / 8, (15 * n) / 16};
}

// Units are binary: 1536 MiB reads "1.5 GB" and 700 MiB reads "700 MB". The MB form rounds down,
// so anything under 1 MiB reads "0 MB".
std::string FormatBytes(u64 bytes) {
    if (bytes >= kGiB) {
        return fmt::format("{:.1f} GB", static_cast<double>(bytes) / static_cast<double>(kGiB));
    }
    return fmt::format("{} MB", bytes >> 20);
}

// The room above the critical mark, raised to at least 256 MiB and then capped by the setting. As
// the cap comes last, a small setting wins: with 1638 MiB of room, a setting of 1024 gives 1024
// MiB and a setting of 100 gives 100 MiB.
u64 VramWarning::Threshold(u64 budget, u64 critical, u64 warn_mb) {
    const u64 room = budget > critical ? budget - critical : 0;
    return std::min(std::max(room, 256 * kMiB), warn_mb * kMiB);
}

// True when the player should be warned now. The member holds the free amount at the last warning,
// and another needs a further drop of 256 MiB. With a threshold of 1024 MiB, a warning at 1000 MiB
// is followed by silence at 800 and a second warning at 744.
bool VramWarning::Check(u64 free, u64 threshold) {
    // The warning re-arms 256 MiB above the threshold, not at it. Free memory that hovers around
    // the threshold would otherwise bring the message back at each crossing.
    if (free >= threshold + 256 * kMiB) {
        warning = ~u64{0};
        return false;
    }
    if (free >= threshold) {
        return false;
    }
    if (free + 256 * kMiB <= warning) {
        warning = free;
        return true;
    }
    return false;
}

// Key of the sampler cache. It covers everything that GetSampler varies: the 16 descriptor bytes,
// the custom border colour if there is one, the compare flag and the LOD bias. A parameter that
// changes the created sampler must be mixed in here too, or two different samplers would share one
// entry.
u64 SamplerKey(const AmdGpu::Sampler& desc, bool compare_enable, float lod_bias,
               const u8* border_bytes) {
    u64 h = 0;
    if (border_bytes != nullptr) {
        std::array<u8, 32> bytes;
        std::memcpy(bytes.data(), desc.words.data(), 16);
        std::memcpy(bytes.data() + 16, border_bytes, 16);
        h = XXH3_64bits(bytes.data(), bytes.size());
    } else {
        h = XXH3_64bits(desc.words.data(), 16);
    }
    u32 bias_bits = 0;
    // The bias enters by its bit pattern, without rounding, so any difference in bits gives a
    // different input to the mix; 0.0 and -0.0 therefore count as different.
    std::memcpy(&bias_bits, &lod_bias, sizeof(bias_bits));
    const u64 k1 = h ^ ((h << 12) + (h >> 4) + 0x9E3779B9ull + (compare_enable ? 1 : 0));
    return k1 ^ ((k1 << 12) + (k1 >> 4) + 0x9E3779B9ull + bias_bits);
}

std::unique_ptr<MemoryFigures> MakeDeviceFigures(const Vulkan::Instance& instance,
                                                 const BufferCache& buffer_cache) {
    return std::make_unique<DeviceFigures>(instance, buffer_cache);
}

void TextureCache::ComputeConstructionMarks() {
    sampler_marks = SamplerMarks(instance.GetProperties().limits.maxSamplerAllocationCount,
                                 static_cast<u32>(instance.GetDriverId()));
    if (!figures->HasBudget()) {
        // Without device budgets the heap sizes stand for the budget (70, 85
        // and 95 % of them), so that the collector does not walk the images
        // after every submission of a device that reports no budget.
        const u64 heaps = figures->Usable();
        marks = heaps != 0 ? BudgetMarks(heaps) : FixedMarks();
        if (heaps != 0) {
            LOG_INFO("Render.Vulkan",
                     "Texture cache: no device memory budget; heaps {} MiB; marks: collect {}, "
                     "pressure {}, critical {} MiB",
                     heaps >> 20, marks.collect >> 20, marks.pressure >> 20,
                     marks.critical >> 20);
        }
        return;
    }
    const s64 c = static_cast<s64>(figures->Usable());
    marks = DeviceMarks(c, gc_settings.percent);
    std::printf("Texture cache: VRAM budget %lld MiB; marks: collect %llu, pressure %llu, critical "
                "%llu MiB\n",
                static_cast<long long>(c >> 20), static_cast<unsigned long long>(marks.collect >> 20),
                static_cast<unsigned long long>(marks.pressure >> 20),
                static_cast<unsigned long long>(marks.critical >> 20));
    std::fflush(stdout);
}

// The collector tick stored for the second that lies seconds_ago before the last recorded one. The
// ring length is added before subtracting so that the unsigned index cannot wrap below zero. A
// second without a collector run keeps the tick of an earlier lap; being older, it makes the age
// limits stricter and keeps more images.
u64 TextureCache::ReadTickHistory(u64 seconds_ago) const {
    return tick_history[(last_second + kLruHistory - seconds_ago % kLruHistory) % kLruHistory];
}

void TextureCache::RunGarbageCollector() {
    // The touches lookups left while the lock was free go into the LRU at
    // their collector tick, before it moves.
    if (pending_touches.Any()) {
        std::scoped_lock lock{mutex};
        ApplyPendingTouches();
    }
    // The destructor moves the tick on after both collectors have finished, whichever early return
    // they take. Both therefore work with the same tick, and one call is one unit of age for
    // images and samplers alike.
    struct Advance {
        std::atomic<u64>& tick;
        ~Advance() { ++tick; }
    } advance{gc_tick};
    GarbageCollectImages();
    GarbageCollectSamplers();
}

// Refreshes the memory figures and the marks, records the tick history, and then runs up to three
// passes: an ordinary one, and up to two more while use stays at or above the critical mark. Takes
// the mutex only for the passes, after ReportMemory has taken and released it.
void TextureCache::GarbageCollectImages() {
    const GcSettings& settings = gc_settings;
    if (figures->HasBudget()) {
        u64 used = 0;
        u64 budget_now = 0;
        figures->Stats(used, budget_now);
        const u64 reserve_size = figures->ReserveSize();
        const u64 reserve_used = figures->ReserveUsed();
        // The part of the buffer cache's reserve that holds nothing yet is not counted as used,
        // since evicting images would not shrink it. With 5000 MiB in use and 200 of a 1024 MiB
        // reserve filled, the collector works with 4176 MiB.
        const u64 unused_reserve = reserve_size > reserve_used ? reserve_size - reserve_used : 0;
        used = used > unused_reserve ? used - unused_reserve : 0;
        used_memory.store(used, std::memory_order_relaxed);
        const u64 card_free = budget_now > used ? budget_now - used : 0;
        const bool integrated = figures->IsIntegrated();
        // Here the marks are worked out anew on each run: from the forced budget if there is one,
        // otherwise from the current budget of an integrated device, which can move. A base of 0
        // keeps the previous marks instead of setting them all to zero.
        if (settings.forced_budget != 0 || integrated) {
            const u64 base = settings.forced_budget != 0 ? settings.forced_budget : figures->BudgetNow();
            if (base != 0) {
                marks = BudgetMarks(base);
            }
        }
        const u64 budget = settings.forced_budget != 0 ? settings.forced_budget : figures->Usable();
        QmOverlay::SetVramUsage(used, budget, marks.pressure, marks.critical, card_free);
        if (settings.warn_mb != 0 && !integrated) {
            const u64 free = budget > used ? budget - used : 0;
            const u64 threshold = VramWarning::Threshold(budget, marks.critical, settings.warn_mb);
            if (warning.Check(free, threshold)) {
                const std::string text = fmt::format(
                    "{} left of {} (card: {} free).\nSave now: the game can still close. Lower "
                    "resolution or upscaler frees the most.",
                    FormatBytes(free), FormatBytes(budget), FormatBytes(card_free));
                const float fraction =
                    budget != 0 ? static_cast<float>(static_cast<double>(used) / budget) : -1.0f;
                QmOverlay::Warn("Video memory is running low", text, fraction);
                std::printf("VRAM: %llu MiB free of %llu MiB (%llu MiB in use), warned the player "
                            "to save\n",
                            static_cast<unsigned long long>(free >> 20),
                            static_cast<unsigned long long>(budget >> 20),
                            static_cast<unsigned long long>(used >> 20));
                std::fflush(stdout);
            }
        }
    }
    const u64 second = Now() / kSecond;
    // The first run in a new second stores its tick, which gives ReadTickHistory its link between
    // seconds and ticks. This must stay ahead of the early return below, or the history would have
    // gaps for as long as memory use is low.
    if (second != last_second) {
        last_second = second;
        tick_history[second % kLruHistory] = gc_tick;
    }
    ReportMemory();
    if (used_memory.load(std::memory_order_relaxed) < marks.collect) {
        return;
    }
    const u64 idle_tick = ReadTickHistory(settings.idle_seconds);
    const u64 minute_tick = ReadTickHistory(60);
    const u64 gc = gc_tick;
    const bool forced = (Common::DisabledOptimizations::Load() & kForcePressure) != 0;

    std::scoped_lock lock{mutex};
    // Runs one pass and returns whether pressure still held at its end, as CollectPass can clear
    // its flags. Taking the smaller limit means an image must be old in seconds and in ticks. At
    // tick 1000 the tick limits are 984 for the ordinary pass, 920 under pressure and 840 when
    // aggressive. The third pass drops the limit in seconds for the pressure and aggressive modes,
    // so high frame rates no longer protect images.
    const auto run = [&](bool pressure, bool aggressive, bool third) {
        u64 limit = 0;
        u64 budget = 0;
        if (aggressive) {
            limit = third ? Minus(gc, 160) : std::min(ReadTickHistory(1), Minus(gc, 160));
            budget = 40;
        } else if (pressure) {
            limit = third ? Minus(gc, 80)
                          : std::min(ReadTickHistory(settings.pressure_idle_seconds), Minus(gc, 80));
            budget = 20;
        } else {
            limit = std::min(idle_tick, Minus(gc, 16));
            budget = 10;
        }
        CollectPass(limit, budget, pressure, aggressive, minute_tick);
        return pressure;
    };
    const u64 half_registered = registered_bytes / 2;
    u64 used = used_memory.load(std::memory_order_relaxed);
    bool pressure = false;
    // Pressure counts only while the excess is below half of what the registered images hold,
    // unless forced. With 4000 MiB registered and a mark of 7000, 8500 MiB in use is pressure but
    // 9500 is not. The outer test also keeps the subtraction from wrapping.
    if (used >= marks.pressure) {
        pressure = forced || used - marks.pressure < half_registered;
    }
    kept_count = 0;
    kept_bytes = 0;
    pressure = run(pressure, false, false);
    for (const bool third : {false, true}) {
        used = used_memory.load(std::memory_order_relaxed);
        if (used < marks.critical) {
            break;
        }
        pressure = used >= marks.pressure && (forced || used - marks.pressure < half_registered);
        // The subtraction cannot wrap, as the loop has already ended if use is below the critical
        // mark.
        const bool aggressive = forced || used - marks.critical < half_registered;
        if (!third) {
            kept_count = 0;
            kept_bytes = 0;
        }
        pressure = run(pressure, aggressive, third);
    }

    const u64 now = Now();
    if (pressure || written_back != 0) {
        if (now - last_pressure_report > kReportGapNs) {
            std::printf("Texture cache: memory pressure, %llu of %llu MiB (critical %llu): %llu "
                        "images evicted, %llu written back since the last report; %llu old "
                        "GPU-written tiled images kept (%llu MiB), %llu dropped\n",
                        static_cast<unsigned long long>(used_memory.load() >> 20),
                        static_cast<unsigned long long>(marks.pressure >> 20),
                        static_cast<unsigned long long>(marks.critical >> 20),
                        static_cast<unsigned long long>(evicted),
                        static_cast<unsigned long long>(written_back),
                        static_cast<unsigned long long>(kept_count),
                        static_cast<unsigned long long>(kept_bytes >> 20),
                        static_cast<unsigned long long>(dropped));
            std::fflush(stdout);
            // The counters are cleared only together with a printed report, so evictions inside
            // the five-second gap are carried into the next one.
            last_pressure_report = now;
            evicted = 0;
            written_back = 0;
            dropped = 0;
        }
    } else if (evicted != 0) {
        if (now - last_pressure_report > kReportGapNs) {
            std::printf("Texture cache: %llu of %llu MiB: %llu idle images evicted since the last "
                        "report (textures %llu MiB)\n",
                        static_cast<unsigned long long>(used_memory.load() >> 20),
                        static_cast<unsigned long long>(marks.pressure >> 20),
                        static_cast<unsigned long long>(evicted),
                        static_cast<unsigned long long>(registered_bytes >> 20));
            std::fflush(stdout);
            last_pressure_report = now;
            evicted = 0;
        }
    }
}

// Walks images last used before the limit and evicts up to budget of them. The two flags are
// references because the pass steps down by itself once memory use falls below a mark. The caller
// must hold the mutex.
void TextureCache::CollectPass(u64 limit, u64 budget, bool& pressure, bool& aggressive,
                               u64 minute_tick) {
    u32 visited = 0;
    const u64 gc = gc_tick;
    Lru().ForEachItemBelow(limit, [&](u32 index, u64) {
        const SlotId id{index};
        if (budget == 0 || visited == kPassItems) {
            return false;
        }
        ++visited;
        Image& image = slot_images[id];
        if ((image.usage & kDisplaySurface) != 0) {
            // A registered display buffer: the next flip reads it.
            image_lru.Touch(index, gc);
            return true;
        }
        // GpuModified without Dirty. An image with both bits set does not count as GPU-written
        // here and is evicted like an ordinary one.
        const bool gpu_written = (image.flags & kLowFlags) == ImageFlagBits::GpuModified;
        const bool tiled = image.info.tile_mode != AmdGpu::TileMode::DisplayLinearAligned;
        bool evict = false;
        // With the drop setting on, an aggressive pass gives up tiled GPU-written images unused
        // for a minute. They go without DownloadImageMemory, unlike the linear ones below.
        if (gpu_written && tiled && gc_settings.drop_old && aggressive &&
            image.lru_tick < minute_tick) {
            --budget;
            ++dropped;
            evict = true;
        } else if (gpu_written && tiled) {
            // Kept images cost no eviction budget, only one of the visits.
            ++kept_count;
            kept_bytes += image.info.guest_size;
        } else if (gpu_written) {
            // A linear GPU-written image is copied back first, as its contents are gone after
            // EvictImage. Outside pressure that cost is not paid and the image stays.
            if (pressure) {
                --budget;
                DownloadImageMemory(id, true);
                ++written_back;
                evict = true;
            }
        } else {
            --budget;
            evict = true;
        }
        if (!evict) {
            // A kept image gets the current tick and so leaves the range of old ones. Otherwise
            // the same images would use up the visits of each later pass and hide those that can
            // be evicted.
            image_lru.Touch(index, gc);
            return true;
        }
        EvictImage(id);
        // Read again after each eviction, so the pass slows down as soon as it has helped. An
        // aggressive pass that drops below critical after 8 evictions has 32 of 40 left and goes
        // on with 8; a pressure pass with 16 left goes on with 8. One eviction takes at most one
        // step down.
        const u64 used = used_memory.load(std::memory_order_relaxed);
        if (used < marks.critical) {
            if (aggressive) {
                budget >>= 2;
                aggressive = false;
            } else if (pressure && used < marks.pressure) {
                budget >>= 1;
                pressure = false;
            }
        }
        return true;
    });
}

// Tracking and registration are undone while the slot still holds the image; DeleteImage comes
// last because the id must not be used after it.
void TextureCache::EvictImage(SlotId id) {
    ++evicted;
    UntrackImage(id);
    UnregisterImage(id);
    DeleteImage(id, false);
}

// Prints at most once a minute. It takes the mutex itself, so GarbageCollectImages calls it before
// locking. The walk neither touches nor evicts, so reporting does not change the age of an image.
void TextureCache::ReportMemory() {
    const u64 now = Now();
    if (now - last_memory_report < kMemoryReportGapNs) {
        return;
    }
    const u64 previous = last_memory_report;
    last_memory_report = now;
    // With no earlier time stored, this call just starts the clock, and the first report follows
    // at least a minute later.
    if (previous == 0) {
        return;
    }
    const u64 minute_tick = ReadTickHistory(60);
    u64 idle_count = 0;
    u64 idle_bytes = 0;
    u64 tiled_count = 0;
    u64 tiled_bytes = 0;
    u64 count = 0;
    u64 bytes = 0;
    {
        std::scoped_lock lock{mutex};
        Lru().ForEachItemBelow(minute_tick, [&](u32 slot, u64) {
            const Image& image = slot_images[SlotId{slot}];
            ++idle_count;
            idle_bytes += image.info.guest_size;
            if ((image.flags & kLowFlags) == ImageFlagBits::GpuModified &&
                image.info.tile_mode != AmdGpu::TileMode::DisplayLinearAligned) {
                ++tiled_count;
                tiled_bytes += image.info.guest_size;
            }
            return true;
        });
        count = registered_count;
        bytes = registered_bytes;
    }
    u64 vram = 0;
    if (figures->HasBudget()) {
        u64 used = 0;
        u64 budget = 0;
        // This is the device's raw figure, without the deduction for the unused reserve, so it can
        // be higher than the use shown by the overlay. It stays 0 on a device without budgets.
        figures->Stats(used, budget);
        vram = used >> 20;
    }
    const QmProcessMemory process = QmProcessMemory::Get();
    using ull = unsigned long long;
    std::printf("Memory: VRAM %llu MiB; textures %llu (%llu MiB), game memory backing %llu MiB "
                "(reserve %llu of %llu MiB used), unused for a minute %llu (%llu MiB), of them "
                "GPU-written tiled %llu (%llu MiB); process %llu MiB committed, %llu MiB in RAM\n",
                static_cast<ull>(vram), static_cast<ull>(count), static_cast<ull>(bytes >> 20),
                static_cast<ull>(figures->BoundBytes() >> 20),
                static_cast<ull>(figures->ReserveUsed() >> 20),
                static_cast<ull>(figures->ReserveSize() >> 20), static_cast<ull>(idle_count),
                static_cast<ull>(idle_bytes >> 20), static_cast<ull>(tiled_count),
                static_cast<ull>(tiled_bytes >> 20), static_cast<ull>(process.private_bytes >> 20),
                static_cast<ull>(process.working_set_bytes >> 20));
    std::fflush(stdout);
    if (!gc_settings.vma_dump.empty()) {
        WriteReplacing(gc_settings.vma_dump, figures->AllocatorStats());
    }
}

// Frees images at once for an allocation that failed, and returns the bytes given up: 0 if nothing
// qualified, and possibly less or more than the target. Images are chosen first and deleted after
// the walk, so one wait for the GPU covers them all.
u64 TextureCache::ReclaimMemoryFor(u64 address, u64 size, u64 target) {
    std::scoped_lock lock{mutex};
    const u64 second = Now() / kSecond;
    // Indexed by the current second rather than last_second, because this can run between two
    // collector runs. The smaller of this and the current tick is the limit, so images touched in
    // the current tick are spared.
    const u64 two_seconds_ago = tick_history[(second + kLruHistory - 2) % kLruHistory];
    const u64 limit = std::min<u64>(two_seconds_ago, gc_tick);
    boost::container::small_vector<SlotId, 64> chosen;
    u64 freed = 0;
    Lru().ForEachItemBelow(limit, [&](u32 slot, u64) {
        const SlotId id{slot};
        if (freed >= target) {
            return false;
        }
        const Image& image = slot_images[id];
        // GPU-modified images are left out, so no write-back is needed here. Images overlapping
        // the given guest range are spared as well; a size of 0 turns that test off.
        const bool eligible = image.backing_image != nullptr && image.lru_tick < limit &&
                              !(image.flags & ImageFlagBits::GpuModified) && image.pinned == 0 &&
                              (image.usage & 0x10) == 0 && (image.binding & 0x3) == 0 &&
                              image.allocation_failed == 0 && !image.scene_proxy &&
                              (size == 0 || !image.Overlaps(address, size));
        if (eligible) {
            chosen.push_back(id);
            // Rounded up to whole KiB, so an allocation of 1500 bytes counts as 2048.
            freed += (image.backing_image->image.AllocationSize() + 1023) & ~u64{1023};
        }
        return true;
    });
    if (chosen.empty()) {
        return 0;
    }
    // Submitted work may still read the chosen images, and the memory is wanted now rather than
    // later, so the GPU is waited for before anything is deleted. The early return above avoids
    // this stall when there is nothing to free.
    scheduler.WaitSubmitted();
    for (const SlotId id : chosen) {
        UntrackImage(id);
        UnregisterImage(id);
        DeleteImage(id, true);
        ++evicted;
    }
    return freed;
}

// Returns the cached sampler for these parameters or creates it. Map and LRU refer to each other:
// the LRU entry holds the key and the sampler holds its LRU id, so both must be added and removed
// together under sampler_mutex.
vk::Sampler TextureCache::GetSampler(const AmdGpu::Sampler& desc, AmdGpu::BorderColorBuffer border,
                                     bool compare_enable, float lod_bias) {
    std::array<u8, 16> border_bytes{};
    const bool custom = desc.BorderColorType() == AmdGpu::BorderColor::Custom;
    if (custom) {
        // Samplers with custom borders of different colours must not share
        // one: the table entry they read is part of the key.
        runtime_memory_read_backing(border.Address() + u64{desc.BorderColorPtr()} *
                                                           AmdGpu::BorderColorBuffer::EntryBytes,
                                    border_bytes.data(), border_bytes.size());
    }
    const u64 key = SamplerKey(desc, compare_enable, lod_bias, custom ? border_bytes.data() : nullptr);
    const u64 tick = gc_tick;
    std::scoped_lock lock{sampler_mutex};
    auto [it, inserted] = samplers.try_emplace(key);
    if (inserted) {
        auto sampler = std::make_unique<Sampler>(instance, desc, border, compare_enable, lod_bias);
        sampler->lru_id = sampler_lru.Insert(key, tick);
        it.value() = std::move(sampler);
    } else {
        // A hit renews the age, which keeps samplers in regular use out of reach of
        // GarbageCollectSamplers.
        sampler_lru.Touch(it->second->lru_id, tick);
    }
    return it->second->Handle();
}

size_t TextureCache::SamplerCount() {
    std::scoped_lock lock{sampler_mutex};
    return samplers.size();
}

// Does nothing below the first mark; above it, each walk removes a limited number of old samplers.
// SamplerCount locks sampler_mutex itself, so it is called before the lock is taken here.
void TextureCache::GarbageCollectSamplers() {
    const u64 count = SamplerCount();
    sampler_count_seen = count;
    if (count < sampler_marks[0]) {
        return;
    }
    const u64 gc = gc_tick;
    std::scoped_lock lock{sampler_mutex};
    const auto walk = [&](u64 budget, u64 limit) {
        sampler_lru.ForEachItemBelow(limit, [&](u64 index, u64 key, u64) {
            if (budget == 0) {
                return false;
            }
            --budget;
            const auto it = samplers.find(key);
            if (it == samplers.end()) {
                // An LRU entry whose key is no longer in the map is simply released; it still
                // costs one unit of the budget.
                sampler_lru.Free(index);
                return true;
            }
            // Ownership is moved out before the erase, which would otherwise destroy the sampler
            // on the spot.
            std::unique_ptr<Sampler> sampler = std::move(it.value());
            samplers.erase(it);
            sampler_lru.Free(index);
            // Recorded work may still use it: destroyed once the GPU passed
            // the current tick, as deleted images are.
            ++pending_sampler_destructions;
            scheduler.DeferOperation([sampler = std::move(sampler), token = alive]() mutable {
                // Destroyed before the token is locked, so the lock covers just the counter. The
                // cache may be gone by the time this runs; the shared token then has a null cache
                // and the counter is left alone.
                sampler.reset();
                std::scoped_lock token_lock{token->mutex};
                if (token->cache != nullptr) {
                    --token->cache->pending_sampler_destructions;
                }
            });
            return true;
        });
    };
    if (count >= sampler_marks[1]) {
        walk(20, Minus(gc, 80));
    } else {
        walk(10, Minus(gc, 16));
    }
    // Not an else: the count was taken before the first walk, so at the top mark both walks run.
    // With marks of 3000, 3500 and 3750, a count of 3800 removes up to 20 samplers older than 80
    // ticks and then up to 40 older than 160.
    if (count >= sampler_marks[2]) {
        walk(40, Minus(gc, 160));
    }
}

} // namespace VideoCore
