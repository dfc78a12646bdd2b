// A program that signs the local user in through the process's one NpHandler
// (against the service's fake, kept up until the end) and returns from main
// with the handler's worker still running.

#include <cstdio>

#include "emulator/core/libraries/np/np_handler.h"
#include "larknet/client_support.h"
#include "np/np_rig.h"

int main() {
    // Left running: the connection stays up while the process ends.
    auto* service = new LarkNetTest::FakeService(LarkNetTest::LoginScript());
    NpTest::FakeTransport().bridge_port = service->Port();
    Libraries::Np::NpHandler& handler = Libraries::Np::NpHandler::GetInstance();
    handler.SetNetCalls(NpTest::FakeNetCalls());
    handler.SetPacing(NpTest::FastPacing(false));
    handler.Initialize();
    if (!handler.IsPsnSignedIn(1) || !handler.WorkerRunning()) {
        std::printf("not signed in\n");
        return 2;
    }
    std::printf("signed in and worker running\n");
    std::fflush(stdout);
    return 0;
}
