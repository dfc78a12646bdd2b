// The INT8 pass layout check under AddressSanitizer and
// UndefinedBehaviorSanitizer: every shortened copy of the test model's
// passes, and every one with a single word replaced, is answered with a
// result and never read past its own allocation.

#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/upscaling/fsr4/int8/fsr4_int8_backend.h"
#include "gpu/upscaling/fsr4/replay411/fsr411_reflect.h"

#include <cstdint>
#include "host_shaders/int8_model5.h"
#include "host_shaders/int8_post.h"
#include "host_shaders/int8_pre.h"
#include "host_shaders/int8_rcas.h"
#include "host_shaders/r411_model15.h"
#include "host_shaders/r411_prepass.h"

namespace {
namespace fsr4_layout_sanitized_test {

/// The check over an exact-size heap copy of the first `bytes` of `words`.
VkResult Check(const std::vector<std::uint32_t>& words, std::size_t bytes, std::uint32_t pass) {
    // Sizing the allocation to exactly `bytes` puts the sanitizer's guard zone right behind the
    // last valid byte, so a read even one byte too far is reported. Using the vector's own storage
    // would hide this, because a shortened module would still have its remaining words behind it.
    // A length of 0 gets one byte, which still catches the read of a whole word.
    std::unique_ptr<std::uint8_t[]> copy{new std::uint8_t[bytes == 0 ? 1 : bytes]};
    std::memcpy(copy.get(), words.data(), bytes);
    // The module only borrows the pointer, so `copy` has to live until the validator returns.
    // Array new aligns the bytes well enough for them to be read as 32-bit words.
    const Fsr4VkPassModule module{reinterpret_cast<const std::uint32_t*>(copy.get()), bytes,
                                  nullptr};
    return ffxFsr4VkValidateShaderLayout(&module, pass);
}

struct Module {
    const char* name;
    std::vector<std::uint32_t> words;
    // Pass number handed to the validator with the words; it must match the shader, since
    // WholeModulesPass expects success for each pair.
    std::uint32_t pass;
};

std::vector<Module> Modules() {
    return {{"pre", {std::begin(INT8_PRE), std::end(INT8_PRE)}, 0},
            {"model 5", {std::begin(INT8_MODEL5), std::end(INT8_MODEL5)}, 5},
            {"post", {std::begin(INT8_POST), std::end(INT8_POST)}, 13},
            {"rcas", {std::begin(INT8_RCAS), std::end(INT8_RCAS)}, 14}};
}

TEST(Fsr4LayoutSanitized, WholeModulesPass) {
    for (const Module& m : Modules()) {
        EXPECT_EQ(Check(m.words, m.words.size() * 4, m.pass), VK_SUCCESS) << m.name;
    }
}

TEST(Fsr4LayoutSanitized, ShortenedModulesStayInsideTheirBuffer) {
    for (const Module& m : Modules()) {
        // The full length is left out here, as WholeModulesPass covers it.
        for (std::size_t bytes = 0; bytes < m.words.size() * 4; ++bytes) {
            const VkResult r = Check(m.words, bytes, m.pass);
            EXPECT_TRUE(r == VK_SUCCESS || r == VK_ERROR_INVALID_SHADER_NV) << m.name << bytes;
            // A SPIR-V header is five words, 20 bytes, so 16 bytes is too short and 22 is not a
            // whole number of words: both must be rejected. At 24 bytes either result is accepted.
            if (bytes % 4 != 0 || bytes < 20) {
                EXPECT_EQ(r, VK_ERROR_INVALID_SHADER_NV) << m.name << bytes;
            }
        }
    }
}

TEST(Fsr4LayoutSanitized, DamagedWordsStayInsideTheirBuffer) {
    // SPIR-V instructions start with a word holding their length in the upper 16 bits and the
    // opcode in the lower 16. Placed there, 0 claims a length of zero, which could stall a walk
    // that advances by it, and 0xFFFF0000 claims 65535 words, which could run past the end.
    const std::uint32_t values[] = {0, 1, 0xFFFFFFFFu, 0x00010000u, 0xFFFF0000u, 43, 44,
                                    0x000FFFFFu};
    for (const Module& m : Modules()) {
        for (std::size_t at = 0; at < m.words.size(); ++at) {
            for (std::uint32_t v : values) {
                // A fresh copy per value keeps the damage to one word at a time.
                auto words = m.words;
                words[at] = v;
                const VkResult r = Check(words, words.size() * 4, m.pass);
                // Running out of host memory is accepted here, unlike for shortened modules.
                EXPECT_TRUE(r == VK_SUCCESS || r == VK_ERROR_INVALID_SHADER_NV ||
                            r == VK_ERROR_OUT_OF_HOST_MEMORY)
                    << m.name << " word " << at;
            }
        }
    }
}

/// The 4.1.1 reflection over an exact-size heap copy of the first `words`.
bool Reflect411(const std::vector<std::uint32_t>& module, std::size_t words,
                Fsr411::ReflectedPass& pass, std::string& error) {
    // Lengths count words here, not bytes, so this reflection is never given a partial word.
    std::unique_ptr<std::uint32_t[]> copy{new std::uint32_t[words == 0 ? 1 : words]};
    std::memcpy(copy.get(), module.data(), words * 4);
    return Fsr411::ReflectPass(copy.get(), words, "pass.spv", pass, error);
}

TEST(Fsr4LayoutSanitized, Replay411ReflectionStaysInsideItsBuffer) {
    const std::vector<std::uint32_t> prepass{std::begin(R411_PREPASS), std::end(R411_PREPASS)};
    const std::vector<std::uint32_t> model{std::begin(R411_MODEL15), std::end(R411_MODEL15)};
    Fsr411::ReflectedPass pass;
    std::string error;
    ASSERT_TRUE(Reflect411(prepass, prepass.size(), pass, error)) << error;
    EXPECT_EQ(pass.local[0], 16u);
    EXPECT_EQ(pass.bindings.size(), 9u);
    // Clearing the result keeps the prepass's bindings from satisfying the model's checks below.
    pass = {};
    ASSERT_TRUE(Reflect411(model, model.size(), pass, error)) << error;
    EXPECT_EQ(pass.local[0], 1u);
    ASSERT_FALSE(pass.bindings.empty());
    EXPECT_EQ(pass.bindings[0].name, "ScratchBuffer");  // from ScratchBuffer_1
    for (const auto* module : {&prepass, &model}) {
        for (std::size_t words = 0; words < module->size(); ++words) {
            Fsr411::ReflectedPass shorter;
            // The return value is ignored because a cut module may reflect or fail; the sanitizers
            // alone decide whether this step passes.
            Reflect411(*module, words, shorter, error);
        }
        for (std::size_t at = 0; at < module->size(); ++at) {
            for (std::uint32_t v : {0u, 0xFFFFFFFFu, 0x00010000u, 0xFFFF0000u, 0x000FFFFFu}) {
                auto damaged = *module;
                damaged[at] = v;
                Fsr411::ReflectedPass other;
                Reflect411(damaged, damaged.size(), other, error);
            }
        }
    }
}

} // namespace fsr4_layout_sanitized_test
} // namespace
