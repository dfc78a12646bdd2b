// The hand scene: the service's fakes on 127.0.0.1 as in the shared-world
// run, with a lobby of teams the players make themselves, and two player
// processes whose GPU side is up (window on the X server, presenter on the
// installed driver, the port overlay over its frames). The driver only
// presses keys, types and clicks in a player's window, and reads what each
// player's screens hold; every step is checked in the process of the player
// who did not act.

#include "coop_world/hand_scene.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "coop_world/hand_lobby.h"

namespace CoopWorld {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kHost = "qm_hand_host";
constexpr const char* kGuest = "qm_hand_guest";
/// The names of the players' characters in their games.
constexpr const char* kHostCharacter = "Aldric Vane";
constexpr const char* kGuestCharacter = "Brenna";
/// The goods of the trade: vials and bullets.
constexpr u32 kVials = 1000;
constexpr u32 kBullets = 900;
/// The team load views must have ended this long after the hunt began: well
/// before the 90 s after which each game ends its own.
constexpr s64 kLoadEndsBeforeMs = 60000;

const Clock::time_point started_at = Clock::now();

void Progress(const std::string& text) {
    const double seconds = std::chrono::duration<double>(Clock::now() - started_at).count();
    std::fprintf(stderr, "qm-coop-world hand: %.1f s: %s\n", seconds, text.c_str());
}

/// A lobby line's fields: "lobby k v k v ... notice TEXT".
std::map<std::string, std::string> LobbyFields(const std::string& line) {
    std::map<std::string, std::string> fields;
    const std::size_t notice = line.find(" notice ");
    if (notice != std::string::npos) {
        fields["notice"] = line.substr(notice + 8);
    }
    std::istringstream in(line.substr(0, notice));
    std::string word;
    in >> word;
    std::string key;
    while (in >> key) {
        in >> fields[key];
    }
    return fields;
}

class Scene {
public:
    explicit Scene(const HandOptions& options) : options_(options), lobby_(options.seed, kTeamWorldParty) {}

    int Main();

private:
    struct Check {
        std::string name;
        bool pass = false;
        std::string why;
    };

    std::map<std::string, std::string> Env(const std::string& account) {
        const std::filesystem::path folder = options_.work / account;
        auto env = PlayerEnv(account, folder, *service_.relay);
        // The settings file of the player's GPU side, its own.
        env["QM_CONFIG"] = (folder / "user" / "config.toml").string();
        // Both players' windows share one X server, where one of them holds
        // the focus: each takes its own game controller's input without it.
        env["SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS"] = "1";
        env["QM_PEER_CHARACTER"] = account == kHost ? kHostCharacter : kGuestCharacter;
        return env;
    }

    std::unique_ptr<Player> Start(const std::string& account) {
        auto player = std::make_unique<Player>();
        const std::filesystem::path folder = options_.work / account;
        if (!player->Start({options_.peer, (folder / "app0").string(), "--hand"}, Env(account), {"LARKSPUR_P2P_PORT"},
                           (folder / "player.log").string())) {
            return nullptr;
        }
        return player;
    }

    s64 Scaled(s64 ms) const { return static_cast<s64>(static_cast<double>(ms) * options_.time_scale); }

    std::map<std::string, std::string> Lobby(Player& player) {
        const auto line = player.Ask("lobby");
        return line && line->rfind("lobby ", 0) == 0 ? LobbyFields(*line) : std::map<std::string, std::string>{};
    }
    static std::string Of(const std::map<std::string, std::string>& fields, const std::string& key) {
        const auto found = fields.find(key);
        return found == fields.end() ? std::string("?") : found->second;
    }
    /// Reads the player's lobby until it holds what is wanted, within `ms` (scaled).
    bool LobbyReads(Player& player, s64 ms, const std::function<bool(const std::map<std::string, std::string>&)>& wanted,
                    std::map<std::string, std::string>& last) {
        const auto end = Clock::now() + std::chrono::milliseconds(Scaled(ms));
        for (;;) {
            last = Lobby(player);
            if (wanted(last)) {
                return true;
            }
            if (Clock::now() >= end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    /// A hand's action: the answer names it, else the step failed.
    bool Does(Player& player, const std::string& command) {
        const auto answer = player.Ask(command, 30000);
        if (!answer || answer->rfind("fail", 0) == 0) {
            Progress(command + ": " + answer.value_or("no answer"));
            return false;
        }
        return true;
    }
    /// Opens the player's team screen with F2.
    bool OpensTeamScreen(Player& player) {
        std::map<std::string, std::string> last;
        if (LobbyReads(player, 300, [](const auto& l) { return Of(l, "open") == "1"; }, last)) {
            return true;
        }
        return Does(player, "key F2") && LobbyReads(player, 5000, [](const auto& l) { return Of(l, "open") == "1"; }, last);
    }
    static std::string Shown(const std::map<std::string, std::string>& l) {
        std::string text;
        for (const auto& [key, value] : l) {
            text += (text.empty() ? "" : " ") + key + "=" + value;
        }
        return "(" + text + ")";
    }

    /// The game's menu screen: "menu pending P k v ... question TEXT".
    std::map<std::string, std::string> Menu(Player& player) {
        const std::string line = player.Ask("menu").value_or("");
        std::map<std::string, std::string> fields;
        if (line.rfind("menu pending ", 0) != 0) {
            return fields;
        }
        const std::size_t box = line.find(" question ");
        if (box != std::string::npos) {
            fields["question"] = line.substr(box + 10);
        }
        std::istringstream in(line.substr(5, box == std::string::npos ? std::string::npos : box - 5));
        for (std::string key; in >> key;) {
            in >> fields[key];
        }
        return fields;
    }
    /// Reads the game's menu screen until it holds what is wanted, within `ms` (scaled).
    bool MenuReads(Player& player, s64 ms, const std::function<bool(const std::map<std::string, std::string>&)>& wanted,
                   std::map<std::string, std::string>& last) {
        const auto end = Clock::now() + std::chrono::milliseconds(Scaled(ms));
        for (;;) {
            last = Menu(player);
            if (Of(last, "pending") == "0" && wanted(last)) {
                return true;
            }
            if (Clock::now() >= end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    /// Buttons of the player's game controller pressed in turn, each let go
    /// before the next, and the menu read after the last.
    bool Presses(Player& player, const std::vector<std::string>& buttons, std::map<std::string, std::string>& last) {
        for (const std::string& button : buttons) {
            if (!Does(player, "pad " + button)) {
                return false;
            }
        }
        return MenuReads(player, 5000, [](const auto&) { return true; }, last);
    }
    /// The trade desk's grants acknowledged by the players so far.
    int Acknowledged() const {
        int count = 0;
        for (const CoopDesk::MemberView& member : desk_->Members()) {
            const auto found = member.kinds.find(qmcoop::Envelope::kTradeGranted);
            count += found == member.kinds.end() ? 0 : found->second;
        }
        return count;
    }
    /// `giver` gives `count` of its goods to `taker` by hand: the inventory
    /// (Options), the goods' row, its Give row, the quantity picker up to
    /// `count`, cross; the taker's game asks in its question box and the
    /// taker's cross says yes. Then the service grants the trade again.
    void Gift(Player& giver, Player& taker, const char* who, u32 goods, u32 count,
              const std::map<Player*, u32>& holding) {
        const std::string name = std::string(who) + " gives";
        std::map<std::string, std::string> menu;
        const std::string item = std::to_string(goods);
        // Notices of an earlier trade read and closed; the inventory opened,
        // the cursor on the goods' row.
        for (int notices = 0; notices < 4 && Of(Menu(giver), "screen") == "box"; ++notices) {
            Presses(giver, {"cross"}, menu);
        }
        bool on_row = (Of(Menu(giver), "screen") != "closed" || Presses(giver, {"options"}, menu)) &&
                      MenuReads(giver, 3000, [](const auto& m) { return Of(m, "screen") == "inventory"; }, menu);
        std::string reason;
        if (on_row) {
            std::vector<std::string> rows;
            std::istringstream listed(Of(menu, "rows"));
            for (std::string row; std::getline(listed, row, ',');) {
                rows.push_back(row.substr(0, row.find(':')));
            }
            const auto at = std::find(rows.begin(), rows.end(), item);
            on_row = at != rows.end();
            for (std::ptrdiff_t down = at - rows.begin() - std::stoll("0" + Of(menu, "cursor")); on_row && down > 0;
                 --down) {
                on_row = Presses(giver, {"down"}, menu);
            }
            on_row = on_row && Of(menu, "cursor") == std::to_string(at - rows.begin());
            reason = on_row ? "" : "the inventory does not list the goods " + item + " under its cursor " + MenuText(menu);
        } else {
            reason = "the inventory did not open " + MenuText(menu);
        }
        // Its commands list a Give row once the taker stands on the map with it.
        bool give_row = false;
        const auto end = Clock::now() + std::chrono::milliseconds(Scaled(10000));
        while (on_row && !give_row && Clock::now() < end) {
            give_row = Presses(giver, {"cross"}, menu) && Of(menu, "screen") == "commands" &&
                       Of(menu, "rows").rfind("Give_to_", 0) == 0;
            if (!give_row) {
                Presses(giver, {"circle"}, menu);
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
        }
        if (on_row && !give_row) {
            reason = "the goods' commands hold no Give row " + MenuText(menu);
        }
        // The picker, raised to the count, and confirmed.
        bool offered = give_row && Presses(giver, {"cross"}, menu) && Of(menu, "screen") == "picker";
        for (u32 up = 1; offered && up < count; ++up) {
            offered = Presses(giver, {"up"}, menu);
        }
        offered = offered && Of(menu, "count") == std::to_string(count) && Presses(giver, {"cross"}, menu) &&
                  Of(menu, "screen") == "inventory";
        if (give_row && !offered) {
            reason = "the quantity picker did not take the count " + MenuText(menu);
        }
        // The taker's question box, answered yes with cross (a notice box
        // before it, of an earlier trade, read and closed with cross).
        std::map<std::string, std::string> asked;
        bool question = false;
        for (const auto until = Clock::now() + std::chrono::milliseconds(Scaled(8000)); offered && !question;) {
            const bool box = MenuReads(taker, 1000, [](const auto& m) { return Of(m, "screen") == "box"; }, asked);
            question = box && Of(asked, "question").find(" offers you ") != std::string::npos;
            if (Clock::now() >= until) {
                break;
            }
            if (box && !question) {
                Presses(taker, {"cross"}, asked);
            }
        }
        if (offered && !question) {
            reason = "no question box came up in the taker's game " + MenuText(asked);
        }
        const bool answered = question && Presses(taker, {"cross"}, asked);
        // Both inventories changed once.
        const auto holds = [&](s64 within_ms) {
            for (const auto& [player, held] : holding) {
                const std::string want = "held " + item + " " + std::to_string(held);
                const auto until = Clock::now() + std::chrono::milliseconds(Scaled(within_ms));
                while (player->Ask("held " + item) != want) {
                    if (Clock::now() >= until) {
                        return false;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            }
            return true;
        };
        const auto counts = [&] {
            return "(giver " + giver.Ask("held " + item).value_or("?") + ", taker " + taker.Ask("held " + item).value_or("?") + ")";
        };
        const bool once = answered && holds(8000);
        if (question && !once) {
            reason = "the inventories did not change once after the taker said yes to \"" + Of(asked, "question") + "\" " + counts();
        }
        // The service grants the same trade again (its grant ids and new
        // ones); each game acknowledges every grant, and applies none twice.
        const int before = Acknowledged();
        const int repeated = once ? desk_->RepeatLastTradeGrants() : 0;
        bool acknowledged = repeated > 0;
        for (const auto until = Clock::now() + std::chrono::milliseconds(Scaled(5000));
             acknowledged && Acknowledged() < before + 2 * repeated;) {
            acknowledged = Clock::now() < until;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const bool still = acknowledged && holds(0);
        if (once && !still) {
            reason = acknowledged ? "after the grants came again " + counts()
                                  : std::to_string(Acknowledged() - before) + " of the " + std::to_string(2 * repeated) +
                                        " grants sent again were acknowledged";
        }
        Add(name, still, reason);
    }
    static std::string MenuText(const std::map<std::string, std::string>& m) { return Shown(m); }

    void Add(const std::string& name, bool pass, const std::string& why) {
        checks_.push_back({name, pass, pass ? std::string() : why});
        Progress(name + (pass ? ": pass" : ": failed: " + why));
    }

    void Steps();
    /// The host's duel challenge by hand, the guest's yes by pad.
    void Duel(bool world);

    HandOptions options_;
    HandLobby lobby_;
    OnlineService service_;
    RelayTest::FakeRelay* relay_ = nullptr;
    CoopDesk* desk_ = nullptr;
    std::unique_ptr<Player> host_;
    std::unique_ptr<Player> guest_;
    std::string host_id_;
    std::string guest_id_;
    std::vector<Check> checks_;
    /// The host's name as its own team card shows it (blanks as _).
    std::string host_name_;
    /// When the leader began the hunt: both games' team loads start then.
    Clock::time_point loading_since_;
};

void Scene::Steps() {
    std::map<std::string, std::string> host;
    std::map<std::string, std::string> guest;
    const auto signed_in = [](const auto& l) { return Of(l, "shown") == "1"; };
    const bool lobbies = LobbyReads(*host_, 30000, signed_in, host) && LobbyReads(*guest_, 30000, signed_in, guest);
    // Each player's member id in the lobby, as its own lobby names it.
    host_id_ = Of(host, "self");
    guest_id_ = Of(guest, "self");
    // Each lists the other among the hunters online.
    const auto lists = [](const std::string& id) {
        return [id](const auto& l) { return ("," + Of(l, "online")).find("," + id + ":") != std::string::npos; };
    };
    const bool online = lobbies && LobbyReads(*guest_, 10000, lists(host_id_), guest) &&
                        LobbyReads(*host_, 10000, lists(guest_id_), host);
    Add("online", online,
        "a player's lobby was not shown or does not list the other online: host " + Shown(host) + ", guest " +
            Shown(guest));

    // The host opens its team screen and presses "Create a team"; the guest's
    // list of hunters online shows the host leading a team of one.
    const bool made = OpensTeamScreen(*host_) && Does(*host_, "click create");
    const bool seen = made && LobbyReads(*guest_, 10000, [&](const auto& l) {
        std::istringstream online(Of(l, "online"));
        for (std::string entry; std::getline(online, entry, ',');) {
            // member:leader:members, the leader by its name.
            if (entry == host_id_ + ":" + host_id_ + ":1") {
                return true;
            }
        }
        return false;
    }, guest);
    Add("team made", seen,
        made ? "the guest's lobby does not list the host leading a team of one " + Shown(guest)
             : "the host's team screen did not take the presses");

    // The host opens its friends view, clicks into the search field, types
    // the guest's member id and presses Enter, then presses "Add" beside the
    // guest it found. The guest's friend requests list the host.
    const auto listed = [](const std::string& field, const std::string& entry) {
        return [field, entry](const auto& l) { return ("," + Of(l, field) + ",").find("," + entry + ",") != std::string::npos; };
    };
    const bool searched = seen && Does(*host_, "click friends") && Does(*host_, "click friend_search left 40") &&
                          Does(*host_, "write " + guest_id_) && Does(*host_, "key Return") &&
                          LobbyReads(*host_, 10000, listed("found", guest_id_ + ":0"), host);
    const bool added = searched && Does(*host_, "click fadd" + guest_id_);
    const bool asked = added && LobbyReads(*guest_, 10000, listed("asks", host_id_), guest);
    Add("friend asked", asked,
        !searched ? "the host's search did not find the guest " + Shown(host)
        : !added  ? "the host's friends view did not take the press on Add"
                  : "the guest's friend requests do not list the host " + Shown(guest));
    // The guest opens its team screen and its friends view and presses
    // "Accept" beside the host's request; the host's friends list the guest.
    const bool accepted = asked && OpensTeamScreen(*guest_) && Does(*guest_, "click friends") &&
                          Does(*guest_, "click faccept" + host_id_);
    const bool befriended = accepted && LobbyReads(*host_, 10000, [&](const auto& l) {
        return listed("friends", guest_id_)(l) && Of(l, "asked") == "-";
    }, host);
    Add("friends", befriended,
        accepted ? "the host's friends do not list the guest after it accepted " + Shown(host)
                 : "the guest's friends view did not take the press on Accept");
    // Both go back to their team cards.
    for (Player* player : {host_.get(), guest_.get()}) {
        std::map<std::string, std::string> view = Lobby(*player);
        if (Of(view, "friendsview") == "1") {
            Does(*player, "click friends_back");
        }
    }

    // The host reads its team's code on its screen; the guest presses "Join
    // by code", types it into the window's text entry and presses Enter. The
    // host's team card lists the guest.
    LobbyReads(*host_, 5000, [](const auto& l) { return Of(l, "code") != "-" && Of(l, "code") != "?"; }, host);
    const std::string code = Of(host, "code");
    const bool typed = OpensTeamScreen(*guest_) && Does(*guest_, "click bycode") && Does(*guest_, "type " + code) &&
                       Does(*guest_, "key Return");
    const std::string both = host_id_ + "," + guest_id_;
    const bool joined = typed && LobbyReads(*host_, 10000, [&](const auto& l) { return Of(l, "members") == both; }, host);
    Add("joined by code", joined,
        typed ? "the host's team does not list the guest after it typed the code " + code + " " + Shown(host)
              : "the guest could not type the code " + code + " into the text entry");

    // The host opens the team settings with its cog, presses "Joining" once
    // (invite only to on request) and "Death mode" once (to spectate); the
    // guest's lobby holds both.
    const bool set = joined && Does(*host_, "click settings") && Does(*host_, "click set_join") &&
                     Does(*host_, "click deaths");
    const bool settings = set && LobbyReads(*guest_, 10000, [](const auto& l) {
        return Of(l, "join") == "1" && Of(l, "deaths") == "1";
    }, guest);
    Add("settings", settings,
        set ? "the guest's lobby does not hold joining on request and the spectate death mode " + Shown(guest)
            : "the host's settings view did not take the presses");

    // Back on the team card the leader presses "Remove" under the guest; the
    // guest is out of the team and its team screen says why.
    const bool removed = settings && Does(*host_, "key Escape") && Does(*host_, "click remove" + guest_id_);
    const bool out = removed && LobbyReads(*guest_, 10000, [](const auto& l) {
        return Of(l, "team") == "0" && Of(l, "notice").find("removed") != std::string::npos;
    }, guest);
    Add("removed", out,
        removed ? "the guest is still in the team or was not told " + Shown(guest)
                : "the host's team card did not take the press on Remove");
    // The removed guest's list of hunters online shows the host's team of one again.
    const bool alone = out && LobbyReads(*guest_, 5000, [&](const auto& l) {
        return Of(l, "online").find(host_id_ + ":" + host_id_ + ":1") != std::string::npos;
    }, guest);
    Add("leader alone", alone, "the guest's lobby does not list the host's team as one member " + Shown(guest));

    // The removed guest types the code once more; the host's team lists it again.
    const bool retyped = alone && Does(*guest_, "click bycode") && Does(*guest_, "type " + code) &&
                         Does(*guest_, "key Return");
    const bool back = retyped && LobbyReads(*host_, 10000, [&](const auto& l) { return Of(l, "members") == both; }, host);
    Add("joined again", back,
        retyped ? "the host's team does not list the guest after it typed the code again " + Shown(host)
                : "the guest could not type the code into the text entry again");

    // The guest presses "Leave the team"; the host's team is the host's alone.
    const bool pressed = back && Does(*guest_, "click leave");
    const bool left = pressed && LobbyReads(*host_, 10000, [&](const auto& l) { return Of(l, "members") == host_id_; }, host);
    Add("left", left,
        pressed ? "the host's team still lists the guest after it left " + Shown(host)
                : "the guest's team card did not take the press on Leave the team");

    // The guest joins once more for the hunt. Both pick their save at the
    // title; the title load waits on the team screen, where each member's
    // game says it is ready, and the leader presses "Begin the hunt". The
    // guest's save then loads.
    const bool rejoined = left && Does(*guest_, "click bycode") && Does(*guest_, "type " + code) &&
                          Does(*guest_, "key Return") &&
                          LobbyReads(*host_, 10000, [&](const auto& l) { return Of(l, "members") == both; }, host);
    // F2 closes each team menu first: the title's team screen is the gate's.
    std::map<std::string, std::string> last;
    const auto closed = [&](Player& player) {
        return Does(player, "key F2") &&
               LobbyReads(player, 5000, [](const auto& l) { return Of(l, "open") == "0"; }, last);
    };
    const auto gate_up = [&](Player& player) {
        return LobbyReads(player, 10000, [](const auto& l) { return Of(l, "open") == "1" && Of(l, "menu") == "0"; },
                          last);
    };
    const bool picked = rejoined && closed(*host_) && closed(*guest_) && Does(*host_, "save 0") &&
                        Does(*guest_, "save 0") && gate_up(*host_);
    const bool began = picked && Does(*host_, "click go");
    loading_since_ = Clock::now();
    std::string status;
    const auto loaded = [&](Player& player) {
        const auto end = Clock::now() + std::chrono::milliseconds(Scaled(15000));
        do {
            status = player.Ask("status").value_or("");
            if (status.find(" loaded ") != std::string::npos && status.find(" loaded -") == std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (Clock::now() < end);
        return false;
    };
    const bool hunt = began && loaded(*guest_);
    Add("hunt begun", hunt,
        !rejoined ? "the guest did not join the team again"
        : !picked ? "the host's title load did not wait on the team screen " + Shown(last)
        : !began  ? "the host's team screen did not take the press on Begin the hunt"
                  : "the guest's save did not load after the leader began the hunt (" + status + ")");

    // The game goes on as it does in a started team: the host's room, the
    // guest in it, both in the party's session; each says hello to the
    // service in the team's party. The guest's game names the host its party's host.
    bool session = false;
    if (hunt && loaded(*host_)) {
        // The matching context starts over the service: until it has, the create is refused.
        const auto end = Clock::now() + std::chrono::milliseconds(Scaled(30000));
        while (host_->Ask("create") != "create asked" && Clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        while (host_->Ask("status").value_or("").find(" room 0 ") != std::string::npos && Clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        while (Clock::now() < end) {
            guest_->Ask("join");
            if (guest_->Ask("status").value_or("").find(" room 0 ") == std::string::npos) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        for (Player* player : {host_.get(), guest_.get()}) {
            player->Ask("session");
        }
        host_->Ask(std::string("member ") + kGuest);
        guest_->Ask(std::string("member ") + kHost);
        const auto welcomed = [&](const std::string& account) {
            for (const CoopDesk::MemberView& member : desk_->Members()) {
                if (member.account == account && member.welcomed && member.party == kTeamWorldParty) {
                    return true;
                }
            }
            return false;
        };
        const auto end_hello = Clock::now() + std::chrono::milliseconds(Scaled(10000));
        while (!(session = welcomed(kHost) && welcomed(kGuest) &&
                           guest_->Ask("status").value_or("").find(" host none ") == std::string::npos) &&
               Clock::now() < end_hello) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        status = guest_->Ask("status").value_or("");
    }
    Add("session", session,
        "the two did not both say hello in the team's party, or the guest names no party host (" + status + ")");

    // In the world the host presses the ping key (T); the guest's compass
    // shows the host's ping.
    std::string pings;
    const bool world = session && (LobbyReads(*host_, 3000, [](const auto& l) { return Of(l, "open") == "0"; }, last) ||
                                   (Does(*host_, "key Escape") &&
                                    LobbyReads(*host_, 3000, [](const auto& l) { return Of(l, "open") == "0"; }, last)));
    const bool pinged = world && Does(*host_, "key T");
    bool seen_ping = false;
    if (pinged) {
        const auto end = Clock::now() + std::chrono::milliseconds(Scaled(5000));
        do {
            pings = guest_->Ask("pings").value_or("");
            std::istringstream words(pings);
            std::string word;
            words >> word >> word;
            for (std::string mark; words >> mark;) {
                seen_ping = seen_ping || mark.ends_with(":0");
            }
            if (!seen_ping) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        } while (!seen_ping && Clock::now() < end);
    }
    Add("ping", seen_ping,
        !world ? "the host's team screen stayed open " + Shown(last)
        : !pinged ? "the host's window did not take the ping key"
                  : "the guest's compass shows no ping of the host (" + pings + ")");

    // The team's load view covers each game (and holds its pad) until every
    // member is ready; each game's progress reaches the others through the
    // service, so the cover drops once both are in the session, long before
    // the game would end it by itself (90 s after its load began, a time of
    // the game's own that --time-scale does not stretch).
    std::map<std::string, std::string> cover;
    const auto uncovered_in = [&](Player& player) {
        const auto by = loading_since_ + std::chrono::milliseconds(kLoadEndsBeforeMs);
        const s64 left = std::chrono::duration_cast<std::chrono::milliseconds>(by - Clock::now()).count();
        return left > 0 && MenuReads(player, static_cast<s64>(static_cast<double>(left) / options_.time_scale),
                                     [](const auto& m) { return Of(m, "covered") == "0"; }, cover);
    };
    const bool uncovered = world && uncovered_in(*guest_) && uncovered_in(*host_);
    const double load_seconds = std::chrono::duration<double>(Clock::now() - loading_since_).count();
    Add("load ended", uncovered,
        world ? "a game's team load view still covered it " + std::to_string(kLoadEndsBeforeMs / 1000) +
                    " s after the hunt began " + Shown(cover)
              : "the players' worlds did not come up");
    if (uncovered) {
        Progress("both load views ended " + std::to_string(load_seconds) + " s after the hunt began");
    }

    // Goods for goods through the inventory's Give rows, by the game pad:
    // the host gives 3 of its 5 vials, the guest 2 of its 4 bullets back.
    if (uncovered) {
        host_->Ask("goods " + std::to_string(kVials) + " 5");
        guest_->Ask("goods " + std::to_string(kBullets) + " 4");
        Gift(*host_, *guest_, "host", kVials, 3, {{host_.get(), 2}, {guest_.get(), 3}});
        Gift(*guest_, *host_, "guest", kBullets, 2, {{guest_.get(), 2}, {host_.get(), 2}});
    } else {
        const std::string why = world ? "a game's input stayed held by a screen over it " + Shown(cover)
                                      : "the players' worlds did not come up";
        Add("host gives", false, why);
        Add("guest gives", false, why);
    }

    Duel(uncovered);
}

void Scene::Duel(bool world) {
    // The host opens its team screen (F2) in the world, presses "Duel" once
    // the guest stands on its map, and "Send the challenge" in the duel setup
    // (each against all, as it opens).
    std::map<std::string, std::string> duel;
    const auto duel_reads = [&](Player& player, s64 ms, const std::function<bool(const std::map<std::string, std::string>&)>& wanted) {
        const auto end = Clock::now() + std::chrono::milliseconds(Scaled(ms));
        for (;;) {
            duel = LobbyFields(player.Ask("duel").value_or(""));
            if (wanted(duel) || Clock::now() >= end) {
                return wanted(duel);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    };
    const bool may = world && duel_reads(*host_, 10000, [](const auto& d) { return Of(d, "may") == "1"; });
    // Each player's team card shows its character's name (blanks as _), so
    // the question can tell who asked.
    const auto blanked = [](std::string name) {
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    };
    std::map<std::string, std::string> host_card;
    std::map<std::string, std::string> guest_card;
    const bool named =
        world &&
        LobbyReads(*host_, 5000, [&](const auto& l) { return Of(l, "name") == blanked(kHostCharacter); }, host_card) &&
        LobbyReads(*guest_, 5000, [&](const auto& l) { return Of(l, "name") == blanked(kGuestCharacter); }, guest_card);
    host_name_ = Of(host_card, "name");
    const bool sent = may && named && OpensTeamScreen(*host_) && Does(*host_, "click duel") && Does(*host_, "click dsend");
    // The guest's question box asks (notice boxes of the trades before it
    // read and closed with cross); the guest's cross says yes.
    std::map<std::string, std::string> asked;
    bool question = false;
    for (const auto until = Clock::now() + std::chrono::milliseconds(Scaled(8000)); sent && !question;) {
        const bool box = MenuReads(*guest_, 1000, [](const auto& m) { return Of(m, "screen") == "box"; }, asked);
        std::string text = Of(asked, "question");
        std::replace(text.begin(), text.end(), ' ', '_');
        question = box && text.find("challenges_you_to_a_duel") != std::string::npos && host_name_ != "-" &&
                   host_name_ != "?" && text.rfind(host_name_ + "_challenges", 0) == 0;
        if (question || Clock::now() >= until) {
            break;
        }
        if (box) {
            Presses(*guest_, {"cross"}, asked);
        }
    }
    if (question) {
        Progress("the guest's question box: " + Of(asked, "question"));
    }
    Add("duel asked", question,
        !may     ? "the host's team screen offers no duel " + Shown(duel)
        : !named ? "the team cards do not show the characters' names (host " + Of(host_card, "name") + ", guest " +
                       Of(guest_card, "name") + ")"
        : !sent  ? "the host's team screen or duel setup did not take the presses"
                 : "the guest's question box does not ask the host's challenge (the host's name " + host_name_ + ") " +
                       MenuText(asked));
    // The host's duel: the guest's yes makes two duelists who accepted, and
    // the duel counts down to the fight (or fights).
    const bool answered = question && Presses(*guest_, {"cross"}, asked);
    const bool started = answered && duel_reads(*host_, 8000, [](const auto& d) {
        return (Of(d, "role") == "3" || Of(d, "role") == "4") && Of(d, "fighters") == "2";
    });
    Add("duel accepted", started,
        answered ? "the host's duel does not show the guest's yes " + Shown(duel)
                 : "the guest's pad did not answer the question box");
}

int Scene::Main() {
    std::filesystem::create_directories(options_.work);
    service_ = StartOnlineService({kHost, kGuest}, 3000,
                                  {options_.seed, options_.loss, options_.duplicate, options_.reorder, 50,
                                   options_.delay_ms},
                                  kHost, &lobby_);
    relay_ = service_.relay.get();
    desk_ = service_.desk.get();

    host_ = Start(kHost);
    guest_ = Start(kGuest);
    const auto ready = [](Player& player) {
        const auto line = player.Expect("ready", 120000);
        return line && *line == "ready";
    };
    if (!host_ || !guest_ || !ready(*host_) || !ready(*guest_)) {
        std::printf("hand: 0/1 checks, seed %llu (the players did not start)\n",
                    static_cast<unsigned long long>(options_.seed));
        return 1;
    }
    Progress("both up");
    Steps();

    int passed = 0;
    int number = 0;
    for (const Check& check : checks_) {
        passed += check.pass ? 1 : 0;
        std::printf("check %d %s: %s\n", ++number, check.name.c_str(),
                    check.pass ? "pass" : ("failed: " + check.why).c_str());
    }
    std::printf("relay weather: loss %.2f, duplicates %.2f, reordered %.2f, delay %lld ms: %llu lost, %llu duplicated\n",
                options_.loss, options_.duplicate, options_.reorder, static_cast<long long>(options_.delay_ms),
                static_cast<unsigned long long>(relay_->WeatherLost()),
                static_cast<unsigned long long>(relay_->WeatherDuplicated()));
    std::printf("hand: %d/%d checks, seed %llu\n", passed, number, static_cast<unsigned long long>(options_.seed));
    std::fflush(stdout);
    for (Player* player : {host_.get(), guest_.get()}) {
        player->Send("quit");
    }
    return passed == number ? 0 : 1;
}

} // namespace

int RunHandScene(const HandOptions& options) {
    return Scene(options).Main();
}

} // namespace CoopWorld
