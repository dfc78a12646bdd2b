/*
 * Fills one table of FFmpeg function pointers from shared libraries on first demand. Load runs the
 * lazy loader, which is given Bind to look up each name in the list. Av hands out the same table
 * without a check, so callers need a successful Load first.
 */
#include "common/ffmpeg/ffmpeg_library.h"

#include <utility>

#include "platform/dynamic_library.h"

namespace Common::Ffmpeg {
namespace {

Api api;

bool Bind(const Platform::SystemLibrarySet& libraries, std::string* error) {
    bool bound = true;
// Once one name fails, the && skips the remaining lookups and their slots stay as they were.
#define QM_FFMPEG_BIND(name) bound = bound && libraries.Bind(api.name, #name, error);
    QM_FFMPEG_FUNCTIONS(QM_FFMPEG_BIND)
#undef QM_FFMPEG_BIND
    return bound;
}

Platform::LazySystemLibraries& Libraries() {
    static Platform::LazySystemLibraries libraries{"FFmpeg", "movies and ATRAC9 audio do not play",
                                                   DefaultLibraryFiles(), &Bind};
    return libraries;
}

} // namespace

std::vector<std::string> DefaultLibraryFiles() {
    // The versions compiled against: each soname carries its major version.
    const auto soname = [](const char* stem, unsigned version) {
        // A libavcodec of major version 61 gives "libavcodec.so.61".
        return std::string{stem} + ".so." + std::to_string(AV_VERSION_MAJOR(version));
    };
    // Libraries come after those they depend on: libavutil first, libavformat, which uses
    // libavcodec, last.
    return {soname("libavutil", LIBAVUTIL_VERSION_INT),
            soname("libswresample", LIBSWRESAMPLE_VERSION_INT),
            soname("libswscale", LIBSWSCALE_VERSION_INT),
            soname("libavcodec", LIBAVCODEC_VERSION_INT),
            soname("libavformat", LIBAVFORMAT_VERSION_INT)};
}

const Api* Load(std::string* error) {
    return Libraries().Load(error) ? &api : nullptr;
}

const Api& Av() {
    return api;
}

bool Loaded() {
    return Libraries().Loaded();
}

void SetLibraryFiles(std::vector<std::string> files) {
    Libraries().SetFiles(std::move(files));
}

} // namespace Common::Ffmpeg
