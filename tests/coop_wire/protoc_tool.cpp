/*
 * Encoding and decoding share one helper that saves the input to a temporary file, runs protoc on
 * it and returns the captured output, or nullopt on a non-zero exit.
 */
#include "protoc_tool.h"

#include <iostream>

#include "support/process.h"
#include "support/temp_dir.h"

namespace CoopWireTest {

namespace {

// protoc reads its input from stdin; the shell only redirects.
std::optional<std::string> RunProtoc(const std::string& mode, const std::string& type,
                                     const std::string& input_bytes) {
    QmTest::TempDir dir;
    const auto input = dir / "input";
    QmTest::WriteFile(input, input_bytes);
    // The values travel as positional parameters, so spaces or quotes in a path are not parsed as
    // script. The extra "sh" fills $0, which makes protoc $1; mode "encode" with type
    // "qmcoop.Entry" gives $3 as "--encode=qmcoop.Entry".
    const QmTest::ProcessResult result = QmTest::RunProcess(
        {"/bin/sh", "-c", "exec \"$1\" --proto_path=\"$2\" \"$3\" qmcoop.proto < \"$4\"", "sh",
         QM_TEST_PROTOC, QM_TEST_PROTO_DIR, "--" + mode + "=" + type, input.string()});
    // A shell that cannot open the input or start protoc also exits non-zero and ends up here.
    if (result.exit_code != 0) {
        std::cerr << "protoc --" << mode << "=" << type << " failed: " << result.err << "\n";
        return std::nullopt;
    }
    return result.out;
}

} // namespace

std::optional<std::string> ProtocEncode(const std::string& type, const std::string& text) {
    return RunProtoc("encode", type, text);
}

std::optional<std::string> ProtocDecode(const std::string& type, const std::string& bytes) {
    return RunProtoc("decode", type, bytes);
}

} // namespace CoopWireTest
