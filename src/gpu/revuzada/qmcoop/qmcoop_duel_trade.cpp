// The qmcoop_ duel and trade entries: each copies one piece of the session's
// duel or trade state into a flat record or a text buffer, or passes one
// choice back to the duel state or the trade unit.

#include <algorithm>
#include <atomic>
#include <cstring>

#include "emulator/core/party/quillmoor_trade.h"
#include "emulator/core/party/quillmoor_duel_game.h"
#include "qmcoop/qmcoop_duel_trade.h"

namespace {
namespace Coop = Core::Quillmoor::Coop;

// Text that does not fit is cut to size - 1 bytes and still ends in a zero: "abcdef" in a buffer
// of 4 becomes "abc". False means there was no buffer to write to, not that text was lost.
bool CopyDuelText(char* out, uint64_t size, const std::string& text) {
    if (out == nullptr || size == 0) {
        return false;
    }
    const std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
    return true;
}

// The kind is cast without a check, so entries that take it from outside first make sure it lies
// between 1 and 3.
QuillmoorCoop::TradeItem TradeItemOfEntry(int32_t kind, uint32_t id, uint32_t count) {
    return {static_cast<QuillmoorCoop::TradeItemKind>(kind), id, count, {}, {}};
}

// Atomic because the menu sets it through qmcoop_trade_set_namer while the trade unit may be
// asking for a name.
std::atomic<qmcoop_trade_namer> menu_namer{nullptr};

/// The trade unit's namer while the menu has one: echoes have no item name;
/// goods are asked for by their code with the category bit.
std::string NameByMenu(const QuillmoorCoop::TradeItem& item) {
    const qmcoop_trade_namer namer = menu_namer.load();
    if (namer == nullptr || item.kind == QuillmoorCoop::TradeItemKind::Echoes) {
        return {};
    }
    // Goods with id 0x64 are asked for as 0x40000064; other kinds pass their id unchanged.
    const uint32_t code = item.kind == QuillmoorCoop::TradeItemKind::Goods ? item.id | 0x40000000u : item.id;
    char name[128] = {};
    if (!namer(code, name, sizeof(name))) {
        return {};
    }
    // A trade item's name has room for kTradeItemNameMax bytes: a longer name
    // would get the offer refused, so it is cut, never inside a character.
    const std::size_t length = strnlen(name, sizeof(name));
    std::size_t n = std::min(length, QuillmoorCoop::kTradeItemNameMax);
    // If the first byte cut off continues a UTF-8 character, the cut moves back to where that
    // character starts. With a three-byte character beginning one byte before the limit, the whole
    // character is dropped. A name that fits skips the loop.
    while (n > 0 && n < length && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) {
        --n;
    }
    return std::string(name, n);
}

// Looks the key up in the current partner list on each call, so a key the menu has kept from
// earlier is refused once that partner is gone.
bool IsTradePartner(const char* key) {
    if (key == nullptr) {
        return false;
    }
    const std::vector<std::string> partners = Coop::TradePartners();
    return std::find(partners.begin(), partners.end(), std::string(key)) != partners.end();
}
} // namespace

extern "C" {

// Some names differ between the two sides: phase carries the role, and phase_seconds the
// countdown_seconds, which is separate from the countdown shown on screen.
void qmcoop_duel_view(qmcoop_duel_view_record* view) {
    if (view == nullptr) {
        return;
    }
    const Coop::DuelView duel = Coop::ReadDuel();
    view->phase = duel.role;
    view->may_propose = duel.someone_here ? 1 : 0;
    view->in_duel = duel.busy ? 1 : 0;
    view->phase_seconds = duel.countdown_seconds;
    view->duelists = duel.fighters_left;
    view->countdown_shown = duel.countdown.shown ? 1 : 0;
    view->countdown = duel.countdown.seconds;
    view->fighting = duel.countdown.fight ? 1 : 0;
    view->countdown_bar = duel.countdown.bar;
    view->team_duel = duel.team_duel ? 1 : 0;
    view->own_team = duel.my_team;
}

int32_t qmcoop_duel_candidates(qmcoop_duel_candidate* out, int32_t capacity) {
    if (out == nullptr || capacity <= 0) {
        return 0;
    }
    const std::vector<Coop::DuelCandidate> candidates = Coop::DuelCandidates();
    const int32_t n = static_cast<int32_t>(std::min<std::size_t>(candidates.size(), capacity));
    for (int32_t i = 0; i < n; ++i) {
        qmcoop_duel_candidate& record = out[i];
        // Clearing the record first leaves no old bytes behind a short key or name, since
        // CopyDuelText writes no further than its closing zero.
        std::memset(&record, 0, sizeof(record));
        CopyDuelText(record.key, sizeof(record.key), candidates[i].member);
        CopyDuelText(record.name, sizeof(record.name), candidates[i].name);
        record.self = candidates[i].self ? 1 : 0;
    }
    return n;
}

// Keeps the records whose team is 1 to 3 and leaves the others out: teams of 1, 0 and 2 propose
// the first and third record. Null arrays or a count of 0 give an empty list, the same request as
// qmcoop_duel_propose.
void qmcoop_duel_propose_teams(const qmcoop_duel_candidate* records, const int32_t* teams, int32_t count) {
    std::vector<std::pair<std::string, uint32_t>> list;
    for (int32_t i = 0; records != nullptr && teams != nullptr && i < count; ++i) {
        if (teams[i] >= 1 && teams[i] <= 3) {
            // The length is limited to the field, so a key that fills it without a closing zero is
            // still read correctly.
            list.emplace_back(std::string(records[i].key, strnlen(records[i].key, sizeof(records[i].key))),
                              static_cast<uint32_t>(teams[i]));
        }
    }
    Coop::ProposeDuel(std::move(list));
}

void qmcoop_duel_propose(void) {
    Coop::ProposeDuel({});
}

void qmcoop_duel_cancel(void) {
    Coop::CancelDuel();
}

void qmcoop_duel_banner(int32_t* kind, int32_t* team, uint32_t* serial) {
    const Coop::DuelBannerRecord banner = Coop::ReadDuelBanner();
    if (kind != nullptr) {
        *kind = banner.kind;
    }
    if (team != nullptr) {
        *team = static_cast<int32_t>(banner.team);
    }
    if (serial != nullptr) {
        *serial = banner.serial;
    }
}

// The id is written before the name, so a caller without a name buffer still gets the id although
// the result is 0.
int32_t qmcoop_duel_ask(uint32_t* id, char* name, uint64_t size) {
    const std::optional<Coop::DuelQuestion> ask = Coop::DuelAsk();
    if (!ask) {
        return 0;
    }
    if (id != nullptr) {
        *id = ask->duel;
    }
    return CopyDuelText(name, size, ask->proposer) ? 1 : 0;
}

// The teams buffer must hold 3 * 256 = 768 bytes. The second team's names start at byte 256,
// joined with commas and cut to 255 bytes; a team without names gives an empty text.
int32_t qmcoop_duel_ask_teams(uint32_t id, uint32_t* own_team, char* teams) {
    const std::optional<Coop::DuelAskTeams> split = Coop::DuelAskTeamsOf(id);
    if (!split) {
        return 0;
    }
    if (own_team != nullptr) {
        *own_team = split->my_team;
    }
    for (int t = 0; teams != nullptr && t < 3; ++t) {
        std::string joined;
        for (const std::string& name : split->teams[t]) {
            joined += (joined.empty() ? "" : ", ") + name;
        }
        CopyDuelText(teams + 256 * t, 256, joined);
    }
    return 1;
}

int32_t qmcoop_duel_ask_open(uint32_t id) {
    return Coop::DuelAskOpen(id) ? 1 : 0;
}

void qmcoop_duel_answer(uint32_t id, int32_t accept) {
    Coop::AnswerDuel(id, accept != 0);
}

int32_t qmcoop_duel_notice(int32_t* kind, int32_t* team, char* name, uint64_t size) {
    const std::optional<Coop::DuelNotice> notice = Coop::NextDuelNotice();
    if (!notice) {
        return 0;
    }
    if (kind != nullptr) {
        *kind = static_cast<int32_t>(notice->kind);
    }
    if (team != nullptr) {
        *team = static_cast<int32_t>(notice->team);
    }
    return CopyDuelText(name, size, notice->text) ? 1 : 0;
}

int32_t qmcoop_trade_on(void) {
    return Coop::TradesOn() ? 1 : 0;
}

// Asks the trade rules about a single piece, where no reported problem means tradeable. The goods
// in BellGoods are refused here, before those rules are asked.
int32_t qmcoop_trade_tradeable(int32_t kind, uint32_t id) {
    if (!Coop::TradesOn() || kind < 1 || kind > 3) {
        return 0;
    }
    if (kind == 2 && std::find(Coop::BellGoods.begin(), Coop::BellGoods.end(), id) != Coop::BellGoods.end()) {
        return 0;
    }
    return QuillmoorCoop::TradeItemsProblem({TradeItemOfEntry(kind, id, 1)}, false) ? 0 : 1;
}

uint32_t qmcoop_trade_held(int32_t kind, uint32_t id) {
    return kind < 1 || kind > 3 ? 0 : Coop::TradeHeld(TradeItemOfEntry(kind, id, 0));
}

// The step sizes follow from the echoes the player holds now, so they should be fetched again when
// that amount changes.
void qmcoop_trade_echoes_picker(uint32_t* step, uint32_t* big_step) {
    const QuillmoorCoop::TradeEchoesPicker picker =
        QuillmoorCoop::TradeEchoesPickerFor(Coop::TradeHeld(TradeItemOfEntry(1, 0, 0)));
    if (step != nullptr) {
        *step = picker.step;
    }
    if (big_step != nullptr) {
        *big_step = picker.big_step;
    }
}

// Kind 1 asks with the amount held and needs no item name; the other kinds ask with the name that
// TradeItemName supplies.
int32_t qmcoop_trade_give_question_to(const char* partner, int32_t kind, uint32_t id, char* out, uint64_t size) {
    if (kind < 1 || kind > 3 || !IsTradePartner(partner)) {
        return 0;
    }
    const std::string to = Coop::TradeName(partner);
    QuillmoorCoop::TradeItem item = TradeItemOfEntry(kind, id, 0);
    item.name = Coop::TradeItemName(item);
    const std::string question = kind == 1 ? QuillmoorCoop::TradeGiveEchoesQuestion(Coop::TradeHeld(item), to)
                                           : QuillmoorCoop::TradeGiveQuestion(item, to);
    return CopyDuelText(out, size, question) ? 1 : 0;
}

int32_t qmcoop_trade_give_question(int32_t kind, uint32_t id, char* out, uint64_t size) {
    const std::vector<std::string> partners = Coop::TradePartners();
    if (partners.empty()) {
        return 0;
    }
    // The first partner stands in when the caller names none. The local list keeps the key's
    // characters alive during the call, which looks the partner up again.
    return qmcoop_trade_give_question_to(partners.front().c_str(), kind, id, out, size);
}

int32_t qmcoop_trade_partner_count(void) {
    return static_cast<int32_t>(Coop::TradePartners().size());
}

// The list is read anew for each call, so an index taken from an earlier count may be past its end
// by now and then gives 0. The key is written even if the missing name buffer makes the result 0.
int32_t qmcoop_trade_partner(int32_t index, char* key, uint64_t key_size, char* name, uint64_t name_size) {
    const std::vector<std::string> partners = Coop::TradePartners();
    if (index < 0 || static_cast<std::size_t>(index) >= partners.size() || key == nullptr || key_size == 0) {
        return 0;
    }
    CopyDuelText(key, key_size, partners[static_cast<std::size_t>(index)]);
    return CopyDuelText(name, name_size, Coop::TradeName(partners[static_cast<std::size_t>(index)])) ? 1 : 0;
}

// Offers one entry and leaves the second list empty. Every result other than kTradeOffered becomes
// 0, so the caller does not learn the reason for a refusal.
int32_t qmcoop_trade_offer_to(const char* partner, int32_t kind, uint32_t id, uint32_t count, uint32_t handle) {
    if (partner == nullptr || count == 0 || kind < 1 || kind > 3 || !IsTradePartner(partner)) {
        return 0;
    }
    return Coop::OfferTrade(partner, {TradeItemOfEntry(kind, id, count)}, {}, handle) == Coop::kTradeOffered ? 1
                                                                                                          : 0;
}

int32_t qmcoop_trade_offer(int32_t kind, uint32_t id, uint32_t count, uint32_t handle) {
    const std::vector<std::string> partners = Coop::TradePartners();
    if (count == 0 || partners.empty()) {
        return 0;
    }
    return qmcoop_trade_offer_to(partners.front().c_str(), kind, id, count, handle);
}

int32_t qmcoop_trade_ask(uint64_t* id, char* question, uint64_t size) {
    const std::optional<qmcoop::TradeAsk> ask = Coop::FrontTradeAsk();
    if (!ask) {
        return 0;
    }
    if (id != nullptr) {
        *id = ask->trade();
    }
    return CopyDuelText(question, size, Coop::TradeAskQuestion(*ask)) ? 1 : 0;
}

// Compares with the front ask alone, so an ask that is no longer at the front counts as closed
// here.
int32_t qmcoop_trade_ask_open(uint64_t id) {
    const std::optional<qmcoop::TradeAsk> ask = Coop::FrontTradeAsk();
    return ask && ask->trade() == id ? 1 : 0;
}

int32_t qmcoop_trade_answer(uint64_t id, int32_t accept) {
    return Coop::AnswerTrade(id, accept != 0) ? 1 : 0;
}

int32_t qmcoop_trade_notice(uint32_t* kind, char* text, uint64_t size) {
    // Notices without a text are skipped, so the caller sees 0 only when none with a text is left.
    // The loop relies on each call moving on to the next notice.
    while (const std::optional<QuillmoorCoop::TradeNotice> notice = Coop::NextTradeNotice()) {
        const std::string said = QuillmoorCoop::TradeNoticeText(*notice);
        if (said.empty()) {
            continue;
        }
        if (kind != nullptr) {
            *kind = notice->kind;
        }
        return CopyDuelText(text, size, said) ? 1 : 0;
    }
    return 0;
}

void qmcoop_trade_set_ui_tick(void (*tick)(void)) {
    Coop::SetTradeUiTick(tick);
}

// The pointer is stored before NameByMenu is registered, so the first name request already finds
// it. When it is cleared, a request between the two steps meets null and gets an empty name.
void qmcoop_trade_set_namer(qmcoop_trade_namer namer) {
    menu_namer.store(namer);
    Coop::SetTradeItemNamer(namer != nullptr ? &NameByMenu : nullptr);
}

int32_t qmcoop_give_own_item(uint32_t code, uint32_t count) {
    if (count == 0 || !Coop::TradeItemsCanBeAdded()) {
        return 0;
    }
    // One call gives at most 20 pieces, each as an entry of its own with count 1: a count of 50
    // becomes 20 entries.
    const std::vector<QuillmoorCoop::TradeItem> items(std::min<uint32_t>(count, 20),
                                                      TradeItemOfEntry(3, code, 1));
    Coop::AddTradeItems(items, Coop::ItemPopup::Silent);
    return 1;
}

} // extern "C"

namespace QmTradeRows {

// Both lists go together, since Find checks them as one set of rows and an old label left in
// either would still match.
void GiveRows::Clear() {
    items_.clear();
    echoes_.clear();
}

void GiveRows::AddItem(std::string label) {
    items_.push_back(std::move(label));
}

void GiveRows::AddEchoes(std::string label) {
    echoes_.push_back(std::move(label));
}

// Returns 1 for an item row, 2 for an echoes row and 0 for any other. Rows are recognised by their
// text alone, so the label must match the added one exactly; a text in both lists counts as an
// item.
int GiveRows::Find(const char16_t* label) const {
    if (label == nullptr || (items_.empty() && echoes_.empty())) {
        return 0;
    }
    const std::string text = Utf8(label);
    if (std::find(items_.begin(), items_.end(), text) != items_.end()) {
        return 1;
    }
    return std::find(echoes_.begin(), echoes_.end(), text) != echoes_.end() ? 2 : 0;
}

// Finds the text of a row in one of three places: through the pointer at its start, or, if that is
// null, in the string that follows. That string keeps up to 7 characters inline at byte 16; with a
// larger capacity, byte 16 holds a pointer to them. The result points into the row's memory and
// lasts no longer than that.
const char16_t* LabelText(const void* row) {
    if (row == nullptr) {
        return nullptr;
    }
    const auto* bytes = static_cast<const unsigned char*>(row);
    std::uint64_t text = 0;
    std::memcpy(&text, bytes, sizeof(text));
    if (text != 0) {
        return reinterpret_cast<const char16_t*>(static_cast<std::uintptr_t>(text));
    }
    std::uint64_t capacity = 0;
    std::memcpy(&capacity, bytes + 40, sizeof(capacity));
    if (capacity <= 7) {
        return reinterpret_cast<const char16_t*>(bytes + 16);
    }
    std::memcpy(&text, bytes + 16, sizeof(text));
    return reinterpret_cast<const char16_t*>(static_cast<std::uintptr_t>(text));
}

std::string Utf8(const char16_t* text) {
    std::string out;
    if (text == nullptr) {
        return out;
    }
    for (std::size_t i = 0; text[i] != 0; ++i) {
        uint32_t c = text[i];
        // Joins a surrogate pair into one character: 0xD83D and 0xDE00 give 0x1F600, written as F0
        // 9F 98 80. Looking one unit ahead stays within the text, because the current unit is not
        // the terminator. A surrogate without its partner is written as three bytes like any other
        // unit.
        if (c >= 0xD800 && c <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(text[i + 1]) - 0xDC00);
            ++i;
        }
        if (c <= 0x7F) {
            out += static_cast<char>(c);
        } else if (c <= 0x7FF) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c <= 0xFFFF) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Redirects one call in the image to the 16-byte stub, which holds the address of target. The
// caller provides both blocks as writable memory. If false is returned, neither has been changed.
bool PatchSelectCheck(unsigned char* image, size_t image_size, unsigned char* stub, const void* target) {
    constexpr std::size_t kCall = 0x1BA2D81;
    constexpr unsigned char kCallBytes[5] = {0xE8, 0x7A, 0x21, 0xB4, 0xFF};
    // All five bytes must lie inside the image and match exactly, so an image with other code at
    // this place, or one already redirected elsewhere, is left alone.
    if (image == nullptr || stub == nullptr || image_size <= kCall + 4 ||
        std::memcmp(image + kCall, kCallBytes, sizeof(kCallBytes)) != 0) {
        return false;
    }
    // The distance counts from the end of the five-byte call, hence the + 5. It has to fit in 32
    // signed bits, so the stub must lie within about 2 GiB of the image.
    const std::int64_t displacement =
        reinterpret_cast<std::intptr_t>(stub) - reinterpret_cast<std::intptr_t>(image + kCall + 5);
    if (displacement < INT32_MIN || displacement > INT32_MAX) {
        return false;
    }
    unsigned char code[16] = {0x48, 0x89, 0xEE, 0x48, 0xB8};
    const std::uint64_t address = reinterpret_cast<std::uintptr_t>(target);
    std::memcpy(code + 5, &address, sizeof(address));
    code[13] = 0xFF;
    code[14] = 0xE0;
    code[15] = 0xCC;
    // The stub is complete before the call is pointed at it; in the other order the call could
    // reach unfinished code.
    std::memcpy(stub, code, sizeof(code));
    const std::int32_t rel = static_cast<std::int32_t>(displacement);
    std::memcpy(image + kCall + 1, &rel, sizeof(rel));
    return true;
}

} // namespace QmTradeRows
