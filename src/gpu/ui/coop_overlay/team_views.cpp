// The team screen's friends, team settings and duel setup views, drawn by
// Team::Screen in place of the lobby view while their open flags are set.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include <imgui.h>
#include <sys/random.h>

#include "gpu/ui/coop_overlay/team_screen.h"

namespace QmRevuzadaUi::Team {

using namespace Detail;

namespace {

// Draws three views that stand in for one another on the team screen, each rebuilt from shared
// state on every frame. A draw function lays out its rows from the panel's edges and the current
// scale, turns presses into lobby or duel calls, and on Back clears its open flag and passes the
// focus on. Rows change only when the lobby state or the duel setup changes. OpenDuelSetup has to
// fill the candidates and first teams before DrawDuelSetup has hunters to show. Team dealing draws
// its random numbers from the pointer below when it is set, else from the process's own generator.
RandomSource deal_random = nullptr;

/// The process's own source: a Mersenne Twister seeded once from getrandom.
std::uint32_t OwnRandom() {
    // The language runs this initialiser once, on the first call; later calls only advance the
    // same sequence.
    static std::mt19937 generator = [] {
        std::uint32_t seed = 0;
        // getrandom can return -1 or fewer bytes than asked, so anything but a full four-byte read
        // falls back to std::random_device.
        if (getrandom(&seed, sizeof(seed), 0) != static_cast<ssize_t>(sizeof(seed))) {
            seed = std::random_device{}();
        }
        return std::mt19937(seed);
    }();
    return static_cast<std::uint32_t>(generator());
}

/// A uniform integer in 0..n-1 from the 32-bit source (rejection of the uneven tail).
std::uint32_t Uniform(std::uint32_t n) {
    // The pointer is read on each draw, so a source set between two draws takes effect at the next
    // one. n must not be 0, as the next line divides by it; DealDuelTeams passes at least 2.
    const RandomSource source = deal_random != nullptr ? deal_random : OwnRandom;
    // The largest multiple of n that fits, so that each remainder is equally frequent below it.
    // For n = 7 the limit is 4294967292, and the four values from there to UINT32_MAX are drawn
    // again; keeping them would favour the remainders 0 to 3.
    const std::uint32_t limit = UINT32_MAX - UINT32_MAX % n;
    std::uint32_t v = source();
    // UINT32_MAX is rejected for every n, so a replacement source has to return something lower
    // sooner or later for this loop to end.
    while (v >= limit) {
        v = source();
    }
    return v % n;
}

// Names the control that gets the focus in the view being returned to. That control is not among
// those drawn in this frame, so skip_settle is set before DrawSettings reaches its closing
// SettleFocus call, and a pending activation is dropped rather than carried over to it.
void LeaveTo(const char* focus_id) {
    FocusState& f = Focus();
    f.id = focus_id;
    f.activate = false;
    f.skip_settle = true;
}

} // namespace

// Passing nullptr goes back to OwnRandom. Only the pointer is stored, so the function has to stay
// callable for as long as teams may be dealt.
void SetDealRandom(RandomSource source) {
    deal_random = source;
}

// ---- Friends ----

namespace Detail {

// Lays the row out from the right: first the room for n buttons of width bw, then the state text,
// then the name in what is left. The buttons themselves are drawn by the caller afterwards, on top
// of the plate.
void FriendRow(ImDrawList* list, float x, float y, float w, float h, const qmcoop_lobby_entry& e,
               const std::string& text, Ui::Colour colour, int n, float bw) {
    const float s = S();
    RowPlate(list, x, y, x + w, h);
    // The right edge of the state text. With w = 400, n = 2, bw = 104 and a scale of 1 it is x +
    // 170, which is 16 short of the left button that button_at puts at x + 186.
    const float t = x + w - 10.0f * s - static_cast<float>(n) * (6.0f * s + bw);
    // The state may take at most 60 percent of the text room, 102 of the 170 in that example, so a
    // long state cannot push the name out.
    const std::string state = FitText(19.0f * s, text, 0.6f * (t - x));
    const float sw = Width(19.0f * s, state);
    Text(list, 19.0f * s, Ui::Vec2{t - sw, y + 8.0f * s}, colour, state);
    // The name starts 8 in from the left and its width is cut by 20, which keeps 12 free before
    // the state text. An entry with state 0 is drawn faded.
    Text(list, 19.0f * s, Ui::Vec2{x + 8.0f * s, y + 8.0f * s}, Parchment(e.state == 0 ? 0.6f : 1.0f),
         FitText(19.0f * s, Peer(e.name, sizeof(e.name)), (t - sw) - x - 20.0f * s));
}

// Callers pass the difference between the total and the shown count as it is; zero or less draws
// nothing.
void AndMore(ImDrawList* list, float x, float y, int n) {
    if (n > 0) {
        Text(list, 19.0f * S(), Ui::Vec2{x + 8.0f * S(), y + 8.0f * S()}, Grey(1.0f),
             std::string(Tr("and more: ", "и ещё: ")) + std::to_string(n));
    }
}

// Draws the search row, then the friends, requests and found columns, each cut to the same number
// of rows. The lists are read from the lobby on each frame, so a press only sends a request and
// the columns change once the lobby does.
void DrawFriends(ImDrawList* list) {
    const qmcoop_lobby& l = Lobby();
    FriendsState& fr = Friends();
    const Panel p = ThePanel();
    const float s = S();
    const double now = ImGui::GetTime();
    // While the search field is active, Escape and Cancel do not leave the view. This is read
    // before Field runs, so it goes by the flag as it stood at the start of the frame.
    const bool back_key = !fr.search_active && (KeyPressed(ImGuiKey_Escape) || PadPressed(ImGuiNavInput_Cancel));
    Centred(list, 40.0f * s, (p.left + p.right) / 2.0f, p.top + 30.0f * s, Ui::accent_bright, Tr("Friends", "Друзья"));

    const float sy = p.top + 96.0f * s;
    const float fw = std::min(0.4f * p.w, 560.0f * s);
    const float bw = 150.0f * s, gap = 16.0f * s;
    // Centres the field and both buttons as one group. At a scale of 1 and a panel 1400 wide the
    // group is 560 + 2 * (150 + 16) = 892, so it starts 254 from the left edge.
    const float rx = p.left + (p.w - (fw + 2.0f * (bw + gap))) / 2.0f;
    const bool enter = Field("##friend_search", Tr("Hunter's name", "Имя охотника"), fr.search, sizeof(fr.search),
                             Ui::Vec2{rx, sy}, fw, 44.0f * s, 22.0f * s, 0.6f, fr.search_active);
    const bool search = Button(list, "friend_search", Tr("Search", "Найти"), Ui::Vec2{rx + fw + gap, sy},
                               Ui::Vec2{bw, 44.0f * s}, true, false);
    // Enter in the field and the Search button send the same request. The text is not checked
    // here, so an empty field sends the same empty query as Clear does.
    if (search || enter) {
        qmcoop_lobby_request(22, fr.search);
    }
    // Clear also stays enabled for a query the lobby still reports, so old results can be dropped
    // after the field has been emptied by hand.
    const bool texts = fr.search[0] != '\0' || l.search_query[0] != '\0';
    if (Button(list, "friend_clear", Tr("Clear", "Очистить"), Ui::Vec2{rx + fw + gap + bw + gap, sy},
               Ui::Vec2{bw, 44.0f * s}, texts, false)) {
        std::memset(fr.search, 0, sizeof(fr.search));
        qmcoop_lobby_request(22, "");
    }

    // Three equal columns between side margins of 36 and two gaps of 24. A panel 1320 wide at a
    // scale of 1 gives 400 each, and the third column ends exactly 36 before the right edge.
    const float c = (p.w - 72.0f * s - 2.0f * 24.0f * s) / 3.0f;
    const float x1 = p.left + 36.0f * s, x2 = x1 + c + 24.0f * s, x3 = x2 + c + 24.0f * s;
    const float hy = sy + 44.0f * s + 28.0f * s;
    const float ry = hy + 50.0f * s, rh = 42.0f * s;
    // The rows that fit between the headings and the Back button. A panel 800 high at a scale of 1
    // leaves 406, which holds 9 rows of 42. A very low panel still gets one row.
    const int r = std::max(1, static_cast<int>((p.bottom - 176.0f * s - hy - 50.0f * s) / rh));
    Text(list, 22.0f * s, Ui::Vec2{x1, hy}, Accent(1.0f),
         std::string(Tr("Your friends", "Ваши друзья")) + "  (" + std::to_string(l.friend_count) + ")");
    Text(list, 22.0f * s, Ui::Vec2{x2, hy}, Accent(1.0f), Tr("Friend requests", "Заявки в друзья"));
    Text(list, 22.0f * s, Ui::Vec2{x3, hy}, Accent(1.0f), Tr("Found", "Найдены"));
    for (const float x : {x1, x2, x3}) {
        Ui::ListRule(list, x, x + c, hy + 34.0f * s);
    }
    FontSize(19.0f * s);
    const float rbw = 104.0f * s, rbh = rh - 6.0f * s;
    // Gives the left edge of the k-th button counted from the right end of a column, so k = 0 is
    // the outermost. The y it returns is a placeholder 0; callers use only x and supply the row's
    // own y.
    auto button_at = [&](float x, int k) { return Ui::Vec2{x + c - static_cast<float>(k + 1) * rbw - 6.0f * s * static_cast<float>(k), 0}; };

    // Friends.
    if (l.friend_count == 0) {
        Text(list, 19.0f * s, Ui::Vec2{x1, ry + 8.0f * s}, Grey(1.0f),
             Tr("No friends yet: search for a hunter", "Друзей пока нет: найдите охотника"));
    }
    const int shown_friends = std::min(l.friend_count, r);
    for (int i = 0; i < shown_friends; ++i) {
        const qmcoop_lobby_entry& e = l.friends[i];
        const float y = ry + static_cast<float>(i) * rh;
        // The member text is both the tail of the button ids and the argument of the requests. Ids
        // therefore follow the person when the list is reordered, and the prefixes keep one
        // person's buttons apart when they appear in several columns.
        const std::string member = Peer(e.member, sizeof(e.member));
        // Removing takes two presses within 4 seconds. After a press at 10.0 a second one at 13.9
        // removes the friend, while one at 14.0 only asks again.
        const bool confirming = fr.remove_pending == member && now - fr.remove_pending_at < 4.0;
        FriendRow(list, x1, y, c, rh, e, TeamStateText(e), TeamStateColor(e), 2, rbw);
        // An invitation needs a team of one's own and a friend whose state is not 0 and who is in
        // neither this team nor one with a leader.
        const bool can_invite = l.in_team != 0 && l.team_member_count <= 4 && e.same_team == 0 &&
                                e.team_leader[0] == '\0' && e.state != 0;
        if (Button(list, "finvite" + member, Tr("Invite", "Позвать"), Ui::Vec2{button_at(x1, 1).x, y},
                   Ui::Vec2{rbw, rbh}, can_invite, false)) {
            qmcoop_lobby_request(2, member.c_str());
        }
        if (Button(list, "fremove" + member, confirming ? Tr("Sure?", "Точно?") : Tr("Remove", "Удалить"),
                   Ui::Vec2{button_at(x1, 0).x, y}, Ui::Vec2{rbw, rbh}, true, false)) {
            // confirming was worked out before the button was drawn, so the press that arms the
            // question cannot also answer it.
            if (confirming) {
                fr.remove_pending.clear();
                qmcoop_lobby_request(20, member.c_str());
            } else {
                // There is a single pending member, so asking about another friend withdraws the
                // question about the first.
                fr.remove_pending = member;
                fr.remove_pending_at = now;
            }
        }
    }
    AndMore(list, x1, ry + static_cast<float>(shown_friends) * rh, l.friend_count - shown_friends);

    // Requests: received first, then sent.
    if (l.request_to_me_count == 0 && l.my_request_count == 0) {
        Text(list, 19.0f * s, Ui::Vec2{x2, ry + 8.0f * s}, Grey(1.0f), Tr("None", "Нет"));
    }
    // Both request lists share this row counter. With 9 rows, 6 received and 5 sent, the received
    // take rows 0 to 5, the first 3 sent take rows 6 to 8, and AndMore reports 11 - 9 = 2.
    int rows = 0;
    for (int i = 0; i < l.request_to_me_count && rows < r; ++i, ++rows) {
        const qmcoop_lobby_entry& e = l.requests_to_me[i];
        const float y = ry + static_cast<float>(rows) * rh;
        const std::string member = Peer(e.member, sizeof(e.member));
        FriendRow(list, x2, y, c, rh, e, Tr("asks you", "просит вас"), Accent(1.0f), 2, rbw);
        if (Button(list, "faccept" + member, Tr("Accept", "Принять"), Ui::Vec2{button_at(x2, 1).x, y},
                   Ui::Vec2{rbw, rbh}, true, true)) {
            qmcoop_lobby_request(19, member.c_str());
        }
        if (Button(list, "fdecline" + member, Tr("Decline", "Отклонить"), Ui::Vec2{button_at(x2, 0).x, y},
                   Ui::Vec2{rbw, rbh}, true, false)) {
            qmcoop_lobby_request(21, member.c_str());
        }
    }
    // i starts again at 0 for the second array while rows runs on, which places the sent requests
    // straight below the received ones.
    for (int i = 0; i < l.my_request_count && rows < r; ++i, ++rows) {
        const qmcoop_lobby_entry& e = l.my_requests[i];
        const float y = ry + static_cast<float>(rows) * rh;
        const std::string member = Peer(e.member, sizeof(e.member));
        FriendRow(list, x2, y, c, rh, e, Tr("asked", "запрошен"), Parchment(0.7f), 1, rbw);
        if (Button(list, "fcancel" + member, Tr("Cancel", "Отменить"), Ui::Vec2{button_at(x2, 0).x, y},
                   Ui::Vec2{rbw, rbh}, true, false)) {
            // Withdrawing a sent request uses the same request number as removing a friend;
            // declining a received one has its own, 21.
            qmcoop_lobby_request(20, member.c_str());
        }
    }
    AndMore(list, x2, ry + static_cast<float>(rows) * rh, l.request_to_me_count + l.my_request_count - rows);

    // Found.
    if (l.found_count == 0) {
        // The text depends on the query the lobby reports, not on what is being typed, so "Nobody
        // by that name" appears only for a search the lobby knows of.
        Text(list, 19.0f * s, Ui::Vec2{x3, ry + 8.0f * s}, Grey(1.0f),
             l.search_query[0] == '\0' ? Tr("Type a name and press Search", "Введите имя и нажмите «Найти»")
                                       : Tr("Nobody by that name", "Никого с таким именем"));
    }
    const int shown_found = std::min(l.found_count, r);
    for (int i = 0; i < shown_found; ++i) {
        const qmcoop_lobby_entry& e = l.found[i];
        const float y = ry + static_cast<float>(i) * rh;
        const std::string member = Peer(e.member, sizeof(e.member));
        FriendRow(list, x3, y, c, rh, e, e.kind == 4 ? std::string(Tr("You", "Вы")) : TeamStateText(e),
                  TeamStateColor(e), 1, rbw);
        // Only kinds 0 and 3 can be pressed below, and both send request 19, the one the Accept
        // button in the requests column sends. The other labels just tell why there is nothing to
        // do.
        const char* label = e.kind == 1   ? Tr("Friends", "Друзья")
                            : e.kind == 2 ? Tr("Asked", "Запрошен")
                            : e.kind == 3 ? Tr("Accept", "Принять")
                            : e.kind == 4 ? "-"
                                          : Tr("Add", "В друзья");
        if (Button(list, "fadd" + member, label, Ui::Vec2{button_at(x3, 0).x, y}, Ui::Vec2{rbw, rbh},
                   e.kind == 0 || e.kind == 3, e.kind == 3)) {
            qmcoop_lobby_request(19, member.c_str());
        }
    }
    AndMore(list, x3, ry + static_cast<float>(shown_found) * rh, l.found_count - shown_found);

    FontSize(24.0f * s);
    const bool back = Button(list, "friends_back", Tr("Back", "Назад"),
                             Ui::Vec2{(p.left + p.right) / 2.0f - 130.0f * s, p.bottom - 180.0f * s},
                             Ui::Vec2{260.0f * s, 54.0f * s}, true, false);
    // A notice from the lobby takes the place of the standing hint under the Back button, in its
    // own colour, for as long as it is not empty.
    const std::string notice = Peer(l.notice, sizeof(l.notice));
    Centred(list, 18.0f * s, (p.left + p.right) / 2.0f, p.bottom - 180.0f * s + 54.0f * s + 20.0f * s,
            notice.empty() ? Parchment(0.8f) : kNotice,
            FitText(18.0f * s,
                    notice.empty() ? Tr("Friends are kept on the server with your account. Type with the keyboard to "
                                        "search.",
                                        "Друзья хранятся на сервере вместе с вашей учётной записью. Для поиска "
                                        "печатайте на клавиатуре.")
                                   : notice,
                    p.w - 72.0f * s));
    Guide(list, {{"Dpad", "Arrows", Tr("Move", "Выбор")},
                 {"Cross", "Enter", Tr("Choose", "Выбрать")},
                 {"Circle", "Esc", Tr("Back", "Назад")}});
    // No control is named here, unlike in the other two views; the focus is only marked fresh.
    // search_active is cleared as well, because left set it would block the Back keys when the
    // view is next opened.
    if (back || back_key) {
        fr.open = false;
        fr.search_active = false;
        Focus().fresh = true;
    }
    SettleFocus();
}

// ---- Team settings ----

bool SettingRow(ImDrawList* list, const std::string& id, const std::string& label, const std::string& value,
                Ui::Vec2 pos, Ui::Vec2 size, bool enabled) {
    bool focused = false;
    // Press is told the row is enabled even when it is not. A member who may not change a setting
    // can then still focus it and read its help text, and the return value filters the press out.
    const bool pressed = Press(id, pos, size, true, focused);
    const float s = S();
    const ImVec2 a{pos.x, pos.y}, b{pos.x + size.x, pos.y + size.y};
    list->AddRectFilled(a, b, Col(Accent(focused ? 0.2f : 0.05f)), 2.0f * s);
    list->AddRect(a, b, Col(Accent(focused ? 0.95f : enabled ? 0.45f : 0.15f)), 2.0f * s, 0, 1.2f * s);
    const float fs = 24.0f * s;
    // Label and value each get half the row less the side inset, 388 of a row 820 wide at a scale
    // of 1, so they cannot run into each other.
    const float room = size.x / 2.0f - 22.0f * s;
    const std::string l = FitText(fs, label, room);
    const std::string v = FitText(fs, value, room);
    // Rounded down to a whole pixel so that the centred text is not blurred between two rows of
    // pixels.
    const float ty = std::floor(pos.y + (size.y - fs) / 2.0f);
    Text(list, fs, Ui::Vec2{pos.x + 22.0f * s, ty}, Accent(enabled ? 0.9f : 0.6f), l);
    Text(list, fs, Ui::Vec2{pos.x + size.x - 22.0f * s - Width(fs, v), ty},
         focused ? Ui::accent_bright : Parchment(enabled ? 1.0f : 0.7f), v);
    return pressed && enabled;
}

// Turns the six rule values into one line in a fixed order. hr[2] matters only while hr[1] is set,
// and an hr[4] other than 1 or 2 adds nothing. The values {1, 1, 1, 0, 2, 0} name Rot, Travel
// together (vote) and Boss tempo: Relentless.
std::string HostRulesLine(const std::int32_t (&hr)[6]) {
    std::vector<std::string> rules;
    if (hr[0] != 0) {
        rules.push_back(Tr("Rot", "Гниль"));
    }
    if (hr[1] != 0) {
        rules.push_back(hr[2] != 0 ? Tr("Travel together (vote)", "Путешествие вместе (голосование)")
                                   : Tr("Travel together", "Путешествие вместе"));
    }
    if (hr[3] != 0) {
        rules.push_back(Tr("Enemies scale with the team", "Враги сильнее с командой"));
    }
    if (hr[4] == 1) {
        rules.push_back(Tr("Boss tempo: Aggressive", "Темп боссов: агрессивный"));
    } else if (hr[4] == 2) {
        rules.push_back(Tr("Boss tempo: Relentless", "Темп боссов: беспощадный"));
    }
    if (hr[5] != 0) {
        rules.push_back(Tr("No revive", "Без подъёма"));
    }
    std::string line;
    for (const std::string& rule : rules) {
        // The separator goes in front of each rule but the first, so the line never ends with one.
        line += (line.empty() ? "" : "  \xC2\xB7  ") + rule;
    }
    return line.empty() ? std::string(Tr("none", "нет")) : line;
}

// Shows the team's settings and lets the leader step through them. A change appears at once as a
// pending value, which lasts until the lobby reports the same value or two seconds have passed.
void DrawSettings(ImDrawList* list) {
    const qmcoop_lobby& l = Lobby();
    SettingsState& st = Settings();
    const Panel p = ThePanel();
    const float s = S();
    const double now = ImGui::GetTime();
    const float cx = (p.left + p.right) / 2.0f;
    const bool back_key = KeyPressed(ImGuiKey_Escape) || PadPressed(ImGuiNavInput_Cancel) ||
                          PadPressed(ImGuiNavInput_Input);
    Centred(list, 40.0f * s, cx, p.top + 30.0f * s, Ui::accent_bright, Tr("Team settings", "Настройки команды"));
    const float f = 0.0f; // no flourish piece is loaded
    const bool can_change = l.shown != 0 && l.in_team != 0 && l.i_lead != 0;
    Centred(list, 20.0f * s, cx, p.top + f + 88.0f * s, Accent(0.85f),
            l.in_team != 0 ? (can_change ? Tr("Your choice is the whole team's.", "Ваш выбор — для всей команды.")
                                         : Tr("The leader chooses these for the team.",
                                              "Это выбирает лидер команды."))
                           : Tr("In a team its leader chooses these for everyone.",
                                "В команде это выбирает её лидер для всех."));
    // Outside a team the three values are forced to 0, so the rows show Invite only, Not allowed
    // and Go down instead of leftovers in the lobby state.
    const int join = l.in_team != 0 ? l.team_mode : 0;
    const int invaders = l.in_team != 0 && l.team_flag_b != 0 ? 1 : 0;
    const int spectate = l.in_team != 0 && l.death_mode == 1 ? 1 : 0;
    // -1 means that nothing is pending. Dropping the choices after two seconds puts the lobby's
    // value back on screen when a request had no effect. The three rows share changed_at, so
    // changing one also prolongs the wait of the others.
    if (now - st.changed_at > 2.0) {
        st.join_pending = st.invaders_pending = st.death_pending = -1;
    }
    // Once the lobby has caught up the pending value is let go, so that a later change from
    // elsewhere shows immediately.
    if (st.join_pending == join) {
        st.join_pending = -1;
    }
    if (st.invaders_pending == invaders) {
        st.invaders_pending = -1;
    }
    if (st.death_pending == spectate) {
        st.death_pending = -1;
    }
    const int join_shown = st.join_pending >= 0 ? st.join_pending : join;
    const int invaders_shown = st.invaders_pending >= 0 ? st.invaders_pending : invaders;
    const int spectate_shown = st.death_pending >= 0 ? st.death_pending : spectate;

    const float rw = std::min(p.w - 160.0f * s, 820.0f * s), rh = 62.0f * s, gap = 16.0f * s;
    const float rx = cx - rw / 2.0f;
    const float y0 = p.top + f + 150.0f * s;
    auto row_at = [&](int i) { return Ui::Vec2{rx, y0 + static_cast<float>(i) * (rh + gap)}; };
    const char* join_text = join_shown == 2   ? Tr("Open to all", "Открыто для всех")
                            : join_shown == 1 ? Tr("On request", "По заявке")
                                              : Tr("Invite only", "Только по приглашению");
    if (SettingRow(list, "set_join", Tr("Joining", "Вступление"), join_text, row_at(0), Ui::Vec2{rw, rh},
                   can_change)) {
        // Steps 0, 1, 2 and back to 0 from the value on screen, not from the lobby's. Two quick
        // presses from 0 therefore reach 2 even if the lobby still reports 0.
        st.join_pending = (join_shown + 1) % 3;
        st.changed_at = now;
        // The request takes text, so the mode goes as one digit with a terminator; this works
        // because the value stays within 0 to 2.
        const char text[2] = {static_cast<char>('0' + st.join_pending), '\0'};
        qmcoop_lobby_request(23, text);
    }
    if (SettingRow(list, "set_invaders", Tr("Invaders", "Вторженцы"),
                   invaders_shown != 0 ? Tr("Allowed", "Разрешены") : Tr("Not allowed", "Запрещены"), row_at(1),
                   Ui::Vec2{rw, rh}, can_change)) {
        st.invaders_pending = invaders_shown != 0 ? 0 : 1;
        st.changed_at = now;
        qmcoop_team_allow_invaders(st.invaders_pending);
    }
    if (SettingRow(list, "deaths", Tr("Death mode", "Режим смерти"),
                   spectate_shown != 0 ? Tr("Spectate teammates", "Наблюдать за командой")
                                       : Tr("Go down (revive)", "Падать (с подъёмом)"),
                   row_at(2), Ui::Vec2{rw, rh}, can_change)) {
        st.death_pending = spectate_shown != 0 ? 0 : 1;
        st.changed_at = now;
        qmcoop_lobby_request(18, st.death_pending != 0 ? "1" : "0");
    }

    // Looked at after the rows have been drawn, so that the help belongs to the row focused in
    // this frame. Any other focus leaves the help out.
    const std::string& focus = Focus().id;
    const char* help = nullptr;
    if (focus == "set_join") {
        help = Tr("Invite only: hunters come in when invited. On request: the team is listed and its leader takes who "
                  "asks. Open to all: anyone listed joins at once.",
                  "Только по приглашению: охотники входят, когда их позвали. По заявке: команда видна в списке, и "
                  "лидер принимает просящихся. Открыто для всех: любой из списка вступает сразу.");
    } else if (focus == "set_invaders") {
        help = Tr("Allowed: hunters of other worlds may invade the team's world as red phantoms (when the server "
                  "allows invasions).",
                  "Разрешены: охотники других миров могут вторгаться в мир команды красными фантомами (если сервер "
                  "разрешает вторжения).");
    } else if (focus == "deaths") {
        help = spectate != 0
                   ? Tr("Spectate: a hunter who falls watches a teammate until one uses a lamp or the boss dies, then "
                        "wakes at their own lamp. Everyone down is still a wipe.",
                        "Наблюдение: павший охотник смотрит за товарищем, пока кто-то не зажжёт лампу или босс не "
                        "умрёт, затем просыпается у своей лампы. Если пали все — это поражение.")
                   : Tr("Go down: a hunter who falls stays down until a teammate strikes them back up, or gives up "
                        "with {Circle}.",
                        "Падение: павший охотник лежит, пока товарищ не поднимет его ударом, или сдаётся кнопкой "
                        "{Circle}.");
    }
    const float help_y = row_at(2).y + rh + 30.0f * s;
    if (help != nullptr) {
        FontSize(19.0f * s);
        // WrappedText draws a part such as {Circle} as a key cap, and it takes its size from the
        // current font, which is why FontSize is called first.
        Ui::WrappedText(list, Ui::Vec2{rx, help_y}, rw, Col(Parchment(0.8f)), help);
    }
    // The 90 units below help_y are reserved whether or not there is help, so the host rules do
    // not jump when the focus moves.
    const float rules_y = help_y + 90.0f * s;
    Ui::Divider(list, rx, rx + rw, rules_y, 0.6f);
    Centred(list, 21.0f * s, cx, rules_y + 24.0f * s, Accent(0.85f), Tr("Host rules", "Правила хоста"));
    const std::string line = HostRulesLine(l.host_rules);
    FontSize(19.0f * s);
    const float line_y = rules_y + 24.0f * s + 34.0f * s;
    Ui::WrappedText(list, Ui::Vec2{rx, line_y}, rw, Col(Parchment(0.85f)), line);
    Centred(list, 19.0f * s, cx, line_y + 30.0f * s, Grey(0.8f),
            Tr("Set in the leader's launcher, on its Co-op page.", "Задаются в лаунчере лидера, на странице «Кооператив»."));
    Guide(list, {{"Dpad", "Arrows", Tr("Move", "Выбор")},
                 {"Cross", "Enter", Tr("Change", "Изменить")},
                 {"Circle", "Esc", Tr("Back", "Назад")}});
    if (back_key) {
        st.open = false;
        LeaveTo("settings");
    }
    SettleFocus();
}

// ---- Duel setup ----

void DrawDuelSetup(ImDrawList* list) {
    DuelSetupState& d = DuelSetup();
    const Panel p = ThePanel();
    const float s = S();
    const float cx = (p.left + p.right) / 2.0f;
    // Handled before anything is drawn, so a Back key cannot coincide with a button press in the
    // same frame.
    if (KeyPressed(ImGuiKey_Escape) || PadPressed(ImGuiNavInput_Cancel)) {
        d.open = false;
        LeaveTo("duel");
        return;
    }
    // The count bounds the indexes into the candidates and teams below, which OpenDuelSetup fills
    // for at most 8 hunters.
    d.count = std::clamp(d.count, 0, 8);
    Centred(list, 40.0f * s, cx, p.top + 30.0f * s, Ui::accent_bright, Tr("Duel", "Дуэль"));
    FontSize(20.0f * s);
    Ui::WrappedText(list, Ui::Vec2{p.left + 120.0f * s, p.top + 84.0f * s}, p.w - 240.0f * s, Col(Accent(0.85f)),
                    d.teams ? Tr("Choose a hunter to move them to another team. Teammates cannot hurt each other; "
                                 "the last team standing wins.",
                                 "Выберите охотника, чтобы перевести его в другую команду. Товарищи не ранят друг "
                                 "друга; побеждает последняя устоявшая команда.")
                            : Tr("Everyone here fights everyone. The last hunter standing wins.",
                                 "Каждый бьётся с каждым. Побеждает последний устоявший охотник."));
    FontSize(24.0f * s);
    const float bw = 260.0f * s, bh = 54.0f * s, gap = 16.0f * s;
    const float my = p.top + 150.0f * s;
    const Ui::Vec2 ffa_at{cx - bw - gap / 2.0f, my}, teams_at{cx + gap / 2.0f, my};
    // Switching the mode leaves the team numbers alone, so going back to Teams finds the earlier
    // split. The change counts at once for the marker and the rows drawn further down.
    if (Button(list, "dffa", Tr("Free for all", "Все против всех"), ffa_at, Ui::Vec2{bw, bh}, true, !d.teams)) {
        d.teams = false;
    }
    if (Button(list, "dteams", Tr("Teams", "Команды"), teams_at, Ui::Vec2{bw, bh}, true, d.teams)) {
        d.teams = true;
    }
    const Ui::Vec2 sel = d.teams ? teams_at : ffa_at;
    list->AddRectFilled(ImVec2{sel.x + 30.0f * s, my + bh + 4.0f * s}, ImVec2{sel.x + bw - 30.0f * s, my + bh + 7.0f * s},
                        Col(Accent(0.9f)));

    const float cw = std::min(p.w - 160.0f * s, 900.0f * s), rh = 58.0f * s;
    const float rx = cx - cw / 2.0f;
    const float ry = my + bh + 30.0f * s;
    for (int i = 0; i < d.count; ++i) {
        const float y = ry + static_cast<float>(i) * rh;
        const qmcoop_duel_candidate& cand = d.candidates[i];
        const bool self = cand.self != 0;
        // The whole row is one button without a label; the colour bar, the name and the side are
        // painted over it. In a free for all it is disabled, since there is no team to change.
        if (Button(list, "dh" + std::to_string(i), "", Ui::Vec2{rx, y}, Ui::Vec2{cw, rh - 6.0f * s}, d.teams, false)) {
            std::int32_t& t = d.team[i];
            // Others go 0, 1, 2, 3 and back to 0, where 0 means sitting out. The player goes 1, 2,
            // 3 and back to 1, so pressing the own row never takes the challenger out. A value out
            // of range returns to 0 for others and to 1 for the player.
            t = self ? (t >= 1 && t < 3 ? t + 1 : 1) : (t >= 0 && t < 3 ? t + 1 : 0);
        }
        const Ui::Colour row = d.teams ? DuelTeamColor(d.team[i]) : Parchment(1.0f);
        list->AddRectFilled(ImVec2{rx + 10.0f * s, y + 10.0f * s}, ImVec2{rx + 16.0f * s, y + rh - 16.0f * s},
                            Col(d.teams ? DuelTeamColor(d.team[i]) : Accent(0.4f)));
        std::string name = Peer(cand.name, sizeof(cand.name));
        if (name.empty()) {
            name = Peer(cand.key, sizeof(cand.key));
        }
        if (self) {
            name += Tr(" (you)", " (вы)");
        }
        const char* right = !d.teams              ? Tr("Fights everyone", "Бьётся со всеми")
                            : d.team[i] == 1      ? Tr("The Hollowmereites", "Холлоумерцы")
                            : d.team[i] == 2      ? Tr("The Hunters", "Охотники")
                            : d.team[i] == 3      ? Tr("Zed Avure Ruzo", "Зед Авуре Рузо")
                                                  : Tr("Not in this duel", "Не в этой дуэли");
        // The right text is measured first and the name gets the rest. With cw = 900 and a right
        // text of 200, at a scale of 1, the name may be 622 wide, which leaves 24 between the two.
        const float right_w = Width(24.0f * s, right);
        Text(list, 24.0f * s, Ui::Vec2{rx + cw - 24.0f * s - right_w, y + 13.0f * s}, row, right);
        Text(list, 24.0f * s, Ui::Vec2{rx + 30.0f * s, y + 13.0f * s}, Parchment(1.0f),
             FitText(24.0f * s, name, cw - 30.0f * s - right_w - 48.0f * s));
    }
    if (d.count < 2) {
        Text(list, 24.0f * s, Ui::Vec2{rx + 30.0f * s, ry + static_cast<float>(d.count) * rh + 13.0f * s}, Grey(1.0f),
             Tr("Nobody else of your team is here.", "Больше никого из вашей команды здесь нет."));
    }
    // Stays empty when the split can be played. In a free for all nothing is checked here, and
    // only the head count below decides.
    std::string problem;
    if (d.teams) {
        bool self_out = false;
        // Indexed by team number, so slot 0 stays unused. The range check before each write keeps
        // an odd value from landing outside the array.
        bool used[4] = {};
        for (int i = 0; i < d.count; ++i) {
            self_out = self_out || (d.candidates[i].self != 0 && d.team[i] == 0);
            if (d.team[i] >= 1 && d.team[i] <= 3) {
                used[d.team[i]] = true;
            }
        }
        const int teams_used = (used[1] ? 1 : 0) + (used[2] ? 1 : 0) + (used[3] ? 1 : 0);
        // The player's own place is reported first. Teams 1, 1, 1, 0 with the player on team 1
        // pass this test but use only one team, so they get the second message.
        if (self_out) {
            problem = Tr("Put yourself on a team.", "Встаньте в одну из команд.");
        } else if (teams_used < 2) {
            problem = Tr("Put hunters on at least two teams.", "Распределите охотников хотя бы по двум командам.");
        }
    }
    const bool can_send = d.count >= 2 && problem.empty();
    const int buttons = d.teams ? 3 : 2;
    const float ay = p.bottom - 180.0f * s;
    // Centres two or three buttons as a group. Three take 3 * 260 + 2 * 16 = 812 at a scale of 1,
    // so the first starts 406 left of the centre.
    float ax = cx - (static_cast<float>(buttons) * bw + static_cast<float>(buttons - 1) * gap) / 2.0f;
    if (d.teams) {
        if (Button(list, "dshuffle", Tr("Shuffle", "Перемешать"), Ui::Vec2{ax, ay}, Ui::Vec2{bw, bh}, true, false)) {
            // Deals everyone onto teams 1 and 2, which also brings in those sitting out. The
            // problem text and can_send were worked out earlier, so the new split counts for them
            // from the next frame.
            DealDuelTeams(true);
        }
        ax += bw + gap;
    }
    bool sent = false;
    if (Button(list, "dsend", Tr("Send the challenge", "Бросить вызов"), Ui::Vec2{ax, ay}, Ui::Vec2{bw, bh}, can_send,
               true)) {
        if (d.teams) {
            qmcoop_duel_propose_teams(d.candidates, d.team, d.count);
        } else {
            qmcoop_duel_propose();
        }
        // Sending closes this view and calls the team menu with 0 as well. sent then keeps the
        // Back branch below from moving the focus to the duel button.
        d.open = false;
        qmcoop_team_menu(0);
        sent = true;
    }
    ax += bw + gap;
    const bool back = Button(list, "dback", Tr("Back", "Назад"), Ui::Vec2{ax, ay}, Ui::Vec2{bw, bh}, true, false);
    if (!problem.empty()) {
        Centred(list, 19.0f * s, cx, ay + bh + 18.0f * s, kProblem, problem);
    }
    if (back && !sent) {
        d.open = false;
        LeaveTo("duel");
        return;
    }
    SettleFocus();
}

} // namespace Detail

// Takes a snapshot of the candidates and deals a first split before the first draw. The mode is
// kept from the last time, and the focus starts on that mode's button.
void OpenDuelSetup() {
    DuelSetupState& d = DuelSetup();
    d.open = true;
    d.count = std::clamp(qmcoop_duel_candidates(d.candidates, 8), 0, 8);
    for (int i = 0; i < 8; ++i) {
        // Alternates teams 1 and 2 in candidate order and clears the unused slots: five candidates
        // give 1, 2, 1, 2, 1, 0, 0, 0.
        d.team[i] = i < d.count ? (i % 2) + 1 : 0;
    }
    FocusState& f = Focus();
    f.id = d.teams ? "dteams" : "dffa";
    f.activate = false;
    f.skip_settle = true;
}

// Splits the hunters over teams 1 and 2 so that their sizes differ by at most one. Without shuffle
// the result is the split OpenDuelSetup makes. Slots past the count are left as they are.
void DealDuelTeams(bool shuffle) {
    DuelSetupState& d = DuelSetup();
    const int n = std::clamp(d.count, 0, 8);
    int order[8];
    std::iota(order, order + n, 0);
    if (shuffle) {
        // A Fisher-Yates shuffle: each place takes a random one of the entries not yet placed,
        // itself included. It stops before the last entry, which has nothing left to swap with, so
        // four hunters need draws from 4, 3 and 2.
        for (int i = 0; i + 1 < n; ++i) {
            const int j = i + static_cast<int>(Uniform(static_cast<std::uint32_t>(n - i)));
            std::swap(order[i], order[j]);
        }
    }
    for (int k = 0; k < n; ++k) {
        // The team goes to the hunter at place k of the order, not to slot k. The order 2, 0, 3, 1
        // puts hunters 2 and 3 on team 1 and hunters 0 and 1 on team 2.
        d.team[order[k]] = (k % 2) + 1;
    }
}

// Any number outside 1 to 3 gets the dim, partly transparent colour of someone sitting out.
Ui::Colour DuelTeamColor(std::int32_t team) {
    switch (team) {
    case 1: return Ui::Colour{0.84f, 0.70f, 0.42f, 1.0f};
    case 2: return Ui::Colour{0.86f, 0.26f, 0.26f, 1.0f};
    case 3: return Ui::Colour{0.62f, 0.68f, 0.96f, 1.0f};
    default: return Ui::Colour{0.48f, 0.46f, 0.42f, 0.7f};
    }
}

} // namespace QmRevuzadaUi::Team
