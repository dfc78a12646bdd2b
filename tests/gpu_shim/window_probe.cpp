// Runs the real window thread in a process of its own: qmgpu_init brings the
// window up, then a scenario drives it through the bridge functions.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include <SDL.h>

#include "gpu/shim/gpu_shim.h"
#include "emulator/core/install/quillmoor_coop_commands.h"
#include "emulator/core/install/quillmoor_coop_views.h"
#include "gpu/shim/settings/qm_coop_settings.h"
#include "gpu/ui/coop_overlay/coop_state.h"
#include "gpu/ui/overlay/overlay.h"
#include "gpu/shim/settings/qm_settings.h"
#include "gpu/shim/presenter_startup.h"
#include "gpu/shim/window_thread.h"
#include "platform/window/window_sdl.h"
#include "core/libraries/videoout/video_out.h"
#include "runtime/pad/pad.h"
#include "runtime/fault/fault.h"
#include "runtime/memory/memory_map.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/page_tracking/memory_tracker.h"
#include "support/test_time.h"

namespace {

[[noreturn]] void End(int code) {
    std::fflush(stdout);
    std::_Exit(code);
}

void Push(SDL_Event event) {
    if (SDL_PushEvent(&event) != 1) {
        std::printf("push failed: %s\n", SDL_GetError());
        End(90);
    }
}

int Text() {
    if (!qmgpu_text_input_begin(nullptr, nullptr)) {
        return 91;
    }
    // The window thread opens the entry on its next turn; events pushed
    // before that go to the overlay, as typing outside an entry does.
    for (const auto give_up = QmTest::GiveUpTime(); !QmOverlay::CapturesInput() && QmTest::TestClock::now() < give_up;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    std::strcpy(e.text.text, "h");
    Push(e);
    std::strcpy(e.text.text, "\xC3\xA9");
    Push(e);
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.keysym.scancode = SDL_SCANCODE_KP_ENTER;
    Push(key);
    char buffer[16];
    int state = 0;
    // The window thread takes the events in its own time (a loaded machine
    // can keep it waiting for seconds): up to half a minute.
    for (const auto give_up = QmTest::GiveUpTime(); state == 0 && QmTest::TestClock::now() < give_up;) {
        state = qmgpu_text_input_poll(buffer, sizeof(buffer));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::printf("text: state=%d text=%s\n", state, buffer);
    char one[2] = {'x', 'x'};
    qmgpu_text_input_poll(one, 1);
    char none[1] = {'x'};
    qmgpu_text_input_poll(none, 0);
    std::printf("size 1 gives %d, size 0 leaves %c\n", one[0], none[0]);
    QmGpuMouse mouse{};
    qmgpu_mouse_take(&mouse);
    std::printf("mouse captured=%u ready=%u\n", mouse.captured, qmgpu_ready());
    return 0;
}

// The game's keyboard dialog typed into with real X key events (xdotool):
// the overlay's text-entry box is open while it runs and closed after.
int Typed() {
    if (!qmgpu_text_input_begin("", "Name")) {
        return 95;
    }
    for (const auto give_up = QmTest::GiveUpTime(); !QmOverlay::CapturesInput() && QmTest::TestClock::now() < give_up;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::printf("box: open=%d visible=%d\n", QmOverlay::CapturesInput() ? 1 : 0,
                QmOverlay::Visible() ? 1 : 0);
    const int typed = std::system(
        "xdotool search --sync --name Probe windowfocus && xdotool type --delay 30 'qm run' && "
        "xdotool key Return");
    char buffer[64] = {};
    int state = 0;
    for (const auto give_up = QmTest::GiveUpTime(); state == 0 && QmTest::TestClock::now() < give_up;) {
        state = qmgpu_text_input_poll(buffer, sizeof(buffer));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (const auto give_up = QmTest::GiveUpTime(); QmOverlay::CapturesInput() && QmTest::TestClock::now() < give_up;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::printf("typed: xdotool=%d state=%d text=%s box open=%d\n", typed, state, buffer,
                QmOverlay::CapturesInput() ? 1 : 0);
    return 0;
}

// Keys typed on the X server's keyboard reach the co-op overlay through the
// window thread: the ping key asks for an aimed ping (and still goes on to
// the game), F7 turns the free camera on; the overlay's visibility test,
// which the presenter runs before each present, passes the setting on.
int CoopKeys() {
    for (const auto give_up = QmTest::GiveUpTime(); !QmRevuzadaUi::State::Ui().initialized && QmTest::TestClock::now() < give_up;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    QmOverlay::Visible();
    Core::Quillmoor::TakeCoopCommands();
    const int typed = std::system("xdotool search --sync --name Probe windowfocus && xdotool key t && "
                                  "xdotool key F7");
    int pings = 0;
    bool camera = false;
    for (const auto give_up = QmTest::GiveUpTime(); (pings == 0 || !camera) && QmTest::TestClock::now() < give_up;) {
        for (const Core::Quillmoor::CoopCommand& command : Core::Quillmoor::TakeCoopCommands()) {
            pings += command.kind == Core::Quillmoor::CoopCommand::Kind::AimPing ? 1 : 0;
        }
        camera = Core::Quillmoor::Coop::FreeCameraOn();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::printf("coopkeys: ready=%d xdotool=%d pings=%d camera=%d\n",
                QmRevuzadaUi::State::Ui().initialized ? 1 : 0, typed, pings, camera ? 1 : 0);
    return 0;
}

template <typename Done>
bool WaitFor(Done done) {
    return QmTest::PollUntil(done, std::chrono::milliseconds(1));
}

PadState ReadPad() {
    PadState s{};
    scePadReadState(1, &s);
    return s;
}

bool Neutral(const PadState& s) {
    return s.buttons == 0 && s.left_x == 0x80 && s.left_y == 0x80 && s.right_x == 0x80 && s.right_y == 0x80;
}

// Keys held on the X server's keyboard reach the game through the runtime
// pad until the joining cover or a co-op screen comes up: then its reads
// are neutral. On the team-trip question a key that goes down before the
// question's first frame is ignored, and Escape refuses the trip. The
// frames are the blank frames shown while the game has no video out port;
// opening the port holds them, so the key is known to be waiting for the
// question's first frame.
int CoopPad() {
    namespace Coop = Core::Quillmoor::Coop;
    WaitFor([] { return QmRevuzadaUi::State::Ui().initialized; });
    if (scePadInit() != 0 || scePadOpen(1, 0, 0, nullptr) != 1) {
        return 96;
    }
    ReadPad();
    const int focus = std::system("xdotool search --sync --name Probe windowfocus && xdotool keydown d");
    const bool game = WaitFor([] { return ReadPad().left_x == 0xFF; });

    Coop::SetTeamLoadView({{.name = "Hunter 1", .done = 1, .total = 2, .stage = 1}});
    const bool covered = WaitFor([] { return QmOverlay::CapturesInput(); }) && Neutral(ReadPad());
    Coop::SetTeamLoadView({});
    WaitFor([] { return !QmOverlay::CapturesInput(); });
    const int released = std::system("xdotool keyup d");
    WaitFor([] { return Neutral(ReadPad()); });
    const int held = std::system("xdotool keydown d");
    const bool back = WaitFor([] { return ReadPad().left_x == 0xFF; });

    // A member's call: a co-op screen that takes the keys.
    Coop::SetTeamTravel(Coop::TeamTravelQuestion{.kind = 2, .lamp = 2102962, .member = "p2"});
    const bool screen = WaitFor([] { return QmOverlay::CapturesInput(); }) && Neutral(ReadPad());
    std::system("xdotool keyup d");
    WaitFor([] { return QmRevuzadaUi::State::TeamTravel().question_seen >= 2; });

    const int video = Libraries::VideoOut::sceVideoOutOpen(255, 0, 0, nullptr);
    // Any frame already being drawn ends before this one.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int seen = QmRevuzadaUi::State::TeamTravel().question_seen;
    Coop::SetTeamTravel(Coop::TeamTravelQuestion{.kind = 1, .lamp = 2102962, .asker = "p1"});
    const int early = std::system("xdotool keydown Escape");
    // The window thread takes the key into the overlay while frames are held.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const bool held_frames = QmRevuzadaUi::State::TeamTravel().question_seen == seen;
    Libraries::VideoOut::sceVideoOutClose(video);
    WaitFor([] {
        return QmRevuzadaUi::State::TeamTravel().view.kind == 1 && QmRevuzadaUi::State::TeamTravel().question_seen >= 3;
    });
    const bool ignored = !Coop::LastTeamTravelAnswer().has_value() && QmOverlay::CapturesInput();
    std::system("xdotool keyup Escape");
    const int escape = std::system("xdotool key Escape");
    WaitFor([] { return Coop::LastTeamTravelAnswer().has_value(); });
    const std::optional<bool> answer = Coop::LastTeamTravelAnswer();
    std::printf("cooppad: xdotool=%d game=%d covered=%d back=%d screen=%d\n", focus | released | held, game ? 1 : 0,
                covered ? 1 : 0, back ? 1 : 0, screen ? 1 : 0);
    std::printf("trip: xdotool=%d held=%d first frame ignored=%d answer=%s\n", early | escape,
                held_frames ? 1 : 0, ignored ? 1 : 0,
                !answer ? "none" : (*answer ? "true" : "false"));
    return 0;
}

// The co-op options and menu language were fixed by qmgpu_init: changing the
// environment afterwards changes neither.
int Coop() {
    ::setenv("QM_LANGUAGE", "8", 1);
    ::setenv("QM_COOP_COMPASS", "1", 1);
    std::printf("menu: %s compass=%d\n", QmCoopSettings::MenuText("Yes", "\xD0\x94\xD0\xB0"),
                QmCoopSettings::Get().compass.load() ? 1 : 0);
    return 0;
}

// The settings file named by QM_CONFIG was read by qmgpu_init before the
// window was made: the window has the saved output size's shape.
int Settings() {
    Frontend::WindowSDL* window = QmGpu::g_window.load();
    if (window == nullptr) {
        return 94;
    }
    const QmSettings::Values& v = QmSettings::Get();
    std::printf("settings: output_res=%d fov=%d startup_fov=%d window=%dx%d\n",
                v.output_res.load(), v.fov.load(), v.startup_fov.load(), window->GetWidth(),
                window->GetHeight());
    return 0;
}

// Guest memory mapped after start-up reaches the GPU caches made with the
// device: an upload scan watches its pages, and a guest write into them
// faults, is taken as the caches' and lands.
int Caches() {
    VideoCore::MemoryTracker* tracker = QmGpu::CacheTracker();
    if (tracker == nullptr) {
        return 92;
    }
    constexpr uint64_t kSize = 64 * 1024;
    int64_t offset = -1;
    void* at = nullptr;
    if (Runtime::Memory::direct_allocate(
            0, static_cast<int64_t>(Runtime::Memory::direct_size()), kSize, kSize, 0, &offset) != 0 ||
        Runtime::Memory::direct_map(&at, kSize, 0x03, 0, offset, 0) != 0) {
        return 93;
    }
    const auto base = reinterpret_cast<VAddr>(at);
    int uploads = 0;
    tracker->ForEachUploadRange(base, kSize, false, [&](u64, VAddr, u64) { ++uploads; });
    const bool clean = !tracker->IsRegionCpuModified(base, kSize);
    volatile uint32_t* word = reinterpret_cast<volatile uint32_t*>(base + 0x2000);
    *word = 0x5EED;
    std::printf("caches: uploads=%d clean=%d written=%x modified=%d\n", uploads, clean ? 1 : 0,
                *word, tracker->IsRegionCpuModified(base + 0x2000, 4) ? 1 : 0);
    // A range the GPU is to write takes its arena; a guest write into it
    // afterwards has the GPU's bytes read back first (on the command
    // processor's thread) and lands.
    VideoCore::BufferCache* cache = QmGpu::BufferCache();
    std::memset(reinterpret_cast<void*>(base + 0x8000), 0x11, 0x1000);
    const VideoCore::BufferCache::Pair pair = cache->ObtainBuffer(base + 0x8000, 0x1000, true, false);
    const bool gpu_before = cache->IsRegionGpuModified(base + 0x8000, 4);
    volatile uint32_t* gpu_word = reinterpret_cast<volatile uint32_t*>(base + 0x8010);
    *gpu_word = 7;
    const auto* bytes = reinterpret_cast<const uint8_t*>(base + 0x8000);
    std::printf("cache: %s arena=%d gpu=%d/%d written=%x kept=%x\n",
                std::string{cache->Backend().Name()}.c_str(),
                pair.buffer != &cache->GetStreamBuffer() ? 1 : 0, gpu_before ? 1 : 0,
                cache->IsRegionGpuModified(base + 0x8000, 4) ? 1 : 0, *gpu_word, bytes[0]);
    return 0;
}

// The team screen through real X keys: F2 opens the team menu, which then
// holds the game (a key held reads as a neutral pad) and takes the keys;
// Escape closes it, and F2 closes it too.
int TeamScreen() {
    namespace Coop = Core::Quillmoor::Coop;
    WaitFor([] { return QmRevuzadaUi::State::Ui().initialized; });
    if (scePadInit() != 0 || scePadOpen(1, 0, 0, nullptr) != 1) {
        return 97;
    }
    ReadPad();
    // A lobby without a team: the screen opened by F2 is the team menu.
    Coop::SetTeamLobbyMember("me");
    Coop::SetTeamLobbyState(qmcoop::LobbyState());
    const int held = std::system("xdotool search --sync --name Probe windowfocus && xdotool keydown d");
    const bool game = WaitFor([] { return ReadPad().left_x == 0xFF; });
    const int f2 = std::system("xdotool key F2");
    const bool open = WaitFor([] { return QmRevuzadaUi::State::TeamOpenFlag(); }) &&
                      WaitFor([] { return Neutral(ReadPad()); }) && Coop::TeamMenuOpen();
    const int escape = std::system("xdotool key Escape");
    const bool closed = WaitFor([] { return !QmRevuzadaUi::State::TeamOpenFlag(); }) && !Coop::TeamMenuOpen();
    const bool game_again = WaitFor([] { return ReadPad().left_x == 0xFF; });
    std::system("xdotool key F2");
    const bool reopened = WaitFor([] { return QmRevuzadaUi::State::TeamOpenFlag(); });
    std::system("xdotool key F2");
    const bool f2_closed = WaitFor([] { return !QmRevuzadaUi::State::TeamOpenFlag(); });
    std::system("xdotool keyup d");
    Coop::SetTeamLobbyState(std::nullopt);
    std::printf("teamscreen: xdotool=%d/%d/%d game=%d open=%d escape=%d game=%d f2=%d/%d\n", held, f2, escape,
                game ? 1 : 0, open ? 1 : 0, closed ? 1 : 0, game_again ? 1 : 0, reopened ? 1 : 0, f2_closed ? 1 : 0);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc != 2) {
        std::fprintf(stderr, "usage: qm-window-probe quit|text|typed|coopkeys|cooppad|teamscreen|coop|caches|settings\n");
        return 2;
    }
    const std::string_view scenario = argv[1];
    if (scenario == "caches") {
        // As start-up does before the GPU side comes up.
        runtime_fault_install();
        runtime_fault_set_gpu_enabled(1);
    }
    qmgpu_register_kernel();
    QmGpuConfig config{};
    config.title = "Probe";
    config.title_id = "CUSA99901";
    config.width = 1920;
    config.height = 1080;
    qmgpu_init(&config);
    std::printf("window up\n");
    if (scenario == "quit") {
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        Push(quit);
        std::this_thread::sleep_until(QmTest::GiveUpTime());
        End(9);  // the window thread should have ended the process
    }
    if (scenario == "text") {
        End(Text());
    }
    if (scenario == "typed") {
        End(Typed());
    }
    if (scenario == "coopkeys") {
        End(CoopKeys());
    }
    if (scenario == "cooppad") {
        End(CoopPad());
    }
    if (scenario == "teamscreen") {
        End(TeamScreen());
    }
    if (scenario == "coop") {
        End(Coop());
    }
    if (scenario == "caches") {
        End(Caches());
    }
    if (scenario == "settings") {
        End(Settings());
    }
    End(2);
}
