#pragma once

// One message built by the code under test against protoc's encoding of the
// same text form, as a parameterised case.

#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "coop_wire/protoc_tool.h"

namespace CoopConvertTest {

struct GoldenCase {
    const char* name;
    const char* type; ///< the message type, "qmcoop.Rest"
    const char* text; ///< protoc's text form
    std::function<std::string()> bytes;
};

inline void PrintTo(const GoldenCase& c, std::ostream* os) {
    *os << c.name;
}

class Golden : public testing::TestWithParam<GoldenCase> {};

inline std::string GoldenName(const testing::TestParamInfo<GoldenCase>& info) {
    return info.param.name;
}

} // namespace CoopConvertTest
