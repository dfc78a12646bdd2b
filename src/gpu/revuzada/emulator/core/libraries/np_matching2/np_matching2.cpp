#include "emulator/core/libraries/np_matching2/np_matching2.h"

#include <arpa/inet.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "common/logging/log.h"
#include "emulator/larknet/client.h"
#include "emulator/larknet/schema/larknet.pb.h"

namespace Libraries::Np::NpMatching2 {

namespace {

constexpr const char* Log = "NpMatching2";

struct SignalingReply {
    LarkNet::ErrorType error = 0;
    std::vector<u8> payload;
};

std::mutex g_client_mutex;
std::shared_ptr<LarkNet::LarkNetClient> g_client;

std::mutex g_infos_mutex;
std::condition_variable g_infos_cv;
std::map<u64, SignalingReply> g_infos;

} // namespace

void SetMmLarkNetClient(std::shared_ptr<LarkNet::LarkNetClient> client) {
    std::scoped_lock lock(g_client_mutex);
    g_client = std::move(client);
}

void ClearMmLarkNetClient() {
    SetMmLarkNetClient(nullptr);
}

void ForgetMmLarkNetClient(const LarkNet::LarkNetClient* client) {
    std::scoped_lock lock(g_client_mutex);
    if (g_client.get() == client) {
        g_client.reset();
    }
}

bool OnMatchingReply(LarkNet::CommandType command, u64 packet_id, LarkNet::ErrorType error,
                     const std::vector<u8>& payload) {
    if (command != LarkNet::CommandType::RequestSignalingInfos) {
        return false;
    }
    {
        std::scoped_lock lock(g_infos_mutex);
        g_infos[packet_id] = {error, payload};
    }
    g_infos_cv.notify_all();
    return true;
}

bool RequestSignalingInfos(std::string_view online_id, u32* addr, u16* port) {
    if (addr == nullptr || port == nullptr) {
        return false;
    }
    std::shared_ptr<LarkNet::LarkNetClient> client;
    {
        std::scoped_lock lock(g_client_mutex);
        client = g_client;
    }
    if (client == nullptr || !client->IsMatching2Enabled() || !client->IsAuthenticated()) {
        return false;
    }
    larknet::RequestSignalingInfosRequest request;
    request.set_target_npid(std::string(online_id));
    const u64 packet_id =
        client->SubmitRequest(LarkNet::CommandType::RequestSignalingInfos, LarkNet::MakeProtoPayload(request));

    SignalingReply reply;
    {
        std::unique_lock lock(g_infos_mutex);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSignalingInfoWaitMs);
        g_infos_cv.wait_until(lock, deadline, [packet_id] { return g_infos.contains(packet_id); });
        const auto it = g_infos.find(packet_id);
        if (it == g_infos.end()) {
            lock.unlock();
            LOG_WARNING(Log, "timed out for '{}'", online_id);
            return false;
        }
        reply = std::move(it->second);
        g_infos.erase(it);
    }
    if (reply.error != 0 || reply.payload.empty()) {
        return false;
    }
    const std::optional<std::string> blob = LarkNet::ReadBlob(reply.payload, 0);
    larknet::RequestSignalingInfosReply answer;
    if (!blob || !answer.ParseFromString(*blob)) {
        return false;
    }
    const u16 answered_port = static_cast<u16>(answer.target_port() & 0xFFFF);
    in_addr address{};
    if (answer.target_ip().empty() || answered_port == 0 ||
        ::inet_pton(AF_INET, answer.target_ip().c_str(), &address) <= 0) {
        return false;
    }
    *addr = address.s_addr;
    *port = htons(answered_port);
    LOG_DEBUG(Log, "'{}' -> {}:{}", online_id, answer.target_ip(), answered_port);
    return true;
}

} // namespace Libraries::Np::NpMatching2
