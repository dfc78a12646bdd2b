#pragma once

// Tables of packet-writer calls: each case calls one writer on a buffer that
// held a known pattern and states the buffer it must leave, built with the
// test PM4 builder over the same pattern (no builder: the buffer must be
// unchanged).

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/pm4_builder.h"

namespace GnmTest {

using QmTest::Pm4::Builder;
using QmTest::Pm4::u32;
using QmTest::Pm4::u64;

struct WriterCase {
    std::string name;
    u32 buffer_dwords;                   ///< the buffer's real length
    std::function<int(u32*)> write;      ///< calls the writer, with its size argument
    int result;
    std::function<void(Builder&)> build; ///< the packets; empty: nothing is written
};

inline void PrintTo(const WriterCase& c, std::ostream* os) {
    *os << c.name;
}

inline std::string CaseName(const testing::TestParamInfo<WriterCase>& info) {
    return info.param.name;
}

inline void RunWriterCase(const WriterCase& c) {
    std::vector<u32> buffer = Builder::Pattern(c.buffer_dwords);
    EXPECT_EQ(c.write(buffer.data()), c.result);
    Builder expected(Builder::Pattern(c.buffer_dwords));
    if (c.build) {
        c.build(expected);
    }
    ASSERT_EQ(buffer.size(), expected.Dwords().size());
    for (std::size_t i = 0; i < buffer.size(); ++i) {
        EXPECT_EQ(buffer[i], expected.Dwords()[i]) << "dword " << i << std::hex << ": 0x"
                                                   << buffer[i] << " where 0x"
                                                   << expected.Dwords()[i] << " is expected";
    }
}

} // namespace GnmTest
