/*
 * Answers the console's partner-subscription and party libraries with fixed results, so a game
 * that calls them sees no subscription and no party membership. Each of the two namespaces pairs a
 * table of generated symbol rows with a table of named functions, and its RegisterLib hands both
 * to AddGeneratedSymbols under that library's name. The partner half keeps one piece of state, an
 * initialized flag that its other entry points check before answering. The party half keeps no
 * state, so its calls give the same answers in any order. Every entry point logs an error line
 * marked as stubbed.
 */
#include "emulator/core/libraries/np/np_party.h"
#include "emulator/core/libraries/np/np_registration.h"

#include <atomic>
#include <mutex>

#include "common/logging/log.h"
#include "runtime/binding/hle_symbols.h"

namespace Libraries::Np::NpPartner {

namespace {

constexpr const char* PartnerLog = "Lib.NpPartner";

// Atomic because the entry points test it before, or without, taking g_library_mutex.
std::atomic<bool> g_library_init{false};
std::mutex g_library_mutex;

constexpr GeneratedRow kPartnerRows[] = {
#include "np/np_partner_symbols.inc"
};

// The addresses are taken ahead of the definitions below, so each function must already be
// declared in the header.
const NamedFunction kPartnerFunctions[] = {
    {"sceNpEAAccessInitialize", HleAddress(&sceNpEAAccessInitialize)},
    {"sceNpEAAccessTerminate", HleAddress(&sceNpEAAccessTerminate)},
    {"sceNpHasEAAccessSubscription", HleAddress(&sceNpHasEAAccessSubscription)},
    {"sceNpHasEAAccessSubscriptionAbortRequest", HleAddress(&sceNpHasEAAccessSubscriptionAbortRequest)},
};

} // namespace

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    AddGeneratedSymbols(sym, kPartnerRows, kPartnerFunctions, "libSceNpPartner001");
}

s32 sceNpEAAccessInitialize() {
    LOG_ERROR(PartnerLog, "(STUBBED) called");
    g_library_init = true;
    return 0;
}

s32 sceNpEAAccessTerminate() {
    LOG_ERROR(PartnerLog, "(STUBBED) called");
    // A second terminate in a row gets this error, because the first one cleared the flag.
    if (!g_library_init) {
        return ORBIS_NP_PARTNER_ERROR_NOT_INITIALIZED;
    }
    std::scoped_lock lock(g_library_mutex);
    g_library_init = false;
    return 0;
}

s32 sceNpHasEAAccessSubscription(s32 /*user_id*/, bool* result) {
    LOG_ERROR(PartnerLog, "(STUBBED) called");
    if (!g_library_init) {
        return ORBIS_NP_PARTNER_ERROR_NOT_INITIALIZED;
    }
    // Checked after the flag, so a null result before initialization reports NOT_INITIALIZED, not
    // INVALID_ARGUMENT. On either error nothing is written.
    if (result == nullptr) {
        return ORBIS_NP_PARTNER_ERROR_INVALID_ARGUMENT;
    }
    std::scoped_lock lock(g_library_mutex);
    *result = false;
    return 0;
}

s32 sceNpHasEAAccessSubscriptionAbortRequest() {
    LOG_ERROR(PartnerLog, "(STUBBED) called");
    return g_library_init ? 0 : ORBIS_NP_PARTNER_ERROR_NOT_INITIALIZED;
}

} // namespace Libraries::Np::NpPartner

namespace Libraries::Np::NpParty {

namespace {

constexpr const char* PartyLog = "Lib.NpParty";
// The literal does not fit a signed 32-bit value, hence the cast; the game receives the same bits,
// which read as -2141913085.
constexpr s32 kPartyInvalidArgument = static_cast<s32>(0x80550003);

constexpr GeneratedRow kPartyRows[] = {
#include "np/np_party_symbols.inc"
};

// Builds the name string and the address from one token, so a row cannot pair a name with another
// function's address.
#define QM_NP_PARTY_ENTRY(name) {#name, HleAddress(&name)}
const NamedFunction kPartyFunctions[] = {
    QM_NP_PARTY_ENTRY(sceNpPartyCheckCallback),
    QM_NP_PARTY_ENTRY(sceNpPartyCreate),
    QM_NP_PARTY_ENTRY(sceNpPartyCreateA),
    QM_NP_PARTY_ENTRY(sceNpPartyGetId),
    QM_NP_PARTY_ENTRY(sceNpPartyGetMemberInfo),
    QM_NP_PARTY_ENTRY(sceNpPartyGetMemberInfoA),
    QM_NP_PARTY_ENTRY(sceNpPartyGetMembers),
    QM_NP_PARTY_ENTRY(sceNpPartyGetMembersA),
    QM_NP_PARTY_ENTRY(sceNpPartyGetMemberSessionInfo),
    QM_NP_PARTY_ENTRY(sceNpPartyGetMemberVoiceInfo),
    QM_NP_PARTY_ENTRY(sceNpPartyGetState),
    QM_NP_PARTY_ENTRY(sceNpPartyGetStateAsUser),
    QM_NP_PARTY_ENTRY(sceNpPartyGetStateAsUserA),
    QM_NP_PARTY_ENTRY(sceNpPartyGetVoiceChatPriority),
    QM_NP_PARTY_ENTRY(sceNpPartyInitialize),
    QM_NP_PARTY_ENTRY(sceNpPartyJoin),
    QM_NP_PARTY_ENTRY(sceNpPartyLeave),
    QM_NP_PARTY_ENTRY(sceNpPartyRegisterHandler),
    QM_NP_PARTY_ENTRY(sceNpPartyRegisterHandlerA),
    QM_NP_PARTY_ENTRY(sceNpPartyRegisterPrivateHandler),
    QM_NP_PARTY_ENTRY(sceNpPartySendBinaryMessage),
    QM_NP_PARTY_ENTRY(sceNpPartySetVoiceChatPriority),
    QM_NP_PARTY_ENTRY(sceNpPartyShowInvitationList),
    QM_NP_PARTY_ENTRY(sceNpPartyShowInvitationListA),
    QM_NP_PARTY_ENTRY(sceNpPartyTerminate),
    QM_NP_PARTY_ENTRY(sceNpPartyUnregisterPrivateHandler),
};
#undef QM_NP_PARTY_ENTRY

} // namespace

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    AddGeneratedSymbols(sym, kPartyRows, kPartyFunctions, "libSceNpParty");
}

// The one party entry point here that writes output: it stores the constant kPartyState, whatever
// party calls came before.
s32 sceNpPartyGetState(OrbisNpPartyState* state) {
    LOG_ERROR(PartyLog, "(STUBBED) called");
    if (state == nullptr) {
        // Nothing to write through; not reported as success.
        return kPartyInvalidArgument;
    }
    *state = kPartyState;
    return 0;
}

// The generated functions take no parameters, so they write nothing back to the caller. The header
// must declare the same empty list: a different one would make this a separate overload and leave
// the address in kPartyFunctions without a definition.
#define QM_NP_PARTY_FAILS(name)                   \
    s32 name() {                                  \
        LOG_ERROR(PartyLog, "(STUBBED) called");  \
        return ORBIS_NP_PARTY_ERROR_NOT_IN_PARTY; \
    }
// The member queries return an error, so a caller that checks the code does not go on to read a
// member list that was never filled in.
QM_NP_PARTY_FAILS(sceNpPartyGetMemberInfo)
QM_NP_PARTY_FAILS(sceNpPartyGetMemberInfoA)
QM_NP_PARTY_FAILS(sceNpPartyGetMembers)
QM_NP_PARTY_FAILS(sceNpPartyGetMembersA)
#undef QM_NP_PARTY_FAILS

#define QM_NP_PARTY_SUCCEEDS(name)               \
    s32 name() {                                 \
        LOG_ERROR(PartyLog, "(STUBBED) called"); \
        return 0;                                \
    }
QM_NP_PARTY_SUCCEEDS(sceNpPartyCheckCallback)
QM_NP_PARTY_SUCCEEDS(sceNpPartyCreate)
QM_NP_PARTY_SUCCEEDS(sceNpPartyCreateA)
QM_NP_PARTY_SUCCEEDS(sceNpPartyGetId)
QM_NP_PARTY_SUCCEEDS(sceNpPartyGetMemberSessionInfo)
QM_NP_PARTY_SUCCEEDS(sceNpPartyGetMemberVoiceInfo)
QM_NP_PARTY_SUCCEEDS(sceNpPartyGetStateAsUser)
QM_NP_PARTY_SUCCEEDS(sceNpPartyGetStateAsUserA)
QM_NP_PARTY_SUCCEEDS(sceNpPartyGetVoiceChatPriority)
QM_NP_PARTY_SUCCEEDS(sceNpPartyInitialize)
QM_NP_PARTY_SUCCEEDS(sceNpPartyJoin)
QM_NP_PARTY_SUCCEEDS(sceNpPartyLeave)
QM_NP_PARTY_SUCCEEDS(sceNpPartyRegisterHandler)
QM_NP_PARTY_SUCCEEDS(sceNpPartyRegisterHandlerA)
QM_NP_PARTY_SUCCEEDS(sceNpPartyRegisterPrivateHandler)
QM_NP_PARTY_SUCCEEDS(sceNpPartySendBinaryMessage)
QM_NP_PARTY_SUCCEEDS(sceNpPartySetVoiceChatPriority)
QM_NP_PARTY_SUCCEEDS(sceNpPartyShowInvitationList)
QM_NP_PARTY_SUCCEEDS(sceNpPartyShowInvitationListA)
QM_NP_PARTY_SUCCEEDS(sceNpPartyTerminate)
QM_NP_PARTY_SUCCEEDS(sceNpPartyUnregisterPrivateHandler)
#undef QM_NP_PARTY_SUCCEEDS

} // namespace Libraries::Np::NpParty
