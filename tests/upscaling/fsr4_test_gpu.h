/*
 * Gives the tests a small blocking Vulkan harness, with helpers for the data and files they feed
 * to a model. Gpu hands out command buffers from its pool, and Submit returns after the queue has
 * gone idle, so Image can use a staging buffer that lives just for one transfer. HostBuffer and
 * Image keep a reference to their Gpu and must be destroyed before it, while the device and queue
 * belong to the caller. An Image has to be written before it is read, because Write establishes
 * the layout that Read starts from. Most Vulkan errors that are checked become test failures
 * without ending the test.
 */
#pragma once

// What the FSR 4 model tests share: one-shot command buffers on the test
// device's queue, images with their contents written and read through
// staging buffers (left in the general layout), half floats, SPIR-V edits
// and asset folders in a temporary folder.

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vulkan/vulkan_core.h>

namespace Fsr4Test {

// A normal half is (1024 + mantissa) * 2^(exponent - 25): 0x3C00 has exponent 15 and mantissa 0,
// which gives 1024 / 1024 = 1. Exponent 0 has no implied leading bit and counts steps of 2^-24, so
// zero needs no case of its own.
inline float HalfToFloat(std::uint16_t h) {
    const std::uint32_t sign = (h >> 15) & 1, exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FF;
    float value;
    if (exponent == 0) {
        value = std::ldexp(static_cast<float>(mantissa), -24);
    } else if (exponent == 31) {
        value = mantissa ? NAN : INFINITY;
    } else {
        value = std::ldexp(static_cast<float>(mantissa | 0x400), static_cast<int>(exponent) - 25);
    }
    // Applied last, so that negative zero and negative infinity keep their sign.
    return sign ? -value : value;
}

/// Round to nearest even, as the device stores a float in a half-float image.
inline std::uint16_t FloatToHalf(float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    const std::uint16_t sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000);
    // Changes the exponent bias from 127 to 15, a difference of 112. For 1.0 the stored 127
    // becomes 15.
    const std::int32_t exponent = static_cast<std::int32_t>((bits >> 23) & 0xFF) - 112;
    const std::uint32_t mantissa = bits & 0x7FFFFF;
    if (exponent <= 0) {
        // Subnormal halves: enough for the small values of these tests.
        const float scaled = std::fabs(f) * 16777216.0f;
        // The scaled value counts steps of 2^-24. If it rounds up to 1024, the bits are those of
        // the smallest normal half, so the carry needs no special handling. Ties go to even under
        // the default rounding mode.
        return static_cast<std::uint16_t>(sign | static_cast<std::uint16_t>(std::nearbyint(scaled)));
    }
    std::uint32_t half = (static_cast<std::uint32_t>(exponent) << 10) | (mantissa >> 13);
    const std::uint32_t rest = mantissa & 0x1FFF;
    // The 13 dropped bits are compared with half a step. 1 + 1/2048 is a tie above the even 0x3C00
    // and stays 1.0, while 1 + 3/2048 is a tie above the odd 0x3C01 and goes up to 0x3C02.
    if (rest > 0x1000 || (rest == 0x1000 && (half & 1))) {
        // A full mantissa carries into the exponent, which is the wanted result: 0x3FFF becomes
        // 0x4000, or 2.0.
        ++half;
    }
    // The limit turns magnitudes that are too large into infinity. 65520, halfway past the largest
    // half 65504, already rounds to it.
    return static_cast<std::uint16_t>(sign | std::min<std::uint32_t>(half, 0x7C00));
}

// Gives the value a float has after being stored in a half-float image, so expected values can be
// computed with the same loss.
inline float RoundHalf(float f) { return HalfToFloat(FloatToHalf(f)); }

// Owns the command pool alone; the device and queue are borrowed and must outlive it.
class Gpu {
public:
    Gpu(VkPhysicalDevice physical_, VkDevice device_, VkQueue queue_, std::uint32_t family)
        : physical{physical_}, device{device_}, queue{queue_} {
        VkCommandPoolCreateInfo info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
        info.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
        info.queueFamilyIndex = family;
        // EXPECT is used because the ASSERT macros return from the function, which a constructor
        // does not allow.
        EXPECT_EQ(vkCreateCommandPool(device, &info, nullptr, &pool), VK_SUCCESS);
        vkGetPhysicalDeviceMemoryProperties(physical, &memory);
    }
    ~Gpu() {
        // Destroying the pool frees the command buffers still allocated from it, and none of them
        // may be pending at that point.
        vkDeviceWaitIdle(device);
        vkDestroyCommandPool(device, pool, nullptr);
    }

    // The buffer comes back already recording and is meant for one submission. Pass it to Submit,
    // which frees it.
    VkCommandBuffer Begin() {
        VkCommandBufferAllocateInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
        info.commandPool = pool;
        info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        info.commandBufferCount = 1;
        VkCommandBuffer cmd = VK_NULL_HANDLE;
        EXPECT_EQ(vkAllocateCommandBuffers(device, &info, &cmd), VK_SUCCESS);
        VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
        begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        vkBeginCommandBuffer(cmd, &begin);
        return cmd;
    }

    /// Ends, submits and waits for the command buffer, then frees it.
    void Submit(VkCommandBuffer cmd) {
        // A failed step returns from Submit alone, so the caller carries on with the failure
        // recorded. The command buffer then stays allocated until the pool is destroyed.
        ASSERT_EQ(vkEndCommandBuffer(cmd), VK_SUCCESS);
        VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &cmd;
        ASSERT_EQ(vkQueueSubmit(queue, 1, &submit, VK_NULL_HANDLE), VK_SUCCESS);
        // Waiting for the whole queue replaces a fence. Callers rely on it to free staging buffers
        // and to read copied data as soon as Submit returns.
        ASSERT_EQ(vkQueueWaitIdle(queue), VK_SUCCESS);
        vkFreeCommandBuffers(device, pool, 1, &cmd);
    }

    // Takes the first type that the resource allows, where bit i of the mask stands for type i,
    // and that has all the requested flags. With no match the test is marked as failed and type 0
    // is returned so that the caller can go on.
    std::uint32_t MemoryType(std::uint32_t allowed, VkMemoryPropertyFlags flags) const {
        for (std::uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
            if ((allowed & (1u << i)) && (memory.memoryTypes[i].propertyFlags & flags) == flags) {
                return i;
            }
        }
        ADD_FAILURE() << "no memory type";
        return 0;
    }

    VkPhysicalDevice physical;
    VkDevice device;
    VkQueue queue;
    VkCommandPool pool = VK_NULL_HANDLE;
    VkPhysicalDeviceMemoryProperties memory{};
};

/// A host-visible buffer for staging.
struct HostBuffer {
    HostBuffer(Gpu& gpu_, VkDeviceSize size_, VkBufferUsageFlags usage) : gpu{gpu_}, size{size_} {
        VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
        info.size = size;
        info.usage = usage;
        EXPECT_EQ(vkCreateBuffer(gpu.device, &info, nullptr, &buffer), VK_SUCCESS);
        VkMemoryRequirements req;
        vkGetBufferMemoryRequirements(gpu.device, buffer, &req);
        VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
        allocate.allocationSize = req.size;
        // Host-coherent memory lets Write and Read use memcpy without flushing or invalidating
        // mapped ranges.
        allocate.memoryTypeIndex = gpu.MemoryType(
            req.memoryTypeBits,
            VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
        EXPECT_EQ(vkAllocateMemory(gpu.device, &allocate, nullptr, &memory), VK_SUCCESS);
        vkBindBufferMemory(gpu.device, buffer, memory, 0);
        // Stays mapped for the life of the buffer; freeing the memory ends the mapping.
        vkMapMemory(gpu.device, memory, 0, VK_WHOLE_SIZE, 0, &mapped);
    }
    // The GPU must have finished with the buffer. In Image that holds because Submit waits before
    // the staging buffer leaves its scope.
    ~HostBuffer() {
        vkDestroyBuffer(gpu.device, buffer, nullptr);
        vkFreeMemory(gpu.device, memory, nullptr);
    }
    // The destructor frees the handles, so a copy would free them a second time.
    HostBuffer(const HostBuffer&) = delete;
    HostBuffer& operator=(const HostBuffer&) = delete;

    Gpu& gpu;
    VkDeviceSize size;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    void* mapped = nullptr;
};

// Waits for all earlier commands and blocks all later ones. That is more than a copy needs, but
// callers do not have to say which stage used the image before or will use it next. It covers one
// mip level and one layer of a colour image.
inline void Barrier(VkCommandBuffer cmd, VkImage image, VkImageLayout from, VkImageLayout to) {
    VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    b.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
    b.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    b.oldLayout = from;
    b.newLayout = to;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                         VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0, nullptr, 1, &b);
}

/// A device-local two-dimensional image with a view, in the general layout
/// once written.
struct Image {
    // The texel size in bytes must agree with the format, for example 8 for RGBA16F, because the
    // staging buffers are sized from it and nothing compares the two.
    Image(Gpu& gpu_, VkFormat format_, std::uint32_t w, std::uint32_t h, std::uint32_t texel)
        : gpu{gpu_}, format{format_}, width{w}, height{h}, texel_size{texel} {
        VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
        info.imageType = VK_IMAGE_TYPE_2D;
        info.format = format;
        info.extent = {w, h, 1};
        info.mipLevels = 1;
        info.arrayLayers = 1;
        info.samples = VK_SAMPLE_COUNT_1_BIT;
        info.tiling = VK_IMAGE_TILING_OPTIMAL;
        // The transfer usages serve Write and Read; the sampled and storage usages let a pass read
        // the image or write to it.
        info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                     VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT;
        EXPECT_EQ(vkCreateImage(gpu.device, &info, nullptr, &image), VK_SUCCESS);
        VkMemoryRequirements req;
        vkGetImageMemoryRequirements(gpu.device, image, &req);
        VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
        allocate.allocationSize = req.size;
        allocate.memoryTypeIndex =
            gpu.MemoryType(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
        EXPECT_EQ(vkAllocateMemory(gpu.device, &allocate, nullptr, &memory), VK_SUCCESS);
        vkBindImageMemory(gpu.device, image, memory, 0);
        VkImageViewCreateInfo view_info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
        view_info.image = image;
        view_info.viewType = VK_IMAGE_VIEW_TYPE_2D;
        view_info.format = format;
        view_info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        EXPECT_EQ(vkCreateImageView(gpu.device, &view_info, nullptr, &view), VK_SUCCESS);
    }
    ~Image() {
        vkDestroyImageView(gpu.device, view, nullptr);
        vkDestroyImage(gpu.device, image, nullptr);
        vkFreeMemory(gpu.device, memory, nullptr);
    }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    // The width is widened first, so the product is computed in 64 bits.
    VkDeviceSize Bytes() const { return VkDeviceSize{width} * height * texel_size; }

    // The data must hold Bytes() bytes, with rows tightly packed. The whole image is replaced.
    void Write(const void* data) {
        HostBuffer staging{gpu, Bytes(), VK_BUFFER_USAGE_TRANSFER_SRC_BIT};
        std::memcpy(staging.mapped, data, Bytes());
        VkCommandBuffer cmd = gpu.Begin();
        // An undefined old layout discards the contents, which does no harm as every texel is
        // overwritten, and it lets the same call serve a new image and one written before.
        Barrier(cmd, image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
        VkBufferImageCopy region{};
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageExtent = {width, height, 1};
        vkCmdCopyBufferToImage(cmd, staging.buffer, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                               1, &region);
        Barrier(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL);
        gpu.Submit(cmd);
    }

    std::vector<std::uint8_t> Read() {
        HostBuffer staging{gpu, Bytes(), VK_BUFFER_USAGE_TRANSFER_DST_BIT};
        VkCommandBuffer cmd = gpu.Begin();
        // The image must already be in the general layout, which Write leaves behind. The second
        // barrier restores it, so the image can be used or read again.
        Barrier(cmd, image, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        VkBufferImageCopy region{};
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageExtent = {width, height, 1};
        vkCmdCopyImageToBuffer(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, staging.buffer, 1,
                               &region);
        Barrier(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL);
        gpu.Submit(cmd);
        std::vector<std::uint8_t> bytes(Bytes());
        std::memcpy(bytes.data(), staging.mapped, bytes.size());
        return bytes;
    }

    /// The image's RGBA16F texels as floats.
    std::vector<float> ReadHalf4() {
        // Two bytes become one float, so a 16x16 image of 2048 bytes gives 1024 values. The format
        // is not checked.
        const auto bytes = Read();
        std::vector<float> out(bytes.size() / 2);
        for (std::size_t i = 0; i < out.size(); ++i) {
            std::uint16_t h;
            std::memcpy(&h, bytes.data() + 2 * i, 2);
            out[i] = HalfToFloat(h);
        }
        return out;
    }

    Gpu& gpu;
    VkFormat format;
    std::uint32_t width, height, texel_size;
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
};

// Taking the array by reference keeps its length in the type, so no separate count has to be
// passed.
template <std::size_t N>
std::vector<std::uint32_t> Words(const std::uint32_t (&array)[N]) {
    return {array, array + N};
}

// Keeps the byte order of the host, so the bytes match the words as they lie in memory.
inline std::vector<std::uint8_t> Bytes(const std::vector<std::uint32_t>& words) {
    std::vector<std::uint8_t> out(words.size() * 4);
    std::memcpy(out.data(), words.data(), out.size());
    return out;
}

/// The module with its GLCompute entry point renamed.
inline std::vector<std::uint32_t> RenameEntryPoint(const std::vector<std::uint32_t>& words,
                                                   const std::string& name) {
    // The five header words are copied as they are, and so are all instructions other than the
    // entry point. Instructions refer to each other by id and not by position, so a name of
    // another length does not disturb the rest.
    std::vector<std::uint32_t> out(words.begin(), words.begin() + 5);
    for (std::size_t at = 5; at < words.size();) {
        const std::uint32_t count = words[at] >> 16;
        if ((words[at] & 0xFFFF) == 15 && words[at + 1] == 5) {
            const char* old_name = reinterpret_cast<const char*>(&words[at + 3]);
            // A name takes its characters, a terminating zero and padding up to a whole word: 3
            // characters fit in one word, 4 need two.
            const std::size_t old_words = std::strlen(old_name) / 4 + 1;
            std::vector<std::uint32_t> text((name.size() / 4) + 1, 0);
            std::memcpy(text.data(), name.data(), name.size());
            // The word count must follow the new name. An instruction of 5 words named main, whose
            // name takes 2, grows to 6 with a name of 8 characters, which takes 3.
            const std::size_t new_count = count - old_words + text.size();
            out.push_back(static_cast<std::uint32_t>(new_count << 16) | 15);
            out.push_back(words[at + 1]);
            out.push_back(words[at + 2]);
            out.insert(out.end(), text.begin(), text.end());
            // The words behind the name are the ids of the interface variables, which must be
            // kept.
            out.insert(out.end(), words.begin() + static_cast<long>(at + 3 + old_words),
                       words.begin() + static_cast<long>(at + count));
        } else {
            out.insert(out.end(), words.begin() + static_cast<long>(at),
                       words.begin() + static_cast<long>(at + count));
        }
        at += count;
    }
    return out;
}

/// A temporary folder, removed with the object.
struct TempFolder {
    TempFolder() {
        // mkdtemp writes the chosen name into its argument, so the pattern has to be a writable
        // array and not a string literal.
        char pattern[] = "/tmp/qm-fsr4-XXXXXX";
        path = mkdtemp(pattern);
    }
    // A symbolic link inside the folder is removed itself; its target is not followed.
    ~TempFolder() { std::filesystem::remove_all(path); }
    std::string path;
};

// Creates the parent folders as needed and replaces an existing file, which lets a test write a
// whole asset tree repeatedly. The stream closes on return, so the data can be read back right
// away.
inline void WriteFile(const std::string& path, const void* data, std::size_t size) {
    std::filesystem::create_directories(std::filesystem::path{path}.parent_path());
    std::ofstream out{path, std::ios::binary | std::ios::trunc};
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}
inline void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    WriteFile(path, bytes.data(), bytes.size());
}

// Device queries that answer for compute-shader derivatives: lavapipe lacks
// them, and the test models' passes use none, so a back end is told the
// device has them.
inline VKAPI_ATTR void VKAPI_CALL FeaturesWithDerivatives(VkPhysicalDevice physical,
                                                   VkPhysicalDeviceFeatures2* features) {
    // Each structure in the chain starts with its type and next pointer, so they can all be walked
    // through the base structure. The walk keeps the predecessor, which is needed to unlink an
    // entry and to put it back.
    auto* previous = reinterpret_cast<VkBaseOutStructure*>(features);
    VkPhysicalDeviceComputeShaderDerivativesFeaturesNV* derivatives = nullptr;
    while (previous->pNext != nullptr) {
        VkBaseOutStructure* next = previous->pNext;
        if (next->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_COMPUTE_SHADER_DERIVATIVES_FEATURES_NV) {
            derivatives = reinterpret_cast<VkPhysicalDeviceComputeShaderDerivativesFeaturesNV*>(next);
            // Taken out of the chain before the real query, so the driver fills in just the other
            // structures.
            previous->pNext = next->pNext;
            break;
        }
        previous = next;
    }
    vkGetPhysicalDeviceFeatures2(physical, features);
    if (derivatives != nullptr) {
        derivatives->computeDerivativeGroupLinear = VK_TRUE;
        derivatives->computeDerivativeGroupQuads = VK_TRUE;
        // Puts the structure back in its old place. Its own next pointer was not touched, so the
        // caller sees the chain in its original order.
        previous->pNext = reinterpret_cast<VkBaseOutStructure*>(derivatives);
    }
}

inline VKAPI_ATTR VkResult VKAPI_CALL ExtensionsWithDerivatives(VkPhysicalDevice physical,
                                                         const char* layer, std::uint32_t* count,
                                                         VkExtensionProperties* properties) {
    std::uint32_t real = 0;
    vkEnumerateDeviceExtensionProperties(physical, layer, &real, nullptr);
    std::vector<VkExtensionProperties> list(real);
    vkEnumerateDeviceExtensionProperties(physical, layer, &real, list.data());
    // The second call may return fewer entries than the first announced, so the list is cut to
    // what was written.
    list.resize(real);
    VkExtensionProperties added{};
    std::strcpy(added.extensionName, "VK_KHR_compute_shader_derivatives");
    added.specVersion = 1;
    list.push_back(added);
    // Follows the usual two calls of Vulkan: without an array just the count is returned,
    // including the added entry. With 100 real extensions the caller is told 101.
    if (properties == nullptr) {
        *count = static_cast<std::uint32_t>(list.size());
        return VK_SUCCESS;
    }
    const std::uint32_t n = std::min<std::uint32_t>(*count, static_cast<std::uint32_t>(list.size()));
    std::copy(list.begin(), list.begin() + n, properties);
    *count = n;
    // An array that is too short gets the first n entries and VK_INCOMPLETE. The added extension
    // is last in the list, so it is the first to be cut off.
    return n < list.size() ? VK_INCOMPLETE : VK_SUCCESS;
}

} // namespace Fsr4Test
