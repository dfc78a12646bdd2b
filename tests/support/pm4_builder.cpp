#include "support/pm4_builder.h"

#include <cstring>
#include <stdexcept>

namespace QmTest::Pm4 {

std::vector<u32> Builder::Pattern(u32 n) {
    std::vector<u32> old(n);
    for (u32 i = 0; i < n; ++i) {
        old[i] = 0xEE000000u + i;
    }
    return old;
}

Builder& Builder::At(u32 at) {
    pos = at;
    return *this;
}

Builder& Builder::Raw(std::initializer_list<u32> values) {
    for (const u32 value : values) {
        if (pos >= dwords.size()) {
            throw std::out_of_range("the packets run past the buffer");
        }
        dwords[pos++] = value;
    }
    return *this;
}

Builder& Builder::Packet(u32 opcode, std::initializer_list<u32> body, HeaderFlags flags) {
    Raw({Header(opcode, static_cast<u32>(body.size()), flags)});
    return Raw(body);
}

Builder& Builder::SetSh(u32 reg, std::initializer_list<u32> values, HeaderFlags flags) {
    Raw({Header(Op::SetShReg, static_cast<u32>(values.size()) + 1, flags), ShOffset(reg)});
    return Raw(values);
}

Builder& Builder::SetContext(u32 reg, std::initializer_list<u32> values) {
    Raw({Header(Op::SetContextReg, static_cast<u32>(values.size()) + 1), ContextOffset(reg)});
    return Raw(values);
}

Builder& Builder::SetUconfig(u32 reg, std::initializer_list<u32> values) {
    Raw({Header(Op::SetUconfigReg, static_cast<u32>(values.size()) + 1), UconfigOffset(reg)});
    return Raw(values);
}

Builder& Builder::CarriedContext(u32 reg, std::initializer_list<u32> values) {
    Raw({Header(Op::Nop, static_cast<u32>(values.size()) + 1),
         kCarriedContextTag + ContextOffset(reg)});
    return Raw(values);
}

Builder& Builder::BytesAt(u32 byte_offset, const void* bytes, std::size_t n) {
    if (byte_offset + n > dwords.size() * sizeof(u32)) {
        throw std::out_of_range("the bytes run past the buffer");
    }
    std::memcpy(reinterpret_cast<unsigned char*>(dwords.data()) + byte_offset, bytes, n);
    return *this;
}

Builder& Builder::NopTo(u32 end) {
    if (end < pos + 2) {
        throw std::out_of_range("a Nop needs two dwords");
    }
    Raw({Header(Op::Nop, end - pos - 1), 0});
    pos = end;
    return *this;
}

} // namespace QmTest::Pm4
