/*
 * Collects one frame's passes and dispatches in memory and writes them out as text when the frame
 * ends. Buffer and Sampled gather bindings in pending lists, since they are called ahead of the
 * draw or dispatch that uses them; BeginPass opens an entry, and Draw or Dispatch moves the
 * pending bindings into it. OnFlip takes `state` from idle to armed on a video-out thread, while
 * BeginPass on the recording thread makes the other two changes, to capturing and back to idle.
 * The entry and pending lists belong to the recording thread and have no lock; the display buffers
 * are shared between threads and have a mutex plus a lock-free copy for quick lookups.
 */
#include "video_core/renderer_vulkan/rasterizer/vk_frame_capture.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/fs/io_file.h"
#include "video_core/texture_cache/image_info.h"

namespace Vulkan::FrameCapture {

// Each change has one side that makes it: OnFlip goes 0 to 1, BeginPass 1 to 2 and 2 to 0. Neither
// side can therefore overwrite a step of the other.
std::atomic<std::int32_t> state{0};
std::atomic<std::uint64_t> last_presented{0};

namespace {

constexpr std::int32_t IDLE = 0;
constexpr std::int32_t ARMED = 1;
constexpr std::int32_t CAPTURING = 2;

// Size of the lock-free copy, not a limit on registrations: a 17th address is kept in
// display_buffers alone.
constexpr size_t DISPLAY_LIST_SIZE = 16;
constexpr size_t MAX_SHADERS = 8;
constexpr size_t MAX_IMAGES = 32;
constexpr size_t MAX_PENDING_SAMPLED = 64;
constexpr std::uint32_t MAX_LINED = 4;
// 1024 bytes are 256 floats, printed as 32 rows of eight.
constexpr std::uint64_t MAX_BUFFER_BYTES = 1024;

// Address 0 stands for no image. Equality covers format and size too, so the same memory seen in
// another format is another target.
struct Target {
    std::uint64_t address = 0;
    vk::Format format = vk::Format::eUndefined;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Target&) const = default;
};

// `writes` takes part in equality, so an image both sampled and written in one entry is listed
// twice.
struct Image {
    Target target;
    bool writes = false;
    bool operator==(const Image&) const = default;
};

// Either a render pass or a run of dispatches of one shader. `count` holds draws or dispatches
// accordingly; colors, depth and indices stay empty for compute.
struct Entry {
    bool compute = false;
    std::vector<Target> colors;
    Target depth;
    std::uint32_t count = 0;
    std::uint64_t indices = 0;
    std::vector<std::uint64_t> shaders;
    std::vector<Image> images;
    std::string note;
    std::vector<std::string> lines;
};

// Guards display_buffers and the writes to display_list; IsRegistered relies on its caller holding
// it.
std::mutex display_mutex;
std::vector<std::uint64_t> display_buffers;
std::array<std::atomic<std::uint64_t>, DISPLAY_LIST_SIZE> display_list{};
std::atomic<std::uint32_t> display_count{0};

// The recording thread's lists.
std::vector<Entry> entries;
std::vector<Image> pending_sampled;
std::vector<std::string> pending_buffers;
// True while the last entry is a pass that a BeginPass with the same colors may continue. A
// dispatch clears it.
bool pass_open = false;

Target TargetOf(const VideoCore::ImageInfo* info) {
    if (info == nullptr) {
        return {};
    }
    return {info->guest_address, info->pixel_format, info->width, info->height};
}

std::string Describe(const Target& target) {
    if (target.address == 0) {
        return "-";
    }
    return fmt::format("{:#x} {} {}x{}", target.address, vk::to_string(target.format),
                       target.width, target.height);
}

// Leaves pass_open alone, which is why BeginPass also checks that entries is not empty before it
// looks at the last one.
void ClearLists() {
    entries.clear();
    pending_sampled.clear();
    pending_buffers.clear();
}

// Keeps the hashes in order of first use; a ninth distinct one is dropped.
void AddShader(Entry& entry, std::uint64_t hash) {
    if (entry.shaders.size() < MAX_SHADERS &&
        std::ranges::find(entry.shaders, hash) == entry.shaders.end()) {
        entry.shaders.push_back(hash);
    }
}

/// Pending images into the last entry, then pending buffer texts when the
/// entry's count is still within the first four.
void MovePending(Entry& entry) {
    for (const Image& image : pending_sampled) {
        if (entry.images.size() < MAX_IMAGES &&
            std::ranges::find(entry.images, image) == entry.images.end()) {
            entry.images.push_back(image);
        }
    }
    pending_sampled.clear();
    // The callers raise count before the call, so draws 1 to 4 keep their buffer texts and the
    // fifth loses them.
    if (entry.count <= MAX_LINED) {
        for (std::string& text : pending_buffers) {
            entry.lines.push_back(std::move(text));
        }
    }
    // Cleared even when nothing was moved, or the texts of a later draw would pile up and be
    // credited to the wrong entry.
    pending_buffers.clear();
}

template <typename... Args>
void Append(std::string& out, const char* format, Args... args) {
    char line[512];
    const int length = std::snprintf(line, sizeof(line), format, args...);
    if (length < 0) {
        return;
    }
    // snprintf returns the full length without the terminator. A length of 511 fits the 512-byte
    // line; 512 was cut short and is formatted again below.
    if (static_cast<size_t>(length) < sizeof(line)) {
        out.append(line, static_cast<size_t>(length));
        return;
    }
    // One extra character gives snprintf room for its terminator, which pop_back then removes.
    std::string long_line(static_cast<size_t>(length) + 1, '\0');
    std::snprintf(long_line.data(), long_line.size(), format, args...);
    long_line.pop_back();
    out += long_line;
}

std::string FileText() {
    std::string out;
    // Read when the file is written, so this is the latest flip at the end of the capture, not the
    // one that armed it.
    Append(out, "presented buffer %#llx\n",
           static_cast<unsigned long long>(last_presented.load(std::memory_order_relaxed)));
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        const auto number = static_cast<unsigned>(i);
        if (entry.compute) {
            Append(out, "\n#%u COMPUTE dispatches %u, cs", number, entry.count);
        } else {
            Append(out, "\n#%u PASS draws %u (indices %llu), vs/ps", number, entry.count,
                   static_cast<unsigned long long>(entry.indices));
        }
        for (const std::uint64_t hash : entry.shaders) {
            Append(out, " %016llx", static_cast<unsigned long long>(hash));
        }
        out += '\n';
        for (size_t c = 0; c < entry.colors.size(); ++c) {
            Append(out, "  color%zu %s\n", c, Describe(entry.colors[c]).c_str());
        }
        if (!entry.compute) {
            Append(out, "  depth  %s\n", Describe(entry.depth).c_str());
        }
        for (const Image& image : entry.images) {
            Append(out, "  %s %s\n", image.writes ? "writes " : "samples",
                   Describe(image.target).c_str());
        }
        if (!entry.note.empty()) {
            out += "  note: ";
            out += entry.note;
            out += '\n';
        }
        for (const std::string& line : entry.lines) {
            out += line;
            out += '\n';
        }
    }
    return out;
}

void WriteCapture() {
    const char* folder = std::getenv("QM_CAPTURE_DIR");
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    const std::string path =
        fmt::format("{}/frame_{}.txt", folder != nullptr ? folder : ".", seconds);
    Common::FS::IOFile file(std::filesystem::path{path}, Common::FS::FileAccessMode::Create,
                            Common::FS::FileType::TextFile);
    // A failed open loses the capture: BeginPass clears the lists after this call whatever its
    // outcome.
    if (!file.IsOpen()) {
        std::printf("Frame capture: cannot write %s\n", path.c_str());
        std::fflush(stdout);
        return;
    }
    const std::string text = FileText();
    // The flush is part of the test, so a write that fails only when buffered data goes out is
    // still reported.
    const bool written = file.WriteString(text) == text.size() && file.Flush();
    file.Close();
    if (!written) {
        std::printf("Frame capture: cannot write %s\n", path.c_str());
    } else {
        std::printf("Frame capture: %zu passes written to %s\n", entries.size(), path.c_str());
    }
    std::fflush(stdout);
}

// Does not lock. The callers hold display_mutex, which is not recursive, so locking here would
// deadlock them.
bool IsRegistered(std::uint64_t address) {
    return std::ranges::find(display_buffers, address) != display_buffers.end();
}

} // namespace

void AddDisplayBuffer(std::uint64_t address) {
    std::scoped_lock lock{display_mutex};
    if (IsRegistered(address)) {
        return;
    }
    display_buffers.push_back(address);
    const std::uint32_t count = display_count.load(std::memory_order_relaxed);
    if (count < DISPLAY_LIST_SIZE) {
        // The slot is filled before the count is released, so a reader that acquires the new count
        // finds the address in place. The relaxed load of the count is enough because writers hold
        // the mutex.
        display_list[count].store(address, std::memory_order_relaxed);
        display_count.store(count + 1, std::memory_order_release);
    }
}

bool IsDisplayBuffer(std::uint64_t address) {
    const std::uint32_t count = display_count.load(std::memory_order_acquire);
    if (count == 0) {
        return false;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        if (display_list[i].load(std::memory_order_relaxed) == address) {
            return true;
        }
    }
    // A copy that is not full holds every registered address, so a miss is final. Once all 16
    // slots are used, later addresses may exist only in the vector, and that needs the lock.
    if (count < DISPLAY_LIST_SIZE) {
        return false;
    }
    std::scoped_lock lock{display_mutex};
    return IsRegistered(address);
}

void OnFlip(std::uint64_t address) {
    // Done on every flip, with or without a trigger, since the value is also exported.
    last_presented.store(address, std::memory_order_relaxed);
    // The environment is read at the first flip only; changing the variable later has no effect.
    static const std::optional<std::string> trigger = []() -> std::optional<std::string> {
        const char* value = std::getenv("QM_CAPTURE_TRIGGER");
        if (value == nullptr) {
            return std::nullopt;
        }
        return std::string{value};
    }();
    // While a capture is armed or running the file is not looked at, so a trigger created then
    // waits for the first idle flip.
    if (!trigger || state.load(std::memory_order_acquire) != IDLE) {
        return;
    }
    std::error_code error;
    const std::filesystem::path path{*trigger};
    // symlink_status does not follow links, so a dangling link counts as present, and remove
    // deletes the link itself.
    if (std::filesystem::symlink_status(path, error).type() ==
        std::filesystem::file_type::not_found) {
        return;
    }
    if (error) {
        return;
    }
    std::filesystem::remove(path, error);  // a trigger that stays arms again later
    std::int32_t expected = IDLE;
    // If two video-out threads find the file at the same time, one exchange succeeds and only that
    // thread prints the line.
    if (state.compare_exchange_strong(expected, ARMED, std::memory_order_acq_rel)) {
        std::puts("Frame capture: armed");
        std::fflush(stdout);
    }
}

void BeginPass(const VideoCore::ImageInfo* const* colors, std::uint32_t count,
               const VideoCore::ImageInfo* depth) {
    const std::int32_t current = state.load(std::memory_order_acquire);
    if (current == IDLE) {
        return;
    }
    std::vector<Target> targets;
    targets.reserve(count);
    bool display_pass = false;
    {
        // Held across the whole loop for IsRegistered. IsDisplayBuffer may take the same mutex and
        // must not be called in here.
        std::scoped_lock lock{display_mutex};
        for (std::uint32_t i = 0; i < count; ++i) {
            const VideoCore::ImageInfo* info = colors != nullptr ? colors[i] : nullptr;
            // A null image still takes its place in the list, so color indices in the text match
            // the attachment slots.
            targets.push_back(TargetOf(info));
            display_pass = display_pass || (info != nullptr && IsRegistered(info->guest_address));
        }
    }
    // Recording may leave a pass and begin it again; with the same colors and no dispatch in
    // between it is treated as one pass. Depth is left out, so a change of depth alone never
    // counts as a new frame.
    const bool continues = pass_open && !entries.empty() && !entries.back().compute &&
                           entries.back().colors == targets;
    if (!continues && display_pass) {
        if (current == CAPTURING) {
            // The pass that ends the frame belongs to the next one, so the file is written before
            // it is added, and the function returns without recording it.
            WriteCapture();
            ClearLists();
            state.store(IDLE, std::memory_order_release);
            return;
        }
        // Drops bindings gathered while armed, which belong to work before the frame.
        ClearLists();
        pass_open = false;
        state.store(CAPTURING, std::memory_order_release);
    }
    // Still armed: the pending lists are emptied at each pass so that they do not grow while
    // waiting for the display.
    if (state.load(std::memory_order_relaxed) != CAPTURING) {
        pending_sampled.clear();
        pending_buffers.clear();
        return;
    }
    const Target depth_target = TargetOf(depth);
    // entries cannot be empty here, because the lists are cleared above only when `continues` is
    // false. A new depth target falls through and gets its own entry.
    if (continues && entries.back().depth == depth_target) {
        return;
    }
    Entry entry;
    entry.colors = std::move(targets);
    entry.depth = depth_target;
    entries.push_back(std::move(entry));
    pass_open = true;
}

void Draw(std::uint64_t vs_hash, std::uint64_t ps_hash, std::uint32_t index_count,
          std::uint32_t instance_count) {
    if (state.load(std::memory_order_relaxed) != CAPTURING || entries.empty() ||
        entries.back().compute) {
        return;
    }
    Entry& entry = entries.back();
    entry.count += 1;
    // Widened before multiplying: 100,000 indices times 50,000 instances is 5,000,000,000, more
    // than 32 bits hold. An instance count of 0 is counted as 1.
    entry.indices += std::uint64_t{index_count} * std::max<std::uint32_t>(instance_count, 1);
    AddShader(entry, vs_hash);
    AddShader(entry, ps_hash);
    MovePending(entry);
}

void Dispatch(std::uint64_t cs_hash, std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    if (state.load(std::memory_order_relaxed) != CAPTURING) {
        pending_sampled.clear();
        pending_buffers.clear();
        return;
    }
    // front() is valid because a compute entry is created with its one hash. Repeats only raise
    // the count, so the note keeps the group counts of the first dispatch in the run.
    if (!entries.empty() && entries.back().compute && entries.back().shaders.front() == cs_hash) {
        entries.back().count += 1;
    } else {
        Entry entry;
        entry.compute = true;
        entry.count = 1;
        entry.shaders.push_back(cs_hash);
        entry.note = fmt::format("groups {}x{}x{}", x, y, z);
        entries.push_back(std::move(entry));
    }
    MovePending(entries.back());
    // Makes the next BeginPass open a new entry even for the same targets, which keeps the order
    // of passes and dispatches visible.
    pass_open = false;
}

void Buffer(std::uint64_t stage_hash, std::uint32_t slot, std::uint64_t address,
            const void* data, std::uint64_t size) {
    if (state.load(std::memory_order_relaxed) == IDLE) {
        return;
    }
    std::string text =
        fmt::format("  buffer stage {:016x} slot {} at {:#x} size {}:", stage_hash, slot, address,
                    size);
    // Whole floats only: a size of 10 gives 2 words and leaves out the last 2 bytes. Null data
    // leaves just the heading line.
    const std::uint64_t words = data != nullptr ? std::min(size, MAX_BUFFER_BYTES) / 4 : 0;
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::uint64_t i = 0; i < words; ++i) {
        if (i % 8 == 0) {
            text += fmt::format("\n    [{:3}]", i);
        }
        float value;
        // memcpy because the data may be unaligned for a float. The values are formatted during
        // the call, so the caller's memory need not outlive it.
        std::memcpy(&value, bytes + i * 4, sizeof(value));
        text += fmt::format(" {:12.6g}", value);
    }
    pending_buffers.push_back(std::move(text));
}

void Sampled(const VideoCore::ImageInfo& image, bool writes) {
    if (state.load(std::memory_order_relaxed) == IDLE ||
        pending_sampled.size() >= MAX_PENDING_SAMPLED) {
        return;
    }
    pending_sampled.push_back({TargetOf(&image), writes});
}

void Note(const char* text) {
    // No test of `state` is needed: entries are added only while capturing and cleared when the
    // capture ends.
    if (!entries.empty() && text != nullptr) {
        entries.back().note += text;
    }
}

void Poll() {}

} // namespace Vulkan::FrameCapture
