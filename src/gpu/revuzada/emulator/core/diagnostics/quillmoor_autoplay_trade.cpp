// Scripted play verbs of trading: items into the inventory or to a set count,
// a gem into a weapon, offers and answers to party members, and the notices
// seen. Items are named by a small fixed vocabulary; the trading itself is
// the session's, which takes its own trade lock.

#include <array>
#include <charconv>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "emulator/core/diagnostics/quillmoor_autoplay_verbs.h"
#include "emulator/core/party/quillmoor_trade.h"
#include "model/party/trade_items.h"

namespace Core::Quillmoor::Autoplay {

namespace {

using QuillmoorCoop::TradeItem;
using QuillmoorCoop::TradeItemKind;

// Pairs a name prefix with the bits that are ORed onto the code after it, so the base must leave
// the low 28 bits clear.
struct Category {
    std::string_view prefix;
    u32 base;
};

/// A name of an item code: the top four bits of an item id are its category.
constexpr u32 kItemCodeBits = 0x0FFFFFFF;

struct NoticeKind {
    std::string_view word;
    u32 kind;
};
constexpr std::array<NoticeKind, 6> Kinds{{
    {"accepted", QuillmoorCoop::TradeNotice::Accepted},
    {"declined", QuillmoorCoop::TradeNotice::Declined},
    {"expired", QuillmoorCoop::TradeNotice::Expired},
    {"refused", QuillmoorCoop::TradeNotice::Refused},
    {"received", QuillmoorCoop::TradeNotice::Received},
    {"returned", QuillmoorCoop::TradeNotice::GivenBack},
}};

// The cast carries the script's kind number over unchanged, so the numbers 1, 2 and 3 in
// ScriptItem have to stay equal to the values of TradeItemKind. Nothing here checks that.
TradeItem ToTradeItem(const ScriptItem& item) {
    return {static_cast<TradeItemKind>(item.kind), item.id, item.count, {}, {}};
}

/// The item as the session would trade it: kind, id and count within its checks.
bool Tradeable(const TradeItem& item) {
    return !QuillmoorCoop::TradeItemsProblem({item}, false);
}

// Reads the name from the command but takes the count as text, so a caller can pass a fixed one.
// The error can be written through a const step because Step holds it as a reference.
std::optional<ScriptItem> ItemArg(const Step& step, std::size_t name, std::string_view count) {
    const std::optional<ScriptItem> item = ParseTradeItem(Arg(step.command, name), count);
    if (!item) {
        step.error = "no such item";
    }
    return item;
}

} // namespace

std::optional<u32> WholeDecimal(std::string_view text) {
    u32 value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The empty test comes first because text[0] needs a character. The end test rejects trailing
    // text: "12x" parses as 12 but stops at the x. 4294967296 sets ec, since it does not fit 32
    // bits.
    if (text.empty() || text[0] == '+' || ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// A foreign prefix and a bad code both give nullopt, so a caller can simply try the next prefix.
std::optional<u32> TradeItemId(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix)) {
        return std::nullopt;
    }
    const std::optional<u32> code = WholeDecimal(name.substr(prefix.size()));
    // A larger code would spill into the category bits: 268435456 is 0x10000000, which would turn
    // a weapon into armor 0.
    if (!code || *code > kItemCodeBits) {
        return std::nullopt;
    }
    return code;
}

std::optional<ScriptItem> ParseTradeItem(std::string_view name, std::string_view count_text) {
    static constexpr std::array<Category, 3> Categories{{
        {"weapon:", 0x00000000},
        {"armor:", 0x10000000},
        {"gem:", 0x80000000},
    }};
    // The count is parsed before the name, so a missing or malformed count rejects even a known
    // name.
    const std::optional<u32> count = WholeDecimal(count_text);
    if (!count) {
        return std::nullopt;
    }
    if (const std::optional<u32> id = TradeItemId(name, "goods:")) {
        return ScriptItem{2, *id, *count};
    }
    for (const Category& category : Categories) {
        if (const std::optional<u32> id = TradeItemId(name, category.prefix)) {
            // The category is ORed in above the code: "armor:5" becomes 0x10000005 and "gem:5"
            // becomes 0x80000005. All three prefixes share kind 3.
            return ScriptItem{3, *id | category.base, *count};
        }
    }
    // From here on the names are shorthands for fixed items; "vials" gives the same item as
    // "goods:1000".
    if (name == "vials") {
        return ScriptItem{2, 1000, *count};
    }
    if (name == "echoes") {
        return ScriptItem{1, 0, *count};
    }
    if (name == "bullets") {
        return ScriptItem{2, 900, *count};
    }
    return std::nullopt;
}

bool TradeGive(const Step& step) {
    const std::optional<ScriptItem> item = ItemArg(step, 0, Arg(step.command, 1));
    if (!item) {
        return false;
    }
    // Giving none succeeds without reaching the session, but only after the name has parsed.
    if (item->count == 0) {
        return true;
    }
    const TradeItem given = ToTradeItem(*item);
    // Parsing only proves the spelling; this asks the session's own check before anything is
    // added.
    if (!Tradeable(given)) {
        step.error = "no such item";
        return false;
    }
    Coop::AddTradeItems(std::span(&given, 1), Coop::ItemPopup::Show);
    return true;
}

// Brings the held count to the wanted one by moving only the difference: with 3 held and 10
// wanted, 7 are added.
bool TradeStock(const Step& step) {
    const std::optional<ScriptItem> item = ItemArg(step, 0, Arg(step.command, 1));
    if (!item) {
        return false;
    }
    TradeItem moved = ToTradeItem(*item);
    const u32 wanted = item->count;
    const u32 held = Coop::TradeHeld(moved);
    if (held == wanted) {
        return true;
    }
    const bool take = held > wanted;
    // Both counts are unsigned, so the smaller is always subtracted from the larger to avoid
    // wrapping.
    const u32 difference = take ? held - wanted : wanted - held;
    // Equipment moves one piece per call, other kinds in a single call. With 5 of a weapon held
    // and 2 wanted, the loop below takes one piece three times.
    const bool one_by_one = moved.kind == TradeItemKind::Equipment;
    moved.count = one_by_one ? 1 : difference;
    // Checked with the count each call will move, not with the wanted total, which may be zero
    // when everything is taken.
    if (!Tradeable(moved)) {
        step.error = "no such item";
        return false;
    }
    for (u32 call = 0; call < (one_by_one ? difference : 1); ++call) {
        // Each call gets a fresh copy, so a change made through the span cannot reach the next
        // round.
        TradeItem piece = moved;
        if (take) {
            (void)Coop::TakeTradeItems(std::span(&piece, 1), 0);
        } else {
            Coop::AddTradeItems(std::span(&piece, 1), Coop::ItemPopup::Show);
        }
    }
    return true;
}

bool TradeSocket(const Step& step) {
    // The count "1" only satisfies the parser; just the ids are used below.
    const std::optional<ScriptItem> weapon = ParseTradeItem(Arg(step.command, 0), "1");
    const std::optional<ScriptItem> gem = ParseTradeItem(Arg(step.command, 1), "1");
    const std::optional<u32> slot = WholeDecimal(Arg(step.command, 2));
    if (!weapon || !gem || !slot) {
        step.error = "no such item";
        return false;
    }
    if (step.command.word == "trade-socket") {
        if (!Coop::SocketTradeGem(weapon->id, gem->id, *slot)) {
            step.error = "could not put the gem in";
            return false;
        }
        return true;
    }
    if (Coop::HasSocketedGem(weapon->id, gem->id, *slot)) {
        return true;
    }
    // With no limit given it is 0, so the step fails on the first tick with elapsed time above
    // zero. Until then, false without an error keeps it waiting.
    if (step.elapsed > NumberArg(step.command, 3, 0)) {
        step.error = "no such gem in the weapon";
    }
    return false;
}

// Reads the arguments anew on each call. "vials 5 for gem:12 1 30" offers 5 vials, asks for one
// gem 12 and waits up to 30 seconds for a partner.
bool TradeOffer(const Step& step) {
    const AutoplayCommand& command = step.command;
    std::vector<TradeItem> offered;
    std::vector<TradeItem> asked;
    bool asking = false;
    double limit = 60;
    for (std::size_t i = 0; i < command.args.size(); ++i) {
        if (command.args[i] == "for") {
            asking = true;
            continue;
        }
        if (i + 1 < command.args.size()) {
            if (const std::optional<ScriptItem> item = ParseTradeItem(command.args[i], command.args[i + 1])) {
                (asking ? asked : offered).push_back(ToTradeItem(*item));
                // Skips the count just used, which would otherwise be read as the time limit.
                ++i;
                continue;
            }
        }
        // A fallback no script would use, so that an explicit limit of 0 still counts as a number.
        const double none = -1e300;
        if (const double seconds = NumberArg(command, i, none); seconds != none) {
            limit = seconds;
        }
    }
    const std::vector<std::string> partners = Coop::TradesOn() ? Coop::TradePartners() : std::vector<std::string>{};
    if (!partners.empty()) {
        // The offer goes to the first partner listed. A refusal here ends the step at once; the
        // limit covers only the wait for a partner.
        const int result = Coop::OfferTrade(partners.front(), offered, asked, 0);
        if (result == Coop::kTradeOffered) {
            return true;
        }
        step.error = result == Coop::kTradeItemsNotTaken ? "not enough to offer" : "not an offer";
        return false;
    }
    if (step.elapsed > limit) {
        step.error = fmt::format("timed out after {:.0f} s", step.elapsed);
    }
    return false;
}

bool TradeAnswer(const Step& step) {
    if (const std::optional<qmcoop::TradeAsk> ask = Coop::FrontTradeAsk()) {
        const bool yes = Arg(step.command, 0) == "yes";
        // The result must match the answer: accepting fails if it comes back false, while
        // declining expects false. Any word but "yes" declines.
        if (Coop::AnswerTrade(ask->trade(), yes) != yes) {
            step.error = "could not accept";
            return false;
        }
        return true;
    }
    if (step.elapsed > NumberArg(step.command, 1, 60)) {
        step.error = fmt::format("timed out after {:.0f} s", step.elapsed);
    }
    return false;
}

bool Held(const Step& step) {
    const std::optional<ScriptItem> item = ItemArg(step, 0, "1");
    if (!item) {
        return false;
    }
    Say("AutoplayHeld", fmt::format("Quillmoor autoplay held {}: {}", Arg(step.command, 0),
                                    Coop::TradeHeld(ToTradeItem(*item))));
    return true;
}

bool ExpectHeld(const Step& step) {
    const std::optional<ScriptItem> item = ItemArg(step, 0, Arg(step.command, 1));
    if (!item) {
        return false;
    }
    const u32 held = Coop::TradeHeld(ToTradeItem(*item));
    // The count must match exactly; holding more does not pass.
    if (held == item->count) {
        return true;
    }
    if (step.elapsed > NumberArg(step.command, 2, 0)) {
        step.error = fmt::format("holds {}, not {}", held, item->count);
    }
    return false;
}

bool WaitTrade(const Step& step) {
    const std::string_view word = Arg(step.command, 0);
    const auto kind = std::find_if(Kinds.begin(), Kinds.end(), [&](const NoticeKind& k) { return k.word == word; });
    // An unknown word fails at once instead of running into the time-out.
    if (kind == Kinds.end()) {
        step.error = "no such notice";
        return false;
    }
    if (Coop::TradeNoticesSeen(kind->kind) != 0) {
        return true;
    }
    if (step.elapsed > NumberArg(step.command, 1, 60)) {
        step.error = fmt::format("timed out after {:.0f} s", step.elapsed);
    }
    return false;
}

} // namespace Core::Quillmoor::Autoplay
