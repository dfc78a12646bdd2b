#pragma once

// A check of a protobuf schema's field numbers and wire types against a table
// written down from the schema's own description, through the descriptor set
// that protoc writes for the schema (the lite runtime carries no descriptors).

#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace QmTest {

struct SchemaField {
    const char* message;  ///< full name, such as "qmcoop.Hello"
    /// Null in the one row of a message that has no fields.
    const char* field;
    int number;
    int wire_type;  ///< 0 varint, 1 fixed 64, 2 length-delimited (packed included), 5 fixed 32
    /// When set: the declared type, a scalar's name ("uint32", "bytes") or the
    /// short name of a message or enum type.
    const char* type = nullptr;
    /// When set: "singular" (for a scalar or string: implicit presence, no
    /// `optional`), "repeated" or "repeated, packed".
    const char* label = nullptr;
};

struct SchemaCheck {
    std::vector<std::string> problems;
    std::size_t messages_checked = 0;
    std::size_t fields_checked = 0;
};

/// Reads the descriptor set and compares it with the table: every row's field
/// must exist with its number and wire type (and its type and label where the
/// row gives them), and every field of every message of the set must have a
/// row. Rows of messages that the set lacks are problems
/// unless `absent_messages_allowed` (a schema built up over several steps).
SchemaCheck CheckSchemaFields(const std::filesystem::path& descriptor_set,
                              std::span<const SchemaField> table, bool absent_messages_allowed);

/// CheckSchemaFields with every problem reported as a test failure.
SchemaCheck ExpectSchemaFields(const std::filesystem::path& descriptor_set,
                               std::span<const SchemaField> table, bool absent_messages_allowed);

} // namespace QmTest
