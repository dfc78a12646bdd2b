// Build tool: turns a registration list ("library symbol" per line, '#'
// comments) into C++ rows {NID, symbol, library}, NIDs computed from the names.

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "nid/nid.h"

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
        rows << "    {\"" << Nid::FromSymbol(symbol) << "\", \"" << symbol << "\", \"" << library << "\"},\n";
        ++count;
    }
    std::ofstream out(argv[2], std::ios::trunc);
    out << "// Generated from " << argv[1] << "; " << count << " rows.\n" << rows.str();
    return out ? 0 : 1;
}
