#pragma once

// FFmpeg's libraries, loaded at their first use rather than with the program
// (they bring more than a hundred shared libraries of codecs with them): the
// functions the program calls, each a pointer of the type its header
// declares, found in the libraries of the versions it was compiled against.

#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace Common::Ffmpeg {

#define QM_FFMPEG_FUNCTIONS(X)                                                                 \
    X(av_channel_layout_copy)                                                                  \
    X(av_dict_get)                                                                             \
    X(av_frame_alloc)                                                                          \
    X(av_frame_free)                                                                           \
    X(av_frame_get_buffer)                                                                     \
    X(av_frame_unref)                                                                          \
    X(av_free)                                                                                 \
    X(av_freep)                                                                                \
    X(av_get_media_type_string)                                                                \
    X(av_malloc)                                                                               \
    X(av_mallocz)                                                                              \
    X(av_packet_alloc)                                                                         \
    X(av_packet_free)                                                                          \
    X(av_read_frame)                                                                           \
    X(av_rescale_q)                                                                            \
    X(av_strerror)                                                                             \
    X(avcodec_alloc_context3)                                                                  \
    X(avcodec_find_decoder)                                                                    \
    X(avcodec_free_context)                                                                    \
    X(avcodec_open2)                                                                           \
    X(avcodec_parameters_to_context)                                                           \
    X(avcodec_receive_frame)                                                                   \
    X(avcodec_send_packet)                                                                     \
    X(avformat_alloc_context)                                                                  \
    X(avformat_close_input)                                                                    \
    X(avformat_find_stream_info)                                                               \
    X(avformat_free_context)                                                                   \
    X(avformat_open_input)                                                                     \
    X(avformat_seek_file)                                                                      \
    X(avio_alloc_context)                                                                      \
    X(avio_context_free)                                                                       \
    X(avio_seek)                                                                               \
    X(swr_alloc_set_opts2)                                                                     \
    X(swr_convert_frame)                                                                       \
    X(swr_free)                                                                                \
    X(swr_init)                                                                                \
    X(sws_freeContext)                                                                         \
    X(sws_getCachedContext)                                                                    \
    X(sws_scale)

/// The functions, named as FFmpeg names them.
struct Api {
#define QM_FFMPEG_SLOT(name) decltype(&::name) name = nullptr;
    QM_FFMPEG_FUNCTIONS(QM_FFMPEG_SLOT)
#undef QM_FFMPEG_SLOT
};

/// The table, loading the libraries at the first call of the process (later
/// calls answer the first one's outcome). Null when a library or one of its
/// functions is missing; `error` then receives the loader's text.
const Api* Load(std::string* error = nullptr);

/// The table after a `Load` that succeeded.
const Api& Av();

/// True once a `Load` has succeeded (asking loads nothing).
bool Loaded();

/// The library files loaded (by default the sonames of the FFmpeg versions
/// compiled against); effective before the first `Load` only. For tests.
void SetLibraryFiles(std::vector<std::string> files);

/// The default library files.
std::vector<std::string> DefaultLibraryFiles();

} // namespace Common::Ffmpeg
