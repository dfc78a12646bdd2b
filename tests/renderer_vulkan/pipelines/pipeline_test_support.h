#pragma once

// What the pipeline tests share: the guest programs of programs.s (assembled
// by llvm-mc at build time) in 256-byte aligned host memory, which stands in
// for guest memory, and a command processor whose register file they fill.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/types.h"

namespace PipelineTest {

/// Offsets of the programs in programs.s.
inline constexpr u32 kCsStore = 0x000;
inline constexpr u32 kCsStoreCopy = 0x100;
inline constexpr u32 kCsRefused = 0x200;
inline constexpr u32 kVsEmpty = 0x300;
inline constexpr u32 kPsEmpty = 0x400;
inline constexpr u32 kCsBuffer = 0x500;
inline constexpr u32 kVsBuffer = 0x600;
/// The copy shader of the shader HLE (hash 0xFEFEBF9F).
inline constexpr u32 kCsCopy = 0x700;
/// A vertex and a fragment program of eight buffers and eight images each,
/// their 8 V#s and then 8 T#s in the table that user data 0-1 points at.
inline constexpr u32 kVsResources = 0x800;
inline constexpr u32 kPsResources = 0x900;
/// Zeroed memory past the programs, where no binary-info record is found.
inline constexpr u32 kNoRecord = 0x2000;

/// The assembled programs at a 256-byte aligned host address.
class Programs {
public:
    Programs() {
        const char* path = std::getenv("QM_PIPELINE_PROGRAMS");
        std::ifstream in(path ? path : "programs.bin", std::ios::binary);
        const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
        // Zeroed memory behind the programs: a record search that starts at
        // kNoRecord scans 64 KiB (and the magic's last bytes) there and stays inside.
        size = (std::max<size_t>(bytes.size(), kNoRecord) + 0x10100 + 255) & ~size_t{255};
        memory.reset(static_cast<u8*>(std::aligned_alloc(256, size)));
        std::memset(memory.get(), 0, size);
        std::memcpy(memory.get(), bytes.data(), bytes.size());
        loaded = !bytes.empty();
    }
    bool Loaded() const { return loaded; }
    u64 Address(u32 offset) const { return reinterpret_cast<u64>(memory.get()) + offset; }

private:
    struct Free {
        void operator()(u8* p) const { std::free(p); }
    };
    std::unique_ptr<u8, Free> memory;
    size_t size = 0;
    bool loaded = false;
};

} // namespace PipelineTest
