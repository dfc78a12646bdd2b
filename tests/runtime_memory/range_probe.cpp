// A small program for the reservation and restart tests.
//
//   maps                 reserve, then print how /proc/self/maps shows the range
//   occupy CODE          take a page of the range unless this is the restarted
//                        copy, reserve, exit with CODE
//   occupy-always        take a page of the range, then reserve
//   occupy-wait FILE     as occupy; the copy writes its pid to FILE and waits
//   restart              keep a descriptor open, then runtime_restart
//   restart-once FILE ARGS...  runtime_restart when FILE is missing (made
//                        first); when it is there, record as below
//   record FILE ARGS...  write ARGS and the open descriptors above 2 to FILE

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/address_space.h"
#include "runtime/memory/address_range.h"

namespace {

constexpr std::uintptr_t kTakenPage = 0x2000000000;

void TakePage() {
    if (Platform::MapAnonymousAt(kTakenPage, 0x4000, Platform::kAccessRead) == nullptr) {
        std::perror("probe: mmap");
        std::exit(2);
    }
}

bool IsCopy() {
    const char* mark = std::getenv("QM_RANGE_RESERVED");
    return mark != nullptr && mark[0] == '1';
}

int PrintMaps() {
    runtime_memory_reserve();
    int count = 0;
    bool whole = false;
    for (const auto& m : Platform::ReadHostMappings()) {
        if (m.end > Runtime::Memory::kRangeStart && m.start < Runtime::Memory::kRangeEnd) {
            ++count;
            whole = m.start == Runtime::Memory::kRangeStart &&
                    m.end == Runtime::Memory::kRangeEnd && m.access == Platform::kAccessNone;
        }
    }
    const char* mark = std::getenv("QM_RANGE_RESERVED");
    std::printf("count=%d whole=%d mark=[%s]\n", count, whole ? 1 : 0, mark ? mark : "(unset)");
    return 0;
}

int Record(int argc, char** argv) {
    std::string text;
    for (int i = 3; i < argc; ++i) {
        text += std::string("arg:") + argv[i] + "\n";
    }
    if (const char* mark = std::getenv("QM_PROBE_MARK"); mark != nullptr) {
        text += std::string("env:") + mark + "\n";
    }
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::atoi(entry.path().filename().c_str());
        if (fd > 2) {
            std::error_code ec;
            const auto target = std::filesystem::read_symlink(entry.path(), ec);
            // The listing's own descriptor points at the fd folder.
            if (target.string().find("/fd") == std::string::npos) {
                text += "fd:" + std::to_string(fd) + "\n";
            }
        }
    }
    // Written whole under another name, then renamed, so that a reader never
    // sees half of it.
    const std::string temporary = std::string(argv[2]) + ".part";
    std::ofstream(temporary) << text;
    std::filesystem::rename(temporary, argv[2]);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return 2;
    }
    const std::string mode = argv[1];
    if (mode == "maps") {
        return PrintMaps();
    }
    if (mode == "occupy" && argc == 3) {
        if (!IsCopy()) {
            TakePage();
        }
        runtime_memory_reserve();
        std::printf("probe: reserved, restarted=%d\n", Runtime::Memory::WasRestarted() ? 1 : 0);
        return std::atoi(argv[2]);
    }
    if (mode == "occupy-always") {
        TakePage();
        runtime_memory_reserve();
        std::printf("probe: reserved\n");
        return 0;
    }
    if (mode == "occupy-wait" && argc == 3) {
        const bool copy = IsCopy();
        if (!copy) {
            TakePage();
        }
        runtime_memory_reserve();
        if (copy) {
            std::ofstream(argv[2]) << ::getpid() << "\n";
        }
        for (;;) {
            ::pause();
        }
    }
    if (mode == "restart") {
        std::FILE* kept = std::fopen("/proc/self/exe", "r");  // must not reach the new program
        (void)kept;
        runtime_restart();
    }
    if (mode == "restart-once" && argc >= 3) {
        const std::string started = std::string(argv[2]) + ".started";
        if (!std::filesystem::exists(started)) {
            std::ofstream{started} << ::getpid() << "\n";
            runtime_restart();
        }
        std::ofstream{std::string(argv[2]) + ".copy"} << ::getpid() << "\n";
        return Record(argc, argv);
    }
    if (mode == "record" && argc >= 3) {
        return Record(argc, argv);
    }
    return 2;
}
