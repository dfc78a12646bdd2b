// The test PM4 builder's numbers against the Linux kernel's AMD headers
// (Debian's linux-source-6.1): the type-3 header layout and opcodes of
// radeon/cikd.h, the register windows, and every register index of
// gfx_7_2_d.h that the builder names.

#include <gtest/gtest.h>

#include "support/pm4_builder.h"

#if QM_KERNEL_HEADERS
#include "drivers/gpu/drm/amd/include/asic_reg/gca/gfx_7_2_d.h"
#include "drivers/gpu/drm/radeon/cikd.h"
#endif

namespace {

using namespace QmTest::Pm4;

#if QM_KERNEL_HEADERS

// Header takes the body length in dwords, while PACKET3 takes that length less one, so the calls
// pass count + 1. The largest count, 0x3FFF, fills the 14-bit field: Header gets 0x4000 and must
// not let a carry reach the type bits above it.
TEST(Pm4KernelHeaders, HeaderLayoutIsPacket3) {
    for (const u32 opcode : {0x10u, 0x2Du, 0x76u, 0xFFu}) {
        for (const u32 count : {0u, 1u, 5u, 0x3FFFu}) {
            EXPECT_EQ(Header(opcode, count + 1), static_cast<u32>(PACKET3(opcode, count)))
                << opcode << " " << count;
            EXPECT_EQ(Header(opcode, count + 1, {.compute = true}),
                      static_cast<u32>(PACKET3_COMPUTE(opcode, count)));
            // The predicate flag has to stay outside the fields that the kernel's getters read, so
            // type, count and opcode come back unchanged with it set.
            const u32 header = Header(opcode, count + 1, {.predicate = true});
            EXPECT_EQ(CP_PACKET_GET_TYPE(header), static_cast<u32>(PACKET_TYPE3));
            EXPECT_EQ(CP_PACKET_GET_COUNT(header), count);
            EXPECT_EQ(CP_PACKET3_GET_OPCODE(header), opcode);
        }
    }
}

TEST(Pm4KernelHeaders, Opcodes) {
// The list macro calls this once per entry. The third argument goes unused here, and #kernel puts
// the kernel's own macro name into a failure message.
#define QM_CHECK(ours, kernel, value) EXPECT_EQ(Op::ours, static_cast<u32>(kernel)) << #kernel;
    QM_PM4_OPCODES(QM_CHECK)
#undef QM_CHECK
}

TEST(Pm4KernelHeaders, RegisterWindows) {
    // SET packets carry a register's offset from its window's start, so a wrong base would shift
    // the writes made through that window.
    EXPECT_EQ(kShRegStart, static_cast<u32>(PACKET3_SET_SH_REG_START));
    EXPECT_EQ(kContextRegStart, static_cast<u32>(PACKET3_SET_CONTEXT_REG_START));
    EXPECT_EQ(kUconfigRegStart, static_cast<u32>(PACKET3_SET_UCONFIG_REG_START));
}

TEST(Pm4KernelHeaders, Registers) {
#define QM_CHECK(ours, kernel, value) EXPECT_EQ(Reg::ours, static_cast<u32>(kernel)) << #kernel;
    QM_PM4_REGISTERS(QM_CHECK)
#undef QM_CHECK
}

#else

TEST(Pm4KernelHeaders, NeedTheKernelSource) {
    GTEST_SKIP() << "/usr/src/linux-source-6.1.tar.xz is missing (package linux-source-6.1): "
                    "the PM4 numbers are not compared with the kernel's headers";
}

#endif

} // namespace
