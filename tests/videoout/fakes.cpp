/*
 * Builds and tears down a driver on the manual clock and the recording presenter, with port 1 at
 * hand; the constructor returns once the present thread is parked at time 0, so a test starts from
 * a known state.
 */
#include "fakes.h"

#include "core/libraries/videoout/video_out.h"

namespace VideoOutTest {

Rig::Rig(const Options& options)
    : clock(options.oversleep_ns),
      driver(options.global ? Libraries::VideoOut::driver : own), vblank_hz(options.vblank_hz) {
    presenter.clock = &clock;
    Libraries::VideoOut::VideoOutDriver::Config config;
    config.presenter = &presenter;
    config.liverpool = options.liverpool;
    config.use_swap_thread = options.swap_thread;
    config.vblank_hz = options.vblank_hz;
    config.frame_limit = options.frame_limit;
    config.clock = &clock;
    driver = std::make_unique<Libraries::VideoOut::VideoOutDriver>(1920, 1080, config);
    port = driver->GetPort(1);
    presenter.port = port;
    // The present thread's first pass (one vblank at time 0) is over.
    clock.WaitParked();
}

Rig::~Rig() {
    // A present held at the gate or a thread parked at the horizon would never finish, so both are
    // let go before the driver is destroyed.
    presenter.Hold(false);
    clock.Release();
    driver.reset();
}

s32 Rig::Register(s32 start, s32 count, const Libraries::VideoOut::BufferAttribute* attribute) {
    std::vector<void*> addresses;
    for (s32 i = 0; i < count; ++i) {
        // Slot 2 gives 0x12000000.
        addresses.push_back(reinterpret_cast<void*>(kBase + static_cast<VAddr>(start + i) * kStride));
    }
    const Libraries::VideoOut::BufferAttribute fallback = Attribute();
    return driver->RegisterBuffers(port, start, addresses.data(), count,
                                   attribute != nullptr ? attribute : &fallback);
}

} // namespace VideoOutTest
