// GPU checkpoints: the unavailable line on the installed driver (lavapipe
// has neither extension), and both modes over fake dispatcher entries and a
// marker buffer whose two words the test writes.

#include <atomic>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "renderer_vulkan/fake_entry.h"
#include "support/process.h"
#include "video_core/renderer_vulkan/device/vk_checkpoints.h"
#include "video_core/renderer_vulkan/device/vk_common.h"

namespace Vulkan::Checkpoints {
namespace {

struct Marker {
    VkPipelineStageFlagBits stage;
    VkDeviceSize offset;
    u32 value;
};
std::vector<Marker> amd_markers;
std::vector<uintptr_t> nv_markers;
std::vector<VkCheckpointDataNV> checkpoint_data;

VKAPI_ATTR void VKAPI_CALL WriteBufferMarker(VkCommandBuffer, VkPipelineStageFlagBits stage,
                                             VkBuffer, VkDeviceSize offset, uint32_t marker) {
    amd_markers.push_back({stage, offset, marker});
}
VKAPI_ATTR void VKAPI_CALL SetCheckpoint(VkCommandBuffer, const void* marker) {
    nv_markers.push_back(reinterpret_cast<uintptr_t>(marker));
}
VKAPI_ATTR void VKAPI_CALL GetCheckpointData(VkQueue, uint32_t* count, VkCheckpointDataNV* data) {
    if (data == nullptr) {
        *count = static_cast<uint32_t>(checkpoint_data.size());
        return;
    }
    for (uint32_t i = 0; i < *count && i < checkpoint_data.size(); ++i) {
        data[i] = checkpoint_data[i];
    }
}

const std::string UNAVAILABLE =
    "GPU checkpoints: unavailable (the driver has neither VK_NV_device_diagnostic_checkpoints "
    "nor VK_AMD_buffer_marker)\n";

class CheckpointsTest : public ::testing::Test {
protected:
    void TearDown() override { InitWith(nullptr, {}); }

    /// Starts the AMD mode on the test's marker words; returns what it printed.
    std::string StartAmd(const char* setting = "1") {
        words[0] = words[1] = 0xDEAD;
        DeviceInfo setup;
        setup.amd_buffer_marker = true;
        setup.make_markers = [this] { return MarkerBuffer{fake_buffer, words}; };
        ::testing::internal::CaptureStdout();
        InitWith(setting, setup);
        return ::testing::internal::GetCapturedStdout();
    }
    static std::string DumpText() {
        ::testing::internal::CaptureStdout();
        Dump(vk::Queue{reinterpret_cast<VkQueue>(uintptr_t{0x7000})});
        return ::testing::internal::GetCapturedStdout();
    }

    u32 words[16]{};
    VkBuffer fake_buffer = reinterpret_cast<VkBuffer>(uintptr_t{0x5000});
    FakeEntry<&vk::DispatchLoaderDynamic::vkCmdWriteBufferMarkerAMD, PFN_vkCmdWriteBufferMarkerAMD>
        amd{&WriteBufferMarker};
    FakeEntry<&vk::DispatchLoaderDynamic::vkCmdSetCheckpointNV, PFN_vkCmdSetCheckpointNV> nv{
        &SetCheckpoint};
    FakeEntry<&vk::DispatchLoaderDynamic::vkGetQueueCheckpointDataNV,
              PFN_vkGetQueueCheckpointDataNV>
        data{&GetCheckpointData};
    vk::CommandBuffer cmdbuf{reinterpret_cast<VkCommandBuffer>(uintptr_t{0x6000})};
};

TEST(Checkpoints, TheInstalledDriverHasNeitherExtension) {
    QmTest::ProcessOptions options;
    options.set_env = {{"QM_GPU_CHECKPOINTS", "1"},
                       {"QM_GPU_USER_DIR", std::string{getenv("QM_BUILD_DIR")} + "/test_user"}};
    options.unset_env = {"QM_GPU_ID", "QM_VK_VALIDATION"};
    const auto result = QmTest::RunProcess({QmTest::BuiltProgram("qm-vk-info")}, options);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.out.find(UNAVAILABLE), std::string::npos) << result.out;

    options.set_env.erase("QM_GPU_CHECKPOINTS");
    options.unset_env.push_back("QM_GPU_CHECKPOINTS");
    const auto off = QmTest::RunProcess({QmTest::BuiltProgram("qm-vk-info")}, options);
    ASSERT_EQ(off.exit_code, 0) << off.err;
    EXPECT_EQ(off.out.find("GPU checkpoints"), std::string::npos) << off.out;
}

TEST_F(CheckpointsTest, OffUnlessTheSwitchBeginsWithOneOrTwo) {
    for (const char* setting : {static_cast<const char*>(nullptr), "0", "3", "", "yes"}) {
        amd_markers.clear();
        EXPECT_EQ(StartAmd(setting), "") << (setting ? setting : "unset");
        EXPECT_EQ(Mode(), 0u);
        EXPECT_EQ(Note("draw vs/ps/indices", 1, 2, 3), 0u);
        Start(cmdbuf, 1);
        Finish(cmdbuf, 1);
        EXPECT_TRUE(amd_markers.empty());
        EXPECT_EQ(DumpText(), "");
    }
}

TEST_F(CheckpointsTest, NvidiaCheckpointsWinOverBufferMarkers) {
    DeviceInfo setup;
    setup.nv_diagnostic_checkpoints = true;
    setup.amd_buffer_marker = true;
    bool made = false;
    setup.make_markers = [&made] {
        made = true;
        return MarkerBuffer{};
    };
    ::testing::internal::CaptureStdout();
    InitWith("1", setup);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "GPU checkpoints: on (NVIDIA diagnostic checkpoints)\n");
    EXPECT_EQ(Mode(), 1u);
    EXPECT_FALSE(made);

    nv_markers.clear();
    const u32 id = Note("dispatch cs/groups", 0xabc, 8, 1);
    EXPECT_EQ(id, 1u);
    Start(cmdbuf, id);
    Finish(cmdbuf, id);
    Start(cmdbuf, 0);  // id 0 records nothing
    EXPECT_EQ(nv_markers, (std::vector<uintptr_t>{1, 0x80000001u}));

    for (u32 i = 2; i <= 12; ++i) {
        Note("draw vs/ps/indices", i, i, i);
    }
    checkpoint_data = {
        {VK_STRUCTURE_TYPE_CHECKPOINT_DATA_NV, nullptr, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
         reinterpret_cast<void*>(uintptr_t{12})},
        {VK_STRUCTURE_TYPE_CHECKPOINT_DATA_NV, nullptr, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT,
         reinterpret_cast<void*>(uintptr_t{0x8000000A})},
        {VK_STRUCTURE_TYPE_CHECKPOINT_DATA_NV, nullptr, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT,
         reinterpret_cast<void*>(uintptr_t{12})},
        {VK_STRUCTURE_TYPE_CHECKPOINT_DATA_NV, nullptr,
         static_cast<VkPipelineStageFlagBits>(0x40000000), reinterpret_cast<void*>(uintptr_t{3})},
    };
    const std::string report = DumpText();
    // A start marker past the bottom of the pipe means the one before it finished.
    EXPECT_NE(report.find("GPU checkpoints: stage TopOfPipe reached the start of #12\n"
                          "GPU checkpoints: stage BottomOfPipe reached the end of #10\n"
                          "GPU checkpoints: stage BottomOfPipe reached the start of #12\n"
                          "GPU checkpoints: stage invalid ( 40000000 ) reached the start of #3\n"
                          "GPU checkpoints: started #12, finished #11, 12 marked in all (frame 0)\n"
                          "GPU checkpoints: done    #7 frame 0 draw vs/ps/indices "
                          "0000000000000007 0000000000000007 7\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("GPU checkpoints: RUNNING #12 "), std::string::npos) << report;
    checkpoint_data.clear();
}

TEST_F(CheckpointsTest, BufferMarkersReportSevenStartedFiveFinishedOfTen) {
    EXPECT_EQ(StartAmd(), "GPU checkpoints: on (AMD buffer markers)\n");
    EXPECT_EQ(Mode(), 2u);
    EXPECT_EQ(words[0], 0u);
    EXPECT_EQ(words[1], 0u);

    amd_markers.clear();
    for (u32 i = 1; i <= 10; ++i) {
        EXPECT_EQ(Note("draw vs/ps/indices", 0x1000 + i, 0x2000 + i, i * 3), i);
    }
    Start(cmdbuf, 4);
    Finish(cmdbuf, 4);
    Finish(cmdbuf, 0);
    ASSERT_EQ(amd_markers.size(), 2u);
    EXPECT_EQ(amd_markers[0].stage, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT);
    EXPECT_EQ(amd_markers[0].offset, 0u);
    EXPECT_EQ(amd_markers[0].value, 4u);
    EXPECT_EQ(amd_markers[1].stage, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
    EXPECT_EQ(amd_markers[1].offset, 4u);
    EXPECT_EQ(amd_markers[1].value, 4u);

    words[0] = 7;
    words[1] = 5;
    std::ostringstream expected;
    expected << "GPU checkpoints: started #7, finished #5, 10 marked in all (frame 0)\n";
    for (u32 i = 1; i <= 10; ++i) {
        const char* state = i <= 5 ? "done   " : i <= 8 ? "RUNNING" : "queued ";
        char line[160];
        std::snprintf(line, sizeof(line),
                      "GPU checkpoints: %s #%u frame 0 draw vs/ps/indices %016x %016x %u\n", state,
                      i, 0x1000 + i, 0x2000 + i, i * 3);
        expected << line;
    }
    EXPECT_EQ(DumpText(), expected.str());
}

TEST_F(CheckpointsTest, TheListingStartsFourBeforeTheFinishAndStopsAfterTwentyFourLines) {
    StartAmd();
    for (u32 i = 1; i <= 200; ++i) {
        Note("n", i, i, i);
    }
    words[0] = 130;
    words[1] = 100;
    const std::string report = DumpText();
    std::vector<u32> ids;
    std::istringstream lines{report};
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "GPU checkpoints: started #130, finished #100, 200 marked in all (frame 0)");
    while (std::getline(lines, line)) {
        const size_t hash = line.find('#');
        ASSERT_NE(hash, std::string::npos) << line;
        ids.push_back(static_cast<u32>(std::stoul(line.substr(hash + 1))));
    }
    ASSERT_EQ(ids.size(), 24u);
    EXPECT_EQ(ids.front(), 96u);
    EXPECT_EQ(ids.back(), 119u);
    EXPECT_NE(report.find("done    #100 "), std::string::npos);
    EXPECT_NE(report.find("RUNNING #101 "), std::string::npos);
}

TEST_F(CheckpointsTest, LongNotesAreCutAtOneHundredNineteenCharacters) {
    StartAmd();
    const std::string label(200, 'x');
    Note(label.c_str(), ~u64{0}, ~u64{0}, ~u64{0});
    words[0] = words[1] = 1;
    const std::string report = DumpText();
    const std::string prefix = "GPU checkpoints: done    #1 ";
    const size_t at = report.find(prefix);
    ASSERT_NE(at, std::string::npos) << report;
    const std::string note = report.substr(at + prefix.size(), report.find('\n', at) - at - prefix.size());
    EXPECT_EQ(note, ("frame 0 " + label).substr(0, 119));
}

TEST_F(CheckpointsTest, EverySixHundredthFrameDumpsWhenTheSwitchBeginsWithTwo) {
    StartAmd("2");
    Note("n", 0, 0, 0);
    ::testing::internal::CaptureStdout();
    for (int i = 0; i < 1250; ++i) {
        NextFrame();
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("marked in all (frame 600)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("marked in all (frame 1200)\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("(frame 1250)"), std::string::npos);
    EXPECT_EQ(Note("n", 0, 0, 0), 2u);

    StartAmd("1");
    ::testing::internal::CaptureStdout();
    for (int i = 0; i < 600; ++i) {
        NextFrame();
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

// A note listed while another thread goes on noting is whole: its values are
// those written with its id, never half of a newer note in the same slot.
TEST_F(CheckpointsTest, NotesListedDuringNotingAreWhole) {
    StartAmd();
    std::atomic<bool> done{false};
    // The writer goes on until the reader has made a number of reports, so
    // that a loaded machine cannot finish the notes before the first report.
    std::atomic<int> reports{0};
    std::thread writer{[&done, &reports] {
        for (u64 i = 1; i <= 60000 || reports.load() < 20; ++i) {
            Note(i % 2 ? "odd" : "even-labelled", i, i, i);
        }
        done = true;
    }};
    std::atomic_ref<u32> started{words[0]};
    std::atomic_ref<u32> finished{words[1]};
    int listed = 0;
    while (!done) {
        // The window follows the notes, so that slots are rewritten under it.
        const u32 near = static_cast<u32>(Note("reader", 0, 0, 0));
        finished.store(near > 20 ? near - 8 : 1);
        started.store(near > 20 ? near - 4 : 1);
        const std::string report = DumpText();
        reports.fetch_add(1);
        std::istringstream lines{report};
        std::string line;
        while (std::getline(lines, line)) {
            const size_t hash = line.find('#');
            if (line.find("marked in all") != std::string::npos || hash == std::string::npos) {
                continue;
            }
            std::istringstream fields{line.substr(hash + 1)};
            u32 id = 0;
            std::string frame_word, label;
            u32 frame = 0;
            std::string a, b;
            u64 c = 0;
            fields >> id >> frame_word >> frame >> label >> a >> b >> c;
            if (label == "reader") {
                continue;
            }
            ++listed;
            ASSERT_EQ(label, c % 2 ? "odd" : "even-labelled") << line;
            ASSERT_EQ(std::stoull(a, nullptr, 16), c) << line;
            ASSERT_EQ(std::stoull(b, nullptr, 16), c) << line;
        }
    }
    writer.join();
    EXPECT_GT(listed, 0);
}

} // namespace
} // namespace Vulkan::Checkpoints
