#include "support/screenshot.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace QmTest {

std::ostream& operator<<(std::ostream& out, const Rgb& rgb) {
    return out << "(" << rgb.r << "," << rgb.g << "," << rgb.b << ")";
}

Screenshot Screenshot::Take(const std::filesystem::path& dir) {
    Screenshot shot;
    const std::filesystem::path xwd = dir / "screen.xwd";
    const std::filesystem::path raw = dir / "screen.rgb";
    const std::string take = "xwd -root -silent -out '" + xwd.string() + "'";
    EXPECT_EQ(std::system(take.c_str()), 0) << take;
    const std::string size_cmd = "convert '" + xwd.string() + "' -format '%w %h' info:";
    FILE* pipe = ::popen(size_cmd.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    if (pipe == nullptr || std::fscanf(pipe, "%d %d", &shot.width, &shot.height) != 2) {
        ADD_FAILURE() << "no size from " << size_cmd;
    }
    if (pipe != nullptr) {
        ::pclose(pipe);
    }
    const std::string convert =
        "convert '" + xwd.string() + "' -depth 8 'rgb:" + raw.string() + "'";
    EXPECT_EQ(std::system(convert.c_str()), 0) << convert;
    std::ifstream in{raw, std::ios::binary};
    shot.rgb.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    EXPECT_EQ(shot.rgb.size(), static_cast<size_t>(shot.width) * shot.height * 3);
    return shot;
}

} // namespace QmTest
