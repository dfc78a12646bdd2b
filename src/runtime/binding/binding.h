#pragma once

// Import binding: the import-name table, the binding chain that start-up asks
// for every relocation, the thunks and no-access pages that unbound imports
// keep, and the counters report.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Address bound to an import name, or null. Function imports are asked of
/// the libraries in a fixed order; each answer is remembered, so a name that
/// many relocations use is looked up once.
void* runtime_resolve(const char* import_name, int is_data);

/// The symbol name of an import name (first table pair with that name), or null.
const char* runtime_symbol(const char* import_name);
/// The symbol name for reports, or a hint text when the table has none.
const char* runtime_import_name(const char* import_name);

/// Prints the runtime's counters and the libraries' reports.
void runtime_report(void);

/// Writes the thunk table (one 32-byte slot per import, each jumping to the
/// unbound-import stop with the import index). Null when it cannot be mapped.
uint8_t* runtime_thunks_create(uint64_t import_count, uint64_t* table_bytes);
/// The no-access data-import area of (import_count + 1) pages. Null when it
/// cannot be mapped or protected.
uint8_t* runtime_data_imports_create(uint64_t import_count, uint64_t page_size);
/// Makes the thunk table execute-read. False when the host refuses.
int runtime_thunks_seal(void);

/// Resolvers of libraries that live elsewhere. Until the guest thread
/// library and the class-based side land they answer null.
void* runtime_thread_resolve(const char* import_name);
void runtime_thread_report(void);
void* qmgpu_resolve(const char* import_name);
void* qmgpu_resolve_data(const char* import_name);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <span>

namespace Runtime::Binding {

struct ImportKey;

struct ImportPair {
    const char* import_name;
    const char* symbol;
};

/// The 747 pairs in table order.
std::span<const ImportPair> ImportNames();

/// The loader's asks of one load: each answer is what runtime_resolve
/// gives, without remembering a new answer (the loader keeps each import's
/// answer per kind for the whole load itself). The binding's lock is held for the object's whole life, so the
/// load's asks (one per import and kind) do not take it one by one; nothing
/// else binds meanwhile (runtime_resolve on the same thread would wait for
/// ever).
class LoadResolver {
public:
    LoadResolver();
    ~LoadResolver();
    LoadResolver(const LoadResolver&) = delete;
    LoadResolver& operator=(const LoadResolver&) = delete;

    /// The answer for the name, whose key the caller has decoded already:
    /// what KeyOf gives for it when it has a key with codes, else a key
    /// without codes (the name is then asked by its text).
    void* Resolve(const ImportKey& key, const char* import_name, int is_data);
};

/// Forgets remembered binding results (the binding tests and benchmark
/// start from a clean slate; start-up never needs it).
void ForgetResults();

} // namespace Runtime::Binding
#endif
