#pragma once

// The stops that the command processor's rules prescribe for a guest's
// packets (assertions and unreachable code, exit code 23), by source file,
// function and critical message, and how a run's output tells its stop. The
// command processor's fuzz target and the storm of mutated frames both take
// these stops as expected and any other stop as a fault; the storm also
// takes the few stops of other subsystems that a frame's draws may reach.

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace QmTest {

/// One prescribed stop. A message with a reason ("Assertion Failed!\n...")
/// matches every message that starts with it (the reason's arguments vary);
/// a bare one matches only itself.
struct PrescribedStop {
    std::string_view file;
    std::string_view function;
    std::string_view message;
};

inline constexpr std::string_view kAssertionMessage = "Assertion Failed!";
inline constexpr std::string_view kUnreachableMessage = "Unreachable code!";

inline constexpr PrescribedStop kCommandProcessorStops[] = {
    // An exception out of a task body.
    {"liverpool.cpp", "unhandled_exception", "Unreachable code!\nUnhandled exception: "},
    {"liverpool.cpp", "SubmitAsc", "Assertion Failed!\nInvalid virtual ASC queue index"},
    // Graphics packets: SET_BASE's base index, the headers and opcodes, the
    // extent hints behind the target blocks.
    {"liverpool_gfx.cpp", "ProcessGraphics", kAssertionMessage},
    {"liverpool_gfx.cpp", "ProcessGraphics", "Unreachable code!\nInvalid PM4 type "},
    {"liverpool_gfx.cpp", "ProcessGraphics", "Unreachable code!\nUnknown PM4 type 3 opcode "},
    {"liverpool_gfx.cpp", "ExtentHints", "Assertion Failed!\nNOP hint is missing in "},
    {"liverpool_gfx.cpp", "ProcessCeUpdate", "Unreachable code!\nInvalid PM4 type "},
    {"liverpool_gfx.cpp", "ProcessCeUpdate", "Unreachable code!\nUnknown PM4 type 3 opcode "},
    // SET_SH_REG of more than the compute program's registers; WRITE_DATA's
    // destination select and its write-to-one-address bit.
    {"liverpool_gfx.cpp", "WriteShCompute", kAssertionMessage},
    {"liverpool_gfx.cpp", "WriteDataChecks", kAssertionMessage},
    {"liverpool_gfx.cpp", "WriteDataChecks", kUnreachableMessage},
    // Compute packets: the headers and opcodes, WAIT_REG_MEM's engine bit,
    // DMA_DATA's bit 27.
    {"liverpool_compute.cpp", "ProcessCompute", kAssertionMessage},
    {"liverpool_compute.cpp", "ProcessCompute", "Unreachable code!\nInvalid PM4 type "},
    {"liverpool_compute.cpp", "ProcessCompute", "Unreachable code!\nUnknown PM4 type 3 opcode "},
    // Fences: EOP data and interrupt selects, EOS commands and sizes,
    // RELEASE_MEM selects, DMA_DATA bit 27 and selects.
    {"liverpool_fences.cpp", "EopValue", kUnreachableMessage},
    {"liverpool_fences.cpp", "SignalEop", kAssertionMessage},
    {"liverpool_fences.cpp", "SignalEop", kUnreachableMessage},
    {"liverpool_fences.cpp", "NotePendingFences", "Unreachable code!\nUnknown command "},
    {"liverpool_fences.cpp", "ReleaseMem", kUnreachableMessage},
    {"liverpool_fences.cpp", "RunDma", kAssertionMessage},
    {"liverpool_fences.cpp", "RunDma", "Unreachable code!\nWriteData src_sel = "},
    {"liverpool_fences.cpp", "RunEventWriteEos", kAssertionMessage},
    {"liverpool_fences.cpp", "RunEventWriteEos", "Unreachable code!\nUnknown command "},
    // WAIT_REG_MEM's reserved function; EVENT_WRITE's address of an event
    // index outside 1 to 3.
    {"pm4_cmds.cpp", "TestValue", kUnreachableMessage},
    {"pm4_cmds.cpp", "Address", kAssertionMessage},
    // The rasterizer's side of DMA_DATA: a fill of an unaligned address or
    // size (not linked into the fuzz target, which has no rasterizer).
    {"vk_rasterizer_memory.cpp", "FillBuffer",
     "Assertion Failed!\nFillBuffer address and size must be a multiple of 4 bytes"},
};

/// The stop of the scheduler's watch when the device does not finish a
/// submission within the stall limit (a draw or a program that keeps the GPU
/// busy for ever), taken as a lost device.
inline constexpr PrescribedStop kDeviceTimeOutStop = {
    "vk_semaphore.cpp", "Watch", "Assertion Failed!\nFailed to wait for the GPU: ErrorDeviceLost"};

/// The same stop of a submission that waits for a command processor that
/// makes no progress (not even its stall watch's drop) while the device is
/// idle, taken as a lost device too.
inline constexpr PrescribedStop kSubmitWaitTimeOutStop = {
    "gnmdriver_submit.cpp", "WaitSubmitsAllowed",
    "Assertion Failed!\nFailed to wait for the GPU: ErrorDeviceLost"};

/// Stops of other subsystems that a guest's frames reach through the command
/// processor's draws: the texture cache's image lookup at guest address 0,
/// video memory that an image (after the texture cache's reclaim rounds) or
/// a buffer cannot have, its unresolvable image overlap, the lost
/// device of a submission that does not finish or of a submission that
/// waits for a processor that does not move, and the flip of a display
/// buffer that is no longer registered when its flip comes (the port was
/// closed while the flip was pending).
inline constexpr PrescribedStop kFrameStops[] = {
    {"texture_cache.cpp", "FindImage", "Assertion Failed!"},
    {"vk_instance_memory.cpp", "StopOutOfVideoMemory", "Unreachable code!\nFailed allocating "},
    {"texture_cache.cpp", "ResolveOverlap",
     "Unreachable code!\nEncountered unresolvable image overlap with equal memory address."},
    kDeviceTimeOutStop,
    kSubmitWaitTimeOutStop,
    {"driver.cpp", "SubmitFlipInternal", "Assertion Failed!\nTrying to flip an unregistered buffer!"},
};

/// A stop as its critical line tells it.
struct StopLine {
    std::string file;
    std::string function;
    std::string message;
    int line = 0;
};

/// Whether the entry prescribes the stop.
inline bool Prescribes(const PrescribedStop& entry, const StopLine& stop) {
    if (entry.file != stop.file || entry.function != stop.function) {
        return false;
    }
    const bool with_reason = entry.message.find('\n') != std::string_view::npos;
    return with_reason ? std::string_view{stop.message}.starts_with(entry.message)
                       : stop.message == entry.message;
}

/// The stop of a run of qm-runner that ended with exit code 23: the last
/// critical line of the GPU log before the STOP line ("GPU [Debug]
/// <Critical> FILE:LINE FUNCTION: MESSAGE", the message's reason on the
/// line after it). None when the output holds no such stop.
inline std::optional<StopLine> StopOfRun(const std::string& output) {
    const std::size_t stop_at = output.rfind("STOP: GPU library assertion failed");
    if (stop_at == std::string::npos) {
        return std::nullopt;
    }
    constexpr std::string_view kMark = "<Critical> ";
    const std::size_t mark = output.rfind(kMark, stop_at);
    if (mark == std::string::npos) {
        return std::nullopt;
    }
    const std::size_t begin = mark + kMark.size();
    const std::size_t colon = output.find(':', begin);
    const std::size_t space = output.find(' ', colon);
    const std::size_t message = output.find(": ", space);
    const std::size_t end_of_line = output.find('\n', begin);
    if (colon == std::string::npos || space == std::string::npos ||
        message == std::string::npos || end_of_line == std::string::npos ||
        message > end_of_line) {
        return std::nullopt;
    }
    StopLine stop;
    stop.file = output.substr(begin, colon - begin);
    stop.line = std::atoi(output.substr(colon + 1, space - colon - 1).c_str());
    stop.function = output.substr(space + 1, message - space - 1);
    stop.message = output.substr(message + 2, end_of_line - message - 2);
    // The reason, unless the next line is the STOP line or another log line.
    const std::size_t next = end_of_line + 1;
    if (next < stop_at) {
        const std::size_t next_end = output.find('\n', next);
        const std::string reason = output.substr(next, next_end - next);
        if (!reason.starts_with("GPU [") && !reason.starts_with("[")) {
            stop.message += "\n" + reason;
        }
    }
    return stop;
}

/// Whether the command processor's rules prescribe the stop.
inline bool IsPrescribedCommandProcessorStop(const StopLine& stop) {
    for (const PrescribedStop& entry : kCommandProcessorStops) {
        if (Prescribes(entry, stop)) {
            return true;
        }
    }
    return false;
}

/// Whether the stop is the scheduler watch's lost device.
inline bool IsDeviceTimeOutStop(const StopLine& stop) {
    return Prescribes(kDeviceTimeOutStop, stop);
}

/// Whether the stop is the lost device of a submission's wait.
inline bool IsSubmitWaitTimeOutStop(const StopLine& stop) {
    return Prescribes(kSubmitWaitTimeOutStop, stop);
}

/// Whether the stop is one that a guest's frames may meet by the rules:
/// the command processor's or one of kFrameStops.
inline bool IsPrescribedFrameStop(const StopLine& stop) {
    if (IsPrescribedCommandProcessorStop(stop)) {
        return true;
    }
    for (const PrescribedStop& entry : kFrameStops) {
        if (Prescribes(entry, stop)) {
            return true;
        }
    }
    return false;
}

} // namespace QmTest
