// NpHandler's hand-over of the online service's web-API push notifications to
// the web API library's queue.

#include "common/log_text.h"
#include "common/logging/log.h"
#include "emulator/core/libraries/np/np_handler.h"
#include "emulator/core/libraries/np/np_web_api_push.h"

namespace Libraries::Np {

namespace {

std::optional<OrbisNpOnlineId> OnlineIdOf(const std::string& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    return MakeNpId(text).handle;
}

} // namespace

void NpHandler::OnWebApiPushEvent(s32 user_id, const LarkNet::NotifyWebApiPushEvent& event) {
    LOG_INFO("NpHandler", "user_id={} WebApiPushEvent svc='{}' type='{}' bytes={}", user_id,
             Common::LogText(event.service), Common::LogText(event.data_type), event.data.size());
    NpWebApi::PushEventInput input;
    input.user_id = user_id;
    input.service_name = event.service;
    input.service_label = event.service_label;
    input.data_type = event.data_type;
    input.data = event.data;
    input.from = OnlineIdOf(event.from_npid);
    input.to = OnlineIdOf(event.to_npid);
    input.extended_data = event.extd_data;
    NpWebApi::EnqueuePushEvent(input);
}

} // namespace Libraries::Np
