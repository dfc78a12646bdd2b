// The import-name table against identifiers quoted by the console's own
// import tables, and the binding chain's order and rules.

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "nid/nid.h"
#include "runtime/audio/ajm.h"
#include "runtime/audio/audio_out.h"
#include "runtime/binding/binding.h"
#include "runtime_binding/loader_ask.h"
#include "runtime/kernel_time/kernel_time.h"
#include "runtime/library_table.h"
#include "runtime/libc/libc_runtime.h"

namespace {

// Checks how an import name from a boot file becomes an address. First comes the name table, which
// maps an identifier with its codes to a symbol. Then runtime_lookup is tried on a small table,
// and last the whole chain, where runtime_resolve asks the runtime and its libraries and remembers
// the answer. The Chain fixture clears those remembered answers around each test, because they
// would otherwise carry over within the process.
struct QuotedPair {
    const char* import_name;
    const char* symbol;
};

// Import names as the game's boot file carries them, with their symbols.
const QuotedPair kQuoted[] = {
    {"+L98PIbGttk#p#J", "scePthreadRwlockUnlock"},
    {"+P6FRGH4LfA#q#q", "memmove"},
    {"-Wreprtu0Qs#p#J", "scePthreadAttrSetdetachstate"},
    {"0TyVk4MSLt0#I#J", "pthread_cond_init"},
    {"12wOHk8ywb0#p#J", "sceKernelPollSema"},
    {"188x57JYp0g#p#J", "sceKernelCreateSema"},
    {"1FGvU0i9saQ#p#J", "scePthreadMutexattrSetprotocol"},
    {"1tKyG7RlMJo#p#J", "scePthreadGetprio"},
    {"27bAgiJmOh0#I#J", "pthread_cond_timedwait"},
    {"2MOy+rUfuhQ#I#J", "pthread_cond_signal"},
    {"2Of0f+3mhhE#p#J", "scePthreadMutexDestroy"},
    {"2Q0z6rnBrTE#I#J", "pthread_attr_setstacksize"},
    {"2Tb92quprl0#p#J", "scePthreadCondInit"},
    {"2Z+PpY6CaJg#I#J", "pthread_mutex_unlock"},
    {"3GPpjQdAMTw#q#q", "__cxa_guard_acquire"},
    {"3PtV6p3QNX4#p#J", "scePthreadEqual"},
    {"3kg7rT0NQIs#p#J", "scePthreadExit"},
    {"3qxgM4ezETA#p#J", "scePthreadAttrSetaffinity"},
    {"4+h9EzwKF4I#p#J", "scePthreadAttrSetschedpolicy"},
    {"4czppHBiriw#p#J", "sceKernelSignalSema"},
    {"4qGrR6eoP9Y#p#J", "scePthreadDetach"},
    {"62KCwEMmzcM#p#J", "scePthreadAttrDestroy"},
    {"6ULAa0fq4jA#p#J", "scePthreadRwlockInit"},
    {"6UgtwV+0zb4#p#J", "scePthreadCreate"},
    {"7H0iTOciTLo#I#J", "pthread_mutex_lock"},
    {"8+s5BzZjxSg#p#J", "scePthreadAttrGetaffinity"},
    {"8G2LB+A3rzg#q#q", "atexit"},
    {"8zTFvBIAIN8#q#q", "memset"},
    {"959qrazPIrg#p#J", "sceKernelGetProcParam"},
    {"99b82IKXpH4#c#d", "sceAppContentAppParamGetInt"},
    {"9BcDykPmo1I#p#J", "__error"},
    {"9UK1vLZQft4#p#J", "scePthreadMutexLock"},
    {"9rAeANT2tyE#q#q", "__cxa_guard_release"},
    {"BB+kb08Tl9A#p#J", "scePthreadRwlockDestroy"},
    {"BmMjYxmew1w#p#J", "scePthreadCondTimedwait"},
    {"DfivPArhucg#q#q", "memcmp"},
    {"DzES9hQF4f4#p#J", "scePthreadAttrSetschedparam"},
    {"E+tyo3lp5Lw#I#J", "pthread_attr_setdetachstate"},
    {"EotR8a3ASf4#I#J", "pthread_self"},
    {"F8bUHwAG284#p#J", "scePthreadMutexattrInit"},
    {"FJrT5LuUBAU#I#J", "pthread_exit"},
    {"GBUY7ywdULE#p#J", "scePthreadRename"},
    {"HF7lK46xzjY#I#J", "pthread_mutexattr_destroy"},
    {"IafI2PxcPnQ#p#J", "scePthreadMutexTimedlock"},
    {"JGgj7Uvrl+A#p#J", "scePthreadCondBroadcast"},
    {"Jmi+9w9u0E4#I#J", "pthread_create_name_np"},
    {"K-jXhbt2gn4#I#J", "pthread_mutex_trylock"},
    {"L-Q3LEjIbgA#p#J", "sceKernelMapDirectMemory"},
    {"MBuItvba6z8#p#J", "sceKernelReleaseDirectMemory"},
    {"Op8TBGY5KHg#I#J", "pthread_cond_wait"},
    {"Ou3iL1abvng#p#J", "__stack_chk_fail"},
    {"Ox9i0c7L5w0#p#J", "scePthreadRwlockRdlock"},
    {"OxhIB8LB-PQ#I#J", "pthread_create"},
    {"Q3VBxCXhUHs#q#q", "memcpy"},
    {"R1Jvn8bSCW8#p#J", "sceKernelDeleteSema"},
    {"R9lA82OraNs#c#d", "sceAppContentInitialize"},
    {"RXXqi4CtF8w#I#J", "pthread_cond_destroy"},
    {"T72hz6ffq08#p#J", "scePthreadYield"},
    {"UTXzJbWhhTE#p#J", "scePthreadAttrSetstacksize"},
    {"W0Hpm2X0uPE#p#J", "scePthreadSetprio"},
    {"WKAXJ4XBPQ4#p#J", "scePthreadCondWait"},
    {"XD3mDeybCnk#p#J", "scePthreadRwlockTryrdlock"},
    {"XKRegsFpEpk#q#q", "catchReturnFromMain"},
    {"ZT4ODD2Ts9o#libSceLibcInternal", "Need_sceLibcInternal"},
    {"Zxa0VhQVTsk#p#J", "sceKernelWaitSema"},
    {"aI+OeCz8xrQ#p#J", "scePthreadSelf"},
    {"adh--6nIqTk#p#J", "scePthreadRwlockTimedwrlock"},
    {"bIHoZCTomsI#p#J", "scePthreadRwlockTrywrlock"},
    {"bt3CTBKmGyI#p#J", "scePthreadSetaffinity"},
    {"bzQExy189ZI#q#q", "_init_env"},
    {"cQke9UuBQOk#p#J", "sceKernelMunmap"},
    {"cmo1RIYva9o#p#J", "scePthreadMutexInit"},
    {"dQHWEsJtoE4#I#J", "pthread_mutexattr_init"},
    {"eR2bZFAAU0Q#M#N", "sceSysmoduleUnloadModule"},
    {"eXbUSpEaTsA#p#J", "scePthreadAttrSetinheritsched"},
    {"euKRgm0Vn2M#I#J", "pthread_attr_setschedparam"},
    {"f7uOxY9mM1U#p#J", "__stack_chk_guard"},
    {"fMP5NHUOaMk#M#N", "sceSysmoduleIsLoaded"},
    {"g+PZd2hiacg#p#J", "scePthreadCondDestroy"},
    {"g8cM39EUZ6o#M#N", "sceSysmoduleLoadModule"},
    {"h9CcP3J0oVM#I#J", "pthread_join"},
    {"iMp8QpE+XO4#p#J", "scePthreadMutexattrSettype"},
    {"iPtZRWICjrM#p#J", "scePthreadRwlockTimedrdlock"},
    {"j4ViWNHEgww#q#q", "strlen"},
    {"kDh-NfxgMtE#p#J", "scePthreadCondSignal"},
    {"ltCfaGr2JGE#I#J", "pthread_mutex_destroy"},
    {"mDmgMOGVUqg#I#J", "pthread_mutexattr_settype"},
    {"mkx2fVhNMsg#I#J", "pthread_cond_broadcast"},
    {"mqdNorrB+gI#p#J", "scePthreadRwlockWrlock"},
    {"n88vx3C5nW8#I#J", "gettimeofday"},
    {"nsYoNRywwNg#p#J", "scePthreadAttrInit"},
    {"onNY9Byn-W8#p#J", "scePthreadJoin"},
    {"p5EcQeEeJAE#p#J", "_sceKernelRtldSetApplicationHeapAPI"},
    {"pO96TwzOm5E#p#J", "sceKernelGetDirectMemorySize"},
    {"rTXw65xmLIA#p#J", "sceKernelAllocateDirectMemory"},
    {"rcrVFJsQWRY#p#J", "scePthreadGetaffinity"},
    {"smWEktiyyG0#p#J", "scePthreadMutexattrDestroy"},
    {"tn3VlD0hG60#p#J", "scePthreadMutexUnlock"},
    {"tsvEmnenz48#q#q", "__cxa_atexit"},
    {"ttHNfU+qDBU#I#J", "pthread_mutex_init"},
    {"uMei1W9uyNo#q#q", "exit"},
    {"upoVrzMHFeE#p#J", "scePthreadMutexTrylock"},
    {"vNe1w4diLCs#p#J", "__tls_get_addr"},
    {"wtkt-teR1so#I#J", "pthread_attr_init"},
    {"x1X76arYMxU#p#J", "scePthreadAttrGet"},
    {"xnd8BJzAxmk#c#d", "sceAppContentGetAddcontInfoList"},
    {"zHchY8ft5pk#I#J", "pthread_attr_destroy"},
};

// Runs the check once per quoted pair, so a wrong entry fails under its own test without hiding
// the others.
class QuotedImport : public testing::TestWithParam<QuotedPair> {};

TEST_P(QuotedImport, TableGivesItsSymbol) {
    // The whole name is the key, with the codes after the identifier. Checking for null first
    // matters because the string comparison prints the symbol on failure.
    const char* symbol = runtime_symbol(GetParam().import_name);
    ASSERT_NE(symbol, nullptr) << GetParam().import_name;
    EXPECT_STREQ(symbol, GetParam().symbol);
}

// A pair added to kQuoted becomes a test of its own without further changes.
INSTANTIATE_TEST_SUITE_P(ConsoleImports, QuotedImport, testing::ValuesIn(kQuoted));

TEST(ImportNames, HoldsEveryPairOnceWithWellFormedNames) {
    const auto pairs = Runtime::Binding::ImportNames();
    // The exact count makes an entry lost or added by accident show up. A deliberate change to the
    // table must change this number and the symbol count below.
    ASSERT_EQ(pairs.size(), 747u);
    std::set<std::string> names;
    std::set<std::string> symbols;
    for (const auto& pair : pairs) {
        const std::string name = pair.import_name;
        // insert reports false for a name already present. Symbols go into a set without this
        // check, since a symbol may legitimately occur under more than one name.
        EXPECT_TRUE(names.insert(name).second) << "repeated " << name;
        symbols.insert(pair.symbol);
        // A name is an 11-character identifier, a '#' and at least one more character. The ASSERT
        // stops the test before a shorter name is indexed.
        ASSERT_GT(name.size(), 12u);
        EXPECT_EQ(name[11], '#') << name;
        // The identifier is computed again from the symbol, so a typing error in either half of a
        // pair is found.
        EXPECT_EQ(name.substr(0, 11), Nid::FromSymbol(pair.symbol)) << name;
    }
    // Two symbols occur under two codes each.
    EXPECT_EQ(symbols.size(), 745u);
    // Fixes the first entry, and so the direction of the table as callers see it.
    EXPECT_STREQ(pairs[0].symbol, "_init_env");
    // What follows the '#' can also be a library name instead of two short codes, and it is
    // matched in the same way.
    EXPECT_STREQ(runtime_import_name("ZT4ODD2Ts9o#libSceLibcInternal"), "Need_sceLibcInternal");
    // An unknown name gives this text and not null, so the result can be printed directly. The
    // runner shows it after "API:" when it stops at an unknown import.
    EXPECT_STREQ(runtime_import_name("AAAAAAAAAAA#q#q"), "name not resolved; see analysis.json import_name_hints");
}

// These two are never called. Only their addresses matter, as they tell which row of the table
// matched.
void Direct() {}
void BySymbol() {}

TEST(Lookup, MatchesWholeImportNamesAndSymbolNames) {
    // A row may hold a full import name or a bare symbol. The second kind is found by translating
    // the requested name first: 8G2LB+A3rzg#q#q becomes atexit, which matches the second row.
    const runtime_export table[] = {RUNTIME_EXPORT("uMei1W9uyNo#q#q", Direct), RUNTIME_EXPORT("atexit", BySymbol)};
    EXPECT_EQ(runtime_lookup(table, "uMei1W9uyNo#q#q"), reinterpret_cast<void*>(&Direct));
    EXPECT_EQ(runtime_lookup(table, "8G2LB+A3rzg#q#q"), reinterpret_cast<void*>(&BySymbol));
    // The same identifier under other codes is another import.
    EXPECT_EQ(runtime_lookup(table, "8G2LB+A3rzg#p#J"), nullptr);
    // A null name is a permitted question and finds nothing.
    EXPECT_EQ(runtime_lookup(table, nullptr), nullptr);
}

class Chain : public testing::Test {
protected:
    void SetUp() override {
        // Forgetting comes before the start, so the answers a test gets are worked out with the
        // native runtime on and not left over from an earlier test.
        Runtime::Binding::ForgetResults();
        runtime_start(1);
    }
    void TearDown() override {
        // Needed above all after the test that turns the native runtime off, whose null answers
        // must not reach later tests.
        Runtime::Binding::ForgetResults();
    }
};

TEST_F(Chain, BindsTheRuntimeAndItsLibraries) {
    struct Case {
        const char* import_name;
        int is_data;
        const void* expected;
    };
    // Function rows expect the function's address, data rows the address of the variable itself.
    // The name and the is_data flag are judged together: exit's name asked for as data gives null.
    const Case cases[] = {
        {"uMei1W9uyNo#q#q", 0, reinterpret_cast<const void*>(&guest_libc_exit)},
        {"8G2LB+A3rzg#q#q", 0, reinterpret_cast<const void*>(&guest_atexit)},
        {"f7uOxY9mM1U#p#J", 1, &stack_canary},
        {"ZT4ODD2Ts9o#libSceLibcInternal", 1, &need_libc_internal},
        {"n88vx3C5nW8#I#J", 0, reinterpret_cast<const void*>(&guest_gettimeofday)},
        {"QBi7HCK03hw#p#J", 0, reinterpret_cast<const void*>(&kernel_clock_gettime)},
        {"1jfXLRVzisc#p#J", 0, reinterpret_cast<const void*>(&kernel_usleep)},
        {"14bOACANTBo#p#J", 0, reinterpret_cast<const void*>(&kernel_pthread_once)},
        // A function import named as data binds nothing.
        {"uMei1W9uyNo#q#q", 1, nullptr},
        // In the name table but answered by no library yet.
        {"bzQExy189ZI#q#q", 1, nullptr},
        {"XKRegsFpEpk#q#q", 0, nullptr},
        {"uMei1W9uyNo#p#J", 0, nullptr},
    };
    // The order within the loop matters. The loader's way is asked before runtime_resolve has
    // remembered anything for this name, and again afterwards, so a stored answer can neither
    // supply the first result nor alter the last.
    for (const Case& c : cases) {
        // The loader's ask, which remembers nothing, gives the same answer.
        EXPECT_EQ(BindingTest::LoaderAsk(c.import_name, c.is_data), c.expected)
            << c.import_name << " " << c.is_data;
        EXPECT_EQ(runtime_resolve(c.import_name, c.is_data), c.expected) << c.import_name << " " << c.is_data;
        // A second ask gives the remembered answer.
        EXPECT_EQ(runtime_resolve(c.import_name, c.is_data), c.expected) << c.import_name;
        // Asked once more now that an answer is stored, which must make no difference to the
        // loader.
        EXPECT_EQ(BindingTest::LoaderAsk(c.import_name, c.is_data), c.expected) << c.import_name;
    }
    // A canary of zero would be easy to match by chance with cleared memory.
    EXPECT_NE(stack_canary, 0u);
    // The low byte comes first in memory on a little-endian machine, and a zero there ends any
    // string copy that runs into the canary.
    EXPECT_EQ(stack_canary & 0xFF, 0u);
}

TEST_F(Chain, BindsTheAudioLibrariesAtTheirPlaces) {
    // The names are put together from symbol and codes, so the table stays readable and the
    // identifier is computed instead of quoted.
    const struct {
        const char* symbol;
        const char* codes;
        const void* expected;
    } cases[] = {
        {"sceAjmInitialize", "#N#O", reinterpret_cast<const void*>(&sceAjmInitialize)},
        {"sceAjmBatchStartBuffer", "#N#O", reinterpret_cast<const void*>(&sceAjmBatchStartBuffer)},
        {"sceAudioOutOpen", "#G#H", reinterpret_cast<const void*>(&sceAudioOutOpen)},
        {"sceAudioOutOutput", "#G#H", reinterpret_cast<const void*>(&sceAudioOutOutput)},
    };
    for (const auto& c : cases) {
        // The identifier alone would not do: the codes are part of the name being looked up, and
        // the two audio libraries have different ones.
        const std::string name = Nid::FromSymbol(c.symbol) + c.codes;
        EXPECT_EQ(runtime_resolve(name.c_str(), 0), c.expected) << c.symbol;
    }
}

TEST_F(Chain, BindsNothingWithoutTheNativeRuntime) {
    // Overrides the start made in SetUp. Nothing has been asked since the answers were cleared, so
    // no remembered address can stand in for the null expected here.
    runtime_start(0);
    // One function and one data import, both of which bind when the native runtime is on, so the
    // null comes from the switch and not from the names.
    EXPECT_EQ(runtime_resolve("uMei1W9uyNo#q#q", 0), nullptr);
    EXPECT_EQ(runtime_resolve("f7uOxY9mM1U#p#J", 1), nullptr);
}

} // namespace
