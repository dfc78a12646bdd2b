/*
 * Builds param.sfo images in memory, writes them to a temporary folder and reads single keys back
 * through sfo_value. Psf lays out the bytes from a list of entries, and kGame is the list most
 * tests share. A found key must give 1 and fill the text buffer or the integer. A missing key, a
 * damaged file or an absent one must give 0 and leave the caller's buffer as it was, which the
 * tests see by filling it with "kept" first.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/startup/sfo_value.h"
#include "support/temp_dir.h"

namespace {

struct Entry {
    std::string key;
    std::uint16_t format;  ///< 0x0204 text, 0x0404 32-bit integer
    std::string data;
};

void Put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

// Lowest byte first: 0x12345678 becomes 78 56 34 12.
void Put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
}

// A param.sfo: header, index, key table, data table.
std::string Psf(const std::vector<Entry>& entries, std::uint32_t count_field = ~0u) {
    std::string keys, data, index;
    for (const Entry& e : entries) {
        // Taken before the key is appended, so it is the key's offset from the start of the key
        // table. For kGame the offsets are 0, 8, 18 and 24.
        Put16(index, static_cast<std::uint16_t>(keys.size()));
        Put16(index, e.format);
        // The length is written twice, as used size and as reserved size, so values follow each
        // other without padding.
        Put32(index, static_cast<std::uint32_t>(e.data.size()));
        Put32(index, static_cast<std::uint32_t>(e.data.size()));
        Put32(index, static_cast<std::uint32_t>(data.size()));
        keys += e.key + '\0';
        data += e.data;
    }
    // The length is given because the text starts with a zero byte and would otherwise be read as
    // empty.
    std::string out("\0PSF", 4);
    Put32(out, 0x101);
    // The header is five 4-byte fields, 20 bytes, and an index entry takes 16. With kGame's four
    // entries the key table starts at 84 and the data table, after 33 bytes of keys, at 117.
    const std::uint32_t key_table = 20 + static_cast<std::uint32_t>(index.size());
    Put32(out, key_table);
    Put32(out, key_table + static_cast<std::uint32_t>(keys.size()));
    // ~0u stands for the real number of entries; another value lets a test claim a count the file
    // does not hold.
    Put32(out, count_field == ~0u ? static_cast<std::uint32_t>(entries.size()) : count_field);
    return out + index + keys + data;
}

std::string Integer(std::uint32_t v) {
    std::string s;
    Put32(s, v);
    return s;
}

const std::vector<Entry> kGame = {
    {"APP_VER", 0x0204, std::string("01.09\0", 6)},
    {"ATTRIBUTE", 0x0404, Integer(0x12345678)},
    {"TITLE", 0x0204, std::string("Quillmoor\0", 10)},
    {"TITLE_ID", 0x0204, std::string("CUSA99901\0", 10)},
};

class SfoValue : public testing::Test {
protected:
    std::string Write(const std::string& bytes) {
        const std::string path = (dir_ / "param.sfo").string();
        QmTest::WriteFile(path, bytes);
        return path;
    }
    QmTest::TempDir dir_;
};

TEST_F(SfoValue, ReadsTextsAndIntegers) {
    const std::string path = Write(Psf(kGame));
    char text[128] = {};
    EXPECT_EQ(sfo_value(path.c_str(), "TITLE_ID", text, sizeof(text), nullptr), 1);
    EXPECT_STREQ(text, "CUSA99901");
    EXPECT_EQ(sfo_value(path.c_str(), "TITLE", text, sizeof(text), nullptr), 1);
    EXPECT_STREQ(text, "Quillmoor");
    std::uint32_t value = 0;
    EXPECT_EQ(sfo_value(path.c_str(), "ATTRIBUTE", nullptr, 0, &value), 1);
    EXPECT_EQ(value, 0x12345678u);
}

// Five bytes hold four characters and the terminator. Cutting still counts as a match, and the
// buffer starts without a zero so that a missing terminator would show.
TEST_F(SfoValue, CutsTextsToTheBuffer) {
    const std::string path = Write(Psf(kGame));
    char text[5] = {'x', 'x', 'x', 'x', 'x'};
    EXPECT_EQ(sfo_value(path.c_str(), "TITLE", text, sizeof(text), nullptr), 1);
    EXPECT_STREQ(text, "Quil");
}

TEST_F(SfoValue, AKeyPrefixIsNoMatch) {
    const std::string path = Write(Psf(kGame));
    char text[16] = "kept";
    // "TITLE_" is longer than the key TITLE and shorter than TITLE_ID, so it catches a comparison
    // that stops at the end of either string.
    EXPECT_EQ(sfo_value(path.c_str(), "TITLE_", text, sizeof(text), nullptr), 0);
    EXPECT_EQ(sfo_value(path.c_str(), "APP", text, sizeof(text), nullptr), 0);
    EXPECT_STREQ(text, "kept");
}

struct Bad {
    const char* name;
    std::string bytes;
};

class SfoValueRefuses : public SfoValue, public testing::WithParamInterface<Bad> {};

TEST_P(SfoValueRefuses, KeepsTheBuffer) {
    const std::string path = Write(GetParam().bytes);
    char text[16] = "kept";
    EXPECT_EQ(sfo_value(path.c_str(), "TITLE_ID", text, sizeof(text), nullptr), 0);
    EXPECT_STREQ(text, "kept");
}

std::string Truncated(std::size_t cut) {
    std::string bytes = Psf(kGame);
    // TITLE_ID is kGame's last entry, so cutting 1 of the 147 bytes shortens its value and nothing
    // else.
    return bytes.substr(0, bytes.size() - cut);
}

std::string WrongMagic() {
    std::string bytes = Psf(kGame);
    bytes[0] = 'X';
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Files, SfoValueRefuses,
    testing::Values(Bad{"too_short", std::string("\0PSF", 4)}, Bad{"wrong_magic", WrongMagic()},
                    Bad{"no_entries", Psf({})},
                    // The index claims more entries than the file holds.
                    Bad{"count_past_end", Psf({{"TITLE", 0x0204, "Q"}}, 1000000)},
                    // The value of TITLE_ID runs past the end of the file.
                    Bad{"value_past_end", Truncated(1)}),
    [](const testing::TestParamInfo<Bad>& info) { return std::string(info.param.name); });

TEST(SfoValueFile, MissingFileIsNoMatch) {
    char text[16] = "kept";
    EXPECT_EQ(sfo_value("/nonexistent/param.sfo", "TITLE", text, sizeof(text), nullptr), 0);
    EXPECT_STREQ(text, "kept");
}

} // namespace
