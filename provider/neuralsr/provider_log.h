#pragma once

// The provider's environment switches and its optional plain-text log.
//
// Line format: "[time_ms=<steady clock ms> context=<id>] <text>\n"; context 0
// holds lines that belong to no context. Every append opens and closes the
// file under one process-wide lock, so lines of one process never interleave.

#include <cstdint>
#include <filesystem>
#include <string>

namespace fsr4vk {

/// The log file of a new context: FSR4_VK_LOG_PATH when set and not empty,
/// else with FSR4_VK_LOG exactly "1" "fsr4vk-provider-<pid>.log" beside the
/// process's executable, else in the per-user state folder; empty when
/// logging is off or no candidate can be opened. Never throws.
std::filesystem::path resolve_log_path();

/// The same choice over given folders (an empty folder skips that candidate),
/// for callers that know them.
std::filesystem::path resolve_log_path_in(const std::filesystem::path& executableFolder,
                                          const std::filesystem::path& stateFolder);

/// The folder of the process's executable (/proc/self/exe), empty when unknown.
std::filesystem::path executable_folder();

/// $XDG_STATE_HOME when it is an absolute path, else ~/.local/state; empty
/// when neither can be determined.
std::filesystem::path user_state_folder();

/// Appends one line when the path is not empty. Never throws; a line that
/// cannot be written is lost.
void append_log_line(const std::filesystem::path& logPath, uint64_t contextId,
                     const std::string& text);

/// Creates a new file for writing through the log's opener, exclusively
/// (an existing name, a symlink included, is refused), mode 0600, and only
/// in a folder of this user. The descriptor, or -1 with the reason set.
int create_private_file(const std::filesystem::path& path, std::string& refusal);

/// The diagnostics schema line that opens every context's log.
std::string schema_line();

/// The VkFormat forced by FSR4_VK_MOTION_FORMAT: 0 for null or empty, 78
/// (VK_FORMAT_R16G16_SNORM) for exactly "R16G16_SNORM"; anything else throws
/// std::invalid_argument.
uint32_t motion_format_override(const char* value);

} // namespace fsr4vk
