// The wire-shape walk gives the same verdict whichever way a tag is written:
// a field whose tag is one byte and the same field with its tag padded to two
// bytes (a varint with a spare continuation byte, which the walk reads the
// long way), for every message of the schema, every small field number and
// every wire type, with and without records left in the budget.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "model/wire/schema/shapes.h"
#include "model/wire/wire_shape_check.h"

namespace {

namespace S = QuillmoorCoop::Shapes;

/// One field of the given number and wire type with a well-formed value:
/// a two-byte varint, 8 or 4 bytes, or a length of 0 (an empty string,
/// packed run or sub-message).
std::vector<uint8_t> Field(uint32_t number, uint32_t wire, bool padded_tag) {
    const uint8_t tag = static_cast<uint8_t>(number << 3 | wire);
    std::vector<uint8_t> bytes;
    if (padded_tag) {
        bytes = {static_cast<uint8_t>(tag | 0x80), 0x00};
    } else {
        bytes = {tag};
    }
    switch (wire) {
    case 0: bytes.insert(bytes.end(), {0xAC, 0x02}); break;
    case 1: bytes.insert(bytes.end(), 8, 0x11); break;
    case 2: bytes.push_back(0x00); break;
    case 5: bytes.insert(bytes.end(), 4, 0x22); break;
    default: break;
    }
    return bytes;
}

TEST(WireShapeSteps, OneByteAndPaddedTagsGetTheSameVerdict) {
    int refused = 0;
    int accepted = 0;
    for (std::size_t m = 0; m < S::kMessageCount; ++m) {
        for (uint32_t number = 1; number < 16; ++number) {
            for (const uint32_t wire : {0u, 1u, 2u, 3u, 5u, 6u}) {
                for (const std::size_t records : {std::size_t{0}, std::size_t{5}}) {
                    const auto message = static_cast<int32_t>(m);
                    const std::vector<uint8_t> short_form = Field(number, wire, false);
                    const std::vector<uint8_t> long_form = Field(number, wire, true);
                    const bool short_ok = QuillmoorCoop::WireTypesMatch(short_form, message, records);
                    EXPECT_EQ(short_ok, QuillmoorCoop::WireTypesMatch(long_form, message, records))
                        << S::kMessages[m].name << " field " << number << " wire " << wire << " records "
                        << records;
                    // Two fields in a row, so that the step after the first is tried too.
                    std::vector<uint8_t> twice = short_form;
                    twice.insert(twice.end(), long_form.begin(), long_form.end());
                    std::vector<uint8_t> twice_long = long_form;
                    twice_long.insert(twice_long.end(), long_form.begin(), long_form.end());
                    EXPECT_EQ(QuillmoorCoop::WireTypesMatch(twice, message, records),
                              QuillmoorCoop::WireTypesMatch(twice_long, message, records))
                        << S::kMessages[m].name << " field " << number << " wire " << wire;
                    (short_ok ? accepted : refused) += 1;
                }
            }
        }
    }
    // Both verdicts occur: the inputs reach the accepting and the refusing paths.
    EXPECT_GT(accepted, 0);
    EXPECT_GT(refused, 0);
}

/// A message and a one-byte-tag field number that it does not declare.
bool UnknownSmallNumber(int32_t& message, uint32_t& number) {
    for (std::size_t m = 0; m < S::kMessageCount; ++m) {
        for (uint32_t n = 1; n < 16; ++n) {
            bool declared = false;
            for (uint32_t f = S::kMessages[m].first; f < S::kMessages[m].first + S::kMessages[m].count; ++f) {
                declared = declared || S::kFields[f].number == n;
            }
            if (!declared) {
                message = static_cast<int32_t>(m);
                number = n;
                return true;
            }
        }
    }
    return false;
}

TEST(WireShapeSteps, TruncatedValuesAreRefusedOnBothPaths) {
    int32_t message = 0;
    uint32_t number = 0;
    ASSERT_TRUE(UnknownSmallNumber(message, number));
    for (const bool padded : {false, true}) {
        for (const uint32_t wire : {0u, 1u, 2u, 5u}) {
            // An unknown number, so every wire type is a legal shape: whole it
            // passes, cut short it does not.
            EXPECT_TRUE(QuillmoorCoop::WireTypesMatch(Field(number, wire, padded), message)) << "wire " << wire;
            std::vector<uint8_t> bytes = Field(number, wire, padded);
            if (wire == 0) {
                bytes.back() = 0x80;  // the varint goes on past the end
            } else if (wire == 2) {
                bytes.back() = 0x05;  // five bytes promised, none there
            } else {
                bytes.pop_back();
            }
            EXPECT_FALSE(QuillmoorCoop::WireTypesMatch(bytes, message)) << "wire " << wire << " padded " << padded;
        }
    }
}


// Varints of every length, closed or running on past the end, with ever more
// fields after them, so that each ends at every distance from the end of the
// input: the one-byte tag (read a word at a time) and the padded tag (read
// byte by byte) get the same verdict, and a closed varint of up to ten bytes
// passes.
TEST(WireShapeSteps, VarintsOfEveryLengthAtEveryDistanceFromTheEnd) {
    int32_t message = 0;
    uint32_t number = 0;
    ASSERT_TRUE(UnknownSmallNumber(message, number));
    const uint8_t tag = static_cast<uint8_t>(number << 3);
    for (std::size_t length = 1; length <= 11; ++length) {
        for (const bool closed : {true, false}) {
            for (std::size_t after = 0; after < 6; ++after) {
                std::vector<uint8_t> value(length, 0x81);
                if (closed) {
                    value.back() = 0x01;
                }
                std::vector<uint8_t> tail;
                for (std::size_t i = 0; i < after; ++i) {
                    tail.insert(tail.end(), {tag, 0x05});
                }
                std::vector<uint8_t> short_form = {tag};
                short_form.insert(short_form.end(), value.begin(), value.end());
                short_form.insert(short_form.end(), tail.begin(), tail.end());
                std::vector<uint8_t> long_form = {static_cast<uint8_t>(tag | 0x80), 0x00};
                long_form.insert(long_form.end(), value.begin(), value.end());
                long_form.insert(long_form.end(), tail.begin(), tail.end());
                const bool verdict = QuillmoorCoop::WireTypesMatch(short_form, message);
                EXPECT_EQ(verdict, QuillmoorCoop::WireTypesMatch(long_form, message))
                    << "length " << length << " closed " << closed << " after " << after;
                // A closed varint of at most ten bytes is well formed; an open
                // one takes the next field's tag as its own bytes, and the
                // input ends inside it or in a field cut short.
                if (closed) {
                    EXPECT_EQ(verdict, length <= 10)
                        << "length " << length << " after " << after;
                }
            }
        }
    }
}

} // namespace
