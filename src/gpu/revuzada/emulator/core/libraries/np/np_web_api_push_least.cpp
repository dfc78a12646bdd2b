// The push queue alone: events wait here, in arrival order, until they are
// taken. The web-API library's check callback is what drains it in the game.

#include "emulator/core/libraries/np/np_web_api_push.h"

#include <deque>
#include <mutex>

namespace Libraries::Np::NpWebApi {

namespace {

struct PushQueue {
    std::mutex mutex;
    std::deque<PushEventInput> events;
};

PushQueue& Queue() {
    static PushQueue* const queue = new PushQueue;
    return *queue;
}

} // namespace

void EnqueuePushEvent(const PushEventInput& event) {
    PushQueue& queue = Queue();
    std::scoped_lock lock{queue.mutex};
    queue.events.push_back(event);
}

std::vector<PushEventInput> TakePushEvents() {
    PushQueue& queue = Queue();
    std::scoped_lock lock{queue.mutex};
    std::vector<PushEventInput> taken(std::make_move_iterator(queue.events.begin()),
                                      std::make_move_iterator(queue.events.end()));
    queue.events.clear();
    return taken;
}

} // namespace Libraries::Np::NpWebApi
