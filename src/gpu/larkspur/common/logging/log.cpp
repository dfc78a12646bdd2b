/*
 * Turns a message and its source position into one stderr line and decides which levels pass.
 * ShouldLog compares a level with a threshold cached on first use; Write makes no such test, so
 * callers ask first. Write builds its text through FormatLine before taking the mutex, which then
 * covers just the output and the flush.
 */
#include "common/logging/log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/environment.h"

namespace Common::Log {

namespace {

// Indexed by the numeric value of Level, so a new level needs its name at the same position.
constexpr const char* kLevelNames[] = {"Trace", "Debug", "Info", "Warning", "Error", "Critical"};

std::mutex& LogMutex() {
    // Built on first use, so a static initialiser in another file can already log.
    static std::mutex mutex;
    return mutex;
}

Level ReadThreshold() {
    // The names in the order of the levels.
    return static_cast<Level>(Platform::Environment::Choice(
        "QM_GPU_LOG", {"trace", "debug", "info", "warning", "error", "critical"},
        static_cast<int>(Level::Warning)));
}

Level Threshold() {
    static const Level threshold = ReadThreshold();
    return threshold;
}

} // namespace

const char* LevelName(Level level) {
    const auto index = static_cast<s32>(level);
    if (index < 0 || index > static_cast<s32>(Level::Critical)) {
        return "Unknown";
    }
    return kLevelNames[index];
}

Level CurrentThreshold() {
    return Threshold();
}

bool ShouldLog(Level level) {
    return static_cast<s32>(level) >= static_cast<s32>(Threshold());
}

// The result points into path and must not outlive it; "a/b.cpp" gives "b.cpp".
std::string_view FileName(const char* path) {
    if (path == nullptr) {
        return {};
    }
    const char* slash = std::strrchr(path, '/');
    return slash ? std::string_view(slash + 1) : std::string_view(path);
}

std::string FormatLine(std::string_view log_class, Level level, const char* file, s32 line,
                       const char* function, std::string_view message) {
    std::string out;
    out.reserve(64 + log_class.size() + message.size());
    out += "GPU [";
    out += log_class;
    out += "] <";
    out += LevelName(level);
    out += "> ";
    out += FileName(file);
    out += ':';
    out += std::to_string(line);
    out += ' ';
    // Appending a null pointer to a std::string is undefined, so a missing function name becomes
    // empty text.
    out += function ? function : "";
    out += ": ";
    out += message;
    out += '\n';
    return out;
}

void Write(std::string_view log_class, Level level, const char* file, s32 line,
           const char* function, std::string_view message) {
    const std::string text = FormatLine(log_class, level, file, line, function, message);
    std::lock_guard lock(LogMutex());
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

} // namespace Common::Log
