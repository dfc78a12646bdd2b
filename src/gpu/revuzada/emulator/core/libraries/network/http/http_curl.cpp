/*
 * Binds the libcurl functions at run time into one shared table: Load makes the lazy loader call
 * Bind, which fills the slots, and Api then hands out the same table by reference.
 */
#include "emulator/core/libraries/network/http/http_curl.h"

#include <utility>

#include "platform/dynamic_library.h"

namespace Libraries::Http::Curl {
namespace {

Table table;

bool Bind(const Platform::SystemLibrarySet& libraries, std::string* error) {
    bool bound = true;
// The && stops at the first symbol that fails to bind, so the later slots stay null and later
// names cannot overwrite `error`.
#define QM_CURL_BIND(name) bound = bound && libraries.Bind(table.name, #name, error);
    QM_CURL_FUNCTIONS(QM_CURL_BIND)
#undef QM_CURL_BIND
    return bound;
}

// A function-local static, built at the first call, whichever of the functions below makes it.
Platform::LazySystemLibraries& Libraries() {
    // The soname of libcurl 7 and 8 alike.
    static Platform::LazySystemLibraries libraries{"libcurl", "the game's HTTP requests fail",
                                                   {"libcurl.so.4"}, &Bind};
    return libraries;
}

} // namespace

bool Load(std::string* error) {
    return Libraries().Load(error);
}

const Table& Api() {
    return table;
}

bool Loaded() {
    return Libraries().Loaded();
}

void SetLibraryFiles(std::vector<std::string> files) {
    Libraries().SetFiles(std::move(files));
}

} // namespace Libraries::Http::Curl
