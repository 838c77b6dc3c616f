/*
 * Chooses which clip slot a creature plays and at what rate, and turns a change into a start,
 * cross-fade or stop command for the caller to carry out. select_clip keeps its memory in
 * CreatureAnimState between calls and adds dt to its timers, so it expects one call per frame.
 * Playback stops for creatures that are hidden, not near, or far off and at rest.
 */
#include <cmath>

#include "client/creatures/creatures.hpp"

namespace client::creatures {
namespace {

constexpr float STILL_SPEED = 0.15f;

bool resting(std::uint8_t slot) { return slot == 7 || slot == 8; }
bool idle_type(std::uint8_t slot) { return slot == 0 || slot == 4 || slot == 5; }
// The magnitude is tested because a gait reference may be negative, which makes the ratio negative
// as well.
bool in_band(float q) { return std::abs(q) >= 0.6f && std::abs(q) <= 1.8f; }

}  // namespace

float herd_phase(std::uint64_t entity_bits) {
    // The product wraps at 64 bits and its top 24 bits become a fraction in [0, 1), which a float
    // holds exactly. Bits of 1 give about 0.618.
    return static_cast<float>((entity_bits * 0x9e3779b97f4a7c15ULL) >> 40) * 0x1p-24f;
}

AnimCommand select_clip(CreatureAnimState& s, const AnimInputs& in) {
    const std::uint8_t act = in.act > 7 ? 0 : in.act;
    const float v = in.speed;
    if (act != 7) s.pounce_done = false;
    std::uint8_t slot = 0;
    float rate = 1.0f;
    const auto idle_still = [&](std::uint8_t idle) {
        slot = idle;
        rate = 1.0f;
        if (v <= STILL_SPEED) s.still += in.dt;
        else s.still = 0.0f;
    };
    const auto locomotion = [&] {
        if (v <= STILL_SPEED) {
            slot = 0;
            rate = 1.0f;
            s.still += in.dt;
            return;
        }
        const bool walk = v <= 2.5f;
        const float own_ref = walk ? in.walk_ref : in.run_ref, other_ref = walk ? in.run_ref : in.walk_ref;
        const std::uint8_t own = walk ? 1 : 2, other = walk ? 2 : 1;
        // With references -0.52 and -3.54, a speed of 2.2 gives -4.23 for the walk, out of band,
        // and -0.62 for the run, so the run slot plays at -0.62. When neither fits, the gait
        // picked by speed keeps its own ratio.
        const float q = v / own_ref;
        if (in_band(q)) {
            slot = own;
            rate = q;
        } else if (const float q2 = v / other_ref; in_band(q2)) {
            slot = other;
            rate = q2;
        } else {
            slot = own;
            rate = q;
        }
        s.still = 0.0f;
    };
    switch (act) {
        case 0: locomotion(); break;
        case 1:
            if (v >= 0.3f) {
                locomotion();
            } else {
                slot = 3;
                s.still = 0.0f;
            }
            break;
        case 2: slot = 7; s.still = 0.0f; break;
        case 3: slot = 8; s.still = 0.0f; break;
        case 4: idle_still(0); break;
        case 5: idle_still(4); break;
        case 6: idle_still(5); break;
        case 7:
            // The slot test keeps time spent in an earlier clip from ending the pounce before it
            // starts.
            if (s.slot == 6 && s.time >= in.pounce_duration) s.pounce_done = true;
            if (!s.pounce_done) {
                slot = 6;
                s.still = 0.0f;
            } else {
                idle_still(0);
            }
            break;
        default: break;
    }
    s.rate = rate;
    const std::uint8_t old = s.slot;
    const bool changed = slot != s.slot || !s.armed;
    float base = s.time;
    if (in.became_shown || changed) {
        s.blend = resting(old) || resting(slot) ? 0.8f : 0.25f;
        s.slot = slot;
        s.armed = true;
        base = 0.0f;
    }
    s.time = base + in.dt;

    const auto stop = [&]() -> AnimCommand {
        if (!s.playing) return {};
        s.playing = false;
        return {AnimCommand::Kind::Stop, s.slot, 0.0f};
    };
    if (!in.shown) return stop();
    // base is the time before this frame's step. Until the blend has run its length the distance
    // stops below are skipped, so a far creature still finishes changing pose.
    if (!(s.blend > base)) {
        if (!in.near) return stop();
        if (in.distance > 24.0f && idle_type(s.slot) && s.still > 2.0f) return stop();
        if (in.distance > 24.0f && resting(s.slot)) return stop();
    }
    if (!s.playing) {
        s.playing = true;
        return {AnimCommand::Kind::Start, s.slot, 0.0f};
    }
    if (changed) return {AnimCommand::Kind::CrossFade, s.slot, resting(old) || resting(slot) ? 0.8f : 0.25f};
    return {};
}

}  // namespace client::creatures
