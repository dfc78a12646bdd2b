/*
 * Compares the text builder SafeText with what printf gives for the same values, and checks that
 * SafeRead reports unreadable addresses by returning false and not by faulting. Expected strings
 * come from snprintf at run time, so the tests follow the C library's own formatting, for example
 * of a null pointer.
 */
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <sys/mman.h>

#include "platform/signal_safe.h"

namespace {

using Platform::SafeText;

std::string Text(const Platform::BasicSafeText& t) {
    return std::string(t.View());
}

std::string Printf(const char* format, unsigned long long value) {
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), format, value);
    return buffer;
}

TEST(SafeText, MatchesPrintf) {
    // Each row pairs a printf format with the SafeText call that must give the same text. The
    // lambdas capture nothing, which is what lets them convert to plain function pointers.
    const struct {
        const char* format;
        unsigned long long value;
        std::string (*build)(unsigned long long);
    } cases[] = {
        {"%#llx", 0, [](unsigned long long v) { return Text(SafeText{}.AltHex(v)); }},
        {"%#llx", 0x53, [](unsigned long long v) { return Text(SafeText{}.AltHex(v)); }},
        {"%#llx", ~0ull, [](unsigned long long v) { return Text(SafeText{}.AltHex(v)); }},
        {"%016llx", 0xabc, [](unsigned long long v) { return Text(SafeText{}.Hex(v, 16)); }},
        {"%08llx", 0xc0000094, [](unsigned long long v) { return Text(SafeText{}.Hex(v, 8)); }},
        {"%llu", 0, [](unsigned long long v) { return Text(SafeText{}.Dec(v)); }},
        {"%llu", 1048581, [](unsigned long long v) { return Text(SafeText{}.Dec(v)); }},
        {"%llu", ~0ull, [](unsigned long long v) { return Text(SafeText{}.Dec(v)); }},
        {"%p", 0, [](unsigned long long v) { return Text(SafeText{}.Pointer(v)); }},
        {"%p", 0x7f0012345678,
         [](unsigned long long v) { return Text(SafeText{}.Pointer(v)); }},
    };
    for (const auto& c : cases) {
        std::string expected;
        // %p takes a pointer argument and not an integer, so these rows cannot go through Printf.
        if (std::string(c.format) == "%p") {
            char buffer[64];
            std::snprintf(buffer, sizeof(buffer), "%p", reinterpret_cast<void*>(c.value));
            expected = buffer;
        } else {
            expected = Printf(c.format, c.value);
        }
        EXPECT_EQ(c.build(c.value), expected) << c.format << " " << c.value;
    }
}

TEST(SafeText, ThreeDecimalsMatchPrintf) {
    // Ticks are divided by 3000000000 per second. The values sit near rounding edges: 2999999999
    // ticks are 0.9999999997 s and must carry into the whole part as "1.000", while 4500001500
    // ticks are 1.5000005 s and stay at "1.500".
    const struct {
        unsigned long long ticks;
    } cases[] = {{0}, {1}, {1500000}, {2999999999ull}, {3000000000ull}, {4500001500ull},
                 {123456789012ull}};
    for (const auto& c : cases) {
        char expected[64];
        std::snprintf(expected, sizeof(expected), "%.3f",
                      static_cast<double>(c.ticks) / 3000000000.0);
        EXPECT_EQ(Text(SafeText{}.Fixed3(c.ticks, 3000000000ull)), expected) << c.ticks;
    }
}

TEST(SafeText, DropsTextBeyondCapacity) {
    SafeText text;
    // Ten characters more than fit: the surplus is dropped, and the text already stored keeps its
    // full length.
    for (std::size_t i = 0; i < SafeText::kCapacity + 10; ++i) {
        text.Char('x');
    }
    EXPECT_EQ(text.View().size(), SafeText::kCapacity);
}

TEST(SafeRead, ReadsMappedMemoryAndRefusesTheRest) {
    const std::uint64_t value = 0x1122334455667788ull;
    std::uint64_t out = 0;
    EXPECT_TRUE(Platform::SafeRead(reinterpret_cast<std::uint64_t>(&value), &out, 8));
    EXPECT_EQ(out, value);

    // The page is mapped but not readable, so it is not enough for SafeRead that a mapping exists.
    void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    EXPECT_FALSE(Platform::SafeRead(reinterpret_cast<std::uint64_t>(page), &out, 8));
    EXPECT_FALSE(Platform::SafeRead(0, &out, 8));
    // Eight bytes from 0xfffffffffffffffc run past the top of the address space, and the last one
    // would wrap round to address 3.
    EXPECT_FALSE(Platform::SafeRead(~0ull - 3, &out, 8));
    ::munmap(page, 4096);
}

} // namespace
