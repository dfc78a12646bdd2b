// Every row of the opcode table that llvm-mc assembles, in every operand shape
// the sweep writes for it: the words decode to the row's operation, with the
// operands, modifiers, immediates and derived fields that llvm-mc's listing of
// them names. The table is generated at build time (sweep/generate_sweep.py).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "shader_frontend/listing_check.h"
#include "shader_recompiler/frontend/decode.h"

namespace Shader::Gcn {
namespace {

// Holds one to four words of an encoding. Unused slots stay zero, so count is what tells a real
// zero word from padding. The list constructor lets the table macro pass its trailing arguments
// straight into braces.
struct Words {
    std::array<u32, 4> word{};
    u32 count = 0;
    Words(std::initializer_list<u32> list) {
        for (const u32 w : list) word[count++] = w;
    }
};

struct SweepEntry {
    const char* target;
    const char* form; // "", "e32", "e64", "sdwa", "dpp", or an SMRD offset or EXP shape
    InstEncoding encoding;
    // Row number within the encoding's own table, not the value of the Opcode enum; RowOpcode
    // converts between them.
    u32 raw;
    const char* name;
    // When false, the words must be rejected with the decoder's incomplete-table message that
    // names this row.
    bool decodes;
    const char* listing;
    Words words;
};

struct AbsentRow {
    InstEncoding encoding;
    u32 raw;
    const char* name;
    const char* reason;
};

// The table is a list of macro calls, included here and again in Absent(). Each function defines
// the macro it wants and makes the other expand to nothing, and both are undefined afterwards so
// that the next inclusion can redefine them. The vector is built on the first call and shared by
// reference after that.
const std::vector<SweepEntry>& Entries() {
    static const std::vector<SweepEntry> entries = {
#define QM_SWEEP_ENTRY(target, form, enc, raw, name, decodes, listing, ...)                         \
    {target, form, InstEncoding::enc, raw, #name, decodes, listing, Words{__VA_ARGS__}},
#define QM_SWEEP_ABSENT(...)
#include "decode_sweep_table.inc"
#undef QM_SWEEP_ENTRY
#undef QM_SWEEP_ABSENT
    };
    return entries;
}

const std::vector<AbsentRow>& Absent() {
    static const std::vector<AbsentRow> absent = {
#define QM_SWEEP_ENTRY(...)
#define QM_SWEEP_ABSENT(enc, raw, name, reason) {InstEncoding::enc, raw, #name, reason},
#include "decode_sweep_table.inc"
#undef QM_SWEEP_ENTRY
#undef QM_SWEEP_ABSENT
    };
    return absent;
}

// Entries are grouped by the encoding of their words, SDWA and DPP apart.
std::string GroupOf(const SweepEntry& e) {
    const std::string form = e.form;
    // Tested before the encoding, so SDWA and DPP entries from different encodings share one
    // group, while "e32" and "e64" entries fall through to the encoding's name. The result also
    // serves as a test name, so it must fit what GoogleTest accepts there.
    if (form == "sdwa" || form == "dpp") return form;
    return std::string(NameOf(e.encoding));
}

class DecoderSweep : public ::testing::TestWithParam<std::string> {};

TEST_P(DecoderSweep, EveryAssembledRowDecodesAsListed) {
    u32 swept = 0;
    GcnDecodeContext context;
    for (const SweepEntry& e : Entries()) {
        // Each group walks the whole table and skips entries that belong to the others.
        if (GroupOf(e) != GetParam()) continue;
        ++swept;
        const std::string where =
            fmt::format("{} ({} {}, {} row {}): {}", e.name, e.target, e.form, NameOf(e.encoding),
                        e.raw, e.listing);
        // Copies only the count words in use; with the zero padding included, the atEnd check
        // below would fail for any entry shorter than four words.
        std::vector<u32> words(e.words.word.begin(), e.words.word.begin() + e.words.count);
        GcnCodeSlice slice(words);
        if (!e.decodes) {
            try {
                context.decodeInstruction(slice);
                ADD_FAILURE() << where << ": decoded";
            } catch (const UndecodableShader& error) {
                // rfind with position 0 can match only at the start, so this is a prefix test: it
                // yields 0 on a match and npos otherwise. The text after the opening parenthesis
                // is left free.
                EXPECT_EQ(std::string(error.what()).rfind(
                              fmt::format("Instruction format table incomplete for opcode {} (",
                                          e.name),
                              0),
                          0u)
                    << where << ": " << error.what();
            }
            continue;
        }
        GcnInst inst;
        try {
            inst = context.decodeInstruction(slice);
        } catch (const UndecodableShader& error) {
            ADD_FAILURE() << where << ": " << error.what();
            continue;
        }
        EXPECT_EQ(inst.encoding, e.encoding) << where;
        EXPECT_EQ(OpcodeName(inst.opcode), e.name) << where;
        // Maps the decoded opcode back to its row, which ties the enum value to the table position
        // as well as to the name.
        EXPECT_EQ(GcnDecodeContext::mapEncodingOp(inst.encoding, inst.opcode), e.raw) << where;
        EXPECT_EQ(inst.length, e.words.count * 4) << where;
        EXPECT_TRUE(slice.atEnd()) << where;
        Listing::CheckAgainstListing(inst, e.listing, where);
    }
    EXPECT_GT(swept, 0u);
}

std::vector<std::string> Groups() {
    std::vector<std::string> groups;
    for (const SweepEntry& e : Entries()) {
        // Keeps the first occurrence of each group, in table order. GoogleTest needs distinct
        // parameter names, so a repeated group could not be registered.
        if (std::find(groups.begin(), groups.end(), GroupOf(e)) == groups.end()) {
            groups.push_back(GroupOf(e));
        }
    }
    return groups;
}

INSTANTIATE_TEST_SUITE_P(Groups, DecoderSweep, ::testing::ValuesIn(Groups()),
                         [](const auto& info) { return info.param; });

// The operation a row of a table stands for.
Opcode RowOpcode(InstEncoding encoding, u32 raw) {
    if (encoding != InstEncoding::VOP3) {
        return static_cast<Opcode>(GcnDecodeContext::getOpMapOffset(encoding) + raw);
    }
    // The VOP3 rows are spread over separate opcode ranges. Rows 0 to 247 give 165 to 412, rows
    // 256 to 315 give 413 to 472, and rows 384 to 469 give 473 to 558, without gaps between them.
    // Every other row is offset by 559, so row 470 gives 1029.
    if (raw < 248) return static_cast<Opcode>(165 + raw);
    if (raw >= 256 && raw <= 315) return static_cast<Opcode>(raw + 157);
    if (raw >= 384 && raw <= 469) return static_cast<Opcode>(raw + 89);
    return static_cast<Opcode>(559 + raw);
}

// Every named row of every table is swept or listed as one llvm-mc does not
// assemble, with the reason.
TEST(DecoderSweepCoverage, EveryNamedRowIsSweptOrListedAbsent) {
    std::set<std::pair<InstEncoding, u32>> swept;
    for (const SweepEntry& e : Entries()) {
        const std::string form = e.form;
        // An SDWA or DPP entry does not cover its row; another form must be swept or the row
        // listed as absent. Entries expected to be rejected do count. The set folds several shapes
        // of one row into one key.
        if (form != "sdwa" && form != "dpp") swept.insert({e.encoding, e.raw});
    }
    std::set<std::pair<InstEncoding, u32>> absent;
    for (const AbsentRow& a : Absent()) {
        // Ties each absent row's number to its name, so an entry left behind after the opcode
        // table shifts fails here.
        EXPECT_EQ(OpcodeName(RowOpcode(a.encoding, a.raw)), a.name) << a.name;
        // Together with the final check, this puts every named row in exactly one of the two sets.
        EXPECT_FALSE(swept.contains({a.encoding, a.raw})) << a.name << " is swept and absent";
        absent.insert({a.encoding, a.raw});
    }
    constexpr InstEncoding kTables[] = {
        InstEncoding::SOP2, InstEncoding::SOPK, InstEncoding::SOP1, InstEncoding::SOPC,
        InstEncoding::SOPP, InstEncoding::SMRD, InstEncoding::VINTRP, InstEncoding::VOP2,
        InstEncoding::VOPC, InstEncoding::VOP1, InstEncoding::VOP3P, InstEncoding::VOP3,
        InstEncoding::DS, InstEncoding::MUBUF, InstEncoding::MTBUF, InstEncoding::MIMG,
        InstEncoding::EXP};
    for (const InstEncoding encoding : kTables) {
        for (u32 raw = 0; raw < InstructionFormatRows(encoding); ++raw) {
            const std::string_view name = OpcodeName(RowOpcode(encoding, raw));
            // An empty name marks a hole in the numbering, which needs no entry in either set.
            if (name.empty()) continue;
            EXPECT_TRUE(swept.contains({encoding, raw}) || absent.contains({encoding, raw}))
                << NameOf(encoding) << " row " << raw << " " << name;
        }
    }
}

} // namespace
} // namespace Shader::Gcn
