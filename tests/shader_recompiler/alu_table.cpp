/*
 * Turns the instruction tables into assembler source and cuts the assembled words back into code
 * for each case. TableSource writes a case's lines and a closing s_endpgm; CaseCode walks the same
 * lines in the same order, brings each instruction's first word into this generation's layout,
 * decodes it and checks its name against the line. Both split the text with ForEachLine, and they
 * must agree on which lines yield code and on the final s_endpgm, or the cuts after the first
 * difference fall on wrong words.
 */
#include "alu_table.h"

#include <algorithm>
#include <cctype>
#include <ostream>

#include <fmt/format.h>

#include "shader_recompiler/frontend/decode.h"
#include "shader_recompiler/frontend/format.h"

namespace QmTest {

namespace {

std::string_view Trim(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Passes views into the original text, so a visitor that keeps a line must copy it. A final
// newline adds no empty line: "a\nb\n" visits "a" and "b", and empty text visits nothing.
template <typename Visit>
void ForEachLine(std::string_view lines, Visit&& visit) {
    while (!lines.empty()) {
        const size_t end = lines.find('\n');
        visit(Trim(lines.substr(0, end)));
        lines = end == std::string_view::npos ? std::string_view{} : lines.substr(end + 1);
    }
}

// Labels and comments assemble to no words, so counting one as an instruction would shift CaseCode
// off the code. A directive starting with "." does count.
bool IsInstructionLine(std::string_view line) {
    return !line.empty() && !line.starts_with("//") && !line.ends_with(':');
}

// The operation a line names, in this generation's spelling: lower case,
// without the encoding suffix, under this generation's name.
std::string LineOperation(std::string_view line) {
    std::string name{line.substr(0, line.find_first_of(" \t"))};
    for (const std::string_view suffix : {"_e32", "_e64", "_sdwa", "_dpp"}) {
        if (name.ends_with(suffix)) {
            name.resize(name.size() - suffix.size());
        }
    }
    static constexpr std::pair<std::string_view, std::string_view> kRenames[] = {
        {"v_add_co_u32", "v_add_i32"},     {"v_sub_co_u32", "v_sub_i32"},
        {"v_subrev_co_u32", "v_subrev_i32"}, {"v_addc_co_u32", "v_addc_u32"},
        {"v_subb_co_u32", "v_subb_u32"},   {"v_subbrev_co_u32", "v_subbrev_u32"},
    };
    // Names are compared after the suffix is cut, so v_add_co_u32_e64 first becomes v_add_co_u32
    // and then v_add_i32.
    for (const auto& [theirs, ours] : kRenames) {
        if (name == theirs) {
            return std::string{ours};
        }
    }
    return name;
}

std::string Lower(std::string_view text) {
    std::string lower{text};
    std::ranges::transform(lower, lower.begin(),
                           [](char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// count must stay below 32, since shifting 1u by 32 is undefined.
constexpr u32 Bits(u32 word, u32 first, u32 count) {
    return (word >> first) & ((1u << count) - 1);
}

// gfx9 one-word opcodes that this generation numbers otherwise.
struct Renumbering {
    u32 theirs;
    u32 ours;
};
// RepackFirstWord refuses a VOP2 opcode that is not listed, so v_cndmask_b32 needs its entry
// although its number stays 0.
constexpr Renumbering kGfx9Vop2[] = {
    {0x00, 0},  // v_cndmask_b32
    {0x1F, 50}, // v_add_f16
    {0x20, 51}, // v_sub_f16
    {0x22, 53}, // v_mul_f16
    {0x2D, 55}, // v_max_f16
    {0x2E, 56}, // v_min_f16
};

// The first word of an instruction in this generation's layout; false when
// the word is in a form that has no counterpart here.
bool RepackFirstWord(Repack repack, u32& word) {
    switch (repack) {
    case Repack::None:
        return true;
    case Repack::Gfx9:
        // 0x1A7 in the top nine bits is the prefix 0xD3800000. Its top six bits are also 0x34, so
        // this test has to come before the VOP3 one, which would reject the word.
        if (Bits(word, 23, 9) == 0x1A7) { // VOP3P
            word = (word & 0x007FFFFF) | 0xCC000000;
            return true;
        }
        if (Bits(word, 26, 6) == 0x34) { // VOP3: another bit layout
            return false;
        }
        if (Bits(word, 25, 7) == 0x3E) { // VOPC: the float compares sit at 0x40
            const u32 op = Bits(word, 17, 8);
            if (op < 0x40 || op >= 0x60) {
                return false;
            }
            // The opcode 0x42, for example, becomes 0x02; the operand fields around it stay.
            word = (word & ~(0xFFu << 17)) | ((op - 0x40) << 17);
            return true;
        }
        if (Bits(word, 25, 7) == 0x3F) { // VOP1: the operations used keep their numbers
            return true;
        }
        // VOPC and VOP1 words have a clear top bit too, which is why they are handled above.
        if (Bits(word, 31, 1) == 0) { // VOP2
            const u32 op = Bits(word, 25, 6);
            for (const Renumbering& r : kGfx9Vop2) {
                if (r.theirs == op) {
                    word = (word & ~(0x3Fu << 25)) | (r.ours << 25);
                    return true;
                }
            }
            return false;
        }
        return true;
    case Repack::Gfx10:
        if (Bits(word, 26, 6) == 0x35) { // VOP3
            const u32 op = Bits(word, 16, 10);
            // The ten-bit opcode is split: 0x303 puts 0x103 into the bits from 17 up and 1 into
            // bit 16. Bit 15 moves to bit 11, and bits 11 to 14 move up by one to make room for
            // it.
            word = 0xD0000000 | (op & 0x1FF) << 17 | (op >> 9) << 16 | Bits(word, 0, 11) |
                   Bits(word, 15, 1) << 11 | Bits(word, 11, 4) << 12;
        }
        return true;
    }
    return false;
}

} // namespace

std::vector<std::vector<u32>> CaseCode(const AluTable& table, std::span<const u32> words,
                                       std::string& error) {
    // A copy, because repacking edits the words in place.
    std::vector<u32> code{words.begin(), words.end()};
    std::vector<std::vector<u32>> cases;
    Shader::Gcn::GcnDecodeContext decoder;
    size_t at = 0;
    for (const AluCase& c : table.cases) {
        std::vector<std::string> lines;
        ForEachLine(c.lines, [&](std::string_view line) {
            if (IsInstructionLine(line)) {
                lines.emplace_back(line);
            }
        });
        lines.emplace_back("s_endpgm");
        const size_t first = at;
        for (const std::string& line : lines) {
            if (at >= code.size()) {
                error = fmt::format("{}: the code ends inside \"{}\"", table.name, c.name);
                return cases;
            }
            // Only the decoded length tells where the next instruction starts, so repacking goes
            // step by step with decoding and never touches a literal or second word.
            if (!RepackFirstWord(table.repack, code[at])) {
                error = fmt::format("{}: \"{}\" has no counterpart here ({:#010x})", c.name,
                                    line, code[at]);
                return cases;
            }
            Shader::Gcn::GcnCodeSlice slice{std::span<const u32>{code}.subspan(at)};
            Shader::Gcn::GcnInst inst;
            try {
                inst = decoder.decodeInstruction(slice);
            } catch (const Shader::Gcn::UndecodableShader& failure) {
                error = fmt::format("{}: \"{}\" does not decode: {}", c.name, line,
                                    failure.what());
                return cases;
            }
            const std::string decoded = Lower(Shader::Gcn::OpcodeName(inst.opcode));
            // A directive names no operation, so it only has to decode.
            if (!line.starts_with(".") && decoded != LineOperation(line)) {
                error = fmt::format("{}: \"{}\" decodes as {}", c.name, line, decoded);
                return cases;
            }
            // The length is in bytes, the position in words.
            at += inst.length / 4;
        }
        cases.emplace_back(code.begin() + static_cast<std::ptrdiff_t>(first),
                           code.begin() + static_cast<std::ptrdiff_t>(at));
    }
    // The cases are still returned here, so a caller has to look at error, which it must pass in
    // empty.
    if (at != code.size()) {
        error = fmt::format("{}: {} words after the last case", table.name, code.size() - at);
    }
    return cases;
}

AluCase VectorCase(std::string_view name, std::string_view lines,
                   std::initializer_list<u64> sources, u64 result) {
    AluCase c{name, lines, {}, {Is(V(0), result)}};
    u16 reg = 1;
    for (const u64 source : sources) {
        c.inputs.push_back(Is(V(reg++), source));
    }
    return c;
}

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes.
void PrintTo(const AluTable& table, std::ostream* os) {
    *os << table.name;
}

// The names also serve as file names and as test names, so they must be unique and hold only
// letters, digits and underscores.
std::span<const AluTable> AluTables() {
    static const AluTable tables[] = {
        {"scalar_sop2", "bonaire", Repack::None, Sop2Cases()},
        {"scalar_sop1", "bonaire", Repack::None, Sop1Cases()},
        {"scalar_sopc", "bonaire", Repack::None, SopcCases()},
        {"scalar_sopk", "bonaire", Repack::None, SopkCases()},
        {"scalar_sopp", "bonaire", Repack::None, SoppCases()},
        {"vector_compare", "bonaire", Repack::None, VectorCompareCases()},
        {"vector_carry", "bonaire", Repack::None, VectorCarryCases()},
        {"vector_float", "bonaire", Repack::None, VectorFloatCases()},
        {"vector_integer", "bonaire", Repack::None, VectorIntegerCases()},
        {"vector_gfx9", "gfx900", Repack::Gfx9, VectorGfx9Cases()},
        {"vector_gfx10", "gfx1010", Repack::Gfx10, VectorGfx10Cases()},
    };
    return tables;
}

std::string TableSource(const AluTable& table) {
    std::string source = "// Generated from the " + std::string{table.name} +
                         " table by alu_table_source: one case after another.\n";
    for (const AluCase& c : table.cases) {
        source += "// " + std::string{c.name} + "\n";
        ForEachLine(c.lines, [&](std::string_view line) {
            if (!line.empty()) {
                source += (line.ends_with(':') ? "" : "  ") + std::string{line} + "\n";
            }
        });
        source += "  s_endpgm\n";
    }
    return source;
}

} // namespace QmTest
