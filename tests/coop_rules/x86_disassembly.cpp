/*
 * Turns machine code bytes into instruction text by running llvm-mc on a temporary file and
 * tidying its output. Disassemble does the work and reports undecodable bytes through a flag;
 * DisassembleOne turns that flag into a test failure, with HexText showing the bytes.
 */
#include "x86_disassembly.h"

#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_dir.h"

namespace CoopRulesTest {

std::string HexText(std::span<const u8> bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out += fmt::format("{}{:02X}", i == 0 ? "" : " ", bytes[i]);
    }
    return out;
}

Disassembly Disassemble(std::span<const u8> bytes) {
    QmTest::TempDir dir;
    std::string input;
    for (const u8 b : bytes) {
        input += fmt::format("0x{:02x} ", b);
    }
    QmTest::WriteFile(dir / "in.txt", input);
    const auto result = QmTest::RunProcess(
        {kLlvmMc, "--disassemble", "-triple=x86_64", "--print-imm-hex", (dir / "in.txt").string()});
    // EXPECT records the failure and goes on, so the caller still gets whatever text came out.
    EXPECT_EQ(result.exit_code, 0) << result.err;
    Disassembly out;
    // The flag rests on llvm-mc's message text, not on the exit code.
    out.invalid = result.err.find("invalid instruction encoding") != std::string::npos;
    std::istringstream text(result.out);
    for (std::string line; std::getline(text, line);) {
        std::istringstream words(line.substr(0, line.find('#')));
        std::string word;
        std::string instruction;
        while (words >> word) {
            instruction += instruction.empty() ? word : " " + word;
        }
        // Lines left empty after the comment is cut, and the section directive, are not
        // instructions.
        if (!instruction.empty() && instruction != ".text") {
            out.instructions.push_back(instruction);
        }
    }
    return out;
}

std::vector<std::string> DisassembleOne(std::span<const u8> bytes) {
    const Disassembly d = Disassemble(bytes);
    EXPECT_FALSE(d.invalid) << HexText(bytes);
    return d.instructions;
}

} // namespace CoopRulesTest
