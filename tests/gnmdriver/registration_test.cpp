// The registration: the 254 symbol records in order under their library
// names, their NIDs (from the entry points' names, or the NIDs that the
// Func_ names spell), and the answers of the entry points without behaviour
// of their own and of those with fixed values.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/libraries/gnmdriver/gnmdriver.h"
#include "core/libraries/kernel/kernel_time.h"
#include "nid/nid.h"
#include "runtime/binding/hle_symbols.h"

namespace {

using namespace Libraries::GnmDriver;

struct Record {
    const char* library;
    const char* nid;
    const char* name;
};
const Record kRecords[] = {
#include "gnm_symbols.inc"
};

constexpr std::int64_t kNoResult = -1;
struct StubGroup {
    std::int64_t answer;
    bool stubbed;
    std::vector<const char*> names;
};
const StubGroup kStubGroups[] = {
#include "gnm_stub_groups.inc"
};

// The 64-bit value an 11-character NID encodes (base64 with '+' and '-').
std::uint64_t DecodeNid(const std::string& nid) {
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";
    // Ten digits give 60 bits; the eleventh gives 4 more and 2 of padding.
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < 10; ++i) {
        bits = (bits << 6) | alphabet.find(nid[i]);
    }
    return (bits << 4) | (alphabet.find(nid[10]) >> 2);
}

class Registration : public testing::Test {
protected:
    void SetUp() override {
        first = Core::Loader::SymbolCount();
        RegisterLib(&resolver);
    }
    // The address registered for an entry point's name.
    std::uint64_t AddressOf(const std::string& name) const {
        for (const Record& r : kRecords) {
            if (name == r.name) {
                return Core::Loader::FindSymbol(r.nid);
            }
        }
        ADD_FAILURE() << name << " is not a GnmDriver entry point";
        return 0;
    }

    Core::Loader::SymbolsResolver resolver;
    std::uint32_t first = 0;
};

TEST_F(Registration, AddsEveryRecordInOrder) {
    ASSERT_EQ(Core::Loader::SymbolCount() - first, std::size(kRecords));
    ASSERT_EQ(std::size(kRecords), 254u);
    unsigned from_names = 0;
    unsigned by_nid = 0;
    std::map<std::string, std::uint64_t> address_of;
    for (std::size_t i = 0; i < std::size(kRecords); ++i) {
        const Record& r = kRecords[i];
        const Core::Loader::SymbolRecord got = Core::Loader::SymbolAt(first + static_cast<u32>(i));
        EXPECT_EQ(got.nid, r.nid) << r.name;
        EXPECT_EQ(got.library, r.library) << r.name;
        EXPECT_EQ(got.module, "libSceGnmDriver") << r.name;
        EXPECT_NE(got.address, 0u) << r.name;
        const std::string name = r.name;
        if (name.rfind("Func_", 0) == 0) {
            ++by_nid;
            EXPECT_EQ(DecodeNid(r.nid), std::stoull(name.substr(5), nullptr, 16)) << name;
        } else {
            ++from_names;
            EXPECT_EQ(Nid::FromSymbol(name), r.nid) << name;
        }
        // An entry point added under two library names is one function.
        const auto [it, added] = address_of.emplace(name, got.address);
        EXPECT_EQ(it->second, got.address) << name;
    }
    EXPECT_EQ(from_names, 213u);
    EXPECT_EQ(by_nid, 41u);
    EXPECT_EQ(address_of.size(), 251u);
}

TEST_F(Registration, ClockFrequencyUnderBothLibraries) {
    const auto clock =
        reinterpret_cast<u64 (*)()>(Core::Loader::FindSymbol("Fwvh++m9IQI"));
    ASSERT_NE(clock, nullptr);
    EXPECT_EQ(clock(), 800'000'000u);
    EXPECT_EQ(reinterpret_cast<std::uint64_t>(clock),
              reinterpret_cast<std::uint64_t>(&sceGnmGetGpuCoreClockFrequency));
}

TEST_F(Registration, UnimplementedEntryPointsGiveTheirGroupsAnswer) {
    unsigned count = 0;
    for (const StubGroup& group : kStubGroups) {
        for (const char* name : group.names) {
            const std::uint64_t address = AddressOf(name);
            ASSERT_NE(address, 0u) << name;
            testing::internal::CaptureStderr();
            if (group.answer == kNoResult) {
                reinterpret_cast<void (*)()>(address)();
            } else {
                EXPECT_EQ(reinterpret_cast<u32 (*)()>(address)(), static_cast<u32>(group.answer))
                    << name;
            }
            const std::string err = testing::internal::GetCapturedStderr();
            // Trace lines are below the test's log threshold; Error lines show.
            if (group.stubbed && group.answer != kNoResult) {
                EXPECT_NE(err.find(std::string(name) + ": (STUBBED) called"), std::string::npos)
                    << err;
            } else {
                EXPECT_EQ(err, "") << name;
            }
            ++count;
        }
    }
    EXPECT_EQ(count, 178u);
    // The stub family members of the packet Parts answer 0 as well.
    for (const char* name : {"sceGnmInsertSetColorMarker", "sceGnmComputeWaitSemaphore",
                             "sceGnmSetGsRingSizes", "sceGnmDrawOpaqueAuto"}) {
        EXPECT_EQ(reinterpret_cast<u32 (*)()>(AddressOf(name))(), 0u) << name;
    }
}

TEST_F(Registration, FixedAnswers) {
    EXPECT_EQ(sceGnmGetTheTessellationFactorRingBufferBaseAddress(), 0x7F0000000u);
    EXPECT_EQ(sceGnmGetTheTessellationFactorRingBufferBaseAddress(), 0x7F0000000u);
    EXPECT_EQ(sceGnmGetOffChipTessellationBufferSize(), 0x800000u);
    testing::internal::CaptureStderr();
    EXPECT_EQ(sceGnmLogicalCuMaskToPhysicalCuMask(0, 0x3F), 0x3F);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("called, logical_cu_mask: 63"),
              std::string::npos);
}

TEST_F(Registration, ReadsTheGamesSdkVersion) {
    const u32 saved = Libraries::Kernel::g_sdk_version;
    Libraries::Kernel::g_sdk_version = 0x04508101;
    RegisterLib(&resolver);
    EXPECT_EQ(sdk_version, 0x04508101u);
    EXPECT_EQ(sceGnmDrawInitToDefaultContextStateInternalSize(), 256u);
    Libraries::Kernel::g_sdk_version = saved;
    RegisterLib(&resolver);
    EXPECT_EQ(sdk_version, saved);
}

} // namespace
