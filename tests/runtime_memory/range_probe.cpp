// A small program for the reservation and restart tests.
//
//   maps                 reserve, then print how /proc/self/maps shows the range
//   occupy CODE          take a page of the range unless this is the restarted
//                        copy, reserve, exit with CODE
//   occupy-always        take a page of the range, then reserve
//   occupy-wait FILE     as occupy; the copy writes its pid to FILE and waits
//   restart              keep a descriptor open, then runtime_restart
//   restart-once FILE ARGS...  when FILE.started is missing: write it (the
//                        pid, the signal mask and the ignored signals), take
//                        the folder lock beside FILE, then, with a signal
//                        blocked, one ignored, a variable set and a
//                        descriptor open, runtime_restart; when it is there:
//                        write FILE.copy as FILE.started, who holds the lock
//                        before this program takes it again, and record
//                        FILE as below
//   record FILE ARGS...  write ARGS and the open descriptors above 2 (by the
//                        name of their file) to FILE

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/address_space.h"
#include "platform/folder_lock.h"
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
                text += "fd:" + target.filename().string() + "\n";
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

constexpr const char* kLockName = "probe.lock";

// The process id, the signal mask and the ignored signals, as the system
// shows them.
std::string ProcessState() {
    std::string text = "pid:" + std::to_string(::getpid()) + "\n";
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("SigBlk:") || line.starts_with("SigIgn:")) {
            text += line + "\n";
        }
    }
    return text;
}

// Who holds the lock of `path`, asked from another process: "this process",
// another's id, or "nobody".
std::string LockHolder(const std::string& path) {
    int answer[2];
    if (::pipe(answer) != 0) {
        return "unknown";
    }
    const pid_t self = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        long holder = -1;
        const int fd = ::open(path.c_str(), O_RDWR);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (fd >= 0 && ::fcntl(fd, F_GETLK, &lock) == 0) {
            holder = lock.l_type == F_UNLCK ? 0 : lock.l_pid;
        }
        [[maybe_unused]] ssize_t n = ::write(answer[1], &holder, sizeof holder);
        ::_exit(0);
    }
    ::close(answer[1]);
    long holder = -1;
    const bool read = ::read(answer[0], &holder, sizeof holder) == sizeof holder;
    ::close(answer[0]);
    ::waitpid(child, nullptr, 0);
    if (!read || holder < 0) {
        return "unknown";
    }
    return holder == 0 ? "nobody" : holder == self ? "this process" : std::to_string(holder);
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
        const std::string folder = std::filesystem::path(argv[2]).parent_path().string();
        if (!std::filesystem::exists(started)) {
            std::ofstream{started} << ProcessState();
            if (Platform::LockFolder(folder, kLockName).result != Platform::FolderLock::Result::Taken) {
                return 3;
            }
            sigset_t blocked;
            sigemptyset(&blocked);
            sigaddset(&blocked, SIGUSR1);
            pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
            std::signal(SIGUSR2, SIG_IGN);
            ::setenv("QM_PROBE_LATE", "1", 1);
            ::setenv("QM_PROBE_MARK", "changed", 1);
            std::FILE* kept = std::fopen("/proc/self/exe", "r");  // must not reach the new program
            (void)kept;
            runtime_restart();
        }
        std::ofstream copy{std::string(argv[2]) + ".copy"};
        copy << ProcessState() << "lock before:" << LockHolder(folder + "/" + kLockName) << "\n";
        copy << "lock:"
             << (Platform::LockFolder(folder, kLockName).result == Platform::FolderLock::Result::Taken
                     ? "taken"
                     : "not taken")
             << "\n";
        copy.close();
        return Record(argc, argv);
    }
    if (mode == "record" && argc >= 3) {
        return Record(argc, argv);
    }
    return 2;
}
