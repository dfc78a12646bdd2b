/*
 * Each file function is reached here through the export table, by name and function pointer. The
 * table of cases makes every listed function fail in a known way, and one test runs each case
 * through its console entry, its POSIX entry or both. A console entry returns the error inside its
 * result, while a POSIX entry returns -1 and sets the guest's errno. A last test mixes both kinds
 * on one descriptor to show that successful results are the same in either form.
 */
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "fs_fixture.h"
#include "runtime/fs/file_exports.h"
#include "runtime/fs/file_system.h"
#include "runtime/guest_errno.h"

namespace fs = std::filesystem;

namespace QmTest {
namespace {

// Gives null for a name that is not in the table, so callers check the pointer before they call
// it.
void* Export(const char* name) {
    for (size_t i = 0; i < Runtime::Fs::kFileExportCount; ++i) {
        if (std::strcmp(Runtime::Fs::kFileExports[i].name, name) == 0) {
            return Runtime::Fs::kFileExports[i].function;
        }
    }
    return nullptr;
}

TEST(FileExports, HoldTheFortyConsoleNamesOnce) {
    std::set<std::string> names;
    for (size_t i = 0; i < Runtime::Fs::kFileExportCount; ++i) {
        names.insert(Runtime::Fs::kFileExports[i].name);
        EXPECT_NE(Runtime::Fs::kFileExports[i].function, nullptr);
    }
    // The set drops repeats, so this counts distinct names.
    EXPECT_EQ(names.size(), 40u);
    EXPECT_EQ(Export("open"), Export("_open"));
    // The two spellings of the POSIX name share one function. The console entry needs its own,
    // because it reports failures differently.
    EXPECT_NE(Export("open"), Export("sceKernelOpen"));
}

/// Fixture paths and descriptors that every failing call below uses.
struct Env {
    int file_fd;    ///< a read-only file
    int folder_fd;  ///< a folder
};

// One failing call, with the same arguments for both entries. It runs twice when both names are
// set, so the first run must not change anything that would let the second succeed.
struct FormCase {
    const char* console;  ///< null: the operation has no console entry
    const char* posix;    ///< null: no POSIX entry
    std::function<int64_t(void* fn, const Env& env)> call;
    // The guest's error number, expected from the console and the POSIX entry alike.
    int console_errno;
};

void PrintTo(const FormCase& c, std::ostream* os) {
    *os << (c.console != nullptr ? c.console : c.posix);
}

using I = int64_t;
// The type given as F must match the real signature of the function, as the cast checks nothing
// and a call through a wrong type is undefined.
template <typename F>
F* As(void* fn) {
    return reinterpret_cast<F*>(fn);
}

// The error numbers are the guest's and can differ from the host's: removing a folder that is not
// empty gives 66 here, whatever ENOTEMPTY is on the host. Rows with a null console name cover a
// POSIX entry alone.
const FormCase kCases[] = {
    {"sceKernelOpen", "open",
     [](void* f, const Env&) -> I { return As<int(const char*, int, int)>(f)("/app0/x", 0x601, 0); },
     30},
    {nullptr, "_open",
     [](void* f, const Env&) -> I { return As<int(const char*, int, int)>(f)("/app0/none", 0, 0); },
     2},
    {"sceKernelClose", "close", [](void* f, const Env&) -> I { return As<int(uint32_t)>(f)(900); },
     9},
    {nullptr, "_close", [](void* f, const Env&) -> I { return As<int(uint32_t)>(f)(0xFFFFFFFF); },
     9},
    {"sceKernelRead", "read",
     [](void* f, const Env& e) -> I {
         // The descriptor is open and valid but names a folder, and reading it as a file gives 9,
         // the same as for a closed number.
         char b[4];
         return As<int64_t(uint32_t, void*, uint64_t)>(f)(e.folder_fd, b, 4);
     },
     9},
    {nullptr, "_read",
     [](void* f, const Env&) -> I {
         char b[4];
         return As<int64_t(uint32_t, void*, uint64_t)>(f)(1024, b, 4);
     },
     9},
    {"sceKernelPread", "pread",
     [](void* f, const Env& e) -> I {
         char b[4];
         // The file is open for reading, so the negative offset is what gets the call refused.
         return As<int64_t(uint32_t, void*, uint64_t, int64_t)>(f)(e.file_fd, b, 4, -5);
     },
     22},
    {"sceKernelWrite", "write",
     [](void* f, const Env& e) -> I {
         // The fixture opened this file with flags 0, for reading only, so the write is refused
         // through the descriptor.
         return As<int64_t(uint32_t, const void*, uint64_t)>(f)(e.file_fd, "x", 1);
     },
     9},
    {nullptr, "_write",
     [](void* f, const Env& e) -> I {
         return As<int64_t(uint32_t, const void*, uint64_t)>(f)(e.folder_fd, "x", 1);
     },
     9},
    {"sceKernelPwrite", "pwrite",
     [](void* f, const Env&) -> I {
         return As<int64_t(uint32_t, const void*, uint64_t, int64_t)>(f)(77, "x", 1, 0);
     },
     9},
    {"sceKernelLseek", "lseek",
     [](void* f, const Env& e) -> I { return As<int64_t(uint32_t, int64_t, int)>(f)(e.file_fd, -1, 0); },
     22},
    {"sceKernelFstat", "fstat",
     [](void* f, const Env&) -> I {
         unsigned char r[120];
         return As<int(uint32_t, void*)>(f)(600, r);
     },
     9},
    {"sceKernelStat", "stat",
     [](void* f, const Env&) -> I {
         unsigned char r[120];
         return As<int(const char*, void*)>(f)("/app0/none", r);
     },
     2},
    {"sceKernelGetdirentries", "getdirentries",
     [](void* f, const Env& e) -> I {
         char b[512];
         // The reverse of the folder cases: a plain file has no entries to list, which gives 22
         // rather than 9.
         return As<int(uint32_t, char*, int, int64_t*)>(f)(e.file_fd, b, 512, nullptr);
     },
     22},
    {"sceKernelRename", "rename",
     [](void* f, const Env&) -> I { return As<int(const char*, const char*)>(f)("/app0/f", "/data/f"); },
     30},
    {"sceKernelFtruncate", "ftruncate",
     [](void* f, const Env& e) -> I { return As<int(uint32_t, int64_t)>(f)(e.folder_fd, 0); }, 9},
    {"sceKernelTruncate", "truncate",
     [](void* f, const Env&) -> I { return As<int(const char*, int64_t)>(f)("/data/none", 0); }, 2},
    {"sceKernelFsync", "fsync", [](void* f, const Env& e) -> I { return As<int(uint32_t)>(f)(e.folder_fd); },
     9},
    {nullptr, "access",
     [](void* f, const Env&) -> I { return As<int(const char*, int)>(f)("/app0/../x", 4); }, 13},
    {"sceKernelCheckReachability", nullptr,
     [](void* f, const Env&) -> I { return As<int32_t(const char*)>(f)("/app0/none"); }, 2},
    {"sceKernelMkdir", "mkdir",
     [](void* f, const Env&) -> I { return As<int(const char*, int)>(f)("/data", 0777); }, 17},
    {"sceKernelRmdir", "rmdir",
     [](void* f, const Env&) -> I { return As<int(const char*)>(f)("/data/full"); }, 66},
    {"sceKernelUnlink", "unlink",
     [](void* f, const Env&) -> I {
         // One name of 1100 characters is longer than a file name may be, so the error is about
         // the length and not about a missing file.
         return As<int(const char*)>(f)(("/data/" + std::string(1100, 'n')).c_str());
     },
     63},
};

class EntryForms : public FsTest, public ::testing::WithParamInterface<FormCase> {};

TEST_P(EntryForms, FailuresComeInTheEntrysForm) {
    WriteFile(App("f"), "content");
    // The inner folder x keeps /data/full from being empty, which the rmdir case relies on.
    fs::create_directories(dir_ / "user/data/full/x");
    Env env;
    env.file_fd = runtime_file_open("/app0/f", 0, 0);
    env.folder_fd = runtime_file_open("/app0", 0, 0);
    ASSERT_GE(env.file_fd, 3);
    ASSERT_GE(env.folder_fd, 3);
    // These descriptors come straight from the runtime and not from the fixture's Open, so they
    // are listed here for TearDown to close.
    open_ = {env.file_fd, env.folder_fd};
    const FormCase& c = GetParam();
    if (c.console != nullptr) {
        void* fn = Export(c.console);
        ASSERT_NE(fn, nullptr) << c.console;
        const int64_t result = c.call(fn, env);
        // The error number sits in the low bits: 30 is 0x1E, so the result is 0x8002001E. The cast
        // to int32_t makes it negative, and widening keeps the sign, so entries returning 32 or 64
        // bits both compare equal.
        EXPECT_EQ(result, static_cast<int32_t>(0x80020000u | c.console_errno)) << c.console;
    }
    if (c.posix != nullptr) {
        void* fn = Export(c.posix);
        ASSERT_NE(fn, nullptr) << c.posix;
        *runtime_errno() = 0;
        // The guest's errno was set to 0 just before, so the value checked next must come from
        // this call.
        EXPECT_EQ(c.call(fn, env), -1) << c.posix;
        EXPECT_EQ(*runtime_errno(), c.console_errno) << c.posix;
    }
}

// Test names may hold only letters, digits and underscores, and underscores are discouraged.
// Turning them into U gives _open the name Uopen, which stays distinct from open.
std::string CaseName(const ::testing::TestParamInfo<FormCase>& info) {
    std::string name = info.param.posix != nullptr ? info.param.posix : info.param.console;
    for (char& ch : name) {
        if (ch == '_') ch = 'U';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(AllFileFunctions, EntryForms, ::testing::ValuesIn(kCases), CaseName);

// A descriptor opened through the console entry is read through the POSIX one, so both must use
// the same descriptor table. The count 3 comes back unchanged.
TEST_F(FsTest, SuccessPassesThroughBothForms) {
    WriteFile(App("f"), "abc");
    auto console_open = As<int(const char*, int, int)>(Export("sceKernelOpen"));
    auto posix_read = As<int64_t(uint32_t, void*, uint64_t)>(Export("read"));
    auto console_close = As<int(uint32_t)>(Export("sceKernelClose"));
    const int fd = console_open("/app0/f", 0, 0);
    ASSERT_GE(fd, 3);
    char buffer[8];
    EXPECT_EQ(posix_read(fd, buffer, sizeof(buffer)), 3);
    EXPECT_EQ(console_close(fd), 0);
}

} // namespace
} // namespace QmTest
