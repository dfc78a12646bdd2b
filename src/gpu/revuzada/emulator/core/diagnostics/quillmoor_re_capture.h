#pragma once

// The reverse-engineering capture: one JSON line per captured trace-site hit,
// written by the common hook handler while the stream is open. The writers
// append the members of one game object or hook hit to the line being built;
// each begins its members with a comma and reads game memory only through the
// guarded accessors.

#include <fstream>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

#include "common/types.h"
#include "emulator/core/diagnostics/quillmoor_trace_sites.h"
#include "qmcoop/guest_hooks.h"

namespace Core::Quillmoor::Coop {

/// Open only while the capture is switched on; guarded by capture_mutex.
extern std::ofstream capture_file;
extern std::string capture_path;
extern std::mutex capture_mutex;

/// Opens (truncating) the capture file; false when it cannot be created.
bool OpenCapture(const std::string& path);
void CloseCapture();

/// A value as a quoted "0x" lower-case hexadecimal text.
void WriteHex(std::ostream& out, u64 value);
/// `,"name":[...]`: count words from the address, 0 for each unreadable one.
void WriteQwords(std::ostream& out, std::string_view name, u64 address, u64 count);
/// `,"name":[x,y,z]` of three floats at the address (zeros when unreadable).
void WriteFloatVector(std::ostream& out, std::string_view name, u64 address);
/// `,"name":"0x..."` of the u32 map id at the address.
void WriteMapId(std::ostream& out, std::string_view name, u64 address);
void WriteU32(std::ostream& out, std::string_view name, u64 address);

// The per-object writers of the site groups.
void WriteSummonSelection(std::ostream& out, const TraceSite& site, const GuestRegisterSnapshot& s);
void WriteSummonCandidate(std::ostream& out, const TraceSite& site, const GuestRegisterSnapshot& s);
void WriteSummonBuild(std::ostream& out, const TraceSite& site, const GuestRegisterSnapshot& s);
void WriteUseItemState(std::ostream& out, const TraceSite& site, const GuestRegisterSnapshot& s);
void WriteUseItemExecution(std::ostream& out, const TraceSite& site, const GuestRegisterSnapshot& s);
void WriteBellAvailability(std::ostream& out, const TraceSite& site, const GuestRegisterSnapshot& s);
void WriteResponderBellAvailability(std::ostream& out, const TraceSite& site, const GuestRegisterSnapshot& s,
                                    s32 bell);
void WriteCharacterWarp(std::ostream& out, const TraceSite& site, const GuestRegisterSnapshot& s);
void WriteStageWarp(std::ostream& out, const TraceSite& site, const GuestRegisterSnapshot& s);
void WriteWorldStateValidation(std::ostream& out, const TraceSite& site, const GuestRegisterSnapshot& s);
void WriteGoodsActionSubmit(std::ostream& out, const GuestRegisterSnapshot& s);
void WriteGoodsParamLookup(std::ostream& out, const GuestRegisterSnapshot& s);
void WriteStageWarpDescriptor(std::ostream& out, const GuestRegisterSnapshot& s);
void WriteStageWarpAcknowledge(std::ostream& out, const GuestRegisterSnapshot& s);
void WriteRespawnTransformResolve(std::ostream& out, const GuestRegisterSnapshot& s);
void WriteHealingFountainRegistration(std::ostream& out, const GuestRegisterSnapshot& s);
void WriteHealingFountainAvailability(std::ostream& out, const GuestRegisterSnapshot& s);
void WriteChairRespawnNotification(std::ostream& out, const GuestRegisterSnapshot& s);
void WriteGetSosState(std::ostream& out, u64 object);
void WriteMessengerState(std::ostream& out, u64 object);
void WriteStageWarpState(std::ostream& out, u64 object);
void WriteObjectState(std::ostream& out, u64 object);
void WritePlacementState(std::ostream& out, u64 object);
void WriteStageWarpTask(std::ostream& out, u64 object, bool flag);
void WriteActionFlags(std::ostream& out, u64 object, u64 value);

} // namespace Core::Quillmoor::Coop
