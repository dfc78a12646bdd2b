/*
 * Answers the libSceSsl calls with placeholders and registers them with the symbol resolver. One
 * list of stub names is included twice under different QM_SSL_STUB macros, first to define the
 * functions and then to build their table rows, so the two cannot drift apart.
 */
#include "emulator/core/libraries/network/ssl/ssl.h"

#include <atomic>
#include <span>
#include <string_view>

#include "common/logging/log.h"
#include "emulator/core/libraries/np/np_registration.h"
#include "runtime/binding/hle_symbols.h"

namespace Libraries::Ssl {

namespace {

constexpr const char* SslLog = "Lib.Ssl";

// The counter holds the last id handed out. fetch_add returns the old value, so the first
// sceSslInit returns 1, and concurrent calls get different ids.
std::atomic<s32> g_ssl_context_ids{0};

} // namespace

// Every entry the library does not implement: one Error line under the
// entry's own name, 0, no argument read or written.
#define QM_SSL_STUB(name)                      \
    s32 name();                                \
    s32 name() {                               \
        LOG_ERROR(SslLog, "(STUBBED) called"); \
        return 0;                              \
    }
#include "emulator/core/libraries/network/ssl/ssl_stub_names.inc"
#undef QM_SSL_STUB

s32 sceSslInit(u64 pool_size) {
    LOG_ERROR(SslLog, "(DUMMY) called poolSize = {}", pool_size);
    return g_ssl_context_ids.fetch_add(1) + 1;
}

s32 sceSslGetCaCerts(s32 /*ssl_ctx_id*/, OrbisSslCaCerts* certs) {
    LOG_ERROR(SslLog, "(STUBBED) called");
    if (certs == nullptr) {
        return ORBIS_SSL_ERROR_INVALID_ARGUMENT;
    }
    *certs = {};
    return 0;
}

namespace {

constexpr Np::GeneratedRow kSslRows[] = {
#include "network/ssl_symbols.inc"
};

// The rows take each function's address, so the stubs must already be defined above.
#define QM_SSL_STUB(name) {#name, HleAddress(&name)},
const Np::NamedFunction kSslFunctions[] = {
#include "emulator/core/libraries/network/ssl/ssl_stub_names.inc"
    {"sceSslInit", HleAddress(&sceSslInit)},
    {"sceSslGetCaCerts", HleAddress(&sceSslGetCaCerts)},
};
#undef QM_SSL_STUB

} // namespace

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    Np::AddGeneratedSymbols(sym, kSslRows, kSslFunctions, "libSceSsl");
}

} // namespace Libraries::Ssl
