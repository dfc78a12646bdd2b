#pragma once

// The game's side of the movie player in tests: an allocator that fences
// every block and counts what is still out, file callbacks over a host file
// that can be told to misbehave, and an event log whose handler may call back
// into the library.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/libraries/avplayer/avplayer_types.h"
#include "movies.h"

namespace AvPlayerTest {

using namespace Libraries::AvPlayer;

/// Hands out blocks with fence bytes on both sides; a write past a block's
/// ends is found when the block comes back (or at Check).
class FakeAllocator {
public:
    FakeAllocator() = default;
    ~FakeAllocator();

    AvPlayerMemAllocator Record();
    /// Allocations (of either kind) after the first n answer null.
    void FailAfter(int n);

    int Live() const;
    int Allocations() const;
    /// Blocks returned twice or never handed out, fences found broken,
    /// misaligned answers: all zero in a sound run.
    int Faults() const;
    /// Checks the fences of the blocks still out.
    void CheckLive();

private:
    void* Take(std::uint32_t alignment, std::uint32_t size, bool texture);
    void Give(void* memory, bool texture);
    static void* AVPLAYER_GAME_CALL AllocateData(void* self, u32 alignment, u32 size);
    static void AVPLAYER_GAME_CALL DeallocateData(void* self, void* memory);
    static void* AVPLAYER_GAME_CALL AllocateTexture(void* self, u32 alignment, u32 size);
    static void AVPLAYER_GAME_CALL DeallocateTexture(void* self, void* memory);

    struct Block {
        std::uint8_t* base;
        std::uint32_t size;
        bool texture;
    };
    bool FencesIntact(const Block& block) const;

    mutable std::mutex mutex_;
    std::map<void*, Block> live_;
    int allocations_ = 0;
    int faults_ = 0;
    int fail_after_ = -1;
};

/// Reads a host file for the player, as a game's file replacement does.
class FakeFile {
public:
    enum class Mode {
        Normal,
        /// Every read answers more bytes than were asked for.
        AnswersMore,
        /// Reads past the first half of the file answer a negative count.
        FailsLater,
    };
    explicit FakeFile(std::filesystem::path path, Mode mode = Mode::Normal);
    AvPlayerFileReplacement Record();

    /// Reads from threads other than the caller's wait until ReleaseReads:
    /// the player's own threads stop at their first read while the caller
    /// goes on (what a game meets while a slow file is read).
    void HoldReadsOffThisThread();
    void ReleaseReads();

    int Opens() const;
    int Closes() const;
    /// Names the player opened.
    std::vector<std::string> Names() const;

private:
    static s32 AVPLAYER_GAME_CALL Open(void* self, const char* name);
    static s32 AVPLAYER_GAME_CALL Close(void* self);
    static s32 AVPLAYER_GAME_CALL ReadOffset(void* self, u8* buffer, u64 position, u32 length);
    static u64 AVPLAYER_GAME_CALL Size(void* self);

    std::filesystem::path path_;
    Mode mode_;
    std::string bytes_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::optional<std::thread::id> holder_;
    int opens_ = 0;
    int closes_ = 0;
    std::vector<std::string> names_;
};

struct SeenEvent {
    s32 id;
    s32 source;
    std::optional<u32> warning;
};

/// Records the events the game's callback receives.
class EventLog {
public:
    AvPlayerEventReplacement Record();
    /// Runs inside the callback, after the event is recorded.
    void SetHandler(std::function<void(s32 id)> handler);

    std::vector<SeenEvent> Events() const;
    std::vector<s32> Ids() const;
    int Count(AvPlayerEvents event) const;
    /// Waits until an event with the id has been seen count times; false
    /// when that has not happened by the time the test gives up.
    bool WaitFor(AvPlayerEvents event, int count = 1) const;

private:
    static void AVPLAYER_GAME_CALL Callback(void* self, s32 id, s32 source, void* data);

    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::vector<SeenEvent> events_;
    std::function<void(s32)> handler_;
};

/// The player's data for one init: the allocator, the file callbacks (or
/// none) and the event log, buffers and auto start.
AvPlayerInitData MakeInit(FakeAllocator& allocator, FakeFile* file, EventLog* events,
                          int buffers = 4, bool auto_start = false);

} // namespace AvPlayerTest
