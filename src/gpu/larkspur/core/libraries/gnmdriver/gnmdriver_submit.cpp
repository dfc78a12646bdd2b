// Submission of command buffers with and without a flip, the frame's end and
// the submission throttle; compute rings, their doorbells and the workload
// answers.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "common/assert.h"
#include "common/logging/log.h"
#include "common/stall_clock.h"
#include "core/libraries/gnmdriver/default_state.h"
#include "core/libraries/gnmdriver/gnmdriver.h"
#include "core/libraries/gnmdriver/submission.h"
#include "core/libraries/videoout/video_out.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/renderer_vulkan/presenter/vk_low_latency.h"

namespace Libraries::GnmDriver {

std::array<u32, 56> asc_next_offs_dw{};

namespace {

constexpr const char* kLog = "Lib.GnmDriver";
constexpr s32 kBadArgument = ORBIS_GNM_ERROR_SUBMISSION_FAILED_INVALID_ARGUMENT;

// A DCB or CCB holds at most 2^20 - 1 dwords.
constexpr u32 kMaxBufferBytes = 0x3FFFFC;

// The prepareFlip packet that ends the game's last DCB.
constexpr u32 kPrepareFlipDwords = 64;
constexpr u32 kPrepareFlipHeader = 0xC03E1000;
constexpr u32 kFlipKindLabel = 0x68750777;
constexpr u32 kFlipKindLabelWrite = 0x68750778;
constexpr u32 kFlipKindEop = 0x68750780;
constexpr u32 kFlipKindEopWrite = 0x68750781;
constexpr u32 kFlipMarker = 0x68750776;
constexpr u32 kWriteDataHeader = 0xC0033700;
constexpr u32 kWriteDataMemory = 0x00000500;
constexpr u32 kEventWriteEopHeader = 0xC0044700;

// Never destroyed: a guest thread may still wait on them when another one
// ends the process, and a condition variable that goes while a thread waits
// on it blocks the exit for good.
std::mutex& m_submit_lock = *new std::mutex;
std::mutex& m_wait_idle = *new std::mutex;
std::condition_variable& cv_lock = *new std::condition_variable;
std::atomic<bool> submission_lock{false};
bool send_init_packet = true;
// Set at exit before the command processor goes (under m_wait_idle): a
// waiting submission looks at it no more.
bool watches_ended = false;

// Serialises mapping and unmapping of compute rings and the doorbells' view
// of the ring records and offsets.
std::mutex m_asc_queues;

// How often a waiting submission looks at the command processor.
constexpr std::chrono::milliseconds kWaitSlice{250};
// How long past the command processor's stall limit a submission waits for
// a processor that makes no progress: its own watch drops a stuck task at the
// limit, and the queue then moves again.
constexpr std::chrono::seconds kWaitGrace{2};

// The watch over one wait for the idle report: says the wait once it passes
// the notice time, and tells when the processor has made no progress for its
// stall limit (QM_GPU_STALL_SECONDS) and the grace. While the device has
// unfinished work the processor may be waiting for it: the device's own
// watch (QM_GPU_DEVICE_SECONDS) is in charge then, and this one starts over.
class IdleWaitWatch {
public:
    IdleWaitWatch()
        : start{Common::StallClock::Clock::now()}, clock{liverpool->Progress(), start},
          limit{liverpool->StallLimit() + kWaitGrace} {}

    // One look after a slice without the report; true when the processor
    // has made no progress for the limit.
    bool Stalled() {
        const auto now = Common::StallClock::Clock::now();
        const u64 progress = liverpool->Progress();
        if (!noticed && now - start >= Common::kWaitNotice) {
            noticed = true;
            LOG_WARNING(kLog, "A submission has waited {} s for the command processor to finish "
                        "its work ({})",
                        Common::kWaitNotice.count(), liverpool->DescribeWaits());
        }
        if (liverpool->DeviceBusy()) {
            clock.Restart(progress, now);
            return false;
        }
        return clock.Look(progress, now) >= limit;
    }
    long long LimitSeconds() const {
        return std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    }

private:
    Common::StallClock::Clock::time_point start;
    Common::StallClock clock;
    Common::StallClock::Clock::duration limit;
    bool noticed = false;
};

// Takes m_submit_lock and waits until submissions are allowed. A command
// processor that makes no progress for the watch's limit never sends the
// report: that is taken as device loss, like a submission the device does
// not finish.
std::unique_lock<std::mutex> WaitSubmitsAllowed() {
    std::unique_lock submit(m_submit_lock);
    std::unique_lock idle(m_wait_idle);
    if (!submission_lock.load()) {
        return submit;
    }
    std::optional<IdleWaitWatch> watch;
    while (!cv_lock.wait_for(idle, kWaitSlice, [] { return !submission_lock.load(); })) {
        if (watches_ended) {
            continue;
        }
        if (!watch) {
            watch.emplace();
        }
        if (!watch->Stalled()) {
            continue;
        }
        const std::string waits = liverpool->DescribeWaits();
        // The report may wait for the device's queue; the processor's idle
        // handler must not wait for it in turn.
        idle.unlock();
        std::printf("GPU: a submission has waited %lld s for a command processor that made no "
                    "progress (%s): taken as device loss\n",
                    watch->LimitSeconds(), waits.c_str());
        std::fflush(stdout);
        liverpool->ReportDeviceLost("waiting for the GPU");
        ASSERT_MSG(false, "Failed to wait for the GPU: ErrorDeviceLost");
    }
    return submit;
}

struct Buffers {
    u32 count;
    u32* const* dcb_gpu_addrs;
    const u32* dcb_sizes_in_bytes;
    u32* const* ccb_gpu_addrs;
    const u32* ccb_sizes_in_bytes;
};

// The size checks of every pair (check 4); true when they pass.
bool SizesValid(const Buffers& b) {
    for (u32 i = 0; i < b.count; ++i) {
        if (b.dcb_sizes_in_bytes[i] == 0) {
            LOG_ERROR(kLog, "Submitting a null DCB {}", i);
            return false;
        }
        if (b.dcb_sizes_in_bytes[i] > kMaxBufferBytes) {
            LOG_ERROR(kLog, "dcbSizesInBytes[{}] ({}) is limited to (2*20)-1 DWORDS", i,
                      b.dcb_sizes_in_bytes[i]);
            return false;
        }
        if (b.ccb_sizes_in_bytes != nullptr && b.ccb_sizes_in_bytes[i] > kMaxBufferBytes) {
            LOG_ERROR(kLog, "ccbSizesInBytes[{}] ({}) is limited to (2*20)-1 DWORDS", i,
                      b.ccb_sizes_in_bytes[i]);
            return false;
        }
    }
    return true;
}

// A CCB size array needs its addresses.
bool CcbPairValid(const Buffers& b) {
    if (b.ccb_sizes_in_bytes != nullptr && b.ccb_gpu_addrs == nullptr) {
        LOG_ERROR(kLog, "ccbGpuAddrs must not be NULL if ccbSizesInBytes is non-NULL");
        return false;
    }
    return true;
}

// Sends the default state when due, then every pair in order. The caller
// holds m_submit_lock.
void PerformSubmit(const Buffers& b) {
    if (send_init_packet) {
        liverpool->SubmitGfx(DefaultStateFor(sdk_version), {});
        send_init_packet = false;
    }
    for (u32 i = 0; i < b.count; ++i) {
        const std::span<const u32> dcb{b.dcb_gpu_addrs[i], b.dcb_sizes_in_bytes[i] / 4};
        const u32* ccb_addr = b.ccb_gpu_addrs != nullptr ? b.ccb_gpu_addrs[i] : nullptr;
        const u32 ccb_dwords = b.ccb_sizes_in_bytes != nullptr ? b.ccb_sizes_in_bytes[i] / 4 : 0;
        liverpool->SubmitGfx(dcb, {ccb_addr, ccb_addr != nullptr ? ccb_dwords : 0});
    }
}

// Rewrites the prepareFlip packet in place into the flip label write, the flip
// marker and, by kind, the game's own label write or an end-of-pipe interrupt.
void PatchFlipRequest(u32* packet, u64 label_address, const u32 (&old)[7]) {
    const u64 label = label_address & ~u64{3};
    packet[0] = kWriteDataHeader;
    packet[1] = kWriteDataMemory;
    packet[2] = static_cast<u32>(label);
    packet[3] = static_cast<u32>(label >> 32);
    packet[4] = 1;
    const u32 kind = old[1];
    const u32 eop_control = (old[5] & 0x3F) | 0x500 | ((old[6] & 0x3F) << 12);
    switch (kind) {
    case kFlipKindLabel:
        packet[5] = 0xC0391000;
        packet[6] = kFlipMarker;
        break;
    case kFlipKindLabelWrite:
        packet[5] = 0xC0341000;
        packet[6] = kFlipMarker;
        packet[59] = kWriteDataHeader;
        packet[60] = kWriteDataMemory;
        packet[61] = old[2] & ~3u;
        packet[62] = old[3];
        packet[63] = old[4];
        break;
    case kFlipKindEop:
        packet[5] = 0xC0331000;
        packet[6] = kFlipMarker;
        packet[58] = kEventWriteEopHeader;
        packet[59] = eop_control;
        packet[60] = 0;
        packet[61] = 0x01000000;
        packet[62] = 0;
        packet[63] = 0;
        break;
    case kFlipKindEopWrite:
        packet[5] = 0xC0331000;
        packet[6] = kFlipMarker;
        packet[58] = kEventWriteEopHeader;
        packet[59] = eop_control;
        packet[60] = old[2] & ~3u;
        packet[61] = (old[3] & 0xFFFF) | 0x22000000;
        packet[62] = old[4];
        packet[63] = 0;
        break;
    default:
        break;
    }
}

} // namespace

void EndSubmissionWatches() {
    std::scoped_lock idle(m_wait_idle);
    watches_ended = true;
}

void ResetSubmissionLock(Platform::InterruptId) {
    std::scoped_lock idle(m_wait_idle);
    submission_lock = false;
    cv_lock.notify_all();
}

void ResetSubmissionState() {
    std::scoped_lock submit(m_submit_lock);
    {
        std::scoped_lock idle(m_wait_idle);
        submission_lock = false;
        cv_lock.notify_all();
    }
    send_init_packet = true;
    std::scoped_lock queues(m_asc_queues);
    asc_next_offs_dw.fill(0);
}

s32 sceGnmSubmitCommandBuffers(u32 count, u32* const* dcb_gpu_addrs, const u32* dcb_sizes_in_bytes,
                               u32* const* ccb_gpu_addrs, const u32* ccb_sizes_in_bytes) {
    return sceGnmSubmitCommandBuffersForWorkload(count, count, dcb_gpu_addrs, dcb_sizes_in_bytes,
                                                 ccb_gpu_addrs, ccb_sizes_in_bytes);
}

s32 sceGnmSubmitCommandBuffersForWorkload(u32, u32 count, u32* const* dcb_gpu_addrs,
                                          const u32* dcb_sizes_in_bytes,
                                          u32* const* ccb_gpu_addrs,
                                          const u32* ccb_sizes_in_bytes) {
    LOG_DEBUG(kLog, "called");
    const Buffers buffers{count, dcb_gpu_addrs, dcb_sizes_in_bytes, ccb_gpu_addrs,
                          ccb_sizes_in_bytes};
    if (dcb_gpu_addrs == nullptr || dcb_sizes_in_bytes == nullptr) {
        LOG_ERROR(kLog, "dcbGpuAddrs and dcbSizesInBytes must not be NULL");
        return kBadArgument;
    }
    if (!CcbPairValid(buffers) || !SizesValid(buffers)) {
        return kBadArgument;
    }
    const auto submit = WaitSubmitsAllowed();
    PerformSubmit(buffers);
    return 0;
}

s32 sceGnmSubmitAndFlipCommandBuffers(u32 count, u32* const* dcb_gpu_addrs,
                                      const u32* dcb_sizes_in_bytes, u32* const* ccb_gpu_addrs,
                                      const u32* ccb_sizes_in_bytes, u32 vo_handle,
                                      u32 buf_idx, u32 flip_mode, s64 flip_arg) {
    return sceGnmSubmitAndFlipCommandBuffersForWorkload(count, count, dcb_gpu_addrs,
                                                        dcb_sizes_in_bytes, ccb_gpu_addrs,
                                                        ccb_sizes_in_bytes, vo_handle, buf_idx,
                                                        flip_mode, flip_arg);
}

s32 sceGnmSubmitAndFlipCommandBuffersForWorkload(u32, u32 count, u32* const* dcb_gpu_addrs,
                                                 const u32* dcb_sizes_in_bytes,
                                                 u32* const* ccb_gpu_addrs,
                                                 const u32* ccb_sizes_in_bytes, u32 vo_handle,
                                                 u32 buf_idx, u32 flip_mode, s64 flip_arg) {
    LOG_DEBUG(kLog, "called [buf = {}]", buf_idx);
    const Buffers buffers{count, dcb_gpu_addrs, dcb_sizes_in_bytes, ccb_gpu_addrs,
                          ccb_sizes_in_bytes};
    if (count == 0) {
        LOG_ERROR(kLog, "A flip needs a DCB that ends with the prepareFlip packet");
        return kBadArgument;
    }
    if (dcb_gpu_addrs == nullptr) {
        LOG_ERROR(kLog, "dcbGpuAddrs must not be NULL");
        return kBadArgument;
    }
    if (dcb_sizes_in_bytes == nullptr) {
        LOG_ERROR(kLog, "dcbSizesInBytes must not be NULL");
        return kBadArgument;
    }
    if (!CcbPairValid(buffers) || !SizesValid(buffers)) {
        return kBadArgument;
    }
    const u32 last_dwords = dcb_sizes_in_bytes[count - 1] / 4;
    if (last_dwords < kPrepareFlipDwords) {
        LOG_ERROR(kLog, "The last DCB ({} bytes) is too short to hold the prepareFlip packet",
                  dcb_sizes_in_bytes[count - 1]);
        return kBadArgument;
    }

    {
        const auto submit = WaitSubmitsAllowed();
        u32* const packet = dcb_gpu_addrs[count - 1] + (last_dwords - kPrepareFlipDwords);
        ASSERT_MSG(packet[0] == kPrepareFlipHeader, "Can't find `prepareFlip` packet");
        u32 old[7];
        std::copy(packet, packet + 7, old);
        ASSERT_MSG(old[1] != kFlipKindLabelWrite || (old[2] & 3) == 0, "Invalid flip packet");
        ASSERT_MSG(buf_idx != 0xFFFFFFFF, "Invalid VO buffer index");
        const s32 flip = VideoOut::sceVideoOutSubmitEopFlip(static_cast<s32>(vo_handle), buf_idx,
                                                            flip_mode, flip_arg, nullptr);
        if (flip != 0) {
            LOG_ERROR(kLog, "Flip request failed");
            return flip;
        }
        uintptr_t label_base = 0;
        ASSERT_MSG(VideoOut::sceVideoOutGetBufferLabelAddress(static_cast<s32>(vo_handle),
                                                              &label_base) == 16,
                   "sceVideoOutGetBufferLabelAddress call failed");
        PatchFlipRequest(packet, label_base + 8 * u64{buf_idx}, old);
        PerformSubmit(buffers);
    }
    Vulkan::LowLatency::FrameSubmitted();
    return 0;
}

s32 sceGnmSubmitDone() {
    LOG_DEBUG(kLog, "called");
    const auto submit = WaitSubmitsAllowed();
    if (!liverpool->IsGpuIdle()) {
        submission_lock = true;
    }
    liverpool->SubmitDone();
    send_init_packet = true;
    return 0;
}

s32 sceGnmAreSubmitsAllowed() {
    LOG_TRACE(kLog, "called");
    return submission_lock.load() ? 0 : 1;
}

s32 sceGnmMapComputeQueue(u32 pipe_id, u32 queue_id, VAddr ring_base_addr, u32 ring_size_dw,
                          u32* read_ptr_addr) {
    LOG_TRACE(kLog, "called");
    if (pipe_id > 6) {
        return ORBIS_GNM_ERROR_COMPUTEQUEUE_INVALID_PIPE_ID;
    }
    if (queue_id > 7) {
        return ORBIS_GNM_ERROR_COMPUTEQUEUE_INVALID_QUEUE_ID;
    }
    if ((ring_base_addr & 0xFF) != 0) {
        return ORBIS_GNM_ERROR_COMPUTEQUEUE_INVALID_RING_BASE_ADDR;
    }
    if ((ring_size_dw ^ (ring_size_dw - 1)) <= ring_size_dw - 1) {
        return ORBIS_GNM_ERROR_COMPUTEQUEUE_INVALID_RING_SIZE;
    }
    // Mapping writes the read pointer, so it must name a word.
    if (read_ptr_addr == nullptr || (reinterpret_cast<uintptr_t>(read_ptr_addr) & 3) != 0) {
        return ORBIS_GNM_ERROR_COMPUTEQUEUE_INVALID_READ_PTR_ADDR;
    }
    std::scoped_lock lock(m_asc_queues);
    auto& queues = liverpool->asc_queues;
    // A freed slot is reused first, so while fewer than 56 rings are mapped
    // the next slot is below 56.
    if (queues.size() >= AmdGpu::Liverpool::kNumComputeQueues) {
        LOG_ERROR(kLog, "All {} compute queues are mapped; pipe {} queue {} is refused",
                  AmdGpu::Liverpool::kNumComputeQueues, pipe_id, queue_id);
        return ORBIS_GNM_ERROR_COMPUTEQUEUE_INVALID_QUEUE_ID;
    }
    const Common::SlotId slot = queues.insert(
        AmdGpu::Liverpool::AscQueueInfo{ring_base_addr, read_ptr_addr, ring_size_dw, pipe_id});
    const u32 vqid = slot.index + 1;
    ASSERT(vqid <= AmdGpu::Liverpool::kNumComputeQueues);
    // A reused slot starts a new ring: its doorbells count from 0.
    asc_next_offs_dw[slot.index] = 0;
    LOG_INFO(kLog, "ASC pipe {} queue {} mapped to vqueue {}", pipe_id, queue_id, vqid);
    *read_ptr_addr = 0;
    return static_cast<s32>(vqid);
}

s32 sceGnmMapComputeQueueWithPriority(u32 pipe_id, u32 queue_id, VAddr ring_base_addr,
                                      u32 ring_size_dw, u32* read_ptr_addr, u32) {
    LOG_TRACE(kLog, "called");
    return sceGnmMapComputeQueue(pipe_id, queue_id, ring_base_addr, ring_size_dw, read_ptr_addr);
}

s32 sceGnmUnmapComputeQueue(u32 vqid) {
    std::scoped_lock lock(m_asc_queues);
    const Common::SlotId slot{vqid - 1};
    if (vqid == 0 || !liverpool->asc_queues.Contains(slot)) {
        LOG_ERROR(kLog, "Unmapping vqueue {}, which is not mapped", vqid);
        return ORBIS_GNM_ERROR_COMPUTEQUEUE_INVALID_QUEUE_ID;
    }
    liverpool->asc_queues.erase(slot);
    return 0;
}

void sceGnmDingDong(u32 vqid, u32 next_offs_dw) {
    LOG_DEBUG(kLog, "vqid {}, offset_dw {}", vqid, next_offs_dw);
    if (vqid == 0) {
        return;
    }
    const auto submit = WaitSubmitsAllowed();
    std::scoped_lock lock(m_asc_queues);
    const Common::SlotId slot{vqid - 1};
    if (vqid > AmdGpu::Liverpool::kNumComputeQueues || !liverpool->asc_queues.Contains(slot)) {
        LOG_ERROR(kLog, "Doorbell of vqueue {}, which is not mapped", vqid);
        return;
    }
    const AmdGpu::Liverpool::AscQueueInfo& ring = liverpool->asc_queues[slot];
    if (next_offs_dw > ring.ring_size_dw) {
        LOG_ERROR(kLog, "Doorbell of vqueue {} at dword {}, past its ring of {} dwords", vqid,
                  next_offs_dw, ring.ring_size_dw);
        return;
    }
    const auto* base = reinterpret_cast<const u32*>(ring.ring_base_addr);
    u32& next = asc_next_offs_dw[slot.index];
    const u32 old = next;
    const auto submit_range = [&](u32 from, u32 to) {
        if (to > from) {
            liverpool->SubmitAsc(vqid, {base + from, to - from});
        }
    };
    if (next_offs_dw == old) {
        return;
    }
    if (next_offs_dw < old && next_offs_dw != 0) {
        // The game's writes wrapped around the ring's end.
        submit_range(old, ring.ring_size_dw);
        submit_range(0, next_offs_dw);
    } else {
        submit_range(old, next_offs_dw != 0 ? next_offs_dw : ring.ring_size_dw);
    }
    next = next_offs_dw;
}

void sceGnmDingDongForWorkload(u32 vqid, u32 next_offs_dw, u64) {
    LOG_DEBUG(kLog, "called, redirecting to sceGnmDingDong");
    sceGnmDingDong(vqid, next_offs_dw);
}

s32 sceGnmBeginWorkload(u32 workload_stream, u64* workload) {
    if (workload == nullptr) {
        return 3;
    }
    *workload = workload_stream < 16 ? 1 : 0;
    return workload_stream < 16 ? 0 : 1;
}

s32 sceGnmEndWorkload(u64 workload) {
    return workload >= 1 && workload <= 0x0FFFFFFFFFFFFFFFull ? 0 : 2;
}

s32 sceGnmCreateWorkloadStream(u64 stream_name, u32* workload_stream) {
    if (stream_name == 0 || workload_stream == nullptr) {
        return 3;
    }
    *workload_stream = 1;
    return 0;
}

} // namespace Libraries::GnmDriver
