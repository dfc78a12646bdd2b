/*
 * Keeps one process-wide table of host functions by NID and answers import lookups from it.
 * RegisterFunctions settles the NID of each entry and AddSymbol stores the record and indexes its
 * address; qmgpu_resolve later cuts an import name down to its NID and looks that up. Registration
 * has to be over before other threads look anything up.
 */
#include "gpu/shim/hle_symbols.h"

#include <unordered_map>
#include <vector>

#include "gpu/shim/gpu_shim.h"
#include "nid/nid.h"

namespace Core::Loader {
namespace {

// Filled on the main thread during start-up, read without a lock afterwards.
// The index holds each NID's first registration.
struct Registry {
    std::vector<SymbolRecord> symbols;
    std::unordered_map<std::string, std::uint64_t> first;
};

// Allocated once and not freed, so lookups still work while other statics are destroyed at exit.
Registry& Symbols() {
    static Registry* registry = new Registry;
    return *registry;
}

} // namespace

void SymbolsResolver::AddSymbol(std::string_view nid, std::string_view library,
                                std::string_view module, SymbolType, std::uint64_t address) {
    Registry& r = Symbols();
    r.symbols.push_back(
        SymbolRecord{std::string(nid), std::string(library), std::string(module), address});
    // try_emplace leaves an existing entry alone: a repeated NID still adds a record and raises
    // the count, but resolves to the earlier address.
    r.first.try_emplace(std::string(nid), address);
}

void RegisterFunctions(SymbolsResolver& resolver, std::string_view library,
                       std::string_view module, std::span<const HleFunction> functions) {
    for (const HleFunction& f : functions) {
        // An entry without a ready NID has it computed from its name.
        const std::string nid = f.nid != nullptr ? std::string(f.nid) : Nid::FromSymbol(f.name);
        resolver.AddSymbol(nid, library, module, SymbolType::Function,
                           reinterpret_cast<std::uint64_t>(f.function));
    }
}

std::uint64_t FindSymbol(std::string_view nid) {
    const Registry& r = Symbols();
    const auto found = r.first.find(std::string(nid));
    // 0 stands for "not found" and becomes the null pointer in qmgpu_resolve.
    return found == r.first.end() ? 0 : found->second;
}

std::uint32_t SymbolCount() {
    return static_cast<std::uint32_t>(Symbols().symbols.size());
}

SymbolRecord SymbolAt(std::uint32_t index) {
    return Symbols().symbols.at(index);
}

} // namespace Core::Loader

extern "C" void* qmgpu_resolve(const char* import_name) {
    if (import_name == nullptr) {
        return nullptr;
    }
    std::string_view name(import_name);
    name = name.substr(0, name.find('#'));
    return reinterpret_cast<void*>(Core::Loader::FindSymbol(name));
}

extern "C" uint32_t qmgpu_symbol_count(void) {
    return Core::Loader::SymbolCount();
}
