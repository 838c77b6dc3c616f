/*
 * Carries out the developer bridge's commands on a running server: stepping and pausing the
 * simulation, setting the clock, writing blocks, pinning chunks and spawning a test body. Each
 * method checks its parameters before it changes the world and answers with JSON or a refusal.
 * Commands that touch blocks first go through chunk_loaded, which reads a chunk in if need be and
 * pins it. Block edits are then only queued, to be applied by a later tick, whereas clock and
 * pause changes are made at once.
 */
#include "server/dev/control.hpp"

#include <cmath>

#include <fmt/format.h>

#include "game/replication/tick.hpp"
#include "server/debris/debris.hpp"
#include "server/clock/day_clock.hpp"
#include "server/edits/dev_edits.hpp"
#include "server/persistence/level_persistence.hpp"
#include "server/runtime/control.hpp"
#include "server/runtime/runner.hpp"
#include "server/world/columns.hpp"
#include "server/world/sim_levels_dev.hpp"
#include "voxel_core/blocks.hpp"

namespace server::dev {

using game::devbridge::INVALID_PARAMS;
using game::devbridge::refuse;
using game::devbridge::REFUSED;
using game::devbridge::require_params_object;

namespace {

// Falls back to 0 without a replication tick, so callers cannot tell that case from tick 0.
std::uint32_t server_tick(const engine::World& world) {
    const auto* tick = world.get_resource<game::replication::ReplicationTick>();
    return tick ? tick->value : 0;
}

base::json::Value number_or_null(double v) { return std::isfinite(v) ? base::json::Value(v) : base::json::Value(); }

// Pins what the box touches, then queues one dev edit per cell.
MethodResult queue_dev_edits(engine::World& world, const Box& box, BlockChoice choice) {
    const ChunkPos lo = chunk_min(box);
    const ChunkPos hi = chunk_max(box);
    // The chunks come first, in a pass of their own: if one fails to load, no edit of the box has
    // been queued yet. Chunks pinned before the failure stay pinned.
    for (std::int32_t x = lo.x; x <= hi.x; ++x) {
        for (std::int32_t y = lo.y; y <= hi.y; ++y) {
            for (std::int32_t z = lo.z; z <= hi.z; ++z) {
                if (auto ok = chunk_loaded(world, {x, y, z}); !ok) {
                    return refuse(REFUSED, "chunk_load_failed: " + ok.error().message);
                }
            }
        }
    }
    auto& queue = world.resource_mut<edits::DevEdits>().dev_queue;
    // Makes room for the whole box at once; the loops below push exactly one edit per cell, both
    // corners included.
    queue.reserve(queue.size() + box_cells(box));
    for (std::int32_t y = box.min.y; y <= box.max.y; ++y) {
        for (std::int32_t z = box.min.z; z <= box.max.z; ++z) {
            for (std::int32_t x = box.min.x; x <= box.max.x; ++x) {
                queue.push_back(edits::DevEdit{{x, y, z}, !choice.water, choice.id});
            }
        }
    }
    base::json::Value v = base::json::Value::object();
    // The edits are waiting in the queue when this answer is made; at server tick 41 it names 42.
    v.set("apply_tick", static_cast<std::uint32_t>(server_tick(world) + 1u));
    v.set("queued", box_cells(box));
    return v;
}

}  // namespace

// Shared by the status, step, pause and resume answers, so they all have the same shape. The two
// simulation resources are required here, unlike the replication tick.
base::json::Value sim_control_json(const engine::World& world) {
    const auto& control = world.resource<runtime::SimControl>();
    base::json::Value v = base::json::Value::object();
    v.set("paused", control.paused);
    v.set("pending_steps", control.pending_steps);
    v.set("server_tick", server_tick(world));
    v.set("sim_tick", world.resource<runtime::SimTick>().value);
    return v;
}

MethodResult sim_status(engine::World& world, const base::json::Value& params) {
    if (auto p = require_params_object(params, {}); !p) return std::unexpected(p.error());
    return sim_control_json(world);
}

MethodResult sim_step(engine::World& world, const base::json::Value& params) {
    auto p = require_params_object(params, {"ticks"});
    if (!p) return std::unexpected(p.error());
    const auto ticks = game::devbridge::json_u64(p->find("ticks"));
    // The refusal text spells out the upper limit by hand, so it has to follow MAX_STEP_TICKS.
    // Zero is refused as well, since it would pause the simulation without stepping it.
    if (!ticks || *ticks == 0 || *ticks > MAX_STEP_TICKS) {
        return refuse(INVALID_PARAMS, "`ticks` must be an integer in 1..=38400; step longer runs in several calls");
    }
    auto& control = world.resource_mut<runtime::SimControl>();
    // Steps are asked of a paused simulation, so a running one is paused here.
    control.paused = true;
    // Added to what is still waiting, not put in its place: with 10 steps pending at tick 100,
    // asking for 5 leaves 15 and gives target tick 115.
    control.pending_steps += *ticks;
    base::json::Value v = sim_control_json(world);
    v.set("target_tick", world.resource<runtime::SimTick>().value + control.pending_steps);
    return v;
}

MethodResult sim_pause(engine::World& world, const base::json::Value& params) {
    if (auto p = require_params_object(params, {}); !p) return std::unexpected(p.error());
    runtime::pause_simulation(world);
    return sim_control_json(world);
}

MethodResult sim_resume(engine::World& world, const base::json::Value& params) {
    if (auto p = require_params_object(params, {}); !p) return std::unexpected(p.error());
    runtime::resume_simulation(world);
    return sim_control_json(world);
}

// The work and its parameter checks are in the level method; only its error is turned into the
// bridge's form of refusal.
MethodResult sim_levels(engine::World& world, const base::json::Value& params) {
    auto out = world::sim_levels_method(world.resource_mut<world::SimLevels>(), params);
    if (!out) return refuse(out.error().code, out.error().message);
    return std::move(*out);
}

// Called without parameters it only reads the clock. All values are checked before the first is
// stored, so a refused call leaves the clock untouched even if some of its values were good.
MethodResult world_time(engine::World& world, const base::json::Value& params) {
    auto p = require_params_object(params, {"day_fraction", "day_len_s", "paused"});
    if (!p) return std::unexpected(p.error());
    auto fraction = game::devbridge::read_param(*p, "day_fraction", "");
    if (!fraction) return std::unexpected(fraction.error());
    auto length = game::devbridge::read_param(*p, "day_len_s", " (s)");
    if (!length) return std::unexpected(length.error());
    // An optional, so that leaving the parameter out differs from passing false, which lets the
    // clock run again.
    std::optional<bool> paused;
    if (const auto* v = p->find("paused")) {
        paused = v->as_bool();
        if (!paused) return refuse(INVALID_PARAMS, "`paused` must be a bool");
    }
    // Written as the negation of the allowed range, because every comparison with NaN is false and
    // NaN is thus refused too. 0 is allowed, 1 is not.
    if (*fraction && !(**fraction >= 0.0f && **fraction < 1.0f)) return refuse(INVALID_PARAMS, "day_fraction not in 0..1");
    if (*length && !(**length >= 60.0f && **length <= 86400.0f)) {
        return refuse(INVALID_PARAMS, "day_len_s not in 60..=86400");
    }
    auto& clock = world.resource_mut<clock::DayClock>();
    if (*fraction || *length || paused) {
        if (*fraction) clock.day_fraction = static_cast<double>(**fraction);
        if (*length) clock.day_len_s = **length;
        if (paused) clock.paused = *paused;
        // Raised only when a value was given, so plain reads neither mark the clock as changed nor
        // force a save. The save is skipped on a server without level persistence.
        clock.changed = true;
        if (auto* level = world.get_resource_mut<persistence::LevelPersistence>()) level->force_save = true;
    }
    base::json::Value v = base::json::Value::object();
    v.set("day_fraction", number_or_null(clock.day_fraction));
    v.set("day_len_s", number_or_null(static_cast<double>(clock.day_len_s)));
    v.set("paused", clock.paused);
    return v;
}

MethodResult game_set_block(engine::World& world, const base::json::Value& params) {
    auto p = require_params_object(params, {"pos", "block"});
    if (!p) return std::unexpected(p.error());
    auto pos = param_integers(*p, "pos");
    if (!pos) return std::unexpected(pos.error());
    auto block = param_block(*p);
    if (!block) return std::unexpected(block.error());
    // A single block is a box whose two corners are the same cell, so it takes the same path as a
    // fill.
    return queue_dev_edits(world, Box{*pos, *pos}, *block);
}

MethodResult game_fill(engine::World& world, const base::json::Value& params) {
    auto p = require_params_object(params, {"min", "max", "block"});
    if (!p) return std::unexpected(p.error());
    auto box = param_box(*p);
    if (!box) return std::unexpected(box.error());
    // Two limits, since neither covers the other: a long thin box has few cells but can cross many
    // chunks, and each of those may have to be read in. Both come before the first chunk is
    // touched.
    if (auto ok = check_box_cell_limit(*box, "fill", FILL_CELL_LIMIT); !ok) return std::unexpected(ok.error());
    if (auto ok = check_box_chunk_limit(*box, "fill"); !ok) return std::unexpected(ok.error());
    auto block = param_block(*p);
    if (!block) return std::unexpected(block.error());
    return queue_dev_edits(world, *box, *block);
}

MethodResult game_pin(engine::World& world, const base::json::Value& params) {
    auto p = require_params_object(params, {"min", "max"});
    if (!p) return std::unexpected(p.error());
    auto box = param_box(*p);
    if (!box) return std::unexpected(box.error());
    if (auto ok = check_box_chunk_limit(*box, "pin"); !ok) return std::unexpected(ok.error());
    const ChunkPos lo = chunk_min(*box);
    const ChunkPos hi = chunk_max(*box);
    std::uint64_t loaded = 0;
    std::uint64_t pinned = 0;
    for (std::int32_t x = lo.x; x <= hi.x; ++x) {
        for (std::int32_t y = lo.y; y <= hi.y; ++y) {
            for (std::int32_t z = lo.z; z <= hi.z; ++z) {
                auto ok = chunk_loaded(world, {x, y, z});
                if (!ok) return refuse(REFUSED, "chunk_load_failed: " + ok.error().message);
                // Counts only chunks read in by this call, while pinned counts each chunk of the
                // box, whether pinned before or not. A box over two chunks, one of them resident,
                // answers loaded 1 and pinned 2.
                loaded += *ok ? 1 : 0;
                ++pinned;
            }
        }
    }
    base::json::Value v = base::json::Value::object();
    v.set("loaded", loaded);
    v.set("pinned", pinned);
    return v;
}

MethodResult game_spawn_test_body(engine::World& world, const base::json::Value& params) {
    auto p = require_params_object(params, {"pos", "size", "vel"});
    if (!p) return std::unexpected(p.error());
    auto pos = param_integers(*p, "pos");
    if (!pos) return std::unexpected(pos.error());
    const auto* size_value = p->find("size");
    if (!size_value) return refuse(INVALID_PARAMS, "`size` must be [x, y, z] integers in 1..=32");
    const auto* size_array = size_value->as_array();
    std::int32_t size[3] = {0, 0, 0};
    bool size_ok = size_array && size_array->size() == 3;
    // Stops at the first bad entry. A number is narrowed only after it has passed the range test,
    // so the cast cannot cut it.
    for (std::size_t i = 0; size_ok && i < 3; ++i) {
        const auto n = game::devbridge::json_u64(&(*size_array)[i]);
        size_ok = n && *n >= 1 && *n <= 32;
        if (size_ok) size[i] = static_cast<std::int32_t>(*n);
    }
    if (!size_ok) {
        return refuse(INVALID_PARAMS, "`size` must be [x, y, z] integers in 1..=32, got " +
                                          game::devbridge::compact_json(*size_value));
    }
    // Each side is at most 32, so the product is at most 32768 and cannot overflow. 16 x 16 x 16
    // is exactly 4096 and still passes.
    if (size[0] * size[1] * size[2] > 4096) {
        return refuse(INVALID_PARAMS, "`size` " + cell_text({size[0], size[1], size[2]}) + " exceeds 4096 cells; shrink it");
    }
    // The last cell inside the body, not one past it: position 10 with size 3 ends at 12.
    const BlockPos far{pos->x + size[0] - 1, pos->y + size[1] - 1, pos->z + size[2] - 1};
    if (auto in = check_pos_in_world(far, "pos + size - 1"); !in) return std::unexpected(in.error());
    if (auto ok = check_box_chunk_limit(Box{*pos, far}, "body"); !ok) return std::unexpected(ok.error());
    float v[3] = {0.0f, 0.0f, 0.0f};
    if (const auto* vel = p->find("vel")) {
        const auto* a = vel->as_array();
        bool ok = a && a->size() == 3;
        for (std::size_t i = 0; ok && i < 3; ++i) {
            const auto f = (*a)[i].is_number() ? (*a)[i].as_f32() : std::nullopt;
            // NaN fails this comparison and is refused together with speeds that are too high.
            ok = f && std::fabs(*f) <= 100.0f;
            if (ok) v[i] = *f;
        }
        if (!ok) {
            return refuse(INVALID_PARAMS,
                          "`vel` must be [x, y, z] numbers in -100..=100 (m/s), got " + game::devbridge::compact_json(*vel));
        }
    }
    // Past the cap a body made here would stand beside pieces the admission keeps waiting.
    if (const std::uint64_t cap = world.resource<debris::DebrisStats>().live_cap; debris::live_debris_bodies(world) >= cap) {
        return refuse(REFUSED, fmt::format("the live debris cap {} is reached; wait for bodies to despawn", cap));
    }
    // The chunks under the body are loaded and pinned before it is made; a failed load ends the
    // call while no body exists and no id has been taken.
    const Box box{*pos, far};
    for (std::int32_t x = chunk_min(box).x; x <= chunk_max(box).x; ++x)
        for (std::int32_t y = chunk_min(box).y; y <= chunk_max(box).y; ++y)
            for (std::int32_t z = chunk_min(box).z; z <= chunk_max(box).z; ++z)
                if (auto ok = chunk_loaded(world, {x, y, z}); !ok)
                    return refuse(REFUSED, "chunk_load_failed: " + ok.error().message);
    // Cells are given in world coordinates and all of stone. They describe the body only: no block
    // of the world is read or written for them.
    std::vector<voxel_core::structure::PieceCell> cells;
    for (std::int32_t y = box.min.y; y <= box.max.y; ++y)
        for (std::int32_t z = box.min.z; z <= box.max.z; ++z)
            for (std::int32_t x = box.min.x; x <= box.max.x; ++x) cells.push_back({{x, y, z}, voxel_core::blocks::STONE});
    // Taken only after the checks and loads above, so a call refused by them uses up no id.
    const auto id = debris::take_debris_id(world.resource_mut<debris::DebrisStats>());
    if (!id) return refuse(REFUSED, "debris body ids exhausted");
    if (!debris::make_debris_body(world, std::move(cells), *id, {v[0], v[1], v[2]})) {
        return refuse(REFUSED, "the body could not be built");
    }
    base::json::Value out = base::json::Value::object();
    out.set("id", *id);
    return out;
}

// Makes sure a chunk is resident and pinned. True means that it was read in by this call; false
// means that no read was needed, because the chunk is outside the world's heights, already pinned
// or already resident. Only a failed read is an error, so callers test the result itself, not the
// value inside.
base::Result<bool> chunk_loaded(engine::World& world, ChunkPos p) {
    if (p.y < voxel_core::MIN_CHUNK_Y || p.y > voxel_core::MAX_CHUNK_Y) return false;
    auto& w = world.resource_mut<world::World>();
    // A pin holds one reference, taken when the chunk is first pinned; returning here keeps
    // repeated calls from adding more.
    if (w.pinned_chunks.contains(p)) return false;
    if (auto it = w.chunks.find(p); it != w.chunks.end()) {
        w.pinned_chunks.insert(p);
        // Stops at the top of the 16-bit count, where one more would wrap to 0.
        if (it->second.refs < UINT16_MAX) ++it->second.refs;
        return false;
    }
    // Read before any request is taken over: a failed read leaves the world as it was.
    const auto loader = w.loader ? w.loader : world::chunk_loader_for(std::nullopt);
    world::LoadInput input{w.seed, w.generator_kind, p, w.cached_heights(p.x, p.z) == nullptr,
                           std::make_shared<voxel_core::worldgen::PlanCell>()};
    // The read is done within this call, so the caller waits for it.
    auto load = loader->load(input);
    if (!load) return std::unexpected(load.error());
    const auto request = w.take_pending_chunk(p);
    // The chunk starts with the references of those already waiting for it plus one for the pin: a
    // request with count 3 gives 4. The sum is made in 32 bits and then capped, so it cannot wrap
    // when stored in 16.
    const std::uint32_t refs = request ? std::uint32_t{request->count} + 1 : 1;
    w.insert_chunk(p, std::move(*load), static_cast<std::uint16_t>(std::min<std::uint32_t>(refs, UINT16_MAX)));
    w.pinned_chunks.insert(p);
    return true;
}

}  // namespace server::dev
