/*
 * Gives the rest of the emulator the limits, error codes, record layouts and entry points of the
 * storage library. A game first creates a title context, then creates a request under that
 * context's id, and passes the request id to the data calls. Most operations come as a plain call
 * and an "Async" twin with the same parameters; the job of an Async call is followed up with the
 * wait or poll call on the same request id. Entry points ending in "A" name a user by number where
 * the others take an OrbisNpId. RegisterLib is the loader's way in.
 */
#pragma once

// The console's title user storage library (libSceNpTus, with the title
// small storage calls "sceNpTss..."): title contexts, requests and
// asynchronous jobs in the console's discipline, with no storage behind them.
// Writes are accepted and dropped; reads succeed and leave the game's buffers
// as they were, except that the small storage read clears two fields of its
// status record. Each job runs on a host thread of its own; deleting a request
// (or starting a new job on it) waits for the job it had.

#include "common/types.h"
#include "emulator/core/libraries/np/np_types.h"

namespace Core::Loader {
// Only a pointer to the resolver is needed below, so the loader's own header stays out of every
// file that includes this one.
class SymbolsResolver;
}

namespace Libraries::Np::NpTus {

// The literals do not fit a signed 32-bit value, hence the casts. They come out negative:
// 0x80550704 becomes -2141911292, so a caller that tests for a result below zero sees a failure.
constexpr s32 ORBIS_NP_COMMUNITY_ERROR_INVALID_ARGUMENT = static_cast<s32>(0x80550704);
constexpr s32 ORBIS_NP_COMMUNITY_ERROR_TOO_MANY_OBJECTS = static_cast<s32>(0x80550706);
constexpr s32 ORBIS_NP_COMMUNITY_ERROR_INSUFFICIENT_ARGUMENT = static_cast<s32>(0x8055070C);
constexpr s32 ORBIS_NP_COMMUNITY_ERROR_INVALID_ID = static_cast<s32>(0x8055070E);
constexpr s32 ORBIS_NP_COMMUNITY_ERROR_INVALID_ALIGNMENT = static_cast<s32>(0x80550714);
constexpr s32 ORBIS_NP_COMMUNITY_ERROR_TOO_MANY_SLOTID = static_cast<s32>(0x80550718);

constexpr int kMaxTitleContexts = 32;
constexpr int kMaxRequests = 32;
constexpr int kMaxArrayLen = 64;
// The data status parameters below are untyped pointers with a byte count, so no struct in this
// header carries this size and the number has to be kept by hand.
constexpr u64 kDataStatusASize = 528;
// This and the next constant repeat the sizes asserted for OrbisNpTssDataStatus and
// OrbisNpTssGetDataOptParam; a change to either record has to be made in both places.
constexpr u64 kTssDataStatusSize = 24;
constexpr u64 kTssOptParamSize = 32;

// The context id fills the upper 16 bits and the number the lower 16: context 1 with number 5
// gives 0x00010005. The mask keeps a large or negative number from spilling into the context half,
// and shifting as unsigned avoids signed overflow. Context ids above 0x7FFF would make the result
// negative, and bits above the sixteenth are lost.
constexpr s32 PackReqId(s32 ctx_id, s32 number) {
    return static_cast<s32>((static_cast<u32>(ctx_id) << 16) | (static_cast<u32>(number) & 0xFFFF));
}

// Eight bytes of size and 384 of data make 392 bytes without padding.
struct OrbisNpTusDataInfo {
    u64 size;
    u8 data[384];
};

// Shared with the game byte for byte. The explicit padding after status_code puts content_length
// at offset 16, where its 8-byte alignment wants it, and brings the total to 24.
struct OrbisNpTssDataStatus {
    u8 last_modified[8];
    u32 status_code;
    u8 padding[4];
    u64 content_length;
};
static_assert(sizeof(OrbisNpTssDataStatus) == 24);

// offset and last are pointers to 64-bit values, not the values themselves, so they have to be
// followed before use.
struct OrbisNpTssGetDataOptParam {
    u64 size;
    u64* offset;
    u64* last;
    void* param;
};
// Four 8-byte fields; this holds only where pointers are 8 bytes wide, as in the game's own
// layout.
static_assert(sizeof(OrbisNpTssGetDataOptParam) == 32);

using OrbisRtcTick = u64;

void RegisterLib(Core::Loader::SymbolsResolver* sym);

s32 sceNpTusCreateNpTitleCtx(u32 service_label, const OrbisNpId* np_id);
s32 sceNpTusCreateNpTitleCtxA(u32 service_label, s32 user_id);
s32 sceNpTssCreateNpTitleCtx(u32 service_label, const OrbisNpId* np_id);
s32 sceNpTssCreateNpTitleCtxA(u32 service_label, s32 user_id);
// Takes the id of a title context, while the data calls take the id of a request.
s32 sceNpTusCreateRequest(s32 lib_ctx_id);
s32 sceNpTusDeleteRequest(s32 request_id);
s32 sceNpTusDeleteNpTitleCtx(s32 ctx_id);
s32 sceNpTusWaitAsync(s32 req_id, s32* result);
s32 sceNpTusPollAsync(s32 req_id, s32* result);
s32 sceNpTusGetData(s32 req_id, const OrbisNpId* np_id, s32 slot_id, void* data_status, u64 data_status_size,
                    void* data, u64 data_size, void* option);
s32 sceNpTusGetDataAsync(s32 req_id, const OrbisNpId* np_id, s32 slot_id, void* data_status, u64 data_status_size,
                         void* data, u64 data_size, void* option);
s32 sceNpTusGetDataA(s32 req_id, u64 account_id, s32 slot_id, void* data_status, u64 data_status_size, void* data,
                     u64 data_size, void* option);
s32 sceNpTusGetDataAAsync(s32 req_id, u64 account_id, s32 slot_id, void* data_status, u64 data_status_size,
                          void* data, u64 data_size, void* option);
// Here last_changed is passed by value, while the "A" form takes a pointer to it and a plain
// account id pointer for the author. The game calls with these exact signatures, so the two must
// not be made alike.
s32 sceNpTusSetData(s32 req_id, const OrbisNpId* np_id, s32 slot_id, u64 total_size, u64 send_size,
                    const void* data, const OrbisNpTusDataInfo* info, u64 info_size,
                    const OrbisNpId* last_changed_author, OrbisRtcTick last_changed, void* option);
s32 sceNpTusSetDataAsync(s32 req_id, const OrbisNpId* np_id, s32 slot_id, u64 total_size, u64 send_size,
                         const void* data, const OrbisNpTusDataInfo* info, u64 info_size,
                         const OrbisNpId* last_changed_author, OrbisRtcTick last_changed, void* option);
s32 sceNpTusSetDataA(s32 req_id, u64 account_id, s32 slot_id, u64 total_size, u64 send_size, const void* data,
                     const OrbisNpTusDataInfo* info, u64 info_size, const u64* last_changed_author,
                     const OrbisRtcTick* last_changed, void* option);
s32 sceNpTusSetDataAAsync(s32 req_id, u64 account_id, s32 slot_id, u64 total_size, u64 send_size,
                          const void* data, const OrbisNpTusDataInfo* info, u64 info_size,
                          const u64* last_changed_author, const OrbisRtcTick* last_changed, void* option);
s32 sceNpTusGetMultiSlotVariable(s32 req_id, const OrbisNpId* np_id, const s32* slot_ids, s64* variables,
                                 u64 variables_size, s32 array_len, void* option);
s32 sceNpTusGetMultiSlotVariableAsync(s32 req_id, const OrbisNpId* np_id, const s32* slot_ids, s64* variables,
                                      u64 variables_size, s32 array_len, void* option);
// The set call has no byte size for the variables, unlike the get call; array_len alone gives
// their number.
s32 sceNpTusSetMultiSlotVariableAsync(s32 req_id, const OrbisNpId* np_id, const s32* slot_ids,
                                      const s64* variables, s32 array_len, void* option);
s32 sceNpTusGetMultiSlotDataStatusA(s32 req_id, u64 account_id, const s32* slot_ids, void* statuses,
                                    u64 statuses_size, s32 array_len, void* option);
s32 sceNpTusGetMultiSlotDataStatusAAsync(s32 req_id, u64 account_id, const s32* slot_ids, void* statuses,
                                         u64 statuses_size, s32 array_len, void* option);
s32 sceNpTusGetMultiUserDataStatusAsync(s32 req_id, const OrbisNpId* np_ids, s32 slot_id, void* statuses,
                                        u64 statuses_size, s32 array_len, void* option);
s32 sceNpTssGetData(s32 req_id, s32 slot_id, OrbisNpTssDataStatus* data_status, u64 data_status_size,
                    void* data, u64 data_size, const OrbisNpTssGetDataOptParam* option);
s32 sceNpTssGetDataAsync(s32 req_id, s32 slot_id, OrbisNpTssDataStatus* data_status, u64 data_status_size,
                         void* data, u64 data_size, const OrbisNpTssGetDataOptParam* option);

} // namespace Libraries::Np::NpTus
