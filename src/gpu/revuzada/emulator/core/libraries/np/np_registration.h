#pragma once

// What both NP libraries register with: the rows generated from their symbol
// lists (NID, name, library) and the table naming each entry's function.

#include <span>
#include <string_view>

#include "common/assert.h"
#include "runtime/binding/hle_symbols.h"

namespace Libraries::Np {

struct GeneratedRow {
    const char* nid;
    const char* name;
    const char* library;
};

struct NamedFunction {
    std::string_view name;
    const void* function;
};

/// Adds every generated row with the function its name stands for; a row
/// without one is a build fault and stops.
inline void AddGeneratedSymbols(Core::Loader::SymbolsResolver* sym,
                                std::span<const GeneratedRow> rows,
                                std::span<const NamedFunction> functions, const char* module) {
    for (const GeneratedRow& row : rows) {
        const void* function = nullptr;
        for (const NamedFunction& f : functions) {
            if (f.name == row.name) {
                function = f.function;
                break;
            }
        }
        ASSERT_MSG(function != nullptr, "{}: no function for {}", module, row.name);
        sym->AddSymbol(row.nid, row.library, module, Core::Loader::SymbolType::Function,
                       reinterpret_cast<u64>(function));
    }
}

} // namespace Libraries::Np
