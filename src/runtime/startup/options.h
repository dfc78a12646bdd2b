#pragma once

// qm-runner's command line: the boot file, then options.

#include <optional>
#include <string>

namespace Startup {

struct Options {
    std::string boot_file;
    bool cpu_only = false;
    bool strict_imports = false;
    std::optional<std::string> content_profile;
    std::optional<std::string> app0;
    std::optional<std::string> user;
    std::optional<std::string> patches;
};

struct ParsedOptions {
    std::optional<Options> options;
    std::string unknown;  ///< the word refused when options is empty
};

/// Parses argv[1..]; argc must be at least 2. Options come from argv[2] on,
/// may repeat (the last wins); a value-taking option in last place and any
/// other word are refused.
ParsedOptions ParseOptions(int argc, const char* const* argv);

} // namespace Startup
