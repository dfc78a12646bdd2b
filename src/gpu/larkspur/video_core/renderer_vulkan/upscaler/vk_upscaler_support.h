#pragma once

// Which upscaler and frame-generation back ends can run on the chosen GPU:
// the probes' records, their support codes, and the Vulkan provider's device
// requirements.

#include <array>
#include <filesystem>
#include <memory>
#include <span>
#include <optional>
#include <string>
#include <vector>

#include <vulkan/vulkan_core.h>

#include "common/types.h"
#include "video_core/renderer_vulkan/upscaler/vk_fsr4vk_package.h"

/// The result of a support probe: where the check stopped and why.
struct Fsr411Support {
    bool ok = false;
    const char* stage = "check";
    std::string detail;
};

/// Support codes kept by the instance, as the settings window shows them.
enum FsrSupport : u32 {
    FSR_SUPPORTED = 0,
    FSR_GPU_NOT_SUPPORTED = 1,
    FSR_FEATURE_MISSING = 2,
    FSR_DRIVER_MISSING = 3,
    FSR_FILES_MISSING = 4,
    FSR_CHECK_FAILED = 5,
    FSR_DISABLED = 6,
    FSR_SHARED_RESOURCES_UNAVAILABLE = 7,
    FSR_CHECKING = 8,
};

u32 FsrSupportCode(const Fsr411Support& record);

/// The first device requirement of the Vulkan FSR 4 provider that the device
/// does not meet, or nullopt when all are met. Takes instance-level entry
/// points so that it needs no logical device.
std::optional<std::string> Fsr411VulkanRequirement(
    VkPhysicalDevice physical_device, PFN_vkGetPhysicalDeviceProperties get_properties,
    PFN_vkEnumerateDeviceExtensionProperties enumerate_extensions,
    PFN_vkGetPhysicalDeviceFeatures2 get_features2);

/// One row of a probe's report: the step's word, "pass", "fail" or "info",
/// and the detail.
struct FsrSupportCheck {
    const char* check = "";
    const char* status = "";
    std::string detail;
};

/// Appends one row when `list` is not null.
void FsrCheck(std::vector<FsrSupportCheck>* list, const char* check, const char* status,
              std::string detail);

/// The physical-device queries of the interop probe; null members (or a null
/// table) take the process-wide dispatcher's. Tests answer them here.
struct FsrInteropQueries {
    PFN_vkGetPhysicalDeviceProperties2 get_properties2 = nullptr;
    PFN_vkEnumerateDeviceExtensionProperties enumerate_extensions = nullptr;
    PFN_vkGetPhysicalDeviceExternalSemaphoreProperties get_semaphore_properties = nullptr;
};

// Probes of the Direct3D 12 back ends. Each runs its steps in order, stops at
// the first that fails, and appends to the list (when given) one "pass" row
// for each step passed and one "fail" row for the failing one. Direct3D 12,
// DXGI and AMD's DX12 libraries do not exist on Linux: the Vulkan steps are
// asked of the device, and the first step that needs Windows fails and says so.

/// The Vulkan half of Vulkan/D3D12 sharing: an AMD GPU, a valid LUID, the
/// Win32 memory and semaphore extensions and an importable D3D12 fence.
Fsr411Support ProbeFsrDx12Interop(VkPhysicalDevice physical_device,
                                  std::vector<FsrSupportCheck>* list,
                                  const FsrInteropQueries* queries = nullptr);
/// AMD's native FSR 4.1.1 (amd_fidelityfx_upscaler_dx12.dll beside the program).
Fsr411Support ProbeFsr411Dx12(const std::array<u8, 8>& adapter_luid,
                              std::vector<FsrSupportCheck>* list = nullptr);
/// The same with the program's folder given (tests).
Fsr411Support ProbeFsr411Dx12In(const std::filesystem::path& program_folder,
                                const std::array<u8, 8>& adapter_luid,
                                std::vector<FsrSupportCheck>* list);
/// FSR 4.1.2 through the AMD driver's FidelityFX runtime on D3D12.
Fsr411Support ProbeFsr412Dx12(const std::array<u8, 8>& adapter_luid,
                              std::vector<FsrSupportCheck>* list = nullptr);
/// Windows 11 or later: never on Linux.
bool Fg401WindowsSupported();

namespace NativeFg401 {
/// Whether the ML frame-generation library can be used beside the program. It
/// is a Direct3D 12 library, which no Linux process loads: a file of that name
/// in the program's folder offers nothing, and the answer is false.
bool Available();
} // namespace NativeFg401

namespace Vulkan {

class Instance;
class Scheduler;
class Fsr4VkProvider;
struct Fsr4Frame;

/// What the start-up check of the provider package found.
struct Fsr4VkStartup {
    bool files = false;   ///< the package matched its table
    std::string answer;   ///< the verified provider's refusal, empty when it answered
    /// The loaded provider when it answered, for the device's preparation.
    std::shared_ptr<Fsr4VkProvider> provider;
    std::string said;     ///< a refused package's line, printed by `CheckAtStartup`
};

/// FSR 4.1.1 through the system's own provider, libneuralsr-provider.so in
/// the provider folder, checked against the package table before it is
/// loaded on the first `Record`.
class Fsr4Vk {
public:
    /// QM_FSR4VK_DIR when set and not empty, else "fsr4vk" beside the program.
    static std::filesystem::path Directory();
    /// The library's full path.
    static std::string LibraryPathUtf8();
    /// False when QM_FSR4VK starts with '0' (without touching the folder);
    /// otherwise whether the package in `Directory` matches the built table.
    static bool FilesPresent();
    /// QM_FSR4VK set with a first character of '0'.
    static bool DisabledByUser();
    /// The instance's question while it plans the device: checks the package
    /// (printing one line: verified, or refused and why) and, when it passed,
    /// asks the provider without a context which versions it offers; FSR
    /// 4.1.1 must be among them. Takes the check that `StartCheck` began
    /// when there is one (its line printed now), else checks here.
    static Fsr4VkStartup CheckAtStartup();
    /// Begins the start-up check on a thread of its own, for the next
    /// `CheckAtStartup` to take: the program's start does it while the
    /// window opens, so that the device's planning does not wait for it.
    static void StartCheck();

    /// Nothing is loaded yet. `table` is the package table to check against
    /// (the built one unless a test brings its own package).
    Fsr4Vk(const Instance& instance, Scheduler& scheduler,
           std::span<const Fsr4VkPackage::Row> table = Fsr4VkPackage::BuiltTable());
    ~Fsr4Vk();
    Fsr4Vk(const Fsr4Vk&) = delete;
    Fsr4Vk& operator=(const Fsr4Vk&) = delete;

    /// Records this frame's upscale; may replace the frame's command buffer.
    /// After any failure it only reports its problem and returns false.
    bool Record(Fsr4Frame& frame);
    /// The problem text, or null when there is none.
    const char* Problem() const;
    bool Fatal() const;
    /// Provider name, model and output size, as the last preset selection set them.
    std::string Describe() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};

} // namespace Vulkan
