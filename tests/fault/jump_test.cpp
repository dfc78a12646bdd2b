#include <cfenv>
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include "runtime/fault/qm_jump.h"

namespace {

__attribute__((noinline)) void JumpBack(qm_jmp_buf* buffer, int value) {
    qm_longjmp(buffer, value);
}

TEST(QmJump, SetjmpReturnsTheLongjmpValueAndZeroBecomesOne) {
    const struct {
        int given;
        int returned;
    } cases[] = {{0, 1}, {1, 1}, {5, 5}, {-2, -2}};
    for (const auto& c : cases) {
        qm_jmp_buf buffer;
        volatile int passes = 0;
        const int result = qm_setjmp(&buffer);
        const int pass = passes;
        passes = pass + 1;
        if (pass == 0) {
            EXPECT_EQ(result, 0);
            JumpBack(&buffer, c.given);
        }
        EXPECT_EQ(result, c.returned) << c.given;
        EXPECT_EQ(passes, 2);
    }
}

TEST(QmJump, RestoresControlWords) {
    qm_jmp_buf buffer;
    const unsigned saved = _mm_getcsr();
    if (qm_setjmp(&buffer) == 0) {
        _mm_setcsr(saved | _MM_ROUND_TOWARD_ZERO);
        JumpBack(&buffer, 1);
    }
    EXPECT_EQ(_mm_getcsr(), saved);
}

} // namespace
