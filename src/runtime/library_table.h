#pragma once

// The library tables that import binding searches: per plain-function library
// a constant array of {name, function}, where the name is a console symbol
// name or, for libraries bound by whole import names, an import name.

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct runtime_export {
    const char* name;
    void* function;
} runtime_export;

/// The function of the first row whose name is the whole import name or the
/// symbol name that the import name stands for; null when there is none.
void* runtime_lookup(const runtime_export* table, size_t count, const char* import_name);

#ifdef __cplusplus
}

template <size_t N>
void* runtime_lookup(const runtime_export (&table)[N], const char* import_name) {
    return runtime_lookup(table, N, import_name);
}
#endif

/// One table row: a name and the function that answers it.
#define RUNTIME_EXPORT(name, function) {name, reinterpret_cast<void*>(&function)}
