#pragma once

// Boot files that break one rule each, made from a valid model.

#include <string>
#include <vector>

#include "boot_model.h"

namespace BootTool {

/// The names ApplyVariant knows.
std::vector<std::string> VariantNames();

/// Changes the model so that its file breaks the named rule. False for an
/// unknown name or a model the variant cannot be made from.
bool ApplyVariant(BootModel& model, const std::string& name);

} // namespace BootTool
