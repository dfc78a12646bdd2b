// BND4 archives, FMG message files and the book of game names, over archives
// made by the test writer.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "game_art/writer/art_writer.h"
#include "gpu/ui/game_text.h"

namespace {
namespace game_text_test {

using ArtWriter::Bytes;
using ArtWriter::Poke;
using namespace QmGameArt;
using Texts = std::map<std::uint32_t, std::optional<std::u16string>>;

// ---- BND4 and FMG ----

TEST(GameText, ReadsTheMessageFileOfTheId) {
    // Id 102 is written with no text at all. The expected map below has no key for it, so an
    // absent text is left out rather than kept as an empty string.
    const Bytes lamps = ArtWriter::Fmg({{100, u"Cathedral Ward"}, {101, u"Grand Cathedral"}, {102, std::nullopt},
                                        {500, u"Tomb of Oedon"}});
    const Bytes other = ArtWriter::Fmg({{100, u"Another text"}});
    // File 19 is stored ahead of file 30, so a lookup by position instead of by id would return
    // the wrong texts.
    const Bytes archive = ArtWriter::Bnd4({{19, other}, {30, lamps}});
    const GameTextMap texts = GameText(archive, 30);
    EXPECT_EQ(texts, (GameTextMap{{100, "Cathedral Ward"}, {101, "Grand Cathedral"}, {500, "Tomb of Oedon"}}));
    EXPECT_EQ(GameText(archive, 19).at(100), "Another text");
    EXPECT_TRUE(GameText(archive, 31).empty()) << "no file of that id";
    // Files of the same id: the later entry wins.
    EXPECT_EQ(GameText(ArtWriter::Bnd4({{30, other}, {30, lamps}}), 30).size(), 3u);
}

TEST(GameText, Utf16BecomesUtf8) {
    // One character for each UTF-8 length: U+00E9 takes two bytes, U+4E2D three, and the pair D83D
    // DE00 combines to 0x10000 + (0x3D << 10) + 0x200 = U+1F600, which takes four.
    const std::u16string text = {u'A', 0x00E9, 0x4E2D, 0xD83D, 0xDE00, u'z'};
    const std::u16string broken = {u'a', 0xD83D, u'b', u'c'};
    const std::u16string lone_low = {u'a', 0xDE00, u'b'};
    const GameTextMap texts = ParseFmg(ArtWriter::Fmg({{1, text}, {2, broken}, {3, lone_low}}));
    EXPECT_EQ(texts.at(1), "A\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80z");
    EXPECT_EQ(texts.at(2), "a") << "a high surrogate without its low surrogate ends the text";
    // A low surrogate on its own does not end the text: U+DE00 is encoded as the three bytes ED B8
    // 80 and reading goes on. The literal is split because "b" is a hex digit and would otherwise
    // be taken into the \x80 escape.
    EXPECT_EQ(texts.at(3), "a\xED\xB8\x80" "b");
}

TEST(GameText, DamagedArchivesReadAsEmpty) {
    const Bytes fmg = ArtWriter::Fmg({{7, u"seven"}});
    const Bytes good = ArtWriter::Bnd4({{30, fmg}, {31, fmg}});
    // The undamaged archive must yield both files first; otherwise the empty results below would
    // prove nothing about the damage.
    ASSERT_EQ(Bnd4Files(good).size(), 2u);
    struct Case {
        const char* what;
        Bytes bytes;
    };
    std::vector<Case> cases;
    Bytes b = good;
    Poke<std::uint32_t>(b, ArtWriter::kBnd4CountAt, 1001);
    cases.push_back({"1001 files", b});
    b = good;
    // Entries are 36 bytes apart, so a declared entry size of 35 is one byte too small to hold
    // one.
    Poke<std::uint64_t>(b, ArtWriter::kBnd4EntrySizeAt, 35);
    cases.push_back({"entry header of 35", b});
    b = good;
    // The second entry starts 36 bytes after the first, and its size field is 8 bytes in. A size
    // equal to the whole archive cannot fit after the file's nonzero offset. The first entry is
    // still intact, yet the result must be empty: one bad entry rejects the archive.
    Poke<std::int64_t>(b, ArtWriter::kBnd4EntriesAt + 36 + 8, static_cast<std::int64_t>(good.size()));
    cases.push_back({"second file runs past the end", b});
    b = good;
    // -2 is refused, while -1 has a meaning of its own, tested at the end of this case.
    Poke<std::int64_t>(b, ArtWriter::kBnd4EntriesAt + 8, -2);
    cases.push_back({"negative size", b});
    b = good;
    Poke<std::uint32_t>(b, ArtWriter::kBnd4EntriesAt + 24, 0xFFFFFFF0u);
    cases.push_back({"offset past the end", b});
    b = good;
    b[0] = 'X';
    cases.push_back({"magic", b});
    cases.push_back({"63 bytes", ArtWriter::Cut(good, 63)});
    for (const Case& c : cases) {
        EXPECT_TRUE(Bnd4Files(c.bytes).empty()) << c.what;
        EXPECT_TRUE(GameText(c.bytes, 30).empty()) << c.what;
    }
    // A size of -1 reaches to the end of the archive.
    b = ArtWriter::Bnd4({{30, fmg}});
    Poke<std::int64_t>(b, ArtWriter::kBnd4EntriesAt + 8, -1);
    // Five bytes are added behind the last file. With size -1 they count as part of it, so the
    // file grows by 5, and the message file must still parse with those bytes trailing.
    b.insert(b.end(), 5, 0);
    EXPECT_EQ(GameText(b, 30).at(7), "seven");
    EXPECT_EQ(Bnd4Files(b).at(30).size(), fmg.size() + 5);
}

TEST(GameText, DamagedMessageFilesKeepWhatWasReadBefore) {
    const Bytes good = ArtWriter::Fmg({{1, u"one"}, {2, u"two"}, {10, u"ten"}, {20, u"twenty"}});
    ASSERT_EQ(ParseFmg(good).size(), 4u);
    // Ids 1 and 2 form the first group, 10 the second and 20 the third. A group record takes 16
    // bytes, with the index of its first text slot at 0 and its last id at 8.
    const std::size_t group = ArtWriter::kFmgGroupsAt;
    struct Case {
        const char* what;
        std::size_t at;
        std::int32_t value;
        // The number of texts that survive. Groups are read in order and a bad one stops the
        // reading: damage in the second group leaves 2 texts, not 3, although the third group is
        // intact.
        std::size_t kept;
    };
    for (const Case c : {Case{"second group's last id below its first", group + 16 + 8, 9, 2},
                         Case{"second group's offset index negative", group + 16, -1, 2},
                         Case{"first group spans more than 100000 ids", group + 8, 100002, 0},
                         Case{"third group's slots past the end", group + 32, 1 << 20, 3},
                         Case{"no groups", ArtWriter::kFmgGroupCountAt, 0, 0},
                         Case{"100001 groups", ArtWriter::kFmgGroupCountAt, 100001, 0},
                         Case{"more groups than fit", ArtWriter::kFmgGroupCountAt, 9, 4}}) {
        Bytes b = good;
        Poke<std::int32_t>(b, c.at, c.value);
        EXPECT_EQ(ParseFmg(b).size(), c.kept) << c.what;
    }
    Bytes b = good;
    // An offset with the top bit set lies beyond the end of the file and would turn negative if it
    // were read as a signed number.
    Poke<std::uint64_t>(b, ArtWriter::kFmgTableAt, std::uint64_t{1} << 63);
    EXPECT_TRUE(ParseFmg(b).empty()) << "the table outside the file";
    EXPECT_TRUE(ParseFmg(ArtWriter::Cut(good, 31)).empty());
}

// ---- Names ----

TEST(GameNames, FolderTableAndTrimming) {
    // The last three rows take the English default: an unknown code, an empty one, and "PT_BR",
    // which shows that the match is case-sensitive. "pt" and "pt_BR" lead to different folders.
    for (const auto& [code, folder] : std::vector<std::pair<const char*, const char*>>{
             {"en", "engus"}, {"pt_BR", "porbr"}, {"es_419", "spaar"}, {"zh_TW", "zhotw"}, {"tr", "turtr"},
             {"pt", "porpt"}, {"xx", "engus"}, {"", "engus"}, {"PT_BR", "engus"}}) {
        EXPECT_EQ(TextFolder(code), folder) << code;
    }
    EXPECT_EQ(TrimSpaces(" Hunter's  Dream  "), "Hunter's  Dream");
    EXPECT_EQ(TrimSpaces("    "), "");
    EXPECT_EQ(TrimSpaces("\tTab "), "\tTab") << "only spaces go";
}

/// A game folder in memory, counting the reads of each name.
struct Folder {
    std::map<std::string, Bytes> files;
    std::map<std::string, int> reads;

    // The returned function holds a pointer to this Folder, so the Folder must outlive the
    // GameNames built on it and must not be moved. Files changed later are seen by later reads.
    // The maps have no lock, so reads must not overlap.
    GameNames::Reader Reader() {
        return [this](const std::string& name) {
            // Counted before the lookup, so a read of a missing file counts too.
            ++reads[name];
            const auto found = files.find(name);
            // An empty vector is how the reader reports a missing file.
            return found == files.end() ? std::vector<std::uint8_t>{} : found->second;
        };
    }
};

// Both message files are present even when one list is empty, so asking for the unused id finds a
// file without texts, not a gap in the archive.
Bytes MessageArchive(const Texts& lamps, const Texts& areas) {
    return ArtWriter::Dcx(ArtWriter::Bnd4({{30, ArtWriter::Fmg(lamps)}, {19, ArtWriter::Fmg(areas)}}));
}

TEST(GameNames, LanguageFolderEnglishFallbackAndOneLoadEach) {
    Folder game;
    game.files["msg/engus/menu.msgbnd.dcx"] = MessageArchive({{7000, u"Lamp in English"}}, {});
    game.files["msg/engus/item.msgbnd.dcx"] = MessageArchive({}, {{2410, u" Area in English  "}, {2411, u"   "}});
    game.files["msg/porbr/menu.msgbnd.dcx"] = MessageArchive({{7000, u"Lanterna"}}, {});
    GameNames book(game.Reader());

    EXPECT_EQ(book.Named("pt_BR", "menu.msgbnd.dcx", 30, 7000), "Lanterna");
    EXPECT_EQ(book.Named("pt_BR", "item.msgbnd.dcx", 19, 2410), "Area in English") << "porbr lacks the archive";
    EXPECT_EQ(book.Named("pt_BR", "item.msgbnd.dcx", 19, 2411), "") << "a text of spaces";
    EXPECT_EQ(book.Named("en", "menu.msgbnd.dcx", 30, 7000), "Lamp in English");
    EXPECT_EQ(book.Named("en", "menu.msgbnd.dcx", 30, 7001), "") << "unknown id";
    EXPECT_EQ(book.Named("en", "menu.msgbnd.dcx", 19, 2410), "") << "the menu archive has no such file 19 text";
    for (int i = 0; i < 3; ++i) {
        book.Named("pt_BR", "menu.msgbnd.dcx", 30, 7000);
        book.Named("pt_BR", "item.msgbnd.dcx", 19, 2410);
    }
    // The loop above repeated both lookups three times; the counts must not have grown. The second
    // count covers a file that does not exist, so its absence is remembered as well.
    EXPECT_EQ(game.reads["msg/porbr/menu.msgbnd.dcx"], 1);
    EXPECT_EQ(game.reads["msg/porbr/item.msgbnd.dcx"], 1);
    EXPECT_EQ(game.reads["msg/engus/item.msgbnd.dcx"], 1) << "read once, for the porbr key";
    // Loads are remembered by language, archive and file id together, so asking for files 30 and
    // 19 of one archive reads it twice.
    EXPECT_EQ(game.reads["msg/engus/menu.msgbnd.dcx"], 2) << "once for the en key of file 30, once of file 19";
}

TEST(GameNames, SameIdDiffersBetweenLampsAndAreas) {
    Folder game;
    const Bytes archive = MessageArchive({{2410, u"The lamp"}}, {{2410, u"The area"}});
    game.files["msg/engus/menu.msgbnd.dcx"] = archive;
    game.files["msg/engus/item.msgbnd.dcx"] = archive;
    GameNames book(game.Reader());
    EXPECT_EQ(book.Named("en", "menu.msgbnd.dcx", 30, 2410), "The lamp");
    EXPECT_EQ(book.Named("en", "item.msgbnd.dcx", 19, 2410), "The area");
}

TEST(GameNames, MissingAndCorruptArchivesGiveEmptyTextAndAreNotRetried) {
    Folder game;
    Bytes corrupt = MessageArchive({{1, u"never"}}, {});
    // With its last six bytes gone the file is present but cannot be unpacked. That differs from a
    // missing file, which would lead to the English folder.
    corrupt.resize(corrupt.size() - 6);
    game.files["msg/deude/menu.msgbnd.dcx"] = corrupt;
    game.files["msg/engus/menu.msgbnd.dcx"] = MessageArchive({{1, u"English"}}, {});
    game.files["msg/frafr/menu.msgbnd.dcx"] = MessageArchive({{1, u"Lampe"}}, {});
    GameNames book(game.Reader());
    EXPECT_EQ(book.Named("de", "menu.msgbnd.dcx", 30, 1), "") << "a corrupt DCX does not fall back";
    EXPECT_EQ(book.Named("de", "item.msgbnd.dcx", 19, 1), "") << "missing in both folders";
    // The reader would now deliver a good archive. An empty answer and a count still at 1 show
    // that the stored failure is used.
    game.files["msg/deude/menu.msgbnd.dcx"] = MessageArchive({{1, u"Laterne"}}, {});
    EXPECT_EQ(book.Named("de", "menu.msgbnd.dcx", 30, 1), "") << "a failed load stays failed";
    EXPECT_EQ(game.reads["msg/deude/menu.msgbnd.dcx"], 1);
    EXPECT_EQ(book.Named("fr", "menu.msgbnd.dcx", 30, 1), "Lampe") << "another language loads anew";
}

TEST(GameNames, ThreadsShareOneLoad) {
    Folder game;
    game.files["msg/engus/menu.msgbnd.dcx"] = MessageArchive({{5, u"five"}}, {});
    GameNames book(game.Reader());
    std::vector<std::thread> threads;
    // Sized before the threads start, so each thread writes its own element and the vector never
    // reallocates under them.
    std::vector<std::string> seen(8);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // The index is captured by value because the loop variable changes while the threads run.
        threads.emplace_back([&, i] { seen[i] = book.Named("en", "menu.msgbnd.dcx", 30, 5); });
    }
    for (auto& t : threads) {
        t.join();
    }
    // A set of one element means that all eight threads got the same, complete text, including
    // those that arrived during the load.
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), std::set<std::string>{"five"});
    EXPECT_EQ(game.reads["msg/engus/menu.msgbnd.dcx"], 1);
}

} // namespace game_text_test
} // namespace
