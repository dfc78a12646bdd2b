// A generated trampoline as llvm-objdump reads it: its eleven steps in order.

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "coop_hooks/hook_functions.h"
#include "qmcoop/guest_hooks.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using namespace HookTest;

bool Answer(u64, Core::GuestRegisterSnapshot*) {
    return false;
}

struct Listing {
    std::vector<u64> addresses;
    std::vector<std::string> instructions; ///< "mnemonic operands", blanks collapsed, notes cut
};

Listing Disassemble(const std::string& bytes, u64 address) {
    QmTest::TempDir dir;
    QmTest::WriteFile(dir / "trampoline.bin", bytes);
    // llvm-objdump reads objects only: the bytes become the text of one.
    const QmTest::ProcessResult wrap = QmTest::RunProcess(
        {"/usr/bin/llvm-objcopy-14", "-I", "binary", "-O", "elf64-x86-64",
         "--rename-section=.data=.text,alloc,load,code", (dir / "trampoline.bin").string(),
         (dir / "trampoline.o").string()});
    EXPECT_EQ(wrap.exit_code, 0) << wrap.err;
    const QmTest::ProcessResult run = QmTest::RunProcess(
        {"/usr/bin/llvm-objdump-14", "-d", "-M", "intel", "--no-show-raw-insn",
         fmt::format("--adjust-vma={:#x}", address), (dir / "trampoline.o").string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    Listing listing;
    std::istringstream lines(run.out);
    const std::regex line(R"(^\s*([0-9a-f]+):\s+([^<#]*).*$)");
    for (std::string text; std::getline(lines, text);) {
        std::smatch match;
        if (!std::regex_match(text, match, line)) {
            continue;
        }
        std::string instruction = std::regex_replace(match[2].str(), std::regex(R"(\s+)"), " ");
        while (!instruction.empty() && instruction.back() == ' ') {
            instruction.pop_back();
        }
        listing.addresses.push_back(std::stoull(match[1].str(), nullptr, 16));
        listing.instructions.push_back(instruction);
    }
    return listing;
}

/// The sixteen vector stores of step 4 or loads of step 6.
std::vector<std::string> Vectors(bool store) {
    std::vector<std::string> out;
    for (int i = 0; i < 16; ++i) {
        const std::string slot = fmt::format("ymmword ptr [rsp + {}]", 144 + 32 * i);
        out.push_back(store ? fmt::format("vmovdqu {}, ymm{}", slot, i) : fmt::format("vmovdqu ymm{}, {}", i, slot));
    }
    return out;
}

/// The general registers and the flags from the snapshot (steps 8 and 11).
std::vector<std::string> LoadRegisters() {
    std::vector<std::string> out;
    const std::pair<const char*, int> registers[] = {{"rbx", 8},  {"rcx", 16},  {"rdx", 24},  {"rsi", 32},
                                                     {"rdi", 40}, {"rbp", 48},  {"r8", 64},   {"r9", 72},
                                                     {"r10", 80}, {"r11", 88},  {"r12", 96},  {"r13", 104},
                                                     {"r14", 112}, {"r15", 120}};
    for (const auto& [name, offset] : registers) {
        out.push_back(fmt::format("mov {}, qword ptr [rsp + {}]", name, offset));
    }
    out.insert(out.end(), {"mov rax, qword ptr [rsp + 128]", "push rax", "popfq"});
    return out;
}

std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

TEST(Trampoline, ElevenStepsInOrder) {
    HookImage image;
    const u64 start = image.code_area() + image.CodeBytes();
    ASSERT_TRUE(Core::InstallGuestFunctionResult(image.at(kSum), image.Expected(kSum, 6), 42, Answer));
    const u64 end = image.code_area() + image.CodeBytes();
    const Listing listing = Disassemble(std::string(reinterpret_cast<const char*>(start), end - start), start);
    const std::vector<std::string>& got = listing.instructions;

    const std::vector<std::string> stores = {
        "mov qword ptr [rsp], rax",       "mov qword ptr [rsp + 8], rbx",   "mov qword ptr [rsp + 16], rcx",
        "mov qword ptr [rsp + 24], rdx",  "mov qword ptr [rsp + 32], rsi",  "mov qword ptr [rsp + 40], rdi",
        "mov qword ptr [rsp + 48], rbp",  "mov qword ptr [rsp + 64], r8",   "mov qword ptr [rsp + 72], r9",
        "mov qword ptr [rsp + 80], r10",  "mov qword ptr [rsp + 96], r12",  "mov qword ptr [rsp + 104], r13",
        "mov qword ptr [rsp + 112], r14", "mov qword ptr [rsp + 120], r15", "mov rax, qword ptr [r11 + 656]",
        "mov qword ptr [rsp + 88], rax",  "mov rax, qword ptr [r11 + 664]", "mov qword ptr [rsp + 128], rax",
        "lea rax, [r11 + 800]",           "mov qword ptr [rsp + 56], rax",  "stmxcsr dword ptr [rsp + 136]"};
    const std::vector<std::vector<std::string>> steps = {
        {"lea rsp, [rsp - 800]"},
        {"mov qword ptr [rsp + 656], r11", "pushfq", "pop r11", "mov qword ptr [rsp + 664], r11"},
        {"mov r11, rsp", "and rsp, -16"},
        Concat({stores, Vectors(true)}),
        {"mov r12, rsp", "mov edi, 42", "lea rsi, [r12]",
         fmt::format("movabs rax, {}", reinterpret_cast<u64>(&Answer)), "call rax"},
        Concat({{"mov rsp, r12"}, Vectors(false), {"ldmxcsr dword ptr [rsp + 136]"}}),
        {"test al, al", "jne LEAVE"},
        Concat({LoadRegisters(), {"mov rax, qword ptr [rsp]", "mov rsp, qword ptr [rsp + 56]"}}),
        {"push rbp", "mov rbp, rsp", "push r15"},
        {fmt::format("jmp {:#x}", image.at(kSum + 6))},
        Concat({LoadRegisters(), {"mov rax, qword ptr [rsp]", "mov rsp, qword ptr [rsp + 56]", "ret"}}),
    };
    std::size_t at = 0;
    std::size_t leave_index = 0;
    std::string leave_target;
    for (std::size_t step = 0; step < steps.size(); ++step) {
        SCOPED_TRACE(fmt::format("step {}", step + 1));
        if (step == 10) {
            leave_index = at;
        }
        for (const std::string& expected : steps[step]) {
            ASSERT_LT(at, got.size());
            if (expected == "jne LEAVE") {
                EXPECT_EQ(got[at].rfind("jne 0x", 0), 0u) << got[at];
                leave_target = got[at++].substr(4);
                continue;
            }
            EXPECT_EQ(got[at++], expected);
        }
    }
    EXPECT_EQ(at, got.size());
    // The near jump of step 7 lands on step 11.
    EXPECT_EQ(leave_target, fmt::format("{:#x}", listing.addresses[leave_index]));
}

} // namespace
