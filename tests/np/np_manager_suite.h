#pragma once

// The suite of the signed-in NpManager cases: once per process, the service's
// fake is started (and left up), the process's NpHandler is pointed at it and
// NpManager's registration runs, signing the local user in. A game callback
// registered before it records what the first sceNpCheckCallback delivers.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/core/libraries/np/np_handler.h"
#include "emulator/core/libraries/np/np_manager.h"
#include "larknet/client_support.h"
#include "np/np_rig.h"
#include "runtime/binding/hle_symbols.h"

namespace NpTest {

struct FirstEvent {
    s32 user;
    Libraries::Np::NpManager::OrbisNpState state;
    std::string handle;
    bool before_check;
};

class ManagerSuite : public testing::Test {
protected:
    static void SetUpTestSuite() {
        static bool done = false;
        if (done) {
            return;
        }
        done = true;
        service = new LarkNetTest::FakeService(LarkNetTest::LoginScript());
        FakeTransport().bridge_port = service->Port();
        Libraries::Np::NpHandler& handler = Libraries::Np::NpHandler::GetInstance();
        handler.SetNetCalls(FakeNetCalls());
        handler.SetPacing(FastPacing(false));
        using namespace Libraries::Np::NpManager;
        sceNpRegisterStateCallback(&Record, nullptr);
        first_symbol = Core::Loader::SymbolCount();
        Core::Loader::SymbolsResolver resolver;
        RegisterLib(&resolver);
        in_check = true;
        sceNpCheckCallback();
        in_check = false;
        sceNpUnregisterStateCallback();
    }

    static const std::vector<FirstEvent>& FirstDelivery() { return first; }
    /// The service's fake the process's user is signed in to.
    static LarkNetTest::FakeService* Service() { return service; }
    /// The index of NpManager's first record in the process's registry.
    static std::uint32_t FirstSymbol() { return first_symbol; }

private:
    static void Record(s32 user, Libraries::Np::NpManager::OrbisNpState state, Libraries::Np::OrbisNpId* id,
                       void*) {
        first.push_back({user, state, id != nullptr ? std::string(id->handle.data, strnlen(id->handle.data, 16)) : "",
                         !in_check});
    }
    static inline std::vector<FirstEvent> first;
    static inline bool in_check = false;
    static inline std::uint32_t first_symbol = 0;
    static inline LarkNetTest::FakeService* service = nullptr;
};

} // namespace NpTest
