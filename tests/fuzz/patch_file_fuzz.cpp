// The patch file ("QMPATCH2") applied to a fixed image (patch_fuzz_layout.h)
// the way qm-runner applies it after the relocations.
//
// Beyond "no crash": an accepted file changed bytes only inside the segments
// or the code's padding up to its next 4 KiB boundary, never a slot that an
// import relocation owns, and every relative slot it changed holds a pointer
// into the image; no descriptor stays open either way.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "loader_fuzz_support.h"
#include "patch_fuzz_layout.h"
#include "runtime/loader/boot_file.h"
#include "runtime/runtime_state.h"

namespace {

using PatchFuzz::kMappedSize;
using PatchFuzz::kRelocations;
using PatchFuzz::kSegments;

[[noreturn]] void Finding(const char* what) {
    std::fprintf(stderr, "patch_file_fuzz: %s\n", what);
    std::abort();
}

std::uint8_t Pattern(std::uint64_t offset) {
    return static_cast<std::uint8_t>(offset * 131 + 7);
}

bool InsideSlot(std::uint64_t offset, const BootRelocation& r) {
    return offset >= r.offset && offset < r.offset + 8;
}

void CheckChanges(const std::uint8_t* image) {
    const SegmentIndex in_segment(kSegments.data(), kSegments.size());
    const SegmentIndex in_code(kSegments.data(), kSegments.size(), kSegmentExecute, 4096);
    for (std::uint64_t at = 0; at < kMappedSize; ++at) {
        if (image[at] == Pattern(at)) {
            continue;
        }
        if (!in_segment.Contains(at, 1) && !in_code.Contains(at, 1)) {
            Finding("a patch wrote outside the segments and the code padding");
        }
        for (const BootRelocation& r : kRelocations) {
            if (r.kind != 0 && InsideSlot(at, r)) {
                Finding("a patch wrote into an import's slot");
            }
        }
    }
    const auto base = reinterpret_cast<std::uint64_t>(image);
    for (const BootRelocation& r : kRelocations) {
        bool changed = false;
        for (std::uint64_t i = 0; i < 8; ++i) {
            changed = changed || image[r.offset + i] != Pattern(r.offset + i);
        }
        std::uint64_t pointer = 0;
        std::memcpy(&pointer, image + r.offset, sizeof(pointer));
        const bool inside = pointer >= base && (in_segment.Contains(pointer - base, 1) ||
                                                in_code.Contains(pointer - base, 1));
        if (r.kind == 0 && changed && !inside) {
            Finding("a rebased pointer points outside the image");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static LoaderFuzz::MemoryFile file("patch-file");
    static const bool verbose = std::getenv("QM_FUZZ_VERBOSE") != nullptr;
    LoaderFuzz::QuietStdout();
    const std::string& path = file.Fill(data, size);
    std::unique_ptr<std::uint8_t[]> image(new std::uint8_t[kMappedSize]);
    for (std::uint64_t at = 0; at < kMappedSize; ++at) {
        image[at] = Pattern(at);
    }
    runtime_state.image = image.get();
    runtime_state.image_size = PatchFuzz::kImageSize;
    const int free_before = LoaderFuzz::LowestFreeDescriptor();
    try {
        apply_patches(path.c_str(), kSegments.data(), kSegments.size(), kRelocations.data(),
                      kRelocations.size());
        CheckChanges(image.get());
        if (verbose) {
            std::fprintf(stderr, "accepted\n");
        }
    } catch (const LoaderFuzz::Refused& refused) {
        if (verbose) {
            std::fprintf(stderr, "refused: %s\n", refused.message);
        }
    }
    if (LoaderFuzz::LowestFreeDescriptor() != free_before) {
        Finding("a descriptor stayed open");
    }
    runtime_state.image = nullptr;
    return 0;
}
