#include "server/destruction/breaks.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>

#include "base/numeric.hpp"
#include "fmt/format.h"
#include "server/destruction/destruction_plugin.hpp"
#include "server/edits/checked_writes.hpp"
#include "server/fluids/wire/lookups.hpp"
#include "server/fx/fx.hpp"
#include "server/runtime/runner.hpp"
#include "server/runtime/spans.hpp"
#include "server/runtime/tick_order.hpp"
#include "server/sections/sections.hpp"
#include "server/world/schedule_plugin.hpp"
#include "server/world/sim_levels.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/structure/falling.hpp"

namespace server::destruction {

namespace {

namespace blocks = voxel_core::blocks;

constexpr std::uint64_t DELAY_PER_LEVEL = 16;
constexpr std::uint32_t LEVEL_CAP = 1U << 20;
constexpr std::size_t BOX_CHUNK_LIMIT = 64;

bool non_solid_kind(BlockId b) { return b < voxel_core::BLOCK_KIND_COUNT && !voxel_core::block_is_solid(b); }

// Whether the change already queued for the cell stays, by the rules of the new one's kind.
bool old_change_stays(const BreakKey& old_key, const BreakEntry& old_entry, const BreakKey& key, std::uint8_t kind,
                      BlockId block) {
    if (kind == EDIT_FIRE && block == blocks::AIR) {
        if (old_key.cause != BreakCause::Fire || old_entry.block != blocks::AIR) return false;
        return old_key <= key;
    }
    if (kind == EDIT_EXPIRE) {
        const bool may_stay =
            old_key.cause == BreakCause::Expire ||
            ((old_key.cause == BreakCause::Impact || old_key.cause == BreakCause::Blast) &&
             old_entry.block != blocks::TNT_LIT && old_entry.block != blocks::RUBBLE);
        return may_stay && old_key <= key;
    }
    return old_key <= key;
}

std::uint64_t since(std::uint64_t tick, std::uint64_t then) { return tick > then ? tick - then : 0; }

}  // namespace

std::uint8_t edit_kind_of(BreakCause cause) {
    static constexpr std::uint8_t KINDS[BREAK_CAUSES] = {EDIT_IMPACT, EDIT_BLAST, EDIT_BURN, EDIT_FIRE, EDIT_EXPIRE};
    return KINDS[static_cast<std::size_t>(cause)];
}

std::optional<BreakCause> cause_of_kind(std::uint8_t kind) {
    switch (kind) {
        case EDIT_IMPACT: return BreakCause::Impact;
        case EDIT_BLAST: return BreakCause::Blast;
        case EDIT_BURN: return BreakCause::Burn;
        case EDIT_FIRE: return BreakCause::Fire;
        case EDIT_EXPIRE: return BreakCause::Expire;
        default: return std::nullopt;
    }
}

std::optional<std::uint8_t> edit_kind_of_code(std::int32_t code) {
    switch (code) {
        case CODE_BLAST: return EDIT_BLAST;
        case CODE_IMPACT: return EDIT_IMPACT;
        case CODE_BURN: return EDIT_BURN;
        case CODE_EXPIRE: return EDIT_EXPIRE;
        case CODE_FIRE: return EDIT_FIRE;
        default: return std::nullopt;
    }
}

std::uint32_t origin_of(BreakCause cause) {
    switch (cause) {
        case BreakCause::Impact: return world::ORIGIN_IMPACT;
        case BreakCause::Blast: return world::ORIGIN_BLAST_CELLS;
        case BreakCause::Burn: return world::ORIGIN_BURNING;
        case BreakCause::Fire: return world::ORIGIN_FIRE_SPREAD;
        case BreakCause::Expire: return world::ORIGIN_RUBBLE_CLEARING;
    }
    return world::ORIGIN_BLAST_CELLS;
}

BlockPos cell_of(const BreakKey& key) {
    const voxel_core::LocalPos l = voxel_core::local_pos_of_cell(key.local);
    return {key.chunk.x * voxel_core::CHUNK_SIZE + l.x, key.chunk.y * voxel_core::CHUNK_SIZE + l.y,
            key.chunk.z * voxel_core::CHUNK_SIZE + l.z};
}

void BreakQueue::insert(BlockPos cell, BreakKey key, BreakEntry entry) {
    pending[cell] = key;
    if (entry.block == blocks::FIRE) ++fire_count;
    schedule[key] = entry;
}

bool BreakQueue::break_block(BlockPos cell, BlockId block, std::uint8_t kind, std::uint64_t at, std::uint32_t level) {
    const std::optional<BreakCause> cause = cause_of_kind(kind);
    if (!cause) return false;
    const ChunkPos chunk = voxel_core::chunk_pos_of(cell);
    std::uint64_t delay = 0;
    if (delay_cache_ && delay_cache_->first == chunk) {
        delay = delay_cache_->second;
    } else {
        delay = DELAY_PER_LEVEL * std::min(level, LEVEL_CAP);
        delay_cache_ = std::pair{chunk, delay};
    }
    const auto local = static_cast<std::uint16_t>(voxel_core::cell_index(voxel_core::local_pos_of(cell)));
    const auto due = static_cast<std::int64_t>(std::min<std::uint64_t>(clock + delay, INT64_MAX));
    const BreakKey key{*cause, due, chunk, local};
    const BreakEntry fresh{clock, at, block};
    const auto found = pending.find(cell);
    if (found == pending.end()) {
        insert(cell, key, fresh);
        return true;
    }
    const BreakKey old_key = found->second;
    BreakEntry& old_entry = schedule.at(old_key);
    if (old_change_stays(old_key, old_entry, key, kind, block)) {
        const bool lighting_kind = kind == EDIT_BLAST || kind == EDIT_IMPACT || kind == EDIT_BURN;
        if (non_solid_kind(block) && lighting_kind && old_entry.block == blocks::TNT_LIT) {
            old_entry.block = block;
            if (block == blocks::FIRE) ++fire_count;
        }
        return true;
    }
    const BlockId old_block = old_entry.block;
    (void)remove_break(old_key);
    BreakEntry replacement = fresh;
    const bool old_breaks = old_key.cause == BreakCause::Impact || old_key.cause == BreakCause::Blast ||
                            old_key.cause == BreakCause::Burn;
    if (block == blocks::TNT_LIT && old_breaks && non_solid_kind(old_block)) replacement.block = old_block;
    insert(cell, key, replacement);
    return true;
}

bool BreakQueue::remove_break(const BreakKey& key) {
    const auto it = schedule.find(key);
    if (it == schedule.end()) return false;
    const bool fire = it->second.block == blocks::FIRE;
    if (fire) --fire_count;
    pending.erase(cell_of(key));
    schedule.erase(it);
    return fire;
}

void BreakQueue::restore_break(BlockPos cell, BreakCause cause, std::int64_t due, std::uint64_t queued_at,
                               std::uint64_t at, BlockId block) {
    if (pending.contains(cell)) return;
    const ChunkPos chunk = voxel_core::chunk_pos_of(cell);
    const auto local = static_cast<std::uint16_t>(voxel_core::cell_index(voxel_core::local_pos_of(cell)));
    insert(cell, BreakKey{cause, due, chunk, local}, BreakEntry{queued_at, at, block});
}

std::uint64_t due_backlog(const BreakQueue& queue) {
    std::set<std::pair<BreakCause, ChunkPos>> groups;
    for (const auto& [key, entry] : queue.schedule) groups.emplace(key.cause, key.chunk);
    return 16 * groups.size() + 6 * queue.schedule.size();
}

std::optional<std::string> check_box_chunk_limit(std::string_view name, BlockPos lo, BlockPos hi) {
    const auto span = [](std::int32_t a, std::int32_t b) {
        return static_cast<std::uint64_t>(voxel_core::chunk_coord_of(b) -
                                          voxel_core::chunk_coord_of(a) + 1);
    };
    const std::uint64_t chunks = span(lo.x, hi.x) * span(lo.y, hi.y) * span(lo.z, hi.z);
    if (chunks <= BOX_CHUNK_LIMIT) return std::nullopt;
    const auto size = [](std::int32_t a, std::int32_t b) { return std::int64_t{b} - a + 1; };
    return fmt::format("{} {}x{}x{} touches {} chunks, over {}; narrow min/max or split it", name, size(lo.x, hi.x),
                       size(lo.y, hi.y), size(lo.z, hi.z), chunks, BOX_CHUNK_LIMIT);
}

std::uint32_t break_level_at(const engine::World& world, ChunkPos chunk) {
    const auto* levels = world.get_resource<world::SimLevels>();
    if (levels == nullptr || !levels->enabled) return 0;
    return levels->nearest_anchor({chunk.x, chunk.z}).distance;
}

void QueueBreakHooks::release_held_at(BlockPos p) {
    auto& queue = world_.resource_mut<BreakQueue>();
    const auto it = queue.pending.find(p);
    if (it != queue.pending.end() && it->second.cause == BreakCause::Expire) (void)queue.remove_break(it->second);
}

void QueueBreakHooks::break_block(BlockPos p, std::int32_t block, std::int32_t code, std::uint64_t since_tick) {
    const std::optional<std::uint8_t> kind = edit_kind_of_code(code);
    if (!kind) return;
    auto& queue = world_.resource_mut<BreakQueue>();
    (void)queue.break_block(p, static_cast<BlockId>(block), *kind, since_tick,
                            break_level_at(world_, voxel_core::chunk_pos_of(p)));
}

std::optional<BlockId> QueueBreakHooks::block_at(BlockPos p) const {
    return world_.resource<world::World>().block_at(p);
}

void drain_break_queue(engine::World& world) {
    const auto started = std::chrono::steady_clock::now();
    const std::uint64_t tick = world.resource<runtime::SimTick>().value;
    auto& queue = world.resource_mut<BreakQueue>();
    auto& budget = world.resource_mut<edits::BreakBudget>();
    auto& drain = world.resource_mut<DrainStats>();
    auto* fx_queue = world.get_resource_mut<fx::FxQueue>();
    edits::CheckedWriteContext ctx{world.resource_mut<world::World>(), world.resource_mut<world::ChunkChanges>(),
                                   budget, world.resource_mut<edits::BreakStats>(), {}, {}, {}};
    if (fx_queue != nullptr)
        ctx.touch_chunk = [fx_queue](BlockPos cell, std::uint8_t kind) { fx::touch_chunk(*fx_queue, kind, 1, cell); };
    // The water the cells hold now: a published level reads a film as dry and lags the cells.
    ctx.water_at = [fluid = world.get_resource<fluids::FluidSim>(), &chunks = world.resource<world::World>()](BlockPos cell) {
        return fluids::fluid_mass_in(fluid, chunks, cell) != 0;
    };
    std::size_t n = 0;
    while (!queue.schedule.empty()) {
        const auto [key, entry] = *queue.schedule.begin();
        if (n == DRAIN_LIMIT) {
            ++drain.deferred;
            break;
        }
        ++n;
        const edits::CheckedWrite result = edits::set_block_checked(ctx, cell_of(key), entry.block, origin_of(key.cause));
        if (result == edits::CheckedWrite::OverBudget) {
            ++drain.deferred;
            break;
        }
        (void)queue.remove_break(key);
        if (result != edits::CheckedWrite::Written) continue;
        drain.age_max = std::max(drain.age_max, since(tick, entry.queued_at));
        if (key.cause == BreakCause::Expire) {
            ++drain.expired;
            // An expiry's `at` is the tick the rubble was placed.
            drain.expired_age_max = std::max(drain.expired_age_max, since(tick, entry.at));
        }
    }
    if (!queue.schedule.empty()) {
        for (std::size_t c = 0; c < BREAK_CAUSES; ++c) {
            const auto first = queue.schedule.lower_bound(BreakKey{static_cast<BreakCause>(c), INT64_MIN, {}, 0});
            if (first != queue.schedule.end() && first->first.cause == static_cast<BreakCause>(c))
                drain.age_max = std::max(drain.age_max, since(tick, first->second.queued_at));
        }
    }
    budget = edits::BreakBudget{TICK_BREAK_BYTES, TICK_CANNON_BYTES, false};
    if (auto* collapse = world.get_resource_mut<voxel_core::structure::CollapseBudget>())
        voxel_core::structure::collapse_budget_tick(*collapse);
    queue.clock = tick + 1;
    if (auto* timings = world.get_resource_mut<runtime::SimTimings>()) {
        const std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - started;
        timings->phase_ms[runtime::span_index(runtime::Span::Breaks)].push_back(static_cast<float>(ms.count()));
    }
}

void BreaksPlugin::build(engine::App& app) const {
    app.init_resource<BreakQueue>();
    if (!app.world().has_resource<edits::BreakBudget>())
        app.insert_resource(edits::BreakBudget{TICK_BREAK_BYTES, TICK_CANNON_BYTES, false});
    app.init_resource<edits::BreakStats>();
    app.init_resource<DrainStats>();
    app.init_resource<voxel_core::structure::CollapseBudget>();
    app.insert_resource(world::ScheduleBreaks{std::make_shared<QueueBreakHooks>(app.world())});
    app.add_systems(engine::FixedUpdate, engine::system(std::string(BREAKS_SYSTEM), drain_break_queue)
                                             .in_set(SimSet)
                                             .before_if_present(STRUCTURAL_COLLAPSE));
    sections::add_report_section(app, "breaks", [](const engine::World& w) {
        base::json::Value out = base::json::Value::object();
        const auto* stats = w.get_resource<edits::BreakStats>();
        const auto* drain = w.get_resource<DrainStats>();
        const auto* queue = w.get_resource<BreakQueue>();
        out.set("applied", stats != nullptr ? stats->writes : 0u);
        out.set("deferred", drain != nullptr ? drain->deferred : 0u);
        out.set("bytes", stats != nullptr ? stats->bytes : 0u);
        out.set("age_max", drain != nullptr ? drain->age_max : 0u);
        out.set("due_backlog", queue != nullptr ? due_backlog(*queue) : 0u);
        return out;
    });
    sections::add_report_section(app, "rubble", [](const engine::World& w) {
        base::json::Value out = base::json::Value::object();
        const auto* drain = w.get_resource<DrainStats>();
        out.set("expired", drain != nullptr ? drain->expired : 0u);
        out.set("max_age_s", drain != nullptr ? base::json::Value(static_cast<double>(drain->expired_age_max) /
                                                                  runtime::SERVER_TICKS_PER_SECOND)
                                              : base::json::Value(nullptr));
        return out;
    });
    sections::add_report_section(app, "collapse", [](const engine::World& w) {
        base::json::Value out = base::json::Value::object();
        const auto* c = w.get_resource<voxel_core::structure::CollapseBudget>();
        out.set("bytes", c != nullptr ? c->bytes : 0u);
        out.set("waits", c != nullptr ? c->waits : 0u);
        return out;
    });
}

}  // namespace server::destruction
