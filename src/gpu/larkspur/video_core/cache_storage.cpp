/*
 * Keeps shader and pipeline records as one file each in a folder per game, written by a background
 * thread. Open must succeed first: it checks the serial, makes the folder, prunes it to the size
 * cap and starts the thread; until then saves return false and loads leave their output alone.
 * Save queues a job, and ProcessIO writes it to a temporary file and renames it into place. Loads
 * read the disk directly on the calling thread, so they do not see records that are still queued.
 * The queue and the count of pending jobs each have their own mutex.
 */
#include "video_core/cache_storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "common/fs/path_util.h"
#include "common/logging/log.h"
#include "common/thread.h"
#include "platform/environment.h"
#include "platform/error.h"
#include "platform/file_io.h"

namespace Storage {

namespace fs = std::filesystem;

namespace {

// The extensions that pruning and clearing may delete, with the leading dot as fs::path::extension
// returns it. A file with another extension is left where it is.
constexpr std::array<std::string_view, 7> kStoreExtensions{".meta", ".spv", ".key", ".bin",
                                                           ".tmp",  ".vkcache", ".new"};

/// Regular and not a link, by the entry's own status.
bool IsPlainFile(const fs::directory_entry& entry) {
    std::error_code ec;
    // symlink_status looks at the entry itself, so a link to a regular file is reported as a link
    // and turned down.
    const fs::file_status status = entry.symlink_status(ec);
    return !ec && fs::is_regular_file(status);
}

// A write may take fewer bytes than asked, so the loop advances and goes on with the rest. On
// failure errno is left as write set it, for the caller to read.
bool WriteAll(int fd, const u8* bytes, size_t size) {
    while (size != 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

/// Writes the bytes to tmp and renames it over path: 0, or the error
/// number of the step that failed.
int WriteRecord(const fs::path& tmp, const fs::path& path, const std::vector<u8>& data) {
    // O_TRUNC lets a leftover temporary file be reused, and O_NOFOLLOW makes the open fail if the
    // name is a link.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        return errno;
    }
    // The error number is saved before close, which could overwrite errno. A failed close counts
    // as a failed write, since some file systems report a full disk only there.
    int error = WriteAll(fd, data.data(), data.size()) ? 0 : errno;
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error != 0) {
        return error;
    }
    std::error_code ec;
    // The rename replaces the old record in one step, so a reader opening the path gets either the
    // old bytes or the new ones, not a mixture.
    fs::rename(tmp, path, ec);
    return ec.value();
}

} // namespace

// Returned without the dot: replace_extension adds one itself, and ForEachBlob puts it in front by
// hand.
std::string_view GetBlobFileExtension(BlobType type) {
    switch (type) {
    case BlobType::ShaderMeta:
        return "meta";
    case BlobType::ShaderBinary:
        return "spv";
    case BlobType::PipelineKey:
        return "key";
    case BlobType::Misc:
        return "bin";
    }
    return "bin";
}

// Unset or empty means 2048 MiB, and 0 means no cap. "512" gives 536870912 bytes. "0", "-5", "abc"
// and a number beyond 32 signed bits all give 0, so a setting that cannot be read turns pruning
// off and does not fall back to the default.
u64 ParseCacheMaxBytes(const char* text) {
    if (text == nullptr || text[0] == '\0') {
        return u64{2048} << 20;
    }
    s32 value = 0;
    const char* end = text + std::strlen(text);
    const auto [ptr, ec] = std::from_chars(text, end, value, 10);
    if (ec != std::errc{} || ptr == text || value <= 0) {
        return 0;
    }
    return static_cast<u64>(value) << 20;
}

u64 CacheMaxBytes() {
    // Read once for the process, so the complaint about a bad setting is made at most once and
    // later changes to the environment have no effect.
    static const u64 value = [] {
        const char* setting = std::getenv("QM_CACHE_MAX_MB");
        const u64 bytes = ParseCacheMaxBytes(setting);
        Platform::Environment::SayUnlessWhole("QM_CACHE_MAX_MB", setting, 0, INT32_MAX,
                                              "a whole number of MiB (0: no cap)",
                                              bytes == 0 ? "0 (no cap)"
                                                         : std::to_string(bytes >> 20));
        return bytes;
    }();
    return value;
}

bool IsValidSerial(std::string_view serial) {
    const auto alphanumeric = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    };
    // The serial of a boot file without a title: "UNKNOWN-" and 16
    // lowercase hexadecimal digits of its image's hash.
    constexpr std::string_view untitled = "UNKNOWN-";
    // The hyphen is accepted only in this 24-character form, such as "UNKNOWN-0123456789abcdef".
    // With that length and prefix the digits alone decide, so uppercase hexadecimal is refused.
    // Other serials must be purely alphanumeric, which keeps dots and slashes out of the folder
    // name.
    if (serial.size() == untitled.size() + 16 && serial.starts_with(untitled)) {
        return std::all_of(serial.begin() + untitled.size(), serial.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        });
    }
    return !serial.empty() && std::all_of(serial.begin(), serial.end(), alphanumeric);
}

bool IsStoreExtension(std::string_view extension) {
    return std::find(kStoreExtensions.begin(), kStoreExtensions.end(), extension) !=
           kStoreExtensions.end();
}

bool ReadFileBounded(const fs::path& path, u64 max_bytes, std::vector<u8>& out) {
    // O_NONBLOCK keeps the open from hanging on a named pipe, which the regular-file test then
    // rejects. That test uses the open descriptor, so it describes the very file that is read,
    // even if the path changes meanwhile.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<u64>(st.st_size) > max_bytes) {
        ::close(fd);
        return false;
    }
    std::vector<u8> data(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::read(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A file that shrank after fstat ends early, and the vector is then cut to the bytes that
        // were read. `out` is replaced only on success; each false return leaves it as it was.
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    data.resize(done);
    out = std::move(data);
    return true;
}

DataBase& DataBase::Instance() {
    // Never destroyed, so that a save made while the process exits still
    // finds the store; queued writes are finished at exit.
    static DataBase* const instance = [] {
        auto* store = new DataBase;
        // The handler runs at exit, long after the static is set, so its call to Instance() finds
        // the finished store.
        std::atexit([] { Instance().WaitIdle(); });
        return store;
    }();
    return *instance;
}

DataBase::~DataBase() {
    // A store that was never opened has no thread and nothing to wait for. Otherwise pending
    // writes finish before the stop request, and the join comes before the members the thread uses
    // are destroyed.
    if (io_thread.joinable()) {
        WaitIdle();
        io_thread.request_stop();
        request_cv.notify_all();
        io_thread.join();
    }
}

bool DataBase::Open(std::string_view serial) {
    // The first successful Open decides the folder. A later call returns true without looking at
    // its serial.
    if (open) {
        return true;
    }
    const char* dir = std::getenv("QM_CACHE_DIR");
    // The variable's bytes are taken as UTF-8 through char8_t, and an empty value counts as unset.
    const fs::path base = dir != nullptr && dir[0] != '\0'
                              ? fs::path{std::u8string_view{reinterpret_cast<const char8_t*>(dir)}}
                              : Common::FS::GetUserPath(Common::FS::PathType::CacheDir);
    return Open(serial, base, CacheMaxBytes());
}

bool DataBase::Open(std::string_view serial, const fs::path& base, u64 cap_bytes) {
    if (open) {
        return true;
    }
    if (!IsValidSerial(serial)) {
        LOG_WARNING("Render", "Shader cache off: the game serial is not one folder name of letters and digits or an untitled boot file's serial");
        return false;
    }
    const fs::path path = base / fs::path{std::string{serial}};
    std::error_code ec;
    fs::create_directories(path, ec);
    // The result of create_directories is not used; what counts is whether a real folder is there
    // afterwards. A link to a folder is refused because the status does not follow links.
    if (!fs::is_directory(fs::symlink_status(path, ec)) || ec) {
        LOG_WARNING("Render", "Shader cache off: {} is not a folder that can be made",
                    path.string());
        return false;
    }
    folder = path;
    // Pruning happens before the thread starts, so this store has no write in progress while files
    // are counted and removed.
    if (cap_bytes != 0) {
        PruneCache(cap_bytes);
    }
    io_thread = std::jthread{[this](std::stop_token stop) { ProcessIO(stop); }};
    open = true;
    return true;
}

// Deletes the oldest records by modification time once the folder exceeds the cap. Plain files
// with other extensions count towards the total but are skipped, so the folder can stay above the
// target if they fill it.
void DataBase::PruneCache(u64 cap) {
    struct Entry {
        fs::file_time_type time;
        u64 size;
        fs::path path;
        bool ours;
    };
    std::vector<Entry> files;
    u64 total = 0;
    std::error_code ec;
    for (fs::directory_iterator it{folder, ec}, end; !ec && it != end; it.increment(ec)) {
        if (!IsPlainFile(*it)) {
            continue;
        }
        std::error_code entry_ec;
        const u64 size = it->file_size(entry_ec);
        if (entry_ec) {
            continue;
        }
        const fs::file_time_type time = it->last_write_time(entry_ec);
        if (entry_ec) {
            continue;
        }
        files.push_back({time, size, it->path(), IsStoreExtension(it->path().extension().string())});
        total += size;
    }
    if (total <= cap) {
        return;
    }
    std::sort(files.begin(), files.end(),
              [](const Entry& a, const Entry& b) { return a.time < b.time; });
    // Going down to nine tenths leaves room before the next prune. With a cap of 100 MiB and files
    // of 50, 40 and 30 MiB, oldest first, the total of 120 exceeds the cap, and removing the first
    // leaves 70, below the target of 90.
    const u64 target = cap - cap / 10;
    u32 removed = 0;
    for (const Entry& file : files) {
        if (total <= target) {
            break;
        }
        if (!file.ours) {
            continue;
        }
        std::error_code remove_ec;
        if (fs::remove(file.path, remove_ec) && !remove_ec) {
            ++removed;
            total -= std::min(total, file.size);
        }
    }
    LOG_WARNING("Render", "Shader cache pruned: {} file(s) removed, {} MiB left (cap {} MiB)", removed,
                total >> 20, cap >> 20);
}

// True means queued, not written. A later disk failure is only printed by the thread.
bool DataBase::Save(BlobType type, const std::string& name, std::vector<u8>&& data) {
    if (!open) {
        return false;
    }
    Submit({folder / name, type, std::move(data)});
    return true;
}

bool DataBase::Save(BlobType type, const std::string& name, std::vector<u32>&& words) {
    if (!open) {
        return false;
    }
    // Words are stored lowest byte first whatever the host's byte order, so 0x11223344 becomes 44
    // 33 22 11. The Load for words reverses this.
    std::vector<u8> bytes(words.size() * 4);
    for (size_t i = 0; i < words.size(); ++i) {
        const u32 w = words[i];
        bytes[4 * i] = static_cast<u8>(w);
        bytes[4 * i + 1] = static_cast<u8>(w >> 8);
        bytes[4 * i + 2] = static_cast<u8>(w >> 16);
        bytes[4 * i + 3] = static_cast<u8>(w >> 24);
    }
    Submit({folder / name, type, std::move(bytes)});
    return true;
}

void DataBase::Submit(Job&& job) {
    {
        std::scoped_lock lock{m_request};
        req_queue.push_back(std::move(job));
    }
    {
        std::scoped_lock lock{submit_mutex};
        ++num_requests;
    }
    request_cv.notify_one();
}

void DataBase::WaitIdle() {
    std::unique_lock lock{submit_mutex};
    idle_cv.wait(lock, [this] { return num_requests == 0; });
}

void DataBase::ProcessIO(std::stop_token stop) {
    Common::SetCurrentThreadName("qm:CacheIO");
    while (true) {
        {
            std::unique_lock lock{submit_mutex};
            request_cv.wait(lock, stop, [this] { return num_requests != 0; });
            // A stop request also ends the wait, but the thread leaves only when the count is
            // zero, so queued jobs are still written after a stop.
            if (num_requests == 0) {
                return;  // stop requested with nothing left
            }
        }
        while (true) {
            Job job;
            {
                std::scoped_lock lock{m_request};
                if (req_queue.empty()) {
                    break;
                }
                // The job is moved out so that the queue's mutex is free during the slow disk work
                // and other threads can go on saving.
                job = std::move(req_queue.front());
                req_queue.pop_front();
            }
            fs::path path = job.path;
            // Swaps whatever follows the last dot of the name: "a.b" saved as a shader binary
            // becomes "a.spv". Load builds its path the same way, so both reach the same file.
            path.replace_extension(GetBlobFileExtension(job.type));
            fs::path tmp = path;
            // Appended to the full name, giving "a.spv.tmp". ForEachBlob does not take it for a
            // record, and a leftover one can still be pruned or cleared.
            tmp += ".tmp";
            if (const int error = WriteRecord(tmp, path, job.data); error != 0) {
                // The old record stays; a full disk or a read-only folder is
                // said once for each record in a run.
                std::error_code ec;
                fs::remove(tmp, ec);
                if (Platform::FirstFailedWrite(path.string())) {
                    std::printf("Pipeline cache: cannot write %s (%s)\n", path.c_str(),
                                Platform::ErrorText(error).c_str());
                    std::fflush(stdout);
                }
            }
            std::scoped_lock lock{submit_mutex};
            // Counted down after the write and not when the job is taken, so WaitIdle keeps
            // waiting while the last record is still being written.
            --num_requests;
            if (num_requests == 0) {
                idle_cv.notify_all();
            }
        }
    }
}

void DataBase::Load(BlobType type, const std::string& name, std::vector<u8>& out) const {
    if (!open) {
        return;
    }
    fs::path path = folder / name;
    path.replace_extension(GetBlobFileExtension(type));
    // The result is not passed on: a missing, oversized or linked file leaves `out` unchanged, so
    // callers start with an empty vector to tell a miss.
    ReadFileBounded(path, kMaxRecordBytes, out);
}

void DataBase::Load(BlobType type, const std::string& name, std::vector<u32>& out) const {
    std::vector<u8> bytes;
    Load(type, name, bytes);
    // If nothing was read, words the caller already had are kept, as in the byte version.
    if (!open || (bytes.empty() && !out.empty())) {
        return;
    }
    // One to three bytes left at the end are dropped, so a file of 10 bytes gives two words.
    std::vector<u32> words(bytes.size() / 4);
    for (size_t i = 0; i < words.size(); ++i) {
        words[i] = u32{bytes[4 * i]} | u32{bytes[4 * i + 1]} << 8 | u32{bytes[4 * i + 2]} << 16 |
                   u32{bytes[4 * i + 3]} << 24;
    }
    out = std::move(words);
}

void DataBase::ForEachBlob(BlobType type, const std::function<void(std::vector<u8>&&)>& fn) const {
    ForEachBlob(type, [&fn](const std::string&, std::vector<u8>&& data) { fn(std::move(data)); });
}

void DataBase::ForEachBlob(
    BlobType type, const std::function<void(const std::string&, std::vector<u8>&&)>& fn) const {
    if (!open) {
        return;
    }
    const std::string extension = "." + std::string{GetBlobFileExtension(type)};
    // Paths are gathered before any callback runs, so a callback that saves or deletes records
    // does not disturb the directory walk. A file that is gone by the time it is read is skipped.
    std::vector<fs::path> paths;
    std::error_code ec;
    for (fs::directory_iterator it{folder, ec}, end; !ec && it != end; it.increment(ec)) {
        if (IsPlainFile(*it) && it->path().extension() == extension) {
            paths.push_back(it->path());
        }
    }
    for (const fs::path& path : paths) {
        std::vector<u8> data;
        if (ReadFileBounded(path, kMaxRecordBytes, data)) {
            fn(path.stem().string(), std::move(data));
        }
    }
}

// Only builds the path. The extension is on the store's list, so PruneCache may delete this file,
// while Clear passes over it.
fs::path DataBase::DriverCachePath() const {
    fs::path path = folder / "driver";
    path.replace_extension("vkcache");
    return path;
}

void DataBase::Clear() {
    if (!open) {
        return;
    }
    u32 removed = 0;
    // Collected first and removed afterwards, because it is unspecified whether a directory
    // iterator notices entries deleted during the walk.
    std::vector<fs::path> doomed;
    std::error_code ec;
    for (fs::directory_iterator it{folder, ec}, end; !ec && it != end; it.increment(ec)) {
        const std::string extension = it->path().extension().string();
        if (IsPlainFile(*it) && extension != ".vkcache" && IsStoreExtension(extension)) {
            doomed.push_back(it->path());
        }
    }
    for (const fs::path& path : doomed) {
        std::error_code remove_ec;
        if (fs::remove(path, remove_ec) && !remove_ec) {
            ++removed;
        }
    }
    LOG_WARNING("Render", "Pipeline cache cleared ({} files): it is rebuilt for this build", removed);
}

} // namespace Storage
