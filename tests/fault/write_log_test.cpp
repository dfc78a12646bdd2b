/*
 * Fills a write log by hand and checks what it keeps and what its dump prints. Record adds a write
 * to a ring and, where the pattern value sits at an aligned word, also to a list of hits; At and
 * HitAt read these back, while DumpText captures the dump through a temporary file. The last two
 * tests cover the source names and the parsing of the mode text.
 */
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "core/write_log/write_log.h"
#include "text_count.h"

namespace {

using QmWriteLog::Log;

std::unique_ptr<Log> NewLog() {
    return std::make_unique<Log>();
}

std::string DumpText(const Log& log, const QmWriteLog::DumpRegisters& regs) {
    FILE* file = std::tmpfile();
    log.Dump(regs, 0, fileno(file));
    std::string text;
    // Dump wrote through the descriptor, which shares its offset with the stream, so reading has
    // to go back to the start first.
    std::rewind(file);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof(buffer), file)) > 0;) {
        text.append(buffer, n);
    }
    std::fclose(file);
    return text;
}

using FaultTest::CountOf;

TEST(WriteLog, RecordKeepsTheFirstBytesZeroFilled) {
    auto log = NewLog();
    const std::uint8_t bytes[3] = {0xAA, 0xBB, 0xCC};
    log->Record(0x5000, bytes, 3, QmWriteLog::WriteData);
    ASSERT_EQ(log->Count(), 1u);
    const auto& entry = log->At(0);
    EXPECT_EQ(entry.address, 0x5000u);
    EXPECT_EQ(entry.length, 3u);
    // The bytes AA BB CC are read as a little-endian number, which puts AA lowest; the five bytes
    // that were not given are zero.
    EXPECT_EQ(entry.first, 0xCCBBAAu);
    EXPECT_EQ(entry.source, QmWriteLog::WriteData);
    EXPECT_NE(entry.thread, 0u);
}

struct PatternCase {
    const char* name;
    u64 address;
    u64 length;
    u64 pattern_offset;  // where in the written bytes the value sits
    std::vector<u64> hits;
};

void PrintTo(const PatternCase& c, std::ostream* os) {
    *os << c.name;
}

class WriteLogPattern : public testing::TestWithParam<PatternCase> {};

TEST_P(WriteLogPattern, FindsTheValueOnlyAtAlignedWords) {
    const auto& param = GetParam();
    auto log = NewLog();
    // The pattern takes 8 bytes, so pattern_offset + 8 must not exceed length; the case with
    // offset 4 and length 12 just fits.
    std::vector<std::uint8_t> bytes(param.length, 0);
    std::memcpy(bytes.data() + param.pattern_offset, &QmWriteLog::kPattern, 8);
    log->Record(param.address, bytes.data(), param.length, QmWriteLog::Fence);
    ASSERT_EQ(log->HitCount(), param.hits.size());
    for (std::size_t i = 0; i < param.hits.size(); ++i) {
        // A hit carries the address of the matching word and the pattern itself, but the length of
        // the whole write.
        EXPECT_EQ(log->HitAt(i).address, param.hits[i]);
        EXPECT_EQ(log->HitAt(i).first, QmWriteLog::kPattern);
        EXPECT_EQ(log->HitAt(i).length, param.length);
    }
}

// Alignment counts from the target address, not from the start of the write: 0x1004 + 4 = 0x1008
// is a hit, 0x1004 + 0 is not. In the 12-byte write the pattern would sit at 0x1004, and the
// aligned word at 0x1008 has just 4 bytes left. A 64-byte write is searched up to its last word at
// 0x1038, while a 72-byte one gives no hit even at the aligned 0x1008.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteLogPattern,
    testing::Values(PatternCase{"AlignedInsideAnUnalignedWrite", 0x1004, 16, 4, {0x1008}},
                    PatternCase{"UnalignedPosition", 0x1004, 16, 0, {}},
                    PatternCase{"WordCutByTheEnd", 0x1000, 12, 4, {}},
                    PatternCase{"SixtyFourBytes", 0x1000, 64, 56, {0x1038}},
                    PatternCase{"SeventyTwoBytes", 0x1000, 72, 8, {}}),
    [](const testing::TestParamInfo<PatternCase>& info) { return info.param.name; });

TEST(WriteLog, RingKeepsTheNewestAndCountsAll) {
    auto log = NewLog();
    // Five more than the ring holds: 1048576 + 5 = 1048581, the number the dump has to end with.
    const u64 total = Log::kRingSize + 5;
    for (u64 i = 0; i < total; ++i) {
        log->Record(0x100000 + 8 * i, &i, 8, QmWriteLog::Backing);
    }
    EXPECT_EQ(log->Count(), total);
    // At takes the running number of a write, not a slot. After 1048581 writes, numbers 0 to 4
    // have been overwritten and 5 is the oldest left.
    EXPECT_EQ(log->At(total - 1).first, total - 1);
    EXPECT_EQ(log->At(5).first, 5u) << "oldest kept";
    const std::string text = DumpText(*log, {});
    EXPECT_TRUE(text.ends_with("Write log: 1048581 writes logged\n")) << text.substr(0, 400);
}

TEST(WriteLog, SmallRaxSkipsOnlyTheMemoryWords) {
    auto log = NewLog();
    // The upper half of this value is 0x53, which puts the write into the "value 0x53" section
    // although it differs from the pattern in its lowest bit.
    const u64 value = 0x5300000001ull;
    log->Record(0x20, &value, 8, QmWriteLog::WriteData);
    // rax is 0x10, too small to be read as a block address, so the bracketed memory words are left
    // out. The sections that search the log need no access to that memory and still find the write
    // at 0x20.
    QmWriteLog::DumpRegisters regs{0x10, 2, 3, 4, 5, 6, 7, 8};
    const std::string text = DumpText(*log, regs);
    EXPECT_EQ(text.rfind("Write log: rax=0x10\nWrite log: rbx=0x2\n", 0), 0u) << text;
    EXPECT_NE(text.find("Write log: r15=0x8\n"), std::string::npos);
    EXPECT_EQ(CountOf(text, "Write log: ["), 0);
    EXPECT_NE(text.find("Write log: in block WriteData 0x20 +8 first 0x5300000001 tid "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Write log: value 0x53 WriteData 0x20 "), std::string::npos);
    EXPECT_NE(text.find("Write log: near WriteData 0x20 "), std::string::npos);
    EXPECT_TRUE(text.ends_with("Write log: 1 writes logged\n"));
}

TEST(WriteLog, DumpSectionsAreBounded) {
    auto log = NewLog();
    const u64 block = 0x7000;
    // 300 equal writes qualify for all four sections and exceed the limit of each, so the counts
    // below are the limits themselves: 256, 200, 40 and 64.
    for (int i = 0; i < 300; ++i) {
        log->Record(block, &QmWriteLog::kPattern, 8, QmWriteLog::Fence);
    }
    const std::string text = DumpText(*log, {block, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(CountOf(text, "Write log: pattern fence"), 256);
    EXPECT_EQ(CountOf(text, "Write log: in block fence"), 200);
    EXPECT_EQ(CountOf(text, "Write log: value 0x53 fence"), 40);
    EXPECT_EQ(CountOf(text, "Write log: near fence"), 64);
    EXPECT_NE(text.find(" s before the fault\n"), std::string::npos);
}

TEST(WriteLog, SourceNames) {
    // 6 and -1 lie just outside the known codes on either side and must give "?" and not read
    // beyond a table.
    const std::pair<s32, const char*> names[] = {
        {0, "backing"}, {1, "WriteData"}, {2, "fence"}, {3, "EOP (decoded)"},
        {4, "WriteData (decoded)"}, {5, "EOS (decoded)"}, {6, "?"}, {-1, "?"}};
    for (const auto& [source, name] : names) {
        EXPECT_STREQ(QmWriteLog::SourceName(source), name) << source;
    }
}

TEST(WriteLog, ModeText) {
    // Leading blanks are skipped and reading stops at the first character that is no digit, so
    // "12abc" gives 12. Null, empty text and text without a leading number all give 0.
    const std::pair<const char*, int> cases[] = {
        {nullptr, 0}, {"", 0}, {"0", 0}, {"1", 1}, {"2", 2}, {" 2", 2}, {"12abc", 12},
        {"-1", -1}, {"x1", 0}};
    for (const auto& [text, mode] : cases) {
        EXPECT_EQ(QmWriteLog::ModeFromText(text), mode) << (text ? text : "(null)");
    }
}

} // namespace
