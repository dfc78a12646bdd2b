#pragma once

// Least versions of what the co-op layer calls in parts that are built later:
// the enemy-owner and team-mode switches. Each keeps the name and meaning its
// owner gives it until its owner lands; each says below which unit replaces it.

namespace Core::Quillmoor::Coop {

// The enemy-owner and team-mode switches: always on in this build, as their
// owner has them; they stay here until the feature installer keeps them.
bool EnemyOwnerOn();
bool TeamModeOn();

} // namespace Core::Quillmoor::Coop

