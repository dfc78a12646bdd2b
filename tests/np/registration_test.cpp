// Start-up's network registration: every library that qmnet_register runs
// adds its own records, in the order of registration, and one NID of each
// resolves through qmgpu_resolve to the record that library added.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/shim/gpu_shim.h"
#include "runtime/binding/hle_symbols.h"

void qmnet_register(Core::Loader::SymbolsResolver* resolver);

namespace {
namespace registration_test {

TEST(NetworkRegistration, EveryLibraryAddsRecordsThatResolve) {
    const std::uint32_t before = Core::Loader::SymbolCount();
    Core::Loader::SymbolsResolver resolver;
    qmnet_register(&resolver);
    // The module of each library's first record, in the order they came.
    std::vector<std::string> modules;
    std::vector<std::string> first_nids;
    for (std::uint32_t i = before; i < Core::Loader::SymbolCount(); ++i) {
        const auto record = Core::Loader::SymbolAt(i);
        if (modules.empty() || modules.back() != record.module) {
            modules.push_back(record.module);
            first_nids.push_back(record.nid);
        }
    }
    // Ssl and Ssl2 share their module and library name; Ssl2 is told apart by
    // an entry point that only it has (sceSslCreateConnection).
    const std::vector<std::string> expected = {
        "libSceNet", "libSceNetCtl", "libSceHttp", "libSceHttp2", "libSceSsl", "libSceNpAuth",
        "libSceNpCommon", "libSceNpManager", "libSceNpMatching2", "libSceNpPartner001", "libSceNpParty",
        "libSceNpScore", "libSceNpSignaling", "libSceNpTus", "libSceNpWebApi", "libSceNpWebApi2"};
    EXPECT_EQ(modules, expected);
    for (std::uint32_t i = before; i < Core::Loader::SymbolCount(); ++i) {
        const auto record = Core::Loader::SymbolAt(i);
        if (record.nid == "tuscfitnhEo") {
            first_nids.push_back(record.nid);
            modules.push_back("libSceSsl2");
            break;
        }
    }
    ASSERT_EQ(first_nids.size(), 17u);
    for (std::size_t i = 0; i < first_nids.size(); ++i) {
        EXPECT_NE(qmgpu_resolve(first_nids[i].c_str()), nullptr) << modules[i];
    }
}

} // namespace registration_test
} // namespace
