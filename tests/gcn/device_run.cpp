/*
 * Runs one guest compute program on a Vulkan device and hands back what it wrote. DeviceRun::Run
 * places the code and arrays in the shared LowArena, writes their addresses into a compute
 * register record, translates the program to SPIR-V, validates it, binds buffers, images and
 * samplers, dispatches once and copies results out. The arena starts over with each run, so
 * addresses from an earlier run no longer hold its data, and a RunResult carries copies only.
 * Bytes changed on the device return to the arena before the arrays are read from it. A stage that
 * fails ends the run early with the result filled so far.
 */
#include "gcn/device_run.h"

#include <cstdlib>
#include <cstring>

#include <sys/mman.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>

#include "renderer_vulkan/compute_runner.h"
#include "runtime/fault/fault.h"
#include "shader_recompiler/backend/bindings.h"
#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/pools.h"
#include "shader_recompiler/recompiler.h"
#include "shader_recompiler/runtime_info.h"
#include "support/spirv_tools.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/device/vk_shader_util.h"
#include "video_core/renderer_vulkan/pipelines/vk_compute_pipeline.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_cache.h"

namespace GcnHarness {
namespace {

// The compute program record's registers (COMPUTE_* from 0x2E00 on).
constexpr u32 kNumThreadX = 7;
// The low program address register; the one after it takes the address bits from 40 up.
constexpr u32 kPgmLo = 12;
constexpr u32 kPgmRsrc1 = 18;
constexpr u32 kPgmRsrc2 = 19;
// First of the user data registers; Run passes sixteen words from here to the shader parameters.
constexpr u32 kUserData0 = 64;

/// Memory of the process below 2^40, where a V#'s 40-bit base reaches:
/// one mapping, handed out from its start again by every run.
class LowArena {
public:
    // 16 MiB, shared by the code and all arrays of one run; Take asserts when they do not fit.
    static constexpr size_t kSize = size_t{16} << 20;

    // The mapping is made at the first call and stays for the life of the process.
    static LowArena& Get() {
        static LowArena arena;
        return arena;
    }

    /// size bytes, zeroed, at offset misalign past an align boundary.
    u8* Take(size_t size, size_t align, size_t misalign) {
        // Rounds the next free offset up to align, which must be a power of two for the mask to
        // work. With used at 300 and align 256 this gives 512, and a misalign of 4 then moves it
        // to 516.
        size_t at = (used + align - 1) & ~(align - 1);
        at += misalign;
        // A null base means that the constructor found no free range, so a failed mapping shows
        // here at the first use and not in the constructor.
        ASSERT_MSG(base != nullptr && at + size <= kSize, "the low arena is full");
        used = at + size;
        // The mapping is zero only when new; after a Reset the bytes of the previous run are still
        // there.
        std::memset(base + at, 0, size);
        return base + at;
    }
    void Reset() { used = 0; }

private:
    LowArena() {
        // Tries one address every 4 GiB from 2^36 up to 2^40 and stops at the first that works, so
        // ranges already taken by the process are passed over.
        for (u64 hint = u64{0x10} << 32; hint < (u64{1} << 40) && base == nullptr; hint += u64{1} << 32) {
            void* const at = mmap(reinterpret_cast<void*>(hint), kSize, PROT_READ | PROT_WRITE,
                                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
            // MAP_FIXED_NOREPLACE fails rather than replace an existing mapping, but a kernel that
            // does not know the flag treats the address as a hint and may map elsewhere. Only an
            // exact match is kept; a mapping at another address is released, since it could lie
            // above 2^40.
            if (at == reinterpret_cast<void*>(hint)) {
                base = static_cast<u8*>(at);
            } else if (at != MAP_FAILED) {
                munmap(at, kSize);
            }
        }
    }

    u8* base = nullptr;
    size_t used = 0;
};

/// The program's code at a 256-byte aligned address, as the command processor
/// finds a program (the address register holds it shifted right by 8).
class AlignedCode {
public:
    explicit AlignedCode(std::span<const u32> code) {
        // Whole 256-byte blocks are taken: 300 bytes of code occupy 512, with zeros after the last
        // instruction.
        const size_t size = (code.size_bytes() + 255) & ~size_t{255};
        memory = reinterpret_cast<u32*>(LowArena::Get().Take(size, 256, 0));
        std::memcpy(memory, code.data(), code.size_bytes());
        // The span ends with the code itself and leaves the padding out, so the translator does
        // not see it.
        words = {memory, code.size()};
    }

    u64 Address() const { return reinterpret_cast<u64>(memory); }
    std::span<const u32> Words() const { return words; }

private:
    u32* memory = nullptr;
    std::span<const u32> words;
};

/// The header's arrays in the arena, and the user data that names them.
struct PlacedArrays {
    std::vector<u32*> memory;
    std::vector<u32> user_data;
};

// Works in two passes: every array gets its place first, and only then are address words resolved,
// because an array may hold the address of one that comes later in the header.
PlacedArrays PlaceArrays(const Header& header) {
    PlacedArrays placed;
    for (const HostArray& array : header.arrays) {
        // The extra 64 bytes stay zero behind the array; they are not part of what Run reads back.
        u32* const words =
            reinterpret_cast<u32*>(LowArena::Get().Take(array.words.size() * 4 + 64, 256, array.misalign));
        std::memcpy(words, array.words.data(), array.words.size() * 4);
        placed.memory.push_back(words);
    }
    // ORs array addresses into the word's constant. The high half keeps only address bits 32 to
    // 39, which leaves the upper 24 bits of the word to the constant. For the address 0x1000000200
    // the low word is 0x200 and the high part 0x10, so a constant of 0x00100000 becomes
    // 0x00100010.
    const auto resolve = [&](const UserWord& word) {
        u32 value = word.constant;
        for (const auto& [index, high] : word.addresses) {
            const u64 address = reinterpret_cast<u64>(placed.memory[index]);
            value |= high ? static_cast<u32>(address >> 32) & 0xFF : static_cast<u32>(address);
        }
        return value;
    };
    for (size_t a = 0; a < header.arrays.size(); ++a) {
        // Overwrites the words copied above, so an array's own value at such an index is lost.
        for (const auto& [at, word] : header.arrays[a].address_words) {
            placed.memory[a][at] = resolve(word);
        }
    }
    for (const UserWord& word : header.user_words) {
        placed.user_data.push_back(resolve(word));
    }
    return placed;
}

/// A buffer record bound from its V#: the bytes it covers, from the 256-byte
/// boundary below its base.
struct BoundBuffer {
    std::unique_ptr<Vulkan::ComputeTest::HostBuffer> buffer;
    // Null for buffers that do not stand for arena memory; the copy back skips those.
    u8* guest = nullptr;
    size_t size = 0;
    u32 offset = 0;
    bool written = false;
    /// The bytes as bound, so that only what the dispatch changed goes back
    /// (two records may cover the same array).
    std::vector<u8> original;
};

// Copies the guest bytes that a V# covers into a new device buffer. The V# must point into
// readable memory of this process, as its base is used as a host pointer.
BoundBuffer BindFromSharp(Vulkan::Instance& instance, const AmdGpu::Buffer& sharp, bool written) {
    BoundBuffer bound;
    const u64 base = sharp.BaseAddress();
    const u64 stride = sharp.GetStride();
    // With stride 0 the record count is a byte count; otherwise a stride of 16 and 10 records
    // cover 160 bytes.
    const u64 size = stride == 0 ? sharp.NumRecords() : stride * sharp.NumRecords();
    bound.written = written;
    if (base < 256 || size == 0 || base + size > (u64{1} << 40)) {
        // The null buffer, or nothing of ours: a small zeroed buffer.
        bound.buffer = std::make_unique<Vulkan::ComputeTest::HostBuffer>(instance, 256);
        std::memset(bound.buffer->Data(), 0, 256);
        // Clears the flag even for a record the shader writes, since there is no guest memory to
        // copy back to.
        bound.written = false;
        return bound;
    }
    // A base of 0x1000000310 gives the start 0x1000000300 and the offset 0x10. With 100 bytes to
    // cover, the buffer takes 116 bytes rounded up to 128.
    const u64 start = base & ~u64{255};
    bound.offset = static_cast<u32>(base - start);
    bound.size = static_cast<size_t>(size);
    bound.guest = reinterpret_cast<u8*>(base);
    bound.buffer = std::make_unique<Vulkan::ComputeTest::HostBuffer>(
        instance, (bound.offset + bound.size + 15) & ~size_t{15});
    std::memset(bound.buffer->Data(), 0, bound.buffer->Size());
    // Starts at the boundary, so the bytes between it and the base are copied too and the data
    // sits at bound.offset in the buffer.
    std::memcpy(bound.buffer->Data(), reinterpret_cast<const u8*>(start), bound.offset + bound.size);
    bound.original.assign(bound.guest, bound.guest + bound.size);
    return bound;
}

// Clears the whole record first, so nothing of an earlier program stays in registers that are not
// set here.
void FillComputeRecord(AmdGpu::ComputeProgram& cs, const Header& header, u64 address) {
    cs = {};
    cs.regs[0] = 1;  // the initiator: the dispatch runs the compute shader
    for (u32 i = 0; i < 3; ++i) {
        cs.regs[1 + i] = header.groups[i];
    }
    // The address loses its low 8 bits here, which is why the code must start on a 256-byte
    // boundary: 0x1000000200 is stored as 0x10000002. The second register is 0 for an address
    // below 2^40.
    cs.regs[kPgmLo] = static_cast<u32>(address >> 8);
    cs.regs[kPgmLo + 1] = static_cast<u32>(address >> 40);
    for (u32 i = 0; i < 3; ++i) {
        cs.regs[kNumThreadX + i] = header.workgroup[i];
    }
    // All 256 VGPRs; f32 and f64 denormals kept in and out (mode 3), as the
    // references compute them.
    cs.regs[kPgmRsrc1] = 63u | 3u << 16 | 3u << 18;
    // Packs the user data count from bit 1, the three workgroup id enables at bits 7 to 9 and
    // lds_size in units of 512 from bit 15. Four user words, the x id and an lds_size of 1024 give
    // 8 | 0x80 | 0x10000 = 0x10088.
    cs.regs[kPgmRsrc2] = static_cast<u32>(header.user_data.size()) << 1 |
                         u32{header.tgid_enable[0]} << 7 | u32{header.tgid_enable[1]} << 8 |
                         u32{header.tgid_enable[2]} << 9 | (header.lds_size / 512) << 15;
    for (size_t i = 0; i < header.user_data.size(); ++i) {
        cs.regs[kUserData0 + i] = header.user_data[i];
    }
}

} // namespace

// Does nothing when the variable is unset or empty. Run calls it before validation, so a module
// that spirv-val rejects can still be looked at.
void DumpModule(const std::string& name, const std::vector<u32>& words) {
    const char* dir = std::getenv("QM_TEST_SPV_DUMP");
    if (dir == nullptr || *dir == '\0') {
        return;
    }
    std::filesystem::create_directories(dir);
    std::ofstream out{std::filesystem::path{dir} / (name + ".spv"), std::ios::binary};
    out.write(reinterpret_cast<const char*>(words.data()),
              static_cast<std::streamsize>(words.size() * sizeof(u32)));
}

DeviceRun::DeviceRun(Vulkan::Instance& instance_) : instance{instance_} {
    liverpool = std::make_unique<AmdGpu::Liverpool>();
    scheduler = std::make_unique<Vulkan::Scheduler>(instance, false);
    // The cache is built from the scheduler and the Liverpool object, so both must exist before
    // it.
    cache = std::make_unique<Vulkan::PipelineCache>(instance, *scheduler, liverpool.get(), 16);
}

DeviceRun::~DeviceRun() {
    (void)instance.GetDevice().waitIdle();
    // Torn down in the reverse order of construction, once the device is idle, because the cache
    // was given the other two.
    cache.reset();
    scheduler.reset();
    liverpool.reset();
}

// An exit code of 0 with an empty failure string means that the dispatch took place; any other
// outcome returns before it. Each call rewrites the shared arena and queue record, so two runs
// must not overlap.
RunResult DeviceRun::Run(const CorpusProgram& program, const ResourceBinder* binder) {
    using namespace Shader;
    const Header& header = program.header;
    RunResult result;
    // Resource-table walkers run while the shader compiles; reads through bad
    // table pointers take the runtime's fault path.
    static std::once_flag fault_handler_once;
    // The handler serves the whole process, so it is installed once however many DeviceRun objects
    // there are.
    std::call_once(fault_handler_once, [] {
        runtime_fault_install();
        runtime_fault_set_gpu_enabled(1);
    });
    LowArena::Get().Reset();
    const AlignedCode code{program.code};
    const PlacedArrays arrays = PlaceArrays(header);
    // FillComputeRecord takes the user data from the header it is given, so a copy carries the
    // words with the resolved addresses while the program's own header stays as it was.
    Header placed_header = header;
    placed_header.user_data = arrays.user_data;
    AmdGpu::ComputeProgram& cs = liverpool->queues[0].compute_regs;
    liverpool->active_queue.store(0);
    // The record is filled and the queue chosen before the cache builds the runtime information
    // from them.
    FillComputeRecord(cs, placed_header, code.Address());

    RuntimeInfo runtime = cache->BuildRuntimeInfo(cache->Selection(), HwStage::Cs, SwStage::Compute);
    // The span looks straight into the register record, so the record must not change while params
    // is in use. Words past the header's user data are 0 from the clearing.
    const ShaderParams params{std::span<const u32>{&cs.regs[kUserData0], 16}, code.Words(), program.hash};
    Info info = Vulkan::PipelineCache::FreshInfo(HwStage::Cs, SwStage::Compute, params);
    info.RefreshFlatBuf();
    // A copy, so that turning f64 off for one program does not reach the next run.
    Profile profile = cache->GetProfile();
    if (header.float64_off) {
        profile.support_float64 = 0;
    }

    // RegisterSink gets a pointer to this; after translation it is the index in info.buffers of
    // the buffer that receives the output registers.
    u32 sink = 0;
    Pools pools;
    Backend::Bindings bindings{};
    try {
        const IR::Program ir =
            TranslateProgram(code.Words(), pools, info, runtime, profile,
                             RegisterSink(header.outputs, header.GroupSize(), &sink));
        result.spirv = Backend::SPIRV::EmitSPIRV(profile, runtime, ir, bindings);
    } catch (const Gcn::UndecodableShader& e) {
        // Only an undecodable shader becomes a failure text; other exceptions leave Run.
        result.failure = e.what();
        return result;
    }
    DumpModule(program.name, result.spirv);
    const SpirvTest::ToolResult valid = SpirvTest::Validate(result.spirv);
    result.validation_exit = valid.exit_code;
    result.validation_output = valid.output;
    // failure stays empty on this path, so a caller has to look at validation_exit as well.
    if (valid.exit_code != 0) {
        return result;
    }
    const Profile& device_profile = profile;

    const vk::Device device = instance.GetDevice();
    const vk::ShaderModule module = Vulkan::CompileSPV(result.spirv, device);
    {
        // The inner scope ends the pipeline and the buffers before the module is destroyed below.
        // The module is a plain handle, so each early return in here destroys it by hand.
        Vulkan::ComputePipeline::SerializationSupport sdata;
        const Vulkan::ComputePipeline pipeline{instance,           *scheduler, cache->GetDescriptorHeap(),
                                               profile,            cache->DriverCache(),
                                               program.hash,       info,
                                               module,             sdata,
                                               false};
        if (!pipeline.Handle()) {
            device.destroyShaderModule(module);
            result.failure = "the compute pipeline was not built";
            return result;
        }
        // One word per output and invocation: 64 invocations with 3 outputs need 192 words, or 768
        // bytes.
        const size_t count = size_t{header.Invocations()} * header.outputs.size();
        Vulkan::ComputeTest::HostBuffer buffer{instance, count * sizeof(u32)};
        std::ranges::fill(buffer.As<u32>(), kUnwritten);
        const vk::DescriptorBufferInfo buffer_info{buffer.Handle(), 0, buffer.Size()};
        PushData push{};
        std::vector<BoundBuffer> bound(info.buffers.size());
        // Sized once and never grown, because the descriptor writes keep pointers to its elements
        // until BindResources has run.
        std::vector<vk::DescriptorBufferInfo> infos(info.buffers.size());
        std::vector<vk::WriteDescriptorSet> writes;
        for (u32 i = 0; i < info.buffers.size(); ++i) {
            if (i == sink) {
                infos[i] = buffer_info;
            } else if (info.buffers[i].buffer_type == BufferType::Flatbuf) {
                // The flat user-data buffer the walker filled.
                const std::vector<u32>& flat = info.flattened_ud_buf;
                // Rounded up to 16 bytes: five words, or 20 bytes, take a buffer of 32 whose tail
                // is zeroed.
                bound[i].buffer = std::make_unique<Vulkan::ComputeTest::HostBuffer>(
                    instance, (flat.size() * sizeof(u32) + 15) & ~size_t{15});
                std::memset(bound[i].buffer->Data(), 0, bound[i].buffer->Size());
                std::memcpy(bound[i].buffer->Data(), flat.data(), flat.size() * sizeof(u32));
                infos[i] = vk::DescriptorBufferInfo{bound[i].buffer->Handle(), 0,
                                                    bound[i].buffer->Size()};
            } else if (info.buffers[i].buffer_type == BufferType::SharedMemory) {
                // Workgroup memory moved to a storage buffer: a zeroed slice
                // per workgroup, nothing of the guest's.
                const size_t bytes = std::max<size_t>(
                    256, size_t{runtime.hw_info.cs_info.shared_memory_size} * header.groups[0] *
                             header.groups[1] * header.groups[2]);
                // A shared memory size of 512 and 2 x 1 x 1 groups give 1024 bytes; the floor of
                // 256 keeps the buffer from being empty.
                bound[i].buffer = std::make_unique<Vulkan::ComputeTest::HostBuffer>(instance, bytes);
                std::memset(bound[i].buffer->Data(), 0, bytes);
                infos[i] = vk::DescriptorBufferInfo{bound[i].buffer->Handle(), 0, bytes};
            } else {
                bound[i] = BindFromSharp(instance, info.buffers[i].GetSharp(info), info.buffers[i].is_written);
                // The offset below the base reaches the shader in one of two ways: through the
                // push data with the descriptor at 0, or in the descriptor itself. Applying both
                // would shift each access twice.
                if (device_profile.needs_buffer_offsets != 0) {
                    infos[i] = vk::DescriptorBufferInfo{bound[i].buffer->Handle(), 0, bound[i].buffer->Size()};
                    push.AddOffset(i, bound[i].offset);
                } else {
                    infos[i] = vk::DescriptorBufferInfo{bound[i].buffer->Handle(), bound[i].offset,
                                                        bound[i].buffer->Size() - bound[i].offset};
                }
            }
            // The binding number is the index of the record in info.buffers, so the sink keeps its
            // place among the others.
            writes.push_back(vk::WriteDescriptorSet{{}, i, 0, 1, vk::DescriptorType::eStorageBuffer,
                                                    nullptr, &infos[i]});
        }
        // The images and samplers, bound behind the buffers as the
        // pipeline's layout numbers them.
        std::vector<std::vector<vk::DescriptorImageInfo>> image_infos;
        // The writes point at the elements of the inner vectors, so these must live until
        // BindResources and must not grow once a write refers to them.
        image_infos.reserve(info.images.size() + info.samplers.size());
        u32 next_binding = static_cast<u32>(info.buffers.size());
        for (u32 i = 0; i < info.images.size(); ++i) {
            const ImageResource& image = info.images[i];
            ImageRecord record;
            record.index = i;
            record.sharp = image.GetSharp(info);
            record.is_array = image.is_array;
            record.is_written = image.is_written;
            record.mip_fallback = image.mip_fallback;
            record.fallback_level = image.mip_fallback_level;
            if (image.mip_fallback == 1) {
                // Counts the levels from base to last: base 2 and last 5 give 4. The minimum keeps
                // the unsigned subtraction from wrapping, so base 7 and last 5 give 1.
                record.fallback_levels = record.sharp.LastLevel() -
                                         std::min(record.sharp.BaseLevel(), record.sharp.LastLevel()) + 1;
            }
            // Stored before the binder is checked, so the caller sees the record even when the run
            // fails for want of one.
            result.images.push_back(record);
            if (binder == nullptr || !binder->image) {
                device.destroyShaderModule(module);
                result.failure = "an image record without images to bind";
                return result;
            }
            const ImageBinding views = binder->image(record);
            EXPECT_EQ(views.views.size(), size_t{record.fallback_levels}) << "views of image " << i;
            auto& infos_of = image_infos.emplace_back();
            for (const vk::ImageView view : views.views) {
                infos_of.push_back(vk::DescriptorImageInfo{{}, view, vk::ImageLayout::eGeneral});
            }
            writes.push_back(vk::WriteDescriptorSet{
                {}, next_binding, 0, static_cast<u32>(infos_of.size()),
                image.is_written ? vk::DescriptorType::eStorageImage : vk::DescriptorType::eSampledImage,
                infos_of.data()});
            // A fall-back array uses up one binding number per level: starting at 4 with 3 levels,
            // the next record gets 7.
            next_binding += record.fallback_levels;
        }
        for (u32 i = 0; i < info.samplers.size(); ++i) {
            if (binder == nullptr || !binder->sampler) {
                device.destroyShaderModule(module);
                result.failure = "a sampler record without samplers to bind";
                return result;
            }
            auto& infos_of = image_infos.emplace_back();
            infos_of.push_back(
                vk::DescriptorImageInfo{binder->sampler(i, info.samplers[i].GetSharp(info), info.samplers[i].is_depth), {}, {}});
            writes.push_back(vk::WriteDescriptorSet{{}, next_binding++, 0, 1, vk::DescriptorType::eSampler,
                                                    infos_of.data()});
        }
        // Starts from fresh binding counters and not from those that were handed to EmitSPIRV.
        Backend::Bindings push_bindings{};
        info.PushUd(push_bindings, push);
        const vk::Pipeline handle = pipeline.Handle();
        // The handle is captured by value, so the recorded command does not refer to locals of
        // this function.
        scheduler->Record([handle](vk::CommandBuffer cmdbuf) {
            cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, handle);
        });
        // The resources go between the pipeline bind and the dispatch, which needs both in place.
        pipeline.BindResources(writes, push);
        const std::array<u32, 3> groups = header.groups;
        scheduler->Record([groups](vk::CommandBuffer cmdbuf) {
            cmdbuf.dispatch(groups[0], groups[1], groups[2]);
        });
        // Submits the work and waits for it; the host reads of the buffers below depend on that.
        scheduler->Finish();
        const std::span<const u32> words = buffer.As<u32>();
        result.words.assign(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(count));
        for (const BoundBuffer& b : bound) {
            if (!b.written || b.guest == nullptr) {
                continue;
            }
            const u8* const now = b.buffer->Data() + b.offset;
            for (size_t i = 0; i < b.size; ++i) {
                // Suppose two records cover one array and the shader changes byte 0 through the
                // first. The second buffer still holds the old byte 0, and copying it back whole
                // would undo the change.
                if (now[i] != b.original[i]) {
                    b.guest[i] = now[i];
                }
            }
        }
        // Read from the arena after the copy back, so the arrays hold both the device's changes
        // and the words it left alone.
        for (size_t i = 0; i < header.arrays.size(); ++i) {
            const u32* const memory = arrays.memory[i];
            result.arrays.emplace_back(memory, memory + header.arrays[i].words.size());
        }
    }
    device.destroyShaderModule(module);
    return result;
}

} // namespace GcnHarness
