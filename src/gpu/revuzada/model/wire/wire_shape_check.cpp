#include "model/wire/wire_shape_check.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "model/wire/schema/shapes.h"

namespace QuillmoorCoop {

namespace {

// The protobuf runtime refuses deeper nesting, so no valid input goes past it.
constexpr int kMaxDepth = 100;

struct Reader {
    const uint8_t* at;
    const uint8_t* end;

    [[gnu::always_inline]] bool Varint(uint64_t& value) {
        // Most values here are tags, lengths and small numbers: one byte.
        if (at != end && *at < 0x80) [[likely]] {
            value = *at++;
            return true;
        }
        if (end - at >= 10) {
            // Room for the longest varint: no end checks per byte. Ten bytes
            // that all go on fail below as well.
            const uint8_t* p = at;
            uint64_t result = 0;
            for (int shift = 0; shift < 64; shift += 7) {
                const uint8_t byte = *p++;
                result |= static_cast<uint64_t>(byte & 0x7f) << shift;
                if ((byte & 0x80) == 0) {
                    value = result;
                    at = p;
                    return true;
                }
            }
        }
        value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (at == end) {
                return false;
            }
            const uint8_t byte = *at++;
            value |= static_cast<uint64_t>(byte & 0x7f) << shift;
            if ((byte & 0x80) == 0) {
                return true;
            }
        }
        return false;
    }

    /// Steps over a varint whose value is not needed.
    [[gnu::always_inline]] bool SkipVarint() {
        if (end - at >= 8) {
            // The first byte without the continuation bit ends the varint.
            uint64_t word = 0;
            std::memcpy(&word, at, sizeof(word));
            const uint64_t stops = ~word & 0x8080808080808080ull;
            if (stops != 0) {
                at += static_cast<unsigned>(std::countr_zero(stops)) / 8 + 1;
                return true;
            }
        }
        uint64_t value = 0;
        return Varint(value);
    }

    [[gnu::always_inline]] bool Skip(uint64_t count) {
        if (count > static_cast<uint64_t>(end - at)) {
            return false;
        }
        at += count;
        return true;
    }
};

const Shapes::FieldShape* FindField(int32_t message, uint32_t number) {
    const Shapes::MessageShape& shape = Shapes::kMessages[message];
    const Shapes::FieldShape* first = Shapes::kFields + shape.first;
    const Shapes::FieldShape* last = first + shape.count;
    const Shapes::FieldShape* found = std::lower_bound(
        first, last, number,
        [](const Shapes::FieldShape& field, uint32_t n) { return field.number < n; });
    return found != last && found->number == number ? found : nullptr;
}

/// What a one-byte tag in a given message asks of the walk when its value
/// only needs stepping over; everything else (sub-messages, groups, end
/// tags, wrong wire types, bad numbers) takes the general path.
enum TagStep : uint8_t {
    kGeneral = 0,
    kVarint,       ///< step over a varint
    kFixed64,      ///< step over 8 bytes
    kFixed32,      ///< step over 4 bytes
    kBytes,        ///< step over a length and that many bytes
    kCountedBytes, ///< the same, a string of a known field: one record
    kMessage,      ///< a sub-message of a known field: one record, walked
};

/// What a one-byte tag of a message is to the block check (FlatMessage).
enum FlatStep : uint8_t {
    kNotFlat = 0,
    kFlatVarint,  ///< a varint field
    kFlatMessage, ///< a sub-message of a varint message: one record
};

// Below these lengths the walk field by field is as quick as the block checks
// (measured with varint bodies and world-log batches).
constexpr std::size_t kVarintBlocksFrom = 24;
constexpr std::size_t kSubMessageBlocksFrom = 64;

/// Per message, the step of each one-byte tag, worked out once from the same
/// shapes and rules as the general path.
struct TagSteps {
    std::vector<uint8_t> steps;
    /// For kMessage steps, the shape index of the sub-message.
    std::vector<int32_t> messages;
    /// Per message, whether it is a varint message: every tag of wire type 0
    /// and a number from 1 to 15 is a kVarint step in it (each number is a
    /// varint field or unknown), and none of these numbers is repeated (whose
    /// packed form the block check would not take).
    std::vector<uint8_t> varint_message;
    /// Per message and first byte of a tag, a FlatStep (kNotFlat for the
    /// first byte of a longer tag).
    std::vector<uint8_t> flat_steps;
    /// Per message, which block check to try: FlatVarints for a varint
    /// message, FlatMessage for one with sub-message fields of varint messages
    /// (kFlatMessage steps) and no fields of other kinds, none for any other
    /// (whose bytes would seldom pass).
    enum BlockCheck : uint8_t { kNoBlockCheck = 0, kVarintBlocks, kSubMessageBlocks };
    std::vector<uint8_t> block_check;
    /// Per message, the length from which its block check is tried. No
    /// length reaches it for a message without one.
    std::vector<std::size_t> blocks_from;
    // Out of line: inlined into Steps(), it would make every call of it save
    // the registers that only the first one needs.
    [[gnu::noinline]] TagSteps()
        : steps(Shapes::kMessageCount * 128, kGeneral),
          messages(Shapes::kMessageCount * 128, Shapes::kNoMessage),
          varint_message(Shapes::kMessageCount, 1),
          flat_steps(Shapes::kMessageCount * 256, kNotFlat),
          block_check(Shapes::kMessageCount, kNoBlockCheck),
          blocks_from(Shapes::kMessageCount, std::numeric_limits<std::size_t>::max()) {
        for (std::size_t m = 0; m < Shapes::kMessageCount; ++m) {
            for (uint32_t tag = 0; tag < 128; ++tag) {
                steps[m * 128 + tag] = StepOf(static_cast<int32_t>(m), tag);
                if (steps[m * 128 + tag] == kMessage) {
                    messages[m * 128 + tag] = FindField(static_cast<int32_t>(m), tag >> 3)->message;
                }
                if ((tag & 7) == 0 && tag != 0) {
                    const Shapes::FieldShape* field = FindField(static_cast<int32_t>(m), tag >> 3);
                    if (steps[m * 128 + tag] != kVarint || (field != nullptr && field->packable)) {
                        varint_message[m] = 0;
                    }
                }
            }
        }
        for (std::size_t m = 0; m < Shapes::kMessageCount; ++m) {
            for (std::size_t tag = 0; tag < 128; ++tag) {
                const std::size_t at = m * 128 + tag;
                if (steps[at] == kVarint) {
                    flat_steps[m * 256 + tag] = kFlatVarint;
                } else if (steps[at] == kMessage && varint_message[messages[at]] != 0) {
                    flat_steps[m * 256 + tag] = kFlatMessage;
                    block_check[m] = kSubMessageBlocks;
                }
            }
            const Shapes::MessageShape& shape = Shapes::kMessages[m];
            for (uint32_t f = shape.first; f < shape.first + shape.count; ++f) {
                const Shapes::FieldShape& field = Shapes::kFields[f];
                if (field.number >= 16 || field.packable ||
                    flat_steps[m * 256 + (field.number << 3 | field.wire_type)] == kNotFlat) {
                    block_check[m] = kNoBlockCheck;
                }
            }
            if (varint_message[m] != 0) {
                block_check[m] = kVarintBlocks;
            }
            if (block_check[m] == kVarintBlocks) {
                blocks_from[m] = kVarintBlocksFrom;
            } else if (block_check[m] == kSubMessageBlocks) {
                blocks_from[m] = kSubMessageBlocksFrom;
            }
        }
    }
    static uint8_t StepOf(int32_t message, uint32_t tag) {
        const uint32_t number = tag >> 3;
        const uint32_t wire = tag & 7;
        if (number == 0) {
            return kGeneral;
        }
        const Shapes::FieldShape* field = FindField(message, number);
        if (field == nullptr) {
            switch (wire) {
            case 0: return kVarint;
            case 1: return kFixed64;
            case 2: return kBytes;
            case 5: return kFixed32;
            default: return kGeneral;
            }
        }
        const bool packed = field->packable && wire == 2;
        if (wire != field->wire_type && !packed) {
            return kGeneral;
        }
        if (wire == 2) {
            if (packed) {
                return kBytes;
            }
            return field->message == Shapes::kNoMessage ? kCountedBytes : kMessage;
        }
        switch (wire) {
        case 0: return kVarint;
        case 1: return kFixed64;
        case 5: return kFixed32;
        default: return kGeneral;
        }
    }
};

[[gnu::always_inline]] inline const TagSteps& Steps() {
    static const TagSteps table;
    return table;
}

// What holds over the whole input: the sub-messages and strings of known
// fields still allowed, and the bounds of the input, within which the block
// check reads whole blocks past the end of a message.
struct Budget {
    std::size_t records_left;
    const uint8_t* input_begin;
    const uint8_t* input_end;
};

bool CheckFields(Reader& reader, int32_t message, int depth, uint32_t group, Budget& budget);

// --- The block check ------------------------------------------------------
//
// Most of what a busy world sends is varint fields, and runs of sub-messages
// of them (the entries of a world-log batch). Such bytes are one-byte tags
// each followed by a varint, so the bytes with the high bit clear (stops)
// alternate: the first, third, ... are tags, the second, fourth, ... end a
// varint. The parity of the stops up to each byte, worked out 64 bytes at a
// time with a few shifts, finds every tag without a chain of reads from field
// to field, and all the tags of a block are checked at once against the set
// that a varint message takes (wire type 0, a number other than 0); ten
// continuation bytes in a row are a varint too long. In a message of such
// sub-messages the tags outside that set are those of the sub-messages
// themselves (wire type 2): each is checked against the message's own steps,
// and its length must take it to the next one, or to the message's own
// varint fields before it, which are stepped over as in the walk.
//
// The check only ever says yes to bytes that the walk field by field takes
// as they are, with the same records used: a no says nothing, and the caller
// walks the bytes field by field then. So the verdict is the walk's on any
// input, and bytes of other shapes mostly cost a look at their first tag.

/// Of 64 bytes, those with the high bit clear (stops), and of those the ones
/// that can be a tag of a varint message: wire type 0 and a number other
/// than 0 (for bytes that are no stop, `varint_tags` means nothing).
struct BlockBits {
    uint64_t stops;
    uint64_t varint_tags;
};

[[gnu::always_inline]] inline BlockBits ClassifyBlock(const uint8_t* at) {
#if defined(__SSE2__)
    // Less 8, the stops 8, 16, ..., 120 become 0, 8, ..., 112, with bits 0 to
    // 2 and 7 clear; every other stop keeps one of them set (0 turns into
    // 0xf8). One subtraction and one mask instead of two compares.
    const __m128i eight = _mm_set1_epi8(8);
    const __m128i high_and_wire = _mm_set1_epi8(static_cast<char>(0x87));
    const __m128i zero = _mm_setzero_si128();
    const auto sixteen = [&](int i, uint32_t& high, uint32_t& tags) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * i));
        const __m128i less_eight = _mm_sub_epi8(bytes, eight);
        const __m128i tag = _mm_cmpeq_epi8(_mm_and_si128(less_eight, high_and_wire), zero);
        high = static_cast<uint32_t>(_mm_movemask_epi8(bytes));
        tags = static_cast<uint32_t>(_mm_movemask_epi8(tag));
    };
    uint32_t high[4];
    uint32_t tags[4];
    sixteen(0, high[0], tags[0]);
    sixteen(1, high[1], tags[1]);
    sixteen(2, high[2], tags[2]);
    sixteen(3, high[3], tags[3]);
    const auto join = [](const uint32_t* parts) {
        return uint64_t{parts[0] | parts[1] << 16} | uint64_t{parts[2] | parts[3] << 16} << 32;
    };
    return {~join(high), join(tags)};
#else
    BlockBits bits{0, 0};
    for (unsigned i = 0; i < 64; ++i) {
        bits.stops |= uint64_t{at[i] < 0x80} << i;
        bits.varint_tags |= uint64_t{(at[i] & 0x87) == 0 && at[i] != 0} << i;
    }
    return bits;
#endif
}

/// The bits of the `count` bytes (1 to 64) at `at`, within the input; bits
/// from `count` on are not defined.
[[gnu::always_inline]] inline BlockBits LoadBlock(const uint8_t* at, std::size_t count,
                                                  const Budget& budget) {
    if (budget.input_end - at >= 64) {
        return ClassifyBlock(at);
    }
    if (budget.input_end - budget.input_begin >= 64) {
        // The last 64 bytes of the input hold these.
        const uint8_t* const last = budget.input_end - 64;
        const BlockBits bits = ClassifyBlock(last);
        const auto shift = static_cast<unsigned>(at - last);
        return {bits.stops >> shift, bits.varint_tags >> shift};
    }
    uint8_t copy[64] = {};
    std::memcpy(copy, at, count);
    return ClassifyBlock(copy);
}

/// The alternation of tags and varint ends, carried from block to block.
struct Alternation {
    uint64_t odd_before = 0;  ///< all ones after an odd number of stops
    uint64_t end_before = 1;  ///< the byte before ends a varint (or there is none)
    unsigned more_before = 0; ///< continuation bytes right before
    bool last_is_end = false; ///< the last byte taken ends a varint

    /// Takes the next `count` bytes (1 to 64; fewer only for the last block).
    /// True when they go on the alternation and every varint has at most ten
    /// bytes; `others` gets the tags that no varint message takes.
    [[gnu::always_inline]] bool Take(BlockBits bits, std::size_t count, uint64_t& others) {
        const uint64_t in_range = count == 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
        const uint64_t stops = bits.stops & in_range;
        uint64_t odd = stops;
        odd ^= odd << 1;
        odd ^= odd << 2;
        odd ^= odd << 4;
        odd ^= odd << 8;
        odd ^= odd << 16;
        odd ^= odd << 32;
        odd ^= odd_before;
        const uint64_t tags = stops & odd;
        const uint64_t ends = stops & ~odd;
        // Ten continuation bytes in a row make a varint of more than ten bytes.
        const uint64_t more = ~stops & in_range;
        const uint64_t two = more & (more >> 1);
        const uint64_t four = two & (two >> 2);
        const uint64_t eight = four & (four >> 4);
        const uint64_t out_of_turn = tags ^ ((ends << 1 | end_before) & in_range);
        const uint64_t wrong = out_of_turn | (eight & (two >> 8));
        others = tags & ~bits.varint_tags;
        const bool run_ok = more_before + static_cast<unsigned>(std::countr_one(more)) < 10;
        odd_before = 0 - (odd >> 63);
        end_before = ends >> 63;
        more_before = static_cast<unsigned>(std::countl_one(more));
        last_is_end = ((ends >> (count - 1)) & 1) != 0;
        return wrong == 0 && run_ok;
    }
};

/// The block check of a varint message's `length` bytes (at least one) at
/// `at`: every field one of its varint fields (or an unknown one).
[[gnu::always_inline]] inline bool FlatVarints(const uint8_t* at, std::size_t length,
                                               const Budget& budget) {
    Alternation alternation;
    for (std::size_t done = 0; done < length; done += 64) {
        const std::size_t count = std::min<std::size_t>(64, length - done);
        uint64_t others = 0;
        if (!alternation.Take(LoadBlock(at + done, count, budget), count, others) || others != 0) {
            return false;
        }
    }
    return alternation.last_is_end;
}

/// Steps over the varint fields of a message from `from` to exactly `to`
/// (offsets into its `length` bytes at `at`), as the walk field by field.
bool VarintFieldsBetween(const uint8_t* flat, const uint8_t* at, std::size_t length,
                         std::size_t from, std::size_t to) {
    if (from > to) {
        return false;
    }
    Reader reader{at + from, at + length};
    while (reader.at < at + to) {
        if (flat[*reader.at++] != kFlatVarint || !reader.SkipVarint()) {
            return false;
        }
    }
    return reader.at == at + to;
}

/// The block check of the `length` bytes (at least one) at `at` as a message
/// of shape `message` whose fields are at `depth` and which is not a varint
/// message: its own fields are varint fields and sub-messages of varint
/// messages. The blocks find the tags of the sub-messages (the only tags that
/// no varint message takes); each must be one of this message's, and its
/// sub-message must end where the next one starts, or where its own varint
/// fields that follow end. These checks do not depend on one another, so the
/// fields are not walked one after the other. Takes the records of the
/// sub-messages from the budget when it says yes.
[[gnu::noinline]] bool FlatMessage(const TagSteps& table, const uint8_t* at, std::size_t length,
                                   int32_t message, int depth, Budget& budget) {
    const uint8_t* const flat = table.flat_steps.data() + static_cast<std::size_t>(message) * 256;
    std::size_t expected = 0;  // where the next field of the message itself starts
    std::size_t sub_messages = 0;
    Alternation alternation;
    for (std::size_t block = 0; block < length; block += 64) {
        const std::size_t bytes = std::min<std::size_t>(64, length - block);
        uint64_t others = 0;
        if (!alternation.Take(LoadBlock(at + block, bytes, budget), bytes, others)) {
            return false;
        }
        if (block + bytes == length && !alternation.last_is_end) {
            // A tag on the last byte would have its length read past the end.
            return false;
        }
        for (; others != 0; others &= others - 1) {
            const std::size_t tag = block + static_cast<std::size_t>(std::countr_zero(others));
            if (tag != expected && !VarintFieldsBetween(flat, at, length, expected, tag)) {
                return false;
            }
            if (flat[at[tag]] != kFlatMessage) {
                return false;
            }
            ++sub_messages;
            // Every tag is followed by a varint that ends within the message.
            const std::size_t size = at[tag + 1];
            if (size < 0x80) [[likely]] {
                expected = tag + 2 + size;
                continue;
            }
            Reader value{at + tag + 1, at + length};
            uint64_t long_size = 0;
            if (!value.Varint(long_size) ||
                long_size > static_cast<uint64_t>(value.end - value.at)) {
                return false;
            }
            expected = static_cast<std::size_t>(value.at - at) + long_size;
        }
        if (sub_messages > budget.records_left) {
            // Out of records: the walk field by field stops early, at the
            // same sub-message.
            return false;
        }
    }
    // As the walk field by field: the varint fields after the last
    // sub-message, each sub-message takes a record, and none may be deeper
    // than the limit.
    if (expected != length && !VarintFieldsBetween(flat, at, length, expected, length)) {
        return false;
    }
    if (sub_messages != 0 && depth >= kMaxDepth) {
        return false;
    }
    budget.records_left -= sub_messages;
    return true;
}

// The block check of the message's shape for its `length` bytes at `at`
// (at least TagSteps::blocks_from), with its fields at `depth`.
[[gnu::noinline]] bool BlockCheck(const uint8_t* at, std::size_t length, int32_t message,
                                  int depth, Budget& budget) {
    const TagSteps& table = Steps();
    // A first field that the block check cannot take rules it out at once.
    if (table.flat_steps[static_cast<std::size_t>(message) * 256 + *at] == kNotFlat) {
        return false;
    }
    if (table.block_check[message] == TagSteps::kVarintBlocks) {
        return FlatVarints(at, length, budget);
    }
    return FlatMessage(table, at, length, message, depth, budget);
}

// Walks the `length` bytes at `at` as a message of shape `message` whose
// fields are at `depth`: by the block check where it says yes, else field by
// field.
[[gnu::always_inline]] inline bool CheckMessage(const uint8_t* at, std::size_t length,
                                                int32_t message, int depth, Budget& budget) {
    // Most messages are short: one compare, and no look at the table, for
    // those.
    static_assert(kSubMessageBlocksFrom >= kVarintBlocksFrom);
    if (length >= kVarintBlocksFrom && length >= Steps().blocks_from[message] &&
        BlockCheck(at, length, message, depth, budget)) {
        return true;
    }
    Reader reader{at, at + length};
    return CheckFields(reader, message, depth, 0, budget);
}

// Skips one field's value of the given wire type. A group (start 3 ... end 4
// of the same number) is only ever unknown data in this schema.
bool SkipValue(Reader& reader, uint32_t wire, uint32_t number, int depth, Budget& budget) {
    uint64_t value = 0;
    switch (wire) {
    case 0:
        return reader.SkipVarint();
    case 1:
        return reader.Skip(8);
    case 2:
        return reader.Varint(value) && reader.Skip(value);
    case 3:
        return depth < kMaxDepth &&
               CheckFields(reader, Shapes::kNoMessage, depth + 1, number, budget);
    case 5:
        return reader.Skip(4);
    default:
        return false;
    }
}

// Walks fields until the end of the reader (group 0) or until the end-group tag
// of `group`.
bool CheckFields(Reader& reader, int32_t message, int depth, uint32_t group, Budget& budget) {
    const TagSteps& table = Steps();
    const std::size_t row = static_cast<std::size_t>(message) * 128;
    const uint8_t* const steps = message == Shapes::kNoMessage ? nullptr : table.steps.data() + row;
    while (reader.at != reader.end) {
        if (steps != nullptr) {
            // The run of one-byte tags with simple steps works on a copy of
            // the position held in registers: through the reference, every
            // byte read could alias it and reload it.
            Reader r = reader;
            bool failed = false;
            while (r.at != r.end && *r.at < 0x80) {
                if (r.end - r.at >= 8) {
                    // A one-byte tag and a varint of up to seven bytes read as
                    // one word: the tag and the varint's end come from the same
                    // load, which keeps the chain from field to field short.
                    uint64_t word = 0;
                    std::memcpy(&word, r.at, sizeof(word));
                    const uint64_t stops = ~(word >> 8) & 0x0080808080808080ull;
                    if (steps[word & 0x7f] == kVarint && stops != 0) {
                        r.at += 2 + static_cast<unsigned>(std::countr_zero(stops)) / 8;
                        continue;
                    }
                }
                const uint8_t tag = *r.at;
                const uint8_t step = steps[tag];
                // Varints are most of the fields: tested for first with a
                // plain branch, which predicts far better than a jump table.
                if (step == kVarint) {
                    ++r.at;
                    if (!r.SkipVarint()) {
                        failed = true;
                        break;
                    }
                    continue;
                }
                if (step == kGeneral) {
                    break;
                }
                ++r.at;
                bool ok = false;
                uint64_t length = 0;
                switch (step) {
                case kMessage: {
                    // As the general path below: one record, then the walk of
                    // its bytes one level deeper.
                    if (budget.records_left == 0 || !r.Varint(length) ||
                        length > static_cast<uint64_t>(r.end - r.at) || depth >= kMaxDepth) {
                        break;
                    }
                    --budget.records_left;
                    ok = CheckMessage(r.at, length, table.messages[row + tag], depth + 1, budget);
                    r.at += length;
                    break;
                }
                case kFixed64:
                    ok = r.Skip(8);
                    break;
                case kFixed32:
                    ok = r.Skip(4);
                    break;
                case kCountedBytes:
                    if (budget.records_left == 0) {
                        break;
                    }
                    --budget.records_left;
                    [[fallthrough]];
                default:
                    ok = r.Varint(length) && r.Skip(length);
                    break;
                }
                if (!ok) {
                    failed = true;
                    break;
                }
            }
            if (failed) {
                return false;
            }
            reader.at = r.at;
            if (reader.at == reader.end) {
                break;
            }
        }
        uint64_t tag = 0;
        if (!reader.Varint(tag) || tag > 0xFFFFFFFFu) {
            return false;
        }
        const uint32_t number = static_cast<uint32_t>(tag >> 3);
        const uint32_t wire = static_cast<uint32_t>(tag & 7);
        if (number == 0) {
            return false;
        }
        if (wire == 4) {
            return group != 0 && number == group;
        }
        const Shapes::FieldShape* field =
            message == Shapes::kNoMessage ? nullptr : FindField(message, number);
        if (field == nullptr) {
            if (!SkipValue(reader, wire, number, depth, budget)) {
                return false;
            }
            continue;
        }
        const bool packed = field->packable && wire == 2;
        if (wire != field->wire_type && !packed) {
            return false;
        }
        // Each sub-message or string becomes an object of its own when parsed,
        // however few bytes it takes here.
        if (wire == 2 && !packed) {
            if (budget.records_left == 0) {
                return false;
            }
            --budget.records_left;
        }
        if (wire == 2 && field->message != Shapes::kNoMessage) {
            uint64_t length = 0;
            if (!reader.Varint(length) || length > static_cast<uint64_t>(reader.end - reader.at) ||
                depth >= kMaxDepth) {
                return false;
            }
            if (!CheckMessage(reader.at, length, field->message, depth + 1, budget)) {
                return false;
            }
            reader.at += length;
            continue;
        }
        if (wire == 0) {
            if (!reader.SkipVarint()) {
                return false;
            }
        } else if (!SkipValue(reader, wire, number, depth, budget)) {
            return false;
        }
    }
    return group == 0;
}

} // namespace

bool WireTypesMatch(std::span<const uint8_t> bytes, int32_t message, std::size_t most_records) {
    if (message < 0 || static_cast<std::size_t>(message) >= Shapes::kMessageCount) {
        return false;
    }
    Budget budget{most_records, bytes.data(), bytes.data() + bytes.size()};
    return CheckMessage(bytes.data(), bytes.size(), message, 0, budget);
}

} // namespace QuillmoorCoop
