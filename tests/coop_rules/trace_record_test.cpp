// The trace line and its value codecs: the documented examples, lines that must
// fail, and seeded random values that escape and read back.

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/rules/trace_record.h"

namespace {

using namespace Core::Quillmoor;

// Pins the text form of a trace line: a decimal time, a kind, then key=value fields with single
// blanks between and escaped values. The encoder and the parser are first checked against fixed
// lines, then against each other on random records. The codecs for bodies, hex bytes, handle lists
// and numbers follow with fixed values. Readers answer bad text with nullopt, so empty text that
// is a valid empty list must stay distinct from a failure.
TEST(TraceRecord, EncodesAsTheExamplesSay) {
    EXPECT_EQ(EncodeTraceRecord({1700000000123, "place", {{"cause", "Load"}, {"to-map", "1c000000"}}}),
              "1700000000123 place cause=Load to-map=1c000000");
    // The explicit length makes the value exactly four bytes: blank, tab, backslash and 0x01. The
    // blank must become \s, because a bare one would end the field.
    EXPECT_EQ(EncodeTraceRecord({-5, "x", {{"v", std::string(" \t\\\x01", 4)}}}), "-5 x v=\\s\\t\\\\\\x01");
    EXPECT_EQ(TraceEscape("\xc3\xa9"), "\\xc3\\xa9");
    EXPECT_EQ(TraceEscape("a=b:c\n\r\x7f"), "a=b:c\\n\\r\\x7f");
    EXPECT_EQ(EncodeTraceRecord({0, "k", {{"empty", ""}}}), "0 k empty=");
    EXPECT_EQ(EncodeTraceRecord({7, "net-in", {}}), "7 net-in");
}

TEST(TraceRecord, ReadsLinesBack) {
    // A field splits at its first '=', so a=1=2 has the value "1=2". The doubled blank and the CR
    // LF at the end are skipped, and a repeated key stays in the record, with Field returning the
    // first.
    const auto read = ParseTraceRecord("12  kind a=1=2 empty= a=\\s\\x41\\xc3\r\n");
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, (TraceRecord{12, "kind", {{"a", "1=2"}, {"empty", ""}, {"a", " A\xc3"}}}));
    EXPECT_EQ(read->Field("a"), "1=2");
    EXPECT_EQ(read->Field("b"), std::nullopt);
    EXPECT_EQ(ParseTraceRecord("  -9223372036854775808 k\n\n"), (TraceRecord{INT64_MIN, "k", {}}));
    // Raw bytes the writer would have escaped are taken as they are.
    EXPECT_EQ(ParseTraceRecord("1 k v=\x01\xff")->Field("v"), "\x01\xff");

    // Each line breaks one rule: no kind, a sign or letter in the time, a time one above
    // INT64_MAX, a field without '=' or without a key, or an unknown or cut-off escape.
    for (const char* line : {"", "\r\n", "5", "5 ", "+5 k", "5x k", "9223372036854775808 k", "1 k novalue",
                             "1 k =v", "1 k v=\\q", "1 k v=a\\", "1 k v=\\x4", "1 k v=\\x4g", "1 k v=\\xg4"}) {
        EXPECT_EQ(ParseTraceRecord(line), std::nullopt) << line;
    }
}

TEST(TraceRecord, SeededRandomValuesReadBack) {
    std::mt19937_64 random{0x7ACE};
    for (int round = 0; round < 2000; ++round) {
        TraceRecord record{static_cast<s64>(random()), "kind-" + std::to_string(round % 7), {}};
        const int fields = static_cast<int>(random() % 5);
        for (int f = 0; f < fields; ++f) {
            std::string value(random() % 40, '\0');
            for (char& c : value) {
                c = static_cast<char>(random() % 256);
            }
            // Three possible names for up to four fields make repeats common, so the comparison
            // below also proves that order and duplicates survive.
            record.fields.emplace_back("f" + std::to_string(random() % 3), value);
        }
        const std::string line = EncodeTraceRecord(record);
        // A raw line break inside a value would split one record into two lines.
        ASSERT_EQ(line.find_first_of("\t\n\r"), std::string::npos);
        ASSERT_EQ(ParseTraceRecord(line), record) << line;
        for (const auto& [key, value] : record.fields) {
            ASSERT_EQ(TraceUnescape(TraceEscape(value)), value);
        }
    }
}

TEST(TraceRecord, BodyHexAndHandles) {
    TraceRecord record{1, "board", {}};
    const std::string body(10000, 'b');
    // The size field keeps the full length, 10000, while the body is cut to the limit of 8192.
    AddTraceBody(record, body, 8192);
    ASSERT_EQ(record.fields.size(), 2u);
    EXPECT_EQ(record.fields[0], (std::pair<std::string, std::string>{"size", "10000"}));
    EXPECT_EQ(record.fields[1].first, "body");
    EXPECT_EQ(record.fields[1].second, body.substr(0, 8192));
    // Fields are appended, not replaced: this call adds a second size at index 2 and its body at
    // index 3.
    AddTraceBody(record, "ab", 8192);
    EXPECT_EQ(record.fields[3].second, "ab");

    const std::vector<u8> bytes{0x00, 0xAB, 0x10};
    EXPECT_EQ(TraceHex(bytes), "00ab10");
    EXPECT_EQ(ParseTraceHex("00AB10"), bytes);
    EXPECT_EQ(ParseTraceHex("0ab"), std::nullopt);
    EXPECT_EQ(ParseTraceHex("0g"), std::nullopt);
    EXPECT_EQ(ParseTraceHex(""), std::vector<u8>{});

    const std::vector<u32> handles{0, 31, 268435456};
    EXPECT_EQ(TraceHandles(handles), "0,1f,10000000");
    EXPECT_EQ(ParseTraceHandles("0,1f,10000000"), handles);
    // Leading zeros do not count towards the width; the value has to fit 32 bits, so 100000000
    // fails below.
    EXPECT_EQ(ParseTraceHandles("000000001F"), std::vector<u32>{0x1F});
    EXPECT_EQ(ParseTraceHandles(""), std::vector<u32>{});
    for (const char* text : {"1f,,2", "1f,", ",1", "100000000", "0x1f", "-1", "1 "}) {
        EXPECT_EQ(ParseTraceHandles(text), std::nullopt) << text;
    }

    EXPECT_EQ(ParseTraceNumber<u32>("4294967295"), 4294967295u);
    EXPECT_EQ(ParseTraceNumber<u32>("4294967296"), std::nullopt);
    EXPECT_EQ(ParseTraceNumber<u32>("fF", 16), 255u);
    for (const char* text : {"", "-1", "+1", " 1", "1 "}) {
        EXPECT_EQ(ParseTraceNumber<u32>(text), std::nullopt) << text;
    }
}

} // namespace
