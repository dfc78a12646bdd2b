#include "runtime/fail.h"

#include <cstdio>
#include <cstdlib>

extern "C" void fail(const char* message) {
    std::fprintf(stderr, "ERROR: %s\n", message);
    std::exit(1);
}
