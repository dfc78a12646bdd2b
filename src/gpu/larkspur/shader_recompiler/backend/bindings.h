#pragma once

// The two records that tie a compiled shader to the pipeline that runs it:
// the binding counters that number the descriptors of all stages of one
// pipeline in one sequence, and the 128-byte push-constant block that every
// pipeline pushes at offset 0 for every draw and dispatch.

#include <array>
#include <cstddef>
#include <type_traits>

#include "common/assert.h"
#include "common/types.h"

namespace Shader::Backend {

/// Counters carried across the stages of one pipeline, in logical-stage order.
/// Stored with every compiled program, so the 12-byte layout is fixed.
struct Bindings {
    u32 next_binding = 0;    ///< next descriptor binding of set 0 (buffers, images, samplers)
    u32 next_buffer = 0;     ///< next buffer number
    u32 next_user_data = 0;  ///< next free user-data slot of the push data

    friend bool operator==(const Bindings&, const Bindings&) = default;
};
static_assert(sizeof(Bindings) == 12);
static_assert(std::is_trivially_copyable_v<Bindings>);

} // namespace Shader::Backend

namespace Shader {

/// The push-constant block "push_data" of every pipeline, little-endian.
struct PushData {
    static constexpr u32 kNumUserData = 16;
    static constexpr u32 kNumBufferOffsets = 40;
    static constexpr u32 kMaxBufferOffset = 256;

    f32 xoffset = 0.0f;  ///< viewport transform of viewport 0, or 0, 0, 1, 1
    f32 yoffset = 0.0f;
    f32 xscale = 1.0f;
    f32 yscale = 1.0f;
    std::array<u32, kNumUserData> ud_regs{};  ///< the user data of all stages, packed
    std::array<u8, kNumBufferOffsets> buf_offsets{};  ///< byte offset within each bound range
    u32 motion_param = 0;  ///< object-motion record of the draw, 0 without motion
    u32 scene_size = 0;    ///< scaled scene width | height << 16, or 0

    /// The byte offset of buffer `buffer` within its bound range.
    void AddOffset(u32 buffer, u32 offset) {
        ASSERT(buffer < kNumBufferOffsets && offset < kMaxBufferOffset);
        buf_offsets[buffer] = static_cast<u8>(offset);
    }
};
static_assert(sizeof(PushData) == 128);
static_assert(offsetof(PushData, ud_regs) == 16);
static_assert(offsetof(PushData, buf_offsets) == 80);
static_assert(offsetof(PushData, motion_param) == 120);
static_assert(offsetof(PushData, scene_size) == 124);

} // namespace Shader
