#pragma once

// The instruction tables: each case is a few lines of GCN assembly, the state
// a lane starts with and the words, flags and events the instruction set
// says it ends with. Expected values are written from the instruction set's
// own description, never from the recompiler's IR.
//
// The lines of every table are assembled by llvm-mc (alu_table_source writes
// them out as one .s file, one case after another, each followed by
// s_endpgm); the code is committed as tables/<table>.bin and re-checked at
// build time. Each line is one instruction, except labels ("name:") and
// comments ("//").
//
// The recompiler tests run every case through the translator and the one-lane
// evaluator (lane_evaluator.h); the same tables can run as programs on a
// device.

#include <initializer_list>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"

namespace QmTest {

/// Where a word lives in a lane's state.
struct Loc {
    enum class Kind : u8 {
        Sgpr,       // one 32-bit scalar register
        SgprPair,   // a 64-bit scalar pair, low word first
        Vgpr,       // one 32-bit vector register of this lane
        VgprPair,   // a 64-bit vector pair
        Vcc,        // VCC as 64 bits
        M0,
        Scc,        // 0 or 1
        Exec,       // 0 or 1: whether this lane is active
        UserData,   // a user-data word (input only)
        Barriers,   // events counted while the lane runs (expected only)
        Vertices,
        Primitives,
    };
    Kind kind{};
    u16 index{};

    friend constexpr bool operator==(const Loc&, const Loc&) = default;
};

constexpr Loc S(u16 n) {
    return {Loc::Kind::Sgpr, n};
}
constexpr Loc S64(u16 n) {
    return {Loc::Kind::SgprPair, n};
}
constexpr Loc V(u16 n) {
    return {Loc::Kind::Vgpr, n};
}
constexpr Loc V64(u16 n) {
    return {Loc::Kind::VgprPair, n};
}
constexpr Loc UserData(u16 n) {
    return {Loc::Kind::UserData, n};
}
inline constexpr Loc kVcc{Loc::Kind::Vcc, 0};
inline constexpr Loc kM0{Loc::Kind::M0, 0};
inline constexpr Loc kScc{Loc::Kind::Scc, 0};
inline constexpr Loc kExec{Loc::Kind::Exec, 0};
inline constexpr Loc kBarriers{Loc::Kind::Barriers, 0};
inline constexpr Loc kVertices{Loc::Kind::Vertices, 0};
inline constexpr Loc kPrimitives{Loc::Kind::Primitives, 0};

/// An input, or an expected value.
struct Word {
    enum class Match : u8 {
        Exact,   // the whole value
        LaneBit, // value is a wave's 64-bit mask: only the running lane's bit is compared
                 // (for SCC and EXEC: the lane's boolean equals that bit)
        ByLane,  // value where the running lane's bit of mask is set, else other
    };
    Loc loc;
    u64 value{};
    Match match = Match::Exact;
    u64 mask{};
    u64 other{};
};

/// A value, the same in every lane.
constexpr Word Is(Loc loc, u64 value) {
    return {loc, value};
}
/// A lane mask of the wave, of which each lane sees its own bit.
constexpr Word LaneBitOf(Loc loc, u64 wave_mask) {
    return {loc, wave_mask, Word::Match::LaneBit};
}
/// set in the lanes of mask, clear in the others.
constexpr Word ByLane(Loc loc, u64 mask, u64 set, u64 clear) {
    return {loc, set, Word::Match::ByLane, mask, clear};
}

struct AluCase;

/// An operation of v1, v2, ... (the sources in that order) whose result lands in v0.
AluCase VectorCase(std::string_view name, std::string_view lines,
                   std::initializer_list<u64> sources, u64 result);

/// Lanes at which the lane-model cases run.
inline constexpr u32 kSomeLanes[] = {0, 7, 40, 63};

struct AluCase {
    std::string_view name;
    /// GCN lines, '\n'-separated; the table adds s_endpgm.
    std::string_view lines;
    std::vector<Word> inputs;
    std::vector<Word> expected;
    /// The lanes to run; lane 0 when empty.
    std::vector<u32> lanes{};
    /// Empty when the case translates; else a part of the message its translation fails with.
    std::string_view failure{};
};

/// The failure of a shader with an instruction that has no handler.
inline constexpr std::string_view kMissingHandler = "Shader translation has failed";

/// How the words another generation's assembler gives become this
/// generation's, instruction by instruction (the first word of each).
enum class Repack : u8 {
    None,
    /// gfx900: packed math moves from the prefix 0xD38 to 0xCC; the opcode
    /// fields of the one-word compares and 16-bit operations are renumbered.
    Gfx9,
    /// gfx1010: VOP3 moves from the prefix 0xD4 with a ten-bit opcode to 0xD0
    /// with nine bits and bit 16; clamp and op_sel take their places here.
    Gfx10,
};

struct AluTable {
    std::string_view name;
    /// The generation llvm-mc assembles for.
    std::string_view mcpu;
    Repack repack;
    std::span<const AluCase> cases;
};

/// The table's name, for test output.
void PrintTo(const AluTable& table, std::ostream* os);

/// Every table; the build assembles each of them.
std::span<const AluTable> AluTables();

/// Each case's code, cut from the table's assembled words and repacked. Every
/// instruction must decode as the operation its line names; the first that
/// does not, or code left over, is described in error.
std::vector<std::vector<u32>> CaseCode(const AluTable& table, std::span<const u32> words,
                                       std::string& error);

/// The table as one assembler source: every case's lines and s_endpgm.
std::string TableSource(const AluTable& table);

// The tables: the scalar ones by encoding, the vector ones by family.
std::span<const AluCase> Sop2Cases();
std::span<const AluCase> Sop1Cases();
std::span<const AluCase> SopcCases();
std::span<const AluCase> SopkCases();
std::span<const AluCase> SoppCases();
std::span<const AluCase> VectorCompareCases();
std::span<const AluCase> VectorCarryCases();
std::span<const AluCase> VectorFloatCases();
std::span<const AluCase> VectorIntegerCases();
std::span<const AluCase> VectorGfx9Cases();
std::span<const AluCase> VectorGfx10Cases();

} // namespace QmTest
