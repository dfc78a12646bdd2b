#pragma once

// The GCN corpus of the device harness: tests/gcn/*.s, each assembled by
// llvm-mc for Bonaire with its code committed beside it as .bin. A program
// starts with s_mov_b32 vcc_hi, <hash> and a header of comment lines:
//
//   // stage: compute
//   // user_data: 0x10 0x20          the user-data words (s0, s1, ...), at most 16
//   // workgroup: 64 1 1             threads of a workgroup
//   // groups: 2 1 1                 workgroups dispatched (default 1 1 1)
//   // tgid_enable: 1 0 0            workgroup ids in the SGPRs after the user data
//   // lds: 4096                     LDS bytes of a workgroup, in 512-byte steps
//   // outputs: v1 s4 scc vcc_lo     the registers every invocation ends with
//   // expect: 0x5 7 0 1             the same words in every invocation, or
//   // reference: Name               the C++ reference function (references.cpp)
//   // ulp: v3=2 v4=1                outputs compared as f32 within that many ULPs
//   // failure: text                 translation must fail, its message holding text
//   // float64: off                  translated for a device without 64-bit floats
//   // array: a 0x1 4*0 ...          a host array of words (4*0: four zero words),
//   //                                placed 4 bytes past a 16-byte boundary (a+8: 8 past)
//   // array_expect: a 0x1 ...       the array's words after the dispatch, or
//   // array_reference: a Name       the C++ reference that gives them (from
//   //                                references.cpp; its invocation is unused)
//   // permutation: v1               over all invocations the output is 0..n-1 in
//   //                                some order (its expected word is not compared)
//
// A user-data word may name arrays: @a is the low word of a's address, @a.hi
// bits 32-39 of it; parts joined by | are ORed (@a.hi|0x40000 sets a stride).
// An array's words may name arrays listed before it the same way, so tables
// of pointers and V#s can lead to other arrays.
//
// Other comment lines of the header describe the program.

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/types.h"
#include "gcn/register_sink.h"

namespace GcnHarness {

/// A user-data word: the constant ORed with the named address parts.
struct UserWord {
    u32 constant = 0;
    /// (array index, high part) pairs.
    std::vector<std::pair<size_t, bool>> addresses;
};

/// A host array the program reaches through a V# in its user data.
struct HostArray {
    std::string name;
    std::vector<u32> words;
    /// Words that name arrays placed before this one (a table of pointers or
    /// V#s), by word index.
    std::vector<std::pair<size_t, UserWord>> address_words;
    /// Bytes past a 16-byte boundary: 4, or 8 for 64-bit data.
    u32 misalign = 4;
    std::vector<u32> expect;
    /// The reference that gives the expected words instead (its invocation unused).
    std::string reference;
};


struct Header {
    std::string stage;
    std::vector<u32> user_data;
    std::vector<UserWord> user_words;
    std::vector<HostArray> arrays;
    std::vector<size_t> permutation;
    std::array<u32, 3> workgroup{1, 1, 1};
    std::array<u32, 3> groups{1, 1, 1};
    std::array<u8, 3> tgid_enable{};
    u32 lds_size = 0;
    std::vector<SinkRegister> outputs;
    std::vector<u32> expect;
    std::string reference;
    /// Output index to the ULPs it may differ by, as f32.
    std::map<size_t, u32> ulp;
    std::string failure;
    /// The profile's support_float64 is forced off for the translation.
    bool float64_off = false;

    u32 GroupSize() const { return workgroup[0] * workgroup[1] * workgroup[2]; }
    u32 Invocations() const { return GroupSize() * groups[0] * groups[1] * groups[2]; }
};

/// Reads the header comment of an assembler source; an error names the line.
std::optional<Header> ParseHeader(const std::string& source, std::string& error);

struct CorpusProgram {
    std::string name;
    Header header;
    std::vector<u32> code;
    /// The literal of the first instruction.
    u64 hash = 0;
};

/// The folder of the corpus (QM_GCN_CORPUS_DIR, else the working folder).
std::filesystem::path CorpusDir();
/// The names of the corpus programs (the .s files), sorted.
std::vector<std::string> CorpusNames();
/// The program's header and committed code; an error says what is wrong.
std::optional<CorpusProgram> LoadProgram(const std::string& name, std::string& error);

/// What a lane starts with, for the reference functions.
struct Invocation {
    std::array<u32, 3> local{};
    std::array<u32, 3> group{};
    /// The invocation's index in its workgroup and in the dispatch.
    u32 local_index = 0;
    u32 index = 0;
    std::span<const u32> user_data;
};

/// A reference: the output words of one invocation, from the instruction
/// set's description of the program's instructions.
using Reference = std::vector<u32> (*)(const Invocation&);
/// The reference of that name, or null.
Reference FindReference(const std::string& name);
/// The references of references_alu_families.cpp, which FindReference also finds.
Reference FindAluFamilyReference(const std::string& name);
/// The references of the data-share and lane programs, or null.
Reference FindDataShareReference(const std::string& name);
/// The references of the scalar forms (references_scalar_forms.cpp), or null.
Reference FindScalarFormReference(const std::string& name);
/// The references of the edge cases (references_edge_cases.cpp), or null.
Reference FindEdgeCaseReference(const std::string& name);

} // namespace GcnHarness
