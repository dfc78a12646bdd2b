// Param file edits on synthetic NPC, ATK and SP_EFFECT files, and the party's
// message texts against fixtures made by iconv.

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/rules/param_edits.h"
#include "model/rules/text_polish.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using namespace Core::Quillmoor;

/// A param file as the game loads it: header, sorted entries, then data blocks.
/// Several rows may point at one block.
struct ParamFile {
    std::string type;
    // A negative second value is no index: its magnitude is written as the row's offset, so -64
    // points at the entry table. Bytes does not sort, so list the rows in id order.
    std::vector<std::pair<s32, int>> rows; ///< (id, block index), sorted by id
    std::vector<std::vector<u8>> blocks;

    // tail adds that many 0xEE bytes after the last block, which lets a test see writes beyond the
    // file's end.
    std::vector<u8> Bytes(std::size_t tail = 0) const {
        // The header takes 64 bytes and each entry 24, so the blocks of a five-row file start at
        // 64 + 120 = 184.
        const std::size_t entries = 64 + 24 * rows.size();
        std::vector<std::size_t> at;
        std::size_t end = entries;
        for (const auto& block : blocks) {
            at.push_back(end);
            end += block.size();
        }
        std::vector<u8> file(end + tail, 0xEE);
        // Zeroing the header also ends the type name, which is copied below without a terminator.
        std::fill(file.begin(), file.begin() + entries, 0);
        const u16 count = static_cast<u16>(rows.size());
        std::memcpy(file.data() + 10, &count, 2);
        std::memcpy(file.data() + 12, type.data(), type.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const u64 offset = rows[i].second < 0 ? u64(-rows[i].second) : at[rows[i].second];
            // An entry holds the id in its first 4 bytes and the data offset, counted from the
            // start of the file, at byte 8.
            std::memcpy(file.data() + 64 + 24 * i, &rows[i].first, 4);
            std::memcpy(file.data() + 64 + 24 * i + 8, &offset, 8);
        }
        for (std::size_t b = 0; b < blocks.size(); ++b) {
            std::copy(blocks[b].begin(), blocks[b].end(), file.begin() + at[b]);
        }
        return file;
    }
};

// Copies bytes because fields may be unaligned in the buffer. The width written is that of T, so
// the argument's type must match the field's; the caller keeps at + sizeof(T) within the block.
template <typename T>
void Put(std::vector<u8>& block, std::size_t at, T v) {
    std::memcpy(block.data() + at, &v, sizeof(T));
}

template <typename T>
T Get(const std::vector<u8>& file, std::size_t at) {
    T v;
    std::memcpy(&v, file.data() + at, sizeof(T));
    return v;
}

// Sets just the fields the edits look at: turn speed at 12, HP at 32, poise at 280 and the boss
// flag in the last byte, 302. The rest stays zero.
std::vector<u8> NpcRow(u32 hp, s16 poise, float turn = 0.0f, u8 boss = 0) {
    std::vector<u8> row(303, 0);
    Put(row, 12, turn);
    Put(row, 32, hp);
    Put(row, 280, poise);
    row[302] = boss;
    return row;
}

// Three multipliers from 1 to 10, with blanks around them and exponents allowed. "1,1,1" is
// refused as well, since it would change nothing.
TEST(HarderEnemies, ParseTable) {
    EXPECT_EQ(ParseHarderEnemies("2,1.5,3"), (HarderEnemies{2.0f, 1.5f, 3.0f}));
    EXPECT_EQ(ParseHarderEnemies(" 2 , 1 ,1"), (HarderEnemies{2.0f, 1.0f, 1.0f}));
    EXPECT_EQ(ParseHarderEnemies("10,\t1e0,1\n"), (HarderEnemies{10.0f, 1.0f, 1.0f}));
    for (const char* bad : {"1,1,1", "2,2", "2,2,2,2", "0.5,1,1", "11,1,1", "2,,1", "2,abc,1", "", "2,2,2,", "2,2,nan",
                            "2,2,inf", "2,2,2x"}) {
        EXPECT_EQ(ParseHarderEnemies(bad), std::nullopt) << bad;
    }
}

TEST(HarderEnemies, ValueRules) {
    // HP 1 is left alone whatever the multiplier, and larger results stop at 9999999.
    EXPECT_EQ(HarderEnemyHp(1, 5.0f), 1u);
    EXPECT_EQ(HarderEnemyHp(9000000, 2.0f), 9999999u);
    EXPECT_EQ(HarderEnemyHp(3, 1.5f), 5u); // 4.5 rounds away from zero
    // Arguments are poise, HP and multiplier. The poise is first raised to a floor that depends on
    // HP, then scaled: at HP 2000 the floor is 50, so 10 becomes 50 x 2 = 100. At HP 500 the poise
    // of 20 already reaches the floor and gives 40.
    EXPECT_EQ(HarderEnemyPoise(20, 500, 2.0f), 40);
    EXPECT_EQ(HarderEnemyPoise(10, 2000, 2.0f), 100);
    // 9999 and -1 pass through unscaled, as does the poise of a row with HP 1. An ordinary value
    // is capped at 9998, so scaling never turns it into 9999.
    EXPECT_EQ(HarderEnemyPoise(9999, 500, 2.0f), 9999);
    EXPECT_EQ(HarderEnemyPoise(-1, 500, 2.0f), -1);
    EXPECT_EQ(HarderEnemyPoise(20, 500, 1.0f), 20);
    EXPECT_EQ(HarderEnemyPoise(20, 1, 2.0f), 20);
    EXPECT_EQ(HarderEnemyPoise(9000, 500, 2.0f), 9998);
    EXPECT_EQ(HarderEnemyPoise(3, 10, 1.5f), 23); // 15 x 1.5 = 22.5 rounds up
    EXPECT_EQ(HarderEnemyAttack(3, 1.5f), 5);
    // 100000 does not fit the 16-bit field and is clamped instead of wrapping.
    EXPECT_EQ(HarderEnemyAttack(50000, 2.0f), 65535);
    EXPECT_EQ(HarderEnemyAttack(0, 3.0f), 0);
}

TEST(ParamEdits, NpcRowsSharedBlocksOnceAndNothingPastTheSpan) {
    const ParamFile npc{"NPC_PARAM_ST",
                        {{10, 0}, {11, 0}, {12, 1}, {13, 2}, {14, -64}},
                        {NpcRow(1000, 20), NpcRow(1, 5), NpcRow(3, 9000)}};
    std::vector<u8> buffer = npc.Bytes(16);
    // The edit sees a view without the 16 tail bytes, but it writes into buffer, so the checks
    // below can read both the edits and the tail there.
    const std::span<u8> file = std::span(buffer).first(buffer.size() - 16);
    const std::vector<u8> before = buffer;
    // Row 14 points into the entry table and is left alone; row 12's HP 1 keeps it whole.
    EXPECT_EQ(MakeNpcParamHarder(file, {2.0f, 1.0f, 1.5f}), 2u);
    // FindParamRow gives the offset of a row's data, not of its entry, so field offsets are added
    // to it directly.
    const std::size_t first = *FindParamRow(file, 10);
    EXPECT_EQ(FindParamRow(file, 11), first);
    EXPECT_EQ(Get<u32>(buffer, first + 32), 2000u); // once, although two rows share it
    EXPECT_EQ(Get<s16>(buffer, first + 280), 75);   // max(50 x 1.5, 20 x 1.5)
    EXPECT_EQ(Get<u32>(buffer, *FindParamRow(file, 12) + 32), 1u);
    EXPECT_EQ(Get<u32>(buffer, *FindParamRow(file, 13) + 32), 6u);
    // 9000 x 1.5 = 13500, held at 9998.
    EXPECT_EQ(Get<s16>(buffer, *FindParamRow(file, 13) + 280), 9998);
    EXPECT_TRUE(std::equal(buffer.end() - 16, buffer.end(), before.end() - 16));
    // Header and entry table, 184 bytes together, must stay as they were; row 14's offset points
    // in here.
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 64 + 24 * 5, before.begin()));

    // A row whose data runs past the end is skipped; another type or a short file counts nothing.
    std::vector<u8> cut = npc.Bytes();
    // The poise is 2 bytes at 280, so an edit needs 282 bytes of the row. Row 13 is skipped whole,
    // leaving the block of rows 10 and 11 as the one counted.
    cut.resize(cut.size() - 303 + 281); // row 13 keeps 281 of the 282 bytes an edit reads
    EXPECT_EQ(MakeNpcParamHarder(cut, {2.0f, 1.0f, 2.0f}), 1u);
    std::vector<u8> other = ParamFile{"NPC_PARAM_SX", {{10, 0}}, {NpcRow(1000, 20)}}.Bytes();
    EXPECT_EQ(MakeNpcParamHarder(other, {2.0f, 1.0f, 2.0f}), 0u);
    std::vector<u8> header_only = npc.Bytes();
    // The header still announces five rows, whose table would end at byte 184, so the count must
    // be checked against the file's size before any entry is read.
    header_only.resize(100);
    EXPECT_EQ(MakeNpcParamHarder(header_only, {2.0f, 1.0f, 2.0f}), 0u);
}

TEST(ParamEdits, BossTurnSpeed) {
    // Rows 1 and 2 share a boss block, row 3 is no boss, and row 4 is a boss with turn speed 0.
    const ParamFile npc{"NPC_PARAM_ST",
                        {{1, 0}, {2, 0}, {3, 1}, {4, 2}},
                        {NpcRow(1000, 0, 90.0f, 1), NpcRow(1000, 0, 90.0f, 0), NpcRow(1000, 0, 0.0f, 1)}};
    std::vector<u8> file = npc.Bytes();
    EXPECT_EQ(ScaleBossTurnSpeed(file, 1.0f), 0u);
    // Counts changed blocks, not rows. The shared block is scaled once, 90 x 1.5 = 135; a second
    // pass for row 2 would make it 202.5. Row 4 does not count because 0 stays 0.
    EXPECT_EQ(ScaleBossTurnSpeed(file, 1.5f), 1u);
    EXPECT_EQ(Get<float>(file, *FindParamRow(file, 1) + 12), 135.0f);
    EXPECT_EQ(Get<float>(file, *FindParamRow(file, 3) + 12), 90.0f);
}

// Four 16-bit attack powers stand side by side at bytes 80, 82, 84 and 86, the end of the row.
std::vector<u8> AtkRow(std::array<u16, 4> powers) {
    std::vector<u8> row(88, 0);
    for (std::size_t i = 0; i < 4; ++i) {
        Put(row, 80 + 2 * i, powers[i]);
    }
    return row;
}

TEST(ParamEdits, NpcAttacksOnlyInTheNpcFile) {
    // This file has the same type name as the NPC one below, so the name cannot tell them apart;
    // the rows must. This one has row 100 alone.
    const ParamFile players{"ATK_PARAM_ST", {{100, 0}}, {AtkRow({10, 0, 0, 0})}};
    std::vector<u8> untouched = players.Bytes();
    EXPECT_EQ(MakeNpcAttacksHarder(untouched, 2.0f), 0u);
    EXPECT_EQ(untouched, players.Bytes());

    const ParamFile npc{"ATK_PARAM_ST",
                        {{100, 0}, {271000, 1}, {271001, 1}, {300000, 2}},
                        {AtkRow({3, 0, 40000, 1}), AtkRow({0, 0, 0, 0}), AtkRow({10, 20, 30, 40})}};
    std::vector<u8> file = npc.Bytes();
    // Row 100 is scaled here although the same id was left alone in the other file. The all-zero
    // block of rows 271000 and 271001 is not counted, which leaves two.
    EXPECT_EQ(MakeNpcAttacksHarder(file, 1.5f), 2u);
    const std::size_t row = *FindParamRow(file, 100);
    EXPECT_EQ(Get<u16>(file, row + 80), 5);
    // 40000 x 1.5 = 60000 still fits into 16 bits and is not clamped.
    EXPECT_EQ(Get<u16>(file, row + 84), 60000);
    EXPECT_EQ(Get<u16>(file, row + 86), 2); // 1.5 rounds away from zero
    EXPECT_EQ(Get<u16>(file, *FindParamRow(file, 300000) + 86), 60);
    // Having row 271000 is not enough: the type name must match too.
    std::vector<u8> npc_type = ParamFile{"NPC_PARAM_ST", {{271000, 0}}, {AtkRow({10, 0, 0, 0})}}.Bytes();
    EXPECT_EQ(MakeNpcAttacksHarder(npc_type, 2.0f), 0u);
}

// The icon is the first field and the HP rate the last, at byte 16.
std::vector<u8> EffectRow(s32 icon, float rate) {
    std::vector<u8> row(20, 0);
    Put(row, 0, icon);
    Put(row, 16, rate);
    return row;
}

TEST(ParamEdits, CoopBossHpBonusAndBellIcons) {
    const ParamFile effects{"SP_EFFECT_PARAM_ST",
                            {{7500, 0}, {7502, 1}, {7503, 2}, {9003, 3}, {9004, 3}, {9008, 4}, {9009, 5}, {9010, 6}},
                            {EffectRow(5, 1.5f), EffectRow(6, 1.0f), EffectRow(7, 2.0f), EffectRow(8, 1.0f),
                             EffectRow(-1, 1.0f), EffectRow(9, 1.0f), EffectRow(10, 1.0f)}};
    std::vector<u8> file = effects.Bytes();
    // The rates are read before the bonus is removed, since removal overwrites them with 1 and
    // they are needed to put it back.
    const std::vector<EffectRate> rates = CoopBossHpRates(file);
    EXPECT_EQ(rates, (std::vector<EffectRate>{{7500, 1.5f}, {7502, 1.0f}, {7503, 2.0f}}));
    // Row 7502 already has rate 1, so two rows change; a repeated call finds nothing left to do.
    EXPECT_EQ(RemoveCoopBossHpBonus(file), 2u);
    EXPECT_EQ(RemoveCoopBossHpBonus(file), 0u);
    EXPECT_EQ(CoopBossHpRates(file), (std::vector<EffectRate>{{7500, 1.0f}, {7502, 1.0f}, {7503, 1.0f}}));
    SetCoopBossHpRates(file, rates);
    EXPECT_EQ(CoopBossHpRates(file), rates);
    // The setter takes any row id it is given, even one CoopBossHpRates does not report, and
    // passes over 4242, which has no row.
    SetCoopBossHpRates(file, std::vector<EffectRate>{{9010, 3.0f}, {4242, 3.0f}});
    EXPECT_EQ(Get<float>(file, *FindParamRow(file, 9010) + 16), 3.0f);

    // 9003 and 9004 share a row; 9008 has no icon: three rows the first time.
    EXPECT_EQ(RemoveBellIcons(file), 2u);
    EXPECT_EQ(RemoveBellIcons(file), 0u);
    EXPECT_EQ(Get<s32>(file, *FindParamRow(file, 9009)), -1);
    // Row 9010 has an icon too, but it is not one of the bell rows and keeps it.
    EXPECT_EQ(Get<s32>(file, *FindParamRow(file, 9010)), 10);

    // The ids and row layout would fit; the type name alone makes all three functions leave this
    // file alone.
    std::vector<u8> npc = ParamFile{"NPC_PARAM_ST", {{9003, 0}}, {EffectRow(5, 1.5f)}}.Bytes();
    EXPECT_EQ(RemoveBellIcons(npc), 0u);
    EXPECT_EQ(RemoveCoopBossHpBonus(npc), 0u);
    EXPECT_TRUE(CoopBossHpRates(npc).empty());
}

TEST(ParamEdits, FindRowAndType) {
    // Ids are signed, so -5 sorts before 0. The four rows share one block, which starts right
    // after the table at 64 + 24 x 4 = 160.
    const ParamFile f{"SP_EFFECT_PARAM_ST", {{-5, 0}, {0, 0}, {7, 0}, {100000, 0}}, {EffectRow(1, 1.0f)}};
    const std::vector<u8> file = f.Bytes();
    for (const s32 id : {-5, 0, 7, 100000}) {
        EXPECT_EQ(FindParamRow(file, id), 64u + 24 * 4) << id;
    }
    EXPECT_EQ(FindParamRow(file, 8), std::nullopt);
    // One byte short of a header, so not even the row count may be used.
    EXPECT_EQ(FindParamRow(std::span(file).first(63), 7), std::nullopt);
    EXPECT_TRUE(IsParamOfType(file, "SP_EFFECT_PARAM_ST"));
    // A prefix of the name is no match.
    EXPECT_FALSE(IsParamOfType(file, "SP_EFFECT_PARAM"));
    // The name starts at byte 12 and has 18 characters, so 30 bytes hold all of it and nothing
    // after it; that is still refused.
    EXPECT_FALSE(IsParamOfType(std::span(file).first(30), "SP_EFFECT_PARAM_ST"));
}

/// The fixture's texts as iconv writes them in UTF-16LE: one line a message,
/// "category TAB id TAB game text TAB new text", "\n" standing for a line feed.
std::vector<std::vector<std::u16string>> IconvFixture() {
    QmTest::TempDir dir;
    const auto out = dir / "polished.utf16";
    // With sh -c the arguments after the script become $0 and $1. Passing the paths this way,
    // quoted, keeps the shell from splitting or expanding them. Naming the byte order in UTF-16LE
    // keeps iconv from writing a byte order mark, which would end up in the first category.
    const auto result = QmTest::RunProcess(
        {"/bin/sh", "-c", "iconv -f UTF-8 -t UTF-16LE \"$0\" > \"$1\"",
         QmTest::SourcePath("tests/coop_rules/polished_texts.txt"), out.string()});
    // An ASSERT cannot be used here, since it returns without a value and this function returns
    // one.
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const std::string bytes = QmTest::ReadFile(out);
    std::u16string text(bytes.size() / 2, u'\0');
    // The bytes are copied as they are, which gives the right characters on a little-endian host.
    std::memcpy(text.data(), bytes.data(), text.size() * 2);
    std::vector<std::vector<std::u16string>> rows;
    // Starts with one empty field because a tab opens the next one: three tabs make four fields.
    std::vector<std::u16string> fields{u""};
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c == u'\n') {
            // A row is stored when its line feed is reached, so the fixture's last line needs one
            // too.
            rows.push_back(fields);
            fields = {u""};
        } else if (c == u'\t') {
            fields.emplace_back();
        } else if (c == u'\\' && i + 1 < text.size() && text[i + 1] == u'n') {
            fields.back() += u'\n';
            // Skips the n, as backslash and n together stand for one character.
            ++i;
        } else {
            fields.back() += c;
        }
    }
    return rows;
}

TEST(TextPolish, TheTextsAreTheFixturesIconvMakes) {
    const auto fixture = IconvFixture();
    const auto messages = PolishedMessages();
    // Both sizes must stop the test on a mismatch, because the loop indexes the fixture by message
    // number.
    ASSERT_EQ(fixture.size(), 26u);
    ASSERT_EQ(messages.size(), 26u);
    for (std::size_t i = 0; i < messages.size(); ++i) {
        ASSERT_EQ(fixture[i].size(), 4u) << i;
        const std::u16string category = fixture[i][0];
        const std::u16string id = fixture[i][1];
        // Narrowing each UTF-16 unit to a char works because category and id are plain digits.
        EXPECT_EQ(std::stoul(std::string(category.begin(), category.end())), messages[i].category) << i;
        EXPECT_EQ(std::stol(std::string(id.begin(), id.end())), messages[i].id) << i;
        EXPECT_EQ(messages[i].game_text, fixture[i][2]) << i;
        EXPECT_EQ(messages[i].new_text, fixture[i][3]) << i;
        // A new text must be strictly shorter than the game's, counted in UTF-16 units: "Host" has
        // 4 against 8 in "Beckoner".
        EXPECT_LT(messages[i].new_text.size(), messages[i].game_text.size()) << i;
    }
}

TEST(TextPolish, PolishedTextNeedsCategoryIdAndTheWholeText) {
    EXPECT_EQ(PolishedText(30, 107000, u"Beckoner"), std::optional<std::u16string_view>(u"Host"));
    EXPECT_EQ(PolishedText(31, 107000, u"Beckoner"), std::nullopt);
    EXPECT_EQ(PolishedText(30, 107001, u"Beckoner"), std::nullopt);
    // One character more or less than the game's text is enough to refuse the match.
    EXPECT_EQ(PolishedText(30, 107000, u"Beckoner!"), std::nullopt);
    EXPECT_EQ(PolishedText(30, 107000, u"Beckone"), std::nullopt);
    EXPECT_EQ(PolishedText(204, 302200, u"Searching for the chime of a Beckoning Bell..."),
              std::optional<std::u16string_view>(u"Looking for a host..."));
    // Entries 20 to 22 share their texts and differ only by id.
    for (const s32 id : {20000402, 20000404, 20000405}) {
        EXPECT_EQ(PolishedText(30, id, u"Cooperator <?leaveName?>\nreturned to their own world."),
                  std::optional<std::u16string_view>(u"Guest <?leaveName?> left."));
    }
    // 20000403 lies between ids that match, so the ids must not be treated as a range.
    EXPECT_EQ(PolishedText(30, 20000403, u"Cooperator <?leaveName?>\nreturned to their own world."), std::nullopt);
}

TEST(TextPolish, UnnamedGuestRoles) {
    // Each role has a 4-byte name id at 804 + 4 x role and a fallback at 932 + 4 x role; zero
    // means unset. Role 10 has the last name slot, 844, and its fallback at 972.
    std::array<u8, kRoleRecordSize> record{};
    auto put = [&](std::size_t at, s32 v) { std::memcpy(record.data() + at, &v, 4); };
    auto get = [&](std::size_t at) {
        s32 v;
        std::memcpy(&v, record.data() + at, 4);
        return v;
    };
    put(932, 501);        // role 0 unnamed, fallback set: named
    put(804 + 4, 600);    // role 1 named: kept
    put(932 + 4, 601);
    put(932 + 40, 510);   // role 10 unnamed: named
    put(848, 7);          // past the names: untouched
    // Roles 0 and 10 take their fallback. Role 1 has a name already, and roles 2 to 9 have no
    // fallback to take, so they do not count.
    EXPECT_EQ(NameUnnamedGuestRole(record), 2u);
    EXPECT_EQ(get(804), 501);
    EXPECT_EQ(get(808), 600);
    EXPECT_EQ(get(844), 510);
    EXPECT_EQ(get(848), 7);
    const auto named = record;
    // Running it again changes nothing, because the roles filled before now count as named.
    EXPECT_EQ(NameUnnamedGuestRole(record), 0u);
    EXPECT_EQ(record, named);
}

} // namespace
