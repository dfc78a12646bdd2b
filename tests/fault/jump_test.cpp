#include <cfenv>
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include "register_marks.h"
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

// A buffer reused by the other setjmp: the point made last decides whether
// the jump restores the control words, never a word the earlier one left.
TEST(QmJump, TheLastSetjmpOfABufferDecidesWhatTheJumpRestores) {
    const unsigned saved = _mm_getcsr();
    const unsigned changed = saved | _MM_ROUND_TOWARD_ZERO;
    ASSERT_NE(changed, saved);
    for (const bool host_last : {false, true}) {
        qm_jmp_buf buffer;
        // The earlier point, of the other kind, never jumped to.
        if (host_last) {
            (void)qm_setjmp(&buffer);
        } else {
            (void)qm_setjmp_host(&buffer);
        }
        const int result = host_last ? qm_setjmp_host(&buffer) : qm_setjmp(&buffer);
        if (result == 0) {
            _mm_setcsr(changed);
            JumpBack(&buffer, 1);
        }
        const unsigned after = _mm_getcsr();
        _mm_setcsr(saved);
        // The host point leaves the control words as the jump found them.
        EXPECT_EQ(after, host_last ? changed : saved) << (host_last ? "host" : "full");
    }
}

// The registers a call keeps, held by the setjmp's caller and overwritten by
// the work before it jumps back from a stack pointer of its own: the jump puts
// each back, and the caller's stack pointer. Both setjmps keep them.
TEST(QmJump, TheHostSetjmpKeepsTheCallersRegisters) {
    for (const int host : {1, 0}) {
        SCOPED_TRACE(host != 0 ? "qm_setjmp_host" : "qm_setjmp");
        qm_jmp_buf buffer;
        QmTest::FoundRegisters found{};
        EXPECT_EQ(qm_test_jump_with_marks(&buffer, host, 7, found.data()), 7);
        EXPECT_EQ(QmTest::WrongRegisters(found), "");
    }
}

} // namespace
