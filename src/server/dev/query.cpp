/*
 * Answers developer calls about blocks, fluids, players, chunks and debris, and can move a player.
 * Each method checks its parameters first, then reads the world's resources and builds a JSON
 * value. Block lookups go through block_at_generated, which fills in absent chunks from the
 * generator in a cache that lives for one call, so asking about a place does not load it. Player
 * methods go through sessions_by_player, which ties a connection entity to its player entity.
 * game_teleport is the method that writes game state, and it does so after its last refusal.
 */
#include "server/dev/query.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>

#include "game/devbridge/registry.hpp"
#include "game/protocol/messages.hpp"
#include "game/replication/tick.hpp"
#include "base/numeric.hpp"
#include "engine/time.hpp"
#include "game/stats.hpp"
#include "platform/process_list.hpp"
#include "server/movement/input_session.hpp"
#include "server/movement/intake.hpp"
#include "server/options/options.hpp"
#include "server/debris/debris.hpp"
#include "server/dev/session_parts.hpp"
#include "server/fluids/metrics_json.hpp"
#include "server/fluids/state/fluid_sim.hpp"
#include "server/players/client_session.hpp"
#include "server/settings/settings_session.hpp"
#include "server/streaming/stream_session.hpp"
#include "server/runtime/runner.hpp"
#include "server/world/columns.hpp"
#include "sim/chunk_colliders.hpp"
#include "sim/physics_world.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/worldgen/chunkgen.hpp"

namespace server::dev {

using game::devbridge::compact_json;
using game::devbridge::INVALID_PARAMS;
using game::devbridge::refuse;
using game::devbridge::REFUSED;
using game::devbridge::require_params_object;
using base::json::Value;

namespace {

// Equals 64 * 64 * 64 cells. Both box methods check it before they start walking, since the work
// grows with each cell and may include generating chunks.
constexpr std::uint64_t REGION_CELL_LIMIT = 262144;
// 640 ticks of 15.625 ms, the tick budget in perf.hpp, span 10 s.
constexpr std::size_t STATUS_TICK_WINDOW = 640;

// Cells of the box the fluid world holds water in; a chunk it does not hold is dry.
std::uint64_t water_cells_in(const fluids::FluidSim* fluid, const Box& box) {
    // Leaves before the triple loop, which would otherwise visit each cell only to add 0.
    if (fluid == nullptr) return 0;
    std::uint64_t n = 0;
    for (std::int32_t y = box.min.y; y <= box.max.y; ++y)
        for (std::int32_t z = box.min.z; z <= box.max.z; ++z)
            for (std::int32_t x = box.min.x; x <= box.max.x; ++x) n += fluid->cells.mass_at({x, y, z}) != 0 ? 1 : 0;
    return n;
}
// Indexed by block id, so the order of the characters is part of the output's meaning.
constexpr std::string_view GLYPHS = ".123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// JSON has no form for NaN or infinity, so those become null.
Value float_or_null(double v) { return std::isfinite(v) ? Value(v) : Value(); }

Value vec3_json(const game::protocol::Vec3& v) {
    Value a = Value::array();
    a.push_back(float_or_null(static_cast<double>(v.x)));
    a.push_back(float_or_null(static_cast<double>(v.y)));
    a.push_back(float_or_null(static_cast<double>(v.z)));
    return a;
}

// An id without a definition still gets a name, so callers need no null check.
std::string_view block_name(voxel_core::BlockId id) {
    const auto* def = voxel_core::block_def(id);
    return def ? def->name : std::string_view("unknown");
}

// Id 0 gives '.', id 10 gives 'A' and id 61 gives 'z'; from 62 on they all share '?', so the
// bounds check must stay ahead of the index.
char glyph_of(voxel_core::BlockId id) { return id < GLYPHS.size() ? GLYPHS[id] : '?'; }

const world::World& block_world(const engine::World& world) { return world.resource<world::World>(); }

// Pairs of (key, value) built in ascending id order, the last of equal keys kept.
Value object_from_pairs(std::vector<std::pair<std::string, Value>> pairs) {
    // The sort has to be stable: equal keys then stay in the order they came in, which decides the
    // pair that is set last.
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Value out = Value::object();
    for (auto& [k, v] : pairs) out.set(k, std::move(v));
    return out;
}

}  // namespace

// Looks in the resident chunks first, because they hold the current blocks, and falls back to the
// generator with the world's own seed and kind. The caller owns the cache and should keep it for a
// whole scan: a thousand cells in one absent chunk then cost one generation instead of a thousand.
voxel_core::BlockId block_at_generated(const world::World& world, GeneratedChunkCache& cache, BlockPos cell) {
    const ChunkPos cp = voxel_core::chunk_pos_of(cell);
    const auto local = voxel_core::local_pos_of(cell);
    if (const auto* loaded = world.chunk_at(cp)) return loaded->chunk->block_at(local);
    auto it = cache.find(cp);
    if (it == cache.end()) {
        // The chunk is put in the cache, not in the world, which is const here; residency and
        // pending requests do not change.
        it = cache.emplace(cp, voxel_core::worldgen::generate_chunk(world.seed, world.generator_kind, cp)).first;
    }
    return it->second.block_at(local);
}

// Lists the connections that have a player, ordered by player id. A session whose player is gone
// or has no PlayerId yet is left out, so the length can be smaller than the number of connections.
std::vector<SessionRef> sessions_by_player(const engine::World& world) {
    std::vector<SessionRef> out;
    // The query is made through a non-const world; the callback itself reads and does not write.
    const_cast<engine::World&>(world).query<const players::ClientSession>().each(
        [&](engine::Entity e, const players::ClientSession& s) {
            // The stored entity may have been removed since the session was made, so it is checked
            // before its components are read.
            if (!world.is_alive(s.player)) return;
            const auto* id = world.get<game::protocol::PlayerId>(s.player);
            if (id) out.push_back(SessionRef{id->value, e, s.player});
        });
    std::stable_sort(out.begin(), out.end(), [](const SessionRef& a, const SessionRef& b) { return a.player_id < b.player_id; });
    return out;
}

MethodResult game_get_block(engine::World& world, const Value& params) {
    auto p = require_params_object(params, {"pos"});
    if (!p) return std::unexpected(p.error());
    auto pos = param_integers(*p, "pos");
    if (!pos) return std::unexpected(pos.error());
    const auto& w = block_world(world);
    GeneratedChunkCache cache;
    const voxel_core::BlockId id = block_at_generated(w, cache, *pos);
    const auto* fluid = world.get_resource<fluids::FluidSim>();
    const std::uint32_t mass = fluid == nullptr ? 0 : fluid->cells.mass_at(*pos);
    Value v = Value::object();
    // Mass is cut into steps of 256 and capped at 15: 1000 gives 3, 4096 would give 16 and is
    // capped to 15, and 200 gives 0 although the cell is wet. Use fluid_mass to tell dry from
    // nearly dry.
    v.set("fluid_level", std::min<std::uint32_t>(mass / 256, 15));
    v.set("fluid_mass", mass);
    v.set("id", id);
    // Tells the caller where the block came from: a resident chunk when true, the generator when
    // false.
    v.set("loaded", w.chunk_at(voxel_core::chunk_pos_of(*pos)) != nullptr);
    v.set("name", block_name(id));
    v.set("solid", voxel_core::block_is_solid(id));
    return v;
}

// Walks the box column by column, so that each (x, z) yields one surface height, and gathers
// totals on the way. The totals cover the whole box even when it is too wide for the per-column
// table.
MethodResult game_fluid_levels(engine::World& world, const Value& params) {
    auto p = require_params_object(params, {"min", "max"});
    if (!p) return std::unexpected(p.error());
    auto box = param_box(*p);
    if (!box) return std::unexpected(box.error());
    if (auto ok = check_box_cell_limit(*box, "region", REGION_CELL_LIMIT); !ok) return std::unexpected(ok.error());
    // Without a fluid world every cell is dry.
    const auto* fluid = world.get_resource<fluids::FluidSim>();
    const auto mass_of = [&](voxel_core::BlockPos c) -> std::uint64_t { return fluid == nullptr ? 0 : fluid->cells.mass_at(c); };
    // Both ends are inclusive, so x from 0 to 31 is 32 wide and still gets columns, while 0 to 32
    // does not. The 64-bit widening keeps the subtraction from overflowing.
    const bool with_columns = std::int64_t{box->max.x} - box->min.x + 1 <= 32 && std::int64_t{box->max.z} - box->min.z + 1 <= 32;
    std::uint64_t total = 0;
    std::uint64_t wet = 0;
    double surface_sum = 0;
    std::uint64_t wet_columns = 0;
    Value rows = Value::array();
    for (std::int32_t z = box->min.z; z <= box->max.z; ++z) {
        Value row = Value::array();
        for (std::int32_t x = box->min.x; x <= box->max.x; ++x) {
            std::optional<double> surface;
            for (std::int32_t y = box->min.y; y <= box->max.y; ++y) {
                const std::uint64_t mass = mass_of({x, y, z});
                total += mass;
                if (mass == 0) continue;
                ++wet;
                // Overwritten as y rises, so the highest wet cell wins and dry gaps below it do
                // not matter. Mass 2048 at y 62 gives 62 + 2048 / 4096 = 62.5.
                surface = static_cast<double>(y) + static_cast<double>(mass) / 4096.0;
            }
            if (surface) {
                surface_sum += *surface;
                ++wet_columns;
            }
            // A dry column gets null instead of being skipped, so an entry's position still gives
            // its x, and the row's position its z.
            if (with_columns) row.push_back(surface ? Value(*surface) : Value(nullptr));
        }
        if (with_columns) rows.push_back(std::move(row));
    }
    // Whole chunks count: the active cells of every fluid chunk the box touches.
    std::uint64_t active = 0;
    // The corners are turned into chunk positions and both ends are visited. A box of one cell
    // therefore reports the active cells of its entire chunk, and the number can exceed the cells
    // in the box.
    if (fluid != nullptr) {
        const ChunkPos lo = voxel_core::chunk_pos_of(box->min);
        const ChunkPos hi = voxel_core::chunk_pos_of(box->max);
        for (std::int32_t y = lo.y; y <= hi.y; ++y) {
            for (std::int32_t x = lo.x; x <= hi.x; ++x) {
                for (std::int32_t z = lo.z; z <= hi.z; ++z) {
                    const auto* c = fluid->cells.find_chunk({x, y, z});
                    if (c != nullptr && c->activity) active += c->activity->active_count;
                }
            }
        }
    }
    Value v = Value::object();
    v.set("active_cells", active);
    const double mean = wet_columns == 0 ? 0.0 : surface_sum / static_cast<double>(wet_columns);
    // The mean is over wet columns only: surfaces 62.5 and 63.5 beside a dry column give 63. With
    // no wet column it is null, since 0 would read as a real height.
    v.set("mean_surface", wet_columns != 0 && std::isfinite(mean) ? Value(mean) : Value(nullptr));
    v.set("total_mass", total);
    v.set("wet_cells", wet);
    if (with_columns) v.set("columns", std::move(rows));
    return v;
}

// Scans the box once, layer by layer from the bottom, and collects block counts, the top solid
// cell of each column and, on request, a text picture. Layers run up in y, rows in z and
// characters in x.
MethodResult game_describe_region(engine::World& world, const Value& params) {
    auto p = require_params_object(params, {"min", "max", "ascii"});
    if (!p) return std::unexpected(p.error());
    auto box = param_box(*p);
    if (!box) return std::unexpected(box.error());
    if (auto ok = check_box_cell_limit(*box, "region", REGION_CELL_LIMIT); !ok) return std::unexpected(ok.error());
    bool ascii = false;
    if (const auto* a = p->find("ascii")) {
        const auto b = a->as_bool();
        // A missing `ascii` means false, but a present value of another type is refused instead of
        // being read as a truth value.
        if (!b) return refuse(INVALID_PARAMS, "`ascii` must be true or false");
        ascii = *b;
    }
    const auto& w = block_world(world);
    GeneratedChunkCache cache;
    // An ordered map, because the pairs made from it below must arrive in ascending id order.
    std::map<voxel_core::BlockId, std::uint64_t> counts;
    std::map<std::pair<std::int32_t, std::int32_t>, std::int32_t> tops;
    Value layers = Value::array();
    for (std::int32_t y = box->min.y; y <= box->max.y; ++y) {
        Value rows = Value::array();
        for (std::int32_t z = box->min.z; z <= box->max.z; ++z) {
            std::string row;
            for (std::int32_t x = box->min.x; x <= box->max.x; ++x) {
                const auto id = block_at_generated(w, cache, {x, y, z});
                ++counts[id];
                // Later layers are higher, so the last write for a column is its topmost solid
                // cell inside the box; solid ground above the box is not seen.
                if (voxel_core::block_is_solid(id)) tops[{x, z}] = y;
                if (ascii) row += glyph_of(id);
            }
            if (ascii) rows.push_back(std::move(row));
        }
        if (ascii) {
            Value layer = Value::object();
            layer.set("rows", std::move(rows));
            layer.set("y", y);
            layers.push_back(std::move(layer));
        }
    }
    std::vector<std::pair<std::string, Value>> count_pairs;
    std::vector<std::pair<std::string, Value>> legend_pairs;
    for (const auto& [id, n] : counts) {
        count_pairs.emplace_back(std::string(block_name(id)), Value(n));
        legend_pairs.emplace_back(std::string(1, glyph_of(id)), Value(block_name(id)));
    }
    // Stays null when the box holds no solid block.
    Value surface;
    if (!tops.empty()) {
        // Compares the column tops, not all solid cells: tops of 60, 64 and 71 give min_y 60 and
        // max_y 71, even if there is stone at y 40. Columns without a solid cell do not take part.
        auto [lo, hi] = std::minmax_element(tops.begin(), tops.end(),
                                            [](const auto& a, const auto& b) { return a.second < b.second; });
        surface = Value::object();
        surface.set("max_y", hi->second);
        surface.set("min_y", lo->second);
    }
    Value v = Value::object();
    v.set("counts", object_from_pairs(std::move(count_pairs)));
    v.set("debris", std::uint64_t{0});
    if (ascii) v.set("layers", std::move(layers));
    v.set("legend", object_from_pairs(std::move(legend_pairs)));
    v.set("surface", std::move(surface));
    v.set("water_cells", water_cells_in(world.get_resource<fluids::FluidSim>(), *box));
    return v;
}

MethodResult server_status(engine::World& world, const Value& params) {
    if (auto p = require_params_object(params, {}); !p) return std::unexpected(p.error());
    const auto& w = block_world(world);
    game::stats::SampleSummary summary;
    // Before the first recorded tick the summary keeps its default values.
    if (const auto* times = world.get_resource<runtime::TickTimes>(); times && !times->tick_ms.empty()) {
        const std::size_t n = std::min(STATUS_TICK_WINDOW, times->tick_ms.size());
        // Copies the newest samples only. With 1000 recorded ticks it starts at index 360, so an
        // old spike drops out of the percentiles.
        std::vector<float> recent(times->tick_ms.end() - static_cast<std::ptrdiff_t>(n), times->tick_ms.end());
        summary = game::stats::summarize_samples(recent);
    }
    const auto* tick = world.get_resource<game::replication::ReplicationTick>();
    Value ms = Value::object();
    ms.set("p50", static_cast<double>(summary.p50));
    ms.set("p99", static_cast<double>(summary.p99));
    Value v = Value::object();
    // Counts sessions that have a live player with an id, not bare connections.
    v.set("clients", static_cast<std::uint64_t>(sessions_by_player(world).size()));
    v.set("generating", static_cast<std::uint64_t>(w.pending_requests.size()));
    v.set("paused", world.resource<runtime::SimControl>().paused);
    v.set("resident", static_cast<std::uint64_t>(w.chunks.size()));
    v.set("sim_tick", world.resource<runtime::SimTick>().value);
    v.set("tick", tick ? tick->value : 0u);
    v.set("tick_ms", std::move(ms));
    return v;
}

MethodResult dev_whoami(engine::World& world, const Value& params) {
    if (auto p = require_params_object(params, {}); !p) return std::unexpected(p.error());
    const auto& options = world.resource<options::ServerConfig>();
    Value v = Value::object();
    v.set("kind", "server");
    // A name or world path that is not configured is reported as null, not as an empty string.
    v.set("name", options.devtools ? Value(*options.devtools) : Value());
    v.set("pid", static_cast<std::uint32_t>(platform::current_pid()));
    v.set("world", options.world ? Value(options.world->string()) : Value());
    return v;
}

MethodResult game_players(engine::World& world, const Value& params) {
    if (auto p = require_params_object(params, {}); !p) return std::unexpected(p.error());
    const auto* real = world.get_resource<engine::RealTime>();
    // Uses the time stamp of the last engine update, or the startup time before the first one; the
    // steady clock is read only when there is no RealTime resource.
    const engine::Instant now = real ? real->last_update().value_or(real->startup()) : std::chrono::steady_clock::now();
    Value out = Value::array();
    for (const SessionRef& s : sessions_by_player(world)) {
        const auto& session = part_of<streaming::StreamSession>(world, s.connection);
        const auto* state = world.get<game::protocol::PlayerState>(s.player);
        Value row = Value::object();
        const auto connected = now - session.connected_at;
        // A connection made after that time stamp would have a negative age, so it is shown as 0.
        row.set("connected_s", connected.count() > 0 ? std::chrono::duration<double>(connected).count() : 0.0);
        row.set("player_id", s.player_id);
        row.set("pos", state ? vec3_json(state->pos) : Value());
        row.set("spectator", part_of<settings::SettingsSession>(world, s.connection).spectator);
        out.push_back(std::move(row));
    }
    return out;
}

MethodResult game_chunk_stats(engine::World& world, const Value& params) {
    if (auto p = require_params_object(params, {}); !p) return std::unexpected(p.error());
    const auto& w = block_world(world);
    std::uint64_t edited = 0;
    // Covers resident chunks only; the count falls when an edited chunk leaves the map.
    for (const auto& [pos, chunk] : w.chunks) edited += chunk.edited ? 1 : 0;
    Value rows = Value::array();
    for (const SessionRef& s : sessions_by_player(world)) {
        const auto& stream = part_of<streaming::StreamSession>(world, s.connection);
        Value row = Value::object();
        row.set("in_flight", static_cast<std::uint64_t>(stream.in_flight.size()));
        row.set("player_id", s.player_id);
        row.set("sent", static_cast<std::uint64_t>(stream.known_chunks.size()));
        rows.push_back(std::move(row));
    }
    Value v = Value::object();
    const auto* colliders = world.get_resource<sim::Colliders>();
    const auto* fluid = world.get_resource<fluids::FluidSim>();
    // Null means that the subsystem is not there, which a 0 would hide; the fluid count below
    // follows the same rule.
    v.set("colliders", colliders ? Value(static_cast<std::uint64_t>(colliders->collider_index.size())) : Value(nullptr));
    v.set("edited", edited);
    v.set("fluid_chunks", fluid ? Value(fluids::fluid_totals(fluid->cells).wet_chunks) : Value(nullptr));
    v.set("pending", static_cast<std::uint64_t>(w.pending_requests.size()));
    v.set("per_client", std::move(rows));
    v.set("pinned", static_cast<std::uint64_t>(w.pinned_chunks.size()));
    v.set("resident", static_cast<std::uint64_t>(w.chunks.size()));
    v.set("tasks", static_cast<std::uint64_t>(w.load_tasks.size()));
    return v;
}

// Lists debris whose centre of mass lies within the radius, boundary included, ordered by id.
MethodResult game_debris_near(engine::World& world, const Value& params) {
    static_cast<void>(world);
    auto p = require_params_object(params, {"pos", "radius"});
    if (!p) return std::unexpected(p.error());
    const auto* pos = p->find("pos");
    if (!pos) return refuse(INVALID_PARAMS, "`pos` must be [x, y, z] numbers");
    const auto* a = pos->as_array();
    // The length is settled before any element is indexed, and the loop stops at the first element
    // that is not a number or does not fit a float.
    bool ok = a && a->size() == 3;
    for (std::size_t i = 0; ok && i < 3; ++i) ok = (*a)[i].is_number() && (*a)[i].as_f32().has_value();
    if (!ok) return refuse(INVALID_PARAMS, "`pos` must be [x, y, z] numbers, got " + compact_json(*pos));
    const auto* radius = p->find("radius");
    const auto r = radius && radius->is_number() ? radius->as_f32() : std::nullopt;
    // Written as a negated comparison so that NaN is refused along with negative values. A radius
    // of 0 is allowed.
    if (!r || !(*r >= 0.0f)) return refuse(INVALID_PARAMS, "`radius` must be a number >= 0 (m)");
    const float c[3] = {*(*a)[0].as_f32(), *(*a)[1].as_f32(), *(*a)[2].as_f32()};
    const auto& physics = world.resource<sim::PhysicsWorld>();
    const std::uint64_t now = world.resource<runtime::SimTick>().value;
    std::vector<std::pair<std::uint32_t, Value>> rows;
    world.each<const debris::Debris>([&](engine::Entity, const debris::Debris& d) {
        const auto com = physics.position(d.body);
        const auto pose = physics.frame_pose(d.body);
        // Debris whose body the physics world cannot place is left out of the list.
        if (!com || !pose) return;
        // Distance is taken from the centre of mass, while the reported pos is the body's frame
        // origin, so a listed pos can lie outside the radius.
        const float dx = com->x - c[0], dy = com->y - c[1], dz = com->z - c[2];
        if (!(dx * dx + dy * dy + dz * dz <= *r * *r)) return;
        const sim::Vec3 vel = *physics.linear_velocity(d.body);
        const sim::Quat q = pose->rotation;
        // The tilt: the angle between the body's up axis and the world's.
        const float up_y = 1.0f - 2.0f * (q.x * q.x + q.z * q.z);
        Value row = Value::object();
        row.set("id", d.id);
        row.set("voxels", static_cast<std::uint64_t>(d.cells.size()));
        Value p = Value::array();
        for (float v : {pose->position.x, pose->position.y, pose->position.z}) p.push_back(Value(static_cast<double>(v)));
        row.set("pos", std::move(p));
        Value rot = Value::array();
        for (float v : {q.x, q.y, q.z, q.w}) rot.push_back(Value(static_cast<double>(v)));
        row.set("rot", std::move(rot));
        // A body turned 90 degrees about x has q.x near 0.7071, so up_y is 1 - 2 * 0.5 = 0 and the
        // tilt is 90. The clamp matters because rounding can push up_y just past 1, where acos
        // gives NaN; the factor turns radians into degrees.
        row.set("tilt_deg", static_cast<double>(std::acos(std::clamp(up_y, -1.0f, 1.0f)) * 57.29578f));
        // Frozen wins when both flags are set.
        row.set("state", d.frozen ? "frozen" : (d.held ? "held" : "awake"));
        // The inner min keeps the unsigned result at 0 when the creation tick is ahead of the
        // current one.
        row.set("age_ticks", now - std::min(now, d.created));
        row.set("speed", static_cast<double>(std::sqrt(vel.x * vel.x + vel.y * vel.y + vel.z * vel.z)));
        // Floor comes before the cast, so -0.5 gives -1; a plain cast would cut it to 0.
        row.set("min_cell_y", static_cast<std::int64_t>(base::saturating_cast<std::int32_t>(std::floor(pose->position.y))));
        rows.emplace_back(d.id, std::move(row));
    });
    std::sort(rows.begin(), rows.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    Value out = Value::array();
    for (auto& [id, row] : rows) out.push_back(std::move(row));
    return out;
}

// Moves a player and resets the motion that belonged to the old place. The refusals come before
// the first write, so a refused call leaves the player as it was.
MethodResult game_teleport(engine::World& world, const Value& params) {
    auto p = require_params_object(params, {"player_id", "pos", "yaw", "pitch"});
    if (!p) return std::unexpected(p.error());
    const auto id = game::devbridge::json_u64(p->find("player_id"));
    // Compared at 64 bits: a larger id is refused here instead of being cut down to some other
    // player's id.
    if (!id || *id > std::numeric_limits<std::uint32_t>::max()) {
        return refuse(INVALID_PARAMS, "`player_id` must be an id from game.players");
    }
    const auto* pos = p->find("pos");
    if (!pos) return refuse(INVALID_PARAMS, "`pos` must be [x, y, z] numbers");
    const auto* a = pos->as_array();
    float xyz[3] = {0.0f, 0.0f, 0.0f};
    bool ok = a && a->size() == 3;
    for (std::size_t i = 0; ok && i < 3; ++i) {
        const auto f = (*a)[i].is_number() ? (*a)[i].as_f32() : std::nullopt;
        ok = f.has_value();
        if (ok) xyz[i] = *f;
    }
    if (!ok) return refuse(INVALID_PARAMS, "`pos` must be [x, y, z] numbers, got " + compact_json(*pos));
    // Floor puts -0.5 in cell -1. Huge coordinates saturate to the ends of the 32-bit range
    // instead of overflowing, and the range check below judges the result.
    const BlockPos cell{base::saturating_cast<std::int32_t>(std::floor(xyz[0])),
                        base::saturating_cast<std::int32_t>(std::floor(xyz[1])),
                        base::saturating_cast<std::int32_t>(std::floor(xyz[2]))};
    if (auto in = check_pos_in_world(cell); !in) return std::unexpected(in.error());
    auto yaw = game::devbridge::read_param(*p, "yaw", " (radians)");
    if (!yaw) return std::unexpected(yaw.error());
    auto pitch = game::devbridge::read_param(*p, "pitch", " (radians)");
    if (!pitch) return std::unexpected(pitch.error());
    const auto sessions = sessions_by_player(world);
    const auto found = std::find_if(sessions.begin(), sessions.end(),
                                    [&](const SessionRef& s) { return s.player_id == *id; });
    if (found == sessions.end()) {
        return refuse(INVALID_PARAMS, "no player " + std::to_string(*id) + "; list them with game.players");
    }
    auto* input = world.get_mut<movement::InputSession>(found->connection);
    // Input lives on the connection entity and state on the player entity. Should both be the same
    // entity, state is left null and the call is refused.
    auto* state = found->connection != found->player ? world.get_mut<game::protocol::PlayerState>(found->player) : nullptr;
    if (!input || !state) return refuse(REFUSED, "player " + std::to_string(*id) + " has no state");

    game::protocol::PlayerInput facing;
    // An angle the caller left out keeps the player's current value, so a position alone does not
    // turn the view.
    facing.yaw = yaw->value_or(state->yaw);
    facing.pitch = pitch->value_or(state->pitch);
    float new_yaw = 0.0f;
    float new_pitch = 0.0f;
    // Angles that are not finite are replaced by 0 for both yaw and pitch; finite ones go through
    // the movement code's own cleaning.
    if (movement::angles_finite(facing)) {
        const auto clean = movement::clean_input(facing);
        new_yaw = clean.yaw;
        new_pitch = clean.pitch;
    }
    while (!input->input_queue.empty()) input->input_queue.pop_front();
    // The queue was emptied first, so that inputs made for the old place are not applied at the
    // new one.
    state->pos = {xyz[0], xyz[1], xyz[2]};
    state->vel = {0.0f, 0.0f, 0.0f};
    state->spring_delay = state->spring_charge = state->spring_launch_charge = state->spring_flags = 0;
    state->glider_heading = 0.0f;
    // Keeps the low five bits, sets 0x40 and clears 0x20 and 0x80: 0xBF becomes 0x5F.
    state->flags = static_cast<std::uint8_t>((state->flags & 0x1fu) | 0x40u);
    state->last_input = input->last_input_seq;
    // Wraps from 255 to 0, so a reader can test whether the counter changed but not which value is
    // later.
    state->teleports = static_cast<std::uint8_t>(state->teleports + 1);
    state->yaw = new_yaw;
    state->pitch = new_pitch;
    Value v = Value::object();
    v.set("ok", true);
    return v;
}

}  // namespace server::dev
