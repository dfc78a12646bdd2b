// Compares a decoded instruction with llvm-mc's listing text of the same
// words: operands, modifiers, the immediates of the scalar program-flow
// instructions and the fields the decoder derives.

#include "shader_frontend/listing_check.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace Shader::Gcn::Listing {

// Checks one decoded instruction against the line of assembler text printed for the same words.
// CheckAgainstListing drives it: Parse splits the text into mnemonic, operands and modifiers,
// ExpectedOperands renders the operands that the decoded fields imply, and Normalise brings the
// listed ones to the same spelling so the two lists can be compared pair by pair. Immediates,
// buffer formats, modifiers and derived control fields follow, the last of these worked out from
// the operation's name instead of the text. Mismatches are reported as gtest failures, and nothing
// but constant lookup tables lives on between calls.
std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// The commas decide what is an operand. In "v_add_i32_e64 v0, s[4:5], v1, v2 clamp" the tokens up
// to v2 are operands, since the token before each of them ends in a comma; v2 has none, so clamp
// starts the modifiers. The text must hold a mnemonic: on a blank string substr throws
// std::out_of_range.
ParsedText Parse(const std::string& text) {
    ParsedText parsed;
    std::size_t pos = text.find_first_not_of(" \t");
    const std::size_t end = text.find_first_of(" \t", pos);
    parsed.mnemonic = text.substr(pos, end - pos);
    std::string rest = end == std::string::npos ? "" : text.substr(end);
    // Tokens separated by spaces at bracket depth 0; a trailing comma joins operands.
    std::vector<std::string> tokens;
    std::string current;
    int depth = 0;
    for (char c : rest) {
        // The depth keeps "hwreg(HW_REG_MODE, 0, 4)" in one token although it has spaces inside.
        if (c == '[' || c == '(') depth++;
        if (c == ']' || c == ')') depth--;
        if ((c == ' ' || c == '\t') && depth == 0) {
            if (!current.empty()) tokens.push_back(current);
            current.clear();
            continue;
        }
        current += c;
    }
    // The last token has no blank after it, so the loop has not stored it yet.
    if (!current.empty()) tokens.push_back(current);
    bool in_operands = true;
    bool target_first = parsed.mnemonic == "exp"; // "exp mrt0 v0, ..." has no comma after the target
    for (std::string token : tokens) {
        if (in_operands) {
            // Empty tokens are never stored, so back() is valid. The first token is taken as an
            // operand whatever it is; if it was a modifier, the loop at the end moves it over.
            const bool more = token.back() == ',' || target_first;
            target_first = false;
            if (token.back() == ',') token.pop_back();
            parsed.operands.push_back(token);
            in_operands = more;
            continue;
        }
        // Only the first colon splits: "offset:16" becomes offset with value 16, and a bare word
        // such as "clamp" is stored with an empty value, so its presence is what counts.
        const auto colon = token.find(':');
        parsed.modifiers[token.substr(0, colon)] =
            colon == std::string::npos ? "" : token.substr(colon + 1);
    }
    // Some operand lists end in modifiers written without a comma before them.
    while (!parsed.operands.empty()) {
        const std::string& last = parsed.operands.back();
        const auto colon = last.find(':');
        // A range such as s[4:5] has a colon too, so a bracket marks the token as a register and
        // ends the stripping. quad_perm:[0,1,2,3] has both and is let through by its prefix.
        const bool bracketed = last.find('[') != std::string::npos &&
                               last.rfind("quad_perm:", 0) != 0; // a register range
        if (!bracketed && colon != std::string::npos) {
            // The map entry has to be written before pop_back, because last refers to the element
            // being removed.
            parsed.modifiers[last.substr(0, colon)] = last.substr(colon + 1);
            parsed.operands.pop_back();
        } else if (last == "clamp" || last == "done" || last == "vm" || last == "gds" ||
                   last == "row_mirror" || last == "row_half_mirror") {
            parsed.modifiers[last] = "";
            parsed.operands.pop_back();
        } else {
            break;
        }
    }
    return parsed;
}

namespace {

// An operand of the listing reduced to what the decoder records: first
// register of a range, negation and absolute value apart.
struct Token {
    // Spelled as Render spells it, with a range cut to its first register and integers in decimal,
    // since the comparison is a plain string match.
    std::string value;
    bool neg = false;
    bool abs = false;
    bool sext = false;
};

// Peels the decorations from the outside in, so the order of the steps matters. "-|v[2:3]|" first
// loses the minus (neg), then the bars (abs), and the range v[2:3] then becomes v2. Before that,
// "sext(v1)" drops its five leading characters and the closing bracket, which makes six.
Token Normalise(std::string text) {
    Token token;
    if (text.rfind("sext(", 0) == 0) {
        token.sext = true;
        text = text.substr(5, text.size() - 6);
    }
    // A minus counts as a modifier only before a register or a bar. In "-1" or "-0.5" it belongs
    // to the constant, and Render prints it there as well.
    if (text.size() > 1 && text[0] == '-' && (text[1] == 'v' || text[1] == 's' || text[1] == '|')) {
        token.neg = true;
        text = text.substr(1);
    }
    if (text.size() > 2 && text.front() == '|' && text.back() == '|') {
        token.abs = true;
        text = text.substr(1, text.size() - 2);
    }
    if ((text[0] == 'v' || text[0] == 's') && text.size() > 2 && text[1] == '[') {
        text = text.substr(0, 1) + text.substr(2, text.find(':') - 2);
    }
    // A 64-bit pair is recorded by its low half, so the name of the whole pair is turned into that
    // of the low half.
    if (text == "vcc") text = "vcc_lo";
    if (text == "exec") text = "exec_lo";
    if (!text.empty() && (std::isdigit(static_cast<unsigned char>(text[0])) ||
                          (text[0] == '-' && text.size() > 1 &&
                           std::isdigit(static_cast<unsigned char>(text[1]))))) {
        if (text.find('.') == std::string::npos) {
            // Base 0 reads hexadecimal and decimal alike: 0x12345678 becomes 305419896, the form
            // Render gives a literal. Text with a point, such as 0.5, is left as it is.
            text = std::to_string(static_cast<s64>(std::stoll(text, nullptr, 0)));
        }
    }
    token.value = text;
    return token;
}

// Some fields count scalar registers in groups, and scale turns the group number into a register
// number. A buffer resource with code 3 and scale 4 starts at s12. Vector registers are never
// scaled.
std::string Render(const InstOperand& op, u32 scale = 1) {
    switch (op.field) {
    case OperandField::ScalarGPR:
        return fmt::format("s{}", op.code * scale);
    case OperandField::VectorGPR:
        return fmt::format("v{}", op.code);
    case OperandField::VccLo: return "vcc_lo";
    case OperandField::VccHi: return "vcc_hi";
    case OperandField::M0: return "m0";
    case OperandField::ExecLo: return "exec_lo";
    case OperandField::ExecHi: return "exec_hi";
    case OperandField::ConstZero: return "0";
    // Code 129 is 1 and code 192 is 64; zero has a field of its own.
    case OperandField::SignedConstIntPos: return std::to_string(op.code - 128);
    // The cast keeps the subtraction signed: code 193 gives -1, where unsigned arithmetic would
    // wrap to a huge number.
    case OperandField::SignedConstIntNeg: return std::to_string(192 - static_cast<s32>(op.code));
    case OperandField::ConstFloatPos_0_5: return "0.5";
    case OperandField::ConstFloatNeg_0_5: return "-0.5";
    case OperandField::ConstFloatPos_1_0: return "1.0";
    case OperandField::ConstFloatNeg_1_0: return "-1.0";
    case OperandField::ConstFloatPos_2_0: return "2.0";
    case OperandField::ConstFloatNeg_2_0: return "-2.0";
    case OperandField::ConstFloatPos_4_0: return "4.0";
    case OperandField::ConstFloatNeg_4_0: return "-4.0";
    case OperandField::LiteralConst: return std::to_string(op.code);
    default:
        // A field without a spelling still yields text, so it appears in the failure message as a
        // mismatch instead of dropping out of the list.
        return fmt::format("field{}", static_cast<u32>(op.field));
    }
}

bool Has(const ParsedText& p, const char* key) {
    return p.modifiers.contains(key);
}

// The fallback covers both a missing modifier and one printed without a value. Base 0 accepts 0xf
// as well as 15; a value that does not start with a number makes stoul throw.
u32 Num(const ParsedText& p, const char* key, u32 fallback = 0) {
    const auto it = p.modifiers.find(key);
    return it == p.modifiers.end() || it->second.empty()
               ? fallback
               : static_cast<u32>(std::stoul(it->second, nullptr, 0));
}

std::string ExportTarget(u32 target) {
    if (target < 8) return fmt::format("mrt{}", target);
    if (target == 8) return "mrtz";
    if (target == 9) return "null";
    if (target >= 12 && target < 16) return fmt::format("pos{}", target - 12);
    // Parameters start at 32, so target 33 is param1, just as 13 is pos1 in the line above.
    return fmt::format("param{}", target - 32);
}

// The listing's operands in the assembler's order, rendered from the decoded fields.
std::vector<Token> ExpectedOperands(const GcnInst& inst, std::size_t listed) {
    std::vector<Token> out;
    // Copies the input modifiers along with the text, because the listing prints them on the
    // operand itself.
    const auto add = [&](const InstOperand& op, u32 scale = 1) {
        Token t;
        t.value = Render(op, scale);
        t.neg = op.input_modifier.neg;
        t.abs = op.input_modifier.abs;
        t.sext = op.input_modifier.sext;
        out.push_back(t);
    };
    const auto text = [&](std::string s) { out.push_back(Token{std::move(s)}); };
    const std::string name{OpcodeName(inst.opcode)};
    switch (inst.encoding) {
    case InstEncoding::SOP2:
        add(inst.dst[0]), add(inst.src[0]), add(inst.src[1]);
        break;
    case InstEncoding::SOP1:
        // s_setpc_b64 and s_rfe_b64 only read their register
        if (inst.opcode != Opcode::S_SETPC_B64 && inst.opcode != Opcode::S_RFE_B64) add(inst.dst[0]);
        // s_getpc_b64 only writes its register, and its format row has no source.
        if (inst.opcode != Opcode::S_GETPC_B64) add(inst.src[0]);
        break;
    case InstEncoding::SOPC:
        add(inst.src[0]), add(inst.src[1]);
        break;
    case InstEncoding::SOPK:
        // The register operand changes sides: s_getreg_b32 prints its destination before hwreg,
        // while the setreg forms print what they write after it.
        if (name.find("REG") != std::string::npos) {
            // hwreg(...) stands for the immediate
            if (inst.opcode == Opcode::S_GETREG_B32) add(inst.dst[0]);
            text("hwreg");
            if (inst.src_count > 0) add(inst.src[0]);
            // s_setreg_b32 reads the register its SDST field names
            if (inst.opcode == Opcode::S_SETREG_B32) add(inst.dst[0]);
        } else {
            add(inst.dst[0]);
            // The mask gives the unsigned 16-bit form, so an immediate of -1 compares as 65535,
            // which is how a listed 0xffff comes out of Normalise.
            text(std::to_string(inst.control.sopk.simm & 0xFFFF));
        }
        break;
    case InstEncoding::SOPP:
        // Operations such as s_endpgm print no immediate although the word has the field, so the
        // listing decides whether one is expected.
        if (listed > 0) text(std::to_string(inst.control.sopp.simm));
        break;
    case InstEncoding::SMRD:
        if (inst.dst_count > 0) add(inst.dst[0]); // s_dcache_inv has no operands
        if (inst.src_count > 0) {
            // The base is a register pair and its field counts pairs: code 2 stands for s[4:5].
            // The offset is either the immediate or the register in src[1], as the imm bit says.
            add(inst.src[0], 2);
            if (inst.control.smrd.imm) text(std::to_string(inst.control.smrd.offset));
            else add(inst.src[1]);
        }
        break;
    case InstEncoding::VINTRP:
        add(inst.dst[0]);
        if (inst.opcode == Opcode::V_INTERP_MOV_F32) {
            static const char* kParams[] = {"p10", "p20", "p0", "?"};
            // This operation's source code picks an interpolation parameter and not a register;
            // the mask keeps the index inside the four entries.
            text(kParams[inst.src[0].code & 3]);
        } else {
            add(inst.src[0]);
        }
        text(fmt::format("attr{}.{}", static_cast<u32>(inst.control.vintrp.attr),
                         "xyzw"[inst.control.vintrp.attr_chan]));
        break;
    case InstEncoding::VOP1:
        if (inst.opcode != Opcode::V_NOP) add(inst.dst[0]), add(inst.src[0]);
        break;
    case InstEncoding::VOP2:
        add(inst.dst[0]);
        // The field is tested and not dst_count, since v_add_i32_e32 records vcc in dst[1] while
        // its dst_count stays 1.
        if (inst.dst[1].field == OperandField::VccLo) add(inst.dst[1]);
        if (inst.opcode == Opcode::V_MADMK_F32) {
            // The decoder appends the literal K as the third source, but v_madmk_f32 prints it
            // between the other two, hence the order 0, 2, 1.
            add(inst.src[0]), add(inst.src[2]), add(inst.src[1]);
            break;
        }
        for (u32 i = 0; i < inst.src_count; ++i) add(inst.src[i]);
        if (inst.opcode == Opcode::V_CNDMASK_B32 || inst.opcode == Opcode::V_ADDC_U32 ||
            inst.opcode == Opcode::V_SUBB_U32 || inst.opcode == Opcode::V_SUBBREV_U32) {
            text("vcc_lo"); // the implicit carry in
        }
        break;
    case InstEncoding::VOPC:
        if (inst.dst[0].field != OperandField::Undefined) add(inst.dst[0]);
        else add(inst.dst[1]);
        add(inst.src[0]), add(inst.src[1]);
        break;
    case InstEncoding::VOP3: {
        const u32 raw = GcnDecodeContext::mapEncodingOp(InstEncoding::VOP3, inst.opcode);
        // Raw numbers below 248 are the compares, which fill VOP3's numbering from 0 just as they
        // fill VOPC's 248 rows. Their result is a scalar mask, held in dst[1].
        if (raw < 248) {
            add(inst.dst[1]);
        } else if (inst.opcode != Opcode::V_NOP) {
            add(inst.dst[0]);
            // VOP3B operations write a scalar beside the vector result, as in "v_add_i32_e64 v0,
            // s[4:5], v1, v2", where dst[0] is v0 and dst[1] is s4.
            if (IsVop3BEncoding(inst.opcode)) add(inst.dst[1]);
        }
        // The format rows give the carry-less adds a third source that the word does not have.
        const bool carry_less = inst.opcode == Opcode::V_ADD_I32 || inst.opcode == Opcode::V_SUB_I32 ||
                                inst.opcode == Opcode::V_SUBREV_I32;
        for (u32 i = 0; i < (carry_less ? 2 : inst.src_count); ++i) add(inst.src[i]);
        break;
    }
    case InstEncoding::VOP3P:
        add(inst.dst[0]);
        for (u32 i = 0; i < inst.src_count; ++i) {
            add(inst.src[i]);
            out.back().neg = false; // printed as neg_lo:[...]
        }
        break;
    case InstEncoding::DS: {
        const bool returns = name.find("READ") != std::string::npos ||
                             name.find("RTN") != std::string::npos ||
                             name.find("SWIZZLE") != std::string::npos ||
                             inst.opcode == Opcode::DS_ORDERED_COUNT;
        if (inst.opcode == Opcode::DS_APPEND || inst.opcode == Opcode::DS_CONSUME) {
            add(inst.dst[0]);
            break;
        }
        if (returns) add(inst.dst[0]);
        add(inst.src[0]), add(inst.src[1]), add(inst.src[2]);
        // Operations differ in how many of the address and two data registers they use, so all
        // three are added and the list is cut to the listing's length. For these operations the
        // count check can therefore fail only when the listing has more operands than were built
        // here.
        out.resize(std::min(out.size(), listed));
        break;
    }
    case InstEncoding::MUBUF:
    case InstEncoding::MTBUF: {
        // MTBUF is read through the mubuf view as well, so the fields used here must sit at the
        // same bits in both.
        const auto& c = inst.control.mubuf;
        // The data register is src[1] for loads and stores alike and is printed first, ahead of
        // the address in src[0]. Without an address mode the address is printed as off.
        add(inst.src[1]);
        if (c.offen || c.idxen || c.addr64) add(inst.src[0]);
        else text("off");
        add(inst.src[2], 4);
        add(inst.src[3]);
        break;
    }
    case InstEncoding::MIMG:
        add(inst.dst[0]), add(inst.src[0]), add(inst.src[2], 4);
        // Only operations that filter or query a level of detail take a sampler, in src[3]. Like
        // the resource it is counted in groups of four: code 4 is s[16:19].
        if (name.find("SAMPLE") != std::string::npos || name.find("GATHER") != std::string::npos ||
            name.find("GET_LOD") != std::string::npos) {
            add(inst.src[3], 4);
        }
        break;
    case InstEncoding::EXP:
        text(ExportTarget(inst.control.exp.target));
        for (u32 i = 0; i < 4; ++i) {
            // Bit i of the mask enables component i, so a mask of 5 prints registers for the first
            // and third and off for the others.
            if (inst.control.exp.en & (1u << i)) add(inst.src[i]);
            else text("off");
        }
        break;
    default:
        break;
    }
    // An encoding the switch does not handle leaves the list empty, so any operand in its listing
    // fails the count check.
    return out;
}

u32 SelOf(const std::string& s) {
    static const std::map<std::string, u32> kSel = {{"BYTE_0", 0}, {"BYTE_1", 1}, {"BYTE_2", 2},
                                                    {"BYTE_3", 3}, {"WORD_0", 4}, {"WORD_1", 5},
                                                    {"DWORD", 6}};
    // An unknown selector name throws std::out_of_range, so it cannot pass for byte 0.
    return kSel.at(s);
}

// The named modifiers of the listing against the decoded control fields.
void CheckModifiers(const GcnInst& inst, const ParsedText& p, const std::string& where) {
    const InstControl& c = inst.control;
    switch (inst.encoding) {
    case InstEncoding::VOP3:
        EXPECT_EQ(inst.dst[0].output_modifier.clamp, Has(p, "clamp")) << where;
        {
            // mul:2 gives 2, mul:4 gives 4, div:2 gives 0.5, and no output modifier is recorded as
            // 0, not as 1.
            const float mul = Has(p, "mul") ? static_cast<float>(Num(p, "mul"))
                              : Has(p, "div") ? 0.5f : 0.0f;
            EXPECT_EQ(inst.dst[0].output_modifier.multiplier, mul) << where;
        }
        break;
    case InstEncoding::VOP3P: {
        EXPECT_EQ(inst.dst[0].output_modifier.clamp, Has(p, "clamp")) << where;
        // Reads a list such as [0,1] into one value per source, {0, 1, fallback}, and a modifier
        // that is not printed gives the fallback throughout. Each lane is a single digit, and v
        // has room for three.
        const auto lanes = [&](const char* key, u32 fallback) {
            std::vector<u32> v(3, fallback);
            const auto it = p.modifiers.find(key);
            if (it != p.modifiers.end()) {
                std::string s = it->second.substr(1, it->second.size() - 2);
                for (std::size_t i = 0, k = 0; i < s.size(); ++i) {
                    if (std::isdigit(static_cast<unsigned char>(s[i]))) v[k++] = s[i] - '0';
                }
            }
            return v;
        };
        const auto neg_lo = lanes("neg_lo", 0), neg_hi = lanes("neg_hi", 0);
        // The fallbacks differ because op_sel_hi is left out of the text when all its bits are
        // set, whereas op_sel is left out when all are clear.
        const auto op_sel = lanes("op_sel", 0), op_sel_hi = lanes("op_sel_hi", 1);
        for (u32 i = 0; i < inst.src_count; ++i) {
            EXPECT_EQ(inst.src[i].input_modifier.neg, neg_lo[i] != 0) << where << " src" << i;
            EXPECT_EQ(inst.src[i].input_modifier.neg_hi, neg_hi[i] != 0) << where << " src" << i;
            EXPECT_EQ(inst.src[i].op_sel, op_sel[i] != 0) << where << " src" << i;
            // mix operations print no op_sel_hi when it is all zero
            const bool mix = inst.opcode >= Opcode::V_MAD_MIX_F32;
            EXPECT_EQ(inst.src[i].op_sel_hi, mix ? Has(p, "op_sel_hi") && op_sel_hi[i] != 0
                                                 : op_sel_hi[i] != 0)
                << where << " src" << i;
        }
        break;
    }
    case InstEncoding::DS:
        if (Has(p, "offset") && p.modifiers.at("offset").find('(') != std::string::npos) {
            // a swizzle pattern printed by name; its bits are the offset fields
        } else if (Has(p, "offset")) {
            // A single offset is 16 bits wide with offset0 as the low byte: bytes 1 and 2 read as
            // 0x201. When neither form is printed, the branch below expects both bytes to be 0.
            EXPECT_EQ(c.ds.offset0 | c.ds.offset1 << 8, Num(p, "offset")) << where;
        } else {
            EXPECT_EQ(c.ds.offset0, Num(p, "offset0")) << where;
            EXPECT_EQ(c.ds.offset1, Num(p, "offset1")) << where;
        }
        EXPECT_EQ(c.ds.gds != 0, Has(p, "gds")) << where;
        break;
    case InstEncoding::MUBUF:
    case InstEncoding::MTBUF:
        EXPECT_EQ(c.mubuf.offset, Num(p, "offset")) << where;
        EXPECT_EQ(c.mubuf.offen != 0, Has(p, "offen")) << where;
        EXPECT_EQ(c.mubuf.idxen != 0, Has(p, "idxen")) << where;
        EXPECT_EQ(c.mubuf.glc != 0, Has(p, "glc")) << where;
        EXPECT_EQ(c.mubuf.slc != 0, Has(p, "slc")) << where;
        if (inst.encoding == InstEncoding::MUBUF) {
            EXPECT_EQ(c.mubuf.addr64 != 0, Has(p, "addr64")) << where;
        }
        break;
    case InstEncoding::MIMG:
        EXPECT_EQ(c.mimg.dmask, Num(p, "dmask")) << where;
        EXPECT_EQ(c.mimg.unorm != 0, Has(p, "unorm")) << where;
        EXPECT_EQ(c.mimg.glc != 0, Has(p, "glc")) << where;
        EXPECT_EQ(c.mimg.da != 0, Has(p, "da")) << where;
        break;
    case InstEncoding::EXP:
        EXPECT_EQ(c.exp.done != 0, Has(p, "done")) << where;
        EXPECT_EQ(c.exp.vm != 0, Has(p, "vm")) << where;
        EXPECT_EQ(c.exp.compr != 0, Has(p, "compr")) << where;
        break;
    default:
        break;
    }
    if (p.mnemonic.ends_with("_sdwa")) {
        // A listing with the _sdwa suffix must print src0_sel, as at() throws otherwise. The
        // second source and destination selectors are optional, since not every operation has
        // those operands.
        EXPECT_EQ(inst.src[0].sdwa_sel, SelOf(p.modifiers.at("src0_sel"))) << where;
        if (Has(p, "src1_sel")) {
            EXPECT_EQ(inst.src[1].sdwa_sel, SelOf(p.modifiers.at("src1_sel"))) << where;
        }
        if (Has(p, "dst_sel")) {
            EXPECT_EQ(inst.dst[0].sdwa_sel, SelOf(p.modifiers.at("dst_sel"))) << where;
            static const std::map<std::string, u32> kUnused = {
                {"UNUSED_PAD", 0}, {"UNUSED_SEXT", 1}, {"UNUSED_PRESERVE", 2}};
            EXPECT_EQ(inst.dst[0].sdwa_dst_unused, kUnused.at(p.modifiers.at("dst_unused"))) << where;
            EXPECT_EQ(inst.dst[0].output_modifier.clamp, Has(p, "clamp")) << where;
        }
    }
    if (p.mnemonic.ends_with("_dpp")) {
        // The assertion guards the dereference below. It leaves only this function when it fails,
        // so the caller still goes on to the derived fields.
        ASSERT_TRUE(inst.src[0].dpp.has_value()) << where;
        const DppOperation& op = *inst.src[0].dpp;
        // Masks are left out of the text when all four bits are set, hence the fallback of 0xF.
        EXPECT_EQ(op.row_mask, Num(p, "row_mask", 0xF)) << where;
        EXPECT_EQ(op.bank_mask, Num(p, "bank_mask", 0xF)) << where;
        // Compared by presence alone, whatever value the listing prints after the colon.
        EXPECT_EQ(op.bound_ctrl, Has(p, "bound_ctrl")) << where;
        if (Has(p, "quad_perm")) {
            const std::string& q = p.modifiers.at("quad_perm");
            u32 value = 0;
            for (u32 i = 0, k = 0; i < q.size(); ++i) {
                // Each digit takes two bits, the first one lowest: [0,1,2,3] packs to 0xE4 and
                // [3,2,1,0] to 0x1B.
                if (std::isdigit(static_cast<unsigned char>(q[i]))) value |= (q[i] - '0') << (2 * k++);
            }
            EXPECT_EQ(op.ctrl, DppCtrl::DppQuadPerm) << where;
            EXPECT_EQ(op.value, value) << where;
        }
        const std::pair<const char*, DppCtrl> kRows[] = {
            {"row_shl", DppCtrl::DppRowShl}, {"row_shr", DppCtrl::DppRowShr},
            {"row_ror", DppCtrl::DppRowRor}, {"row_mirror", DppCtrl::DppRowMirror},
            {"row_half_mirror", DppCtrl::DppRowHalfMirror}};
        // The mirror forms print no amount, so Num returns 0 and the decoder's value must be 0 for
        // them.
        for (const auto& [key, ctrl] : kRows) {
            if (Has(p, key)) {
                EXPECT_EQ(op.ctrl, ctrl) << where;
                EXPECT_EQ(op.value, Num(p, key)) << where;
            }
        }
    }
}

// The 16-bit immediate that hwreg(...), sendmsg(...) and the wait counters of
// the listing stand for, or -1 when the text holds none of them.
s64 ListedImmediate(const std::string& text) {
    std::smatch m;
    static const std::map<std::string, u32> kHwRegs = {
        {"HW_REG_MODE", 1},     {"HW_REG_STATUS", 2},    {"HW_REG_TRAPSTS", 3},
        {"HW_REG_HW_ID", 4},    {"HW_REG_GPR_ALLOC", 5}, {"HW_REG_LDS_ALLOC", 6},
        {"HW_REG_IB_STS", 7}};
    static const std::regex hwreg(R"(hwreg\((\w+)(?:,\s*(\d+),\s*(\d+))?\))");
    if (std::regex_search(text, m, hwreg)) {
        const auto id = kHwRegs.find(m[1].str());
        // A register without a known name may be written as a number; any other word makes stoul
        // throw.
        const u32 reg = id != kHwRegs.end() ? id->second : static_cast<u32>(std::stoul(m[1].str()));
        const u32 offset = m[2].matched ? static_cast<u32>(std::stoul(m[2].str())) : 0;
        const u32 size = m[3].matched ? static_cast<u32>(std::stoul(m[3].str())) : 32;
        // The register number takes the low six bits, the offset starts at bit 6 and the size less
        // one at bit 11. hwreg(HW_REG_MODE, 0, 4) gives 1 | 3 << 11 = 0x1801; without offset and
        // size the whole 32 bits are meant, which gives 0xF801.
        return reg | offset << 6 | (size - 1) << 11;
    }
    static const std::map<std::string, u32> kMessages = {
        {"MSG_INTERRUPT", 1}, {"MSG_GS", 2}, {"MSG_GS_DONE", 3}, {"MSG_SYSMSG", 15}};
    static const std::map<std::string, u32> kOps = {
        {"GS_OP_NOP", 0}, {"GS_OP_CUT", 1}, {"GS_OP_EMIT", 2}, {"GS_OP_EMIT_CUT", 3},
        {"SYSMSG_OP_ECC_ERR_INTERRUPT", 1}, {"SYSMSG_OP_REG_RD", 2},
        {"SYSMSG_OP_HOST_TRAP_ACK", 3}, {"SYSMSG_OP_TTRACE_PC", 4}};
    static const std::regex sendmsg(R"(sendmsg\((\w+)(?:,\s*(\w+)(?:,\s*(\d+))?)?\))");
    if (std::regex_search(text, m, sendmsg)) {
        // The message is in the low bits, the operation starts at bit 4 and the stream at bit 8:
        // sendmsg(MSG_GS, GS_OP_EMIT, 1) gives 2 | 2 << 4 | 1 << 8 = 0x122.
        u32 value = kMessages.at(m[1].str());
        if (m[2].matched) value |= kOps.at(m[2].str()) << 4;
        if (m[3].matched) value |= static_cast<u32>(std::stoul(m[3].str())) << 8;
        return value;
    }
    static const std::regex counter(R"((vmcnt|expcnt|lgkmcnt)\((\d+)\))");
    // A counter missing from the text stands at its maximum, which waits for nothing. vmcnt(0)
    // alone therefore gives 0 | 7 << 4 | 15 << 8 = 0xF70.
    u32 vm = 0xF, exp = 0x7, lgkm = 0xF;
    bool any = false;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), counter);
         it != std::sregex_iterator(); ++it) {
        const u32 n = static_cast<u32>(std::stoul((*it)[2].str()));
        const std::string name = (*it)[1].str();
        (name == "vmcnt" ? vm : name == "expcnt" ? exp : lgkm) = n;
        any = true;
    }
    if (any) return vm | exp << 4 | lgkm << 8;
    // Zero is a real immediate, as when all three counters are 0, so absence needs a value outside
    // the 16-bit range.
    return -1;
}

// dfmt and nfmt of a listing's format:[...] (1 and 0 when it prints none).
std::pair<u32, u32> ListedFormat(const ParsedText& p) {
    // The position in each array is the encoded value, so entries must not be reordered.
    // BUF_DATA_FORMAT_32 with BUF_NUM_FORMAT_FLOAT reads as {4, 7}.
    static const char* const kData[] = {
        "INVALID", "8", "16", "8_8", "32", "16_16", "10_11_11", "11_11_10", "10_10_10_2",
        "2_10_10_10", "8_8_8_8", "32_32", "16_16_16_16", "32_32_32", "32_32_32_32", "RESERVED_15"};
    static const char* const kNum[] = {"UNORM", "SNORM", "USCALED", "SSCALED",
                                       "UINT",  "SINT",  "SNORM_OGL", "FLOAT"};
    u32 dfmt = 1, nfmt = 0;
    const auto it = p.modifiers.find("format");
    if (it == p.modifiers.end()) return {dfmt, nfmt};
    std::string list = it->second.substr(1, it->second.size() - 2);
    std::stringstream items(list);
    std::string item;
    while (std::getline(items, item, ',')) {
        // Each item is tried against both arrays, so the halves may come in either order, and a
        // half that is not printed keeps its default.
        for (u32 i = 0; i < std::size(kData); ++i) {
            if (item == std::string("BUF_DATA_FORMAT_") + kData[i]) dfmt = i;
        }
        for (u32 i = 0; i < std::size(kNum); ++i) {
            if (item == std::string("BUF_NUM_FORMAT_") + kNum[i]) nfmt = i;
        }
    }
    return {dfmt, nfmt};
}

bool EndsWith(const std::string& s, std::string_view suffix) {
    // The length test comes first because the subtraction would wrap for a string shorter than the
    // suffix.
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Components a buffer access's name moves.
u32 Components(const std::string& name) {
    // A name with none of these endings moves one component, as BUFFER_LOAD_DWORD does. The
    // leading underscore keeps _X from matching a name that ends in DWORDX or ATOMIC_ADD_X2.
    for (const auto& [suffix, n] : {std::pair{"_XYZW", 4u}, {"_XYZ", 3u}, {"_XY", 2u}, {"_X", 1u},
                                    {"DWORDX2", 2u}, {"DWORDX3", 3u}, {"DWORDX4", 4u}}) {
        if (EndsWith(name, suffix)) return n;
    }
    return 1;
}

// The control fields the decoder derives, from the operation's name.
void CheckDerivedFields(const GcnInst& inst, const std::string& where) {
    const std::string name{OpcodeName(inst.opcode)};
    const InstControl& c = inst.control;
    const auto has = [&](const char* part) { return name.find(part) != std::string::npos; };
    switch (inst.encoding) {
    case InstEncoding::SMRD:
        if (has("LOAD")) {
            const auto x = name.find("DWORDX");
            // The count is the number after DWORDX, six characters on: S_LOAD_DWORDX16 gives 16,
            // and a plain DWORD gives 1.
            const u32 count = x == std::string::npos ? 1 : std::stoul(name.substr(x + 6));
            EXPECT_EQ(c.smrd.count, count) << where << " count";
        }
        break;
    case InstEncoding::DS: {
        // The two patterns exclude each other, so a DS_READ2ST64_B32 must have stride64 set and
        // dual clear.
        const bool dual = std::regex_match(name, std::regex(R"(DS_(READ|WRITE|WRXCHG)2_.*)"));
        const bool st64 = std::regex_match(name, std::regex(R"(DS_(READ|WRITE|WRXCHG)2ST64_.*)"));
        const bool byte = name == "DS_WRITE_B8" || name == "DS_READ_I8" || name == "DS_READ_U8";
        const bool half = name == "DS_WRITE_B16" || name == "DS_READ_I16" || name == "DS_READ_U16";
        const std::string type = name.substr(name.rfind('_') + 1);
        // The type is the part after the last underscore. A signed 64-bit type is left out on
        // purpose of the checks: it counts as a qword and must not set sign.
        const bool signed32 = type == "I32" || type == "I16" || type == "I8";
        const bool word32 = type == "B32" || type == "U32" || signed32 || type == "B8" ||
                            type == "U8" || type == "B16" || type == "U16" ||
                            name == "DS_CONSUME" || name == "DS_APPEND" ||
                            name == "DS_ORDERED_COUNT";
        const bool word64 = type == "B64" || type == "U64" || type == "I64";
        EXPECT_EQ(c.ds.dual != 0, dual) << where << " dual";
        EXPECT_EQ(c.ds.stride64 != 0, st64) << where << " stride64";
        EXPECT_EQ(c.ds.relative != 0, has("_SRC2_")) << where << " relative";
        EXPECT_EQ(c.ds.sign != 0, signed32) << where << " sign";
        EXPECT_EQ(c.ds.byte != 0, byte) << where << " byte";
        EXPECT_EQ(c.ds.short_ != 0, half) << where << " short";
        // The narrow types are in word32 as well, so they are taken out again here: DS_READ_I8
        // sets byte and sign but not dword.
        EXPECT_EQ(c.ds.dword != 0, word32 && !byte && !half) << where << " dword";
        EXPECT_EQ(c.ds.qword != 0, word64) << where << " qword";
        break;
    }
    case InstEncoding::MUBUF: {
        // Whole-dword accesses are described by num_dwords with size 0, byte and short ones by
        // size in bytes with num_dwords 0. BUFFER_LOAD_DWORDX3 expects count 3, size 0 and 3
        // dwords.
        u32 count = 0, size = 0, dwords = 0;
        const bool sized = has("FORMAT") || has("DWORD") || has("BYTE") || has("SHORT") ||
                           has("ATOMIC");
        if (has("FORMAT") || has("DWORD")) {
            count = dwords = Components(name);
        } else if (has("BYTE")) {
            count = 1, size = 1;
        } else if (has("SHORT")) {
            count = 1, size = 2;
        } else if (has("ATOMIC")) {
            count = dwords = EndsWith(name, "_X2") ? 2 : 1;
        }
        // Operations that move no data by their name are not compared.
        if (sized) {
            EXPECT_EQ(c.mubuf.count, count) << where << " count";
            EXPECT_EQ(c.mubuf.size, size) << where << " size";
            EXPECT_EQ(c.mubuf.num_dwords, dwords) << where << " num_dwords";
        }
        break;
    }
    case InstEncoding::MTBUF:
        EXPECT_EQ(c.mtbuf.count, Components(name)) << where << " count";
        break;
    case InstEncoding::MIMG: {
        // Samples and gathers: one modifier per suffix after the stem.
        u32 mods = 0;
        // The numbers are the lengths of the two stems. Other image operations keep 0 and must
        // have no modifier.
        const std::size_t stem = name.rfind("IMAGE_SAMPLE", 0) == 0    ? 12
                                 : name.rfind("IMAGE_GATHER4", 0) == 0 ? 13
                                                                        : 0;
        if (stem != 0) {
            // The rest starts with an underscore, so the first part is empty and matches nothing.
            // Whole parts are compared, which keeps C, CL and CD apart: _C_D_CL_O gives four
            // separate flags.
            std::stringstream parts(name.substr(stem));
            std::string part;
            while (std::getline(parts, part, '_')) {
                if (part == "L") mods |= MimgLod;
                if (part == "B") mods |= MimgBias;
                if (part == "CL") mods |= MimgLodClamp;
                if (part == "D") mods |= MimgDerivative;
                if (part == "CD") mods |= MimgCoarseDerivative;
                if (part == "LZ") mods |= MimgLevel0;
                if (part == "C") mods |= MimgPcf;
                if (part == "O") mods |= MimgOffsets;
            }
        }
        EXPECT_EQ(c.mimg.mod, mods) << where << " mod";
        break;
    }
    default:
        break;
    }
}


} // namespace

// Removes at most one encoding suffix, so v_add_i32_e64 becomes v_add_i32, and a mnemonic without
// one comes back unchanged.
std::string StripSuffix(std::string m) {
    for (const char* suffix : {"_e32", "_e64", "_sdwa", "_dpp"}) {
        if (m.ends_with(suffix)) return m.substr(0, m.size() - std::string_view(suffix).size());
    }
    return m;
}

// The where text is added to the failure messages, so it should identify the instruction. The
// listing has to belong to the same words as inst, because its suffix and operand count steer
// which checks are made.
void CheckAgainstListing(const GcnInst& inst, const std::string& text, const std::string& where) {
    const ParsedText parsed = Parse(text);
    const auto expected = ExpectedOperands(inst, parsed.operands.size());
    // A difference in count ends the whole check here, which keeps the index below valid for both
    // lists.
    ASSERT_EQ(expected.size(), parsed.operands.size()) << where;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Token got = Normalise(parsed.operands[i]);
        // hwreg(...), sendmsg(...) and the wait counters stand for the immediate
        if (expected[i].value == "hwreg" || got.value.find('(') != std::string::npos) {
            EXPECT_TRUE(inst.encoding == InstEncoding::SOPK || inst.encoding == InstEncoding::SOPP)
                << where;
            // Normalise has already removed sext(...), so a bracket left in the token means a
            // symbolic immediate. Its value is compared after the loop.
            continue;
        }
        EXPECT_EQ(expected[i].value, got.value) << where << " operand " << i;
        EXPECT_EQ(expected[i].neg, got.neg) << where << " operand " << i;
        EXPECT_EQ(expected[i].abs, got.abs) << where << " operand " << i;
        EXPECT_EQ(expected[i].sext, got.sext) << where << " operand " << i;
    }
    // The whole text is searched and not just the operands, because Parse files later wait
    // counters under the modifiers when no comma joins them. SOPP immediates are read through the
    // sopk view too, and the mask undoes sign extension, as 0xF801 would otherwise read as
    // negative.
    if (const s64 immediate = ListedImmediate(text); immediate >= 0) {
        EXPECT_EQ(static_cast<u32>(inst.control.sopk.simm) & 0xFFFF, static_cast<u32>(immediate))
            << where << " immediate";
    }
    if (inst.encoding == InstEncoding::MTBUF) {
        const auto [dfmt, nfmt] = ListedFormat(parsed);
        EXPECT_EQ(inst.control.mtbuf.dfmt, dfmt) << where << " dfmt";
        EXPECT_EQ(inst.control.mtbuf.nfmt, nfmt) << where << " nfmt";
    }
    CheckModifiers(inst, parsed, where);
    CheckDerivedFields(inst, where);
}

} // namespace Shader::Gcn::Listing
