#pragma once

// Proposals handed to the host as the transport hands them: from the member
// that the proposal names.

#include "model/coop/world_log_host.h"

namespace QuillmoorCoopTest {

inline QuillmoorCoop::WorldLogHost::Result Propose(QuillmoorCoop::WorldLogHost& host,
                                                   const QuillmoorCoop::WorldLogProposal& p) {
    return host.Propose(p, p.member);
}

inline QuillmoorCoop::WorldLogHost::Result ProposeHp(QuillmoorCoop::WorldLogHost& host,
                                                     const QuillmoorCoop::WorldLogHpProposal& p) {
    return host.ProposeHp(p, p.member);
}

inline QuillmoorCoop::WorldLogHost::Result ProposeFlags(
    QuillmoorCoop::WorldLogHost& host, const QuillmoorCoop::WorldLogFlagProposal& p, s64 now) {
    return host.ProposeFlags(p, p.member, now);
}

} // namespace QuillmoorCoopTest
