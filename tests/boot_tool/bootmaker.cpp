// qm-bootmaker: writes boot files from small x86-64 shared objects, broken
// boot files for tests, patch files, and NIDs of symbol names.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "boot_model.h"
#include "elf_reader.h"
#include "variants.h"

namespace {

constexpr const char kUsage[] =
    "Usage:\n"
    "  qm-bootmaker ELF OUT [--version 1-5] [--capabilities N] [--entry SYMBOL]\n"
    "               [--module-init SYMBOL] [--procparam SYMBOL] [--library SYMBOL=CODES]...\n"
    "               [--data SYMBOL]... [--variant NAME]\n"
    "  qm-bootmaker --patch OUT --link-base N [--write OFFSET=HEXBYTES]...\n"
    "  qm-bootmaker --nid SYMBOL\n"
    "  qm-bootmaker --list-variants\n";

// Exit code 2 marks a bad command line; failures to read, convert or write return 1.
int Usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

// Leaves out untouched when the file cannot be opened. An empty file still succeeds, since
// inserting an empty buffer sets the fail bit on s, which is not tested.
bool ReadWhole(const std::string& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream s;
    s << in.rdbuf();
    *out = s.str();
    return true;
}

bool WriteWhole(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Base 0 takes the prefix into account: 0x10 is 16 and 010 is 8. Empty text and trailing
// characters fail, but out is written even then.
bool ParseNumber(const char* text, std::uint64_t* out) {
    char* end = nullptr;
    *out = std::strtoull(text, &end, 0);
    return end != text && *end == '\0';
}

// Two digits make one byte, so "90c3" gives 90 C3. Empty text succeeds with no bytes; on a bad
// pair, out keeps the bytes before it.
bool ParseHex(const std::string& text, std::string* out) {
    if (text.size() % 2 != 0) {
        return false;
    }
    out->clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = text.substr(i, 2);
        const long byte = std::strtol(pair.c_str(), &end, 16);
        if (*end != '\0') {
            return false;
        }
        out->push_back(static_cast<char>(byte));
    }
    return true;
}

int WritePatch(int argc, char** argv) {
    if (argc < 3) {
        return Usage();
    }
    BootTool::PatchModel patch;
    // Options and values come in pairs after the output path in argv[2].
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        // A link base that fails to parse falls through to the test below, which rejects it
        // because the option is not --write.
        if (option == "--link-base" && ParseNumber(value.c_str(), &patch.link_base)) {
            continue;
        }
        // Splits at the first '=': "0x40=90c3" writes two bytes at offset 64.
        const auto eq = value.find('=');
        BootTool::PatchWrite write;
        if (option != "--write" || eq == std::string::npos ||
            !ParseNumber(value.substr(0, eq).c_str(), &write.offset) ||
            !ParseHex(value.substr(eq + 1), &write.bytes)) {
            return Usage();
        }
        patch.writes.push_back(std::move(write));
    }
    return WriteWhole(argv[2], BootTool::SerializePatch(patch)) ? 0 : 1;
}

} // namespace

// The modes that need no ELF are tried first and return at once. Otherwise the ELF is read into a
// model, the variant is applied to that model, and the result is serialised.
int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--patch") == 0) {
        return WritePatch(argc, argv);
    }
    if (argc == 3 && std::strcmp(argv[1], "--nid") == 0) {
        std::puts(BootTool::Nid(argv[2]).c_str());
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--list-variants") == 0) {
        for (const std::string& name : BootTool::VariantNames()) {
            std::puts(name.c_str());
        }
        return 0;
    }
    // A mode option with the wrong number of arguments, such as --nid without a symbol, also ends
    // here, because an ELF path may not begin with '-'.
    if (argc < 3 || argv[1][0] == '-') {
        return Usage();
    }
    BootTool::ElfOptions options;
    std::string variant;
    for (int i = 3; i < argc; i += 2) {
        // Every option takes a value, so one left over at the end is an error.
        if (i + 1 >= argc) {
            return Usage();
        }
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        std::uint64_t number = 0;
        // The range is part of the condition, so --version 6 matches no branch and ends in the
        // usage text.
        if (option == "--version" && ParseNumber(value.c_str(), &number) && number >= 1 && number <= 5) {
            options.version = static_cast<unsigned>(number);
        } else if (option == "--capabilities" && ParseNumber(value.c_str(), &number)) {
            options.capabilities = number;
        } else if (option == "--entry") {
            options.entry_symbol = value;
        } else if (option == "--module-init") {
            options.module_init_symbol = value;
        } else if (option == "--procparam") {
            options.procparam_symbol = value;
        } else if (option == "--library" && value.find('=') != std::string::npos) {
            // Only the first '=' separates, so the codes may contain more of them. Repeating a
            // symbol replaces its codes.
            options.libraries[value.substr(0, value.find('='))] = value.substr(value.find('=') + 1);
        } else if (option == "--data") {
            options.data_symbols.insert(value);
        } else if (option == "--variant") {
            // One variant per run: a later --variant replaces an earlier one.
            variant = value;
        } else {
            return Usage();
        }
    }
    std::string elf;
    if (!ReadWhole(argv[1], &elf)) {
        std::fprintf(stderr, "qm-bootmaker: cannot read %s\n", argv[1]);
        return 1;
    }
    std::string error;
    auto program = BootTool::ReadElfProgram(elf, options, &error);
    if (!program) {
        std::fprintf(stderr, "qm-bootmaker: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    // Changes the model in place, so it must come after the ELF is read and before Serialize.
    // Without --variant the model is written as read.
    if (!variant.empty() && !BootTool::ApplyVariant(program->model, variant)) {
        std::fprintf(stderr, "qm-bootmaker: variant %s does not apply\n", variant.c_str());
        return 1;
    }
    // The output is opened, and so truncated, only now: any failure above leaves an existing file
    // as it was.
    if (!WriteWhole(argv[2], BootTool::Serialize(program->model))) {
        std::fprintf(stderr, "qm-bootmaker: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
