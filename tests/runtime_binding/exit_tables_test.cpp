// The guest's exit runs the host's exit, and with it the destructors of
// static objects, while other guest threads may still be inside the
// runtime's libraries. Their tables must outlive that.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "runtime/binding/binding.h"
#include "runtime/fs/file_system.h"
#include "runtime/kernel/semaphore.h"
#include "runtime/libc/libc_runtime.h"
#include "runtime/save_data/save_data.h"
#include "runtime/save_data/save_exports.h"

namespace {

namespace fs = std::filesystem;

std::string folder;
int listing = -1;
uint32_t sema = 0;

template <typename F>
F* SaveExport(const char* name) {
    for (size_t i = 0; i < Runtime::SaveData::kSaveExportCount; ++i) {
        if (std::strcmp(Runtime::SaveData::kSaveExports[i].name, name) == 0) {
            return reinterpret_cast<F*>(Runtime::SaveData::kSaveExports[i].function);
        }
    }
    return nullptr;
}

/// Registered before any table exists, so the host's exit runs it after the
/// destructors of every table made later: it uses each as a thread still
/// running would, and reports which one had gone.
void UseTablesAfterExit() {
    int failed = 0;
    char entries[1024];
    if (runtime_file_getdents(listing, entries, sizeof(entries), nullptr) <= 0) {
        failed |= 1;  // file system
    }
    if (runtime_symbol("6UgtwV+0zb4#p#J") == nullptr) {
        failed |= 2;  // import index
    }
    if (sceKernelSignalSema(sema, 1) != 0) {
        failed |= 4;  // semaphores
    }
    auto* set = SaveExport<int32_t(int32_t, const void*, uint64_t, int64_t)>(
        "sceSaveDataSetSaveDataMemory");
    if (set == nullptr || set(1000, "late", 4, 0) != 0) {
        failed |= 8;  // save data
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    std::fflush(stdout);
    _exit(failed == 0 ? 0 : 100 + failed);
}

void ExitWithTablesInUse() {
    std::atexit(UseTablesAfterExit);
    char pattern[] = "/tmp/qm-exit-tables-XXXXXX";
    folder = ::mkdtemp(pattern);
    fs::create_directories(folder + "/app/sub");
    runtime_file_configure((folder + "/app").c_str(), (folder + "/user").c_str());
    listing = runtime_file_open("/app0", 0, 0);
    runtime_savedata_configure("CUSA99901");
    SaveExport<int32_t(const void*)>("sceSaveDataInitialize")(nullptr);
    SaveExport<int32_t(int32_t, uint64_t, const void*)>("sceSaveDataSetupSaveDataMemory")(1000, 64,
                                                                                        nullptr);
    sceKernelCreateSema(&sema, "late", 0, 0, 8, nullptr);
    runtime_symbol("6UgtwV+0zb4#p#J");
    guest_libc_exit(0);
}

TEST(GuestExit, TablesOutliveTheHostsExit) {
    // A fresh process: the tables must be made after the handler is registered.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ExitWithTablesInUse(), testing::ExitedWithCode(0), "");
}

} // namespace
