// Names, component counts and component routing of the GPU's formats.

#include <gtest/gtest.h>

#include "video_core/amdgpu/pixel_format.h"

namespace AmdGpu {
namespace {

// The check works in both directions: the first loop counts how many of the 64 values have a name,
// and the second matches each listed value to its text. 15 + 7 + 10 = 32 entries are listed, so a
// name given to a gap breaks the count even though the second loop would never visit it.
TEST(DataFormatNames, EveryValueOfTheEnumerationAndNoGap) {
    const std::pair<u32, std::string_view> named[] = {
        {0, "FormatInvalid"},     {1, "Format8"},           {2, "Format16"},
        {3, "Format8_8"},         {4, "Format32"},          {5, "Format16_16"},
        {6, "Format10_11_11"},    {7, "Format11_11_10"},    {8, "Format10_10_10_2"},
        {9, "Format2_10_10_10"},  {10, "Format8_8_8_8"},    {11, "Format32_32"},
        {12, "Format16_16_16_16"}, {13, "Format32_32_32"},  {14, "Format32_32_32_32"},
        {16, "Format5_6_5"},      {17, "Format1_5_5_5"},    {18, "Format5_5_5_1"},
        {19, "Format4_4_4_4"},    {20, "Format8_24"},       {21, "Format24_8"},
        {22, "FormatX24_8_32"},   {32, "FormatGB_GR"},      {33, "FormatBG_RG"},
        {34, "Format5_9_9_9"},    {35, "FormatBc1"},        {36, "FormatBc2"},
        {37, "FormatBc3"},        {38, "FormatBc4"},        {39, "FormatBc5"},
        {40, "FormatBc6"},        {41, "FormatBc7"},
    };
    u32 with_name = 0;
    // The range covers every six-bit value, the width between the format's shift of 2 and the
    // number type's shift of 8 in a colour target's info word. TryNameOf has to answer for gaps
    // here, because NameOf would end the process.
    for (u32 value = 0; value < 64; ++value) {
        const DataFormat format = static_cast<DataFormat>(value);
        if (!TryNameOf(format).empty()) {
            ++with_name;
        }
    }
    EXPECT_EQ(with_name, std::size(named));
    for (const auto& [value, name] : named) {
        EXPECT_EQ(NameOf(static_cast<DataFormat>(value)), name);
        EXPECT_EQ(fmt::format("{}", static_cast<DataFormat>(value)), name);
    }
    // Messages name a gap by its number instead of stopping.
    EXPECT_EQ(fmt::format("{}", static_cast<DataFormat>(15)), "15");
    // 23 is the first value of the second gap, which runs up to 31.
    EXPECT_EQ(fmt::format("{}", static_cast<DataFormat>(23)), "23");
}

TEST(NumberFormatNames, EveryValueAndTheGap) {
    // The position in this array is the enumeration value, so an entry inserted or dropped shifts
    // all the later ones: Srgb has to stay at index 9.
    const std::string_view names[] = {"Unorm", "Snorm",   "Uscaled", "Sscaled", "Uint",
                                      "Sint",  "SnormNz", "Float",   "",        "Srgb",
                                      "Ubnorm", "UbnormNz", "Ubint", "Unscaled"};
    for (u32 value = 0; value < std::size(names); ++value) {
        EXPECT_EQ(TryNameOf(static_cast<NumberFormat>(value)), names[value]) << value;
    }
    // 14 is the first value after the array's last entry, Unscaled at 13.
    EXPECT_EQ(TryNameOf(static_cast<NumberFormat>(14)), "");
    EXPECT_EQ(fmt::format("{}", NumberFormat::Srgb), "Srgb");
    EXPECT_EQ(fmt::format("{}", static_cast<NumberFormat>(8)), "8");
}

TEST(FormatNamesDeathTest, ValuesWithoutANameStop) {
    // EXPECT_EXIT runs the call in a child process and matches the text against its error output,
    // so the stop doesn't end the test program itself.
    EXPECT_EXIT(NameOf(static_cast<DataFormat>(15)), ::testing::ExitedWithCode(23),
                "Unreachable code!");
    EXPECT_EXIT(NameOf(static_cast<NumberFormat>(8)), ::testing::ExitedWithCode(23),
                "Unreachable code!");
}

TEST(NumComponents, TableAndLimits) {
    EXPECT_EQ(NumComponents(DataFormat::FormatInvalid), 0u);
    EXPECT_EQ(NumComponents(DataFormat::Format8), 1u);
    EXPECT_EQ(NumComponents(DataFormat::Format8_8), 2u);
    EXPECT_EQ(NumComponents(DataFormat::Format10_11_11), 3u);
    EXPECT_EQ(NumComponents(DataFormat::Format8_8_8_8), 4u);
    EXPECT_EQ(NumComponents(DataFormat::Format8_24), 2u);
    // The name lists four letters, but green appears twice, so the count is three.
    EXPECT_EQ(NumComponents(DataFormat::FormatGB_GR), 3u);
    EXPECT_EQ(NumComponents(DataFormat::FormatBc4), 1u);
    EXPECT_EQ(NumComponents(DataFormat::FormatBc7), 4u);
    // Gaps inside the table count 0 components, just as FormatInvalid does, and don't stop. Only a
    // value past the last format, 41, ends the process, as 42 does below.
    EXPECT_EQ(NumComponents(static_cast<DataFormat>(15)), 0u);
    EXPECT_EQ(NumComponents(static_cast<DataFormat>(31)), 0u);
    EXPECT_EXIT(NumComponents(static_cast<DataFormat>(42)), ::testing::ExitedWithCode(23),
                "Invalid data format = 42");
}

TEST(BitsPerBlockAndElement, EveryRowOfTheTable) {
    // A gap answers all ones for both sizes, which keeps it apart from FormatInvalid's 0.
    // NumComponents differs here, since it gives 0 for both.
    constexpr u32 G = 0xFFFFFFFF; // the gaps
    struct Row {
        u32 value;
        u32 block;
        u32 element;
    };
    // Block and element sizes differ only for the BC formats in rows 35 to 41, where a block holds
    // 4x4 texels: BC1 has 64 bits per block and 64 / 16 = 4 per element, BC2 has 128 and 8.
    const Row rows[] = {
        {0, 0, 0},     {1, 8, 8},     {2, 16, 16},   {3, 16, 16},    {4, 32, 32},
        {5, 32, 32},   {6, 32, 32},   {7, 32, 32},   {8, 32, 32},    {9, 32, 32},
        {10, 32, 32},  {11, 64, 64},  {12, 64, 64},  {13, 96, 96},   {14, 128, 128},
        {15, G, G},    {16, 16, 16},  {17, 16, 16},  {18, 16, 16},   {19, 16, 16},
        {20, 32, 32},  {21, 32, 32},  {22, 64, 64},  {23, G, G},     {24, G, G},
        {25, G, G},    {26, G, G},    {27, G, G},    {28, G, G},     {29, G, G},
        {30, G, G},    {31, G, G},    {32, 16, 16},  {33, 16, 16},   {34, 32, 32},
        {35, 64, 4},   {36, 128, 8},  {37, 128, 8},  {38, 64, 4},    {39, 128, 8},
        {40, 128, 8},  {41, 128, 8},
    };
    // The loop checks only the rows it is given, so a lost row would pass unnoticed. With 42 rows
    // for values 0 to 41, the table ends right where the death test below begins.
    ASSERT_EQ(std::size(rows), 42u);
    for (const Row& row : rows) {
        const auto format = static_cast<DataFormat>(row.value);
        EXPECT_EQ(NumBitsPerBlock(format), row.block) << row.value;
        EXPECT_EQ(NumBitsPerElement(format), row.element) << row.value;
    }
    EXPECT_EQ(NumBitsPerBlock(DataFormat::FormatBc1), 64u);
    EXPECT_EQ(NumBitsPerElement(DataFormat::FormatBc1), 4u);
}

TEST(BitsPerBlockAndElementDeathTest, PastTheTableStops) {
    // 42 is the first value past the table and 63 the last that fits in six bits, so both ends of
    // the excess range are tried.
    EXPECT_EXIT(NumBitsPerBlock(static_cast<DataFormat>(42)), ::testing::ExitedWithCode(23),
                "Assertion Failed!\nInvalid data format = 42");
    EXPECT_EXIT(NumBitsPerElement(static_cast<DataFormat>(63)), ::testing::ExitedWithCode(23),
                "Invalid data format = 63");
}

TEST(CompMapping, RawWordHasRedInTheLowestByte) {
    const CompMapping bgra{CompSwizzle::Blue, CompSwizzle::Green, CompSwizzle::Red,
                           CompSwizzle::Alpha};
    // The first member lands in the lowest byte: Blue 6, Green 5, Red 4, Alpha 7 give 06, 05, 04,
    // 07 from the bottom up, read as 0x07040506.
    EXPECT_EQ(bgra.Raw(), 0x07040506u);
    EXPECT_EQ(CompMapping::FromRaw(0x07040506u), bgra);
    // A default mapping is the identity, selects 4, 5, 6, 7, and not all zero. The remap cases
    // below rely on this for their rgba input.
    EXPECT_EQ(CompMapping{}.Raw(), 0x07060504u);
}

TEST(CompMapping, ApplySinglePicksConstantsAndComponents) {
    // The four values differ from each other and from 0 and 1, so a wrong pick can't pass by
    // chance. The 2.0 also shows that a component isn't clamped to 1.
    const std::array<float, 4> c{0.25f, 0.5f, 0.75f, 2.0f};
    EXPECT_EQ(CompMapping::ApplySingle(c, CompSwizzle::Zero), 0.0f);
    EXPECT_EQ(CompMapping::ApplySingle(c, CompSwizzle::One), 1.0f);
    EXPECT_EQ(CompMapping::ApplySingle(c, CompSwizzle::Red), 0.25f);
    EXPECT_EQ(CompMapping::ApplySingle(c, CompSwizzle::Green), 0.5f);
    EXPECT_EQ(CompMapping::ApplySingle(c, CompSwizzle::Blue), 0.75f);
    EXPECT_EQ(CompMapping::ApplySingle(c, CompSwizzle::Alpha), 2.0f);
    // Selects 2 and 3 lie between the constants (0, 1) and the components (4 to 7), while 8 and
    // 255 lie above them. The int conversion makes a failure print a number, as a u8 would print
    // as a character.
    for (const u8 none : {2, 3, 8, 255}) {
        EXPECT_FALSE(CompMapping::ApplySingle(c, static_cast<CompSwizzle>(none))) << int{none};
    }
}

TEST(RemapForDataFormat, FormatsStoredInAnotherOrder) {
    const CompMapping rgba{};
    // X reads red, Y reads green, and Z and W are the constant zero.
    const CompMapping rg00 = CompMapping::FromRaw(0x00000504);
    struct Case {
        DataFormat format;
        CompMapping in;
        u32 out;
    };
    // The remap moves the positions of the selects and doesn't renumber them, which the rg00 case
    // shows: 0x00000504 turned down by one byte becomes 0x04000005, with the red select going from
    // X to W. Renumbering would have left the two zeros in Z and W. With rgba alone, both ways
    // give the same 0x04070605.
    const Case cases[] = {
        {DataFormat::Format8_8_8_8, rgba, 0x07060504},     // kept
        {DataFormat::Format8, rgba, 0x04060504},           // alpha reads red
        {DataFormat::Format16, rgba, 0x04060504},
        {DataFormat::Format32, rgba, 0x04060504},
        {DataFormat::Format11_11_10, rgba, 0x07040506},    // red and blue swap
        {DataFormat::Format5_6_5, rgba, 0x07040506},
        {DataFormat::Format1_5_5_5, rgba, 0x07040506},
        {DataFormat::Format10_10_10_2, rgba, 0x04050607},  // reversed
        {DataFormat::Format4_4_4_4, rgba, 0x04070605},     // rotated
        {DataFormat::Format4_4_4_4, rg00, 0x04000005},
        {DataFormat::Format5_5_5_1, rgba, 0x07060504},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RemapForDataFormat(c.format, c.in).Raw(), c.out) << fmt::format("{}", c.format);
    }
}

} // namespace
} // namespace AmdGpu
