#pragma once

// The stand-in provider's package table, generated at build time from the
// folder the build puts it in (QM_FAKE_FSR4VK_DIR).

#include <dlfcn.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>

#include "fsr4vk/fake_provider.h"
#include "video_core/renderer_vulkan/upscaler/vk_fsr4vk_package.h"

std::span<const Vulkan::Fsr4VkPackage::Row> FakeProviderTable();

namespace Vulkan::Fsr4VkTest {

/// A private copy of the stand-in package, with a load counter file beside it.
class FakePackage {
public:
    FakePackage() {
        char pattern[] = "/tmp/qm-fsr4vk-XXXXXX";
        root = ::mkdtemp(pattern);
        folder = root / "fsr4vk";
        std::filesystem::copy(std::getenv("QM_FAKE_FSR4VK_DIR"), folder,
                              std::filesystem::copy_options::recursive);
        counter = root / "loads";
        std::ofstream{counter}.flush();
        setenv("QM_FAKE_PROVIDER_LOADS", counter.c_str(), 1);
    }
    ~FakePackage() {
        unsetenv("QM_FAKE_PROVIDER_LOADS");
        std::error_code ignored;
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(root, ignored);
    }

    std::filesystem::path Library() const { return folder / "libneuralsr-provider.so"; }
    size_t Loads() const { return static_cast<size_t>(std::filesystem::file_size(counter)); }

    /// The stand-in's record, through the handle the loader already holds.
    FakeProviderState* State() const {
        void* handle = ::dlopen(Library().c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (handle == nullptr) {
            return nullptr;
        }
        auto get = reinterpret_cast<FakeProviderState* (*)()>(
            ::dlsym(handle, "FakeProviderGetState"));
        ::dlclose(handle);
        return get != nullptr ? get() : nullptr;
    }

    std::filesystem::path root;
    std::filesystem::path folder;
    std::filesystem::path counter;
};

} // namespace Vulkan::Fsr4VkTest
