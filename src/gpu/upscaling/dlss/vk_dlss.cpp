/*
 * Loads the DLSS bridge at run time and passes the renderer's requests on through its function
 * table. All state sits in one `Impl`, whose flags form a chain: the constructor stores the table,
 * the instance step sets `instance_ready`, the device step needs that and sets `device_ready`, and
 * `Initialize` needs that and sets `available`. A failure in any of these steps clears `enabled`,
 * so the later ones return without calling the bridge. Creating a feature records its description,
 * which the `Has...` and evaluate calls then consult.
 */
#include "gpu/upscaling/dlss/vk_dlss.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "common/string_util.h"
#include "gpu/upscaling/dlss/dlss_bridge.h"
#include "platform/dynamic_library.h"
#include "platform/environment.h"

namespace Vulkan {

// `enabled` starts true and is never set again once cleared, while `available` becomes true only
// in `Initialize`. `initialized` says that the bridge is owed a shut-down, whether or not its
// start succeeded.
struct Dlss::Impl {
    void* library = nullptr;  ///< the bridge, never unloaded
    const QmDlssApi* api = nullptr;
    // These strings own the characters behind the pointers handed to the caller's extension lists,
    // so they must not change while such a list is in use.
    std::vector<std::string> instance_extensions;
    std::vector<std::string> device_extensions;
    // Empty unless the last creation succeeded and the feature has since been neither released nor
    // dropped by `Shutdown`.
    std::optional<FeatureDesc> feature;
    std::optional<FrameGenDesc> frame_gen;
    s32 frame_gen_max = 0;
    std::string problem;
    bool enabled = true;
    bool instance_ready = false;
    bool device_ready = false;
    bool initialized = false;
    bool available = false;
};

namespace {

constexpr u32 VENDOR_NVIDIA = 0x10DE;

void PrintLine(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

// A null text is replaced before formatting, because fmt does not accept a null C string. Level 1
// with "low memory" prints "DLSS: warning: low memory".
s32 BridgeLog(s32 level, const char* text) {
    PrintLine(fmt::format("DLSS: {}{}\n", level != 0 ? "warning: " : "",
                          text != nullptr ? text : ""));
    return 0;
}

std::u16string Utf16Path(const std::filesystem::path& path) {
    return Common::UTF8ToUTF16W(path.string());
}

// The view is described as mip level 0 and array layer 0 only: the range reads aspect, base level
// 0, one level, base layer 0, one layer.
QmDlssResource ToBridge(const Dlss::Resource& resource) {
    QmDlssResource out{};
    out.image = resource.image;
    out.view = resource.view;
    out.subresource = {static_cast<VkImageAspectFlags>(resource.aspect), 0, 1, 0, 1};
    out.format = static_cast<u32>(resource.format);
    out.width = resource.width;
    out.height = resource.height;
    return out;
}

/// The extension list of `enumerate` (count, then fetch, again while the
/// driver answers incomplete), shrunk to the count returned.
template <typename Enumerate>
bool EnumerateExtensions(Enumerate enumerate, std::vector<vk::ExtensionProperties>& out) {
    // The count can change between the two calls, so VK_INCOMPLETE starts over with a fresh count.
    // If 120 entries were announced and 118 written, the list is cut to 118 and no blank entries
    // are left to be matched.
    VkResult result;
    do {
        u32 count = 0;
        result = enumerate(&count, nullptr);
        if (result != VK_SUCCESS) {
            return false;
        }
        out.resize(count);
        result = enumerate(&count, reinterpret_cast<VkExtensionProperties*>(out.data()));
        out.resize(std::min<size_t>(count, out.size()));
    } while (result == VK_INCOMPLETE);
    return result == VK_SUCCESS;
}

// A null list counts as "nothing required", which `CollectExtensions` then accepts.
std::vector<VkExtensionProperties> CopyRequired(u32 count, const VkExtensionProperties* list) {
    if (list == nullptr) {
        return {};
    }
    return {list, list + count};
}

void ShutdownAtExit() {
    if (Dlss* const dlss = Dlss::Get()) {
        dlss->Shutdown();
    }
}

} // namespace

Dlss* Dlss::Get() {
    // The initialiser runs once, even with several threads calling. A null result is kept as well,
    // so files added later are not noticed. `release` leaves the object without an owner, so only
    // the exit handler shuts it down.
    static Dlss* const instance = [] {
        Dlss* const made = Load(Platform::ProgramFolder()).release();
        if (made != nullptr) {
            std::atexit(&ShutdownAtExit);
        }
        return made;
    }();
    return instance;
}

std::unique_ptr<Dlss> Dlss::Load(const std::filesystem::path& folder) {
    if (!Platform::Environment::Bit("QM_DLSS", true)) {
        return nullptr;
    }
    if (!Platform::IsRegularFile(folder / QM_DLSS_BRIDGE_FILE) ||
        !Platform::IsRegularFile(folder / QM_DLSS_RUNTIME_FILE)) {
        return nullptr;
    }
    // The constructor is private, so `std::make_unique` could not call it.
    return std::unique_ptr<Dlss>{new Dlss{folder}};
}

// The steps sit a little under 2 and 3 so that sizes rounded to whole pixels still reach them. For
// example 3840/1920 = 2.0 gives 3, 3840/1281 = 2.998 gives 4, 2560/1707 = 1.4997 gives 1, and
// equal sizes give 0.
u32 Dlss::QualityForScale(float scale) {
    // Comparisons with NaN are false, so NaN falls through to 0.
    if (scale >= 2.9f) {
        return 4;
    }
    if (scale >= 1.95f) {
        return 3;
    }
    if (scale >= 1.65f) {
        return 2;
    }
    if (scale > 1.01f) {
        return 1;
    }
    return 0;
}

Dlss::Dlss(const std::filesystem::path& folder) : impl{std::make_unique<Impl>()} {
    Impl& s = *impl;
    Platform::DynamicLibrary library = Platform::DynamicLibrary::Open(folder / QM_DLSS_BRIDGE_FILE);
    const auto get_api = library.Get<QmDlssGetApiFn>(QM_DLSS_GET_API);
    const QmDlssApi* const api = get_api != nullptr ? get_api() : nullptr;
    // The table and its functions live inside the library, so the handle is given up instead of
    // being closed when `library` goes out of scope. This happens before the version test, so a
    // refused bridge stays loaded too.
    s.library = library.Leak();
    // The version is read before any other slot is used, since it tells how far the table reaches.
    // `api` is stored only after this test, so elsewhere a non-null `api` means a known layout.
    if (api == nullptr || (api->version != 1 && api->version != 2)) {
        s.enabled = false;
        s.available = false;
        s.problem = fmt::format("{} is missing or from another version", QM_DLSS_BRIDGE_FILE);
        PrintLine(fmt::format("DLSS: unavailable ({})\n", s.problem));
        return;
    }
    s.api = api;

    std::filesystem::path data = folder / "dlss";
    // An unset or empty variable keeps the "dlss" folder beside the program; "/data" would give
    // "/data/dlss".
    const char* const user = std::getenv("QM_GPU_USER_DIR");
    if (user != nullptr && user[0] != '\0') {
        data = std::filesystem::path{user} / "dlss";
    }
    // The error_code overload keeps a folder that cannot be made from throwing; `configure`
    // receives the path either way.
    std::error_code ec;
    std::filesystem::create_directories(data, ec);

    const std::u16string program_folder = Utf16Path(folder);
    const std::u16string data_folder = Utf16Path(data);
    if (api->configure(program_folder.c_str(), data_folder.c_str(), &BridgeLog) == 0) {
        s.enabled = false;
        s.available = false;
        s.problem = "bridge configuration failed";
        PrintLine(fmt::format("DLSS: unavailable ({})\n", s.problem));
    }
}

Dlss::~Dlss() {
    Shutdown();
}

// Leaves `initialized` alone, so a bridge that was already started still gets its shut-down later.
void Dlss::Fail(std::string_view reason) {
    impl->available = false;
    impl->enabled = false;
    impl->problem = std::string{reason};
    PrintLine(fmt::format("DLSS: unavailable ({})\n", reason));
}

// Works in two passes. The first copies every required name into `stored`, and the second takes
// pointers to them; taking them while `stored` still grows would leave them dangling after a
// reallocation. On failure `extensions` is untouched. Each call clears `stored`, which ends the
// life of pointers given out by an earlier call.
bool Dlss::CollectExtensions(const std::vector<VkExtensionProperties>& required,
                             const std::vector<vk::ExtensionProperties>& offered,
                             std::vector<std::string>& stored,
                             std::vector<const char*>& extensions) {
    stored.clear();
    for (const VkExtensionProperties& want : required) {
        // The length is bounded by the array size, so a name without a terminator is not read past
        // its end.
        const std::string_view name{want.extensionName,
                                    strnlen(want.extensionName, VK_MAX_EXTENSION_NAME_SIZE)};
        // The offered revision must be at least the required one: if 2 is wanted and 1 offered,
        // the extension counts as missing.
        const bool found = std::any_of(offered.begin(), offered.end(), [&](const auto& have) {
            return std::string_view{have.extensionName.data()} == name &&
                   have.specVersion >= want.specVersion;
        });
        if (!found) {
            PrintLine(fmt::format("DLSS: missing Vulkan extension {}\n", name));
            return false;
        }
        stored.emplace_back(name);
    }
    for (const std::string& name : stored) {
        // Names are compared by text, not by address, so an extension the renderer already listed,
        // or one the bridge names twice, is added only once.
        const bool listed = std::any_of(extensions.begin(), extensions.end(), [&](const char* have) {
            return have != nullptr && name == have;
        });
        if (!listed) {
            extensions.push_back(name.c_str());
        }
    }
    return true;
}

void Dlss::AppendInstanceExtensions(std::vector<const char*>& extensions) {
    Impl& s = *impl;
    if (!s.enabled) {
        return;
    }
    u32 count = 0;
    const VkExtensionProperties* list = nullptr;
    if (s.api->instance_extensions(&count, &list) == 0) {
        Fail("instance extension query failed");
        return;
    }
    const std::vector<VkExtensionProperties> required = CopyRequired(count, list);
    std::vector<vk::ExtensionProperties> offered;
    const bool enumerated = EnumerateExtensions(
        [](u32* n, VkExtensionProperties* out) {
            return VULKAN_HPP_DEFAULT_DISPATCHER.vkEnumerateInstanceExtensionProperties(nullptr, n,
                                                                                        out);
        },
        offered);
    // The list is searched only if the enumeration succeeded; a failure of either kind leaves
    // `instance_ready` false, which also blocks the device step.
    if (!enumerated || !CollectExtensions(required, offered, s.instance_extensions, extensions)) {
        Fail("required Vulkan instance extensions are missing");
        return;
    }
    s.instance_ready = true;
}

void Dlss::AppendDeviceExtensions(vk::Instance instance, vk::PhysicalDevice physical_device,
                                  std::vector<const char*>& extensions) {
    Impl& s = *impl;
    if (!s.enabled || !s.instance_ready) {
        return;
    }
    // The vendor is checked first, so the bridge is not asked about another maker's GPU.
    VkPhysicalDeviceProperties properties{};
    VULKAN_HPP_DEFAULT_DISPATCHER.vkGetPhysicalDeviceProperties(physical_device, &properties);
    if (properties.vendorID != VENDOR_NVIDIA) {
        Fail("not an NVIDIA GPU");
        return;
    }
    u32 count = 0;
    const VkExtensionProperties* list = nullptr;
    if (s.api->device_extensions(instance, physical_device, &count, &list) == 0) {
        Fail("this GPU or driver does not support DLSS (GeForce RTX needed)");
        return;
    }
    const std::vector<VkExtensionProperties> required = CopyRequired(count, list);
    std::vector<vk::ExtensionProperties> offered;
    const VkPhysicalDevice gpu = physical_device;
    const bool enumerated = EnumerateExtensions(
        [gpu](u32* n, VkExtensionProperties* out) {
            return VULKAN_HPP_DEFAULT_DISPATCHER.vkEnumerateDeviceExtensionProperties(gpu, nullptr,
                                                                                      n, out);
        },
        offered);
    if (!enumerated || !CollectExtensions(required, offered, s.device_extensions, extensions)) {
        Fail("required Vulkan device extensions are missing");
        return;
    }
    s.device_ready = true;
}

void Dlss::Disable(std::string_view reason) {
    // The first reason stays: each problem is told once.
    if (!impl->enabled) {
        return;
    }
    Fail(reason);
}

void Dlss::Initialize(vk::Instance instance, vk::PhysicalDevice physical_device, vk::Device device) {
    Impl& s = *impl;
    // After `Disable` the device may lack the needed extensions, and the cleared `enabled` keeps
    // the bridge from being started on it.
    if (!s.enabled || !s.device_ready || s.initialized) {
        return;
    }
    // Set before the call: a bridge that failed half-way still gets its
    // shut-down.
    s.initialized = true;
    const auto& d = VULKAN_HPP_DEFAULT_DISPATCHER;
    if (s.api->initialize(instance, physical_device, device, d.vkGetInstanceProcAddr,
                          d.vkGetDeviceProcAddr) == 0) {
        Fail("NVIDIA NGX initialization failed (update the GPU driver)");
        return;
    }
    s.available = true;
    // A version 1 table ends before `frame_gen_max_count`, so that slot may be read only from
    // version 2 on.
    if (s.api->version < 2) {
        PrintLine(fmt::format("DLSS: {} predates Frame Generation (rebuild the bridge with it)\n",
                              QM_DLSS_BRIDGE_FILE));
        s.frame_gen_max = 0;
    } else {
        // Negative answers become 0, because `FrameGenMaxCount` casts to unsigned and -1 would
        // turn into 4294967295.
        s.frame_gen_max = std::max<s32>(s.api->frame_gen_max_count(), 0);
    }
    PrintLine("DLSS: ready\n");
}

bool Dlss::Available() const {
    return impl->available;
}

std::string Dlss::Problem() const {
    return impl->problem;
}

// Compares every field, so a change of quality or HDR input alone also calls for a new feature.
bool Dlss::HasFeature(const FeatureDesc& desc) const {
    return impl->feature && *impl->feature == desc;
}

bool Dlss::CreateFeature(vk::CommandBuffer cmd, const FeatureDesc& desc) {
    Impl& s = *impl;
    if (!s.available) {
        return false;
    }
    // Forgotten before the attempt, so a failed creation leaves `HasFeature` false and `Evaluate`
    // refusing. The bridge's old feature is not released here.
    s.feature.reset();
    QmDlssFeatureDesc record{};
    record.render_width = desc.render_width;
    record.render_height = desc.render_height;
    record.output_width = desc.output_width;
    record.output_height = desc.output_height;
    record.quality = desc.quality;
    record.hdr_input = desc.hdr_input ? 1 : 0;
    if (s.api->create_feature(cmd, &record) == 0) {
        return false;
    }
    s.feature = desc;
    return true;
}

bool Dlss::Evaluate(vk::CommandBuffer cmd, const Frame& frame) {
    Impl& s = *impl;
    if (!s.available || !s.feature) {
        return false;
    }
    // The record lives on the stack and is valid only during the bridge call.
    QmDlssFrame record{};
    record.color = ToBridge(frame.color);
    record.depth = ToBridge(frame.depth);
    record.motion_vectors = ToBridge(frame.motion_vectors);
    record.output = ToBridge(frame.output);
    record.jitter_x = frame.jitter_x;
    record.jitter_y = frame.jitter_y;
    record.reset = frame.reset ? 1 : 0;
    record.frame_time_ms = frame.frame_time_ms;
    record.sharpness = frame.sharpness;
    return s.api->evaluate(cmd, &record) != 0;
}

// Does not ask for `available`, so a feature made before a failure can still be released; only a
// refused bridge, which has no table, is skipped.
void Dlss::ReleaseFeature() {
    impl->feature.reset();
    if (impl->api != nullptr) {
        impl->api->release_feature();
    }
}

u32 Dlss::FrameGenMaxCount() const {
    return impl->available ? static_cast<u32>(impl->frame_gen_max) : 0;
}

bool Dlss::HasFrameGen(const FrameGenDesc& desc) const {
    return impl->frame_gen && *impl->frame_gen == desc;
}

bool Dlss::CreateFrameGen(vk::CommandBuffer cmd, const FrameGenDesc& desc) {
    Impl& s = *impl;
    // A positive maximum also proves a version 2 table, so the creation slot below exists.
    if (!s.available || s.frame_gen_max <= 0) {
        return false;
    }
    s.frame_gen.reset();
    // Filled by position: the format stands between the output and render sizes, as in the
    // bridge's record.
    const QmDlssFrameGenDesc record{desc.output_width, desc.output_height,
                                    static_cast<u32>(desc.format), desc.render_width,
                                    desc.render_height};
    if (s.api->create_frame_gen(cmd, &record) == 0) {
        return false;
    }
    s.frame_gen = desc;
    return true;
}

bool Dlss::EvaluateFrameGen(vk::CommandBuffer cmd, const FrameGenFrame& frame) {
    Impl& s = *impl;
    if (!s.frame_gen) {
        return false;
    }
    QmDlssFrameGenFrame record{};
    record.real_frame = ToBridge(frame.real_frame);
    record.depth = ToBridge(frame.depth);
    record.motion_vectors = ToBridge(frame.motion_vectors);
    record.output = ToBridge(frame.output);
    // Without a HUD-less image the record stays all zero, including the aspect and layer counts
    // that `ToBridge` would fill in.
    if (frame.hudless.image) {
        record.hudless = ToBridge(frame.hudless);
    }
    record.jitter_x = frame.jitter_x;
    record.jitter_y = frame.jitter_y;
    record.camera_near = frame.camera_near;
    record.camera_far = frame.camera_far;
    record.vertical_fov = frame.vertical_fov;
    record.depth_inverted = frame.depth_inverted ? 1 : 0;
    record.reset = frame.reset ? 1 : 0;
    record.generated_count = frame.generated_count;
    record.generated_index = frame.generated_index;
    record.camera_valid = frame.camera_valid ? 1 : 0;
    // Each matrix is copied as 16 floats (64 bytes) in the order given, without transposing.
    std::memcpy(record.projection, frame.projection.data(), sizeof(record.projection));
    std::memcpy(record.clip_to_prev_clip, frame.clip_to_prev_clip.data(),
                sizeof(record.clip_to_prev_clip));
    std::memcpy(record.prev_clip_to_clip, frame.prev_clip_to_clip.data(),
                sizeof(record.prev_clip_to_clip));
    return s.api->evaluate_frame_gen(cmd, &record) != 0;
}

void Dlss::ReleaseFrameGen() {
    impl->frame_gen.reset();
    // The release slot exists only from version 2 on.
    if (impl->api != nullptr && impl->api->version >= 2) {
        impl->api->release_frame_gen();
    }
}

// May run repeatedly, for instance by hand and then again at exit: clearing `initialized` lets the
// bridge's shut-down run once per start.
void Dlss::Shutdown() {
    Impl& s = *impl;
    s.available = false;
    s.feature.reset();
    s.frame_gen.reset();
    if (s.api != nullptr && s.initialized) {
        s.api->shutdown();
        s.initialized = false;
    }
}

} // namespace Vulkan
