// DCX streams made by Python's zlib inflate to the bytes Python packed.

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "game_art/writer/art_writer.h"
#include "gpu/ui/game_art.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using ArtWriter::Bytes;

// The bytes pass through a std::string, which carries its length, so zero bytes inside a stream
// survive.
Bytes Load(const std::filesystem::path& path) {
    const std::string text = QmTest::ReadFile(path);
    return Bytes(text.begin(), text.end());
}

TEST(InflateReference, StreamsMadeByPythonsZlib) {
    const std::string python = QM_GAME_ART_PYTHON3;
    // Fails instead of skipping, so a build without the interpreter cannot pass unnoticed.
    if (python.empty()) {
        FAIL() << "python3 was not found when the build was configured";
    }
    QmTest::TempDir dir;
    // The script gets the temporary folder as its argument and prints one case name per line; the
    // loop then reads name.raw and name.z from that folder.
    const auto made = QmTest::RunProcess(
        {python, QmTest::SourcePath("tests/game_art/zlib_reference.py"), dir.path().string()});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    std::istringstream names(made.out);
    std::string name;
    int cases = 0;
    while (std::getline(names, name)) {
        ++cases;
        const Bytes raw = Load(dir / (name + ".raw"));
        const Bytes stream = Load(dir / (name + ".z"));
        std::string_view why;
        const auto out = QmGameArt::InflateDcx(ArtWriter::DcxOfStream(stream, raw.size()),
                                               QmGameArt::kDefaultInflateCap, &why);
        ASSERT_TRUE(out) << name << ": " << why;
        // Compared inside EXPECT_TRUE so a mismatch prints two sizes, not both buffers.
        EXPECT_TRUE(*out == raw) << name << ": " << out->size() << " bytes, Python packed " << raw.size();
        // A cap one byte short of the output refuses the stream.
        if (!raw.empty()) {
            // The empty case is kept out because 0 - 1 would wrap to the largest size_t and be no
            // cap at all.
            EXPECT_FALSE(QmGameArt::InflateDcx(ArtWriter::DcxOfStream(stream), raw.size() - 1)) << name;
            EXPECT_TRUE(QmGameArt::InflateDcx(ArtWriter::DcxOfStream(stream), raw.size())) << name;
        }
    }
    // Without this count, a script that printed no names would pass with the loop never entered.
    EXPECT_EQ(cases, 12);
}

} // namespace
