#pragma once

// The console's NpPartner (libSceNpPartner001) and NpParty (libSceNpParty)
// libraries. The system offers neither service: the partner queries always
// answer "no subscription", and the party is one fixed state whose member
// queries fail while every other call succeeds without effect.

#include "common/types.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::Np::NpPartner {

constexpr s32 ORBIS_NP_PARTNER_ERROR_NOT_INITIALIZED = static_cast<s32>(0x819d0001);
constexpr s32 ORBIS_NP_PARTNER_ERROR_INVALID_ARGUMENT = static_cast<s32>(0x819d0002);

void RegisterLib(Core::Loader::SymbolsResolver* sym);

s32 sceNpEAAccessInitialize();
s32 sceNpEAAccessTerminate();
s32 sceNpHasEAAccessSubscription(s32 user_id, bool* result);
s32 sceNpHasEAAccessSubscriptionAbortRequest();

} // namespace Libraries::Np::NpPartner

namespace Libraries::Np::NpParty {

constexpr s32 ORBIS_NP_PARTY_ERROR_NOT_IN_PARTY = static_cast<s32>(0x80552506);
constexpr u16 kPartyState = 2;

using OrbisNpPartyState = u16;

void RegisterLib(Core::Loader::SymbolsResolver* sym);

s32 sceNpPartyGetState(OrbisNpPartyState* state);
s32 sceNpPartyGetMemberInfo();
s32 sceNpPartyGetMemberInfoA();
s32 sceNpPartyGetMembers();
s32 sceNpPartyGetMembersA();
s32 sceNpPartyCheckCallback();
s32 sceNpPartyCreate();
s32 sceNpPartyCreateA();
s32 sceNpPartyGetId();
s32 sceNpPartyGetMemberSessionInfo();
s32 sceNpPartyGetMemberVoiceInfo();
s32 sceNpPartyGetStateAsUser();
s32 sceNpPartyGetStateAsUserA();
s32 sceNpPartyGetVoiceChatPriority();
s32 sceNpPartyInitialize();
s32 sceNpPartyJoin();
s32 sceNpPartyLeave();
s32 sceNpPartyRegisterHandler();
s32 sceNpPartyRegisterHandlerA();
s32 sceNpPartyRegisterPrivateHandler();
s32 sceNpPartySendBinaryMessage();
s32 sceNpPartySetVoiceChatPriority();
s32 sceNpPartyShowInvitationList();
s32 sceNpPartyShowInvitationListA();
s32 sceNpPartyTerminate();
s32 sceNpPartyUnregisterPrivateHandler();

} // namespace Libraries::Np::NpParty
