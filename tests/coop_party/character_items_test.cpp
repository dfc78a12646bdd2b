// Character names, a phantom's key items and silent item gets.

#include <thread>

#include <gtest/gtest.h>

#include "model/party/character_items.h"

namespace {

using namespace Core::Quillmoor;
using Goods = std::vector<HeldGoods>;

TEST(CharacterItems, TitleNames) {
    std::string sixteen;
    for (int i = 0; i < 16; ++i) {
        sixteen += "\xE3\x81\x82"; // three bytes, one code point
    }
    struct Case {
        bool skip;
        std::string text;
        std::string name;
    };
    // Line ends are cut only from the end of the text, and before the length is measured, so
    // sixteen letters plus "\r\n" still pass. The limit is 16 code points, not bytes: the 48-byte
    // name is accepted. A longer name gives an empty string and is not shortened.
    const std::vector<Case> cases = {
        {false, "Ana\r\n", "Ana"},
        {false, "Ana\n\r\n", "Ana"},
        {false, "A\rna", "A\rna"},
        {true, "Ana", ""},
        {false, "", ""},
        {false, "\r\n", ""},
        {false, sixteen, sixteen},
        {false, sixteen + "x", ""},
        {false, std::string(16, 'a'), std::string(16, 'a')},
        {false, std::string(17, 'a'), ""},
        {false, std::string(16, 'a') + "\r\n", std::string(16, 'a')},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TitleLoadCharacterName(c.skip, c.text), c.name) << c.text;
    }

    // The columns are load time, opening time and now. With a load time set, the opening must come
    // after it and be at least 3000 ms old: 2000 to 4999 is too short, 5000 is enough. A load time
    // of 0 asks for no wait.
    const std::vector<std::tuple<s64, s64, s64, bool>> readable = {
        {1000, 900, 9000, false}, {1000, 2000, 4999, false}, {1000, 2000, 5000, true},
        {0, 0, 0, true},          {0, 5000, 5001, true},     {1000, 1000, 9000, false},
    };
    for (const auto& [load, opened, now, result] : readable) {
        EXPECT_EQ(CharacterNameReadable(load, opened, now), result) << load << " " << opened << " " << now;
    }
}

TEST(CharacterItems, PhantomKeyItems) {
    struct Add {
        Goods own, phantom, add;
    };
    // Counts are summed per id on both sides, and only the shortfall is added: two of id 10
    // against one leaves one, and 3 of id 20 against 5 leaves none. Ids 4312, 200, 205 and 225 are
    // not handed over.
    const std::vector<Add> adds = {
        {{{10, 1}, {10, 1}, {20, 3}}, {{10, 1}, {20, 5}}, {{10, 1}}},
        {{{20, 3}, {10, 2}}, {}, {{20, 3}, {10, 2}}},
        {{{4312, 1}, {200, 1}, {205, 1}, {225, 1}, {7, 1}}, {}, {{7, 1}}},
        {{{7, 2}}, {{7, 1}, {7, 1}}, {}},
        {{}, {{7, 1}}, {}},
    };
    for (const Add& a : adds) {
        EXPECT_EQ(OwnKeyItemsForPhantom(a.own, a.phantom), a.add);
    }

    struct Back {
        Goods first, last, now, back;
    };
    // What goes back is the last count less the larger of the first and present counts. Row one
    // gives 3 - 2 = 1; row two gives 3 - 1 = 2, since the one held at the start was not gained.
    const std::vector<Back> backs = {
        {{{7, 1}}, {{7, 3}}, {{7, 2}}, {{7, 1}}},
        {{{7, 1}}, {{7, 3}}, {{7, 0}}, {{7, 2}}},
        {{}, {{9, 2}}, {}, {{9, 2}}},
        {{{9, 2}}, {{9, 2}}, {}, {}},
        {{}, {{4312, 1}, {225, 2}, {8, 1}}, {}, {{8, 1}}},
        {{}, {{8, 1}, {8, 1}}, {}, {{8, 1}, {8, 1}}}, // each entry of the last look in order
        {{{5, 1}, {5, 1}}, {{5, 3}}, {}, {{5, 1}}},  // counts of one id are summed
    };
    for (const Back& b : backs) {
        EXPECT_EQ(PhantomKeyItemsToGiveBack(b.first, b.last, b.now), b.back);
    }
}

TEST(CharacterItems, SilentScopesNestPerThread) {
    EXPECT_FALSE(ItemGetsSilent());
    {
        SilentItemGets outer;
        EXPECT_TRUE(ItemGetsSilent());
        // Starts as true so that the check fails if the thread never writes it. The join ends the
        // thread before the value is read, and the outer scope is still open at that time.
        bool other_thread = true;
        std::thread([&] { other_thread = ItemGetsSilent(); }).join();
        EXPECT_FALSE(other_thread);
        {
            SilentItemGets inner;
            EXPECT_TRUE(ItemGetsSilent());
        }
        // The end of the inner scope must not switch the outer one off.
        EXPECT_TRUE(ItemGetsSilent());
    }
    EXPECT_FALSE(ItemGetsSilent());
}

} // namespace
