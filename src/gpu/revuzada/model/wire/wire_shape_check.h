#pragma once

// A check of serialized qmcoop bytes against the schema's wire shapes: every
// field that the schema knows must come with the wire type its declaration
// gives (a repeated number also in its packed form), at any depth. The
// protobuf runtime keeps a mismatching field as unknown data instead; the
// co-op reader refuses such input.
//
// One pass over the bytes, before the runtime parses them. Messages of varint
// fields, and messages whose own fields are varints and sub-messages of such
// (a world-log batch), are checked 64 bytes at a time; everything else field
// by field. Both give the same verdict on any input.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

namespace QuillmoorCoop {

/// True when the bytes are a sequence of well-formed fields of the message with
/// shape index `message` (Shapes::kMessages) whose known fields, and those of
/// every nested message, have their declared wire types, and which hold at
/// most `most_records` sub-messages and strings of known fields in all.
bool WireTypesMatch(std::span<const uint8_t> bytes, int32_t message,
                    std::size_t most_records = std::numeric_limits<std::size_t>::max());

} // namespace QuillmoorCoop
