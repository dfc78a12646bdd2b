#include "runtime/startup/options.h"

#include <cstring>

namespace Startup {

ParsedOptions ParseOptions(int argc, const char* const* argv) {
    ParsedOptions parsed;
    Options options;
    options.boot_file = argv[1];
    for (int i = 2; i < argc; ++i) {
        const char* word = argv[i];
        const bool has_value = i + 1 < argc;
        std::optional<std::string>* target = nullptr;
        if (std::strcmp(word, "--cpu-only") == 0) {
            options.cpu_only = true;
            continue;
        }
        if (std::strcmp(word, "--strict-imports") == 0) {
            options.strict_imports = true;
            continue;
        }
        if (std::strcmp(word, "--content-profile") == 0) {
            target = &options.content_profile;
        } else if (std::strcmp(word, "--app0") == 0) {
            target = &options.app0;
        } else if (std::strcmp(word, "--user") == 0) {
            target = &options.user;
        } else if (std::strcmp(word, "--patches") == 0) {
            target = &options.patches;
        } else if (std::strcmp(word, "--timeout") == 0 && has_value) {
            // Accepted for the launchers that pass it; it has no effect.
            ++i;
            continue;
        }
        if (target == nullptr || !has_value) {
            parsed.unknown = word;
            return parsed;
        }
        *target = argv[++i];
    }
    parsed.options = std::move(options);
    return parsed;
}

} // namespace Startup
