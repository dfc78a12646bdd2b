#pragma once

// What the NpScore tests share: once per process the service's fake is
// started (and left up) with the login answered, a rank for RecordScore and
// a ranking for GetScoreRange; the process's NpHandler signs the local user
// in against it; the game is described with an npbind entry; NpScore's
// registration runs. Requests the fake recorded are read back, and replies
// to them pushed by the test.

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/core/libraries/np/np_handler.h"
#include "emulator/core/libraries/np/np_score/np_score.h"
#include "emulator/larknet/packet.h"
#include "emulator/larknet/schema/larknet.pb.h"
#include "common/elf_info.h"
#include "runtime/binding/hle_symbols.h"
#include "larknet/client_support.h"
#include "larknet/fake_service.h"
#include "np/np_rig.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace NpTest {

inline constexpr const char* kScoreCommId = "NPWR77701_00";
inline constexpr u32 kScriptedRank = 7;

/// The ranking the fake answers every GetScoreRange with: five entries, the
/// first without a score.
inline larknet::GetScoreResponse ScriptedRange() {
    larknet::GetScoreResponse response;
    const char* names[] = {"", "alpha", "bravo", "charlie", "delta"};
    for (int i = 0; i < 5; ++i) {
        auto* entry = response.add_rankarray();
        entry->set_npid(names[i]);
        entry->set_pcid(i);
        entry->set_rank(static_cast<u32>(i));
        entry->set_score(1000 - i);
        entry->set_recorddate(5000u + static_cast<u64>(i));
        entry->set_accountid(900 + i);
        response.add_commentarray(std::string("comment ") + std::to_string(i));
        response.add_infoarray()->set_data(std::string("info ") + std::to_string(i));
    }
    response.set_lastsortdate(123456789);
    response.set_totalrecord(5);
    return response;
}

class ScoreSuite;

/// At the end of the program the user signs out and the fake stops, so every
/// thread of the clients and of the fake is joined before the process exits.
class ScoreSignOut : public testing::Environment {
public:
    void TearDown() override;
};

class ScoreSuite : public testing::Test {
public:
    static void SetUpTestSuite() {
        static bool done = false;
        if (done) {
            return;
        }
        done = true;
        LarkNetTest::FakeScript script = LarkNetTest::LoginScript();
        script.replies[31] = {0, kScriptedRank, 0, 0, 0};
        script.replies[34] = LarkNetTest::ReplyBody(0, ScriptedRange());
        service = new LarkNetTest::FakeService(script);
        FakeTransport().bridge_port = service->Port();
        game_dir = new QmTest::TempDir();
        std::filesystem::create_directories(*game_dir / "sce_sys");
        std::string npbind(128, '\x7F');
        npbind += std::string{'\x00', '\x10', '\x00', '\x0C'};
        npbind += kScoreCommId;
        QmTest::WriteFile(*game_dir / "sce_sys" / "npbind.dat", npbind);
        Core::Emulator::SetGame(game_dir->path().c_str(), "CUSA77701", "Quillmoor", "01.00");
        Libraries::Np::NpHandler& handler = Libraries::Np::NpHandler::GetInstance();
        handler.SetNetCalls(FakeNetCalls());
        handler.SetPacing(FastPacing(false));
        handler.Initialize();
        testing::AddGlobalTestEnvironment(new ScoreSignOut);
        Core::Loader::SymbolsResolver resolver;
        Libraries::Np::NpScore::RegisterLib(&resolver);
    }

    /// The requests of this command the fake recorded, waiting (bounded) for
    /// at least count of them.
    static std::vector<LarkNetTest::RecordedPacket> Recorded(u16 command, std::size_t count = 1) {
        std::vector<LarkNetTest::RecordedPacket> out;
        for (int round = 0; round < 250; ++round) {
            out.clear();
            for (const auto& packet : service->WaitForRequests(0)) {
                if (packet.command == command) {
                    out.push_back(packet);
                }
            }
            if (out.size() >= count) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return out;
    }
    static void PushReply(u16 command, u64 packet_id, const LarkNetTest::Bytes& body) {
        service->Push(static_cast<u8>(LarkNet::PacketType::Reply), command, packet_id, body);
    }

    /// protoc's text form of a score request body's message (after the
    /// communication id and the length).
    static std::string Decode(const std::string& type, const LarkNetTest::Bytes& body, std::string* tail = nullptr) {
        if (body.size() < 16) {
            ADD_FAILURE() << "body of " << body.size() << " bytes";
            return {};
        }
        EXPECT_EQ(std::string(body.begin(), body.begin() + 12), std::string(kScoreCommId));
        u32 length = 0;
        std::memcpy(&length, body.data() + 12, 4);
        EXPECT_LE(16u + length, body.size());
        if (tail != nullptr) {
            *tail = std::string(body.begin() + 16 + length, body.end());
        }
        QmTest::TempDir dir;
        const auto input = dir / "message.bin";
        QmTest::WriteFile(input, std::string(body.begin() + 16, body.begin() + 16 + length));
        const QmTest::ProcessResult result = QmTest::RunProcess(
            {"/bin/sh", "-c", "exec \"$1\" --proto_path=\"$2\" --decode=\"$3\" larknet.proto < \"$4\"", "sh",
             std::getenv("QM_PROTOC"), std::getenv("QM_LARKNET_PROTO_DIR"), type, input.string()});
        EXPECT_EQ(result.exit_code, 0) << result.err;
        return result.out;
    }

    static inline LarkNetTest::FakeService* service = nullptr;
    static inline QmTest::TempDir* game_dir = nullptr;
};

inline void ScoreSignOut::TearDown() {
    Libraries::Np::NpHandler::GetInstance().Shutdown();
    delete ScoreSuite::service;
    ScoreSuite::service = nullptr;
    delete ScoreSuite::game_dir;
    ScoreSuite::game_dir = nullptr;
}

} // namespace NpTest
