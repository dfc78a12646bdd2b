#pragma once

// An X server of a test's own (Xvfb): the keys a test types and the screen
// it reads are its alone, whatever other tests show on the display they
// share. While it lives, DISPLAY names it, so that the programs the test
// starts show on it.

#include <sys/types.h>

#include <optional>
#include <string>

namespace QmTest {

class OwnDisplay {
public:
    /// A server with one screen of the given Xvfb geometry (WxHxDEPTH).
    explicit OwnDisplay(const char* screen = "1280x720x24");
    ~OwnDisplay();
    OwnDisplay(const OwnDisplay&) = delete;
    OwnDisplay& operator=(const OwnDisplay&) = delete;

    /// Ends the server (and with it every program still showing on it).
    void Stop();
    /// ":N", or empty when no server started.
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
    std::optional<std::string> previous_;
};

/// A display name (":N") that no X server here listens on, for the runs
/// that must find no display.
std::string UnusedDisplay();

} // namespace QmTest
