// GPU register values to Vulkan values: every row of the maps, what each one
// logs, and the answers for values without a Vulkan counterpart. Runs with
// warnings enabled so that the log lines can be checked.

#include <array>
#include <bit>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

// The renderer's header first: it sets how Vulkan-Hpp treats results before
// the format traits bring Vulkan-Hpp in.
#include "video_core/renderer_vulkan/device/liverpool_to_vk.h"

#include <vulkan/vulkan_format_traits.hpp>

namespace Vulkan::LiverpoolToVK {
namespace {

using AmdGpu::DataFormat;
using AmdGpu::NumberFormat;

/// Runs `f` and returns its result together with what it wrote to the log.
template <typename F>
auto Logged(F&& f) {
    ::testing::internal::CaptureStderr();
    // The result has to sit in a local: the capture is closed only after f returns, and the text
    // must be fetched before the pair is built. GoogleTest allows one stderr capture at a time, so
    // f must not itself call Logged.
    auto result = f();
    std::string log = ::testing::internal::GetCapturedStderr();
    // The pair holds copies of the result and the text, so callers can unpack it with structured
    // bindings and keep both after the capture has ended.
    return std::pair{result, log};
}

// Counts occurrences that may overlap, because the search resumes one character after the last hit
// and not after the whole match: "aa" is found twice in "aaa".
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

/// Expects exactly one log line of the level, holding `message`; none when
/// `message` is empty.
void ExpectLine(const std::string& log, const char* level, const std::string& message) {
    // An empty message demands silence, and the level is then not looked at. Callers can therefore
    // pass "Warning" for every supported value, including those that log nothing.
    if (message.empty()) {
        EXPECT_EQ(log, "");
        return;
    }
    // Counting line ends catches a second line that the two searches below would accept, since
    // they look only for the expected text somewhere in the log.
    EXPECT_EQ(Count(log, "\n"), 1u) << log;
    EXPECT_NE(log.find(std::string{"GPU [Render.Vulkan] <"} + level + ">"), std::string::npos)
        << log;
    // The newline after the message ties it to the end of the line, so an expected "Unknown blend
    // op: 5" does not match a line that ends in 55.
    EXPECT_NE(log.find(": " + message + "\n"), std::string::npos) << log;
}

/// One value of a map: its Vulkan answer (none: unsupported) and the warning
/// it logs, or for an unsupported value its error.
template <typename Out>
struct Row {
    // The raw number, cast to the map's enum by CheckRows. Rows can therefore hold values past the
    // last enumerator, which is how the unsupported answers are reached.
    u32 value;
    // An empty answer also changes the log level that CheckRows expects, from Warning to Error.
    std::optional<Out> answer;
    // The default lets a row leave the message out, and such a row then requires that the call
    // logs nothing at all.
    std::string message = {};
};

// In and Out have to be named at the call: a braced list of rows gives the compiler nothing to
// deduce Out from, and In appears only in the cast. Only Map is deduced.
template <typename In, typename Out, typename Map>
void CheckRows(Map map, const std::vector<Row<Out>>& rows) {
    // Each row is called once inside its own capture, so a line logged for one value cannot be
    // counted for another. The trace adds the raw value to a failure message.
    for (const Row<Out>& row : rows) {
        SCOPED_TRACE(row.value);
        const auto [answer, log] = Logged([&] { return map(static_cast<In>(row.value)); });
        EXPECT_EQ(answer, row.answer);
        // The level is derived from the row and not stored in it: a value with an answer may at
        // most warn, while a value without one must report an error.
        ExpectLine(log, row.answer ? "Warning" : "Error", row.message);
    }
}

// Render state

TEST(StateMaps, StencilOp) {
    using V = vk::StencilOp;
    // Three kinds of row meet here: exact counterparts (silent), values replaced by a near
    // operation (an answer and a warning), and 16, the first value past the list (no answer and an
    // error).
    CheckRows<AmdGpu::StencilFunc, V>(StencilOp, {
        {0, V::eKeep},
        {1, V::eZero},
        {2, V::eReplace, "Unsupported stencil op 2, using Replace."},
        {3, V::eReplace},
        {4, V::eReplace},
        {5, V::eIncrementAndClamp},
        {6, V::eDecrementAndClamp},
        {7, V::eInvert},
        {8, V::eIncrementAndWrap},
        {9, V::eDecrementAndWrap},
        {10, V::eKeep, "Unsupported bitwise stencil op 10, using Keep."},
        {11, V::eKeep, "Unsupported bitwise stencil op 11, using Keep."},
        {12, V::eKeep, "Unsupported bitwise stencil op 12, using Keep."},
        {13, V::eKeep, "Unsupported bitwise stencil op 13, using Keep."},
        {14, V::eKeep, "Unsupported bitwise stencil op 14, using Keep."},
        {15, V::eKeep, "Unsupported bitwise stencil op 15, using Keep."},
        {16, std::nullopt, "Unknown stencil op: 16"},
    });
    // The warning repeats on every call.
    const auto [op, log] = Logged([] {
        // Both calls run within one capture, and the first result is dropped. The count of 2 below
        // then shows that this warning is not limited to one report, unlike the fallback report of
        // SurfaceFormat.
        StencilOp(AmdGpu::StencilFunc::Ones);
        return StencilOp(AmdGpu::StencilFunc::Ones);
    });
    EXPECT_EQ(op, V::eReplace);
    EXPECT_EQ(Count(log, "Unsupported stencil op 2, using Replace."), 2u);
}

// One list of rows serves both maps, as values 0 to 7 carry the same meaning and the same numbers
// as VkCompareOp. Value 8 needs a separate call for each map because the error texts differ.
TEST(StateMaps, CompareOpAndDepthCompareShareVulkansOrder) {
    using V = vk::CompareOp;
    const std::vector<Row<V>> rows = {
        {0, V::eNever},   {1, V::eLess},     {2, V::eEqual},          {3, V::eLessOrEqual},
        {4, V::eGreater}, {5, V::eNotEqual}, {6, V::eGreaterOrEqual}, {7, V::eAlways},
    };
    CheckRows<AmdGpu::CompareFunc, V>(CompareOp, rows);
    CheckRows<AmdGpu::DepthCompare, V>(DepthCompare, rows);
    CheckRows<AmdGpu::CompareFunc, V>(CompareOp,
                                      {{8, std::nullopt, "Unknown compare function: 8"}});
    CheckRows<AmdGpu::DepthCompare, V>(DepthCompare,
                                       {{8, std::nullopt, "Unknown depth compare: 8"}});
}

// Checks two functions against one table, which CheckRows cannot do as its rows hold a single
// answer. The topology and the culling answer are independent: 0 and 18 have no topology but still
// give a definite culling answer.
TEST(StateMaps, PrimitiveTypeAndCulling) {
    using T = vk::PrimitiveTopology;
    struct Case {
        u32 value;
        std::optional<T> topology;
        // Three states: true, false, and empty where the query has no answer. Values 0 and 18
        // expect false while 7 expects empty, so the two must not be merged.
        std::optional<bool> culled;
        std::string message = {};
    };
    const std::string unknown = "Unimplemented primitive type: ";
    // Patch lists show why culling is not derived from the topology: 9, 17 and 19 all give
    // ePatchList, but only 17 is not culled. Value 20 is the one row with both an answer and a
    // warning.
    const Case cases[] = {
        {0, std::nullopt, false, unknown + "0"},
        {1, T::ePointList, false},
        {2, T::eLineList, false},
        {3, T::eLineStrip, false},
        {4, T::eTriangleList, true},
        {5, T::eTriangleFan, true},
        {6, T::eTriangleStrip, true},
        {7, std::nullopt, std::nullopt, unknown + "7"},
        {8, std::nullopt, std::nullopt, unknown + "8"},
        {9, T::ePatchList, true},
        {10, T::eLineListWithAdjacency, false},
        {11, T::eLineStripWithAdjacency, false},
        {12, T::eTriangleListWithAdjacency, true},
        {13, T::eTriangleStripWithAdjacency, true},
        {14, std::nullopt, std::nullopt, unknown + "14"},
        {15, std::nullopt, std::nullopt, unknown + "15"},
        {16, std::nullopt, std::nullopt, unknown + "16"},
        {17, T::ePatchList, false},
        {18, std::nullopt, false, unknown + "18"},
        {19, T::ePatchList, true},
        {20, T::eTriangleStrip, true, "Unimplemented primitive type, using TriangleStrip."},
        {21, T::eTriangleFan, true},
        {22, std::nullopt, std::nullopt, unknown + "22"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const auto type = static_cast<AmdGpu::PrimitiveType>(c.value);
        const auto [topology, log] = Logged([&] { return PrimitiveType(type); });
        EXPECT_EQ(topology, c.topology);
        ExpectLine(log, c.topology ? "Warning" : "Error", c.message);
        // The culling query gets a capture of its own because it must stay silent for every value,
        // including those for which PrimitiveType has just logged an error.
        const auto [culled, culled_log] = Logged([&] { return IsPrimitiveCulled(type); });
        EXPECT_EQ(culled, c.culled);
        EXPECT_EQ(culled_log, "");
    }
}

TEST(StateMaps, PolygonCullAndFrontFace) {
    // The numbers do not line up with Vulkan's here: 0 is point and 2 is fill, while VkPolygonMode
    // has fill at 0 and point at 2. A plain cast would swap the two.
    CheckRows<AmdGpu::PolygonMode, vk::PolygonMode>(
        PolygonMode, {{0, vk::PolygonMode::ePoint},
                      {1, vk::PolygonMode::eLine},
                      {2, vk::PolygonMode::eFill},
                      {3, std::nullopt, "Unknown polygon mode: 3"}});
    // Each of these lists ends with the first value past the known ones, to pin the empty answer
    // and the wording of the error.
    CheckRows<AmdGpu::CullMode, vk::CullModeFlagBits>(
        CullMode, {{0, vk::CullModeFlagBits::eNone},
                   {1, vk::CullModeFlagBits::eFront},
                   {2, vk::CullModeFlagBits::eBack},
                   {3, vk::CullModeFlagBits::eFrontAndBack},
                   {4, std::nullopt, "Unknown cull mode: 4"}});
    CheckRows<AmdGpu::FrontFace, vk::FrontFace>(
        FrontFace, {{0, vk::FrontFace::eCounterClockwise},
                    {1, vk::FrontFace::eClockwise},
                    {2, std::nullopt, "Unknown front face: 2"}});
}

TEST(StateMaps, BlendFactorAndDualSource) {
    using B = vk::BlendFactor;
    // The list has a hole: 11 and 12 have no factor although 13 to 20 do, so a range check against
    // the largest value would not be enough to tell supported values apart.
    CheckRows<AmdGpu::BlendControl::BlendFactor, B>(BlendFactor, {
        {0, B::eZero},
        {1, B::eOne},
        {2, B::eSrcColor},
        {3, B::eOneMinusSrcColor},
        {4, B::eSrcAlpha},
        {5, B::eOneMinusSrcAlpha},
        {6, B::eDstAlpha},
        {7, B::eOneMinusDstAlpha},
        {8, B::eDstColor},
        {9, B::eOneMinusDstColor},
        {10, B::eSrcAlphaSaturate},
        {11, std::nullopt, "Unknown blend factor: 11"},
        {12, std::nullopt, "Unknown blend factor: 12"},
        {13, B::eConstantColor},
        {14, B::eOneMinusConstantColor},
        {15, B::eSrc1Color},
        {16, B::eOneMinusSrc1Color},
        {17, B::eSrc1Alpha},
        {18, B::eOneMinusSrc1Alpha},
        {19, B::eConstantAlpha},
        {20, B::eOneMinusConstantAlpha},
        {21, std::nullopt, "Unknown blend factor: 21"},
    });
    // The range goes beyond the mapped factors on purpose: for 11, 12 and 21 to 31 there is no
    // Vulkan factor, and the query must still answer false.
    for (u32 value = 0; value < 32; ++value) {
        EXPECT_EQ(IsDualSourceBlendFactor(static_cast<AmdGpu::BlendControl::BlendFactor>(value)),
                  value >= 15 && value <= 18)
            << value;
    }
    // Exactly the factors that Vulkan calls second-source.
    for (u32 value : {15u, 16u, 17u, 18u}) {
        // Ties the query to the map: the range 15 to 18 is confirmed by the names of the Vulkan
        // factors, such as Src1Color and OneMinusSrc1Alpha, which all contain "Src1".
        const auto factor = BlendFactor(static_cast<AmdGpu::BlendControl::BlendFactor>(value));
        ASSERT_TRUE(factor);
        EXPECT_NE(vk::to_string(*factor).find("Src1"), std::string::npos);
    }
}

TEST(StateMaps, BlendOp) {
    using O = vk::BlendOp;
    // Vulkan numbers these in another order, with reverse subtract at 2, min at 3 and max at 4, so
    // the rows from 2 to 4 would fail if the map were a cast.
    CheckRows<AmdGpu::BlendControl::BlendFunc, O>(BlendOp, {
        {0, O::eAdd},
        {1, O::eSubtract},
        {2, O::eMin},
        {3, O::eMax},
        {4, O::eReverseSubtract},
        {5, std::nullopt, "Unknown blend op: 5"},
    });
}

// The published ternary raster-operation codes, as reverse Polish notation
// over pattern P, source S and destination D (a and, o or, x xor, n not).
struct Rop3 {
    // The operation's truth table packed into a byte, which is what EvaluateRpn must produce from
    // the expression beside it.
    u32 code;
    const char* rpn;
};
// Holds the sixteen codes whose two nibbles are equal, which ignore the pattern, and 0x5A, the one
// pattern code for which LogicOp has a substitute.
constexpr Rop3 PUBLISHED_ROP3[] = {
    {0x00, "0"},    /* BLACKNESS */   {0x11, "DSon"}, /* NOTSRCERASE */
    {0x22, "DSna"},                   {0x33, "Sn"},   /* NOTSRCCOPY */
    {0x44, "SDna"}, /* SRCERASE */    {0x55, "Dn"},   /* DSTINVERT */
    {0x5A, "DPx"},  /* PATINVERT */   {0x66, "DSx"},  /* SRCINVERT */
    {0x77, "DSan"},                   {0x88, "DSa"},  /* SRCAND */
    {0x99, "DSxn"},                   {0xAA, "D"},
    {0xBB, "DSno"}, /* MERGEPAINT */  {0xCC, "S"},    /* SRCCOPY */
    {0xDD, "SDno"},                   {0xEE, "DSo"},  /* SRCPAINT */
    {0xFF, "1"},    /* WHITENESS */
};

// Gets a code from its expression by running it on three fixed bytes. The bits of 0xF0, 0xCC and
// 0xAA together run through all eight combinations of P, S and D, so the result is the truth
// table. For "DSna": D is 0xAA, S is 0xCC, n turns S into 0x33, and a gives 0xAA & 0x33 = 0x22.
u8 EvaluateRpn(const char* rpn) {
    std::vector<u8> stack;
    // The expression must be well formed, with operands ahead of their operator, because the
    // operators read the top of the stack without checking that it holds anything.
    for (const char* c = rpn; *c != 0; ++c) {
        switch (*c) {
        case 'P': stack.push_back(0xF0); break;
        case 'S': stack.push_back(0xCC); break;
        case 'D': stack.push_back(0xAA); break;
        case '0': stack.push_back(0x00); break;
        case '1': stack.push_back(0xFF); break;
        case 'n': stack.back() = static_cast<u8>(~stack.back()); break;
        default: {
            // The right operand is popped and the left one is overwritten in place, so a binary
            // operator shrinks the stack by one. The order of the two does not matter, since and,
            // or and xor are symmetric.
            const u8 b = stack.back();
            stack.pop_back();
            const u8 a = stack.back();
            stack.back() = *c == 'a' ? a & b : *c == 'o' ? a | b : static_cast<u8>(a ^ b);
        }
        }
    }
    return stack.back();
}

// VkLogicOp as Vulkan defines each operation over source s and destination d.
struct VulkanLogic {
    vk::LogicOp op;
    // The parameters are bytes but the operators work on int, so the u8 return type is what cuts
    // ~s or ~d back to eight bits. Without it the comparison with a code below 0x100 would fail.
    u8 (*apply)(u8 s, u8 d);
};
// There are sixteen functions of two input bits and each appears here once. That is why a code
// with equal nibbles can be matched to one entry, and why the test below counts sixteen mapped
// codes.
constexpr VulkanLogic VULKAN_LOGIC_OPS[] = {
    {vk::LogicOp::eClear, [](u8, u8) -> u8 { return 0; }},
    {vk::LogicOp::eAnd, [](u8 s, u8 d) -> u8 { return s & d; }},
    {vk::LogicOp::eAndReverse, [](u8 s, u8 d) -> u8 { return s & ~d; }},
    {vk::LogicOp::eCopy, [](u8 s, u8) -> u8 { return s; }},
    {vk::LogicOp::eAndInverted, [](u8 s, u8 d) -> u8 { return ~s & d; }},
    {vk::LogicOp::eNoOp, [](u8, u8 d) -> u8 { return d; }},
    {vk::LogicOp::eXor, [](u8 s, u8 d) -> u8 { return s ^ d; }},
    {vk::LogicOp::eOr, [](u8 s, u8 d) -> u8 { return s | d; }},
    {vk::LogicOp::eNor, [](u8 s, u8 d) -> u8 { return ~(s | d); }},
    {vk::LogicOp::eEquivalent, [](u8 s, u8 d) -> u8 { return ~(s ^ d); }},
    {vk::LogicOp::eInvert, [](u8, u8 d) -> u8 { return ~d; }},
    {vk::LogicOp::eOrReverse, [](u8 s, u8 d) -> u8 { return s | ~d; }},
    {vk::LogicOp::eCopyInverted, [](u8 s, u8) -> u8 { return ~s; }},
    {vk::LogicOp::eOrInverted, [](u8 s, u8 d) -> u8 { return ~s | d; }},
    {vk::LogicOp::eNand, [](u8 s, u8 d) -> u8 { return ~(s & d); }},
    {vk::LogicOp::eSet, [](u8, u8) -> u8 { return 0xFF; }},
};

// Confirms that the operand bytes reproduce the listed codes. The next test depends on the same
// two bytes, 0xCC for the source and 0xAA for the destination, to turn a Vulkan operation into a
// code.
TEST(StateMaps, PublishedRasterOperationCodes) {
    for (const Rop3& rop : PUBLISHED_ROP3) {
        EXPECT_EQ(EvaluateRpn(rop.rpn), rop.code) << rop.rpn;
    }
}

// Derives the expected answer instead of listing it. For each byte it looks for the Vulkan
// operation whose truth table equals the code, and compares that with what LogicOp returns and
// logs.
TEST(StateMaps, LogicOpAgreesWithVulkansDefinitionsCodeByCode) {
    u32 mapped = 0;
    for (u32 code = 0; code < 0x100; ++code) {
        SCOPED_TRACE(code);
        const auto [op, log] =
            Logged([&] { return LogicOp(static_cast<AmdGpu::ColorControl::LogicOp>(code)); });
        // A code that does not depend on the pattern has both nibbles equal;
        // exactly one Vulkan operation gives it.
        if ((code >> 4) == (code & 0xF)) {
            std::optional<vk::LogicOp> expected;
            for (const VulkanLogic& vulkan : VULKAN_LOGIC_OPS) {
                // For code 0x88 the match is eAnd, because 0xCC & 0xAA is 0x88; for 0x66 it is
                // eXor.
                if (vulkan.apply(0xCC, 0xAA) == code) {
                    // Stops the test if a second operation gives the same byte, since the expected
                    // answer would then depend on the order of the table.
                    ASSERT_FALSE(expected);
                    expected = vulkan.op;
                }
            }
            EXPECT_EQ(op, expected);
            EXPECT_EQ(log, "");
            // Counted so that the check below notices if the nibble condition ever stops selecting
            // codes, which would leave this branch untested.
            ++mapped;
        } else if (code == 0x5A) {
            // 0x5A is destination xor pattern and so has no exact counterpart. It is answered with
            // the xor of source and destination, with a warning instead of an error.
            EXPECT_EQ(op, vk::LogicOp::eXor);
            ExpectLine(log, "Warning", "Unimplemented logic op 0x5a, using closest equivalent");
        } else {
            EXPECT_EQ(op, std::nullopt);
            // This error prints the code in decimal, whereas the warning for 0x5a prints it in
            // hexadecimal.
            ExpectLine(log, "Error", "Unknown logic op " + std::to_string(code));
        }
    }
    EXPECT_EQ(mapped, 16u);
    // 0x100 is the first value that does not fit in a byte. If it were cut to eight bits it would
    // become 0 and be answered as eClear without a word.
    const auto [wide, log] =
        Logged([] { return LogicOp(static_cast<AmdGpu::ColorControl::LogicOp>(0x100)); });
    EXPECT_EQ(wide, std::nullopt);
    ExpectLine(log, "Error", "Unknown logic op 256");
}

// Samplers and views

TEST(SamplerMaps, ClampMode) {
    using A = vk::SamplerAddressMode;
    // Builds the warning shared by the modes that are only approximated, with the raw mode number
    // in it.
    const auto closest = [](int v) {
        return "Unimplemented clamp mode " + std::to_string(v) + ", using closest equivalent.";
    };
    // Modes 3, 5 and 7 share one answer, and so do 4 and 6. The message is what tells the exact
    // ones (3 and 6) from the approximations (4, 5 and 7).
    CheckRows<AmdGpu::ClampMode, A>(ClampMode, {
        {0, A::eRepeat},
        {1, A::eMirroredRepeat},
        {2, A::eClampToEdge},
        {3, A::eMirrorClampToEdge},
        {4, A::eClampToBorder, closest(4)},
        {5, A::eMirrorClampToEdge, closest(5)},
        {6, A::eClampToBorder},
        {7, A::eMirrorClampToEdge, closest(7)},
        {8, std::nullopt, "Unknown clamp mode: 8"},
    });
}

TEST(SamplerMaps, FiltersAndBorderColours) {
    // Filters 2 and 3 give the same answers as 0 and 1, and do so without a warning.
    CheckRows<AmdGpu::Filter, vk::Filter>(Filter, {{0, vk::Filter::eNearest},
                                                   {1, vk::Filter::eLinear},
                                                   {2, vk::Filter::eNearest},
                                                   {3, vk::Filter::eLinear},
                                                   {4, std::nullopt, "Unknown filter: 4"}});
    using R = vk::SamplerReductionMode;
    CheckRows<AmdGpu::FilterMode, R>(FilterMode, {{0, R::eWeightedAverage},
                                                  {1, R::eMin},
                                                  {2, R::eMax},
                                                  {3, std::nullopt, "Unknown filter mode: 3"}});
    using M = vk::SamplerMipmapMode;
    // Values 0 and 1 both become nearest, silently, so the answer alone does not tell which of the
    // two was set.
    CheckRows<AmdGpu::MipFilter, M>(MipFilter, {{0, M::eNearest},
                                                {1, M::eNearest},
                                                {2, M::eLinear},
                                                {3, std::nullopt, "Unknown mip filter: 3"}});
    using C = vk::BorderColor;
    CheckRows<AmdGpu::BorderColor, C>(BorderColor, {{0, C::eFloatTransparentBlack},
                                                    {1, C::eFloatOpaqueBlack},
                                                    {2, C::eFloatOpaqueWhite},
                                                    {3, C::eFloatCustomEXT},
                                                    {4, std::nullopt, "Unknown border color: 4"}});
    // Pins the number behind the custom border colour, which comes from an extension's range and
    // does not follow on from the three values before it.
    EXPECT_EQ(static_cast<u32>(vk::BorderColor::eFloatCustomEXT), 1000287003u);
}

TEST(SamplerMaps, ComponentSwizzleAndMapping) {
    using S = vk::ComponentSwizzle;
    // The selectors are not contiguous: 0 and 1 are constants, 2 and 3 have no meaning here, and
    // the components start at 4.
    CheckRows<AmdGpu::CompSwizzle, S>(ComponentSwizzle, {
        {0, S::eZero},
        {1, S::eOne},
        {2, std::nullopt, "Unknown component swizzle: 2"},
        {3, std::nullopt, "Unknown component swizzle: 3"},
        {4, S::eR},
        {5, S::eG},
        {6, S::eB},
        {7, S::eA},
        {8, std::nullopt, "Unknown component swizzle: 8"},
    });
    // The raw word holds one selector per byte, the first component in the lowest byte: 06, 05,
    // 04, 01 read from the low end give B, G, R, One.
    const auto mapping = ComponentMapping(AmdGpu::CompMapping::FromRaw(0x01040506));
    EXPECT_EQ(mapping, (vk::ComponentMapping{S::eB, S::eG, S::eR, S::eOne}));
    // Only the third byte (03) is bad, yet the whole mapping is refused. One error line is
    // expected, naming the selector that failed.
    const auto [bad, log] =
        Logged([] { return ComponentMapping(AmdGpu::CompMapping::FromRaw(0x07030504)); });
    EXPECT_EQ(bad, std::nullopt);
    ExpectLine(log, "Error", "Unknown component swizzle: 3");
}

// Formats

TEST(SurfaceFormats, ListShapeAndFeatureSets) {
    const auto rows = SurfaceFormats();
    // A fatal check, because the loops below index the rows by position and would read past the
    // end of a shorter list.
    ASSERT_EQ(rows.size(), 80u);
    // Raw feature words that each row's flags must equal bit for bit. They overlap: packed, for
    // instance, is full without bit 0x40.
    const u64 full = 0x18000C0C3, packed = 0x18000C083, vertex = 0xC041, render = 0xC081,
              sampled = 0xC001;
    // FormatInvalid comes first, in number-format order.
    const u32 invalid_order[] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13};
    const u64 invalid_sets[] = {full,   full,    vertex,  vertex,  full,    full,   vertex,
                                full,   render,  sampled, sampled, sampled, sampled};
    // These rows are checked by position, so inserting or moving a FormatInvalid row in the list
    // breaks the test even if the lookup still works.
    for (size_t i = 0; i < std::size(invalid_order); ++i) {
        EXPECT_EQ(rows[i].data_format, DataFormat::FormatInvalid);
        EXPECT_EQ(static_cast<u32>(rows[i].number_format), invalid_order[i]);
        EXPECT_EQ(rows[i].vk_format, vk::Format::eUndefined);
        EXPECT_EQ(static_cast<u64>(rows[i].flags), invalid_sets[i]);
    }
    // The rest by the list's rules: block-compressed and shared-exponent
    // formats are sampled, the 16-bit packed ones packed, sRGB of the 8-bit
    // formats render, the vertex-only ones vertex, every other full.
    for (size_t i = std::size(invalid_order); i < rows.size(); ++i) {
        const auto df = static_cast<u32>(rows[i].data_format);
        const auto nf = rows[i].number_format;
        // Starts from the common case, and the first matching rule wins. The order matters: a
        // block-compressed sRGB format meets both the first and the third rule and must come out
        // as sampled, not as render.
        u64 wanted = full;
        if (df >= 34) {
            wanted = sampled;
        } else if (df >= 16 && df <= 19) {
            wanted = packed;
        } else if (nf == NumberFormat::Srgb) {
            wanted = render;
        } else if (df == 13 || nf == NumberFormat::SnormNz) {
            wanted = vertex;
        }
        EXPECT_EQ(static_cast<u64>(rows[i].flags), wanted) << i;
        EXPECT_NE(rows[i].vk_format, vk::Format::eUndefined) << i;
        // Rows are grouped by data format in ascending order.
        EXPECT_GE(df, static_cast<u32>(rows[i - 1].data_format)) << i;
    }
}

// The bits of one element (one 4 × 4 block for the compressed formats).
u32 BitsPerBlock(DataFormat format) {
    // The four compressed or wide formats that are not named here fall to the 128-bit default
    // together with 32_32_32_32, so a smaller format added to the list needs a case of its own.
    switch (format) {
    case DataFormat::Format8: return 8;
    case DataFormat::Format16: case DataFormat::Format8_8: return 16;
    case DataFormat::Format5_6_5: case DataFormat::Format1_5_5_5:
    case DataFormat::Format5_5_5_1: case DataFormat::Format4_4_4_4: return 16;
    case DataFormat::Format11_11_10: case DataFormat::Format10_10_10_2:
    case DataFormat::Format32: case DataFormat::Format16_16: case DataFormat::Format10_11_11:
    case DataFormat::Format2_10_10_10: case DataFormat::Format8_8_8_8:
    case DataFormat::Format5_9_9_9: return 32;
    case DataFormat::Format32_32: case DataFormat::Format16_16_16_16:
    case DataFormat::FormatBc1: case DataFormat::FormatBc4: return 64;
    case DataFormat::Format32_32_32: return 96;
    default: return 128;
    }
}

// Checks the table against facts from the Vulkan headers and not against a second copy of it: the
// size of a block, the number of components and the numeric type of the first one.
TEST(SurfaceFormats, EveryRowAgreesWithKhronosFormatTraits) {
    for (const SurfaceFormatInfo& row : SurfaceFormats()) {
        if (row.data_format == DataFormat::FormatInvalid) {
            // These rows map to eUndefined, for which there is no size or component to compare.
            continue;
        }
        SCOPED_TRACE(fmt::format("{} {} {}", row.data_format, row.number_format,
                                 vk::to_string(row.vk_format)));
        // The header's trait counts bytes and BitsPerBlock counts bits, hence the factor of 8. For
        // compressed formats both sides speak of a whole block.
        EXPECT_EQ(vk::blockSize(row.vk_format) * 8u, BitsPerBlock(row.data_format));
        const u32 components = row.data_format == DataFormat::Format5_9_9_9
                                   ? 3u  // the shared exponent is no component in Vulkan
                                   : AmdGpu::NumComponents(row.data_format);
        EXPECT_EQ(vk::componentCount(row.vk_format), components);
        std::string numeric;
        switch (row.number_format) {
        case NumberFormat::Unorm: numeric = "UNORM"; break;
        case NumberFormat::Snorm: case NumberFormat::SnormNz: numeric = "SNORM"; break;
        case NumberFormat::Uint: numeric = "UINT"; break;
        case NumberFormat::Sint: numeric = "SINT"; break;
        case NumberFormat::Srgb: numeric = "SRGB"; break;
        case NumberFormat::Float: numeric = "FLOAT"; break;
        // FAIL is fatal and leaves the test, so a listed row with any other number format needs a
        // case here before the rows after it are checked.
        default: FAIL();
        }
        // BC6's unorm and snorm are its unsigned and signed floats.
        if (row.data_format == DataFormat::FormatBc6) {
            // Replaces the text chosen by the switch. UFLOAT and SFLOAT are then compared exactly
            // below, because only the text "FLOAT" takes the looser branch.
            numeric = row.number_format == NumberFormat::Unorm ? "UFLOAT" : "SFLOAT";
        }
        std::string actual = vk::componentNumericFormat(row.vk_format, 0);
        // The registry data behind these headers calls BC4 and BC5 SNORM "SRGB"
        // (fixed in later headers); their names say what they are.
        if ((row.vk_format == vk::Format::eBc4SnormBlock ||
             row.vk_format == vk::Format::eBc5SnormBlock) &&
            actual == "SRGB") {
            actual = "SNORM";
        }
        // A Float row may be signed or unsigned in Vulkan: 10_11_11 maps to a format without sign
        // bits (UFLOAT), while ordinary floats are SFLOAT.
        if (numeric == "FLOAT") {
            EXPECT_TRUE(actual == "SFLOAT" || actual == "UFLOAT") << actual;
        } else {
            EXPECT_EQ(actual, numeric);
        }
    }
}

TEST(SurfaceFormats, EveryListedPairMapsSilentlyAndNoOtherPairHasAnEntry) {
    // One flag per pair of 64 data formats and 16 number formats, indexed as data format times 16
    // plus number format; Format8_8_8_8 (10) with Srgb (6) is entry 166.
    std::array<bool, 64 * 16> listed{};
    for (const SurfaceFormatInfo& row : SurfaceFormats()) {
        const auto [format, log] =
            Logged([&] { return SurfaceFormat(row.data_format, row.number_format); });
        EXPECT_EQ(format, row.vk_format);
        EXPECT_EQ(log, "");
        EXPECT_EQ(TrySurfaceFormat(row.data_format, row.number_format), row.vk_format);
        listed[static_cast<u32>(row.data_format) * 16 + static_cast<u32>(row.number_format)] =
            true;
    }
    for (u32 df = 0; df < 64; ++df) {
        for (u32 nf = 0; nf < 16; ++nf) {
            if (!listed[df * 16 + nf]) {
                // Asks TrySurfaceFormat and not SurfaceFormat, which would fall back, log, and use
                // up the single report for pairs whose first report other tests wait for.
                EXPECT_EQ(TrySurfaceFormat(static_cast<DataFormat>(df),
                                           static_cast<NumberFormat>(nf)),
                          vk::Format::eUndefined);
            }
        }
    }
}

TEST(SurfaceFormats, ThePartsCases) {
    EXPECT_EQ(SurfaceFormat(DataFormat::Format8_8_8_8, NumberFormat::Srgb),
              vk::Format::eR8G8B8A8Srgb);
    EXPECT_EQ(SurfaceFormat(DataFormat::Format16_16_16_16, NumberFormat::SnormNz),
              vk::Format::eR16G16B16A16Snorm);
    // FormatInvalid is undefined for every number format, silently.
    const auto [undefined, silent] = Logged([] {
        bool all = true;
        // Runs over all sixteen number formats, including 8, 14 and 15, which have no
        // FormatInvalid row in the list and still must give eUndefined without a message.
        for (u32 nf = 0; nf < 16; ++nf) {
            all = all && SurfaceFormat(DataFormat::FormatInvalid, static_cast<NumberFormat>(nf)) ==
                             vk::Format::eUndefined;
        }
        return all;
    });
    EXPECT_TRUE(undefined);
    EXPECT_EQ(silent, "");
    // TrySurfaceFormat never falls back and never logs.
    const auto [tried, quiet] =
        Logged([] { return TrySurfaceFormat(DataFormat::Format8, NumberFormat::Float); });
    // SurfaceFormat answers this same pair with eR8Uint and an error, as the fallback test
    // expects. Asking here leaves that first report unspent.
    EXPECT_EQ(tried, vk::Format::eUndefined);
    EXPECT_EQ(quiet, "");
    // 64 is the first data format outside the table, so this shows that the index is checked and
    // not just the entry.
    EXPECT_EQ(TrySurfaceFormat(static_cast<DataFormat>(64), NumberFormat::Unorm),
              vk::Format::eUndefined);
}

TEST(SurfaceFormats, UnmappedPairFallsBackWithinItsDataFormatReportedOnce) {
    struct Case {
        DataFormat df;
        NumberFormat nf;
        vk::Format answer;
    };
    // Each pair must not have been passed to SurfaceFormat earlier in the same process. The report
    // is made once per pair, and the first call below would otherwise find it already made.
    const Case cases[] = {
        {DataFormat::Format8, NumberFormat::Float, vk::Format::eR8Uint},
        {DataFormat::Format32, NumberFormat::Unorm, vk::Format::eR32Uint},
        {DataFormat::Format10_11_11, NumberFormat::Unorm, vk::Format::eB10G11R11UfloatPack32},
        {DataFormat::Format5_6_5, NumberFormat::Uint, vk::Format::eR5G6B5UnormPack16},
    };
    for (const Case& c : cases) {
        const auto [first, log] = Logged([&] { return SurfaceFormat(c.df, c.nf); });
        EXPECT_EQ(first, c.answer);
        ExpectLine(log, "Error",
                   fmt::format("Unknown data_format={} and num_format={}, using {}",
                               static_cast<u32>(c.df), static_cast<u32>(c.nf),
                               vk::to_string(c.answer)));
        // The fallback answer has to stay the same on a repeated call; only the message
        // disappears.
        const auto [again, none] = Logged([&] { return SurfaceFormat(c.df, c.nf); });
        EXPECT_EQ(again, c.answer);
        EXPECT_EQ(none, "");
    }
}

TEST(SurfaceFormats, OnePairMetByManyThreadsAtOnceIsReportedOnce) {
    const auto [answers, log] = Logged([] {
        // All eight slots exist before the first thread starts, so the references the threads hold
        // stay valid and each thread writes to a slot of its own.
        std::vector<std::optional<vk::Format>> out(8);
        std::vector<std::thread> threads;
        for (auto& answer : out) {
            // Capturing the loop's reference captures the vector element it refers to, so the
            // lambda may outlive the iteration that created it.
            threads.emplace_back([&answer] {
                answer = SurfaceFormat(DataFormat::Format16, NumberFormat::Uscaled);
            });
        }
        // Joining inside the captured function ensures that no thread is still logging when the
        // capture ends, or writing when the vector is returned.
        for (auto& thread : threads) {
            thread.join();
        }
        return out;
    });
    for (const auto& answer : answers) {
        EXPECT_EQ(answer, vk::Format::eR16Uint);
    }
    // Counts this exact message over the output of all eight threads. One occurrence means that
    // the check for an earlier report and the marking of it act as a single step.
    EXPECT_EQ(Count(log, "Unknown data_format=2 and num_format=2, using R16Uint"), 1u) << log;
}

TEST(SurfaceFormats, PairWithoutFallbackIsUnsupported) {
    const auto [format, log] =
        Logged([] { return SurfaceFormat(DataFormat::Format11_11_10, NumberFormat::Float); });
    EXPECT_EQ(format, std::nullopt);
    // Two lines are due on the first call: the once-only report that names Undefined as the
    // fallback, and then the error that the pair has no format.
    EXPECT_EQ(Count(log, "\n"), 2u) << log;
    EXPECT_NE(log.find(": Unknown data_format=7 and num_format=7, using Undefined\n"),
              std::string::npos);
    EXPECT_NE(log.find(": Unknown data_format=7 and num_format=7\n"), std::string::npos);
    // Still unsupported on the next call, without a second report.
    const auto [again, quiet] =
        Logged([] { return SurfaceFormat(DataFormat::Format11_11_10, NumberFormat::Float); });
    // The empty answer repeats on the second call, but neither of the two lines does.
    EXPECT_EQ(again, std::nullopt);
    EXPECT_EQ(quiet, "");
    // Outside the table.
    const auto [outside, reason] =
        Logged([] { return SurfaceFormat(static_cast<DataFormat>(64), NumberFormat::Unorm); });
    EXPECT_EQ(outside, std::nullopt);
    // A data format past the table gives a single line, without the "using" part, as no fallback
    // is looked up for it.
    ExpectLine(reason, "Error", "Unknown data_format=64 and num_format=0");
}

TEST(DepthFormats, ListAndUnmappedPairs) {
    using Z = AmdGpu::DepthBuffer::ZFormat;
    using S = AmdGpu::DepthBuffer::StencilFormat;
    ASSERT_EQ(DepthFormats().size(), 6u);
    for (const DepthFormatInfo& row : DepthFormats()) {
        EXPECT_EQ(static_cast<u64>(row.flags), 0x200u);
        // Feeds every row's own pair back through the lookup, so a row hidden by an earlier one
        // with the same pair would show up as a wrong format.
        EXPECT_EQ(DepthFormat(row.z_format, row.stencil_format), row.vk_format);
    }
    // An invalid depth format with a valid stencil format still gets an image format, one that has
    // 32-bit float depth beside the stencil.
    EXPECT_EQ(DepthFormat(Z::Invalid, S::Stencil8), vk::Format::eD32SfloatS8Uint);
    EXPECT_EQ(DepthFormat(Z::Z16, S::Stencil8), vk::Format::eD16UnormS8Uint);
    EXPECT_EQ(DepthFormat(Z::Z32Float, S::Invalid), vk::Format::eD32Sfloat);
    // These cover an unmapped depth value with either stencil choice, and an unmapped stencil
    // value, so both halves of the pair have to be checked by the lookup.
    const std::pair<u32, u32> unmapped[] = {{2, 0}, {2, 1}, {4, 0}, {0, 2}, {3, 7}};
    for (const auto& [z, s] : unmapped) {
        // The captures are written as copies because structured bindings cannot be captured by
        // default in every compiler mode.
        const auto [format, log] =
            Logged([&, z = z, s = s] { return DepthFormat(static_cast<Z>(z), static_cast<S>(s)); });
        EXPECT_EQ(format, std::nullopt);
        ExpectLine(log, "Error", fmt::format("Unknown z_format={} and stencil_format={}", z, s));
    }
}

TEST(DepthFormats, PromoteFormatToDepth) {
    EXPECT_EQ(PromoteFormatToDepth(vk::Format::eR16Unorm), vk::Format::eD16Unorm);
    // Integer and float 32-bit formats both promote to the same float depth format.
    EXPECT_EQ(PromoteFormatToDepth(vk::Format::eR32Uint), vk::Format::eD32Sfloat);
    EXPECT_EQ(PromoteFormatToDepth(vk::Format::eR32Sfloat), vk::Format::eD32Sfloat);
    const auto [format, log] =
        Logged([] { return PromoteFormatToDepth(vk::Format::eR8G8B8A8Unorm); });
    EXPECT_EQ(format, std::nullopt);
    ExpectLine(log, "Error", "Unexpected depth format R8G8B8A8Unorm");
}

TEST(SampleCounts, RawAndSupported) {
    using C = vk::SampleCountFlagBits;
    EXPECT_EQ(RawNumSamples(1), C::e1);
    EXPECT_EQ(RawNumSamples(2), C::e2);
    EXPECT_EQ(RawNumSamples(4), C::e4);
    EXPECT_EQ(RawNumSamples(8), C::e8);
    EXPECT_EQ(RawNumSamples(16), C::e16);
    // The answer is the largest supported count that does not exceed the request: 8 samples with 1
    // and 4 supported gives 4.
    EXPECT_EQ(NumSamples(8, C::e1 | C::e4), C::e4);
    EXPECT_EQ(NumSamples(8, C::e2), C::e2);
    // With an empty mask the search runs down to one sample, which is answered without being
    // listed as supported.
    EXPECT_EQ(NumSamples(4, {}), C::e1);
    EXPECT_EQ(NumSamples(1, {}), C::e1);
    EXPECT_EQ(NumSamples(16, C::e1 | C::e2 | C::e4 | C::e8 | C::e16), C::e16);
    EXPECT_EQ(NumSamples(16, C::e8 | C::e16), C::e16);
    // The search does not go upwards: with only 4 supported, a request for 2 gives 1 and not 4.
    EXPECT_EQ(NumSamples(2, C::e4), C::e1);
}

TEST(SampleCountsDeathTest, CountsTheRendererNeverFormsStop) {
    // Zero, a count that is not a power of two, and one past the largest mapped count of 16. Each
    // runs in a child process, which has to end with code 23 and print the message.
    for (const u32 count : {0u, 3u, 32u}) {
        EXPECT_EXIT(RawNumSamples(count), ::testing::ExitedWithCode(23),
                    "Invalid sample count " + std::to_string(count));
    }
    // A request of 6 takes a different path from a bad raw count, which shows in its different
    // message.
    EXPECT_EXIT(NumSamples(6, vk::SampleCountFlagBits::e1), ::testing::ExitedWithCode(23),
                "Unreachable code!");
}

// Clear values

float F(u32 bits) {
    // Builds a float from exact bits. Expected values use reciprocals this way (0x3B808081 is
    // 1/255 as a float) because they are compared exactly, and a product with a rounded reciprocal
    // can differ in the last bit from a division.
    return std::bit_cast<float>(bits);
}

// Reads the colour as integers, which compares exact bits and so also works for integer formats
// and for NaN, which does not equal itself as a float.
std::array<u32, 4> Words(const vk::ClearValue& value) {
    std::array<u32, 4> out{};
    for (size_t i = 0; i < 4; ++i) {
        out[i] = value.color.uint32[i];
    }
    return out;
}

// The same four words seen as floats, for checks where the value matters more than the bits.
std::array<float, 4> Floats(const vk::ClearValue& value) {
    std::array<float, 4> out{};
    for (size_t i = 0; i < 4; ++i) {
        out[i] = value.color.float32[i];
    }
    return out;
}

AmdGpu::ColorBuffer Target(u32 format, u32 number_type, u32 swap, u32 w0, u32 w1 = 0) {
    AmdGpu::ColorBuffer cb;
    // Packs the register as the conversion unpacks it: the format from bit 2, the number type from
    // bit 8 and the swap from bit 11. Target(10, 6, 0, ...) gives 0x628.
    cb.info = (format << 2) | (number_type << 8) | (swap << 11);
    cb.clear_word0 = w0;
    cb.clear_word1 = w1;
    return cb;
}

// A default mapping, used where a test is about the conversion of the fields and the components
// should stay in their own places.
constexpr AmdGpu::CompMapping IDENTITY{};

TEST(ClearValues, SrgbTargetThroughItsRegisters) {
    const auto value = ColorBufferClearValue(Target(10, 6, 0, 0x80FF0000));
    ASSERT_TRUE(value);
    // The word is read from its low byte up: 0x00, 0x00, 0xFF, 0x80 become red 0, green 0, blue 1
    // and alpha 128/255.
    EXPECT_EQ(Floats(*value), (std::array<float, 4>{0.0f, 0.0f, 1.0f, 128 * F(0x3B808081)}));
}

TEST(ClearValues, UintWithSelectors) {
    // Selectors Red, Green, Zero, One: the constants are float bit patterns.
    const auto value = ClearValueOf(DataFormat::Format8_8, NumberFormat::Uint, 0x1234, 0,
                                    AmdGpu::CompMapping::FromRaw(0x01000504));
    ASSERT_TRUE(value);
    // The last word is the bit pattern of 1.0f although the target is an integer one: the selector
    // One writes the float constant regardless of the number type.
    EXPECT_EQ(Words(*value), (std::array<u32, 4>{0x34, 0x12, 0, 0x3F800000}));
    // Through the registers a two-component target selects R, G, 0, 0.
    const auto registers = ColorBufferClearValue(Target(3, 4, 0, 0x1234));
    ASSERT_TRUE(registers);
    // Without a selector One the fourth word is 0, so the alpha start value of 1 does not survive
    // the mapping.
    EXPECT_EQ(Words(*registers), (std::array<u32, 4>{0x34, 0x12, 0, 0}));
}

TEST(ClearValues, OneFiveFiveFiveAlpha) {
    // The two words are complements: one sets only the top bit, the other everything but it, so
    // alpha is shown to depend on bit 15 alone.
    for (const auto& [w0, alpha] : {std::pair{0x8000u, 1.0f}, std::pair{0x7FFFu, 0.0f}}) {
        const auto value = ColorBufferClearValue(Target(17, 0, 0, w0));
        ASSERT_TRUE(value);
        EXPECT_EQ(Floats(*value)[3], alpha) << std::hex << w0;
    }
    // The target's mapping swaps red and blue for this format: the field in
    // bits 10-14 reads out as red.
    const auto swapped = ColorBufferClearValue(Target(17, 0, 0, 0x7C00));
    ASSERT_TRUE(swapped);
    // The field is 31, its five-bit maximum. The expected value is the product with the rounded
    // 1/31, written out so that the exact comparison holds.
    EXPECT_EQ(Floats(*swapped), (std::array<float, 4>{31 * F(0x3D042108), 0.0f, 0.0f, 0.0f}));
}

TEST(ClearValues, SignedTenTenTenTwoFieldsAreSignExtended) {
    // 10_10_10_2: bits 0-1 = 3 (-1), 2-11 = 0x3FF (-1), 12-21 = 0x200 (-512),
    // 22-31 = 0x1FF (511).
    const u32 w0 = 3u | (0x3FFu << 2) | (0x200u << 12) | (0x1FFu << 22);
    const auto snorm = ClearValueOf(DataFormat::Format10_10_10_2, NumberFormat::Snorm, w0, 0,
                                    IDENTITY);
    // Fatal, because the next line reads the optional's content; the same guard stands before each
    // such read in these tests.
    ASSERT_TRUE(snorm);
    const auto s = Floats(*snorm);
    EXPECT_EQ(s[0], -1.0f);
    EXPECT_FLOAT_EQ(s[1], -1.0f / 511);
    // -512 / 511 lies just below -1 and is kept as it is: the conversion does not clamp the most
    // negative value to -1.
    EXPECT_FLOAT_EQ(s[2], -1.0019569f);
    EXPECT_EQ(s[3], 1.0f);
    const auto sint = ClearValueOf(DataFormat::Format10_10_10_2, NumberFormat::Sint, w0, 0,
                                   IDENTITY);
    ASSERT_TRUE(sint);
    // The third field, 0x200, has its tenth bit set and is extended to 0xFFFFFE00, which is -512.
    // The fourth, 0x1FF, has it clear and stays 511.
    EXPECT_EQ(Words(*sint), (std::array<u32, 4>{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFE00, 511}));
    const auto uint = ClearValueOf(DataFormat::Format10_10_10_2, NumberFormat::Uint, w0, 0,
                                   IDENTITY);
    ASSERT_TRUE(uint);
    // The same word read as unsigned leaves every field without extension, which shows that the
    // extension belongs to the number format.
    EXPECT_EQ(Words(*uint), (std::array<u32, 4>{3, 0x3FF, 0x200, 0x1FF}));

    // 2_10_10_10: bits 0-9 = 0x3FF, 10-19 = 1, 20-29 = 0x200, 30-31 = 2 (-2).
    const u32 w1 = 0x3FFu | (1u << 10) | (0x200u << 20) | (2u << 30);
    const auto other = ClearValueOf(DataFormat::Format2_10_10_10, NumberFormat::Snorm, w1, 0,
                                    IDENTITY);
    ASSERT_TRUE(other);
    const auto o = Floats(*other);
    EXPECT_FLOAT_EQ(o[0], -1.0f / 511);
    EXPECT_FLOAT_EQ(o[1], 1.0f / 511);
    EXPECT_FLOAT_EQ(o[2], -1.0019569f);
    // A two-bit signed field has a maximum of 1, so the bits 10 (-2) divided by 1 give -2.0, again
    // without a clamp.
    EXPECT_EQ(o[3], -2.0f);
    const auto unorm = ClearValueOf(DataFormat::Format2_10_10_10, NumberFormat::Unorm, w1, 0,
                                    IDENTITY);
    ASSERT_TRUE(unorm);
    // Unsigned maxima are 1023 for ten bits and 3 for two bits, so the fields 512 and 2 become
    // 512/1023 and 2/3.
    EXPECT_EQ(Floats(*unorm),
              (std::array<float, 4>{1.0f, F(0x3A802008), 512 * F(0x3A802008), 2 * F(0x3EAAAAAB)}));
}

TEST(ClearValues, SignedIntegerFieldsAreSignExtended) {
    const auto byte = ClearValueOf(DataFormat::Format8_8_8_8, NumberFormat::Sint, 0x7F8001FF, 0,
                                   IDENTITY);
    ASSERT_TRUE(byte);
    // From the low byte up, FF, 01, 80 and 7F read as -1, 1, -128 and 127.
    EXPECT_EQ(Words(*byte), (std::array<u32, 4>{0xFFFFFFFF, 0x1, 0xFFFFFF80, 0x7F}));
    const auto half = ClearValueOf(DataFormat::Format16_16_16_16, NumberFormat::Sint, 0x8000FFFF,
                                   0x00017FFF, IDENTITY);
    ASSERT_TRUE(half);
    // Each word holds two components, low half first: 0xFFFF is -1, 0x8000 is -32768 extended to
    // 0xFFFF8000, and the second word gives 0x7FFF and 1.
    EXPECT_EQ(Words(*half), (std::array<u32, 4>{0xFFFFFFFF, 0xFFFF8000, 0x7FFF, 1}));
    const auto single = ClearValueOf(DataFormat::Format8, NumberFormat::Sint, 0x80, 0, IDENTITY);
    ASSERT_TRUE(single);
    EXPECT_EQ(Words(*single)[0], 0xFFFFFF80u);
    EXPECT_EQ(Words(*single)[3], 1u);  // integer alpha starts at 1
}

TEST(ClearValues, FormatTable) {
    struct Case {
        const char* name;
        DataFormat df;
        NumberFormat nf;
        u32 w0;
        u32 w1;
        // The expected colour as bits, so that one table can hold integer, float and infinite
        // results.
        std::array<u32, 4> words;
    };
    const u32 one = 0x3F800000;
    const auto bits = [](float f) { return std::bit_cast<u32>(f); };
    // Components a format lacks keep 0, and alpha keeps 1 or 1.0f by number type. Three rows are
    // less obvious: r8 uint keeps all of 0x1FF instead of its low byte, 11_11_10 turns an all-ones
    // exponent with a zero mantissa into infinity, and rgba32 repeats the first word in three
    // channels and puts the second in alpha.
    const Case cases[] = {
        {"r8 uint copies the word", DataFormat::Format8, NumberFormat::Uint, 0x1FF, 0,
         {0x1FF, 0, 0, 1}},
        {"r8 snorm", DataFormat::Format8, NumberFormat::Snorm, 0x81, 0,
         {bits(-127 * F(0x3C010204)), 0, 0, one}},
        {"r16 float", DataFormat::Format16, NumberFormat::Float, 0xBC00, 0,
         {bits(-1.0f), 0, 0, one}},
        {"r16 unorm", DataFormat::Format16, NumberFormat::Unorm, 0xFFFF, 0, {one, 0, 0, one}},
        {"r32 float copies", DataFormat::Format32, NumberFormat::Float, 0x40490FDB, 0,
         {0x40490FDB, 0, 0, one}},
        {"rg16 uint halves", DataFormat::Format16_16, NumberFormat::Uint, 0xBEEF1234, 0,
         {0x1234, 0xBEEF, 0, 1}},
        {"rg16 snorm", DataFormat::Format16_16, NumberFormat::Snorm, 0x80017FFF, 0,
         {one, bits(-1.0f), 0, one}},
        {"10_11_11", DataFormat::Format10_11_11, NumberFormat::Float,
         0x3C0u | (0x3C0u << 11) | (0x1E0u << 22), 0, {one, one, one, one}},
        {"11_11_10", DataFormat::Format11_11_10, NumberFormat::Float,
         0x1E0u | (0x3C0u << 10) | (0x7C0u << 21), 0, {one, one, 0x7F800000, one}},
        {"rgba8 unorm", DataFormat::Format8_8_8_8, NumberFormat::Unorm, 0xFF00FF00, 0,
         {0, one, 0, one}},
        {"rg32 uint", DataFormat::Format32_32, NumberFormat::Uint, 5, 6, {5, 6, 0, 1}},
        {"rgba16 float", DataFormat::Format16_16_16_16, NumberFormat::Float, 0x40003C00,
         0x3800C000, {one, bits(2.0f), bits(-2.0f), bits(0.5f)}},
        {"rgba32 has 64 bits", DataFormat::Format32_32_32_32, NumberFormat::Float, 7, 9,
         {7, 7, 7, 9}},
        {"5_6_5", DataFormat::Format5_6_5, NumberFormat::Unorm, 0xFFFF, 0,
         {one, one, one, one}},
        {"5_5_5_1", DataFormat::Format5_5_5_1, NumberFormat::Unorm, 0x0001, 0,
         {one, 0, 0, 0}},
        {"4_4_4_4", DataFormat::Format4_4_4_4, NumberFormat::Unorm, 0xF0F1, 0,
         {bits(F(0x3D888889)), one, 0, one}},
    };
    for (const Case& c : cases) {
        // Every row must convert without logging, which separates these formats from those of the
        // next test that also return a value but report an error.
        const auto [value, log] =
            Logged([&] { return ClearValueOf(c.df, c.nf, c.w0, c.w1, IDENTITY); });
        ASSERT_TRUE(value) << c.name;
        EXPECT_EQ(Words(*value), c.words) << c.name;
        EXPECT_EQ(log, "") << c.name;
    }
}

TEST(ClearValues, FormatsWithoutAConversionKeepTheStartValues) {
    const auto [type, type_log] = Logged(
        [] { return ClearValueOf(DataFormat::Format8, NumberFormat::Float, 0xFF, 0, IDENTITY); });
    // An error does not mean an empty result here: the caller still gets a colour, made of the
    // start values.
    ASSERT_TRUE(type);
    EXPECT_EQ(Words(*type), (std::array<u32, 4>{0, 0, 0, 0x3F800000}));
    ExpectLine(type_log, "Error", "Unsupported number type Float for format Format8");

    const auto [format, format_log] = Logged([] {
        return ClearValueOf(DataFormat::Format32_32_32, NumberFormat::Uint, 5, 6, IDENTITY);
    });
    ASSERT_TRUE(format);
    // The start alpha follows the number type even when the data format is not converted: integer
    // 1 here, 1.0f in the case above.
    EXPECT_EQ(Words(*format), (std::array<u32, 4>{0, 0, 0, 1}));
    ExpectLine(format_log, "Error", "Unsupported color buffer format: Format32_32_32");

    // A data format without a name is named by its number.
    const auto [gap, gap_log] = Logged([] { return ColorBufferClearValue(Target(23, 0, 0, 5)); });
    // 23 has no enumerator, so the message falls back to the number, and a colour is returned all
    // the same.
    ASSERT_TRUE(gap);
    ExpectLine(gap_log, "Error", "Unsupported color buffer format: 23");
}

TEST(ClearValues, SelectorWithoutAComponentIsUnsupported) {
    const auto [value, log] = Logged([] {
        return ClearValueOf(DataFormat::Format8_8_8_8, NumberFormat::Unorm, 0, 0,
                            AmdGpu::CompMapping::FromRaw(0x07020504));
    });
    // Unlike an unknown format, a bad selector gives no colour at all. The third byte of the
    // mapping is 2, which names neither a constant nor a component.
    EXPECT_FALSE(value);
    ExpectLine(log, "Error", "Unsupported component selector 2 in a clear colour");
}

// The sRGB encoding of a linear value in units of the 8-bit byte, unrounded.
double SrgbEncoded(float linear) {
    // The arithmetic is done in double so that the error seen by the tests comes from the stored
    // float and not from this check. An input of 1 gives 255 * (1.055 - 0.055) = 255.
    const double l = linear;
    return 255.0 * (l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1.0 / 2.4) - 0.055);
}

vk::ClearValue Colour(std::array<float, 4> rgba) {
    return vk::ClearValue{vk::ClearColorValue{rgba}};
}

// The formats whose colour is expected to be converted. A block-compressed sRGB format is left
// out, and the last test expects it to keep its bits.
constexpr vk::Format kSrgbFormats[] = {
    vk::Format::eR8Srgb,       vk::Format::eR8G8Srgb,       vk::Format::eR8G8B8Srgb,
    vk::Format::eB8G8R8Srgb,   vk::Format::eR8G8B8A8Srgb,   vk::Format::eB8G8R8A8Srgb,
    vk::Format::eA8B8G8R8SrgbPack32,
};

// For an 8-bit sRGB format each colour channel's byte / 255 becomes the
// linear value whose exact encoding is that byte (not merely one that rounds
// to it); alpha keeps its bits.
TEST(ClearValues, StoredColourOfAnSrgbFormatIsTheBytesLinearValue) {
    for (const vk::Format format : kSrgbFormats) {
        for (u32 k = 0; k < 256; ++k) {
            SCOPED_TRACE(vk::to_string(format) + " byte " + std::to_string(k));
            const float alpha = static_cast<float>(k) / 255.0f;
            // The three colour channels carry k, 255 - k and k + 100 modulo 256, which differ from
            // each other for every k, so a channel written to the wrong place is noticed.
            const auto out = Floats(StoredClearColor(
                Colour({k / 255.0f, (255 - k) / 255.0f, ((k + 100) % 256) / 255.0f, alpha}),
                format));
            // The tolerance is a thousandth of a byte step. A value that merely rounds to the
            // right byte could be off by almost half a step and would fail.
            EXPECT_NEAR(SrgbEncoded(out[0]), k, 1e-3);
            EXPECT_NEAR(SrgbEncoded(out[1]), 255 - k, 1e-3);
            EXPECT_NEAR(SrgbEncoded(out[2]), (k + 100) % 256, 1e-3);
            // Alpha is compared by bits, as it must pass through without even a rounding error.
            EXPECT_EQ(std::bit_cast<u32>(out[3]), std::bit_cast<u32>(alpha));
        }
    }
}

// Colour values off the bytes: rounded to the nearest byte, NaN and values
// below 0 as 0, values above 1 as 1. Every other format keeps the value's
// bits, whatever they hold.
TEST(ClearValues, StoredColourRoundsForSrgbAndKeepsOtherFormats) {
    const float nan = std::bit_cast<float>(0x7FC00000u);
    // One value per special case: NaN and a negative go to 0, 1.5 goes to 1, and 0.5 sits in
    // alpha, where it must remain unchanged.
    const std::array<float, 4> odd{nan, -0.25f, 1.5f, 0.5f};
    const auto srgb = Floats(StoredClearColor(Colour(odd), vk::Format::eR8G8B8A8Srgb));
    EXPECT_EQ(srgb[0], 0.0f);
    EXPECT_EQ(srgb[1], 0.0f);
    EXPECT_EQ(srgb[2], 1.0f);
    EXPECT_EQ(srgb[3], 0.5f);
    // Neither value lies on a byte: 0.502 * 255 is 128.01 and 0.498 * 255 is 126.99, so they test
    // rounding from above and from below. Cutting off the fraction would turn the second into 126.
    const auto half = Floats(StoredClearColor(Colour({0.502f, 0.498f, 0.0f, nan}),
                                              vk::Format::eB8G8R8A8Srgb));
    EXPECT_NEAR(SrgbEncoded(half[0]), 128, 1e-3) << "byte 128.01";
    EXPECT_NEAR(SrgbEncoded(half[1]), 127, 1e-3) << "byte 126.99";
    EXPECT_EQ(std::bit_cast<u32>(half[3]), 0x7FC00000u) << "alpha keeps even a NaN";

    // Holds values that the sRGB path would change: a NaN, a negative and one above 1. An
    // unchanged result therefore shows that these formats skip the conversion.
    const std::array<float, 4> colour{32 / 255.0f, nan, -1.0f, 7.0f};
    for (const vk::Format format :
         {vk::Format::eR8G8B8A8Unorm, vk::Format::eB8G8R8A8Unorm, vk::Format::eR8Unorm,
          vk::Format::eR8G8B8A8Snorm, vk::Format::eR8G8B8A8Uint, vk::Format::eR16G16B16A16Sfloat,
          vk::Format::eA2B10G10R10UnormPack32, vk::Format::eB10G11R11UfloatPack32,
          vk::Format::eBc1RgbaSrgbBlock, vk::Format::eUndefined}) {
        SCOPED_TRACE(vk::to_string(format));
        const vk::ClearValue value = Colour(colour);
        // Compared as words because the colour contains a NaN, for which a comparison as floats
        // would fail even when the bits are the same.
        EXPECT_EQ(Words(StoredClearColor(value, format)), Words(value));
    }
}

} // namespace
} // namespace Vulkan::LiverpoolToVK
