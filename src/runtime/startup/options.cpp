/*
 * Turns the command line into either a filled Options or the word that was refused, and supplies
 * the help texts. One table describes the options that take a value; ParseOptions and IsOption
 * both search it through FindValueOption, so a new row is parsed and recognised at once. The two
 * plain flags are compared by hand in both functions and have to be kept in step.
 */
#include "runtime/startup/options.h"

#include <cstring>

namespace Startup {

namespace {

struct ValueOption {
    const char* name;
    std::optional<std::string> Options::*target;  ///< null: read and dropped
    const char* needs;
};

// --timeout is accepted for the launchers that pass it; it has no effect.
constexpr ValueOption kValueOptions[] = {
    {"--content-profile", &Options::content_profile, "a file"},
    {"--app0", &Options::app0, "a folder"},
    {"--user", &Options::user, "a folder"},
    {"--patches", &Options::patches, "a file"},
    {"--timeout", nullptr, "a number of seconds"},
};

const ValueOption* FindValueOption(const char* word) {
    for (const ValueOption& option : kValueOptions) {
        if (std::strcmp(word, option.name) == 0) {
            return &option;
        }
    }
    return nullptr;
}

} // namespace

ParsedOptions ParseOptions(int argc, const char* const* argv) {
    ParsedOptions parsed;
    Options options;
    // Taken without comparing it to any option, so a caller that honours the words of IsAloneWord
    // has to test for them before this call.
    options.boot_file = argv[1];
    for (int i = 2; i < argc; ++i) {
        const char* word = argv[i];
        if (std::strcmp(word, "--cpu-only") == 0) {
            options.cpu_only = true;
            continue;
        }
        if (std::strcmp(word, "--strict-imports") == 0) {
            options.strict_imports = true;
            continue;
        }
        const ValueOption* option = FindValueOption(word);
        // A value forgotten mid-line: the next word is an option, not the value.
        if (option == nullptr || i + 1 >= argc || IsOption(argv[i + 1])) {
            // Leaving parsed.options empty is what marks the refusal. For "boot.bin --user
            // --cpu-only" the refused word is "--user" and needs is "a folder"; for "boot.bin
            // --foo" needs stays null.
            parsed.unknown = word;
            parsed.needs = option != nullptr ? option->needs : nullptr;
            return parsed;
        }
        // Steps onto the value, and the loop's own increment then moves past it: with "--app0" at
        // i = 2, the next word looked at is argv[4].
        ++i;
        if (option->target != nullptr) {
            options.*(option->target) = argv[i];
        }
    }
    // Set only once every word has been accepted, so a refusal never hands back half-filled
    // options.
    parsed.options = std::move(options);
    return parsed;
}

std::string Usage(const char* program) {
    return std::string("Usage: ") + program +
           " boot.bin [--cpu-only] [--strict-imports] [--content-profile file] [--app0 dir] "
           "[--user dir] [--patches file] [--timeout seconds] | --vulkan-only\n";
}

std::string UsageWithHint(const char* program) {
    return Usage(program) + "Run " + program + " --help for what each option does\n";
}

const char* OptionHelp() {
    return "  boot.bin                 the prepared boot file of the game (made by prepare.py,\n"
           "                           an outside tool that is not part of this system)\n"
           "  --app0 dir               the game's application folder, seen by the game as /app0\n"
           "  --user dir               the player's folder: saves, caches, logs (default: user)\n"
           "  --cpu-only               no GPU side and no window, for programs that draw nothing\n"
           "  --strict-imports         bind no import to a library function: the run stops at\n"
           "                           the first import the game calls (exit code 20)\n"
           "  --content-profile file   the content profile (QMCONT01) of the game's add-ons\n"
           "  --patches file           a patch file (QMPATCH2) applied to the game's image\n"
           "  --timeout seconds        accepted for launchers; it has no effect\n"
           "  --vulkan-only            alone: a Vulkan smoke test of this machine's GPU\n"
           "  --help, --version        alone: this text, or the version and build\n";
}

bool IsAloneWord(const char* word) {
    return std::strcmp(word, "--vulkan-only") == 0 || std::strcmp(word, "--help") == 0 ||
           std::strcmp(word, "-h") == 0 || std::strcmp(word, "--version") == 0;
}

// ParseOptions uses this to tell a value from the next option, so a folder named exactly "--user"
// cannot be given as a value, while "./--user" can.
bool IsOption(const char* word) {
    return std::strcmp(word, "--cpu-only") == 0 || std::strcmp(word, "--strict-imports") == 0 ||
           FindValueOption(word) != nullptr;
}

} // namespace Startup
