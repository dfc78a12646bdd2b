#pragma once

// The text forms of IR names for the text formatter, so that "{}" prints
// them in dumps and log messages: types, attributes, patches and opcodes by
// their names, registers as "SGPR3", "VGPR7", "REG2_U32" and register tags
// as "SCC", "GOTO4" and the like. Include this where such a value is
// formatted; the headers of the values themselves stay free of fmt.

#include <string>

#include <fmt/format.h>

#include "shader_recompiler/ir/attribute.h"
#include "shader_recompiler/ir/opcodes.h"
#include "shader_recompiler/ir/reg.h"
#include "shader_recompiler/ir/type.h"

namespace Shader::IR {

std::string NameOf(ScalarReg reg);
std::string NameOf(VectorReg reg);
std::string NameOf(const VirtualReg& reg);
/// The tag's text; a tag without one (Invalid, or a type outside the
/// enumeration) is a broken program and stops the process.
std::string TagText(const RegTag& tag);

} // namespace Shader::IR

namespace Shader::IR::Detail {

inline std::string FormatterText(const RegTag& tag) {
    return TagText(tag);
}
template <typename T>
std::string FormatterText(const T& value) {
    return std::string{NameOf(value)};
}

/// Formats an IR name as its text; width and alignment apply as to strings.
template <typename T>
struct NameFormatter : fmt::formatter<fmt::string_view> {
    auto format(const T& value, fmt::format_context& ctx) const {
        const std::string text = FormatterText(value);
        return fmt::formatter<fmt::string_view>::format(fmt::string_view{text}, ctx);
    }
};

} // namespace Shader::IR::Detail

template <>
struct fmt::formatter<Shader::IR::Type>
    : Shader::IR::Detail::NameFormatter<Shader::IR::Type> {};
template <>
struct fmt::formatter<Shader::IR::Attribute>
    : Shader::IR::Detail::NameFormatter<Shader::IR::Attribute> {};
template <>
struct fmt::formatter<Shader::IR::Patch>
    : Shader::IR::Detail::NameFormatter<Shader::IR::Patch> {};
template <>
struct fmt::formatter<Shader::IR::Opcode>
    : Shader::IR::Detail::NameFormatter<Shader::IR::Opcode> {};
template <>
struct fmt::formatter<Shader::IR::ScalarReg>
    : Shader::IR::Detail::NameFormatter<Shader::IR::ScalarReg> {};
template <>
struct fmt::formatter<Shader::IR::VectorReg>
    : Shader::IR::Detail::NameFormatter<Shader::IR::VectorReg> {};
template <>
struct fmt::formatter<Shader::IR::VirtualReg>
    : Shader::IR::Detail::NameFormatter<Shader::IR::VirtualReg> {};
template <>
struct fmt::formatter<Shader::IR::RegTag>
    : Shader::IR::Detail::NameFormatter<Shader::IR::RegTag> {};
