#pragma once

// qm-runner's command line: the boot file, then options; or one word alone
// ("--vulkan-only", "--help", "--version").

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
    /// When the refused word is an option that needs a value and came last,
    /// or was followed by another option instead: what it needs ("a folder",
    /// "a file", "a number of seconds"); else null.
    const char* needs = nullptr;
};

/// Parses argv[1..]; argc must be at least 2. Options come from argv[2] on,
/// may repeat (the last wins); a value-taking option in last place or
/// followed by another option, and any other word, are refused.
ParsedOptions ParseOptions(int argc, const char* const* argv);

/// The usage line, with the program's name in front, ending in a line feed.
std::string Usage(const char* program);

/// What each option does, one line each, for --help (after the usage line).
const char* OptionHelp();

/// The usage line and, after it, where the options are explained
/// ("Run PROGRAM --help for what each option does"): what a wrong command
/// line shows on standard error.
std::string UsageWithHint(const char* program);

/// True when word is one of the options that follow the boot file.
bool IsOption(const char* word);

/// True for the words that are used alone: --vulkan-only, --help (-h), --version.
bool IsAloneWord(const char* word);

} // namespace Startup
