/*
 * Answers the libSceSsl2 calls, mostly with stubs, and hands out a dummy certificate list that the
 * game can free again. sceSslGetCaCerts allocates the list and notes its address in a shared set;
 * sceSslFreeCaCerts frees only what it can take out of that set. RegisterLib pairs the generated
 * symbol rows with the functions' addresses.
 */
#include "emulator/core/libraries/network/ssl/ssl.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "common/logging/log.h"
#include "emulator/core/libraries/np/np_registration.h"
#include "runtime/binding/hle_symbols.h"

namespace Libraries::Ssl2 {

namespace {

constexpr const char* Ssl2Log = "Lib.Ssl2";
// An array and not a pointer, so sizeof counts the closing zero byte: 6 for five letters.
constexpr char kDummyCertificate[] = "dummy";

std::atomic<s32> g_ssl2_context_ids{0};

/// The certificate arrays handed out and not yet freed: a record freed twice,
/// or one this library never filled, must not reach the C heap.
std::mutex g_handed_out_mutex;
// Guarded by g_handed_out_mutex. It holds addresses only and does not free them.
std::unordered_set<OrbisSslData*> g_handed_out;

} // namespace

#define QM_SSL_STUB(name)                       \
    s32 name();                                 \
    s32 name() {                                \
        LOG_ERROR(Ssl2Log, "(STUBBED) called"); \
        return 0;                               \
    }
#include "emulator/core/libraries/network/ssl/ssl2_stub_names.inc"
#undef QM_SSL_STUB

s32 sceSslInit(u64 pool_size) {
    LOG_ERROR(Ssl2Log, "(DUMMY) called poolSize = {}", pool_size);
    // Counted apart from the other SSL table's ids; the first call returns 1.
    return g_ssl2_context_ids.fetch_add(1) + 1;
}

s32 sceSslGetCaCerts(s32 /*ssl_ctx_id*/, OrbisSslCaCerts* certs) {
    LOG_ERROR(Ssl2Log, "(DUMMY) called");
    if (certs == nullptr) {
        return ORBIS_SSL_ERROR_INVALID_ARGUMENT;
    }
    char* bytes = static_cast<char*>(std::malloc(sizeof(kDummyCertificate)));
    auto* record = static_cast<OrbisSslData*>(std::malloc(sizeof(OrbisSslData)));
    // One allocation may have succeeded while the other failed. Freeing both covers either case,
    // since free accepts null, and the caller's record is still untouched.
    if (bytes == nullptr || record == nullptr) {
        std::free(bytes);
        std::free(record);
        return ORBIS_SSL_ERROR_INVALID_ARGUMENT;
    }
    std::memcpy(bytes, kDummyCertificate, sizeof(kDummyCertificate));
    *record = {bytes, sizeof(kDummyCertificate)};
    {
        // The address is noted before the caller's record is filled, so a list the game can see is
        // already known to sceSslFreeCaCerts.
        std::scoped_lock lock(g_handed_out_mutex);
        g_handed_out.insert(record);
    }
    *certs = {record, 1, nullptr};
    return 0;
}

s32 sceSslFreeCaCerts(s32 /*ssl_ctx_id*/, OrbisSslCaCerts* certs) {
    LOG_ERROR(Ssl2Log, "(DUMMY) called");
    if (certs == nullptr) {
        return ORBIS_SSL_ERROR_INVALID_ARGUMENT;
    }
    // An empty record has nothing to free and counts as success.
    if (certs->certs == nullptr) {
        return 0;
    }
    {
        std::scoped_lock lock(g_handed_out_mutex);
        // Looking up and removing are one step under the lock, so of two threads freeing the same
        // list only one gets past this point.
        if (g_handed_out.erase(certs->certs) == 0) {
            LOG_WARNING(Ssl2Log, "certificates at {} were not handed out or are already freed; nothing freed",
                        static_cast<const void*>(certs->certs));
            return ORBIS_SSL_ERROR_INVALID_ARGUMENT;
        }
    }
    // Every array this library hands out holds one record.
    std::free(certs->certs[0].ptr);
    // The array goes last because the pointer to the certificate bytes is read out of it.
    std::free(certs->certs);
    return 0;
}

namespace {

constexpr Np::GeneratedRow kSsl2Rows[] = {
#include "network/ssl2_symbols.inc"
};

// The second meaning of the macro turns each stub name into a table row of name and address.
#define QM_SSL_STUB(name) {#name, HleAddress(&name)},
const Np::NamedFunction kSsl2Functions[] = {
#include "emulator/core/libraries/network/ssl/ssl2_stub_names.inc"
    {"sceSslInit", HleAddress(&sceSslInit)},
    {"sceSslGetCaCerts", HleAddress(&sceSslGetCaCerts)},
    {"sceSslFreeCaCerts", HleAddress(&sceSslFreeCaCerts)},
};
#undef QM_SSL_STUB

} // namespace

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    Np::AddGeneratedSymbols(sym, kSsl2Rows, kSsl2Functions, "libSceSsl");
}

} // namespace Libraries::Ssl2
