#include "platform/dynamic_library.h"

#include <dlfcn.h>

#include <system_error>
#include <utility>

#include "platform/process.h"

namespace Platform {
namespace {

void TakeError(std::string* error, const char* fallback) {
    if (error == nullptr) {
        return;
    }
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
    ::dlerror();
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

std::filesystem::path ProgramFolder() {
    const std::string exe = ExecutablePath();
    if (exe.empty()) {
        return {};
    }
    return std::filesystem::path{exe}.parent_path();
}

bool IsRegularFile(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

} // namespace Platform
