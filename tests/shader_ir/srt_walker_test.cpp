// Generated resource-table walkers run on tables in host memory: copies
// through two and three pointer levels, null and bad pointers, the offset
// computations against their C++ values, code moved to a new address, and
// walkers faulting on some threads while others compile.

#include <atomic>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/decoder/decoder.h"
#include "shader_ir/srt_walker_support.h"
#include "shader_recompiler/srt_walker.h"

namespace {

using namespace Shader;
using IR::Inst;
using IR::U32;
using IR::Value;
using QmTest::SrtProgram;
using QmTest::StorePointer;
using QmTest::Table;

/// One page that every access faults on.
struct GuardPage {
    // The address is real and non-null, so a pointer to this page gets past a null check and the
    // load through it raises the fault.
    GuardPage() {
        page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(page, MAP_FAILED);
    }
    ~GuardPage() { ::munmap(page, 4096); }
    void* page;
};

/// Two pages of a shared file of one page: the second raises SIGBUS.
struct TruncatedMapping {
    TruncatedMapping() {
        fd = ::memfd_create("srt-truncated", 0);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::ftruncate(fd, 4096), 0);
        // mmap accepts a length beyond the end of the file. Touching the second page is what
        // raises SIGBUS, so the mapping itself succeeds.
        base = ::mmap(nullptr, 8192, PROT_READ, MAP_SHARED, fd, 0);
        EXPECT_NE(base, MAP_FAILED);
    }
    ~TruncatedMapping() {
        ::munmap(base, 8192);
        ::close(fd);
    }
    // The address lies 64 bytes into the second page, so the small dword offsets the tests read
    // from it (1, 4 and 5) stay inside that page.
    void* PastEnd() const { return static_cast<char*>(base) + 4096 + 64; }
    int fd;
    void* base;
};

// Counts occurrences, overlapping ones included, because the search resumes one character after
// the last hit: "aa" in "aaa" gives 2.
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// The reads are emitted out of order (5 before 1, 3 before 0) to show that flat offsets follow the
// table's dword order and not the order of the IR. Both stored pointers carry extra bits in the
// upper half of the high dword, which are bits 48 and up of the address. The walker has to mask
// them off to reach the tables.
TEST(SrtWalker, CopiesTwoLevelsAndDropsBitsAbove47) {
    auto root = Table<32>(0x100);
    auto child = Table<16>(0x200);
    SrtProgram p;
    const Value table = p.Root(2);
    Inst* const r5 = p.Read(table, 5);
    Inst* const r1 = p.Read(table, 1);
    const Value sub = p.Child(table, 8);
    Inst* const c3 = p.Read(sub, 3);
    Inst* const c0 = p.Read(sub, 0);
    // A buffer descriptor's stride sits in the high dword's upper half.
    StorePointer(&root[8], child.data(), 0x3FFF0000);
    // 0x00100000 in the high dword is bit 52 of the address.
    p.SetPointer(2, root.data(), 0x00100000);
    p.Flatten();

    ASSERT_NE(p.info().srt_info.walker_entry, nullptr);
    EXPECT_EQ(p.Flat(r1), 0x101u);
    EXPECT_EQ(p.Flat(r5), 0x105u);
    EXPECT_EQ(p.Flat(c0), 0x200u);
    EXPECT_EQ(p.Flat(c3), 0x203u);
    // The root's immediates from dword 16 up, then the child's.
    EXPECT_EQ(SrtProgram::Offset(r1), 16);
    EXPECT_EQ(SrtProgram::Offset(r5), 17);
    EXPECT_LT(SrtProgram::Offset(r5), SrtProgram::Offset(c0));
    // Sixteen user-data dwords come first. The six after them are root dwords 1 and 5, the child
    // pointer at 8 and 9, and child dwords 0 and 3. The pointer's own dwords take flat space
    // because Child reads them with ReadConst.
    EXPECT_EQ(p.info().srt_info.flat_size_dw, 16u + 6u);

    // The walker runs again on every refresh with the tables as they are now.
    child[3] = 0xBEEF;
    p.Refresh();
    EXPECT_EQ(p.Flat(c3), 0xBEEFu);
}

// Builds a chain of three tables and breaks it first at the middle pointer, then at the root.
// Flatten runs once with good pointers, and the later Refresh calls run the same walker on changed
// tables.
TEST(SrtWalker, NullPointersZeroTheirSubtreeOnly) {
    auto root = Table<16>(0x100);
    auto child = Table<16>(0x200);
    auto grandchild = Table<16>(0x300);
    SrtProgram p;
    const Value table = p.Root(0);
    Inst* const r2 = p.Read(table, 2);
    const Value sub = p.Child(table, 4);
    Inst* const c1 = p.Read(sub, 1);
    const Value subsub = p.Child(sub, 6);
    Inst* const g7 = p.Read(subsub, 7);
    StorePointer(&root[4], child.data());
    StorePointer(&child[6], grandchild.data());
    p.SetPointer(0, root.data());
    p.Flatten();
    EXPECT_EQ(p.Flat(g7), 0x307u);
    EXPECT_EQ(p.Flat(c1), 0x201u);

    // A null in the middle: its own subtree reads zero, the level above stays.
    StorePointer(&root[4], nullptr);
    p.Refresh();
    EXPECT_EQ(p.Flat(r2), 0x102u);
    EXPECT_EQ(p.Flat(c1), 0u);
    EXPECT_EQ(p.Flat(g7), 0u);

    // A null root: every flat dword of the tree is zero, the user data stays.
    StorePointer(&root[4], child.data());
    // With the link restored, the deepest read must return 0x307 again. This shows that a null
    // leaves nothing behind, and that the zeros checked next come from the null root.
    p.Refresh();
    EXPECT_EQ(p.Flat(g7), 0x307u);
    // The low dword is 0 and the high dword is 0xFFFF0000, so the pointer is null only after bits
    // 48 and up are masked off. A test of the raw 64 bits would take it for a valid address.
    p.SetPointer(0, nullptr, 0xFFFF0000);
    p.Refresh();
    for (u32 i = 16; i < p.info().srt_info.flat_size_dw; ++i) {
        EXPECT_EQ(p.info().flattened_ud_buf[i], 0u) << "dword " << i;
    }
    // User data is copied unmasked into the first sixteen flat dwords, so register 1 keeps its
    // high bits even though the walker treats the pair as null.
    EXPECT_EQ(p.info().flattened_ud_buf[1], 0xFFFF0000u);
}

/// A bad pointer of each kind in the middle level.
struct BadPointerCase {
    const char* name;
    // Writes the bad pointer into the two dwords at slot. Both mappings are passed in, so a case
    // can point into either while the test keeps them alive through its walker runs.
    std::function<void(u32* slot, const GuardPage&, const TruncatedMapping&)> store;
};

class SrtWalkerBadPointer : public testing::TestWithParam<BadPointerCase> {};

// The bad table sits between the root's own read and a sibling table. A fault must zero the bad
// table's reads and leave both neighbours intact. The table below it reads zero too, since its
// pointer is loaded through the bad one and comes out as null.
TEST_P(SrtWalkerBadPointer, ReadsZeroAndWarnsOncePerInstruction) {
    GuardPage guard;
    TruncatedMapping truncated;
    auto root = Table<16>(0x100);
    auto good = Table<16>(0x400);
    SrtProgram p;
    const Value table = p.Root(4);
    Inst* const r0 = p.Read(table, 0);
    const Value bad = p.Child(table, 2);
    Inst* const b1 = p.Read(bad, 1);
    const Value deeper = p.Child(bad, 4);
    Inst* const d0 = p.Read(deeper, 0);
    const Value fine = p.Child(table, 6);
    Inst* const f9 = p.Read(fine, 9);
    GetParam().store(&root[2], guard, truncated);
    StorePointer(&root[6], good.data());
    p.SetPointer(4, root.data());

    // Capture has to start before Flatten, because Flatten already runs the walker once and the
    // first warnings are printed there.
    testing::internal::CaptureStderr();
    p.Flatten();
    const std::string first = testing::internal::GetCapturedStderr();
    EXPECT_EQ(p.Flat(r0), 0x100u);
    EXPECT_EQ(p.Flat(b1), 0u);
    EXPECT_EQ(p.Flat(d0), 0u);
    EXPECT_EQ(p.Flat(f9), 0x409u);
    // One line for each faulting walker instruction, none twice.
    const size_t lines = Count(first, "SRT walker read a bad pointer at ");
    EXPECT_GE(lines, 1u) << first;
    EXPECT_EQ(Count(first, ": zero for this draw"), lines);
    for (size_t at = first.find(" at 0x"); at != std::string::npos;
         at = first.find(" at 0x", at + 1)) {
        // Takes the text from " at 0x" up to the comma. The comma is added back for the count, so
        // an address that is a prefix of a longer one does not match it: " at 0x12," is not found
        // in " at 0x123,". With no comma in the log, the count is 0 and the check fails.
        const std::string address = first.substr(at, first.find(',', at) - at);
        EXPECT_EQ(Count(first, address + ","), 1u) << address;
    }

    testing::internal::CaptureStderr();
    p.Refresh();
    const std::string second = testing::internal::GetCapturedStderr();
    EXPECT_EQ(p.Flat(b1), 0u);
    EXPECT_EQ(p.Flat(f9), 0x409u);
    // The pointer is still bad and its reads are still zero, but the instructions already reported
    // in the first run print nothing more.
    EXPECT_EQ(Count(second, "SRT walker read a bad pointer"), 0u) << second;
}

// The three kinds reach the handler in different ways on x86-64 Linux: a protected page raises
// SIGSEGV with the faulting address, a non-canonical address raises a general-protection fault
// that arrives as SIGSEGV without a usable address, and a page past the end of a file raises
// SIGBUS.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SrtWalkerBadPointer,
    testing::Values(
        BadPointerCase{"ProtNonePage",
                       [](u32* slot, const GuardPage& guard, const TruncatedMapping&) {
                           StorePointer(slot, guard.page);
                       }},
        BadPointerCase{"NonCanonical",
                       [](u32* slot, const GuardPage&, const TruncatedMapping&) {
                           // Bit 47 survives the mask and makes the address non-canonical.
                           StorePointer(slot, reinterpret_cast<void*>(0x800000001000ull));
                       }},
        BadPointerCase{"TruncatedFileMapping",
                       [](u32* slot, const GuardPage&, const TruncatedMapping& truncated) {
                           StorePointer(slot, truncated.PastEnd());
                       }}),
    [](const testing::TestParamInfo<BadPointerCase>& info) { return info.param.name; });

// When a thread has set runtime_fault_recover, a walker fault must jump there and not be turned
// into a zero read.
TEST(SrtWalker, FaultGoesToTheArmedRecoveryPoint) {
    GuardPage guard;
    auto root = Table<16>(0x100);
    SrtProgram p;
    const Value table = p.Root(0);
    p.Read(p.Child(table, 2), 0);
    StorePointer(&root[2], guard.page);
    p.SetPointer(0, root.data());
    // Compiled with a good pointer, run with a bad one under a recovery point.
    auto fine = Table<16>(0x500);
    StorePointer(&root[2], fine.data());
    // Flatten runs the walker as well as compiling it, so the good pointer has to be in place
    // here. The bad one is stored afterwards, which leaves the fault to the guarded Refresh.
    p.Flatten();
    StorePointer(&root[2], guard.page);

    qm_jmp_buf point;
    volatile int recovered = 0;
    if (qm_setjmp(&point) == 0) {
        // Armed just around Refresh. On a fault, control comes back out of qm_setjmp with a
        // non-zero value, and the line after Refresh that disarms the point is not reached.
        runtime_fault_recover = &point;
        p.Refresh();
        runtime_fault_recover = nullptr;
    } else {
        recovered = 1;
    }
    EXPECT_EQ(recovered, 1);
    // On the recovered path nothing in this test has cleared the pointer, so finding it null shows
    // that the fault path disarmed it before jumping.
    EXPECT_EQ(runtime_fault_recover, nullptr);
}

/// One offset computation: its IR over the table words x = 7, y = 3, z = 200
/// and w = 4 (dwords 0 to 3), and its value in C++.
struct OffsetCase {
    const char* name;
    // The U32 arguments are IR values for the loaded words, not numbers. The lambda emits
    // instructions through the emitter, and the arithmetic happens later in the walker.
    std::function<U32(IR::IREmitter&, U32 x, U32 y, U32 z, U32 w)> build;
    // A dword index into the table, not the word read there. Index 10 stands for the word 0xA00A.
    u32 expected;
};

class SrtWalkerOffset : public testing::TestWithParam<OffsetCase> {};

// Loads four operands from the table, builds an offset from them, and reads the same table at that
// offset. The value read tells which index the walker computed, since from dword 4 on each word is
// 0xA000 plus its index. Dwords 0 to 3 hold the operands: AndBoth gives index 3, so the expected
// word there is 4.
TEST_P(SrtWalkerOffset, EqualsItsCppValue) {
    auto table = Table<256>(0xA000);
    const u32 x = 7, y = 3, z = 200, w = 4;
    table[0] = x;
    table[1] = y;
    table[2] = z;
    table[3] = w;
    SrtProgram p;
    const Value root = p.Root(0);
    const U32 vx{Value{p.Read(root, 0)}};
    const U32 vy{Value{p.Read(root, 1)}};
    const U32 vz{Value{p.Read(root, 2)}};
    const U32 vw{Value{p.Read(root, 3)}};
    auto ir = p.Ir();
    const U32 offset = GetParam().build(ir, vx, vy, vz, vw);
    Inst* const read = p.Read(root, offset);
    // The UserDataOperand case reads register 5. The root pointer takes registers 0 and 1, so the
    // two do not collide.
    p.user_data[5] = 9;
    p.SetPointer(0, table.data());
    p.Flatten();
    // Keeps a new case with too large an offset from indexing past the 256-word table in the
    // comparison below.
    ASSERT_LT(GetParam().expected, table.size());
    EXPECT_EQ(p.Flat(read), table[GetParam().expected]);
    ASSERT_TRUE(VerifyWalkerCode({p.info().srt_info.walker_entry, p.info().srt_info.walker_size},
                                 p.info().srt_info.flat_size_dw));
}

U32 Im(u32 v) {
    return IR::IREmitter::Imm32(v);
}

// The same numbers that the test stores in dwords 0 to 3. They must change together, because the
// expected values below are computed from these. Being u32, they wrap in C++ just as the 32-bit IR
// operations do.
constexpr u32 X = 7, Y = 3, Z = 200, W = 4;

// Most binary operations come in up to three forms, with both operands computed, an immediate
// second, or an immediate first, since operand order matters for subtraction and shifts. A result
// has to stay below 256 to index the table. The largest here is XorBImm: 200 ^ 0x11 = 0xD9, or
// 217.
INSTANTIATE_TEST_SUITE_P(
    Rows, SrtWalkerOffset,
    testing::Values(
        OffsetCase{"IAddBoth", [](auto& ir, U32 x, U32 y, U32, U32) { return U32{ir.IAdd(x, y)}; },
                   X + Y},
        OffsetCase{"IAddBImm", [](auto& ir, U32 x, U32, U32, U32) { return U32{ir.IAdd(x, Im(9))}; },
                   X + 9},
        OffsetCase{"IAddAImm", [](auto& ir, U32 x, U32, U32, U32) { return U32{ir.IAdd(Im(9), x)}; },
                   9 + X},
        OffsetCase{"ISubBoth", [](auto& ir, U32 x, U32 y, U32, U32) { return U32{ir.ISub(x, y)}; },
                   X - Y},
        OffsetCase{"ISubBImm", [](auto& ir, U32 x, U32, U32, U32) { return U32{ir.ISub(x, Im(2))}; },
                   X - 2},
        OffsetCase{"ISubAImm", [](auto& ir, U32 x, U32, U32, U32) { return U32{ir.ISub(Im(30), x)}; },
                   30 - X},
        OffsetCase{"IMulBoth", [](auto& ir, U32 x, U32 y, U32, U32) { return U32{ir.IMul(x, y)}; },
                   X * Y},
        OffsetCase{"IMulBImm", [](auto& ir, U32 x, U32, U32, U32) { return U32{ir.IMul(x, Im(5))}; },
                   X * 5},
        OffsetCase{"IMulAImm", [](auto& ir, U32 x, U32, U32, U32) { return U32{ir.IMul(Im(5), x)}; },
                   5 * X},
        OffsetCase{"AndBoth",
                   [](auto& ir, U32 x, U32 y, U32, U32) { return U32{ir.BitwiseAnd(x, y)}; }, X & Y},
        OffsetCase{"AndBImm",
                   [](auto& ir, U32, U32, U32 z, U32) { return U32{ir.BitwiseAnd(z, Im(0x4C))}; },
                   Z & 0x4C},
        OffsetCase{"AndAImm",
                   [](auto& ir, U32, U32, U32 z, U32) { return U32{ir.BitwiseAnd(Im(0x4C), z)}; },
                   0x4C & Z},
        OffsetCase{"OrBoth", [](auto& ir, U32 x, U32 y, U32, U32) { return U32{ir.BitwiseOr(x, y)}; },
                   X | Y},
        OffsetCase{"OrBImm",
                   [](auto& ir, U32 x, U32, U32, U32) { return U32{ir.BitwiseOr(x, Im(0x30))}; },
                   X | 0x30},
        OffsetCase{"OrAImm",
                   [](auto& ir, U32 x, U32, U32, U32) { return U32{ir.BitwiseOr(Im(0x30), x)}; },
                   0x30 | X},
        OffsetCase{"XorBoth",
                   [](auto& ir, U32 x, U32 y, U32, U32) { return U32{ir.BitwiseXor(x, y)}; }, X ^ Y},
        OffsetCase{"XorBImm",
                   [](auto& ir, U32, U32, U32 z, U32) { return U32{ir.BitwiseXor(z, Im(0x11))}; },
                   Z ^ 0x11},
        OffsetCase{"XorAImm",
                   [](auto& ir, U32, U32, U32 z, U32) { return U32{ir.BitwiseXor(Im(0x11), z)}; },
                   0x11 ^ Z},
        OffsetCase{"ShlBoth",
                   [](auto& ir, U32 x, U32 y, U32, U32) { return U32{ir.ShiftLeftLogical(x, y)}; },
                   X << Y},
        OffsetCase{"ShlBImm",
                   [](auto& ir, U32 x, U32, U32, U32) { return U32{ir.ShiftLeftLogical(x, Im(4))}; },
                   X << 4},
        OffsetCase{"ShlFourByY",
                   [](auto& ir, U32, U32 y, U32, U32) { return U32{ir.ShiftLeftLogical(Im(4), y)}; },
                   4u << Y},
        OffsetCase{"ShrBoth",
                   [](auto& ir, U32, U32 y, U32 z, U32) { return U32{ir.ShiftRightLogical(z, y)}; },
                   Z >> Y},
        OffsetCase{"ShrBImm",
                   [](auto& ir, U32, U32, U32 z, U32) { return U32{ir.ShiftRightLogical(z, Im(2))}; },
                   Z >> 2},
        OffsetCase{"ShrAImm",
                   [](auto& ir, U32, U32 y, U32, U32) { return U32{ir.ShiftRightLogical(Im(240), y)}; },
                   240u >> Y},
        OffsetCase{"UMinBoth", [](auto& ir, U32 x, U32 y, U32, U32) { return ir.UMin(x, y); },
                   std::min(X, Y)},
        OffsetCase{"UMinBImm", [](auto& ir, U32, U32, U32 z, U32) { return ir.UMin(z, Im(77)); },
                   std::min(Z, 77u)},
        OffsetCase{"UMinAImm", [](auto& ir, U32 x, U32, U32, U32) { return ir.UMin(Im(77), x); },
                   std::min(77u, X)},
        OffsetCase{"UMaxBoth", [](auto& ir, U32 x, U32 y, U32, U32) { return ir.UMax(x, y); },
                   std::max(X, Y)},
        OffsetCase{"UMaxBImm", [](auto& ir, U32 x, U32, U32, U32) { return ir.UMax(x, Im(77)); },
                   std::max(X, 77u)},
        OffsetCase{"UMaxAImm", [](auto& ir, U32 x, U32, U32, U32) { return ir.UMax(Im(77), x); },
                   std::max(77u, X)},
        OffsetCase{"NotUnderAdd",
                   [](auto& ir, U32 x, U32, U32, U32) {
                       // ~7 is 0xFFFFFFF8, and adding 100 wraps around to 92, so the intermediate
                       // value may leave the table's range as long as the final offset does not.
                       return U32{ir.IAdd(U32{ir.BitwiseNot(x)}, Im(100))};
                   },
                   ~X + 100u},
        OffsetCase{"BfeComputedOffsetAndCount",
                   [](auto& ir, U32, U32 y, U32 z, U32 w) { return ir.BitFieldExtract(z, y, w); },
                   (Z >> Y) & ((1u << W) - 1)},
        OffsetCase{"BfeComputedOffsetImmCount",
                   [](auto& ir, U32, U32 y, U32 z, U32) { return ir.BitFieldExtract(z, y, Im(5)); },
                   (Z >> Y) & 31u},
        OffsetCase{"BfeImmOffsetComputedCount",
                   [](auto& ir, U32, U32, U32 z, U32 w) { return ir.BitFieldExtract(z, Im(2), w); },
                   (Z >> 2) & ((1u << W) - 1)},
        OffsetCase{"BfeImmBase",
                   [](auto& ir, U32 x, U32, U32, U32 w) {
                       // 0xF3C shifted right by 7 is 30, and its low four bits give 14.
                       return ir.BitFieldExtract(Im(0xF3C), x, w);
                   },
                   (0xF3Cu >> X) & ((1u << W) - 1)},
        OffsetCase{"NestedBothComputed",
                   [](auto& ir, U32 x, U32 y, U32 z, U32 w) {
                       // Both sides of the outer operations are themselves computed, so
                       // intermediate results must survive while others are worked out: 7 * 3 =
                       // 21, 200 >> 4 = 12, min(7, 4) = 4, and 21 + 12 - 4 = 29.
                       const U32 left{ir.IMul(x, y)};
                       const U32 right{ir.ShiftRightLogical(z, w)};
                       return U32{ir.ISub(U32{ir.IAdd(left, right)}, ir.UMin(x, w))};
                   },
                   X * Y + (Z >> W) - std::min(X, W)},
        OffsetCase{"UserDataOperand",
                   [](auto& ir, U32 x, U32, U32, U32) {
                       // This operand comes from user data and not from a table read: 7 + 9 = 16,
                       // so the word read is 0xA010.
                       return U32{ir.IAdd(x, ir.GetUserData(IR::ScalarReg{5}))};
                   },
                   X + 9}),
    [](const testing::TestParamInfo<OffsetCase>& info) { return info.param.name; });

TEST(SrtWalker, OffsetThroughALaterPointerFails) {
    auto root = Table<16>(0x100);
    auto child = Table<16>(0x200);
    SrtProgram p;
    const Value table = p.Root(0);
    const Value sub = p.Child(table, 2);
    // The root's read needs a dword of the child, which is copied after it.
    const U32 index{Value{p.Read(sub, 0)}};
    auto ir = p.Ir();
    Inst* const read = p.Read(table, U32{ir.IAdd(index, IR::IREmitter::Imm32(1))});
    Inst* const direct = p.Read(table, 7);
    StorePointer(&root[2], child.data());
    p.SetPointer(0, root.data());
    testing::internal::CaptureStderr();
    p.Flatten();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Failed to compute offset for SRT walker"), std::string::npos) << log;
    // Zero marks a read that was not flattened. It cannot be confused with a table read's place,
    // as those start at flat dword 16.
    EXPECT_EQ(SrtProgram::Offset(read), 0);
    // The failure stays with the one read. Another read of the same table is still flattened and
    // copied.
    EXPECT_EQ(p.Flat(direct), 0x107u);
}

TEST(SrtWalker, UserDataShorterThanSixteenDwordsReadsZeroPastItsEnd) {
    auto root = Table<16>(0x100);
    SrtProgram p;
    // The root uses registers 6 and 7, the first two that a six-dword span leaves out.
    Inst* const read = p.Read(p.Root(6), 3);
    p.SetPointer(6, root.data());
    p.Flatten();
    EXPECT_EQ(p.Flat(read), 0x103u);
    // Only six registers given: the root's place reads as a null pointer.
    p.info().user_data = std::span<const u32>{p.user_data.data(), 6};
    // Called directly because the helper's Refresh would first put all sixteen registers back into
    // info.
    p.info().RefreshFlatBuf();
    EXPECT_EQ(p.Flat(read), 0u);
}

/// The walker's loads of two table dwords at once (`mov r10, qword [...]`).
size_t PairLoads(const PersistentSrtInfo& srt) {
    // Decodes the walker from its first byte, moving on by each instruction's length. If a byte
    // cannot be decoded there is no length to continue with, so the function records a test
    // failure and returns the count so far.
    const Common::DecoderImpl& decoder = Common::DecoderImpl::Instance();
    size_t pairs = 0;
    for (u64 at = 0; at < srt.walker_size;) {
        ZydisDecodedInstruction inst;
        ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
        if (ZYAN_FAILED(decoder.decodeInstruction(inst, ops, srt.walker_entry + at,
                                                  srt.walker_size - at))) {
            ADD_FAILURE() << "undecodable walker byte " << at;
            return pairs;
        }
        // The comparison adds 0 or 1. Zydis gives the 64-bit r10 and the 32-bit r10d different
        // register values, so a load of one dword into r10d is not counted.
        pairs += inst.mnemonic == ZYDIS_MNEMONIC_MOV && ops[0].type == ZYDIS_OPERAND_TYPE_REGISTER &&
                 ops[0].reg.value == ZYDIS_REGISTER_R10 && ops[1].type == ZYDIS_OPERAND_TYPE_MEMORY;
        at += inst.length;
    }
    return pairs;
}

/// Reads of one table at these dword offsets, and of a child table (through
/// dwords 40-41) at those.
struct RunCase {
    const char* name;
    std::vector<u32> root_reads;
    // May be empty. The child's pointer is read in that case too, since the test calls Child
    // regardless.
    std::vector<u32> child_reads;
};

// Returns count consecutive offsets, so Iota(7, 32) covers 7 to 38 and a count of 0 gives an empty
// list.
std::vector<u32> Iota(u32 first, u32 count) {
    std::vector<u32> words(count);
    for (u32 i = 0; i < count; ++i) {
        words[i] = first + i;
    }
    return words;
}

class SrtWalkerRuns : public testing::TestWithParam<RunCase> {};

// Checks that copying dwords in pairs puts each one where its read looks, across runs of odd and
// even length, gaps and single dwords. Each read is kept with the address of its table word, so
// the same list serves again after the words have changed.
TEST_P(SrtWalkerRuns, CopyEachDwordWhereItsReadLooks) {
    const RunCase& c = GetParam();
    auto root = Table<64>(0x1000);
    auto child = Table<64>(0x2000);
    StorePointer(&root[40], child.data());
    SrtProgram p;
    const Value table = p.Root(2);
    std::vector<std::pair<Inst*, const u32*>> reads;
    for (const u32 k : c.root_reads) {
        reads.emplace_back(p.Read(table, k), &root[k]);
    }
    const Value sub = p.Child(table, 40);
    for (const u32 k : c.child_reads) {
        reads.emplace_back(p.Read(sub, k), &child[k]);
    }
    p.SetPointer(2, root.data());
    p.Flatten();
    const PersistentSrtInfo& srt = p.info().srt_info;
    ASSERT_NE(srt.walker_entry, nullptr);
    // Every table has two dwords in a row here (the child's pointer if no
    // other): the walk moves pairs.
    EXPECT_GE(PairLoads(srt), 1u);
    for (const auto& [read, word] : reads) {
        EXPECT_EQ(p.Flat(read), *word) << "offset " << SrtProgram::Offset(read);
    }
    // Each flat dword its own table dword: every word changed, the walk
    // again finds each.
    for (u32 i = 0; i < 64; ++i) {
        // Dwords 40 and 41 hold the child's pointer. Overwriting them would send the walker to an
        // arbitrary address.
        if (i != 40 && i != 41) {
            // The top byte tells the two tables apart and the lower bytes depend on the index, so
            // a swapped or shifted dword shows up. For i = 3 the root word is 0xA5030303 and the
            // child word 0x5A003030.
            root[i] = 0xA5000000u ^ (i * 0x10101u);
        }
        child[i] = 0x5A000000u ^ (i * 0x01010u);
    }
    // Overwrites the results of the first walk, so a dword that the second walk fails to write
    // cannot pass with an old value.
    std::fill(p.info().flattened_ud_buf.begin() + 16, p.info().flattened_ud_buf.end(), 0xDDDDDDDDu);
    p.Refresh();
    for (const auto& [read, word] : reads) {
        EXPECT_EQ(p.Flat(read), *word) << "offset " << SrtProgram::Offset(read);
    }
    ASSERT_TRUE(VerifyWalkerCode({srt.walker_entry, srt.walker_size}, srt.flat_size_dw));
}

// SinglesOnly leaves the child's pointer as the one pair of neighbouring dwords.
// RunUpToTheChildPointer reads 36 to 39 right before the pointer at 40 and 41, so data and pointer
// form one run of six, and its child reads end at the table's last dword.
INSTANTIATE_TEST_SUITE_P(
    Layouts, SrtWalkerRuns,
    testing::Values(RunCase{"OnePair", {0, 1}, {}},
                    RunCase{"OddRunFromOne", {1, 2, 3}, {5}},
                    RunCase{"RunsAndGaps", {3, 5, 6, 9, 10, 11, 20, 21, 22, 23}, {0, 2, 4}},
                    RunCase{"ThirtyTwoInARow", Iota(0, 32), Iota(7, 32)},
                    RunCase{"SinglesOnly", {0, 2, 4, 6}, {1, 3}},
                    RunCase{"RunUpToTheChildPointer", {36, 37, 38, 39}, {62, 63}},
                    RunCase{"DescriptorsOfBothTables",
                            {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
                            {0, 1, 2, 3, 4, 5, 6, 7, 12, 13, 14, 15, 16, 17, 18}}),
    [](const testing::TestParamInfo<RunCase>& info) { return info.param.name; });

/// Two pages, one readable and one without access, in either order.
struct HalfReadable {
    // Both pages start out writable, so the words can be stored before mprotect takes access away
    // from the other page. Dword i of the readable page holds 0x70000000 + i whichever page that
    // is.
    explicit HalfReadable(bool readable_first) {
        base = static_cast<u8*>(::mmap(nullptr, 8192, PROT_READ | PROT_WRITE,
                                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        EXPECT_NE(base, MAP_FAILED);
        u8* const readable = base + (readable_first ? 0 : 4096);
        for (u32 i = 0; i < 1024; ++i) {
            const u32 word = 0x7000'0000u + i;
            std::memcpy(readable + 4 * i, &word, 4);
        }
        EXPECT_EQ(::mprotect(base + (readable_first ? 4096 : 0), 4096, PROT_NONE), 0);
    }
    ~HalfReadable() { ::munmap(base, 8192); }
    u8* base;
};

/// A table of four dwords read in a row, placed `before` bytes ahead of
/// the two pages' boundary: each dword in the readable page reads its word,
/// each in the other page zero, whichever way a pair of them straddles.
struct StraddleCase {
    const char* name;
    bool readable_first;
    // A multiple of 4 below 16, so the boundary falls between two of the four dwords and each case
    // has dwords on both sides.
    u32 before;
};

class SrtWalkerStraddle : public testing::TestWithParam<StraddleCase> {};

// One 8-byte load across the boundary faults as a whole, although half of it could be read. The
// readable half must still arrive, and the other half must be zero. The walker runs twice before
// the check, so what is compared is the result of the second run.
TEST_P(SrtWalkerStraddle, EachDwordReadsAsItsOwnLoadWould) {
    const StraddleCase& c = GetParam();
    HalfReadable pages{c.readable_first};
    const u8* const table = pages.base + 4096 - c.before;
    auto root = Table<16>(0x100);
    SrtProgram p;
    const Value pointer = p.Root(0);
    const Value sub = p.Child(pointer, 2);
    std::array<Inst*, 4> reads{};
    for (u32 k = 0; k < 4; ++k) {
        reads[k] = p.Read(sub, k);
    }
    StorePointer(&root[2], table);
    p.SetPointer(0, root.data());
    testing::internal::CaptureStderr();
    p.Flatten();
    p.Refresh();
    const std::string log = testing::internal::GetCapturedStderr();
    // The child's pointer in root dwords 2 and 3 can account for one pair, so a second one shows
    // that the four-dword run is moved in pairs too.
    EXPECT_GE(PairLoads(p.info().srt_info), 2u);
    for (u32 k = 0; k < 4; ++k) {
        const u8* const at = table + 4 * k;
        const bool readable = (at < pages.base + 4096) == c.readable_first;
        // The byte distance into the dword's page, divided by 4, is the index stored there. With
        // the first page readable and before = 4, dword 0 lies at byte 4092 and reads 0x700003FF,
        // while dwords 1 to 3 read zero.
        const u32 expected = readable ? 0x7000'0000u + static_cast<u32>((at - pages.base) % 4096) / 4 : 0u;
        EXPECT_EQ(p.Flat(reads[k]), expected) << "dword " << k;
    }
    EXPECT_NE(log.find("SRT walker read a bad pointer"), std::string::npos) << log;
}

// Distances of 4 and 12 split the pair (0, 1) or (2, 3), and 8 falls between the two pairs. Each
// distance is run with the readable page on either side.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, SrtWalkerStraddle,
    testing::Values(StraddleCase{"FirstOfThePairReadable", true, 4},
                    StraddleCase{"FirstPairReadableSecondNot", true, 8},
                    StraddleCase{"SecondPairStraddles", true, 12},
                    StraddleCase{"SecondOfThePairReadable", false, 4},
                    StraddleCase{"SecondPairReadableOnly", false, 8},
                    StraddleCase{"LastDwordReadableOnly", false, 12}),
    [](const testing::TestParamInfo<StraddleCase>& info) { return info.param.name; });

// --- Random trees: a seeded corpus for the verifier and for moved code -------

/// A random tree of tables two or three levels deep, its IR reads and the
/// table word each read must see.
struct RandomTree {
    struct Node {
        std::array<u32, 64> words{};
        bool null = false;
    };
    struct Expect {
        Inst* read;
        const Node* node;
        // For a plain read this is the dword offset itself and bias is unused.
        u32 index_slot;  ///< a computed read: words[index_slot] + bias
        u32 bias;
        bool computed;
        // The tables from the root down to node, both included. A null one anywhere on the way
        // makes the read zero.
        std::vector<const Node*> path;
    };

    RandomTree(SrtProgram& p, u32 seed) : rng{seed} {
        // The reserve is required: the expectations, the paths and the pointers stored in the
        // tables hold addresses of nodes, and a reallocation would leave them dangling. A tree has
        // at most 1 + 2 + 4 = 7 nodes.
        nodes.reserve(64);
        Node& root = nodes.emplace_back();
        Fill(root);
        const u32 reg = 2 * (rng() % 3);
        Build(p, p.Root(reg), root, 0, {&root});
        p.SetPointer(reg, root.words.data());
    }

    void Fill(Node& node) {
        for (u32& word : node.words) {
            word = static_cast<u32>(rng());
        }
    }

    // Each table is divided so that random reads do not hit special words: plain reads use dwords
    // 0 to 39, computed reads take their index from 40 and 41, and child pointers sit from 48 on.
    // The IR is built even below a null pointer, because those reads must give zero.
    void Build(SrtProgram& p, const Value& pointer, Node& node, int depth,
               std::vector<const Node*> path) {
        const u32 plain = 1 + rng() % 5;
        for (u32 i = 0; i < plain; ++i) {
            expects.push_back({p.Read(pointer, rng() % 40), &node, 0, 0, false, path});
            // The random offset was drawn inside the call above, so it is taken back from the
            // instruction's second argument.
            expects.back().index_slot = expects.back().read->Arg(1).U32();
        }
        const u32 computed = rng() % 3;
        for (u32 i = 0; i < computed; ++i) {
            const u32 slot = 40 + i;
            // Limits the index word to 0 to 7. With a bias of at most 23, a computed read stays at
            // or below dword 30. This must come after Fill, which would otherwise leave a full
            // 32-bit random number here.
            node.words[slot] = rng() % 8;
            const u32 bias = rng() % 24;
            const U32 index{Value{p.Read(pointer, slot)}};
            auto ir = p.Ir();
            Inst* const read = p.Read(pointer, U32{ir.IAdd(index, IR::IREmitter::Imm32(bias))});
            expects.push_back({read, &node, slot, bias, true, path});
        }
        // The root has depth 0, so a tree has at most three levels of tables.
        if (depth == 2) {
            return;
        }
        const u32 children = rng() % 3;
        for (u32 i = 0; i < children; ++i) {
            const u32 slot = 48 + 2 * i;
            Node& child = nodes.emplace_back();
            Fill(child);
            child.null = rng() % 5 == 0;
            // The random upper half lands in bits 48 to 63, so a null child often has non-zero raw
            // bits and is null only once masked.
            StorePointer(&node.words[slot], child.null ? nullptr : child.words.data(),
                         (rng() % 0x10000) << 16);
            // Each child gets its own copy of the path, so a table does not show up in the path of
            // its sibling.
            std::vector<const Node*> child_path = path;
            child_path.push_back(&child);
            Build(p, p.Child(pointer, slot), child, depth + 1, child_path);
        }
    }

    void Check(SrtProgram& p) const {
        for (const Expect& e : expects) {
            bool null = false;
            for (const Node* node : e.path) {
                null |= node->null;
            }
            // A computed read looks up its index in the table as it is now: an index word of 5
            // with a bias of 10 means dword 15.
            const u32 index = e.computed ? e.node->words[e.index_slot] + e.bias : e.index_slot;
            EXPECT_EQ(p.Flat(e.read), null ? 0u : e.node->words[index]);
        }
    }

    std::mt19937 rng;
    std::vector<Node> nodes;
    std::vector<Expect> expects;
};

// Runs each tree at the walker's original address and again from a copy registered elsewhere. The
// two must agree, so the code may not depend on where it was first placed.
TEST(SrtWalker, SeededTreesVerifyAndRunAlikeAfterAMove) {
    for (u32 seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        SrtProgram p;
        RandomTree tree{p, seed};
        p.Flatten();
        // A copy, so the first entry address is still at hand after info is switched to the moved
        // code.
        const PersistentSrtInfo srt = p.info().srt_info;
        ASSERT_NE(srt.walker_entry, nullptr);
        tree.Check(p);
        ASSERT_TRUE(VerifyWalkerCode({srt.walker_entry, srt.walker_size}, srt.flat_size_dw));

        // The bytes as the disk cache hands them back, at a new address.
        const std::vector<u8> bytes(srt.walker_entry, srt.walker_entry + srt.walker_size);
        const u8* const moved = RegisterWalkerCode(bytes.data(), bytes.size(), srt.flat_size_dw);
        ASSERT_NE(moved, nullptr);
        EXPECT_NE(moved, srt.walker_entry);
        p.info().srt_info.walker_entry = moved;
        // Clears the whole buffer, user data included, so the second check can pass only on what
        // the refresh writes.
        std::fill(p.info().flattened_ud_buf.begin(), p.info().flattened_ud_buf.end(), 0xDDDDDDDDu);
        p.Refresh();
        tree.Check(p);
    }
}

// Two threads keep taking walker faults while eight others generate, run and check new walkers, so
// fault handling and the registration of new code overlap in time.
TEST(SrtWalker, EightThreadsCompileWhileOthersFault) {
    GuardPage guard;
    // Walkers that fault on every run.
    auto root = Table<16>(0x100);
    SrtProgram faulting;
    const Value table = faulting.Root(0);
    Inst* const good = faulting.Read(table, 1);
    Inst* const bad = faulting.Read(faulting.Child(table, 4), 2);
    auto fine = Table<16>(0x900);
    StorePointer(&root[4], fine.data());
    faulting.SetPointer(0, root.data());
    // Compiled with a good pointer, then pointed at the guard page, so the faults belong to the
    // runner threads.
    faulting.Flatten();
    StorePointer(&root[4], guard.page);
    const PersistentSrtInfo srt = faulting.info().srt_info;
    const u16 good_at = SrtProgram::Offset(good);
    const u16 bad_at = SrtProgram::Offset(bad);

    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> runners;
    for (int t = 0; t < 2; ++t) {
        runners.emplace_back([&] {
            runtime_fault_attach_thread();
            // User data and flat buffer are local to each runner. The threads share just the code
            // and the tables, which are not written while they run.
            std::array<u32, 16> ud{};
            std::copy(faulting.user_data.begin(), faulting.user_data.end(), ud.begin());
            std::vector<u32> flat(srt.flat_size_dw, 0xDDDDDDDDu);
            while (!stop.load(std::memory_order_relaxed)) {
                RunSrtWalker(srt, ud, flat.data());
                if (flat[good_at] != 0x101u || flat[bad_at] != 0u) {
                    wrong.fetch_add(1);
                }
            }
        });
    }
    std::vector<std::thread> compilers;
    for (u32 t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it while the thread may still be
        // starting.
        compilers.emplace_back([&, t] {
            runtime_fault_attach_thread();
            for (u32 i = 0; i < 12; ++i) {
                SrtProgram p;
                // Each thread runs 12 seeds from its own block of 100, so no two threads build
                // from the same seed: thread 0 uses 1000 to 1011 and thread 7 uses 1700 to 1711.
                RandomTree tree{p, 1000 + t * 100 + i};
                p.Flatten();
                tree.Check(p);
            }
        });
    }
    // The compilers are joined before stop is set, so the runners keep faulting for as long as
    // anything is being compiled.
    for (auto& thread : compilers) {
        thread.join();
    }
    stop.store(true);
    for (auto& thread : runners) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
