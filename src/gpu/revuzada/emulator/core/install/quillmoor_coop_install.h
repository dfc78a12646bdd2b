#pragma once

// The gatekeeper of the co-op layer: checks its requirements (the switch, the
// supported title and version) and runs the install steps in their fixed
// order. Runs once on the main thread before the game starts; a second call
// after a complete install does nothing.

namespace Core::Quillmoor {

/// Needs `MemoryPatcher::g_eboot_address`, `g_eboot_image_size`, `g_game_serial`
/// and the process-wide param.sfo, all set by the install entry.
void InstallRevuzadaCoopPatches();

} // namespace Core::Quillmoor
