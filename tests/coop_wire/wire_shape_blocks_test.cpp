// World-log batches through the envelope reader: the wire-shape walk checks
// messages of varint fields, and the Entries that hold them, 64 bytes at a
// time. Whatever position a damaged field takes in a batch, and whichever
// level it is at, the verdict is the one of the walk field by field: stated
// in the table below, and compared with the same batch whose every tag is
// padded to two bytes (which no block check takes, so the walk goes field by
// field there).

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/wire/envelope.h"
#include "model/wire/schema/shapes.h"
#include "model/wire/wire_shape_check.h"

namespace {
namespace wire_shape_blocks_test {

using Bytes = std::vector<uint8_t>;

namespace S = QuillmoorCoop::Shapes;

void PutVarint(Bytes& out, uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<uint8_t>(value));
}

/// A tag, in one byte where it fits, or padded with a spare continuation byte.
void PutTag(Bytes& out, uint32_t number, uint32_t wire, bool padded) {
    const uint64_t tag = uint64_t{number} << 3 | wire;
    if (padded) {
        Bytes tight;
        PutVarint(tight, tag);
        tight.back() |= 0x80;
        tight.push_back(0x00);
        out.insert(out.end(), tight.begin(), tight.end());
    } else {
        PutVarint(out, tag);
    }
}

/// One field as it is meant, written out with tight or padded tags.
struct Field {
    uint32_t number;
    uint32_t wire;
    Bytes value;               ///< the bytes after the tag, unless a sub-message
    std::vector<Field> fields; ///< a sub-message's fields, written with its length
    bool message = false;

    void Write(Bytes& out, bool padded) const {
        PutTag(out, number, wire, padded);
        if (!message) {
            out.insert(out.end(), value.begin(), value.end());
            return;
        }
        Bytes body;
        for (const Field& field : fields) {
            field.Write(body, padded);
        }
        PutVarint(out, body.size());
        out.insert(out.end(), body.begin(), body.end());
    }
};

Bytes VarintBytes(uint64_t value) {
    Bytes bytes;
    PutVarint(bytes, value);
    return bytes;
}

Field Varint(uint32_t number, uint64_t value) { return {number, 0, VarintBytes(value), {}}; }
Field Raw(uint32_t number, uint32_t wire, Bytes value) {
    return {number, wire, std::move(value), {}};
}
Field Message(uint32_t number, std::vector<Field> fields) {
    return {number, 2, {}, std::move(fields), true};
}

/// A length-delimited value: the length, then the bytes.
Bytes Delimited(const Bytes& bytes) {
    Bytes out = VarintBytes(bytes.size());
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

// qmcoop.Entry: seq 1, map 2, kind 3, a 4, b 5, all varints. qmcoop.Entries:
// epoch 1, last_seq 2, entries 3. The Entries body of an envelope is 5.
std::vector<Field> EntryFields(uint32_t i) {
    std::vector<Field> fields = {Varint(1, 10001 + i), Varint(2, 0x15000000u + (i % 4) * 0x10000u),
                                 Varint(3, i % 3 == 0 ? 5 : 1),
                                 Varint(4, i % 3 == 0 ? 10000000 + i : 0x4000 + i * 7)};
    if (i % 2 != 0) {
        fields.push_back(Varint(5, 1));
    }
    return fields;
}

struct Batch {
    std::vector<Field> head = {Varint(1, 0x1300000001ull), Varint(2, 10064)};
    std::vector<std::vector<Field>> entries;
    std::vector<Field> tail;

    explicit Batch(uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) {
            entries.push_back(EntryFields(i));
        }
    }
    std::vector<Field> Fields() const {
        std::vector<Field> fields = head;
        for (const auto& entry : entries) {
            fields.push_back(Message(3, entry));
        }
        fields.insert(fields.end(), tail.begin(), tail.end());
        return fields;
    }
    Bytes Entries(bool padded = false) const {
        Bytes bytes;
        for (const Field& field : Fields()) {
            field.Write(bytes, padded);
        }
        return bytes;
    }
    Bytes Envelope(bool padded = false) const {
        Bytes bytes;
        Message(5, Fields()).Write(bytes, padded);
        return bytes;
    }
};

using Change = void (*)(Batch&);

Batch With(uint32_t count, Change change) {
    Batch batch(count);
    change(batch);
    return batch;
}

/// The envelope of a batch of `count` entries after `change`.
std::function<Bytes()> Changed(uint32_t count, Change change) {
    return [count, change] { return With(count, change).Envelope(); };
}

/// An envelope of `count` entries whose entry `at` ends in the given bytes
/// (counted in its length), its length written in two bytes if `padded`.
Bytes EntryEndingIn(uint32_t count, uint32_t at, const Bytes& ending, bool padded = false) {
    const Batch batch(count);
    Bytes entries;
    for (const Field& field : batch.head) {
        field.Write(entries, false);
    }
    for (uint32_t i = 0; i < count; ++i) {
        Bytes entry;
        for (const Field& field : batch.entries[i]) {
            field.Write(entry, false);
        }
        if (i == at) {
            entry.insert(entry.end(), ending.begin(), ending.end());
        }
        entries.push_back(0x1a);
        if (i == at && padded) {
            entries.insert(entries.end(), {static_cast<uint8_t>(entry.size() | 0x80), 0x00});
            entries.insert(entries.end(), entry.begin(), entry.end());
        } else {
            const Bytes body = Delimited(entry);
            entries.insert(entries.end(), body.begin(), body.end());
        }
    }
    Bytes envelope = {0x2a};
    const Bytes body = Delimited(entries);
    envelope.insert(envelope.end(), body.begin(), body.end());
    return envelope;
}

/// The envelope with the length of the last entry changed by `change` (the
/// envelope's and the batch's lengths kept).
Bytes LastEntryLengthChanged(uint32_t count, int change) {
    const Batch batch(count);
    Bytes envelope = batch.Envelope();
    // The last entry is the last field of the batch, and one-byte lengths
    // stay one byte here.
    Bytes last;
    for (const Field& field : batch.entries.back()) {
        field.Write(last, false);
    }
    const std::size_t length_at = envelope.size() - last.size() - 1;
    EXPECT_EQ(envelope[length_at], last.size());
    envelope[length_at] = static_cast<uint8_t>(static_cast<int>(last.size()) + change);
    return envelope;
}

int32_t MessageIndex(const char* name) {
    for (std::size_t m = 0; m < S::kMessageCount; ++m) {
        if (std::string(S::kMessages[m].name) == name) {
            return static_cast<int32_t>(m);
        }
    }
    ADD_FAILURE() << "no message " << name;
    return 0;
}

struct BatchCase {
    const char* name;
    std::function<Bytes()> bytes;
    bool accepted;
};

void PrintTo(const BatchCase& batch, std::ostream* out) { *out << batch.name; }

const Bytes kElevenByteVarint = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x81, 0x01};
const Bytes kTenByteVarint = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01};

const BatchCase kBatches[] = {
    {"WorldLogBatch", [] { return Batch(64).Envelope(); }, true},
    {"BatchPastOneStretchOfBlocks", [] { return Batch(400).Envelope(); }, true},
    {"BatchWithoutEntries", [] { return Batch(0).Envelope(); }, true},
    {"EmptyEntries", Changed(100, [](Batch& b) {
         for (auto& entry : b.entries) {
             entry.clear();
         }
     }),
     true},
    {"EntriesOfOneField", Changed(100, [](Batch& b) {
         for (auto& entry : b.entries) {
             entry.resize(1);
         }
     }),
     true},
    {"ZeroValuesWrittenOut",
     Changed(64, [](Batch& b) { b.entries[20] = {Varint(1, 0), Varint(3, 0)}; }), true},
    {"TenByteVarintInAnEntry",
     Changed(64, [](Batch& b) { b.entries[30][0] = Raw(1, 0, kTenByteVarint); }), true},
    {"UnknownVarintFieldInAnEntry",
     Changed(64, [](Batch& b) { b.entries[30].push_back(Varint(9, 77)); }), true},
    {"UnknownFixedFieldsInAnEntry", Changed(64, [](Batch& b) {
         b.entries[30].push_back(Raw(9, 5, {1, 2, 3, 4}));
         b.entries[31].push_back(Raw(10, 1, {1, 2, 3, 4, 5, 6, 7, 8}));
     }),
     true},
    {"UnknownBytesFieldInAnEntry",
     Changed(64, [](Batch& b) { b.entries[30].push_back(Raw(9, 2, Delimited({7, 8, 9}))); }),
     true},
    {"UnknownGroupInAnEntry",
     Changed(64, [](Batch& b) { b.entries[30].push_back(Raw(9, 3, {0x08, 0x01, 0x4c})); }), true},
    {"UnknownFieldsBetweenEntries", Changed(64, [](Batch& b) {
         b.tail = {Varint(7, 5), Raw(8, 2, Delimited({1, 2})), Message(3, EntryFields(99))};
     }),
     true},
    {"BatchFieldsAfterTheEntries", Changed(64, [](Batch& b) {
         b.tail = b.head;
         b.head.clear();
     }),
     true},
    {"EntryOfMoreThan127Bytes", Changed(64, [](Batch& b) {
         for (uint32_t i = 0; i < 30; ++i) {
             b.entries[10].push_back(Varint(6 + i % 10, 1u << 20));
         }
     }),
     true},
    {"PaddedTagsEverywhere", [] { return Batch(64).Envelope(true); }, true},
    {"PaddedLengthOfAnEntry", [] { return EntryEndingIn(64, 20, {}, true); }, true},

    {"BodyAsFixed64", [] { return Bytes{0x29, 1, 2, 3, 4, 5, 6, 7, 8}; }, false},
    {"EpochAsFixed32", Changed(64, [](Batch& b) { b.head[0] = Raw(1, 5, {1, 2, 3, 4}); }), false},
    // Bytes that read as a sub-message of varints, under a number that takes
    // a varint.
    {"LastSeqAsLengthDelimitedHoldingVarints",
     Changed(64, [](Batch& b) { b.tail = {Raw(2, 2, Delimited({0x08, 0x01, 0x10, 0x02}))}; }),
     false},
    {"EntriesAsVarint", Changed(64, [](Batch& b) { b.tail = {Varint(3, 5)}; }), false},
    {"EntriesAsVarintBeforeTheEntries",
     Changed(64, [](Batch& b) { b.head.insert(b.head.begin() + 1, Varint(3, 5)); }), false},
    {"SeqAsFixed64InTheFirstEntry",
     Changed(64, [](Batch& b) { b.entries[0][0] = Raw(1, 1, {1, 2, 3, 4, 5, 6, 7, 8}); }), false},
    {"SeqAsFixed64InTheLastEntry",
     Changed(64, [](Batch& b) { b.entries[63][0] = Raw(1, 1, {1, 2, 3, 4, 5, 6, 7, 8}); }), false},
    {"KindAsStringInAnEntry",
     Changed(64, [](Batch& b) { b.entries[40][2] = Raw(3, 2, Delimited({'a'})); }), false},
    {"WrongWireTypePastOneStretchOfBlocks",
     Changed(400, [](Batch& b) { b.entries[300][1] = Raw(2, 5, {1, 2, 3, 4}); }), false},
    {"FieldNumberZeroInAnEntry",
     Changed(64, [](Batch& b) { b.entries[30].push_back(Varint(0, 5)); }), false},
    {"ElevenByteVarintInAnEntry",
     Changed(64, [](Batch& b) { b.entries[30][0] = Raw(1, 0, kElevenByteVarint); }), false},
    {"EndGroupInAnEntry", [] { return EntryEndingIn(64, 30, {0x2c}); }, false},
    {"VarintRunningPastItsEntry", [] { return EntryEndingIn(64, 30, {0x20, 0x80}); }, false},
    {"TagWithoutValueEndingAnEntry", [] { return EntryEndingIn(64, 30, {0x20}); }, false},
    {"LastEntryLongerThanTheBatch", [] { return LastEntryLengthChanged(64, 1); }, false},
    {"LastEntryOneByteShort", [] { return LastEntryLengthChanged(64, -1); }, false},
};

class BatchTest : public testing::TestWithParam<BatchCase> {};

TEST_P(BatchTest, GetsTheVerdictOfTheWalkFieldByField) {
    const BatchCase& batch = GetParam();
    const Bytes bytes = batch.bytes();
    testing::internal::CaptureStderr();
    const auto decoded = QuillmoorCoop::DecodeEnvelope(bytes);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(decoded.has_value(), batch.accepted);
    if (decoded.has_value()) {
        EXPECT_EQ(decoded->body_case(), qmcoop::Envelope::kEntries);
    }
}

INSTANTIATE_TEST_SUITE_P(Envelope, BatchTest, testing::ValuesIn(kBatches),
                         [](const auto& info) { return std::string(info.param.name); });

// The accepted batches of the table read back as what was written, padded
// tags and lengths or not.
TEST(WireShapeBlocks, AcceptedBatchesReadAsWritten) {
    for (const Bytes& envelope :
         {Batch(64).Envelope(), Batch(64).Envelope(true), EntryEndingIn(64, 20, {}, true)}) {
        const auto decoded = QuillmoorCoop::DecodeEnvelope(envelope);
        ASSERT_TRUE(decoded.has_value());
        ASSERT_EQ(decoded->entries().entries_size(), 64);
        EXPECT_EQ(decoded->entries().epoch(), 0x1300000001ull);
        for (uint32_t i = 0; i < 64; ++i) {
            const qmcoop::Entry& entry = decoded->entries().entries(static_cast<int>(i));
            EXPECT_EQ(entry.seq(), 10001 + i);
            EXPECT_EQ(entry.a(), i % 3 == 0 ? 10000000 + i : 0x4000 + i * 7);
            EXPECT_EQ(entry.b(), i % 2);
        }
    }
}

// Every entry of a batch in turn with a known field of the wrong wire type,
// so that it sits at every position in the blocks; and the same for fields
// of the batch itself between the entries (one that breaks the run of
// varints, one that does not).
TEST(WireShapeBlocks, WrongWireTypeInEachEntryInTurnIsRefused) {
    constexpr uint32_t kCount = 300;
    const Batch batch(kCount);
    std::vector<Bytes> fields;  // the batch's fields, written out once
    for (const Field& field : batch.Fields()) {
        field.Write(fields.emplace_back(), false);
    }
    const auto envelope = [](const std::vector<Bytes>& parts) {
        Bytes body;
        for (const Bytes& part : parts) {
            body.insert(body.end(), part.begin(), part.end());
        }
        Bytes bytes = {0x2a};
        const Bytes delimited = Delimited(body);
        bytes.insert(bytes.end(), delimited.begin(), delimited.end());
        return bytes;
    };
    ASSERT_TRUE(QuillmoorCoop::DecodeEnvelope(envelope(fields)).has_value());
    const std::size_t first = batch.head.size();
    for (uint32_t at = 0; at < kCount; ++at) {
        std::vector<Field> wrong_entry = batch.entries[at];
        wrong_entry[3] = Raw(4, 5, {1, 2, 3, 4});
        std::vector<Bytes> parts = fields;
        parts[first + at].clear();
        Message(3, wrong_entry).Write(parts[first + at], false);
        EXPECT_FALSE(QuillmoorCoop::DecodeEnvelope(envelope(parts)).has_value()) << "entry " << at;
        for (const Bytes& wrong_field : {Bytes{0x0d, 1, 2, 3, 4}, Bytes{0x18, 0x05}}) {
            parts = fields;
            const auto before = parts.begin() + static_cast<std::ptrdiff_t>(first + at);
            parts.insert(before, wrong_field);
            EXPECT_FALSE(QuillmoorCoop::DecodeEnvelope(envelope(parts)).has_value())
                << "field of tag " << int{wrong_field[0]} << " before entry " << at;
        }
        // A varint field of the batch between entries is taken.
        parts = fields;
        parts.insert(parts.begin() + static_cast<std::ptrdiff_t>(first + at), Bytes{0x10, 0x05});
        EXPECT_TRUE(QuillmoorCoop::DecodeEnvelope(envelope(parts)).has_value())
            << "last_seq before entry " << at;
    }
}

// A batch cut short inside each of its entries in turn, at every byte, with
// the cut entry's length saying where it now ends: whole fields are taken,
// and a field cut in two is refused, wherever the cut falls in the blocks.
TEST(WireShapeBlocks, EntryCutAtEveryByteIsTakenOnlyAtFieldEnds) {
    constexpr uint32_t kCount = 250;
    const int32_t entries_shape = MessageIndex("qmcoop.Entries");
    const Batch batch(kCount);
    Bytes before;  // the batch's fields before the entry that is cut
    for (const Field& field : batch.head) {
        field.Write(before, false);
    }
    int cuts = 0;
    for (uint32_t at = 0; at < kCount; ++at) {
        Bytes entry;
        std::vector<std::size_t> field_ends = {0};
        for (const Field& field : batch.entries[at]) {
            field.Write(entry, false);
            field_ends.push_back(entry.size());
        }
        for (std::size_t cut = 0; cut <= entry.size(); ++cut) {
            Bytes bytes = before;
            bytes.push_back(0x1a);
            const auto cut_at = entry.begin() + static_cast<std::ptrdiff_t>(cut);
            const Bytes kept = Delimited(Bytes(entry.begin(), cut_at));
            bytes.insert(bytes.end(), kept.begin(), kept.end());
            const bool at_field_end =
                std::find(field_ends.begin(), field_ends.end(), cut) != field_ends.end();
            EXPECT_EQ(QuillmoorCoop::WireTypesMatch(bytes, entries_shape), at_field_end)
                << "entry " << at << " cut after " << cut << " bytes";
            ++cuts;
        }
        Message(3, batch.entries[at]).Write(before, false);
    }
    EXPECT_GT(before.size(), 4096u + 64u);
    EXPECT_GT(cuts, 4000);
}

/// `count` bytes of unknown varint fields of an entry (number 6, two or
/// three bytes each); `count` is at least 2.
std::vector<Field> Filler(std::size_t count) {
    std::vector<Field> fields;
    for (; count > 3; count -= 2) {
        fields.push_back(Varint(6, 0));
    }
    fields.push_back(count == 3 ? Raw(6, 0, {0x80, 0x00}) : Varint(6, 0));
    return fields;
}

// A varint of ten bytes is taken and one of eleven refused wherever it
// starts in the blocks, also across the edge of one: in an entry alone and
// in an entry of a batch.
TEST(WireShapeBlocks, VarintLengthIsCheckedAtEveryOffset) {
    const int32_t entries_shape = MessageIndex("qmcoop.Entries");
    const int32_t entry_shape = MessageIndex("qmcoop.Entry");
    for (const bool too_long : {false, true}) {
        for (std::size_t offset = 2; offset < 140; ++offset) {
            std::vector<Field> entry = Filler(offset);
            entry.push_back(Raw(1, 0, too_long ? kElevenByteVarint : kTenByteVarint));
            entry.push_back(Varint(2, 300));
            Bytes alone;
            for (const Field& field : entry) {
                field.Write(alone, false);
            }
            EXPECT_EQ(QuillmoorCoop::WireTypesMatch(alone, entry_shape), !too_long)
                << "offset " << offset << (too_long ? ", eleven bytes" : ", ten bytes");
            Batch batch(3);
            batch.entries.insert(batch.entries.begin() + 1, entry);
            EXPECT_EQ(QuillmoorCoop::WireTypesMatch(batch.Entries(), entries_shape), !too_long)
                << "offset " << offset << (too_long ? ", eleven bytes" : ", ten bytes")
                << " in a batch";
        }
    }
}

/// A random varint value of 1 to 10 bytes.
uint64_t RandomValue(std::mt19937_64& random) {
    const unsigned bits = static_cast<unsigned>(random() % 64) + 1;
    return random() >> (64 - bits);
}

/// One random field of an entry: mostly its own varints, some unknown fields
/// of every wire type, and now and then damage that the walk refuses.
Field RandomEntryField(std::mt19937_64& random) {
    const uint32_t pick = static_cast<uint32_t>(random() % 100);
    if (pick < 70) {
        return Varint(1 + static_cast<uint32_t>(random() % 5), RandomValue(random));
    }
    if (pick < 82) {
        return Varint(6 + static_cast<uint32_t>(random() % 20), RandomValue(random));
    }
    if (pick < 86) {
        return Raw(6 + static_cast<uint32_t>(random() % 20), 5, {1, 2, 3, 4});
    }
    if (pick < 90) {
        return Raw(6 + static_cast<uint32_t>(random() % 20), 2, Delimited({0x80, 0x80}));
    }
    if (pick < 93) {
        // A known number of the wrong wire type.
        return Raw(1 + static_cast<uint32_t>(random() % 5), 1, {1, 2, 3, 4, 5, 6, 7, 8});
    }
    if (pick < 96) {
        return Raw(1 + static_cast<uint32_t>(random() % 5), 0, kElevenByteVarint);
    }
    return Varint(0, 1);
}

// Batches of random entries, some damaged, some with fields of the batch
// between them: the block check (tight tags) and the walk field by field
// (padded tags) agree on every one, with and without records to spare, and
// on each entry alone.
TEST(WireShapeBlocks, RandomBatchesGetTheSameVerdictWithPaddedTags) {
    const int32_t entries_shape = MessageIndex("qmcoop.Entries");
    const int32_t entry_shape = MessageIndex("qmcoop.Entry");
    std::mt19937_64 random(20240611);
    int accepted = 0;
    int refused = 0;
    for (int round = 0; round < 300; ++round) {
        // Most batches undamaged, so that both verdicts come up often.
        const bool damaged = random() % 3 == 0;
        Batch batch(0);
        const uint32_t count = static_cast<uint32_t>(random() % (round % 10 == 0 ? 400 : 40));
        for (uint32_t i = 0; i < count; ++i) {
            std::vector<Field> entry;
            const uint32_t fields = static_cast<uint32_t>(random() % (i % 16 == 0 ? 40 : 8));
            for (uint32_t f = 0; f < fields; ++f) {
                Field field = RandomEntryField(random);
                if (!damaged) {
                    field = Varint(1 + static_cast<uint32_t>(random() % 15), RandomValue(random));
                }
                entry.push_back(field);
            }
            if (damaged && random() % 30 == 0) {
                // A varint that runs on past the end of its entry; last, so
                // that the bytes it takes are the same whichever way the
                // tags are written.
                entry.push_back(Raw(4, 0, {0x80}));
            }
            batch.entries.push_back(entry);
        }
        switch (random() % 8) {
        case 0:
            batch.tail.push_back(Varint(2, RandomValue(random)));
            break;
        case 1:
            batch.tail.push_back(Raw(9, 5, {1, 2, 3, 4}));
            break;
        case 2:
            // A number of the batch that takes a varint, holding what reads
            // as varint fields.
            batch.tail.push_back(Raw(1 + static_cast<uint32_t>(random() % 2), 2,
                                     Delimited({0x08, 0x01, 0x18, 0x05})));
            break;
        default:
            break;
        }
        const Bytes tight = batch.Entries(false);
        const Bytes padded = batch.Entries(true);
        for (const std::size_t records :
             {std::size_t{count / 2}, std::size_t{count}, std::size_t{1} << 20}) {
            const bool verdict = QuillmoorCoop::WireTypesMatch(tight, entries_shape, records);
            EXPECT_EQ(verdict, QuillmoorCoop::WireTypesMatch(padded, entries_shape, records))
                << "round " << round << " records " << records;
            (verdict ? accepted : refused) += 1;
        }
        for (const auto& fields : batch.entries) {
            Bytes entry_tight;
            Bytes entry_padded;
            for (const Field& field : fields) {
                field.Write(entry_tight, false);
                field.Write(entry_padded, true);
            }
            EXPECT_EQ(QuillmoorCoop::WireTypesMatch(entry_tight, entry_shape),
                      QuillmoorCoop::WireTypesMatch(entry_padded, entry_shape))
                << "round " << round;
        }
    }
    EXPECT_GT(accepted, 100);
    EXPECT_GT(refused, 100);
}

} // namespace wire_shape_blocks_test
} // namespace
