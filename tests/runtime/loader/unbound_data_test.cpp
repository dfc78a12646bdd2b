#include <gtest/gtest.h>

#include "probe_fixture.h"

namespace {

// An unbound data import points at a page with no access: reading it is a
// guest fault, reported with the faulting code's guest offset, exit code 3.
TEST(UnboundData, ReadEndsInTheFaultReport) {
    QmTest::TempDir dir;
    const BootTool::ElfProgram program = LoaderTest::Probe(5, 1, "probe_read_unbound");
    const QmTest::ProcessResult r = LoaderTest::Run(dir, program.model);
    EXPECT_EQ(r.exit_code, 3) << r.out << r.err;
    EXPECT_NE(r.out.find("probe: reading an unbound data import\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("Fault: read access to 0x"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" at guest offset 0x"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("probe: calling exit"), std::string::npos);
}

} // namespace
