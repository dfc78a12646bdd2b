#pragma once

// The file object of the class-based side: one standard-library stream, the
// path it was opened with, its access mode and type.

#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "common/types.h"

namespace Common::FS {

enum class FileAccessMode : s32 {
    Read = 1,        ///< "rb" / "r"
    Write = 2,       ///< into an existing file, no truncation: "r+b" / "r+"
    ReadWrite = 3,   ///< "r+b" / "r+"
    Append = 4,      ///< "ab" / "a"
    ReadAppend = 5,  ///< "a+b" / "a+"
    Create = 8,      ///< create or truncate, write: "wb" / "w"
};

enum class FileType : s32 {
    BinaryFile = 0,
    TextFile = 1,
};

/// What other openers of the file may do. The host has no mandatory sharing
/// modes, so these are accepted and recorded but not enforced.
enum class FileShareFlag : s32 {
    ShareDefault = 0,
    ShareReadOnly = 1,
    ShareWriteOnly = 2,
    ShareReadWrite = 3,
};

enum class SeekOrigin : u32 {
    SetOrigin = 0,
    CurrentPosition = 1,
    End = 2,
};

/// Host handle of a file mapping (a descriptor that can be mapped); 0 for none.
using FileMappingHandle = intptr_t;

/// The standard-library open-mode text for a mode and type; empty when the
/// combination is not valid.
const char* OpenModeText(FileAccessMode mode, FileType type);

class IOFile {
public:
    IOFile();
    IOFile(const std::filesystem::path& path, FileAccessMode mode,
           FileType type = FileType::BinaryFile,
           FileShareFlag flag = FileShareFlag::ShareDefault);
    IOFile(std::string_view path, FileAccessMode mode, FileType type = FileType::BinaryFile,
           FileShareFlag flag = FileShareFlag::ShareDefault);
    IOFile(const char* path, FileAccessMode mode, FileType type = FileType::BinaryFile,
           FileShareFlag flag = FileShareFlag::ShareDefault);
    ~IOFile();

    IOFile(const IOFile&) = delete;
    IOFile& operator=(const IOFile&) = delete;
    IOFile(IOFile&& other) noexcept;
    IOFile& operator=(IOFile&& other) noexcept;

    /// Closes an open file, then opens. 0 on success, else the error number.
    int Open(const std::filesystem::path& path, FileAccessMode mode,
             FileType type = FileType::BinaryFile,
             FileShareFlag flag = FileShareFlag::ShareDefault);
    void Close();

    bool IsOpen() const { return file_ != nullptr; }
    const std::filesystem::path& GetPath() const { return path_; }
    FileAccessMode GetAccessMode() const { return mode_; }
    FileType GetType() const { return type_; }

    bool Flush() const;
    /// Flushes and asks the system to write the file to disk.
    bool Commit() const;
    bool SetSize(u64 size) const;
    u64 GetSize() const;
    bool Seek(s64 offset, SeekOrigin origin = SeekOrigin::SetOrigin) const;
    s64 Tell() const;

    /// The file's mapping handle: for read-write files a mapping of the whole
    /// file made on first use and kept until Close; otherwise the file's own
    /// host handle.
    FileMappingHandle GetFileMapping();

    /// The file is deleted when its last handle closes.
    void Unlink();

    /// Reads up to count items; the number read. A stream error is fatal.
    template <typename T>
    size_t ReadRaw(T* data, size_t count) const {
        return ReadBytes(data, sizeof(T), count);
    }
    /// Writes count items and flushes; the number written. A write error is
    /// logged and gives 0.
    template <typename T>
    size_t WriteRaw(const T* data, size_t count) const {
        return WriteBytes(data, sizeof(T), count);
    }
    template <typename T>
    size_t WriteSpan(std::span<const T> data) const {
        return WriteBytes(data.data(), sizeof(T), data.size());
    }
    template <typename T>
    size_t ReadSpan(std::span<T> data) const {
        return ReadBytes(data.data(), sizeof(T), data.size());
    }
    size_t WriteString(std::string_view text) const {
        return WriteBytes(text.data(), 1, text.size());
    }
    /// Up to length bytes; the text holds what was actually read.
    std::string ReadString(size_t length) const;

private:
    size_t ReadBytes(void* data, size_t size, size_t count) const;
    size_t WriteBytes(const void* data, size_t size, size_t count) const;

    std::FILE* file_ = nullptr;
    std::filesystem::path path_;
    FileAccessMode mode_ = FileAccessMode::Read;
    FileType type_ = FileType::BinaryFile;
    FileMappingHandle mapping_ = 0;
    bool mapping_owned_ = false;
};

} // namespace Common::FS
