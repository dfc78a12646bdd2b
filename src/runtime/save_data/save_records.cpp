/*
 * Replaces save files on disk in one step and keeps the time field of the parameter record in line
 * with the file. WriteParam stamps its own copy of the record and hands it to WriteWhole, while
 * ReadParam reads the file directly and takes the time from the file system. WriteWhole creates
 * its temporary file in the target's folder, so that folder must exist first, which MakeDirs can
 * see to. WriteWhole leaves the reason for a failure in errno, MakeDirs in the caller's string.
 */
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <cstring>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_io.h"
#include "runtime/fs/file_system.h"
#include "runtime/fs/fs_state.h"
#include "runtime/save_data/save_records.h"

#include "platform/error.h"
#include "platform/log_text.h"

namespace Runtime::SaveData {

bool WriteWhole(const std::string& path, const void* data, size_t size) {
    using Runtime::Fs::ReportSaveStep;
    using Runtime::Fs::SaveStep;
    // A name of its own for every writer, with the save copies' suffix, so that
    // a copy a killed run left is removed by the next mount.
    constexpr int kSuffixLength = sizeof(Runtime::Fs::kSaveCopySuffix) - 1;
    // mkostemps needs the six X directly before the suffix. Sharing the target's folder keeps the
    // later rename inside one file system.
    std::string temporary = path + ".XXXXXX" + Runtime::Fs::kSaveCopySuffix;
    const int fd = ::mkostemps(temporary.data(), kSuffixLength, O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    ReportSaveStep(SaveStep::CopyCreated);
    const auto* bytes = static_cast<const unsigned char*>(data);
    size_t done = 0;
    // The first step's reason, for the caller's line (a full disk).
    int error = 0;
    while (done < size) {
        const ssize_t put = Platform::WriteAt(fd, bytes + done, size - done, static_cast<int64_t>(done));
        // A short write just continues from done. A return of zero sets no errno, so it counts as
        // a full disk instead of looping for ever.
        if (put <= 0) {
            error = put < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<size_t>(put);
    }
    ReportSaveStep(SaveStep::CopyFilled);
    // The data must reach the disk before the rename, or a crash could leave the final name on
    // incomplete contents.
    bool ok = done == size && Platform::SyncFile(fd);
    if (!ok && error == 0) {
        error = errno != 0 ? errno : EIO;
    }
    ReportSaveStep(SaveStep::CopyFlushed);
    if (::close(fd) != 0) {
        // A late write error can surface at close; an earlier reason still wins.
        error = error != 0 ? error : errno;
        ok = false;
    }
    ReportSaveStep(SaveStep::CopyClosed);
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = errno;
        ok = false;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        // Set after unlink, which may itself change errno.
        errno = error != 0 ? error : EIO;
        return false;
    }
    ReportSaveStep(SaveStep::Moved);
    const size_t slash = path.rfind('/');
    // The rename is an entry in the folder, so the folder is flushed too: "a/b" flushes "a", "/b"
    // flushes "/", and "b" flushes ".".
    Platform::SyncFolder(slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash).c_str());
    ReportSaveStep(SaveStep::FolderFlushed);
    return true;
}

bool WriteParam(const std::string& path, ParamRecord record) {
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    std::memcpy(record.bytes + kMtimeOffset, &now, sizeof(now));
    return WriteWhole(path, record.bytes, sizeof(record.bytes));
}

ParamRecord ReadParam(const std::string& path) {
    ParamRecord record;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return record;
    }
    if (Platform::ReadAt(fd, record.bytes, sizeof(record.bytes), 0) !=
        static_cast<ssize_t>(sizeof(record.bytes))) {
        // A partly read record is dropped whole; the time is still filled in below.
        record = ParamRecord{};
    }
    struct stat st;
    if (::fstat(fd, &st) == 0) {
        const int64_t mtime = static_cast<int64_t>(st.st_mtime);
        std::memcpy(record.bytes + kMtimeOffset, &mtime, sizeof(mtime));
    }
    ::close(fd);
    return record;
}

bool MakeDirs(const std::string& path, std::string* why) {
    // For "/a/b/c" this tries "/a" and "/a/b". Results are ignored because existing parents fail
    // too; the last folder decides.
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        ::mkdir(path.substr(0, at).c_str(), 0755);
    }
    if (::mkdir(path.c_str(), 0755) == 0) {
        return true;
    }
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return true;
    }
    if (why != nullptr) {
        // The first part of the path that is not a folder, and why.
        for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
            const std::string part = path.substr(0, at);
            if (::stat(part.c_str(), &st) == 0) {
                if (!S_ISDIR(st.st_mode)) {
                    *why = Platform::LogText(part) + " is a file, not a folder; move it away";
                    break;
                }
            } else if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
                *why = "the folder " + Platform::LogText(part) + " cannot be made (" +
                       Platform::ErrorText(errno) + ")";
                break;
            }
            if (at == std::string::npos) {
                *why = "the folder " + Platform::LogText(path) + " cannot be made";
                break;
            }
        }
    }
    return false;
}

std::string UserSaveRoot(int32_t user_id) {
    return std::string(runtime_file_user_dir()) + "/savedata/" + std::to_string(user_id);
}

} // namespace Runtime::SaveData
