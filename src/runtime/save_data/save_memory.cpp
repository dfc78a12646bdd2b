/*
 * Keeps the save-data memory block in a host file, memory.dat, in a folder named after the
 * configured title. MemorySetup must come first: it creates or grows the file and records its path
 * and size, which MemoryGet and MemorySet then use through MemoryIo. One mutex covers that state
 * and the file transfers.
 */
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_io.h"
#include "runtime/save_data/save_records.h"
#include "runtime/immortal.h"

namespace Runtime::SaveData {

namespace {

struct MemoryState {
    std::mutex lock;
    std::string path;
    // Zero until MemorySetup succeeds, which MemoryIo reports as kErrorNoMemory.
    uint64_t size = 0;
    uint64_t writes = 0;
};

MemoryState& memory() {
    return Runtime::Immortal<MemoryState>();
}

int32_t MemoryIo(void* buffer, uint64_t size, int64_t offset, bool write) {
    if (!Initialized()) return kErrorNotInitialized;
    if (buffer == nullptr || offset < 0) return kErrorParameter;
    MemoryState& m = memory();
    std::lock_guard guard(m.lock);
    if (m.size == 0) return kErrorNoMemory;
    // Testing size first keeps the subtraction from wrapping, and subtracting avoids an offset +
    // size that could overflow. With a block of 1000 bytes, a size of 100 allows offsets up to
    // 900.
    if (size > m.size || static_cast<uint64_t>(offset) > m.size - size) return kErrorParameter;
    const int fd = ::open(m.path.c_str(), (write ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) return kErrorFile;
    auto* bytes = static_cast<unsigned char*>(buffer);
    uint64_t done = 0;
    // A transfer may move fewer bytes than asked, so it continues from where it stopped; an error
    // or end of file leaves done short and the call fails.
    while (done < size) {
        const ssize_t moved = write ? Platform::WriteAt(fd, bytes + done, size - done, offset + done)
                                    : Platform::ReadAt(fd, bytes + done, size - done, offset + done);
        if (moved <= 0) break;
        done += static_cast<uint64_t>(moved);
    }
    ::close(fd);
    if (done != size) return kErrorFile;
    if (write) ++m.writes;
    return 0;
}

} // namespace

int32_t MemorySetup(int32_t user_id, uint64_t size, const void* param) {
    if (!Initialized()) return kErrorNotInitialized;
    if (size == 0) return kErrorParameter;
    const std::string folder = UserSaveRoot(user_id) + "/" + ConfiguredTitle() + ".memory";
    if (std::string why; !MakeDirs(folder, &why)) {
        std::fprintf(stderr, "Runtime: save data memory cannot be set up: %s\n", why.c_str());
        return kErrorFile;
    }
    MemoryState& m = memory();
    {
        std::lock_guard guard(m.lock);
        m.path = folder + "/memory.dat";
        const int fd = ::open(m.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return kErrorFile;
        struct stat st;
        // Grown with zeros, never shrunk: a smaller size only limits the calls.
        const bool ok = ::fstat(fd, &st) == 0 &&
                        (static_cast<uint64_t>(st.st_size) >= size ||
                         ::ftruncate(fd, static_cast<off_t>(size)) == 0);
        ::close(fd);
        if (!ok) return kErrorFile;
        // Set only once the file is at least this long, so a range that MemoryIo accepts lies
        // within it.
        m.size = size;
    }
    if (param != nullptr) {
        ParamRecord record;
        std::memcpy(record.bytes, param, kParamSize);
        WriteParam(folder + "/param.bin", record);
    }
    std::printf("Runtime: save data memory ready (%llu bytes)\n",
                static_cast<unsigned long long>(size));
    return 0;
}

int32_t MemoryGet(int32_t, void* buffer, uint64_t size, int64_t offset) {
    return MemoryIo(buffer, size, offset, false);
}

int32_t MemorySet(int32_t, const void* buffer, uint64_t size, int64_t offset) {
    // The cast only fits the shared signature; with write set, MemoryIo does not modify the
    // buffer.
    return MemoryIo(const_cast<void*>(buffer), size, offset, true);
}

uint64_t MemoryWrites() {
    std::lock_guard guard(memory().lock);
    return memory().writes;
}

} // namespace Runtime::SaveData
