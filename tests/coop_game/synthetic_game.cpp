/*
 * Builds a synthetic game image out of site byte patterns and offers it in two forms: mapped into
 * the test process, or written to a boot file with a small linked module behind it. Both forms go
 * through BuildImage, so the same sites give the same bytes at the same offsets. BuildImage lays
 * down the sites, then adds short endings so that entered code returns, with a hit counter for
 * functions that open with the common prologue. CallSite enters such code with chosen registers
 * and MappedGame::Calls reads the counter. The co-op flags are process-wide, so ClearCoopState
 * resets them between uses.
 */
#include "coop_game/synthetic_game.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <stdexcept>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "boot_tool/boot_model.h"
#include "core/decoder/decoder.h"
#include "emulator/core/file_format/psf.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/diagnostics/quillmoor_trace_sites.h"
#include "emulator/core/world/quillmoor_kills_hp.h"
#include "model/rules/coop_sites.h"
#include "qmcoop/qmcoop.h"
#include "runtime/memory/memory_map.h"

namespace CoopGame {

namespace {

using u8 = std::uint8_t;
using u64 = std::uint64_t;

constexpr u8 kLeave = 0xC9;
constexpr u8 kRet = 0xC3;
constexpr std::size_t kCounterIncrement = 8; // lock inc qword ptr [rip + disp32]
constexpr u64 kPage = 0x1000;

// Decides which ending BuildImage adds: with the frame set up, the tail can count the call and use
// leave. The size test comes first because std::equal would read past a shorter pattern.
bool StartsFunction(const std::vector<u8>& bytes) {
    return bytes.size() >= std::size(kFramePrologue) &&
           std::equal(std::begin(kFramePrologue), std::end(kFramePrologue), bytes.begin());
}

/// Where the site's last instruction ends, reading zeros after its bytes; none
/// when the bytes do not decode.
std::optional<std::size_t> InstructionEnd(const std::vector<u8>& bytes) {
    std::vector<u8> padded(bytes);
    // A pattern may stop in the middle of its last instruction. The padding lets the decoder
    // finish it and stay inside the buffer.
    padded.resize(bytes.size() + ZYDIS_MAX_INSTRUCTION_LENGTH, 0);
    const Common::DecoderImpl& decoder = Common::DecoderImpl::Instance();
    std::size_t at = 0;
    // The bound is the real size, not the padded one, so the result is never below bytes.size().
    // With 5 bytes holding a 3-byte and the start of a 4-byte instruction, it returns 7 and the
    // caller owes 2 zeros. An empty pattern gives 0.
    while (at < bytes.size()) {
        ZydisDecodedInstruction instruction;
        ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
        if (ZYAN_FAILED(decoder.decodeInstruction(instruction, operands, padded.data() + at,
                                                  padded.size() - at))) {
            return std::nullopt;
        }
        at += instruction.length;
    }
    return at;
}

// Every image byte that is spoken for, keyed by offset, with the name of whoever took it first.
// Sites may overlap as long as they agree on the shared bytes; added endings may not overlap
// anything.
class Claims {
public:
    void Site(const CoopGame::Site& site) {
        for (std::size_t i = 0; i < site.bytes.size(); ++i) {
            const auto [it, fresh] = bytes_.emplace(site.offset + i, Owned{site.bytes[i], site.name});
            if (!fresh && it->second.value != site.bytes[i]) {
                throw std::runtime_error(fmt::format("the sites {} and {} disagree at {:#x}", it->second.owner,
                                                     site.name, site.offset + i));
            }
        }
    }

    /// Takes the run only when none of its bytes is taken yet.
    bool Extra(u64 offset, const std::vector<u8>& run, const std::string& owner) {
        // All bytes are checked before the first is taken, so a refused run leaves nothing behind.
        for (std::size_t i = 0; i < run.size(); ++i) {
            if (bytes_.count(offset + i) != 0) {
                return false;
            }
        }
        for (std::size_t i = 0; i < run.size(); ++i) {
            bytes_.emplace(offset + i, Owned{run[i], owner});
        }
        return true;
    }

    // The map iterates in offset order, so neighbouring bytes merge into one run and a gap starts
    // the next. Offsets 0x10, 0x11 and 0x20 give a piece of two bytes and a piece of one.
    std::vector<Piece> Pieces() const {
        std::vector<Piece> pieces;
        for (const auto& [offset, owned] : bytes_) {
            if (pieces.empty() || pieces.back().offset + pieces.back().bytes.size() != offset) {
                pieces.push_back(Piece{offset, {}});
            }
            pieces.back().bytes.push_back(owned.value);
        }
        return pieces;
    }

private:
    struct Owned {
        u8 value;
        std::string owner;
    };
    std::map<u64, Owned> bytes_;
};

// Zeros that complete a cut instruction, then the counter increment, leave and ret. leave takes
// rsp back from rbp, so pushes the site makes after the prologue do not upset the return.
std::vector<u8> FunctionTail(u64 tail_offset, std::size_t zeros, u64 counter) {
    std::vector<u8> tail(zeros, 0);
    // The displacement counts from the end of the increment. With tail_offset 0x1000, 2 zeros and
    // a counter at 0x5000, next is 0x100A and the displacement 0x3FF6. The distance has to fit in
    // 32 signed bits.
    const u64 next = tail_offset + zeros + kCounterIncrement;
    const auto displacement = static_cast<std::int32_t>(counter - next);
    tail.insert(tail.end(), {0xF0, 0x48, 0xFF, 0x05});
    const auto* raw = reinterpret_cast<const u8*>(&displacement);
    tail.insert(tail.end(), raw, raw + sizeof(displacement));
    tail.push_back(kLeave);
    tail.push_back(kRet);
    return tail;
}

void WriteAt(int fd, u64 offset, const void* bytes, std::size_t count) {
    // A short write counts as a failure too; nothing is retried.
    if (::pwrite(fd, bytes, count, static_cast<off_t>(offset)) != static_cast<ssize_t>(count)) {
        throw std::runtime_error("the boot file could not be written");
    }
}

// rdi: the address, rsi: the registers (rax, rbx, r13, r12, r14, rdi, rsi, r9,
// r15, rbp at 0, 8, 16, 24, 32, 40, 48, 56, 64, 72; rbp only when not 0).
__attribute__((naked)) std::uint64_t CallWithRegisters(std::uint64_t, const SiteRegisters*) {
    // Six pushes and the extra 8 bytes leave the stack 16-byte aligned at the call. The target
    // waits in r11 because rdi gets a value of its own, and rsi is loaded last because it is the
    // base of the other loads. The called code must return with rsp balanced, since the pops
    // restore the caller's registers from there. Its rax passes through as the result.
    asm("push %rbx\n\t"
        "push %r13\n\t"
        "push %r12\n\t"
        "push %r14\n\t"
        "push %r15\n\t"
        "push %rbp\n\t"
        "sub $8, %rsp\n\t"
        "mov %rdi, %r11\n\t"
        "mov 64(%rsi), %r15\n\t"
        "mov 72(%rsi), %r10\n\t"
        "test %r10, %r10\n\t"
        "jz 1f\n\t"
        "mov %r10, %rbp\n\t"
        "1:\n\t"
        "mov (%rsi), %rax\n\t"
        "mov 8(%rsi), %rbx\n\t"
        "mov 16(%rsi), %r13\n\t"
        "mov 24(%rsi), %r12\n\t"
        "mov 32(%rsi), %r14\n\t"
        "mov 40(%rsi), %rdi\n\t"
        "mov 56(%rsi), %r9\n\t"
        "mov 48(%rsi), %rsi\n\t"
        "call *%r11\n\t"
        "add $8, %rsp\n\t"
        "pop %rbp\n\t"
        "pop %r15\n\t"
        "pop %r14\n\t"
        "pop %r12\n\t"
        "pop %r13\n\t"
        "pop %rbx\n\t"
        "ret");
}

} // namespace

std::uint64_t CallSite(std::uint64_t address, const SiteRegisters& registers) {
    // The assembly reads the fields by fixed offsets. These checks turn a reordered SiteRegisters
    // into a compile error instead of values in the wrong registers.
    static_assert(offsetof(SiteRegisters, rbx) == 8 && offsetof(SiteRegisters, r13) == 16);
    static_assert(offsetof(SiteRegisters, r12) == 24 && offsetof(SiteRegisters, r14) == 32);
    static_assert(offsetof(SiteRegisters, rdi) == 40 && offsetof(SiteRegisters, rsi) == 48);
    static_assert(offsetof(SiteRegisters, r9) == 56 && offsetof(SiteRegisters, r15) == 64);
    static_assert(offsetof(SiteRegisters, rbp) == 72);
    return CallWithRegisters(address, &registers);
}

std::vector<Site> GameSites() {
    std::vector<Site> sites;
    for (const Core::Quillmoor::CoopSite& row : Core::Quillmoor::CoopSites()) {
        // Without original bytes there is nothing to place in the image.
        if (row.original.empty()) {
            continue;
        }
        // Patch rows are no code entry, so BuildImage gives them no ending. Hook rows are both
        // entry and hook; other kinds are an entry only and get an ending just when they start
        // with the prologue.
        sites.push_back(Site{std::string(row.name), row.offset, Core::Quillmoor::HexBytes(row.original),
                             row.kind != Core::Quillmoor::CoopSiteKind::Patch,
                             row.kind == Core::Quillmoor::CoopSiteKind::Hook});
    }
    for (const Core::Quillmoor::Coop::TraceSite& row : Core::Quillmoor::Coop::Sites()) {
        const auto signature = row.Signature();
        sites.push_back(Site{std::string(row.name), row.offset, {signature.begin(), signature.end()}, true, true});
    }
    return sites;
}

ImageLayout BuildImage(std::span<const Site> sites) {
    Claims claims;
    // All sites are claimed before any ending, so an ending can never occupy a byte that a later
    // site needs.
    for (const Site& site : sites) {
        claims.Site(site);
    }
    ImageLayout layout;
    // The pointers refer into the caller's span. When two sites share an offset, the first one
    // listed is kept.
    std::map<u64, const Site*> entries; // one per offset, in image order
    for (const Site& site : sites) {
        if (site.code_entry) {
            entries.emplace(site.offset, &site);
        }
    }
    u64 next_counter = kHitCounters;
    for (const auto& [offset, site] : entries) {
        const auto end = InstructionEnd(site->bytes);
        // The site's bytes stay in the image, but without a known instruction end no ending can be
        // placed.
        if (!end) {
            continue;
        }
        const u64 tail_offset = offset + site->bytes.size();
        const std::size_t zeros = *end - site->bytes.size();
        if (StartsFunction(site->bytes)) {
            // The counter slot is used up only when the tail was accepted. A function whose
            // following bytes are taken gets no entry in layout.counters, and Calls reports none
            // for it.
            if (claims.Extra(tail_offset, FunctionTail(tail_offset, zeros, next_counter), site->name)) {
                layout.counters.emplace(offset, next_counter);
                next_counter += sizeof(u64);
            }
        } else if (site->hook) {
            // A hook without the prologue has no frame to undo, so a bare ret follows its
            // completed last instruction.
            std::vector<u8> tail(zeros, 0);
            tail.push_back(kRet);
            claims.Extra(tail_offset, tail, site->name);
        }
    }
    layout.pieces = claims.Pieces();
    return layout;
}

MappedGame::MappedGame(std::span<const Site> sites) : layout_(BuildImage(sites)) {
    image_ = static_cast<u8*>(runtime_low_map(kImageSize, 7));
    code_area_ = static_cast<u8*>(runtime_low_map(kCodeAreaSize, 7));
    if (image_ == nullptr || code_area_ == nullptr) {
        throw std::runtime_error("the low mapping area is taken");
    }
    for (const Piece& piece : layout_.pieces) {
        std::memcpy(image_ + piece.offset, piece.bytes.data(), piece.bytes.size());
    }
    // The split at kCodeSize and the values 5 and 6 match the first two segments WriteBootFile
    // describes.
    qmcoop_note_segment(base(), kCodeSize, 5);
    qmcoop_note_segment(base() + kCodeSize, kImageSize - kCodeSize, 6);
}

// A copy of the current bytes, so later patches do not show in it. The range is not checked:
// offset + count must stay within kImageSize.
std::vector<std::uint8_t> MappedGame::Bytes(std::uint64_t offset, std::size_t count) const {
    return {image_ + offset, image_ + offset + count};
}

// Takes the function's own offset, not the counter's. No value means that the function has no
// counter, which differs from a count of 0.
std::optional<std::uint64_t> MappedGame::Calls(std::uint64_t function_offset) const {
    const auto it = layout_.counters.find(function_offset);
    if (it == layout_.counters.end()) {
        return std::nullopt;
    }
    u64 calls = 0;
    std::memcpy(&calls, image_ + it->second, sizeof(calls));
    return calls;
}

void WriteParamSfo(const std::filesystem::path& app0, std::string_view title_id,
                   std::optional<std::string_view> version) {
    std::filesystem::create_directories(app0 / "sce_sys");
    PSF psf;
    psf.AddString("TITLE_ID", std::string(title_id));
    // Without a version the APP_VER key is left out altogether rather than written empty.
    if (version) {
        psf.AddString("APP_VER", std::string(*version));
    }
    if (!psf.Encode(app0 / "sce_sys" / "param.sfo")) {
        throw std::runtime_error("param.sfo could not be written");
    }
}

// Resets the records of what is installed, not the patched bytes themselves. The list below is
// kept by hand, so a new install flag has to be added here or it carries over into the next test.
void ClearCoopState() {
    namespace Coop = Core::Quillmoor::Coop;
    for (bool* flag : Coop::kCoreBytePatchFlags) {
        *flag = false;
    }
    for (bool* flag : {&Coop::summon_build_host_placement_hook_installed, &Coop::cross_map_guest_handoff_hook_installed,
                       &Coop::summon_reload_state_hook_installed, &Coop::deferred_summon_reload_hook_installed,
                       &Coop::healing_fountain_host_availability_hook_installed, &Coop::world_teardown_hook_installed,
                       &Coop::ghost_death_revive_hook_installed, &Coop::revuzada_travel_hooks_installed,
                       &Coop::stop_request_hook_installed, &Coop::host_death_respawn_hook_installed,
                       &Coop::channel_table_installed, &Coop::team_join_ready, &Coop::enemy_owner_installed}) {
        *flag = false;
    }
    Coop::hit_hooks_installed = false;
    Coop::image_base = 0;
    Coop::coop_features = {};
}

std::uint64_t BootGameSize() {
    // Rounds up to whole pages, so the module behind the game starts on a page boundary: 0x12345
    // becomes 0x13000, while 0x13000 stays as it is.
    return (kImageSize + kPage - 1) / kPage * kPage;
}

void WriteBootFile(const std::filesystem::path& file, std::span<const Site> sites, BootEntry kind) {
    // The linked module: its code page (init, then the entry) and data page
    // (the exit import's slot, then the process parameters).
    const u64 module_code = BootGameSize();
    const u64 module_data = module_code + kPage;
    const u64 entry = module_code + 0x10;
    const u64 exit_slot = module_data;
    const u64 procparam = module_data + 0x40;

    BootTool::BootModel model;
    model.version = 5;
    model.entry_offset = entry;
    model.procparam_offset = procparam;
    // The four segments follow each other without a gap; the second runs up to module_code, which
    // takes in the rounding of the game's size.
    model.segments = {{0, kCodeSize, 5},
                      {kCodeSize, module_code - kCodeSize, 6},
                      {module_code, kPage, 5},
                      {module_data, kPage, 6}};
    model.modules = {BootTool::Module{module_code, 2 * kPage, module_code, 0, 0, 0, 0}};
    model.imports = {BootTool::Nid("exit") + "#q#q"};
    model.relocations = {{exit_slot, 1, 0, 0}};
    model.image_size_field = module_data + kPage;
    BootTool::Layout layout;
    // Serialize also fills the layout. Its image field is the file offset where image offset 0
    // lands, and every write of image data below adds it.
    const std::string header = BootTool::Serialize(model, &layout);

    std::string module(2 * kPage, '\0');
    const u8 init[] = {0x31, 0xC0, kRet}; // xor eax, eax; ret
    std::memcpy(module.data(), init, sizeof(init));
    // push rbp (aligns the stack for the call); xor edi, edi; call [rip + slot]; ud2
    const u64 call_end = entry + 9;
    // The call ends 1 + 2 + 6 = 9 bytes into the entry code, and its displacement counts from
    // there: 0x1000 - 0x19 = 0xFE7.
    const auto slot = static_cast<std::uint32_t>(exit_slot - call_end);
    const u8 entry_code[] = {0x55, 0x31, 0xFF, 0xFF, 0x15, u8(slot), u8(slot >> 8), u8(slot >> 16),
                             u8(slot >> 24), 0x0F, 0x0B};
    // push rbp; call kFaultRoutine; ud2
    const auto routine = static_cast<std::uint32_t>(kFaultRoutine - (entry + 6));
    // This call ends 6 bytes after the entry. For a routine below the entry the subtraction wraps,
    // and its low 32 bits are the negative displacement needed. ud2 traps if the call ever
    // returns.
    const u8 fault_entry[] = {0x55, 0xE8, u8(routine), u8(routine >> 8), u8(routine >> 16), u8(routine >> 24),
                              0x0F, 0x0B};
    if (kind == BootEntry::ReadFault) {
        std::memcpy(module.data() + (entry - module_code), fault_entry, sizeof(fault_entry));
    } else {
        std::memcpy(module.data() + (entry - module_code), entry_code, sizeof(entry_code));
    }
    // mov rax, qword ptr [kFaultAddress]; ret
    const u8 fault_routine[] = {0x48, 0x8B, 0x04, 0x25, u8(kFaultAddress), 0, 0, 0, kRet};
    std::vector<Piece> pieces = BuildImage(sites).pieces;
    if (kind == BootEntry::ReadFault) {
        for (const Piece& piece : pieces) {
            // Half-open ranges: a piece that ends exactly at kFaultRoutine does not collide, one
            // byte more does.
            if (piece.offset < kFaultRoutine + sizeof(fault_routine) &&
                kFaultRoutine < piece.offset + piece.bytes.size()) {
                throw std::runtime_error("a site lies where the fault routine goes");
            }
        }
        // The routine encodes just the low byte of kFaultAddress, so that constant has to stay
        // below 0x100.
        pieces.push_back({kFaultRoutine, {std::begin(fault_routine), std::end(fault_routine)}});
    }
    const std::uint32_t parameters[] = {64, 0, 0, 0, 0x04508101u};
    // The module buffer holds both pages, so the parameters land at index 0x1040, in the data
    // page.
    std::memcpy(module.data() + (procparam - module_code), parameters, sizeof(parameters));

    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        throw std::runtime_error("the boot file could not be created");
    }
    // The writes throw on failure, and the descriptor has to be closed before the exception goes
    // on.
    try {
        WriteAt(fd, 0, header.data(), layout.image);
        // Gaps between the pieces are never written. The file was truncated on opening, so they
        // read as zeros.
        for (const Piece& piece : pieces) {
            WriteAt(fd, layout.image + piece.offset, piece.bytes.data(), piece.bytes.size());
        }
        WriteAt(fd, layout.image + module_code, module.data(), module.size());
        // The same end as the module write above, and the size that image_size_field states,
        // counted from layout.image.
        if (::ftruncate(fd, static_cast<off_t>(layout.image + module_data + kPage)) != 0) {
            throw std::runtime_error("the boot file could not be sized");
        }
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
}

} // namespace CoopGame
