// Build tool: turns a registration list ("library symbol" per line, '#'
// comments) into C++ rows {NID, symbol, library}, NIDs computed from the names.
// A name "Func_" + 16 hexadecimal digits stands for a function whose name is not
// published: its NID is those 8 bytes in the NID alphabet.

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "nid/nid.h"

namespace {

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

/// The NID of an unpublished name, or "" when the name is not of that form.
std::string NidOfFuncName(const std::string& symbol) {
    if (symbol.size() != 21 || symbol.compare(0, 5, "Func_") != 0) return "";
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i) {
        const char hi = symbol[5 + 2 * i];
        const char lo = symbol[6 + 2 * i];
        if (!IsHex(hi) || !IsHex(lo)) return "";
        bytes[i] = static_cast<unsigned char>(std::stoi(std::string{hi, lo}, nullptr, 16));
    }
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";
    std::string text;
    unsigned bits = 0;
    int have = 0;
    for (unsigned char byte : bytes) {
        bits = (bits << 8) | byte;
        have += 8;
        while (have >= 6) {
            text += kAlphabet[(bits >> (have - 6)) & 63];
            have -= 6;
        }
    }
    text += kAlphabet[(bits << (6 - have)) & 63];
    return text;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <list> <output>\n", argv[0]);
        return 1;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "ERROR: cannot read %s\n", argv[1]);
        return 1;
    }
    std::ostringstream rows;
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string library, symbol, extra;
        if (!(fields >> library >> symbol) || (fields >> extra)) {
            std::fprintf(stderr, "ERROR: %s: bad line '%s'\n", argv[1], line.c_str());
            return 1;
        }
        std::string nid = NidOfFuncName(symbol);
        if (nid.empty()) nid = Nid::FromSymbol(symbol);
        rows << "    {\"" << nid << "\", \"" << symbol << "\", \"" << library << "\"},\n";
        ++count;
    }
    std::ofstream out(argv[2], std::ios::trunc);
    out << "// Generated from " << argv[1] << "; " << count << " rows.\n" << rows.str();
    return out ? 0 : 1;
}
