/*
 * Assembles PM4 packets as dwords in two ways: Builder overwrites a buffer of set length from a
 * cursor onwards and throws when a write would pass its end, while Stream appends and grows. In
 * both, the header is computed from the number of body dwords, and the register setters put the
 * register's offset within its own space before the values. The methods that write return the
 * object, so calls chain in packet order.
 */
#include "support/pm4_builder.h"

#include <cstring>
#include <stdexcept>

namespace QmTest::Pm4 {

// Gives every dword a value that tells its index, so dword 3 holds 0xEE000003 and an untouched or
// shifted dword can be recognised.
std::vector<u32> Builder::Pattern(u32 n) {
    std::vector<u32> old(n);
    for (u32 i = 0; i < n; ++i) {
        old[i] = 0xEE000000u + i;
    }
    return old;
}

// The position is not checked here; Raw checks it when the next dword is written.
Builder& Builder::At(u32 at) {
    pos = at;
    return *this;
}

Builder& Builder::Raw(std::initializer_list<u32> values) {
    for (const u32 value : values) {
        // Checked for each dword, so the values that still fit are already in the buffer when this
        // throws.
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
    // The offset dword counts as body, hence the one added: two values make a body of three.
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

// Laid out like SetContext, but inside a Nop whose first body dword is the tag plus the register's
// offset.
Builder& Builder::CarriedContext(u32 reg, std::initializer_list<u32> values) {
    Raw({Header(Op::Nop, static_cast<u32>(values.size()) + 1),
         kCarriedContextTag + ContextOffset(reg)});
    return Raw(values);
}

// Takes an offset in bytes, not dwords, and leaves the cursor where it was. In a buffer of 4
// dwords, 4 bytes at offset 12 just fit.
Builder& Builder::BytesAt(u32 byte_offset, const void* bytes, std::size_t n) {
    if (byte_offset + n > dwords.size() * sizeof(u32)) {
        throw std::out_of_range("the bytes run past the buffer");
    }
    std::memcpy(reinterpret_cast<unsigned char*>(dwords.data()) + byte_offset, bytes, n);
    return *this;
}

// Covers the dwords up to `end` with one Nop. From 10 to 16 the header is given a body of 5; dword
// 10 takes the header, dword 11 a zero, and 12 to 15 keep what they held.
Builder& Builder::NopTo(u32 end) {
    if (end < pos + 2) {
        throw std::out_of_range("a Nop needs two dwords");
    }
    Raw({Header(Op::Nop, end - pos - 1), 0});
    // Raw moved the cursor by two only; this skips the rest of the body.
    pos = end;
    return *this;
}

Stream& Stream::Raw(std::initializer_list<u32> values) {
    dwords.insert(dwords.end(), values.begin(), values.end());
    return *this;
}

// The values must not be this stream's own dwords, since insert cannot take a range from the
// container it grows.
Stream& Stream::Raw(const std::vector<u32>& values) {
    dwords.insert(dwords.end(), values.begin(), values.end());
    return *this;
}

Stream& Stream::Packet(u32 opcode, std::initializer_list<u32> body, HeaderFlags flags) {
    return Packet(opcode, std::vector<u32>(body), flags);
}

Stream& Stream::Packet(u32 opcode, const std::vector<u32>& body, HeaderFlags flags) {
    // Refused before the header is pushed, so the stream is unchanged after the throw.
    if (body.empty()) {
        throw std::invalid_argument("a type-3 packet has at least one body dword");
    }
    dwords.push_back(Header(opcode, static_cast<u32>(body.size()), flags));
    return Raw(body);
}

namespace {

std::vector<u32> SetBody(u32 offset, std::initializer_list<u32> values) {
    std::vector<u32> body{offset};
    body.insert(body.end(), values.begin(), values.end());
    return body;
}

} // namespace

Stream& Stream::SetConfig(u32 reg, std::initializer_list<u32> values) {
    return Packet(Op::SetConfigReg, SetBody(ConfigOffset(reg), values));
}

Stream& Stream::SetSh(u32 reg, std::initializer_list<u32> values, HeaderFlags flags) {
    return Packet(Op::SetShReg, SetBody(ShOffset(reg), values), flags);
}

Stream& Stream::SetContext(u32 reg, std::initializer_list<u32> values) {
    return Packet(Op::SetContextReg, SetBody(ContextOffset(reg), values));
}

Stream& Stream::SetUconfig(u32 reg, std::initializer_list<u32> values) {
    return Packet(Op::SetUconfigReg, SetBody(UconfigOffset(reg), values));
}

Stream& Stream::WriteData(u64 address, std::initializer_list<u32> values) {
    // Addresses go low half first: 0x123456780 becomes 0x23456780, then 1.
    std::vector<u32> body{WriteDataDstSel(5), static_cast<u32>(address),
                          static_cast<u32>(address >> 32)};
    body.insert(body.end(), values.begin(), values.end());
    return Packet(Op::WriteData, body);
}

// Bits 32 to 47 of the address share a dword with the two selects, so the mask keeps higher
// address bits out of them. The data always takes two dwords, whatever data_sel says.
Stream& Stream::Eop(u64 address, u32 data_sel, u32 int_sel, u64 data, u32 event) {
    return Packet(Op::EventWriteEop,
                  {EventType(event) | EventIndex(5), static_cast<u32>(address),
                   (static_cast<u32>(address >> 32) & 0xFFFF) | DataSel(data_sel) |
                       IntSel(int_sel),
                   static_cast<u32>(data), static_cast<u32>(data >> 32)});
}

Stream& Stream::WaitMemory(u64 address, u32 function, u32 reference, u32 mask) {
    return Packet(Op::WaitRegMem,
                  {WaitRegMemFunction(function) | WaitRegMemMemSpace(1), static_cast<u32>(address),
                   static_cast<u32>(address >> 32), reference, mask, 0xA});
}

// The control dword goes in unchanged, so the caller encodes its selects.
Stream& Stream::CopyData(u32 control, u64 source, u64 destination) {
    return Packet(Op::CopyData, {control, static_cast<u32>(source), static_cast<u32>(source >> 32),
                                 static_cast<u32>(destination),
                                 static_cast<u32>(destination >> 32)});
}

Stream& Stream::Event(u32 event) {
    return Packet(Op::EventWrite, {EventType(event) | EventIndex(4)});
}

// Keeps address bits 32 to 39 only; `select` is ORed in as it is and must already be shifted into
// place.
Stream& Stream::Semaphore(u64 address, u32 select) {
    return Packet(Op::MemSemaphore,
                  {static_cast<u32>(address), (static_cast<u32>(address >> 32) & 0xFF) | select});
}

// `constant` changes the opcode alone. The size fills the third dword unmasked, so any other bits
// set in it reach the packet too.
Stream& Stream::IndirectBuffer(u64 address, u32 size, bool constant) {
    return Packet(constant ? Op::IndirectBufferConst : Op::IndirectBuffer,
                  {static_cast<u32>(address), static_cast<u32>(address >> 32) & 0xFFFF, size});
}

} // namespace QmTest::Pm4
