#pragma once

// The instruction writer behind Spirv::Module. Only the builder's own sources
// include this.

#include <algorithm>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "shader_recompiler/backend/spirv/builder/module.h"

namespace Spirv {

// Hash and equality over word runs, transparent so that look-ups need no copy.
struct WordsHash {
    using is_transparent = void;
    std::size_t operator()(std::span<const u32> words) const noexcept {
        // FNV-1a over the words.
        std::size_t h = 1469598103934665603ull;
        for (const u32 w : words) {
            h = (h ^ w) * 1099511628211ull;
        }
        return h;
    }
    std::size_t operator()(const std::vector<u32>& words) const noexcept {
        return (*this)(std::span<const u32>(words));
    }
};

struct WordsEqual {
    using is_transparent = void;
    bool operator()(std::span<const u32> a, std::span<const u32> b) const noexcept {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
};

struct Module::Storage {
    std::vector<spv::Capability> capabilities;
    std::vector<std::string> extensions;
    std::vector<std::pair<std::string, Id>> ext_imports;
    spv::AddressingModel addressing = spv::AddressingModel::Logical;
    spv::MemoryModel memory = spv::MemoryModel::GLSL450;
    std::vector<u32> entry_points;
    std::vector<u32> execution_modes;
    std::vector<u32> debug_sources;    // OpString, OpSource and their kin
    std::vector<u32> debug_names;      // OpName, OpMemberName
    std::vector<u32> debug_processed;  // OpModuleProcessed
    std::unordered_map<std::string, Id> strings;
    std::vector<u32> annotations;
    std::unordered_set<std::vector<u32>, WordsHash, WordsEqual> annotation_keys;
    std::vector<u32> declarations;

    // De-duplicated types and constants by their words (result id left out),
    // with the number of requests that were given each one.
    struct Shared {
        Id id;
        u32 requests;
    };
    std::unordered_map<std::vector<u32>, Shared, WordsHash, WordsEqual> dedup;
    std::unordered_map<u32, std::vector<u32>> dedup_key_of;  // id -> its key in dedup

    // Integer and float types: what a constant of the type is written as.
    struct Scalar {
        spv::Op op;  // OpTypeInt or OpTypeFloat
        u32 width;
        bool is_signed;
    };
    std::unordered_map<u32, Scalar> scalars;
    std::unordered_map<u32, spv::StorageClass> forward_pointers;  // declared, not yet defined
    std::unordered_set<u32> placed_labels;

    std::vector<u32> scratch;  // words of the instruction being written
    std::vector<u32> key;      // its de-duplication key
    std::vector<u32> code;
    struct DeferredPhi {
        std::size_t first_pair;  // word offset in code of the first (value, parent) pair
        std::size_t pairs;
    };
    std::vector<DeferredPhi> deferred_phis;
};

/// Writes one instruction. For Section::Dedup the words (result id left out)
/// are looked up first and an existing id is returned instead.
class Builder {
public:
    // One instruction is written at a time, so the words live in the module's
    // scratch buffer and writing needs no allocation.
    Builder(Module& module, Module::Section section, spv::Op op)
        : module_(module), section_(section), words_(module.s_->scratch) {
        words_.clear();
        words_.push_back(static_cast<u32>(op));
    }

    void Word(u32 word) { words_.push_back(word); }
    /// Reserves the result slot; the id is chosen in Finish.
    void Result() { result_slot_ = words_.size(); words_.push_back(0); }
    void String(std::string_view text) {
        u32 word = 0;
        std::size_t shift = 0;
        for (const char c : text) {
            word |= static_cast<u32>(static_cast<unsigned char>(c)) << shift;
            shift += 8;
            if (shift == 32) {
                words_.push_back(word);
                word = 0;
                shift = 0;
            }
        }
        words_.push_back(word);  // holds the terminating zero
    }

    Id Finish();
    /// Finishes with a result id chosen by the caller (a forward declaration).
    void FinishAs(Id result);

private:
    std::vector<u32>& Target();

    Module& module_;
    Module::Section section_;
    std::vector<u32>& words_;
    std::size_t result_slot_ = SIZE_MAX;
};

} // namespace Spirv
