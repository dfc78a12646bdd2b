#!/usr/bin/env python3
"""Writes the instruction methods of Spirv::Module from the SPIR-V grammar.

The grammar files of the installed SPIR-V headers are the one source of truth
for opcodes and operand layouts. Instructions whose operands need more than a
plain mapping (literals typed by their result, id/literal pairs, sections of
their own) are written by hand in module.cpp and skipped here.

usage: generate_instructions.py GRAMMAR_DIR MODULE_H OUT_HEADER_INC OUT_SOURCE
"""
import json
import keyword
import os
import re
import sys

# Instructions written by hand in module.cpp, with the methods that write them.
# The generator checks that module.h declares each method, so nothing on this
# list can be left unwritten.
HAND_WRITTEN = {
    "OpSourceContinued": ["OpSourceContinued"],
    "OpSource": ["OpSource"],
    "OpSourceExtension": ["OpSourceExtension"],
    "OpName": ["Name"],
    "OpMemberName": ["MemberName"],
    "OpString": ["OpString"],
    "OpModuleProcessed": ["OpModuleProcessed"],
    "OpExtension": ["AddExtension"],
    "OpExtInstImport": ["GetExtInstImport"],
    "OpExtInst": ["ExtInst"],
    "OpMemoryModel": ["SetMemoryModel"],
    "OpEntryPoint": ["AddEntryPoint"],
    "OpExecutionMode": ["AddExecutionMode"],
    "OpExecutionModeId": ["AddExecutionModeId"],
    "OpCapability": ["AddCapability"],
    "OpTypeForwardPointer": ["OpTypeForwardPointer", "OpTypePointer"],
    "OpConstant": ["Constant"],
    "OpSpecConstant": ["SpecConstant"],
    "OpSpecConstantOp": ["OpSpecConstantOp"],
    "OpVariable": ["AddGlobalVariable", "AddLocalVariable"],
    "OpLabel": ["OpLabel", "AddLabel"],
    "OpPhi": ["OpPhi", "DeferredOpPhi", "PatchDeferredPhi"],
    "OpSwitch": ["OpSwitch"],
    "OpDecorate": ["Decorate"],
    "OpMemberDecorate": ["MemberDecorate"],
    "OpDecorateId": ["DecorateId"],
    "OpDecorateString": ["DecorateString"],
    "OpDecorateStringGOOGLE": ["DecorateString"],  # the same opcode
    "OpMemberDecorateString": ["MemberDecorateString"],
    "OpMemberDecorateStringGOOGLE": ["MemberDecorateString"],  # the same opcode
}

# Instructions left out on purpose.
OMITTED = {
    # Decorations are written on their targets; groups would only add indirection.
    "OpDecorationGroup", "OpGroupDecorate", "OpGroupMemberDecorate",
}

SKIPPED_CLASSES = {"@exclude", "Reserved", "Pipe", "Device-Side_Enqueue"}

# Instructions of skipped classes that shaders of this system may still use.
KEPT = {
    "OpReadClockKHR", "OpIsHelperInvocationEXT", "OpBeginInvocationInterlockEXT",
    "OpEndInvocationInterlockEXT", "OpFragmentMaskFetchAMD", "OpFragmentFetchAMD",
    "OpDemoteToHelperInvocation", "OpDemoteToHelperInvocationEXT", "OpTerminateInvocation",
}

EXT_SETS = [
    # (grammar file, import name, method prefix)
    ("extinst.glsl.std.450.grammar.json", "GLSL.std.450", "Op"),
    ("extinst.spv-amd-gcn-shader.grammar.json", "SPV_AMD_gcn_shader", "Op"),
    ("extinst.spv-amd-shader-trinary-minmax.grammar.json", "SPV_AMD_shader_trinary_minmax", "Op"),
    ("extinst.spv-amd-shader-explicit-vertex-parameter.grammar.json",
     "SPV_AMD_shader_explicit_vertex_parameter", "Op"),
    ("extinst.nonsemantic.debugprintf.grammar.json", "NonSemantic.DebugPrintf", "Op"),
]

# Sets whose instructions have no result of their own: their methods take no
# result type and use void.
VOID_RESULT_SETS = {"NonSemantic.DebugPrintf"}

CPP_RESERVED = set(keyword.kwlist) | {
    "default", "operator", "float", "signed", "unsigned", "delete", "template", "or", "and",
    "not", "xor", "union", "register", "volatile", "new", "class", "struct", "int", "char",
    "bool", "double", "long", "short", "void", "switch", "case", "const", "this", "auto",
    "sizeof", "typename", "namespace", "using", "return", "goto", "do", "enum", "inline",
    "bitand", "bitor", "compl", "export", "explicit", "friend", "mutable", "private",
    "protected", "public", "static", "virtual", "true", "false", "id", "result",
}


def snake(name):
    name = name.strip("'").replace("~", "")
    name = re.sub(r"[^0-9A-Za-z]+", " ", name).strip()
    if not name:
        return ""
    name = re.sub(r"([a-z0-9])([A-Z])", r"\1_\2", name)
    name = "_".join(part.lower() for part in name.split())
    if name[0].isdigit():
        name = "v" + name
    if name in CPP_RESERVED:
        name += "_"
    return name


class Param:
    def __init__(self, decl, default, emit, sig):
        self.decl = decl          # e.g. "Id pointer"
        self.default = default    # default text or None
        self.emit = emit          # statements that add the operand
        self.sig = sig            # type text for de-duplication of overloads


def build_params(instruction, kinds):
    params = []
    result_type = False
    has_result = False
    used = {}

    def unique(name):
        base = name or "operand"
        count = used.get(base, 0)
        used[base] = count + 1
        return base if count == 0 else f"{base}_{count}"

    for operand in instruction.get("operands", []):
        kind = operand["kind"]
        quant = operand.get("quantifier", "")
        raw_name = snake(operand.get("name", "")) or snake(kind)
        if kind == "IdResultType":
            result_type = True
            continue
        if kind == "IdResult":
            has_result = True
            continue
        if quant == "*" and "_0" in raw_name:
            # "Member 0 type, member 1 type, ..." and the like name a list.
            raw_name = raw_name.split("_0")[0] + "s"
        name = unique(raw_name)
        category = kinds[kind]["category"]
        if kind in ("IdRef", "IdScope", "IdMemorySemantics"):
            if quant == "":
                params.append(Param(f"Id {name}", None, f"b.Word({name}.value);", "Id"))
            elif quant == "?":
                params.append(Param(f"Id {name}", "{}",
                                    f"if ({name}.IsValid()) b.Word({name}.value);", "Id"))
            else:
                params.append(Param(f"IdList {name}", "{}",
                                    f"for (const Id x : {name}) b.Word(x.value);", "IdList"))
        elif kind in ("LiteralInteger", "LiteralExtInstInteger"):
            if quant == "":
                params.append(Param(f"u32 {name}", None, f"b.Word({name});", "u32"))
            elif quant == "?":
                params.append(Param(f"std::optional<u32> {name}", "std::nullopt",
                                    f"if ({name}) b.Word(*{name});", "optu32"))
            else:
                params.append(Param(f"LiteralList {name}", "{}",
                                    f"for (const u32 x : {name}) b.Word(x);", "LiteralList"))
        elif kind == "LiteralString":
            if quant == "":
                params.append(Param(f"std::string_view {name}", None, f"b.String({name});", "str"))
            elif quant == "?":
                params.append(Param(f"std::optional<std::string_view> {name}", "std::nullopt",
                                    f"if ({name}) b.String(*{name});", "optstr"))
            else:
                return None
        elif category == "ValueEnum":
            cpp = f"spv::{kind}"
            if quant == "":
                params.append(Param(f"{cpp} {name}", None,
                                    f"b.Word(static_cast<u32>({name}));", cpp))
            elif quant == "?":
                params.append(Param(f"std::optional<{cpp}> {name}", "std::nullopt",
                                    f"if ({name}) b.Word(static_cast<u32>(*{name}));", "opt" + cpp))
            else:
                return None
        elif category == "BitEnum":
            cpp = f"spv::{kind}Mask"
            with_params = any("parameters" in e for e in kinds[kind].get("enumerants", []))
            if quant == "":
                params.append(Param(f"{cpp} {name}", None,
                                    f"b.Word(static_cast<u32>({name}));", cpp))
            elif quant == "?":
                params.append(Param(f"std::optional<{cpp}> {name}", "std::nullopt",
                                    f"if ({name}) b.Word(static_cast<u32>(*{name}));", "opt" + cpp))
            else:
                return None
            if with_params:
                extra = unique(name + "_operands")
                params.append(Param(f"OperandList {extra}", "{}",
                                    f"for (const Operand& x : {extra}) b.Word(x.word);",
                                    "OperandList"))
        else:
            return None  # pairs and context-dependent literals are hand-written

    # A parameter with a default may not be followed by one without.
    seen_required = False
    for p in reversed(params):
        if p.default is None:
            seen_required = True
        elif seen_required:
            p.default = None
    return result_type, has_result, params


def method(name, result_type, has_result, params, body_start, body_end):
    args = []
    if result_type:
        args.append("Id result_type")
    args.extend(p.decl for p in params)
    ret = "Id" if has_result else "void"
    decl_args = []
    if result_type:
        decl_args.append("Id result_type")
    for p in params:
        decl_args.append(p.decl + (f" = {p.default}" if p.default is not None else ""))
    decl = f"    {ret} {name}({', '.join(decl_args)});\n"
    lines = [f"{ret} Module::{name}({', '.join(args)}) {{\n", body_start]
    if result_type:
        lines.append("    b.Word(result_type.value);\n")
    if has_result:
        lines.append("    b.Result();\n")
    for p in params:
        lines.append(f"    {p.emit}\n")
    lines.append(body_end.format(ret="return b.Finish();" if has_result else "b.Finish();"))
    lines.append("}\n\n")
    return decl, "".join(lines)


def check_hand_written(core, header):
    """Every hand-written instruction has its methods in module.h, and every
    listed name is an instruction of the grammar."""
    grammar_names = {ins["opname"] for ins in core["instructions"]}
    problems = []
    for opname, methods in HAND_WRITTEN.items():
        if opname not in grammar_names:
            problems.append(f"{opname} is on the hand-written list but not in the grammar")
        for m in methods:
            if not re.search(r"\b" + re.escape(m) + r"\(", header):
                problems.append(f"{opname}: module.h declares no {m}()")
    for opname in OMITTED:
        if opname not in grammar_names:
            problems.append(f"{opname} is on the omitted list but not in the grammar")
    if problems:
        raise SystemExit("generate_instructions.py: " + "; ".join(problems))


def main():
    grammar_dir, module_h, out_inc, out_cpp = sys.argv[1:5]
    core = json.load(open(os.path.join(grammar_dir, "spirv.core.grammar.json")))
    kinds = {k["kind"]: k for k in core["operand_kinds"]}
    check_hand_written(core, open(module_h).read())
    decls = []
    defs = []
    names = set()
    for ins in core["instructions"]:
        opname = ins["opname"]
        if opname in HAND_WRITTEN or opname in OMITTED or opname in names:
            continue
        if ins["class"] in SKIPPED_CLASSES and opname not in KEPT:
            continue
        built = build_params(ins, kinds)
        if built is None:
            raise SystemExit(f"generate_instructions.py: no mapping for the operands of {opname}; "
                             "write it by hand or omit it on purpose")
        result_type, has_result, params = built
        if ins["class"] == "Type-Declaration" or (
                ins["class"] == "Constant-Creation" and not opname.startswith("OpSpec")):
            section = "Section::Dedup"
        elif ins["class"] == "Constant-Creation":
            section = "Section::Declarations"
        else:
            section = "Section::Code"
        start = f"    Builder b(*this, {section}, spv::Op::{opname});\n"
        d, s = method(opname, result_type, has_result, params, start, "    {ret}\n")
        decls.append(d)
        defs.append(s)
        names.add(opname)

    for file_name, import_name, prefix in EXT_SETS:
        path = os.path.join(grammar_dir, file_name)
        if not os.path.exists(path):
            continue
        grammar = json.load(open(path))
        void_result = import_name in VOID_RESULT_SETS
        for ins in grammar["instructions"]:
            name = prefix + ins["opname"]
            if name in names:
                raise SystemExit(f"name clash: {name}")
            params = []  # (declaration, operand expression)
            lists = []
            ok = True
            used = {}
            for operand in ins.get("operands", []):
                quant = operand.get("quantifier", "")
                if operand["kind"] != "IdRef" or quant not in ("", "?", "*"):
                    ok = False
                    break
                base = snake(operand.get("name", "")) or ("arguments" if quant == "*" else "operand")
                count = used.get(base, 0)
                used[base] = count + 1
                pname = base if count == 0 else f"{base}_{count}"
                if quant == "*":
                    params.append((f"IdList {pname}", None))
                    lists.append(pname)
                else:
                    params.append((f"Id {pname}", pname))
            if not ok or (lists and params[-1][1] is not None):
                continue
            decl_args = ([] if void_result else ["Id result_type"]) + [d for d, _ in params]
            args = ", ".join(decl_args)
            default_args = ", ".join(
                decl_args[:-1] + [decl_args[-1] + " = {}"] if lists else decl_args)
            decls.append(f"    Id {name}({default_args});\n")
            result_type = "OpTypeVoid()" if void_result else "result_type"
            singles = ", ".join(e for _, e in params if e is not None)
            body = [f"Id Module::{name}({args}) {{\n"]
            if lists:
                body.append(f"    std::vector<Id> operands{{{singles}}};\n")
                for l in lists:
                    body.append(f"    operands.insert(operands.end(), {l}.begin(), {l}.end());\n")
                body.append(f"    return ExtInst({result_type}, GetExtInstImport(\"{import_name}\"), "
                            f"{ins['opcode']}u, operands);\n}}\n\n")
            else:
                body.append(f"    return ExtInst({result_type}, GetExtInstImport(\"{import_name}\"), "
                            f"{ins['opcode']}u, {{{singles}}});\n}}\n\n")
            defs.append("".join(body))
            names.add(name)

    with open(out_inc, "w") as f:
        f.write("// Generated from the SPIR-V grammar by generate_instructions.py.\n")
        f.writelines(decls)
    with open(out_cpp, "w") as f:
        f.write("// Generated from the SPIR-V grammar by generate_instructions.py.\n")
        f.write('#include "shader_recompiler/backend/spirv/builder/module.h"\n\n')
        f.write('#include "shader_recompiler/backend/spirv/builder/builder_internal.h"\n\n')
        f.write("namespace Spirv {\n\n")
        f.writelines(defs)
        f.write("} // namespace Spirv\n")


if __name__ == "__main__":
    main()
