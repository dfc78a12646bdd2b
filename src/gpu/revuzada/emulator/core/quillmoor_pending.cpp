#include "emulator/core/quillmoor_pending.h"

namespace Core::Quillmoor {

bool AutoplayPad(u32&, std::span<u8, 4>) {
    return false;
}

} // namespace Core::Quillmoor

namespace Core::Quillmoor::Coop {

bool EnemyOwnerOn() {
    return true;
}
bool TeamModeOn() {
    return true;
}

void TickAutoplay() {}
void CheckAutoplayWatch() {}

} // namespace Core::Quillmoor::Coop
