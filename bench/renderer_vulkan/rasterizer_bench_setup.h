#pragma once

// What the benchmarks through a real rasterizer share: the test device, a
// command processor of its own, and direct memory mapped read-write in the
// game window through the runtime's memory services, with the fault handler
// installed and the GPU side of it on. Made once for the process.

#include <memory>

#include "../tests/runtime_memory/test_support.h"
#include "renderer_vulkan/device_test_support.h"
#include "runtime/fault/fault.h"
#include "runtime/memory/memory_services.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer.h"
#include "video_core/renderer_vulkan/transfers/vk_runtime.h"

namespace Vulkan::Bench {

struct RasterizerSetup {
    std::unique_ptr<DeviceTest::TestInstance> device;
    std::unique_ptr<MemoryTest::DirectBlock> block;
    VAddr base = 0;
    std::unique_ptr<Scheduler> scheduler;
    std::unique_ptr<Runtime> runtime;
    std::unique_ptr<AmdGpu::Liverpool> liverpool;
    std::unique_ptr<Rasterizer> rasterizer;

    /// Makes it all over `guest_size` bytes (the scheduler with its recorder
    /// when `use_recorder`); false, with what was made, without a device or
    /// the mapping.
    bool Make(u64 guest_size, bool use_recorder = false) {
        if (!DeviceTest::VulkanDeviceExists() || runtime_fault_install() != 0) {
            return false;
        }
        device = std::make_unique<DeviceTest::TestInstance>();
        const Instance& instance = *device->instance;
        constexpr u64 kAlign = 4ull << 20;
        block = std::make_unique<MemoryTest::DirectBlock>(guest_size, kAlign);
        void* at = nullptr;
        if (::Runtime::Memory::direct_map(&at, guest_size, MemoryTest::kReadWrite, 0,
                                          block->offset(), kAlign) != 0) {
            return false;
        }
        base = reinterpret_cast<VAddr>(at);
        scheduler = std::make_unique<Scheduler>(instance, use_recorder);
        runtime = std::make_unique<Runtime>(instance, *scheduler);
        liverpool = std::make_unique<AmdGpu::Liverpool>();
        rasterizer = std::make_unique<Rasterizer>(instance, *scheduler, *runtime, liverpool.get());
        runtime_fault_set_gpu_enabled(1);
        return true;
    }
};

} // namespace Vulkan::Bench
