// NpPartner's subscription queries and NpParty's fixed answers, reached
// through their records by the console's published NIDs.

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "emulator/core/libraries/np/np_party.h"
#include "runtime/binding/hle_symbols.h"

namespace {
namespace party_test {

/// The records both libraries add, registered once for the program.
std::uint32_t FirstRecord() {
    // The count is read before either call, so the index is that of NpPartner's first record.
    // NpPartner must stay ahead of NpParty, because the order test looks for NpParty's records at
    // this index plus 4.
    static const std::uint32_t first = [] {
        const std::uint32_t index = Core::Loader::SymbolCount();
        Core::Loader::SymbolsResolver resolver;
        Libraries::Np::NpPartner::RegisterLib(&resolver);
        Libraries::Np::NpParty::RegisterLib(&resolver);
        return index;
    }();
    return first;
}

template <typename F>
F* Bound(const char* nid) {
    // Registering here lets a test find its NIDs when it is run alone or in another order.
    FirstRecord();
    const std::uint64_t address = Core::Loader::FindSymbol(nid);
    EXPECT_NE(address, 0u) << nid;
    // The address carries no type, so F must match the entry's real signature; nothing checks it.
    return reinterpret_cast<F*>(address);
}

// The codes have their top bit set and the entries return signed values: 0x819d0001 becomes
// -2120417279.
constexpr std::int32_t Code(std::uint32_t value) {
    return static_cast<std::int32_t>(value);
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is in
// "aaa" twice.
int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

} // namespace party_test

using namespace party_test;

// The published NIDs of both tables, in registration order.
constexpr const char* kPartnerNids[] = {"pMxXhNozUX8", "pQfYTZHznMc", "7CxI50-xlCk", "+OnbUs1CV0M"};
// kCompatRows holds indices into this list, so a row added or moved here shifts them. Row 1 is
// nOZRy-slBoA, the first compatibility record.
constexpr const char* kPartyNids[] = {
    "3e4k2mzLkmc", "nOZRy-slBoA", "XQSUbbnpPBA", "DRA3ay-1DFQ", "F1P+-wpxQow", "v2RYVGrJDkM", "T2UOKf00ZN0",
    "TaNw7W25QJw", "4gOMfNYzllw", "EKi1jx59SP4", "aEzKdJzATZ0", "o7grRhiGHYI", "EjyAI+QNgFw", "-lc6XZnQXvM",
    "lhYCTQmBkds", "RXNCDw2GDEg", "J8jAi-tfJHc", "kA88gbv71ao", "+v4fVHMwFWc", "zo4G5WWYpKg", "U6VdUe-PNAY",
    "nazKyHygHhY", "-MFiL7hEnPE", "yARHEYLajs0", "oLYkibiHqRA", "zQ7gIvt11Pc"};
// Rows of kPartyNids also registered under libSceNpPartyCompat.
constexpr int kCompatRows[] = {1, 4, 6, 11, 17, 22};

TEST(PartyRegistration, TheRecordsAreThePublishedNidsInOrder) {
    const std::uint32_t first = FirstRecord();
    for (std::uint32_t i = 0; i < 4; ++i) {
        const Core::Loader::SymbolRecord record = Core::Loader::SymbolAt(first + i);
        EXPECT_EQ(record.nid, kPartnerNids[i]);
        EXPECT_EQ(record.library, "libSceNpPartner001");
        EXPECT_EQ(record.module, "libSceNpPartner001");
    }
    const std::uint32_t party = first + 4;
    // 26 plain records and 6 compatibility ones. It stops the test on a mismatch, since the loops
    // below read by index, and it holds only while nothing else registers after these two
    // libraries.
    ASSERT_EQ(Core::Loader::SymbolCount() - party, 32u);
    for (std::uint32_t i = 0; i < 26; ++i) {
        const Core::Loader::SymbolRecord record = Core::Loader::SymbolAt(party + i);
        EXPECT_EQ(record.nid, kPartyNids[i]) << "record " << i;
        EXPECT_EQ(record.library, "libSceNpParty");
        EXPECT_EQ(record.module, "libSceNpParty");
    }
    // The compatibility name binds the very same entries.
    for (std::uint32_t i = 0; i < 6; ++i) {
        const Core::Loader::SymbolRecord compat = Core::Loader::SymbolAt(party + 26 + i);
        // For i = 2 this compares record party + 28 with party + 6, both T2UOKf00ZN0.
        const Core::Loader::SymbolRecord plain = Core::Loader::SymbolAt(party + kCompatRows[i]);
        EXPECT_EQ(compat.nid, plain.nid);
        EXPECT_EQ(compat.library, "libSceNpPartyCompat");
        EXPECT_EQ(compat.module, "libSceNpParty");
        EXPECT_EQ(compat.address, plain.address) << compat.nid;
    }
}

TEST(Partner, TheSubscriptionIsAskedOnlyWhileInitialised) {
    auto* initialize = Bound<std::int32_t()>("7CxI50-xlCk");
    auto* terminate = Bound<std::int32_t()>("pMxXhNozUX8");
    auto* has = Bound<std::int32_t(std::int32_t, bool*)>("+OnbUs1CV0M");
    auto* abort = Bound<std::int32_t()>("pQfYTZHznMc");
    // Starting from true tells a refused call, which leaves it alone, from a successful one, which
    // writes false.
    bool result = true;
    testing::internal::CaptureStderr();
    EXPECT_EQ(has(1, &result), Code(0x819d0001));
    EXPECT_TRUE(result);
    EXPECT_EQ(has(1, nullptr), Code(0x819d0001));  // the flag before the pointer
    EXPECT_EQ(abort(), Code(0x819d0001));
    EXPECT_EQ(initialize(), 0);
    // A repeated initialise succeeds but does not nest: one terminate below ends it, and the
    // second is refused.
    EXPECT_EQ(initialize(), 0);
    EXPECT_EQ(has(1, nullptr), Code(0x819d0002));
    EXPECT_EQ(has(1, &result), 0);
    EXPECT_FALSE(result);
    EXPECT_EQ(abort(), 0);
    EXPECT_EQ(terminate(), 0);
    EXPECT_EQ(terminate(), Code(0x819d0001));
    // The successful query wrote false, so the marker is set again.
    result = true;
    EXPECT_EQ(has(1, &result), Code(0x819d0001));
    EXPECT_TRUE(result);
    const std::string err = testing::internal::GetCapturedStderr();
    // Each of the 11 calls above logs one error line, the successful ones included.
    EXPECT_EQ(Count(err, "[Lib.NpPartner] <Error>"), 11) << err;
    EXPECT_NE(err.find("sceNpHasEAAccessSubscription: (STUBBED) called"), std::string::npos) << err;
}

TEST(Party, FixedStateFailedMembersAndSilentSuccesses) {
    auto* get_state = Bound<std::int32_t(std::uint16_t*)>("aEzKdJzATZ0");
    // The second element is a guard: it shows that only 16 bits are written.
    std::uint16_t state[2] = {0xFFFF, 0xFFFF};
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_state(state), 0);
    EXPECT_EQ(state[0], 2);
    EXPECT_EQ(state[1], 0xFFFF);
    EXPECT_NE(get_state(nullptr), 0);
    struct Case {
        const char* nid;
        std::int32_t result;
    };
    // Four entries fail with the same code and five return 0 without touching their arguments.
    const Case cases[] = {
        {"F1P+-wpxQow", Code(0x80552506)}, {"v2RYVGrJDkM", Code(0x80552506)}, {"T2UOKf00ZN0", Code(0x80552506)},
        {"TaNw7W25QJw", Code(0x80552506)}, {"RXNCDw2GDEg", 0},                {"lhYCTQmBkds", 0},
        {"nOZRy-slBoA", 0},                {"kA88gbv71ao", 0},                {"oLYkibiHqRA", 0},
    };
    // Arguments the console defines are passed and left as they are.
    unsigned char out[64];
    for (unsigned char& b : out) b = 0xAB;
    for (const Case& c : cases) {
        // One two-pointer type serves all the cases, and both arguments are the same buffer, so a
        // write through either shows in the check below.
        auto* entry = Bound<std::int32_t(void*, void*)>(c.nid);
        EXPECT_EQ(entry(out, out), c.result) << c.nid;
    }
    // ASSERT ends the test at the first changed byte instead of reporting up to 64.
    for (unsigned char b : out) ASSERT_EQ(b, 0xAB);
    const std::string err = testing::internal::GetCapturedStderr();
    // Two get_state calls and nine cases make 11 lines.
    EXPECT_EQ(Count(err, "[Lib.NpParty] <Error>"), 11) << err;
    EXPECT_NE(err.find("sceNpPartyJoin: (STUBBED) called"), std::string::npos) << err;
}

} // namespace
