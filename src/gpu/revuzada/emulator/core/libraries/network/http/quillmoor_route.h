#pragma once

// The co-op summon route: the game's summon requests go to the online
// service's web API with the co-op headers; on the way back the host placement
// and the delivery note go to the co-op travel layer; every summon exchange
// can be captured to files.

#include <optional>
#include <string>
#include <string_view>

#include "common/types.h"
#include "emulator/core/libraries/network/http/http_send.h"
#include "emulator/core/libraries/network/http/http_state.h"

namespace Libraries::Http {

inline constexpr const char* QuillmoorRevuzadaHeader = "X-Larkspur-Quillmoor-Revuzada";
inline constexpr const char* QuillmoorPartyHeader = "X-Larkspur-Quillmoor-Party";
inline constexpr const char* QuillmoorHostPlacementHeader = "X-Larkspur-Quillmoor-Host-Placement";
/// The web API's base when QM_LARKNET_WEBAPI is unset or empty.
inline constexpr const char* kDefaultLarkNetWebApi = "http://127.0.0.1:31315";
/// A host placement from a response longer than this is refused.
inline constexpr std::size_t kMaxHostPlacementValue = 512;

/// The variable exists, is not empty and is not exactly "0".
bool EnvFlagEnabled(const char* name);

bool IsQuillmoorSummonPath(std::string_view path);         ///< "/summon_messenger/"
bool IsQuillmoorSummonRequestPath(std::string_view path);  ///< "/summon_messenger/request"
bool IsQuillmoorSummonSearchPath(std::string_view path);   ///< "/summon_messenger/get"
bool IsQuillmoorSummonCreatePath(std::string_view path);   ///< "/summon_messenger/create"

/// The value of the first line of a CR LF header block whose name matches
/// (ASCII case ignored), leading blanks and tabs skipped.
std::optional<std::string_view> FindResponseHeader(std::string_view headers, std::string_view name);

/// Sets every "Host" header to the plan's host, with ":port" unless the port
/// is the scheme's own.
void RewriteHostHeader(SendRequestPlan& plan);

/// Runs on the worker after the exchange of every request: a host placement
/// found in a summon response goes to the travel layer (or is cleared after a
/// create without one), a create that names its target notes a delivery.
void RunSummonResponseSteps(const SendRequestPlan& plan, const HttpResponse& response,
                            s32 transportResult, bool online);

/// LARKSPUR_CAPTURE_QUILLMOOR_SUMMON is on and the path is a summon path.
bool ShouldCaptureQuillmoorSummon(const SendRequestPlan& plan);

/// Writes the exchange's three capture files when ShouldCaptureQuillmoorSummon.
void CaptureQuillmoorSummon(const SendRequestPlan& plan, const HttpResponse& response,
                            int transportResult);

} // namespace Libraries::Http
