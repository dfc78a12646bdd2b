#pragma once

// Collects what the library logs (to stderr) while the object lives. The tests
// run with QM_GPU_LOG=debug so that every line is written.

#include <string>

#include <gtest/gtest.h>

namespace Libraries::Http {

class LogCapture {
public:
    LogCapture() {
        ::testing::internal::CaptureStderr();
    }
    ~LogCapture() {
        if (!taken_) {
            ::testing::internal::GetCapturedStderr();
        }
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    /// Ends the capture and returns its text.
    std::string Take() {
        taken_ = true;
        return ::testing::internal::GetCapturedStderr();
    }

private:
    bool taken_ = false;
};

} // namespace Libraries::Http
