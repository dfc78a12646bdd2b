#pragma once

// The wire shape of every qmcoop message: for each field its number, the wire
// type its declaration gives and, for a message field, which message it holds.
// Generated from qmcoop.proto at build time; the lite runtime has no
// descriptors, and the envelope reader needs this to refuse a known field
// written with the wrong wire type (the runtime would keep it as unknown).

#include <cstddef>
#include <cstdint>

namespace QuillmoorCoop::Shapes {

inline constexpr int32_t kNoMessage = -1;

struct FieldShape {
    uint32_t number;
    uint8_t wire_type;  ///< 0 varint, 1 fixed 64, 2 length-delimited, 5 fixed 32
    bool packable;      ///< a repeated number: its packed form (wire type 2) is taken too
    int32_t message;    ///< index into kMessages for a message field, else kNoMessage
};

struct MessageShape {
    const char* name;  ///< full name, such as "qmcoop.Envelope"
    uint32_t first;    ///< first of its fields in kFields, ascending by number
    uint32_t count;
};

extern const FieldShape kFields[];
extern const MessageShape kMessages[];
extern const std::size_t kMessageCount;
extern const int32_t kEnvelope;  ///< index of qmcoop.Envelope

} // namespace QuillmoorCoop::Shapes
