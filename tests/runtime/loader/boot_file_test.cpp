/*
 * Starts the runtime on a small guest program, sound or damaged on purpose, and judges each run by
 * its exit code and by the text on its two output streams. A case builds a model with Probe(),
 * alters it in memory and passes it with a temporary directory to LoaderTest::Run; the
 * missing-file case calls RunRunner directly. Damaged models must end with exit code 1 and an
 * exact error text. Sound ones run guest code whose exit status becomes that of the process, and
 * whose "probe:" lines report what it found. Those lines and the runtime's own messages are
 * matched literally, so a change of wording there must be made here too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "boot_tool/variants.h"
#include "probe_fixture.h"

namespace {

using LoaderTest::Probe;


bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// One damaged boot file and the error it must draw. `variant` is both the key for ApplyVariant and
// the source of the test's name, so it must be unique in the table. `message` goes without the
// "ERROR: " prefix and the newline, which the test adds.
struct Broken {
    const char* variant;
    const char* message;
    bool entered = false;  ///< the failure comes after the entry was called
    /// The file's contents are at fault: a line before the error names the
    /// file and the fix. Not so for what the game's own code does.
    bool named = true;
};

class BrokenBootFile : public testing::TestWithParam<Broken> {};

TEST_P(BrokenBootFile, StopsWithItsMessage) {
    const Broken c = GetParam();
    BootTool::ElfProgram probe = Probe();
    // Stops here on a variant name that ApplyVariant does not accept; going on would run a probe
    // without the intended damage and report a confusing exit code.
    ASSERT_TRUE(BootTool::ApplyVariant(probe.model, c.variant));
    QmTest::TempDir dir;
    const QmTest::ProcessResult r = LoaderTest::Run(dir, probe.model);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    // The runtime prints the path it was given, so the expected text is built from this run's
    // directory and the file name probe.bin.
    const std::string named = "Runtime: boot file " + (dir / "probe.bin").string() + ": " + c.message +
                              "; prepare the boot file again with prepare.py (an outside tool, not part of this system)\n";
    // The whole error stream is compared, so one extra or repeated line fails the test. With
    // `named` false only the ERROR line may appear.
    EXPECT_EQ(r.err, (c.named ? named : "") + "ERROR: " + c.message + "\n");
    // Compares two truth values, so it also fails when the entry was called but should not have
    // been. For rows with `entered` false it shows that loading stopped before the entry.
    EXPECT_EQ(Has(r.out, "Entering original x86-64 code"), c.entered) << r.out;
}

// Rows with the same message reach it through different damage, such as module counts 0 and 17,
// both "invalid module count". The last two rows clear `named` because guest code misbehaves in a
// well-formed file: module-init-fails stops before the entry, while entry-returns sets `entered`,
// as the entry must have run to return.
INSTANTIATE_TEST_SUITE_P(
    Messages, BrokenBootFile,
    testing::Values(Broken{"bad-signature", "bad boot file signature"},
                    Broken{"truncated-header", "truncated boot file"},
                    Broken{"unknown-capabilities", "unknown runtime capabilities"},
                    Broken{"too-many-segments", "boot file limits exceeded"},
                    Broken{"image-too-large", "boot file limits exceeded"},
                    Broken{"entry-outside-image", "boot file limits exceeded"},
                    Broken{"module-count-0", "invalid module count"},
                    Broken{"module-count-17", "invalid module count"},
                    Broken{"tls-alignment-24", "invalid eboot TLS metadata"},
                    Broken{"tls-larger-than-1mib", "invalid eboot TLS metadata"},
                    Broken{"module-tls-id-1", "invalid linked module metadata"},
                    Broken{"module-tls-id-8", "invalid linked module metadata"},
                    Broken{"module-init-outside-module", "invalid linked module metadata"},
                    Broken{"binding-count-above-imports", "invalid binding count"},
                    Broken{"duplicate-binding", "invalid native binding"},
                    Broken{"unaligned-segment", "bad segment"},
                    Broken{"segment-flags-8", "bad segment"},
                    Broken{"segment-past-image", "bad segment"},
                    Broken{"truncated-names", "truncated import names"},
                    Broken{"unterminated-name", "unterminated import name"},
                    Broken{"relocation-kind-3", "bad relocation"},
                    Broken{"relocation-outside-segments", "bad relocation"},
                    Broken{"relocation-slot-one-byte-past-segment", "bad relocation"},
                    Broken{"function-import-addend", "bad relocation"},
                    Broken{"data-import-addend-page", "bad relocation"},
                    Broken{"import-index-outside", "bad relocation"},
                    Broken{"relocation-slot-twice", "overlapping relocations"},
                    Broken{"relocation-slots-overlap", "overlapping relocations"},
                    Broken{"relocation-slots-overlap-in-order", "overlapping relocations"},
                    Broken{"relocation-slots-overlap-out-of-order", "overlapping relocations"},
                    Broken{"truncated-relocations", "truncated boot file"},
                    Broken{"unmapped-module-init", "unmapped module metadata"},
                    Broken{"unmapped-procparam", "unmapped procparam"},
                    Broken{"unmapped-native-export", "unmapped native export"},
                    Broken{"unmapped-main-tls", "unmapped eboot TLS template"},
                    Broken{"noaccess-main-tls", "unmapped eboot TLS template"},
                    Broken{"noaccess-module-tls", "unmapped module metadata"},
                    Broken{"noaccess-procparam", "unmapped procparam"},
                    Broken{"procparam-page-taken-by-noaccess-segment", "unmapped procparam"},
                    Broken{"noaccess-native-data", "unmapped native export"},
                    Broken{"native-function-not-executable", "native function is not executable"},
                    Broken{"image-extra-byte", "incorrect memory image size"},
                    Broken{"image-short-byte", "incorrect memory image size"},
                    Broken{"native-kind-mismatch", "native export kind/range mismatch"},
                    Broken{"entry-not-executable", "entry is not executable"},
                    Broken{"module-init-not-executable", "module init is not executable"},
                    Broken{"module-init-fails", "module initializer failed", false, false},
                    Broken{"entry-returns", "entry unexpectedly returned", true, false}),
    [](const testing::TestParamInfo<Broken>& info) {
        // GoogleTest accepts only letters, digits and underscores in parameter names, so
        // "module-count-17" becomes "module_count_17". Two variants that differ only in '-'
        // against '_' would clash.
        std::string name = info.param.variant;
        for (char& ch : name) {
            ch = ch == '-' ? '_' : ch;
        }
        return name;
    });

TEST(BootFile, MissingFileIsReported) {
    const QmTest::TempDir dir;
    // Passes the arguments by hand because no boot file may exist for this case; the user
    // directory still lies in the temporary one.
    const QmTest::ProcessResult r =
        LoaderTest::RunRunner({"/nonexistent/boot.bin", "--cpu-only", "--user", (dir / "user").string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Runtime: boot file /nonexistent/boot.bin: No such file or directory"
                     "; boot files are made by prepare.py, an outside tool that is not part of this system\n"
                     "ERROR: cannot open boot file; run prepare.py first\n");
}

// Lines of /proc/PID/maps as the probe printed them: start, end, permissions.
struct MapLine {
    // The range is half open, as the kernel prints it: `end` is the first address after the
    // mapping.
    std::uint64_t start;
    std::uint64_t end;
    // Four characters as in the maps file: r, w and x or '-', then p for a private mapping.
    std::string perms;
};

// Takes the lines between the probe's two markers. The begin marker must be present: without it
// find() gives npos and substr() throws, so callers first check that the probe ran to its end.
std::vector<MapLine> ParseMaps(const std::string& out) {
    std::vector<MapLine> lines;
    std::istringstream in(out.substr(out.find("probe: maps begin")));
    std::string line;
    // Drops the begin marker itself.
    std::getline(in, line);
    while (std::getline(in, line) && line != "probe: maps end") {
        // These are unsigned long long because %llx demands exactly that type, which std::uint64_t
        // need not be.
        unsigned long long start = 0, end = 0;
        char perms[8] = {};
        // Three converted fields make a valid line; the offset, inode and path after them are
        // ignored. "00400000-00401000 r-xp ..." gives 0x400000, 0x401000 and "r-xp". The width in
        // %4s keeps the text and its terminator within `perms`.
        if (std::sscanf(line.c_str(), "%llx-%llx %4s", &start, &end, perms) == 3) {
            lines.push_back({start, end, perms});
        }
    }
    return lines;
}

// An address equal to one mapping's end belongs to the next. For a hole the result is a word that
// no permission string can equal, so a comparison fails and shows why.
std::string PermsAt(const std::vector<MapLine>& maps, std::uint64_t address) {
    for (const MapLine& m : maps) {
        if (address >= m.start && address < m.end) {
            return m.perms;
        }
    }
    return "unmapped";
}

// Turns segment flags into the text of the maps file: 1 is execute, 2 write, 4 read. Execute or
// write brings read with it, so bit 4 decides only when both others are clear. Thus 5 gives
// "r-xp", 2 and 6 both give "rw-p", 4 gives "r--p" and 0 gives "---p".
std::string ExpectedPerms(std::uint64_t flags) {
    if ((flags & 1) != 0) {
        return (flags & 2) != 0 ? "rwxp" : "r-xp";
    }
    if ((flags & 2) != 0) {
        return "rw-p";
    }
    return (flags & 4) != 0 ? "r--p" : "---p";
}

TEST(BootFile, ProbeReachesItsEntryWithDeclaredProtections) {
    BootTool::ElfProgram probe = Probe();
    // A page that no segment covers ends up with no access.
    const std::uint64_t uncovered = BootTool::AppendPage(probe.model, std::nullopt);
    QmTest::TempDir dir;
    const QmTest::ProcessResult r = LoaderTest::Run(dir, probe.model);
    // 7 is the status guest_main passes to exit as its last act, so the output is complete from
    // here on and can be parsed.
    ASSERT_EQ(r.exit_code, 7) << r.out << r.err;
    EXPECT_EQ(r.err, "");

    // Read after the extra page was appended, so the sizes and counts expected below describe the
    // file that actually ran.
    const auto& m = probe.model;
    // The order is the point: mapping and relocation, then the module initialiser, then the entry,
    // then the guest's own checks. Entries that join two lines also demand that nothing is printed
    // between them.
    const std::string lines[] = {
        "Guest TCB loads redirected to the TEB TLS slot: 1\n",
        "Mapped " + std::to_string(m.image.size()) + " bytes, " + std::to_string(m.segments.size()) +
            " segments; applied " + std::to_string(m.relocations.size()) + " relocations\n",
        "Starting linked module 0 at image offset 0x",
        "probe: module initialiser ran\nModule 0 initializer returned 0\n",
        "Entering original x86-64 code at guest offset 0x",
        "probe: entered\n",
        "probe: argument /app0/eboot.bin\n",
        "Runtime: process finalizer callback reached\n",
        "probe: tcb ok\nprobe: tls ok\n",
        "probe: text=original\n",
        "probe: data imports ok\n",
        "Runtime: guest requested exit(7)\n",
    };
    // Each search starts where the previous entry was found, so an entry that appears only earlier
    // counts as missing. Other output may stand between entries. Starting at the match rather than
    // after it is enough, since no entry is a prefix of another.
    std::size_t at = 0;
    for (const std::string& line : lines) {
        const std::size_t found = r.out.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing in order: " << line << "\n" << r.out;
        at = found;
    }

    // Segment offsets are relative to the image but the maps hold absolute addresses, so the base
    // the probe printed links the two. %llx accepts the 0x prefix.
    unsigned long long base = 0;
    ASSERT_EQ(std::sscanf(r.out.c_str() + r.out.find("probe: image base "), "probe: image base %llx",
                          &base),
              1);
    const std::vector<MapLine> maps = ParseMaps(r.out);
    for (const BootTool::Segment& s : m.segments) {
        // Checks page by page because one segment may be spread over several mappings. A last page
        // that is only partly filled is checked as well.
        for (std::uint64_t page = s.offset; page < s.offset + s.size; page += BootTool::kPage) {
            EXPECT_EQ(PermsAt(maps, base + page), ExpectedPerms(s.flags)) << "image page 0x" << std::hex
                                                                          << page;
        }
    }
    // The page must be mapped without access; a hole in the address space would give "unmapped"
    // and fail.
    EXPECT_EQ(PermsAt(maps, base + uncovered), "---p");
}

// The relocation table in any order gives the same start.
TEST(BootFile, RelocationsInReverseOrderBindTheSame) {
    BootTool::ElfProgram probe = Probe();
    auto& relocations = probe.model.relocations;
    // With fewer than two relocations a change of order would prove nothing.
    ASSERT_GE(relocations.size(), 2u);
    // Sorts by falling offset instead of reversing, so the order does not depend on how the
    // probe's table was built.
    std::sort(relocations.begin(), relocations.end(),
              [](const BootTool::Relocation& a, const BootTool::Relocation& b) { return a.offset > b.offset; });
    QmTest::TempDir dir;
    const QmTest::ProcessResult r = LoaderTest::Run(dir, probe.model);
    ASSERT_EQ(r.exit_code, 7) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    // The full count shows that no relocation was dropped because of the order.
    EXPECT_TRUE(Has(r.out, "applied " + std::to_string(relocations.size()) + " relocations\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "probe: data imports ok\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "probe: tcb ok\nprobe: tls ok\n")) << r.out;
}

struct VersionCase {
    const char* name;
    unsigned version;
    std::uint64_t capabilities;
    bool strict_imports;
    // 5 is the status probe_exit_now passes to exit; 20 is expected where the runtime stops at
    // that import instead.
    int exit_code;
    bool modules_start;
};

class BootFileVersion : public testing::TestWithParam<VersionCase> {};

// The probe calls exit at once: it is bound only with the native runtime.
TEST_P(BootFileVersion, BindsExitOnlyWithTheNativeRuntime) {
    const VersionCase c = GetParam();
    BootTool::ElfProgram probe = Probe(c.version, c.capabilities, "probe_exit_now");
    QmTest::TempDir dir;
    std::vector<std::string> extra;
    if (c.strict_imports) {
        extra.push_back("--strict-imports");
    }
    const QmTest::ProcessResult r = LoaderTest::Run(dir, probe.model, extra);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    // The guest prints this just before the call, so even the runs that end with 20 prove that the
    // entry executed.
    EXPECT_TRUE(Has(r.out, "probe: calling exit\n")) << r.out;
    EXPECT_EQ(Has(r.out, "Module 0 initializer returned 0\n"), c.modules_start) << r.out;
    if (c.exit_code == 20) {
        // The text breaks off before the index number, so the import's position in the table does
        // not matter.
        EXPECT_TRUE(Has(r.out, "STOP: first unsupported PS4 import: uMei1W9uyNo#q#q (index "))
            << r.out;
        EXPECT_TRUE(Has(r.out, "Original guest entry instructions executed; game initialization is "
                               "incomplete.\n"));
    } else {
        EXPECT_TRUE(Has(r.out, "Runtime: guest requested exit(5)\n")) << r.out;
    }
}

// probe2 and probe2_no_runtime differ only in the capabilities, which shows that they decide
// whether exit is bound. Version 1 stops at exit even with them set. Module initialisers are
// expected from version 3 on, and probe5_strict expects --strict-imports to take away both the
// module start and the binding.
INSTANTIATE_TEST_SUITE_P(Versions, BootFileVersion,
                         testing::Values(VersionCase{"probe1", 1, 1, false, 20, false},
                                         VersionCase{"probe2", 2, 1, false, 5, false},
                                         VersionCase{"probe2_no_runtime", 2, 0, false, 20, false},
                                         VersionCase{"probe3", 3, 1, false, 5, true},
                                         VersionCase{"probe4", 4, 1, false, 5, true},
                                         VersionCase{"probe5", 5, 1, false, 5, true},
                                         VersionCase{"probe5_strict", 5, 1, true, 20, false}),
                         [](const testing::TestParamInfo<VersionCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(BootFile, NativeBindingGivesAnUnboundDataImportItsImageAddress) {
    BootTool::ElfProgram probe = Probe();
    BootTool::BootModel& m = probe.model;
    // Symbol values serve as image offsets here; this string is just a known place to bind to.
    const std::uint64_t target = probe.symbols.at("probe_text_patched").value;
    const std::uint64_t import = BootTool::AddImport(m, BootTool::Nid("probe_data_a") + "#q#q");
    // Only probe_data_a is bound, so probe_data_b keeps its no-access page.
    m.modules.front().offset = 0;
    // The module now spans the whole image, so the binding's target lies inside it.
    m.modules.front().size = m.image.size();
    m.bindings = {{import, target, 2}};
    QmTest::TempDir dir;
    const QmTest::ProcessResult r = LoaderTest::Run(dir, m);
    EXPECT_EQ(r.exit_code, 7) << r.err;
    EXPECT_TRUE(Has(r.out, "native bindings=1\n")) << r.out;
    char expected[64];
    // The probe prints the address less its image base, so the expected number is the offset
    // itself: a target of 0x3010 would read 0x0000000000003010.
    std::snprintf(expected, sizeof(expected), "probe: data a at 0x%016llx\n",
                  static_cast<unsigned long long>(target));
    EXPECT_TRUE(Has(r.out, expected)) << r.out;
    // The probe prints this only if both data addresses are multiples of 4096 and differ. The
    // bound import now points at a string inside the image, so the line must be absent.
    EXPECT_FALSE(Has(r.out, "probe: data imports ok\n"));
}

TEST(BootFile, ThreadPointerLoadAcrossASegmentEndIsKept) {
    BootTool::ElfProgram probe = Probe(5, 1, "probe_exit_now");
    // Two loads in a new executable page: one whole, one whose last byte lies
    // past the segment's end.
    const std::string load("\x65\x48\x8B\x04\x25\x00\x00\x00\x00", 9);
    // Flags 5 make the page readable and executable. `load` was built with an explicit length
    // because it contains zero bytes, at which a plain C string would end.
    const std::uint64_t page = BootTool::AppendPage(probe.model, 5, load);
    // Puts the first eight bytes of the second load into the last eight of the page; equal lengths
    // keep the image size unchanged.
    probe.model.image.replace(page + BootTool::kPage - 8, 8, load.substr(0, 8));
    // The ninth byte goes on the end of the image, just past the new segment.
    probe.model.image.push_back(load[8]);
    // That byte and kPage - 1 zeros make one whole page, so the image grows by full pages.
    probe.model.image.resize(probe.model.image.size() + BootTool::kPage - 1, '\0');
    QmTest::TempDir dir;
    const QmTest::ProcessResult r = LoaderTest::Run(dir, probe.model);
    EXPECT_EQ(r.exit_code, 5) << r.err;
    // The probe's own load and the whole one of the new page.
    EXPECT_TRUE(Has(r.out, "Guest TCB loads redirected to the TEB TLS slot: 2\n")) << r.out;
}

} // namespace
