#pragma once

// The stand-in provider's package table, generated at build time from the
// folder the build puts it in (QM_FAKE_FSR4VK_DIR).

#include <span>

#include "video_core/renderer_vulkan/vk_fsr4vk_package.h"

std::span<const Vulkan::Fsr4VkPackage::Row> FakeProviderTable();
