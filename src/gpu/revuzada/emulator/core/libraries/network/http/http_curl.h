#pragma once

// libcurl, loaded with the first HTTP exchange rather than with the program
// (it brings a score of shared libraries with it): the functions the
// exchange calls, each a pointer of the type its header declares.

#include <string>
#include <vector>

#include <curl/curl.h>

namespace Libraries::Http::Curl {

#define QM_CURL_FUNCTIONS(X)                                                                   \
    X(curl_easy_cleanup)                                                                       \
    X(curl_easy_getinfo)                                                                       \
    X(curl_easy_init)                                                                          \
    X(curl_easy_setopt)                                                                        \
    X(curl_easy_strerror)                                                                      \
    X(curl_global_init)                                                                        \
    X(curl_multi_add_handle)                                                                   \
    X(curl_multi_cleanup)                                                                      \
    X(curl_multi_info_read)                                                                    \
    X(curl_multi_init)                                                                         \
    X(curl_multi_perform)                                                                      \
    X(curl_multi_poll)                                                                         \
    X(curl_multi_remove_handle)                                                                \
    X(curl_slist_append)                                                                       \
    X(curl_slist_free_all)

/// The functions, named as libcurl names them. curl_easy_setopt and
/// curl_easy_getinfo are called as (Api().curl_easy_setopt)(...), which
/// keeps libcurl's checking macros of the same names out.
struct Table {
#define QM_CURL_SLOT(name) decltype(&::name) name = nullptr;
    QM_CURL_FUNCTIONS(QM_CURL_SLOT)
#undef QM_CURL_SLOT
};

/// Loads libcurl at the first call of the process (later calls answer the
/// first one's outcome); false with the loader's text in `error` when it
/// cannot be loaded.
bool Load(std::string* error = nullptr);

/// The table after a `Load` that succeeded.
const Table& Api();

/// True once a `Load` has succeeded (asking loads nothing).
bool Loaded();

/// The library files loaded instead of libcurl's; effective before the
/// first `Load` only. For tests.
void SetLibraryFiles(std::vector<std::string> files);

} // namespace Libraries::Http::Curl
