#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"

namespace Common {

/// Byte-wise lower-casing with the C library's tolower.
std::string ToLower(std::string_view text);
void ToLowerInPlace(std::string& text);
/// Equal length and equal bytes after the same lower-casing.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

/// The pieces between separators, as a line reader reads lines: "a,,b" gives
/// a, "", b; "a,b," gives a, b; "" gives nothing.
std::vector<std::string> SplitString(std::string_view text, char separator);

/// The value of one hexadecimal digit (either case), or -1 for any other character.
int HexDigitValue(char c);

/// The same bytes as an ordinary text view.
std::string_view U8stringToString(std::u8string_view text);

/// UTF-16 <-> UTF-8. Malformed input is replaced by U+FFFD; an empty input
/// gives an empty result.
std::string UTF16ToUTF8(std::u16string_view text);
std::u16string UTF8ToUTF16W(std::string_view text);

/// Number of UTF-16 code units the UTF-8 text takes.
size_t Utf16Length(std::string_view text);

/// The system's text for an error number.
std::string NativeErrorToString(int code);
/// The same for the calling thread's last system error.
std::string GetLastErrorMsg();

} // namespace Common
