/*
 * Turns pipeline keys and shader metadata into byte records and reads them back, throwing
 * RecordError on content that is out of range or of another version. A key record is read in two
 * steps on one archive: ReadKeyRecordHeader gives the pipeline type, then the reader for that type
 * takes the rest. Much of the data is stored as raw memory images of structs, so records fit only
 * builds with the same struct layouts. Writers and readers must keep the same field order, and a
 * layout change needs a new version constant, since the version is checked before the raw parts
 * are read.
 */
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_serialization.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include <fmt/format.h>

namespace Vulkan {

namespace {

using Serialization::Archive;
using Serialization::Reader;
using Serialization::Writer;

// Measures on a live object because offsetof is not guaranteed for types that are not standard
// layout. Only addresses are used; the member's value is not read.
template <typename T, typename M>
size_t Offset(const T& object, const M& member) {
    return static_cast<size_t>(reinterpret_cast<const u8*>(&member) -
                               reinterpret_cast<const u8*>(&object));
}

/// One byte of a raw block that must not exceed `max`.
struct ByteRule {
    size_t offset;
    u8 max;
};

/// Where a fixed-capacity list keeps its elements and its size word.
struct ListLayout {
    size_t offset = 0;     ///< of the list in its owner
    size_t size_word = 0;  ///< of the size within the list
    size_t element = 0;    ///< element size
    u64 capacity = 0;
    std::vector<ByteRule> rules;  ///< per element
};

// Finds out by experiment whether a list type is laid out as the raw reader expects: elements from
// byte 0, packed one after another, and a 64-bit size in the last eight bytes. Resizing to 3 gives
// a known number to look for in the size word. False means the raw bytes cannot be interpreted.
template <typename List>
bool ProbeList(ListLayout& layout, size_t offset_in_owner) {
    List probe;
    probe.resize(3);
    layout.offset = offset_in_owner;
    layout.size_word = sizeof(List) - sizeof(u64);
    layout.element = sizeof(typename List::value_type);
    layout.capacity = probe.capacity();
    u64 size_word;
    std::memcpy(&size_word, reinterpret_cast<const u8*>(&probe) + layout.size_word, 8);
    return size_word == 3 &&
           reinterpret_cast<const void*>(&probe[0]) == reinterpret_cast<const void*>(&probe) &&
           reinterpret_cast<const u8*>(&probe[1]) - reinterpret_cast<const u8*>(&probe[0]) ==
               static_cast<std::ptrdiff_t>(layout.element);
}

// What the raw copy of an Info relies on. When ok is false, ReadInfoPlain refuses to read, while
// InfoPlainBytes still copies but leaves unused slots as they are.
struct InfoLayout {
    bool ok = false;
    size_t plain_size = 0;
    std::array<ListLayout, 4> lists{};
    std::vector<ByteRule> rules;
};

const InfoLayout& GetInfoLayout() {
    static const InfoLayout layout = [] {
        InfoLayout l;
        const Shader::Info info;
        // Everything ahead of user_data is copied as plain memory, so a member that owns memory or
        // must not be copied bytewise has to be declared from user_data on.
        l.plain_size = Offset(info, info.user_data);
        bool ok = ProbeList<Shader::BufferResourceList>(l.lists[0], Offset(info, info.buffers)) &&
                  ProbeList<Shader::ImageResourceList>(l.lists[1], Offset(info, info.images)) &&
                  ProbeList<Shader::SamplerResourceList>(l.lists[2], Offset(info, info.samplers)) &&
                  ProbeList<Shader::FMaskResourceList>(l.lists[3], Offset(info, info.fmasks));
        const Shader::BufferResource buffer;
        // Each rule gives the highest value one byte of an element may have, with flags held to 0
        // or 1. The fmask list gets no rules, so only its element count is checked.
        l.lists[0].rules = {{Offset(buffer, buffer.buffer_type), 6},
                            {Offset(buffer, buffer.is_written), 1},
                            {Offset(buffer, buffer.is_formatted), 1},
                            {Offset(buffer, buffer.base_kind), 7}};
        const Shader::ImageResource image;
        l.lists[1].rules = {{Offset(image, image.is_depth), 1},   {Offset(image, image.is_atomic), 1},
                            {Offset(image, image.is_array), 1},   {Offset(image, image.is_written), 1},
                            {Offset(image, image.is_r128), 1},    {Offset(image, image.needs_native), 1},
                            {Offset(image, image.sharp_patch), 7}};
        const Shader::SamplerResource sampler;
        l.lists[2].rules = {{Offset(sampler, sampler.sharp_patch), 7}, {Offset(sampler, sampler.is_depth), 1}};
        static_assert(sizeof(Shader::HwStage) == 4 && sizeof(Shader::SwStage) == 4);
        // Enums are little-endian u32: the low byte is checked, the rest must be 0.
        const size_t stage = Offset(info, info.stage);
        const size_t l_stage = Offset(info, info.l_stage);
        // A stage word of 0x00000105 has the low byte 5, which passes, but its second byte is 1
        // where 0 is the most allowed, so it is refused.
        l.rules = {{stage, 6},       {stage + 1, 0},   {stage + 2, 0},   {stage + 3, 0},
                   {l_stage, 5},     {l_stage + 1, 0}, {l_stage + 2, 0}, {l_stage + 3, 0},
                   {Offset(info, info.has_fetch_shader), 1},
                   {Offset(info, info.has_bitwise_xor), 1},
                   {Offset(info, info.uses_dma), 1}};
        // ListSize reads eight bytes at this place in a block of plain_size bytes, so a size word
        // reaching past the end would be read out of bounds.
        for (const ListLayout& list : l.lists) {
            ok = ok && list.offset + list.size_word + 8 <= l.plain_size;
        }
        l.ok = ok;
        return l;
    }();
    return layout;
}

// Copies the word out, as the raw block need not be aligned for a u64. The value is unchecked;
// callers compare it with the capacity before they use it.
u64 ListSize(const u8* owner, const ListLayout& list) {
    u64 size;
    std::memcpy(&size, owner + list.offset + list.size_word, 8);
    return size;
}

void CheckRules(const u8* base, std::span<const ByteRule> rules, const char* what) {
    for (const ByteRule& rule : rules) {
        if (base[rule.offset] > rule.max) {
            throw RecordError(fmt::format("{} byte {} is {}", what, rule.offset, base[rule.offset]));
        }
    }
}

/// The Info's plain bytes with the unused list slots zeroed.
std::vector<u8> InfoPlainBytes(const Shader::Info& info) {
    const InfoLayout& layout = GetInfoLayout();
    std::vector<u8> bytes(layout.plain_size);
    std::memcpy(bytes.data(), static_cast<const void*>(&info), bytes.size());
    if (layout.ok) {
        for (const ListLayout& list : layout.lists) {
            // The limit keeps the length below from wrapping. With capacity 16, 3 used and 24-byte
            // elements, 312 bytes are cleared from byte 72 of the list on, so leftovers of removed
            // elements do not reach the record.
            const u64 used = std::min(ListSize(bytes.data(), list), list.capacity);
            std::memset(bytes.data() + list.offset + used * list.element, 0,
                        (list.capacity - used) * list.element);
        }
    }
    return bytes;
}

// Checks the raw bytes first and copies them into info only when all have passed, so a throw in
// here leaves info untouched. Members from user_data on are not set.
void ReadInfoPlain(Reader& r, Shader::Info& info) {
    const InfoLayout& layout = GetInfoLayout();
    if (!layout.ok) {
        throw RecordError("this build cannot read shader records");
    }
    const u8* raw = r.Take(layout.plain_size);
    static constexpr const char* kNames[] = {"buffer", "image", "sampler", "fmask"};
    for (size_t i = 0; i < layout.lists.size(); ++i) {
        const ListLayout& list = layout.lists[i];
        const u64 size = ListSize(raw, list);
        // Must come before the element loop, which would otherwise run past the list and the
        // block.
        if (size > list.capacity) {
            throw RecordError(fmt::format("{} {} resources (at most {})", size, kNames[i], list.capacity));
        }
        // Only the used elements are checked; the bytes of free slots are copied as they come.
        for (u64 e = 0; e < size; ++e) {
            CheckRules(raw + list.offset + e * list.element, list.rules, kNames[i]);
        }
    }
    CheckRules(raw, layout.rules, "shader info");
    std::memcpy(static_cast<void*>(&info), raw, layout.plain_size);
}

// Byte offset of hw_stage in RuntimeInfo, after the four-byte stage at offset 0.
constexpr size_t kRuntimeHwStage = 4;

// Works on a copy, so the caller's info keeps its address. gs_info is touched only when hw_stage
// says it is the one in use.
Shader::RuntimeInfo StoredRuntimeInfo(const Shader::RuntimeInfo& info) {
    Shader::RuntimeInfo stored = info;
    if (stored.hw_stage == Shader::HwStage::Gs) {
        stored.hw_info.gs_info.copy_shader.address = 0;  // a host address of this run
    }
    return stored;
}

void ReadRuntimeInfo(Reader& r, Shader::RuntimeInfo& info) {
    const u8* raw = r.Take(sizeof(Shader::RuntimeInfo));
    u32 stage;
    u32 hw_stage;
    std::memcpy(&stage, raw, 4);
    std::memcpy(&hw_stage, raw + kRuntimeHwStage, 4);
    // The stages are tested as plain integers before the copy, so no enum is loaded with a value
    // outside its range.
    if (stage > 5 || hw_stage > 6) {
        throw RecordError(fmt::format("runtime info of stage {} / {}", stage, hw_stage));
    }
    std::memcpy(static_cast<void*>(&info), raw, sizeof(info));
    // Cleared on reading too, so an address found in a record is not taken over.
    if (info.hw_stage == Shader::HwStage::Gs) {
        info.hw_info.gs_info.copy_shader.address = 0;
    }
}

// Writes the list in the form ReadFixedList expects: elements at the start, zeros in the free
// slots, the size in the last eight bytes. Two 16-byte attributes fill bytes 0 to 31, and the
// final word is 2.
template <typename List>
void WriteFixedList(Writer& w, const List& list) {
    std::array<u8, sizeof(List)> bytes{};
    std::memcpy(bytes.data(), list.data(), list.size() * sizeof(typename List::value_type));
    const u64 size = list.size();
    std::memcpy(bytes.data() + sizeof(List) - 8, &size, 8);
    w.WriteBytes(bytes.data(), bytes.size());
}

// Takes sizeof(List) bytes whatever the stored size, so the next field starts at a fixed distance.
// The list is rebuilt with push_back; when check throws, the elements before the bad one are
// already in it.
template <typename List, typename Check>
void ReadFixedList(Reader& r, List& list, const char* what, Check&& check) {
    using T = typename List::value_type;
    static_assert(std::is_trivially_copyable_v<T>);
    const u8* raw = r.Take(sizeof(List));
    u64 size;
    std::memcpy(&size, raw + sizeof(List) - 8, 8);
    if (size > list.capacity()) {
        throw RecordError(fmt::format("{} {} (at most {})", size, what, list.capacity()));
    }
    list.clear();
    for (u64 i = 0; i < size; ++i) {
        T element;
        std::memcpy(static_cast<void*>(&element), raw + i * sizeof(T), sizeof(T));
        check(element);
        list.push_back(element);
    }
}

// True for powers of two up to max: 4 & 3 is 0 and passes, 6 & 5 is 4 and fails. Zero needs its
// own test, since 0 would pass the bit test.
constexpr bool IsSampleCount(u32 n, u32 max) {
    return n != 0 && (n & (n - 1)) == 0 && n <= max;
}

void CheckGraphicsKey(const GraphicsPipelineKey& key) {
    // Throws, so the first failed check ends the function.
    const auto bad = [](std::string_view what) { throw RecordError(fmt::format("graphics key: {}", what)); };
    if (key.num_color_attachments > 8 || key.mrt_mask > 0xFF) {
        bad("colour attachments");
    }
    if (key.patch_control_points > 32) {
        bad("patch control points");
    }
    if (!IsSampleCount(key.num_samples, 16) || !IsSampleCount(key.depth_samples, 16)) {
        bad("sample counts");
    }
    // Zero is accepted here, unlike for the two counts above.
    for (const u8 samples : key.color_samples) {
        if (samples != 0 && !IsSampleCount(samples, 16)) {
            bad("colour sample counts");
        }
    }
    if (key.motion_target > 1) {
        bad("motion marker");
    }
}

} // namespace

// The width of 18 includes the 0x, leaving 16 digits: key 0x1a becomes c_0x000000000000001a. The
// prefix keeps compute names apart from the g_ names of graphics keys.
std::string ComputeKeyName(ComputePipelineKey key) {
    return fmt::format("c_{:#018x}", key);
}

std::string GraphicsKeyName(u64 key_hash) {
    return fmt::format("g_{:#018x}", key_hash);
}

std::string ShaderMetaName(u64 stage_key) {
    return fmt::format("{:#018x}", stage_key);
}

// The version is part of the name, so a build with another kShaderVersion looks for other names
// and does not pick up these binaries.
std::string ShaderBinaryName(u64 program_hash, u64 permutation_index) {
    return fmt::format("{:#018x}_{}_v{}", program_hash, permutation_index, kShaderVersion);
}

size_t InfoPlainSize() {
    return GetInfoLayout().plain_size;
}

// --- Writers ---------------------------------------------------------------

std::vector<u8> MakeComputeKeyRecord(ComputePipelineKey key) {
    Archive ar;
    Writer w{ar};
    w.Write(kKeyRecordVersion);
    w.Write(kPipelineTypeCompute);
    // Follows the two 32-bit header words and brings the record to 16 bytes, the length that
    // ReadComputeKeyRecord insists on.
    w.Write(static_cast<u64>(key));
    return ar.TakeData();
}

std::vector<u8> MakeGraphicsKeyRecord(const GraphicsPipelineKey& key,
                                      const GraphicsPipeline::SerializationSupport& sdata) {
    Archive ar;
    Writer w{ar};
    w.Write(kKeyRecordVersion);
    w.Write(kPipelineTypeGraphics);
    w.Write(key);
    WriteFixedList(w, sdata.vertex_attributes);
    WriteFixedList(w, sdata.vertex_bindings);
    WriteFixedList(w, sdata.divisors);
    vk::PipelineMultisampleStateCreateInfo ms = sdata.multisample_state;
    // Both pointers are addresses of this run and mean nothing in a record. They are cleared in
    // the copy, so the caller's state keeps its own.
    ms.pNext = nullptr;
    ms.pSampleMask = nullptr;
    static_assert(sizeof(ms) == 48);
    w.WriteBytes(&ms, sizeof(ms));
    w.Write(sdata.tess_control_spirv);
    w.Write(sdata.tess_eval_spirv);
    return ar.TakeData();
}

std::vector<u8> MakeShaderMetaRecord(const Shader::Info& info, const Shader::StageSpecialization& spec,
                                     u64 stage_key, u64 permutation_index) {
    Archive ar;
    Writer w{ar};
    w.Write(kShaderMetaFormat);
    w.Write(kShaderVersion);
    w.Write(stage_key);
    w.Write(permutation_index);

    w.Write(spec.start);
    w.Write(StoredRuntimeInfo(spec.runtime_info));
    // Stored as text of 0 and 1 with the highest bit first, the form the bitset constructor in
    // ReadShaderMeta takes back.
    w.Write(spec.bitset.to_string());
    if (spec.fetch_shader_data) {
        const Shader::Gcn::FetchShaderData& fetch = *spec.fetch_shader_data;
        // The word 40 says that fetch data follows, 0 that none does; the reader refuses other
        // values.
        w.Write(u64{40});
        w.Write(fetch.size);
        w.Write(fetch.vertex_offset_sgpr);
        w.Write(fetch.instance_offset_sgpr);
        w.Write(fetch.attributes);
    } else {
        w.Write(u64{0});
    }
    w.Write(spec.vs_attribs);
    w.Write(spec.buffers);
    w.Write(spec.images);
    w.Write(spec.fmasks);
    w.Write(spec.samplers);

    const std::vector<u8> plain = InfoPlainBytes(info);
    w.WriteBytes(plain.data(), plain.size());
    w.Write(info.flattened_ud_buf);
    // An Info without a walker entry is stored with size 0 even if walker_size is set, as there
    // are no bytes to copy. An Info fresh from ReadShaderMeta is in that state.
    const u64 code_size = info.srt_info.walker_entry != nullptr ? info.srt_info.walker_size : 0;
    w.Write(u64{0});  // the walker's address: never stored
    w.Write(code_size);
    w.Write(info.srt_info.flat_size_dw);
    w.Write(u32{0});
    if (code_size != 0) {
        w.WriteBytes(info.srt_info.walker_entry, code_size);
    }
    return ar.TakeData();
}

// --- Readers ---------------------------------------------------------------

u32 ReadKeyRecordHeader(Archive& ar) {
    // The read position lives in the archive, not in this Reader, so the reader of the body goes
    // on right after these eight bytes.
    Reader r{ar};
    const u32 version = r.Read<u32>();
    if (version != kKeyRecordVersion) {
        throw RecordError(fmt::format("record version {} (this build reads {})", version, kKeyRecordVersion));
    }
    const u32 type = r.Read<u32>();
    if (type != kPipelineTypeGraphics && type != kPipelineTypeCompute) {
        throw RecordError(fmt::format("pipeline type {}", type));
    }
    return type;
}

ComputePipelineKey ReadComputeKeyRecord(Archive& ar) {
    // Expects the header to have been read from the archive already, as does
    // ReadGraphicsKeyRecord.
    Reader r{ar};
    const u64 key = r.Read<u64>();
    if (ar.Remaining() != 0) {
        throw RecordError("compute key record longer than 16 bytes");
    }
    return key;
}

void ReadGraphicsKeyRecord(Archive& ar, GraphicsPipelineKey& key,
                           GraphicsPipeline::SerializationSupport& sdata) {
    Reader r{ar};
    r.Read(key);
    // The key is filled before it is checked, and sdata is filled step by step below, so after a
    // throw the caller must discard both.
    CheckGraphicsKey(key);
    sdata = {};
    sdata.multisample_state.rasterizationSamples = vk::SampleCountFlagBits::e1;
    ReadFixedList(r, sdata.vertex_attributes, "vertex attributes",
                  [](const vk::VertexInputAttributeDescription& a) {
                      // Format 0 is undefined, and 184 is the last format in the core Vulkan 1.0
                      // range; extension formats have far higher numbers and are refused.
                      if (a.location >= 32 || a.binding >= 32 || static_cast<u32>(a.format) == 0 ||
                          static_cast<u32>(a.format) > 184) {
                          throw RecordError("vertex attribute out of range");
                      }
                  });
    ReadFixedList(r, sdata.vertex_bindings, "vertex bindings",
                  [](const vk::VertexInputBindingDescription& b) {
                      if (b.binding >= 32 || static_cast<u32>(b.inputRate) > 1) {
                          throw RecordError("vertex binding out of range");
                      }
                  });
    ReadFixedList(r, sdata.divisors, "binding divisors",
                  [](const vk::VertexInputBindingDivisorDescriptionEXT& d) {
                      if (d.binding >= 32) {
                          throw RecordError("binding divisor out of range");
                      }
                  });
    // Read field by field: a C enum loaded with a value outside its range
    // is undefined, so nothing is interpreted through the struct first.
    using Ms = VkPipelineMultisampleStateCreateInfo;
    static_assert(sizeof(Ms) == 48 && offsetof(Ms, flags) == 16 && offsetof(Ms, rasterizationSamples) == 20 &&
                  offsetof(Ms, sampleShadingEnable) == 24 && offsetof(Ms, minSampleShading) == 28 &&
                  offsetof(Ms, alphaToCoverageEnable) == 40 && offsetof(Ms, alphaToOneEnable) == 44);
    // The words at 8 and 32, where the struct has its pointers, are skipped: whatever they hold is
    // ignored.
    const u8* raw = r.Take(48);
    const auto word = [raw](size_t at) {
        u32 value;
        std::memcpy(&value, raw + at, 4);
        return value;
    };
    float min_shading;
    std::memcpy(&min_shading, raw + 28, 4);
    const u32 samples = word(20);
    // The finite test is needed because NaN passes both comparisons with 0 and 1. Up to 64 samples
    // are accepted here, against 16 in the key.
    if (word(0) != VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO || word(16) != 0 ||
        !IsSampleCount(samples, 64) || word(24) > 1 || word(40) > 1 || word(44) > 1 ||
        !std::isfinite(min_shading) || min_shading < 0.0f || min_shading > 1.0f) {
        throw RecordError("multisample state out of range");
    }
    // Starting from a default struct gives the right structure type and null pointers, and only
    // the checked values are put in.
    sdata.multisample_state = vk::PipelineMultisampleStateCreateInfo{};
    sdata.multisample_state.rasterizationSamples = static_cast<vk::SampleCountFlagBits>(samples);
    sdata.multisample_state.sampleShadingEnable = word(24);
    sdata.multisample_state.minSampleShading = min_shading;
    sdata.multisample_state.alphaToCoverageEnable = word(40);
    sdata.multisample_state.alphaToOneEnable = word(44);
    r.Read(sdata.tess_control_spirv);
    r.Read(sdata.tess_eval_spirv);
    if (ar.Remaining() != 0) {
        throw RecordError("graphics key record has bytes past its end");
    }
}

ShaderMetaContents ReadShaderMeta(Archive& ar, Shader::Info& info, Shader::StageSpecialization& spec) {
    // Fills info and spec as it goes, so after a throw both may be partly overwritten and must be
    // discarded.
    Reader r{ar};
    ShaderMetaContents out;
    const u32 format = r.Read<u32>();
    if (format != kShaderMetaFormat) {
        throw RecordError(fmt::format("meta format {} (this build reads {})", format, kShaderMetaFormat));
    }
    const u32 version = r.Read<u32>();
    if (version != kShaderVersion) {
        throw RecordError(fmt::format("shader version {} (this build reads {})", version, kShaderVersion));
    }
    out.stage_key = r.Read<u64>();
    out.permutation_index = r.Read<u64>();
    if (out.permutation_index >= 1024) {
        throw RecordError(fmt::format("permutation index {}", out.permutation_index));
    }

    r.Read(spec.start);
    ReadRuntimeInfo(r, spec.runtime_info);
    std::string bits;
    r.Read(bits);
    // The length must be exact: the bitset constructor ignores characters past its width, pads
    // short text with zeros, and throws an exception other than RecordError on other characters.
    if (bits.size() != Shader::StageSpecialization::kMaxBitSet ||
        bits.find_first_not_of("01") != std::string::npos) {
        throw RecordError("specialization bits are not 128 of 0 and 1");
    }
    spec.bitset = std::bitset<Shader::StageSpecialization::kMaxBitSet>{bits};
    const u64 present = r.Read<u64>();
    if (present == 40) {
        Shader::Gcn::FetchShaderData fetch;
        r.Read(fetch.size);
        r.Read(fetch.vertex_offset_sgpr);
        r.Read(fetch.instance_offset_sgpr);
        r.Read(fetch.attributes, 32);
        spec.fetch_shader_data = std::move(fetch);
    } else if (present != 0) {
        throw RecordError(fmt::format("fetch data presence word {}", present));
    } else {
        spec.fetch_shader_data.reset();
    }
    r.Read(spec.vs_attribs, 32);
    r.Read(spec.buffers, Shader::kMaxBuffers);
    r.Read(spec.images, Shader::kMaxImages);
    r.Read(spec.fmasks, Shader::kMaxFMasks);
    r.Read(spec.samplers, Shader::kMaxSamplers);

    ReadInfoPlain(r, info);
    r.Read(info.flattened_ud_buf, kMaxFlatSizeDw);
    (void)r.Read<u64>();  // the writer's walker address: never used
    const u64 code_size = r.Read<u64>();
    const u32 flat_size = r.Read<u32>();
    (void)r.Read<u32>();
    if (code_size > kMaxWalkerCodeBytes || flat_size < 16 || flat_size > kMaxFlatSizeDw) {
        throw RecordError(fmt::format("walker of {} bytes for {} flat dwords", code_size, flat_size));
    }
    // The walker entry stays null because the code is only data at this point. Its bytes are
    // handed out through walker_code, and the size is kept for whoever installs them.
    info.srt_info = {nullptr, code_size, flat_size};
    out.walker_code = {r.Take(code_size), code_size};
    if (ar.Remaining() != 0) {
        throw RecordError("meta record has bytes past its end");
    }

    // The stages are stored twice, in the runtime info and in the Info, and each copy passed its
    // range check alone. Later code may go by either, so they have to agree.
    if (spec.runtime_info.hw_stage != info.stage || spec.runtime_info.stage != info.l_stage) {
        throw RecordError("runtime info of another stage");
    }
    // The key is worked out again from the program hash and permutation index, so a record whose
    // parts belong to different programs is refused.
    if (out.stage_key != StageKeyOf(info.pgm_hash, out.permutation_index)) {
        throw RecordError("stored stage key is not the program's");
    }
    // Comes after the stage comparison, which proves that vs_info is the part of hw_info in use.
    if (info.stage == Shader::HwStage::Vs && spec.runtime_info.hw_info.vs_info.motion_output != 0) {
        throw RecordError("motion permutations are not taken from the cache");
    }
    // The specialization keeps a pointer to the caller's info, so that object must stay in place
    // for as long as spec uses it.
    spec.info = &info;
    return out;
}

} // namespace Vulkan
