/*
 * Pins down which fields take part when runtime records and profiles are compared, and how Info
 * chooses the user data it reports. The comparison tests start from equal records, change one
 * group of fields and check whether equality survives. The rest covers snapshots, starting values
 * and the capacity of resource lists.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "shader_recompiler/info.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"

namespace {

using Shader::HwStage;
using Shader::RuntimeInfo;
using Shader::SwStage;

// Bytes of sw_info may differ for compute without making the records unequal, while shared memory
// size and the tgid_enable flags count.
TEST(RuntimeInfo, ComputeComparesSharedMemorySizeButNotSwBytes) {
    RuntimeInfo a(SwStage::Compute, HwStage::Cs);
    RuntimeInfo b(SwStage::Compute, HwStage::Cs);
    a.hw_info.cs_info.workgroup_size = {64, 1, 1};
    b.hw_info.cs_info.workgroup_size = {64, 1, 1};
    b.sw_info.raw[3] = 0x55;
    EXPECT_EQ(a, b);
    // The workgroup arrays are sized from it: more LDS is another module.
    a.hw_info.cs_info.shared_memory_size = 512;
    EXPECT_NE(a, b);
    b.hw_info.cs_info.shared_memory_size = 512;
    EXPECT_EQ(a, b);
    b.hw_info.cs_info.tgid_enable[1] = 1;
    EXPECT_NE(a, b);
}

TEST(RuntimeInfo, VertexStepRateMatters) {
    RuntimeInfo a(SwStage::Vertex, HwStage::Vs);
    RuntimeInfo b = a;
    EXPECT_EQ(a, b);
    b.sw_info.vs_info.step_rate_1 = 2;
    EXPECT_NE(a, b);
}

// The mode and the input vertex size are left out of the comparison; the number of invocations is
// not.
TEST(RuntimeInfo, GeometryComparesInvocationsNotMode) {
    RuntimeInfo a(SwStage::Geometry, HwStage::Gs);
    RuntimeInfo b = a;
    b.hw_info.gs_info.gs_mode = 3;
    b.hw_info.gs_info.in_vertex_data_size = 16;
    EXPECT_EQ(a, b);
    b.hw_info.gs_info.num_invocations = 2;
    EXPECT_NE(a, b);
}

// With num_inputs at 2, entries 0 and 1 are compared. Entry 5 may therefore differ freely, while a
// change to entry 1 makes the records unequal.
TEST(RuntimeInfo, FragmentComparesOnlyUsedInputs) {
    RuntimeInfo a(SwStage::Fragment, HwStage::Fs);
    a.hw_info.fs_info.num_inputs = 2;
    RuntimeInfo b = a;
    b.hw_info.fs_info.inputs[5].param_index = 9;
    b.hw_info.fs_info.input_enable = 0x10000;  // only the low 16 bits count
    EXPECT_EQ(a, b);
    b.hw_info.fs_info.inputs[1].flat = 1;
    EXPECT_NE(a, b);
}

TEST(Profile, LastByteIsTheRoundingDecisionAndCompared) {
    Shader::Profile a;
    Shader::Profile b;
    b.needs_exact_f64_rounding = 1;
    // Fixes the field's place at byte offset 63; a field inserted before it, or a reordering,
    // would move it and fail here.
    EXPECT_EQ(reinterpret_cast<const u8*>(&b)[63], 1);
    EXPECT_FALSE(a == b);
    b = a;
    b.support_stencil_export = 1;
    EXPECT_FALSE(a == b);
}

TEST(Info, SnapshotsStandInForLiveUserData) {
    const u32 live[16] = {1};
    const u32 snapshot[16] = {2};
    Shader::Info info(HwStage::Vs, SwStage::Vertex, 0x1234, live, 0x1000);
    Shader::Info other(HwStage::Fs, SwStage::Fragment, 0x5678, live, 0x2000);
    EXPECT_EQ(info.UserData()[0], 1u);
    // From here until PopSnapshot both the user data and the code base come from the snapshot. The
    // live array is not written, so its value 1 returns after the pop.
    info.PushSnapshot(snapshot, {}, 0x9000);
    EXPECT_EQ(info.UserData()[0], 2u);
    EXPECT_EQ(info.CodeBase(), 0x9000u);
    EXPECT_EQ(other.UserData()[0], 1u) << "a snapshot belongs to its own Info";
    info.PopSnapshot();
    EXPECT_EQ(info.UserData()[0], 1u);
    EXPECT_EQ(info.tess_consts_dword_offset, -1);
    EXPECT_EQ(info.tess_consts_ptr_base, 104u);
    EXPECT_EQ(info.srt_info.flat_size_dw, 16u);
}

TEST(Info, ResourceArraysHaveFixedCapacity) {
    Shader::Info info;
    // Fills the list exactly to its limit, after which the capacity must still be 16.
    for (size_t i = 0; i < Shader::kMaxSamplers; ++i) {
        info.samplers.push_back({});
    }
    EXPECT_EQ(info.samplers.size(), 16u);
    EXPECT_EQ(info.samplers.capacity(), 16u);
    EXPECT_EQ(info.buffers.capacity(), 40u);
    EXPECT_EQ(info.images.capacity(), 64u);
    EXPECT_EQ(info.fmasks.capacity(), 8u);
}

} // namespace
