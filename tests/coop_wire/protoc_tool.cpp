#include "protoc_tool.h"

#include <iostream>

#include "support/process.h"
#include "support/temp_dir.h"

namespace CoopWireTest {

std::optional<std::string> ProtocEncode(const std::string& type, const std::string& text) {
    QmTest::TempDir dir;
    const auto input = dir / "message.txt";
    QmTest::WriteFile(input, text);
    // protoc reads the text form from stdin; the shell only redirects.
    const QmTest::ProcessResult result = QmTest::RunProcess(
        {"/bin/sh", "-c", "exec \"$1\" --proto_path=\"$2\" --encode=\"$3\" qmcoop.proto < \"$4\"",
         "sh", QM_TEST_PROTOC, QM_TEST_PROTO_DIR, type, input.string()});
    if (result.exit_code != 0) {
        std::cerr << "protoc --encode=" << type << " failed: " << result.err << "\n";
        return std::nullopt;
    }
    return result.out;
}

} // namespace CoopWireTest
