#pragma once

// The per-frame co-op tick. The game's per-frame routine (trace site
// "SosStatus.Update") calls TickPartyController once a frame on the game
// thread; it runs the features' parts in one fixed order, times each into the
// tick meter, reports a part slower than the spike threshold with the slow
// memory checks it made, and ends with the party controller. The meters are
// summarised every 30 s. Beside it: which co-op work may leave the game thread
// (the off-main switches) and the party controller's set-up at install time.

#include <array>
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/types.h"
#include "model/rules/party_controller.h"
#include "model/rules/tick_meter.h"

namespace Core::Quillmoor {

enum class OffMainPart : u8 {
    Flags = 0,     ///< the flag-change scan
    WorldFile = 1, ///< the guest world-file save
};

/// One switch per off-main part; written by the worker, read by the game
/// thread, each entry whole.
class OffMainSwitches {
public:
    explicit OffMainSwitches(bool on) : parts_{on, on} {}

    bool On(OffMainPart part) const { return parts_[static_cast<u8>(part)].load(std::memory_order_relaxed); }
    /// Lines "flags=0|1", "worldfile=0|1" or "all=0|1" (line feeds, a trailing
    /// carriage return dropped); anything else is ignored, later lines win.
    void Apply(std::string_view text);

private:
    std::array<std::atomic<bool>, 2> parts_;
};

} // namespace Core::Quillmoor

namespace Core::Quillmoor::Coop {

/// Engaged once the install has set it up.
extern std::optional<PartyController> party_controller;
/// This player is a guest of the party.
bool IsPartyGuestRole();

/// The meters of the tick parts and of the broader co-op sections.
CoopTimeMeter& CoopTickParts();
CoopTimeMeter& CoopTime();

/// Times a part into the tick meter and offers it to the spike log.
class TickPartTimer {
public:
    explicit TickPartTimer(std::string_view name);
    ~TickPartTimer();
    TickPartTimer(const TickPartTimer&) = delete;
    TickPartTimer& operator=(const TickPartTimer&) = delete;

private:
    std::string_view name_;
    u64 checks_;
    s64 start_ns_;
};

/// Offers a sub-step of a part to the spike log only.
class TickStepTimer {
public:
    explicit TickStepTimer(std::string_view name);
    ~TickStepTimer();
    TickStepTimer(const TickStepTimer&) = delete;
    TickStepTimer& operator=(const TickStepTimer&) = delete;

private:
    std::string_view name_;
    u64 checks_;
    s64 start_ns_;
};

void TimeTickPart(std::string_view name, void (*part)());

/// The spike threshold of a QM_COOP_SPIKE_MS text (null when unset): its
/// leading decimal number (blanks and a sign allowed) in milliseconds when
/// positive, else 8 ms.
s64 SpikeThresholdNs(const char* setting);
/// Writes a spike line for a part slower than the threshold (200 at most).
void NoteTickSpike(std::string_view name, s64 elapsed_ns, u64 memory_checks);
/// The 30-second summaries, when due.
void ReportCoopTime(s64 now_ms);

/// The per-frame tick (game thread).
void TickPartyController();
/// The step of the game-thread services above the co-op layer (the save
/// editor's tick); run once per tick after the trade part, null for none.
void SetGameThreadTick(void (*tick)());
/// Sets up the party controller at install time (waiting for the team lobby).
void InitPartyController();

/// The process's switches, both on unless QM_COOP_OFFMAIN is exactly "0".
OffMainSwitches& OffMainParts();
bool OffMainOn(OffMainPart part);
/// "coop-offmain.txt" in the log folder.
std::filesystem::path OffMainFilePath();
/// Applies the off-main file when its text changed since it was last applied
/// (the co-op worker's periodic function).
void ReadOffMainFile();
/// Makes what ReadOffMainFile uses (the user folders, the switches, the
/// logging), so that a worker whose exit stop is registered after this call
/// is stopped before they are destroyed.
void PrepareReadOffMainFile();
/// Applies the results of off-main work on the game thread (tick part 1).
void OffMainApply();

/// The tick's logging parts run only while the co-op trace is on, or while
/// SetCoopTraceOn(true) says so (tests drive them without trace files).
bool TraceTickPartsOn();
void SetCoopTraceOn(bool on);

} // namespace Core::Quillmoor::Coop
