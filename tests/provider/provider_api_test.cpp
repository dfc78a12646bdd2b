// The provider's API through the five exports of the built library, loaded by
// dlopen as the host loads it: context creation and destruction on a scripted
// device, every query, configuration, and the refusals of bad chains, null
// out-pointers and handles this library did not make or has destroyed.

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "env_guard.h"
#include "ffx_api.h"
#include "provider_host.h"
#include "support/temp_dir.h"

namespace {

using namespace fsr4vk;
using ProviderTest::ProviderLibrary;

// A device whose vkGetDeviceProcAddr resolves every name the provider asks
// for; the provider never calls what it resolves at creation.
void Unused() {}
PFN_vkVoidFunction VKAPI_CALL ResolveAll(VkDevice, const char*) {
    return reinterpret_cast<PFN_vkVoidFunction>(&Unused);
}
PFN_vkVoidFunction VKAPI_CALL ResolveNone(VkDevice, const char*) {
    return nullptr;
}

std::vector<std::wstring>& Messages() {
    static std::vector<std::wstring> messages;
    return messages;
}
void Collect(uint32_t type, const wchar_t* text) {
    Messages().push_back(std::to_wstring(type) + L":" + text);
}

std::string Narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end());
}

/// The creation chain a host sends: upscale creation, version override,
/// Vulkan backend, API version and device-creation facts.
struct CreateChain {
    FfxCreateUpscale upscale{{kTypeCreateUpscale, nullptr}, 8, 1280, 720, 1920, 1080, &Collect};
    FfxVersionOverride version{{kTypeVersionOverride, nullptr}, kVersion411};
    FfxBackendVk backend{{kTypeBackendVk, nullptr},
                         reinterpret_cast<VkDevice>(0x1000),
                         reinterpret_cast<VkPhysicalDevice>(0x2000),
                         &ResolveAll};
    FfxWord api{{kTypeVkApi, nullptr}, 0x00403000};
    FfxDeviceCreation devc{{kTypeDeviceCreation, nullptr}, 1, 0x00403000, 0};

    CreateChain() { Link({&upscale.header, &version.header, &backend.header, &api.header}); }

    static void Link(std::vector<FfxHeader*> chain) {
        for (size_t i = 0; i < chain.size(); ++i) {
            chain[i]->next = i + 1 < chain.size() ? chain[i + 1] : nullptr;
        }
    }
    const void* Head() const { return &upscale; }
};

class ProviderApiTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(lib.Loaded()) << "libneuralsr-provider.so not loaded";
        env.unset("FSR4_VK_ASSET_ROOT");
        env.unset("FSR4_VK_MOTION_FORMAT");
        env.unset("FSR4_VK_LOG");
        env.set("FSR4_VK_LOG_PATH", (dir.path() / "provider.log").string());
        Messages().clear();
    }

    void* Create(const CreateChain& chain) {
        void* context = nullptr;
        EXPECT_EQ(lib.create(&context, chain.Head(), nullptr), kFfxOk);
        EXPECT_NE(context, nullptr);
        return context;
    }

    std::string Log() const {
        std::ifstream in{dir.path() / "provider.log"};
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    const ProviderLibrary& lib = ProviderLibrary::Get();
    ProviderTest::EnvGuard env;
    QmTest::TempDir dir;
};

TEST_F(ProviderApiTest, ContextIsCreatedQueriedAndDestroyed) {
    CreateChain chain;
    CreateChain::Link({&chain.upscale.header, &chain.version.header, &chain.backend.header,
                       &chain.api.header, &chain.devc.header});
    void* context = Create(chain);

    FfxQueryContextVersion version{{kTypeQueryContextVersion, nullptr}, 0, nullptr};
    EXPECT_EQ(lib.query(&context, &version), kFfxOk);
    EXPECT_EQ(version.version_id, kVersion411);
    EXPECT_STREQ(version.version_name, " 4.1.1 VK INT8");

    FfxWord caps{{kTypePresetCaps, nullptr}, 0};
    EXPECT_EQ(lib.query(&context, &caps), kFfxOk);
    EXPECT_EQ(caps.value, 63u);
    FfxWord preset{{kTypePresetResult, nullptr}, 0};
    EXPECT_EQ(lib.query(&context, &preset), kFfxOk);
    EXPECT_EQ(static_cast<int32_t>(preset.value), -1);

    uint64_t memory[2] = {7, 7};
    FfxQueryGpuMemory gpu{{kTypeQueryGpuMemory, nullptr}, memory};
    EXPECT_EQ(lib.query(&context, &gpu), kFfxOk);
    EXPECT_EQ(memory[0], 0u);
    EXPECT_EQ(memory[1], 0u);

    // Flags 8 lack auto exposure, so exposure is required.
    FfxQueryResourceRequirements needs{{kTypeQueryResourceRequirements, nullptr}, 0, 9};
    EXPECT_EQ(lib.query(&context, &needs), kFfxOk);
    EXPECT_EQ(needs.required, 15u);
    EXPECT_EQ(needs.optional, 0u);

    // A dispatch without a command list is refused and counted.
    FfxDispatchUpscale dispatch{};
    dispatch.header.type = kTypeDispatchUpscale;
    EXPECT_EQ(lib.dispatch(&context, &dispatch), kFfxInvalidArgument);

    void* copy = context;
    EXPECT_EQ(lib.destroy(&context, nullptr), kFfxOk);
    EXPECT_EQ(context, nullptr);
    // The destroyed handle is refused by every call, never read.
    EXPECT_EQ(lib.destroy(&copy, nullptr), kFfxInvalidArgument);
    EXPECT_EQ(lib.query(&copy, &version), kFfxInvalidArgument);
    EXPECT_EQ(lib.configure(&copy, &caps), kFfxInvalidArgument);
    EXPECT_EQ(lib.dispatch(&copy, &dispatch), kFfxInvalidArgument);

    const std::string log = Log();
    // Ids count up per process; other tests may have made contexts first.
    EXPECT_NE(log.find(" context=" + std::to_string(log.empty() ? 0 : std::stoull(log.substr(log.find("context=") + 8))) +
                       "] diagnostics_schema=2 provider_build="),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("] context request flags=8 max_render=1280x720 max_output=1920x1080\n"),
              std::string::npos);
    EXPECT_NE(log.find("] version= 4.1.1 VK INT8\n"), std::string::npos);
    EXPECT_NE(log.find("] context created flags=8 api=1.3\n"), std::string::npos);
    EXPECT_NE(log.find("] input contract: inverted_depth=true motion_vectors=render-resolution,"
                       "non-jittered exposure=external (1x1 R16_FLOAT or R32_FLOAT required) HDR=0\n"),
              std::string::npos);
    EXPECT_NE(log.find("] FSR4 Vulkan dispatch rejected: attempt=1 null command list\n"),
              std::string::npos);
    EXPECT_NE(log.find("] context destroyed cached_models=0 dispatch_attempts=1 "
                       "dispatches_recorded=0 rejected_or_failed=1 (recorded does not imply GPU "
                       "completion)\n"),
              std::string::npos);
}

TEST_F(ProviderApiTest, ForeignHandlesAreRefusedWithoutBeingRead) {
    // Addresses that were never contexts: a live object of the host, and one
    // that lies in no mapping at all. Neither may be dereferenced.
    int host_object = 0;
    void* foreign[] = {&host_object, reinterpret_cast<void*>(0x10)};
    for (void* handle : foreign) {
        void* h = handle;
        FfxWord caps{{kTypePresetCaps, nullptr}, 5};
        FfxWord set{{kTypePresetSet, nullptr}, 1};
        FfxHeader dispatch{kTypeDispatchUpscale, nullptr};
        EXPECT_EQ(lib.query(&h, &caps), kFfxInvalidArgument);
        EXPECT_EQ(lib.configure(&h, &set), kFfxInvalidArgument);
        EXPECT_EQ(lib.dispatch(&h, &dispatch), kFfxInvalidArgument);
        EXPECT_EQ(lib.destroy(&h, nullptr), kFfxInvalidArgument);
        EXPECT_EQ(h, handle);
    }
    EXPECT_EQ(host_object, 0);
}

TEST_F(ProviderApiTest, CreationRefusals) {
    struct Case {
        const char* name;
        void (*spoil)(CreateChain&);
        uint32_t code;
    };
    const Case cases[] = {
        {"backend first", [](CreateChain& c) {
             CreateChain::Link({&c.backend.header, &c.upscale.header, &c.version.header});
         }, kFfxNoProvider},
        {"two backends", [](CreateChain& c) {
             static FfxBackendVk second{};
             second = c.backend;
             CreateChain::Link({&c.upscale.header, &c.backend.header, &second.header});
         }, kFfxInvalidArgument},
        {"two overrides", [](CreateChain& c) {
             static FfxVersionOverride second{};
             second = c.version;
             CreateChain::Link({&c.upscale.header, &c.version.header, &second.header, &c.backend.header});
         }, kFfxInvalidArgument},
        {"two api versions", [](CreateChain& c) {
             static FfxWord second{};
             second = c.api;
             CreateChain::Link({&c.upscale.header, &c.backend.header, &c.api.header, &second.header});
         }, kFfxInvalidArgument},
        {"two device facts", [](CreateChain& c) {
             static FfxDeviceCreation second{};
             second = c.devc;
             CreateChain::Link({&c.upscale.header, &c.backend.header, &c.devc.header, &second.header});
         }, kFfxInvalidArgument},
        {"device facts flags 4", [](CreateChain& c) {
             c.devc.flags = 4;
             CreateChain::Link({&c.upscale.header, &c.backend.header, &c.devc.header});
         }, kFfxInvalidArgument},
        {"4.1.1 id plus one", [](CreateChain& c) { c.version.version_id = kVersion411 + 1; },
         kFfxNoProvider},
        {"no backend", [](CreateChain& c) {
             CreateChain::Link({&c.upscale.header, &c.version.header});
         }, kFfxInvalidArgument},
        {"null device", [](CreateChain& c) { c.backend.device = VK_NULL_HANDLE; }, kFfxInvalidArgument},
        {"null lookup", [](CreateChain& c) { c.backend.get_device_proc_addr = nullptr; },
         kFfxInvalidArgument},
        {"render 63 wide", [](CreateChain& c) { c.upscale.max_render_width = 63; }, kFfxRuntimeError},
        {"output 3841 wide", [](CreateChain& c) { c.upscale.max_upscale_width = 3841; }, kFfxRuntimeError},
        {"output 2161 high", [](CreateChain& c) { c.upscale.max_upscale_height = 2161; }, kFfxRuntimeError},
        {"render above output", [](CreateChain& c) { c.upscale.max_render_height = 1081; }, kFfxRuntimeError},
        {"no inverted depth", [](CreateChain& c) { c.upscale.flags = 0; }, kFfxRuntimeError},
        {"jittered motion", [](CreateChain& c) { c.upscale.flags = 8 | 4; }, kFfxRuntimeError},
        {"reserved bit 9", [](CreateChain& c) { c.upscale.flags = 8 | 512; }, kFfxRuntimeError},
        {"no descriptor buffers", [](CreateChain& c) { c.backend.get_device_proc_addr = &ResolveNone; },
         kFfxRuntimeError},
    };
    for (const Case& c : cases) {
        CreateChain chain;
        c.spoil(chain);
        void* context = reinterpret_cast<void*>(0x55);
        const void* head = std::string_view{c.name} == "backend first" ? static_cast<const void*>(&chain.backend)
                                                                       : chain.Head();
        EXPECT_EQ(lib.create(&context, head, nullptr), c.code) << c.name;
        EXPECT_EQ(context, nullptr) << c.name;
    }
    // The three accepted ids that yield 4.0.2, and the one for 4.1.1.
    const std::pair<uint64_t, const char*> versions[] = {
        {0, " 4.0.2 VK INT8"}, {kVersion402, " 4.0.2 VK INT8"},
        {kVersion314, " 4.0.2 VK INT8"}, {kVersion411, " 4.1.1 VK INT8"}};
    for (const auto& [id, name] : versions) {
        CreateChain chain;
        chain.version.version_id = id;
        void* context = Create(chain);
        FfxQueryContextVersion version{{kTypeQueryContextVersion, nullptr}, 0, nullptr};
        EXPECT_EQ(lib.query(&context, &version), kFfxOk);
        EXPECT_STREQ(version.version_name, name);
        EXPECT_EQ(lib.destroy(&context, nullptr), kFfxOk);
    }
}

TEST_F(ProviderApiTest, RejectedContextReportsToTheHost) {
    CreateChain chain;
    chain.upscale.max_upscale_width = 3841;
    void* context = nullptr;
    EXPECT_EQ(lib.create(&context, chain.Head(), nullptr), kFfxRuntimeError);
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Narrow(Messages()[0]), "0:context rejected: supported dimension bounds: "
                                     "64..3840 x 64..2160, input <= output");

    env.set("FSR4_VK_ASSET_ROOT", dir.path().string());
    Messages().clear();
    EXPECT_EQ(lib.create(&context, CreateChain{}.Head(), nullptr), kFfxRuntimeError);
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Narrow(Messages()[0]),
              "0:context rejected: general-resolution asset bundles are missing");
}

struct CountingAllocator {
    int allocations = 0;
    int releases = 0;
    static void* Alloc(void* user, uint64_t size) {
        ++static_cast<CountingAllocator*>(user)->allocations;
        return std::malloc(size);
    }
    static void Release(void* user, void* memory) {
        ++static_cast<CountingAllocator*>(user)->releases;
        std::free(memory);
    }
};

TEST_F(ProviderApiTest, HostAllocationCallbacksHoldTheRecord) {
    CountingAllocator counts;
    FfxAllocationCallbacks callbacks{&counts, &CountingAllocator::Alloc, &CountingAllocator::Release};
    void* context = nullptr;
    ASSERT_EQ(lib.create(&context, CreateChain{}.Head(), &callbacks), kFfxOk);
    EXPECT_EQ(counts.allocations, 1);
    EXPECT_EQ(lib.destroy(&context, &callbacks), kFfxOk);
    EXPECT_EQ(counts.releases, 1);

    FfxAllocationCallbacks half{&counts, &CountingAllocator::Alloc, nullptr};
    EXPECT_EQ(lib.create(&context, CreateChain{}.Head(), &half), kFfxInvalidArgument);
    CreateChain rejected;
    rejected.upscale.flags = 0;
    EXPECT_EQ(lib.create(&context, rejected.Head(), &callbacks), kFfxRuntimeError);
    EXPECT_EQ(counts.allocations, 2);
    EXPECT_EQ(counts.releases, 2);
}

TEST_F(ProviderApiTest, NullArgumentsAndOutPointersAreInvalid) {
    void* context = nullptr;
    EXPECT_EQ(lib.create(nullptr, CreateChain{}.Head(), nullptr), kFfxInvalidArgument);
    EXPECT_EQ(lib.create(&context, nullptr, nullptr), kFfxInvalidArgument);
    EXPECT_EQ(lib.destroy(nullptr, nullptr), kFfxInvalidArgument);
    EXPECT_EQ(lib.destroy(&context, nullptr), kFfxInvalidArgument);
    EXPECT_EQ(lib.query(nullptr, nullptr), kFfxInvalidArgument);
    EXPECT_EQ(lib.configure(nullptr, nullptr), kFfxInvalidArgument);
    EXPECT_EQ(lib.dispatch(nullptr, nullptr), kFfxInvalidArgument);

    context = Create(CreateChain{});
    FfxQueryVersions versions{{kTypeQueryVersions, nullptr}, kTypeCreateUpscale, nullptr, nullptr,
                              nullptr, nullptr};
    FfxQueryUpscaleRatio ratio{{kTypeQueryUpscaleRatio, nullptr}, 1, nullptr};
    uint32_t width = 0;
    FfxQueryRenderSize size{{kTypeQueryRenderSize, nullptr}, 1920, 1080, 1, &width, nullptr};
    FfxQueryJitterPhaseCount phases{{kTypeQueryJitterPhaseCount, nullptr}, 1280, 1920, nullptr};
    float x = 0;
    FfxQueryJitterOffset offset{{kTypeQueryJitterOffset, nullptr}, 0, 8, &x, nullptr};
    FfxQueryGpuMemory memory{{kTypeQueryGpuMemory, nullptr}, nullptr};
    FfxQueryGpuMemoryForParams params{{kTypeQueryGpuMemoryForParams, nullptr}, {}, nullptr};
    FfxHeader* queries[] = {&versions.header, &ratio.header, &size.header, &phases.header,
                            &offset.header, &memory.header, &params.header};
    for (FfxHeader* q : queries) {
        EXPECT_EQ(lib.query(&context, q), kFfxInvalidArgument) << std::hex << q->type;
        EXPECT_EQ(lib.query(nullptr, q), kFfxInvalidArgument) << std::hex << q->type;
    }
    EXPECT_EQ(lib.destroy(&context, nullptr), kFfxOk);
}

TEST_F(ProviderApiTest, VersionsGiveTheCountThenTheIds) {
    uint64_t count = 0;
    FfxQueryVersions q{{kTypeQueryVersions, nullptr}, kTypeCreateUpscale, nullptr, &count,
                       nullptr, nullptr};
    EXPECT_EQ(lib.query(nullptr, &q), kFfxOk);
    EXPECT_EQ(count, 2u);

    uint64_t ids[2] = {};
    const char* names[2] = {};
    count = 1;
    q.ids = ids;
    q.names = names;
    EXPECT_EQ(lib.query(nullptr, &q), kFfxOk);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(ids[0], kVersion402);
    EXPECT_EQ(ids[1], 0u);
    EXPECT_STREQ(names[0], " 4.0.2 VK INT8");
    EXPECT_EQ(names[1], nullptr);

    EXPECT_EQ(lib.query(nullptr, &q), kFfxOk);
    EXPECT_EQ(ids[1], kVersion411);
    EXPECT_STREQ(names[1], " 4.1.1 VK INT8");

    q.create_type = 0x00020001;
    EXPECT_EQ(lib.query(nullptr, &q), kFfxOk);
    EXPECT_EQ(count, 0u);

    // A handle variable that holds no context is no context: versions unknown.
    void* none = nullptr;
    q.create_type = kTypeCreateUpscale;
    EXPECT_EQ(lib.query(&none, &q), kFfxUnknownDescriptorType);
}

TEST_F(ProviderApiTest, UpscaleRatiosAndRenderSizes) {
    const float ratios[] = {1.0f, 1.5f, 1.7f, 2.0f, 3.0f};
    struct Size {
        uint32_t w, h;
    };
    const Size hd[] = {{1920, 1080}, {1280, 720}, {1130, 636}, {960, 540}, {640, 360}};
    const Size uhd[] = {{3840, 2160}, {2560, 1440}, {2259, 1271}, {1920, 1080}, {1280, 720}};
    for (uint32_t mode = 0; mode < 5; ++mode) {
        float ratio = 0;
        FfxQueryUpscaleRatio r{{kTypeQueryUpscaleRatio, nullptr}, mode, &ratio};
        EXPECT_EQ(lib.query(nullptr, &r), kFfxOk);
        EXPECT_EQ(ratio, ratios[mode]) << mode;
        for (const auto& [display, expected] : {std::pair{Size{1920, 1080}, hd[mode]},
                                                std::pair{Size{3840, 2160}, uhd[mode]}}) {
            uint32_t w = 0, h = 0;
            FfxQueryRenderSize s{{kTypeQueryRenderSize, nullptr}, display.w, display.h, mode, &w, &h};
            EXPECT_EQ(lib.query(nullptr, &s), kFfxOk);
            EXPECT_EQ(w, expected.w) << mode << " " << display.w;
            EXPECT_EQ(h, expected.h) << mode << " " << display.w;
        }
    }
    float ratio = 0;
    FfxQueryUpscaleRatio five{{kTypeQueryUpscaleRatio, nullptr}, 5, &ratio};
    EXPECT_EQ(lib.query(nullptr, &five), kFfxInvalidArgument);
    uint32_t w = 0, h = 0;
    FfxQueryRenderSize bad{{kTypeQueryRenderSize, nullptr}, 1920, 1080, 5, &w, &h};
    EXPECT_EQ(lib.query(nullptr, &bad), kFfxInvalidArgument);
    bad.quality_mode = 1;
    bad.display_width = 0;
    EXPECT_EQ(lib.query(nullptr, &bad), kFfxInvalidArgument);
}

TEST_F(ProviderApiTest, JitterPhaseCountsAndOffsets) {
    struct Count {
        uint32_t render, display;
        int32_t phases;  // 0: refused
    };
    const Count counts[] = {{1920, 1920, 8},  {1280, 1920, 18}, {1130, 1920, 23},
                            {960, 1920, 32},  {640, 1920, 72},  {1000, 353, 0},
                            {0, 1920, 0},     {1920, 0, 0}};
    for (const Count& c : counts) {
        int32_t phases = -5;
        FfxQueryJitterPhaseCount q{{kTypeQueryJitterPhaseCount, nullptr}, c.render, c.display, &phases};
        EXPECT_EQ(lib.query(nullptr, &q), c.phases != 0 ? kFfxOk : kFfxInvalidArgument)
            << c.render << "/" << c.display;
        if (c.phases != 0) {
            EXPECT_EQ(phases, c.phases) << c.render << "/" << c.display;
        }
    }
    struct Offset {
        int32_t index, phases;
        float x, y;
    };
    const Offset offsets[] = {{0, 8, 0.0f, -0.16666666f},
                              {1, 8, -0.25f, 0.16666669f},
                              {8, 8, 0.0f, -0.16666666f},
                              {2, 8, 0.25f, -0.38888889f},
                              {3, 18, -0.375f, -0.055555522f}};
    for (const Offset& o : offsets) {
        float x = 9, y = 9;
        FfxQueryJitterOffset q{{kTypeQueryJitterOffset, nullptr}, o.index, o.phases, &x, &y};
        EXPECT_EQ(lib.query(nullptr, &q), kFfxOk);
        EXPECT_FLOAT_EQ(x, o.x) << o.index;
        EXPECT_FLOAT_EQ(y, o.y) << o.index;
    }
    float x = 0, y = 0;
    FfxQueryJitterOffset negative{{kTypeQueryJitterOffset, nullptr}, -1, 8, &x, &y};
    EXPECT_EQ(lib.query(nullptr, &negative), kFfxInvalidArgument);
    FfxQueryJitterOffset none{{kTypeQueryJitterOffset, nullptr}, 0, 0, &x, &y};
    EXPECT_EQ(lib.query(nullptr, &none), kFfxInvalidArgument);
}

TEST_F(ProviderApiTest, QueriesWithoutAContext) {
    FfxWord devq{{kTypeDeviceQuery, nullptr}, 0};
    EXPECT_EQ(lib.query(nullptr, &devq), kFfxOk);
    EXPECT_EQ(devq.value, 1u);
    FfxWord ninq{{kTypeNativeInputQuery, nullptr}, 7};
    EXPECT_EQ(lib.query(nullptr, &ninq), kFfxOk);
    EXPECT_EQ(ninq.value, 1u);
    void* none = nullptr;
    EXPECT_EQ(lib.query(&none, &ninq), kFfxInvalidArgument);
    EXPECT_EQ(ninq.value, 0u);
    FfxWord caps{{kTypePresetCaps, nullptr}, 7};
    EXPECT_EQ(lib.query(nullptr, &caps), kFfxInvalidArgument);
    EXPECT_EQ(caps.value, 0u);
    FfxWord preset{{kTypePresetResult, nullptr}, 7};
    EXPECT_EQ(lib.query(nullptr, &preset), kFfxInvalidArgument);
    EXPECT_EQ(static_cast<int32_t>(preset.value), -1);
    FfxQueryContextVersion version{{kTypeQueryContextVersion, nullptr}, 0, nullptr};
    EXPECT_EQ(lib.query(nullptr, &version), kFfxInvalidArgument);
    uint64_t memory[2];
    FfxQueryGpuMemory gpu{{kTypeQueryGpuMemory, nullptr}, memory};
    EXPECT_EQ(lib.query(nullptr, &gpu), kFfxInvalidArgument);
    FfxQueryResourceRequirements needs{{kTypeQueryResourceRequirements, nullptr}, 0, 0};
    EXPECT_EQ(lib.query(nullptr, &needs), kFfxOk);
    EXPECT_EQ(needs.required, 15u);
    int target = 0;
    FfxQueryGpuMemoryForParams params{{kTypeQueryGpuMemoryForParams, nullptr}, {}, &target};
    EXPECT_EQ(lib.query(nullptr, &params), kFfxUnknownDescriptorType);
    FfxHeader unknown{0x0001FFFF, nullptr};
    EXPECT_EQ(lib.query(nullptr, &unknown), kFfxUnknownDescriptorType);

    // With automatic exposure the exposure input is not required.
    CreateChain chain;
    chain.upscale.flags = 8 | 32;
    void* context = Create(chain);
    EXPECT_EQ(lib.query(&context, &needs), kFfxOk);
    EXPECT_EQ(needs.required, 7u);
    // Device preparation is answered only without a context.
    FfxDevicePrepare prepare{};
    prepare.header.type = kTypeDevicePrepare;
    EXPECT_EQ(lib.query(&context, &prepare), kFfxUnknownDescriptorType);
    EXPECT_EQ(lib.destroy(&context, nullptr), kFfxOk);
}

TEST_F(ProviderApiTest, ConfigurePresetsAndKeyValueControls) {
    void* context = Create(CreateChain{});
    for (const int32_t preset : {-1, 0, 5}) {
        FfxWord set{{kTypePresetSet, nullptr}, static_cast<uint32_t>(preset)};
        EXPECT_EQ(lib.configure(&context, &set), kFfxOk) << preset;
    }
    for (const int32_t preset : {-2, 6}) {
        FfxWord set{{kTypePresetSet, nullptr}, static_cast<uint32_t>(preset)};
        EXPECT_EQ(lib.configure(&context, &set), kFfxInvalidArgument) << preset;
    }
    FfxHeader keyValue{kTypeConfigureKeyValue, nullptr};
    EXPECT_EQ(lib.configure(&context, &keyValue), kFfxUnknownDescriptorType);
    EXPECT_EQ(lib.configure(&context, &keyValue), kFfxUnknownDescriptorType);
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Narrow(Messages()[0]),
              "1:FSR4VK_WARNING_UNSUPPORTED_CONFIGURATION: standard key/value controls are not "
              "applied by the captured INT8 models; preset control is supported separately");
    FfxHeader other{0x00010099, nullptr};
    EXPECT_EQ(lib.configure(&context, &other), kFfxUnknownDescriptorType);
    EXPECT_EQ(lib.destroy(&context, nullptr), kFfxOk);
}

// A chain of n distinct descriptors of a type no call knows, behind a head.
// Each node has room for the one answer word a query may write.
struct LongChain {
    std::vector<FfxWord> words;
    std::vector<FfxHeader*> nodes;
    explicit LongChain(size_t n, uint64_t headType) : words(n, FfxWord{{0x7777, nullptr}, 0}) {
        words[0].header.type = headType;
        for (size_t i = 0; i < n; ++i) {
            words[i].header.next = i + 1 < n ? &words[i + 1].header : nullptr;
            nodes.push_back(&words[i].header);
        }
    }
    FfxHeader* head() { return nodes[0]; }
};

TEST_F(ProviderApiTest, CyclicAndOverlongChainsAreInvalid) {
    void* context = Create(CreateChain{});
    for (const uint64_t head : {kTypeDeviceQuery, kTypePresetSet}) {
        LongChain ok{64, head};
        LongChain tooLong{65, head};
        LongChain thousands{5000, head};
        LongChain cyclic{10, head};
        cyclic.nodes[9]->next = cyclic.nodes[3];
        FfxHeader self{head, nullptr};
        self.next = &self;
        if (head == kTypeDeviceQuery) {
            EXPECT_EQ(lib.query(nullptr, ok.head()), kFfxOk);
            for (FfxHeader* bad : {tooLong.head(), thousands.head(),
                                   cyclic.head(), &self}) {
                EXPECT_EQ(lib.query(nullptr, bad), kFfxInvalidArgument);
                EXPECT_EQ(lib.query(&context, bad), kFfxInvalidArgument);
            }
        } else {
            EXPECT_EQ(lib.configure(&context, ok.head()), kFfxOk);
            for (FfxHeader* bad : {tooLong.head(), thousands.head(),
                                   cyclic.head(), &self}) {
                EXPECT_EQ(lib.configure(&context, bad), kFfxInvalidArgument);
                EXPECT_EQ(lib.dispatch(&context, bad), kFfxInvalidArgument);
            }
        }
    }
    // Creation walks the whole chain; unknown types in it are skipped unread.
    CreateChain chain;
    LongChain tail{60, 0x7777};
    chain.api.header.next = tail.head();
    void* second = nullptr;
    EXPECT_EQ(lib.create(&second, chain.Head(), nullptr), kFfxOk);  // 4 + 60 = 64
    EXPECT_EQ(lib.destroy(&second, nullptr), kFfxOk);
    tail.nodes[59]->next = &chain.backend.header;
    EXPECT_EQ(lib.create(&second, chain.Head(), nullptr), kFfxInvalidArgument);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(lib.destroy(&context, nullptr), kFfxOk);
}

} // namespace
