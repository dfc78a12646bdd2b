#include "video_core/texture_cache/host_tiling.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>
/// 32-byte moves are built for a CPU check at run time (the build's baseline
/// is SSE2).
#define HOST_TILING_WIDE_MOVES 1
#endif
#include <atomic>

namespace VideoCore::HostTiling {

namespace {

/// The moves the calls take: the widest the CPU has unless a test chose.
std::atomic<Moves>& ChosenMoves() {
    static std::atomic<Moves> chosen{Supports(Moves::Bytes32) ? Moves::Bytes32 : Moves::Bytes16};
    return chosen;
}

constexpr u32 MICRO_DISPLAY = 0;
constexpr u32 MICRO_THICK = 4;
/// How many tiles ahead the reads of a macro-tiled row are started.
constexpr u32 PREFETCH_TILES = 16;
/// Mips of at least this many bytes are written past the caches where whole
/// lines are written at once. Below it the target and the tiled bytes stay
/// in the last-level cache from one call to the next (the tile manager
/// detiles into a host buffer of its own, the same each call): ordinary
/// stores there are faster than streamed ones, most of all at pitches of a
/// power of two (1000 x 1100 at pitch 1024, 4.5 MiB: a third of the time);
/// from about 8 MiB streaming is faster again.
constexpr u32 STREAM_BYTES = 6u << 20;
/// The most tiles of a macro tile that is read in the order of its bytes.
constexpr u32 MAX_BLOCK_TILES = 256;

constexpr u32 Bit(u32 value, u32 bit) {
    return (value >> bit) & 1u;
}

constexpr u32 Bits6(u32 b0, u32 b1, u32 b2, u32 b3, u32 b4, u32 b5) {
    return b0 | (b1 << 1) | (b2 << 2) | (b3 << 3) | (b4 << 4) | (b5 << 5);
}

/// The in-tile index of (x, y) of a thin tile, as the shaders order it (the
/// z bits only matter in thick tiles, which the host does not convert).
u32 PixelIndex(u32 micro_mode, u32 bits, u32 x, u32 y) {
    const u32 x0 = Bit(x, 0), x1 = Bit(x, 1), x2 = Bit(x, 2);
    const u32 y0 = Bit(y, 0), y1 = Bit(y, 1), y2 = Bit(y, 2);
    if (micro_mode == MICRO_DISPLAY) {
        switch (bits) {
        case 8:
            return Bits6(x0, x1, x2, y1, y0, y2);
        case 16:
            return Bits6(x0, x1, x2, y0, y1, y2);
        case 32:
            return Bits6(x0, x1, y0, x2, y1, y2);
        case 64:
            return Bits6(x0, y0, x1, x2, y1, y2);
        default:
            return Bits6(y0, x0, x1, x2, y1, y2);
        }
    }
    return Bits6(x0, y0, x1, y1, x2, y2);
}

bool IsPowerOfTwoWidth(u32 bits) {
    return bits == 8 || bits == 16 || bits == 32 || bits == 64 || bits == 128;
}

/// What the macro-tiled address of a thin, single-sample surface needs.
struct Macro {
    u32 pipes = 0;
    u32 pipe_bits = 0;
    u32 banks = 0;
    u32 bank_bits = 0;
    u32 bank_width = 0;
    u32 bank_height = 0;
    u32 aspect = 0;
    u32 array_mode = 0;
    u32 pipe_config = 0;
    u32 bank_swizzle = 0;
    u32 macro_pitch = 0;
    u32 macro_height = 0;
    u32 macro_bytes = 0;
    /// Where the bits of the sum above its low byte go: past pipe and bank.
    u32 high_shift = 0;
    bool prt = false;

    bool operator==(const Macro&) const = default;

    /// The pipe bits of (x, y) without the slice rotation: each is an XOR of
    /// x and y bits, so the x and the y halves can be taken apart.
    u32 PipeBits(u32 x, u32 y) const {
        const u32 tx = x / 8u;
        const u32 ty = y / 8u;
        const u32 x3 = Bit(tx, 0), x4 = Bit(tx, 1), x5 = Bit(tx, 2);
        const u32 y3 = Bit(ty, 0), y4 = Bit(ty, 1), y5 = Bit(ty, 2);
        u32 p0 = 0, p1 = 0, p2 = 0;
        if (pipe_config == 0) {
            p0 = x3 ^ y3;
        } else if (pipe_config == 10) {
            p0 = x4 ^ y3 ^ x5;
            p1 = x3 ^ y4;
            p2 = x5 ^ y5;
        } else if (pipe_config == 12) {
            p0 = x3 ^ y3 ^ x4;
            p1 = x4 ^ y4;
            p2 = x5 ^ y5;
        }
        return p0 | (p1 << 1) | (p2 << 2);
    }

    /// The bank bits of (x, y) before the swizzle and the rotations; an XOR
    /// of x and y halves as the pipe bits are.
    u32 BankBits(u32 x, u32 y) const {
        const u32 tx = (x / 8u) / (bank_width * pipes);
        const u32 ty = (y / 8u) / bank_height;
        const u32 x3 = Bit(tx, 0), x4 = Bit(tx, 1), x5 = Bit(tx, 2), x6 = Bit(tx, 3);
        const u32 y3 = Bit(ty, 0), y4 = Bit(ty, 1), y5 = Bit(ty, 2), y6 = Bit(ty, 3);
        u32 b0 = 0, b1 = 0, b2 = 0, b3 = 0;
        if (banks == 16) {
            b0 = x3 ^ y6;
            b1 = x4 ^ y5 ^ y6;
            b2 = x5 ^ y4;
            b3 = x6 ^ y3;
        } else if (banks == 8) {
            b0 = x3 ^ y5;
            b1 = x4 ^ y4 ^ y5;
            b2 = x5 ^ y3;
        } else if (banks == 4) {
            b0 = x3 ^ y4;
            b1 = x4 ^ y3;
        } else if (banks == 2) {
            b0 = x3 ^ y3;
        }
        return b0 | (b1 << 1) | (b2 << 2) | (b3 << 3);
    }

    /// The pipe and bank of the y half at a slice, rotations and swizzle in,
    /// in their address places.
    u32 RowPipeBank(u32 y, u32 slice) const {
        if (prt) {
            y %= macro_height;
        }
        u32 pipe = PipeBits(0, y);
        u32 slice_rotation = 0;
        if (array_mode == 12 || array_mode == 13 || array_mode == 14) {
            pipe ^= (std::max(1u, pipes / 2u - 1u) * slice) & (pipes - 1u);
            slice_rotation = std::max(1u, pipes / 2u - 1u) * slice / pipes;
        } else if (array_mode == 4 || array_mode == 7 || array_mode == 8) {
            slice_rotation = (banks / 2u - 1u) * slice;
        }
        // Without a tile split the split rotation is zero.
        const u32 bank = (BankBits(0, y) ^ (bank_swizzle + slice_rotation)) & (banks - 1u);
        return (pipe << 8) | (bank << (8u + pipe_bits));
    }

    u32 ColumnPipeBank(u32 x) const {
        if (prt) {
            x %= macro_pitch;
        }
        return (PipeBits(x, 0) << 8) | (BankBits(x, 0) << (8u + pipe_bits));
    }

    u32 Address(u32 total, u32 pipe_bank) const {
        return (total & 255u) | pipe_bank | ((total >> 8) << high_shift);
    }
};

Macro MacroOf(const TilingParameters& params, u32 bank_swizzle, u32 tile_bytes) {
    Macro m;
    m.pipes = params.pipe_config == 0 ? 2u : 8u;
    m.pipe_bits = params.pipe_config == 0 ? 1u : 3u;
    m.banks = params.num_banks;
    m.bank_bits = params.num_bank_bits;
    m.bank_width = params.bank_width;
    m.bank_height = params.bank_height;
    m.aspect = params.macro_tile_aspect;
    m.array_mode = params.array_mode;
    m.pipe_config = params.pipe_config;
    m.bank_swizzle = bank_swizzle;
    m.macro_pitch = 8u * m.bank_width * m.pipes * m.aspect;
    m.macro_height = 8u * m.bank_height * m.banks / m.aspect;
    m.macro_bytes =
        tile_bytes * (m.macro_pitch / 8u) * (m.macro_height / 8u) / (m.pipes * m.banks);
    m.high_shift = 8u + m.pipe_bits + m.bank_bits;
    m.prt = params.array_mode == 5 || params.array_mode == 6 || params.array_mode == 9 ||
            params.array_mode == 10 || params.array_mode == 11 || params.array_mode == 15;
    return m;
}

/// A micro tile's rows as runs of `run_bytes`: `offsets[row * runs + r]` is
/// where run r of the row starts in the tiled bytes, from the tile's address.
struct RowRuns {
    u32 runs = 0;
    u32 run_bytes = 0;
    std::array<u32, 64> offsets{};
};

/// The runs of the layout: the longest power-of-two count of texels that lie
/// next to each other, in the same order, in every row of the tile. `chunk`
/// maps an offset inside the tile's bytes to one from the tile's address.
template <typename Chunk>
RowRuns RunsOf(u32 micro_mode, u32 bits, Chunk&& chunk) {
    const u32 bytes = bits / 8;
    u32 run = 8;
    for (; run > 1; run /= 2) {
        bool contiguous = true;
        for (u32 y = 0; y < 8 && contiguous; ++y) {
            for (u32 x = 0; x < 8 && contiguous; ++x) {
                if (x % run != 0 &&
                    PixelIndex(micro_mode, bits, x, y) != PixelIndex(micro_mode, bits, x - 1, y) + 1) {
                    contiguous = false;
                }
            }
        }
        // A run must not cross a 256-byte piece: those of a macro tile are
        // apart in the tiled bytes.
        if (contiguous && run * bytes <= 256) {
            break;
        }
    }
    RowRuns runs;
    runs.runs = 8 / run;
    runs.run_bytes = run * bytes;
    for (u32 y = 0; y < 8; ++y) {
        for (u32 r = 0; r < runs.runs; ++r) {
            runs.offsets[y * runs.runs + r] = chunk(PixelIndex(micro_mode, bits, r * run, y) * bytes);
        }
    }
    return runs;
}

// Tile movers: from the tiled bytes of one whole micro tile (its address at
// `src`) to its eight linear rows (`dst`, rows `stride` bytes apart).

// GROUP tiles side by side make rows of a whole cache line. A mover with
// PAIRS also takes two tiles side by side at once (their addresses apart),
// for rows of 16 bytes instead of 8.

template <u32 RUN_BYTES, u32 RUNS>
struct RunMover {
    static constexpr bool PAIRS = false;
    static constexpr u32 GROUP = RUN_BYTES * RUNS >= 64 ? 1 : 64 / (RUN_BYTES * RUNS);
    const u32* offsets;
    void operator()(const u8* src, u8* dst, size_t stride) const {
        for (u32 y = 0; y < 8; ++y) {
            u8* const row = dst + y * stride;
            for (u32 r = 0; r < RUNS; ++r) {
                std::memcpy(row + r * RUN_BYTES, src + offsets[y * RUNS + r], RUN_BYTES);
            }
        }
    }
};

#if defined(__SSE2__)
/// A thin 8-bit tile, 64 bytes in one piece: each 16 bytes are a 4 x 4
/// block ordered x0 y0 x1 y1; one word shuffle makes its four rows four
/// dwords, and two 32-bit interleaves of the left and right blocks make
/// whole 8-byte rows, two rows to a register. Two tiles side by side are
/// put together into 16-byte rows.
struct Thin8Mover {
    static constexpr bool PAIRS = true;
    static constexpr u32 GROUP = 8;

    /// Rows 0 and 1, 2 and 3, 4 and 5, 6 and 7 of the tile at `src`.
    static void RowPairs(const u8* src, __m128i (&rows)[4]) {
        const auto rows_of = [](const u8* block) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
            v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 1, 2, 0));
            return _mm_shufflehi_epi16(v, _MM_SHUFFLE(3, 1, 2, 0));
        };
        const __m128i c0 = rows_of(src);
        const __m128i c1 = rows_of(src + 16);
        const __m128i c2 = rows_of(src + 32);
        const __m128i c3 = rows_of(src + 48);
        rows[0] = _mm_unpacklo_epi32(c0, c1);
        rows[1] = _mm_unpackhi_epi32(c0, c1);
        rows[2] = _mm_unpacklo_epi32(c2, c3);
        rows[3] = _mm_unpackhi_epi32(c2, c3);
    }

    void operator()(const u8* src, u8* dst, size_t stride) const {
        __m128i rows[4];
        RowPairs(src, rows);
        for (u32 i = 0; i < 4; ++i) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 2 * i * stride), rows[i]);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + (2 * i + 1) * stride),
                             _mm_unpackhi_epi64(rows[i], rows[i]));
        }
    }

    void operator()(const u8* left, const u8* right, u8* dst, size_t stride) const {
        __m128i a[4];
        __m128i b[4];
        RowPairs(left, a);
        RowPairs(right, b);
        const auto store = [&](u32 y, __m128i l, __m128i r) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + y * stride), _mm_unpacklo_epi64(l, r));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + (y + 1) * stride),
                             _mm_unpackhi_epi64(l, r));
        };
        store(0, a[0], b[0]);
        store(2, a[1], b[1]);
        store(4, a[2], b[2]);
        store(6, a[3], b[3]);
    }
};

/// A thin 16-bit tile, 128 bytes in one piece: each 16 bytes hold two
/// texel pairs of two rows; a dword shuffle puts each row's pairs together
/// and a 64-bit interleave of the left and right halves makes a 16-byte row.
struct Thin16Mover {
    static constexpr bool PAIRS = false;
    static constexpr u32 GROUP = 4;
    void operator()(const u8* src, u8* dst, size_t stride) const {
        __m128i c[8];
        for (u32 i = 0; i < 8; ++i) {
            c[i] = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16 * i)),
                                     _MM_SHUFFLE(3, 1, 2, 0));
        }
        for (u32 y2 = 0; y2 < 2; ++y2) {
            for (u32 y1 = 0; y1 < 2; ++y1) {
                const __m128i left = c[y1 + 4 * y2];
                const __m128i right = c[y1 + 2 + 4 * y2];
                u8* const row = dst + (2 * y1 + 4 * y2) * stride;
                _mm_storeu_si128(reinterpret_cast<__m128i*>(row), _mm_unpacklo_epi64(left, right));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(row + stride),
                                 _mm_unpackhi_epi64(left, right));
            }
        }
    }
};

/// A thin 32-bit tile, 256 bytes in one piece: each 16 bytes hold a texel
/// pair of two rows; a 64-bit interleave of two such blocks side by side
/// makes 16 bytes of each of the two rows.
struct Thin32Mover {
    static constexpr bool PAIRS = false;
    static constexpr u32 GROUP = 1;
    void operator()(const u8* src, u8* dst, size_t stride) const {
        // Block c = x1 | y1 << 1 | x2 << 2 | y2 << 3.
        for (u32 y2 = 0; y2 < 2; ++y2) {
            for (u32 y1 = 0; y1 < 2; ++y1) {
                u8* const row = dst + (2 * y1 + 4 * y2) * stride;
                for (u32 x2 = 0; x2 < 2; ++x2) {
                    const u8* const block = src + 16 * (2 * y1 + 4 * x2 + 8 * y2);
                    const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
                    const __m128i right =
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 16 * x2),
                                     _mm_unpacklo_epi64(left, right));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + stride + 16 * x2),
                                     _mm_unpackhi_epi64(left, right));
                }
            }
        }
    }

    /// Two tiles side by side, `left` and `right`, as 64-byte rows: each a
    /// whole line at `dst` (64-byte aligned with STREAM, whose stores go past
    /// the caches and so never read the line first).
    template <bool STREAM>
    [[gnu::always_inline]] static inline void Pair(const u8* left, const u8* right, u8* dst,
                                                   size_t stride) {
        // Rows 2 y1 + 4 y2 and the next one of both tiles, from each tile's
        // blocks 2 y1 + 8 y2 (x2 = 0) and 4 further (x2 = 1).
        const auto rows = [dst, stride](const u8* src, u32 y1, u32 y2, u32 t) {
            const u8* const block = src + 16u * (2u * y1 + 8u * y2);
            const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
            const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16));
            const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 64));
            const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 80));
            u8* const row = dst + (2u * y1 + 4u * y2) * stride + 32u * t;
            Store<STREAM>(row, _mm_unpacklo_epi64(a0, b0));
            Store<STREAM>(row + 16, _mm_unpacklo_epi64(a1, b1));
            Store<STREAM>(row + stride, _mm_unpackhi_epi64(a0, b0));
            Store<STREAM>(row + stride + 16, _mm_unpackhi_epi64(a1, b1));
        };
        rows(left, 0, 0, 0);
        rows(right, 0, 0, 1);
        rows(left, 1, 0, 0);
        rows(right, 1, 0, 1);
        rows(left, 0, 1, 0);
        rows(right, 0, 1, 1);
        rows(left, 1, 1, 0);
        rows(right, 1, 1, 1);
    }

    template <bool STREAM>
    [[gnu::always_inline]] static inline void Store(u8* at, __m128i value) {
        if constexpr (STREAM) {
            _mm_stream_si128(reinterpret_cast<__m128i*>(at), value);
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(at), value);
        }
    }
};
#endif

/// One mip as the shaders walk it.
struct MipWalk {
    u32 pitch = 0;
    u32 height = 0;
    u32 size = 0;
    u32 offset = 0;
    u32 texels = 0;       ///< of the mip, all slices
    u32 first_texel = 0;  ///< of the mip in the linear bytes
    u32 slices = 0;
    u32 tiles_x = 0;
    u32 tiles_y = 0;
};

/// Whether the tile row `ty` of a slice is whole rows of texels inside the
/// mip's texels (only the last tile row of a short mip is not): a mover
/// takes a tile whole only in such a row.
bool RowWhole(const MipWalk& mip, u32 slice, u32 ty) {
    const u32 y0 = ty * 8u;
    return y0 + 8u <= mip.height &&
           u64{slice * mip.height + y0 + 7u} * mip.pitch + mip.pitch <= mip.texels;
}

struct Surface {
    /// Where a byte of a tile lies from the tile's address: a macro-tiled
    /// tile is in pieces of 256 bytes, 256 << (pipe bits + bank bits) apart;
    /// a micro-tiled one in one piece.
    u32 chunk(u32 offset) const { return (offset & 255u) + ((offset >> 8) << high_shift); }

    u32 high_shift = 8;
    u32 micro_mode = 0;
    u32 bits = 0;
    u32 bytes = 0;
    u32 tile_bytes = 0;
    bool macro = false;
    /// Whole 32-bit macro tiles by 32-byte moves (the CPU has them).
    bool wide = false;
    Macro m;
    std::span<const u8> tiled;
    std::span<u8> linear;
};

/// One texel at a time, with every test of the shader: tiles at the edges
/// of a mip, and those that could reach past the mip's or the spans' bytes.
/// `base` is the tile's address without the element offset (the macro-tiled
/// sum before the pipe and bank bits go in).
void DetileTexels(const Surface& s, const MipWalk& mip, u32 slice, u32 x0, u32 y0, u32 base,
                  u32 pipe_bank) {
    for (u32 yy = 0; yy < 8; ++yy) {
        const u32 y = y0 + yy;
        if (y >= mip.height) {
            break;
        }
        const u32 row_texel = (slice * mip.height + y) * mip.pitch + x0;
        for (u32 xx = 0; xx < 8; ++xx) {
            const u32 texel = row_texel + xx;
            if (x0 + xx >= mip.pitch || texel >= mip.texels) {
                continue;
            }
            const u32 element = PixelIndex(s.micro_mode, s.bits, xx, yy) * s.bytes;
            const u32 address = s.macro ? s.m.Address(base + element, pipe_bank) : base + element;
            const u64 to = u64{mip.first_texel + texel} * s.bytes;
            if (address >= mip.size) {
                // Past the level's bytes (a level smaller than one macro
                // tile): nothing to read, and the texel is zero.
                if (to + s.bytes <= s.linear.size()) {
                    std::memset(s.linear.data() + to, 0, s.bytes);
                }
                continue;
            }
            const u64 from = u64{(mip.offset + address) / s.bytes} * s.bytes;
            if (from + s.bytes > s.tiled.size() || to + s.bytes > s.linear.size()) {
                continue;
            }
            std::memcpy(s.linear.data() + to, s.tiled.data() + from, s.bytes);
        }
    }
}

/// A tile whose texels all lie inside the mip and the linear span but whose
/// bytes all lie past the mip's (its address, the lowest of its pieces, at or
/// past the mip's size: a colour target's cut macro tiles): every texel is
/// zero, as DetileTexels makes it, a row of the tile at a time.
void ZeroTile(u8* dst, size_t stride, u32 bytes) {
    for (u32 y = 0; y < 8; ++y) {
        std::memset(dst + y * stride, 0, 8u * bytes);
    }
}

/// The rows of a tile in tile row `ty` that are whole rows of texels inside
/// the mip, where the others lie past its height (the last tile row of a
/// level whose height is not a multiple of 8); 0 where a row inside the
/// height holds texels past the mip's (the texel-by-texel walk's case).
u32 CutRows(const MipWalk& mip, u32 slice, u32 ty) {
    u32 rows = 0;
    for (u32 y = ty * 8u; y < ty * 8u + 8u && y < mip.height; ++y, ++rows) {
        if (u64{slice * mip.height + y} * mip.pitch + mip.pitch > mip.texels) {
            return 0;
        }
    }
    return rows;
}

/// A tile of which only the first `rows` rows lie inside the mip (its texels
/// all inside the pitch): through a block of the tile's rows, then those
/// rows out; all zero without `src` (its bytes all past the mip's, as
/// DetileTexels makes them).
template <typename Mover>
void DetileCutTile(const Surface& s, const Mover& mover, const u8* src, u8* dst, size_t stride,
                   u32 rows) {
    alignas(64) u8 block[8 * 128];
    const u32 row_bytes = 8u * s.bytes;
    if (src != nullptr) {
        mover(src, block, row_bytes);
    } else {
        std::memset(block, 0, size_t{rows} * row_bytes);
    }
    for (u32 y = 0; y < rows; ++y) {
        std::memcpy(dst + y * stride, block + y * row_bytes, row_bytes);
    }
}

/// Starts the reads of tiles [first, end) of a macro-tiled row (of `count`):
/// its tiles lie apart, each in pieces of its own, in no order that the
/// hardware prefetcher follows.
void Prefetch(const Surface& s, const u8* tiled, const std::vector<u32>& addresses, u32 first,
              u32 end, u32 count) {
    for (u32 tx = first; tx < std::min(end, count); ++tx) {
        for (u32 line = 0; line < s.tile_bytes; line += 64) {
            __builtin_prefetch(tiled + addresses[tx] + s.chunk(line));
        }
    }
}

/// The tiles of one slice of one mip; whole tiles that lie inside the mip
/// go through the mover, the rest texel by texel.
template <bool MACRO, typename Mover>
void DetileSlice(const Surface& s, const MipWalk& mip, u32 slice, const Mover& mover,
                 u32 reach, bool whole_fit, const std::vector<u32>& column_total,
                 const std::vector<u32>& column_pipe_bank, std::vector<u32>& addresses) {
    const u32 full_x = mip.pitch / 8u;
    const size_t stride = size_t{mip.pitch} * s.bytes;
    const u8* const tiled = s.tiled.data() + mip.offset;
    u8* const linear = s.linear.data();
    const u32 micro_slice_bytes = mip.pitch * mip.height * s.bytes;
    const u32 macro_tiles_per_row = MACRO ? mip.pitch / s.m.macro_pitch : 0;
    const u32 macro_slice_bytes =
        MACRO ? macro_tiles_per_row * (mip.height / s.m.macro_height) * s.m.macro_bytes : 0;
    for (u32 ty = 0; ty < mip.tiles_y; ++ty) {
        const u32 y0 = ty * 8u;
        u32 row_base;
        u32 row_pipe_bank = 0;
        if constexpr (MACRO) {
            row_base = macro_slice_bytes * slice +
                       (y0 / s.m.macro_height) * macro_tiles_per_row * s.m.macro_bytes +
                       (ty % s.m.bank_height) * s.m.bank_width * s.tile_bytes;
            row_pipe_bank = s.m.RowPipeBank(y0, slice);
        } else {
            row_base = slice * micro_slice_bytes + ty * full_x * s.tile_bytes;
        }
        const bool rows_fit = whole_fit && RowWhole(mip, slice, ty);
        u8* const row_dst =
            linear + (u64{mip.first_texel} + u64{slice * mip.height + y0} * mip.pitch) * s.bytes;
        // A tile's sum (the macro-tiled one without pipe and bank) and its
        // pipe and bank bits.
        const auto base_of = [&](u32 tx) {
            if constexpr (MACRO) {
                return std::pair<u32, u32>{row_base + column_total[tx],
                                           row_pipe_bank ^ column_pipe_bank[tx]};
            } else {
                return std::pair<u32, u32>{row_base + tx * s.tile_bytes, 0u};
            }
        };
        // The tiles' addresses first; the mover takes a tile whole when its
        // texels are inside the mip and its bytes before the mip's end.
        bool row_whole = rows_fit && full_x == mip.tiles_x;
        for (u32 tx = 0; tx < mip.tiles_x; ++tx) {
            const auto [base, pipe_bank] = base_of(tx);
            const u32 address = MACRO ? s.m.Address(base, pipe_bank) : base;
            addresses[tx] = address;
            row_whole = row_whole && address < mip.size && mip.size - address > reach;
        }
        if (!row_whole) {
            for (u32 tx = 0; tx < mip.tiles_x; ++tx) {
                const u32 address = addresses[tx];
                if (rows_fit && tx < full_x && address < mip.size && mip.size - address > reach) {
                    mover(tiled + address, row_dst + size_t{tx} * 8u * s.bytes, stride);
                } else if (rows_fit && tx < full_x && address >= mip.size) {
                    ZeroTile(row_dst + size_t{tx} * 8u * s.bytes, stride, s.bytes);
                } else if (const u32 cut = whole_fit && tx < full_x ? CutRows(mip, slice, ty) : 0;
                           cut != 0 && (address >= mip.size || mip.size - address > reach)) {
                    DetileCutTile(s, mover, address < mip.size ? tiled + address : nullptr,
                                  row_dst + size_t{tx} * 8u * s.bytes, stride, cut);
                } else {
                    const auto [base, pipe_bank] = base_of(tx);
                    DetileTexels(s, mip, slice, tx * 8u, y0, base, pipe_bank);
                }
            }
            continue;
        }
        constexpr u32 GROUP = Mover::GROUP;
        if constexpr (MACRO) {
            Prefetch(s, tiled, addresses, 0, PREFETCH_TILES, mip.tiles_x);
        }
        u32 tx = 0;
        if constexpr (GROUP > 1) {
            // Tiles whose rows are shorter than a cache line go through a
            // block on the stack, so that each linear line is written whole
            // at once: the eight rows of a tile, a whole texture row apart,
            // fall in one cache set, and lines left half written there are
            // evicted and fetched again.
            constexpr u32 ROW_BYTES = 64 / GROUP;
            for (; tx + GROUP <= mip.tiles_x; tx += GROUP) {
                if constexpr (MACRO) {
                    Prefetch(s, tiled, addresses, tx + PREFETCH_TILES,
                             tx + PREFETCH_TILES + GROUP, mip.tiles_x);
                }
                alignas(64) u8 block[8 * 64];
                if constexpr (Mover::PAIRS) {
                    for (u32 t = 0; t < GROUP; t += 2) {
                        mover(tiled + addresses[tx + t], tiled + addresses[tx + t + 1],
                              block + t * ROW_BYTES, 64);
                    }
                } else {
                    for (u32 t = 0; t < GROUP; ++t) {
                        mover(tiled + addresses[tx + t], block + t * ROW_BYTES, 64);
                    }
                }
                u8* const dst = row_dst + size_t{tx} * 8u * s.bytes;
                for (u32 y = 0; y < 8; ++y) {
                    std::memcpy(dst + y * stride, block + y * 64, 64);
                }
            }
        }
        for (; tx < mip.tiles_x; ++tx) {
            if constexpr (MACRO) {
                Prefetch(s, tiled, addresses, tx + PREFETCH_TILES, tx + PREFETCH_TILES + 1,
                         mip.tiles_x);
            }
            mover(tiled + addresses[tx], row_dst + size_t{tx} * 8u * s.bytes, stride);
        }
    }
}

/// `bytes` of a block row to a linear row; past the caches with `stream`
/// (both 16-byte aligned, `bytes` a multiple of 16).
void CopyRow(u8* dst, const u8* src, u32 bytes, bool stream) {
#if defined(__SSE2__)
    if (stream) {
        for (u32 i = 0; i < bytes; i += 16) {
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i),
                             _mm_load_si128(reinterpret_cast<const __m128i*>(src + i)));
        }
        return;
    }
#endif
    std::memcpy(dst, src, bytes);
}

#if defined(__SSE2__)
/// Reads the next eight lines of the run ahead (`next_line` up to
/// `next_end`), moving on past them.
[[gnu::always_inline]] inline void ReadRunAhead(const u8*& next_line, const u8* next_end) {
    if (next_line < next_end) {
        for (u32 line = 0; line < 8u; ++line) {
            __builtin_prefetch(next_line + line * 64u);
        }
        next_line += 8u * 64u;
    }
}

/// Tile `c` of the macro tile's tile row whose pipe and bank key is `key`.
[[gnu::always_inline]] inline const u8* TileOfRow(const u8* tiled, u32 key, const u32* pipe_bank,
                                                  const u32* high, u32 c) {
    return tiled + ((key ^ pipe_bank[c]) + high[c]);
}

#if defined(HOST_TILING_WIDE_MOVES)
/// Rows 2 y1 + 4 y2 and the next one of the thin 32-bit tile at `src`, as
/// Thin32Mover::Pair makes them, by 32-byte moves: the tile's blocks 2 y1 +
/// 8 y2 and the one after (x2 = 0) are put together with the two 64 bytes
/// further (x2 = 1) into one register each, and one 64-bit interleave of
/// the two makes a row's whole 32 bytes.
[[gnu::target("avx2"), gnu::always_inline]] inline void Rows32Wide(const u8* src, u32 y1, u32 y2,
                                                                   u8* row, size_t stride) {
    const u8* const block = src + 16u * (2u * y1 + 8u * y2);
    const __m256i a = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 64)), 1);
    const __m256i b = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 80)), 1);
    u8* const at = row + (2u * y1 + 4u * y2) * stride;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), _mm256_unpacklo_epi64(a, b));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + stride), _mm256_unpackhi_epi64(a, b));
}

/// One tile row of a whole macro tile of thin 32-bit tiles (`width` tiles,
/// an even count) into its eight linear rows at `out`, by 32-byte moves:
/// each pair of tiles writes its eight lines in sixteen stores (thirty-two
/// of 16 bytes otherwise), lines the caches hold (no streamed stores).
/// Reads ahead the tiles of the macro tile's next tile row (`next_key`, null
/// in its last row), each pair's while the pair above it is moved: a few KiB
/// ahead, for lines in the caches, where the next run's lines (read ahead as
/// well, as DetileWholeMacroTile32 does, for lines from memory) are a whole
/// run, 32 KiB or more, ahead of their use and may be out of the
/// first-level cache again before it.
[[gnu::target("avx2")]] void TileRow32Wide(const u8* tiled, u32 key, const u32* pipe_bank,
                                           const u32* high, u32 width, u8* out, size_t stride,
                                           const u32* next_key, const u8*& next_line,
                                           const u8* next_end) {
    for (u32 c = 0; c < width; c += 2) {
        if (next_key != nullptr) {
            const u8* const below_left = TileOfRow(tiled, *next_key, pipe_bank, high, c);
            const u8* const below_right = TileOfRow(tiled, *next_key, pipe_bank, high, c + 1);
            for (u32 line = 0; line < 256u; line += 64u) {
                __builtin_prefetch(below_left + line);
                __builtin_prefetch(below_right + line);
            }
        }
        ReadRunAhead(next_line, next_end);
        const u8* const left = TileOfRow(tiled, key, pipe_bank, high, c);
        const u8* const right = TileOfRow(tiled, key, pipe_bank, high, c + 1);
        u8* const row = out + c * 32u;
        Rows32Wide(left, 0, 0, row, stride);
        Rows32Wide(right, 0, 0, row + 32, stride);
        Rows32Wide(left, 1, 0, row, stride);
        Rows32Wide(right, 1, 0, row + 32, stride);
        Rows32Wide(left, 0, 1, row, stride);
        Rows32Wide(right, 0, 1, row + 32, stride);
        Rows32Wide(left, 1, 1, row, stride);
        Rows32Wide(right, 1, 1, row + 32, stride);
    }
}
#endif

/// A macro tile of thin 32-bit tiles whose texels are all inside the mip
/// (`width` x `height` tiles from tile (bx, by), an even width), into the
/// linear rows a tile row at a time, the two tiles of each line together.
/// A tile's address is its row's key with the column's pipe and bank bits
/// flipped, plus the column's part of the sum above them (`row_key`,
/// `column_high`, `column_pipe_bank`: see DetileMacroTiles): the flip stays
/// below the pipe and bank bits' top and the sum above it, so the highest
/// address is at most the highest row part and column part put together with
/// every pipe and bank bit set, and the lowest at least the lowest of each
/// (`row_parts`, `column_parts`: the lowest and highest parts above the pipe
/// and bank bits of the macro tile's rows' keys and columns' highs).
/// The macro tile's run of bytes is in the caches (read ahead while the one
/// before was written); the next run is read ahead meanwhile. With `stream`
/// (a level too large for the caches) the lines go past the caches; where
/// the rows are a multiple of 4 KiB apart each tile row goes through `block`
/// (16-byte aligned, `width` x 256 bytes) first and its eight rows out each
/// in one run, lines one after the other as a copy's are, instead of eight
/// rows apart. False, having done nothing, when a tile would reach past the
/// mip's bytes.
bool DetileWholeMacroTile32(const Surface& s, const MipWalk& mip, u32 slice, u32 bx, u32 by,
                            u32 width, u32 height, u32 reach, bool stream, const u32* row_key,
                            std::pair<u32, u32> row_parts, std::pair<u32, u32> column_parts,
                            const u32* column_high, const u32* column_pipe_bank, u8* block) {
    const u32 low_mask = (1u << s.m.high_shift) - 1u;
    const auto [row_low, row_high] = row_parts;
    const auto [column_low, column_top] = column_parts;
    const u64 highest = u64{row_high} + column_top + (low_mask & ~255u);
    if (highest >= mip.size || mip.size - highest <= reach) {
        // The bound is not met: the tiles' own addresses decide.
        u32 top = 0;
        for (u32 r = 0; r < height; ++r) {
            for (u32 c = 0; c < width; ++c) {
                top = std::max(top, (row_key[r] ^ column_pipe_bank[bx + c]) + column_high[bx + c]);
            }
        }
        if (top >= mip.size || mip.size - top <= reach) {
            return false;
        }
    }
    const u32 lowest = row_low + column_low;
    const size_t stride = size_t{mip.pitch} * s.bytes;
    const u8* const tiled = s.tiled.data() + mip.offset;
    u8* const dst = s.linear.data() +
                    (u64{mip.first_texel} + u64{slice * mip.height + by * 8u} * mip.pitch +
                     u64{bx} * 8u) *
                        s.bytes;
    const bool streamed = stream && (reinterpret_cast<uintptr_t>(dst) & 15) == 0 && stride % 16 == 0;
    const u32 count = width * height;
    const size_t level_bytes = s.tiled.size() - mip.offset;
    if (bx == 0 && by == 0) {
        // The slice's first run: nothing before it read it ahead.
        const size_t end = std::min<size_t>(level_bytes, size_t{lowest} + count * 256u);
        for (size_t line = lowest; line < end; line += 64u) {
            __builtin_prefetch(tiled + line);
        }
    }
    // The lines of the next run that lie inside the level's bytes, eight for
    // each pair of tiles (a run holds four lines a tile).
    const size_t ahead = size_t{lowest} + count * 256u;
    const u32 ahead_lines = static_cast<u32>(std::min<size_t>(
                                count * 4u, ahead < level_bytes ? (level_bytes - ahead) / 64u : 0)) &
                            ~7u;
    const u8* next_line = tiled + std::min(ahead, level_bytes);
    const u8* const next_end = next_line + size_t{ahead_lines} * 64u;
    const u32* const pipe_bank = column_pipe_bank + bx;
    const u32* const high = column_high + bx;
    const u32 row_bytes = width * 32u;
    // Streamed rows a multiple of 4 KiB apart go through the block: the eight
    // lines a pair of tiles writes, one to a row, would fall at one place of
    // eight pages (16 MiB at pitch 2048 takes almost twice as long so). Other
    // pitches write each pair's lines straight out, past the caches.
    const bool through = streamed && stride % 4096 == 0;
    const bool lines = streamed && !through && (reinterpret_cast<uintptr_t>(dst) & 63) == 0 &&
                       stride % 64 == 0;
    for (u32 r = 0; r < height; ++r) {
        const u32 key = row_key[r];
        u8* const row = dst + size_t{r} * 8u * stride;
        u8* const out = through ? block : row;
        const size_t out_stride = through ? row_bytes : stride;
#if defined(HOST_TILING_WIDE_MOVES)
        // Lines the caches hold: by 32-byte moves where the CPU has them
        // (a quarter faster where both images stay in the caches).
        if (s.wide && !through && !lines) {
            TileRow32Wide(tiled, key, pipe_bank, high, width, out, out_stride,
                          r + 1 < height ? &row_key[r + 1] : nullptr, next_line, next_end);
            continue;
        }
#endif
        for (u32 c = 0; c < width; c += 2) {
            ReadRunAhead(next_line, next_end);
            const u8* const left = TileOfRow(tiled, key, pipe_bank, high, c);
            const u8* const right = TileOfRow(tiled, key, pipe_bank, high, c + 1);
            if (lines) {
                Thin32Mover::Pair<true>(left, right, out + c * 32u, out_stride);
            } else {
                Thin32Mover::Pair<false>(left, right, out + c * 32u, out_stride);
            }
        }
        if (through) {
            for (u32 y = 0; y < 8u; ++y) {
                CopyRow(row + y * stride, block + y * row_bytes, row_bytes, streamed);
            }
        }
    }
    return true;
}
#endif

/// A macro-tiled slice of 256-byte tiles, a macro tile at a time and each
/// macro tile's tiles in the order of their bytes. A macro tile's tiles fill
/// one run of the tiled bytes (a tile for each pipe and bank): read in that
/// order the reads run on as a copy's do, which the hardware prefetcher
/// follows, where a row of tiles takes its tiles from all over a row of macro
/// tiles; the writes stay in the macro tile's own rows of the linear bytes,
/// each line written whole while the macro tile lasts. False, having done
/// nothing, when the slice's macro tiles are not laid out so.
template <typename Mover>
bool DetileMacroTiles(const Surface& s, const MipWalk& mip, u32 slice, const Mover& mover,
                      u32 reach, bool whole_fit, const std::vector<u32>& column_total,
                      const std::vector<u32>& column_pipe_bank,
                      const std::vector<u32>& column_high) {
    const u32 width = s.m.macro_pitch / 8u;
    const u32 height = s.m.macro_height / 8u;
    const u32 count = width * height;
    if (s.tile_bytes != 256 || count == 0 || count > MAX_BLOCK_TILES ||
        count != (s.m.macro_bytes / 256u) << (s.m.pipe_bits + s.m.bank_bits)) {
        return false;
    }
    const u32 full_x = mip.pitch / 8u;
    const size_t stride = size_t{mip.pitch} * s.bytes;
    const u8* const tiled = s.tiled.data() + mip.offset;
    u8* const linear = s.linear.data();
    const u32 macro_tiles_per_row = mip.pitch / s.m.macro_pitch;
    const u32 macro_slice_bytes =
        macro_tiles_per_row * (mip.height / s.m.macro_height) * s.m.macro_bytes;
    // Lines of a large image are streamed past the caches: it does not fit
    // them, and a store that would fetch its line first costs a read more.
    const bool stream = mip.size >= STREAM_BYTES;
    struct Tile {
        u32 address;
        u32 base;
        u32 pipe_bank;
        u16 tx;
        u16 ty;
    };
    std::array<Tile, MAX_BLOCK_TILES> tiles;
    std::array<u16, MAX_BLOCK_TILES> order;
    std::array<u32, MAX_BLOCK_TILES> row_base;
    std::array<u32, MAX_BLOCK_TILES> row_pipe_bank;
    // A tile's sums are whole 256-byte pieces here (the level is aligned so),
    // so its address is the row's part of the sum above the pipe and bank
    // bits, and the row's pipe and bank, with the column's pipe and bank
    // flipped in and the column's part added: (key ^ column pipe and bank) +
    // column high.
    std::array<u32, MAX_BLOCK_TILES> row_key;
    const u32 low_mask = (1u << s.m.high_shift) - 1u;
    // The pipe and bank of each tile row of the slice, kept from call to call
    // while the layout is the same.
    thread_local Macro rows_of;
    thread_local u32 rows_slice = ~0u;
    thread_local std::vector<u32> rows_pipe_bank;
    if (!(rows_of == s.m) || rows_slice != slice || rows_pipe_bank.size() != mip.tiles_y) {
        rows_pipe_bank.resize(mip.tiles_y);
        for (u32 ty = 0; ty < mip.tiles_y; ++ty) {
            rows_pipe_bank[ty] = s.m.RowPipeBank(ty * 8u, slice);
        }
        rows_of = s.m;
        rows_slice = slice;
    }
    // The lowest and highest column parts above the pipe and bank bits of
    // each macro tile column.
    thread_local std::vector<std::pair<u32, u32>> column_parts;
    column_parts.assign((mip.tiles_x + width - 1u) / width, {~0u, 0u});
    for (u32 tx = 0; tx < mip.tiles_x; ++tx) {
        std::pair<u32, u32>& parts = column_parts[tx / width];
        parts.first = std::min(parts.first, column_high[tx]);
        parts.second = std::max(parts.second, column_high[tx]);
    }
    // The detiled rows of one whole macro tile (at most MAX_BLOCK_TILES tiles
    // of 256 bytes).
    thread_local std::vector<u8> block;
    block.resize(size_t{MAX_BLOCK_TILES} * 256u);
    for (u32 by = 0; by < mip.tiles_y; by += height) {
        const u32 rows = std::min(height, mip.tiles_y - by);
        for (u32 r = 0; r < rows; ++r) {
            const u32 ty = by + r;
            const u32 y0 = ty * 8u;
            row_base[r] = macro_slice_bytes * slice +
                          (y0 / s.m.macro_height) * macro_tiles_per_row * s.m.macro_bytes +
                          (ty % s.m.bank_height) * s.m.bank_width * s.tile_bytes;
            row_pipe_bank[r] = rows_pipe_bank[ty];
            row_key[r] = ((row_base[r] >> 8) << s.m.high_shift) | row_pipe_bank[r];
        }
        std::pair<u32, u32> row_parts{~0u, 0u};
        for (u32 r = 0; r < rows; ++r) {
            row_parts.first = std::min(row_parts.first, row_key[r] & ~low_mask);
            row_parts.second = std::max(row_parts.second, row_key[r] & ~low_mask);
        }
        // Whole rows of texels inside the mip for every tile row of the
        // macro tile.
        bool rows_whole = whole_fit && rows == height;
        for (u32 r = 0; r < rows && rows_whole; ++r) {
            rows_whole = RowWhole(mip, slice, by + r);
        }
        for (u32 bx = 0; bx < mip.tiles_x; bx += width) {
            const u32 columns = std::min(width, mip.tiles_x - bx);
#if defined(__SSE2__)
            if constexpr (std::is_same_v<Mover, Thin32Mover>) {
                if (rows_whole && columns == width && width % 2 == 0 && bx + width <= full_x &&
                    DetileWholeMacroTile32(s, mip, slice, bx, by, width, height, reach, stream,
                                           row_key.data(), row_parts, column_parts[bx / width],
                                           column_high.data(), column_pipe_bank.data(),
                                           block.data())) {
                    continue;
                }
            }
#endif
            // The block's tiles, then their places in its run of bytes.
            u32 n = 0;
            u32 first = ~0u;
            for (u32 r = 0; r < rows; ++r) {
                for (u32 c = 0; c < columns; ++c) {
                    const u32 tx = bx + c;
                    Tile& tile = tiles[n++];
                    tile.base = row_base[r] + column_total[tx];
                    tile.pipe_bank = row_pipe_bank[r] ^ column_pipe_bank[tx];
                    tile.address = s.m.Address(tile.base, tile.pipe_bank);
                    tile.tx = static_cast<u16>(tx);
                    tile.ty = static_cast<u16>(by + r);
                    first = std::min(first, tile.address);
                }
            }
            order.fill(0xFFFF);
            bool in_order = true;
            for (u32 k = 0; k < n && in_order; ++k) {
                const u32 place = (tiles[k].address - first) / 256u;
                in_order = place < count && order[place] == 0xFFFF;
                if (in_order) {
                    order[place] = static_cast<u16>(k);
                }
            }
            // A tile the mover takes whole: its texels inside the mip and its
            // bytes before the mip's end.
            const auto whole = [&](const Tile& tile) {
                return whole_fit && RowWhole(mip, slice, tile.ty) && tile.tx < full_x &&
                       tile.address < mip.size && mip.size - tile.address > reach;
            };
            const auto destination = [&](const Tile& tile) {
                return linear + (u64{mip.first_texel} +
                                 u64{slice * mip.height + tile.ty * 8u} * mip.pitch +
                                 u64{tile.tx} * 8u) *
                                    s.bytes;
            };
            const auto detile = [&](const Tile& tile) {
                if (whole(tile)) {
                    mover(tiled + tile.address, destination(tile), stride);
                } else if (whole_fit && RowWhole(mip, slice, tile.ty) && tile.tx < full_x &&
                           tile.address >= mip.size) {
                    ZeroTile(destination(tile), stride, s.bytes);
                } else if (const u32 cut =
                               whole_fit && tile.tx < full_x ? CutRows(mip, slice, tile.ty) : 0;
                           cut != 0 && (tile.address >= mip.size || mip.size - tile.address > reach)) {
                    DetileCutTile(s, mover,
                                  tile.address < mip.size ? tiled + tile.address : nullptr,
                                  destination(tile), stride, cut);
                } else {
                    DetileTexels(s, mip, slice, tile.tx * 8u, tile.ty * 8u, tile.base,
                                 tile.pipe_bank);
                }
            };
            // A whole macro tile is detiled into a block of its own rows in
            // the caches, then written out a row at a time: each linear row
            // gets the block's width in one run (the tiles' order in the
            // run scatters them over the macro tile's rows otherwise). The
            // next macro tile's run is read ahead meanwhile.
            bool block_whole = in_order && rows == height && columns == width;
            for (u32 k = 0; k < n && block_whole; ++k) {
                block_whole = whole(tiles[k]);
            }
            if (block_whole) {
                // The next run's tiles that lie inside the level's bytes.
                const size_t ahead = size_t{first} + count * 256u;
                const size_t level_bytes = s.tiled.size() - mip.offset;
                const u32 ahead_tiles = static_cast<u32>(std::min<size_t>(
                    count, ahead < level_bytes ? (level_bytes - ahead) / 256u : 0));
                const u32 row_bytes = width * 8u * s.bytes;
                u8* const out = block.data();
                u32 fetched = 0;
                for (u32 place = 0; place < count; ++place) {
                    for (; fetched < std::min(place + 2u, ahead_tiles); ++fetched) {
                        for (u32 line = 0; line < 256u; line += 64u) {
                            __builtin_prefetch(tiled + ahead + fetched * 256u + line);
                        }
                    }
                    const Tile& tile = tiles[order[place]];
                    const auto at = [&](const Tile& t) {
                        return out + (t.ty - by) * 8u * row_bytes + (t.tx - bx) * 8u * s.bytes;
                    };
#if defined(__SSE2__)
                    if constexpr (std::is_same_v<Mover, Thin32Mover>) {
                        const u16 next = place + 1 < count ? order[place + 1] : 0xFFFF;
                        if (next != 0xFFFF && tiles[next].ty == tile.ty &&
                            tiles[next].tx == (tile.tx ^ 1u)) {
                            const bool left_first = (tile.tx & 1u) == 0;
                            const Tile& left = left_first ? tile : tiles[next];
                            const Tile& right = left_first ? tiles[next] : tile;
                            Thin32Mover::Pair<false>(tiled + left.address, tiled + right.address,
                                                     at(left), row_bytes);
                            ++place;
                            continue;
                        }
                    }
#endif
                    mover(tiled + tile.address, at(tile), row_bytes);
                }
                u8* const dst = destination(tiles[0]);  // the block's first tile: (bx, by)
                const bool streamed = stream && (reinterpret_cast<uintptr_t>(dst) & 15) == 0 &&
                                      stride % 16 == 0 && row_bytes % 16 == 0;
                for (u32 y = 0; y < height * 8u; ++y) {
                    CopyRow(dst + y * stride, out + size_t{y} * row_bytes, row_bytes, streamed);
                }
                continue;
            }
            if (in_order) {
                for (u32 place = 0; place < count; ++place) {
                    if (order[place] == 0xFFFF) {
                        continue;
                    }
                    const Tile& tile = tiles[order[place]];
#if defined(__SSE2__)
                    // The two tiles of a line come one after the other (the
                    // lowest pipe bit follows the lowest x bit): written as
                    // whole lines at once, streamed in a large image.
                    if constexpr (std::is_same_v<Mover, Thin32Mover>) {
                        const u16 next = place + 1 < count ? order[place + 1] : 0xFFFF;
                        if (next != 0xFFFF && tiles[next].ty == tile.ty &&
                            tiles[next].tx == (tile.tx ^ 1u) && whole(tile) &&
                            whole(tiles[next])) {
                            const bool left_first = (tile.tx & 1u) == 0;
                            const Tile& left = left_first ? tile : tiles[next];
                            const Tile& right = left_first ? tiles[next] : tile;
                            u8* const dst = destination(left);
                            if (stream && (reinterpret_cast<uintptr_t>(dst) & 63) == 0 &&
                                stride % 64 == 0) {
                                Thin32Mover::Pair<true>(tiled + left.address,
                                                        tiled + right.address, dst, stride);
                            } else {
                                Thin32Mover::Pair<false>(tiled + left.address,
                                                         tiled + right.address, dst, stride);
                            }
                            ++place;
                            continue;
                        }
                    }
#endif
                    detile(tile);
                }
            } else {
                for (u32 k = 0; k < n; ++k) {
                    detile(tiles[k]);
                }
            }
        }
    }
#if defined(__SSE2__)
    if (stream) {
        _mm_sfence();
    }
#endif
    return true;
}

template <bool MACRO, typename Mover>
void DetileMip(const Surface& s, const MipWalk& mip, const Mover& mover, u32 reach,
               bool aligned) {
    // The mover reads and writes without tests: only where the whole mip
    // lies inside both spans.
    const bool whole_fit =
        aligned && u64{mip.offset} + mip.size <= s.tiled.size() &&
        (u64{mip.first_texel} + mip.texels) * s.bytes <= s.linear.size();
    // The columns' parts of the tiles' addresses, kept from call to call.
    thread_local std::vector<u32> column_total;
    thread_local std::vector<u32> column_pipe_bank;
    thread_local std::vector<u32> column_high;
    thread_local std::vector<u32> addresses;
    // Made again only where the layout or the count of columns differs.
    thread_local Macro columns_of;
    thread_local u32 columns_tile_bytes = 0;
    if (MACRO && (!(columns_of == s.m) || columns_tile_bytes != s.tile_bytes ||
                  column_total.size() != mip.tiles_x)) {
        columns_of = s.m;
        columns_tile_bytes = s.tile_bytes;
        column_total.resize(mip.tiles_x);
        column_pipe_bank.resize(mip.tiles_x);
        column_high.resize(mip.tiles_x);
        for (u32 tx = 0; tx < mip.tiles_x; ++tx) {
            const u32 x = tx * 8u;
            column_total[tx] = (x / s.m.macro_pitch) * s.m.macro_bytes +
                               ((tx / s.m.pipes) % s.m.bank_width) * s.tile_bytes;
            column_pipe_bank[tx] = s.m.ColumnPipeBank(x);
            column_high[tx] = (column_total[tx] >> 8) << s.m.high_shift;
        }
    }
    addresses.resize(mip.tiles_x);
    for (u32 slice = 0; slice < mip.slices; ++slice) {
        if constexpr (MACRO && Mover::GROUP == 1) {
            if (DetileMacroTiles(s, mip, slice, mover, reach, whole_fit, column_total,
                                 column_pipe_bank, column_high)) {
                continue;
            }
        }
        DetileSlice<MACRO>(s, mip, slice, mover, reach, whole_fit, column_total,
                           column_pipe_bank, addresses);
    }
}

template <bool MACRO>
void DetileMipWithRuns(const Surface& s, const MipWalk& mip, const RowRuns& runs, u32 reach,
                       bool aligned) {
    const u32* const offsets = runs.offsets.data();
    const auto go = [&](const auto& mover) { DetileMip<MACRO>(s, mip, mover, reach, aligned); };
    switch (runs.run_bytes * 8 + runs.runs) {
    case 2 * 8 + 4:
        return go(RunMover<2, 4>{offsets});
    case 4 * 8 + 4:
        return go(RunMover<4, 4>{offsets});
    case 8 * 8 + 4:
        return go(RunMover<8, 4>{offsets});
    case 16 * 8 + 4:
        return go(RunMover<16, 4>{offsets});
    case 32 * 8 + 4:
        return go(RunMover<32, 4>{offsets});
    case 8 * 8 + 1:
        return go(RunMover<8, 1>{offsets});
    case 16 * 8 + 1:
        return go(RunMover<16, 1>{offsets});
    case 16 * 8 + 2:
        return go(RunMover<16, 2>{offsets});
    case 16 * 8 + 8:
        return go(RunMover<16, 8>{offsets});
    default:
        // Not a layout of the tables: every texel on its own.
        return DetileMip<MACRO>(s, mip, RunMover<8, 1>{offsets}, reach, false);
    }
}

/// Whether the tiles go through the shuffles' movers (thin 8-, 16- and 32-bit
/// texels) rather than runs of texels.
bool ShufflesTiles(const Surface& s) {
#if defined(__SSE2__)
    return s.micro_mode != MICRO_DISPLAY && (s.bits == 8 || s.bits == 16 || s.bits == 32);
#else
    return false;
#endif
}

// A mip by the fastest mover for its texels: thin 8-, 16- and 32-bit tiles
// by shuffles, the others by runs of texels.
template <bool MACRO>
void DetileMipWithMover(const Surface& s, const MipWalk& mip, const RowRuns& runs, u32 reach,
                        bool aligned) {
#if defined(__SSE2__)
    if (ShufflesTiles(s)) {
        switch (s.bits) {
        case 8:
            return DetileMip<MACRO>(s, mip, Thin8Mover{}, reach, aligned);
        case 16:
            return DetileMip<MACRO>(s, mip, Thin16Mover{}, reach, aligned);
        case 32:
            return DetileMip<MACRO>(s, mip, Thin32Mover{}, reach, aligned);
        default:
            break;
        }
    }
#endif
    DetileMipWithRuns<MACRO>(s, mip, runs, reach, aligned);
}

} // namespace

bool Handles(const TilingParameters& params, u32 bits) {
    if (params.num_samples != 1 || params.micro_tile_thickness != 1 ||
        params.micro_tile_mode == MICRO_THICK || !IsPowerOfTwoWidth(bits) ||
        params.is_tiler != 0) {
        return false;
    }
    if (params.array_mode == 0) {
        return true;
    }
    const u32 tile_bytes = 64u * bits / 8u;
    // A tile split spreads a tile over slices: the shaders' general path.
    return params.num_banks != 0 && params.macro_tile_aspect != 0 && params.bank_width != 0 &&
           params.bank_height != 0 && tile_bytes <= params.tile_split_bytes;
}

bool Supports(Moves moves) {
    if (moves == Moves::Bytes16) {
        return true;
    }
#if defined(HOST_TILING_WIDE_MOVES)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

bool UseMoves(Moves moves) {
    if (!Supports(moves)) {
        return false;
    }
    ChosenMoves().store(moves, std::memory_order_relaxed);
    return true;
}

Moves CurrentMoves() {
    return ChosenMoves().load(std::memory_order_relaxed);
}

void Detile(const TilingInfo& tiling, const TilingParameters& params, u32 bits,
            std::span<const u8> tiled, std::span<u8> linear) {
    Surface s;
    s.micro_mode = params.micro_tile_mode;
    s.bits = bits;
    s.bytes = bits / 8u;
    s.tile_bytes = 64u * s.bytes;
    s.macro = params.array_mode != 0;
    s.tiled = tiled;
    s.linear = linear;
    s.wide = CurrentMoves() == Moves::Bytes32;
    if (s.macro) {
        s.m = MacroOf(params, tiling.bank_swizzle, s.tile_bytes);
    }
    s.high_shift = s.macro ? s.m.high_shift : 8u;
    // The runs only where a mover of runs takes the tiles (not the thin 8-,
    // 16- and 32-bit ones of the shuffles).
    RowRuns runs;
    if (!ShufflesTiles(s)) {
        runs = RunsOf(s.micro_mode, bits, [&s](u32 offset) { return s.chunk(offset); });
    }
    // The last byte of a tile, from its address.
    const u32 reach = s.chunk(s.tile_bytes - 1u);
    u32 first_texel = 0;
    for (u32 index = 0; index < tiling.num_mips; ++index) {
        const TilingInfo::MipInfo& entry = tiling.mips[index];
        MipWalk mip;
        mip.pitch = entry.pitch;
        mip.height = entry.height;
        mip.size = entry.size;
        mip.offset = entry.offset;
        mip.texels = entry.size / s.bytes;
        mip.first_texel = first_texel;
        first_texel += mip.texels;
        const u32 slice_texels = mip.pitch * mip.height;
        if (slice_texels == 0) {
            continue;
        }
        mip.slices = (mip.texels + slice_texels - 1u) / slice_texels;
        mip.tiles_x = (mip.pitch + 7u) >> 3;
        mip.tiles_y = (mip.height + 7u) >> 3;
        if (!s.macro) {
            DetileMipWithMover<false>(s, mip, runs, reach, true);
            continue;
        }
        // The mover takes the tile's bytes as whole 256-byte pieces (or one
        // piece of a smaller tile): the sums of the tiles must keep that
        // alignment, which the tables' sizes do.
        const u32 unit = std::min(s.tile_bytes, 256u);
        const u32 macro_tiles_per_row = mip.pitch / s.m.macro_pitch;
        const u32 slice_bytes =
            macro_tiles_per_row * (mip.height / s.m.macro_height) * s.m.macro_bytes;
        const bool aligned = s.m.macro_bytes % unit == 0 && slice_bytes % unit == 0 &&
                             (s.m.bank_width * s.tile_bytes) % unit == 0;
        DetileMipWithMover<true>(s, mip, runs, reach, aligned);
    }
}

} // namespace VideoCore::HostTiling
