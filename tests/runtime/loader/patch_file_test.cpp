/*
 * Builds patch files for the probe program, passes them with --patches and checks that a sound one
 * takes effect before the entry runs and a bad one stops the start. Table rows hold functions of a
 * ProbeLayout, because the offsets they need come from the probe's symbols, segments and
 * relocations. Sound patches are judged by the runtime's summary line and by the text the guest
 * prints through its probe_text pointer. Refused ones are judged by exit code 1, the complete
 * error stream and the absence of the entry message.
 */
#include <gtest/gtest.h>

#include <functional>

#include "probe_fixture.h"

namespace {

using BootTool::PatchModel;
using BootTool::Word;

// Pointers in a patch are written relative to this base, while the offsets of the writes are plain
// image offsets. A pointer to image offset 0x2010 is thus stored as 0x402010.
constexpr std::uint64_t kLinkBase = 0x400000;

// Keeps the probe together with the questions asked about it, so that a patch and the program it
// is run on share one layout.
struct ProbeLayout {
    BootTool::ElfProgram probe = LoaderTest::Probe();
    // Gives an image offset; at() throws on an unknown name, so a renamed symbol fails the test.
    std::uint64_t Symbol(const std::string& name) const { return probe.symbols.at(name).value; }
    // Offset of the first relocation of kind 1, or 0 if there is none; the import_slot row needs
    // the probe to have one.
    std::uint64_t ImportSlot() const {
        for (const BootTool::Relocation& r : probe.model.relocations) {
            if (r.kind == 1) {
                return r.offset;
            }
        }
        return 0;
    }
    // The reference points into `probe` and lives only as long as this layout. If no segment
    // matches, the first one is returned, so the list must not be empty.
    const BootTool::Segment& FirstSegment(bool executable) const {
        for (const BootTool::Segment& s : probe.model.segments) {
            if (((s.flags & 1) != 0) == executable) {
                return s;
            }
        }
        return probe.model.segments.front();
    }
    // Rounds the segment's end up to a page boundary: offset 0x1000 with size 0x234 gives 0x2000.
    // An end already on a boundary stays, which means no padding.
    std::uint64_t PaddingEnd(const BootTool::Segment& s) const {
        return (s.offset + s.size + 4095) / 4096 * 4096;
    }
};

// The directory is removed on return, after the run has finished; only the captured result leaves
// the function.
QmTest::ProcessResult RunPatched(const ProbeLayout& layout, const std::string& patch_bytes) {
    QmTest::TempDir dir;
    const std::string patch = (dir / "patch.bin").string();
    QmTest::WriteFile(patch, patch_bytes);
    return LoaderTest::Run(dir, layout.probe.model, {"--patches", patch});
}

struct Applied {
    const char* name;
    // A function rather than a finished model, since the table is built before a test has a
    // layout.
    std::function<PatchModel(const ProbeLayout&)> patch;
    const char* summary;
    const char* text;
};

class PatchFile : public testing::TestWithParam<Applied> {};

TEST_P(PatchFile, IsAppliedBeforeTheEntry) {
    const Applied c = GetParam();
    const ProbeLayout layout;
    const QmTest::ProcessResult r = RunPatched(layout, BootTool::SerializePatch(c.patch(layout)));
    ASSERT_EQ(r.exit_code, 7) << r.out << r.err;
    EXPECT_NE(r.out.find(c.summary), std::string::npos) << r.out;
    // The newline is part of the match, so text left over after the patched bytes would fail.
    EXPECT_NE(r.out.find(std::string("probe: text=") + c.text + "\n"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Writes, PatchFile,
    testing::Values(
        Applied{"rebases_a_pointer",
                [](const ProbeLayout& l) {
                    // The write covers the whole pointer slot, which has a relocation. The runtime
                    // must turn the link address into the loaded one, hence one rebased pointer,
                    // and the guest then prints the other string.
                    return PatchModel{kLinkBase,
                                      {{l.Symbol("probe_text"),
                                        Word(kLinkBase + l.Symbol("probe_text_patched"))}}};
                },
                "Patches: 1 writes, 8 bytes applied, 1 pointers rebased\n", "patched"},
        Applied{"writes_plain_bytes",
                [](const ProbeLayout& l) {
                    // Eight letters replace eight, so the string's terminator survives. No
                    // relocation lies there, hence no rebased pointer.
                    return PatchModel{kLinkBase, {{l.Symbol("probe_text_original"), "ORIGINAL"}}};
                },
                "Patches: 1 writes, 8 bytes applied, 0 pointers rebased\n", "ORIGINAL"},
        Applied{"fills_code_padding",
                [](const ProbeLayout& l) {
                    const std::uint64_t end = l.PaddingEnd(l.FirstSegment(true));
                    // The first write ends exactly at the end of the padding, the furthest a patch
                    // may reach. The second puts "o" over the same letter, so the text stays
                    // "original" while the totals become 2 writes and 8 + 1 = 9 bytes.
                    return PatchModel{kLinkBase, {{end - 8, std::string(8, '\xCC')},
                                                  {l.Symbol("probe_text_original"), "o"}}};
                },
                "Patches: 2 writes, 9 bytes applied, 0 pointers rebased\n", "original"}),
    [](const testing::TestParamInfo<Applied>& info) { return std::string(info.param.name); });

struct Refused {
    const char* name;
    // Returns raw file bytes, not a model, so that rows can cut the file short or add to it.
    std::function<std::string(const ProbeLayout&)> file;  ///< empty: no file at all
    const char* message;
    const char* reason = nullptr;  ///< in the line naming the file, when not the message
};

class BrokenPatchFile : public testing::TestWithParam<Refused> {};

// Each refusal names the file, what is wrong with it and the fix on the line
// before the error.
TEST_P(BrokenPatchFile, StopsWithItsMessage) {
    const Refused c = GetParam();
    const ProbeLayout layout;
    QmTest::TempDir dir;
    const std::string patch = (dir / "patch.bin").string();
    // An empty function means that nothing is written, and the path given to the runtime does not
    // exist.
    if (c.file) {
        QmTest::WriteFile(patch, c.file(layout));
    }
    const QmTest::ProcessResult r = LoaderTest::Run(dir, layout.probe.model, {"--patches", patch});
    EXPECT_EQ(r.exit_code, 1) << r.out;
    const std::string fix = c.file ? "use the patch file made for this boot file, or leave --patches out"
                                   : "check the --patches path, or leave the option out";
    // `reason` replaces the message only in the line naming the file. The "missing" row expects
    // "No such file or directory" there but "invalid patch file" after ERROR.
    EXPECT_EQ(r.err, "Runtime: patch file " + patch + ": " + (c.reason ? c.reason : c.message) + "; " +
                         fix + "\nERROR: " + c.message + "\n");
    // A refused patch must stop the start before any call to the entry.
    EXPECT_EQ(r.out.find("Entering original x86-64 code"), std::string::npos);
}

// Serialises a patch with a single write. It checks neither offset nor length, so bad values reach
// the runtime as they are.
std::string One(std::uint64_t offset, std::string bytes) {
    return BootTool::SerializePatch(PatchModel{kLinkBase, {{offset, std::move(bytes)}}});
}

INSTANTIATE_TEST_SUITE_P(
    Messages, BrokenPatchFile,
    testing::Values(
        Refused{"missing", {}, "invalid patch file", "No such file or directory"},
        Refused{"other_magic",
                [](const ProbeLayout&) {
                    PatchModel p{kLinkBase, {}};
                    p.magic = "QMPATCH1";
                    return BootTool::SerializePatch(p);
                },
                "invalid patch file", "not a patch file (no QMPATCH2 at its start)"},
        Refused{"short_header",
                [](const ProbeLayout&) { return std::string("QMPATCH2\0\0\0\0", 12); },
                "truncated boot file"},
        Refused{"short_write_header",
                [](const ProbeLayout&) {
                    // The count promises one write but only a single word follows, so the file
                    // ends inside that write's header.
                    PatchModel p{kLinkBase, {}};
                    p.write_count_field = 1;
                    return BootTool::SerializePatch(p) + Word(0x2000);
                },
                "truncated boot file"},
        Refused{"empty_write",
                [](const ProbeLayout& l) { return One(l.Symbol("probe_text_original"), ""); },
                "bad patch entry"},
        Refused{"write_of_4097_bytes",
                [](const ProbeLayout& l) { return One(0, std::string(4097, 'x')); },
                "bad patch entry"},
        Refused{"past_code_padding",
                [](const ProbeLayout& l) {
                    // Nine bytes from eight before the padding's end overrun it by one;
                    // fills_code_padding shows that eight are accepted.
                    return One(l.PaddingEnd(l.FirstSegment(true)) - 8, std::string(9, '\x90'));
                },
                "bad patch entry"},
        Refused{"data_padding",
                [](const ProbeLayout& l) {
                    // Padding is open to patches only behind code: the first byte after a segment
                    // that is not executable is already refused.
                    const BootTool::Segment& s = l.FirstSegment(false);
                    return One(s.offset + s.size, "x");
                },
                "bad patch entry"},
        Refused{"bytes_cut_short",
                [](const ProbeLayout& l) {
                    // The write still announces eight bytes but seven are left. This counts as a
                    // bad entry, not as a truncated file.
                    std::string file = One(l.Symbol("probe_text_original"), "ORIGINAL");
                    file.pop_back();
                    return file;
                },
                "bad patch entry"},
        Refused{"half_a_relocation_slot",
                [](const ProbeLayout& l) {
                    // Begins in the middle of the pointer slot and so covers only its upper four
                    // bytes; a relocated slot must be written whole.
                    return One(l.Symbol("probe_text") + 4, std::string(8, '\0'));
                },
                "patch overlaps a relocation"},
        Refused{"import_slot",
                [](const ProbeLayout& l) { return One(l.ImportSlot(), Word(kLinkBase)); },
                "patch overlaps a relocation"},
        Refused{"pointer_below_link_base",
                [](const ProbeLayout& l) { return One(l.Symbol("probe_text"), Word(kLinkBase - 8)); },
                "patch writes a pointer outside the image"},
        Refused{"pointer_past_image",
                [](const ProbeLayout& l) {
                    // The image size is added to the link base because the limit applies to the
                    // offset that remains once the base is taken off.
                    return One(l.Symbol("probe_text"),
                               Word(kLinkBase + l.probe.model.image.size() + 0x10000));
                },
                "patch writes a pointer outside the image"},
        Refused{"trailing_data",
                [](const ProbeLayout& l) { return One(l.Symbol("probe_text_original"), "o") + "x"; },
                "trailing data in patch file"}),
    [](const testing::TestParamInfo<Refused>& info) { return std::string(info.param.name); });

} // namespace
