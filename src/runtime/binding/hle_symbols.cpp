#include "runtime/binding/hle_symbols.h"

#include <unordered_map>
#include <vector>

#include "nid/nid.h"
#include "runtime/binding/import_key.h"

namespace Core::Loader {
namespace {

// Filled on the main thread during start-up, read without a lock afterwards.
// The indexes hold each NID's first registration of a function and of a
// data object.
struct Registry {
    std::vector<SymbolRecord> symbols;
    std::unordered_map<std::string, std::uint64_t> first;
    std::unordered_map<std::string, std::uint64_t> first_data;
    // The same indexes for the NIDs that are 11 canonical base64 letters,
    // keyed by their 64-bit number in flat tables, so binding asks without
    // string compares or a walk of a bucket's list.
    using NumberIndex = Runtime::Binding::ImportKeyMap<std::uint64_t>;
    NumberIndex first_number;
    NumberIndex first_data_number;
};

/// The number of an 11-letter NID; false for any other text.
bool NidNumber(std::string_view nid, Runtime::Binding::ImportKey& number) {
    std::uint8_t extra = 0;
    if (nid.size() != Runtime::Binding::kNidLetters || !Runtime::Binding::DecodeNid(nid.data(), number.nid, extra)) {
        return false;
    }
    number.rest = extra;
    return true;
}

Registry& Symbols() {
    static Registry* registry = new Registry;
    return *registry;
}

} // namespace

void SymbolsResolver::AddSymbol(std::string_view nid, std::string_view library,
                                std::string_view module, SymbolType type,
                                std::uint64_t address) {
    Registry& r = Symbols();
    r.symbols.push_back(
        SymbolRecord{std::string(nid), std::string(library), std::string(module), address, type});
    const bool data = type == SymbolType::Object;
    auto& index = data ? r.first_data : r.first;
    index.try_emplace(std::string(nid), address);
    if (Runtime::Binding::ImportKey number; NidNumber(nid, number)) {
        (data ? r.first_data_number : r.first_number).Insert(number, address);
    }
}

void RegisterFunctions(SymbolsResolver& resolver, std::string_view library,
                       std::string_view module, std::span<const HleFunction> functions) {
    for (const HleFunction& f : functions) {
        const std::string nid = f.nid != nullptr ? std::string(f.nid) : Nid::FromSymbol(f.name);
        resolver.AddSymbol(nid, library, module, SymbolType::Function,
                           reinterpret_cast<std::uint64_t>(f.function));
    }
}

std::uint64_t FindSymbol(std::string_view nid) {
    if (Runtime::Binding::ImportKey number; NidNumber(nid, number)) {
        return FindSymbol(number);
    }
    const Registry& r = Symbols();
    const auto found = r.first.find(std::string(nid));
    return found == r.first.end() ? 0 : found->second;
}

std::uint64_t FindDataSymbol(std::string_view nid) {
    if (Runtime::Binding::ImportKey number; NidNumber(nid, number)) {
        return FindDataSymbol(number);
    }
    const Registry& r = Symbols();
    const auto found = r.first_data.find(std::string(nid));
    return found == r.first_data.end() ? 0 : found->second;
}

std::uint64_t FindSymbol(const Runtime::Binding::ImportKey& nid) {
    const std::uint64_t* found = Symbols().first_number.Find(nid);
    return found == nullptr ? 0 : *found;
}

std::uint64_t FindDataSymbol(const Runtime::Binding::ImportKey& nid) {
    const std::uint64_t* found = Symbols().first_data_number.Find(nid);
    return found == nullptr ? 0 : *found;
}

std::uint32_t SymbolCount() {
    return static_cast<std::uint32_t>(Symbols().symbols.size());
}

SymbolRecord SymbolAt(std::uint32_t index) {
    return Symbols().symbols.at(index);
}

} // namespace Core::Loader
