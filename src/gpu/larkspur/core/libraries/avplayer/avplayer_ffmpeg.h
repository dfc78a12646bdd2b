#pragma once

// What the source's two files share of FFmpeg. Included only by them: FFmpeg's
// headers stay out of the library's own headers.

#include <cstdint>
#include <string>

#include "common/ffmpeg/ffmpeg_library.h"
#include "common/types.h"
#include "core/libraries/avplayer/avplayer_types.h"

namespace Libraries::AvPlayer::Detail {

// FFmpeg's functions, loaded with the first source (`AvPlayerSource::Init`).
using Common::Ffmpeg::Av;

inline constexpr AVRational kMillis{1, 1000};

/// FFmpeg's text of an error (at most 64 bytes).
inline std::string ErrorText(int error) {
    char text[64] = {};
    Av().av_strerror(error, text, sizeof(text));
    return text;
}

inline u32 AlignUp(u32 value, u32 alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

/// The upper bound for a seek to the start of a stream: its duration when
/// the container knows it.
inline s64 SeekLimit(const AVStream& stream) {
    return stream.duration > 0 ? stream.duration : INT64_MAX;
}

} // namespace Libraries::AvPlayer::Detail
