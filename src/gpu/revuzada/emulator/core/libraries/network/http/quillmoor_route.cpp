// The co-op summon route, the response-side summon steps and the summon
// capture.

#include "emulator/core/libraries/network/http/quillmoor_route.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "common/fs/path_util.h"
#include "common/logging/log.h"
#include "common/settings.h"
#include "common/string_util.h"
#include "emulator/core/libraries/network/http/host_overrides.h"
#include "emulator/core/libraries/network/http/http_error.h"
#include "emulator/core/libraries/network/http/summon_placement.h"
#include "model/rules/session_rules.h"

namespace Libraries::Http {

namespace {

// Numbers the captures of this process from 1. It is atomic so that callers on several threads
// each draw their own number, which keeps file names apart when two captures fall in the same
// millisecond.
std::atomic<u64> next_capture_id{1};

// Looks up no name: only the exact text "localhost" or a numeric address can match, so another
// name that resolves to this machine counts as remote.
bool RouteHostIsLoopback(const std::string& host) {
    if (host == "localhost") {
        return true;
    }
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// A host that can stand in a URL and a Host header: no blank, control byte,
// '/', '@' or bracket (the target syntax splits an IPv6 literal at its first
// ':').
bool RouteHostIsPlain(std::string_view host) {
    for (const char c : host) {
        // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed and
        // would fail the "<= 32" test below.
        const auto byte = static_cast<u8>(c);
        if (byte <= 32 || byte == 127 || c == '/' || c == '@' || c == '[' ||
            c == ']') {
            return false;
        }
    }
    return true;
}

// Bounds the length and refuses control bytes, tab, CR and LF included. Spaces and an empty value
// pass here, so the setter that runs after this test must judge those itself.
bool PlacementValueIsAcceptable(std::string_view value) {
    if (value.size() > kMaxHostPlacementValue) {
        return false;
    }
    for (const char c : value) {
        const auto byte = static_cast<u8>(c);
        if (byte < 32 || byte == 127) {
            return false;
        }
    }
    return true;
}

// Writes all of `bytes`; false on any failure.
bool WriteWhole(int fd, std::string_view bytes) {
    // write may take fewer bytes than it was offered, so the view is advanced by the accepted
    // count until nothing remains.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero counts as failure too, since the view is not empty here and retrying could loop
        // without progress.
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The view borrows the vector's storage, so the vector must outlive it unchanged.
std::string_view BytesOf(const std::vector<u8>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Records the sizes of the bodies, not their bytes. Of the headers, only host-placement ones are
// copied, so the party header that the route adds stays out of this text.
std::string CaptureText(const SendRequestPlan& plan, const HttpResponse& response,
                        int transportResult) {
    std::string text;
    text += fmt::format("method={}\n", MethodName(plan.method));
    text += fmt::format("url={}://{}:{}{}\n", plan.scheme, plan.host, plan.port, plan.path);
    text += fmt::format("request_bytes={}\n", plan.body.size());
    text += fmt::format("status={}\n", response.status);
    text += fmt::format("response_bytes={}\n", response.body.size());
    text += fmt::format("request_error={}\n", static_cast<s32>(transportResult));
    for (const auto& [name, value] : plan.headers) {
        if (HeaderNameEquals(name, QuillmoorHostPlacementHeader)) {
            text += fmt::format("host_placement_request={}\n", value);
        }
    }
    if (const auto placement =
            FindResponseHeader(response.header_text, QuillmoorHostPlacementHeader)) {
        text += fmt::format("host_placement_response={}\n", *placement);
    }
    return text;
}

} // namespace

// Unset, empty and exactly "0" mean off. Anything else means on, even "false" or "00".
bool EnvFlagEnabled(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

bool IsQuillmoorSummonPath(std::string_view path) {
    return path.find("/summon_messenger/") != std::string_view::npos;
}

// This and the two tests below look for longer forms of the text that IsQuillmoorSummonPath looks
// for, so a path that passes one of them passes that test as well.
bool IsQuillmoorSummonRequestPath(std::string_view path) {
    return path.find("/summon_messenger/request") != std::string_view::npos;
}

bool IsQuillmoorSummonSearchPath(std::string_view path) {
    return path.find("/summon_messenger/get") != std::string_view::npos;
}

bool IsQuillmoorSummonCreatePath(std::string_view path) {
    return path.find("/summon_messenger/create") != std::string_view::npos;
}

// Returns the first match as a view into `headers`, so that text must stay alive while the value
// is used. Leading blanks are dropped and trailing ones kept: "X-A:  5" gives "5".
std::optional<std::string_view> FindResponseHeader(std::string_view headers,
                                                   std::string_view name) {
    while (true) {
        const std::size_t end = headers.find("\r\n");
        // On the last line `end` is npos and substr takes all that is left, so a header without a
        // closing CRLF is still examined before the loop gives up.
        const std::string_view line = headers.substr(0, end);
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos &&
            Common::EqualsIgnoringCase(line.substr(0, colon), name)) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
                value.remove_prefix(1);
            }
            return value;
        }
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        headers.remove_prefix(end + 2);
    }
}

// Changes Host headers that are already present and adds none. The port is left out only when it
// is the scheme's own: http with 80 gives "host", https with 80 gives "host:80".
void RewriteHostHeader(SendRequestPlan& plan) {
    const bool default_port = (plan.scheme == "http" && plan.port == 80) ||
                              (plan.scheme == "https" && plan.port == 443);
    const std::string value =
        default_port ? plan.host : fmt::format("{}:{}", plan.host, plan.port);
    for (auto& [name, header_value] : plan.headers) {
        if (HeaderNameEquals(name, "Host")) {
            header_value = value;
        }
    }
}

// Every refusal comes before the first change to the plan, so false means the plan is untouched.
// Run it once per plan: the path stays the same and headers are appended without a look for
// earlier copies, so a second pass would double them.
bool ApplyQuillmoorRevuzadaRoute(SendRequestPlan& plan) {
    if (!EnvFlagEnabled("LARKSPUR_QUILLMOOR_REVUZADA_COOP") ||
        !EmulatorSettingsImpl::IsConnectedToNetwork() ||
        EmulatorSettingsImpl::GetInstance().online_disabled.load() ||
        !IsQuillmoorSummonPath(plan.path)) {
        return false;
    }
    const char* base = std::getenv("QM_LARKNET_WEBAPI");
    if (base == nullptr || base[0] == '\0') {
        base = kDefaultLarkNetWebApi;
    }
    const HostOverrideTarget target = ParseHostOverrideTarget(base);
    if (target.host.empty()) {
        LOG_WARNING(kLogClass,
                    "Quillmoor revuzada route requested, but LarkNet WebAPI server is empty");
        return false;
    }
    if (!RouteHostIsPlain(target.host)) {
        LOG_WARNING(kLogClass,
                    "Quillmoor revuzada route requested, but QM_LARKNET_WEBAPI names no plain "
                    "host; the request keeps its target");
        return false;
    }
    // The old target is copied before it is overwritten, for the closing log line.
    const std::string old_scheme = plan.scheme;
    const std::string old_host = plan.host;
    const u16 old_port = plan.port;
    bool scheme_changed = false;
    if (!target.scheme.empty()) {
        scheme_changed = plan.scheme != target.scheme;
        plan.scheme = target.scheme;
    }
    plan.host = target.host;
    FollowedHost(plan.host);
    // An explicit port wins. Otherwise a changed scheme brings its own default, and an unchanged
    // one keeps the request's port. For a request to https on 443, a target of http without a port
    // gives 80, while a target with no scheme or port leaves 443.
    if (target.port != 0) {
        plan.port = target.port;
    } else if (scheme_changed) {
        plan.port = plan.scheme == "https" ? 443 : 80;
    }
    // Must follow the scheme, host and port changes, since the header value is built from all
    // three.
    RewriteHostHeader(plan);
    plan.headers.emplace_back(QuillmoorRevuzadaHeader, "1");
    if (const char* party = std::getenv("LARKSPUR_QUILLMOOR_PARTY"); party != nullptr) {
        if (const auto accepted = Core::Quillmoor::ParsePartySetting(party)) {
            plan.headers.emplace_back(QuillmoorPartyHeader, accepted->Text());
            // Tests the plan's final scheme, so a target without a scheme is covered when the
            // request itself was http. It only warns; the header has already been added.
            if (plan.scheme == "http" && !RouteHostIsLoopback(plan.host)) {
                LOG_WARNING(kLogClass,
                            "QM_LARKNET_WEBAPI names plain http to {}, which is not this machine: "
                            "the party secret travels in the clear",
                            plan.host);
            }
        } else {
            // The rejected text is kept out of the message, so a mistyped secret does not reach
            // the log.
            LOG_WARNING(kLogClass, "Ignoring LARKSPUR_QUILLMOOR_PARTY: expected <name>:<secret>");
        }
    }
    if (IsQuillmoorSummonRequestPath(plan.path) || IsQuillmoorSummonSearchPath(plan.path)) {
        if (auto placement = Core::Quillmoor::GetRevuzadaHostPlacementHeader()) {
            plan.headers.emplace_back(QuillmoorHostPlacementHeader, std::move(*placement));
        }
    }
    if (IsQuillmoorSummonSearchPath(plan.path)) {
        Core::Quillmoor::NoteSummonSearchPosted();
    }
    LOG_INFO(kLogClass, "Quillmoor revuzada route active: {}://{}:{}{} -> {}://{}:{}{}",
             old_scheme, old_host, old_port, plan.path, plan.scheme, plan.host, plan.port,
             plan.path);
    return true;
}

// The HTTP status is not consulted: a transport result of 0 is enough for the steps to run.
void RunSummonResponseSteps(const SendRequestPlan& plan, const HttpResponse& response,
                            s32 transportResult, bool online) {
    if (!online || transportResult != 0 || !IsQuillmoorSummonPath(plan.path)) {
        return;
    }
    const bool create = IsQuillmoorSummonCreatePath(plan.path);
    // An acceptable header is handed to the setter. Without a header, a create response clears the
    // stored placement and other summon responses leave it alone. A malformed header on a create
    // response does not clear it, because the clearing branch depends on the header being absent.
    if (const auto value = FindResponseHeader(response.header_text, QuillmoorHostPlacementHeader)) {
        if (!PlacementValueIsAcceptable(*value) ||
            !Core::Quillmoor::SetRevuzadaHostPlacementHeader(*value)) {
            LOG_WARNING(kLogClass, "Ignored invalid Quillmoor host-placement header");
        }
    } else if (create) {
        Core::Quillmoor::ClearRevuzadaHostPlacementHeader();
    }
    // A plain text search, not a JSON parse: the quoted key counts wherever it stands in the body.
    if (create && BytesOf(response.body).find("\"TargetUserId\"") != std::string_view::npos) {
        Core::Quillmoor::NoteSummonDelivered();
    }
}

bool ShouldCaptureQuillmoorSummon(const SendRequestPlan& plan) {
    return EnvFlagEnabled("LARKSPUR_CAPTURE_QUILLMOOR_SUMMON") && IsQuillmoorSummonPath(plan.path);
}

void CaptureQuillmoorSummon(const SendRequestPlan& plan, const HttpResponse& response,
                            int transportResult) {
    // Tested again here, so a caller need not ask first.
    if (!ShouldCaptureQuillmoorSummon(plan)) {
        return;
    }
    // Drawn before any file work, so a failed capture leaves a gap in the numbering.
    const u64 number = next_capture_id.fetch_add(1);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const std::filesystem::path folder =
        Common::FS::GetUserPath(Common::FS::PathType::CapturesDir) / "quillmoor-summon";
    const std::string folder_text = folder.string();
    std::error_code error;
    // The return value is also false when the folder already exists, so the error code and the
    // directory test below decide instead.
    std::filesystem::create_directories(folder, error);
    if (error || !std::filesystem::is_directory(folder)) {
        if (!error) {
            error = std::make_error_code(std::errc::not_a_directory);
        }
        LOG_ERROR(kLogClass, "Could not create Quillmoor summon capture directory {}: {}",
                  folder_text, error.message());
        return;
    }
    // The counter restarts with each process, so the process id and the time keep apart captures
    // from different runs. Number 3 of process 42 at 5000 ms gives "summon-5000-p42-3".
    const std::string stem = fmt::format("summon-{}-p{}-{}", millis, ::getpid(), number);
    const std::filesystem::path paths[3] = {folder / (stem + "-request.bin"),
                                            folder / (stem + "-response.bin"),
                                            folder / (stem + ".txt")};
    int fds[3] = {-1, -1, -1};
    bool opened = true;
    for (int i = 0; i < 3; ++i) {
        // Mode 0600 limits the raw bodies to the owner, and O_CLOEXEC keeps the descriptors out of
        // programs started by exec.
        fds[i] = ::open(paths[i].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        opened = opened && fds[i] >= 0;
    }
    // Skips slots that failed to open, so it also serves when only some of the three files were
    // opened.
    const auto close_all = [&fds] {
        for (int& fd : fds) {
            if (fd >= 0) {
                ::close(fd);
                fd = -1;
            }
        }
    };
    if (!opened) {
        close_all();
        LOG_ERROR(kLogClass, "Could not open Quillmoor summon capture files under {}", folder_text);
        return;
    }
    const std::string text = CaptureText(plan, response, transportResult);
    const bool written = WriteWhole(fds[0], BytesOf(plan.body)) &&
                         WriteWhole(fds[1], BytesOf(response.body)) && WriteWhole(fds[2], text);
    if (!written) {
        // No file is left holding part of the exchange.
        for (const int fd : fds) {
            // Needs the descriptors still open, so it runs before close_all. The files are
            // emptied, not deleted, and their names stay in the folder.
            static_cast<void>(::ftruncate(fd, 0));
        }
        close_all();
        LOG_ERROR(kLogClass, "Could not write Quillmoor summon capture files under {}",
                  folder_text);
        return;
    }
    close_all();
    LOG_INFO(kLogClass, "Captured Quillmoor summon exchange {} under {}", number, folder_text);
}

} // namespace Libraries::Http
