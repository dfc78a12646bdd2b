/*
 * Holds the numeric results that the entry points and the exchange hand back to the game; since
 * the game compares exact values, a constant's number must not change, though its name may.
 */
#pragma once

// The console's result codes of libSceHttp, as the game compares them.

#include "common/types.h"

namespace Libraries::Http {

// The literal does not fit a signed 32-bit integer, hence the cast, which keeps the bit pattern:
// 0x80431001 becomes -2143088639. All codes below are negative in the same way, so none can be
// mistaken for the 0 of success.
inline constexpr s32 kLibraryNotInitialized = static_cast<s32>(0x80431001);
inline constexpr s32 kRequestAlreadySent = static_cast<s32>(0x80431021);
inline constexpr s32 kOutOfMemory = static_cast<s32>(0x80431022);
inline constexpr s32 kHeaderNotFound = static_cast<s32>(0x80431025);
inline constexpr s32 kUnknownScheme = static_cast<s32>(0x80431061);
inline constexpr s32 kBeforeSend = static_cast<s32>(0x80431065);
inline constexpr s32 kSendTwice = static_cast<s32>(0x80431066);
inline constexpr s32 kMethodRefused = static_cast<s32>(0x8043106B);
inline constexpr s32 kNoContentLength = static_cast<s32>(0x80431071);
// Also the result of an exchange that the client reports as stopped by a callback, see
// ConsoleCodeOf.
inline constexpr s32 kAborted = static_cast<s32>(0x80431080);
inline constexpr s32 kAgain = static_cast<s32>(0x80431082);
inline constexpr s32 kInvalidId = static_cast<s32>(0x80431100);
inline constexpr s32 kInvalidValue = static_cast<s32>(0x804311FE);
inline constexpr s32 kInvalidResponse = static_cast<s32>(0x80432060);
inline constexpr s32 kResponseNotFound = static_cast<s32>(0x80432025);
inline constexpr s32 kResponseInvalidValue = static_cast<s32>(0x804321FE);
inline constexpr s32 kInvalidUrl = static_cast<s32>(0x80433060);
inline constexpr s32 kOffline = static_cast<s32>(0x80436002);
// The one code here whose upper half is 0x8002 instead of 0x8043.
inline constexpr s32 kKernelInvalidArgument = static_cast<s32>(0x80020016);

/// The log class of every line of this library.
inline constexpr const char* kLogClass = "Lib.Http";

} // namespace Libraries::Http
