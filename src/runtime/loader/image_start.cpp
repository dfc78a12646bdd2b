// The last steps before the game's entry: page protections and the linked
// modules' start-up.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "platform/page_access.h"
#include "runtime/fail.h"
#include "runtime/loader/boot_file.h"
#include "runtime/binding/binding.h"
#include "runtime/libc/libc_runtime.h"
#include "gpu/shim/gpu_shim.h"
#include "runtime/thread/thread.h"

namespace {

// Page flag 0 doubles as "no segment": both end up with no access.
Platform::PageAccess AccessOfFlags(std::uint8_t flags) {
    // Execute is tested before write, and the read bit matters only when neither is set: 5
    // (execute and read) gives Execute, 7 gives ExecuteReadWrite, and 2 gives ReadWrite although
    // read is not asked for.
    const bool execute = (flags & kSegmentExecute) != 0;
    const bool write = (flags & kSegmentWrite) != 0;
    if (execute) {
        return write ? Platform::PageAccess::ExecuteReadWrite : Platform::PageAccess::Execute;
    }
    if (write) {
        return Platform::PageAccess::ReadWrite;
    }
    return (flags & kSegmentRead) != 0 ? Platform::PageAccess::Read : Platform::PageAccess::None;
}

} // namespace

// Relocations, patches and rewritten loads must be in the image before this runs, since pages
// without the write flag refuse stores afterwards.
void ProtectImage(const BootFile& b, std::uint8_t* image, std::uint64_t page_size) {
    // Rounds up so that a partly filled last page is protected too: 0x2801 bytes with 0x1000-byte
    // pages make 3 pages. page_flags must hold an entry for each of them.
    const std::uint64_t pages = (b.image_size + page_size - 1) / page_size;
    const std::uint8_t* const flags = b.page_flags.get();
    std::uint64_t run = 0;
    while (run < pages) {
        std::uint64_t next = run + 1;
        // Neighbouring pages with equal flags share one call: flags 5, 5, 6 give a run of two
        // pages, then a run of one.
        while (next < pages && flags[next] == flags[run]) {
            ++next;
        }
        std::uint8_t* start = image + run * page_size;
        const std::uint64_t bytes = (next - run) * page_size;
        if (!Platform::ProtectPages(start, bytes, AccessOfFlags(flags[run]))) {
            fail("VirtualProtect failed");
        }
        // The code was written as data, so instructions cached from before those writes must be
        // dropped before it runs.
        Platform::FlushInstructionCache(start, bytes);
        run = next;
    }
}

void StartMainThread(const BootFile& b, std::uint8_t* image) {
    for (std::uint64_t i = 0; i < b.module_count; ++i) {
        const RuntimeModule& m = b.modules[i];
        // A tls_id of 0 means there is no template to register for this module.
        if (m.tls_id != 0) {
            runtime_set_module_tls(m.tls_id, image + m.tls_template, m.tls_filesz, m.tls_memsz);
        }
    }
    // The templates are registered before the attach, which sets up the main thread's block.
    runtime_set_main_tls(image + b.tls_offset, b.tls_filesz, b.tls_memsz, b.tls_align);
    runtime_thread_attach_main();
}

void StartLinkedModules(const BootFile& b, std::uint8_t* image) {
    // Initialisers are guest code and may read the thread pointer, so the main thread must be
    // attached before the first of them is called.
    StartMainThread(b, image);
    runtime_set_procparam(image + b.procparam_offset);
    for (std::uint64_t k = 0; k < b.module_count; ++k) {
        const RuntimeModule& m = b.modules[k];
        std::printf("Starting linked module %llu at image offset 0x%llx; native bindings=%llu\n",
                    static_cast<unsigned long long>(k), static_cast<unsigned long long>(m.init_offset),
                    static_cast<unsigned long long>(b.binding_count));
        using Initialiser = int (*)(std::uint64_t, std::uint64_t, std::uint64_t);
        const auto init = reinterpret_cast<Initialiser>(image + m.init_offset);
        // Modules start one after another in array order, and the first non-zero result ends the
        // process, so later modules are not started.
        const int result = init(0, 0, 0);
        std::printf("Module %llu initializer returned %d\n", static_cast<unsigned long long>(k), result);
        if (result != 0) {
            fail("module initializer failed");
        }
    }
}
