#pragma once

// What the hostile-input checks share: a corpus of files made by the test
// writer (valid ones and named malformations), a call of every reader on one
// input, seeded mutations, and inputs placed right before a no-access page.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ArtExercise {

using Bytes = std::vector<std::uint8_t>;

struct NamedFile {
    std::string name;
    Bytes bytes;
};

/// Valid files of every format read here, small enough to mutate quickly.
std::vector<NamedFile> ValidFiles();
/// Malformations of those files: counts and offsets at and past their
/// limits, overlapping and self-referring offsets, names without a terminator.
std::vector<NamedFile> Malformations();

/// Calls every reader of the game and map art on `input` (and on what it
/// unpacks to), and checks that what they return is consistent with itself.
/// Returns false when a result breaks its own shape (a picture whose pixel
/// count is not its width times height, and the like).
bool ReadEverything(std::span<const std::uint8_t> input);

/// A splitmix64 sequence.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next();
    std::size_t Below(std::size_t bound) { return bound ? Next() % bound : 0; }

private:
    std::uint64_t state_;
};

/// One to four random mutations of `file`.
Bytes Mutate(const Bytes& file, Random& random);

/// A copy of some bytes that ends exactly where a no-access page begins, with
/// a no-access page before it too: any read past either end faults.
class GuardedBytes {
public:
    explicit GuardedBytes(std::span<const std::uint8_t> bytes);
    ~GuardedBytes();
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    std::span<const std::uint8_t> span() const { return {data_, size_}; }

private:
    std::uint8_t* base_ = nullptr;
    std::size_t mapped_ = 0;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace ArtExercise
