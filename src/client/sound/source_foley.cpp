/*
 * Turns movement samples, edit requests and block placements into sound requests. foley_stride
 * compares a player's sample with the one before and reports what happened between them;
 * emit_foley has the mirror choose sounds for those events and queues them. Remote players are
 * sampled from their buffers and keep their stride in a Foley component, while the local player
 * uses the predicted state and OwnFoley. A second system handles tools and placed blocks, using
 * this run's edit requests to tell the local player's blocks from others'.
 */
#include "client/sound/source_foley.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <variant>
#include <vector>

#include "client/sound/plugin.hpp"
#include "client/sound/source_common.hpp"
#include "engine/time.hpp"
#include "game/client_net/prediction.hpp"
#include "game/mirror/remote.hpp"
#include "game/mirror/session.hpp"
#include "game/mirror/sound_cues.hpp"
#include "game/protocol/messages.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/movement/step.hpp"

namespace client::sound::sources {

namespace {

game::protocol::Vec3 wire(const Vec3& v) { return {v[0], v[1], v[2]}; }
Vec3 ours(const game::protocol::Vec3& v) { return {v.x, v.y, v.z}; }

// Adds `len` to the accumulator; when it reaches `every`, the point of the segment where it did.
std::optional<Vec3> accumulate(float& acc, float len, float every, const Vec3& from, const Vec3& d) {
    const float old = acc;
    acc += len;
    if (!(acc >= every)) return std::nullopt;
    // Keeps the remainder so that spacing stays even across frames. A move that spans several
    // intervals still gives one event: from 0, a move of 4.0 with an interval of 1.5 leaves 1.0.
    acc = std::fmod(acc - every, every);
    // The share of this move needed to reach the interval. With 1.2 stored, a move of 0.6 and an
    // interval of 1.5, t is 0.3 / 0.6 = 0.5, so the event lies halfway along the segment.
    const float t = len > 0.0F ? (every - old) / len : 0.0F;
    return Vec3{from[0] + d[0] * t, from[1] + d[1] * t, from[2] + d[2] * t};
}

void push_foley(SoundRequests& q, const SoundBank& bank, SoundRng& rng, SoundId id, const Vec3& at, float gain_db,
                const FoleySource& source, std::optional<Keyed> keyed) {
    const std::uint32_t seed = rng.next();
    SoundRequest r = plain_request(bank, id, at, gain_db, seed);
    if (!source.positional) r.position.reset();
    r.tier = source.positional ? 1 : 0;  // the own player's may use the list's last places
    r.group = source.player;
    r.velocity = source.velocity;
    r.keyed = keyed;
    (void)q.push(r);  // a full list counts it
}

}  // namespace

// Call it once per new sample, in order, since it measures from the sample stored last. The first
// call has no earlier sample, so it adds no distance and reports no landing or water entry. The
// modes exclude one another: a boat comes before water and water before ground. The accumulators
// of the other modes keep their value until that mode returns.
FoleyEvents foley_stride(Stride& s, const Vec3& p, const Vec3& v, std::uint8_t flags) {
    FoleyEvents e;
    Vec3 d{};
    if (s.has_previous) d = {p[0] - s.previous[0], p[1] - s.previous[1], p[2] - s.previous[2]};
    float h = std::hypot(d[0], d[2]);
    float f = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // A teleport makes no steps; nor does a sample without a position, which would leave every
    // accumulator NaN and the player silent for good.
    if (!(h <= 4.0F) || !std::isfinite(f)) {
        d = {};
        h = 0.0F;
        f = 0.0F;
    }
    const float r = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // Tested before the silent flag, so a boat is heard even when that flag is set.
    if ((flags & IN_BOAT) != 0) {
        e.paddle = accumulate(s.paddle, h, PADDLE_M, s.previous, d);
        const float hs = std::hypot(v[0], v[2]);
        if (hs >= 0.05F) e.hull = hs;
    } else if ((flags & (SILENT_MOVE | IN_WATER)) == IN_WATER) {
        e.stroke = accumulate(s.swim, f, STROKE_M, s.previous, d);
        // Water may already have slowed the player in this sample, so the faster of the two
        // samples stands for the entry speed.
        if (s.has_previous && (s.previous_flags & IN_WATER) == 0) e.entered = std::max(r, s.previous_speed);
    } else if ((flags & (SILENT_MOVE | ON_GROUND)) == ON_GROUND) {
        e.step = accumulate(s.walk, h, STRIDE_M, s.previous, d);
        // The impact speed comes from the sample before, as the vertical speed may already be gone
        // once the player stands. A previous value of -6 gives a landing of 6, while -3 gives
        // none.
        if (s.has_previous && (s.previous_flags & ON_GROUND) == 0 && s.previous_vy <= -4.0F) e.landed = -s.previous_vy;
    }
    s.has_previous = true;
    // Stored even when the move was rejected, so after a teleport the next move is measured from
    // the new place. After a NaN position the next move is rejected too, and the one after that
    // counts again.
    s.previous = p;
    s.previous_vy = v[1];
    s.previous_speed = r;
    s.previous_flags = flags;
    return e;
}

// Copies the events into the mirror's cue form and queues what it picks. A pick whose id has no
// sound is skipped without drawing from the random generator.
void emit_foley(const game::mirror::ClientWorld* world, const FoleyEvents& e, const Vec3& position, const FoleySource& source,
                const SoundBank& bank, SoundRng& rng, SoundRequests& requests) {
    game::mirror::MovementCues cues;
    if (e.step) {
        cues.step = true;
        cues.foot = wire(*e.step);
    }
    cues.landing = e.landed;
    if (e.stroke) cues.swim = wire(*e.stroke);
    cues.splash = e.entered;
    if (e.paddle) cues.paddle = wire(*e.paddle);
    cues.hull = e.hull;
    for (const game::mirror::SoundPick& pick : game::mirror::movement_sound_picks(world, cues, wire(position))) {
        const auto id = sound_id(pick.id);
        if (!id) continue;
        std::optional<Keyed> keyed;
        // A continuous sound is asked for again on each call while the hull moves, so it carries a
        // key built from the player, which tells one player's hull from another's. The one-shots
        // go without a key.
        if (pick.continuous) keyed = Keyed{0.0F, game::mirror::HULL_VOICE_KEY | source.player};
        push_foley(requests, bank, rng, *id, ours(pick.pos), pick.gain_db, source, keyed);
    }
}

namespace {

void play_player_steps(engine::World& w) {
    const auto* real = w.get_resource<engine::RealTime>();
    const std::chrono::nanoseconds now = real != nullptr ? real->elapsed : std::chrono::nanoseconds(0);
    const Vec3 listener = w.resource<Listener>().position;
    const auto* world = w.get_resource<game::mirror::ClientWorld>();
    const SoundBank& bank = w.resource<SoundBank>();
    SoundRng& rng = w.resource_mut<SoundRng>();
    SoundRequests& requests = w.resource_mut<SoundRequests>();
    auto commands = w.commands();
    // Gives remote players their stride state; the query below sees only entities that have it.
    w.query<const game::mirror::RemoteBuffer>().without<Foley>().each(
        [&](engine::Entity e, const game::mirror::RemoteBuffer&) { commands.entity(e).insert(Foley{}); });
    w.query<const game::mirror::RemoteBuffer, Foley>().each(
        [&](engine::Entity e, const game::mirror::RemoteBuffer& buffer, Foley& foley) {
            // Remote players are heard 100 ms behind real time. Without a sample the stride is
            // left as it is, so the next one is measured from the last known position.
            const auto sample = game::mirror::sample_remote_buffer(buffer, now - std::chrono::milliseconds(100));
            if (!sample) return;
            const Vec3 p = ours(sample->pos);
            const Vec3 v = ours(sample->vel);
            // Runs before the range check so that distant players keep their stride up to date.
            // Otherwise one coming back into range would be measured from a stale position.
            const FoleyEvents events = foley_stride(foley.stride, p, v, sample->flags);
            const double dx = p[0] - listener[0], dy = p[1] - listener[1], dz = p[2] - listener[2];
            if (!(std::sqrt(dx * dx + dy * dy + dz * dz) <= FOLEY_RANGE_M)) return;
            emit_foley(world, events, p, FoleySource{~e.index, v, true}, bank, rng, requests);
        });
    if (const auto* own = w.get_resource<game::client_net::PredictedPlayer>()) {
        const auto& s = own->current;
        const Vec3 p{s.pos.x, s.pos.y, s.pos.z};
        const Vec3 v{s.vel.x, s.vel.y, s.vel.z};
        // The predicted state is used without the delay applied to remote players.
        const FoleyEvents events = foley_stride(w.resource_mut<OwnFoley>().stride, p, v, voxel_core::movement::pack_flags(s));
        emit_foley(world, events, p, FoleySource{OWN_PLAYER, v, false}, bank, rng, requests);
    }
}

void play_own_foley(engine::World& w) {
    const SoundBank& bank = w.resource<SoundBank>();
    SoundRng& rng = w.resource_mut<SoundRng>();
    SoundRequests& requests = w.resource_mut<SoundRequests>();
    const FoleySource own{OWN_PLAYER, {}, false};
    std::vector<game::protocol::BlockPos> sets;
    // Has to run before the placements are read, since it fills the list they are matched against.
    for (const game::protocol::EditRequest& r : w.read<game::protocol::EditRequest>()) {
        using namespace game::protocol::edit;
        std::optional<std::string_view> tool;
        std::visit(
            [&]<typename Op>(const Op&) {
                if constexpr (std::is_same_v<Op, Set>) {
                    // Past the cap a position isn't remembered, and that block then sounds as if
                    // someone else had placed it.
                    if (sets.size() < SETS_A_FRAME) sets.push_back(r.pos);
                } else if constexpr (std::is_same_v<Op, Pour>) {
                    tool = "tool.pour";
                } else if constexpr (std::is_same_v<Op, Ignite>) {
                    tool = "tool.ignite";
                } else if constexpr (std::is_same_v<Op, Cannon>) {
                    tool = "tool.cannon";
                } else if constexpr (std::is_same_v<Op, Wreck>) {
                    tool = "tool.wreck";
                }
            },
            r.op);
        if (tool) push_foley(requests, bank, rng, *sound_id(*tool), {}, 0.0F, own, std::nullopt);
    }
    std::size_t placed = 0;
    const SoundId first = *sound_id("place.rock");
    for (const game::mirror::BlockPlaced& b : w.read<game::mirror::BlockPlaced>()) {
        if (placed >= PLACEMENTS_A_FRAME) continue;  // read and dropped
        if (b.block == voxel_core::blocks::AIR || b.block == voxel_core::blocks::FIRE || b.block > 47) continue;
        const voxel_core::BlockDef* def = voxel_core::block_def(b.block);
        if (def == nullptr || def->material == voxel_core::Material::None) continue;
        // Counted after the filters, so silent blocks don't use up the frame's allowance.
        ++placed;
        const Vec3 at{static_cast<float>(b.pos.x) + 0.5F, static_cast<float>(b.pos.y) + 0.5F, static_cast<float>(b.pos.z) + 0.5F};
        // The list lives for one run, so a block counts as the player's own only when its request
        // and its placement are read together.
        const bool mine = std::find(sets.begin(), sets.end(), b.pos) != sets.end();
        // Relies on the placement sounds having consecutive ids in the order of the Material
        // values, with place.rock at value 0. A change to either order has to be made in both.
        const auto id = static_cast<SoundId>(first + static_cast<std::uint8_t>(def->material));
        const std::uint32_t seed = rng.next();
        SoundRequest q = plain_request(bank, id, at, 0.0F, seed);
        if (mine) {
            q.position.reset();
            q.tier = 0;
            q.group = OWN_PLAYER;
        }
        (void)requests.push(q);
    }
}

}  // namespace

void foley_block(engine::App& app) {
    // An OwnFoley that is already there is kept, along with its stride.
    if (!app.world().has_resource<OwnFoley>()) app.insert_resource(OwnFoley{});
    app.add_message<game::protocol::EditRequest>();
    app.add_message<game::mirror::BlockPlaced>();
    // Running after follow_listener means the range check uses the listener's position for this
    // frame.
    app.add_systems(engine::Update, engine::group(engine::system("client::sound::play_player_steps", play_player_steps),
                                                  engine::system("client::sound::play_own_foley", play_own_foley))
                                        .after("client::sound::follow_listener")
                                        .in_set(SOUND_SOURCES));
}

}  // namespace client::sound::sources
