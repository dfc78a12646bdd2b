// BC7 and BC1 decoding checked against the Vulkan device's own decoder: random
// blocks are uploaded as a compressed image, blitted into an RGBA8 image and
// read back, then compared with our decoder texel by texel.

#include <cstring>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include "game_art/writer/art_writer.h"
#include "gpu/ui/game_art.h"

namespace {

using ArtWriter::Bytes;

// ASSERT_EQ leaves the enclosing function with a plain return, so this macro compiles only in
// functions returning void. Create, Decode, MakeBuffer and MakeImage therefore hand results back
// through members or reference parameters.
#define VK_OK(call) ASSERT_EQ((call), VK_SUCCESS) << #call

// One SplitMix64 step: the state advances by a fixed constant and the mixed value is returned. The
// state is the caller's, so a test that starts from the same seed draws the same blocks on every
// run.
std::uint64_t NextRandom(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Uses one 64-bit draw per 8 bytes and copies only what is left on the last turn. A 16-byte block
// takes two draws and an 8-byte block takes one, so changing a block size changes every later
// block of the sequence.
void RandomBytes(std::uint64_t& state, std::uint8_t* out, std::size_t count) {
    for (std::size_t i = 0; i < count; i += 8) {
        const std::uint64_t r = NextRandom(state);
        std::memcpy(out + i, &r, std::min<std::size_t>(8, count - i));
    }
}

// One device with a queue that can blit, and a helper that decodes a grid of
// compressed blocks through it.
class Device {
public:
    // Children go before their parents: the pool before the device, the device before the
    // instance. The null checks cover an Open or Create that stopped half way, and destroying a
    // null pool is allowed by Vulkan.
    ~Device() {
        if (device_) {
            vkDestroyCommandPool(device_, pool_, nullptr);
            vkDestroyDevice(device_, nullptr);
        }
        if (instance_) {
            vkDestroyInstance(instance_, nullptr);
        }
    }

    /// False when there is no Vulkan device at all.
    bool Open(std::string& problem) {
        // The braces set sType and zero the other fields, pNext included. The same idiom is used
        // for every Vulkan structure here that has an sType.
        VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
        app.apiVersion = VK_API_VERSION_1_1;
        VkInstanceCreateInfo ici{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
        ici.pApplicationInfo = &app;
        if (vkCreateInstance(&ici, nullptr, &instance_) != VK_SUCCESS) {
            // Vulkan does not promise a usable handle after a failure, so it is put back to null
            // to keep the destructor from destroying it.
            instance_ = VK_NULL_HANDLE;
            problem = "no Vulkan instance";
            return false;
        }
        std::uint32_t count = 0;
        // The first call only asks for the count; the second, further down, fills a vector of that
        // size.
        vkEnumeratePhysicalDevices(instance_, &count, nullptr);
        if (count == 0) {
            problem = "no Vulkan device";
            return false;
        }
        std::vector<VkPhysicalDevice> devices(count);
        vkEnumeratePhysicalDevices(instance_, &count, devices.data());
        // The first device listed is the reference, so on a machine with several the comparison
        // depends on the order of enumeration.
        physical_ = devices[0];
        return true;
    }

    // Needs a successful Open, which sets physical_. Vulkan errors are fatal test failures here,
    // and members created before one are released by the destructor.
    void Create() {
        VkPhysicalDeviceFeatures features{};
        vkGetPhysicalDeviceFeatures(physical_, &features);
        ASSERT_TRUE(features.textureCompressionBC) << "the device does not sample BC formats";
        std::uint32_t families = 0;
        vkGetPhysicalDeviceQueueFamilyProperties(physical_, &families, nullptr);
        std::vector<VkQueueFamilyProperties> props(families);
        vkGetPhysicalDeviceQueueFamilyProperties(physical_, &families, props.data());
        family_ = 0;
        // vkCmdBlitImage needs a queue with graphics support, and such a queue can also do the
        // copies. If no family has it, the index stops at `families` and the assertion below
        // reports that.
        while (family_ < families && !(props[family_].queueFlags & VK_QUEUE_GRAPHICS_BIT)) {
            ++family_;
        }
        ASSERT_LT(family_, families);
        const float priority = 1.0f;
        VkDeviceQueueCreateInfo qci{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
        qci.queueFamilyIndex = family_;
        qci.queueCount = 1;
        qci.pQueuePriorities = &priority;
        VkPhysicalDeviceFeatures enabled{};
        // Support alone is not enough: a feature has to be enabled when the device is created
        // before BC images may be used.
        enabled.textureCompressionBC = VK_TRUE;
        VkDeviceCreateInfo dci{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
        dci.queueCreateInfoCount = 1;
        dci.pQueueCreateInfos = &qci;
        dci.pEnabledFeatures = &enabled;
        VK_OK(vkCreateDevice(physical_, &dci, nullptr, &device_));
        vkGetDeviceQueue(device_, family_, 0, &queue_);
        VkCommandPoolCreateInfo pci{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
        pci.queueFamilyIndex = family_;
        VK_OK(vkCreateCommandPool(device_, &pci, nullptr, &pool_));
    }

    /// RGBA8 texels (4 bytes each, rows of `width`) of blocks laid out row by
    /// row, `width` / 4 blocks to a row.
    void Decode(VkFormat format, const Bytes& blocks, std::uint32_t width, std::uint32_t height,
                Bytes& texels) {
        // The decoding is done by the blit, so the format must be usable as a blit source with
        // optimal tiling, the tiling MakeImage asks for.
        VkFormatProperties fp{};
        vkGetPhysicalDeviceFormatProperties(physical_, format, &fp);
        ASSERT_TRUE(fp.optimalTilingFeatures & VK_FORMAT_FEATURE_BLIT_SRC_BIT)
            << "the device cannot blit from format " << format;
        // Widening `width` first makes the whole product 64-bit. An image of 256 x 124 texels
        // gives 126976 bytes.
        const VkDeviceSize out_size = VkDeviceSize{width} * height * 4;
        VkBuffer upload{}, download{};
        VkDeviceMemory upload_memory{}, download_memory{};
        MakeBuffer(blocks.size(), VK_BUFFER_USAGE_TRANSFER_SRC_BIT, upload, upload_memory);
        MakeBuffer(out_size, VK_BUFFER_USAGE_TRANSFER_DST_BIT, download, download_memory);
        void* mapped = nullptr;
        VK_OK(vkMapMemory(device_, upload_memory, 0, blocks.size(), 0, &mapped));
        std::memcpy(mapped, blocks.data(), blocks.size());
        vkUnmapMemory(device_, upload_memory);

        VkImage compressed{}, plain{};
        VkDeviceMemory compressed_memory{}, plain_memory{};
        MakeImage(format, width, height, compressed, compressed_memory);
        MakeImage(VK_FORMAT_R8G8B8A8_UNORM, width, height, plain, plain_memory);

        VkCommandBufferAllocateInfo cai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
        cai.commandPool = pool_;
        cai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        cai.commandBufferCount = 1;
        VkCommandBuffer cmd{};
        VK_OK(vkAllocateCommandBuffers(device_, &cai, &cmd));
        VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
        VK_OK(vkBeginCommandBuffer(cmd, &begin));
        // Starting from UNDEFINED discards the old contents, which is fine because the copy and
        // the blit overwrite both images completely.
        Transition(cmd, compressed, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
        Transition(cmd, plain, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
        // The zero row length and image height mean tightly packed rows, for BC formats rows of
        // whole blocks. The same region serves the upload and the final readback, as both images
        // have one extent.
        VkBufferImageCopy copy{};
        copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        copy.imageExtent = {width, height, 1};
        vkCmdCopyBufferToImage(cmd, upload, compressed, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
        // Besides changing the layout, this makes the upload's writes visible to the blit, which
        // would otherwise be free to read before they land.
        Transition(cmd, compressed, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                   VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        // Both corner pairs run from 0,0,0 to the full extent, so the scale is 1:1 and the nearest
        // filter takes each texel unblended. A blit converts between formats, whereas an image
        // copy would move the compressed bits unchanged.
        VkImageBlit blit{};
        blit.srcSubresource = blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        blit.srcOffsets[1] = blit.dstOffsets[1] = {static_cast<std::int32_t>(width),
                                                   static_cast<std::int32_t>(height), 1};
        vkCmdBlitImage(cmd, compressed, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, plain,
                       VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, VK_FILTER_NEAREST);
        Transition(cmd, plain, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        vkCmdCopyImageToBuffer(cmd, plain, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, download, 1, &copy);
        VK_OK(vkEndCommandBuffer(cmd));
        VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &cmd;
        VK_OK(vkQueueSubmit(queue_, 1, &submit, VK_NULL_HANDLE));
        // No fence is passed to the submit, so this wait is what guarantees that the readback is
        // complete and that the objects below are no longer in use.
        VK_OK(vkQueueWaitIdle(queue_));

        VK_OK(vkMapMemory(device_, download_memory, 0, out_size, 0, &mapped));
        // The texels are copied out because the mapped pointer ends with the unmap below.
        texels.assign(static_cast<const std::uint8_t*>(mapped),
                      static_cast<const std::uint8_t*>(mapped) + out_size);
        vkUnmapMemory(device_, download_memory);

        vkFreeCommandBuffers(device_, pool_, 1, &cmd);
        vkDestroyImage(device_, compressed, nullptr);
        vkDestroyImage(device_, plain, nullptr);
        vkDestroyBuffer(device_, upload, nullptr);
        vkDestroyBuffer(device_, download, nullptr);
        // Memory is freed after the images and buffers bound to it have been destroyed.
        for (VkDeviceMemory m : {compressed_memory, plain_memory, upload_memory, download_memory}) {
            vkFreeMemory(device_, m, nullptr);
        }
    }

private:
    // Bit i of `bits` says whether memory type i fits the resource. The first type that is allowed
    // and has all the wanted flags wins: with bits 0b0110 and a type 1 that is not host visible,
    // type 2 is tried next. A `want` of 0 accepts the first allowed type.
    std::uint32_t MemoryType(std::uint32_t bits, VkMemoryPropertyFlags want) {
        VkPhysicalDeviceMemoryProperties mem{};
        vkGetPhysicalDeviceMemoryProperties(physical_, &mem);
        for (std::uint32_t i = 0; i < mem.memoryTypeCount; ++i) {
            if ((bits & (1u << i)) && (mem.memoryTypes[i].propertyFlags & want) == want) {
                return i;
            }
        }
        ADD_FAILURE() << "no fitting memory type";
        return 0;
    }

    // The order is fixed by Vulkan: create, ask for the requirements, allocate, bind. The required
    // size may exceed `size`, so the allocation follows the requirement. Decode owns both handles
    // and releases them.
    void MakeBuffer(VkDeviceSize size, VkBufferUsageFlags usage, VkBuffer& buffer, VkDeviceMemory& memory) {
        VkBufferCreateInfo bci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
        bci.size = size;
        bci.usage = usage;
        VK_OK(vkCreateBuffer(device_, &bci, nullptr, &buffer));
        VkMemoryRequirements req{};
        vkGetBufferMemoryRequirements(device_, buffer, &req);
        VkMemoryAllocateInfo mai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
        mai.allocationSize = req.size;
        // Host visible lets vkMapMemory work, and coherent spares the explicit flush after the
        // upload and the invalidate before the readback.
        mai.memoryTypeIndex = MemoryType(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                                                 VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
        VK_OK(vkAllocateMemory(device_, &mai, nullptr, &memory));
        VK_OK(vkBindBufferMemory(device_, buffer, memory, 0));
    }

    void MakeImage(VkFormat format, std::uint32_t width, std::uint32_t height, VkImage& image,
                   VkDeviceMemory& memory) {
        VkImageCreateInfo ici{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
        ici.imageType = VK_IMAGE_TYPE_2D;
        ici.format = format;
        ici.extent = {width, height, 1};
        ici.mipLevels = 1;
        ici.arrayLayers = 1;
        ici.samples = VK_SAMPLE_COUNT_1_BIT;
        ici.tiling = VK_IMAGE_TILING_OPTIMAL;
        // Each image plays both roles: the compressed one receives the upload and feeds the blit,
        // the plain one receives the blit and feeds the readback.
        ici.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
        VK_OK(vkCreateImage(device_, &ici, nullptr, &image));
        VkMemoryRequirements req{};
        vkGetImageMemoryRequirements(device_, image, &req);
        VkMemoryAllocateInfo mai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
        mai.allocationSize = req.size;
        // No property is demanded, since the images are reached only through transfer commands and
        // are not mapped.
        mai.memoryTypeIndex = MemoryType(req.memoryTypeBits, 0);
        VK_OK(vkAllocateMemory(device_, &mai, nullptr, &memory));
        VK_OK(vkBindImageMemory(device_, image, memory, 0));
    }

    // One barrier form serves every step because all the work is in the transfer stage. It covers
    // a single mip level and layer, matching MakeImage; using an image in a shader would need
    // other stages and access flags.
    static void Transition(VkCommandBuffer cmd, VkImage image, VkImageLayout from, VkImageLayout to) {
        VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
        barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        barrier.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
        barrier.oldLayout = from;
        barrier.newLayout = to;
        barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.image = image;
        barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                             nullptr, 0, nullptr, 1, &barrier);
    }

    VkInstance instance_ = VK_NULL_HANDLE;
    VkPhysicalDevice physical_ = VK_NULL_HANDLE;
    VkDevice device_ = VK_NULL_HANDLE;
    VkQueue queue_ = VK_NULL_HANDLE;
    VkCommandPool pool_ = VK_NULL_HANDLE;
    std::uint32_t family_ = 0;
};

class BlockReference : public ::testing::Test {
protected:
    // A machine without Vulkan skips the test, but a device that lacks BC support fails in Create.
    // GoogleTest does not run the test body after a skip or a fatal failure in SetUp.
    void SetUp() override {
        std::string problem;
        if (!device_.Open(problem)) {
            GTEST_SKIP() << problem;
        }
        device_.Create();
    }

    Device device_;
};

// Blocks per row of the grid. Both the image width and the block-to-texel arithmetic in the tests
// derive from it.
constexpr std::uint32_t kBlocksAcross = 64;

// Names the header fields to force in a random BC7 block; a field left at -1 keeps its random
// bits.
struct Bc7Kind {
    int mode;
    int partition = -1;  ///< -1: random
    int rotation = -1;
    int selection = -1;
};

// Each mode with every partition, rotation and index selection it has.
std::vector<Bc7Kind> Bc7Kinds() {
    std::vector<Bc7Kind> kinds;
    // These are the partitioned modes. Mode 0 has a 4-bit partition field and the others 6 bits,
    // which gives 16 + 4 * 64 = 272 kinds.
    for (const int mode : {0, 1, 2, 3, 7}) {
        for (int p = 0; p < (mode == 0 ? 16 : 64); ++p) {
            kinds.push_back({mode, p});
        }
    }
    // Modes 4 and 5 have a 2-bit rotation, but only mode 4 has an index selection bit: 8 kinds for
    // mode 4 and 4 for mode 5.
    for (int rotation = 0; rotation < 4; ++rotation) {
        kinds.push_back({4, -1, rotation, 0});
        kinds.push_back({4, -1, rotation, 1});
        kinds.push_back({5, -1, rotation});
    }
    kinds.push_back({6});
    return kinds;
}

std::string Describe(const Bc7Kind& kind) {
    std::ostringstream out;
    out << "mode " << kind.mode << " partition " << kind.partition << " rotation " << kind.rotation
        << " selection " << kind.selection;
    return out.str();
}

// `kinds` runs parallel to `blocks`, one entry per 16 bytes, so that a mismatch can be traced to
// its kind. The 272 partitioned kinds give 1632 blocks and the other 13 give 312; 1944 blocks are
// then padded to 1984, making 31 rows and an image of 256 x 124.
TEST_F(BlockReference, Bc7AllModesPartitionsRotationsAndSelections) {
    std::uint64_t seed = 0xB7C0FFEE;
    std::vector<Bc7Kind> kinds;
    Bytes blocks;
    for (const Bc7Kind& kind : Bc7Kinds()) {
        const int copies = kind.partition >= 0 ? 6 : 24;
        for (int c = 0; c < copies; ++c) {
            std::uint8_t block[16];
            RandomBytes(seed, block, 16);
            // A BC7 mode is that many zero bits followed by a one, lowest bit first. Mode 4 writes
            // the value 16 over 5 bits, so the fields that follow start at bit 5.
            ArtWriter::SetBits(block, 0, kind.mode + 1, 1u << kind.mode);
            int at = kind.mode + 1;
            if (kind.partition >= 0) {
                const int bits = kind.mode == 0 ? 4 : 6;
                ArtWriter::SetBits(block, at, bits, static_cast<std::uint32_t>(kind.partition));
            }
            // `at` was not moved past a partition, which is right because no kind sets both a
            // partition and a rotation.
            if (kind.rotation >= 0) {
                ArtWriter::SetBits(block, at, 2, static_cast<std::uint32_t>(kind.rotation));
            }
            if (kind.selection >= 0) {
                ArtWriter::SetBits(block, at + 2, 1, static_cast<std::uint32_t>(kind.selection));
            }
            blocks.insert(blocks.end(), block, block + 16);
            kinds.push_back(kind);
        }
    }
    while (kinds.size() % kBlocksAcross) {  // fill the last row with mode 6 blocks
        std::uint8_t block[16];
        RandomBytes(seed, block, 16);
        ArtWriter::SetBits(block, 0, 7, 1u << 6);
        blocks.insert(blocks.end(), block, block + 16);
        kinds.push_back({6});
    }
    const std::uint32_t width = kBlocksAcross * 4;
    const std::uint32_t height = static_cast<std::uint32_t>(kinds.size() / kBlocksAcross) * 4;
    Bytes texels;
    // A fatal failure inside Decode only returns from Decode; this wrapper stops the test too,
    // before `texels` is indexed.
    ASSERT_NO_FATAL_FAILURE(device_.Decode(VK_FORMAT_BC7_UNORM_BLOCK, blocks, width, height, texels));

    std::size_t wrong = 0;
    std::set<std::string> wrong_kinds;
    for (std::size_t b = 0; b < kinds.size(); ++b) {
        const QmGameArt::Block ours = QmGameArt::DecodeBc7Block(&blocks[16 * b]);
        const std::size_t bx = b % kBlocksAcross, by = b / kBlocksAcross;
        for (int k = 0; k < 16; ++k) {
            // Turns block and texel into an offset in the row-by-row image. Block 65, texel 6 has
            // bx 1 and by 1, so it lies at row 5, column 6: (5 * 256 + 6) * 4 = 5144.
            const std::uint8_t* theirs = &texels[((by * 4 + k / 4) * width + bx * 4 + k % 4) * 4];
            if (std::memcmp(theirs, &ours[4 * k], 4) != 0) {
                wrong_kinds.insert(Describe(kinds[b]));
                // Only the first four mismatches are printed in full. The final message still
                // gives the total and lists each affected kind once.
                if (++wrong <= 4) {
                    ADD_FAILURE() << Describe(kinds[b]) << ", block " << b << " texel " << k << ": ours "
                                  << int(ours[4 * k]) << "," << int(ours[4 * k + 1]) << ","
                                  << int(ours[4 * k + 2]) << "," << int(ours[4 * k + 3]) << " device "
                                  << int(theirs[0]) << "," << int(theirs[1]) << "," << int(theirs[2])
                                  << "," << int(theirs[3]);
                }
            }
        }
    }
    std::string listed;
    for (const std::string& kind : wrong_kinds) {
        listed += "\n  " + kind;
    }
    EXPECT_EQ(wrong, 0u) << "of " << kinds.size() * 16 << " texels, in" << listed;
}

TEST_F(BlockReference, Bc1EndpointsExactInterpolationWithinOne) {
    std::uint64_t seed = 0xB1B1;
    const std::size_t count = kBlocksAcross * 16;
    Bytes blocks(8 * count);
    for (std::size_t b = 0; b < count; ++b) {
        std::uint8_t* block = &blocks[8 * b];
        RandomBytes(seed, block, 8);
        // The endpoints are read as 16-bit values in host order, which matches the format's
        // little-endian layout on a little-endian machine.
        std::uint16_t c0, c1;
        std::memcpy(&c0, block, 2);
        std::memcpy(&c1, block + 2, 2);
        // A quarter each: four colours, three colours, equal colours, and as drawn.
        if (b % 4 == 0 && c0 < c1) {
            std::swap(c0, c1);
        } else if (b % 4 == 1 && c0 > c1) {
            std::swap(c0, c1);
        } else if (b % 4 == 2) {
            c1 = c0;
        }
        std::memcpy(block, &c0, 2);
        std::memcpy(block + 2, &c1, 2);
    }
    const std::uint32_t width = kBlocksAcross * 4, height = static_cast<std::uint32_t>(count / kBlocksAcross) * 4;
    Bytes texels;
    ASSERT_NO_FATAL_FAILURE(device_.Decode(VK_FORMAT_BC1_RGBA_UNORM_BLOCK, blocks, width, height, texels));

    std::size_t endpoint_wrong = 0, black_wrong = 0, blend_wrong = 0, blends = 0, blacks = 0;
    for (std::size_t b = 0; b < count; ++b) {
        const std::uint8_t* block = &blocks[8 * b];
        std::uint16_t c0, c1;
        std::memcpy(&c0, block, 2);
        std::memcpy(&c1, block + 2, 2);
        std::uint32_t indices;
        std::memcpy(&indices, block + 4, 4);
        const QmGameArt::Block ours = QmGameArt::DecodeBc1Block(block);
        const std::size_t bx = b % kBlocksAcross, by = b / kBlocksAcross;
        for (int k = 0; k < 16; ++k) {
            const std::uint8_t* theirs = &texels[((by * 4 + k / 4) * width + bx * 4 + k % 4) * 4];
            const std::uint8_t* mine = &ours[4 * k];
            // Two bits per texel, lowest first: texel 5 takes bits 10 and 11.
            const unsigned index = (indices >> (2 * k)) & 3;
            if (index < 2) {
                endpoint_wrong += std::memcmp(theirs, mine, 4) != 0;
            } else if (index == 3 && c0 <= c1) {
                ++blacks;
                black_wrong += std::memcmp(theirs, mine, 4) != 0 || mine[3] != 0;
            } else {
                ++blends;
                // Interpolated colours may be rounded differently by different devices, so each
                // colour channel may be off by one. Alpha must still match exactly.
                bool close = theirs[3] == mine[3];
                for (int ch = 0; ch < 3; ++ch) {
                    close = close && std::abs(int(theirs[ch]) - int(mine[ch])) <= 1;
                }
                blend_wrong += !close;
            }
        }
    }
    // Without these two checks the test could pass with nothing in those groups to compare.
    EXPECT_GT(blacks, 0u);
    EXPECT_GT(blends, 0u);
    EXPECT_EQ(endpoint_wrong, 0u);
    EXPECT_EQ(black_wrong, 0u);
    EXPECT_EQ(blend_wrong, 0u) << "of " << blends;
}

} // namespace

#undef VK_OK
