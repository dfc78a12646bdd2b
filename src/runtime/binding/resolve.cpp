// The binding chain: the data imports, the C runtime's own functions, then
// the libraries in a fixed order; the first non-null answer wins.

#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "runtime/binding/hle_symbols.h"
#include "runtime/app_content/app_content.h"
#include "runtime/audio/ajm.h"
#include "runtime/audio/audio_out.h"
#include "runtime/binding/binding.h"
#include "runtime/binding/import_key.h"
#include "runtime/binding/library_resolvers.h"
#include "runtime/fs/file_system.h"
#include "runtime/kernel/mutex.h"
#include "runtime/kernel/rwlock.h"
#include "runtime/kernel/semaphore.h"
#include "runtime/kernel_time/kernel_time.h"
#include "runtime/library_table.h"
#include "runtime/libc/libc_runtime.h"
#include "runtime/memory/memory_services.h"
#include "runtime/pad/pad.h"
#include "runtime/rtc/rtc.h"
#include "runtime/save_data/save_data.h"
#include "runtime/services/services.h"
#include "runtime/immortal.h"

namespace {

const runtime_export kLibcImports[] = {
    RUNTIME_EXPORT("bzQExy189ZI#q#q", init_env),
    RUNTIME_EXPORT("8G2LB+A3rzg#q#q", guest_atexit),
    RUNTIME_EXPORT("tsvEmnenz48#q#q", guest_cxa_atexit),
    RUNTIME_EXPORT("uMei1W9uyNo#q#q", guest_libc_exit),
    RUNTIME_EXPORT("H2e8t5ScQGc#q#q", guest_finalize),
    RUNTIME_EXPORT("3GPpjQdAMTw#q#q", guard_acquire),
    RUNTIME_EXPORT("9rAeANT2tyE#q#q", guard_release),
    RUNTIME_EXPORT("2emaaluWzUw#q#q", guard_abort),
    RUNTIME_EXPORT("Ou3iL1abvng#p#J", stack_fail),
    RUNTIME_EXPORT("8zTFvBIAIN8#q#q", guest_memset),
    RUNTIME_EXPORT("Q3VBxCXhUHs#q#q", guest_memcpy),
    RUNTIME_EXPORT("+P6FRGH4LfA#q#q", guest_memmove),
    RUNTIME_EXPORT("DfivPArhucg#q#q", guest_memcmp),
    RUNTIME_EXPORT("j4ViWNHEgww#q#q", guest_strlen),
    RUNTIME_EXPORT("vNe1w4diLCs#p#J", guest_tls_get_addr),
    RUNTIME_EXPORT("959qrazPIrg#p#J", guest_procparam),
    RUNTIME_EXPORT("p5EcQeEeJAE#p#J", guest_set_heap_api),
};

const runtime_export kTimeImports[] = {
    RUNTIME_EXPORT("n88vx3C5nW8#I#J", guest_gettimeofday),
};

using Resolver = void* (*)(const char*);

// The fixed order of the libraries. The thread library's table and the
// class-based side's resolver plug in through runtime_thread_resolve and
// qmgpu_resolve.
const Resolver kChain[] = {
    runtime_mutex_resolve,   runtime_thread_resolve,   runtime_content_resolve, runtime_time_resolve,
    runtime_sema_resolve,    runtime_rwlock_resolve,   runtime_memory_resolve,  runtime_kernel_resolve,
    runtime_services_resolve, runtime_ajm_resolve,     runtime_audio_resolve,   runtime_pad_resolve,
    runtime_rtc_resolve,     runtime_savedata_resolve, runtime_file_resolve,    qmgpu_resolve,
};

void* ResolveData(const char* import_name) {
    if (std::strcmp(import_name, "f7uOxY9mM1U#p#J") == 0) {
        return &stack_canary;
    }
    if (std::strcmp(import_name, "ZT4ODD2Ts9o#libSceLibcInternal") == 0) {
        return &need_libc_internal;
    }
    // The data objects of the class-based libraries (the Net library's IPv6
    // address constants).
    return qmgpu_resolve_data(import_name);
}

void* ResolveFunction(const char* import_name) {
    if (void* bound = runtime_lookup(kLibcImports, import_name)) {
        return bound;
    }
    for (const Resolver resolve : kChain) {
        if (void* bound = resolve(import_name)) {
            return bound;
        }
    }
    return nullptr;
}

struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const noexcept {
        return std::hash<std::string_view>{}(name);
    }
};
using ResultMap = std::unordered_map<std::string, void*, NameHash, std::equal_to<>>;

using Runtime::Binding::ImportKey;
using Runtime::Binding::ImportKeyMap;

// Remembered answers, one map for function and one for data imports, so the
// cost of binding grows with the number of distinct imports, not with the
// relocations times the table sizes. Names with a key are remembered by it.
std::mutex results_lock;
struct ResultMaps {
    ResultMap maps[2];
    ImportKeyMap<void*> keyed[2];
    /// Set once every library table of the chain has been asked (and so
    /// indexed): from then on a keyed function import that neither the
    /// import-name table nor any table row names (`table_names`) can only be
    /// answered by the last link, the class-based side.
    bool chain_indexed = false;
    ImportKeyMap<bool> table_names;
    ImportKey canary;
};
ResultMaps& Results() {
    return Runtime::Immortal<ResultMaps>();
}

// A keyed name's identifier is its first 11 letters and '#' follows them, so
// the registry's answer for the identifier's number is what qmgpu_resolve and
// qmgpu_resolve_data give for the name's text.
void* ResolveKeyedData(const ResultMaps& results, const ImportKey& key) {
    if (key == results.canary) {
        return &stack_canary;
    }
    // The other named data import has a long library name and so no key.
    return reinterpret_cast<void*>(Core::Loader::FindDataSymbol(Runtime::Binding::IdentifierKey(key)));
}

void* ResolveKeyedFunction(ResultMaps& results, const ImportKey& key, const char* import_name) {
    if (!results.chain_indexed) {
        // A name no table can have: every table of the chain is asked once.
        ResolveFunction("");
        results.table_names = Runtime::Binding::TableNameKeys();
        results.chain_indexed = true;
    }
    if (results.table_names.Find(key) == nullptr) {
        return reinterpret_cast<void*>(Core::Loader::FindSymbol(Runtime::Binding::IdentifierKey(key)));
    }
    return ResolveFunction(import_name);
}

/// With the binding's lock held: the remembered answer, else the chain's;
/// remembered when `remember`. `key` is the name's key when it has one with
/// codes, else null.
void* ResolveHeld(const ImportKey* key, const char* import_name, int which, bool remember) {
    ResultMaps& results = Results();
    if (key != nullptr) {
        if (void* const* known = results.keyed[which].Find(*key)) {
            return *known;
        }
        if (!Runtime::Binding::HasCodes(results.canary)) {
            Runtime::Binding::KeyOf("f7uOxY9mM1U#p#J", results.canary);
        }
        void* bound = which == 1 ? ResolveKeyedData(results, *key)
                                 : ResolveKeyedFunction(results, *key, import_name);
        if (remember) {
            results.keyed[which].Insert(*key, bound);
        }
        return bound;
    }
    const std::string_view name(import_name);
    auto& remembered = results.maps[which];
    if (const auto it = remembered.find(name); it != remembered.end()) {
        return it->second;
    }
    void* bound = which == 1 ? ResolveData(import_name) : ResolveFunction(import_name);
    if (remember) {
        remembered.emplace(name, bound);
    }
    return bound;
}

} // namespace

Runtime::Binding::LoadResolver::LoadResolver() {
    results_lock.lock();
}

Runtime::Binding::LoadResolver::~LoadResolver() {
    results_lock.unlock();
}

void* Runtime::Binding::LoadResolver::Resolve(const ImportKey& key, const char* import_name, int is_data) {
    if ((runtime_capabilities() & 1) == 0 || import_name == nullptr) {
        return nullptr;
    }
    return ResolveHeld(HasCodes(key) ? &key : nullptr, import_name, is_data != 0 ? 1 : 0, false);
}

void Runtime::Binding::ForgetResults() {
    const std::lock_guard lock(results_lock);
    ResultMaps& results = Results();
    for (int i = 0; i < 2; ++i) {
        results.maps[i].clear();
        results.keyed[i].Clear();
    }
}

extern "C" {

void* runtime_time_resolve(const char* import_name) {
    return runtime_lookup(kTimeImports, import_name);
}

void* runtime_resolve(const char* import_name, int is_data) {
    if ((runtime_capabilities() & 1) == 0 || import_name == nullptr) {
        return nullptr;
    }
    ImportKey key;
    const bool keyed = Runtime::Binding::KeyOf(import_name, key) && Runtime::Binding::HasCodes(key);
    const std::lock_guard lock(results_lock);
    return ResolveHeld(keyed ? &key : nullptr, import_name, is_data != 0 ? 1 : 0, true);
}

} // extern "C"
