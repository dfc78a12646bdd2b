#pragma once

// Name lookups of the schema's enums that take a std::string_view. The
// generated X_Parse functions take const std::string&; these overloads sit
// beside them in namespace qmcoop, so a call with a string_view, a std::string
// or a literal each finds exactly one function.

#include <string>
#include <string_view>

#include "model/wire/schema/qmcoop.pb.h"

#define QMCOOP_PARSE_FROM_VIEW(Enum)                                                           \
    inline bool Enum##_Parse(std::string_view name, Enum* value) {                             \
        return Enum##_Parse(std::string(name), value);                                         \
    }                                                                                          \
    inline bool Enum##_Parse(const char* name, Enum* value) {                                  \
        return Enum##_Parse(std::string_view(name), value);                                    \
    }

namespace qmcoop {

QMCOOP_PARSE_FROM_VIEW(Protocol)
QMCOOP_PARSE_FROM_VIEW(Lifecycle_Event)
QMCOOP_PARSE_FROM_VIEW(InvasionEnd_Reason)
QMCOOP_PARSE_FROM_VIEW(DuelRequest_Action)
QMCOOP_PARSE_FROM_VIEW(DuelState_Stage)
QMCOOP_PARSE_FROM_VIEW(DuelState_End)
QMCOOP_PARSE_FROM_VIEW(TeamTravel_Step)
QMCOOP_PARSE_FROM_VIEW(TeamRequest_Action)
QMCOOP_PARSE_FROM_VIEW(LobbyPlayer_State)
QMCOOP_PARSE_FROM_VIEW(LobbyPlayer_Relation)
QMCOOP_PARSE_FROM_VIEW(Team_Join)
QMCOOP_PARSE_FROM_VIEW(BossTempo)
QMCOOP_PARSE_FROM_VIEW(RotKind)
QMCOOP_PARSE_FROM_VIEW(LoadProgress_Stage)

} // namespace qmcoop

#undef QMCOOP_PARSE_FROM_VIEW
