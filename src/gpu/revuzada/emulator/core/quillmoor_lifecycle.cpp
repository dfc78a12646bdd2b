#include "emulator/core/quillmoor_lifecycle.h"

#include <mutex>

#include "common/logging/log.h"

namespace Core::Quillmoor::Coop {

namespace {

// Function-local so that units may register from their own start-up.
std::mutex& LifecycleMutex() {
    static std::mutex mutex;
    return mutex;
}

LifecycleResets& Resets() {
    static LifecycleResets resets;
    return resets;
}

} // namespace

bool RegisterLifecycleReset(std::string name, std::initializer_list<Lifecycle> events, std::function<void()> action) {
    const std::lock_guard lock(LifecycleMutex());
    return Resets().Register(std::move(name), events, std::move(action));
}

void OnLifecycle(Lifecycle event) {
    std::vector<std::string> names;
    u64 epoch = 0;
    {
        // The actions only raise flags or stamp times; none dispatches again.
        const std::lock_guard lock(LifecycleMutex());
        names = Resets().Dispatch(event);
        epoch = Resets().Count();
    }
    LOG_INFO("Debug", "{}", FormatLifecycleDispatch(event, epoch, names));
}

} // namespace Core::Quillmoor::Coop
