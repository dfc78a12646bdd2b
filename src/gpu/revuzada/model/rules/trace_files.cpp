/*
 * Carries encoded trace lines from the producing threads to disk and keeps the number of files
 * down. Producers call Push on a TraceQueue; the writer thread calls Step, which takes the whole
 * batch and the count of dropped lines and hands both to Write. Write starts a new file through
 * Open once the byte count passes the limit, and Open also prunes the folder. The constructor
 * opens nothing, so Open has to be called before the first Step for its lines to reach a file. The
 * queue's mutex is the only lock here, and the writer's own fields rely on staying with one
 * thread.
 */
#include "model/rules/trace_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "model/rules/save_backups.h"
#include "model/rules/trace_record.h"
#include "platform/process.h"

namespace Core::Quillmoor {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTraceFileSuffix = ".txt";
// Length of the stamp after the prefix. With the 11 characters of "coop-trace-" it puts the
// process part at position 26, where the functions below cut the name.
constexpr std::size_t kStampLength = 15;
/// Names tried for one opening before the file counts as not opened.
constexpr u64 kMostNameTries = 1000;

/// The ".txt" name, then "-2", "-3" ... before ".txt" while a name exists: a
/// rotation within the second of the previous opening must not truncate the
/// file just written. `n` is the first number to try and ends as the one used.
/// Trace files hold peer payloads and board bodies, so only the owner may read
/// them.
std::FILE* OpenNewTraceFile(const fs::path& folder, const std::string& name, u64& n, fs::path& path) {
    const std::string stem = name.substr(0, name.size() - kTraceFileSuffix.size());
    for (const u64 last = n + kMostNameTries; n < last; ++n) {
        path = folder / (n == 1 ? name : fmt::format("{}-{}{}", stem, n, kTraceFileSuffix));
        // O_EXCL makes the test for an existing file and its creation one step, so two processes
        // can't both get the same name. O_CLOEXEC keeps the descriptor out of programs started
        // later.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            std::FILE* file = ::fdopen(fd, "wb");
            if (file == nullptr) {
                ::close(fd);
            }
            return file;
        }
        // Only a name already taken is worth another number; other errors, such as a missing
        // folder, end the search at once.
        if (errno != EEXIST) {
            return nullptr;
        }
    }
    return nullptr;
}

s64 SystemMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

s64 LocalSecondsNow() {
    const s64 now = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return LocalClockSeconds(now);
}

/// Opening order of trace files: by name, except that files of one second and
/// process follow each other as opened (the plain name, then "-2", "-3", ...).
std::pair<std::string_view, u64> OpeningOrder(std::string_view name) {
    std::string_view stem = name.substr(0, name.size() - kTraceFileSuffix.size());
    // The stem must reach position 26, since substr throws when it starts past the end.
    const std::string_view after_stamp = stem.substr(kTraceFilePrefix.size() + kStampLength);
    const auto dash = after_stamp.rfind('-');
    // A dash at position 0 is the one before the process id, not a number suffix. After the stamp,
    // "-4242-3" gives the stem up to "-4242" with 3, while "-4242" gives the whole stem with 1.
    // Comparing numbers puts "-10" after "-2", which comparing text would not.
    if (dash != std::string_view::npos && dash > 0) {
        if (const auto n = ParseTraceNumber<u64>(after_stamp.substr(dash + 1)); n && *n >= 2) {
            return {stem.substr(0, kTraceFilePrefix.size() + kStampLength + dash), *n};
        }
    }
    return {stem, 1};
}

} // namespace

bool CoopTraceEnabled(const char* text) {
    return text != nullptr && (std::strcmp(text, "1") == 0 || std::strcmp(text, "on") == 0);
}

bool TraceQueue::Push(std::string line) {
    {
        std::lock_guard lock{mutex_};
        if (lines_.size() >= capacity_) {
            ++dropped_;
            return false;
        }
        lines_.push_back(std::move(line));
    }
    // Notified after the lock is released, so the woken consumer doesn't have to wait for this
    // thread to let go of it.
    ready_.notify_one();
    return true;
}

std::vector<std::string> TraceQueue::Take(std::chrono::milliseconds wait) {
    std::unique_lock lock{mutex_};
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // The predicate covers spurious wake-ups and lines queued before the call, and the fixed
    // deadline keeps repeated wake-ups from stretching the wait. A timeout gives an empty batch.
    ready_.wait_until(lock, deadline, [this] { return !lines_.empty(); });
    std::vector<std::string> taken;
    // Swapping moves the whole batch out at once, so producers are held up only briefly, and
    // leaves the queue empty.
    taken.swap(lines_);
    return taken;
}

u64 TraceQueue::TakeDropped() {
    std::lock_guard lock{mutex_};
    return std::exchange(dropped_, 0);
}

std::string CoopTraceFileName(s64 local_seconds, u32 process) {
    return fmt::format("{}{}-{}.txt", kTraceFilePrefix, SaveBackupName(local_seconds), process);
}

bool IsCoopTraceFileName(std::string_view name) {
    return name.size() > kTraceFilePrefix.size() + kStampLength && name.starts_with(kTraceFilePrefix) &&
           IsSaveBackupName(name.substr(kTraceFilePrefix.size(), kStampLength)) &&
           name.ends_with(kTraceFileSuffix);
}

std::optional<u32> CoopTraceProcessOf(std::string_view name) {
    if (!IsCoopTraceFileName(name)) {
        return std::nullopt;
    }
    std::string_view rest = name.substr(kTraceFilePrefix.size() + kStampLength);
    if (!rest.starts_with('-')) {
        return std::nullopt;
    }
    rest.remove_prefix(1);
    // Stops at the first character that isn't a digit, so "-4242.txt" and "-4242-2.txt" both give
    // 4242.
    const auto digits = std::find_if(rest.begin(), rest.end(), [](char c) { return c < '0' || c > '9'; });
    return ParseTraceNumber<u32>(rest.substr(0, static_cast<std::size_t>(digits - rest.begin())));
}

u64 PruneCoopTraces(const fs::path& folder, u64 keep, u32 own_process,
                    const std::function<bool(u32)>& running) {
    std::vector<fs::path> files = NamedEntriesIn(folder, false, &IsCoopTraceFileName);
    std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
        // OpeningOrder returns views into its argument, so both names must live in locals until
        // the comparison is done.
        const std::string an = a.filename().string();
        const std::string bn = b.filename().string();
        return OpeningOrder(an) < OpeningOrder(bn);
    });

    // The newest file of each process is the one it writes, as long as it runs.
    std::map<u32, std::size_t> newest;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (const auto process = CoopTraceProcessOf(files[i].filename().string())) {
            // Files are visited oldest first, so the last index stored for a process is its newest
            // file.
            newest[*process] = i;
        }
    }
    const auto in_use = [&](std::size_t i) {
        const auto process = CoopTraceProcessOf(files[i].filename().string());
        // A name without a process id is never in use. The lookup with at can't fail, because the
        // loop above entered every id that parses. An empty `running` protects only the own
        // process.
        return process && newest.at(*process) == i &&
               (*process == own_process || (running && running(*process)));
    };

    // Oldest first, passing over the files in use, until `keep` remain.
    u64 left = files.size();
    u64 removed = 0;
    for (std::size_t i = 0; i < files.size() && left > keep; ++i) {
        if (in_use(i)) {
            continue;
        }
        const fs::path& file = files[i];
        std::error_code remove_ec;
        if (fs::remove(file, remove_ec)) {
            ++removed;
        }
        // Lowered even when the removal fails, so a file that can't be deleted doesn't cost a
        // newer one its place. With 7 files, keep 5 and the oldest in use, the second and third
        // are tried.
        --left;
    }
    return removed;
}

u64 PruneCoopTraces(const fs::path& folder, u64 keep) {
    return PruneCoopTraces(folder, keep, Platform::CurrentProcessId(), &Platform::ProcessIsRunning);
}

CoopTraceWriter::CoopTraceWriter(Settings settings) : settings_{std::move(settings)} {
    // Empty functions are replaced here once, so the other methods can call them without a test.
    if (!settings_.now_ms) {
        settings_.now_ms = &SystemMilliseconds;
    }
    if (!settings_.local_seconds) {
        settings_.local_seconds = &LocalSecondsNow;
    }
    if (!settings_.running) {
        settings_.running = &Platform::ProcessIsRunning;
    }
}

CoopTraceWriter::~CoopTraceWriter() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

std::string CoopTraceWriter::Stamped(std::string kind,
                                     std::vector<std::pair<std::string, std::string>> fields) const {
    return EncodeTraceRecord({settings_.now_ms(), std::move(kind), std::move(fields)});
}

void CoopTraceWriter::WriteLine(std::string_view line) {
    if (file_ != nullptr) {
        std::fwrite(line.data(), 1, line.size(), file_);
        std::fputc('\n', file_);
    }
    // Counted even without a file: lost lines still bring the limit nearer, and that is what leads
    // Write to try Open again.
    bytes_ += line.size() + 1;
}

void CoopTraceWriter::Open() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    std::error_code ec;
    fs::create_directories(settings_.folder, ec);
    // Within the second of the last opening the number goes on from that
    // file's, even when pruning has removed it: opening order stays name order.
    const std::string name = CoopTraceFileName(settings_.local_seconds(), settings_.process);
    // If the last opening in this second ended with 3, this one starts at 4. Before the first
    // opening last_name_ is empty and can't match, so numbering starts at 1.
    u64 n = name == last_name_ ? last_number_ + 1 : 1;
    file_ = OpenNewTraceFile(settings_.folder, name, n, path_);
    last_name_ = name;
    last_number_ = n;
    generation_.fetch_add(1, std::memory_order_relaxed);
    // Pruning follows the opening so that the new file counts towards `keep` and, as the newest of
    // this process, is itself protected.
    PruneCoopTraces(settings_.folder, settings_.keep, settings_.process, settings_.running);
    // Reset before the header is written, so the header's bytes count towards the new file's
    // limit.
    bytes_ = 0;
    WriteLine(Stamped("trace", {{"version", "3"},
                                {"role", settings_.role},
                                {"process", std::to_string(settings_.process)}}));
}

void CoopTraceWriter::Write(const std::vector<std::string>& lines, u64 dropped) {
    for (const std::string& line : lines) {
        WriteLine(line);
    }
    if (dropped > 0) {
        WriteLine(Stamped("trace-dropped", {{"count", std::to_string(dropped)}}));
    }
    if ((!lines.empty() || dropped > 0) && file_ != nullptr) {
        std::fflush(file_);
    }
    // Checked once after the whole batch, so a batch is never split between files, and a file can
    // exceed the limit by up to that batch.
    if (bytes_ > settings_.most_bytes) {
        Open();
    }
}

void CoopTraceWriter::Step(TraceQueue& queue, std::chrono::milliseconds wait) {
    const std::vector<std::string> lines = queue.Take(wait);
    // The count is taken after the lines, so it also includes lines dropped while the batch was
    // being picked up.
    Write(lines, queue.TakeDropped());
}

} // namespace Core::Quillmoor
