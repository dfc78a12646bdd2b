#pragma once

// The x86-64 instruction decoder shared by the fault handlers and the guest
// hook code: 64-bit long mode, 64-bit stack width, Intel-syntax text.

#include <string>

#include <Zydis/Zydis.h>

#include "common/types.h"

namespace Common {

class DecoderImpl {
public:
    /// The process-wide decoder, created by its first user.
    static DecoderImpl& Instance();

    DecoderImpl();

    /// Decodes one instruction with all its operands from at most length
    /// bytes. The status is negative (ZYAN_FAILED) when nothing decodes.
    ZyanStatus decodeInstruction(ZydisDecodedInstruction& instruction,
                                 ZydisDecodedOperand* operands, const void* bytes,
                                 u64 length = ZYDIS_MAX_INSTRUCTION_LENGTH) const;

    /// Intel-syntax text of a decoded instruction placed at address (used for
    /// relative targets); at most 255 characters, empty when formatting fails.
    std::string disassembleInst(const ZydisDecodedInstruction& instruction,
                                const ZydisDecodedOperand* operands, u64 address) const;

private:
    ZydisDecoder decoder_;
    ZydisFormatter formatter_;
};

} // namespace Common
