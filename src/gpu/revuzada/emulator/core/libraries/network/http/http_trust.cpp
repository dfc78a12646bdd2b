// TLS trust: the Windows switch (with no Windows store on this system), the
// CA certificates the game loads per library context, and the CA-list calls.

#include "emulator/core/libraries/network/http/http_trust.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "common/logging/log.h"
#include "emulator/core/libraries/network/http/host_overrides.h"
#include "emulator/core/libraries/network/http/http_error.h"
#include "emulator/core/libraries/network/http/http_state.h"
#include "platform/environment.h"

namespace Libraries::Http {

namespace {

std::once_flag g_windows_trust_once;
bool g_windows_trust = true;
std::atomic<bool> g_refusal_noted{false};

// call_once makes concurrent first callers wait until the switch has been stored, so
// WindowsTrustEnabled can read the plain bool afterwards without a lock or an atomic.
void ReadWindowsTrustSwitch() {
    std::call_once(g_windows_trust_once, [] {
        g_windows_trust = Platform::Environment::Bit("QM_WINDOWS_TRUST", true);
    });
}

std::string TrustAddress(const void* pointer) {
    return fmt::format("{:#x}", reinterpret_cast<std::uintptr_t>(pointer));
}

/// 0 when the library is initialised and holds the context, else the
/// call's error after its line. The state's lock is held.
int CheckTrustContext(int id, const char* id_name) {
    // The mutex is not recursive, so nothing here may lock it again. The certificate calls take it
    // before this check and hold it until they return, so the context cannot go away between the
    // check and the use of its entry.
    if (!g_state.initialized) {
        LOG_ERROR(kLogClass, "Not initialized");
        return kLibraryNotInitialized;
    }
    if (!g_state.contexts.contains(id)) {
        LOG_ERROR(kLogClass, "Invalid {}={}", id_name, id);
        return kInvalidId;
    }
    return 0;
}

// Sizes first, then encodes: i2d_X509 with a null output just returns the length. The second call
// moves the pointer it is given past the written bytes, hence the separate p instead of der.data()
// itself. An empty result means the certificate could not be encoded; the caller keeps ownership
// of cert.
std::vector<u8> DerOf(X509* cert) {
    const int length = i2d_X509(cert, nullptr);
    if (length <= 0) {
        return {};
    }
    std::vector<u8> der(static_cast<std::size_t>(length));
    unsigned char* p = der.data();
    i2d_X509(cert, &p);
    return der;
}

} // namespace

bool WindowsTrustEnabled() {
    ReadWindowsTrustSwitch();
    return g_windows_trust;
}

void TrustWindowsRoots(SSL_CTX* context, const std::string& url) {
    ReadWindowsTrustSwitch();
    // No Windows chain engine to ask here: the context keeps OpenSSL's checks.
    static_cast<void>(context);
    static_cast<void>(url);
}

void NoteRefusedCertificate(const std::string& host) {
    // The switch is tested before the exchange, so a call with the switch off does not use up the
    // one log line. The exchange is atomic: of several threads that arrive together, one sees
    // false and logs.
    if (!WindowsTrustEnabled() || g_refusal_noted.exchange(true)) {
        return;
    }
    LOG_INFO(kLogClass,
             "{}'s certificate was refused: no Windows store on this system, OpenSSL's verdict "
             "stands",
             host);
}

std::vector<std::vector<u8>> DecodeCaCertificates(const u8* bytes, u64 size) {
    std::vector<std::vector<u8>> certs;
    // The upper bound belongs to BIO_new_mem_buf, which takes its length as an int; a larger u64
    // would be cut by the cast below, possibly to a negative number that means "use strlen".
    if (bytes == nullptr || size == 0 || size > static_cast<u64>(INT32_MAX)) {
        return certs;
    }
    BIO* bio = BIO_new_mem_buf(bytes, static_cast<int>(size));
    if (bio == nullptr) {
        return certs;
    }
    // Each call continues where the last one stopped in the BIO and returns null at the end or at
    // a block it cannot read, so certificates before a bad block are kept. The BIO reads the
    // caller's bytes in place, so they must stay valid until it is freed.
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        std::vector<u8> der = DerOf(cert);
        X509_free(cert);
        if (!der.empty()) {
            certs.push_back(std::move(der));
        }
    }
    BIO_free(bio);
    // DER is tried when the PEM pass gave nothing. d2i_X509 advances the pointer it gets, so it
    // works on a copy, and it decodes a single certificate from the start of the bytes.
    if (certs.empty()) {
        const unsigned char* p = bytes;
        if (X509* cert = d2i_X509(nullptr, &p, static_cast<long>(size))) {
            std::vector<u8> der = DerOf(cert);
            X509_free(cert);
            if (!der.empty()) {
                certs.push_back(std::move(der));
            }
        }
    }
    return certs;
}

// The cert and privKey arguments go into the log line and are not used further. Decoding runs
// under the state's lock, into a local list that replaces the stored one at the end.
int sceHttpsLoadCert(int libhttpCtxId, int caCertNum, const void** caList, const void* cert,
                     const void* privKey) {
    LOG_INFO(kLogClass, "called libhttpCtxId={}, caCertNum={}, caList={}, cert={}, privKey={}",
             libhttpCtxId, caCertNum, TrustAddress(caList), TrustAddress(cert),
             TrustAddress(privKey));
    std::scoped_lock lock{g_state.mutex};
    if (const int error = CheckTrustContext(libhttpCtxId, "libhttpCtxId"); error != 0) {
        return error;
    }
    // Each entry points at one {bytes, size} record of PEM or DER bytes. A
    // second load replaces the context's certificates.
    std::vector<std::vector<u8>> loaded;
    // A null caList or a count of zero or less skips the loop and still stores an empty list,
    // which drops what an earlier load left. Unreadable entries are skipped one by one, so the
    // call returns 0 even if none could be used.
    for (int i = 0; caList != nullptr && i < caCertNum; ++i) {
        const auto* entry = static_cast<const Libraries::Ssl::OrbisSslData*>(caList[i]);
        if (entry == nullptr || entry->ptr == nullptr) {
            LOG_ERROR(kLogClass, "caList[{}] is null; skipped", i);
            continue;
        }
        auto certs = DecodeCaCertificates(reinterpret_cast<const u8*>(entry->ptr), entry->size);
        if (certs.empty()) {
            LOG_ERROR(kLogClass, "caList[{}] holds no certificate that can be read; skipped", i);
            continue;
        }
        for (auto& der : certs) {
            loaded.push_back(std::move(der));
        }
    }
    // The count has to be logged before the move below empties the list.
    LOG_INFO(kLogClass, "ctxId={} set custom-CA marker ({} certificates)", libhttpCtxId,
             loaded.size());
    g_state.custom_ca_certs[libhttpCtxId] = std::move(loaded);
    return 0;
}

int sceHttpsUnloadCert(int libhttpCtxId) {
    LOG_INFO(kLogClass, "called libhttpCtxId={}", libhttpCtxId);
    std::scoped_lock lock{g_state.mutex};
    if (const int error = CheckTrustContext(libhttpCtxId, "libhttpCtxId"); error != 0) {
        return error;
    }
    // Erasing a key that is not there does nothing, so unloading twice, or without a load, also
    // returns 0.
    g_state.custom_ca_certs.erase(libhttpCtxId);
    LOG_INFO(kLogClass, "ctxId={} cleared custom-CA marker", libhttpCtxId);
    return 0;
}

int sceHttpsGetCaList(int httpCtxId, Libraries::Ssl::OrbisSslCaList* list) {
    LOG_INFO(kLogClass, "called httpCtxId={}, list={}", httpCtxId, TrustAddress(list));
    std::scoped_lock lock{g_state.mutex};
    if (const int error = CheckTrustContext(httpCtxId, "httpCtxId"); error != 0) {
        return error;
    }
    if (list == nullptr) {
        LOG_ERROR(kLogClass, "list output pointer is null");
        return kInvalidValue;
    }
    // The count is the one field written; entries keeps whatever the caller had in it, so a reader
    // must go by the count.
    list->count = 0;
    LOG_ERROR(kLogClass, "returning empty CA list (libSceSsl integration not implemented)");
    return 0;
}

int sceHttpsFreeCaList(int libhttpCtxId, Libraries::Ssl::OrbisSslCaList* caList) {
    LOG_INFO(kLogClass, "called libhttpCtxId={}, caList={}", libhttpCtxId, TrustAddress(caList));
    std::scoped_lock lock{g_state.mutex};
    if (const int error = CheckTrustContext(libhttpCtxId, "libhttpCtxId"); error != 0) {
        return error;
    }
    if (caList == nullptr) {
        LOG_ERROR(kLogClass, "caList is null");
        return kInvalidValue;
    }
    // sceHttpsGetCaList hands out no memory, so there is nothing to release and resetting the
    // count is enough.
    caList->count = 0;
    return 0;
}

} // namespace Libraries::Http
