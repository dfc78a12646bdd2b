#include "coop_hooks/hook_functions.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <sys/mman.h>

#include "qmcoop/guest_hooks.h"
#include "runtime/memory/memory_map.h"
#include "support/temp_dir.h"

namespace HookTest {

namespace {

const std::string& FunctionBytes() {
    static const std::string bytes = [] {
        const char* path = std::getenv("QM_HOOK_FUNCTIONS");
        std::string read = path != nullptr ? QmTest::ReadFile(path) : std::string();
        if (read.empty()) {
            throw std::runtime_error("QM_HOOK_FUNCTIONS names no assembled functions");
        }
        return read;
    }();
    return bytes;
}

} // namespace

HookImage::HookImage(u64 code_area_bytes, Area area) {
    void* image = runtime_low_map(kImageBytes, 7);
    void* code = area == Area::Near
                     ? runtime_low_map(code_area_bytes, 7)
                     : ::mmap(nullptr, code_area_bytes, PROT_READ | PROT_WRITE | PROT_EXEC,
                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (image == nullptr || code == nullptr || code == MAP_FAILED) {
        throw std::runtime_error("no memory for the hook image");
    }
    const std::string& bytes = FunctionBytes();
    std::memcpy(image, bytes.data(), bytes.size());
    base_ = reinterpret_cast<u64>(image);
    code_area_ = reinterpret_cast<u64>(code);
    if (!Core::RegisterPatchModule(base_, kImageBytes, code, code_area_bytes)) {
        throw std::runtime_error("the hook image could not be registered");
    }
}

std::vector<u8> HookImage::Bytes(u64 offset, std::size_t count) const {
    const auto* p = reinterpret_cast<const u8*>(at(offset));
    return {p, p + count};
}

u64 HookImage::CodeBytes() const {
    return Core::PatchModuleUsage(base_).value().code_bytes;
}

} // namespace HookTest
