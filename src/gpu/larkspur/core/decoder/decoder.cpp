/*
 * Wraps one Zydis decoder and one formatter, both configured in the constructor and then only read
 * by the const methods. Callers pass the instruction and operands filled by decodeInstruction on
 * to disassembleInst to get text.
 */
#include "core/decoder/decoder.h"

namespace Common {

DecoderImpl& DecoderImpl::Instance() {
    static DecoderImpl instance;
    return instance;
}

DecoderImpl::DecoderImpl() {
    ZydisDecoderInit(&decoder_, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
    ZydisFormatterInit(&formatter_, ZYDIS_FORMATTER_STYLE_INTEL);
}

// The full decode may write up to ZYDIS_MAX_OPERAND_COUNT operands, so the array needs that many
// entries.
ZyanStatus DecoderImpl::decodeInstruction(ZydisDecodedInstruction& instruction,
                                          ZydisDecodedOperand* operands, const void* bytes,
                                          u64 length) const {
    return ZydisDecoderDecodeFull(&decoder_, bytes, length, &instruction, operands);
}

std::string DecoderImpl::disassembleInst(const ZydisDecodedInstruction& instruction,
                                         const ZydisDecodedOperand* operands,
                                         u64 address) const {
    char buffer[256];
    // Only visible operands are passed, which keeps implicit ones out of the text.
    if (ZYAN_FAILED(ZydisFormatterFormatInstruction(&formatter_, &instruction, operands,
                                                    instruction.operand_count_visible, buffer,
                                                    sizeof(buffer), address, nullptr))) {
        return {};
    }
    return buffer;
}

} // namespace Common
