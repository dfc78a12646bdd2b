#pragma once

// The field a team request's kind fills from the team screen's text, read
// back as that text: the member, team, world, code, name or query, the death
// mode's "1" or "0", the joining mode's number, the invaders' "1" or "0".

#include <string>

#include "model/wire/schema/qmcoop.pb.h"

namespace SessionTest {

inline std::string TeamRequestField(const qmcoop::TeamRequest& request) {
    using Request = qmcoop::TeamRequest;
    switch (request.action()) {
    case Request::ACCEPT:
    case Request::DECLINE:
    case Request::ASK_JOIN:
    case Request::ASK_CANCEL:
        return request.team();
    case Request::WORLD:
    case Request::FORGET_WORLD:
    case Request::RESET_LAMPS:
        return request.world();
    case Request::JOIN_CODE:
        return request.code();
    case Request::INVITE_NAME:
        return request.name();
    case Request::DEATH_MODE:
        return std::to_string(request.death_mode());
    case Request::SEARCH:
        return request.query();
    case Request::OPEN:
        return std::to_string(request.join());
    case Request::INVADERS:
        return request.invaders() ? "1" : "0";
    default:
        return request.member();
    }
}

} // namespace SessionTest
