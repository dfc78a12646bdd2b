/*
 * Wraps one stdio stream together with its path, its mode and an optional descriptor for mapping.
 * The constructors that take a path lead to Open, and the destructor, move assignment and Open
 * itself release an earlier file through Close. The header's typed reads and writes all pass
 * through ReadBytes and WriteBytes. Without an open file the operations do nothing and return
 * zero, false or empty. A failed write is logged and reported to the caller, while a failed read
 * or mapping hits an assertion.
 */
#include "common/fs/io_file.h"

#include <cerrno>
#include <utility>
#include <fcntl.h>
#include <unistd.h>

#include "common/assert.h"
#include "common/logging/log.h"
#include "platform/error.h"

namespace Common::FS {

namespace {

constexpr const char* kLogClass = "Common.Filesystem";

std::string Utf8(const std::filesystem::path& path) {
    return path.string();
}

} // namespace

const char* OpenModeText(FileAccessMode mode, FileType type) {
    const bool text = type == FileType::TextFile;
    // Values cast from outside the enum end here or after the switch; the empty text makes Open
    // fail without calling fopen.
    if (type != FileType::BinaryFile && type != FileType::TextFile) {
        return "";
    }
    switch (mode) {
    case FileAccessMode::Read:
        return text ? "r" : "rb";
    case FileAccessMode::Write:
    case FileAccessMode::ReadWrite:
        return text ? "r+" : "r+b";
    case FileAccessMode::Append:
        return text ? "a" : "ab";
    case FileAccessMode::ReadAppend:
        return text ? "a+" : "a+b";
    case FileAccessMode::Create:
        return text ? "w" : "wb";
    }
    return "";
}

IOFile::IOFile() = default;

IOFile::IOFile(const std::filesystem::path& path, FileAccessMode mode, FileType type,
               FileShareFlag flag) {
    // The error number is dropped here, so callers of a constructor ask IsOpen whether it worked.
    Open(path, mode, type, flag);
}

IOFile::IOFile(std::string_view path, FileAccessMode mode, FileType type, FileShareFlag flag)
    : IOFile(std::filesystem::path(path), mode, type, flag) {}

IOFile::IOFile(const char* path, FileAccessMode mode, FileType type, FileShareFlag flag)
    : IOFile(std::filesystem::path(path), mode, type, flag) {}

IOFile::~IOFile() {
    Close();
}

// The member initializers have already set file_ to null, so the Close inside the assignment finds
// nothing to release.
IOFile::IOFile(IOFile&& other) noexcept {
    *this = std::move(other);
}

IOFile& IOFile::operator=(IOFile&& other) noexcept {
    if (this != &other) {
        Close();
        // The source loses its stream and mapping, so its destructor cannot close what now belongs
        // to this object.
        file_ = std::exchange(other.file_, nullptr);
        path_ = std::move(other.path_);
        mode_ = other.mode_;
        type_ = other.type_;
        mapping_ = std::exchange(other.mapping_, 0);
        mapping_owned_ = std::exchange(other.mapping_owned_, false);
    }
    return *this;
}

int IOFile::Open(const std::filesystem::path& path, FileAccessMode mode, FileType type,
                 FileShareFlag flag) {
    Close();
    path_ = path;
    mode_ = mode;
    type_ = type;
    const char* mode_text = OpenModeText(mode, type);
    // Cleared so that a stale error is not reported when the mode text is empty and fopen never
    // runs; the result is then EINVAL.
    errno = 0;
    if (mode_text[0] != '\0') {
        file_ = std::fopen(path.c_str(), mode_text);
    }
    if (file_ == nullptr) {
        const int error = errno != 0 ? errno : EINVAL;
        LOG_ERROR(kLogClass, "Failed to open the file at path={}, error_message={}", Utf8(path),
                  Platform::ErrorText(error));
        return error;
    }
    return 0;
}

void IOFile::Close() {
    if (file_ == nullptr) {
        return;
    }
    // Only a duplicate made by GetFileMapping is closed here. A borrowed handle is the stream's
    // own descriptor, which fclose closes; closing it here too would close it twice.
    if (mapping_owned_ && mapping_ != 0) {
        ::close(static_cast<int>(mapping_));
    }
    mapping_ = 0;
    mapping_owned_ = false;
    errno = 0;
    if (std::fclose(file_) != 0) {
        LOG_ERROR(kLogClass, "Failed to close the file at path={}, ec_message={}", Utf8(path_),
                  Platform::ErrorText(errno));
    }
    // Dropped even after a failed fclose, because the stream may not be used again either way.
    file_ = nullptr;
}

bool IOFile::Flush() const {
    if (file_ == nullptr) {
        return false;
    }
    errno = 0;
    if (std::fflush(file_) != 0) {
        LOG_ERROR(kLogClass, "Failed to flush the file at path={}, ec_message={}", Utf8(path_),
                  Platform::ErrorText(errno));
        return false;
    }
    return true;
}

bool IOFile::Commit() const {
    if (file_ == nullptr) {
        return false;
    }
    errno = 0;
    // fflush hands the stream's bytes to the system, then fsync sends them to the device. The
    // order matters: fsync does not see bytes still in the stream's buffer.
    if (std::fflush(file_) != 0 || ::fsync(::fileno(file_)) != 0) {
        LOG_ERROR(kLogClass, "Failed to commit the file at path={}, ec_message={}", Utf8(path_),
                  Platform::ErrorText(errno));
        return false;
    }
    return true;
}

bool IOFile::SetSize(u64 size) const {
    if (file_ == nullptr) {
        return false;
    }
    errno = 0;
    // Buffered writes go out before the resize; flushed afterwards, they could land past a smaller
    // size and grow the file again.
    std::fflush(file_);
    if (::ftruncate(::fileno(file_), static_cast<off_t>(size)) != 0) {
        LOG_ERROR(kLogClass, "Failed to resize the file at path={}, size={}, ec_message={}",
                  Utf8(path_), size, Platform::ErrorText(errno));
        return false;
    }
    return true;
}

u64 IOFile::GetSize() const {
    if (file_ == nullptr) {
        return 0;
    }
    // The size is read through the path, not the stream, so buffered bytes must reach the file
    // first to be counted.
    Flush();
    std::error_code ec;
    const auto size = std::filesystem::file_size(path_, ec);
    if (ec) {
        LOG_ERROR(kLogClass, "Failed to retrieve the file size of path={}, ec_message={}",
                  Utf8(path_), ec.message());
        return 0;
    }
    return static_cast<u64>(size);
}

bool IOFile::Seek(s64 offset, SeekOrigin origin) const {
    if (file_ == nullptr) {
        return false;
    }
    int whence = SEEK_SET;
    switch (origin) {
    case SeekOrigin::SetOrigin:
        whence = SEEK_SET;
        break;
    case SeekOrigin::CurrentPosition:
        whence = SEEK_CUR;
        break;
    case SeekOrigin::End:
        whence = SEEK_END;
        break;
    default:
        UNREACHABLE_MSG("Impossible SeekOrigin {}", static_cast<u32>(origin));
    }
    errno = 0;
    // The offset is signed and relative to the origin: -16 with End lands 16 bytes before the end
    // of the file.
    if (::fseeko(file_, static_cast<off_t>(offset), whence) != 0) {
        LOG_ERROR(kLogClass, "Failed to seek the file at path={}, offset={}, origin={}, ec_message={}",
                  Utf8(path_), offset, static_cast<u32>(origin), Platform::ErrorText(errno));
        return false;
    }
    return true;
}

s64 IOFile::Tell() const {
    if (file_ == nullptr) {
        return 0;
    }
    // A failed ftello comes through as -1, whereas a closed file gives 0, the same as the start of
    // an open one.
    return static_cast<s64>(::ftello(file_));
}

FileMappingHandle IOFile::GetFileMapping() {
    if (file_ == nullptr) {
        return 0;
    }
    if (mapping_ != 0) {
        return mapping_;
    }
    FileMappingHandle handle = 0;
    if (mode_ == FileAccessMode::ReadWrite) {
        // A mapping shows the file's contents, not the stream's buffer, so pending writes are
        // pushed out first.
        std::fflush(file_);
        // The lowest number allowed is 3, so a successful duplicate can never be 0, the value that
        // means no mapping.
        const int fd = ::fcntl(::fileno(file_), F_DUPFD_CLOEXEC, 3);
        handle = fd < 0 ? 0 : fd;
        mapping_owned_ = handle != 0;
    } else {
        // Borrowed from the stream and valid only until Close; the caller must not close it.
        handle = ::fileno(file_);
        mapping_owned_ = false;
    }
    ASSERT_MSG(handle != 0, "{}", Platform::ErrorText(errno));
    mapping_ = handle;
    return mapping_;
}

void IOFile::Unlink() {
    if (file_ == nullptr) {
        return;
    }
    // An open descriptor keeps the data until it closes, as delete-on-close does.
    std::error_code ec;
    std::filesystem::remove(path_, ec);
}

std::string IOFile::ReadString(size_t length) const {
    std::string text(length, '\0');
    const size_t read = ReadBytes(text.data(), 1, length);
    // Trims the zero filling to what was read: asking for 100 bytes with 40 left gives a text of
    // 40.
    text.resize(read);
    return text;
}

size_t IOFile::ReadBytes(void* data, size_t size, size_t count) const {
    if (file_ == nullptr || count == 0) {
        return 0;
    }
    errno = 0;
    // Counts whole items only: with 10 bytes left, a request for three 4-byte items returns 2.
    const size_t read = std::fread(data, size, count, file_);
    // A short count alone may just mean the end of the file; ferror singles out a real failure.
    ASSERT_MSG(!std::ferror(file_), "Failed to read file, error = {}", Platform::ErrorText(errno));
    return read;
}

size_t IOFile::WriteBytes(const void* data, size_t size, size_t count) const {
    if (file_ == nullptr || count == 0) {
        return 0;
    }
    errno = 0;
    const size_t written = std::fwrite(data, size, count, file_);
    const int write_error = errno;
    const bool flushed = std::fflush(file_) == 0;
    // ferror also catches an fwrite that failed although the flush after it succeeded.
    if (!flushed || std::ferror(file_)) {
        // A full disk or a failing device is the caller's to handle. What the
        // stream still held did not reach the file, so nothing counts as
        // written; the error flag is cleared so later calls start afresh.
        const int error = errno != 0 ? errno : write_error;
        LOG_ERROR(kLogClass, "Failed to write to the file at path={}, ec_message={}", Utf8(path_),
                  Platform::ErrorText(error));
        std::clearerr(file_);
        return 0;
    }
    return written;
}

} // namespace Common::FS
