// The pipeline cache's start-up reading of its on-disk records, and the
// driver's pipeline cache kept beside them.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <spirv-tools/libspirv.hpp>

#include "common/logging/log.h"
#include "common/settings.h"
#include "common/thread.h"
#include "platform/environment.h"
#include "shader_build_id.h"
#include "shader_recompiler/srt_walker.h"
#include "video_core/cache_storage.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"
#include "video_core/renderer_vulkan/device/vk_shader_util.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_serialization.h"

namespace Vulkan {

// The record names use StageKeyOf while the running cache uses its own StageKey, so the two
// formulas must agree or saved records would be looked up under other names. For 0x1234 and 2 the
// sum is 0x9E3779B9 + 2 + 0x1234000 + 0x123 = 0x9F5ABADE, and the XOR with 0x1234 gives
// 0x9F5AA8EA.
static_assert(PipelineCache::StageKey(0x1234, 2) == StageKeyOf(0x1234, 2));

namespace {

using Shader::HwStage;
using Shader::SwStage;

// Both times are atomics because SetDriverCacheTiming may change them while the driver cache
// thread is running; that thread reads them again at the start of each round.
std::atomic<long long> g_driver_period_ms{20000};
std::atomic<long long> g_driver_tick_ms{1000};

// The profile is stored as a raw image of the structure, so a build whose structure has another
// size is noticed by the length alone.
constexpr size_t kProfileSize = sizeof(Shader::Profile);

/// The hardware stages a logical stage's program can run on.
bool StageRunsOn(SwStage sw, HwStage hw) {
    // A vertex program, for example, is accepted on Vs, Ls or Es and refused on Hs. There is no
    // default label, so a value outside the enumerators falls through to the final false.
    switch (sw) {
    case SwStage::Fragment:
        return hw == HwStage::Fs;
    case SwStage::TessellationControl:
        return hw == HwStage::Hs;
    case SwStage::TessellationEval:
        return hw == HwStage::Vs || hw == HwStage::Es;
    case SwStage::Vertex:
        return hw == HwStage::Vs || hw == HwStage::Ls || hw == HwStage::Es;
    case SwStage::Geometry:
        return hw == HwStage::Gs;
    case SwStage::Compute:
        return hw == HwStage::Cs;
    }
    return false;
}

// No newline is added, so callers end their lines themselves. The flush makes the line appear at
// once even when stdout is a pipe or a file.
void PrintLine(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

} // namespace

// --- Record writers ---------------------------------------------------------

void RegisterPipelineData(const ComputePipelineKey& key, ComputePipeline::SerializationSupport&,
                          Storage::DataBase& store) {
    if (store.IsOpen()) {
        store.Save(Storage::BlobType::PipelineKey, ComputeKeyName(key), MakeComputeKeyRecord(key));
    }
}

// key_hash must be key.Hash(): LoadGraphicsPipeline hashes the key it read and refuses a record
// whose name differs.
void RegisterPipelineData(const GraphicsPipelineKey& key, u64 key_hash,
                          GraphicsPipeline::SerializationSupport& sdata, Storage::DataBase& store) {
    if (store.IsOpen()) {
        store.Save(Storage::BlobType::PipelineKey, GraphicsKeyName(key_hash),
                   MakeGraphicsKeyRecord(key, sdata));
    }
}

void RegisterShaderMeta(const Shader::Info& info, const std::optional<Shader::Gcn::FetchShaderData>&,
                        const Shader::StageSpecialization& spec, u64 stage_key, u64 permutation_index,
                        Storage::DataBase& store) {
    if (store.IsOpen()) {
        store.Save(Storage::BlobType::ShaderMeta, ShaderMetaName(stage_key),
                   MakeShaderMetaRecord(info, spec, stage_key, permutation_index));
    }
}

// The words are moved from only when the store is open; with a closed store the caller's vector
// keeps its contents.
void RegisterShaderBinary(std::vector<u32>&& spirv, u64 program_hash, u64 permutation_index,
                          Storage::DataBase& store) {
    if (store.IsOpen()) {
        store.Save(Storage::BlobType::ShaderBinary, ShaderBinaryName(program_hash, permutation_index),
                   std::move(spirv));
    }
}

// --- SPIR-V and walker checks -----------------------------------------------

bool ValidateSpirv(std::span<const u32> words, std::string& why) {
    // One validator is shared by all calls, so the lock has to cover both setting the consumer and
    // validating. The consumer refers to this call's local string, which is why each call installs
    // its own before it validates.
    static std::mutex mutex;
    static spvtools::SpirvTools tools{SPV_ENV_VULKAN_1_3};
    std::scoped_lock lock{mutex};
    std::string message;
    tools.SetMessageConsumer([&message](spv_message_level_t, const char*, const spv_position_t&,
                                        const char* text) {
        // Only the first message is kept, so `why` names the first problem reported and not the
        // ones that follow from it.
        if (message.empty() && text != nullptr) {
            message = text;
        }
    });
    // An empty module is refused without asking the validator, and then has no message to add.
    if (words.empty() || !tools.Validate(words.data(), words.size())) {
        why = message.empty() ? "invalid SPIR-V" : "invalid SPIR-V: " + message;
        return false;
    }
    return true;
}

// Turns both kinds of reader exception into a false result with a reason. permutation_index and
// fetch_shader are written only on success, but info and spec may be partly filled after a
// failure, so the caller must discard them.
bool LoadShaderMeta(Serialization::Archive& ar, Shader::Info& info,
                    std::optional<Shader::Gcn::FetchShaderData>& fetch_shader,
                    Shader::StageSpecialization& spec, u64& permutation_index, std::string& why) {
    try {
        const ShaderMetaContents contents = ReadShaderMeta(ar, info, spec);
        // The code is a span into the archive's data, so it has to be registered while `ar` is
        // still alive. A record without walker code leaves walker_entry as it was.
        if (!contents.walker_code.empty()) {
            const u8* entry = Shader::RegisterWalkerCode(contents.walker_code.data(),
                                                         contents.walker_code.size(),
                                                         info.srt_info.flat_size_dw);
            if (entry == nullptr) {
                why = "its resource-table walker is refused";
                return false;
            }
            // The entry pointer comes from this run's registration, since a pointer from the
            // process that wrote the record would mean nothing here.
            info.srt_info.walker_entry = entry;
        }
        permutation_index = contents.permutation_index;
        fetch_shader = spec.fetch_shader_data;
        return true;
    } catch (const RecordError& e) {
        why = e.what();
    } catch (const Serialization::CorruptedRecord& e) {
        why = e.what();
    }
    return false;
}

// --- Warm-up ---------------------------------------------------------------

std::string_view PipelineCache::ShaderBuildId() {
    // WarmUp compares this text with the stored one, so changing it makes the next start clear the
    // whole cache.
    return QM_SHADER_BUILD_ID;
}

// A non-empty setting wins over the hardware count and is held to 1 to 64: "0" and "abc" give 1,
// "12abc" gives 12 because parsing stops at the first non-digit, and "100" gives 64. Null or empty
// text counts as no setting.
u32 PipelineCache::PreloadThreadCount(u32 hardware_threads, const char* env_value) {
    if (env_value != nullptr && env_value[0] != '\0') {
        u32 value = 0;
        const char* end = env_value + std::strlen(env_value);
        const auto [ptr, ec] = std::from_chars(env_value, end, value, 10);
        // A number too large for u32 is still a request for many threads, so it gets the maximum
        // instead of falling to 1 like text that is not a number.
        if (ec == std::errc::result_out_of_range) {
            return 64;
        }
        if (ec != std::errc{} || ptr == env_value) {
            value = 0;
        }
        return std::clamp<u32>(value, 1, 64);
    }
    // Leaves one hardware thread free but yields at least 1 and at most 16: 8 gives 7, 32 gives
    // 16, and both 1 and 0 (count unknown) give 1.
    return std::clamp<u32>(hardware_threads, 2, 17) - 1;
}

// Works in three steps: decide from the profile and build records whether the cache may be used,
// read the key records one after another into jobs, then build the pipelines of those jobs in
// parallel. A cache that does not match is cleared and gets new profile and build records, and
// nothing is preloaded.
void PipelineCache::WarmUp() {
    if (!EmulatorSettingsImpl::IsPipelineCacheEnabled() || store == nullptr || !store->IsOpen()) {
        return;
    }
    const std::string_view build_id = ShaderBuildId();
    const auto write_records = [&] {
        store->FinishPreload();
        std::vector<u8> bytes(kProfileSize);
        std::memcpy(bytes.data(), &profile, kProfileSize);
        store->Save(Storage::BlobType::Misc, "profile", std::move(bytes));
        store->Save(Storage::BlobType::Misc, "build", std::vector<u8>(build_id.begin(), build_id.end()));
    };

    std::vector<u8> stored_profile;
    store->Load(Storage::BlobType::Misc, "profile", stored_profile);
    // A missing profile and an empty one look the same here, and both count as a new cache.
    if (stored_profile.empty()) {
        PrintLine(fmt::format("Pipeline cache: new, for shader build {}\n", build_id));
        write_records();
        return;
    }
    bool compatible = false;
    // The size is compared first because the copy below takes exactly kProfileSize bytes and would
    // read past the end of a shorter record.
    if (stored_profile.size() != kProfileSize) {
        LOG_WARNING("Render", "Pipeline cache profile has unexpected size ({} != {})",
                    stored_profile.size(), kProfileSize);
    } else {
        Shader::Profile old{};
        std::memcpy(&old, stored_profile.data(), kProfileSize);
        // Compared through the type's own equality and not as raw bytes.
        compatible = old == profile;
    }
    if (!compatible) {
        LOG_WARNING("Render", "Pipeline cache isn't compatible with current system: rebuilding it");
        store->Clear();
        write_records();
        return;
    }
    std::vector<u8> stored_build;
    store->Load(Storage::BlobType::Misc, "build", stored_build);
    const std::string stored_id(stored_build.begin(), stored_build.end());
    // The full stored text decides; the shortened copy below is only for the log. A store without
    // a build record gives an empty text here.
    if (stored_id != build_id) {
        // The stored text is outside input: only its printable characters.
        std::string shown;
        for (const char c : std::string_view{stored_id}.substr(0, 32)) {
            shown += c >= 0x20 && c < 0x7F ? c : '?';
        }
        LOG_WARNING("Render",
                    "Pipeline cache was written by another build ({}): rebuilding it for this one "
                    "(shader build {})",
                    stored_id.empty() ? std::string{"one without a shader build"} : shown, build_id);
        store->Clear();
        write_records();
        return;
    }

    u32 key_records = 0;
    u32 loaded = 0;
    const auto start = std::chrono::steady_clock::now();
    std::vector<PreloadJob> jobs;
    // The load functions append to this local vector through the member pointer, so they can run
    // only between here and the reset to null after the loop.
    preload_jobs = &jobs;
    store->ForEachBlob(Storage::BlobType::PipelineKey, [&](const std::string& name, std::vector<u8>&& data) {
        ++key_records;
        Serialization::Archive ar{std::move(data)};
        // The exception handler is inside the loop body, so one refused record costs only its own
        // pipeline and reading goes on with the next.
        try {
            const u32 type = ReadKeyRecordHeader(ar);
            const bool queued = type != kPipelineTypeGraphics ? LoadComputePipeline(ar, name)
                                                              : LoadGraphicsPipeline(ar, name);
            loaded += queued ? 1 : 0;
        } catch (const std::exception& e) {
            LOG_WARNING("Render.Vulkan", "Pipeline cache: {}.key not used: {}", name, e.what());
        }
        // A record refused halfway may leave some stages selected; clearing after every record
        // keeps them out of the next pipeline and out of later draws.
        selection.infos.fill(nullptr);
        selection.modules.fill({});
        selection.fetch_shader.reset();
    });
    preload_jobs = nullptr;
    const u32 failed = BuildPreloaded(jobs);
    // `loaded` counted queued jobs until now; taking off the failed builds leaves the pipelines
    // that exist. The min keeps the unsigned count from wrapping below zero.
    loaded -= std::min(loaded, failed);
    // Preloaded pipelines count as news for the driver cache, so the saving thread writes it after
    // its next period. With none loaded, nothing becomes due.
    pending_driver_saves.fetch_add(loaded);
    const double seconds =
        static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count()) /
        1e9;
    PrintLine(fmt::format("Pipeline cache: preload took {:.1f} s\n", seconds));
    LOG_INFO("Render.Vulkan", "Preloaded {} pipelines", loaded);
    PrintLine(fmt::format("Pipeline cache: {} of {} pipelines preloaded (shader build {})\n", loaded,
                          key_records, build_id));
    if (loaded < key_records) {
        LOG_WARNING("Render.Vulkan", "{} stale pipelines were found. Consider re-generating the cache",
                    key_records - loaded);
    }
    store->FinishPreload();
}

// Checks the record, loads its one program and queues a job; the pipeline itself is built later by
// BuildPreloaded. Every check throws before the key is added to the map, so a refused record
// leaves no entry behind.
bool PipelineCache::LoadComputePipeline(Serialization::Archive& ar, const std::string& name) {
    // Loading works in the command thread's selection and adds programs.
    ForgetRecentBinds();
    const ComputePipelineKey key = ReadComputeKeyRecord(ar);
    if (name != ComputeKeyName(key)) {
        throw RecordError("its name is not its key");
    }
    if (compute_pipelines.contains(key)) {
        throw RecordError("a second record of the same key");
    }
    std::vector<u8> meta_bytes;
    // A compute key is also the stage key of its only program, so it names the meta record
    // directly.
    store->Load(Storage::BlobType::ShaderMeta, ShaderMetaName(key), meta_bytes);
    if (meta_bytes.empty()) {
        throw RecordError(fmt::format("no shader record {}.meta", ShaderMetaName(key)));
    }
    Serialization::Archive meta{std::move(meta_bytes)};
    selection.infos.fill(nullptr);
    selection.modules.fill({});
    LoadPipelineStage(meta, static_cast<u64>(SwStage::Compute), key);
    compute_key = key;
    // Adds the key with an empty pipeline, so that a second record of the same key is refused
    // above. BuildPreloaded later fills the entry or erases it.
    compute_pipelines.try_emplace(key);
    PreloadJob& job = preload_jobs->emplace_back();
    job.graphics = false;
    job.compute_key = key;
    // The job copies pointers to Infos owned by the loaded programs, so those programs must stay
    // alive and in place until BuildPreloaded has finished.
    job.infos = selection.infos;
    job.modules = selection.modules;
    selection.infos.fill(nullptr);
    selection.modules.fill({});
    return true;
}

bool PipelineCache::LoadGraphicsPipeline(Serialization::Archive& ar, const std::string& name) {
    // Loading works in the command thread's selection and adds programs.
    ForgetRecentBinds();
    selection.infos.fill(nullptr);
    selection.modules.fill({});
    selection.fetch_shader.reset();
    // Gives stages the key does not use an empty runtime info, so nothing from the previous record
    // reaches this pipeline.
    for (size_t s = 0; s < Shader::NumSwStages; ++s) {
        selection.runtime_infos[s] = EmptyRuntimeInfo(static_cast<SwStage>(s));
    }
    GraphicsPipeline::SerializationSupport sdata;
    // A reference, so the record is read straight into the current selection; the job takes its
    // own copy below, before the next record overwrites it.
    GraphicsPipelineKey& key = selection.key;
    ReadGraphicsKeyRecord(ar, key, sdata);
    if (name != GraphicsKeyName(key.Hash())) {
        throw RecordError("its name is not the hash of its key");
    }
    if (key.motion_target != 0) {
        throw RecordError("pipelines of motion draws are not preloaded");
    }
    if (graphics_pipelines.contains(key)) {
        throw RecordError("a second record of the same key");
    }
    // These programs are stored inside the key record and do not pass through LoadPipelineStage,
    // so they are validated here. An empty list means the pipeline has none.
    for (const std::vector<u32>* words : {&sdata.tess_control_spirv, &sdata.tess_eval_spirv}) {
        std::string invalid;
        if (!words->empty() && !ValidateSpirv(*words, invalid)) {
            throw RecordError("its tessellation program: " + invalid);
        }
    }
    for (size_t s = 0; s < Shader::NumSwStages; ++s) {
        const u64 stage_key = key.stage_keys[s];
        // Zero marks a stage the pipeline does not use; any other key must have its meta record,
        // or the whole pipeline is refused.
        if (stage_key == 0) {
            continue;
        }
        std::vector<u8> meta_bytes;
        store->Load(Storage::BlobType::ShaderMeta, ShaderMetaName(stage_key), meta_bytes);
        if (meta_bytes.empty()) {
            throw RecordError(fmt::format("no shader record {}.meta", ShaderMetaName(stage_key)));
        }
        Serialization::Archive meta{std::move(meta_bytes)};
        LoadPipelineStage(meta, s, stage_key);
    }
    graphics_pipelines.try_emplace(key);
    PreloadJob& job = preload_jobs->emplace_back();
    job.graphics = true;
    job.graphics_key = key;
    job.infos = selection.infos;
    job.runtime_infos = selection.runtime_infos;
    job.modules = selection.modules;
    job.fetch_shader = selection.fetch_shader;
    // Moved and not copied, since the local data is not needed again; the builder reads it from
    // the job.
    job.sdata = std::move(sdata);
    selection.infos.fill(nullptr);
    selection.modules.fill({});
    selection.fetch_shader.reset();
    return true;
}

// Reads one program permutation with its SPIR-V, adds it to `programs` unless an earlier record
// already did, and places its Info, module and runtime info in the selection. It throws
// RecordError when anything does not fit. Pipelines that share a permutation share one module.
void PipelineCache::LoadPipelineStage(Serialization::Archive& meta, u64 stage_index, u64 stage_key) {
    // Loading works in the command thread's selection and adds programs.
    ForgetRecentBinds();
    // The specialization is bound to this program's Info, so the program is created first and must
    // outlive it.
    auto loaded = std::make_unique<Program>(Shader::Info{});
    Shader::StageSpecialization spec{loaded->info, Shader::StageSpecialization::FromRecord{}};
    std::optional<Shader::Gcn::FetchShaderData> fetch;
    u64 permutation = 0;
    std::string why;
    if (!LoadShaderMeta(meta, loaded->info, fetch, spec, permutation, why)) {
        throw RecordError(fmt::format("{}.meta: {}", ShaderMetaName(stage_key), why));
    }
    const Shader::Info& info = loaded->info;
    // ReadShaderMeta checks that the record agrees with itself; this checks that it is the record
    // asked for, and so catches a sound record stored under another name.
    if (StageKeyOf(info.pgm_hash, permutation) != stage_key) {
        throw RecordError(fmt::format("{}.meta holds another stage key", ShaderMetaName(stage_key)));
    }
    // The range test matters beyond the comparison, because stage_index later indexes the
    // selection's arrays.
    if (stage_index >= Shader::NumSwStages || static_cast<u64>(info.l_stage) != stage_index ||
        !StageRunsOn(info.l_stage, info.stage)) {
        throw RecordError(fmt::format("{}.meta is a program of another stage", ShaderMetaName(stage_key)));
    }
    selection.fetch_shader = fetch;

    const std::string binary_name = ShaderBinaryName(info.pgm_hash, permutation);
    std::vector<u32> words;
    store->Load(Storage::BlobType::ShaderBinary, binary_name, words);
    if (words.empty()) {
        throw RecordError(fmt::format("no shader record {}.spv", binary_name));
    }
    const vk::Device device = instance.GetDevice();
    // Run only when a module is really needed, so a permutation read before is neither validated
    // nor compiled twice. Validation comes first so that unchecked words from disk do not reach
    // the driver.
    const auto compile = [&] {
        std::string invalid;
        if (!ValidateSpirv(words, invalid)) {
            throw RecordError(fmt::format("{}.spv: {}", binary_name, invalid));
        }
        const vk::ShaderModule module = CompileSPV(words, device);
        const std::string debug = GetShaderName(info.stage, info.pgm_hash, permutation);
        SetObjectName(device, module, std::string_view{debug});
        return module;
    };

    Program* program = nullptr;
    vk::ShaderModule module;
    bool read_before = false;  ///< the permutation was read from an earlier record
    const auto it = programs.find(info.pgm_hash);
    if (it == programs.end()) {
        module = compile();
        loaded->snapshot = std::make_unique<Shader::Info>(loaded->info);
        program = loaded.get();
        // Compiling is done before the lock is taken, so others wait only for the map insertion.
        // The program lives on the heap, so `info` and `program` stay valid after ownership moves
        // into the map.
        std::unique_lock lock{programs_mutex};
        programs.emplace(info.pgm_hash, std::move(loaded));
    } else {
        program = it->second.get();
        std::optional<size_t> match;
        for (size_t n = 0; n < program->modules.size(); ++n) {
            // Slots without a module are skipped, so an index that has not been filled counts as
            // free.
            if (program->modules[n].module && program->modules[n].spec == spec) {
                match = n;
                break;
            }
        }
        // The same specialization under two indices would give one shader two stage keys. If it is
        // loaded as 0 and this record says 2, the record is refused.
        if (match && *match != permutation) {
            LOG_WARNING("Render.Vulkan", "Cached permutation {} of {}_{:x} conflicts with index {}, skipping preload",
                        permutation, Shader::NameOf(info.stage), info.pgm_hash, *match);
            throw RecordError("its permutation conflicts with one loaded before");
        }
        if (match) {
            module = program->modules[*match].module;
            read_before = true;
        } else {
            // The opposite case: a different specialization already holds this index, and
            // overwriting it would change the program under pipelines that were queued with it.
            if (permutation < program->modules.size() && program->modules[permutation].module) {
                throw RecordError("its permutation index is taken by another specialization");
            }
            module = compile();
        }
    }
    // Copied now because the specialization is moved into the program below, while the selection
    // still needs its runtime info.
    const Shader::RuntimeInfo runtime = spec.runtime_info;
    // A compute program goes into slot 0, where BuildPreloaded looks for it, whatever the number
    // of its logical stage.
    const size_t slot = info.stage == HwStage::Cs ? 0 : static_cast<size_t>(stage_index);
    if (!read_before) {
        // A permutation added to a program read before keeps the Info of its
        // own record. One read before stays as it is: earlier preload jobs
        // hold its Info.
        std::unique_ptr<Shader::Info> own;
        // `loaded` is null when it has just become the map's program, which then uses its own
        // Info; it is still set when the program existed before. After this move `info` must not
        // be read again.
        if (loaded) {
            own = std::make_unique<Shader::Info>(std::move(loaded->info));
        }
        std::unique_lock lock{programs_mutex};
        program->InsertPermut(module, std::move(spec), permutation, std::move(own));
    }
    selection.infos[slot] = &program->InfoOf(permutation);
    selection.modules[slot] = module;
    selection.runtime_infos[slot] = runtime;
}

// Builds all queued jobs, the calling thread working beside the others, and returns how many
// failed. The pipeline maps are changed only after the workers have ended, so they need no lock
// here.
u32 PipelineCache::BuildPreloaded(std::vector<PreloadJob>& jobs) {
    if (jobs.empty()) {
        return 0;
    }
    const char* setting = std::getenv("QM_PRELOAD_THREADS");
    const u32 wanted = PreloadThreadCount(std::thread::hardware_concurrency(), setting);
    Platform::Environment::SayUnlessWhole("QM_PRELOAD_THREADS", setting, 1, 64,
                                          "a whole number of threads from 1 to 64",
                                          std::to_string(wanted));
    // No more threads than jobs: with 7 wanted and 3 jobs, two workers start and the caller is the
    // third.
    const u32 threads = std::min<u32>(wanted, static_cast<u32>(jobs.size()));
    std::atomic<size_t> next{0};
    const auto work = [&] {
        // The atomic counter hands each index to exactly one thread, so a job is written without a
        // lock. Uneven build times balance out, because a thread that finishes early takes the
        // next index.
        for (size_t i = next.fetch_add(1); i < jobs.size(); i = next.fetch_add(1)) {
            PreloadJob& job = jobs[i];
            if (job.graphics) {
                job.graphics_pipeline = std::make_unique<GraphicsPipeline>(
                    instance, scheduler, desc_heap, profile, job.graphics_key, pipeline_cache,
                    job.infos, job.runtime_infos, job.fetch_shader, job.modules, job.sdata, true, false,
                    &layouts);
            } else {
                ComputePipeline::SerializationSupport sdata;
                job.compute_pipeline = std::make_unique<ComputePipeline>(
                    instance, scheduler, desc_heap, profile, pipeline_cache, job.compute_key,
                    *job.infos[0], job.modules[0], sdata, true, &layouts);
            }
        }
    };
    {
        // The inner scope matters: leaving it destroys the jthreads, which joins them, so every
        // job is complete before the results are read below.
        std::vector<std::jthread> workers;
        for (u32 t = 1; t < threads; ++t) {
            workers.emplace_back(work);
        }
        work();
    }
    u32 failed = 0;
    for (PreloadJob& job : jobs) {
        if (job.graphics) {
            // A job counts as built only if it has a pipeline with a valid handle. Otherwise its
            // reserved entry is erased, so that the map keeps no empty pipeline for that key.
            if (job.graphics_pipeline && job.graphics_pipeline->Handle()) {
                graphics_pipelines[job.graphics_key] = std::move(job.graphics_pipeline);
            } else {
                graphics_pipelines.erase(job.graphics_key);
                ++failed;
            }
        } else if (job.compute_pipeline && job.compute_pipeline->Handle()) {
            compute_pipelines[job.compute_key] = std::move(job.compute_pipeline);
        } else {
            compute_pipelines.erase(job.compute_key);
            ++failed;
        }
    }
    PrintLine(fmt::format("Pipeline cache: {} pipelines built on {} threads\n", jobs.size(), threads));
    return failed;
}

// --- Driver pipeline cache ---------------------------------------------------

void PipelineCache::SetDriverCacheTiming(std::chrono::milliseconds period,
                                         std::chrono::milliseconds tick) {
    // Takes effect when the saving thread starts its next round; a round already waiting keeps the
    // times it began with.
    g_driver_period_ms.store(period.count());
    g_driver_tick_ms.store(tick.count());
}

namespace {

/// The driver cache header's version, vendor, device and cache UUID are this
/// device's (the data holds at least the 32-byte header).
bool HeaderIsThisDevice(const std::vector<u8>& data, const vk::PhysicalDeviceProperties& props) {
    // The fields are copied out because the bytes have no guaranteed alignment for u32. After the
    // 4-byte header length come version, vendor and device at offsets 4, 8 and 12, then the
    // 16-byte UUID, which ends at byte 32.
    u32 version;
    u32 vendor;
    u32 device_id;
    std::memcpy(&version, data.data() + 4, 4);
    std::memcpy(&vendor, data.data() + 8, 4);
    std::memcpy(&device_id, data.data() + 12, 4);
    return version == 1 && vendor == props.vendorID && device_id == props.deviceID &&
           std::memcmp(data.data() + 16, props.pipelineCacheUUID.data(), VK_UUID_SIZE) == 0;
}

} // namespace

void PipelineCache::CreateDriverCache() {
    std::vector<u8> data;
    if (store != nullptr && store->IsOpen()) {
        driver_cache_path = store->DriverCachePath();
        const u64 cap = Storage::CacheMaxBytes();
        // A configured limit of 0 still leaves a bound on this read: 1 GiB.
        const u64 limit = cap != 0 ? cap : u64{1} << 30;
        if (!Storage::ReadFileBounded(driver_cache_path, limit, data)) {
            data.clear();
        }
    }
    const vk::PhysicalDeviceProperties& props = instance.GetProperties();
    // The size test stands first because HeaderIsThisDevice reads 32 bytes without checking. More
    // than 32 bytes are required, since a header alone has nothing to offer the driver.
    bool accepted = data.size() > 32 && HeaderIsThisDevice(data, props);
    // A driver may give back its header and nothing else (no pipeline data of
    // its own yet): this device's header alone is an empty cache, not a
    // foreign one.
    const bool own_header_only = data.size() == 32 && HeaderIsThisDevice(data, props);
    if (!data.empty() && !accepted && !own_header_only) {
        PrintLine("Driver pipeline cache: made by another GPU or driver, starting a new one\n");
    }
    const vk::Device device = instance.GetDevice();
    vk::PipelineCacheCreateInfo create{};
    if (accepted) {
        // The create info only points at `data`, which has to stay unchanged until the cache is
        // created.
        create.initialDataSize = data.size();
        create.pInitialData = data.data();
    }
    auto [result, cache] = device.createPipelineCache(create);
    // A matching header does not oblige the driver to take the rest, so a refusal is answered with
    // one more try without data. A failure with no data given goes straight to the assertion.
    if (result != vk::Result::eSuccess && accepted) {
        LOG_WARNING("Render.Vulkan", "The driver refused the saved pipeline cache ({}): new one",
                    vk::to_string(result));
        accepted = false;
        std::tie(result, cache) = device.createPipelineCache(vk::PipelineCacheCreateInfo{});
    }
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create pipeline cache: {}", vk::to_string(result));
    pipeline_cache = cache;
    // The path is set only with an open store. Without one the cache lives in memory for this run
    // and no saving thread is started.
    if (driver_cache_path.empty()) {
        return;
    }
    PrintLine(fmt::format("Driver pipeline cache: {} ({} KiB)\n", accepted ? "loaded" : "new",
                          accepted ? data.size() >> 10 : 0));
    // Each round waits until the period has passed and at least one pipeline is pending, then
    // saves. With 20000 ms and steps of 1000 ms that is 20 steps; if nothing is pending by then,
    // it goes on stepping and saves within about one step of the first new pipeline.
    driver_save_thread = std::jthread{[this](std::stop_token stop) {
        Common::SetCurrentThreadName("qm:DriverCache");
        while (!stop.stop_requested()) {
            const auto period = std::chrono::milliseconds{g_driver_period_ms.load()};
            // At least 1 ms, so that `waited` grows and the wait is not a busy loop.
            const auto tick = std::chrono::milliseconds{std::max<long long>(1, g_driver_tick_ms.load())};
            auto waited = std::chrono::milliseconds{0};
            std::mutex wait_mutex;
            std::condition_variable_any wake;
            while (waited < period || pending_driver_saves.load() == 0) {
                // Sleeps one step; a stop request wakes it at once.
                std::unique_lock lock{wait_mutex};
                // The predicate is always false, so a spurious wake-up does not cut the step
                // short; only the timeout or a stop request ends it.
                wake.wait_for(lock, stop, tick, [] { return false; });
                if (stop.stop_requested()) {
                    return;
                }
                waited += tick;
            }
            SaveDriverCache();
        }
    }};
}

void PipelineCache::SaveDriverCache() {
    // Saves write to the same temporary name, so two at once would mix their output.
    std::scoped_lock lock{driver_save_mutex};
    // Taken before the data is read: a pipeline counted after this point stays pending and brings
    // another save, even if this one already contains it.
    const u32 taken = pending_driver_saves.exchange(0);
    const vk::Device device = instance.GetDevice();
    auto [result, data] = device.getPipelineCacheData(pipeline_cache);
    if (result != vk::Result::eSuccess || data.empty()) {
        LOG_WARNING("Render.Vulkan", "Could not read the driver pipeline cache: {}", vk::to_string(result));
        // Added back and not stored, so pipelines counted in the meantime are kept.
        pending_driver_saves.fetch_add(taken);
        return;
    }
    // The data goes to a neighbouring file that then replaces the real one by rename, so a failed
    // or partial write leaves the previous cache as it was.
    std::filesystem::path temp = driver_cache_path;
    temp += ".new";
    // A leftover temporary file is emptied and reused, and O_NOFOLLOW makes the open fail if the
    // name is a symbolic link.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    bool written = fd >= 0;
    // write may take fewer bytes than offered, so the loop goes on from `done`. An interrupted
    // call is repeated; any other error, or a result of 0, ends the loop as a failure.
    for (size_t done = 0; written && done < data.size();) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        written = n > 0;
        done += written ? static_cast<size_t>(n) : 0;
    }
    // Some file systems report a write error only on close, so a failed close also keeps the file
    // from replacing the old one.
    if (fd >= 0 && ::close(fd) != 0) {
        written = false;
    }
    if (!written) {
        LOG_WARNING("Render.Vulkan", "Could not write {}", temp.string());
        return;
    }
    std::error_code ec;
    std::filesystem::rename(temp, driver_cache_path, ec);
    if (ec) {
        LOG_WARNING("Render.Vulkan", "Could not save the driver pipeline cache: {}", ec.message());
        std::filesystem::remove(temp, ec);
        return;
    }
    LOG_INFO("Render.Vulkan", "Driver pipeline cache saved ({} KiB)", data.size() >> 10);
}

} // namespace Vulkan
