#pragma once

// Environment switches that more than one layer reads. Each public switch is
// read once and kept for the process.

namespace EmulatorSettingsImpl {

/// Unset gives the default; set gives true only for a first character of '1', 't' or 'y'.
bool Flag(const char* name, bool default_value);

/// QM_ONLINE, default off: whether the console's network libraries count as
/// connected and may look names up.
bool IsConnectedToNetwork();

} // namespace EmulatorSettingsImpl
