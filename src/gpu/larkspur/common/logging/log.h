#pragma once

// Logging of the class-based side. Every line goes to stderr, whole, as
//   GPU [class] <Level> file:line function: message
// Messages are formatted only when their level passes the threshold, which is
// read once from QM_GPU_LOG.

#include <string>
#include <string_view>

#include <fmt/core.h>

#include "common/types.h"

namespace Common::Log {

enum class Level : s32 {
    Trace = 0,
    Debug = 1,
    Info = 2,
    Warning = 3,
    Error = 4,
    Critical = 5,
};

/// Display name of a level ("Trace" ... "Critical"); "Unknown" outside the range.
const char* LevelName(Level level);

/// The threshold in force, read from QM_GPU_LOG on the first call (of this or
/// ShouldLog): the exact lower-case level names; unset, empty or another text
/// (said once on stderr) gives Warning.
Level CurrentThreshold();

/// True when a line of this level is written. The threshold is computed on the
/// first call and never changes.
bool ShouldLog(Level level);

/// Writes one line to stderr under the process-wide log mutex. Does not test
/// the threshold.
void Write(std::string_view log_class, Level level, const char* file, s32 line,
           const char* function, std::string_view message);

/// The line that Write prints, without writing it.
std::string FormatLine(std::string_view log_class, Level level, const char* file, s32 line,
                       const char* function, std::string_view message);

/// The part of a source path after its last '/', or the whole text.
std::string_view FileName(const char* path);

} // namespace Common::Log

#define QM_LOG(log_class, level, ...)                                                         \
    do {                                                                                       \
        if (::Common::Log::ShouldLog(level)) {                                                 \
            ::Common::Log::Write(log_class, level, __FILE__, __LINE__, __func__,               \
                                 ::fmt::format(__VA_ARGS__));                                  \
        }                                                                                      \
    } while (0)

#define LOG_TRACE(log_class, ...) QM_LOG(log_class, ::Common::Log::Level::Trace, __VA_ARGS__)
#define LOG_DEBUG(log_class, ...) QM_LOG(log_class, ::Common::Log::Level::Debug, __VA_ARGS__)
#define LOG_INFO(log_class, ...) QM_LOG(log_class, ::Common::Log::Level::Info, __VA_ARGS__)
#define LOG_WARNING(log_class, ...) QM_LOG(log_class, ::Common::Log::Level::Warning, __VA_ARGS__)
#define LOG_ERROR(log_class, ...) QM_LOG(log_class, ::Common::Log::Level::Error, __VA_ARGS__)
#define LOG_CRITICAL(log_class, ...) QM_LOG(log_class, ::Common::Log::Level::Critical, __VA_ARGS__)
