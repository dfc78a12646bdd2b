// The event-flag readers through the game's own routine (a stub of the image
// jumping into the fake manager), the guest-role test and the team's notes.

#include <bit>
#include <fmt/format.h>

#include "coop_flags/flags_test_base.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "model/rules/flag_table.h"
#include "qmcoop/qmcoop.h"
#include "runtime/fs/file_exports.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace FlagsTest {
namespace {

class EventFlags : public FlagsTestBase {};

// 1000 flags fill 125 bytes, so a block of 128 bytes has room to spare. A flag's number divided by
// 1000 is its block and the remainder its place in it.
constexpr u32 kPerBlock = 1000;
constexpr u32 kBlockBytes = 128;

TEST_F(EventFlags, GeneratedStubRunsThroughTheGameCallAndDisassemblesAsWritten) {
    // Flag 3016 is number 16 of block 3: byte 16 / 8 = 2, bit 16 % 8 = 0 counted from the top,
    // which is the 0x80 in the third byte.
    MakeFlags(kPerBlock, kBlockBytes, {{3, {{0, 0, 0x80}}}});
    EXPECT_TRUE(Coop::EventFlagOn(3016));
    // The count proves that the answer came through the game's routine, called once, and not from
    // reading the block directly.
    EXPECT_EQ(flags->reads(), 1u);
    EXPECT_EQ(flags->last_manager(), flags->manager()) << "the manager goes in rdi";

    // The returned stub bytes are raw code with no file format around them. objcopy wraps them in
    // an ELF object and renames the data section to a code section, because the disassembler's -d
    // shows only code.
    const auto stub = CoopGame::WriteRoutineStub(*game, Coop::kFlagReadRoutine,
                                                 reinterpret_cast<const void*>(&CoopGame::FakeFlagManager::ReadRoutine));
    QmTest::TempDir dir;
    QmTest::WriteFile(dir / "stub.bin", std::string(stub.begin(), stub.end()));
    const auto copied = QmTest::RunProcess({"/usr/bin/objcopy", "-I", "binary", "-O", "elf64-x86-64", "-B", "i386:x86-64",
                                            "--rename-section", ".data=.text,contents,alloc,load,readonly,code",
                                            (dir / "stub.bin").string(), (dir / "stub.o").string()});
    ASSERT_EQ(copied.exit_code, 0) << copied.err;
    const auto shown = QmTest::RunProcess(
        {"/usr/bin/llvm-objdump-14", "-d", "--no-show-raw-insn", "--x86-asm-syntax=intel", (dir / "stub.o").string()});
    ASSERT_EQ(shown.exit_code, 0) << shown.err;
    const std::string& text = shown.out;
    const auto push = text.find("push\trbp");
    const auto mov = text.find("mov\trbp, rsp");
    const auto pop = text.find("pop\trbp");
    // The immediate is matched in decimal, the form in which the disassembler prints it, so the
    // stub has to carry exactly the fake routine's address.
    const auto movabs = text.find(fmt::format("movabs\trax, {}",
                                              reinterpret_cast<u64>(&CoopGame::FakeFlagManager::ReadRoutine)));
    const auto jump = text.find("jmp\trax");
    ASSERT_NE(push, std::string::npos) << text;
    ASSERT_NE(mov, std::string::npos) << text;
    ASSERT_NE(pop, std::string::npos) << text;
    ASSERT_NE(movabs, std::string::npos) << text;
    ASSERT_NE(jump, std::string::npos) << text;
    // The order matters: the frame is taken down again before the jump, so the stack is as it was
    // on entry and the fake routine returns straight to the stub's caller.
    EXPECT_TRUE(push < mov && mov < pop && pop < movabs && movabs < jump) << text;
}

TEST_F(EventFlags, ARunOfEightIsTheByteWhoseTopBitIsTheFirstFlag) {
    const s32 first = 3 * kPerBlock + 16; // block 3, byte 2
    std::vector<u8> bytes(kBlockBytes);
    // 0xA5 is 1010 0101, so of the flags 3016 to 3023 the set ones are 3016, 3018, 3021 and 3023.
    bytes[2] = 0xA5;
    MakeFlags(kPerBlock, kBlockBytes, {{3, {bytes}}});
    const auto where = Core::Quillmoor::FlagBitLocation(first, kPerBlock);
    ASSERT_TRUE(where.has_value());
    EXPECT_EQ(where->group, 3);
    EXPECT_EQ(where->byte, 2u);
    EXPECT_EQ(where->mask, 0x80);

    EXPECT_EQ(Coop::EventFlagBits(first, 8), std::optional<u32>{0xA5});
    EXPECT_TRUE(Coop::EventFlagOn(first));
    EXPECT_FALSE(Coop::EventFlagOn(first + 1));
    EXPECT_TRUE(Coop::EventFlagOn(first + 2));
    // Seven flags from 3017 on leave out the top bit: 010 0101 is 0x25. The last flag of the run
    // lands in the lowest bit of the result.
    EXPECT_EQ(Coop::EventFlagBits(first + 1, 7), std::optional<u32>{0x25});
    // A run of clear flags is an answer of 0, not an absent one.
    EXPECT_EQ(Coop::EventFlagBits(first + 8, 8), std::optional<u32>{0});
    // 33 flags do not fit the 32-bit result, so the answer is absent instead of cut short.
    EXPECT_EQ(Coop::EventFlagBits(first, 33), std::nullopt);
}

TEST_F(EventFlags, WithoutAManagerNothingIsCalledAndNothingLogged) {
    // The first eight flags are all set, so a false answer below can only mean that the read was
    // refused.
    MakeFlags(kPerBlock, kBlockBytes, {{0, {{0xFF}}}});
    world->Put<u64>(game->base() + Coop::kFlagManagerPlace, 0);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(Coop::EventFlagOn(0));
    // The two readers refuse differently: the single flag reads as off, while the run says that
    // there is no answer.
    EXPECT_EQ(Coop::EventFlagBits(0, 8), std::nullopt);
    world->Put<u64>(game->base() + Coop::kFlagManagerPlace, 0x8000); // below the floor
    EXPECT_FALSE(Coop::EventFlagOn(0));
    world->Put<u64>(game->base() + Coop::kFlagManagerPlace, 0x7FFF00000000); // unmapped
    EXPECT_FALSE(Coop::EventFlagOn(0));
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "");
    // Had a bad manager been handed to the routine, the fake would have counted the read.
    EXPECT_EQ(flags->reads(), 0u);
}

TEST_F(EventFlags, AForeignTableIsRefusedAndLoggedOncePerTable) {
    MakeFlags(kPerBlock, kBlockBytes, {{0, {{0xFF}}}});
    ::testing::internal::CaptureStderr();
    // The first eight bytes of the manager hold the address of its table, and that is what the
    // reader checks before it calls into the game. The manager is otherwise intact.
    world->Put<u64>(flags->manager(), game->base() + 0x5320B68);
    EXPECT_FALSE(Coop::EventFlagOn(0));
    EXPECT_EQ(Coop::EventFlagBits(0, 8), std::nullopt);
    world->Put<u64>(flags->manager(), game->base() + 0x5320B70);
    EXPECT_FALSE(Coop::EventFlagOn(0));
    EXPECT_FALSE(Coop::EventFlagOn(0));
    const std::string log = ::testing::internal::GetCapturedStderr();
    // Four refused calls give this text twice: once for each of the two table addresses, however
    // often an address is met again.
    EXPECT_EQ(CountLines(log, "Quillmoor refused a game call: EventFlagOn got an object"), 2) << log;
    EXPECT_EQ(flags->reads(), 0u);
}

TEST_F(EventFlags, WritesGoThroughTheGameRoutine) {
    MakeFlags(kPerBlock, kBlockBytes, {{12, {{}}}});
    EXPECT_TRUE(Coop::SetEventFlag(12005, true));
    // The flag is checked in the fake manager itself and then through the reader, so a writer and
    // a reader that agree on a wrong bit would still fail.
    EXPECT_TRUE(flags->Get(12005));
    EXPECT_TRUE(Coop::EventFlagOn(12005));
    EXPECT_TRUE(Coop::SetEventFlag(12005, false));
    EXPECT_FALSE(Coop::EventFlagOn(12005));
    // Setting and clearing each count as one write, so both went through the routine.
    EXPECT_EQ(flags->writes(), 2u);
}

TEST_F(EventFlags, AGuestIsAGuestOnlyOnceASaveSlotIsOpen) {
    EXPECT_FALSE(Coop::IsPartyGuestRole()) << "no party";
    // Slot -1 stands for no save opened: the controller already says guest, but the role waits for
    // the slot.
    BeGuest(-1);
    EXPECT_FALSE(Coop::IsPartyGuestRole()) << "no save file opened yet";
    Coop::character_slot = 0;
    EXPECT_TRUE(Coop::IsPartyGuestRole());
    // The slot stays 0 here, so the controller alone makes the difference.
    BeHost();
    EXPECT_FALSE(Coop::IsPartyGuestRole());
}

TEST_F(EventFlags, OpeningACharactersSaveFileTakesItsSlot) {
    // The co-op entry is linked in as start-up links it.
    ASSERT_NE(reinterpret_cast<void*>(&qmcoop_install), nullptr);
    // The function is looked up by name in the export table, so the test opens files through the
    // entry listed there and passes whatever watches it.
    void* open = nullptr;
    for (std::size_t i = 0; i < Runtime::Fs::kFileExportCount; ++i) {
        if (std::string_view(Runtime::Fs::kFileExports[i].name) == "sceKernelOpen") {
            open = Runtime::Fs::kFileExports[i].function;
        }
    }
    ASSERT_NE(open, nullptr);
    const auto kernel_open = reinterpret_cast<int (*)(const char*, int, int)>(open);
    BeGuest(-1);
    kernel_open("/app0/eboot.bin", 0, 0);
    EXPECT_EQ(Coop::character_slot.load(), -1);
    EXPECT_FALSE(Coop::IsPartyGuestRole());
    // The slot comes from the number at the end of the path, so 0003 gives slot 3. With the guest
    // controller already set, this open is what completes the role.
    kernel_open("/savedata0/userdata0003", 0, 0); // whether or not it opens
    EXPECT_EQ(Coop::character_slot.load(), 3);
    EXPECT_TRUE(Coop::IsPartyGuestRole());
    // A fifth digit makes it another file. Taken as a number, 00031 would give slot 31, so the
    // slot has to stay at 3.
    kernel_open("/savedata0/userdata00031", 0, 0);
    EXPECT_EQ(Coop::character_slot.load(), 3);
}

TEST_F(EventFlags, TeamNotesDropAfterThirtySeconds) {
    Coop::NoteTeamFlagWrite(100, true);
    // A second write of the same flag replaces its note: with two notes for flag 100 the size
    // checked below would be 3.
    Coop::NoteTeamFlagWrite(100, false); // the later value and time win
    clock->Advance(30000);
    Coop::NoteTeamFlagWrite(200, true);
    EXPECT_EQ(Coop::team_flag_writes.Size(), 2u) << "30000 ms old is still kept";
    clock->Advance(1);
    // The old note goes when a new one is added. Flag 100 is now 30001 ms old and drops out, while
    // 200, only 1 ms old, stays beside 300.
    Coop::NoteTeamFlagWrite(300, true);
    EXPECT_EQ(Coop::team_flag_writes.Size(), 2u) << "the note 30001 ms old is gone";

    Core::Quillmoor::FlagChanges changes{{200, 300, 100}, {}};
    // Flags 200 and 300 still have notes and are taken out of the changes, hence 2. The note of
    // 100 is gone, so that change stays and counts as the game's own.
    EXPECT_EQ(Coop::team_flag_writes.LeaveOut(changes, Coop::SteadyMilliseconds()), 2u);
    EXPECT_EQ(changes.on, std::vector<s32>{100});
}

} // namespace
} // namespace FlagsTest
