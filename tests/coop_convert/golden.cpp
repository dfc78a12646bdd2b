/*
 * Has protoc encode each case's text and requires exactly the same bytes from the code.
 */
#include "golden.h"

namespace CoopConvertTest {

TEST_P(Golden, EqualsProtoc) {
    const GoldenCase& c = GetParam();
    const auto expected = CoopWireTest::ProtocEncode(c.type, c.text);
    ASSERT_TRUE(expected);
    EXPECT_EQ(c.bytes(), *expected);
}

} // namespace CoopConvertTest
