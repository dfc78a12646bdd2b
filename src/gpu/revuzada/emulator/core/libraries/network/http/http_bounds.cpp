// The bounds of a response: its head line by line, its body byte by byte
// (chunked framing per RFC 9112 section 7.1, gzip and zlib streams through
// zlib), each stopping at its first bound.

#include "emulator/core/libraries/network/http/http_bounds.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "common/string_util.h"
#include "emulator/core/libraries/network/http/http_error.h"

namespace Libraries::Http {

namespace {

// A head or body that breaks a bound or cannot be read.
constexpr s32 kBoundBroken = static_cast<s32>(0x80431081);
// Kept apart from kBoundBroken so that a malformed or truncated response gives another code than
// an oversized one.
constexpr s32 kUnreadable = static_cast<s32>(0x80431085);

// Takes off at most one LF and then at most one CR, so "a\r\n" and "a\n" both give "a". The result
// is a view into the caller's text and lives no longer than it.
std::string_view WithoutLineEnd(std::string_view line) {
    if (!line.empty() && line.back() == '\n') {
        line.remove_suffix(1);
    }
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return line;
}

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

Refusal StatusLineTooLong() {
    return Refusal{kBoundBroken, fmt::format("status line past {} bytes", kMaxStatusLineBytes)};
}

Refusal HeadTooLong(u64 bound) {
    return Refusal{kBoundBroken, fmt::format("response head past {} bytes", bound)};
}

} // namespace

// A setting of 0 gives 65536, 4096 stays 4096, and 1000000 is cut to 65536.
u64 ResponseHeaderBound(const HttpSettings& settings) {
    const u64 asked = settings.response_header_max == 0 ? kDefaultResponseHeaderMax
                                                        : settings.response_header_max;
    return std::min(asked, kResponseHeaderCeiling);
}

// --- head --------------------------------------------------------------------

bool ResponseHead::Refuse(Refusal refusal) {
    // The false returned here lets a caller record the refusal and leave in one statement.
    refusal_ = std::move(refusal);
    return false;
}

// Only builds the refusal and leaves refusal_ as it was, since the line itself never reached
// Line().
Refusal ResponseHead::TooLongLine() const {
    return want_status_ ? StatusLineTooLong() : HeadTooLong(bound_);
}

// Works as a small state machine: want_status_ selects between a status line and a header line, an
// empty line ends one answer, and done_ is set by the final one. A refusal is permanent, and later
// lines return false at once.
bool ResponseHead::Line(std::string_view line) {
    if (refusal_) {
        return false;
    }
    if (done_) {
        return true;
    }
    // The count is not reset between answers, so interim heads use up the same bound as the final
    // one. Line ends are counted too.
    bytes_ += line.size();
    if (want_status_) {
        // Checked before the head's bound, so a line that breaks both is reported as a status line
        // that is too long.
        if (line.size() > kMaxStatusLineBytes) {
            return Refuse(StatusLineTooLong());
        }
        if (bytes_ > bound_) {
            return Refuse(HeadTooLong(bound_));
        }
        // "HTTP/" version SP three digits [SP reason]
        const std::string_view text = WithoutLineEnd(line);
        const std::size_t space = text.find(' ');
        // The space plus three digits need four characters from `space`. "HTTP/1.1 200" has its
        // space at 8 and a size of 12, which just passes; the reason may be missing.
        if (!text.starts_with("HTTP/") || space == std::string_view::npos ||
            text.size() < space + 4) {
            return Refuse({kUnreadable, "an unreadable status line"});
        }
        int status = 0;
        for (std::size_t i = space + 1; i < space + 4; ++i) {
            if (text[i] < '0' || text[i] > '9') {
                return Refuse({kUnreadable, "an unreadable status line"});
            }
            status = status * 10 + (text[i] - '0');
        }
        status_ = status;
        want_status_ = false;
        // Drops the headers of an interim answer, so that headers() ends up with those of the
        // final answer alone.
        headers_.clear();
        return true;
    }
    if (bytes_ > bound_) {
        return Refuse(HeadTooLong(bound_));
    }
    const std::string_view text = WithoutLineEnd(line);
    if (text.empty()) {
        // 101 ends the head like any final answer; the others of 1xx are interim.
        if (status_ >= 100 && status_ < 200 && status_ != 101) {
            // Incremented before the comparison: the fifth interim answer still passes and the
            // sixth is refused.
            if (++interim_ > kMaxInterimAnswers) {
                return Refuse(
                    {kBoundBroken, fmt::format("more than {} interim answers", kMaxInterimAnswers)});
            }
            want_status_ = true;
            return true;
        }
        done_ = true;
        return true;
    }
    // The check for existing headers guards back(), which must not be called on an empty vector.
    if ((text.front() == ' ' || text.front() == '\t') && !headers_.empty()) {
        // An obsolete folded line continues the last value (RFC 9112 section 5.2).
        const std::string_view more = TrimBlanks(text);
        if (!more.empty()) {
            headers_.back().second.append(" ").append(more);
        }
        return true;
    }
    const std::size_t colon = text.find(':');
    // A line without a colon is skipped rather than refused, though its bytes have already counted
    // towards the bound.
    if (colon == std::string_view::npos) {
        return true;
    }
    headers_.emplace_back(std::string(text.substr(0, colon)),
                          std::string(TrimBlanks(text.substr(colon + 1))));
    return true;
}

// The pointer leads into `headers` itself and is good only until that vector is changed or
// destroyed.
const std::string* FirstHeader(const std::vector<std::pair<std::string, std::string>>& headers,
                               const std::string& name) {
    for (const auto& [key, value] : headers) {
        if (HeaderNameEquals(key, name)) {
            return &value;
        }
    }
    return nullptr;
}

// --- body --------------------------------------------------------------------

ResponseBody::ResponseBody(const Framing& framing) : framing_(framing) {
    if (framing_.inflate) {
        // 15 window bits, +32: a gzip or a zlib header, told apart by zlib.
        inflating_ = inflateInit2(&zlib_, 15 + 32) == Z_OK;
    }
}

ResponseBody::~ResponseBody() {
    // inflateEnd may only follow an inflateInit2 that succeeded, which is what inflating_ records.
    if (inflating_) {
        inflateEnd(&zlib_);
    }
}

// Drops what was kept so far, so Take() after a refusal yields an empty body rather than part of
// one.
bool ResponseBody::Refuse(s32 code, std::string what) {
    refusal_ = Refusal{code, std::move(what)};
    body_.clear();
    body_.shrink_to_fit();
    return false;
}

// Tests the bound before inserting, so body_ never grows past it; a body of exactly body_bound
// bytes is accepted. The default bound of 0 refuses the first byte, so the framing has to set one.
bool ResponseBody::Keep(const u8* data, std::size_t size) {
    if (body_.size() + size > framing_.body_bound) {
        return Refuse(kBoundBroken, fmt::format("response body past {} bytes", framing_.body_bound));
    }
    body_.insert(body_.end(), data, data + size);
    return true;
}

// Receives body bytes with the chunk framing already removed. Inflated output passes through Keep
// in pieces of at most 64 KiB, so a small input that expands enormously stops at the body bound
// instead of filling memory.
bool ResponseBody::Deliver(const char* data, std::size_t size) {
    if (!inflating_) {
        return Keep(reinterpret_cast<const u8*>(data), size);
    }
    stream_begun_ = stream_begun_ || size > 0;
    zlib_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    zlib_.avail_in = static_cast<uInt>(size);
    u8 out[64 * 1024];
    do {
        zlib_.next_out = out;
        zlib_.avail_out = sizeof(out);
        const int rc = inflate(&zlib_, Z_NO_FLUSH);
        // Z_BUF_ERROR only means that inflate could make no progress with the input and output
        // space it had, so it does not count as a broken stream.
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
            return Refuse(kBoundBroken, "a compressed body that does not inflate");
        }
        if (!Keep(out, sizeof(out) - zlib_.avail_out)) {
            return false;
        }
        if (rc == Z_STREAM_END) {
            stream_ended_ = true;
            // With input left over, the stream is reset and the loop goes on. If the next member
            // only comes with a later Feed, inflate reports the old end again without consuming
            // anything, and the reset happens then.
            if (zlib_.avail_in == 0) {
                break;
            }
            // Another gzip member follows.
            inflateReset(&zlib_);
            stream_ended_ = false;
        } else if (rc == Z_BUF_ERROR) {
            // Nothing more can come out until the next Feed. This also ends the extra round made
            // when the output was exactly full, which looks for bytes zlib still holds after the
            // input is used up.
            break;
        }
    } while (zlib_.avail_in > 0 || zlib_.avail_out == 0);
    return true;
}

// Reads the line gathered in line_ and picks the next state. "1A;x=1" gives two digits, a size of
// 26 and a rest of ";x=1", which is accepted and ignored.
bool ResponseBody::ChunkSizeLineEnds() {
    // chunk-size [ chunk-ext ] CRLF; the size is at most 16 hex digits.
    std::string_view text = WithoutLineEnd(line_);
    u64 size = 0;
    std::size_t digits = 0;
    while (digits < text.size() && Common::HexDigitValue(text[digits]) >= 0) {
        // Sixteen hex digits fill a u64 exactly, so stopping before a seventeenth keeps the
        // multiplication from overflowing. Leading zeros count as digits.
        if (digits == 16) {
            return Refuse(kUnreadable, "a chunk size of more than 16 digits");
        }
        size = size * 16 + static_cast<u64>(Common::HexDigitValue(text[digits]));
        ++digits;
    }
    const std::string_view rest = TrimBlanks(text.substr(digits));
    if (digits == 0 || (!rest.empty() && rest.front() != ';')) {
        return Refuse(kUnreadable, "a malformed chunk-size line");
    }
    // `text` and `rest` are views into line_, so it may be cleared only after their last use.
    line_.clear();
    remaining_ = size;
    chunk_ = size == 0 ? Chunk::Trailer : Chunk::Data;
    trailer_line_empty_ = true;
    return true;
}

std::optional<Refusal> ResponseBody::ClientStoppedInTrailers() const {
    if (chunk_ != Chunk::Trailer) {
        return std::nullopt;
    }
    return Refusal{kBoundBroken, fmt::format("trailer past {} bytes", framing_.trailer_bound)};
}

// Checks framing before compression, so a cut-off transfer is reported as such and not as an
// unfinished stream. The refusal is returned but not stored in refusal_.
std::optional<Refusal> ResponseBody::Finish() const {
    if (refusal_) {
        return refusal_;
    }
    if (framing_.bodyless) {
        return std::nullopt;
    }
    if (framing_.chunked && chunk_ != Chunk::Done) {
        return Refusal{kUnreadable, "a chunked body that ends before its last chunk"};
    }
    // received_ counts bytes as fed, before inflation, which is what Content-Length measures for a
    // compressed body.
    if (!framing_.chunked && framing_.length && received_ != *framing_.length) {
        return Refusal{kUnreadable, fmt::format("a body that ends after {} of its {} bytes",
                                                received_, *framing_.length)};
    }
    // An empty body has no stream to end; one begun must reach its end.
    if (inflating_ && stream_begun_ && !stream_ended_) {
        return Refusal{kUnreadable, "a compressed body that ends before its stream does"};
    }
    return std::nullopt;
}

// Pieces may be cut anywhere, even inside a chunk-size line or between CR and LF, because the
// position in the framing lives in members and not in locals.
bool ResponseBody::Feed(const char* data, std::size_t size) {
    if (refusal_) {
        return false;
    }
    received_ += size;
    if (framing_.bodyless) {
        return true;
    }
    if (!framing_.chunked) {
        return Deliver(data, size);
    }
    std::size_t at = 0;
    while (at < size) {
        switch (chunk_) {
        case Chunk::SizeLine: {
            const char* end = static_cast<const char*>(std::memchr(data + at, '\n', size - at));
            const std::size_t take = end == nullptr ? size - at : end - (data + at) + 1;
            // Tested before appending, so line_ stays within the bound even when no LF ever comes.
            // A size line split as "1" and "A\r\n" is joined here and read as 26.
            if (line_.size() + take > kMaxChunkLineBytes) {
                return Refuse(kBoundBroken,
                              fmt::format("chunk-size line past {} bytes", kMaxChunkLineBytes));
            }
            line_.append(data + at, take);
            at += take;
            if (end != nullptr && !ChunkSizeLineEnds()) {
                return false;
            }
            break;
        }
        case Chunk::Data: {
            // remaining_ is above zero here, since a size of 0 goes to Trailer. The minimum is
            // taken as u64 and is at most size - at, so the cast loses nothing.
            const std::size_t take =
                static_cast<std::size_t>(std::min<u64>(remaining_, size - at));
            if (!Deliver(data + at, take)) {
                return false;
            }
            at += take;
            remaining_ -= take;
            if (remaining_ == 0) {
                chunk_ = Chunk::DataEnd;
            }
            break;
        }
        case Chunk::DataEnd: {
            const char c = data[at++];
            // The LF ends the chunk and the CR before it is skipped; other bytes mean that the
            // data ran past the announced size.
            if (c == '\n') {
                chunk_ = Chunk::SizeLine;
            } else if (c != '\r') {
                return Refuse(kUnreadable, "a chunk longer than its size");
            }
            break;
        }
        case Chunk::Trailer: {
            // Trailer fields, then an empty line; bounded like a head.
            const char c = data[at++];
            if (++trailer_bytes_ > framing_.trailer_bound) {
                return Refuse(kBoundBroken,
                              fmt::format("trailer past {} bytes", framing_.trailer_bound));
            }
            if (c == '\n') {
                // After "0\r\n" the flag is already true, so "\r\n" alone finishes the body. A
                // field such as "A: b" clears it, its own LF sets it again, and the next empty
                // line ends the trailers.
                if (trailer_line_empty_) {
                    chunk_ = Chunk::Done;
                }
                trailer_line_empty_ = true;
            } else if (c != '\r') {
                trailer_line_empty_ = false;
            }
            break;
        }
        case Chunk::Done:
            // Bytes after the end of the chunked body are ignored.
            return true;
        }
    }
    return true;
}

// --- framing -----------------------------------------------------------------

namespace {

/// Calls `element` with each element of a comma-separated list, blanks
/// around it trimmed, empty ones included (RFC 9110 section 5.6.1).
template <typename Element>
void ForEachListElement(std::string_view list, Element&& element) {
    for (;;) {
        const std::size_t comma = list.find(',');
        element(TrimBlanks(list.substr(0, comma)));
        if (comma == std::string_view::npos) {
            return;
        }
        list.remove_prefix(comma + 1);
    }
}

/// The largest length the client holds (its curl_off_t).
constexpr u64 kLongestLength = 0x7FFF'FFFF'FFFF'FFFFull;

} // namespace

// Leaves `inflate` and the two bounds of `framing` alone; those are the caller's to set.
std::optional<Refusal> DecideFraming(int status, bool head_request,
                                     const std::vector<std::pair<std::string, std::string>>& headers,
                                     ResponseBody::Framing& framing) {
    framing.chunked = false;
    framing.length.reset();
    // RFC 9112 section 6.3, rule 1: these end with their head, whatever it says.
    framing.bodyless =
        head_request || (status >= 100 && status < 200) || status == 204 || status == 304;
    if (framing.bodyless) {
        return std::nullopt;
    }
    bool transfer_coded = false;
    std::vector<std::string> codings;
    std::optional<u64> length;
    // Held back until the loop is over, because a Transfer-Encoding in a later header makes a bad
    // Content-Length irrelevant.
    std::optional<Refusal> length_refusal;
    for (const auto& [name, value] : headers) {
        if (HeaderNameEquals(name, "Transfer-Encoding")) {
            transfer_coded = true;
            ForEachListElement(value, [&](std::string_view element) {
                // "identity" codes nothing (RFC 2616 section 3.6); parameters
                // stay part of the coding, which then is not "chunked".
                std::string coding = Common::ToLower(std::string(element));
                if (!coding.empty() && coding != "identity") {
                    // Codings add up over repeated header lines, so "gzip" on one line and
                    // "chunked" on another count as two and are refused.
                    codings.push_back(std::move(coding));
                }
            });
        } else if (HeaderNameEquals(name, "Content-Length") && !length_refusal) {
            // Content-Length = 1*DIGIT; a list of one value repeated is that
            // value (RFC 9110 section 8.6).
            ForEachListElement(value, [&](std::string_view element) {
                if (length_refusal) {
                    return;
                }
                u64 v = 0;
                for (const char c : element) {
                    if (c < '0' || c > '9') {
                        length_refusal = Refusal{kUnreadable, "an unreadable Content-Length"};
                        return;
                    }
                    // Tests before multiplying, so v cannot overflow. With v at
                    // 922337203685477580, a next digit of 7 gives exactly 2^63-1 and passes, while
                    // 8 is refused.
                    if (v > (kLongestLength - static_cast<u64>(c - '0')) / 10) {
                        length_refusal = Refusal{
                            kUnreadable,
                            fmt::format("a Content-Length past {} bytes", kLongestLength)};
                        return;
                    }
                    v = v * 10 + static_cast<u64>(c - '0');
                }
                // "5, 5" gives 5, "5, 6" disagrees, and "5,,5" is refused for its empty element.
                // `length` outlives the single header, so repeated lines are compared in the same
                // way.
                if (element.empty()) {
                    length_refusal = Refusal{kUnreadable, "an unreadable Content-Length"};
                } else if (length && *length != v) {
                    length_refusal = Refusal{kUnreadable, "Content-Length values that disagree"};
                } else {
                    length = v;
                }
            });
        }
    }
    if (transfer_coded) {
        // Rule 3 and 4: the Transfer-Encoding decides, and Content-Length is
        // not read (the client reads it neither). Chunked must be the final
        // coding, and the only one: this exchange decodes no other, and a
        // body read to the close behind another coding could not be read.
        if (codings.empty()) {
            return std::nullopt;  // up to the close
        }
        if (codings.size() == 1 && codings.front() == "chunked") {
            framing.chunked = true;
            return std::nullopt;
        }
        return Refusal{kUnreadable, "a Transfer-Encoding other than chunked alone"};
    }
    if (length_refusal) {
        return length_refusal;
    }
    // Without a Content-Length this stays empty, which means the body runs up to the close.
    framing.length = length;
    return std::nullopt;
}

} // namespace Libraries::Http
