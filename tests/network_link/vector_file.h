#pragma once

// Reads the published test-vector files: records of "NAME = value" (or
// "NAME=value") lines, separated by blank lines; '#' lines are comments.
// Values are hexadecimal, or a "quoted" text taken as its bytes.

#include <map>
#include <string>
#include <vector>

#include "common/types.h"

namespace LinkTest {

using Record = std::map<std::string, std::string>;

/// The records of a file; fails the calling test (and gives none) when the
/// file cannot be read.
std::vector<Record> ReadRecords(const std::string& path);

/// The bytes of a value: hexadecimal digits, or the text between quotes.
std::vector<u8> Bytes(const std::string& value);

std::string Hex(const u8* data, std::size_t size);

template <typename Container>
std::string Hex(const Container& bytes) {
    return Hex(bytes.data(), bytes.size());
}

/// Where the Debian package python3-cryptography-vectors keeps its files.
inline constexpr const char* kCryptographyVectors =
    "/usr/lib/python3/dist-packages/cryptography_vectors/";

} // namespace LinkTest
