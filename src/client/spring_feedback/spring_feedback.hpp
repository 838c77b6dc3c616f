#pragma once
// The spring boots' feedback, as the play layer adds it:
//
//   app.add_plugin(client::spring_feedback::SpringFeedbackPlugin{});
//
// Each frame the own player's spring state of the newest movement tick is
// compared with the one seen before, and the moments worth telling (charge,
// each fifth of a charge, full, stored, launch, land, cancel) become `Cue`
// messages. The cues restart the HUD's pulse and play the spring sounds; the fragments raise
// dust at the feet on a launch and a landing.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "client/hud/play_rows.hpp"
#include "client/sound/sound_ids.hpp"
#include "engine/app.hpp"
#include "voxel_core/movement/step.hpp"

namespace game::client_net {
struct PredictedPlayer;
}

namespace client::spring_feedback {

enum CueKind : std::uint8_t { CHARGE = 0, TICK = 1, READY = 2, STORED = 3, LAUNCH = 4, LAND = 5, CANCEL = 6 };

inline constexpr std::uint8_t FULL_CHARGE = 48;

// Message.
struct Cue {
    float strength = 0.0f;  // 0..1; for the charge cues the charge over 48
    std::array<float, 3> position{};
    std::uint8_t kind = 0;
    std::uint8_t tick = 0;  // for TICK: the fifth of the charge reached
    friend bool operator==(const Cue&, const Cue&) = default;
};

// The spring word: the charge byte (16..23: the charge under way or kept for a later release),
// the stored charge (24..31: the charge that would leave, or left, with a leap) and the armed bit.
inline constexpr std::uint32_t SPRING_ARMED = 1u;
inline constexpr std::uint32_t spring_word(std::uint8_t charge, std::uint8_t stored, bool armed) {
    return (std::uint32_t{charge} << 16) | (std::uint32_t{stored} << 24) | (armed ? SPRING_ARMED : 0u);
}
inline constexpr std::uint8_t word_charge(std::uint32_t w) { return static_cast<std::uint8_t>(w >> 16); }
inline constexpr std::uint8_t word_stored(std::uint32_t w) { return static_cast<std::uint8_t>(w >> 24); }
inline constexpr bool word_armed(std::uint32_t w) { return (w & SPRING_ARMED) != 0; }

// The own player's movement as the cues read it.
struct MovementState {
    std::uint32_t tick = 0;
    voxel_core::movement::Vec3f pos;
    voxel_core::movement::Vec3f vel;
    float landing_speed = 0.0f;  // the vertical speed of the tick before, for a landing
    std::uint32_t spring = 0;
    bool grounded = false;
    bool charge_cue = false;      // Space holds a charge under way
    bool landing_source = false;  // a landing reads the remembered vertical speed, not landing_speed
    bool blocked = false;         // flying, swimming or in a boat: the boots are off
};

// The movement state of the newest predicted tick. The charge byte is the movement's charge
// (kept in the air after a release); the stored charge is that charge, or the leap's charge
// while a leap is under way; the word is armed while Space holds a charge or a leap flies.
MovementState movement_state_of(const game::client_net::PredictedPlayer& p);

// The comparison of one tick with the one seen before.
class SpringCues {
public:
    // Input is blocked: a charge under way is cancelled, a leap under way has no landing, and the
    // next accepted frame starts over.
    void block(std::vector<Cue>& out);
    void step(const MovementState& m, std::vector<Cue>& out);

private:
    struct Seen {
        std::uint32_t tick = 0;
        voxel_core::movement::Vec3f pos;
        float vy = 0.0f;
        std::uint32_t spring = 0;
        bool grounded = false;
    };
    void write(std::vector<Cue>& out, std::uint8_t kind, float strength, std::uint8_t tick = 0) const;
    Seen last_;
    std::uint8_t announced_ = 0;
    bool launched_ = false;
    bool initialised_ = false;
};

// The producer: writes the cues of the newest movement tick, once per tick.
class SpringBootsStep {
public:
    void operator()(engine::World& w);

private:
    hud::rows::FocusWatch focus_;
    SpringCues cues_;
    std::vector<Cue> out_;
};

// Restarts the HUD's pulse with each new cue and runs it down. The dust that a launch or a
// landing raises at the feet belongs to the fragments, which read the same cues.
void apply_spring_pulse(engine::World& w);

// The one cue of the frame that is heard goes to the sound engine's requests, not spatial.
void spring_cue_sounds(engine::World& w);

// The sound a cue asks for.
struct SpringSound {
    sound::SoundId id = 0;
    float gain_db = 0.0f;
    float pitch = 1.0f;
    std::uint8_t priority = 0;
};
SpringSound spring_sound(const Cue& cue);
// The one cue of a frame that is heard: the highest priority, the later of equals.
std::optional<Cue> heard_cue(std::span<const Cue> cues);

struct SpringFeedbackPlugin {
    std::string_view name() const { return "client::spring_feedback::SpringFeedbackPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::spring_feedback
