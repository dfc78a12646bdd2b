/*
 * Classifies a source by the extension of its path, compares text without regard to case, and
 * names player events for display. The functions keep no state.
 */
#include "core/libraries/avplayer/avplayer_common.h"

#include <algorithm>
#include <cctype>

namespace Libraries::AvPlayer {

// The sizes are compared first because std::equal takes its length from the first range alone. The
// casts matter because std::tolower is undefined for negative char values.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

AvPlayerSourceType GetSourceType(std::string_view path) {
    if (path.empty()) {
        return AvPlayerSourceType::Unknown;
    }
    std::string_view name = path;
    if (name.find("://") != std::string_view::npos) {
        // A URL: its query and fragment are not part of the name.
        name = name.substr(0, name.find_first_of("?#"));
        if (name.empty()) {
            return AvPlayerSourceType::Unknown;
        }
    }
    // With the query still attached, v.m3u8?t=1.5 would appear to end in .5.
    const std::size_t dot = name.find_last_of('.');
    if (dot == std::string_view::npos) {
        return AvPlayerSourceType::Unknown;
    }
    std::string_view extension = name.substr(dot);
    // Text after a slash is dropped, so movie.mp4/part still yields .mp4, while dir.x/movie yields
    // .x and is unknown.
    extension = extension.substr(0, extension.find('/'));
    for (const std::string_view mp4 : {".mp4", ".m4v", ".m3d", ".m4a", ".mov"}) {
        if (iequals(extension, mp4)) {
            return AvPlayerSourceType::FileMp4;
        }
    }
    if (iequals(extension, ".m3u8")) {
        return AvPlayerSourceType::Hls;
    }
    return AvPlayerSourceType::Unknown;
}

const char* EventName(AvPlayerEvents event) {
    switch (event) {
    case AvPlayerEvents::StateStop:
        return "StateStop";
    case AvPlayerEvents::StateReady:
        return "StateReady";
    case AvPlayerEvents::StatePlay:
        return "StatePlay";
    case AvPlayerEvents::StatePause:
        return "StatePause";
    case AvPlayerEvents::StateBuffering:
        return "StateBuffering";
    case AvPlayerEvents::TimedTextDelivery:
        return "TimedTextDelivery";
    case AvPlayerEvents::WarningId:
        return "WarningId";
    case AvPlayerEvents::Encryption:
        return "Encryption";
    case AvPlayerEvents::DrmError:
        return "DrmError";
    }
    // Reached for a value outside the listed enumerators, which a cast integer can hold.
    return "Unknown";
}

} // namespace Libraries::AvPlayer
