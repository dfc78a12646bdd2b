// Mouse to stick: motion scaled to a 33 ms read, turned into a deflection
// and smoothed with a 25 ms time constant. While the camera is locked on,
// motion gathered with a 150 ms decay switches targets by a 100 ms flick of
// the right stick, after which motion is discarded for 350 ms.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "runtime/pad/pad_internal.h"

namespace Runtime::Pad {
namespace {

// Turns captured mouse motion into stick deflection, either as smoothed movement added to one
// stick or, during lock-on, as short full-scale flicks of the right stick. MouseToStick runs once
// per sampling and hands over to SwitchTargets when lock-on switching is enabled. Both keep their
// progress in MouseState, and sticks holds signed left x, left y, right x and right y, later
// clamped to -127..127.
int RoundClamp(double v) {
    const double r = v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5);
    return static_cast<int>(std::clamp(r, -127.0, 127.0));
}

void SetRight(int sticks[4], const MouseState& m) {
    sticks[2] = m.flick_x;
    sticks[3] = m.flick_y;
}

// Sums fade with elapsed time, so slow drift never adds up to a switch while a quick swipe does.
// At dt = 33 a sum keeps about 80 percent of its value before the new motion is added.
void SwitchTargets(MouseState& m, double mx, double my, double dt, int threshold, int sticks[4]) {
    m.smoothed_x = m.smoothed_y = 0.0;
    const std::uint64_t now2 = NowUs();
    const double decay = std::exp(dt / -150.0);
    m.switch_x = m.switch_x * decay + mx;
    m.switch_y = m.switch_y * decay + my;
    if (now2 < m.flick_ready_us) {
        if (now2 < m.flick_until_us) {
            SetRight(sticks, m);
        } else {
            // Between the end of the flick and the ready time, gathered motion is dropped so the
            // tail of one swipe cannot trigger a second switch.
            m.switch_x = m.switch_y = 0.0;
        }
        return;
    }
    if (std::fabs(m.switch_x) >= threshold || std::fabs(m.switch_y) >= threshold) {
        m.flick_x = m.switch_x < 0 ? -127 : 127;
        m.flick_y = m.switch_y < 0 ? -127 : 127;
        const char* name = nullptr;
        // Only the stronger axis flicks, and a tie goes to the horizontal one. With threshold 40,
        // sums of -50 and 30 give flick_x = -127, flick_y = 0 and "left".
        if (std::fabs(m.switch_x) < std::fabs(m.switch_y)) {
            m.flick_x = 0;
            name = m.switch_y < 0 ? "up" : "down";
        } else {
            m.flick_y = 0;
            name = m.switch_x < 0 ? "left" : "right";
        }
        std::printf("Mouse: lock-on switch %s\n", name);
        std::fflush(stdout);
        m.flick_ready_us = now2 + 350000;
        m.flick_until_us = now2 + 100000;
        m.switch_x = m.switch_y = 0.0;
        SetRight(sticks, m);
        return;
    }
    if (now2 < m.flick_until_us) {
        SetRight(sticks, m);
    }
}

} // namespace

void MouseToStick(MouseState& m, const input_config& c, const QmGpuMouse& sample, int sticks[4],
                  std::uint64_t now) {
    // Zeroing last_sample_us makes the first read after a pause count as 33 ms rather than as the
    // whole pause.
    if (sample.captured == 0 || c.mouse_to_stick == 0) {
        m.last_sample_us = 0;
        m.smoothed_x = m.smoothed_y = 0.0;
        m.switch_x = m.switch_y = 0.0;
        return;
    }
    double dt = m.last_sample_us == 0 ? 33.0 : static_cast<double>(now - m.last_sample_us) / 1000.0;
    m.last_sample_us = now;
    dt = std::clamp(dt, 1.0, 100.0);
    double mx = sample.motion_x;
    if (c.mouse_invert_x != 0) {
        mx = -mx;
    }
    double my = static_cast<double>(sample.motion_y) * c.mouse_sensitivity_y;
    if (c.mouse_invert_y != 0) {
        my = -my;
    }
    const int locked = sample.locked_on != 0 ? 1 : 0;
    // The initial -1 keeps the first sample from being logged as a lock-on change.
    if (locked != m.was_locked) {
        if (m.was_locked != -1) {
            if (locked != 0) {
                std::printf("Mouse: lock-on seen: mouse motion switches targets\n");
            } else {
                std::printf("Mouse: lock-on ended (%.0f counts of mouse motion meanwhile)\n", m.locked_motion);
            }
            std::fflush(stdout);
        }
        m.was_locked = locked;
        m.locked_motion = 0.0;
    }
    if (locked != 0) {
        m.locked_motion += std::fabs(sample.motion_x) + std::fabs(sample.motion_y);
        if (c.mouse_lock_switch >= 1) {
            SwitchTargets(m, mx, my, dt, c.mouse_lock_switch, sticks);
            return;
        }
    }
    m.switch_x = m.switch_y = 0.0;
    const double decay = std::exp(dt / -25.0);
    // Scaling to 33 ms makes speed independent of the read rate: 10 counts in 16.5 ms become 20.
    const double vx = mx * 33.0 / dt;
    const double vy = my * 33.0 / dt;
    const double speed = std::sqrt(vx * vx + vy * vy);
    double tx = 0.0;
    double ty = 0.0;
    if (speed >= 0.01) {
        // The params[2] part lifts small motion by a fixed offset, faded in below speed 1 to avoid
        // a jump. With params[1] = 2 and params[2] = 0.25, speed 20 gives 40 + 32 = 72.
        const double length = std::min(128.0, c.mouse_params[1] * speed + c.mouse_params[2] * 128.0 * std::min(speed, 1.0));
        const double angle = std::atan2(vy, vx);
        tx = std::cos(angle) * length;
        ty = std::sin(angle) * length;
    }
    // A 33 ms read covers about 73 percent of the distance to the target; without motion the
    // target is zero, so the stick glides back.
    m.smoothed_x += (tx - m.smoothed_x) * (1.0 - decay);
    m.smoothed_y += (ty - m.smoothed_y) * (1.0 - decay);
    const int base = c.mouse_to_stick == 1 ? 0 : 2;
    sticks[base] = std::clamp(sticks[base] + RoundClamp(m.smoothed_x), -127, 127);
    sticks[base + 1] = std::clamp(sticks[base + 1] + RoundClamp(m.smoothed_y), -127, 127);
}

} // namespace Runtime::Pad
