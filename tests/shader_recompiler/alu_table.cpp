#include "alu_table.h"

#include <ostream>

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

template <typename Visit>
void ForEachLine(std::string_view lines, Visit&& visit) {
    while (!lines.empty()) {
        const size_t end = lines.find('\n');
        visit(Trim(lines.substr(0, end)));
        lines = end == std::string_view::npos ? std::string_view{} : lines.substr(end + 1);
    }
}

} // namespace

void PrintTo(const AluTable& table, std::ostream* os) {
    *os << table.name;
}

std::span<const AluTable> AluTables() {
    static const AluTable tables[] = {
        {"scalar_sop2", "bonaire", Sop2Cases()}, {"scalar_sop1", "bonaire", Sop1Cases()},
        {"scalar_sopc", "bonaire", SopcCases()}, {"scalar_sopk", "bonaire", SopkCases()},
        {"scalar_sopp", "bonaire", SoppCases()},
    };
    return tables;
}

u32 InstructionCount(std::string_view lines) {
    u32 count = 1; // s_endpgm
    ForEachLine(lines, [&](std::string_view line) {
        if (!line.empty() && !line.starts_with("//") && !line.ends_with(':')) {
            ++count;
        }
    });
    return count;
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
