#include "runtime/loader/boot_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/fail.h"
#include "runtime/binding/binding.h"
#include "runtime/libc/libc_runtime.h"
#include "gpu/shim/gpu_shim.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the boot file's words are read in place");

namespace {

constexpr std::uint64_t kMaxImageSize = 536870912;
constexpr std::uint64_t kMaxSegments = 64;
constexpr std::uint64_t kMaxRelocations = 1000000;
constexpr std::uint64_t kMaxImports = 100000;
constexpr std::uint64_t kMaxTlsSize = 1048576;
constexpr std::uint64_t kMaxTlsAlign = 4096;
constexpr std::size_t kReadBuffer = 64 * 1024;
// The tool the error line names is the game's preparation tool, outside this system.
constexpr const char* kPrepareNote =
    "; boot files are made by prepare.py, an outside tool that is not part of this system";
// What the user can do about a boot file whose contents are refused.
constexpr const char* kBootFileFix =
    "prepare the boot file again with prepare.py (an outside tool, not part of this system)";

std::uint64_t read64(std::FILE* file) {
    std::uint64_t value = 0;
    if (std::fread(&value, sizeof(value), 1, file) != 1) {
        fail("truncated boot file");
    }
    return value;
}

void ReadBlock(std::FILE* file, void* to, std::uint64_t bytes, const char* message) {
    if (bytes != 0 && std::fread(to, 1, bytes, file) != bytes) {
        fail(message);
    }
}

template <typename T>
std::unique_ptr<T[]> Allocate(std::uint64_t count) {
    std::unique_ptr<T[]> array(new (std::nothrow) T[count < 1 ? 1 : count]);
    if (!array) {
        fail("allocation failed");
    }
    return array;
}

#ifndef MADV_POPULATE_WRITE
constexpr int MADV_POPULATE_WRITE = 23;
#endif

/// Puts the whole pages of a table in place ahead of the writes that fill
/// it, a stretch per call: the kernel populates a range far cheaper than it
/// takes one fault per page as the writes reach it. Done a read piece at a
/// time, the zeroed piece is still in the cache when the read copies into
/// it. Where the kernel cannot (before Linux 5.14) the writes fault the
/// pages in as before.
class PagePopulator {
public:
    PagePopulator(void* table, std::uint64_t bytes, std::uint64_t page_size)
        : page_(page_size == 0 ? 1 : page_size),
          next_(RoundUp(reinterpret_cast<std::uintptr_t>(table))),
          end_((reinterpret_cast<std::uintptr_t>(table) + bytes) / page_ * page_) {}

    /// Populates the table's whole pages below `end` (rounded up to a page)
    /// that earlier calls left.
    void Through(const void* end) {
        const std::uintptr_t to = std::min(RoundUp(reinterpret_cast<std::uintptr_t>(end)), end_);
        if (to > next_) {
            (void)::madvise(reinterpret_cast<void*>(next_), to - next_, MADV_POPULATE_WRITE);
            next_ = to;
        }
    }

private:
    std::uintptr_t RoundUp(std::uintptr_t at) const { return (at + page_ - 1) / page_ * page_; }

    std::uintptr_t page_;
    std::uintptr_t next_;
    std::uintptr_t end_;
};

/// All of a table's whole pages at once, for a table filled right after.
void PopulateForWriting(void* table, std::uint64_t bytes, std::uint64_t page_size) {
    PagePopulator(table, bytes, page_size).Through(static_cast<char*>(table) + bytes);
}

bool IsPowerOfTwo(std::uint64_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

unsigned MagicVersion(const char magic[8]) {
    if (std::memcmp(magic, "QMPROBE", 7) != 0 || magic[7] < '1' || magic[7] > '5') {
        return 0;
    }
    return static_cast<unsigned>(magic[7] - '0');
}

void ReadModuleRecord(std::FILE* file, RuntimeModule& m, bool with_id) {
    m.offset = read64(file);
    m.size = read64(file);
    m.init_offset = read64(file);
    m.tls_template = read64(file);
    m.tls_memsz = read64(file);
    m.tls_filesz = read64(file);
    m.tls_id = with_id ? read64(file) : 2;
}

void ReadMainTls(BootFile& b) {
    b.tls_offset = read64(b.file);
    b.tls_filesz = read64(b.file);
    b.tls_memsz = read64(b.file);
    b.tls_align = read64(b.file);
}

void ReadVersionBlock(BootFile& b) {
    std::FILE* f = b.file;
    if (b.version <= 2) {
        return;
    }
    if (b.version <= 4) {
        b.module_count = 1;
        ReadModuleRecord(f, b.modules[0], false);
        b.binding_count = read64(f);
        b.procparam_offset = read64(f);
        if (b.version == 4) {
            ReadMainTls(b);
        }
        return;
    }
    b.procparam_offset = read64(f);
    ReadMainTls(b);
    b.module_count = read64(f);
    if (b.module_count < 1 || b.module_count > kMaxModules) {
        fail("invalid module count");
    }
    for (std::uint64_t i = 0; i < b.module_count; ++i) {
        ReadModuleRecord(f, b.modules[i], true);
    }
    b.binding_count = read64(f);
}

void CheckTlsAndModules(const BootFile& b) {
    const std::uint64_t size = b.image_size;
    const bool tls_ok = b.tls_filesz <= b.tls_memsz && b.tls_memsz <= kMaxTlsSize &&
                        b.tls_offset <= size && b.tls_filesz <= size - b.tls_offset &&
                        b.tls_align <= kMaxTlsAlign && (b.tls_align == 0 || IsPowerOfTwo(b.tls_align));
    if (!tls_ok) {
        fail("invalid eboot TLS metadata");
    }
    for (std::uint64_t i = 0; i < b.module_count; ++i) {
        const RuntimeModule& m = b.modules[i];
        bool ok = m.offset < size && m.size >= 1 && m.size <= size - m.offset &&
                  m.init_offset >= m.offset && m.init_offset < m.offset + m.size;
        if (ok && m.tls_id != 0) {
            ok = m.tls_template < size && m.tls_memsz <= size - m.tls_template &&
                 m.tls_memsz <= kMaxTlsSize && m.tls_id <= 7 && m.tls_id != 1 &&
                 m.tls_filesz <= m.tls_memsz;
        }
        if (!ok) {
            fail("invalid linked module metadata");
        }
    }
}

void ReadNativeBindings(BootFile& b) {
    if (b.binding_count > b.import_count) {
        fail("invalid binding count");
    }
    for (std::uint64_t i = 0; i < b.binding_count; ++i) {
        const std::uint64_t index = read64(b.file);
        const std::uint64_t offset = read64(b.file);
        const std::uint64_t kind = read64(b.file);
        bool in_module = false;
        for (std::uint64_t m = 0; m < b.module_count && !in_module; ++m) {
            in_module = offset >= b.modules[m].offset &&
                        offset - b.modules[m].offset < b.modules[m].size;
        }
        if (!in_module || index >= b.import_count || (kind != 1 && kind != 2) ||
            b.binding_kind[index] != 0) {
            fail("invalid native binding");
        }
        b.binding_offset[index] = offset;
        b.binding_kind[index] = kind;
    }
}

void ReadSegments(BootFile& b, std::uint64_t page_size) {
    ReadBlock(b.file, b.segments.get(), b.segment_count * sizeof(BootSegment), "truncated boot file");
    for (std::uint64_t i = 0; i < b.segment_count; ++i) {
        const BootSegment& s = b.segments[i];
        if (s.offset > b.image_size || s.size > b.image_size - s.offset || s.offset % page_size != 0 ||
            s.flags >= 8) {
            fail("bad segment");
        }
    }
    b.mapped = std::make_unique<SegmentIndex>(b.segments.get(), b.segment_count);
    b.executable = std::make_unique<SegmentIndex>(b.segments.get(), b.segment_count, kSegmentExecute);
    std::vector<BootSegment> accessible;
    for (std::uint64_t i = 0; i < b.segment_count; ++i) {
        if (b.segments[i].flags != 0) {
            accessible.push_back(b.segments[i]);
        }
    }
    b.accessible = std::make_unique<SegmentIndex>(accessible.data(), accessible.size());

    const std::uint64_t pages = (b.image_size + page_size - 1) / page_size;
    b.page_flags.reset(new (std::nothrow) std::uint8_t[pages]());
    if (!b.page_flags) {
        fail("out of memory");
    }
    b.page_size = page_size;
    for (std::uint64_t i = 0; i < b.segment_count; ++i) {
        const BootSegment& s = b.segments[i];
        const std::uint64_t end = (s.offset + s.size + page_size - 1) / page_size;
        for (std::uint64_t p = s.offset / page_size; p < end; ++p) {
            b.page_flags[p] = static_cast<std::uint8_t>(s.flags);
        }
    }
}

/// Reads the file's next bytes in pieces straight into their final place:
/// with pread at the stream's position when the file can seek (the stream's
/// own buffer is skipped and the stream is moved past the bytes at the
/// end), else through the stream.
class PieceReader {
public:
    explicit PieceReader(std::FILE* file) : file_(file), at_(::ftello(file)) {}
    PieceReader(const PieceReader&) = delete;
    PieceReader& operator=(const PieceReader&) = delete;
    ~PieceReader() {
        if (at_ >= 0) {
            ::fseeko(file_, at_, SEEK_SET);
        }
    }

    /// False when the file ends (or fails) before all bytes are read.
    bool Read(void* to, std::uint64_t bytes) {
        if (at_ < 0) {
            return bytes == 0 || std::fread(to, 1, bytes, file_) == bytes;
        }
        auto* out = static_cast<char*>(to);
        while (bytes != 0) {
            const ssize_t n = ::pread(::fileno(file_), out, bytes, at_);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            out += n;
            at_ += n;
            bytes -= static_cast<std::uint64_t>(n);
        }
        return true;
    }

private:
    std::FILE* file_;
    off_t at_;
};

/// Records per piece: the piece is checked while it is still in the cache.
constexpr std::uint64_t kPieceBytes = 256 * 1024;

void ReadImportNames(BootFile& b) {
    constexpr std::uint64_t kPerPiece = kPieceBytes / kImportNameSize;
    bool unterminated = false;
    PagePopulator name_pages(b.names.get(), b.import_count * kImportNameSize, b.page_size);
    PagePopulator key_pages(b.name_keys.get(), b.import_count * sizeof(Runtime::Binding::ImportKey), b.page_size);
    {
        PieceReader reader(b.file);
        for (std::uint64_t first = 0; first < b.import_count; first += kPerPiece) {
            const std::uint64_t count = std::min(kPerPiece, b.import_count - first);
            name_pages.Through(b.names.get() + first + count);
            key_pages.Through(b.name_keys.get() + first + count);
            if (!reader.Read(b.names[first], count * kImportNameSize)) {
                fail("truncated import names");
            }
            for (std::uint64_t i = first; i < first + count; ++i) {
                // Names are zero-padded: the last byte settles most of them.
                const bool open_ended = b.names[i][kImportNameSize - 1] != 0 &&
                                        std::memchr(b.names[i], 0, kImportNameSize) == nullptr;
                unterminated |= open_ended;
                Runtime::Binding::ImportKey& key = b.name_keys[i];
                if (open_ended || !Runtime::Binding::KeyOf(b.names[i], key) || !Runtime::Binding::HasCodes(key)) {
                    key = {};
                }
            }
        }
    }
    if (unterminated) {
        fail("unterminated import name");
    }
}

/// The relocation checks carried from one piece to the next.
struct RelocationChecks {
    bool bad = false;
    // Two relocations writing into the same bytes would leave a slot that
    // neither asked for. Slots in ascending order (as files list them) are
    // checked against their predecessor; any other order is sorted later.
    bool ascending = true;
    bool overlapping = false;
    bool any = false;  ///< a slot came before
    std::uint64_t previous = 0;
    // The span of the last segment found, which usually holds the next
    // slot: a slot starting in [known_from, known_last] lies inside it.
    std::uint64_t known_from = 1;
    std::uint64_t known_last = 0;
};

/// Checks one piece of relocations. The state lives in locals for the loop
/// (in registers, not in memory that the segment search could change), and
/// the checks of a slot are combined without a branch each.
__attribute__((noinline)) RelocationChecks CheckRelocations(const BootRelocation* piece, std::uint64_t count,
                                                            const SegmentIndex& mapped, std::uint64_t import_count,
                                                            std::uint64_t page_size, RelocationChecks c) {
    bool bad = c.bad;
    bool ascending = c.ascending;
    bool overlapping = c.overlapping;
    bool any = c.any;
    std::uint64_t previous = c.previous;
    std::uint64_t known_from = c.known_from;
    std::uint64_t known_last = c.known_last;
    for (std::uint64_t i = 0; i < count; ++i) {
        const BootRelocation& r = piece[i];
        const std::uint64_t offset = r.offset;
        const std::uint64_t kind = r.kind;
        if ((offset < known_from) | (offset > known_last)) [[unlikely]] {
            std::uint64_t from = 0;
            std::uint64_t to = 0;
            if (mapped.Covering(offset, 8, from, to)) {
                known_from = from;
                known_last = to - 8;
            } else {
                bad = true;
            }
        }
        // Kind 0 takes any value and no addend, kind 1 an import and no
        // addend, kind 2 an import and an addend within a page.
        const std::uint64_t addend_limit = kind == 2 ? page_size : 1;
        bad |= (kind > 2) | ((kind != 0) & (r.value >= import_count)) | (r.addend >= addend_limit);
        ascending &= offset >= previous;
        overlapping |= any & (offset - previous < 8);
        any = true;
        previous = offset;
    }
    return RelocationChecks{bad, ascending, overlapping, any, previous, known_from, known_last};
}

void ReadRelocations(BootFile& b, std::uint64_t page_size) {
    constexpr std::uint64_t kPerPiece = kPieceBytes / sizeof(BootRelocation);
    RelocationChecks checks;
    PagePopulator pages(b.relocations.get(), b.relocation_count * sizeof(BootRelocation), page_size);
    {
        PieceReader reader(b.file);
        for (std::uint64_t first = 0; first < b.relocation_count; first += kPerPiece) {
            const std::uint64_t count = std::min(kPerPiece, b.relocation_count - first);
            pages.Through(b.relocations.get() + first + count);
            if (!reader.Read(&b.relocations[first], count * sizeof(BootRelocation))) {
                fail("truncated boot file");
            }
            checks = CheckRelocations(&b.relocations[first], count, *b.mapped, b.import_count, page_size, checks);
        }
    }
    const bool bad = checks.bad;
    const bool ascending = checks.ascending;
    const bool overlapping = checks.overlapping;
    if (bad) {
        fail("bad relocation");
    }
    if (ascending) {
        if (overlapping) {
            fail("overlapping relocations");
        }
        return;
    }
    std::vector<std::uint64_t> slots(b.relocation_count);
    for (std::uint64_t i = 0; i < b.relocation_count; ++i) {
        slots[i] = b.relocations[i].offset;
    }
    std::sort(slots.begin(), slots.end());
    for (std::size_t i = 1; i < slots.size(); ++i) {
        if (slots[i] - slots[i - 1] < 8) {
            fail("overlapping relocations");
        }
    }
}

/// What the runtime and the game read of the image (TLS templates, process
/// parameters, native data) must stay readable once the image is protected.
void CheckMappedMetadata(const BootFile& b) {
    if (b.tls_filesz != 0 && !b.ReadableAfterProtection(b.tls_offset, b.tls_filesz)) {
        fail("unmapped eboot TLS template");
    }
    if (b.module_count != 0) {
        for (std::uint64_t i = 0; i < b.module_count; ++i) {
            const RuntimeModule& m = b.modules[i];
            if (!b.mapped->Contains(m.init_offset, 1) ||
                (m.tls_id != 0 && !b.ReadableAfterProtection(m.tls_template, m.tls_memsz))) {
                fail("unmapped module metadata");
            }
        }
        if (!b.ReadableAfterProtection(b.procparam_offset, 64)) {
            fail("unmapped procparam");
        }
    }
    for (std::uint64_t i = 0; i < b.import_count; ++i) {
        if (b.binding_kind[i] == 0) {
            continue;
        }
        if (!b.mapped->Contains(b.binding_offset[i], 1) ||
            (b.binding_kind[i] == 2 && !b.ReadableAfterProtection(b.binding_offset[i], 1))) {
            fail("unmapped native export");
        }
        if (b.binding_kind[i] == 1 && !b.executable->Contains(b.binding_offset[i], 1)) {
            fail("native function is not executable");
        }
    }
}

/// The places the start calls must be code: checked with the rest of the
/// file, before anything of the run (the window among it) starts.
void CheckEntryPoints(const BootFile& b, bool strict_imports) {
    if (!b.executable->Contains(b.entry_offset, 1)) {
        fail("entry is not executable");
    }
    if (!b.NativeBindingsUsable(strict_imports)) {
        return;
    }
    for (std::uint64_t i = 0; i < b.module_count; ++i) {
        if (!b.executable->Contains(b.modules[i].init_offset, 1)) {
            fail("module init is not executable");
        }
    }
}

} // namespace

bool BootFile::ReadableAfterProtection(std::uint64_t offset, std::uint64_t length) const {
    if (!accessible->Contains(offset, length)) {
        return false;
    }
    const std::uint64_t last = length == 0 ? offset : offset + length - 1;
    for (std::uint64_t p = offset / page_size; p <= last / page_size; ++p) {
        if (page_flags[p] == 0) {
            return false;
        }
    }
    return true;
}

BootFile::~BootFile() {
    if (file != nullptr) {
        std::fclose(file);
    }
}

void OpenBootFile(BootFile& b, const char* path) {
    // A folder opens for reading on Linux; it is refused as a missing file is,
    // each with the path and the system's reason on the line before.
    struct stat st;
    if (::stat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "Runtime: boot file %s: %s%s\n", path, std::strerror(EISDIR), kPrepareNote);
        fail("cannot open boot file; run prepare.py first");
    }
    b.file = std::fopen(path, "rb");
    if (b.file == nullptr) {
        std::fprintf(stderr, "Runtime: boot file %s: %s%s\n", path, std::strerror(errno), kPrepareNote);
        fail("cannot open boot file; run prepare.py first");
    }
}

void ReadBootMetadata(BootFile& b, const char* path, bool strict_imports, std::uint64_t page_size) {
    if (b.file == nullptr) {
        OpenBootFile(b, path);
    }
    b.path = path;
    const FailNamesFile named("boot file", b.path.c_str(), kBootFileFix);
    b.file_buffer.reset(new (std::nothrow) char[kReadBuffer]);
    if (b.file_buffer) {
        std::setvbuf(b.file, b.file_buffer.get(), _IOFBF, kReadBuffer);
    }
    std::FILE* f = b.file;

    char magic[8];
    if (std::fread(magic, 1, sizeof(magic), f) != sizeof(magic)) {
        fail("truncated boot file");
    }
    b.version = MagicVersion(magic);
    if (b.version == 0) {
        fail("bad boot file signature");
    }
    b.image_size = read64(f);
    b.entry_offset = read64(f);
    b.segment_count = read64(f);
    b.relocation_count = read64(f);
    b.import_count = read64(f);
    if (b.version >= 2) {
        b.capabilities = read64(f);
        if (b.capabilities > 1) {
            fail("unknown runtime capabilities");
        }
    }
    runtime_start(strict_imports ? 0 : b.capabilities);

    if (b.image_size < 1 || b.image_size > kMaxImageSize || b.entry_offset >= b.image_size ||
        b.segment_count < 1 || b.segment_count > kMaxSegments ||
        b.relocation_count > kMaxRelocations || b.import_count > kMaxImports) {
        fail("boot file limits exceeded");
    }

    b.binding_offset = Allocate<std::uint64_t>(b.import_count);
    b.binding_kind = Allocate<std::uint64_t>(b.import_count);
    PopulateForWriting(b.binding_kind.get(), sizeof(std::uint64_t) * b.import_count, page_size);
    std::memset(b.binding_kind.get(), 0, sizeof(std::uint64_t) * (b.import_count < 1 ? 1 : b.import_count));

    ReadVersionBlock(b);
    if (b.version >= 3) {
        CheckTlsAndModules(b);
        ReadNativeBindings(b);
    }

    b.segments = Allocate<BootSegment>(b.segment_count);
    b.relocations = Allocate<BootRelocation>(b.relocation_count);
    b.names = Allocate<char[kImportNameSize]>(b.import_count);
    b.name_keys = Allocate<Runtime::Binding::ImportKey>(b.import_count);
    ReadSegments(b, page_size);
    ReadImportNames(b);
    ReadRelocations(b, page_size);
    CheckMappedMetadata(b);
    CheckEntryPoints(b, strict_imports);
}

void ReadBootImage(BootFile& b, std::uint8_t* image) {
    const FailNamesFile named("boot file", b.path.c_str(), kBootFileFix);
    bool complete = true;
    {
        PieceReader reader(b.file);
        PagePopulator pages(image, b.image_size, b.page_size);
        for (std::uint64_t first = 0; first < b.image_size && complete; first += kPieceBytes) {
            const std::uint64_t count = std::min(kPieceBytes, b.image_size - first);
            pages.Through(image + first + count);
            complete = reader.Read(image + first, count);
        }
    }
    if (!complete || std::fgetc(b.file) != EOF) {
        fail("incorrect memory image size");
    }
    std::fclose(b.file);
    b.file = nullptr;
    b.file_buffer.reset();
}

void ApplyRelocations(const BootFile& b, std::uint8_t* image, const std::uint8_t* thunks,
                      const std::uint8_t* data_area, std::uint64_t page_size, bool native_usable) {
    const FailNamesFile named("boot file", b.path.c_str(), kBootFileFix);
    const auto base = reinterpret_cast<std::uint64_t>(image);
    // Each import is bound once per kind, the first time a relocation names
    // it; the later relocations take the answer from here, so the binding's
    // own remembered answers would only repeat this table.
    static const char kUnasked = 0;
    const void* const unasked = &kUnasked;
    std::unique_ptr<const void*[]> answers(new (std::nothrow) const void*[2 * b.import_count + 1]);
    if (!answers) {
        fail("allocation failed");
    }
    PopulateForWriting(answers.get(), (2 * b.import_count + 1) * sizeof(const void*), page_size);
    std::fill_n(answers.get(), 2 * b.import_count + 1, unasked);
    // The slots written below could alias the tables as far as the compiler
    // knows: the table and its length are read once.
    const BootRelocation* const relocations = b.relocations.get();
    const std::uint64_t count = b.relocation_count;
    Runtime::Binding::LoadResolver resolver;
    for (std::uint64_t i = 0; i < count; ++i) {
        const BootRelocation& r = relocations[i];
        std::uint64_t value = 0;
        if (r.kind == 0) {
            value = base + r.value;
        } else {
            const bool is_data = r.kind == 2;
            value = is_data ? reinterpret_cast<std::uint64_t>(data_area) + r.value * page_size + r.addend
                            : reinterpret_cast<std::uint64_t>(thunks) + r.value * 32;
            const void*& answer = answers[2 * r.value + (is_data ? 1 : 0)];
            if (answer == unasked) {
                answer = resolver.Resolve(b.name_keys[r.value], b.names[r.value], is_data ? 1 : 0);
            }
            const void* bound = answer;
            if (bound != nullptr) {
                value = reinterpret_cast<std::uint64_t>(bound) + r.addend;
            } else if (native_usable && b.binding_kind[r.value] != 0) {
                const std::uint64_t target = b.binding_offset[r.value] + r.addend;
                const bool reachable = r.kind == 2 ? b.ReadableAfterProtection(target, 1)
                                                   : b.mapped->Contains(target, 1);
                if (b.binding_kind[r.value] != r.kind || !reachable) {
                    fail("native export kind/range mismatch");
                }
                value = base + target;
            }
        }
        std::memcpy(image + r.offset, &value, sizeof(value));
    }
}

std::uint64_t RewriteThreadPointerLoads(const BootFile& b, std::uint8_t* image,
                                        std::uint32_t tcb_offset) {
    // mov rax, qword ptr gs:[disp32] with an absolute (SIB, no base) address.
    static constexpr std::uint8_t kLoad[9] = {0x65, 0x48, 0x8B, 0x04, 0x25, 0, 0, 0, 0};
    std::uint64_t rewritten = 0;
    for (std::uint64_t i = 0; i < b.segment_count; ++i) {
        const BootSegment& s = b.segments[i];
        if ((s.flags & kSegmentExecute) == 0 || s.size < sizeof(kLoad)) {
            continue;
        }
        std::uint8_t* p = image + s.offset;
        std::uint8_t* const last = image + s.offset + s.size - sizeof(kLoad);
        while (p <= last) {
            p = static_cast<std::uint8_t*>(std::memchr(p, kLoad[0], last - p + 1));
            if (p == nullptr) {
                break;
            }
            if (std::memcmp(p, kLoad, sizeof(kLoad)) == 0) {
                std::memcpy(p + 5, &tcb_offset, sizeof(tcb_offset));
                ++rewritten;
                p += sizeof(kLoad);
            } else {
                ++p;
            }
        }
    }
    return rewritten;
}
