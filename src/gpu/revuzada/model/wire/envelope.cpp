#include "model/wire/envelope.h"

#include "common/logging/log.h"
#include "model/wire/schema/shapes.h"
#include "model/wire/wire_shape_check.h"

namespace QuillmoorCoop {

std::vector<uint8_t> EncodeEnvelope(const qmcoop::Envelope& envelope) {
    std::vector<uint8_t> bytes(envelope.ByteSizeLong());
    if (!bytes.empty()) {
        // The size was just taken, so the array write cannot run short.
        envelope.SerializeWithCachedSizesToArray(bytes.data());
    }
    return bytes;
}

std::optional<qmcoop::Envelope> DecodeEnvelope(std::span<const uint8_t> bytes) {
    if (bytes.size() > kMaxEnvelopeBytes) {
        LOG_ERROR("Coop.Wire", "envelope of {} bytes refused: the limit is {} bytes", bytes.size(),
                  kMaxEnvelopeBytes);
        return std::nullopt;
    }
    qmcoop::Envelope envelope;
    if (bytes.empty()) {
        return envelope;
    }
    if (!envelope.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
        return std::nullopt;
    }
    // The runtime keeps a known field of the wrong wire type as unknown data;
    // such bytes are not an envelope this schema writes.
    if (!WireTypesMatch(bytes, Shapes::kEnvelope)) {
        return std::nullopt;
    }
    return envelope;
}

} // namespace QuillmoorCoop
