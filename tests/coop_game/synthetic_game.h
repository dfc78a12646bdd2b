#pragma once

// A synthetic Quillmoor game image for the co-op layer's tests: zero except
// for the bytes that the site tables expect. Every row with known bytes of the
// linked co-op site table (the game's own table, or the complete test table of
// qm_coop_complete_sites) and every trace site is written at its offset; a
// hook or call site that starts a function (push rbp; mov rbp, rsp) becomes a
// small real function: its bytes, then an increment of the function's own hit
// counter in the image's data part, then leave and ret. Any other hook site is
// followed by a ret, so that a test can run it by a call (with registers that
// its instructions may use).
//
// The image is about 90 MiB but sparse: mapped memory is touched only where a
// site lies, and a boot file of it leaves holes in the file.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace CoopGame {

/// push rbp; mov rbp, rsp: the common prologue of the image's functions.
inline constexpr std::uint8_t kFramePrologue[] = {0x55, 0x48, 0x89, 0xE5};

/// The image runs to the game's flag word at image + 0x5580334.
inline constexpr std::uint64_t kImageSize = 0x5580338;
/// The game's code lies below this offset, its data above.
inline constexpr std::uint64_t kCodeSize = 0x2100000;
/// The functions' hit counters (8 bytes each, in image order).
inline constexpr std::uint64_t kHitCounters = 0x5400000;
/// The executable block for the hook trampolines, as the runtime host maps it.
inline constexpr std::uint64_t kCodeAreaSize = 0x100000;

/// One place of the image taken from a table.
struct Site {
    std::string name;
    std::uint64_t offset = 0;
    std::vector<std::uint8_t> bytes;
    bool code_entry = false; ///< a hook or call goes there (not a byte patch)
    bool hook = false;       ///< a hook goes there
};

/// The rows with known bytes of the linked co-op site table, then the trace sites.
std::vector<Site> GameSites();

/// A run of bytes of the image.
struct Piece {
    std::uint64_t offset = 0;
    std::vector<std::uint8_t> bytes;
};

struct ImageLayout {
    std::vector<Piece> pieces;
    /// Function offset -> the image offset of its hit counter.
    std::map<std::uint64_t, std::uint64_t> counters;
};

/// The pieces that make the image of these sites. Throws std::runtime_error
/// when two sites ask for different bytes at one place. A function body or a
/// trailing ret that would overwrite another site is left out.
ImageLayout BuildImage(std::span<const Site> sites);

/// The mapped game: image and trampoline block in the low mapping area, as the
/// runtime host places them, both readable, writable and executable. Each call
/// maps a fresh copy. Its two segments (code, data) are noted with
/// qmcoop_note_segment, as start-up does.
class MappedGame {
public:
    explicit MappedGame(std::span<const Site> sites = GameSites());

    std::uint8_t* image() const { return image_; }
    std::uint64_t base() const { return reinterpret_cast<std::uint64_t>(image_); }
    std::uint8_t* code_area() const { return code_area_; }
    std::uint8_t* at(std::uint64_t offset) const { return image_ + offset; }
    std::vector<std::uint8_t> Bytes(std::uint64_t offset, std::size_t count) const;

    /// How often the generated function at this offset ran (none when there is none).
    std::optional<std::uint64_t> Calls(std::uint64_t function_offset) const;
    const ImageLayout& layout() const { return layout_; }

private:
    std::uint8_t* image_ = nullptr;
    std::uint8_t* code_area_ = nullptr;
    ImageLayout layout_;
};

/// Registers for a call of a site.
struct SiteRegisters {
    std::uint64_t rax = 0;
    std::uint64_t rbx = 0;
    std::uint64_t r13 = 0;
    std::uint64_t r12 = 0;
    std::uint64_t r14 = 0;
    std::uint64_t rdi = 0;
    std::uint64_t rsi = 0;
    std::uint64_t r9 = 0;
    std::uint64_t r15 = 0;
    std::uint64_t rbp = 0; ///< 0: the caller's frame pointer stays
};
/// Calls the code at the address with these registers set (callee-saved ones
/// kept for the caller) and returns its rax: a way to run a hook site that
/// reads memory through them.
std::uint64_t CallSite(std::uint64_t address, const SiteRegisters& registers = {});

/// sce_sys/param.sfo in the folder (made if missing) through the project's PSF
/// writer: TITLE_ID, and APP_VER unless none is given.
void WriteParamSfo(const std::filesystem::path& app0, std::string_view title_id,
                   std::optional<std::string_view> version);

/// What the boot file's entry does once start-up (and the co-op install) is done.
enum class BootEntry {
    Exit,      ///< calls the guest's exit(0)
    ReadFault, ///< calls the image's routine at kFaultRoutine, which reads kFaultAddress
};
/// A routine in the game's code part: mov rax, [kFaultAddress]; ret.
inline constexpr std::uint64_t kFaultRoutine = kCodeSize - 0x40;
inline constexpr std::uint64_t kFaultAddress = 0x18;

/// A boot file ("QMPROBE5") of the image of these sites with one linked module
/// after it, whose entry does what `entry` says. The game image part is
/// kImageSize rounded up to a page; the file is sparse.
void WriteBootFile(const std::filesystem::path& file, std::span<const Site> sites = GameSites(),
                   BootEntry entry = BootEntry::Exit);

/// Puts the co-op layer's process-wide install state back to its start: every
/// installed flag cleared, no image base, an empty feature report. Hooks
/// placed in earlier images stay where they are.
void ClearCoopState();

/// The game part of a boot file's image: the size that start-up hands the co-op layer.
std::uint64_t BootGameSize();

} // namespace CoopGame
