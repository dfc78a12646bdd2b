// The button prompts' texts from the bindings: per prompt slot the bound
// keys and mouse inputs, and the controller button that the slot shows.

#include <cstring>
#include <string>

#include "runtime/pad/pad_internal.h"
#include "runtime/pad/pad_prompts.h"

namespace Runtime::Pad {
namespace {

// Derives two texts for each prompt slot from the input configuration: the bound keys or mouse
// inputs, and the name of a bound controller button. BuildPrompts walks the slot table, asks
// BindingKeyboardText and BindingControllerName about the bindings of each listed output, and
// takes the first usable one. ConfigurePrompts passes both arrays to the GPU shim. The keyboard
// texts live in one shared static buffer that every build rewrites.
struct PromptSlot {
    int outputs[4];
    int count;
    bool controller;
};

// The row position is the slot number, so rows must not be reordered: BuildPrompts refers to the
// stick rows as 4 and 14. Stick outputs are listed up, left, down, right, which is also the order
// of their keys in the text. Unlisted outputs are zero-filled, so count must bound every loop over
// them.
constexpr PromptSlot kSlots[kPromptSlots] = {
    {{INPUT_CROSS}, 1, true},
    {{INPUT_L1}, 1, true},
    {{INPUT_L2}, 1, true},
    {{INPUT_L3}, 1, true},
    {{INPUT_AXIS_LEFT_Y_MINUS, INPUT_AXIS_LEFT_X_MINUS, INPUT_AXIS_LEFT_Y_PLUS, INPUT_AXIS_LEFT_X_PLUS}, 4, false},
    {{INPUT_PAD_DOWN}, 1, true},
    {{INPUT_PAD_LEFT, INPUT_PAD_RIGHT}, 2, false},
    {{INPUT_PAD_UP}, 1, true},
    {{INPUT_PAD_UP, INPUT_PAD_DOWN}, 2, false},
    {{INPUT_PAD_UP, INPUT_PAD_DOWN, INPUT_PAD_LEFT, INPUT_PAD_RIGHT}, 4, false},
    {{INPUT_CIRCLE}, 1, true},
    {{INPUT_R1}, 1, true},
    {{INPUT_R2}, 1, true},
    {{INPUT_R3}, 1, true},
    {{INPUT_AXIS_RIGHT_Y_MINUS, INPUT_AXIS_RIGHT_X_MINUS, INPUT_AXIS_RIGHT_Y_PLUS, INPUT_AXIS_RIGHT_X_PLUS}, 4, false},
    {{INPUT_SQUARE}, 1, true},
    {{INPUT_TRIANGLE}, 1, true},
    {{INPUT_OPTIONS}, 1, true},
    {{INPUT_TOUCHPAD_LEFT}, 1, true},
    {{INPUT_TOUCHPAD_RIGHT}, 1, true},
};

// The controller's name of each button number (the first name of that
// number in the controller button table); 5 and 20 on have none.
constexpr const char* kButtonNameByNumber[20] = {
    "cross", "circle", "square", "triangle", "back", nullptr, "options", "l3", "r3", "l1",
    "r1", "pad_up", "pad_down", "pad_left", "pad_right", "qam", "rpaddle_high", "lpaddle_high",
    "rpaddle_low", "lpaddle_low",
};

// PromptTexts.keyboard points into this storage, so a later BuildPrompts call changes texts
// returned earlier.
char g_texts[kPromptSlots][128];

// Key bindings store scancodes while the name table holds keycodes, so each row is converted
// before comparing. The first matching row wins when several names share a code. Controller
// buttons and axes get an empty table and thus null, which keeps them out of the keyboard text.
const char* InputName(std::int32_t kind, std::int32_t code) {
    using namespace Runtime::Input;
    if (kind == INPUT_KIND_KEY) {
        for (const NamedValue& row : KeyNames()) {
            if (static_cast<std::int32_t>(SDL_GetScancodeFromKey(row.value)) == code) {
                return row.name;
            }
        }
        return nullptr;
    }
    const auto table = kind == INPUT_KIND_MOUSE_BUTTON ? MouseButtonNames()
                       : kind == INPUT_KIND_WHEEL      ? MouseWheelNames()
                                                       : std::span<const NamedValue>{};
    for (const NamedValue& row : table) {
        if (row.value == code) {
            return row.name;
        }
    }
    return nullptr;
}

} // namespace

// Joins a chord's input names with '+', main input first. One part without a name rejects the
// whole binding, so a chord mixing a key with a controller button has no keyboard text. On false
// the buffer is left untouched; size includes the terminator, so 128 bytes hold 127 characters.
bool BindingKeyboardText(const input_binding& b, char* buffer, std::size_t size) {
    std::string text;
    const char* first = InputName(b.kind, b.code);
    if (first == nullptr) {
        return false;
    }
    text = first;
    for (int e = 0; e < b.extra_count; ++e) {
        const char* name = InputName(b.extras[e].kind, b.extras[e].code);
        if (name == nullptr) {
            return false;
        }
        text += '+';
        text += name;
    }
    if (buffer == nullptr || text.size() + 1 > size) {
        return false;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

// Chords give null because a slot shows a single button. Of the axes only the two triggers have
// names, so a stick direction gives null as well.
const char* BindingControllerName(const input_binding& b) {
    if (b.extra_count != 0) {
        return nullptr;
    }
    if (b.kind == INPUT_KIND_BUTTON) {
        return b.code >= 0 && b.code < 20 ? kButtonNameByNumber[b.code] : nullptr;
    }
    if (b.kind == INPUT_KIND_AXIS) {
        return b.code == SDL_CONTROLLER_AXIS_TRIGGERLEFT    ? "l2"
               : b.code == SDL_CONTROLLER_AXIS_TRIGGERRIGHT ? "r2"
                                                             : nullptr;
    }
    return nullptr;
}

PromptTexts BuildPrompts(const input_config& c) {
    PromptTexts out{};
    for (int slot = 0; slot < kPromptSlots; ++slot) {
        char* text = g_texts[slot];
        text[0] = '\0';
        out.controller[slot] = "";
        const PromptSlot& row = kSlots[slot];
        // The stick driven by the mouse shows "mouse" in place of its four direction bindings.
        if ((slot == 4 && c.mouse_to_stick == 1) || (slot == 14 && c.mouse_to_stick == 2)) {
            std::strcpy(text, "mouse");
        } else {
            std::size_t used = 0;
            for (int i = 0; i < row.count; ++i) {
                const int output = row.outputs[i];
                char piece[128];
                for (int s = 0; s < c.binding_counts[output]; ++s) {
                    if (!BindingKeyboardText(c.bindings[output][s], piece, sizeof(piece))) {
                        continue;
                    }
                    const std::size_t n = std::strlen(piece);
                    const std::size_t need = n + (used != 0 ? 1 : 0);
                    // The limit leaves room for the terminator in 128 bytes. With 125 characters
                    // used, a 3-letter piece needs 4 more with its space, makes 129 and is dropped
                    // whole; a shorter piece of a later output may still fit.
                    if (used + need <= 127) {
                        if (used != 0) {
                            text[used++] = ' ';
                        }
                        std::memcpy(text + used, piece, n + 1);
                        used += n;
                    }
                    // Each output contributes at most one piece: the search ends at its first
                    // binding with a keyboard text, even if that piece did not fit.
                    break;
                }
            }
        }
        out.keyboard[slot] = text;
        // Just the single-output rows set this flag, so looking at outputs[0] is enough. Without a
        // nameable binding the slot keeps the empty string set above, not null.
        if (row.controller) {
            const int output = row.outputs[0];
            for (int s = 0; s < c.binding_counts[output]; ++s) {
                if (const char* name = BindingControllerName(c.bindings[output][s])) {
                    out.controller[slot] = name;
                    break;
                }
            }
        }
    }
    return out;
}

void ConfigurePrompts(const input_config& c) {
    const PromptTexts texts = BuildPrompts(c);
    qmgpu_prompts_configure(texts.keyboard, kPromptSlots);
    qmgpu_prompts_configure_pad(texts.controller, kPromptSlots);
}

} // namespace Runtime::Pad
