// libSceSsl and libSceSsl2: their records against the console's published
// NIDs, the context ids, the CA-certificate records and the logged stubs,
// reached through the NIDs the game imports.

#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "emulator/core/libraries/network/ssl/ssl.h"
#include "runtime/binding/hle_symbols.h"

namespace {
namespace ssl_test {

// One expected record. Only nid is compared with the registered record; name is there to make a
// failure message readable. A row's position is part of the expectation too, because row i is
// checked against the i-th record after the first one registered.
struct PublishedEntry {
    const char* nid;
    const char* name;
};

// Both tables in registration order, with the console's published NIDs.
constexpr PublishedEntry kPublished[] = {
    {"Pgt0gg14ewU", "CA_MGMT_allocCertDistinguishedName"},
    {"wJ5jCpkCv-c", "CA_MGMT_certDistinguishedNameCompare"},
    {"Vc2tb-mWu78", "CA_MGMT_convertKeyBlobToPKCS8Key"},
    {"IizpdlgPdpU", "CA_MGMT_convertKeyDER"},
    {"Y-5sBnpVclY", "CA_MGMT_convertKeyPEM"},
    {"jb6LuBv9weg", "CA_MGMT_convertPKCS8KeyToKeyBlob"},
    {"ExsvtKwhWoM", "CA_MGMT_convertProtectedPKCS8KeyToKeyBlob"},
    {"AvoadUUK03A", "CA_MGMT_decodeCertificate"},
    {"S0DCFBqmhQY", "CA_MGMT_enumAltName"},
    {"Xt+SprLPiVQ", "CA_MGMT_enumCrl"},
    {"4HzS6Vkd-uU", "CA_MGMT_extractAllCertDistinguishedName"},
    {"W80mmhRKtH8", "CA_MGMT_extractBasicConstraint"},
    {"7+F9pr5g26Q", "CA_MGMT_extractCertASN1Name"},
    {"KsvuhF--f6k", "CA_MGMT_extractCertTimes"},
    {"Md+HYkCBZB4", "CA_MGMT_extractKeyBlobEx"},
    {"rFiChDgHkGQ", "CA_MGMT_extractKeyBlobTypeEx"},
    {"9bKYzKP6kYU", "CA_MGMT_extractPublicKeyInfo"},
    {"xXCqbDBx6mA", "CA_MGMT_extractSerialNum"},
    {"xakUpzS9qv0", "CA_MGMT_extractSignature"},
    {"m7EXDQRv7NU", "CA_MGMT_free"},
    {"64t1HKepy1Q", "CA_MGMT_freeCertDistinguishedName"},
    {"d7AAqdK2IDo", "CA_MGMT_freeCertDistinguishedNameOnStack"},
    {"PysF6pUcK-o", "CA_MGMT_freeCertificate"},
    {"ipLIammTj2Q", "CA_MGMT_freeKeyBlob"},
    {"C05CUtDViqU", "CA_MGMT_freeSearchDetails"},
    {"tq511UiaNlE", "CA_MGMT_getCertSignAlgoType"},
    {"1e46hRscIE8", "CA_MGMT_keyBlobToDER"},
    {"5U2j47T1l70", "CA_MGMT_keyBlobToPEM"},
    {"+oCOy8+4at8", "CA_MGMT_makeKeyBlobEx"},
    {"YMbRl6PNq5U", "CA_MGMT_rawVerifyOID"},
    {"O+JTn8Dwan8", "CA_MGMT_reorderChain"},
    {"he6CvWiX3iM", "CA_MGMT_returnCertificatePrints"},
    {"w5ZBRGN1lzY", "CA_MGMT_verifyCertWithKeyBlob"},
    {"5e5rj-coUv8", "CA_MGMT_verifySignature"},
    {"6nH53ruuckc", "CERT_checkCertificateIssuer"},
    {"MB3EExhoaJQ", "CERT_checkCertificateIssuer2"},
    {"sDUV9VsqJD8", "CERT_checkCertificateIssuerSerialNumber"},
    {"FXCfp5CwcPk", "CERT_CompSubjectAltNames"},
    {"szJ8gsZdoHE", "CERT_CompSubjectAltNames2"},
    {"1aewkTBcGEY", "CERT_CompSubjectAltNamesExact"},
    {"gdWmmelQC1k", "CERT_CompSubjectCommonName"},
    {"6Z-n6acrhTs", "CERT_CompSubjectCommonName2"},
    {"p12OhhUCGEE", "CERT_ComputeBufferHash"},
    {"5G+Z9vXPWYU", "CERT_decryptRSASignature"},
    {"WZCBPnvf0fw", "CERT_decryptRSASignatureBuffer"},
    {"AvjnXHAa7G0", "CERT_enumerateAltName"},
    {"goUd71Bv0lk", "CERT_enumerateAltName2"},
    {"tf3dP8kVauc", "CERT_enumerateCRL"},
    {"noRFMfbcI-g", "CERT_enumerateCRL2"},
    {"Xy4cdu44Xr0", "CERT_enumerateCRLAux"},
    {"2FPKT8OxHxo", "CERT_extractAllDistinguishedNames"},
    {"xyd+kSAhtSw", "CERT_extractDistinguishedNames"},
    {"BQIv6mcPFRM", "CERT_extractDistinguishedNames2"},
    {"nxcdqUGDgW8", "CERT_extractDistinguishedNamesFromName"},
    {"u82YRvIENeo", "CERT_extractRSAKey"},
    {"HBWarJFXoCM", "CERT_extractSerialNum"},
    {"8Lemumnt1-8", "CERT_extractSerialNum2"},
    {"JhanUiHOg-M", "CERT_extractValidityTime"},
    {"6ocfVwswH-E", "CERT_extractValidityTime2"},
    {"8FqgR3V7gHs", "CERT_getCertExtension"},
    {"sRIARmcXPHE", "CERT_getCertificateExtensions"},
    {"ABAA2f3PM8k", "CERT_getCertificateExtensions2"},
    {"CATkBsr20tY", "CERT_getCertificateIssuerSerialNumber"},
    {"JpnKObUJsxQ", "CERT_getCertificateIssuerSerialNumber2"},
    {"jp75ki1UzRU", "CERT_getCertificateKeyUsage"},
    {"prSVrFdvQiU", "CERT_getCertificateKeyUsage2"},
    {"8+UPqcEgsYg", "CERT_getCertificateSubject"},
    {"X-rqVhPnKJI", "CERT_getCertificateSubject2"},
    {"Pt3o1t+hh1g", "CERT_getCertSignAlgoType"},
    {"oNJNApmHV+M", "CERT_GetCertTime"},
    {"GCPUCV9k1Mg", "CERT_getNumberOfChild"},
    {"lCB1AE4xSkE", "CERT_getRSASignatureAlgo"},
    {"+7U74Zy7gKg", "CERT_getSignatureItem"},
    {"hOABTkhp6NM", "CERT_getSubjectCommonName"},
    {"3CECWZfBTVg", "CERT_getSubjectCommonName2"},
    {"OP-VhFdtkmo", "CERT_isRootCertificate"},
    {"0iwGE4M4DU8", "CERT_isRootCertificate2"},
    {"pWg3+mTkoTI", "CERT_rawVerifyOID"},
    {"HofoEUZ5mOM", "CERT_rawVerifyOID2"},
    {"w2lGr-89zLc", "CERT_setKeyFromSubjectPublicKeyInfo"},
    {"OeGeb9Njons", "CERT_setKeyFromSubjectPublicKeyInfoCert"},
    {"N+UDju8zxtE", "CERT_STORE_addCertAuthority"},
    {"pIZfvPaYmrs", "CERT_STORE_addIdentity"},
    {"D6QBgLq-nlc", "CERT_STORE_addIdentityNakedKey"},
    {"uAHc6pgeFaQ", "CERT_STORE_addIdentityPSK"},
    {"xdxuhUkYalI", "CERT_STORE_addIdentityWithCertificateChain"},
    {"OcZJcxANLfw", "CERT_STORE_addTrustPoint"},
    {"gu0eRZMqTu8", "CERT_STORE_createStore"},
    {"s1tJ1zBkky4", "CERT_STORE_findCertBySubject"},
    {"4aXDehFZLDA", "CERT_STORE_findIdentityByTypeFirst"},
    {"K-g87UhrYQ8", "CERT_STORE_findIdentityByTypeNext"},
    {"ULOVCAVPJE4", "CERT_STORE_findIdentityCertChainFirst"},
    {"uS9P+bSWOC0", "CERT_STORE_findIdentityCertChainNext"},
    {"k3RI-YRkW-M", "CERT_STORE_findPskByIdentity"},
    {"AloU5nLupdU", "CERT_STORE_releaseStore"},
    {"gAHkf68L6+0", "CERT_STORE_traversePskListHead"},
    {"w2CtqF+x7og", "CERT_STORE_traversePskListNext"},
    {"GTSbNvpE1fQ", "CERT_validateCertificate"},
    {"j6Wk8AtmVQM", "CERT_validateCertificateWithConf"},
    {"wdl-XapuxKU", "CERT_VerifyCertificatePolicies"},
    {"BQah1z-QS-w", "CERT_VerifyCertificatePolicies2"},
    {"GPRMLcwyslw", "CERT_verifySignature"},
    {"CAgB8oEGwsY", "CERT_VerifyValidityTime"},
    {"3wferxuMV6Y", "CERT_VerifyValidityTime2"},
    {"UO2a3+5CCCs", "CERT_VerifyValidityTimeWithConf"},
    {"PRWr3-ytpdg", "CRYPTO_initAsymmetricKey"},
    {"cW7VCIMCh9A", "CRYPTO_uninitAsymmetricKey"},
    {"u+brAYVFGUs", "GC_createInstanceIDs"},
    {"pOmcRglskbI", "getCertSigAlgo"},
    {"uBqy-2-dQ-A", "MOCANA_freeMocana"},
    {"U3NHH12yORo", "MOCANA_initMocana"},
    {"pBwtarKd7eg", "RSA_verifySignature"},
    {"1VM0h1JrUfA", "sceSslCheckRecvPending"},
    {"viRXSHZYd0c", "sceSslClose"},
    {"zXvd6iNyfgc", "sceSslConnect"},
    {"P14ATpXc4J8", "sceSslCreateSslConnection"},
    {"hwrHV6Pprk4", "sceSslDeleteSslConnection"},
    {"iLKz4+ukLqk", "sceSslDisableOption"},
    {"-WqxBRAUVM4", "sceSslDisableOptionInternal"},
    {"w1+L-27nYas", "sceSslDisableOptionInternalInsecure"},
    {"m-zPyAsIpco", "sceSslEnableOption"},
    {"g-zCwUKstEQ", "sceSslEnableOptionInternal"},
    {"qIvLs0gYxi0", "sceSslFreeCaCerts"},
    {"+DzXseDVkeI", "sceSslFreeCaList"},
    {"RwXD8grHZHM", "sceSslFreeSslCertName"},
    {"TDfQqO-gMbY", "sceSslGetCaCerts"},
    {"qOn+wm28wmA", "sceSslGetCaList"},
    {"7whYpYfHP74", "sceSslGetIssuerName"},
    {"-PoIzr3PEk0", "sceSslGetMemoryPoolStats"},
    {"R1ePzopYPYM", "sceSslGetNameEntryCount"},
    {"7RBSTKGrmDA", "sceSslGetNameEntryInfo"},
    {"AzUipl-DpIw", "sceSslGetNanoSSLModuleId"},
    {"xHpt6+2pGYk", "sceSslGetNotAfter"},
    {"Eo0S65Jy28Q", "sceSslGetNotBefore"},
    {"DOwXL+FQMEY", "sceSslGetSerialNumber"},
    {"0XcZknp7-Wc", "sceSslGetSslError"},
    {"dQReuBX9sD8", "sceSslGetSubjectName"},
    {"hdpVEUDFW3s", "sceSslInit"},
    {"Ab7+DH+gYyM", "sceSslLoadCert"},
    {"3-643mGVFJo", "sceSslLoadRootCACert"},
    {"hi0veU3L2pU", "sceSslRecv"},
    {"50R2xYaYZwE", "sceSslReuseConnection"},
    {"p5bM5PPufFY", "sceSslSend"},
    {"QWSxBzf6lAg", "sceSslSetMinSslVersion"},
    {"bKaEtQnoUuQ", "sceSslSetSslVersion"},
    {"E4a-ahM57QQ", "sceSslSetVerifyCallback"},
    {"lnHFrZV5zAY", "sceSslShowMemoryStat"},
    {"0K1yQ6Lv-Yc", "sceSslTerm"},
    {"UQ+3Qu7v3cA", "sceSslUnloadCert"},
    {"26lYor6xrR4", "SSL_acceptConnection"},
    {"iHBiYOSciqY", "SSL_acceptConnectionCommon"},
    {"budJurAYNHc", "SSL_assignCertificateStore"},
    {"dCRcdgdoIEI", "SSL_ASYNC_acceptConnection"},
    {"KI5jhdvg2S8", "SSL_ASYNC_closeConnection"},
    {"hk+NcQTQlqI", "SSL_ASYNC_connect"},
    {"rKD5kXcvN0E", "SSL_ASYNC_connectCommon"},
    {"Fxq5MuWRkSw", "SSL_ASYNC_getRecvBuffer"},
    {"vCpt1jyL6C4", "SSL_ASYNC_getSendBuffer"},
    {"wZp1hBtjV1I", "SSL_ASYNC_init"},
    {"P+O-4XCIODs", "SSL_ASYNC_initServer"},
    {"GfDzwBDRl3M", "SSL_ASYNC_recvMessage"},
    {"oM5w6Fb4TWM", "SSL_ASYNC_recvMessage2"},
    {"dim5NDlc7Vs", "SSL_ASYNC_sendMessage"},
    {"Qq0o-+hobOI", "SSL_ASYNC_sendMessagePending"},
    {"y+ZFCsZYNME", "SSL_ASYNC_start"},
    {"5g9cNS3IFCk", "SSL_closeConnection"},
    {"i9AvJK-l5Jk", "SSL_connect"},
    {"mgs+n71u35Y", "SSL_connectWithCfgParam"},
    {"4hPwsDmVKZc", "SSL_enableCiphers"},
    {"yUd2ukhZLJI", "SSL_findConnectionInstance"},
    {"J7LWSdYo0Zg", "SSL_getCipherInfo"},
    {"kRb0lquIrj0", "SSL_getClientRandom"},
    {"sSD8SHia8Zc", "SSL_getClientSessionInfo"},
    {"eT7n5lcEYCc", "SSL_getCookie"},
    {"2Irwf6Oqt4E", "SSL_getNextSessionId"},
    {"s9qIeprVILk", "SSL_getServerRandom"},
    {"NRoSvM1VPm8", "SSL_getSessionCache"},
    {"dHosoPLXaMw", "SSL_getSessionFlags"},
    {"7QgvTqUGFlU", "SSL_getSessionInfo"},
    {"ufoBDuHGOlM", "SSL_getSessionStatus"},
    {"EAoybreRrGU", "SSL_getSocketId"},
    {"ElUzZAXIvY0", "SSL_getSSLTLSVersion"},
    {"Wi9eDU54UCU", "SSL_init"},
    {"BSqmh5B4KTg", "SSL_initiateRehandshake"},
    {"xIFe7m4wqX4", "SSL_initServerCert"},
    {"zlMZOG3VDYg", "SSL_ioctl"},
    {"fje5RYUa+2g", "SSL_isSessionSSL"},
    {"IKENWUUd8bk", "SSL_lockSessionCacheMutex"},
    {"n6-12LafAeA", "SSL_lookupAlert"},
    {"H4Z3ShBNjSA", "SSL_negotiateConnection"},
    {"9PTAJclcW50", "SSL_recv"},
    {"NrZz0ZgQrao", "SSL_recvPending"},
    {"SHInb+l58Bs", "SSL_releaseTables"},
    {"f0MBRCQeOEg", "SSL_retrieveServerNameList"},
    {"6J0PLGaYl0Y", "SSL_rngFun"},
    {"MoaZ6-hDS-k", "SSL_send"},
    {"H02lfd0hCG0", "SSL_sendAlert"},
    {"nXlhepw9ztI", "SSL_sendPending"},
    {"Bf0pzkQc6CU", "SSL_setCookie"},
    {"dSP1n53RtVw", "SSL_setServerCert"},
    {"kNIvrkD-XJk", "SSL_setServerNameList"},
    {"pbTq-nEsN1w", "SSL_setSessionFlags"},
    {"-UDxVMs9h9M", "SSL_shutdown"},
    {"nH9FVvfZhCs", "SSL_sslSettings"},
    {"2Bd7UoCRhQ8", "SSL_validateCertParam"},
    {"wcVuyTUr5ys", "VLONG_freeVlongQueue"},
    {"IuduYLwFh9c", "Func_22E76E60BC0587D7"},
    {"KPh5GncdOcc", "Func_28F8791A771D39C7"},
    {"Md+HYkCBZB4", "CA_MGMT_extractKeyBlobEx"},
    {"9bKYzKP6kYU", "CA_MGMT_extractPublicKeyInfo"},
    {"ipLIammTj2Q", "CA_MGMT_freeKeyBlob"},
    {"PRWr3-ytpdg", "CRYPTO_initAsymmetricKey"},
    {"cW7VCIMCh9A", "CRYPTO_uninitAsymmetricKey"},
    {"pBwtarKd7eg", "RSA_verifySignature"},
    {"1VM0h1JrUfA", "sceSslCheckRecvPending"},
    {"viRXSHZYd0c", "sceSslClose"},
    {"zXvd6iNyfgc", "sceSslConnect"},
    {"tuscfitnhEo", "sceSslCreateConnection"},
    {"P14ATpXc4J8", "sceSslCreateSslConnection"},
    {"HJ1n138CQ2g", "sceSslDeleteConnection"},
    {"hwrHV6Pprk4", "sceSslDeleteSslConnection"},
    {"iLKz4+ukLqk", "sceSslDisableOption"},
    {"-WqxBRAUVM4", "sceSslDisableOptionInternal"},
    {"w1+L-27nYas", "sceSslDisableOptionInternalInsecure"},
    {"PwsHbErG+e8", "sceSslDisableVerifyOption"},
    {"m-zPyAsIpco", "sceSslEnableOption"},
    {"g-zCwUKstEQ", "sceSslEnableOptionInternal"},
    {"po1X86mgHDU", "sceSslEnableVerifyOption"},
    {"qIvLs0gYxi0", "sceSslFreeCaCerts"},
    {"+DzXseDVkeI", "sceSslFreeCaList"},
    {"RwXD8grHZHM", "sceSslFreeSslCertName"},
    {"4O7+bRkRUe8", "sceSslGetAlpnSelected"},
    {"TDfQqO-gMbY", "sceSslGetCaCerts"},
    {"qOn+wm28wmA", "sceSslGetCaList"},
    {"brRtwGBu4A8", "sceSslGetFingerprint"},
    {"7whYpYfHP74", "sceSslGetIssuerName"},
    {"-PoIzr3PEk0", "sceSslGetMemoryPoolStats"},
    {"R1ePzopYPYM", "sceSslGetNameEntryCount"},
    {"7RBSTKGrmDA", "sceSslGetNameEntryInfo"},
    {"AzUipl-DpIw", "sceSslGetNanoSSLModuleId"},
    {"xHpt6+2pGYk", "sceSslGetNotAfter"},
    {"Eo0S65Jy28Q", "sceSslGetNotBefore"},
    {"-TbZc8pwPNc", "sceSslGetPeerCert"},
    {"kLB5aGoUJXg", "sceSslGetPem"},
    {"DOwXL+FQMEY", "sceSslGetSerialNumber"},
    {"0XcZknp7-Wc", "sceSslGetSslError"},
    {"dQReuBX9sD8", "sceSslGetSubjectName"},
    {"hdpVEUDFW3s", "sceSslInit"},
    {"Ab7+DH+gYyM", "sceSslLoadCert"},
    {"3-643mGVFJo", "sceSslLoadRootCACert"},
    {"jltWpVKtetg", "sceSslRead"},
    {"hi0veU3L2pU", "sceSslRecv"},
    {"50R2xYaYZwE", "sceSslReuseConnection"},
    {"p5bM5PPufFY", "sceSslSend"},
    {"TL86glUrmUw", "sceSslSetAlpn"},
    {"QWSxBzf6lAg", "sceSslSetMinSslVersion"},
    {"bKaEtQnoUuQ", "sceSslSetSslVersion"},
    {"E4a-ahM57QQ", "sceSslSetVerifyCallback"},
    {"0K1yQ6Lv-Yc", "sceSslTerm"},
    {"UQ+3Qu7v3cA", "sceSslUnloadCert"},
    {"iNjkt9Poblw", "sceSslWrite"},
    {"wcVuyTUr5ys", "VLONG_freeVlongQueue"},
    {"IuduYLwFh9c", "Func_22E76E60BC0587D7"},
    {"KPh5GncdOcc", "Func_28F8791A771D39C7"},
};
// The first 208 rows belong to libSceSsl, so row 208, counting from 0, is the first of libSceSsl2.
// Many NIDs stand in both parts, and such a repeated row is intended, since each library registers
// its own record for it.
constexpr std::uint32_t kSslCount = 208;
constexpr std::uint32_t kSsl2Count = 56;
// 208 + 56 = 264 rows. A row added or removed without changing the matching count stops the build,
// instead of letting the loop over the records run past the table or leave its end unchecked.
static_assert(std::size(kPublished) == kSslCount + kSsl2Count);

/// Index of the first record of libSceSsl; both libraries registered once,
/// libSceSsl first, as start-up does.
std::uint32_t FirstRecord() {
    // The lambda runs on the first call only, because a function-local static is initialised once.
    // However many tests ask, and in whatever order they run, the records are added a single time
    // and the index stays the same.
    static const std::uint32_t first = [] {
        // This must be read before the two registrations. If 10 records were already present, the
        // index is 10, libSceSsl's records start there and libSceSsl2's start at 218. Read
        // afterwards, it would point past both.
        const std::uint32_t index = Core::Loader::SymbolCount();
        Core::Loader::SymbolsResolver resolver;
        // The order of these two calls matters twice: the table lists libSceSsl's rows first, and
        // for a NID that both libraries have, the lookup is expected to give libSceSsl's entry.
        // Swapping them would break the registration test and the tests that call shared NIDs.
        Libraries::Ssl::RegisterLib(&resolver);
        Libraries::Ssl2::RegisterLib(&resolver);
        return index;
    }();
    return first;
}

// Looks up an entry by NID and casts it to the function type the caller names. Nothing checks that
// type, so F has to match the entry that is really bound. With F as void the result is a plain
// address, good only for comparing. Tests that call the result assert first that it is not null.
template <typename F>
F* Bound(const char* nid) {
    // Called for its effect, not its value: a test run alone through a filter still finds the
    // libraries registered.
    FirstRecord();
    return reinterpret_cast<F*>(Core::Loader::FindSymbol(nid));
}

// The error codes have their top bit set, so as written they do not fit a signed 32-bit value,
// which is what the entries return. The cast keeps the bits: 0x8095F007 becomes -2137657337, and
// both sides of a comparison then have the same type.
constexpr std::int32_t Code(std::uint32_t value) {
    return static_cast<std::int32_t>(value);
}

// Counts the places where part begins in text, overlapping ones included: "aa" is found twice in
// "aaa". The log checks use it where the exact number of lines matters, and a plain find where one
// hit is enough.
int Count(const std::string& text, const std::string& part) {
    int n = 0;
    // The search resumes one character after the last hit, not after its end, which is why
    // overlaps count. A start beyond the end of the text gives npos, so the loop ends.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

} // namespace ssl_test

using namespace ssl_test;

// Goes through the records by position and not by NID, because a lookup by NID reaches just one of
// the two records that a shared NID has.
TEST(SslRegistration, TheRecordsAreThePublishedNidsInOrder) {
    const std::uint32_t first = FirstRecord();
    // At least, not exactly, 264 records: other libraries may register theirs after these. It is
    // an ASSERT so that the loop does not ask for records that are not there.
    ASSERT_GE(Core::Loader::SymbolCount() - first, kSslCount + kSsl2Count);
    for (std::uint32_t i = 0; i < kSslCount + kSsl2Count; ++i) {
        const Core::Loader::SymbolRecord record = Core::Loader::SymbolAt(first + i);
        EXPECT_EQ(record.nid, kPublished[i].nid) << kPublished[i].name;
        // This holds for all 264 rows, those from Ssl2::RegisterLib included. The library field
        // therefore cannot tell the two halves apart; only the position can.
        EXPECT_EQ(record.library, "libSceSsl") << kPublished[i].name;
        EXPECT_EQ(record.module, "libSceSsl") << kPublished[i].name;
    }
    // Shared NIDs bind libSceSsl's entries.
    EXPECT_EQ(Bound<void>("hdpVEUDFW3s"), reinterpret_cast<void*>(&Libraries::Ssl::sceSslInit));
    // This NID is in both halves, the second time at row 232, and the two implementations behave
    // differently: the one bound here hands out no certificates, while Ssl2's hands out one. The
    // test of the bound entry further down relies on this choice.
    EXPECT_EQ(Bound<void>("TDfQqO-gMbY"), reinterpret_cast<void*>(&Libraries::Ssl::sceSslGetCaCerts));
}

// The expected ids are absolute, so this test needs counters that no earlier call in the same
// process has moved. Another test that called either sceSslInit before it would shift the numbers.
TEST(SslInit, EachLibraryCountsItsOwnIdsWhateverThePool) {
    auto* init = Bound<std::int32_t(std::uint64_t)>("hdpVEUDFW3s");
    auto* term = Bound<std::int32_t(std::int32_t)>("0K1yQ6Lv-Yc");
    // Both pointers are checked before the capture starts. An ASSERT leaves the test at once, and
    // leaving after CaptureStderr would keep the capture open for the tests that follow.
    ASSERT_NE(init, nullptr);
    ASSERT_NE(term, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(init(0), 1);
    // One shifted by 40 is 1099511627776, the number looked for in the log below. Cut to 32 bits
    // it would be 0, so the logged value shows that the whole size arrived. The operand has to be
    // 64 bits wide before the shift, since an int cannot be shifted that far.
    EXPECT_EQ(init(std::uint64_t{1} << 40), 2);
    EXPECT_EQ(term(2), 0);
    // The next id is 3 although 2 has just been ended: ids are counted upwards and a terminated
    // one is not handed out again. The pool size has no influence either, as 0, a huge value and
    // 64 KiB all succeed.
    EXPECT_EQ(init(64 * 1024), 3);
    // Called by its C++ name because the NID leads to libSceSsl's function. That the first id is
    // 1, with the other library already at 3, shows that the counters are separate.
    EXPECT_EQ(Libraries::Ssl2::sceSslInit(0), 1);
    EXPECT_EQ(Libraries::Ssl2::sceSslInit(0), 2);
    // Fetching the text also ends the capture, so it comes after the last call whose output is
    // checked.
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[Lib.Ssl] <Error>"), std::string::npos) << err;
    EXPECT_NE(err.find("sceSslInit: (DUMMY) called poolSize = 1099511627776"), std::string::npos) << err;
    // Ssl2 logs under its own tag, though its records are registered with the library name
    // libSceSsl.
    EXPECT_NE(err.find("[Lib.Ssl2] <Error>"), std::string::npos) << err;
}

TEST(SslCaCerts, TheBoundEntryHandsOutNone) {
    auto* get = Bound<std::int32_t(std::int32_t, Libraries::Ssl::OrbisSslCaCerts*)>("TDfQqO-gMbY");
    ASSERT_NE(get, nullptr);
    Libraries::Ssl::OrbisSslCaCerts certs;
    // Filled with 0xCD so that the null pointers and the zero count below must have been written
    // by the call. A call that returned 0 and left the record alone would fail here.
    std::memset(&certs, 0xCD, sizeof(certs));
    EXPECT_EQ(get(1, &certs), 0);
    EXPECT_EQ(certs.certs, nullptr);
    EXPECT_EQ(certs.num, 0u);
    EXPECT_EQ(certs.pool, nullptr);
    // Having nothing to hand out does not make the record optional: a null pointer is refused with
    // 0x8095F007, the same code that Ssl2's version gives.
    EXPECT_EQ(get(1, nullptr), Code(0x8095F007));
}

// These calls use the C++ names, since the shared NIDs are bound to libSceSsl, whose get hands out
// nothing and whose free is a stub. The steps depend on each other: the record filled first is
// freed, then freed again, before a record from elsewhere is tried.
TEST(SslCaCerts, Ssl2HandsOutOneDummyCertificateFreedOnce) {
    using namespace Libraries::Ssl2;
    OrbisSslCaCerts certs;
    std::memset(&certs, 0xCD, sizeof(certs));
    ASSERT_EQ(sceSslGetCaCerts(1, &certs), 0);
    // An ASSERT, as the certificate is read through this pointer a few lines further on.
    ASSERT_NE(certs.certs, nullptr);
    EXPECT_EQ(certs.num, 1u);
    EXPECT_EQ(certs.pool, nullptr);
    // Five letters and the terminating zero make 6, so the zero is part of the data. That is why
    // the bytes are compared with memcmp over 6 bytes; a string comparison would not look at what
    // the size covers.
    ASSERT_EQ(certs.certs[0].size, 6u);
    EXPECT_EQ(std::memcmp(certs.certs[0].ptr, "dummy\0", 6), 0);
    // Copied before the free so that the pointer can be compared afterwards. Only the pointer
    // value is used from then on; the memory behind it is not read again.
    const OrbisSslCaCerts handed = certs;
    // The capture covers the good free as well, so that the warning count below also proves that
    // one silent.
    testing::internal::CaptureStderr();
    EXPECT_EQ(sceSslFreeCaCerts(1, &certs), 0);
    // The record keeps its fields; a second free of it frees nothing.
    EXPECT_EQ(certs.certs, handed.certs);
    EXPECT_EQ(certs.num, 1u);
    // The record looks just as it did before the first free, with the same pointer and a count of
    // 1. Its fields therefore cannot show that it is spent, and the library has to remember which
    // certificates it still has out.
    EXPECT_EQ(sceSslFreeCaCerts(1, &certs), Code(0x8095F007));
    // Nor is a record this library never filled passed to the heap.
    OrbisSslData foreign_data{nullptr, 0};
    // It looks like a filled record with one entry, but its certificate array is a local variable.
    // Handing that address to the heap would be invalid, so the refusal has to come before any
    // release.
    OrbisSslCaCerts foreign{&foreign_data, 1, nullptr};
    EXPECT_EQ(sceSslFreeCaCerts(1, &foreign), Code(0x8095F007));
    const std::string err = testing::internal::GetCapturedStderr();
    // One warning for the repeated free and one for the foreign record. A third would mean that
    // the valid free warned too.
    EXPECT_EQ(Count(err, "[Lib.Ssl2] <Warning>"), 2) << err;
    // A record with no certificates is fine to free: there is nothing to release and the result is
    // 0. Only a null record pointer is an error. These last calls run after the capture has ended,
    // so nothing is checked about their logging.
    OrbisSslCaCerts empty{nullptr, 0, nullptr};
    EXPECT_EQ(sceSslFreeCaCerts(1, &empty), 0);
    EXPECT_EQ(sceSslFreeCaCerts(1, nullptr), Code(0x8095F007));
    EXPECT_EQ(sceSslGetCaCerts(1, nullptr), Code(0x8095F007));
}

// Each stub has to return 0, log exactly one line under the tag of the library that owns the bound
// entry, and leave its arguments' memory alone.
TEST(SslStubs, StubsWriteNothingAndLogUnderTheirLibrary) {
    // nid selects the entry to call, and line is the log prefix that must appear once, which shows
    // whose function the NID is bound to.
    struct Case {
        const char* nid;
        const char* line;
    };
    // The rows cover the three ways a NID can be bound: present in libSceSsl2 only, present in
    // libSceSsl only, and present in both, where libSceSsl's entry is the one expected to answer.
    const Case cases[] = {
        {"jltWpVKtetg", "[Lib.Ssl2] <Error>"},  // sceSslRead, libSceSsl2 only
        {"tuscfitnhEo", "[Lib.Ssl2] <Error>"},  // sceSslCreateConnection
        {"viRXSHZYd0c", "[Lib.Ssl] <Error>"},   // sceSslClose, in both
        {"qIvLs0gYxi0", "[Lib.Ssl] <Error>"},   // sceSslFreeCaCerts, a stub in libSceSsl
        {"IuduYLwFh9c", "[Lib.Ssl] <Error>"},   // Func_22E76E60BC0587D7
        {"Wi9eDU54UCU", "[Lib.Ssl] <Error>"},   // SSL_init
    };
    // The same buffer is passed for all three arguments, so a write through any of them would
    // change a byte of it. It is filled once, before the loop, and stays shared by all the cases.
    unsigned char out[48];
    std::memset(out, 0x5A, sizeof(out));
    for (const Case& c : cases) {
        auto* entry = Bound<std::int32_t(void*, void*, void*)>(c.nid);
        ASSERT_NE(entry, nullptr) << c.nid;
        // A fresh capture for each case, so that the count of one below refers to this call alone
        // and not to lines left by the cases before it.
        testing::internal::CaptureStderr();
        EXPECT_EQ(entry(out, out, out), 0) << c.nid;
        const std::string err = testing::internal::GetCapturedStderr();
        // Exactly one: none would mean a silent stub or the other library's tag, and two a stub
        // that logs twice.
        EXPECT_EQ(Count(err, c.line), 1) << c.nid << ": " << err;
        EXPECT_NE(err.find(": (STUBBED) called"), std::string::npos) << err;
    }
    // Checked once after all six calls. ASSERT stops at the first changed byte instead of
    // reporting up to 48 of them, but it does not say which stub wrote it.
    for (unsigned char b : out) ASSERT_EQ(b, 0x5A);
}

} // namespace
