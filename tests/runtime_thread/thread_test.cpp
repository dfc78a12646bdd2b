// The thread library called the way the game calls it: functions looked up by
// import name and called with the System V convention, on a fake TLS template.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <pthread.h>
#include <signal.h>
#include <string>
#include <thread>
#include <vector>
#include <atomic>
#include <future>
#include <latch>
#include <memory>

#include "runtime/guest_errno.h"
#include "runtime/kernel_time/kernel_time.h"
#include "runtime/thread/thread.h"

namespace {

// The thread library reports errors as 0x80020000 plus the errno number: 0x16 is 22, 3 is 3 and
// 0x0B is 11. The value does not fit a positive int32, so the cast makes it negative, which is how
// the calls return it. The POSIX-style functions called below return the bare 22 or 3 instead.
constexpr std::int32_t kEinval = static_cast<std::int32_t>(0x80020016u);
constexpr std::int32_t kEsrch = static_cast<std::int32_t>(0x80020003u);
constexpr std::int32_t kEdeadlk = static_cast<std::int32_t>(0x8002000Bu);

// F is a plain function type and nothing checks it against the function found, so each caller must
// spell out the exact signature. The check is an EXPECT because gtest's ASSERT macros only work in
// functions that return void.
template <typename F>
F* Fn(const char* import_name) {
    void* f = runtime_thread_resolve(import_name);
    EXPECT_NE(f, nullptr) << import_name;
    return reinterpret_cast<F*>(f);
}

using Handle = void*;
// These are lambdas so that the lookup runs at each call inside a test, not during static
// initialization. That is why calls have two pairs of parentheses: the first resolves the
// function, the second calls it.
const auto AttrInit = [] { return Fn<std::int32_t(Handle*)>("nsYoNRywwNg#p#J"); };
const auto AttrDestroy = [] { return Fn<std::int32_t(Handle*)>("62KCwEMmzcM#p#J"); };
const auto Create = [] {
    return Fn<std::int32_t(Handle*, Handle*, std::uint64_t (*)(std::uint64_t), std::uint64_t, const char*)>(
        "6UgtwV+0zb4#p#J");
};
const auto Join = [] { return Fn<std::int32_t(Handle, std::uint64_t*)>("onNY9Byn-W8#p#J"); };

// The TCB through the same GS-relative load the game's rewritten code uses.
void* GsTcb() {
    const std::uint64_t offset = runtime_thread_tcb_offset();
    void* tcb;
    // Reads the eight bytes at the GS base plus the offset, so the result depends on which thread
    // runs it. It must therefore be called on the thread under test, not on the one that joins it.
    __asm__ volatile("movq %%gs:(%1), %0" : "=r"(tcb) : "r"(offset));
    return tcb;
}

// Filled on the new thread and read by the test after the join, so it must outlive the thread. The
// TLS bytes are copied so that the later comparison does not depend on the thread's block.
struct Seen {
    void* gs_tcb;
    RuntimeThread* record;
    std::vector<std::uint8_t> tls;
};

// Returns 7 so that a result passed through the join differs from the 0 the test starts with.
std::uint64_t Observe(std::uint64_t argument) {
    auto* seen = reinterpret_cast<Seen*>(argument);
    seen->gs_tcb = GsTcb();
    seen->record = runtime_thread_current();
    const auto* tcb = static_cast<const std::uint8_t*>(seen->gs_tcb);
    // The TLS data lies between the start of the block and the control block, so this distance is
    // its full padded size: 128 bytes for a memsz of 100 aligned to 64.
    const std::uint64_t t = static_cast<std::uint64_t>(tcb - seen->record->block);
    seen->tls.assign(seen->record->block, seen->record->block + t);
    return 7;
}

// The unit must not be zero, since it divides. With v = 100 and unit = 64, 163 / 64 gives 2, and
// the result is 128; an exact multiple stays as it is.
std::uint64_t RoundUp(std::uint64_t v, std::uint64_t unit) {
    return (v + unit - 1) / unit * unit;
}

// Only the first filesz bytes come from the template; the rest up to memsz must read as zero. An
// align of 0 is a case of its own, expected to act like 16.
struct Layout {
    const char* name;
    std::uint64_t memsz;
    std::uint64_t filesz;
    std::uint64_t align;
};

class TlsLayout : public testing::TestWithParam<Layout> {};

TEST_P(TlsLayout, ControlBlockFollowsTheAlignedTemplate) {
    const Layout& p = GetParam();
    std::vector<std::uint8_t> tmpl(p.filesz);
    for (std::size_t i = 0; i < tmpl.size(); ++i) {
        // Gives 1, 8, 15 and so on, repeating only after 256 bytes, so a copy that starts at the
        // wrong offset does not compare equal by chance.
        tmpl[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    // Has to come before the thread is created, because the new thread's block is checked against
    // this template.
    runtime_set_main_tls(tmpl.data(), p.filesz, p.memsz, p.align);
    Seen seen;
    Handle thread = nullptr;
    ASSERT_EQ(Create()(&thread, nullptr, Observe, reinterpret_cast<std::uint64_t>(&seen), nullptr), 0);
    std::uint64_t result = 0;
    ASSERT_EQ(Join()(thread, &result), 0);
    EXPECT_EQ(result, 7u);

    // For the align_zero case the checks below use 16, so a memsz of 40 is expected to take 48
    // bytes.
    const std::uint64_t align = p.align == 0 ? 16 : p.align;
    auto* tcb = static_cast<std::uint64_t*>(seen.gs_tcb);
    EXPECT_EQ(seen.record, thread);
    EXPECT_EQ(seen.record->tcb, tcb);
    // The first word of the control block points to itself, as x86-64 TLS code expects when it
    // loads its thread pointer. The third word, at byte 16, holds the thread's handle.
    EXPECT_EQ(tcb[0], reinterpret_cast<std::uint64_t>(tcb));
    EXPECT_EQ(tcb[2], reinterpret_cast<std::uint64_t>(thread));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(tcb) % align, 0u);
    // The block start is held to at least 64 bytes even when the template asks for less: align 16
    // is checked against 64, align 256 against 256.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(seen.record->block) % (align < 64 ? 64 : align), 0u);
    // Stops the test on a mismatch, because the comparisons below index by this size. A memsz of
    // 300 with align 256 gives 512, and the empty template gives 0.
    ASSERT_EQ(seen.tls.size(), RoundUp(p.memsz, align));
    EXPECT_EQ(0, std::memcmp(seen.tls.data(), tmpl.data(), p.filesz));
    // Covers both the zero part of the template and the alignment padding: with filesz 200, memsz
    // 300 and align 256 it checks bytes 200 to 511.
    for (std::size_t i = p.filesz; i < seen.tls.size(); ++i) {
        ASSERT_EQ(seen.tls[i], 0) << i;
    }
}

// The cases cover filesz below and equal to memsz, alignments from 0 to a whole 4096, and no TLS
// at all. The names become part of the gtest names, so they must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Templates, TlsLayout,
                         testing::Values(Layout{"memsz100_align64", 100, 8, 64}, Layout{"align_zero", 40, 40, 0},
                                         Layout{"align16", 16, 16, 16}, Layout{"align128", 1, 1, 128},
                                         Layout{"align256", 300, 200, 256}, Layout{"align4096", 5000, 33, 4096},
                                         Layout{"empty", 0, 0, 8}),
                         [](const testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

TEST(Threads, FourThreadsEachFindTheirOwnBlock) {
    const std::uint64_t tmpl[2] = {0x1122334455667788u, 0x99AABBCCDDEEFF00u};
    // Sixteen template bytes in a 64-byte area leave 48 zero bytes; 64 is already a multiple of
    // 16, so no padding is added.
    runtime_set_main_tls(tmpl, sizeof(tmpl), 64, 16);
    // Capturing starts before the first thread is created, because the creation lines checked
    // below are printed at that point.
    testing::internal::CaptureStdout();
    Seen seen[4];
    Handle threads[4] = {};
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(Create()(&threads[i], nullptr, Observe, reinterpret_cast<std::uint64_t>(&seen[i]), "worker"), 0);
    }
    for (Handle t : threads) {
        ASSERT_EQ(Join()(t, nullptr), 0);
    }
    // Called after all four joins, so that these threads already count as exited and joined.
    runtime_thread_report();
    const std::string out = testing::internal::GetCapturedStdout();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(seen[i].record, threads[i]);
        EXPECT_EQ(*static_cast<std::uint64_t*>(seen[i].gs_tcb), reinterpret_cast<std::uint64_t>(seen[i].gs_tcb));
        ASSERT_EQ(seen[i].tls.size(), 64u);
        EXPECT_EQ(0, std::memcmp(seen[i].tls.data(), tmpl, sizeof(tmpl)));
        for (int j = 0; j < i; ++j) {
            EXPECT_NE(seen[i].gs_tcb, seen[j].gs_tcb);
        }
    }
    EXPECT_NE(out.find("Runtime: guest thread 'worker' created (stack=1048576, prio=700)\n"), std::string::npos);
    // The counters include this process's earlier threads: at least four each.
    std::size_t created = 0, exited = 0, joined = 0;
    // The creation lines come first in the captured text, so the scan starts where the report line
    // is found.
    const auto at = out.find("Runtime: guest threads created=");
    ASSERT_NE(at, std::string::npos) << out;
    ASSERT_EQ(std::sscanf(out.c_str() + at, "Runtime: guest threads created=%zu, exited=%zu, joined=%zu", &created,
                          &exited, &joined),
              3);
    EXPECT_GE(created, 4u);
    // The equalities rest on every earlier thread in this process having been joined. A test that
    // leaves detached threads behind belongs after this one.
    EXPECT_EQ(created, exited);
    EXPECT_EQ(created, joined);
}

// Asks the host's pthread library for the real size of the stack it runs on, which is larger than
// the size the guest asked for. pthread_getattr_np fills in an attribute object that must be
// destroyed afterwards.
std::uint64_t StackProbe(std::uint64_t argument) {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    std::size_t size = 0;
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    *reinterpret_cast<std::size_t*>(argument) = size;
    return 0;
}

TEST(Threads, SmallStackGetsTheHostMinimumPlusReserve) {
    Handle attr = nullptr;
    ASSERT_EQ(AttrInit()(&attr), 0);
    // 16384 is the smallest size tried that the setter accepts; the AttrSetter cases show 16383
    // refused. The creation line then shows it raised to 65536.
    ASSERT_EQ(Fn<std::int32_t(Handle*, std::uint64_t)>("UTXzJbWhhTE#p#J")(&attr, 16384), 0);
    testing::internal::CaptureStdout();
    std::size_t size = 0;
    Handle thread = nullptr;
    ASSERT_EQ(Create()(&thread, &attr, StackProbe, reinterpret_cast<std::uint64_t>(&size), "small"), 0);
    ASSERT_EQ(Join()(thread, nullptr), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("'small' created (stack=65536, prio=700)"), std::string::npos) << out;
    // The host stack carries a further 262144 bytes on top of the guest's size, so at least 327680
    // bytes here.
    EXPECT_GE(size, 65536u + 262144u);
    EXPECT_EQ(AttrDestroy()(&attr), 0);
    EXPECT_EQ(attr, nullptr);
}

// The value given to the exit call is the argument plus one, so a joiner that sees 42 for 41 knows
// the result came from the exit and not from the return below.
std::uint64_t ExitEarly(std::uint64_t argument) {
    Fn<void(std::uint64_t)>("3kg7rT0NQIs#p#J")(argument + 1);
    return 0; // not reached
}

// Destructor of the key that ExitEarly sets: counts the ending thread's value.
std::uint32_t exit_key = 0;
// Written on the ending thread and read on the joining one. The count is not reset within the
// test, so it goes from 1 to 2 over the two threads.
std::atomic<int> destructed{0};
std::atomic<void*> destructed_value{nullptr};
std::atomic<RuntimeThread*> destructed_on{nullptr};
void DropValue(void* value) {
    destructed.fetch_add(1);
    destructed_value.store(value);
    // Asking for the current thread here shows that the record is still attached while the
    // destructors run.
    destructed_on.store(runtime_thread_current());
}

std::uint64_t SetKeyAndExit(std::uint64_t argument) {
    // The address only serves as a recognizable non-null value; under POSIX rules a key whose
    // value is null gets no destructor call.
    kernel_setspecific(exit_key, &destructed);
    return ExitEarly(argument);
}

std::uint64_t SetKeyAndReturn(std::uint64_t argument) {
    kernel_setspecific(exit_key, &destructed);
    return argument;
}

// The key destructors run on every guest thread that ends, whether it
// returned or exited, and before its joiner sees it end.
TEST(Threads, EndingThreadsRunTheirKeyDestructors) {
    // The key must exist before either thread starts, because their entry functions read exit_key.
    ASSERT_EQ(kernel_key_create(&exit_key, DropValue), 0);
    Handle thread = nullptr;
    ASSERT_EQ(Create()(&thread, nullptr, SetKeyAndExit, 41, nullptr), 0);
    std::uint64_t value = 0;
    ASSERT_EQ(Join()(thread, &value), 0);
    EXPECT_EQ(value, 42u);
    EXPECT_EQ(destructed.load(), 1);
    EXPECT_EQ(destructed_value.load(), &destructed);
    EXPECT_EQ(destructed_on.load(), thread) << "ran on the ending thread";

    // The same check for a thread made through the runtime's own spawn call and ended by a plain
    // return.
    RuntimeThread* spawned = nullptr;
    ASSERT_EQ(runtime_thread_spawn(&spawned, SetKeyAndReturn, 7, 0, "keys"), 0);
    ASSERT_EQ(runtime_thread_join_spawned(spawned, &value), 0);
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(destructed.load(), 2);
    EXPECT_EQ(destructed_on.load(), spawned);
    EXPECT_EQ(kernel_key_delete(exit_key), 0);
}

std::uint64_t JoinSelf(std::uint64_t) {
    // Going through uint32 keeps the negative code from being sign-extended into the 64-bit
    // result; the test narrows it back to int32 before comparing.
    return static_cast<std::uint32_t>(Join()(runtime_thread_current(), nullptr));
}
std::uint64_t Nothing(std::uint64_t) {
    return 0;
}

TEST(Threads, JoinRefusals) {
    Handle self_joiner = nullptr;
    ASSERT_EQ(Create()(&self_joiner, nullptr, JoinSelf, 0, nullptr), 0);
    std::uint64_t code = 0;
    ASSERT_EQ(Join()(self_joiner, &code), 0);
    EXPECT_EQ(static_cast<std::int32_t>(code), kEdeadlk);
    // The handle is still recognized after its join, so the answer is kEinval and not the kEsrch
    // that an unknown pointer gets.
    EXPECT_EQ(Join()(self_joiner, nullptr), kEinval); // already joined

    Handle attr = nullptr;
    ASSERT_EQ(AttrInit()(&attr), 0);
    // The value 1 makes the thread detached from its creation, so both joining it and detaching it
    // again are refused.
    ASSERT_EQ(Fn<std::int32_t(Handle*, std::int32_t)>("-Wreprtu0Qs#p#J")(&attr, 1), 0);
    Handle detached = nullptr;
    ASSERT_EQ(Create()(&detached, &attr, Nothing, 0, nullptr), 0);
    EXPECT_EQ(Join()(detached, nullptr), kEinval);
    EXPECT_EQ(Fn<std::int32_t(Handle)>("4qGrR6eoP9Y#p#J")(detached), kEinval);
    EXPECT_EQ(AttrDestroy()(&attr), 0);

    runtime_thread_attach_main();
    // The main thread joins itself here, yet the answer is kEsrch and not kEdeadlk: a thread the
    // host owns is not joinable at all, and that takes precedence.
    EXPECT_EQ(Join()(runtime_thread_current(), nullptr), kEsrch);
    int unknown = 0;
    EXPECT_EQ(Join()(&unknown, nullptr), kEsrch);
    EXPECT_EQ(Fn<int(Handle, std::uint64_t*)>("h9CcP3J0oVM#I#J")(&unknown, nullptr), 3);
}

TEST(Threads, DestroyedAttributeIsRefusedInBothForms) {
    Handle attr = nullptr;
    ASSERT_EQ(AttrInit()(&attr), 0);
    // Keeps a copy of the handle, because a successful destroy sets the caller's variable to null.
    Handle stale = attr;
    ASSERT_EQ(AttrDestroy()(&attr), 0);
    Handle thread = nullptr;
    EXPECT_EQ(Create()(&thread, &stale, Nothing, 0, nullptr), kEinval);
    using PosixCreate = int(Handle*, Handle*, std::uint64_t (*)(std::uint64_t), std::uint64_t);
    EXPECT_EQ(Fn<PosixCreate>("OxhIB8LB-PQ#I#J")(&thread, &stale, Nothing, 0), 22);
    // A second destroy through the old handle must be refused, not carried out twice.
    EXPECT_EQ(AttrDestroy()(&stale), kEinval);
    EXPECT_EQ(AttrDestroy()(nullptr), kEinval);
}

// The expected code applies to a properly initialized attribute; the test works out the code for a
// foreign one itself.
struct SetterCase {
    const char* name;
    const char* import_name;
    std::int64_t value;
    std::int32_t expected;
};

class AttrSetter : public testing::TestWithParam<SetterCase> {};

TEST_P(AttrSetter, RefusesOutOfRangeValues) {
    Handle attr = nullptr;
    ASSERT_EQ(AttrInit()(&attr), 0);
    const SetterCase& c = GetParam();
    // One signature with a 64-bit value serves every setter: System V passes the second integer
    // argument in one register, and a function that takes 32 bits reads its lower half.
    EXPECT_EQ(Fn<std::int32_t(Handle*, std::int64_t)>(c.import_name)(&attr, c.value), c.expected);
    int foreign = 0;
    // A handle that AttrInit never made must be refused even when the value itself is acceptable,
    // as with policy3.
    Handle bogus = &foreign;
    EXPECT_EQ(Fn<std::int32_t(Handle*, std::int64_t)>(c.import_name)(&bogus, c.value),
              std::strstr(c.import_name, "#I#") != nullptr ? 22 : kEinval);
    ASSERT_EQ(AttrDestroy()(&attr), 0);
}

// Several cases sit at the edge of a range: policy 3 passes while 0 and 4 fail, and a stack of
// 16383 is one byte short. The guard size and affinity setters accept the values tried here.
INSTANTIATE_TEST_SUITE_P(
    Values, AttrSetter,
    testing::Values(SetterCase{"policy0", "4+h9EzwKF4I#p#J", 0, kEinval}, SetterCase{"policy4", "4+h9EzwKF4I#p#J", 4, kEinval},
                    SetterCase{"policy3", "4+h9EzwKF4I#p#J", 3, 0}, SetterCase{"inherit4", "eXbUSpEaTsA#p#J", 4, 0},
                    SetterCase{"inherit1", "eXbUSpEaTsA#p#J", 1, kEinval},
                    SetterCase{"detach2", "-Wreprtu0Qs#p#J", 2, kEinval},
                    SetterCase{"stack16383", "UTXzJbWhhTE#p#J", 16383, kEinval},
                    SetterCase{"posix_stack16383", "2Q0z6rnBrTE#I#J", 16383, 22},
                    SetterCase{"posix_detach1", "E+tyo3lp5Lw#I#J", 1, 0},
                    SetterCase{"guard_any", "El+cQ20DynU#p#J", 12345, 0},
                    SetterCase{"affinity_any", "3qxgM4ezETA#p#J", -1, 0}),
    [](const testing::TestParamInfo<SetterCase>& info) { return std::string(info.param.name); });

TEST(Threads, GettersSeeTheDefaultsAndRecordAttributes) {
    Handle attr = nullptr;
    ASSERT_EQ(AttrInit()(&attr), 0);
    std::uint64_t stack = 0, affinity = 0;
    // The detach state starts at -1 so that the expected 0 can only come from the getter.
    std::int32_t prio = 0, detach = -1;
    EXPECT_EQ(Fn<std::int32_t(Handle*, std::uint64_t*)>("-fA+7ZlGDQs#p#J")(&attr, &stack), 0);
    EXPECT_EQ(Fn<std::int32_t(Handle*, std::int32_t*)>("FXPWHNk8Of0#p#J")(&attr, &prio), 0);
    EXPECT_EQ(Fn<std::int32_t(Handle*, std::uint64_t*)>("8+s5BzZjxSg#p#J")(&attr, &affinity), 0);
    EXPECT_EQ(Fn<std::int32_t(Handle*, std::int32_t*)>("JaRMy+QcpeU#p#J")(&attr, &detach), 0);
    EXPECT_EQ(stack, 1048576u);
    EXPECT_EQ(prio, 700);
    EXPECT_EQ(affinity, 0x7Fu);
    EXPECT_EQ(detach, 0);
    EXPECT_EQ(Fn<std::int32_t(Handle*, std::int32_t*)>("FXPWHNk8Of0#p#J")(&attr, nullptr), kEinval);

    const std::int32_t param = 256;
    ASSERT_EQ(Fn<std::int32_t(Handle*, const std::int32_t*)>("DzES9hQF4f4#p#J")(&attr, &param), 0);
    EXPECT_EQ(Fn<std::int32_t(Handle*, const std::int32_t*)>("DzES9hQF4f4#p#J")(&attr, nullptr), kEinval);
    Handle thread = nullptr;
    ASSERT_EQ(Create()(&thread, &attr, Nothing, 0, "named"), 0);
    ASSERT_EQ(Join()(thread, nullptr), 0);
    // The thread has already been joined, yet its record can still be changed and read through the
    // handle.
    EXPECT_EQ(Fn<std::int32_t(Handle, std::int32_t)>("W0Hpm2X0uPE#p#J")(thread, 300), 0);
    EXPECT_EQ(Fn<std::int32_t(Handle, std::int32_t*)>("1tKyG7RlMJo#p#J")(thread, &prio), 0);
    EXPECT_EQ(prio, 300);
    EXPECT_EQ(Fn<std::int32_t(Handle, const char*)>("GBUY7ywdULE#p#J")(thread, nullptr), kEinval);
    // A name that is too long is not an error: the call succeeds and keeps the first 31 of these
    // 37 characters.
    ASSERT_EQ(Fn<std::int32_t(Handle, const char*)>("GBUY7ywdULE#p#J")(thread, "a-name-longer-than-31-characters-here"), 0);
    EXPECT_STREQ(static_cast<RuntimeThread*>(thread)->name, "a-name-longer-than-31-character");

    Handle fetched = nullptr;
    ASSERT_EQ(AttrInit()(&fetched), 0);
    // Fills an attribute that was already initialized with the thread's present settings, so the
    // priority is expected to be the 300 set on the thread, not the 256 it was created with.
    EXPECT_EQ(Fn<std::int32_t(Handle, Handle*)>("x1X76arYMxU#p#J")(thread, &fetched), 0);
    EXPECT_EQ(Fn<std::int32_t(Handle*, std::int32_t*)>("FXPWHNk8Of0#p#J")(&fetched, &prio), 0);
    EXPECT_EQ(prio, 300);
    int unknown = 0;
    EXPECT_EQ(Fn<std::int32_t(Handle, Handle*)>("x1X76arYMxU#p#J")(&unknown, &fetched), kEsrch);
    EXPECT_EQ(Fn<std::int32_t(Handle, Handle)>("3PtV6p3QNX4#p#J")(thread, thread), 1);
    // Comparing with a pointer that is no thread gives plain inequality, not an error code.
    EXPECT_EQ(Fn<std::int32_t(Handle, Handle)>("3PtV6p3QNX4#p#J")(thread, &unknown), 0);
    AttrDestroy()(&fetched);
    AttrDestroy()(&attr);
}

std::uint64_t SelfOnHost(std::uint64_t argument) {
    auto* out = reinterpret_cast<RuntimeThread**>(argument);
    *out = static_cast<RuntimeThread*>(Fn<Handle()>("aI+OeCz8xrQ#p#J")());
    return 0;
}

TEST(Threads, HostThreadGetsAHostOwnedRecordOnFirstCall) {
    RuntimeThread* record = nullptr;
    pthread_t host;
    // Uses the host's pthread_create directly so that the thread starts without a runtime record.
    // The lambda captures nothing, which lets it convert to the function pointer needed here.
    ASSERT_EQ(pthread_create(&host, nullptr, [](void* p) -> void* { SelfOnHost(reinterpret_cast<std::uint64_t>(p)); return nullptr; }, &record), 0);
    pthread_join(host, nullptr);
    // The record is read after its host thread has ended, so it has to outlive that thread.
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->name, "host");
    EXPECT_EQ(record->host_owned, 1u);
    EXPECT_EQ(*static_cast<std::uint64_t*>(record->tcb), reinterpret_cast<std::uint64_t>(record->tcb));
    EXPECT_EQ(Join()(record, nullptr), kEsrch);
}

TEST(Threads, GuestErrnoIsPerThread) {
    int* mine = Fn<int*()>("9BcDykPmo1I#p#J")();
    EXPECT_EQ(mine, runtime_errno());
    int* other = nullptr;
    // The address is only compared after the thread has ended, never read through.
    std::thread([&] { other = runtime_errno(); }).join();
    EXPECT_NE(mine, other);
}

// gtest runs suites whose name ends in DeathTest before the others. The statement runs in a child
// process, so attaching and ending the main thread there leaves this process as it was.
TEST(ThreadsDeathTest, ExitOnTheMainThreadStops) {
    EXPECT_EXIT(
        {
            runtime_thread_attach_main();
            runtime_thread_exit(0);
        },
        testing::ExitedWithCode(21), "STOP: pthread_exit on host-owned/main thread\n");
}

TEST(Threads, SpawnRefusesASmallStack) {
    RuntimeThread* thread = nullptr;
    // A size of 100 is refused with the bare 22, while 0 in the next call is accepted and leaves
    // the size to the runtime.
    EXPECT_EQ(runtime_thread_spawn(&thread, Nothing, 0, 100, "tiny"), 22);
    ASSERT_EQ(runtime_thread_spawn(&thread, Nothing, 0, 0, "net"), 0);
    EXPECT_EQ(runtime_thread_join_spawned(thread, nullptr), 0);
}

// Where a thread ran: the bounds its record gives and a word of its stack.
struct StackSeen {
    // The range includes low and excludes high. held stays at -1 until the thread has asked the
    // runtime about its own word.
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    std::uint64_t word = 0;
    int held = -1;
};

std::uint64_t NoteOwnStack(std::uint64_t argument) {
    // volatile makes the compiler keep the word in memory, so its address really lies on this
    // thread's stack.
    volatile std::uint64_t word = 0;
    auto* seen = reinterpret_cast<StackSeen*>(argument);
    const RuntimeThread* self = runtime_thread_current();
    seen->low = self->stack_low;
    seen->high = self->stack_high;
    seen->word = reinterpret_cast<std::uint64_t>(&word);
    seen->held = runtime_thread_stack_holds(seen->word, 8);
    return 0;
}

// The join must come before the return, because the thread writes into the local that is returned.
StackSeen RunAndJoin(const char* name) {
    StackSeen seen;
    Handle thread = nullptr;
    EXPECT_EQ(Create()(&thread, nullptr, NoteOwnStack, reinterpret_cast<std::uint64_t>(&seen), name), 0);
    EXPECT_EQ(Join()(thread, nullptr), 0);
    return seen;
}

// Ranges that only touch do not overlap: for 0 to 10 and 10 to 20 the test 10 < 10 fails. Two
// records still at zero do not overlap either, so the threads must have filled them in before this
// is asked.
bool Overlap(const StackSeen& a, const StackSeen& b) {
    return a.low < b.high && b.low < a.high;
}

// Both refer to state owned by the running test, which must set them before it creates a thread
// that uses them.
std::latch* held_noted = nullptr;
std::shared_future<void> held_gate;

std::uint64_t NoteAndHold(std::uint64_t argument) {
    NoteOwnStack(argument);
    // Counting down after the note is what lets the test read the note once its wait on the latch
    // returns. Past the gate the thread must not touch the test's locals, since a detached thread
    // can outlive them.
    held_noted->count_down();
    held_gate.wait();
    return 0;
}

// A thread runs inside the bounds its record gives, and a joined thread's
// stack serves the next thread; the stack of a detached thread, detached when
// created or while it runs, serves no other thread while it still runs.
TEST(Threads, StacksServeTheNextThreadOnlyOnceTheirThreadHasEnded) {
    const StackSeen first = RunAndJoin("first");
    EXPECT_EQ(first.held, 1);
    EXPECT_LE(first.low, first.word);
    EXPECT_LT(first.word, first.high);
    EXPECT_GE(first.high - first.low, 1048576u + 262144u);
    const StackSeen second = RunAndJoin("second");
    EXPECT_EQ(second.held, 1);
    // Relies on no other thread being created between the two runs, so that the stack just given
    // back is the one handed out.
    EXPECT_EQ(second.low, first.low) << "the joined thread's stack serves the next one";
    EXPECT_EQ(second.high, first.high);
    EXPECT_EQ(runtime_thread_stack_holds(second.word, 8), 0) << "an ended thread's stack is no one's";

    std::latch noted(2);
    held_noted = &noted;
    std::promise<void> open;
    held_gate = open.get_future().share();
    StackSeen later_seen;
    StackSeen detached_seen;
    Handle later = nullptr;
    ASSERT_EQ(Create()(&later, nullptr, NoteAndHold, reinterpret_cast<std::uint64_t>(&later_seen), "later"), 0);
    // This thread is detached while it runs; the next one is created detached through its
    // attribute. Both stay blocked at the gate.
    ASSERT_EQ(Fn<std::int32_t(Handle)>("4qGrR6eoP9Y#p#J")(later), 0);
    Handle attr = nullptr;
    ASSERT_EQ(AttrInit()(&attr), 0);
    ASSERT_EQ(Fn<std::int32_t(Handle*, std::int32_t)>("-Wreprtu0Qs#p#J")(&attr, 1), 0);
    Handle detached = nullptr;
    ASSERT_EQ(Create()(&detached, &attr, NoteAndHold, reinterpret_cast<std::uint64_t>(&detached_seen), "detached"),
              0);
    // Until both threads have counted down, their bounds may still be zero and the overlap checks
    // would prove nothing.
    noted.wait();
    EXPECT_FALSE(Overlap(later_seen, detached_seen));
    // Each of these threads is joined before the next starts, so a stack may be reused among them,
    // but never one of the two still held.
    for (const char* name : {"third", "fourth", "fifth"}) {
        const StackSeen next = RunAndJoin(name);
        EXPECT_EQ(next.held, 1) << name;
        EXPECT_FALSE(Overlap(next, later_seen)) << name;
        EXPECT_FALSE(Overlap(next, detached_seen)) << name;
    }
    EXPECT_EQ(Join()(later, nullptr), kEinval);
    EXPECT_EQ(Join()(detached, nullptr), kEinval);
    open.set_value();
    // The detached threads end on their own; later threads keep running
    // whether or not their stacks have come back yet.
    EXPECT_EQ(RunAndJoin("after").held, 1);
    EXPECT_EQ(AttrDestroy()(&attr), 0);
}

// Where a thread's signals run: its alternate stack, and the stack a handler
// installed for it found itself on.
struct AltStackSeen {
    StackSeen own;
    stack_t alt{};
    int alt_result = -1;
    std::uint64_t handler_word = 0;
};

// A signal handler gets no pointer to the test's record, so it leaves its result in a variable of
// the thread it runs on.
thread_local std::uint64_t handler_word_here = 0;

void NoteHandlerStack(int) {
    volatile std::uint64_t word = 0;
    handler_word_here = reinterpret_cast<std::uint64_t>(&word);
}

std::uint64_t NoteAltStackAndHold(std::uint64_t argument) {
    auto* seen = reinterpret_cast<AltStackSeen*>(argument);
    NoteOwnStack(reinterpret_cast<std::uint64_t>(&seen->own));
    // With a null first argument the call changes nothing and only reports the present alternate
    // stack.
    seen->alt_result = sigaltstack(nullptr, &seen->alt);
    // raise signals the calling thread and returns only after the handler has run, so the next
    // line can read the word at once.
    raise(SIGUSR1);
    seen->handler_word = handler_word_here;
    held_noted->count_down();
    held_gate.wait();
    return 0;
}

bool AltOverlaps(const AltStackSeen& seen, std::uint64_t low, std::uint64_t high) {
    const auto alt_low = reinterpret_cast<std::uint64_t>(seen.alt.ss_sp);
    return alt_low < high && low < alt_low + seen.alt.ss_size;
}

// Every guest thread runs its signal handlers on an alternate stack of its
// own (a stack overflow is reported from there), apart from any thread's
// stack and from the alternate stack of any other live thread, round after
// round of threads whose stacks come back to the pool.
TEST(Threads, LiveThreadsRunSignalsOnAlternateStacksOfTheirOwn) {
    struct sigaction action {};
    struct sigaction before {};
    action.sa_handler = NoteHandlerStack;
    // Without SA_ONSTACK the handler would run on the thread's ordinary stack and the check of its
    // word would fail.
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &before), 0);
    for (int round = 0; round < 3; ++round) {
        constexpr int kLive = 3;
        // A latch cannot be reset and a promise can be fulfilled only once, so every round makes
        // new ones. All its threads are joined before they go out of scope.
        std::latch noted(kLive);
        held_noted = &noted;
        std::promise<void> open;
        held_gate = open.get_future().share();
        AltStackSeen seen[kLive];
        Handle threads[kLive] = {};
        for (int i = 0; i < kLive; ++i) {
            ASSERT_EQ(Create()(&threads[i], nullptr, NoteAltStackAndHold, reinterpret_cast<std::uint64_t>(&seen[i]),
                               "alt"),
                      0);
        }
        // Holds all three threads alive together. If one could end early, the next might rightly
        // get its stacks and the overlap checks would fail.
        noted.wait();
        open.set_value();
        for (Handle thread : threads) {
            EXPECT_EQ(Join()(thread, nullptr), 0);
        }
        for (int i = 0; i < kLive; ++i) {
            const AltStackSeen& a = seen[i];
            ASSERT_EQ(a.alt_result, 0);
            EXPECT_EQ(a.alt.ss_flags & SS_DISABLE, 0) << round << " " << i;
            EXPECT_GE(a.alt.ss_size, 65536u);
            const auto alt_low = reinterpret_cast<std::uint64_t>(a.alt.ss_sp);
            EXPECT_LE(alt_low, a.handler_word) << "the handler ran on the alternate stack";
            EXPECT_LT(a.handler_word, alt_low + a.alt.ss_size);
            for (int j = 0; j < kLive; ++j) {
                // This loop includes the thread itself, because its alternate stack must also lie
                // outside its own ordinary stack. Alternate stacks are compared only between
                // different threads, as each overlaps itself.
                EXPECT_FALSE(AltOverlaps(a, seen[j].own.low, seen[j].own.high)) << round << " " << i << " " << j;
                if (j != i) {
                    const auto other_low = reinterpret_cast<std::uint64_t>(seen[j].alt.ss_sp);
                    EXPECT_FALSE(AltOverlaps(a, other_low, other_low + seen[j].alt.ss_size))
                        << round << " " << i << " " << j;
                }
            }
        }
    }
    // The handler is set for the whole process, so the earlier one is put back for later tests.
    ASSERT_EQ(sigaction(SIGUSR1, &before, nullptr), 0);
}

std::atomic<std::uint64_t> spawned_stack_word{0};
// -1 means the thread never got there, as the runtime answers 0 or 1.
std::atomic<int> held_inside{-1};
std::atomic<int> has_tls_inside{-1};

std::uint64_t NoteStackWord(std::uint64_t) {
    volatile std::uint64_t word = 1;
    spawned_stack_word = reinterpret_cast<std::uint64_t>(&word);
    held_inside = runtime_thread_stack_holds(spawned_stack_word, 8);
    has_tls_inside = runtime_thread_has_guest_tls();
    return 0;
}

TEST(Threads, StacksOfLiveThreadsAndGuestTls) {
    std::uint64_t host_stack_word = 0;
    std::thread([&] {
        volatile std::uint64_t word = 0;
        const auto address = reinterpret_cast<std::uint64_t>(&word);
        EXPECT_EQ(runtime_thread_has_guest_tls(), 0) << "no record yet, and asking attaches nothing";
        EXPECT_EQ(runtime_thread_stack_holds(address, 8), 0);
        runtime_thread_attach_host("probe");
        EXPECT_EQ(runtime_thread_has_guest_tls(), 1);
        EXPECT_EQ(runtime_thread_stack_holds(address, 8), 1);
        // An empty range is held by no stack, even when its address lies within one.
        EXPECT_EQ(runtime_thread_stack_holds(address, 0), 0);
        // The address is 0xFFFFFFFFFFFFFFFC, so adding 8 wraps round to 4. A bounds check that
        // compared only the wrapped end could take the range for a valid one.
        EXPECT_EQ(runtime_thread_stack_holds(~std::uint64_t{0} - 3, 8), 0);
        auto heap = std::make_unique<std::uint64_t>(0);
        EXPECT_EQ(runtime_thread_stack_holds(reinterpret_cast<std::uint64_t>(heap.get()), 8), 0);
        host_stack_word = address;
    }).join();
    // The thread never detached itself explicitly, so its stack must be dropped from the live ones
    // as the thread ends.
    EXPECT_EQ(runtime_thread_stack_holds(host_stack_word, 8), 0) << "an ended host thread's stack is gone";

    RuntimeThread* thread = nullptr;
    ASSERT_EQ(runtime_thread_spawn(&thread, NoteStackWord, 0, 0, "stack"), 0);
    ASSERT_EQ(runtime_thread_join_spawned(thread, nullptr), 0);
    EXPECT_EQ(held_inside, 1);
    EXPECT_EQ(has_tls_inside, 1);
    EXPECT_EQ(runtime_thread_stack_holds(spawned_stack_word, 8), 0) << "an ended thread's stack is gone";
}

} // namespace
