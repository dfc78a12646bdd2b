// The network libraries' glue: the game's identity and NP communication ids,
// kernel, user and system calls for the NP libraries, and the notice history.

#include "gpu/shim/net_glue.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <new>

#include <unistd.h>

#include "common/elf_info.h"
#include "common/settings.h"
#include "emulator/core/libraries/network/http/http_entries.h"
#include "emulator/core/libraries/network/http2/http2.h"
#include "emulator/core/libraries/network/net.h"
#include "emulator/core/libraries/network/netctl.h"
#include "emulator/core/libraries/network/ssl/ssl.h"
#include "emulator/core/libraries/np/np_auth.h"
#include "emulator/core/libraries/np/np_common.h"
#include "emulator/core/libraries/np/np_manager.h"
#include "emulator/core/libraries/np/np_party.h"
#include "emulator/core/libraries/np/np_score/np_score.h"
#include "emulator/core/libraries/np/np_signaling/np_signaling.h"
#include "emulator/core/libraries/np/np_tus.h"
#include "emulator/core/libraries/np/np_web_api/np_web_api.h"
#include "emulator/core/libraries/np/np_web_api2/np_web_api2.h"
#include "emulator/core/libraries/np_matching2/np_matching2.h"

namespace Core::Emulator {

// Gives the network and NP libraries their surroundings: who the game is, a few kernel, user and
// system calls, and a shared notice list. At start-up qmnet_configure hands its strings to
// SetGame, which fills the process-wide ElfInfo and has ReadNpCommIds parse the id file; the
// printed line is built from those stored ids, so SetGame has to run first. The notices live in
// one History, and each access to it takes its lock.
std::vector<std::string> ReadNpCommIds(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> ids;
    constexpr std::size_t kRecordsStart = 128;
    constexpr unsigned kCommIdRecord = 0x0010;
    std::size_t at = kRecordsStart;
    // A record needs its whole 4-byte header, so a file shorter than 132 bytes gives no ids.
    while (at + 4 <= bytes.size()) {
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
        // Bytes 00 10 00 0C read as type 0x0010 and length 12.
        const unsigned type = (byte(at) << 8) | byte(at + 1);
        const std::size_t length = (byte(at + 2) << 8) | byte(at + 3);
        at += 4;
        // The loop condition covered the header, so at is at most the file size here and the
        // subtraction cannot wrap. Ids gathered before a cut-off record are still returned.
        if (length > bytes.size() - at) break;
        if (length != 0 && type == kCommIdRecord) {
            const std::string data = bytes.substr(at, length);
            ids.push_back(data.substr(0, data.find('\0')));
        }
        // Runs for records of other types too. A length of 0 still makes progress, because the
        // header was already stepped over.
        at += length;
    }
    return ids;
}

void SetGame(const char* application_folder, const char* title_id, const char* title, const char* version) {
    Common::ElfInfo& info = Common::ElfInfo::Instance();
    info.game_serial = title_id != nullptr ? title_id : "";
    info.title = title != nullptr ? title : "";
    info.app_version = version != nullptr ? version : "";
    info.game_folder = application_folder != nullptr ? application_folder : "";
    info.initialized = true;
    // The path is built from game_folder, so that must be set first; an empty folder makes it
    // relative to the working directory.
    info.np_comm_ids = ReadNpCommIds(info.game_folder / "sce_sys" / "npbind.dat");
}

std::string StartLine(const char* title_id, const std::vector<std::string>& np_comm_ids, bool online) {
    std::string line = "Co-op: ";
    line += title_id != nullptr && title_id[0] != '\0' ? title_id : "?";
    line += ", NP communication id ";
    line += np_comm_ids.empty() ? "missing" : np_comm_ids.front();
    if (online) line += "; online play on";
    line += "\n";
    return line;
}

} // namespace Core::Emulator

namespace Core::Debugger {
int GetCurrentPid() {
    return static_cast<int>(::getpid());
}
} // namespace Core::Debugger

namespace Libraries::Kernel {

namespace {
// Already in the form that ErrnoToSceKernelError gives: 22 (0x16) becomes 0x80020016, 14 becomes
// 0x8002000E and 12 becomes 0x8002000C.
constexpr s32 kInvalid = static_cast<s32>(0x80020016);
constexpr s32 kBadAddress = static_cast<s32>(0x8002000E);
constexpr s32 kNoMemory = static_cast<s32>(0x8002000C);
} // namespace

s32 ErrnoToSceKernelError(s32 e) {
    return e >= 1 && e <= 0xFFFF ? static_cast<s32>(static_cast<u32>(e) | 0x80020000u) : e;
}

// Writes bytes 8 to 39 and leaves the first 8 as the caller set them, so the record must hold at
// least 40 bytes.
s32 sceKernelGetSystemSwVersion(void* record) {
    if (record == nullptr) return kInvalid;
    auto* bytes = static_cast<unsigned char*>(record);
    std::memset(bytes + 8, 0, 28);
    std::memcpy(bytes + 8, "11.000.000", 10);
    const u32 number = 0x11000001;
    std::memcpy(bytes + 36, &number, sizeof(number));
    return 0;
}

s32 sceKernelClockGettime(s32 clock_id, void* timespec) {
    if (timespec == nullptr) return kBadAddress;
    std::chrono::nanoseconds now{};
    // These four ids read the wall clock, which can jump when the host's time is set; any other
    // id, unknown ones included, gets the monotonic clock instead of an error.
    if (clock_id == 0 || clock_id == 9 || clock_id == 10 || clock_id == 13) {
        now = std::chrono::system_clock::now().time_since_epoch();
    } else {
        now = std::chrono::steady_clock::now().time_since_epoch();
    }
    // Seconds and the remaining nanoseconds as two 64-bit values, 16 bytes in all: 1500000000 ns
    // gives {1, 500000000}.
    const s64 values[2] = {static_cast<s64>(now.count() / 1000000000), static_cast<s64>(now.count() % 1000000000)};
    std::memcpy(timespec, values, sizeof(values));
    return 0;
}

// Serves the request from the host heap: calloc gives zeroed memory, and protection, flags and
// name have no effect. Whatever the caller had in *address is overwritten without being read.
s32 sceKernelMapNamedFlexibleMemory(void** address, u64 size, s32, s32, const char*) {
    if (address == nullptr || size == 0) return kInvalid;
    void* memory = std::calloc(1, size);
    if (memory == nullptr) return kNoMemory;
    *address = memory;
    return 0;
}

// Takes only a pointer handed out by sceKernelMapNamedFlexibleMemory and frees its whole block, as
// the size is ignored. Null does nothing and still returns 0.
s32 sceKernelMunmap(void* address, u64) {
    std::free(address);
    return 0;
}

} // namespace Libraries::Kernel

namespace Libraries::UserService {
s32 sceUserServiceGetInitialUser(s32* user) {
    if (user == nullptr) return static_cast<s32>(0x80960009);
    *user = 1;
    return 0;
}
} // namespace Libraries::UserService

namespace Libraries::SystemService {
void PushSystemServiceEvent(const void* event) {
    u32 type = 0;
    // Only the leading 4 bytes are read, copied with memcpy so that the event needs no alignment;
    // a null event is reported as type 0.
    if (event != nullptr) std::memcpy(&type, event, sizeof(type));
    std::printf("Co-op: system service event %#x not delivered (invitations are not ported)\n", type);
}
} // namespace Libraries::SystemService

namespace ImGui {

namespace {
// The lock guards both other fields. unread counts the pushes since the last MarkRead or
// ClearHistory, so it never exceeds the number of entries.
struct History {
    std::mutex lock;
    std::vector<LarkNetNotify::HistoryEntry> entries;
    std::size_t unread = 0;
};
History& TheHistory() {
    // Allocated once and never deleted, so threads that still push notices while the process exits
    // do not meet a destroyed mutex.
    static History* const history = new History;
    return *history;
}
} // namespace

// Kinds 1 and 2 share a label and differ only in the colour from ColourOf; unlisted kinds, such as
// HistoryEntry's default 4, fall to "Info".
const char* LarkNetNotify::DisplayOf(u32 kind) {
    switch (kind) {
    case 0:
        return "Friend request";
    case 1:
    case 2:
        return "Friend";
    case 3:
        return "Online";
    default:
        return "Info";
    }
}

LarkNetNotify::Colour LarkNetNotify::ColourOf(u32 kind) {
    switch (kind) {
    case 0:
        return {0.9f, 0.8f, 0.3f, 1.0f};
    case 1:
        return {0.4f, 0.9f, 0.4f, 1.0f};
    case 2:
        return {0.9f, 0.4f, 0.4f, 1.0f};
    case 3:
        return {0.4f, 0.8f, 0.9f, 1.0f};
    default:
        return {0.8f, 0.8f, 0.8f, 1.0f};
    }
}

// Prints while holding the lock, so the console shows notices in the order they are stored.
void LarkNetNotify::Push(u32 kind, const std::string& text) {
    History& h = TheHistory();
    const std::lock_guard guard(h.lock);
    std::printf("Co-op: %s: %s\n", DisplayOf(kind), text.c_str());
    h.entries.push_back({kind, text, {}});
    ++h.unread;
}

std::vector<LarkNetNotify::HistoryEntry> LarkNetNotify::GetHistory() {
    History& h = TheHistory();
    const std::lock_guard guard(h.lock);
    // Copied while the lock is held, so the caller can walk the result while other threads push.
    return h.entries;
}

void LarkNetNotify::ClearHistory() {
    History& h = TheHistory();
    const std::lock_guard guard(h.lock);
    h.entries.clear();
    h.unread = 0;
}

std::size_t LarkNetNotify::UnreadCount() {
    History& h = TheHistory();
    const std::lock_guard guard(h.lock);
    return h.unread;
}

void LarkNetNotify::MarkRead() {
    History& h = TheHistory();
    const std::lock_guard guard(h.lock);
    h.unread = 0;
}

void InvitationPrompt::Push(s32, const std::string&, const std::string& session_id, const std::string& sender) {
    std::printf("Co-op: invitation %s from %s (invitations are not supported yet)\n", session_id.c_str(),
                sender.c_str());
}

} // namespace ImGui

extern "C" {

void qmnet_configure(const char* application_folder, const char* title_id, const char* title,
                     const char* version) {
    Core::Emulator::SetGame(application_folder, title_id, title, version);
    // The same test by which the NP manager's registration turns the online
    // service on.
    const bool online = EmulatorSettingsImpl::Flag("QM_ONLINE", false);
    const std::string line =
        Core::Emulator::StartLine(title_id, Common::ElfInfo::Instance().NpCommIds(), online);
    std::fputs(line.c_str(), stdout);
}

void qmnet_set_image(void) {}
void qmnet_initialize(void) {}

} // extern "C"

void qmnet_register(Core::Loader::SymbolsResolver* resolver) {
    // Always all of them, in this order; whether an import binds to them is
    // decided per import by the runtime's services library.
    Libraries::Net::RegisterLib(resolver);
    Libraries::NetCtl::RegisterLib(resolver);
    Libraries::Http::RegisterLib(resolver);
    Libraries::Http2::RegisterLib(resolver);
    Libraries::Ssl::RegisterLib(resolver);
    Libraries::Ssl2::RegisterLib(resolver);
    Libraries::Np::NpAuth::RegisterLib(resolver);
    Libraries::Np::NpCommon::RegisterLib(resolver);
    Libraries::Np::NpManager::RegisterLib(resolver);
    Libraries::Np::NpMatching2::RegisterLib(resolver);
    Libraries::Np::NpPartner::RegisterLib(resolver);
    Libraries::Np::NpParty::RegisterLib(resolver);
    Libraries::Np::NpScore::RegisterLib(resolver);
    Libraries::Np::NpSignaling::RegisterLib(resolver);
    Libraries::Np::NpTus::RegisterLib(resolver);
    Libraries::Np::NpWebApi::RegisterLib(resolver);
    Libraries::Np::NpWebApi2::RegisterLib(resolver);
}

