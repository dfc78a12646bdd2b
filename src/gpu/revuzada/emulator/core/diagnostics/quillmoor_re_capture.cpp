#include "emulator/core/diagnostics/quillmoor_re_capture.h"

#include <cmath>

#include <fmt/format.h>

#include "emulator/core/install/quillmoor_game_memory.h"

namespace Core::Quillmoor::Coop {

std::ofstream capture_file;
std::string capture_path;
std::mutex capture_mutex;

bool OpenCapture(const std::string& path) {
    const std::lock_guard lock(capture_mutex);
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

void WriteHex(std::ostream& out, u64 value) {
    out << fmt::format("\"{:#x}\"", value);
}

void WriteQwords(std::ostream& out, std::string_view name, u64 address, u64 count) {
    out << ",\"" << name << "\":[";
    for (u64 i = 0; i < count; ++i) {
        if (i != 0) {
            out << ',';
        }
        const u64 at = address + i * 8;
        WriteHex(out, at < address ? 0 : ReadGame<u64>(at).value_or(0));
    }
    out << ']';
}

void WriteFloatVector(std::ostream& out, std::string_view name, u64 address) {
    std::array<float, 3> v{};
    if (!ReadGameBytes(address, v.data(), sizeof(v))) {
        v = {};
    }
    out << ",\"" << name << "\":[";
    for (std::size_t i = 0; i < v.size(); ++i) {
        // JSON has no infinities or NaN.
        out << (i == 0 ? "" : ",") << fmt::format("{}", std::isfinite(v[i]) ? v[i] : 0.0f);
    }
    out << ']';
}

void WriteMapId(std::ostream& out, std::string_view name, u64 address) {
    out << ",\"" << name << "\":";
    WriteHex(out, ReadGame<u32>(address).value_or(0));
}

void WriteU32(std::ostream& out, std::string_view name, u64 address) {
    out << ",\"" << name << "\":" << ReadGame<u32>(address).value_or(0);
}

// The members of the game objects behind these writers are chosen by the
// diagnostics; until then they add nothing to the line.
void WriteSummonSelection(std::ostream&, const TraceSite&, const GuestRegisterSnapshot&) {}
void WriteSummonCandidate(std::ostream&, const TraceSite&, const GuestRegisterSnapshot&) {}
void WriteSummonBuild(std::ostream&, const TraceSite&, const GuestRegisterSnapshot&) {}
void WriteUseItemState(std::ostream&, const TraceSite&, const GuestRegisterSnapshot&) {}
void WriteUseItemExecution(std::ostream&, const TraceSite&, const GuestRegisterSnapshot&) {}
void WriteBellAvailability(std::ostream&, const TraceSite&, const GuestRegisterSnapshot&) {}
void WriteResponderBellAvailability(std::ostream&, const TraceSite&, const GuestRegisterSnapshot&, s32) {}
void WriteCharacterWarp(std::ostream&, const TraceSite&, const GuestRegisterSnapshot&) {}
void WriteStageWarp(std::ostream&, const TraceSite&, const GuestRegisterSnapshot&) {}
void WriteWorldStateValidation(std::ostream&, const TraceSite&, const GuestRegisterSnapshot&) {}
void WriteGoodsActionSubmit(std::ostream&, const GuestRegisterSnapshot&) {}
void WriteGoodsParamLookup(std::ostream&, const GuestRegisterSnapshot&) {}
void WriteStageWarpDescriptor(std::ostream&, const GuestRegisterSnapshot&) {}
void WriteStageWarpAcknowledge(std::ostream&, const GuestRegisterSnapshot&) {}
void WriteRespawnTransformResolve(std::ostream&, const GuestRegisterSnapshot&) {}
void WriteHealingFountainRegistration(std::ostream&, const GuestRegisterSnapshot&) {}
void WriteHealingFountainAvailability(std::ostream&, const GuestRegisterSnapshot&) {}
void WriteChairRespawnNotification(std::ostream&, const GuestRegisterSnapshot&) {}
void WriteGetSosState(std::ostream&, u64) {}
void WriteMessengerState(std::ostream&, u64) {}
void WriteStageWarpState(std::ostream&, u64) {}
void WriteObjectState(std::ostream&, u64) {}
void WritePlacementState(std::ostream&, u64) {}
void WriteStageWarpTask(std::ostream&, u64, bool) {}
void WriteActionFlags(std::ostream&, u64, u64) {}

} // namespace Core::Quillmoor::Coop
