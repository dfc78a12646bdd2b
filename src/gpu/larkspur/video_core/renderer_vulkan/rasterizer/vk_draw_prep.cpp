/*
 * Prepares pipelines, descriptors and vertex inputs for draws ahead of execution, on background
 * threads. Build copies a command buffer and Enqueue queues it under a sequence number; a scanner
 * thread replays the register packets in that order and records which register blocks changed, and
 * workers then rebuild the registers at a submission's start and fill one record per draw. The
 * executing side calls BeginSubmission, NextDraw for every draw packet, then EndSubmission, which
 * retires finished entries and advances the base registers. The queue, bases and sequence markers
 * are shared under queue_mutex, while a draw record is published through its own atomic state.
 */
#include "video_core/renderer_vulkan/rasterizer/vk_draw_prep.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/disabled_optimizations.h"
#include "common/qm_stats.h"
#include <xxhash.h>

#include "platform/environment.h"
#include "platform/thread.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/specialization.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/pm4_cmds.h"
#include "video_core/renderer_vulkan/device/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/rasterizer/vk_draw_registers.h"

namespace Vulkan {

namespace {

constexpr u32 kOpDrawIndex2 = 0x27;
constexpr u32 kOpDrawIndexAuto = 0x2D;
constexpr u32 kOpDrawIndexOffset2 = 0x35;
constexpr u32 kChunkWords = 0x4000;
// Registers per change-tracking block: block 3 covers reg_array entries 96 to 127. Scanner and
// ApplyChanges must use the same size.
constexpr u32 kBlockWords = 32;

s64 SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool FrameStats() {
    static const bool enabled = QmStats::Enabled();
    return enabled;
}

bool IsDrawOpcode(u32 opcode) {
    return opcode == kOpDrawIndex2 || opcode == kOpDrawIndexAuto || opcode == kOpDrawIndexOffset2;
}

/// Walks the packets of a command buffer: `packet(header pointer, words)`
/// for every type-3 packet that fits, type-2 fillers skipped, anything else
/// ends the walk.
template <typename F>
void WalkPackets(std::span<const u32> words, F&& packet) {
    // Build's draw count, the scanner and the workers all walk through this function, so they
    // agree on where packets start and on the index of a draw.
    size_t at = 0;
    while (at < words.size()) {
        const u32 word = words[at];
        const u32 type = word >> 30;
        if (type == 2) {
            ++at;
            continue;
        }
        if (type != 3) {
            return;
        }
        const u32 count = (word >> 16) & 0x3FFF;
        // The count field holds the body words minus one, so count 2 means 4 words with the
        // header. The modulo turns count 0x3FFF into a length of 1, a packet that is a header
        // alone.
        const size_t length = ((count + 1) % 0x4000) + 1;
        // Compares against the remaining words, which cannot underflow because at is below the
        // size here. A packet cut off by the end of the buffer is never passed on.
        if (length > words.size() - at) {
            return;
        }
        packet(&words[at], static_cast<u32>(length));
        at += length;
    }
}

/// The storage prepared draws point into: zero-filled chunks of at least
/// 0x4000 words, handed to the submission when a worker is done with it.
class FlatArena {
public:
    // Copies an array into the current chunk and returns its place there, or null for an empty
    // array. The bytes are copied with memcpy, so T must be trivially copyable.
    template <typename T>
    const T* AppendArray(const T* data, size_t count) {
        if (count == 0) {
            return nullptr;
        }
        static_assert(alignof(T) <= 8);
        const size_t bytes = sizeof(T) * count;
        const size_t words = (bytes + 3) / 4;
        // Rounds up to an even word so that 8-byte types are aligned: fill 5 becomes 6, fill 6
        // stays.
        fill = (fill + 1) & ~size_t{1};
        // An array never spans two chunks. One that doesn't fit leaves the rest of the chunk
        // unused, and one above 0x4000 words gets a chunk of its exact size.
        if (chunks.empty() || fill + words > chunk_words) {
            chunk_words = std::max<size_t>(kChunkWords, words);
            chunks.push_back(std::make_unique<u32[]>(chunk_words));
            fill = 0;
        }
        u32* const at = chunks.back().get() + fill;
        std::memcpy(at, data, bytes);
        fill += words;
        return reinterpret_cast<const T*>(at);
    }

    /// Moves the chunks out; the next append starts a new chunk.
    std::vector<std::unique_ptr<u32[]>> Take() {
        std::vector<std::unique_ptr<u32[]>> out = std::move(chunks);
        chunks.clear();
        fill = 0;
        chunk_words = 0;
        return out;
    }

private:
    std::vector<std::unique_ptr<u32[]>> chunks;
    // Words used in the last chunk; earlier chunks are not appended to again.
    size_t fill = 0;
    size_t chunk_words = 0;
};

} // namespace

// Hashes the first 32 bytes of the image descriptor together with the key flags. The multiply and
// shift between words make the result depend on their order, and the flags keep two uses of one
// descriptor apart.
u64 ImageKeyHash(const AmdGpu::Image& sharp, u32 key_flags) {
    std::array<u64, 4> w;
    std::memcpy(w.data(), sharp.words.data(), sizeof(w));
    u64 h = (u64{key_flags} * 0x9E3779B97F4A7C15ull) ^ w[0];
    for (u32 i = 1; i < 4; ++i) {
        h *= 0xFF51AFD7ED558CCDull;
        h = h ^ (h >> 32) ^ w[i];
    }
    h *= 0xFF51AFD7ED558CCDull;
    return h ^ (h >> 32);
}

// Packs the three properties into separate bits, giving 0 to 7: a written array image gives 1 + 4
// = 5.
u32 ImageKeyFlags(const Shader::ImageResource& resource) {
    return u32{resource.is_written} + 2 * u32{resource.is_depth} + 4 * u32{resource.is_array};
}

PreparedSubmission::PreparedSubmission() = default;
PreparedSubmission::~PreparedSubmission() = default;

// A given setting wins and is clamped to 0 to 16; text without a leading number parses as 0 and so
// turns preparation off. Otherwise half the processors are used, between 1 and 8: 12 processors
// give 6, 16 or more give 8, and an unknown count of 0 gives 1.
u32 DrawPreparation::WorkerCount(const char* env_value, u32 processors) {
    if (env_value != nullptr) {
        const long value = std::strtol(env_value, nullptr, 10);
        return value < 1 ? 0u : static_cast<u32>(std::min<long>(value, 16));
    }
    const u32 p = std::max(processors, 1u);
    return p < 2 ? 1 : p < 16 ? p / 2 : 8;
}

// Counts with the same walk and opcode test as WorkerLoop. The result sizes the draws array, so
// both must recognise the same packets.
u32 DrawPreparation::CountDraws(std::span<const u32> commands) {
    u32 draws = 0;
    WalkPackets(commands, [&draws](const u32* packet, u32) {
        if (IsDrawOpcode((packet[0] >> 8) & 0xFF)) {
            ++draws;
        }
    });
    return draws;
}

// The selection function is called from all workers without a lock, so it must allow concurrent
// calls with the same context.
DrawPreparation::DrawPreparation(SelectFunction select_, void* select_context_,
                                 std::optional<u32> workers_)
    : select{select_}, select_context{select_context_},
      scanner_base{std::make_unique<AmdGpu::Regs>()},
      worker_base{std::make_unique<AmdGpu::Regs>()} {
    processors = Platform::AvailableProcessors();
    if (workers_) {
        worker_count = std::min(*workers_, 16u);
    } else {
        const char* setting = std::getenv("QM_PREP_WORKERS");
        worker_count = WorkerCount(setting, processors);
        Platform::Environment::SayUnlessWhole("QM_PREP_WORKERS", setting, 0, 16,
                                              "a whole number of workers from 0 to 16",
                                              std::to_string(worker_count));
    }
    // With no workers the scanner isn't started either; Build then returns null and
    // BeginSubmission leaves no current submission. Threads that do start sleep until the first
    // BeginSubmission supplies registers.
    if (worker_count != 0) {
        scanner = std::jthread([this](std::stop_token stop) { ScannerLoop(stop); });
        for (u32 i = 0; i < worker_count; ++i) {
            workers.emplace_back([this, i](std::stop_token stop) { WorkerLoop(stop, i); });
        }
    }
    std::printf("GPU: draw preparation workers: %u (+1 scanner, %u hardware threads)\n",
                worker_count, processors);
}

// Asks every thread to stop before joining the first, so they wind down together. Joining here
// keeps the queue, mutex and base registers alive until no thread uses them.
DrawPreparation::~DrawPreparation() {
    scanner.request_stop();
    for (std::jthread& worker : workers) {
        worker.request_stop();
    }
    queue_cv.notify_all();
    if (scanner.joinable()) {
        scanner.join();
    }
    for (std::jthread& worker : workers) {
        if (worker.joinable()) {
            worker.join();
        }
    }
}

u64 DrawPreparation::Rebases() const {
    std::scoped_lock lock{queue_mutex};
    return rebases;
}

// Touches no shared state, so it needs no lock. The draws array gets its final size here, which
// lets workers write records and the executing side read them without it ever moving.
std::shared_ptr<PreparedSubmission> DrawPreparation::Build(std::span<const u32> commands) {
    if (worker_count == 0) {
        return {};
    }
    auto submission = std::make_shared<Submission>();
    // The copy frees the workers from the lifetime of the caller's command memory.
    submission->commands.assign(commands.begin(), commands.end());
    submission->draw_count = CountDraws(submission->commands);
    submission->draws = std::make_unique<PreparedDraw[]>(submission->draw_count);
    return submission;
}

// Submissions must arrive with consecutive sequence numbers, because BeginSubmission and
// ScannerLoop find an entry by its distance from the front. A null submission, as Build returns
// with preparation off, is ignored.
void DrawPreparation::Enqueue(u64 sequence, std::shared_ptr<Submission> submission) {
    if (!submission) {
        return;
    }
    submission->sequence = sequence;
    {
        std::scoped_lock lock{queue_mutex};
        queue.push_back(std::move(submission));
    }
    queue_cv.notify_all();
}

// Takes the real registers and their hash as they stand before the submission runs. They seed the
// scanner and workers the first time, and later replace the predicted base when the scanner has
// fallen too far behind.
void DrawPreparation::BeginSubmission(u64 sequence, const AmdGpu::Regs& registers,
                                      u64 state_hash) {
    next_draw = 0;
    current.reset();
    if (worker_count == 0) {
        return;
    }
    // Workers use this to skip submissions that execution has already passed. Relaxed order is
    // enough, since a stale value costs only needless work.
    executing.store(sequence, std::memory_order_relaxed);
    {
        std::scoped_lock lock{queue_mutex};
        // The first submission gives both threads' bases the same starting point. The waits in
        // ScannerLoop and WorkerLoop let nothing through before primed is set.
        if (!primed) {
            *scanner_base = registers;
            *worker_base = registers;
            scanner_hash = worker_hash = state_hash;
            scanner_sequence = worker_sequence = sequence;
            primed = true;
        }
        // A rebase needs an unscanned front entry older than this submission and a worker base
        // more than kRebaseDistance behind. The stale entries are dropped, and the scanner jumps
        // forward when it sees that its position is below worker_sequence.
        if (!queue.empty() && worker_sequence + kRebaseDistance < sequence &&
            queue.front()->sequence < sequence && !queue.front()->scanned) {
            *worker_base = registers;
            worker_sequence = sequence;
            worker_hash = state_hash;
            while (!queue.empty() && queue.front()->sequence < sequence) {
                queue.pop_front();
            }
            ++rebases;
        }
        if (!queue.empty()) {
            const u64 front = queue.front()->sequence;
            // With front 40 and three entries queued, sequence 42 picks index 2, while 43 finds
            // nothing and NextDraw returns null for the whole submission.
            if (front <= sequence && sequence < front + queue.size()) {
                current = queue[sequence - front];
            }
        }
    }
    queue_cv.notify_all();
}

// Must be called once per draw packet in command order, even when the result goes unused, since
// the index is the only link between a draw and its record. The record may still be in the making,
// so its state must be read before its other fields. The pointer belongs to the current submission
// and shouldn't be kept past EndSubmission.
const PreparedDraw* DrawPreparation::NextDraw() {
    if (!current || next_draw >= current->draw_count) {
        return nullptr;
    }
    const u32 index = next_draw++;
    // Checked after the index has advanced, so switching the bit in the middle of a submission
    // doesn't shift later draws onto the wrong records.
    if (Common::DisabledOptimizations::Load() >> 13 & 1) {
        return nullptr;
    }
    return &current->draws[index];
}

void DrawPreparation::EndSubmission() {
    if (current) {
        std::scoped_lock lock{queue_mutex};
        // Set under the lock because Collect, which frees only ended entries, reads it there.
        current->ended = 1;
    }
    current.reset();
    if (worker_count != 0) {
        Collect();
    }
}

// Brings registers from the start of a submission to its end without replaying its packets.
// Submissions must be applied in sequence order, and only after the scanner has finished them.
void DrawPreparation::ApplyChanges(AmdGpu::Regs& registers, const Submission& submission) const {
    // The reset goes first, otherwise the defaults would overwrite the recorded blocks.
    if (submission.registers_reset) {
        registers.SetDefaults();
    }
    for (size_t i = 0; i < submission.changed_blocks.size(); ++i) {
        std::memcpy(&registers.reg_array[size_t{submission.changed_blocks[i]} * kBlockWords],
                    &submission.changed_data[i * kBlockWords], kBlockWords * 4);
    }
}

// Retires entries strictly from the front, so the worker base stays the exact state at the start
// of worker_sequence. An entry that is still executing holds back everything behind it.
void DrawPreparation::Collect() {
    {
        std::scoped_lock lock{queue_mutex};
        while (primed && !queue.empty()) {
            const Submission& front = *queue.front();
            if (!front.ended) {
                break;
            }
            // Entries older than the state the scanner was seeded with are already contained in
            // that state, so they are dropped without being applied.
            if (front.sequence >= scanner_sequence) {
                // Without the scanner's list of changes the base cannot move past this entry, so
                // it stays queued until a later call.
                if (!front.scanned) {
                    break;
                }
                ApplyChanges(*worker_base, front);
                // The base now describes the start of the next submission: retiring 7 sets this to
                // 8. A worker whose own registers are older than that reloads from the base.
                worker_sequence = front.sequence + 1;
                worker_hash = front.end_hash;
            }
            queue.pop_front();
        }
    }
    queue_cv.notify_all();
}

void DrawPreparation::Count(bool hit) {
    if (!FrameStats()) {
        (hit ? hits : misses).fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const std::string line = CountStats(hit, &SteadyNs);
    if (!line.empty()) {
        std::fputs(line.c_str(), stdout);
    }
}

// Counts one result and returns the statistics line when one is due, else an empty string. The
// clock is passed in, so time can be controlled from outside. The window fields are plain values,
// so calls must not overlap.
std::string DrawPreparation::CountStats(bool hit, s64 (*clock)()) {
    const u64 h = hit ? hits.fetch_add(1, std::memory_order_relaxed) + 1
                      : hits.load(std::memory_order_relaxed);
    const u64 m = hit ? misses.load(std::memory_order_relaxed)
                      : misses.fetch_add(1, std::memory_order_relaxed) + 1;
    // Reads the clock only when the total is a multiple of 1024, which keeps the usual call cheap.
    if ((static_cast<u32>(h + m) & 0x3FF) != 0) {
        return {};
    }
    const s64 now = clock();
    // The first check starts the window and then fails the 5 second test below with a difference
    // of 0, so it prints nothing.
    if (!window_started) {
        window_started = true;
        window_start = now;
    }
    if (now - window_start < 5'000'000'000) {
        return {};
    }
    char line[192];
    const int n = std::snprintf(
        line, sizeof(line),
        "Draw preparation: %llu prepared pipelines used, %llu not (%u workers, %llu scanner "
        "rebases)\n",
        static_cast<unsigned long long>(h), static_cast<unsigned long long>(m), worker_count,
        static_cast<unsigned long long>(Rebases()));
    // The counters restart only with a new window; a check that comes too early leaves them adding
    // up.
    hits.store(0, std::memory_order_relaxed);
    misses.store(0, std::memory_order_relaxed);
    window_start = now;
    // snprintf returns the length the full text would have had, so it is capped at the 191
    // characters that fit.
    return n > 0 ? std::string(line, std::min<size_t>(static_cast<size_t>(n), sizeof(line) - 1))
                 : std::string{};
}

// True means that waiting is over, not that records exist: a submission that has left the queue
// also ends the wait. False means the timeout passed first. Entries are matched by address.
bool DrawPreparation::WaitPrepared(const Submission& submission,
                                   std::chrono::milliseconds timeout) {
    std::unique_lock lock{queue_mutex};
    return queue_cv.wait_for(lock, timeout, [&] {
        if (submission.prepared) {
            return true;
        }
        return std::none_of(queue.begin(), queue.end(),
                            [&](const auto& queued) { return queued.get() == &submission; });
    });
}

std::shared_ptr<PreparedSubmission> DrawPreparation::Queued(u64 sequence) const {
    std::scoped_lock lock{queue_mutex};
    for (const std::shared_ptr<Submission>& queued : queue) {
        if (queued->sequence == sequence) {
            return queued;
        }
    }
    return {};
}

// Takes effect between submissions; one the scanner has already picked up is still finished.
void DrawPreparation::PauseScanning(bool paused) {
    {
        std::scoped_lock lock{queue_mutex};
        scanning_paused = paused;
    }
    queue_cv.notify_all();
}

// Keeps a private register copy that holds the predicted state at the start of submission i. Being
// the single thread that advances it, the scanner gives every worker a starting hash and a list of
// changes without replaying earlier submissions.
void DrawPreparation::ScannerLoop(std::stop_token stop) {
    Platform::SetCurrentThreadName("qm:DrawScan");
    Platform::SetCurrentThreadIdlePriority();
    auto registers = std::make_unique<AmdGpu::Regs>();
    u64 hash = 0;
    u64 i = 0;
    {
        std::unique_lock lock{queue_mutex};
        if (!queue_cv.wait(lock, stop, [this] { return primed; })) {
            return;
        }
        *registers = *scanner_base;
        hash = scanner_hash;
        i = scanner_sequence;
    }
    AmdGpu::RegDirty changed;
    while (!stop.stop_requested()) {
        std::shared_ptr<Submission> submission;
        {
            std::unique_lock lock{queue_mutex};
            // Wakes for a queued submission at or after i, or when the worker base has moved
            // beyond i and the private copy is out of date.
            if (!queue_cv.wait(lock, stop, [&] {
                    return !scanning_paused &&
                           (i < worker_sequence || (!queue.empty() && queue.back()->sequence >= i));
                })) {
                return;
            }
            const u64 front = queue.empty() ? i : queue.front()->sequence;
            if (i < worker_sequence || i < front) {
                // A rebase (or a gap): continue from the worker base.
                *registers = *worker_base;
                hash = worker_hash;
                // With i at 5, the base at 9 and the front at 10, scanning resumes at 10. The loop
                // then waits again, since the queue may hold nothing at that position yet.
                i = std::max(worker_sequence, front);
                continue;
            }
            submission = queue[i - front];
        }
        // The results are written without the lock. That works because workers and Collect read
        // them only after seeing scanned set under the mutex.
        submission->start_hash = hash;
        changed.Clear();
        WalkPackets(submission->commands, [&](const u32* packet, u32) {
            AmdGpu::Liverpool::ApplyGraphicsRegisterPacket(
                *registers, reinterpret_cast<const AmdGpu::PM4Header*>(packet), hash, &changed);
        });
        submission->registers_reset = changed.all ? 1 : 0;
        submission->changed_blocks.clear();
        submission->changed_data.clear();
        // Blocks are copied after the whole walk, so a block written many times is stored once,
        // with its final contents.
        for (u32 block = 0; block < AmdGpu::RegDirty::NumBlocks; ++block) {
            if (!changed.Test(block)) {
                continue;
            }
            submission->changed_blocks.push_back(static_cast<u16>(block));
            const u32* words = &registers->reg_array[size_t{block} * kBlockWords];
            submission->changed_data.insert(submission->changed_data.end(), words,
                                            words + kBlockWords);
        }
        submission->end_hash = hash;
        {
            std::scoped_lock lock{queue_mutex};
            // Publishes the hashes and changes above. Submissions are scanned in order, so a
            // scanned entry implies that the queued ones from the current base up to it are
            // scanned too.
            submission->scanned = 1;
        }
        queue_cv.notify_all();
        ++i;
    }
}

namespace {

/// The vertex inputs of a draw as the recorder would build them from the
/// pipeline: one attribute, binding and V# per fetch-shader attribute, and
/// the V#s' guest ranges merged where they overlap or touch. A format
/// without a Vulkan equivalent leaves the record invalid (the recorder then
/// builds it, with its fallbacks).
void PrepareVertexInputs(PreparedVertexInputs& out, const Shader::Info& vs,
                         const Shader::Gcn::FetchShaderData& fetch, u32 step_rate_0,
                         u32 step_rate_1, FlatArena& arena) {
    constexpr size_t kMax = PreparedVertexInputs::kMaxEntries;
    // Returning early leaves the record as the caller reset it, without valid set.
    if (fetch.attributes.size() > kMax) {
        return;
    }
    std::array<vk::VertexInputAttributeDescription2EXT, kMax> attributes{};
    std::array<vk::VertexInputBindingDescription2EXT, kMax> bindings{};
    std::array<AmdGpu::Buffer, kMax> buffers{};
    std::array<PreparedVertexInputs::Range, kMax> spans{};
    u32 n = 0;
    u32 span_count = 0;
    for (const Shader::Gcn::VertexAttribute& attr : fetch.attributes) {
        AmdGpu::Buffer buffer{};
        buffer.words = Shader::Gcn::ReadAttributeSharp(vs, attr);
        const u32 dfmt = static_cast<u32>(buffer.GetDataFmt());
        const u32 nfmt = static_cast<u32>(buffer.GetNumberFmt());
        const vk::Format format = LiverpoolToVK::TrySurfaceFormat(
            static_cast<AmdGpu::DataFormat>(Shader::RemapDataFormat(dfmt)),
            static_cast<AmdGpu::NumberFormat>(Shader::RemapNumberFormat(nfmt, dfmt)));
        // Data format 0 is let through with an undefined format; any other format that cannot be
        // mapped gives up on the whole record.
        if (format == vk::Format::eUndefined && dfmt != 0) {
            return;
        }
        const u32 mode = attr.instance_data;
        vk::VertexInputAttributeDescription2EXT& attribute = attributes[n];
        attribute.location = attr.semantic;
        attribute.binding = attr.semantic;
        attribute.format = format;
        attribute.offset = 0;
        vk::VertexInputBindingDescription2EXT& binding = bindings[n];
        binding.binding = attr.semantic;
        binding.stride = buffer.GetStride();
        binding.inputRate = mode == 0 ? vk::VertexInputRate::eVertex : vk::VertexInputRate::eInstance;
        // Mode 1 and 2 take their divisor from the two step rate registers. Other modes use 1,
        // which includes per-vertex input.
        binding.divisor = mode == 1 ? step_rate_0 : mode == 2 ? step_rate_1 : 1;
        buffers[n] = buffer;
        const u64 size = PreparedVertexInputs::BufferSize(buffer);
        // An attribute with a null address or size 0 keeps its attribute, binding and buffer
        // entries but adds no guest range.
        if (buffer.BaseAddress() != 0 && size != 0) {
            spans[span_count++] = {buffer.BaseAddress(), buffer.BaseAddress() + size};
        }
        ++n;
    }
    // Sorting by start lets one pass merge the ranges: [100,200), [200,260) and [300,340) become
    // [100,260) and [300,340).
    std::sort(spans.begin(), spans.begin() + span_count,
              [](const auto& a, const auto& b) { return a.start < b.start; });
    std::array<PreparedVertexInputs::Range, kMax> ranges{};
    u32 range_count = 0;
    for (u32 i = 0; i < span_count; ++i) {
        if (range_count == 0 || spans[i].start > ranges[range_count - 1].end) {
            ranges[range_count++] = spans[i];
        } else {
            ranges[range_count - 1].end = std::max(ranges[range_count - 1].end, spans[i].end);
        }
    }
    std::array<u8, kMax> range_index{};
    for (u32 i = 0; i < n; ++i) {
        range_index[i] = PreparedVertexInputs::kNoRange;
        const u64 address = buffers[i].BaseAddress();
        if (address == 0 || PreparedVertexInputs::BufferSize(buffers[i]) == 0) {
            continue;
        }
        for (u32 r = 0; r < range_count; ++r) {
            // Testing the start address is enough, because merging has put each non-empty buffer
            // wholly inside one range.
            if (ranges[r].start <= address && address < ranges[r].end) {
                range_index[i] = static_cast<u8>(r);
                break;
            }
        }
    }
    out.attributes = arena.AppendArray(attributes.data(), n);
    out.bindings = arena.AppendArray(bindings.data(), n);
    out.buffers = arena.AppendArray(buffers.data(), n);
    out.range_index = arena.AppendArray(range_index.data(), n);
    out.ranges = arena.AppendArray(ranges.data(), range_count);
    out.attribute_count = n;
    out.range_count = range_count;
    // The hash covers the raw descriptor bytes in attribute order, so reordered buffers count as a
    // change.
    out.buffers_hash = n == 0 ? 0 : XXH3_64bits(buffers.data(), sizeof(AmdGpu::Buffer) * n);
    out.valid = 1;
}

/// Fills one prepared draw from a successful selection on the worker.
void FillPreparedDraw(PreparedDraw& draw, const PipelineSelection& sel,
                      PreparedPrograms& record, u64 hash, FlatArena& arena) {
    draw.reg_digest = hash;
    draw.key = sel.key;
    // Limits the count to the fixed stage array; entries beyond it are not copied.
    draw.num_stages = std::min<u32>(record.count, static_cast<u32>(draw.stages.size()));
    for (u32 k = 0; k < draw.num_stages; ++k) {
        const PreparedPrograms::Entry& entry = record.entries[k];
        PreparedStage& stage = draw.stages[k];
        stage = PreparedStage{};
        // Prefers the live info when the entry has one and otherwise points at the program's own.
        // Neither is copied, so the stage depends on that object staying alive.
        stage.info = entry.live != nullptr ? entry.live : const_cast<Shader::Info*>(&entry.program->info);
        stage.hash = entry.hash;
        stage.hw_stage = entry.hw_stage;
        stage.code_address = entry.code_address;
        if (entry.flat_words != nullptr) {
            stage.flat_words = arena.AppendArray(entry.flat_words->data(), entry.flat_words->size());
            stage.flat_count = static_cast<u32>(entry.flat_words->size());
        }
        // Without a copy of the shader info there is nothing to read descriptors from, so the
        // stage keeps its empty resource arrays.
        if (entry.copy == nullptr) {
            continue;
        }
        const Shader::Info& copy = *entry.copy;
        std::vector<AmdGpu::Image> images;
        std::vector<u64> key_hashes;
        for (const Shader::ImageResource& resource : copy.images) {
            images.push_back(resource.GetSharp(copy));
            key_hashes.push_back(ImageKeyHash(images.back(), ImageKeyFlags(resource)));
        }
        std::vector<AmdGpu::Sampler> samplers;
        for (const Shader::SamplerResource& resource : copy.samplers) {
            samplers.push_back(resource.GetSharp(copy));
        }
        std::vector<AmdGpu::Buffer> buffers;
        for (const Shader::BufferResource& resource : copy.buffers) {
            if (resource.base_kind == Shader::SharpPatch::InlineCbuf) {
                AmdGpu::Buffer inline_data{};
                inline_data.words[0] = 1;
                buffers.push_back(inline_data);
            } else {
                buffers.push_back(resource.GetSharp(copy));
            }
        }
        // The vectors end with this loop pass, so their contents move to arena storage that lasts
        // as long as the submission.
        stage.images = arena.AppendArray(images.data(), images.size());
        stage.image_key_hashes = arena.AppendArray(key_hashes.data(), key_hashes.size());
        stage.samplers = arena.AppendArray(samplers.data(), samplers.size());
        stage.buffers = arena.AppendArray(buffers.data(), buffers.size());
        stage.image_count = static_cast<u32>(images.size());
        stage.sampler_count = static_cast<u32>(samplers.size());
        stage.buffer_count = static_cast<u32>(buffers.size());
    }
    // Clears what an earlier fill may have left, so a draw without a vertex stage or fetch shader
    // has no valid vertex inputs.
    draw.vertex = PreparedVertexInputs{};
    const Shader::Info* vs = sel.infos[static_cast<size_t>(Shader::SwStage::Vertex)];
    if (vs != nullptr && sel.fetch_shader) {
        PrepareVertexInputs(draw.vertex, *vs, *sel.fetch_shader,
                            (*sel.regs)[DrawReg::VgtInstanceStepRate0],
                            (*sel.regs)[DrawReg::VgtInstanceStepRate1], arena);
    }
}

} // namespace

// Claims one scanned submission at a time, brings a private register copy to its start, then
// replays its packets and selects a pipeline at each draw. Different workers can prepare different
// submissions at once.
void DrawPreparation::WorkerLoop(std::stop_token stop, u32 index) {
    Platform::SetCurrentThreadName("qm:DrawPrep " + std::to_string(index));
    Platform::SetCurrentThreadIdlePriority();
    auto registers = std::make_unique<AmdGpu::Regs>();
    // The sequence number whose starting state the private registers hold; empty until the first
    // copy from the base.
    std::optional<u64> position;
    auto selection = std::make_unique<PipelineSelection>();
    PreparedPrograms record;
    FlatArena arena;
    while (!stop.stop_requested()) {
        std::shared_ptr<Submission> submission;
        std::vector<std::shared_ptr<Submission>> before;
        {
            std::unique_lock lock{queue_mutex};
            const auto pick = [&] {
                if (!primed) {
                    return false;
                }
                const u64 running = executing.load(std::memory_order_relaxed);
                for (const std::shared_ptr<Submission>& queued : queue) {
                    // Takes the oldest entry that execution hasn't passed, the base doesn't
                    // already cover, the scanner has finished and no other worker has claimed.
                    if (queued->sequence >= running && queued->sequence >= worker_sequence &&
                        queued->scanned && !queued->claimed) {
                        submission = queued;
                        return true;
                    }
                }
                return false;
            };
            if (!queue_cv.wait(lock, stop, pick)) {
                return;
            }
            submission->claimed = 1;
            // The private copy is reused when it can be rolled forward. It is reloaded when the
            // base has passed it, as the entries between may be gone, or when the claimed
            // submission lies before it.
            if (!position || *position < worker_sequence || submission->sequence < *position) {
                *registers = *worker_base;
                position = worker_sequence;
            }
            // Collects the gap still to be applied: position 12 and submission 14 give 12 and 13.
            // Holding shared pointers lets the changes be applied outside the lock even if Collect
            // retires those entries meanwhile.
            for (const std::shared_ptr<Submission>& queued : queue) {
                if (queued->sequence >= *position && queued->sequence < submission->sequence) {
                    before.push_back(queued);
                }
            }
        }
        for (const std::shared_ptr<Submission>& queued : before) {
            ApplyChanges(*registers, *queued);
        }
        before.clear();

        u64 hash = submission->start_hash;
        u32 draw = 0;
        WalkPackets(submission->commands, [&](const u32* packet, u32) {
            // Runs for every packet, including after draws are being skipped, so the registers end
            // at the true final state and position can advance below. No change list is needed, as
            // the scanner has recorded it.
            AmdGpu::Liverpool::ApplyGraphicsRegisterPacket(
                *registers, reinterpret_cast<const AmdGpu::PM4Header*>(packet), hash, nullptr);
            if (!IsDrawOpcode((packet[0] >> 8) & 0xFF)) {
                return;
            }
            const u32 i = draw++;
            // Skipped draws keep their initial state, so nothing is published for them. The index
            // has advanced already, which keeps later draws matched to their records.
            if (i >= submission->draw_count || stop.stop_requested() ||
                submission->sequence < executing.load(std::memory_order_relaxed)) {
                return;
            }
            PreparedDraw& prepared = submission->draws[i];
            PipelineSelection& sel = *selection;
            sel.regs = registers.get();
            sel.prepared = &record;
            // The selection and record objects are reused between draws, so results of the
            // previous draw are cleared first.
            sel.fetch_shader.reset();
            sel.draw_params = {};
            record.entries = {};
            record.count = 0;
            record.missing = false;
            if (!select(select_context, sel)) {
                prepared.state.store(PreparedDraw::kNoPipeline, std::memory_order_release);
                return;
            }
            FillPreparedDraw(prepared, sel, record, hash, arena);
            // The release store comes last, so a reader that loads this state with acquire order
            // sees the finished record.
            prepared.state.store(PreparedDraw::kPrepared, std::memory_order_release);
        });
        {
            std::scoped_lock lock{queue_mutex};
            // Hands the storage to the submission that points into it. Draws published earlier may
            // already be in use, which is fine because moving a chunk's owner doesn't change its
            // address.
            auto chunks = arena.Take();
            for (auto& chunk : chunks) {
                submission->arena_chunks.push_back(std::move(chunk));
            }
            submission->prepared = 1;
        }
        queue_cv.notify_all();
        // The registers now hold the end of this submission, which is the start of the next, so a
        // worker that gets the next one has nothing to apply.
        position = submission->sequence + 1;
    }
}

} // namespace Vulkan
