#pragma once

// Model assets: SPIR-V passes, initializer blobs and weight tables, addressed
// by a path under an asset root. A root whose first element is
// "__fsr4_embedded__" is the set linked into the library (one zstd frame per
// distinct content, found through a generated index); any other root is a
// folder on disk with the same layout.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace fsr4assets {

inline constexpr const char* kEmbeddedRoot = "__fsr4_embedded__";

/// One record of the generated index.
struct EmbeddedAsset {
    const char* key;          ///< path below the embedded root, forward slashes
    uint16_t resource_id;     ///< the blob holding the stored bytes
    uint32_t decoded_size;
    uint32_t stored_size;
    uint8_t compressed;       ///< 1: the blob is one zstd frame; 0: the bytes themselves
};

/// One blob linked into the library.
struct EmbeddedResource {
    uint16_t id;
    const unsigned char* begin;
    const unsigned char* end;
};

// Generated at build time from the asset folder. Ids run from 100 upward in
// the order in which distinct contents first appear in the index.
extern const EmbeddedAsset embedded_index[];
extern const std::size_t embedded_index_count;
extern const EmbeddedResource embedded_resources[];
extern const std::size_t embedded_resource_count;

/// FSR4_VK_ASSET_ROOT when set (empty names the current folder), else the
/// embedded root.
std::filesystem::path asset_root_from_environment();

/// True exactly when the path's first element is "__fsr4_embedded__".
bool is_embedded(const std::filesystem::path& p);

/// The decoded embedded asset named by p. Throws std::runtime_error.
std::vector<uint8_t> read(const std::filesystem::path& p);

/// The stored bytes of one blob checked against the sizes its record states,
/// then copied (raw) or decompressed (exactly one zstd frame that declares
/// its content size). Throws std::runtime_error.
std::vector<uint8_t> decode(const void* data, uint64_t storedSize, uint64_t decodedSize,
                            bool compressed);

} // namespace fsr4assets

namespace fsr4core {

/// Largest asset the provider reads, embedded or from disk.
inline constexpr uint64_t kMaxAssetBytes = 64ull * 1024 * 1024;

/// The asset's decoded bytes, from the embedded set or from the file p.
/// Throws std::runtime_error.
std::vector<uint8_t> read_bytes(const std::filesystem::path& p);

/// read_bytes as little-endian 32-bit words; "invalid SPIR-V size" when the
/// byte count is not a multiple of 4.
std::vector<uint32_t> read_spirv(const std::filesystem::path& p);

} // namespace fsr4core
