// qm-runner's entry: start-up from the processor check to the game's entry,
// which runs on this thread and never returns.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "common/logging/log.h"
#include "gpu/shim/net_glue.h"
#include "platform/folder_lock.h"
#include "platform/memory.h"
#include "platform/page_access.h"
#include "platform/standard_output.h"
#include "platform/stop_signals.h"
#include "gpu/shim/gpu_shim.h"
#include "qmcoop/coop_game_menu.h"
#include "qmcoop/qmcoop.h"
#include "runtime/app_content/app_content.h"
#include "runtime/fail.h"
#include "runtime/fault/fault.h"
#include "runtime/fs/file_system.h"
#include "runtime/game_reads/discord.h"
#include "runtime/game_reads/rebirth.h"
#include "runtime/loader/boot_file.h"
#include "runtime/memory/address_range.h"
#include "runtime/memory/memory_map.h"
#include "runtime/runtime_state.h"
#include "runtime/save_data/save_data.h"
#include "runtime/startup/build_info.h"
#include "runtime/startup/cpu_check.h"
#include "runtime/startup/game_serial.h"
#include "runtime/startup/options.h"
#include "runtime/startup/sfo_value.h"
#include "runtime/binding/binding.h"
#include "runtime/libc/libc_runtime.h"
#include "runtime/thread/thread.h"
#include "runtime/vulkan_smoke.h"

namespace {

constexpr std::uint64_t kCodeBlockSize = 1048576;
constexpr std::size_t kMaxPath = 4096;

// The process finalizer handed to the game's entry.
void guest_exit() {
    std::puts("Runtime: process finalizer callback reached");
}

// Entry argument block: argc 1, argv[0], and a null terminator.
const char kEbootPath[] = "/app0/eboot.bin";
std::uint64_t entry_arguments[3] = {1, reinterpret_cast<std::uint64_t>(kEbootPath), 0};

void ReadContentProfile(const std::string& path) {
    const char* error = nullptr;
    if (runtime_content_load_profile(path.c_str(), &error) != 0) {
        const int open_error = errno;
        const FailNamesFile named("content profile", path.c_str(),
                                  "check the --content-profile path, or leave the option out");
        if (std::strcmp(error, "cannot open content profile") == 0) {
            fail_because(std::strerror(open_error), error);
        }
        if (std::strcmp(error, "invalid content profile") == 0) {
            fail_because("not a content profile (28 bytes: QMCONT01 and five 32-bit values)", error);
        }
        fail_because("its content kind, the first value after QMCONT01, is neither 1 nor 3", error);
    }
}

std::string ParamSfoPath(const char* app0) {
    char path[kMaxPath];
    std::snprintf(path, sizeof(path), "%s/sce_sys/param.sfo", app0);
    return path;
}

void ConfigureApplication(const std::string& app0, const char* user) {
    runtime_file_configure(app0.c_str(), user);
    const std::string sfo = ParamSfoPath(app0.c_str());
    char savedata[16] = {};
    if (sfo_value(sfo.c_str(), "INSTALL_DIR_SAVEDATA", savedata, sizeof(savedata), nullptr) != 0 ||
        sfo_value(sfo.c_str(), "TITLE_ID", savedata, sizeof(savedata), nullptr) != 0) {
        runtime_savedata_configure(savedata);
    }
    char title_id[16] = {};
    char title[128] = {};
    char version[16] = {};
    sfo_value(sfo.c_str(), "TITLE_ID", title_id, sizeof(title_id), nullptr);
    sfo_value(sfo.c_str(), "TITLE", title, sizeof(title), nullptr);
    sfo_value(sfo.c_str(), "APP_VER", version, sizeof(version), nullptr);
    qmnet_configure(app0.c_str(), title_id, title, version);
}

void StartGpu(const BootFile& boot, const Startup::Options& options, const std::uint8_t* image) {
    const std::string sfo = ParamSfoPath(options.app0 ? options.app0->c_str() : ".");
    static char title[128] = "Quillmoor";
    // The title ID names the game's folders; without one (no param.sfo, or
    // an empty TITLE_ID) the boot file gets a serial of its own from its
    // image, so that untitled programs never share a pipeline cache.
    char sfo_title_id[16] = {};
    static char title_id[32] = {};
    std::uint32_t attributes = 0;
    sfo_value(sfo.c_str(), "TITLE", title, sizeof(title), nullptr);
    sfo_value(sfo.c_str(), "TITLE_ID", sfo_title_id, sizeof(sfo_title_id), nullptr);
    std::snprintf(title_id, sizeof(title_id), "%s",
                  Startup::GameSerial(sfo_title_id, image, boot.image_size).c_str());
    sfo_value(sfo.c_str(), "ATTRIBUTE", nullptr, 0, &attributes);
    std::uint32_t sdk_version = 0;
    if (boot.version >= 3) {
        std::memcpy(&sdk_version, image + boot.procparam_offset + 16, sizeof(sdk_version));
    }
    QmGpuConfig config{};
    config.title = title;
    config.title_id = title_id;
    config.user_folder = options.user ? options.user->c_str() : "user";
    config.sdk_version = sdk_version;
    config.attributes = attributes;
    config.width = 1920;
    config.height = 1080;
    runtime_state.gpu_enabled = true;
    runtime_fault_set_gpu_enabled(1);
    if (qmgpu_init(&config) != 0) {
        fail("GPU initialization failed");
    }
    const uint32_t ready = qmgpu_ready();
    if ((ready & QMGPU_READY_PRESENTER) != 0) {
        std::printf("GPU: window and Vulkan presenter ready; SDK 0x%08x, %u HLE symbols\n",
                    sdk_version, qmgpu_symbol_count());
    } else {
        std::printf("GPU: window ready, no Vulkan presenter yet; SDK 0x%08x, %u HLE symbols\n",
                    sdk_version, qmgpu_symbol_count());
    }
}

// The file in the user folder whose lock says a qm-runner uses the folder.
constexpr const char kUserFolderLock[] = ".qm-runner.lock";

// One qm-runner per user folder (made by now): two would write the same
// saves and caches. The lock goes with the process, however it ends.
void LockUserFolder(const char* user) {
    const std::string folder = user;
    const Platform::FolderLock lock = Platform::LockFolder(folder, kUserFolderLock);
    if (lock.result == Platform::FolderLock::Result::Taken) {
        if (lock.error != 0) {
            // The lock holds all the same; only a second qm-runner's message
            // cannot name this process.
            std::fprintf(stderr,
                         "Runtime: the lock file %s/%s could not be written (%s); the folder is "
                         "locked all the same, but a second qm-runner on it cannot name this "
                         "process\n",
                         user, kUserFolderLock, std::strerror(lock.error));
        }
        return;
    }
    if (lock.result == Platform::FolderLock::Result::Held) {
        const std::string holder = lock.holder != 0 ? "qm-runner process " + std::to_string(lock.holder)
                                                    : "another qm-runner process";
        fail(("the user folder " + folder + " (--user) is in use by " + holder +
              "; end that one first, or give this one another folder with --user")
                 .c_str());
    }
    if (lock.error == ELOOP) {
        // Its target would be truncated and written at every start.
        fail(("the lock file " + folder + "/" + kUserFolderLock +
              " is a symbolic link, which qm-runner does not follow; remove it (qm-runner makes "
              "the file itself)")
                 .c_str());
    }
    fail(("the user folder " + folder + " (--user) cannot be written: " + std::strerror(lock.error))
             .c_str());
}

// A word after the boot file that is no option but a file of its own: a
// second boot file (a word with a leading '-' stays an unknown option).
bool IsSecondBootFile(const char* word) {
    struct stat st {};
    return word[0] != '-' && ::stat(word, &st) == 0 && S_ISREG(st.st_mode);
}

std::uint8_t* TakeImageMemory(std::uint64_t bytes) {
    void* image = runtime_low_map(bytes, 3);
    if (image == nullptr) {
        image = Platform::MapPages(nullptr, bytes, Platform::PageAccess::ReadWrite);
    }
    if (image == nullptr) {
        fail("VirtualAlloc failed");
    }
    return static_cast<std::uint8_t*>(image);
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc == 2 && std::strcmp(argv[1], "--vulkan-only") == 0) {
        return vulkan_smoke();
    }
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(Startup::Usage(argv[0]).c_str(), stdout);
        std::fputs(Startup::OptionHelp(), stdout);
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs(Startup::VersionLine(), stdout);
        return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "--vulkan-only") == 0) {
        std::fprintf(stderr, "--vulkan-only is used alone, without a boot file or other words: %s\n",
                     argv[2]);
        std::fputs(Startup::UsageWithHint(argv[0]).c_str(), stderr);
        return 1;
    }
    if (argc >= 2 && Startup::IsOption(argv[1])) {
        // An option in the boot file's place: the order is the mistake.
        std::fprintf(stderr, "%s is an option; the boot file comes first\n", argv[1]);
        std::fputs(Startup::UsageWithHint(argv[0]).c_str(), stderr);
        return 1;
    }
    if (argc >= 2 && argv[1][0] == '-' && argv[1][1] != '\0' && ::access(argv[1], F_OK) != 0) {
        // No such option and no file of that name: not taken for a boot file.
        std::fprintf(stderr, "Unknown option: %s\n", argv[1]);
        std::fputs(Startup::UsageWithHint(argv[0]).c_str(), stderr);
        return 1;
    }
    // A write that fails is that write's error, said by its writer, rather
    // than the process's end by SIGPIPE or SIGXFSZ; standard output's first
    // failure is said once.
    Platform::IgnoreWriteSignals();
    Platform::GuardStandardOutput();
    Startup::CheckProcessor();
    Platform::HoldFreedHeapMemory();
    runtime_memory_reserve();
    // From here on this process runs the game: SIGINT, SIGTERM and SIGHUP end it in
    // order, keeping what the user changed.
    Platform::HandleStopSignals(&runtime_orderly_end);
    const std::uint32_t tcb_offset = runtime_thread_tcb_offset();

    const char* const program = argc > 0 ? argv[0] : "qm-runner";
    if (argc < 2) {
        std::fputs(Startup::UsageWithHint(program).c_str(), stderr);
        return 1;
    }
    const Startup::ParsedOptions parsed = Startup::ParseOptions(argc, argv);
    if (!parsed.options) {
        if (parsed.needs != nullptr) {
            std::fprintf(stderr, "%s needs %s\n", parsed.unknown.c_str(), parsed.needs);
        } else if (Startup::IsAloneWord(parsed.unknown.c_str())) {
            std::fprintf(stderr, "%s is used alone, without a boot file or other words\n",
                         parsed.unknown.c_str());
        } else if (IsSecondBootFile(parsed.unknown.c_str())) {
            std::fprintf(stderr, "A second boot file: %s; qm-runner runs one, the first word (%s)\n",
                         parsed.unknown.c_str(), argv[1]);
        } else {
            std::fprintf(stderr, "Unknown option: %s\n", parsed.unknown.c_str());
        }
        std::fputs(Startup::UsageWithHint(program).c_str(), stderr);
        return 1;
    }
    const Startup::Options& options = *parsed.options;
    // A log level that names nothing is said now, before the game's output.
    Common::Log::CurrentThreshold();
    const char* const user = options.user ? options.user->c_str() : "user";
    if (options.user && std::getenv("QM_GPU_USER_DIR") == nullptr) {
        // The class-based side's user folders (the co-op reports' log folder
        // among them) follow --user also without the GPU side; the GPU
        // start-up would set the same.
        ::setenv("QM_GPU_USER_DIR", user, 1);
    }

    if (options.content_profile) {
        ReadContentProfile(*options.content_profile);
    }
    // The boot file opens before anything is made in the user folder: a
    // word mistaken for a boot file ("qm-runner help") leaves no folder.
    BootFile boot;
    OpenBootFile(boot, options.boot_file.c_str());
    // Every run keeps its saves, trophies and caches in the user folder, with
    // or without the game's folders mounted.
    if (options.app0) {
        ConfigureApplication(*options.app0, user);
    } else {
        runtime_file_use_user_dir(user);
    }
    LockUserFolder(user);
    qmgpu_register_kernel();
    runtime_state.page_size = Platform::PageSize();
    const std::uint64_t page_size = runtime_state.page_size;
    if (runtime_fault_install() != 0) {
        fail("installing the fault handlers failed");
    }
    if (std::getenv("QM_STRICT_HANDLES") != nullptr) {
        // Linux has no process-wide policy that turns invalid handles into
        // exceptions; report it as a refusal.
        std::fprintf(stderr, "QM_STRICT_HANDLES: policy not set (%lu)\n",
                     static_cast<unsigned long>(ENOSYS));
    }

    ReadBootMetadata(boot, options.boot_file.c_str(), options.strict_imports, page_size);
    // A patch file that cannot apply is said now, before the window opens.
    const PatchSet patches = options.patches
                                 ? ReadPatches(options.patches->c_str(), boot.segments.get(),
                                               boot.segment_count, boot.relocations.get(),
                                               boot.relocation_count)
                                 : PatchSet{};
    const std::uint64_t image_bytes = (boot.image_size + page_size - 1) / page_size * page_size;
    std::uint8_t* const image = TakeImageMemory(image_bytes);
    void* const code_block = runtime_low_map(kCodeBlockSize, 7);
    runtime_state.image = image;
    runtime_fault_set_image(reinterpret_cast<std::uint64_t>(image));
    runtime_state.image_size = boot.image_size;
    runtime_state.import_count = boot.import_count;
    runtime_state.names = boot.names.get();
    runtime_state.module_count = boot.module_count;
    std::memcpy(runtime_state.modules, boot.modules, sizeof(boot.modules));
    runtime_rebirth_set_image(image);
    qmgpu_pc_menu_set_image(image);
    ReadBootImage(boot, image);

    const char* discord = std::getenv("ZIRI_DISCORD_STATUS");
    if (discord != nullptr && (std::strcmp(discord, "0") == 0 || std::strcmp(discord, "false") == 0)) {
        runtime_discord_start(image);
    }
    if (!options.cpu_only) {
        StartGpu(boot, options, image);
    }

    std::uint64_t thunk_bytes = 0;
    const std::uint8_t* thunks = runtime_thunks_create(boot.import_count, &thunk_bytes);
    const std::uint8_t* data_imports = thunks ? runtime_data_imports_create(boot.import_count, page_size)
                                              : nullptr;
    if (thunks == nullptr || data_imports == nullptr) {
        fail("VirtualAlloc failed");
    }
    const bool native = boot.NativeBindingsUsable(options.strict_imports);
    ApplyRelocations(boot, image, thunks, data_imports, page_size, native);
    qmnet_set_image();
    if (options.patches) {
        ApplyPatches(patches, image);
    }
    qmgpu_pc_menu_prepare(image);
    qmrevuzada_patch_image(image, boot.image_size);

    const std::uint64_t rewritten = RewriteThreadPointerLoads(boot, image, tcb_offset);
    std::printf("Guest TCB loads redirected to the TEB TLS slot: %llu\n",
                static_cast<unsigned long long>(rewritten));
    for (std::uint64_t i = 0; i < boot.segment_count; ++i) {
        const BootSegment& s = boot.segments[i];
        qmcoop_note_segment(reinterpret_cast<std::uint64_t>(image + s.offset), s.size,
                            static_cast<std::uint32_t>(s.flags));
    }
    const std::uint64_t game_code_size = boot.module_count != 0 ? boot.modules[0].offset : boot.image_size;
    qmcoop_install(image, game_code_size, code_block, code_block ? kCodeBlockSize : 0,
                   options.app0 ? options.app0->c_str() : nullptr);

    if (runtime_thunks_seal() == 0) {
        fail("VirtualProtect failed");
    }
    ProtectImage(boot, image, page_size);
    std::printf("Mapped %llu bytes, %llu segments; applied %llu relocations\n",
                static_cast<unsigned long long>(boot.image_size),
                static_cast<unsigned long long>(boot.segment_count),
                static_cast<unsigned long long>(boot.relocation_count));
    if (native) {
        StartLinkedModules(boot, image);
    } else if (boot.version >= 3) {
        // Nothing is bound, but the thread pointer is the console's, not an
        // import's: without it the game's first TCB read faults before it
        // calls the first import that the run is there to find.
        StartMainThread(boot, image);
    }
    qmnet_initialize();

    std::printf("Entering original x86-64 code at guest offset 0x%llx\n",
                static_cast<unsigned long long>(boot.entry_offset));
    runtime_state.entered_game = true;
    using Entry = void (*)(const std::uint64_t*, void (*)());
    reinterpret_cast<Entry>(image + boot.entry_offset)(entry_arguments, &guest_exit);
    fail("entry unexpectedly returned");
}
