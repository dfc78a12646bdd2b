// The on-disk pipeline cache on the test device: two runs of this program in
// turn over one QM_CACHE_DIR build the same compute and graphics pipelines
// (the programs of programs.s, assembled by llvm-mc); the second preloads
// them all. Then the cache folder is tampered with between runs (profile
// bytes, the build record, a key record's version and name) and the runs
// react as the cache must; the driver cache's headers and save.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "renderer_vulkan/device_test_support.h"
#include "renderer_vulkan/pipelines/pipeline_test_support.h"
#include "support/process.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/cache_storage.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_serialization.h"
#include "support/test_time.h"

namespace {
namespace disk_cache_device_test {

namespace fs = std::filesystem;
using namespace Vulkan;

constexpr u32 kPgmLoPs = 0x2C08;
constexpr u32 kPgmLoVs = 0x2C48;
constexpr const char* kSerial = "QMTEST01";

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (fs::path{::testing::TempDir()} / "qm_disk_device_XXXXXX").string();
        path = fs::path{mkdtemp(pattern.data())};
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

std::vector<u8> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteAll(const fs::path& path, const std::vector<u8>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

/// The device, a register file and the programs, with a pipeline cache over
/// them made on demand.
class DiskCacheDevice : public DeviceTest::DeviceFixture {
protected:
    void SetUp() override {
        DeviceFixture::SetUp();
        if (IsSkipped()) {
            return;
        }
        ASSERT_TRUE(programs.Loaded());
        liverpool = std::make_unique<AmdGpu::Liverpool>();
        scheduler = std::make_unique<Scheduler>(*instance, false);
    }
    void TearDown() override {
        if (device) {
            (void)device.waitIdle();
        }
        cache.reset();
        corpus.clear();
        scheduler.reset();
        liverpool.reset();
        DeviceFixture::TearDown();
    }

    void MakeCache(std::string_view serial, Storage::DataBase* store) {
        cache = std::make_unique<PipelineCache>(*instance, *scheduler, liverpool.get(), 16, serial, store);
    }

    void SetComputeProgram(u64 address) {
        AmdGpu::ComputeProgram& cs = liverpool->queues[0].compute_regs;
        cs.regs[12] = static_cast<u32>(address >> 8);
        cs.regs[13] = static_cast<u32>(address >> 40);
        cs.regs[7] = 64;
        cs.regs[8] = 1;
        cs.regs[9] = 1;
        cs.regs[19] = 4 << 1;
        cs.regs[64] = 0x1000;
        cs.regs[65] = 0;
        cs.regs[66] = 64;
        cs.regs[67] = (4u << 15) | (4u << 12) | 0xFAC;
    }

    void SetGraphicsPrograms(u64 vs, u64 ps, u32 primitive) {
        AmdGpu::Regs& regs = liverpool->registers;
        regs[kPgmLoVs] = static_cast<u32>(vs >> 8);
        regs[kPgmLoVs + 1] = static_cast<u32>(vs >> 40);
        regs[kPgmLoPs] = static_cast<u32>(ps >> 8);
        regs[kPgmLoPs + 1] = static_cast<u32>(ps >> 40);
        regs[0xC242] = primitive;
    }

    /// A program of the GCN corpus (QM_GCN_CORPUS) in host memory with a
    /// binary-info record of the given hash, which its first instruction's
    /// literal points at; 0 when it is not there.
    u64 CorpusProgram(const std::string& name, u64 hash) {
        const char* dir = std::getenv("QM_GCN_CORPUS");
        if (dir == nullptr) {
            return 0;
        }
        const std::vector<u8> bytes = ReadAll(fs::path{dir} / (name + ".bin"));
        const size_t words = bytes.size() / 4;
        if (words < 2) {
            return 0;
        }
        const size_t record = (words + 2) & ~size_t{1};
        auto& memory = corpus.emplace_back(static_cast<u32*>(std::aligned_alloc(256, 0x10000)));
        std::memset(memory.get(), 0, 0x10000);
        std::memcpy(memory.get(), bytes.data(), words * 4);
        u32* code = memory.get();
        if (code[0] != 0xBEEB03FF) {
            return 0;
        }
        code[1] = static_cast<u32>((record - 2) / 2);  // the record's place
        std::memcpy(code + record, "OrbShdr", 7);
        code[record + 2] = static_cast<u32>(words << 10);
        std::memcpy(code + record + 4, &hash, 8);
        return reinterpret_cast<u64>(code);
    }

    /// The pipelines one run of the game would make: compute programs (one
    /// of programs.s and some of the GCN corpus) and draws of the vertex and
    /// pixel programs as triangle lists, strips and rectangle lists.
    u32 MakePipelines() {
        u32 made = 0;
        const char* const kCorpus[] = {"scalar_alu", "scalar_loop", "vector_integer", "vector_float",
                                       "if_else", "divergent_loop", "nested_scopes", "workgroup_ids"};
        u64 hash = 0xC0A0001;
        for (const char* name : kCorpus) {
            if (const u64 address = CorpusProgram(name, hash++)) {
                SetComputeProgram(address);
                made += cache->GetComputePipeline() != nullptr;
            }
        }
        SetComputeProgram(programs.Address(PipelineTest::kCsStore));
        made += cache->GetComputePipeline() != nullptr;
        for (const u32 primitive : {4u, 6u, 0x11u}) {
            SetGraphicsPrograms(programs.Address(PipelineTest::kVsEmpty),
                                programs.Address(PipelineTest::kPsEmpty), primitive);
            made += cache->GetGraphicsPipeline() != nullptr;
        }
        return made;
    }

    PipelineTest::Programs programs;
    std::unique_ptr<AmdGpu::Liverpool> liverpool;
    std::unique_ptr<Scheduler> scheduler;
    std::unique_ptr<PipelineCache> cache;
    struct Free {
        void operator()(u32* p) const { std::free(p); }
    };
    std::vector<std::unique_ptr<u32, Free>> corpus;
};

// One run of the game's start, in a child process of its own (QM_CACHE_DIR
// set by the parent): the process-wide store, the pipelines made, and how
// many were new in this run.
TEST_F(DiskCacheDevice, ChildRun) {
    if (std::getenv("QM_DISK_CACHE_CHILD") == nullptr) {
        GTEST_SKIP() << "run by DiskCacheRuns";
    }
    MakeCache(kSerial, nullptr);
    const u32 preloaded = cache->PendingDriverSaves();
    const u32 made = MakePipelines();
    std::printf("child: made %u, new %u\n", made, cache->PendingDriverSaves() - preloaded);
    std::fflush(stdout);
    cache.reset();
    Storage::DataBase::Instance().WaitIdle();
}

struct ChildOutput {
    std::string text;  ///< standard output and error
    u32 made = 0;
    u32 fresh = 0;
};

ChildOutput RunChild(const fs::path& base, std::map<std::string, std::string> env = {}) {
    env["QM_CACHE_DIR"] = base.string();
    env["QM_DISK_CACHE_CHILD"] = "1";
    env["QM_GPU_LOG"] = "warning";
    const QmTest::ProcessResult result = QmTest::RunProcess(
        {"/proc/self/exe", "--gtest_filter=DiskCacheDevice.ChildRun"}, {env, {}, {}});
    ChildOutput run{result.out + result.err};
    std::smatch m;
    if (std::regex_search(run.text, m, std::regex{"child: made (\\d+), new (\\d+)"})) {
        run.made = static_cast<u32>(std::stoul(m[1]));
        run.fresh = static_cast<u32>(std::stoul(m[2]));
    }
    return run;
}

/// "N of M" of the preload line, or {-1, -1}.
std::pair<int, int> Preloaded(const std::string& text) {
    std::smatch m;
    if (std::regex_search(text, m, std::regex{"Pipeline cache: (\\d+) of (\\d+) pipelines preloaded \\(shader build ([0-9a-f]{16})\\)"})) {
        return {std::stoi(m[1]), std::stoi(m[2])};
    }
    return {-1, -1};
}

std::vector<fs::path> Files(const fs::path& dir, std::string_view prefix, std::string_view extension) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator{dir}) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix) && entry.path().extension() == extension) {
            out.push_back(entry.path());
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(DiskCacheDevice, DiskCacheRuns) {
    TempFolder base;
    const fs::path dir = base.path / kSerial;
    const std::string build = std::string{PipelineCache::ShaderBuildId()};

    const ChildOutput first = RunChild(base.path);
    EXPECT_NE(first.text.find("child: made "), std::string::npos) << first.text;
    ASSERT_NE(first.text.find("Pipeline cache: new, for shader build " + build), std::string::npos) << first.text;
    ASSERT_GT(first.made, 0u) << first.text;
    EXPECT_EQ(first.fresh, first.made);
    EXPECT_NE(first.text.find("Driver pipeline cache: new (0 KiB)"), std::string::npos) << first.text;
    EXPECT_TRUE(fs::exists(dir / "driver.vkcache"));
    EXPECT_TRUE(fs::exists(dir / "profile.bin"));
    EXPECT_EQ(ReadAll(dir / "build.bin"), std::vector<u8>(build.begin(), build.end()));

    // The driver may give back no more than the header: the next start
    // takes that as an empty cache of this device, not a foreign one.
    const ChildOutput second = RunChild(base.path);
    EXPECT_EQ(second.text.find("made by another GPU or driver"), std::string::npos) << second.text;
    EXPECT_TRUE(second.text.find("Driver pipeline cache: loaded (") != std::string::npos ||
                second.text.find("Driver pipeline cache: new (0 KiB)") != std::string::npos) << second.text;
    const auto [loaded, records] = Preloaded(second.text);
    EXPECT_GT(loaded, 0) << second.text;
    EXPECT_EQ(loaded, records) << second.text;
    EXPECT_EQ(static_cast<u32>(records), first.made);
    EXPECT_EQ(second.made, first.made);
    EXPECT_EQ(second.fresh, 0u) << "every pipeline came from the cache\n" << second.text;

    // The key bytes of a graphics key record hash to its name.
    const std::vector<fs::path> keys = Files(dir, "g_", ".key");
    ASSERT_FALSE(keys.empty());
    const QmTest::ProcessResult hashed = QmTest::RunProcess(
        {"/bin/sh", "-c", "tail -c +9 \"$0\" | head -c 352 | xxhsum -H3", keys[0].string()});
    const std::string name = keys[0].stem().string();  // g_0x<16 digits>
    EXPECT_NE(hashed.out.find(name.substr(4)), std::string::npos) << hashed.out << " for " << name;

    // A key record of another version and a renamed one: stale, with their reasons.
    ASSERT_GE(keys.size(), 2u);
    std::vector<u8> old = ReadAll(keys[0]);
    old[0] = 6;
    WriteAll(keys[0], old);
    fs::rename(keys[1], dir / "g_0x0000000000000001.key");
    // And the compute program's SPIR-V replaced by words that are no module.
    const fs::path spv = dir / (ShaderBinaryName(0xC5701, 0) + ".spv");
    ASSERT_TRUE(fs::exists(spv));
    WriteAll(spv, {0x03, 0x02, 0x23, 0x07, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0, 0, 0});
    const ChildOutput stale = RunChild(base.path);
    EXPECT_EQ(Preloaded(stale.text), std::make_pair(records - 3, records)) << stale.text;
    EXPECT_NE(stale.text.find("3 stale pipelines were found"), std::string::npos) << stale.text;
    EXPECT_NE(stale.text.find(ShaderBinaryName(0xC5701, 0) + ".spv: invalid SPIR-V"), std::string::npos)
        << stale.text;
    EXPECT_NE(stale.text.find("record version 6"), std::string::npos) << stale.text;
    EXPECT_NE(stale.text.find("g_0x0000000000000001.key not used: its name is not the hash of its key"),
              std::string::npos) << stale.text;
    EXPECT_EQ(stale.fresh, 3u) << "the stale pipelines are built at draw time";

    // The renamed record stays stale; a rectangle-list record whose
    // tessellation program is no module is refused as well.
    fs::path rect;
    for (const fs::path& key : Files(dir, "g_", ".key")) {
        if (fs::file_size(key) > 1600 && key.stem() != "g_0x0000000000000001") {
            rect = key;
        }
    }
    ASSERT_FALSE(rect.empty());
    std::vector<u8> rect_bytes = ReadAll(rect);
    rect_bytes[1600 - 16 + 8 + 4] ^= 0xFF;  // the control program's version word
    WriteAll(rect, rect_bytes);
    const ChildOutput tess = RunChild(base.path);
    EXPECT_EQ(Preloaded(tess.text), std::make_pair(records - 1, records + 1)) << tess.text;
    EXPECT_NE(tess.text.find(rect.filename().string() + " not used: its tessellation program: invalid SPIR-V"),
              std::string::npos) << tess.text;

    // Another build: named, cleared, rebuilt.
    WriteAll(dir / "build.bin", {'a', 'b', 'c'});
    const ChildOutput other = RunChild(base.path);
    EXPECT_NE(other.text.find("Pipeline cache was written by another build (abc): rebuilding it for this one (shader build " + build + ")"),
              std::string::npos) << other.text;
    EXPECT_TRUE(fs::exists(dir / "g_0x0000000000000001.key") == false);
    EXPECT_EQ(other.fresh, other.made);

    std::vector<u8> profile = ReadAll(dir / "profile.bin");
    ASSERT_EQ(profile.size(), 64u);
    profile[10] ^= 0x01;
    WriteAll(dir / "profile.bin", profile);
    const ChildOutput changed = RunChild(base.path);
    EXPECT_NE(changed.text.find("Pipeline cache isn't compatible with current system: rebuilding it"),
              std::string::npos) << changed.text;
    EXPECT_EQ(Preloaded(changed.text).first, -1);
    EXPECT_EQ(changed.fresh, changed.made);
    EXPECT_EQ(Preloaded(RunChild(base.path).text).first, records);

    // The last byte is device creation's decision on 64-bit rounding: the
    // other way, forced, rebuilds the cache and is stored, and so does the way back.
    const u8 decided = ReadAll(dir / "profile.bin")[63];
    ASSERT_LE(decided, 1);
    const char* other_way = decided == 1 ? "device" : "bits";
    const ChildOutput forced = RunChild(base.path, {{"QM_F64_ROUNDING", other_way}});
    EXPECT_NE(forced.text.find("Pipeline cache isn't compatible with current system: rebuilding it"),
              std::string::npos) << forced.text;
    EXPECT_EQ(forced.fresh, forced.made);
    EXPECT_EQ(ReadAll(dir / "profile.bin")[63], 1 - decided);
    const ChildOutput back = RunChild(base.path);
    EXPECT_NE(back.text.find("Pipeline cache isn't compatible with current system: rebuilding it"),
              std::string::npos) << back.text;
    EXPECT_EQ(ReadAll(dir / "profile.bin")[63], decided);
}

TEST_F(DiskCacheDevice, SwitchedOffTouchesNoFile) {
    TempFolder base;
    const ChildOutput off = RunChild(base.path, {{"QM_PIPELINE_CACHE", "0"}});
    EXPECT_GT(off.made, 0u) << off.text;
    EXPECT_TRUE(fs::is_empty(base.path));
    EXPECT_EQ(off.text.find("Pipeline cache: "), std::string::npos) << off.text;
    EXPECT_EQ(off.text.find("Driver pipeline cache: "), std::string::npos) << off.text;
}

TEST_F(DiskCacheDevice, DriverCacheHeadersAreChecked) {
    const vk::PhysicalDeviceProperties& props = instance->GetProperties();
    std::vector<u8> header(32);
    const u32 words[4] = {32, 1, props.vendorID, props.deviceID};
    std::memcpy(header.data(), words, 16);
    std::memcpy(header.data() + 16, props.pipelineCacheUUID.data(), 16);
    std::vector<u8> foreign_header = header;
    foreign_header[8] ^= 1;  // another vendor
    std::vector<u8> longer = header;
    longer.resize(48, 0);
    std::vector<u8> version2 = longer;
    version2[4] = 2;
    std::vector<u8> uuid = longer;
    uuid[31] ^= 1;
    struct Case {
        const char* what;
        std::vector<u8> bytes;
        bool foreign_line;
        bool loaded;
    };
    const std::vector<Case> cases{{"empty", {}, false, false},
                                  {"only this device's header", header, false, false},
                                  {"only another vendor's header", foreign_header, true, false},
                                  {"a header cut short", std::vector<u8>(header.begin(), header.begin() + 20), true, false},
                                  {"version 2", version2, true, false},
                                  {"one UUID byte", uuid, true, false},
                                  {"matching", longer, false, true}};
    for (const Case& c : cases) {
        TempFolder base;
        fs::create_directories(base.path / "GAME");
        WriteAll(base.path / "GAME" / "driver.vkcache", c.bytes);
        Storage::DataBase store;
        ASSERT_TRUE(store.Open("GAME", base.path, 0));
        ::testing::internal::CaptureStdout();
        MakeCache("GAME", &store);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("Driver pipeline cache: made by another GPU or driver, starting a new one") !=
                      std::string::npos,
                  c.foreign_line) << c.what << "\n" << out;
        if (c.loaded) {
            // The driver may still refuse the data; it is then a new cache.
            EXPECT_TRUE(out.find("Driver pipeline cache: loaded (0 KiB)") != std::string::npos ||
                        out.find("Driver pipeline cache: new (0 KiB)") != std::string::npos) << out;
        } else {
            EXPECT_NE(out.find("Driver pipeline cache: new (0 KiB)"), std::string::npos) << c.what << "\n" << out;
        }
        EXPECT_TRUE(cache->HasDriverSaveThread());
        cache.reset();
    }
}

TEST_F(DiskCacheDevice, DriverCacheIsSavedOnlyAfterNewPipelines) {
    PipelineCache::SetDriverCacheTiming(std::chrono::milliseconds{50}, std::chrono::milliseconds{5});
    {
        // No pipeline: neither the thread nor the destructor writes it.
        TempFolder base;
        Storage::DataBase store;
        ASSERT_TRUE(store.Open("GAME", base.path, 0));
        ::testing::internal::CaptureStdout();
        MakeCache("GAME", &store);
        ::testing::internal::GetCapturedStdout();
        const fs::path path = cache->DriverCachePath();
        cache.reset();
        EXPECT_FALSE(fs::exists(path));
    }
    {
        TempFolder base;
        Storage::DataBase store;
        ASSERT_TRUE(store.Open("GAME", base.path, 0));
        ::testing::internal::CaptureStdout();
        MakeCache("GAME", &store);
        ::testing::internal::GetCapturedStdout();
        const fs::path path = cache->DriverCachePath();
        SetComputeProgram(programs.Address(PipelineTest::kCsStore));
        ASSERT_NE(cache->GetComputePipeline(), nullptr);
        // The save thread writes it after the period; wait generously.
        const auto give_up = QmTest::GiveUpTime();
        while (!fs::exists(path) && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds{10});
        }
        EXPECT_TRUE(fs::exists(path));
        EXPECT_EQ(cache->PendingDriverSaves(), 0u);
        const std::vector<u8> data = ReadAll(path);
        ASSERT_GE(data.size(), 32u);
        u32 version;
        std::memcpy(&version, data.data() + 4, 4);
        EXPECT_EQ(version, 1u);
        EXPECT_FALSE(fs::exists(fs::path{path} += ".new"));
        cache.reset();
    }
    PipelineCache::SetDriverCacheTiming(std::chrono::milliseconds{20000}, std::chrono::milliseconds{1000});
}

TEST_F(DiskCacheDevice, DriverCacheWaitsForItsPeriodAndIsSavedAtTheEnd) {
    PipelineCache::SetDriverCacheTiming(std::chrono::hours{1}, std::chrono::seconds{1});
    TempFolder base;
    Storage::DataBase store;
    ASSERT_TRUE(store.Open("GAME", base.path, 0));
    ::testing::internal::CaptureStdout();
    MakeCache("GAME", &store);
    ::testing::internal::GetCapturedStdout();
    const fs::path path = cache->DriverCachePath();
    SetComputeProgram(programs.Address(PipelineTest::kCsStore));
    ASSERT_NE(cache->GetComputePipeline(), nullptr);
    EXPECT_EQ(cache->PendingDriverSaves(), 1u);
    EXPECT_FALSE(fs::exists(path)) << "not before its period";

    // A save whose write fails keeps nothing: the next waits for new pipelines.
    const fs::path temp = fs::path{path} += ".new";
    fs::create_directory(temp);
    cache->SaveDriverCache();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(cache->PendingDriverSaves(), 0u);
    fs::remove(temp);
    cache.reset();
    EXPECT_FALSE(fs::exists(path)) << "nothing new since the failed save";

    // The next start preloads the pipeline, which the end of the run saves.
    store.WaitIdle();
    ::testing::internal::CaptureStdout();
    MakeCache("GAME", &store);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Pipeline cache: 1 of 1 pipelines preloaded"), std::string::npos) << out;
    EXPECT_EQ(cache->PendingDriverSaves(), 1u);
    cache.reset();
    EXPECT_TRUE(fs::exists(path));
    PipelineCache::SetDriverCacheTiming(std::chrono::milliseconds{20000}, std::chrono::milliseconds{1000});
}

// A depth-only draw (no pixel program, a depth target) after a draw whose
// pixel program reads sample-rate inputs, and the same two draws in the other
// order on a cache of their own: the depth-only draw keeps no fragment record
// of the other draw, both orders give it the same key, and its key record
// holds a pipeline without sample shading, while the pixel draw's has it.
TEST_F(DiskCacheDevice, ADepthOnlyDrawInheritsNothingOfTheDrawBefore) {
    struct Order {
        const char* what;
        bool pixels_first;
    };
    const Order orders[] = {{"pixel draw first", true}, {"depth-only draw first", false}};
    std::vector<GraphicsPipelineKey> depth_keys;
    std::vector<GraphicsPipelineKey> pixel_keys;
    for (const Order& order : orders) {
        SCOPED_TRACE(order.what);
        TempFolder base;
        Storage::DataBase store;
        ASSERT_TRUE(store.Open("GAME", base.path, 0));
        MakeCache("GAME", &store);
        AmdGpu::Regs& regs = liverpool->registers;
        regs[0xA010] = 3;          // DB_Z_INFO: 32-bit float Z
        regs[0xA012] = 0x100;      // DB_Z_READ_BASE
        regs[0xA1B3] = 0x11;       // SPI_PS_INPUT_ENA: perspective and linear sample
        regs[0xA1B4] = 0x11;       // SPI_PS_INPUT_ADDR
        GraphicsPipelineKey depth_key{};
        GraphicsPipelineKey pixel_key{};
        const auto draw = [&](bool pixels) {
            SetGraphicsPrograms(programs.Address(PipelineTest::kVsEmpty),
                                pixels ? programs.Address(PipelineTest::kPsEmpty) : 0, 4);
            const GraphicsPipeline* pipeline = cache->GetGraphicsPipeline();
            ASSERT_NE(pipeline, nullptr);
            const Shader::RuntimeInfo& fs =
                cache->Selection().runtime_infos[static_cast<size_t>(Shader::SwStage::Fragment)];
            if (pixels) {
                EXPECT_EQ(fs.hw_info.fs_info.input_addr, 0x11u);
                pixel_key = pipeline->GetKey();
                return;
            }
            EXPECT_EQ(pipeline->GetKey().stage_keys[0], 0u);
            EXPECT_EQ(pipeline->GetKey().ZFormat(), 3u);
            const Shader::RuntimeInfo empty = EmptyRuntimeInfo(Shader::SwStage::Fragment);
            EXPECT_EQ(std::memcmp(&fs, &empty, sizeof(fs)), 0)
                << "the depth-only draw's fragment record is not the empty one";
            depth_key = pipeline->GetKey();
        };
        draw(order.pixels_first);
        draw(!order.pixels_first);
        ASSERT_FALSE(HasFailure());
        depth_keys.push_back(depth_key);
        pixel_keys.push_back(pixel_key);
        cache.reset();
        store.WaitIdle();
        // The key records as the next start reads them.
        u32 records = 0;
        store.ForEachBlob(Storage::BlobType::PipelineKey, [&](const std::string& name, std::vector<u8>&& bytes) {
            Serialization::Archive ar{std::move(bytes)};
            ASSERT_EQ(ReadKeyRecordHeader(ar), kPipelineTypeGraphics) << name;
            GraphicsPipelineKey key{};
            GraphicsPipeline::SerializationSupport sdata;
            ReadGraphicsKeyRecord(ar, key, sdata);
            ++records;
            if (key == depth_key) {
                EXPECT_FALSE(sdata.multisample_state.sampleShadingEnable) << name;
                EXPECT_TRUE(sdata.discard_fragment_spirv.empty()) << name;
            } else {
                EXPECT_TRUE(key == pixel_key) << name << " is neither draw's";
                EXPECT_TRUE(sdata.multisample_state.sampleShadingEnable) << name;
            }
        });
        EXPECT_EQ(records, 2u);
    }
    ASSERT_EQ(depth_keys.size(), 2u);
    EXPECT_TRUE(depth_keys[0] == depth_keys[1]) << "the depth-only key depends on the draw order";
    EXPECT_EQ(depth_keys[0].Hash(), depth_keys[1].Hash());
    EXPECT_TRUE(pixel_keys[0] == pixel_keys[1]);
}

} // namespace disk_cache_device_test
} // namespace
