/*
 * Recovers a vertex shader's attribute layout by decoding the guest's fetch shader and tracking
 * where each scalar register was loaded from. ParseFetchShader takes the code address from user
 * data, answers from a per-thread cache while guest memory still holds the same words, and
 * otherwise copies the code and walks it up to s_setpc_b64. ReadAttributeSharp then turns one
 * parsed attribute into its four descriptor words, using the same user data.
 */
#include "shader_recompiler/frontend/fetch_shader.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "common/disabled_optimizations.h"
#include "common/logging/log.h"
#include "platform/signal_safe.h"
#include "shader_recompiler/frontend/decode.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/info.h"

namespace Shader::Gcn {

namespace {

constexpr u32 kNumTableSgprs = 104;
constexpr u32 kNumUserDataSgprs = 16;
// Used as a base register, this value means the descriptor sits in the user data itself, not
// behind a pointer held in a register pair.
constexpr u32 kUserDataBase = 104;
constexpr u64 kPieceSize = 4096;

// The code is trimmed to the parsed instructions, so later changes to memory past s_setpc_b64 do
// not invalidate the entry.
struct CachedParse {
    std::vector<u32> code;
    FetchShaderData data;
};

struct ParseCache {
    std::unordered_map<u64, CachedParse> entries;
    u64 misses = 0;
};

// One cache per thread, so no lock is needed; a shader used on two threads is parsed on both.
ParseCache& ThreadCache() {
    thread_local ParseCache cache;
    return cache;
}

// Compares numeric values, inclusive at both ends, so it relies on the order of the Opcode
// enumerators.
bool InRange(Opcode op, Opcode first, Opcode last) {
    return static_cast<u32>(op) >= static_cast<u32>(first) &&
           static_cast<u32>(op) <= static_cast<u32>(last);
}

bool IsScalarLoad(Opcode op) {
    return InRange(op, Opcode::S_LOAD_DWORD, Opcode::S_LOAD_DWORDX16) ||
           InRange(op, Opcode::S_BUFFER_LOAD_DWORD, Opcode::S_BUFFER_LOAD_DWORDX16);
}

bool IsTypedBufferFormat(Opcode op) {
    return InRange(op, Opcode::TBUFFER_LOAD_FORMAT_X, Opcode::TBUFFER_STORE_FORMAT_XYZW);
}

bool IsBufferFormat(Opcode op) {
    return InRange(op, Opcode::BUFFER_LOAD_FORMAT_X, Opcode::BUFFER_STORE_FORMAT_XYZW) ||
           IsTypedBufferFormat(op);
}

// Returns the register so the check can wrap an expression; Parse relies on it before indexing its
// table.
u32 CheckedSgpr(u32 reg, const char* role) {
    if (reg >= kNumTableSgprs) {
        throw UntranslatableShader("Fetch shader {} register s{} is past s103", role, reg);
    }
    return reg;
}

/// The guest words from address on, at most the read bound, in page-sized
/// pieces up to the first piece that cannot be read. Empty when even the
/// first cannot.
std::vector<u32> CopyCode(u64 address) {
    std::vector<u32> words(kFetchShaderReadBound / sizeof(u32));
    u64 copied = 0;
    while (copied < kFetchShaderReadBound) {
        const u64 at = address + copied;
        // The first piece ends at a page boundary: for address 0x1F00 it is 256 bytes, and whole
        // pages follow. An unreadable page thus costs none of the bytes before it.
        const u64 piece = std::min(kPieceSize - (at % kPieceSize), kFetchShaderReadBound - copied);
        if (!Platform::SafeRead(at, reinterpret_cast<u8*>(words.data()) + copied, piece)) {
            break;
        }
        copied += piece;
    }
    words.resize(copied / sizeof(u32));
    return words;
}

/// Whether the words at address still equal code.
bool CodeUnchanged(u64 address, const std::vector<u32>& code) {
    std::vector<u32> now(code.size());
    u64 copied = 0;
    const u64 size = code.size() * sizeof(u32);
    while (copied < size) {
        const u64 at = address + copied;
        const u64 piece = std::min(kPieceSize - (at % kPieceSize), size - copied);
        if (!Platform::SafeRead(at, reinterpret_cast<u8*>(now.data()) + copied, piece)) {
            // An unreadable page counts as a change, which sends the caller on to a fresh copy and
            // parse.
            return false;
        }
        copied += piece;
    }
    return std::memcmp(now.data(), code.data(), size) == 0;
}

// Walks the code once, in order, because a buffer fetch is resolved from whatever the loads before
// it put in the table. The address serves only the error messages.
FetchShaderData Parse(u64 address, std::span<const u32> code) {
    struct TableEntry {
        u32 dword_offset = 0;
        u32 base_sgpr = 0;
    };
    std::array<TableEntry, kNumTableSgprs> table{};
    // A V# the fetch shader reads straight from its user-data registers lies
    // in the user data itself, at that register.
    for (u32 reg = 0; reg < kNumUserDataSgprs; ++reg) {
        table[reg] = {reg, kUserDataBase};
    }
    FetchShaderData data;
    GcnDecodeContext decoder;
    GcnCodeSlice slice{code};
    while (true) {
        if (slice.atEnd()) {
            throw UntranslatableShader(
                "Fetch shader at {:#x} has no s_setpc_b64 within its first {} bytes", address,
                kFetchShaderReadBound);
        }
        GcnInst inst;
        // Taken before decoding, since the decoder moves the cursor.
        const size_t remaining = slice.remaining();
        try {
            inst = decoder.decodeInstruction(slice);
        } catch (const UndecodableShader&) {
            if (remaining <= 3) {
                // An instruction cut short by the read bound.
                throw UntranslatableShader(
                    "Fetch shader at {:#x} has no s_setpc_b64 within its first {} bytes", address,
                    kFetchShaderReadBound);
            }
            throw;
        }
        // Added before the break so that the size in bytes includes s_setpc_b64 itself.
        data.size += inst.length;
        if (inst.opcode == Opcode::S_SETPC_B64) {
            break;
        }
        if (IsScalarLoad(inst.opcode)) {
            const u32 dst = CheckedSgpr(inst.dst[0].code, "destination");
            // The field counts register pairs: code 1 means the pointer in s2 and s3.
            const u32 base = inst.src[0].code * 2;
            u32 offset = 0;
            if (inst.control.smrd.imm) {
                offset = static_cast<u32>(inst.control.smrd.offset);
            } else if (inst.src[1].field == OperandField::LiteralConst) {
                offset = inst.src[1].code;
            }
            // Every register the load writes, so a descriptor in the middle
            // of a wide load is found too.
            const u32 count = std::max<u32>(1, static_cast<u32>(inst.control.smrd.count));
            // An eight-dword load to s8 from offset 4 gives s8 offset 4 and s12 offset 8, so a
            // descriptor at s12 resolves to dword 8. Registers past s103 are dropped.
            for (u32 i = 0; i < count && dst + i < kNumTableSgprs; ++i) {
                table[dst + i] = {offset + i, base};
            }
            continue;
        }
        // An add to v0 or v3 reveals which scalar register holds the vertex or instance offset;
        // its number is recorded, not its value.
        if (inst.opcode == Opcode::V_ADD_I32) {
            const u32 dst = inst.dst[0].code;
            const u8 src = static_cast<u8>(inst.src[0].code);
            if (dst == 0) {
                data.vertex_offset_sgpr = src;
            } else if (dst == 3) {
                data.instance_offset_sgpr = src;
            } else {
                throw UntranslatableShader("Fetch shader V_ADD_I32 writes v{}, neither v0 nor v3",
                                           dst);
            }
            continue;
        }
        if (IsBufferFormat(inst.opcode)) {
            // The field counts groups of four registers: code 2 means the descriptor starting at
            // s8.
            const u32 resource = CheckedSgpr(inst.src[2].code * 4, "resource");
            const TableEntry& entry = table[resource];
            VertexAttribute attribute{};
            // Semantics are numbered in fetch order, starting at 0.
            attribute.semantic = static_cast<u8>(data.attributes.size());
            attribute.dest_vgpr = static_cast<u8>(inst.src[1].code);
            attribute.sgpr_base = static_cast<u8>(entry.base_sgpr);
            attribute.dword_offset = static_cast<u8>(entry.dword_offset);
            attribute.instance_data = static_cast<u8>(inst.src[0].code);
            attribute.inst_offset = static_cast<u8>(inst.control.mubuf.offset & 0xFF);
            if (IsTypedBufferFormat(inst.opcode)) {
                attribute.num_elements = static_cast<u8>(inst.control.mtbuf.count);
                attribute.data_format = static_cast<u8>(inst.control.mtbuf.dfmt);
                attribute.num_format = static_cast<u8>(inst.control.mtbuf.nfmt);
            } else {
                // The data and number formats stay zero here, which tells ReadAttributeSharp to
                // keep the descriptor's own format.
                attribute.num_elements = static_cast<u8>(inst.control.mubuf.count);
            }
            data.attributes.push_back(attribute);
        }
    }
    return data;
}

} // namespace

std::array<u32, 4> ReadAttributeSharp(const Info& info, const VertexAttribute& attribute) {
    std::array<u32, 4> words{};
    const std::span<const u32> ud = info.UserData();
    if (attribute.sgpr_base == kUserDataBase) {
        // Words past the end of the user data stay zero.
        for (u32 i = 0; i < 4 && attribute.dword_offset + i < ud.size(); ++i) {
            words[i] = ud[attribute.dword_offset + i];
        }
    } else if (attribute.sgpr_base + 1u < ud.size()) {
        // The pointer's low half comes first and only 48 bits are kept: 0x00001000 then 0xABCD0002
        // gives 0x200001000.
        const u64 table = (u64{ud[attribute.sgpr_base]} | (u64{ud[attribute.sgpr_base + 1]} << 32)) &
                          ((u64{1} << 48) - 1);
        // A pointer of 0xFFFF or less is treated as no table: nothing is read, and the words stay
        // zero without a warning.
        if (table > 0xFFFF &&
            !Platform::SafeRead(table + attribute.dword_offset * 4ull, words.data(), sizeof(words))) {
            LOG_WARNING("Render.Recompiler",
                        "Vertex attribute {}: its descriptor table at {:#x} cannot be read",
                        attribute.semantic, table);
            // Clears anything a failed read may have left, so no partial descriptor is returned.
            words.fill(0);
        }
    }
    // A typed fetch overrides the format in the descriptor: data format 4 and number format 7 set
    // bits 12 to 18 of the last word to 0x27000.
    if (attribute.data_format != 0) {
        words[3] = (words[3] & ~(0xFu << 15)) | (u32{attribute.data_format} & 0xF) << 15;
        words[3] = (words[3] & ~(0x7u << 12)) | (u32{attribute.num_format} & 0x7) << 12;
    }
    return words;
}

u64 GetFetchShaderCode(const Info& info, u32 sgpr) {
    const std::span<const u32> ud = info.UserData();
    // The address needs two registers, so with 16 words of user data s15 yields 0.
    if (sgpr + 1 >= ud.size()) {
        return 0;
    }
    return u64{ud[sgpr]} | (u64{ud[sgpr + 1]} << 32);
}

// Empty means the shader has no fetch shader; a fetch shader that cannot be read or parsed throws
// instead.
std::optional<FetchShaderData> ParseFetchShader(const Info& info) {
    if (!info.has_fetch_shader) {
        return std::nullopt;
    }
    const u64 address = GetFetchShaderCode(info, info.fetch_shader_sgpr_base);
    ParseCache& cache = ThreadCache();
    // Bypassing skips only the lookup; the new parse is still stored and counted as a miss.
    const bool bypass = ((Common::DisabledOptimizations::Load() >> kFetchCacheBypassBit) & 1) != 0;
    if (!bypass) {
        // A matching address is not enough, since the guest may have put other code there.
        if (const auto it = cache.entries.find(address);
            it != cache.entries.end() && CodeUnchanged(address, it->second.code)) {
            return it->second.data;
        }
    }
    ++cache.misses;
    std::vector<u32> code = CopyCode(address);
    if (code.empty()) {
        throw UntranslatableShader("Fetch shader at {:#x} cannot be read", address);
    }
    FetchShaderData data = Parse(address, code);
    // Must follow Parse, which finds where the code ends.
    code.resize(data.size / sizeof(u32));
    // A full cache is emptied whole rather than evicting single entries.
    if (cache.entries.size() > kFetchCacheCapacity - 1) {
        cache.entries.clear();
    }
    // Assigning matters when the code at a known address changed: a plain insert would keep the
    // stale entry.
    cache.entries.insert_or_assign(address, CachedParse{std::move(code), data});
    return data;
}

// Covers the calling thread's cache only, as does the miss count below.
size_t FetchShaderCacheSize() {
    return ThreadCache().entries.size();
}

u64 FetchShaderCacheMisses() {
    return ThreadCache().misses;
}

} // namespace Shader::Gcn
