#pragma once

// The object through which the rasterizer obtains a Vulkan pipeline for every
// draw and dispatch. For a draw it reads the GPU registers into a pipeline
// selection: the graphics key, the guest program of every enabled hardware
// stage bound to its logical stage and compiled on demand into a permutation,
// and the pipeline of that key, built on a miss at once or on background build
// workers ("qmport:PipelineBuild", with QM_ASYNC_PIPELINES=1). A dispatch goes
// the same way with the compute key. A null result skips the draw or dispatch;
// the cache logs why.
//
// Threads: everything that changes the pipeline maps runs on the rasterizer's
// command thread; the draw-preparation thread previews draws on its own
// selection, reading the program table under the shared lock and never
// compiling. Build workers touch only the pipelines they are given.

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/container/small_vector.hpp>

#include <chrono>
#include <filesystem>
#include <string_view>

#include "shader_recompiler/backend/bindings.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/pools.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"
#include "shader_recompiler/specialization.h"
#include "video_core/renderer_vulkan/device/vk_resource_pool.h"
#include "video_core/renderer_vulkan/pipelines/vk_compute_pipeline.h"
#include "video_core/renderer_vulkan/pipelines/vk_graphics_pipeline.h"

namespace Serialization {
struct Archive;
}
namespace Storage {
class DataBase;
}

namespace AmdGpu {
class Liverpool;
struct Regs;

/// The program's binary-info record ("OrbShdr"): at the offset the program's
/// first instruction names, else the first within the first 16384 dwords;
/// null when there is none.
const u32* SearchBinaryInfo(const u32* code);
/// The same within the first `readable` bytes from `code`: no read reaches
/// past them (null when the record does not lie wholly inside).
const u32* SearchBinaryInfo(const u32* code, u64 readable);
} // namespace AmdGpu

namespace Shader {
/// One stage's program as the registers give it.
struct ShaderParams {
    std::span<const u32> user_data;  ///< the stage's 16 user-data registers
    std::span<const u32> code;
    u64 hash = 0;
};
} // namespace Shader

namespace Vulkan {

class Instance;
class Scheduler;

/// A draw or dispatch that the guest's state makes impossible to serve: the
/// draw or dispatch is skipped with its line, the process goes on.
class GuestStateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The user-data register indices of an indirect draw's base vertex and start
/// instance; both 0 for a direct draw.
struct DrawIndirectParams {
    u16 base_vertex_slot = 0;
    u16 start_instance_slot = 0;
};

/// One stage of a draw prepared ahead. The arrays live in the storage of
/// the submission the draw belongs to.
struct PreparedStage {
    /// The pipeline's shader for the stage: the identity binding matches.
    Shader::Info* info = nullptr;
    u64 hash = 0;           ///< the binary's hash at the program address
    u32 hw_stage = 0;       ///< 0 to 5: PS, VS, GS, ES, HS, LS
    u64 code_address = 0;
    const u32* flat_words = nullptr;  ///< the flat table as the worker saw it
    u32 flat_count = 0;
    const AmdGpu::Image* images = nullptr;  ///< one per image resource
    const u64* image_key_hashes = nullptr;  ///< one per image
    const AmdGpu::Sampler* samplers = nullptr;
    const AmdGpu::Buffer* buffers = nullptr;  ///< inline data reads {1, 0}
    u32 image_count = 0;
    u32 sampler_count = 0;
    u32 buffer_count = 0;

    std::span<const u32> FlatWords() const { return {flat_words, flat_count}; }
};

/// The vertex inputs of a prepared draw: what the recorder's vertex-buffer
/// resolution builds from the pipeline, built ahead by the worker. Valid only
/// when the worker completed it; the recorder uses it only while every V# it
/// holds equals the one the fetch reads now.
struct PreparedVertexInputs {
    struct Range {
        u64 start = 0;
        u64 end = 0;
    };
    static constexpr size_t kMaxEntries = 32;
    /// The range index of a V# without an address or a size.
    static constexpr u8 kNoRange = 0xFF;
    /// The bytes a V# covers: its stride (0 counting as 1) times its records.
    static u64 BufferSize(const AmdGpu::Buffer& buffer) {
        return u64{std::max(buffer.GetStride(), 1u)} * buffer.NumRecords();
    }
    const vk::VertexInputAttributeDescription2EXT* attributes = nullptr;
    const vk::VertexInputBindingDescription2EXT* bindings = nullptr;
    const AmdGpu::Buffer* buffers = nullptr;
    const u8* range_index = nullptr;
    const Range* ranges = nullptr;
    u32 attribute_count = 0;
    u32 range_count = 0;
    u64 buffers_hash = 0;
    u8 valid = 0;
};

/// A draw whose pipeline a draw-preparation worker predicted. The worker
/// fills every field and then publishes `state` with a release store; a
/// reader loads it with acquire before it reads anything else.
struct PreparedDraw {
    static constexpr u32 kNotPrepared = 0;
    static constexpr u32 kPrepared = 1;
    static constexpr u32 kNoPipeline = 2;

    std::atomic<u32> state{kNotPrepared};
    u64 reg_digest = 0;  ///< the register-state hash at the draw packet
    GraphicsPipelineKey key{};
    u32 num_stages = 0;
    std::array<PreparedStage, 6> stages{};
    PreparedVertexInputs vertex{};

    u32 State() const { return state.load(std::memory_order_acquire); }
};

/// A guest program with its permutations.
struct Program {
    struct Module {
        vk::ShaderModule module;
        Shader::StageSpecialization spec;
        /// The Info this permutation's own translation filled (its user-data
        /// mask, resources and push layout may differ from the program's);
        /// null when it is the program's `info`.
        std::unique_ptr<Shader::Info> info;
        /// A copy of `info` for previews; null with it.
        std::unique_ptr<Shader::Info> snapshot;
        /// What specialisations read of `info`'s flat table; made when a
        /// bind of it is first remembered.
        std::unique_ptr<Shader::SpecializationReads::Layout> reads;
    };

    explicit Program(Shader::Info info_) : info{std::move(info_)} {}

    /// Stores a permutation at its recorded index; the list grows as
    /// needed, gaps holding no module. `own_info`, when given, is the Info
    /// the permutation was translated into.
    void InsertPermut(vk::ShaderModule module, Shader::StageSpecialization&& spec,
                      u64 permutation_index, std::unique_ptr<Shader::Info> own_info = {});

    /// The live Info of permutation n (the command thread's).
    Shader::Info& InfoOf(size_t n) { return modules[n].info ? *modules[n].info : info; }
    /// The preview copy of permutation n's Info; null before the program's
    /// snapshot exists.
    const Shader::Info* SnapshotOf(size_t n) const {
        return modules[n].snapshot ? modules[n].snapshot.get() : snapshot.get();
    }

    /// `candidate` as the program's own: `info` or a permutation's own Info;
    /// null when it is neither.
    Shader::Info* OwnInfo(const Shader::Info* candidate);

    /// What specialisations read of the flat table of `owned` (`info` or a
    /// permutation's own Info), made at the first call for it (or for
    /// another table size); null when the program does not own it.
    const Shader::SpecializationReads::Layout* ReadsOf(const Shader::Info* owned);

    /// The Info of the first translation; the specializations of every
    /// permutation are built from it.
    Shader::Info info;
    boost::container::small_vector<Module, 8> modules;
    size_t last_used = 0;
    std::unique_ptr<Shader::Info> snapshot;
    /// What specialisations read of `info`'s flat table.
    std::unique_ptr<Shader::SpecializationReads::Layout> reads;
    /// Counts the layouts ReadsOf made again for another table size (the
    /// one it replaced freed): a layout taken before holds while it is the
    /// same.
    u32 layouts_remade = 0;
};

/// The record a draw-preparation selection fills while previewing.
struct PreparedPrograms {
    struct Entry {
        const Program* program = nullptr;
        u64 hash = 0;
        u32 hw_stage = 0;
        u64 code_address = 0;
        const std::vector<u32>* flat_words = nullptr;
        /// The matched permutation's live Info (for the command thread) and
        /// this record's copy of it.
        Shader::Info* live = nullptr;
        const Shader::Info* copy = nullptr;
    };
    /// The record's Info copies, by the snapshot each was copied from.
    std::unordered_map<const Shader::Info*, std::unique_ptr<Shader::Info>> infos;
    std::array<Entry, 6> entries{};
    u32 count = 0;
    bool missing = false;
};

/// The working state of one key computation.
struct PipelineSelection {
    const AmdGpu::Regs* regs = nullptr;
    std::array<Shader::RuntimeInfo, Shader::NumSwStages> runtime_infos{};
    std::array<const Shader::Info*, Shader::NumSwStages> infos{};
    std::array<vk::ShaderModule, Shader::NumSwStages> modules{};
    std::optional<Shader::Gcn::FetchShaderData> fetch_shader;
    GraphicsPipelineKey key{};
    bool motion = false;
    DrawIndirectParams draw_params{};
    PreparedPrograms* prepared = nullptr;
};

/// The result of one program lookup.
struct ProgramResult {
    const Shader::Info* info = nullptr;
    vk::ShaderModule module;
    std::optional<Shader::Gcn::FetchShaderData> fetch_shader;
    u64 stage_key = 0;
};

struct KeyHash {
    size_t operator()(const GraphicsPipelineKey& key) const { return key.Hash(); }
};

class PipelineCache {
public:
    /// The background builders of graphics pipelines.
    class BuildWorkers {
    public:
        explicit BuildWorkers(std::atomic<u32>& done);
        /// Stops every worker after the build it runs; queued builds are dropped.
        ~BuildWorkers();
        void Submit(GraphicsPipeline* pipeline);
        size_t NumThreads() const { return threads.size(); }

        /// Workers for that many hardware threads: a quarter, at least 1 and at most 4.
        static u32 ThreadCount(u32 hardware_threads);

    private:
        void Run(std::stop_token stop);

        std::mutex mutex;
        std::condition_variable_any cv;
        std::deque<GraphicsPipeline*> queue;
        std::atomic<u32>& builds_done;
        std::vector<std::jthread> threads;
    };

    /// One pipeline the warm-up builds from its cached records.
    struct PreloadJob {
        bool graphics = true;
        ComputePipelineKey compute_key = 0;
        GraphicsPipelineKey graphics_key{};
        std::array<const Shader::Info*, Shader::NumSwStages> infos{};
        std::array<Shader::RuntimeInfo, Shader::NumSwStages> runtime_infos{};
        std::array<vk::ShaderModule, Shader::NumSwStages> modules{};
        std::optional<Shader::Gcn::FetchShaderData> fetch_shader;
        GraphicsPipeline::SerializationSupport sdata;
        std::unique_ptr<GraphicsPipeline> graphics_pipeline;
        std::unique_ptr<ComputePipeline> compute_pipeline;
    };

    /// With a game serial and QM_PIPELINE_CACHE on, opens the on-disk cache
    /// (the process-wide store unless one is given), then sets up the driver
    /// cache and warms up from the records.
    PipelineCache(const Instance& instance, Scheduler& scheduler, AmdGpu::Liverpool* liverpool,
                  u32 page_bits, std::string_view game_serial = {},
                  Storage::DataBase* store = nullptr);
    ~PipelineCache();
    PipelineCache(const PipelineCache&) = delete;
    PipelineCache& operator=(const PipelineCache&) = delete;

    /// The pipeline of the current draw, or null to skip it.
    const GraphicsPipeline* GetGraphicsPipeline(DrawIndirectParams params = {},
                                                const PreparedDraw* prepared = nullptr);
    /// The pipeline of the current dispatch, or null to skip it.
    const ComputePipeline* GetComputePipeline();
    /// On the draw-preparation thread: whether every program and permutation
    /// of the draw is compiled already (the selection then holds its key).
    bool PrepareGraphicsPipeline(PipelineSelection& sel);
    /// A prepared draw's pipeline when its registers and programs still match.
    const GraphicsPipeline* TryPreparedPipeline(const PreparedDraw& draw);
    /// Takes finished background builds into the maps.
    void FinishAsyncBuilds();

    bool RefreshGraphicsKey(PipelineSelection& sel);
    bool RefreshComputeKey();
    bool RefreshGraphicsStages(PipelineSelection& sel);
    Shader::RuntimeInfo& BuildRuntimeInfo(PipelineSelection& sel, Shader::HwStage hw,
                                          Shader::SwStage sw);
    ProgramResult GetProgram(PipelineSelection& sel, Shader::HwStage hw, Shader::SwStage sw,
                             const Shader::ShaderParams& params, Shader::Backend::Bindings& bindings);
    vk::ShaderModule CompileModule(Shader::Info& info, Shader::RuntimeInfo& runtime_info,
                                   std::span<const u32> code, u64 permutation,
                                   Shader::Backend::Bindings& bindings);

    /// "{stage}_{hash:#018x}" and, with a permutation, "_{n}" behind.
    static std::string GetShaderName(Shader::HwStage stage, u64 hash,
                                     std::optional<u64> permutation);
    /// With QM_DUMP_SHADERS, writes the words as they lie in memory to
    /// "<shader name with permutation>.<extension>" in the "dumps" folder of
    /// the user shader folder (made when missing). A file that cannot be
    /// opened or written is skipped; compilation goes on. Any thread.
    static void DumpShader(std::span<const u32> code, u64 hash, Shader::HwStage stage,
                           u64 permutation, std::string_view extension);
    /// The same with a file name of the caller's: the auxiliary stages a
    /// graphics pipeline adds, "aux_<kind>_<hash of the words>.spv".
    static void DumpShader(std::span<const u32> code, std::string_view file_name);
    /// The stage key of permutation n of program hash h.
    static constexpr u64 StageKey(u64 hash, u64 permutation) {
        return hash ^ (permutation + 0x9E3779B9ull + (hash << 12) + (hash >> 4));
    }
    /// The Info a compilation of the program starts from: its stages, hash,
    /// user data and code base, and no tessellation constants yet.
    static Shader::Info FreshInfo(Shader::HwStage hw, Shader::SwStage sw,
                                  const Shader::ShaderParams& params);
    /// QM_ASYNC_PIPELINES, read once.
    static bool AsyncPipelines();

    // --- On-disk cache and warm-up -------------------------------------------
    /// Decides whether the records may be used and rebuilds every cached
    /// pipeline; a cache of another build or profile is cleared.
    void WarmUp();
    /// One key record after its version and type; true when a job is queued.
    /// Throws RecordError (or CorruptedRecord) for a record not used.
    bool LoadComputePipeline(Serialization::Archive& ar, const std::string& name);
    bool LoadGraphicsPipeline(Serialization::Archive& ar, const std::string& name);
    /// Makes one stage of the pipeline being loaded current: the logical
    /// stage's index (that of Compute for a compute pipeline, whose stage
    /// takes slot 0).
    void LoadPipelineStage(Serialization::Archive& meta, u64 stage_index, u64 stage_key);
    /// Builds the jobs; returns how many failed.
    u32 BuildPreloaded(std::vector<PreloadJob>& jobs);
    /// Preload threads: QM_PRELOAD_THREADS (0 gives 1, capped at 64) when set,
    /// else the hardware threads raised to 2, capped at 17, less one.
    static u32 PreloadThreadCount(u32 hardware_threads, const char* env_value);
    /// The 16 hexadecimal digits of this build's record layouts.
    static std::string_view ShaderBuildId();

    // --- Driver pipeline cache -------------------------------------------------
    void CreateDriverCache();
    void SaveDriverCache();
    /// The driver cache's save period and poll step (20 s and 1 s).
    static void SetDriverCacheTiming(std::chrono::milliseconds period,
                                     std::chrono::milliseconds tick);
    const std::filesystem::path& DriverCachePath() const { return driver_cache_path; }
    bool HasDriverSaveThread() const { return driver_save_thread.joinable(); }
    bool ShaderCacheOpen() const;

    const Shader::Profile& GetProfile() const { return profile; }
    /// Replaces the device profile that programs compiled from now on use:
    /// another driver's workarounds on the device at hand.
    void OverrideProfile(const Shader::Profile& replacement) {
        profile = replacement;
        ForgetRecentBinds();
    }
    vk::PipelineCache DriverCache() const { return pipeline_cache; }
    DescriptorHeap& GetDescriptorHeap() { return desc_heap; }
    /// The command thread's selection; whoever changes it through this also
    /// ends the recent binds' answers.
    PipelineSelection& Selection() {
        ForgetRecentBinds();
        return selection;
    }
    const PreparedDraw* LastPrepared() const { return last_prepared; }
    /// The fetch shader of the last draw looked up: the one a recent bind
    /// answered it with, else the selection's.
    Shader::Gcn::FetchShaderData* DrawFetchShader() {
        if (answered_fetch != nullptr) {
            return answered_fetch->has_value() ? &**answered_fetch : nullptr;
        }
        return selection.fetch_shader ? &*selection.fetch_shader : nullptr;
    }
    /// Pipelines added since the driver cache was last saved.
    u32 PendingDriverSaves() const { return pending_driver_saves.load(); }
    /// Background build workers; 0 before the first deferred build.
    size_t NumBuildWorkers() const { return build_workers ? build_workers->NumThreads() : 0; }
    /// Graphics lookups answered by a recent bind, without a selection.
    u64 LastBindHits() const { return last_bind_hits; }
    /// How many recent binds are remembered at most: the pipelines of that
    /// many different draws, drawn in any order, are found without a
    /// selection (the least recently used one is replaced).
    static constexpr u32 kRecentBinds = 32;
    /// The registers of the runs a recent bind compares, held in the bind.
    static constexpr u32 kLastBindRegisters = 135;
    /// The register runs {first, count} that the selection of a draw of a
    /// vertex and a pixel program reads: a draw must hold the last bind's
    /// registers there to get its answer, but for the stages' user data,
    /// which the last bind follows through what is read with them.
    static std::span<const std::pair<u32, u32>> LastBindRegisterRuns();

private:
    /// What a full selection of a draw read, so that a draw reading the same
    /// gets its pipeline without a selection and without building its
    /// stages' specialisations again: the registers of the selection's
    /// runs but the user data, the programs at the same addresses with the
    /// same records, the same fetch shaders, the same indirect slots, and
    /// descriptors (in the flat tables and the fetched V#s) that agree in what
    /// the specialisations and the key read of them; the resource tables may
    /// lie elsewhere and hold other addresses and sizes. Only draws of a
    /// vertex and a pixel program are remembered.
    struct LastBind {
        struct Stage {
            Program* program = nullptr;
            /// The matched permutation's live Info (the program's or its own).
            Shader::Info* used = nullptr;
            u32 hw_stage = 0;
            bool vertex = false;
            /// The program mapping's readable bytes and the memory map's
            /// generation they hold for (when `reach_lasting`).
            u64 reach_bytes = 0;
            u64 reach_generation = 0;
            bool reach_lasting = false;
            u64 hash = 0;
            size_t code_words = 0;
            /// The program's `layouts_remade` when `reads` was bound.
            u32 layouts_remade = 0;
            /// What the specialisation read of the program Info's flat table,
            /// from which the match was made; for a permutation with an Info
            /// of its own, what a specialisation would read of that Info's
            /// table too (its binding numbers follow its images' mip levels).
            Shader::SpecializationReads reads;
            Shader::SpecializationReads used_reads;
            /// `used` is a permutation's own Info whose walker is the
            /// program Info's (the same code, the same table size): its
            /// table is the program Info's, copied.
            bool used_walks_alike = false;
            /// And `used_reads` compare what `reads` compare, as `reads`
            /// do: the copied table is the same where `reads` found it so.
            bool used_reads_alike = false;
            std::optional<Shader::Gcn::FetchShaderData> fetch;
            /// The V# of each fetched attribute, as read.
            std::vector<std::array<u32, 4>> attributes;
        };
        const GraphicsPipeline* pipeline = nullptr;
        DrawIndirectParams params{};
        u64 positions_address = 0;
        /// The registers of the compared runs, in run order.
        std::array<u32, kLastBindRegisters> registers{};
        /// Binds of equal registers share the group (their registers are
        /// compared once a lookup).
        u32 group = 0;
        std::array<Stage, 2> stages{};
        u32 num_stages = 0;
        /// A motion-draw candidate: whether it became a motion draw, by the
        /// vertex buffers of the Info its selection read them through.
        bool motion_candidate = false;
        bool motion = false;
        Shader::Info* motion_info = nullptr;
    };
    /// What the full selection in progress found, before it is remembered.
    struct SelectionFound {
        std::array<std::pair<u32, const Shader::Info*>, 2> stages{};
        std::array<std::pair<u64, size_t>, 2> code{};
        u32 num_stages = 0;
        bool motion_candidate = false;
        bool motion = false;
        const Shader::Info* motion_seen = nullptr;
    };
    /// The recent binds: a signature of a few of the compared registers
    /// each (0 for an empty slot), the binds, and when each was last used.
    struct RecentBinds {
        alignas(16) std::array<u32, kRecentBinds> signatures{};
        std::array<LastBind, kRecentBinds> binds{};
        std::array<u64, kRecentBinds> used{};
        u64 clock = 0;
        u32 next_group = 1;
        u32 last_hit = 0;
    };

    /// A recent bind's pipeline when the draw reads what it read, its
    /// stages' Infos pointed at the current code and user data; else null.
    const GraphicsPipeline* LastBindPipeline(DrawIndirectParams params);
    /// Whether `bind`, whose registers and programs the draw holds (the
    /// programs' Infos pointed at the draw's code and user data, their
    /// fetch shaders as parsed now), reads what the draw reads through its
    /// user data.
    bool LastBindReadsAlike(LastBind& bind,
                            const std::array<std::optional<Shader::Gcn::FetchShaderData>, 2>& fetched);
    /// The programs of bind `bind`'s stages by their records at the draw's
    /// addresses; false when one is unreadable or holds no record.
    bool FindBindPrograms(const LastBind& bind, std::array<Shader::ShaderParams, 2>& now);
    /// After a full selection that found a ready pipeline: remembers what it
    /// read in place of the least recently used bind (or of a bind of the
    /// same registers and pipeline).
    void RememberLastBind(const GraphicsPipeline* pipeline);
    /// Drops every recent bind.
    void ForgetRecentBinds() {
        recent.signatures.fill(0);
        answered_fetch = nullptr;
    }

    struct AsyncBuild {
        GraphicsPipelineKey key;
        u64 hash;
        GraphicsPipeline::SerializationSupport sdata;
        GraphicsPipeline* pipeline;
    };

    /// One stage lookup of RefreshGraphicsStages; false when the stage is absent.
    bool LookupStage(PipelineSelection& sel, Shader::HwStage hw, Shader::SwStage sw,
                     Shader::Backend::Bindings& bindings);
    ProgramResult PreviewProgram(PipelineSelection& sel, Shader::HwStage hw, u64 hash,
                                 const Shader::RuntimeInfo& runtime_info,
                                 const Shader::ShaderParams& params,
                                 Shader::Backend::Bindings& bindings);
    void MotionDrawSelection(PipelineSelection& sel);

    const Instance& instance;
    Scheduler& scheduler;
    AmdGpu::Liverpool* liverpool;
    DescriptorHeap desc_heap;
    /// The pipelines' shared layouts: destroyed after every pipeline below.
    PipelineLayoutCache layouts;
    vk::PipelineCache pipeline_cache;
    Shader::Profile profile;
    Shader::Pools pools;
    std::unordered_map<u64, std::unique_ptr<Program>> programs;
    std::unordered_set<u64> undecodable;
    mutable std::shared_mutex programs_mutex;
    const PreparedDraw* last_prepared = nullptr;
    std::unordered_map<ComputePipelineKey, std::unique_ptr<ComputePipeline>> compute_pipelines;
    std::unordered_map<GraphicsPipelineKey, std::unique_ptr<GraphicsPipeline>, KeyHash> graphics_pipelines;
    PipelineSelection selection;
    ComputePipelineKey compute_key = 0;
    std::atomic<u32> pending_driver_saves{0};
    std::deque<AsyncBuild> async_builds;
    std::atomic<u32> builds_done{0};
    u32 builds_seen = 0;
    std::unique_ptr<BuildWorkers> build_workers;
    RecentBinds recent;
    /// The programs a lookup found at a recent bind's addresses.
    std::array<Shader::ShaderParams, 2> bind_programs{};
    /// Their fetch shaders as parsed by the lookup.
    std::array<std::optional<Shader::Gcn::FetchShaderData>, 2> bind_fetches;
    SelectionFound found_now;
    /// The fetch shader of the bind that answered the last lookup; null
    /// after a full selection.
    std::optional<Shader::Gcn::FetchShaderData>* answered_fetch = nullptr;
    u64 last_bind_hits = 0;

    Storage::DataBase* store = nullptr;  ///< null while the on-disk cache is off
    std::vector<PreloadJob>* preload_jobs = nullptr;
    std::filesystem::path driver_cache_path;
    std::mutex driver_save_mutex;
    std::jthread driver_save_thread;
};

} // namespace Vulkan
