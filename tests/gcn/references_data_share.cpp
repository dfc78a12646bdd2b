// References of the data-share and lane programs, from the instruction
// set's description of the LDS instructions: byte addresses, OFFSET0 and
// OFFSET1 in elements (times 64 for the ST64 forms), 16-bit reads
// zero-extended, atomics returning the word before the operation.

#include <bit>
#include <map>
#include <string>

#include "gcn/corpus.h"

namespace GcnHarness {
namespace {

std::vector<u32> LdsAccess(const Invocation& inv) {
    const u32 n = inv.local_index ^ 1; // the neighbour whose words are read
    const u32 half_lo = (0xABCD8000u | n) & 0xFFFF;
    const u32 half_hi = ((0xABCD8000u | n) ^ 0x1000) & 0xFFFF;
    return {
        0x100 + n,                     // ds_read_b32
        0x200 + n,         0x300 + n,  // ds_read_b64
        half_lo,                       // ds_read_u16 at 16: zero-extended
        half_hi,                       // ds_read_u16 at 18
        half_hi << 16 | half_lo,       // the word of both halves
        0x400 + n,         0x500 + n,  // ds_read2_b32 of dwords 6 and 7
        0x600 + n,         0x700 + n,  // ds_read2_b64 of qwords 4 and 5
        0x800 + n,         0x900 + n,
        0x100 + n,         0x200 + n,  // ds_read2st64_b32: base + 256, + 512
        0x600 + n,         0x700 + n,  // ds_read2st64_b64: base + 512, + 1024
        0x800 + n,         0x900 + n,
    };
}

std::vector<u32> LdsAtomics(const Invocation& inv) {
    const u32 lane = inv.local_index;
    const bool odd = (lane & 1) != 0;
    return {
        0,                         // the returned old value: a permutation of 0..63
        odd ? lane : 0,            // ds_cmpst_rtn_b32 returns the lane's own word
        64,         64,            // words 0 and 1: 64 additions of 1
        0xFFFFFFE0, 63,            // signed minimum of lane - 32, unsigned maximum of lane
        0,          0xFFFFFFFF,    // and of ~(1 << lane), or of 1 << lane
        0,          105,           // xor (every bit twice), the compare-store of lane 5
        9,          64,            // untouched word 8, 64 increments
        1000 - 64,                 // 64 decrements
        63 * 64 / 2, 64,           // sum of lane + 2^32
        odd || lane == 0 ? 100 + lane : 0, // words equal to the lane (odd, and 0) took DATA1
    };
}

std::vector<u32> LdsHalves(const Invocation& inv) {
    const u32 lane = inv.local_index;
    const u32 even = 0x5A00 | (lane & ~1u);
    return {(even | 1) << 16 | even, 0x5A00 | lane};
}

std::vector<u32> LdsStorage(const Invocation& inv) {
    const u32 n = inv.local_index ^ 1;
    return {inv.group[0] << 16 | n, n};
}

std::vector<u32> LaneAccess(const Invocation& inv) {
    const u32 lane = inv.local_index;
    return {11, 5 * 6 + 11, 0x1234, 5 * 2 + 11, lane == 3 ? 0x1234u : 5 * lane + 11};
}

// V_MBCNT_HI_U32_B32: the bits of the mask at the lanes from 32 up to this
// lane, counted, plus the addend.
u32 MbcntHi(u32 mask, u32 lane, u32 addend) {
    const u64 below = (u64{1} << lane) - 1;
    return static_cast<u32>(std::popcount(mask & static_cast<u32>(below >> 32))) + addend;
}

std::vector<u32> LanesBelowHigh(const Invocation& inv) {
    const u32 lane = inv.local_index % 64;
    const u32 v1 = MbcntHi(0xFFFFFFFFu, lane, lane);
    return {v1, MbcntHi(0xAAAAAAAAu, lane, 9), MbcntHi(0xAAAAAAAAu, lane, v1)};
}

} // namespace

Reference FindDataShareReference(const std::string& name) {
    static const std::map<std::string, Reference> references{
        {"LdsAccess", LdsAccess},   {"LdsAtomics", LdsAtomics}, {"LdsHalves", LdsHalves},
        {"LdsStorage", LdsStorage}, {"LaneAccess", LaneAccess},
        {"LanesBelowHigh", LanesBelowHigh},
    };
    const auto it = references.find(name);
    return it != references.end() ? it->second : nullptr;
}

} // namespace GcnHarness
