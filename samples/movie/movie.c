/* The movie sample: a guest program that plays /app0/movie.mp4 and then
 * /app0/movie_odd.mp4 through the movie player's imports, each once through
 * its own file callbacks and once by path, with its own allocator over direct
 * memory. It waits for the player to be ready, enables every stream, starts,
 * polls video and audio frames until the player is no longer active (pausing
 * once on the way in the first play), waits for the stop event, stops and
 * closes the player. Frames 0, 15 and 59 of every play and one summary per
 * play go to /data/movie_result.bin, little-endian u32 fields:
 *   frame record: "FRAM", play, index, width, height, pitch, crop right,
 *                 crop bottom, timestamp (ms), byte count, then the bytes;
 *   play record:  "PLAY", play, video frames, audio frames, audio samples
 *                 per channel, timestamps rising (1/0), pause held (1/0),
 *                 blocks still allocated after close, event count, then the
 *                 ids of the events up to the stop at the end of the movie.
 * It prints "Movie: 4 plays written" and exits 0, or names what failed and
 * exits non-zero; a movie missing from /app0 is named first, with where the
 * build makes both (exit 2). */
#include "guest_io.h"

extern void exit(int status) __attribute__((noreturn));

typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned u32;
typedef unsigned long u64;
typedef long s64;

/* Kernel. */
extern int sceKernelAllocateDirectMemory(long search_start, long search_end, u64 length,
                                         u64 alignment, int memory_type, long* offset);
extern int sceKernelMapDirectMemory(void** address, u64 length, int protection, int flags,
                                    long offset, u64 alignment);
extern int sceKernelOpen(const char* path, int flags, int mode);
extern s64 sceKernelPread(int fd, void* buffer, u64 size, s64 offset);
extern s64 sceKernelLseek(int fd, s64 offset, int whence);
extern s64 sceKernelWrite(int fd, const void* buffer, u64 size);
extern int sceKernelClose(int fd);
extern int sceKernelUsleep(u32 microseconds);

/* The movie player's records. */
struct mem_allocator {
    void* object;
    void* (*allocate)(void* object, u32 alignment, u32 size);
    void (*deallocate)(void* object, void* memory);
    void* (*allocate_texture)(void* object, u32 alignment, u32 size);
    void (*deallocate_texture)(void* object, void* memory);
};
struct file_replacement {
    void* object;
    int (*open)(void* object, const char* name);
    int (*close)(void* object);
    int (*read_offset)(void* object, u8* buffer, u64 position, u32 length);
    u64 (*size)(void* object);
};
struct event_replacement {
    void* object;
    void (*callback)(void* object, int event, int source, void* data);
};
struct init_data {
    struct mem_allocator memory;
    struct file_replacement file;
    struct event_replacement event;
    u8 reserved0[8];
    int buffers;
    u8 auto_start;
    u8 reserved1[3];
    const char* language;
};
struct stream_info {
    u32 type;
    u32 reserved;
    u8 details[16];
    u64 duration;
    u64 start_time;
};
struct frame_info {
    u8* data;
    u64 reserved;
    u64 timestamp;
    u16 channels;
    u16 reserved1;
    u32 sample_rate;
    u32 size;
    u32 reserved2;
};
struct frame_info_ex {
    u8* data;
    u32 reserved;
    u32 padding;
    u64 timestamp;
    u32 width;
    u32 height;
    float aspect_ratio;
    u32 language;
    u32 frame_rate;
    u32 crop_left;
    u32 crop_right;
    u32 crop_top;
    u32 crop_bottom;
    u32 pitch;
    u8 luma_bits;
    u8 chroma_bits;
    u8 reserved3[38];
};
typedef void* player_t;
extern player_t sceAvPlayerInit(struct init_data* init);
extern int sceAvPlayerPostInit(player_t player, const void* data);
extern int sceAvPlayerAddSource(player_t player, const char* name);
extern int sceAvPlayerSetLooping(player_t player, int loop);
extern int sceAvPlayerClose(player_t player);
extern int sceAvPlayerStart(player_t player);
extern int sceAvPlayerStop(player_t player);
extern int sceAvPlayerIsActive(player_t player);
extern int sceAvPlayerPause(player_t player);
extern int sceAvPlayerResume(player_t player);
extern int sceAvPlayerGetVideoDataEx(player_t player, struct frame_info_ex* info);
extern u64 sceAvPlayerCurrentTime(player_t player);
extern int sceAvPlayerStreamCount(player_t player);
extern int sceAvPlayerGetStreamInfo(player_t player, u32 id, struct stream_info* info);
extern int sceAvPlayerEnableStream(player_t player, u32 id);
extern int sceAvPlayerGetAudioData(player_t player, struct frame_info* info);

/* The compiler may turn loops and struct copies into calls of these. */
__attribute__((visibility("hidden"), optimize("no-tree-loop-distribute-patterns"))) void*
memset(void* destination, int value, u64 size) {
    u8* d = destination;
    for (u64 i = 0; i < size; ++i) d[i] = (u8)value;
    return destination;
}

__attribute__((visibility("hidden"), optimize("no-tree-loop-distribute-patterns"))) void*
memcpy(void* destination, const void* source, u64 size) {
    u8* d = destination;
    const u8* s = source;
    for (u64 i = 0; i < size; ++i) d[i] = s[i];
    return destination;
}

/* The process-parameter block; the word at offset 16 is the SDK version. */
__attribute__((used, visibility("default"), aligned(16)))
const unsigned int qm_process_param[16] = {64, 0, 0, 0, 0x04508101u};

__attribute__((used, visibility("default"))) int qm_module_init(void) {
    return 0;
}

enum {
    kEventStop = 1,
    kEventReady = 2,
    kProtection = 0x33,
    kMemoryType = 3,
    kSlots = 48,
    kSlotBytes = 128u << 10,
    kOpenRead = 0,
    kOpenWrite = 1,
    kOpenCreate = 0x200,
    kOpenTruncate = 0x400,
    kSeekEnd = 2,
    kMaxEvents = 64,
};

static void fail(const char* message, int code) {
    struct guest_line line = guest_line_start();
    guest_line_text(&line, "Movie: ");
    guest_line_text(&line, message);
    guest_line_text(&line, "\n");
    guest_line_write(&line);
    exit(code);
}

/* The allocator: fixed slots of 128 KiB in one direct-memory mapping, each
 * aligned to 256 bytes. Frame buffers of these movies fit one slot. */
static u8* slot_memory;
static int slot_used[kSlots];
static int slots_live;

static void* slot_allocate(void* object, u32 alignment, u32 size) {
    (void)object;
    if (size > kSlotBytes || alignment > 256) {
        return 0;
    }
    for (int i = 0; i < kSlots; ++i) {
        if (__atomic_exchange_n(&slot_used[i], 1, __ATOMIC_ACQ_REL) == 0) {
            __atomic_add_fetch(&slots_live, 1, __ATOMIC_ACQ_REL);
            return slot_memory + (u64)i * kSlotBytes;
        }
    }
    return 0;
}

static void slot_free(void* object, void* memory) {
    (void)object;
    const u64 i = (u64)((u8*)memory - slot_memory) / kSlotBytes;
    if ((u8*)memory < slot_memory || i >= kSlots || __atomic_load_n(&slot_used[i], __ATOMIC_ACQUIRE) == 0) {
        fail("a block came back that was not handed out", 20);
    }
    __atomic_sub_fetch(&slots_live, 1, __ATOMIC_ACQ_REL);
    __atomic_store_n(&slot_used[i], 0, __ATOMIC_RELEASE);
}

/* The file callbacks, over the kernel's files. */
struct movie_file {
    int fd;
};

static int file_open(void* object, const char* name) {
    struct movie_file* file = object;
    file->fd = sceKernelOpen(name, kOpenRead, 0);
    return file->fd;
}

static int file_close(void* object) {
    struct movie_file* file = object;
    const int result = sceKernelClose(file->fd);
    file->fd = -1;
    return result;
}

static int file_read(void* object, u8* buffer, u64 position, u32 length) {
    struct movie_file* file = object;
    return (int)sceKernelPread(file->fd, buffer, length, (s64)position);
}

static u64 file_size(void* object) {
    struct movie_file* file = object;
    const s64 size = sceKernelLseek(file->fd, 0, kSeekEnd);
    return size < 0 ? 0 : (u64)size;
}

/* The events of the current play. */
static int event_ids[kMaxEvents];
static int event_count;

static void on_event(void* object, int event, int source, void* data) {
    (void)object;
    (void)source;
    (void)data;
    const int at = __atomic_fetch_add(&event_count, 1, __ATOMIC_ACQ_REL);
    if (at < kMaxEvents) {
        __atomic_store_n(&event_ids[at], event, __ATOMIC_RELEASE);
    }
}

static int seen(int event) {
    const int n = __atomic_load_n(&event_count, __ATOMIC_ACQUIRE);
    for (int i = 0; i < n && i < kMaxEvents; ++i) {
        if (__atomic_load_n(&event_ids[i], __ATOMIC_ACQUIRE) == event) {
            return 1;
        }
    }
    return 0;
}

/* Waits up to 20 s for an event. */
static void wait_for(int event, const char* what) {
    for (int i = 0; i < 20000 && !seen(event); ++i) {
        sceKernelUsleep(1000);
    }
    if (!seen(event)) {
        fail(what, 30);
    }
}

static int result_fd = -1;

static void put(const void* bytes, u64 size) {
    if (sceKernelWrite(result_fd, bytes, size) != (s64)size) {
        fail("the result file could not be written", 31);
    }
}

static void put_frame(u32 play, u32 index, const struct frame_info_ex* frame) {
    const u32 bytes = frame->pitch * frame->height * 3 / 2;
    const u32 record[11] = {0x4D415246u /* "FRAM" */, play, index, frame->width,
                            frame->height, frame->pitch, frame->crop_right, frame->crop_bottom,
                            (u32)frame->timestamp, bytes, 0};
    put(record, 10 * sizeof(u32));
    put(frame->data, bytes);
}

static void play(u32 number, const char* path, int through_callbacks) {
    static struct movie_file file;
    struct init_data init;
    memset(&init, 0, sizeof(init));
    init.memory.allocate = slot_allocate;
    init.memory.deallocate = slot_free;
    init.memory.allocate_texture = slot_allocate;
    init.memory.deallocate_texture = slot_free;
    if (through_callbacks) {
        file.fd = -1;
        init.file.object = &file;
        init.file.open = file_open;
        init.file.close = file_close;
        init.file.read_offset = file_read;
        init.file.size = file_size;
    }
    init.event.callback = on_event;
    init.buffers = 4;
    init.auto_start = 0;
    __atomic_store_n(&event_count, 0, __ATOMIC_RELEASE);

    player_t player = sceAvPlayerInit(&init);
    if (player == 0) fail("the player could not be made", 40);
    static const u8 post_init[132];
    if (sceAvPlayerPostInit(player, post_init) != 0) fail("PostInit failed", 41);
    if (sceAvPlayerAddSource(player, path) != 0) fail("the movie could not be added", 42);
    if (sceAvPlayerSetLooping(player, 0) != 0) fail("SetLooping failed", 43);
    wait_for(kEventReady, "the player did not become ready");
    const int streams = sceAvPlayerStreamCount(player);
    if (streams != 2) fail("the movie does not have two streams", 44);
    for (int i = 0; i < streams; ++i) {
        struct stream_info info;
        if (sceAvPlayerGetStreamInfo(player, (u32)i, &info) != 0) fail("no stream info", 45);
        if (sceAvPlayerEnableStream(player, (u32)i) != 0) fail("a stream was refused", 46);
    }
    if (sceAvPlayerStart(player) != 0) fail("the movie did not start", 47);

    u32 frames = 0, audio_frames = 0, rising = 1, pause_held = 1;
    u64 samples = 0, last_video = 0, last_audio = 0;
    for (long spins = 0; sceAvPlayerIsActive(player); ++spins) {
        if (spins > 200000) fail("the movie did not end", 48);
        int got = 0;
        struct frame_info_ex video;
        if (sceAvPlayerGetVideoDataEx(player, &video)) {
            got = 1;
            if (frames > 0 && video.timestamp <= last_video) rising = 0;
            last_video = video.timestamp;
            if (frames == 0 || frames == 15 || frames == 59) put_frame(number, frames, &video);
            ++frames;
            if (number == 0 && frames == 30) {
                /* Paused, the clock holds however long the game waits. */
                if (sceAvPlayerPause(player) != 0) fail("Pause failed", 49);
                const u64 before = sceAvPlayerCurrentTime(player);
                sceKernelUsleep(50000);
                if (sceAvPlayerCurrentTime(player) != before) pause_held = 0;
                if (sceAvPlayerGetVideoDataEx(player, &video)) pause_held = 0;
                if (sceAvPlayerResume(player) != 0) fail("Resume failed", 50);
            }
        }
        struct frame_info audio;
        if (sceAvPlayerGetAudioData(player, &audio)) {
            got = 1;
            if (audio_frames > 0 && audio.timestamp <= last_audio) rising = 0;
            last_audio = audio.timestamp;
            if (audio.channels != 0) samples += audio.size / (audio.channels * 2u);
            ++audio_frames;
        }
        if (!got) sceKernelUsleep(1000);
    }
    wait_for(kEventStop, "no stop event after the end");
    /* The events up to the end; the stop asked for below sends one more. */
    const int events = __atomic_load_n(&event_count, __ATOMIC_ACQUIRE);
    sceAvPlayerStop(player);
    if (sceAvPlayerClose(player) != 0) fail("Close failed", 51);
    if (through_callbacks && file.fd != -1) fail("the movie file was left open", 52);

    u32 record[9 + kMaxEvents];
    record[0] = 0x59414C50u; /* "PLAY" */
    record[1] = number;
    record[2] = frames;
    record[3] = audio_frames;
    record[4] = (u32)samples;
    record[5] = rising;
    record[6] = pause_held;
    record[7] = (u32)__atomic_load_n(&slots_live, __ATOMIC_ACQUIRE);
    record[8] = (u32)(events < kMaxEvents ? events : kMaxEvents);
    for (u32 i = 0; i < record[8]; ++i) record[9 + i] = (u32)event_ids[i];
    put(record, (9 + record[8]) * sizeof(u32));
}

/* Both movies must be in /app0 before anything is played. */
static void need_movie(const char* path) {
    const int fd = sceKernelOpen(path, kOpenRead, 0);
    if (fd < 0) {
        struct guest_line line = guest_line_start();
        guest_line_text(&line, "Movie: ");
        guest_line_text(&line, path);
        guest_line_text(&line, " is missing: give --app0 the folder the build makes with ffmpeg, "
                               "build/samples/movie/app0 (target sample_movie)\n");
        guest_line_write(&line);
        exit(2);
    }
    sceKernelClose(fd);
}

__attribute__((visibility("default"))) void guest_main(const guest_u64* arguments,
                                                       void (*finalizer)(void)) {
    (void)arguments;
    need_movie("/app0/movie.mp4");
    need_movie("/app0/movie_odd.mp4");
    long offset = 0;
    if (sceKernelAllocateDirectMemory(0, 1l << 36, (u64)kSlots * kSlotBytes, 1u << 16,
                                      kMemoryType, &offset) != 0 ||
        sceKernelMapDirectMemory((void**)&slot_memory, (u64)kSlots * kSlotBytes, kProtection, 0,
                                 offset, 1u << 16) != 0) {
        fail("direct memory cannot be had", 3);
    }
    result_fd = sceKernelOpen("/data/movie_result.bin", kOpenWrite | kOpenCreate | kOpenTruncate,
                              0666);
    if (result_fd < 0) fail("the result file cannot be made", 4);
    play(0, "/app0/movie.mp4", 1);
    play(1, "/app0/movie.mp4", 0);
    play(2, "/app0/movie_odd.mp4", 1);
    play(3, "/app0/movie_odd.mp4", 0);
    sceKernelClose(result_fd);
    guest_print("Movie: 4 plays written\n");
    finalizer();
    exit(0);
}
