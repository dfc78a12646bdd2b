// The rasterizer's side of the draw pipe: packing a draw or dispatch into a
// packet on the command processor's thread (the registers that changed since
// the previous packet, each stage's user data and flat table, the ring copies
// of small constant buffers, the compute program, the indirect record), and
// replaying it on the draw-record thread against the shadow registers; the
// in-order calls that travel the same ring; drains; the constant-ring copies.
//
// Packet payload (little-endian, offsets from its start): kind (0 draw,
// 1 in-order call, 2 dispatch, 3 filter pass, 4 indirect draw, 5 indirect
// dispatch); the pipeline and prepared draw; index offset and indexed flag;
// the reset flag, n changed 128-byte register blocks and s stage records;
// the verify flag; the nine target extents; the constant ring's position;
// then the block indices (padded to 8 bytes), the blocks, the stage records
// {info, program address, u, f, r, 0, r ring bindings, u user-data words, f
// flat-table words, padded to 8}, the compute program (kinds 2 and 5), the
// indirect record (kinds 4 and 5) and, with the verify flag, the whole
// register file. An in-order call is {1, byte count, function, bytes}.

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/assert.h"
#include "common/disabled_optimizations.h"
#include "common/logging/log.h"
#include "core/memory/memory_manager.h"
#include "platform/environment.h"
#include "platform/thread.h"
#include "runtime/fault/fault.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/srt_walker.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/registers.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/pipelines/vk_compute_pipeline.h"
#include "video_core/renderer_vulkan/pipelines/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/rasterizer/vk_constant_ring.h"
#include "video_core/renderer_vulkan/rasterizer/vk_draw_pipe.h"
#include "video_core/renderer_vulkan/rasterizer/vk_draw_prep.h"
#include "video_core/renderer_vulkan/rasterizer/vk_frame_capture.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer.h"

namespace Vulkan {

namespace {

// PostDraw picks the kind from which of its arguments are null. A program with an indirect record
// is kIndirectDispatch and a program alone is kDispatch; without a program, an indirect record
// makes kIndirectDraw, a null pipeline makes kFilter, and what remains is kDraw.
enum Kind : u32 {
    kDraw = 0,
    kInOrder = 1,
    kDispatch = 2,
    kFilter = 3,
    kIndirectDraw = 4,
    kIndirectDispatch = 5,
};

// Written as raw bytes and read back in place through a pointer cast, so both threads must agree
// on the exact layout. Pointers travel as plain integers and carry no ownership: the objects
// behind them must outlive the packet. An in-order call uses just the first two fields, and its
// function pointer lies where pipeline would be.
struct PacketHeader {
    u32 kind;
    u32 count;  ///< in-order calls: the byte count
    u64 pipeline;
    u64 prepared;
    u32 index_offset;
    u8 is_indexed;
    u8 reset;
    u16 blocks;
    u32 stages;
    u32 verify;
    std::array<u32, 8> cb_extents;
    u32 db_extent;
    u32 zero;
    u64 ring_position;
};
// The named zero field fills what would otherwise be implicit padding before ring_position: the
// extents end at 72, db_extent at 76, zero at 80. A changed field that shifts the layout fails
// here at compile time.
static_assert(sizeof(PacketHeader) == 88);
static_assert(offsetof(PacketHeader, blocks) == 30 && offsetof(PacketHeader, cb_extents) == 40 &&
              offsetof(PacketHeader, ring_position) == 80);

// The three counts tell the reader how many elements follow. The size of 32 bytes keeps the 64-bit
// fields behind it aligned when the record itself starts on an 8-byte boundary.
struct StageHeader {
    u64 info;
    u64 program;
    u32 user_words;
    u32 flat_words;
    u32 ring_count;
    u32 zero;
};
static_assert(sizeof(StageHeader) == 32);

// Four bytes of kind, four of byte count and eight of function pointer; the argument bytes start
// right after.
constexpr u32 kInOrderHeader = 16;
// Registers are tracked in blocks of 32 words, so block b covers registers b * 32 to b * 32 + 31.
constexpr u32 kBlockWords = 32;
constexpr u32 kBlockBytes = kBlockWords * 4;
// Applied to each of the two report counters separately, so a flood of one sort of message does
// not silence the other.
constexpr u32 kMaxReports = 32;
// Read-only guest buffers above this size get no ring copy, and so no ring binding.
constexpr size_t kMaxSnapshotBytes = 16384;

// Rounds up to a multiple of 8: 5 gives 12 & ~7 = 8, while 0 and 8 stay as they are.
constexpr u64 Align8(u64 value) {
    return (value + 7) & ~u64{7};
}

bool OptimizationOff(u32 bit) {
    return (Common::DisabledOptimizations::Load() >> bit) & 1;
}

// QM_PIPE_VERIFY: every n-th packet carries the register file (0: none).
u32 VerifyInterval() {
    // The variable is read on the first call and kept for the life of the process.
    static const u32 interval = [] {
        return static_cast<u32>(Platform::Environment::Integer("QM_PIPE_VERIFY", 0, 0, UINT32_MAX,
                                                               "packets"));
    }();
    return interval;
}

// Relaxed access is enough for both counters, since they merely limit printing and order no other
// data.
std::atomic<u32> flat_reports{0};
std::atomic<u32> reports{0};

/// Reads the payload in order.
struct Reader {
    const u8* start;
    const u8* at;

    // Returns a pointer into the payload without copying, so the result is good only while the
    // packet's bytes are. A count of 0 returns the current position and moves nothing, which is
    // how empty lists are read.
    template <typename T>
    const T* Take(u64 count = 1) {
        const T* value = reinterpret_cast<const T*>(at);
        at += sizeof(T) * count;
        return value;
    }
    void Skip(u64 bytes) { at += bytes; }
    u64 Consumed() const { return static_cast<u64>(at - start); }
};

} // namespace

// A non-empty setting decides by its first character alone: "1" and "10" turn the pipe on, "0" and
// "yes" turn it off. Unset or empty leaves it to the machine, with 8 processors as the threshold;
// an unknown count of 0 is taken as 1 and gives off.
bool Rasterizer::DrawPipeDecision(const char* value, unsigned processors) {
    if (value != nullptr && value[0] != '\0') {
        return value[0] == '1';
    }
    return std::max(processors, 1u) >= 8;
}

bool Rasterizer::DrawPipeWanted() const {
    // Decided once per process, so a setting that starts with neither 0 nor 1 is reported once.
    // The fallback named in the message agrees with DrawPipeDecision, which turns the pipe off for
    // such values.
    static const bool wanted = [] {
        const char* setting = std::getenv("QM_DRAW_PIPE");
        const bool on = DrawPipeDecision(setting, Platform::AvailableProcessors());
        if (setting != nullptr && setting[0] != '\0' && setting[0] != '0' && setting[0] != '1') {
            Platform::Environment::SayUnusable("QM_DRAW_PIPE", setting, "1 or 0", "0");
        }
        return on;
    }();
    return wanted;
}

u64 Rasterizer::DrawPipeEnqueued() const {
    return draw_pipe ? draw_pipe->WritePosition() : 0;
}

u64 Rasterizer::DrawPipeExecuted() const {
    return draw_pipe ? draw_pipe->ConsumerPosition() : 0;
}

bool Rasterizer::OnDrawPipeThread() const {
    return DrawPipe::on_stage_b;
}

bool Rasterizer::PendingWriteAfter(VAddr address, u64 size, u64 position) {
    // Without a pipe no packet is queued, so no write can be waiting.
    if (!draw_pipe) {
        return false;
    }
    return pending_writes.OverlapsAfter(address, size, position, draw_pipe->ConsumerPosition());
}

// True if a noted write overlaps the range, was posted after the given position and has not yet
// been passed by the consumer. Ranges are half-open: an entry from 0x1000 to 0x1100 does not
// overlap a query that starts at 0x1100.
bool Rasterizer::PendingWriteList::OverlapsAfter(u64 address, u64 size, u64 position,
                                                 u64 consumed) const {
    // A quick rejection that avoids the scan. It is right only while min_start and max_end enclose
    // all entries.
    if (entries.empty() || address >= max_end || address + size <= min_start) {
        return false;
    }
    const u64 end = address + size;
    return std::any_of(entries.begin(), entries.end(), [&](const PendingWrite& entry) {
        return entry.start < end && address < entry.end && entry.position > position &&
               entry.position > consumed;
    });
}

// Gives the end position of a packet to the writes noted since the last call. Entries that already
// have a position keep it, because they belong to an earlier packet.
void Rasterizer::PendingWriteList::Post(u64 position) {
    for (PendingWrite& entry : entries) {
        if (entry.position == kUnposted) {
            entry.position = position;
        }
    }
}

// Holds a reference until the consumer reaches the present write position, which lies behind every
// packet that can already point at the object. With an empty pipe nothing queued can refer to it,
// so the reference is simply dropped on return.
void Rasterizer::KeepUntilPassed(std::shared_ptr<const void> keep) {
    if (draw_pipe && !draw_pipe->Empty()) {
        retire_queue.emplace_back(draw_pipe->WritePosition(), std::move(keep));
    }
}

void Rasterizer::RetireSubmission() {
    submissions_retired.fetch_add(1, std::memory_order_relaxed);
    if (!draw_pipe) {
        return;
    }
    const u64 consumed = draw_pipe->ConsumerPosition();
    // Entries were appended with write positions that do not decrease, so the first one not yet
    // passed ends the loop. With entries at 100, 200 and 300 and the consumer at 200, the first
    // two are released.
    while (!retire_queue.empty() && consumed >= retire_queue.front().first) {
        retire_queue.pop_front();
    }
    // Queued packets may point into the current submission's prepared draws.
    if (preparation) {
        if (std::shared_ptr<const DrawPreparation::Submission> current = preparation->Current()) {
            KeepUntilPassed(std::move(current));
        }
    }
}

// In-order work and drains.

bool Rasterizer::RunInOrder(InOrderCallback callback, const void* data, u32 size, u64 mask) {
    // Without a usable pipe, or when a bit of mask is among the disabled optimizations, the call
    // runs here at once. The drain comes first so that it still follows the draws queued before
    // it. The result tells the caller which happened: false means already run, true means queued.
    if (!draw_pipe || host_markers || OptimizationOff(37) ||
        (mask & Common::DisabledOptimizations::Load()) != 0) {
        DrainDrawPipe(kDrainRasterizer, __LINE__, "RunInOrder");
        callback(*liverpool, *this, data);
        return false;
    }
    // A size of 20 takes 24 + 16 = 40 bytes. The header stores the unrounded 20, and the padding
    // is left unwritten.
    const u32 length = static_cast<u32>(Align8(size)) + kInOrderHeader;
    u8* const payload = draw_pipe->Begin(length);
    const u32 kind = kInOrder;
    std::memcpy(payload, &kind, 4);
    std::memcpy(payload + 4, &size, 4);
    std::memcpy(payload + 8, &callback, 8);
    // With no arguments data may be null, which memcpy does not permit even for zero bytes.
    // Otherwise the bytes are copied, so the caller's storage may go away after the return, but
    // whatever they point to must last until the call has run.
    if (size != 0) {
        std::memcpy(payload + kInOrderHeader, data, size);
    }
    draw_pipe->Commit(length);
    return true;
}

void Rasterizer::DrainDrawPipe(u32 reason, u32 line, const char* function) {
    // Only stage A waits; the replaying thread would otherwise wait for the packet it is itself
    // running.
    if (!draw_pipe || !OnStageA()) {
        return;
    }
    draw_pipe->Drain(reason, line, function);
}

void Rasterizer::PrintPipeStats() {
    if (draw_pipe) {
        draw_pipe->PrintStats();
    }
}

// Constant-ring copies.

const Rasterizer::RingBinding* Rasterizer::FindRingBinding(const Shader::Info& info,
                                                           u32 index) const {
    // Stages are matched by the address of their info, the same pointer the packet carried, and
    // buffers by their index in info.buffers. Null means that this buffer has no ring copy.
    for (u32 i = 0; i < stage_count; ++i) {
        if (stage_rings[i].info != &info) {
            continue;
        }
        for (u32 k = 0; k < stage_rings[i].count; ++k) {
            if (stage_rings[i].bindings[k].index == index) {
                return &stage_rings[i].bindings[k];
            }
        }
        return nullptr;
    }
    return nullptr;
}

// Copies the slots but not the bindings they point to, which must stay alive as long as the slots
// are in use.
void Rasterizer::SetStageRings(std::span<const StageRingSlot> slots) {
    ASSERT(slots.size() <= stage_rings.size());
    std::copy(slots.begin(), slots.end(), stage_rings.begin());
    stage_count = static_cast<u32>(slots.size());
}

// Returns false only when the list is full. A buffer that cannot or should not be copied is left
// out of the list, and the draw goes on without a ring binding for it.
bool Rasterizer::CollectRingBindings(const Shader::Info& info, const PreparedDraw* prepared,
                                     RingList& out) {
    // Prepared stages carry no pre-read V#s yet: the descriptors are read afresh.
    (void)prepared;
    const auto& limits = instance.GetProperties().limits;
    // One offset then suits both uniform and storage descriptors: Vulkan alignments are powers of
    // two, so the larger is a multiple of the smaller. Limits of 64 and 16 give 64.
    const u64 alignment = std::max<u64>(
        {limits.minUniformBufferOffsetAlignment, limits.minStorageBufferOffsetAlignment, 1});
    const auto snapshot = [&](u32 index, u64 address, u64 len, const auto& fill) {
        // Checked before Place, so that a full list takes no ring space. A failed Place is not an
        // error: no binding is added and the result is still true.
        if (out.size() == out.capacity()) {
            return false;
        }
        u64 offset = 0;
        if (constant_ring->Place(len, alignment, fill, offset)) {
            out.push_back({index, static_cast<u32>(len), offset, address});
        }
        return true;
    };
    // The consumer's position first: a queued write it has passed was
    // recorded before, and the range is GPU-modified by then.
    const u64 consumed = DrawPipeExecuted();
    for (u32 i = 0; i < info.buffers.size(); ++i) {
        const Shader::BufferResource& resource = info.buffers[i];
        if (resource.buffer_type == Shader::BufferType::Guest) {
            const AmdGpu::Buffer sharp = resource.GetSharp(info);
            const u64 address = sharp.BaseAddress();
            // A stride of 0 counts as 1, which makes the record count a byte count: stride 0 with
            // 256 records is 256 bytes, stride 16 with 64 records is 1024. The product is formed
            // in 64 bits so that it cannot wrap.
            const u64 size = u64{std::max(sharp.GetStride(), 1u)} * sharp.NumRecords();
            if (address == 0 || size == 0) {
                continue;
            }
            const u64 clamped = memory->ClampRangeSize(address, size);
            if (resource.is_written) {
                // Pending from now until the consumer has passed this
                // packet, whose end PostDraw gives it once committed.
                pending_writes.Note(address, clamped, PendingWriteList::kUnposted);
                continue;
            }
            // Besides the size limits, a range is passed over if a queued packet may still write
            // it or the GPU has already done so, since guest memory may then not hold the bytes
            // the draw should see.
            if (clamped == 0 || clamped > kMaxSnapshotBytes ||
                pending_writes.Overlaps(address, clamped, consumed) ||
                buffer_cache->IsRegionGpuModified(address, clamped)) {
                continue;
            }
            const bool room = snapshot(i, address, clamped, [this, address, clamped](u8* to) {
                memory->CopySparseMemory(address, to, clamped);
            });
            if (!room) {
                return false;
            }
        } else if (resource.buffer_type == Shader::BufferType::Flatbuf) {
            // The flat table has no guest address of its own, so its binding carries address 0.
            // The size limit and the pending-write tests above do not apply to it.
            const std::vector<u32>& words = info.flattened_ud_buf;
            if (words.empty()) {
                continue;
            }
            const u64 bytes = words.size() * 4;
            const bool room = snapshot(i, 0, bytes, [&words, bytes](u8* to) {
                std::memcpy(to, words.data(), bytes);
            });
            if (!room) {
                return false;
            }
        }
    }
    return true;
}

// Stage A: packing.

void Rasterizer::PostDraw(const Pipeline* pipeline, const PreparedDraw* prepared, bool is_indexed,
                          u32 index_offset, const AmdGpu::ComputeProgram* program,
                          const IndirectDraw* indirect) {
    if (pipe_hook != nullptr) {
        pipe_hook(pipe_hook_data, PipeStep::Posting, program != nullptr);
    }
    AmdGpu::Regs& regs = liverpool->registers;
    AmdGpu::RegDirty& dirty = liverpool->dirty_blocks;
    // The first packet starts from a full copy of the registers, after which only changed blocks
    // need to travel. This thread may write the shadow here because no draw packet has been queued
    // yet; later it belongs to the replaying thread.
    if (!shadow_primed) {
        *shadow_regs = regs;
        dirty.Clear();
        shadow_primed = true;
    }

    // Kept between calls to avoid setting the lists up anew. Each list is cleared before it is
    // filled, and those from num_stages onward hold leftovers that must not be read.
    static thread_local std::array<RingList, 6> rings;
    std::array<const Shader::Info*, 6> infos{};
    u32 num_stages = 0;
    if (pipeline != nullptr) {
        for (const Shader::Info* info : pipeline->GetStages()) {
            // Null stages are skipped, so a stage's number in the packet is its rank among those
            // present and not its slot in the pipeline.
            if (info == nullptr || num_stages == infos.size()) {
                continue;
            }
            RingList& list = rings[num_stages];
            list.clear();
            if (constant_ring && !OptimizationOff(36) &&
                !CollectRingBindings(*info, prepared, list)) {
                // The changed registers stay marked for the next packet.
                LOG_ERROR("Render.Vulkan",
                          "A draw needs more than {} ring bindings per stage; it is skipped",
                          kMaxRingBindings);
                // Written buffers noted before the failure still need a position. No packet
                // follows, so they get the present end of the ring instead of staying unposted
                // until the next draw.
                pending_writes.Post(draw_pipe->WritePosition());
                return;
            }
            infos[num_stages++] = info;
        }
    }

    static thread_local std::array<u16, AmdGpu::RegDirty::NumBlocks> blocks;
    u32 num_blocks = 0;
    for (u32 word = 0; word < dirty.bits.size(); ++word) {
        // Visits the set bits from lowest to highest, as bits & (bits - 1) clears the lowest one.
        // Word 1 with bits 0 and 2 set yields blocks 64 and 66.
        for (u64 bits = dirty.bits[word]; bits != 0; bits &= bits - 1) {
            blocks[num_blocks++] = static_cast<u16>(word * 64 + std::countr_zero(bits));
        }
    }

    const u32 interval = VerifyInterval();
    const bool verify = interval != 0 && draw_pipe->Packets() % interval == 0;

    // The size must be known exactly before space is taken, so these sums have to mirror the
    // writes below. Three blocks and no stages give 88 + 8 + 384 = 480 bytes.
    u64 size = sizeof(PacketHeader) + Align8(2 * num_blocks) + u64{kBlockBytes} * num_blocks;
    for (u32 i = 0; i < num_stages; ++i) {
        const Shader::Info& info = *infos[i];
        size += sizeof(StageHeader) + sizeof(RingBinding) * rings[i].size() +
                Align8(4 * (info.user_data.size() + info.flattened_ud_buf.size()));
    }
    if (program != nullptr) {
        size += sizeof(AmdGpu::ComputeProgram);
    }
    if (indirect != nullptr) {
        size += sizeof(IndirectDraw);
    }
    if (verify) {
        size += sizeof(AmdGpu::Regs);
    }

    u8* const payload = draw_pipe->Begin(static_cast<u32>(size));
    PacketHeader header{};
    header.kind = program != nullptr && indirect != nullptr ? kIndirectDispatch
                  : program != nullptr                      ? kDispatch
                  : indirect != nullptr                     ? kIndirectDraw
                  : pipeline == nullptr                     ? kFilter
                                                            : kDraw;
    header.pipeline = reinterpret_cast<u64>(pipeline);
    header.prepared = header.kind == kDraw ? reinterpret_cast<u64>(prepared) : 0;
    header.index_offset = index_offset;
    header.is_indexed = is_indexed ? 1 : 0;
    header.reset = dirty.all ? 1 : 0;
    header.blocks = static_cast<u16>(num_blocks);
    header.stages = num_stages;
    header.verify = verify ? 1 : 0;
    for (u32 i = 0; i < 8; ++i) {
        // The extents are taken now, as the command processor may have moved on by the time the
        // packet is replayed.
        header.cb_extents[i] = liverpool->cb_extent_hints[i].raw;
    }
    header.db_extent = liverpool->db_extent_hint.raw;
    // Read after the bindings were collected, so the position covers this packet's own copies. The
    // replaying thread hands it back through NoteRecorded.
    header.ring_position = constant_ring ? constant_ring->Position() : 0;
    u8* at = payload;
    std::memcpy(at, &header, sizeof(header));
    at += sizeof(header);
    std::memcpy(at, blocks.data(), 2 * num_blocks);
    // Three indices take 6 bytes and are followed by 2 zero bytes; with a multiple of four the
    // length here is 0.
    std::memset(at + 2 * num_blocks, 0, Align8(2 * num_blocks) - 2 * num_blocks);
    at += Align8(2 * num_blocks);
    for (u32 b = 0; b < num_blocks; ++b) {
        std::memcpy(at, &regs.reg_array[u32{blocks[b]} * kBlockWords], kBlockBytes);
        at += kBlockBytes;
    }
    for (u32 i = 0; i < num_stages; ++i) {
        const Shader::Info& info = *infos[i];
        // The info pointer serves as the key for lookups during replay. The user data and flat
        // table are copied behind the record, so replay sees the values of this draw whatever info
        // holds by then.
        const StageHeader stage{reinterpret_cast<u64>(&info), info.pgm_base,
                                static_cast<u32>(info.user_data.size()),
                                static_cast<u32>(info.flattened_ud_buf.size()),
                                static_cast<u32>(rings[i].size()), 0};
        std::memcpy(at, &stage, sizeof(stage));
        at += sizeof(stage);
        std::memcpy(at, rings[i].data(), sizeof(RingBinding) * rings[i].size());
        at += sizeof(RingBinding) * rings[i].size();
        const u64 words = 4 * (info.user_data.size() + info.flattened_ud_buf.size());
        std::memcpy(at, info.user_data.data(), info.user_data.size_bytes());
        std::memcpy(at + info.user_data.size_bytes(), info.flattened_ud_buf.data(),
                    info.flattened_ud_buf.size() * 4);
        std::memset(at + words, 0, Align8(words) - words);
        at += Align8(words);
    }
    if (program != nullptr) {
        std::memcpy(at, program, sizeof(*program));
        at += sizeof(*program);
    }
    if (indirect != nullptr) {
        std::memcpy(at, indirect, sizeof(*indirect));
        at += sizeof(*indirect);
    }
    if (verify) {
        std::memcpy(at, regs.reg_array.data(), sizeof(AmdGpu::Regs));
        at += sizeof(AmdGpu::Regs);
    }
    // Catches a field added to the size sums but not to the writes, or the reverse, before the
    // packet is committed.
    ASSERT(static_cast<u64>(at - payload) == size);
    // Cleared only after the blocks and the reset flag are in the packet; earlier, the changes
    // would be lost to the shadow registers.
    dirty.Clear();
    draw_pipe->Commit(static_cast<u32>(size));
    // The packet's writes are done once the consumer has passed it.
    pending_writes.Post(draw_pipe->WritePosition());
    PrintPipeStats();
}

// Stage B: replay.

void Rasterizer::RunDrawPacket(void* user_data, const u8* payload, u32 length) {
    Rasterizer& self = *static_cast<Rasterizer*>(user_data);
    static thread_local bool fault_ready = false;
    if (!fault_ready) {
        // Guest memory the caches read may fault here as on the command
        // processor's thread.
        runtime_fault_attach_thread();
        fault_ready = true;
    }
    Reader in{payload, payload};
    // Take only moves the pointer. For an in-order call nothing but kind may be read through this
    // header, because such a packet can be as short as 16 bytes.
    const PacketHeader& header = *in.Take<PacketHeader>();
    if (header.kind == kInOrder) {
        InOrderCallback callback;
        std::memcpy(&callback, payload + 8, 8);
        callback(*self.liverpool, self, payload + kInOrderHeader);
        return;
    }
    AmdGpu::Regs& shadow = *self.shadow_regs;
    // The reset must come before the blocks, which hold the registers changed on top of the
    // defaults; the other order would wipe them.
    if (header.reset != 0) {
        shadow.SetDefaults();
    }
    const u16* indices = in.Take<u16>(header.blocks);
    in.Skip(Align8(2u * header.blocks) - 2u * header.blocks);
    for (u32 b = 0; b < header.blocks; ++b) {
        const u32* words = in.Take<u32>(kBlockWords);
        std::memcpy(&shadow.reg_array[u32{indices[b]} * kBlockWords], words, kBlockBytes);
    }
    // The slot arrays are filled by index below; PostDraw packs at most 6 stages.
    ASSERT_MSG(header.stages < 7, "A draw-pipe packet with {} stages", header.stages);
    for (u32 i = 0; i < header.stages; ++i) {
        const StageHeader& stage = *in.Take<StageHeader>();
        const RingBinding* ring = in.Take<RingBinding>(stage.ring_count);
        const u32* user = in.Take<u32>(stage.user_words);
        const u32* flat = in.Take<u32>(stage.flat_words);
        const u64 words = 4u * (u64{stage.user_words} + stage.flat_words);
        in.Skip(Align8(words) - words);
        const auto* info = reinterpret_cast<const Shader::Info*>(stage.info);
        // Both the ring slot and the snapshot point into the payload instead of copying it, so
        // they are valid only while this packet runs.
        self.stage_rings[i] = {info, ring, stage.ring_count};
        Shader::Info::ud_snapshots[i] = {info, std::span<const u32>{user, stage.user_words}, flat,
                                         stage.flat_words, stage.program};
    }
    Shader::Info::num_ud_snapshots = header.stages;
    self.stage_count = header.stages;
    const bool has_program = header.kind == kDispatch || header.kind == kIndirectDispatch;
    const bool has_indirect = header.kind == kIndirectDraw || header.kind == kIndirectDispatch;
    const AmdGpu::ComputeProgram* program =
        has_program ? in.Take<AmdGpu::ComputeProgram>() : nullptr;
    const IndirectDraw* indirect = has_indirect ? in.Take<IndirectDraw>() : nullptr;
    if (header.verify != 0) {
        const auto* full = in.Take<AmdGpu::Regs>();
        // Runs once the blocks are applied and the snapshots are in place, since it compares both,
        // and before anything is recorded from them.
        self.VerifyPacket(shadow, *full);
    }
    ASSERT_MSG(in.Consumed() == length, "A draw-pipe packet of {} bytes was read as {}", length,
               in.Consumed());

    // From here the recording code works from the shadow registers, not from the live ones that
    // the command processor keeps changing.
    stage_regs = &shadow;
    for (u32 i = 0; i < 8; ++i) {
        self.stage_cb_extents[i].raw = header.cb_extents[i];
    }
    self.stage_db_extent.raw = header.db_extent;
    const auto* pipeline = reinterpret_cast<const Pipeline*>(header.pipeline);
    if (self.pipe_hook != nullptr) {
        self.pipe_hook(self.pipe_hook_data, PipeStep::Replaying, has_program);
    }
    switch (header.kind) {
    case kFilter:
        FrameCapture::Poll();
        self.scheduler.PopPendingOperations();
        self.FilterDraw();
        break;
    case kDispatch:
    case kIndirectDispatch:
        // Points into the payload as well, so it is set just for the dispatch and cleared straight
        // after it.
        stage_cs = program;
        if (header.kind == kIndirectDispatch) {
            self.DispatchIndirectRecord(static_cast<const ComputePipeline*>(pipeline),
                                        indirect->address, indirect->stride);
        } else {
            self.DispatchRecord(static_cast<const ComputePipeline*>(pipeline));
        }
        stage_cs = nullptr;
        break;
    case kIndirectDraw:
        self.DrawIndirectRecord(static_cast<const GraphicsPipeline*>(pipeline),
                                header.is_indexed != 0, *indirect);
        break;
    case kDraw:
        self.DrawRecord(static_cast<const GraphicsPipeline*>(pipeline),
                        reinterpret_cast<const PreparedDraw*>(header.prepared),
                        header.is_indexed != 0, header.index_offset);
        break;
    default:
        UNREACHABLE_MSG("A draw-pipe packet of kind {}", header.kind);
    }
    // Drops the views into the payload before the function returns. A lookup made between packets
    // then finds no stage instead of stale bytes.
    Shader::Info::num_ud_snapshots = 0;
    self.stage_count = 0;
    if (self.constant_ring) {
        // Comes last, because the commands recorded above may still need the ring copies up to
        // this position.
        self.constant_ring->NoteRecorded(header.ring_position);
    }
}

// Makes two independent checks: it builds each stage's flat table again from guest memory, and it
// compares the shadow registers with the full set in the packet. Differences are printed but not
// corrected, and the draw goes on.
void Rasterizer::VerifyPacket(const AmdGpu::Regs& shadow, const AmdGpu::Regs& full) {
    for (u32 i = 0; i < Shader::Info::num_ud_snapshots; ++i) {
        if (flat_reports.load(std::memory_order_relaxed) >= kMaxReports) {
            break;
        }
        const Shader::Info::UserDataSnapshot& snapshot = Shader::Info::ud_snapshots[i];
        const Shader::Info& info = *snapshot.key;
        const u32 u = static_cast<u32>(snapshot.user_data.size());
        const u32 f = snapshot.flat_size_dw;
        // Without a walker, user data or a flat table there is nothing to rebuild.
        if (info.srt_info.walker_entry == nullptr || u == 0 || f == 0) {
            continue;
        }
        std::vector<u32> fresh(f, 0);
        // The table begins with the user data, and the walk fills in what it reads from memory.
        // With 20 table words and 16 user words, the first 16 are copied; with a table of 8, only
        // 8 are, so the copy cannot overrun it.
        std::copy_n(snapshot.user_data.begin(), std::min(f, u), fresh.begin());
        // A fault in the walk abandons the check of this stage.
        if (!::Runtime::Fault::RunUnderRecovery([&] {
                Shader::RunSrtWalker(info.srt_info, snapshot.user_data.first(std::min<size_t>(u, 16)),
                                     fresh.data());
            })) {
            continue;
        }
        u32 differing = 0;
        u32 first = 0;
        for (u32 w = 0; w < f; ++w) {
            if (fresh[w] != snapshot.flat_buffer[w]) {
                // The old count is tested, so only the first mismatch sets the index that is
                // printed.
                if (differing++ == 0) {
                    first = w;
                }
            }
        }
        if (differing != 0) {
            std::printf("Draw pipe: resource tables of shader %016llx changed after the GPU thread "
                        "read them (%u of %u words, first %u: %#x -> %#x, user data %u words)\n",
                        static_cast<unsigned long long>(info.pgm_hash), differing, f, first,
                        snapshot.flat_buffer[first], fresh[first], u);
            flat_reports.fetch_add(1, std::memory_order_relaxed);
        }
    }
    for (u32 block = 0; block < AmdGpu::RegDirty::NumBlocks; ++block) {
        if (reports.load(std::memory_order_relaxed) >= kMaxReports) {
            break;
        }
        const u32 first = block * kBlockWords;
        if (std::memcmp(&shadow.reg_array[first], &full.reg_array[first], kBlockBytes) == 0) {
            continue;
        }
        u32 word = first;
        // Needs no bound: memcmp has just found a difference, so the loop stops inside this block.
        // Only the first differing word of a block is reported.
        while (shadow.reg_array[word] == full.reg_array[word]) {
            ++word;
        }
        std::printf("Draw pipe: register copy differs at word %#x (%#x vs %#x)\n", word,
                    shadow.reg_array[word], full.reg_array[word]);
        reports.fetch_add(1, std::memory_order_relaxed);
    }
    std::fflush(stdout);
}

} // namespace Vulkan
