#pragma once

// What a checker found wrong, one line each, as a test assertion result.

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace QmTest {

class FailureList {
public:
    template <typename... Args>
    void Fail(fmt::format_string<Args...> format, Args&&... args) {
        failures.push_back(fmt::format(format, std::forward<Args>(args)...));
    }

    ::testing::AssertionResult Result() const {
        if (failures.empty()) {
            return ::testing::AssertionSuccess();
        }
        auto result = ::testing::AssertionFailure();
        for (const std::string& failure : failures) {
            result << failure << '\n';
        }
        return result;
    }

private:
    std::vector<std::string> failures;
};

} // namespace QmTest
