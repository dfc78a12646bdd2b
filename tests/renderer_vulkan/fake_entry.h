#pragma once

// A test's own function in place of one entry of the process-wide Vulkan-Hpp
// dispatcher, for the lifetime of the object.

#include "video_core/renderer_vulkan/device/vk_common.h"

namespace Vulkan {

template <auto Member, typename Fn>
struct FakeEntry {
    explicit FakeEntry(Fn fake) : saved{VULKAN_HPP_DEFAULT_DISPATCHER.*Member} {
        VULKAN_HPP_DEFAULT_DISPATCHER.*Member = fake;
    }
    ~FakeEntry() { VULKAN_HPP_DEFAULT_DISPATCHER.*Member = saved; }
    FakeEntry(const FakeEntry&) = delete;
    FakeEntry& operator=(const FakeEntry&) = delete;
    Fn saved;
};

} // namespace Vulkan
