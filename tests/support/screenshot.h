#pragma once

// The X server's screen as a test sees it: taken with xwd -root and turned
// into raw RGB by ImageMagick's convert.

#include <filesystem>
#include <ostream>
#include <vector>

namespace QmTest {

struct Rgb {
    unsigned r, g, b;
    bool operator==(const Rgb&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Rgb& rgb);

struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;

    Rgb At(int x, int y) const {
        const size_t i = (static_cast<size_t>(y) * width + x) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }

    /// Takes the screen, keeping its files in dir. A failed try is tried again
    /// a few times; when all fail that is a test failure and the shot is empty.
    static Screenshot Take(const std::filesystem::path& dir);
};

} // namespace QmTest
