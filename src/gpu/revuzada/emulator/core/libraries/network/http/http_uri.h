#pragma once

// libSceHttp's text utilities: URI parse, build, escape, unescape, merge and
// dot-segment sweep, and the raw status-line and header parsers. They touch
// only the memory that the caller passes, keep no state and take no lock.
// None reads past the lengths it is given or past a text's terminator, and
// none writes past the room it is offered.

#include <cstddef>
#include <string>
#include <string_view>

#include "common/types.h"

namespace Libraries::Http {

/// The game's URI record (80 bytes); every text points into the caller's pool.
struct OrbisHttpUriElement {
    u8 opaque;  ///< 1 when no "//" follows the scheme
    u8 padding[7];
    char* scheme;
    char* username;
    char* password;
    char* hostname;  ///< a bracketed address without its brackets
    char* path;      ///< dot segments removed when absolute
    char* query;     ///< with its '?'
    char* fragment;  ///< with its '#'
    u16 port;
    u8 reserved[14];
};
static_assert(sizeof(OrbisHttpUriElement) == 80);
static_assert(offsetof(OrbisHttpUriElement, scheme) == 8);
static_assert(offsetof(OrbisHttpUriElement, fragment) == 56);
static_assert(offsetof(OrbisHttpUriElement, port) == 64);

/// Option bits of sceHttpUriBuild.
enum UriBuildOption : u32 {
    kUriBuildScheme = 0x01,
    kUriBuildHostname = 0x02,
    kUriBuildPort = 0x04,
    kUriBuildPath = 0x08,
    kUriBuildUsername = 0x10,
    kUriBuildPassword = 0x20,
    kUriBuildQuery = 0x40,
    kUriBuildFragment = 0x80,
};

int sceHttpUriParse(OrbisHttpUriElement* out, const char* srcUri, void* pool, u64* require,
                    u64 prepare);
int sceHttpUriBuild(char* out, u64* require, u64 prepare, const OrbisHttpUriElement* srcElement,
                    u32 option);
int sceHttpUriEscape(char* out, u64* require, u64 prepare, const char* in);
int sceHttpUriUnescape(char* out, u64* require, u64 prepare, const char* in);
int sceHttpUriMerge(char* mergedUrl, const char* url, const char* relativeUri, u64* require,
                    u64 prepare, u32 option);
int sceHttpUriSweepPath(char* dst, const char* src, u64 srcSize);
int sceHttpParseStatusLine(const char* statusLine, u64 lineLen, int* httpMajorVer,
                           int* httpMinorVer, int* responseCode, const char** reasonPhrase,
                           u64* phraseLen);
int sceHttpParseResponseHeader(const char* header, u64 headerLen, const char* fieldStr,
                               const char** fieldValue, u64* valueLen);

/// Joins a base path (in `path`, `room` bytes of buffer) with a relative
/// reference: the base is cut after its last '/' (one is added when it has
/// none), emptied when the reference begins with '/', and the whole reference
/// is appended while the path stays within 16383 characters and the room.
void NormalizeAndAppendPath(char* path, u64 room, const char* relativeUri);

/// The port that a scheme implies: 443 for a scheme beginning with "https",
/// 80 for "http" or "ttp" (any case), else 0; none for schemes over 32 bytes.
u16 DefaultPortOfScheme(const char* scheme);

/// The text with every byte outside the unreserved set (letters, digits and
/// "-._~") written as '%' and two upper-case hex digits, as sceHttpUriEscape
/// writes it; NUL bytes included, so the whole text stays one path segment.
std::string UriEscapeText(std::string_view text);

/// A text argument for a log line, escaped as Common::LogText escapes it;
/// "(null)" for a null pointer.
std::string LogText(const char* text);

} // namespace Libraries::Http
