// The game serial of a boot file: its param.sfo title ID when it has one,
// else "UNKNOWN-" and the XXH3-64 of its image, checked against xxhsum.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/startup/game_serial.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {
namespace game_serial_test {

/// xxhsum's XXH3-64 of the bytes, as 16 hexadecimal digits.
std::string Xxh3Of(const std::string& bytes) {
    const QmTest::TempDir temp;
    const std::string path = (temp / "image.bin").string();
    QmTest::WriteFile(path, bytes);
    const QmTest::ProcessResult result = QmTest::RunProcess({"/usr/bin/xxhsum", "-H3", path});
    // "XXH3 (path) = <16 hex digits>", or "<16 hex digits>  path".
    const std::string& text = result.out;
    const size_t eq = text.find(" = ");
    return eq != std::string::npos ? text.substr(eq + 3, 16) : text.substr(0, 16);
}

const std::uint8_t* Bytes(const std::string& s) {
    return reinterpret_cast<const std::uint8_t*>(s.data());
}

TEST(GameSerial, TitleIdOrTheImagesOwnSerial) {
    std::string image(70000, '\0');
    for (size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    }
    std::string other = image;
    other[image.size() - 1] ^= 1;  // one bit of the last byte
    struct Case {
        const char* what;
        const char* title_id;
        const std::string* image;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"a title ID is kept", "CUSA99901", &image, "CUSA99901"},
        {"no param.sfo", nullptr, &image, "UNKNOWN-" + Xxh3Of(image)},
        {"an empty TITLE_ID", "", &image, "UNKNOWN-" + Xxh3Of(image)},
        {"another image", nullptr, &other, "UNKNOWN-" + Xxh3Of(other)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Startup::GameSerial(c.title_id, Bytes(*c.image), c.image->size()), c.want) << c.what;
    }
    EXPECT_NE(Startup::UntitledGameSerial(Bytes(image), image.size()),
              Startup::UntitledGameSerial(Bytes(other), other.size()));
    const std::string serial = Startup::UntitledGameSerial(Bytes(image), image.size());
    EXPECT_EQ(serial.size(), 24u);
    EXPECT_EQ(serial.find_first_not_of("0123456789abcdef", 8), std::string::npos) << serial;
}

} // namespace game_serial_test
} // namespace
