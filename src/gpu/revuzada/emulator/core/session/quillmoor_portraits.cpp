/*
 * Obtains this player's portrait, sends it out, and keeps the party members' portraits ready for
 * display. TickPartyPortraits runs on the game thread: it loads the picture cached for the current
 * face and outfit or, when there is none, steps an off-screen game model through build, read-back
 * and destruction. TakeStatusModelImage delivers the image read back, and a later tick picks it up
 * once it has settled. Incoming portraits, from a peer or the server, go through TakePortraitPart
 * into the shared store and from there to the views. Shared state sits under portraits_mutex, and
 * two small copies with their own locks serve other readers.
 */
#include "emulator/core/session/quillmoor_portraits.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "common/fs/path_util.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_commands.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_views.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/libraries/np_matching2/np_matching2.h"
#include "emulator/core/party/quillmoor_trade.h"
#include "emulator/core/session/quillmoor_boards.h"
#include "emulator/core/session/quillmoor_boards_client.h"
#include "emulator/core/session/quillmoor_own_data.h"
#include "emulator/core/session/quillmoor_server_stream.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "model/party/portraits.h"
#include "model/rules/coop_frame.h"
#include "platform/error.h"
#include "platform/file_io.h"

namespace Core::Quillmoor::Coop {

namespace {

// This player's game-data record.
constexpr u64 kPtFaceField = 0x4AC;
constexpr u64 kPtFaceBytes = 240;
constexpr u64 kPtOutfitField = 0x2C4;
constexpr u64 kPtModelFaceCopyField = 0xCA;
constexpr u64 kPtModelSetupField = 0x240;

// The game's allocator and the status-page model's routines (image offsets).
constexpr u64 kPtAllocatorPlace = 0x5540418;
constexpr u64 kPtAllocateSlot = 0x58;
constexpr u64 kPtModelBytes = 0x8A0;
constexpr u64 kPtModelAlign = 0x10;
constexpr u64 kPtModelInitRoutine = 0x1DB1190;
constexpr u64 kPtModelSetupRoutine = 0x1DB1B90;
constexpr u64 kPtModelShowRoutine = 0x1DB1960;
constexpr u64 kPtModelOwnerRoutine = 0x207B720;

// The model's fields.
constexpr u64 kPtModelStep = 0x50;
constexpr u64 kPtModelFace = 0x568;
constexpr u64 kPtModelFaceByte = 0x658;
constexpr u64 kPtModelDrawOn = 0x660;
constexpr u64 kPtModelStop = 0x661;
constexpr u64 kPtModelDrawnByte = 0x662;
constexpr u64 kPtModelRenderer = 0xC8;
constexpr u64 kPtRendererReady = 0x58;
constexpr u64 kPtModelCleared = 0x7F0;
constexpr u64 kPtModelDestroySlot = 0x08;
constexpr u64 kPtOwnerReleaseSlot = 0x70;

// State 0 has no model, 1 waits for the built model to be drawn, 2 waits for its image, and 3 has
// told it to stop and waits to destroy it. `since` is when the current state began. `last_build`
// starts far in the past so that the first build does not look like a quick repeat.
struct PortraitOffscreenModel {
    u8 state = 0;
    u64 model = 0;
    s64 since = 0;
    s64 last_build = -1000000;
    s32 logged_step = -2;
};

// Held by the game thread's tick, by the functions taking portrait data and by
// TakeStatusModelImage. Functions ending in Locked expect the caller to hold it already; locking
// it again inside them would deadlock.
std::mutex portraits_mutex;
PartyPortraits party_portraits;       // portraits_mutex
PortraitAssembler portrait_assembler; // portraits_mutex
FaceCapture face_capture;             // portraits_mutex
// Members that currently have a picture in the views, remembered so it can be withdrawn once the
// store no longer has them.
std::set<std::string, std::less<>> published_members; // portraits_mutex

// Game thread only.
std::optional<PortraitPicture> own;
// The last key that could be read. It stays when the record goes away for a while, so coming back
// with the same face and outfit does not load the file again.
std::optional<PortraitKey> own_key;
PortraitSender portrait_sender;
std::optional<std::pair<u32, std::size_t>> portrait_logged;
s64 ticked_at = 0;
bool ticked_once = false;
PortraitOffscreenModel offscreen;
// Guards only the copy below; `offscreen` itself stays with the game thread.
std::mutex offscreen_view_mutex;
OffscreenModelState offscreen_view; // offscreen_view_mutex
std::mutex own_view_mutex;
std::optional<PortraitPicture> own_view; // own_view_mutex

u64 PortraitFaceHash(std::span<const u8> bytes) {
    u64 hash = 0xCBF29CE484222325ull;
    for (const u8 byte : bytes) {
        hash ^= byte;
        hash *= 0x100000001B3ull;
    }
    return hash;
}

bool SamePortraitKey(const PortraitKey& a, const PortraitKey& b) {
    return a.face == b.face && a.outfit == b.outfit;
}

/// Puts the members' pictures and the slots into the views the GPU side
/// reads, round. Under portraits_mutex.
void PublishPortraitsLocked() {
    // Withdraws pictures of members the store has dropped. `erase` gives the next iterator, so the
    // loop advances only when nothing was erased.
    for (auto it = published_members.begin(); it != published_members.end();) {
        if (!party_portraits.Has(*it)) {
            SetMemberPortrait(*it, std::nullopt);
            it = published_members.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& [member, picture] : party_portraits.pictures) {
        if (std::optional<PortraitPicture> round = CircularPortrait(picture.pixels)) {
            SetMemberPortrait(member, Portrait{std::move(*round), picture.id});
            published_members.insert(member);
        }
    }
    for (u32 slot = 0; slot < party_portraits.slots.size(); ++slot) {
        // The slot is published even when it has no pixels or they cannot be rounded: the view
        // then gets an empty picture with the slot's current version, which replaces the one shown
        // before.
        Portrait shown{{}, party_portraits.Version(slot)};
        if (const std::optional<std::vector<u8>> pixels = party_portraits.Pixels(slot)) {
            if (std::optional<PortraitPicture> round = CircularPortrait(*pixels)) {
                shown.pixels = std::move(*round);
            }
        }
        SetPortraitSlot(static_cast<s32>(slot), std::move(shown));
    }
}

/// A slot showing a member whose picture changed or went shows it again.
void RefreshSlotsLocked() {
    for (u32 slot = 0; slot < party_portraits.slots.size(); ++slot) {
        // The name is copied because Show is handed the very slot it came from. This pass has to
        // run before PublishPortraitsLocked, which reads the slots' pixels and versions.
        const std::string member = party_portraits.slots[slot].member;
        if (!member.empty()) {
            party_portraits.Show(slot, member);
        }
    }
}

template <typename Routine>
Routine PortraitRoutine(u64 address) {
    return reinterpret_cast<Routine>(address);
}

/// The entry of the object's virtual table at the slot, 0 when unreadable.
u64 PortraitVirtualOf(u64 object, u64 slot) {
    // The object's first word is its table, and `slot` is a byte offset into it: 0x58 means the
    // twelfth 8-byte entry.
    const u64 table = ReadPointer(object);
    return table == 0 ? 0 : ReadPointer(table + slot);
}

bool ModelDrawn(u64 model) {
    if (model == 0) {
        return false;
    }
    // The step, the drawn byte and the renderer's ready byte must all agree. A value that cannot
    // be read fails its test, so a half-built model counts as not drawn.
    const std::optional<u32> step = ReadGame<u32>(model + kPtModelStep);
    const std::optional<u8> drawn = ReadGame<u8>(model + kPtModelDrawnByte);
    const u64 renderer = ReadPointer(model + kPtModelRenderer);
    const std::optional<u8> ready = renderer == 0 ? std::nullopt : ReadGame<u8>(renderer + kPtRendererReady);
    return step == 6u && drawn.value_or(0) != 0 && ready == u8{1};
}

/// Builds the status-page model with this player's face; 0 when any step fails.
u64 BuildOffscreenModel() {
    const u64 data = OwnGameData();
    const u64 allocator = image_base == 0 ? 0 : ReadPointer(image_base + kPtAllocatorPlace);
    std::array<u8, kPtFaceBytes> face{};
    if (data == 0 || allocator == 0 || !ReadGameBytes(data + kPtFaceField, face.data(), face.size())) {
        return 0;
    }
    const u64 allocate = PortraitVirtualOf(allocator, kPtAllocateSlot);
    const u64 init = RoutineWithFramePrologue(image_base, kPtModelInitRoutine);
    const u64 setup = RoutineWithFramePrologue(image_base, kPtModelSetupRoutine);
    const u64 show = RoutineWithFramePrologue(image_base, kPtModelShowRoutine);
    // Every address and the face bytes are in hand before anything is allocated, so giving up here
    // leaves the game untouched.
    if (allocate == 0 || init == 0 || setup == 0 || show == 0) {
        return 0;
    }
    const u64 model = PortraitRoutine<u64 (*)(u64, u64, u64)>(allocate)(allocator, kPtModelBytes, kPtModelAlign);
    // A result below the pointer floor counts as a failed allocation and is not written to.
    if (model < kPointerFloor) {
        return 0;
    }
    PortraitRoutine<void (*)(u64, u32)>(init)(model, 5);
    // The face goes in between the init and setup calls, into a model that init has already
    // prepared.
    if (!WriteGameBytes(model + kPtModelFace, face.data(), face.size())) {
        return 0;
    }
    const std::optional<u8> face_byte = ReadGame<u8>(data + kPtModelFaceCopyField);
    if (!face_byte || !WriteGame<u8>(model + kPtModelFaceByte, *face_byte)) {
        return 0;
    }
    PortraitRoutine<void (*)(u64, u64)>(setup)(model, data + kPtModelSetupField);
    PortraitRoutine<void (*)(u64, u32)>(show)(model, 1);
    // Drawing is switched on last, after the face, the setup and the show call are done.
    if (!WriteGame<u32>(model + kPtModelCleared, 0) || !WriteGame<u8>(model + kPtModelDrawOn, 1)) {
        return 0;
    }
    return model;
}

void DestroyOffscreenModel(u64 model) {
    if (model == 0) {
        return;
    }
    // The owner is looked up from the model's address while the model still exists. After the
    // destroy entry has run, the same address is handed to the owner's release entry, so this
    // order must stay.
    u64 owner = 0;
    if (const u64 find = RoutineWithFramePrologue(image_base, kPtModelOwnerRoutine); find != 0) {
        owner = PortraitRoutine<u64 (*)(u64)>(find)(model);
    }
    if (const u64 destroy = PortraitVirtualOf(model, kPtModelDestroySlot); destroy != 0) {
        PortraitRoutine<void (*)(u64)>(destroy)(model);
    }
    if (owner >= kPointerFloor) {
        if (const u64 release = PortraitVirtualOf(owner, kPtOwnerReleaseSlot); release != 0) {
            PortraitRoutine<void (*)(u64, u64)>(release)(owner, model);
        }
    }
}

void TickOffscreenPortrait(bool has_key, bool captured, s64 now) {
    // A model is wanted only while the character has a key but no picture, neither loaded nor just
    // captured.
    const bool want = has_key && !own && !captured;
    const u64 global = GetGlobalState();
    const std::optional<u8> busy = global == 0 ? std::nullopt : ReadGame<u8>(global + 0x8);
    const bool ready = global != 0 && busy.value_or(0) == 0 && GetLocalPlayer() != 0;
    if (offscreen.model != 0) {
        const s32 step = static_cast<s32>(ReadGame<u32>(offscreen.model + kPtModelStep).value_or(0));
        // Logs a step only when it differs from the last one logged; -2 is set at each build so
        // that the new model's first step is logged.
        if (step != offscreen.logged_step) {
            offscreen.logged_step = step;
            LOG_INFO("Debug", "Quillmoor party portraits: off-screen model step {} after {} ms", step,
                     now - offscreen.since);
        }
    }
    const bool drawn = ModelDrawn(offscreen.model);
    // The decision is left to NextOffscreenAction: 1 builds, 2 starts the read-back, 3 stops, 4
    // destroys, and anything else leaves things as they are. The two last arguments are the time
    // in this state and the time since the last build attempt.
    const u8 action = NextOffscreenAction(static_cast<OffscreenState>(offscreen.state), want, ready, drawn, captured,
                                          now - offscreen.since, now - offscreen.last_build);
    switch (action) {
    case 1:
        // The time is noted before the attempt, so a failed build counts as well. The state then
        // stays 0 and a later tick may try again.
        offscreen.last_build = now;
        offscreen.since = now;
        offscreen.logged_step = -2;
        offscreen.model = BuildOffscreenModel();
        LOG_INFO("Debug", "Quillmoor party portraits: off-screen model {:#x} built (RankingBody)", offscreen.model);
        if (offscreen.model != 0) {
            offscreen.state = 1;
        }
        break;
    case 2:
        offscreen.state = 2;
        offscreen.since = now;
        // Until this flag is set, TakeStatusModelImage drops every image it is given.
        SetOffscreenPortraitWanted(true);
        LOG_INFO("Debug", "Quillmoor party portraits: off-screen model drawn; reading it back");
        break;
    case 3:
        // Stopping from state 1 means the model never reached the read-back. From state 2 it is
        // the normal end or a wait cut short, and nothing is logged.
        if (offscreen.state == 1) {
            LOG_INFO("Debug", "Quillmoor party portraits: off-screen model not drawn in time");
        }
        SetOffscreenPortraitWanted(false);
        if (offscreen.model != 0) {
            // The model is only told to stop here. It stays allocated through state 3 and is
            // destroyed by a later action 4, with the wait counted from the new `since`.
            WriteGame<u8>(offscreen.model + kPtModelStop, 1);
        }
        offscreen.state = 3;
        offscreen.since = now;
        break;
    case 4:
        SetOffscreenPortraitWanted(false);
        DestroyOffscreenModel(offscreen.model);
        LOG_INFO("Debug", "Quillmoor party portraits: off-screen model {:#x} destroyed", offscreen.model);
        offscreen.state = 0;
        offscreen.model = 0;
        break;
    default:
        break;
    }
    // Published on every portrait tick, whatever the action was, so readers see the state and the
    // model address as a matching pair.
    const std::lock_guard lock(offscreen_view_mutex);
    offscreen_view = {offscreen.state, offscreen.model};
}

// Puts the split picture's parts back together in order, as the server takes the picture in one
// piece.
std::vector<u8> JoinedRgb(const std::vector<PortraitPart>& parts) {
    std::vector<u8> joined;
    joined.reserve(kPortraitRgbBytes);
    for (const PortraitPart& part : parts) {
        joined.insert(joined.end(), part.data.begin(), part.data.end());
    }
    return joined;
}

void SendOwnPortrait(s64 now) {
    std::string name;
    {
        // The lock covers only the copy of the name and is released before anything is sent.
        const std::lock_guard lock(vitals_mutex);
        name = vitals_member;
    }
    if (name.empty()) {
        return;
    }
    std::vector<u64> peers;
    for (const RoomPeerAddress& peer : Libraries::Np::NpMatching2::GetActiveRoomPeers()) {
        peers.push_back(PeerKey(peer.address, peer.port));
    }
    // Sorted so that the same peers listed in another order make the same list for the sender to
    // compare.
    std::sort(peers.begin(), peers.end());
    // Id 0 stands for having no portrait and goes out with an empty body, which TakeServerPortrait
    // reads as "none".
    const u32 id = own ? PortraitId(*own) : 0;
    if (!portrait_sender.Due(id, peers, now)) {
        return;
    }
    // The server world is always on: the picture travels as its portrait body.
    SendServerPortrait(id, own ? JoinedRgb(SplitPortrait(name, *own)) : std::vector<u8>{});
    const std::pair<u32, std::size_t> now_logged{id, peers.size()};
    // A repeated send of the same picture to the same number of peers is not logged again.
    if (portrait_logged != now_logged) {
        portrait_logged = now_logged;
        LOG_INFO("Debug", "Quillmoor party portraits: sent {} ({:08x}) to {} peer(s) as {}",
                 own ? "the character's portrait" : "no portrait", id, peers.size(), name);
    }
}

} // namespace

std::optional<PortraitKey> OwnPortraitKey() {
    const u64 data = OwnGameData();
    if (data == 0) {
        return std::nullopt;
    }
    std::array<u8, kPtFaceBytes> face{};
    std::array<u32, 4> outfit{};
    // A face of nothing but zero bytes gives no key, just like a failed read, so no picture is
    // loaded, built or saved under it.
    if (!ReadGameBytes(data + kPtFaceField, face.data(), face.size()) ||
        std::all_of(face.begin(), face.end(), [](u8 byte) { return byte == 0; }) ||
        !ReadGameBytes(data + kPtOutfitField, outfit.data(), sizeof(outfit))) {
        return std::nullopt;
    }
    return PortraitKey{PortraitFaceHash(face), outfit};
}

std::filesystem::path PortraitCacheFolder() {
    return Common::FS::GetUserPath(Common::FS::PathType::UserDir) / "portraits";
}

void TickPartyPortraits() {
    const s64 now = SteadyMilliseconds();
    // Calls may come every frame; the work runs at most once per kPortraitTickMs. `ticked_once`
    // lets the first call through whatever the clock shows.
    if (ticked_once && now - ticked_at < kPortraitTickMs) {
        return;
    }
    ticked_once = true;
    ticked_at = now;
    own_vials.store(TradeHeld({QuillmoorCoop::TradeItemKind::Goods, 1000}));
    own_bullets.store(TradeHeld({QuillmoorCoop::TradeItemKind::Goods, 900}));

    const std::optional<PortraitKey> key = OwnPortraitKey();
    std::optional<PortraitPicture> captured;
    {
        const std::lock_guard lock(portraits_mutex);
        // Read under the lock because TakeStatusModelImage fills the capture from outside this
        // tick.
        captured = face_capture.Settled(now);
    }
    // On a new face or outfit the old picture is replaced by the cached one, or by none when the
    // cache has nothing. This comes before the off-screen step, so a cached picture keeps a model
    // from being built.
    if (key && (!own_key || !SamePortraitKey(*key, *own_key))) {
        own_key = key;
        const std::filesystem::path path = PortraitCachePath(PortraitCacheFolder(), *key);
        own = LoadPortrait(path);
        LOG_INFO("Debug", "Quillmoor party portraits: outfit {}/{}/{}/{}: {}", key->outfit[0], key->outfit[1],
                 key->outfit[2], key->outfit[3],
                 own ? "the character's portrait from " + path.string()
                     : std::string("no portrait yet (the status page takes it)"));
    }
    // Told of the capture in the same tick in which it is taken over, so the model is no longer
    // wanted from here on.
    TickOffscreenPortrait(key.has_value(), captured.has_value(), now);
    // A captured picture replaces the current one even without a key. Only the save needs the key,
    // because the file's path is made from it.
    if (captured) {
        own = std::move(*captured);
        const u32 id = PortraitId(*own);
        std::string kept = "not kept: no face";
        if (key) {
            const std::filesystem::path path = PortraitCachePath(PortraitCacheFolder(), *key);
            // Cleared first so that an older error is not reported for this save; EIO stands in
            // when the save fails without setting one.
            errno = 0;
            if (SavePortrait(path, *own)) {
                kept = path.string();
            } else {
                const int error = errno != 0 ? errno : EIO;
                kept = "not kept: " + path.string() + " cannot be written";
                // Only the warning depends on this call; the info line below tells of the failure
                // each time.
                if (Platform::FirstFailedWrite(path.string())) {
                    LOG_WARNING("Debug", "Quillmoor party portraits: cannot write {} ({})", path.string(),
                                Platform::ErrorText(error));
                }
            }
        }
        LOG_INFO("Debug", "Quillmoor party portraits: took the character's portrait from the status page ({:08x}; {})",
                 id, kept);
    }
    {
        const std::lock_guard lock(own_view_mutex);
        // Copied at every portrait tick, so OwnPortrait can answer other threads without touching
        // the game thread's `own`.
        own_view = own;
    }
    SendOwnPortrait(now);
}

void TakePortraitPart(std::span<const u8> bytes) {
    const std::optional<PortraitPart> part = DecodePortraitPart(bytes);
    if (!part) {
        return;
    }
    // A part with a count of 0 says that the member has no portrait. Any other count goes to the
    // assembler, which gives a picture only when it is whole; until then the store and the views
    // stay unchanged.
    if (part->count != 0) {
        std::optional<u32> came;
        {
            const std::lock_guard lock(portraits_mutex);
            if (std::optional<PortraitPicture> whole = portrait_assembler.Take(*part)) {
                came = party_portraits.Take(part->member, std::move(*whole)).id;
                // Slots first, then the views: publishing first would show the slots' previous
                // pixels and versions.
                RefreshSlotsLocked();
                PublishPortraitsLocked();
            }
        }
        // Logged after the lock is released, from the id copied out above.
        if (came) {
            LOG_INFO("Debug", "Quillmoor party portraits: {}'s portrait came ({:08x})", part->member, *came);
        }
        return;
    }
    const std::lock_guard lock(portraits_mutex);
    // For a member without a stored picture the message changes nothing, so the views are not
    // published again.
    if (party_portraits.Has(part->member)) {
        LOG_INFO("Debug", "Quillmoor party portraits: {} has no portrait any more", part->member);
        party_portraits.Forget(part->member);
        RefreshSlotsLocked();
        PublishPortraitsLocked();
    }
}

void TakePeerPortraitPart(std::span<const u8> payload, const std::string& sender_name) {
    const std::optional<PortraitPart> part = DecodePortraitPart(payload);
    // A part counts only when it names its own sender, so a peer cannot replace or remove another
    // member's portrait. An unknown sender, with an empty name, is refused as well.
    if (!part || sender_name.empty() || part->member != sender_name) {
        return;
    }
    TakePortraitPart(payload);
}

// Cuts the server's whole body into the same parts that peers send, so both sources share one path
// through the assembler. An empty body becomes the "no portrait" message.
void TakeServerPortrait(const std::string& member, u32 id, std::span<const u8> bytes) {
    if (bytes.empty()) {
        TakePortraitPart(EncodePortraitNone(member));
        return;
    }
    // Rounds up: with parts of 1000 bytes, a body of 2500 gives (2500 + 999) / 1000 = 3 parts, the
    // last holding 500. A body needing too many parts is dropped whole, before any part is taken.
    const std::size_t count = (bytes.size() + kPortraitPartBytes - 1) / kPortraitPartBytes;
    if (count > kPortraitMessagePartsMost) {
        return;
    }
    for (std::size_t index = 0; index < count; ++index) {
        const std::size_t first = index * kPortraitPartBytes;
        const std::span<const u8> piece = bytes.subspan(first, std::min(kPortraitPartBytes, bytes.size() - first));
        TakePortraitPart(EncodePortraitPart({member, id, static_cast<u8>(index), static_cast<u8>(count),
                                             std::vector<u8>(piece.begin(), piece.end())}));
    }
}

bool ShowPartyPortrait(s32 slot, const std::string& member) {
    // Checked while still signed; after the cast below, -1 would turn into a huge slot number.
    if (slot < 0 || slot > 3) {
        return false;
    }
    const std::lock_guard lock(portraits_mutex);
    const u32 before = party_portraits.Version(static_cast<u32>(slot));
    const bool shown = party_portraits.Show(static_cast<u32>(slot), member);
    // Publishing rounds every stored picture again, so it is done only when the slot's version
    // moved.
    if (party_portraits.Version(static_cast<u32>(slot)) != before) {
        PublishPortraitsLocked();
    }
    return shown;
}

OffscreenModelState OffscreenPortraitModel() {
    const std::lock_guard lock(offscreen_view_mutex);
    return offscreen_view;
}

std::optional<PortraitPicture> OwnPortrait() {
    const std::lock_guard lock(own_view_mutex);
    return own_view;
}

std::size_t PendingPortraitsOf(std::string_view member) {
    const std::lock_guard lock(portraits_mutex);
    // Counts what the assembler still holds for the member; 0 for a member it does not know.
    const auto it = portrait_assembler.members.find(member);
    return it == portrait_assembler.members.end() ? 0 : it->second.size();
}

void ResetPortraitsForTest() {
    {
        const std::lock_guard lock(portraits_mutex);
        party_portraits = {};
        portrait_assembler = {};
        face_capture = {};
        // The views are withdrawn while the list of published names still exists; clearing it
        // first would leave their pictures behind.
        for (const std::string& member : published_members) {
            SetMemberPortrait(member, std::nullopt);
        }
        published_members.clear();
        for (s32 slot = 0; slot < 4; ++slot) {
            SetPortraitSlot(slot, std::nullopt);
        }
    }
    // From here on it is the game thread's own state, reset without a lock, so no tick may run at
    // the same time.
    own.reset();
    own_key.reset();
    portrait_sender = {};
    portrait_logged.reset();
    ticked_at = 0;
    ticked_once = false;
    offscreen = {};
    SetOffscreenPortraitWanted(false);
    {
        const std::lock_guard lock(offscreen_view_mutex);
        offscreen_view = {};
    }
    const std::lock_guard lock(own_view_mutex);
    own_view.reset();
}

} // namespace Core::Quillmoor::Coop

namespace Core::Quillmoor {

void TakeStatusModelImage(std::span<const u8> image, s32 width, s32 height) {
    // Images count only while the off-screen model is in its read-back. The sizes are checked
    // while signed, before the casts to unsigned below.
    if (!OffscreenPortraitWanted() || width <= 0 || height <= 0) {
        return;
    }
    std::optional<PortraitPicture> face =
        FacePortraitFromModel(image, static_cast<u32>(width), static_cast<u32>(height));
    if (!face) {
        return;
    }
    // The face is cut out before the lock is taken, which keeps the image work from holding up the
    // game thread. The time given to the capture is what TickPartyPortraits later measures
    // settling against.
    const s64 now = Coop::SteadyMilliseconds();
    const std::lock_guard lock(Coop::portraits_mutex);
    Coop::face_capture.Take(std::move(*face), now);
}

} // namespace Core::Quillmoor
