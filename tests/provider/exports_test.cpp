// The built library as a host sees it: loaded with dlopen, exporting the
// five FidelityFX functions and nothing else.

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

#include <dlfcn.h>

#include <gtest/gtest.h>

#include "ffx_exports.h"
#include "support/process.h"

namespace {

const char* kExports[] = {"ffxConfigure", "ffxCreateContext", "ffxDestroyContext", "ffxDispatch",
                          "ffxQuery"};

std::string library_path() {
    const char* path = std::getenv("QM_NEURALSR_PROVIDER");
    return path ? path : "";
}

std::string nm_tool() {
    const char* nm = std::getenv("QM_NM");
    return nm && nm[0] ? nm : "nm";
}

std::set<std::string> symbol_names(const std::string& listing) {
    std::set<std::string> names;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        const auto last = line.find_last_of(' ');
        names.insert(last == std::string::npos ? line : line.substr(last + 1));
    }
    return names;
}

TEST(ProviderExportsTest, DynamicSymbolsAreExactlyTheFiveFunctions) {
    const auto result = QmTest::RunProcess({nm_tool(), "-D", "--defined-only", library_path()});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(symbol_names(result.out), std::set<std::string>(std::begin(kExports), std::end(kExports)))
        << result.out;
    // Each is a function in the text section.
    std::istringstream lines(result.out);
    std::string line;
    while (std::getline(lines, line)) {
        EXPECT_NE(line.find(" T "), std::string::npos) << line;
    }
}

TEST(ProviderExportsTest, LibraryCarriesTheEmbeddedAssets) {
    // The blobs are hidden, so they appear only in the full symbol table.
    const auto result = QmTest::RunProcess({nm_tool(), "--defined-only", library_path()});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const auto names = symbol_names(result.out);
    EXPECT_TRUE(names.count("fsr4_asset_100"));
    EXPECT_TRUE(names.count("_ZN10fsr4assets14embedded_indexE"));
}

TEST(ProviderExportsTest, ExportsResolveThroughDlopenAndNothingElseDoes) {
    void* library = dlopen(library_path().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const char* name : kExports) {
        EXPECT_NE(dlsym(library, name), nullptr) << name;
    }
    EXPECT_EQ(dlsym(library, "fsr4_asset_100"), nullptr);
    EXPECT_EQ(dlsym(library, "_ZN10fsr4assets14embedded_indexE"), nullptr);

    // An upscale creation header alone lacks the Vulkan backend description.
    auto create = reinterpret_cast<PfnFfxCreateContext>(dlsym(library, "ffxCreateContext"));
    ASSERT_NE(create, nullptr);
    alignas(8) unsigned char header[64] = {};
    header[2] = 0x01;
    void* context = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(create(&context, header, nullptr), 6u);
    EXPECT_EQ(context, nullptr);
    EXPECT_EQ(dlclose(library), 0);
}

TEST(ProviderExportsTest, LibraryIsInTheProviderFolderBesideThePrograms) {
    const std::string path = library_path();
    EXPECT_NE(path.find("/bin/fsr4vk/libneuralsr-provider.so"), std::string::npos) << path;
}

} // namespace
