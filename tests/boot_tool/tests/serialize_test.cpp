#include <gtest/gtest.h>

#include "boot_tool/boot_model.h"

namespace {

using BootTool::Word;

BootTool::BootModel Small(unsigned version) {
    BootTool::BootModel m;
    m.version = version;
    m.image = std::string(4096, '\xAA');
    m.segments = {{0, 4096, 5}};
    m.imports = {"uMei1W9uyNo#q#q"};
    m.relocations = {{8, 1, 0, 0}};
    m.modules = {{0, 16, 0, 0, 0, 0, 0}};
    return m;
}

TEST(Serialize, FirstVersionHasNoCapabilitiesOrVersionBlock) {
    BootTool::Layout layout;
    const std::string file = BootTool::Serialize(Small(1), &layout);
    const std::string header = std::string("QMPROBE1") + Word(4096) + Word(0) + Word(1) + Word(1) + Word(1);
    EXPECT_EQ(file.substr(0, header.size()), header);
    EXPECT_EQ(layout.names, header.size() + 24);
    EXPECT_EQ(layout.relocations, layout.names + 128);
    EXPECT_EQ(layout.image, layout.relocations + 32);
    EXPECT_EQ(file.size(), layout.image + 4096);
}

TEST(Serialize, FifthVersionWritesModulesWithTheirTlsId) {
    BootTool::BootModel m = Small(5);
    m.modules.front().tls_id = 3;
    BootTool::Layout layout;
    const std::string file = BootTool::Serialize(m, &layout);
    // Header with capabilities, then procparam and TLS (five words), the
    // module count, one module of seven words and the binding count.
    const std::size_t version_block = 8 + 6 * 8;
    EXPECT_EQ(file.substr(version_block + 5 * 8, 8), Word(1));
    EXPECT_EQ(file.substr(version_block + 6 * 8 + 6 * 8, 8), Word(3));
    EXPECT_EQ(layout.names, version_block + 5 * 8 + 8 + 7 * 8 + 8 + 24);
}

TEST(Serialize, ThirdVersionWritesSixWordModuleAndNoTls) {
    BootTool::Layout layout;
    BootTool::Serialize(Small(3), &layout);
    const std::size_t header = 8 + 6 * 8;
    EXPECT_EQ(layout.names, header + 6 * 8 + 8 + 8 + 24);
}

TEST(SerializePatch, WritesOffsetsLengthsAndBytes) {
    const std::string file = BootTool::SerializePatch({0x400000, {{0x1000, "abc"}}});
    EXPECT_EQ(file, std::string("QMPATCH2") + Word(0x400000) + Word(1) + Word(0x1000) + Word(3) + "abc");
}

} // namespace
