#pragma once

// The party's lifecycle on the game side: named resets that co-op units
// register for the events wipe, trip, leave, join, new character and member
// left, and the dispatch that runs them. Beside it the place step of every
// frame: where the local player is goes to the place tracker, whose changes
// go to the place listeners, and the game's multiplayer session becomes the
// join, leave and member-left events; and the map-change log.

#include <atomic>
#include <functional>
#include <initializer_list>
#include <string>

#include "common/types.h"
#include "model/rules/lifecycle.h"
#include "model/rules/place_tracker.h"

namespace Core::Quillmoor::Coop {

/// Registers the action for the listed events; false for an empty action.
bool RegisterLifecycleReset(std::string name, std::initializer_list<Lifecycle> events, std::function<void()> action);
/// Runs the actions registered for the event, in registration order, and logs
/// and traces the event with the names of the resets it ran. The actions run
/// under the lifecycle lock: none may register a reset or raise an event.
void OnLifecycle(Lifecycle event);
/// The session epoch: how many events other than trip and member left ran.
u64 SessionEpoch();

/// Appends a place listener. Listeners run on the game thread outside the
/// place lock; one added while a change is handed out hears the next one.
void OnPlaceChange(std::function<void(const PlaceChange&)> listener);

/// The per-frame place and session step (game thread).
void TickPlace();
/// The per-frame map-change log (only while Info is logged).
void LogMapChanges();
/// Puts the place tracker, the session watch and the map-change log back to
/// their start (tests start from nothing).
void ResetPlaceStep();

/// Steady milliseconds of the last new world.
extern std::atomic<s64> world_loaded_ms;

} // namespace Core::Quillmoor::Coop
