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

struct NameFormatter : fmt::formatter<fmt::string_view> {
    template <typename Context>
    auto FormatName(const std::string& name, Context& ctx) const {
        return fmt::formatter<fmt::string_view>::format(fmt::string_view{name}, ctx);
    }
};

} // namespace Shader::IR::Detail

template <>
struct fmt::formatter<Shader::IR::Type> : Shader::IR::Detail::NameFormatter {
    auto format(Shader::IR::Type value, format_context& ctx) const {
        return FormatName(Shader::IR::NameOf(value), ctx);
    }
};

template <>
struct fmt::formatter<Shader::IR::Attribute> : Shader::IR::Detail::NameFormatter {
    auto format(Shader::IR::Attribute value, format_context& ctx) const {
        return FormatName(Shader::IR::NameOf(value), ctx);
    }
};

template <>
struct fmt::formatter<Shader::IR::Patch> : Shader::IR::Detail::NameFormatter {
    auto format(Shader::IR::Patch value, format_context& ctx) const {
        return FormatName(Shader::IR::NameOf(value), ctx);
    }
};

template <>
struct fmt::formatter<Shader::IR::Opcode> : Shader::IR::Detail::NameFormatter {
    auto format(Shader::IR::Opcode value, format_context& ctx) const {
        return FormatName(std::string{Shader::IR::NameOf(value)}, ctx);
    }
};

template <>
struct fmt::formatter<Shader::IR::ScalarReg> : Shader::IR::Detail::NameFormatter {
    auto format(Shader::IR::ScalarReg value, format_context& ctx) const {
        return FormatName(Shader::IR::NameOf(value), ctx);
    }
};

template <>
struct fmt::formatter<Shader::IR::VectorReg> : Shader::IR::Detail::NameFormatter {
    auto format(Shader::IR::VectorReg value, format_context& ctx) const {
        return FormatName(Shader::IR::NameOf(value), ctx);
    }
};

template <>
struct fmt::formatter<Shader::IR::VirtualReg> : Shader::IR::Detail::NameFormatter {
    auto format(const Shader::IR::VirtualReg& value, format_context& ctx) const {
        return FormatName(Shader::IR::NameOf(value), ctx);
    }
};

template <>
struct fmt::formatter<Shader::IR::RegTag> : Shader::IR::Detail::NameFormatter {
    auto format(const Shader::IR::RegTag& value, format_context& ctx) const {
        return FormatName(Shader::IR::TagText(value), ctx);
    }
};
