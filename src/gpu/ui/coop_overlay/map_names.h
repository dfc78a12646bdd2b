#pragma once

// Lamp and area names as the game spells them, in the menu language, from
// the game's own message archives. Any thread may ask; each language's
// archive is read once per process and later lookups come from memory.

#include <string>

namespace QmMapCharts {

/// The lamp name of game text `id` (menu archive, message file 30); empty
/// when the game has no such text.
std::string LampName(int id);
/// The area name of game text `id` (item archive, message file 19); empty
/// when the game has no such text.
std::string AreaName(int id);

} // namespace QmMapCharts
