/*
 * Turns environment variables into booleans; Flag looks each time, while IsConnectedToNetwork
 * keeps its first answer.
 */
#include "common/emulator_settings.h"

#include <cstdlib>

namespace EmulatorSettingsImpl {

bool Flag(const char* name, bool default_value) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return default_value;
    }
    // An empty value is false, even where the default is true.
    return value[0] == '1' || value[0] == 't' || value[0] == 'y';
}

bool IsConnectedToNetwork() {
    static const bool value = Flag("QM_ONLINE", false);
    return value;
}

} // namespace EmulatorSettingsImpl
