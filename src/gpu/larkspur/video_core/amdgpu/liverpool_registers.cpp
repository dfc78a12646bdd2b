// Register packets: their effect on a register file, its changed blocks and
// the running hash that lets a pre-scan agree with the command processor.

#include <algorithm>
#include <cstring>

#include "common/logging/log.h"
#include "video_core/amdgpu/liverpool_internal.h"

namespace AmdGpu {

namespace {

[[gnu::cold]] void ReportDroppedRegisters(const char* packet, u32 first, u32 count, u32 fit) {
    LOG_WARNING("Render", "{} at register {:#x} with {} values runs past the register file; "
                "{} dropped",
                packet, first, count, count - fit);
}

/// WriteRegisters' work, inlined where the packet loop runs it: the library
/// is built position-independent, where a call of a global function stays a
/// call.
[[gnu::always_inline]] inline u32 CopyRegisters(Regs& regs, u32 first, const u32* values,
                                                u32 count, const char* packet) {
    const u32 fit = first >= Regs::NumRegs ? 0 : std::min(count, Regs::NumRegs - first);
    // Packets write a few registers: 16-byte pieces (the last one overlapping
    // the one before), or up to three dwords, without a library call.
    if (fit >= 4) {
        u32* const to = &regs.reg_array[first];
        for (u32 i = 0; i + 4 < fit; i += 4) {
            std::memcpy(to + i, values + i, 16);
        }
        std::memcpy(to + fit - 4, values + fit - 4, 16);
    } else if (fit != 0) {
        u32* const to = &regs.reg_array[first];
        to[0] = values[0];
        to[fit / 2] = values[fit / 2];
        to[fit - 1] = values[fit - 1];
    }
    if (fit < count) [[unlikely]] {
        ReportDroppedRegisters(packet, first, count, fit);
    }
    return fit;
}

} // namespace

namespace Detail {

u32 WriteRegisters(Regs& regs, u32 first, const u32* values, u32 count, const char* packet) {
    return CopyRegisters(regs, first, values, count, packet);
}

} // namespace Detail

namespace {

constexpr u64 kHashMultiplier = 0x9E3779B97F4A7C15ull;
/// The salts of a packet's 16-byte pieces: the first piece's, the step from
/// one piece's to the next, and what tells the second half of a piece apart.
constexpr u64 kPieceSalt = 0x2D358DCCAA6C78A5ull;
constexpr u64 kPieceStep = 0x8BB84B93962EACC9ull;
constexpr u64 kHalfSalt = 0x4B33A62ED433D4A3ull;

/// The 128-bit product of a and b, its halves folded together.
[[gnu::always_inline]] inline u64 FoldedProduct(u64 a, u64 b) {
#if defined(__x86_64__)
    // One MUL into its two registers: the compiler's own 128-bit product
    // goes through the stack inside the packet loop.
    u64 low;
    u64 high;
    asm("mulq %3" : "=a"(low), "=d"(high) : "a"(a), "rm"(b) : "cc");
    return low ^ high;
#else
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return static_cast<u64>(product) ^ static_cast<u64>(product >> 64);
#endif
}

/// The running hash after a packet of n dwords: the packet's digest, a
/// folded product per 16 bytes salted by its place (the products independent
/// of each other) and its length, then one step of the running hash, so that
/// a packet costs the hash one multiply in sequence. A packet of 4 or more
/// dwords whose length is not a multiple of 4 ends with the piece of its last
/// 16 bytes (overlapping the one before); a shorter one is read as its first,
/// middle and last dwords. Nothing past the packet is read.
[[gnu::always_inline]] inline u64 PacketHash(u64 hash, const u32* dwords, u32 n) {
    if (n == 0) {
        return hash;
    }
    const auto load = [dwords](u32 at) {
        u64 value;
        std::memcpy(&value, dwords + at, 8);
        return value;
    };
    u64 digest = u64{n} * kHashMultiplier;
    u64 salt = kPieceSalt;
    if (n < 4) {
        const u64 low = dwords[0] | u64{dwords[n / 2]} << 32;
        digest += FoldedProduct(low ^ salt, dwords[n - 1] ^ salt ^ kHalfSalt);
    } else {
        u32 i = 0;
        for (; i + 4 <= n; i += 4) {
            digest += FoldedProduct(load(i) ^ salt, load(i + 2) ^ salt ^ kHalfSalt);
            salt += kPieceStep;
        }
        if (i < n) {
            digest += FoldedProduct(load(n - 4) ^ salt, load(n - 2) ^ salt ^ kHalfSalt);
        }
    }
    hash ^= digest;
    hash *= kHashMultiplier;
    hash ^= hash >> 29;
    return hash;
}

/// SET_SH_REG offsets of the compute program registers, which belong to the
/// queue, not to the file.
bool IsComputeShOffset(u32 offset) {
    return offset >= ComputeProgram::ShOffset &&
           offset < ComputeProgram::ShOffset + ComputeProgram::NumRegs;
}

/// The register window of a SET_*_REG packet and its name in the log; no
/// name for any other packet.
struct RegisterWindow {
    u32 base = 0;
    const char* name = nullptr;
};

[[gnu::always_inline]] inline RegisterWindow WindowOf(PM4ItOpcode op) {
    switch (op) {
    case PM4ItOpcode::SetConfigReg:
        return {kConfigRegWindowBase, "SET_CONFIG_REG"};
    case PM4ItOpcode::SetContextReg:
        return {kContextRegWindowBase, "SET_CONTEXT_REG"};
    case PM4ItOpcode::SetUconfigReg:
        return {kUconfigRegWindowBase, "SET_UCONFIG_REG"};
    case PM4ItOpcode::SetShReg:
        return {kShRegWindowBase, "SET_SH_REG"};
    default:
        return {};
    }
}

/// A SET_*_REG packet's values (count of them) into the file from its window
/// base, and their blocks marked changed (dirty may be null).
[[gnu::always_inline]] inline void SetRegisters(Regs& regs, const u32* p, u32 count, u32 base,
                                               const char* name, RegDirty* dirty) {
    const u32 first = base + (p[1] & 0xFFFF);
    const u32 written = CopyRegisters(regs, first, p + 2, count, name);
    if (dirty != nullptr && written != 0) {
        dirty->SetRange(first >> 5, (first + written - 1) >> 5);
    }
}

} // namespace

u64 Liverpool::HashRegisterPacket(u64 hash, const u32* dwords, u32 n) {
    return PacketHash(hash, dwords, n);
}

std::size_t Liverpool::ApplyRegisterRun(std::span<const u32> dcb, u32 depth) {
    const u32* const begin = dcb.data();
    const u32* const end = begin + dcb.size();
    const u32* p = begin;
    u64 hash = reg_hash;
    // Each packet as the general loop takes it: counted, applied, then its
    // own step; every other packet, a queued host call and a dropped queue
    // are left to the general loop, before the packet is counted.
    while (p != end && pending_calls.load(std::memory_order_relaxed) == 0 &&
           !Dropping(kGfxQueue)) {
        const PM4Header header{*p};
        const u32 n = header.Dwords();
        if (header.Type() != 3 || n > static_cast<std::size_t>(end - p)) {
            break;
        }
        const auto op = static_cast<PM4ItOpcode>(header.Opcode());
        const RegisterWindow window = WindowOf(op);
        if (window.name == nullptr) {
            break;
        }
        const u32 offset = p[1] & 0xFFFF;
        NotePacket(kGfxQueue, depth, *p);
        if (op == PM4ItOpcode::SetShReg && IsComputeShOffset(offset)) {
            WriteShCompute(kGfxQueue, p, n);
        } else {
            SetRegisters(registers, p, header.Count(), window.base, window.name, &dirty_blocks);
        }
        hash = PacketHash(hash, p, n);
        if (op == PM4ItOpcode::SetContextReg && MayHoldExtentHint(offset)) {
            ExtentHints({p, end});
        }
        p += n;
    }
    reg_hash = hash;
    return static_cast<std::size_t>(p - begin);
}

void Liverpool::ApplyGraphicsRegisterPacket(Regs& regs, const PM4Header* header, u64& hash,
                                            RegDirty* dirty) {
    const u32* const p = &header->raw;
    const u32 n = header->Dwords();
    const u32 count = header->Count();
    const auto mark = [dirty](u32 index) {
        if (dirty != nullptr) {
            dirty->Set(index >> 5);
        }
    };
    // Fields a packet too short for its layout does not have are not written.
    const auto put = [&](u32 i, u32 index) {
        if (i < n) {
            regs[index] = p[i];
            mark(index);
        }
    };
    const auto put_low_byte = [&](u32 i, u32 index) {
        if (i < n) {
            regs[index] = (regs[index] & ~0xFFu) | (p[i] & 0xFF);
            mark(index);
        }
    };
    const auto op = static_cast<PM4ItOpcode>(header->Opcode());
    if (const RegisterWindow window = WindowOf(op); window.name != nullptr) {
        // The compute program registers belong to the queue, not to the file.
        if (op != PM4ItOpcode::SetShReg || !IsComputeShOffset(p[1] & 0xFFFF)) {
            SetRegisters(regs, p, count, window.base, window.name, dirty);
        }
        hash = PacketHash(hash, p, n);
        return;
    }

    switch (op) {
    case PM4ItOpcode::ClearState:
        regs.SetDefaults();
        if (dirty != nullptr) {
            dirty->Clear();
            dirty->all = true;
        }
        break;
    case PM4ItOpcode::IndexBufferSize:
        // The count also stays in the index buffer's own size register,
        // which indexed indirect draws read: a later auto-index or direct
        // draw replaces the number of indices but not it.
        put(1, Reg::VgtNumIndices);
        put(1, Reg::VgtDmaMaxSize);
        break;
    case PM4ItOpcode::IndexBase:
        put(1, Reg::VgtDmaBase);
        put_low_byte(2, Reg::VgtDmaBaseHi);
        break;
    case PM4ItOpcode::DrawIndex2:
        put(1, Reg::VgtDmaMaxSize);
        put(2, Reg::VgtDmaBase);
        put_low_byte(3, Reg::VgtDmaBaseHi);
        put(4, Reg::VgtNumIndices);
        put(5, Reg::VgtDrawInitiator);
        break;
    case PM4ItOpcode::IndexType:
        put(1, Reg::VgtDmaIndexType);
        break;
    case PM4ItOpcode::DrawIndexAuto:
        put(1, Reg::VgtNumIndices);
        put(2, Reg::VgtDrawInitiator);
        break;
    case PM4ItOpcode::NumInstances:
        put(1, Reg::VgtNumInstances);
        break;
    case PM4ItOpcode::DrawIndexOffset2:
        put(1, Reg::VgtDmaMaxSize);
        put(3, Reg::VgtNumIndices);
        put(4, Reg::VgtDrawInitiator);
        break;
    case PM4ItOpcode::EventWrite:
        if ((p[1] & 0x3F) != static_cast<u32>(EventType::SoVgtStreamoutFlush)) {
            return;
        }
        regs[Reg::CpStrmoutCntl] |= 1;
        mark(Reg::CpStrmoutCntl);
        break;
    default:
        return;
    }
    hash = PacketHash(hash, p, n);
}

} // namespace AmdGpu
