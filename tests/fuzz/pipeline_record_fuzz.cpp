// The readers of the on-disk pipeline cache's records over arbitrary bytes:
// the first byte chooses a shader meta record or a key record, the rest is
// the record. Every input must be read or refused with RecordError or
// CorruptedRecord, without a sanitizer report.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "video_core/renderer_vulkan/pipelines/vk_pipeline_serialization.h"

namespace {

/// Reads one record; false when it is refused.
bool ReadRecord(bool meta, std::vector<u8> bytes) {
    Serialization::Archive ar{std::move(bytes)};
    try {
        if (meta) {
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
        return true;
    } catch (const Vulkan::RecordError&) {
    } catch (const Serialization::CorruptedRecord&) {
    }
    return false;
}

} // namespace

// Kind byte: bit 0 a meta record (else a key record); bit 1 a sweep: a record
// that reads is then read cut at every byte and with each header byte
// flipped, and every one of those must be refused.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool meta = (data[0] & 1) != 0;
    const std::vector<u8> record(data + 1, data + size);
    if (!ReadRecord(meta, record) || (data[0] & 2) == 0) {
        return 0;
    }
    for (size_t n = 0; n < record.size(); ++n) {
        if (ReadRecord(meta, {record.begin(), record.begin() + static_cast<std::ptrdiff_t>(n)})) {
            __builtin_trap();
        }
    }
    const size_t header = meta ? 24 : 8;
    for (size_t i = 0; i < header && i < record.size(); ++i) {
        std::vector<u8> flipped = record;
        flipped[i] ^= 0x01;
        if (ReadRecord(meta, std::move(flipped))) {
            __builtin_trap();
        }
    }
    return 0;
}
