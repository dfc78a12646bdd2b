// Guest memory as the command streams address it. Packet addresses are the
// game's: every range is checked against the guest memory map before it is
// touched, writes go through the runtime's backing writer (past page
// protections; with a rasterizer through its ordered write, which tells the
// GPU caches), and reads through its backing reader. The display port's
// labels live in host memory and are known here by address.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>

#include "common/logging/log.h"
#include "core/libraries/videoout/driver.h"
#include "core/memory/memory_manager.h"
#include "core/write_log/write_log.h"
#include "runtime/memory/memory_services.h"
#include "video_core/amdgpu/liverpool_internal.h"

namespace AmdGpu {

namespace {

using Libraries::VideoOut::VideoOutPort;

constexpr u64 kLabelBytes = 8;
constexpr u64 kLabelWindow = Libraries::VideoOut::kMaxDisplayBuffers * kLabelBytes;
/// The 5 ms slices a display-label wait takes before its task suspends.
constexpr int kLabelSlices = 20;

VAddr LabelBase(const VideoOutPort* port) {
    return reinterpret_cast<VAddr>(port->labels.data());
}

// True when the range lies inside the port's labels.
bool InLabels(const VideoOutPort* port, VAddr address, u64 size) {
    if (port == nullptr || address < LabelBase(port)) {
        return false;
    }
    const u64 offset = address - LabelBase(port);
    return size <= kLabelWindow && offset <= kLabelWindow - size;
}

// Calls visit(label, byte offset in the label, byte offset in the range,
// bytes) for each label the range touches.
template <typename Visit>
void ForLabels(VideoOutPort* port, VAddr address, u64 size, Visit&& visit) {
    u64 offset = address - LabelBase(port);
    u64 done = 0;
    while (done < size) {
        const u64 index = offset / kLabelBytes;
        const u64 within = offset % kLabelBytes;
        const u64 bytes = std::min(kLabelBytes - within, size - done);
        visit(port->labels[index], within, done, bytes);
        offset += bytes;
        done += bytes;
    }
}

} // namespace

bool Liverpool::ReadMemory(VAddr address, void* out, u64 size, const char* what,
                           bool in_order) const {
    if (size == 0) {
        return true;
    }
    VideoOutPort* const port = display_port.load();
    if (InLabels(port, address, size)) {
        ForLabels(port, address, size, [&](std::atomic<u64>& label, u64 within, u64 at, u64 n) {
            const u64 value = label.load();
            std::memcpy(static_cast<u8*>(out) + at, reinterpret_cast<const u8*>(&value) + within, n);
        });
        return true;
    }
    if (Core::MemoryManager::Instance().ClampRangeSize(address, size) != size) {
        LOG_WARNING("Render", "{} reads {:#x} (+{}), which is not guest memory: dropped", what,
                    address, size);
        return false;
    }
    if (RasterizerCalls* const r = GetRasterizer();
        in_order && r != nullptr && r->ReadGpuMemory(address, out, static_cast<u32>(size))) {
        return true;
    }
    runtime_memory_read_backing(address, out, size);
    return true;
}

bool Liverpool::WriteMemory(VAddr address, const void* data, u64 size, const char* what,
                            s32 log_source) {
    if (size == 0) {
        return true;
    }
    VideoOutPort* const port = display_port.load();
    if (InLabels(port, address, size)) {
        ForLabels(port, address, size, [&](std::atomic<u64>& label, u64 within, u64 at, u64 n) {
            u64 old = label.load();
            u64 value = 0;
            do {
                value = old;
                std::memcpy(reinterpret_cast<u8*>(&value) + within,
                            static_cast<const u8*>(data) + at, n);
            } while (!label.compare_exchange_weak(old, value));
        });
        return true;
    }
    Core::MemoryManager& memory = Core::MemoryManager::Instance();
    if (memory.ClampRangeSize(address, size) != size) {
        LOG_WARNING("Render", "{} writes {:#x} (+{}), which is not guest memory: dropped", what,
                    address, size);
        return false;
    }
    if (log_source >= 0) {
        QmWriteLog::Note(address, data, size, log_source);
    }
    // With a rasterizer the write is one of the GPU's, in order with the
    // draws, and the caches of the range learn of it.
    RasterizerCalls* const r = GetRasterizer();
    const bool written = r != nullptr ? r->WriteGuestMemory(address, data, size)
                                      : memory.TryWriteBacking(address, data, size);
    if (!written) {
        // Unmapped between the check and the write.
        LOG_WARNING("Render", "{} to {:#x} (+{}) lost its guest memory: dropped", what, address,
                    size);
        return false;
    }
    return true;
}

void Liverpool::CopyData(const u32* p, u32 n, bool compute) {
    // Selects of the control dword (d1): source in bits 0-3, destination in
    // bits 8-11; bit 16 picks 64 bits over 32.
    enum Select : u32 {
        Register = 0,
        Memory = 1,   ///< as a destination: memory in step with the register bus
        MemoryL2 = 2,
        Gds = 3,
        Immediate = 5,  ///< as a destination: memory
        GpuClock = 9,
    };
    const u32 control = Detail::D(p, n, 1);
    const u32 source_select = control & 0xF;
    const u32 destination_select = (control >> 8) & 0xF;
    const u32 bytes = ((control >> 16) & 1) != 0 ? 8 : 4;
    const u64 source = Detail::D(p, n, 2) | (u64{Detail::D(p, n, 3)} << 32);
    const u64 destination = Detail::D(p, n, 4) | (u64{Detail::D(p, n, 5)} << 32);
    const auto unhandled = [&] {
        LOG_WARNING("Render",
                    "unhandled IT_COPY_DATA src_sel = {}, dst_sel = {}, count_sel = {}, "
                    "wr_confirm = {}, engine_sel = {}",
                    source_select, destination_select, (control >> 16) & 1, (control >> 20) & 1,
                    control >> 30);
    };
    // A register as the register packets address it (dwords), where the
    // copy reads or writes it: the compute program's registers belong to the
    // graphics queue, as SET_SH_REG puts them, the others to the register
    // file. None past the file, nor for a compute ring.
    struct RegisterAt {
        u32* words = nullptr;
        bool in_file = false;
        u32 index = 0;
    };
    const auto register_at = [&](u64 value) -> RegisterAt {
        const u32 index = static_cast<u32>(value & 0xFFFF);
        if (compute || index + bytes / 4 > Regs::NumRegs) {
            return {};
        }
        const u32 sh = index - kShRegWindowBase;
        if (index >= kShRegWindowBase && sh >= ComputeProgram::ShOffset &&
            sh + bytes / 4 <= ComputeProgram::ShOffset + ComputeProgram::NumRegs) {
            return {&queues[kGfxQueue].compute_regs.regs[sh - ComputeProgram::ShOffset], false,
                    index};
        }
        return {&registers.reg_array[index], true, index};
    };
    RasterizerCalls* const r = GetRasterizer();
    const bool memory_source = source_select == Memory || source_select == MemoryL2;
    const bool memory_destination = destination_select == Memory ||
                                    destination_select == MemoryL2 ||
                                    destination_select == Immediate;
    if (memory_source && r != nullptr && (memory_destination || destination_select == Gds)) {
        // A copy in the command stream: the GPU may hold the source newer
        // than guest memory.
        r->CopyBuffer(destination, source, bytes, destination_select == Gds, false);
        return;
    }
    std::array<u32, 2> value{};
    switch (source_select) {
    case Register: {
        const RegisterAt at = register_at(source);
        if (at.words == nullptr) {
            return unhandled();
        }
        std::memcpy(value.data(), at.words, bytes);
        break;
    }
    case Memory:
    case MemoryL2:
        if (!ReadMemory(source, value.data(), bytes, "COPY_DATA", true)) {
            return;
        }
        break;
    case Gds:
        if (r == nullptr) {
            return;
        }
        for (u32 i = 0; i < bytes / 4; ++i) {
            value[i] = r->ReadDataFromGds(static_cast<u32>(source) + 4 * i);
        }
        break;
    case Immediate:
        value = {static_cast<u32>(source), static_cast<u32>(source >> 32)};
        break;
    case GpuClock: {
        const u64 clock = Detail::GpuClockNow();
        std::memcpy(value.data(), &clock, bytes);
        break;
    }
    default:
        return unhandled();
    }
    if (memory_destination) {
        WriteMemory(destination, value.data(), bytes, "COPY_DATA", -1);
        return;
    }
    switch (destination_select) {
    case Register: {
        const RegisterAt at = register_at(destination);
        if (at.words == nullptr) {
            return unhandled();
        }
        std::memcpy(at.words, value.data(), bytes);
        if (!at.in_file) {
            break;
        }
        dirty_blocks.SetRange(at.index >> 5, (at.index + bytes / 4 - 1) >> 5);
        // The values come from this moment: a pre-scan of the buffer cannot
        // have known them, and its predictions stop matching here.
        const std::array<u32, 3> written{at.index, value[0], value[1]};
        reg_hash = HashRegisterPacket(reg_hash, written.data(), 1 + bytes / 4);
        break;
    }
    case Gds:
        if (r != nullptr) {
            r->WriteGds(destination, value.data(), bytes);
        }
        break;
    default:
        unhandled();
    }
}

std::span<const u32> Liverpool::IndirectBufferSpan(u32 lo, u32 hi, u32 size,
                                                   const char* what) const {
    // The buffer is dword aligned: the low two address bits are not part of it.
    const VAddr address = (lo & ~3u) | (u64{hi & 0xFFFF} << 32);
    const u64 bytes = u64{size} * 4;
    const u64 mapped = Core::MemoryManager::Instance().ClampRangeSize(address, bytes) & ~u64{3};
    if (mapped < bytes) {
        LOG_WARNING("Render", "{} at {:#x}: {} of its {} dwords lie in guest memory, the rest "
                    "is dropped",
                    what, address, mapped / 4, size);
    }
    if (mapped == 0) {
        return {};
    }
    return {reinterpret_cast<const u32*>(address), static_cast<std::size_t>(mapped / 4)};
}

std::span<const u32> Liverpool::NestedBuffer(const u32* packet, u32 dwords, u32 depth,
                                             const char* what) const {
    const auto d = [&](u32 i) { return Detail::D(packet, dwords, i); };
    const std::span<const u32> ib = IndirectBufferSpan(d(1), d(2), d(3) & 0xFFFFF, what);
    if (!ib.empty() && depth + 1 > Detail::kMaxIndirectDepth) {
        // A chain of buffers calling each other meets this at every call.
        static std::atomic<u32> reported{0};
        if (reported.fetch_add(1, std::memory_order_relaxed) < 16) {
            LOG_WARNING("Render", "{} nested deeper than {} levels: dropped", what,
                        Detail::kMaxIndirectDepth);
        }
        return {};
    }
    return ib;
}

bool Liverpool::StepChild(Task& child, u32& depth_slot, u32 depth) {
    depth_slot = depth + 1;
    child.Resume();
    depth_slot = depth;
    return child.Done();
}

bool Liverpool::IsDisplayLabel(VAddr address) const {
    const VideoOutPort* const port = display_port.load();
    // The start of any of the 16 labels, or a dword inside one.
    return port != nullptr && address >= LabelBase(port) &&
           address - LabelBase(port) <= kLabelWindow - kLabelBytes;
}

bool Liverpool::WaitDisplayLabel(const PM4CmdWaitRegMem& wait) {
    VideoOutPort* const port = display_port.load();
    const auto passed = [&] {
        u32 value = 0;
        ReadMemory(wait.Address(), &value, 4, "WAIT_REG_MEM");
        return wait.TestValue(value);
    };
    // Woken by the display driver's label changes; the slices let host calls
    // run and the thread stop while the label does not come. After a turn
    // of slices the task suspends, so that the stall watch looks at it (a
    // label that never comes is dropped like any other wait).
    for (int slice = 0; slice < kLabelSlices; ++slice) {
        {
            std::unique_lock lock(port->signal_mutex);
            if (port->label_cv.wait_for(lock, std::chrono::milliseconds(5), passed)) {
                return true;
            }
        }
        if (StopRequested()) {
            return false;
        }
        ProcessCommands();
    }
    return false;
}

} // namespace AmdGpu
