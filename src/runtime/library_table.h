#pragma once

// The library tables that import binding searches: per plain-function library
// a constant array of {console symbol name, function}.

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct runtime_export {
    const char* name;
    void* function;
} runtime_export;

/// The function of the first table entry whose symbol name is the one that the
/// import name stands for; null when the import or the symbol is unknown.
void* runtime_lookup(const runtime_export* table, size_t count, const char* import_name);

#ifdef __cplusplus
}
#endif

/// One table row: a console symbol name and the function that answers it.
#define RUNTIME_EXPORT(name, function) {name, reinterpret_cast<void*>(&function)}
