#!/usr/bin/env python3
"""Writes the decoder sweep: every row of the GCN opcode table that llvm-mc
assembles, with the words llvm-mc gives it and llvm-mc's own listing text.

For every row the sweep writes one instruction per operand shape from the row's
name and types, tries further operand widths until llvm-mc takes one, and
records the listing. Rows are assembled for bonaire; packed math (VOP3P) and
the SDWA and DPP forms of VOP1, VOP2 and VOPC for gfx900. One-word vector rows
that bonaire lacks are assembled for gfx900 and VOP3 rows that bonaire lacks for
gfx1010, when that generation numbers the operation as this table does or its
opcode field can be rewritten to this table's number (one-word encodings keep
every other field in place).

A row that llvm-mc rejects only with an operand error is a missing template and
fails the build. A row that llvm-mc does not know for bonaire under its name must
be on NOT_ON_BONAIRE below, with the reason; the build fails when the two
disagree, so the coverage is pinned.

usage: generate_sweep.py OPCODES_INC LLVM_MC OUT_INC
"""
import os
import re
import subprocess
import sys
import tempfile

# Names llvm-mc gives to operations of this table.
RENAMES = {
    "bonaire": {
        "V_QSAD_U8": "v_qsad_pk_u16_u8",
        "V_MQSAD_U8": "v_mqsad_pk_u16_u8",
        # The same opcode: gfx6 calls it buffer_wbinvl1_sc, gfx7 buffer_wbinvl1_vol.
        "BUFFER_WBINVL1_SC": "buffer_wbinvl1_vol",
    },
    "gfx900": {
        "V_ADD_I32": "v_add_co_u32",
        "V_SUB_I32": "v_sub_co_u32",
        "V_SUBREV_I32": "v_subrev_co_u32",
        "V_ADDC_U32": "v_addc_co_u32",
        "V_SUBB_U32": "v_subb_co_u32",
        "V_SUBBREV_U32": "v_subbrev_co_u32",
    },
    "gfx1010": {},
}

# Rows that llvm-mc-14 does not assemble for bonaire, under their name or the
# renames above, and that no other generation supplies in this table's layout.
UNKNOWN_TO_LLVM = "llvm-mc-14 knows no such instruction"
NO_E64 = "llvm-mc-14 has no VOP3 form of it"
LATER_VOP3_FORM = ("VOP3 form of a later generation's operation; gfx8 and later write VOP3 "
                   "with another bit layout")
NOT_ON_BONAIRE = {
    ("SOP1", "S_MOV_FED_B32"): UNKNOWN_TO_LLVM,
    ("SOP1", "S_MOV_REGRD_B32"): UNKNOWN_TO_LLVM,
    ("SOPK", "S_GETREG_REGRD_B32"): UNKNOWN_TO_LLVM,
    ("VOP1", "V_MOV_FED_B32"): UNKNOWN_TO_LLVM,
    ("VOP3", "V_MOV_FED_B32"): UNKNOWN_TO_LLVM,
    ("MUBUF", "BUFFER_ATOMIC_RSUB"): UNKNOWN_TO_LLVM,
    ("MUBUF", "BUFFER_ATOMIC_RSUB_X2"): UNKNOWN_TO_LLVM,
    ("DS", "DS_CONDXCHG32_RTN_B128"): UNKNOWN_TO_LLVM,
    ("VOP3", "V_MADAK_F32"): NO_E64,
    ("VOP3", "V_MADMK_F32"): NO_E64,
    ("VOP3", "V_READFIRSTLANE_B32"): NO_E64,
    ("VOP3", "V_READLANE_B32"): NO_E64,
    ("VOP3", "V_WRITELANE_B32"): NO_E64,
    ("VOP3", "V_ADD_F16"): LATER_VOP3_FORM,
    ("VOP3", "V_CEIL_F16"): LATER_VOP3_FORM,
    ("VOP3", "V_CMP_EQ_U16"): LATER_VOP3_FORM,
    ("VOP3", "V_CMP_GE_U16"): LATER_VOP3_FORM,
    ("VOP3", "V_CMP_GT_U16"): LATER_VOP3_FORM,
    ("VOP3", "V_CMP_LE_U16"): LATER_VOP3_FORM,
    ("VOP3", "V_CMP_LT_U16"): LATER_VOP3_FORM,
    ("VOP3", "V_CMP_NE_U16"): LATER_VOP3_FORM,
    ("VOP3", "V_CVT_F16_I16"): LATER_VOP3_FORM,
    ("VOP3", "V_CVT_F16_U16"): LATER_VOP3_FORM,
    ("VOP3", "V_CVT_I16_F16"): LATER_VOP3_FORM,
    ("VOP3", "V_CVT_U16_F16"): LATER_VOP3_FORM,
    ("VOP3", "V_EXP_F16"): LATER_VOP3_FORM,
    ("VOP3", "V_FLOOR_F16"): LATER_VOP3_FORM,
    ("VOP3", "V_FREXP_EXP_I16_F16"): LATER_VOP3_FORM,
    ("VOP3", "V_FREXP_MANT_F16"): LATER_VOP3_FORM,
    ("VOP3", "V_LDEXP_F16"): LATER_VOP3_FORM,
    ("VOP3", "V_LOG_F16"): LATER_VOP3_FORM,
    ("VOP3", "V_MAC_F16"): LATER_VOP3_FORM,
    ("VOP3", "V_MAX_F16"): LATER_VOP3_FORM,
    ("VOP3", "V_MIN_F16"): LATER_VOP3_FORM,
    ("VOP3", "V_MUL_F16"): LATER_VOP3_FORM,
    ("VOP3", "V_MUL_LO_U16"): LATER_VOP3_FORM,
    ("VOP3", "V_RCP_F16"): LATER_VOP3_FORM,
    ("VOP3", "V_RNDNE_F16"): LATER_VOP3_FORM,
    ("VOP3", "V_RSQ_F16"): LATER_VOP3_FORM,
    ("VOP3", "V_SQRT_F16"): LATER_VOP3_FORM,
    ("VOP3", "V_SUBREV_F16"): LATER_VOP3_FORM,
    ("VOP3", "V_SUB_F16"): LATER_VOP3_FORM,
    ("VOP3", "V_TRUNC_F16"): LATER_VOP3_FORM,
}

# llvm-mc errors that mean "no such instruction here", not "wrong operands".
UNKNOWN_ERRORS = (
    "invalid instruction",
    "instruction not supported on this GPU",
    "e64 variant of this instruction is not supported",
    "e32 variant of this instruction is not supported",
    "sdwa variant of this instruction is not supported",
    "dpp variant of this instruction is not supported",
)

ROW_RE = re.compile(r"^QM_GCN_OP\((\w+), (\d+), (\w+), (\w+), (\d+), (\w+), (\w+)\)")
FORM_RE = re.compile(r"^QM_GCN_VOP3_FORM\((\d+), (\w+), (\w+), (\d+), (\w+), (\w+)\)")

WIDE = {"Uint64", "Sint64", "Float64"}
FLOAT = {"Float16", "Float32", "Float64"}


class Row:
    def __init__(self, enc, raw, name, cat, nsrc, st, dt, vop3_form=False):
        self.enc, self.raw, self.name = enc, raw, name
        self.cat, self.nsrc, self.st, self.dt = cat, nsrc, st, dt
        self.vop3_form = vop3_form

    @property
    def decodes(self):
        return self.st != "Undefined" and self.dt != "Undefined"

    def key(self):
        return (self.enc, self.raw)


def read_rows(path):
    rows = []
    for line in open(path):
        m = ROW_RE.match(line)
        if m:
            enc, raw, name, cat, nsrc, st, dt = m.groups()
            rows.append(Row(enc, int(raw), name, cat, int(nsrc), st, dt))
            continue
        m = FORM_RE.match(line)
        if m:
            raw, name, cat, nsrc, st, dt = m.groups()
            rows.append(Row("VOP3", int(raw), name, cat, int(nsrc), st, dt, vop3_form=True))
    return rows


def one_word_form(row):
    """The one-word encoding of a VOP3 form row."""
    if row.raw < 248:
        return "VOPC"
    if 256 <= row.raw <= 315:
        return "VOP2"
    return "VOP1"


# ---------------------------------------------------------------------------
# Operand text


def sreg(base, n):
    if n == 1:
        return f"s{base}"
    return f"s[{base}:{base + n - 1}]"


def vreg(base, n):
    if n == 1:
        return f"v{base}"
    return f"v[{base}:{base + n - 1}]"


def width(t):
    return 2 if t in WIDE else 1


def alternatives(first, options=(1, 2)):
    return [first] + [w for w in options if w != first]


def combos(slots):
    """Every choice of one width per slot, the first choices first."""
    result = [[]]
    for options in slots:
        result = [r + [w] for w in options for r in result]
    # order: fewest departures from the first choices first
    def departures(c):
        return sum(1 for i, w in enumerate(c) if w != slots[i][0])
    result.sort(key=departures)
    return result


def mnemonic(row, target):
    return RENAMES[target].get(row.name, row.name.lower())


# ---------------------------------------------------------------------------
# Templates by encoding. Each returns the candidate lines, best first.


def scalar_ops(m, slots, make):
    return [make(m, c) for c in combos(slots)]


def sop2(row, m):
    if row.name == "S_CBRANCH_G_FORK":
        return [f"{m} s[4:5], s[8:9]"]
    d, s = width(row.dt), width(row.st)
    slots = [alternatives(d), alternatives(s), alternatives(s)]
    return scalar_ops(m, slots,
                      lambda m, c: f"{m} {sreg(2, c[0])}, {sreg(4, c[1])}, {sreg(8, c[2])}")


def sop1(row, m):
    d, s = width(row.dt), width(row.st)
    out = scalar_ops(m, [alternatives(d), alternatives(s)],
                     lambda m, c: f"{m} {sreg(2, c[0])}, {sreg(4, c[1])}")
    out += [f"{m} {sreg(2, w)}" for w in alternatives(d)]
    out += [f"{m} {sreg(4, w)}" for w in alternatives(s)]
    return out


def sopc(row, m):
    s = width(row.st)
    return scalar_ops(m, [alternatives(s), alternatives(s)],
                      lambda m, c: f"{m} {sreg(4, c[0])}, {sreg(8, c[1])}")


HWREGS = ["HW_REG_MODE", "HW_REG_STATUS", "HW_REG_TRAPSTS", "HW_REG_HW_ID",
          "HW_REG_GPR_ALLOC", "HW_REG_LDS_ALLOC", "HW_REG_IB_STS"]


def hwreg(raw):
    return f"hwreg({HWREGS[raw % len(HWREGS)]}, {raw % 7 + 1}, {raw % 5 + 3})"


def sopk(row, m):
    if row.name == "S_GETREG_B32" or row.name == "S_GETREG_REGRD_B32":
        return [f"{m} s2, {hwreg(row.raw)}"]
    if row.name == "S_SETREG_B32":
        return [f"{m} {hwreg(row.raw)}, s4"]
    if row.name == "S_SETREG_IMM32_B32":
        return [f"{m} {hwreg(row.raw)}, 0xaabbccdd"]
    if row.name == "S_CBRANCH_I_FORK":
        return [f"{m} s[4:5], 3"]
    d = width(row.dt)
    return [f"{m} {sreg(2, w)}, 0x{0x1234 + row.raw:x}" for w in alternatives(d)]


def sopp(row, m):
    if row.name == "S_WAITCNT":
        return [f"{m} vmcnt(3) expcnt(2) lgkmcnt(5)"]
    if row.name == "S_SENDMSG":
        return [f"{m} sendmsg(MSG_GS, GS_OP_EMIT, 1)"]
    if row.name == "S_SENDMSGHALT":
        return [f"{m} sendmsg(MSG_GS_DONE, GS_OP_NOP)"]
    return [f"{m} {row.raw % 7 + 1}", m]


def smrd_loads(row, m):
    """(form, candidates): an immediate, a register and a literal offset."""
    count = 1
    mm = re.search(r"DWORDX(\d+)$", row.name)
    if mm:
        count = int(mm.group(1))
    base = {1: 2, 2: 2, 4: 4, 8: 8, 16: 16}[count]
    sbase = "s[8:11]" if "BUFFER" in row.name else "s[6:7]"
    dst = sreg(base, count)
    return [("imm", [f"{m} {dst}, {sbase}, 0x{(row.raw * 4 + 8) & 0xFF:x}"]),
            ("sgpr", [f"{m} {dst}, {sbase}, s20"]),
            ("literal", [f"{m} {dst}, {sbase}, 0x{0x12345 + row.raw:x}"])]


def smrd(row, m):
    if row.name == "S_MEMTIME":
        return [("", [f"{m} s[2:3]"])]
    if row.name == "S_DCACHE_INV" or row.name == "S_DCACHE_INV_VOL":
        return [("", [m])]
    if "LOAD" in row.name:
        return smrd_loads(row, m)
    return [("", [m])]


def vintrp(row, m):
    chan = "xyzw"[row.raw % 4]
    if row.name == "V_INTERP_MOV_F32":
        return [f"{m} v2, p20, attr3.{chan}"]
    return [f"{m} v2, v4, attr{row.raw + 1}.{chan}"]


def vop_sources(row, count, widths):
    regs = [4, 8, 12]
    return [vreg(regs[i], widths[i]) for i in range(count)]


def vop2(row, m, suffix="_e32"):
    name = row.name
    if name == "V_READLANE_B32":
        return [f"{m} s2, v4, s8"]
    if name == "V_WRITELANE_B32":
        return [f"{m} v2, s4, {5 + row.raw}"]
    if name == "V_MADMK_F32":
        return [f"{m} v2, v4, 0x41200000, v8"]
    if name == "V_MADAK_F32":
        return [f"{m} v2, v4, v8, 0x41200000"]
    if name in ("V_ADD_I32", "V_SUB_I32", "V_SUBREV_I32"):
        return [f"{m}{suffix} v2, vcc, v4, v8"]
    if name in ("V_ADDC_U32", "V_SUBB_U32", "V_SUBBREV_U32"):
        return [f"{m}{suffix} v2, vcc, v4, v8, vcc"]
    if name == "V_CNDMASK_B32":
        return [f"{m}{suffix} v2, v4, v8, vcc"]
    d, s = width(row.dt), width(row.st)
    return [f"{m}{suffix} {vreg(2, c[0])}, {vreg(4, c[1])}, {vreg(8, c[2])}"
            for c in combos([alternatives(d), alternatives(s), alternatives(s)])]


def vopc(row, m, suffix="_e32"):
    s = width(row.st)
    return [f"{m}{suffix} vcc, {vreg(4, c[0])}, {vreg(8, c[1])}"
            for c in combos([alternatives(s), alternatives(s)])]


def vop1(row, m, suffix="_e32"):
    if row.name == "V_NOP" or row.name == "V_CLREXCP":
        return [f"{m}{suffix}", m]
    if row.name == "V_READFIRSTLANE_B32":
        return [f"{m} s2, v4"]
    d, s = width(row.dt), width(row.st)
    return [f"{m}{suffix} {vreg(2, c[0])}, {vreg(4, c[1])}"
            for c in combos([alternatives(d), alternatives(s)])]


OMODS = ["mul:2", "mul:4", "div:2"]


def vop3_native(row, m):
    """VOP3 operations without a one-word form."""
    name = row.name
    specials = {
        "V_MQSAD_U32_U8": [f"{m} v[20:23], v[4:5], v8, v[12:15]"],
        "V_QSAD_U8": [f"{m} v[2:3], v[4:5], v8, v[12:13]"],
        "V_MQSAD_U8": [f"{m} v[2:3], v[4:5], v8, v[12:13]"],
        "V_MAD_U64_U32": [f"{m} v[2:3], s[20:21], v4, v8, v[12:13]"],
        "V_MAD_I64_I32": [f"{m} v[2:3], s[20:21], v4, v8, v[12:13]"],
        "V_DIV_SCALE_F32": [f"{m} v2, s[20:21], v4, v8, v12", f"{m} v2, vcc, v4, v8, v12"],
        "V_DIV_SCALE_F64": [f"{m} v[2:3], s[20:21], v[4:5], v[8:9], v[12:13]"],
        "V_TRIG_PREOP_F64": [f"{m} v[2:3], v[4:5], v8"],
        "V_LDEXP_F64": [f"{m} v[2:3], v[4:5], v8"],
        "V_LSHL_B64": [f"{m} v[2:3], v[4:5], v8"],
        "V_LSHR_B64": [f"{m} v[2:3], v[4:5], v8"],
        "V_ASHR_I64": [f"{m} v[2:3], v[4:5], v8"],
        "V_SUB_CO_U32": [f"{m} v2, s20, v4, v8"],
    }
    if name in specials:
        return specials[name]
    d, s = width(row.dt), width(row.st)
    n = row.nsrc
    out = []
    if row.st in FLOAT and row.st != "Float16":
        srcs = vop_sources(row, n, [s] * n)
        mods = list(srcs)
        mods[0] = "-" + mods[0]
        if n > 1:
            mods[1] = f"|{mods[1]}|"
        out.append(f"{m} {vreg(2, d)}, {', '.join(mods)} clamp {OMODS[row.raw % 3]}")
    for c in combos([alternatives(d)] + [alternatives(s)] * n):
        out.append(f"{m} {vreg(2, c[0])}, {', '.join(vop_sources(row, n, c[1:]))}")
    return out


def vop3_form(row, m):
    """The VOP3 form of a one-word operation."""
    name = row.name
    enc = one_word_form(row)
    s, d = width(row.st), width(row.dt)
    floating = row.st in FLOAT and row.st != "Float16"
    out = []
    if enc == "VOPC":
        if floating:
            out.append(f"{m}_e64 s[20:21], -{vreg(4, s)}, |{vreg(8, s)}|")
        out += [f"{m}_e64 s[20:21], {vreg(4, c[0])}, {vreg(8, c[1])}"
                for c in combos([alternatives(s), alternatives(s)])]
        return out
    if enc == "VOP2":
        if name in ("V_ADD_I32", "V_SUB_I32", "V_SUBREV_I32"):
            return [f"{m}_e64 v2, s[20:21], v4, v8"]
        if name in ("V_ADDC_U32", "V_SUBB_U32", "V_SUBBREV_U32"):
            return [f"{m}_e64 v2, s[20:21], v4, v8, s[24:25]"]
        if name == "V_CNDMASK_B32":
            return [f"{m}_e64 v2, v4, v8, s[24:25]"]
        if name in ("V_READLANE_B32", "V_WRITELANE_B32", "V_MADMK_F32", "V_MADAK_F32"):
            return [f"{m}_e64 v2, v4, v8"]
        if floating:
            out.append(f"{m}_e64 {vreg(2, d)}, -{vreg(4, s)}, |{vreg(8, s)}| clamp "
                       f"{OMODS[row.raw % 3]}")
        out += [f"{m}_e64 {vreg(2, c[0])}, {vreg(4, c[1])}, {vreg(8, c[2])}"
                for c in combos([alternatives(d), alternatives(s), alternatives(s)])]
        return out
    if name in ("V_NOP", "V_CLREXCP"):
        return [f"{m}_e64"]
    if name == "V_READFIRSTLANE_B32":
        return [f"{m}_e64 s2, v4"]
    if floating:
        out.append(f"{m}_e64 {vreg(2, d)}, -|{vreg(4, s)}| clamp {OMODS[row.raw % 3]}")
    out += [f"{m}_e64 {vreg(2, c[0])}, {vreg(4, c[1])}"
            for c in combos([alternatives(d), alternatives(s)])]
    return out


DS_TWO_DATA = ("CMPST", "MSKOR", "WRITE2", "WRXCHG2", "WRAP_RTN")


def ds(row, m):
    name = row.name
    wide = any(name.endswith(x) for x in ("_B64", "_U64", "_I64", "_F64"))
    w = 2 if wide else 1
    if name.endswith("_B96"):
        w = 3
    if name.endswith("_B128"):
        w = 4
    returns = ("READ" in name or "RTN" in name or name in
               ("DS_SWIZZLE_B32", "DS_APPEND", "DS_CONSUME", "DS_ORDERED_COUNT"))
    if "_SRC2_" in name:
        return [f"{m} v4 offset:{16 + row.raw}"]
    if name in ("DS_APPEND", "DS_CONSUME"):
        return [f"{m} v2 offset:{16 + row.raw}", f"{m} v2 offset:{16 + row.raw} gds"]
    if name.startswith("DS_GWS"):
        return [f"{m} v4 offset:16 gds", f"{m} offset:16 gds"]
    if name == "DS_NOP":
        return [m]
    if name == "DS_ORDERED_COUNT":
        return [f"{m} v2, v4 offset:{16 + row.raw} gds"]
    dual = re.match(r"DS_(READ|WRITE|WRXCHG)2(ST64)?_", name) is not None
    offsets = "offset0:1 offset1:2" if dual else f"offset:{16 + row.raw}"
    ndata = 0 if ("READ" in name or name in ("DS_SWIZZLE_B32", "DS_ORDERED_COUNT")) else (
        2 if any(x in name for x in DS_TWO_DATA) else 1)
    vdst_w = w * (2 if dual else 1)
    if "CMPST" in name or "MSKOR" in name or "WRAP" in name:
        vdst_w = w
    if name.startswith("DS_WRXCHG2"):
        vdst_w = 2 * w
    out = []
    for c in combos([alternatives(vdst_w, (1, 2, 4)), alternatives(w, (1, 2, 3, 4))]):
        ops = []
        if returns:
            ops.append(vreg(2, c[0]))
        ops.append("v4")
        ops += [vreg(8 + 4 * i, c[1]) for i in range(ndata)]
        out.append(f"{m} {', '.join(ops)} {offsets}")
    return out


def buffer_width(name):
    for suffix, n in (("_XYZW", 4), ("_XYZ", 3), ("_XY", 2), ("_X", 1), ("DWORDX2", 2),
                      ("DWORDX3", 3), ("DWORDX4", 4)):
        if name.endswith(suffix):
            return n
    if "CMPSWAP_X2" in name:
        return 4
    if "CMPSWAP" in name or name.endswith("_X2"):
        return 2
    return 1


BUFFER_MODES = [("v4", "offen"), ("v4", "idxen"), ("v[4:5]", "addr64"), ("off", "")]


def mubuf(row, m):
    name = row.name
    if "WBINVL1" in name:
        return [m]
    vaddr, mode = BUFFER_MODES[row.raw % 4]
    extra = " glc" if "ATOMIC" not in name and row.raw % 3 == 0 else ""
    w = buffer_width(name)
    out = []
    for n in alternatives(w, (1, 2, 3, 4)):
        out.append(f"{m} {vreg(2, n)}, {vaddr}, s[8:11], s12 {mode} offset:{16 + row.raw} slc{extra}"
                   .replace("  ", " "))
    return out


def mtbuf(row, m):
    vaddr, mode = BUFFER_MODES[row.raw % 4]
    dfmt = 1 + (row.raw * 3) % 14
    nfmt = (row.raw * 5 + 2) % 8
    fmt = dfmt | nfmt << 4
    return [f"{m} {vreg(2, buffer_width(row.name))}, {vaddr}, s[8:11], s12 format:{fmt} {mode} "
            f"offset:{16 + row.raw}".replace("  ", " ")]


def mimg(row, m):
    name = row.name
    da = " da" if row.raw % 2 else ""
    samples = any(x in name for x in ("SAMPLE", "GATHER", "GET_LOD"))
    if "ATOMIC" in name:
        two = "CMPSWAP" in name
        return [f"{m} {vreg(2, 2 if two else 1)}, v[4:5], s[8:15] dmask:{'0x3' if two else '0x1'} "
                f"unorm glc{da}"]
    dmask, data = ("0x1", "v[2:5]") if "GATHER" in name else ("0xf", "v[2:5]")
    out = []
    for addr in (4, 2, 1, 3, 8, 16):
        if samples:
            out.append(f"{m} {data}, {vreg(4, addr)}, s[8:15], s[16:19] dmask:{dmask}{da}")
        else:
            out.append(f"{m} {data}, {vreg(4, addr)}, s[8:15] dmask:{dmask} unorm{da}")
    return out


def exp(row, m):
    return [("", [f"{m} mrt0 v2, v4, v8, v12 done vm"]),
            ("off", [f"{m} param3 v2, off, v8, off"])]


def vop3p(row, m):
    n = row.nsrc
    srcs = ", ".join(vreg(4 * (i + 1), 1) for i in range(n))
    sel = "[1,0,1]" if n == 3 else "[1,0]"
    hi = "[0,1,1]" if n == 3 else "[0,1]"
    neg = "[1,0,1]" if n == 3 else "[1,0]"
    neg_hi = "[0,1,1]" if n == 3 else "[0,1]"
    out = []
    if "F16" in row.name or "MIX" in row.name:
        out.append(f"{m} v2, {srcs} op_sel:{sel} op_sel_hi:{hi} neg_lo:{neg} neg_hi:{neg_hi} clamp")
    out.append(f"{m} v2, {srcs} op_sel:{sel} op_sel_hi:{hi} clamp")
    out.append(f"{m} v2, {srcs}")
    return out


def vop2_extended(row, m, tail):
    """A VOP2 operation with an SDWA or DPP word: the carry operations name vcc."""
    if row.name in ("V_ADD_I32", "V_SUB_I32", "V_SUBREV_I32"):
        return f"{m} v2, vcc, v4, v8 {tail}"
    if row.name in ("V_ADDC_U32", "V_SUBB_U32", "V_SUBBREV_U32"):
        return f"{m} v2, vcc, v4, v8, vcc {tail}"
    if row.name == "V_CNDMASK_B32":
        return f"{m} v2, v4, v8, vcc {tail}"
    return f"{m} v2, v4, v8 {tail}"


SELS = ["BYTE_0", "BYTE_1", "BYTE_2", "BYTE_3", "WORD_0", "WORD_1", "DWORD"]
UNUSED = ["UNUSED_PAD", "UNUSED_SEXT", "UNUSED_PRESERVE"]


def sdwa(row, m):
    enc = row.enc
    r = row.raw
    s0, s1, dsel = SELS[r % 7], SELS[(r + 3) % 7], SELS[(r + 5) % 7]
    unused = UNUSED[r % 3]
    if enc == "VOPC":
        dst = "vcc" if r % 2 else "s[2:3]"
        return [f"{m}_sdwa {dst}, v4, v8 src0_sel:{s0} src1_sel:{s1}"]
    tail = f"dst_sel:{dsel} dst_unused:{unused} src0_sel:{s0}"
    if enc == "VOP1":
        if row.name in ("V_NOP",):
            return [f"{m}_sdwa"]
        return [f"{m}_sdwa v2, v4 {tail}"]
    return [vop2_extended(row, f"{m}_sdwa", f"{tail} src1_sel:{s1}")]


DPP_CONTROLS = ["quad_perm:[1,0,3,2]", "row_shl:3", "row_shr:15", "row_ror:7", "row_mirror",
                "row_half_mirror", "quad_perm:[0,1,2,3]"]


def dpp(row, m):
    r = row.raw
    ctrl = DPP_CONTROLS[r % len(DPP_CONTROLS)]
    masks = f"row_mask:0x{(r * 7) % 16:x} bank_mask:0x{(r * 5 + 3) % 16:x}"
    bound = " bound_ctrl:0" if r % 2 else ""
    tail = f"{ctrl} {masks}{bound}"
    if row.enc == "VOP1":
        if row.name == "V_NOP":
            return [f"{m}_dpp {tail}"]
        return [f"{m}_dpp v2, v4 {tail}"]
    if row.enc == "VOPC":
        return [f"{m}_dpp vcc, v4, v8 {tail}"]
    return [vop2_extended(row, f"{m}_dpp", tail)]


def shapes(row, target):
    """(form, candidates) of the row for a target's plain (not SDWA/DPP) forms."""
    m = mnemonic(row, target)
    enc = row.enc
    if enc == "VOP3":
        return [("e64" if row.vop3_form else "", vop3_form(row, m) if row.vop3_form
                 else vop3_native(row, m))]
    table = {"SOP2": sop2, "SOP1": sop1, "SOPC": sopc, "SOPK": sopk, "SOPP": sopp,
             "VINTRP": vintrp, "VOP2": vop2, "VOPC": vopc, "VOP1": vop1, "DS": ds,
             "MUBUF": mubuf, "MTBUF": mtbuf, "MIMG": mimg, "VOP3P": vop3p}
    if enc == "SMRD":
        return smrd(row, m)
    if enc == "EXP":
        return exp(row, m)
    form = "e32" if enc in ("VOP1", "VOP2", "VOPC") else ""
    return [(form, table[enc](row, m))]


# ---------------------------------------------------------------------------
# llvm-mc


class Job:
    def __init__(self, row, target, form, candidates, rewrite):
        self.row, self.target, self.form = row, target, form
        self.candidates = candidates
        self.rewrite = rewrite  # how the first word is brought into this table's layout
        self.tried = 0
        self.errors = []
        self.result = None  # (text, words)


def run_llvm(llvm_mc, target, lines):
    """llvm-mc over the lines: for each line its (text, words) or its error."""
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "sweep.s")
        with open(src, "w") as f:
            f.write("\n".join(lines) + "\n")
        proc = subprocess.run([llvm_mc, "-arch=amdgcn", f"-mcpu={target}", "-show-encoding", src],
                              capture_output=True, text=True)
    errors = {}
    for line in proc.stderr.splitlines():
        m = re.match(r".*?:(\d+):\d+: error: (.*)$", line)
        if m:
            errors.setdefault(int(m.group(1)), m.group(2).strip())
    listed = []
    for line in proc.stdout.splitlines():
        if "; encoding: [" not in line:
            continue
        text, enc = line.split("; encoding: [", 1)
        data = [int(b, 16) for b in enc.rstrip("]").split(",") if b.strip()]
        words = [data[i] | data[i + 1] << 8 | data[i + 2] << 16 | data[i + 3] << 24
                 for i in range(0, len(data) - 3, 4)]
        listed.append((text.strip(), words))
    results = []
    it = iter(listed)
    for number in range(1, len(lines) + 1):
        if number in errors:
            results.append((None, errors[number]))
            continue
        listed_line = next(it, None)
        if listed_line is None:
            raise SystemExit(f"generate_sweep.py: llvm-mc ({target}) listed no instruction for "
                             f"line {number} and reported no error: {proc.stderr[-500:]}")
        results.append((listed_line, None))
    if next(it, None) is not None:
        raise SystemExit("generate_sweep.py: llvm-mc listed more instructions than it was given")
    return results


def run_jobs(llvm_mc, jobs):
    pending = [j for j in jobs if j.candidates]
    while pending:
        by_target = {}
        for job in pending:
            by_target.setdefault(job.target, []).append(job)
        for target, group in by_target.items():
            lines = [job.candidates[job.tried] for job in group]
            for job, (listed, error) in zip(group, run_llvm(llvm_mc, target, lines)):
                job.tried += 1
                if listed is not None:
                    job.result = listed
                else:
                    job.errors.append((job.candidates[job.tried - 1], error))
        pending = [j for j in pending if j.result is None and j.tried < len(j.candidates)]


def unknown(job):
    return job.errors and all(e.startswith(UNKNOWN_ERRORS) for _, e in job.errors)


# ---------------------------------------------------------------------------
# Bringing other generations' words into this table's layout


def opcode_field(enc):
    """(shift, bits) of the opcode field of a one-word vector encoding."""
    return {"VOP2": (25, 6), "VOPC": (17, 8), "VOP1": (9, 8)}[enc]


def rewrite_one_word(row, words):
    shift, bits = opcode_field(row.enc)
    mask = ((1 << bits) - 1) << shift
    words = list(words)
    words[0] = (words[0] & ~mask) | (row.raw << shift)
    return words


def repack_vop3p(words):
    words = list(words)
    words[0] = (words[0] & 0x007FFFFF) | 0xCC000000
    return words


def repack_gfx10_vop3(words):
    words = list(words)
    w = words[0]
    op = (w >> 16) & 0x3FF
    words[0] = 0xD0000000 | (op & 0x1FF) << 17 | (op >> 9) << 16 | (w & 0xFFFF)
    return words, op


def final_words(job):
    text, words = job.result
    if job.rewrite == "one_word":
        return rewrite_one_word(job.row, words)
    if job.rewrite == "vop3p":
        return repack_vop3p(words)
    if job.rewrite == "gfx10_vop3":
        words, op = repack_gfx10_vop3(words)
        if op != job.row.raw:
            return None  # gfx1010 numbers the operation differently
        return words
    return words


# ---------------------------------------------------------------------------


def c_string(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def main():
    opcodes_inc, llvm_mc, out_inc = sys.argv[1:4]
    rows = read_rows(opcodes_inc)
    jobs = []
    for row in rows:
        target = "gfx900" if row.enc == "VOP3P" else "bonaire"
        rewrite = "vop3p" if row.enc == "VOP3P" else None
        for form, candidates in shapes(row, target):
            jobs.append(Job(row, target, form, candidates, rewrite))
        if row.enc in ("VOP1", "VOP2", "VOPC"):
            m = mnemonic(row, "gfx900")
            jobs.append(Job(row, "gfx900", "sdwa", sdwa(row, m), "one_word"))
            if row.enc != "VOPC":
                jobs.append(Job(row, "gfx900", "dpp", dpp(row, m), "one_word"))
    run_jobs(llvm_mc, jobs)

    # Rows bonaire does not know: another generation in this table's layout.
    fallbacks = []
    for job in jobs:
        if job.target != "bonaire" or job.result is not None:
            continue
        row = job.row
        if row.enc in ("VOP1", "VOP2", "VOPC") and unknown(job):
            # The rewrite puts this table's number in, so only rows bonaire does
            # not know come this way: their numbering has nothing to check against.
            for form, candidates in shapes(row, "gfx900"):
                fallbacks.append(Job(row, "gfx900", form, candidates, "one_word"))
        elif row.enc == "VOP3" and not row.vop3_form:
            # gfx1010's number must be this table's (checked in final_words).
            for form, candidates in shapes(row, "gfx1010"):
                fallbacks.append(Job(row, "gfx1010", form, candidates, "gfx10_vop3"))
    run_jobs(llvm_mc, fallbacks)
    resolved_elsewhere = {j.row.key() for j in fallbacks if j.result is not None}
    jobs = [j for j in jobs if not (j.target == "bonaire" and j.result is None and
                                    j.row.key() in resolved_elsewhere)] + fallbacks

    problems = []
    entries = []
    covered = set()
    for job in jobs:
        if job.result is None:
            if job.errors and not unknown(job):
                problems.append(f"{job.row.enc} {job.row.name} ({job.target} {job.form}): "
                                f"no template fits: {job.errors[-1][0]!r}: {job.errors[-1][1]}")
            continue
        words = final_words(job)
        if words is None:
            continue
        text = job.result[0]
        entries.append((job, text, words))
        if job.form not in ("sdwa", "dpp"):
            covered.add(job.row.key())

    absent = {}
    for row in rows:
        if row.key() not in covered:
            absent[(row.enc, row.name)] = row
    pinned = set(NOT_ON_BONAIRE)
    for key in sorted(set(absent) - pinned):
        problems.append(f"{key[0]} {key[1]}: llvm-mc assembles it for no target in this table's "
                        "layout; add it to NOT_ON_BONAIRE with the reason")
    for key in sorted(pinned - set(absent)):
        problems.append(f"{key[0]} {key[1]} is on NOT_ON_BONAIRE but the sweep covers it")
    if problems:
        raise SystemExit("generate_sweep.py:\n  " + "\n  ".join(problems))

    with open(out_inc, "w") as f:
        f.write("// Generated by generate_sweep.py from opcodes.inc and llvm-mc's listings.\n")
        f.write("// QM_SWEEP_ENTRY(target, form, encoding, raw, name, decodes, listing, words...)\n")
        for job, text, words in entries:
            row = job.row
            ws = ", ".join(f"0x{w:08x}u" for w in words)
            f.write(f"QM_SWEEP_ENTRY({c_string(job.target)}, {c_string(job.form)}, {row.enc}, "
                    f"{row.raw}, {row.name}, {'true' if row.decodes else 'false'}, "
                    f"{c_string(text)}, {ws})\n")
        f.write("// QM_SWEEP_ABSENT(encoding, raw, name, reason)\n")
        for (enc, name), row in sorted(absent.items(), key=lambda kv: (kv[1].enc, kv[1].raw)):
            f.write(f"QM_SWEEP_ABSENT({enc}, {row.raw}, {name}, "
                    f"{c_string(NOT_ON_BONAIRE[(enc, name)])})\n")


if __name__ == "__main__":
    main()
