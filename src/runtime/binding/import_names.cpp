#include <iterator>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runtime/binding/binding.h"
#include "runtime/binding/import_key.h"
#include "runtime/immortal.h"
#include "runtime/library_table.h"

namespace Runtime::Binding {
namespace {

constexpr ImportPair kImportNames[] = {
#include "runtime/binding/import_names.inc"
};

/// Import name to symbol, built on first use; the table is constant, so the
/// first pair of a name is the only one. Names with a key are found by it,
/// the rest by their text.
struct Index {
    ImportKeyMap<const char*> keyed;
    std::unordered_map<std::string_view, const char*> named;
    Index() {
        for (const ImportPair& pair : kImportNames) {
            ImportKey key;
            if (KeyOf(pair.import_name, key)) {
                keyed.Insert(key, pair.symbol);
            } else {
                named.emplace(pair.import_name, pair.symbol);
            }
        }
    }
    const char* Find(const char* import_name) const {
        ImportKey key;
        if (KeyOf(import_name, key)) {
            const char* const* symbol = keyed.Find(key);
            return symbol == nullptr ? nullptr : *symbol;
        }
        const auto it = named.find(import_name);
        return it == named.end() ? nullptr : it->second;
    }
};

const Index& SymbolIndex() {
    return Runtime::Immortal<Index>();
}

/// A library table's rows by name, built the first time the table is asked:
/// whole import names by key (or text), symbol names by text, each with the
/// position of its first row so that the first matching row still wins.
struct TableIndex {
    struct Row {
        std::size_t position;
        void* function;
    };
    std::size_t count = 0;
    std::unique_ptr<runtime_export[]> rows;
    ImportKeyMap<Row> keyed;
    std::unordered_map<std::string_view, Row> named;
    std::unordered_map<std::string_view, Row> symbols;
};

/// Every table's index, and the keys of all import-name rows seen so far.
struct TableIndexes {
    std::mutex lock;
    std::unordered_map<const runtime_export*, std::unique_ptr<TableIndex>> tables;
    std::vector<std::unique_ptr<TableIndex>> retired;
    ImportKeyMap<bool> row_keys;
};

TableIndexes& Indexes() {
    return Runtime::Immortal<TableIndexes>();
}

const TableIndex& IndexOf(const runtime_export* table, std::size_t count) {
    TableIndexes& all = Indexes();
    const std::lock_guard lock(all.lock);
    std::unique_ptr<TableIndex>& index = all.tables[table];
    // A table at an address seen before is the same table only when its rows
    // are: tables on the stack come and go.
    const bool same = index && index->count == count &&
                      std::memcmp(index->rows.get(), table, count * sizeof(runtime_export)) == 0;
    if (!same) {
        if (index) {
            // Other threads may still read the earlier index.
            all.retired.push_back(std::move(index));
        }
        index = std::make_unique<TableIndex>();
        index->count = count;
        index->rows.reset(new runtime_export[count < 1 ? 1 : count]);
        std::memcpy(index->rows.get(), table, count * sizeof(runtime_export));
        for (std::size_t i = 0; i < count; ++i) {
            const char* name = table[i].name;
            const TableIndex::Row row{i, table[i].function};
            if (std::strchr(name, '#') == nullptr) {
                index->symbols.emplace(name, row);
                continue;
            }
            ImportKey key;
            if (KeyOf(name, key)) {
                index->keyed.Insert(key, row);
                all.row_keys.Insert(key, true);
            } else {
                index->named.emplace(name, row);
            }
        }
    }
    return *index;
}

} // namespace

std::span<const ImportPair> ImportNames() {
    return kImportNames;
}

ImportKeyMap<bool> TableNameKeys() {
    ImportKeyMap<bool> keys;
    SymbolIndex().keyed.ForEach([&](const ImportKey& key, const char*) { keys.Insert(key, true); });
    TableIndexes& all = Indexes();
    const std::lock_guard lock(all.lock);
    all.row_keys.ForEach([&](const ImportKey& key, bool) { keys.Insert(key, true); });
    return keys;
}

} // namespace Runtime::Binding

extern "C" {

const char* runtime_symbol(const char* import_name) {
    if (import_name == nullptr) {
        return nullptr;
    }
    return Runtime::Binding::SymbolIndex().Find(import_name);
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
    using Runtime::Binding::TableIndex;
    const TableIndex& index = Runtime::Binding::IndexOf(table, count);
    const TableIndex::Row* whole = nullptr;
    Runtime::Binding::ImportKey key;
    if (Runtime::Binding::KeyOf(import_name, key) && Runtime::Binding::HasCodes(key)) {
        whole = index.keyed.Find(key);
    } else {
        // A name without '#' can only equal a symbol row.
        const bool is_import_name = std::strchr(import_name, '#') != nullptr;
        const auto& rows = is_import_name ? index.named : index.symbols;
        if (const auto it = rows.find(import_name); it != rows.end()) {
            whole = &it->second;
        }
    }
    const TableIndex::Row* by_symbol = nullptr;
    if (const char* symbol = runtime_symbol(import_name); symbol != nullptr) {
        if (const auto it = index.symbols.find(symbol); it != index.symbols.end()) {
            by_symbol = &it->second;
        }
    }
    if (whole != nullptr && (by_symbol == nullptr || whole->position < by_symbol->position)) {
        return whole->function;
    }
    return by_symbol == nullptr ? nullptr : by_symbol->function;
}

} // extern "C"
