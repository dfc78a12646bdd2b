// libSceHttp's registration: every record under the NID of its name, the
// logged entry points (one Error line, outputs untouched, 0 returned) and the
// forced abort. Built twice: with every line written, and with a threshold
// above Error (QM_QUIET_LOG), where the same calls are silent.

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include <algorithm>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "emulator/core/libraries/network/http/http_entries.h"
#include "runtime/binding/hle_symbols.h"
#include "runtime/binding/binding.h"
#include "network_http/http_fixture.h"
#include "network_http/log_capture.h"
#include "nid/nid.h"

namespace Libraries::Http {
namespace {

// Registers the library once and compares the resulting symbol table with Entries(), then calls
// the stubs through a table of lambdas, and last sets the forced abort against the plain one. The
// registration test works by position: the symbol count taken before RegisterLib is the offset of
// the first new record, so it must be read first. The stub test shares its output variables
// between calls and checks them once at the end. The abort test needs the live request that its
// fixture makes.
TEST(HttpEntries, EveryRecordUnderTheNidOfItsName) {
    const std::uint32_t first = Core::Loader::SymbolCount();
    Core::Loader::SymbolsResolver resolver;
    RegisterLib(&resolver);
    const auto entries = Entries();
    // An assertion, since the loop below indexes records by entry: with other counts, SymbolAt
    // would be asked for records that are not this library's. With 40 symbols before, entry 3 is
    // record 43.
    ASSERT_EQ(Core::Loader::SymbolCount() - first, entries.size());
    std::set<std::string> nids;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Core::Loader::HleFunction& e = entries[i];
        EXPECT_EQ(e.nid, Nid::FromSymbol(e.name)) << e.name;
        // insert() gives false in second for a NID already in the set, so two entries sharing one
        // fail here.
        EXPECT_TRUE(nids.insert(e.nid).second) << e.name << " twice";
        const auto record = Core::Loader::SymbolAt(first + static_cast<std::uint32_t>(i));
        EXPECT_EQ(record.nid, e.nid);
        EXPECT_EQ(record.library, "libSceHttp");
        EXPECT_EQ(record.module, "libSceHttp");
        EXPECT_EQ(record.type, Core::Loader::SymbolType::Function);
        EXPECT_EQ(Core::Loader::FindSymbol(e.nid), reinterpret_cast<std::uint64_t>(e.function))
            << e.name;
    }
    EXPECT_EQ(Core::Loader::FindSymbol(Nid::FromSymbol("sceHttpInit")),
              reinterpret_cast<std::uint64_t>(&sceHttpInit));
    EXPECT_EQ(Core::Loader::FindSymbol(Nid::FromSymbol("sceHttpUriParse")),
              reinterpret_cast<std::uint64_t>(&sceHttpUriParse));
    // The sending side and the certificate calls are bound too; the runtime's
    // resolver reaches every record by its NID.
    EXPECT_EQ(entries.size(), 115u);
    for (const char* name : {"sceHttpSendRequest", "sceHttpsLoadCert", "sceHttpsUnloadCert",
                             "sceHttpsGetCaList", "sceHttpsFreeCaList"}) {
        EXPECT_EQ(nids.count(Nid::FromSymbol(name)), 1u) << name;
    }
    for (const Core::Loader::HleFunction& e : entries) {
        // The resolver takes an import name, not a bare NID: the NID and two more fields, each
        // after a '#'. Both are filled with q here.
        const std::string import_name = std::string(e.nid) + "#q#q";
        EXPECT_EQ(static_cast<const void*>(qmgpu_resolve(import_name.c_str())), e.function)
            << e.name;
    }
    // Names the console library does not have stay unbound.
    EXPECT_EQ(nids.count(Nid::FromSymbol("sceHttpNoSuchCall")), 0u);
    // FindSymbol answers 0 for a NID without a record.
    EXPECT_EQ(Core::Loader::FindSymbol(Nid::FromSymbol("sceHttpNoSuchCall")), 0u);
}

struct StubCase {
    const char* name;
    std::function<int()> call;
    // Null where the line holds an address known only at run time; the loop then checks just the
    // "(STUBBED) called" part.
    const char* text;
};

TEST(HttpEntries, StubsLogOneLineAndWriteNothingBack) {
    // The outputs start at values other than zero, so a stub that merely cleared one would be
    // noticed by the checks at the end.
    int flag = 7;
    u64 size = 9;
    u32 detail = 11;
    char cookie[4] = {'x', 'y', 'z', 0};
    unsigned char stats[32];
    std::fill(std::begin(stats), std::end(stats), 0xAB);
    const std::string flag_at = fmt::format("{:#x}", reinterpret_cast<std::uintptr_t>(&flag));
    const StubCase cases[] = {
        {"sceHttpDbgShowStat", [] { return sceHttpDbgShowStat(); }, "(STUBBED) called"},
        {"sceHttpCookieFlush", [] { return sceHttpCookieFlush(3); },
         "(STUBBED) called libhttpCtxId=3"},
        {"sceHttpSetCookieEnabled", [] { return sceHttpSetCookieEnabled(5, -1); },
         "(STUBBED) called id=5, isEnable=-1"},
        {"sceHttpGetAuthEnabled", [&] { return sceHttpGetAuthEnabled(5, &flag); },
         nullptr},
        {"sceHttpGetCookieEnabled", [] { return sceHttpGetCookieEnabled(5, nullptr); },
         "(STUBBED) called id=5, isEnable=0x0"},
        {"sceHttpSetRedirectCallback",
         [] { return sceHttpSetRedirectCallback(2, nullptr, nullptr); },
         "(STUBBED) called id=2, cbfunc=0x0, userArg=0x0"},
        {"sceHttpSetCookieMaxNum", [] { return sceHttpSetCookieMaxNum(1, 300); },
         "(STUBBED) called libhttpCtxId=1, num=300"},
        {"sceHttpSetCookieTotalMaxSize", [] { return sceHttpSetCookieTotalMaxSize(1, 4096); },
         "(STUBBED) called libhttpCtxId=1, size=4096"},
        {"sceHttpsSetSslVersion", [] { return sceHttpsSetSslVersion(4, 3); },
         "(STUBBED) called id=4, version=3"},
        {"sceHttpAddCookie",
         [] { return sceHttpAddCookie(1, nullptr, "a=b", 3); },
         "(STUBBED) called libhttpCtxId=1, url=(null), cookie=a=b, cookieLength=3"},
        {"sceHttpGetCookie",
         [&] { return sceHttpGetCookie(1, "http://h/", cookie, &size, 4, 1); }, nullptr},
        {"sceHttpCookieExport",
         [&] { return sceHttpCookieExport(1, stats, sizeof(stats), &size); }, nullptr},
        {"sceHttpCookieImport", [] { return sceHttpCookieImport(1, nullptr, 0); },
         "(STUBBED) called libhttpCtxId=1, buffer=0x0, bufferSize=0"},
        {"sceHttpGetCookieStats", [&] { return sceHttpGetCookieStats(1, stats); }, nullptr},
        {"sceHttpGetMemoryPoolStats", [&] { return sceHttpGetMemoryPoolStats(1, stats); },
         nullptr},
        {"sceHttpsGetSslError", [&] { return sceHttpsGetSslError(6, &flag, &detail); },
         nullptr},
    };
    for (const StubCase& c : cases) {
        // A new capture for each case, made before the call, so the text taken holds that call's
        // output alone.
        LogCapture capture;
        EXPECT_EQ(c.call(), 0) << c.name;
        const std::string err = capture.Take();
#ifdef QM_QUIET_LOG
        EXPECT_EQ(err, "") << c.name;
#else
        EXPECT_NE(err.find("<Error>"), std::string::npos) << err;
        EXPECT_NE(err.find("[Lib.Http]"), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        const std::string text = c.text != nullptr ? c.text : "(STUBBED) called";
        // The space before the name keeps it from matching the tail of a longer one. For
        // sceHttpCookieFlush the text sought is " sceHttpCookieFlush: (STUBBED) called
        // libhttpCtxId=3".
        EXPECT_NE(err.find(std::string(" ") + c.name + ": " + text), std::string::npos) << err;
#endif
    }
#ifndef QM_QUIET_LOG
    {
        LogCapture capture;
        sceHttpGetAuthEnabled(8, &flag);
        EXPECT_NE(capture.Take().find("id=8, isEnable=" + flag_at), std::string::npos);
    }
    {
        LogCapture capture;
        // With null throughout, url is printed as a string, "(null)", but cookie as an address,
        // "0x0", although both are character pointers.
        sceHttpGetCookie(1, nullptr, nullptr, nullptr, 0, 0);
        EXPECT_NE(capture.Take().find("url=(null), cookie=0x0, required=0x0, prepared=0, "
                                      "isSecure=0"),
                  std::string::npos);
    }
#endif
    // Checked after the last call, so one check covers every stub that was handed the variable.
    EXPECT_EQ(flag, 7);
    EXPECT_EQ(size, 9u);
    EXPECT_EQ(detail, 11u);
    EXPECT_STREQ(cookie, "xyz");
    for (unsigned char b : stats) {
        // Stops at the first changed byte instead of reporting up to 32 of them.
        ASSERT_EQ(b, 0xAB);
    }
}

class HttpAbortForce : public HttpLibraryTest {};

TEST_F(HttpAbortForce, GivesWhatAbortGives) {
    const int req = Request();
    ASSERT_GT(req, 0);
    // C++ leaves open which of the two arguments is evaluated first, so this also needs a second
    // abort of the same request to return what the first did.
    EXPECT_EQ(sceHttpAbortRequestForce(req), sceHttpAbortRequest(req));
    EXPECT_EQ(sceHttpAbortRequestForce(req + 1000), sceHttpAbortRequest(req + 1000));
    // Pins the value itself: the line above would also pass if both calls gave the same wrong
    // code.
    EXPECT_EQ(sceHttpAbortRequestForce(req + 1000), kInvalidId);
    TerminateAll();
    EXPECT_EQ(sceHttpAbortRequestForce(req), sceHttpAbortRequest(req));
    // Equality alone would hold if both calls returned 0 after the shutdown, so the result must
    // also be an error.
    EXPECT_NE(sceHttpAbortRequestForce(req), 0);
}

} // namespace
} // namespace Libraries::Http
