// The recompiler's side of shader_translate_fuzz (see shader_translate_bridge.h).

#include "shader_translate_bridge.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <span>
#include <string>
#include <vector>

#include <spirv-tools/libspirv.hpp>

#include "runtime/fault/fault.h"
#include "shader_backend/program_builder.h"
#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/frontend/decode.h"
#include "shader_recompiler/recompiler.h"

namespace {

// The runtime's fault handler, as qm-runner installs it: a resource-table
// walker that follows a bad pointer out of the user data reads zero for the
// draw instead of faulting the process.
void InstallFaultHandlerOnce() {
    static const int installed = [] {
        const int result = runtime_fault_install();
        runtime_fault_set_gpu_enabled(1);
        return result;
    }();
    if (installed != 0) {
        std::fprintf(stderr, "shader_translate_fuzz: the fault handler cannot be installed\n");
        std::abort();
    }
}

void Say(char* message, std::size_t size, const std::string& text) {
    if (size != 0) {
        std::snprintf(message, size, "%s", text.c_str());
    }
}

} // namespace

extern "C" int QmShaderFuzzTranslate(const std::uint32_t* code, std::size_t count, unsigned mode,
                                     char* message, std::size_t message_size) {
    using namespace Shader;
    InstallFaultHandlerOnce();
    const bool pixel = (mode & 1) != 0;
    const bool float_image = (mode & 2) != 0;
    const bool vertex = !pixel && (mode & 4) != 0;
    const SwStage sw = pixel ? SwStage::Fragment : vertex ? SwStage::Vertex : SwStage::Compute;
    const HwStage hw = pixel ? HwStage::Fs : vertex ? HwStage::Vs : HwStage::Cs;
    const Profile profile = QmTest::LavapipeLikeProfile();
    RuntimeInfo runtime{sw, hw};
    std::array<u32, 16> user_data{};
    if (float_image) {
        // A 2D 64 x 32 image of one 32-bit float channel.
        runtime.num_user_data = 16;
        user_data[1] = 4u << 20 | 7u << 26;
        user_data[2] = 63 | 31 << 14;
        user_data[3] = (4 | 5 << 3 | 6 << 6 | 7 << 9) | 9u << 28;
    }
    if (pixel) {
        HwFragmentRuntimeInfo& fs = runtime.hw_info.fs_info;
        // Centre and centroid perspective and centre linear coordinates, and
        // four inputs whose parameters bits 2-7 choose (two bits each for
        // inputs 1 to 3): the input controls may point inputs at one
        // parameter.
        fs.input_enable = fs.input_addr = 0b100110;
        fs.num_inputs = 4;
        fs.inputs[0] = PsInput{0, 0, 0, 0};
        for (u32 i = 1; i < 4; ++i) {
            fs.inputs[i] = PsInput{static_cast<u8>((mode >> (2 * i)) & 3), 0, 0, 0};
        }
    }
    Info info{hw, sw, 0x5eed, user_data, 0};
    info.RefreshFlatBuf();
    Pools pools;
    std::vector<u32> words;
    try {
        IR::Program program = TranslateProgram(std::span<const u32>{code, count}, pools, info,
                                               runtime, profile);
        Backend::Bindings bindings;
        words = Backend::SPIRV::EmitSPIRV(profile, runtime, program, bindings);
    } catch (const Gcn::UndecodableShader& e) {
        Say(message, message_size, e.what());
        return kQmShaderFuzzRefused;
    } catch (const std::exception& e) {
        Say(message, message_size, std::string{"exception: "} + e.what());
        return kQmShaderFuzzFinding;
    }
    std::string why;
    spvtools::SpirvTools tools{SPV_ENV_VULKAN_1_3};
    tools.SetMessageConsumer([&why](spv_message_level_t, const char*, const spv_position_t& at,
                                    const char* text) {
        why += "word " + std::to_string(at.index) + ": " + text + "\n";
    });
    if (!tools.Validate(words)) {
        Say(message, message_size, "spirv-val refuses the module: " + why);
        return kQmShaderFuzzFinding;
    }
    return kQmShaderFuzzValid;
}
