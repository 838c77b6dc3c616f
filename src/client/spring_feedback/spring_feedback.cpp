/*
 * Watches the own player's predicted movement and turns its changes into short cues for the HUD
 * and the sound. SpringBootsStep reduces the prediction to a MovementState and gives it to
 * SpringCues, which remembers the last state and finds each moment by comparing the two. The cues
 * travel as world messages: the HUD pulse takes the last one of the frame, while the sound takes
 * the one with the highest priority. Both readers are ordered after the producer, so a cue is seen
 * and heard in the frame that made it.
 */
#include "client/spring_feedback/spring_feedback.hpp"

#include <algorithm>

#include "client/hud/spring_boots.hpp"
#include "client/sound/bank.hpp"
#include "client/sound/plugin.hpp"
#include "client/sound/voices.hpp"
#include "engine/conditions.hpp"
#include "client/ui/upkeep.hpp"
#include "engine/time.hpp"
#include "game/client_net/prediction.hpp"

namespace client::spring_feedback {

namespace {

using voxel_core::movement::MoveState;

// The sound bank's category of the spring sounds.
constexpr std::uint8_t SPRING_SOUND_CATEGORY = 3;

float charge_share(std::uint8_t c) { return static_cast<float>(std::min(c, FULL_CHARGE)) / FULL_CHARGE; }

// Integer division makes the steps start at charges 10, 20, 29, 39 and 48: 9 gives 45 / 48 = 0 and
// 10 gives 50 / 48 = 1.
int fifth(std::uint8_t c) { return 5 * int{c} / FULL_CHARGE; }

float dist2(const voxel_core::movement::Vec3f& a, const voxel_core::movement::Vec3f& b) {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

// A leap under way: armed with nothing building. The charge it took left by the launch.
bool leap_word(std::uint32_t w) { return word_armed(w) && !(w & (0xffu << 16)) && word_stored(w) != 0; }

}  // namespace

MovementState movement_state_of(const game::client_net::PredictedPlayer& p) {
    const MoveState& s = p.current;
    MovementState m;
    m.tick = p.seq;
    m.pos = s.pos;
    m.vel = s.vel;
    // Taken from the tick just before, as the remembered state may be several ticks old when a
    // frame covers more than one.
    m.landing_speed = p.previous.vel.y;
    const bool building = s.spring_held && s.spring_charge > 0;
    // A charge of 20 gives charge 20 and stored 20, armed only while held. A leap that took 48
    // gives charge 0, stored 48 and armed, which is how the cues tell a leap from a charge.
    const std::uint8_t stored = s.spring_charge > 0 ? s.spring_charge : (s.spring_leap ? s.spring_launch_charge : 0);
    m.spring = spring_word(s.spring_charge, stored, building || (s.spring_leap && s.spring_launch_charge > 0));
    m.grounded = s.grounded;
    m.charge_cue = building;
    m.landing_source = false;
    m.blocked = s.flying || s.swimming || s.in_boat;
    return m;
}

// Uses the position in `last_`, so step must store the new state before it writes a cue.
void SpringCues::write(std::vector<Cue>& out, std::uint8_t kind, float strength, std::uint8_t tick) const {
    out.push_back(Cue{strength, {last_.pos.x, last_.pos.y, last_.pos.z}, kind, tick});
}

void SpringCues::block(std::vector<Cue>& out) {
    // Clearing `initialised_` below makes repeated blocked frames write a single cancel. A leap
    // has a charge byte of 0 and so ends silently.
    if (initialised_ && word_charge(last_.spring) != 0) write(out, CANCEL, charge_share(word_charge(last_.spring)));
    initialised_ = false;
    announced_ = 0;
    // The leap is no longer followed: the ground met after the stretch is not its landing.
    launched_ = false;
}

void SpringCues::step(const MovementState& m, std::vector<Cue>& out) {
    if (m.blocked) {
        block(out);
        return;
    }
    const Seen prev = last_;
    const bool first = !initialised_;
    last_ = {m.tick, m.pos, m.vel.y, m.spring, m.grounded};
    initialised_ = true;
    const std::uint8_t c = word_charge(m.spring);
    // With nothing to compare, a charge already present counts as announced: first seen at 30, it
    // next ticks at 39.
    if (first) {
        announced_ = std::min(c, FULL_CHARGE);
        return;
    }
    // Several frames can show the same tick; comparing it again could repeat its cues.
    if (m.tick == prev.tick) return;
    // A tick that went backwards or a move of more than 4 units (16 squared) is a break in the
    // movement, not a leap or a landing, so only the bookkeeping restarts.
    if (m.tick < prev.tick || dist2(prev.pos, m.pos) > 16.0f) {
        announced_ = std::min(c, FULL_CHARGE);
        launched_ = false;
        return;
    }
    bool landed = false;
    // Only a leap that gave a launch cue gets a landing cue; ordinary jumps and falls stay silent.
    // A vertical speed of -12 gives strength 0.5, and -24 or faster gives 1.
    if (m.grounded && !prev.grounded && launched_) {
        launched_ = false;
        const float v = m.landing_source ? prev.vy : m.landing_speed;
        write(out, LAND, std::clamp(v / -24.0f, 0.0f, 1.0f));
        landed = true;
    }
    const std::uint8_t stored = word_stored(m.spring), prev_stored = word_stored(prev.spring);
    // The charge must be 0 here, so walking off an edge while still charging is no launch.
    if (!landed && !m.grounded && prev.grounded && stored != 0 && word_armed(m.spring) && c == 0) {
        launched_ = true;
        write(out, LAUNCH, static_cast<float>(stored) / FULL_CHARGE);
        announced_ = 0;
        return;
    }
    if (c > 0 || prev_stored == 0) {
        if (c == 0) {
            announced_ = 0;
            return;
        }
        const float level = charge_share(c);
        if (m.charge_cue && (!word_armed(prev.spring) || prev_stored == 0)) write(out, CHARGE, level);
        // The hold ended but the charge is kept. Raising `announced_` before returning stops a
        // later hold from telling the same fifths again.
        if (!m.charge_cue && word_armed(prev.spring)) {
            write(out, STORED, level);
            announced_ = std::max(announced_, c);
            return;
        }
        const std::uint8_t b = announced_;
        // READY is tested first and so replaces the fifth tick. A jump over several steps gives
        // one cue: from 9 to 21 writes a single TICK with value 2.
        if (c >= FULL_CHARGE && b < FULL_CHARGE)
            write(out, READY, 1.0f);
        else if (fifth(c) > fifth(b))
            write(out, TICK, level, static_cast<std::uint8_t>(fifth(c)));
        // Never lowered while a charge remains, so a charge that dips and recovers does not tick
        // twice.
        announced_ = std::max(b, c);
        return;
    }
    // The stored charge is gone with nothing building. A charge that left with a leap, or is
    // leaving with one now, was spent, not cancelled.
    if (!leap_word(prev.spring) && !leap_word(m.spring)) write(out, CANCEL, charge_share(prev_stored));
    announced_ = 0;
}

void SpringBootsStep::operator()(engine::World& w) {
    // Updated on every frame, also without a player, so the watch does not miss a change of focus.
    const bool focused = focus_.update(w);
    out_.clear();
    const auto* own = w.get_resource<game::client_net::PredictedPlayer>();
    if (!own || !hud::rows::hud_gate_open(w, focused))
        cues_.block(out_);
    else
        cues_.step(movement_state_of(*own), out_);
    for (const Cue& c : out_) w.send(c);
}

void apply_spring_pulse(engine::World& w) {
    auto& pulse = w.resource_mut<hud::spring_boots::Pulse>();
    const float dt = w.has_resource<engine::Time>() ? static_cast<float>(w.resource<engine::Time>().delta_secs()) : 0.0f;
    // The old pulse runs down before new cues are read, so a fresh one starts with its full time.
    pulse.remaining = std::max(pulse.remaining - dt, 0.0f);
    for (const Cue& c : w.read<Cue>()) pulse = {hud::spring_boots::PULSE_SECS, c.strength, c.kind, c.tick};
}

void spring_cue_sounds(engine::World& w) {
    std::vector<Cue> cues;
    for (const Cue& c : w.read<Cue>()) cues.push_back(c);
    const std::optional<Cue> heard = heard_cue(cues);
    if (!heard) return;
    const SpringSound s = spring_sound(*heard);
    sound::SoundRequest r;
    r.position = std::nullopt;
    // Without a bank or a generator the request still goes out, with time 0 or seed 0.
    r.time = w.has_resource<sound::SoundBank>() ? w.resource<sound::SoundBank>().clock() : 0.0;
    r.gain_db = s.gain_db;
    r.seed = w.has_resource<sound::SoundRng>() ? w.resource_mut<sound::SoundRng>().next() : 0;
    r.group = 0;
    r.cutoff_hz = 20000.0F;
    r.speed = s.pitch;
    r.sound = s.id;
    r.bank_category = SPRING_SOUND_CATEGORY;
    r.tier = 0;  // the own player's: refused only above 4095 queued, and then counted
    (void)w.resource_mut<sound::SoundRequests>().push(r);
}

SpringSound spring_sound(const Cue& cue) {
    const float s = std::clamp(cue.strength, 0.0f, 1.0f);
    // The result is dereferenced at once, so every name used below has to exist in the sound
    // table.
    const auto id = [](std::string_view name) { return *sound::sound_id(name); };
    switch (cue.kind) {
        case CHARGE: return {id("spring.charge"), -13.0f, 1.0f, 0};
        case TICK: {
            // The cap keeps the priority at 6 or less, below READY's 7. A tick of 2 plays at pitch
            // 1.04 with priority 3.
            const std::uint8_t t = std::min<std::uint8_t>(cue.tick, 5);
            return {id("spring.tick"), -16.0f, 0.9f + 0.07f * t, static_cast<std::uint8_t>(1 + t)};
        }
        case READY: return {id("spring.ready"), -10.0f, 1.0f, 7};
        case STORED: return {id("spring.stored"), -12.0f, 1.0f, 9};
        // Stronger leaps sound louder and lower: strength 0 gives -10 dB at pitch 1.08, strength 1
        // gives -7 dB at 0.92. Landings follow the same pattern more quietly.
        case LAUNCH: return {id("spring.launch"), 3.0f * s - 10.0f, 1.08f - 0.16f * s, 11};
        case LAND: return {id("spring.land"), 3.0f * s - 15.0f, 1.0f - 0.12f * s, 10};
        default: return {id("spring.cancel"), -16.0f, 1.0f, 8};
    }
}

// An empty span gives no cue. When a landing and a new charge fall in one step, the landing is
// heard, 10 against 0.
std::optional<Cue> heard_cue(std::span<const Cue> cues) {
    std::optional<Cue> best;
    for (const Cue& c : cues)
        if (!best || spring_sound(c).priority >= spring_sound(*best).priority) best = c;
    return best;
}

void SpringFeedbackPlugin::build(engine::App& app) const {
    using engine::system;
    app.add_message<Cue>();
    if (!app.world().has_resource<hud::spring_boots::Pulse>()) app.insert_resource(hud::spring_boots::Pulse{});
    // The cues compare the newest predicted tick, once a frame after the fixed steps; the pulse
    // follows them before the HUD reads it, and the sound engine hears one of them.
    app.add_systems(engine::Update, engine::chain(system("client::spring_feedback::spring_boots_step", SpringBootsStep{}),
                                                  system("client::spring_feedback::apply_spring_pulse", apply_spring_pulse))
                                        .before(ui::UI_SET));
    // The condition guards the system's unconditional use of SoundRequests; without that resource
    // the cues still drive the HUD.
    app.add_systems(engine::Update, system("client::spring_feedback::spring_cue_sounds", spring_cue_sounds)
                                        .after("client::spring_feedback::spring_boots_step")
                                        .in_set(sound::SOUND_SOURCES)
                                        .run_if(engine::resource_exists<sound::SoundRequests>()));
}

}  // namespace client::spring_feedback
