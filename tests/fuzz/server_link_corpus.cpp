// Seeds of server_link_fuzz: server-link datagrams of every kind made with the
// link's writers and the relay end of the test rig, behind their mode byte
// (see server_link_fuzz.cpp). The forged seeds come from an intruder: a relay
// end with another key that runs its own handshake with a client of its own.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "emulator/core/libraries/network/link/datagram.h"
#include "emulator/core/libraries/network/link/link_auth.h"
#include "fuzz/datagram_input.h"
#include "network_link/relay_end.h"

namespace {

namespace Link = Libraries::Net::Link;
namespace LinkAuth = Libraries::Net::LinkAuth;
using LinkTest::CookieOf;
using LinkTest::KeyOf;

// Joins the parts in order with nothing between them, so any length or index has to be passed as a
// part of its own. A braced number such as {12} is a single byte of that value, not twelve bytes.
std::vector<u8> Body(std::initializer_list<std::vector<u8>> parts) {
    std::vector<u8> out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// The length goes in front as one byte, so the text may have at most 255 bytes: "member-b" becomes
// 8 and then its eight characters.
std::vector<u8> Text(std::string_view text) {
    std::vector<u8> out{static_cast<u8>(text.size())};
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

std::vector<u8> WithHeader(Link::Kind kind, const std::vector<u8>& body) {
    const auto header = Link::HeaderOf(kind);
    return Body({{header.begin(), header.end()}, body});
}

} // namespace

int main(int argc, char** argv) {
    const std::filesystem::path folder = FuzzInput::CorpusFolder(argc, argv);
    if (folder.empty()) {
        return 2;
    }
    std::vector<std::pair<std::string, std::vector<u8>>> seeds;
    const auto add = [&](std::string name, u8 mode, const std::vector<u8>& bytes) {
        // The mode is part of the file name, which keeps seeds of the same name apart: "0-cookie",
        // "1-cookie".
        seeds.emplace_back(std::to_string(mode) + "-" + name, Body({{mode}, bytes}));
    };

    const std::vector<u8> frame{'L', 'A', 'R', 'K', 0x35, 1, 2, 3};
    // The number is 10000 with its lowest byte first, while the port is highest byte first: 0x1f90
    // is 8080. With the text's length byte the body has 20 bytes.
    const std::vector<u8> member_body = Body({{1}, {0x10, 0x27, 0, 0}, {127, 0, 0, 1}, {0x1f, 0x90},
                                              Text("member-b")});
    const auto key = KeyOf(0x5C);
    const std::vector<u8> redirect_body = Body({{127, 0, 0, 2}, {0x1f, 0x91}, {key.begin(), key.end()},
                                                {3, 0}, {7, 8, 9}, Text("shard-2")});
    const std::vector<u8> welcome_body = LinkTest::WelcomeBody(true, "this build is old");

    LinkTest::RelayEnd intruder{KeyOf(0x5A)};
    add("welcome", 0, WithHeader(Link::Kind::Welcome, welcome_body));
    add("data", 0, Link::EncodeData(0x0100007f, 0x901f, frame));
    add("ping", 0, Link::EncodePing({7, 5000}));
    add("member", 0, WithHeader(Link::Kind::MemberNotice, member_body));
    add("cookie", 0, intruder.CookieDatagram(CookieOf(0xC1)));
    add("work", 0, WithHeader(Link::Kind::WorkRequest, {12}));
    add("redirect", 0, WithHeader(Link::Kind::Redirect, redirect_body));
    add("coop", 0, Link::EncodeStream(Link::Kind::CoopViaServer, frame));
    add("rpc", 0, Link::EncodeStream(Link::Kind::RpcViaServer, frame));

    // The intruder's own handshake with a client that trusts it.
    LinkAuth::Client fooled;
    (void)fooled.TakeCookie(CookieOf(0xC0), intruder.PublicKey());
    Link::Hello hello;
    hello.account = "player-one";
    // This has to be the cookie the client took above, as the hello is sealed for that exchange.
    hello.cookie = CookieOf(0xC0);
    // The intruder has to open the client's hello before it can answer it. On failure the tool
    // stops with no seed written, since files are written only at the end.
    if (!intruder.OpenHello(fooled.SealHello(Link::Encode(hello), KeyOf(0x21)))) {
        return 1;
    }
    const auto forged_welcome = intruder.Answer(Link::Kind::Welcome, welcome_body, KeyOf(0x41));
    add("forged-welcome", 3, forged_welcome);
    add("forged-work", 3, intruder.Answer(Link::Kind::WorkRequest, std::vector<u8>{9}, KeyOf(0x41)));
    add("forged-redirect", 3, intruder.Answer(Link::Kind::Redirect, redirect_body, KeyOf(0x41)));
    add("cookie-other-key", 3, intruder.CookieDatagram(CookieOf(0xC2)));
    // Shows that the forged welcome is well formed: the client that took the intruder's key
    // accepts it. Its refusal elsewhere is then due to the key and not to a broken datagram.
    if (!fooled.Open(forged_welcome)) {
        return 1;
    }
    add("forged-data", 1, intruder.Seal(Link::EncodeData(0x0100007f, 0x901f, frame)));
    add("forged-coop", 1, intruder.Seal(Link::EncodeStream(Link::Kind::CoopViaServer, frame)));
    add("forged-member", 1, intruder.Seal(WithHeader(Link::Kind::MemberNotice, member_body)));
    add("cookie", 1, intruder.CookieDatagram(CookieOf(0xC3)));

    // Mode 2: the kind index, then the body the relay end seals.
    add("data", 2, Body({{0}, {127, 0, 0, 1, 0x1f, 0x90}, frame}));
    // The same values as the ping seed: 7 in four bytes, then 5000 (0x1388) in eight, lowest byte
    // first.
    add("pong", 2, Body({{1}, {7, 0, 0, 0, 0x88, 0x13, 0, 0, 0, 0, 0, 0}}));
    add("member", 2, Body({{2}, member_body}));
    add("coop", 2, Body({{3}, frame}));
    // The index depends on the mode: a redirect is 5 here but 2 among the answer kinds of mode 4.
    // The bodies carry no kind header in either mode.
    add("redirect", 2, Body({{5}, redirect_body}));
    // Mode 4: the answer kind index, then the body.
    add("welcome", 4, Body({{0}, welcome_body}));
    // Shares index 0 with the welcome; only the flag and the text, which holds a line break, tell
    // them apart.
    add("refusal", 4, Body({{0}, LinkTest::WelcomeBody(false, "old build\nupdate")}));
    add("work", 4, Body({{1}, {12}}));
    add("redirect", 4, Body({{2}, redirect_body}));

    for (const auto& [name, bytes] : seeds) {
        if (!FuzzInput::WriteSeed(folder, name, bytes)) {
            return 1;
        }
    }
    return 0;
}
