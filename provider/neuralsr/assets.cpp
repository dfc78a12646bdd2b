#include "assets.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

#include <zstd.h>

namespace fsr4assets {

std::filesystem::path asset_root_from_environment() {
    if (const char* root = std::getenv("FSR4_VK_ASSET_ROOT")) {
        return root;
    }
    return kEmbeddedRoot;
}

bool is_embedded(const std::filesystem::path& p) {
    if (p.empty()) {
        return false;
    }
    return *p.begin() == std::filesystem::path{kEmbeddedRoot};
}

std::vector<uint8_t> decode(const void* data, uint64_t storedSize, uint64_t decodedSize,
                            bool compressed) {
    if (decodedSize > fsr4core::kMaxAssetBytes || storedSize > fsr4core::kMaxAssetBytes ||
        data == nullptr || storedSize == 0 || decodedSize == 0) {
        throw std::runtime_error("invalid embedded asset size");
    }
    if (!compressed) {
        if (storedSize != decodedSize) {
            throw std::runtime_error("raw embedded asset size mismatch");
        }
        const auto* bytes = static_cast<const uint8_t*>(data);
        return std::vector<uint8_t>(bytes, bytes + storedSize);
    }
    // A frame without a declared size reports ZSTD_CONTENTSIZE_UNKNOWN, which
    // never equals a size of at most 64 MiB.
    if (ZSTD_getFrameContentSize(data, storedSize) != decodedSize) {
        throw std::runtime_error("compressed embedded asset size mismatch");
    }
    const std::size_t frameSize = ZSTD_findFrameCompressedSize(data, storedSize);
    if (ZSTD_isError(frameSize) || frameSize != storedSize) {
        throw std::runtime_error("invalid compressed embedded asset frame");
    }
    std::vector<uint8_t> out(decodedSize, 0);
    const std::size_t produced = ZSTD_decompress(out.data(), out.size(), data, storedSize);
    if (ZSTD_isError(produced) || produced != decodedSize) {
        throw std::runtime_error("cannot decompress embedded asset");
    }
    return out;
}

std::vector<uint8_t> read(const std::filesystem::path& p) {
    std::string key = p.lexically_relative(kEmbeddedRoot).string();
    for (char& c : key) {
        if (c == '\\') {
            c = '/';
        }
    }
    const EmbeddedAsset* record = nullptr;
    for (std::size_t i = 0; i < embedded_index_count; ++i) {
        const EmbeddedAsset& candidate = embedded_index[i];
        if (std::strlen(candidate.key) == key.size() &&
            std::memcmp(candidate.key, key.data(), key.size()) == 0) {
            record = &candidate;
            break;
        }
    }
    if (record == nullptr) {
        throw std::runtime_error("unknown embedded asset: " + p.generic_string());
    }
    // The blobs are linked into this library, so its own module is always
    // at hand; only the blob itself can be missing or of the wrong size.
    const EmbeddedResource* resource = nullptr;
    for (std::size_t i = 0; i < embedded_resource_count; ++i) {
        if (embedded_resources[i].id == record->resource_id) {
            resource = &embedded_resources[i];
            break;
        }
    }
    if (resource == nullptr ||
        static_cast<uint64_t>(resource->end - resource->begin) != record->stored_size) {
        throw std::runtime_error("missing or incorrectly sized embedded asset: " + key);
    }
    if (resource->begin == nullptr) {
        throw std::runtime_error("cannot load embedded asset: " + key);
    }
    return decode(resource->begin, record->stored_size, record->decoded_size,
                  record->compressed != 0);
}

} // namespace fsr4assets

namespace fsr4core {

std::vector<uint8_t> read_bytes(const std::filesystem::path& p) {
    if (fsr4assets::is_embedded(p)) {
        return fsr4assets::read(p);
    }
    std::ifstream in(p, std::ios::binary | std::ios::ate);
    if (!in) {
        throw std::runtime_error("cannot open " + p.string());
    }
    const std::streamoff size = in.tellg();
    if (size < 1 || static_cast<uint64_t>(size) > kMaxAssetBytes) {
        throw std::runtime_error("asset size outside 1..64 MiB: " + p.string());
    }
    std::vector<uint8_t> bytes(static_cast<std::size_t>(size), 0);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), size);
    if (!in || in.gcount() != size) {
        throw std::runtime_error("short read from " + p.string());
    }
    return bytes;
}

std::vector<uint32_t> read_spirv(const std::filesystem::path& p) {
    const std::vector<uint8_t> bytes = read_bytes(p);
    if (bytes.size() % 4 != 0) {
        throw std::runtime_error("invalid SPIR-V size");
    }
    std::vector<uint32_t> words(bytes.size() / 4);
    for (std::size_t i = 0; i < words.size(); ++i) {
        words[i] = uint32_t{bytes[4 * i]} | uint32_t{bytes[4 * i + 1]} << 8 |
                   uint32_t{bytes[4 * i + 2]} << 16 | uint32_t{bytes[4 * i + 3]} << 24;
    }
    return words;
}

} // namespace fsr4core
