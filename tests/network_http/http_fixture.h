#pragma once

// A library context for each test, and the steps that the send worker takes
// when an exchange ends, so that the result side can be driven without the
// network.

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/core/libraries/network/http/http.h"
#include "emulator/core/libraries/network/http/http_completion.h"
#include "emulator/core/libraries/network/http/http_error.h"

namespace Libraries::Http {

class HttpLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        TerminateAll();
        ctx_ = sceHttpInit(0, 0, 65536);
        ASSERT_GT(ctx_, 0);
    }
    void TearDown() override {
        TerminateAll();
    }

    /// Ends every live context, so the library is uninitialised again.
    static void TerminateAll() {
        std::vector<s32> contexts;
        {
            std::scoped_lock lock{g_state.mutex};
            contexts.assign(g_state.contexts.begin(), g_state.contexts.end());
        }
        for (s32 id : contexts) {
            sceHttpTerm(id);
        }
    }

    int Template() {
        return sceHttpCreateTemplate(ctx_, "qm-test", 2, 0);
    }
    int Connection(int tmpl, const char* host = "example.com", const char* scheme = "http",
                   u16 port = 80) {
        return sceHttpCreateConnection(tmpl, host, scheme, port, 1);
    }
    /// A template, a connection and a GET request of "/r".
    int Request() {
        return sceHttpCreateRequest(Connection(Template()), 0, "/r", 0);
    }

    /// The request as the send worker holds it once the send accepted it.
    static std::shared_ptr<HttpRequest> Send(int req) {
        auto request = BeginRequestExchange(req);
        EXPECT_NE(request, nullptr) << "request " << req << " could not be sent";
        return request;
    }

    static HttpResponse Response(int status, const std::string& body,
                                 const std::vector<std::pair<std::string, std::string>>& headers =
                                     {}) {
        HttpResponse r;
        r.status = status;
        r.body.assign(body.begin(), body.end());
        r.content_length = body.size();
        r.length_result = 0;
        r.header_text = BuildHeaderBlock(status, headers);
        return r;
    }

    /// Sends the request and stores a response for it.
    static void Complete(int req, const HttpResponse& response) {
        StoreRequestOutcome(Send(req), req, response, 0, kEventResponse);
    }
    /// Sends the request and stores a transport failure for it.
    static void Fail(int req, s32 code = kOffline) {
        StoreRequestOutcome(Send(req), req, HttpResponse{}, code, 0);
    }

    int ctx_ = 0;
};

} // namespace Libraries::Http
