// The least versions of the button prompts and the co-op layer's close hook.

#include <array>
#include <mutex>
#include <string>

#include "common/logging/log.h"
#include "gpu/shim/pending.h"

namespace QmPrompts {
void OnInput(int) {}
void OnControllerConnected(int) {}
void Apply() {}

namespace {
std::mutex g_prompt_mutex;
std::array<std::string, 20> g_prompt_texts;
std::array<std::string, 20> g_prompt_pad;

void Store(std::array<std::string, 20>& to, const char* const* texts, int count) {
    if (count != 20 || texts == nullptr) {
        return;
    }
    std::scoped_lock lock(g_prompt_mutex);
    for (int i = 0; i < 20; ++i) {
        to[i] = texts[i] != nullptr ? texts[i] : "";
    }
}
} // namespace

// Until the prompt art lands the texts are kept, not drawn.
void Configure(const char* const* texts, int count) {
    Store(g_prompt_texts, texts, count);
}
void ConfigurePad(const char* const* names, int count) {
    Store(g_prompt_pad, names, count);
}
std::array<std::string, 20> ConfiguredTexts() {
    std::scoped_lock lock(g_prompt_mutex);
    return g_prompt_texts;
}
std::array<std::string, 20> ConfiguredPadNames() {
    std::scoped_lock lock(g_prompt_mutex);
    return g_prompt_pad;
}
} // namespace QmPrompts

// Weak: the co-op layer's entry replaces it wherever the co-op layer is linked.
extern "C" __attribute__((weak)) void qmcoop_window_closing(void) {
    LOG_INFO("Core", "Window closing: no co-op layer to report on");
}
