/*
 * Reached through GetState2: one recursive mutex, so a thread already holding it may lock it
 * again, the table of library contexts, and the counters and time stamp. The library context id is
 * a plain integer where the other ids are atomic.
 */
#pragma once

// The web API 2 library's process-wide state, shared by its units.

#include <atomic>
#include <map>
#include <mutex>

#include "emulator/core/libraries/np/np_web_api/np_web_api_state.h"
#include "emulator/core/libraries/np/np_web_api2/np_web_api2_internal.h"

namespace Libraries::Np::NpWebApi2 {

struct State2 {
    std::recursive_mutex mutex;
    std::map<s32, LibPtr> lib_contexts;
    // Not atomic, so reading or advancing it needs the mutex, as changing lib_contexts does.
    s32 current_lib_context_id = 0;
    std::atomic<s32> current_user_context_id{0};
    std::atomic<u64> current_request_id{0};
    std::atomic<u64> last_timeout_check{0};
    std::atomic<s32> current_push_event_handle_id{0};
    std::atomic<s32> current_push_event_filter_id{0};
    std::atomic<s32> current_push_event_callback_id{0};
    std::atomic<s32> current_push_context_callback_id{0};
    std::atomic<s64> current_push_event_push_context_id{0};
};

State2& GetState2();

using NpWebApi::kWaitStepUs;

using NpWebApi::OnlineOff;

} // namespace Libraries::Np::NpWebApi2
