#pragma once

#include <string>

namespace Platform {

/// The system's text for an error number.
std::string ErrorText(int code);
/// The calling thread's last system error number (errno).
int LastError();

} // namespace Platform
