// Seeds of np_score_fuzz: a command byte (its value less 30, modulo 9), a
// shape byte (see the target), then a reply payload as the service sends it,
// written by the schema's generated code: rankings with empty and long
// entries, a board, a rank, and game data announced larger than the buffer.

#include <cstdint>
#include <string>
#include <vector>

#include "emulator/larknet/schema/larknet.pb.h"
#include "fuzz/corpus_writer.h"

namespace {

std::string Framed(unsigned char command, unsigned char shape, const std::string& message) {
    std::string seed{static_cast<char>(command - 30), static_cast<char>(shape)};
    const auto size = static_cast<std::uint32_t>(message.size());
    for (int i = 0; i < 4; ++i) {
        seed += static_cast<char>(size >> (8 * i));
    }
    return seed + message;
}

} // namespace

int main(int argc, char** argv) {
    const auto folder = FuzzInput::CorpusFolder(argc, argv);
    if (folder.empty()) {
        return 2;
    }
    larknet::GetScoreResponse ranking;
    for (const char* name : {"", "alpha", "a-name-far-longer-than-sixteen", "", "delta", "echo"}) {
        auto* entry = ranking.add_rankarray();
        entry->set_npid(name);
        entry->set_rank(3);
        entry->set_score(-9);
        entry->set_accountid(77);
        ranking.add_commentarray(std::string(80, 'c'));
        ranking.add_infoarray()->set_data(std::string(250, 'i'));
    }
    ranking.set_lastsortdate(12);
    ranking.set_totalrecord(6);
    larknet::BoardInfo board;
    board.set_ranklimit(100);
    board.set_uploadsizelimit(1u << 20);
    std::string game_data{static_cast<char>(33 - 30), static_cast<char>(0x80)};
    game_data += std::string("\xe8\x03\x00\x00", 4) + std::string(1000, 'g');
    const std::vector<std::pair<std::string, std::string>> seeds{
        {"range", Framed(34, 0x1B, ranking.SerializeAsString())},
        {"range-a", Framed(34, 0x1C, ranking.SerializeAsString())},
        {"friends", Framed(35, 0x03, ranking.SerializeAsString())},
        {"npid", Framed(36, 0x1D, ranking.SerializeAsString())},
        {"account", Framed(37, 0x0A, ranking.SerializeAsString())},
        {"board", Framed(30, 0, board.SerializeAsString())},
        {"rank", std::string{1, 0x20, 7, 0, 0, 0}},
        {"game-data", game_data},
        {"game-data-by-account", std::string{8, static_cast<char>(0x40), 4, 0, 0, 0, 1, 2, 3, 4}},
    };
    for (const auto& [name, bytes] : seeds) {
        if (!FuzzInput::WriteSeed(folder, name, bytes)) {
            return 1;
        }
    }
    return 0;
}
