// Run-time libraries by full path, against the C library's own math library,
// and the program's folder.

#include <cmath>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/dynamic_library.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Opens the C math library by absolute path and calls a function found in it, then checks how
// opening and lookup fail, what a leak or a move leaves behind, and what the path helpers report.
// A library object tests true only while it holds a library, which is how the tests tell success
// from failure.
const fs::path MATH_LIBRARY = "/lib/x86_64-linux-gnu/libm.so.6";

TEST(DynamicLibrary, OpensByFullPathAndFindsSymbols) {
    std::string error;
    const auto library = Platform::DynamicLibrary::Open(MATH_LIBRARY, &error);
    ASSERT_TRUE(library) << error;
    const auto cosine = library.Get<double (*)(double)>("cos");
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(library.Symbol("no_such_symbol_here", &error), nullptr);
    EXPECT_NE(error.find("no_such_symbol_here"), std::string::npos) << error;
}

TEST(DynamicLibrary, FailuresCarryTheLoadersText) {
    QmTest::TempDir dir;
    std::string error;
    EXPECT_FALSE(Platform::DynamicLibrary::Open(dir / "missing.so", &error));
    EXPECT_NE(error.find("missing.so"), std::string::npos) << error;
    // This file exists, so the failure comes from its contents and not, as above, from the path.
    QmTest::WriteFile(dir / "text.so", "not a library");
    EXPECT_FALSE(Platform::DynamicLibrary::Open(dir / "text.so", &error));
    EXPECT_FALSE(error.empty());
    // A bare name is not looked up on the library path.
    EXPECT_FALSE(Platform::DynamicLibrary::Open("libm.so.6", &error));
    const Platform::DynamicLibrary empty;
    // With no library held, even a name the math library has gives null.
    EXPECT_EQ(empty.Symbol("cos"), nullptr);
}

TEST(DynamicLibrary, LeakKeepsTheLibraryLoaded) {
    auto library = Platform::DynamicLibrary::Open(MATH_LIBRARY);
    ASSERT_TRUE(library);
    // Leak hands out the raw handle and leaves the object empty, as a move does to its source
    // below.
    void* const handle = library.Leak();
    EXPECT_NE(handle, nullptr);
    EXPECT_FALSE(library);
    auto moved = Platform::DynamicLibrary::Open(MATH_LIBRARY);
    Platform::DynamicLibrary target = std::move(moved);
    EXPECT_TRUE(target);
    EXPECT_FALSE(moved);
}

TEST(DynamicLibrary, ProgramFolderAndRegularFiles) {
    const fs::path folder = Platform::ProgramFolder();
    EXPECT_EQ(folder, fs::read_symlink("/proc/self/exe").parent_path());
    EXPECT_TRUE(Platform::IsRegularFile(fs::read_symlink("/proc/self/exe")));
    EXPECT_FALSE(Platform::IsRegularFile(folder));
    EXPECT_FALSE(Platform::IsRegularFile(folder / "no such file"));
}

} // namespace
