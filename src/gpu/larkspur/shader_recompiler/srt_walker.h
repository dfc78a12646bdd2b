#pragma once

// The process-wide code area of the resource-table walkers and their fault
// handler.
//
// The area is one 32 MiB memory section mapped twice: a read-write view that
// programs are copied into and a read-execute view they run from, so no page
// is ever writable and executable at once. Programs are only appended; the
// end of the execute view's used part is published with release ordering and
// bounds what the fault handler counts as walker code.
//
// A walker is called as void(const u32* user_data, u32* flat_buffer) with the
// System V convention. A read through a bad guest pointer faults; the handler
// turns the faulting load into a load of zero and resumes the walker, which
// then zero-fills that pointer's subtree; a load of two table dwords at once
// keeps the value of each one that is readable, as two loads of one would.

#include <span>

#include "common/types.h"

namespace Shader {

struct PersistentSrtInfo;

inline constexpr u64 kSrtCodeAreaSize = 0x2000000;

/// Registers cached walker code (bytes read back from the disk cache, thus
/// outside input): accepted only when VerifyWalkerCode proves it to be a
/// program of the generator for a flat buffer of flat_size_dw dwords. Returns
/// the code's address in the area, or null (with a warning) when refused or
/// when the area is full; the caller then rebuilds the shader.
const u8* RegisterWalkerCode(const u8* code, u64 size, u32 flat_size_dw);

/// True when the bytes are in the generator's grammar: only its instruction
/// forms; memory operands based on rdi, rsi or rsp; stores only into flat
/// dwords 16 to flat_size_dw - 1 (the zero fill included) or into pushed stack
/// slots; every jump forward to an instruction boundary inside the code;
/// pushes and pops balanced on every path; a final ret.
bool VerifyWalkerCode(std::span<const u8> code, u32 flat_size_dw);

/// Copies a generated program into the area under the area's lock and returns
/// its execute address; null when the area is full.
const u8* AppendWalkerCode(std::span<const u8> code);

/// Bytes of the area in use.
u64 WalkerCodeAreaUsed();

/// Adds the walker's fault handler to the fault registry (once per process)
/// and creates what it uses (the code area, the decoder) beforehand.
void RegisterSrtWalkerFaultHandler();

/// The access-fault handler: takes faults of walker loads on threads without
/// an armed recovery point. Allocates nothing and takes no lock.
bool SrtWalkerSignalHandler(void* context, void* fault_address);

/// Logs the warnings of walker instructions that faulted for the first time
/// since the last call. Runs outside the fault handler.
void FlushSrtWalkerReports();

/// Runs the shader's walker (when it has one) on user data of at most 16
/// dwords into a flat buffer of at least flat_size_dw dwords, then logs its
/// new reports. User data shorter than 16 dwords reads as zero past its end.
void RunSrtWalker(const PersistentSrtInfo& srt, std::span<const u32> user_data, u32* flat_buffer);

} // namespace Shader
