// The services library's place in the binding chain. Kept apart from the
// tables so that programs that do not bind imports link without the
// import-name table.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/binding/binding.h"
#include "runtime/services/services.h"
#include "runtime/services/services_state.h"

namespace {

bool StartsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

/// QM_ONLINE beginning with "1" (only "1" counts here), read once.
bool Online() {
    static std::atomic<int> online{-1};
    int value = online.load();
    if (value < 0) {
        const char* text = std::getenv("QM_ONLINE");
        value = text != nullptr && text[0] == '1' ? 1 : 0;
        online.store(value);
    }
    return value == 1;
}

/// Network, NP, HTTP and SSL names that the class-based libraries may answer;
/// trophies, commerce and profile dialogs stay with this library.
bool HasOnlineVersion(const char* symbol) {
    if (symbol == nullptr) return false;
    if (StartsWith(symbol, "sceNpTrophy") || StartsWith(symbol, "sceNpCommerce") ||
        StartsWith(symbol, "sceNpProfileDialog")) {
        return false;
    }
    return StartsWith(symbol, "sceNet") || StartsWith(symbol, "sceNp") || StartsWith(symbol, "sceHttp") ||
           StartsWith(symbol, "sceSsl");
}

} // namespace

extern "C" void* runtime_services_resolve(const char* import_name) {
    using namespace Runtime::Services;
    if (import_name == nullptr) return nullptr;
    if (Online()) {
        const char* symbol = runtime_symbol(import_name);
        if (HasOnlineVersion(symbol)) {
            if (void* online = qmgpu_resolve(import_name)) return online;
            std::printf("Co-op: %s has no online version; using the offline one\n", symbol);
        }
    }
    if (void* f = runtime_lookup(kUserSystemExports, kUserSystemExportCount, import_name)) return f;
    if (void* f = runtime_lookup(kOfflineExports, kOfflineExportCount, import_name)) return f;
    return runtime_lookup(kDialogExports, kDialogExportCount, import_name);
}
