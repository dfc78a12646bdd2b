// What every seed-corpus writer of the fuzz targets shares: its one argument
// names the folder the seeds go to, made when missing, and each seed is one
// file in it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

namespace FuzzInput {

/// The seed folder of a writer called as `NAME_corpus FOLDER`, made when
/// missing; empty, after a usage line, when the call is wrong.
inline std::filesystem::path CorpusFolder(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argc > 0 ? argv[0] : "corpus");
        return {};
    }
    std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    return folder;
}

/// Writes one seed file; false when it could not be written.
inline bool WriteSeed(const std::filesystem::path& folder, const std::string& name,
                      std::span<const std::uint8_t> bytes) {
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

/// The same for a seed the project's writers hand over as a string of bytes.
inline bool WriteSeed(const std::filesystem::path& folder, const std::string& name,
                      const std::string& bytes) {
    return WriteSeed(folder, name,
                     std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

} // namespace FuzzInput
