#pragma once

// The HLE symbol registry: every class-based console library registers its
// functions here at start-up, and import binding finds them by NID through
// qmgpu_resolve (functions) and qmgpu_resolve_data (data objects). Records
// are kept in registration order and never change; the first registration of
// a NID of each kind wins.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "runtime/binding/import_key.h"

namespace Core::Loader {

enum class SymbolType : std::uint32_t {
    Function = 0,
    Object = 1,
};

/// The handle each library's RegisterLib receives. It carries no state of its
/// own: every resolver appends to the one process-wide registry.
class SymbolsResolver {
public:
    void AddSymbol(std::string_view nid, std::string_view library, std::string_view module,
                   SymbolType type, std::uint64_t address);
};

/// One function of a library's table: give the NID, or the symbol name from
/// which the NID is computed.
struct HleFunction {
    const char* nid = nullptr;
    const char* name = nullptr;
    const void* function = nullptr;
};

constexpr HleFunction HleNid(const char* nid, const void* function) {
    return {nid, nullptr, function};
}
constexpr HleFunction HleName(const char* name, const void* function) {
    return {nullptr, name, function};
}

/// Registers a table of functions of one library and module, in table order.
void RegisterFunctions(SymbolsResolver& resolver, std::string_view library,
                       std::string_view module, std::span<const HleFunction> functions);

/// One registered record.
struct SymbolRecord {
    std::string nid;
    std::string library;
    std::string module;
    std::uint64_t address = 0;
    SymbolType type = SymbolType::Function;
};

/// The function registered first for the NID, or 0.
std::uint64_t FindSymbol(std::string_view nid);
/// The data object registered first for the NID, or 0.
std::uint64_t FindDataSymbol(std::string_view nid);
/// The same for an 11-letter NID given by its key (import_key.h, the codes
/// left out), as import binding has it already decoded.
std::uint64_t FindSymbol(const Runtime::Binding::ImportKey& nid);
std::uint64_t FindDataSymbol(const Runtime::Binding::ImportKey& nid);
std::uint32_t SymbolCount();
/// The record at index in registration order (below SymbolCount()).
SymbolRecord SymbolAt(std::uint32_t index);

} // namespace Core::Loader

/// A function pointer as the registry stores it.
template <typename F>
const void* HleAddress(F* function) {
    return reinterpret_cast<const void*>(function);
}
