#include <gtest/gtest.h>

#include "boot_tool/boot_model.h"

namespace {

struct Vector {
    const char* symbol;
    const char* nid;
};

class NidTest : public testing::TestWithParam<Vector> {};

TEST_P(NidTest, MatchesTheConsoleIdentifier) {
    EXPECT_EQ(BootTool::Nid(GetParam().symbol), GetParam().nid);
}

// Identifiers of the console's own import tables.
INSTANTIATE_TEST_SUITE_P(
    ConsoleTables, NidTest,
    testing::Values(Vector{"exit", "uMei1W9uyNo"}, Vector{"_init_env", "bzQExy189ZI"},
                    Vector{"atexit", "8G2LB+A3rzg"}, Vector{"catchReturnFromMain", "XKRegsFpEpk"},
                    Vector{"__stack_chk_fail", "Ou3iL1abvng"}, Vector{"__stack_chk_guard", "f7uOxY9mM1U"},
                    Vector{"__cxa_atexit", "tsvEmnenz48"}, Vector{"memmove", "+P6FRGH4LfA"},
                    Vector{"sceKernelGetDirectMemorySize", "pO96TwzOm5E"},
                    Vector{"sceKernelMapDirectMemory", "L-Q3LEjIbgA"},
                    Vector{"scePthreadAttrSetdetachstate", "-Wreprtu0Qs"},
                    Vector{"pthread_create", "OxhIB8LB-PQ"},
                    Vector{"Need_sceLibcInternal", "ZT4ODD2Ts9o"}),
    [](const testing::TestParamInfo<Vector>& info) {
        std::string name = info.param.symbol;
        return name.front() == '_' ? "u" + name : name;
    });

} // namespace
