#include "emulator/core/diagnostics/quillmoor_re_tracer.h"

#include <algorithm>
#include <sstream>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/party/quillmoor_join.h"
#include "emulator/core/party/quillmoor_join_session.h"
#include "emulator/core/quillmoor_pending.h"
#include "emulator/core/party/quillmoor_join_trips.h"
#include "emulator/core/party/quillmoor_party_revive.h"
#include "emulator/core/diagnostics/quillmoor_re_capture.h"

namespace Core::Quillmoor::Coop {

std::array<std::atomic<u64>, kTraceSiteCount> site_hits{};
std::atomic<u64> event_sequence{0};
std::atomic<u32> observed_sos_area{0};

namespace {

constexpr u64 kFrequentLimit = 2048;
constexpr u64 kHitLimit = 64;
constexpr u64 kEveryNthHit = 300;
constexpr u64 kLoggedFirstHits = 8;
constexpr u32 kNoBell = 0xFFFFFFFF;
constexpr std::array<u32, 8> kTracedGoods = {100, 111, 200, 201, 205, 206, 225, 226};
constexpr u64 kReloadStatePlace = 0x553D6D0;
constexpr u64 kMostFrameGap = 0x100000;
constexpr int kMostFrames = 8;

/// The responder-bell frame remembered at site 78 for site 79.
struct BellFrame {
    u64 frame = 0;
    u32 bell = kNoBell;
};
thread_local BellFrame bell_frame;

bool TracedGoods(u32 id) {
    return std::find(kTracedGoods.begin(), kTracedGoods.end(), id) != kTracedGoods.end();
}

u32 Low32(u64 value) {
    return static_cast<u32>(value);
}

/// The site-62 step: placement steps, then the whole co-op tick.
void PerFrameStep() {
    const s64 t0 = SteadyNanoseconds();
    {
        const TickPartTimer timer("placement and summons");
        RefreshRevuzadaLocalPlacement();
        ApplyPreMatchCrossMapGuestWarp();
        ApplyDeferredSummonReload();
        ResumePreMatchCrossMapResponder();
    }
    TickPartyController();
    const s64 end = SteadyNanoseconds();
    CoopTime().Add("co-op tick", end - t0, end / 1'000'000);
    ReportCoopTime(SteadyMilliseconds());
}

void RunSiteAction(u64 site, const GuestRegisterSnapshot* s) {
    switch (site) {
    case 45:
        if (summon_build_host_placement_hook_installed) {
            ApplyCrossMapSummonHostPlacement(s);
        }
        break;
    case 92:
        if (cross_map_guest_handoff_hook_installed) {
            ApplyCrossMapSummonGuestPlacement(s);
        }
        break;
    case 118:
        if (summon_reload_state_hook_installed) {
            ApplySummonReloadStateAtDescriptor(s);
        }
        break;
    case kSosStatusUpdateSite:
        if (deferred_summon_reload_hook_installed) {
            PerFrameStep();
        }
        break;
    case 104:
        if (healing_fountain_host_availability_hook_installed) {
            ApplyHealingFountainHostAvailability(s);
        }
        break;
    case 101:
        if (world_teardown_hook_installed) {
            EndSessionOnWorldTeardown();
        }
        break;
    case 103:
        if (ghost_death_revive_hook_installed) {
            ReviveGuestAfterGhostDeath();
        }
        break;
    default:
        break;
    }
}

/// False when the hit is filtered out; `bell` gets the remembered bell of site 79.
bool PassesFilters(u64 site, const GuestRegisterSnapshot& s, s32& bell) {
    switch (site) {
    case 112: {
        const u64 back = ReadGame<u64>(s.rsp).value_or(0) - image_base;
        return back != 0x18BEE67 && back != 0x18BEF34;
    }
    case 71:
    case 72:
    case 74:
    case 75:
        return TracedGoods(Low32(s.rsi));
    case 73: {
        if (s.rbp < 0xD8) {
            return false;
        }
        const auto goods = ReadGame<s32>(s.rbp - 0xD8);
        return goods && TracedGoods(static_cast<u32>(*goods));
    }
    case 67: {
        const auto words = ReadGame<std::array<u64, 2>>(s.rdi + 0x10);
        return s.rdi + 0x10 > s.rdi && words && (*words)[0] != (*words)[1];
    }
    case 78:
        if (Low32(s.r12) != 0xE1 && Low32(s.r12) != 0xCD) {
            return false;
        }
        bell_frame = {s.rbp, Low32(s.r12)};
        bell = static_cast<s32>(bell_frame.bell);
        return true;
    case 79: {
        if (bell_frame.bell == kNoBell || s.rbp != bell_frame.frame) {
            return false;
        }
        bell = static_cast<s32>(bell_frame.bell);
        bell_frame = {};
        return true;
    }
    case 2:
        observed_sos_area.store(Low32(s.rax), std::memory_order_relaxed);
        return true;
    default:
        return true;
    }
}

// ---- details ---------------------------------------------------------------

class Line {
public:
    explicit Line(std::ostringstream& out) : out_{out} {}

    Line& Key(std::string_view name, bool first = false) {
        out_ << (first ? "" : ",") << '"' << name << "\":";
        return *this;
    }
    Line& Hex(std::string_view name, u64 value, bool first = false) {
        Key(name, first);
        WriteHex(out_, value);
        return *this;
    }
    Line& Number(std::string_view name, s64 value, bool first = false) {
        Key(name, first);
        out_ << value;
        return *this;
    }
    Line& Open(std::string_view name) {
        Key(name);
        out_ << '{';
        return *this;
    }
    Line& Close() {
        out_ << '}';
        return *this;
    }
    std::ostringstream& stream() { return out_; }

private:
    std::ostringstream& out_;
};

s32 ReadI32Or(u64 address, s32 fallback) {
    return ReadGame<s32>(address).value_or(fallback);
}

void WriteFrameChain(Line& line, u64 frame) {
    line.Key("frame_chain").stream() << '[';
    for (int i = 0; i < kMostFrames; ++i) {
        const auto words = ReadGame<std::array<u64, 2>>(frame);
        if (!words) {
            break;
        }
        line.stream() << (i == 0 ? "" : ",");
        WriteHex(line.stream(), (*words)[1]);
        const u64 next = (*words)[0];
        if (next <= frame || next - frame > kMostFrameGap) {
            break;
        }
        frame = next;
    }
    line.stream() << ']';
}

void WriteMatchingLeaveDecision(Line& line, u64 site, const GuestRegisterSnapshot& s) {
    const u64 object = s.rdi;
    const u64 back = ReadGame<u64>(s.rsp).value_or(0);
    const u64 reload = image_base == 0 ? 0 : ReadGame<u64>(image_base + kReloadStatePlace).value_or(0);
    line.Open("matching_leave_decision")
        .Hex("object", object, true)
        .Hex("return_address", back)
        .Hex("caller_offset", back >= image_base ? back - image_base : 0)
        .Hex("reload_state", reload)
        .Number("reload_phase", reload < kPointerFloor ? -1 : ReadI32Or(reload + 0x84, -1))
        .Hex("current_map", GetCurrentPackedMap());
    const bool readable_288 = object >= kPointerFloor && HasMemoryAccess(object, 0x288, MemoryProt::Read);
    const bool readable_408 = object >= kPointerFloor && HasMemoryAccess(object, 0x408, MemoryProt::Read);
    if ((site == 20 || site == 21) && readable_288) {
        line.Number("multi_play_state", ReadValue<int>(object, 0x124))
            .Number("multi_play_aux_state", ReadValue<int>(object, 0x120))
            .Hex("matching_controller", ReadGame<u64>(object + 0x18).value_or(0))
            .Hex("stop_completion_task", ReadGame<u64>(object + 0x280).value_or(0));
        if (site == 20) {
            const u64 player = GetLocalPlayer();
            line.Hex("stage_uid", Low32(s.r13))
                .Hex("cached_stage_uid", player == 0 ? 0 : ReadValue<unsigned int>(player, 0x3F8))
                .Hex("stage_manager", s.rbp < 0x148 ? 0 : ReadGame<u64>(s.rbp - 0x148).value_or(0));
        }
    } else if (site == 22 && readable_408) {
        line.Number("stop_reason", static_cast<s32>(Low32(s.rsi)))
            .Number("matching_state", ReadValue<int>(object, 0x118))
            .Number("controller_operation", ReadValue<int>(object, 0x3C0))
            .Hex("room_id", ReadGame<u64>(object + 0x400).value_or(0));
    } else if (object >= kPointerFloor && HasMemoryAccess(object, 0x460, MemoryProt::Read)) {
        line.Hex("vtable", ReadGame<u64>(object).value_or(0))
            .Number("matching_state", ReadValue<int>(object, 0x118))
            .Hex("room_id", ReadGame<u64>(object + 0x400).value_or(0));
    }
    WriteFrameChain(line, s.rbp);
    line.Close();
    if (site == 23) {
        WriteQwords(line.stream(), "matching_leave_object_400", object + 0x400, 12);
    }
}

void WriteGroupDetails(Line& line, const TraceSite& row, u64 site, const GuestRegisterSnapshot& s, s32 bell) {
    std::ostringstream& out = line.stream();
    const u32 area = observed_sos_area.load(std::memory_order_relaxed);
    switch (row.group) {
    case 0:
        WriteQwords(out, "condition_qwords", s.rdi, 8);
        break;
    case 1: {
        const u64 vtable = s.rbx < kPointerFloor ? 0 : ReadGame<u64>(s.rbx).value_or(0);
        const u64 function = vtable < kPointerFloor ? 0 : ReadGame<u64>(vtable + 0x628).value_or(0);
        line.Open("validity_dispatch").Hex("player", s.rbx, true).Hex("vtable", vtable).Hex("function", function);
        if (image_base != 0 && function >= image_base && function - image_base < MemoryPatcher::g_eboot_image_size) {
            line.Hex("function_offset", function - image_base);
        }
        line.Close();
        break;
    }
    case 2:
        line.Open("validity_code")
            .Hex("previous", s.r15, true)
            .Hex("current", s.rax)
            .Hex("object", s.r14)
            .Hex("source", s.rbx)
            .Close();
        WriteQwords(out, "condition_qwords", s.r14, 6);
        break;
    case 3: {
        const u64 global = GetGlobalState();
        line.Open("sos_event")
            .Hex("global_state", global, true)
            .Number("warp_1520", global == 0 ? 0 : ReadValue<unsigned char>(global, 0x1520))
            .Number("menu_1544", global == 0 ? 0 : ReadValue<unsigned char>(global, 0x1544))
            .Number("transition_1547", global == 0 ? 0 : ReadValue<unsigned char>(global, 0x1547))
            .Number("active_1578", global == 0 ? 0 : ReadValue<unsigned char>(global, 0x1578))
            .Close();
        WritePlacementState(out, global);
        break;
    }
    case 4:
        WriteQwords(out, "event_qwords", s.rdx, 6);
        break;
    case 6:
        WriteMatchingLeaveDecision(line, site, s);
        break;
    case 7:
    case 24:
        WriteObjectState(out, s.rdi);
        break;
    case 8:
        WriteSummonCandidate(out, row, s);
        break;
    case 9:
        WriteSummonSelection(out, row, s);
        break;
    case 10:
        WriteSummonBuild(out, row, s);
        break;
    case 11:
        WriteGetSosState(out, s.rdi);
        break;
    case 12:
        line.Open("get_sos_area").Hex("player", s.r13, true).Hex("source", s.rdx);
        if (s.rdx >= kPointerFloor) {
            line.Number("value", ReadI32Or(s.rdx, 0));
        }
        line.Close();
        break;
    case 13:
        line.Open("get_sos_insert").Number("observed_sos_area", area, true).Close();
        WriteGetSosState(out, s.rdi);
        break;
    case 14:
        line.Open("sos_status").Hex("object", s.rbx, true).Number("observed_sos_area", area);
        if (site == 63) {
            const auto at = [&](u64 back) { return s.rbp < back ? 0 : ReadI32Or(s.rbp - back, 0); };
            line.Number("primary_present", at(0x9C))
                .Number("primary_value", at(0x90))
                .Number("secondary_present", at(0x84))
                .Number("secondary_value", at(0x78))
                .Number("event_bits", s.rbp < 0x6C ? 0 : ReadGame<u8>(s.rbp - 0x6C).value_or(0));
        }
        line.Close();
        break;
    case 15:
        WriteMessengerState(out, s.rdi);
        break;
    case 16:
        WriteActionFlags(out, s.rdi, ReadGame<u64>(s.rdi + 0x18).value_or(0));
        break;
    case 17:
        WriteUseItemState(out, row, s);
        break;
    case 18:
        WriteUseItemExecution(out, row, s);
        break;
    case 19:
        WriteGoodsActionSubmit(out, s);
        break;
    case 20:
        WriteGoodsParamLookup(out, s);
        break;
    case 21:
        WriteBellAvailability(out, row, s);
        break;
    case 22:
        WriteResponderBellAvailability(out, row, s, bell);
        break;
    case 23:
        line.Open("network_area_region")
            .Hex("object", s.r14, true)
            .Number("sos_area", area)
            .Number("previous_region", s.r14 < kPointerFloor ? 0 : ReadI32Or(s.r14 + 0x44, 0))
            .Number("selected_region", static_cast<s32>(Low32(s.r15)))
            .Close();
        break;
    case 26:
        WriteQwords(out, "position_qwords", s.rax + 0x14A0, 2);
        WriteQwords(out, "orientation_qwords", s.rax + 0x14B0, 2);
        line.Hex("map_id", Low32(s.rcx));
        break;
    case 27:
    case 28:
    case 29:
    case 30:
        WritePlacementState(out, s.rdi);
        break;
    case 31:
        WriteQwords(out, "parameter_qwords", s.rsi, 12);
        break;
    case 32:
        WriteCharacterWarp(out, row, s);
        break;
    case 35:
        WriteStageWarp(out, row, s);
        break;
    case 36:
        WriteStageWarpState(out, s.rdi);
        break;
    case 37:
        WriteStageWarpDescriptor(out, s);
        break;
    case 38:
        WriteStageWarpAcknowledge(out, s);
        break;
    case 39:
        WriteStageWarpTask(out, s.r13, true);
        break;
    case 40:
        WriteRespawnTransformResolve(out, s);
        break;
    case 41:
        WriteStageWarpTask(out, s.rdi, false);
        break;
    case 42:
        WriteQwords(out, "query_qwords", s.rsi, 8);
        break;
    case 43:
        WriteGoodsParamLookup(out, s);
        WritePlacementState(out, GetGlobalState());
        break;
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
        WriteWorldStateValidation(out, row, s);
        break;
    default:
        break;
    }
}

std::string CaptureLine(const TraceSite& row, u64 site, const GuestRegisterSnapshot& s, u64 hits, u64 seq,
                        s64 time_ms, s32 bell) {
    std::ostringstream out;
    Line line(out);
    out << fmt::format(R"({{"type":"entry","seq":{},"time_ms":{},"site":"{}","offset":"{:#x}","hit":{},"registers":{{)",
                       seq, time_ms, row.name, row.offset, hits);
    const std::pair<std::string_view, u64> registers[] = {{"rax", s.rax}, {"rdi", s.rdi}, {"rsi", s.rsi},
                                                          {"rdx", s.rdx}, {"rcx", s.rcx}, {"r8", s.r8},
                                                          {"r9", s.r9},   {"rsp", s.rsp}};
    bool first = true;
    for (const auto& [name, value] : registers) {
        line.Hex(name, value, first);
        first = false;
    }
    out << '}';
    WriteGroupDetails(line, row, site, s, bell);
    if (site == 45 || site == 92 || site == 118 || site == kSosStatusUpdateSite) {
        // What the placement steps of this hit did.
        WriteJoinOutcomes(out);
    }
    if (site == 104) {
        // What the lamp step of this hit did.
        WriteLampOutcome(out);
    }
    out << "}\n";
    return out.str();
}

} // namespace

void TraceEntry(u64 site, const GuestRegisterSnapshot* snapshot) {
    if (site >= kTraceSiteCount || snapshot == nullptr) {
        return;
    }
    RunSiteAction(site, snapshot);

    const GuestRegisterSnapshot& s = *snapshot;
    s32 bell = -1;
    if (!PassesFilters(site, s, bell)) {
        return;
    }
    const u64 hits = site_hits[site].fetch_add(1, std::memory_order_relaxed) + 1;
    const u64 limit = site == 67 || site == 75 ? kFrequentLimit : kHitLimit;
    if (hits > limit && hits % kEveryNthHit != 0) {
        return;
    }
    const u64 seq = event_sequence.fetch_add(1, std::memory_order_relaxed) + 1;
    const s64 time_ms = SystemMilliseconds();
    const TraceSite& row = Sites()[site];
    try {
        {
            const std::lock_guard lock(capture_mutex);
            if (!capture_file.is_open() || !capture_file.good()) {
                return;
            }
        }
        const std::string text = CaptureLine(row, site, s, hits, seq, time_ms, bell);
        std::string path;
        {
            const std::lock_guard lock(capture_mutex);
            if (!capture_file.is_open() || !capture_file.good()) {
                return;
            }
            capture_file << text;
            capture_file.flush();
            path = capture_path;
        }
        if (hits <= kLoggedFirstHits || hits % kEveryNthHit == 0) {
            LOG_INFO("Debug", "Quillmoor RE entry {} hit={} rdi={:#x} rsi={:#x} rdx={:#x} capture={}", row.name, hits,
                     s.rdi, s.rsi, s.rdx, path);
        }
    } catch (...) {
        // A capture line never stops the game.
    }
}

} // namespace Core::Quillmoor::Coop
