// The profile's text conversion against Python's UTF-16LE decoder with
// errors="replace" (each unpaired surrogate one U+FFFD), on random units.

#include <cstdio>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "emulator/core/libraries/np/np_user.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

// Each input has its expected bytes written out: ASCII, a two-byte and a three-byte character, one
// surrogate pair and strays. Unlike the random test, this one needs no Python.
TEST(WideToUtf8, KnownUnits) {
    EXPECT_EQ(QmEnv::WideToUtf8(u"Hunter"), "Hunter");
    EXPECT_EQ(QmEnv::WideToUtf8(std::u16string{0x00E9, 0x20AC}), "\xC3\xA9\xE2\x82\xAC");
    // The pair joins to one code point: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, four bytes in
    // UTF-8.
    EXPECT_EQ(QmEnv::WideToUtf8(std::u16string{0xD83D, 0xDE00}), "\xF0\x9F\x98\x80");
    EXPECT_EQ(QmEnv::WideToUtf8(std::u16string{0xD800}), "\xEF\xBF\xBD");
    // Low before high is no pair, so each is replaced by itself and the a after the high one must
    // survive. The literal is split because a directly after \xBD would be read as another hex
    // digit.
    EXPECT_EQ(QmEnv::WideToUtf8(std::u16string{0xDC00, 0xD800, 'a'}), "\xEF\xBF\xBD\xEF\xBF\xBD" "a");
}

TEST(WideToUtf8, EqualsPythonsDecoderOnRandomUnits) {
    // The fixed seed repeats the same units, so a mismatch can be reproduced.
    std::mt19937 random(82);
    // Surrogates often, so that pairs and strays both appear.
    std::uniform_int_distribution<int> kind(0, 3);
    std::uniform_int_distribution<int> any(0, 0xFFFF);
    std::uniform_int_distribution<int> high(0xD800, 0xDBFF);
    std::uniform_int_distribution<int> low(0xDC00, 0xDFFF);
    std::u16string units;
    for (int i = 0; i < 20000; ++i) {
        switch (kind(random)) {
        case 0:
            units += static_cast<char16_t>(high(random));
            break;
        case 1:
            units += static_cast<char16_t>(low(random));
            break;
        default:
            units += static_cast<char16_t>(any(random));
        }
    }
    ASSERT_STRNE(QM_NP_PYTHON3, "") << "python3 was not found when the tests were configured";
    QmTest::TempDir dir;
    std::string bytes;
    for (const char16_t unit : units) {
        // Low byte first, as utf-16-le expects: 0x20AC is written as AC 20.
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    QmTest::WriteFile(dir / "units", bytes);
    const QmTest::ProcessResult python = QmTest::RunProcess(
        {QM_NP_PYTHON3, "-c",
         "import sys; d = open(sys.argv[1], 'rb').read().decode('utf-16-le', 'replace'); "
         "open(sys.argv[2], 'wb').write(d.encode('utf-8'))",
         (dir / "units").string(), (dir / "utf8").string()});
    ASSERT_EQ(python.exit_code, 0) << python.err;
    const std::string expected = QmTest::ReadFile(dir / "utf8");
    const std::string got = QmEnv::WideToUtf8(units);
    // Sizes are compared first, and the texts through a plain bool, so a mismatch does not print
    // the whole text.
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
}

TEST(EnvText, EmptyCountsAsUnset) {
    setenv("QM_NP_TEST_TEXT", "", 1);
    EXPECT_EQ(QmEnv::Text("QM_NP_TEST_TEXT", "fallback"), "fallback");
    setenv("QM_NP_TEST_TEXT", "J\xC3\xBCrgen", 1);
    EXPECT_EQ(QmEnv::Text("QM_NP_TEST_TEXT", "fallback"), "J\xC3\xBCrgen");
    unsetenv("QM_NP_TEST_TEXT");
    EXPECT_EQ(QmEnv::Text("QM_NP_TEST_TEXT", "fallback"), "fallback");
}

} // namespace
