/*
 * Expands opcodes.inc into one compile-time list, kEntries, and derives from it an array of
 * formats per encoding and an array of names over the Opcode values. InstructionFormat and
 * InstructionFormatRows reach the format arrays through WithTable, which picks one by encoding and
 * hands it to a generic visitor, since their sizes and so their types differ. The tables are
 * constexpr, so lookups only read, and a raw opcode too large for its array stops the build.
 */
#include "shader_recompiler/frontend/format.h"

#include <algorithm>
#include <array>

#include "common/assert.h"

namespace Shader::Gcn {
namespace {

// raw indexes the table of encoding, while opcode indexes kNames. A VOP3 form carries the opcode
// of its one-word operation, so its opcode is not the VOP3 base plus raw.
struct Entry {
    InstEncoding encoding;
    u32 raw;
    Opcode opcode;
    std::string_view name;
    InstFormat format;
    bool enumerator; // false for the VOP3 form of a one-word operation
};

// Every named row has one destination; the decoders set the instruction's own count.
constexpr InstFormat Row(InstCategory category, u32 src_count, ScalarType src, ScalarType dst) {
    // Values follow InstFormat's member order: the leading 0 is inst_class, the 1 is dst_count.
    return {0, category, src_count, 1, src, dst};
}

constexpr Entry kEntries[] = {
#define QM_GCN_OP(enc, raw, name, cat, nsrc, st, dt)                                           \
    {InstEncoding::enc, raw, Opcode::name, #name,                                              \
     Row(InstCategory::cat, nsrc, ScalarType::st, ScalarType::dt), true},
#define QM_GCN_VOP3_FORM(raw, name, cat, nsrc, st, dt)                                         \
    {InstEncoding::VOP3, raw, Opcode::name, #name,                                             \
     Row(InstCategory::cat, nsrc, ScalarType::st, ScalarType::dt), false},
#include "shader_recompiler/frontend/opcodes.inc"
#undef QM_GCN_OP
#undef QM_GCN_VOP3_FORM
};

template <std::size_t Rows>
constexpr std::array<InstFormat, Rows> BuildTable(InstEncoding encoding) {
    // Value-initialized, so a raw opcode without an entry reads as category Undefined with zero
    // counts.
    std::array<InstFormat, Rows> table{};
    for (const Entry& e : kEntries) {
        if (e.encoding == encoding) {
            // A raw opcode of Rows or more is out of bounds, which constant evaluation rejects;
            // adding one means raising the size below. With 54 rows SOP1 takes raw opcodes 0 to
            // 53.
            table[e.raw] = e.format;
        }
    }
    return table;
}

// The sizes fit the gaps between opcode bases: SOP1 starts at 67 and SOPC at 121, which leaves 54.
// VOP2 and VOP3 have fewer rows than their gaps, 59 of 60 and 883 of 1024.
constexpr auto InstructionFormatSOP1 = BuildTable<54>(InstEncoding::SOP1);
constexpr auto InstructionFormatSOPP = BuildTable<27>(InstEncoding::SOPP);
constexpr auto InstructionFormatSOPC = BuildTable<17>(InstEncoding::SOPC);
constexpr auto InstructionFormatVOP1 = BuildTable<86>(InstEncoding::VOP1);
constexpr auto InstructionFormatVOPC = BuildTable<248>(InstEncoding::VOPC);
constexpr auto InstructionFormatVOP3 = BuildTable<883>(InstEncoding::VOP3);
constexpr auto InstructionFormatVOP3P = BuildTable<35>(InstEncoding::VOP3P);
constexpr auto InstructionFormatEXP = BuildTable<1>(InstEncoding::EXP);
constexpr auto InstructionFormatVINTRP = BuildTable<3>(InstEncoding::VINTRP);
constexpr auto InstructionFormatDS = BuildTable<256>(InstEncoding::DS);
constexpr auto InstructionFormatMUBUF = BuildTable<114>(InstEncoding::MUBUF);
constexpr auto InstructionFormatMTBUF = BuildTable<8>(InstEncoding::MTBUF);
constexpr auto InstructionFormatMIMG = BuildTable<112>(InstEncoding::MIMG);
constexpr auto InstructionFormatSMRD = BuildTable<32>(InstEncoding::SMRD);
constexpr auto InstructionFormatSOPK = BuildTable<22>(InstEncoding::SOPK);
constexpr auto InstructionFormatSOP2 = BuildTable<45>(InstEncoding::SOP2);
constexpr auto InstructionFormatVOP2 = BuildTable<59>(InstEncoding::VOP2);

// VOP3P has the highest base, so its last row ends the numbering: 2109 + 35 = 2144. An encoding
// placed above it would have to take over this bound.
constexpr u32 kOpcodeCount = OpBase_VOP3P + 35;

constexpr auto kNames = [] {
    std::array<std::string_view, kOpcodeCount> names{};
    for (const Entry& e : kEntries) {
        if (e.enumerator) {
            names[static_cast<u32>(e.opcode)] = e.name;
        }
    }
    return names;
}();

// Each enumerator is named once and the VOP3 forms land on their own operation.
constexpr bool TableIsConsistent() {
    // Catches two enumerators with one value: the later name overwrites the earlier in kNames, and
    // the earlier entry then fails the comparison.
    for (const Entry& e : kEntries) {
        if (kNames[static_cast<u32>(e.opcode)] != e.name) {
            return false;
        }
    }
    return true;
}
static_assert(TableIsConsistent());

// Calls `visit` with the table of `encoding`; false for an encoding without one.
template <typename Visit>
bool WithTable(InstEncoding encoding, Visit&& visit) {
    // The visitor's own result is passed on, so a visitor has to return true for false to mean
    // that there is no table.
    switch (encoding) {
    case InstEncoding::SOP1:
        return visit(InstructionFormatSOP1);
    case InstEncoding::SOPP:
        return visit(InstructionFormatSOPP);
    case InstEncoding::SOPC:
        return visit(InstructionFormatSOPC);
    case InstEncoding::VOP1:
        return visit(InstructionFormatVOP1);
    case InstEncoding::VOPC:
        return visit(InstructionFormatVOPC);
    case InstEncoding::VOP3:
        return visit(InstructionFormatVOP3);
    case InstEncoding::VOP3P:
        return visit(InstructionFormatVOP3P);
    case InstEncoding::EXP:
        return visit(InstructionFormatEXP);
    case InstEncoding::VINTRP:
        return visit(InstructionFormatVINTRP);
    case InstEncoding::DS:
        return visit(InstructionFormatDS);
    case InstEncoding::MUBUF:
        return visit(InstructionFormatMUBUF);
    case InstEncoding::MTBUF:
        return visit(InstructionFormatMTBUF);
    case InstEncoding::MIMG:
        return visit(InstructionFormatMIMG);
    case InstEncoding::SMRD:
        return visit(InstructionFormatSMRD);
    case InstEncoding::SOPK:
        return visit(InstructionFormatSOPK);
    case InstEncoding::SOP2:
        return visit(InstructionFormatSOP2);
    case InstEncoding::VOP2:
        return visit(InstructionFormatVOP2);
    case InstEncoding::ILLEGAL:
        break;
    }
    return false;
}

} // namespace

InstFormat InstructionFormat(InstEncoding encoding, u32 index) {
    InstFormat row{};
    const bool known = WithTable(encoding, [&](const auto& table) {
        // An index past the table leaves row empty but still counts as known: SOPP has 27 rows, so
        // index 27 gives an empty row and does not reach UNREACHABLE.
        if (index < table.size()) {
            row = table[index];
        }
        return true;
    });
    if (!known) {
        UNREACHABLE();
    }
    return row;
}

u32 InstructionFormatRows(InstEncoding encoding) {
    u32 rows = 0;
    WithTable(encoding, [&](const auto& table) {
        rows = static_cast<u32>(table.size());
        return true;
    });
    return rows;
}

std::string_view OpcodeName(Opcode opcode) {
    const u32 index = static_cast<u32>(opcode);
    // The bound is tested before kNames is read; a gap below 2144 gives an empty view as well.
    return index < kOpcodeCount ? kNames[index] : std::string_view{};
}

std::string_view NameOf(InstCategory category) {
    // Ordered by the values of InstCategory, 0 to 9, so a new category's name must stand at its
    // own number.
    static constexpr std::string_view names[] = {
        "Undefined", "ScalarALU",    "ScalarMemory",        "VectorALU", "VectorMemory",
        "FlowControl", "DataShare", "VectorInterpolation", "Export",    "DebugProfile"};
    const u32 index = static_cast<u32>(category);
    return index < std::size(names) ? names[index] : std::string_view{};
}

std::string_view NameOf(InstEncoding encoding) {
    // A switch, since the enumerators are bit patterns such as 0xBE800000 and cannot index an
    // array.
    switch (encoding) {
    case InstEncoding::SOP2: return "SOP2";
    case InstEncoding::SOPK: return "SOPK";
    case InstEncoding::SOP1: return "SOP1";
    case InstEncoding::SOPC: return "SOPC";
    case InstEncoding::SOPP: return "SOPP";
    case InstEncoding::SMRD: return "SMRD";
    case InstEncoding::VINTRP: return "VINTRP";
    case InstEncoding::VOP2: return "VOP2";
    case InstEncoding::VOPC: return "VOPC";
    case InstEncoding::VOP1: return "VOP1";
    case InstEncoding::VOP3P: return "VOP3P";
    case InstEncoding::VOP3: return "VOP3";
    case InstEncoding::DS: return "DS";
    case InstEncoding::MUBUF: return "MUBUF";
    case InstEncoding::MTBUF: return "MTBUF";
    case InstEncoding::MIMG: return "MIMG";
    case InstEncoding::EXP: return "EXP";
    case InstEncoding::ILLEGAL: return "ILLEGAL";
    }
    return {};
}

} // namespace Shader::Gcn
