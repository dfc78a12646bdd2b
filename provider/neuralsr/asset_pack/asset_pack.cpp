// Build tool of the provider's embedded model assets.
//
//   fsr4-asset-pack synthesize DIR   writes a stand-in asset folder: every key
//                                    of the set, small valid SPIR-V passes,
//                                    initializers and weights of their real
//                                    sizes, and contents shared where the real
//                                    set shares them
//   fsr4-asset-pack pack DIR OUT     compresses each distinct content of DIR
//                                    once into OUT/blobs, and writes
//                                    OUT/embedded_assets.S (one .incbin per
//                                    blob) and OUT/embedded_assets_index.cpp
//
// Blob ids are assigned from 100 upward in the order in which distinct
// contents first appear in the key order below.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <zstd.h>

namespace {

namespace fs = std::filesystem;

// The order of these three tables is part of the output: the nested loops below walk them to make
// the keys, so moving an item renumbers the blobs and reorders the index rows.
constexpr const char* kResolutions[] = {"1080", "2160"};
constexpr const char* kPresets[] = {"native", "quality", "balanced", "performance", "drs",
                                    "ultraperf"};
constexpr const char* kColours[] = {"nonlinear", "srgb", "pq"};
// The longest key the tables yield is exactly this long:
// colors/2160/performance/nonlinear/pass-14.portable.spv has 54 characters. A longer preset or
// colour name therefore makes pack stop with an error.
constexpr std::size_t kMaxKeyLength = 54;
// This bound also keeps the casts of file and frame sizes to uint32_t in pack lossless.
constexpr uint64_t kMaxAssetBytes = 64ull * 1024 * 1024;
constexpr int kCompressionLevel = 15;

std::string two_digits(int n) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", n);
    return text;
}

// What a synthetic file holds: its kind and the identity that decides its
// content (files of equal identity are equal).
struct Entry {
    std::string key;
    // The kind selects the generator in synthesize and, in pack, whether the file must pass the
    // SPIR-V check.
    enum Kind { Spirv, Initializers, Weights } kind;
    // Zero for SPIR-V entries, whose length follows from the identity text. pack does not compare
    // it with the file it reads.
    uint32_t size;  // for blobs
    // Used by synthesize alone; pack finds shared contents by comparing the bytes themselves.
    std::string identity;
};

// Both modes take their keys from this list, so a folder made by synthesize has just the files
// that pack reads. A pair of resolution and preset gives 79 keys (44 outside fsr411/ and 35 under
// it), 948 for the 12 pairs. No identity names the resolution, so a synthetic set has 6 x 58 = 348
// distinct contents, with ids 100 to 447.
std::vector<Entry> expected_entries() {
    std::vector<Entry> out;
    for (const char* res : kResolutions) {
        for (const char* preset : kPresets) {
            const std::string p = preset;
            const std::string base = std::string{res} + "/" + p;
            for (int n = 0; n <= 14; ++n) {
                const std::string id = "402 " + p + " pass-" + two_digits(n);
                out.push_back({"general/" + base + "/pass-" + two_digits(n) + ".spv", Entry::Spirv, 0, id});
                // The portable file has the same identity as the plain one, so in a synthetic set
                // both keys end up with one blob id.
                out.push_back({"general/" + base + "/pass-" + two_digits(n) + ".portable.spv", Entry::Spirv, 0, id});
            }
            out.push_back({"general/" + base + "/initializers.bin", Entry::Initializers, 89216, "402 init " + p});
            out.push_back({"general/" + base + "/weights.bin", Entry::Weights, 1024, "402 weights " + p});
            for (const char* colour : kColours) {
                for (int n : {1, 14}) {
                    // The colour in the identity keeps this pass distinct from the general pass of
                    // the same number, and from the other colours' passes.
                    const std::string id = "402 " + p + " " + colour + " pass-" + two_digits(n);
                    const std::string stem = "colors/" + base + "/" + colour + "/pass-" + two_digits(n);
                    out.push_back({stem + ".spv", Entry::Spirv, 0, id});
                    out.push_back({stem + ".portable.spv", Entry::Spirv, 0, id});
                }
            }
            for (int n = 0; n <= 27; ++n) {
                out.push_back({"fsr411/general/" + base + "/pass-" + two_digits(n) + ".spv", Entry::Spirv, 0,
                               "411 " + p + " pass-" + two_digits(n)});
            }
            out.push_back({"fsr411/general/" + base + "/initializers.bin", Entry::Initializers, 131072,
                           "411 init " + p});
            for (const char* colour : kColours) {
                for (int n : {1, 27}) {
                    out.push_back({"fsr411/colors/" + base + "/" + colour + "/pass-" + two_digits(n) + ".spv",
                                   Entry::Spirv, 0, "411 " + p + " " + colour + " pass-" + two_digits(n)});
                }
            }
        }
    }
    return out;
}

// Little-endian whatever the host's byte order: the SPIR-V magic 0x07230203 comes out as 03 02 23
// 07, the four bytes that pack looks for.
void put_u32(std::vector<uint8_t>& out, uint32_t word) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(word >> (8 * i)));
    }
}

// The smallest valid compute module, carrying its identity in an OpString so
// that distinct passes differ.
std::vector<uint8_t> synthetic_spirv(const std::string& identity) {
    // Adding 4 before the division leaves room for the terminating zero that a SPIR-V string
    // needs, even when the length is a multiple of 4: 18 characters take 5 words, 8 characters
    // take 3.
    std::vector<uint32_t> text((identity.size() + 4) / 4, 0);
    for (std::size_t i = 0; i < identity.size(); ++i) {
        // The first character goes into the lowest byte of the word. The cast to uint8_t stops a
        // negative char from spreading its sign bits over the neighbouring characters.
        text[i / 4] |= uint32_t{static_cast<uint8_t>(identity[i])} << (8 * (i % 4));
    }
    // An instruction's first word holds its length in words, itself included, in the high half and
    // the opcode in the low half. The count must change with the operands, or a reader loses its
    // place in the module.
    const auto op = [](uint32_t count, uint32_t opcode) { return count << 16 | opcode; };
    // The header is five words: magic, version 1.0, generator, id bound and schema. The bound must
    // exceed the highest id used; ids run from 1 to 5, hence 6.
    std::vector<uint32_t> w = {0x07230203, 0x00010000, 0, 6, 0,
                               op(2, 17), 1,                      // OpCapability Shader
                               op(3, 14), 0, 1,                   // OpMemoryModel Logical GLSL450
                               op(5, 15), 5, 1, 0x6E69616D, 0,    // OpEntryPoint GLCompute %1 "main"
                               op(6, 16), 1, 17, 64, 1, 1};       // OpExecutionMode %1 LocalSize 64 1 1
    // SPIR-V fixes the order of a module's sections: debug strings come after the execution modes
    // and before the types, so the string is inserted here. Its count is the opcode word, the
    // result id and the text: 7 for an 18-character identity.
    w.push_back(op(static_cast<uint32_t>(2 + text.size()), 7));   // %4 = OpString
    w.push_back(4);
    w.insert(w.end(), text.begin(), text.end());
    const uint32_t tail[] = {op(2, 19), 2,                        // %2 = OpTypeVoid
                             op(3, 33), 3, 2,                     // %3 = OpTypeFunction %2
                             op(5, 54), 2, 1, 0, 3,               // %1 = OpFunction %2 None %3
                             op(2, 248), 5,                       // %5 = OpLabel
                             op(1, 253), op(1, 56)};              // OpReturn, OpFunctionEnd
    w.insert(w.end(), std::begin(tail), std::end(tail));
    std::vector<uint8_t> out;
    for (uint32_t word : w) {
        put_u32(out, word);
    }
    return out;
}

// The bytes depend on nothing but the identity and the size, so repeated runs write equal files
// and entries that share both share their content.
std::vector<uint8_t> synthetic_blob(const std::string& identity, uint32_t size) {
    uint64_t state = 1469598103934665603ull;  // FNV-1a of the identity seeds xorshift
    for (char c : identity) {
        state = (state ^ static_cast<uint8_t>(c)) * 1099511628211ull;
    }
    std::vector<uint8_t> out(size);
    // One xorshift step is made per byte, and bits 32 to 35 of the state become a value from 0 to
    // 15.
    for (auto& byte : out) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // Few distinct values, like quantised weights, so the frames compress.
        byte = static_cast<uint8_t>((state >> 32) & 0x0F);
    }
    return out;
}

std::vector<uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + path.string());
    }
    // Stream buffer iterators do not skip whitespace, so binary data arrives unchanged. The extra
    // parentheses around the first argument keep the line from being parsed as a function
    // declaration. An empty file gives an empty vector, which pack rejects.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes;
}

void write_file(const fs::path& path, const void* data, std::size_t size) {
    // Keys contain slashes, so the folders are made on demand; existing ones are no error.
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

void synthesize(const fs::path& dir) {
    for (const Entry& entry : expected_entries()) {
        const std::vector<uint8_t> bytes = entry.kind == Entry::Spirv
                                               ? synthetic_spirv(entry.identity)
                                               : synthetic_blob(entry.identity, entry.size);
        write_file(dir / entry.key, bytes.data(), bytes.size());
    }
}

// The two generated sources are written last: an error while reading, checking or compressing an
// asset leaves earlier copies of them untouched, though some blobs may already have been replaced.
void pack(const fs::path& dir, const fs::path& out) {
    struct Record {
        std::string key;
        uint16_t id;
        uint32_t decoded;
        uint32_t stored;
    };
    // The whole content is the map's key, so two assets share a blob only if they are equal byte
    // for byte; no hash can collide. All distinct contents stay in memory until pack returns.
    std::map<std::vector<uint8_t>, std::pair<uint16_t, uint32_t>> blobs;  // content -> id, stored size
    std::vector<Record> records;
    // Wider than the 16-bit ids it hands out, so that it can pass 0xFFFF and be caught by the
    // check below instead of wrapping to an id in use.
    uint32_t next_id = 100;
    fs::create_directories(out / "blobs");
    std::string assembly =
        "// Generated by fsr4-asset-pack: one blob per distinct model asset.\n"
        "    .section .rodata.fsr4_assets,\"a\",@progbits\n";
    for (const Entry& entry : expected_entries()) {
        if (entry.key.size() > kMaxKeyLength) {
            throw std::runtime_error("asset key longer than 54 characters: " + entry.key);
        }
        std::vector<uint8_t> bytes = read_file(dir / entry.key);
        if (bytes.empty() || bytes.size() > kMaxAssetBytes) {
            throw std::runtime_error("asset size outside 1..64 MiB: " + entry.key);
        }
        // 20 bytes is the five-word SPIR-V header. The size test comes first, so the four magic
        // bytes are read only when they exist.
        if (entry.kind == Entry::Spirv &&
            (bytes.size() < 20 || bytes.size() % 4 != 0 || bytes[0] != 0x03 || bytes[1] != 0x02 ||
             bytes[2] != 0x23 || bytes[3] != 0x07)) {
            throw std::runtime_error("not a SPIR-V module: " + entry.key);
        }
        // Taken before the lookup because emplace below moves the bytes away.
        const uint32_t decoded = static_cast<uint32_t>(bytes.size());
        auto found = blobs.find(bytes);
        if (found == blobs.end()) {
            if (next_id > 0xFFFF) {
                throw std::runtime_error("too many distinct assets");
            }
            // With a buffer of ZSTD_compressBound bytes, compression cannot fail for lack of room.
            // The frame is usually shorter, so just the returned size is written.
            std::vector<uint8_t> frame(ZSTD_compressBound(bytes.size()));
            const std::size_t size =
                ZSTD_compress(frame.data(), frame.size(), bytes.data(), bytes.size(), kCompressionLevel);
            if (ZSTD_isError(size)) {
                throw std::runtime_error(std::string{"zstd: "} + ZSTD_getErrorName(size));
            }
            const fs::path blob = out / "blobs" / (std::to_string(next_id) + ".zst");
            write_file(blob, frame.data(), size);
            const std::string sym = "fsr4_asset_" + std::to_string(next_id);
            // The labels before and after .incbin delimit the frame, so end minus start is its
            // stored size. They are global for the index source to link against, and hidden so
            // that a shared library does not export them. The absolute path lets the assembler run
            // from any directory, but the blobs must stay where they were written.
            assembly += "    .balign 16\n    .globl " + sym + "\n    .hidden " + sym + "\n" + sym +
                        ":\n    .incbin \"" + fs::absolute(blob).string() + "\"\n    .globl " + sym +
                        "_end\n    .hidden " + sym + "_end\n" + sym + "_end:\n";
            found = blobs.emplace(std::move(bytes), std::make_pair(static_cast<uint16_t>(next_id),
                                                                   static_cast<uint32_t>(size)))
                        .first;
            ++next_id;
        }
        // A key whose content was seen before gets the id and stored size of the first one,
        // without another compression.
        records.push_back({entry.key, found->second.first, decoded, found->second.second});
    }
    // Tells the linker that this object needs no executable stack; hand-written assembly without
    // the note can make it assume the opposite.
    assembly += "    .section .note.GNU-stack,\"\",@progbits\n";

    std::string index =
        "// Generated by fsr4-asset-pack from the asset folder.\n#include \"assets.h\"\n\n"
        "extern \"C\" {\n";
    // Declared inside extern "C" so that the names stay unmangled and match the assembly labels.
    for (uint32_t id = 100; id < next_id; ++id) {
        index += "extern const unsigned char fsr4_asset_" + std::to_string(id) + "[], fsr4_asset_" +
                 std::to_string(id) + "_end[];\n";
    }
    // A const at namespace scope has internal linkage in C++; the explicit extern on these
    // definitions makes them visible to other sources.
    index += "}\n\nnamespace fsr4assets {\n\nextern const EmbeddedAsset embedded_index[] = {\n";
    for (const Record& r : records) {
        index += "    {\"" + r.key + "\", " + std::to_string(r.id) + ", " + std::to_string(r.decoded) +
                 ", " + std::to_string(r.stored) + ", 1},\n";
    }
    index += "};\nextern const std::size_t embedded_index_count = " + std::to_string(records.size()) +
             ";\n\nextern const EmbeddedResource embedded_resources[] = {\n";
    // Ids have no gaps, so the row of id n is at n - 100: id 102 is the third row.
    for (uint32_t id = 100; id < next_id; ++id) {
        const std::string sym = "fsr4_asset_" + std::to_string(id);
        index += "    {" + std::to_string(id) + ", " + sym + ", " + sym + "_end},\n";
    }
    index += "};\nextern const std::size_t embedded_resource_count = " +
             std::to_string(next_id - 100) + ";\n\n} // namespace fsr4assets\n";
    write_file(out / "embedded_assets.S", assembly.data(), assembly.size());
    write_file(out / "embedded_assets_index.cpp", index.data(), index.size());
}

} // namespace

// Returns 0 on success, 1 when the work throws and 2 for a wrong mode or argument count. argc
// includes the program's name, hence 3 for synthesize DIR and 4 for pack DIR OUT.
int main(int argc, char** argv) {
    try {
        const std::string mode = argc > 1 ? argv[1] : "";
        if (mode == "synthesize" && argc == 3) {
            synthesize(argv[2]);
            return 0;
        }
        if (mode == "pack" && argc == 4) {
            pack(argv[2], argv[3]);
            return 0;
        }
        std::cerr << "usage: fsr4-asset-pack synthesize DIR | pack DIR OUT\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "fsr4-asset-pack: " << e.what() << "\n";
        return 1;
    }
}
