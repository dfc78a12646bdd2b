#pragma once

// The prepared boot file ("QMPROBE1" to "QMPROBE5"): reading and checking its
// metadata, filling the image, relocating it, redirecting the guest's
// thread-pointer loads, protecting its pages and starting its linked modules.
// Every failure ends the process through fail() with the file's message.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "runtime/binding/import_key.h"
#include "runtime/runtime_state.h"

struct BootSegment {
    std::uint64_t offset;
    std::uint64_t size;
    std::uint64_t flags;  ///< bit 0 execute, bit 1 write, bit 2 read
};
static_assert(sizeof(BootSegment) == 24);

struct BootRelocation {
    std::uint64_t offset;
    std::uint64_t kind;  ///< 0 image base + value, 1 function import, 2 data import
    std::uint64_t value;
    std::uint64_t addend;
};
static_assert(sizeof(BootRelocation) == 32);

inline constexpr std::uint64_t kSegmentExecute = 1;
inline constexpr std::uint64_t kSegmentWrite = 2;
inline constexpr std::uint64_t kSegmentRead = 4;

/// Answers "does [offset, offset + length) lie inside one segment" in
/// logarithmic time: segments sorted by start, with the running maximum of
/// their ends.
class SegmentIndex {
public:
    /// Segments whose flags contain all of required_flags; with pad_to, each
    /// range is extended to its end rounded up to that multiple.
    SegmentIndex(const BootSegment* segments, std::uint64_t count, std::uint64_t required_flags = 0,
                 std::uint64_t pad_to = 0);
    bool Contains(std::uint64_t offset, std::uint64_t length) const;
    /// Contains, and when true also a span [from, to) such that every range
    /// [o, o + l) with from <= o and o + l <= to is contained as well, so
    /// that neighbouring queries need no search. from and to are left
    /// alone when false.
    bool Covering(std::uint64_t offset, std::uint64_t length, std::uint64_t& from, std::uint64_t& to) const;

private:
    std::unique_ptr<std::uint64_t[]> starts_;
    std::unique_ptr<std::uint64_t[]> max_ends_;
    std::uint64_t count_ = 0;
};

struct BootFile {
    unsigned version = 0;  ///< 1 to 5
    std::uint64_t image_size = 0;
    std::uint64_t entry_offset = 0;
    std::uint64_t capabilities = 0;
    std::uint64_t procparam_offset = 0;  ///< meaningful from version 3
    std::uint64_t tls_offset = 0;
    std::uint64_t tls_filesz = 0;
    std::uint64_t tls_memsz = 0;
    std::uint64_t tls_align = 0;
    std::uint64_t module_count = 0;
    RuntimeModule modules[kMaxModules] = {};
    std::uint64_t binding_count = 0;
    std::unique_ptr<std::uint64_t[]> binding_offset;  ///< per import
    std::unique_ptr<std::uint64_t[]> binding_kind;    ///< per import; 0 for none
    std::uint64_t segment_count = 0;
    std::unique_ptr<BootSegment[]> segments;
    std::uint64_t relocation_count = 0;
    std::unique_ptr<BootRelocation[]> relocations;
    std::uint64_t import_count = 0;
    std::unique_ptr<char[][kImportNameSize]> names;
    /// Per import, its name's key (binding/import_key.h) when the name has
    /// one with codes, else a key without codes: decoded while the names are
    /// read, so that binding does not reach back for the text.
    std::unique_ptr<Runtime::Binding::ImportKey[]> name_keys;
    std::unique_ptr<SegmentIndex> mapped;      ///< all segments
    std::unique_ptr<SegmentIndex> executable;  ///< executable segments
    std::unique_ptr<SegmentIndex> accessible;  ///< segments with any flag
    /// The flags each page ends up with: those of the last segment in file
    /// order that covers it, 0 (no access) where none does.
    std::unique_ptr<std::uint8_t[]> page_flags;
    std::uint64_t page_size = 0;

    std::string path;           ///< as given, for the messages that name the file
    std::FILE* file = nullptr;  ///< open between the metadata and the image
    std::unique_ptr<char[]> file_buffer;

    BootFile() = default;
    BootFile(const BootFile&) = delete;
    BootFile& operator=(const BootFile&) = delete;
    ~BootFile();

    /// [offset, offset + length) lies inside one segment and on pages that stay
    /// readable once the image is protected (a segment without flags, or one
    /// covered by a later segment without flags, ends up with no access).
    bool ReadableAfterProtection(std::uint64_t offset, std::uint64_t length) const;

    /// Native bindings apply only from "QMPROBE3" on, with the native runtime.
    bool NativeBindingsUsable(bool strict_imports) const {
        return version >= 3 && !strict_imports && capabilities != 0;
    }
};

/// Opens the boot file for ReadBootMetadata; one that does not open (missing,
/// a folder, no permission) ends start-up with the path and the reason.
void OpenBootFile(BootFile& boot, const char* path);

/// Opens the boot file (unless OpenBootFile did) and reads and checks all
/// metadata, the entry and the linked modules' initialisers being code
/// among it. runtime_start() receives the capabilities (0 with
/// strict_imports) before the limits are checked. Each refusal names the
/// file.
void ReadBootMetadata(BootFile& boot, const char* path, bool strict_imports, std::uint64_t page_size);

/// Fills image with exactly image_size bytes that must end the file; closes it.
void ReadBootImage(BootFile& boot, std::uint8_t* image);

/// Writes every relocation slot. thunks: 32 bytes per import; data_area: one
/// page per import.
void ApplyRelocations(const BootFile& boot, std::uint8_t* image, const std::uint8_t* thunks,
                      const std::uint8_t* data_area, std::uint64_t page_size, bool native_usable);

/// Replaces the displacement of every "mov rax, gs:[0]" in executable segments
/// by tcb_offset; returns the number of loads rewritten.
std::uint64_t RewriteThreadPointerLoads(const BootFile& boot, std::uint8_t* image,
                                        std::uint32_t tcb_offset);

/// Gives the image's pages exactly the protections its segments declare.
void ProtectImage(const BootFile& boot, std::uint8_t* image, std::uint64_t page_size);

/// Registers module and main TLS and attaches the main thread: its thread
/// control block, which the game reads through the rewritten loads.
void StartMainThread(const BootFile& boot, std::uint8_t* image);

/// StartMainThread, then publishes the process parameters and runs each
/// linked module's initialiser.
void StartLinkedModules(const BootFile& boot, std::uint8_t* image);

/// A "QMPATCH2" file, read and checked against the boot file's segments and
/// relocations: what applying it writes.
struct PatchWrite {
    std::uint64_t offset = 0;
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint64_t> rebased_slots;  ///< relative relocation slots it covers
};
struct PatchSet {
    std::uint64_t link_base = 0;
    std::vector<PatchWrite> writes;
};

/// Reads and checks the whole patch file; every refusal names the file. No
/// image is needed: start-up reads it before the window opens.
PatchSet ReadPatches(const char* path, const BootSegment* segments, std::uint64_t segment_count,
                     const BootRelocation* relocations, std::uint64_t relocation_count);

/// Writes a checked patch set into the relocated image, rebases the pointers
/// it carries and prints the summary line.
void ApplyPatches(const PatchSet& patches, std::uint8_t* image);

extern "C" {
/// Reads, checks and applies a "QMPATCH2" file to the mapped image
/// (runtime_state.image) and prints its summary line.
void apply_patches(const char* path, const BootSegment* segments, std::uint64_t segment_count,
                   const BootRelocation* relocations, std::uint64_t relocation_count);
}
