// The format table on the installed driver (lavapipe here): the instance asks
// the driver about every format of the renderer's lists, its answers agree
// with what vulkaninfo reports for the same device, and the device line's
// program logs exactly the shortfalls that follow from them.

#include <cctype>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/process.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"

namespace Vulkan {
namespace {

// Returns the first match in PATH order, as a shell would choose it, or an empty string when no
// directory holds an executable of that name. A missing PATH falls back to /usr/bin.
std::string FindInPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs{path != nullptr ? path : "/usr/bin"};
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = dir + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

/// Vulkan's upper-case name as Vulkan-Hpp spells it: each word capitalised,
/// letters after a digit kept as they are ("R8G8B8A8_SRGB" → "R8G8B8A8Srgb",
/// "BC6H_UFLOAT_BLOCK" → "Bc6HUfloatBlock").
std::string HppName(const std::string& upper) {
    std::string out;
    // Starts true so that the first letter is kept upper-case without a leading underscore.
    bool word_start = true;
    char previous = '_';
    for (const char c : upper) {
        if (c == '_') {
            word_start = true;
        } else if (word_start) {
            out += c;
            word_start = false;
        } else if (std::isdigit(static_cast<unsigned char>(previous))) {
            out += c;
        } else {
            // Digits pass through tolower unchanged. The cast to unsigned char is needed because a
            // negative char is not a valid argument for it.
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        // Recorded for underscores too, so a digit that ends one word does not affect the next. In
        // BC6H the H follows 6 and stays upper-case, while the C follows B and is lowered.
        previous = c;
    }
    return out;
}

/// "FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_CUBIC_BIT_EXT" → "SampledImageFilterCubicEXT".
std::string HppFeatureName(std::string name) {
    // The name must begin with the prefix; nothing checks it here, and the parser calls this just
    // for lines that do.
    name = name.substr(std::string{"FORMAT_FEATURE_"}.size());
    std::string vendor;
    const size_t bit = name.rfind("_BIT");
    if (bit != std::string::npos) {
        // Text after "_BIT" is a vendor suffix. The offset of 5 also skips its underscore, so
        // "_BIT_EXT" gives "EXT". It is kept apart because HppName would turn it into "Ext".
        if (bit + 4 < name.size()) {
            vendor = name.substr(bit + 5);
        }
        name = name.substr(0, bit);
    }
    return HppName(name) + vendor;
}

// What vulkaninfo says of one GPU. A format present with the value 0 was listed without features,
// which differs from a format that is absent.
struct DriverFormats {
    std::string device;
    /// Optimal-tiling and buffer features (the pre-1.3 32-bit flags) by
    /// Vulkan-Hpp format name.
    std::map<std::string, u32> features;
    // Feature lines that match no known bit are collected, so that the test can fail on them
    // instead of comparing against an incomplete mask.
    std::vector<std::string> unknown_features;
};

std::string Trim(const std::string& line) {
    const size_t first = line.find_first_not_of(" \t");
    const size_t last = line.find_last_not_of(" \t\r");
    return first == std::string::npos ? std::string{} : line.substr(first, last - first + 1);
}

/// The format section of every GPU in `vulkaninfo --show-formats`.
std::vector<DriverFormats> ParseVulkanInfo(const std::string& text) {
    // Maps Vulkan-Hpp's name of each single bit to its value, so no table of names has to be kept
    // by hand. Bits 0 to 30 are covered, the same range as LEGACY_BITS. A bit the library has no
    // name for gets a text that no converted line equals.
    std::map<std::string, u32> bits;
    for (u32 i = 0; i < 31; ++i) {
        bits[vk::to_string(static_cast<vk::FormatFeatureFlagBits>(1u << i))] = 1u << i;
    }
    std::vector<DriverFormats> gpus;
    std::istringstream in{text};
    // Formats that share one block of features. Their names come first and the features follow, so
    // the names are held until the next count heading.
    std::vector<std::string> group;
    bool counted = false;  // inside optimal or buffer features
    for (std::string raw; std::getline(in, raw);) {
        const std::string line = Trim(raw);
        // Tests the untrimmed line, since the heading has to start in the first column. The prefix
        // test comes first, so back() is not reached on an empty line. "GPU0:" opens a new entry,
        // while a line with a blank in it does not.
        if (raw.rfind("GPU", 0) == 0 && raw.back() == ':' && raw.find(' ') == std::string::npos) {
            gpus.emplace_back();
            continue;
        }
        if (gpus.empty()) {
            continue;
        }
        // Taken afresh for each line, because adding a GPU may move the vector's elements.
        DriverFormats& gpu = gpus.back();
        if (line.rfind("deviceName", 0) == 0 && gpu.device.empty()) {
            gpu.device = Trim(line.substr(line.find('=') + 1));
        } else if (line.rfind("Formats: count", 0) == 0 ||
                   line.rfind("Unsupported Formats: count", 0) == 0) {
            group.clear();
            counted = false;
        } else if (line.rfind("FORMAT_FEATURE_", 0) == 0) {
            if (!counted) {
                continue;
            }
            const auto it = bits.find(HppFeatureName(line));
            if (it == bits.end()) {
                gpu.unknown_features.push_back(line);
                continue;
            }
            // The bit goes to each format of the group. Optimal and buffer sections are ORed into
            // one mask, the same merge the format table makes.
            for (const std::string& format : group) {
                gpu.features[format] |= it->second;
            }
        } else if (line.rfind("FORMAT_", 0) == 0) {
            group.push_back(HppName(line.substr(7)));
            // Entering 0 keeps a format without features in the map, and emplace leaves an
            // existing mask untouched.
            gpu.features.emplace(group.back(), 0);
        } else if (line.rfind("linearTilingFeatures", 0) == 0) {
            // Linear-tiling features are skipped until the next optimal or buffer heading, since
            // the format table does not count them.
            counted = false;
        } else if (line.rfind("optimalTilingFeatures", 0) == 0 ||
                   line.rfind("bufferFeatures", 0) == 0) {
            counted = true;
        }
    }
    return gpus;
}

// The low 31 bits, the part of the 64-bit feature flags that the parsed output can answer for.
// Both sides are cut to it before they are compared.
constexpr u32 LEGACY_BITS = 0x7FFFFFFF;

class FormatSweep : public ::testing::Test {
protected:
    // A missing tool is a failure, because the test could not check anything, whereas a machine
    // without a Vulkan device skips. In both cases the test body does not run.
    void SetUp() override {
        vulkaninfo = FindInPath("vulkaninfo");
        ASSERT_FALSE(vulkaninfo.empty()) << "vulkaninfo (vulkan-tools) is not installed";
        const auto summary = QmTest::RunProcess({vulkaninfo, "--summary"});
        if (summary.exit_code != 0 || summary.out.find("deviceName") == std::string::npos) {
            GTEST_SKIP() << "no Vulkan device";
        }
    }
    std::string vulkaninfo;
};

TEST_F(FormatSweep, InstanceAnswersAgreeWithVulkanInfoAndTheProgramLogsTheShortfalls) {
    const FormatLists lists = FormatLists::Renderer();
    // The instance gets the same lists that are compared below, so its own table covers each
    // format asked of it.
    const Instance instance{Frontend::WindowSystemInfo{}, -1, false, false, lists};
    const std::string device = instance.GetProperties().deviceName.data();

    // Formats need no window: without a display vulkaninfo skips its surface
    // part instead of depending on the X server.
    QmTest::ProcessOptions no_display;
    no_display.unset_env = {"DISPLAY", "WAYLAND_DISPLAY"};
    const auto info = QmTest::RunProcess({vulkaninfo, "--show-formats"}, no_display);
    ASSERT_EQ(info.exit_code, 0) << info.err;
    const std::vector<DriverFormats> gpus = ParseVulkanInfo(info.out);
    // Points into gpus, which must not change from here on. GPUs are matched by device name.
    const DriverFormats* driver = nullptr;
    for (const DriverFormats& gpu : gpus) {
        if (gpu.device == device) {
            driver = &gpu;
        }
    }
    ASSERT_NE(driver, nullptr) << "vulkaninfo lists no device named " << device;
    // The streamed front() is evaluated just on failure, when the list has an element.
    EXPECT_TRUE(driver->unknown_features.empty()) << driver->unknown_features.front();

    // Every listed format, asked of the driver the way the instance asks.
    FormatTable table;
    table.Fill(lists.Formats(), [&](vk::Format format) {
        vk::FormatProperties3 properties3{};
        vk::FormatProperties2 properties2{};
        // The driver writes its 64-bit flags through this chain, so it must be linked before the
        // call; properties2 alone would return the 32-bit flags.
        properties2.pNext = &properties3;
        instance.GetPhysicalDevice().getFormatProperties2(format, &properties2);
        return properties3;
    });
    std::set<vk::Format> seen;
    for (const vk::Format format : lists.Formats()) {
        // Several guest formats can map to one Vulkan format, so repeats are dropped here.
        if (format == vk::Format::eUndefined || !seen.insert(format).second) {
            continue;
        }
        SCOPED_TRACE(vk::to_string(format));
        const auto reported = driver->features.find(vk::to_string(format));
        // Has to be fatal, since the iterator is dereferenced a few steps below.
        ASSERT_NE(reported, driver->features.end()) << "vulkaninfo does not list it";
        const u64 ours = static_cast<u64>(instance.GetFormatFeatureFlags(format));
        // The instance and the directly filled table must agree on the full 64 bits. Against
        // vulkaninfo, just the low 31 can be compared.
        EXPECT_EQ(ours, static_cast<u64>(table.GetFormatFeatureFlags(format)));
        EXPECT_EQ(ours & LEGACY_BITS, reported->second);
    }
    for (const auto& entry : lists.surface) {
        if (entry.vk_format == vk::Format::eUndefined) {
            continue;
        }
        // Wanted bits above the range are dropped, as vulkaninfo says nothing about them. If 0x5
        // is wanted and 0x1 reported, the mask gives 0x1, and the instance must answer no.
        const u32 wanted = static_cast<u32>(static_cast<u64>(entry.flags) & LEGACY_BITS);
        // The loop above has already established that each of these formats is listed, so at()
        // finds it.
        const u32 reported = driver->features.at(vk::to_string(entry.vk_format));
        EXPECT_EQ(instance.IsFormatSupported(entry.vk_format, FormatFeatures{wanted}),
                  (reported & wanted) == wanted)
            << vk::to_string(entry.vk_format);
    }

    // Start-up's device bring-up logs the shortfalls of these answers.
    QmTest::ProcessOptions options;
    options.set_env["QM_GPU_LOG"] = "info";
    // QM_BUILD_DIR must be set in the environment of the test run, because a std::string cannot be
    // made from a null pointer.
    options.set_env["QM_GPU_USER_DIR"] = std::string{getenv("QM_BUILD_DIR")} + "/test_user";
    // Removed so that settings of the calling shell do not carry over into the child's run.
    options.unset_env = {"QM_GPU_ID", "QM_VK_VALIDATION"};
    const auto run = QmTest::RunProcess({QmTest::BuiltProgram("qm-vk-info")}, options);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::vector<std::string> logged;
    std::istringstream err{run.err};
    for (std::string line; std::getline(err, line);) {
        if (line.find("is not fully supported") != std::string::npos) {
            // 24 is the length of "CollectImageFormatInfo: ". Cutting up to there leaves the bare
            // text that ShortfallLines produces.
            logged.push_back(line.substr(line.find("CollectImageFormatInfo: ") + 24));
        }
    }
    // Compares order and number as well, so a line logged twice or left out fails.
    EXPECT_EQ(logged, ShortfallLines(table, lists));
}

TEST(VulkanInfoNames, SpelledAsVulkanHppSpellsThem) {
    // Checks the conversions against the library's own spelling. Were one wrong, the sweep would
    // report a format or feature as missing and the cause would be hard to see.
    EXPECT_EQ(HppName("R8G8B8A8_SRGB"), vk::to_string(vk::Format::eR8G8B8A8Srgb));
    EXPECT_EQ(HppName("BC6H_UFLOAT_BLOCK"), vk::to_string(vk::Format::eBc6HUfloatBlock));
    EXPECT_EQ(HppName("A2B10G10R10_SNORM_PACK32"),
              vk::to_string(vk::Format::eA2B10G10R10SnormPack32));
    // A word that starts with a digit: the x after the 4 is copied as it is and stays lower-case.
    EXPECT_EQ(HppName("ASTC_4x4_UNORM_BLOCK"), vk::to_string(vk::Format::eAstc4x4UnormBlock));
    EXPECT_EQ(HppFeatureName("FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_CUBIC_BIT_EXT"),
              vk::to_string(vk::FormatFeatureFlagBits::eSampledImageFilterCubicEXT));
    EXPECT_EQ(HppFeatureName("FORMAT_FEATURE_TRANSFER_SRC_BIT"),
              vk::to_string(vk::FormatFeatureFlagBits::eTransferSrc));
}

} // namespace
} // namespace Vulkan
