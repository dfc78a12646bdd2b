#pragma once

// Reads the lines "<text> ; encoding: [0x.., ...]" of an llvm-mc listing.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/types.h"

namespace QmTest {

struct ListedInstruction {
    std::string text;
    std::vector<u32> words; // little-endian words of the encoding
};

// An empty result when the file cannot be read.
inline std::vector<ListedInstruction> ReadListingFile(const std::string& path) {
    std::ifstream in(path);
    std::vector<ListedInstruction> result;
    std::string line;
    while (std::getline(in, line)) {
        const auto marker = line.find("; encoding: [");
        if (marker == std::string::npos) {
            continue;
        }
        ListedInstruction inst;
        inst.text = line.substr(0, marker);
        std::vector<u8> bytes;
        std::stringstream list(line.substr(marker + 13));
        std::string byte;
        while (std::getline(list, byte, ',')) {
            bytes.push_back(static_cast<u8>(std::stoul(byte, nullptr, 16)));
        }
        for (std::size_t i = 0; i + 3 < bytes.size(); i += 4) {
            inst.words.push_back(u32{bytes[i]} | u32{bytes[i + 1]} << 8 |
                                 u32{bytes[i + 2]} << 16 | u32{bytes[i + 3]} << 24);
        }
        result.push_back(std::move(inst));
    }
    return result;
}

} // namespace QmTest
