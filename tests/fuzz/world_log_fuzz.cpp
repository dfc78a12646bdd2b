// The world-log frame payloads (52 to 61) and the enemy-HP, shown-character
// and host-input payloads over arbitrary bytes. The first byte picks the
// reader (its low four bits: 0-9 frames 52-61, 10-15 the six payloads); bit 7
// also checks that the accepted payload with one more byte is refused, and
// for the payloads of one exact length (the frames, the start and the return
// point) that it is refused cut short too, each cut in a buffer of its own
// size. The rest is the payload.
//
// Every payload a reader accepts must write back to exactly its bytes through
// the matching writer, and read again to the same value. The one field that
// the readers take in part is the shown bits byte of a character, whose bits
// 5-7 are ignored: it writes back with them cleared. A batch (53) writes back
// with the sequence field last + 1 when it has no entries (which the reader
// takes whatever it holds), and with the kind byte of a shown entry as
// 0x10 | (b & 0x0F) (the reader takes any byte 0x10-0x1F). The readers of tables
// (the kills of frames 52 and 55, the shown characters of 56, the HP reports
// of 60) merge repeats into ordered maps, and the kills writer sends at most
// 280 handles, so their written form is only a fixed point: no longer than the
// payload, and read again it writes the same bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "model/coop/world_log_frames.h"
#include "model/coop/world_log_payloads.h"
#include "model/coop/world_log_snapshot_frames.h"

namespace {

using namespace QuillmoorCoop;
using Bytes = std::span<const u8>;

/// The payload with the ignored bits of each character's shown bits cleared:
/// characters of 5 bytes from `first` on.
std::vector<u8> ShownCleared(Bytes payload, std::size_t first) {
    std::vector<u8> out(payload.begin(), payload.end());
    for (std::size_t at = first + 4; at < out.size(); at += 5) {
        out[at] &= 0x1F;
    }
    return out;
}

/// A batch payload (accepted, so every field is there) as its writer writes it.
std::vector<u8> BatchWritten(Bytes payload) {
    std::vector<u8> out(payload.begin(), payload.end());
    const std::size_t text = 1 + out[0];
    const std::size_t count = out[text + 16];
    if (count == 0) {
        u64 last = 0;
        for (int i = 7; i >= 0; --i) {
            last = (last << 8) | out[text + 8 + i];
        }
        ++last;
        for (int i = 0; i < 8; ++i) {
            out[text + 17 + i] = static_cast<u8>(last >> (8 * i));
        }
    }
    for (std::size_t e = 0; e < count; ++e) {
        const std::size_t at = text + 25 + 13 * e;
        if ((out[at] & 0xF0) == 0x10) {
            out[at] = static_cast<u8>(0x10 | (out[at + 9] & 0x0F));
        }
    }
    return out;
}

/// Decodes, writes back and compares with `written` (the payload itself when
/// empty); true when the payload was accepted.
template <typename Decode, typename Encode>
bool RoundTrip(Bytes payload, Decode decode, Encode encode, const std::vector<u8>& written = {}) {
    const auto value = decode(payload);
    if (!value) {
        return false;
    }
    const Bytes expected = written.empty() ? payload : Bytes(written);
    const std::vector<u8> again = encode(*value);
    if (!std::equal(again.begin(), again.end(), expected.begin(), expected.end())) {
        __builtin_trap();
    }
    const auto reread = decode(Bytes(again));
    if (!reread || !(*reread == *value)) {
        __builtin_trap();
    }
    return true;
}

/// For the proposals, whose writer sends at most a fixed number of items (the
/// newest flag events, the first enemies): `trim` cuts a read value to what
/// the writer sends and says whether it cut anything. A value read with more
/// items writes the trimmed form, which then reads back and writes alike.
template <typename Decode, typename Encode, typename Trim>
bool RoundTripTrimmed(Bytes payload, Decode decode, Encode encode, Trim trim) {
    const auto value = decode(payload);
    if (!value) {
        return false;
    }
    auto sent = *value;
    if (!trim(sent)) {
        return RoundTrip(payload, decode, encode);
    }
    const std::vector<u8> written = encode(*value);
    if (written != encode(sent)) {
        __builtin_trap();
    }
    if (!RoundTrip(Bytes(written), decode, encode)) {
        __builtin_trap();
    }
    return true;
}

/// For the table payloads: the written form is a fixed point.
template <typename Decode, typename Encode>
bool Settles(Bytes payload, Decode decode, Encode encode) {
    const auto value = decode(payload);
    if (!value) {
        return false;
    }
    const std::vector<u8> written = encode(*value);
    if (written.size() > payload.size()) {
        __builtin_trap();
    }
    const auto reread = decode(Bytes(written));
    if (!reread || encode(*reread) != written) {
        __builtin_trap();
    }
    return true;
}

/// The reader of `kind` over the payload: accepted or not. Map-state inputs
/// take every byte after the map, so they have no trailing bytes to refuse.
bool Read(unsigned kind, Bytes payload, bool& takes_rest) {
    takes_rest = false;
    switch (kind) {
    case 0:
        return Settles(payload, DecodeWorldLogProposal, EncodeWorldLogProposal);
    case 1:
        return DecodeWorldLogBatch(payload) &&
               RoundTrip(payload, DecodeWorldLogBatch, EncodeWorldLogBatch, BatchWritten(payload));
    case 2:
        return RoundTrip(payload, DecodeWorldLogSnapshotRequest, EncodeWorldLogSnapshotRequest);
    case 3:
        return Settles(payload, DecodeWorldLogSnapshot, EncodeWorldLogSnapshot);
    case 4:
        return Settles(payload, DecodeWorldLogShownSnapshot, EncodeWorldLogShownSnapshot);
    case 5:
        return RoundTripTrimmed(payload, DecodeWorldLogFlagProposal, EncodeWorldLogFlagProposal,
                                [](WorldLogFlagProposal& p) {
                                    if (p.events.size() <= kFlagProposalEvents) {
                                        return false;
                                    }
                                    p.events.erase(p.events.begin(),
                                                   p.events.end() - kFlagProposalEvents);
                                    return true;
                                });
    case 6:
        return RoundTrip(payload, DecodeWorldLogMapStateSnapshot, EncodeWorldLogMapStateSnapshot);
    case 7:
        return RoundTripTrimmed(payload, DecodeWorldLogHpProposal, EncodeWorldLogHpProposal,
                                [](WorldLogHpProposal& p) {
                                    if (p.enemies.size() <= kHpProposalEnemies) {
                                        return false;
                                    }
                                    p.enemies.resize(kHpProposalEnemies);
                                    return true;
                                });
    case 8:
        return Settles(payload, DecodeWorldLogHpSnapshot, EncodeWorldLogHpSnapshot);
    case 9:
        return RoundTrip(payload, DecodeWorldLogFlagsSnapshot, EncodeWorldLogFlagsSnapshot);
    case 10:
        return RoundTrip(payload, DecodeEnemyHp,
                         [](const EnemyHpReport& r) { return EncodeEnemyHp(r.source, r.enemies); });
    case 11:
        return RoundTrip(payload, DecodeShownCharacters,
                         [](const std::vector<CharacterShown>& c) { return EncodeShownCharacters(c); },
                         ShownCleared(payload, 0));
    case 12:
        return RoundTrip(payload, DecodeWorldLogStart,
                         [](const WorldLogStartInput& s) { return EncodeWorldLogStart(s.epoch, s.wipe); });
    case 13:
        return RoundTrip(payload, DecodeWorldLogShow, [](const WorldLogShowInput& s) {
            return EncodeWorldLogShow(s.map, s.characters);
        }, ShownCleared(payload, 4));
    case 14:
        takes_rest = true;
        return RoundTrip(payload, DecodeWorldLogMapStateInput, [](const WorldLogMapStateInput& s) {
            return EncodeWorldLogMapStateInput(s.map, s.state);
        });
    default:
        return RoundTrip(payload, DecodeWorldLogReturnPointInput, EncodeWorldLogReturnPointInput);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const unsigned kind = data[0] & 0x0F;
    const Bytes payload(data + 1, size - 1);
    bool takes_rest = false;
    if (!Read(kind, payload, takes_rest) || (data[0] & 0x80) == 0 || takes_rest) {
        return 0;
    }
    std::vector<u8> longer(payload.begin(), payload.end());
    longer.push_back(0);
    if (Read(kind, longer, takes_rest)) {
        __builtin_trap();
    }
    const bool exact_length = kind <= 9 || kind == 12 || kind == 15;
    for (std::size_t n = 0; exact_length && n < payload.size(); ++n) {
        if (n >= 32 && n + 32 < payload.size()) {
            continue;
        }
        const std::vector<u8> cut(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(n));
        if (Read(kind, cut, takes_rest)) {
            __builtin_trap();
        }
    }
    return 0;
}
