#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

#include "core/decoder/decoder.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

struct DecodeCase {
    const char* name;
    std::vector<u8> bytes;
    ZydisMnemonic mnemonic;
};

void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.name;
}

// Bytes the assembler gives for one line of Intel-syntax text.
std::vector<u8> Assemble(const std::string& text) {
    QmTest::TempDir dir;
    const auto source = dir / "one.s";
    QmTest::WriteFile(source, ".intel_syntax noprefix\n" + text + "\n");
    const auto result = QmTest::RunProcess(
        {QM_LLVM_MC, "--triple=x86_64-unknown-linux-gnu", "-show-encoding", source.string()});
    std::smatch match;
    std::vector<u8> bytes;
    if (result.exit_code != 0 ||
        !std::regex_search(result.out, match, std::regex(R"(encoding: \[([^\]]*)\])"))) {
        ADD_FAILURE() << text << ": " << result.err;
        return bytes;
    }
    const std::string list = match[1].str();
    const std::regex byte("0x([0-9a-f]{2})");
    for (std::sregex_iterator it(list.begin(), list.end(), byte), end;
         it != end; ++it) {
        bytes.push_back(static_cast<u8>(std::stoul((*it)[1].str(), nullptr, 16)));
    }
    return bytes;
}

class Decoder : public testing::TestWithParam<DecodeCase> {};

// The text is checked by assembling it again with llvm-mc: it must give the
// same bytes back.
TEST_P(Decoder, TextAssemblesToTheSameBytes) {
    const auto& param = GetParam();
    ZydisDecodedInstruction instruction;
    ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
    const auto& decoder = Common::DecoderImpl::Instance();
    ASSERT_TRUE(ZYAN_SUCCESS(decoder.decodeInstruction(instruction, operands, param.bytes.data(),
                                                       param.bytes.size())));
    EXPECT_EQ(instruction.length, param.bytes.size());
    EXPECT_EQ(instruction.mnemonic, param.mnemonic);
    const std::string text = decoder.disassembleInst(instruction, operands, 0x10000);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(Assemble(text), param.bytes) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Instructions, Decoder,
    testing::Values(
        DecodeCase{"LoadPointer", {0x48, 0x8B, 0x7F, 0x18}, ZYDIS_MNEMONIC_MOV},
        DecodeCase{"LoadDword", {0x44, 0x8B, 0x57, 0x20}, ZYDIS_MNEMONIC_MOV},
        DecodeCase{"StoreIndexed", {0x48, 0x89, 0x44, 0xCB, 0x08}, ZYDIS_MNEMONIC_MOV},
        DecodeCase{"Vector", {0xC5, 0xFC, 0x29, 0x07}, ZYDIS_MNEMONIC_VMOVAPS},
        DecodeCase{"Push", {0x41, 0x57}, ZYDIS_MNEMONIC_PUSH}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

TEST(Decoder, RelativeOperandsResolveAgainstTheAddress) {
    const u8 bytes[] = {0x48, 0x8B, 0x05, 0x10, 0x00, 0x00, 0x00};  // mov rax, [rip+0x10]
    ZydisDecodedInstruction instruction;
    ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
    const auto& decoder = Common::DecoderImpl::Instance();
    ASSERT_TRUE(ZYAN_SUCCESS(decoder.decodeInstruction(instruction, operands, bytes, sizeof(bytes))));
    EXPECT_EQ(decoder.disassembleInst(instruction, operands, 0x10000),
              "mov rax, [0x0000000000010017]");
}

TEST(Decoder, RefusesWhatDoesNotDecode) {
    const struct {
        std::vector<u8> bytes;
    } cases[] = {{{0x06}}, {{0x48, 0x8B}}, {{0x0F, 0xFF}}};
    ZydisDecodedInstruction instruction;
    ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
    for (const auto& c : cases) {
        EXPECT_TRUE(ZYAN_FAILED(Common::DecoderImpl::Instance().decodeInstruction(
            instruction, operands, c.bytes.data(), c.bytes.size())))
            << int(c.bytes[0]);
    }
}

} // namespace
