#pragma once

// What the host's own resolver answers for localhost under the hints of the
// resolver library's lookups (IPv4, address configuration): IPv4 answers
// only where an IPv4 address other than loopback is configured, so a network
// namespace of loopback alone resolves no name. Tests of successful lookups
// expect that answer.

#include <netdb.h>
#include <sys/socket.h>

namespace QmTest {

inline bool HostResolvesLocalhost() {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_flags = AI_ADDRCONFIG | AI_V4MAPPED;
    addrinfo* result = nullptr;
    const int error = getaddrinfo("localhost", nullptr, &hints, &result);
    if (result != nullptr) {
        freeaddrinfo(result);
    }
    return error == 0;
}

} // namespace QmTest
