/*
 * Moves the graphics settings between text and one static record of atomics, and works out which
 * changes need a restart. Text comes in through Set, called by Parse for the lines of the settings
 * file and by Apply for environment values; it goes out through Format, which Save writes to disk
 * and SavedValue searches for messages. Load runs the sources in order of precedence and then
 * copies the outcome into the startup_ fields, which the restart checks compare with the current
 * ones. The Configure functions record what is supported, and some replace an upscaler that is
 * not. Message texts are published through Lasting, so a pointer read by another thread stays
 * valid.
 */
#include "gpu/shim/settings/qm_settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

#include "platform/environment.h"
#include "platform/error.h"
#include "platform/file_io.h"
#include "platform/log_text.h"

namespace {

using Values = QmSettings::Values;
using Platform::Environment::OneOf;

// The index is the stored number, and code below compares with it directly: 0 off, 1 to 3 and 6
// the FSR versions, 4 taa, 5 dlss. A new name therefore goes at the end.
constexpr std::array<const char*, 7> kUpscalerNames = {"off", "fsr3",   "fsr4",  "fsr411",
                                                       "taa", "dlss", "fsr412"};
// FrameGenFailure relies on these positions too: 1 fsr3, 2 dlss, 3 fsr401, 4 fsr402.
constexpr std::array<const char*, 5> kFrameGenNames = {"off", "fsr3", "dlss", "fsr401",
                                                       "fsr402"};
constexpr std::array<const char*, 5> kPresetNames = {"Native AA", "Quality", "Balanced",
                                                     "Performance", "Ultra Performance"};
// Parallel to kPresetNames: index 3 is "Performance" with 2.0.
constexpr std::array<float, 5> kPresetScales = {1.0f, 1.5f, 1.7f, 2.0f, 3.0f};

// A longer line is ignored whole rather than read in pieces.
constexpr std::size_t kMaxLine = 255;

// Kept apart from Switch because Set reads these differently: any text but exactly "0" turns a
// readout on, even an empty one.
struct Readout {
    const char* key;
    std::atomic<bool> Values::*field;
};
constexpr std::array<Readout, 9> kReadouts = {{
    {"show_fps", &Values::show_fps},
    {"show_frame_times", &Values::show_frame_times},
    {"show_latency", &Values::show_latency},
    {"show_vram", &Values::show_vram},
    {"show_gpu", &Values::show_gpu},
    {"show_cpu", &Values::show_cpu},
    {"show_ram", &Values::show_ram},
    {"show_fps_graph", &Values::show_fps_graph},
    {"counter_colors", &Values::counter_colors},
}};

// Read through LeadingInt, so a value without a leading number, such as "on", counts as 0 and
// turns the switch off.
struct Switch {
    const char* key;
    std::atomic<bool> Values::*field;
};
constexpr std::array<Switch, 9> kSwitches = {{
    {"sharpen", &Values::sharpen},
    {"jitter", &Values::jitter},
    {"reactive", &Values::reactive},
    {"object_motion", &Values::object_motion},
    {"frame_gen_fit_display", &Values::frame_gen_fit_display},
    {"mute_unfocused", &Values::mute_unfocused},
    {"fsr4_auto_exposure", &Values::fsr4_auto_exposure},
    {"fsr4_invert_jitter", &Values::fsr4_invert_jitter},
    {"sharp_ui", &Values::sharp_ui},
}};

// Both bounds are inclusive, and a number outside them is stored as the nearer one: fov=120
// becomes 90.
struct Clamped {
    const char* key;
    std::atomic<std::int32_t> Values::*field;
    std::int32_t low, high;
};
constexpr std::array<Clamped, 6> kClamped = {{
    {"preset", &Values::preset, 0, 4},
    {"frame_gen_multiplier", &Values::frame_gen_multiplier, 2, 4},
    {"debug_view", &Values::debug_view, 0, 2},
    {"model_lod", &Values::model_lod, -2, 2},
    {"hud_position", &Values::hud_position, 0, 100},
    {"fov", &Values::fov, 30, 90},
}};

// Has no low bound of its own, because Store uses 0 for every row.
struct Scaled {
    const char* key;
    std::atomic<float> Values::*field;
    double high;
};
constexpr std::array<Scaled, 4> kScaled = {{
    {"sharpness", &Values::sharpness, 2.0},
    {"reactive_scale", &Values::reactive_scale, 16.0},
    {"reactive_threshold", &Values::reactive_threshold, 1.0},
    {"reactive_max", &Values::reactive_max, 1.0},
}};

// Compares whole texts, case included; -1 tells the caller that no name matched.
template <typename T, std::size_t N>
int IndexOf(const std::array<T, N>& names, std::string_view value) {
    for (std::size_t i = 0; i < N; ++i) {
        if (value == names[i]) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// An index outside the table gives its nearest end, so a stray number in a field can't read past
// the array.
template <typename T, std::size_t N>
T Clamp(const std::array<T, N>& table, int index) {
    return table[static_cast<std::size_t>(std::clamp(index, 0, static_cast<int>(N) - 1))];
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The leading number as atof reads it.
double LeadingDouble(std::string_view text) {
    // A string_view need not end in NUL, which strtod requires, so it gets a copy.
    const std::string copy(text);
    return std::strtod(copy.c_str(), nullptr);
}

// Stores the leading number clamped to [0, high] and returns it unclamped;
// a number that is not finite leaves the field and clears `known`.
double Store(std::atomic<float>& field, std::string_view value, double high, bool& known) {
    const double number = LeadingDouble(value);
    // Catches "nan" and "inf" as well as numbers too large for a double, such as 1e999.
    if (!std::isfinite(number)) {
        known = false;
        return number;
    }
    // With a high of 2.0, "2.5" stores 2.0 but returns 2.5, which is how Set notices that the
    // value was replaced.
    field.store(static_cast<float>(number < 0.0 ? 0.0 : std::min(number, high)));
    return number;
}

// Leading white space, an optional sign, then only digits.
bool IsWholeInt(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) {
        ++i;
    }
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    const std::size_t digits = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        ++i;
    }
    // At least one digit must follow the sign and nothing may follow the digits: " +12" passes,
    // while "", "-" and "12 " don't.
    return i > digits && i == text.size();
}

// A number strtod reads whole.
bool IsWholeNumber(std::string_view text) {
    const std::string copy(text);
    char* end = nullptr;
    std::strtod(copy.c_str(), &end);
    // The first test rejects text without a number, the second text after it: "1.5" passes, "1.5x"
    // doesn't.
    return end != copy.c_str() && *end == '\0';
}

// One working string for each Kept slot, for building a message. There is no lock here, so a slot
// must not be used by two threads at once; other threads read the copies made by Lasting instead.
std::string& KeptText(int which) {
    static std::string texts[8];
    return texts[which];
}
enum Kept { kFallbackNote, kMethodProblem, kDlssProblem, kFg401Problem, kFg402Problem,
            kFailureText };

// The text fields are read by other threads (the overlay every frame) while
// a back end may set a new text; a pointer once published must stay valid.
// Each distinct text is therefore kept once, for the rest of the run, and the
// fields point at that copy.
const char* Lasting(const std::string& text) {
    static std::mutex mutex;
    static std::unordered_set<std::string> texts; // nodes never move or go away
    std::scoped_lock lock(mutex);
    // Inserting a text that is already there returns the existing node, so a repeated message gets
    // the same pointer and takes no more memory.
    return texts.insert(text).first->c_str();
}

// Publishes an empty text as null, the value that stands for "no problem" in the problem fields.
const char* NullIfEmpty(const std::string& text) {
    return text.empty() ? nullptr : Lasting(text);
}

// True for shapes wider than 16:9, cross-multiplied to stay in integers. 1920 x 1080 gives 17280
// on both sides and is not wide; 2560 x 1080 gives 23040 against 17280 and is.
bool Wide(int index) {
    const int i = std::clamp(index, 0, QmSettings::kOutputCount - 1);
    return 9 * QmSettings::OutputWidths[i] > 16 * QmSettings::OutputHeights[i];
}

bool IsFsr(int upscaler) {
    return upscaler == 1 || upscaler == 2 || upscaler == 3 || upscaler == 6;
}

const char* Env(const char* name) {
    return std::getenv(name);
}

// The attribute lets the compiler check each call's arguments against its format text.
void AppendLine(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AppendLine(std::string& out, const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n > 0) {
        // vsnprintf returns the length the whole text would have had, so the minimum keeps the
        // append within the 511 characters that fit in `line`.
        out.append(line, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1));
    }
}

} // namespace

// Skips white space, takes one sign, then reads digits up to the first other character: "12abc"
// gives 12 and "abc" gives 0. Text without a number can't be told from "0" here, which is why Set
// also asks IsWholeInt.
std::int32_t QmSettings::LeadingInt(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::int64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Holding the magnitude at 2147483648 keeps the next multiplication far inside 64 bits
        // however many digits follow, and still leaves room for INT32_MIN.
        magnitude = std::min<std::int64_t>(magnitude * 10 + (text[i] - '0'),
                                           std::int64_t{INT32_MAX} + 1);
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    // Brings a positive 2147483648 down to INT32_MAX; the negative one is INT32_MIN and passes
    // unchanged.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

QmSettings::Values& QmSettings::Get() {
    static constinit Values values;
    return values;
}

// A record of atomics can't be assigned, so it is destroyed and built again in place with its
// start values. The address stays the same, but no other thread may use the record meanwhile.
void QmSettings::Reset(Values& values) {
    std::destroy_at(&values);
    std::construct_at(&values);
}

std::string QmSettings::ConfigPath() {
    const char* path = Env("QM_CONFIG");
    // An empty QM_CONFIG counts as unset. The default is a relative path, so it is looked up in
    // the working directory.
    return path != nullptr && *path != '\0' ? path : "qmport.ini";
}

const char* QmSettings::UpscalerName(int index) {
    return Clamp(kUpscalerNames, index);
}
const char* QmSettings::FrameGenName(int index) {
    return Clamp(kFrameGenNames, index);
}
const char* QmSettings::PresetName(int index) {
    return Clamp(kPresetNames, index);
}
float QmSettings::PresetScale(int index) {
    return Clamp(kPresetScales, index);
}

// Tries the tables first and then the single keys; the first match stores and returns. Applied
// means the value was taken as written, Replaced that something else was stored, UnknownValue that
// the field was left alone, and UnknownKey that nothing matched. `expected` may be null and is
// written only for Replaced and UnknownValue.
QmSettings::SetResult QmSettings::Set(Values& v, std::string_view key, std::string_view value,
                                      std::string* expected) {
    // A value the key cannot take as it stands is still read as the table
    // says (clamped, or read as far as it is a number); the result and
    // `expected` say so.
    const auto unusable = [&](SetResult result, std::string takes) {
        if (expected != nullptr) {
            *expected = std::move(takes);
        }
        return result;
    };
    const auto flag = [&](bool usable, std::string_view takes) {
        return usable ? SetResult::Applied : unusable(SetResult::Replaced, std::string(takes));
    };
    for (const Readout& r : kReadouts) {
        if (key == r.key) {
            (v.*r.field).store(value != "0");
            // An empty value is accepted as on; a "2" is on as well, but is reported.
            return flag(value.empty() || value == "0" || value == "1", "0 or 1");
        }
    }
    // Any other whole number is read as on, and said.
    const bool zero_or_one = IsWholeInt(value) && (LeadingInt(value) == 0 || LeadingInt(value) == 1);
    for (const Switch& s : kSwitches) {
        if (key == s.key) {
            (v.*s.field).store(LeadingInt(value) != 0);
            return flag(zero_or_one, "0 or 1");
        }
    }
    // The effects are an array in the record, so they are matched by index rather than by a member
    // pointer.
    for (int i = 0; i < kEffectCount; ++i) {
        if (key == Effects[static_cast<std::size_t>(i)].key) {
            v.effects[i].store(LeadingInt(value) != 0);
            return flag(zero_or_one, "0 or 1");
        }
    }
    for (const Clamped& c : kClamped) {
        if (key == c.key) {
            const std::int32_t number = LeadingInt(value);
            (v.*c.field).store(std::clamp(number, c.low, c.high));
            // Judged on the number before clamping: fov=25 stores 30 and comes back as Replaced.
            return flag(IsWholeInt(value) && number >= c.low && number <= c.high,
                        "a whole number from " + std::to_string(c.low) + " to " +
                            std::to_string(c.high));
        }
    }
    for (const Scaled& s : kScaled) {
        if (key == s.key) {
            char range[64];
            std::snprintf(range, sizeof range, "a number from 0 to %g", s.high);
            bool known = true;
            const double number = Store(v.*s.field, value, s.high, known);
            // Store left the field alone, so the result is UnknownValue, not Replaced.
            if (!known) {
                return unusable(SetResult::UnknownValue, range);
            }
            // Trailing text is reported even when the number before it was in range: "0.5x" stores
            // 0.5 and returns Replaced.
            return flag(IsWholeNumber(value) && number >= 0.0 && number <= s.high, range);
        }
    }
    // Keys whose value is one of a list of names; no match leaves the field.
    const auto named = [&](std::atomic<std::int32_t>& field, int index, std::string takes) {
        if (index < 0) {
            return unusable(SetResult::UnknownValue, "one of " + takes);
        }
        field.store(index);
        return SetResult::Applied;
    };
    if (key == "upscaler") {
        return named(v.upscaler, IndexOf(kUpscalerNames, value), OneOf(kUpscalerNames));
    }
    if (key == "frame_gen") {
        return named(v.frame_gen, IndexOf(kFrameGenNames, value), OneOf(kFrameGenNames));
    }
    if (key == "fps_mode") {
        return named(v.fps_mode, IndexOf(FpsModeNames, value), OneOf(FpsModeNames));
    }
    if (key == "output_res") {
        int found = -1;
        std::array<std::string, kOutputCount> sizes;
        // Runs on after a match because the message needs the complete list of sizes; `found < 0`
        // keeps the first match.
        for (int i = 0; i < kOutputCount; ++i) {
            sizes[static_cast<std::size_t>(i)] =
                std::to_string(OutputWidths[static_cast<std::size_t>(i)]) + "x" +
                std::to_string(OutputHeights[static_cast<std::size_t>(i)]);
            if (found < 0 && value == sizes[static_cast<std::size_t>(i)]) {
                found = i;
            }
        }
        return named(v.output_res, found, OneOf(sizes));
    }
    if (key == "fsr411_backend") {
        // Any text other than "dx12" selects vk, and one that isn't "vk" is also reported.
        v.fsr411_backend.store(value == "dx12" ? 1 : 0);
        return flag(value == "dx12" || value == "vk", "vk or dx12");
    }
    if (key == "fsr41_version") {
        // 3 and 6 are the positions of fsr411 and fsr412 in kUpscalerNames, which lets Load copy
        // the upscaler number straight into this field.
        v.fsr41_version.store(value == "fsr411" ? 3 : 6);
        return flag(value == "fsr411" || value == "fsr412", "fsr411 or fsr412");
    }
    if (key == "object_motion_cache") {
        // Needs exactly "1", unlike the switches above: "01" is off here and is reported.
        v.object_motion_cache.store(value == "1");
        return flag(value == "0" || value == "1", "0 or 1");
    }
    if (key == "fsr_compatibility_options") {
        v.fsr_compatibility_options.store(value == "1");
        return flag(value == "0" || value == "1", "0 or 1");
    }
    if (key == "button_prompts") {
        const int index = IndexOf(ButtonPromptNames, value);
        // An unknown name selects entry 0 instead of keeping the old choice, hence Replaced and
        // not UnknownValue.
        v.button_prompts.store(std::max(0, index));
        return flag(index >= 0, "one of " + OneOf(ButtonPromptNames));
    }
    if (key == "live_resolution") {
        // Three states: -1 auto, 0 off, 1 on. "5" stores 1 and "-3" stores 0, both reported.
        v.live_resolution.store(value == "auto" ? -1 : LeadingInt(value) > 0 ? 1 : 0);
        return flag(value == "auto" || value == "0" || value == "1", "auto, 0 or 1");
    }
    if (key == "frame_cap") {
        // No cap is -1 and comes only from an empty value. "-5" stores 0, which is a different
        // setting from no cap.
        v.frame_cap.store(value.empty() ? -1 : std::max(0, LeadingInt(value)));
        return flag(value.empty() || (IsWholeInt(value) && LeadingInt(value) >= 0),
                    "a whole number of frames per second from 0 up, or nothing for no cap");
    }
    return SetResult::UnknownKey;
}

// Reads a field back as text by finding its line in Format's output. An empty result means an
// unknown key or a frame_cap without a cap; callers show it as "nothing (no cap)".
std::string QmSettings::SavedValue(const Values& values, std::string_view key) {
    const std::string text = Format(values);
    // The newline and the "=" pin the match to a whole key, so "reactive" does not find
    // "reactive_scale".
    const std::string start = "\n" + std::string(key) + "=";
    const std::size_t at = text.find(start);
    if (at == std::string::npos) {
        return {};
    }
    const std::size_t from = at + start.size();
    return text.substr(from, text.find('\n', from) - from);
}

// Sets one value that came from outside the file and reports it under the name in `source`. False
// means the key is unknown; a replaced or unusable value still returns true.
bool QmSettings::Apply(Values& values, std::string_view key, std::string_view value,
                       std::string_view source) {
    std::string expected;
    const SetResult result = Set(values, key, value, &expected);
    if (result == SetResult::Replaced || result == SetResult::UnknownValue) {
        // Read after Set, so the message names what is now in force: 9 for QM_UPSCALE_PRESET is
        // reported as using 4.
        const std::string used = SavedValue(values, key);
        Platform::Environment::SayUnusable(source, value, expected,
                                           used.empty() ? std::string{"nothing (no cap)"} : used);
    }
    return result != SetResult::UnknownKey;
}

// Takes the text line by line into `values`. A bad line is reported and skipped without stopping
// the rest, and when a key is repeated the later line wins. Keys the text doesn't name keep their
// values.
void QmSettings::Parse(Values& values, std::string_view text, std::string_view name) {
    // The file's bytes (and its name) reach the terminal escaped: a NUL, a
    // control byte or junk of a binary file is shown, never acted on.
    const std::string label = Platform::LogText(name);
    std::size_t number = 0;
    while (!text.empty()) {
        // Counts blank, comment and ignored lines too, so the number in a message is the one an
        // editor shows.
        ++number;
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline leaves an empty view, which ends the loop.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // The length is the line's own, without the CR of a CRLF ending, so a
        // CRLF file and an LF file take the same lines.
        const std::size_t length =
            line.size() - (!line.empty() && line.back() == '\r' ? 1 : 0);
        if (length > kMaxLine) {
            std::printf("Settings: %s:%zu: line longer than %zu characters ignored\n",
                        label.c_str(), number, kMaxLine);
            continue;
        }
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' ||
                                 line.back() == '\r' || line.back() == '\n')) {
            line.remove_suffix(1);
        }
        // A comment needs its "#" in the first column, because only the line's end has been
        // trimmed so far.
        if (line.empty() || line.front() == '#') {
            continue;
        }
        // Splits at the first "=", so a value may itself contain one.
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            std::printf("Settings: %s:%zu: line without \"=\" ignored\n", label.c_str(), number);
            continue;
        }
        // Blanks around the '=' (as input.ini is written) belong to neither.
        const auto trimmed = [](std::string_view part) {
            while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) {
                part.remove_prefix(1);
            }
            while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) {
                part.remove_suffix(1);
            }
            return part;
        };
        const std::string_view key = trimmed(line.substr(0, eq));
        const std::string_view value = trimmed(line.substr(eq + 1));
        std::string expected;
        switch (Set(values, key, value, &expected)) {
        case SetResult::Applied:
            break;
        case SetResult::UnknownKey:
            std::printf("Settings: %s:%zu: unknown key \"%s\" ignored\n", label.c_str(), number,
                        Platform::LogText(key).c_str());
            break;
        case SetResult::Replaced:
        case SetResult::UnknownValue: {
            // For UnknownValue this is the value the field had before the line; for Replaced it is
            // the one just stored.
            const std::string used = SavedValue(values, key);
            std::printf("Settings: %s:%zu: %s=%s is not %s; using %s\n", label.c_str(), number,
                        Platform::LogText(key).c_str(), Platform::LogText(value).c_str(),
                        expected.c_str(), used.empty() ? "nothing (no cap)" : used.c_str());
            break;
        }
        }
    }
}

namespace {

// Far more than the file's lines take (some 2 KiB): a bound on what is read,
// so that a device or an endless stream named by mistake is not.
constexpr std::size_t kMaxSettingsBytes = std::size_t{1} << 20;

// What a file that is not a regular one is, in the user's words.
std::string KindOfFile(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO (named pipe)";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "not a regular file";
}

// The settings file's bytes. Nothing, and nothing said, when there is no
// file to read (missing or unreadable: the built-in settings hold); nothing,
// said once on standard error, when the path names no settings file: a
// folder, a FIFO (which would wait for a writer), a device (/dev/zero never
// ends) or a file past the bound.
std::optional<std::string> ReadSettingsFile(const std::string& path) {
    // Not blocking: a FIFO opens at once rather than when a writer comes.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // Silent for every reason open may fail, not just for a missing file.
    if (fd < 0) {
        return std::nullopt;
    }
    std::string problem;
    std::string text;
    struct stat st {};
    // Asks about the open descriptor rather than the path, so the file checked is the one read
    // even if the path is replaced in between.
    if (::fstat(fd, &st) != 0) {
        problem = Platform::ErrorText(errno);
    } else if (!S_ISREG(st.st_mode)) {
        problem = KindOfFile(st.st_mode);
    } else if (static_cast<std::uint64_t>(st.st_size) > kMaxSettingsBytes) {
        problem = std::to_string(st.st_size) + " bytes";
    } else {
        // One byte past the bound tells a file that grew while it was read.
        text.resize(kMaxSettingsBytes + 1);
        const ssize_t done = Platform::ReadFullAt(fd, text.data(), text.size(), 0);
        if (done < 0) {
            problem = Platform::ErrorText(errno);
            text.clear();
        } else {
            // Cuts the buffer to the bytes actually read, which also drops the zero bytes that
            // resize put in.
            text.resize(static_cast<std::size_t>(done));
            if (text.size() > kMaxSettingsBytes) {
                problem = "more than 1 MiB";
            }
        }
    }
    ::close(fd);
    if (!problem.empty()) {
        // Blames the variable when it chose the path, otherwise the settings in general.
        const char* set = std::getenv("QM_CONFIG");
        Platform::Environment::SayUnusable(
            set != nullptr && *set != '\0' ? "QM_CONFIG" : "Settings", path,
            "a settings file (a regular file of at most 1 MiB): it is " + problem,
            "the built-in settings");
        return std::nullopt;
    }
    return text;
}

} // namespace

// Fills the record from its sources, each able to override the one before: QM_FPS and
// QM_FPS_LIMIT, the settings file, then the other variables. The startup_ copies must come last,
// since the restart checks take them as the state the run began with. Fields that neither the
// block below nor a source sets keep what the record already held.
void QmSettings::Load() {
    Values& v = Get();
    // -1 in the two fg_ numbers means that no frame generation fallback is in force. The fields
    // after them also go back to fixed values, so a file that lacks their keys gives the same
    // result each time.
    v.fg_fallback.store(-1);
    v.fg_failed_kind.store(-1);
    v.hdr_output.store(false);
    v.fg_failure_text.store(nullptr);
    v.mlfg401_problem.store(nullptr);
    v.mlfg402_problem.store(nullptr);
    v.fsr4_front_note.store(nullptr);
    v.fsr411_backend.store(0);
    v.fsr41_version.store(6);
    v.object_motion_cache.store(false);
    v.fsr_compatibility_options.store(false);
    for (int i = 0; i < kEffectCount; ++i) {
        v.effects[i].store(Effects[static_cast<std::size_t>(i)].on);
    }

    // Starting values that the settings file overrides.
    if (const char* fps = Env("QM_FPS")) {
        Apply(v, "fps_mode", fps, "QM_FPS");
    }
    if (const char* limit = Env("QM_FPS_LIMIT")) {
        Apply(v, "frame_cap", limit, "QM_FPS_LIMIT");
    }

    const std::string path = ConfigPath();
    // What a save that was killed half-way left beside the file goes now.
    Platform::RemoveStaleTemporaries(path);
    // With no usable file the values set so far stand, and the variables below still apply.
    if (const std::optional<std::string> text = ReadSettingsFile(path)) {
        Parse(v, *text, path);
        std::printf("Settings: %s\n", Platform::LogText(path).c_str());
    }

    if (const char* upscaler = Env("QM_UPSCALER")) {
        const int index = IndexOf(kUpscalerNames, upscaler);
        // Unlike a value passed through Apply, an unknown name here doesn't keep the file's
        // choice: it selects index 0, off.
        v.upscaler.store(std::max(0, index));
        if (index < 0) {
            Platform::Environment::SayUnusable("QM_UPSCALER", upscaler,
                                               "one of " + OneOf(kUpscalerNames), "off");
        }
    }
    // Applied after the file, so these win over it. They end up in the same record that Save
    // formats, so a later save writes them to the file as well.
    static constexpr std::pair<const char*, const char*> kOverrides[] = {
        {"QM_FSR_SHARPNESS", "sharpness"},
        {"QM_JITTER", "jitter"},
        {"QM_REACTIVE", "reactive"},
        {"QM_REACTIVE_SCALE", "reactive_scale"},
        {"QM_REACTIVE_THRESHOLD", "reactive_threshold"},
        {"QM_REACTIVE_MAX", "reactive_max"},
        {"QM_UPSCALE_PRESET", "preset"},
        {"QM_OBJECT_MOTION", "object_motion"},
        {"QM_FRAME_GEN", "frame_gen"},
        {"QM_FRAME_GEN_MULTIPLIER", "frame_gen_multiplier"},
        {"QM_FRAME_GEN_FIT_DISPLAY", "frame_gen_fit_display"},
    };
    for (const auto& [name, key] : kOverrides) {
        if (const char* value = Env(name)) {
            Apply(v, key, value, name);
        }
    }
    const char* shared = Env("QM_SHARED_GRAPHICS_CONFIG");
    // Exactly "1" makes the three variables below count for nothing, leaving the file's values.
    if (shared == nullptr || std::strcmp(shared, "1") != 0) {
        if (const char* native = Env("QM_FSR411_NATIVE")) {
            // Looks at the first character alone; an empty value selects 0. QM_FSR411_BACKEND is
            // read afterwards and wins when both are set.
            v.fsr411_backend.store(native[0] == '1' ? 1 : 0);
        }
        if (const char* backend = Env("QM_FSR411_BACKEND")) {
            Apply(v, "fsr411_backend", backend, "QM_FSR411_BACKEND");
        }
        if (const char* cache = Env("QM_OBJECT_MOTION_CACHE")) {
            Apply(v, "object_motion_cache", cache, "QM_OBJECT_MOTION_CACHE");
        }
    }

    v.startup_preset.store(v.preset.load());
    // A selected fsr411 or fsr412 overrides the fsr41_version from the file, so the two fields
    // agree at the start. With any other upscaler the file's version stays.
    if (const int upscaler = v.upscaler.load(); upscaler == 3 || upscaler == 6) {
        v.fsr41_version.store(upscaler);
    }
    v.startup_upscaler.store(v.upscaler.load());
    v.startup_object_motion.store(v.object_motion.load());
    v.startup_fsr411_backend.store(v.fsr411_backend.load());
    v.fsr411_backend_active.store(v.fsr411_backend.load());
    v.startup_object_motion_cache.store(v.object_motion_cache.load());
    for (int i = 0; i < kEffectCount; ++i) {
        v.startup_effects[i].store(v.effects[i].load());
    }
    v.startup_model_lod.store(v.model_lod.load());
    v.startup_output_res.store(v.output_res.load());
    v.startup_hud_position.store(v.hud_position.load());
    v.startup_fov.store(v.fov.load());
    v.startup_fps_mode.store(v.fps_mode.load());
    v.startup_frame_cap.store(v.frame_cap.load());
    v.startup_live_resolution.store(v.live_resolution.load());
}

// Writes the keys that Set reads, in a form it takes back. A key added to Set needs a line here
// too: without one Save would drop it and SavedValue would find nothing to report. The scaled
// numbers keep two decimals, so 0.333 comes back as 0.33.
std::string QmSettings::Format(const Values& v) {
    std::string out;
    // This line also puts a newline before the first key, which SavedValue's search depends on.
    out += "# qmport settings (in-game menu: Insert / L3+R3)\n";
    AppendLine(out, "upscaler=%s\n", UpscalerName(v.upscaler.load()));
    AppendLine(out, "preset=%d\n", v.preset.load());
    AppendLine(out, "sharpen=%d\n", v.sharpen.load() ? 1 : 0);
    AppendLine(out, "sharpness=%.2f\n", static_cast<double>(v.sharpness.load()));
    AppendLine(out, "jitter=%d\n", v.jitter.load() ? 1 : 0);
    AppendLine(out, "reactive=%d\n", v.reactive.load() ? 1 : 0);
    AppendLine(out, "object_motion=%d\n", v.object_motion.load() ? 1 : 0);
    AppendLine(out, "reactive_scale=%.2f\n", static_cast<double>(v.reactive_scale.load()));
    AppendLine(out, "reactive_threshold=%.2f\n",
               static_cast<double>(v.reactive_threshold.load()));
    AppendLine(out, "reactive_max=%.2f\n", static_cast<double>(v.reactive_max.load()));
    AppendLine(out, "debug_view=%d\n", v.debug_view.load());
    AppendLine(out, "fsr4_auto_exposure=%d\n", v.fsr4_auto_exposure.load() ? 1 : 0);
    AppendLine(out, "fsr4_invert_jitter=%d\n", v.fsr4_invert_jitter.load() ? 1 : 0);
    for (const Readout& r : kReadouts) {
        AppendLine(out, "%s=%d\n", r.key, (v.*r.field).load() ? 1 : 0);
    }
    AppendLine(out, "fsr411_backend=%s\n", v.fsr411_backend.load() == 1 ? "dx12" : "vk");
    AppendLine(out, "object_motion_cache=%d\n", v.object_motion_cache.load() ? 1 : 0);
    AppendLine(out, "fsr_compatibility_options=%d\n",
               v.fsr_compatibility_options.load() ? 1 : 0);
    AppendLine(out, "fsr41_version=%s\n", v.fsr41_version.load() == 3 ? "fsr411" : "fsr412");
    for (int i = 0; i < kEffectCount; ++i) {
        AppendLine(out, "%s=%d\n", Effects[static_cast<std::size_t>(i)].key,
                   v.effects[i].load() ? 1 : 0);
    }
    AppendLine(out, "frame_gen=%s\n", FrameGenName(v.frame_gen.load()));
    AppendLine(out, "frame_gen_multiplier=%d\n", v.frame_gen_multiplier.load());
    AppendLine(out, "frame_gen_fit_display=%d\n", v.frame_gen_fit_display.load() ? 1 : 0);
    AppendLine(out, "model_lod=%d\n", v.model_lod.load());
    // Clamped once for both arrays, so width and height come from the same entry.
    const int res = std::clamp(v.output_res.load(), 0, kOutputCount - 1);
    AppendLine(out, "output_res=%dx%d\n", OutputWidths[static_cast<std::size_t>(res)],
               OutputHeights[static_cast<std::size_t>(res)]);
    AppendLine(out, "mute_unfocused=%d\n", v.mute_unfocused.load() ? 1 : 0);
    AppendLine(out, "button_prompts=%s\n", Clamp(ButtonPromptNames, v.button_prompts.load()));
    AppendLine(out, "hud_position=%d\n", v.hud_position.load());
    AppendLine(out, "sharp_ui=%d\n", v.sharp_ui.load() ? 1 : 0);
    AppendLine(out, "fov=%d\n", v.fov.load());
    AppendLine(out, "fps_mode=%s\n", Clamp(FpsModeNames, v.fps_mode.load()));
    // No cap is written as an empty value, because Set would read "-1" as a cap of 0.
    if (const int cap = v.frame_cap.load(); cap >= 0) {
        AppendLine(out, "frame_cap=%d\n", cap);
    } else {
        out += "frame_cap=\n";
    }
    const int live = v.live_resolution.load();
    AppendLine(out, "live_resolution=%s\n", live < 0 ? "auto" : live > 0 ? "1" : "0");
    return out;
}

namespace {
// Guards SaveProblemText, which a saving thread writes while another may ask for it.
std::mutex& SaveProblemMutex() {
    static std::mutex mutex;
    return mutex;
}
/// "PATH: reason" of the last save when it failed; empty after one that worked.
std::string& SaveProblemText() {
    static std::string text;
    return text;
}
} // namespace

// Writes the whole record and returns whether that worked. A failure leaves the settings in force
// for this run, prints the reason and keeps it for SaveProblem.
bool QmSettings::Save() {
    // The menus, the window thread and the PC settings pages may save at the
    // same time; each save replaces the file whole, one after the other.
    static std::mutex save_mutex;
    std::scoped_lock lock(save_mutex);
    const std::string path = ConfigPath();
    const std::string text = Format(Get());
    if (!Platform::ReplaceFile(path, text.data(), text.size())) {
        // Taken before any other call can change errno; EIO stands in when no reason was given.
        const int error = errno != 0 ? errno : EIO;
        const std::string shown = Platform::LogText(path);
        std::printf("Settings: cannot write %s\n", shown.c_str());
        // Why, and the way out: every change lasts only as long as this run.
        std::printf("Settings: %s: %s; the changes last only until the game ends. Set QM_CONFIG "
                    "to a file in a folder that can be written\n",
                    shown.c_str(), Platform::ErrorText(error).c_str());
        std::fflush(stdout);
        // A lock of its own, so SaveProblem never waits behind a file being written.
        std::scoped_lock problem(SaveProblemMutex());
        SaveProblemText() = path + ": " + Platform::ErrorText(error);
        return false;
    }
    std::scoped_lock problem(SaveProblemMutex());
    SaveProblemText().clear();
    return true;
}

std::string QmSettings::SaveProblem() {
    // The returned string is copied while the lock is held, so a later save can't change it under
    // the caller.
    std::scoped_lock problem(SaveProblemMutex());
    return SaveProblemText();
}

// The preset that rendering goes by, which may differ from the one chosen in the menu. A fixed
// session keeps the preset it started with; otherwise taa (4) uses preset 0, native size, whatever
// is chosen.
std::int32_t QmSettings::RenderPreset() {
    const Values& v = Get();
    if (FixedRenderSession()) {
        return v.startup_preset.load();
    }
    return v.upscaler.load() == 4 ? 0 : v.preset.load();
}

bool QmSettings::FixedRenderSession() {
    const char* fixed = Env("QM_RENDER_RES");
    // Only whether QM_RENDER_RES has a value matters here, not what it says.
    return fixed != nullptr && *fixed != '\0';
}

// Compares the current choices with the startup_ copies. Crossing the 16:9 limit counts in every
// session, the HUD position only at a wide size, and preset, size and upscaler only when the
// render size is fixed. Changing a choice back makes the answer false again.
bool QmSettings::ResolutionNeedsRestart() {
    const Values& v = Get();
    const int res = v.output_res.load();
    const int startup_res = v.startup_output_res.load();
    if (Wide(res) != Wide(startup_res)) {
        return true;
    }
    if (Wide(res) && v.hud_position.load() != v.startup_hud_position.load()) {
        return true;
    }
    if (!FixedRenderSession()) {
        return false;
    }
    if (v.preset.load() != v.startup_preset.load() || res != startup_res) {
        return true;
    }
    const int now = v.upscaler.load();
    const int then = v.startup_upscaler.load();
    // Only a move to or from off (0) or taa (4) counts. From fsr3 to dlss both comparisons are
    // equal, so no restart is asked for.
    return (now == 0) != (then == 0) || (now == 4) != (then == 4);
}

// Switching the cache itself always needs a restart, and while it stays off nothing else does.
// While it stays on, what counts is whether an FSR upscaler and object motion are in use together:
// fsr3 to fsr4 with motion on changes nothing, fsr3 to taa does.
bool QmSettings::FsrSettingsNeedRestart() {
    const Values& v = Get();
    if (v.object_motion_cache.load() != v.startup_object_motion_cache.load()) {
        return true;
    }
    if (!v.object_motion_cache.load()) {
        return false;
    }
    const bool now = IsFsr(v.upscaler.load()) && v.object_motion.load();
    const bool then = IsFsr(v.startup_upscaler.load()) && v.startup_object_motion.load();
    return now != then;
}

// Records the two support results and, if the selected upscaler is one of those lacking support,
// replaces it. It judges the selection in the record, so it belongs after Load.
void QmSettings::ConfigureUpscalerSupport(bool fsr4_ok, bool fsr411_ok, const char* problem) {
    Values& v = Get();
    v.fsr4_supported.store(fsr4_ok);
    v.fsr411_supported.store(fsr411_ok);
    std::string& method = KeptText(kMethodProblem);
    // An empty text means supported and is published as null. A null `problem` gets a general
    // reason.
    method = fsr411_ok ? ""
             : problem != nullptr
                 ? problem
                 : "GPU/driver does not support the selected FSR 4.1.1 method";
    v.fsr411_problem.store(NullIfEmpty(method));
    const int upscaler = v.upscaler.load();
    // Each selection is tested against its own flag, 3 with fsr411_ok and 2 with fsr4_ok; the last
    // case lets the other upscalers through untouched.
    if ((upscaler == 3 && fsr411_ok) || (upscaler == 2 && fsr4_ok) ||
        (upscaler != 2 && upscaler != 3)) {
        return;
    }
    std::string& note = KeptText(kFallbackNote);
    // `problem` describes the FSR 4.1.1 method, so a rejected fsr4 gets the general text instead.
    note = upscaler == 3 && problem != nullptr
               ? problem
               : "GPU/driver does not support the selected FSR 4 shaders";
    std::printf("Upscaler: %s unavailable: %s; falling back to FSR 3.1 before the first frame\n",
                UpscalerName(upscaler), note.c_str());
    // Added after printing, because the printed line already names the fallback.
    note += "; using FSR 3.1";
    v.upscaler_fallback_note.store(Lasting(note));
    // Changes the selection itself, so a later save writes fsr3.
    v.upscaler.store(1);
}

void QmSettings::ConfigureDlssSupport(bool ok, const char* problem) {
    Values& v = Get();
    v.dlss_available.store(ok);
    std::string& kept = KeptText(kDlssProblem);
    kept = problem != nullptr ? problem : "";
    if (ok) {
        // Success clears the published reason even when the caller passed a text.
        v.dlss_problem.store(nullptr);
        return;
    }
    v.dlss_problem.store(NullIfEmpty(kept));
    // 5 is dlss. Any other selection stays, and only the availability and the reason are recorded.
    if (v.upscaler.load() == 5) {
        std::printf("Upscaler: DLSS unavailable (%s); falling back to FSR 3.1\n",
                    kept.empty() ? "qmport_dlss.dll or nvngx_dlss.dll missing" : kept.c_str());
        v.upscaler.store(1);
    }
}

void QmSettings::ConfigureFsr3Support(bool ok, const char* problem) {
    Values& v = Get();
    // Null is tested first because NullIfEmpty takes a std::string, which can't be built from a
    // null pointer. The reason is stored before the flag, so a thread that sees the new flag also
    // finds its text.
    v.fsr3_problem.store(ok || problem == nullptr ? nullptr : NullIfEmpty(problem));
    v.fsr3_available.store(ok);
}

void QmSettings::ConfigureFsr3FrameGenSupport(bool ok, const char* problem) {
    Values& v = Get();
    v.fsr3_fg_problem.store(ok || problem == nullptr ? nullptr : NullIfEmpty(problem));
    v.fsr3_fg_available.store(ok);
}

// Records support for one of the two ML frame generators: kind 4 goes to the mlfg402 fields, any
// other value to the mlfg401 ones.
void QmSettings::ConfigureFg401Support(bool ok, const char* problem, std::int32_t kind) {
    Values& v = Get();
    const bool second = kind == 4;
    std::string& kept = KeptText(second ? kFg402Problem : kFg401Problem);
    (second ? v.mlfg402_available : v.mlfg401_available).store(ok);
    kept = problem != nullptr ? problem : "";
    (second ? v.mlfg402_problem : v.mlfg401_problem).store(ok ? nullptr : NullIfEmpty(kept));
}

// Decides what replaces a frame generator that failed. A failed 3 or 4 falls back to FSR 3.1, with
// frame_gen left as chosen. If another kind fails while 3 or 4 is the choice, the fallback has
// failed too, and generation goes off. In the remaining cases frame_gen itself is changed.
void QmSettings::FrameGenFailure(std::int32_t kind, const char* text) {
    Values& v = Get();
    if (kind == 3 || kind == 4) {
        // Also marks the failed generator as unavailable and publishes the reason.
        ConfigureFg401Support(false, text, kind);
        v.fg_failed_kind.store(kind);
        v.fg_fallback.store(1);
        v.fg_failure_text.store("ML-FG failed; FSR 3.1 FG active.");
        return;
    }
    if (const int chosen = v.frame_gen.load(); chosen == 3 || chosen == 4) {
        v.fg_failed_kind.store(chosen);
        // 0 means that even the fallback is off, where 1 above means that FSR 3.1 stands in.
        v.fg_fallback.store(0);
        v.fg_failure_text.store("Frame generation unavailable; FG off.");
        return;
    }
    std::string& kept = KeptText(kFailureText);
    kept = text != nullptr ? text : "Frame generation failed.";
    v.fg_failure_text.store(Lasting(kept));
    // A failed dlss (2) steps down to fsr3 (1); any other kind turns frame generation off.
    v.frame_gen.store(kind == 2 ? 1 : 0);
}

// A new choice clears what an earlier failure left behind, back to the values Load starts with.
// `kind` is stored unchecked, so it must be an index of kFrameGenNames.
void QmSettings::SelectFrameGen(int kind) {
    Values& v = Get();
    v.frame_gen.store(kind);
    v.fg_fallback.store(-1);
    v.fg_failed_kind.store(-1);
    v.fg_failure_text.store(nullptr);
}
