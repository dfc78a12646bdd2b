#pragma once

// protoc run on the schema file, the outside check of the co-op encodings.

#include <optional>
#include <string>

namespace CoopWireTest {

/// The bytes `protoc --encode=TYPE` writes for the text form, or empty when
/// protoc refuses it (its message goes to the test log).
std::optional<std::string> ProtocEncode(const std::string& type, const std::string& text);

/// The text form `protoc --decode=TYPE` prints for the bytes, or empty when
/// protoc cannot decode them (its message goes to the test log).
std::optional<std::string> ProtocDecode(const std::string& type, const std::string& bytes);

} // namespace CoopWireTest
