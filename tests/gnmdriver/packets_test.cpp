// The draw, dispatch and VGT-control writers and the markers and waits: every
// written buffer equals the test builder's packets, refused calls leave the
// buffer as it was, and the filler Nop ends the reservation with its body
// left alone.

#include <cstring>
#include <string>

#include "core/libraries/gnmdriver/gnmdriver.h"
#include "writer_cases.h"

namespace {

using namespace Libraries::GnmDriver;
using namespace GnmTest;
namespace Op = QmTest::Pm4::Op;
namespace Reg = QmTest::Pm4::Reg;
using QmTest::Pm4::Header;
using QmTest::Pm4::HeaderFlags;

// Expected where bit 0 of the flags is set, but not for every writer: DrawIndex and DrawIndexAuto
// are given that bit below and their packets stay unpredicated.
constexpr HeaderFlags kPred{.predicate = true};
constexpr HeaderFlags kCompute{.compute = true};
constexpr HeaderFlags kComputePred{.compute = true, .predicate = true};
// Both halves are nonzero so that a swapped or dropped half shows: the packet must hold 0x3400 and
// then 0x12.
constexpr u64 kIndexAddr = 0x0000001200003400;

// The user-data offsets of the indirect draws, from the first user-data
// register of the vertex, export and local stages.
constexpr u32 UserData(u32 stage_reg, u32 sgpr) {
    // The packets want an offset in the SH register space, not an absolute register number. The
    // cases pair stage 2 with the Vs base, 4 with Es and 6 with Ls.
    return QmTest::Pm4::ShOffset(stage_reg) + sgpr;
}

// Takes its cases from the list below; accepted and refused calls go through the same
// RunWriterCase.
class DrawWriters : public testing::TestWithParam<WriterCase> {};
TEST_P(DrawWriters, WriteTheBuildersPackets) {
    RunWriterCase(GetParam());
}

// A case holds its name, the buffer length, the call, the expected return value and the expected
// packets, which are empty for a refusal. The buffer is never shorter than the reservation passed
// to the call and is often longer, so that a write past the reservation can show up. Reservations
// must match exactly: DrawIndex takes 10 dwords and refuses both 9 and 11.
INSTANTIATE_TEST_SUITE_P(
    Packets, DrawWriters,
    testing::Values(
        WriterCase{"DrawIndex", 12,
                   [](u32* b) { return sceGnmDrawIndex(b, 10, 36, kIndexAddr, 0, 7); }, 0,
                   [](Builder& e) {
                       // The index count 36 appears twice, around the split address. The packet
                       // takes six dwords and the filler Nop the other four. The last argument, 7,
                       // leaves no trace in the packet.
                       e.Packet(Op::DrawIndex2, {36, 0x3400, 0x12, 36, 0}).NopTo(10);
                   }},
        WriterCase{"DrawIndexIgnoresTopBitsAndNeverPredicates", 10,
                   [](u32* b) { return sceGnmDrawIndex(b, 10, 6, 0x1000, 0xE0000001, 0); }, 0,
                   [](Builder& e) { e.Packet(Op::DrawIndex2, {6, 0x1000, 0, 6, 0}).NopTo(10); }},
        WriterCase{"DrawIndexOddAddress", 10,
                   [](u32* b) { return sceGnmDrawIndex(b, 10, 6, 0x1001, 0, 0); }, -1, {}},
        WriterCase{"DrawIndexNullAddress", 10,
                   [](u32* b) { return sceGnmDrawIndex(b, 10, 6, 0, 0, 0); }, -1, {}},
        WriterCase{"DrawIndexShortReservation", 10,
                   [](u32* b) { return sceGnmDrawIndex(b, 9, 6, 0x1000, 0, 0); }, -1, {}},
        WriterCase{"DrawIndexLongReservation", 12,
                   [](u32* b) { return sceGnmDrawIndex(b, 11, 6, 0x1000, 0, 0); }, -1, {}},
        WriterCase{"DrawIndexModifierBit1", 10,
                   [](u32* b) { return sceGnmDrawIndex(b, 10, 6, 0x1000, 2, 0); }, -1, {}},
        WriterCase{"DrawIndexAuto", 9,
                   [](u32* b) { return sceGnmDrawIndexAuto(b, 7, 3, 1); }, 0,
                   [](Builder& e) { e.Packet(Op::DrawIndexAuto, {3, 2}).NopTo(7); }},
        WriterCase{"DrawIndexAutoModifierBit28", 7,
                   [](u32* b) { return sceGnmDrawIndexAuto(b, 7, 3, 0x10000000); }, -1, {}},
        WriterCase{"DrawIndexAutoWrongReservation", 8,
                   [](u32* b) { return sceGnmDrawIndexAuto(b, 8, 3, 0); }, -1, {}},
        WriterCase{"DrawIndexOffsetPredicated", 10,
                   [](u32* b) { return sceGnmDrawIndexOffset(b, 9, 100, 24, 0x12345679); }, 0,
                   [](Builder& e) {
                       // Bit 0 of 0x12345679 sets the predicate and the other bits are dropped,
                       // even bit 28, which DrawIndexAuto refuses. The count 24 again appears
                       // twice, around the index offset 100.
                       e.Packet(Op::DrawIndexOffset2, {24, 100, 24, 0}, kPred).NopTo(9);
                   }},
        WriterCase{"DrawIndexIndirectVertexStage", 9,
                   [](u32* b) { return sceGnmDrawIndexIndirect(b, 9, 0x40, 2, 0, 5, 0); }, 0,
                   [](Builder& e) {
                       // The first register argument is 0 and is written as plain 0, not as the
                       // stage's base offset. Only a nonzero one, here 5, is turned into a
                       // user-data offset. The multi draws below follow the same rule.
                       e.Packet(Op::DrawIndexIndirect,
                                {0x40, 0, UserData(Reg::SpiShaderUserDataVs0, 5), 0})
                           .NopTo(9);
                   }},
        WriterCase{"DrawIndexIndirectStage7", 9,
                   [](u32* b) { return sceGnmDrawIndexIndirect(b, 9, 0, 7, 1, 1, 0); }, -1, {}},
        WriterCase{"DrawIndexIndirectSgpr16", 9,
                   [](u32* b) { return sceGnmDrawIndexIndirect(b, 9, 0, 2, 16, 1, 0); }, -1, {}},
        WriterCase{"DrawIndirectExportStage", 9,
                   [](u32* b) { return sceGnmDrawIndirect(b, 9, 0x80, 4, 1, 2, 1); }, 0,
                   [](Builder& e) {
                       // Stage 4 resolves to the Es registers, and both register arguments are
                       // nonzero, so both get the base. The next case passes stage 3, which is
                       // accepted here without a base: its 4 and 5 reach the packet unchanged.
                       e.Packet(Op::DrawIndirect,
                                {0x80, UserData(Reg::SpiShaderUserDataEs0, 1),
                                 UserData(Reg::SpiShaderUserDataEs0, 2), 2},
                                kPred)
                           .NopTo(9);
                   }},
        WriterCase{"DrawIndirectStageWithoutUserData", 9,
                   [](u32* b) { return sceGnmDrawIndirect(b, 9, 0, 3, 4, 5, 0); }, 0,
                   [](Builder& e) { e.Packet(Op::DrawIndirect, {0, 4, 5, 2}).NopTo(9); }},
        WriterCase{"DrawIndexIndirectMultiLocalStage", 11,
                   [](u32* b) { return sceGnmDrawIndexIndirectMulti(b, 11, 0x20, 9, 6, 3, 0, 1); },
                   0,
                   [](Builder& e) {
                       // Stage 6 selects the Ls base. 9 is the draw count and 20 the byte stride
                       // of one indexed argument record, five dwords. The seven-dword packet
                       // leaves four for the filler.
                       e.Packet(Op::DrawIndexIndirectMulti,
                                {0x20, UserData(Reg::SpiShaderUserDataLs0, 3), 0, 9, 20, 0}, kPred)
                           .NopTo(11);
                   }},
        WriterCase{"DrawIndexIndirectMultiStage3", 11,
                   [](u32* b) { return sceGnmDrawIndexIndirectMulti(b, 11, 0, 1, 3, 0, 0, 0); },
                   -1, {}},
        WriterCase{"DrawIndirectMultiStage3", 11,
                   [](u32* b) { return sceGnmDrawIndirectMulti(b, 11, 0x10, 4, 3, 1, 2, 0); }, 0,
                   [](Builder& e) {
                       // Stage 3 adds no base, so 1 and 2 are written as given, whereas the
                       // indexed variant above refuses that stage. The stride is 16 bytes because
                       // a record without an index has four dwords.
                       e.Packet(Op::DrawIndirectMulti, {0x10, 1, 2, 4, 16, 2}).NopTo(11);
                   }},
        WriterCase{"DrawIndirectMultiStage7", 11,
                   [](u32* b) { return sceGnmDrawIndirectMulti(b, 11, 0, 1, 7, 0, 0, 0); }, -1,
                   {}},
        WriterCase{"DrawIndexIndirectCountMultiNoCount", 16,
                   [](u32* b) {
                       // The zero after the draw count 8 is the count address, and passing none is
                       // allowed.
                       return sceGnmDrawIndexIndirectCountMulti(b, 16, 0x30, 8, 0, 2, 1, 0, 0);
                   },
                   0,
                   [](Builder& e) {
                       // This writer starts with a three-dword Nop, so the draw packet sits at
                       // dword 3. Its ten dwords end at 13, and a second three-dword Nop fills up
                       // to 16. Without a count address, the two address dwords and the one before
                       // the draw count stay 0.
                       e.NopTo(3)
                           .Packet(Op::DrawIndexIndirectCountMulti,
                                   {0x30, UserData(Reg::SpiShaderUserDataVs0, 1), 0, 0, 8, 0, 0,
                                    20, 0})
                           .NopTo(16);
                   }},
        WriterCase{"DrawIndexIndirectCountMultiWithCount", 16,
                   [](u32* b) {
                       // The count address has a nonzero high half, to check that both halves
                       // arrive.
                       return sceGnmDrawIndexIndirectCountMulti(b, 16, 0x30, 8, 0x0000000500000040,
                                                                4, 0, 2, 1);
                   },
                   0,
                   [](Builder& e) {
                       // 0x40000000 appears only when a count address is given. The address
                       // follows the draw count as 0x40 and then 5. Here the first register
                       // argument is 0 and the second is 2, the reverse of the case above.
                       e.NopTo(3)
                           .Packet(Op::DrawIndexIndirectCountMulti,
                                   {0x30, 0, UserData(Reg::SpiShaderUserDataEs0, 2), 0x40000000, 8,
                                    0x40, 5, 20, 0},
                                   kPred)
                           .NopTo(16);
                   }},
        WriterCase{"DrawIndexIndirectCountMultiStage5", 16,
                   [](u32* b) {
                       // Stage 5 lies between accepted stages, so a plain range check on the stage
                       // would not be enough to pass this.
                       return sceGnmDrawIndexIndirectCountMulti(b, 16, 0, 1, 0, 5, 0, 0, 0);
                   },
                   -1, {}},
        WriterCase{"DispatchDirect", 9,
                   [](u32* b) { return sceGnmDispatchDirect(b, 9, 4, 2, 1, 0x1F); }, 0,
                   [](Builder& e) {
                       // Of the flags 0x1F, bits 3 and 4 reach the initiator, bit 0 of the
                       // initiator is set regardless, and bits 1 and 2 are dropped: 0x18 + 1 =
                       // 0x19. Bit 0 of the flags sets the predicate instead. DispatchIndirect
                       // shows the same with 0x08, which gives 0x09 and no predicate.
                       e.Packet(Op::DispatchDirect, {4, 2, 1, 0x19}, kComputePred).NopTo(9);
                   }},
        WriterCase{"DispatchDirectTooManyGroups", 9,
                   [](u32* b) { return sceGnmDispatchDirect(b, 9, 0x80000000, 1, 1, 0); }, -1,
                   {}},
        WriterCase{"DispatchIndirect", 8,
                   [](u32* b) { return sceGnmDispatchIndirect(b, 7, 0x24, 0x08); }, 0,
                   [](Builder& e) { e.Packet(Op::DispatchIndirect, {0x24, 0x09}, kCompute).NopTo(7); }},
        WriterCase{"DispatchIndirectOnMec", 8,
                   [](u32* b) { return sceGnmDispatchIndirectOnMec(b, 8, 0x0000000700001000, 1); },
                   0,
                   [](Builder& e) {
                       // This form takes a full 64-bit address, split into 0x1000 and 7, where
                       // DispatchIndirect takes a one-dword offset. The address must be nonzero
                       // and a multiple of four, as the two cases after it show.
                       e.Packet(Op::DispatchIndirect, {0x1000, 7, 1}, kComputePred).NopTo(8);
                   }},
        WriterCase{"DispatchIndirectOnMecMisaligned", 8,
                   [](u32* b) { return sceGnmDispatchIndirectOnMec(b, 8, 0x1002, 0); }, -1, {}},
        WriterCase{"DispatchIndirectOnMecNull", 8,
                   [](u32* b) { return sceGnmDispatchIndirectOnMec(b, 8, 0, 0); }, -1, {}},
        WriterCase{"SetVgtControl", 4, [](u32* b) { return sceGnmSetVgtControl(b, 3, 0xFF, 1, 1); },
                   0, [](Builder& e) { e.SetContext(Reg::IaMultiVgtParam, {0x100FF}); }},
        WriterCase{"SetVgtControlWdSwitch2", 3,
                   [](u32* b) { return sceGnmSetVgtControl(b, 3, 0xFF, 1, 2); }, -1, {}},
        WriterCase{"SetVgtControlGroupTooLarge", 3,
                   [](u32* b) { return sceGnmSetVgtControl(b, 3, 0x100, 0, 0); }, -1, {}},
        WriterCase{"ResetVgtControl", 3, [](u32* b) { return sceGnmResetVgtControl(b, 3); }, 0,
                   [](Builder& e) { e.SetContext(Reg::IaMultiVgtParam, {0xFF}); }},
        WriterCase{"ResetVgtControlWrongReservation", 4,
                   [](u32* b) { return sceGnmResetVgtControl(b, 4); }, -1, {}}),
    CaseName);

// A text marker's packet: header, tag, the name with its NUL, zeros to the end.
void TextMarker(Builder& e, u32 tag, const std::string& name, u32 body) {
    // The whole marker takes 4 * body + 8 bytes, which must equal the reservation: body 7 gives 36
    // bytes, or 9 dwords.
    e.Raw({Header(Op::Nop, body), tag});
    e.BytesAt(8, name.c_str(), name.size() + 1);
    // For "frame" with body 7 the text ends at byte 14, leaving 22 zeros. A body too small for the
    // name would wrap this unsigned difference to a huge length, so body has to match the name.
    const std::string zeros(4 * body + 8 - (name.size() + 9), '\0');
    e.BytesAt(static_cast<u32>(name.size() + 9), zeros.data(), zeros.size());
}

// Kept apart from DrawWriters so that the markers and waits get their own case names.
class MarkerWriters : public testing::TestWithParam<WriterCase> {};
TEST_P(MarkerWriters, WriteTheBuildersPackets) {
    RunWriterCase(GetParam());
}

// The reservation a marker needs depends on the length of its name: six dwords for an empty one
// and nine for five bytes, with eight and ten both refused. A colour marker with five bytes needs
// ten.
INSTANTIATE_TEST_SUITE_P(
    Markers, MarkerWriters,
    testing::Values(
        WriterCase{"PushEmptyName", 8, [](u32* b) { return sceGnmInsertPushMarker(b, 6, ""); }, 0,
                   [](Builder& e) { TextMarker(e, QmTest::Pm4::kMarkerPush, "", 4); }},
        WriterCase{"PushFiveBytes", 10,
                   [](u32* b) { return sceGnmInsertPushMarker(b, 9, "frame"); }, 0,
                   [](Builder& e) { TextMarker(e, QmTest::Pm4::kMarkerPush, "frame", 7); }},
        WriterCase{"PushFiveBytesShort", 10,
                   [](u32* b) { return sceGnmInsertPushMarker(b, 8, "frame"); }, -1, {}},
        WriterCase{"PushFiveBytesLong", 10,
                   [](u32* b) { return sceGnmInsertPushMarker(b, 10, "frame"); }, -1, {}},
        WriterCase{"PushNullName", 10,
                   [](u32* b) { return sceGnmInsertPushMarker(b, 6, nullptr); }, -1, {}},
        WriterCase{"SetFiveBytes", 9, [](u32* b) { return sceGnmInsertSetMarker(b, 9, "frame"); },
                   0, [](Builder& e) { TextMarker(e, QmTest::Pm4::kMarkerSet, "frame", 7); }},
        WriterCase{"PushColorEmptyName", 10,
                   [](u32* b) { return sceGnmInsertPushColorMarker(b, 9, "", 0xAABBCCDD); }, 0,
                   [](Builder& e) {
                       // Bytes 9 to 16 keep what they held; the colour is at byte 17.
                       e.Raw({Header(Op::Nop, 7), QmTest::Pm4::kMarkerPushColor});
                       // Only the terminator is written for an empty name, so the eight bytes
                       // after it are not part of the expectation.
                       const unsigned char nul = 0;
                       e.BytesAt(8, &nul, 1);
                       const u32 colour = 0xAABBCCDD;
                       // The colour comes eight bytes after the end of the text: 8 + 1 + 8 = 17.
                       // That is not a dword boundary, hence the write by byte offset.
                       e.BytesAt(17, &colour, 4);
                       // The colour ends at byte 21 and the nine dwords at 36, so 15 zeros remain.
                       const std::string zeros(36 - 21, '\0');
                       e.BytesAt(21, zeros.data(), zeros.size());
                   }},
        WriterCase{"PushColorFiveBytes", 10,
                   [](u32* b) { return sceGnmInsertPushColorMarker(b, 10, "frame", 0x11223344); },
                   0,
                   [](Builder& e) {
                       e.Raw({Header(Op::Nop, 8), QmTest::Pm4::kMarkerPushColor});
                       // Six bytes, because the terminator is copied along with the five letters.
                       e.BytesAt(8, "frame", 6);
                       const u32 colour = 0x11223344;
                       // By the same rule as for the empty name, 8 + 6 + 8 = 22. Bytes 14 to 21
                       // are skipped.
                       e.BytesAt(22, &colour, 4);
                       // Ten dwords are 40 bytes and the colour ends at 26, which leaves 14 zeros.
                       const std::string zeros(40 - 26, '\0');
                       e.BytesAt(26, zeros.data(), zeros.size());
                   }},
        WriterCase{"PushColorFiveBytesShort", 10,
                   [](u32* b) { return sceGnmInsertPushColorMarker(b, 9, "frame", 0); }, -1, {}},
        WriterCase{"Pop", 7, [](u32* b) { return sceGnmInsertPopMarker(b, 6); }, 0,
                   [](Builder& e) { e.Packet(Op::Nop, {QmTest::Pm4::kMarkerPop, 0, 0, 0, 0}); }},
        WriterCase{"PopWrongReservation", 7, [](u32* b) { return sceGnmInsertPopMarker(b, 7); }, -1,
                   {}},
        WriterCase{"DingDong", 5, [](u32* b) { return sceGnmInsertDingDongMarker(b, 4); }, 0,
                   [](Builder& e) { e.Packet(Op::Nop, {0, 0, 0}); }},
        WriterCase{"DingDongWrongReservation", 5,
                   [](u32* b) { return sceGnmInsertDingDongMarker(b, 5); }, -1, {}},
        WriterCase{"ComputeWaitOnRegister", 15,
                   [](u32* b) { return sceGnmComputeWaitOnAddress(b, 14, 0x8000, 0xF0, 3, 7); }, 0,
                   [](Builder& e) {
                       // The leading Nop has only its header and first body dword written; dwords
                       // 2 and 3 are skipped by moving to 4. The wait fills dwords 4 to 10 and the
                       // filler the last three. The call passes the mask 0xF0 before the reference
                       // 7, but the packet holds them the other way round.
                       e.Raw({Header(Op::Nop, 3), 0})
                           .At(4)
                           .Packet(Op::WaitRegMem, {3, 0x8000, 0, 7, 0xF0, 0xA})
                           .NopTo(14);
                   }},
        WriterCase{"ComputeWaitOnMemory", 14,
                   [](u32* b) {
                       // The address has a high half and is not a multiple of four, and the
                       // compare function 0xD has a bit above the low three.
                       return sceGnmComputeWaitOnAddress(b, 14, 0x100000006, 0xFFFFFFFF, 0xD, 1);
                   },
                   0,
                   [](Builder& e) {
                       // The low address 6 is rounded down to 4 and the high half is 1. Of the
                       // function 0xD the low three bits remain, 5, and 0x10 selects memory
                       // instead of a register: 0x15.
                       e.Raw({Header(Op::Nop, 3), 0})
                           .At(4)
                           .Packet(Op::WaitRegMem, {0x15, 4, 1, 1, 0xFFFFFFFF, 0xA})
                           .NopTo(14);
                   }},
        WriterCase{"ComputeWaitWrongReservation", 15,
                   [](u32* b) { return sceGnmComputeWaitOnAddress(b, 15, 0x8000, 1, 3, 0); }, -1,
                   {}}),
    CaseName);

// The reservations are the ones the cases above accept, such as 10 for DrawIndex and 7 for
// DrawIndexAuto, so that a wrong size can't be the reason for the refusal.
TEST(Writers, RefuseANullBuffer) {
    EXPECT_EQ(sceGnmDrawIndex(nullptr, 10, 3, 0x1000, 0, 0), -1);
    EXPECT_EQ(sceGnmDrawIndexAuto(nullptr, 7, 3, 0), -1);
    EXPECT_EQ(sceGnmDrawIndexOffset(nullptr, 9, 0, 3, 0), -1);
    EXPECT_EQ(sceGnmDrawIndexIndirect(nullptr, 9, 0, 2, 0, 0, 0), -1);
    EXPECT_EQ(sceGnmDrawIndirect(nullptr, 9, 0, 2, 0, 0, 0), -1);
    EXPECT_EQ(sceGnmDrawIndexIndirectMulti(nullptr, 11, 0, 1, 2, 0, 0, 0), -1);
    EXPECT_EQ(sceGnmDrawIndirectMulti(nullptr, 11, 0, 1, 2, 0, 0, 0), -1);
    EXPECT_EQ(sceGnmDrawIndexIndirectCountMulti(nullptr, 16, 0, 1, 0, 2, 0, 0, 0), -1);
    EXPECT_EQ(sceGnmDispatchDirect(nullptr, 9, 1, 1, 1, 0), -1);
    EXPECT_EQ(sceGnmDispatchIndirect(nullptr, 7, 0, 0), -1);
    EXPECT_EQ(sceGnmDispatchIndirectOnMec(nullptr, 8, 0x1000, 0), -1);
    EXPECT_EQ(sceGnmSetVgtControl(nullptr, 3, 0, 0, 0), -1);
    EXPECT_EQ(sceGnmResetVgtControl(nullptr, 3), -1);
    EXPECT_EQ(sceGnmInsertPushMarker(nullptr, 6, ""), -1);
    EXPECT_EQ(sceGnmInsertSetMarker(nullptr, 6, ""), -1);
    EXPECT_EQ(sceGnmInsertPushColorMarker(nullptr, 9, "", 0), -1);
    EXPECT_EQ(sceGnmInsertPopMarker(nullptr, 6), -1);
    EXPECT_EQ(sceGnmInsertDingDongMarker(nullptr, 4), -1);
    EXPECT_EQ(sceGnmComputeWaitOnAddress(nullptr, 14, 0x8000, 1, 3, 0), -1);
    EXPECT_EQ(sceGnmInsertWaitFlipDone(nullptr, 7, 1, 0), -1);
}

TEST(Writers, UnsupportedDrawsStopTheProcess) {
    // In this style the child process runs the test binary afresh instead of only forking, which
    // matters when other threads may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(sceGnmDrawIndexMultiInstanced(), testing::ExitedWithCode(23), "Unreachable code!");
    EXPECT_EXIT(sceGnmDrawIndirectCountMulti(), testing::ExitedWithCode(23), "Unreachable code!");
    // Unlike the two calls above, these return 0 and let the process go on.
    EXPECT_EQ(sceGnmDrawOpaqueAuto(), 0);
    EXPECT_EQ(sceGnmInsertThreadTraceMarker(), 0);
}

} // namespace
