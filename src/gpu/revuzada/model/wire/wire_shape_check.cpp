#include "model/wire/wire_shape_check.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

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

/// Per message, the step of each one-byte tag, worked out once from the same
/// shapes and rules as the general path.
struct TagSteps {
    std::vector<uint8_t> steps;
    /// For kMessage steps, the shape index of the sub-message.
    std::vector<int32_t> messages;
    TagSteps()
        : steps(Shapes::kMessageCount * 128, kGeneral),
          messages(Shapes::kMessageCount * 128, Shapes::kNoMessage) {
        for (std::size_t m = 0; m < Shapes::kMessageCount; ++m) {
            for (uint32_t tag = 0; tag < 128; ++tag) {
                steps[m * 128 + tag] = StepOf(static_cast<int32_t>(m), tag);
                if (steps[m * 128 + tag] == kMessage) {
                    messages[m * 128 + tag] = FindField(static_cast<int32_t>(m), tag >> 3)->message;
                }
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

const TagSteps& Steps() {
    static const TagSteps table;
    return table;
}

// Sub-messages and strings of known fields still allowed, over the whole input.
struct Budget {
    std::size_t records_left;
};

bool CheckFields(Reader& reader, int32_t message, int depth, uint32_t group, Budget& budget);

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
                    Reader inner{r.at, r.at + length};
                    ok = CheckFields(inner, table.messages[row + tag], depth + 1, 0, budget);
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
            Reader inner{reader.at, reader.at + length};
            if (!CheckFields(inner, field->message, depth + 1, 0, budget)) {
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
    Reader reader{bytes.data(), bytes.data() + bytes.size()};
    Budget budget{most_records};
    return CheckFields(reader, message, 0, 0, budget);
}

} // namespace QuillmoorCoop
