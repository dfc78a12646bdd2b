// The native packet trace: a sent and a queued game packet become trace
// records with the member, the session words and the kept payload. The
// process's co-op trace runs (QM_COOP_TRACE=1) into this test's user folder.

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/fs/path_util.h"
#include "coop_link/link_world.h"
#include "emulator/core/session/quillmoor_game_link.h"
#include "emulator/core/diagnostics/quillmoor_trace_diag.h"
#include "model/rules/packet_trace.h"
#include "model/rules/trace_record.h"
#include "support/test_time.h"

namespace {

namespace Coop = Core::Quillmoor::Coop;
namespace Quillmoor = Core::Quillmoor;

/// The first native packet record of this kind carrying the mark, read from
/// the trace files as the writer fills them (waiting up to a minute).
std::optional<Quillmoor::NativePacketRecord> TracedPacket(bool sent, std::uint8_t mark) {
    const std::filesystem::path folder = Common::FS::GetUserPath(Common::FS::PathType::LogDir);
    const auto deadline = QmTest::GiveUpTime();
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            if (!entry.path().filename().string().starts_with("coop-trace-")) {
                continue;
            }
            std::ifstream in(entry.path());
            for (std::string line; std::getline(in, line);) {
                const auto record = Quillmoor::ParseTraceRecord(line);
                if (!record || record->kind != Quillmoor::NativePacketTraceKind(sent)) {
                    continue;
                }
                const auto packet = Quillmoor::ParseNativePacketRecord(*record);
                if (packet && !packet->payload.empty() && packet->payload[0] == mark) {
                    return packet;
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

TEST(NativePacketTrace, SentAndQueuedPacketsAreTracedWithTheirMemberAndPayload) {
    CoopLink::LinkWorld world;
    // Trace files of earlier runs go first, so that only this run's lines are read.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(
             Common::FS::GetUserPath(Common::FS::PathType::LogDir), error)) {
        if (entry.path().filename().string().starts_with("coop-trace-")) {
            std::filesystem::remove(entry.path(), error);
        }
    }
    Coop::StartCoopTrace();
    ASSERT_TRUE(Coop::CoopTraceOn());
    Coop::packet_trace_mode = Quillmoor::PacketTraceMode::EveryPayload;
    const std::uint8_t mark = static_cast<std::uint8_t>(0x80 + (std::chrono::steady_clock::now().time_since_epoch().count() & 0x3F));

    const std::uint64_t session = world.world().Get<std::uint64_t>(world.base() + Coop::kSessionObjectOffset);
    world.world().Put(session + Coop::kSyncWordOffset, std::uint32_t{5});
    world.world().Put(world.world().matching() + Coop::kMatchWordOffset, std::uint32_t{7});

    // Sent: rcx the game packet, rdx a pointer to the member record pointer.
    const std::vector<std::uint8_t> packet = CoopLink::GamePacket(41, {mark, 2, 3});
    Core::GuestRegisterSnapshot sent{};
    sent.rcx = world.Bytes(packet);
    sent.rdx = world.Member("Bob-1");
    Coop::TracePacketSent(0, &sent);

    // Queued on the reliable side: rax the channel, rbx+0x68 the queue entry
    // (length, then the payload address), rbx+0x8 the member record pointer.
    const std::uint64_t payload = world.Bytes({static_cast<std::uint8_t>(mark + 1), 9});
    const std::uint64_t entry = world.Bytes(std::vector<std::uint8_t>(16, 0));
    world.world().Put(entry, std::uint32_t{2});
    world.world().Put(entry + 8, payload);
    const std::uint64_t holder = world.Bytes(std::vector<std::uint8_t>(0x80, 0));
    world.world().Put(holder + 0x68, entry);
    world.world().Put(holder + 0x8, world.world().Get<std::uint64_t>(world.Member("Ann-2")));
    Core::GuestRegisterSnapshot queued{};
    queued.rax = 12;
    queued.rbx = holder;
    Coop::TracePacketReceived(0, &queued);

    const auto out = TracedPacket(true, mark);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->type, 41u);
    EXPECT_EQ(out->size, 3u);
    EXPECT_EQ(out->peer, "Bob-1");
    EXPECT_EQ(out->payload, (std::vector<std::uint8_t>{mark, 2, 3}));
    EXPECT_EQ(out->sync, 5);
    EXPECT_EQ(out->match, 7);

    const auto in = TracedPacket(false, static_cast<std::uint8_t>(mark + 1));
    ASSERT_TRUE(in.has_value());
    EXPECT_EQ(in->type, 12u);
    EXPECT_EQ(in->size, 2u);
    EXPECT_EQ(in->peer, "Ann-2");

    // Without a session object the sync word reads -1.
    world.SetSession(false);
    const std::vector<std::uint8_t> later = CoopLink::GamePacket(41, {static_cast<std::uint8_t>(mark + 2)});
    sent.rcx = world.Bytes(later);
    Coop::TracePacketSent(0, &sent);
    const auto alone = TracedPacket(true, static_cast<std::uint8_t>(mark + 2));
    ASSERT_TRUE(alone.has_value());
    EXPECT_EQ(alone->sync, -1);
}

} // namespace
