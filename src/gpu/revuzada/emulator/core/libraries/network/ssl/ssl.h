#pragma once

// The console's two SSL libraries, libSceSsl and libSceSsl2, as tables of
// entry points. No TLS runs here (the system's own HTTPS goes through the Http
// library's client): `sceSslInit` hands out context ids, `sceSslGetCaCerts`
// fills a CA-certificates record, libSceSsl2's `sceSslFreeCaCerts` frees what
// its `sceSslGetCaCerts` handed out, and every other entry is a logged stub
// that returns 0. Both tables register under the library name "libSceSsl", so
// a NID they share binds libSceSsl's entry.

#include "common/types.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::Ssl {

constexpr s32 ORBIS_SSL_ERROR_INVALID_ARGUMENT = static_cast<s32>(0x8095F007);

struct OrbisSslCaCerts {
    void* certs;
    u64 num;
    void* pool;
};
static_assert(sizeof(OrbisSslCaCerts) == 24);

void RegisterLib(Core::Loader::SymbolsResolver* sym);

s32 sceSslInit(u64 pool_size);
s32 sceSslGetCaCerts(s32 ssl_ctx_id, OrbisSslCaCerts* certs);

} // namespace Libraries::Ssl

namespace Libraries::Ssl2 {

using Libraries::Ssl::ORBIS_SSL_ERROR_INVALID_ARGUMENT;

struct OrbisSslData {
    char* ptr;
    u64 size;
};
static_assert(sizeof(OrbisSslData) == 16);

struct OrbisSslCaCerts {
    OrbisSslData* certs;
    u64 num;
    void* pool;
};
static_assert(sizeof(OrbisSslCaCerts) == 24);

void RegisterLib(Core::Loader::SymbolsResolver* sym);

s32 sceSslInit(u64 pool_size);
/// One certificate, the 6 bytes "dummy" and a zero byte, owned by the caller
/// until it passes the same record to `sceSslFreeCaCerts`.
s32 sceSslGetCaCerts(s32 ssl_ctx_id, OrbisSslCaCerts* certs);
/// Frees certificates that `sceSslGetCaCerts` handed out, once; the record's
/// fields are left as they are. Certificates it did not hand out, or already
/// freed, are not touched: one Warning and 0x8095F007.
s32 sceSslFreeCaCerts(s32 ssl_ctx_id, OrbisSslCaCerts* certs);

} // namespace Libraries::Ssl2
