// The bare Vulkan program of the frame comparison: the triangle sample's work
// with nothing of the project in between. An SDL2 window sized the way
// qm-runner sizes the game window (1920 x 1080 fitted to the usable desktop
// less 40 rows), then, for each of its frames: clear a 1920 x 1080 sRGB
// target to blue, draw the sample's triangle into it, blit it onto the
// whole swapchain image and present. The swapchain is made the way qm-runner
// makes its own (the first 8-bit UNORM surface format, here in its sRGB form
// when listed so that the blit encodes, mailbox when offered, one image above
// the minimum), with two frames in flight.
//
// With DRAWS given it does the many-draws sample's work instead: DRAWS small
// triangles per frame, each its own vkCmdDraw of three vertices from vertex
// 3 x its number, all in the one render pass with the one pipeline bound.
//
// With "varied" after DRAWS it does the varied frame's work (the guest's
// samples/triangle_varied.bin): four pipelines whose fragment programs
// differ in what they compute and whose blend states differ (none, adding,
// alpha, premultiplied alpha), all of one layout with a 16-byte push-
// constant range; draw d binds pipeline d % 4, pushes its four constants
// (the guest's user registers, the same values) and draws its 32 x 32
// triangle into a cell of its own of a 60 x 33 grid: what the guest changes
// per draw, no more.
//
// After each present it prints "Flip N: T s, CPU C s" (steady clock and the
// process's CPU time), the line qm-runner prints with QM_FLIP_TIMES=1, so that
// bench/frames/frame_driver.py reads both programs alike.
//
// Its heap is held as qm-runner holds its own (Platform::HoldFreedHeapMemory,
// before SDL or the Vulkan driver start a thread): the driver's per-submission
// storage, freed and taken again each frame, is then reused in both programs
// rather than faulted in anew in one of them, so the comparison is not the C
// library's heap settings.
//
//     bare_triangle [FRAMES [DRAWS [varied]]]   (300 frames of the one triangle unless given)

#include <SDL.h>
#include <SDL_vulkan.h>
#include <vulkan/vulkan.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "host_shaders/bare_draws_vert.h"
#include "host_shaders/bare_triangle_frag.h"
#include "host_shaders/bare_triangle_vert.h"
#include "host_shaders/bare_varied_frag.h"
#include "host_shaders/bare_varied_vert.h"
#include "platform/memory.h"

namespace {

// Runs a fixed number of frames through one graphics queue and prints the clock readings after
// each. main checks the arguments, opens the window and then builds the Vulkan objects in
// dependency order, all kept in a single App that the helpers fill in and later read. Each Frame
// call waits for its slot's fence, acquires a swapchain image, has Record write the commands, then
// submits and presents. The offscreen target is shared by the frames in flight, so barriers order
// its use, while fences, command buffers and acquire semaphores are held per slot. A stale
// swapchain is rebuilt in place, and Destroy takes everything down once the device is idle.
constexpr uint32_t kTargetWidth = 1920;
constexpr uint32_t kTargetHeight = 1080;
constexpr VkFormat kTargetFormat = VK_FORMAT_R8G8B8A8_SRGB;
// Sizes the per-slot arrays in App and is the modulus for the slot counter in main. The CPU can be
// recording one frame while the GPU still works on the one before it.
constexpr uint32_t kFramesInFlight = 2;
/// The varied frame's pipelines.
constexpr uint32_t kVariedPipelines = 4;

// Ends the process at once without calling Destroy, so it can be used at any stage of a half-built
// App. Callers with an SDL error pass no code, and the line then ends in (0).
[[noreturn]] void Fail(const char* what, long code = 0) {
    std::fprintf(stderr, "bare_triangle: %s (%ld)\n", what, code);
    std::exit(1);
}

// Treats anything but VK_SUCCESS as fatal, including positive status codes such as
// VK_SUBOPTIMAL_KHR. That is why Frame examines the acquire and present results itself instead of
// passing them here.
void Check(VkResult result, const char* what) {
    if (result != VK_SUCCESS) {
        Fail(what, result);
    }
}

// Joins whole seconds and nanoseconds into one double: 12 s and 500000000 ns give 12.5. A
// monotonic reading counts from an unspecified start, so it is the difference between two readings
// that has meaning.
double Seconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Holds what has to be replaced together when the surface changes. The images belong to the
// swapchain handle and are not destroyed one by one, whereas the semaphores are created here and
// must be.
struct Swapchain {
    VkSwapchainKHR handle = VK_NULL_HANDLE;
    VkExtent2D extent{};
    std::vector<VkImage> images;
    // Indexed by the acquired image and not by the frame slot. A slot's fence says nothing about
    // whether the presentation engine has finished waiting on a semaphore, but getting the same
    // image back from an acquire does.
    std::vector<VkSemaphore> rendered;  ///< one per image, signalled for its present
};

// Every handle starts out null, and later code relies on that: CreateDevice tests physical to see
// whether a device was found, CreateSwapchain tests the old handle to tell a first build from a
// rebuild, and Destroy passes along pipelines that were not created in the chosen mode.
struct App {
    SDL_Window* window = nullptr;
    VkInstance instance = VK_NULL_HANDLE;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    uint32_t family = 0;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    VkSurfaceFormatKHR surface_format{};
    // FIFO is the mode Vulkan requires of a surface that can be presented to, so this default
    // stands when CreateDevice finds no mailbox mode.
    VkPresentModeKHR present_mode = VK_PRESENT_MODE_FIFO_KHR;
    Swapchain swapchain;
    VkImage target = VK_NULL_HANDLE;
    VkDeviceMemory target_memory = VK_NULL_HANDLE;
    VkImageView target_view = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    // Used when varied is false; otherwise it stays null and varied_pipelines is filled instead.
    VkPipeline pipeline = VK_NULL_HANDLE;
    std::array<VkPipeline, kVariedPipelines> varied_pipelines{};
    bool varied = false;  ///< the varied frame's draws
    VkCommandPool pool = VK_NULL_HANDLE;
    std::array<VkCommandBuffer, kFramesInFlight> commands{};
    long draws = 0;  ///< 0: the triangle sample's one triangle
    // Signalled when the slot's last submission has finished, after which its command buffer may
    // be reset and recorded again.
    std::array<VkFence, kFramesInFlight> done{};
    // Held per slot because the semaphore has to be handed to the acquire before the image index
    // is known.
    std::array<VkSemaphore, kFramesInFlight> acquired{};
};

// Needs the window to exist already, since SDL names the surface extensions that suit it. The
// first call gets the count and the second fills the list. The surface is made here too, because
// CreateDevice tests queue families against it.
void CreateInstance(App& app) {
    unsigned count = 0;
    if (!SDL_Vulkan_GetInstanceExtensions(app.window, &count, nullptr)) {
        Fail(SDL_GetError());
    }
    std::vector<const char*> extensions(count);
    SDL_Vulkan_GetInstanceExtensions(app.window, &count, extensions.data());
    VkApplicationInfo application{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    application.pApplicationName = "bare_triangle";
    // Version 1.3 has dynamic rendering in core, so Record can begin rendering without render pass
    // or framebuffer objects.
    application.apiVersion = VK_API_VERSION_1_3;
    VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    info.pApplicationInfo = &application;
    info.enabledExtensionCount = count;
    info.ppEnabledExtensionNames = extensions.data();
    Check(vkCreateInstance(&info, nullptr, &app.instance), "vkCreateInstance");
    if (!SDL_Vulkan_CreateSurface(app.window, app.instance, &app.surface)) {
        Fail(SDL_GetError());
    }
}

// Takes the first device, in the order the loader lists them, that has a queue family able both to
// draw and to present to this surface. It then settles the surface format and the present mode,
// which CreateSwapchain reuses for each rebuild.
void CreateDevice(App& app) {
    uint32_t count = 0;
    vkEnumeratePhysicalDevices(app.instance, &count, nullptr);
    std::vector<VkPhysicalDevice> devices(count);
    vkEnumeratePhysicalDevices(app.instance, &count, devices.data());
    for (VkPhysicalDevice candidate : devices) {
        uint32_t families = 0;
        vkGetPhysicalDeviceQueueFamilyProperties(candidate, &families, nullptr);
        std::vector<VkQueueFamilyProperties> properties(families);
        vkGetPhysicalDeviceQueueFamilyProperties(candidate, &families, properties.data());
        for (uint32_t i = 0; i < families; ++i) {
            VkBool32 present = VK_FALSE;
            vkGetPhysicalDeviceSurfaceSupportKHR(candidate, i, app.surface, &present);
            // Asking one family for both abilities lets a single queue do all the work. The
            // swapchain images can then use exclusive sharing, and no barrier has to transfer
            // ownership between families.
            if ((properties[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) && present) {
                app.physical = candidate;
                app.family = i;
                break;
            }
        }
        // The break above leaves just the loop over families. This one stops the search over
        // devices, so a later device cannot replace the first match.
        if (app.physical != VK_NULL_HANDLE) {
            break;
        }
    }
    if (app.physical == VK_NULL_HANDLE) {
        Fail("no device presents to the window");
    }
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queue_info{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    queue_info.queueFamilyIndex = app.family;
    queue_info.queueCount = 1;
    queue_info.pQueuePriorities = &priority;
    VkPhysicalDeviceVulkan13Features features13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
    // Dynamic rendering must be switched on explicitly even on a 1.3 device. Without it, neither
    // vkCmdBeginRendering in Record nor the pipelines built with no render pass would be valid.
    features13.dynamicRendering = VK_TRUE;
    const char* extension = VK_KHR_SWAPCHAIN_EXTENSION_NAME;
    VkDeviceCreateInfo info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    info.pNext = &features13;
    info.queueCreateInfoCount = 1;
    info.pQueueCreateInfos = &queue_info;
    info.enabledExtensionCount = 1;
    info.ppEnabledExtensionNames = &extension;
    Check(vkCreateDevice(app.physical, &info, nullptr, &app.device), "vkCreateDevice");
    vkGetDeviceQueue(app.device, app.family, 0, &app.queue);

    uint32_t formats = 0;
    vkGetPhysicalDeviceSurfaceFormatsKHR(app.physical, app.surface, &formats, nullptr);
    std::vector<VkSurfaceFormatKHR> format_list(formats);
    vkGetPhysicalDeviceSurfaceFormatsKHR(app.physical, app.surface, &formats, format_list.data());
    const auto eight_bit = std::find_if(format_list.begin(), format_list.end(), [](const auto& f) {
        return f.format == VK_FORMAT_B8G8R8A8_UNORM || f.format == VK_FORMAT_R8G8B8A8_UNORM;
    });
    if (eight_bit == format_list.end()) {
        Fail("no 8-bit UNORM surface format");
    }
    // Keeps the UNORM entry as the fallback in case the list has no sRGB format with the same
    // channel order.
    app.surface_format = *eight_bit;
    // The blit encodes into an sRGB swapchain image, as qm-runner's present
    // encodes through an sRGB view of its UNORM one.
    const VkFormat srgb = eight_bit->format == VK_FORMAT_B8G8R8A8_UNORM ? VK_FORMAT_B8G8R8A8_SRGB
                                                                        : VK_FORMAT_R8G8B8A8_SRGB;
    const auto twin = std::find_if(format_list.begin(), format_list.end(),
                                   [srgb](const auto& f) { return f.format == srgb; });
    if (twin != format_list.end()) {
        // Copies the whole entry, so the colour space is the one the surface listed with this
        // format. With B8G8R8A8_UNORM found first, only B8G8R8A8_SRGB counts as its twin, and an
        // R8G8B8A8_SRGB entry is passed over.
        app.surface_format = *twin;
    }
    uint32_t modes = 0;
    vkGetPhysicalDeviceSurfacePresentModesKHR(app.physical, app.surface, &modes, nullptr);
    std::vector<VkPresentModeKHR> mode_list(modes);
    vkGetPhysicalDeviceSurfacePresentModesKHR(app.physical, app.surface, &modes, mode_list.data());
    if (std::find(mode_list.begin(), mode_list.end(), VK_PRESENT_MODE_MAILBOX_KHR) !=
        mode_list.end()) {
        app.present_mode = VK_PRESENT_MODE_MAILBOX_KHR;
    }
}

VkSemaphore MakeSemaphore(VkDevice device) {
    const VkSemaphoreCreateInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    VkSemaphore semaphore = VK_NULL_HANDLE;
    Check(vkCreateSemaphore(device, &info, nullptr, &semaphore), "vkCreateSemaphore");
    return semaphore;
}

// Expects the GPU to have finished with the semaphores; both callers wait for the device to go
// idle first. It leaves the swapchain handle alone, so the caller destroys that next.
void DestroySwapchainParts(App& app) {
    for (VkSemaphore semaphore : app.swapchain.rendered) {
        vkDestroySemaphore(app.device, semaphore, nullptr);
    }
    app.swapchain.rendered.clear();
    app.swapchain.images.clear();
}

// Serves both the first build and later rebuilds. The new swapchain is created while the old one
// still exists, the old parts are then released, and the image list and semaphores are filled
// afresh. Format and present mode stay as CreateDevice chose them.
void CreateSwapchain(App& app) {
    VkSurfaceCapabilitiesKHR caps{};
    Check(vkGetPhysicalDeviceSurfaceCapabilitiesKHR(app.physical, app.surface, &caps),
          "surface capabilities");
    VkExtent2D extent = caps.currentExtent;
    // A width of UINT32_MAX is Vulkan's way of saying that the surface takes its size from the
    // swapchain. The window's drawable size in pixels is used in that case.
    if (extent.width == UINT32_MAX) {
        int w = 0, h = 0;
        SDL_Vulkan_GetDrawableSize(app.window, &w, &h);
        extent = {static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
    }
    uint32_t images = caps.minImageCount + 1;
    // A maximum of 0 means there is no upper limit. A minimum of 2 with maximum 0 asks for 3
    // images, while a minimum of 2 with maximum 2 is held to 2.
    if (caps.maxImageCount != 0) {
        images = std::min(images, caps.maxImageCount);
    }
    VkSwapchainCreateInfoKHR info{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
    info.surface = app.surface;
    info.minImageCount = images;
    info.imageFormat = app.surface_format.format;
    info.imageColorSpace = app.surface_format.colorSpace;
    info.imageExtent = extent;
    info.imageArrayLayers = 1;
    // Transfer destination is the usage Record depends on, because the swapchain image is filled
    // by a blit and never drawn to.
    info.imageUsage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.preTransform = caps.currentTransform;
    info.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    info.presentMode = app.present_mode;
    info.clipped = VK_TRUE;
    // Null on the first build. On a rebuild, naming the old swapchain retires it and allows the
    // window's surface to pass to the new one, so it has to be destroyed after this call and not
    // before.
    info.oldSwapchain = app.swapchain.handle;
    VkSwapchainKHR made = VK_NULL_HANDLE;
    Check(vkCreateSwapchainKHR(app.device, &info, nullptr, &made), "vkCreateSwapchainKHR");
    if (app.swapchain.handle != VK_NULL_HANDLE) {
        // Submitted frames may still be using the old images and semaphores, so the device is
        // drained before they go.
        vkDeviceWaitIdle(app.device);
        DestroySwapchainParts(app);
        vkDestroySwapchainKHR(app.device, app.swapchain.handle, nullptr);
    }
    app.swapchain.handle = made;
    app.swapchain.extent = extent;
    // The implementation may create more images than were asked for, so the real count is read
    // back. It sets the length of both lists, which Frame indexes with the same acquired index.
    uint32_t count = 0;
    vkGetSwapchainImagesKHR(app.device, made, &count, nullptr);
    app.swapchain.images.resize(count);
    vkGetSwapchainImagesKHR(app.device, made, &count, app.swapchain.images.data());
    for (uint32_t i = 0; i < count; ++i) {
        app.swapchain.rendered.push_back(MakeSemaphore(app.device));
    }
}

// Makes the single offscreen image, its memory and its view. Its size is fixed by the constants
// and does not follow the window, so a swapchain rebuild leaves it untouched.
void CreateTarget(App& app) {
    VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = kTargetFormat;
    info.extent = {kTargetWidth, kTargetHeight, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    // The two usages match the two halves of a frame: drawn to as a colour attachment, then read
    // as the source of the blit.
    info.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    Check(vkCreateImage(app.device, &info, nullptr, &app.target), "vkCreateImage");
    VkMemoryRequirements needs{};
    vkGetImageMemoryRequirements(app.device, app.target, &needs);
    VkPhysicalDeviceMemoryProperties memory{};
    vkGetPhysicalDeviceMemoryProperties(app.physical, &memory);
    uint32_t type = UINT32_MAX;
    // Bit i of memoryTypeBits says whether type i may back this image. With bits 0110, type 1 not
    // device-local and type 2 device-local, the loop passes over 0 and 1, picks 2 and stops.
    for (uint32_t i = 0; i < memory.memoryTypeCount && type == UINT32_MAX; ++i) {
        if ((needs.memoryTypeBits & (1u << i)) &&
            (memory.memoryTypes[i].propertyFlags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT)) {
            type = i;
        }
    }
    if (type == UINT32_MAX) {
        Fail("no device-local memory for the target");
    }
    VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    // The driver's size is used instead of width x height x 4 (8294400 bytes), since optimal
    // tiling may need padding.
    allocate.allocationSize = needs.size;
    allocate.memoryTypeIndex = type;
    Check(vkAllocateMemory(app.device, &allocate, nullptr, &app.target_memory), "vkAllocateMemory");
    Check(vkBindImageMemory(app.device, app.target, app.target_memory, 0), "vkBindImageMemory");
    VkImageViewCreateInfo view{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    view.image = app.target;
    view.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view.format = kTargetFormat;
    view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    Check(vkCreateImageView(app.device, &view, nullptr, &app.target_view), "vkCreateImageView");
}

// The length is in bytes although the code is made of 32-bit words. Callers pass sizeof of the
// shader array itself; a pointer in its place would give the size of the pointer. The caller owns
// the module it gets back.
VkShaderModule MakeModule(VkDevice device, const uint32_t* words, size_t bytes) {
    VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    info.codeSize = bytes;
    info.pCode = words;
    VkShaderModule module = VK_NULL_HANDLE;
    Check(vkCreateShaderModule(device, &info, nullptr, &module), "vkCreateShaderModule");
    return module;
}

/// The user register k of varied draw d, as the guest computes it.
float VariedUserData(uint32_t d, uint32_t k) {
    // The remainder runs from 0 to 63, so results lie between 0.1 and 0.9. For k = 0, draw 1 gives
    // 7 and about 0.189, draw 9 gives 63 and 0.9, and draw 10 wraps from 70 to 6 and gives about
    // 0.176.
    return 0.1f + 0.8f * static_cast<float>((7u * d + 19u * k) % 64u) / 63.0f;
}

/// The blend state of varied pipeline p: none; ONE + ONE; SRC_ALPHA,
/// ONE_MINUS_SRC_ALPHA; ONE, ONE_MINUS_SRC_ALPHA (colour and alpha alike).
VkPipelineColorBlendAttachmentState VariedBlend(uint32_t p) {
    VkPipelineColorBlendAttachmentState state{};
    // The write mask is needed even with blending off, because a zero mask would discard the
    // colour output of pipeline 0.
    state.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                           VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
    if (p == 0) {
        return state;
    }
    // Pipeline 2 is the one that scales its source by alpha. Pipelines 1 and 3 both take the
    // source whole and differ in the destination factor below.
    const VkBlendFactor source = p == 2 ? VK_BLEND_FACTOR_SRC_ALPHA : VK_BLEND_FACTOR_ONE;
    const VkBlendFactor destination =
        p == 1 ? VK_BLEND_FACTOR_ONE : VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    state.blendEnable = VK_TRUE;
    state.srcColorBlendFactor = source;
    state.dstColorBlendFactor = destination;
    state.colorBlendOp = VK_BLEND_OP_ADD;
    state.srcAlphaBlendFactor = source;
    state.dstAlphaBlendFactor = destination;
    state.alphaBlendOp = VK_BLEND_OP_ADD;
    return state;
}

// Builds one pipeline, or in varied mode four, from a single create-info structure. The structure
// holds pointers to the local state blocks, so these must outlive the create calls, and changing a
// block in place changes what the next call builds. Needs app.draws and app.varied to be set
// beforehand.
void CreatePipeline(App& app) {
    // Four floats from offset 0, 16 bytes, for the fragment stage. The vkCmdPushConstants call in
    // Record must keep to the same stage, offset and size. The other modes push nothing and get a
    // layout with no range.
    const VkPushConstantRange push{VK_SHADER_STAGE_FRAGMENT_BIT, 0, 4 * sizeof(float)};
    VkPipelineLayoutCreateInfo layout_info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    if (app.varied) {
        layout_info.pushConstantRangeCount = 1;
        layout_info.pPushConstantRanges = &push;
    }
    Check(vkCreatePipelineLayout(app.device, &layout_info, nullptr, &app.layout), "layout");
    // A varied run also has a draw count above 0, so varied has to be tested first or the plain
    // many-draws shader would be chosen.
    const VkShaderModule vertex =
        app.varied ? MakeModule(app.device, BARE_VARIED_VERT, sizeof(BARE_VARIED_VERT))
        : app.draws > 0 ? MakeModule(app.device, BARE_DRAWS_VERT, sizeof(BARE_DRAWS_VERT))
                        : MakeModule(app.device, BARE_TRIANGLE_VERT, sizeof(BARE_TRIANGLE_VERT));
    const VkShaderModule fragment =
        app.varied ? MakeModule(app.device, BARE_VARIED_FRAG, sizeof(BARE_VARIED_FRAG))
                   : MakeModule(app.device, BARE_TRIANGLE_FRAG, sizeof(BARE_TRIANGLE_FRAG));
    std::array<VkPipelineShaderStageCreateInfo, 2> stages{};
    stages[0] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0,
                 VK_SHADER_STAGE_VERTEX_BIT, vertex, "main", nullptr};
    stages[1] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0,
                 VK_SHADER_STAGE_FRAGMENT_BIT, fragment, "main", nullptr};
    // Left empty because no vertex buffers are bound. The first-vertex argument of each draw is
    // what tells the vertex shader which triangle it is working on.
    const VkPipelineVertexInputStateCreateInfo vertex_input{
        VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    VkPipelineInputAssemblyStateCreateInfo assembly{
        VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    // Viewport and scissor are baked in at the target's size, not the window's. No dynamic state
    // is needed, and the pipelines stay valid when the swapchain is rebuilt at another size.
    const VkViewport viewport{0.0f, 0.0f, kTargetWidth, kTargetHeight, 0.0f, 1.0f};
    const VkRect2D scissor{{0, 0}, {kTargetWidth, kTargetHeight}};
    VkPipelineViewportStateCreateInfo viewport_state{
        VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    viewport_state.viewportCount = 1;
    viewport_state.pViewports = &viewport;
    viewport_state.scissorCount = 1;
    viewport_state.pScissors = &scissor;
    VkPipelineRasterizationStateCreateInfo raster{
        VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    raster.cullMode = VK_CULL_MODE_NONE;
    raster.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo multisample{
        VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkPipelineColorBlendAttachmentState attachment{};
    attachment.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                                VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
    VkPipelineColorBlendStateCreateInfo blend{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    blend.attachmentCount = 1;
    blend.pAttachments = &attachment;
    // Takes the place of a render pass: it names the attachment format the pipeline will draw to,
    // which must agree with the view that Record begins rendering on.
    VkPipelineRenderingCreateInfo rendering{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
    rendering.colorAttachmentCount = 1;
    rendering.pColorAttachmentFormats = &kTargetFormat;
    VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    info.pNext = &rendering;
    info.stageCount = static_cast<uint32_t>(stages.size());
    info.pStages = stages.data();
    info.pVertexInputState = &vertex_input;
    info.pInputAssemblyState = &assembly;
    info.pViewportState = &viewport_state;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pColorBlendState = &blend;
    info.layout = app.layout;
    if (!app.varied) {
        Check(vkCreateGraphicsPipelines(app.device, VK_NULL_HANDLE, 1, &info, nullptr,
                                        &app.pipeline),
              "vkCreateGraphicsPipelines");
    }
    // The varied pipelines: the fragment program's specialisation and the
    // blend state of their own.
    const VkSpecializationMapEntry entry{0, 0, sizeof(int32_t)};
    // The loop condition includes app.varied, so nothing is built here in the other modes. Each
    // pass gives the fragment stage a different value for specialization constant 0, and p = 2,
    // for instance, pairs program 2 with alpha blending.
    for (uint32_t p = 0; app.varied && p < kVariedPipelines; ++p) {
        const int32_t program = static_cast<int32_t>(p);
        const VkSpecializationInfo special{1, &entry, sizeof(program), &program};
        // The value and its description live for one pass of the loop, which is long enough
        // because the create call below reads them before it returns.
        stages[1].pSpecializationInfo = &special;
        // Overwrites the block that the blend state already points to, so info needs no other
        // change.
        attachment = VariedBlend(p);
        Check(vkCreateGraphicsPipelines(app.device, VK_NULL_HANDLE, 1, &info, nullptr,
                                        &app.varied_pipelines[p]),
              "vkCreateGraphicsPipelines");
    }
    // Pipelines do not refer to their modules once created, so these can go as soon as the last
    // pipeline is built.
    vkDestroyShaderModule(app.device, vertex, nullptr);
    vkDestroyShaderModule(app.device, fragment, nullptr);
}

void CreateFrames(App& app) {
    VkCommandPoolCreateInfo pool{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    // Lets Frame reset one command buffer by itself. Without this flag the whole pool would have
    // to be reset, including the buffer of the other frame in flight.
    pool.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pool.queueFamilyIndex = app.family;
    Check(vkCreateCommandPool(app.device, &pool, nullptr, &app.pool), "vkCreateCommandPool");
    VkCommandBufferAllocateInfo allocate{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    allocate.commandPool = app.pool;
    allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocate.commandBufferCount = kFramesInFlight;
    Check(vkAllocateCommandBuffers(app.device, &allocate, app.commands.data()), "command buffers");
    VkFenceCreateInfo fence{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    // Frame begins by waiting on its slot's fence. The first use of each slot has no earlier
    // submission to signal it, so an unsignalled fence would block for ever.
    fence.flags = VK_FENCE_CREATE_SIGNALED_BIT;
    for (uint32_t i = 0; i < kFramesInFlight; ++i) {
        Check(vkCreateFence(app.device, &fence, nullptr, &app.done[i]), "vkCreateFence");
        app.acquired[i] = MakeSemaphore(app.device);
    }
}

// Covers the single mip level and layer of a colour image and keeps it in the same queue family.
// The pipeline stages are not part of the barrier, so each caller passes stages that fit the
// access masks given here.
VkImageMemoryBarrier Barrier(VkImage image, VkAccessFlags from_access, VkAccessFlags to_access,
                             VkImageLayout from, VkImageLayout to) {
    VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    barrier.srcAccessMask = from_access;
    barrier.dstAccessMask = to_access;
    barrier.oldLayout = from;
    barrier.newLayout = to;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    return barrier;
}

// Writes a whole frame: target to attachment layout, clear and draws, target and swapchain image
// to transfer layouts, blit, then swapchain image to present layout. The buffer must have been
// reset and the image acquired, and the image's old contents are discarded.
void Record(App& app, VkCommandBuffer cmd, VkImage swap_image) {
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    Check(vkBeginCommandBuffer(cmd, &begin), "vkBeginCommandBuffer");
    // The previous frame's blit read the target: its clear waits for that.
    const VkImageMemoryBarrier to_draw =
        Barrier(app.target, VK_ACCESS_TRANSFER_READ_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    // Both frames in flight use the one target, and the barrier also reaches back to commands
    // submitted earlier to the same queue. The old layout is given as UNDEFINED, which drops the
    // previous picture; nothing is lost, as the clear replaces it.
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT,
                         VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0, 0, nullptr, 0, nullptr,
                         1, &to_draw);
    VkRenderingAttachmentInfo colour{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    colour.imageView = app.target_view;
    colour.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    colour.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    // The drawn result has to be stored because the blit reads it after rendering ends.
    colour.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    colour.clearValue.color = {{0.0f, 0.0f, 1.0f, 1.0f}};
    VkRenderingInfo rendering{VK_STRUCTURE_TYPE_RENDERING_INFO};
    rendering.renderArea = {{0, 0}, {kTargetWidth, kTargetHeight}};
    rendering.layerCount = 1;
    rendering.colorAttachmentCount = 1;
    rendering.pColorAttachments = &colour;
    vkCmdBeginRendering(cmd, &rendering);
    if (app.varied) {
        for (long i = 0; i < app.draws; ++i) {
            const uint32_t d = static_cast<uint32_t>(i);
            // Draws 0 to 5 bind pipelines 0, 1, 2, 3, 0, 1. The pipelines share one layout, so
            // binding another does not disturb the push-constant setup.
            vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS,
                              app.varied_pipelines[d % kVariedPipelines]);
            const std::array<float, 4> user{VariedUserData(d, 0), VariedUserData(d, 1),
                                            VariedUserData(d, 2), VariedUserData(d, 3)};
            vkCmdPushConstants(cmd, app.layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                               sizeof(user), user.data());
            // Draw d starts at vertex 3d, so draw 2 covers vertices 6, 7 and 8.
            vkCmdDraw(cmd, 3, 1, 3 * d, 0);
        }
    } else {
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, app.pipeline);
    }
    // Without a draw count this is the frame's one draw, and the loop below runs zero times. With
    // a count the reverse holds, and in varied mode both are skipped.
    if (!app.varied && app.draws == 0) {
        vkCmdDraw(cmd, 3, 1, 0, 0);
    }
    for (long i = 0; !app.varied && i < app.draws; ++i) {
        vkCmdDraw(cmd, 3, 1, static_cast<uint32_t>(3 * i), 0);
    }
    vkCmdEndRendering(cmd);

    const std::array to_blit{
        Barrier(app.target, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT,
                VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL),
        Barrier(swap_image, 0, VK_ACCESS_TRANSFER_WRITE_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL),
    };
    // The swapchain image's transition follows the acquire, waited for at
    // the transfer stage.
    vkCmdPipelineBarrier(cmd,
                         VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT |
                             VK_PIPELINE_STAGE_TRANSFER_BIT,
                         VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr,
                         static_cast<uint32_t>(to_blit.size()), to_blit.data());
    // The first corner of each region stays at zero, so the full target is stretched onto the full
    // swapchain image. At a window of 960 x 540 it is halved both ways, with linear filtering.
    VkImageBlit blit{};
    blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    blit.srcOffsets[1] = {static_cast<int32_t>(kTargetWidth), static_cast<int32_t>(kTargetHeight), 1};
    blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    blit.dstOffsets[1] = {static_cast<int32_t>(app.swapchain.extent.width),
                          static_cast<int32_t>(app.swapchain.extent.height), 1};
    vkCmdBlitImage(cmd, app.target, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, swap_image,
                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, VK_FILTER_LINEAR);
    // No destination access is given because the semaphore signalled by the submission makes the
    // image available to the presentation engine. The barrier is still needed for the layout that
    // presenting requires.
    const VkImageMemoryBarrier to_present =
        Barrier(swap_image, VK_ACCESS_TRANSFER_WRITE_BIT, 0, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT,
                         0, 0, nullptr, 0, nullptr, 1, &to_present);
    Check(vkEndCommandBuffer(cmd), "vkEndCommandBuffer");
}

/// One frame; false when the swapchain had to be made again first.
bool Frame(App& app, uint32_t slot) {
    // Once this returns, the GPU has finished the slot's previous submission, so its command
    // buffer and acquire semaphore can be used again. It also keeps the CPU from getting more than
    // two frames ahead.
    vkWaitForFences(app.device, 1, &app.done[slot], VK_TRUE, UINT64_MAX);
    uint32_t index = 0;
    const VkResult acquired = vkAcquireNextImageKHR(app.device, app.swapchain.handle, UINT64_MAX,
                                                    app.acquired[slot], VK_NULL_HANDLE, &index);
    if (acquired == VK_ERROR_OUT_OF_DATE_KHR) {
        // Nothing was acquired or submitted and the fence is still signalled, so main can call
        // again with the same slot and without counting a frame.
        CreateSwapchain(app);
        return false;
    }
    // A suboptimal swapchain still delivered an image and will signal the semaphore, so the frame
    // goes ahead. The present below decides whether to rebuild.
    if (acquired != VK_SUCCESS && acquired != VK_SUBOPTIMAL_KHR) {
        Fail("vkAcquireNextImageKHR", acquired);
    }
    // Reset only once a submission is certain to follow. If it came before the acquire, the early
    // return above would leave the fence unsignalled and the next wait on this slot would never
    // end.
    vkResetFences(app.device, 1, &app.done[slot]);
    const VkCommandBuffer cmd = app.commands[slot];
    vkResetCommandBuffer(cmd, 0);
    Record(app, cmd, app.swapchain.images[index]);
    // Matches the source stage of the barrier in Record that moves the swapchain image out of its
    // undefined layout. The two must be changed together, or that transition could run before the
    // image is released to the program.
    const VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_TRANSFER_BIT;
    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submit.waitSemaphoreCount = 1;
    submit.pWaitSemaphores = &app.acquired[slot];
    submit.pWaitDstStageMask = &wait_stage;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cmd;
    submit.signalSemaphoreCount = 1;
    // Chosen by image index, while the wait semaphore, fence and command buffer go by slot. The
    // two numbers need not agree, as there may be more images than slots.
    submit.pSignalSemaphores = &app.swapchain.rendered[index];
    Check(vkQueueSubmit(app.queue, 1, &submit, app.done[slot]), "vkQueueSubmit");
    VkPresentInfoKHR present{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
    present.waitSemaphoreCount = 1;
    present.pWaitSemaphores = &app.swapchain.rendered[index];
    present.swapchainCount = 1;
    present.pSwapchains = &app.swapchain.handle;
    present.pImageIndices = &index;
    const VkResult shown = vkQueuePresentKHR(app.queue, &present);
    if (shown == VK_ERROR_OUT_OF_DATE_KHR || shown == VK_SUBOPTIMAL_KHR) {
        // The frame has already been submitted, so it counts as shown and true is returned. The
        // rebuild prepares the swapchain for the next call.
        CreateSwapchain(app);
    } else if (shown != VK_SUCCESS) {
        Fail("vkQueuePresentKHR", shown);
    }
    return true;
}

// Goes from dependent objects back to what they were made from: device objects, then device,
// surface, instance and window. Expects a fully built App.
void Destroy(App& app) {
    vkDeviceWaitIdle(app.device);
    for (uint32_t i = 0; i < kFramesInFlight; ++i) {
        vkDestroyFence(app.device, app.done[i], nullptr);
        vkDestroySemaphore(app.device, app.acquired[i], nullptr);
    }
    // Frees the command buffers allocated from it as well, so they are not released separately.
    vkDestroyCommandPool(app.device, app.pool, nullptr);
    // Either this handle or the varied ones are null, depending on the mode. Vulkan ignores a null
    // handle here, so no test is needed.
    vkDestroyPipeline(app.device, app.pipeline, nullptr);
    for (VkPipeline pipeline : app.varied_pipelines) {
        vkDestroyPipeline(app.device, pipeline, nullptr);
    }
    vkDestroyPipelineLayout(app.device, app.layout, nullptr);
    vkDestroyImageView(app.device, app.target_view, nullptr);
    vkDestroyImage(app.device, app.target, nullptr);
    vkFreeMemory(app.device, app.target_memory, nullptr);
    DestroySwapchainParts(app);
    vkDestroySwapchainKHR(app.device, app.swapchain.handle, nullptr);
    vkDestroyDevice(app.device, nullptr);
    vkDestroySurfaceKHR(app.instance, app.surface, nullptr);
    vkDestroyInstance(app.instance, nullptr);
    SDL_DestroyWindow(app.window);
    SDL_Quit();
}

} // namespace

int main(int argc, char** argv) {
    const long frames = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 300;
    // strtol yields 0 for text that does not start with a number, so such an argument is refused
    // along with zero and negative counts.
    if (frames <= 0) {
        Fail("the frame count is not a positive number");
    }
    const long draws = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 0;
    // A given count must be at least 1, which keeps 0 free to mean the single triangle. Since the
    // varied word can only follow a count, varied mode always has at least one draw.
    if (argc > 2 && (draws <= 0 || draws > 20000)) {
        Fail("the draw count is not a number from 1 to 20000");
    }
    const bool varied = argc > 3 && std::strcmp(argv[3], "varied") == 0;
    if (argc > 3 && !varied) {
        Fail("the word after the draw count is not \"varied\"");
    }
    // Has to stay ahead of SDL_Init and of the Vulkan calls, which may start threads.
    Platform::HoldFreedHeapMemory();
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        Fail(SDL_GetError());
    }
    // The game window's size: 1920 x 1080 scaled down to fit the usable
    // desktop with 40 rows to spare, as qm-runner's window takes it.
    int width = static_cast<int>(kTargetWidth);
    int height = static_cast<int>(kTargetHeight);
    SDL_Rect usable{};
    // The bounds are used only when SDL reports a real area; otherwise the full size stands. The
    // 1.0 in the minimum prevents enlarging.
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0) {
        const double scale = std::min({static_cast<double>(usable.w) / width,
                                       static_cast<double>(usable.h - 40) / height, 1.0});
        // A usable area of 960 x 1000 gives scales of 0.5 and about 0.89, so the window becomes
        // 960 x 540. A scale of 0.25 would give 480 x 270, which the lower limits raise to 640 x
        // 360.
        width = std::max(640, static_cast<int>(width * scale));
        height = std::max(360, static_cast<int>(height * scale));
    }
    App app;
    // Both settings must be in place before CreatePipeline, which picks shaders, layout and
    // pipeline count from them.
    app.draws = draws;
    app.varied = varied;
    app.window = SDL_CreateWindow("Bare triangle", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                  width, height, SDL_WINDOW_VULKAN);
    if (app.window == nullptr) {
        Fail(SDL_GetError());
    }
    // The order matters: the device is chosen against the surface, the swapchain needs the device
    // and its format, and the target, pipelines and frame objects need the device.
    CreateInstance(app);
    CreateDevice(app);
    CreateSwapchain(app);
    CreateTarget(app);
    CreatePipeline(app);
    CreateFrames(app);
    std::printf("Bare triangle: window %ux%u, present mode %d\n", app.swapchain.extent.width,
                app.swapchain.extent.height, static_cast<int>(app.present_mode));
    std::fflush(stdout);
    uint32_t slot = 0;
    // The counter advances only after a presented frame, so a call that merely rebuilt the
    // swapchain does not shorten the run.
    for (long shown = 0; shown < frames;) {
        SDL_Event event;
        // Events are taken and dropped to keep the window responsive. A request to close it
        // therefore does not end the run, which stops at the frame count.
        while (SDL_PollEvent(&event)) {
        }
        if (!Frame(app, slot)) {
            continue;
        }
        // Alternates 0, 1, 0, 1, and is not reached when Frame returns false, so the slot whose
        // fence is still signalled is tried again.
        slot = (slot + 1) % kFramesInFlight;
        ++shown;
        std::printf("Flip %ld: %.6f s, CPU %.6f s\n", shown, Seconds(CLOCK_MONOTONIC),
                    Seconds(CLOCK_PROCESS_CPUTIME_ID));
        // Output to a pipe is normally held back in a buffer, so flushing lets a reader see each
        // line as its frame is presented.
        std::fflush(stdout);
    }
    Destroy(app);
    std::printf("Bare triangle: %ld frames presented\n", frames);
    return 0;
}
