#pragma once

// Which key the server link seals its hello to. The hello carries the
// password, and the cookie datagram that names the server's key travels in
// clear, so a key is trusted only once: the launcher's setting
// (QM_LARKNET_SERVER_KEY) pins it, or else the key that the first accepted
// welcome from a server proved is stored in the user folder, one line per
// server, and pins that server's key from then on. A cookie with another key
// is ignored, with a message that names the setting.
//
// No socket, thread or lock here. The server link calls ServerKeyRules under
// its link lock where the client is touched, and writes the notices it gets
// back (and stores a trusted key) after releasing it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/logging/log.h"
#include "emulator/core/libraries/network/link/crypto.h"
#include "emulator/core/libraries/network/link/link_auth.h"

namespace Libraries::Net::LinkAuth {

/// The setting that pins the server's key.
inline constexpr const char* kServerKeySetting = "QM_LARKNET_SERVER_KEY";

/// "a.b.c.d:port" of an IPv4 address and port in network byte order: the name
/// under which a server's key is stored.
std::string ServerText(u32 ipv4, u16 port);

/// The keys of the servers this installation has trusted: a text file of lines
/// "<server> <64 hex digits>". Lines of other forms are skipped when read and
/// kept when the file is written again.
class ServerKeyStore {
public:
    explicit ServerKeyStore(std::filesystem::path file = DefaultFile());

    /// server_keys.txt in the user folder.
    static std::filesystem::path DefaultFile();

    std::optional<Key> Find(std::string_view server) const;
    /// Adds the server's line, or replaces it, writing the whole file through
    /// a temporary name and a rename; false (and the file as it was) on failure.
    bool Remember(std::string_view server, const Key& key) const;

    const std::filesystem::path& File() const { return file_; }

private:
    std::filesystem::path file_;
};

/// A line for the log: the server link writes it in the class "Lib.Net".
struct KeyNotice {
    Common::Log::Level level = Common::Log::Level::Info;
    std::string text;
};

void WriteNotices(const std::vector<KeyNotice>& notices);

class ServerKeyRules {
public:
    enum class Source {
        None,     ///< trust on first use: the first cookie's key, until a welcome proves it
        Setting,  ///< QM_LARKNET_SERVER_KEY
        Stored,   ///< the line for this server in the store
        Redirect, ///< the key a redirect carried, vouched for by the first server
    };

    struct Plan {
        std::optional<Key> pin;
        std::vector<KeyNotice> notices;
    };

    struct CookieVerdict {
        Client::CookieResult result = Client::CookieResult::Stored;
        std::vector<KeyNotice> notices;
    };

    explicit ServerKeyRules(ServerKeyStore store = ServerKeyStore{});

    /// A new attempt for `server`: the key to pin (the setting's, else the
    /// stored one), read before the link lock is taken. The caller resets the
    /// client and pins the key under the lock.
    Plan Configure(std::string server, std::string_view key_text);
    /// A redirect to `server` whose key the first server vouched for.
    void Redirected(std::string server);

    /// A cookie datagram's cookie and key given to the client (under the link
    /// lock). An ignored cookie gives one notice per attempt.
    CookieVerdict TakeCookie(Client& client, const Cookie& cookie, const Key& key);

    /// The key that the first accepted welcome proved (Client::TakeNewlyTrustedKey),
    /// stored for the server; after the link lock.
    std::vector<KeyNotice> Trusted(const Key& key);

    Source KeySource() const { return source_; }
    const std::string& Server() const { return server_; }
    const ServerKeyStore& Store() const { return store_; }

private:
    ServerKeyStore store_;
    std::string server_;
    Source source_ = Source::None;
    bool ignored_noticed_ = false;
    bool refused_noticed_ = false;
};

} // namespace Libraries::Net::LinkAuth
