/*
 * Checks a table of expected fields against a descriptor set in both directions. The set's files
 * are built into a local pool, and every message found, nested ones included, is collected on the
 * way. A first pass looks up each table row in the pool, and a second pass looks up each collected
 * message and field among the rows. Mismatches pile up as text, so one run shows them all; only a
 * set that cannot be read or built ends the check early.
 */
#include "support/schema_fields.h"

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/wire_format.h>

namespace QmTest {

namespace {

namespace pb = google::protobuf;

// Adds a message before its nested ones, at any depth. A map field counts here too: protobuf
// declares its entry type as a nested message, so that type needs rows of its own.
void Messages(const pb::Descriptor* message, std::vector<const pb::Descriptor*>& out) {
    out.push_back(message);
    for (int i = 0; i < message->nested_type_count(); ++i) {
        Messages(message->nested_type(i), out);
    }
}

// Gives the short name, without package or outer message: a field of type qmcoop.Hello yields
// "Hello", one of type uint32 yields "uint32".
std::string TypeName(const pb::FieldDescriptor* field) {
    if (field->message_type() != nullptr) {
        return field->message_type()->name();
    }
    if (field->enum_type() != nullptr) {
        return field->enum_type()->name();
    }
    return field->type_name();
}

std::string LabelName(const pb::FieldDescriptor* field) {
    if (!field->is_repeated()) {
        // A scalar with presence of its own was declared `optional`.
        const bool scalar = field->message_type() == nullptr;
        // Message fields have presence with or without the keyword, so they are "singular" either
        // way. A scalar inside a oneof has presence as well and yields "optional".
        return scalar && field->has_presence() ? "optional" : "singular";
    }
    return field->is_packed() ? "repeated, packed" : "repeated";
}

} // namespace

SchemaCheck CheckSchemaFields(const std::filesystem::path& descriptor_set,
                              std::span<const SchemaField> table, bool absent_messages_allowed) {
    SchemaCheck check;
    std::ifstream in(descriptor_set, std::ios::binary);
    pb::FileDescriptorSet set;
    if (!in || !set.ParseFromIstream(&in)) {
        check.problems.push_back("cannot read the descriptor set " + descriptor_set.string());
        return check;
    }
    // The pool owns the descriptors that `messages` points to, so it must live through both
    // passes. The result holds only strings and counts and can outlive it.
    pb::DescriptorPool pool;
    std::vector<const pb::Descriptor*> messages;
    for (const auto& file : set.file()) {
        // BuildFile needs a file's imports in the pool already, so the set has to contain them,
        // ahead of the files that use them.
        const pb::FileDescriptor* built = pool.BuildFile(file);
        if (built == nullptr) {
            check.problems.push_back("cannot build " + file.name());
            return check;
        }
        for (int i = 0; i < built->message_type_count(); ++i) {
            Messages(built->message_type(i), messages);
        }
    }

    std::map<std::string, std::set<std::string>> rows;
    for (const SchemaField& row : table) {
        // The entry is made even for a row without a field, so that the second pass finds a
        // message without fields listed.
        auto& listed = rows[row.message];
        if (row.field != nullptr) {
            listed.insert(row.field);
        }
        const pb::Descriptor* message = pool.FindMessageTypeByName(row.message);
        if (message == nullptr) {
            if (!absent_messages_allowed) {
                check.problems.push_back(std::string("no message ") + row.message);
            }
            continue;
        }
        // Must come before the lookup by name, which needs a field name that is not null.
        if (row.field == nullptr) {
            if (message->field_count() != 0) {
                check.problems.push_back(std::string(row.message) + " has fields");
            }
            continue;
        }
        const pb::FieldDescriptor* field = message->FindFieldByName(row.field);
        if (field == nullptr) {
            check.problems.push_back(std::string(row.message) + " has no field " + row.field);
            continue;
        }
        // Counts rows whose field exists, whether or not the comparisons below succeed. With
        // absent messages allowed, an empty set gives no problems, and only the zero counts show
        // that nothing was compared.
        ++check.fields_checked;
        if (field->number() != row.number) {
            check.problems.push_back(std::string(row.message) + "." + row.field + " is number " +
                                     std::to_string(field->number()) + ", not " +
                                     std::to_string(row.number));
        }
        // The type on the wire, packing considered: a repeated uint32 gives 2 when packed and 0
        // when not.
        const int wire = static_cast<int>(pb::internal::WireFormat::WireTypeForField(field));
        if (wire != row.wire_type) {
            check.problems.push_back(std::string(row.message) + "." + row.field + " has wire type " +
                                     std::to_string(wire) + ", not " +
                                     std::to_string(row.wire_type));
        }
        if (row.type != nullptr && TypeName(field) != row.type) {
            check.problems.push_back(std::string(row.message) + "." + row.field + " is of type " +
                                     TypeName(field) + ", not " + row.type);
        }
        if (row.label != nullptr && LabelName(field) != row.label) {
            check.problems.push_back(std::string(row.message) + "." + row.field + " is " +
                                     LabelName(field) + ", not " + row.label);
        }
    }
    // The other direction: finds what the schema has and the table does not mention.
    for (const pb::Descriptor* message : messages) {
        const auto listed = rows.find(message->full_name());
        if (listed == rows.end()) {
            check.problems.push_back("message " + message->full_name() + " has no rows");
            continue;
        }
        ++check.messages_checked;
        for (int i = 0; i < message->field_count(); ++i) {
            if (!listed->second.contains(message->field(i)->name())) {
                check.problems.push_back(message->full_name() + "." + message->field(i)->name() +
                                         " has no row");
            }
        }
    }
    return check;
}

SchemaCheck ExpectSchemaFields(const std::filesystem::path& descriptor_set,
                               std::span<const SchemaField> table, bool absent_messages_allowed) {
    SchemaCheck check = CheckSchemaFields(descriptor_set, table, absent_messages_allowed);
    // ADD_FAILURE does not end the test, so each problem is reported and the caller still gets the
    // counts.
    for (const std::string& problem : check.problems) {
        ADD_FAILURE() << problem;
    }
    return check;
}

} // namespace QmTest
