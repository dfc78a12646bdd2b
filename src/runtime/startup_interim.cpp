// Least versions of the functions declared in startup_interim.h: just what
// start-up and the bundled sample need until the real parts land.

#include "runtime/startup_interim.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/guest_tls.h"
#include "runtime/binding/binding.h"

namespace {

bool tls_slot_taken = false;
uint32_t tls_slot = 0;

const uint8_t* tls_template = nullptr;
uint64_t tls_filesz = 0;
uint64_t tls_memsz = 0;
uint64_t tls_align = 16;
uint64_t module_tls_vector[3] = {};

uint64_t RoundUp(uint64_t value, uint64_t unit) {
    return (value + unit - 1) / unit * unit;
}


} // namespace

extern "C" {

uint32_t runtime_thread_tcb_offset(void) {
    if (!tls_slot_taken) {
        tls_slot = Platform::AllocThreadSlot();
        tls_slot_taken = true;
        if (tls_slot >= Platform::kThreadSlotCount) {
            std::fprintf(stderr, "STOP: no TEB TLS slot below 64 (got %lu)\n",
                         static_cast<unsigned long>(tls_slot));
            std::exit(21);
        }
    }
    return tls_slot * 8 + Platform::kThreadSlotBase;
}

void runtime_set_main_tls(const void* tmpl, uint64_t initialised_size, uint64_t total_size,
                          uint64_t alignment) {
    tls_template = static_cast<const uint8_t*>(tmpl);
    tls_filesz = initialised_size;
    tls_memsz = total_size;
    tls_align = alignment == 0 ? 16 : alignment;
}

void runtime_thread_attach_main(void) {
    runtime_thread_tcb_offset();
    // The TLS block ends where the TCB begins; the game reaches its static TLS
    // at negative offsets from the TCB.
    const uint64_t t = RoundUp(tls_memsz, tls_align);
    const uint64_t storage = RoundUp(t + 256, 64);
    auto* block = static_cast<uint8_t*>(std::aligned_alloc(64, storage));
    if (block == nullptr) {
        std::fputs("Cannot allocate guest TLS\n", stderr);
        std::exit(1);
    }
    std::memset(block, 0, storage);
    if (tls_filesz != 0) {
        std::memcpy(block, tls_template, tls_filesz);
    }
    auto* tcb = reinterpret_cast<uint64_t*>(block + t);
    tcb[0] = reinterpret_cast<uint64_t>(tcb);
    tcb[1] = reinterpret_cast<uint64_t>(module_tls_vector);
    if (!Platform::SetThreadSlot(tls_slot, tcb)) {
        std::fprintf(stderr, "STOP: TlsSetValue failed (%lu)\n", static_cast<unsigned long>(errno));
        std::exit(21);
    }
}

void runtime_rebirth_set_image(void*) {}
void runtime_discord_start(void*) {}

// The chain's hooks for the guest thread library and the class-based side:
// nothing is bound there until they land.
void* runtime_thread_resolve(const char*) {
    return nullptr;
}
void runtime_thread_report(void) {}
void* qmgpu_resolve(const char*) {
    return nullptr;
}

void qmgpu_register_kernel(void) {}
int qmgpu_init(const QmGpuConfig*) {
    return 0;
}
uint32_t qmgpu_symbol_count(void) {
    return 0;
}
void qmgpu_pc_menu_set_image(void*) {}
void qmgpu_pc_menu_prepare(void*) {}
void qmrevuzada_patch_image(void*, uint64_t) {}

void qmnet_configure(const char*, const char*, const char*, const char*) {}
void qmnet_set_image(void) {}
void qmnet_initialize(void) {}

void qmcoop_note_segment(uint64_t, uint64_t, uint32_t) {}
void qmcoop_install(void*, uint64_t, void*, uint64_t, const char*) {}

} // extern "C"
