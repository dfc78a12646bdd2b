// Samplers from sampler descriptors on the installed driver (lavapipe here),
// with custom border colours read from guest memory, and the same work under
// the validation layer.

#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "renderer_vulkan/device_test_support.h"
#include "runtime/memory/memory_map.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/texture_cache/sampler.h"

namespace VideoCore {
namespace {

using Vulkan::DeviceTest::VulkanDeviceExists;
using SF = AmdGpu::Sampler::Fields;

// Builds a sampler descriptor from field and value pairs. The words start at zero, so a field the
// caller leaves out keeps the value 0, and each test lists only the fields it is about.
AmdGpu::Sampler Descriptor(std::initializer_list<std::pair<AmdGpu::DescriptorField, u32>> fields) {
    AmdGpu::Sampler sampler{};
    for (const auto& [field, value] : fields) {
        field.Set(sampler.words, value);
    }
    return sampler;
}

/// One 16 KiB page of guest memory, mapped read-write.
class GuestPage {
public:
    // Failures here are EXPECT rather than ASSERT, because an ASSERT returns from the function and
    // cannot be used in a constructor. A failed step is therefore recorded and the test goes on.
    GuestPage() {
        namespace M = Runtime::Memory;
        EXPECT_EQ(M::direct_allocate(0, static_cast<int64_t>(M::direct_size()), M::kPageSize, 0, 0,
                                     &offset),
                  0);
        // Needs the offset the allocation has just filled in; the address goes in as null and
        // comes back as the place of the mapping.
        EXPECT_EQ(M::direct_map(&address, M::kPageSize, 0x03, 0, offset, 0), 0);
    }
    // Undoes the constructor in reverse: the mapping goes first, then the direct memory behind it.
    ~GuestPage() {
        namespace M = Runtime::Memory;
        M::direct_unmap(address, M::kPageSize);
        M::direct_release(offset, M::kPageSize);
    }
    u8* Bytes() const { return static_cast<u8*>(address); }
    u64 Address() const { return reinterpret_cast<u64>(address); }

private:
    int64_t offset = -1;
    void* address = nullptr;
};

// Gives each test its own Vulkan instance and the capabilities read from it. Tests either go
// through Make or construct a Sampler themselves from an altered copy of the capabilities.
class LavapipeSamplers : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip returns from SetUp at once, so the members stay empty and the test body does
        // not run; TearDown still does, and resetting an empty pointer is harmless.
        if (!VulkanDeviceExists()) {
            GTEST_SKIP() << "no Vulkan device";
        }
        test_instance = std::make_unique<Vulkan::DeviceTest::TestInstance>();
        instance = test_instance->instance.get();
        // Stops SetUp before the capabilities are queried when no device was created.
        ASSERT_TRUE(instance->HasDevice());
        caps = SamplerCaps::Of(*instance);
    }
    void TearDown() override {
        // Samplers are locals of the test bodies, so they are already destroyed when the device
        // goes here.
        test_instance.reset();
    }

    // The fixed false leaves depth comparison off; a test that wants it on constructs the Sampler
    // directly.
    std::unique_ptr<Sampler> Make(const AmdGpu::Sampler& descriptor, float lod_bias = 0.0f,
                                  AmdGpu::BorderColorBuffer table = {}) {
        return std::make_unique<Sampler>(*instance, descriptor, table, false, lod_bias);
    }

    std::unique_ptr<Vulkan::DeviceTest::TestInstance> test_instance;
    // Borrowed from test_instance and valid only until TearDown resets it.
    Vulkan::Instance* instance = nullptr;
    SamplerCaps caps;
};

TEST_F(LavapipeSamplers, DescriptorFieldsBecomeTheSampler) {
    // The three clamp fields get different values, as do the two filters, so a mix-up between axes
    // or between magnification and minification would show.
    const auto sampler = Make(Descriptor({{SF::ClampX, 0},
                                          {SF::ClampY, 1},
                                          {SF::ClampZ, 6},
                                          {SF::DepthCompareFunc, 3},
                                          {SF::XyMagFilter, 1},
                                          {SF::XyMinFilter, 0},
                                          {SF::MipFilter, 2},
                                          {SF::BorderColorType, 2}}));
    ASSERT_TRUE(sampler->IsSupported());
    const vk::SamplerCreateInfo& info = sampler->CreateInfo();
    EXPECT_EQ(info.addressModeU, vk::SamplerAddressMode::eRepeat);
    EXPECT_EQ(info.addressModeV, vk::SamplerAddressMode::eMirroredRepeat);
    EXPECT_EQ(info.addressModeW, vk::SamplerAddressMode::eClampToBorder);
    EXPECT_EQ(info.magFilter, vk::Filter::eLinear);
    EXPECT_EQ(info.minFilter, vk::Filter::eNearest);
    EXPECT_EQ(info.mipmapMode, vk::SamplerMipmapMode::eLinear);
    EXPECT_EQ(info.compareOp, vk::CompareOp::eLessOrEqual);
    // The compare function is translated even while comparison is off; only the constructor's flag
    // turns it on.
    EXPECT_FALSE(info.compareEnable);
    EXPECT_EQ(info.borderColor, vk::BorderColor::eFloatOpaqueWhite);
    EXPECT_FALSE(info.unnormalizedCoordinates);
    EXPECT_FALSE(info.anisotropyEnable);

    const Sampler compare{*instance, Descriptor({{SF::DepthCompareFunc, 1}}), {}, true, 0.0f};
    EXPECT_TRUE(compare.CreateInfo().compareEnable);
    EXPECT_EQ(compare.CreateInfo().compareOp, vk::CompareOp::eLess);

    // Mip filter 3 names no mode: no sampler, and the draw is skipped.
    EXPECT_FALSE(Make(Descriptor({{SF::MipFilter, 3}}))->IsSupported());
}

TEST_F(LavapipeSamplers, LodBiasAndItsClamps) {
    // The bias is a 14-bit signed number with 8 fraction bits: 0x3FFF is -1, and -1 / 256 =
    // -0.00390625.
    EXPECT_EQ(Make(Descriptor({{SF::LodBias, 0x3FFF}}))->CreateInfo().mipLodBias, -0.00390625f);
    // 0x100 is 256 / 256 = 1.0 from the descriptor, and the global 0.5 is added to it.
    EXPECT_EQ(Make(Descriptor({{SF::LodBias, 0x100}}), 0.5f)->CreateInfo().mipLodBias, 1.5f);
    const float limit = caps.max_lod_bias;
    // The clamp cases prove something only if the device limit lies below the largest descriptor
    // bias, 0x1FFF / 256, just under 32.
    ASSERT_LT(limit, 31.0f);
    // +31.99… and −32 from the descriptor, and a global bias past the limit.
    EXPECT_EQ(Make(Descriptor({{SF::LodBias, 0x1FFF}}))->CreateInfo().mipLodBias, limit);
    EXPECT_EQ(Make(Descriptor({{SF::LodBias, 0x2000}}))->CreateInfo().mipLodBias, -limit);
    EXPECT_EQ(Make(Descriptor({}), -100.0f)->CreateInfo().mipLodBias, -limit);
}

TEST_F(LavapipeSamplers, LodRange) {
    // Both limits are unsigned with 8 fraction bits: 0x100 / 256 = 1.0 and 0xFFF / 256 = 4095 /
    // 256 = 15.99609375, so the top bit is not a sign.
    const auto range = Make(Descriptor({{SF::MinLod, 0x100}, {SF::MaxLod, 0xFFF}}));
    EXPECT_EQ(range->CreateInfo().minLod, 1.0f);
    EXPECT_EQ(range->CreateInfo().maxLod, 15.99609375f);
    // A maximum below the minimum collapses to the minimum.
    const auto inverted = Make(Descriptor({{SF::MinLod, 0x300}, {SF::MaxLod, 0x100}}));
    // 0x300 / 256 = 3.0 is kept, while the maximum of 0x100 / 256 = 1.0 is raised to meet it.
    EXPECT_EQ(inverted->CreateInfo().minLod, 3.0f);
    EXPECT_EQ(inverted->CreateInfo().maxLod, 3.0f);
}

TEST_F(LavapipeSamplers, AnisotropyWithAndWithoutTheFeature) {
    ASSERT_TRUE(caps.anisotropy);
    // The ratio is a power of two, so 2 means 4 and 4 means 16. Minification filters 2 and 3 are
    // the anisotropic ones here.
    const auto descriptor = [](u32 ratio, u32 filter) {
        return Descriptor({{SF::MaxAnisoRatio, ratio}, {SF::XyMinFilter, filter}});
    };
    const auto device = instance->GetDevice();
    // Ratio 4 (16) on a device whose limit is 8.
    SamplerCaps eight = caps;
    // Only ever lowers the limit, since the sampler is still created on the real device.
    eight.max_anisotropy = std::min(8.0f, caps.max_anisotropy);
    const Sampler limited{device, eight, descriptor(4, 3), {}, false, 0.0f};
    EXPECT_TRUE(limited.CreateInfo().anisotropyEnable);
    EXPECT_EQ(limited.CreateInfo().maxAnisotropy, eight.max_anisotropy);
    // The device's own limit, and ratio 2 (4) below it.
    EXPECT_EQ(Make(descriptor(4, 2))->CreateInfo().maxAnisotropy, std::min(16.0f, caps.max_anisotropy));
    EXPECT_EQ(Make(descriptor(2, 3))->CreateInfo().maxAnisotropy, 4.0f);
    // A reserved ratio gives 16, within the limit.
    EXPECT_EQ(Make(descriptor(6, 3))->CreateInfo().maxAnisotropy, std::min(16.0f, caps.max_anisotropy));
    // Not an anisotropic filter: off whatever the ratio.
    EXPECT_FALSE(Make(descriptor(4, 1))->CreateInfo().anisotropyEnable);
    // Without the feature: off.
    SamplerCaps without = caps;
    // Only this copy of the capabilities changes; the device itself keeps the feature.
    without.anisotropy = false;
    const Sampler off{device, without, descriptor(4, 3), {}, false, 0.0f};
    EXPECT_FALSE(off.CreateInfo().anisotropyEnable);
    EXPECT_EQ(off.CreateInfo().maxAnisotropy, 1.0f);
}

TEST_F(LavapipeSamplers, CustomBorderColourFromGuestMemory) {
    ASSERT_TRUE(caps.custom_border_color);
    GuestPage page;
    // The descriptor table drops the low 8 bits of its address, so a base that is not a multiple
    // of 256 could not be expressed.
    ASSERT_EQ(page.Address() % 256, 0u);
    const float first[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    // Entries are four floats, 16 bytes each, so entry 5 starts at byte 80.
    std::memcpy(page.Bytes() + 5 * 16, first, sizeof(first));
    // The address is stored shifted right by 8 and split into two words. For 0x20012340000 the low
    // word is 0x00123400 and the high word 0x2; joined and shifted left by 8 they give the address
    // back.
    const AmdGpu::BorderColorBuffer table{static_cast<u32>(page.Address() >> 8),
                                          static_cast<u32>(page.Address() >> 40)};
    // Border type 3 takes the colour from the table and the pointer field picks the entry, here
    // the fifth after the first.
    const auto descriptor = Descriptor({{SF::BorderColorType, 3}, {SF::BorderColorPtr, 5},
                                        {SF::ClampX, 6}});
    const auto sampler = Make(descriptor, 0.0f, table);
    EXPECT_EQ(sampler->CreateInfo().borderColor, vk::BorderColor::eFloatCustomEXT);
    EXPECT_EQ(sampler->CustomBorderColor(), (std::array<float, 4>{0.25f, 0.5f, 0.75f, 1.0f}));

    // A later change of the table reaches a new sampler only.
    const float second[4] = {1.0f, 0.0f, 0.0f, 0.5f};
    std::memcpy(page.Bytes() + 5 * 16, second, sizeof(second));
    const auto later = Make(descriptor, 0.0f, table);
    EXPECT_EQ(later->CustomBorderColor(), (std::array<float, 4>{1.0f, 0.0f, 0.0f, 0.5f}));
    // The older sampler still holds the colour it read when it was constructed.
    EXPECT_EQ(sampler->CustomBorderColor()[0], 0.25f);

    // A table in unmapped memory reads as zeros instead of faulting.
    const AmdGpu::BorderColorBuffer unmapped{0, 0x9F};
    EXPECT_EQ(Make(descriptor, 0.0f, unmapped)->CustomBorderColor(), (std::array<float, 4>{}));

    // Without the extension: opaque black, and still a sampler.
    SamplerCaps without = caps;
    without.custom_border_color = false;
    // Gets the same descriptor and a filled table, so the black comes from the missing capability
    // alone.
    const Sampler black{instance->GetDevice(), without, descriptor, table, false, 0.0f};
    EXPECT_TRUE(black.IsSupported());
    EXPECT_EQ(black.CreateInfo().borderColor, vk::BorderColor::eFloatOpaqueBlack);
}

// Runs the fixture's tests again under the validation layer. The filter does not match this
// suite's own name, so the run does not start itself again, and the 5 equals the number of fixture
// tests above.
TEST(LavapipeSamplerValidation, SamplerWorkShowsNoValidationMessage) {
    if (!VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    // The mip filter 3 case logs why it makes no sampler.
    Vulkan::DeviceTest::ExpectCleanValidationRun("LavapipeSamplers.*", 5, {},
                                     {"MipFilter: Unknown mip filter: 3"});
}

} // namespace
} // namespace VideoCore
