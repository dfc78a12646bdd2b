#pragma once

// The party's lifecycle on the game side: named resets that co-op units
// register for the events wipe, trip, leave, join, new character and member
// left, and the dispatch that runs them. Registration usually happens while
// the units start; dispatch may come from any co-op path.

#include <functional>
#include <initializer_list>
#include <string>

#include "model/rules/lifecycle.h"

namespace Core::Quillmoor::Coop {

/// Registers the action for the listed events; false for an empty action.
bool RegisterLifecycleReset(std::string name, std::initializer_list<Lifecycle> events, std::function<void()> action);
/// Runs the actions registered for the event, in registration order, and logs
/// the event with the names of the resets it ran.
void OnLifecycle(Lifecycle event);

} // namespace Core::Quillmoor::Coop
