#pragma once

// The button prompts' texts: 20 prompt slots, each with the keyboard and
// mouse text of its outputs' bindings and the controller button it shows.

#include <cstddef>

#include "runtime/pad/input_config.h"

namespace Runtime::Pad {

constexpr int kPromptSlots = 20;

struct PromptTexts {
    const char* keyboard[kPromptSlots];   ///< static buffers, rewritten per build
    const char* controller[kPromptSlots]; ///< "" for none
};

/// The inputs' names joined by "+"; false for a kind without names, an
/// input without a name or a text that does not fit.
bool BindingKeyboardText(const input_binding& binding, char* buffer, std::size_t size);
/// The controller button's (or trigger's) name, null for none or a chord.
const char* BindingControllerName(const input_binding& binding);
PromptTexts BuildPrompts(const input_config& config);

} // namespace Runtime::Pad
