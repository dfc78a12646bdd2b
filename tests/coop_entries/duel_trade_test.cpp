// The duel entries over the session's duel state, and the trade menu's row
// toolkit. The trade entries are tested over the synthetic game's inventory
// (coop_game_state/trade_test.cpp).

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/core/party/quillmoor_trade.h"
#include "emulator/core/party/quillmoor_duel_game.h"
#include "qmcoop/qmcoop_duel_trade.h"

namespace {
namespace duel_trade_test {

namespace Coop = Core::Quillmoor::Coop;

// The duel state is shared by the whole process. Resetting it after each test clears the
// questions, answers, notices and banners that a test leaves.
class DuelTradeEntries : public ::testing::Test {
protected:
    void TearDown() override {
        Coop::ResetDuelState();
    }
};

// The caller gives the buffer and its capacity. The entry returns how many records it wrote, and
// long texts are cut to fit their field.
TEST_F(DuelTradeEntries, CandidatesAreCappedAndKeysCut) {
    std::vector<Coop::DuelCandidate> ten;
    for (int i = 0; i < 10; ++i) {
        // The first key is longer than its field, and only candidate 3 is the player's own entry,
        // so both the cut and the self flag can be checked by index.
        ten.push_back({i == 0 ? std::string(120, 'k') : "m" + std::to_string(i), "Name " + std::to_string(i), i == 3});
    }
    Coop::SetDuelCandidates(ten);
    qmcoop_duel_candidate records[10];
    // With ten records but a capacity of 8, the fill left in record 8 shows that the entry stopped
    // in time.
    std::memset(records, 0x55, sizeof(records));
    EXPECT_EQ(qmcoop_duel_candidates(records, 8), 8);
    EXPECT_EQ(std::string(records[0].key), std::string(95, 'k')) << "a 120-character key keeps 95";
    EXPECT_EQ(std::string(records[1].name), "Name 1");
    EXPECT_EQ(records[3].self, 1u);
    EXPECT_EQ(records[2].self, 0u);
    EXPECT_EQ(static_cast<unsigned char>(records[8].key[0]), 0x55u) << "nothing past the capacity";
    EXPECT_EQ(qmcoop_duel_candidates(records, 0), 0);
    EXPECT_EQ(qmcoop_duel_candidates(records, -3), 0);
    EXPECT_EQ(qmcoop_duel_candidates(nullptr, 8), 0);
    Coop::SetDuelCandidates({});
    EXPECT_EQ(qmcoop_duel_candidates(records, 8), 0);
}

// The records and the teams are parallel arrays: the team at an index belongs to the key at the
// same index. Members whose team is not 1, 2 or 3 are left out.
TEST_F(DuelTradeEntries, ProposedTeamsKeepOnlyTeamsOneToThree) {
    qmcoop_duel_candidate records[4]{};
    for (int i = 0; i < 4; ++i) {
        std::snprintf(records[i].key, sizeof(records[i].key), "key%d", i);
    }
    struct Case {
        const char* what;
        std::vector<int32_t> teams;
        std::vector<std::pair<std::string, std::uint32_t>> proposed;
    };
    // In the first row key1 has team 0 and key3 has team 4, so only key0 and key2 are proposed.
    const std::vector<Case> cases = {
        {"teams {1, 0, 2, 4}", {1, 0, 2, 4}, {{"key0", 1}, {"key2", 2}}},
        {"no valid team: an empty list", {0, -1, 4, 9}, {}},
        {"team 3", {3, 3, 0, 0}, {{"key0", 3}, {"key1", 3}}},
    };
    for (const Case& c : cases) {
        qmcoop_duel_propose_teams(records, c.teams.data(), 4);
        // A proposal in which nobody has a valid team is still queued, as an empty list, which is
        // not the same as no proposal at all.
        ASSERT_TRUE(Coop::QueuedDuelProposal().has_value()) << c.what;
        EXPECT_EQ(*Coop::QueuedDuelProposal(), c.proposed) << c.what;
    }
    // The temporary vector lives until the end of this statement, so its data is valid for the
    // whole call.
    qmcoop_duel_propose_teams(records, std::vector<int32_t>{1, 1}.data(), 1);
    EXPECT_EQ(Coop::QueuedDuelProposal()->size(), 1u) << "only the first count records";
    qmcoop_duel_propose();
    EXPECT_TRUE(Coop::QueuedDuelProposal()->empty()) << "a duel without teams";
}

// The view is copied field by field under other names: role becomes phase, someone_here
// may_propose, busy in_duel and fighters_left duelists.
TEST_F(DuelTradeEntries, DuelViewWidensFlagsAndBannerCopiesWhole) {
    Coop::SetDuelView({.role = 5, .stage = 3, .countdown_seconds = 2.5f, .someone_here = true, .busy = true,
                       .fighters_left = 3, .countdown = {true, 2, 0.25f, false}, .team_duel = true, .my_team = 2});
    qmcoop_duel_view_record view;
    // The flags become full unsigned numbers. With every byte set beforehand, a write of a single
    // byte would leave a huge number instead of 0 or 1.
    std::memset(&view, 0xFF, sizeof(view));
    qmcoop_duel_view(&view);
    EXPECT_EQ(view.phase, 5u);
    EXPECT_EQ(view.may_propose, 1u);
    EXPECT_EQ(view.in_duel, 1u);
    EXPECT_FLOAT_EQ(view.phase_seconds, 2.5f);
    EXPECT_EQ(view.duelists, 3u);
    EXPECT_EQ(view.countdown_shown, 1u);
    EXPECT_EQ(view.countdown, 2u);
    EXPECT_EQ(view.fighting, 0u);
    EXPECT_FLOAT_EQ(view.countdown_bar, 0.25f);
    EXPECT_EQ(view.team_duel, 1u);
    EXPECT_EQ(view.own_team, 2u);

    int32_t kind = -1, team = -1;
    uint32_t serial = 7;
    // All three outputs are written even when there is no banner, which is why the 7 must turn
    // into 0.
    qmcoop_duel_banner(&kind, &team, &serial);
    EXPECT_EQ(kind, 0) << "none before the session posts one";
    EXPECT_EQ(serial, 0u);
    for (int i = 0; i < 3; ++i) {
        // The same banner raised again still advances the serial, so a reader can tell a repeat
        // from one it has already shown. Three of these and the next one make 4.
        Coop::RaiseDuelBanner(1, 0);
    }
    Coop::RaiseDuelBanner(3, 2);
    qmcoop_duel_banner(&kind, &team, &serial);
    EXPECT_EQ(kind, 3);
    EXPECT_EQ(team, 2);
    EXPECT_EQ(serial, 4u);
}

// Takes one question from being asked to being answered, then reads the notices. Most calls name
// the duel by its id, and a wrong id must change nothing.
TEST_F(DuelTradeEntries, DuelQuestionsTeamsAnswersAndNotices) {
    uint32_t id = 0;
    // Eight bytes hold seven characters and the closing zero, so "Challenger" comes back as
    // "Challen".
    char name[8];
    EXPECT_EQ(qmcoop_duel_ask(&id, name, sizeof(name)), 0) << "no question waits";
    Coop::DuelAskTeams split;
    split.my_team = 2;
    split.teams[0] = {"Ann", "Bo"};
    split.teams[2] = {std::string(300, 'z')};
    Coop::SetDuelQuestion(Coop::DuelQuestion{41, "Challenger"}, split);
    // Asking does not use the question up: after this failed call the next one still gets it.
    EXPECT_EQ(qmcoop_duel_ask(&id, nullptr, 0), 0) << "a null buffer gives 0";
    EXPECT_EQ(id, 41u) << "though the id is written";
    EXPECT_EQ(qmcoop_duel_ask(&id, name, sizeof(name)), 1);
    EXPECT_STREQ(name, "Challen");

    uint32_t own = 0;
    EXPECT_EQ(qmcoop_duel_ask_teams(41, &own, nullptr), 1) << "no teams buffer: the own team only";
    EXPECT_EQ(own, 2u);
    // The buffer is three slots of 256 bytes, one for each team, starting at 0, 256 and 512. It is
    // filled with x so that each slot must get its own closing zero.
    std::vector<char> teams(3 * 256, 'x');
    EXPECT_EQ(qmcoop_duel_ask_teams(41, &own, teams.data()), 1);
    EXPECT_STREQ(teams.data(), "Ann, Bo");
    EXPECT_STREQ(teams.data() + 256, "") << "an empty team gives an empty slot";
    // The 300-character name is cut so that its closing zero stays inside the slot.
    EXPECT_EQ(std::strlen(teams.data() + 512), 255u) << "at most 255 characters";
    EXPECT_EQ(qmcoop_duel_ask_teams(40, &own, teams.data()), 0) << "no split known for another id";

    EXPECT_EQ(qmcoop_duel_ask_open(41), 1);
    EXPECT_EQ(qmcoop_duel_ask_open(40), 0);
    qmcoop_duel_answer(40, 1);
    EXPECT_TRUE(Coop::QueuedDuelAnswers().empty()) << "another id is ignored";
    // The answer goes into the queue and closes the question, so it cannot be answered a second
    // time.
    qmcoop_duel_answer(41, 7);
    ASSERT_EQ(Coop::QueuedDuelAnswers().size(), 1u);
    EXPECT_EQ(Coop::QueuedDuelAnswers()[0].duel, 41u);
    EXPECT_TRUE(Coop::QueuedDuelAnswers()[0].accept) << "any non-zero value is yes";
    EXPECT_EQ(qmcoop_duel_ask_open(41), 0);

    Coop::PostDuelNotice({Coop::DuelNoticeKind::Cancelled, "Ann", 0});
    Coop::PostDuelNotice({Coop::DuelNoticeKind::TeamWon, "", 2});
    int32_t kind = -1, team = -1;
    // Reading a notice removes it, even when there is no buffer for its name. The next call
    // therefore gets the second notice.
    EXPECT_EQ(qmcoop_duel_notice(&kind, &team, nullptr, 0), 0) << "consumed without a buffer";
    EXPECT_EQ(kind, 3);
    EXPECT_EQ(qmcoop_duel_notice(&kind, &team, name, sizeof(name)), 1);
    EXPECT_EQ(kind, 7);
    EXPECT_EQ(team, 2);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(qmcoop_duel_notice(&kind, &team, name, sizeof(name)), 0) << "none left";
    Coop::SetDuelQuestion(std::nullopt, std::nullopt);
}

// The notices wait in a queue of eight. The ninth removes m1, and the others stay in the order in
// which they were posted.
TEST_F(DuelTradeEntries, ANinthNoticePushesTheOldestOut) {
    for (int i = 1; i <= 9; ++i) {
        Coop::PostDuelNotice({Coop::DuelNoticeKind::Cancelled, "m" + std::to_string(i), 0});
    }
    std::vector<std::string> texts;
    int32_t kind = -1, team = -1;
    char name[8];
    // Each call removes one notice and the loop ends at the first 0, so it empties the queue.
    while (qmcoop_duel_notice(&kind, &team, name, sizeof(name)) == 1) {
        texts.emplace_back(name);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"m2", "m3", "m4", "m5", "m6", "m7", "m8", "m9"}))
        << "the newest news, such as a duel's end, is kept";
}

// Player and item names may hold broken UTF-16. A proper pair becomes one four-byte character,
// while a surrogate on its own is written as three bytes instead of being dropped.
TEST(TradeRows, Utf8OfUtf16Units) {
    struct Case {
        const char* what;
        std::u16string units;
        std::string utf8;
    };
    // D83D and DE00 combine to U+1F600, which takes four bytes. The literals are split before the
    // letter a because it would otherwise be read as part of the hex escape.
    const std::vector<Case> cases = {
        {"a pair", u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
        {"a lone low surrogate", u"\xDC00", "\xED\xB0\x80"},
        {"a lone high surrogate then text", u"\xD800" "a", "\xED\xA0\x80" "a"},
        {"a high surrogate then a high one", u"\xD800\xD801", "\xED\xA0\x80\xED\xA0\x81"},
        {"ASCII, two and three bytes", u"A\x00E9\x20AC", "A\xC3\xA9\xE2\x82\xAC"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QmTradeRows::Utf8(c.units.c_str()), c.utf8) << c.what;
    }
    // The text ends at its first zero unit, so the b after it is not read.
    const char16_t stops[] = {u'a', 0, u'b', 0};
    EXPECT_EQ(QmTradeRows::Utf8(stops), "a");
    EXPECT_EQ(QmTradeRows::Utf8(nullptr), "");
}

// The patch redirects one call to a stub that it writes. It first checks that the image is long
// enough and that the five bytes of the call are the expected ones; otherwise it must refuse and
// write nothing.
TEST(TradeRows, SelectCheckPatchNeedsTheCallAndReach) {
    constexpr std::size_t kCall = 0x1BA2D81;
    const unsigned char call[5] = {0xE8, 0x7A, 0x21, 0xB4, 0xFF};
    // The image has to be long enough to reach the call at its real offset, with 0x100 bytes from
    // there on to hold the stub as well.
    std::vector<unsigned char> image(kCall + 0x100, 0x90);
    std::memcpy(image.data() + kCall, call, sizeof(call));
    unsigned char* stub = image.data() + kCall + 0x40;
    int target = 0;

    struct Case {
        const char* what;
        std::size_t size;
        std::size_t changed_byte; // 0: none
    };
    // The call takes five bytes from kCall, so a size of kCall + 4 is one byte short. The other
    // two rows spoil its first and its last byte.
    const std::vector<Case> refused = {{"an image of 0x1BA2D85 bytes", kCall + 4, 0},
                                       {"a wrong call opcode", image.size(), kCall},
                                       {"a wrong displacement byte", image.size(), kCall + 4}};
    for (const Case& c : refused) {
        std::vector<unsigned char> copy = image;
        if (c.changed_byte != 0) {
            // Flipping a single bit is enough: the comparison has to be exact.
            copy[c.changed_byte] ^= 0x01;
        }
        const std::vector<unsigned char> before = copy;
        EXPECT_FALSE(QmTradeRows::PatchSelectCheck(copy.data(), c.size, copy.data() + kCall + 0x40, &target))
            << c.what;
        EXPECT_EQ(copy, before) << c.what << ": nothing written";
    }

    ASSERT_TRUE(QmTradeRows::PatchSelectCheck(image.data(), image.size(), stub, &target));
    const unsigned char head[5] = {0x48, 0x89, 0xEE, 0x48, 0xB8};
    EXPECT_EQ(std::memcmp(stub, head, 5), 0);
    std::uint64_t address = 0;
    // The address starts at offset 5 of the stub, which is not aligned for a 64-bit read, so it is
    // copied out.
    std::memcpy(&address, stub + 5, 8);
    EXPECT_EQ(address, reinterpret_cast<std::uintptr_t>(&target));
    EXPECT_EQ(stub[13], 0xFF);
    EXPECT_EQ(stub[14], 0xE0);
    EXPECT_EQ(stub[15], 0xCC);
    std::int32_t rel = 0;
    std::memcpy(&rel, image.data() + kCall + 1, 4);
    // A relative call counts from the end of its own five bytes. The stub is 0x40 after the start
    // of the call, so the new displacement is 0x40 - 5 = 0x3B.
    EXPECT_EQ(image.data() + kCall + 5 + rel, stub) << "the call reaches the stub";
    EXPECT_EQ(image[kCall], 0xE8);
}

struct NamerCall {
    uint32_t code = 0;
    uint64_t size = 0;
    bool zeroed = false;
};
// The namer is a plain function pointer with no context argument, so its recorded calls and its
// next answer have to be globals.
std::vector<NamerCall> namer_calls;
const char* namer_answer = "Saw Cleaver";

bool RecordingNamer(uint32_t code, char* name, uint64_t size) {
    // Starts as true and turns false at the first byte that is not zero.
    NamerCall call{code, size, true};
    for (uint64_t i = 0; i < size; ++i) {
        call.zeroed = call.zeroed && name[i] == '\0';
    }
    namer_calls.push_back(call);
    if (namer_answer == nullptr) {
        return false;
    }
    // Copies at most size - 1 bytes. The last byte is left alone and ends the text, because the
    // buffer arrives zeroed.
    std::strncpy(name, namer_answer, size - 1);
    return true;
}

class TradeNamer : public ::testing::Test {
protected:
    void SetUp() override {
        namer_calls.clear();
        namer_answer = "Saw Cleaver";
    }
    // Without this the stored pointer would still lead trade names in later tests to the recorder.
    void TearDown() override { qmcoop_trade_set_namer(nullptr); }
    static std::string NameOf(int kind, uint32_t id) {
        return Coop::TradeItemName({static_cast<QuillmoorCoop::TradeItemKind>(kind), id, 1, {}, {}});
    }
};

// Follows a trade item from its kind and id to the code the namer is asked with, and then its
// answer back into the item's name. Without a namer, or without an answer, the name is empty.
TEST_F(TradeNamer, TheMenusNamerNamesTradeItemsByGameCode) {
    EXPECT_EQ(NameOf(3, 0x00123456), "") << "no namer stored";
    EXPECT_TRUE(namer_calls.empty());

    qmcoop_trade_set_namer(&RecordingNamer);
    EXPECT_EQ(NameOf(3, 0x00123456), "Saw Cleaver");
    ASSERT_EQ(namer_calls.size(), 1u);
    EXPECT_EQ(namer_calls[0].code, 0x00123456u) << "equipment by its full code";
    EXPECT_EQ(namer_calls[0].size, 128u);
    EXPECT_TRUE(namer_calls[0].zeroed);

    EXPECT_EQ(NameOf(2, 0x7321), "Saw Cleaver");
    ASSERT_EQ(namer_calls.size(), 2u);
    // For kind 2 the code is the id with 0x40000000 added, so 0x7321 becomes 0x40007321. Kind 3
    // passes its id unchanged.
    EXPECT_EQ(namer_calls[1].code, 0x40007321u) << "goods with the category bit";

    EXPECT_EQ(NameOf(1, 0), "");
    EXPECT_EQ(namer_calls.size(), 2u) << "echoes are never named by the menu";

    namer_answer = nullptr;
    EXPECT_EQ(NameOf(3, 0x00123457), "") << "the namer wrote nothing";

    // A name longer than a trade item holds is cut before the character that crosses it.
    const std::string long_name = std::string(95, 'a') + "\xC3\xA9" + "tail";
    // Only the pointer is kept, so long_name must outlive the call. The two bytes of the accented
    // letter are bytes 96 and 97; keeping just the first would leave broken UTF-8, so the whole
    // letter goes.
    namer_answer = long_name.c_str();
    EXPECT_EQ(NameOf(3, 0x00123458), std::string(95, 'a'));

    qmcoop_trade_set_namer(nullptr);
    namer_calls.clear();
    EXPECT_EQ(NameOf(3, 0x00123456), "");
    EXPECT_TRUE(namer_calls.empty()) << "the namer is gone";
}

// Find tells which list a label is in: 1 for items, 2 for echoes, 0 for neither. Rows are added as
// UTF-8 but looked up as UTF-16, hence the accented name.
TEST(TradeRows, GiveRowsFindTheirLabels) {
    QmTradeRows::GiveRows rows;
    EXPECT_EQ(rows.Find(u"Give"), 0) << "both lists empty";
    rows.AddItem("Give to Alice");
    rows.AddItem("Give to Eil\xC3\xA9" "en");
    rows.AddEchoes("Give echoes to Alice");
    // The same label is now in both lists, and the lookup below must answer 1: the item list comes
    // first.
    rows.AddEchoes("Give to Alice");
    struct Case {
        const char16_t* label;
        int found;
    };
    // Only the whole label counts, so one letter less or one trailing space finds nothing. Empty
    // and null labels give 0 as well.
    for (const Case& c : {Case{u"Give to Alice", 1}, Case{u"Give to Eil\u00E9en", 1},
                          Case{u"Give echoes to Alice", 2}, Case{u"Give to Alic", 0},
                          Case{u"Give to Alice ", 0}, Case{u"", 0}, Case{nullptr, 0}}) {
        EXPECT_EQ(rows.Find(c.label), c.found) << (c.label != nullptr ? QmTradeRows::Utf8(c.label) : "null");
    }
    rows.Clear();
    EXPECT_EQ(rows.Find(u"Give to Alice"), 0) << "cleared";
    rows.AddEchoes("Give echoes to Alice");
    EXPECT_EQ(rows.Find(u"Give echoes to Alice"), 2) << "an echoes list alone";
}

// A row keeps its label in one of three ways: through a pointer at offset 0, as text inline at
// offset 16, or through a pointer at offset 16. The capacity at offset 40 decides between the last
// two.
TEST(TradeRows, LabelTextFollowsTheStringLayout) {
    const char16_t outside[] = u"Give to Alice";
    struct Case {
        const char* what;
        bool pointer_at_0;
        std::uint64_t capacity;
        const char16_t* expected; // null: the inline text
    };
    // Seven characters and the closing zero fill 16 bytes, so capacity 7 is the last inline one
    // and 8 the first outside. The first row has a small capacity to show that a pointer at offset
    // 0 wins over it.
    const std::vector<Case> cases = {{"a pointer at offset 0", true, 3, outside},
                                     {"short text inline", false, 7, nullptr},
                                     {"long text through offset 16", false, 8, outside}};
    for (const Case& c : cases) {
        alignas(8) unsigned char row[48] = {};
        const std::uint64_t address = reinterpret_cast<std::uintptr_t>(outside);
        if (c.pointer_at_0) {
            std::memcpy(row, &address, 8);
        } else if (c.capacity > 7) {
            std::memcpy(row + 16, &address, 8);
        } else {
            // Four letters and the closing zero, two bytes each, make 10 bytes.
            std::memcpy(row + 16, u"Give", 10);
        }
        std::memcpy(row + 40, &c.capacity, 8);
        const char16_t* text = QmTradeRows::LabelText(row);
        if (c.expected != nullptr) {
            EXPECT_EQ(text, c.expected) << c.what;
        } else {
            // For inline text the result points into the row itself, so it is valid only as long
            // as the row is.
            EXPECT_EQ(text, reinterpret_cast<const char16_t*>(row + 16)) << c.what;
            EXPECT_EQ(QmTradeRows::Utf8(text), "Give") << c.what;
        }
    }
}

} // namespace duel_trade_test
} // namespace
