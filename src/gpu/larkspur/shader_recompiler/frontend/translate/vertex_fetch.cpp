// The fetch-shader call. A vertex shader calls its fetch shader with
// s_swappc_b64; the host pipeline declares the attributes as vertex inputs
// instead, so the call becomes reads of those inputs, converted and swizzled
// as the buffer descriptor says, written to the VGPRs the fetch shader's loads
// would have filled.

#include <filesystem>
#include <span>

#include <fmt/format.h>

#include "common/fs/io_file.h"
#include "common/fs/path_util.h"
#include "common/logging/log.h"
#include "common/settings.h"
#include "platform/signal_safe.h"
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/ir/number_conversion.h"

namespace Shader::Gcn {

namespace {

using AmdGpu::DataFormat;
using AmdGpu::NumberConversion;
using AmdGpu::NumberFormat;

// Picks the conversion the shader applies on top of what the host input delivers; None passes the
// value through as read. The choice has to agree with the formats the pipeline declares for these
// inputs, or a value would be converted twice or not at all.
NumberConversion ReadConversion(NumberFormat nf, DataFormat df) {
    switch (nf) {
    case NumberFormat::Unorm:
        return df == DataFormat::Format32 || df == DataFormat::Format32_32 ||
                       df == DataFormat::Format32_32_32 || df == DataFormat::Format32_32_32_32
                   ? NumberConversion::Uint32ToUnorm
                   : NumberConversion::None;
    case NumberFormat::Uscaled:
        return NumberConversion::UintToUscaled;
    case NumberFormat::Sscaled:
        return NumberConversion::SintToSscaled;
    // The scale of a signed normalized value depends on the component width, so 8 and 16 bits have
    // separate conversions. Formats outside the two lists, packed ones included, pass through
    // unchanged.
    case NumberFormat::SnormNz:
        if (df == DataFormat::Format8 || df == DataFormat::Format8_8 ||
            df == DataFormat::Format8_8_8_8) {
            return NumberConversion::Sint8ToSnormNz;
        }
        if (df == DataFormat::Format16 || df == DataFormat::Format16_16 ||
            df == DataFormat::Format16_16_16_16) {
            return NumberConversion::Sint16ToSnormNz;
        }
        return NumberConversion::None;
    default:
        return NumberConversion::None;
    }
}

/// The index of a select in (0.0, 1.0, 0.0, 0.0, x, y, z, w).
size_t ShuffleIndex(u32 select) {
    // Selects 2 and 3 fall back to index 0 and so read as 0.0, which keeps the result among 0, 1
    // and 4 to 7.
    return select == 1 || (select >= 4 && select <= 7) ? select : 0;
}

void DumpFetchShader(const Info& info, const FetchShaderData& data) {
    const std::filesystem::path folder =
        Common::FS::GetUserPath(Common::FS::PathType::ShaderDir) / "dumps";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    std::vector<u8> bytes(data.size);
    // Needs info.fetch_shader_sgpr_base, which EmitFetch stores before it parses.
    const u64 address = GetFetchShaderCode(info, info.fetch_shader_sgpr_base);
    if (!Platform::SafeRead(address, bytes.data(), bytes.size())) {
        return; // the parse has just read these bytes; they went away since
    }
    // The name comes from the hash of the vertex shader, padded to 16 digits: hash 0x1234 gives
    // vs_0x0000000000001234.fetch.bin.
    const Common::FS::IOFile file{folder / fmt::format("vs_{:#018x}.fetch.bin", info.pgm_hash),
                                  Common::FS::FileAccessMode::Create,
                                  Common::FS::FileType::BinaryFile};
    file.WriteRaw(bytes.data(), bytes.size());
}

} // namespace

void Translator::EmitFetch(const GcnInst& inst) {
    info.has_fetch_shader = true;
    // The parser receives nothing but info, so the SGPR that holds the call target has to be
    // recorded there first.
    info.fetch_shader_sgpr_base = inst.src[0].code;
    fetch_data = ParseFetchShader(info);
    if (!fetch_data) {
        throw UntranslatableShader("The fetch shader could not be parsed");
    }
    if (EmulatorSettingsImpl::IsDumpShaders()) {
        DumpFetchShader(info, *fetch_data);
    }
    for (const VertexAttribute& attribute : fetch_data->attributes) {
        // Word 3 of the V# holds four 3-bit selects from bit 0, the number format at bit 12 and
        // the data format at bit 15. For example, 0x77FAC gives selects 4, 5, 6, 7, number format
        // 7 and data format 14. These bits are read at translation time and shape the emitted
        // code, so a descriptor with another format or swizzle needs another translation.
        const u32 format = ReadAttributeSharp(info, attribute)[3];
        const auto df = static_cast<DataFormat>((format >> 15) & 0xF);
        const auto nf = static_cast<NumberFormat>((format >> 12) & 0x7);

        const auto param =
            static_cast<IR::Attribute>(static_cast<u64>(IR::Attribute::Param0) + attribute.semantic);
        // Semantic 31 is Param31, the last parameter; 32 would already name ClipDistance. The
        // check comes before the first use of param.
        if (attribute.semantic > 31) {
            throw UntranslatableShader("The fetch shader loads more than 32 attributes");
        }
        const IR::Value read = ir.CompositeConstruct(
            ir.GetAttribute(param, 0), ir.GetAttribute(param, 1), ir.GetAttribute(param, 2),
            ir.GetAttribute(param, 3));
        // Conversion comes before the swizzle, so the constants 0.0 and 1.0 that a select may pick
        // are not converted themselves.
        const IR::Value value =
            IR::ApplyReadNumberConversionVec4(ir, read, ReadConversion(nf, df));

        std::array<u32, 4> selects{format & 7, (format >> 3) & 7, (format >> 6) & 7,
                                   (format >> 9) & 7};
        // A one-component format has no w, so a select of w reads x instead: selects 7, 0, 0, 1
        // become 4, 0, 0, 1.
        if (df == DataFormat::Format8 || df == DataFormat::Format16 || df == DataFormat::Format32) {
            for (u32& s : selects) {
                s = s == 7 ? 4 : s;
            }
        }
        // For these packed formats the selects change places: 4, 5, 6, 7 becomes 6, 5, 4, 7 for
        // 11_11_10 and 7, 6, 5, 4 for 10_10_10_2.
        if (df == DataFormat::Format11_11_10) {
            selects = {selects[2], selects[1], selects[0], selects[3]};
        } else if (df == DataFormat::Format10_10_10_2) {
            selects = {selects[3], selects[2], selects[1], selects[0]};
        }
        const IR::Value constants = ir.CompositeConstruct(ir.Imm32(0.0f), ir.Imm32(1.0f),
                                                          ir.Imm32(0.0f), ir.Imm32(0.0f));
        // The shuffle numbers the components of both vectors in one row: 0 to 3 are the constants,
        // 4 to 7 the converted x to w.
        const IR::Value swizzled =
            ir.CompositeShuffle(constants, value, ShuffleIndex(selects[0]),
                                ShuffleIndex(selects[1]), ShuffleIndex(selects[2]),
                                ShuffleIndex(selects[3]));
        // An attribute at v252 still fits, as it ends at v255; one at v253 fails the shader.
        if (attribute.dest_vgpr + 4u > IR::NumVectorRegs) {
            throw UntranslatableShader("Vertex attribute {} writes v{} to v{}, past v255",
                                       attribute.semantic, attribute.dest_vgpr,
                                       attribute.dest_vgpr + 3u);
        }
        // Four registers are written whatever the component count of the format. Where the ranges
        // of two attributes overlap, the later one in the list wins.
        for (u32 i = 0; i < 4; ++i) {
            ir.SetVectorReg(static_cast<IR::VectorReg>(attribute.dest_vgpr + i),
                            IR::F32{ir.CompositeExtract(swizzled, i)});
        }
    }
}

} // namespace Shader::Gcn
