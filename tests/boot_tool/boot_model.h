#pragma once

// An in-memory boot file ("QMPROBE1" to "QMPROBE5") and patch file
// ("QMPATCH2") and their byte layout, for the tools and tests that produce
// them. Fields that a valid file derives (counts, sizes) can be overridden so
// that files breaking each rule can be written too.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace BootTool {

inline constexpr std::uint64_t kPage = 4096;

struct Segment {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t flags = 0;  ///< 1 execute, 2 write, 4 read
};

struct Relocation {
    std::uint64_t offset = 0;
    std::uint64_t kind = 0;  ///< 0 relative, 1 function import, 2 data import
    std::uint64_t value = 0;
    std::uint64_t addend = 0;
};

struct Module {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t init_offset = 0;
    std::uint64_t tls_template = 0;
    std::uint64_t tls_memsz = 0;
    std::uint64_t tls_filesz = 0;
    std::uint64_t tls_id = 0;  ///< not written before version 5 (it is 2 there)
};

struct Binding {
    std::uint64_t import_index = 0;
    std::uint64_t offset = 0;
    std::uint64_t kind = 1;
};

struct BootModel {
    unsigned version = 5;
    std::uint64_t entry_offset = 0;
    std::uint64_t capabilities = 1;
    std::uint64_t procparam_offset = 0;
    std::uint64_t tls_offset = 0;
    std::uint64_t tls_filesz = 0;
    std::uint64_t tls_memsz = 0;
    std::uint64_t tls_align = 0;
    std::vector<Module> modules;
    std::vector<Binding> bindings;
    std::vector<Segment> segments;
    std::vector<std::string> imports;  ///< written into 128 bytes each, zero-padded
    std::vector<Relocation> relocations;
    std::string image;

    std::optional<std::string> magic;  ///< instead of "QMPROBE<version>"
    std::optional<std::uint64_t> image_size_field;
    std::optional<std::uint64_t> segment_count_field;
    std::optional<std::uint64_t> module_count_field;
    std::optional<std::uint64_t> binding_count_field;
    std::string trailing;                ///< bytes after the image
    std::optional<std::size_t> cut_at;   ///< the file ends after this many bytes
};

/// Where the parts of a serialised boot file begin.
struct Layout {
    std::size_t names = 0;
    std::size_t relocations = 0;
    std::size_t image = 0;
    std::size_t size = 0;
};

std::string Serialize(const BootModel& model, Layout* layout = nullptr);

/// Index of the import, appended when new.
std::uint64_t AddImport(BootModel& model, const std::string& name);

/// Appends one page (zero-filled, then the given bytes) to the image; with
/// flags, a segment covers it. Returns its image offset.
std::uint64_t AppendPage(BootModel& model, std::optional<std::uint64_t> flags,
                         std::string_view bytes = {});

/// The console's identifier of a symbol name (11 characters).
std::string Nid(std::string_view symbol);

struct PatchWrite {
    std::uint64_t offset = 0;
    std::string bytes;
};

struct PatchModel {
    std::uint64_t link_base = 0;
    std::vector<PatchWrite> writes;
    std::optional<std::string> magic;
    std::optional<std::uint64_t> write_count_field;
    std::string trailing;
    std::optional<std::size_t> cut_at;
};

std::string SerializePatch(const PatchModel& model);

/// Little-endian bytes of a 64-bit word.
std::string Word(std::uint64_t value);

} // namespace BootTool
