/*
 * Hashes a symbol name with a fixed suffix and writes the first 64 digest bits as text, six at a
 * time.
 */
#include "nid/nid.h"

#include <cstdint>

#include <openssl/sha.h>

namespace Nid {

std::string FromSymbol(std::string_view symbol) {
    static constexpr unsigned char kSuffix[16] = {0x51, 0x8D, 0x64, 0xA6, 0x35, 0xDE, 0xD8, 0xC1,
                                                  0xE6, 0xB0, 0x39, 0xB1, 0xC3, 0xE5, 0x52, 0x30};
    std::string input(symbol);
    input.append(reinterpret_cast<const char*>(kSuffix), sizeof(kSuffix));
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);

    // Standard base64 of 8 bytes is 11 letters and one '='; '/' becomes '-'.
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";
    std::string text;
    std::uint32_t bits = 0;
    int have = 0;
    // At most 4 bits carry over, so `have` peaks at 12 and the bits shifted out of the 32 are
    // already spent.
    for (int i = 7; i >= 0; --i) {
        bits = (bits << 8) | digest[i];
        have += 8;
        while (have >= 6) {
            text += kAlphabet[(bits >> (have - 6)) & 63];
            have -= 6;
        }
    }
    // The 64 bits gave 10 letters with 4 bits left over; two zero bits complete the eleventh.
    text += kAlphabet[(bits << (6 - have)) & 63];
    return text;
}

} // namespace Nid
