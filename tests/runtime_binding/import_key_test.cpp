// Import names as fixed-width keys, the keyed tables, and the binding paths
// that use them: identifiers against the SHA-1 words they stand for, library
// tables whose rows come and go, and class-based registrations found by
// their 64-bit number.

#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/binding/hle_symbols.h"
#include "nid/nid.h"
#include "runtime/binding/binding.h"
#include "runtime_binding/loader_ask.h"
#include "runtime/binding/import_key.h"
#include "runtime/library_table.h"
#include "runtime/libc/libc_runtime.h"

namespace {

using Runtime::Binding::ImportKey;
using Runtime::Binding::ImportKeyMap;
using Runtime::Binding::KeyOf;

/// The first 8 bytes of SHA-1 over the symbol and the identifier suffix, as
/// a little-endian word: the number an identifier stands for.
std::uint64_t DigestWord(const std::string& symbol) {
    static constexpr unsigned char kSuffix[16] = {0x51, 0x8D, 0x64, 0xA6, 0x35, 0xDE, 0xD8, 0xC1,
                                                  0xE6, 0xB0, 0x39, 0xB1, 0xC3, 0xE5, 0x52, 0x30};
    std::string input = symbol;
    input.append(reinterpret_cast<const char*>(kSuffix), sizeof(kSuffix));
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
    std::uint64_t word = 0;
    std::memcpy(&word, digest, sizeof(word));
    return word;
}

TEST(ImportKeys, IdentifiersDecodeToTheirDigestWord) {
    for (const char* symbol : {"scePthreadMutexLock", "memmove", "sceKernelCreateSema", "_init_env", "x"}) {
        const std::string name = Nid::FromSymbol(symbol) + "#p#J";
        ImportKey key;
        ASSERT_TRUE(KeyOf(name.c_str(), key)) << name;
        EXPECT_EQ(key.nid, DigestWord(symbol)) << name;
        EXPECT_TRUE(Runtime::Binding::HasCodes(key));
    }
}

TEST(ImportKeys, EveryDifferenceInTheNameIsADifferentKey) {
    const char* names[] = {
        "uMei1W9uyNo#q#q", "uMei1W9uyNo#p#J", "uMei1W9uyNo#q#",   "uMei1W9uyNo",
        "uMei1W9uyNp#q#q", "uMei1W9uyNq#q#q", "vMei1W9uyNo#q#q", "uMei1W9uyNo#123456",
        "AAAAAAAAAAA#q#q", "AAAAAAAAAAB#q#q", "-----------#q#q", "+++++++++++#q#q",
    };
    for (const char* a : names) {
        ImportKey ka;
        ASSERT_TRUE(KeyOf(a, ka)) << a;
        for (const char* b : names) {
            ImportKey kb;
            ASSERT_TRUE(KeyOf(b, kb)) << b;
            EXPECT_EQ(ka == kb, std::strcmp(a, b) == 0) << a << " " << b;
        }
    }
    ImportKey bare;
    ASSERT_TRUE(KeyOf("uMei1W9uyNo", bare));
    EXPECT_FALSE(Runtime::Binding::HasCodes(bare));
}

TEST(ImportKeys, NamesOfOtherShapesHaveNone) {
    for (const char* name : {"", "uMei1W9uy", "ZT4ODD2Ts9o#libSceLibcInternal", "uMei1W9uyNo#1234567",
                             "uMei1W9u.No#q#q", "uMei1W9uyNoX#q#q", "scePthreadMutexLock"}) {
        ImportKey key;
        EXPECT_FALSE(KeyOf(name, key)) << name;
    }
}

ImportKey KeyNumber(std::uint64_t n) {
    return ImportKey{n * 0x9E3779B97F4A7C15ull, (n % 7) << 8};
}

TEST(ImportKeyMaps, KeepFirstValuesAcrossGrowthAndForgetOnClear) {
    ImportKeyMap<int> map;
    for (int round = 0; round < 3; ++round) {
        const std::uint64_t count = 5000 + 3000 * round;
        for (std::uint64_t i = 0; i < count; ++i) {
            map.Insert(KeyNumber(i), static_cast<int>(i + round));
            map.Insert(KeyNumber(i), -1);
        }
        EXPECT_EQ(map.size(), count);
        for (std::uint64_t i = 0; i < count + 100; ++i) {
            const int* value = map.Find(KeyNumber(i));
            if (i < count) {
                ASSERT_NE(value, nullptr) << i;
                EXPECT_EQ(*value, static_cast<int>(i + round));
            } else {
                EXPECT_EQ(value, nullptr) << i;
            }
        }
        map.Clear();
        EXPECT_EQ(map.size(), 0u);
        EXPECT_EQ(map.Find(KeyNumber(1)), nullptr);
    }
}

void First() {}
void Second() {}

TEST(Lookup, TheFirstMatchingRowWinsWhicheverWayItMatches) {
    const runtime_export symbol_first[] = {RUNTIME_EXPORT("atexit", First),
                                           RUNTIME_EXPORT("8G2LB+A3rzg#q#q", Second)};
    const runtime_export name_first[] = {RUNTIME_EXPORT("8G2LB+A3rzg#q#q", First), RUNTIME_EXPORT("atexit", Second)};
    const runtime_export repeated[] = {RUNTIME_EXPORT("8G2LB+A3rzg#q#q", First),
                                       RUNTIME_EXPORT("8G2LB+A3rzg#q#q", Second)};
    const auto first = reinterpret_cast<void*>(&First);
    EXPECT_EQ(runtime_lookup(symbol_first, "8G2LB+A3rzg#q#q"), first);
    EXPECT_EQ(runtime_lookup(name_first, "8G2LB+A3rzg#q#q"), first);
    EXPECT_EQ(runtime_lookup(repeated, "8G2LB+A3rzg#q#q"), first);
    // A name without codes is compared with the rows as it is.
    EXPECT_EQ(runtime_lookup(symbol_first, "atexit"), first);
    EXPECT_EQ(runtime_lookup(name_first, "atexit"), reinterpret_cast<void*>(&Second));
    // Long library names are matched whole.
    const runtime_export long_name[] = {RUNTIME_EXPORT("ZT4ODD2Ts9o#libSceLibcInternal", First)};
    EXPECT_EQ(runtime_lookup(long_name, "ZT4ODD2Ts9o#libSceLibcInternal"), first);
    EXPECT_EQ(runtime_lookup(long_name, "ZT4ODD2Ts9o#libSceLibcInterna"), nullptr);
}

/// Asks a table made on this frame, so that every call puts its table at
/// the same address.
__attribute__((noinline)) void* LookupInFreshTable(const char* row, void (*function)(), const char* import_name) {
    const runtime_export table[] = {{row, reinterpret_cast<void*>(function)}};
    void* found = runtime_lookup(table, import_name);
    asm volatile("" ::"r"(table) : "memory");
    return found;
}

TEST(Lookup, ATableAtTheAddressOfAnEarlierOneIsAskedByItsOwnRows) {
    EXPECT_EQ(LookupInFreshTable("uMei1W9uyNo#q#q", First, "uMei1W9uyNo#q#q"), reinterpret_cast<void*>(&First));
    EXPECT_EQ(LookupInFreshTable("uMei1W9uyNo#q#q", Second, "uMei1W9uyNo#q#q"), reinterpret_cast<void*>(&Second));
    EXPECT_EQ(LookupInFreshTable("8G2LB+A3rzg#q#q", First, "uMei1W9uyNo#q#q"), nullptr);
    EXPECT_EQ(LookupInFreshTable("8G2LB+A3rzg#q#q", First, "8G2LB+A3rzg#q#q"), reinterpret_cast<void*>(&First));
}

TEST(Lookup, TableNameKeysHoldTheNameTableAndEveryTableRowAsked) {
    // A row of a table asked once, under an identifier no other table has.
    const runtime_export rows[] = {RUNTIME_EXPORT("qmRowKey000#q#q", First), RUNTIME_EXPORT("atexit", Second)};
    EXPECT_EQ(runtime_lookup(rows, "qmRowKey000#q#q"), reinterpret_cast<void*>(&First));
    const ImportKeyMap<bool> keys = Runtime::Binding::TableNameKeys();
    for (const Runtime::Binding::ImportPair& pair : Runtime::Binding::ImportNames()) {
        ImportKey key;
        if (KeyOf(pair.import_name, key)) {
            EXPECT_NE(keys.Find(key), nullptr) << pair.import_name;
        }
    }
    for (const char* name : {"qmRowKey000#q#q", "uMei1W9uyNo#q#q"}) {
        ImportKey key;
        ASSERT_TRUE(KeyOf(name, key));
        EXPECT_NE(keys.Find(key), nullptr) << name;
    }
    // Other codes, another identifier, and the symbol row's name are none of them.
    for (const char* name : {"qmRowKey000#p#J", "qmRowKey001#q#q", "qmRowKey000"}) {
        ImportKey key;
        ASSERT_TRUE(KeyOf(name, key));
        EXPECT_EQ(keys.Find(key), nullptr) << name;
    }
}

int registered_function = 0;
int registered_data = 0;
int other_function = 0;

class ClassBased : public testing::Test {
protected:
    void SetUp() override {
        Runtime::Binding::ForgetResults();
        runtime_start(1);
    }
    void TearDown() override { Runtime::Binding::ForgetResults(); }
};

TEST_F(ClassBased, RegistrationsAreFoundByTheirNumberUnderAnyCodes) {
    // Identifiers no library table or name-table pair has; qmBindTestA and
    // qmBindTestB differ only in the two bits the last letter carries beyond
    // the 64, and only the first is registered.
    Core::Loader::SymbolsResolver resolver;
    resolver.AddSymbol("qmBindTest0", "libTest", "libTest", Core::Loader::SymbolType::Function,
                       reinterpret_cast<std::uint64_t>(&registered_function));
    resolver.AddSymbol("qmBindTest0", "libTest", "libTest", Core::Loader::SymbolType::Object,
                       reinterpret_cast<std::uint64_t>(&registered_data));
    resolver.AddSymbol("qmBindTestA", "libTest", "libTest", Core::Loader::SymbolType::Function,
                       reinterpret_cast<std::uint64_t>(&other_function));
    // A later registration of a NID does not replace the first.
    resolver.AddSymbol("qmBindTest0", "libTest", "libTest", Core::Loader::SymbolType::Function,
                       reinterpret_cast<std::uint64_t>(&other_function));

    EXPECT_EQ(runtime_resolve("qmBindTest0#q#q", 0), &registered_function);
    EXPECT_EQ(runtime_resolve("qmBindTest0#AB#CD", 0), &registered_function);
    EXPECT_EQ(runtime_resolve("qmBindTest0#q#q", 1), &registered_data);
    EXPECT_EQ(runtime_resolve("qmBindTestA#q#q", 0), &other_function);
    EXPECT_EQ(runtime_resolve("qmBindTestB#q#q", 0), nullptr);
    EXPECT_EQ(runtime_resolve("qmBindTestA#q#q", 1), nullptr);
    EXPECT_EQ(runtime_resolve("qmBindTest0#libSomethingLong", 0), &registered_function);
    // The library tables still come first.
    EXPECT_EQ(runtime_resolve("uMei1W9uyNo#q#q", 0), reinterpret_cast<void*>(&guest_libc_exit));
}

TEST_F(ClassBased, TheLoadersAsksAnswerAsTheLoneAskDoes) {
    Core::Loader::SymbolsResolver resolver;
    resolver.AddSymbol("qmLoadAsk00", "libTest", "libTest", Core::Loader::SymbolType::Function,
                       reinterpret_cast<std::uint64_t>(&registered_function));
    resolver.AddSymbol("qmLoadAsk00", "libTest", "libTest", Core::Loader::SymbolType::Object,
                       reinterpret_cast<std::uint64_t>(&registered_data));
    // Names with keys (a library table's, the import-name table's, the stack
    // guard, a registration, none), a long library name and a bare symbol.
    const char* names[] = {"uMei1W9uyNo#q#q", "8G2LB+A3rzg#q#q", "f7uOxY9mM1U#p#J", "qmLoadAsk00#q#q",
                           "qmLoadAsk00#libSomethingLong", "qmLoadAsk01#q#q", "ZT4ODD2Ts9o#libSceLibcInternal",
                           "XKRegsFpEpk#q#q", "uMei1W9uyNo", "atexit", ""};
    constexpr std::size_t kNames = std::size(names);
    void* expected[kNames][2];
    for (std::size_t i = 0; i < kNames; ++i) {
        for (int is_data = 0; is_data < 2; ++is_data) {
            expected[i][is_data] = runtime_resolve(names[i], is_data);
        }
    }
    EXPECT_EQ(expected[0][0], reinterpret_cast<void*>(&guest_libc_exit));
    EXPECT_EQ(expected[3][0], &registered_function);
    EXPECT_EQ(expected[3][1], &registered_data);
    void* by_key[kNames][2];
    {
        Runtime::Binding::LoadResolver load;
        for (std::size_t i = 0; i < kNames; ++i) {
            ImportKey key;
            if (!KeyOf(names[i], key) || !Runtime::Binding::HasCodes(key)) {
                key = {};
            }
            for (int is_data = 0; is_data < 2; ++is_data) {
                by_key[i][is_data] = load.Resolve(key, names[i], is_data);
            }
        }
    }
    for (std::size_t i = 0; i < kNames; ++i) {
        for (int is_data = 0; is_data < 2; ++is_data) {
            EXPECT_EQ(by_key[i][is_data], expected[i][is_data]) << names[i] << " " << is_data;
        }
    }
    // The lock is free again once the loader's asks end.
    EXPECT_EQ(runtime_resolve("qmLoadAsk00#q#q", 0), &registered_function);
}

TEST_F(ClassBased, KeyedRegistryAnswersAsTheTextDoesForEveryNid) {
    // Enough identifiers for the registry's tables to grow several times,
    // each registered as a function, every third also as data, every fifth
    // twice (the first registration stays).
    constexpr int kCount = 3000;
    static int targets[kCount][3];
    std::vector<std::string> nids;
    Core::Loader::SymbolsResolver resolver;
    for (int i = 0; i < kCount; ++i) {
        nids.push_back(Nid::FromSymbol("qmKeyedRegistry_" + std::to_string(i)));
        const auto address = [&](int which) { return reinterpret_cast<std::uint64_t>(&targets[i][which]); };
        resolver.AddSymbol(nids[i], "libTest", "libTest", Core::Loader::SymbolType::Function, address(0));
        if (i % 3 == 0) {
            resolver.AddSymbol(nids[i], "libTest", "libTest", Core::Loader::SymbolType::Object, address(1));
        }
        if (i % 5 == 0) {
            resolver.AddSymbol(nids[i], "libTest", "libTest", Core::Loader::SymbolType::Function, address(2));
        }
    }
    const auto check = [](const std::string& nid, const void* function, const void* data) {
        ImportKey key;
        ASSERT_TRUE(KeyOf(nid.c_str(), key)) << nid;
        ASSERT_FALSE(Runtime::Binding::HasCodes(key));
        const auto expect_function = reinterpret_cast<std::uint64_t>(function);
        const auto expect_data = reinterpret_cast<std::uint64_t>(data);
        EXPECT_EQ(Core::Loader::FindSymbol(key), expect_function) << nid;
        EXPECT_EQ(Core::Loader::FindSymbol(std::string_view(nid)), expect_function) << nid;
        EXPECT_EQ(Core::Loader::FindDataSymbol(key), expect_data) << nid;
        EXPECT_EQ(Core::Loader::FindDataSymbol(std::string_view(nid)), expect_data) << nid;
        // Through binding, under codes, by the loader's ask and the remembering one.
        const std::string name = nid + "#q#q";
        EXPECT_EQ(BindingTest::LoaderAsk(name.c_str(), 0), function) << name;
        EXPECT_EQ(runtime_resolve(name.c_str(), 0), function) << name;
        EXPECT_EQ(BindingTest::LoaderAsk(name.c_str(), 1), data) << name;
        EXPECT_EQ(runtime_resolve(name.c_str(), 1), data) << name;
    };
    for (int i = 0; i < kCount; ++i) {
        check(nids[i], &targets[i][0], i % 3 == 0 ? &targets[i][1] : nullptr);
    }
    // Identifiers never registered, and one that differs from a registered
    // one only in the 2 bits beyond the 64.
    for (int i = 0; i < 200; ++i) {
        check(Nid::FromSymbol("qmKeyedRegistryUnknown_" + std::to_string(i)), nullptr, nullptr);
    }
    constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";
    std::string near = nids[0];
    near.back() = kAlphabet[kAlphabet.find(near.back()) ^ 1];
    check(near, nullptr, nullptr);
}

} // namespace
