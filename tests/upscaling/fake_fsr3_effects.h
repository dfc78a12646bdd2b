#pragma once

// The tests' own optical-flow and frame-interpolation effects behind the SDK
// seam, driving the back-end interface the way the SDK's effects do: create
// a backend context, pipelines from their SPIR-V blobs and resources, then
// per dispatch register the caller's resources, stage constants, schedule
// jobs, execute them and unregister. The optical flow writes a constant
// motion field; the interpolation writes the per-pixel average of the
// previous and the current real frame, then copies the current one aside.

#include <atomic>
#include <cstdint>

#include "gpu/upscaling/fsr3/fsr3_sdk.h"

namespace FakeFsr3Effects {

inline constexpr std::int32_t MOTION_X = 3;
inline constexpr std::int32_t MOTION_Y = -2;

/// What the tests steer; read by every effect, set before it runs.
struct Control {
    std::atomic<Fsr3Sdk::ErrorCode> optical_flow_create{Fsr3Sdk::OK};
    std::atomic<Fsr3Sdk::ErrorCode> optical_flow_dispatch{Fsr3Sdk::OK};
    std::atomic<Fsr3Sdk::ErrorCode> interpolation_prepare{Fsr3Sdk::OK};
    std::atomic<Fsr3Sdk::ErrorCode> interpolation_dispatch{Fsr3Sdk::OK};
    std::atomic<int> interpolation_dispatches{0};
};

Control& Controls();

/// Installs the fake effects for the scope of the object.
class Installed {
public:
    Installed();
    ~Installed();
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;
};

} // namespace FakeFsr3Effects
