// What a game runs and tells its peers: the build fingerprint text and its
// differences, this game's fingerprint and the FNV-1a file hashes of temp
// files against the published values, the peer hello with the build check's
// warnings, and the world snapshot made of qm_coop_model's snapshot frames
// with the world-log entry lines.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/coop/world_log_snapshot_frames.h"
#include "model/rules/build_fingerprint.h"
#include "model/rules/coop_frame.h"
#include "model/rules/game_fingerprint.h"
#include "model/rules/map_boards.h"
#include "model/rules/peer_hello.h"
#include "model/rules/world_snapshot.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace Core::Quillmoor;
using QuillmoorCoop::BuildFingerprint;
using QuillmoorCoop::DescribeDifferences;
using QuillmoorCoop::EncodeBuildFingerprint;
using QuillmoorCoop::ParseBuildFingerprint;
using QuillmoorCoop::ShownBuildValue;
using QmTest::WriteFile;

// Fills the fields directly, without the cleaning and replacing that Set does, so an expected
// value can hold repeated keys and raw bytes as the parser returns them.
BuildFingerprint Fingerprint(std::vector<std::pair<std::string, std::string>> fields) {
    BuildFingerprint fingerprint;
    fingerprint.fields = std::move(fields);
    return fingerprint;
}

// ---- the fingerprint text ---------------------------------------------------------

TEST(BuildFingerprint, SetCleansTheValueAndReplacesInPlace) {
    BuildFingerprint fingerprint;
    // The key is kept as given, even with = and ; in it. Setting it again changes the value at its
    // old position, so the order of first use stays.
    fingerprint.Set("a=b;", "x=y;z\tw\x01\x7f\xc3\xa9");
    fingerprint.Set("version", "1");
    fingerprint.Set("a=b;", "again");
    EXPECT_EQ(fingerprint, Fingerprint({{"a=b;", "again"}, {"version", "1"}}));
    fingerprint.Set("version", "x=y;z\tw\x01\x7f\xc3\xa9");
    // = becomes : and ; becomes , because both separate fields in the text. The tab and \x01
    // become spaces, while \x7f and the UTF-8 bytes stay.
    EXPECT_EQ(fingerprint.fields[1].second, "x:y,z w \x7f\xc3\xa9");
}

TEST(BuildFingerprint, ParseReadsWellFormedPiecesOnly) {
    EXPECT_EQ(ParseBuildFingerprint("qm-build 1;a=1;b=2;"), Fingerprint({{"a", "1"}, {"b", "2"}}));
    // The first = ends the key, so the value may hold more of them, and the last piece may lack
    // its semicolon.
    EXPECT_EQ(ParseBuildFingerprint("qm-build 1;a=1;b=x=y"), Fingerprint({{"a", "1"}, {"b", "x=y"}}));
    // Repeated keys are both kept; the parser neither merges nor cleans what it reads.
    EXPECT_EQ(ParseBuildFingerprint("qm-build 1;k=;k=2;"), Fingerprint({{"k", ""}, {"k", "2"}}));
    EXPECT_EQ(ParseBuildFingerprint("qm-build 1;"), Fingerprint({}));
    EXPECT_EQ(ParseBuildFingerprint("qm-build 1;unknown key=\x01;"), Fingerprint({{"unknown key", "\x01"}}));
    // The header must match exactly, and a piece needs a key and an =. One bad piece refuses the
    // whole text instead of being skipped.
    for (const char* bad : {"qm-build 1", "", "qm-build 2;a=1;", " qm-build 1;", "qm-build 1;a=1;;b=2;",
                            "qm-build 1;;", "qm-build 1;=1;", "qm-build 1;a;", "qm-build 1;a=1;b"}) {
        EXPECT_EQ(ParseBuildFingerprint(bad), std::nullopt) << bad;
    }
}

TEST(BuildFingerprint, EncodeDropsOptionalFieldsFromTheLastBackwards) {
    BuildFingerprint fingerprint;
    fingerprint.Set("version", "1.4");
    fingerprint.Set("fps", std::string(80, 'f'));
    fingerprint.Set("revision", "abc");
    fingerprint.Set("mods", std::string(60, 'm'));
    fingerprint.Set("zz", std::string(60, 'z')); // a key the table does not know is optional
    fingerprint.Set("rules", "r");
    fingerprint.Set("patches", std::string(60, 'p'));
    // The limit is 255 bytes. Without patches the text still has 259, and dropping zz brings it to
    // 195. rules comes after zz but stays, since it is not an optional field.
    const std::string all = EncodeBuildFingerprint(fingerprint);
    const std::string head = "qm-build 1;version=1.4;fps=" + std::string(80, 'f') + ";revision=abc;mods=" +
                             std::string(60, 'm') + ";";
    // Five optional fields do not fit; dropping patches and then zz does.
    EXPECT_EQ(all, head + "rules=r;");
    EXPECT_LE(all.size(), 255u);

    // fps now takes 245 bytes beside the 44 of the header, version, revision and rules. Patches,
    // zz and mods go first, then fps. mods would fit again after that, but a dropped field is not
    // put back.
    fingerprint.Set("fps", std::string(240, 'f'));
    EXPECT_EQ(EncodeBuildFingerprint(fingerprint), "qm-build 1;version=1.4;revision=abc;rules=r;");

    BuildFingerprint small;
    small.Set("version", "dev");
    small.Set("zz", "1");
    EXPECT_EQ(EncodeBuildFingerprint(small), "qm-build 1;version=dev;zz=1;");
    EXPECT_EQ(EncodeBuildFingerprint(BuildFingerprint{}), "qm-build 1;");
}

TEST(BuildFingerprint, TooLongAlwaysFieldsShortenTheirLongestValuesAndStillParse) {
    BuildFingerprint fingerprint;
    fingerprint.Set("version", "dev");
    fingerprint.Set("protocol", "9");
    fingerprint.Set("cheats", std::string(300, 'c'));
    fingerprint.Set("rules", std::string(100, 'r'));
    fingerprint.Set("patches", "dropped first");
    // With patches dropped, the header, version and protocol take 34 bytes and rules takes 107.
    // That leaves 114 for cheats, which is 106 characters after "cheats=" and the semicolon. rules
    // keeps its 100 because the longest value is shortened first.
    const std::string text = EncodeBuildFingerprint(fingerprint);
    EXPECT_EQ(text, "qm-build 1;version=dev;protocol=9;cheats=" + std::string(106, 'c') + ";rules=" +
                        std::string(100, 'r') + ";");
    ASSERT_EQ(text.size(), 255u);
    const auto read = ParseBuildFingerprint(text);
    ASSERT_TRUE(read);
    // Cutting values, not the finished text, keeps the pieces whole, so the four remaining fields
    // still parse.
    EXPECT_EQ(read->fields.size(), 4u);

    // Two equal values are shortened evenly: 49 bytes are fixed, and the other 206 are split as
    // 103 and 103.
    fingerprint.Set("cheats", std::string(200, 'c'));
    fingerprint.Set("rules", std::string(200, 'r'));
    EXPECT_EQ(EncodeBuildFingerprint(fingerprint), "qm-build 1;version=dev;protocol=9;cheats=" +
                                                       std::string(103, 'c') + ";rules=" + std::string(103, 'r') +
                                                       ";");
}

TEST(BuildFingerprint, ShownValuesAndDifferences) {
    EXPECT_EQ(ShownBuildValue("harder", "1.5,2,1"), "HP x1.5 damage x2 poise x1");
    // The words need exactly three parts; other counts are shown as they came.
    EXPECT_EQ(ShownBuildValue("harder", "1.5,2"), "1.5,2");
    EXPECT_EQ(ShownBuildValue("harder", "1,2,3,4"), "1,2,3,4");
    // A revision is shown with 8 characters and keeps its -dirty mark. Other keys, such as eboot,
    // are not shortened.
    EXPECT_EQ(ShownBuildValue("revision", "0123456789ab-dirty"), "01234567-dirty");
    EXPECT_EQ(ShownBuildValue("revision", "01234567"), "01234567");
    EXPECT_EQ(ShownBuildValue("revision", "0123456789"), "01234567");
    EXPECT_EQ(ShownBuildValue("eboot", "0123456789ab-dirty"), "0123456789ab-dirty");

    const auto fp = [](std::vector<std::pair<std::string, std::string>> f) { return Fingerprint(std::move(f)); };
    // A frame rate the other side did not send is shown as ?, under "not checked". A missing mods
    // field, below, is not mentioned.
    EXPECT_EQ(DescribeDifferences(fp({{"fps", "60"}}), fp({})), "not checked: frame rate 60, theirs ?");
    EXPECT_EQ(DescribeDifferences(fp({{"harder", "1.5,2,1"}}), fp({{"harder", "off"}})),
              "harder-enemies setting HP x1.5 damage x2 poise x1, theirs off");
    // zz differs but is not in the field table, so it is left out of the words.
    EXPECT_EQ(DescribeDifferences(fp({{"zz", "1"}, {"version", "1"}}), fp({{"zz", "2"}, {"version", "1"}})), "");
    EXPECT_EQ(DescribeDifferences(fp({{"version", "1"}, {"mods", "on"}}), fp({{"version", "1"}})), "");
    // The differences follow the table's order, not that of either fingerprint, and the "not
    // checked" part comes last. Of the two version fields the first is used.
    EXPECT_EQ(DescribeDifferences(fp({{"fps", "60"}, {"revision", "abcdef123456-dirty"}, {"version", "1.0"},
                                      {"version", "ignored"}}),
                                  fp({{"revision", "12345678"}, {"version", "1.1"}, {"fps", "30 unlocked"}})),
              "version 1.0, theirs 1.1; build abcdef12-dirty, theirs 12345678; not checked: frame rate 60, theirs 30 "
              "unlocked");
    EXPECT_EQ(QuillmoorCoop::BuildFields().size(), 12u);
    // Keys are looked up with their case, so "Version" finds nothing. The label is the name
    // players see in the difference texts.
    ASSERT_NE(QuillmoorCoop::FindBuildField("pbin"), nullptr);
    EXPECT_EQ(QuillmoorCoop::FindBuildField("pbin")->label, "patches.bin");
    EXPECT_EQ(QuillmoorCoop::FindBuildField("protocol")->mismatch_head, "your game speaks co-op protocol");
    EXPECT_EQ(QuillmoorCoop::FindBuildField("Version"), nullptr);
}

// ---- this game's fingerprint ------------------------------------------------------

SettingReader Settings(std::map<std::string, std::string> values) {
    // The lambda owns the map, so the returned pointers stay valid as long as that reader does. A
    // name not in the map gives nullptr, which keeps unset apart from set but empty.
    return [values = std::move(values)](const char* name) -> const char* {
        const auto it = values.find(name);
        return it == values.end() ? nullptr : it->second.c_str();
    };
}

TEST(CoopBuildFingerprint, TheTwelveFieldsFromTheIdentityAndTheSettings) {
    const BuildIdentity identity{"ziri100-p198", 0, 0, 0};
    const std::string plain = EncodeBuildFingerprint(CoopBuildFingerprint(identity, Settings({})));
    // A hash of 0 is written as an empty value, which tells unknown files from a real hash.
    EXPECT_EQ(plain, "qm-build 1;version=dev;revision=ziri100-p198;protocol=9;eboot=;events=;harder=off;cheats=none;"
                     "rules=lamp rests off, revive hits real;fps=?;mods=on;patches=none;pbin=;");
    // A null reader stands for no settings, and settings that are present but empty give the same
    // text as unset ones.
    EXPECT_EQ(EncodeBuildFingerprint(CoopBuildFingerprint(identity, nullptr)), plain);
    EXPECT_EQ(EncodeBuildFingerprint(CoopBuildFingerprint(
                  identity, Settings({{"QM_RELEASE_VERSION", ""}, {"QM_PATCH_GAMEPLAY", ""}, {"QM_FPS_PRESET", ""},
                                      {"QM_MODS_ENABLED", ""}, {"QM_PATCH_OTHER", ""}}))),
              plain);

    const BuildIdentity hashed{"abcdef0123456789-dirty", 0xFFFF000000000ABCull, 0x1234567890ABCDEFull, 1};
    const auto set = CoopBuildFingerprint(
        hashed, Settings({{"QM_RELEASE_VERSION", "1.4"},
                          {"LARKSPUR_QUILLMOOR_HARDER_ENEMIES", "2,1.25,1"},
                          {"QM_PATCH_GAMEPLAY", "fast;x=y\n"},
                          {"LARKSPUR_QUILLMOOR_LAMP_REST", "1"},
                          {"LARKSPUR_QUILLMOOR_REVIVE_HITS", "presses"},
                          {"LARKSPUR_QUILLMOOR_GUEST_AS_HOST", "1"},
                          {"QM_FPS_PRESET", "60"},
                          {"QM_ONLINE_UNLOCKED_FPS", "1"},
                          {"QM_MODS_ENABLED", "0"},
                          {"QM_PATCH_OTHER", "p1"}}));
    // The hash fields hold the low 48 bits as 12 digits: 0x1234567890ABCDEF gives 567890abcdef.
    // The cheats text goes through the cleaning, so ; = and the newline become , : and a space.
    EXPECT_EQ(set, Fingerprint({{"version", "1.4"},
                                {"revision", "abcdef012345-dirty"},
                                {"protocol", "9"},
                                {"eboot", "000000000abc"},
                                {"events", "567890abcdef"},
                                {"harder", "2,1.25,1"},
                                {"cheats", "fast,x:y "},
                                {"rules", "lamp rests on, revive hits presses, guest as host"},
                                {"fps", "60 unlocked"},
                                {"mods", "off"},
                                {"patches", "p1"},
                                {"pbin", "000000000001"}}));

    // The switches compare whole words: "1 ", "yes" and "true" do not switch on, and "0x" does not
    // switch mods off. 1,1,1 multiplies nothing, so it counts as off.
    const auto near_misses = CoopBuildFingerprint(
        identity, Settings({{"LARKSPUR_QUILLMOOR_HARDER_ENEMIES", "1,1,1"},
                            {"LARKSPUR_QUILLMOOR_LAMP_REST", "1 "},
                            {"LARKSPUR_QUILLMOOR_REVIVE_HITS", "Presses"},
                            {"LARKSPUR_QUILLMOOR_GUEST_AS_HOST", "yes"},
                            {"QM_ONLINE_UNLOCKED_FPS", "true"},
                            {"QM_MODS_ENABLED", "0x"}}));
    EXPECT_EQ(near_misses.fields[5].second, "off");
    EXPECT_EQ(near_misses.fields[7].second, "lamp rests off, revive hits real");
    EXPECT_EQ(near_misses.fields[8].second, "?");
    EXPECT_EQ(near_misses.fields[9].second, "on");
    // Hashes that differ only in their top 16 bits give one value.
    EXPECT_EQ(CoopBuildFingerprint({"", 0x0000000000000ABCull, 0, 0}, nullptr).fields[3].second, "000000000abc");
}

TEST(CoopBuildFingerprint, Revision) {
    // The text is cut to 12 characters and a -dirty ending is kept past the cut. With nothing or
    // just zeros before it, the revision is empty. "ziri100-p198" is exactly 12 long, so what
    // follows it is lost.
    const std::pair<const char*, const char*> cases[] = {
        {"000000000000", ""},
        {"abcdef0123456789-dirty", "abcdef012345-dirty"},
        {"-dirty", ""},
        {"0000-dirty", ""},
        {"x-dirty", "x-dirty"},
        {"dirty", "dirty"},
        {"abc1234", "abc1234"},
        {"ziri100-p198", "ziri100-p198"},
        {"ziri100-p198-extra", "ziri100-p198"},
        {"", ""},
    };
    for (const auto& [text, revision] : cases) {
        EXPECT_EQ(BuildRevision(text), revision) << text;
    }
}

// ---- file hashes -------------------------------------------------------------------

u64 Fnv(u64 hash, std::string_view bytes) {
    // The XOR comes before the multiplication, as FNV-1a has it. The cast to u8 keeps a signed
    // char above 0x7F from filling the upper bits, and the product wraps at 64 bits. Passing an
    // earlier result as hash continues it, so hashing "ab" equals hashing "a" and then "b".
    for (const char c : bytes) {
        hash = (hash ^ static_cast<u8>(c)) * 0x100000001b3ull;
    }
    return hash;
}
// The start value, and so also the hash of no bytes.
constexpr u64 kBasis = 0xcbf29ce484222325ull;

TEST(FileHash, PublishedFnv1aValuesOfTempFiles) {
    QmTest::TempDir dir;
    const std::pair<std::string, u64> published[] = {
        {"", 0xcbf29ce484222325ull}, {"a", 0xaf63dc4c8601ec8cull}, {"foobar", 0x85944171f73967e8ull}};
    for (const auto& [bytes, hash] : published) {
        WriteFile(dir / "f", bytes);
        EXPECT_EQ(FileHash(dir / "f"), hash) << bytes;
    }
    // Across the 65536-byte blocks.
    std::string big(65536 * 2 + 7, '\0');
    // i * 131 alone repeats every 256 bytes. The shifted part adds 128 to the bytes of the second
    // block against the first, so reading one block twice would change the hash. The last 7 bytes
    // test a short final block.
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>(i * 131 + (i >> 9));
    }
    WriteFile(dir / "big", big);
    EXPECT_EQ(FileHash(dir / "big"), Fnv(kBasis, big));
    // A file of exactly one block ends where the next read finds nothing, which must add no bytes
    // to the hash.
    WriteFile(dir / "block", big.substr(0, 65536));
    EXPECT_EQ(FileHash(dir / "block"), Fnv(kBasis, big.substr(0, 65536)));

    // 0 stands for unknown. It differs from the hash of an empty file, which is the start value.
    EXPECT_EQ(FileHash(dir / "missing"), 0u);
    fs::create_directory(dir / "folder");
    EXPECT_EQ(FileHash(dir / "folder"), 0u);
}

TEST(EventFilesHash, NamesInByteOrderThenTheirBytes) {
    QmTest::TempDir dir;
    const fs::path events = dir / "event";
    fs::create_directory(events);
    EXPECT_EQ(EventFilesHash(events), 0u);
    EXPECT_EQ(EventFilesHash(dir / "missing"), 0u);

    // Written out of order, so the expected hash depends on the sorting. Byte order puts M (0x4D)
    // before m (0x6D).
    WriteFile(events / "m10_01.emevd.dcx", "second");
    WriteFile(events / "m10_00.emevd.dcx", "first");
    WriteFile(events / "M99_00.emevd.dcx", "upper case sorts first");
    // One running hash takes a name and then that file's bytes, file after file, with nothing
    // between them.
    const u64 expected = Fnv(Fnv(Fnv(Fnv(Fnv(Fnv(kBasis, "M99_00.emevd.dcx"), "upper case sorts first"),
                                         "m10_00.emevd.dcx"),
                                     "first"),
                                 "m10_01.emevd.dcx"),
                             "second");
    EXPECT_EQ(EventFilesHash(events), expected);

    // Other names and subfolders change nothing.
    WriteFile(events / "readme.txt", "x");
    // The ending is compared with its case and must be the last part of the name, so this file and
    // the .bak below do not count.
    WriteFile(events / "m10_02.EMEVD.DCX", "x");
    WriteFile(events / "m10_02.emevd.dcx.bak", "x");
    fs::create_directory(events / "sub");
    WriteFile(events / "sub" / "m10_03.emevd.dcx", "x");
    EXPECT_EQ(EventFilesHash(events), expected);

    // A rename with the same bytes changes the hash.
    fs::rename(events / "m10_01.emevd.dcx", events / "m10_09.emevd.dcx");
    EXPECT_NE(EventFilesHash(events), expected);
    fs::rename(events / "m10_09.emevd.dcx", events / "m10_01.emevd.dcx");
    EXPECT_EQ(EventFilesHash(events), expected);

    // One entry that cannot be read as a file makes the whole hash unknown.
    fs::create_directory(events / "z.emevd.dcx");
    // Skipping the entry instead would give a normal-looking hash for a set of files that was not
    // fully read.
    EXPECT_EQ(EventFilesHash(events), 0u);
}

TEST(HashBuildIdentity, TheGameFolderAndThePatchFile) {
    QmTest::TempDir dir;
    // The hash function is given the game folder and finds eboot.bin directly in it and the event
    // files under dvdroot_ps4/event.
    fs::create_directories(dir / "game" / "dvdroot_ps4" / "event");
    WriteFile(dir / "game" / "eboot.bin", "foobar");
    WriteFile(dir / "game" / "dvdroot_ps4" / "event" / "m.emevd.dcx", "e");
    WriteFile(dir / "patches.bin", "a");
    const BuildIdentity identity = HashBuildIdentity(kBuildIdentityText, dir / "game", dir / "patches.bin");
    EXPECT_EQ(identity, (BuildIdentity{"ziri100-p198", 0x85944171f73967e8ull,
                                       Fnv(Fnv(kBasis, "m.emevd.dcx"), "e"), 0xaf63dc4c8601ec8cull}));
    // An empty patch path and a missing patch file both give 0, and a missing game folder still
    // keeps the identity text.
    EXPECT_EQ(HashBuildIdentity("t", dir / "game", {}).patches_hash, 0u);
    EXPECT_EQ(HashBuildIdentity("t", dir / "game", dir / "missing.bin").patches_hash, 0u);
    EXPECT_EQ(HashBuildIdentity("t", dir / "nowhere", {}), (BuildIdentity{"t", 0, 0, 0}));

    const PeerHello own = OwnPeerHello(identity, true, "qm-build 1;");
    // The hello carries the full 64-bit event hash, unlike the 12 digits of the fingerprint. The
    // name is left empty here, and true for the world log becomes 1.
    EXPECT_EQ(own, (PeerHello{9, "ziri100-p198", identity.events_hash, "", 1, "qm-build 1;"}));
}

// ---- the peer hello -----------------------------------------------------------------

TEST(PeerHello, TheBytesAndTheOlderForms) {
    const PeerHello hello{9, "1.3", 0x1122334455667788ull, "ab", 1, "qm"};
    const std::vector<u8> payload = EncodePeerHello(hello);
    // Protocol, build length and text, 8 event hash bytes with the lowest first, name length and
    // text, the world log byte, then a two-byte length, low byte first, and the fingerprint. That
    // is 21 bytes.
    EXPECT_EQ(payload, (std::vector<u8>{9, 3, '1', '.', '3', 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 2, 'a',
                                        'b', 1, 2, 0, 'q', 'm'}));
    EXPECT_EQ(DecodePeerHello(payload), hello);

    const std::span<const u8> bytes(payload);
    // 16 bytes end after the name and 17 after the world log byte. Both are complete older forms,
    // and the parts they lack read as 0 and empty.
    EXPECT_EQ(DecodePeerHello(bytes.first(16)), (PeerHello{9, "1.3", 0x1122334455667788ull, "ab", 0, ""}));
    EXPECT_EQ(DecodePeerHello(bytes.first(17)), (PeerHello{9, "1.3", 0x1122334455667788ull, "ab", 1, ""}));
    // One byte of the two-byte length is neither an older form nor a whole field, so it is
    // refused.
    EXPECT_EQ(DecodePeerHello(bytes.first(18)), std::nullopt);
    EXPECT_EQ(DecodePeerHello(bytes.first(19)), std::nullopt); // a fingerprint length of 2 runs past the end
    EXPECT_EQ(DecodePeerHello(bytes.first(20)), std::nullopt);
    std::vector<u8> longer = payload;
    longer.push_back(0xEE);
    // Bytes after the fingerprint are ignored, so a longer hello can still be read.
    EXPECT_EQ(DecodePeerHello(longer), hello);
    std::vector<u8> empty_fp = std::vector<u8>(payload.begin(), payload.begin() + 17);
    empty_fp.insert(empty_fp.end(), {0, 0});
    EXPECT_EQ(DecodePeerHello(empty_fp), (PeerHello{9, "1.3", 0x1122334455667788ull, "ab", 1, ""}));
    // The build and the event hash end at byte 13: a cut at 12 loses part of the hash, 13 the
    // name's length, and 14 and 15 part of the name.
    for (const std::size_t cut : {0, 1, 2, 12, 13, 14, 15}) {
        EXPECT_EQ(DecodePeerHello(bytes.first(cut)), std::nullopt) << cut;
    }
}

TEST(PeerHello, TextsAreCutToTheirLengthFields) {
    PeerHello hello;
    // The length must be cut together with the text. Stored in one byte, 300 would turn into 44
    // and the rest of the build would be read as the fields after it; 256 would turn into 0.
    hello.build = std::string(300, 'b');
    hello.name = std::string(256, 'n');
    hello.fingerprint = std::string(70000, 'f');
    const std::vector<u8> payload = EncodePeerHello(hello);
    EXPECT_EQ(payload[1], 255);
    const auto read = DecodePeerHello(payload);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->build, std::string(255, 'b'));
    EXPECT_EQ(read->name, std::string(255, 'n'));
    // The fingerprint's length has two bytes, so its limit is 65535.
    EXPECT_EQ(read->fingerprint, std::string(65535, 'f'));
}

TEST(PeerHello, TheNameIsTheSendingPeers) {
    const std::string peer = "Ann_1";
    // The hello names its sender by the board form of the online id. The receiver works that form
    // out from the peer it knows and refuses a hello with another name.
    PeerHello hello{9, "1.3", 0, BoardMemberOfOnlineId(peer), 1, ""};
    EXPECT_EQ(PeerHelloFromPeer(EncodePeerHello(hello), peer), hello);
    EXPECT_EQ(PeerHelloFromPeer(EncodePeerHello(hello), "Bob"), std::nullopt);
    EXPECT_EQ(PeerHelloFromPeer(EncodePeerHello(hello), ""), std::nullopt);
    hello.name = peer; // the online id itself is not the board name
    EXPECT_EQ(PeerHelloFromPeer(EncodePeerHello(hello), peer), std::nullopt);
    hello.name.clear();
    // An empty name goes with an empty peer id, while a named hello from a peer without an id was
    // refused above.
    EXPECT_EQ(PeerHelloFromPeer(EncodePeerHello(hello), ""), hello);
    // A payload that does not decode gives nullopt as well, so callers have one failure to handle.
    EXPECT_EQ(PeerHelloFromPeer(std::vector<u8>{9}, peer), std::nullopt);
    // The address is printed as 8 hex digits and the port in decimal.
    EXPECT_EQ(PeerAddressLabel(0x0A000102, 3658), "peer 0a000102:3658");

    const auto frame = DecodeCoopFrame(EncodeCoopFrame(kCoopFrameHello, EncodePeerHello(hello)));
    ASSERT_TRUE(frame);
    EXPECT_EQ(DecodePeerHello(frame->payload), hello);
}

// The parameters are ordered by how often the tests change them, not as in PeerHello, so the
// return line has to put them back in field order.
PeerHello Hello(std::string build, u8 protocol = 9, u64 events = 0, std::string fingerprint = "", u8 world_log = 1,
                std::string name = "") {
    return {protocol, std::move(build), events, std::move(name), world_log, std::move(fingerprint)};
}

TEST(PeerBuildCheck, EveryWarningTextOnce) {
    PeerBuildCheck check;
    EXPECT_EQ(check.Take(Hello("1.3"), Hello("1.3")), std::nullopt);
    // The peer comes first and this game second. A peer event hash of 0 is unknown, so it is not
    // reported as different from 0x1234.
    EXPECT_EQ(check.Take(Hello("1.2", 9, 0), Hello("1.3", 9, 0x1234)), "Co-op: a peer runs build 1.2, this game runs 1.3");
    EXPECT_EQ(check.Take(Hello("1.2", 9, 0), Hello("1.3", 9, 0x1234)), std::nullopt);
    // The builds match, but a difference in protocol alone is enough for a warning. Two known
    // event hashes are shown with all 16 digits.
    EXPECT_EQ(check.Take(Hello("1.3", 8, 0x1), Hello("1.3", 9, 0x2)),
              "Co-op: a peer runs build 1.3, this game runs 1.3 (co-op protocol 8, this game's 9); event files "
              "0000000000000001, this game's 0000000000000002");
    // An empty build is shown as ?, and a name in the hello takes the place of "a peer".
    EXPECT_EQ(check.Take(Hello("", 9, 0, "", 0, "6b"), Hello("", 9, 0, "", 1)),
              "Co-op: 6b runs build ?, this game runs ?; world log off, this game's on");

    const std::string fp = "qm-build 1;version=1.4;";
    // This game has a fingerprint and the peer sent none, which is worded as an older release. The
    // reverse, next, gives no warning.
    EXPECT_EQ(check.Take(Hello("1.3", 9, 0, "", 1, "cc"), Hello("1.3", 9, 0, fp)),
              "Co-op: cc runs build 1.3 (no build fingerprint: an older release), this game runs 1.3");
    EXPECT_EQ(check.Take(Hello("1.3", 9, 0, fp, 1, "dd"), Hello("1.3", 9, 0, "")), std::nullopt);
    // The fingerprints are equal, so the differing build text is what gets named.
    EXPECT_EQ(check.Take(Hello("a", 9, 0, fp, 1, "bo"), Hello("b", 9, 0, fp)),
              "Co-op: bo's build differs from this game's: build a");
    // With two fingerprints the text comes from their differences: protocol 8 against 9 and the
    // event hashes 5 and 6 are not mentioned. A world log value of 3 counts as on.
    EXPECT_EQ(check.Take(Hello("a", 8, 5, "qm-build 1;version=1.5;", 3, "bo"), Hello("a", 9, 6, fp, 0)),
              "Co-op: bo's build differs from this game's: version 1.4, theirs 1.5; world log on, this game's off");
    // A combination seen once is worded once; any change of a field again.
    EXPECT_EQ(check.Take(Hello("a", 9, 0, fp, 1, "bo"), Hello("b", 9, 0, fp)), std::nullopt);
    // The name is part of what is remembered, so the same difference from bo2 is worded anew.
    EXPECT_TRUE(check.Take(Hello("a", 9, 0, fp, 1, "bo2"), Hello("b", 9, 0, fp)));
}

TEST(PeerBuildCheck, ThePeersTextsAreEscapedForTheLogLine) {
    PeerBuildCheck check;
    // Unescaped, the newline would put the peer's text on a log line of its own, and \x1b would
    // reach a terminal as a control sequence.
    EXPECT_EQ(check.Take(Hello("1\x1b[2J\nCo-op: forged", 9, 0, "", 1, "x\ry"), Hello("1.3")),
              "Co-op: x\\ry runs build 1\\x1b[2J\\nCo-op: forged, this game runs 1.3");
    // Values taken from the fingerprint are escaped too. The backslash is doubled, so a typed \n
    // can be told from an escaped newline.
    EXPECT_EQ(check.Take(Hello("1.3", 9, 0, "qm-build 1;version=1\r\n\\;"), Hello("1.3", 9, 0, "qm-build 1;version=1;")),
              "Co-op: a peer's build differs from this game's: version 1, theirs 1\\r\\n\\\\");
}

TEST(PeerBuildCheck, RemembersAtMost64Combinations) {
    PeerBuildCheck check;
    const PeerHello own = Hello("own");
    // Builds "0" to "64" are 65 combinations, so the last one pushes out "0".
    for (int i = 0; i < 65; ++i) {
        EXPECT_TRUE(check.Take(Hello(std::to_string(i)), own)) << i;
    }
    EXPECT_EQ(check.Take(Hello("64"), own), std::nullopt);
    // Asked before "0": a known combination adds nothing, while asking for "0" stores it again and
    // could push out "1".
    EXPECT_EQ(check.Take(Hello("1"), own), std::nullopt);
    EXPECT_TRUE(check.Take(Hello("0"), own)); // the oldest was forgotten
}

// ---- the world snapshot --------------------------------------------------------------

TEST(WorldSnapshot, PacksAndUnpacksTheModelsSnapshotFrames) {
    QuillmoorCoop::WorldLogSnapshot kills;
    kills.host = "host";
    kills.epoch = 0x0000000500000002ull;
    kills.sequence = 41;
    kills.kills = {{0x18010000, {3, 9}}, {0x15000000, {1}}};
    QuillmoorCoop::WorldLogShownSnapshot shown;
    shown.host = "host";
    shown.map = 0x18010000;
    shown.shown = {{3, 0x08}, {4, 0x11}};
    QuillmoorCoop::WorldLogMapStateSnapshot map_state;
    map_state.host = "host";
    map_state.map = 0x18010000;
    // The state is filled to its full size before one byte is set.
    map_state.state.assign(QuillmoorCoop::kMapStateBytes, 0);
    map_state.state[7] = 0x80;
    map_state.return_point = {2412950, 0x18010000};
    QuillmoorCoop::WorldLogHpSnapshot hp;
    hp.host = "host";
    hp.reports[0x8000000100000002ull] = {0x18010000, {{3, {50, 100}}}};
    QuillmoorCoop::WorldLogFlagsSnapshot flags;
    flags.host = "host";
    // The flags share the epoch of the kills, and so does their one entry.
    flags.epoch = kills.epoch;
    flags.entries = {{40, kills.epoch, 0, QuillmoorCoop::WorldLogKind::FlagOn, 12345, 0}};
    flags.after_wipe = true;

    // Each entry pairs a frame number with the bytes of that frame's own encoder. The snapshot
    // carries those bytes without looking into them.
    const WorldSnapshotEntries entries{{55, QuillmoorCoop::EncodeWorldLogSnapshot(kills)},
                                       {56, QuillmoorCoop::EncodeWorldLogShownSnapshot(shown)},
                                       {58, QuillmoorCoop::EncodeWorldLogMapStateSnapshot(map_state)},
                                       {60, QuillmoorCoop::EncodeWorldLogHpSnapshot(hp)},
                                       {61, QuillmoorCoop::EncodeWorldLogFlagsSnapshot(flags)}};
    const auto packed = EncodeWorldSnapshot(entries);
    ASSERT_TRUE(packed);
    // The header is the format 1 and the entry count in two bytes, low byte first. Entries follow
    // directly, so byte 3 is the first frame number.
    EXPECT_EQ((*packed)[0], 1);
    EXPECT_EQ((*packed)[1], 5);
    EXPECT_EQ((*packed)[2], 0);
    EXPECT_EQ((*packed)[3], 55);
    const auto unpacked = DecodeWorldSnapshot(*packed);
    ASSERT_TRUE(unpacked);
    ASSERT_EQ(*unpacked, entries);
    // Decoding with the frames' own decoders shows that the entries come back unmixed and
    // complete, not just equal in number.
    EXPECT_EQ(QuillmoorCoop::DecodeWorldLogSnapshot((*unpacked)[0].second), kills);
    EXPECT_EQ(QuillmoorCoop::DecodeWorldLogShownSnapshot((*unpacked)[1].second), shown);
    EXPECT_EQ(QuillmoorCoop::DecodeWorldLogMapStateSnapshot((*unpacked)[2].second), map_state);
    EXPECT_EQ(QuillmoorCoop::DecodeWorldLogHpSnapshot((*unpacked)[3].second), hp);
    EXPECT_EQ(QuillmoorCoop::DecodeWorldLogFlagsSnapshot((*unpacked)[4].second), flags);

    // The update text carries the same bytes.
    const std::string update = EncodeWorldSnapshotUpdate("world", *packed);
    // An update is the name, a space and hex digits; an answer has a number instead of the name.
    // Dropping the 6 characters of "world " leaves the digits to put behind the 7.
    const auto answer = ParseWorldSnapshotAnswer("7 " + update.substr(6));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->second, *packed);
}

TEST(WorldSnapshot, RefusesCutAndMiscountedBytesAndLengthsPastTheirFields) {
    const auto empty = EncodeWorldSnapshot({});
    EXPECT_EQ(empty, (std::vector<u8>{1, 0, 0}));
    EXPECT_EQ(DecodeWorldSnapshot(*empty), WorldSnapshotEntries{});
    // A byte past the counted entries is refused, unlike in a peer hello, where extra bytes are
    // ignored.
    EXPECT_EQ(DecodeWorldSnapshot(std::vector<u8>{1, 0, 0, 55}), std::nullopt);
    EXPECT_EQ(DecodeWorldSnapshot(std::vector<u8>{1, 0, 0, 55, 0, 0}), std::nullopt); // count 0, one entry
    // The count says 2 and one entry follows; in the next line the length says 3 and two bytes
    // follow.
    EXPECT_EQ(DecodeWorldSnapshot(std::vector<u8>{1, 2, 0, 55, 1, 0, 9}), std::nullopt);
    EXPECT_EQ(DecodeWorldSnapshot(std::vector<u8>{1, 1, 0, 55, 3, 0, 9, 9}), std::nullopt);
    EXPECT_EQ(DecodeWorldSnapshot(std::vector<u8>{2, 0, 0}), std::nullopt);
    EXPECT_EQ(DecodeWorldSnapshot(std::vector<u8>{1, 0}), std::nullopt);
    // An entry without bytes is valid; it takes the frame number and a length of 0.
    EXPECT_EQ(DecodeWorldSnapshot(std::vector<u8>{1, 1, 0, 56, 0, 0}), (WorldSnapshotEntries{{56, {}}}));

    // The count field has 16 bits. 65536 would be written as 0, so it is refused and 65535 is the
    // most.
    WorldSnapshotEntries too_many(65536);
    EXPECT_EQ(EncodeWorldSnapshot(too_many), std::nullopt);
    too_many.pop_back();
    const auto most = EncodeWorldSnapshot(too_many);
    ASSERT_TRUE(most);
    EXPECT_EQ(DecodeWorldSnapshot(*most)->size(), 65535u);
    // The length of an entry has the same 16-bit limit, and one byte too many refuses the whole
    // snapshot.
    EXPECT_EQ(EncodeWorldSnapshot({{55, std::vector<u8>(65536)}}), std::nullopt);
    const auto biggest = EncodeWorldSnapshot({{55, std::vector<u8>(65535, 7)}});
    ASSERT_TRUE(biggest);
    EXPECT_EQ(DecodeWorldSnapshot(*biggest)->front().second.size(), 65535u);
}

TEST(WorldSnapshot, UpdateAndAnswerTexts) {
    EXPECT_EQ(EncodeWorldSnapshotUpdate("snap", std::vector<u8>{0x0A, 0xFF}), "snap 0aff");
    // Without bytes the space is left out as well.
    EXPECT_EQ(EncodeWorldSnapshotUpdate("snap", {}), "snap");
    using Answer = std::pair<s64, std::vector<u8>>;
    // The digits are read in either case, and line endings after them are dropped.
    EXPECT_EQ(ParseWorldSnapshotAnswer("12 0a0B\n"), (Answer{12, {0x0A, 0x0B}}));
    EXPECT_EQ(ParseWorldSnapshotAnswer("-3 00\r\n\r\n"), (Answer{-3, {0}}));
    EXPECT_EQ(ParseWorldSnapshotAnswer("12 "), (Answer{12, {}}));
    // An answer that is empty or just line endings reads as number 0 without bytes.
    EXPECT_EQ(ParseWorldSnapshotAnswer("\r\n\n"), (Answer{0, {}}));
    EXPECT_EQ(ParseWorldSnapshotAnswer(""), (Answer{0, {}}));
    // The space is required even when no bytes follow. An odd digit count, a second space, a plus
    // sign and a number past 64 bits are refused.
    for (const char* bad : {"12", " 12 0a", "12x 0a", "+12 0a", "12 0a0", "12 0g", "12 0a 0b",
                            "99999999999999999999 0a"}) {
        EXPECT_EQ(ParseWorldSnapshotAnswer(bad), std::nullopt) << bad;
    }
}

TEST(WorldLogEntryLines, EveryKind) {
    using Kind = QuillmoorCoop::WorldLogKind;
    // The kind is passed as a number, so the cases can include 15 and 200, which have no wording
    // of their own. The entry gets sequence 77 and epoch 1.
    const auto line = [](u8 kind, u32 map, u32 a, u32 b) {
        return FormatWorldLogEntry({77, 1, map, static_cast<Kind>(kind), a, b});
    };
    EXPECT_EQ(line(0, 0x18010000, 0, 0), "seq 77 reset 0x18010000");
    // For a reset, a chooses the wording: 0 names the map, 1 is a wipe and 2 covers every map
    // without one.
    EXPECT_EQ(line(0, 0, 1, 0), "seq 77 reset every map (a wipe)");
    EXPECT_EQ(line(0, 0, 2, 0), "seq 77 reset every map");
    EXPECT_EQ(line(1, 0x18010000, 0x2a, 0), "seq 77 kill 0x2a on 0x18010000");
    EXPECT_EQ(line(2, 0x18010000, 0x2a, 0), "seq 77 unkill 0x2a on 0x18010000");
    EXPECT_EQ(line(3, 0x15000000, 0, 0), "seq 77 shown map 0x15000000");
    EXPECT_EQ(line(4, 0x15000000, 0x10, 0), "seq 77 unshown 0x10 on 0x15000000");
    EXPECT_EQ(line(5, 0, 12345, 0), "seq 77 flag 12345 on");
    EXPECT_EQ(line(6, 0, 0xFFFFFFFF, 0), "seq 77 flag -1 off");
    // Flag numbers are printed signed, so 0xFFFFFFFF is -1.
    EXPECT_EQ(line(7, 0x18010000, 0, 0), "seq 77 map state of 0x18010000");
    EXPECT_EQ(line(8, 0x0A010000, 5, 0), "seq 77 map flag 11010005 on");
    // The map's top byte 0x0A (10) and next byte 0x01 (1) go into the number: 10000000 + 10 *
    // 100000 + 1 * 10000 + 5 = 11010005. In the next case 255 and 9 give 35599999.
    EXPECT_EQ(line(9, 0xFF090000, 9999, 0), "seq 77 map flag 35599999 off");
    EXPECT_EQ(line(10, 0x18010000, 0x80000001, 2), "seq 77 hp of 8000000100000002 on 0x18010000");
    // a and b form one 64-bit id in hex: a without padding, b with 8 digits. With a = 0 that is
    // "0" followed by "000000ab".
    EXPECT_EQ(line(10, 0x18010000, 0, 0xab), "seq 77 hp of 0000000ab on 0x18010000");
    // Here the map field carries the full HP of 200, and b is the current HP, printed signed.
    EXPECT_EQ(line(11, 200, 0x2a, 0xFFFFFFFF), "seq 77 hp 0x2a -1/200");
    EXPECT_EQ(line(12, 0, 0x2a, 0), "seq 77 hp 0x2a gone");
    EXPECT_EQ(line(13, 0, 0x1, 0x2), "seq 77 hp of 100000002 gone");
    EXPECT_EQ(line(14, 0x18010000, 0xFFFFFFFD, 0), "seq 77 return point -3 on 0x18010000");
    EXPECT_EQ(line(16, 0x18010000, 0x2a, 0x1f), "seq 77 shown 0x2a on 0x18010000 bits 1f");
    // A kind without wording still gives a line with its number and map, so no entry drops out of
    // the log.
    EXPECT_EQ(line(15, 0x18010000, 0, 0), "seq 77 kind 15 on 0x18010000");
    EXPECT_EQ(line(200, 0, 0, 0), "seq 77 kind 200 on 0x0");
}

} // namespace
