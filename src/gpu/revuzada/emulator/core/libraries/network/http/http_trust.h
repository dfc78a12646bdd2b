#pragma once

// TLS trust of the exchange's https hops, and the game's certificate calls.
// A hop trusts OpenSSL's default verify paths (the system store, or
// SSL_CERT_FILE / SSL_CERT_DIR) and the CA certificates the game loaded for the
// request's library context; server and host-name verification are always on.

#include <string>
#include <vector>

#include "common/types.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace Libraries::Ssl {

/// The CA list as the game sees it.
struct OrbisSslCaList {
    u64 entries;  ///< guest pointer; never written here
    s32 count;
};

/// One certificate of sceHttpsLoadCert's list: PEM or DER bytes.
struct OrbisSslData {
    const char* ptr;
    u64 size;
};

} // namespace Libraries::Ssl

namespace Libraries::Http {

/// QM_WINDOWS_TRUST: off when its value begins with '0', on otherwise (unset
/// included); read once, on the first TrustWindowsRoots.
bool WindowsTrustEnabled();

/// Installs the Windows second opinion on a TLS context. This system has no
/// Windows certificate store, so it reads the switch and leaves the context
/// as it is: OpenSSL's verdict stands.
void TrustWindowsRoots(SSL_CTX* context, const std::string& url);

/// Called when a hop's certificate was refused; with the Windows switch on, the
/// first call of the process logs that there is no Windows store to ask.
void NoteRefusedCertificate(const std::string& host);

/// The DER encodings of the certificates in `bytes` (one DER certificate, or
/// one or more PEM ones); empty when none can be read.
std::vector<std::vector<u8>> DecodeCaCertificates(const u8* bytes, u64 size);

int sceHttpsLoadCert(int libhttpCtxId, int caCertNum, const void** caList, const void* cert,
                     const void* privKey);
int sceHttpsUnloadCert(int libhttpCtxId);
int sceHttpsGetCaList(int httpCtxId, Libraries::Ssl::OrbisSslCaList* list);
int sceHttpsFreeCaList(int libhttpCtxId, Libraries::Ssl::OrbisSslCaList* caList);

} // namespace Libraries::Http
