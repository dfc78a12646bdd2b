// The network libraries' glue: the switches, the game's NP communication ids
// and start line, the pthread wrappers and the kernel helpers.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

#include "common/elf_info.h"
#include "common/settings.h"
#include "gpu/shim/net_glue.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
namespace K = Libraries::Kernel;

namespace {

// The value decides, not merely its presence: "yes", "1" and "true" switch on, while capitals, an
// empty text and "0" switch off.
TEST(NetSwitches, OnlyALowerCaseYesCounts) {
    struct Case {
        const char* value;
        bool on;
    };
    for (const Case c : {Case{"yes", true}, Case{"Yes", false}, Case{"1", true}, Case{"true", true},
                         Case{"True", false}, Case{"", false}, Case{"0", false}}) {
        ::setenv("QM_NET_GLUE_SWITCH", c.value, 1);
        // The fallback is the opposite of the expected answer, so a set variable must decide by
        // itself. With "" the fallback is true and the answer must still be false.
        EXPECT_EQ(EmulatorSettingsImpl::Flag("QM_NET_GLUE_SWITCH", !c.on), c.on) << '"' << c.value << '"';
    }
    ::unsetenv("QM_NET_GLUE_SWITCH");
    // Only an unset variable lets the fallback through.
    EXPECT_TRUE(EmulatorSettingsImpl::Flag("QM_NET_GLUE_SWITCH", true));
}

// Builds the bytes of an npbind file: 128 filler bytes, then for each record a 16-bit type, a
// 16-bit length (both high byte first) and the data. Type 0x0010 with 12 characters starts 00 10
// 00 0C. `cut` drops bytes from the end without touching the lengths, which gives a truncated last
// record; it must not exceed the total size, or the subtraction wraps and nothing is cut.
std::string NpBind(std::initializer_list<std::pair<unsigned, std::string>> records, size_t cut = 0) {
    // The filler is not zero, so a reader that started before byte 128 would meet a type and
    // length of 0x7F7F instead of harmless zeros.
    std::string bytes(128, '\x7F');
    for (const auto& [type, data] : records) {
        bytes += static_cast<char>(type >> 8);
        bytes += static_cast<char>(type & 0xFF);
        bytes += static_cast<char>(data.size() >> 8);
        bytes += static_cast<char>(data.size() & 0xFF);
        bytes += data;
    }
    return bytes.substr(0, bytes.size() - cut);
}

TEST(NpBind, RecordsFromByte128) {
    const QmTest::TempDir dir;
    const fs::path file = dir / "npbind.dat";
    // Exactly 128 bytes leave no room for a record, so the list is empty.
    QmTest::WriteFile(file, std::string(128, '\0'));
    EXPECT_TRUE(Core::Emulator::ReadNpCommIds(file).empty());

    QmTest::WriteFile(file, NpBind({{0x0010, std::string("NPWR12345_00", 12)}}));
    EXPECT_EQ(Core::Emulator::ReadNpCommIds(file), std::vector<std::string>{"NPWR12345_00"});

    // Other types and empty records are skipped; a zero ends the text; a
    // record that runs past the end stops the reading.
    QmTest::WriteFile(file, NpBind({{0x0011, "x"},
                                    {0x0010, ""},
                                    {0x0010, std::string("NPWR00001_00\0pad", 16)},
                                    {0x0010, "NPWR00002_00"}},
                                   1));
    // The third record's explicit length of 16 keeps the zero and "pad" in the string, so the
    // reader has to end the id at 12 characters. The last record declares 12 bytes but has 11 left
    // after the cut, and must not come back shortened.
    EXPECT_EQ(Core::Emulator::ReadNpCommIds(file), std::vector<std::string>{"NPWR00001_00"});
    // A file that cannot be found gives the same empty list as one without ids.
    EXPECT_TRUE(Core::Emulator::ReadNpCommIds(dir / "missing.dat").empty());
}

TEST(NpBind, SetGameDescribesTheGame) {
    const QmTest::TempDir dir;
    fs::create_directories(dir / "sce_sys");
    QmTest::WriteFile(dir / "sce_sys" / "npbind.dat", NpBind({{0x0010, "NPWR99901_00"}}));
    ::unsetenv("QM_ONLINE");
    // The start line is printed during qmnet_configure, so the capture has to begin before the
    // call.
    testing::internal::CaptureStdout();
    qmnet_configure(dir.path().c_str(), "CUSA99901", "Quillmoor", "01.09");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Co-op: CUSA99901, NP communication id NPWR99901_00\n");
    // The instance is shared by the whole process, so these values outlive the test until another
    // configure call.
    const Common::ElfInfo& info = Common::ElfInfo::Instance();
    EXPECT_TRUE(info.IsInitialized());
    EXPECT_EQ(info.GameSerial(), "CUSA99901");
    EXPECT_EQ(info.AppVersion(), "01.09");
    EXPECT_EQ(info.GameFolder(), dir.path());
    EXPECT_EQ(info.NpCommIds(), std::vector<std::string>{"NPWR99901_00"});
}

TEST(NpBind, StartLineWithoutAnId) {
    EXPECT_EQ(Core::Emulator::StartLine("CUSA99901", {}, false), "Co-op: CUSA99901, NP communication id missing\n");
    EXPECT_EQ(Core::Emulator::StartLine(nullptr, {"NPWR1"}, true),
              "Co-op: ?, NP communication id NPWR1; online play on\n");
    const QmTest::TempDir dir;
    ::setenv("QM_ONLINE", "yes", 1);
    testing::internal::CaptureStdout();
    // The folder has no sce_sys and the three texts are null: the call must still print its line,
    // with "?" for the serial.
    qmnet_configure(dir.path().c_str(), nullptr, nullptr, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Co-op: ?, NP communication id missing; online play on\n");
    ::unsetenv("QM_ONLINE");
}

TEST(NetMutex, ANonRecursiveMutexRefusesItsHolder) {
    K::QmNetMutex* mutex = nullptr;
    ASSERT_EQ(K::scePthreadMutexInit(&mutex, nullptr, "plain"), 0);
    EXPECT_EQ(K::posix_pthread_mutex_lock(&mutex), 0);
    // The holder gets an error at once; a lock that waited here would hang the test.
    EXPECT_EQ(K::posix_pthread_mutex_lock(&mutex), 11);
    EXPECT_EQ(K::posix_pthread_mutex_trylock(&mutex), 16);
    // Held once: another thread cannot take it until the one unlock.
    std::atomic<int> other{-1};
    // Ownership belongs to a thread, so the attempt needs a second one. The refused lock and
    // trylock above must not have added to the hold count, or the single unlock below would not
    // free the mutex.
    std::thread([&] { other = K::posix_pthread_mutex_trylock(&mutex); }).join();
    EXPECT_EQ(other.load(), 16);
    EXPECT_EQ(K::posix_pthread_mutex_unlock(&mutex), 0);
    std::thread([&] {
        other = K::posix_pthread_mutex_trylock(&mutex);
        // The thread that took the mutex gives it back before it ends, so that the destroy below
        // finds it free.
        if (other == 0) K::posix_pthread_mutex_unlock(&mutex);
    }).join();
    EXPECT_EQ(other.load(), 0);
    EXPECT_EQ(K::posix_pthread_mutex_destroy(&mutex), 0);
    EXPECT_EQ(mutex, nullptr);
    // Destroy cleared the handle, so a null handle and a null pointer to a handle are both refused
    // with 22.
    EXPECT_EQ(K::posix_pthread_mutex_lock(&mutex), 22);
    EXPECT_EQ(K::posix_pthread_mutex_lock(nullptr), 22);
}

TEST(NetMutex, ARecursiveMutexNeedsOneUnlockPerLock) {
    K::QmNetMutexAttr* attr = nullptr;
    ASSERT_EQ(K::posix_pthread_mutexattr_init(&attr), 0);
    EXPECT_EQ(attr->type, 1);
    ASSERT_EQ(K::posix_pthread_mutexattr_settype(&attr, 2), 0);
    K::QmNetMutex* mutex = nullptr;
    ASSERT_EQ(K::scePthreadMutexInit(&mutex, &attr, nullptr), 0);
    // The attribute goes before the mutex is first locked: the mutex must have taken its type at
    // init.
    EXPECT_EQ(K::posix_pthread_mutexattr_destroy(&attr), 0);
    EXPECT_EQ(attr, nullptr);
    EXPECT_EQ(K::posix_pthread_mutex_lock(&mutex), 0);
    EXPECT_EQ(K::posix_pthread_mutex_lock(&mutex), 0);
    // Two locks less one unlock leave one hold, so the other thread is still refused.
    EXPECT_EQ(K::posix_pthread_mutex_unlock(&mutex), 0);
    std::atomic<int> other{-1};
    std::thread([&] { other = K::posix_pthread_mutex_trylock(&mutex); }).join();
    EXPECT_EQ(other.load(), 16);
    EXPECT_EQ(K::posix_pthread_mutex_unlock(&mutex), 0);
    std::thread([&] {
        other = K::posix_pthread_mutex_trylock(&mutex);
        if (other == 0) K::posix_pthread_mutex_unlock(&mutex);
    }).join();
    EXPECT_EQ(other.load(), 0);
    K::posix_pthread_mutex_destroy(&mutex);
}

TEST(NetCond, ASignalAfterTheWaiterReleasedItsMutexIsNotLost) {
    K::QmNetMutex* mutex = nullptr;
    K::QmNetCond* cond = nullptr;
    ASSERT_EQ(K::scePthreadMutexInit(&mutex, nullptr, nullptr), 0);
    ASSERT_EQ(K::scePthreadCondInit(&cond, nullptr, nullptr), 0);
    bool ready = false;
    // `ready` is a plain bool guarded by the mutex. The waiter either sees it set before waiting,
    // or the signaller can set it only once the wait has released the mutex, so the later signal
    // finds a waiter.
    std::thread signaller([&] {
        K::posix_pthread_mutex_lock(&mutex);
        ready = true;
        K::posix_pthread_mutex_unlock(&mutex);
        K::posix_pthread_cond_signal(&cond);
    });
    K::posix_pthread_mutex_lock(&mutex);
    // The loop covers a signaller that ran first, when no wait happens at all, and a wake-up that
    // comes before `ready` is set.
    while (!ready) {
        EXPECT_EQ(K::posix_pthread_cond_reltimedwait_np(&cond, &mutex, 2000000), 0);
    }
    K::posix_pthread_mutex_unlock(&mutex);
    signaller.join();
    // Nobody signals: the timed wait ends with 60 and the mutex held again.
    K::posix_pthread_mutex_lock(&mutex);
    EXPECT_EQ(K::posix_pthread_cond_reltimedwait_np(&cond, &mutex, 1000), 60);
    // The mutex is not recursive, so 11 shows that this thread holds it again after the timeout.
    EXPECT_EQ(K::posix_pthread_mutex_lock(&mutex), 11);
    K::posix_pthread_mutex_unlock(&mutex);
    EXPECT_EQ(K::posix_pthread_cond_wait(nullptr, &mutex), 22);
    EXPECT_EQ(K::posix_pthread_cond_destroy(&cond), 0);
    EXPECT_EQ(cond, nullptr);
    K::posix_pthread_mutex_destroy(&mutex);
}

// Carries a number in the pointer: 14 goes in and 42 comes out of the join, which checks both the
// argument and the return value.
void* Triple(void* argument) {
    return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(argument) * 3);
}

TEST(NetThread, RunsTheEntryOnAGuestStyleThread) {
    K::QmNetThreadAttr* attr = nullptr;
    ASSERT_EQ(K::posix_pthread_attr_init(&attr), 0);
    EXPECT_EQ(K::posix_pthread_attr_setstacksize(&attr, 256 * 1024), 0);
    EXPECT_EQ(K::posix_pthread_attr_setschedpolicy(&attr, 1), 0);
    K::QmNetThread* thread = nullptr;
    ASSERT_EQ(K::posix_pthread_create_name_np(&thread, &attr, Triple, reinterpret_cast<void*>(14), nullptr), 0);
    void* value = nullptr;
    EXPECT_EQ(K::posix_pthread_join(thread, &value), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(value), 42u);
    // A null entry is refused before any thread has to be joined.
    EXPECT_EQ(K::posix_pthread_create_name_np(&thread, &attr, nullptr, nullptr, "np"), 22);
    EXPECT_EQ(K::posix_pthread_attr_destroy(&attr), 0);
}

TEST(NetKernel, ErrnoAndVersion) {
    EXPECT_EQ(K::ErrnoToSceKernelError(0), 0);
    // 22 is 0x16, added to 0x80020000. Zero, 0x10000 and negative values come back unchanged.
    EXPECT_EQ(K::ErrnoToSceKernelError(22), static_cast<s32>(0x80020016));
    EXPECT_EQ(K::ErrnoToSceKernelError(0x10000), 0x10000);
    EXPECT_EQ(K::ErrnoToSceKernelError(-5), -5);
    unsigned char record[40];
    // The non-zero fill shows what the call writes: the zero at byte 35 can only come from it.
    std::memset(record, 0xAA, sizeof(record));
    EXPECT_EQ(K::sceKernelGetSystemSwVersion(record), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(record + 8), "11.000.000");
    EXPECT_EQ(record[35], 0);
    uint32_t number = 0;
    std::memcpy(&number, record + 36, 4);
    EXPECT_EQ(number, 0x11000001u);
    EXPECT_EQ(K::sceKernelGetSystemSwVersion(nullptr), static_cast<s32>(0x80020016));
    void* memory = nullptr;
    EXPECT_EQ(K::sceKernelMapNamedFlexibleMemory(&memory, 0, 3, 0, "np"), static_cast<s32>(0x80020016));
    ASSERT_EQ(K::sceKernelMapNamedFlexibleMemory(&memory, 4096, 3, 0, "np"), 0);
    // The last byte of the mapping must be readable and zero.
    EXPECT_EQ(static_cast<unsigned char*>(memory)[4095], 0);
    EXPECT_EQ(K::sceKernelMunmap(memory, 4096), 0);
    int64_t now[2] = {};
    EXPECT_EQ(K::sceKernelClockGettime(0, now), 0);
    // Two seconds of tolerance allow for the clock moving on between the two readings.
    EXPECT_NEAR(static_cast<double>(now[0]), static_cast<double>(std::time(nullptr)), 2.0);
    EXPECT_EQ(K::sceKernelClockGettime(4, nullptr), static_cast<s32>(0x8002000E));
}

TEST(NetNotify, HistoryKeepsEveryNoticeInOrder) {
    // The history is shared by the process, so earlier notices would upset the counts.
    ImGui::LarkNetNotify::ClearHistory();
    testing::internal::CaptureStdout();
    ImGui::LarkNetNotify::Push(1, "Eileen is now your friend");
    ImGui::LarkNetNotify::Push(9, "signed in");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Co-op: Friend: Eileen is now your friend\nCo-op: Info: signed in\n");
    EXPECT_EQ(ImGui::LarkNetNotify::UnreadCount(), 2u);
    const auto history = ImGui::LarkNetNotify::GetHistory();
    ASSERT_EQ(history.size(), 2u);
    // Kind 9 is printed as "Info", yet the history keeps the number that was pushed.
    EXPECT_EQ(history[1].kind, 9u);
    ImGui::LarkNetNotify::MarkRead();
    EXPECT_EQ(ImGui::LarkNetNotify::UnreadCount(), 0u);
    EXPECT_EQ(ImGui::LarkNetNotify::ColourOf(2).red, 0.9f);
    ImGui::LarkNetNotify::ClearHistory();
    EXPECT_TRUE(ImGui::LarkNetNotify::GetHistory().empty());
}

} // namespace
