// The complete co-op site table for tests: the game's own rows, in their order
// and with their names, features and kinds, where every row whose bytes the
// game's table does not know gets made-up ones, so that every feature's path
// can run over the synthetic image. A test program takes this table in place
// of the game's by linking qm_coop_complete_sites (an object library, so that
// its definitions win over the rules library's table).
//
// Made-up rows: a byte patch "0F 84 nn 00 00 00" (je) becomes "0F 85 nn 00 00
// 00" (jne), a hook or call site is a function entry "55 48 89 E5 41 57", and a
// row without an offset gets one in a free stretch of the game's code.

#include <deque>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "model/rules/coop_sites.h"

namespace Core::Quillmoor {
std::span<const CoopSite> GameCoopSites();
std::span<const CoopFeature> GameCoopFeatures();
std::span<const SignTimerSite> GameSignTimerSites();
} // namespace Core::Quillmoor

// The game's table under other names.
#define CoopSites GameCoopSites
#define CoopFeatures GameCoopFeatures
#define SignTimerSites GameSignTimerSites
#include "model/rules/coop_sites_table.cpp"
#undef CoopSites
#undef CoopFeatures
#undef SignTimerSites

namespace Core::Quillmoor {

namespace {

constexpr u64 kMadeUpOffsets = 0x2080000;
constexpr u64 kMadeUpStride = 0x40;
constexpr std::string_view kFunctionEntry = "55 48 89 E5 41 57";

struct CompleteTable {
    std::deque<std::string> texts;
    std::vector<CoopSite> rows;

    std::string_view Keep(std::string text) {
        return texts.emplace_back(std::move(text));
    }

    CompleteTable() {
        u64 next_offset = kMadeUpOffsets;
        unsigned made_up = 0;
        for (CoopSite row : GameCoopSites()) {
            if (row.original.empty()) {
                if (row.offset == 0) {
                    row.offset = next_offset;
                    next_offset += kMadeUpStride;
                }
                if (row.kind == CoopSiteKind::Patch) {
                    row.original = Keep(fmt::format("0F 84 {:02X} 00 00 00", made_up));
                    row.patched = Keep(fmt::format("0F 85 {:02X} 00 00 00", made_up));
                } else {
                    row.original = kFunctionEntry;
                }
                ++made_up;
            }
            rows.push_back(row);
        }
    }
};

} // namespace

std::span<const CoopSite> CoopSites() {
    static const CompleteTable table;
    return table.rows;
}

std::span<const CoopFeature> CoopFeatures() {
    return GameCoopFeatures();
}

std::span<const SignTimerSite> SignTimerSites() {
    return GameSignTimerSites();
}

} // namespace Core::Quillmoor
