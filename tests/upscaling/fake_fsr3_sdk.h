#pragma once

// A scripted FidelityFX SDK behind the portable FSR 3.1 API's seam: each
// entry answers with the error code the test sets, hands out the shared
// resource descriptions the test sets, and records its calls and the last
// description of each kind.

#include <optional>
#include <string>
#include <vector>

#include "gpu/upscaling/fsr3/fsr3_sdk.h"

namespace FakeFsr3 {

struct Script {
    std::size_t scratch_size = 8192;
    Fsr3Sdk::ErrorCode get_interface = Fsr3Sdk::OK;
    /// Whether an effect's creation calls the back end's creation entry, and
    /// what that entry answers.
    bool create_backend = true;
    Fsr3Sdk::ErrorCode backend = Fsr3Sdk::OK;
    Fsr3Sdk::ErrorCode upscaler_create = Fsr3Sdk::OK;
    Fsr3Sdk::ErrorCode upscaler_dispatch = Fsr3Sdk::OK;
    Fsr3Sdk::ErrorCode upscaler_destroy = Fsr3Sdk::OK;
    Fsr3Sdk::ErrorCode upscaler_shared = Fsr3Sdk::OK;
    Fsr3Sdk::ErrorCode optical_flow_create = Fsr3Sdk::OK;
    Fsr3Sdk::ErrorCode optical_flow_dispatch = Fsr3Sdk::OK;
    Fsr3Sdk::ErrorCode optical_flow_destroy = Fsr3Sdk::OK;
    Fsr3Sdk::ErrorCode interpolation_create = Fsr3Sdk::OK;
    Fsr3Sdk::ErrorCode interpolation_prepare = Fsr3Sdk::OK;
    Fsr3Sdk::ErrorCode interpolation_dispatch = Fsr3Sdk::OK;
    Fsr3Sdk::ErrorCode interpolation_destroy = Fsr3Sdk::OK;
    std::uint64_t memory_total = 48'000'000;
    std::uint64_t memory_aliasable = 1'500'000;
    Fsr3Sdk::UpscalerSharedResources upscaler_resources;
    Fsr3Sdk::OpticalFlowSharedResources optical_flow_resources;
    Fsr3Sdk::InterpolationSharedResources interpolation_resources;
};

struct Record {
    std::vector<std::string> calls;
    void* scratch = nullptr;
    std::size_t scratch_size = 0;
    Fsr3Sdk::DeviceDescription device;
    std::optional<Fsr3Sdk::UpscalerDescription> upscaler;
    std::optional<Fsr3Sdk::UpscalerDispatch> upscaler_dispatch;
    std::optional<Fsr3Sdk::OpticalFlowDescription> optical_flow;
    std::optional<Fsr3Sdk::OpticalFlowDispatch> optical_flow_dispatch;
    std::optional<Fsr3Sdk::InterpolationDescription> interpolation;
    std::optional<Fsr3Sdk::InterpolationPrepare> interpolation_prepare;
    std::optional<Fsr3Sdk::InterpolationDispatch> interpolation_dispatch;
    int live_effects = 0;
};

/// Installs the fake with a fresh record and `script` for the scope of the
/// object; the absent SDK is back afterwards.
class Installed {
public:
    explicit Installed(const Script& script);
    ~Installed();
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;

    Script& script() const;
    Record& record() const;
};

/// Shared-resource descriptions as an FSR 3 effect asks for them.
Script DefaultScript();

} // namespace FakeFsr3
