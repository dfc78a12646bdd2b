/*
 * Builds the local user's profile from environment variables and holds a separate UTF-16 to UTF-8
 * converter. UserFromEnvironment reads each setting through Text, so an unset variable ends as a
 * fallback string and never as a null pointer.
 */
#include "emulator/core/libraries/np/np_user.h"

#include <cstdlib>

namespace QmEnv {

std::string WideToUtf8(std::u16string_view units) {
    std::string out;
    // Three bytes per unit is the worst case, since a surrogate pair spends two units on four
    // bytes; the string never has to grow in the loop.
    out.reserve(units.size() * 3);
    // Picks the shortest form for the code point: U+00E9 falls in the two-byte range and becomes
    // C3 A9.
    const auto put = [&out](u32 c) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    };
    for (std::size_t i = 0; i < units.size(); ++i) {
        const u32 unit = units[i];
        // The bound on i + 1 is tested before the next unit is read, so a high surrogate at the
        // very end falls to the branch below.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, which put writes as F0 9F 98 80.
            put(0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            // The low half is already used; without this step it would be written again as U+FFFD.
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            put(0xFFFD);
        } else {
            put(unit);
        }
    }
    return out;
}

std::string Text(const char* name, std::string_view fallback) {
    // The host's environment is already bytes; they are taken as they are.
    const char* value = std::getenv(name);
    // A variable set to nothing counts as unset, so it cannot blank out a default.
    if (value == nullptr || value[0] == '\0') {
        return std::string(fallback);
    }
    return value;
}

} // namespace QmEnv

namespace Libraries::Np {

User UserFromEnvironment() {
    User user;
    user.user_name = QmEnv::Text("QM_USER_NAME", "Hunter");
    user.npid = QmEnv::Text("QM_LARKNET_NPID", "");
    user.password = QmEnv::Text("QM_LARKNET_PASSWORD", "");
    user.token = QmEnv::Text("QM_LARKNET_TOKEN", "");
    // The id alone decides this; password and token may still be empty. Fields not assigned here
    // keep the defaults in User.
    user.online_enabled = !user.npid.empty();
    user.country = QmEnv::Text("QM_NP_COUNTRY", "us");
    user.language = QmEnv::Text("QM_NP_LANGUAGE", "en");
    return user;
}

} // namespace Libraries::Np
