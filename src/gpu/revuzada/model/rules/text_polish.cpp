/*
 * Looks up replacement wording in a fixed table and edits two kinds of byte buffer in place.
 * PolishedText matches a message by category, id and exact current text and hands back the
 * replacement without writing it anywhere; putting it in place is up to the caller.
 * RemoveBellIcons passes the file on to RemoveEffectIcons with the fixed effect list, while
 * NameUnnamedGuestRole patches its record itself. The table is constant and the functions share no
 * other state, so they can be called in any order.
 */
#include "model/rules/text_polish.h"

#include <algorithm>
#include <cstring>

#include "model/rules/param_edits.h"

namespace Core::Quillmoor {

namespace {

// The placeholders between "<?" and "?>" are carried into the new text unchanged, and an edit here
// must keep them so. The same wording can stand under two keys, as with 30/100100 and 204/302200,
// so each key needs its own row.
constexpr std::array<PolishedMessage, 26> kPolished{{
    {30, 107000, u"Beckoner", u"Host"},
    {30, 107100, u"Cooperator", u"Guest"},
    {30, 102001, u"The bell's resonance has beckoned <?joinName?>.", u"<?joinName?> joined."},
    {30, 102100, u"Entered the world of <?hostName?>,\nwho beckoned you here.", u"Joined <?hostName?>."},
    {30, 101001, u"Discovered the chime of a Small Resonant Bell.", u"Found a guest."},
    {30, 101100, u"Discovered the chime of a Beckoning Bell.", u"Found a host."},
    {30, 100001, u"Searching for the chime of a Small Resonant Bell...", u"Waiting for guests..."},
    {30, 100100, u"Searching for the chime of a Beckoning Bell...", u"Looking for a host..."},
    {30, 100300, u"Could not discover the chime of a Small Resonant Bell.\nNo insight was consumed.", u"No guests found.\nNo Insight was used."},
    {204, 302200, u"Searching for the chime of a Beckoning Bell...", u"Looking for a host..."},
    {30, 103001, u"Cooperator <?deadName?> has died.", u"Guest <?deadName?> has died."},
    {30, 103101, u"Your beckoner has died.\nReturning to own world.", u"Your host has died.\nReturning to own world."},
    {30, 105100, u"Beckoner has challenged\n<?npcNameId@500000?>.", u"Host has challenged\n<?npcNameId@500000?>."},
    {30, 105199, u"The beckoner has begun the final battle.", u"The host has begun the final battle."},
    {30, 105299, u"The beckoner has begun the final battle.\nReturning to own world.", u"The host has begun the final battle.\nReturning to own world."},
    {30, 106200, u"Beckoner <?hostName?> has fallen.\nIt is time to bid farewell.", u"Host <?hostName?> has fallen.\nIt is time to bid farewell."},
    {30, 10010740, u"Only the beckoner can open this door.", u"Only the host can open this door."},
    {30, 10010741, u"Only the beckoner can operate this device.", u"Only the host can operate this device."},
    {30, 20000400, u"Sent cooperator <?leaveName?> back\nto their own world.", u"Sent guest <?leaveName?> home."},
    {30, 20000401, u"Sent back to own world by\nbeckoner <?hostName?>.", u"Sent home by host <?hostName?>."},
    {30, 20000402, u"Cooperator <?leaveName?>\nreturned to their own world.", u"Guest <?leaveName?> left."},
    {30, 20000404, u"Cooperator <?leaveName?>\nreturned to their own world.", u"Guest <?leaveName?> left."},
    {30, 20000405, u"Cooperator <?leaveName?>\nreturned to their own world.", u"Guest <?leaveName?> left."},
    {70, 141000, u"Send Phantom home", u"Send Guest home"},
    {78, 18100, u"Send this phantom home?", u"Send this guest home?"},
    {78, 18101, u"No phantom to send home", u"No guest to send home"},
}};

// Byte offsets of two parallel s32 arrays. With 11 entries the names fill bytes 804 to 847 and the
// fallbacks 932 to 975, so they don't overlap and both end well inside the 4352-byte record.
constexpr std::size_t kRoleNamesAt = 804;
constexpr std::size_t kRoleFallbacksAt = 932;
constexpr std::size_t kRoleCount = 11;

} // namespace

std::span<const PolishedMessage> PolishedMessages() {
    return kPolished;
}

std::optional<std::u16string_view> PolishedText(u32 category, s32 id, std::u16string_view text) {
    // The text is compared as well as the key, so a message already replaced no longer matches:
    // 30/107000 with "Beckoner" gives "Host", but with "Host" gives nothing. The views in the
    // table refer to string literals, so the result stays valid for the whole run.
    const auto it = std::find_if(kPolished.begin(), kPolished.end(), [&](const PolishedMessage& m) {
        return m.category == category && m.id == id && m.game_text == text;
    });
    if (it == kPolished.end()) {
        return std::nullopt;
    }
    return it->new_text;
}

u64 RemoveBellIcons(std::span<u8> file) {
    return RemoveEffectIcons(file, kCoopBellIconEffects);
}

u64 NameUnnamedGuestRole(std::span<u8, kRoleRecordSize> record) {
    u64 named = 0;
    for (std::size_t k = 0; k < kRoleCount; ++k) {
        s32 name = 0;
        s32 fallback = 0;
        // Copied out with memcpy because the record is plain bytes with no promise of s32
        // alignment.
        std::memcpy(&name, record.data() + kRoleNamesAt + 4 * k, sizeof(name));
        std::memcpy(&fallback, record.data() + kRoleFallbacksAt + 4 * k, sizeof(fallback));
        // A role that already has a name keeps it, and one without a fallback stays at 0. A second
        // pass over the same record therefore changes nothing and returns 0.
        if (fallback != 0 && name == 0) {
            std::memcpy(record.data() + kRoleNamesAt + 4 * k, &fallback, sizeof(fallback));
            ++named;
        }
    }
    return named;
}

} // namespace Core::Quillmoor
