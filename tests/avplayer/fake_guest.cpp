/*
 * Plays the game's side of the player's interface: memory, file and event callbacks that keep a
 * record of what the player does with them. Each Record() hands out the object's own address with
 * static callbacks, and the player passes that address back as the first argument, so the objects
 * must outlive the player. MakeInit joins the records into the init data. Callbacks may come from
 * other threads than the test's, so each object guards its record with a mutex, and each callback
 * reports itself through NoteGameCall before taking it.
 */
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
#include "support/test_time.h"

namespace AvPlayerTest {

namespace {

// The size of the guard area on each side of a block. It is also the largest alignment Take can
// serve, because the caller's pointer lies exactly this far past a base aligned to the same
// number.
constexpr std::uint32_t kFence = 256;
constexpr std::uint8_t kFenceByte = 0xA5;

} // namespace

// FakeAllocator

FakeAllocator::~FakeAllocator() {
    // Blocks still out are freed without a failure, so a test that cares about leaks has to check
    // Live() itself.
    for (auto& [memory, block] : live_) {
        std::free(block.base);
    }
}

AvPlayerMemAllocator FakeAllocator::Record() {
    return {this, &AllocateData, &DeallocateData, &AllocateTexture, &DeallocateTexture};
}

// The limit is on the object's total, so allocations made before this call count. After
// FailAfter(3) the fourth allocation and later ones answer null, 0 refuses every further one and a
// negative number turns the limit off.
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

// Finds overruns while the player still holds its blocks. The fences are not repaired, so a broken
// block counts as a fault again at the next check and when it is returned.
void FakeAllocator::CheckLive() {
    std::lock_guard lock(mutex_);
    for (const auto& [memory, block] : live_) {
        if (!FencesIntact(block)) {
            ADD_FAILURE() << "a block of " << block.size << " bytes was written past its ends";
            ++faults_;
        }
    }
}

// Reads the block without locking; callers hold mutex_.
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
    // Tested before counting, so refused calls do not use up the limit.
    if (fail_after_ >= 0 && allocations_ >= fail_after_) {
        return nullptr;
    }
    ++allocations_;
    // Only powers of two up to kFence pass: 48 & 47 is 32, so 48 is refused. An alignment of 0
    // passes too.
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
    // Keyed by the pointer the player sees, since that is what it gives back.
    live_[user] = {base, size, texture};
    return user;
}

void FakeAllocator::Give(void* memory, bool texture) {
    NoteGameCall();
    std::lock_guard lock(mutex_);
    const auto found = live_.find(memory);
    // Also catches a second return of the same block, as the first one removed its entry. Nothing
    // is freed here.
    if (found == live_.end()) {
        ADD_FAILURE() << "a block was returned that is not out";
        ++faults_;
        return;
    }
    // A faulty block is still freed and removed below, so Live() can reach 0 after a fault; tests
    // check Faults() as well.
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

// From here on only the calling thread's reads go through. Other threads block in ReadOffset with
// no time limit, so ReleaseReads has to follow before anything waits for them.
void FakeFile::HoldReadsOffThisThread() {
    std::lock_guard lock(mutex_);
    holder_ = std::this_thread::get_id();
}

void FakeFile::ReleaseReads() {
    {
        std::lock_guard lock(mutex_);
        holder_.reset();
    }
    released_.notify_all();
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
    // Any later callback finds the file through self, so this number is not looked at again here.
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
    {
        // The lock covers only the wait. The copy below needs none, as the callbacks only read
        // bytes_ and mode_.
        std::unique_lock lock(file->mutex_);
        file->released_.wait(lock, [&] {
            return !file->holder_ || *file->holder_ == std::this_thread::get_id();
        });
    }
    // Reading at or past the end answers 0 in every mode. It also keeps the subtraction below from
    // wrapping.
    if (position >= file->bytes_.size()) {
        return 0;
    }
    // Judged by the length asked for: in a file of 1000 bytes, 200 bytes at 400 would end at 600,
    // past 500, so the read fails.
    if (file->mode_ == Mode::FailsLater && position + length > file->bytes_.size() / 2) {
        return -5;
    }
    const u64 n = std::min<u64>(length, file->bytes_.size() - position);
    std::memcpy(buffer, file->bytes_.data() + position, n);
    // Only the count is false; the buffer never receives more than n bytes. A full read of 4096
    // answers 4196.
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
    // Works on the copy from Events(), which takes the lock itself, so this method must not hold
    // it.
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

// Counts every such event since the log was made, so one that already came satisfies it at once,
// and waiting for a second needs a count of 2. Gives false when the time runs out.
bool EventLog::WaitFor(AvPlayerEvents event, int count) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_until(lock, QmTest::GiveUpTime(), [&] {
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
            // Copied during the callback, so the log never keeps the player's pointer.
            seen.warning = *static_cast<const u32*>(data);
        }
        log->events_.push_back(seen);
        // The handler is copied and runs unlocked, so it may call the log's own methods without a
        // deadlock. The event is already recorded by then, so WaitFor can return before the
        // handler has finished.
        handler = log->handler_;
    }
    if (handler) {
        handler(id);
    }
    std::lock_guard lock(log->mutex_);
    log->cv_.notify_all();
}

AvPlayerInitData MakeInit(FakeAllocator& allocator, FakeFile* file, EventLog* events, int buffers,
                          bool auto_start) {
    // Zeroed first, so a null file or events leaves that record empty; without file callbacks the
    // movie is opened by its path.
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
