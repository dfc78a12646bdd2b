/*
 * Wraps dlopen handles in owning objects and builds on them a family of libraries loaded at first
 * use. The lazy family opens its files by bare name through the set, then hands the set to its
 * binder to look up the functions. The outcome of the first load is kept under a mutex, with an
 * atomic flag as a shortcut once it has succeeded, and a failure is not tried again. Callers must
 * see a load succeed before they use what the binder filled.
 */
#include "platform/dynamic_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <system_error>
#include <utility>

#include "platform/process.h"

namespace Platform {
namespace {

void TakeError(std::string* error, const char* fallback) {
    if (error == nullptr) {
        return;
    }
    // dlerror hands out its text once and clears it, so it is read a single time; null means that
    // no error is pending.
    const char* text = ::dlerror();
    *error = text != nullptr ? text : fallback;
}

} // namespace

DynamicLibrary::~DynamicLibrary() {
    Close();
}

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle{std::exchange(other.handle, nullptr)} {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
    if (this != &other) {
        Close();
        handle = std::exchange(other.handle, nullptr);
    }
    return *this;
}

DynamicLibrary DynamicLibrary::Open(const std::filesystem::path& path, std::string* error) {
    if (path.empty()) {
        if (error != nullptr) {
            *error = "empty library path";
        }
        return {};
    }
    // A name without a slash would make dlopen search the library path; a
    // full path is taken as it is.
    const std::string name = path.has_parent_path() ? path.string() : "./" + path.string();
    return Load(name, error);
}

DynamicLibrary DynamicLibrary::OpenSystem(const std::string& file_name, std::string* error) {
    if (file_name.empty() || file_name.find('/') != std::string::npos) {
        if (error != nullptr) {
            *error = "not a library file name: \"" + file_name + "\"";
        }
        return {};
    }
    return Load(file_name, error);
}

DynamicLibrary DynamicLibrary::Load(const std::string& name, std::string* error) {
    ::dlerror();
    // RTLD_NOW makes unresolved functions fail here rather than at a later call, and RTLD_LOCAL
    // keeps the exports out of the lookups of libraries loaded afterwards.
    void* const opened = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (opened == nullptr) {
        TakeError(error, "the library could not be loaded");
        return {};
    }
    return DynamicLibrary{opened};
}

void* DynamicLibrary::Symbol(const char* name, std::string* error) const {
    if (handle == nullptr || name == nullptr) {
        if (error != nullptr) {
            *error = "no library loaded";
        }
        return nullptr;
    }
    ::dlerror();
    // A symbol's address can be null without an error. The pending error is cleared first, or its
    // stale text would be taken for the reason.
    void* const address = ::dlsym(handle, name);
    if (address == nullptr) {
        TakeError(error, "the symbol is null");
    }
    return address;
}

void* DynamicLibrary::Leak() {
    return std::exchange(handle, nullptr);
}

void DynamicLibrary::Close() {
    if (handle != nullptr) {
        ::dlclose(handle);
        handle = nullptr;
    }
}

bool SystemLibrarySet::Open(const std::vector<std::string>& file_names, std::string* error) {
    for (const std::string& file_name : file_names) {
        DynamicLibrary library = DynamicLibrary::OpenSystem(file_name, error);
        if (!library) {
            return false;
        }
        libraries.push_back(std::move(library));
    }
    return true;
}

void* SystemLibrarySet::Symbol(const char* name, std::string* error) const {
    for (const DynamicLibrary& library : libraries) {
        // No error is passed down: a miss in one library is normal while others remain, and only a
        // miss in all of them is reported.
        if (void* const address = library.Symbol(name)) {
            return address;
        }
    }
    if (error != nullptr) {
        *error = std::string{"no library exports "} + (name != nullptr ? name : "(null)");
    }
    return nullptr;
}

// `family` and `consequence` are kept as pointers, so their texts must outlive the object.
LazySystemLibraries::LazySystemLibraries(const char* family_, const char* consequence_,
                                         std::vector<std::string> files_, Binder bind_)
    : family{family_}, consequence{consequence_}, bind{bind_}, files{std::move(files_)} {}

bool LazySystemLibraries::Load(std::string* error) {
    if (loaded.load(std::memory_order_acquire)) {
        return true;
    }
    const std::lock_guard hold(lock);
    // A thread that waited on the lock during the first attempt finds `tried` set and takes over
    // that outcome instead of loading again.
    if (!tried) {
        tried = true;
        std::string text;
        if (libraries.Open(files, &text) && bind(libraries, &text)) {
            // The release pairs with the acquire loads: a thread that sees true also sees what
            // `bind` wrote.
            loaded.store(true, std::memory_order_release);
        } else {
            error_text = std::string{family} + " is not available: " + text;
            // Said once, where the first use asked for the libraries.
            std::fprintf(stderr, "%s; %s\n", error_text.c_str(), consequence);
            std::fflush(stderr);
        }
    }
    if (!loaded.load(std::memory_order_relaxed) && error != nullptr) {
        *error = error_text;
    }
    return loaded.load(std::memory_order_relaxed);
}

bool LazySystemLibraries::Loaded() const {
    return loaded.load(std::memory_order_acquire);
}

void LazySystemLibraries::SetFiles(std::vector<std::string> files_) {
    const std::lock_guard hold(lock);
    // Once a load was tried, new files are silently ignored, even if it failed.
    if (!tried) {
        files = std::move(files_);
    }
}

std::filesystem::path ProgramFolder() {
    const std::string exe = ExecutablePath();
    if (exe.empty()) {
        return {};
    }
    return std::filesystem::path{exe}.parent_path();
}

bool IsRegularFile(const std::filesystem::path& path) {
    // The overload with an error code answers false for a path that cannot be examined, where the
    // other would throw.
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

} // namespace Platform
