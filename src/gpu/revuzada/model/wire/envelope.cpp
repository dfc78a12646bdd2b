#include "model/wire/envelope.h"

#include "common/logging/log.h"
#include "common/logging/protobuf/protobuf_log.h"
#include "model/wire/schema/shapes.h"
#include "model/wire/wire_shape_check.h"

namespace QuillmoorCoop {

std::vector<uint8_t> EncodeEnvelope(const qmcoop::Envelope& envelope) {
    Common::Log::RouteProtobufLog();
    std::vector<uint8_t> bytes(envelope.ByteSizeLong());
    if (!bytes.empty()) {
        // The size was just taken, so the array write cannot run short.
        envelope.SerializeWithCachedSizesToArray(bytes.data());
    }
    return bytes;
}

std::optional<qmcoop::Envelope> DecodeEnvelope(std::span<const uint8_t> bytes) {
    Common::Log::RouteProtobufLog();
    // One object returned from every path, so that the envelope is parsed
    // where the caller receives it instead of being moved there.
    std::optional<qmcoop::Envelope> envelope;
    if (bytes.size() > kMaxEnvelopeBytes) {
        LOG_ERROR("Coop.Wire", "envelope of {} bytes refused: the limit is {} bytes", bytes.size(),
                  kMaxEnvelopeBytes);
        return envelope;
    }
    if (bytes.empty()) {
        envelope.emplace();
        return envelope;
    }
    // Walked before parsing: the runtime keeps a known field of the wrong wire
    // type as unknown data, and would allocate every record before any count
    // could be looked at.
    if (!WireTypesMatch(bytes, Shapes::kEnvelope, kMaxEnvelopeRecords)) {
        return envelope;
    }
    envelope.emplace();
    if (!envelope->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
        envelope.reset();
    }
    return envelope;
}

} // namespace QuillmoorCoop
