/*
 * Brings up the Vulkan device: the constructor picks a physical device, records what it reports,
 * fills the format table and has CreateDevice make the logical device, its queues and its
 * allocator. The reported extensions and features go into a plan, whose flags then steer what is
 * enabled and what the later collecting steps ask for. The order of the steps matters, since
 * extensions are listed before features are queried and device functions are loaded before the
 * helpers that use the device. A probe of float64 rounding runs on its own thread until
 * F64Rounding joins it, which the destructor does before the allocator goes.
 */
#include "video_core/renderer_vulkan/device/vk_instance.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <fmt/ranges.h>

#include "common/assert.h"
#include "common/logging/log.h"
#include "common/thread.h"
#include "gpu/upscaling/dlss/vk_dlss.h"
#include "platform/environment.h"
#include "platform/window/window_sdl.h"
#include "video_core/renderer_vulkan/device/vk_checkpoints.h"
#include "video_core/renderer_vulkan/device/vk_memory_allocator.h"
#include "video_core/renderer_vulkan/device/vk_switches.h"
#include "video_core/renderer_vulkan/presenter/vk_low_latency.h"
#include "video_core/renderer_vulkan/upscaler/vk_fsr4vk_provider.h"

namespace Vulkan {

namespace {

// Takes the largest single heap, not the sum: device-local heaps of 8 GiB and 256 MiB beside a 32
// GiB host heap give 8 GiB. Without a device-local heap the result is 0.
u64 LargestDeviceLocalHeap(const vk::PhysicalDeviceMemoryProperties& memory) {
    u64 largest = 0;
    for (u32 i = 0; i < memory.memoryHeapCount && i < VK_MAX_MEMORY_HEAPS; ++i) {
        if (memory.memoryHeaps[i].flags & vk::MemoryHeapFlagBits::eDeviceLocal) {
            largest = std::max<u64>(largest, memory.memoryHeaps[i].size);
        }
    }
    return largest;
}

// The environment is read on the first call and the answer holds for the process, unlike the
// QM_VK_ switches, which CreateDevice reads each time. QM_FSR411_NATIVE needs only a leading '1',
// while QM_FSR411_BACKEND must be exactly "dx12".
bool Fsr411Asked() {
    static const bool asked = [] {
        const char* native = std::getenv("QM_FSR411_NATIVE");
        const char* backend = std::getenv("QM_FSR411_BACKEND");
        return (native != nullptr && native[0] == '1') ||
               (backend != nullptr && std::string_view{backend} == "dx12");
    }();
    return asked;
}

bool HasExtension(const std::vector<std::string>& list, const char* name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

} // namespace

size_t ChooseDevice(std::vector<DeviceCandidate> candidates) {
    ASSERT(!candidates.empty());
    std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
        const bool a13 = a.properties.apiVersion >= VK_API_VERSION_1_3;
        const bool b13 = b.properties.apiVersion >= VK_API_VERSION_1_3;
        // Each criterion decides only when the two sides differ and otherwise passes on to the
        // next. Returning true for equal sides would break the strict ordering std::sort requires.
        if (a13 != b13) {
            return a13;
        }
        const bool a_discrete = a.properties.deviceType == vk::PhysicalDeviceType::eDiscreteGpu;
        const bool b_discrete = b.properties.deviceType == vk::PhysicalDeviceType::eDiscreteGpu;
        if (a_discrete != b_discrete) {
            return a_discrete;
        }
        const bool a_cpu = a.properties.deviceType == vk::PhysicalDeviceType::eCpu;
        const bool b_cpu = b.properties.deviceType == vk::PhysicalDeviceType::eCpu;
        if (a_cpu != b_cpu) {
            // The sense is reversed compared with the checks above: `a` goes first when `b` is the
            // CPU device.
            return b_cpu;
        }
        return LargestDeviceLocalHeap(a.memory) > LargestDeviceLocalHeap(b.memory);
    });
    return candidates.front().position;
}

// Vulkan leaves the layout of driverVersion to the vendor, so the driver id has to choose how the
// bits are split. The default case uses the layout of Vulkan's own version numbers.
std::string DriverVersionName(vk::DriverId driver_id, u32 v) {
    switch (driver_id) {
    case vk::DriverId::eNvidiaProprietary:
        // The fields are 10, 8, 8 and 6 bits wide: 2246066368 reads as 535.129.3.0.
        return fmt::format("{}.{}.{}.{}", v >> 22, (v >> 14) & 0xff, (v >> 6) & 0xff, v & 0x3f);
    case vk::DriverId::eIntelProprietaryWindows:
        // The low 14 bits are the second part: 1659970 is 101 * 16384 + 5186 and reads as
        // 101.5186.
        return fmt::format("{}.{}", v >> 14, v & 0x3fff);
    default:
        return fmt::format("{}.{}.{}", v >> 22, (v >> 12) & 0x3ff, v & 0xfff);
    }
}

// A CPU device works in system memory just as an integrated GPU does, so both get the
// shared-memory budget and the "(integrated)" mark in the summary line.
bool CountsAsIntegrated(vk::PhysicalDeviceType type) {
    return type == vk::PhysicalDeviceType::eIntegratedGpu || type == vk::PhysicalDeviceType::eCpu;
}

// Adds up the heaps the renderer may count on and then holds some memory back. A discrete GPU
// counts device-local heaps alone, an integrated one counts all heaps. `budget` may be null, in
// which case plain heap sizes stand in for the driver's figures and `usage` stays 0.
MemoryBudget ComputeMemoryBudget(const vk::PhysicalDeviceMemoryProperties& memory, bool integrated,
                                 const vk::PhysicalDeviceMemoryBudgetPropertiesEXT* budget) {
    constexpr u64 GiB = 1ull << 30;
    MemoryBudget out;
    u64 device_local = 0;
    u64 usage = 0;
    for (u32 i = 0; i < memory.memoryHeapCount && i < VK_MAX_MEMORY_HEAPS; ++i) {
        const vk::MemoryHeap& heap = memory.memoryHeaps[i];
        const bool local = static_cast<bool>(heap.flags & vk::MemoryHeapFlagBits::eDeviceLocal);
        if (!integrated && !local) {
            continue;
        }
        // Records the heap's index in the device's own numbering, so the list can have gaps: with
        // heap 1 in host memory a discrete GPU gets 0 and 2.
        out.valid_heaps.push_back(i);
        if (local) {
            device_local += heap.size;
        }
        if (budget != nullptr) {
            out.total_memory_budget += budget->heapBudget[i];
            usage += budget->heapUsage[i];
        } else {
            out.total_memory_budget += heap.size;
        }
    }
    if (integrated) {
        // The sum is signed because it can fall below zero. With 32 GiB in all, 1 GiB used and 2
        // GiB device-local, 23 GiB remain. With 6 GiB in all the sum is -3 GiB, and the 2 GiB of
        // device-local memory win; in unsigned arithmetic that case would turn into a huge budget.
        const s64 shared = static_cast<s64>(out.total_memory_budget) - static_cast<s64>(usage) -
                           static_cast<s64>(8 * GiB);
        out.total_memory_budget = static_cast<u64>(std::max(static_cast<s64>(device_local), shared));
    } else {
        // Holds back an eighth, but at most 1 GiB: 4 GiB become 3.5 GiB, and 12 GiB become 11 GiB.
        // The subtraction cannot go below zero, and `usage` plays no part in this case.
        out.total_memory_budget -= std::min(out.total_memory_budget / 8, GiB);
    }
    return out;
}

// One lock serves the whole process, whatever the number of instances. It is recursive, so a
// thread that already holds it can still call WaitIdle.
std::recursive_mutex& Instance::QueueLock() {
    static std::recursive_mutex lock;
    return lock;
}

vk::Result Instance::WaitIdle(vk::Device device) {
    // Vulkan requires that no other thread uses a queue of the device during waitIdle, so the
    // queue lock is held for the whole wait.
    std::scoped_lock lock{QueueLock()};
    return device.waitIdle();
}

Instance::Instance(const Frontend::WindowSystemInfo& window_info, int physical_device_index,
                   bool enable_validation, bool enable_crash_diagnostic,
                   const FormatLists& formats)
    : window_system{window_info.type},
      instance{CreateInstance(window_info.type, enable_validation, enable_crash_diagnostic)} {
    auto [result, devices] = instance->enumeratePhysicalDevices();
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to enumerate physical devices: {}",
               ResultName(result));
    physical_devices = std::move(devices);
    if (enable_validation) {
        debug_callback = CreateDebugCallback(*instance);
    }
    const u16 count = static_cast<u16>(physical_devices.size());
    ASSERT_MSG(count != 0, "No physical devices found");
    LOG_INFO("Render.Vulkan", "Found {} physical devices", count);

    // A negative index means that the program chooses, through ChooseDevice below.
    if (physical_device_index >= 0) {
        if (physical_device_index >= count) {
            // The index is the user's QM_GPU_ID: said in the user's terms
            // with the devices there are, before the assertion ends the run.
            std::string devices;
            for (u16 i = 0; i < count; ++i) {
                devices += fmt::format("{}{} {}", i == 0 ? "" : ", ", i,
                                       physical_devices[i].getProperties().deviceName.data());
            }
            std::fflush(stdout);
            std::fprintf(stderr,
                         "QM_GPU_ID=%d is not a device index here: the Vulkan devices are %s; "
                         "unset QM_GPU_ID to let the program choose (the first where there is "
                         "only one)\n",
                         physical_device_index, devices.c_str());
            std::fflush(stderr);
        }
        ASSERT_MSG(physical_device_index < count,
                   "Invalid physical device index {} provided when only {} devices exist",
                   physical_device_index, count);
        physical_device = physical_devices[physical_device_index];
    } else {
        std::vector<DeviceCandidate> candidates;
        for (size_t i = 0; i < physical_devices.size(); ++i) {
            // `i` is stored as the candidate's position, which is what ChooseDevice returns and
            // what indexes `physical_devices` again.
            candidates.push_back({i, physical_devices[i].getProperties2().properties,
                                  physical_devices[i].getMemoryProperties()});
        }
        physical_device = physical_devices[ChooseDevice(std::move(candidates))];
    }

    auto [ext_result, extensions] = physical_device.enumerateDeviceExtensionProperties();
    if (ext_result != vk::Result::eSuccess) {
        // On failure the list stays empty, and every check for an extension then answers that it
        // is absent.
        LOG_ERROR("Render.Vulkan", "Could not query supported extensions: {}", ResultName(ext_result));
    } else {
        for (const auto& extension : extensions) {
            available_extensions.emplace_back(extension.extensionName.data());
        }
    }
    format_table.Fill(formats.Formats(), [this](vk::Format format) {
        // FormatProperties3 carries the 64-bit feature flags that FormatFeatures is built on. The
        // driver fills it through the chain, and only this record is returned, so no link to the
        // local `properties2` is kept.
        vk::FormatProperties3 properties3{};
        vk::FormatProperties2 properties2{};
        properties2.pNext = &properties3;
        physical_device.getFormatProperties2(format, &properties2);
        return properties3;
    });
    properties = physical_device.getProperties();
    memory_properties = physical_device.getMemoryProperties();
    // Needs `properties` and the extension list, so it follows both. It also comes before the
    // version assertion, so the GPU line is printed even for a device that is then turned down.
    CollectDeviceParameters();
    ASSERT_MSG(properties.apiVersion >= VK_API_VERSION_1_3,
               "Vulkan {}.{} is required, but only {}.{} is supported by device!", 1, 3,
               properties.apiVersion >> 22, (properties.apiVersion >> 12) & 0x3ff);
    // The result is not looked at here: after a failure the constructor still finishes with a null
    // device, and callers find out through HasDevice, as ShowDevice does.
    CreateDevice();
    // This step and the next depend on CreateDevice, which sets `flags.memory_budget` and the
    // count of extensions left out.
    CollectPhysicalMemoryInfo();
    CollectImageFormatInfo(formats);
    CollectToolingInfo();
}

Instance::~Instance() {
    // The probe uses the device and its allocator.
    (void)F64Rounding();
    // The GPU watch waits on this device's semaphores: it ends first.
    if (device) {
        LowLatency::Shutdown();
    }
    // Every user has released its memory by now; what is still live is a
    // fatal assertion of the allocator.
    Checkpoints::Release(*this);
    // Members are destroyed after this body, so the allocator is released here while the device
    // handle is still alive.
    allocator.reset();
}

void Instance::CollectDeviceParameters() {
    vk::PhysicalDeviceDriverProperties driver{};
    vk::PhysicalDeviceProperties2 properties2{};
    properties2.pNext = &driver;
    physical_device.getProperties2(&properties2);
    driver_id = driver.driverID;
    vendor_name = driver.driverName.data();

    const std::string model{properties.deviceName.data()};
    const std::string driver_text = fmt::format("{} {}", vendor_name,
                                                DriverVersionName(driver_id, properties.driverVersion));
    const u32 api = properties.apiVersion;
    const std::string api_text = fmt::format("{}.{}.{}", api >> 22, (api >> 12) & 0x3ff, api & 0xfff);
    const bool integrated = CountsAsIntegrated(properties.deviceType);
    // Bytes to MiB: an 8 GiB heap shows as 8192.
    const u64 vram_mib = LargestDeviceLocalHeap(physical_device.getMemoryProperties()) >> 20;
    summary_line = fmt::format("GPU: {}{}, {} MiB VRAM, driver {} ({}), Vulkan {}\n", model,
                               integrated ? " (integrated)" : "", vram_mib, driver_text,
                               driver.driverInfo.data(), api_text);
    std::fputs(summary_line.c_str(), stdout);
    std::fflush(stdout);
    LOG_INFO("Render.Vulkan", "GPU_Vendor: {}", vendor_name);
    LOG_INFO("Render.Vulkan", "GPU_Model: {}", model);
    LOG_INFO("Render.Vulkan", "GPU_Integrated: {}", integrated ? "Yes" : "No");
    LOG_INFO("Render.Vulkan", "GPU_Vulkan_Driver: {}", driver_text);
    LOG_INFO("Render.Vulkan", "GPU_Vulkan_Version: {}", api_text);
    LOG_INFO("Render.Vulkan", "GPU_Vulkan_Extensions: {}", fmt::join(available_extensions, ", "));
}

// Fills `reported` with one getFeatures2 call over a chain of records. A record whose extension is
// absent is left out of the chain and keeps the values it had, so `reported` has no driver answer
// for it.
void Instance::QueryReportedFeatures() {
    // Only records of extensions the device lists go into the query: a record
    // of an unknown extension is not valid input to the driver.
    ReportedFeatures& r = reported;
    vk::PhysicalDeviceFeatures2 features2{};
    void** tail = &features2.pNext;
    // `tail` points at the pNext slot that the next accepted record goes into, so a skipped record
    // leaves no gap. Without VK_EXT_robustness2, for example, the link of vk13 leads straight to
    // dynamic_state3. A null extension name marks a core record, which is always chained.
    const auto chain = [&](auto& record, const char* extension) {
        if (extension != nullptr && !HasExtension(available_extensions, extension)) {
            return;
        }
        *tail = &record;
        tail = &record.pNext;
    };
    chain(r.vk11, nullptr);
    chain(r.vk12, nullptr);
    chain(r.vk13, nullptr);
    chain(r.robustness2, "VK_EXT_robustness2");
    chain(r.dynamic_state3, "VK_EXT_extended_dynamic_state3");
    chain(r.list_restart, "VK_EXT_primitive_topology_list_restart");
    chain(r.atomic_float2, "VK_EXT_shader_atomic_float2");
    chain(r.workgroup_layout, "VK_KHR_workgroup_memory_explicit_layout");
    chain(r.image_2d_view_of_3d, "VK_EXT_image_2d_view_of_3d");
    chain(r.shader_clock, "VK_KHR_shader_clock");
    chain(r.compute_derivatives, "VK_KHR_compute_shader_derivatives");
    chain(r.mixed_float_dot_product, "VK_VALVE_shader_mixed_float_dot_product");
    chain(r.mutable_descriptor, "VK_EXT_mutable_descriptor_type");
    chain(r.descriptor_buffer, "VK_EXT_descriptor_buffer");
    chain(r.device_fault, "VK_EXT_device_fault");
    chain(r.present_id, "VK_KHR_present_id");
    chain(r.anti_lag, "VK_AMD_anti_lag");
    chain(r.custom_border_color, "VK_EXT_custom_border_color");
    chain(r.depth_clip_control, "VK_EXT_depth_clip_control");
    chain(r.depth_clip_enable, "VK_EXT_depth_clip_enable");
    chain(r.vertex_input_dynamic_state, "VK_EXT_vertex_input_dynamic_state");
    chain(r.fragment_shader_barycentric, "VK_KHR_fragment_shader_barycentric");
    chain(r.provoking_vertex, "VK_EXT_provoking_vertex");
    chain(r.vertex_attribute_divisor, "VK_EXT_vertex_attribute_divisor");
    chain(r.maintenance5, "VK_KHR_maintenance5");
    chain(r.maintenance8, "VK_KHR_maintenance8");
    chain(r.feedback_loop_layout, "VK_EXT_attachment_feedback_loop_layout");
    chain(r.feedback_loop_dynamic_state, "VK_EXT_attachment_feedback_loop_dynamic_state");
    chain(r.image_view_min_lod, "VK_EXT_image_view_min_lod");
    physical_device.getFeatures2(&features2);
    r.features = features2.features;
    // The records are kept without the query's links.
    const auto unlink = [](auto& record) { record.pNext = nullptr; };
    // CreateDevice copies `reported` into the device description, and a link left in place would
    // point from the copy back into this object. A record added to the chain above has to be added
    // to this list as well.
    std::apply([&](auto&... record) { (unlink(record), ...); },
               std::tie(r.vk11, r.vk12, r.vk13, r.robustness2, r.dynamic_state3, r.list_restart,
                        r.atomic_float2, r.workgroup_layout, r.image_2d_view_of_3d, r.shader_clock,
                        r.compute_derivatives, r.mixed_float_dot_product, r.mutable_descriptor,
                        r.descriptor_buffer, r.device_fault, r.present_id, r.anti_lag,
                        r.custom_border_color, r.depth_clip_control, r.depth_clip_enable,
                        r.vertex_input_dynamic_state, r.fragment_shader_barycentric,
                        r.provoking_vertex, r.vertex_attribute_divisor, r.maintenance5,
                        r.maintenance8, r.feedback_loop_layout, r.feedback_loop_dynamic_state,
                        r.image_view_min_lod));
}

// Goes from the reported features to a plan, from the plan to the device, and then to what needs
// the device. It returns false with `device` still null when the plan has a failure or creation
// fails; `flags` and `upscaler` already hold the plan's values by then.
bool Instance::CreateDevice() {
    QueryReportedFeatures();
    vk::PhysicalDeviceProperties2 properties2{};
    properties2.pNext = &vk11_properties;
    vk11_properties.pNext = &vk12_properties;
    vk12_properties.pNext = &vk13_properties;
    // A record of an extension the device does not list is not valid input;
    // without it the required-extension check stops creation below.
    vk13_properties.pNext = HasExtension(available_extensions, "VK_KHR_push_descriptor")
                                ? &push_descriptor_properties
                                : nullptr;
    push_descriptor_properties.pNext = nullptr;
    physical_device.getProperties2(&properties2);
    // The records are kept without the query's links.
    vk11_properties.pNext = vk12_properties.pNext = vk13_properties.pNext = nullptr;
    LOG_INFO("Render.Vulkan", "Physical device subgroup size {}", vk11_properties.subgroupSize);

    DeviceDescription description;
    description.extensions = available_extensions;
    description.api_version = properties.apiVersion;
    description.vendor_id = properties.vendorID;
    description.device_name = properties.deviceName.data();
    description.queue_families = physical_device.getQueueFamilyProperties();
    description.reported = reported;

    DeviceSwitches switches;
    switches.low_latency_wanted = LowLatency::Wanted(properties.vendorID);
    switches.checkpoints_wanted = Checkpoints::Wanted();
    switches.fsr411_asked = Fsr411Asked();
    switches.fsr4vk_disabled = Fsr4Vk::DisabledByUser();
    // Read whenever a device is made (the program makes its one at start-up).
    switches.extended_dynamic_state3_off = EmulatorSettingsImpl::Flag("QM_VK_NO_EDS3", false);
    switches.vertex_input_dynamic_state_off =
        EmulatorSettingsImpl::Flag("QM_VK_NO_VERTEX_INPUT_DYNAMIC", false);
    switches.shader_stencil_export_off = EmulatorSettingsImpl::Flag("QM_VK_NO_STENCIL_EXPORT", false);

    UpscalerProbes probes;
    const vk::PhysicalDevice gpu = physical_device;
    // The probes are handed over as callables, so the work of each is done only if it is called.
    // They capture the physical device handle by value and do not depend on this object.
    probes.interop = [gpu] {
        return ProbeFsrDx12Interop(static_cast<VkPhysicalDevice>(gpu), nullptr);
    };
    // The LUID is the identifier Windows gives an adapter, which lets the DX12 side be matched to
    // this same GPU.
    probes.native = [gpu] {
        vk::PhysicalDeviceIDProperties id{};
        vk::PhysicalDeviceProperties2 with_id{};
        with_id.pNext = &id;
        gpu.getProperties2(&with_id);
        std::array<u8, 8> luid{};
        std::memcpy(luid.data(), id.deviceLUID.data(), luid.size());
        return ProbeFsr411Dx12(luid);
    };
    probes.fsr4vk_requirement = [gpu] {
        const auto& d = VULKAN_HPP_DEFAULT_DISPATCHER;
        return Fsr411VulkanRequirement(static_cast<VkPhysicalDevice>(gpu),
                                       d.vkGetPhysicalDeviceProperties,
                                       d.vkEnumerateDeviceExtensionProperties,
                                       d.vkGetPhysicalDeviceFeatures2);
    };
    const Fsr4VkStartup fsr4vk = Fsr4Vk::CheckAtStartup();
    probes.fsr4vk_files = fsr4vk.files;
    probes.fsr4vk_answer = fsr4vk.answer;
    probes.fg_windows = Fg401WindowsSupported();
    probes.fg_library = NativeFg401::Available();

    const DevicePlan plan = PlanDevice(description, switches, probes);
    CheckRequired(plan);
    flags = plan.flags;
    upscaler = plan.upscaler;
    extensions_left_out = plan.left_out.size();
    // The status lines are printed before the failure check, so they appear even when no device is
    // made.
    for (const std::string& line : plan.status_lines) {
        std::fputs(line.c_str(), stdout);
    }
    std::fflush(stdout);
    if (plan.failure) {
        LOG_CRITICAL("Render.Vulkan", "{}", *plan.failure);
        return false;
    }
    queue_family_index = plan.queue_family_index;
    // Vulkan reads one priority per requested queue, so this array must have at least
    // `plan.queue_count` entries.
    static constexpr float priorities[2] = {1.0f, 1.0f};
    const vk::DeviceQueueCreateInfo queue_info{{}, queue_family_index, plan.queue_count, priorities};
    EnabledFeatures enabled;
    BuildEnabledFeatures(enabled, reported, flags);
    // DLSS names go after the device's own, so that a device that cannot be
    // made with them is made without them.
    std::vector<std::string> names = plan.extensions;
    // Marks where the plan's own names end. What MergeExtensions adds for DLSS comes after this
    // index and can be dropped for a second attempt.
    const size_t own_count = names.size();
    Dlss* const dlss = Dlss::Get();
    if (dlss != nullptr) {
        std::vector<const char*> wanted;
        dlss->AppendDeviceExtensions(*instance, physical_device, wanted);
        MergeExtensions(names, {wanted.begin(), wanted.end()});
    }
    vk::UniqueHandle<vk::Device, vk::DispatchLoaderDynamic> created;
    // A verified provider that offers FSR 4.1.1 prepares the device: it
    // answers the plan with its own copy, to which it added what its passes
    // need, and that copy is what the device is made from. A provider that
    // refuses leaves the plan as it is, and its reason is the upscaler's.
    Fsr4VkProvider* const provider = fsr4vk.provider.get();
    // Three states: empty while the provider has given no verdict, true once it has prepared the
    // device, false once it has refused. When `create` runs more than once, a later verdict
    // replaces an earlier one.
    std::optional<bool> fsr4vk_prepared;
    std::string fsr4vk_refusal;
    // Builds the create info from scratch for the given list, since it may run again with fewer
    // names. It captures locals by reference, so `enabled`, `queue_info` and `provider` must
    // outlive each call.
    const auto create = [&](const std::vector<std::string>& list) {
        std::vector<const char*> pointers;
        for (const std::string& name : list) {
            // These pointers borrow the strings of `list`, which must stay unchanged until the
            // device has been created.
            pointers.push_back(name.c_str());
        }
        vk::DeviceCreateInfo create_info{{}, queue_info, {}, pointers, nullptr};
        // The features go in through the pNext chain, which is why the pointer for plain features
        // above is null.
        create_info.pNext = enabled.Head();
        const vk::DeviceCreateInfo* chosen = &create_info;
        if (provider != nullptr) {
            const auto& d = VULKAN_HPP_DEFAULT_DISPATCHER;
            const Fsr4VkProvider::Preparation prepared = provider->PrepareDevice(
                static_cast<VkPhysicalDevice>(physical_device),
                static_cast<const VkDeviceCreateInfo&>(create_info), FSR4VK_HOST_API,
                d.vkGetPhysicalDeviceFeatures2, d.vkEnumerateDeviceExtensionProperties);
            if (prepared.code == 0) {
                chosen = reinterpret_cast<const vk::DeviceCreateInfo*>(prepared.create_info);
                // Code 0 means that the provider's create info is used. Code 2 sets nothing, so
                // the device is made from our own create info and the plan's verdict stands. Other
                // codes are refusals, and the device is still made from our own create info.
                fsr4vk_prepared = true;
            } else if (prepared.code != 2) {
                // A device the provider cannot serve: the first unmet
                // requirement in the words of the settings' problem text;
                // the provider's whole list goes to the log.
                const std::string lacks =
                    Fsr4VkFirstUnmet(probes.fsr4vk_requirement(), prepared.message);
                // The message is printed only while no earlier attempt has left a verdict, so a
                // second attempt does not repeat it.
                if (!fsr4vk_prepared.has_value()) {
                    if (lacks.empty()) {
                        std::printf("Upscaler: FSR 4.1.1 (fsr4vk) unavailable: %s; previous "
                                    "method remains active\n",
                                    prepared.message.c_str());
                    } else {
                        std::printf("Upscaler: FSR 4.1.1 unavailable: Vulkan (fsr4vk): "
                                    "GPU/driver lacks %s; previous method remains active\n",
                                    lacks.c_str());
                    }
                    std::fflush(stdout);
                    LOG_INFO("Render.Vulkan", "fsr4vk: the provider refused the device: {}",
                             prepared.message);
                }
                fsr4vk_prepared = false;
                fsr4vk_refusal = lacks.empty() ? prepared.message : "GPU/driver lacks " + lacks;
            }
        }
        auto [result, made] = physical_device.createDeviceUnique(*chosen);
        // Released only after the create call, because `chosen` may point at the provider's create
        // info. This happens for all codes and also when creation failed.
        if (provider != nullptr) {
            provider->ReleaseDevice();
        }
        if (result == vk::Result::eSuccess) {
            created = std::move(made);
        }
        return result;
    };
    const vk::Result result =
        CreateDeviceWithDlssFallback(names, own_count, create, [dlss](vk::Result failure) {
            if (dlss != nullptr) {
                dlss->Disable(fmt::format("the Vulkan device failed with its extensions: {} "
                                          "(update or reinstall the NVIDIA driver)",
                                          ResultName(failure)));
            }
        });
    if (result != vk::Result::eSuccess) {
        LOG_CRITICAL("Render.Vulkan", "Failed to create device: {}", ResultName(result));
        return false;
    }
    device = std::move(created);
    // The provider's verdict overrides what the plan had put into `flags` and `upscaler`. An empty
    // optional equals neither true nor false, so without a verdict both branches are skipped. When
    // the user asked for FSR 4.1.1 through the environment, the plan's problem text is left alone.
    if (fsr4vk_prepared == true) {
        flags.fsr4vk_usable = true;
        upscaler.fsr4vk_status = FSR_SUPPORTED;
        if (!switches.fsr411_asked) {
            upscaler.fsr4vk_problem.clear();
        }
    } else if (fsr4vk_prepared == false) {
        flags.fsr4vk_usable = false;
        upscaler.fsr4vk_status = FSR_FEATURE_MISSING;
        if (!switches.fsr411_asked) {
            upscaler.fsr4vk_problem = "Vulkan (fsr4vk): " + fsr4vk_refusal;
        }
    }
    if (flags.fsr4vk_usable) {
        LOG_INFO("Render.Vulkan", "fsr4vk: {} found, its device features are enabled",
                 Fsr4Vk::LibraryPathUtf8());
    }
    // Loads the device-level functions into the dispatcher. CreateAllocator passes on
    // vkGetDeviceProcAddr from it, and the calls on the device below go through it, so this comes
    // first.
    VULKAN_HPP_DEFAULT_DISPATCHER.init(*device);
    LowLatency::Init(*this);
    if (dlss != nullptr) {
        dlss->Initialize(*instance, physical_device, *device);
    }
    graphics_queue = device->getQueue(queue_family_index, 0);
    // Without the queue pair both handles are the same queue 0. Index 1 is valid only if the plan
    // requested two queues of this family.
    present_queue = device->getQueue(queue_family_index, flags.mlfg_queue_pair ? 1 : 0);
    if (flags.mlfg_queue_pair) {
        std::printf("ML-FG: Vulkan graphics queue 0, completion/present queue 1, family %u\n",
                    queue_family_index);
        std::fflush(stdout);
    }
    // The allocator must exist before StartRoundingProbe, whose thread dereferences it together
    // with the device and the graphics queue.
    CreateAllocator();
    Checkpoints::Init(*this);
    StartRoundingProbe();
    return true;
}

void Instance::StartRoundingProbe() {
    // Read whenever a device is made, as the other device switches are.
    const char* const text = std::getenv("QM_F64_ROUNDING");
    // The text is copied because the pointer from getenv may be invalidated by a later change of
    // the environment, while the probe's thread can still be running.
    std::optional<std::string> forced;
    if (text != nullptr) {
        forced = text;
    }
    // Said at every log level (the probe's line that also names it is Info).
    if (text != nullptr && *text != '\0' && std::string_view{text} != "bits" &&
        std::string_view{text} != "device") {
        Platform::Environment::SayUnusable("QM_F64_ROUNDING", text, "bits or device",
                                           "what the probe decides");
    }
    // The probe compiles and runs a compute shader, which on lavapipe takes
    // as long as the rest of the device's set-up: it runs beside the set-up
    // that follows, until the shader profile asks for its answer.
    f64_probe = std::thread([this, forced = std::move(forced)] {
        Common::SetCurrentThreadName("qm:RoundProbe");
        ProbeF64Rounding(forced ? forced->c_str() : nullptr);
    });
}

// Runs on the probe's thread and writes `f64_rounding` without a lock. Other threads must read it
// through F64Rounding, whose join makes the write visible to them.
void Instance::ProbeF64Rounding(const char* forced) {
    f64_rounding = DecideF64Rounding(
        forced, reported.features.shaderFloat64 == VK_TRUE, [this](std::string& error) {
            // The shader run is given as a callable beside the forced text and the shaderFloat64
            // report, so DecideF64Rounding controls whether it happens.
            return RunRoundingProbe(*device, graphics_queue, queue_family_index, *allocator,
                                    vk12_properties.shaderSignedZeroInfNanPreserveFloat64 == VK_TRUE,
                                    CompileSettingsMark(properties, vk12_properties), error);
        });
    if (f64_rounding.probe_failed) {
        LOG_WARNING("Render.Vulkan", "{}", f64_rounding.line);
    } else {
        LOG_INFO("Render.Vulkan", "{}", f64_rounding.line);
    }
}

// The first caller waits for the probe to end; callers arriving meanwhile wait in call_once, and
// later ones return at once. If the device was not created there is no thread to join, and the
// initial value is returned. The probe's thread must not call this, as it would wait for itself.
const F64RoundingFact& Instance::F64Rounding() const {
    std::call_once(f64_joined, [this] {
        if (f64_probe.joinable()) {
            f64_probe.join();
        }
    });
    return f64_rounding;
}

void Instance::CreateAllocator() {
    MemoryAllocatorCreateInfo info;
    info.instance = *instance;
    info.physical_device = physical_device;
    info.device = *device;
    info.get_instance_proc_addr = VULKAN_HPP_DEFAULT_DISPATCHER.vkGetInstanceProcAddr;
    info.get_device_proc_addr = VULKAN_HPP_DEFAULT_DISPATCHER.vkGetDeviceProcAddr;
    // Device creation enables bufferDeviceAddress exactly when it is reported.
    info.buffer_device_address = reported.vk12.bufferDeviceAddress;
    info.memory_budget = flags.memory_budget;
    // The alignment is asked for only when the plan enabled host memory import; otherwise the
    // field keeps its default.
    if (flags.external_memory_host) {
        vk::PhysicalDeviceExternalMemoryHostPropertiesEXT host{};
        vk::PhysicalDeviceProperties2 properties2{};
        properties2.pNext = &host;
        physical_device.getProperties2(&properties2);
        info.host_import_alignment = host.minImportedHostPointerAlignment;
    }
    const auto result = static_cast<vk::Result>(MemoryAllocator::Create(info, allocator));
    if (result != vk::Result::eSuccess) {
        UNREACHABLE_MSG("Failed to initialize VMA with error {}", ResultName(result));
    }
}

// Runs after device creation because it depends on the flag for the memory-budget extension.
void Instance::CollectPhysicalMemoryInfo() {
    vk::PhysicalDeviceMemoryBudgetPropertiesEXT budget{};
    vk::PhysicalDeviceMemoryProperties2 memory2{};
    if (flags.memory_budget) {
        memory2.pNext = &budget;
    }
    physical_device.getMemoryProperties2(&memory2);
    memory_budget =
        ComputeMemoryBudget(memory2.memoryProperties,
                            CountsAsIntegrated(properties.deviceType),
                            flags.memory_budget ? &budget : nullptr);
}

void Instance::CollectImageFormatInfo(const FormatLists& formats) {
    // Asks whether a sampled BC1 image can be created so that uncompressed views may address its
    // blocks as texels. BC1 is the one format asked, and its answer becomes `block_texel_view`.
    const vk::PhysicalDeviceImageFormatInfo2 info{
        vk::Format::eBc1RgbaUnormBlock, vk::ImageType::e2D, vk::ImageTiling::eOptimal,
        vk::ImageUsageFlagBits::eSampled, vk::ImageCreateFlagBits::eBlockTexelViewCompatible};
    vk::ImageFormatProperties2 out{};
    const auto result = static_cast<vk::Result>(
        VULKAN_HPP_DEFAULT_DISPATCHER.vkGetPhysicalDeviceImageFormatProperties2(
            physical_device, reinterpret_cast<const VkPhysicalDeviceImageFormatInfo2*>(&info),
            reinterpret_cast<VkImageFormatProperties2*>(&out)));
    // A refusal is an ordinary answer to this question, so a result other than success reads as
    // "not supported" and is not treated as an error.
    block_texel_view = result == vk::Result::eSuccess;
    LOG_INFO("Render.Vulkan", "Block Texel View support: {}", block_texel_view ? "Yes" : "No");
    // What the device cannot do with a format is its own fact, which nobody
    // can change: an Info line each, and one summary line on standard output.
    const std::vector<std::string> shortfalls = ShortfallLines(format_table, formats);
    for (const std::string& line : shortfalls) {
        LOG_INFO("Render.Vulkan", "{}", line);
    }
    // `shortfalls` has one line per mapping entry, so a Vulkan format shared by two entries counts
    // twice in the summary. The summary is empty when nothing is lacking, and then nothing is
    // printed.
    if (const std::string line = DeviceShortfallSummary(extensions_left_out, shortfalls.size());
        !line.empty()) {
        std::fputs(line.c_str(), stdout);
        std::fflush(stdout);
    }
}

// Only informs the log: on the two drivers named here the query is skipped, and a failed query
// elsewhere is logged without affecting the device.
void Instance::CollectToolingInfo() {
    if (driver_id == vk::DriverId::eAmdProprietary ||
        driver_id == vk::DriverId::eIntelProprietaryWindows) {
        return;
    }
    auto [result, tools] = physical_device.getToolProperties();
    if (result != vk::Result::eSuccess) {
        LOG_ERROR("Render.Vulkan", "Could not get Vulkan tool properties: {}", ResultName(result));
        return;
    }
    for (const auto& tool : tools) {
        LOG_INFO("Render.Vulkan", "Attached debugging tool: {}", tool.name.data());
    }
}

// Makes a complete device on a small window, just to return its summary line, and tears both down
// again on return. A window that fails to open is a warning, and the device is still made.
std::string ShowDevice() {
    Frontend::WindowSDL window{640, 360, "Larkspur"};
    if (!window.IsOpen()) {
        LOG_WARNING("Render.Vulkan", "No game window ({}); the device is made headless",
                    window.Error());
    }
    // Declared after the window, so it is destroyed before the window whose system information it
    // was given.
    const Instance instance{window.GetWindowInfo(), EmulatorSettingsImpl::GetGpuId(),
                            EmulatorSettingsImpl::IsVkValidationEnabled(), false,
                            FormatLists::Renderer()};
    // Needed because the constructor returns normally even when no logical device could be made.
    ASSERT_MSG(instance.HasDevice(), "The Vulkan device could not be created");
    if (window.GetWindowInfo().type == Frontend::WindowSystemType::X11) {
        // The swapchain's surface, made and dropped once so that the line
        // also vouches for presentation on the game window.
        const vk::SurfaceKHR surface = CreateSurface(instance.GetInstance(), window);
        // Support is asked for the queue family the device was made with, as presentation depends
        // on the pairing of family and surface.
        const auto [result, supported] = instance.GetPhysicalDevice().getSurfaceSupportKHR(
            instance.GetQueueFamilyIndex(), surface);
        LOG_INFO("Render.Vulkan", "Window surface: presentation {}",
                 result == vk::Result::eSuccess && supported ? "supported" : "not supported");
        // A surface has to be destroyed before the Vulkan instance it came from, which ends when
        // this function returns.
        instance.GetInstance().destroySurfaceKHR(surface);
    }
    // The returned string is built before the locals are destroyed, so it does not depend on
    // `instance` afterwards.
    return instance.SummaryLine();
}

} // namespace Vulkan
