// The frame capture. The trigger path is read once per process, so the cases
// that arm it run in a child of this program with QM_CAPTURE_TRIGGER and
// QM_CAPTURE_DIR in a fresh folder; this process itself never sets them.

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_dir.h"
#include "video_core/renderer_vulkan/rasterizer/vk_frame_capture.h"
#include "video_core/texture_cache/image_info.h"

namespace Vulkan::FrameCapture {
namespace {

namespace fs = std::filesystem;
using VideoCore::ImageInfo;

/// The four fields the capture reads of an image's description.
ImageInfo Image(vk::Format format, u32 width, u32 height, u64 address) {
    ImageInfo info;
    info.pixel_format = format;
    info.width = width;
    info.height = height;
    info.guest_address = address;
    return info;
}

constexpr u64 DISPLAY = 0x10000000;
// Counts as a display buffer through its address, once DISPLAY has been registered, not through
// its format or size.
const ImageInfo display = Image(vk::Format::eB8G8R8A8Unorm, 1920, 1080, DISPLAY);
const ImageInfo offscreen = Image(vk::Format::eR16G16B16A16Sfloat, 1920, 1080, 0x20000000);
const ImageInfo depth = Image(vk::Format::eD32Sfloat, 1920, 1080, 0x30000000);
// Differs from depth in address and size, which lets a case change nothing but the depth target.
const ImageInfo other_depth = Image(vk::Format::eD32Sfloat, 960, 540, 0x38000000);

// Copies the list into a vector to get the pointer and count BeginPass takes. The array lives
// until this function returns. A null colour stands for a target without an image, a null depth
// for no depth target.
void Pass(std::initializer_list<const ImageInfo*> colors, const ImageInfo* depth_target) {
    const std::vector<const ImageInfo*> list{colors};
    BeginPass(list.data(), static_cast<u32>(list.size()), depth_target);
}

TEST(FrameCapture, DisplayBuffersAreKnownPastTheFirstSixteen) {
    EXPECT_FALSE(IsDisplayBuffer(0x7000));
    // Registers 0x7000 to 0x1A000, four more than sixteen. The registry belongs to the process, so
    // these addresses stay known to later cases.
    for (u64 i = 0; i < 20; ++i) {
        AddDisplayBuffer(0x7000 + i * 0x1000);
        AddDisplayBuffer(0x7000 + i * 0x1000);  // no duplicate
    }
    for (u64 i = 0; i < 20; ++i) {
        EXPECT_TRUE(IsDisplayBuffer(0x7000 + i * 0x1000)) << i;
    }
    // Lies between two registered addresses, so the lookup has to match exactly and not by range.
    EXPECT_FALSE(IsDisplayBuffer(0x7800));
    EXPECT_FALSE(IsDisplayBuffer(0));
}

TEST(FrameCapture, NothingIsArmedOrWrittenWithoutTheTrigger) {
    ::unsetenv("QM_CAPTURE_TRIGGER");
    QmTest::TempDir folder;
    ::setenv("QM_CAPTURE_DIR", folder.path().c_str(), 1);
    AddDisplayBuffer(DISPLAY);
    ::testing::internal::CaptureStdout();
    // Each round holds a display pass, an offscreen pass and another display pass, enough to open
    // and close a capture if one were armed.
    for (int i = 0; i < 3; ++i) {
        OnFlip(DISPLAY);
        Pass({&display}, nullptr);
        Draw(1, 2, 3, 1);
        Pass({&offscreen}, &depth);
        Pass({&display}, nullptr);
    }
    OnFlip(0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(state.load(), 0);
    // Even the presented address is left alone while no trigger is set, although the flips pass
    // DISPLAY.
    EXPECT_EQ(last_presented.load(), 0u);
    EXPECT_TRUE(fs::is_empty(folder.path()));
    ::unsetenv("QM_CAPTURE_DIR");
}

TEST(FrameCapture, TheTriggerCasesPassInAChild) {
    QmTest::TempDir folder;
    fs::create_directory(folder / "out");
    QmTest::ProcessOptions options;
    options.set_env = {{"QM_FRAME_CAPTURE_CHILD", "1"},
                       {"QM_CAPTURE_TRIGGER", (folder / "trigger").string()},
                       {"QM_CAPTURE_DIR", (folder / "out").string()}};
    // Runs this same executable again. The filter selects just the FrameCaptureChild cases, so the
    // child does not reach this test and start children of its own.
    const auto result = QmTest::RunProcess(
        {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=FrameCaptureChild.*"},
        options);
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    // Skipped cases also leave exit code 0, so the number of passed cases is what shows that they
    // really ran. It must be raised or lowered whenever a FrameCaptureChild case is added or
    // removed.
    EXPECT_NE(result.out.find("[  PASSED  ] 9 tests"), std::string::npos) << result.out;
}

class FrameCaptureChild : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("QM_FRAME_CAPTURE_CHILD") == nullptr) {
            GTEST_SKIP() << "runs in the child of FrameCapture.TheTriggerCasesPassInAChild";
        }
        trigger = std::getenv("QM_CAPTURE_TRIGGER");
        out = std::getenv("QM_CAPTURE_DIR");
        // Handles a file, a folder with content and a path that does not exist, so a trigger left
        // by a failed case does not arm the next one.
        fs::remove_all(trigger);
        for (const auto& entry : fs::directory_iterator(out)) {
            fs::remove_all(entry.path());
        }
        AddDisplayBuffer(DISPLAY);
        // All cases share one process and its capture state. A capture left open by an earlier
        // case is reported here instead of distorting this one.
        ASSERT_EQ(state.load(), 0);
    }
    void TearDown() override {
        // TearDown also runs after a skip, when trigger is still empty; the environment is then
        // left as it was. Otherwise the output folder is restored for the case that redirects it.
        if (!trigger.empty()) {
            ::setenv("QM_CAPTURE_DIR", out.c_str(), 1);
        }
    }

    /// Creates the trigger file and flips; the capture is armed.
    void Arm(u64 flipped = DISPLAY) {
        QmTest::WriteFile(trigger, "");
        ::testing::internal::CaptureStdout();
        OnFlip(flipped);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Frame capture: armed\n");
        // The flip consumes the trigger, so one file gives one capture.
        EXPECT_FALSE(fs::exists(trigger));
        // State 1 means armed and waiting for a display pass; that pass moves it to 2, and the end
        // of the capture returns it to 0.
        EXPECT_EQ(state.load(), 1);
    }
    /// Ends the capture with a display pass that does not continue the last
    /// one, and returns the file's text (empty when none was written).
    std::string End() {
        ::testing::internal::CaptureStdout();
        // The three colour targets match no pass used by the cases, so this cannot be taken as a
        // continuation. It contains the display buffer and therefore closes the frame, without
        // appearing in the file itself.
        Pass({&display, &offscreen, &offscreen}, nullptr);
        printed = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(state.load(), 0);
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(out)) {
            files.push_back(entry.path());
        }
        if (files.empty()) {
            return {};
        }
        EXPECT_EQ(files.size(), 1u);
        const std::string name = files[0].filename().string();
        EXPECT_TRUE(name.starts_with("frame_") && name.ends_with(".txt")) << name;
        std::string text = QmTest::ReadFile(files[0]);
        // Removed so that a second capture in the same case again finds one file.
        fs::remove(files[0]);
        return text;
    }

    fs::path trigger;
    fs::path out;
    // What the last End saw on stdout, kept for cases that check the closing message.
    std::string printed;
};

TEST_F(FrameCaptureChild, AFrameFromDisplayPassToDisplayPass) {
    Arm();
    Pass({&offscreen}, &depth);  // before the first display pass: not captured
    Draw(0x999, 0x998, 3, 1);
    Pass({&display}, nullptr);
    EXPECT_EQ(state.load(), 2);
    // Images and buffers are announced before the draw or dispatch that uses them. This one shows
    // up under the display pass as "samples", while the later call with true precedes a dispatch
    // and shows up as "writes".
    Sampled(offscreen, false);
    const float values[2] = {1.0f, 2.5f};
    Buffer(0xAAA, 0, 0x4000, values, sizeof(values));
    // Indices are counted times instances, and an instance count of 0 counts as one: 6 here, and 3
    // times 2 gives 6 for the last draw below.
    Draw(0x111, 0x222, 6, 0);
    Note("\n  blend ps 00000222 idx 0: src 1 dst 0 func 0 z 00");
    Dispatch(0x333, 8, 4, 1);
    Sampled(offscreen, true);
    // Same shader as the dispatch before, so it joins that entry. The note keeps the group counts
    // of the first, 8x4x1.
    Dispatch(0x333, 2, 2, 2);
    Pass({&offscreen, nullptr}, &depth);
    Draw(0x444, 0, 3, 2);
    const std::string text = End();
    // Three entries: the display pass that opened the capture, the compute group and the offscreen
    // pass. The earlier offscreen pass and the closing display pass are both left out.
    EXPECT_EQ(text,
              "presented buffer 0x10000000\n"
              "\n#0 PASS draws 1 (indices 6), vs/ps 0000000000000111 0000000000000222\n"
              "  color0 0x10000000 B8G8R8A8Unorm 1920x1080\n"
              "  depth  -\n"
              "  samples 0x20000000 R16G16B16A16Sfloat 1920x1080\n"
              "  note: \n  blend ps 00000222 idx 0: src 1 dst 0 func 0 z 00\n"
              "  buffer stage 0000000000000aaa slot 0 at 0x4000 size 8:\n"
              "    [  0]            1          2.5\n"
              "\n#1 COMPUTE dispatches 2, cs 0000000000000333\n"
              "  writes  0x20000000 R16G16B16A16Sfloat 1920x1080\n"
              "  note: groups 8x4x1\n"
              "\n#2 PASS draws 1 (indices 6), vs/ps 0000000000000444 0000000000000000\n"
              "  color0 0x20000000 R16G16B16A16Sfloat 1920x1080\n"
              "  color1 -\n"
              "  depth  0x30000000 D32Sfloat 1920x1080\n");
    EXPECT_TRUE(printed.starts_with("Frame capture: 3 passes written to " + out.string() +
                                    "/frame_"))
        << printed;
}

TEST_F(FrameCaptureChild, AFlipWithoutADisplayBufferPresentsZero) {
    Arm(0);
    Pass({&display}, nullptr);
    // A zero address prints as a bare "0" without the prefix, and a pass without draws has no
    // shader hashes after "vs/ps".
    EXPECT_TRUE(End().starts_with("presented buffer 0\n\n#0 PASS draws 0 (indices 0), vs/ps\n"));
}

TEST_F(FrameCaptureChild, BeginsWithTheSameTargetsContinueThePass) {
    Arm();
    Pass({&display}, nullptr);
    Draw(5, 6, 1, 1);
    Pass({&display}, nullptr);  // a display pass that continues the open one ends nothing
    Draw(5, 6, 1, 1);
    Pass({&offscreen}, &depth);
    Draw(1, 2, 3, 1);
    Pass({&offscreen}, &depth);  // same colours and depth: the same entry
    Draw(1, 2, 3, 1);
    Pass({&offscreen}, &other_depth);  // another depth: a new entry
    Draw(1, 2, 3, 1);
    const std::string text = End();
    // Two draws of one index each, across two begins, land in one entry. In the next entry two
    // draws of three indices make 6.
    EXPECT_NE(text.find("#0 PASS draws 2 (indices 2), vs/ps 0000000000000005"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("#1 PASS draws 2 (indices 6)"), std::string::npos) << text;
    EXPECT_NE(text.find("#2 PASS draws 1 (indices 3)"), std::string::npos) << text;
    EXPECT_NE(text.find("  depth  0x38000000 D32Sfloat 960x540\n"), std::string::npos) << text;
    // The closing pass gets no entry, so numbering stops at #2.
    EXPECT_EQ(text.find("#3 "), std::string::npos) << text;
}

TEST_F(FrameCaptureChild, DispatchesOfOneShaderGroupTogether) {
    Arm();
    Pass({&display}, nullptr);
    for (u32 i = 0; i < 4; ++i) {
        Dispatch(0xC5, 16 + i, 8, 1);
    }
    Dispatch(0xC6, 1, 1, 1);
    // Only neighbouring dispatches are merged. Shader 0xC5 comes back after 0xC6 and opens entry
    // #3 instead of adding to #1.
    Dispatch(0xC5, 2, 2, 2);
    Dispatch(0xC5, 3, 3, 3);
    const std::string text = End();
    EXPECT_NE(text.find("#1 COMPUTE dispatches 4, cs 00000000000000c5\n  note: groups 16x8x1\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("#2 COMPUTE dispatches 1, cs 00000000000000c6\n"), std::string::npos);
    EXPECT_NE(text.find("#3 COMPUTE dispatches 2, cs 00000000000000c5\n  note: groups 2x2x2\n"),
              std::string::npos)
        << text;
}

TEST_F(FrameCaptureChild, BufferTextsOfTheFirstFourDrawsAndTheirWords) {
    Arm();
    Pass({&display}, nullptr);
    std::array<float, 258> words{};
    for (size_t i = 0; i < words.size(); ++i) {
        words[i] = static_cast<float>(i);
    }
    // 1030 bytes hold 257 whole words, but the text stops after 256. At eight to a row that makes
    // 32 rows, the last one starting at index 248 and ending with 255.
    Buffer(1, 0, 0x100, words.data(), 1030);
    Draw(1, 2, 3, 1);
    // Six bytes hold one whole word; the two left over are not printed.
    Buffer(1, 1, 0x200, words.data(), 6);
    Draw(1, 2, 3, 1);
    // Three bytes hold no whole word, so just the heading is written. The address 0 prints as 0x0.
    Buffer(1, 2, 0, words.data(), 3);
    Draw(1, 2, 3, 1);
    // Has no buffer of its own but still uses up the fourth and last draw whose buffers are kept.
    Draw(1, 2, 3, 1);
    Buffer(1, 5, 0x500, words.data(), 4);  // the fifth draw's: dropped
    Draw(1, 2, 3, 1);
    const std::string text = End();
    const std::string big = "  buffer stage 0000000000000001 slot 0 at 0x100 size 1030:";
    const size_t at = text.find(big);
    ASSERT_NE(at, std::string::npos) << text;
    const size_t end = text.find("\n  buffer stage", at + 1);
    const std::string rows = text.substr(at, end - at);
    EXPECT_NE(rows.find("\n    [  0]            0            1"), std::string::npos) << rows;
    EXPECT_NE(rows.find("\n    [248]          248"), std::string::npos) << rows;
    EXPECT_TRUE(rows.ends_with("         255")) << rows;
    // One bracket per row of words, as the heading line has none.
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '['), 32);
    EXPECT_NE(text.find("slot 1 at 0x200 size 6:\n    [  0]            0\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("  buffer stage 0000000000000001 slot 2 at 0x0 size 3:\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("slot 5"), std::string::npos) << text;
}

TEST_F(FrameCaptureChild, ShaderAndImageListsKeepTheirFirstEntries) {
    Arm();
    Pass({&display}, nullptr);
    for (u64 i = 1; i <= 9; i += 2) {
        Draw(i, i + 1, 1, 1);  // hashes 1 to 10; 9 and 10 find the list full
    }
    // Both hashes are already listed, so they are not added again.
    Draw(1, 2, 1, 1);
    // Makes 80 bindings of 40 images. The first 64 are held, which are images 0 to 31 twice each.
    // Repeats fall away when the draw takes the list over, not at binding, so 32 remain and the
    // last address is 0x5001f000.
    for (u32 i = 0; i < 40; ++i) {
        Sampled(Image(vk::Format::eR8Unorm, 64, 64, 0x50000000 + i * 0x1000), false);
        Sampled(Image(vk::Format::eR8Unorm, 64, 64, 0x50000000 + i * 0x1000), false);
    }
    Draw(1, 2, 1, 1);
    const std::string text = End();
    EXPECT_NE(text.find("vs/ps 0000000000000001 0000000000000002 0000000000000003 "
                        "0000000000000004 0000000000000005 0000000000000006 "
                        "0000000000000007 0000000000000008\n"),
              std::string::npos)
        << text;
    size_t samples = 0;
    for (size_t at = text.find("  samples "); at != std::string::npos;
         at = text.find("  samples ", at + 1)) {
        ++samples;
    }
    EXPECT_EQ(samples, 32u);  // 64 bound (the rest dropped), 32 distinct kept
    EXPECT_NE(text.find("samples 0x5001f000 R8Unorm 64x64"), std::string::npos);
    EXPECT_EQ(text.find("samples 0x50020000"), std::string::npos);
}

TEST_F(FrameCaptureChild, AnUnwritableFolderLosesTheFrameAndSaysSo) {
    // A regular file stands where a folder would be needed, so nothing can be opened or created
    // below it.
    const fs::path missing = out / "a-file" / "below";
    QmTest::WriteFile(out / "a-file", "");
    ::setenv("QM_CAPTURE_DIR", missing.c_str(), 1);
    Arm();
    Pass({&display}, nullptr);
    Draw(1, 2, 3, 1);
    ::testing::internal::CaptureStdout();
    // Ends the frame by hand, because End would find a-file in the output folder and take it for a
    // capture.
    Pass({&offscreen}, nullptr);
    Pass({&display}, nullptr);
    const std::string said = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(said.starts_with("Frame capture: cannot write " + missing.string() + "/frame_"))
        << said;
    // The failed write still ends the capture; the frame is given up and not tried again.
    EXPECT_EQ(state.load(), 0);
    fs::remove(out / "a-file");
    // The next capture starts empty.
    ::setenv("QM_CAPTURE_DIR", out.c_str(), 1);
    Arm();
    Pass({&display}, nullptr);
    // Zero draws show that the draw of the lost frame was not carried over.
    EXPECT_NE(End().find("#0 PASS draws 0 (indices 0)"), std::string::npos);
}

TEST_F(FrameCaptureChild, ATriggerThatCannotBeRemovedArmsAgain) {
    // A folder with content resists a plain remove, so the trigger outlives the flip. Arm cannot
    // be used here, since it expects the trigger to be gone.
    fs::create_directories(fs::path{trigger} / "kept");
    ::testing::internal::CaptureStdout();
    OnFlip(DISPLAY);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Frame capture: armed\n");
    EXPECT_TRUE(fs::exists(trigger));
    OnFlip(DISPLAY);  // armed already: nothing more
    Pass({&display}, nullptr);
    EXPECT_FALSE(End().empty());
    ::testing::internal::CaptureStdout();
    // The trigger still exists after the first capture has ended, so the next flip arms once more.
    OnFlip(DISPLAY);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Frame capture: armed\n");
    fs::remove_all(trigger);
    Pass({&display}, nullptr);
    EXPECT_FALSE(End().empty());
    // With the trigger gone at last, the flip leaves the state idle.
    OnFlip(DISPLAY);
    EXPECT_EQ(state.load(), 0);
}

TEST_F(FrameCaptureChild, AColourTargetWithoutAnImageIsADash) {
    Arm();
    // The empty slot keeps its number and prints as a dash, so the position of a colour target can
    // be read from the text.
    Pass({&display, nullptr}, &depth);
    const std::string text = End();
    EXPECT_NE(text.find("  color0 0x10000000 B8G8R8A8Unorm 1920x1080\n  color1 -\n"
                        "  depth  0x30000000 D32Sfloat 1920x1080\n"),
              std::string::npos)
        << text;
}

} // namespace
} // namespace Vulkan::FrameCapture
