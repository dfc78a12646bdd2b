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
/// A pixel program writing colour targets 0 and 1.
inline constexpr u32 kPsTwoTargets = 0x800;
/// A vertex program reading user-data register s17.
inline constexpr u32 kVsUserData17 = 0x900;
/// A vertex program reading a buffer through the V# table at s[0:1].
inline constexpr u32 kVsTable = 0xA00;
/// A vertex program calling the fetch shader at s[4:5].
inline constexpr u32 kVsFetch = 0xB00;
/// Fetch shaders of 33 and of 2 attributes through the V# in s[8:11].
inline constexpr u32 kFetch33 = 0xC00;
inline constexpr u32 kFetch2 = 0xE00;
/// Programs that end at once: export, geometry, hull and local stages.
inline constexpr u32 kEsEmpty = 0xF00;
inline constexpr u32 kGsEmpty = 0x1000;
inline constexpr u32 kHsEmpty = 0x1100;
inline constexpr u32 kLsEmpty = 0x1200;
/// Hull and domain programs whose tessellation constants' V# is in s[0:3].
inline constexpr u32 kHsConstants = 0x1300;
inline constexpr u32 kDsConstants = 0x1400;
/// A vertex program reading user data s0; a pixel program reading s0-s3.
inline constexpr u32 kVsUserData0 = 0x1500;
inline constexpr u32 kPsUserData = 0x1600;
/// A vertex and a fragment program of eight buffers and eight images each,
/// their 8 V#s and then 8 T#s in the table that user data 0-1 points at.
inline constexpr u32 kVsResources = 0x1700;
inline constexpr u32 kPsResources = 0x1800;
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
    size_t Size() const { return size; }

private:
    struct Free {
        void operator()(u8* p) const { std::free(p); }
    };
    std::unique_ptr<u8, Free> memory;
    size_t size = 0;
    bool loaded = false;
};

} // namespace PipelineTest
