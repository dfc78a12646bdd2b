#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include <fmt/format.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/assert.h"
#include "common/fs/io_file.h"
#include "common/fs/path_util.h"
#include "common/logging/log.h"
#include "common/settings.h"
#include "common/thread.h"
#include "platform/environment.h"
#include "runtime/fault/fault.h"
#include "runtime/memory/memory_services.h"
#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/frontend/decode.h"
#include "shader_recompiler/motion_vectors.h"
#include "shader_recompiler/recompiler.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/cache_storage.h"
#include "video_core/renderer_vulkan/device/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/device/vk_shader_util.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_serialization.h"
#include "video_core/renderer_vulkan/pipelines/vk_shader_profile.h"
#include "video_core/renderer_vulkan/presenter/vk_frame_stats.h"

namespace AmdGpu {

namespace {
bool HasMagic(const u32* at) {
    // "OrbShdr": the word 0x5362724F, then 0x72646853 at byte offset 3.
    u32 second;
    std::memcpy(&second, reinterpret_cast<const u8*>(at) + 3, 4);
    return at[0] == 0x5362724F && second == 0x72646853;
}
} // namespace

const u32* SearchBinaryInfo(const u32* code) {
    return SearchBinaryInfo(code, ~u64{0});
}

const u32* SearchBinaryInfo(const u32* code, u64 readable) {
    // The magic takes the 7 bytes from its dword; the record's words up to
    // the hash (bytes 16 to 23) are read by the callers.
    constexpr u64 kRecordBytes = 24;
    const auto fits = [readable](u64 dword) {
        return readable >= kRecordBytes && dword <= (readable - kRecordBytes) / 4;
    };
    if (fits(1) && code[0] == 0xBEEB03FF) {
        const u64 named = u64{code[1]} * 2 + 2;
        if (fits(named) && HasMagic(code + named)) {
            return code + named;
        }
    }
    for (u32 i = 0; i < 16384 && fits(i); ++i) {
        if (HasMagic(code + i)) {
            return code + i;
        }
    }
    return nullptr;
}

} // namespace AmdGpu

namespace Vulkan {

namespace {

using Shader::HwStage;
using Shader::SwStage;

// Register dword indices.
namespace Reg {
constexpr u32 DbRenderOverride = 0xA003;
constexpr u32 DbZInfo = 0xA010;
constexpr u32 DbStencilInfo = 0xA011;
constexpr u32 DbZReadBase = 0xA012;
constexpr u32 DbStencilReadBase = 0xA013;
constexpr u32 CbTargetMask = 0xA08E;
constexpr u32 CbShaderMask = 0xA08F;
constexpr u32 SpiPsInputCntl0 = 0xA191;
constexpr u32 SpiPsInputEna = 0xA1B3;
constexpr u32 SpiPsInputAddr = 0xA1B4;
constexpr u32 SpiPsInControl = 0xA1B6;
constexpr u32 SpiBarycCntl = 0xA1B8;
constexpr u32 SpiShaderZFormat = 0xA1C4;
constexpr u32 SpiShaderColFormat = 0xA1C5;
constexpr u32 CbBlend0Control = 0xA1E0;
constexpr u32 CbColorControl = 0xA202;
constexpr u32 DbShaderControl = 0xA203;
constexpr u32 PaClClipCntl = 0xA204;
constexpr u32 PaSuScModeCntl = 0xA205;
constexpr u32 PaClVsOutCntl = 0xA207;
constexpr u32 VgtGsMode = 0xA290;
constexpr u32 VgtGsOutPrimType = 0xA29B;
constexpr u32 VgtInstanceStepRate0 = 0xA2A8;
constexpr u32 VgtInstanceStepRate1 = 0xA2A9;
constexpr u32 VgtEsgsRingItemsize = 0xA2AB;
constexpr u32 VgtGsMaxVertOut = 0xA2CE;
constexpr u32 VgtShaderStagesEn = 0xA2D5;
constexpr u32 VgtLsHsConfig = 0xA2D6;
constexpr u32 VgtGsVertItemsize = 0xA2D7;
constexpr u32 VgtTfParam = 0xA2DB;
constexpr u32 VgtGsInstanceCnt = 0xA2E4;
constexpr u32 VgtStrmoutConfig = 0xA2E5;
constexpr u32 PaScAaConfig = 0xA2F8;
constexpr u32 VgtPrimitiveType = 0xC242;
} // namespace Reg

/// The first register of each hardware stage's program block (PGM_LO, PGM_HI,
/// RSRC1, RSRC2, then 16 user-data registers), by `Shader::HwStage` 0 to 5.
constexpr std::array<u32, 6> kStageBase{0x2C08, 0x2C48, 0x2C88, 0x2CC8, 0x2D08, 0x2D48};

/// The registers the selection of a draw of a vertex and a pixel program
/// reads, as runs {first, count}: those named above that such a draw reads
/// (with the few unread ones between them in the pixel input and colour
/// control blocks, so that the runs are long), the blend controls, the
/// colour targets' first six registers, and both stages' program blocks.
/// Every register such a selection reads must lie in a run (a test fills
/// every register outside the runs with noise). The last bind compares the
/// runs but the stages' user data (kVsPsComparedRuns): what the selection
/// reads through the user data (the flat tables, fetch shaders and fetched
/// V#s) it compares on its own.
constexpr std::array<std::pair<u32, u32>, 20> kVsPsRegisterRuns{{
    {Reg::DbRenderOverride, 1},
    {Reg::DbZInfo, 4},  // to DB_STENCIL_READ_BASE
    {Reg::CbTargetMask, 2},  // and CB_SHADER_MASK
    {Reg::SpiPsInputCntl0, Reg::SpiShaderColFormat - Reg::SpiPsInputCntl0 + 1},
    {Reg::CbBlend0Control, 8},
    {Reg::CbColorControl, Reg::PaClVsOutCntl - Reg::CbColorControl + 1},
    {Reg::VgtInstanceStepRate0, 2},
    {Reg::VgtShaderStagesEn, 1},
    {Reg::PaScAaConfig, 1},
    // Of each colour target: BASE, PITCH, SLICE, VIEW, INFO and ATTRIB.
    {AmdGpu::Reg::CbColor0Base + 0 * AmdGpu::Reg::CbColorStride, 6},
    {AmdGpu::Reg::CbColor0Base + 1 * AmdGpu::Reg::CbColorStride, 6},
    {AmdGpu::Reg::CbColor0Base + 2 * AmdGpu::Reg::CbColorStride, 6},
    {AmdGpu::Reg::CbColor0Base + 3 * AmdGpu::Reg::CbColorStride, 6},
    {AmdGpu::Reg::CbColor0Base + 4 * AmdGpu::Reg::CbColorStride, 6},
    {AmdGpu::Reg::CbColor0Base + 5 * AmdGpu::Reg::CbColorStride, 6},
    {AmdGpu::Reg::CbColor0Base + 6 * AmdGpu::Reg::CbColorStride, 6},
    {AmdGpu::Reg::CbColor0Base + 7 * AmdGpu::Reg::CbColorStride, 6},
    {Reg::VgtPrimitiveType, 1},
    {kStageBase[static_cast<u32>(HwStage::Fs)], 20},
    {kStageBase[static_cast<u32>(HwStage::Vs)], 20},
}};
/// The runs the last bind compares: each stage's program block without its
/// 16 user-data registers (PGM_LO, PGM_HI, RSRC1, RSRC2).
constexpr auto kVsPsComparedRuns = [] {
    auto runs = kVsPsRegisterRuns;
    for (auto& [first, count] : runs) {
        if (first == kStageBase[static_cast<u32>(HwStage::Fs)] ||
            first == kStageBase[static_cast<u32>(HwStage::Vs)]) {
            count = 4;
        }
    }
    return runs;
}();
constexpr u32 kVsPsComparedRegisters = [] {
    u32 total = 0;
    for (const auto& run : kVsPsComparedRuns) {
        total += run.second;
    }
    return total;
}();

/// Copies the compared runs' registers to `out`.
void CopyVsPsRegisters(const AmdGpu::Regs& regs, u32* out) {
    for (const auto& [first, count] : kVsPsComparedRuns) {
        std::memcpy(out, &regs.reg_array[first], 4 * count);
        out += count;
    }
}

/// Where each compared run's copy starts in the copy of all of them.
constexpr std::array<u32, kVsPsComparedRuns.size()> kVsPsRunCopies = [] {
    std::array<u32, kVsPsComparedRuns.size()> at{};
    u32 total = 0;
    for (size_t i = 0; i < at.size(); ++i) {
        at[i] = total;
        total += kVsPsComparedRuns[i].second;
    }
    return at;
}();

/// A register of the compared runs, or four in a row, and its place in the
/// copy.
struct RegisterPiece {
    u32 reg = 0;
    u32 copy = 0;
};

/// How many pieces a compared run of `count` registers gives: pieces of four
/// (`wide`) of a run of four or more, its last piece overlapping the one
/// before where its length is not a multiple of four; single registers of a
/// shorter run.
constexpr u32 RunPieces(u32 count, bool wide) {
    if (wide) {
        return count >= 4 ? (count + 3) / 4 : 0;
    }
    return count < 4 ? count : 0;
}
template <bool wide>
constexpr auto MakeRegisterPieces() {
    constexpr size_t total = [] {
        size_t sum = 0;
        for (const auto& run : kVsPsComparedRuns) {
            sum += RunPieces(run.second, wide);
        }
        return sum;
    }();
    std::array<RegisterPiece, total> pieces{};
    size_t n = 0;
    for (size_t r = 0; r < kVsPsComparedRuns.size(); ++r) {
        const auto [first, count] = kVsPsComparedRuns[r];
        for (u32 k = 0; k < RunPieces(count, wide); ++k) {
            const u32 at = wide ? std::min(4 * k, count - 4) : k;
            pieces[n++] = {first + at, kVsPsRunCopies[r] + at};
        }
    }
    return pieces;
}
constexpr auto kVsPsWidePieces = MakeRegisterPieces<true>();
constexpr auto kVsPsNarrowPieces = MakeRegisterPieces<false>();

/// Whether the compared runs' registers differ from their copy. The pieces
/// are compared in a loop over their table, two a step ORed apart, so that
/// each pair of loads is used as it arrives (laid out in line, the compiler
/// loaded all of them first and kept most on the stack).
bool VsPsRegistersDiffer(const AmdGpu::Regs& regs, const u32* copy) {
    const u32* const live = regs.reg_array.data();
    u32 narrow = 0;
    for (const RegisterPiece& piece : kVsPsNarrowPieces) {
        narrow |= live[piece.reg] ^ copy[piece.copy];
    }
#if defined(__SSE2__)
    const auto differ = [&](const RegisterPiece& piece) {
        return _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(live + piece.reg)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(copy + piece.copy)));
    };
    __m128i wide = _mm_setzero_si128();
    __m128i other = _mm_setzero_si128();
    size_t i = 0;
#pragma GCC unroll 1
    for (; i + 2 <= kVsPsWidePieces.size(); i += 2) {
        wide = _mm_or_si128(wide, differ(kVsPsWidePieces[i]));
        other = _mm_or_si128(other, differ(kVsPsWidePieces[i + 1]));
    }
    if (i < kVsPsWidePieces.size()) {
        wide = _mm_or_si128(wide, differ(kVsPsWidePieces[i]));
    }
    wide = _mm_or_si128(wide, other);
    return narrow != 0 || _mm_movemask_epi8(_mm_cmpeq_epi8(wide, _mm_setzero_si128())) != 0xFFFF;
#else
    for (const RegisterPiece& piece : kVsPsWidePieces) {
        for (u32 k = 0; k < 4; ++k) {
            narrow |= live[piece.reg + k] ^ copy[piece.copy + k];
        }
    }
    return narrow != 0;
#endif
}

// Compute program registers, as indices into a queue's `ComputeProgram`.
constexpr u32 kCsNumThreadX = 7;
constexpr u32 kCsPgmLo = 12;
constexpr u32 kCsPgmRsrc1 = 18;
constexpr u32 kCsPgmRsrc2 = 19;
constexpr u32 kCsUserData0 = 64;

constexpr std::array<vk::DescriptorPoolSize, 5> kDescriptorHeapSizes{{
    {vk::DescriptorType::eUniformBuffer, 512},
    {vk::DescriptorType::eStorageBuffer, 8192},
    {vk::DescriptorType::eSampledImage, 8192},
    {vk::DescriptorType::eStorageImage, 1024},
    {vk::DescriptorType::eSampler, 1024},
}};

constexpr u32 Bits(u32 value, u32 first, u32 count) {
    return (value >> first) & ((count >= 32 ? 0u : 1u << count) - 1u);
}

u64 ProgramAddress(u32 lo, u32 hi) {
    return ((u64{lo} | u64{hi & 0xFF} << 32) << 8) & ((u64{1} << 48) - 1);
}

bool IsStageEnabled(u32 stages_en, HwStage hw) {
    switch (hw) {
    case HwStage::Fs:
    case HwStage::Vs:
        return true;
    case HwStage::Gs:
        return (stages_en >> 5) & 1;
    case HwStage::Es:
        return Bits(stages_en, 3, 2) != 0;
    case HwStage::Hs:
        return (stages_en >> 2) & 1;
    case HwStage::Ls:
        return Bits(stages_en, 0, 2) != 0;
    default:
        UNREACHABLE();
    }
}

/// Guest memory that a draw preview read was gone (a page without access):
/// the preview reports the draw as not prepared.
struct PreviewMemoryGone {};

/// The bytes from the address to the end of the guest mapping that holds it
/// (0 when none does or it cannot be read), with what the answer rests on:
/// `lasting` when the runtime's memory map (or a noted image segment, which
/// later segments do not hide) answered while no change of the map was under
/// way, so that the answer holds while the map's generation stays
/// `generation`.
struct GuestReach {
    u64 bytes = 0;
    u64 generation = 0;
    bool lasting = false;
};

GuestReach ReachOf(u64 address) {
    GuestReach reach;
    reach.generation = Runtime::Memory::MappingGeneration();
    u64 start = 0;
    u64 end = 0;
    u32 protection = 0;
    bool known = false;
    if (address == 0 || Runtime::Memory::QueryProtection(address, &start, &end, &protection,
                                                         &known) != 0 ||
        (protection & 0x11) == 0 || end <= address) {
        return reach;
    }
    reach.bytes = end - address;
    reach.lasting = known && (reach.generation & 1) == 0 &&
                    Runtime::Memory::MappingGeneration() == reach.generation;
    return reach;
}

u64 ReadableGuestBytes(u64 address) {
    return ReachOf(address).bytes;
}

/// Where the program's binary-info record lies: the search stays inside the
/// mapping that holds the program (its first `readable` bytes) and runs under
/// a recovery point, so a program at the end of its memory (or memory taken
/// away meanwhile) never faults the host. Null when there is no record; false
/// when the memory was gone. `cut` tells that the end of the mapping came
/// before the whole search span.
bool FindBinaryInfoWithin(u64 address, u64 readable, const u32*& record, bool* cut = nullptr) {
    // The search span: 16384 dwords and the last record's bytes.
    constexpr u64 kSearchBytes = 16384 * 4 + 24;
    record = nullptr;
    if (cut != nullptr) {
        *cut = readable < kSearchBytes;
    }
    if (readable == 0) {
        return false;
    }
    const u32* code = reinterpret_cast<const u32*>(address);
    return ::Runtime::Fault::RunUnderRecovery([&] { record = AmdGpu::SearchBinaryInfo(code, readable); });
}

bool FindBinaryInfo(u64 address, const u32*& record, bool* cut = nullptr) {
    return FindBinaryInfoWithin(address, ReadableGuestBytes(address), record, cut);
}

/// The code span and hash that the program at `code` has by its binary-info
/// record.
Shader::ShaderParams ParamsOfRecord(const u32* code, const u32* record,
                                    std::span<const u32> user_data) {
    u64 hash;
    std::memcpy(&hash, reinterpret_cast<const u8*>(record) + 16, 8);
    u32 length_word;
    std::memcpy(&length_word, reinterpret_cast<const u8*>(record) + 8, 4);
    // The trailer follows the code: a length that runs past it would have
    // the translation read whatever lies behind, up to the end of the memory.
    const u64 before_record = static_cast<u64>(record - code);
    return {user_data, {code, std::min<u64>(length_word >> 10, before_record)}, hash};
}

/// The program at an address whose mapping holds `readable` bytes from it:
/// its code span and hash from its binary-info record. A missing record is
/// the guest's fault. In a preview the search may meet memory that is gone:
/// PreviewMemoryGone.
Shader::ShaderParams ProgramParamsWithin(u64 address, u64 readable_bytes,
                                         std::span<const u32> user_data, bool preview = false) {
    const u32* code = reinterpret_cast<const u32*>(address);
    const u32* record = nullptr;
    bool cut = false;
    const bool readable = FindBinaryInfoWithin(address, readable_bytes, record, &cut);
    // A preview whose search the end of the memory cut short leaves the draw
    // to the command thread, which reports it.
    if (!readable || (preview && record == nullptr && cut)) {
        if (preview) {
            throw PreviewMemoryGone{};
        }
        throw GuestStateError(
            fmt::format("the program at {:#x} lies in memory that cannot be read", address));
    }
    if (record == nullptr) {
        throw GuestStateError("Shader binary info not found.");
    }
    return ParamsOfRecord(code, record, user_data);
}

/// The same over the mapping that holds the address now.
Shader::ShaderParams ProgramParams(u64 address, std::span<const u32> user_data,
                                   bool preview = false) {
    return ProgramParamsWithin(address, ReadableGuestBytes(address), user_data, preview);
}

/// A pipeline needs its vertex stage: a selection without one (no program
/// there, or none that could be used) is refused like a stage that does not
/// decode, never built with the fragment stage alone.
void RequireVertexStage(const PipelineSelection& sel) {
    const auto vertex = static_cast<size_t>(SwStage::Vertex);
    if (sel.infos[vertex] == nullptr || !sel.modules[vertex]) {
        throw GuestStateError("the draw has no vertex program");
    }
}

/// Fills the export groups of a vertex or geometry stage from PA_CL_VS_OUT_CNTL.
u32 MapOutputs(std::array<Shader::OutputMap, 3>& outputs, u32 ctl) {
    using O = Shader::Output;
    u32 groups = 0;
    const auto bit = [&](u32 b) { return ((ctl >> b) & 1) != 0; };
    if (bit(21)) {
        outputs[groups++] = {bit(16) ? O::PointSize : O::None,
                             bit(17) ? O::EdgeFlag : bit(25) ? O::GsCutFlag : O::None,
                             bit(20) ? O::KillFlag : bit(18) ? O::RenderTargetIndex : O::None,
                             bit(19) ? O::ViewportIndex : O::None};
    }
    for (u32 half = 0; half < 2; ++half) {
        if (!bit(22 + half)) {
            continue;
        }
        Shader::OutputMap& group = outputs[groups++];
        for (u32 k = 0; k < 4; ++k) {
            const u32 d = 4 * half + k;
            group[k] = bit(d)       ? static_cast<O>(static_cast<u32>(O::ClipDist0) + d)
                       : bit(8 + d) ? static_cast<O>(static_cast<u32>(O::CullDist0) + d)
                                    : O::None;
        }
    }
    return groups;
}

bool Is32BitFormat(u32 data_format) {
    return data_format == 4 || data_format == 11 || data_format == 13 || data_format == 14;
}

void LogOnceInputClamp(u32 count) {
    static std::atomic_flag logged = ATOMIC_FLAG_INIT;
    if (!logged.test_and_set()) {
        LOG_WARNING("Render.Vulkan", "SPI_PS_IN_CONTROL gives {} fragment inputs; the first 32 are used",
                    count);
    }
}

/// Whether the attribute's V# table, whose address the user data hold, lies
/// in the first 64 KiB (a null pointer): the stage set-up skips such a draw.
/// An attribute whose V# is in the user data itself (sgpr_base 104), or whose
/// address lies past them, has no such table.
bool NullAttributeTable(std::span<const u32> ud, const Shader::Gcn::VertexAttribute& attr) {
    if (attr.sgpr_base == 104 || attr.sgpr_base + 1u >= ud.size()) {
        return false;
    }
    const u64 table =
        (u64{ud[attr.sgpr_base]} | u64{ud[attr.sgpr_base + 1]} << 32) & ((u64{1} << 48) - 1);
    return table < 0x10000;
}

/// Whether a motion-draw candidate whose vertex program is `vs` is a motion
/// draw: by its first guest buffer of stride 16 and a size that looks like
/// a skinned or moving mesh (QM_OBJECT_MOTION_ALL=1: every candidate).
/// QM_MOTION_SELECT_LOG=1 prints each program's buffers with the decision,
/// once per program and buffer list.
bool DecideMotion(const Shader::Info& vs) {
    bool motion = false;
    for (const Shader::BufferResource& desc : vs.buffers) {
        if (desc.buffer_type != Shader::BufferType::Guest) {
            continue;
        }
        const AmdGpu::Buffer sharp = desc.GetSharp(vs);
        const u64 size = u64{16} * sharp.NumRecords();
        if (sharp.GetType() == 0 && sharp.GetStride() == 16 && size != 864 && size <= 16384 &&
            (size >= 640 || (size >= 96 && size % 48 == 0))) {
            motion = true;
            break;
        }
    }
    static const bool log_selection = Platform::Environment::Bit("QM_MOTION_SELECT_LOG", false);
    if (log_selection) {
        std::string buffers;
        for (const Shader::BufferResource& desc : vs.buffers) {
            if (desc.buffer_type != Shader::BufferType::Guest) {
                continue;
            }
            const AmdGpu::Buffer sharp = desc.GetSharp(vs);
            const u32 stride = sharp.GetStride();
            buffers += fmt::format(" {}/{}", u64{sharp.NumRecords()} * std::max<u32>(stride, 1), stride);
        }
        static std::mutex log_mutex;
        static std::set<std::pair<u64, std::string>> printed;
        std::scoped_lock lock{log_mutex};
        if (printed.emplace(vs.pgm_hash, buffers).second) {
            std::printf("Motion select: vs %016llx %s, buffers (size/stride):%s\n",
                        static_cast<unsigned long long>(vs.pgm_hash), motion ? "ON " : "off",
                        buffers.c_str());
            std::fflush(stdout);
        }
    }
    static const bool all = Platform::Environment::Bit("QM_OBJECT_MOTION_ALL", false);
    return motion || all;
}

} // namespace

// --- Build workers ----------------------------------------------------------

u32 PipelineCache::BuildWorkers::ThreadCount(u32 hardware_threads) {
    return std::clamp<u32>(hardware_threads / 4, 1, 4);
}

PipelineCache::BuildWorkers::BuildWorkers(std::atomic<u32>& done) : builds_done{done} {
    const u32 n = ThreadCount(std::thread::hardware_concurrency());
    std::printf("Pipelines: built in the background on %u threads\n", n);
    std::fflush(stdout);
    for (u32 i = 0; i < n; ++i) {
        threads.emplace_back([this](std::stop_token stop) { Run(stop); });
    }
}

PipelineCache::BuildWorkers::~BuildWorkers() {
    for (std::jthread& thread : threads) {
        thread.request_stop();
    }
    cv.notify_all();
    threads.clear();
}

void PipelineCache::BuildWorkers::Submit(GraphicsPipeline* pipeline) {
    {
        std::scoped_lock lock{mutex};
        queue.push_back(pipeline);
    }
    cv.notify_one();
}

void PipelineCache::BuildWorkers::Run(std::stop_token stop) {
    Common::SetCurrentThreadName("qmport:PipelineBuild");
    while (true) {
        std::unique_lock lock{mutex};
        cv.wait(lock, stop, [this] { return !queue.empty(); });
        if (stop.stop_requested()) {
            return;
        }
        GraphicsPipeline* const pipeline = queue.front();
        queue.pop_front();
        lock.unlock();
        pipeline->BuildDeferred();
        builds_done.fetch_add(1, std::memory_order_release);
    }
}

// --- The cache ---------------------------------------------------------------

bool PipelineCache::AsyncPipelines() {
    static const bool value = Platform::Environment::Bit("QM_ASYNC_PIPELINES", false);
    return value;
}

std::string PipelineCache::GetShaderName(HwStage stage, u64 hash, std::optional<u64> permutation) {
    if (permutation) {
        return fmt::format("{}_{:#018x}_{}", Shader::NameOf(stage), hash, *permutation);
    }
    return fmt::format("{}_{:#018x}", Shader::NameOf(stage), hash);
}

void PipelineCache::DumpShader(std::span<const u32> code, u64 hash, HwStage stage, u64 permutation,
                               std::string_view extension) {
    if (!EmulatorSettingsImpl::IsDumpShaders()) {
        return;
    }
    DumpShader(code, fmt::format("{}.{}", GetShaderName(stage, hash, permutation), extension));
}

void PipelineCache::DumpShader(std::span<const u32> code, std::string_view file_name) {
    if (!EmulatorSettingsImpl::IsDumpShaders()) {
        return;
    }
    const std::filesystem::path folder =
        Common::FS::GetUserPath(Common::FS::PathType::ShaderDir) / "dumps";
    std::error_code error;
    if (!std::filesystem::exists(folder, error)) {
        std::filesystem::create_directories(folder, error);
    }
    const std::filesystem::path path = folder / file_name;
    Common::FS::IOFile file{path, Common::FS::FileAccessMode::Create, Common::FS::FileType::BinaryFile};
    if (!file.IsOpen()) {
        return;
    }
    if (file.WriteSpan(code) == code.size()) {
        return;
    }
    // A full disk (or a file-size limit) must not stop the game: the cut-off
    // file goes, and the dumps after it try again.
    file.Close();
    std::filesystem::remove(path, error);
    static std::once_flag warned;
    std::call_once(warned, [&path] {
        LOG_WARNING("Render.Vulkan", "Shader dump {} could not be written; dumps that fail are skipped",
                    path.string());
    });
}

PipelineCache::PipelineCache(const Instance& instance_, Scheduler& scheduler_,
                             AmdGpu::Liverpool* liverpool_, u32 page_bits,
                             std::string_view game_serial, Storage::DataBase* store_)
    : instance{instance_}, scheduler{scheduler_}, liverpool{liverpool_},
      desc_heap{instance_, scheduler_.GetMasterSemaphore(), kDescriptorHeapSizes, 1024},
      layouts{instance_} {
    selection.regs = liverpool ? &liverpool->registers : nullptr;
    profile = BuildShaderProfile(instance, page_bits);
    if (EmulatorSettingsImpl::IsPipelineCacheEnabled() && !game_serial.empty()) {
        Storage::DataBase& chosen = store_ != nullptr ? *store_ : Storage::DataBase::Instance();
        if (chosen.Open(game_serial)) {
            store = &chosen;
        }
    }
    CreateDriverCache();
    WarmUp();
}

bool PipelineCache::ShaderCacheOpen() const {
    return store != nullptr && store->IsOpen();
}

void Program::InsertPermut(vk::ShaderModule module, Shader::StageSpecialization&& spec,
                           u64 permutation_index, std::unique_ptr<Shader::Info> own_info) {
    while (modules.size() <= permutation_index) {
        modules.push_back({vk::ShaderModule{}, Shader::StageSpecialization{info, Shader::StageSpecialization::FromRecord{}}});
    }
    Module& slot = modules[permutation_index];
    slot.module = module;
    slot.spec = std::move(spec);
    slot.spec.info = &info;
    slot.snapshot = own_info ? std::make_unique<Shader::Info>(*own_info) : nullptr;
    slot.info = std::move(own_info);
    slot.reads.reset();
}

Shader::Info* Program::OwnInfo(const Shader::Info* candidate) {
    if (candidate == &info) {
        return &info;
    }
    for (const Module& module : modules) {
        if (module.info != nullptr && module.info.get() == candidate) {
            return module.info.get();
        }
    }
    return nullptr;
}

const Shader::SpecializationReads::Layout* Program::ReadsOf(const Shader::Info* owned) {
    std::unique_ptr<Shader::SpecializationReads::Layout>* reads_of = nullptr;
    if (owned == &info) {
        reads_of = &reads;
    }
    for (Module& module : modules) {
        if (module.info != nullptr && module.info.get() == owned) {
            reads_of = &module.reads;
        }
    }
    if (reads_of == nullptr) {
        return nullptr;
    }
    const size_t words = owned->flattened_ud_buf.size();
    if (*reads_of == nullptr || (*reads_of)->words != words) {
        layouts_remade += *reads_of != nullptr ? 1 : 0;
        *reads_of = std::make_unique<Shader::SpecializationReads::Layout>(
            Shader::SpecializationReads::Layout::Of(*owned, words));
    }
    return reads_of->get();
}

PipelineCache::~PipelineCache() {
    build_workers.reset();
    if (driver_save_thread.joinable()) {
        driver_save_thread.request_stop();
        driver_save_thread.join();
    }
    if (!driver_cache_path.empty() && pending_driver_saves.load() != 0) {
        SaveDriverCache();
    }
    async_builds.clear();
    selection.fetch_shader.reset();
    graphics_pipelines.clear();
    compute_pipelines.clear();
    undecodable.clear();
    const vk::Device device = instance.GetDevice();
    for (auto& [hash, program] : programs) {
        for (const Program::Module& module : program->modules) {
            device.destroyShaderModule(module.module);
        }
    }
    programs.clear();
    device.destroyPipelineCache(pipeline_cache);
}

const GraphicsPipeline* PipelineCache::GetGraphicsPipeline(DrawIndirectParams params,
                                                           const PreparedDraw* prepared) {
    last_prepared = nullptr;
    if (!async_builds.empty() && builds_done.load(std::memory_order_acquire) != builds_seen) {
        FinishAsyncBuilds();
    }
    if (prepared != nullptr) {
        if (const GraphicsPipeline* pipeline = TryPreparedPipeline(*prepared)) {
            last_prepared = prepared;
            return pipeline;
        }
    }
    if (const GraphicsPipeline* pipeline = LastBindPipeline(params)) {
        return pipeline;
    }
    selection.draw_params = params;
    try {
        if (!RefreshGraphicsKey(selection)) {
            return nullptr;
        }
        RequireVertexStage(selection);
    } catch (const Shader::Gcn::UndecodableShader& e) {
        LOG_ERROR("Render.Vulkan", "Draw skipped: its shader does not decode ({})", e.what());
        selection.fetch_shader.reset();
        return nullptr;
    } catch (const GuestStateError& e) {
        LOG_ERROR("Render.Vulkan", "Draw skipped: {}", e.what());
        selection.fetch_shader.reset();
        return nullptr;
    }
    auto [it, inserted] = graphics_pipelines.try_emplace(selection.key);
    if (!inserted) {
        const GraphicsPipeline* pipeline = it->second.get();
        if (pipeline && pipeline->IsReady() && pipeline->Handle()) {
            RememberLastBind(pipeline);
            return pipeline;
        }
        return nullptr;
    }
    const u64 hash = selection.key.Hash();
    LOG_INFO("Render.Vulkan", "Compiling graphics pipeline {:#x}", hash);
    GraphicsPipeline::SerializationSupport sdata;
    const bool deferred = AsyncPipelines();
    it->second = std::make_unique<GraphicsPipeline>(
        instance, scheduler, desc_heap, profile, selection.key, pipeline_cache, selection.infos,
        selection.runtime_infos, selection.fetch_shader, selection.modules, sdata, false, deferred,
        &layouts);
    GraphicsPipeline* const pipeline = it->second.get();
    selection.fetch_shader.reset();
    if (deferred) {
        if (!build_workers) {
            build_workers = std::make_unique<BuildWorkers>(builds_done);
        }
        async_builds.push_back({selection.key, hash, sdata, pipeline});
        build_workers->Submit(pipeline);
        return nullptr;
    }
    if (pipeline->Handle()) {
        if (store != nullptr) {
            RegisterPipelineData(selection.key, hash, sdata, *store);
        }
        pending_driver_saves.fetch_add(1);
        RememberLastBind(pipeline);
        return pipeline;
    }
    it->second.reset();
    return nullptr;
}

std::span<const std::pair<u32, u32>> PipelineCache::LastBindRegisterRuns() {
    return kVsPsRegisterRuns;
}

namespace {

/// The compared registers a recent bind's signature is made of: those a
/// game's materials and passes differ in most (both programs, target 0's
/// blend, the masks and formats of the targets, target 0, the depth
/// buffer, the raster state and the primitive). Binds of another signature
/// are not compared; binds of one are, all their registers.
constexpr std::array<u32, 14> kSignedRegisters{
    kStageBase[static_cast<u32>(HwStage::Vs)],
    kStageBase[static_cast<u32>(HwStage::Vs)] + 1,
    kStageBase[static_cast<u32>(HwStage::Fs)],
    kStageBase[static_cast<u32>(HwStage::Fs)] + 1,
    Reg::CbBlend0Control,
    Reg::CbTargetMask,
    Reg::SpiShaderColFormat,
    AmdGpu::Reg::CbColor0Base,
    AmdGpu::Reg::CbColor0Base + 4,  // INFO
    Reg::CbColorControl,
    Reg::PaSuScModeCntl,
    Reg::VgtPrimitiveType,
    Reg::DbZInfo,
    Reg::DbZReadBase,
};

/// The signature of the draw's registers; never 0 (an empty slot's).
[[gnu::always_inline]] inline u32 RegisterSignature(const AmdGpu::Regs& regs) {
    constexpr std::array<u64, kSignedRegisters.size()> kFactors{
        0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull, 0xD6E8FEB86659FD93ull,
        0xFF51AFD7ED558CCDull, 0xC4CEB9FE1A85EC53ull, 0x94D049BB133111EBull, 0xBF58476D1CE4E5B9ull,
        0x27D4EB2F165667C5ull, 0x85EBCA77C2B2AE63ull, 0x2545F4914F6CDD1Dull, 0x9FB21C651E98DF25ull,
        0xA0761D6478BD642Full, 0xE7037ED1A0B428DBull,
    };
    u64 sum = 0;
#pragma GCC unroll 16
    for (size_t i = 0; i < kSignedRegisters.size(); ++i) {
        sum += (regs[kSignedRegisters[i]] + u64{1}) * kFactors[i];
    }
    return (static_cast<u32>(sum >> 32) ^ static_cast<u32>(sum >> 7)) | 1u;
}

/// Whether two walkers fill the same table from the same user data and
/// guest memory: both absent, or the same code for tables of one size (the
/// walkers' code is never rewritten once appended).
bool WalksAlike(const Shader::PersistentSrtInfo& a, const Shader::PersistentSrtInfo& b) {
    if (a.flat_size_dw != b.flat_size_dw || a.walker_size != b.walker_size ||
        (a.walker_entry == nullptr) != (b.walker_entry == nullptr)) {
        return false;
    }
    return a.walker_entry == b.walker_entry ||
           std::memcmp(a.walker_entry, b.walker_entry, a.walker_size) == 0;
}

/// Whether two bound reads answer every table alike: the same table size,
/// pieces and bound words (their answer reads nothing else).
bool ReadsAlike(const Shader::SpecializationReads& a, const Shader::SpecializationReads& b) {
    return a.layout != nullptr && b.layout != nullptr && a.layout->words == b.layout->words &&
           a.layout->pieces == b.layout->pieces && a.piece_words == b.piece_words;
}

} // namespace

static_assert(kVsPsComparedRegisters == PipelineCache::kLastBindRegisters);

const GraphicsPipeline* PipelineCache::LastBindPipeline(DrawIndirectParams params) {
    RecentBinds& r = recent;
    const AmdGpu::Regs& regs = *selection.regs;
    const u32 signature = RegisterSignature(regs);
    u64 candidates = 0;
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi32(static_cast<int>(signature));
    for (u32 i = 0; i < kRecentBinds; i += 4) {
        const __m128i held = _mm_load_si128(reinterpret_cast<const __m128i*>(&r.signatures[i]));
        const int equal = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(held, wanted)));
        candidates |= static_cast<u64>(equal) << i;
    }
#else
    for (u32 i = 0; i < kRecentBinds; ++i) {
        candidates |= static_cast<u64>(r.signatures[i] == signature) << i;
    }
#endif
    if (candidates == 0) {
        return nullptr;
    }
    const u64 positions_address = Shader::MotionVectors::positions_address.load();
    // The registers of one group at a time are compared and its programs
    // found by their records (binds of equal registers read the programs at
    // the same addresses); each program's Info is pointed at the draw's code
    // and user data once, and its fetch shader parsed once.
    u32 group = 0;
    bool group_holds = false;
    std::array<Shader::ShaderParams, 2>& now = bind_programs;
    std::array<Program*, 2> pointed{};
    std::array<std::optional<Shader::Gcn::FetchShaderData>, 2>& fetched = bind_fetches;
    try {
        u32 last = r.last_hit;
        while (candidates != 0) {
            const u32 i = ((candidates >> last) & 1) != 0 ? last
                                                           : static_cast<u32>(std::countr_zero(candidates));
            candidates &= ~(u64{1} << i);
            last = kRecentBinds;
            LastBind& bind = r.binds[i];
            if (params.base_vertex_slot != bind.params.base_vertex_slot ||
                params.start_instance_slot != bind.params.start_instance_slot ||
                positions_address != bind.positions_address) {
                continue;
            }
            if (bind.group != group) {
                if (VsPsRegistersDiffer(regs, bind.registers.data())) {
                    continue;
                }
                group = bind.group;
                group_holds = FindBindPrograms(bind, now);
                pointed.fill(nullptr);
            }
            if (!group_holds) {
                continue;
            }
            bool programs_hold = true;
            for (u32 s = 0; s < bind.num_stages && programs_hold; ++s) {
                LastBind::Stage& stage = bind.stages[s];
                programs_hold = now[s].hash == stage.hash && now[s].code.size() == stage.code_words;
                if (programs_hold && pointed[s] != stage.program) {
                    // The program's Info pointed at the code and user data
                    // as GetProgram points it, its fetch shader parsed.
                    Shader::Info& info = stage.program->info;
                    info.pgm_base = reinterpret_cast<u64>(now[s].code.data());
                    info.user_data = now[s].user_data;
                    info.RefreshFlatBuf();
                    // A program that calls no fetch shader has none to
                    // parse (the parse's own first answer).
                    fetched[s].reset();
                    if (info.has_fetch_shader) {
                        try {
                            fetched[s] = Shader::Gcn::ParseFetchShader(info);
                        } catch (const Shader::Gcn::UndecodableShader&) {
                            fetched[s].reset();
                        }
                    }
                    pointed[s] = stage.program;
                }
            }
            if (!programs_hold || !LastBindReadsAlike(bind, fetched)) {
                continue;
            }
            ++last_bind_hits;
            r.used[i] = ++r.clock;
            r.last_hit = i;
            answered_fetch = nullptr;
            for (u32 s = 0; s < bind.num_stages; ++s) {
                if (bind.stages[s].vertex) {
                    answered_fetch = &bind.stages[s].fetch;
                }
            }
            return bind.pipeline;
        }
    } catch (const Shader::Gcn::UndecodableShader&) {
        return nullptr;
    } catch (const GuestStateError&) {
        return nullptr;
    }
    return nullptr;
}

bool PipelineCache::FindBindPrograms(const LastBind& bind, std::array<Shader::ShaderParams, 2>& now) {
    const AmdGpu::Regs& regs = *selection.regs;
    // Each stage's program by its record, as ProgramParams finds it, the
    // searches under one recovery point. The mapping's answer stands while
    // the memory map is unchanged.
    std::array<u64, 2> readable{};
    for (u32 i = 0; i < bind.num_stages; ++i) {
        const LastBind::Stage& stage = bind.stages[i];
        const u32 base = kStageBase[stage.hw_stage];
        readable[i] =
            stage.reach_lasting && Runtime::Memory::MappingGeneration() == stage.reach_generation
                ? stage.reach_bytes
                : ReadableGuestBytes(ProgramAddress(regs[base], regs[base + 1]));
        if (readable[i] == 0) {
            return false;
        }
    }
    bool found = true;
    return ::Runtime::Fault::RunUnderRecovery([&] {
               for (u32 i = 0; i < bind.num_stages && found; ++i) {
                   const u32 base = kStageBase[bind.stages[i].hw_stage];
                   const u32* const code =
                       reinterpret_cast<const u32*>(ProgramAddress(regs[base], regs[base + 1]));
                   const u32* const record = AmdGpu::SearchBinaryInfo(code, readable[i]);
                   found = record != nullptr;
                   if (found) {
                       now[i] = ParamsOfRecord(code, record,
                                               std::span<const u32>{&regs.reg_array[base + 4], 16});
                   }
               }
           }) &&
           found;
}

bool PipelineCache::LastBindReadsAlike(
    LastBind& bind, const std::array<std::optional<Shader::Gcn::FetchShaderData>, 2>& fetched) {
    for (u32 i = 0; i < bind.num_stages; ++i) {
        LastBind::Stage& stage = bind.stages[i];
        Shader::Info& info = stage.program->info;
        // A layout made again for another table size freed the one bound.
        if (stage.layouts_remade != stage.program->layouts_remade || stage.reads.layout == nullptr ||
            info.flattened_ud_buf.size() != stage.reads.layout->words) {
            return false;
        }
        const std::optional<Shader::Gcn::FetchShaderData>& fetch = fetched[i];
        if (fetch != stage.fetch) {
            return false;
        }
        if (stage.vertex && fetch) {
            // The stage set-up's test of the tables the attributes are
            // read through (a draw it skips is not answered here), then
            // the V#s read through them.
            const std::span<const u32> ud = info.UserData();
            for (size_t a = 0; a < fetch->attributes.size(); ++a) {
                const Shader::Gcn::VertexAttribute& attr = fetch->attributes[a];
                if (NullAttributeTable(ud, attr)) {
                    return false;
                }
                if (!Shader::SameVsAttribReads(Shader::Gcn::ReadAttributeSharp(info, attr),
                                               stage.attributes[a])) {
                    return false;
                }
            }
        }
        // Each descriptor of the flat table the same in what the
        // specialisation reads of it.
        if (!stage.reads.Same(info.flattened_ud_buf)) {
            return false;
        }
    }
    for (u32 i = 0; i < bind.num_stages; ++i) {
        LastBind::Stage& stage = bind.stages[i];
        const Shader::Info& info = stage.program->info;
        if (stage.used != &info) {
            stage.used->pgm_base = info.pgm_base;
            stage.used->user_data = info.user_data;
            if (stage.used_walks_alike) {
                // Its table is the program Info's, compared there and
                // handed over once the bind is taken.
                if (!stage.used_reads_alike && !stage.used_reads.Same(info.flattened_ud_buf)) {
                    return false;
                }
                continue;
            }
            stage.used->RefreshFlatBuf();
            if (!stage.used_reads.Same(stage.used->flattened_ud_buf)) {
                return false;
            }
        }
    }
    // The program Info's table goes to the permutation's Info. Where nothing
    // is read of the program Info after this (no motion decision), the two
    // tables change places rather than one being copied: the program Info's
    // is walked again before any other use.
    for (u32 i = 0; i < bind.num_stages; ++i) {
        LastBind::Stage& stage = bind.stages[i];
        Shader::Info& info = stage.program->info;
        if (stage.used == &info || !stage.used_walks_alike) {
            continue;
        }
        if (!bind.motion_candidate &&
            stage.used->flattened_ud_buf.size() == info.flattened_ud_buf.size()) {
            stage.used->flattened_ud_buf.swap(info.flattened_ud_buf);
        } else {
            stage.used->flattened_ud_buf.assign(info.flattened_ud_buf.begin(),
                                                info.flattened_ud_buf.end());
        }
    }
    // A motion-draw candidate decides by its vertex buffers again, read
    // through the Info its selection read them through.
    if (bind.motion_candidate) {
        Shader::Info& vs = *bind.motion_info;
        for (u32 i = 0; i < bind.num_stages; ++i) {
            const LastBind::Stage& stage = bind.stages[i];
            if (stage.vertex && &vs != &stage.program->info && &vs != stage.used) {
                vs.pgm_base = stage.program->info.pgm_base;
                vs.user_data = stage.program->info.user_data;
                vs.RefreshFlatBuf();
            }
        }
        if (DecideMotion(vs) != bind.motion) {
            return false;
        }
    }
    return true;
}

void PipelineCache::RememberLastBind(const GraphicsPipeline* pipeline) {
    RecentBinds& r = recent;
    const AmdGpu::Regs& regs = *selection.regs;
    const SelectionFound& found = found_now;
    if (regs[Reg::VgtShaderStagesEn] != 0 || found.num_stages == 0) {
        return;
    }
    std::array<u32, kVsPsComparedRegisters> registers;
    CopyVsPsRegisters(regs, registers.data());
    const u32 signature = RegisterSignature(regs);
    // In place of a bind of the same registers and pipeline, else of an
    // empty slot or the least recently used bind; in the group of a bind
    // of the same registers.
    u32 slot = kRecentBinds;
    u32 group = 0;
    for (u32 i = 0; i < kRecentBinds; ++i) {
        if (r.signatures[i] != signature ||
            std::memcmp(r.binds[i].registers.data(), registers.data(), sizeof(registers)) != 0) {
            continue;
        }
        group = r.binds[i].group;
        if (r.binds[i].pipeline == pipeline) {
            slot = i;
        }
    }
    if (slot == kRecentBinds) {
        slot = 0;
        for (u32 i = 0; i < kRecentBinds; ++i) {
            if (r.signatures[i] == 0) {
                slot = i;
                break;
            }
            if (r.used[i] < r.used[slot]) {
                slot = i;
            }
        }
    }
    r.signatures[slot] = 0;
    LastBind& bind = r.binds[slot];
    bind.num_stages = 0;
    bind.motion_candidate = found.motion_candidate;
    bind.motion = found.motion;
    bind.motion_info = nullptr;
    for (u32 i = 0; i < found.num_stages; ++i) {
        const auto [hw_stage, used] = found.stages[i];
        const auto [hash, code_words] = found.code[i];
        const auto it = programs.find(hash);
        if (it == programs.end()) {
            return;
        }
        Program& program = *it->second;
        LastBind::Stage& stage = bind.stages[bind.num_stages++];
        stage.program = &program;
        stage.used = program.OwnInfo(used);
        if (stage.used == nullptr) {
            return;
        }
        stage.hw_stage = hw_stage;
        const u32 base = kStageBase[hw_stage];
        const GuestReach reach = ReachOf(ProgramAddress(regs[base], regs[base + 1]));
        stage.reach_bytes = reach.bytes;
        stage.reach_generation = reach.generation;
        stage.reach_lasting = reach.lasting;
        stage.vertex = program.info.l_stage == SwStage::Vertex;
        stage.hash = hash;
        stage.code_words = code_words;
        const Shader::SpecializationReads::Layout* const reads = program.ReadsOf(&program.info);
        const Shader::SpecializationReads::Layout* const used_reads =
            stage.used != &program.info ? program.ReadsOf(stage.used) : reads;
        if (reads == nullptr || used_reads == nullptr) {
            return;
        }
        stage.layouts_remade = program.layouts_remade;
        stage.reads.Bind(*reads, program.info.flattened_ud_buf);
        stage.used_walks_alike = false;
        stage.used_reads_alike = false;
        if (stage.used != &program.info) {
            stage.used_reads.Bind(*used_reads, stage.used->flattened_ud_buf);
            stage.used_walks_alike = WalksAlike(program.info.srt_info, stage.used->srt_info);
            stage.used_reads_alike = stage.used_walks_alike && ReadsAlike(stage.reads, stage.used_reads);
        }
        stage.attributes.clear();
        try {
            stage.fetch = Shader::Gcn::ParseFetchShader(program.info);
            if (stage.vertex && stage.fetch) {
                for (const Shader::Gcn::VertexAttribute& attribute : stage.fetch->attributes) {
                    stage.attributes.push_back(Shader::Gcn::ReadAttributeSharp(program.info, attribute));
                }
            }
        } catch (const Shader::Gcn::UndecodableShader&) {
            return;
        }
        // The Info a candidate's motion decision read its vertex buffers
        // through: the vertex program's, or one of its permutations'.
        if (bind.motion_candidate && stage.vertex) {
            bind.motion_info = program.OwnInfo(found.motion_seen);
            if (bind.motion_info == nullptr) {
                return;
            }
        }
    }
    if (bind.motion_candidate && bind.motion_info == nullptr) {
        return;
    }
    // A layout made again for one stage frees the one another stage of the
    // same program bound.
    for (u32 i = 0; i < bind.num_stages; ++i) {
        if (bind.stages[i].layouts_remade != bind.stages[i].program->layouts_remade) {
            return;
        }
    }
    bind.registers = registers;
    bind.params = selection.draw_params;
    bind.positions_address = Shader::MotionVectors::positions_address.load();
    bind.pipeline = pipeline;
    bind.group = group != 0 ? group : r.next_group++;
    if (r.next_group == 0) {
        r.next_group = 1;
    }
    r.used[slot] = ++r.clock;
    r.last_hit = slot;
    r.signatures[slot] = signature;
}

void PipelineCache::FinishAsyncBuilds() {
    builds_seen = builds_done.load(std::memory_order_acquire);
    std::erase_if(async_builds, [this](const AsyncBuild& build) {
        if (!build.pipeline->IsReady()) {
            return false;
        }
        if (build.pipeline->Handle()) {
            if (store != nullptr) {
                GraphicsPipeline::SerializationSupport sdata = build.sdata;
                RegisterPipelineData(build.key, build.hash, sdata, *store);
            }
            pending_driver_saves.fetch_add(1);
        } else {
            graphics_pipelines[build.key].reset();
            ForgetRecentBinds();
        }
        return true;
    });
}

const GraphicsPipeline* PipelineCache::TryPreparedPipeline(const PreparedDraw& draw) {
    if (draw.State() != PreparedDraw::kPrepared || liverpool == nullptr ||
        draw.reg_digest != liverpool->reg_hash) {
        return nullptr;
    }
    const AmdGpu::Regs& regs = liverpool->registers;
    for (u32 i = 0; i < draw.num_stages && i < draw.stages.size(); ++i) {
        const PreparedStage& stage = draw.stages[i];
        if (stage.hw_stage > 5 || stage.info == nullptr) {
            return nullptr;
        }
        const u32 base = kStageBase[stage.hw_stage];
        const u64 address = ProgramAddress(regs[base], regs[base + 1]);
        if (address == 0) {
            return nullptr;
        }
        const u32* record = nullptr;
        u64 hash = 0;
        if (!FindBinaryInfo(address, record) || record == nullptr || (std::memcpy(&hash, reinterpret_cast<const u8*>(record) + 16, 8), hash) != stage.hash) {
            return nullptr;
        }
        stage.info->pgm_base = address;
        stage.info->user_data = std::span<const u32>{&regs.reg_array[base + 4], 16};
        stage.info->RefreshFlatBuf();
        const std::span<const u32> prepared_words = stage.FlatWords();
        if (address != stage.code_address ||
            !std::ranges::equal(stage.info->flattened_ud_buf, prepared_words)) {
            return nullptr;
        }
    }
    const auto it = graphics_pipelines.find(draw.key);
    if (it == graphics_pipelines.end()) {
        return nullptr;
    }
    const GraphicsPipeline* pipeline = it->second.get();
    return pipeline && pipeline->IsReady() && pipeline->Handle() ? pipeline : nullptr;
}

bool PipelineCache::PrepareGraphicsPipeline(PipelineSelection& sel) {
    if (((*sel.regs)[Reg::VgtShaderStagesEn] >> 2) & 1) {
        return false;
    }
    try {
        if (!RefreshGraphicsKey(sel)) {
            return false;
        }
        if (sel.prepared == nullptr || !sel.prepared->missing) {
            RequireVertexStage(sel);
        }
    } catch (const Shader::Gcn::UndecodableShader&) {
        return false;
    } catch (const GuestStateError&) {
        return false;
    } catch (const PreviewMemoryGone&) {
        if (sel.prepared != nullptr) {
            sel.prepared->missing = true;
        }
        return false;
    }
    return sel.prepared != nullptr && !sel.prepared->missing;
}

const ComputePipeline* PipelineCache::GetComputePipeline() {
    try {
        if (!RefreshComputeKey()) {
            return nullptr;
        }
    } catch (const Shader::Gcn::UndecodableShader& e) {
        LOG_ERROR("Render.Vulkan", "Dispatch skipped: its shader does not decode ({})", e.what());
        return nullptr;
    } catch (const GuestStateError& e) {
        LOG_ERROR("Render.Vulkan", "Dispatch skipped: {}", e.what());
        return nullptr;
    }
    auto [it, inserted] = compute_pipelines.try_emplace(compute_key);
    if (!inserted) {
        return it->second.get();
    }
    LOG_INFO("Render.Vulkan", "Compiling compute pipeline {:#x}", compute_key);
    ComputePipeline::SerializationSupport sdata;
    it->second = std::make_unique<ComputePipeline>(instance, scheduler, desc_heap, profile,
                                                   pipeline_cache, compute_key, *selection.infos[0],
                                                   selection.modules[0], sdata, false, &layouts);
    if (it->second->Handle()) {
        if (store != nullptr) {
            RegisterPipelineData(compute_key, sdata, *store);
        }
        pending_driver_saves.fetch_add(1);
        return it->second.get();
    }
    it->second.reset();
    return nullptr;
}

// --- Keys ----------------------------------------------------------------

bool PipelineCache::RefreshComputeKey() {
    // The compute key is made in the command thread's selection: its fetch
    // shader is the dispatch's.
    answered_fetch = nullptr;
    ASSERT(liverpool != nullptr);
    const s32 active = liverpool->active_queue.load();
    const AmdGpu::ComputeProgram& cs = liverpool->queues[active < 0 ? 0 : static_cast<u32>(active)].compute_regs;
    const u64 address = ProgramAddress(cs.regs[kCsPgmLo], cs.regs[kCsPgmLo + 1]);
    if (address == 0) {
        // No program: nothing to search a record in, the dispatch is skipped.
        return false;
    }
    const Shader::ShaderParams params =
        ProgramParams(address, std::span<const u32>{&cs.regs[kCsUserData0], 16});
    Shader::Backend::Bindings bindings{};
    ProgramResult result = GetProgram(selection, HwStage::Cs, SwStage::Compute, params, bindings);
    selection.infos[0] = result.info;
    selection.modules[0] = result.module;
    selection.fetch_shader = std::move(result.fetch_shader);
    compute_key = result.stage_key;
    return true;
}

bool PipelineCache::RefreshGraphicsKey(PipelineSelection& sel) {
    const AmdGpu::Regs& regs = *sel.regs;
    GraphicsPipelineKey& key = sel.key;
    key.Clear();
    if (&sel == &selection) {
        found_now = {};
        answered_fetch = nullptr;
    }

    const u32 z_info = regs[Reg::DbZInfo];
    const bool depth_bound = regs[Reg::DbZReadBase] != 0 && Bits(z_info, 0, 2) != 0;
    const bool stencil = (regs[Reg::DbStencilInfo] & 1) != 0 && regs[Reg::DbStencilReadBase] != 0;
    key.depth_state = (depth_bound ? Bits(z_info, 0, 2) : 0) | (stencil ? 4u : 0u) |
                      (((regs[Reg::DbRenderOverride] >> 16) & 1) == 0 ? 8u : 0u);
    const u32 mode_cntl = regs[Reg::PaSuScModeCntl];
    const u32 clip_cntl = regs[Reg::PaClClipCntl];
    const u32 prim = Bits(regs[Reg::VgtPrimitiveType], 0, 5);
    key.raster_state = prim | ((Bits(mode_cntl, 3, 2) != 0 ? Bits(mode_cntl, 5, 2) : 2u) << 5) |
                       (((clip_cntl >> 19) & 1) << 7) | (((mode_cntl >> 19) & 1) << 8) |
                       ((((clip_cntl >> 26) & 3) == 0 ? 1u : 0u) << 9);
    const u32 stages_en = regs[Reg::VgtShaderStagesEn];
    key.patch_control_points = ((stages_en >> 2) & 1) ? Bits(regs[Reg::VgtLsHsConfig], 8, 6) : 0;
    key.logic_op = Bits(regs[Reg::CbColorControl], 16, 8);
    key.cb_shader_mask = regs[Reg::CbShaderMask];
    const u8 depth_samples = static_cast<u8>(depth_bound || stencil ? 1u << Bits(z_info, 2, 2) : 1u);
    key.depth_samples = depth_samples;
    key.num_samples = depth_samples;

    if (Bits(regs[Reg::CbColorControl], 4, 3) == 0) {
        sel.motion = false;
        return RefreshGraphicsStages(sel);
    }

    const u32 target_mask = regs[Reg::CbTargetMask];
    const auto takes_part = [&](u32 i) {
        const AmdGpu::ColorBuffer cb = regs.ColorTarget(i);
        return cb.base_address != 0 && Bits(cb.info, 2, 5) != 0 && Bits(target_mask, 4 * i, 4) != 0;
    };
    u32 participating = 0;
    for (u32 i = 0; i < 8; ++i) {
        participating += takes_part(i) ? 1 : 0;
    }
    const AmdGpu::ColorBuffer target7 = regs.ColorTarget(7);
    const bool candidate = Shader::MotionVectors::positions_address.load() != 0 && participating >= 5 &&
                           !(target7.base_address != 0 && Bits(target7.info, 2, 5) != 0) &&
                           depth_bound && Bits(z_info, 2, 2) == 0 && ((clip_cntl >> 16) & 1) == 0 &&
                           prim != 17 && stages_en == 0;
    sel.motion = false;

    const u32 col_format = regs[Reg::SpiShaderColFormat];
    for (u32 i = 0; i < 8; ++i) {
        if (!takes_part(i)) {
            continue;
        }
        const AmdGpu::ColorBuffer cb = regs.ColorTarget(i);
        u32 dfmt = Bits(cb.info, 2, 5);
        dfmt = dfmt == 7 ? 6 : dfmt == 8 ? 9 : dfmt == 18 ? 17 : dfmt;
        u32 nfmt = Bits(cb.info, 8, 3);
        nfmt = nfmt == 6 ? 9 : nfmt;
        u32 conversion = 0;
        if (nfmt == 0 && Is32BitFormat(dfmt)) {
            conversion = 6;
        } else if (nfmt == 2) {
            conversion = 1;
        } else if (nfmt == 3) {
            conversion = 2;
        }
        nfmt = nfmt == 0 ? (Is32BitFormat(dfmt) ? 4 : 0)
               : nfmt == 2 ? 4
               : nfmt == 3 ? 5
               : nfmt == 7 && dfmt == 1 ? 4
                                        : nfmt;
        const u32 blend = regs[Reg::CbBlend0Control + i];
        const bool squared = ((blend >> 30) & 1) && Bits(blend, 0, 5) == 2 &&
                             (Bits(blend, 5, 3) == 2 || Bits(blend, 5, 3) == 3) &&
                             Bits(blend, 8, 5) == 8 && !cb.BlendBypass();
        const AmdGpu::CompMapping swizzle = cb.Swizzle();
        key.color_buffers[i].word0 = dfmt | nfmt << 6 | conversion << 10 |
                                     Bits(col_format, 4 * i, 4) << 13 | (squared ? 1u : 0u) << 17;
        key.color_buffers[i].comp_mapping = std::bit_cast<u32>(swizzle);
    }

    if (!RefreshGraphicsStages(sel)) {
        return false;
    }
    if (candidate) {
        const Shader::Info* const seen = sel.infos[static_cast<size_t>(SwStage::Vertex)];
        MotionDrawSelection(sel);
        if (&sel == &selection) {
            found_now.motion_candidate = seen != nullptr;
            found_now.motion_seen = seen;
            found_now.motion = sel.motion;
        }
        if (sel.motion && !RefreshGraphicsStages(sel)) {
            return false;
        }
    }

    bool handled = false;
    bool same_samples = true;
    u32 first_samples = 0;
    for (u32 i = 0; i < key.num_color_attachments && i < 8; ++i) {
        if (!takes_part(i)) {
            continue;
        }
        if (((key.mrt_mask >> i) & 1) == 0) {
            key.color_buffers[i] = {};
            continue;
        }
        const AmdGpu::ColorBuffer cb = regs.ColorTarget(i);
        const u32 blend = regs[Reg::CbBlend0Control + i];
        if (((blend >> 30) & 1) && !cb.BlendBypass()) {
            key.blend_controls[i] = blend;
        }
        const u32 mask = Bits(target_mask, 4 * i, 4);
        const u32 mapping = key.color_buffers[i].comp_mapping;
        // Attachment component c is written when the target mask enables the
        // exported component that the mapping puts there: with (R, A) on a
        // two-component target, G holds the export's alpha.
        u32 write_mask = 0;
        for (u32 c = 0; c < 4; ++c) {
            if (((mask >> Shader::ExportedComponentAt(mapping, c)) & 1) != 0) {
                write_mask |= 1u << c;
            }
        }
        // Export format Zero: the program's export to the target writes
        // nothing, so the attachment keeps its texels.
        if (Bits(col_format, 4 * i, 4) == 0) {
            write_mask = 0;
        }
        key.write_masks[i] = write_mask;
        const u32 samples = 1u << Bits(cb.attrib, 15, 2);
        key.color_samples[i] = static_cast<u8>(samples);
        key.num_samples = std::max<u8>(key.num_samples, static_cast<u8>(samples));
        if (!handled) {
            first_samples = samples;
        } else if (samples != first_samples) {
            same_samples = false;
        }
        handled = true;
    }

    if (sel.motion) {
        key.motion_target = 1;
        key.mrt_mask |= 0x80;
        key.num_color_attachments = 8;
        key.color_buffers[7].word0 = 14 | 7u << 6;
        key.color_buffers[7].comp_mapping = 0x07060504;
        key.write_masks[7] = 0xF;
        key.color_samples[7] = 1;
    }

    if (handled) {
        const u8 d = key.depth_samples;
        const DeviceFlags& flags = instance.Flags();
        bool collapse;
        if (same_samples) {
            collapse = first_samples != d && (depth_bound || stencil) &&
                       !flags.nv_framebuffer_mixed_samples && !flags.amd_mixed_attachment_samples;
        } else {
            collapse = !flags.amd_mixed_attachment_samples;
        }
        if (collapse) {
            key.color_samples.fill(d);
            key.num_samples = d;
        }
    }
    return true;
}

void PipelineCache::MotionDrawSelection(PipelineSelection& sel) {
    const Shader::Info* vs = sel.infos[static_cast<size_t>(SwStage::Vertex)];
    if (vs == nullptr) {
        return;
    }
    if (DecideMotion(*vs)) {
        sel.motion = true;
    }
}

// --- Stages and runtime info --------------------------------------------------

bool PipelineCache::LookupStage(PipelineSelection& sel, HwStage hw, SwStage sw,
                                Shader::Backend::Bindings& bindings) {
    const AmdGpu::Regs& regs = *sel.regs;
    const auto s = static_cast<size_t>(sw);
    const u32 base = kStageBase[static_cast<u32>(hw)];
    const u64 address = ProgramAddress(regs[base], regs[base + 1]);
    if (!IsStageEnabled(regs[Reg::VgtShaderStagesEn], hw) || address == 0) {
        sel.key.stage_keys[s] = 0;
        sel.infos[s] = nullptr;
        return false;
    }
    const Shader::ShaderParams params =
        ProgramParams(address, std::span<const u32>{&regs.reg_array[base + 4], 16},
                      sel.prepared != nullptr);
    ProgramResult result = GetProgram(sel, hw, sw, params, bindings);
    sel.infos[s] = result.info;
    sel.modules[s] = result.module;
    sel.key.stage_keys[s] = result.stage_key;
    if (&sel == &selection && result.info != nullptr &&
        found_now.num_stages < found_now.stages.size()) {
        found_now.stages[found_now.num_stages] = {static_cast<u32>(hw), result.info};
        found_now.code[found_now.num_stages] = {params.hash, params.code.size()};
        ++found_now.num_stages;
    }
    if (result.fetch_shader) {
        sel.fetch_shader = std::move(result.fetch_shader);
    }
    return result.info != nullptr;
}

bool PipelineCache::RefreshGraphicsStages(PipelineSelection& sel) {
    const AmdGpu::Regs& regs = *sel.regs;
    if (&sel == &selection) {
        found_now.num_stages = 0;
        answered_fetch = nullptr;
    }
    sel.fetch_shader.reset();
    sel.infos.fill(nullptr);
    sel.modules.fill({});
    // A stage this draw does not run keeps no record of an earlier draw's:
    // without a pixel program the fragment record stays empty (no inputs, no
    // discard, no helper inputs), so nothing of another draw reaches the
    // pipeline built for this key.
    for (size_t s = 0; s < sel.runtime_infos.size(); ++s) {
        sel.runtime_infos[s] = EmptyRuntimeInfo(static_cast<SwStage>(s));
    }
    Shader::Backend::Bindings bindings{};

    LookupStage(sel, HwStage::Fs, SwStage::Fragment, bindings);
    const Shader::Info* fs = sel.infos[0];
    const u32 mrt = fs != nullptr ? fs->mrt_mask : 0;
    sel.key.mrt_mask = mrt;
    sel.key.num_color_attachments = mrt == 0 ? 0 : 32 - std::countl_zero(mrt);

    const u32 stages_en = regs[Reg::VgtShaderStagesEn];
    const vk::PhysicalDeviceFeatures& features = instance.Reported().features;
    const auto geometry_supported = [&] {
        if (!features.geometryShader) {
            LOG_WARNING("Render.Vulkan", "Geometry shader stage unsupported, skipping");
            return false;
        }
        if (Bits(regs[Reg::VgtGsMode], 21, 2) != 0 || regs[Reg::VgtStrmoutConfig] != 0) {
            LOG_WARNING("Render.Vulkan", "Geometry shader features unsupported, skipping");
            return false;
        }
        return true;
    };
    switch (stages_en) {
    case 0x00:
        LookupStage(sel, HwStage::Vs, SwStage::Vertex, bindings);
        break;
    case 0x45:
        if (!features.tessellationShader) {
            return false;
        }
        if (!LookupStage(sel, HwStage::Hs, SwStage::TessellationControl, bindings) ||
            !LookupStage(sel, HwStage::Vs, SwStage::TessellationEval, bindings) ||
            !LookupStage(sel, HwStage::Ls, SwStage::Vertex, bindings)) {
            return false;
        }
        break;
    case 0xAD:
        if (!features.tessellationShader || !geometry_supported()) {
            return false;
        }
        if (!LookupStage(sel, HwStage::Hs, SwStage::TessellationControl, bindings) ||
            !LookupStage(sel, HwStage::Es, SwStage::TessellationEval, bindings) ||
            !LookupStage(sel, HwStage::Ls, SwStage::Vertex, bindings) ||
            !LookupStage(sel, HwStage::Gs, SwStage::Geometry, bindings)) {
            return false;
        }
        break;
    case 0xB0:
        if (!geometry_supported()) {
            return false;
        }
        if (!LookupStage(sel, HwStage::Es, SwStage::Vertex, bindings) ||
            !LookupStage(sel, HwStage::Gs, SwStage::Geometry, bindings)) {
            return false;
        }
        break;
    default:
        LOG_WARNING("Render.Vulkan", "unimplemented shader stage {}", stages_en);
        return false;
    }
    if (sel.infos[3] != nullptr && sel.fetch_shader) {
        const Shader::Info& vs = *sel.infos[3];
        const std::span<const u32> ud = vs.UserData();
        for (size_t i = 0; i < sel.fetch_shader->attributes.size(); ++i) {
            const Shader::Gcn::VertexAttribute& attr = sel.fetch_shader->attributes[i];
            if (i >= 32) {
                throw GuestStateError(fmt::format("Vertex attribute binding count exceeded limit: {} >= {}", i, 32));
            }
            if (NullAttributeTable(ud, attr)) {
                static std::atomic<u32> printed{0};
                if (printed.fetch_add(1) < 5) {
                    std::printf("GPU: draw skipped: its vertex buffer table pointer is null\n");
                    std::fflush(stdout);
                }
                return false;
            }
        }
        // Without vertex-input dynamic state the pipeline bakes the formats
        // of the attributes in: the key carries them as its build reads them
        // (an unreadable descriptor table reads as a null V#).
        if (!instance.Flags().vertex_input_dynamic_state) {
            FillKeyVertexFormats(sel.key, vs, *sel.fetch_shader);
        }
    }
    return true;
}

Shader::RuntimeInfo& PipelineCache::BuildRuntimeInfo(PipelineSelection& sel, HwStage hw, SwStage sw) {
    const AmdGpu::Regs& regs = *sel.regs;
    Shader::RuntimeInfo& info = sel.runtime_infos[static_cast<size_t>(sw)];
    info = Shader::RuntimeInfo{sw, hw};
    u32 rsrc1;
    u32 rsrc2;
    const AmdGpu::ComputeProgram* cs = nullptr;
    if (hw == HwStage::Cs) {
        ASSERT(liverpool != nullptr);
        const s32 active = liverpool->active_queue.load();
        cs = &liverpool->queues[active < 0 ? 0 : static_cast<u32>(active)].compute_regs;
        rsrc1 = cs->regs[kCsPgmRsrc1];
        rsrc2 = cs->regs[kCsPgmRsrc2];
    } else {
        const u32 base = kStageBase[static_cast<u32>(hw)];
        rsrc1 = regs[base + 2];
        rsrc2 = regs[base + 3];
    }
    info.fp_denorm_mode32 = Bits(rsrc1, 16, 2);
    info.fp_denorm_mode64 = Bits(rsrc1, 18, 2);
    info.fp_round_mode32 = Bits(rsrc1, 12, 2);
    info.fp_round_mode64 = Bits(rsrc1, 14, 2);
    info.num_user_data = Bits(rsrc2, 1, 5);
    if (hw == HwStage::Cs) {
        info.num_input_vgprs = 0;
        info.num_allocated_vgprs = Bits(rsrc1, 0, 6) * 4;
    } else {
        info.num_input_vgprs = Bits(rsrc1, 24, 2);
        info.num_allocated_vgprs = (Bits(rsrc1, 0, 6) + 1) * 4;
    }
    const u32 stages_en = regs[Reg::VgtShaderStagesEn];
    switch (hw) {
    case HwStage::Fs: {
        auto& fs = info.hw_info.fs_info;
        fs.input_enable = regs[Reg::SpiPsInputEna];
        fs.input_addr = regs[Reg::SpiPsInputAddr];
        u32 num_inputs = Bits(regs[Reg::SpiPsInControl], 0, 6);
        if (num_inputs > fs.inputs.size()) {
            LogOnceInputClamp(num_inputs);
            num_inputs = static_cast<u32>(fs.inputs.size());
        }
        fs.num_inputs = num_inputs;
        for (u32 i = 0; i < num_inputs; ++i) {
            const u32 cntl = regs[Reg::SpiPsInputCntl0 + i];
            fs.inputs[i] = {static_cast<u8>(Bits(cntl, 0, 5)), static_cast<u8>(Bits(cntl, 5, 1)),
                            static_cast<u8>(Bits(cntl, 10, 1)), static_cast<u8>(Bits(cntl, 8, 2))};
        }
        fs.color_buffers = sel.key.color_buffers;
        fs.z_export_format = regs[Reg::SpiShaderZFormat];
        fs.num_samples = static_cast<u8>(((fs.input_enable >> 14) & 1) && ((fs.input_addr >> 14) & 1)
                                             ? 1u << Bits(regs[Reg::PaScAaConfig], 0, 3)
                                             : 1u);
        const u32 db = regs[Reg::DbShaderControl];
        fs.export_flags = static_cast<u8>((db & 1) | (((db >> 1) | (db >> 2)) & 1) << 1 |
                                          ((db >> 8) & 1) << 2 | ((db >> 7) & 1) << 3);
        fs.front_face_all_bits = static_cast<u8>((regs[Reg::SpiBarycCntl] >> 24) & 1);
        const AmdGpu::BlendControl blend0{regs[Reg::CbBlend0Control]};
        if (blend0.Enable()) {
            using LiverpoolToVK::IsDualSourceBlendFactor;
            bool dual = IsDualSourceBlendFactor(blend0.ColorDstFactor()) ||
                        IsDualSourceBlendFactor(blend0.ColorSrcFactor());
            if (blend0.SeparateAlphaBlend()) {
                dual = dual || IsDualSourceBlendFactor(blend0.AlphaDstFactor()) ||
                       IsDualSourceBlendFactor(blend0.AlphaSrcFactor());
            }
            fs.dual_source_blend = dual;
        }
        const u32 clip = regs[Reg::PaClClipCntl];
        const u32 vs_out = regs[Reg::PaClVsOutCntl];
        fs.clip_plane_discard =
            profile.needs_clip_distance_emulation &&
            ((Bits(clip, 0, 6) != 0 && ((stages_en >> 5) & 1) == 0) ||
             (Bits(vs_out, 0, 8) != 0 && Bits(stages_en, 0, 2) == 0));
        fs.motion_output = sel.motion;
        break;
    }
    case HwStage::Vs: {
        auto& vs = info.hw_info.vs_info;
        const u32 clip = regs[Reg::PaClClipCntl];
        vs.num_outputs = MapOutputs(vs.outputs, regs[Reg::PaClVsOutCntl]);
        vs.emulate_depth_negative_one_to_one = !instance.Flags().depth_clip_control && ((clip >> 19) & 1) == 0;
        vs.clip_disable = Bits(regs[Reg::VgtPrimitiveType], 0, 5) == 17 || ((clip >> 16) & 1) != 0;
        vs.clip_plane_enable = Bits(clip, 0, 6);
        vs.motion_output = sel.motion;
        break;
    }
    case HwStage::Gs: {
        auto& gs = info.hw_info.gs_info;
        gs.num_outputs = MapOutputs(gs.outputs, regs[Reg::PaClVsOutCntl]);
        gs.output_vertices = Bits(regs[Reg::VgtGsMaxVertOut], 0, 11);
        const u32 instance_cnt = regs[Reg::VgtGsInstanceCnt];
        gs.num_invocations = Bits(instance_cnt, 0, 2) != 0 && Bits(instance_cnt, 2, 6) != 0
                                 ? Bits(instance_cnt, 2, 6)
                                 : 1;
        if (stages_en == 0xAD) {
            const u32 topology = Bits(regs[Reg::VgtTfParam], 5, 3);
            if (topology >= 4) {
                throw GuestStateError(fmt::format("tessellation topology {} has no geometry input", topology));
            }
            gs.in_primitive = topology == 0 ? 1 : topology == 1 ? 2 : 4;
        } else {
            gs.in_primitive = regs[Reg::VgtPrimitiveType];
        }
        const u32 out_prim = regs[Reg::VgtGsOutPrimType];
        for (u32 i = 0; i < 4; ++i) {
            gs.out_primitive[i] = ((out_prim >> 27) & 1) ? Bits(out_prim, 6 * i, 6) : Bits(out_prim, 0, 6);
        }
        gs.in_vertex_data_size = regs[Reg::VgtEsgsRingItemsize];
        gs.out_vertex_data_size = regs[Reg::VgtGsVertItemsize];
        gs.gs_mode = Bits(regs[Reg::VgtGsMode], 0, 3);
        const u32 vs_base = kStageBase[static_cast<u32>(HwStage::Vs)];
        const u64 copy_address = ProgramAddress(regs[vs_base], regs[vs_base + 1]);
        if (copy_address != 0) {
            const Shader::ShaderParams copy = ProgramParams(copy_address, {}, sel.prepared != nullptr);
            gs.copy_shader = {copy_address, copy.code.size()};
            gs.copy_shader_hash = copy.hash;
            DumpShader(copy.code, copy.hash, HwStage::Vs, 0, "copy.bin");
        }
        break;
    }
    case HwStage::Es:
        info.hw_info.es_info.vertex_data_size = regs[Reg::VgtEsgsRingItemsize];
        break;
    case HwStage::Ls: {
        // The local stage writes the hull's input control points: their
        // stride is word 0 of the tessellation constants the hull program
        // located when it was compiled.
        const Shader::Info* hull = sel.infos[static_cast<size_t>(SwStage::TessellationControl)];
        if (hull != nullptr && hull->tess_consts_dword_offset >= 0) {
            Shader::TessellationDataConstantBuffer constants{};
            try {
                hull->ReadTessConstantBuffer(constants);
                info.hw_info.ls_info.ls_stride = constants.words[0];
            } catch (const Shader::Gcn::UndecodableShader& e) {
                LOG_WARNING("Render.Vulkan", "Local stage without its control-point stride: {}",
                            e.what());
            }
        }
        break;
    }
    case HwStage::Hs:
        break;
    case HwStage::Cs: {
        auto& c = info.hw_info.cs_info;
        c.shared_memory_size = Bits(rsrc2, 15, 9) * 512;
        c.workgroup_size = {cs->regs[kCsNumThreadX], cs->regs[kCsNumThreadX + 1], cs->regs[kCsNumThreadX + 2]};
        c.tgid_enable = {static_cast<u8>((rsrc2 >> 7) & 1), static_cast<u8>((rsrc2 >> 8) & 1),
                         static_cast<u8>((rsrc2 >> 9) & 1)};
        break;
    }
    }
    switch (sw) {
    case SwStage::TessellationControl: {
        auto& tcs = info.sw_info.tcs_info;
        tcs.num_input_cp = Bits(regs[Reg::VgtLsHsConfig], 8, 6);
        tcs.num_output_cp = Bits(regs[Reg::VgtLsHsConfig], 14, 6);
        tcs.tess_type = Bits(regs[Reg::VgtTfParam], 0, 2);
        tcs.offchip_lds = static_cast<u8>((regs[kStageBase[static_cast<u32>(HwStage::Hs)] + 3] >> 7) & 1);
        break;
    }
    case SwStage::TessellationEval: {
        auto& tes = info.sw_info.tes_info;
        tes.tess_type = Bits(regs[Reg::VgtTfParam], 0, 2);
        tes.tess_topology = Bits(regs[Reg::VgtTfParam], 5, 3);
        tes.tess_partitioning = Bits(regs[Reg::VgtTfParam], 2, 3);
        break;
    }
    case SwStage::Vertex: {
        auto& vs = info.sw_info.vs_info;
        vs.step_rate_0 = regs[Reg::VgtInstanceStepRate0];
        vs.step_rate_1 = regs[Reg::VgtInstanceStepRate1];
        vs.base_vertex_location = sel.draw_params.base_vertex_slot;
        vs.start_instance_location = sel.draw_params.start_instance_slot;
        const u32 prim = Bits(regs[Reg::VgtPrimitiveType], 0, 5);
        vs.emulated_list = prim == 17 || prim == 19;
        break;
    }
    default:
        break;
    }
    return info;
}

// --- Programs -------------------------------------------------------------

namespace {

void AdvanceBindings(const Shader::Info& info, Shader::Backend::Bindings& bindings) {
    bindings.next_binding += static_cast<u32>(info.buffers.size());
    for (const Shader::ImageResource& image : info.images) {
        if (image.mip_fallback == 1) {
            const AmdGpu::Image sharp = image.GetSharp(info);
            bindings.next_binding += sharp.LastLevel() - std::min(sharp.BaseLevel(), sharp.LastLevel()) + 1;
        } else {
            bindings.next_binding += 1;
        }
    }
    bindings.next_binding += static_cast<u32>(info.samplers.size());
    bindings.next_buffer += static_cast<u32>(info.buffers.size());
    bindings.next_user_data += static_cast<u32>(std::popcount(info.ud_mask));
}

/// Refreshes the flattened user data of a preview's Info copy; false when
/// the guest memory it reads is gone (the fault resumes here).
bool RefreshUnderRecovery(Shader::Info& info) {
    return ::Runtime::Fault::RunUnderRecovery([&] { info.RefreshFlatBuf(); });
}

} // namespace

Shader::Info PipelineCache::FreshInfo(HwStage hw, SwStage sw, const Shader::ShaderParams& params) {
    Shader::Info info{hw, sw, params.hash, params.user_data.first(std::min<size_t>(16, params.user_data.size())),
                      reinterpret_cast<u64>(params.code.data())};
    info.tess_consts_dword_offset = -1;
    info.tess_consts_ptr_base = 104;
    return info;
}

ProgramResult PipelineCache::GetProgram(PipelineSelection& sel, HwStage hw, SwStage sw,
                                        const Shader::ShaderParams& params,
                                        Shader::Backend::Bindings& bindings) {
    Shader::RuntimeInfo runtime = BuildRuntimeInfo(sel, hw, sw);
    if (sel.prepared != nullptr) {
        return PreviewProgram(sel, hw, params.hash, runtime, params, bindings);
    }
    if (undecodable.contains(params.hash)) {
        throw Shader::Gcn::UndecodableShader("a program that did not decode before");
    }
    const auto it = programs.find(params.hash);
    if (it == programs.end()) {
        auto program = std::make_unique<Program>(FreshInfo(hw, sw, params));
        program->info.RefreshFlatBuf();
        const Shader::Backend::Bindings start = bindings;
        vk::ShaderModule module;
        try {
            module = CompileModule(program->info, runtime, params.code, 0, bindings);
        } catch (const Shader::Gcn::UndecodableShader&) {
            undecodable.insert(params.hash);
            throw;
        }
        Shader::StageSpecialization spec{program->info, runtime, profile, start};
        const u64 stage_key = StageKey(params.hash, 0);
        if (store != nullptr) {
            RegisterShaderMeta(program->info, spec.fetch_shader_data, spec, stage_key, 0, *store);
        }
        std::optional<Shader::Gcn::FetchShaderData> fetch = spec.fetch_shader_data;
        program->modules.push_back({module, std::move(spec)});
        program->snapshot = std::make_unique<Shader::Info>(program->info);
        Program* const raw = program.get();
        {
            std::unique_lock lock{programs_mutex};
            programs.emplace(params.hash, std::move(program));
        }
        return {&raw->info, module, std::move(fetch), stage_key};
    }

    Program& program = *it->second;
    if (!program.snapshot) {
        std::unique_lock lock{programs_mutex};
        program.snapshot = std::make_unique<Shader::Info>(program.info);
    }
    program.info.pgm_base = reinterpret_cast<u64>(params.code.data());
    program.info.user_data = params.user_data.first(std::min<size_t>(16, params.user_data.size()));
    program.info.RefreshFlatBuf();
    Shader::StageSpecialization spec{program.info, runtime, profile, bindings};
    std::optional<size_t> match;
    if (program.last_used < program.modules.size() && program.modules[program.last_used].module &&
        program.modules[program.last_used].spec == spec) {
        match = program.last_used;
    } else {
        for (size_t n = 0; n < program.modules.size(); ++n) {
            if (program.modules[n].module && program.modules[n].spec == spec) {
                match = n;
                break;
            }
        }
    }
    if (match) {
        program.last_used = *match;
        // A permutation translated on its own answers with its own Info,
        // pointed at the current code and user data as the program's is.
        Shader::Info& used = program.InfoOf(*match);
        if (&used != &program.info) {
            used.pgm_base = program.info.pgm_base;
            used.user_data = program.info.user_data;
            used.RefreshFlatBuf();
        }
        AdvanceBindings(used, bindings);
        const Program::Module& found = program.modules[*match];
        return {&used, found.module, found.spec.fetch_shader_data, StageKey(params.hash, *match)};
    }
    const size_t n = program.modules.size();
    auto scratch = std::make_unique<Shader::Info>(FreshInfo(hw, sw, params));
    scratch->RefreshFlatBuf();
    const vk::ShaderModule module = CompileModule(*scratch, runtime, params.code, n, bindings);
    std::optional<Shader::Gcn::FetchShaderData> fetch = spec.fetch_shader_data;
    if (store != nullptr) {
        RegisterShaderMeta(*scratch, spec.fetch_shader_data, spec, StageKey(params.hash, n), n, *store);
    }
    Shader::Info* const own = scratch.get();
    {
        std::unique_lock lock{programs_mutex};
        program.InsertPermut(module, std::move(spec), n, std::move(scratch));
    }
    return {own, module, std::move(fetch), StageKey(params.hash, n)};
}

ProgramResult PipelineCache::PreviewProgram(PipelineSelection& sel, HwStage hw, u64 hash,
                                            const Shader::RuntimeInfo& runtime,
                                            const Shader::ShaderParams& params,
                                            Shader::Backend::Bindings& bindings) {
    PreparedPrograms& record = *sel.prepared;
    std::shared_lock lock{programs_mutex};
    const auto it = programs.find(hash);
    if (it == programs.end() || !it->second->snapshot) {
        record.missing = true;
        return {};
    }
    Program& program = *it->second;
    // The record's copy of a snapshot, pointed at the current code and user
    // data. Guest memory read here may be gone: a fault resumes at the
    // recovery point and the draw counts as not prepared.
    const auto copy_of = [&](const Shader::Info& snapshot) -> Shader::Info* {
        std::unique_ptr<Shader::Info>& copy = record.infos[&snapshot];
        if (!copy) {
            copy = std::make_unique<Shader::Info>(snapshot);
        }
        copy->pgm_base = reinterpret_cast<u64>(params.code.data());
        copy->user_data = params.user_data.first(std::min<size_t>(16, params.user_data.size()));
        return copy.get();
    };
    Shader::Info* const copy = copy_of(*program.snapshot);
    std::optional<Shader::StageSpecialization> spec;
    if (!::Runtime::Fault::RunUnderRecovery([&] {
            copy->RefreshFlatBuf();
            spec.emplace(*copy, runtime, profile, bindings);
        })) {
        // A specialization cut short never became engaged: nothing to undo.
        record.missing = true;
        return {};
    }
    for (size_t n = 0; n < program.modules.size(); ++n) {
        if (!program.modules[n].module || !(program.modules[n].spec == *spec)) {
            continue;
        }
        // A permutation with an Info of its own is bound through a copy of
        // that Info's snapshot.
        Shader::Info* used = copy;
        const Shader::Info* const snapshot = program.SnapshotOf(n);
        if (snapshot != program.snapshot.get()) {
            used = copy_of(*snapshot);
            if (!RefreshUnderRecovery(*used)) {
                record.missing = true;
                return {};
            }
        }
        AdvanceBindings(*used, bindings);
        if (record.count < record.entries.size()) {
            record.entries[record.count++] = {&program, hash, static_cast<u32>(hw), used->pgm_base,
                                              &used->flattened_ud_buf, &program.InfoOf(n), used};
        }
        return {used, program.modules[n].module, program.modules[n].spec.fetch_shader_data,
                StageKey(hash, n)};
    }
    record.missing = true;
    return {};
}

vk::ShaderModule PipelineCache::CompileModule(Shader::Info& info, Shader::RuntimeInfo& runtime,
                                              std::span<const u32> code, u64 permutation,
                                              Shader::Backend::Bindings& bindings) {
    const CompileTimer counted;
    LOG_INFO("Render.Vulkan", "Compiling {} shader {:#x} {}", Shader::NameOf(info.stage), info.pgm_hash,
             permutation != 0 ? "(permutation)" : "");
    DumpShader(code, info.pgm_hash, info.stage, permutation, "bin");
    const Shader::IR::Program program = Shader::TranslateProgram(code, pools, info, runtime, profile);
    const std::vector<u32> words = Shader::Backend::SPIRV::EmitSPIRV(profile, runtime, program, bindings);
    DumpShader(words, info.pgm_hash, info.stage, permutation, "spv");
    const vk::Device device = instance.GetDevice();
    const vk::ShaderModule module = CompileSPV(words, device);
    const std::string name = GetShaderName(info.stage, info.pgm_hash, permutation);
    SetObjectName(device, module, std::string_view{name});
    if (store != nullptr) {
        RegisterShaderBinary(std::vector<u32>{words}, info.pgm_hash, permutation, *store);
    }
    return module;
}

} // namespace Vulkan
