// The online service's score replies into the readers that fill the game's
// records: the first byte picks the command (30 to 38), the second the
// sizes the game gave (bits 0-2: the entry count, bit 3: a comment array,
// bit 4: a game-info array, bit 5: a temporary-rank destination, bits 6-7:
// the game-data buffer's size of 0, 1, 600 or 1000 bytes); the rest is the
// payload after the error byte. Every output lies in a buffer of exactly its
// size, which AddressSanitizer watches; a reply that does not read writes
// nothing, and no reader reports more entries than the game asked for.

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "emulator/core/libraries/np/np_score_reply.h"

namespace {

namespace Np = Libraries::Np;

void Trap(bool fault) {
    if (fault) {
        __builtin_trap();
    }
}

template <typename T>
struct Exact {
    explicit Exact(std::size_t count) : items(count) {
        if (count != 0) {
            std::memset(items.data(), 0xC5, count * sizeof(T));
        }
    }
    T* data() { return items.empty() ? nullptr : items.data(); }
    bool Untouched() const {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(items.data());
        for (std::size_t i = 0; i < items.size() * sizeof(T); ++i) {
            if (bytes[i] != 0xC5) {
                return false;
            }
        }
        return true;
    }
    std::vector<T> items;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const u16 command = static_cast<u16>(30 + data[0] % 9);
    const std::uint8_t shape = data[1];
    const std::size_t count = shape & 7;
    const bool with_comments = (shape & 0x08) != 0;
    const bool with_infos = (shape & 0x10) != 0;
    const bool with_rank = (shape & 0x20) != 0;
    const std::size_t recv_sizes[] = {0, 1, 600, 1000};
    const std::size_t recv = recv_sizes[shape >> 6];
    const std::vector<u8> payload(data + 2, data + size);

    Exact<Np::OrbisNpScoreRankData> plain(command == 34 && (shape & 1) ? 0 : count);
    Exact<Np::OrbisNpScoreRankDataA> a(count);
    Exact<Np::OrbisNpScorePlayerRankData> player(count);
    Exact<Np::OrbisNpScorePlayerRankDataA> player_a(count);
    Exact<Np::OrbisNpScoreComment> comments(with_comments ? count : 0);
    Exact<Np::OrbisNpScoreGameInfo> infos(with_infos ? count : 0);
    Exact<Np::OrbisNpScoreBoardInfo> board(1);
    // The game-data buffer on the heap, exactly recv bytes.
    std::unique_ptr<u8[]> blob(recv != 0 ? new u8[recv] : nullptr);
    u64 total = 0;
    u64 last_sort = 0;
    u32 total_record = 0;
    u32 rank = 0;

    Np::NpHandler::PendingScoreRequest record;
    record.command = command;
    record.arrayNum = count;
    for (std::size_t i = 0; i < count; ++i) {
        record.npIds.push_back("id");
    }
    record.playerRankArray = player.data();
    record.aPlayerRankArray = player_a.data();
    // Range and friends replies go to one of the two rank arrays, as the
    // game's call chose.
    if (shape & 1) {
        record.aRankArray = a.data();
    } else {
        record.rankArray = plain.data();
    }
    record.commentArray = comments.data();
    record.infoArray = infos.data();
    record.boardInfo = board.data();
    record.data = blob.get();
    record.recvSize = recv;
    record.totalSize = &total;
    record.lastSortDate = &last_sort;
    record.totalRecord = &total_record;

    const Np::ScoreReply reply = Np::DecodeScoreReply(command, payload);
    const s32 result = Np::WriteScoreReply(reply, record, with_rank ? &rank : nullptr, 1, 1);
    if (!reply.ok) {
        Trap(result != static_cast<s32>(0x80550708));
        Trap(!plain.Untouched() || !a.Untouched() || !player.Untouched() || !player_a.Untouched() ||
             !comments.Untouched() || !infos.Untouched() || !board.Untouched());
        Trap(total != 0 || last_sort != 0 || total_record != 0 || rank != 0);
        return 0;
    }
    if (command >= 34 && command <= 37) {
        Trap(result < 0 || static_cast<std::size_t>(result) > count);
    } else {
        Trap(result != 0);
    }
    for (const auto& info : infos.items) {
        Trap(info.infoSize != 0xC5C5C5C5C5C5C5C5ull && info.infoSize > sizeof(info.data));
    }
    return 0;
}
