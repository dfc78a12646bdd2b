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

/// Most sub-messages and strings an envelope may hold at all depths. An empty
/// sub-message takes two bytes on the wire but an object of its own once
/// parsed, so the byte limit alone would let 4 MiB become 150 MB; the largest
/// envelopes this system exchanges (a run of entries restating a whole map
/// state of 10000 bits, a snapshot with its tables, a lobby state) stay far
/// below this.
inline constexpr std::size_t kMaxEnvelopeRecords = 65536;

/// The serialized envelope, exactly ByteSizeLong() bytes. An envelope without a
/// body and without unknown fields gives an empty vector. The message must not
/// change while it is encoded (the length is taken first).
std::vector<uint8_t> EncodeEnvelope(const qmcoop::Envelope& envelope);

/// One envelope parsed from the bytes, or empty when they are not one valid
/// envelope: truncated, a wire type that does not match a known field, a nested
/// message that does not parse, invalid UTF-8 in a string field at any depth,
/// more than kMaxEnvelopeBytes, or more than kMaxEnvelopeRecords sub-messages
/// and strings (checked before the runtime parses anything). Unknown fields
/// (an unknown body number among them) are kept; an empty span gives an
/// envelope of kind 0.
std::optional<qmcoop::Envelope> DecodeEnvelope(std::span<const uint8_t> bytes);

} // namespace QuillmoorCoop
