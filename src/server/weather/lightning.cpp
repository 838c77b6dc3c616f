/*
 * Draws the lightning strikes of each completed weather step, finds what they hit and applies the
 * result. run_lightning drives it: new strikes join a list sorted by due tick, due ones get a
 * snapshot of the ground and players around them, and a pool task picks the target from that
 * snapshot. Finished strikes are then taken in order from the front of the in-flight list; they
 * throw a player or try to light a fire, and nearby clients are told. The Lightning resource holds
 * both lists and the counters between calls.
 */
#include "server/weather/lightning.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "base/bytes.hpp"
#include "base/numeric.hpp"
#include "game/protocol/messages.hpp"
#include "game/protocol/weather.hpp"
#include "game/replication/messages.hpp"
#include "server/clock/day_clock.hpp"
#include "server/destruction/breaks.hpp"
#include "server/fluids/state/fluid_sim.hpp"
#include "server/fluids/wire/lookups.hpp"
#include "server/movement/bodies.hpp"
#include "server/players/client_session.hpp"
#include "server/runtime/runner.hpp"
#include "server/runtime/spans.hpp"
#include "server/weather/query.hpp"
#include "server/world/columns.hpp"
#include "server/world/world_rules.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/chunk.hpp"
#include "weather/sample.hpp"

namespace server::world_weather {

namespace wx = weather;
using voxel_core::CHUNK_COLUMNS;
using voxel_core::CHUNK_SIZE;

namespace {

constexpr std::uint64_t LTIE = 0x4C544945;

// Rounds down, so -0.5 belongs to block -1, and saturates where a value does not fit 32 bits.
std::int32_t floor_i32(double v) { return base::saturating_cast<std::int32_t>(std::floor(v)); }

// Mixes the struck block's height and cell into one repeatable number, so a draw between equal
// candidates does not depend on scan order. The cast to 32 bits keeps a negative m from spilling
// into the upper half, where LTIE sits.
std::uint64_t tie_value(std::int32_t h, std::int32_t i, std::int32_t m) {
    return wx::whash_s(wx::whash_s(wx::whash_s(0) ^ wx::whash_halves(std::int64_t{h} - 1, i)) ^
                       (std::uint64_t{static_cast<std::uint32_t>(m)} | (LTIE << 32)));
}

// One possible hit. The height is a column's surface or a player's head, on the same scale, so
// that blocks and players compete directly.
struct Candidate {
    float height = 0.0f;
    float distance = 0.0f;
    std::uint64_t tie = 0;
    StrikeTarget target;
};

// Higher wins, then nearer, then the smaller tie value.
bool better(const Candidate& a, const Candidate& b) {
    if (a.height != b.height) return a.height > b.height;
    if (a.distance != b.distance) return a.distance < b.distance;
    return a.tie < b.tie;
}

// Copies the solid bits out of the chunk, because the task reads them later, while the world may
// already be changing. Uniform chunks need just their kind and no words.
std::shared_ptr<const SolidRows> rows_of(const voxel_core::Chunk& chunk) {
    auto rows = std::make_shared<SolidRows>();
    switch (chunk.solid_kind()) {
        case voxel_core::SolidMaskKind::AllEmpty: rows->kind = 0; break;
        case voxel_core::SolidMaskKind::AllSolid: rows->kind = 1; break;
        case voxel_core::SolidMaskKind::Mixed:
            rows->kind = 2;
            rows->words.assign(chunk.solid_words().begin(), chunk.solid_words().end());
            break;
    }
    return rows;
}

}  // namespace

bool SolidRows::solid(std::uint32_t x, std::uint32_t y, std::uint32_t z) const {
    if (kind != 2) return kind == 1;
    const std::uint32_t cell = voxel_core::cell_index(x, y, z);
    // One bit per cell, 32 to a word: cell 70 is bit 6 of word 2. A cell past the end of the words
    // counts as not solid.
    return cell / 32 < words.size() && ((words[cell / 32] >> (cell % 32)) & 1u) != 0;
}

std::array<std::int32_t, CHUNK_COLUMNS> column_heights(std::span<const std::shared_ptr<const SolidRows>> chunks,
                                                       std::int32_t lowest_layer) {
    std::array<std::int32_t, CHUNK_COLUMNS> heights;
    // A column with nothing solid in it keeps the bottom of the lowest layer as its height.
    heights.fill(voxel_core::chunk_origin(lowest_layer));
    std::array<bool, CHUNK_COLUMNS> set{};
    std::size_t done = 0;
    // From the top layer down, so the first solid block met in a column is its highest, and the
    // scan can stop once every column has one. The chunk pointers must not be null.
    for (std::size_t c = chunks.size(); c-- > 0 && done < CHUNK_COLUMNS;) {
        const SolidRows& rows = *chunks[c];
        if (rows.kind == 0) continue;
        for (std::int32_t y = CHUNK_SIZE - 1; y >= 0 && done < CHUNK_COLUMNS; --y) {
            for (std::uint32_t i = 0; i < CHUNK_COLUMNS; ++i) {
                if (set[i] || !rows.solid(i % CHUNK_SIZE, static_cast<std::uint32_t>(y), i / CHUNK_SIZE)) continue;
                set[i] = true;
                // The height is the first free level above the block: in a layer that starts at
                // 64, a solid block at local y 5 gives 70.
                heights[i] = voxel_core::chunk_origin(lowest_layer + static_cast<std::int32_t>(c)) + y + 1;
                ++done;
            }
        }
    }
    return heights;
}

// Works on the snapshot alone and touches no world data, which is what lets it run on a pool
// thread. The result is empty when nothing in reach qualifies.
std::optional<StrikeTarget> resolve_strike(const StrikeInput& in) {
    std::vector<std::pair<const StrikeColumn*, std::array<std::int32_t, CHUNK_COLUMNS>>> maps;
    for (const StrikeColumn& c : in.columns) maps.emplace_back(&c, column_heights(c.layers, LOWEST_LAYER));
    // Empty for a column outside the snapshot, so ground that was not loaded is never offered as a
    // target.
    const auto height_at = [&](std::int32_t i, std::int32_t m) -> std::optional<std::int32_t> {
        const std::int32_t cx = voxel_core::chunk_coord_of(i), cz = voxel_core::chunk_coord_of(m);
        for (const auto& [column, map] : maps)
            if (column->cx == cx && column->cz == cz)
                return map[voxel_core::column_index(static_cast<std::uint32_t>(voxel_core::local_coord_of(i)),
                                                    static_cast<std::uint32_t>(voxel_core::local_coord_of(m)))];
        return std::nullopt;
    };
    std::optional<Candidate> best;
    const auto offer = [&](const Candidate& c) {
        if (!best || better(c, *best)) best = c;
    };
    const std::int32_t i0 = floor_i32(in.x - STRIKE_REACH_M), i1 = base::saturating_cast<std::int32_t>(std::ceil(in.x + STRIKE_REACH_M));
    const std::int32_t m0 = floor_i32(in.z - STRIKE_REACH_M), m1 = base::saturating_cast<std::int32_t>(std::ceil(in.z + STRIKE_REACH_M));
    for (std::int32_t i = i0; i < i1; ++i) {
        for (std::int32_t m = m0; m < m1; ++m) {
            // Distance is measured to the centre of the cell; the square of cells scanned is cut
            // down to a circle by the test below.
            const double dx = i + 0.5 - in.x, dz = m + 0.5 - in.z;
            const double d = std::sqrt(dx * dx + dz * dz);
            if (d > STRIKE_REACH_M) continue;
            const auto h = height_at(i, m);
            if (!h || *h < -63) continue;
            // The height is the free level above the surface, so the struck block itself lies one
            // lower.
            offer({static_cast<float>(*h), static_cast<float>(d), tie_value(*h, i, m), StrikeTarget{i, *h - 1, m, {}}});
        }
    }
    for (const StrikePlayer& p : in.players) {
        const std::int32_t px = floor_i32(p.x), py = floor_i32(p.y), pz = floor_i32(p.z);
        const auto g = height_at(px, pz);
        if (!g || *g < -63) continue;
        const double dx = static_cast<double>(p.x) - in.x, dz = static_cast<double>(p.z) - in.z;
        const double d = std::sqrt(dx * dx + dz * dz);
        // A player's y is the head here. With feet at 70 the head is at 71.8: over ground at 70 it
        // is offered and beats a surface at 71, but under a roof with its top at 80 it is passed
        // over as covered.
        if (d > STRIKE_REACH_M || !(p.y >= static_cast<float>(*g))) continue;
        // tie_value takes off one from the height it is given, so py + 1 makes it hash the
        // player's own cell, as it does with a block.
        offer({p.y, static_cast<float>(d), tie_value(py + 1, px, pz), StrikeTarget{px, py, pz, p.entity}});
    }
    if (!best) return std::nullopt;
    return best->target;
}

bool strike_fire_cell_open(const world::World& blocks, const fluids::FluidSim* fluid, voxel_core::BlockPos cell) {
    const auto block = blocks.block_at(cell);
    // The lake and sea water the fluid world does not hold yet is water too: the break queue
    // refuses fire there, so an ignition counted over it would be a fire that never was.
    return block && *block == voxel_core::blocks::AIR && fluids::fluid_mass_in(fluid, blocks, cell) == 0;
}

// The fields take 4 + 4 + 2 + 2 + 4 = 16 bytes, which fills the array exactly. The copy below has
// no bound of its own, so a wider field needs a larger array.
std::array<std::uint8_t, 16> strike_bytes(std::int32_t x, std::int32_t z, std::int16_t y, std::uint16_t storm,
                                          std::uint64_t due) {
    base::ByteWriter w;
    w.i32(x);
    w.i32(z);
    w.i16(y);
    w.u16(storm);
    // The low bits: a client's thunder waits for them by wrapping differences.
    w.u32(static_cast<std::uint32_t>(due));
    std::array<std::uint8_t, 16> out{};
    std::copy(w.data().begin(), w.data().end(), out.begin());
    return out;
}

namespace {

void draw_strikes(Lightning& lightning, const WeatherSim& sim, std::uint32_t seed, std::uint64_t now) {
    // Each completed step is drawn once, however many updates pass before the next one completes.
    if (!sim.last_completed || lightning.seen_step == sim.last_completed) return;
    const std::uint32_t k = *sim.last_completed;
    // A step lower than the last one seen means the count went back, so strikes waiting by the old
    // count are dropped.
    if (lightning.seen_step && k < *lightning.seen_step) lightning.pending.clear();
    lightning.seen_step = k;
    std::vector<wx::StrikePoint> points;
    std::vector<std::uint16_t> ids;
    for (const wx::Storm& storm : sim.storms) {
        const wx::StormLife life = wx::storm_life(storm.age, storm.hold);
        if (life.phase == wx::StormPhase::Dead) continue;
        // The phase is worked out afresh from age and hold and set on a copy, as the simulation's
        // own storm is read-only here.
        wx::Storm phased = storm;
        phased.phase = static_cast<std::uint8_t>(life.phase);
        wx::storm_strikes(seed, phased, k, wx::storm_radius(storm.strength, storm.age), points);
        // Points pile up over the storms, and growing ids to the same length gives the new tail
        // this storm's id. With 3 points before and 2 added, ids 3 and 4 are this storm's, so
        // ids[i] stays paired with points[i].
        ids.resize(points.size(), storm.id);
    }
    // The laboratory storm takes the same path as a mature storm of full strength, but with its
    // own radius, and it still strikes in step until_k itself.
    if (lightning.dev_storm && lightning.dev_storm->until_k >= k) {
        const DevStorm& dev = *lightning.dev_storm;
        wx::Storm lab;
        lab.x = dev.x;
        lab.z = dev.z;
        lab.strength = 1.0f;
        lab.thunder = 1;
        lab.phase = static_cast<std::uint8_t>(wx::StormPhase::Mature);
        lab.id = wx::DEV_STORM_ID;
        wx::storm_strikes(seed, lab, k, dev.radius, points);
        ids.resize(points.size(), wx::DEV_STORM_ID);
    }
    for (std::size_t i = 0; i < points.size(); ++i) {
        const std::uint64_t due = wx::TICKS_PER_STEP * k + points[i].tick_offset;
        // Strikes whose tick has gone by are dropped, so a step that completes late does not set
        // off a burst of old ones.
        if (due < now) continue;
        lightning.pending.push_back({points[i].x, points[i].z, due, ids[i]});
    }
    // run_lightning takes strikes from the front and stops at the first future one, so the list
    // must be in due order. The stable sort keeps strikes of the same tick in the order they were
    // added.
    std::stable_sort(lightning.pending.begin(), lightning.pending.end(),
                     [](const PendingStrike& a, const PendingStrike& b) { return a.due < b.due; });
}

StrikeInput gather_strike(engine::World& world, const PendingStrike& s) {
    StrikeInput in;
    in.x = s.x;
    in.z = s.z;
    const auto* blocks = world.get_resource<world::World>();
    // Floor division puts block -1 in chunk -1 and not in chunk 0.
    const auto chunk_col = [](double v) { return base::floor_div<std::int32_t>(floor_i32(v), 32); };
    for (std::int32_t cx = chunk_col(s.x - STRIKE_REACH_M); blocks && cx <= chunk_col(s.x + STRIKE_REACH_M); ++cx) {
        for (std::int32_t cz = chunk_col(s.z - STRIKE_REACH_M); cz <= chunk_col(s.z + STRIKE_REACH_M); ++cz) {
            StrikeColumn column{cx, cz, {}};
            bool loaded = true;
            // One missing layer leaves out the whole column, since the true surface might lie in
            // that layer and the height found would be too low.
            for (std::size_t layer = 0; layer < LAYERS && loaded; ++layer) {
                const auto* chunk = blocks->chunk_at({cx, LOWEST_LAYER + static_cast<std::int32_t>(layer), cz});
                loaded = chunk && chunk->chunk;
                if (loaded) column.layers[layer] = rows_of(*chunk->chunk);
            }
            if (loaded) in.columns.push_back(std::move(column));
        }
    }
    world.query<const game::protocol::PlayerState>().without<movement::Spectator>().each(
        [&](engine::Entity e, const game::protocol::PlayerState& p) {
            const double dx = static_cast<double>(p.pos.x) - s.x, dz = static_cast<double>(p.pos.z) - s.z;
            // The point passed on is 1.8 above the player's position, the head that resolve_strike
            // compares with the ground.
            if (std::sqrt(dx * dx + dz * dz) <= STRIKE_REACH_M) in.players.push_back({e, p.pos.x, p.pos.y + 1.8f, p.pos.z});
        });
    return in;
}

void throw_player(engine::World& world, engine::Entity player, const PendingStrike& s) {
    // The target was chosen from a snapshot, and the player may have left or become a spectator by
    // the time the task is finished.
    if (!world.is_alive(player) || world.get<movement::Spectator>(player)) return;
    auto* state = world.get_mut<game::protocol::PlayerState>(player);
    if (!state) return;
    const float dx = state->pos.x - static_cast<float>(s.x);
    const float dz = state->pos.z - static_cast<float>(s.z);
    const float d = std::sqrt(dx * dx + dz * dz);
    // Within 0.5 m of the strike the direction away from it is unsteady, and at 0 it would divide
    // by zero, so the player is thrown along the view direction.
    float ux = std::sin(state->yaw), uz = std::cos(state->yaw);
    if (d >= 0.5f) {
        ux = dx / d;
        uz = dz / d;
    }
    // Thrown outwards at 8 and upwards at 6: a player 3 m off in x and 4 m in z gets (4.8, 6,
    // 6.4).
    state->vel = {8.0f * ux, 6.0f, 8.0f * uz};
    // The mask 0x5C keeps bits 2, 3, 4 and 6, and 0x80 sets bit 7. In the glider flags this clears
    // GLIDER_OPEN, sets GLIDER_FOLDED and leaves GLIDER_TOGGLE_HELD as it was.
    state->flags = static_cast<std::uint8_t>((state->flags & 0x5C) | 0x80);
    state->stun = 192;
}

void ignite(engine::World& world, Lightning& lightning, const StrikeTarget& t, std::uint64_t due, std::uint64_t now,
            std::uint32_t seed) {
    const auto* blocks = world.get_resource<world::World>();
    if (!blocks) return;
    // The block is read again now, as it may have changed since the snapshot; in a chunk that is
    // no longer loaded nothing is lit.
    const auto block = blocks->block_at({t.x, t.y, t.z});
    if (!block) return;
    const auto& sim = world.resource<WeatherSim>();
    const wx::W w = weather_at(sim, world.resource<WeatherNet>(), static_cast<float>(t.x) + 0.5f,
                               static_cast<float>(t.z) + 0.5f, now);
    // The due tick goes in and not the current one, so a slow task does not change this input; the
    // wetness, though, is that of now.
    const auto fire = wx::strike_ignition(seed, due, t.x, t.y, t.z, *block, w.wet);
    if (!fire) return;
    const voxel_core::BlockPos above{fire->x, fire->y, fire->z};
    if (!strike_fire_cell_open(*blocks, world.get_resource<fluids::FluidSim>(), above)) return;
    auto* queue = world.get_resource_mut<destruction::BreakQueue>();
    const auto kind = destruction::edit_kind_of_code(destruction::CODE_FIRE);
    if (!queue || !kind) return;
    const std::uint32_t level = destruction::break_level_at(world, voxel_core::chunk_pos_of(above));
    // An ignition is counted only when the queue takes the edit.
    if (queue->break_block(above, voxel_core::blocks::FIRE, *kind, world.resource<runtime::SimTick>().value, level)) ++lightning.counters.ignitions;
}

void announce(engine::World& world, Lightning& lightning, std::int32_t x, std::int32_t z, std::int16_t y,
              const PendingStrike& s) {
    const auto bytes = strike_bytes(x, z, y, s.storm, s.due);
    // Receivers are collected first and sent to after the query has ended, so the world is not
    // changed while it is being walked. The distance is horizontal, and a client whose player has
    // no state is passed over.
    std::vector<engine::Entity> near;
    world.query<const players::ClientSession>().each([&](engine::Entity c, const players::ClientSession& session) {
        const auto* p = world.get<game::protocol::PlayerState>(session.player);
        if (!p) return;
        const double dx = static_cast<double>(p->pos.x) - x, dz = static_cast<double>(p->pos.z) - z;
        if (dx * dx + dz * dz <= ANNOUNCE_M * ANNOUNCE_M) near.push_back(c);
    });
    for (engine::Entity c : near) {
        world.send(game::replication::ToClients<game::protocol::weather::Strike>{
            game::replication::SendMode::direct(c), game::protocol::weather::Strike{bytes}});
        ++lightning.counters.sends;
    }
}

}  // namespace

void run_lightning(engine::World& world) {
    const auto started = std::chrono::steady_clock::now();
    const std::uint64_t now = world.resource<clock::WeatherTick>().value;
    const std::uint32_t seed = world.get_resource<CloudSeed>() ? world.resource<CloudSeed>().value : 0;
    auto& lightning = world.resource_mut<Lightning>();
    draw_strikes(lightning, world.resource<WeatherSim>(), seed, now);
    auto& pool = world.resource_mut<engine::TaskPools>().async_compute;
    while (!lightning.pending.empty() && lightning.pending.front().due <= now) {
        const PendingStrike s = lightning.pending.front();
        lightning.pending.erase(lightning.pending.begin());
        StrikeInput input = gather_strike(world, s);
        // With no column loaded there is no task, and the strike ends as a miss. It still goes
        // through the in-flight list, so it keeps its place in the order.
        StrikeInFlight flight{s, std::nullopt};
        if (!input.columns.empty())
            flight.task = pool.spawn([input = std::move(input)] { return resolve_strike(input); });
        world.resource_mut<Lightning>().in_flight.push_back(std::move(flight));
    }
    auto& l = world.resource_mut<Lightning>();
    // An unfinished strike at the front holds back those behind it, so effects and messages keep
    // the due order even when later tasks end first. wait() comes after is_finished(), so the
    // update does not stall on the pool.
    while (!l.in_flight.empty()) {
        StrikeInFlight& front = l.in_flight.front();
        std::optional<StrikeTarget> target;
        if (front.task) {
            if (!front.task->is_finished()) break;
            target = front.task->wait();
        }
        // A copy, because `front` refers to the element that the next line erases.
        const PendingStrike s = front.strike;
        l.in_flight.erase(l.in_flight.begin());
        ++l.counters.strikes;
        // The aimed point, rounded, is what clients are told when nothing was hit, with MISS_Y as
        // the height; a target replaces all three values below.
        std::int32_t bx = base::saturating_cast<std::int32_t>(std::round(s.x));
        std::int32_t bz = base::saturating_cast<std::int32_t>(std::round(s.z));
        std::int16_t by = MISS_Y;
        if (target && target->player) {
            ++l.counters.players;
            throw_player(world, *target->player, s);
        } else if (target) {
            ++l.counters.blocks;
            ignite(world, l, *target, s.due, now, seed);
        } else {
            ++l.counters.far;
        }
        if (target) {
            bx = target->x;
            bz = target->z;
            // Clients take a struck height only within the world's layers: a player struck
            // over the top layer is told as struck at it, so the bolt is still seen and heard.
            by = static_cast<std::int16_t>(std::clamp(target->y, voxel_core::MIN_BLOCK_Y, voxel_core::MAX_BLOCK_Y));
        }
        announce(world, l, bx, bz, by, s);
    }
    if (auto* timings = world.get_resource_mut<runtime::SimTimings>()) {
        // This is the time spent in this call; the work of the pool tasks is not in it.
        const float ms = std::chrono::duration<float, std::milli>(std::chrono::steady_clock::now() - started).count();
        timings->phase_ms[runtime::span_index(runtime::Span::Lightning)].push_back(ms);
    }
}

}  // namespace server::world_weather
