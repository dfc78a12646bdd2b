// The instance's memory side: the allocator's live figures summed over the
// heaps that count as video memory, the one-time over-budget notices, the
// out-of-memory stop and the device-loss report.

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/assert.h"
#include "video_core/renderer_vulkan/device/vk_checkpoints.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_memory_allocator.h"
#include "video_core/renderer_vulkan/device/vk_switches.h"

namespace Vulkan {

namespace {

// One-shot flags for the whole process. The first exchange(true) answers false and lets its caller
// print; later ones answer true and turn back, whichever thread they come from. Nothing here
// resets them.
constinit std::atomic<bool> image_noted{false};
constinit std::atomic<bool> buffer_noted{false};
constinit std::atomic<bool> loss_reported{false};

/// A fixed-size text field that the driver may fill to the last byte without
/// a terminator.
int BoundedLength(const char (&text)[VK_MAX_DESCRIPTION_SIZE]) {
    // The length becomes the precision of a %.*s, which must be an int; it keeps printf inside the
    // array when no terminator is there.
    return static_cast<int>(strnlen(text, VK_MAX_DESCRIPTION_SIZE));
}

std::string AddressTypeName(VkDeviceFaultAddressTypeEXT type) {
    // Indexed by the enum's own value, 0 for none up to 6 for an instruction pointer fault, so the
    // order must follow the Vulkan enum. A value of 9 lies past the table and is printed as
    // "invalid ( 0x9 )".
    static constexpr const char* names[] = {
        "None",
        "ReadInvalid",
        "WriteInvalid",
        "ExecuteInvalid",
        "InstructionPointerUnknown",
        "InstructionPointerInvalid",
        "InstructionPointerFault",
    };
    const auto value = static_cast<u32>(type);
    if (value < std::size(names)) {
        return names[value];
    }
    return fmt::format("invalid ( {:#x} )", value);
}

// Each path that prints a report ends here. The flush comes first so that the lines are out before
// the checkpoint dump turns to the queue of a lost device.
void EndReport(vk::Queue queue) {
    std::fflush(stdout);
    Checkpoints::Dump(queue);
}

} // namespace

void NoteOverBudget(const char* kind) {
    // Only the first letter decides: "image" takes its own flag, "buffer" and "presentation frame"
    // share the other, so a notice for one silences the other. A new kind that starts with i would
    // count as an image.
    std::atomic<bool>& noted = kind[0] == 'i' ? image_noted : buffer_noted;
    if (noted.exchange(true)) {
        return;
    }
    std::printf("GPU: video memory full: %s memory allocated past the driver's budget (the driver "
                "may keep it in system memory: slower, but the game goes on). A lower output "
                "resolution or upscaler preset needs less.\n",
                kind);
    std::fflush(stdout);
}

void StopOutOfVideoMemory(const char* kind, std::string_view what) {
    std::printf("GPU: video memory full: no memory for %.*s\n", static_cast<int>(what.size()),
                what.data());
    std::fflush(stdout);
    UNREACHABLE_MSG("Failed allocating {} with error {}", kind,
                    ResultName(vk::Result::eErrorOutOfDeviceMemory));
}

// Asks the driver twice, first for the number of records and then for the records themselves, with
// the vectors sized in between.
void PrintDeviceLossReport(const char* where, vk::Device device, bool device_fault,
                           vk::Queue queue) {
    if (loss_reported.exchange(true)) {
        return;
    }
    std::printf("GPU: device lost (%s)\n", where);
    if (!device_fault) {
        std::puts("GPU: the driver gives no fault details (VK_EXT_device_fault unavailable)");
        EndReport(queue);
        return;
    }
    const PFN_vkGetDeviceFaultInfoEXT query = VULKAN_HPP_DEFAULT_DISPATCHER.vkGetDeviceFaultInfoEXT;
    const VkDevice handle = static_cast<VkDevice>(device);
    VkDeviceFaultCountsEXT counts{VK_STRUCTURE_TYPE_DEVICE_FAULT_COUNTS_EXT};
    // A missing entry point is turned into an error with both counts still zero, which the next
    // test sends to the short report.
    const VkResult counted =
        query != nullptr ? query(handle, &counts, nullptr) : VK_ERROR_EXTENSION_NOT_PRESENT;
    // An error alone does not end the report: if the driver still counted a record, the second
    // query is made.
    if (counted != VK_SUCCESS && counts.addressInfoCount == 0 && counts.vendorInfoCount == 0) {
        std::puts("GPU: no fault details from the driver");
        EndReport(queue);
        return;
    }
    std::vector<VkDeviceFaultAddressInfoEXT> addresses(counts.addressInfoCount);
    std::vector<VkDeviceFaultVendorInfoEXT> vendors(counts.vendorInfoCount);
    // No vendor binary is asked for.
    counts.vendorBinarySize = 0;
    VkDeviceFaultInfoEXT fault{VK_STRUCTURE_TYPE_DEVICE_FAULT_INFO_EXT};
    fault.pAddressInfos = addresses.empty() ? nullptr : addresses.data();
    fault.pVendorInfos = vendors.empty() ? nullptr : vendors.data();
    if (query != nullptr) {
        query(handle, &counts, &fault);
    }
    std::printf("GPU: fault: %.*s\n", BoundedLength(fault.description), fault.description);
    // The second answer may have written fewer records than the first counted.
    const size_t address_count = std::min<size_t>(counts.addressInfoCount, addresses.size());
    for (size_t i = 0; i < address_count; ++i) {
        const VkDeviceFaultAddressInfoEXT& address = addresses[i];
        std::printf("GPU: fault address %s %#llx (+/- %#llx)\n",
                    AddressTypeName(address.addressType).c_str(),
                    static_cast<unsigned long long>(address.reportedAddress),
                    static_cast<unsigned long long>(address.addressPrecision));
    }
    const size_t vendor_count = std::min<size_t>(counts.vendorInfoCount, vendors.size());
    for (size_t i = 0; i < vendor_count; ++i) {
        const VkDeviceFaultVendorInfoEXT& vendor = vendors[i];
        std::printf("GPU: fault vendor info: %.*s (code %#llx, data %#llx)\n",
                    BoundedLength(vendor.description), vendor.description,
                    static_cast<unsigned long long>(vendor.vendorFaultCode),
                    static_cast<unsigned long long>(vendor.vendorFaultData));
    }
    EndReport(queue);
}

void Instance::ReportDeviceLost(const char* where) const {
    PrintDeviceLossReport(where, GetDevice(), flags.device_fault, graphics_queue);
}

void Instance::GetDeviceMemoryStats(u64& usage, u64& budget) const {
    usage = 0;
    budget = 0;
    if (!allocator) {
        return;
    }
    // Sized for the Vulkan maximum because GetHeapBudgets writes one entry per heap of the device
    // and the valid heap numbers index it directly.
    std::array<HeapBudget, VK_MAX_MEMORY_HEAPS> heaps{};
    allocator->GetHeapBudgets(heaps.data());
    for (const u32 heap : memory_budget.valid_heaps) {
        usage += heaps[heap].usage;
        budget += heaps[heap].budget;
    }
}

// Each getter takes a snapshot of its own, so usage and budget from two calls may belong to
// different moments; GetDeviceMemoryStats gives both from one.
u64 Instance::GetDeviceMemoryUsage() const {
    u64 usage = 0;
    u64 budget = 0;
    GetDeviceMemoryStats(usage, budget);
    return usage;
}

u64 Instance::GetDeviceMemoryBudgetNow() const {
    u64 usage = 0;
    u64 budget = 0;
    GetDeviceMemoryStats(usage, budget);
    return budget;
}

} // namespace Vulkan
