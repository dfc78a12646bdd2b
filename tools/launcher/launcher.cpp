// qm-launcher: starts the game program beside it in play mode, passes its own
// arguments on unchanged, waits for it and exits with its exit code (128 + the
// signal when a signal ended it). It exits with 1 when it cannot tell its own
// path or cannot start the game program, which it then reports in a message
// box, or on standard error when there is no display: a missing program as
// missing, one that is there but cannot run with its reason, each with the
// program's Linux name, "Quillmoor" (Quillmoor.exe on Windows).
//
// The game program is only ever the file of that name in the launcher's own
// folder: no shell, no PATH search, no other folder.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <SDL.h>

#include "platform/process.h"
#include "platform/process_exec.h"

namespace {

constexpr const char* kGameProgram = "Quillmoor";
constexpr const char* kMissingText = "Quillmoor.exe was not found next to this file.";
constexpr const char* kCaption = "Quillmoor";

// What went wrong, for a person: the program's Linux name and path, and what
// to do about it.
std::string StartFailureText(const std::string& program, int error) {
    std::error_code code;
    const auto status = std::filesystem::status(program, code);
    if (error == ENOENT || !std::filesystem::exists(status)) {
        return std::string{kMissingText} + " On Linux the game program is " + kGameProgram +
               ": put it at " + program + " (" + std::strerror(ENOENT) + ")";
    }
    if (std::filesystem::is_directory(status)) {
        return "Quillmoor.exe could not be started: " + program +
               " (the game program, Quillmoor on Linux) is a folder, not a program";
    }
    if (error == EACCES) {
        return "Quillmoor.exe could not be started: " + program +
               " (the game program, Quillmoor on Linux) is there but not executable; make it so "
               "with chmod +x " + program;
    }
    return "Quillmoor.exe could not be started: " + program + " (the game program, Quillmoor on " +
           "Linux): " + std::strerror(error);
}

// The error box through the display's own video driver: X11, or Wayland when
// a Wayland display is named. False when there is no display (SDL would
// otherwise fall back to its off-screen driver, which shows nothing).
bool ShowErrorBox(const std::string& text) {
    std::vector<const char*> drivers{"x11"};
    if (const char* wayland = std::getenv("WAYLAND_DISPLAY"); wayland != nullptr && *wayland) {
        drivers.push_back("wayland");
    }
    for (const char* driver : drivers) {
        if (SDL_VideoInit(driver) != 0) {
            continue;
        }
        const bool shown =
            SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, kCaption, text.c_str(), nullptr) == 0;
        SDL_VideoQuit();
        return shown;
    }
    return false;
}

void ReportStartFailure(const std::string& program, int error) {
    const std::string text = StartFailureText(program, error);
    if (ShowErrorBox(text)) {
        return;
    }
    std::fprintf(stderr, "%s: %s\n", kCaption, text.c_str());
}

} // namespace

int main(int argc, char** argv) {
    const std::string own = Platform::ExecutablePath();
    if (own.empty()) {
        return 1;
    }
    const std::filesystem::path folder = std::filesystem::path{own}.parent_path();
    const std::string program = (folder / kGameProgram).string();

    std::vector<std::string> child_argv{program, "--play"};
    child_argv.insert(child_argv.end(), argv + (argc > 0 ? 1 : 0), argv + argc);

    Platform::SpawnOptions options;
    options.only_standard_streams = true;
    options.working_folder = folder.string();
    const auto child = Platform::SpawnProgram(program, child_argv, options);
    if (!child) {
        ReportStartFailure(program, errno);
        return 1;
    }
    return Platform::WaitForExit(*child).value_or(0);
}
