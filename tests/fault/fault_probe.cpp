// Runs one fault scenario in a process of its own: the ones that end the
// process are checked by their exit code and report lines.

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/signal_dispatch/signal_dispatch.h"
#include "core/write_log/write_log.h"
#include "runtime/fault/fault.h"
#include "runtime/memory/memory_map.h"
#include "runtime/memory/memory_state.h"
#include "runtime/thread/thread.h"

extern "C" int qm_probe_lib_divide(int a, int b);
extern "C" int qm_probe_lib_read(const volatile int* p);

namespace {

volatile int g_zero = 0;
volatile int* volatile g_null = nullptr;

void* MapPage(int protection) {
    void* page = ::mmap(nullptr, 4096, protection, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) {
        std::perror("mmap");
        ::_exit(90);
    }
    return page;
}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "probe: %s\n", what);
    ::_exit(91);
}

void LibraryHandler(int, siginfo_t*, void*) {
    const char text[] = "library handler\n";
    ::write(STDOUT_FILENO, text, sizeof(text) - 1);
    ::_exit(7);
}

void InstallLibraryHandler() {
    struct sigaction action {};
    action.sa_sigaction = LibraryHandler;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGSEGV, &action, nullptr);
    ::sigaction(SIGFPE, &action, nullptr);
}

// A stand-in for the mapped game: code that loads from a no-access page, the
// way the game reads an unbound data import. The load sits at offset 0x10.
int GuestRead() {
    auto* data_imports = static_cast<std::uint8_t*>(MapPage(PROT_NONE));
    auto* image = static_cast<std::uint8_t*>(MapPage(PROT_READ | PROT_WRITE));
    std::memset(image, 0x90, 0x10);
    std::uint8_t* p = image + 0x10;
    *p++ = 0x48;  // movabs rax, [moffs64]
    *p++ = 0xA1;
    const std::uint64_t slot = reinterpret_cast<std::uint64_t>(data_imports) + 8;
    std::memcpy(p, &slot, 8);
    p += 8;
    *p = 0xC3;  // ret
    ::mprotect(image, 4096, PROT_READ | PROT_EXEC);
    runtime_fault_set_image(reinterpret_cast<std::uint64_t>(image));
    std::printf("data import at %p\n", reinterpret_cast<void*>(slot));
    std::fflush(stdout);
    auto* entry = reinterpret_cast<int (*)()>(image);
    return entry();
}

int TwoThreads() {
    constexpr int kThreads = 4;
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&ready] {
            runtime_fault_attach_thread();
            ready.fetch_add(1);
            while (ready.load() < kThreads) {
            }
            (void)*g_null;
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    return 0;
}

int RecoverTwice() {
    qm_jmp_buf point;
    if (qm_setjmp(&point) == 0) {
        runtime_fault_recover = &point;
        (void)*g_null;
        Fail("first fault did not stop the read");
    }
    std::printf("recovered\n");
    std::fflush(stdout);
    (void)*g_null;
    return 0;
}

__attribute__((noinline)) int Recurse(int depth) {
    volatile char pad[256];
    pad[0] = static_cast<char>(depth);
    if (depth == g_zero - 1) {
        return 0;
    }
    return Recurse(depth + 1) + pad[0];
}

// Overflows the stack of a guest thread on a host stack the runtime pooled:
// the report runs on the fault stack that comes with that host stack.
int GuestThreadStackOverflow() {
    RuntimeThread* thread = nullptr;
    if (runtime_thread_spawn(
            &thread, [](std::uint64_t) -> std::uint64_t { return static_cast<std::uint64_t>(Recurse(0)); }, 0,
            65536, "deep") != 0) {
        Fail("spawn failed");
    }
    runtime_thread_join_spawned(thread, nullptr);
    Fail("the guest thread's overflow was not reported");
}

// Faults with rax pointing at a block that a logged write touched.
int WriteLogDump() {
    static std::uint64_t block[32] = {};
    block[6] = 0x1122334455667788ull;
    const std::uint64_t fence = 0x0000005300000000ull;
    const auto address = reinterpret_cast<std::uint64_t>(&block[8]);
    QmWriteLog::Note(address, &fence, sizeof(fence), QmWriteLog::Fence);
    runtime_fault_set_gpu_enabled(1);
    std::printf("block at %p\n", static_cast<void*>(&block[6]));
    std::fflush(stdout);
    __asm__ volatile("movq %0, %%rax\n\tmovq (%1), %%rcx"
                     :
                     : "r"(&block[6]), "r"(g_null)
                     : "rax", "rcx", "memory");
    return 0;
}

int WriteLogModes() {
    const std::uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    QmWriteLog::Note(0x1000, bytes, 8, QmWriteLog::WriteData);
    const auto after_note = QmWriteLog::Global().Count();
    QmWriteLog::NoteIntent(0x2000, bytes, 8, QmWriteLog::WriteDataDecoded);
    const auto after_intent = QmWriteLog::Global().Count();
    QmWriteLog::Record(0x3000, bytes, 8, QmWriteLog::Backing);
    const auto after_record = QmWriteLog::Global().Count();
    std::printf("note=%llu intent=%llu record=%llu enabled=%d\n",
                static_cast<unsigned long long>(after_note),
                static_cast<unsigned long long>(after_intent - after_note),
                static_cast<unsigned long long>(after_record - after_intent),
                QmWriteLog::Enabled() ? 1 : 0);
    Platform::FaultContext context;
    qmgpu_dump_guest_writes(&context);
    return 0;
}

// Guest code in a direct-memory mapping faults while another thread holds the
// memory map's write lock: the handler must still tell the code is the
// guest's (without the lock) and end in the report.
int GuestFaultWhileMapLocked() {
    namespace M = Runtime::Memory;
    int64_t offset = 0;
    void* code = nullptr;
    if (M::direct_allocate(0, static_cast<int64_t>(M::direct_size()), M::kPageSize, 0, 0, &offset) !=
            0 ||
        M::direct_map(&code, M::kPageSize, 0x07, 0, offset, 0) != 0) {
        Fail("guest memory could not be mapped");
    }
    const std::uint8_t load_from_null[] = {0x48, 0x8B, 0x04, 0x25, 0, 0, 0, 0, 0xC3};
    std::memcpy(code, load_from_null, sizeof(load_from_null));
    std::atomic<bool> locked{false};
    std::thread holder([&locked] {
        runtime_fault_attach_thread();
        M::ExclusiveSection section;
        locked = true;
        for (;;) {
            ::pause();
        }
    });
    holder.detach();
    while (!locked.load()) {
    }
    std::printf("guest code at %p\n", code);
    std::fflush(stdout);
    return reinterpret_cast<int (*)()>(code)();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        Fail("usage: qm-fault-probe scenario");
    }
    const std::string_view scenario = argv[1];
    if (scenario == "library-handler-read" || scenario == "library-handler-divide" ||
        scenario == "guest-predicate" || scenario == "guest-map-locked") {
        InstallLibraryHandler();
    }
    if (runtime_fault_install() != 0) {
        Fail("install failed");
    }
    runtime_fault_set_crash_report([](Platform::FaultContext*) {
        const char text[] = "crash report called\n";
        ::write(STDOUT_FILENO, text, sizeof(text) - 1);
    });
    if (scenario == "guest-read") {
        return GuestRead();
    }
    if (scenario == "guest-map-locked") {
        return GuestFaultWhileMapLocked();
    }
    if (scenario == "program-divide") {
        return 10 / g_zero;
    }
    if (scenario == "program-read") {
        std::printf("status line before the fault\n");  // left in the stream's buffer
        return *g_null;
    }
    if (scenario == "sent-signal") {
        ::raise(SIGSEGV);
        return 0;
    }
    if (scenario == "guest-predicate") {
        // Everything counts as the game's: the library's fault is then fatal
        // instead of going to the library's own handler.
        runtime_fault_set_guest_predicate([](std::uint64_t) { return 1; });
        return qm_probe_lib_read(g_null);
    }
    if (scenario == "illegal") {
        __asm__ volatile("ud2");
        return 0;
    }
    if (scenario == "library-handler-read" || scenario == "library-read") {
        return qm_probe_lib_read(g_null);
    }
    if (scenario == "library-handler-divide" || scenario == "library-divide") {
        return qm_probe_lib_divide(10, g_zero);
    }
    if (scenario == "two-threads") {
        return TwoThreads();
    }
    if (scenario == "recover-twice") {
        return RecoverTwice();
    }
    if (scenario == "stack-overflow") {
        return Recurse(0);
    }
    if (scenario == "guest-thread-stack-overflow") {
        return GuestThreadStackOverflow();
    }
    if (scenario == "write-log-dump") {
        return WriteLogDump();
    }
    if (scenario == "write-log-modes") {
        return WriteLogModes();
    }
    Fail("unknown scenario");
}
