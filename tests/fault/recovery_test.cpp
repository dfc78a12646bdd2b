/*
 * Raises real memory faults inside the test process and checks how they are resolved. A fault in
 * the test page goes to TrackerHandler, which changes the protection so that the faulting
 * instruction can run again; a fault it declines, or one raised while the GPU side is off, ends at
 * the recovery point in runtime_fault_recover. The fixture gives each test a fresh page in
 * g_target and clears the page, the GPU switch and the recovery point afterwards. The last test
 * covers the text that describe_address gives for an address.
 */
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <thread>
#include <zlib.h>

#include "core/signal_dispatch/signal_context.h"
#include "register_marks.h"
#include "core/signal_dispatch/signal_dispatch.h"
#include "runtime/fault/fault.h"

namespace {

// One page that the test handler opens up on a fault, standing in for a page
// the GPU page tracker protects.
struct Target {
    std::uint8_t* page = nullptr;
    int grant = PROT_NONE;
    int calls = 0;
    Platform::FaultAccess access = Platform::FaultAccess::Read;
    std::uint64_t address = 0;
    std::uint64_t rip = 0;
};
Target g_target;

// Returning true claims the fault as resolved and the access is retried; returning false leaves it
// to the recovery point. What the fault looked like is stored in g_target, where the test reads it
// after the access has completed.
bool TrackerHandler(void* context, void* fault) {
    const auto fault_address = reinterpret_cast<std::uint64_t>(fault);
    const auto page = reinterpret_cast<std::uint64_t>(g_target.page);
    // The handler stays registered between tests, when the page is null, so that case has to
    // decline. A fault at address 0, as raised through g_null, lies outside the page and is
    // declined too.
    if (g_target.page == nullptr || fault_address < page || fault_address >= page + 4096) {
        return false;
    }
    ++g_target.calls;
    g_target.access = static_cast<Platform::FaultContext*>(context)->access;
    g_target.address = fault_address;
    g_target.rip = Common::GetRip(context);
    // A failed mprotect must not count as resolved: the same instruction would fault again with
    // nothing changed.
    return ::mprotect(g_target.page, 4096, g_target.grant) == 0;
}

class FaultRecovery : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(runtime_fault_install(), 0);
        Core::SignalDispatch::Instance().RegisterAccessViolationHandler(TrackerHandler, 0);
    }

    void SetUp() override {
        void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                            -1, 0);
        ASSERT_NE(page, MAP_FAILED);
        // Resetting the whole record first puts calls back to 0 and the grant back to PROT_NONE,
        // so a test that expects a resolved fault has to set its own grant.
        g_target = {};
        g_target.page = static_cast<std::uint8_t*>(page);
        runtime_fault_set_gpu_enabled(1);
    }

    void TearDown() override {
        ::munmap(g_target.page, 4096);
        g_target = {};
        runtime_fault_set_gpu_enabled(0);
        // A recovery point lives in a test's stack frame, so a pointer left behind would dangle
        // once the test has returned.
        runtime_fault_recover = nullptr;
    }
};

// Volatile twice: the pointer, so that the compiler cannot assume it is null and drop or rewrite
// the access, and the int behind it, so that a read whose result is unused is still made.
volatile int* volatile g_null = nullptr;

TEST_F(FaultRecovery, RecoveryPointResumesAtItsSetjmp) {
    qm_jmp_buf point;
    // Volatile, because a plain local changed between the setjmp and the jump has no dependable
    // value afterwards.
    volatile int reached = 0;
    if (qm_setjmp(&point) == 0) {
        runtime_fault_recover = &point;
        (void)*g_null;
        // Runs only if the null read did not fault.
        reached = 1;
    }
    EXPECT_EQ(reached, 0);
    EXPECT_EQ(runtime_fault_recover, nullptr) << "the point is consumed";
}

TEST_F(FaultRecovery, RecoveryPointReturnsOneAndKeepsLocals) {
    qm_jmp_buf point;
    volatile int marker = 41;
    // This line completes twice: first with 0, which arms the point and faults, then with 1
    // through the jump, which skips the block. The marker must then hold 42, the value at the time
    // of the fault, and not the 41 it had at the setjmp.
    const int result = qm_setjmp(&point);
    if (result == 0) {
        runtime_fault_recover = &point;
        marker = 42;
        *g_null = 1;
    }
    EXPECT_EQ(result, 1);
    EXPECT_EQ(marker, 42);
}

// The renderer's reads of guest memory: work cut short by a fault ends the
// call with false, the thread's previous point back in place, the caller's
// registers intact (the work overwrites every register a call keeps and moves
// its stack pointer before it faults); work that ends normally gives true,
// the point put back too.
struct CutShort {
    // Starts as true so that the test's check for false proves that RunUnderRecovery returned and
    // its result was stored.
    bool finished = true;
    // 1 means the work began, 2 that it ran on past the fault. Volatile, so that the 1 is in
    // memory before the fault cuts the work short.
    volatile int step = 0;
};

void WorkThatFaults(void* argument) {
    auto& state = *static_cast<CutShort*>(argument);
    state.finished = Runtime::Fault::RunUnderRecovery([&] {
        state.step = 1;
        qm_test_clobber_and_write(g_null);
        state.step = 2;
    });
}

TEST_F(FaultRecovery, WorkUnderRecoveryIsCutShortByAFaultAndThePreviousPointReturns) {
    qm_jmp_buf outer;
    // This buffer is never filled by qm_setjmp. It serves as a recognisable address to compare
    // with later, and nothing may fault outside RunUnderRecovery while it is in place.
    runtime_fault_recover = &outer;
    CutShort state;
    QmTest::FoundRegisters found{};
    qm_test_call_with_marks(WorkThatFaults, &state, found.data());
    EXPECT_FALSE(state.finished);
    EXPECT_EQ(state.step, 1);
    EXPECT_EQ(QmTest::WrongRegisters(found), "");
    EXPECT_EQ(runtime_fault_recover, &outer);
    // A second run on the same thread, this time without a fault, shows that the first one left
    // recovery usable.
    EXPECT_TRUE(Runtime::Fault::RunUnderRecovery([&] { state.step = 3; }));
    EXPECT_EQ(state.step, 3);
    EXPECT_EQ(runtime_fault_recover, &outer);
}

struct AccessCase {
    const char* name;
    int protection;  // of the page before the access
    int grant;       // what the handler makes of it
    Platform::FaultAccess access;
};

void PrintTo(const AccessCase& c, std::ostream* os) {
    *os << c.name;
}

class AccessKind : public FaultRecovery, public testing::WithParamInterface<AccessCase> {};

TEST_P(AccessKind, HandlerResolvesTheFaultAndTheAccessCompletes) {
    const auto& param = GetParam();
    std::uint8_t* page = g_target.page;
    // Both bytes are stored while the page is still writable from SetUp; the protection under test
    // comes after.
    page[0] = 0xC3;  // ret, for the execute case
    page[64] = 7;
    ASSERT_EQ(::mprotect(page, 4096, param.protection), 0);
    g_target.grant = param.grant;

    volatile std::uint8_t* p = page;
    // Without the handler's grant these accesses would fault again, so getting past the switch
    // already shows that the access was completed.
    switch (param.access) {
    case Platform::FaultAccess::Read:
        EXPECT_EQ(p[64], 7);
        break;
    case Platform::FaultAccess::Write:
        p[64] = 9;
        ::mprotect(page, 4096, PROT_READ);
        EXPECT_EQ(p[64], 9);
        break;
    case Platform::FaultAccess::Execute:
        reinterpret_cast<void (*)()>(page)();
        break;
    }
    // One call means that the first grant was enough and the retried instruction did not fault
    // again.
    EXPECT_EQ(g_target.calls, 1);
    EXPECT_EQ(g_target.access, param.access);
    const auto base = reinterpret_cast<std::uint64_t>(page);
    // The execute case jumps to the first byte of the page, while the read and the write touch
    // byte 64.
    EXPECT_EQ(g_target.address, param.access == Platform::FaultAccess::Execute ? base : base + 64);
    if (param.access == Platform::FaultAccess::Execute) {
        // The fetch of the first instruction is what faults, so rip already points into the page
        // and not at the call.
        EXPECT_EQ(g_target.rip, base);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, AccessKind,
    testing::Values(AccessCase{"Read", PROT_NONE, PROT_READ, Platform::FaultAccess::Read},
                    AccessCase{"Write", PROT_READ, PROT_READ | PROT_WRITE,
                               Platform::FaultAccess::Write},
                    AccessCase{"Execute", PROT_READ, PROT_READ | PROT_EXEC,
                               Platform::FaultAccess::Execute}),
    [](const testing::TestParamInfo<AccessCase>& info) { return info.param.name; });

TEST_F(FaultRecovery, RegistryIsNotAskedWhileTheGpuSideIsOff) {
    runtime_fault_set_gpu_enabled(0);
    ASSERT_EQ(::mprotect(g_target.page, 4096, PROT_READ), 0);
    // With this grant the write would succeed if the handler were asked, so wrote staying 0 and
    // calls staying 0 both show that it was passed over.
    g_target.grant = PROT_READ | PROT_WRITE;
    qm_jmp_buf point;
    volatile int wrote = 0;
    if (qm_setjmp(&point) == 0) {
        runtime_fault_recover = &point;
        *static_cast<volatile std::uint8_t*>(g_target.page) = 1;
        wrote = 1;
    }
    EXPECT_EQ(wrote, 0);
    EXPECT_EQ(g_target.calls, 0);
}

TEST_F(FaultRecovery, AFaultOnAnotherThreadUsesThatThreadsPoint) {
    volatile int recovered = 0;
    std::thread thread([&] {
        // A failed ASSERT here returns from the lambda alone; recovered then stays 0 and the check
        // after the join fails as well.
        ASSERT_EQ(runtime_fault_attach_thread(), 0);
        qm_jmp_buf point;
        if (qm_setjmp(&point) == 0) {
            runtime_fault_recover = &point;
            (void)*g_null;
        } else {
            recovered = 1;
        }
    });
    thread.join();
    EXPECT_EQ(recovered, 1);
}

TEST(DescribeAddress, NamesTheGameTheModuleOrTheAddress) {
    static std::uint8_t image[64];
    const auto base = reinterpret_cast<std::uint64_t>(image);
    // From here on, addresses in the image are described by their distance from its base, so base
    // + 0x10 becomes "guest offset 0x10".
    runtime_fault_set_image(base);
    char text[RUNTIME_ADDRESS_TEXT_SIZE];

    describe_address(text, base + 0x10);
    EXPECT_STREQ(text, "guest offset 0x10");

    // A function of libz: the loader's own idea of the module base gives the
    // offset the description must show.
    const auto crc = reinterpret_cast<std::uint64_t>(&::crc32);
    Dl_info info{};
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(crc), &info), 0);
    describe_address(text, crc);
    char offset[32];
    // If the loader had placed libz at 0x7f0000000000 and crc32 at 0x7f0000002c40, the text would
    // have to contain "+0x2c40".
    std::snprintf(offset, sizeof(offset), "+0x%llx",
                  static_cast<unsigned long long>(crc - reinterpret_cast<std::uint64_t>(info.dli_fbase)));
    EXPECT_EQ(std::strncmp(text, "libz.so", 7), 0) << text;
    EXPECT_NE(std::strstr(text, offset), nullptr) << text << " vs " << offset;

    describe_address(text, 0);
    EXPECT_STREQ(text, "(nil)");

    void* anonymous =
        ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(anonymous, MAP_FAILED);
    // Anonymous memory belongs to no module, so the bare address is expected, written as printf's
    // %p writes it.
    describe_address(text, reinterpret_cast<std::uint64_t>(anonymous) + 8);
    char expected[64];
    std::snprintf(expected, sizeof(expected), "%p", static_cast<char*>(anonymous) + 8);
    EXPECT_STREQ(text, expected);
    ::munmap(anonymous, 4096);
    // Clears the base, so that the image of this test is not carried over into later ones.
    runtime_fault_set_image(0);
}

} // namespace
