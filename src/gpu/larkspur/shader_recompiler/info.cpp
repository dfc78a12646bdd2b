/*
 * Answers which user data, flat table and code address a shader works with, and derives from them
 * the push data, the flat table and the tessellation constants. The three getters look for a
 * snapshot keyed by the address of the Info on the calling thread and fall back to the Info's own
 * fields. A snapshot therefore has to be pushed and popped on the thread that uses it. PushUd and
 * ReadTessConstantBuffer follow the snapshot, while RefreshFlatBuf works on the Info's own data.
 */
#include "shader_recompiler/info.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "common/assert.h"
#include "platform/signal_safe.h"
#include "shader_recompiler/backend/bindings.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/srt_walker.h"

namespace Shader {

// The first num_ud_snapshots entries are valid, oldest first; what lies behind them is stale.
// Entries borrow the user data and flat table, so that storage must outlive the snapshot.
thread_local std::array<Info::UserDataSnapshot, Info::kMaxSnapshots> Info::ud_snapshots{};
thread_local size_t Info::num_ud_snapshots = 0;

const Info::UserDataSnapshot* Info::FindSnapshot() const {
    // With two snapshots for one Info the older is found, and the newer takes effect once
    // PopSnapshot has removed the older.
    for (size_t i = 0; i < num_ud_snapshots; ++i) {
        if (ud_snapshots[i].key == this) {
            return &ud_snapshots[i];
        }
    }
    return nullptr;
}

std::span<const u32> Info::UserData() const {
    const UserDataSnapshot* snapshot = FindSnapshot();
    return snapshot ? snapshot->user_data : user_data;
}

std::span<const u32> Info::FlatTable() const {
    const UserDataSnapshot* snapshot = FindSnapshot();
    return snapshot ? snapshot->FlatTable() : std::span<const u32>{flattened_ud_buf};
}

u64 Info::CodeBase() const {
    const UserDataSnapshot* snapshot = FindSnapshot();
    return snapshot ? snapshot->code_base : pgm_base;
}

void Info::PushSnapshot(std::span<const u32> data, std::span<const u32> flat, u64 base) const {
    // When full, entries 1 to 5 move down to 0 to 4 and the new one takes slot 5. The Info whose
    // entry is dropped goes back to its own fields.
    if (num_ud_snapshots == kMaxSnapshots) {
        std::shift_left(ud_snapshots.begin(), ud_snapshots.end(), 1);
        --num_ud_snapshots;
    }
    ud_snapshots[num_ud_snapshots++] = {this, data, flat.data(), static_cast<u32>(flat.size()),
                                        base};
}

void Info::PopSnapshot() const {
    // Entries may be popped in any order, since the later ones close the gap. Without an entry,
    // for example after it was pushed out, nothing happens.
    for (size_t i = 0; i < num_ud_snapshots; ++i) {
        if (ud_snapshots[i].key == this) {
            std::shift_left(ud_snapshots.begin() + static_cast<std::ptrdiff_t>(i),
                            ud_snapshots.begin() + static_cast<std::ptrdiff_t>(num_ud_snapshots),
                            1);
            --num_ud_snapshots;
            return;
        }
    }
}

void Info::PushUd(Backend::Bindings& bindings, PushData& push) const {
    const std::span<const u32> data = UserData();
    // Each round clears the lowest set bit. With ud_mask 0xD and next_user_data 2, registers 0, 2
    // and 3 go to slots 2, 3 and 4, and next_user_data ends at 5. A register past the user data
    // still takes its slot, as 0, so later ones keep their places.
    for (u32 mask = ud_mask; mask != 0; mask &= mask - 1) {
        const u32 reg = static_cast<u32>(std::countr_zero(mask));
        ASSERT(reg < PushData::kNumUserData && bindings.next_user_data < PushData::kNumUserData);
        push.ud_regs[bindings.next_user_data++] = reg < data.size() ? data[reg] : 0;
    }
}

void Info::RefreshFlatBuf() {
    // Taking the larger size leaves room for the user data even if the walker's table is smaller.
    // A resize can move the buffer, so spans from an earlier FlatTable call must not be kept
    // across this one.
    const size_t words = std::max<size_t>(srt_info.flat_size_dw, user_data.size());
    if (flattened_ud_buf.size() != words) {
        flattened_ud_buf.resize(words);
    }
    ASSERT(user_data.size() <= PushData::kNumUserData);
    if (user_data.size() == PushData::kNumUserData) {
        // A stage's 16 registers, copied in line rather than by a call.
        std::memcpy(flattened_ud_buf.data(), user_data.data(), 4 * PushData::kNumUserData);
    } else {
        std::copy(user_data.begin(), user_data.end(), flattened_ud_buf.begin());
    }
    RunSrtWalker(srt_info, user_data, flattened_ud_buf.data());
}

void Info::ReadTessConstantBuffer(TessellationDataConstantBuffer& out) const {
    ASSERT_MSG(tess_consts_dword_offset >= 0, "The shader has no tessellation constants");
    const std::span<const u32> data = UserData();
    // Both halves of an address pass through here: with 16 words of user data, a pair starting at
    // s15 fails the shader because s16 does not exist.
    const auto user_word = [&](u32 reg) -> u32 {
        if (reg >= data.size()) {
            throw Gcn::UntranslatableShader("Tessellation constants under user data s{}, past s{}",
                                            reg, data.size() - 1);
        }
        return data[reg];
    };
    const u32 offset = static_cast<u32>(tess_consts_dword_offset);
    u64 descriptor_base = 0;
    // A pointer base of 104 means the V# lies in the user data itself, at register offset.
    // Otherwise a register pair points to a table and offset counts dwords in it: base 2 and
    // offset 8 read the V# 32 bytes past the address in s2 and s3.
    if (tess_consts_ptr_base == 104) {
        descriptor_base = u64{user_word(offset)} | u64{user_word(offset + 1)} << 32;
    } else {
        const u64 table = (u64{user_word(tess_consts_ptr_base)} |
                           u64{user_word(tess_consts_ptr_base + 1)} << 32) &
                          ((u64{1} << 48) - 1);
        if (!Platform::SafeRead(table + 4 * u64{offset}, &descriptor_base, sizeof(descriptor_base))) {
            throw Gcn::UntranslatableShader(
                "The tessellation constants' V# at {:#x} cannot be read", table + 4 * u64{offset});
        }
    }
    // The second word of a V# also carries other fields, such as the stride, which must not end up
    // in the address.
    const u64 address = descriptor_base & ((u64{1} << 40) - 1);
    if (!Platform::SafeRead(address, out.words.data(), sizeof(out.words))) {
        throw Gcn::UntranslatableShader("The tessellation constants at {:#x} cannot be read",
                                        address);
    }
}

} // namespace Shader
