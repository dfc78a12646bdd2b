// Seeds of boot_file_fuzz: valid boot files of every version made with the
// boot-file model, and the broken variants the loader tests use.
//
//   boot_file_fuzz_corpus DIR

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "boot_tool/boot_model.h"
#include "boot_tool/variants.h"
#include "corpus_writer.h"

namespace {

using namespace BootTool;

// Code (flags 5: execute and read), data (6: write and read) and a linked libc module with TLS, native bindings of both
// kinds, every relocation kind, and a page without access.
BootModel Model(unsigned version) {
    BootModel m;
    m.version = version;
    m.capabilities = version >= 2 ? 1 : 0;
    // mov rax, gs:[0]; ret
    const std::string code("\x65\x48\x8B\x04\x25\x00\x00\x00\x00\xC3", 10);
    const std::uint64_t text = AppendPage(m, 5, code);
    const std::uint64_t data = AppendPage(m, 6);
    const std::uint64_t libc = AppendPage(m, 5, "\xC3");
    const std::uint64_t none = AppendPage(m, 0);
    m.entry_offset = text;
    const std::uint64_t unbound = AddImport(m, "AAAAAAAAAAA#q#q");
    const std::uint64_t function = AddImport(m, "BBBBBBBBBBB#C#C");
    const std::uint64_t object = AddImport(m, "CCCCCCCCCCC#C#C");
    m.relocations = {{data + 2048, 0, text, 0},
                     {data + 2056, 1, unbound, 0},
                     {data + 2064, 2, unbound, 8},
                     {data + 2072, 1, function, 0},
                     {data + 2080, 2, object, 0},
                     // the last slots of the data segment and of the image
                     {data + kPage - 8, 0, data, 0},
                     {none + kPage - 8, 0, text, 0}};
    if (version >= 3) {
        m.procparam_offset = data;
        m.modules.push_back({data, 2 * kPage, libc, data + 512, 32, 16, 2});
        m.bindings = {{function, libc, 1}, {object, data + 1024, 2}};
    }
    if (version >= 4) {
        m.tls_offset = data + 256;
        m.tls_filesz = 16;
        m.tls_memsz = 64;
        m.tls_align = 16;
    }
    return m;
}

} // namespace

int main(int argc, char** argv) {
    const std::filesystem::path dir = FuzzInput::CorpusFolder(argc, argv);
    if (dir.empty()) {
        return 2;
    }
    bool ok = true;
    for (unsigned version = 1; version <= 5; ++version) {
        ok = FuzzInput::WriteSeed(dir, "valid-" + std::to_string(version), Serialize(Model(version))) && ok;
    }
    for (const std::string& name : VariantNames()) {
        BootModel m = Model(5);
        if (ApplyVariant(m, name)) {
            ok = FuzzInput::WriteSeed(dir, name, Serialize(m)) && ok;
        }
    }
    return ok ? 0 : 1;
}
