#pragma once

// Patches of two model pass modules, applied in memory before their pipelines
// are made. Each guard first checks that the module has exactly the shape it
// was written for and refuses any other module unchanged, so a changed asset
// is never patched in the wrong place.

#include <cstdint>
#include <vector>

namespace fsr4 {

/// model_11 (4.0.2 pass-12): invocations whose global x index is not below
/// the row count return at once. True when patched (480 rows), false when no
/// patch is needed (960 rows, a whole number of 64-wide groups). Throws
/// std::runtime_error "unsupported model-11 SPIR-V row-bounds contract".
bool guard_model11_rows(std::vector<uint32_t>& module);

/// 4.1.1 pre pass (pass-01 and its colour variants): the two bound checks
/// compare against bounds rounded down to even values, so both lanes of every
/// aligned pair take the same side. Throws std::runtime_error
/// "unsupported 4.1.1 prepass quad-bounds contract".
void guard_fsr411_prepass_quads(std::vector<uint32_t>& module);

} // namespace fsr4
