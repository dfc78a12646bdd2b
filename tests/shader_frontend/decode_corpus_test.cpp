// Every instruction of the corpus, assembled by llvm-mc, must decode to the
// opcode, operands and control fields that the assembler's listing names.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "shader_frontend/corpus_listing.h"
#include "shader_frontend/listing_check.h"
#include "shader_recompiler/frontend/decode.h"

namespace Shader::Gcn {
namespace {

using QmTest::ListedInstruction;

// The list is empty both for a missing file and for one without encodings, so callers must check
// it before looping.
std::vector<ListedInstruction> ReadListing(const std::string& name) {
    const char* dir = std::getenv("QM_GCN_CORPUS_DIR");
    return QmTest::ReadListingFile(std::string(dir ? dir : ".") + "/" + name + ".lst");
}

struct CorpusCase {
    const char* listing;
    // Rewrites the first word of another generation into this one's layout.
    u32 (*repack)(u32 word);
    // Names the other generation gives to this generation's operation.
    std::map<std::string, std::string> renames;
};

u32 Same(u32 word) {
    return word;
}

// Keeps the low 23 bits and replaces the nine-bit prefix above them: 0xD3A30001 becomes
// 0xCC230001.
u32 RepackVop3P(u32 word) {
    return (word & 0x007FFFFF) | 0xCC000000;
}

// The ten-bit opcode sits in bits 16 to 25. Its low nine bits move up to bit 17 and its top bit
// drops to bit 16, while the low half of the word stays. For 0xD7600005 the opcode is 0x360, which
// splits into 0x160 and 1 and gives 0xD2C10005.
u32 RepackGfx10Vop3(u32 word) {
    const u32 op = (word >> 16) & 0x3FF;
    return 0xD0000000 | (op & 0x1FF) << 17 | (op >> 9) << 16 | (word & 0xFFFF);
}

class DecodeCorpus : public ::testing::TestWithParam<CorpusCase> {};

TEST_P(DecodeCorpus, MatchesAssemblerListing) {
    const CorpusCase& c = GetParam();
    const auto listing = ReadListing(c.listing);
    // Without this stop, an unreadable listing would skip the loop and two of the three cases
    // would pass having checked nothing.
    ASSERT_FALSE(listing.empty());
    std::set<InstEncoding> families;
    GcnDecodeContext context;
    for (const ListedInstruction& listed : listing) {
        std::vector<u32> words = listed.words;
        // The two prefixes cannot both match, as 0x1A7 begins with the six bits 0x34. Only the
        // first word is rewritten, so later words reach the decoder as listed.
        const bool packed = words[0] >> 23 == 0x1A7 || (words[0] >> 26) == 0x35;
        if (packed) words[0] = c.repack(words[0]);
        GcnCodeSlice slice(words);
        const std::string where = listed.text;
        GcnInst inst;
        try {
            inst = context.decodeInstruction(slice);
        } catch (const UndecodableShader& e) {
            ADD_FAILURE() << where << ": " << e.what();
            continue;
        }
        // Reached only after a successful decode, so a family whose instructions all throw is
        // missing from the count below.
        families.insert(inst.encoding);
        EXPECT_EQ(inst.length, words.size() * 4) << where;
        EXPECT_TRUE(slice.atEnd()) << where;

        std::string mnemonic = Listing::StripSuffix(Listing::Parse(listed.text).mnemonic);
        // Looked up after the suffix is stripped, so the keys in renames must be written without
        // it.
        if (const auto it = c.renames.find(mnemonic); it != c.renames.end()) mnemonic = it->second;
        EXPECT_EQ(Listing::Lower(OpcodeName(inst.opcode)), mnemonic) << where;
        Listing::CheckAgainstListing(inst, listed.text, where);
    }
    if (std::string_view(c.listing) == "bonaire") {
        // every encoding family this generation's assembler writes
        EXPECT_EQ(families.size(), 16u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Listings, DecodeCorpus,
    ::testing::Values(CorpusCase{"bonaire", Same, {{"v_qsad_pk_u16_u8", "v_qsad_u8"}}},
                      CorpusCase{"gfx900", RepackVop3P,
                                 {{"v_cmp_lt_f32", "v_cmps_lt_f32"}, {"v_cmp_eq_f32", "v_cmps_eq_f32"}}},
                      CorpusCase{"gfx1010", RepackGfx10Vop3, {}}),
    [](const auto& info) { return std::string(info.param.listing); });

} // namespace
} // namespace Shader::Gcn
