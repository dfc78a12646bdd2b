#include "fake_guest.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_dir.h"
#include "test_host.h"

namespace AvPlayerTest {

namespace {

constexpr std::uint32_t kFence = 256;
constexpr std::uint8_t kFenceByte = 0xA5;

} // namespace

// FakeAllocator

FakeAllocator::~FakeAllocator() {
    for (auto& [memory, block] : live_) {
        std::free(block.base);
    }
}

AvPlayerMemAllocator FakeAllocator::Record() {
    return {this, &AllocateData, &DeallocateData, &AllocateTexture, &DeallocateTexture};
}

void FakeAllocator::FailAfter(int n) {
    std::lock_guard lock(mutex_);
    fail_after_ = n;
}

int FakeAllocator::Live() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(live_.size());
}

int FakeAllocator::Allocations() const {
    std::lock_guard lock(mutex_);
    return allocations_;
}

int FakeAllocator::Faults() const {
    std::lock_guard lock(mutex_);
    return faults_;
}

void FakeAllocator::CheckLive() {
    std::lock_guard lock(mutex_);
    for (const auto& [memory, block] : live_) {
        if (!FencesIntact(block)) {
            ADD_FAILURE() << "a block of " << block.size << " bytes was written past its ends";
            ++faults_;
        }
    }
}

bool FakeAllocator::FencesIntact(const Block& block) const {
    const std::uint8_t* user = block.base + kFence;
    for (std::uint32_t i = 0; i < kFence; ++i) {
        if (block.base[i] != kFenceByte || user[block.size + i] != kFenceByte) {
            return false;
        }
    }
    return true;
}

void* FakeAllocator::Take(std::uint32_t alignment, std::uint32_t size, bool texture) {
    NoteGameCall();
    std::lock_guard lock(mutex_);
    if (fail_after_ >= 0 && allocations_ >= fail_after_) {
        return nullptr;
    }
    ++allocations_;
    if (alignment > kFence || (alignment & (alignment - 1)) != 0) {
        ++faults_;
        return nullptr;
    }
    auto* base = static_cast<std::uint8_t*>(std::aligned_alloc(kFence, size + 2 * kFence));
    std::memset(base, kFenceByte, kFence);
    // The block's bytes start unlike anything a frame holds.
    std::memset(base + kFence, 0x5A, size);
    std::memset(base + kFence + size, kFenceByte, kFence);
    void* user = base + kFence;
    live_[user] = {base, size, texture};
    return user;
}

void FakeAllocator::Give(void* memory, bool texture) {
    NoteGameCall();
    std::lock_guard lock(mutex_);
    const auto found = live_.find(memory);
    if (found == live_.end()) {
        ADD_FAILURE() << "a block was returned that is not out";
        ++faults_;
        return;
    }
    if (found->second.texture != texture || !FencesIntact(found->second)) {
        ADD_FAILURE() << "a block of " << found->second.size
                      << " bytes came back broken or through the other deallocator";
        ++faults_;
    }
    std::free(found->second.base);
    live_.erase(found);
}

void* AVPLAYER_GAME_CALL FakeAllocator::AllocateData(void* self, u32 alignment, u32 size) {
    return static_cast<FakeAllocator*>(self)->Take(alignment, size, false);
}
void AVPLAYER_GAME_CALL FakeAllocator::DeallocateData(void* self, void* memory) {
    static_cast<FakeAllocator*>(self)->Give(memory, false);
}
void* AVPLAYER_GAME_CALL FakeAllocator::AllocateTexture(void* self, u32 alignment, u32 size) {
    return static_cast<FakeAllocator*>(self)->Take(alignment, size, true);
}
void AVPLAYER_GAME_CALL FakeAllocator::DeallocateTexture(void* self, void* memory) {
    static_cast<FakeAllocator*>(self)->Give(memory, true);
}

// FakeFile

FakeFile::FakeFile(std::filesystem::path path, Mode mode)
    : path_(std::move(path)), mode_(mode), bytes_(QmTest::ReadFile(path_)) {}

AvPlayerFileReplacement FakeFile::Record() {
    return {this, &Open, &Close, &ReadOffset, &Size};
}

int FakeFile::Opens() const {
    std::lock_guard lock(mutex_);
    return opens_;
}

int FakeFile::Closes() const {
    std::lock_guard lock(mutex_);
    return closes_;
}

std::vector<std::string> FakeFile::Names() const {
    std::lock_guard lock(mutex_);
    return names_;
}

s32 AVPLAYER_GAME_CALL FakeFile::Open(void* self, const char* name) {
    NoteGameCall();
    auto* file = static_cast<FakeFile*>(self);
    std::lock_guard lock(file->mutex_);
    ++file->opens_;
    file->names_.emplace_back(name);
    return 3;
}

s32 AVPLAYER_GAME_CALL FakeFile::Close(void* self) {
    NoteGameCall();
    auto* file = static_cast<FakeFile*>(self);
    std::lock_guard lock(file->mutex_);
    ++file->closes_;
    return 0;
}

s32 AVPLAYER_GAME_CALL FakeFile::ReadOffset(void* self, u8* buffer, u64 position, u32 length) {
    NoteGameCall();
    auto* file = static_cast<FakeFile*>(self);
    if (position >= file->bytes_.size()) {
        return 0;
    }
    if (file->mode_ == Mode::FailsLater && position + length > file->bytes_.size() / 2) {
        return -5;
    }
    const u64 n = std::min<u64>(length, file->bytes_.size() - position);
    std::memcpy(buffer, file->bytes_.data() + position, n);
    if (file->mode_ == Mode::AnswersMore) {
        return static_cast<s32>(n) + 100;
    }
    return static_cast<s32>(n);
}

u64 AVPLAYER_GAME_CALL FakeFile::Size(void* self) {
    NoteGameCall();
    return static_cast<FakeFile*>(self)->bytes_.size();
}

// EventLog

AvPlayerEventReplacement EventLog::Record() {
    return {this, &Callback};
}

void EventLog::SetHandler(std::function<void(s32)> handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

std::vector<SeenEvent> EventLog::Events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<s32> EventLog::Ids() const {
    std::vector<s32> ids;
    for (const SeenEvent& e : Events()) {
        ids.push_back(e.id);
    }
    return ids;
}

int EventLog::Count(AvPlayerEvents event) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(events_.begin(), events_.end(), [&](const SeenEvent& e) {
        return e.id == static_cast<s32>(event);
    }));
}

bool EventLog::WaitFor(AvPlayerEvents event, int count, std::chrono::seconds bound) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, bound, [&] {
        return std::count_if(events_.begin(), events_.end(), [&](const SeenEvent& e) {
                   return e.id == static_cast<s32>(event);
               }) >= count;
    });
}

void AVPLAYER_GAME_CALL EventLog::Callback(void* self, s32 id, s32 source, void* data) {
    NoteGameCall();
    auto* log = static_cast<EventLog*>(self);
    std::function<void(s32)> handler;
    {
        std::lock_guard lock(log->mutex_);
        SeenEvent seen{id, source, std::nullopt};
        if (id == static_cast<s32>(AvPlayerEvents::WarningId) && data != nullptr) {
            seen.warning = *static_cast<const u32*>(data);
        }
        log->events_.push_back(seen);
        handler = log->handler_;
    }
    if (handler) {
        handler(id);
    }
    std::lock_guard lock(log->mutex_);
    log->cv_.notify_all();
}

// Movies

namespace {

void Make(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    QmTest::ProcessOptions options;
    options.timeout_seconds = 120;
    const QmTest::ProcessResult result = QmTest::RunProcess(argv, options);
    ASSERT_EQ(result.exit_code, 0) << result.err;
}

std::vector<std::string> AudioVideo(int width, int height, const std::string& out) {
    return {"-f", "lavfi", "-i",
            "testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) +
                ":rate=30:duration=2",
            "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000:duration=2", "-map",
            "0:v", "-map", "1:a", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-threads", "1",
            "-c:a", "aac", "-ac", "2", "-ar", "48000", out};
}

Movies MakeMovies() {
    static QmTest::TempDir dir;
    Movies m;
    m.folder = dir.path();
    m.main = dir / "movie.mp4";
    m.odd = dir / "movie_odd.mp4";
    m.video_only = dir / "video_only.mp4";
    m.truncated = dir / "truncated.mp4";
    m.truncated_data = dir / "truncated_data.mp4";
    m.no_playable = dir / "no_playable.mp4";
    m.not_container = dir / "not_container.mp4";
    Make(AudioVideo(320, 240, m.main.string()));
    Make(AudioVideo(318, 238, m.odd.string()));
    Make({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=2", "-c:v", "libx264",
          "-pix_fmt", "yuv420p", "-threads", "1", m.video_only.string()});
    m.faststart = dir / "faststart.mp4";
    std::vector<std::string> faststart = AudioVideo(320, 240, m.faststart.string());
    faststart.insert(faststart.end() - 1, {"-movflags", "+faststart"});
    Make(faststart);
    Make({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=1", "-f", "lavfi", "-i",
          "sine=frequency=1000:sample_rate=48000:duration=1", "-c:v", "mpeg4", "-c:a",
          "libmp3lame", m.no_playable.string()});
    const std::string whole = QmTest::ReadFile(m.main);
    QmTest::WriteFile(m.truncated, whole.substr(0, whole.size() / 2));
    const std::string fast = QmTest::ReadFile(m.faststart);
    QmTest::WriteFile(m.truncated_data, fast.substr(0, fast.size() / 2));
    m.resized = dir / "resized.ts";
    const char* const sizes[] = {"320x240:rate=30:duration=1", "640x480:rate=30:duration=0.5",
                                 "160x120:rate=30:duration=1"};
    std::string joined;
    for (int i = 0; i < 3; ++i) {
        m.resized_parts[i] = dir / ("part" + std::to_string(i) + ".ts");
        Make({"-f", "lavfi", "-i", std::string("testsrc2=size=") + sizes[i], "-c:v", "libx264",
              "-pix_fmt", "yuv420p", "-threads", "1", m.resized_parts[i].string()});
        joined += QmTest::ReadFile(m.resized_parts[i]);
    }
    QmTest::WriteFile(m.resized, joined);
    std::string noise(64 * 1024, '\0');
    std::uint32_t x = 12345;
    for (char& c : noise) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    QmTest::WriteFile(m.not_container, noise);
    return m;
}

QmTest::ProcessResult Probe(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"/usr/bin/ffprobe", "-v", "error"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    QmTest::ProcessOptions options;
    options.timeout_seconds = 120;
    return QmTest::RunProcess(argv, options);
}

} // namespace

const Movies& GetMovies() {
    static const Movies movies = MakeMovies();
    return movies;
}

int ProbeFrameCount(const std::filesystem::path& movie) {
    const QmTest::ProcessResult r =
        Probe({"-count_frames", "-select_streams", "v:0", "-show_entries",
               "stream=nb_read_frames", "-of", "csv=p=0", movie.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return std::atoi(r.out.c_str());
}

std::pair<std::int64_t, int> ProbeAudioSamples(const std::filesystem::path& movie) {
    const QmTest::ProcessResult r = Probe({"-select_streams", "a:0", "-show_entries",
                                           "frame=nb_samples", "-of", "csv=p=0", movie.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::istringstream lines(r.out);
    std::int64_t total = 0;
    int frames = 0;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) {
            total += std::atoll(line.c_str());
            ++frames;
        }
    }
    return {total, frames};
}

std::string DecodeNv12(const std::filesystem::path& movie) {
    QmTest::TempDir dir;
    const std::filesystem::path out = dir / "frames.nv12";
    Make({"-threads", "1", "-i", movie.string(), "-map", "0:v", "-f", "rawvideo", "-pix_fmt",
          "nv12", out.string()});
    return QmTest::ReadFile(out);
}

AvPlayerInitData MakeInit(FakeAllocator& allocator, FakeFile* file, EventLog* events, int buffers,
                          bool auto_start) {
    AvPlayerInitData init{};
    init.memory_replacement = allocator.Record();
    if (file != nullptr) {
        init.file_replacement = file->Record();
    }
    if (events != nullptr) {
        init.event_replacement = events->Record();
    }
    init.num_output_video_framebuffers = buffers;
    init.auto_start = auto_start ? 1 : 0;
    return init;
}

} // namespace AvPlayerTest
