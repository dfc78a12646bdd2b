// Seeds of patch_file_fuzz: patch files for its fixed image
// (patch_fuzz_layout.h), made with the patch model of tests/boot_tool.
//
//   patch_file_fuzz_corpus DIR

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "boot_tool/boot_model.h"
#include "patch_fuzz_layout.h"
#include "corpus_writer.h"

namespace {

using namespace BootTool;

} // namespace

int main(int argc, char** argv) {
    const std::filesystem::path dir = FuzzInput::CorpusFolder(argc, argv);
    if (dir.empty()) {
        return 2;
    }
    const std::uint64_t base = PatchFuzz::kLinkBase;
    struct Seed {
        const char* name;
        PatchModel model;
    };
    const Seed seeds[] = {
        {"code", {base, {{16, "\x90\x90\x90"}}}},
        // A relative slot rewritten with a pointer that is rebased.
        {"pointer", {base, {{4096, Word(base + 0x1010)}, {8192, std::string(8, '\x01') + Word(base + 0x2010)}}}},
        // New code in the padding after the last code segment.
        {"padding", {base, {{12288 + 2000, std::string(64, '\xCC')}}}},
        {"several", {base, {{0, "\xC3"}, {4096 + 128, "data"}, {8192 + 50, std::string(50, 'x')}}}},
        {"import-slot", {base, {{4096 + 60, std::string(16, '\0')}}}},
        {"outside", {base, {{8192 + 100, "y"}}}},
        {"empty", {base, {}}},
    };
    bool ok = true;
    for (const Seed& seed : seeds) {
        ok = FuzzInput::WriteSeed(dir, seed.name, SerializePatch(seed.model)) && ok;
    }
    PatchModel trailing{base, {{8, "z"}}};
    trailing.trailing = "tail";
    ok = FuzzInput::WriteSeed(dir, "trailing", SerializePatch(trailing)) && ok;
    return ok ? 0 : 1;
}
