/*
 * Converts, compares and splits text held as bytes, and fetches the system's error texts. The
 * conversions go through single code points: one decoder reads UTF-8 and one encoder writes it.
 * Bad input becomes a replacement character, so the conversions have no failure result. Nothing
 * here keeps state between calls.
 */
#include "common/string_util.h"

#include <cctype>

#include "platform/error.h"

namespace Common {

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at text[i]; advances i. Malformed bytes give
// U+FFFD and advance by one.
char32_t DecodeUtf8(std::string_view text, size_t& i) {
    // Goes through unsigned char because plain char may be signed, which would make lead bytes
    // negative.
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    size_t length = 0;
    char32_t cp = 0;
    // The smallest code point that needs this length. It exposes overlong forms: C0 80 decodes to
    // 0, which is below 0x80, and is replaced.
    char32_t min = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        cp = lead & 0x1F;
        min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        cp = lead & 0x0F;
        min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        cp = lead & 0x07;
        min = 0x10000;
    } else {
        ++i;
        return kReplacement;
    }
    if (i + length > text.size()) {
        ++i;
        return kReplacement;
    }
    for (size_t k = 1; k < length; ++k) {
        const unsigned char c = byte(i + k);
        if ((c & 0xC0) != 0x80) {
            // Skips only the lead, so the byte that broke the sequence is decoded afresh: E2 41
            // gives U+FFFD and then 'A'.
            ++i;
            return kReplacement;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    // Besides overlong forms, this refuses values past the Unicode range and surrogates, which
    // would otherwise reach UTF-16 output as unpaired units.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return kReplacement;
    }
    i += length;
    return cp;
}

// Writes the shortest form and checks nothing, so callers must pass a valid code point. U+20AC
// takes the three-byte branch and becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

std::string ToLower(std::string_view text) {
    std::string out(text);
    ToLowerInPlace(out);
    return out;
}

void ToLowerInPlace(std::string& text) {
    for (char& c : text) {
        // tolower is undefined for negative values other than EOF, hence the cast to unsigned char
        // first.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

std::vector<std::string> SplitString(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    // A trailing separator leaves start equal to the size, which ends the loop without adding an
    // empty last piece.
    while (start < text.size()) {
        const size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            pieces.emplace_back(text.substr(start));
            break;
        }
        pieces.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

std::string_view U8stringToString(std::u8string_view text) {
    // The result points into the caller's bytes and is valid only as long as they are.
    return {reinterpret_cast<const char*>(text.data()), text.size()};
}

std::string UTF16ToUTF8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
            // The extra increment steps over the low half.
            unit = 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            // A surrogate without its partner, including a high one at the very end of the text.
            unit = kReplacement;
        }
        AppendUtf8(out, unit);
    }
    return out;
}

std::u16string UTF8ToUTF16W(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const char32_t cp = DecodeUtf8(text, i);
        if (cp >= 0x10000) {
            // The reverse split: U+1F600 less 0x10000 is 0xF600, whose upper bits 0x3D give D83D
            // and lower bits 0x200 give DE00.
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

size_t Utf16Length(std::string_view text) {
    size_t units = 0;
    for (size_t i = 0; i < text.size();) {
        // Uses the same decoder as UTF8ToUTF16W, so the count matches its output even for
        // malformed text.
        units += DecodeUtf8(text, i) >= 0x10000 ? 2 : 1;
    }
    return units;
}

std::string NativeErrorToString(int code) {
    return Platform::ErrorText(code);
}

std::string GetLastErrorMsg() {
    return Platform::ErrorText(Platform::LastError());
}

} // namespace Common
