/*
 * Hands SPIR-V modules to the command line tools through files in a temporary folder. Validating
 * and disassembling share one helper, which writes the words, runs the tool and returns its exit
 * code with its standard output followed by its error output. Assembling goes the other way, from
 * text to words read back from the tool's output file.
 */
#include "support/spirv_tools.h"

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "support/process.h"
#include "support/temp_dir.h"

namespace SpirvTest {

namespace {

ToolResult RunTool(const char* env, const char* fallback, std::vector<std::string> args,
                   const std::vector<u32>& words) {
    QmTest::TempDir dir;
    const auto path = dir / "module.spv";
    {
        // The inner scope closes the stream, so the whole module is in the file before the tool
        // opens it.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(words.data()),
                  static_cast<std::streamsize>(words.size() * sizeof(u32)));
    }
    const char* tool = std::getenv(env);
    // An environment variable that is set but empty counts as unset. The program goes first, the
    // module's path last, after the options.
    args.insert(args.begin(), tool && tool[0] ? tool : fallback);
    args.push_back(path.string());
    const auto result = QmTest::RunProcess(args);
    return {result.exit_code, result.out + result.err};
}

} // namespace

ToolResult Validate(const std::vector<u32>& words) {
    return RunTool("QM_SPIRV_VAL", "/usr/bin/spirv-val", {"--target-env", "vulkan1.3"}, words);
}

ToolResult Disassemble(const std::vector<u32>& words, bool raw_ids) {
    return RunTool("QM_SPIRV_DIS", "/usr/bin/spirv-dis",
                   raw_ids ? std::vector<std::string>{"--raw-id"} : std::vector<std::string>{},
                   words);
}

Assembled Assemble(const std::string& text) {
    QmTest::TempDir dir;
    const auto source = dir / "module.spvasm";
    const auto binary = dir / "module.spv";
    QmTest::WriteFile(source, text);
    const char* tool = std::getenv("QM_SPIRV_AS");
    // Numeric ids keep their value, so %5 in the text is id 5 in the words.
    const auto result = QmTest::RunProcess({tool && tool[0] ? tool : "/usr/bin/spirv-as",
                                            "--target-env", "vulkan1.3", "--preserve-numeric-ids",
                                            "-o", binary.string(), source.string()});
    Assembled out;
    out.output = result.out + result.err;
    // On failure the words stay empty and `output` holds what the tool printed.
    if (result.exit_code != 0) {
        return out;
    }
    const std::string bytes = QmTest::ReadFile(binary);
    // Counts whole words only: 22 bytes give 5 words, and the copy leaves out the last 2 bytes.
    out.words.resize(bytes.size() / sizeof(u32));
    std::memcpy(out.words.data(), bytes.data(), out.words.size() * sizeof(u32));
    return out;
}

} // namespace SpirvTest
