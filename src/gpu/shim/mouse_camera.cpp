/*
 * Turns the game's camera straight from mouse motion by patching the running game's code.
 * SetEnabled finds the camera code by its signature, saves the bytes, writes a jump to qmcam_stub
 * and blanks four further sites. Each pass of the game through the hook then reaches Apply, which
 * takes the pending motion and adds it to the camera's angles. That motion comes from the QmMouse
 * thread, which reads SDL about once a millisecond and hands it to OnMouseMotion. The two threads
 * share the pending sums, the time of the last hook call and the lock flag, all held in atomics.
 */
#include "gpu/shim/mouse_camera.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <cstdlib>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <SDL.h>

#include "common/logging/log.h"
#include "common/thread.h"
#include "gpu/shim/code_switch.h"
#include "runtime/memory/memory_map.h"
#include "runtime/memory/code_segments.h"
#include "runtime/memory/memory_services.h"
#include "runtime/pad/coop_pad.h"

extern "C" {
// Where the stub jumps when it is done. It must be set before the jump is written, because the
// game may enter the stub at once.
std::uint64_t qmcam_return = 0;
}

// The hook. The game's code is System V like the host's, so everything the
// host may clobber is saved: the flags, rax, rcx, rdx, rsi, rdi, r8 to r11
// and ymm0 to ymm15 (library code may run vzeroupper). The red zone below
// the game's stack pointer is stepped over first, the direction flag is
// cleared for the call, and the two replaced loads run last.
asm(R"(
    .text
    .globl qmcam_stub
    .type qmcam_stub, @function
    .p2align 4
qmcam_stub:
    lea -128(%rsp), %rsp
    pushfq
    test %r13, %r13
    jz 1f
    movl $0x3F333333, 0x130(%r13)
    push %rax
    push %rcx
    push %rdx
    push %rsi
    push %rdi
    push %r8
    push %r9
    push %r10
    push %r11
    push %rbx
    mov %rsp, %rbx
    and $-32, %rsp
    sub $512, %rsp
    vmovdqu %ymm0, 0(%rsp)
    vmovdqu %ymm1, 32(%rsp)
    vmovdqu %ymm2, 64(%rsp)
    vmovdqu %ymm3, 96(%rsp)
    vmovdqu %ymm4, 128(%rsp)
    vmovdqu %ymm5, 160(%rsp)
    vmovdqu %ymm6, 192(%rsp)
    vmovdqu %ymm7, 224(%rsp)
    vmovdqu %ymm8, 256(%rsp)
    vmovdqu %ymm9, 288(%rsp)
    vmovdqu %ymm10, 320(%rsp)
    vmovdqu %ymm11, 352(%rsp)
    vmovdqu %ymm12, 384(%rsp)
    vmovdqu %ymm13, 416(%rsp)
    vmovdqu %ymm14, 448(%rsp)
    vmovdqu %ymm15, 480(%rsp)
    cld
    mov %r13, %rdi
    call qmcam_apply
    vmovdqu 0(%rsp), %ymm0
    vmovdqu 32(%rsp), %ymm1
    vmovdqu 64(%rsp), %ymm2
    vmovdqu 96(%rsp), %ymm3
    vmovdqu 128(%rsp), %ymm4
    vmovdqu 160(%rsp), %ymm5
    vmovdqu 192(%rsp), %ymm6
    vmovdqu 224(%rsp), %ymm7
    vmovdqu 256(%rsp), %ymm8
    vmovdqu 288(%rsp), %ymm9
    vmovdqu 320(%rsp), %ymm10
    vmovdqu 352(%rsp), %ymm11
    vmovdqu 384(%rsp), %ymm12
    vmovdqu 416(%rsp), %ymm13
    vmovdqu 448(%rsp), %ymm14
    vmovdqu 480(%rsp), %ymm15
    mov %rbx, %rsp
    pop %rbx
    pop %r11
    pop %r10
    pop %r9
    pop %r8
    pop %rdi
    pop %rsi
    pop %rdx
    pop %rcx
    pop %rax
    popfq
    lea 128(%rsp), %rsp
    vmovss 0x140(%r13), %xmm0
    vmovss 0x150(%r13), %xmm1
    jmp *qmcam_return(%rip)
1:
    popfq
    lea 128(%rsp), %rsp
    jmp *qmcam_return(%rip)
    .size qmcam_stub, .-qmcam_stub
)");

namespace Core {
namespace {

constexpr double kPi = std::numbers::pi;
// The widest vertical range in radians, about -111 to 98 degrees. It bounds the state chain's
// angle and replaces camera limits that look unusable.
constexpr float kVerticalLow = -1.94f;
constexpr float kVerticalHigh = 1.71f;

std::int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
// Time checks in the camera code go through this pointer, so the 101 ms and 1000 ms limits follow
// the clock that SetClock installs; a null clock brings SteadyMs back.
std::atomic<QuillmoorCam::Clock> g_clock{SteadyMs};

std::int64_t NowMs() {
    return g_clock.load()();
}

struct RangeEntry {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool writable = false;
    std::int64_t stamp = 0;
    bool used = false;
};
// A ring of the last eight regions found readable. It has no lock, so CanAccessCached is meant for
// one thread at a time.
RangeEntry g_ranges[8];
unsigned g_next_range = 0;

template <typename T>
T Load(std::uint64_t address) {
    T value;
    std::memcpy(&value, reinterpret_cast<const void*>(address), sizeof(T));
    return value;
}

template <typename T>
void Store(std::uint64_t address, T value) {
    std::memcpy(reinterpret_cast<void*>(address), &value, sizeof(T));
}

// Brings an angle into -pi to pi by whole turns: 3.5 becomes about -2.78.
float Wrap(float angle) {
    while (angle > static_cast<float>(kPi)) {
        angle -= static_cast<float>(2 * kPi);
    }
    while (angle < static_cast<float>(-kPi)) {
        angle += static_cast<float>(2 * kPi);
    }
    return angle;
}

void AddAtomic(std::atomic<float>& target, float value) {
    float seen = target.load();
    // A failed exchange reloads seen, so motion is added to the current value even when Apply has
    // just set it to zero.
    while (!target.compare_exchange_weak(seen, seen + value)) {
    }
}

bool Readable9(std::uint64_t site) {
    if (site == 0 || site + 9 < site) {
        return false;
    }
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint32_t protection = 0;
    // Read or execute permission is enough, but the nine bytes must lie within a single region.
    return Runtime::Memory::QueryProtection(site, &start, &end, &protection, nullptr) == 0 &&
           (protection & (Runtime::Memory::kProtCpuRead | Runtime::Memory::kProtCpuExec)) != 0 &&
           site >= start && site + 9 <= end;
}

} // namespace

bool CanAccessCached(std::uint64_t address, std::uint64_t length, bool write) {
    const std::uint64_t end = address + length;
    const std::int64_t now = NowMs();
    for (const RangeEntry& e : g_ranges) {
        // An entry serves for less than 1000 ms, so a changed protection can go unnoticed for up
        // to that long.
        if (e.used && address >= e.start && end <= e.end && now - e.stamp < 1000) {
            return write ? e.writable : true;
        }
    }
    if (address == 0 || end < address) {
        return false;
    }
    std::uint64_t start = 0;
    std::uint64_t region_end = 0;
    std::uint32_t protection = 0;
    if (Runtime::Memory::QueryProtection(address, &start, &region_end, &protection, nullptr) != 0 ||
        address < start || (protection & Runtime::Memory::kProtCpuRead) == 0 || end > region_end) {
        return false;
    }
    const bool writable = (protection & Runtime::Memory::kProtCpuWrite) != 0;
    if (write && !writable) {
        return false;
    }
    // The whole region is kept, not just the bytes asked for, so neighbouring fields hit the
    // cache. Its write permission is kept too, so an entry made by a read can also answer a later
    // write.
    g_ranges[g_next_range] = RangeEntry{start, region_end, writable, now, true};
    g_next_range = (g_next_range + 1) % 8;
    return true;
}

QuillmoorCam& QuillmoorCam::Instance() {
    static QuillmoorCam camera;
    return camera;
}

QuillmoorCam::~QuillmoorCam() {
    SetEnabled(false);
}

void QuillmoorCam::SetClock(Clock clock) {
    g_clock.store(clock != nullptr ? clock : SteadyMs);
}

void QuillmoorCam::ResetForTest() {
    // This has to come first: restoring the game's code needs the addresses and the enabled flag
    // that are cleared below.
    SetEnabled(false);
    configured_on = false;
    sensitivity = horizontal_factor = vertical_factor = 1.0f;
    sync = true;
    locked_on = false;
    pending_x = pending_y = 0.0f;
    last_hook_ms = 0;
    addresses_found = search_failed = false;
    addresses = {};
    hook_target = 0;
    for (RangeEntry& e : g_ranges) {
        e = {};
    }
    g_next_range = 0;
}

bool QuillmoorCam::Configure(bool on, float new_sensitivity, float horizontal, float vertical, bool new_sync) {
    configured_on = on;
    // The negated comparison also catches NaN. Zero, negative values, NaN and anything above 20
    // become 1.0, while 20 itself is kept.
    sensitivity = new_sensitivity > 20.0f || !(new_sensitivity > 0.0f) ? 1.0f : new_sensitivity;
    horizontal_factor = horizontal;
    vertical_factor = vertical;
    sync = new_sync;
    return on;
}

bool QuillmoorCam::InitializeAddresses() {
    if (addresses_found) {
        return true;
    }
    if (search_failed) {
        return false;
    }
    // The image's code segments as the runtime noted them (the host's own
    // mappings do not follow the console's regions).
    for (const auto& [start, end] : Runtime::Memory::ExecutableSegments()) {
        if (end - start < sizeof(kSignature)) {
            continue;
        }
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(start);
        const std::size_t size = end - start;
        const auto* found = std::search(bytes, bytes + size, std::begin(kSignature), std::end(kSignature));
        if (found == bytes + size) {
            continue;
        }
        const std::uint64_t m = reinterpret_cast<std::uint64_t>(found);
        // The first match wins, and the four sites and the state pointer lie at fixed distances
        // from it, so one signature yields all the addresses.
        addresses.hook = m;
        for (int i = 0; i < 4; ++i) {
            addresses.sites[i] = m + static_cast<std::uint64_t>(kSiteOffsets[i]);
        }
        addresses.state_pointer = m + kStatePointerOffset;
        addresses_found = true;
        return true;
    }
    // A failed search is remembered as well, so later attempts to enable do not scan the code
    // again.
    search_failed = true;
    return false;
}

bool QuillmoorCam::WriteSites(bool hook) {
    // FF 25 with a zero displacement jumps through the eight bytes that follow it, so the stub may
    // lie at any distance. 6 + 8 bytes and 4 nops make 18, exactly the length of the code
    // replaced.
    std::uint8_t jump[18] = {0xFF, 0x25, 0, 0, 0, 0};
    const std::uint64_t stub = reinterpret_cast<std::uint64_t>(&qmcam_stub);
    std::memcpy(jump + 6, &stub, 8);
    std::memset(jump + 14, 0x90, 4);
    std::uint8_t nops[9];
    std::memset(nops, 0x90, sizeof(nops));
    // The hook and the four sites go into one call, either as the patch or as the saved original
    // bytes.
    QmGpu::CodeWrite writes[5] = {{addresses.hook, hook ? jump : saved_hook, 18}};
    for (int i = 0; i < 4; ++i) {
        writes[i + 1] = {addresses.sites[i], hook ? nops : saved_sites[i], 9};
    }
    const bool done = QmGpu::WriteCodeStopped(writes);
    return done && writes[0].written;
}

// Returns the mode in force afterwards, so asking for true and getting false tells the caller to
// stay with the stick mode.
bool QuillmoorCam::SetEnabled(bool on) {
    if (on == enabled.load()) {
        return on;
    }
    if (!on) {
        // Cleared before the code is restored, so a hook call that still arrives only notes its
        // time and turns nothing.
        enabled = false;
        locked_on = false;
        if (addresses_found && !WriteSites(false)) {
            LOG_ERROR("Core", "Mouse camera: camera code could not be restored");
        }
        hook_target = 0;
        LOG_INFO("Core", "Mouse camera: direct mode off");
        return false;
    }
    if (!InitializeAddresses()) {
        LOG_WARNING("Core", "Mouse camera: camera code not found (game 1.09 needed); using the stick mode");
        return false;
    }
    // The addresses may come from an earlier search, so the bytes are compared again before
    // anything is overwritten.
    if (std::memcmp(reinterpret_cast<const void*>(addresses.hook), kSignature, sizeof(kSignature)) != 0) {
        LOG_WARNING("Core", "Mouse camera: camera code changed; using the stick mode");
        return false;
    }
    for (const std::uint64_t site : addresses.sites) {
        if (!Readable9(site)) {
            LOG_WARNING("Core", "Mouse camera: camera code not readable; using the stick mode");
            return false;
        }
    }
    // The originals must be copied before the patch goes in, since switching off writes these
    // bytes back.
    std::memcpy(saved_hook, reinterpret_cast<const void*>(addresses.hook), sizeof(saved_hook));
    for (int i = 0; i < 4; ++i) {
        std::memcpy(saved_sites[i], reinterpret_cast<const void*>(addresses.sites[i]), 9);
    }
    qmcam_return = addresses.hook + 18;
    hook_target = reinterpret_cast<std::uint64_t>(&qmcam_stub);
    // Motion left from before is dropped, so the camera does not jump on the first hook call.
    pending_x = 0.0f;
    pending_y = 0.0f;
    if (!WriteSites(true)) {
        hook_target = 0;
        LOG_ERROR("Core", "Mouse camera: camera code not writable");
        return false;
    }
    locked_on = false;
    // Set last: until then Apply turns nothing and OnMouseMotion ignores its input.
    enabled = true;
    LOG_INFO("Core", "Mouse camera: direct mode on");
    return true;
}

bool QuillmoorCam::IsLockedOn() const {
    if (locked_on.load()) {
        return true;
    }
    const std::int64_t last = last_hook_ms.load();
    // A hook that has run before but been silent for 101 ms counts as locked on. With the last
    // call at 5000, 5100 gives false and 5101 gives true.
    return enabled.load() && last != 0 && NowMs() - last >= 101;
}

void QuillmoorCam::OnMouseMotion(float x, float y) {
    if (!enabled.load() || hook_target.load() == 0) {
        return;
    }
    // Only the size of the factor counts here and the motion keeps its own sign: x = -4 with a
    // factor of -0.5 gives -2. The pending sums below take the raw motion, as Turn applies the
    // factors itself.
    const float cx = std::copysign(std::fabs(horizontal_factor * x), x);
    const float cy = std::copysign(std::fabs(vertical_factor * y), y);
    // A non-zero answer ends the handling here, so the same motion does not also turn this camera.
    if (qmcoop_camera_mouse(cx, cy) != 0) {
        return;
    }
    const std::int64_t last = last_hook_ms.load();
    if (last == 0 || NowMs() - last >= 101) {
        // While the hook is silent, motion replaces the pending value instead of adding to it. A
        // long pause therefore leaves one small step, not a sudden large turn.
        pending_x.store(x);
        pending_y.store(y);
        return;
    }
    AddAtomic(pending_x, x);
    AddAtomic(pending_y, y);
}

void QuillmoorCam::Apply(std::uint64_t camera) {
    last_hook_ms = NowMs();
    if (!enabled.load()) {
        return;
    }
    // Taken before the lock is looked at, so motion made while locked on is discarded and not
    // applied afterwards.
    const float x = pending_x.exchange(0.0f);
    const float y = pending_y.exchange(0.0f);
    const bool locked = Load<float>(camera + 0x154) == 1.0f;
    locked_on = locked;
    if (locked || (x == 0.0f && y == 0.0f)) {
        return;
    }
    Turn(camera, x, y);
}

void QuillmoorCam::Turn(std::uint64_t camera, float x, float y) {
    // 900 counts make one radian at sensitivity 1 and factor 1, so a motion of 90 turns the camera
    // by 0.1, about 5.7 degrees.
    const float dv = y / 900.0f * sensitivity * vertical_factor;
    const float dh = x / 900.0f * sensitivity * horizontal_factor;
    // First through the camera-state chain, every link checked.
    const std::uint64_t slot = addresses.state_pointer;
    // Follows slot, +0x68 and +0x68 again, and needs a non-zero word at +0x84 on the way. Values
    // below 0x10000 are not taken as pointers. Any broken link falls through to the camera's own
    // fields.
    if (slot != 0 && CanAccessCached(slot, 8, false)) {
        const auto p = Load<std::uint64_t>(slot);
        if (p >= 0x10000 && CanAccessCached(p + 0x68, 8, false)) {
            const auto q = Load<std::uint64_t>(p + 0x68);
            if (q >= 0x10000 && CanAccessCached(q + 0x84, 4, false) && Load<std::uint32_t>(q + 0x84) != 0 &&
                CanAccessCached(q + 0x68, 8, false)) {
                const auto r = Load<std::uint64_t>(q + 0x68);
                if (r >= 0x10000) {
                    const float v0 = CanAccessCached(r + 0x148, 4, false) ? Load<float>(r + 0x148) : 0.0f;
                    const float h0 = CanAccessCached(r + 0x14C, 4, false) ? Load<float>(r + 0x14C) : 0.0f;
                    // Half the turn is added on this path: dv = 0.1 raises the angle by 0.05.
                    const float v = std::clamp(v0 + 0.5f * dv, kVerticalLow, kVerticalHigh);
                    const float h = Wrap(h0 + 0.5f * dh);
                    if (CanAccessCached(r + 0x148, 4, true)) {
                        Store(r + 0x148, v);
                    }
                    if (CanAccessCached(r + 0x14C, 4, true)) {
                        Store(r + 0x14C, h);
                    }
                    // Leaves even if a store was refused, so one motion is not applied to both the
                    // chain and the camera fields.
                    return;
                }
            }
        }
    }
    float lo = Load<float>(camera + 0x1F0);
    float hi = Load<float>(camera + 0x1EC);
    // The camera's own limits are used only when they are in order and within -3 to 3; std::clamp
    // requires a low bound that is not above the high one.
    if (hi <= lo || lo < -3.0f || hi > 3.0f) {
        lo = kVerticalLow;
        hi = kVerticalHigh;
    }
    const float old_v = Load<float>(camera + 0x140);
    const float v = std::clamp(old_v + dv, lo, hi);
    const float h = Wrap(Load<float>(camera + 0x144) + dh);
    Store(camera + 0x140, v);
    // The stub reloads +0x140 and +0x150 after the call, so the game continues with the new
    // vertical angle in the same pass.
    Store(camera + 0x150, v);
    Store(camera + 0x26C, v);
    Store(camera + 0x144, h);
    Store(camera + 0x270, h);
    if (sync) {
        // The vertical change is passed after clamping, so the drawn position stops at the limit
        // together with the angle.
        TurnDrawnPosition(camera, v - old_v, dh);
    }
}

// Swings the point at +0x100 around the one at +0xD0 by the given angles and keeps their distance,
// so the position fits the angles just stored.
void QuillmoorCam::TurnDrawnPosition(std::uint64_t camera, float dv, float dh) {
    // 64 bytes from +0xD0 reach +0x10F and so cover both points.
    if (!CanAccessCached(camera + 0xD0, 64, true)) {
        return;
    }
    const double tx = Load<float>(camera + 0xD0);
    const double ty = Load<float>(camera + 0xD4);
    const double tz = Load<float>(camera + 0xD8);
    const double dx = Load<float>(camera + 0x100) - tx;
    const double dy = Load<float>(camera + 0x104) - ty;
    const double dz = Load<float>(camera + 0x108) - tz;
    const double r = std::sqrt(dx * dx + dy * dy + dz * dz);
    // Written as a negation so that NaN is refused too; the lower bound keeps the division by r
    // meaningful.
    if (!(r > 0.001 && r < 100.0)) {
        return;
    }
    const double v = std::asin(std::clamp(dy / r, -1.0, 1.0)) + dv;
    // The signs match the stores below. An offset of (0, 0, -5) gives v = 0 and h = 0, and a dh of
    // pi/2 moves it to (-5, 0, 0).
    const double h = std::atan2(-dx, -dz) + dh;
    Store(camera + 0x100, static_cast<float>(tx - std::cos(v) * std::sin(h) * r));
    Store(camera + 0x104, static_cast<float>(ty + std::sin(v) * r));
    Store(camera + 0x108, static_cast<float>(tz - std::cos(v) * std::cos(h) * r));
}

} // namespace Core

// Has C linkage because the stub calls it by its plain name, with the game's r13 as the camera
// address.
extern "C" void qmcam_apply(std::uint64_t camera) {
    Core::QuillmoorCam::Instance().Apply(camera);
}

namespace QmMouse {
namespace {

std::atomic<bool> g_running{false};
std::atomic<bool> g_active{false};
std::atomic<bool> g_pad_in_use{false};
// Stays set once Start has been called, unlike g_running, so the thread is started at most once in
// the process.
std::atomic<bool> g_started{false};
int g_stop_event = -1;
int g_timer = -1;
std::thread g_thread;

void Step() {
    int x = 0;
    int y = 0;
    // SDL returns the motion since the last call, so it is read even while inactive; otherwise the
    // motion gathered meanwhile would arrive in one jump.
    SDL_GetRelativeMouseState(&x, &y);
    if (!g_active.load() || g_pad_in_use.load()) {
        return;
    }
    if (x != 0 || y != 0) {
        Core::QuillmoorCam::Instance().OnMouseMotion(static_cast<float>(x), static_cast<float>(y));
    }
}

// Paced by a 1 ms periodic timer, or by 1 ms time-outs without one; ends
// when the stop event is signalled.
void Thread() {
    Common::SetCurrentThreadName("qm:mouse");
    pollfd fds[2] = {{g_stop_event, POLLIN, 0}, {g_timer, POLLIN, 0}};
    const nfds_t count = g_timer >= 0 ? 2 : 1;
    for (;;) {
        // With a timer the wait has no limit, as the timer or the stop event ends it. Without one
        // each 1 ms time-out returns 0 and serves as the tick.
        const int ready = ::poll(fds, count, g_timer >= 0 ? -1 : 1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            return;
        }
        if (ready == 0) {
            Step();
            continue;
        }
        if (count == 2 && (fds[1].revents & POLLIN) != 0) {
            // The read clears the timer's readiness; without it poll would return at once every
            // time. Missed ticks need no catching up, since SDL sums the motion.
            std::uint64_t expirations = 0;
            (void)::read(g_timer, &expirations, sizeof(expirations));
            Step();
        }
    }
}

} // namespace

void Start() {
    if (g_started.exchange(true)) {
        return;
    }
    g_running = true;
    g_stop_event = ::eventfd(0, EFD_CLOEXEC);
    if (g_stop_event < 0) {
        g_running = false;
        LOG_ERROR("Frontend", "QmMouse: stop event creation failed");
        return;
    }
    // A timer that cannot be created or set is not fatal: g_timer stays or becomes -1 and the
    // thread uses time-outs.
    g_timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    if (g_timer >= 0) {
        itimerspec period{};
        period.it_value.tv_nsec = 1000000;
        period.it_interval.tv_nsec = 1000000;
        if (::timerfd_settime(g_timer, 0, &period, nullptr) != 0) {
            ::close(g_timer);
            g_timer = -1;
        }
    }
    g_thread = std::thread(Thread);
    // A game that exits without closing the window still ends the thread
    // before the statics go.
    std::atexit(Stop);
}

void Stop() {
    // Only the first call after a start goes on, so an explicit Stop and the one registered with
    // atexit do not clash.
    if (!g_running.exchange(false)) {
        return;
    }
    const std::uint64_t one = 1;
    (void)::write(g_stop_event, &one, sizeof(one));
    // The thread must have ended before the descriptors are closed, because it still polls them.
    if (g_thread.joinable()) {
        g_thread.join();
    }
    if (g_timer >= 0) {
        ::close(g_timer);
        g_timer = -1;
    }
    ::close(g_stop_event);
    g_stop_event = -1;
}

void SetActive(bool active) {
    g_active = active;
}

void SetPadInUse(bool in_use) {
    g_pad_in_use = in_use;
}

bool IsRunning() {
    return g_running.load();
}

} // namespace QmMouse
