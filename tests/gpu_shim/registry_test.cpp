// The HLE symbol registry that qmgpu_resolve searches, and the start-up
// values of the shim.

#include <gtest/gtest.h>

#include "gpu/shim/game_info.h"
#include "gpu/shim/gpu_shim.h"
#include "nid/nid.h"
#include "platform/window/window_sdl.h"
#include "runtime/binding/hle_symbols.h"

namespace {

int First() { return 1; }
int Second() { return 2; }
int ByName() { return 3; }

// Registers once for the whole test program (records are never removed).
void RegisterFixture() {
    static const bool done = [] {
        Core::Loader::SymbolsResolver resolver;
        const Core::Loader::HleFunction table[] = {
            Core::Loader::HleNid("TestNid0001", HleAddress(&First)),
            Core::Loader::HleNid("TestNid0001", HleAddress(&Second)),
            Core::Loader::HleName("qmTestSymbolByName", HleAddress(&ByName)),
        };
        Core::Loader::RegisterFunctions(resolver, "libTest", "libTest", table);
        // Another resolver object appends to the same registry.
        Core::Loader::SymbolsResolver other;
        other.AddSymbol("TestNid0002", "libOther", "libOther", Core::Loader::SymbolType::Function,
                        reinterpret_cast<std::uint64_t>(&Second));
        return true;
    }();
    (void)done;
}

struct Lookup {
    const char* import_name;
    const void* expected;
};

TEST(Registry, ResolvesByTheNidPartOnly) {
    RegisterFixture();
    const std::string by_name = Nid::FromSymbol("qmTestSymbolByName");
    const std::string by_name_import = by_name + "#A#B";
    const Lookup cases[] = {
        {"TestNid0001", HleAddress(&First)},             // first registration wins
        {"TestNid0001#p#J", HleAddress(&First)},         // library and module ignored
        {"TestNid0001#zz#yy", HleAddress(&First)},
        {"TestNid0002#", HleAddress(&Second)},
        {"TestNid000", nullptr},                         // a prefix does not match
        {"TestNid00011", nullptr},                       // nor a longer text
        {"#TestNid0001", nullptr},
        {"", nullptr},
        {by_name.c_str(), HleAddress(&ByName)},
        {by_name_import.c_str(), HleAddress(&ByName)},
    };
    for (const Lookup& c : cases) {
        EXPECT_EQ(qmgpu_resolve(c.import_name), c.expected) << '"' << c.import_name << '"';
    }
    EXPECT_EQ(qmgpu_resolve(nullptr), nullptr);
}

TEST(Registry, CountsEveryRecord) {
    RegisterFixture();
    EXPECT_GE(qmgpu_symbol_count(), 4u);
}

TEST(Registry, KernelRegistrationAddsEventQueuesAndNetworkLibraries) {
    const std::uint32_t before = qmgpu_symbol_count();
    qmgpu_register_kernel();
    // The event queues, the movie player, then the Net, NetCtl, Http, Ssl,
    // Ssl2, NpAuth, NpCommon, NpManager, NpPartner, NpParty, NpTus,
    // NpSignaling, NpMatching2, NpScore, Http2, NpWebApi and NpWebApi2
    // libraries.
    EXPECT_EQ(qmgpu_symbol_count() - before,
              17u + 26u + 219u + 98u + 115u + 208u + 56u + 15u + 55u + 58u + 4u + 32u + 186u + 24u + 58u + 62u +
                  55u + 112u + 42u);
    // libSceNpScore (51 records, 11 of them again as libSceNpScoreCompat)
    // under its published NIDs.
    EXPECT_NE(qmgpu_resolve("zT0XBtgtOSI"), nullptr);
    EXPECT_NE(qmgpu_resolve("KBHxDjyk-jA"), nullptr);
    // libSceNpSignaling under its published NID.
    EXPECT_NE(qmgpu_resolve("3KOuC4RmZZU#W#W"), nullptr);
    EXPECT_NE(qmgpu_resolve(Nid::FromSymbol("sceSslInit").c_str()), nullptr);
    EXPECT_NE(qmgpu_resolve(Nid::FromSymbol("sceNpTusCreateNpTitleCtx").c_str()), nullptr);
    EXPECT_NE(qmgpu_resolve((Nid::FromSymbol("sceAvPlayerInit") + "#m#n").c_str()), nullptr);
    EXPECT_NE(qmgpu_resolve(Nid::FromSymbol("sceNetSocket").c_str()), nullptr);
    EXPECT_NE(qmgpu_resolve(Nid::FromSymbol("sceNetCtlGetState").c_str()), nullptr);
    // The IPv6 address constants bind as data only.
    const std::string any = Nid::FromSymbol("in6addr_any");
    EXPECT_EQ(qmgpu_resolve(any.c_str()), nullptr);
    EXPECT_NE(qmgpu_resolve_data((any + "#C#C").c_str()), nullptr);
    EXPECT_EQ(qmgpu_resolve_data(Nid::FromSymbol("sceNetSocket").c_str()), nullptr);
    // The import of sceKernelCreateEqueue, whatever library codes it has.
    void* const create = qmgpu_resolve("D0OdFMjp46I");
    ASSERT_NE(create, nullptr);
    EXPECT_EQ(qmgpu_resolve("D0OdFMjp46I#p#J"), create);
    EXPECT_EQ(qmgpu_resolve(Nid::FromSymbol("sceKernelCreateEqueue").c_str()), create);
    EXPECT_NE(qmgpu_resolve(Nid::FromSymbol("kevent").c_str()), nullptr);
}

struct Size {
    std::int32_t preset;
    std::int32_t width;
    std::int32_t height;
};

TEST(Startup, OutputPresetsPickTheWindowSize) {
    const Size cases[] = {{0, 1280, 720},   {1, 1920, 1080}, {4, 2560, 1080},
                          {9, 5120, 1440},  {10, 1920, 1080}, {-1, 1920, 1080}};
    for (const Size& c : cases) {
        EXPECT_EQ(QmGpu::WindowSize(c.preset, 1920, 1080), std::pair(c.width, c.height))
            << c.preset;
    }
}

TEST(Startup, RefreshRatesRoundAndStayAtLeastSixty) {
    EXPECT_EQ(Frontend::RefreshFromReported(59.94f), std::pair(60u, 60u));
    EXPECT_EQ(Frontend::RefreshFromReported(144.0f), std::pair(144u, 144u));
    EXPECT_EQ(Frontend::RefreshFromReported(50.0f), std::pair(50u, 60u));
    EXPECT_EQ(Frontend::RefreshFromReported(0.0f), std::pair(60u, 60u));
}

TEST(Startup, TheInputReportWaitsForFiveSecondsAndARead) {
    QmGpu::InputTiming timing;
    EXPECT_EQ(QmGpu::NoteInputRead(timing, 1000), "");
    EXPECT_EQ(timing.reads, 0u);  // no pump noted yet: nothing to age
    EXPECT_EQ(QmGpu::NoteInputRead(timing, 6000000000), "");
    EXPECT_EQ(timing.window_start, 1000);
}

TEST(Startup, BridgesAnswerWithoutAWindow) {
    QmGpuMouse mouse{1.0f, 2.0f, 3, 4, 5, 6};
    qmgpu_mouse_take(&mouse);
    EXPECT_EQ(mouse.motion_x, 0.0f);
    EXPECT_EQ(mouse.buttons | mouse.wheel | mouse.captured | mouse.locked_on, 0u);
    qmgpu_mouse_take(nullptr);
    char buffer[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(qmgpu_text_input_poll(buffer, sizeof(buffer)), 2);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_FALSE(qmgpu_text_input_begin("a", "b"));
    EXPECT_TRUE(qmgpu_input_configure(1, 1, 2));
    EXPECT_FALSE(qmgpu_input_reload_requested());
    EXPECT_FALSE(qmgpu_audio_muted());
    EXPECT_EQ(qmgpu_ready() & QMGPU_READY_WINDOW, 0u);
}

} // namespace
