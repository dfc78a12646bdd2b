#pragma once

// The probe guest program as a boot model, and runs of qm-runner over it.

#include <string>
#include <vector>

#include "boot_tool/elf_reader.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace LoaderTest {

/// The probe program read with the given version and capabilities; its two
/// data imports are data, everything else as the tool's defaults.
BootTool::ElfProgram Probe(unsigned version = 5, std::uint64_t capabilities = 1,
                           const std::string& entry_symbol = {});

/// Writes the boot file into the folder and runs qm-runner on it with
/// --cpu-only, a user folder in the folder and the extra arguments.
QmTest::ProcessResult Run(const QmTest::TempDir& dir, const BootTool::BootModel& model,
                          const std::vector<std::string>& extra = {});

/// Runs qm-runner with exactly these arguments after the program name.
QmTest::ProcessResult RunRunner(const std::vector<std::string>& arguments);

} // namespace LoaderTest
