/*
 * Replays one journal record on the world log host by turning the change it holds into the
 * matching host call, and hands back what that call produced.
 */
#include "model/convert/journal.h"

#include <span>

#include "model/convert/world_log_messages.h"

namespace QuillmoorCoop {

WorldLogHost::Result TakeJournalRecord(WorldLogHost& host, const qmcoop::JournalRecord& record) {
    using Change = qmcoop::JournalRecord::ChangeCase;
    // Wraps calls that return bare entries, with false as the result's first value; the proposal
    // calls return a full Result of their own.
    const auto taken = [](WorldLogHost::Entries entries) {
        return WorldLogHost::Result{false, std::move(entries)};
    };
    switch (record.change_case()) {
    case Change::kStart:
        return taken(host.Start(record.start().epoch(), record.start().wiped()));
    case Change::kPropose: {
        const auto& propose = record.propose();
        // The member goes in twice: inside the converted proposal and as a separate argument.
        return host.Propose(ProposalOf(propose.proposal(), propose.member()), propose.member());
    }
    case Change::kDrop:
        return taken(host.Drop(record.drop().member()));
    case Change::kShown: {
        const std::vector<CharacterShown> characters = CharactersOf(record.shown());
        return taken(host.Show(record.shown().map(), characters));
    }
    case Change::kFlags: {
        const auto& flags = record.flags();
        // The only change that also passes on the record's time.
        return host.ProposeFlags(FlagsOf(flags.proposal(), flags.member()), flags.member(),
                                 record.time());
    }
    case Change::kMapState: {
        const std::string& state = record.map_state().state();
        // The span views the record's own bytes without copying them, so it is valid only while
        // the record lives.
        return taken(host.MapState(record.map_state().map(),
                                   std::span(reinterpret_cast<const u8*>(state.data()), state.size())));
    }
    case Change::kReturnPoint:
        return taken(host.ReturnPoint(record.return_point().lamp(), record.return_point().map()));
    case Change::kHp: {
        const auto& hp = record.hp();
        return host.ProposeHp(HpOf(hp.proposal(), hp.member()), hp.member());
    }
    case Change::kResetMap:
        return taken(host.ResetMap(record.reset_map().map()));
    // A record without a change calls nothing on the host and gets true with no entries.
    case Change::CHANGE_NOT_SET:
        break;
    }
    return {true, {}};
}

} // namespace QuillmoorCoop
