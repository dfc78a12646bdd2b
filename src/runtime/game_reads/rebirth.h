#pragma once

// The port's rebirth: for 5 Insight the character goes back to its origin's
// level, keeping the attribute points its equipped weapons need, and the
// levels given up can be bought back for free. The free level of each
// character is kept in "rebirth.txt" in the user folder.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Start-up: the game image's base. Also forgets what earlier calls cached.
void runtime_rebirth_set_image(void* image_base);
/// "qm:b": 0 refused or no character, 1 done (or free levels still pending),
/// 2 nothing to do.
int32_t runtime_rebirth(void);
/// "qm:f": the level-up from `level` to `level` + 1 is free.
bool runtime_rebirth_free_level(int32_t level);
/// "qm:e": the level-up screen was closed.
void runtime_rebirth_closed(void);

#ifdef __cplusplus
}
#endif
