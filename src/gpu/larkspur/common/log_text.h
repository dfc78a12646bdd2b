#pragma once

#include "platform/log_text.h"

namespace Common {

using Platform::LogText;

} // namespace Common
