// The boot file through the steps qm-runner runs on it before and right after
// it maps the image: the metadata reader, the image reader into a heap copy
// of exactly the image's size, the relocations and the thread-pointer
// rewrite. The console range is never reserved here.
//
// Beyond "no crash": a refused file leaves no open descriptor behind, the
// runtime hears the capabilities the header holds, every relocation slot of an
// accepted file lies inside one segment (by a plain scan), and an accepted file
// written again by the boot-file model (tests/boot_tool) has the input's size
// and bytes (import names compared up to their terminator, native bindings as
// a set).

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "boot_tool/boot_model.h"
#include "loader_fuzz_support.h"
#include "runtime/binding/binding.h"
#include "runtime/libc/libc_runtime.h"
#include "runtime/loader/boot_file.h"

namespace {

constexpr std::uint64_t kPageSize = 4096;
std::uint64_t g_capabilities = ~0ull;

[[noreturn]] void Finding(const char* what) {
    std::fprintf(stderr, "boot_file_fuzz: %s\n", what);
    std::abort();
}

BootTool::BootModel ModelOf(const BootFile& b, const std::uint8_t* image) {
    BootTool::BootModel m;
    m.version = b.version;
    m.entry_offset = b.entry_offset;
    m.capabilities = b.capabilities;
    m.procparam_offset = b.procparam_offset;
    m.tls_offset = b.tls_offset;
    m.tls_filesz = b.tls_filesz;
    m.tls_memsz = b.tls_memsz;
    m.tls_align = b.tls_align;
    for (std::uint64_t i = 0; i < b.module_count; ++i) {
        const RuntimeModule& r = b.modules[i];
        m.modules.push_back({r.offset, r.size, r.init_offset, r.tls_template, r.tls_memsz,
                             r.tls_filesz, r.tls_id});
    }
    for (std::uint64_t i = 0; i < b.import_count; ++i) {
        if (b.binding_kind[i] != 0) {
            m.bindings.push_back({i, b.binding_offset[i], b.binding_kind[i]});
        }
    }
    for (std::uint64_t i = 0; i < b.segment_count; ++i) {
        m.segments.push_back({b.segments[i].offset, b.segments[i].size, b.segments[i].flags});
    }
    for (std::uint64_t i = 0; i < b.import_count; ++i) {
        m.imports.emplace_back(b.names[i]);
    }
    for (std::uint64_t i = 0; i < b.relocation_count; ++i) {
        const BootRelocation& r = b.relocations[i];
        m.relocations.push_back({r.offset, r.kind, r.value, r.addend});
    }
    m.image.assign(reinterpret_cast<const char*>(image), b.image_size);
    return m;
}

// The native binding records: 24 bytes each, in any order.
std::vector<std::string> Records(const std::string& bytes, std::size_t at, std::uint64_t count) {
    std::vector<std::string> records;
    for (std::uint64_t i = 0; i < count; ++i) {
        records.push_back(bytes.substr(at + i * 24, 24));
    }
    std::sort(records.begin(), records.end());
    return records;
}

// The rules an accepted file keeps, checked by a plain scan over the
// segments rather than through the reader's segment index.
bool InOneSegment(const BootFile& b, std::uint64_t offset, std::uint64_t length) {
    for (std::uint64_t i = 0; i < b.segment_count; ++i) {
        const BootSegment& s = b.segments[i];
        if (offset >= s.offset && offset - s.offset <= s.size && s.size - (offset - s.offset) >= length) {
            return true;
        }
    }
    return false;
}

void CheckAccepted(const BootFile& b) {
    if (b.entry_offset >= b.image_size) {
        Finding("the entry lies outside the image");
    }
    for (std::uint64_t i = 0; i < b.segment_count; ++i) {
        const BootSegment& s = b.segments[i];
        if (s.offset > b.image_size || s.size > b.image_size - s.offset || s.flags >= 8) {
            Finding("a segment lies outside the image");
        }
    }
    for (std::uint64_t i = 0; i < b.relocation_count; ++i) {
        if (!InOneSegment(b, b.relocations[i].offset, 8)) {
            Finding("a relocation slot does not lie inside one segment");
        }
    }
}

void CheckRewrite(const std::string& input, const BootFile& b, const std::uint8_t* image) {
    BootTool::Layout layout;
    const std::string again = BootTool::Serialize(ModelOf(b, image), &layout);
    if (again.size() != input.size()) {
        Finding("the accepted file writes back to another size");
    }
    const std::size_t bindings_at = layout.names - b.segment_count * sizeof(BootSegment) -
                                    b.binding_count * 24;
    if (input.compare(0, bindings_at, again, 0, bindings_at) != 0 ||
        input.compare(layout.names - b.segment_count * sizeof(BootSegment),
                      b.segment_count * sizeof(BootSegment), again,
                      layout.names - b.segment_count * sizeof(BootSegment),
                      b.segment_count * sizeof(BootSegment)) != 0 ||
        input.compare(layout.relocations, std::string::npos, again, layout.relocations,
                      std::string::npos) != 0) {
        Finding("the accepted file writes back to other bytes");
    }
    if (Records(input, bindings_at, b.binding_count) != Records(again, bindings_at, b.binding_count)) {
        Finding("the accepted file's native bindings write back to others");
    }
    for (std::uint64_t i = 0; i < b.import_count; ++i) {
        const std::size_t at = layout.names + i * kImportNameSize;
        const std::size_t used = std::strlen(b.names[i]) + 1;
        if (input.compare(at, used, again, at, used) != 0) {
            Finding("an import name writes back to another");
        }
    }
}

} // namespace

extern "C" void runtime_start(std::uint64_t capabilities) {
    g_capabilities = capabilities;
}

// No host library answers any import here: every import takes the default
// thunk, the data page or its native binding.
extern "C" void* runtime_resolve(const char*, int) {
    return nullptr;
}

// The loader's own lookup, which keeps no answer behind: none here either.
namespace Runtime::Binding {
LoadResolver::LoadResolver() = default;
LoadResolver::~LoadResolver() = default;
void* LoadResolver::Resolve(const ImportKey&, const char*, int) {
    return nullptr;
}
} // namespace Runtime::Binding

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static LoaderFuzz::MemoryFile file("boot-file");
    static const bool verbose = std::getenv("QM_FUZZ_VERBOSE") != nullptr;
    LoaderFuzz::QuietStdout();
    const std::string& path = file.Fill(data, size);
    const std::string input(reinterpret_cast<const char*>(data), size);
    const int free_before = LoaderFuzz::LowestFreeDescriptor();
    g_capabilities = ~0ull;
    {
        BootFile boot;
        try {
            ReadBootMetadata(boot, path.c_str(), false, kPageSize);
            if (g_capabilities != boot.capabilities) {
                Finding("the runtime heard other capabilities than the header's");
            }
            // The image must end the file, so a larger one is refused by the
            // reader; only its heap copy would be out of proportion here.
            if (boot.image_size <= size) {
                std::unique_ptr<std::uint8_t[]> image(new std::uint8_t[boot.image_size]);
                ReadBootImage(boot, image.get());
                if (boot.file != nullptr) {
                    Finding("the image reader left the file open");
                }
                CheckAccepted(boot);
                CheckRewrite(input, boot, image.get());
                static const std::array<std::uint8_t, 32> thunks{};
                static const std::array<std::uint8_t, 32> data_area{};
                ApplyRelocations(boot, image.get(), thunks.data(), data_area.data(), kPageSize,
                                 boot.NativeBindingsUsable(false));
                RewriteThreadPointerLoads(boot, image.get(), 0x28);
                if (verbose) {
                    std::fprintf(stderr, "accepted: version %u, %llu bytes of image\n", boot.version,
                                 static_cast<unsigned long long>(boot.image_size));
                }
            }
        } catch (const LoaderFuzz::Refused& refused) {
            if (verbose) {
                std::fprintf(stderr, "refused: %s\n", refused.message);
            }
        }
    }
    if (LoaderFuzz::LowestFreeDescriptor() != free_before) {
        Finding("a descriptor stayed open");
    }
    return 0;
}
