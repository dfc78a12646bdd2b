// The text utilities against Python's standard library on the same bytes:
// urllib's quote and unquote_to_bytes on seeded random texts, and
// http.client's reading of raw replies fetched over loopback sockets from
// `python3 -m http.server` and a small server of canned replies.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "emulator/core/libraries/network/http/http_uri.h"
#include "support/process.h"
#include "support/temp_dir.h"

#ifndef QM_PYTHON3
#error "QM_PYTHON3 names the Python interpreter"
#endif

namespace Libraries::Http {
namespace {

// Both tests that need the script go through this path, either to run it as a filter ("quote",
// "parse") or as a server ("serve").
std::string Script() {
    return QmTest::SourcePath("tests/network_http/http_reference.py");
}

// Lower-case hex, two digits per byte, so "%4" becomes "2534". An empty text becomes "-", because
// the lines are later read with >> and an empty field would be skipped, shifting the pairs after
// it.
std::string Hex(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    // The loop variable is unsigned so that bytes from 0x80 up don't turn negative and index
    // outside kDigits.
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 0xF];
    }
    return out.empty() ? "-" : out;
}

// The inverse of Hex, with "-" read as the empty text. Input is expected to be hex digits in
// pairs; std::stoi throws when a pair doesn't start with a number.
std::string Unhex(const std::string& hex) {
    if (hex == "-") {
        return {};
    }
    std::string out;
    // Written as i + 1 < size rather than i < size - 1, which would wrap for an empty string.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

// Texts of random bytes (no NUL), biased towards '%', hex digits and the
// unreserved set so that escapes of every shape turn up.
std::vector<std::string> RandomTexts(u32 seed, int count) {
    // The seed fixes the whole sequence of std::mt19937, so a mismatch shows up again with the
    // same text on the next run.
    std::mt19937 rng{seed};
    const std::string favoured = "%%%%0123456789abcdefABCDEFxz-._~/ ";
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i) {
        // Lengths run from 0 to 39.
        std::string text(rng() % 40, '\0');
        for (char& c : text) {
            // Half of the bytes come from the favoured set, where '%' fills 4 of 34 places; the
            // rest are 1 to 255. Zero is left out because the texts are passed on as C strings and
            // would end there.
            c = (rng() % 2 == 0) ? favoured[rng() % favoured.size()]
                                 : static_cast<char>(1 + rng() % 255);
        }
        texts.push_back(text);
    }
    // Fixed edge cases behind the random ones: nothing at all, an escape with no digits, one with
    // a single digit, and a stray '%' right before a complete escape.
    texts.push_back("");
    texts.push_back("%");
    texts.push_back("%4");
    texts.push_back("%%41");
    return texts;
}

// Calls the function twice, as a game does: first with no buffer to learn the size, then with a
// buffer of exactly that size. The size counts the terminator, so even an empty text needs 1.
std::string RunEscape(int (*call)(char*, u64*, u64, const char*), const std::string& in) {
    u64 size = 0;
    EXPECT_EQ(call(nullptr, &size, 0, in.c_str()), 0);
    // The '#' filler makes a missing terminator visible in the check of the last byte.
    std::vector<char> out(size, '#');
    EXPECT_EQ(call(out.data(), nullptr, out.size(), in.c_str()), 0);
    EXPECT_EQ(out.back(), '\0');
    // Built from a length, not as a C string, so that a NUL produced by unescaping "%00" stays in
    // the result.
    return std::string(out.data(), out.size() - 1);
}

TEST(PythonReference, EscapeAndUnescapeMatchUrllib) {
    const std::vector<std::string> texts = RandomTexts(83, 400);
    QmTest::TempDir dir;
    std::string lines;
    for (const std::string& t : texts) {
        lines += Hex(t) + "\n";
    }
    QmTest::WriteFile(dir / "in.txt", lines);
    const auto result = QmTest::RunProcess({QM_PYTHON3, Script(), "quote", (dir / "in.txt").string()});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    std::istringstream answers{result.out};
    for (const std::string& t : texts) {
        std::string quoted_hex, unquoted_hex;
        // Each input line is answered by two tokens in the same order. The test stops at a missing
        // one, as later answers would be compared with the wrong text.
        ASSERT_TRUE(answers >> quoted_hex >> unquoted_hex);
        EXPECT_EQ(RunEscape(sceHttpUriEscape, t), Unhex(quoted_hex)) << Hex(t);
        EXPECT_EQ(RunEscape(sceHttpUriUnescape, t), Unhex(unquoted_hex)) << Hex(t);
    }
}

// A child process whose first output line is read back.
class Child {
public:
    // Forks with a pipe in place of the child's standard output and keeps the read end as a FILE
    // for FirstLine.
    explicit Child(const std::vector<std::string>& argv) {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            std::vector<char*> args;
            for (const std::string& a : argv) {
                args.push_back(const_cast<char*>(a.c_str()));
            }
            // execvp finds the end of the argument list by this null pointer.
            args.push_back(nullptr);
            execvp(args[0], args.data());
            // Reached if execvp fails. _exit skips the exit handlers and the stdio buffers that
            // fork copied from the test process.
            _exit(127);
        }
        // The parent must give up its write end, or a child that dies without printing would leave
        // FirstLine waiting for an end of file that can't come.
        close(fds[1]);
        out_ = fdopen(fds[0], "r");
    }
    // Stops and reaps the child. The pid can't be reused before waitpid, so the signal is harmless
    // for a server that has already quit. The test for pid_ > 0 matters: after a failed fork,
    // kill(-1) would signal all processes it may reach.
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ != nullptr) {
            fclose(out_);
        }
    }
    // Blocks until a line or the end of output arrives. Without a line it returns an empty string,
    // which PortOf turns into 0 and the tests reject.
    std::string FirstLine() {
        char line[512] = {};
        if (out_ == nullptr || fgets(line, sizeof(line), out_) == nullptr) {
            return {};
        }
        return line;
    }

private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
};

// Returns the raw bytes of the reply, head and body. A refused connection gives an empty string,
// which CompareWithHttpClient reports.
std::string Fetch(int port, const std::string& path) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<u16>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(fd);
        return {};
    }
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    EXPECT_EQ(send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    std::string reply;
    char buffer[4096];
    ssize_t n = 0;
    // The reply ends where the server closes the connection; no length header is looked at.
    while ((n = recv(fd, buffer, sizeof(buffer), 0)) > 0) {
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return reply;
}

// Strips spaces and tabs at both ends. A blank string is handled first, since substr from npos
// would throw.
std::string Trim(const std::string& s) {
    const std::size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) {
        return {};
    }
    return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

// Reads the reply's status line and every field that http.client reads, and
// compares the two readings.
void CompareWithHttpClient(const std::string& reply) {
    ASSERT_FALSE(reply.empty());
    std::size_t head_end = reply.find("\r\n\r\n");
    // Finds the end of the head, blank line included, with a fallback for replies that use bare
    // line feeds. In "HTTP/1.0 200 OK\r\n\r\n" the match is at 15, so the head is 19 bytes long.
    head_end = head_end == std::string::npos ? reply.find("\n\n") + 2 : head_end + 4;
    const std::string head = reply.substr(0, head_end);

    QmTest::TempDir dir;
    QmTest::WriteFile(dir / "reply.bin", reply);
    const auto result =
        QmTest::RunProcess({QM_PYTHON3, Script(), "parse", (dir / "reply.bin").string()});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const nlohmann::json want = nlohmann::json::parse(result.out);

    int major = 0, minor = 0, code = 0;
    const char* phrase = nullptr;
    u64 phrase_len = 0;
    const int consumed =
        sceHttpParseStatusLine(head.data(), head.size(), &major, &minor, &code, &phrase, &phrase_len);
    // The return value is the length of the status line and marks where the fields start, so
    // nothing below makes sense without it.
    ASSERT_GT(consumed, 0) << head;
    EXPECT_EQ(major, want["major"].get<int>());
    EXPECT_EQ(minor, want["minor"].get<int>());
    EXPECT_EQ(code, want["status"].get<int>());
    // The library's phrase keeps the space after the code, while http.client strips it, hence the
    // Trim. The phrase isn't terminated and is read by its length.
    EXPECT_EQ(Trim(std::string(phrase, phrase_len)), want["reason"].get<std::string>());

    const std::string fields = head.substr(static_cast<std::size_t>(consumed));
    std::vector<std::string> seen;
    for (const auto& pair : want["headers"]) {
        const std::string name = pair[0].get<std::string>();
        std::string lower = name;
        for (char& c : lower) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        if (std::find(seen.begin(), seen.end(), lower) != seen.end()) {
            continue;  // the parser finds the first of repeated fields
        }
        seen.push_back(lower);
        const char* value = nullptr;
        u64 value_len = 0;
        // The lookup uses the lower-case name, so it also checks that case is ignored when names
        // are matched.
        const int rc = sceHttpParseResponseHeader(fields.data(), fields.size(), lower.c_str(),
                                                  &value, &value_len);
        ASSERT_GE(rc, 0) << name;
        const std::string ours = value != nullptr ? std::string(value, value_len) : "";
        EXPECT_EQ(ours, pair[1].get<std::string>()) << name;
    }
    // Guards against a pass in which http.client listed no field and the loop compared nothing.
    EXPECT_FALSE(seen.empty());
}

int PortOf(const std::string& line) {
    const std::size_t at = line.find("port ");
    return at == std::string::npos ? std::atoi(line.c_str()) : std::atoi(line.c_str() + at + 5);
}

TEST(PythonReference, RepliesOfTheStandardHttpServer) {
    QmTest::TempDir dir;
    QmTest::WriteFile(dir / "page.txt", "hello from the reference server\n");
    // Port 0 lets the system choose a free port, and -u makes Python write the line with it at
    // once instead of buffering it for the pipe. The server is declared after the directory, so it
    // is stopped first.
    Child server{{QM_PYTHON3, "-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
                  dir.path().string(), "0"}};
    const int port = PortOf(server.FirstLine());
    ASSERT_GT(port, 0);
    for (const char* path : {"/page.txt", "/missing", "/"}) {
        SCOPED_TRACE(path);
        // An ASSERT that fails inside the call leaves that function alone; the loop still goes on
        // to the next path.
        CompareWithHttpClient(Fetch(port, path));
    }
}

TEST(PythonReference, CannedRepliesWithOddShapes) {
    Child server{{QM_PYTHON3, "-u", Script(), "serve"}};
    const int port = PortOf(server.FirstLine());
    ASSERT_GT(port, 0);
    for (const char* path : {"/odd", "/bare", "/folded", "/nophrase"}) {
        SCOPED_TRACE(path);
        CompareWithHttpClient(Fetch(port, path));
    }
    Fetch(port, "/quit");
}

} // namespace
} // namespace Libraries::Http
