// Draw preparation's pure parts (the worker count, the draw count of a
// command buffer, the image key hash), the bind helper's fork and join on
// its own, and the user-data slots a pipeline's stages share.

#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/thread.h"
#include "shader_recompiler/backend/bindings.h"
#include "shader_recompiler/info.h"
#include "support/pm4_builder.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/renderer_vulkan/rasterizer/vk_bind_helper.h"
#include "video_core/renderer_vulkan/rasterizer/vk_draw_prep.h"

namespace {

namespace Pm4 = QmTest::Pm4;
namespace Op = QmTest::Pm4::Op;
using Vulkan::DrawPreparation;

TEST(DrawPreparationWorkers, CountFromTheSwitchOrTheProcessors) {
    const struct {
        const char* env;
        u32 processors;
        u32 expected;
    } cases[] = {
        {"0", 8, 0},    {"-3", 8, 0},      {"1", 8, 1},     {"3", 1, 3},
        {"40", 8, 16},  {"junk", 8, 0},    {nullptr, 0, 1}, {nullptr, 1, 1},
        {nullptr, 2, 1}, {nullptr, 12, 6}, {nullptr, 15, 7}, {nullptr, 16, 8},
        {nullptr, 32, 8},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DrawPreparation::WorkerCount(c.env, c.processors), c.expected)
            << (c.env ? c.env : "unset") << " with " << c.processors << " processors";
    }
}

TEST(DrawPreparationScan, CountsTheDirectDraws) {
    Pm4::Stream draws;
    draws.SetContext(0xA08E, {0xF})
        .Packet(Op::DrawIndex2, {10, 0, 0, 6, 0})
        .Raw({0x80000000u})  // a type-2 filler
        .Packet(Op::DrawIndexAuto, {6, 2})
        .Packet(Op::DrawIndexOffset2, {10, 3, 6, 0})
        .Packet(Op::Nop, {0});
    const std::vector<u32> words = draws.Dwords();
    std::vector<u32> truncated = words;
    // A last header that claims more words than remain ends the count there.
    truncated.push_back(0xC0042D00u);  // DRAW_INDEX_AUTO with 5 body words
    truncated.push_back(6);
    std::vector<u32> stopped = words;
    stopped.insert(stopped.begin() + 3, 0x12345678u);  // a type-0 word after the first packet
    const struct {
        const char* name;
        std::vector<u32> words;
        u32 expected;
    } cases[] = {
        {"three draws and other packets", words, 3},
        {"a header past the end", truncated, 3},
        {"a word that is no header", stopped, 0},
        {"empty", {}, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DrawPreparation::CountDraws(c.words), c.expected) << c.name;
    }
}

TEST(DrawPreparationScan, ImageKeyHashSeparatesFlagsAndWords) {
    AmdGpu::Image sharp{};
    for (u32 i = 0; i < sharp.words.size(); ++i) {
        sharp.words[i] = 0x1000u * (i + 1) + i;
    }
    const u64 base = Vulkan::ImageKeyHash(sharp, 0);
    EXPECT_EQ(Vulkan::ImageKeyHash(sharp, 0), base);
    for (u32 flags = 1; flags < 8; ++flags) {
        EXPECT_NE(Vulkan::ImageKeyHash(sharp, flags), base) << flags;
    }
    for (u32 word = 0; word < sharp.words.size(); ++word) {
        AmdGpu::Image other = sharp;
        other.words[word] ^= 1;
        EXPECT_NE(Vulkan::ImageKeyHash(other, 0), base) << word;
    }
    Shader::ImageResource resource;
    resource.is_written = true;
    resource.is_array = true;
    EXPECT_EQ(Vulkan::ImageKeyFlags(resource), 5u);
}

// One task at a time runs on "qm:TexBind"; the join returns after it, its
// writes visible; a join with nothing pending returns at once; the helper
// is stopped while it sleeps or spins without running another task.
TEST(BindHelperThread, ForkRunsOneTaskOnTheHelper) {
    struct Task {
        std::string thread_name;
        bool on_helper = false;
        u32 runs = 0;
    } task;
    {
        Vulkan::BindHelper helper;
        helper.Join();  // nothing pending
        EXPECT_FALSE(helper.Enabled());
        helper.Start();
        ASSERT_TRUE(helper.Enabled());
        for (u32 round = 0; round < 3; ++round) {
            helper.Fork(
                [](void* data) {
                    auto& t = *static_cast<Task*>(data);
                    t.thread_name = Platform::CurrentThreadName().value_or("");
                    t.on_helper = Vulkan::BindHelper::on_helper;
                    ++t.runs;
                },
                &task);
            EXPECT_TRUE(helper.Pending());
            helper.Join();
            EXPECT_FALSE(helper.Pending());
            EXPECT_EQ(task.runs, round + 1);
            EXPECT_EQ(helper.Done(), round + 1);
        }
        EXPECT_FALSE(Vulkan::BindHelper::on_helper);
    }
    EXPECT_EQ(task.thread_name, "qm:TexBind");
    EXPECT_TRUE(task.on_helper);
    EXPECT_EQ(task.runs, 3u);
}

// The user-data slots of the push data are shared by every stage of a
// pipeline: sixteen words fit, the seventeenth stops the process.
TEST(PushUserData, SixteenWordsAcrossStagesThenAStop) {
    std::array<u32, 16> data{};
    for (u32 i = 0; i < data.size(); ++i) {
        data[i] = 100 + i;
    }
    Shader::Info first;
    first.user_data = data;
    first.ud_mask = 0x3FF;  // ten words
    Shader::Info second;
    second.user_data = data;
    second.ud_mask = 0x3F << 10;  // six more
    Shader::Backend::Bindings bindings{};
    Shader::PushData push{};
    first.PushUd(bindings, push);
    second.PushUd(bindings, push);
    EXPECT_EQ(bindings.next_user_data, 16u);
    EXPECT_EQ(push.ud_regs[9], 109u);
    EXPECT_EQ(push.ud_regs[10], 110u);
    EXPECT_EQ(push.ud_regs[15], 115u);

    Shader::Info third;
    third.user_data = data;
    third.ud_mask = 1;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(third.PushUd(bindings, push), ::testing::ExitedWithCode(23), "");
}

} // namespace
