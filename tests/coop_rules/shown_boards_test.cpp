// Characters shown, switched and hit like the host; the map and trophy boards
// and board member names.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/rules/map_boards.h"
#include "model/rules/shown_like_host.h"

namespace {

using namespace Core::Quillmoor;

/// Flags in the packed order: hidden, disabled, far, dead, hits off.
CharacterShown Shown(u32 handle, bool hidden, bool disabled = false, bool far = false, bool dead = false,
                     bool hits_off = false) {
    // The shifts bind tighter than the ors, so each flag lands on its own bit from 0 to 4.
    // Disabled, far and dead together give 2 + 4 + 8 = 14. Going through ShownFromBits makes these
    // tests depend on the same bit order as the packed form.
    return QuillmoorCoop::ShownFromBits(handle, static_cast<u8>(hidden | disabled << 1 | far << 2 | dead << 3 |
                                                                hits_off << 4));
}

// The order is handle, disabled, dead, boss. The same type serves as this game's present state and
// as the proposed change, where disabled is the state to set.
CharacterSwitch Switch(u32 handle, bool disabled, bool dead = false, bool boss = false) {
    return {handle, disabled, dead, boss};
}

TEST(ShownLikeTheHost, DeathAndDistance) {
    // Bits 0x01 and 0x04 each mean dead on their own, while 0x22 holds neither of them.
    EXPECT_TRUE(IsDeadInItsWorld(0x01));
    EXPECT_TRUE(IsDeadInItsWorld(0x04));
    EXPECT_FALSE(IsDeadInItsWorld(0x22));
    // With HP given, 0 of 100 is dead even when no flag is set. 0 of 0 is not, since a maximum of
    // 0 says nothing about the character's life.
    EXPECT_TRUE(IsDeadInItsWorld(0, 0, 100));
    EXPECT_FALSE(IsDeadInItsWorld(0, 0, 0));
    EXPECT_FALSE(IsDeadInItsWorld(0, 1, 100));

    // Character 3 is also disabled and far away, and still counts as dead; character 2 is merely
    // hidden and does not.
    const std::vector<CharacterShown> host{Shown(1, false, false, false, true), Shown(2, true), Shown(3, false, true, true, true)};
    EXPECT_EQ(DeadInTheHostsWorld(host), (HandleSet{1, 3}));

    const Position origin = std::array<float, 3>{0, 0, 0};
    // The limit of 40 is itself outside: at exactly 40 the character may hide, just below it dies.
    // With an unknown position the answer is false.
    EXPECT_FALSE(DiesInsteadOfHiding(origin, std::array<float, 3>{0, 40, 0}));
    EXPECT_TRUE(DiesInsteadOfHiding(origin, std::array<float, 3>{0, 39.99f, 0}));
    EXPECT_FALSE(DiesInsteadOfHiding(std::nullopt, origin));
    // The distance is the root of 30 x 30 + 40 x 40, which is 50, and the limit still counts as
    // near. An unknown position is not far either.
    EXPECT_FALSE(FarFromHost(origin, std::array<float, 3>{30, 0, 40})); // exactly 50
    EXPECT_TRUE(FarFromHost(origin, std::array<float, 3>{30, 0, 40.01f}));
    EXPECT_FALSE(FarFromHost(origin, std::nullopt));

    // The last digits carry over from the slot to its flag, so 2200508 gives 12204008. Nine slots
    // exist, 2200500 to 2200508, and the numbers directly beside them give no flag.
    EXPECT_EQ(AmbushSlotFlag(2200500), 12204000);
    EXPECT_EQ(AmbushSlotFlag(2200508), 12204008);
    EXPECT_EQ(AmbushSlotFlag(2200509), std::nullopt);
    EXPECT_EQ(AmbushSlotFlag(2200499), std::nullopt);
}

// Fill replaces the state of a far character with the last one seen while it was near. It
// remembers this between calls for one map, so calls must come in the order in which the host's
// states arrived.
TEST(ShownLikeTheHost, NearStates) {
    HostNearStates near;
    EXPECT_EQ(near.Fill(0x18000000, std::vector<CharacterShown>{Shown(1, true), Shown(2, false, false, true)}),
              (std::vector<CharacterShown>{Shown(1, true), Shown(2, false, false, true)}));
    // Far now: 1 keeps its near state; 2 was never near and comes as reported.
    EXPECT_EQ(near.Fill(0x18000000, std::vector<CharacterShown>{Shown(1, false, false, true), Shown(2, false, true, true)}),
              (std::vector<CharacterShown>{Shown(1, true), Shown(2, false, true, true)}));
    // Another map starts over.
    EXPECT_EQ(near.Fill(0x18010000, std::vector<CharacterShown>{Shown(1, false, false, true)}),
              (std::vector<CharacterShown>{Shown(1, false, false, true)}));
}

TEST(ShownLikeTheHost, HiddenBytes) {
    // Handle 6 stands here twice, first shown and then hidden, to fix that the later entry
    // decides.
    const std::vector<CharacterShown> host{Shown(1, true),        Shown(2, false), Shown(3, false, false, true),
                                           Shown(4, false, false, true), Shown(5, true), Shown(6, false),
                                           Shown(6, true)};
    const std::vector<CharacterShown> own{Shown(1, false), Shown(2, true), Shown(3, true), Shown(4, true),
                                          Shown(5, false), Shown(6, false), Shown(7, true)};
    // 3 is far and hidden by this rule: shown again; 4 is far and hidden otherwise:
    // stays; 5 is skipped; 6 takes the host's later state; 7 has no host state.
    const auto out = ShownLikeTheHost(host, own, HandleSet{5}, HandleSet{3, 2});
    // Just the changes come back, in the order of this game's list. Handle 4 stays hidden because
    // a far host state says nothing reliable about its hiding and this rule did not cause it. The
    // last two sets are the handles to skip and those this rule has hidden.
    EXPECT_EQ(out, (std::vector<CharacterShown>{Shown(1, true), Shown(2, false), Shown(3, false), Shown(6, true)}));
}

TEST(ShownLikeTheHost, Switches) {
    const std::vector<CharacterShown> host{
        Shown(1, false, true),             // switched off at the host
        Shown(2, true),                    // hidden at the host
        Shown(3, false),                   // standing
        Shown(4, false, false, false, true), // dead at the host
        Shown(5, false, true, true),       // far, off, in an ambush slot
        Shown(6, false, true, true),       // far, off, not in an ambush
        Shown(7, false, true),             // off; this game's copy is a handed-out boss
        Shown(8, false),                   // standing; this game's copy is dead
        Shown(9, false),                   // standing; dead here, switched off by this rule
        Shown(10, false, false, true),     // far; switched off by this rule
        Shown(11, false, true),            // skipped
    };
    // Handle 4 is already off here, so the dead host copy asks for no change. Handle 12 is unknown
    // to the host and is left alone.
    const std::vector<CharacterSwitch> own{Switch(1, false), Switch(2, false), Switch(3, true), Switch(4, true),
                                           Switch(5, false), Switch(6, false), Switch(7, false, false, true),
                                           Switch(8, true, true), Switch(9, true, true), Switch(10, true),
                                           Switch(11, false), Switch(12, true)};
    // The sets are, in order, what this rule switched off earlier, what to skip, and what stands
    // in an ambush slot. The first set overrides two limits: 9 is switched on although dead here,
    // and 10 although far at the host. Handle 8 is dead as well but was not switched off by this
    // rule, so it stays off.
    const auto out = SwitchedLikeTheHost(host, own, HandleSet{9, 10}, HandleSet{11}, HandleSet{5});
    EXPECT_EQ(out, (std::vector<CharacterSwitch>{Switch(1, true), Switch(2, true), Switch(3, false), Switch(5, true),
                                                 Switch(9, false), Switch(10, false)}));
    // A boss handed out is not switched on by the host either, unless this rule had switched it off.
    EXPECT_TRUE(SwitchedLikeTheHost(std::vector<CharacterShown>{Shown(7, false)},
                                    std::vector<CharacterSwitch>{Switch(7, true, false, true)}, {}, {}, {})
                    .empty());
    // Handles 1 and 2 are already on in this game, so leaving the map has nothing to undo for
    // them.
    EXPECT_EQ(UndoneOnMapChange(HandleSet{1, 2}, own), (std::vector<CharacterSwitch>{}));
    // Handle 9 is switched on again although it is dead: undoing looks at what is off now and not
    // at life. Handle 1 is on and drops out.
    EXPECT_EQ(UndoneOnMapChange(HandleSet{3, 9, 1}, own), (std::vector<CharacterSwitch>{Switch(3, false), Switch(9, false)}));
}

TEST(ShownLikeTheHost, SwitchOnWaits) {
    SwitchOnWait wait;
    const std::vector<CharacterSwitch> on{Switch(1, false)};
    // The first call with a proposal starts its wait. It is due 2000 later and not at 1999.
    EXPECT_TRUE(wait.Due(on, {}, 0).empty());
    EXPECT_TRUE(wait.Due(on, {}, 1999).empty());
    EXPECT_EQ(wait.Due(on, {}, 2000), on);
    // A call without the proposal restarts the wait.
    SwitchOnWait restarted;
    EXPECT_TRUE(restarted.Due(on, {}, 0).empty());
    // The empty call at 1000 forgets the proposal made at 0. The one at 2000 therefore counts as
    // new and is due at 4000, although 2000 had passed since the very first.
    EXPECT_TRUE(restarted.Due({}, {}, 1000).empty());
    EXPECT_TRUE(restarted.Due(on, {}, 2000).empty());
    EXPECT_EQ(restarted.Due(on, {}, 4000), on);
    // Switching off, or on what this rule switched off, is due at once.
    SwitchOnWait at_once;
    const std::vector<CharacterSwitch> mixed{Switch(1, true), Switch(2, false), Switch(3, false)};
    // Handle 2 is held back as an ordinary switch-on; the other two pass in the order given.
    EXPECT_EQ(at_once.Due(mixed, HandleSet{3}, 0), (std::vector<CharacterSwitch>{Switch(1, true), Switch(3, false)}));
}

TEST(ShownLikeTheHost, Hits) {
    // Characters 1 and 2 are near, visible, enabled and alive at the host, so their hit state is
    // copied. Characters 3 to 6 each miss one of these conditions, in the order far, hidden,
    // disabled, dead, and 7 is in the skip set.
    const std::vector<CharacterShown> host{
        Shown(1, false, false, false, false, true), Shown(2, false, false, false, false, false),
        Shown(3, false, false, true, false, true),  Shown(4, true, false, false, false, true),
        Shown(5, false, true, false, false, true),  Shown(6, false, false, false, true, true),
        Shown(7, false, false, false, false, true),
    };
    // The flag means hits off. Handles 3 to 7 all differ from the host here, so a change would
    // show if their condition were ignored. Handle 8 has no host state.
    const std::vector<CharacterHits> own{{1, false}, {2, true}, {3, false}, {4, false}, {5, false}, {6, false},
                                         {7, false}, {8, true}};
    EXPECT_EQ(HitsLikeTheHost(host, own, HandleSet{7}),
              (std::vector<CharacterHits>{{1, true}, {2, false}}));
}

// Rows keep their order, which matters because parsed boards are compared with the result row by
// row.
std::vector<MemberMap> Board(std::initializer_list<std::pair<const char*, u32>> rows) {
    std::vector<MemberMap> board;
    for (const auto& [name, map] : rows) {
        board.push_back({name, map});
    }
    return board;
}

TEST(MapBoards, Codec) {
    // The map is written in lower-case hex without leading zeros. The parser accepts more than the
    // encoder writes: leading zeros, capital digits, blank lines and a last line without a line
    // feed.
    EXPECT_EQ(EncodeMapUpdate("6f6e65", 0x18010000), "6f6e65 18010000");
    EXPECT_EQ(EncodeMapUpdate("a", 0), "a 0");
    EXPECT_EQ(ParseMapBoard("a 1a\n\nb 0018010000"), Board({{"a", 0x1A}, {"b", 0x18010000}}));
    EXPECT_EQ(ParseMapBoard("a FFFFFFFF\n"), Board({{"a", 0xFFFFFFFF}}));
    // Empty text is a valid board with no rows, which differs from nullopt, the answer for text
    // that cannot be read.
    EXPECT_EQ(ParseMapBoard(""), Board({}));
    EXPECT_EQ(ParseMapBoard("\n\n"), Board({}));
    // One bad row rejects the whole board, as in the last entry, whose first row is fine.
    // 100000000 fails because it does not fit in 32 bits and not for its length, since the ten
    // digits of 0018010000 pass above.
    for (const char* bad : {" 1a", "a", "a 1g", "a 100000000", "a ", "a 0x1a", "a -1", "a  1", "a 1 ", "a 1\r",
                            "a 1\nb"}) {
        EXPECT_EQ(ParseMapBoard(bad), std::nullopt) << bad;
    }
    const auto board = Board({{"6f6e65", 0x18010000}, {"74776f", 0}});
    std::string text;
    for (const MemberMap& row : board) {
        // EncodeMapUpdate adds no line feed itself, so the joining text has to supply it.
        text += EncodeMapUpdate(row.name, row.map) + "\n";
    }
    EXPECT_EQ(ParseMapBoard(text), board);
}

TEST(MapBoards, Decisions) {
    const auto only_self = Board({{"b", 2}});
    // With nobody else on the board the answer is false: everyone else needs at least one other
    // member.
    EXPECT_FALSE(EveryoneElseOnMap(only_self, "b", 2));
    // The member's own row says 1 and is ignored; the map passed in is what the others are
    // compared with.
    EXPECT_TRUE(EveryoneElseOnMap(Board({{"a", 2}, {"b", 1}, {"c", 2}}), "b", 2));
    EXPECT_FALSE(EveryoneElseOnMap(Board({{"a", 2}, {"c", 3}}), "b", 2));
    EXPECT_TRUE(NoOneElseOnMap(only_self, "b", 2));
    EXPECT_TRUE(NoOneElseOnMap({}, "b", 2));
    // Map 0 stands for no map, so being alone there does not count.
    EXPECT_FALSE(NoOneElseOnMap({}, "b", 0));
    EXPECT_FALSE(NoOneElseOnMap(Board({{"a", 2}}), "b", 2));
    EXPECT_TRUE(SomeoneElsewhere(Board({{"a", 1}, {"b", 2}}), "b", 2));
    EXPECT_FALSE(SomeoneElsewhere(Board({{"b", 1}, {"c", 2}}), "b", 2));

    const auto board = Board({{"a", 1}, {"b", 2}, {"c", 2}});
    EXPECT_TRUE(HostIsHere(2u, board, "b", 2));
    EXPECT_FALSE(HostIsHere(2u, board, "c", 1));
    // With the host's map unknown, both HostIsHere and HostAway are false for this board, so
    // neither may be used as the opposite of the other.
    EXPECT_FALSE(HostIsHere(std::nullopt, board, "b", 2));
    EXPECT_FALSE(HostIsHere(0u, Board({{"a", 0}}), "b", 0));
    EXPECT_FALSE(HostAway(2u, board, "b", 2));
    EXPECT_TRUE(HostAway(1u, board, "b", 2));
    EXPECT_TRUE(HostAway(2u, Board({{"a", 1}}), "b", 2)); // the host's map, but nobody else there
    // Without the host's map the decision rests on the others: nobody else is on map 2, so the
    // host must be away. In the next check c is there and could be the host.
    EXPECT_TRUE(HostAway(std::nullopt, Board({{"a", 1}}), "b", 2));
    EXPECT_FALSE(HostAway(std::nullopt, board, "b", 2));
    EXPECT_FALSE(HostAway(std::nullopt, Board({{"a", 1}}), "b", 0));

    // One member per map posts, the one with the smallest name, and just when somebody is on
    // another map. On map 2 that is b, so c stays silent and the echo is not posted twice.
    EXPECT_TRUE(PostsKillEchoes(board, "b", 2));
    EXPECT_FALSE(PostsKillEchoes(board, "c", 2));
    EXPECT_FALSE(PostsKillEchoes(Board({{"a", 1}, {"b", 1}, {"c", 2}}), "b", 1));
    EXPECT_FALSE(PostsKillEchoes(Board({{"a", 2}}), "b", 2)); // nobody elsewhere
    EXPECT_TRUE(PostsKillEchoes(Board({{"a", 1}, {"bb", 2}}), "b", 2)); // a shorter prefix is smaller
    // Read as a signed char, 0xff would be -1 and sort before b, and members could then disagree
    // on who posts.
    EXPECT_TRUE(PostsKillEchoes(Board({{"a", 1}, {"\xff", 2}}), "b", 2)); // bytes compare unsigned
}

TEST(MapBoards, MemberNames) {
    EXPECT_EQ(BoardMemberOfOnlineId("Ann_1"), "416e6e5f31");
    EXPECT_EQ(BoardMemberOfOnlineId(""), "");
    // The byte must give exactly two digits; with sign extension it would come out as ffffffff.
    EXPECT_EQ(BoardMemberOfOnlineId("\xff"), "ff");
    EXPECT_EQ(OnlineIdOfBoardMember(BoardMemberOfOnlineId("Ann_1")), "Ann_1");
    EXPECT_EQ(OnlineIdOfBoardMember("2d7a"), "-z");
    // Decoding is stricter than encoding: it refuses empty text, an odd length, capital digits,
    // characters that are not hex, and bytes that cannot stand in an online id, such as 2a for an
    // asterisk or 0a for a line feed.
    for (const char* bad : {"", "6", "6F", "2a", "0a", "zz", "41 2"}) {
        EXPECT_EQ(OnlineIdOfBoardMember(bad), std::nullopt) << bad;
    }

    const auto bytes = [](std::string text) { return std::vector<u8>(text.begin(), text.end()); };
    const std::vector<std::string> ann{"Ann"};
    // The length is given so that the string keeps its zero bytes; built from the literal alone it
    // would end at the first one. The name is refused here because a letter stands directly before
    // it.
    EXPECT_EQ(FindOnlineIdIn(bytes(std::string("xAnn\0", 5)), ann), std::nullopt);
    EXPECT_EQ(FindOnlineIdIn(bytes(std::string(" Ann\0", 5)), ann), "Ann");
    EXPECT_EQ(FindOnlineIdIn(bytes(std::string("Ann\0", 4)), ann), "Ann");
    EXPECT_EQ(FindOnlineIdIn(bytes(std::string(" Ann", 4)), ann), std::nullopt);    // nothing after it
    EXPECT_EQ(FindOnlineIdIn(bytes(std::string(" Annx\0", 6)), ann), std::nullopt); // goes on
    EXPECT_EQ(FindOnlineIdIn(bytes(std::string("xAnn\0 Ann\0", 10)), ann), "Ann");  // a later place counts
    EXPECT_EQ(FindOnlineIdIn(bytes(std::string("Ann", 3)), ann), std::nullopt);     // not shorter than the block
    // The empty name must not match everywhere, and the repeated Ann must not look like two
    // different members.
    const std::vector<std::string> two{"Ann", "", "Bo", "Ann"};
    EXPECT_EQ(FindOnlineIdIn(bytes(std::string(" Ann\0", 5)), two), "Ann");
    // Ann and Bo are both found, so the block does not name one member and no answer is given.
    EXPECT_EQ(FindOnlineIdIn(bytes(std::string(" Ann\0.Bo\0", 10)), two), std::nullopt);
    EXPECT_EQ(FindOnlineIdIn({}, two), std::nullopt);
}

TEST(MapBoards, Trophies) {
    const std::vector<s32> ids{3, 7, 0};
    EXPECT_EQ(EncodeTrophyUpdate("m", ids), "m 3 7 0");
    // Without ids the name stands alone, with no space after it.
    EXPECT_EQ(EncodeTrophyUpdate("m", {}), "m");
    EXPECT_EQ(ParseTrophyBoard("3\n\n7"), (std::vector<s32>{3, 7}));
    EXPECT_EQ(ParseTrophyBoard(""), (std::vector<s32>{}));
    EXPECT_EQ(ParseTrophyBoard("0\n2147483647\n"), (std::vector<s32>{0, INT32_MAX}));
    // The sign itself is refused, as -0 and +3 show, and 2147483648 is one more than an s32 can
    // hold. One bad line rejects the whole list.
    for (const char* bad : {"3\n-1", "3\n-0", "+3", "3 ", "x", "2147483648", "3\r"}) {
        EXPECT_EQ(ParseTrophyBoard(bad), std::nullopt) << bad;
    }
    // What this player already has is taken out; the rest keeps its order and its repeats, so 5
    // comes back twice.
    EXPECT_EQ(TrophiesToUnlock(std::vector<s32>{5, 3, 5, 9}, std::vector<s32>{3}), (std::vector<s32>{5, 5, 9}));
    EXPECT_TRUE(TrophiesToUnlock(std::vector<s32>{3}, std::vector<s32>{3, 4}).empty());
}

} // namespace
