/*
 * Creates the Vulkan images behind one guest image and keeps the state their barriers are computed
 * from. The Image constructor derives usage, format and flags from the description, has the driver
 * confirm them, then makes a first backing image through AddBackingImage and
 * UniqueImage::TryCreate, which widens its memory request step by step. Running out of device
 * memory there is not fatal: the backing keeps its create info and RetryAllocation can try again
 * later. FindView and GetBarriers work on the current backing image, so a backing must be current
 * before either is called.
 */
#include "video_core/texture_cache/image.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "common/assert.h"
#include "common/logging/log.h"
#include "common/qm_stats.h"
#include "platform/environment.h"
#include "video_core/renderer_vulkan/device/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_memory_allocator.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"

namespace VideoCore {

namespace {

using Vulkan::AllocationCreateInfo;
using Vulkan::MemoryUsage;
namespace AllocationFlag = Vulkan::AllocationFlag;

// Device-local memory below this total makes TexturesPreferHost choose host memory, unless the
// environment overrides it.
constexpr u64 GiB = u64{1} << 30;

// Source of Image::serial. Relaxed order is enough because the numbers only have to differ; they
// order no other memory.
std::atomic<u64> image_serial{0};
// Counts backing images, not Image objects, and advances only while FailEvery() is not 0.
std::atomic<u64> images_counted{0};

/// QM_IMAGE_FAIL_EVERY as a number above 0, read once; 0 when unset or not
/// a positive number.
u64 FailEvery() {
    static const u64 every = [] {
        const char* text = std::getenv("QM_IMAGE_FAIL_EVERY");
        if (text == nullptr || *text == '\0') {
            return u64{0};
        }
        char* end = nullptr;
        const long long value = std::strtoll(text, &end, 10);
        // Digits followed by other text still count: "12abc" gives 12. "abc" leaves end at text
        // and gives 0, and "-3" gives 0 because only values above 0 are taken.
        const u64 every = end != text && value > 0 ? static_cast<u64>(value) : u64{0};
        Platform::Environment::SayUnlessWhole("QM_IMAGE_FAIL_EVERY", text, INT64_MIN, INT64_MAX,
                                              "a whole number of allocations (0 or less: none)",
                                              std::to_string(every));
        return every;
    }();
    return every;
}

/// QM_IMAGE_FAIL_RETRIES starting with "1", read once: retried allocations of
/// images made without memory fail as well, so that a failed image stays
/// without memory whatever is freed for it.
bool FailRetries() {
    static const bool fail = Platform::Environment::Bit("QM_IMAGE_FAIL_RETRIES", false);
    return fail;
}

// TryCreate asks this to keep render targets and depth buffers out of the host-memory preference.
bool HasAttachmentUsage(vk::ImageUsageFlags usage) {
    return static_cast<bool>(usage & (vk::ImageUsageFlagBits::eColorAttachment |
                                      vk::ImageUsageFlagBits::eDepthStencilAttachment));
}

/// The format features that an image of this usage needs of its format.
vk::FormatFeatureFlags2 FeaturesOfUsage(vk::ImageUsageFlags usage) {
    using U = vk::ImageUsageFlagBits;
    using F = vk::FormatFeatureFlagBits2;
    // Storage usage adds no feature here. The one caller, ChooseImageUsage, has already removed
    // that bit.
    vk::FormatFeatureFlags2 features{};
    if (usage & U::eSampled) {
        features |= F::eSampledImage;
    }
    if (usage & U::eColorAttachment) {
        features |= F::eColorAttachment;
    }
    if (usage & U::eDepthStencilAttachment) {
        features |= F::eDepthStencilAttachment;
    }
    if (usage & U::eTransferSrc) {
        features |= F::eTransferSrc;
    }
    if (usage & U::eTransferDst) {
        features |= F::eTransferDst;
    }
    return features;
}

const char* ImageTypeText(vk::ImageType type) {
    switch (type) {
    case vk::ImageType::e1D:
        return "1D";
    case vk::ImageType::e2D:
        return "2D";
    default:
        return "3D";
    }
}

/// Whether a subresource in `state` needs a barrier to `layout` and `access`.
bool NeedsBarrier(const Image::State& state, vk::ImageLayout layout, vk::AccessFlags2 access) {
    // After one of these writes a barrier is needed even when layout and access stay the same,
    // since a second access must still wait for the first. Two reads with equal layout and access
    // need none: shader read to shader read in one layout returns false.
    constexpr vk::AccessFlags2 WRITES = vk::AccessFlagBits2::eShaderWrite |
                                        vk::AccessFlagBits2::eTransferWrite |
                                        vk::AccessFlagBits2::eMemoryWrite;
    return state.layout != layout || static_cast<bool>(state.access_mask & WRITES) ||
           state.access_mask != access;
}

vk::ImageMemoryBarrier2 BarrierOf(const Image::State& from, const Image::State& to,
                                  vk::Image image, vk::ImageAspectFlags aspect, u32 base_level,
                                  u32 levels, u32 base_layer, u32 layers) {
    // Both queue families are ignored, so the barrier orders accesses and changes the layout but
    // moves no queue ownership.
    return vk::ImageMemoryBarrier2{from.pl_stage,
                                   from.access_mask,
                                   to.pl_stage,
                                   to.access_mask,
                                   from.layout,
                                   to.layout,
                                   VK_QUEUE_FAMILY_IGNORED,
                                   VK_QUEUE_FAMILY_IGNORED,
                                   image,
                                   {aspect, base_level, levels, base_layer, layers}};
}

} // namespace

bool TexturesPreferHost(const Vulkan::MemoryAllocator& allocator) {
    // The static is filled by the first call, so the allocator passed then decides for the whole
    // process and later arguments are not looked at. The captured reference is used only during
    // that first call.
    static const bool prefer_host = [&allocator] {
        const char* text = std::getenv("QM_IMAGES_PREFER_HOST");
        // A non-empty variable settles the question before the heaps are examined, in either
        // direction.
        if (text != nullptr && *text != '\0') {
            return Platform::Environment::Bit("QM_IMAGES_PREFER_HOST", text, false);
        }
        const VkPhysicalDeviceMemoryProperties& memory = allocator.GetMemoryProperties();
        u64 device_local = 0;
        bool host_heap = false;
        // Device-local heaps are summed, and a heap without that flag shows there is somewhere
        // else to put textures. With 512 MiB device-local and an 8 GiB host heap the answer is
        // true; with 256 and 768 MiB device-local the sum is exactly 1 GiB and the answer is
        // false.
        for (u32 heap = 0; heap < memory.memoryHeapCount; ++heap) {
            if (memory.memoryHeaps[heap].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) {
                device_local += memory.memoryHeaps[heap].size;
            } else {
                host_heap = true;
            }
        }
        // Without a separate host heap the preference has nothing to choose between, however small
        // the device-local heap is.
        if (!host_heap || device_local >= GiB) {
            return false;
        }
        std::printf("GPU: device-local memory %llu MiB: textures in shared system memory, the "
                    "device-local heap for render targets\n",
                    static_cast<unsigned long long>(device_local >> 20));
        std::fflush(stdout);
        return true;
    }();
    return prefer_host;
}

void LogHeaps(const Vulkan::MemoryAllocator& allocator, vk::Device device,
              const vk::ImageCreateInfo& info) {
    const VkPhysicalDeviceMemoryProperties& memory = allocator.GetMemoryProperties();
    std::array<Vulkan::HeapBudget, VK_MAX_MEMORY_HEAPS> budgets{};
    allocator.GetHeapBudgets(budgets.data());
    // Stays 0 when the probe below cannot be created, and the report then prints memory types 0.
    u32 type_bits = 0;
    // A temporary image of the same description tells the memory types.
    vk::ImageCreateInfo probe_info = info;
    // The copied pNext would carry over the caller's extension chain; the probe uses the plain
    // description alone.
    probe_info.pNext = nullptr;
    // A Vulkan image needs no memory bound to it to report its requirements, so this works even
    // with every heap full. It is destroyed straight after the query.
    auto [result, probe] = device.createImage(probe_info);
    if (result == vk::Result::eSuccess) {
        type_bits = device.getImageMemoryRequirements(probe).memoryTypeBits;
        device.destroyImage(probe);
    }
    std::printf("GPU: image %ux%u format %s usage %s could not be allocated (memory types %#x)\n",
                info.extent.width, info.extent.height, vk::to_string(info.format).c_str(),
                vk::to_string(info.usage).c_str(), type_bits);
    for (u32 heap = 0; heap < memory.memoryHeapCount; ++heap) {
        const bool local = memory.memoryHeaps[heap].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT;
        std::printf("GPU: heap %u%s: %llu MiB, used %llu of budget %llu MiB\n", heap,
                    local ? " (device-local)" : "",
                    static_cast<unsigned long long>(memory.memoryHeaps[heap].size >> 20),
                    static_cast<unsigned long long>(budgets[heap].usage >> 20),
                    static_cast<unsigned long long>(budgets[heap].budget >> 20));
    }
    std::fflush(stdout);
}

ImageUsageChoice ChooseImageUsage(vk::ImageUsageFlags usage, vk::FormatFeatureFlags2 features,
                                  const ImageFormatQuery& query) {
    ImageUsageChoice choice{usage, features};
    vk::ImageFormatProperties properties{};
    // The driver's answer covers the whole usage at once, so a refusal does not tell which bit
    // caused it. Storage is the only bit given up, and only for eErrorFormatNotSupported; any
    // other error is returned as it came.
    choice.result = query(usage, properties);
    if (choice.result == vk::Result::eErrorFormatNotSupported &&
        (usage & vk::ImageUsageFlagBits::eStorage)) {
        const vk::ImageUsageFlags without_storage =
            usage & ~vk::ImageUsageFlags{vk::ImageUsageFlagBits::eStorage};
        choice.result = query(without_storage, properties);
        // Usage and features change only once the reduced set is accepted. For sampled, transfer,
        // storage and color attachment refused at first, the result is the same set less storage,
        // with the sampled, transfer and color attachment features. If the second query fails too,
        // the choice keeps the usage first asked for, storage included.
        if (choice.result == vk::Result::eSuccess) {
            choice.usage = without_storage;
            choice.features = FeaturesOfUsage(without_storage);
        }
    }
    // The sample counts come from whichever query ran last, and are taken only if it succeeded,
    // since properties means nothing after an error.
    choice.samples = choice.result == vk::Result::eSuccess ? properties.sampleCounts
                                                           : vk::SampleCountFlagBits::e1;
    return choice;
}

vk::ImageType ConvertImageType(AmdGpu::ImageType type) {
    switch (type) {
    case AmdGpu::ImageType::Color1D:
    case AmdGpu::ImageType::Color1DArray:
        return vk::ImageType::e1D;
    case AmdGpu::ImageType::Color2D:
    case AmdGpu::ImageType::Color2DArray:
    case AmdGpu::ImageType::Color2DMsaa:
        return vk::ImageType::e2D;
    case AmdGpu::ImageType::Color3D:
        return vk::ImageType::e3D;
    default:
        UNREACHABLE();
    }
}

UniqueImage::UniqueImage(vk::Device device_, Vulkan::MemoryAllocator* allocator_)
    : device{device_}, allocator{allocator_} {}

UniqueImage::~UniqueImage() {
    Destroy();
}

UniqueImage::UniqueImage(UniqueImage&& other) noexcept
    : device{other.device}, allocator{other.allocator}, allocation{other.allocation},
      image{other.image}, image_ci{other.image_ci}, allocation_size{other.allocation_size} {
    // The source gives up both handles so that its destructor frees nothing; otherwise the image
    // would be destroyed twice.
    other.allocation = nullptr;
    other.image = vk::Image{};
}

UniqueImage& UniqueImage::operator=(UniqueImage&& other) noexcept {
    // Assigning an object to itself would otherwise destroy the image it is meant to keep.
    if (this != &other) {
        // Must come before the members are replaced: the old image has to go back to the allocator
        // it came from.
        Destroy();
        device = other.device;
        allocator = other.allocator;
        allocation = std::exchange(other.allocation, nullptr);
        image = std::exchange(other.image, vk::Image{});
        image_ci = other.image_ci;
        allocation_size = other.allocation_size;
    }
    return *this;
}

void UniqueImage::Destroy() {
    // An object without an image never touches its allocator, so a default-constructed or
    // moved-from one can be destroyed. Resetting the handles below makes a second call do nothing.
    if (image) {
        allocator->DestroyImage(static_cast<VkImage>(image), allocation);
    }
    image = vk::Image{};
    allocation = nullptr;
}

void UniqueImage::Create(const vk::ImageCreateInfo& info) {
    if (!TryCreate(info)) {
        Vulkan::StopOutOfVideoMemory(
            "image", fmt::format("a {}x{} image", info.extent.width, info.extent.height));
    }
}

bool UniqueImage::TryCreate(const vk::ImageCreateInfo& info) {
    // Stored before any attempt, so that after a failure CreateInfo() still describes the image
    // and RetryAllocation can pass it back in.
    image_ci = info;
    ASSERT_MSG(!image, "The image already exists");
    // Attachments are ruled out first, so they always start with the device preference. Of the
    // images made by Image, only block-coded ones can prefer host, as the constructor gives each
    // other kind an attachment usage.
    const bool prefer_host = !HasAttachmentUsage(info.usage) && TexturesPreferHost(*allocator);
    AllocationCreateInfo request{AllocationFlag::WithinBudget,
                                 prefer_host ? MemoryUsage::AutoPreferHost
                                             : MemoryUsage::AutoPreferDevice};
    const VkImageCreateInfo& create_info = image_ci;
    VkImage made = VK_NULL_HANDLE;
    Vulkan::AllocationInfo placed{};
    // Captures request by reference, so each call uses the flags and memory preference as changed
    // by the steps below.
    const auto attempt = [&] {
        return static_cast<vk::Result>(
            allocator->CreateImage(create_info, request, &made, &allocation, &placed));
    };
    vk::Result result = attempt();
    if (result == vk::Result::eErrorOutOfDeviceMemory) {
        Vulkan::NoteOverBudget("image");
        // The budget is a soft limit, so the second attempt drops it and may still succeed in the
        // same kind of memory.
        request.flags &= ~AllocationFlag::WithinBudget;
        result = attempt();
        if (result == vk::Result::eErrorOutOfDeviceMemory) {
            // The third attempt swaps the preference and stays free of the budget limit: a render
            // target may now land in host memory, and a host-preferring texture in device memory.
            request.usage = prefer_host ? MemoryUsage::AutoPreferDevice
                                        : MemoryUsage::AutoPreferHost;
            result = attempt();
        }
        // Reached after any failure that follows the first shortage, including a different error
        // from a later attempt, so the heaps are printed before the assertion below stops the
        // program.
        if (result != vk::Result::eSuccess) {
            LogHeaps(*allocator, device, image_ci);
        }
    }
    if (result == vk::Result::eErrorOutOfDeviceMemory) {
        // No image handle was stored either, so the object counts as empty and TryCreate may be
        // called on it again.
        allocation = nullptr;
        return false;
    }
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed allocating image with error {}",
               Vulkan::ResultName(result));
    image = vk::Image{made};
    allocation_size = placed.size;
    return true;
}

Image::Image(const Vulkan::Instance& instance_, ImageRuntime& runtime_,
             Common::SlotVector<ImageView>& slot_image_views_, const ImageInfo& info_)
    : cpu_addr{info_.guest_address}, cpu_addr_end{info_.guest_address + info_.guest_size},
      info{info_}, instance{&instance_}, runtime{&runtime_},
      slot_image_views{&slot_image_views_} {
    // The clock is read only while statistics are enabled.
    const bool timed = QmStats::Enabled();
    const auto start = timed ? std::chrono::steady_clock::now()
                             : std::chrono::steady_clock::time_point{};
    // An image without a format gets no backing: backing_image stays null and serial stays 0.
    // GetImage, FindView, GetBarriers and RetryAllocation dereference that pointer and must not be
    // called on it.
    if (info.pixel_format == vk::Format::eUndefined) {
        return;
    }
    // Adding 1 makes the first serial 1, which leaves 0 for images that never received one.
    serial = image_serial.fetch_add(1, std::memory_order_relaxed) + 1;
    mip_hashes.resize(std::min(info.levels, ImageInfo::MAX_LEVELS), 0);

    using U = vk::ImageUsageFlagBits;
    using F = vk::FormatFeatureFlagBits2;
    const vk::ImageUsageFlags transfers = U::eTransferSrc | U::eTransferDst | U::eSampled;
    const Vulkan::DeviceFlags& device_flags = instance->Flags();
    // Block-coded formats cannot be rendered to, so they get storage but no attachment usage;
    // depth gets the depth attachment and no storage. The block-coded test comes first and wins if
    // both hold.
    if (info.IsBlockCoded()) {
        usage_flags = transfers | U::eStorage;
    } else if (info.IsDepth()) {
        usage_flags = transfers | U::eDepthStencilAttachment;
    } else {
        usage_flags = transfers | U::eStorage | U::eColorAttachment;
        if (device_flags.attachment_feedback_loop) {
            usage_flags |= U::eAttachmentFeedbackLoopEXT;
        }
    }
    // Storage is left out of the required features, so a format lacking it is not ruled out here;
    // ChooseImageUsage settles storage afterwards.
    format_features = F::eSampledImage | F::eTransferSrc | F::eTransferDst;
    if (usage_flags & U::eDepthStencilAttachment) {
        format_features |= F::eDepthStencilAttachment;
    }
    if (!info.IsBlockCoded() && !info.IsDepth()) {
        format_features |= F::eColorAttachment;
    }
    if (info.IsDepth() && !info.IsBlockCoded()) {
        aspect_mask = vk::ImageAspectFlagBits::eDepth;
        if (info.HasStencilAspect()) {
            aspect_mask |= vk::ImageAspectFlagBits::eStencil;
        }
    }
    // Needs format_features complete, as the choice of format depends on them. The result may
    // differ from info.pixel_format, so Vulkan calls must use vk_format.
    vk_format = instance->GetSupportedFormat(info.pixel_format, format_features);

    // Mutable format lets views use another compatible format. Extended usage allows usage bits
    // that the image's own format lacks as long as the format of a view supports them.
    create_flags = vk::ImageCreateFlagBits::eMutableFormat | vk::ImageCreateFlagBits::eExtendedUsage;
    if (info.IsVolumeImage()) {
        // Lets single slices of a volume be viewed as 2D or 2D array images, for example to render
        // into them.
        create_flags |= vk::ImageCreateFlagBits::e2DArrayCompatible;
        const auto& view_of_3d = instance->Reported().image_2d_view_of_3d;
        // The flag is valid only with the extension's features, so the device flag and both
        // reported features must all be present.
        if (device_flags.image_2d_view_of_3d && view_of_3d.image2DViewOf3D &&
            view_of_3d.sampler2DViewOf3D) {
            create_flags |= vk::ImageCreateFlagBits::e2DViewCompatibleEXT;
        }
    }
    if (info.IsBlockCoded() && instance->IsBlockTexelViewSupported()) {
        // Allows an uncompressed view in which one texel stands for one compressed block. Vulkan
        // accepts this flag only together with mutable format, set above.
        create_flags |= vk::ImageCreateFlagBits::eBlockTexelViewCompatible;
    }

    const vk::ImageType image_type = ConvertImageType(info.type);
    // The query uses the final format, type and create flags, so all of them must be settled
    // before this point. Only the usage varies between the two possible calls.
    const ImageUsageChoice choice = ChooseImageUsage(
        usage_flags, format_features,
        [&](vk::ImageUsageFlags usage, vk::ImageFormatProperties& properties) {
            const vk::PhysicalDeviceImageFormatInfo2 format_info{
                vk_format, image_type, vk::ImageTiling::eOptimal, usage, create_flags};
            vk::ImageFormatProperties2 out{};
            const auto result = static_cast<vk::Result>(
                VULKAN_HPP_DEFAULT_DISPATCHER.vkGetPhysicalDeviceImageFormatProperties2(
                    static_cast<VkPhysicalDevice>(instance->GetPhysicalDevice()),
                    reinterpret_cast<const VkPhysicalDeviceImageFormatInfo2*>(&format_info),
                    reinterpret_cast<VkImageFormatProperties2*>(&out)));
            properties = out.imageFormatProperties;
            return result;
        });
    // These must be stored before AddBackingImage, because BackingCreateInfo reads usage_flags and
    // supported_samples for this and each later backing.
    usage_flags = choice.usage;
    format_features = choice.features;
    supported_samples = choice.samples;
    if (choice.result == vk::Result::eErrorFormatNotSupported) {
        LOG_ERROR("Render.Vulkan", "image format {} type {} is not supported (flags {}, usage {})",
                  vk::to_string(vk_format), ImageTypeText(image_type),
                  vk::to_string(create_flags), vk::to_string(usage_flags));
    }

    BackingImage& backing = AddBackingImage(info.num_samples);
    // The pointer stays valid when more backings are added, because a deque does not move its
    // elements on emplace_back.
    backing_image = &backing;

    if (timed) {
        const auto spent = std::chrono::steady_clock::now() - start;
        QmStats::image_create_ns.fetch_add(
            static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count()),
            std::memory_order_relaxed);
    }
}

Image::~Image() = default;

vk::ImageCreateInfo Image::BackingCreateInfo(u32 samples) const {
    // The undefined initial layout matches the default of State::layout, so the first barrier
    // computed for a new backing starts from the layout it really has.
    return vk::ImageCreateInfo{create_flags,
                               ConvertImageType(info.type),
                               vk_format,
                               vk::Extent3D{info.width, info.height, info.depth},
                               info.levels,
                               info.layers,
                               Vulkan::LiverpoolToVK::NumSamples(samples, supported_samples),
                               vk::ImageTiling::eOptimal,
                               usage_flags,
                               vk::SharingMode::eExclusive,
                               {},
                               vk::ImageLayout::eUndefined};
}

// The name shows the guest's pixel format and the requested sample count, which can differ from
// the format and count the Vulkan image was created with.
void Image::NameBacking(const BackingImage& backing) const {
    Vulkan::SetObjectName(instance->GetDevice(), backing.image.Handle(),
                          "Image {}x{}x{} {} {} {:#x}:{:#x} L:{} M:{} S:{}", info.width,
                          info.height, info.depth, AmdGpu::NameOf(info.tile_mode),
                          vk::to_string(info.pixel_format), info.guest_address, info.guest_size,
                          info.layers, info.levels, backing.num_samples);
}

Image::BackingImage& Image::AddBackingImage(u32 samples) {
    BackingImage& backing = backing_images.emplace_back();
    // Keeps the count asked for, while the create info uses a supported one. With 8 asked and at
    // most 4 supported, num_samples is 8 and the image has 4.
    backing.num_samples = samples;
    backing.image = UniqueImage{instance->GetDevice(), instance->GetAllocator()};
    const vk::ImageCreateInfo create_info = BackingCreateInfo(samples);
    const u64 every = FailEvery();
    // Skips each backing whose running number divides evenly: with 3, numbers 3, 6 and 9 fail. The
    // test for 0 comes first and also protects the remainder from a division by zero.
    const bool skip = every != 0 &&
                      (images_counted.fetch_add(1, std::memory_order_relaxed) + 1) % every == 0;
    if (skip) {
        // A skipped backing must look like one that ran out of memory, so it keeps its create info
        // for RetryAllocation.
        backing.image.StoreCreateInfo(create_info);
        allocation_failed = 1;
    } else if (backing.image.TryCreate(create_info)) {
        NameBacking(backing);
    } else {
        allocation_failed = 1;
    }
    return backing;
}

bool Image::RetryAllocation() {
    // Only the current backing is retried, and it must have no image yet, since TryCreate stops on
    // an existing one.
    BackingImage& backing = *backing_image;
    if (FailRetries()) {
        return false;
    }
    if (!backing.image.TryCreate(backing.image.CreateInfo())) {
        return false;
    }
    NameBacking(backing);
    // Cleared only after success, so a failed retry leaves the image marked and it can be tried
    // again.
    allocation_failed = 0;
    return true;
}

ImageView& Image::FindView(const ImageViewInfo& view_info, bool ensure_samples) {
    if (ensure_samples) {
        const bool backing_multisampled = backing_image->num_samples > 1;
        const bool own_multisampled = info.num_samples > 1;
        // Only single-sampled against multisampled matters here. A backing of 4 for an image of 1
        // is switched; a backing of 4 for an image of 8 stays current.
        if (backing_multisampled != own_multisampled) {
            runtime->SetBackingSamples(*this, info.num_samples, true);
        }
    }
    // Taken after the sample check, because SetBackingSamples may have made a different backing
    // current.
    BackingImage& backing = *backing_image;
    auto& infos = backing.image_view_infos;
    // Repeated lookups of one view skip the search. The bounds test is needed because last_view
    // starts at 0 while the list is still empty.
    if (backing.last_view < infos.size() && infos[backing.last_view] == view_info) {
        return (*slot_image_views)[backing.image_view_ids[backing.last_view]];
    }
    for (u32 i = 0; i < infos.size(); ++i) {
        if (infos[i] == view_info) {
            backing.last_view = i;
            return (*slot_image_views)[backing.image_view_ids[i]];
        }
    }
    const Common::SlotId id = slot_image_views->insert(*instance, view_info, *this);
    // The two lists run in parallel: entry i of image_view_infos describes the view whose slot is
    // entry i of image_view_ids. Both must grow together.
    infos.push_back(view_info);
    backing.image_view_ids.push_back(id);
    backing.last_view = static_cast<u32>(infos.size() - 1);
    return (*slot_image_views)[id];
}

// The new state is recorded at once, before any barrier has run on the GPU. The caller therefore
// has to submit what was appended, in call order, or later barriers would start from a state the
// image is not in.
void Image::GetBarriers(ImageBarriers& barriers, vk::ImageLayout dst_layout,
                        vk::AccessFlags2 dst_access, vk::PipelineStageFlags2 dst_stage,
                        std::optional<SubresourceRange> range) {
    BackingImage& backing = *backing_image;
    const State target{dst_stage, dst_access, dst_layout};
    const vk::Image handle = backing.image.Handle();
    // A range that spans all levels and layers counts as the whole image, which avoids
    // per-subresource states and can drop existing ones.
    const bool whole = !range || (range->base_level == 0 && range->base_layer == 0 &&
                                  range->levels == info.levels && range->layers == info.layers);
    if (whole) {
        if (backing.subresource_states.empty()) {
            if (!NeedsBarrier(backing.state, dst_layout, dst_access)) {
                return;
            }
            barriers.push_back(BarrierOf(backing.state, target, handle, aspect_mask, 0,
                                         VK_REMAINING_MIP_LEVELS, 0,
                                         VK_REMAINING_ARRAY_LAYERS));
        } else {
            for (u32 level = 0; level < info.levels; ++level) {
                for (u32 layer = 0; layer < info.layers; ++layer) {
                    const State& state = backing.subresource_states[level * info.layers + layer];
                    if (NeedsBarrier(state, dst_layout, dst_access)) {
                        barriers.push_back(
                            BarrierOf(state, target, handle, aspect_mask, level, 1, layer, 1));
                    }
                }
            }
            // All subresources now share the target state, so the table is dropped and the next
            // whole-image call needs at most one barrier.
            backing.subresource_states.clear();
        }
        backing.state = target;
        return;
    }
    if (backing.subresource_states.empty()) {
        // The first partial change copies the common state to each entry, so subresources outside
        // the range keep their true layout for later barriers.
        backing.subresource_states.assign(std::size_t{info.layers} * info.levels, backing.state);
    }
    for (u32 level = range->base_level; level < range->base_level + range->levels; ++level) {
        for (u32 layer = range->base_layer; layer < range->base_layer + range->layers; ++layer) {
            // With 6 layers, level 2 and layer 3 give index 15.
            const std::size_t index = std::size_t{level} * info.layers + layer;
            // The index test alone is not enough: with 6 layers, layer 6 of level 0 gives index 6,
            // which is a valid entry but belongs to layer 0 of level 1.
            ASSERT_MSG(level < info.levels && layer < info.layers &&
                           index < backing.subresource_states.size(),
                       "Subresource {}:{} is outside the image", level, layer);
            State& state = backing.subresource_states[index];
            if (NeedsBarrier(state, dst_layout, dst_access)) {
                barriers.push_back(
                    BarrierOf(state, target, handle, aspect_mask, level, 1, layer, 1));
            }
            state = target;
        }
    }
    // While the table has entries this method does not read the common state; it computes barriers
    // from the entries instead.
    backing.state = target;
}

} // namespace VideoCore
