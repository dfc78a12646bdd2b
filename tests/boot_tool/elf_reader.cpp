#include "elf_reader.h"

#include <elf.h>

#include <algorithm>
#include <cstring>

namespace BootTool {

namespace {

class Reader {
public:
    explicit Reader(const std::string& bytes) : bytes_(bytes) {}

    template <typename T>
    bool Get(std::uint64_t offset, T* out) const {
        if (offset > bytes_.size() || sizeof(T) > bytes_.size() - offset) {
            return false;
        }
        std::memcpy(out, bytes_.data() + offset, sizeof(T));
        return true;
    }

    std::string Text(std::uint64_t offset) const {
        if (offset >= bytes_.size()) {
            return {};
        }
        const char* start = bytes_.data() + offset;
        return std::string(start, strnlen(start, bytes_.size() - offset));
    }

    bool Slice(std::uint64_t offset, std::uint64_t size) const {
        return offset <= bytes_.size() && size <= bytes_.size() - offset;
    }

    const std::string& bytes() const { return bytes_; }

private:
    const std::string& bytes_;
};

struct Symbol {
    std::string name;
    std::uint64_t value = 0;
    std::uint64_t size = 0;
    bool defined = false;
    unsigned type = STT_NOTYPE;
};

bool ReadSymbols(const Reader& r, const Elf64_Shdr& table, const Elf64_Shdr& strings,
                 std::vector<Symbol>* out) {
    if (table.sh_entsize != sizeof(Elf64_Sym) || !r.Slice(table.sh_offset, table.sh_size)) {
        return false;
    }
    for (std::uint64_t i = 0; i < table.sh_size / sizeof(Elf64_Sym); ++i) {
        Elf64_Sym sym;
        r.Get(table.sh_offset + i * sizeof(Elf64_Sym), &sym);
        Symbol s;
        s.name = sym.st_name < strings.sh_size ? r.Text(strings.sh_offset + sym.st_name) : "";
        s.value = sym.st_value;
        s.size = sym.st_size;
        s.defined = sym.st_shndx != SHN_UNDEF;
        s.type = ELF64_ST_TYPE(sym.st_info);
        out->push_back(std::move(s));
    }
    return true;
}

} // namespace

std::optional<ElfProgram> ReadElfProgram(const std::string& elf, const ElfOptions& options,
                                         std::string* error) {
    const auto failed = [error](const std::string& why) -> std::optional<ElfProgram> {
        *error = why;
        return std::nullopt;
    };
    const Reader r(elf);
    Elf64_Ehdr eh;
    if (!r.Get(0, &eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
        eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_machine != EM_X86_64 || eh.e_type != ET_DYN) {
        return failed("not an x86-64 ELF shared object");
    }
    ElfProgram program;
    BootModel& m = program.model;
    m.version = options.version;
    m.capabilities = options.capabilities;

    std::uint64_t image_end = 0;
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        Elf64_Phdr ph;
        if (!r.Get(eh.e_phoff + std::uint64_t{i} * eh.e_phentsize, &ph)) {
            return failed("truncated program headers");
        }
        if (ph.p_type == PT_TLS) {
            m.tls_offset = ph.p_vaddr;
            m.tls_filesz = ph.p_filesz;
            m.tls_memsz = ph.p_memsz;
            m.tls_align = ph.p_align;
        }
        if (ph.p_type != PT_LOAD) {
            continue;
        }
        if (!r.Slice(ph.p_offset, ph.p_filesz) || ph.p_filesz > ph.p_memsz) {
            return failed("segment outside the file");
        }
        // The boot file wants page-aligned segment starts; the link gives
        // each segment its own pages, so rounding down covers no other one.
        const std::uint64_t start = ph.p_vaddr / kPage * kPage;
        const std::uint64_t end = ph.p_vaddr + ph.p_memsz;
        if (end > (std::uint64_t{1} << 29)) {
            return failed("segment beyond 512 MiB");
        }
        image_end = std::max(image_end, end);
        if (m.image.size() < image_end) {
            m.image.resize(image_end, '\0');
        }
        m.image.replace(ph.p_vaddr, ph.p_filesz, elf, ph.p_offset, ph.p_filesz);
        m.segments.push_back({start, end - start, ph.p_flags & (PF_X | PF_W | PF_R)});
    }
    if (m.segments.empty()) {
        return failed("no loadable segments");
    }
    m.image.resize((image_end + kPage - 1) / kPage * kPage, '\0');

    std::vector<Elf64_Shdr> sections(eh.e_shnum);
    for (unsigned i = 0; i < eh.e_shnum; ++i) {
        if (!r.Get(eh.e_shoff + std::uint64_t{i} * eh.e_shentsize, &sections[i])) {
            return failed("truncated section headers");
        }
    }
    const auto linked = [&sections](const Elf64_Shdr& s) -> const Elf64_Shdr* {
        return s.sh_link < sections.size() ? &sections[s.sh_link] : nullptr;
    };
    for (const Elf64_Shdr& s : sections) {
        if (s.sh_type != SHT_SYMTAB && s.sh_type != SHT_DYNSYM) {
            continue;
        }
        std::vector<Symbol> symbols;
        if (linked(s) == nullptr || !ReadSymbols(r, s, *linked(s), &symbols)) {
            return failed("bad symbol table");
        }
        for (const Symbol& sym : symbols) {
            if (sym.defined && !sym.name.empty()) {
                program.symbols[sym.name] = {sym.value, sym.size};
            }
        }
    }

    for (const Elf64_Shdr& s : sections) {
        if (s.sh_type != SHT_RELA) {
            continue;
        }
        const Elf64_Shdr* table = linked(s);
        std::vector<Symbol> symbols;
        if (table == nullptr || linked(*table) == nullptr ||
            !ReadSymbols(r, *table, *linked(*table), &symbols) || s.sh_entsize != sizeof(Elf64_Rela) ||
            !r.Slice(s.sh_offset, s.sh_size)) {
            return failed("bad relocation section");
        }
        for (std::uint64_t i = 0; i < s.sh_size / sizeof(Elf64_Rela); ++i) {
            Elf64_Rela rela;
            r.Get(s.sh_offset + i * sizeof(Elf64_Rela), &rela);
            const unsigned type = ELF64_R_TYPE(rela.r_info);
            const std::uint64_t index = ELF64_R_SYM(rela.r_info);
            if (type == R_X86_64_NONE) {
                continue;
            }
            if (type == R_X86_64_RELATIVE) {
                m.relocations.push_back({rela.r_offset, 0, static_cast<std::uint64_t>(rela.r_addend), 0});
                continue;
            }
            if (type != R_X86_64_GLOB_DAT && type != R_X86_64_JUMP_SLOT && type != R_X86_64_64) {
                return failed("unsupported relocation type " + std::to_string(type));
            }
            if (index >= symbols.size()) {
                return failed("relocation names no symbol");
            }
            const Symbol& sym = symbols[index];
            const std::uint64_t addend = type == R_X86_64_64 ? rela.r_addend : 0;
            if (sym.defined) {
                m.relocations.push_back({rela.r_offset, 0, sym.value + addend, 0});
                continue;
            }
            const bool data = sym.type == STT_OBJECT || options.data_symbols.count(sym.name) != 0;
            if ((data && addend >= kPage) || (!data && addend != 0)) {
                return failed("import " + sym.name + " has an unsupported addend");
            }
            const auto lib = options.libraries.find(sym.name);
            const std::string name =
                Nid(sym.name) + "#" + (lib != options.libraries.end() ? lib->second : "q#q");
            m.relocations.push_back({rela.r_offset, data ? 2u : 1u, AddImport(m, name), addend});
        }
    }

    const auto symbol = [&program](const std::string& name) -> const ElfSymbol* {
        const auto it = program.symbols.find(name);
        return it == program.symbols.end() ? nullptr : &it->second;
    };
    m.entry_offset = eh.e_entry;
    if (!options.entry_symbol.empty()) {
        const ElfSymbol* entry = symbol(options.entry_symbol);
        if (entry == nullptr) {
            return failed("no symbol " + options.entry_symbol);
        }
        m.entry_offset = entry->value;
    }
    if (m.version >= 3) {
        const ElfSymbol* init = symbol(options.module_init_symbol);
        const ElfSymbol* param = symbol(options.procparam_symbol);
        if (init == nullptr || param == nullptr) {
            return failed("the module needs the symbols " + options.module_init_symbol + " and " +
                          options.procparam_symbol);
        }
        m.modules.push_back({init->value, std::max<std::uint64_t>(init->size, 1), init->value, 0, 0, 0,
                             m.version >= 5 ? 0u : 2u});
        m.procparam_offset = param->value;
    }
    if (m.version < 4) {
        m.tls_offset = m.tls_filesz = m.tls_memsz = m.tls_align = 0;
    }
    return program;
}

} // namespace BootTool
