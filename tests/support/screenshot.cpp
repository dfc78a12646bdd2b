/*
 * Takes the picture in three steps, each a shell command: xwd dumps the screen to a file, convert
 * tells the dump's size, and convert writes its pixels as raw bytes. A try counts only when the
 * byte count fits the size. The public call repeats the whole sequence, overwriting the same two
 * files, until a try succeeds or five have failed.
 */
#include "support/screenshot.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace QmTest {

// Lets GoogleTest print a colour as numbers, such as (255,0,0), when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Rgb& rgb) {
    return out << "(" << rgb.r << "," << rgb.g << "," << rgb.b << ")";
}

namespace {

/// One try at the screen; empty when xwd or convert failed. Other tests'
/// windows closing while xwd reads the screen's colormaps make it fail now
/// and then, so a failed try is not yet a test failure.
Screenshot TryTake(const std::filesystem::path& xwd, const std::filesystem::path& raw,
                   std::string& why) {
    Screenshot shot;
    const std::string take = "xwd -root -silent -out '" + xwd.string() + "' 2>/dev/null";
    if (std::system(take.c_str()) != 0) {
        why = "failed: " + take;
        return {};
    }
    // The raw picture has no header, so its size has to come from the dump.
    const std::string size_cmd =
        "convert '" + xwd.string() + "' -format '%w %h' info: 2>/dev/null";
    FILE* pipe = ::popen(size_cmd.c_str(), "r");
    if (pipe == nullptr) {
        why = "no pipe for " + size_cmd;
        return {};
    }
    const bool sized = std::fscanf(pipe, "%d %d", &shot.width, &shot.height) == 2;
    ::pclose(pipe);
    // The size may already be stored in `shot` here, so failures return a fresh, empty Screenshot;
    // the caller takes width 0 as failure.
    if (!sized || shot.width <= 0 || shot.height <= 0) {
        why = "no size from " + size_cmd;
        return {};
    }
    const std::string convert =
        "convert '" + xwd.string() + "' -depth 8 'rgb:" + raw.string() + "' 2>/dev/null";
    if (std::system(convert.c_str()) != 0) {
        why = "failed: " + convert;
        return {};
    }
    std::ifstream in{raw, std::ios::binary};
    shot.rgb.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Three bytes for each pixel: 1920x1080 needs 6220800. Screenshot::At indexes without a bounds
    // check and relies on this.
    if (shot.rgb.size() != static_cast<size_t>(shot.width) * shot.height * 3) {
        why = "raw picture of " + std::to_string(shot.rgb.size()) + " bytes for " +
              std::to_string(shot.width) + "x" + std::to_string(shot.height);
        return {};
    }
    return shot;
}

} // namespace

Screenshot Screenshot::Take(const std::filesystem::path& dir) {
    const std::filesystem::path xwd = dir / "screen.xwd";
    const std::filesystem::path raw = dir / "screen.rgb";
    std::string why;
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (attempt != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds{100});
        }
        Screenshot shot = TryTake(xwd, raw, why);
        if (shot.width != 0) {
            return shot;
        }
    }
    ADD_FAILURE() << "no screenshot in five tries; the last " << why;
    return {};
}

} // namespace QmTest
