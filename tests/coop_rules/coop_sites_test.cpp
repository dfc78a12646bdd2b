// The site and feature tables, their matching rules, the patch lists, the JSON
// dump (read back by jq), and the x86-64 bytes of the patches and the branch
// decoders (checked with llvm-mc and llvm-objdump).

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "model/rules/coop_feature_report.h"
#include "model/rules/coop_sites.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "x86_disassembly.h"

namespace {

using namespace Core::Quillmoor;

using CoopRulesTest::Disassemble;
using CoopRulesTest::DisassembleOne;
using CoopRulesTest::Disassembly;
using CoopRulesTest::HexText;
using CoopRulesTest::kLlvmMc;

// Absolute tool paths: the tests start the tools from these places and assert a zero exit code
// before they read the output. The objdump text is parsed by a regular expression that expects the
// spellings callq and jmp, so pointing this at another release means checking that expression too.
constexpr const char* kLlvmObjdump = "/usr/bin/llvm-objdump-14";
constexpr const char* kJq = "/usr/bin/jq";

// One walk over the table collects the kinds, the names and the features in order of appearance,
// and the totals are compared afterwards. Adding or removing a row means changing the counts here,
// in the pattern test if its bytes are known, and in the JSON test.
TEST(CoopSites, TableShape) {
    const auto sites = CoopSites();
    const auto features = CoopFeatures();
    // The kind counts below add up to the same total: 51 + 134 + 33 = 218.
    ASSERT_EQ(sites.size(), 218u);
    ASSERT_EQ(features.size(), 67u);
    std::map<CoopSiteKind, int> kinds;
    std::set<std::string_view> names;
    std::vector<std::string_view> order;
    for (const CoopSite& site : sites) {
        ++kinds[site.kind];
        // Rows are looked up by name, so a second row of the same name could not be told from the
        // first. The insert reports such a duplicate through its second value.
        EXPECT_TRUE(names.insert(site.name).second) << site.name;
        ASSERT_NE(FindCoopFeature(site.feature), nullptr) << site.name;
        if (order.empty() || order.back() != site.feature) {
            // The rows of one feature stand together.
            EXPECT_EQ(std::count(order.begin(), order.end(), site.feature), 0) << site.feature;
            // Reached only where the feature differs from that of the row before, so the list gets
            // one entry per run of rows.
            order.push_back(site.feature);
        }
        // Rows whose bytes are unknown carry an empty text and skip the format checks.
        if (!site.original.empty()) {
            // Two digits a byte with one space between take 3n - 1 characters for n bytes, so the
            // remainder is 2: "0F 87" has 5 characters. A trailing or doubled space would break
            // this.
            EXPECT_EQ(site.original.size() % 3, 2u) << site.name;
            EXPECT_EQ(site.original.find('?'), std::string_view::npos) << site.name;
            EXPECT_NE(site.offset, 0u) << site.name;
        }
        if (site.kind == CoopSiteKind::Patch) {
            // A patch overwrites bytes in place, so the replacement has to be as long as what it
            // replaces. With the fixed text format, equal text length means an equal number of
            // bytes.
            EXPECT_EQ(site.patched.size(), site.original.size()) << site.name;
        } else {
            EXPECT_TRUE(site.patched.empty()) << site.name;
        }
        // Compares two truth values, so it holds both ways: a sign timer row must have variants
        // and a row of another feature must have none.
        EXPECT_EQ(site.variants.empty(), site.feature != "sign timers") << site.name;
    }
    EXPECT_EQ(kinds[CoopSiteKind::Patch], 51);
    EXPECT_EQ(kinds[CoopSiteKind::Hook], 134);
    EXPECT_EQ(kinds[CoopSiteKind::Call], 33);
    EXPECT_EQ(order.size(), 67u); // every feature has its sites
    EXPECT_EQ(std::count_if(features.begin(), features.end(), [](const CoopFeature& f) { return f.required; }), 10);
    // The first and last names pin the order of the feature table, which the JSON test also relies
    // on when it picks a feature by index.
    EXPECT_EQ(features.front().name, "revuzada core");
    EXPECT_EQ(features.back().name, "boss tempo");
    // The item checks are named after their own offsets.
    for (const CoopSite& site : sites) {
        // The name repeats the offset as at least eight uppercase hex digits, so moving such a row
        // means renaming it as well.
        if (site.feature == "item diagnostics") {
            EXPECT_EQ(site.name, fmt::format("item check 0x{:08X}", site.offset));
        }
    }
}

TEST(CoopSites, HexPatterns) {
    // A wildcard still takes up one byte, as zero, so the result keeps the length of the pattern.
    EXPECT_EQ(HexBytes("0F 87 ??"), (std::vector<u8>{0x0F, 0x87, 0x00}));
    EXPECT_EQ(HexBytes("ab Cd"), (std::vector<u8>{0xAB, 0xCD}));
    // A character that is no hex digit counts as zero and raises no error, so a typing mistake in
    // a pattern shows up only as wrong bytes.
    EXPECT_EQ(HexBytes("0G zz"), (std::vector<u8>{0x00, 0x00}));
    EXPECT_TRUE(HexBytes("").empty());
    // A single digit is no whole byte and gives nothing.
    EXPECT_TRUE(HexBytes("A").empty());

    // A seven-byte store whose last four bytes are a little-endian float: 00 00 20 41 is
    // 0x41200000, which is 10.0.
    const std::vector<u8> ten{0xC7, 0x47, 0x28, 0x00, 0x00, 0x20, 0x41};
    EXPECT_TRUE(MatchesHexPattern(ten, "C7 47 28 ?? ?? ?? ??"));
    // The same store with 5.0 (0x40A00000) written out in full: without wildcards the value counts
    // too.
    EXPECT_FALSE(MatchesHexPattern(ten, "C7 47 28 00 00 A0 40"));
    // The span has to be exactly as long as the pattern. One byte less fails here and one byte
    // more fails below, even where the shared bytes agree.
    EXPECT_FALSE(MatchesHexPattern(std::span(ten).first(6), "C7 47 28 ?? ?? ?? ??"));
    std::vector<u8> longer = ten;
    longer.push_back(0);
    EXPECT_FALSE(MatchesHexPattern(longer, "C7 47 28 ?? ?? ?? ??"));
    // At this level an empty pattern does match an empty span, so the rule that a row without
    // bytes never matches has to come from MatchesCoopSite.
    EXPECT_TRUE(MatchesHexPattern({}, ""));

    // The last field lists further accepted patterns, split at the bar. The bar at the end adds no
    // empty pattern, which would otherwise match an empty span.
    CoopSite site{"x", "y", CoopSiteKind::Hook, 1, "90", "", "C3|CC 90|"};
    EXPECT_EQ(AcceptedVariants(site), (std::vector<std::string_view>{"C3", "CC 90"}));
    // A variant is accepted although the original is 90, but only whole: CC alone is just the
    // start of "CC 90".
    EXPECT_TRUE(MatchesCoopSite(std::vector<u8>{0xCC, 0x90}, site));
    EXPECT_FALSE(MatchesCoopSite(std::vector<u8>{0xCC}, site));
    // A row without known bytes never matches, not even an empty span.
    EXPECT_FALSE(MatchesCoopSite({}, CoopSite{"x", "y", CoopSiteKind::Patch, 1, "", "", ""}));
}

// Ties two descriptions of the same four stores together: the text rows of the table and the
// entries of SignTimerSites, from which the bytes are encoded. Changing a value in one of them
// without the other fails here.
TEST(CoopSites, SignTimerRowsAreTheStoresOfTheirSites) {
    const auto sign = SignTimerSites();
    ASSERT_EQ(sign.size(), 4u);
    // Paired with SignTimerSites by index, so the order of the names matters.
    const std::vector<std::string_view> names{"first sign post delay", "first sign post delay 2", "sign re-post time",
                                              "sign re-post time 2"};
    for (std::size_t i = 0; i < sign.size(); ++i) {
        const CoopSite* row = FindCoopSite(names[i]);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->offset, sign[i].offset);
        EXPECT_EQ(row->original, HexText(EncodeSignTimerStore(sign[i].modrm, sign[i].game_value)));
        EXPECT_EQ(row->patched, HexText(EncodeSignTimerStore(sign[i].modrm, sign[i].stored_value)));
        // 12.5 is neither a game value nor a stored value of these sites, so only a comparison
        // that leaves the value open can accept it.
        const auto store = EncodeSignTimerStore(sign[i].modrm, 12.5f);
        EXPECT_TRUE(IsSignTimerStore(store, sign[i]));
        EXPECT_TRUE(MatchesCoopSite(store, *row)); // another value passes through the variant
        EXPECT_FALSE(IsSignTimerStore(std::span(store).first(6), sign[i]));
        // Flipping this bit turns 0x47 into 0x43 and back, which swaps the base register between
        // rdi and rbx. The register has to agree even though the value need not.
        EXPECT_FALSE(IsSignTimerStore(EncodeSignTimerStore(sign[i].modrm ^ 0x04, 5.0f), sign[i]));
    }
    EXPECT_EQ(sign[0].modrm, 0x47);
    EXPECT_EQ(sign[2].modrm, 0x43);
    EXPECT_EQ(sign[0].stored_value, 0.0f);
    EXPECT_EQ(sign[3].stored_value, 1.0f);
}

/// A synthetic image that holds every known row's bytes at its offset.
const std::vector<u8>& KnownImage() {
    // Built on the first call and then shared by reference. It reaches past offset 0x18A9757,
    // about 26 million bytes, so it is worth filling only once. A test that wants to change bytes
    // has to copy it first.
    static const std::vector<u8> image = [] {
        u64 end = 0;
        for (const CoopSite& site : CoopSites()) {
            // A row without known bytes adds only its offset here and copies nothing below, so the
            // filler stays at its place.
            end = std::max<u64>(end, site.offset + HexBytes(site.original).size());
        }
        std::vector<u8> bytes(end, 0xCC);
        // Where rows overlap, the later one overwrites the earlier, so rows that share an offset
        // must agree on the bytes they share or the earlier one will not match.
        for (const CoopSite& site : CoopSites()) {
            const auto pattern = HexBytes(site.original);
            std::copy(pattern.begin(), pattern.end(), bytes.begin() + site.offset);
        }
        return bytes;
    }();
    return image;
}

// The function gives the first row, in table order, whose bytes are not found at its offset, or
// null when none fails. An unknown feature gives null too, so null alone does not prove that the
// feature exists.
TEST(CoopSites, FirstMismatchOfAFeature) {
    const auto& image = KnownImage();
    EXPECT_EQ(FirstMismatchedCoopSite(image, "sign timers"), nullptr);
    EXPECT_EQ(FirstMismatchedCoopSite(image, "enemy owner"), nullptr);
    EXPECT_EQ(FirstMismatchedCoopSite(image, "no such feature"), nullptr);
    // Rows whose bytes are unknown are never taken as matching.
    ASSERT_NE(FirstMismatchedCoopSite(image, "revuzada core"), nullptr);
    EXPECT_EQ(FirstMismatchedCoopSite(image, "revuzada core")->name, "Beckoning area flag");
    EXPECT_EQ(FirstMismatchedCoopSite(image, "team join")->name, "JoinSession");
    EXPECT_EQ(FirstMismatchedCoopSite(image, "ghost death")->name, "PartyGhostDeath SetEventFlag 4047");

    // Of the rows of this feature, this one ends last in the image, so cutting the image behind it
    // leaves the others whole. One byte short of its end, or cut right at its start, the row has
    // to be reported without reading past the span.
    const CoopSite* last = FindCoopSite("talk SetEventFlag range");
    const std::size_t n = HexBytes(last->original).size();
    EXPECT_EQ(FirstMismatchedCoopSite(std::span(image).first(last->offset + n), "lamps"), nullptr);
    EXPECT_EQ(FirstMismatchedCoopSite(std::span(image).first(last->offset + n - 1), "lamps"), last);
    EXPECT_EQ(FirstMismatchedCoopSite(std::span(image).first(last->offset), "lamps"), last);
    const CoopSite* first = FindCoopSite("RestockItemClamp");
    // Here even the offset lies beyond the end, where an unsigned size minus offset would wrap to
    // a huge number.
    EXPECT_EQ(FirstMismatchedCoopSite(std::span(image).first(first->offset - 1), "lamps"), first);

    // A copy, since the image is shared.
    std::vector<u8> changed = image;
    const CoopSite* sign = FindCoopSite("sign re-post time");
    // Value bytes are 3 to 6 of the store. Changing F0 to 20 in byte 5 turns 30.0 (0x41F00000)
    // into 10.0 (0x41200000), which the variant lets through.
    changed[sign->offset + 5] = 0x20; // another stored value
    EXPECT_EQ(FirstMismatchedCoopSite(changed, "sign timers"), nullptr);
    // Byte 1 names the register, which no variant leaves open.
    changed[sign->offset + 1] = 0x47; // another register
    EXPECT_EQ(FirstMismatchedCoopSite(changed, "sign timers"), sign);
}

TEST(CoopSites, PatchListsAndRegisteredHooks) {
    const auto sign = CoopPatchesOf("sign timers");
    ASSERT_EQ(sign.size(), 4u);
    // A patch holds the offset, the bytes expected there and the bytes to write: 30.0 becomes 1.0
    // in the same store.
    EXPECT_EQ(sign[2], (CodePatch{0x18A9757, {0xC7, 0x43, 0x28, 0x00, 0x00, 0xF0, 0x41},
                                  {0xC7, 0x43, 0x28, 0x00, 0x00, 0x80, 0x3F}}));
    // A feature without patches and an unknown feature give the same empty list.
    EXPECT_TRUE(CoopPatchesOf("enemy owner").empty());
    EXPECT_TRUE(CoopPatchesOf("nothing").empty());
    // 76 is a conditional jump and EB an unconditional one. The displacement 78 stays, so the
    // branch is always taken to the same target.
    EXPECT_EQ(CoopPatchesOf("server owns leaves").front(), (CodePatch{0x1789C5D, {0x76, 0x78}, {0xEB, 0x78}}));

    using List = const std::vector<CodePatch>& (*)();
    // Function pointers, so one loop can compare the named lists with the rows of their features.
    const std::vector<std::pair<List, std::string_view>> lists{
        {GhostDeathKeepSessionPatches, "ghost death"}, {GuestBloodstainPatches, "guest bloodstain"},
        {NoEchoTheftPatches, "no echo theft"},        {HostDeathKeepGuestsPatches, "host death"},
        {BossClearKeepSessionPatches, "boss clear"},  {JoinAnywherePatches, "join anywhere"},
        {QuietSummonBannerPatches, "quiet summon banners"}};
    for (const auto& [list, feature] : lists) {
        // Two calls give the same object, so the list is not rebuilt on a call and the returned
        // reference does not go stale through the next one.
        EXPECT_EQ(&list(), &list()) << feature;
        EXPECT_EQ(list(), CoopPatchesOf(feature)) << feature;
    }
    EXPECT_EQ(GhostDeathKeepSessionPatches().size(), 5u);
    EXPECT_EQ(QuietSummonBannerPatches().size(), 2u);

    // Both the offset and the complete bytes must agree: five of the six bytes, or an offset one
    // higher, are refused.
    EXPECT_TRUE(IsRegisteredCoopHook(0x1872360, HexBytes("55 48 89 E5 41 57")));
    EXPECT_FALSE(IsRegisteredCoopHook(0x1872360, HexBytes("55 48 89 E5 41")));
    EXPECT_FALSE(IsRegisteredCoopHook(0x1872361, HexBytes("55 48 89 E5 41 57")));
    // A call row at the same offset as a hook row does not make it a hook; a patch row never is one.
    EXPECT_TRUE(IsRegisteredCoopHook(0x13CDE30, HexBytes("55 48 89 E5 41 57")));
    EXPECT_FALSE(IsRegisteredCoopHook(0x157F8C8, HexBytes("0F 87 90 00 00 00")));
    // Hook rows whose bytes are unknown register nothing, not even an empty span.
    EXPECT_FALSE(IsRegisteredCoopHook(FindCoopSite("event sync send")->offset, {}));
}

TEST(CoopSites, NearBranchTargets) {
    // The target is address + 5 + the signed displacement. FB FF FF FF is -5, so this call leads
    // back to its own address.
    EXPECT_EQ(DecodeNearCallTarget(0x1000, HexBytes("E8 FB FF FF FF")), 0x1000u);
    // 0x1000 + 5 + 0x1000 = 0x2005.
    EXPECT_EQ(DecodeNearJumpTarget(0x1000, HexBytes("E9 00 10 00 00")), 0x2005u);
    // Zero is the answer for bytes that are not the wanted branch. Each decoder takes only its own
    // opcode and exactly five bytes, as the next cases show.
    EXPECT_EQ(DecodeNearCallTarget(0x1000, HexBytes("E9 00 10 00 00")), 0u);
    EXPECT_EQ(DecodeNearJumpTarget(0x1000, HexBytes("E8 00 10 00 00")), 0u);
    EXPECT_EQ(DecodeNearCallTarget(0x1000, HexBytes("E8 FB FF FF")), 0u);
    EXPECT_EQ(DecodeNearCallTarget(0x1000, HexBytes("E8 FB FF FF FF 90")), 0u);
    EXPECT_EQ(DecodeNearCallTarget(0xFFFFFFFFFFFFFFF0ull, HexBytes("E8 20 00 00 00")), 0x15u); // wraps
}

// Compares the decoders with an independent disassembler on 4 batches of 64 random branches. The
// seed is fixed, so a failing sample comes back on the next run.
TEST(CoopSites, NearBranchTargetsAgreeWithLlvmObjdump) {
    const u64 seed = 68;
    std::cout << "branch sample seed " << seed << "\n";
    std::mt19937_64 random(seed);
    for (int batch = 0; batch < 4; ++batch) {
        // Bases run from 0x10000 to just above 2^46, so the decoders also have to keep address
        // bits above the low 32.
        const u64 base = (random() % (u64{1} << 46)) + 0x10000;
        std::vector<std::vector<u8>> words;
        std::string source;
        for (int i = 0; i < 64; ++i) {
            // Keeps the low 32 bits of the draw, so displacements with the sign bit set, which
            // lead backwards, occur as well.
            const u32 displacement = static_cast<u32>(random());
            std::vector<u8> word{static_cast<u8>(random() % 2 ? 0xE8 : 0xE9)};
            // Lowest byte first: 0x12345678 is stored as 78 56 34 12.
            for (int k = 0; k < 4; ++k) {
                word.push_back(static_cast<u8>(displacement >> (8 * k)));
            }
            // Raw bytes instead of mnemonics, so the assembler cannot pick a shorter form or leave
            // the displacement to a relocation.
            source += fmt::format(".byte 0x{:02x},0x{:02x},0x{:02x},0x{:02x},0x{:02x}\n", word[0], word[1], word[2],
                                  word[3], word[4]);
            words.push_back(word);
        }
        QmTest::TempDir dir;
        QmTest::WriteFile(dir / "b.s", source);
        const auto as = QmTest::RunProcess({kLlvmMc, "-triple=x86_64", "-filetype=obj", (dir / "b.s").string(), "-o",
                                            (dir / "b.o").string()});
        ASSERT_EQ(as.exit_code, 0) << as.err;
        // The address option shifts the listing so the first branch stands at the base; an object
        // file would otherwise start at zero. Raw bytes are left out because the expression below
        // wants the mnemonic right after the address.
        const auto dump = QmTest::RunProcess({kLlvmObjdump, "-d", "--no-show-raw-insn",
                                              fmt::format("--adjust-vma={:#x}", base), (dir / "b.o").string()});
        ASSERT_EQ(dump.exit_code, 0) << dump.err;
        const std::regex line(R"(^\s*([0-9a-f]+):\s*(callq|jmp)\s+0x([0-9a-f]+))");
        std::istringstream out(dump.out);
        std::size_t i = 0;
        for (std::string text; std::getline(out, text);) {
            std::smatch m;
            // Headings and empty lines do not match and are skipped. A branch line that failed to
            // match would be skipped too, which the count after the loop catches.
            if (!std::regex_search(text, m, line)) {
                continue;
            }
            // Has to stop the test, as the index is used on the words below.
            ASSERT_LT(i, words.size());
            const u64 address = std::stoull(m[1], nullptr, 16);
            const u64 target = std::stoull(m[3], nullptr, 16);
            // All the branches are five bytes long, so this also shows that the disassembler split
            // the bytes at the same places.
            EXPECT_EQ(address, base + 5 * i);
            const bool call = m[2] == "callq";
            EXPECT_EQ(call, words[i][0] == 0xE8);
            EXPECT_EQ(call ? DecodeNearCallTarget(address, words[i]) : DecodeNearJumpTarget(address, words[i]), target)
                << text;
            // The decoder of the other kind must refuse the same bytes.
            EXPECT_EQ(call ? DecodeNearJumpTarget(address, words[i]) : DecodeNearCallTarget(address, words[i]), 0u);
            ++i;
        }
        // Without this check, a listing the expression does not understand would pass with nothing
        // compared.
        EXPECT_EQ(i, words.size());
    }
}

TEST(CoopSites, SignTimerStoresDisassemble) {
    // Confirms the encoder's layout from outside: 0x47 addresses rdi and 0x43 rbx, both at
    // displacement 0x28, and the immediates are the float bits of 5.0 and 1.0.
    EXPECT_EQ(DisassembleOne(EncodeSignTimerStore(0x47, 5.0f)),
              (std::vector<std::string>{"movl $0x40a00000, 0x28(%rdi)"}));
    EXPECT_EQ(DisassembleOne(EncodeSignTimerStore(0x43, 1.0f)),
              (std::vector<std::string>{"movl $0x3f800000, 0x28(%rbx)"}));
}

TEST(CoopSites, PatchRowsDisassembleToWhatTheyClaim) {
    struct Claim {
        std::string_view row;
        std::string original;
        std::string patched;
    };
    // The expected texts are written by hand and not derived from the table, so a wrong byte in a
    // row cannot confirm itself. The first claim shows how small a patch can be: ja, an unsigned
    // comparison, becomes jg, a signed one, with the same displacement.
    const std::vector<Claim> claims{
        {"Beckoning area comparison", "ja 0x90", "jg 0x90"},
        {"stage transition keeps matching", "callq 0x5895ea", "callq 0x588eea"},
        {"session idle timeout", "jbe 0x78", "jmp 0x78"},
        {"first sign post delay", "movl $0x40a00000, 0x28(%rdi)", "movl $0x0, 0x28(%rdi)"},
        {"first sign post delay 2", "movl $0x40a00000, 0x28(%rdi)", "movl $0x0, 0x28(%rdi)"},
        {"sign re-post time", "movl $0x41f00000, 0x28(%rbx)", "movl $0x3f800000, 0x28(%rbx)"},
        {"sign re-post time 2", "movl $0x41f00000, 0x28(%rbx)", "movl $0x3f800000, 0x28(%rbx)"},
        // The guest echo rate loads, retargeted to the full rate at image + 0x4927EBC.
        {"kill reward echo rate", "vmovss 0x302b571(%rip), %xmm3", "vmovss 0x302b56d(%rip), %xmm3"},
        {"echo rate calculation", "vmovss 0x302b421(%rip), %xmm3", "vmovss 0x302b40d(%rip), %xmm3"},
        {"boss reward echo rate", "vmulss 0x35f058b(%rip), %xmm0, %xmm0", "vmulss 0x35f292b(%rip), %xmm0, %xmm0"},
    };
    // Collects the claimed names for the completeness check below, so a new patch row with known
    // bytes fails until it gets a claim.
    std::set<std::string_view> claimed;
    for (const Claim& claim : claims) {
        const CoopSite* row = FindCoopSite(claim.row);
        ASSERT_NE(row, nullptr) << claim.row;
        claimed.insert(claim.row);
        // Comparing with a list of one element also proves that the bytes hold a single
        // instruction.
        EXPECT_EQ(DisassembleOne(HexBytes(row->original)), std::vector<std::string>{claim.original}) << claim.row;
        EXPECT_EQ(DisassembleOne(HexBytes(row->patched)), std::vector<std::string>{claim.patched}) << claim.row;
    }
    // Every patch row with known bytes is claimed above.
    for (const CoopSite& site : CoopSites()) {
        // Only 10 of the 51 patch rows have known bytes. The rest have nothing to decode.
        if (site.kind == CoopSiteKind::Patch && !site.original.empty()) {
            EXPECT_TRUE(claimed.contains(site.name)) << site.name;
        }
    }
    // The retargeted loads read the full rate: site + 8 + displacement.
    for (const std::string_view name : {"kill reward echo rate", "echo rate calculation", "boss reward echo rate"}) {
        const CoopSite* row = FindCoopSite(name);
        const auto patched = HexBytes(row->patched);
        // The displacement fills the last four bytes of the eight-byte load and counts from the
        // end of the instruction, hence the 8 below. The top byte is widened to unsigned before
        // the shift, because a promoted int could shift into its sign bit.
        const u32 displacement = patched[4] | patched[5] << 8 | patched[6] << 16 | u32{patched[7]} << 24;
        EXPECT_EQ(row->offset + 8 + displacement, 0x4927EBCu) << name;
    }
    // The call keeps its opcode and moves its target 0x700 bytes back.
    const CoopSite* call = FindCoopSite("stage transition keeps matching");
    // The row's offset is part of both targets and cancels out, leaving the difference of the
    // displacements: 0x5895EA - 0x588EEA = 0x700.
    EXPECT_EQ(DecodeNearCallTarget(call->offset, HexBytes(call->original)) -
                  DecodeNearCallTarget(call->offset, HexBytes(call->patched)),
              0x700u);
}

TEST(CoopSites, KnownPatternsAreWholeInstructions) {
    // These two rows give a routine's first bytes, cut inside an instruction.
    const std::set<std::string_view> cut{"CreateSession", "RestockItemClamp"};
    int known = 0;
    for (const CoopSite& site : CoopSites()) {
        if (site.original.empty()) {
            continue;
        }
        ++known;
        const Disassembly decoded = Disassemble(HexBytes(site.original));
        // Holds both ways: another row that ends inside an instruction fails, and so does a listed
        // row once its bytes become whole.
        EXPECT_EQ(decoded.invalid, cut.contains(site.name)) << site.name;
        // Even the two cut rows must start with at least one complete instruction.
        EXPECT_FALSE(decoded.instructions.empty()) << site.name;
    }
    // Leaves 71 of the 218 rows without known bytes.
    EXPECT_EQ(known, 147);
}

TEST(CoopSites, JsonDumpReadByJq) {
    const std::string json = CoopSitesJson();
    // The dump puts each feature and each site on a line of its own. The other seven newlines
    // belong to the frame around the two lists, 292 in all.
    EXPECT_EQ(std::count(json.begin(), json.end(), '\n'), 1 + 1 + 1 + 67 + 1 + 1 + 218 + 1 + 1);
    QmTest::TempDir dir;
    QmTest::WriteFile(dir / "sites.json", json);
    // Boils the dump down to one compact line of ten values, compared as a whole. The offset test
    // counts the sites whose offset is not written as 0x and at least eight uppercase digits, so
    // its expected value is zero. group_by sorts by kind, which gives the order call, hook, patch.
    const auto jq = QmTest::RunProcess(
        {kJq, "-c",
         "[.generated_from, (.features | length), ([.features[] | select(.required)] | length),"
         " (.sites | length), ([.sites[] | .kind] | group_by(.) | map([.[0], length])),"
         " .sites[0], ([.sites[] | select(.accepted | length > 0) | .name]),"
         " ([.sites[] | select(.offset | test(\"^0x[0-9A-F]{8,}$\") | not)] | length),"
         " .features[2], .sites[217].name]",
         (dir / "sites.json").string()});
    ASSERT_EQ(jq.exit_code, 0) << jq.err;
    // Objects are printed with their keys in the order of the dump, so the order of the fields is
    // pinned here as well. Index 217 is the last of the 218 sites.
    EXPECT_EQ(jq.out,
              "[\"src/gpu/revuzada/model/rules/coop_sites_table.cpp\",67,10,218,"
              "[[\"call\",33],[\"hook\",134],[\"patch\",51]],"
              "{\"name\":\"Beckoning area comparison\",\"feature\":\"revuzada core\",\"kind\":\"patch\","
              "\"offset\":\"0x0157F8C8\",\"original\":\"0F 87 90 00 00 00\",\"patched\":\"0F 8F 90 00 00 00\","
              "\"accepted\":[]},"
              "[\"first sign post delay\",\"first sign post delay 2\",\"sign re-post time\",\"sign re-post time 2\"],"
              "0,{\"name\":\"ghost death\",\"required\":true},\"kill character\"]\n");
    // The named source file holds the table.
    EXPECT_NE(QmTest::ReadFile(QmTest::SourcePath(std::string(kCoopSitesSource))).find("\"kill character\""),
              std::string::npos);
}

TEST(CoopFeatureReport, SummaryAndRequiredSkips) {
    CoopFeatureReport empty;
    // With nothing reported there is no list of skipped features behind the counts.
    EXPECT_EQ(empty.Summary(), "Co-op features: 0/0 on");

    CoopFeatureReport report;
    report.Skipped("ghost death", fmt::format("signature mismatch at {:#x}", 0x1382354));
    EXPECT_EQ(report.Summary(), "Co-op features: 0/1 on (skipped: ghost death [signature mismatch at 0x1382354])");
    // A later result for the same feature replaces the earlier one, so the feature is counted once
    // and its reason disappears.
    report.On("ghost death");
    EXPECT_EQ(report.Results().size(), 1u);
    EXPECT_EQ(report.Summary(), "Co-op features: 1/1 on");

    CoopFeatureReport mixed;
    mixed.On("send pace");
    mixed.Skipped("ghost death", "r1");
    mixed.Skipped("bullet tracer", "r2");
    mixed.Skipped("whole-map owner", "r3"); // not a table feature: counted, never required
    // Skipped features are listed in the order they were reported, with the reason in brackets.
    EXPECT_EQ(mixed.Summary(),
              "Co-op features: 1/4 on (skipped: ghost death [r1], bullet tracer [r2], whole-map owner [r3])");
    // Only features marked as required in the table are returned, so the bullet tracer is left out
    // although it was skipped too.
    EXPECT_EQ(mixed.SkippedRequired(), (std::vector<std::string>{"ghost death"}));
    // An empty reason means that the feature is on, the same result as On gives.
    mixed.Set("ghost death", std::nullopt);
    EXPECT_TRUE(mixed.SkippedRequired().empty());
}

} // namespace
