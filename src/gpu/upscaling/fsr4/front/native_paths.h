#pragma once

// The FSR 4 and ML frame-generation paths that exist only on Windows, in
// their Linux form: each is one function that answers why it cannot run
// here. There is no Direct3D 12, no DXGI and no AMD FidelityFX runtime
// library for Linux, so none of them is built as a code path; their callers
// take the documented fallback (the previous method stays active, or FSR 3.1
// or the frame-generation fallback when the failure is fatal).

#include <string>

#include "common/types.h"

namespace Fsr4Native {

/// The AMD driver's FidelityFX runtime (`DriverFsr::Runtime`): "AMD driver
/// runtime path missing" while QM_TEST_AMD_VK_RUNTIME (Vulkan) or
/// QM_TEST_AMD_DX_RUNTIME (DX12) is unset or empty, else that the named
/// library is a Windows one that does not load here.
std::string DriverRuntimeUnavailable(bool dx12);

/// FSR 4.1.2 through the AMD Vulkan driver (`Fsr412Driver::Available`): false,
/// with code 1 on a device that is not AMD and 3 (no runtime) on one that is.
bool Fsr412DriverAvailable(u32 vendor_id, s32* code);
/// The error text of its every record: the runtime's.
std::string Fsr412DriverUnavailable();

/// AMD's native FSR 4.1.1 / 4.1.2 on a shared D3D12 device (`NativeFsr411`,
/// `Fsr411Native`): the error text of its every record.
std::string Fsr411NativeUnavailable();

/// AMD ML frame generation on a shared D3D12 device (`NativeFg401`,
/// `Fg401Native`): the text for the frame generator's failure.
std::string Fg401NativeUnavailable();

} // namespace Fsr4Native
