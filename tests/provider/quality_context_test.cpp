// The model instance on a scripted device with the tests' own model: what
// construction makes and refuses, the commands of one recording in order,
// the eight frame slots, and the profile lines read back with jq.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "env_guard.h"
#include "fixture_model.h"
#include "provider_log.h"
#include "quality_context.h"
#include "scripted_vulkan.h"
#include "support/temp_dir.h"

namespace QualityContextTests {
namespace {

using fsr4core::Image;
using fsr4core::OptimizedConstants;
using fsr4core::QualityContext;
using ProviderTest::ScriptedVulkan;

// Each test gets a fresh model folder, device and line list. A context keeps a callback into this
// fixture, so it has to be destroyed before the fixture; the tests hold theirs in local variables,
// which ensures that.
class QualityContextTest : public testing::Test {
protected:
    // The profile variable is cleared first so that the caller's environment cannot turn profiling
    // on. A test that wants it sets it before Make(), because the context reads it during
    // construction. WriteFixtureModel returns an empty text on success.
    void SetUp() override {
        env.unset("FSR4_VK_PROFILE_PATH");
        ASSERT_EQ(ProviderTest::WriteFixtureModel(dir.path(), "1080", "quality"), "");
        model = dir.path() / "general" / "1080" / "quality";
    }

    std::unique_ptr<QualityContext> Make(const std::filesystem::path& folder) {
        return Make(folder, vk);
    }
    std::unique_ptr<QualityContext> Make(const std::filesystem::path& folder, ScriptedVulkan& device) {
        // The render size is 1280x720 and the output size 1920x1080, matching the images from
        // Frame(). The callback collects the context's log lines for Logged().
        return std::make_unique<QualityContext>(
            device.physical(), device.device(), folder, folder / "initializers.bin", folder / "weights.bin",
            true, &ScriptedVulkan::Lookup, 1280, 720, 1920, 1080, VK_MAKE_API_VERSION(0, 1, 3, 0),
            true, false, false, std::nullopt,
            [this](const std::string& line) { lines.push_back(line); }, 0);
    }
    std::unique_ptr<QualityContext> Make() { return Make(model); }

    // Returns the message of the exception, or an empty text if construction succeeded. A context
    // that was made is destroyed within the same statement, so the caller can check the device for
    // leftovers straight away.
    std::string Refusal(const std::filesystem::path& folder, ScriptedVulkan& device) {
        try {
            Make(folder, device);
            return {};
        } catch (const std::exception& e) {
            return e.what();
        }
    }

    struct Inputs {
        Image color, depth, motion, exposure, output;
        OptimizedConstants constants{};
    };
    // The handles are invented numbers that only need to differ from each other; they are not
    // images created on the device.
    static Inputs Frame(uint32_t reset = 0) {
        Inputs in;
        in.color = {reinterpret_cast<VkImage>(0xC0), nullptr, nullptr, VK_FORMAT_R16G16B16A16_SFLOAT, 1280, 720, 0};
        in.depth = {reinterpret_cast<VkImage>(0xD0), nullptr, nullptr, VK_FORMAT_R32_SFLOAT, 1280, 720, 0};
        in.motion = {reinterpret_cast<VkImage>(0xE0), nullptr, nullptr, VK_FORMAT_R16G16_SFLOAT, 1280, 720, 0};
        in.exposure = {reinterpret_cast<VkImage>(0xF0), nullptr, nullptr, VK_FORMAT_R32_SFLOAT, 1, 1, 0};
        in.output = {reinterpret_cast<VkImage>(0xA0), nullptr, nullptr, VK_FORMAT_R16G16B16A16_SFLOAT, 1920, 1080, 0};
        in.constants.outputExtent[0] = 1920;
        in.constants.outputExtent[1] = 1080;
        in.constants.renderExtent[0] = 1280;
        in.constants.renderExtent[1] = 720;
        // A value other than the usual 1 lets the second recording prove that it received the
        // pre-exposure of the first.
        in.constants.preExposureValue = 2.0f;
        in.constants.resetHistory = reset;
        return in;
    }
    // Records into the command buffer of the fixture's own device, so q has to come from a Make()
    // that used it.
    void Record(QualityContext& q, uint32_t reset = 0) {
        const Inputs in = Frame(reset);
        q.record(vk.commands(), in.color, in.depth, in.motion, in.exposure, in.output, in.constants);
    }
    // Keeps the order of recording. Only the start of a command is compared, so a prefix should
    // end in a space when a longer command name could begin the same way.
    std::vector<std::string> Matching(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& c : vk.commands_log()) {
            if (c.rfind(prefix, 0) == 0) {
                out.push_back(c);
            }
        }
        return out;
    }
    // The list is not cleared between contexts, so a line from an earlier context in the same test
    // also counts.
    bool Logged(const std::string& prefix) const {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    }

    ProviderTest::EnvGuard env;
    QmTest::TempDir dir;
    std::filesystem::path model;
    ScriptedVulkan vk;
    std::vector<std::string> lines;
};

// The space put before the key keeps it from matching the tail of a longer one. With " offset=96
// type=3" and the key "offset", start skips the six letters plus the space and the equals sign,
// and the result is "96". A missing key gives an empty text.
std::string Field(const std::string& call, const std::string& key) {
    const auto at = call.find(" " + key + "=");
    if (at == std::string::npos) {
        return {};
    }
    const auto start = at + key.size() + 2;
    // For the last field, find returns npos; the count is then huge and substr cuts it at the end
    // of the text.
    return call.substr(start, call.find(' ', start) - start);
}

TEST_F(QualityContextTest, OneRecordingInOrder) {
    auto q = Make();
    EXPECT_FALSE(q->native_mixed_dot);  // the scripted device has no mixed-dot extensions
    EXPECT_TRUE(Logged("descriptor_heaps robust=0 sampler=16 "));
    EXPECT_EQ(q->buffers.size(), 6u);
    EXPECT_EQ(q->buffers[3].size, 20880256u);
    EXPECT_EQ(q->buffers[4].size, ProviderTest::kFixtureInitializerBytes);
    EXPECT_EQ(q->buffers[4].memory_type, 2u);  // device-local host memory preferred
    EXPECT_EQ(q->buffers[5].buffer, VK_NULL_HANDLE);
    EXPECT_EQ(q->images.size(), 6u);

    Record(*q);
    const std::vector<std::string> log = vk.commands_log();
    ASSERT_FALSE(log.empty());

    // Descriptor writes: set 1 at its binding offset plus index times the
    // stride of 32 the test's sizes give, then set 2's buffers once.
    const uint32_t set1[] = {3, 12, 13, 14, 15, 16, 29, 52, 53, 57, 66, 72, 80, 90, 91, 92, 93};
    // Runs parallel to set1: true marks a storage image, which is descriptor type 3, and false a
    // sampled image, type 2. Both arrays follow the order of the calls.
    const bool storage1[] = {1, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 1, 1, 1, 0};
    const uint32_t set2[] = {11, 20, 22, 24, 26, 28, 30, 34, 38, 42, 46, 48, 50, 62, 32, 36, 40, 44};
    const auto writes = Matching("vkGetDescriptorEXT");
    // This has to stop the test on a mismatch, since the loops below index writes without a check.
    ASSERT_EQ(writes.size(), std::size(set1) + std::size(set2));
    for (size_t i = 0; i < std::size(set1); ++i) {
        // Index 3 is expected at 64 + 3 * 32 = 160 and index 12 at 64 + 12 * 32 = 448.
        EXPECT_EQ(Field(writes[i], "offset"), std::to_string(64 + set1[i] * 32)) << writes[i];
        EXPECT_EQ(Field(writes[i], "type"), storage1[i] ? "3" : "2") << writes[i];
        EXPECT_EQ(Field(writes[i], "memory"), Field(writes[0], "memory"));
    }
    // These are storage buffers, type 7, with no binding offset added: binding 11 lies at 11 * 32
    // = 352. The first 14 cover the full size of buffers[3], the last four a range of 3000 bytes.
    for (size_t i = 0; i < std::size(set2); ++i) {
        const std::string& w = writes[std::size(set1) + i];
        EXPECT_EQ(Field(w, "offset"), std::to_string(set2[i] * 32)) << w;
        EXPECT_EQ(Field(w, "type"), "7") << w;
        EXPECT_EQ(Field(w, "range"), i < 14 ? "20880256" : "3000") << w;
        // The two sets have to lie in different memory, or their offsets would overlap.
        EXPECT_NE(Field(w, "memory"), Field(writes[0], "memory"));
    }
    // The writes come first, then the clears of the six images of a context
    // without history, the scratch fill, the exposure pass, 14 model passes
    // and the event.
    EXPECT_EQ(log[writes.size()].rfind("vkCmdPipelineBarrier2 image", 0), 0u) << log[writes.size()];
    EXPECT_EQ(Matching("vkCmdClearColorImage").size(), 6u);
    EXPECT_EQ(Matching("vkCmdFillBuffer").size(), 1u);
    std::vector<std::string> dispatches;
    // The trailing space restricts the match to this one command, and substr(14) removes the same
    // 14 characters to leave the three group counts.
    for (const std::string& c : Matching("vkCmdDispatch ")) {
        dispatches.push_back(c.substr(14));
    }
    // The exposure pass comes first with a single group; the model passes then follow the order of
    // the table.
    std::vector<std::string> expected = {"1 1 1"};
    for (const auto& row : fsr4::kQualityPasses) {
        expected.push_back(std::to_string(row.groups_1080p[0]) + " " +
                           std::to_string(row.groups_1080p[1]) + " 1");
    }
    EXPECT_EQ(dispatches, expected);
    // One pipeline for the exposure pass and one for each of the 14 model passes.
    EXPECT_EQ(Matching("vkCmdBindPipeline").size(), 15u);
    EXPECT_EQ(Matching("vkCmdBindDescriptorBuffersEXT").size(), 2u);
    EXPECT_EQ(Matching("vkCmdBindDescriptorBufferEmbeddedSamplersEXT set=3").size(), 1u);
    char event[32];
    // Formats the handle as the device's log does, so that the whole line can be compared. The
    // event has to be the last command: it tells that the slot is free again, and work recorded
    // after it would not be covered.
    std::snprintf(event, sizeof event, "0x%llx", static_cast<unsigned long long>(vk.events[0]));
    EXPECT_EQ(log.back(), std::string{"vkCmdSetEvent2 "} + event + " barriers=1");
    // The exposure pass of an external exposure: 1x1x1, resetHistory first.
    const auto pushes = Matching("vkCmdPushConstants");
    ASSERT_EQ(pushes.size(), 15u);
    // The first word is 1 although Record passed 0, because a context without history forces the
    // reset.
    EXPECT_EQ(pushes[0].rfind("vkCmdPushConstants offset=0 size=16 1 ", 0), 0u) << pushes[0];
    EXPECT_NE(pushes[0].find(" 90 93"), std::string::npos);
    EXPECT_NE(pushes[2].find("size=4 19"), std::string::npos) << pushes[2];

    // The constants of slot 0: history reset forced on the first recording.
    const auto* k = static_cast<const unsigned char*>(q->frames[0].constants.mapped);
    // Starts at 9 so that neither expected value, 0 or 1, can be there by accident. memcpy reads
    // the mapped bytes without alignment or aliasing trouble.
    uint32_t reset = 9;
    std::memcpy(&reset, k + 0x48, 4);
    EXPECT_EQ(reset, 1u);
    uint32_t exposureParams[2];
    std::memcpy(exposureParams, k + 512, 8);
    // log2(1280) is about 10.3. For the tiles, 1280 / 64 is 20 and 720 / 64 is 11.25, rounded up
    // to 12, which gives 240.
    EXPECT_EQ(exposureParams[0], 10u);         // floor(log2(1280))
    EXPECT_EQ(exposureParams[1], 20u * 12u);   // 64-texel tiles of 1280x720
    // The weights fill 1024 bytes from offset 1024. Checking the first and the last byte shows
    // that the whole block was copied.
    EXPECT_EQ(k[1024], 255);                   // the weights
    EXPECT_EQ(k[1024 + 1023], 0);

    // The second recording keeps the history: no clears, reset as passed.
    vk.calls.clear();
    Record(*q);
    EXPECT_EQ(Matching("vkCmdClearColorImage").size(), 0u);
    // Slot 1 has never been used, so both sets are written again, 17 images and 18 buffers.
    EXPECT_EQ(Matching("vkGetDescriptorEXT").size(), writes.size());  // a fresh slot
    std::memcpy(&reset, static_cast<const unsigned char*>(q->frames[1].constants.mapped) + 0x48, 4);
    EXPECT_EQ(reset, 0u);
    float previous = 0;
    std::memcpy(&previous, static_cast<const unsigned char*>(q->frames[1].constants.mapped) + 0x58, 4);
    // This is the preExposureValue of the first recording, carried over by the context into the
    // constants of the next slot.
    EXPECT_EQ(previous, 2.0f);

    // The context is destroyed while the device still exists, and every object it created has to
    // be gone from the device's list.
    q.reset();
    EXPECT_TRUE(vk.live.empty()) << vk.live.size() << " objects left";
}

TEST_F(QualityContextTest, WithoutAPipelineCacheConstructionGoesOn) {
    // The entry stays in force until it is overwritten. Running out of host memory only costs the
    // cache, while the lost device set further down has to stop construction.
    vk.failing["vkCreatePipelineCache"] = VK_ERROR_OUT_OF_HOST_MEMORY;
    auto q = Make();
    EXPECT_TRUE(Logged("pipeline cache unavailable: VK_ERROR_OUT_OF_HOST_MEMORY(-1); using uncached creation"));
    EXPECT_TRUE(Logged("pipeline_complete name=post cpu_ms="));
    vk.failing["vkCreatePipelineCache"] = VK_ERROR_DEVICE_LOST;
    EXPECT_EQ(Refusal(model, vk), "vkCreatePipelineCache failed with VK_ERROR_DEVICE_LOST(-4)");
    // The colour variants load on first use and stay.
    EXPECT_TRUE(q->set_color_space(fsr4core::ColorSpace::Pq));
    // The result tells whether the selection changed: choosing the current space again gives
    // false, and going back to one already loaded gives true without a single Vulkan call.
    EXPECT_FALSE(q->set_color_space(fsr4core::ColorSpace::Pq));
    EXPECT_TRUE(q->set_color_space(fsr4core::ColorSpace::Linear));
    const auto before = vk.calls.size();
    EXPECT_TRUE(q->set_color_space(fsr4core::ColorSpace::Pq));
    EXPECT_EQ(vk.calls.size(), before);
    // A value outside the known colour spaces is refused with an exception and not mapped to a
    // default.
    EXPECT_THROW(q->set_color_space(static_cast<fsr4core::ColorSpace>(4)), std::invalid_argument);
}

TEST_F(QualityContextTest, NinthRecordingWaitsForTheFirstSlot) {
    auto q = Make();
    // No event is set during these rounds, so all eight slots still count as in flight afterwards.
    for (int i = 0; i < 8; ++i) {
        Record(*q);
    }
    vk.calls.clear();
    // The inner try checks the text and throws again, so that EXPECT_THROW can check the type.
    EXPECT_THROW(
        {
            try {
                Record(*q);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Quality context has eight frames still in flight");
                throw;
            }
        },
        std::runtime_error);
    // The refusal has to come before the first command, so that the caller's command buffer is
    // left as it was.
    EXPECT_TRUE(vk.commands_log().empty());
    // Plays the part of the GPU reaching the end of the first recording, which frees slot 0.
    vk.event_states[vk.events[0]] = VK_EVENT_SET;
    Record(*q);
    // Slot 0 again: its image descriptors are rewritten, its buffers were
    // written once.
    EXPECT_EQ(Matching("vkGetDescriptorEXT").size(), 17u);
    char reset[48];
    std::snprintf(reset, sizeof reset, "vkResetEvent 0x%llx", static_cast<unsigned long long>(vk.events[0]));
    // Without the reset, the event would still be set from the earlier use, and the slot would
    // look finished while its new commands were pending.
    EXPECT_NE(std::find(vk.calls.begin(), vk.calls.end(), reset), vk.calls.end());
    // The index moved from 0 to 1 once. Had the refused call advanced it too, the retry would have
    // met slot 1, which is still busy.
    EXPECT_EQ(q->frame_index, 1u);
}

TEST_F(QualityContextTest, CreationRefusalsLeaveNothingBehind) {
    struct Case {
        const char* name;
        // Null for the rows that change only the folder; an empty folder in turn means the good
        // model.
        void (*spoil)(ScriptedVulkan&);
        std::string folder;
        const char* text;
    };
    // In the first row, 128 entries would need 64 + 128 * 32 = 4160 bytes and the device reports
    // 4128. The memory mask of the second row leaves only memory type 0. The path ending in ".."
    // leads to a folder that exists, so it has to be refused by its name.
    const Case cases[] = {
        // The device's sizes leave 127 strides for set 1's 128 entries.
        {"arrays overflow the set", [](ScriptedVulkan& v) { v.set_sizes[1] = 64 + 127 * 32; },
         "", "descriptor write exceeds queried layout size"},
        {"no host-visible memory", [](ScriptedVulkan& v) { v.buffer_memory_bits = 0b001; }, "",
         "allocate/map buffer memory failed with VK_ERROR_OUT_OF_DEVICE_MEMORY(-2)"},
        {"no descriptor buffers", [](ScriptedVulkan& v) { v.missing.insert("vkGetDescriptorEXT"); },
         "", "FSR4VK_ERROR_MISSING_DEVICE_FEATURES: missing Vulkan device entry point: vkGetDescriptorEXT"},
        {"event fails", [](ScriptedVulkan& v) { v.failing["vkCreateEvent"] = VK_ERROR_OUT_OF_HOST_MEMORY; },
         "", "vkCreateEvent failed with VK_ERROR_OUT_OF_HOST_MEMORY(-1)"},
        {"preset folder ..", nullptr, "general/1080/quality/..", "model folder is not"},
        {"capital preset", nullptr, "general/1080/Quality", "model folder is not"},
        {"unknown size class", nullptr, "general/720/quality", "model folder is not"},
    };
    for (const Case& c : cases) {
        // A new device for each row keeps one row's fault out of the next.
        ScriptedVulkan device;
        if (c.spoil != nullptr) {
            c.spoil(device);
        }
        const auto folder = c.folder.empty() ? model : dir.path() / c.folder;
        const std::string text = Refusal(folder, device);
        // Only the start is compared, because the folder messages go on after the text given here.
        EXPECT_EQ(text.rfind(c.text, 0), 0u) << c.name << ": " << text;
        EXPECT_TRUE(device.live.empty()) << c.name << ": " << device.live.size() << " objects left";
    }
    // One byte short of the required size, to show that the length has to match exactly.
    ASSERT_EQ(ProviderTest::WriteFixtureModel(dir.path(), "1080", "drs", 1023), "");
    ScriptedVulkan device;
    EXPECT_EQ(Refusal(dir.path() / "general" / "1080" / "drs", device), "weights must be 1024 bytes");
    EXPECT_TRUE(device.live.empty());
}

// Returns what the command printed to standard output. A failing command gets its status appended,
// so a comparison with "true\n" fails even if the output was right. The number is the raw wait
// status: an exit code of 1 usually shows as 256. If the pipe cannot be opened, the result is
// empty.
std::string RunCommand(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) {
            out.append(buffer, n);
        }
        const int status = ::pclose(p);
        if (status != 0) {
            out += "\n[exit " + std::to_string(status) + "]";
        }
    }
    return out;
}

TEST_F(QualityContextTest, ProfileLinesAreJson) {
    const char* jq = std::getenv("QM_JQ");
    ASSERT_TRUE(jq != nullptr && jq[0] != '\0') << "jq not found at configure time";
    env.set("FSR4_VK_PROFILE_PATH", (dir.path() / "profile").string());
    // Set before Make(), which already chooses and creates the profile file.
    vk.timestamp_valid_bits = 64;
    auto q = Make();
    const std::filesystem::path file = q->profile_file();
    ASSERT_FALSE(file.empty());
    EXPECT_TRUE(Logged("profile samples=" + file.string()));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    Record(*q);
    Record(*q);
    Record(*q);
    // Each of the 15 passes is enclosed by two timestamps, so a recording writes 30. The second
    // slot therefore owns the queries from 30 to 59, which is the range reset in the next check.
    EXPECT_EQ(Matching("vkCmdWriteTimestamp2").size(), 3u * 30u);
    EXPECT_EQ(Matching("vkCmdResetQueryPool 30 30").size(), 1u);
    // Slot 0 has finished; the ninth... the wrap-around collects it. The
    // other two are written at release, the last one not yet available.
    q->collect_profile(q->frames[0]);
    // Changed only after slot 0 was collected, so that its line has real times while the lines
    // written by the destructor report available as false and passes as null.
    vk.query_result = VK_NOT_READY;
    q.reset();

    // The quotes are for the shell. The check that uses this text strips them with substr and puts
    // the condition inside all(), so it has to hold for every line.
    const std::string q0 = "'.schema == 2 and .model == \"4.0.2\" and .backend == \"portable-int8\" and "
                           ".preset == \"quality\" and .color == \"linear\" and .render_size == [1280,720] and "
                           ".output_size == [1920,1080] and .timestamp_valid_bits == 64'";
    // With -s, jq reads the separate lines as one array. With -e, a false or null result also
    // gives a failing exit status, which RunCommand makes visible.
    EXPECT_EQ(RunCommand(std::string{jq} + " -e -s 'length == 3' " + file.string()), "true\n");
    EXPECT_EQ(RunCommand(std::string{jq} + " -e -s 'map(.frame) == [0,1,2]' " + file.string()), "true\n");
    EXPECT_EQ(RunCommand(std::string{jq} + " -e -s 'map(.available) == [true,false,false]' " + file.string()), "true\n");
    EXPECT_EQ(RunCommand(std::string{jq} + " -e -s 'all(.[]; " + q0.substr(1, q0.size() - 2) + ")' " + file.string()),
              "true\n");
    // keys_unsorted keeps the order of the file, so this checks that the passes are written in the
    // order they run.
    EXPECT_EQ(RunCommand(std::string{jq} + " -e -s '.[0].passes | keys_unsorted | (length == 15 and .[0] == "
                  "\"auto_exposure\" and .[14] == \"post\")' " + file.string()),
              "true\n");
    // Pair k (auto_exposure is pair 0) took k + 1 microseconds at 1 ns a tick.
    EXPECT_EQ(RunCommand(std::string{jq} + " -e -s '.[0].passes.model_1 == 0.003 and .[1].passes == null' " +
                  file.string()),
              "true\n")
        << RunCommand("cat " + file.string());
}

TEST_F(QualityContextTest, ProfileRefusedInAFolderOfAnotherUser) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs to give a folder away (root)";
    }
    const auto foreign = dir.path() / "foreign";
    std::filesystem::create_directories(foreign);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    env.set("FSR4_VK_PROFILE_PATH", (foreign / "profile").string());
    vk.timestamp_valid_bits = 64;
    auto q = Make();
    // The chosen name is reported even though the file was refused, so a non-empty profile_file()
    // does not prove that profiling is on.
    EXPECT_TRUE(q->profile_file().string().rfind((foreign / "profile.").string(), 0) == 0);
    size_t refusals = 0;
    for (const std::string& l : lines) {
        if (l.rfind("profiling disabled: query pool/file initialization failed: "
                    "VK_ERROR_INITIALIZATION_FAILED(-3); profile file refused: folder ",
                    0) == 0) {
            ++refusals;
            EXPECT_NE(l.find("is not owned by this user"), std::string::npos) << l;
        }
    }
    // The refusal is logged once and construction still succeeds; profiling is an extra that must
    // not cost the context.
    EXPECT_EQ(refusals, 1u);
    EXPECT_FALSE(Logged("profile samples="));
    EXPECT_TRUE(std::filesystem::is_empty(foreign));
    Record(*q);
    // The context still records normally, only without timestamps.
    EXPECT_TRUE(Matching("vkCmdWriteTimestamp2").empty());
}

TEST(Fsr411DispatchTest, GroupCountsAndBounds) {
    const auto groups = [](uint32_t pass, uint32_t w, uint32_t h) {
        // The result packs two counts into 64 bits: the horizontal one in the low half and the
        // vertical one in the high half.
        const uint64_t g = fsr4::fsr411_dispatch(pass, w, h, 1920, 1080);
        return std::to_string(static_cast<uint32_t>(g)) + "x" + std::to_string(g >> 32);
    };
    // Sizes that do not divide evenly show the rounding up: 1917 / 16 is 119.8 and gives 120, 1079
    // / 16 is 67.4 and gives 68.
    EXPECT_EQ(groups(0, 1917, 1079), "120x68");
    EXPECT_EQ(groups(26, 1917, 1079), "60x34");
    EXPECT_EQ(groups(2, 1920, 1080), "15x540");   // shift 1
    EXPECT_EQ(groups(12, 1920, 1080), "4x135");   // shift 3
    // The shift reduces both sides before the width is split into groups of 64: 1920 >> 2 is 480,
    // and 480 / 64 = 7.5 gives 8, while the height stays at 1080 >> 2 = 270 rows.
    EXPECT_EQ(groups(6, 1920, 1080), "8x270");    // shift 2
    // border_0 at the model size: d = 2, gw = 960, c = 1, gh = 540 = 1080 / 2, t = 1.
    EXPECT_EQ(groups(1, 1920, 1080), std::to_string((((960 + 1 + 1) << 1) + 2 * 540 + 31) / 32) + "x1");
    // One pixel wider than the maximum is refused, and so is pass 27, the first index after the
    // last valid pass, 26.
    EXPECT_THROW(fsr4::fsr411_dispatch(0, 1921, 1080, 1920, 1080), std::invalid_argument);
    EXPECT_THROW(fsr4::fsr411_dispatch(27, 64, 64, 1920, 1080), std::invalid_argument);
}

TEST(ProfileFileTest, ExistingNamesAreRefused) {
    QmTest::TempDir dir;
    std::string refusal;
    const auto fresh = dir.path() / "new.jsonl";
    // On success the caller owns the descriptor and has to close it; on failure the result is -1
    // and refusal holds the reason.
    const int fd = fsr4vk::create_private_file(fresh, refusal);
    ASSERT_GE(fd, 0) << refusal;
    ::close(fd);
    struct stat info {};
    ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The name exists now, so the same call fails instead of opening or truncating the file.
    EXPECT_EQ(fsr4vk::create_private_file(fresh, refusal), -1);
    EXPECT_EQ(refusal, fresh.string() + " already exists");
    // A symlink planted under the name is never followed.
    const auto target = dir.path() / "target";
    { std::ofstream{target} << "keep"; }
    const auto link = dir.path() / "link.jsonl";
    std::filesystem::create_symlink(target, link);
    // The link gets the same answer as an ordinary file, since the name itself is taken, wherever
    // it points.
    EXPECT_EQ(fsr4vk::create_private_file(link, refusal), -1);
    EXPECT_EQ(refusal, link.string() + " already exists");
    std::ifstream in{target};
    std::string kept;
    in >> kept;
    EXPECT_EQ(kept, "keep");
    // A missing parent folder is reported and not created, unlike the state folder of the provider
    // log.
    EXPECT_EQ(fsr4vk::create_private_file(dir.path() / "missing" / "p.jsonl", refusal), -1);
    EXPECT_NE(refusal.find("does not exist"), std::string::npos);
}

} // namespace
} // namespace QualityContextTests
