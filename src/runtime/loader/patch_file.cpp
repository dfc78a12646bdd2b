// The patch file "QMPATCH2": byte writes into the relocated image, with the
// pointers they carry rebased from the patch's link base to the image base.
// The file is read and checked whole first, from the boot file's metadata
// alone, and written into the image later.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "runtime/fail.h"
#include "runtime/loader/boot_file.h"

namespace {

constexpr std::uint64_t kMaxPatchWrite = 4096;
constexpr std::uint64_t kCodePadding = 4096;
constexpr const char* kPatchFileFix =
    "use the patch file made for this boot file, or leave --patches out";

// Reads eight bytes in the host's byte order; a short read ends the process, so callers need no
// check of their own.
std::uint64_t ReadWord(std::FILE* file) {
    std::uint64_t value = 0;
    if (std::fread(&value, sizeof(value), 1, file) != 1) {
        fail("truncated boot file");
    }
    return value;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

} // namespace

PatchSet ReadPatches(const char* path, const BootSegment* segments, std::uint64_t segment_count,
                     const BootRelocation* relocations, std::uint64_t relocation_count) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "rb"));
    if (!file) {
        // errno is copied at once because later library calls may overwrite it before the message
        // is built.
        const int error = errno;
        const FailNamesFile named("patch file", path, "check the --patches path, or leave the option out");
        fail_because(std::strerror(error), "invalid patch file");
    }
    // Stays in scope until the function returns, so that the plain fail() calls below, those in
    // ReadWord included, name the patch file.
    const FailNamesFile named("patch file", path, kPatchFileFix);
    char magic[8];
    // The length is compared first, so memcmp never looks at bytes that a short file left unset.
    if (std::fread(magic, 1, sizeof(magic), file.get()) != sizeof(magic) ||
        std::memcmp(magic, "QMPATCH2", sizeof(magic)) != 0) {
        fail_because("not a patch file (no QMPATCH2 at its start)", "invalid patch file");
    }
    std::FILE* f = file.get();
    PatchSet patches;
    patches.link_base = ReadWord(f);
    const std::uint64_t write_count = ReadWord(f);

    // A write may land inside a segment, or for code also in the padding up to
    // the next 4 KiB boundary, where patches commonly place new code.
    const SegmentIndex in_segment(segments, segment_count);
    // An executable segment at 0x1000 of 0x234 bytes counts here as reaching 0x2000, so 16 bytes
    // at 0x1300 are accepted although in_segment refuses them.
    const SegmentIndex in_code_padding(segments, segment_count, kSegmentExecute, kCodePadding);
    const auto inside = [&](std::uint64_t offset, std::uint64_t length) {
        return in_segment.Contains(offset, length) || in_code_padding.Contains(offset, length);
    };

    // Relocation slots by offset, to find those a write overlaps.
    std::vector<std::uint64_t> by_offset(relocation_count);
    // Indices are sorted instead of the relocations, which belong to the caller and keep their
    // order.
    for (std::uint64_t i = 0; i < relocation_count; ++i) {
        by_offset[i] = i;
    }
    std::sort(by_offset.begin(), by_offset.end(), [relocations](std::uint64_t a, std::uint64_t b) {
        return relocations[a].offset < relocations[b].offset;
    });

    for (std::uint64_t w = 0; w < write_count; ++w) {
        PatchWrite write;
        write.offset = ReadWord(f);
        const std::uint64_t offset = write.offset;
        const std::uint64_t length = ReadWord(f);
        // Checked before the resize, so a damaged length cannot ask for a huge buffer. The whole
        // range must fit one segment: a write running from one segment into the next is refused.
        if (length < 1 || length > kMaxPatchWrite || !inside(offset, length)) {
            fail("bad patch entry");
        }
        write.bytes.resize(length);
        if (std::fread(write.bytes.data(), 1, length, f) != length) {
            fail("bad patch entry");
        }
        // Slots [r, r + 8) with r + 8 > offset and r < offset + length.
        const std::uint64_t from = offset < 7 ? 0 : offset - 7;
        // For a write of 8 bytes at 0x100, the search starts at 0xF9, because a slot at 0xF8 ends
        // exactly where the write begins. Offsets below 7 start at 0, as the subtraction would
        // wrap.
        auto it = std::lower_bound(by_offset.begin(), by_offset.end(), from,
                                   [relocations](std::uint64_t i, std::uint64_t value) {
                                       return relocations[i].offset < value;
                                   });
        for (; it != by_offset.end() && relocations[*it].offset < offset + length; ++it) {
            const BootRelocation& r = relocations[*it];
            // A slot must be covered whole, since a pointer with only some of its bytes replaced
            // cannot be rebased. With 8 bytes at 0x100, only a slot at exactly 0x100 passes.
            // Import slots (kinds 1 and 2) may not be touched at all.
            if (r.offset < offset || r.offset + 8 > offset + length || r.kind != 0) {
                fail("patch overlaps a relocation");
            }
            std::uint64_t pointer = 0;
            std::memcpy(&pointer, write.bytes.data() + (r.offset - offset), sizeof(pointer));
            // The comparison comes first to keep the subtraction from wrapping. With a link base
            // of 0x400000, the pointer 0x401000 is checked as image offset 0x1000. A pointer just
            // past a segment's end fails unless code padding or another segment holds that byte.
            if (pointer < patches.link_base || !inside(pointer - patches.link_base, 1)) {
                fail("patch writes a pointer outside the image");
            }
            // Slots arrive sorted, so duplicates are neighbours and comparing with the last one is
            // enough. A slot listed twice would have the base difference added twice.
            if (write.rebased_slots.empty() || write.rebased_slots.back() != r.offset) {
                write.rebased_slots.push_back(r.offset);
            }
        }
        patches.writes.push_back(std::move(write));
    }
    // The write count must account for the whole file; even one byte left over refuses it.
    if (std::fgetc(f) != EOF) {
        fail("trailing data in patch file");
    }
    return patches;
}

void ApplyPatches(const PatchSet& patches, std::uint8_t* image) {
    // Unsigned arithmetic also handles an image below the link base: with image 0x300000 and link
    // base 0x400000 the difference wraps, and adding it to 0x401000 wraps back to 0x301000.
    const std::uint64_t rebase = reinterpret_cast<std::uint64_t>(image) - patches.link_base;
    std::uint64_t total_bytes = 0;
    std::uint64_t rebased = 0;
    for (const PatchWrite& write : patches.writes) {
        // Each write is copied and rebased before the next one. If two writes cover the same slot,
        // the second puts back an unrebased pointer first, so the difference is still added just
        // once to the final value.
        std::memcpy(image + write.offset, write.bytes.data(), write.bytes.size());
        for (const std::uint64_t slot : write.rebased_slots) {
            std::uint64_t pointer = 0;
            // Slots need not be aligned to eight bytes, hence memcpy in both directions.
            std::memcpy(&pointer, image + slot, sizeof(pointer));
            pointer += rebase;
            std::memcpy(image + slot, &pointer, sizeof(pointer));
        }
        total_bytes += write.bytes.size();
        rebased += write.rebased_slots.size();
    }
    std::printf("Patches: %llu writes, %llu bytes applied, %llu pointers rebased\n",
                static_cast<unsigned long long>(patches.writes.size()),
                static_cast<unsigned long long>(total_bytes), static_cast<unsigned long long>(rebased));
}

extern "C" void apply_patches(const char* path, const BootSegment* segments,
                              std::uint64_t segment_count, const BootRelocation* relocations,
                              std::uint64_t relocation_count) {
    // ReadPatches finishes before ApplyPatches is entered, so a refused file leaves the image
    // untouched. runtime_state.image must already point to the relocated, still writable image.
    ApplyPatches(ReadPatches(path, segments, segment_count, relocations, relocation_count),
                 runtime_state.image);
}
