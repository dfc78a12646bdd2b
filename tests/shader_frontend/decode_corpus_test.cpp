// Every instruction of the corpus, assembled by llvm-mc, must decode to the
// opcode, operands and control fields that the assembler's listing names.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "shader_recompiler/frontend/decode.h"
#include "shader_frontend/corpus_listing.h"

namespace Shader::Gcn {
namespace {

using QmTest::ListedInstruction;

std::vector<ListedInstruction> ReadListing(const std::string& name) {
    const char* dir = std::getenv("QM_GCN_CORPUS_DIR");
    return QmTest::ReadListingFile(std::string(dir ? dir : ".") + "/" + name + ".lst");
}

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// The listing split into mnemonic, comma-separated operands and the named
// modifiers that follow them.
struct ParsedText {
    std::string mnemonic;
    std::vector<std::string> operands;
    std::map<std::string, std::string> modifiers; // "offset" -> "16", "glc" -> ""
};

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
        if (c == '[' || c == '(') depth++;
        if (c == ']' || c == ')') depth--;
        if ((c == ' ' || c == '\t') && depth == 0) {
            if (!current.empty()) tokens.push_back(current);
            current.clear();
            continue;
        }
        current += c;
    }
    if (!current.empty()) tokens.push_back(current);
    bool in_operands = true;
    bool target_first = parsed.mnemonic == "exp"; // "exp mrt0 v0, ..." has no comma after the target
    for (std::string token : tokens) {
        if (in_operands) {
            const bool more = token.back() == ',' || target_first;
            target_first = false;
            if (token.back() == ',') token.pop_back();
            parsed.operands.push_back(token);
            in_operands = more;
            continue;
        }
        const auto colon = token.find(':');
        parsed.modifiers[token.substr(0, colon)] =
            colon == std::string::npos ? "" : token.substr(colon + 1);
    }
    // Some operand lists end in modifiers written without a comma before them.
    while (!parsed.operands.empty()) {
        const std::string& last = parsed.operands.back();
        const auto colon = last.find(':');
        if (last.find('[') == std::string::npos && colon != std::string::npos) {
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

// An operand of the listing reduced to what the decoder records: first
// register of a range, negation and absolute value apart.
struct Token {
    std::string value;
    bool neg = false;
    bool abs = false;
    bool sext = false;
};

Token Normalise(std::string text) {
    Token token;
    if (text.rfind("sext(", 0) == 0) {
        token.sext = true;
        text = text.substr(5, text.size() - 6);
    }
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
    if (text == "vcc") text = "vcc_lo";
    if (text == "exec") text = "exec_lo";
    if (!text.empty() && (std::isdigit(static_cast<unsigned char>(text[0])) ||
                          (text[0] == '-' && text.size() > 1 &&
                           std::isdigit(static_cast<unsigned char>(text[1]))))) {
        if (text.find('.') == std::string::npos) {
            text = std::to_string(static_cast<s64>(std::stoll(text, nullptr, 0)));
        }
    }
    token.value = text;
    return token;
}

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
    case OperandField::SignedConstIntPos: return std::to_string(op.code - 128);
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
        return fmt::format("field{}", static_cast<u32>(op.field));
    }
}

bool Has(const ParsedText& p, const char* key) {
    return p.modifiers.contains(key);
}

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
    return fmt::format("param{}", target - 32);
}

// The listing's operands in the assembler's order, rendered from the decoded fields.
std::vector<Token> ExpectedOperands(const GcnInst& inst, std::size_t listed) {
    std::vector<Token> out;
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
        if (inst.opcode != Opcode::S_SETPC_B64) add(inst.dst[0]);
        if (inst.opcode != Opcode::S_GETPC_B64) add(inst.src[0]);
        break;
    case InstEncoding::SOPC:
        add(inst.src[0]), add(inst.src[1]);
        break;
    case InstEncoding::SOPK:
        if (name.find("REG") != std::string::npos) {
            // hwreg(...) stands for the immediate
            if (inst.opcode == Opcode::S_GETREG_B32) add(inst.dst[0]);
            text("hwreg");
            if (inst.src_count > 0) add(inst.src[0]);
        } else {
            add(inst.dst[0]);
            text(std::to_string(inst.control.sopk.simm & 0xFFFF));
        }
        break;
    case InstEncoding::SOPP:
        if (listed > 0) text(std::to_string(inst.control.sopp.simm));
        break;
    case InstEncoding::SMRD:
        add(inst.dst[0]);
        if (inst.src_count > 0) {
            add(inst.src[0], 2);
            if (inst.control.smrd.imm) text(std::to_string(inst.control.smrd.offset));
            else add(inst.src[1]);
        }
        break;
    case InstEncoding::VINTRP:
        add(inst.dst[0]);
        if (inst.opcode == Opcode::V_INTERP_MOV_F32) {
            static const char* kParams[] = {"p10", "p20", "p0", "?"};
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
        if (inst.dst[1].field == OperandField::VccLo) add(inst.dst[1]);
        if (inst.opcode == Opcode::V_MADMK_F32) {
            add(inst.src[0]), add(inst.src[2]), add(inst.src[1]);
            break;
        }
        for (u32 i = 0; i < inst.src_count; ++i) add(inst.src[i]);
        if (inst.opcode == Opcode::V_CNDMASK_B32 || inst.opcode == Opcode::V_ADDC_U32) text("vcc_lo");
        break;
    case InstEncoding::VOPC:
        if (inst.dst[0].field != OperandField::Undefined) add(inst.dst[0]);
        else add(inst.dst[1]);
        add(inst.src[0]), add(inst.src[1]);
        break;
    case InstEncoding::VOP3: {
        const u32 raw = GcnDecodeContext::mapEncodingOp(InstEncoding::VOP3, inst.opcode);
        if (raw < 248) {
            add(inst.dst[1]);
        } else if (inst.opcode != Opcode::V_NOP) {
            add(inst.dst[0]);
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
                             name.find("SWIZZLE") != std::string::npos;
        if (inst.opcode == Opcode::DS_APPEND || inst.opcode == Opcode::DS_CONSUME) {
            add(inst.dst[0]);
            break;
        }
        if (returns) add(inst.dst[0]);
        add(inst.src[0]), add(inst.src[1]), add(inst.src[2]);
        out.resize(std::min(out.size(), listed));
        break;
    }
    case InstEncoding::MUBUF:
    case InstEncoding::MTBUF: {
        const auto& c = inst.control.mubuf;
        add(inst.src[1]);
        if (c.offen || c.idxen || c.addr64) add(inst.src[0]);
        else text("off");
        add(inst.src[2], 4);
        add(inst.src[3]);
        break;
    }
    case InstEncoding::MIMG:
        add(inst.dst[0]), add(inst.src[0]), add(inst.src[2], 4);
        if (name.find("SAMPLE") != std::string::npos || name.find("GATHER") != std::string::npos ||
            name.find("GET_LOD") != std::string::npos) {
            add(inst.src[3], 4);
        }
        break;
    case InstEncoding::EXP:
        text(ExportTarget(inst.control.exp.target));
        for (u32 i = 0; i < 4; ++i) {
            if (inst.control.exp.en & (1u << i)) add(inst.src[i]);
            else text("off");
        }
        break;
    default:
        break;
    }
    return out;
}

u32 SelOf(const std::string& s) {
    static const std::map<std::string, u32> kSel = {{"BYTE_0", 0}, {"BYTE_1", 1}, {"BYTE_2", 2},
                                                    {"BYTE_3", 3}, {"WORD_0", 4}, {"WORD_1", 5},
                                                    {"DWORD", 6}};
    return kSel.at(s);
}

// The named modifiers of the listing against the decoded control fields.
void CheckModifiers(const GcnInst& inst, const ParsedText& p, const std::string& where) {
    const InstControl& c = inst.control;
    switch (inst.encoding) {
    case InstEncoding::VOP3:
        EXPECT_EQ(inst.dst[0].output_modifier.clamp, Has(p, "clamp")) << where;
        {
            const float mul = Has(p, "mul") ? static_cast<float>(Num(p, "mul"))
                              : Has(p, "div") ? 0.5f : 0.0f;
            EXPECT_EQ(inst.dst[0].output_modifier.multiplier, mul) << where;
        }
        break;
    case InstEncoding::VOP3P: {
        EXPECT_EQ(inst.dst[0].output_modifier.clamp, Has(p, "clamp")) << where;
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
        ASSERT_TRUE(inst.src[0].dpp.has_value()) << where;
        const DppOperation& op = *inst.src[0].dpp;
        EXPECT_EQ(op.row_mask, Num(p, "row_mask", 0xF)) << where;
        EXPECT_EQ(op.bank_mask, Num(p, "bank_mask", 0xF)) << where;
        EXPECT_EQ(op.bound_ctrl, Has(p, "bound_ctrl")) << where;
        if (Has(p, "quad_perm")) {
            const std::string& q = p.modifiers.at("quad_perm");
            u32 value = 0;
            for (u32 i = 0, k = 0; i < q.size(); ++i) {
                if (std::isdigit(static_cast<unsigned char>(q[i]))) value |= (q[i] - '0') << (2 * k++);
            }
            EXPECT_EQ(op.ctrl, DppCtrl::DppQuadPerm) << where;
            EXPECT_EQ(op.value, value) << where;
        }
        const std::pair<const char*, DppCtrl> kRows[] = {
            {"row_shl", DppCtrl::DppRowShl}, {"row_shr", DppCtrl::DppRowShr},
            {"row_ror", DppCtrl::DppRowRor}, {"row_mirror", DppCtrl::DppRowMirror},
            {"row_half_mirror", DppCtrl::DppRowHalfMirror}};
        for (const auto& [key, ctrl] : kRows) {
            if (Has(p, key)) {
                EXPECT_EQ(op.ctrl, ctrl) << where;
                EXPECT_EQ(op.value, Num(p, key)) << where;
            }
        }
    }
}

std::string StripSuffix(std::string m) {
    for (const char* suffix : {"_e32", "_e64", "_sdwa", "_dpp"}) {
        if (m.ends_with(suffix)) return m.substr(0, m.size() - std::string_view(suffix).size());
    }
    return m;
}

struct CorpusCase {
    const char* listing;
    // Rewrites the first word of another generation into this one's layout.
    u32 (*repack)(u32 word);
    // Names the other generation gives to this generation's operation.
    std::map<std::string, std::string> renames;
};

u32 Same(u32 word) {
    return word;
}

u32 RepackVop3P(u32 word) {
    return (word & 0x007FFFFF) | 0xCC000000;
}

u32 RepackGfx10Vop3(u32 word) {
    const u32 op = (word >> 16) & 0x3FF;
    return 0xD0000000 | (op & 0x1FF) << 17 | (op >> 9) << 16 | (word & 0xFFFF);
}

class DecodeCorpus : public ::testing::TestWithParam<CorpusCase> {};

TEST_P(DecodeCorpus, MatchesAssemblerListing) {
    const CorpusCase& c = GetParam();
    const auto listing = ReadListing(c.listing);
    ASSERT_FALSE(listing.empty());
    std::set<InstEncoding> families;
    GcnDecodeContext context;
    for (const ListedInstruction& listed : listing) {
        std::vector<u32> words = listed.words;
        const bool packed = words[0] >> 23 == 0x1A7 || (words[0] >> 26) == 0x35;
        if (packed) words[0] = c.repack(words[0]);
        GcnCodeSlice slice(words);
        const std::string where = listed.text;
        GcnInst inst;
        try {
            inst = context.decodeInstruction(slice);
        } catch (const UndecodableShader& e) {
            ADD_FAILURE() << where << ": " << e.what();
            continue;
        }
        families.insert(inst.encoding);
        EXPECT_EQ(inst.length, words.size() * 4) << where;
        EXPECT_TRUE(slice.atEnd()) << where;

        const ParsedText parsed = Parse(listed.text);
        std::string mnemonic = StripSuffix(parsed.mnemonic);
        if (const auto it = c.renames.find(mnemonic); it != c.renames.end()) mnemonic = it->second;
        EXPECT_EQ(Lower(OpcodeName(inst.opcode)), mnemonic) << where;

        const auto expected = ExpectedOperands(inst, parsed.operands.size());
        ASSERT_EQ(expected.size(), parsed.operands.size()) << where;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const Token got = Normalise(parsed.operands[i]);
            // hwreg(...), sendmsg(...) and the wait counters stand for the immediate
            if (expected[i].value == "hwreg" || got.value.find('(') != std::string::npos) {
                EXPECT_TRUE(inst.encoding == InstEncoding::SOPK || inst.encoding == InstEncoding::SOPP)
                    << where;
                continue;
            }
            EXPECT_EQ(expected[i].value, got.value) << where << " operand " << i;
            EXPECT_EQ(expected[i].neg, got.neg) << where << " operand " << i;
            EXPECT_EQ(expected[i].abs, got.abs) << where << " operand " << i;
            EXPECT_EQ(expected[i].sext, got.sext) << where << " operand " << i;
        }
        CheckModifiers(inst, parsed, where);
    }
    if (std::string_view(c.listing) == "bonaire") {
        // every encoding family this generation's assembler writes
        EXPECT_EQ(families.size(), 16u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Listings, DecodeCorpus,
    ::testing::Values(CorpusCase{"bonaire", Same, {{"v_qsad_pk_u16_u8", "v_qsad_u8"}}},
                      CorpusCase{"gfx900", RepackVop3P,
                                 {{"v_cmp_lt_f32", "v_cmps_lt_f32"}, {"v_cmp_eq_f32", "v_cmps_eq_f32"}}},
                      CorpusCase{"gfx1010", RepackGfx10Vop3, {}}),
    [](const auto& info) { return std::string(info.param.listing); });

} // namespace
} // namespace Shader::Gcn
