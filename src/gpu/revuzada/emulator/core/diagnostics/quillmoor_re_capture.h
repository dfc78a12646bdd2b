#pragma once

// The reverse-engineering capture: one JSON line per captured trace-site hit,
// written by the common hook handler while the stream is open. The writers
// append the members of one game object or hook hit to the line being built;
// each begins its members with a comma (unless it says otherwise) and reads
// game memory only through the guarded accessors, so a damaged or missing
// game object gives zeros, a shorter object or nothing, never a fault. Walks
// are bounded: 8 frames, 64 tree steps, 36 name characters, 16 summon types,
// 512 effect nodes; a self-link ends a walk.
//
// Values: hex is a quoted "0x" lower-case text without leading zeros; int and
// uint are JSON numbers; a float has 9 significant digits and is null when not
// finite; a text is a JSON string with '"', '\' and the control characters
// escaped.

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
/// Writes a whole line (with its newline) and flushes, under capture_mutex held
/// by the caller. A failed write closes the capture with one Error line; later
/// lines are not written. False when nothing was written.
bool WriteCaptureLine(std::string_view line);

/// The header line: title, version, image base, process id, site count and
/// the 18 installed flags of the co-op patches and hooks.
std::string CaptureHeader(u64 image_base, u64 process_id);

/// A value as a quoted "0x" lower-case hexadecimal text.
void WriteHex(std::ostream& out, u64 value);
/// A text as a JSON string: '"', '\' and control characters escaped.
void WriteText(std::ostream& out, std::string_view text);
/// A float with 9 significant digits, null when not finite.
void WriteFloat(std::ostream& out, float value);

// The shared writers.
/// `,"key":[...]`: count words from the address (each 0x0 when unreadable);
/// nothing for an address below 0x10000.
void WriteQwords(std::ostream& out, std::string_view key, u64 address, u64 count);
/// `,"key":[x,y,z,w]` of four floats at the address.
void WriteFloatVector(std::ostream& out, std::string_view key, u64 address);
/// `,"key":"0x..."` of the u32 at the address.
void WriteU32(std::ostream& out, std::string_view key, u64 address);
/// `,"key":"0x...","key_parts":[a,b,c,d]` of the packed map id at the address.
void WriteMapId(std::ostream& out, std::string_view key, u64 address);
/// The five placement arrays of a placement-holding game object.
void WritePlacementState(std::ostream& out, u64 object);
/// The "object" summary of a game task object.
void WriteObjectState(std::ostream& out, u64 object);
/// The multiplayer-relevant special effects of a character.
void WriteMultiplayerEffects(std::ostream& out, u64 character);
/// The selection mask of a summon role (0 to 33) from the role table.
void WriteRoleSelectionMask(std::ostream& out, std::string_view key, s32 role);
/// The item-use view of a character; its first key has no leading comma.
void WritePlayerItemState(std::ostream& out, u64 character);
/// The "stage_warp_state" object of the game's global state object.
void WriteStageWarpState(std::ostream& out, u64 state);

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
void WriteMatchingLeaveDecision(std::ostream& out, const TraceSite& site, const GuestRegisterSnapshot& s);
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
/// The task's map and request; with_position adds the resolved position and facing.
void WriteStageWarpTask(std::ostream& out, u64 task, bool with_position);
void WriteActionFlags(std::ostream& out, u64 module, u64 stack);

/// Every object of the site's capture group, in order. `bell` is the bell
/// goods value that the responder-bell filter produced.
void WriteGroupObjects(std::ostream& out, const TraceSite& site, const GuestRegisterSnapshot& s, s32 bell);

} // namespace Core::Quillmoor::Coop
