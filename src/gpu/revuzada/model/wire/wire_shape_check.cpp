#include "model/wire/wire_shape_check.h"

#include <algorithm>

#include "model/wire/schema/shapes.h"

namespace QuillmoorCoop {

namespace {

// The protobuf runtime refuses deeper nesting, so no valid input goes past it.
constexpr int kMaxDepth = 100;

struct Reader {
    const uint8_t* at;
    const uint8_t* end;

    bool Varint(uint64_t& value) {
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

    bool Skip(uint64_t count) {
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
        return reader.Varint(value);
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
    while (reader.at != reader.end) {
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
        if (!SkipValue(reader, wire, number, depth, budget)) {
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
