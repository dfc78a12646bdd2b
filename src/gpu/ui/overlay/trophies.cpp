// Trophy texts (QM_TROPHY_TEXT), pictures (QM_TROPHY_ICONS) and the chime of
// a trophy pop-up.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <SDL.h>

#include "gpu/ui/overlay/overlay_state.h"
#include "platform/environment.h"

// Supplies what a trophy pop-up shows and plays: texts from a tab-separated file, pictures from a
// folder of raw pixel files, and a chime computed in code. Each is made on first use and kept: the
// texts in a static table, each picture result in the shared overlay state, the audio device and
// samples in statics of the play function. A change to the text file or to a picture already asked
// for is therefore not seen until restart. The chime stays silent until SDL audio has been
// initialised elsewhere.
extern "C" bool qmgpu_audio_muted(void) __attribute__((weak));

namespace QmOverlay::Detail {

namespace {

// Empty fields are kept, so the caller can rely on the count: "7\t\tName\tText" gives four fields
// with an empty second one, and an empty line gives one empty field.
std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
        if (tab == std::string::npos) {
            return fields;
        }
        start = tab + 1;
    }
}

// The limit of nine digits keeps the value at or below 999999999, which fits an int, so the
// std::stoi in ReadTrophyTexts cannot throw.
bool AllDigits(const std::string& text) {
    if (text.empty() || text.size() > 9) {
        return false;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

TrophyTable ReadTrophyTexts() {
    TrophyTable table;
    const char* path = std::getenv("QM_TROPHY_TEXT");
    if (path == nullptr || *path == '\0') {
        return table;
    }
    std::ifstream in{path, std::ios::binary};
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const std::vector<std::string> fields = SplitTabs(line);
        // A line that fits none of the three shapes is skipped without a message. A repeated id
        // replaces the earlier entry, and "007" counts as 7.
        if (fields.size() == 4 && AllDigits(fields[0])) {
            TrophyEntry entry;
            entry.grade = fields[1].empty()
                              ? 'b'
                              : static_cast<char>(std::tolower(static_cast<unsigned char>(fields[1][0])));
            entry.name = fields[2];
            entry.description = fields[3];
            table.entries[std::stoi(fields[0])] = std::move(entry);
        } else if (fields.size() == 2 && fields[0] == "heading" && !fields[1].empty()) {
            table.heading = fields[1];
        } else if (fields.size() == 2 && fields[0] == "lang") {
            table.language = fields[1];
        }
    }
    return table;
}

// 48 kHz mono samples of the chime: two decaying tones, the second 0.11 s later.
std::vector<float> ChimeSamples() {
    // 43200 samples at 48 kHz last 0.9 s, long enough for both tones to fade almost to nothing.
    std::vector<float> samples(43200, 0.0f);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double u = static_cast<double>(i) / 48000.0;
        // The min() term ramps the volume up from zero over the first 192 samples, which avoids a
        // click. A tone with its quarter-strength overtone stays within 0.16 * 1.25 = 0.2, so the
        // two together stay within 0.4 and cannot clip.
        double value = 0.16 * std::exp(-7.0 * u) * std::min(1.0, u / 0.004) *
                       (std::sin(8284.38 * u) + 0.25 * std::sin(16568.76 * u));
        // 5280 / 48000 = 0.11, so v starts at zero and the second tone gets its own ramp and
        // decay.
        if (i >= 5280) {
            const double v = u - 0.11;
            value += 0.16 * std::exp(-7.0 * v) * std::min(1.0, v / 0.004) *
                     (std::sin(12412.433 * v) + 0.25 * std::sin(24824.865 * v));
        }
        samples[i] = static_cast<float>(value);
    }
    return samples;
}

} // namespace

const TrophyTable& TrophyTexts() {
    static const TrophyTable table = ReadTrophyTexts();
    return table;
}

void* TrophyIcon(std::int32_t id) {
    std::map<std::int32_t, void*>& cache = St().trophy_icons;
    // A stored null counts as found, so a missing or wrongly sized picture is not read from disk
    // again.
    if (const auto found = cache.find(id); found != cache.end()) {
        return found->second;
    }
    void* texture = nullptr;
    const char* folder = std::getenv("QM_TROPHY_ICONS");
    if (folder != nullptr && *folder != '\0') {
        const std::string path = std::string{folder} + "/" + std::to_string(id) + ".rgba";
        std::ifstream in{path, std::ios::binary};
        std::vector<unsigned char> bytes{std::istreambuf_iterator<char>{in}, {}};
        if (in.good() || in.eof()) {
            // 128 * 128 pixels of 4 bytes; a file of any other size leaves the texture null.
            if (bytes.size() == 65536) {
                texture = RegisterPicture(bytes.data(), 128, 128);
            }
        }
    }
    cache[id] = texture;
    return texture;
}

void PlayTrophySound() {
    static const bool on = Platform::Environment::Bit("QM_TROPHY_SOUND", true);
    static bool failed = false;
    static SDL_AudioDeviceID device = 0;
    static std::vector<float> samples;
    // These returns leave `failed` alone, so a later pop-up can still sound once audio is
    // initialised or unmuted. The weak function's address is null when nothing defines it, hence
    // the test before the call.
    if (!on || failed || SDL_WasInit(SDL_INIT_AUDIO) == 0 ||
        (qmgpu_audio_muted != nullptr && qmgpu_audio_muted())) {
        return;
    }
    if (device == 0) {
        SDL_AudioSpec want{};
        want.freq = 48000;
        want.format = AUDIO_F32SYS;
        want.channels = 1;
        want.samples = 1024;
        // The null callback selects SDL's queueing mode, which SDL_QueueAudio needs. Allowing no
        // format changes makes SDL convert for the hardware, so the samples can stay mono 48 kHz
        // floats.
        device = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
        if (device == 0) {
            failed = true;
            std::printf("Overlay: trophy sound unavailable (%s)\n", SDL_GetError());
            std::fflush(stdout);
            return;
        }
        // SDL opens a device paused; without this the queued chime would never be heard.
        SDL_PauseAudioDevice(device, 0);
        const char* driver = SDL_GetCurrentAudioDriver();
        std::printf("Overlay: trophy sound ready (%s)\n", driver != nullptr ? driver : "");
        std::fflush(stdout);
        samples = ChimeSamples();
    }
    // Drops what is left of an earlier chime, so pop-ups in quick succession restart the sound
    // instead of lining up one after another.
    SDL_ClearQueuedAudio(device);
    SDL_QueueAudio(device, samples.data(), static_cast<Uint32>(samples.size() * sizeof(float)));
}

} // namespace QmOverlay::Detail
