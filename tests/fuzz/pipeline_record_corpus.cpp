// Seeds of pipeline_record_fuzz: the records this build writes, each behind
// its kind byte (1 meta, 0 key), and each once more as a sweep (kind | 2).

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "corpus_writer.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_serialization.h"

namespace {

/// Seeds must read, or their sweeps would test nothing.
void CheckReads(u8 kind, const std::vector<u8>& record) {
    // The archive gets its own copy, so the caller's record stays whole for writing. A reader that
    // refuses the record throws, and nothing here catches it: the tool ends before that seed is
    // written.
    Serialization::Archive ar{std::vector<u8>{record}};
    if (kind & 1) {
        Shader::Info info;
        // The specialization refers to this info object, so info has to be declared first and
        // outlive it.
        Shader::StageSpecialization spec{info, Shader::StageSpecialization::FromRecord{}};
        Vulkan::ReadShaderMeta(ar, info, spec);
    } else if (Vulkan::ReadKeyRecordHeader(ar) == Vulkan::kPipelineTypeCompute) {
        Vulkan::ReadComputeKeyRecord(ar);
    } else {
        Vulkan::GraphicsPipelineKey key{};
        Vulkan::GraphicsPipeline::SerializationSupport sdata;
        Vulkan::ReadGraphicsKeyRecord(ar, key, sdata);
    }
}

void Put(const std::filesystem::path& dir, const std::string& name, u8 kind, const std::vector<u8>& record) {
    // Checked once for both files, since they differ only in the kind byte.
    CheckReads(kind, record);
    // Kind 1 yields "meta" with byte 1 and "meta-sweep" with byte 3. In a sweep the target also
    // reads the record cut at each length and with header bits flipped.
    for (const u8 sweep : {u8{0}, u8{2}}) {
        std::ofstream out(dir / (name + (sweep ? "-sweep" : "")), std::ios::binary | std::ios::trunc);
        out.put(static_cast<char>(kind | sweep));
        out.write(reinterpret_cast<const char*>(record.data()), static_cast<std::streamsize>(record.size()));
    }
}

} // namespace

int main(int argc, char** argv) {
    const std::filesystem::path dir = FuzzInput::CorpusFolder(argc, argv);
    if (dir.empty()) {
        return 2;
    }
    using namespace Vulkan;
    Put(dir, "compute", 0, MakeComputeKeyRecord(0x77));
    GraphicsPipelineKey key{};
    key.Clear();
    key.num_samples = 1;
    key.depth_samples = 1;
    key.stage_keys[3] = StageKeyOf(0xE501, 0);
    GraphicsPipeline::SerializationSupport sdata;
    sdata.multisample_state.rasterizationSamples = vk::SampleCountFlagBits::e1;
    // One attribute at offset 0 of binding 0: two 32-bit floats, 8 bytes, which is exactly the
    // stride of the binding below.
    sdata.vertex_attributes.push_back({0, 0, vk::Format::eR32G32Sfloat, 0});
    sdata.vertex_bindings.push_back({0, 8, vk::VertexInputRate::eVertex});
    // A bare SPIR-V header of five words: magic number, version 1.0, generator 0, id bound 1 and
    // schema 0, with no instructions after it.
    sdata.tess_control_spirv = {0x07230203, 0x00010000, 0, 1, 0};
    Put(dir, "graphics", 0, MakeGraphicsKeyRecord(key, sdata));

    Shader::Info info{Shader::HwStage::Vs, Shader::SwStage::Vertex, 0xE501, {}, 0};
    // Two buffers, one image and one sampler; the specialization below is resized to the same
    // counts, so the two halves of the record agree.
    info.buffers.resize(2);
    info.images.resize(1);
    info.samplers.resize(1);
    info.flattened_ud_buf = {1, 2, 3, 4};
    static const u8 ret[1] = {0xC3};
    // The length 1 must match the array above. The target compares the size of the code it reads
    // back with this walker size.
    info.srt_info = {ret, 1, 20};
    Shader::StageSpecialization spec{info, Shader::StageSpecialization::FromRecord{}};
    spec.runtime_info = Shader::RuntimeInfo{Shader::SwStage::Vertex, Shader::HwStage::Vs};
    spec.bitset.set(3);
    // The fetch data needs a value before the next line can reach through it to add an attribute;
    // vs_attribs then gets one entry to go with it.
    spec.fetch_shader_data = Shader::Gcn::FetchShaderData{};
    spec.fetch_shader_data->attributes.push_back({0, 4, 4, 104, 0, 0, 0, 0, 0});
    spec.vs_attribs.resize(1);
    spec.buffers.resize(2);
    spec.images.resize(1);
    spec.samplers.resize(1);
    Put(dir, "meta", 1, MakeShaderMetaRecord(info, spec, StageKeyOf(0xE501, 2), 2));
    return 0;
}
