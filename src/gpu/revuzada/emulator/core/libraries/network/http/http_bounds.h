#pragma once

// The bounds of a response as it comes off the wire, whatever the server
// sends: the head (status line, header block, interim 1xx answers) line by
// line as the client hands the lines over, and the body from its raw bytes
// (chunk framing, trailers, gzip inflation, the body bound). Each piece stops
// at its first bound and says which one it was.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <zlib.h>

#include "common/types.h"
#include "emulator/core/libraries/network/http/http_state.h"

namespace Libraries::Http {

/// A status line, CR LF included, is at most this long.
inline constexpr u64 kMaxStatusLineBytes = 8192;
/// The most any game's maximum buys: the client refuses single lines past
/// 100 KiB on its own, so this bound is always the one that stops a head.
inline constexpr u64 kResponseHeaderCeiling = 64 * 1024;
/// The response-header maximum of a request whose game set none: the
/// ceiling. The bound is there against servers that never end their head; a
/// smaller one would refuse the heads ordinary servers send (long cookies
/// and policies run past a few kilobytes).
inline constexpr u64 kDefaultResponseHeaderMax = kResponseHeaderCeiling;
/// Interim (1xx) answers accepted before the final one.
inline constexpr int kMaxInterimAnswers = 5;
/// A chunk-size line, extensions and CR LF included, is at most this long.
inline constexpr u64 kMaxChunkLineBytes = 8192;
/// A body's trailers together are at most this long (and at most the
/// response-header maximum): the client keeps each trailer line in a buffer
/// of 64 KiB of its own and fails as out of memory past it.
inline constexpr u64 kMaxTrailerBytes = 16 * 1024;

/// The bytes of head (all its answers, interim ones included) that a request
/// accepts: the game's response-header maximum, kDefaultResponseHeaderMax
/// when it set none (0), at most kResponseHeaderCeiling.
u64 ResponseHeaderBound(const HttpSettings& settings);

/// The value of the first header named `name` (case aside), or null.
const std::string* FirstHeader(const std::vector<std::pair<std::string, std::string>>& headers,
                               const std::string& name);

/// Why a response was refused: the console code and a text for the log line
/// ("status line past 8192 bytes").
struct Refusal {
    s32 code = 0;
    std::string what;
};

/// The head of a response, fed one line at a time with its line end.
class ResponseHead {
public:
    explicit ResponseHead(u64 bound) : bound_(bound) {}

    /// False when the line breaks a bound or the head cannot be read; then
    /// refusal() says why and nothing more is taken. Lines after the final
    /// answer's empty line are not the head's and are passed over.
    bool Line(std::string_view line);

    /// The refusal for a line that the client would not hand over because
    /// it was too long even for the client (past 100 KiB): it broke the
    /// status-line bound or the head's.
    Refusal TooLongLine() const;

    bool done() const {
        return done_;
    }
    int status() const {
        return status_;
    }
    const std::vector<std::pair<std::string, std::string>>& headers() const {
        return headers_;
    }
    const std::optional<Refusal>& refusal() const {
        return refusal_;
    }
private:
    bool Refuse(Refusal refusal);

    u64 bound_;
    u64 bytes_ = 0;
    int interim_ = 0;
    bool want_status_ = true;
    bool done_ = false;
    int status_ = 0;
    std::vector<std::pair<std::string, std::string>> headers_;
    std::optional<Refusal> refusal_;
};

/// The body of a response, fed its raw bytes as they arrive: de-chunked when
/// the head said chunked, inflated when asked and the head named gzip or
/// deflate, and kept up to `body_bound` bytes.
class ResponseBody {
public:
    struct Framing {
        bool bodyless = false;       ///< ends with its head (HEAD, 1xx, 204, 304)
        bool chunked = false;        ///< chunked framing, whatever Content-Length says
        std::optional<u64> length;   ///< else the Content-Length; none: up to the close
        bool inflate = false;
        u64 trailer_bound = kMaxTrailerBytes;
        u64 body_bound = 0;
    };
    explicit ResponseBody(const Framing& framing);
    ~ResponseBody();
    ResponseBody(const ResponseBody&) = delete;
    ResponseBody& operator=(const ResponseBody&) = delete;

    /// False when the bytes break a bound or cannot be read; refusal() says why.
    bool Feed(const char* data, std::size_t size);

    /// Once the client has read the last byte: the refusal of a body that
    /// ended before its framing or its compressed stream did, or nothing.
    std::optional<Refusal> Finish() const;

    const std::optional<Refusal>& refusal() const {
        return refusal_;
    }
    /// The refusal of a transfer the client gave up inside the trailers: it
    /// keeps trailer lines in a buffer of its own and fails as out of memory
    /// past it, before this side has seen the bytes that break the bound.
    std::optional<Refusal> ClientStoppedInTrailers() const;
    std::vector<u8> Take() {
        return std::move(body_);
    }

private:
    enum class Chunk { SizeLine, Data, DataEnd, Trailer, Done };

    bool Deliver(const char* data, std::size_t size);
    bool Keep(const u8* data, std::size_t size);
    bool ChunkSizeLineEnds();
    bool Refuse(s32 code, std::string what);

    Framing framing_;
    Chunk chunk_ = Chunk::SizeLine;
    std::string line_;
    u64 remaining_ = 0;
    u64 received_ = 0;  ///< raw bytes fed
    u64 trailer_bytes_ = 0;
    bool trailer_line_empty_ = true;
    bool inflating_ = false;
    bool stream_begun_ = false;  ///< bytes went into the compressed stream
    bool stream_ended_ = false;  ///< and its last member reached its end
    z_stream zlib_{};
    std::vector<u8> body_;
    std::optional<Refusal> refusal_;
};

/// The framing of a final answer with `status` to a request that was a HEAD
/// or not, decided once from its head as RFC 9112 section 6.3 says: no body
/// for HEAD, 1xx, 204 and 304; chunked when the Transfer-Encoding lines name
/// chunked alone (identity aside); else the Content-Length; else up to the
/// close. Sets `framing`'s `bodyless`, `chunked` and `length`, or gives the
/// refusal of a framing that cannot be read one way only: any other transfer
/// coding, a Content-Length that is no list of digits, past 2^63-1 (the
/// client's own limit) or with values that disagree.
std::optional<Refusal> DecideFraming(int status, bool head_request,
                                     const std::vector<std::pair<std::string, std::string>>& headers,
                                     ResponseBody::Framing& framing);

} // namespace Libraries::Http
