#pragma once

// Turns a small x86-64 shared object (linked with page-aligned segments) into
// a boot model: its loadable segments with their flags, the TLS template, the
// relative relocations and its imports through the GOT named by their console
// import names.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "boot_model.h"

namespace BootTool {

struct ElfSymbol {
    std::uint64_t value = 0;
    std::uint64_t size = 0;
};

struct ElfOptions {
    unsigned version = 5;
    std::uint64_t capabilities = 1;
    /// Library and module codes per imported symbol; "q#q" when not listed.
    std::map<std::string, std::string> libraries;
    /// Imported symbols bound as data (kind 2); all others are functions.
    std::set<std::string> data_symbols;
    std::string entry_symbol;  ///< empty: the ELF entry point
    std::string module_init_symbol = "qm_module_init";
    std::string procparam_symbol = "qm_process_param";
};

struct ElfProgram {
    BootModel model;
    std::map<std::string, ElfSymbol> symbols;  ///< defined symbols by name
};

/// The boot model, or nothing with the reason in error.
std::optional<ElfProgram> ReadElfProgram(const std::string& elf, const ElfOptions& options,
                                         std::string* error);

} // namespace BootTool
