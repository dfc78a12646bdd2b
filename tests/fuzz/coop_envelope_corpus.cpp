// Seeds of coop_envelope_fuzz: envelopes of several body kinds built through
// the schema's classes and written by the envelope writer, one file each.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/datagram_input.h"
#include "model/wire/envelope.h"

namespace {

// The mutable_hello call selects hello as the envelope's body and returns a pointer the envelope
// still owns, so the fields are filled in place. Selecting a second body on the same envelope
// would clear this one, hence one function for each kind.
qmcoop::Envelope Hello() {
    qmcoop::Envelope envelope;
    auto* hello = envelope.mutable_hello();
    hello->set_protocol(qmcoop::PROTOCOL_CURRENT);
    hello->set_party("party-7");
    hello->set_member("0a1bff");
    hello->set_run(2654435769u);
    hello->set_host(true);
    hello->set_trades(true);
    return envelope;
}

qmcoop::Envelope Snapshot() {
    qmcoop::Envelope envelope;
    auto* snapshot = envelope.mutable_snapshot();
    // Needs more than 32 bits, so a reader that narrows the epoch would return 1.
    snapshot->set_epoch(0x1300000001ull);
    snapshot->set_seq(42);
    auto* kills = snapshot->add_kills();
    kills->set_map(0x15000000u);
    // The last handle is above 2147483647 and would turn negative in a signed 32-bit integer.
    for (const uint32_t handle : {3u, 17u, 4000000000u}) {
        kills->add_handles(handle);
    }
    auto* shown = snapshot->add_shown();
    shown->set_handle(9);
    shown->set_bits(31);
    snapshot->set_state_map(2);
    // The explicit length keeps the zero byte; built from the literal alone, the string would end
    // after \x01.
    snapshot->set_state(std::string("\x01\x00\xff", 3));
    snapshot->set_return_lamp(-5);
    auto* hp = snapshot->add_hp();
    hp->set_key(0xFFFFFFFFFFFFFFFFull);
    auto* enemy = hp->add_enemies();
    enemy->set_handle(1);
    enemy->set_hp(-20);
    enemy->set_max_hp(100);
    auto* flag = snapshot->add_flags();
    flag->set_seq(5);
    flag->set_kind(5);
    flag->set_a(10000000);
    snapshot->set_after_wipe(true);
    return envelope;
}

qmcoop::Envelope VitalsBoard() {
    qmcoop::Envelope envelope;
    auto* row = envelope.mutable_vitals_board()->add_members();
    row->set_member("c0ffee");
    auto* vitals = row->mutable_vitals();
    vitals->set_map(0x18020000u);
    vitals->set_hp(-1);
    vitals->set_max_hp(1500);
    auto* position = vitals->mutable_position();
    // Both floats are exact in binary, and y stays unset, so the position is only partly filled.
    position->set_x(-12.25f);
    position->set_z(0.5f);
    vitals->add_revive_hits()->set_target("beef");
    vitals->add_boss_claims(300);
    return envelope;
}

qmcoop::Envelope TradeOffer() {
    qmcoop::Envelope envelope;
    auto* offer = envelope.mutable_trade_offer();
    offer->set_offer(3);
    offer->set_to("0b0c");
    offer->set_from_name("Hunter");
    auto* given = offer->add_given();
    given->set_kind(1);
    given->set_count(5000);
    given->set_name("Blood Echoes");
    // This data starts with a zero byte, so without the length it would be empty.
    offer->add_wanted()->set_data(std::string("\x00\xff\x80", 3));
    return envelope;
}

} // namespace

int main(int argc, char** argv) {
    const std::filesystem::path folder = FuzzInput::CorpusFolder(argc, argv);
    if (folder.empty()) {
        return 2;
    }
    qmcoop::Envelope closed;
    // Selects the body without setting a field in it; an untouched envelope would have no body at
    // all.
    closed.mutable_trade_closed();
    // Each name becomes a file name and WriteSeed truncates, so a repeated name would replace the
    // earlier seed.
    const std::vector<std::pair<std::string, qmcoop::Envelope>> seeds{
        {"hello", Hello()}, {"snapshot", Snapshot()}, {"vitals-board", VitalsBoard()},
        {"trade-offer", TradeOffer()}, {"trade-closed", closed}};
    for (const auto& [name, envelope] : seeds) {
        if (!FuzzInput::WriteSeed(folder, name, QuillmoorCoop::EncodeEnvelope(envelope))) {
            return 1;
        }
    }
    // An unknown body number is kept as unknown data.
    const std::vector<uint8_t> unknown{0xd2, 0x3e, 0x02, 0x08, 0x01};
    // Written as raw bytes, not through EncodeEnvelope, since the schema's classes have no setter
    // for an unknown body.
    return FuzzInput::WriteSeed(folder, "unknown-body", unknown) ? 0 : 1;
}
