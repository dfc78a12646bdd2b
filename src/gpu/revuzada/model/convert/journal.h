#pragma once

// A world-log journal record taken again: the one host operation its change
// names, called with the record's arguments. Taken in the order the records
// were made on a host that starts from the same state, every record returns the
// entries the host gave when it was first made.

#include "model/coop/world_log_host.h"
#include "model/wire/schema/qmcoop.pb.h"

namespace QuillmoorCoop {

/// Proposals are taken from the member the record names, as the transport named
/// the sender when the record was made; the flag operation runs at the record's
/// time. A record without a change takes nothing and counts as refused.
WorldLogHost::Result TakeJournalRecord(WorldLogHost& host, const qmcoop::JournalRecord& record);

} // namespace QuillmoorCoop
