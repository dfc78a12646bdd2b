/*
 * Ends the process with exit code 1 after printing the error, preceded by a line on the file being
 * checked if one is named. The name is one shared, unlocked record of borrowed pointers, and a
 * later call replaces it.
 */
#include "runtime/fail.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Start-up reads its files on one thread, before the game runs.
struct NamedFile {
    const char* what = nullptr;
    const char* path = nullptr;
    const char* fix = nullptr;
};
NamedFile named;

} // namespace

extern "C" void fail_because(const char* reason, const char* message) {
    if (named.path != nullptr) {
        std::fprintf(stderr, "Runtime: %s %s: %s; %s\n", named.what, named.path, reason, named.fix);
    }
    std::fprintf(stderr, "ERROR: %s\n", message);
    std::exit(1);
}

extern "C" void fail(const char* message) {
    fail_because(message, message);
}

extern "C" void fail_name_file(const char* what, const char* path, const char* fix) {
    named = NamedFile{what, path, fix};
}
