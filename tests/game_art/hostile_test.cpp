// Every reader on malformed, truncated and mutated files, each placed right
// before a no-access page: no crash, no read outside the input, and results
// that keep their own shape.

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "game_art/exercise/art_exercise.h"
#include "gpu/ui/coop_art.h"
#include "gpu/ui/game_art.h"
#include "gpu/ui/game_text.h"

namespace {

using ArtExercise::Bytes;
using ArtExercise::GuardedBytes;

// Which input is being read, for the fault handler to name.
char g_current[256] = "none";

void SetCurrent(const std::string& text) {
    std::strncpy(g_current, text.c_str(), sizeof(g_current) - 1);
}

#if !defined(__SANITIZE_ADDRESS__)
void OnFault(int signal) {
    const char head[] = "\nfault while reading: ";
    [[maybe_unused]] ssize_t w = write(2, head, sizeof(head) - 1);
    w = write(2, g_current, strlen(g_current));
    w = write(2, "\n", 1);
    _exit(128 + signal);
}
#endif

class Hostile : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
#if !defined(__SANITIZE_ADDRESS__)
        struct sigaction action {};
        action.sa_handler = OnFault;
        sigaction(SIGSEGV, &action, nullptr);
        sigaction(SIGBUS, &action, nullptr);
#endif
    }

    static bool Read(const Bytes& bytes) {
        GuardedBytes guarded(bytes);
        return ArtExercise::ReadEverything(guarded.span());
    }
};

TEST_F(Hostile, ValidFilesAndTheirMalformations) {
    auto files = ArtExercise::ValidFiles();
    for (auto& m : ArtExercise::Malformations()) {
        files.push_back(std::move(m));
    }
    for (const auto& file : files) {
        SetCurrent(file.name);
        EXPECT_TRUE(Read(file.bytes)) << file.name;
    }
    EXPECT_TRUE(Read({}));
}

TEST_F(Hostile, EveryTruncation) {
    auto files = ArtExercise::ValidFiles();
    for (auto& m : ArtExercise::Malformations()) {
        files.push_back(std::move(m));
    }
    for (const auto& file : files) {
        // Every length within 256 bytes of either end, and 128 lengths spread
        // over the rest.
        const std::size_t size = file.bytes.size();
        const std::size_t stride = std::max<std::size_t>(1, size / 128);
        for (std::size_t length = 0; length < size; length += (length < 256 || size - length <= 256) ? 1 : stride) {
            SetCurrent(file.name + " cut to " + std::to_string(length));
            ASSERT_TRUE(Read(Bytes(file.bytes.begin(), file.bytes.begin() + length)))
                << file.name << " cut to " << length;
        }
    }
}

// The corpus's valid files of the message, font and packed-image readers
// reach those readers' whole path, so their mutations start from real work.
TEST_F(Hostile, ValidMessagesFontsAndImagesDecode) {
    std::map<std::string, Bytes> valid;
    for (auto& file : ArtExercise::ValidFiles()) {
        valid[file.name] = std::move(file.bytes);
    }
    EXPECT_EQ(QmGameArt::GameText(valid.at("messages"), 30).size(), 3u) << "one of the four ids has no text";
    const auto unpacked = QmGameArt::InflateDcx(valid.at("dcx messages"));
    ASSERT_TRUE(unpacked);
    EXPECT_EQ(QmGameArt::GameText(*unpacked, 19).size(), 1u);
    EXPECT_TRUE(QmGameArt::TtfFromGfxFont(valid.at("menu font")));
    EXPECT_TRUE(QmGameArt::TtfFromGfxFont(valid.at("menu font wide offsets")));
    EXPECT_TRUE(QmPartyIcons::Decode(valid.at("party icons")));
    EXPECT_TRUE(QmCoopArt::Decode(valid.at("co-op atlas")));
}

// The seeded mutation run: each seed is its own case. QM_ART_MUTATIONS sets
// the number of mutated files per seed for longer runs by hand.
class Mutation : public Hostile, public ::testing::WithParamInterface<std::uint64_t> {};

TEST_P(Mutation, NoFaultNoBrokenShape) {
    const char* asked = std::getenv("QM_ART_MUTATIONS");
    const long runs = asked ? std::strtol(asked, nullptr, 10) : 1500;
    auto corpus = ArtExercise::ValidFiles();
    for (auto& m : ArtExercise::Malformations()) {
        corpus.push_back(std::move(m));
    }
    ArtExercise::Random random(GetParam());
    for (long i = 0; i < runs; ++i) {
        const auto& base = corpus[random.Below(corpus.size())];
        const Bytes input = ArtExercise::Mutate(base.bytes, random);
        SetCurrent("seed " + std::to_string(GetParam()) + " run " + std::to_string(i) + " of " + base.name);
        ASSERT_TRUE(Read(input)) << "seed " << GetParam() << " run " << i << " of " << base.name;
    }
}

INSTANTIATE_TEST_SUITE_P(FixedSeeds, Mutation,
                         ::testing::Values(1, 2, 3, 5, 8, 13, 21, 34));

} // namespace
