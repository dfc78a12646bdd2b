// The param.sfo reader qm-runner asks for the title, its identifier, version,
// save-data folder and attributes, over one input for several keys and
// destination sizes.
//
// Beyond "no crash": a miss leaves the destinations untouched; a text copy is
// terminated inside the destination (a heap buffer of exactly its size) and is
// bytes of the input; an integer read is four bytes of the input.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "loader_fuzz_support.h"
#include "runtime/startup/sfo_value.h"

namespace {

constexpr const char* kKeys[] = {"TITLE", "TITLE_ID", "APP_VER", "INSTALL_DIR_SAVEDATA",
                                 "ATTRIBUTE", ""};
constexpr std::size_t kSizes[] = {1, 2, 16, 128};
constexpr char kUntouched = '\x5A';

[[noreturn]] void Finding(const char* what, const char* key) {
    std::fprintf(stderr, "param_sfo_fuzz: %s (key \"%s\")\n", what, key);
    std::abort();
}

bool InInput(std::string_view input, const void* bytes, std::size_t length) {
    return length == 0 ||
           input.find(std::string_view(static_cast<const char*>(bytes), length)) != std::string_view::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static LoaderFuzz::MemoryFile file("param.sfo");
    const std::string& path = file.Fill(data, size);
    // The reader reads at most 64 KiB.
    const std::string_view input(reinterpret_cast<const char*>(data), size < 65536 ? size : 65536);
    const int free_before = LoaderFuzz::LowestFreeDescriptor();
    for (const char* key : kKeys) {
        for (const std::size_t size_of : kSizes) {
            std::unique_ptr<char[]> text(new char[size_of]);
            std::memset(text.get(), kUntouched, size_of);
            const int found = sfo_value(path.c_str(), key, text.get(), size_of, nullptr);
            const void* end = std::memchr(text.get(), 0, size_of);
            if (found == 0) {
                for (std::size_t i = 0; i < size_of; ++i) {
                    if (text[i] != kUntouched) {
                        Finding("a miss wrote the text destination", key);
                    }
                }
            } else if (found != 1) {
                Finding("the reader answered neither 0 nor 1", key);
            } else if (end == nullptr) {
                Finding("a text copy is not terminated", key);
            } else if (!InInput(input, text.get(), static_cast<const char*>(end) - text.get())) {
                Finding("a text copy holds bytes that are not in the file", key);
            }
        }
        std::uint32_t value = 0xA5A5A5A5u;
        const int found = sfo_value(path.c_str(), key, nullptr, 0, &value);
        if (found == 0 && value != 0xA5A5A5A5u) {
            Finding("a miss wrote the integer destination", key);
        }
        if (found == 1 && value != 0xA5A5A5A5u && !InInput(input, &value, sizeof(value))) {
            Finding("an integer is not four bytes of the file", key);
        }
    }
    if (LoaderFuzz::LowestFreeDescriptor() != free_before) {
        Finding("a descriptor stayed open", "");
    }
    return 0;
}
