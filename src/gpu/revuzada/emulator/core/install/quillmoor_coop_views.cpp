/*
 * Keeps the newest copy of each co-op view between the code that publishes it and the code that
 * draws it. The panel, map screen, compass and pings each sit in a SharedView with its own mutex,
 * while the portraits, lobby, travel question, load rows, invasion and names share g_views_mutex.
 * Setters take their value by copy and move it in under the lock; readers get a copy, so no
 * reference to guarded data leaves a function. The mutexes are not recursive and no function here
 * holds two of them at once. Draw times and the downed flag are plain atomics read without a lock.
 */
#include "emulator/core/install/quillmoor_coop_views.h"

#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_commands.h"
#include "emulator/core/session/quillmoor_map_screen.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <utility>

namespace Core::Quillmoor {

namespace {

/// A view that its producer publishes whole and readers copy, under its own lock.
template <typename View>
class SharedView {
public:
    /// Copies the view into `out`; false (out untouched) while there is none.
    bool Read(View& out) const {
        std::scoped_lock lock(mutex_);
        if (!view_) {
            return false;
        }
        // The copy is made while the lock is held, so a concurrent Set cannot swap the view
        // halfway through it.
        out = *view_;
        return true;
    }
    /// As Read, then lets `after` change the published view under the same lock.
    template <typename After>
    bool ReadThen(View& out, After after) {
        // `after` runs with this mutex held, so it must not call Read, ReadThen or Set on the same
        // view: that would deadlock. Because `out` is filled first, its changes are seen from the
        // next read on, not in this one.
        std::scoped_lock lock(mutex_);
        if (!view_) {
            return false;
        }
        out = *view_;
        after(*view_);
        return true;
    }
    // An empty optional withdraws the view, and reads then return false until the next Set.
    void Set(std::optional<View> view) {
        std::scoped_lock lock(mutex_);
        view_ = std::move(view);
    }

private:
    mutable std::mutex mutex_;
    std::optional<View> view_;
};

SharedView<PartyPanelView> g_party_panel;
SharedView<MapScreenView> g_map_screen;
/// The last map screen read was drawing it.
std::atomic<bool> g_map_showing{false};
SharedView<CompassView> g_compass;
SharedView<PingsView> g_pings;

// Guards every plain global from here down to g_character_names. Fields that belong together, such
// as the two team-playing flags, are written under one hold of it so that readers never see a
// mixed pair.
std::mutex g_views_mutex;
std::map<std::string, Portrait> g_member_portraits;
std::map<s32, Portrait> g_slot_portraits;
std::optional<qmcoop::LobbyState> g_lobby;
std::string g_lobby_member;
bool g_team_playing = false;
bool g_team_playing_in_team = false;
Coop::RotView g_rot;
std::optional<Coop::TeamTravelQuestion> g_team_travel;
std::optional<bool> g_team_travel_answer;
std::vector<Coop::TeamLoadRow> g_team_load;
Coop::InvasionView g_invasion;
std::map<std::string, std::string> g_character_names;

// Takes g_views_mutex itself, so the caller must not hold it. With no entry for the key, `version`
// keeps the caller's value. A 64-byte picture of version 3 read into a 32-byte span returns false
// but still reports 3.
template <typename Key>
bool CopyPortrait(const std::map<Key, Portrait>& portraits, const Key& key, std::span<u8> pixels, u32* version) {
    std::scoped_lock lock(g_views_mutex);
    const auto it = portraits.find(key);
    if (it == portraits.end()) {
        return false;
    }
    // The version is reported even when the picture does not fit (or the
    // slot shows none), so a reader can tell that it changed.
    if (version != nullptr) {
        *version = it->second.version;
    }
    if (it->second.pixels.empty() || pixels.size() < it->second.pixels.size()) {
        return false;
    }
    // A span larger than the picture is accepted; only the picture's bytes are written and the
    // rest of the span keeps its old content.
    std::memcpy(pixels.data(), it->second.pixels.data(), it->second.pixels.size());
    return true;
}

// An empty optional erases the entry, after which readers get no version at all. A Portrait with
// no pixels is different: it stays in the map and still reports its version.
template <typename Key>
void StorePortrait(std::map<Key, Portrait>& portraits, const Key& key, std::optional<Portrait> portrait) {
    std::scoped_lock lock(g_views_mutex);
    if (portrait) {
        portraits[key] = std::move(*portrait);
    } else {
        portraits.erase(key);
    }
}

} // namespace

bool ReadPings(PingsView& view) {
    return g_pings.Read(view);
}

void SetPings(std::optional<PingsView> view) {
    g_pings.Set(std::move(view));
}

bool ReadCompass(CompassView& view) {
    // Read leaves its output alone when nothing is stored, so clearing first keeps a caller from
    // drawing the compass of an earlier call.
    view = CompassView{};
    if (!g_compass.Read(view)) {
        return false;
    }
    // A false result here still leaves the stored view in `view`, so the caller can read the
    // reason from it.
    return view.reason.empty() && (!view.markers.empty() || view.stain.has_value());
}

void SetCompass(std::optional<CompassView> view) {
    g_compass.Set(std::move(view));
}

std::atomic<s64> native_party_list_ms{0};
std::atomic<s64> native_party_prompt_ms{0};
std::atomic<s64> native_party_supplies_ms{0};
std::atomic<s64> game_hud_ticked_ms{0};

namespace {
// A stamp of 0 means never drawn and is tested first, since it would otherwise look recent while
// the steady clock itself is below 500. A stamp of 10000 counts up to 10499 and no longer at
// 10500.
bool DrawnLately(const std::atomic<s64>& drawn_ms) {
    const s64 drawn = drawn_ms.load(std::memory_order_relaxed);
    return drawn != 0 && Coop::SteadyMilliseconds() - drawn < 500;
}
} // namespace

bool NativePartyListShown() {
    return DrawnLately(native_party_list_ms);
}

bool NativePartyPromptShown() {
    return DrawnLately(native_party_prompt_ms);
}

bool NativePartySuppliesShown() {
    return DrawnLately(native_party_supplies_ms);
}

bool GameHudUp() {
    return DrawnLately(game_hud_ticked_ms);
}

namespace {
// Kept beside the panel so that asking for a downed member costs neither the panel's lock nor a
// copy of its rows.
std::atomic<bool> g_panel_has_downed{false};
} // namespace

bool ReadPartyPanel(PartyPanelView& panel) {
    if (!g_party_panel.Read(panel)) {
        return false;
    }
    // When this is false the panel has still been copied. With no stored panel, though, the
    // caller's `panel` keeps whatever it held before, unlike ReadCompass.
    return !panel.members.empty() || panel.own_state == 2 || panel.own_state == 4;
}

void SetPartyPanel(std::optional<PartyPanelView> panel) {
    // Worked out before the move below, which leaves `panel` without its rows. An empty optional
    // gives false, so withdrawing the panel also clears the flag.
    const bool downed = panel && std::any_of(panel->members.begin(), panel->members.end(),
                                             [](const PanelViewMember& member) { return member.state == 2; });
    g_party_panel.Set(std::move(panel));
    g_panel_has_downed.store(downed);
}

bool PartyPanelHasDowned() {
    return g_panel_has_downed.load();
}

// The exchange finds the moment the screen begins to show: for calls with false, true, true,
// false, true, `opened` is set in the second and the fifth. That call still receives the marks,
// since the copy precedes the reset. Calls with `showing` false copy the marks too but leave them
// published.
bool ReadMapScreen(MapScreenView& view, bool showing) {
    Coop::map_screen_open.store(showing);
    const bool was_showing = g_map_showing.exchange(showing);
    const bool opened = showing && !was_showing;
    return g_map_screen.ReadThen(view, [opened](MapScreenView& published) {
        if (opened) {
            // The pending marks are shown once, when the screen begins to show;
            // the map screen's next refresh brings fresh ones.
            published.mark_a.reset();
            published.mark_b.reset();
        }
    });
}

void SetMapScreen(std::optional<MapScreenView> view) {
    g_map_screen.Set(std::move(view));
}

bool ReadMemberPortrait(const std::string& member, std::span<u8> pixels, u32* version) {
    return CopyPortrait(g_member_portraits, member, pixels, version);
}

bool ReadPortraitSlot(s32 slot, std::span<u8> pixels, u32* version) {
    return CopyPortrait(g_slot_portraits, slot, pixels, version);
}

s32 PortraitSlotVersion(s32 slot) {
    std::scoped_lock lock(g_views_mutex);
    const auto it = g_slot_portraits.find(slot);
    // A portrait stored with version 0 gives the same answer as an empty slot.
    return it != g_slot_portraits.end() ? static_cast<s32>(it->second.version) : 0;
}

void SetMemberPortrait(const std::string& member, std::optional<Portrait> portrait) {
    StorePortrait(g_member_portraits, member, std::move(portrait));
}

void SetPortraitSlot(s32 slot, std::optional<Portrait> portrait) {
    StorePortrait(g_slot_portraits, slot, std::move(portrait));
}

} // namespace Core::Quillmoor

namespace Core::Quillmoor::Coop {

std::optional<qmcoop::LobbyState> TeamLobbyState() {
    std::scoped_lock lock(g_views_mutex);
    return g_lobby;
}

void SetTeamLobbyState(std::optional<qmcoop::LobbyState> lobby) {
    std::scoped_lock lock(g_views_mutex);
    g_lobby = std::move(lobby);
}

std::string TeamLobbyMember() {
    std::scoped_lock lock(g_views_mutex);
    return g_lobby_member;
}

void SetTeamLobbyMember(std::string member) {
    std::scoped_lock lock(g_views_mutex);
    g_lobby_member = std::move(member);
}

bool TeamPlaying(bool& in_team) {
    std::scoped_lock lock(g_views_mutex);
    // Written whatever the result, so the caller need not initialise it.
    in_team = g_team_playing_in_team;
    return g_team_playing;
}

void SetTeamPlaying(bool playing, bool in_team) {
    std::scoped_lock lock(g_views_mutex);
    g_team_playing = playing;
    g_team_playing_in_team = in_team;
}

RotView ReadRotView() {
    std::scoped_lock lock(g_views_mutex);
    return g_rot;
}

void SetRotView(RotView view) {
    std::scoped_lock lock(g_views_mutex);
    g_rot = std::move(view);
}

std::optional<TeamTravelQuestion> ReadTeamTravel() {
    std::scoped_lock lock(g_views_mutex);
    return g_team_travel;
}

// An empty optional closes the question without recording an answer.
void SetTeamTravel(std::optional<TeamTravelQuestion> question) {
    std::scoped_lock lock(g_views_mutex);
    g_team_travel = std::move(question);
}

// The check, the reset and the answer happen under one lock, so when two callers answer the same
// question only the first gets true.
bool AnswerTeamTravel(bool yes) {
    std::scoped_lock lock(g_views_mutex);
    if (!g_team_travel) {
        return false;
    }
    g_team_travel.reset();
    g_team_travel_answer = yes;
    return true;
}

std::optional<bool> LastTeamTravelAnswer() {
    std::scoped_lock lock(g_views_mutex);
    // The answer outlives its question: SetTeamTravel does not clear it, so while a new question
    // is open this still returns the reply to an earlier one.
    return g_team_travel_answer;
}

std::vector<TeamLoadRow> TeamLoadView() {
    std::scoped_lock lock(g_views_mutex);
    return g_team_load;
}

bool TeamLoadCovers() {
    // Asked for every audio buffer: no copy of the rows.
    std::scoped_lock lock(g_views_mutex);
    return !g_team_load.empty();
}

void SetTeamLoadView(std::vector<TeamLoadRow> rows) {
    std::scoped_lock lock(g_views_mutex);
    g_team_load = std::move(rows);
}

InvasionView InvasionViewNow() {
    std::scoped_lock lock(g_views_mutex);
    return g_invasion;
}

void SetInvasionView(InvasionView view) {
    std::scoped_lock lock(g_views_mutex);
    g_invasion = std::move(view);
}

std::string CharacterNameOf(const std::string& member) {
    std::scoped_lock lock(g_views_mutex);
    // Uses find, not the index operator, so asking about an unknown member adds no entry.
    const auto it = g_character_names.find(member);
    return it != g_character_names.end() ? it->second : std::string{};
}

void SetCharacterName(const std::string& member, std::string name) {
    std::scoped_lock lock(g_views_mutex);
    g_character_names[member] = std::move(name);
}

void SetCharacterNames(std::map<std::string, std::string> names) {
    std::scoped_lock lock(g_views_mutex);
    // Names added one by one through SetCharacterName are lost here unless the new map holds them
    // too.
    g_character_names = std::move(names);
}

} // namespace Core::Quillmoor::Coop
