#pragma once

// Shared libraries loaded at run time by their full path, and the program's
// own folder that such libraries lie in.

#include <filesystem>
#include <optional>
#include <string>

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
    void Close();

    void* handle = nullptr;
};

/// The folder of the running program (the parent of /proc/self/exe, of any
/// length); empty when the link cannot be read.
std::filesystem::path ProgramFolder();

/// Whether `path` names a regular file (after following symbolic links).
bool IsRegularFile(const std::filesystem::path& path);

} // namespace Platform
