#pragma once

// The mouse camera: in direct mode the game's camera code (found by its
// signature in the image's code segments) jumps to `qmcam_stub` on every
// pass, and the pass turns the camera by the mouse motion gathered since the
// previous one. The raw mouse thread "qm:mouse" reads SDL's relative mouse
// state once a millisecond and feeds it. Addresses and layouts are those of
// the game's version 1.09.

#include <atomic>
#include <cstdint>

extern "C" {
/// The hook target, entered by a jump from the game's code (never called).
void qmcam_stub(void);
/// One hook pass on the camera object (the game's r13).
void qmcam_apply(std::uint64_t camera);
/// Where the stub returns to: the hook site + 18.
extern std::uint64_t qmcam_return;
}

namespace Core {

/// True when [address, address + length) may be read (or written), from the
/// runtime's protection query; answers are kept for 1000 ms in 8 slots.
bool CanAccessCached(std::uint64_t address, std::uint64_t length, bool write);

class QuillmoorCam {
public:
    /// The camera-code signature: the two loads of the vertical angle.
    static constexpr std::uint8_t kSignature[18] = {0xC4, 0xC1, 0x7A, 0x10, 0x85, 0x40, 0x01, 0x00, 0x00,
                                                    0xC4, 0xC1, 0x7A, 0x10, 0x8D, 0x50, 0x01, 0x00, 0x00};
    /// Offsets of the four instruction sites and of the camera-state pointer
    /// from the signature.
    static constexpr std::int64_t kSiteOffsets[4] = {-1986, -1318, 3900, -1594};
    static constexpr std::int64_t kStatePointerOffset = 68164134;

    struct Addresses {
        std::uint64_t hook = 0;
        std::uint64_t sites[4]{};
        std::uint64_t state_pointer = 0;
    };

    static QuillmoorCam& Instance();
    ~QuillmoorCam();

    /// A sensitivity above 20 or not above 0 is stored as 1. Returns enabled.
    bool Configure(bool enabled, float sensitivity, float horizontal, float vertical, bool sync);
    bool IsConfigured() const { return configured_on.load(); }
    bool IsEnabled() const { return enabled.load(); }
    /// Switches direct mode; returns whether it is on afterwards.
    bool SetEnabled(bool on);
    void Shutdown() { SetEnabled(false); }
    bool IsLockedOn() const;
    /// Raw relative mouse counts from the raw mouse thread.
    void OnMouseMotion(float x, float y);
    void Apply(std::uint64_t camera);
    void Turn(std::uint64_t camera, float x, float y);
    void TurnDrawnPosition(std::uint64_t camera, float vertical, float horizontal);
    bool InitializeAddresses();

    float Sensitivity() const { return sensitivity; }
    const Addresses& GetAddresses() const { return addresses; }
    /// The pending motion not yet applied (tests).
    std::pair<float, float> Pending() const { return {pending_x.load(), pending_y.load()}; }
    /// Steady-clock milliseconds; tests may put their own clock in.
    using Clock = std::int64_t (*)();
    static void SetClock(Clock clock);
    /// Switches direct mode off and forgets the search, the settings and the
    /// range cache (tests).
    void ResetForTest();

private:
    QuillmoorCam() = default;
    bool WriteSites(bool hook);

    std::atomic<bool> enabled{false};
    std::atomic<bool> configured_on{false};
    float sensitivity = 1.0f;
    float horizontal_factor = 1.0f;
    float vertical_factor = 1.0f;
    bool sync = true;
    std::atomic<bool> locked_on{false};
    std::atomic<float> pending_x{0.0f};
    std::atomic<float> pending_y{0.0f};
    std::atomic<std::int64_t> last_hook_ms{0};
    bool addresses_found = false;
    bool search_failed = false;
    Addresses addresses;
    std::uint8_t saved_hook[18]{};
    std::uint8_t saved_sites[4][9]{};
    std::atomic<std::uint64_t> hook_target{0};
};

} // namespace Core

namespace QmMouse {
/// Starts the raw mouse thread once per process.
void Start();
void Stop();
void SetActive(bool active);
void SetPadInUse(bool in_use);
bool IsRunning();
} // namespace QmMouse
