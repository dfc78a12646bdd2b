// The vector tables of comparisons and lane masks, selects, carries and
// relative moves. A comparison writes each lane's result bit to its mask (VCC
// for the 32-bit encoding, the named pair for the 64-bit one); the X forms
// also narrow EXEC, so a lane already off stays off. These cases run at
// several lanes under a mixed EXEC.

#include <bit>
#include <cmath>
#include <limits>

#include "../alu_table.h"

namespace QmTest {

namespace {

// The lane list shared by the rows below, copied into a vector because a row takes its lanes as a
// list. It is filled during start-up and copied into the tables on their first call, so those
// functions must not be called from another source file's static initialisers: the order between
// files is not fixed, and the list could still be empty.
const std::vector<u32> kLanes(std::begin(kSomeLanes), std::end(kSomeLanes));

// One set bit for each of 64 lanes, the mask of a result that holds everywhere. The 64-bit integer
// compares also use it as an operand, where it is -1 when signed and the largest value when
// unsigned; this is why it is less than 1 for v_cmp_lt_i64 and greater than 1 for v_cmp_gt_u64.
constexpr u64 kAll = ~u64{0};
// The set lanes lie in both 32-bit words of the mask: 0x81 holds bits 0 and 7 of the low word, and
// the top bit is lane 63 in the high word. Code that handled only one word of EXEC would therefore
// get a different mask.
constexpr u64 kMixedExec = 0x8000000000000081; // lanes 0, 7 and 63

// Gives the register bits of a float, widened with zeros to the u64 that the compare helpers take.
// F(1.0f) is 0x3F800000, not the integer 1. Going through the bits keeps the sign of zero, so
// F(-0.0f) is 0x80000000 and differs from F(0.0f), which the rows on zeros and on class 0x3c
// depend on.
u64 F(f32 value) {
    return std::bit_cast<u32>(value);
}
// Does the same for a double, whose pattern fills the whole u64: D(1.5) is 0x3FF8000000000000. The
// result belongs in a register pair, as one 32-bit register would hold only half of it.
u64 D(f64 value) {
    return std::bit_cast<u64>(value);
}
// A NaN compares unequal even to itself, so rows may pass it as both operands and still expect
// v_cmp_eq_f32 to fail and v_cmp_neq_f32 to hold.
const u64 kNaN = F(std::numeric_limits<f32>::quiet_NaN());
// The double form needs its own pattern because the exponent sits in other bits. The 32-bit NaN
// pattern widened with zeros would read as a tiny positive double, and the NaN rows would then
// compare ordinary numbers.
const u64 kNaN64 = D(std::numeric_limits<f64>::quiet_NaN());
// Infinity is ordered against numbers, so v_cmp_u_f32 of 1.0 and this value must be false. This
// separates a test for NaN from one that only looks for an exponent of all ones.
const u64 kInf = F(std::numeric_limits<f32>::infinity());

// A comparison of v1 and v2 that holds (or not) in every lane: VCC is all ones or zero.
AluCase Compare(std::string_view name, std::string_view line, u64 a, u64 b, bool holds) {
    // VCC starts as the opposite of the expected result: 0 when the comparison should hold, all
    // ones when it should not. An instruction that left VCC alone would therefore fail the row
    // instead of passing by chance. The second output expects EXEC to stay full, since a plain
    // comparison must not narrow it the way the X forms do.
    return {name, line, {Is(V(1), a), Is(V(2), b), Is(kVcc, holds ? 0 : kAll)},
            {LaneBitOf(kVcc, holds ? kAll : 0), LaneBitOf(kExec, kAll)}, kLanes};
}

// The same for 64-bit operands in v[1:2] and v[3:4].
AluCase Compare64(std::string_view name, std::string_view line, u64 a, u64 b, bool holds) {
    // VCC again starts inverted, but EXEC is not checked here. The operands take the pairs v[1:2]
    // and v[3:4], which adjoin without overlapping, and the instruction line must name the same
    // pairs. In the v_cmp_ne_u64 row 0x100000000 and 0 differ only in the high word, so comparing
    // low words alone would wrongly find them equal.
    return {name, line, {Is(V64(1), a), Is(V64(3), b), Is(kVcc, holds ? 0 : kAll)},
            {LaneBitOf(kVcc, holds ? kAll : 0)}, kLanes};
}

} // namespace

// Returns the comparison, class test and select rows as a view of a table built once, on the first
// call. Rows under a mixed EXEC load it with an s_mov_b64 from s[2:3] placed before the
// instruction under test, so such a row runs two instructions. A row that expects a failure leaves
// inputs, outputs and lanes empty and ends with the message; those empty braces must stay, because
// the members are matched by position.
std::span<const AluCase> VectorCompareCases() {
    // The modifier row compares -(-5) with |-3|: 5 > 3 holds, while the bare values -5 > -3 would
    // not, so ignoring the modifiers shows. Its result goes to s[4:5], and VCC must keep 0x1234.
    // In the X rows 5 > 3 holds in each lane, yet the expected masks equal the starting EXEC, as
    // lanes that were off must read 0 in VCC too. For v_cndmask_b32 the mask 0x0000010000000080
    // has bits 7 and 40 set, so those lanes take 222 from v2 and the others 111 from v1.
    static const std::vector<AluCase> cases = {
        Compare("v_cmp_lt_f32", "v_cmp_lt_f32 vcc, v1, v2", F(1.0f), F(2.0f), true),
        Compare("v_cmp_lt_f32 of equal values", "v_cmp_lt_f32 vcc, v1, v2", F(2.0f), F(2.0f),
                false),
        Compare("v_cmp_eq_f32 of NaN", "v_cmp_eq_f32 vcc, v1, v2", kNaN, kNaN, false),
        Compare("v_cmp_eq_f32 of zeros", "v_cmp_eq_f32 vcc, v1, v2", F(-0.0f), F(0.0f), true),
        Compare("v_cmp_le_f32", "v_cmp_le_f32 vcc, v1, v2", F(2.0f), F(2.0f), true),
        Compare("v_cmp_gt_f32", "v_cmp_gt_f32 vcc, v1, v2", F(-1.0f), F(-2.0f), true),
        Compare("v_cmp_ge_f32 of NaN", "v_cmp_ge_f32 vcc, v1, v2", kNaN, F(1.0f), false),
        Compare("v_cmp_lg_f32", "v_cmp_lg_f32 vcc, v1, v2", F(1.0f), F(2.0f), true),
        Compare("v_cmp_lg_f32 of NaN", "v_cmp_lg_f32 vcc, v1, v2", kNaN, F(2.0f), false),
        Compare("v_cmp_u_f32 of NaN", "v_cmp_u_f32 vcc, v1, v2", F(1.0f), kNaN, true),
        Compare("v_cmp_u_f32 of numbers", "v_cmp_u_f32 vcc, v1, v2", F(1.0f), kInf, false),
        // The negated compares hold wherever an operand is NaN.
        Compare("v_cmp_nge_f32 of NaN", "v_cmp_nge_f32 vcc, v1, v2", kNaN, F(1.0f), true),
        Compare("v_cmp_nge_f32", "v_cmp_nge_f32 vcc, v1, v2", F(1.0f), F(2.0f), true),
        Compare("v_cmp_nge_f32 of a greater value", "v_cmp_nge_f32 vcc, v1, v2", F(3.0f),
                F(2.0f), false),
        Compare("v_cmp_ngt_f32 of NaN", "v_cmp_ngt_f32 vcc, v1, v2", F(1.0f), kNaN, true),
        Compare("v_cmp_ngt_f32", "v_cmp_ngt_f32 vcc, v1, v2", F(3.0f), F(2.0f), false),
        Compare("v_cmp_nle_f32 of NaN", "v_cmp_nle_f32 vcc, v1, v2", kNaN, kNaN, true),
        Compare("v_cmp_nle_f32", "v_cmp_nle_f32 vcc, v1, v2", F(1.0f), F(2.0f), false),
        Compare("v_cmp_neq_f32 of NaN", "v_cmp_neq_f32 vcc, v1, v2", kNaN, kNaN, true),
        Compare("v_cmp_neq_f32", "v_cmp_neq_f32 vcc, v1, v2", F(1.0f), F(1.0f), false),
        Compare("v_cmp_nlt_f32 of NaN", "v_cmp_nlt_f32 vcc, v1, v2", kNaN, F(1.0f), true),
        Compare("v_cmp_nlt_f32", "v_cmp_nlt_f32 vcc, v1, v2", F(1.0f), F(2.0f), false),
        Compare("v_cmp_f_f32", "v_cmp_f_f32 vcc, v1, v2", F(1.0f), F(1.0f), false),
        {"v_cmp_gt_f32 with modifiers to a pair", "v_cmp_gt_f32_e64 s[4:5], -v1, |v2|",
         {Is(V(1), F(-5.0f)), Is(V(2), F(-3.0f)), Is(S64(4), 0), Is(kVcc, 0x1234)},
         {LaneBitOf(S64(4), kAll), Is(kVcc, 0x1234)},
         kLanes},
        {"v_cmp_lt_f32 of an inline constant", "v_cmp_lt_f32 vcc, 0.5, v1", {Is(V(1), F(1.0f))},
         {LaneBitOf(kVcc, kAll)}, kLanes},
        Compare64("v_cmp_lt_f64", "v_cmp_lt_f64 vcc, v[1:2], v[3:4]", D(1.5), D(2.5), true),
        Compare64("v_cmp_eq_f64", "v_cmp_eq_f64 vcc, v[1:2], v[3:4]", D(0.1), D(0.1), true),
        Compare64("v_cmp_nge_f64 of NaN", "v_cmp_nge_f64 vcc, v[1:2], v[3:4]", kNaN64, D(1.0),
                  true),
        Compare64("v_cmp_u_f64", "v_cmp_u_f64 vcc, v[1:2], v[3:4]", D(1.0), kNaN64, true),
        Compare64("v_cmp_neq_f64", "v_cmp_neq_f64 vcc, v[1:2], v[3:4]", D(1.0), D(1.0), false),
        // Integer compares.
        Compare("v_cmp_lt_i32 is signed", "v_cmp_lt_i32 vcc, v1, v2", 0xFFFFFFFF, 1, true),
        Compare("v_cmp_lt_u32 is unsigned", "v_cmp_lt_u32 vcc, v1, v2", 0xFFFFFFFF, 1, false),
        Compare("v_cmp_ne_i32", "v_cmp_ne_i32 vcc, v1, v2", 4, 5, true),
        Compare("v_cmp_eq_i32", "v_cmp_eq_i32 vcc, v1, v2", 4, 5, false),
        Compare("v_cmp_ge_u32", "v_cmp_ge_u32 vcc, v1, v2", 7, 7, true),
        Compare("v_cmp_le_i32", "v_cmp_le_i32 vcc, v1, v2", 1, 0xFFFFFFFF, false),
        Compare("v_cmp_gt_i32", "v_cmp_gt_i32 vcc, v1, v2", 1, 0xFFFFFFFF, true),
        Compare("v_cmp_t_u32", "v_cmp_t_u32 vcc, v1, v2", 1, 2, true),
        Compare("v_cmp_f_u32", "v_cmp_f_u32 vcc, v1, v2", 1, 1, false),
        {"v_cmp_gt_u32 of an inline constant", "v_cmp_gt_u32 vcc, 5, v1", {Is(V(1), 3)},
         {LaneBitOf(kVcc, kAll)}, kLanes},
        Compare64("v_cmp_lt_i64 is signed", "v_cmp_lt_i64 vcc, v[1:2], v[3:4]", kAll, 1, true),
        Compare64("v_cmp_gt_u64 is unsigned", "v_cmp_gt_u64 vcc, v[1:2], v[3:4]", kAll, 1, true),
        Compare64("v_cmp_ne_u64", "v_cmp_ne_u64 vcc, v[1:2], v[3:4]", 0x100000000, 0, true),
        Compare64("v_cmp_ne_i64 of equal values", "v_cmp_ne_i64 vcc, v[1:2], v[3:4]",
                  0x100000000, 0x100000000, false),
        Compare64("v_cmp_t_i64", "v_cmp_t_i64 vcc, v[1:2], v[3:4]", 0, 1, true),
        {"v_cmp_eq_u64 of a scalar pair", "v_cmp_eq_u64 vcc, s[2:3], v[1:2]",
         {Is(S64(2), 0x123456789), Is(V64(1), 0x123456789)}, {LaneBitOf(kVcc, kAll)}, kLanes},
        // The X forms narrow EXEC: a lane already off stays off.
        {"v_cmpx_gt_u32 under a mixed EXEC", "s_mov_b64 exec, s[2:3]\nv_cmpx_gt_u32 vcc, v1, v2",
         {Is(S64(2), kMixedExec), Is(V(1), 5), Is(V(2), 3)},
         {LaneBitOf(kExec, kMixedExec), LaneBitOf(kVcc, kMixedExec)},
         kLanes},
        {"v_cmpx_lt_i32 under another EXEC", "s_mov_b64 exec, s[2:3]\nv_cmpx_lt_i32 vcc, v1, v2",
         {Is(S64(2), 0x0000010000000080), Is(V(1), 0xFFFFFFFF), Is(V(2), 0)},
         {LaneBitOf(kExec, 0x0000010000000080), LaneBitOf(kVcc, 0x0000010000000080)},
         kLanes},
        {"v_cmpx_gt_u32 that fails", "s_mov_b64 exec, s[2:3]\nv_cmpx_gt_u32 vcc, v1, v2",
         {Is(S64(2), kMixedExec), Is(V(1), 3), Is(V(2), 5)},
         {LaneBitOf(kExec, 0), LaneBitOf(kVcc, 0)},
         kLanes},
        {"v_cmpx_gt_u32 to a pair", "s_mov_b64 exec, s[2:3]\nv_cmpx_gt_u32_e64 s[4:5], v1, v2",
         {Is(S64(2), kMixedExec), Is(V(1), 5), Is(V(2), 3), Is(kVcc, 0x77)},
         {LaneBitOf(kExec, kMixedExec), LaneBitOf(S64(4), kMixedExec), Is(kVcc, 0x77)},
         kLanes},
        {"v_cmpx_nge_f32 of NaN", "s_mov_b64 exec, s[2:3]\nv_cmpx_nge_f32 vcc, v1, v2",
         {Is(S64(2), kMixedExec), Is(V(1), kNaN), Is(V(2), F(1.0f))},
         {LaneBitOf(kExec, kMixedExec), LaneBitOf(kVcc, kMixedExec)},
         kLanes},
        {"v_cmpx_lt_f32 of NaN", "s_mov_b64 exec, s[2:3]\nv_cmpx_lt_f32 vcc, v1, v2",
         {Is(S64(2), kMixedExec), Is(V(1), kNaN), Is(V(2), F(1.0f))},
         {LaneBitOf(kExec, 0), LaneBitOf(kVcc, 0)},
         kLanes},
        {"v_cmpx_tru_f32", "s_mov_b64 exec, s[2:3]\nv_cmpx_tru_f32 vcc, v1, v2",
         {Is(S64(2), kMixedExec)}, {LaneBitOf(kExec, kMixedExec), LaneBitOf(kVcc, kMixedExec)},
         kLanes},
        {"v_cmpx_eq_i64", "s_mov_b64 exec, s[2:3]\nv_cmpx_eq_i64 vcc, v[4:5], v[6:7]",
         {Is(S64(2), kMixedExec), Is(V64(4), kAll), Is(V64(6), kAll)},
         {LaneBitOf(kExec, kMixedExec), LaneBitOf(kVcc, kMixedExec)},
         kLanes},
        {"v_cmpx_ne_u64", "s_mov_b64 exec, s[2:3]\nv_cmpx_ne_u64 vcc, v[4:5], v[6:7]",
         {Is(S64(2), kMixedExec), Is(V64(4), 1), Is(V64(6), 1)},
         {LaneBitOf(kExec, 0), LaneBitOf(kVcc, 0)},
         kLanes},
        {"v_cmpx_ne_i32", "s_mov_b64 exec, s[2:3]\nv_cmpx_ne_i32 vcc, v1, v2",
         {Is(S64(2), kMixedExec), Is(V(1), 1), Is(V(2), 2)},
         {LaneBitOf(kExec, kMixedExec), LaneBitOf(kVcc, kMixedExec)},
         kLanes},
        // Class tests with constant masks: NaN (3) and x <= -0.0 (0x3C).
        {"v_cmp_class_f32 3 of NaN", "v_cmp_class_f32_e64 vcc, v1, 3", {Is(V(1), kNaN)},
         {LaneBitOf(kVcc, kAll)}, kLanes},
        {"v_cmp_class_f32 3 of a number", "v_cmp_class_f32_e64 vcc, v1, 3",
         {Is(V(1), F(1.0f)), Is(kVcc, kAll)}, {LaneBitOf(kVcc, 0)}, kLanes},
        {"v_cmp_class_f32 0x3c of a negative number", "v_cmp_class_f32_e64 vcc, v1, 0x3c",
         {Is(V(1), F(-1.0f))}, {LaneBitOf(kVcc, kAll)}, kLanes},
        {"v_cmp_class_f32 0x3c of -0.0", "v_cmp_class_f32_e64 vcc, v1, 0x3c",
         {Is(V(1), F(-0.0f))}, {LaneBitOf(kVcc, kAll)}, kLanes},
        {"v_cmp_class_f32 0x3c of -infinity", "v_cmp_class_f32_e64 vcc, v1, 0x3c",
         {Is(V(1), F(-std::numeric_limits<f32>::infinity()))}, {LaneBitOf(kVcc, kAll)}, kLanes},
        {"v_cmp_class_f32 0x3c of a positive number", "v_cmp_class_f32_e64 vcc, v1, 0x3c",
         {Is(V(1), F(2.0f)), Is(kVcc, kAll)}, {LaneBitOf(kVcc, 0)}, kLanes},
        {"v_cmp_class_f32 leaves EXEC", "s_mov_b64 exec, s[2:3]\nv_cmp_class_f32_e64 vcc, v1, 3",
         {Is(S64(2), kMixedExec), Is(V(1), F(1.0f))}, {LaneBitOf(kExec, kMixedExec)}, kLanes},
        {"v_cmp_class_f32 of another constant mask fails", "v_cmp_class_f32_e64 vcc, v1, 1",
         {}, {}, {}, "Unsupported float class mask: 0x1"},
        // The conditional select: src1 where the lane's mask bit is set.
        {"v_cndmask_b32 by VCC", "v_cndmask_b32 v0, v1, v2, vcc",
         {Is(V(1), 111), Is(V(2), 222), Is(kVcc, 0x0000010000000080)},
         {ByLane(V(0), 0x0000010000000080, 222, 111)},
         kLanes},
        {"v_cndmask_b32 by a pair with float modifiers", "v_cndmask_b32_e64 v0, -v1, |v2|, s[4:5]",
         {Is(V(1), F(1.0f)), Is(V(2), F(-2.0f)), Is(S64(4), kMixedExec)},
         {ByLane(V(0), kMixedExec, F(2.0f), F(-1.0f))},
         kLanes},
        // Ordered, signalling and EXEC-writing class comparisons.
        {"v_cmp_o_f32 of NaN", "v_cmp_o_f32 vcc, v1, v2",
         {Is(V(1), kNaN), Is(V(2), F(1.0f)), Is(kVcc, kAll)}, {LaneBitOf(kVcc, 0)}, kLanes},
        {"v_cmp_o_f32 of numbers", "v_cmp_o_f32 vcc, v1, v2",
         {Is(V(1), F(-0.0f)), Is(V(2), F(1.0f))}, {LaneBitOf(kVcc, kAll)}, kLanes},
        {"v_cmpx_u_f32 of NaN keeps the active lanes", "s_mov_b64 exec, s[2:3]\nv_cmpx_u_f32 vcc, v1, v2",
         {Is(S64(2), kMixedExec), Is(V(1), kNaN), Is(V(2), F(1.0f))},
         {LaneBitOf(kExec, kMixedExec), LaneBitOf(kVcc, kMixedExec)}, kLanes},
        {"v_cmps_lt_f32 as the quiet form", "v_cmps_lt_f32 vcc, v1, v2",
         {Is(V(1), F(1.0f)), Is(V(2), F(2.0f))}, {LaneBitOf(kVcc, kAll)}, kLanes},
        {"v_cmpx_class_f32 of -infinity by a register mask", "s_mov_b64 exec, s[2:3]\nv_cmpx_class_f32 vcc, v1, v2",
         {Is(S64(2), kMixedExec), Is(V(1), F(-std::numeric_limits<f32>::infinity())), Is(V(2), 0x204)},
         {LaneBitOf(kExec, kMixedExec), LaneBitOf(kVcc, kMixedExec)}, kLanes},
        {"v_cmp_f_i32 has no handler", "v_cmp_f_i32 vcc, v1, v2", {}, {}, {}, kMissingHandler},
    };
    // The view refers to the static table above and stays valid until the program ends. The rows
    // are const, so callers can go through them repeatedly and in any order.
    return cases;
}

// Returns the rows for carries, 64-bit multiply-adds, relative moves and plain moves, again from a
// table built on the first call. Where the carry should come out clear, the mask that receives it
// starts as all ones, so a carry that is never written shows up. Rows that name their own pair for
// the carry out may also preset VCC, to 0x5555, and expect it back unchanged. The rev forms
// subtract the first source from the second: 2 and 1 give 1 - 2, which borrows.
std::span<const AluCase> VectorCarryCases() {
    // v_addc_u32 reads VCC as carry in and overwrites it as carry out. With 0xFFFFFFFF + 0, lanes
    // 7 and 40 get a carry in, wrap to 0 and carry out, while the others keep 0xFFFFFFFF without a
    // carry, so the mask comes out as it went in. In the multiply-add, 0xFFFFFFFF squared is
    // 0xFFFFFFFE00000001, and adding 0x1FFFFFFFF reaches exactly 2^64: the result is 0 with a
    // carry. For the signed form, -3 * 0x40000000 is -0xC0000000, and adding 0x100000005 leaves
    // 0x40000005.
    static const std::vector<AluCase> cases = {
        // Carries in the 32-bit encoding go to VCC.
        {"v_add_i32 carries out", "v_add_i32 v0, vcc, v1, v2",
         {Is(V(1), 0xFFFFFFFF), Is(V(2), 1)}, {Is(V(0), 0), LaneBitOf(kVcc, kAll)}, kLanes},
        {"v_add_i32 without carry", "v_add_i32 v0, vcc, v1, v2",
         {Is(V(1), 1), Is(V(2), 2), Is(kVcc, kAll)}, {Is(V(0), 3), LaneBitOf(kVcc, 0)}, kLanes},
        {"v_sub_i32 borrows", "v_sub_i32 v0, vcc, v1, v2", {Is(V(1), 1), Is(V(2), 2)},
         {Is(V(0), 0xFFFFFFFF), LaneBitOf(kVcc, kAll)}},
        {"v_subrev_i32 borrows", "v_subrev_i32 v0, vcc, v1, v2", {Is(V(1), 2), Is(V(2), 1)},
         {Is(V(0), 0xFFFFFFFF), LaneBitOf(kVcc, kAll)}},
        {"v_subrev_i32 without borrow", "v_subrev_i32 v0, vcc, v1, v2",
         {Is(V(1), 1), Is(V(2), 2), Is(kVcc, kAll)}, {Is(V(0), 1), LaneBitOf(kVcc, 0)}},
        {"v_addc_u32 takes each lane's carry from VCC", "v_addc_u32 v0, vcc, v1, v2, vcc",
         {Is(V(1), 0xFFFFFFFF), Is(V(2), 0), Is(kVcc, 0x0000010000000080)},
         {ByLane(V(0), 0x0000010000000080, 0, 0xFFFFFFFF), LaneBitOf(kVcc, 0x0000010000000080)},
         kLanes},
        {"v_addc_u32 in the 64-bit encoding", "v_addc_u32_e64 v0, s[4:5], v1, v2, s[6:7]",
         {Is(V(1), 0xFFFFFFFF), Is(V(2), 0xFFFFFFFF), Is(S64(6), kAll), Is(kVcc, 0x5555)},
         {Is(V(0), 0xFFFFFFFF), LaneBitOf(S64(4), kAll), Is(kVcc, 0x5555)},
         kLanes},
        {"v_subb_u32 of 0 - 0 with a borrow in", "v_subb_u32 v0, vcc, v1, v2, vcc",
         {Is(V(1), 0), Is(V(2), 0), Is(kVcc, kAll)}, {Is(V(0), 0xFFFFFFFF), LaneBitOf(kVcc, kAll)},
         kLanes},
        {"v_subb_u32 without borrow", "v_subb_u32 v0, vcc, v1, v2, vcc",
         {Is(V(1), 5), Is(V(2), 3), Is(kVcc, kAll)}, {Is(V(0), 1), LaneBitOf(kVcc, 0)}},
        {"v_subbrev_u32", "v_subbrev_u32 v0, vcc, v1, v2, vcc",
         {Is(V(1), 3), Is(V(2), 5), Is(kVcc, kAll)}, {Is(V(0), 1), LaneBitOf(kVcc, 0)}},
        {"v_subbrev_u32 borrows", "v_subbrev_u32_e64 v0, s[4:5], v1, v2, s[6:7]",
         {Is(V(1), 5), Is(V(2), 5), Is(S64(6), kAll)},
         {Is(V(0), 0xFFFFFFFF), LaneBitOf(S64(4), kAll)}},
        // The 64-bit multiply-add writes its carry to the pair it names.
        {"v_mad_u64_u32 carries to its pair and leaves VCC",
         "v_mad_u64_u32 v[0:1], s[4:5], v2, v3, v[4:5]",
         {Is(V(2), 0xFFFFFFFF), Is(V(3), 0xFFFFFFFF), Is(V64(4), 0x1FFFFFFFF), Is(kVcc, 0x5555)},
         {Is(V64(0), 0), LaneBitOf(S64(4), kAll), Is(kVcc, 0x5555)},
         kLanes},
        {"v_mad_u64_u32 without carry", "v_mad_u64_u32 v[0:1], s[4:5], v2, v3, v[4:5]",
         {Is(V(2), 0x10000), Is(V(3), 0x10000), Is(V64(4), 5), Is(S64(4), kAll)},
         {Is(V64(0), 0x100000005), LaneBitOf(S64(4), 0)},
         kLanes},
        {"v_mad_i64_i32 of a negative product with high bits",
         "v_mad_i64_i32 v[0:1], s[4:5], v2, v3, v[4:5]",
         {Is(V(2), 0xFFFFFFFD), Is(V(3), 0x40000000), Is(V64(4), 0x0000000100000005)},
         {Is(V64(0), 0x0000000040000005)}},
        {"v_mad_i64_i32 of two negative words", "v_mad_i64_i32 v[0:1], s[4:5], v2, v3, v[4:5]",
         {Is(V(2), 0x80000000), Is(V(3), 0x80000000), Is(V64(4), 0)},
         {Is(V64(0), 0x4000000000000000)}},
        // Relative moves: M0 indexes the allocated registers (16 here).
        {"v_movrels_b32 within range", "v_movrels_b32 v1, v2",
         {Is(V(0), 100), Is(V(2), 102), Is(V(5), 105), Is(kM0, 3)}, {Is(V(1), 105)}},
        {"v_movrels_b32 beyond range reads v0", "v_movrels_b32 v1, v2",
         {Is(V(0), 100), Is(V(2), 102), Is(V(15), 115), Is(kM0, 20)}, {Is(V(1), 100)}},
        {"v_movrels_b32 at the last register", "v_movrels_b32 v1, v2",
         {Is(V(0), 100), Is(V(15), 115), Is(kM0, 13)}, {Is(V(1), 115)}},
        {"v_movreld_b32 within range", "v_movreld_b32 v2, v1",
         {Is(V(1), 7), Is(V(2), 102), Is(V(5), 105), Is(kM0, 3)},
         {Is(V(5), 7), Is(V(2), 102), Is(V(1), 7)}},
        {"v_movreld_b32 beyond range writes nothing", "v_movreld_b32 v14, v1",
         {Is(V(1), 7), Is(V(14), 114), Is(V(15), 115), Is(V(0), 100), Is(kM0, 2)},
         {Is(V(14), 114), Is(V(15), 115), Is(V(0), 100)}},
        {"v_movrelsd_b32", "v_movrelsd_b32 v2, v4",
         {Is(V(2), 102), Is(V(3), 103), Is(V(4), 104), Is(V(5), 105), Is(kM0, 1)},
         {Is(V(3), 105), Is(V(2), 102)}},
        // Moves keep bit patterns.
        {"v_mov_b32 of a NaN pattern", "v_mov_b32 v0, v1", {Is(V(1), 0x7FC01234)},
         {Is(V(0), 0x7FC01234)}},
        {"v_mov_b32 of a scalar", "v_mov_b32 v0, s2", {Is(S(2), 0xDEADBEEF)},
         {Is(V(0), 0xDEADBEEF)}},
        {"v_mov_b32 of a float constant", "v_mov_b32 v0, -4.0", {}, {Is(V(0), F(-4.0f))}},
        {"v_nop", "v_nop", {Is(V(0), 9)}, {Is(V(0), 9)}},
        // One lane reads its own lane (the wave-mode tests read the others).
        {"v_readlane_b32 of the lane itself", "v_readlane_b32 s0, v1, 0", {Is(V(1), 0x1234)},
         {Is(S(0), 0x1234)}},
    };
    // With 16 registers the last valid index is 15. A relative read from v2 with M0 = 13 reaches
    // v15, and M0 = 20 makes index 22, which falls back to v0. A relative write from v14 with M0 =
    // 2 makes index 16 and is dropped, so that row checks that v14, v15 and v0 keep their values.
    // v_movrelsd_b32 adds M0 to both sides: with M0 = 1 it copies v5 to v3.
    return cases;
}

} // namespace QmTest
