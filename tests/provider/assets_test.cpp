// The embedded model assets against the folder the build packed, reads from
// disk, and the decoder against frames made by the zstd program.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assets.h"
#include "env_guard.h"
#include "support/process.h"
#include "support/spirv_tools.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A marker and not a folder on disk: a path whose first element is this one is read from the
// embedded table, and the rest of the path is the key.
const fs::path kRoot = fsr4assets::kEmbeddedRoot;

// With the variable unset the result is empty, and joining a key to it gives a path relative to
// the working folder.
fs::path packed_folder() {
    const char* folder = std::getenv("QM_FSR4_ASSET_FOLDER");
    return folder ? folder : "";
}

std::vector<uint8_t> file_bytes(const fs::path& path) {
    const std::string text = QmTest::ReadFile(path);
    return {text.begin(), text.end()};
}

// Returns the text of a runtime_error, or a marker that equals none of the expected messages, so a
// call that wrongly succeeds fails the comparison. Exceptions of other types pass through and fail
// the test.
template <typename Call>
std::string error_of(Call&& call) {
    try {
        call();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no error)";
}

// The length is compared first because the subtraction would wrap around for a text shorter than
// the tail.
bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The whole first element has to match: a suffix makes it another name, and a leading slash makes
// the root directory the first element.
TEST(EmbeddedAssetsTest, EmbeddedRootIsTheFirstPathElement) {
    const std::pair<fs::path, bool> cases[] = {
        {kRoot, true},
        {kRoot / "fsr411" / "general", true},
        {fs::path{"__fsr4_embedded__/general/1080/quality/weights.bin"}, true},
        {fs::path{"assets"} / kRoot, false},
        {fs::path{}, false},
        {fs::path{"__fsr4_embedded__x"}, false},
        {fs::path{"/__fsr4_embedded__"}, false},
    };
    for (const auto& [path, embedded] : cases) {
        EXPECT_EQ(fsr4assets::is_embedded(path), embedded) << path;
    }
}

TEST(EmbeddedAssetsTest, IndexHoldsTheWholeSetWithSharedContents) {
    ASSERT_EQ(fsr4assets::embedded_index_count, 948u);
    std::map<std::string, int> kinds;
    // Works out the expected ids afresh from the packed files, so the index is checked against
    // their contents and not against itself.
    std::map<std::vector<uint8_t>, uint16_t> ids;  // content -> id, from the packed folder
    uint16_t next = 100;
    for (std::size_t i = 0; i < fsr4assets::embedded_index_count; ++i) {
        const auto& record = fsr4assets::embedded_index[i];
        const std::string key = record.key;
        EXPECT_LE(key.size(), 54u) << key;
        EXPECT_EQ(key.find('\\'), std::string::npos) << key;
        EXPECT_EQ(record.compressed, 1) << key;
        const bool is411 = key.rfind("fsr411/", 0) == 0;
        const bool spv = ends_with(key, ".spv");
        // Builds a label such as "402 weights.bin" from general/1080/quality/weights.bin. A
        // portable shader also ends in .spv, so the longer ending is tested inside that branch.
        kinds[std::string{is411 ? "411 " : "402 "} +
              (spv ? (ends_with(key, ".portable.spv") ? "portable" : "spv")
                   : key.substr(key.rfind('/') + 1))]++;

        // Ids from 100 in the order of first appearance; equal contents share one.
        const auto bytes = file_bytes(packed_folder() / key);
        EXPECT_EQ(record.decoded_size, bytes.size()) << key;
        // emplace leaves an entry that is already there alone and returns it. Contents A, B, A
        // thus expect ids 100, 101, 100 and leave next at 102, which means two resources.
        const auto [it, fresh] = ids.emplace(bytes, next);
        if (fresh) {
            ++next;
        }
        EXPECT_EQ(record.resource_id, it->second) << key;
    }
    const std::map<std::string, int> expected = {
        {"402 spv", 252}, {"402 portable", 252}, {"402 initializers.bin", 12},
        {"402 weights.bin", 12}, {"411 spv", 408}, {"411 initializers.bin", 12}};
    EXPECT_EQ(kinds, expected);
    EXPECT_EQ(fsr4assets::embedded_resource_count, static_cast<std::size_t>(next - 100));
    EXPECT_LT(fsr4assets::embedded_resource_count, 948u);  // some contents are shared
    // The resource table has no gaps and is in id order, so the entry for an id sits at id - 100.
    for (std::size_t i = 0; i < fsr4assets::embedded_resource_count; ++i) {
        EXPECT_EQ(fsr4assets::embedded_resources[i].id, 100 + i);
    }
}

TEST(EmbeddedAssetsTest, EveryRecordDecodesToItsFile) {
    std::size_t validated = 0;
    for (std::size_t i = 0; i < fsr4assets::embedded_index_count; ++i) {
        const std::string key = fsr4assets::embedded_index[i].key;
        const auto bytes = fsr4core::read_bytes(kRoot / key);
        ASSERT_EQ(bytes, file_bytes(packed_folder() / key)) << key;
        if (ends_with(key, ".spv")) {
            const auto words = fsr4core::read_spirv(kRoot / key);
            ASSERT_EQ(words.at(0), 0x07230203u) << key;
            // Only the first two shaders go through the validator; the others are checked by their
            // bytes and the SPIR-V magic number.
            if (validated++ < 2) {
                const auto result = SpirvTest::Validate(words);
                EXPECT_EQ(result.exit_code, 0) << key << ": " << result.output;
            }
        }
    }
}

// These sizes are written out here, so the test holds without the packed folder.
TEST(EmbeddedAssetsTest, StatedSizesOfWeightsAndInitializers) {
    EXPECT_EQ(fsr4core::read_bytes(kRoot / "general/1080/quality/weights.bin").size(), 1024u);
    EXPECT_EQ(fsr4core::read_bytes(kRoot / "general/2160/native/initializers.bin").size(), 89216u);
    EXPECT_EQ(fsr4core::read_bytes(kRoot / "fsr411" / "general/2160/drs/initializers.bin").size(),
              131072u);
}

// Keys are matched exactly: a key of one set is unknown in the other, case and a trailing dot
// count, and neither a folder nor the bare root is an asset. The message repeats the path as the
// caller gave it.
TEST(EmbeddedAssetsTest, UnknownKeysNameTheWholePath) {
    const std::pair<fs::path, std::string> cases[] = {
        {kRoot / "fsr411" / "general/1080/quality/weights.bin",
         "unknown embedded asset: __fsr4_embedded__/fsr411/general/1080/quality/weights.bin"},
        {kRoot / "general/1080/Quality/weights.bin",
         "unknown embedded asset: __fsr4_embedded__/general/1080/Quality/weights.bin"},
        {kRoot / "general/1080/quality/weights.bin.", 
         "unknown embedded asset: __fsr4_embedded__/general/1080/quality/weights.bin."},
        {kRoot / "general/1080/quality", "unknown embedded asset: __fsr4_embedded__/general/1080/quality"},
        {kRoot, "unknown embedded asset: __fsr4_embedded__"},
    };
    for (const auto& [path, text] : cases) {
        // C++17 lambdas cannot capture a structured binding by name, so the init-capture makes a
        // reference to it.
        EXPECT_EQ(error_of([&, &path = path] { fsr4core::read_bytes(path); }), text);
    }
}

TEST(DiskAssetsTest, SizesFromOneByteTo64MiB) {
    QmTest::TempDir dir;
    // Growing an empty file fills it with zeros, which gives a 64 MiB file without writing its
    // contents from memory. This is also why the one-byte file below reads as a single 0.
    const auto sized = [&](const std::string& name, uint64_t size) {
        const fs::path path = dir / name;
        QmTest::WriteFile(path, "");
        fs::resize_file(path, size);
        return path;
    };
    const fs::path empty = sized("empty.bin", 0);
    EXPECT_EQ(error_of([&] { fsr4core::read_bytes(empty); }),
              "asset size outside 1..64 MiB: " + empty.string());
    // 67108864 is 64 * 1024 * 1024. This is one byte more and is refused, while the limit itself
    // is accepted below.
    const fs::path over = sized("over.bin", 67108865);
    EXPECT_EQ(error_of([&] { fsr4core::read_bytes(over); }),
              "asset size outside 1..64 MiB: " + over.string());
    EXPECT_EQ(fsr4core::read_bytes(sized("max.bin", 67108864)).size(), 67108864u);
    EXPECT_EQ(fsr4core::read_bytes(sized("one.bin", 1)), std::vector<uint8_t>{0});
    EXPECT_EQ(error_of([&] { fsr4core::read_bytes(dir / "missing.bin"); }),
              "cannot open " + (dir / "missing.bin").string());
}

TEST(DiskAssetsTest, SpirvWordsAreLittleEndian) {
    QmTest::TempDir dir;
    // The length is passed because a string built from the literal alone would end at its first
    // zero byte. Six bytes are not a whole number of 32-bit words.
    QmTest::WriteFile(dir / "six.spv", std::string("\x03\x02\x23\x07\x00\x00", 6));
    EXPECT_EQ(error_of([&] { fsr4core::read_spirv(dir / "six.spv"); }), "invalid SPIR-V size");
    // The first byte is the lowest: 01 02 03 04 becomes 0x04030201.
    QmTest::WriteFile(dir / "two.spv", std::string("\x03\x02\x23\x07\x01\x02\x03\x04", 8));
    EXPECT_EQ(fsr4core::read_spirv(dir / "two.spv"),
              (std::vector<uint32_t>{0x07230203u, 0x04030201u}));
}

TEST(DiskAssetsTest, AssetRootFollowsTheEnvironment) {
    ProviderTest::EnvGuard env;
    env.unset("FSR4_VK_ASSET_ROOT");
    EXPECT_EQ(fsr4assets::asset_root_from_environment(), kRoot);
    // Set but empty is not the same as unset: it gives an empty path and does not fall back to the
    // embedded root.
    env.set("FSR4_VK_ASSET_ROOT", "");
    EXPECT_EQ(fsr4assets::asset_root_from_environment(), fs::path{});
    env.set("FSR4_VK_ASSET_ROOT", "/opt/models");
    EXPECT_EQ(fsr4assets::asset_root_from_environment(), fs::path{"/opt/models"});
}

// Frames made by the zstd program, not by our own packer.
class DecodeTest : public ::testing::Test {
protected:
    // The payload runs 0, 7, 1, 8 and so on, repeating every 13 bytes, so it is the same on each
    // run and compresses well.
    void SetUp() override {
        payload_.resize(5000);
        for (std::size_t i = 0; i < payload_.size(); ++i) {
            payload_[i] = static_cast<uint8_t>((i * 7) % 13);
        }
        QmTest::WriteFile(dir_ / "payload", std::string(payload_.begin(), payload_.end()));
    }

    // Each call overwrites the same frame.zst, but the bytes are returned as a copy, so frames
    // from earlier calls stay usable.
    std::vector<uint8_t> compress(std::vector<std::string> flags) {
        const char* zstd = std::getenv("QM_ZSTD");
        std::vector<std::string> argv = {zstd && zstd[0] ? zstd : "zstd", "-q", "-f"};
        argv.insert(argv.end(), flags.begin(), flags.end());
        argv.insert(argv.end(), {(dir_ / "payload").string(), "-o", (dir_ / "frame.zst").string()});
        const auto result = QmTest::RunProcess(argv);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        return file_bytes(dir_ / "frame.zst");
    }

    // The decoded argument is the size the caller claims, which the tests set wrong on purpose.
    std::string decode_error(const std::vector<uint8_t>& stored, uint64_t decoded, bool compressed) {
        return error_of([&] { fsr4assets::decode(stored.data(), stored.size(), decoded, compressed); });
    }

    QmTest::TempDir dir_;
    std::vector<uint8_t> payload_;
};

TEST_F(DecodeTest, OneFrameWithItsContentSizeDecodes) {
    const auto frame = compress({"-19"});
    EXPECT_EQ(fsr4assets::decode(frame.data(), frame.size(), payload_.size(), true), payload_);
    // The frame is intact; it is refused because its header states 5000 bytes and the caller
    // claims 4999.
    EXPECT_EQ(decode_error(frame, payload_.size() - 1, true), "compressed embedded asset size mismatch");
}

TEST_F(DecodeTest, FramesOfAnyOtherShapeAreRefused) {
    const auto frame = compress({});
    // The first frame's header still states the right size here, so what is refused is the data
    // after its end.
    auto doubled = frame;
    doubled.insert(doubled.end(), frame.begin(), frame.end());
    auto trailing = frame;
    trailing.insert(trailing.end(), {0x00, 0x00});
    auto corrupt = frame;
    // The header is untouched, so the size comparison passes and the damage only shows when the
    // frame is decompressed.
    corrupt.back() ^= 0xFF;  // the content checksum
    // The first and last cases share the size message because neither offers a content size that
    // could equal the claimed one.
    const std::pair<std::vector<uint8_t>, std::string> cases[] = {
        {compress({"--no-content-size"}), "compressed embedded asset size mismatch"},
        {doubled, "invalid compressed embedded asset frame"},
        {trailing, "invalid compressed embedded asset frame"},
        {corrupt, "cannot decompress embedded asset"},
        {payload_, "compressed embedded asset size mismatch"},  // not a frame at all
    };
    for (const auto& [stored, text] : cases) {
        EXPECT_EQ(decode_error(stored, payload_.size(), true), text);
    }
}

TEST_F(DecodeTest, RawBytesAndSizeLimits) {
    EXPECT_EQ(fsr4assets::decode(payload_.data(), payload_.size(), payload_.size(), false), payload_);
    EXPECT_EQ(decode_error(payload_, payload_.size() + 1, false), "raw embedded asset size mismatch");
    EXPECT_EQ(decode_error(payload_, 0, false), "invalid embedded asset size");
    // The payload is not a frame, yet the message is about the size: the limits are checked before
    // the stored bytes are looked at.
    EXPECT_EQ(decode_error(payload_, 67108865, true), "invalid embedded asset size");
    EXPECT_EQ(error_of([&] { fsr4assets::decode(nullptr, 10, 10, false); }), "invalid embedded asset size");
    EXPECT_EQ(error_of([&] { fsr4assets::decode(payload_.data(), 0, 10, false); }),
              "invalid embedded asset size");
    // The claimed length runs far past the 5000-byte buffer, so this call depends on the length
    // being refused before anything is read.
    EXPECT_EQ(error_of([&] { fsr4assets::decode(payload_.data(), 67108865, 10, true); }),
              "invalid embedded asset size");
}

} // namespace
