#pragma once

// llvm-mc's reading of x86-64 bytes, for the tests that check the bytes the
// co-op rules write into game code.

#include <span>
#include <string>
#include <vector>

#include "common/types.h"

namespace CoopRulesTest {

inline constexpr const char* kLlvmMc = "/usr/bin/llvm-mc-14";

/// "F3 0F 10 05".
std::string HexText(std::span<const u8> bytes);

struct Disassembly {
    std::vector<std::string> instructions; ///< "mnemonic operands", blanks collapsed, comments cut
    bool invalid = false;                  ///< llvm-mc found no whole instruction somewhere
};

/// llvm-mc's reading of the bytes (Intel syntax, immediates in hex).
Disassembly Disassemble(std::span<const u8> bytes);
/// The same, failing the test when a byte run is no whole instruction.
std::vector<std::string> DisassembleOne(std::span<const u8> bytes);

} // namespace CoopRulesTest
