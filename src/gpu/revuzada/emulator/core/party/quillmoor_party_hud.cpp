// The party in the game's own HUD: when the game builds its HUD the party
// list's elements (four rows with their sprites and supply fields, the
// prompt, the downed banner) are found and each row becomes one of the game's
// nameplate-style tags; every frame the party panel is written into them. The
// nameplates over the members' player copies carry the names the party knows
// and, while someone is down, their revive progress. Both run on the game's
// thread inside its HUD code; a missing element turns only its piece off and
// the overlay keeps drawing that piece.

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/logging/log.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_views.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_site_checks.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "emulator/core/session/quillmoor_portraits.h"
#include "model/party/portraits.h"
#include "model/rules/coop_sites.h"
#include "model/rules/coop_types.h"
#include "model/rules/hud_records.h"
#include "model/rules/party_panel.h"

namespace Core::Quillmoor::Coop {

// Goes up each time the game constructs its HUD. The party list stores the value it was built
// under, so a HUD rebuilt at the same address still shows as a new one.
std::atomic<u64> hud_generation{0};
// Called for each row on each drawn frame, with an empty member for a hidden row or when the HUD
// has no face sprites. Null turns portraits off; a false result makes the row fall back to art
// without one.
bool (*party_hud_portrait)(s32 row, const std::string& member) = &ShowPartyPortrait;

namespace {

// Offsets from image_base. They fit one build of the game only, so they must change together when
// the image does.
constexpr u64 kHudLookUp = 0x1ADB220;
constexpr u64 kHudBuildTag = 0x1B58E40;
constexpr u64 kHudBuildPrompt = 0x1B56E60;
constexpr u64 kHudDrawTag = 0x1B59E20;
constexpr u64 kHudDrawPrompt = 0x1B57460;
constexpr u64 kHudHideTag = 0x1ACB760;
constexpr u64 kHudTagTemplate = 0x553F5C8;
constexpr u64 kHudPromptTemplate = 0x553F5F0;
constexpr u64 kHudRemoteTags = 0x553EA20;
// Distance below the hooked code's rbp at which the HUD's frame value, a float, is read.
constexpr u64 kHudFrameSlot = 0x6C8;
// Byte offsets into an owner's class table, used by HudOwnerEntry to find the routine to call.
constexpr u64 kOwnerSetFrame = 0x158;
constexpr u64 kOwnerSetText = 0x130;
constexpr u64 kOwnerRelease = 0x18;
// Sizes of the blocks the game's routines fill. Too small a value would let the game write past
// our allocation.
constexpr u64 kValueBytes = 96;
constexpr u64 kTagObjectBytes = 1760;
constexpr u64 kPromptObjectBytes = 424;
// Offsets of text elements and the name inside a tag. The same first-line offset serves the game's
// own nameplates and the tags built for the party list.
constexpr u64 kNameplateFirstLine = 0x300;
constexpr u64 kNameplateSecondLine = 0x250;
constexpr u64 kNameplateName = 0x60;
constexpr s64 kBannerShownMs = 4100;
constexpr u32 kPromptsLogged = 200;
constexpr u32 kNameplatesLogged = 400;
constexpr std::size_t kHudRows = 4;
constexpr std::size_t kHudLineUnits = 64;

using LookUpRoutine = void(QM_GAME_CALL*)(void* value, u64 hud, const char* path, u64 index);
using BuildRoutine = void(QM_GAME_CALL*)(void* object, void* value, u64 zero_a, u64 zero_b);
using DrawRoutine = void(QM_GAME_CALL*)(void* object, const void* data, float frame);
using HideRoutine = void(QM_GAME_CALL*)(void* object, u64 zero);
using SetFrameEntry = void(QM_GAME_CALL*)(u64 owner, u64 data, u64 frame, u64 one);
using SetTextEntry = void(QM_GAME_CALL*)(u64 owner, u64 data, const char* text, u64 html);
using ReleaseEntry = void(QM_GAME_CALL*)(u64 owner, void* reference, u64 data);

/// A block of our own memory, 16-byte aligned and zeroed, that the game fills.
struct HudOwnedBlock {
    // aligned_alloc needs a size that is a multiple of the alignment, so the size is rounded up:
    // the prompt's 424 bytes become 432, while 1760 and 96 stay as they are.
    explicit HudOwnedBlock(std::size_t size) : bytes(static_cast<u8*>(std::aligned_alloc(16, (size + 15) / 16 * 16))) {
        std::memset(bytes, 0, size);
    }
    ~HudOwnedBlock() { std::free(bytes); }
    HudOwnedBlock(const HudOwnedBlock&) = delete;
    HudOwnedBlock& operator=(const HudOwnedBlock&) = delete;

    // Copies the bytes out instead of casting the pointer, so any offset works whatever the
    // alignment of T. The caller must keep offset plus sizeof(T) inside the block.
    template <typename T>
    T At(std::size_t offset) const {
        T value;
        std::memcpy(&value, bytes + offset, sizeof(T));
        return value;
    }

    u8* bytes;
};

/// A HUD value record filled by the game's lookup.
struct HudValue {
    // The record sits on the heap, so moving a HudValue leaves its bytes at the same address. A
    // moved-from value has no block, and its accessors must not be called.
    HudValue() : block(std::make_unique<HudOwnedBlock>(kValueBytes)) {}

    u64 owner() const { return block->At<u64>(0x40); }
    u32 flags() const { return block->At<u32>(0x48); }
    u64 data() const { return block->At<u64>(0x50); }
    // Any of bits 0 to 3 or bit 7 counts as found. Flags of 0x40 alone give 0, and so does the
    // zeroed record left when the lookup routine was not called.
    bool found() const { return (flags() & 0x8F) != 0; }

    std::unique_ptr<HudOwnedBlock> block;
};

// Plain copy of a value's owner and data that holds no reference. The HudValue it came from must
// stay in the list's kept values for as long as the sprite is used.
struct HudSprite {
    u64 owner = 0;
    u64 data = 0;
};

/// The entry of an owner's class table at the offset, when the owner, its
/// table, the entry and the entry's target are readable and not low; 0 otherwise.
u64 HudOwnerEntry(u64 owner, u64 offset) {
    if (owner < kPointerFloor) {
        return 0;
    }
    const u64 table = ReadPointer(owner);
    // The first eight bytes of an owner point to its class table, and the entry at the offset
    // there holds the routine's address. Each step must give a pointer before the next one is
    // read.
    const u64 target = table == 0 ? 0 : ReadPointer(table + offset);
    return target != 0 && HasMemoryAccess(target, 1, MemoryProt::Read) ? target : 0;
}

// Does nothing when the owner has no usable entry, so an empty sprite can be passed without a
// check.
void HudPutOnFrame(const HudSprite& sprite, u32 frame) {
    if (const u64 entry = HudOwnerEntry(sprite.owner, kOwnerSetFrame)) {
        reinterpret_cast<SetFrameEntry>(entry)(sprite.owner, sprite.data, frame, 1);
    }
}

// HudValue's destructor frees only our memory, so the game's reference has to be dropped here. The
// record is not cleared afterwards: call this once per value, before it is moved or destroyed.
void ReleaseHudValue(HudValue& value) {
    if (const u64 entry = HudOwnerEntry(value.owner(), kOwnerRelease)) {
        reinterpret_cast<ReleaseEntry>(entry)(value.owner(), value.block->bytes + 0x30, value.data());
    }
}

bool HudRoutineInImage(u64 offset) {
    return image_base != 0 && HasMemoryAccess(image_base + offset, 1, MemoryProt::Read);
}

// The index goes to the game along with the path, whose %d stands for it. When the routine is not
// in the image, the zeroed record comes back and reads as not found.
HudValue HudLookUp(u64 hud, const char* path, u64 index) {
    HudValue value;
    if (HudRoutineInImage(kHudLookUp)) {
        reinterpret_cast<LookUpRoutine>(image_base + kHudLookUp)(value.block->bytes, hud, path, index);
    }
    return value;
}

// Everything built for one HUD, replaced as a whole when the HUD changes. The line, tag and prompt
// buffers live here because the data handed to the game holds their addresses. The stored frames
// and texts let each frame send only what changed.
struct NativeList {
    u64 hud = 0;
    u64 generation = 0;
    bool made = false;
    std::array<std::unique_ptr<HudOwnedBlock>, kHudRows> tags;
    std::array<std::array<u8, kHudTagBytes>, kHudRows> tag_data{};
    std::array<std::array<char16_t, kHudLineUnits>, kHudRows> line_one{};
    std::array<std::array<char16_t, kHudLineUnits>, kHudRows> line_two{};
    std::array<HudSprite, kHudRows> icons{}, faces{}, badges{};
    std::array<u32, kHudRows> icon_frame{}, face_frame{}, badge_frame{};
    std::array<HudSprite, kHudRows> supplies{};
    std::array<u32, kHudRows> supply_frame{};
    std::array<std::array<HudValue*, 2>, kHudRows> supply_texts{};
    std::array<std::array<std::string, 2>, kHudRows> last_supply_texts{};
    HudSprite banner;
    s32 banner_state = 0;
    std::unique_ptr<HudOwnedBlock> prompt;
    std::array<u8, kHudPromptBytes> prompt_data{};
    std::array<char16_t, kHudLineUnits> prompt_text{};
    /// The values whose references the list holds; released when it is dropped.
    std::vector<HudValue> kept;

    // Runs before the members are destroyed, so each kept record is still there when its reference
    // is released. It calls into the game, so a list may be deleted only on the game's HUD thread.
    ~NativeList() {
        for (HudValue& value : kept) {
            ReleaseHudValue(value);
        }
    }
};

/// Never destroyed with the process: dropping a list calls into the game.
NativeList*& NativeListSlot() {
    static NativeList* list = new NativeList();
    return list;
}

NativeList& TheNativeList() {
    return *NativeListSlot();
}

/// Keeps the value in the list; returns it where it now lives.
HudValue* HudKeep(NativeList& list, HudValue value) {
    list.kept.push_back(std::move(value));
    // The pointer is good only until the vector reallocates. A full list keeps at most 16 sprites,
    // 8 supply texts and the banner, 25 values, which fits the 64 reserved during the rebuild.
    return &list.kept.back();
}

// A set is all or nothing: if indexes 0 to 2 are found and 3 is not, all four sprites are emptied.
// Callers can therefore test element 0 to learn whether the whole set is there.
void FindListSprites(NativeList& list, u64 hud, const char* format, std::array<HudSprite, kHudRows>& out) {
    for (std::size_t index = 0; index < kHudRows; ++index) {
        HudValue value = HudLookUp(hud, format, index);
        // Saved now because the value may be moved into the list below, after which it can't be
        // asked.
        const bool found = value.found();
        if (!found) {
            out = {};
        } else {
            out[index] = {value.owner(), value.data()};
        }
        if (HudValueFate(value.flags(), found) != 0) {
            HudKeep(list, std::move(value));
        }
        if (!found) {
            return;
        }
    }
}

// One missing field empties this column in all rows, including rows already filled, so row 0 again
// stands for the whole column. Values kept before the miss stay in the list and are released with
// it.
void FindListTexts(NativeList& list, u64 hud, const char* format, std::size_t column) {
    for (std::size_t row = 0; row < kHudRows; ++row) {
        HudValue value = HudLookUp(hud, format, row);
        if (!value.found()) {
            for (auto& texts : list.supply_texts) {
                texts[column] = nullptr;
            }
            return;
        }
        list.supply_texts[row][column] = HudKeep(list, std::move(value));
    }
}

// Sends a frame only when it differs from the last one sent. Stored frames start at 0, so a first
// art of 1 is sent, and the next 1 is skipped. A missing sprite leaves its stored frame alone.
void ShowListArt(NativeList& list, std::size_t row, const PartyListArt& art) {
    const auto show = [](const HudSprite& sprite, u32& stored, u32 frame) {
        if (sprite.owner >= kPointerFloor && frame != stored) {
            stored = frame;
            HudPutOnFrame(sprite, frame);
        }
    };
    show(list.icons[row], list.icon_frame[row], art.icon);
    show(list.faces[row], list.face_frame[row], art.face);
    show(list.badges[row], list.badge_frame[row], art.badge);
}

/// The 80 bytes of a text element: from our own tag objects directly, from
/// the game's memory through the guarded reads.
bool ReadElement(u64 element, std::array<u8, 80>& out) {
    const NativeList& list = TheNativeList();
    for (const auto& tag : list.tags) {
        const u64 start = tag ? reinterpret_cast<u64>(tag->bytes) : 0;
        // The whole 80 bytes must lie inside one tag. The first line at 0x300 (768) ends at 848,
        // below 1760, and is copied directly; an element at 1700 would end at 1780 and goes to the
        // guarded read.
        if (start != 0 && element >= start && element + out.size() <= start + kTagObjectBytes) {
            std::memcpy(out.data(), reinterpret_cast<const void*>(element), out.size());
            return true;
        }
    }
    return ReadGameBytes(element, out.data(), out.size());
}

void CopyHudLine(std::array<char16_t, kHudLineUnits>& out, std::string_view text) {
    const std::vector<char16_t> units = HudTextUnits(text);
    // Clears what a longer earlier line left behind, so the units after the new text are zero.
    out.fill(0);
    std::copy(units.begin(), units.end(), out.begin());
}

// Must run on the game's thread. The old list goes first, which releases its references before new
// ones are taken. The returned reference replaces earlier ones from TheNativeList, which dangle
// after this call.
NativeList& RebuildNativeList(u64 hud) {
    delete NativeListSlot();
    NativeListSlot() = new NativeList();
    NativeList& list = TheNativeList();
    list.hud = hud;
    list.generation = hud_generation.load();
    std::size_t rows = 0;
    for (; rows < kHudRows; ++rows) {
        HudValue value = HudLookUp(hud, "CoopParty%d", rows);
        if (!value.found()) {
            LOG_INFO("Debug", "Quillmoor party HUD: no CoopParty{} in the HUD; the overlay keeps the party list", rows);
            break;
        }
        list.tags[rows] = std::make_unique<HudOwnedBlock>(kTagObjectBytes);
        if (HudRoutineInImage(kHudBuildTag)) {
            reinterpret_cast<BuildRoutine>(image_base + kHudBuildTag)(list.tags[rows]->bytes, value.block->bytes, 0, 0);
        }
        // The tag object has been built and the looked-up value is not kept, so a reference it
        // holds is dropped here instead of when the list goes.
        if (HudValueFate(value.flags(), false) == 1) {
            ReleaseHudValue(value);
        }
    }
    // Sprites, supplies and the prompt are looked up only when all four rows exist; a partial list
    // is left to the overlay.
    if (rows == kHudRows) {
        // Room for every value kept below, so the pointers into it stay.
        list.kept.reserve(64);
        FindListSprites(list, hud, "CoopPartyIcon%d", list.icons);
        FindListSprites(list, hud, "CoopPartyFace%d", list.faces);
        FindListSprites(list, hud, "CoopPartyBadge%d", list.badges);
        // Faces and badges are used together: if either set is missing, both are dropped.
        if (list.faces[0].owner == 0 || list.badges[0].owner == 0) {
            list.faces = {};
            list.badges = {};
        }
        FindListSprites(list, hud, "CoopSupply%d", list.supplies);
        if (list.supplies[0].owner != 0) {
            FindListTexts(list, hud, "CoopSupply%d/SupplyVials", 0);
            FindListTexts(list, hud, "CoopSupply%d/SupplyBullets", 1);
        }
        const bool texts = list.supply_texts[0][0] != nullptr && list.supply_texts[0][1] != nullptr;
        if (!texts) {
            // Emptying the supplies is what turns this piece off, as the per-frame code tests
            // supplies[0] before it touches frames or texts.
            list.supplies = {};
        }
        LOG_INFO("Debug", "Quillmoor party HUD: vials and bullets in the HUD's own fields: {}",
                 texts ? "yes" : "no (the overlay draws them)");
        HudValue prompt = HudLookUp(hud, "CoopPrompt", 0);
        if (prompt.found()) {
            list.prompt = std::make_unique<HudOwnedBlock>(kPromptObjectBytes);
            if (HudRoutineInImage(kHudBuildPrompt)) {
                reinterpret_cast<BuildRoutine>(image_base + kHudBuildPrompt)(list.prompt->bytes, prompt.block->bytes,
                                                                             0, 0);
            }
        }
        LOG_INFO("Debug", "Quillmoor party HUD: the party prompt is the HUD's own: {}",
                 prompt.found() ? "yes" : "no (no CoopPrompt)");
        if (HudValueFate(prompt.flags(), false) == 1) {
            ReleaseHudValue(prompt);
        }
        LOG_INFO("Debug",
                 "Quillmoor party HUD: the party list is the HUD's own ({} tags, icons {}, portraits {}; their values "
                 "kept on the heap)",
                 kHudRows, list.icons[0].owner != 0 ? "too" : "none", list.faces[0].owner != 0 ? "too" : "none");
    }
    // Set only with all four tags built. The banner below is looked up either way, because it
    // works without the rows.
    list.made = rows == kHudRows;
    HudValue banner = HudLookUp(hud, "CoopDownedBanner", 0);
    list.banner = banner.found() ? HudSprite{banner.owner(), banner.data()} : HudSprite{};
    if (HudValueFate(banner.flags(), banner.found()) != 0) {
        HudKeep(list, std::move(banner));
    }
    LOG_INFO("Debug", "Quillmoor party HUD: YOU ARE DOWN is the HUD's own banner: {}",
             list.banner.owner != 0 ? "yes" : "no (no CoopDownedBanner)");
    return list;
}

// Sends the text with the html argument at 0, so markup would not be read as such. SetElementText
// is the one that passes 1.
void SetSupplyText(HudValue* value, const std::string& text) {
    if (value == nullptr) {
        return;
    }
    if (const u64 entry = HudOwnerEntry(value->owner(), kOwnerSetText)) {
        reinterpret_cast<SetTextEntry>(entry)(value->owner(), value->data(), text.c_str(), 0);
    }
}

void UpdatePartyPrompt(NativeList& list, const PartyPanel& panel, float frame) {
    static std::string last_prompt;
    static u32 prompts_logged = 0;
    std::array<u8, kHudPromptTemplateBytes> tmpl{};
    if (!list.prompt || !ReadGameBytes(image_base + kHudPromptTemplate, tmpl.data(), tmpl.size())) {
        return;
    }
    u64 word = 0;
    std::memcpy(&word, tmpl.data() + 0x28, sizeof(word));
    // A low word here means the template holds no usable pointer, so no prompt is drawn this
    // frame.
    if (word < kPointerFloor) {
        return;
    }
    const PartyPrompt prompt = PartyPromptFor(panel);
    // Logs changes only, up to 200 of them, so a prompt that stays up does not fill the log at
    // every frame.
    if (prompt.text != last_prompt && prompts_logged < kPromptsLogged) {
        last_prompt = prompt.text;
        ++prompts_logged;
        LOG_INFO("Debug", "Quillmoor party HUD: prompt \"{}\"", prompt.text);
    }
    CopyHudLine(list.prompt_text, prompt.text);
    WritePromptData(list.prompt_data, tmpl, prompt, reinterpret_cast<u64>(list.prompt_text.data()),
                    std::min<u64>(prompt.text.size(), kHudTextMost));
    // The draw runs for a hidden prompt too, so the game gets the hidden state. Only a shown
    // prompt renews the timestamp below.
    if (HudRoutineInImage(kHudDrawPrompt)) {
        reinterpret_cast<DrawRoutine>(image_base + kHudDrawPrompt)(list.prompt->bytes, list.prompt_data.data(), frame);
    }
    if (prompt.shown) {
        native_party_prompt_ms.store(SteadyMilliseconds());
    }
}

} // namespace

// An element has the same fields as a HudValue, each eight bytes earlier: owner at 0x38, flags at
// 0x40, data at 0x48. Text for an element that is unreadable or not found is dropped.
void SetElementText(u64 element, const std::string& text) {
    std::array<u8, 80> bytes{};
    if (element < kPointerFloor || !ReadElement(element, bytes) || (bytes[0x40] & 0x8F) == 0) {
        return;
    }
    u64 owner = 0;
    u64 data = 0;
    std::memcpy(&owner, bytes.data() + 0x38, sizeof(owner));
    std::memcpy(&data, bytes.data() + 0x48, sizeof(data));
    if (const u64 entry = HudOwnerEntry(owner, kOwnerSetText)) {
        reinterpret_cast<SetTextEntry>(entry)(owner, data, text.c_str(), 1);
    }
}

void CountHudMade(u64, const GuestRegisterSnapshot*) {
    hud_generation.fetch_add(1);
}

// Runs once the game's tags are done, with the HUD in r15. A changed HUD is rebuilt first, then
// the banner, rows and prompt are written in that order. The early returns leave the later pieces
// untouched for this frame.
void UpdatePartyList(u64, const GuestRegisterSnapshot* snapshot) {
    if (snapshot == nullptr || snapshot->r15 < kPointerFloor) {
        return;
    }
    const u64 hud = snapshot->r15;
    const s64 now = SteadyMilliseconds();
    game_hud_ticked_ms.store(now);
    NativeList* current = &TheNativeList();
    if (PartyListOutdated(hud, hud_generation.load(), current->hud, current->generation)) {
        current = &RebuildNativeList(hud);
    }
    NativeList& list = *current;
    if (list.banner.owner >= kPointerFloor) {
        const s64 since = now - downed_banner_ms.load();
        // Frame 2 shows the banner for 4100 ms: a mark at 10000 shows it up to 14099 and hides it
        // from 14100. A mark later than now also hides it. The stored state starts at 0, so a new
        // list always sends its first frame.
        const s32 state = since >= 0 && since < kBannerShownMs ? 2 : 1;
        if (state != list.banner_state) {
            list.banner_state = state;
            HudPutOnFrame(list.banner, static_cast<u32>(state));
        }
    }
    if (!list.made) {
        return;
    }
    // The comparison keeps the unsigned subtraction from wrapping when rbp is small. An unreadable
    // slot gives 0.
    const float frame =
        snapshot->rbp < kHudFrameSlot ? 0.0f : ReadGame<float>(snapshot->rbp - kHudFrameSlot).value_or(0.0f);
    std::array<u8, kHudTagBytes> tmpl{};
    u64 word_a = 0;
    u64 word_b = 0;
    if (ReadGameBytes(image_base + kHudTagTemplate, tmpl.data(), tmpl.size())) {
        std::memcpy(&word_a, tmpl.data() + 0x50, sizeof(word_a));
        std::memcpy(&word_b, tmpl.data() + 0x88, sizeof(word_b));
    }
    // Both words are read from the template and must be pointers before tag data is made from it.
    // Otherwise the four tags are hidden and their art goes to frame 1; an unreadable template
    // leaves the words at 0 and ends here too.
    if (word_a < kPointerFloor || word_b < kPointerFloor) {
        for (std::size_t row = 0; row < kHudRows; ++row) {
            if (HudRoutineInImage(kHudHideTag)) {
                reinterpret_cast<HideRoutine>(image_base + kHudHideTag)(list.tags[row]->bytes, 0);
            }
            ShowListArt(list, row, {1, 1, 1});
        }
        return;
    }
    PartyPanelView view;
    // The result is not checked here, so the rows are written even without a panel, from the view
    // as it stands.
    ReadPartyPanel(view);
    const PartyPanel& panel = view.rules;
    const std::array<PartyListEntry, 4> entries = PartyListEntries(panel);
    bool any_shown = false;
    for (std::size_t row = 0; row < kHudRows; ++row) {
        const PartyListEntry& entry = entries[row];
        CopyHudLine(list.line_one[row], entry.first_line);
        CopyHudLine(list.line_two[row], entry.name);
        const auto [x, y] = PartyListPosition(static_cast<s32>(row));
        WriteTagData(list.tag_data[row], tmpl, entry, x, y, reinterpret_cast<u64>(list.line_one[row].data()),
                     reinterpret_cast<u64>(list.line_two[row].data()));
        if (HudRoutineInImage(kHudDrawTag)) {
            reinterpret_cast<DrawRoutine>(image_base + kHudDrawTag)(list.tags[row]->bytes, list.tag_data[row].data(),
                                                                    frame);
        }
        if (entry.shown) {
            any_shown = true;
            // Comes after the draw call, which is given the plain first line, so that the version
            // with markup is the one left in the element.
            SetElementText(reinterpret_cast<u64>(list.tags[row]->bytes) + kNameplateFirstLine, entry.name_markup);
        }
        const bool faces = list.faces[0].owner != 0;
        // An empty key tells the portrait hook that this row shows nobody, so it is still called
        // for hidden rows.
        const std::string key = faces && entry.shown ? entry.member : std::string();
        const bool portrait = party_hud_portrait != nullptr && party_hud_portrait(static_cast<s32>(row), key);
        ShowListArt(list, row, PartyListArtFor(entry, faces && portrait));
        if (list.supplies[0].owner != 0) {
            const u32 supply_frame = SupplyFrame(entry);
            if (list.supplies[row].owner >= kPointerFloor && supply_frame != list.supply_frame[row]) {
                list.supply_frame[row] = supply_frame;
                HudPutOnFrame(list.supplies[row], supply_frame);
            }
            const auto [vials, bullets] = SupplyTexts(entry);
            const std::array<std::string, 2> texts{vials, bullets};
            for (std::size_t column = 0; column < 2; ++column) {
                // Empty texts are sent on every frame, others only when they change. Going from 20
                // to 19 sends once, while a blank field is blanked again each time.
                if (texts[column].empty() || texts[column] != list.last_supply_texts[row][column]) {
                    SetSupplyText(list.supply_texts[row][column], texts[column]);
                    list.last_supply_texts[row][column] = texts[column];
                }
            }
            native_party_supplies_ms.store(now);
        }
    }
    if (any_shown) {
        native_party_list_ms.store(now);
    }
    UpdatePartyPrompt(list, panel, frame);
}

namespace {

// Logs a nameplate when its text changes, for the first 16 tags and at most 400 lines in all. The
// last text is still tracked after the limit.
void NoteNameplate(u32 index, const std::string& text) {
    static std::array<std::string, 16> last;
    static std::atomic<u32> logged{0};
    if (index >= last.size() || last[index] == text) {
        return;
    }
    last[index] = text;
    if (logged.fetch_add(1) < kNameplatesLogged) {
        LOG_INFO("Debug", "Quillmoor party HUD: nameplate {} is \"{}\"", index, text);
    }
}

// Reader handed to GameHudString. The count is in UTF-16 units, so 12 units read 24 bytes; a zero
// count, a low address or a failed read gives an empty name.
std::vector<char16_t> NameplateName(u64 address, u64 count) {
    std::vector<char16_t> units(count);
    if (address < kPointerFloor || count == 0 || !ReadGameBytes(address, units.data(), 2 * count)) {
        return {};
    }
    return units;
}

} // namespace

// Runs as the game leaves its tag update, with the tag's data in r13 and its HUD object in r14.
// Tags outside the remote players' array give no index and keep the game's text.
void WriteNameplateRoleLine(u64, const GuestRegisterSnapshot* snapshot) {
    if (snapshot == nullptr || image_base == 0) {
        return;
    }
    const std::optional<u32> index = RemoteTagIndex(snapshot->r13, image_base + kHudRemoteTags);
    if (!index) {
        return;
    }
    std::array<u8, 40> record{};
    std::string name;
    if (ReadGameBytes(snapshot->r13 + kNameplateName, record.data(), record.size())) {
        name = GameHudString(record, NameplateName);
    }
    PartyPanelView view;
    const bool has_panel = ReadPartyPanel(view);
    std::optional<std::string> line;
    if (has_panel) {
        line = NameplateNameLine(view.rules, name);
    }
    // Logged before the panel check, so names also reach the log while there is no panel.
    NoteNameplate(*index, line ? name + " shown as " + *line : name);
    if (!has_panel) {
        return;
    }
    if (line) {
        SetElementText(snapshot->r14 + kNameplateFirstLine, *line);
    }
    // The second line is touched only while someone is down; at other times the game's own text
    // stays in it.
    if (PartyPanelHasDowned()) {
        if (const std::optional<std::string> role = NameplateRoleLine(view.rules, name)) {
            SetElementText(snapshot->r14 + kNameplateSecondLine, *role);
        }
    }
}

// False means that not even the nameplates could be hooked. If only the list hook fails, the
// result is still true, because the nameplates work without it.
bool InstallPartyHud(u64 base, u64 size) {
    // Returns nothing on success and the reason on failure, so each test below reads as "if it
    // failed". The site's original bytes go along with the hook request.
    const auto hook = [&](std::string_view row_name, auto handler) -> std::optional<std::string> {
        const CoopSite* row = FindCoopSite(row_name);
        if (row == nullptr) {
            return std::string("no site");
        }
        if (InstallCoopHook(base + row->offset, HexBytes(row->original), 0, handler)) {
            return std::nullopt;
        }
        return SiteFailure(base, size, row->offset);
    };
    if (const auto failure = hook("HUD tag update exit", WriteNameplateRoleLine)) {
        coop_features.Skipped("party nameplates", *failure);
        coop_features.Skipped("party list in the HUD", "needs party nameplates");
        return false;
    }
    coop_features.On("party nameplates");
    // Not fatal: without this hook the generation stays at 0, and only a changed HUD address can
    // show that the list is outdated.
    if (const auto failure = hook("HUD constructor", CountHudMade)) {
        LOG_WARNING("Debug", "Quillmoor party HUD: no hook on the HUD's constructor ({})", *failure);
    }
    if (const auto failure = hook("HUD tags done", UpdatePartyList)) {
        coop_features.Skipped("party list in the HUD", *failure);
        return true;
    }
    coop_features.On("party list in the HUD");
    return true;
}

} // namespace Core::Quillmoor::Coop
