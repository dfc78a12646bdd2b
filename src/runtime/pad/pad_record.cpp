// Pad recording (QM_PAD_RECORD, F9 starts and stops), the injection file
// (QM_PAD_FILE, polled every 20 ms) and the replay of a recording
// (QM_PAD_REPLAY, armed by the word "replay" in the injection file).

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <sys/stat.h>

#include "runtime/pad/pad_internal.h"

namespace Runtime::Pad {
namespace {

// An SDL scancode, used as an index into the array that KeyboardState returns.
constexpr int kScancodeF9 = 66;

// An unset variable and an empty one both come back as an empty string, which the callers take as
// switched off.
std::string EnvText(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Fixes the column order of a recording line after its time. LoadReplay reads the columns back in
// this order, so the two must change together.
void Values(const PadState& s, std::uint32_t out[7]) {
    out[0] = s.buttons;
    out[1] = s.left_x;
    out[2] = s.left_y;
    out[3] = s.right_x;
    out[4] = s.right_y;
    out[5] = s.l2;
    out[6] = s.r2;
}

// Writes one line per change of state while a recording is open. It is called before replay and
// injection touch the sample, so a recording holds only what the pad itself produced.
void Record(RecordState& r, const PadState& s, std::uint64_t now) {
    if (!r.record_read) {
        r.record_read = true;
        r.record_path = EnvText("QM_PAD_RECORD");
    }
    const std::uint8_t* keys = KeyboardState();
    if (r.record_path.empty() || keys == nullptr) {
        return;
    }
    const bool f9 = keys[kScancodeF9] != 0;
    // Acts on the press edge only, so holding F9 over many samples toggles once.
    if (f9 && !r.f9_was_down) {
        if (r.record_file == nullptr) {
            r.record_file = std::fopen(r.record_path.c_str(), "w");
            if (r.record_file != nullptr) {
                r.record_start_us = now;
                // The stick and trigger fields are bytes and can never equal this filler, so the
                // first sample is written even when the pad is at rest.
                std::fill(std::begin(r.last_written), std::end(r.last_written), 0xFFFFFFFFu);
                std::printf("Runtime: pad recording started (%s, F9 stops)\n", r.record_path.c_str());
            } else {
                std::printf("Runtime: pad recording cannot write %s: %s\n", r.record_path.c_str(),
                            std::strerror(errno));
            }
        } else {
            CloseRecording(r);
            std::printf("Runtime: pad recording stopped (%s)\n", r.record_path.c_str());
        }
        std::fflush(stdout);
    }
    // Stored even when the file could not be opened, so a failed start is tried again only on the
    // next press, not on each sample.
    r.f9_was_down = f9;
    if (r.record_file == nullptr) {
        return;
    }
    std::uint32_t v[7];
    Values(s, v);
    // An unchanged sample adds no line; Replay holds each sample until the next one is due, so
    // nothing is lost.
    if (std::equal(std::begin(v), std::end(v), std::begin(r.last_written))) {
        return;
    }
    std::copy(std::begin(v), std::end(v), std::begin(r.last_written));
    // The time is in whole milliseconds since the start: 1,234,567 us after it is written as 1234.
    std::fprintf(r.record_file, "%u %u %u %u %u %u %u %u\n",
                 static_cast<unsigned>((now - r.record_start_us) / 1000), v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
    // Flushed per line, so the lines so far reach the file even if the process ends without
    // CloseRecording.
    std::fflush(r.record_file);
}

struct ButtonWord {
    const char* word;
    std::uint32_t bit;
};
constexpr ButtonWord kButtonWords[] = {
    {"cross", PAD_CROSS}, {"circle", PAD_CIRCLE}, {"square", PAD_SQUARE}, {"triangle", PAD_TRIANGLE},
    {"l1", PAD_L1},       {"r1", PAD_R1},         {"l2", PAD_L2},         {"r2", PAD_R2},
    {"l3", PAD_L3},       {"r3", PAD_R3},         {"options", PAD_OPTIONS}, {"touchpad", PAD_TOUCHPAD},
    {"up", PAD_UP},       {"down", PAD_DOWN},     {"left", PAD_LEFT},     {"right", PAD_RIGHT},
};

// Rebuilds the injected state from nothing at each read. A word removed from the file therefore
// releases its button or stick, and a file that cannot be opened releases everything.
void ReadInjection(RecordState& r) {
    r.buttons = 0;
    std::fill(std::begin(r.sticks), std::end(r.sticks), -1);
    r.touch_side = -1;
    if (std::FILE* file = std::fopen(r.inject_path.c_str(), "r")) {
        // The 63 in the scan format leaves room for the terminator; a longer word arrives in
        // pieces.
        char word[64];
        while (std::fscanf(file, "%63s", word) == 1) {
            const std::string_view w(word);
            if (w == "replay") {
                // Editing the file while a replay runs does not restart it. Once the replay has
                // ended, armed is 2 and the word loads the recording afresh.
                if (r.armed != 1) {
                    r.armed = 1;
                    r.reload_replay = true;
                }
                continue;
            }
            if (w == "touchpad_left" || w == "touchpad_right") {
                r.buttons |= PAD_TOUCHPAD;
                r.touch_side = w == "touchpad_left" ? 0 : 1;
                continue;
            }
            bool matched = false;
            for (const ButtonWord& b : kButtonWords) {
                if (w == b.word) {
                    r.buttons |= b.bit;
                    matched = true;
                }
            }
            constexpr const char* kSticks[4] = {"lx=", "ly=", "rx=", "ry="};
            // "lx=300" is clamped to 255. "lx=abc" has the right prefix but no digits, so the
            // stick keeps -1 and stays with the pad.
            for (int i = 0; !matched && i < 4; ++i) {
                if (w.size() > 3 && w.substr(0, 3) == kSticks[i]) {
                    char* end = nullptr;
                    const long value = std::strtol(word + 3, &end, 10);
                    if (end != word + 3) {
                        r.sticks[i] = static_cast<int>(std::clamp(value, 0L, 255L));
                    }
                    matched = true;
                }
            }
        }
        std::fclose(file);
    }
    std::printf("Runtime: pad file: buttons 0x%x sticks %d %d %d %d\n", r.buttons, r.sticks[0], r.sticks[1],
                r.sticks[2], r.sticks[3]);
    std::fflush(stdout);
}

void PollInjection(RecordState& r, std::uint64_t now) {
    if (!r.inject_read) {
        r.inject_read = true;
        r.inject_path = EnvText("QM_PAD_FILE");
    }
    // At most one stat per 20,000 us. A stored time of 0 means the file was never looked at, which
    // is why a clock of 0 is saved as 1 below.
    if (r.inject_path.empty() || (r.inject_look_us != 0 && now - r.inject_look_us < 20000)) {
        return;
    }
    r.inject_look_us = now != 0 ? now : 1;
    struct stat st {};
    // These two values stand for a missing file. No real file has size -1, so deleting the file
    // counts as a change and leads to one read that clears the injected state.
    std::int64_t mtime = 0;
    std::int64_t size = -1;
    if (::stat(r.inject_path.c_str(), &st) == 0) {
        mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        size = st.st_size;
    }
    // The size is compared as well, to notice a rewrite that leaves the modification time the
    // same. The seen flag forces the first read whatever the values are.
    if (r.inject_seen && mtime == r.inject_mtime_ns && size == r.inject_size) {
        return;
    }
    r.inject_seen = true;
    r.inject_mtime_ns = mtime;
    r.inject_size = size;
    ReadInjection(r);
}

void LoadReplay(RecordState& r, std::uint64_t now) {
    r.reload_replay = false;
    r.samples.clear();
    const char* path = std::getenv("QM_PAD_REPLAY");
    if (path != nullptr) {
        if (std::FILE* file = std::fopen(path, "r")) {
            unsigned v[8];
            // Reading ends at the first entry without eight numbers; the samples before it are
            // kept.
            while (std::fscanf(file, "%u %u %u %u %u %u %u %u", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
                               &v[7]) == 8) {
                ReplaySample sample{v[0], v[1],
                                    static_cast<std::uint8_t>(v[2]), static_cast<std::uint8_t>(v[3]),
                                    static_cast<std::uint8_t>(v[4]), static_cast<std::uint8_t>(v[5]),
                                    static_cast<std::uint8_t>(v[6]), static_cast<std::uint8_t>(v[7]), {0, 0}};
                // When memory runs out, the samples loaded so far are still played.
                try {
                    if (r.samples.capacity() == 0) {
                        r.samples.reserve(1024);
                    }
                    r.samples.push_back(sample);
                } catch (const std::bad_alloc&) {
                    break;
                }
            }
            std::fclose(file);
        }
    }
    std::printf("Runtime: pad replay of %zu samples from %s\n", r.samples.size(), path != nullptr ? path : "(unset)");
    std::fflush(stdout);
    // Sample times count from this moment, in the same clock as the pad's timestamps.
    r.replay_start_us = now;
    r.replay_next = 0;
}

// Replaces buttons, sticks and triggers with the latest due sample, but leaves the touches alone
// because a recording does not hold them.
void Replay(RecordState& r, PadState& s, std::uint64_t now) {
    if (r.armed != 1) {
        return;
    }
    if (r.reload_replay) {
        LoadReplay(r, now);
    }
    const std::uint64_t elapsed = (now - r.replay_start_us) / 1000;
    // Steps past everything already due, so a late call skips to the newest sample. With samples
    // at 0, 40 and 55 ms and 50 ms elapsed, the index becomes 2 and the one at 40 ms is used.
    while (r.replay_next < r.samples.size() && r.samples[r.replay_next].time_ms <= elapsed) {
        ++r.replay_next;
    }
    // Before the first sample is due the pad's own input passes through. This return also keeps
    // back() below from being called on an empty list.
    if (r.replay_next == 0) {
        return;
    }
    // The final sample is held for 500 ms past its time before control goes back to the pad.
    if (r.replay_next == r.samples.size() && elapsed > static_cast<std::uint64_t>(r.samples.back().time_ms) + 500) {
        std::printf("Runtime: pad replay finished\n");
        std::fflush(stdout);
        r.armed = 2;
        return;
    }
    const ReplaySample& due = r.samples[r.replay_next - 1];
    s.buttons = due.buttons;
    s.left_x = due.lx;
    s.left_y = due.ly;
    s.right_x = due.rx;
    s.right_y = due.ry;
    s.l2 = due.l2;
    s.r2 = due.r2;
}

// Adds the file's buttons to those present, while its sticks replace the present values. An entry
// of -1 means not given, since 0 is a valid stick position.
void ApplyInjected(const RecordState& r, PadState& s) {
    s.buttons |= r.buttons;
    if (r.touch_side >= 0) {
        s.buttons |= PAD_TOUCHPAD;
        s.touch_count = 1;
        s.touches[0] = PadTouch{static_cast<std::uint16_t>(r.touch_side == 0 ? 480 : 1440), 471, 0, {0, 0, 0}};
    } else if ((s.buttons & PAD_TOUCHPAD) != 0 && s.touch_count == 0) {
        s.touch_count = 1;
        s.touches[0] = PadTouch{480, 471, 0, {0, 0, 0}};
    }
    // The button bit alone would leave the analog value as it was, so the trigger is also pulled
    // fully.
    if ((r.buttons & PAD_L2) != 0) {
        s.l2 = 255;
    }
    if ((r.buttons & PAD_R2) != 0) {
        s.r2 = 255;
    }
    std::uint8_t* sticks[4] = {&s.left_x, &s.left_y, &s.right_x, &s.right_y};
    for (int i = 0; i < 4; ++i) {
        if (r.sticks[i] >= 0) {
            *sticks[i] = static_cast<std::uint8_t>(r.sticks[i]);
        }
    }
}

} // namespace

// Can be called when nothing is open. The null pointer it leaves is what Record reads as not
// recording.
void CloseRecording(RecordState& r) {
    if (r.record_file != nullptr) {
        std::fclose(r.record_file);
        r.record_file = nullptr;
    }
}

// The order matters: recording first, then the file, so that "replay" takes effect in the same
// sample, then the replay, and last the injected words, which win over it.
void RecordAndInject(PadLibrary& pad, PadState& s) {
    RecordState& r = pad.record;
    const std::uint64_t now = s.timestamp;
    Record(r, s, now);
    PollInjection(r, now);
    Replay(r, s, now);
    ApplyInjected(r, s);
}

} // namespace Runtime::Pad
