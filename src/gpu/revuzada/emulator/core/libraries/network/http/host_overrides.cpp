/*
 * Decides where a connection really goes. A JSON file is read once into a table whose keys name a
 * host, optionally with scheme, port and path, and ApplyHostOverride looks a connection up there
 * and rewrites its scheme, host, port and secure flag in place. After a match the link host, if
 * set, takes the place of the entry's host; without a match it is not consulted there. The table
 * is constant once loaded and is read without a lock, while the link host can change at run time
 * and has its own mutex.
 */
#include "emulator/core/libraries/network/http/host_overrides.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>

#include <nlohmann/json.hpp>

#include "common/fs/path_util.h"
#include "common/logging/log.h"
#include "common/string_util.h"
#include "emulator/core/libraries/network/http/http_error.h"

namespace Libraries::Http {

namespace {

// Guards g_link_host. ApplyHostOverride takes it and may itself run under g_state.mutex, so code
// holding this one must not go on to lock g_state.mutex.
std::mutex g_link_host_mutex;
std::string g_link_host;

// The regional server-info address that an empty URL (left by the region
// patch) stands for.
constexpr const char* kRegionalServerInfoUrl = "https://quillmoor-info.larkspur.example/region/us";

std::string ToLowerAscii(std::string_view text) {
    return Common::ToLower(text);
}

// Gives 0 for text that names no port: "8443" gives 8443, while "", "abc", "0" and "70000" give 0.
// Without the range test, 70000 cut to 16 bits would become 4464.
u16 ParsePort(std::string_view text) {
    // A standard text-to-unsigned read: leading blanks, then digits; the rest is ignored.
    const std::string copy{text};
    const char* begin = copy.c_str();
    char* end = nullptr;
    // strtoul leaves errno alone on success, so an old ERANGE would otherwise turn a good port
    // into 0.
    errno = 0;
    const unsigned long value = std::strtoul(begin, &end, 10);
    if (end == begin || errno == ERANGE) {
        return 0;
    }
    // A minus sign wraps the value far above 65535, so it is no port.
    return value >= 1 && value <= 65535 ? static_cast<u16>(value) : 0;
}

// Finds the longest path prefix among the entries that begin with `key`. For key "a.example" and
// path "/v1/users", the entry "a.example/v1" matches, but "a.example/v1/users" wins over it. Names
// are unique, so two matches cannot tie and the map's order does not matter.
const HostOverrideTable::value_type* FindPathPrefixed(const HostOverrideTable& table,
                                                      const std::string& key,
                                                      std::string_view path) {
    const HostOverrideTable::value_type* best = nullptr;
    std::size_t best_len = 0;
    for (const auto& entry : table) {
        const std::string& name = entry.first;
        if (name.size() <= key.size() || name.compare(0, key.size(), key) != 0 ||
            name[key.size()] != '/') {
            continue;
        }
        const std::string_view prefix = std::string_view{name}.substr(key.size());
        if (!path.starts_with(prefix)) {
            continue;
        }
        // A prefix must end where a path segment ends: "/v1" fits "/v1" and "/v1/x" but not
        // "/v10". The size test comes first and keeps the index inside the view.
        const bool boundary = path.size() == prefix.size() || prefix.back() == '/' ||
                              path[prefix.size()] == '/';
        if (boundary && (best == nullptr || prefix.size() > best_len)) {
            best = &entry;
            best_len = prefix.size();
        }
    }
    return best;
}

// A host that a connection can be made to: no path separator and no control
// byte, which would otherwise reach the request line and the resolver.
bool IsPlainHost(std::string_view host) {
    for (const char c : host) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || byte < 0x20 || byte == 0x7F) {
            return false;
        }
    }
    return true;
}

} // namespace

HostOverrideTarget ParseHostOverrideTarget(std::string_view text) {
    HostOverrideTarget target;
    const std::size_t marker = text.find("://");
    if (marker != std::string_view::npos) {
        const std::string scheme = ToLowerAscii(text.substr(0, marker));
        if (scheme == "http" || scheme == "https") {
            target.scheme = scheme;
        }
        text.remove_prefix(marker + 3);
    }
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        target.host = std::string{text};
        return target;
    }
    target.host = std::string{text.substr(0, colon)};
    target.port = ParsePort(text.substr(colon + 1));
    return target;
}

HostOverrideTable ParseHostOverridesJson(const std::string& text) {
    HostOverrideTable table;
    if (text.empty()) {
        return table;
    }
    nlohmann::json root;
    try {
        root = nlohmann::json::parse(text, nullptr, true, /*ignore_comments=*/false);
    } catch (const nlohmann::json::exception& e) {
        // Any failure of the parser, a number out of range as well as bad
        // syntax, is a malformed file.
        LOG_ERROR(kLogClass, "host overrides JSON parse failed: {}", e.what());
        return table;
    }
    if (!root.is_object()) {
        LOG_ERROR(kLogClass, "host overrides JSON root must be an object");
        return table;
    }
    for (const auto& [name, value] : root.items()) {
        // Such members are passed over without a log line, so they can hold notes in a format that
        // allows no comments.
        if (name.starts_with('_')) {
            continue;
        }
        if (!value.is_string()) {
            LOG_ERROR(kLogClass, "host overrides JSON: value for '{}' is not a string; skipped",
                      name);
            continue;
        }
        const std::string& target = value.get_ref<const std::string&>();
        if (target.empty()) {
            LOG_ERROR(kLogClass, "host overrides JSON: value for '{}' is empty; skipped", name);
            continue;
        }
        HostOverrideTarget parsed = ParseHostOverrideTarget(target);
        if (!IsPlainHost(parsed.host)) {
            LOG_ERROR(kLogClass,
                      "host overrides JSON: target for '{}' has '/' or a control byte in its host; skipped",
                      name);
            continue;
        }
        table.insert_or_assign(name, std::move(parsed));
    }
    return table;
}

HostOverrideTable LoadHostOverrideState() {
    std::filesystem::path path;
    const char* configured = std::getenv("LARKSPUR_HTTP_HOST_OVERRIDES_JSON");
    if (configured != nullptr && configured[0] != '\0') {
        path = configured;
    } else {
        path = Common::FS::GetUserPath(Common::FS::PathType::UserDir) / "host_overrides.json";
    }
    std::ifstream file{path, std::ios::binary};
    if (!file) {
        return {};
    }
    const std::string text{std::istreambuf_iterator<char>{file}, std::istreambuf_iterator<char>{}};
    HostOverrideTable table = ParseHostOverridesJson(text);
    LOG_INFO(kLogClass, "loaded {} host override entries from {}", table.size(),
             Common::FS::PathToUTF8String(path));
    return table;
}

const HostOverrideTable& GetHostOverrideState() {
    // Initialised once even when several threads arrive together; later edits of the file have no
    // effect until the process restarts.
    static const HostOverrideTable table = LoadHostOverrideState();
    return table;
}

bool ApplyHostOverride(const HostOverrideTable& table, std::string& scheme, std::string& host,
                       u16& port, bool& secure, std::string_view path) {
    if (table.empty()) {
        return false;
    }
    const std::string k3 = host;
    const std::string k2 = host + ":" + std::to_string(port);
    const std::string k1 = scheme + "://" + k2;
    const HostOverrideTable::value_type* match = nullptr;
    if (!path.empty()) {
        for (const std::string* key : {&k1, &k2, &k3}) {
            match = FindPathPrefixed(table, *key, path);
            if (match != nullptr) {
                break;
            }
        }
    }
    if (match == nullptr) {
        const std::string any = "*";
        for (const std::string* key : {&k1, &k2, &k3, &any}) {
            const auto it = table.find(*key);
            if (it != table.end()) {
                match = &*it;
                break;
            }
        }
    }
    if (match == nullptr) {
        return false;
    }
    const HostOverrideTarget& target = match->second;
    const std::string old_scheme = scheme;
    const std::string old_host = host;
    const u16 old_port = port;
    host = target.host;
    // Replaces only the host just set; the scheme and port still come from the entry or the
    // connection.
    FollowedHost(host);
    if (!target.scheme.empty()) {
        scheme = target.scheme;
        secure = target.scheme == "https";
    }
    if (target.port != 0) {
        port = target.port;
    } else if (!target.scheme.empty() && target.scheme != old_scheme) {
        if (old_scheme == "https" && old_port == 443) {
            port = 80;
        } else if (old_scheme == "http" && old_port == 80) {
            port = 443;
        }
    }
    LOG_INFO(kLogClass, "host override active: {}://{}:{} -> {}://{}:{} (matched key '{}')",
             old_scheme, old_host, old_port, scheme, host, port, match->first);
    return true;
}

bool ApplyHostOverride(std::string& scheme, std::string& host, u16& port, bool& secure,
                       std::string_view path) {
    return ApplyHostOverride(GetHostOverrideState(), scheme, host, port, secure, path);
}

void FollowLinkHost(std::string host) {
    std::scoped_lock lock{g_link_host_mutex};
    g_link_host = std::move(host);
}

void FollowedHost(std::string& host) {
    std::scoped_lock lock{g_link_host_mutex};
    if (!g_link_host.empty()) {
        host = g_link_host;
    }
}

const char* GameUrl(const char* url) {
    // Returns either the caller's pointer or a static text, so nothing is to be freed. Null counts
    // as empty here; callers that treat null as an error must test it first.
    if (url != nullptr && url[0] != '\0') {
        return url;
    }
    LOG_INFO(kLogClass, "empty URL (the Unlock Game Region patch's region) taken as {}",
             kRegionalServerInfoUrl);
    return kRegionalServerInfoUrl;
}

std::string HostOfUrl(const std::string& url) {
    std::string text = url;
    const std::size_t marker = text.find("://");
    if (marker != std::string::npos) {
        text.erase(0, marker + 3);
    }
    const std::size_t cut = text.find_first_of("/?#");
    if (cut != std::string::npos) {
        text.erase(cut);
    }
    const std::size_t at = text.rfind('@');
    if (at != std::string::npos) {
        text.erase(0, at + 1);
    }
    if (!text.empty() && text[0] == '[') {
        const std::size_t close = text.find(']');
        if (close != std::string::npos) {
            return text.substr(1, close - 1);
        }
    }
    const std::size_t colon = text.rfind(':');
    if (colon != std::string::npos) {
        text.erase(colon);
    }
    return text;
}

} // namespace Libraries::Http
