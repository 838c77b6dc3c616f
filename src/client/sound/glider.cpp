/*
 * Turns the own player's predicted glider state into one-shot cues and a current airspeed. Two
 * chained systems share the GliderSound resource: the first compares the new state with the one
 * seen before and marks a cue, the second refreshes gliding and airspeed and pushes the marked cue
 * as a SoundRequest. Both run before the ambience update, so it finds this frame's values. Being
 * out of play clears the resource.
 */
#include "client/sound/glider.hpp"

#include <cmath>

#include "client/shell/flow_types.hpp"
#include "client/sound/plugin.hpp"
#include "engine/state.hpp"
#include "game/client_net/prediction.hpp"
#include "voxel_core/movement/step.hpp"

namespace client::sound::glider {

void track_glider(GliderSound& g, const GliderState& s) {
    const auto before = g.previous;
    // Stored before the early returns, so the next call compares with this state even after a
    // reset or teleport.
    g.previous = GliderSound::Seen{s.seq, s.position, s.glider};
    if (!before || s.seq == before->seq) return;
    const float dx = s.position[0] - before->position[0], dy = s.position[1] - before->position[1],
                dz = s.position[2] - before->position[2];
    // The distance is squared, so the limit is 4 units between two seen states: a move of (3, 3,
    // 0) gives 18 and counts as a teleport, (2, 3, 0) gives 13 and does not.
    if (s.seq < before->seq || dx * dx + dy * dy + dz * dz > 16.0F) {
        g.cue_pending = false;  // a reset or a teleport makes no cue
        return;
    }
    if (s.glider != before->glider && s.glider != s.glider_known) {
        g.cue_pending = true;
        // Glider 1 gives 112 - 1 = 111, which is DEPLOY, and glider 0 gives FOLD itself, so the
        // two ids must stay adjacent in this order.
        g.cue = static_cast<SoundId>(FOLD - s.glider);
    }
}

void play_glider_cue(GliderSound& g, const GliderState& s, const SoundBank& bank, SoundRng& rng, SoundRequests& requests) {
    g.gliding = s.glider == 1 && (s.flags & 0x0F) == 0;
    g.airspeed = g.gliding ? std::sqrt(s.velocity[0] * s.velocity[0] + s.velocity[1] * s.velocity[1] + s.velocity[2] * s.velocity[2])
                           : 0.0F;
    if (!g.cue_pending) return;
    // Cleared whether or not the push succeeds, so a refused cue is not tried again on later
    // frames.
    g.cue_pending = false;
    SoundRequest r;
    r.time = bank.clock();
    r.gain_db = g.cue == DEPLOY ? DEPLOY_DB : FOLD_DB;
    r.seed = rng.next();
    r.speed = CUE_RATE;
    r.sound = g.cue;
    r.bank_category = CUE_CATEGORY;
    r.tier = 0;  // the own player's: refused only at 4096
    (void)requests.push(r);  // a full list counts it
}

namespace {

// In play: the playing screen where the app has one.
bool in_play(const engine::World& w) {
    const auto* screen = w.get_resource<engine::State<shell::Screen>>();
    return screen == nullptr || screen->current == shell::Screen::Playing;
}

std::optional<GliderState> own_state(const engine::World& w) {
    const auto* p = w.get_resource<game::client_net::PredictedPlayer>();
    if (p == nullptr) return std::nullopt;
    const auto& c = p->current;
    return GliderState{p->seq,
                       {c.pos.x, c.pos.y, c.pos.z},
                       {c.vel.x, c.vel.y, c.vel.z},
                       static_cast<std::uint8_t>(c.glider_open ? 1 : 0),
                       static_cast<std::uint8_t>(p->previous.glider_open ? 1 : 0),
                       voxel_core::movement::pack_flags(c)};
}

void track_glider_system(engine::World& w) {
    GliderSound& g = w.resource_mut<GliderSound>();
    if (!in_play(w)) {
        g = GliderSound{};
        return;
    }
    if (const auto s = own_state(w)) track_glider(g, *s);
}

void play_glider_cue_system(engine::World& w) {
    GliderSound& g = w.resource_mut<GliderSound>();
    const auto s = own_state(w);
    if (!in_play(w) || !s) {
        // In play but without a predicted player, the last seen state and a pending cue are kept.
        if (!in_play(w)) g = GliderSound{};
        g.gliding = false;
        return;
    }
    play_glider_cue(g, *s, w.resource<SoundBank>(), w.resource_mut<SoundRng>(), w.resource_mut<SoundRequests>());
}

}  // namespace

void GliderSoundPlugin::build(engine::App& app) const {
    if (!app.world().has_resource<GliderSound>()) app.insert_resource(GliderSound{});
    app.add_systems(engine::Update, engine::chain(engine::system("client::sound::glider::track_glider", track_glider_system),
                                                  engine::system("client::sound::glider::play_glider_cue", play_glider_cue_system))
                                        .before("client::sound::update_ambience")
                                        .in_set(SOUND_SOURCES));
}

}  // namespace client::sound::glider
