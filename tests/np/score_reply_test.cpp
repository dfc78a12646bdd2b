// The readers of the service's score replies, fed payloads as the client
// delivers them (the bytes after the error byte): what each writes into the
// game's records, and that nothing is written beyond what the game gave or
// when the payload is malformed.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/core/libraries/np/np_score_reply.h"

namespace {
namespace score_reply_test {

using namespace Libraries::Np;

// The result expected from every malformed payload below.
constexpr s32 kBadResponse = static_cast<s32>(0x80550708);

// Prefixes the message with its size in four bytes, copied in host order: on a little-endian
// machine 1000 bytes start with E8 03 00 00.
std::vector<u8> Framed(const std::string& message) {
    std::vector<u8> payload{0, 0, 0, 0};
    const auto size = static_cast<u32>(message.size());
    std::memcpy(payload.data(), &size, 4);
    payload.insert(payload.end(), message.begin(), message.end());
    return payload;
}

// Derives every field from the entry's index, so a test can tell which entry landed in which row:
// entry 2 has rank 12, score 200, account 502, "comment-2" and "info-2". Empty names still get a
// comment and an info, keeping the three arrays parallel, and they count in the total.
larknet::GetScoreResponse Entries(const std::vector<std::string>& names) {
    larknet::GetScoreResponse response;
    int i = 0;
    for (const std::string& name : names) {
        auto* entry = response.add_rankarray();
        entry->set_npid(name);
        entry->set_rank(static_cast<u32>(10 + i));
        entry->set_score(100 * i);
        entry->set_accountid(500 + i);
        response.add_commentarray("comment-" + std::to_string(i));
        response.add_infoarray()->set_data("info-" + std::to_string(i));
        ++i;
    }
    response.set_totalrecord(static_cast<u32>(names.size()));
    return response;
}

// Runs both halves of the reader. A decoding failure is not checked here; it has to come out
// through the writer's return value.
s32 ReadReply(u16 command, const std::vector<u8>& payload, const NpHandler::PendingScoreRequest& record,
        u32* tmp_rank = nullptr) {
    const ScoreReply reply = DecodeScoreReply(command, payload);
    return WriteScoreReply(reply, record, tmp_rank, 1, 9);
}

TEST(ScoreReply, MalformedPayloadsWriteNothing) {
    struct Case {
        const char* name;
        u16 command;
        std::vector<u8> payload;
    };
    const std::vector<u8> garbage = {0xFF, 0xFF, 0xFF, 0xFF, 0x0F};
    // Each row breaks one thing. {9, 0, 0, 0, 1, 2} announces nine bytes and carries two. Five
    // 0xFF bytes have the right length but form a varint that never ends. 0x0A 0x7F opens a field
    // of 127 bytes with none following. A length of 0xFFFFFFFF plus the 4-byte prefix would wrap
    // to 3 in 32 bits, so a bounds check must not add them that way. Command 29 has valid framing,
    // leaving the command itself as the reason to fail.
    const Case cases[] = {
        {"range shorter than 4", 34, {1, 0}},
        {"range length beyond", 34, {9, 0, 0, 0, 1, 2}},
        {"range does not parse", 34, {5, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"npid empty", 36, {}},
        {"account length beyond", 37, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"board does not parse", 30, {2, 0, 0, 0, 0x0A, 0x7F}},
        {"game data blob beyond", 33, {0xE8, 0x03, 0, 0, 1, 2, 3}},
        {"game data by account short", 38, {1}},
        {"unknown command", 29, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<OrbisNpScoreRankData> ranks(2);
        std::vector<OrbisNpScorePlayerRankData> player(2);
        std::vector<OrbisNpScorePlayerRankDataA> player_a(2);
        OrbisNpScoreBoardInfo board;
        std::vector<u8> data(8);
        u64 total = 0x5555;
        // Filled with 0x66 so that an untouched 32-bit field reads 0x66666666, which also tells a
        // stray zero write from no write.
        std::memset(ranks.data(), 0x66, ranks.size() * sizeof(ranks[0]));
        std::memset(player.data(), 0x66, player.size() * sizeof(player[0]));
        std::memset(player_a.data(), 0x66, player_a.size() * sizeof(player_a[0]));
        std::memset(&board, 0x66, sizeof(board));
        // Every destination is set whatever the command, so a wrong write would have somewhere to
        // land and be seen.
        NpHandler::PendingScoreRequest record;
        record.rankArray = ranks.data();
        record.playerRankArray = player.data();
        record.aPlayerRankArray = player_a.data();
        record.npIds = {"a", "b"};
        record.arrayNum = 2;
        record.boardInfo = &board;
        record.data = data.data();
        record.recvSize = data.size();
        record.totalSize = &total;
        EXPECT_EQ(ReadReply(c.command, c.payload, record), kBadResponse);
        EXPECT_EQ(ranks[0].rank, 0x66666666u);
        EXPECT_EQ(player[0].hasData, 0x66666666);
        EXPECT_EQ(player_a[0].hasData, 0x66666666);
        EXPECT_EQ(board.rankLimit, 0x66666666u);
        EXPECT_EQ(total, 0x5555u);
    }
}

// This reply has no length prefix: the four bytes are the rank itself. A short payload or a null
// destination still returns 0 and leaves the caller's value, here 0xABCD, alone.
TEST(ScoreReply, RecordScoreRank) {
    struct Case {
        std::vector<u8> payload;
        bool destination;
        u32 expected;
    };
    const Case cases[] = {
        {{3, 0, 0, 0}, true, 3},
        {{3, 0}, true, 0xABCD},  // two bytes: no rank, still a success
        {{3, 0, 0, 0}, false, 0xABCD},
        {{}, true, 0xABCD},
    };
    for (const Case& c : cases) {
        u32 rank = 0xABCD;
        NpHandler::PendingScoreRequest record;
        EXPECT_EQ(ReadReply(31, c.payload, record, c.destination ? &rank : nullptr), 0);
        EXPECT_EQ(rank, c.expected);
    }
}

TEST(ScoreReply, CompactingFillSkipsEmptyEntriesAndStopsAtArrayNum) {
    const larknet::GetScoreResponse response = Entries({"", "p1", "p2", "p3", "p4"});
    // One row more than `arrayNum`, so that writing "p4" would show up in the last row instead of
    // running off the buffer.
    std::vector<OrbisNpScoreRankDataA> rows(4);
    std::vector<OrbisNpScoreComment> comments(4);
    std::vector<OrbisNpScoreGameInfo> infos(4);
    std::memset(rows.data(), 0, rows.size() * sizeof(rows[0]));
    u32 total = 0;
    NpHandler::PendingScoreRequest record;
    record.aRankArray = rows.data();
    record.commentArray = comments.data();
    record.infoArray = infos.data();
    record.totalRecord = &total;
    record.arrayNum = 3;
    // Returns the number of rows written. The empty entry 0 takes no row, so row j holds entry j +
    // 1: row 0 gets "p1" with rank 11 and account 501.
    EXPECT_EQ(ReadReply(34, Framed(response.SerializeAsString()), record), 3);
    for (int j = 0; j < 3; ++j) {
        SCOPED_TRACE(j);
        EXPECT_EQ(std::string(rows[j].base.npId.handle.data), "p" + std::to_string(j + 1));
        EXPECT_EQ(rows[j].base.rank, static_cast<u32>(11 + j));
        EXPECT_EQ(rows[j].accountId, static_cast<u64>(501 + j));
        EXPECT_EQ(std::string(comments[j].utf8Comment), "comment-" + std::to_string(j + 1));
        // "info-1" and its neighbours are six characters long.
        EXPECT_EQ(infos[j].infoSize, 6u);
    }
    EXPECT_EQ(rows[3].base.rank, 0u) << "arrayNum 3 stops at three rows";
    // The total is the service's own count, including the skipped entry and the one that did not
    // fit.
    EXPECT_EQ(total, 5u);
}

// Here a row's index must match the requested id's index, so an empty answer leaves a gap and
// nothing moves up. The return value counts the rows with data: 2 of 3.
TEST(ScoreReply, PositionalFillLeavesEmptyAndExtraEntries) {
    // Four answers for three ids: the extra one is skipped.
    const larknet::GetScoreResponse response = Entries({"x", "", "z", "extra"});
    std::vector<OrbisNpScorePlayerRankData> rows(3);
    NpHandler::PendingScoreRequest record;
    record.playerRankArray = rows.data();
    record.npIds = {"x", "y", "z"};
    record.arrayNum = 3;
    EXPECT_EQ(ReadReply(36, Framed(response.SerializeAsString()), record), 2);
    EXPECT_EQ(rows[0].hasData, 1);
    EXPECT_EQ(rows[1].hasData, 0);
    EXPECT_EQ(rows[2].hasData, 1);
    // Rank 12 is entry 2's, which shows that "z" stayed in its own place.
    EXPECT_EQ(rows[2].rankData.rank, 12u);

    // The account form takes no `npIds`; with one row wanted, only entry 0 of the same four is
    // written.
    std::vector<OrbisNpScorePlayerRankDataA> rows_a(1);
    NpHandler::PendingScoreRequest record_a;
    record_a.aPlayerRankArray = rows_a.data();
    record_a.arrayNum = 1;
    EXPECT_EQ(ReadReply(37, Framed(response.SerializeAsString()), record_a), 1);
    EXPECT_EQ(rows_a[0].rankData.accountId, 500u);
}

TEST(ScoreReply, LongTextsAreCutToTheirRecords) {
    larknet::GetScoreResponse response;
    auto* entry = response.add_rankarray();
    entry->set_npid(std::string(40, 'n'));
    response.add_commentarray(std::string(100, 'c'));
    response.add_infoarray()->set_data(std::string(300, 'i'));
    // Guards on both sides of the one record show any write past it.
    struct Guarded {
        OrbisNpScoreRankData row;
        OrbisNpScoreComment comment;
        OrbisNpScoreGameInfo info;
        u8 guard[16];
    } out;
    std::memset(&out, 0, sizeof(out));
    // Has to follow the clearing of the whole struct, which would otherwise wipe the pattern.
    std::memset(out.guard, 0x77, sizeof(out.guard));
    NpHandler::PendingScoreRequest record;
    record.rankArray = &out.row;
    record.commentArray = &out.comment;
    record.infoArray = &out.info;
    record.arrayNum = 1;
    EXPECT_EQ(ReadReply(35, Framed(response.SerializeAsString()), record), 1);
    // Reads exactly 16 characters because the name fills `data` completely; its terminator is the
    // separate `term` byte.
    EXPECT_EQ(std::string(out.row.npId.handle.data, 16), std::string(16, 'n'));
    EXPECT_EQ(out.row.npId.handle.term, '\0');
    // The 100 characters are cut to 63, leaving the last of the 64 bytes for the terminator.
    EXPECT_EQ(strnlen(out.comment.utf8Comment, 64), 63u);
    EXPECT_EQ(out.info.infoSize, 189u);
    for (const u8 byte : out.guard) {
        EXPECT_EQ(byte, 0x77);
    }
}

TEST(ScoreReply, GameDataAndBoard) {
    struct Case {
        u64 recv;
        u64 copied;
    };
    // The copy is the smaller of the buffer and the 1000 bytes sent. The reported total stays 1000
    // in every case, so a game can pass size 0 just to learn it.
    const Case cases[] = {{600, 600}, {1000, 1000}, {2000, 1000}, {0, 0}};
    std::vector<u8> payload{0xE8, 0x03, 0, 0};
    for (int i = 0; i < 1000; ++i) {
        payload.push_back(static_cast<u8>(i * 7));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recv);
        // The 8 spare bytes keep `buffer[c.copied]` in range even when the buffer is filled
        // completely or its size is 0.
        std::vector<u8> buffer(c.recv + 8, 0xEE);
        u64 total = 0;
        NpHandler::PendingScoreRequest record;
        record.data = buffer.data();
        record.recvSize = c.recv;
        record.totalSize = &total;
        EXPECT_EQ(ReadReply(38, payload, record), 0);
        EXPECT_EQ(total, 1000u);
        // With nothing copied, `c.copied - 1` would wrap around, as it is unsigned.
        if (c.copied > 0) {
            EXPECT_EQ(buffer[c.copied - 1], static_cast<u8>((c.copied - 1) * 7));
        }
        // The first byte past the copy must keep its fill. For 600, a copy one byte too long would
        // put 0x68 there (600 * 7 modulo 256).
        EXPECT_EQ(buffer[c.copied], 0xEE);
    }
    larknet::BoardInfo board;
    board.set_ranklimit(100);
    board.set_sortmode(1);
    // One more than 32 bits can hold; a narrowed copy would come out as 0.
    board.set_uploadsizelimit(0x100000000ull);
    OrbisNpScoreBoardInfo out{};
    NpHandler::PendingScoreRequest record;
    record.boardInfo = &out;
    EXPECT_EQ(ReadReply(30, Framed(board.SerializeAsString()), record), 0);
    EXPECT_EQ(out.rankLimit, 100u);
    EXPECT_EQ(out.sortMode, 1u);
    EXPECT_EQ(out.uploadSizeLimit, 0x100000000ull);
}

} // namespace score_reply_test
} // namespace
