/*
 * Brings up the Vulkan instance and its surroundings: the loaded library, extension and layer
 * selection, layer settings, the debug messenger, the X11 surface and debug names. The calls go
 * through the process-wide default dispatcher, which `CreateInstance` fills first with the global
 * entry points and then, once the instance exists, with the instance's own. Hence the selection
 * helpers rely on the first fill, and the messenger, surface and naming functions on the second.
 * `CreateInstance` also records whether the debug utils extension was enabled, and object naming
 * does nothing without it.
 */
#include "video_core/renderer_vulkan/device/vk_platform.h"

#include <algorithm>
#include <cstring>

#include <fmt/ranges.h>

// Only the surface record is needed of the X11 platform header; it stays in
// this unit so that the X11 macros reach no other code.
#include <X11/Xlib.h>
#include <vulkan/vulkan_xlib.h>

#include "common/assert.h"
#include "common/fs/path_util.h"
#include "common/logging/log.h"
#include "gpu/upscaling/dlss/vk_dlss.h"
#include "platform/window/window_sdl.h"
#include "video_core/renderer_vulkan/device/vk_switches.h"

// Defines the storage of the default dispatcher. A program needs this in exactly one translation
// unit: a second definition clashes at link time, and with none the dispatcher is an unresolved
// symbol.
VULKAN_HPP_DEFAULT_DISPATCH_LOADER_DYNAMIC_STORAGE

namespace Vulkan {

namespace {

// False until `CreateInstance` sets it from the extension list the instance was really made with.
// It is a plain bool without synchronisation, so threads that name objects must start after that.
bool debug_utils_enabled = false;

// The library has to stay open while Vulkan is in use: the function pointers in the dispatcher
// point into it.
vk::DynamicLoader& Loader() {
    // Opened once for the process; its destructor closes the library at exit.
    static vk::DynamicLoader loader;
    return loader;
}

// The string is static so that the `c_str()` taken from the returned reference stays valid while
// the layer settings point at it. The path is looked up on the first call only.
const std::string& CrashDiagnosticFolder() {
    static const std::string folder = Common::FS::GetUserPathString(Common::FS::PathType::LogDir);
    return folder;
}

// Runs Vulkan's two-call enumeration: one call for the count, one to fill the array. `call` takes
// a count pointer and an array pointer, null in the first round. The caller must check the result
// before using the list.
template <typename T, typename F>
std::pair<vk::Result, std::vector<T>> EnumerateAll(F&& call) {
    std::vector<T> items;
    vk::Result result;
    // The set can grow between the two calls. If the count was 5 and there are 7 by the time of
    // the fill, the driver writes 5 and returns eIncomplete, and the loop starts over with a fresh
    // count.
    do {
        u32 count = 0;
        result = call(&count, static_cast<T*>(nullptr));
        if (result != vk::Result::eSuccess) {
            return {result, {}};
        }
        items.resize(count);
        result = call(&count, items.data());
        // The second call may report fewer items than were asked for, so the tail is cut off; the
        // minimum keeps the list from growing past what was filled.
        items.resize(std::min<size_t>(count, items.size()));
    } while (result == vk::Result::eIncomplete);
    return {result, std::move(items)};
}

/// Whether a property list holds the name, compared up to the fixed field size.
template <typename T, typename Field>
bool Lists(const std::vector<T>& list, Field T::*field, const char* name) {
    return std::any_of(list.begin(), list.end(), [&](const T& item) {
        const auto& text = item.*field;
        return std::strncmp(text.data(), name, text.size()) == 0;
    });
}

// An extension that a layer provides is listed only when the query names that layer; the query
// with a null name in `GetInstanceExtensions` does not stand in for this one. A failed query gives
// an empty list, so the layer then counts as having no settings support.
std::vector<vk::ExtensionProperties> GetLayerExtensions(const char* layer) {
    auto [result, list] = EnumerateAll<vk::ExtensionProperties>([&](u32* count, auto* data) {
        return static_cast<vk::Result>(VULKAN_HPP_DEFAULT_DISPATCHER.vkEnumerateInstanceExtensionProperties(
            layer, count, reinterpret_cast<VkExtensionProperties*>(data)));
    });
    if (result != vk::Result::eSuccess) {
        LOG_ERROR("Render.Vulkan", "Failed to query extension properties of {}: {}", layer,
                  ResultName(result));
        return {};
    }
    return list;
}

VKAPI_ATTR VkBool32 VKAPI_CALL DebugUtilsCallback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                  VkDebugUtilsMessageTypeFlagsEXT,
                                                  const VkDebugUtilsMessengerCallbackDataEXT* data,
                                                  void*) {
    using Common::Log::Level;
    // Info is what remains for severities the switch does not name, so warnings are logged at
    // Info, while the driver's verbose and info messages drop to Debug.
    Level level = Level::Info;
    switch (severity) {
    case VK_DEBUG_UTILS_MESSAGE_SEVERITY_VERBOSE_BIT_EXT:
    case VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT:
        level = Level::Debug;
        break;
    case VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT:
        level = Level::Error;
        break;
    default:
        break;
    }
    // Vulkan allows the message id name to be null, so a placeholder goes to the formatter instead
    // of a null C string.
    const char* id = data != nullptr && data->pMessageIdName ? data->pMessageIdName : "<null>";
    const char* text = data != nullptr && data->pMessage ? data->pMessage : "<null>";
    QM_LOG("Render.Vulkan", level, "{}: {}", id, text);
    // VK_TRUE would ask the layer to abort the Vulkan call that triggered the message; VK_FALSE
    // lets it carry on.
    return VK_FALSE;
}

} // namespace

std::string ResultName(vk::Result result) {
    return vk::to_string(result);
}

bool DebugUtilsEnabled() {
    return debug_utils_enabled;
}

// Builds a wish list from the window type and options, then keeps what the driver reports. On X11
// without HDR but with debug utils the wishes are the Xlib surface, the surface and debug utils,
// in that order. A missing one is logged and dropped, since `vkCreateInstance` fails on an
// extension it does not know. A failed or empty query returns an empty list.
std::vector<const char*> GetInstanceExtensions(Frontend::WindowSystemType window_type,
                                               bool enable_debug_utils) {
    auto [result, available] = EnumerateAll<vk::ExtensionProperties>([](u32* count, auto* data) {
        return static_cast<vk::Result>(VULKAN_HPP_DEFAULT_DISPATCHER.vkEnumerateInstanceExtensionProperties(
            nullptr, count, reinterpret_cast<VkExtensionProperties*>(data)));
    });
    if (result != vk::Result::eSuccess || available.empty()) {
        LOG_ERROR("Render.Vulkan", "Failed to query extension properties: {}", ResultName(result));
        return {};
    }
    std::vector<const char*> candidates;
    if (window_type != Frontend::WindowSystemType::Headless) {
        if (window_type == Frontend::WindowSystemType::X11) {
            candidates.push_back(VK_KHR_XLIB_SURFACE_EXTENSION_NAME);
        } else {
            LOG_ERROR("Render.Vulkan", "Presentation not supported on this platform");
        }
    }
    // Every device is made with VK_KHR_swapchain, which needs the surface
    // extension on the instance, headless ones included.
    candidates.push_back(VK_KHR_SURFACE_EXTENSION_NAME);
    // This extension adds the colour spaces beyond standard sRGB that an HDR swapchain picks from.
    if (EmulatorSettingsImpl::IsHdrAllowed()) {
        candidates.push_back(VK_EXT_SWAPCHAIN_COLOR_SPACE_EXTENSION_NAME);
    }
    if (enable_debug_utils) {
        candidates.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    }
    std::vector<const char*> extensions;
    for (const char* name : candidates) {
        if (Lists(available, &vk::ExtensionProperties::extensionName, name)) {
            // The pointer kept is the string literal from the candidates, not the text inside
            // `available`, which is gone when the function returns.
            extensions.push_back(name);
        } else {
            LOG_INFO("Render.Vulkan", "Candidate instance extension {} is not available", name);
        }
    }
    return extensions;
}

// Keeps the requested layers that are installed, because naming an absent layer makes
// `vkCreateInstance` fail. The order is validation first, then crash diagnostics. An empty list of
// installed layers is handled like a failed query.
std::vector<const char*> GetInstanceLayers(bool enable_validation, bool enable_crash_diagnostic) {
    auto [result, available] = EnumerateAll<vk::LayerProperties>([](u32* count, auto* data) {
        return static_cast<vk::Result>(VULKAN_HPP_DEFAULT_DISPATCHER.vkEnumerateInstanceLayerProperties(
            count, reinterpret_cast<VkLayerProperties*>(data)));
    });
    if (result != vk::Result::eSuccess || available.empty()) {
        LOG_ERROR("Render.Vulkan", "Failed to query layer properties: {}", ResultName(result));
        return {};
    }
    std::vector<const char*> layers;
    const auto consider = [&](bool wanted, const char* name) {
        if (!wanted) {
            return;
        }
        if (Lists(available, &vk::LayerProperties::layerName, name)) {
            layers.push_back(name);
        } else {
            LOG_ERROR("Render.Vulkan", "Requested layer {} is not available", name);
        }
    };
    consider(enable_validation, VALIDATION_LAYER_NAME);
    consider(enable_crash_diagnostic, CRASH_DIAGNOSTIC_LAYER_NAME);
    return layers;
}

// The order of steps matters: load the library, fill the global entry points, check the version,
// choose layers and extensions, create the instance, then load its entry points. Failures to load
// the library, meet the version or create the instance are assertions; missing layers or optional
// extensions are only logged.
UniqueInstance CreateInstance(Frontend::WindowSystemType window_type, bool enable_validation,
                              bool enable_crash_diagnostic) {
    LOG_INFO("Render.Vulkan", "Creating vulkan instance");
    vk::DynamicLoader& loader = Loader();
    ASSERT_MSG(loader.success(), "Failed to load the Vulkan library libvulkan.so.1");
    const auto get_instance_proc =
        loader.getProcAddress<PFN_vkGetInstanceProcAddr>("vkGetInstanceProcAddr");
    ASSERT_MSG(get_instance_proc != nullptr, "The Vulkan library lacks vkGetInstanceProcAddr");
    // Without an instance this loads just the global functions, which are what the version, layer
    // and extension queries and `vkCreateInstance` need.
    VULKAN_HPP_DEFAULT_DISPATCHER.init(get_instance_proc);

    // A 1.0 loader has no `vkEnumerateInstanceVersion`; the version then stays 1.0 and the
    // assertion below rejects it.
    u32 version = VK_API_VERSION_1_0;
    if (VULKAN_HPP_DEFAULT_DISPATCHER.vkEnumerateInstanceVersion != nullptr) {
        const auto result = static_cast<vk::Result>(
            VULKAN_HPP_DEFAULT_DISPATCHER.vkEnumerateInstanceVersion(&version));
        ASSERT_MSG(result == vk::Result::eSuccess, "Failed to query Vulkan API version: {}",
                   ResultName(result));
    }
    // Versions are packed with the major number from bit 22 and the minor from bit 12, so they
    // compare as integers: 1.2 is 4202496 and falls short of 1.3, which is 4206592.
    ASSERT_MSG(version >= VK_API_VERSION_1_3,
               "Vulkan {}.{} is required, but only {}.{} is supported by instance!", 1, 3,
               version >> 22, (version >> 12) & 0x3ff);

    const std::vector<const char*> layers =
        GetInstanceLayers(enable_validation, enable_crash_diagnostic);
    // Debug utils is requested whether or not validation is on, so object names and driver
    // messages do not depend on the validation layer.
    std::vector<const char*> extensions = GetInstanceExtensions(window_type, true);

    // Turns false as soon as one enabled layer offers the settings extension. With no layers the
    // loop does not run and no settings are passed.
    bool no_layer_settings = true;
    for (const char* layer : layers) {
        if (Lists(GetLayerExtensions(layer), &vk::ExtensionProperties::extensionName,
                  "VK_EXT_layer_settings")) {
            no_layer_settings = false;
        } else {
            LOG_ERROR("Render.Vulkan", "Settings for layer {} not available.", layer);
        }
    }
    if (!no_layer_settings) {
        extensions.push_back("VK_EXT_layer_settings");
    }
    // The DLSS back end checks that its extensions are there and turns itself
    // off otherwise.
    if (Dlss* const dlss = Dlss::Get()) {
        // These names join after the availability filter, so nothing here checks them again.
        dlss->AppendInstanceExtensions(extensions);
    }

    const vk::ApplicationInfo app_info{"Larkspur", VK_API_VERSION_1_0, "Larkspur Vulkan",
                                       VK_API_VERSION_1_0, version};
    LOG_INFO("Render.Vulkan", "Enabled instance extensions: {}", fmt::join(extensions, ", "));
    LOG_INFO("Render.Vulkan", "Enabled instance layers: {}", fmt::join(layers, ", "));

    const VkBool32 on = VK_TRUE;
    const VkBool32 off = VK_FALSE;
    const VkBool32 sync = EmulatorSettingsImpl::IsVkValidationSyncEnabled() ? VK_TRUE : VK_FALSE;
    // A string setting's value is a pointer to a `const char*`, so the pointer itself needs a
    // variable that lives until the instance is created.
    const char* output_path = CrashDiagnosticFolder().c_str();
    using Compat::LAYER_SETTING_TYPE_BOOL32;
    using Compat::LAYER_SETTING_TYPE_STRING;
    // Each row is layer, setting, type, value count and a pointer to the values. The rows point at
    // the locals above, which must therefore outlive `vkCreateInstance`. Both synchronisation
    // settings follow the same user option.
    const Compat::LayerSetting settings[] = {
        {VALIDATION_LAYER_NAME, "validate_core", LAYER_SETTING_TYPE_BOOL32, 1, &on},
        {VALIDATION_LAYER_NAME, "validate_sync", LAYER_SETTING_TYPE_BOOL32, 1, &sync},
        {VALIDATION_LAYER_NAME, "syncval_submit_time_validation", LAYER_SETTING_TYPE_BOOL32, 1, &sync},
        {VALIDATION_LAYER_NAME, "gpuav_enable", LAYER_SETTING_TYPE_BOOL32, 1, &off},
        {VALIDATION_LAYER_NAME, "gpuav_descriptor_checks", LAYER_SETTING_TYPE_BOOL32, 1, &off},
        {VALIDATION_LAYER_NAME, "gpuav_buffers_validation", LAYER_SETTING_TYPE_BOOL32, 1, &off},
        {VALIDATION_LAYER_NAME, "gpuav_indirect_draws_buffers", LAYER_SETTING_TYPE_BOOL32, 1, &off},
        {VALIDATION_LAYER_NAME, "gpuav_indirect_dispatches_buffers", LAYER_SETTING_TYPE_BOOL32, 1, &off},
        {VALIDATION_LAYER_NAME, "gpuav_indirect_trace_rays_buffers", LAYER_SETTING_TYPE_BOOL32, 1, &off},
        {VALIDATION_LAYER_NAME, "gpuav_buffer_copies", LAYER_SETTING_TYPE_BOOL32, 1, &off},
        {"lunarg_crash_diagnostic", "output_path", LAYER_SETTING_TYPE_STRING, 1, &output_path},
        {"lunarg_crash_diagnostic", "sync_after_commands", LAYER_SETTING_TYPE_BOOL32, 1, &on},
    };
    const Compat::LayerSettingsCreateInfo settings_info{
        Compat::STRUCTURE_TYPE_LAYER_SETTINGS_CREATE_INFO, nullptr,
        static_cast<u32>(std::size(settings)), settings};

    vk::InstanceCreateInfo create_info{{}, &app_info, layers, extensions};
    // The settings record belongs to VK_EXT_layer_settings: a layer without
    // it would refuse the record.
    if (!no_layer_settings) {
        create_info.pNext = &settings_info;
    }
    VkInstance raw = VK_NULL_HANDLE;
    const auto result = static_cast<vk::Result>(VULKAN_HPP_DEFAULT_DISPATCHER.vkCreateInstance(
        reinterpret_cast<const VkInstanceCreateInfo*>(&create_info), nullptr, &raw));
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create instance: {}", ResultName(result));
    const vk::Instance instance{raw};
    // The second fill loads the instance-level functions, extension ones included; creating the
    // messenger and destroying the instance go through them.
    VULKAN_HPP_DEFAULT_DISPATCHER.init(instance);
    debug_utils_enabled =
        std::any_of(extensions.begin(), extensions.end(), [](const char* name) {
            return std::strcmp(name, VK_EXT_DEBUG_UTILS_EXTENSION_NAME) == 0;
        });
    // The instance came from the C function, so its owner is put together by hand. The deleter
    // gets null allocation callbacks to match the null given at creation, and keeps a reference to
    // the global dispatcher.
    return UniqueInstance{instance, vk::ObjectDestroy<vk::NoParent, vk::DispatchLoaderDynamic>{
                                        nullptr, VULKAN_HPP_DEFAULT_DISPATCHER}};
}

// Needs an instance with debug utils enabled, as the create function belongs to that extension.
// The messenger must be destroyed before the instance.
UniqueDebugMessenger CreateDebugCallback(vk::Instance instance) {
    const vk::DebugUtilsMessengerCreateInfoEXT info{
        {},
        vk::DebugUtilsMessageSeverityFlagBitsEXT::eVerbose |
            vk::DebugUtilsMessageSeverityFlagBitsEXT::eInfo |
            vk::DebugUtilsMessageSeverityFlagBitsEXT::eWarning |
            vk::DebugUtilsMessageSeverityFlagBitsEXT::eError,
        vk::DebugUtilsMessageTypeFlagBitsEXT::eGeneral |
            vk::DebugUtilsMessageTypeFlagBitsEXT::eValidation |
            vk::DebugUtilsMessageTypeFlagBitsEXT::ePerformance,
        &DebugUtilsCallback};
    auto [result, messenger] = instance.createDebugUtilsMessengerEXTUnique(info);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create debug callback: {}",
               ResultName(result));
    // `messenger` is a structured binding, which is not moved implicitly on return, and the unique
    // handle cannot be copied.
    return std::move(messenger);
}

// Returns a bare handle with no owner: the caller has to destroy the surface, and do so before the
// instance goes. Window types other than X11 end in `UNREACHABLE`.
vk::SurfaceKHR CreateSurface(vk::Instance instance, const Frontend::WindowSDL& window) {
    const Frontend::WindowSystemInfo& info = window.GetWindowInfo();
    if (info.type != Frontend::WindowSystemType::X11) {
        LOG_CRITICAL("Render.Vulkan", "Presentation not supported on this platform");
        UNREACHABLE();
    }
    // Fetched by name; the result is null when the instance lacks the Xlib surface extension,
    // which the check before the call covers.
    const auto create = reinterpret_cast<PFN_vkCreateXlibSurfaceKHR>(
        VULKAN_HPP_DEFAULT_DISPATCHER.vkGetInstanceProcAddr(instance, "vkCreateXlibSurfaceKHR"));
    VkXlibSurfaceCreateInfoKHR create_info{VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR};
    create_info.dpy = static_cast<Display*>(info.display_connection);
    // An X11 window is an integer id, carried here in a pointer-typed field. The casts recover the
    // number and nothing is dereferenced: a pointer value of 0x3a00007 means window 0x3a00007.
    create_info.window = static_cast<::Window>(reinterpret_cast<std::uintptr_t>(info.render_surface));
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    if (create == nullptr || create(instance, &create_info, nullptr, &surface) != VK_SUCCESS) {
        LOG_CRITICAL("Render.Vulkan", "Failed to initialize X11 surface");
        UNREACHABLE();
    }
    return vk::SurfaceKHR{surface};
}

// `handle` is the raw 64-bit value of the object and must match `type`. A failure is only logged
// at debug level, since a missing name does not affect rendering.
void SetObjectNameRaw(vk::Device device, vk::ObjectType type, u64 handle, std::string_view name) {
    if (!debug_utils_enabled) {
        return;
    }
    // A string view need not end in a null character, which Vulkan expects of the name, so it is
    // copied first. The early return above spares that copy when names are off.
    const std::string text{name};
    const vk::DebugUtilsObjectNameInfoEXT info{type, handle, text.c_str()};
    const vk::Result result = device.setDebugUtilsObjectNameEXT(info);
    if (result != vk::Result::eSuccess) {
        LOG_DEBUG("Render.Vulkan", "Could not set object debug name: {}", ResultName(result));
    }
}

} // namespace Vulkan
