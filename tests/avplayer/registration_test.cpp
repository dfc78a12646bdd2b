// The registration the program makes at start-up: the 26 exports under
// libSceAvPlayer by the NIDs of their names, bound by import name.

#include <string>

#include <gtest/gtest.h>

#include "core/libraries/avplayer/avplayer.h"
#include "gpu/shim/gpu_shim.h"
#include "nid/nid.h"
#include "runtime/binding/hle_symbols.h"

namespace {

using namespace Libraries::AvPlayer;

TEST(Registration, AddsTheTwentySixExportsByTheNidsOfTheirNames) {
    const std::uint32_t before = Core::Loader::SymbolCount();
    Core::Loader::SymbolsResolver resolver;
    RegisterLib(&resolver);
    ASSERT_EQ(Core::Loader::SymbolCount() - before, 26u);
    std::uint32_t index = before;
    for (const Export& e : Exports()) {
        EXPECT_EQ(e.nid, Nid::FromSymbol(e.name)) << e.name;
        const Core::Loader::SymbolRecord record = Core::Loader::SymbolAt(index++);
        EXPECT_EQ(record.nid, e.nid);
        EXPECT_EQ(record.library, "libSceAvPlayer");
        EXPECT_EQ(record.module, "libSceAvPlayer");
        EXPECT_EQ(record.type, Core::Loader::SymbolType::Function);
        EXPECT_EQ(reinterpret_cast<const void*>(record.address), e.function) << e.name;
        // As the game's import names it: NID, library and module codes.
        EXPECT_EQ(qmgpu_resolve((std::string(e.nid) + "#m#n").c_str()), e.function) << e.name;
    }
}

} // namespace
