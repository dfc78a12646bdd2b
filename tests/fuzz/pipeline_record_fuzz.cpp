// The readers of the on-disk pipeline cache's records over arbitrary bytes:
// the first byte chooses a shader meta record or a key record, the rest is
// the record. Every input must be read or refused with RecordError or
// CorruptedRecord, without a sanitizer report.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "video_core/renderer_vulkan/vk_pipeline_serialization.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    Serialization::Archive ar{std::vector<u8>(data + 1, data + size)};
    try {
        if (data[0] & 1) {
            Shader::Info info;
            Shader::StageSpecialization spec{info, Shader::StageSpecialization::FromRecord{}};
            const Vulkan::ShaderMetaContents contents = Vulkan::ReadShaderMeta(ar, info, spec);
            // What the loader then uses must hold together.
            if (info.buffers.size() > Shader::kMaxBuffers || contents.walker_code.size() != info.srt_info.walker_size ||
                spec.info != &info) {
                __builtin_trap();
            }
        } else if (Vulkan::ReadKeyRecordHeader(ar) == Vulkan::kPipelineTypeCompute) {
            (void)Vulkan::ReadComputeKeyRecord(ar);
        } else {
            Vulkan::GraphicsPipelineKey key{};
            Vulkan::GraphicsPipeline::SerializationSupport sdata;
            Vulkan::ReadGraphicsKeyRecord(ar, key, sdata);
            if (sdata.vertex_attributes.size() > 32 || key.num_color_attachments > 8) {
                __builtin_trap();
            }
        }
    } catch (const Vulkan::RecordError&) {
    } catch (const Serialization::CorruptedRecord&) {
    }
    return 0;
}
