#pragma once

// The envelope codec: every message exchanged with the server world is one
// qmcoop::Envelope, turned into bytes and back here.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "model/wire/enum_names.h"
#include "model/wire/schema/qmcoop.pb.h"

namespace QuillmoorCoop {

/// Largest encoded envelope that DecodeEnvelope accepts. A world snapshot with
/// every table full stays far below it; anything larger is refused before
/// parsing so that outside input cannot make the parser allocate without bound.
inline constexpr std::size_t kMaxEnvelopeBytes = 4u * 1024u * 1024u;

/// The serialized envelope, exactly ByteSizeLong() bytes. An envelope without a
/// body and without unknown fields gives an empty vector. The message must not
/// change while it is encoded (the length is taken first).
std::vector<uint8_t> EncodeEnvelope(const qmcoop::Envelope& envelope);

/// One envelope parsed from the bytes, or empty when they are not one valid
/// envelope: truncated, a wire type that does not match a known field, a nested
/// message that does not parse, invalid UTF-8 in a string field at any depth,
/// or more than kMaxEnvelopeBytes. Unknown fields (an unknown body number
/// among them) are kept; an empty span gives an envelope of kind 0.
std::optional<qmcoop::Envelope> DecodeEnvelope(std::span<const uint8_t> bytes);

} // namespace QuillmoorCoop
