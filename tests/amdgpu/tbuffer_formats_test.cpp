// Our data and number formats against the assembler's buffer-format names:
// tbuffer_formats.s uses every BUF_DATA_FORMAT_* (1 to 14) and
// BUF_NUM_FORMAT_* (0 to 7) name, llvm-mc assembles it at build time, and the
// dfmt and nfmt fields of each encoding must name our value of that name.

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "video_core/amdgpu/pixel_format.h"

namespace AmdGpu {
namespace {

// A path that cannot be opened fails the test without ending it and gives an empty list; the line
// counts checked later then stop the test.
std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in) << "cannot read " << path;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

/// The first instruction word of a "; encoding: [0x00,0x20,...]" listing line.
u32 FirstWord(const std::string& line) {
    const size_t open = line.find("encoding: [");
    std::string bytes = line.substr(open + std::string("encoding: [").size());
    u32 word = 0;
    size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        const size_t next = bytes.find(',', pos);
        // The listing gives the lowest byte first, so byte i goes to bit 8 * i:
        // 0x00,0x20,0xf3,0xeb becomes 0xEBF32000. A tbuffer encoding is eight bytes long, so a
        // comma follows the fourth byte too.
        word |= static_cast<u32>(std::stoul(bytes.substr(pos, next - pos), nullptr, 16)) << (8 * i);
        pos = next + 1;
    }
    return word;
}

TEST(AssemblerBufferFormats, FieldsOfEveryNameAreOurValues) {
    const char* dir = std::getenv("QM_TBUFFER_DIR");
    // An unset variable has to stop the test here, since a std::string cannot be built from a null
    // pointer.
    ASSERT_NE(dir, nullptr);
    const auto source = ReadLines(std::string(dir) + "/tbuffer_formats.s");
    const auto listing = ReadLines(std::string(dir) + "/tbuffer_formats.lst");

    std::vector<std::pair<std::string, std::string>> names; // data, number
    for (const std::string& line : source) {
        if (!line.starts_with("tbuffer")) {
            continue;
        }
        const size_t open = line.find("format:[") + std::string("format:[").size();
        const size_t comma = line.find(',', open);
        const size_t close = line.find(']', comma);
        names.emplace_back(line.substr(open, comma - open),
                           line.substr(comma + 1, close - comma - 1));
    }
    std::vector<u32> words;
    for (const std::string& line : listing) {
        if (line.find("encoding: [") != std::string::npos) {
            words.push_back(FirstWord(line));
        }
    }
    // 14 data formats times 8 number formats. Names and words are paired by index alone, so the
    // counts must agree before the loop: one rejected line would shift every later pair.
    ASSERT_EQ(names.size(), 112u);
    ASSERT_EQ(words.size(), names.size()) << "llvm-mc rejected a line";

    // These names differ from ours in more than the prefix, so they need a table; at() throws for
    // a suffix that is not in it.
    const std::map<std::string, std::string> number_names = {
        {"UNORM", "Unorm"}, {"SNORM", "Snorm"}, {"USCALED", "Uscaled"},
        {"SSCALED", "Sscaled"}, {"UINT", "Uint"}, {"SINT", "Sint"},
        {"SNORM_OGL", "SnormNz"}, {"FLOAT", "Float"},
    };
    std::set<u32> data_seen;
    std::set<u32> number_seen;
    for (size_t i = 0; i < names.size(); ++i) {
        const auto& [data, number] = names[i];
        SCOPED_TRACE(data + " " + number);
        // dfmt is bits 19 to 22 and nfmt is bits 23 to 25: 0xEBF32000 gives 14 and 7.
        const u32 dfmt = (words[i] >> 19) & 0xF;
        const u32 nfmt = (words[i] >> 23) & 0x7;
        data_seen.insert(dfmt);
        number_seen.insert(nfmt);
        ASSERT_TRUE(data.starts_with("BUF_DATA_FORMAT_"));
        ASSERT_TRUE(number.starts_with("BUF_NUM_FORMAT_"));
        EXPECT_EQ(NameOf(static_cast<DataFormat>(dfmt)),
                  "Format" + data.substr(std::string("BUF_DATA_FORMAT_").size()));
        EXPECT_EQ(NameOf(static_cast<NumberFormat>(nfmt)),
                  number_names.at(number.substr(std::string("BUF_NUM_FORMAT_").size())));
    }
    // Counting distinct field values shows that the lines cover the whole range and do not repeat
    // some formats in place of others.
    EXPECT_EQ(data_seen.size(), 14u);
    EXPECT_EQ(number_seen.size(), 8u);
    // This relies on the order of the source, whose last tbuffer line must be this pair. The whole
    // word is compared, so that line's operands matter as well.
    EXPECT_EQ(words.back(), 0xEBF32000u) << "32_32_32_32 float";
    EXPECT_EQ(static_cast<u32>(DataFormat::Format32_32_32_32), 14u);
    EXPECT_EQ(static_cast<u32>(NumberFormat::Float), 7u);
}

} // namespace
} // namespace AmdGpu
