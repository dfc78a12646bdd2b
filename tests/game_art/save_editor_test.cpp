// The save editor's readers over archives made by the test writer: the item
// list and names from the game's message archive, the add-on JSON lists, the
// data-folder search and a seeded mutation run over all three inputs.

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game_art/writer/art_writer.h"
#include "gpu/ui/qmport_save_editor.h"

namespace {
namespace save_editor_test {

using ArtWriter::Bytes;
using Item = QmSaveEditor::Item;

} // namespace save_editor_test
} // namespace

void PrintTo(const QmSaveEditor::Item& item, std::ostream* out);
// The category goes out in hex so that its high bits can be read, and std::dec must come before
// the id or 799 would print as 31f. A failure then shows {40000000, 799, "Blood Vial"}.
void PrintTo(const QmSaveEditor::Item& item, std::ostream* out) {
    *out << "{" << std::hex << item.category << std::dec << ", " << item.id << ", \"" << item.name << "\"}";
}

namespace {
namespace save_editor_test {

// The readers tell the lists apart by file id: goods in 10, weapons in 11, armour in 12. An entry
// with nullopt is an id that has no text.
Bytes ItemArchive(const std::map<std::uint32_t, std::optional<std::u16string>>& goods,
                  const std::map<std::uint32_t, std::optional<std::u16string>>& weapons,
                  const std::map<std::uint32_t, std::optional<std::u16string>>& armour) {
    return ArtWriter::Bnd4({{10, ArtWriter::Fmg(goods)}, {11, ArtWriter::Fmg(weapons)}, {12, ArtWriter::Fmg(armour)}});
}

// A folder of its own, removed with everything in it.
class Scratch {
public:
    // mkdtemp writes the final name over the X's, so it needs the string's own buffer. If it fails
    // the path stays empty, which a test must check before writing anything.
    Scratch() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qm-save-editor-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    }
    // Uses the overload that reports through an error code, because an exception leaving a
    // destructor would end the whole test program.
    ~Scratch() {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    const std::filesystem::path& path() const { return path_; }
    void Write(const std::filesystem::path& relative, const std::string& text) const {
        // An ofstream creates no folders, so the parents come first. The stream is a temporary and
        // closes at the end of its statement, so the text is on disk when Write returns; an
        // existing file is replaced.
        std::filesystem::create_directories((path_ / relative).parent_path());
        std::ofstream(path_ / relative, std::ios::binary) << text;
    }

private:
    std::filesystem::path path_;
};

// Runs in `directory` with QM_SAVE_EDITOR_DATA as given (unset for null).
class InFolder {
public:
    // The directory and the environment belong to the whole process, so both old values are saved
    // before either changes. The directory goes first: if that throws, the destructor will not
    // run, but the variable has not been touched yet.
    InFolder(const std::filesystem::path& directory, const char* data) : old_(std::filesystem::current_path()) {
        if (const char* was = std::getenv("QM_SAVE_EDITOR_DATA")) {
            // Copied into a string, as the pointer from getenv may not outlive the setenv or
            // unsetenv below. The optional keeps "was unset" apart from "was empty".
            old_data_ = was;
        }
        std::filesystem::current_path(directory);
        if (data != nullptr) {
            ::setenv("QM_SAVE_EDITOR_DATA", data, 1);
        } else {
            ::unsetenv("QM_SAVE_EDITOR_DATA");
        }
    }
    // Must run before the Scratch folder is removed, so that the process is not left standing in a
    // deleted directory; the tests get this by declaring InFolder in a block inside the Scratch's
    // scope.
    ~InFolder() {
        std::filesystem::current_path(old_);
        if (old_data_) {
            ::setenv("QM_SAVE_EDITOR_DATA", old_data_->c_str(), 1);
        } else {
            ::unsetenv("QM_SAVE_EDITOR_DATA");
        }
    }

private:
    std::filesystem::path old_;
    std::optional<std::string> old_data_;
};

TEST(SaveEditor, OnlyBaseWeaponsAndNoHiddenGoodsOrPlaceholdersAreItems) {
    // Goods 799 and 900 sit just outside the hidden run, 800 and 899 on its ends. Goods 901 to 904
    // are placeholder texts and 905 has no text. Among the weapons the +1 at 1010100 is left out,
    // and so is Fists at 1000000, although its id is as round as those that stay.
    const Bytes archive = ItemArchive({{799, u"Blood Vial"},
                                       {800, u"Hidden A"},
                                       {899, u"Hidden B"},
                                       {900, u"Quicksilver Bullets"},
                                       {901, u"en1234"},
                                       {902, u"Old (not needed)"},
                                       {903, u"*"},
                                       {904, u"UNUSED NOT NEEDED"},
                                       {905, std::nullopt}},
                                      {{1000000, u"Fists"},
                                       {1010000, u"Saw Cleaver"},
                                       {1010100, u"Saw Cleaver +1"},
                                       {2000000, u"Hunter Pistol"}},
                                      {{300000, u"Hunter Cap"}, {300100, u"en12"}});
    // Within a category the name decides and not the id, so Hunter Pistol (2000000) comes before
    // Saw Cleaver (1010000).
    const std::vector<Item> items = QmSaveEditor::ItemsFromGameText(archive);
    // Sorted by category, then by name.
    EXPECT_EQ(items, (std::vector<Item>{{0, 2000000, "Hunter Pistol"},
                                        {0, 1010000, "Saw Cleaver"},
                                        {0x10000000, 300000, "Hunter Cap"},
                                        {0x40000000, 799, "Blood Vial"},
                                        {0x40000000, 900, "Quicksilver Bullets"}}));
}

TEST(SaveEditor, PlaceholderTexts) {
    struct Case {
        const char* text;
        bool placeholder;
    };
    // Pairs lie on both sides of each rule: a lone asterisk but not two, "en" followed by digits
    // to the end with at least one digit, and the not-needed marks, where case counts: lower case
    // needs its brackets and capitals do not.
    const Case cases[] = {{"", true},          {"*", true},           {"**", false},        {"en1234", true},
                          {"en1", true},       {"en", false},         {"en12a", false},     {"eng", false},
                          {"x (not needed)", true}, {"NOT NEEDEDx", true}, {"not needed", false}, {"Saw", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(QmSaveEditor::Placeholder(c.text), c.placeholder) << '"' << c.text << '"';
    }
}

TEST(SaveEditor, NamesCarryTheCategoryBitsOfTheirFile) {
    // Id 1000 is used in all three files on purpose, since without the category bits the names
    // would overwrite each other. The armour id 0x10000000 already reaches into those bits, so it
    // is dropped: joined with armour's own bit it would read as armour 0.
    const Bytes items = ItemArchive({{1000, u"Blood Vial"}, {1001, u"en5555"}}, {{1000, u"Saw Cleaver"}},
                                    {{1000, u"Hunter Cap"}, {0x10000000, u"Too big"}});
    // Menu names are taken from file 31 alone and carry 0x80000000; file 30 uses the same id, so
    // reading it by mistake would change the name.
    const Bytes menu = ArtWriter::Bnd4({{31, ArtWriter::Fmg({{1000, u"Menu thing"}})},
                                        {30, ArtWriter::Fmg({{1000, u"Not an item file"}})}});
    const QmSaveEditor::ItemNames names = QmSaveEditor::ItemNamesFromGameText(items, menu);
    EXPECT_EQ(names, (QmSaveEditor::ItemNames{{1000, "Saw Cleaver"},
                                              {0x10000000u | 1000, "Hunter Cap"},
                                              {0x40000000u | 1000, "Blood Vial"},
                                              {0x80000000u | 1000, "Menu thing"}}));
    EXPECT_EQ(names.at(0x40000000u | 1000), "Blood Vial") << "goods by their bits";
    EXPECT_EQ(names.at(1000), "Saw Cleaver") << "weapons by the bare id";
    // A missing menu archive adds nothing of its own.
    EXPECT_EQ(QmSaveEditor::ItemNamesFromGameText(items, {}).size(), 3u);
    EXPECT_TRUE(QmSaveEditor::ItemNamesFromGameText({}, {}).empty());
    // A single file's texts are keyed by the plain id, without category bits.
    EXPECT_EQ(QmSaveEditor::GameText(menu, 31).at(1000), "Menu thing");
}

TEST(SaveEditor, JsonListsGiveItemsOfFullyNumericKeysWithObjectValues) {
    // Two of these entries survive. "Odd" is not an object, "x1" and "12a" are not all digits, and
    // 1001 has a number where an object belongs.
    const std::string items = R"({"Consumables": {"1000": {"item_name": "Blood Vial"}, "x1": {"item_name": "No"}},
                                  "Odd": [1, 2], "Bad": {"1001": 5, "1002": {"item_name": 7}, "12a": {}}})";
    // The arguments are items, weapons and armour in that order, and an empty text adds nothing.
    // "1002" sorts ahead of "Blood Vial" because digits come before letters.
    const std::vector<Item> parsed = QmSaveEditor::ParseItems(items, "", "");
    EXPECT_EQ(parsed, (std::vector<Item>{{0x40000000, 1002, "1002"}, {0x40000000, 1000, "Blood Vial"}}))
        << "a name that is not a string gives the key";

    const std::string weapons = R"({"Blades": {"1010000": {"item_name": "Saw Cleaver"}}, "Broken": "x"})";
    // Armour has no group level, its ids being the top-level keys, while items and weapons are
    // grouped. 4294967297 is 2^32 + 1, so the id wraps to 1 while the name keeps the key as
    // written.
    const std::string armours = R"({"300000": {"item_name": "Hunter Cap"}, "4294967297": {}})";
    EXPECT_EQ(QmSaveEditor::ParseItems("", weapons, armours),
              (std::vector<Item>{{0, 1010000, "Saw Cleaver"}, {0x10000000, 1, "4294967297"},
                                 {0x10000000, 300000, "Hunter Cap"}}))
        << "an id is taken to 32 bits; names sort byte-wise";

    struct Bad {
        const char* what;
        std::string text;
    };
    // The NUL case passes its length, since a string built from the bare literal would end after
    // the brace. An array and a number are valid JSON and still give nothing, as the top level
    // must be an object.
    const Bad bad[] = {{"empty", ""}, {"not JSON", "{\"1\": {"}, {"an array", "[{\"1\": {}}]"},
                       {"a number", "5"}, {"trailing garbage", "{} x"}, {"NUL inside", std::string("{\0}", 3)}};
    for (const Bad& b : bad) {
        EXPECT_TRUE(QmSaveEditor::ParseItems(b.text, b.text, b.text).empty()) << b.what;
    }
}

TEST(SaveEditor, TheGameArchiveComesFirstThenTheDataFolders) {
    // The blocks below share this folder and change it as they go, so their order matters.
    Scratch scratch;
    ASSERT_FALSE(scratch.path().empty());
    scratch.Write("named/weapons.json", R"({"g": {"1": {"item_name": "Named"}}})");
    scratch.Write("DATA/Quillmoor Save Editor/resources/items.json", R"({"g": {"1000": {"item_name": "Vial"}}})");
    scratch.Write("DATA/Quillmoor Save Editor/resources/armors.json", R"({"5": {}})");
    std::filesystem::create_directories(scratch.path() / "a/b");
    const std::string named = (scratch.path() / "named").string();
    const std::string resources = (scratch.path() / "DATA/Quillmoor Save Editor/resources").string();
    {
        // The named folder has no items.json: the current directory's is used.
        InFolder here(scratch.path(), named.c_str());
        ::testing::internal::CaptureStdout();
        // An empty archive sends the search on to the folders, with the one named by the variable
        // tried first.
        const QmSaveEditor::ItemList list = QmSaveEditor::LoadItemList({}, "");
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(list.source, resources);
        // The named folder's weapon does not appear: a folder is taken or passed over as a whole,
        // never mixed with another. The chosen one has no weapons.json, and that is no error.
        EXPECT_EQ(list.items, (std::vector<Item>{{0x10000000, 5, "5"}, {0x40000000, 1000, "Vial"}}));
        EXPECT_EQ(out, "Save editor: 2 items from " + resources + "\n");
    }
    {
        // Two directories down, the ancestors' folder is found.
        InFolder here(scratch.path() / "a/b", nullptr);
        EXPECT_EQ(QmSaveEditor::LoadItemList({}, "").source, resources);
    }
    {
        // A named folder holding items.json wins.
        scratch.Write("named/items.json", "{}");
        InFolder here(scratch.path(), named.c_str());
        const QmSaveEditor::ItemList list = QmSaveEditor::LoadItemList({}, "");
        // An items.json with no items in it is enough for the folder to be chosen; the one item
        // comes from weapons.json beside it. The first block relied on this file not being there
        // yet.
        EXPECT_EQ(list.source, named);
        EXPECT_EQ(list.items, (std::vector<Item>{{0, 1, "Named"}}));
    }
    {
        // An archive with items is used before any folder; one without is not.
        InFolder here(scratch.path(), nullptr);
        const Bytes game = ItemArchive({{799, u"Blood Vial"}}, {}, {});
        ::testing::internal::CaptureStdout();
        const QmSaveEditor::ItemList list = QmSaveEditor::LoadItemList(game, "/game/item.msgbnd.dcx");
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  "Save editor: 1 items from the game's text (/game/item.msgbnd.dcx)\n");
        EXPECT_EQ(list.source, "/game/item.msgbnd.dcx");
        // Good 800 is hidden, so this archive yields no items and the search goes on to the data
        // folder just as it does without an archive.
        EXPECT_EQ(QmSaveEditor::LoadItemList(ItemArchive({{800, u"Hidden"}}, {}, {}), "/g").source, resources);
    }
    {
        // Nothing anywhere (the ancestors of /tmp's folder hold no data folder).
        InFolder here(scratch.path() / "a", (scratch.path() / "missing").string().c_str());
        // Removes what the earlier blocks read, so this block has to stay last.
        std::filesystem::remove_all(scratch.path() / "DATA");
        ::testing::internal::CaptureStdout();
        const QmSaveEditor::ItemList list = QmSaveEditor::LoadItemList({}, "");
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  "Save editor: no item list (QM_SAVE_EDITOR_DATA or DATA/Quillmoor Save Editor/resources)\n");
        EXPECT_TRUE(list.items.empty());
        EXPECT_TRUE(list.source.empty());
    }
}

// Seeded byte mutations of valid archives, message files and JSON lists: no
// fault (the sanitized build checks memory and undefined behaviour) and every
// result keeps the readers' promises.
TEST(SaveEditor, MutatedInputsNeverFault) {
    const Bytes archive = ItemArchive({{799, u"Blood Vial"}, {900, u"Bullets"}},
                                      {{1010000, u"Saw Cleaver"}, {2000000, u"Pistol"}}, {{300000, u"Cap"}});
    const Bytes menu = ArtWriter::Bnd4({{31, ArtWriter::Fmg({{5, u"five"}, {6, u"six"}})}});
    const std::string json =
        R"({"g": {"1000": {"item_name": "Vial"}, "1001": {"item_name": "\u00e9\ud83d\ude00"}}, "h": {"7": {}}})";
    // The seed is printed on failure, and mt19937_64 gives the same numbers on all platforms, so
    // running that one seed again repeats the inputs.
    for (std::uint64_t seed = 1; seed <= 400; ++seed) {
        std::mt19937_64 random(seed);
        // Takes its input by value, so each seed starts from the valid original, and as a generic
        // lambda it serves both byte vectors and strings.
        const auto mutate = [&random](auto bytes) {
            const int edits = 1 + static_cast<int>(random() % 8);
            // A cut at position 0 leaves nothing; the loop must then end, as the next line would
            // take a remainder by zero.
            for (int i = 0; i < edits && !bytes.empty(); ++i) {
                const std::size_t at = random() % bytes.size();
                switch (random() % 4) {
                case 0:
                    bytes[at] = static_cast<typename decltype(bytes)::value_type>(random());
                    break;
                case 1:
                    bytes[at] = static_cast<typename decltype(bytes)::value_type>(0xFF);
                    break;
                case 2:
                    bytes.resize(at);
                    break;
                default:
                    // Doubling a byte moves all that follows by one, so offsets and lengths stored
                    // in the data no longer match it.
                    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes[at]);
                    break;
                }
            }
            return bytes;
        };
        // The three calls draw from one generator in turn, so changing their order would change
        // what each seed produces.
        const Bytes a = mutate(archive);
        const Bytes m = mutate(menu);
        const std::string j = mutate(json);
        for (const Item& item : QmSaveEditor::ItemsFromGameText(a)) {
            EXPECT_FALSE(QmSaveEditor::Placeholder(item.name)) << seed;
        }
        for (const auto& [code, name] : QmSaveEditor::ItemNamesFromGameText(a, m)) {
            EXPECT_FALSE(QmSaveEditor::Placeholder(name)) << seed;
        }
        // The same text goes in all three places, so the grouped and the flat reading both meet
        // the damaged input.
        const std::vector<Item> parsed = QmSaveEditor::ParseItems(j, j, j);
        // Ids are left out of the comparison, so entries with equal category and name may stand in
        // either order.
        EXPECT_TRUE(std::is_sorted(parsed.begin(), parsed.end(), [](const Item& x, const Item& y) {
            return x.category != y.category ? x.category < y.category : x.name < y.name;
        })) << seed;
    }
}

} // namespace save_editor_test
} // namespace
