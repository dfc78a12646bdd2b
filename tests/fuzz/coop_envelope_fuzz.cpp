// The co-op envelope reader over arbitrary bytes. Whatever it accepts must be
// within the byte limit, and its encoding must be a fixed point: read back, it
// is accepted again and writes the same bytes. Refusals leave nothing behind
// (the reader keeps no state), so only accepted inputs are checked further.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "model/wire/envelope.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
    const std::span<const std::uint8_t> bytes(data, size);
    const auto envelope = QuillmoorCoop::DecodeEnvelope(bytes);
    if (!envelope) {
        return 0;
    }
    if (size > QuillmoorCoop::kMaxEnvelopeBytes) {
        __builtin_trap();
    }
    const std::vector<std::uint8_t> encoded = QuillmoorCoop::EncodeEnvelope(*envelope);
    if (encoded.size() != envelope->ByteSizeLong()) {
        __builtin_trap();
    }
    const auto again = QuillmoorCoop::DecodeEnvelope(encoded);
    if (!again || again->body_case() != envelope->body_case() ||
        QuillmoorCoop::EncodeEnvelope(*again) != encoded) {
        __builtin_trap();
    }
    return 0;
}
