/*
 * Runs one small GPU job from start to end: it opens the first Vulkan device, has the GPU fill a
 * buffer with a known pattern, and compares the buffer on the CPU. Each step uses handles made by
 * the step before, so the order is fixed. There are two ways to fail: a failing Vulkan call ends
 * the process at once, while a missing device, a missing graphics queue or a wrong pattern makes
 * the function return 1 after cleaning up.
 */
#include "runtime/vulkan_smoke.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <vulkan/vulkan.h>

namespace {

// Must stay a multiple of 4, as vkCmdFillBuffer writes whole 32-bit words. The map call and the
// printed message spell out 4096 themselves, so they have to change together with this value.
constexpr VkDeviceSize kBytes = 4096;
// Not zero, so memory that merely reads as zeros cannot pass for a finished fill.
constexpr uint32_t kPattern = 0x7E57F111u;

[[noreturn]] void Fail(const char* call, VkResult result) {
    std::fprintf(stderr, "Vulkan: %s returned %d\n", call, static_cast<int>(result));
    std::exit(1);
}

// Evaluates the call once and prints its source text on failure. Anything but VK_SUCCESS ends the
// process, including positive status codes such as VK_INCOMPLETE. The do/while wrapper makes it
// act as one statement.
#define SMOKE_CHECK(call)                                                                      \
    do {                                                                                       \
        const VkResult smoke_result = (call);                                                  \
        if (smoke_result != VK_SUCCESS) {                                                      \
            Fail(#call, smoke_result);                                                         \
        }                                                                                      \
    } while (0)

template <typename T>
std::vector<T> AllocateList(uint32_t count) {
    try {
        // A failed allocation ends with exit code 1 here, so no exception leaves through the C
        // interface.
        return std::vector<T>(count);
    } catch (...) {
        std::exit(1);
    }
}

} // namespace

extern "C" int vulkan_smoke(void) {
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "Quillmoor native probe";
    app.applicationVersion = 0;
    app.pEngineName = nullptr;
    app.engineVersion = 0;
    app.apiVersion = VK_API_VERSION_1_0;

    VkInstanceCreateInfo ici{};
    ici.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    ici.pApplicationInfo = &app;

    VkInstance instance = VK_NULL_HANDLE;
    SMOKE_CHECK(vkCreateInstance(&ici, NULL, &instance));

    uint32_t count = 0;
    SMOKE_CHECK(vkEnumeratePhysicalDevices(instance, &count, NULL));
    if (count == 0) {
        std::fprintf(stderr, "Vulkan: no physical devices\n");
        vkDestroyInstance(instance, nullptr);
        return 1;
    }
    std::vector<VkPhysicalDevice> device_list = AllocateList<VkPhysicalDevice>(count);
    VkPhysicalDevice* devices = device_list.data();
    {
        // Checked by hand because VK_INCOMPLETE is acceptable: if a device appeared between the
        // two calls, the list is merely short, and only its first entry is used.
        const VkResult result = vkEnumeratePhysicalDevices(instance, &count, devices);
        if (result != VK_SUCCESS && result != VK_INCOMPLETE) {
            Fail("vkEnumeratePhysicalDevices(instance, &count, devices)", result);
        }
    }
    VkPhysicalDevice physical = devices[0];
    VkPhysicalDeviceProperties properties{};
    vkGetPhysicalDeviceProperties(physical, &properties);

    uint32_t family_count = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(physical, &family_count, nullptr);
    std::vector<VkQueueFamilyProperties> families =
        AllocateList<VkQueueFamilyProperties>(family_count);
    vkGetPhysicalDeviceQueueFamilyProperties(physical, &family_count, families.data());
    uint32_t family = UINT32_MAX;
    for (uint32_t i = 0; i < family_count; ++i) {
        // A graphics family is enough, since Vulkan lets graphics queues run transfer commands
        // such as the fill. The first match wins.
        if (families[i].queueCount > 0 && (families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT)) {
            family = i;
            break;
        }
    }
    if (family == UINT32_MAX) {
        std::fprintf(stderr, "Vulkan: no graphics queue\n");
        vkDestroyInstance(instance, nullptr);
        return 1;
    }

    const float priority = 1.0f;
    VkDeviceQueueCreateInfo qci{};
    qci.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    qci.queueFamilyIndex = family;
    qci.queueCount = 1;
    qci.pQueuePriorities = &priority;
    VkDeviceCreateInfo dci{};
    dci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    dci.queueCreateInfoCount = 1;
    dci.pQueueCreateInfos = &qci;
    VkDevice device = VK_NULL_HANDLE;
    SMOKE_CHECK(vkCreateDevice(physical, &dci, NULL, &device));
    VkQueue queue = VK_NULL_HANDLE;
    vkGetDeviceQueue(device, family, 0, &queue);

    VkBufferCreateInfo bci{};
    bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bci.size = kBytes;
    // vkCmdFillBuffer requires this usage on its target.
    bci.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    bci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VkBuffer buffer = VK_NULL_HANDLE;
    SMOKE_CHECK(vkCreateBuffer(device, &bci, NULL, &buffer));

    VkMemoryRequirements requirements{};
    vkGetBufferMemoryRequirements(device, buffer, &requirements);
    VkPhysicalDeviceMemoryProperties memory{};
    vkGetPhysicalDeviceMemoryProperties(physical, &memory);
    constexpr VkMemoryPropertyFlags kWanted =
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    uint32_t type = UINT32_MAX;
    for (uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
        // Bit i of memoryTypeBits says whether the buffer may live in type i; 0b1010 allows types
        // 1 and 3. The type must also have both wanted flags, not just one: visible so it can be
        // mapped, coherent so the readback needs no explicit invalidate.
        if ((requirements.memoryTypeBits & (1u << i)) &&
            (memory.memoryTypes[i].propertyFlags & kWanted) == kWanted) {
            type = i;
            break;
        }
    }
    if (type == UINT32_MAX) {
        std::fprintf(stderr, "Vulkan: no coherent host memory\n");
        std::exit(1);
    }
    VkMemoryAllocateInfo mai{};
    mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    // The driver's required size can exceed kBytes, so that size is allocated.
    mai.allocationSize = requirements.size;
    mai.memoryTypeIndex = type;
    VkDeviceMemory allocation = VK_NULL_HANDLE;
    SMOKE_CHECK(vkAllocateMemory(device, &mai, NULL, &allocation));
    SMOKE_CHECK(vkBindBufferMemory(device, buffer, allocation, 0));

    VkCommandPoolCreateInfo pci{};
    pci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    pci.queueFamilyIndex = family;
    VkCommandPool pool = VK_NULL_HANDLE;
    SMOKE_CHECK(vkCreateCommandPool(device, &pci, NULL, &pool));
    VkCommandBufferAllocateInfo cai{};
    cai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    cai.commandPool = pool;
    cai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    cai.commandBufferCount = 1;
    VkCommandBuffer command = VK_NULL_HANDLE;
    SMOKE_CHECK(vkAllocateCommandBuffers(device, &cai, &command));

    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    SMOKE_CHECK(vkBeginCommandBuffer(command, &begin));
    vkCmdFillBuffer(command, buffer, 0, kBytes, kPattern);
    // Waiting for the queue does not by itself make the transfer writes visible to the host; this
    // barrier does, and so it must follow the fill in the same command buffer.
    VkMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    vkCmdPipelineBarrier(command, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0,
                         1, &barrier, 0, nullptr, 0, nullptr);
    SMOKE_CHECK(vkEndCommandBuffer(command));

    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &command;
    SMOKE_CHECK(vkQueueSubmit(queue, 1, &submit, VK_NULL_HANDLE));
    // Stands in for a fence: the GPU has finished before the buffer is read, and before the
    // objects it used are destroyed.
    SMOKE_CHECK(vkQueueWaitIdle(queue));

    uint32_t* pixels = nullptr;
    SMOKE_CHECK(vkMapMemory(device, allocation, 0, 4096, 0, (void **)&pixels));
    bool pass = true;
    // Compares 4096 / 4 = 1024 words and stops at the first wrong one.
    for (uint32_t i = 0; i < kBytes / 4; ++i) {
        if (pixels[i] != kPattern) {
            pass = false;
            break;
        }
    }
    vkUnmapMemory(device, allocation);

    std::printf("Vulkan: %s; command submission + 4096-byte readback %s\n", properties.deviceName,
                pass ? "PASS" : "FAIL");
    std::fflush(stdout);

    // Children go before their parents: the pool (which frees its command buffer), the buffer and
    // its memory before the device, and the device before the instance.
    vkDestroyCommandPool(device, pool, nullptr);
    vkDestroyBuffer(device, buffer, nullptr);
    vkFreeMemory(device, allocation, nullptr);
    vkDestroyDevice(device, nullptr);
    vkDestroyInstance(instance, nullptr);
    return pass ? 0 : 1;
}

#undef SMOKE_CHECK
