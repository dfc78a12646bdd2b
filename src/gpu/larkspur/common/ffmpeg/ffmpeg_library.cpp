#include "common/ffmpeg/ffmpeg_library.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <utility>

#include "platform/dynamic_library.h"

namespace Common::Ffmpeg {
namespace {

struct State {
    Platform::SystemLibrarySet libraries;
    Api api;
    bool loaded = false;
    std::string error;
};

std::mutex files_lock;
std::atomic<bool> loaded_once{false};

std::vector<std::string>& Files() {
    static std::vector<std::string> files = DefaultLibraryFiles();
    return files;
}

State LoadState() {
    State state;
    std::vector<std::string> files;
    {
        const std::lock_guard lock(files_lock);
        files = Files();
    }
    if (!state.libraries.Open(files, &state.error)) {
        state.error = "FFmpeg is not available: " + state.error;
    } else {
        bool bound = true;
#define QM_FFMPEG_BIND(name) bound = bound && state.libraries.Bind(state.api.name, #name, &state.error);
        QM_FFMPEG_FUNCTIONS(QM_FFMPEG_BIND)
#undef QM_FFMPEG_BIND
        state.loaded = bound;
        loaded_once.store(bound);
        if (!bound) {
            state.error = "FFmpeg is not available: " + state.error;
        }
    }
    if (!state.loaded) {
        // Said once, where the first movie or ATRAC9 stream asked for it.
        std::fprintf(stderr, "%s; movies and ATRAC9 audio do not play\n", state.error.c_str());
        std::fflush(stderr);
    }
    return state;
}

const State& TheState() {
    static const State state = LoadState();
    return state;
}

} // namespace

std::vector<std::string> DefaultLibraryFiles() {
    // The versions compiled against: each soname carries its major version.
    const auto soname = [](const char* stem, unsigned version) {
        return std::string{stem} + ".so." + std::to_string(AV_VERSION_MAJOR(version));
    };
    return {soname("libavutil", LIBAVUTIL_VERSION_INT), soname("libswresample", LIBSWRESAMPLE_VERSION_INT),
            soname("libswscale", LIBSWSCALE_VERSION_INT), soname("libavcodec", LIBAVCODEC_VERSION_INT),
            soname("libavformat", LIBAVFORMAT_VERSION_INT)};
}

const Api* Load(std::string* error) {
    const State& state = TheState();
    if (!state.loaded) {
        if (error != nullptr) {
            *error = state.error;
        }
        return nullptr;
    }
    return &state.api;
}

const Api& Av() {
    return TheState().api;
}

bool Loaded() {
    return loaded_once.load();
}

void SetLibraryFiles(std::vector<std::string> files) {
    const std::lock_guard lock(files_lock);
    Files() = std::move(files);
}

} // namespace Common::Ffmpeg
