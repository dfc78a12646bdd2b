// The content profile ("QMCONT01" and five 32-bit values) through the reader
// qm-runner calls for --content-profile, then through the AppContent library
// the profile configures.
//
// Beyond "no crash": a refused file names one of the two documented reasons;
// an accepted one makes the library answer exactly its five values; no
// descriptor stays open. A first value other than 1 or 3 is the library's
// documented stop (exit code 1) and is left out, as is any input whose
// acceptance would end the run.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "loader_fuzz_support.h"
#include "runtime/app_content/app_content.h"
#include "runtime/app_content/app_content_state.h"
#include "runtime/library_table.h"

namespace {

[[noreturn]] void Finding(const char* what) {
    std::fprintf(stderr, "content_profile_fuzz: %s\n", what);
    std::abort();
}

template <typename F>
F Import(const char* name) {
    void* f = runtime_content_resolve(name);
    if (f == nullptr) {
        Finding("an AppContent import is missing");
    }
    return reinterpret_cast<F>(f);
}

void CheckParameters(const std::uint8_t* data) {
    using ModuleLoad = std::int32_t (*)(std::uint32_t);
    using Init = std::int32_t (*)(const void*, void*);
    using ParamInt = std::int32_t (*)(std::uint32_t, std::int32_t*);
    static const auto load = Import<ModuleLoad>("g8cM39EUZ6o#M#N");
    static const auto init = Import<Init>("R9lA82OraNs#c#d");
    static const auto param = Import<ParamInt>("99b82IKXpH4#c#d");
    const unsigned char init_param[32] = {};
    unsigned char boot_param[40];
    if (load(0xB4) != 0 || init(init_param, boot_param) != 0) {
        Finding("the configured library does not start");
    }
    for (std::uint32_t i = 0; i < 5; ++i) {
        std::int32_t value = 0;
        std::int32_t expected = 0;
        std::memcpy(&expected, data + 8 + 4 * i, sizeof(expected));
        if (param(i, &value) != 0 || value != expected) {
            Finding("a parameter differs from the profile's");
        }
    }
}

} // namespace

// Import names as the guest writes them; no symbol-name table here.
extern "C" void* runtime_lookup(const runtime_export* table, size_t count, const char* import_name) {
    for (size_t i = 0; i < count; ++i) {
        if (import_name != nullptr && std::strcmp(table[i].name, import_name) == 0) {
            return table[i].function;
        }
    }
    return nullptr;
}

extern "C" const char* runtime_file_user_dir(void) {
    return "/nonexistent";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static LoaderFuzz::MemoryFile file("content-profile");
    LoaderFuzz::QuietStdout();
    const std::string& path = file.Fill(data, size);
    const int free_before = LoaderFuzz::LowestFreeDescriptor();
    const char* error = nullptr;
    const int result = runtime_content_load_profile(path.c_str(), &error);
    if (result == 0) {
        CheckParameters(data);
    } else if (result != -1 || error == nullptr ||
               (std::strcmp(error, "invalid content profile") != 0 &&
                std::strcmp(error, "invalid or late content profile") != 0 &&
                std::strcmp(error, "cannot open content profile") != 0)) {
        Finding("a refusal without its reason");
    }
    if (LoaderFuzz::LowestFreeDescriptor() != free_before) {
        Finding("a descriptor stayed open");
    }
    Runtime::AppContent::ResetForTest();
    return 0;
}
