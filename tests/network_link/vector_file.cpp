/*
 * Parses text files of name and value lines into one map per block, and converts single values to
 * and from bytes. ReadRecords leaves values as trimmed text, so a caller passes them to Bytes when
 * it needs the bytes.
 */
#include "network_link/vector_file.h"

#include <fstream>

#include <gtest/gtest.h>

namespace LinkTest {

namespace {

std::string Trim(const std::string& text) {
    // The carriage return counts as blank, so an empty line in a file with CRLF endings still
    // separates records.
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

} // namespace

std::vector<Record> ReadRecords(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    std::vector<Record> records;
    Record current;
    std::string line;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty()) {
            if (!current.empty()) {
                records.push_back(std::move(current));
                // A moved-from map has unspecified contents, so it is cleared before the next
                // record fills it.
                current.clear();
            }
            continue;
        }
        const auto eq = line.find('=');
        if (line[0] == '#' || eq == std::string::npos) {
            continue;
        }
        // Splits at the first '=', so a value may contain more of them. A name repeated within a
        // record keeps its last value.
        current[Trim(line.substr(0, eq))] = Trim(line.substr(eq + 1));
    }
    // The last record may end at the end of the file with no blank line after it.
    if (!current.empty()) {
        records.push_back(std::move(current));
    }
    return records;
}

std::vector<u8> Bytes(const std::string& value) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        return {value.begin() + 1, value.end() - 1};
    }
    std::vector<u8> out;
    for (std::size_t i = 0; i + 1 < value.size(); i += 2) {
        out.push_back(static_cast<u8>(std::stoi(value.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::string Hex(const u8* data, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text.push_back(kDigits[data[i] >> 4]);
        text.push_back(kDigits[data[i] & 15]);
    }
    return text;
}

} // namespace LinkTest
