#include "emulator/core/libraries/network/http_link_host.h"

#include <mutex>

namespace Libraries::Http {

namespace {

std::mutex g_link_host_mutex;
std::string g_link_host;

} // namespace

void FollowLinkHost(std::string host) {
    std::scoped_lock lock{g_link_host_mutex};
    g_link_host = std::move(host);
}

void FollowedHost(std::string& host) {
    std::scoped_lock lock{g_link_host_mutex};
    if (!g_link_host.empty()) {
        host = g_link_host;
    }
}

} // namespace Libraries::Http
