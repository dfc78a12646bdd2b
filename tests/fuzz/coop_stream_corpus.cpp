// Seeds of coop_stream_fuzz: the frames a far co-op stream and a far RPC
// tunnel send (messages of one chunk and of several, an open, data and a
// close), with the flush of a resend, for both limit modes; and the messages
// of the round-trip mode.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/datagram_input.h"
#include "model/wire/rpc_tunnel.h"

namespace {

using namespace QuillmoorCoop;

using Datagrams = std::vector<std::vector<uint8_t>>;

std::vector<uint8_t> Filled(std::size_t size, uint8_t first) {
    std::vector<uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(first + i * 7);
    }
    return bytes;
}

void Take(Datagrams& out, Datagrams more) {
    for (auto& datagram : more) {
        out.push_back(std::move(datagram));
    }
}

std::vector<uint8_t> Input(uint8_t mode, const Datagrams& datagrams) {
    std::vector<uint8_t> input{mode};
    for (const auto& datagram : datagrams) {
        FuzzInput::AppendDatagram(input, datagram);
    }
    return input;
}

} // namespace

int main(int argc, char** argv) {
    const std::filesystem::path folder = FuzzInput::CorpusFolder(argc, argv);
    if (folder.empty()) {
        return 2;
    }

    CoopStream far("far", 0xFA000001u);
    Datagrams stream;
    far.Send(Filled(12, 1), 0);
    far.Send(Filled(2600, 9), 0); // three chunks
    far.Send({}, 0);
    Take(stream, far.Flush(20));
    Take(stream, far.Flush(400)); // resends

    RpcTunnel tunnel(0xFA000002u, "far-tunnel");
    Datagrams rpc;
    tunnel.Put(RpcTunnel::Message::Open, {}, 0);
    tunnel.Put(RpcTunnel::Message::Data, Filled(300, 3), 0);
    tunnel.Put(RpcTunnel::Message::Close, {}, 0);
    Take(rpc, tunnel.Stream().Flush(20));

    const Datagrams messages{Filled(1, 0), Filled(1000, 5), Filled(1001, 6), {}, Filled(2001, 7)};
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> seeds{
        {"stream", Input(0, stream)},       {"stream-small", Input(1, stream)},
        {"tunnel", Input(0, rpc)},          {"tunnel-small", Input(1, rpc)},
        {"round-trip", Input(2, messages)},
        {"bad-network", Input(3, [&] {
             Datagrams with_schedule{{1, 0, 2, 3, 1, 0, 0, 3, 2, 1, 3, 3, 0, 1}};
             with_schedule.insert(with_schedule.end(), messages.begin(), messages.end());
             return with_schedule;
         }())},
    };
    for (const auto& [name, input] : seeds) {
        if (!FuzzInput::WriteSeed(folder, name, input)) {
            return 1;
        }
    }
    return 0;
}
