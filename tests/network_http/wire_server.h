#pragma once

// A server process on 127.0.0.1 that a test starts and ends: it prints its
// port on its first line and stops when its standard input closes. Used for
// http_wire_server.py and for python3 -m http.server.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_time.h"

extern char** environ;

namespace Libraries::Http {

class WireServer {
public:
    WireServer() = default;
    WireServer(const WireServer&) = delete;
    WireServer& operator=(const WireServer&) = delete;
    ~WireServer() {
        Stop();
    }

    /// Starts `argv`; `port_line` true reads the port from the first line
    /// (else the port is found in a "port N" text of that line).
    bool Start(const std::vector<std::string>& argv) {
        int in_pipe[2];
        int out_pipe[2];
        if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) {
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
        posix_spawn_file_actions_addclose(&actions, in_pipe[1]);
        posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
        std::vector<char*> args;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in_pipe[0]);
        close(out_pipe[1]);
        stdin_fd_ = in_pipe[1];
        if (rc != 0) {
            close(out_pipe[0]);
            pid_ = -1;
            return false;
        }
        std::string line;
        char c = 0;
        while (read(out_pipe[0], &c, 1) == 1 && c != '\n') {
            line += c;
        }
        close(out_pipe[0]);
        // "N" alone, or http.server's "Serving HTTP on 127.0.0.1 port N (...)".
        const std::size_t at = line.find("port ");
        port_ = std::atoi(line.c_str() + (at == std::string::npos ? 0 : at + 5));
        return port_ > 0;
    }

    void Stop() {
        if (stdin_fd_ >= 0) {
            close(stdin_fd_);
            stdin_fd_ = -1;
        }
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

    int port() const {
        return port_;
    }

private:
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int port_ = 0;
};

/// The script beside the tests.
inline std::string WireScript() {
    const char* source = std::getenv("QM_SOURCE_DIR");
    return std::string(source != nullptr ? source : ".") + "/tests/network_http/http_wire_server.py";
}

/// Polls `done` until the test gives up: a stuck worker fails the test
/// instead of hanging it.
template <class Done>
bool WaitUntil(Done&& done) {
    return QmTest::PollUntil(done);
}

} // namespace Libraries::Http
