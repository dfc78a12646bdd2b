#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "shader_recompiler/frontend/decode.h"
#include "shader_recompiler/specialization.h"
#include "video_core/amdgpu/resource.h"

namespace Shader {

namespace {

bool Is32BitFormat(u32 data_format) {
    return data_format == 4 || data_format == 11 || data_format == 13 || data_format == 14;
}

/// The number conversion the shader applies to a buffer or image of these formats.
u32 NumberConversionOf(u32 number_format, u32 data_format) {
    switch (number_format) {
    case 0:
        return Is32BitFormat(data_format) ? 6 : 0;
    case 2:
        return 1;
    case 3:
        return 2;
    case 6:
        if (data_format == 1 || data_format == 3 || data_format == 10) {
            return 4;
        }
        if (data_format == 2 || data_format == 5 || data_format == 12) {
            return 5;
        }
        return 0;
    default:
        return 0;
    }
}

std::array<u8, 4> SelectBytes(AmdGpu::CompMapping mapping) {
    return {static_cast<u8>(mapping.r), static_cast<u8>(mapping.g), static_cast<u8>(mapping.b),
            static_cast<u8>(mapping.a)};
}

/// The image number format as the shader reads it.
u32 EffectiveImageNumberFormat(u32 number_format, u32 data_format) {
    switch (number_format) {
    case 0:
        return Is32BitFormat(data_format) ? 4 : 0;
    case 10:
        return 0;
    case 3:
    case 6:
        return 5;
    case 7:
        return data_format == 1 ? 4 : 7;
    case 2:
        return 4;
    case 9:
        return data_format >= 38 && data_format <= 40 ? 0 : 9;
    default:
        return number_format;
    }
}

// What each element builder reads of its descriptor, for SpecializationReads:
// keep these beside the builders. A V#: every bit but its address (word 0 and
// the address bits of word 1) and its record count, of which only whether it
// is 0 (its validity). The type is read by GetSharp, stride, swizzle, formats
// and selects by MakeBuffer.
constexpr std::array<u32, 4> kBufferReads{0, ~AmdGpu::Buffer::Fields::BaseAddressHi.Mask(), 0, ~0u};

/// An S#'s bits that its element reads (in the constructor): its two flags.
/// The fix-ups of GetSharp change other fields only, and an S# of all zeros,
/// whose element is 0 whatever it is, has both flags clear.
constexpr std::array<u32, 4> kSamplerReads{
    AmdGpu::Sampler::Fields::ForceUnnormalized.Mask() | AmdGpu::Sampler::Fields::ForceDegamma.Mask(), 0, 0, 0};

/// A T#'s bits that GetSharp and MakeImage read: its formats (the null image
/// of a depth resource by the data format), its type, the selects of a
/// written image and the mip levels of a mip-fallback one (which AdvanceBindings
/// reads of every such image, valid or not). Its address only by validity.
std::array<u32, 8> ImageReads(const ImageResource& desc) {
    using F = AmdGpu::Image::Fields;
    u32 word3 = F::Type.Mask();
    if (desc.is_written) {
        word3 |= F::DstSelX.Mask() | F::DstSelY.Mask() | F::DstSelZ.Mask() | F::DstSelW.Mask();
    }
    if (desc.mip_fallback == 1) {
        word3 |= F::BaseLevel.Mask() | F::LastLevel.Mask();
    }
    return {0, F::DataFormat.Mask() | F::NumFormat.Mask(), 0, word3, 0, 0, 0, 0};
}

BufferSpecialization MakeBuffer(const BufferResource& desc, const AmdGpu::Buffer& sharp) {
    BufferSpecialization spec;
    spec.word0 = sharp.GetStride() & 0x3FFF;
    if (desc.is_formatted) {
        spec.word0 |= 1u << 14;
    }
    if (sharp.SwizzleEnabled()) {
        spec.word0 |= 1u << 15;
    }
    const u32 dfmt = static_cast<u32>(sharp.GetDataFmt());
    const u32 nfmt = static_cast<u32>(sharp.GetNumberFmt());
    if (desc.is_formatted) {
        spec.word0 |= (RemapDataFormat(dfmt) & 0x3F) << 16;
        spec.word0 |= (RemapNumberFormat(nfmt, dfmt) & 0xF) << 22;
        spec.dst_select = SelectBytes(AmdGpu::RemapForDataFormat(sharp.GetDataFmt(), sharp.DstSelect()));
        spec.num_conversion = NumberConversionOf(nfmt, dfmt);
    }
    if (sharp.SwizzleEnabled()) {
        spec.word0 |= (AmdGpu::Buffer::Fields::IndexStride.Get(sharp.words) & 3) << 26;
        spec.word0 |= (AmdGpu::Buffer::Fields::ElementSize.Get(sharp.words) & 3) << 28;
    }
    return spec;
}

ImageSpecialization MakeImage(const ImageResource& desc, const AmdGpu::Image& sharp) {
    ImageSpecialization spec;
    u32 type = static_cast<u32>(sharp.GetType());
    const bool cube = type == 11;
    if (cube) {
        type = 13;
    }
    if (!desc.is_array) {
        type = type == 12 ? 8 : type == 13 ? 9 : type == 15 ? 14 : type;
    }
    spec.type = type;
    const u32 dfmt = static_cast<u32>(sharp.GetDataFmt());
    const u32 nfmt = static_cast<u32>(sharp.GetNumberFmt());
    const u32 effective = EffectiveImageNumberFormat(nfmt, dfmt);
    spec.is_integer = effective == 4 || effective == 5;
    spec.is_storage = desc.is_written;
    spec.is_cube = cube;
    spec.is_srgb = !desc.is_written && effective == 9;
    if (desc.is_written) {
        spec.dst_select = SelectBytes(sharp.DstSelect());
    }
    if (nfmt == 9 && dfmt == 40) {
        spec.num_conversion = 7;
    } else if (nfmt == 10) {
        spec.num_conversion = 3;
    } else {
        spec.num_conversion = NumberConversionOf(nfmt, dfmt);
    }
    spec.num_mips = desc.mip_fallback == 1
                        ? sharp.LastLevel() - std::min(sharp.BaseLevel(), sharp.LastLevel()) + 1
                        : 1;
    return spec;
}

/// The number class and selects a vertex attribute's V# gives the vertex
/// input; left zero when the V# holds no records.
VsAttribSpecialization MakeVsAttrib(const std::array<u32, 4>& words, u8 instance_mode,
                                    const RuntimeInfo& runtime_info) {
    VsAttribSpecialization spec;
    const AmdGpu::Buffer sharp{words};
    if (sharp.NumRecords() == 0) {
        return spec;
    }
    const auto& vs = runtime_info.sw_info.vs_info;
    spec.step_rate = instance_mode == 0   ? 0
                     : instance_mode == 1 ? static_cast<s32>(vs.step_rate_0)
                     : instance_mode == 2 ? static_cast<s32>(vs.step_rate_1)
                                          : 1;
    const u32 dfmt = static_cast<u32>(sharp.GetDataFmt());
    switch (static_cast<u32>(sharp.GetNumberFmt())) {
    case 0:
        spec.num_class = Is32BitFormat(dfmt) ? 2 : 0;
        break;
    case 2:
    case 4:
        spec.num_class = 2;
        break;
    case 3:
    case 5:
    case 6:
        spec.num_class = 1;
        break;
    case 7:
        spec.num_class = dfmt == 1 ? 2 : 0;
        break;
    default:
        spec.num_class = 0;
        break;
    }
    spec.dst_select = SelectBytes(AmdGpu::RemapForDataFormat(sharp.GetDataFmt(), sharp.DstSelect()));
    return spec;
}

void SetBit(std::bitset<StageSpecialization::kMaxBitSet>& bits, size_t index) {
    if (index >= StageSpecialization::kMaxBitSet) {
        throw std::out_of_range("bitset set argument out of range");
    }
    bits.set(index);
}

} // namespace

SpecializationReads::Layout SpecializationReads::Layout::Of(const Info& info, size_t table_words) {
    Layout layout;
    layout.words = table_words;
    // Only the table's size is read of it: where each recipe can be located.
    const std::vector<u32> sized(table_words, 0);
    const std::span<const u32> table{sized};
    std::vector<u32> masks(table_words, 0);
    std::vector<u32> zero_tested(table_words, 0);
    const auto read = [&](std::vector<u32>& into, const auto& fetch, const auto& reads) {
        for (size_t i = 0; i < reads.size() && i < fetch.NumWords; ++i) {
            if ((fetch.flatbuf_word_mask >> i) & 1) {
                into[fetch.flatbuf_off_dw[i]] |= reads[i];
            }
        }
    };
    using ImageFields = AmdGpu::Image::Fields;
    for (const BufferResource& desc : info.buffers) {
        // A V# that cannot be located is the null buffer whatever the table.
        if (desc.Located<4>(table)) {
            read(masks, desc, kBufferReads);
            read(zero_tested, desc, std::array<u32, 4>{0, 0, ~0u, 0});
        }
    }
    for (const ImageResource& desc : info.images) {
        if (desc.is_r128 ? desc.Located<4>(table) : desc.Located<8>(table)) {
            std::array<u32, 8> reads = ImageReads(desc);
            reads[1] |= ImageFields::BaseAddressHi.Mask();
            read(masks, desc, std::span<const u32>{reads.data(), desc.is_r128 ? 4u : 8u});
            read(zero_tested, desc, std::array<u32, 1>{~0u});
        }
    }
    for (const FMaskResource& desc : info.fmasks) {
        // Its four words in the table: the base address (validity), then
        // width and height.
        if (desc.flatbuf_off_dw != kNoFlatbufLocation && desc.flatbuf_off_dw + 4u <= table_words) {
            const u16 at = desc.flatbuf_off_dw;
            zero_tested[at] = ~0u;
            masks[at + 1] |= ImageFields::BaseAddressHi.Mask();
            masks[at + 2] |= 0x0FFFFFFFu;
        }
    }
    for (const SamplerResource& desc : info.samplers) {
        if (desc.Located<4>(table)) {
            read(masks, desc, kSamplerReads);
        }
    }
    if (table_words < 4) {
        return layout;
    }
    for (size_t at = 0; at < table_words; at += 4) {
        const size_t first = std::min(at, table_words - 4);
        u32 any = 0;
        for (size_t k = first; k < first + 4; ++k) {
            any |= masks[k] | zero_tested[k];
        }
        if (any != 0) {
            layout.pieces.push_back(static_cast<u32>(first));
            layout.bits.insert(layout.bits.end(), masks.begin() + first, masks.begin() + first + 4);
            layout.bits.insert(layout.bits.end(), zero_tested.begin() + first, zero_tested.begin() + first + 4);
        }
    }
    return layout;
}

void SpecializationReads::Bind(const Layout& layout_, std::span<const u32> table) {
    layout = nullptr;
    if (table.size() != layout_.words) {
        return;
    }
    layout = &layout_;
    piece_words.resize(12 * layout_.pieces.size());
    // A word of validity that is 0 must stay 0: compared as it is. One that
    // is not must stay not 0.
    for (size_t p = 0; p < layout_.pieces.size(); ++p) {
        const u32* const words = table.data() + layout_.pieces[p];
        const u32* const bits = layout_.bits.data() + 8 * p;
        u32* const out = piece_words.data() + 12 * p;
#if defined(__SSE2__)
        const auto load = [](const u32* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
        const auto store = [](u32* at, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(at), v); };
        const __m128i w = load(words);
        const __m128i tested = load(bits + 4);
        const __m128i zero = _mm_cmpeq_epi32(_mm_and_si128(w, tested), _mm_setzero_si128());
        const __m128i mask = _mm_or_si128(load(bits), _mm_and_si128(tested, zero));
        store(out, mask);
        store(out + 4, _mm_and_si128(w, mask));
        store(out + 8, _mm_andnot_si128(zero, tested));
#else
        for (size_t k = 0; k < 4; ++k) {
            const bool zero = (words[k] & bits[4 + k]) == 0;
            const u32 mask = bits[k] | (zero ? bits[4 + k] : 0u);
            out[k] = mask;
            out[4 + k] = words[k] & mask;
            out[8 + k] = zero ? 0u : bits[4 + k];
        }
#endif
    }
}

bool SpecializationReads::Same(std::span<const u32> now) const {
    if (layout == nullptr || now.size() != layout->words || layout->words < 4) {
        return false;
    }
    const std::vector<u32>& pieces = layout->pieces;
    if (pieces.empty()) {
        return true;
    }
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i* const words = reinterpret_cast<const __m128i*>(piece_words.data());
    const auto piece = [&](size_t p) {
        const __m128i n = _mm_loadu_si128(reinterpret_cast<const __m128i*>(now.data() + pieces[p]));
        const __m128i changed =
            _mm_xor_si128(_mm_and_si128(n, _mm_loadu_si128(words + 3 * p)), _mm_loadu_si128(words + 3 * p + 1));
        // Words that must not be 0 (the masks are whole words) and are.
        const __m128i missing = _mm_and_si128(_mm_cmpeq_epi32(n, zero), _mm_loadu_si128(words + 3 * p + 2));
        return _mm_or_si128(changed, missing);
    };
    const auto differs = [&](size_t p) {
        return _mm_movemask_epi8(_mm_cmpeq_epi8(piece(p), zero)) != 0xFFFF;
    };
#else
    const auto differs = [&](size_t p) {
        const u32* const w = piece_words.data() + 12 * p;
        u32 differ = 0;
        for (size_t k = 0; k < 4; ++k) {
            const u32 n = now[pieces[p] + k];
            differ |= (n & w[k]) ^ w[4 + k];
            differ |= n == 0 ? w[8 + k] : 0u;
        }
        return differ != 0;
    };
#endif
    // The piece a table differed in last is where another one of a
    // different specialisation most likely differs too: tried first.
    const size_t hint = differed < pieces.size() ? differed : 0;
    if (differs(hint)) {
        return false;
    }
#if defined(__SSE2__)
    // Then all of them, two pieces a step, ORed apart.
    __m128i wide = zero;
    __m128i other = zero;
    size_t p = 0;
    for (; p + 2 <= pieces.size(); p += 2) {
        wide = _mm_or_si128(wide, piece(p));
        other = _mm_or_si128(other, piece(p + 1));
    }
    if (p < pieces.size()) {
        wide = _mm_or_si128(wide, piece(p));
    }
    wide = _mm_or_si128(wide, other);
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(wide, zero)) == 0xFFFF) {
        return true;
    }
#endif
    for (size_t q = 0; q < pieces.size(); ++q) {
        if (differs(q)) {
            differed = static_cast<u32>(q);
            return false;
        }
    }
    return true;
}

bool SameVsAttribReads(const std::array<u32, 4>& a, const std::array<u32, 4>& b) {
    // MakeVsAttrib reads the record count (whether it is 0), the formats and
    // selects; the key's vertex formats word 3.
    return ((a[1] ^ b[1]) & kBufferReads[1]) == 0 && a[3] == b[3] && (a[2] != 0) == (b[2] != 0);
}

u32 RemapNumberFormat(u32 number_format, u32 data_format) {
    switch (number_format) {
    case 0:
        return Is32BitFormat(data_format) ? 4 : 0;
    case 2:
        return 4;
    case 3:
    case 6:
        return 5;
    case 7:
        return data_format == 1 ? 4 : 7;
    default:
        return number_format;
    }
}

u32 RemapDataFormat(u32 data_format) {
    return data_format == 7 ? 6 : data_format == 8 ? 9 : data_format;
}

StageSpecialization::StageSpecialization(const Info& info_, RuntimeInfo runtime_info_,
                                         const Profile&, Backend::Bindings start_)
    : info{&info_}, runtime_info{runtime_info_}, start{start_} {
    // A fetch shader that cannot be parsed now gives no fetch data: the
    // specialization then differs from the compiled one, whose recompilation
    // reports the failure.
    try {
        fetch_shader_data = Gcn::ParseFetchShader(info_);
    } catch (const Gcn::UndecodableShader&) {
        fetch_shader_data.reset();
    }
    if (info_.l_stage == SwStage::Vertex && fetch_shader_data) {
        for (const Gcn::VertexAttribute& attribute : fetch_shader_data->attributes) {
            vs_attribs.push_back(MakeVsAttrib(Gcn::ReadAttributeSharp(info_, attribute),
                                              attribute.instance_data, runtime_info));
        }
    }
    size_t bit = 0;
    for (const BufferResource& desc : info_.buffers) {
        const AmdGpu::Buffer sharp = desc.GetSharp(info_);
        buffers.emplace_back();
        if (sharp.NumRecords() != 0) {
            SetBit(bitset, bit);
            buffers.back() = MakeBuffer(desc, sharp);
        }
        ++bit;
    }
    for (const ImageResource& desc : info_.images) {
        const AmdGpu::Image sharp = desc.GetSharp(info_);
        images.emplace_back();
        if ((u64{sharp.words[0]} | u64{sharp.words[1]} << 32) & ((u64{1} << 38) - 1)) {
            SetBit(bitset, bit);
            images.back() = MakeImage(desc, sharp);
        }
        ++bit;
    }
    const std::span<const u32> table = info_.FlatTable();
    for (const FMaskResource& desc : info_.fmasks) {
        fmasks.emplace_back();
        if (desc.flatbuf_off_dw != kNoFlatbufLocation && desc.flatbuf_off_dw + 4u <= table.size()) {
            const u32* words = table.data() + desc.flatbuf_off_dw;
            const u64 base = (u64{words[0]} | u64{words[1]} << 32) & ((u64{1} << 38) - 1);
            if (base != 0) {
                SetBit(bitset, bit);
                fmasks.back().width = words[2] & 0x3FFF;
                fmasks.back().height = (words[2] >> 14) & 0x3FFF;
            }
        }
        ++bit;
    }
    for (const SamplerResource& desc : info_.samplers) {
        const AmdGpu::Sampler sharp = desc.GetSharp(info_);
        SamplerSpecialization spec;
        if ((sharp.words[0] | sharp.words[1] | sharp.words[2] | sharp.words[3]) != 0) {
            spec.flags = static_cast<u8>(((sharp.words[0] >> 15) & 1) | ((sharp.words[0] >> 20) & 1) << 1);
        }
        samplers.push_back(spec);
    }
    // The tessellation constants are compiled in as immediates: their
    // strides and base take part in the match. A program compiled before has
    // the buffer's location; one that cannot be read now gives the fields of
    // no compiled permutation, so the recompilation reports it.
    const bool tessellation =
        info_.l_stage == SwStage::TessellationControl || info_.l_stage == SwStage::TessellationEval;
    if (tessellation && info_.tess_consts_dword_offset >= 0) {
        TessellationDataConstantBuffer constants{};
        try {
            info_.ReadTessConstantBuffer(constants);
        } catch (const Gcn::UndecodableShader&) {
            constants.words.fill(~0u);
        }
        if (info_.l_stage == SwStage::TessellationEval) {
            runtime_info.sw_info.tes_info.output_cp_stride = constants.words[1];
        } else {
            auto& tcs = runtime_info.sw_info.tcs_info;
            tcs.output_cp_stride = constants.words[1];
            tcs.ls_stride = constants.words[0];
            tcs.hs_output_base = constants.words[3];
        }
    }
}

bool StageSpecialization::operator==(const StageSpecialization& other) const {
    if (info == nullptr) {
        return false;
    }
    if (vs_attribs.size() != other.vs_attribs.size()) {
        return false;
    }
    for (size_t i = 0; i < vs_attribs.size(); ++i) {
        const auto& a = vs_attribs[i];
        const auto& b = other.vs_attribs[i];
        if (a.step_rate != b.step_rate || a.num_class != b.num_class || a.dst_select != b.dst_select) {
            return false;
        }
    }
    if (!(runtime_info == other.runtime_info)) {
        return false;
    }
    if (fetch_shader_data.has_value() != other.fetch_shader_data.has_value()) {
        return false;
    }
    if (fetch_shader_data) {
        const auto& a = *fetch_shader_data;
        const auto& b = *other.fetch_shader_data;
        if (a.attributes.size() != b.attributes.size() ||
            a.vertex_offset_sgpr != b.vertex_offset_sgpr ||
            a.instance_offset_sgpr != b.instance_offset_sgpr) {
            return false;
        }
        for (size_t i = 0; i < a.attributes.size(); ++i) {
            if (std::memcmp(&a.attributes[i], &b.attributes[i], 6) != 0) {
                return false;
            }
        }
    }
    if (fmasks.size() != other.fmasks.size()) {
        return false;
    }
    for (size_t i = 0; i < fmasks.size(); ++i) {
        if (!(fmasks[i] == other.fmasks[i])) {
            return false;
        }
    }
    // A program that reads user data takes them from the push slots after
    // those of the stages bound before it: its code depends on where they
    // start, with or without resources.
    if (info->ud_mask != 0 && start.next_user_data != other.start.next_user_data) {
        return false;
    }
    if (bitset.none() && other.bitset.none()) {
        return true;
    }
    if (!(start == other.start)) {
        return false;
    }
    for (size_t i = 0; i < buffers.size() && i < other.buffers.size(); ++i) {
        if (!other.bitset.test(i)) {
            continue;
        }
        const BufferSpecialization& a = buffers[i];
        const BufferSpecialization& b = other.buffers[i];
        if ((a.word0 & 0xFFFF) != (b.word0 & 0xFFFF)) {
            return false;
        }
        if (a.Formatted() && (((a.word0 ^ b.word0) & 0x03FF0000) != 0 ||
                              a.dst_select != b.dst_select || a.num_conversion != b.num_conversion)) {
            return false;
        }
        if (a.Swizzled() && ((a.word0 ^ b.word0) & 0x3C000000) != 0) {
            return false;
        }
    }
    for (size_t j = 0; j < images.size() && j < other.images.size(); ++j) {
        if (other.bitset.test(buffers.size() + j) && !(images[j] == other.images[j])) {
            return false;
        }
    }
    if (samplers.empty()) {
        return true;
    }
    return samplers.size() == other.samplers.size() &&
           std::memcmp(samplers.data(), other.samplers.data(), samplers.size()) == 0;
}

} // namespace Shader
