#pragma once

// Shared libraries loaded at run time, by their full path or, for the
// system's own, by file name; and the program's own folder that the former
// lie in.

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Platform {

/// One loaded shared library (dlopen with RTLD_NOW | RTLD_LOCAL). The library
/// is closed with the object unless `Leak` was called.
class DynamicLibrary {
public:
    DynamicLibrary() = default;
    ~DynamicLibrary();
    DynamicLibrary(DynamicLibrary&& other) noexcept;
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    /// Loads the library at `path`, which is used as given (no search of the
    /// library path). On failure the object is empty and `error`, when given,
    /// receives the loader's text.
    static DynamicLibrary Open(const std::filesystem::path& path, std::string* error = nullptr);

    /// Loads the system library `file_name` ("libcurl.so.4": a file name
    /// without a folder), found the loader's way: the library path, the
    /// system's library cache and folders. Failure as for `Open`.
    static DynamicLibrary OpenSystem(const std::string& file_name, std::string* error = nullptr);

    bool IsOpen() const { return handle != nullptr; }
    explicit operator bool() const { return IsOpen(); }

    /// The address of an exported symbol, null when it is missing (or when
    /// the library is not open); `error` receives the loader's text then.
    void* Symbol(const char* name, std::string* error = nullptr) const;

    /// The exported function `name` as the function pointer type `Fn`.
    template <typename Fn>
    Fn Get(const char* name, std::string* error = nullptr) const {
        return reinterpret_cast<Fn>(Symbol(name, error));
    }

    /// Keeps the library loaded for the rest of the process; the object is
    /// empty afterwards. Returns the handle.
    void* Leak();

private:
    explicit DynamicLibrary(void* handle_) : handle{handle_} {}
    static DynamicLibrary Load(const std::string& name, std::string* error);
    void Close();

    void* handle = nullptr;
};

/// System libraries opened together for the rest of the process (they are
/// never closed), whose exports are looked up in each of them in turn: the
/// layer under a family of libraries that the program loads only once a
/// run needs them.
class SystemLibrarySet {
public:
    /// Opens every library of `file_names` (`DynamicLibrary::OpenSystem`);
    /// false at the first that fails, with the loader's text in `error`.
    bool Open(const std::vector<std::string>& file_names, std::string* error);

    /// The export `name` of the first library that has it; null when none
    /// does, with a text that names it in `error`.
    void* Symbol(const char* name, std::string* error) const;

    /// Sets `slot` to the export `name` as the slot's function pointer type;
    /// false when no library has it.
    template <typename Fn>
    bool Bind(Fn& slot, const char* name, std::string* error) const {
        slot = reinterpret_cast<Fn>(Symbol(name, error));
        return slot != nullptr;
    }

private:
    std::vector<DynamicLibrary> libraries;
};

/// A family of system libraries that the program loads at their first use,
/// once per process, rather than with the program: the files, opened in
/// turn, and the binding of the functions the program calls from them.
class LazySystemLibraries {
public:
    /// Sets the family's table from the opened libraries; false (with a text
    /// in `error`) when a function is missing.
    using Binder = bool (*)(const SystemLibrarySet& libraries, std::string* error);

    /// `family` names the libraries in the one line printed when they cannot
    /// be loaded, and `consequence` says what then does not work.
    LazySystemLibraries(const char* family, const char* consequence,
                        std::vector<std::string> files, Binder bind);

    /// Loads the family at the first call of the process (later calls answer
    /// the first one's outcome). False when a library or one of its functions
    /// is missing: `error` then receives "FAMILY is not available: " and the
    /// loader's text, which is also printed once to stderr.
    bool Load(std::string* error = nullptr);

    /// True once a `Load` has succeeded (asking loads nothing).
    bool Loaded() const;

    /// The files to load instead of the default ones; effective before the
    /// first `Load` only. For tests.
    void SetFiles(std::vector<std::string> files);

private:
    const char* family;
    const char* consequence;
    Binder bind;
    std::mutex lock;
    std::vector<std::string> files;
    bool tried = false;
    std::atomic<bool> loaded{false};
    std::string error_text;
    SystemLibrarySet libraries;
};

/// The folder of the running program (the parent of /proc/self/exe, of any
/// length); empty when the link cannot be read.
std::filesystem::path ProgramFolder();

/// Whether `path` names a regular file (after following symbolic links).
bool IsRegularFile(const std::filesystem::path& path);

} // namespace Platform
