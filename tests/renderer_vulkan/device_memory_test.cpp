// The instance's memory on the installed driver (lavapipe here): buffers of
// every kind and sub-allocated images carry data through the GPU, the live
// figures, concurrent use, the budget flag, and the same work under the
// validation layer.

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "renderer_vulkan/device_test_support.h"
#include "renderer_vulkan/memory_test_support.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_memory_allocator.h"

namespace Vulkan {
namespace {

constexpr VkDeviceSize KiB = 1ull << 10;
constexpr VkDeviceSize MiB = 1ull << 20;
/// The usage every cache buffer is made with: transfers, uniform, storage,
/// index, vertex, indirect and device address.
constexpr VkBufferUsageFlags CACHE_BUFFER_USAGE = 0x201F3;

using namespace AllocationFlag;
// Mapped is not requested, so buffers made with this are expected to report a null `mapped`
// pointer.
const AllocationCreateInfo DEVICE_LOCAL{WithinBudget, MemoryUsage::AutoPreferDevice};
const AllocationCreateInfo UPLOAD{WithinBudget | HostSequentialWrite | Mapped,
                                  MemoryUsage::AutoPreferHost, 0,
                                  VK_MEMORY_PROPERTY_HOST_COHERENT_BIT};
// Random access rather than sequential write, because the tests read this memory back on the CPU.
const AllocationCreateInfo READ_BACK{WithinBudget | HostRandomAccess | Mapped,
                                     MemoryUsage::AutoPreferHost, 0,
                                     VK_MEMORY_PROPERTY_HOST_COHERENT_BIT};
// Differs from UPLOAD only in preferring device memory: the host writes it directly and the GPU
// reads it.
const AllocationCreateInfo STREAM{WithinBudget | HostSequentialWrite | Mapped,
                                  MemoryUsage::AutoPreferDevice, 0,
                                  VK_MEMORY_PROPERTY_HOST_COHERENT_BIT};

using DeviceTest::VulkanDeviceExists;

// Has no destructor of its own. The test must pass it to Destroy, because an allocation still live
// when the instance ends is fatal.
struct TestBuffer {
    VkBuffer buffer = VK_NULL_HANDLE;
    Allocation* allocation = nullptr;
    AllocationInfo info;
};

// The size and tiling are kept beside the handles for the copy regions and the neighbour checks.
struct TestImage {
    VkImage image = VK_NULL_HANDLE;
    Allocation* allocation = nullptr;
    AllocationInfo info;
    uint32_t width = 0;
    uint32_t height = 0;
    VkImageTiling tiling = VK_IMAGE_TILING_OPTIMAL;
};

using MemoryTest::BufferInfo;

VkImageCreateInfo ImageInfo(uint32_t width, uint32_t height, VkImageTiling tiling) {
    return MemoryTest::ImageInfo(width, height, tiling,
                                 VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT);
}

// The `i >> 8` term makes neighbouring 256-byte blocks differ, so data displaced by a whole block
// is noticed. With seed 1, byte 0 is 7, byte 1 is 138 and byte 256 is 8. The pattern repeats after
// 64 KiB.
void Fill(void* data, VkDeviceSize size, uint32_t seed) {
    auto* bytes = static_cast<uint8_t*>(data);
    for (VkDeviceSize i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>((i * 131 + seed * 7 + (i >> 8)) & 0xff);
    }
}

// Each test gets its own instance, device and allocator, so the live allocation count starts at
// zero and nothing carries over from one test to the next.
class LavapipeMemory : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here keeps the test body from running, but GoogleTest still calls TearDown.
        if (!VulkanDeviceExists()) {
            GTEST_SKIP() << "no Vulkan device";
        }
        test_instance = std::make_unique<DeviceTest::TestInstance>();
        // Borrowed, as are the device and allocator below; `test_instance` keeps the ownership.
        instance = test_instance->instance.get();
        ASSERT_TRUE(instance->HasDevice());
        device = instance->GetDevice();
        allocator = instance->GetAllocator();
        ASSERT_NE(allocator, nullptr);
        pool = device
                   .createCommandPool({vk::CommandPoolCreateFlagBits::eResetCommandBuffer,
                                       instance->GetQueueFamilyIndex()})
                   .value;
    }

    void TearDown() override {
        // The device is still null when SetUp skipped or stopped early. Otherwise the GPU must be
        // idle before the pool goes, and the pool must go before the instance that holds its
        // device.
        if (device) {
            (void)device.waitIdle();
            device.destroyCommandPool(pool);
        }
        test_instance.reset();
    }

    // A failed creation marks the test as failed but still returns, so callers check `mapped`
    // before they write through it.
    TestBuffer MakeBuffer(VkDeviceSize size, const AllocationCreateInfo& request,
                          VkBufferUsageFlags usage = CACHE_BUFFER_USAGE) {
        TestBuffer b;
        EXPECT_EQ(allocator->CreateBuffer(BufferInfo(size, usage), request, &b.buffer,
                                          &b.allocation, &b.info),
                  VK_SUCCESS);
        return b;
    }

    void Destroy(TestBuffer& b) { allocator->DestroyBuffer(b.buffer, b.allocation); }

    /// Records, submits and waits for one command buffer.
    void Run(const std::function<void(vk::CommandBuffer)>& record) {
        // Recording and execution both finish before Run returns, so the callbacks may capture
        // locals by reference, and the buffers may be read or destroyed right after. A failed
        // ASSERT leaves Run only, not the calling test.
        const vk::CommandBuffer cmd =
            device.allocateCommandBuffers({pool, vk::CommandBufferLevel::ePrimary, 1}).value[0];
        ASSERT_EQ(cmd.begin({vk::CommandBufferUsageFlagBits::eOneTimeSubmit}), vk::Result::eSuccess);
        record(cmd);
        ASSERT_EQ(cmd.end(), vk::Result::eSuccess);
        const vk::Fence fence = device.createFence({}).value;
        const vk::SubmitInfo submit{{}, {}, cmd};
        ASSERT_EQ(instance->GetGraphicsQueue().submit(submit, fence), vk::Result::eSuccess);
        // Nothing is freed before the fence signals, since a command buffer must not be freed
        // while the GPU is executing it.
        ASSERT_EQ(device.waitForFences(fence, VK_TRUE, UINT64_MAX), vk::Result::eSuccess);
        device.destroyFence(fence);
        device.freeCommandBuffers(pool, cmd);
    }

    // Without this, copies recorded one after the other may overlap on the GPU, and the later one
    // could read bytes the earlier one has not written yet.
    static void TransferBarrier(vk::CommandBuffer cmd) {
        const vk::MemoryBarrier barrier{vk::AccessFlagBits::eTransferWrite,
                                        vk::AccessFlagBits::eTransferRead |
                                            vk::AccessFlagBits::eTransferWrite};
        cmd.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer,
                            vk::PipelineStageFlagBits::eTransfer, {}, barrier, {}, {});
    }

    /// Makes the transfers' writes visible to host reads.
    static void HostReadBarrier(vk::CommandBuffer cmd) {
        // Waiting on the fence is not enough by itself: Vulkan also asks for a dependency to the
        // host stage before the CPU reads what the device wrote.
        const vk::MemoryBarrier to_host{vk::AccessFlagBits::eTransferWrite,
                                        vk::AccessFlagBits::eHostRead};
        cmd.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer, vk::PipelineStageFlagBits::eHost,
                            {}, to_host, {}, {});
    }

    /// Moves the whole image to `to` for the transfers that follow.
    static void Transition(vk::CommandBuffer cmd, VkImage image, vk::ImageLayout from,
                           vk::ImageLayout to, vk::AccessFlags src_access,
                           vk::PipelineStageFlags src_stage) {
        // Covers the colour aspect of mip level 0 and array layer 0. The ignored queue families
        // mean that ownership stays with the same queue family.
        const vk::ImageMemoryBarrier barrier{
            src_access,
            vk::AccessFlagBits::eTransferRead | vk::AccessFlagBits::eTransferWrite,
            from,
            to,
            VK_QUEUE_FAMILY_IGNORED,
            VK_QUEUE_FAMILY_IGNORED,
            image,
            {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}};
        cmd.pipelineBarrier(src_stage, vk::PipelineStageFlagBits::eTransfer, {}, {}, {}, barrier);
    }

    std::unique_ptr<DeviceTest::TestInstance> test_instance;
    // Valid only until `test_instance` is reset, like `device` and `allocator`.
    Instance* instance = nullptr;
    vk::Device device;
    MemoryAllocator* allocator = nullptr;
    vk::CommandPool pool;
};

TEST_F(LavapipeMemory, ACpuDeviceTakesTheIntegratedBudget) {
    if (instance->GetProperties().deviceType != vk::PhysicalDeviceType::eCpu) {
        GTEST_SKIP() << "not a CPU device";
    }
    EXPECT_TRUE(instance->IsIntegrated());
    EXPECT_NE(instance->SummaryLine().find(" (integrated), "), std::string::npos)
        << instance->SummaryLine();
    // Integrated: no reserve is kept back, the device-local heaps are the
    // floor (a discrete device would keep an eighth of them back).
    const auto memory = instance->GetPhysicalDevice().getMemoryProperties();
    u64 device_local = 0;
    // Only the first memoryHeapCount entries of the fixed-size array are meaningful.
    for (u32 i = 0; i < memory.memoryHeapCount; ++i) {
        if (memory.memoryHeaps[i].flags & vk::MemoryHeapFlagBits::eDeviceLocal) {
            device_local += memory.memoryHeaps[i].size;
        }
    }
    EXPECT_GE(instance->GetTotalMemoryBudget(), device_local);
}

// The data takes two routes into one read-back buffer: upload to device-local to its first half,
// and stream directly to its second half.
TEST_F(LavapipeMemory, BuffersOfEveryKindCarryDataThroughTheGpu) {
    constexpr VkDeviceSize SIZE = 64 * KiB;
    TestBuffer upload = MakeBuffer(SIZE, UPLOAD);
    TestBuffer local = MakeBuffer(SIZE, DEVICE_LOCAL);
    TestBuffer stream = MakeBuffer(SIZE, STREAM);
    TestBuffer read_back = MakeBuffer(2 * SIZE, READ_BACK);
    ASSERT_NE(upload.info.mapped, nullptr);
    ASSERT_NE(stream.info.mapped, nullptr);
    ASSERT_NE(read_back.info.mapped, nullptr);
    EXPECT_EQ(local.info.mapped, nullptr);  // not asked for
    // Cache buffers have device addresses.
    EXPECT_NE(device.getBufferAddress({vk::Buffer{local.buffer}}), 0u);
    // The device-local buffer is left out, since its memory may or may not be visible to the host.
    for (const TestBuffer* b : {&upload, &stream, &read_back}) {
        EXPECT_TRUE(allocator->GetAllocationMemoryProperties(b->allocation) &
                    VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT);
    }

    // Different seeds, so the two halves arriving in swapped places would fail the comparison.
    Fill(upload.info.mapped, SIZE, 1);
    Fill(stream.info.mapped, SIZE, 2);
    // Cleared so that a copy that never ran can't pass on what the memory held before.
    std::memset(read_back.info.mapped, 0, 2 * SIZE);
    // Has to come before the submission, so the GPU sees the host's writes even in memory that is
    // not coherent.
    EXPECT_EQ(allocator->Flush(upload.allocation, 0, VK_WHOLE_SIZE), VK_SUCCESS);
    EXPECT_EQ(allocator->Flush(stream.allocation, 0, VK_WHOLE_SIZE), VK_SUCCESS);
    Run([&](vk::CommandBuffer cmd) {
        cmd.copyBuffer(upload.buffer, local.buffer, vk::BufferCopy{0, 0, SIZE});
        // The next copy reads what the first one wrote. The stream copy needs no barrier of its
        // own, as it touches another buffer and the other half of the read-back.
        TransferBarrier(cmd);
        cmd.copyBuffer(local.buffer, read_back.buffer, vk::BufferCopy{0, 0, SIZE});
        cmd.copyBuffer(stream.buffer, read_back.buffer, vk::BufferCopy{0, SIZE, SIZE});
        HostReadBarrier(cmd);
    });
    // Comes after the fence wait and before the first CPU read, so the comparison does not see
    // stale cached bytes.
    EXPECT_EQ(allocator->Invalidate(read_back.allocation, 0, VK_WHOLE_SIZE), VK_SUCCESS);
    const auto* back = static_cast<const uint8_t*>(read_back.info.mapped);
    EXPECT_EQ(std::memcmp(back, upload.info.mapped, SIZE), 0);
    EXPECT_EQ(std::memcmp(back + SIZE, stream.info.mapped, SIZE), 0);
    for (TestBuffer* b : {&upload, &local, &stream, &read_back}) {
        Destroy(*b);
    }
    EXPECT_EQ(allocator->LiveAllocations(), 0u);
}

// Zero buffers without a fill: fresh host pages imported as the memory where
// the device can import them; otherwise the flag changes nothing.
TEST_F(LavapipeMemory, ZeroFilledBuffersReadZeroAndCarryData) {
    // 8,392,704 bytes: one 4 KiB page past a whole number of MiB, so the size is not a round one.
    constexpr VkDeviceSize SIZE = 8 * MiB + 4 * KiB;
    const bool imports = instance->Flags().external_memory_host;
    // Taken before the first buffer, as the baseline for the check after the buffers are
    // destroyed.
    std::array<HeapBudget, VK_MAX_MEMORY_HEAPS> before{};
    allocator->GetHeapBudgets(before.data());

    AllocationCreateInfo zero_request = DEVICE_LOCAL;
    zero_request.flags |= ZeroFilled;
    TestBuffer zeroed = MakeBuffer(SIZE, zero_request);
    TestBuffer plain = MakeBuffer(64 * KiB, DEVICE_LOCAL);
    // The flag is a request. `zeroed` tells whether it was honoured, and that must agree with the
    // device's ability to import host memory.
    EXPECT_EQ(zeroed.info.zeroed, imports);
    EXPECT_FALSE(plain.info.zeroed);
    EXPECT_EQ(zeroed.info.mapped, nullptr);  // not asked for
    EXPECT_NE(device.getBufferAddress({vk::Buffer{zeroed.buffer}}), 0u);
    // Budgets are kept per heap, while an allocation reports its memory type, so the type is
    // mapped to its heap first.
    const u32 heap = instance->GetMemoryProperties().memoryTypes[zeroed.info.memory_type].heapIndex;
    std::array<HeapBudget, VK_MAX_MEMORY_HEAPS> during{};
    allocator->GetHeapBudgets(during.data());
    // At least, not exactly, because the plain buffer may be counted in the same heap.
    EXPECT_GE(during[heap].allocation_bytes, before[heap].allocation_bytes + SIZE);

    // All of it reads zero; then the GPU writes part of it and reads it back.
    TestBuffer upload = MakeBuffer(64 * KiB, UPLOAD);
    TestBuffer read_back = MakeBuffer(SIZE, READ_BACK);
    Fill(upload.info.mapped, 64 * KiB, 3);
    // A non-zero filler, so the zeros found later must have come from the GPU copy.
    std::memset(read_back.info.mapped, 0xAB, SIZE);
    // Without the import the new buffer's contents are undefined. Filling it here lets the rest of
    // the test run the same way on both kinds of device.
    if (!imports) {
        Run([&](vk::CommandBuffer cmd) { cmd.fillBuffer(zeroed.buffer, 0, SIZE, 0); });
    }
    // The whole buffer is copied out first, then 64 KiB of pattern goes in at 4 MiB and comes back
    // to the start of the read-back. That start therefore holds the pattern, and what follows
    // holds the zeros of the first copy.
    Run([&](vk::CommandBuffer cmd) {
        cmd.copyBuffer(zeroed.buffer, read_back.buffer, vk::BufferCopy{0, 0, SIZE});
        TransferBarrier(cmd);
        cmd.copyBuffer(upload.buffer, zeroed.buffer, vk::BufferCopy{0, 4 * MiB, 64 * KiB});
        // Orders two things: the read of the region just written, and the second write to the
        // first 64 KiB of the read-back buffer.
        TransferBarrier(cmd);
        cmd.copyBuffer(zeroed.buffer, read_back.buffer, vk::BufferCopy{4 * MiB, 0, 64 * KiB});
        HostReadBarrier(cmd);
    });
    EXPECT_EQ(allocator->Invalidate(read_back.allocation, 0, VK_WHOLE_SIZE), VK_SUCCESS);
    const auto* back = static_cast<const uint8_t*>(read_back.info.mapped);
    EXPECT_EQ(std::memcmp(back, upload.info.mapped, 64 * KiB), 0);
    // Starts after the 64 KiB that the last copy replaced with the pattern.
    const auto first_non_zero =
        std::find_if(back + 64 * KiB, back + SIZE, [](uint8_t b) { return b != 0; });
    EXPECT_EQ(first_non_zero, back + SIZE) << "at byte " << (first_non_zero - back);

    for (TestBuffer* b : {&zeroed, &plain, &upload, &read_back}) {
        Destroy(*b);
    }
    EXPECT_EQ(allocator->LiveAllocations(), 0u);
    std::array<HeapBudget, VK_MAX_MEMORY_HEAPS> after{};
    allocator->GetHeapBudgets(after.data());
    // Imported host memory has to leave the heap's figures again, just like ordinary allocations.
    EXPECT_EQ(after[heap].allocation_bytes, before[heap].allocation_bytes);
    EXPECT_EQ(after[heap].allocation_count, before[heap].allocation_count);
}

TEST_F(LavapipeMemory, ImagesOfSeveralSizesAndTilingsAreSubAllocated) {
    // Tiny, odd-sized and large images with mixed tilings, so that linear and optimal ones come to
    // lie next to each other.
    const std::tuple<uint32_t, uint32_t, VkImageTiling> shapes[] = {
        {1, 1, VK_IMAGE_TILING_OPTIMAL},     {17, 33, VK_IMAGE_TILING_OPTIMAL},
        {300, 200, VK_IMAGE_TILING_LINEAR},  {256, 256, VK_IMAGE_TILING_OPTIMAL},
        {64, 64, VK_IMAGE_TILING_LINEAR},    {1024, 512, VK_IMAGE_TILING_OPTIMAL},
        {5, 3, VK_IMAGE_TILING_LINEAR},
    };
    std::vector<TestImage> images;
    VkDeviceSize total = 0;
    for (const auto& [width, height, tiling] : shapes) {
        TestImage image;
        image.width = width;
        image.height = height;
        image.tiling = tiling;
        ASSERT_EQ(allocator->CreateImage(ImageInfo(width, height, tiling), DEVICE_LOCAL,
                                         &image.image, &image.allocation, &image.info),
                  VK_SUCCESS);
        // The driver's own requirements are asked for again, so the allocator's offset and size
        // are checked against an independent source.
        const vk::MemoryRequirements requirements =
            device.getImageMemoryRequirements(vk::Image{image.image});
        EXPECT_EQ(image.info.offset % requirements.alignment, 0u) << width << "x" << height;
        EXPECT_GE(image.info.size, requirements.size);
        // The images are packed tightly in the buffers at 4 bytes a pixel: 17x33 takes 2,244
        // bytes, and the seven together 2,617,988.
        total += VkDeviceSize{width} * height * 4;
        images.push_back(image);
    }
    // Sub-allocated: several images share memory, without overlapping, and
    // linear and optimal neighbours never share a bufferImageGranularity page.
    const VkDeviceSize page = instance->GetProperties().limits.bufferImageGranularity;
    size_t sharing = 0;
    for (size_t i = 0; i < images.size(); ++i) {
        for (size_t j = 0; j < images.size(); ++j) {
            const AllocationInfo& a = images[i].info;
            const AllocationInfo& b = images[j].info;
            // The offset test keeps a pair in one order only, so two images at different offsets
            // are counted once, the lower one as `a`.
            if (i == j || a.memory != b.memory || a.offset > b.offset) {
                continue;
            }
            ++sharing;
            EXPECT_LE(a.offset + a.size, b.offset) << "overlap of " << i << " and " << j;
            if (images[i].tiling != images[j].tiling) {
                // Compares the page of the last byte of `a` with that of the first byte of `b`.
                // With 1024-byte pages, an `a` ending at offset 1024 has its last byte in page 0,
                // so a `b` at 1024 is in page 1 and passes.
                EXPECT_LT((a.offset + a.size - 1) / page, b.offset / page);
            }
        }
    }
    // Seven images in one memory block make 21 pairs, and a split into four and three makes 9, so
    // the limit of 6 leaves room for more than one block.
    EXPECT_GE(sharing, images.size() - 1);

    TestBuffer upload = MakeBuffer(total, UPLOAD);
    TestBuffer read_back = MakeBuffer(total, READ_BACK);
    Fill(upload.info.mapped, total, 3);
    std::memset(read_back.info.mapped, 0, total);
    Run([&](vk::CommandBuffer cmd) {
        VkDeviceSize offset = 0;
        for (const TestImage& image : images) {
            // Coming from the undefined layout discards the old contents, which is fine as the
            // copy overwrites the whole image.
            Transition(cmd, image.image, vk::ImageLayout::eUndefined,
                       vk::ImageLayout::eTransferDstOptimal, {},
                       vk::PipelineStageFlagBits::eTopOfPipe);
            // Row length and image height of zero mean tightly packed rows. The same region serves
            // both directions, so each image returns to the offset it came from and one memcmp
            // covers them all.
            const vk::BufferImageCopy copy{offset, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
                                           {0, 0, 0}, {image.width, image.height, 1}};
            cmd.copyBufferToImage(upload.buffer, image.image, vk::ImageLayout::eTransferDstOptimal,
                                  copy);
            // Makes the upload visible to the copy back as well as changing the layout.
            Transition(cmd, image.image, vk::ImageLayout::eTransferDstOptimal,
                       vk::ImageLayout::eTransferSrcOptimal, vk::AccessFlagBits::eTransferWrite,
                       vk::PipelineStageFlagBits::eTransfer);
            cmd.copyImageToBuffer(image.image, vk::ImageLayout::eTransferSrcOptimal,
                                  read_back.buffer, copy);
            // Must advance by the same amount as `total` was summed with, or the last images would
            // run past the buffers.
            offset += VkDeviceSize{image.width} * image.height * 4;
        }
        HostReadBarrier(cmd);
    });
    EXPECT_EQ(allocator->Invalidate(read_back.allocation, 0, VK_WHOLE_SIZE), VK_SUCCESS);
    EXPECT_EQ(std::memcmp(read_back.info.mapped, upload.info.mapped, total), 0);
    for (TestImage& image : images) {
        allocator->DestroyImage(image.image, image.allocation);
    }
    Destroy(upload);
    Destroy(read_back);
}

TEST_F(LavapipeMemory, ConcurrentAllocateAndFreeLeavesUsageWhereItStarted) {
    // The first block of the memory type stays after its allocations are
    // gone, so it is made before the start figure is taken.
    TestBuffer warm = MakeBuffer(4 * KiB, DEVICE_LOCAL, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
    Destroy(warm);
    // The two calls to this function must see the same kept blocks, so nothing else may be
    // allocated between here and the end of the threads.
    const u64 before = instance->GetDeviceMemoryUsage();
    EXPECT_GT(before, 0u);

    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (uint32_t t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            // Each thread has its own generator with a fixed seed, so no lock is needed and the
            // requests of a thread are the same on every run.
            std::mt19937 random{t + 1};
            // Holds either a buffer or an image; a null `buffer` marks it as an image.
            struct Live {
                VkBuffer buffer = VK_NULL_HANDLE;
                VkImage image = VK_NULL_HANDLE;
                Allocation* allocation = nullptr;
            };
            std::vector<Live> live;
            // The last entry moves into the gap, so removal is cheap but the order changes.
            // Freeing the last entry copies it onto itself, which does no harm.
            const auto free_one = [&](size_t i) {
                if (live[i].buffer != VK_NULL_HANDLE) {
                    allocator->DestroyBuffer(live[i].buffer, live[i].allocation);
                } else {
                    allocator->DestroyImage(live[i].image, live[i].allocation);
                }
                live[i] = live.back();
                live.pop_back();
            };
            for (int i = 0; i < 150; ++i) {
                // At six live objects the thread always frees one. Below that it frees about one
                // time in three, and with none live it always allocates.
                if (live.size() >= 6 || (!live.empty() && random() % 3 == 0)) {
                    free_one(random() % live.size());
                    continue;
                }
                Live made;
                VkResult result;
                if (random() % 2 == 0) {
                    // From 256 bytes to 255 bytes past 512 KiB, so small and large requests mix.
                    const VkDeviceSize size = 256 + random() % (512 * KiB);
                    const AllocationCreateInfo& kind = random() % 2 == 0 ? DEVICE_LOCAL : UPLOAD;
                    result = allocator->CreateBuffer(
                        BufferInfo(size, VK_BUFFER_USAGE_TRANSFER_DST_BIT), kind, &made.buffer,
                        &made.allocation, nullptr);
                } else {
                    // Sides from 8 to 263 pixels.
                    const uint32_t side = 8 + random() % 256;
                    result = allocator->CreateImage(
                        ImageInfo(side, side,
                                  random() % 2 == 0 ? VK_IMAGE_TILING_OPTIMAL
                                                    : VK_IMAGE_TILING_LINEAR),
                        DEVICE_LOCAL, &made.image, &made.allocation, nullptr);
                }
                if (result != VK_SUCCESS) {
                    // Only counted here and checked once on the main thread after the join, so one
                    // failure does not end the thread's work.
                    ++failures;
                    continue;
                }
                live.push_back(made);
            }
            // Each thread frees what it still holds, otherwise the live count and the usage below
            // could not return to their start values.
            while (!live.empty()) {
                free_one(live.size() - 1);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(allocator->LiveAllocations(), 0u);
    // Holds only if blocks added under load are given back once they are empty, beyond the one
    // kept from the warm-up.
    EXPECT_EQ(instance->GetDeviceMemoryUsage(), before);
}

TEST_F(LavapipeMemory, LiveFiguresWithoutTheBudgetExtension) {
    if (instance->Flags().memory_budget) {
        GTEST_SKIP() << "the driver has VK_EXT_memory_budget";
    }
    // With no live budget from the driver, the expected budget is the plain sum of the valid
    // heaps' sizes.
    u64 heaps = 0;
    for (const u32 heap : instance->GetValidHeaps()) {
        heaps += instance->GetMemoryProperties().memoryHeaps[heap].size;
    }
    EXPECT_EQ(instance->GetDeviceMemoryBudgetNow(), heaps);
    if (instance->GetDriverId() == vk::DriverId::eMesaLlvmpipe) {
        // The shift turns bytes into MiB, so 2 GiB reads as 2048.
        EXPECT_EQ(instance->GetDeviceMemoryBudgetNow() >> 20, 2048u);
    }
    // Usage is the allocator's own memory.
    const u64 before = instance->GetDeviceMemoryUsage();
    // Dedicated memory is not carved from a shared block, so usage must rise by exactly 8 MiB and
    // fall back as soon as the buffer is destroyed.
    TestBuffer own = MakeBuffer(8 * MiB, {Dedicated, MemoryUsage::AutoPreferDevice},
                                VK_BUFFER_USAGE_TRANSFER_DST_BIT);
    u64 usage = 0;
    u64 budget = 0;
    instance->GetDeviceMemoryStats(usage, budget);
    EXPECT_EQ(usage, before + 8 * MiB);
    EXPECT_EQ(budget, heaps);
    Destroy(own);
    EXPECT_EQ(instance->GetDeviceMemoryUsage(), before);
}

TEST_F(LavapipeMemory, InjectedHeapLimitFailsOnlyWithinBudget) {
    // A second allocator on the same device, so the limit does not touch the instance's own. It is
    // a local and is gone before TearDown ends the device.
    MemoryAllocatorCreateInfo info;
    info.instance = instance->GetInstance();
    info.physical_device = instance->GetPhysicalDevice();
    info.device = device;
    info.get_instance_proc_addr = VULKAN_HPP_DEFAULT_DISPATCHER.vkGetInstanceProcAddr;
    info.get_device_proc_addr = VULKAN_HPP_DEFAULT_DISPATCHER.vkGetDeviceProcAddr;
    // Set for each heap, so the outcome does not depend on which heap the allocator picks.
    info.heap_size_limit.fill(1 * MiB);
    std::unique_ptr<MemoryAllocator> limited;
    ASSERT_EQ(MemoryAllocator::Create(info, limited), VK_SUCCESS);
    const VkBufferCreateInfo two_mib = BufferInfo(2 * MiB, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
    VkBuffer buffer = VK_NULL_HANDLE;
    Allocation* allocation = nullptr;
    // The error comes from the injected limit: 2 MiB can't fit a budget of 1 MiB, however much
    // memory the driver has left.
    EXPECT_EQ(limited->CreateBuffer(two_mib, DEVICE_LOCAL, &buffer, &allocation, nullptr),
              VK_ERROR_OUT_OF_DEVICE_MEMORY);
    // A failed creation must not leave a handle behind, since the caller has nothing to destroy.
    EXPECT_EQ(buffer, VK_NULL_HANDLE);
    AllocationCreateInfo past = DEVICE_LOCAL;
    past.flags &= ~WithinBudget;
    // The same request without WithinBudget goes through, so the limit acts as a budget and not as
    // a hard cap.
    ASSERT_EQ(limited->CreateBuffer(two_mib, past, &buffer, &allocation, nullptr), VK_SUCCESS);
    limited->DestroyBuffer(buffer, allocation);
}

TEST_F(LavapipeMemory, PropertyRecordsOfTheDeviceAreKept) {
    // The back end chooses push descriptors by their maximum; later parts read
    // the 1.2 and 1.3 limits.
    EXPECT_GT(instance->GetPushDescriptorProperties().maxPushDescriptors, 0u);
    EXPECT_GT(instance->GetVk11Properties().subgroupSize, 0u);
    // The driver ID is reachable by two ways, and both must name the same driver.
    EXPECT_EQ(instance->GetVk12Properties().driverID, instance->GetDriverId());
    EXPECT_GT(instance->GetVk12Properties().maxTimelineSemaphoreValueDifference, 0u);
    EXPECT_GT(instance->GetVk13Properties().maxBufferSize, 0u);
    // The record is a kept copy, so it must not still point into the structure chain it was
    // queried with.
    EXPECT_EQ(instance->GetVk13Properties().pNext, nullptr);
    if (instance->GetDriverId() == vk::DriverId::eMesaLlvmpipe) {
        EXPECT_EQ(instance->GetPushDescriptorProperties().maxPushDescriptors, 32u);
    }
}

// The buffer is dropped on purpose so that it is still live when the instance goes. This happens
// in the death test's child, so the fixture's own instance is intact for TearDown.
TEST_F(LavapipeMemory, LiveAllocationsWhenTheInstanceEndsAreFatal) {
    EXPECT_EXIT(
        {
            MakeBuffer(4 * KiB, DEVICE_LOCAL);
            test_instance->instance.reset();
        },
        ::testing::ExitedWithCode(23), "GPU memory allocations are still live");
}

// The same work with the validation layer on, in a child run of these tests.
TEST(LavapipeValidation, MemoryWorkShowsNoValidationMessage) {
    if (!VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    // The filter takes the fixture's tests but leaves out the one with Fatal in its name, which
    // ends its process on purpose.
    DeviceTest::ExpectCleanValidationRun("LavapipeMemory.*-*Fatal*", 8);
}

} // namespace
} // namespace Vulkan
