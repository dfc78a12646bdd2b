/*
 * Keeps known server keys in a text file, decides which key a connection starts from, and words
 * what to report when a cookie names another. Configure prefers the setting, then the stored line,
 * then no key; TakeCookie lets the client judge each cookie and adds the notices; Trusted writes a
 * confirmed key to the file. The rules share the current server and the source of its key, so
 * Configure or Redirected comes before TakeCookie and Trusted. Notices are returned to the caller,
 * and WriteNotices logs them.
 */
#include "emulator/core/libraries/network/link/server_keys.h"

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "common/fs/path_util.h"
#include "platform/file_io.h"

namespace Libraries::Net::LinkAuth {

namespace {

constexpr const char* kLogClass = "Lib.Net";
constexpr const char* kStoreFileName = "server_keys.txt";

// The server and key of one line of the store, when it has that form.
std::optional<std::pair<std::string, Key>> ParseLine(std::string_view line) {
    // The first space divides server from key. The rest must be exactly 64 hex digits, so a
    // trailing space or carriage return makes the line no entry.
    const std::size_t space = line.find(' ');
    if (space == 0 || space == std::string_view::npos) {
        return std::nullopt;
    }
    const auto key = ParseServerKey(line.substr(space + 1));
    if (!key) {
        return std::nullopt;
    }
    return std::pair{std::string(line.substr(0, space)), *key};
}

std::vector<std::string> ReadLines(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    // A file that cannot be opened reads as no lines: Find then gives nothing and Remember starts
    // from an empty text.
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        // Moving from `line` is fine because getline clears it before each read.
        lines.push_back(std::move(line));
    }
    return lines;
}

} // namespace

std::string ServerText(u32 ipv4, u16 port) {
    const auto* a = reinterpret_cast<const u8*>(&ipv4);
    const auto* p = reinterpret_cast<const u8*>(&port);
    // Both values are in network byte order, so reading them byte by byte gives the same text on
    // any host. Port bytes 0x1F 0x90 give 31 * 256 + 144 = 8080.
    return fmt::format("{}.{}.{}.{}:{}", a[0], a[1], a[2], a[3], (p[0] << 8) | p[1]);
}

ServerKeyStore::ServerKeyStore(std::filesystem::path file) : file_(std::move(file)) {}

std::filesystem::path ServerKeyStore::DefaultFile() {
    return Common::FS::GetUserPath(Common::FS::PathType::UserDir) / kStoreFileName;
}

std::optional<Key> ServerKeyStore::Find(std::string_view server) const {
    // The file is read again on each call, so an edit by hand counts at the next lookup. The first
    // matching line wins.
    for (const std::string& line : ReadLines(file_)) {
        if (const auto entry = ParseLine(line); entry && entry->first == server) {
            return entry->second;
        }
    }
    return std::nullopt;
}

// Rebuilds the whole text and replaces the file with it. The server's first line is rewritten in
// place, and further lines for the same server are dropped, so one remains.
bool ServerKeyStore::Remember(std::string_view server, const Key& key) const {
    std::string text;
    bool replaced = false;
    for (const std::string& line : ReadLines(file_)) {
        const auto entry = ParseLine(line);
        if (entry && entry->first == server) {
            if (replaced) {
                continue;
            }
            replaced = true;
            text += fmt::format("{} {}\n", server, HexOf(key));
            continue;
        }
        // Lines of other servers and lines that do not parse are kept as they are.
        text += line + "\n";
    }
    if (!replaced) {
        text += fmt::format("{} {}\n", server, HexOf(key));
    }
    return Platform::ReplaceFile(file_.string(), text.data(), text.size());
}

void WriteNotices(const std::vector<KeyNotice>& notices) {
    for (const KeyNotice& notice : notices) {
        // The text is passed as an argument, not as the format, so braces in it are not
        // interpreted.
        QM_LOG(kLogClass, notice.level, "{}", notice.text);
    }
}

ServerKeyRules::ServerKeyRules(ServerKeyStore store) : store_(std::move(store)) {}

ServerKeyRules::Plan ServerKeyRules::Configure(std::string server, std::string_view key_text) {
    using Common::Log::Level;
    server_ = std::move(server);
    // Each notice about a differing key is given once per Configure or Redirected, however many
    // such cookies arrive.
    ignored_noticed_ = false;
    refused_noticed_ = false;
    Plan plan;
    if (const auto key = ParseServerKey(key_text)) {
        source_ = Source::Setting;
        plan.pin = key;
        plan.notices.push_back(
            {Level::Info, fmt::format("Server link: the server's key, from the launcher: {}", key_text)});
        return plan;
    }
    // An empty setting means none was given and passes silently; a malformed one is reported, and
    // the stored key is still tried.
    if (!key_text.empty()) {
        plan.notices.push_back(
            {Level::Warning, fmt::format("Server link: '{}' is not a server key (64 hex digits)", key_text)});
    }
    if (const auto stored = store_.Find(server_)) {
        source_ = Source::Stored;
        plan.pin = stored;
        plan.notices.push_back({Level::Info, fmt::format("Server link: the server's key, stored for {} in {}: {}",
                                                         server_, store_.File().string(), HexOf(*stored))});
        return plan;
    }
    source_ = Source::None;
    plan.notices.push_back({Level::Info, "Server link: no key for this server: its first cookie's is taken"});
    return plan;
}

// Changes only what the notices and the store refer to; the client's own key is not touched here.
void ServerKeyRules::Redirected(std::string server) {
    server_ = std::move(server);
    source_ = Source::Redirect;
    ignored_noticed_ = false;
    refused_noticed_ = false;
}

ServerKeyRules::CookieVerdict ServerKeyRules::TakeCookie(Client& client, const Cookie& cookie,
                                                         const Key& key) {
    using Common::Log::Level;
    CookieVerdict verdict{client.TakeCookie(cookie, key), {}};
    // Past this point the cookie was turned down; the second test guards the dereference of the
    // held key below.
    if (verdict.result == Client::CookieResult::Stored || !client.ServerKey()) {
        return verdict;
    }
    const std::string said = HexOf(key);
    const std::string held = HexOf(*client.ServerKey());
    if (verdict.result == Client::CookieResult::KeyIgnored) {
        if (!ignored_noticed_) {
            ignored_noticed_ = true;
            verdict.notices.push_back(
                {Level::Warning,
                 fmt::format("Server link: a cookie says another key than this attempt's first one ({}, "
                             "first {}): ignored",
                             said, held)});
        }
        return verdict;
    }
    if (refused_noticed_) {
        return verdict;
    }
    refused_noticed_ = true;
    std::string text;
    // The advice depends on where the pinned key came from: a stored key can be changed or removed
    // in the file, a key from the setting cannot.
    switch (source_) {
    case Source::Stored:
        text = fmt::format("Server link: the server at {} says another key than the one stored for it ({}, "
                           "stored {}): its cookie is ignored and no hello is sent to that key. If the "
                           "server's key really changed, set {} to the new key (64 hex digits) or remove "
                           "the line for {} from {}",
                           server_, said, held, kServerKeySetting, server_, store_.File().string());
        break;
    case Source::Setting:
        text = fmt::format("Server link: the server at {} says another key than the one {} pins ({}, "
                           "pinned {}): its cookie is ignored",
                           server_, kServerKeySetting, said, held);
        break;
    // Covers a redirect's key, and a key trusted on first use that could not be stored, which
    // leaves the source at None.
    default:
        text = fmt::format("Server link: the server at {} says another key than the one pinned for it "
                           "({}, pinned {}): its cookie is ignored; {} pins a key by hand",
                           server_, said, held, kServerKeySetting);
        break;
    }
    verdict.notices.push_back({Level::Error, std::move(text)});
    return verdict;
}

std::vector<KeyNotice> ServerKeyRules::Trusted(const Key& key) {
    using Common::Log::Level;
    std::vector<KeyNotice> notices;
    notices.push_back(
        {Level::Info, fmt::format("Server link: the server's key, trusted on first use: {}", HexOf(key))});
    if (store_.Remember(server_, key)) {
        // From now on a differing key is reported as a mismatch with the stored line. If storing
        // fails, the source stays as it was and the file is not named as holding the key.
        source_ = Source::Stored;
        notices.push_back({Level::Info, fmt::format("Server link: the key of {} is stored in {}; a server that "
                                                    "says another key later is refused",
                                                    server_, store_.File().string())});
    } else {
        notices.push_back({Level::Warning, fmt::format("Server link: the key of {} could not be stored in {}",
                                                       server_, store_.File().string())});
    }
    return notices;
}

} // namespace Libraries::Net::LinkAuth
