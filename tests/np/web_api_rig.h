#pragma once

// What the web API cases share: the signed-in NP core of the manager suite
// (the service's fake hands out the bearer token at login), an Http library
// context, a fake of the online service's web API on 127.0.0.1 that checks
// the bearer token and records every request, entry points reached through
// their NIDs, and the game's compiled SDK version set per case.

#include <httplib.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/libraries/kernel/kernel_time.h"
#include "emulator/core/libraries/network/http/http.h"
#include "emulator/core/libraries/np/np_web_api/np_web_api.h"
#include "gpu/shim/gpu_shim.h"
#include "larknet/client_support.h"
#include "np/np_manager_suite.h"

namespace NpTest {

/// One request as the fake web API saw it.
struct SeenRequest {
    std::string method;
    std::string path;
    std::string authorization;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

/// The online service's web API: "Bearer <the token of the login>" or 401;
/// "/status/404" answers 404 with no body, "/status/400" 400 with a JSON error
/// object whose code is 123, "/slow" waits 300 ms, anything else 200 with
/// "hello world" and two "X-Repeated" headers.
class FakeWebApi {
public:
    FakeWebApi() {
        auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            SeenRequest seen{req.method, req.path, req.get_header_value("Authorization"),
                             req.get_header_value("Content-Type"), {}, req.body};
            for (const auto& [name, value] : req.headers) {
                seen.headers.emplace_back(name, value);
            }
            {
                std::scoped_lock lock{mutex};
                seen_requests.push_back(seen);
            }
            if (seen.authorization != std::string("Bearer ") + LarkNetTest::BearerToken) {
                res.status = 401;
                res.set_content("{\"error\":{\"code\":2}}", "application/json");
                return;
            }
            if (req.path == "/status/404") {
                res.status = 404;
                return;
            }
            if (req.path == "/status/400") {
                res.status = 400;
                res.set_content("{\"error\":{\"message\":\"no\",\"code\":123}}", "application/json");
                return;
            }
            if (req.path == "/slow") {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
            res.status = 200;
            res.set_header("X-Repeated", "first");
            res.set_header("X-Repeated", "second");
            res.set_content("hello world", "text/plain");
        };
        const std::string any = ".*";
        server.Get(any, handler);
        server.Post(any, handler);
        server.Put(any, handler);
        server.Delete(any, handler);
        server.Patch(any, handler);
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~FakeWebApi() {
        server.stop();
        thread.join();
    }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(port); }
    std::vector<SeenRequest> Seen() {
        std::scoped_lock lock{mutex};
        return seen_requests;
    }
    void Clear() {
        std::scoped_lock lock{mutex};
        seen_requests.clear();
    }

private:
    httplib::Server server;
    int port = 0;
    std::thread thread;
    std::mutex mutex;
    std::vector<SeenRequest> seen_requests;
};

/// The suite: signed in, the fake web API up once per process and named by
/// QM_LARKNET_WEBAPI, an Http library context, the web API registered.
class WebApiSuite : public ManagerSuite {
protected:
    static void SetUpTestSuite() {
        ManagerSuite::SetUpTestSuite();
        static bool done = false;
        if (done) {
            return;
        }
        done = true;
        fake = new FakeWebApi();
        setenv("QM_LARKNET_WEBAPI", fake->Base().c_str(), 1);
        http_ctx = Libraries::Http::sceHttpInit(0, 0, 0x100000);
        Core::Loader::SymbolsResolver resolver;
        Libraries::Np::NpWebApi::RegisterLib(&resolver);
    }

    /// Sets the SDK version for the case; every library context made in the
    /// case must be terminated by its end so the next one reads it again.
    void UseSdk(u32 version) { Libraries::Kernel::g_sdk_version = version; }

    void TearDown() override {
        for (const s32 id : contexts) {
            Libraries::Np::NpWebApi::sceNpWebApiTerminate(id);
        }
        contexts.clear();
        ASSERT_FALSE(Libraries::Np::NpWebApi::IsInitialized());
        fake->Clear();
    }

    /// A library context (terminated at the end of the case).
    s32 Library() {
        const s32 id = Call<s32(s32, u64)>("sceNpWebApiInitialize")(http_ctx, 0x20000);
        EXPECT_GT(id, 0);
        contexts.push_back(id);
        return id;
    }

    /// An entry point reached as the game reaches it: its NID through qmgpu_resolve.
    template <typename F>
    static F* Call(const char* name);

    static inline FakeWebApi* fake = nullptr;
    static inline s32 http_ctx = 0;
    std::vector<s32> contexts;
};

struct WebApiRecord {
    const char* nid;
    const char* name;
    const char* library;
};

/// The published NIDs of libSceNpWebApi in registration order.
inline constexpr WebApiRecord kWebApiRecords[] = {
#include "np/web_api_nids.inc"
};

template <typename F>
F* WebApiSuite::Call(const char* name) {
    for (const WebApiRecord& record : kWebApiRecords) {
        if (std::string_view(record.name) == name) {
            return reinterpret_cast<F*>(qmgpu_resolve(record.nid));
        }
    }
    ADD_FAILURE() << "no NID for " << name;
    return nullptr;
}

} // namespace NpTest
