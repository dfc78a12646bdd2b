#pragma once

// What the start-up readers' fuzz targets share: the input as a file that the
// readers open by path (an anonymous memory file, so nothing lands on disk),
// and the process's start-up failure turned into an exception.

#include <cstddef>
#include <cstdint>
#include <string>

namespace LoaderFuzz {

/// Thrown where start-up would print "ERROR: <message>" and exit with code 1.
struct Refused {
    const char* message;
};

/// One anonymous memory file, reused by every input of the run.
class MemoryFile {
public:
    explicit MemoryFile(const char* name);
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    /// Replaces the file's bytes; returns the path that opens them.
    const std::string& Fill(const std::uint8_t* data, std::size_t size);
    const std::string& Fill(const std::string& bytes) {
        return Fill(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }

private:
    int fd_ = -1;
    std::string path_;
};

/// The lowest free descriptor number: the same before and after a reader ran
/// when the reader closed everything it opened.
int LowestFreeDescriptor();

/// Sends stdout to /dev/null once (the readers print their summaries there).
void QuietStdout();

} // namespace LoaderFuzz
