#include <iterator>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "runtime/binding/binding.h"
#include "runtime/immortal.h"
#include "runtime/library_table.h"

namespace Runtime::Binding {
namespace {

constexpr ImportPair kImportNames[] = {
#include "runtime/binding/import_names.inc"
};

/// Import name to symbol, built on first use; the table is constant, so the
/// first pair of a name is the only one.
struct Index {
    std::unordered_map<std::string_view, const char*> map;
    Index() {
        map.reserve(std::size(kImportNames));
        for (const ImportPair& pair : kImportNames) {
            map.emplace(pair.import_name, pair.symbol);
        }
    }
};

const std::unordered_map<std::string_view, const char*>& SymbolIndex() {
    return Runtime::Immortal<Index>().map;
}

} // namespace

std::span<const ImportPair> ImportNames() {
    return kImportNames;
}

} // namespace Runtime::Binding

extern "C" {

const char* runtime_symbol(const char* import_name) {
    if (import_name == nullptr) {
        return nullptr;
    }
    const auto& index = Runtime::Binding::SymbolIndex();
    const auto it = index.find(import_name);
    return it == index.end() ? nullptr : it->second;
}

const char* runtime_import_name(const char* import_name) {
    const char* symbol = runtime_symbol(import_name);
    return symbol != nullptr && symbol[0] != '\0' ? symbol
                                                  : "name not resolved; see analysis.json import_name_hints";
}

void* runtime_lookup(const runtime_export* table, size_t count, const char* import_name) {
    if (import_name == nullptr) {
        return nullptr;
    }
    // Rows name either a whole import name (they contain '#') or a symbol
    // name; a symbol name never contains '#', so one row can match only one way.
    const char* symbol = runtime_symbol(import_name);
    for (size_t i = 0; i < count; ++i) {
        const char* name = table[i].name;
        if (std::strcmp(name, import_name) == 0 || (symbol != nullptr && std::strcmp(name, symbol) == 0)) {
            return table[i].function;
        }
    }
    return nullptr;
}

} // extern "C"
