/*
 * Both switches answer true unconditionally and read no state.
 */
#include "emulator/core/quillmoor_pending.h"

namespace Core::Quillmoor::Coop {

bool EnemyOwnerOn() {
    return true;
}
bool TeamModeOn() {
    return true;
}

} // namespace Core::Quillmoor::Coop
