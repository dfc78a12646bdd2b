#pragma once

// A wrapped dispatcher for tests: while a `RecordedCalls::Scope` lives, the
// listed entry points of the process-wide Vulkan-Hpp dispatcher record every
// call they receive (name, command buffer, arguments) and then pass it on to
// the driver. A test may pass command-buffer calls on or swallow them
// (`forward_commands`), and may put its own function in place of any wrapped
// entry point (`Hook<&vk::DispatchLoaderDynamic::vkXxx>::replacement`), for
// example to return a failure.
//
// Arguments are kept as numbers: integers and enumerations as their value,
// floats as their value (exactly representable in a double), handles and
// pointers as their address, and a few structures (rendering and submission
// infos, dependency infos, clears, viewport and mask arrays) as the fields the tests
// read, listed at `Describe`. To wrap another entry point add it to `QM_RECORDED_ENTRIES`.

#include <atomic>
#include <bit>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "video_core/renderer_vulkan/device/vk_common.h"

#define QM_RECORDED_ENTRIES(X)                                                                 \
    X(vkCmdBeginRendering)                                                                     \
    X(vkCmdEndRendering)                                                                       \
    X(vkCmdSetViewportWithCount)                                                               \
    X(vkCmdSetScissorWithCount)                                                                \
    X(vkCmdSetDepthTestEnable)                                                                 \
    X(vkCmdSetDepthWriteEnable)                                                                \
    X(vkCmdSetDepthCompareOp)                                                                  \
    X(vkCmdSetDepthBoundsTestEnable)                                                           \
    X(vkCmdSetDepthBounds)                                                                     \
    X(vkCmdSetDepthBiasEnable)                                                                 \
    X(vkCmdSetDepthBias)                                                                       \
    X(vkCmdSetStencilTestEnable)                                                               \
    X(vkCmdSetStencilOp)                                                                       \
    X(vkCmdSetStencilReference)                                                                \
    X(vkCmdSetStencilWriteMask)                                                                \
    X(vkCmdSetStencilCompareMask)                                                              \
    X(vkCmdSetPrimitiveRestartEnable)                                                          \
    X(vkCmdSetRasterizerDiscardEnable)                                                         \
    X(vkCmdSetCullMode)                                                                        \
    X(vkCmdSetFrontFace)                                                                       \
    X(vkCmdSetBlendConstants)                                                                  \
    X(vkCmdSetColorWriteMaskEXT)                                                               \
    X(vkCmdSetLineWidth)                                                                       \
    X(vkCmdFillBuffer)                                                                         \
    X(vkCmdCopyBuffer)                                                                         \
    X(vkCmdPipelineBarrier)                                                                    \
    X(vkCmdPipelineBarrier2)                                                                   \
    X(vkCmdUpdateBuffer)                                                                       \
    X(vkCmdCopyImage)                                                                          \
    X(vkCmdCopyBufferToImage)                                                                  \
    X(vkCmdCopyImageToBuffer)                                                                  \
    X(vkCmdResolveImage)                                                                       \
    X(vkCmdClearColorImage)                                                                    \
    X(vkCmdClearAttachments)                                                                   \
    X(vkCmdDraw)                                                                               \
    X(vkCmdWriteTimestamp2)                                                                    \
    X(vkGetBufferDeviceAddress)                                                                \
    X(vkBeginCommandBuffer)                                                                    \
    X(vkEndCommandBuffer)                                                                      \
    X(vkQueueSubmit)                                                                           \
    X(vkWaitSemaphores)                                                                        \
    X(vkWaitForFences)                                                                         \
    X(vkCreateSemaphore)                                                                       \
    X(vkGetSemaphoreCounterValue)                                                              \
    X(vkAllocateDescriptorSets)                                                                \
    X(vkCreateDescriptorPool)                                                                  \
    X(vkResetDescriptorPool)                                                                   \
    X(vkAcquireNextImageKHR)                                                                   \
    X(vkQueuePresentKHR)                                                                       \
    X(vkCreateSwapchainKHR)                                                                    \
    X(vkDestroySwapchainKHR)                                                                   \
    X(vkDeviceWaitIdle)                                                                        \
    X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR)                                               \
    X(vkGetPhysicalDeviceSurfaceFormatsKHR)

namespace Vulkan::RecordedCalls {

struct Call {
    std::string name;
    VkCommandBuffer cmdbuf = VK_NULL_HANDLE;  ///< the first argument when it is one
    std::vector<double> args;
};

/// The calls seen so far, in order, from every thread.
class Log {
public:
    static Log& Get() {
        static Log log;
        return log;
    }

    void Add(Call call) {
        std::scoped_lock lock{mutex};
        calls.push_back(std::move(call));
    }
    std::vector<Call> All() const {
        std::scoped_lock lock{mutex};
        return calls;
    }
    void Clear() {
        std::scoped_lock lock{mutex};
        calls.clear();
    }

    /// False: command-buffer calls (vkCmd*) are recorded and not passed on.
    std::atomic<bool> forward_commands{true};

private:
    mutable std::mutex mutex;
    std::vector<Call> calls;
};

// How arguments become numbers.
inline void Describe(std::vector<double>& out, float value) {
    out.push_back(value);
}
inline void Describe(std::vector<double>& out, const float* blend_constants) {
    out.insert(out.end(), blend_constants, blend_constants + 4);
}
inline void Describe(std::vector<double>& out, const VkRenderingInfo* info) {
    // colour count, has depth, has stencil, layers, width, height, then the
    // load op of each colour attachment, of depth and of stencil.
    out.push_back(info->colorAttachmentCount);
    out.push_back(info->pDepthAttachment != nullptr);
    out.push_back(info->pStencilAttachment != nullptr);
    out.push_back(info->layerCount);
    out.push_back(info->renderArea.extent.width);
    out.push_back(info->renderArea.extent.height);
    for (uint32_t i = 0; i < info->colorAttachmentCount; ++i) {
        out.push_back(info->pColorAttachments[i].loadOp);
    }
    if (info->pDepthAttachment != nullptr) {
        out.push_back(info->pDepthAttachment->loadOp);
    }
    if (info->pStencilAttachment != nullptr) {
        out.push_back(info->pStencilAttachment->loadOp);
    }
}
inline void Describe(std::vector<double>& out, const VkClearAttachment* attachment) {
    // The first attachment's aspect mask and colour attachment index.
    out.push_back(attachment->aspectMask);
    out.push_back(attachment->colorAttachment);
}
inline void Describe(std::vector<double>& out, const VkClearRect* rect) {
    // The first rectangle's width, height, first layer and layer count.
    out.push_back(rect->rect.extent.width);
    out.push_back(rect->rect.extent.height);
    out.push_back(rect->baseArrayLayer);
    out.push_back(rect->layerCount);
}
inline void Describe(std::vector<double>& out, const VkSubmitInfo* submits) {
    // The first submission's wait count, command buffer count and signal count.
    out.push_back(submits->waitSemaphoreCount);
    out.push_back(submits->commandBufferCount);
    out.push_back(submits->signalSemaphoreCount);
}
inline void Describe(std::vector<double>& out, const VkSwapchainCreateInfoKHR* info) {
    // minimum image count, format, colour space, width, height, usage,
    // present mode, whether anything is chained.
    out.push_back(info->minImageCount);
    out.push_back(info->imageFormat);
    out.push_back(info->imageColorSpace);
    out.push_back(info->imageExtent.width);
    out.push_back(info->imageExtent.height);
    out.push_back(info->imageUsage);
    out.push_back(info->presentMode);
    out.push_back(info->pNext != nullptr);
}
inline void Describe(std::vector<double>& out, const VkPresentInfoKHR* info) {
    // wait count, the first wait semaphore, swapchain count, the first image
    // index, whether anything is chained.
    out.push_back(info->waitSemaphoreCount);
    out.push_back(static_cast<double>(reinterpret_cast<std::uintptr_t>(
        info->waitSemaphoreCount != 0 ? info->pWaitSemaphores[0] : VK_NULL_HANDLE)));
    out.push_back(info->swapchainCount);
    out.push_back(info->swapchainCount != 0 ? info->pImageIndices[0] : 0);
    out.push_back(info->pNext != nullptr);
}
inline void Describe(std::vector<double>& out, const VkDependencyInfo* info) {
    // memory barrier count, buffer barrier count, image barrier count, then
    // the first memory barrier's source stage and access masks (0 without one).
    out.push_back(info->memoryBarrierCount);
    out.push_back(info->bufferMemoryBarrierCount);
    out.push_back(info->imageMemoryBarrierCount);
    out.push_back(info->memoryBarrierCount != 0
                      ? static_cast<double>(info->pMemoryBarriers[0].srcStageMask)
                      : 0.0);
    out.push_back(info->memoryBarrierCount != 0
                      ? static_cast<double>(info->pMemoryBarriers[0].srcAccessMask)
                      : 0.0);
}
template <typename T>
void Describe(std::vector<double>& out, T value) {
    if constexpr (std::is_pointer_v<T>) {
        out.push_back(static_cast<double>(reinterpret_cast<std::uintptr_t>(value)));
    } else if constexpr (std::is_enum_v<T>) {
        out.push_back(static_cast<double>(static_cast<std::underlying_type_t<T>>(value)));
    } else {
        out.push_back(static_cast<double>(value));
    }
}

template <auto Member, typename Fn = std::remove_reference_t<
                           decltype(std::declval<vk::DispatchLoaderDynamic&>().*Member)>>
struct Hook;

template <auto Member, typename R, typename... Args>
struct Hook<Member, R (*)(Args...)> {
    using Fn = R (*)(Args...);
    static inline Fn original = nullptr;
    /// Called in place of the driver when set.
    static inline Fn replacement = nullptr;
    static inline const char* name = nullptr;

    static R VKAPI_PTR Call(Args... args) {
        RecordedCalls::Call call{name};
        if constexpr (sizeof...(Args) > 0) {
            using First = std::tuple_element_t<0, std::tuple<Args...>>;
            if constexpr (std::is_same_v<First, VkCommandBuffer>) {
                call.cmdbuf = std::get<0>(std::tuple<Args...>{args...});
            }
        }
        (Describe(call.args, args), ...);
        Log::Get().Add(std::move(call));
        if (replacement != nullptr) {
            return replacement(args...);
        }
        if (std::string_view{name}.starts_with("vkCmd") &&
            !Log::Get().forward_commands.load()) {
            if constexpr (std::is_void_v<R>) {
                return;
            } else {
                return R{};
            }
        }
        return original(args...);
    }
    static void Install(const char* entry) {
        name = entry;
        original = VULKAN_HPP_DEFAULT_DISPATCHER.*Member;
        replacement = nullptr;
        if (original != nullptr) {
            VULKAN_HPP_DEFAULT_DISPATCHER.*Member = &Call;
        }
    }
    static void Restore() {
        if (original != nullptr) {
            VULKAN_HPP_DEFAULT_DISPATCHER.*Member = original;
        }
        replacement = nullptr;
    }
};

/// A stand-in for vkCmdSetAttachmentFeedbackLoopEnableEXT, which the
/// installed dispatcher does not carry: it only records the call.
inline VKAPI_ATTR void VKAPI_CALL SetAttachmentFeedbackLoopEnable(VkCommandBuffer cmdbuf,
                                                                  VkImageAspectFlags aspects) {
    Log::Get().Add(Call{"vkCmdSetAttachmentFeedbackLoopEnableEXT", cmdbuf,
                        {static_cast<double>(aspects)}});
}

/// Wraps the listed entry points for its lifetime; install it after the
/// device exists (the dispatcher has its device entries then).
class Scope {
public:
    Scope() {
        Log::Get().Clear();
        Log::Get().forward_commands = true;
#define QM_RECORDED_INSTALL(entry) Hook<&vk::DispatchLoaderDynamic::entry>::Install(#entry);
        QM_RECORDED_ENTRIES(QM_RECORDED_INSTALL)
#undef QM_RECORDED_INSTALL
    }
    ~Scope() {
#define QM_RECORDED_RESTORE(entry) Hook<&vk::DispatchLoaderDynamic::entry>::Restore();
        QM_RECORDED_ENTRIES(QM_RECORDED_RESTORE)
#undef QM_RECORDED_RESTORE
        Log::Get().forward_commands = true;
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

    std::vector<Call> Calls() const { return Log::Get().All(); }
    /// The calls of that name, in order.
    std::vector<Call> Calls(std::string_view name) const {
        std::vector<Call> found;
        for (Call& call : Log::Get().All()) {
            if (call.name == name) {
                found.push_back(std::move(call));
            }
        }
        return found;
    }
    size_t Count(std::string_view name) const { return Calls(name).size(); }
    /// The names of the command-buffer calls, in order.
    std::vector<std::string> CommandNames() const {
        std::vector<std::string> names;
        for (const Call& call : Log::Get().All()) {
            if (call.name.starts_with("vkCmd")) {
                names.push_back(call.name);
            }
        }
        return names;
    }
    void Clear() { Log::Get().Clear(); }
    void ForwardCommands(bool forward) { Log::Get().forward_commands = forward; }
};

} // namespace Vulkan::RecordedCalls
