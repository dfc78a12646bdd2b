// The default hardware and context state exports against the builder's
// sequences: accepted sizes, the fillers that end at dword 255 (or at the end
// of the context reservation), and the forms chosen by the SDK version.

#include "core/libraries/gnmdriver/gnmdriver.h"
#include "expected_state.h"
#include "writer_cases.h"

namespace {

using namespace Libraries::GnmDriver;
using namespace GnmTest;
namespace Op = QmTest::Pm4::Op;
namespace Reg = QmTest::Pm4::Reg;

// The hardware-state exports: the clear-state prefix, the sequence after its
// own ClearState, and a Nop to dword 255.
void HardwareState(Builder& e, StateVersion v) {
    // The prefix and the sequence end at dword 127, 127, 130 or 136 for Base, V175, V200 and V350,
    // and one Nop covers the rest of the 256.
    ClearStatePackets(e);
    HardwareStatePackets(e, v, false);
    e.NopTo(256);
}

void ContextState(Builder& e) {
    // The packets take 3 + 2 + 2 + 3 + 3 = 13 dwords, so the filler starts at dword 13 and runs to
    // the end of the 32 reserved.
    ContextControl(e);
    e.Packet(Op::ClearState, {0})
        .Packet(Op::NumInstances, {1})
        .SetContext(Reg::VgtIndxOffset, {0})
        .SetContext(Reg::CbColorControl, {0x00CC0010})
        .NopTo(32);
}

void ContextState400(Builder& e) {
    ContextControl(e);
    e.Packet(Op::ClearState, {0});
    // With true the sequence is the shorter one for a context: 91 dwords, which after
    // ContextControl (3) and ClearState (2) put the filler at dword 96. The state used is that of
    // V350.
    HardwareStatePackets(e, StateVersion::V350, true);
    e.NopTo(256);
}

class StateWriters : public testing::TestWithParam<WriterCase> {};
TEST_P(StateWriters, WriteTheBuildersSequences) {
    RunWriterCase(GetParam());
}

// These exports return the number of dwords written, and 0 when they refuse. The hardware and
// dispatch forms need at least 256 dwords and write exactly 256 however large the buffer is. The
// context forms want their exact size: 33 is refused where 32 is right, and 300 where 256 is. The
// casts bring the unsigned counts to the int that a case holds.
INSTANTIATE_TEST_SUITE_P(
    States, StateWriters,
    testing::Values(
        WriterCase{"Hardware", 1000,
                   [](u32* b) { return static_cast<int>(sceGnmDrawInitDefaultHardwareState(b, 1000)); },
                   256, [](Builder& e) { HardwareState(e, StateVersion::Base); }},
        WriterCase{"HardwareTooSmall", 256,
                   [](u32* b) { return static_cast<int>(sceGnmDrawInitDefaultHardwareState(b, 255)); },
                   0, {}},
        WriterCase{"Hardware175", 256,
                   [](u32* b) {
                       return static_cast<int>(sceGnmDrawInitDefaultHardwareState175(b, 256));
                   },
                   256, [](Builder& e) { HardwareState(e, StateVersion::V175); }},
        WriterCase{"Hardware200", 256,
                   [](u32* b) {
                       return static_cast<int>(sceGnmDrawInitDefaultHardwareState200(b, 256));
                   },
                   256, [](Builder& e) { HardwareState(e, StateVersion::V200); }},
        WriterCase{"Hardware350", 300,
                   [](u32* b) {
                       return static_cast<int>(sceGnmDrawInitDefaultHardwareState350(b, 300));
                   },
                   256, [](Builder& e) { HardwareState(e, StateVersion::V350); }},
        WriterCase{"Dispatch", 256,
                   [](u32* b) {
                       return static_cast<int>(sceGnmDispatchInitDefaultHardwareState(b, 256));
                   },
                   256,
                   [](Builder& e) {
                       // The compute flag goes into the headers of the three SH writes; AcquireMem
                       // is expected without it. These packets take 3 × 3 + 7 = 16 dwords, so the
                       // filler covers 240.
                       const QmTest::Pm4::HeaderFlags compute{.compute = true};
                       e.SetSh(Reg::ComputeStaticThreadMgmtSe0, {0xFFFFFFFF}, compute)
                           .SetSh(Reg::ComputeStaticThreadMgmtSe1, {0xFFFFFFFF}, compute)
                           .SetSh(Reg::ComputeResourceLimits, {0x170}, compute)
                           .Packet(Op::AcquireMem, {0x28000000, 0, 0, 0, 0, 0xA})
                           .NopTo(256);
                   }},
        WriterCase{"DispatchTooSmall", 256,
                   [](u32* b) {
                       return static_cast<int>(sceGnmDispatchInitDefaultHardwareState(b, 100));
                   },
                   0, {}},
        WriterCase{"Context", 40,
                   [](u32* b) { return static_cast<int>(sceGnmDrawInitToDefaultContextState(b, 32)); },
                   32, ContextState},
        WriterCase{"ContextWrongSize", 40,
                   [](u32* b) { return static_cast<int>(sceGnmDrawInitToDefaultContextState(b, 33)); },
                   0, {}},
        WriterCase{"Context400", 256,
                   [](u32* b) {
                       return static_cast<int>(sceGnmDrawInitToDefaultContextState400(b, 256));
                   },
                   256, ContextState400},
        WriterCase{"Context400WrongSize", 300,
                   [](u32* b) {
                       return static_cast<int>(sceGnmDrawInitToDefaultContextState400(b, 300));
                   },
                   0, {}}),
    CaseName);

TEST(StateWriters, SequencesHaveTheirLengths) {
    // These are the lengths without the prefix of the hardware exports, which adds 10 dwords to
    // each: 117 becomes 127, 120 becomes 130 and 126 becomes 136.
    EXPECT_EQ(InitSequence(StateVersion::Base).size(), 117u);
    EXPECT_EQ(InitSequence(StateVersion::V175).size(), 117u);
    EXPECT_EQ(InitSequence(StateVersion::V200).size(), 120u);
    EXPECT_EQ(InitSequence(StateVersion::V350).size(), 126u);

    // The fillers of the hardware forms start after 127, 130 and 136 dwords.
    std::vector<u32> buffer(256);
    sceGnmDrawInitDefaultHardwareState175(buffer.data(), 256);
    // A Nop's count field is its total length less 2. Here 256 - 127 = 129 dwords remain, so the
    // field is 0x7F; the later forms leave 126 (0x7C) and 120 (0x76).
    EXPECT_EQ(buffer[127], 0xC07F1000u);
    sceGnmDrawInitDefaultHardwareState200(buffer.data(), 256);
    EXPECT_EQ(buffer[130], 0xC07C1000u);
    sceGnmDrawInitDefaultHardwareState350(buffer.data(), 256);
    EXPECT_EQ(buffer[136], 0xC0761000u);
}

TEST(StateWriters, InternalFormsFollowTheSdkVersion) {
    // sdk_version is shared by the whole library. The checks below are EXPECTs, so a failure still
    // reaches the line that restores it.
    const u32 saved = sdk_version;
    std::vector<u32> buffer(256);
    // Below 0x4000000 the internal forms act as the 32-dword one and refuse 256; from that version
    // on it is the other way round. The size export has to agree with what the command export
    // accepts.
    sdk_version = 0x3500000;
    EXPECT_EQ(sceGnmDrawInitToDefaultContextStateInternalSize(), 32u);
    EXPECT_EQ(sceGnmDrawInitToDefaultContextStateInternalCommand(buffer.data(), 256), 0u);
    EXPECT_EQ(sceGnmDrawInitToDefaultContextStateInternalCommand(buffer.data(), 32), 32u);
    // The filler's header after 13 dwords: 19 remain, and 19 - 2 = 0x11.
    EXPECT_EQ(buffer[13], 0xC0111000u);
    sdk_version = 0x4000000;
    EXPECT_EQ(sceGnmDrawInitToDefaultContextStateInternalSize(), 256u);
    EXPECT_EQ(sceGnmDrawInitToDefaultContextStateInternalCommand(buffer.data(), 32), 0u);
    EXPECT_EQ(sceGnmDrawInitToDefaultContextStateInternalCommand(buffer.data(), 256), 256u);
    // The filler of the 256-dword form: 160 dwords from dword 96, and 160 - 2 = 0x9E.
    EXPECT_EQ(buffer[96], 0xC09E1000u);
    sdk_version = saved;
}

} // namespace
