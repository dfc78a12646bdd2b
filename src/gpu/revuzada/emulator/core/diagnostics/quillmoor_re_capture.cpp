/*
 * Turns the registers at a trace site, and the guest memory they point to, into JSON members
 * appended to an entry that the caller has already begun, and owns the file those lines go to.
 * WriteGroupObjects picks the writer from the site's group; a writer often looks at the site id
 * too, because the same object sits in different registers at different sites. Guest memory is
 * read through helpers that turn unreadable bytes into zero, so a bad pointer costs a value and
 * not the game. The entry writers touch only the stream they are given; the capture file, its path
 * and its mutex are shared state used by the open, close and line functions.
 */
#include "emulator/core/diagnostics/quillmoor_re_capture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "emulator/core/diagnostics/quillmoor_re_tracer.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/party/quillmoor_join.h"
#include "emulator/core/party/quillmoor_join_session.h"

namespace Core::Quillmoor::Coop {

// OpenCapture and CloseCapture change the stream and the path together under capture_mutex. The
// path is empty after a failed open or a close, but stays set after a write error until one of
// those two runs again.
std::ofstream capture_file;
std::string capture_path;
std::mutex capture_mutex;

namespace {

// Game image offsets.
constexpr u64 kReloadStateSlot = 0x553D6D0;
// The slots are offsets of 64-bit pointers inside the image, not of the objects themselves, so a
// reader must load the slot first (ImagePointer does that) and then test the result with Null.
constexpr u64 kLocalStateSlot = 0x553E878;
constexpr u64 kGlobalStateSlot = 0x5556678;
constexpr u64 kOnlineStateSlot = 0x56C7048;
// Role rows are 0x80 bytes apart, and kRoleMask is simply the field at +4 of row 0. The mask of
// role 2 is therefore at 0x553D754 + 2 * 0x80 = 0x553D854. WriteSummonBuild reaches the same field
// as row + 4, so both constants have to move together.
constexpr u64 kRoleTable = 0x553D750;
constexpr u64 kRoleMask = 0x553D754;
constexpr u64 kRoleRow = 0x80;
// A row holds an enable byte at +0 and a float of seconds at +4. Role 3 has its row at 0x556E560 +
// 3 * 12 = 0x556E584.
constexpr u64 kRoleDelayTable = 0x556E560;
constexpr u64 kRoleDelayRow = 12;
// Inclusive bound: roles 0 to 33 have a row, which makes 34 rows. Both users compare with it
// before they form an address.
constexpr u32 kLastRole = 33;

// Walk bounds.
constexpr int kMostFrames = 8;
constexpr u64 kMostFrameGap = 0x100000;
// The step limits end a walk over guest links that loop back or are changing while they are read.
// Without them a damaged tree or list would hang the thread that hit the trace site.
constexpr int kMostTreeSteps = 64;
constexpr int kMostNameCharacters = 36;
constexpr u64 kMostSummonTypes = 16;
constexpr int kMostEffectNodes = 512;
// A node is skipped when at least one of these bits (0, 1, 18, 19 and 31) is set, not only when
// they are all set.
constexpr u32 kSkippedEffectFlags = 0x800C0003;

// True for zero and also for small values below kPointerFloor, so a count or an id that happens to
// sit in a pointer register is not followed as an address.
bool Null(u64 pointer) {
    return pointer < kPointerFloor;
}

/// The value at base + offset; 0 when the sum passes 2^64 - 1 or the bytes are not readable.
template <typename T>
T Read(u64 base, u64 offset = 0) {
    // The first test catches a sum that wrapped round, the second a value whose last bytes would
    // pass the top. For a u64, 0xFFFFFFFFFFFFFFF8 passes both tests and 0xFFFFFFFFFFFFFFF9 does
    // not. A zero in the capture can thus mean a stored zero or unreadable bytes; code that must
    // tell them apart calls ReadGame directly.
    const u64 address = base + offset;
    if (address < base || address > ~u64{0} - (sizeof(T) - 1)) {
        return T{};
    }
    return ReadGame<T>(address).value_or(T{});
}

/// The value at base - back, 0 when base is below back.
template <typename T>
T ReadBelow(u64 base, u64 back) {
    // Used for stack values at a fixed distance below rbp. The comparison comes first because the
    // unsigned subtraction would wrap: a base of 0x20 with a distance of 156 gives 0 without a
    // read.
    return base < back ? T{} : Read<T>(base - back);
}

// Tests a whole range at once, so a writer can leave out a group of fields when the object is not
// fully mapped. Read, by contrast, would print each of those fields as zero.
bool Readable(u64 address, u64 length) {
    return !Null(address) && HasMemoryAccess(address, length, MemoryProt::Read);
}

u32 Low32(u64 value) {
    return static_cast<u32>(value);
}
// Only the low half of the register counts for a 32-bit argument or result. With
// 0x00000000FFFFFFFF this gives -1, while Low32 gives 4294967295; choose by whether the value can
// be negative.
s32 Signed32(u64 value) {
    return static_cast<s32>(static_cast<u32>(value));
}
// For byte-sized flags and results, where the calling convention leaves the higher bits undefined.
// A register holding 0x7F00 reads as 0 here, though the full register is not zero.
u8 Low8(u64 value) {
    return static_cast<u8>(value);
}

/// The 64-bit pointer at an image offset; 0 without an image base.
u64 ImagePointer(u64 offset) {
    // The base is tested because, with a base of 0, the offset alone would be read as an absolute
    // address.
    return image_base == 0 ? 0 : Read<u64>(image_base, offset);
}

/// The return address lies inside the game image.
bool InImage(u64 address) {
    // The lower bound is tested before the subtraction, which would wrap for an address under the
    // base. The end is exclusive, and without an image base no address counts as inside.
    return image_base != 0 && address >= image_base && address - image_base < MemoryPatcher::g_eboot_image_size;
}

// Copies the first four bytes of the vector register, where the calling convention passes a single
// float argument. A memcpy reads the bits without breaking the aliasing rules.
float LowLane(const GuestRegisterSnapshot& s, int vector) {
    float value;
    std::memcpy(&value, s.ymm[vector], sizeof(value));
    return value;
}

/// The members of one JSON object (or of the entry's top level): each key after
/// the first of an object starts with a comma; at the top level every key does.
class Members {
public:
    // Pass true for first only when the caller has just written the opening brace itself, as
    // WriteUseItemState does before WritePlayerItemState. With the default, the first key starts
    // with a comma, so the stream must already hold a member.
    explicit Members(std::ostream& out, bool first = false) : out_{out}, first_{first} {}

    // Writes the key and the colon only; exactly one value has to follow, either from a method
    // here or through stream(). Keys go out without escaping, so they must be plain text with no
    // quotes or backslashes.
    Members& Key(std::string_view key) {
        out_ << (first_ ? "\"" : ",\"") << key << "\":";
        first_ = false;
        return *this;
    }
    Members& Hex(std::string_view key, u64 value) {
        Key(key);
        WriteHex(out_, value);
        return *this;
    }
    Members& Int(std::string_view key, s64 value) {
        Key(key);
        out_ << value;
        return *this;
    }
    Members& Uint(std::string_view key, u64 value) {
        Key(key);
        out_ << value;
        return *this;
    }
    Members& Bool(std::string_view key, bool value) {
        Key(key);
        out_ << (value ? "true" : "false");
        return *this;
    }
    Members& Float(std::string_view key, float value) {
        Key(key);
        WriteFloat(out_, value);
        return *this;
    }
    Members& Text(std::string_view key, std::string_view value) {
        Key(key);
        WriteText(out_, value);
        return *this;
    }
    /// `"key":{` ; the members that follow belong to the new object.
    Members& Open(std::string_view key) {
        Key(key);
        out_ << '{';
        first_ = true;
        return *this;
    }
    // No depth is kept, so every Open needs its own Close. The closed object is itself a member of
    // the one around it, which is why the next key gets a comma again, even when the closed object
    // was empty.
    Members& Close() {
        out_ << '}';
        first_ = false;
        return *this;
    }
    Members& HexArray(std::string_view key, std::initializer_list<u64> values) {
        Key(key);
        out_ << '[';
        bool first = true;
        for (const u64 value : values) {
            out_ << (first ? "" : ",");
            WriteHex(out_, value);
            first = false;
        }
        out_ << ']';
        return *this;
    }
    template <typename T>
    Members& NumberArray(std::string_view key, std::initializer_list<T> values) {
        Key(key);
        out_ << '[';
        bool first = true;
        for (const T value : values) {
            // The unary plus promotes byte-sized types to int, so a u8 of 65 prints as 65 and not
            // as the letter A.
            out_ << (first ? "" : ",") << +value;
            first = false;
        }
        out_ << ']';
        return *this;
    }
    std::ostream& stream() { return out_; }

private:
    std::ostream& out_;
    // Knows only about keys written through this object. A helper that writes to the same stream
    // with its own Members starts with a comma, so it may be called inside an open object only
    // after that object has a first key.
    bool first_;
};

// Splits a packed map into its four bytes, highest first: 0x18010000 becomes [24,1,0,0].
void MapParts(Members& m, std::string_view key, u32 map) {
    m.NumberArray<u32>(key, {map >> 24, (map >> 16) & 0xFF, (map >> 8) & 0xFF, map & 0xFF});
}

// The offset from the image base stays the same when the image is loaded elsewhere, so callers can
// be compared between runs. The member is left out for an address outside the image.
void CallerOffset(Members& m, u64 back) {
    if (InImage(back)) {
        m.Hex("caller_offset", back - image_base);
    }
}

// Relaxed order is enough, as only the number itself is reported and no other data is read on the
// strength of it.
s32 ObservedSosArea() {
    return static_cast<s32>(observed_sos_area.load(std::memory_order_relaxed));
}

// ---- SOS, matching and summon sites ----------------------------------------

void WriteValidityDispatch(std::ostream& out, const GuestRegisterSnapshot& s) {
    // Follows object, vtable and the entry at 0x628 (slot 197 of 8-byte entries), testing each
    // pointer before using it. A break in the chain leaves the later values at 0x0 but still
    // writes their keys.
    const u64 vtable = Null(s.rbx) ? 0 : Read<u64>(s.rbx);
    const u64 function = Null(vtable) ? 0 : Read<u64>(vtable, 0x628);
    Members m(out);
    m.Open("validity_dispatch").Hex("player", s.rbx).Hex("vtable", vtable).Hex("function", function);
    if (InImage(function)) {
        m.Hex("function_offset", function - image_base);
    }
    m.Close();
}

void WriteValidityCode(std::ostream& out, const GuestRegisterSnapshot& s) {
    Members(out)
        .Open("validity_code")
        .Int("previous", Signed32(s.r15))
        .Int("current", Signed32(s.rax))
        .Hex("object", s.r14)
        .Hex("source", s.rbx)
        .Close();
    WriteQwords(out, "condition_qwords", s.r14, 6);
}

void WriteSosEvent(std::ostream& out) {
    const u64 global = GetGlobalState();
    Members m(out);
    m.Open("sos_event").Hex("global_state", global);
    if (!Null(global)) {
        m.Hex("warp_1520", Read<u8>(global, 0x1520))
            .Hex("menu_1544", Read<u8>(global, 0x1544))
            .Hex("transition_1547", Read<u8>(global, 0x1547))
            .Hex("active_1578", Read<u8>(global, 0x1578));
    }
    m.Close();
    WritePlacementState(out, global);
}

/// The return addresses of the saved frame pointers from rbp: at most 8, each
/// next frame above the last by at most 1 MiB.
void WriteFrameChain(Members& m, u64 frame) {
    m.Key("frame_chain").stream() << '[';
    if (Readable(frame, 16)) {
        WriteHex(m.stream(), Read<u64>(frame, 8));
        for (int count = 1; count < kMostFrames; ++count) {
            const auto next = ReadGame<u64>(frame);
            // On x86-64 a caller's frame lies above the current one, so a saved pointer at or
            // below this frame ends the walk; that also rules out loops and keeps the subtraction
            // from wrapping. When even the first frame is unreadable, the result is an empty
            // array.
            if (!next || *next <= frame || *next - frame > kMostFrameGap || !Readable(*next, 16)) {
                break;
            }
            frame = *next;
            m.stream() << ',';
            WriteHex(m.stream(), Read<u64>(frame, 8));
        }
    }
    m.stream() << ']';
}

void WriteSosStatus(std::ostream& out, const TraceSite& site, const GuestRegisterSnapshot& s) {
    Members m(out);
    m.Open("sos_status").Hex("object", s.rbx).Int("observed_sos_area", ObservedSosArea());
    // These values are read from the stack below rbp at distances that belong to this one site; at
    // other sites the same offsets would hold unrelated data.
    if (site.name == "SosStatus.NativeResult") {
        m.Int("primary_present", ReadBelow<s32>(s.rbp, 156))
            .Int("primary_value", ReadBelow<s32>(s.rbp, 144))
            .Int("secondary_present", ReadBelow<s32>(s.rbp, 132))
            .Int("secondary_value", ReadBelow<s32>(s.rbp, 120))
            .Uint("event_bits", ReadBelow<u8>(s.rbp, 108));
    }
    m.Close();
    // Only the update site carries the three hook records below. They are global records of the
    // latest hook outcome, not values derived from this site's registers. The same Members can go
    // on after Close, as its next key starts with a comma at the entry's top level.
    if (TraceSiteId(site) != kSosStatusUpdateSite) {
        return;
    }
    {
        const PreMatchGuestWarp& r = pre_match_guest_warp;
        m.Open("pre_match_guest_warp")
            .Text("result", r.result)
            .Hex("state", r.global_state)
            .Hex("current_map", r.current_map)
            .Hex("target_map", r.target_map)
            .Hex("selected_map", r.selected_map)
            .Int("multi_play_state", r.session_kind)
            .Bool("placement_written", r.placement_written)
            .Bool("select_result", r.select_result != 0)
            .Bool("responder_resume_armed", r.responder_armed)
            .Int("transition_result", r.transition_result)
            .Close();
    }
    {
        const ResponderResume& r = responder_resume;
        m.Open("responder_resume")
            .Text("result", r.result)
            .Hex("target_map", r.target_map)
            .Hex("current_map", r.current_map)
            .Int("target_area", static_cast<s32>(r.target_area))
            .Int("current_area", static_cast<s32>(r.current_area))
            .Hex("state", r.global_state)
            .Hex("multi_play", r.matching_state)
            .Int("multi_play_state", r.session_kind)
            .Hex("matching_controller", r.matching_controller)
            .Hex("player", r.player)
            .Uint("ready_observations", r.ready_observations)
            .Uint("attempts", r.attempts)
            .Bool("effect_active", r.effect_active)
            .Bool("native_result", r.native_result)
            .Close();
    }
    {
        const DeferredSummonReload& r = deferred_summon_reload;
        m.Open("deferred_summon_reload")
            .Text("result", r.result)
            .Hex("target_map", r.target_map)
            .Hex("current_map", r.current_map)
            .Bool("summon_reload_started", r.reload_started)
            .Close();
    }
}

void WriteCrossMapGuestHandoff(std::ostream& out) {
    // Takes everything from the handoff record and nothing from the registers. Some keys differ
    // from the field names: received_map is target_map, selected_map is requested_map and
    // transported_host is received_valid, so renaming a field must not rename its key by accident.
    const GuestPlacementHandoff& r = guest_placement_handoff;
    Members(out)
        .Open("cross_map_guest_handoff")
        .Text("result", r.result)
        .Hex("object", r.object)
        .Hex("state", r.global_state)
        .Hex("current_map", r.current_map)
        .Hex("received_map", r.target_map)
        .Hex("selected_map", r.requested_map)
        .Bool("transported_host", r.received_valid != 0)
        .Bool("placement_refreshed", r.placement_written)
        .Bool("select_result", r.select_result != 0)
        .Bool("summon_reload_armed", r.reload_armed)
        .Int("transition_result", r.transition_result)
        .Close();
    WritePlacementState(out, r.global_state);
}

// The first four integer argument registers carry position, orientation, matching key and map. The
// object that holds the placement comes as a parameter because it is in r8 for group 28 and in rax
// for group 29.
void WriteReceivedPlacement(std::ostream& out, const GuestRegisterSnapshot& s, u64 holder) {
    WriteFloatVector(out, "received_position", s.rdi);
    WriteFloatVector(out, "received_orientation", s.rsi);
    WriteU32(out, "matching_key", s.rdx);
    WriteMapId(out, "received_map_id", s.rcx);
    WritePlacementState(out, holder);
}

void WritePlacementRecord(Members& m, std::string_view key, const SummonPlacementDescriptor& d) {
    m.Open(key)
        .Hex("packed_region", d.map)
        .Int("area", static_cast<s32>(d.area))
        .Float("x", d.x)
        .Float("y", d.y)
        .Float("z", d.z)
        .Float("heading", d.heading)
        .Close();
}

/// The summon-candidate members of the constructed candidate C (site 32).
void WriteConstructedCandidate(Members& m, u64 candidate) {
    m.Hex("constructed_candidate", candidate);
    if (Null(candidate)) {
        return;
    }
    // The role byte is sign-extended here, so 0xFF prints as -1. Role bytes read from a decoded or
    // prepared object are printed unsigned and would show 255.
    m.Int("role_code", static_cast<s8>(Read<u8>(candidate, 8)))
        .Hex("account_token", Read<u64>(candidate, 0xC))
        .Uint("user_id", Read<u32>(candidate, 0x14))
        .Hex("character_id", Read<u64>(candidate, 0x18))
        .HexArray("candidate_identity", {Read<u64>(candidate, 0x20), Read<u64>(candidate, 0x28)})
        .Hex("candidate_observer", Read<u64>(candidate, 0xF0))
        .Int("candidate_area", Read<s32>(candidate, 0x98))
        .Uint("candidate_generation", Read<u8>(candidate, 0xEC))
        .Uint("candidate_available_count", Read<u8>(candidate, 0xED))
        .Uint("candidate_stale_count", Read<u8>(candidate, 0xEE));
}

/// The key k in the game's ordered tree whose header is at [status+0x10].
void WriteQueueLookup(Members& m, u64 status, u32 key) {
    const u64 header = Read<u64>(status, 0x10);
    if (Null(header)) {
        return;
    }
    // An ordered search from the node at header + 8: the smaller child is at +0, the larger at
    // +0x10, the key at +0x20 and the value at +0x28. Looking for 7 at a node with key 5 goes on
    // to the pointer at +0x10. A key that is not found writes no member, which differs from a
    // found entry whose value is 0x0.
    u64 node = Read<u64>(header, 8);
    for (int step = 0; step < kMostTreeSteps && !Null(node); ++step) {
        // A non-zero byte at +0x19 marks the end node, which has no key to compare. It is tested
        // before the key so that the end node is never reported as a match.
        const auto end = ReadGame<u8>(node + 0x19);
        if (end && *end != 0) {
            return;
        }
        const u32 node_key = Read<u32>(node, 0x20);
        if (node_key == key) {
            const u64 value = Read<u64>(node, 0x28);
            m.Hex("queue_existing", value);
            if (!Null(value)) {
                m.Uint("queue_existing_22", Read<u8>(value, 0x22)).Uint("queue_existing_23", Read<u8>(value, 0x23));
            }
            return;
        }
        const auto child = ReadGame<u64>(node_key < key ? node + 0x10 : node);
        if (!child) {
            return;
        }
        node = *child;
    }
}

/// The printable characters (0x20 to 0x7e) at the address, up to the first
/// unreadable or other byte, at most 36.
std::string PrintableName(u64 address) {
    std::string name;
    for (int i = 0; i < kMostNameCharacters; ++i) {
        const auto c = ReadGame<u8>(address + static_cast<u64>(i));
        if (!c || *c < 0x20 || *c > 0x7E) {
            break;
        }
        name.push_back(static_cast<char>(*c));
    }
    return name;
}

// ---- item, bell, warp, respawn and world-state sites -----------------------

/// The player has the host's special effect 9001 active.
bool HostEffect9001(u64 player) {
    return !Null(player) && HasPlayerEffect(player, 9001);
}

} // namespace

// ---- the capture file ------------------------------------------------------

bool OpenCapture(const std::string& path) {
    const std::lock_guard lock(capture_mutex);
    // Closing a stream with no open file sets its fail bit, and a failed write leaves the bad bit
    // set. The clear() drops both, so the test after open() reflects this open only. An existing
    // file at the path is emptied.
    capture_file.close();
    capture_file.clear();
    capture_file.open(path, std::ios::binary | std::ios::trunc);
    capture_path = capture_file ? path : std::string();
    return static_cast<bool>(capture_file);
}

void CloseCapture() {
    const std::lock_guard lock(capture_mutex);
    capture_file.close();
    capture_file.clear();
    capture_path.clear();
}

// Takes no lock itself: the caller must hold capture_mutex, so that the file cannot be closed or
// replaced between the test and the write, and locking this non-recursive mutex again here would
// deadlock. The line is written as given, so it has to bring its own newline, as CaptureHeader's
// does.
bool WriteCaptureLine(std::string_view line) {
    if (!capture_file.is_open() || !capture_file.good()) {
        return false;
    }
    capture_file.write(line.data(), static_cast<std::streamsize>(line.size()));
    // Flushing each line hands it to the system at once, so earlier entries outlive a crash of the
    // process, and a full disk shows up at this line and not at a later one.
    capture_file.flush();
    if (capture_file.good()) {
        return true;
    }
    // A full disk or a lost file: the capture ends here, the game goes on.
    LOG_ERROR("Debug", "Could not write Quillmoor RE capture {}; the capture is closed", capture_path);
    capture_file.close();
    // From here on the first test of this function fails, so the error is logged once and later
    // lines are dropped quietly until OpenCapture clears the state.
    capture_file.setstate(std::ios::badbit);
    return false;
}

std::string CaptureHeader(u64 base, u64 process_id) {
    // The table holds pointers, so the flags are read while the header is being built. A patch
    // installed after that is not reflected in this header. The table's order is also the order of
    // the keys.
    const std::pair<std::string_view, const bool*> flags[] = {
        {"negative_area_patch", &negative_area_patch_installed},
        {"area_flag_patch", &area_flag_patch_installed},
        {"responder_bell_area_patch", &responder_bell_area_patch_installed},
        {"responder_bell_common_patch", &responder_bell_common_patch_installed},
        {"active_bell_negative_area_patch", &active_bell_negative_area_patch_installed},
        {"active_bell_area_flag_patch", &active_bell_area_flag_patch_installed},
        {"responder_search_negative_area_patch", &responder_search_negative_area_patch_installed},
        {"sos_status_area_patch", &sos_status_area_patch_installed},
        {"summon_candidate_area_patch", &summon_candidate_area_patch_installed},
        {"summon_build_area_patch", &summon_build_area_patch_installed},
        {"summon_build_world_state_patch", &summon_build_world_state_patch_installed},
        {"summon_build_negative_event_patch", &summon_build_negative_event_patch_installed},
        {"stage_transition_keep_matching_patch", &stage_transition_keep_matching_patch_installed},
        {"summon_build_host_placement_hook", &summon_build_host_placement_hook_installed},
        {"cross_map_guest_handoff_hook", &cross_map_guest_handoff_hook_installed},
        {"summon_reload_state_hook", &summon_reload_state_hook_installed},
        {"deferred_summon_reload_hook", &deferred_summon_reload_hook_installed},
        {"healing_fountain_host_availability_hook", &healing_fountain_host_availability_hook_installed},
    };
    // The format leaves the JSON object open on purpose; the loop adds the flags and the closing
    // brace follows it. Doubled braces stand for one literal brace in fmt.
    std::string line = fmt::format(
        R"({{"type":"header","title":"CUSA99901","app_version":"01.09","image_base":"{:#x}","process_id":{},"site_count":{})",
        base, process_id, kTraceSiteCount);
    for (const auto& [key, flag] : flags) {
        line += fmt::format(",\"{}\":{}", key, *flag);
    }
    line += "}\n";
    return line;
}

// ---- encodings -------------------------------------------------------------

void WriteHex(std::ostream& out, u64 value) {
    // Hex values are JSON strings, since JSON has no hex numbers. This also keeps all 64 bits in
    // readers that store numbers as doubles, which are exact only up to 2^53. A value of 255
    // becomes "0xff".
    out << fmt::format("\"{:#x}\"", value);
}

void WriteText(std::ostream& out, std::string_view text) {
    out << '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out << '\\' << c;
        } else if (byte < 0x20 || byte == 0x7F) {
            out << fmt::format("\\u{:04x}", byte);
        } else {
            out << c;
        }
    }
    out << '"';
}

void WriteFloat(std::ostream& out, float value) {
    // JSON has no form for NaN or infinity, so both become null and the line stays parseable.
    if (!std::isfinite(value)) {
        out << "null";
        return;
    }
    std::array<char, 32> text{};
    // Nine significant digits are enough to get the same float back when the text is parsed; 0.1f
    // prints as 0.100000001. The longest results, such as -1.17549435e-38, fit the 32-byte buffer
    // easily.
    std::snprintf(text.data(), text.size(), "%.9g", static_cast<double>(value));
    out << text.data();
}

// ---- shared writers --------------------------------------------------------

void WriteQwords(std::ostream& out, std::string_view key, u64 address, u64 count) {
    // A null address writes no member at all, while a readable start with unreadable parts still
    // yields count elements with 0x0 in the gaps. Element i therefore always stands for the bytes
    // at offset i * 8.
    if (Null(address)) {
        return;
    }
    out << ",\"" << key << "\":[";
    for (u64 i = 0; i < count; ++i) {
        out << (i == 0 ? "" : ",");
        const u64 offset = i * 8;
        WriteHex(out, address + offset < address ? 0 : Read<u64>(address, offset));
    }
    out << ']';
}

void WriteFloatVector(std::ostream& out, std::string_view key, u64 address) {
    if (Null(address)) {
        return;
    }
    out << ",\"" << key << "\":[";
    for (u64 i = 0; i < 4; ++i) {
        out << (i == 0 ? "" : ",");
        WriteFloat(out, Read<float>(address, i * 4));
    }
    out << ']';
}

void WriteU32(std::ostream& out, std::string_view key, u64 address) {
    if (Null(address)) {
        return;
    }
    Members(out).Hex(key, Read<u32>(address));
}

void WriteMapId(std::ostream& out, std::string_view key, u64 address) {
    if (Null(address)) {
        return;
    }
    const u32 map = Read<u32>(address);
    Members m(out);
    m.Hex(key, map);
    MapParts(m, std::string(key) + "_parts", map);
}

// Captures fixed windows of the object as raw qwords; the one at 0x14A0, for example, spans 5 * 8
// bytes and ends before 0x14C8. The keys are fixed too, so a second call within one entry would
// produce duplicate keys.
void WritePlacementState(std::ostream& out, u64 object) {
    WriteQwords(out, "global_qwords", object, 6);
    WriteQwords(out, "sos_placement_qwords", object + 0x14A0, 5);
    WriteQwords(out, "summoned_placement_qwords", object + 0x14D0, 5);
    WriteQwords(out, "warp_qwords", object + 0x1518, 3);
    WriteQwords(out, "received_placement_qwords", object + 0x1620, 6);
}

void WriteObjectState(std::ostream& out, u64 object) {
    if (Null(object)) {
        return;
    }
    Members(out)
        .Open("object")
        .Hex("state_54", Read<u32>(object, 0x54))
        .Hex("c8", Read<u64>(object, 0xC8))
        .Hex("d0", Read<u64>(object, 0xD0))
        .Hex("d8", Read<u32>(object, 0xD8))
        .Hex("e0", Read<u64>(object, 0xE0))
        .Hex("e8", Read<u32>(object, 0xE8))
        .Hex("ec", Read<u32>(object, 0xEC))
        .Hex("f0", Read<u8>(object, 0xF0))
        .Hex("f8", Read<u32>(object, 0xF8))
        .Close();
}

// Walks the character's effect list and keeps only the few multiplayer effects. It writes nothing
// without a character or a manager, and otherwise adds one member to whichever object is open, so
// it lands inside the caller's object before that object's Close and at the top level after it.
void WriteMultiplayerEffects(std::ostream& out, u64 character) {
    if (Null(character)) {
        return;
    }
    const auto manager = ReadGame<u64>(character + 0x1C8);
    if (!manager || Null(*manager)) {
        return;
    }
    const u64 e = *manager;
    Members m(out);
    m.Open("multiplayer_effects").Hex("manager", e).Hex("mask", Read<u32>(e, 0x20)).Key("entries");
    out << '[';
    bool first = true;
    u64 node = Read<u64>(e, 8);
    for (int count = 0; count < kMostEffectNodes && !Null(node); ++count) {
        const u64 next = Read<u64>(node, 0x58);
        const auto flags = ReadGame<u32>(node + 0x1C);
        const auto descriptor = ReadGame<u64>(node + 0x48);
        // Flags that cannot be read do not exclude a node; flags that are read and hold a skipped
        // bit do. The descriptor has to be readable, because the special state comes from it and
        // not from the node.
        if (!(flags && (*flags & kSkippedEffectFlags) != 0) && descriptor && !Null(*descriptor)) {
            const s32 id = Read<s32>(node, 0x40);
            const u16 special = Read<u16>(*descriptor, 0x156);
            // Either the id or the special state is enough. Id 9001 with special state 188 is
            // listed, id 9001 with special state 0 is not.
            if (id == 9003 || id == 9004 || special == 188 || special == 189 || special == 190) {
                out << (first ? "" : ",") << fmt::format(R"({{"effect_id":{},"special_state":{}}})", id, special);
                first = false;
            }
        }
        // A node that links to itself ends the walk at once; longer loops run into the
        // kMostEffectNodes limit.
        if (next == node) {
            break;
        }
        node = next;
    }
    // Closes the array and the object by hand, as the array was opened directly on the stream. The
    // Members object must not be used after this, since its comma state no longer matches the
    // text.
    out << "]}";
}

void WriteRoleSelectionMask(std::ostream& out, std::string_view key, s32 role) {
    // The unsigned conversion turns a negative role into a huge row, so the single comparison
    // rejects both ends: -1 becomes 4294967295, which is above 33.
    const u64 row = static_cast<u32>(role);
    if (row > kLastRole || image_base == 0) {
        return;
    }
    const u64 offset = kRoleMask + row * kRoleRow;
    // The four bytes of the mask must lie wholly inside the image, hence the + 4. When they don't,
    // the key is missing, so no false mask of 0 appears.
    if (offset + 4 > MemoryPatcher::g_eboot_image_size) {
        return;
    }
    Members(out).Hex(key, Read<u32>(image_base, offset));
}

void WritePlayerItemState(std::ostream& out, u64 character) {
    // The caller writes the opening brace before this call and the closing one after it. The
    // player key is written even for a null character, so members the caller adds afterwards can
    // safely begin with a comma.
    Members m(out, true);
    m.Hex("player", character);
    if (Null(character)) {
        return;
    }
    const u64 vtable = Read<u64>(character);
    m.Hex("vtable", vtable);
    if (!Null(vtable)) {
        m.Hex("vfunc_1c0", Read<u64>(vtable, 0x1C0)).Hex("vfunc_1c8", Read<u64>(vtable, 0x1C8));
    }
    m.Hex("entity_60", Read<u64>(character, 0x60))
        .Hex("handle_90", Read<u32>(character, 0x90))
        .Hex("active_goods", Read<u32>(character, 0x1C0))
        .Hex("resolved_goods", Read<u32>(character, 0x478))
        .Hex("override_goods", Read<u32>(character, 0x47C))
        .Hex("queued_goods", Read<u32>(character, 0x488))
        .Hex("item_state", Read<u32>(character, 0x490));
    WriteMultiplayerEffects(out, character);
}

void WriteStageWarpState(std::ostream& out, u64 state) {
    if (Null(state)) {
        return;
    }
    const u32 map = Read<u32>(state, 0xC);
    Members m(out);
    m.Open("stage_warp_state")
        .Hex("state", state)
        .Uint("request_active", Read<u8>(state, 8))
        .Hex("map_id", map);
    MapParts(m, "map_parts", map);
    // The field warp_fields_153c covers the two ids before it in one 8-byte read: with a respawn
    // point of 1 and an auxiliary id of 2 it shows 0x200000001, the low half being the respawn
    // point.
    m.Int("warp_info_id", Read<s32>(state, 0x10))
        .Int("mode_1538", Read<s32>(state, 0x1538))
        .Int("respawn_point_id_153c", Read<s32>(state, 0x153C))
        .Int("auxiliary_id_1540", Read<s32>(state, 0x1540))
        .Hex("warp_fields_153c", Read<u64>(state, 0x153C))
        .Uint("state_1592", Read<u8>(state, 0x1592))
        .Hex("transition_16f8", Read<u64>(state, 0x16F8))
        .Close();
}

// ---- SOS, matching and summon objects --------------------------------------

void WriteMatchingLeaveDecision(std::ostream& out, const TraceSite& site, const GuestRegisterSnapshot& s) {
    const u64 id = TraceSiteId(site);
    const u64 object = s.rdi;
    // The word at rsp is the return address only while nothing has been pushed since the call, so
    // a site of this group has to sit at a function's entry for the key to be true to its name.
    const u64 back = Read<u64>(s.rsp);
    const u64 reload = ImagePointer(kReloadStateSlot);
    Members m(out);
    m.Open("matching_leave_decision")
        .Hex("object", object)
        .Hex("return_address", back)
        .Hex("caller_offset", back >= image_base ? back - image_base : 0)
        .Hex("reload_state", reload)
        .Int("reload_phase", Null(reload) ? -1 : Read<s32>(reload, 0x84))
        .Hex("current_map", GetCurrentPackedMap());
    // The lengths end after the last field read: 648 is 0x280 + 8, 1032 is 0x400 + 8, and 1120 is
    // 0x400 plus the 12 qwords written at site 23. If site 20, 21 or 22 fails its own length test,
    // the last branch fails as well, because it asks for a longer range from the same address.
    if ((id == 20 || id == 21) && Readable(object, 648)) {
        m.Int("multi_play_state", Read<s32>(object, 0x124))
            .Int("multi_play_aux_state", Read<s32>(object, 0x120))
            .Hex("matching_controller", Read<u64>(object, 0x18))
            .Hex("stop_completion_task", Read<u64>(object, 0x280));
        if (id == 20) {
            // The player is reached through the pointer at +0x60 of the local state. The limit on
            // rbp further down, 0x10148, keeps rbp - 0x148 at 0x10000 or above, so the subtraction
            // cannot wrap.
            const u64 local = ImagePointer(kLocalStateSlot);
            const u64 player = Readable(local, 0x68) ? Read<u64>(local, 0x60) : 0;
            m.Hex("stage_uid", Low32(s.r13))
                .Hex("cached_stage_uid", Null(player) ? 0 : Read<u32>(player, 0x3F8))
                .Hex("stage_manager", s.rbp < 0x10148 ? 0 : Read<u64>(s.rbp - 0x148));
        }
    } else if (id == 22 && Readable(object, 1032)) {
        m.Hex("stop_reason", Low32(s.rsi))
            .Int("matching_state", Read<s32>(object, 0x118))
            .Int("controller_operation", Read<s32>(object, 0x3C0))
            .Hex("room_id", Read<u64>(object, 0x400));
    } else if (Readable(object, 1120)) {
        m.Hex("vtable", Read<u64>(object))
            .Int("matching_state", Read<s32>(object, 0x118))
            .Hex("room_id", Read<u64>(object, 0x400));
    }
    WriteFrameChain(m, s.rbp);
    m.Close();
    if (id == 23) {
        WriteQwords(out, "matching_leave_object_400", object + 0x400, 12);
    }
}

void WriteSummonCandidate(std::ostream& out, const TraceSite& site, const GuestRegisterSnapshot& s) {
    const u64 id = TraceSiteId(site);
    u64 wrapper = 0;
    u64 storage = 0;
    if (id == 28) {
        wrapper = s.rsi;
        storage = Null(s.rsi) ? 0 : Read<u64>(s.rsi, 8);
    } else if (id == 29 || id == 30) {
        storage = s.r15;
    }
    const u64 manager = id == 28 ? s.rdi : id == 40 ? s.rdx : id == 41 ? s.r14 : GetSummonManager();
    // The meaning of r12 depends on the site: the constructed candidate at sites 32 to 39, the
    // local identity pointer at 31 and the observer at 42. A new site id needs its own branch
    // before this value is used.
    const u64 c = s.r12;
    Members m(out);
    m.Open("summon_candidate")
        .Text("stage", site.name)
        .Hex("manager", manager)
        .Hex("wrapper", wrapper)
        .Hex("storage", storage);
    if (!Null(storage)) {
        m.Uint("decoded_size", Read<u16>(storage, 2))
            .Uint("role_code", Read<u8>(storage, 0x7A))
            .Hex("field_54", Read<u64>(storage, 0x54))
            .Hex("field_d4", Read<u32>(storage, 0xD4))
            .Hex("field_dc", Read<u64>(storage, 0xDC));
    }
    if (id == 32) {
        const u64 root = GetSummonManagerRoot();
        const u64 identity = s.rsp < kPointerFloor ? 0 : Read<u64>(s.rsp, 0x88);
        m.Hex("primary_node", s.r15);
        WriteConstructedCandidate(m, c);
        m.Hex("local_identity_pointer", identity);
        if (!Null(identity)) {
            m.HexArray("local_identity", {Read<u64>(identity), Read<u64>(identity, 8)});
        }
        m.Hex("manager_root", root);
        if (!Null(root)) {
            m.HexArray("manager_identity", {Read<u64>(root, 0xA68), Read<u64>(root, 0xA70)})
                .Int("manager_identity_state", Read<s32>(root, 0xA78))
                .Int("manager_area", Read<s32>(root, 0xA80))
                .Int("manager_gate_ac0", Read<s32>(root, 0xAC0))
                .Hex("manager_flags_b14", Read<u8>(root, 0xB14));
        }
    } else if (id == 31) {
        m.Int("manager_identity_state_register", Signed32(s.r15)).Hex("local_identity_pointer", c);
        const u64 summon_manager = GetSummonManager();
        if (!Null(summon_manager)) {
            m.Hex("primary_head", Read<u64>(summon_manager, 0x30))
                .Uint("primary_count", Read<u64>(summon_manager, 0x38));
        }
    } else if (id >= 33 && id <= 39) {
        m.Hex("constructed_candidate", c);
    } else if (id == 41) {
        // Takes the link at +8 of the list header, while WriteSummonSelection follows the one at
        // +0 from the same header, so the two writers can report different pending nodes. The item
        // is at +0x10 of the node, and the item's first qword is the candidate.
        const u64 list = Null(s.r14) ? 0 : Read<u64>(s.r14, 0x1A8);
        const u64 node = Null(list) ? 0 : Read<u64>(list, 8);
        const u64 pending = Null(node) ? 0 : Read<u64>(node, 0x10);
        m.Hex("pending_node", node)
            .Hex("pending_wrapper", pending)
            .Hex("constructed_candidate", Null(pending) ? 0 : Read<u64>(pending));
        if (!Null(s.r14)) {
            m.Uint("pending_count", Read<u64>(s.r14, 0x1B0));
        }
    } else if (id == 40) {
        m.Hex("constructed_candidate", s.r15);
        if (!Null(s.r15)) {
            m.Hex("candidate_observer_before_registration", Read<u64>(s.r15, 0xF0));
        }
    } else if (id == 42) {
        m.Hex("constructed_candidate", s.r14).Hex("interface", s.r15).Hex("observer", c);
        if (!Null(c)) {
            m.Hex("observer_callback", Read<u64>(c, 0x58));
        }
        m.Uint("observer_registered", Low8(s.rax));
    } else if (id == 30) {
        m.Hex("constructed_candidate", s.r14);
    }
    m.Close();
    // Only site 28 adds the local player's state. The size test makes sure that the 8-byte slot
    // lies wholly within the image. The effects follow after the Close, so here they are a
    // top-level member and not part of candidate_local_state.
    if (id != 28 || image_base == 0 || MemoryPatcher::g_eboot_image_size < kLocalStateSlot + 8) {
        return;
    }
    const u64 local = Read<u64>(image_base, kLocalStateSlot);
    const u64 player = Null(local) ? 0 : Read<u64>(local, 0x60);
    m.Open("candidate_local_state").Hex("root", local).Hex("player", player);
    if (!Null(player)) {
        const u64 effects = Read<u64>(player, 0x1C8);
        m.Hex("effects", effects);
        if (!Null(effects)) {
            m.Hex("effect_mask", Read<u32>(effects, 0x20));
        }
    }
    m.Close();
    WriteMultiplayerEffects(out, player);
}

void WriteSummonSelection(std::ostream& out, const TraceSite& site, const GuestRegisterSnapshot& s) {
    const u64 id = TraceSiteId(site);
    // The manager from the game state is the default; sites 43 and 56 replace it with the one in
    // their registers. The status stays 0 at sites that have none, and the status fields are then
    // left out.
    u64 manager = GetSummonManager();
    u64 status = 0;
    if (id == 43) {
        manager = s.rax;
        status = s.rbp < 0x106F0 ? 0 : Read<u64>(s.rbp - 0x6F0);
    } else if (id == 56) {
        manager = s.r12;
    } else if (id == 44) {
        status = s.r15;
    } else if (id == 53) {
        status = s.rdi;
    } else if (id == 54) {
        status = s.rbx;
    }
    const u64 matching = GetMatchingState();
    Members m(out);
    m.Open("summon_selection")
        .Text("stage", site.name)
        .Hex("manager", manager)
        .Hex("status", status)
        .Hex("matching_state", matching);
    if (!Null(matching)) {
        m.Int("matching_state_124", Read<s32>(matching, 0x124));
    }
    if (id == 43 || id == 44) {
        m.Hex("selection_mask", Low32(s.r13));
    }
    if (!Null(manager)) {
        const u64 head = Read<u64>(manager, 0x1A8);
        m.Hex("candidate_head", Read<u64>(manager, 0x30))
            .Uint("candidate_count", Read<u64>(manager, 0x38))
            .Hex("pending_head", head)
            .Uint("pending_count", Read<u64>(manager, 0x1B0))
            .Hex("request_handle", Read<u64>(manager, 0x138));
        if (!Null(head)) {
            // The list is a ring with a header node, so an empty list has a header whose first
            // link points back at itself. That case is reported as 0x0, and the header is not read
            // as if it were an item.
            const u64 first = Read<u64>(head);
            m.Hex("pending_first", first == head ? 0 : first);
            if (!Null(first) && first != head) {
                const u64 item = Read<u64>(first, 0x10);
                m.Hex("pending_item", item);
                if (!Null(item)) {
                    const u64 candidate = Read<u64>(item);
                    const u64 prepared = Read<u64>(item, 8);
                    m.Uint("pending_state", Read<u8>(item, 0x10))
                        .Hex("pending_candidate", candidate)
                        .Hex("pending_prepared", prepared);
                    if (!Null(candidate)) {
                        const s32 role = static_cast<s8>(Read<u8>(candidate, 8));
                        m.Int("pending_role_code", role);
                        WriteRoleSelectionMask(out, "pending_role_selection_mask", role);
                    }
                    if (!Null(prepared)) {
                        m.Uint("pending_prepared_role_code", Read<u8>(prepared, 0x22));
                    }
                }
            }
        }
    }
    // A matched item is laid out like a pending one, with the candidate at +0 and the prepared
    // object at +8, but it comes straight from rsi and not from the manager's list.
    if (id == 44 && !Null(s.rsi)) {
        const u64 candidate = Read<u64>(s.rsi);
        const u64 prepared = Read<u64>(s.rsi, 8);
        m.Hex("matched_item", s.rsi).Hex("matched_candidate", candidate).Hex("matched_prepared", prepared);
        if (!Null(candidate)) {
            const s32 role = static_cast<s8>(Read<u8>(candidate, 8));
            m.Int("matched_role_code", role);
            WriteRoleSelectionMask(out, "matched_role_selection_mask", role);
        }
        if (!Null(prepared)) {
            m.Uint("matched_prepared_role_code", Read<u8>(prepared, 0x22));
        }
    }
    if (!Null(status)) {
        m.Uint("queued_count", Read<u64>(status, 0x78))
            .Int("request_state_88", Read<s32>(status, 0x88))
            .Int("active_request_id", Read<s32>(status, 0x90));
    }
    if (id == 55) {
        m.Uint("target_id", Low32(s.rdi)).Uint("session_id", Low32(s.rsi)).Hex("request_context", s.rdx);
    } else if (id == 56) {
        m.Hex("allocated_handle", s.rax);
    } else if (id == 53) {
        const u64 queue = s.rsi;
        m.Hex("queue_object", queue);
        // The length covers the key at +0 and the whole name field: 0x24 plus the 36 characters
        // that PrintableName reads at most is 0x48.
        if (Readable(queue, 0x48)) {
            const u32 key = Read<u32>(queue);
            m.Uint("queue_key", key).Text("queue_name", PrintableName(queue + 0x24));
            if (!Null(status)) {
                WriteQueueLookup(m, status, key);
            }
        }
    }
    m.Close();
}

void WriteSummonBuild(std::ostream& out, const TraceSite& site, const GuestRegisterSnapshot& s) {
    const u64 id = TraceSiteId(site);
    const u64 prepared = id == 45 ? s.rsi : id == 50 ? s.r15 : (id == 51 || id == 52) ? s.rbx : s.r8;
    Members m(out);
    m.Open("summon_build").Text("stage", site.name).Hex("prepared", prepared);
    if (id == 45) {
        const HostPlacementRewrite& r = host_placement_rewrite;
        // The rewrite record is kept from the last rewrite, so it is shown only when it belongs to
        // the object being built now. Without the comparison, an older build's placement would be
        // credited to this one.
        if (r.prepared == prepared) {
            m.Open("host_placement_rewrite").Text("result", r.result);
            WritePlacementRecord(m, "candidate", r.prepared_descriptor);
            WritePlacementRecord(m, "host", r.local);
            m.Close();
        }
        m.Hex("status", s.rdi).Uint("destructive_reject", Low8(s.rdx));
        if (!Null(s.rdi)) {
            m.Int("status_extra_players", Read<s32>(s.rdi, 0x1C8));
        }
        const u64 matching = GetMatchingState();
        m.Hex("matching_state", matching);
        if (!Null(matching)) {
            m.Int("matching_state_124", Read<s32>(matching, 0x124));
        }
        // This is the same object that WriteMatchingLeaveDecision reports as reload_state; here it
        // is read for its capacity at +0xC.
        const u64 rules = ImagePointer(kReloadStateSlot);
        m.Hex("session_rules", rules);
        if (!Null(rules)) {
            m.Int("session_capacity", Read<s32>(rules, 0xC));
        }
        const u64 global = ImagePointer(kGlobalStateSlot);
        // WriteStageWarpState prints this same pointer at 0x16F8 as transition_16f8, and the byte
        // at 0x1592 as state_1592. A changed offset has to be updated in both writers.
        const u64 population = Null(global) ? 0 : Read<u64>(global, 0x16F8);
        m.Hex("global_state", global)
            .Uint("online_ready", Null(global) ? 0 : Read<u8>(global, 0x1592))
            .Hex("population", population);
        if (!Null(population)) {
            m.Int("population_08", Read<s32>(population, 8))
                .Int("population_0c", Read<s32>(population, 0xC))
                .Int("population_10", Read<s32>(population, 0x10))
                .Int("population_14", Read<s32>(population, 0x14))
                .Int("population_request_98", Read<s32>(population, 0x98));
        }
        const u64 local = ImagePointer(kLocalStateSlot);
        const u64 world = Null(local) ? 0 : Read<u64>(local, 0x60);
        m.Hex("local_state", local).Hex("local_world", world);
        if (!Null(world)) {
            m.Int("local_world_state", Read<s32>(world, 0x78));
        }
        const u64 root = GetSummonManagerRoot();
        m.Hex("manager_root", root);
        if (!Null(root)) {
            m.Int("manager_area", Read<s32>(root, 0xA80)).Hex("manager_flags_b14", Read<u8>(root, 0xB14));
        }
    }
    // At this site rbx also supplies the prepared object, so result and prepared show the same
    // value.
    if (id == 52) {
        m.Hex("result", s.rbx);
    }
    if (!Null(prepared)) {
        const u8 role = Read<u8>(prepared, 0x22);
        m.Uint("role_code", role)
            .Hex("packed_region", Read<u32>(prepared, 4))
            .Int("area", Read<s32>(prepared, 0x18))
            .Int("request_id", Read<s32>(prepared, 0x88));
        // The role byte is unsigned, so one upper bound is enough to stay within both tables. A
        // role above 33 still gets its code and region fields, but none of the table values.
        if (role <= kLastRole && image_base != 0) {
            const u64 row = image_base + kRoleTable + role * kRoleRow;
            const u64 delay = image_base + kRoleDelayTable + role * kRoleDelayRow;
            m.Hex("selection_mask", Read<u32>(row, 4))
                .Hex("role_flags", Read<u8>(row, 8))
                .Int("capacity_class", Read<s32>(row, 0x10))
                .Uint("role_rule", Read<u8>(row, 0x14))
                .Uint("delay_enabled", Read<u8>(delay))
                .Float("delay_seconds", Read<float>(delay, 4));
        }
    }
    m.Close();
}

void WriteGetSosState(std::ostream& out, u64 object) {
    if (Null(object)) {
        return;
    }
    const u64 begin = Read<u64>(object, 0xD0);
    const u64 current = Read<u64>(object, 0xD8);
    const u64 end = Read<u64>(object, 0xE0);
    Members m(out);
    m.Open("get_sos").Hex("begin", begin).Hex("current", current).Hex("end", end);
    // The three pointers are treated as a growable array of 4-byte values only if they are in
    // order and the used length is a multiple of 4. Otherwise summon_types is left out, though the
    // raw pointers remain for diagnosis. An empty array passes and gives [].
    if (!Null(begin) && begin <= current && current <= end && (current - begin) % 4 == 0) {
        m.Key("summon_types").stream() << '[';
        // At most kMostSummonTypes values are listed: 12 used bytes give 3 values, while 100 bytes
        // hold 25 and are cut to 16. The missing rest can be seen from current - begin.
        const u64 count = std::min(kMostSummonTypes, (current - begin) / 4);
        for (u64 k = 0; k < count; ++k) {
            out << (k == 0 ? "" : ",") << Read<s32>(begin, 4 * k);
        }
        out << ']';
    }
    m.Uint("request_active", Read<u8>(object, 0x120)).Uint("retry_count", Read<u32>(object, 0x124)).Close();
}

void WriteMessengerState(std::ostream& out, u64 object) {
    if (Null(object)) {
        return;
    }
    Members(out)
        .Open("messenger")
        .Hex("request", Read<u64>(object, 0xE0))
        .Uint("waiting", Read<u8>(object, 0xF0))
        .Hex("flags_144", Read<u8>(object, 0x144))
        .Close();
}

void WriteActionFlags(std::ostream& out, u64 module, u64 stack) {
    if (Null(module) || Null(stack)) {
        return;
    }
    const u64 current = Read<u64>(module, 0x10);
    const u64 previous = Read<u64>(module, 0x18);
    const u64 back = Read<u64>(stack);
    Members m(out);
    // Pressed and released are worked out here from the two masks. With a previous mask of 0x6 and
    // a current one of 0x3, pressed is 0x1 and released is 0x4; the bit 0x2, set in both, appears
    // in neither.
    m.Open("action_flags").Hex("module", module).Hex("return_address", back);
    CallerOffset(m, back);
    m.Hex("current", current)
        .Hex("previous", previous)
        .Hex("pressed", current & ~previous)
        .Hex("released", previous & ~current)
        .Hex("field_30", Read<u64>(module, 0x30))
        .Hex("field_38", Read<u64>(module, 0x38))
        .Hex("field_40", Read<u64>(module, 0x40))
        .Hex("field_48", Read<u64>(module, 0x48))
        .Hex("state_90", Read<u32>(module, 0x90))
        .Hex("state_94", Read<u32>(module, 0x94))
        .Hex("flags_9c", Read<u8>(module, 0x9C))
        .Close();
}

// ---- item, bell, warp, respawn and world-state objects ---------------------

void WriteUseItemState(std::ostream& out, const TraceSite& site, const GuestRegisterSnapshot& s) {
    const u64 id = TraceSiteId(site);
    // The braces are written by hand because WritePlayerItemState starts without a comma and needs
    // an object that was opened just before.
    out << ",\"use_item\":{";
    WritePlayerItemState(out, s.r13);
    Members m(out);
    // The raw rax is logged at each site of the group, but it is followed as a pointer only at
    // sites 68 and 69, where it is the action state and the inventory. Elsewhere it may be a plain
    // result.
    m.Hex("rax", s.rax).Int("eax_signed", Signed32(s.rax));
    if (id == 68 && !Null(s.rax)) {
        m.Hex("action_current", Read<u64>(s.rax, 0x10))
            .Hex("action_previous", Read<u64>(s.rax, 0x18))
            .Hex("action_pressed", Read<u64>(s.rax, 0x20));
    }
    if (id == 69 && !Null(s.rax)) {
        m.Hex("inventory", s.rax).Key("inventory_selection").stream() << '[';
        for (u64 k = 0; k < 8; ++k) {
            out << (k == 0 ? "" : ",");
            WriteHex(out, Read<u64>(s.rax, 0x1D0 + 8 * k));
        }
        out << ']';
    }
    out << '}';
}

void WriteUseItemExecution(std::ostream& out, const TraceSite& site, const GuestRegisterSnapshot& s) {
    // At site 73 the arguments are no longer in their entry registers: the character is in r14,
    // the goods id in a stack slot at rbp - 0xD8 and the argument in ebx. Other sites read rdi,
    // esi and edx. A goods id of -1 means that rbp was too small for the slot.
    const bool result_site = TraceSiteId(site) == 73;
    const u64 character = result_site ? s.r14 : s.rdi;
    const s32 goods = result_site ? (s.rbp < 0xD8 ? -1 : Read<s32>(s.rbp - 0xD8)) : Signed32(s.rsi);
    const s32 argument = result_site ? Signed32(s.rbx) : Signed32(s.rdx);
    out << ",\"use_item_execution\":{";
    WritePlayerItemState(out, character);
    Members m(out);
    m.Int("goods_id", goods).Int("argument", argument);
    if (result_site) {
        m.Uint("result", Low8(s.r12));
    }
    out << '}';
}

void WriteGoodsActionSubmit(std::ostream& out, const GuestRegisterSnapshot& s) {
    Members m(out);
    m.Open("goods_action")
        .Hex("player", s.rdi)
        .Int("goods_id", Signed32(s.rsi))
        .Int("argument", Signed32(s.rdx))
        .Int("sp_effect_id", Signed32(s.rcx))
        .Uint("executor_allowed", Low8(s.r8));
    // Called before Close, so the effects are nested in goods_action.
    WriteMultiplayerEffects(out, s.rdi);
    m.Close();
}

void WriteGoodsParamLookup(std::ostream& out, const GuestRegisterSnapshot& s) {
    const u64 back = Read<u64>(s.rsp);
    Members m(out);
    m.Open("goods_lookup")
        .Int("goods_id", Signed32(s.rsi))
        .Int("sos_area", ObservedSosArea())
        .Hex("result_storage", s.rdi)
        .Hex("return_address", back);
    CallerOffset(m, back);
    m.Close();
}

void WriteBellAvailability(std::ostream& out, const TraceSite& site, const GuestRegisterSnapshot& s) {
    const bool native = TraceSiteId(site) == 77;
    // At site 77 the area is already in ebx. At the other sites it is still in memory, and the low
    // byte of rax selects the pointer: non-zero takes rcx, zero takes rbx.
    const s32 area = native ? Signed32(s.rbx) : Read<s32>(Low8(s.rax) != 0 ? s.rcx : s.rbx);
    Members m(out);
    m.Open("bell_availability").Int("area", area).Int("observed_sos_area", ObservedSosArea()).Hex("player", s.r14);
    if (native) {
        m.Uint("native_blocked", Low8(s.rax));
    }
    WriteMultiplayerEffects(out, s.r14);
    m.Close();
}

void WriteResponderBellAvailability(std::ostream& out, const TraceSite& site, const GuestRegisterSnapshot& s,
                                    s32 bell) {
    // The entry site has no result yet and gets the player's effects in its place; the later sites
    // report the final result from cl and leave the effects out.
    const bool entry = TraceSiteId(site) == 78;
    Members m(out);
    m.Open("responder_bell_availability")
        .Text("stage", site.name)
        .Int("goods_id", bell)
        .Hex("player", s.r14)
        .Int("original_goods_argument", Signed32(s.rbx))
        .Int("resolved_goods_id", Signed32(s.r12));
    if (!entry) {
        m.Uint("final_result", Low8(s.rcx));
    }
    m.Close();
    if (entry) {
        WriteMultiplayerEffects(out, s.r14);
    }
}

void WriteCharacterWarp(std::ostream& out, const TraceSite& site, const GuestRegisterSnapshot& s) {
    const u64 id = TraceSiteId(site);
    const u64 back = Read<u64>(s.rsp);
    Members m(out);
    m.Open("character_warp").Text("operation", site.name).Hex("return_address", back);
    CallerOffset(m, back);
    // The argument order differs by operation: at sites 109 and 110 the source is in edi, while
    // site 111 has the target character in edi and the source in edx. Other sites pass object
    // pointers and not entity ids, hence the hex values.
    switch (id) {
    case 109:
        m.Int("source_entity_id", Signed32(s.rdi))
            .Int("target_area_entity_id", Signed32(s.rsi))
            .Int("command_variant_argument", Signed32(s.rdx));
        break;
    case 110:
        m.Int("source_entity_id", Signed32(s.rdi))
            .Int("target_object_entity_id", Signed32(s.rsi))
            .Int("target_dummypoly_id", Signed32(s.rdx))
            .Int("command_variant_argument", Signed32(s.rcx));
        break;
    case 111:
        m.Int("source_entity_id", Signed32(s.rdx))
            .Int("target_character_entity_id", Signed32(s.rdi))
            .Int("target_dummypoly_id", Signed32(s.rsi));
        break;
    default:
        m.Hex("character_object", s.rdi).Hex("floor_object", s.rsi);
        break;
    }
    m.Close();
}

void WriteStageWarp(std::ostream& out, const TraceSite& site, const GuestRegisterSnapshot& s) {
    const u64 id = TraceSiteId(site);
    Members m(out);
    m.Open("stage_warp");
    if (id == 114) {
        // The map parts come from the decimal digits of the id: 2410950 gives 2410950 / 100000 =
        // 24 and (2410950 / 10000) % 10 = 241 % 10 = 1, so [24,1,0,0].
        const s32 w = Signed32(s.rsi);
        m.Text("source", "bonfire_event").Int("warp_info_id", w).NumberArray<s32>("derived_map_parts",
                                                                                    {w / 100000, (w / 10000) % 10, 0, 0});
    } else if (id == 113) {
        // Packs four byte arguments, highest part first: 24, 1, 0 and 0 give 0x18010000. Only the
        // low byte of each register is used, so stray upper bits cannot spill into a neighbouring
        // part, and the widening to u32 comes before the shift so that a part of 128 or more does
        // not overflow a signed int.
        const u32 map = (u32{Low8(s.rsi)} << 24) | (u32{Low8(s.rdx)} << 16) | (u32{Low8(s.rcx)} << 8) | Low8(s.r8);
        m.Text("source", "event").Hex("map_id", map);
        MapParts(m, "map_parts", map);
        m.Int("warp_info_id", Signed32(s.r9));
    } else {
        m.Text("source", "transition");
    }
    const u64 player = GetLocalPlayer();
    m.Hex("current_map", GetCurrentPackedMap()).Hex("player", player).Bool("host_effect_9001", HostEffect9001(player));
    m.Close();
    // The + 7 is the last byte of the 8-byte slot, so the whole pointer has to lie within the
    // image. If it does not, the state is 0 and WriteStageWarpState writes nothing.
    const bool image_holds_it = image_base != 0 && MemoryPatcher::g_eboot_image_size > kGlobalStateSlot + 7;
    WriteStageWarpState(out, image_holds_it ? Read<u64>(image_base, kGlobalStateSlot) : 0);
}

void WriteStageWarpDescriptor(std::ostream& out, const GuestRegisterSnapshot& s) {
    const u64 descriptor = s.r9;
    Members m(out);
    m.Open("stage_warp_descriptor").Hex("descriptor", descriptor).Int("mode", Signed32(s.r13));
    if (!Null(descriptor)) {
        m.Int("request_type", Read<s32>(descriptor, 0x54))
            .Int("request_subtype", Read<s32>(descriptor, 0x58))
            .Int("descriptor_mode", Read<s32>(descriptor, 0x98))
            .Int("previous_respawn_point", Read<s32>(descriptor, 0x80))
            .Int("previous_auxiliary_id", Read<s32>(descriptor, 0x84));
    }
    m.Close();
    WriteStageWarpState(out, s.rax);
}

void WriteStageWarpAcknowledge(std::ostream& out, const GuestRegisterSnapshot& s) {
    Members m(out);
    m.Open("stage_warp_acknowledge").Hex("state", s.rcx);
    // The same as rbp being at least 0x10000 + 0x198, which keeps the address of the stack byte
    // from wrapping. Below that the member is missing; a byte that cannot be read gives false.
    if (s.rbp > 0x10197) {
        const auto clear = ReadGame<u8>(s.rbp - 0x198);
        m.Bool("will_clear_request", clear && *clear != 0);
    }
    m.Close();
    WriteStageWarpState(out, s.rcx);
}

void WriteStageWarpTask(std::ostream& out, u64 task, bool with_position) {
    if (Null(task)) {
        return;
    }
    const u32 map = Read<u32>(task, 0x58);
    Members m(out);
    m.Open("stage_warp_task").Hex("task", task).Hex("map_id", map);
    MapParts(m, "map_parts", map);
    m.Int("request_type", Read<s32>(task, 0xA4))
        .Int("request_subtype", Read<s32>(task, 0xA8))
        .Int("respawn_point_id", Read<s32>(task, 0xD0))
        .Int("auxiliary_id", Read<s32>(task, 0xD4))
        .Int("mode", Read<s32>(task, 0xE8))
        .Close();
    // Only group 41 asks for the position. The four floats fill 0xF0 to 0xFF, and the facing
    // follows directly at 0x100. Both are written after the task object is closed, so they are
    // top-level members.
    if (with_position) {
        WriteFloatVector(out, "resolved_position", task + 0xF0);
        m.Float("resolved_facing", Read<float>(task, 0x100));
    }
}

void WriteRespawnTransformResolve(std::ostream& out, const GuestRegisterSnapshot& s) {
    Members(out)
        .Open("respawn_transform_resolve")
        .Hex("map_resource", s.rdi)
        .Hex("position_output", s.rsi)
        .Hex("orientation_output", s.rdx)
        .Int("respawn_point_id", Signed32(s.rcx))
        .Close();
}

void WriteHealingFountainRegistration(std::ostream& out, const GuestRegisterSnapshot& s) {
    // Integer and float arguments are counted separately by the calling convention, so the
    // distance and the angle are in the first two vector registers and take no integer register.
    // The sword level in ecx is the fourth integer argument, although it is printed after the
    // fifth.
    Members(out)
        .Open("healing_fountain_registration")
        .Hex("manager", s.rdi)
        .Int("event_flag", Signed32(s.rsi))
        .Int("entity_id", Signed32(s.rdx))
        .Float("reaction_distance", LowLane(s, 0))
        .Float("reaction_angle", LowLane(s, 1))
        .Int("initial_sword_number", Signed32(s.r8))
        .Int("sword_level", Signed32(s.rcx))
        .Close();
}

void WriteHealingFountainAvailability(std::ostream& out, const GuestRegisterSnapshot& s) {
    const HealingFountainAvailability& r = healing_fountain_availability;
    Members m(out);
    m.Open("healing_fountain_availability")
        .Text("result", r.result)
        .Hex("object", r.object)
        .Hex("player", r.player)
        .Bool("host_effect_9001", r.has_effect_9001)
        .Bool("blocked_before", r.blocked_before)
        .Bool("blocked_after", r.blocked_after);
    // The outcome comes from the hook's record, while these raw gate bytes are read from the
    // object in r13. The length 0x4C ends just after the last of them at 0x4B.
    if (Readable(s.r13, 0x4C)) {
        m.Uint("special_map_48", Read<u8>(s.r13, 0x48))
            .Uint("multiplayer_49", Read<u8>(s.r13, 0x49))
            .Uint("entity_missing_4a", Read<u8>(s.r13, 0x4A))
            .Uint("native_gate_4b", Read<u8>(s.r13, 0x4B));
    }
    m.Close();
}

void WriteChairRespawnNotification(std::ostream& out, const GuestRegisterSnapshot& s) {
    const u64 task = s.rdi;
    const u64 root = GetSummonManagerRoot();
    const u64 online = ImagePointer(kOnlineStateSlot);
    Members m(out);
    m.Open("chair_messenger_respawn_notify").Hex("task", task);
    // Each of the three objects is tested as a range before its fields are written, so a missing
    // object leaves only its pointer in the entry. Here 0xDC is the end of the float at 0xD8.
    if (Readable(task, 0xDC)) {
        m.Int("state_50", Read<s32>(task, 0x50))
            .Int("step_54", Read<s32>(task, 0x54))
            .Uint("wait_active_c8", Read<u8>(task, 0xC8))
            .Int("selected_respawn_point_cc", Read<s32>(task, 0xCC))
            .Float("timer_d8", Read<float>(task, 0xD8));
    }
    m.Hex("manager", root);
    // The field state_9f4 is an 8-byte read that also contains the single bytes from 0x9F5 to
    // 0x9FA printed after it. The value at 0xA78 is the one WriteSummonCandidate prints as
    // manager_identity_state; here it is shown in hex as a map.
    if (Readable(root, 0xA84)) {
        m.Uint("active_08", Read<u8>(root, 8))
            .Hex("state_9f4", Read<u64>(root, 0x9F4))
            .Uint("lan_connected_9f5", Read<u8>(root, 0x9F5))
            .Uint("lan_disconnected_9f6", Read<u8>(root, 0x9F6))
            .Uint("signed_in_9f7", Read<u8>(root, 0x9F7))
            .Uint("signed_out_9f8", Read<u8>(root, 0x9F8))
            .Uint("state_9f9", Read<u8>(root, 0x9F9))
            .Uint("state_9fa", Read<u8>(root, 0x9FA))
            .Hex("network_flags_a05", Read<u8>(root, 0xA05))
            .Uint("gate_a50", Read<u8>(root, 0xA50))
            .Hex("map_a78", Read<u32>(root, 0xA78))
            .Int("area_a80", Read<s32>(root, 0xA80))
            .Uint("latch_d30", Read<u8>(root, 0xD30))
            .Uint("latch_d31", Read<u8>(root, 0xD31));
    }
    m.Hex("online_state", online);
    if (Readable(online, 0x130)) {
        m.Int("online_d4", Read<s32>(online, 0xD4))
            .Uint("online_d8", Read<u8>(online, 0xD8))
            .Uint("online_e0", Read<u8>(online, 0xE0))
            .Int("online_120", Read<s32>(online, 0x120))
            .Int("online_124", Read<s32>(online, 0x124))
            .Int("online_128", Read<s32>(online, 0x128))
            .Int("online_12c", Read<s32>(online, 0x12C));
    }
    m.Close();
}

void WriteWorldStateValidation(std::ostream& out, const TraceSite& site, const GuestRegisterSnapshot& s) {
    const u64 id = TraceSiteId(site);
    // Where the area is kept depends on the check being traced: in a stack slot below rbp at sites
    // 140 and 141 and in the final branch, in ebx at 142 and 143, and in memory pointed to by rbx
    // at 144 and 145.
    s32 area = 0;
    if (id == 140) {
        area = ReadBelow<s32>(s.rbp, 0x38);
    } else if (id == 141) {
        area = ReadBelow<s32>(s.rbp, 0x1A8);
    } else if (id == 142 || id == 143) {
        area = Signed32(s.rbx);
    } else if (id == 144 || id == 145) {
        area = Read<s32>(s.rbx);
    } else {
        area = ReadBelow<s32>(s.rbp, 0x1B8);
    }
    const u64 root = GetSummonManagerRoot();
    // Taken from rbp + 8 and not from rsp, because these sites lie inside a function whose frame
    // is already set up and rsp no longer points at the return address.
    const u64 back = Read<u64>(s.rbp, 8);
    Members m(out);
    m.Open("world_state_validation")
        .Hex("call_offset", site.offset)
        .Uint("result_low8", Low8(s.rax))
        .Int("area", area)
        .Int("manager_area", Null(root) ? -1 : Read<s32>(root, 0xA80))
        .Hex("return_address", back);
    CallerOffset(m, back);
    m.Close();
}

// ---- the groups ------------------------------------------------------------

void WriteGroupObjects(std::ostream& out, const TraceSite& site, const GuestRegisterSnapshot& s, s32 bell) {
    const u64 id = TraceSiteId(site);
    // The group chooses the writer and so fixes which registers are trusted to hold pointers. A
    // group without a case, such as 5, adds no members and the entry keeps what the caller wrote.
    // The bell argument matters to group 22 only.
    switch (site.group) {
    case 0:
        WriteQwords(out, "condition_qwords", s.rdi, 8);
        break;
    case 1:
        WriteValidityDispatch(out, s);
        break;
    case 2:
        WriteValidityCode(out, s);
        break;
    case 3:
        WriteSosEvent(out);
        break;
    case 4:
        WriteQwords(out, "event_qwords", s.rdx, 6);
        break;
    case 6:
        WriteMatchingLeaveDecision(out, site, s);
        break;
    case 7:
    case 24:
        WriteObjectState(out, s.rdi);
        break;
    case 8:
        WriteSummonCandidate(out, site, s);
        break;
    case 9:
        WriteSummonSelection(out, site, s);
        break;
    case 10:
        WriteSummonBuild(out, site, s);
        break;
    case 11:
        WriteGetSosState(out, s.rdi);
        break;
    case 12: {
        Members m(out);
        m.Open("get_sos_area").Hex("player", s.r13).Hex("source", s.rdx);
        if (!Null(s.rdx)) {
            m.Int("value", Read<s32>(s.rdx));
        }
        m.Close();
        break;
    }
    case 13:
        Members(out)
            .Open("get_sos_insert")
            .Int("event_code", Signed32(s.rsi))
            .Int("observed_sos_area", ObservedSosArea())
            .Close();
        WriteGetSosState(out, s.rdi);
        break;
    case 14:
        WriteSosStatus(out, site, s);
        break;
    case 15:
        WriteMessengerState(out, s.rdi);
        break;
    case 16:
        WriteActionFlags(out, s.rdi, s.rsp);
        break;
    case 17:
        WriteUseItemState(out, site, s);
        break;
    case 18:
        WriteUseItemExecution(out, site, s);
        break;
    case 19:
        WriteGoodsActionSubmit(out, s);
        break;
    case 20:
        WriteGoodsParamLookup(out, s);
        break;
    case 21:
        WriteBellAvailability(out, site, s);
        break;
    case 22:
        WriteResponderBellAvailability(out, site, s, bell);
        break;
    case 23:
        Members(out)
            .Open("network_area_region")
            .Hex("object", s.r14)
            .Int("sos_area", ObservedSosArea())
            .Int("previous_region", Null(s.r14) ? 0 : Read<s32>(s.r14, 0x44))
            .Int("selected_region", Signed32(s.r15))
            .Close();
        break;
    case 25:
        WriteCrossMapGuestHandoff(out);
        break;
    case 26:
        // Two qwords are 16 bytes, so the position and the orientation are each four floats in raw
        // form. Both lie in the window that WritePlacementState dumps as sos_placement_qwords.
        WriteQwords(out, "position_qwords", s.rax + 0x14A0, 2);
        WriteQwords(out, "orientation_qwords", s.rax + 0x14B0, 2);
        Members(out).Hex("map_id", Low32(s.rcx));
        break;
    case 27:
        WritePlacementState(out, s.rax);
        break;
    case 28:
        WriteReceivedPlacement(out, s, s.r8);
        break;
    case 29:
        WriteReceivedPlacement(out, s, s.rax);
        break;
    case 30:
        // The value is eax in both cases; only the key tells the default map at site 96 from the
        // selected one at the other sites of the group.
        Members(out).Hex(id == 96 ? "default_map_id" : "selected_map_id", Low32(s.rax));
        WritePlacementState(out, s.rcx);
        break;
    case 31:
        WriteQwords(out, "parameter_qwords", s.rsi, 12);
        break;
    case 32:
        WriteCharacterWarp(out, site, s);
        break;
    case 33:
        WriteFloatVector(out, "position", s.rdi);
        WriteFloatVector(out, "orientation", s.rsi);
        WriteFloatVector(out, "camera_orientation", s.rdx);
        WriteMapId(out, "map_id", s.rcx);
        break;
    case 34:
        WriteMapId(out, "map_id", s.rsi);
        WriteFloatVector(out, "position", s.rdx);
        WriteFloatVector(out, "orientation", s.rcx);
        break;
    case 35:
        WriteStageWarp(out, site, s);
        break;
    case 36:
        Members(out).Open("respawn_point_warp").Int("warp_info_id", Signed32(s.rdi)).Close();
        WriteStageWarpState(out, GetGlobalState());
        break;
    case 37:
        WriteStageWarpDescriptor(out, s);
        // Only site 118 also shows the reload record; other sites of this group write the
        // descriptor and the warp state alone, so a stale record is not repeated there.
        if (id == 118) {
            const SummonReloadState& r = summon_reload_state;
            Members(out)
                .Open("summon_reload_state")
                .Text("result", r.result)
                .Hex("target_map", r.target_map)
                .Hex("descriptor_map", r.descriptor_map)
                .Hex("reload_state", r.reload_state)
                .Int("state_before", r.state_before)
                .Int("state_after", r.state_after)
                .Bool("summon_reload_started", r.reload_started)
                .Bool("state_setter_used", r.state_setter_used)
                .Bool("placement_refreshed", r.placement_refreshed)
                .Close();
        }
        break;
    case 38:
        WriteStageWarpAcknowledge(out, s);
        break;
    case 39:
        WriteStageWarpTask(out, s.r13, false);
        break;
    case 40:
        WriteRespawnTransformResolve(out, s);
        break;
    case 41:
        WriteStageWarpTask(out, s.rdi, true);
        break;
    case 42:
        WriteQwords(out, "query_qwords", s.rsi, 8);
        break;
    case 43: {
        const u64 global = GetGlobalState();
        if (!Null(global)) {
            WritePlacementState(out, global);
        }
        break;
    }
    case 44:
        WriteHealingFountainRegistration(out, s);
        break;
    case 45:
        WriteHealingFountainAvailability(out, s);
        break;
    case 46:
        WriteChairRespawnNotification(out, s);
        break;
    case 47:
        WriteWorldStateValidation(out, site, s);
        break;
    default:
        break;
    }
}

} // namespace Core::Quillmoor::Coop
