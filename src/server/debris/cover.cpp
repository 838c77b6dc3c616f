/*
 * Keeps voxel colliders in step with the chunks that moving debris may reach. Each tick
 * sync_colliders lands due builds, joins their seams, checks the bodies and then drops idle
 * chunks. The body check queues new builds in ColliderCover, so they land on a later tick. A chunk
 * sits in `pending` while its build runs and in `last_used` once it has landed, never in both, and
 * a chunk in neither has no cover. Block edits come in through collider_touch, which sends them to
 * the pending build or to the finished collider.
 */
#include "server/debris/cover.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <utility>

#include "base/numeric.hpp"
#include "server/runtime/runner.hpp"
#include "server/runtime/spans.hpp"
#include "server/world/chunk_changes.hpp"
#include "server/world/columns.hpp"
#include "sim/chunk_colliders.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/chunk.hpp"

namespace server::debris {

namespace {

constexpr std::int32_t TOP_COVERED_LAYER = 5;
// The rock under the world is solid and no chunk holds it, so the layer under the lowest is
// covered by a collider of its own; nothing reaches the layers below that one.
constexpr std::int32_t ROCK_LAYER = voxel_core::MIN_CHUNK_Y - 1;
// A margin box may span nine chunks on an axis; a difference of nine between its end chunks, which
// means ten chunks, is refused.
constexpr std::int32_t MAX_CHUNKS_PER_AXIS = 9;

bool is_rock(ChunkPos c) { return c.y == ROCK_LAYER; }

const std::shared_ptr<const voxel_core::Chunk>& rock_chunk() {
    static const std::shared_ptr<const voxel_core::Chunk> rock =
        std::make_shared<const voxel_core::Chunk>(voxel_core::blocks::STONE);
    return rock;
}

// The chunk a collider is built from: the loaded one, or the rock under the world.
std::shared_ptr<const voxel_core::Chunk> collider_source(const world::World& chunks, ChunkPos c) {
    // The rock layer is answered before the world is asked, so it never counts as unloaded and
    // only idleness can drop its collider.
    if (is_rock(c)) return rock_chunk();
    const auto* entry = chunks.chunk_at(c);
    return entry != nullptr ? entry->chunk : nullptr;
}

// Flooring before the cast puts -0.5 in block -1 rather than 0, and the saturating cast keeps very
// large coordinates within the integer range.
std::int32_t chunk_of(float v) { return voxel_core::chunk_coord_of(base::saturating_cast<std::int32_t>(std::floor(v))); }

std::shared_ptr<const sim::VoxelGrid> build_chunk_shape(const voxel_core::Chunk& chunk) {
    return std::make_shared<const sim::VoxelGrid>(sim::grid_of_chunk(chunk));
}

void push_span(engine::World& world, runtime::Span span, std::chrono::steady_clock::time_point since) {
    if (auto* timings = world.get_resource_mut<runtime::SimTimings>()) {
        const std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - since;
        timings->phase_ms[runtime::span_index(span)].push_back(static_cast<float>(ms.count()));
    }
}

// A position for which the world gives no block counts as not solid.
bool solid_now(const world::World& chunks, BlockPos p) {
    const auto b = chunks.block_at(p);
    return b && voxel_core::block_is_solid(*b);
}

void remove_chunk_collider(sim::Colliders& colliders, sim::PhysicsWorld& physics, ChunkPos chunk) {
    const auto it = colliders.collider_index.find(chunk);
    if (it == colliders.collider_index.end()) return;
    // The handle is copied out because the erase below invalidates the iterator. An entry without
    // a handle is a chunk that had no solid voxel when it landed, so there is no seam or collider
    // to undo.
    const std::optional<sim::ColliderHandle> handle = it->second;
    if (handle) sim::unstitch_chunk_seams(colliders, physics, chunk, *handle);
    colliders.collider_index.erase(it);
    if (handle) (void)physics.remove_collider(*handle);
}

void land_builds(engine::World& world, ColliderCover& cover, std::uint64_t now) {
    auto& colliders = world.resource_mut<sim::Colliders>();
    auto& physics = world.resource_mut<sim::PhysicsWorld>();
    const auto& chunks = world.resource<world::World>();
    // Due keys are gathered first because the landing loop erases from `pending`.
    std::vector<ChunkPos> due;
    for (const auto& [key, build] : cover.pending)
        if (build.due <= now) due.push_back(key);
    for (const ChunkPos& key : due) {
        PendingBuild build = std::move(cover.pending.at(key));
        cover.pending.erase(key);
        if (collider_source(chunks, key) == nullptr) continue;  // dropping the task cancels it
        std::shared_ptr<const sim::VoxelGrid> grid;
        if (build.task.valid() && build.task.is_finished()) {
            grid = *build.task.poll();
        } else {
            // The inline build reads the same snapshot the task was given, so the grid does not
            // depend on whether the task finished in time.
            if (build.task.valid()) build.task.cancel();
            grid = build_chunk_shape(*build.snapshot);
            ++cover.built_inline;
        }
        remove_chunk_collider(colliders, physics, key);
        if (grid->solid_count() > 0) {
            colliders.collider_index[key] = sim::insert_chunk_collider(physics, key, std::move(grid));
        } else {
            // An empty chunk still gets an index entry, so later edits and neighbouring seams find
            // it as covered.
            colliders.collider_index[key] = std::nullopt;
        }
        ++cover.built;
        // The snapshot may predate these edits. Each one is replayed with the block's solidity
        // now, so a cell edited twice ends in its latest state.
        for (const BlockPos& p : build.edits) (void)sim::set_collider_voxel(colliders, physics, p, solid_now(chunks, p));
        for (const auto& d : voxel_core::FACE_STEPS) {
            const ChunkPos n{key.x + d[0], key.y + d[1], key.z + d[2]};
            // Only neighbours already in the index are paired. When two neighbours land in the
            // same tick, the second finds the first, and minmax orders the pair so that either
            // side gives the same set key.
            if (colliders.collider_index.contains(n)) cover.seams.insert(std::minmax(key, n));
        }
        cover.last_used[key] = now;
    }
}

// Joins the facing voxels of the neighbours the landed builds met, each pair once.
void stitch_seams(engine::World& world, ColliderCover& cover) {
    auto& colliders = world.resource_mut<sim::Colliders>();
    auto& physics = world.resource_mut<sim::PhysicsWorld>();
    while (!cover.seams.empty()) {
        const auto [a, b] = *cover.seams.begin();
        cover.seams.erase(cover.seams.begin());
        sim::stitch_chunk_seam(colliders, physics, a, b);
    }
}

// Held bodies wait fixed with their velocities kept; released ones get them back.
std::uint64_t cover_bodies(engine::World& world, DebrisStats& stats) {
    std::vector<std::pair<engine::Entity, Debris*>> bodies;
    world.each<Debris>([&](engine::Entity e, Debris& d) { bodies.emplace_back(e, &d); });
    auto& physics = world.resource_mut<sim::PhysicsWorld>();
    std::uint64_t visited = 0, held = 0;
    for (auto& [entity, d] : bodies) {
        if (d->frozen) continue;
        ++visited;
        const std::uint8_t r = cover_body_chunks(world, *d, true);
        // A body missing from physics came back as NOT_APPLICABLE, so it must be skipped before
        // the velocity reads below dereference their results.
        if (!physics.contains(d->body)) continue;
        // NOT_APPLICABLE holds a body too, for example one whose margin box is too large.
        if (r != COVERED) {
            if (!d->held) {
                // Velocities are saved only on the change to held and before the body is fixed;
                // saving them again on later ticks would overwrite them with those of a fixed
                // body.
                d->held_linvel = *physics.linear_velocity(d->body);
                d->held_angvel = *physics.angular_velocity(d->body);
                d->held = physics.set_fixed(d->body, true);
            }
            if (r == WAITING) d->held_unloaded = true;
            ++held;
        } else if (d->held) {
            // The body is made movable again before it gets its saved velocities back.
            d->held = false;
            (void)physics.set_fixed(d->body, false);
            (void)physics.set_velocities(d->body, d->held_linvel, d->held_angvel);
        }
    }
    stats.cover_bodies = visited;
    stats.cover_bodies_peak = std::max(stats.cover_bodies_peak, visited);
    stats.held_peak = std::max(stats.held_peak, held);
    return held;
}

void drop_idle(engine::World& world, ColliderCover& cover, std::uint64_t now) {
    auto& colliders = world.resource_mut<sim::Colliders>();
    auto& physics = world.resource_mut<sim::PhysicsWorld>();
    const auto& chunks = world.resource<world::World>();
    std::vector<ChunkPos> drops;
    for (auto it = cover.last_used.begin(); it != cover.last_used.end();) {
        // A chunk that is no longer loaded goes at once. A loaded one last used at tick 1000 goes
        // at tick 1320.
        if (collider_source(chunks, it->first) == nullptr || now >= it->second + IDLE_DROP_TICKS) {
            drops.push_back(it->first);
            it = cover.last_used.erase(it);
        } else {
            ++it;
        }
    }
    for (const ChunkPos& key : drops) {
        remove_chunk_collider(colliders, physics, key);
        ++cover.dropped;
    }
}

}  // namespace

// A speed of 100 gives a margin of 9.375 blocks; speeds below about 21.3 get 2, and those above
// about 341.3 get 32.
float cover_margin(float speed) { return std::clamp(speed * 0.09375f, 2.0f, 32.0f); }

std::uint8_t cover_body_chunks(engine::World& world, const Debris& debris, bool touch) {
    const auto& physics = world.resource<sim::PhysicsWorld>();
    const auto box = physics.aabb(debris.body);
    if (!box) return NOT_APPLICABLE;
    // A held body is measured by its saved velocity, so its margin fits the speed it will have on
    // release.
    const sim::Vec3 v = debris.held ? debris.held_linvel : *physics.linear_velocity(debris.body);
    const float speed = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    const float coords[6] = {box->min.x, box->min.y, box->min.z, box->max.x, box->max.y, box->max.z};
    // A body with a non-finite speed or box is reported as covered, so it starts no builds and is
    // not held.
    if (!std::isfinite(speed) || !std::all_of(std::begin(coords), std::end(coords), [](float c) { return std::isfinite(c); }))
        return COVERED;
    const float m = cover_margin(speed);
    const ChunkPos lo{chunk_of(box->min.x - m), chunk_of(box->min.y - m), chunk_of(box->min.z - m)};
    const ChunkPos hi{chunk_of(box->max.x + m), chunk_of(box->max.y + m), chunk_of(box->max.z + m)};
    // The range reaches at least one layer below the body's lowest point, but not below the rock.
    // With the box bottom in layer 2 and a margin that stays in that layer, it starts at layer 1.
    const std::int32_t ylo = std::max(std::min(lo.y, chunk_of(box->min.y) - 1), ROCK_LAYER);
    // A body wholly below the rock layer ends up with hi.y under the raised ylo and is refused
    // here.
    if (hi.x - lo.x >= MAX_CHUNKS_PER_AXIS || hi.y - ylo >= MAX_CHUNKS_PER_AXIS || hi.z - lo.z >= MAX_CHUNKS_PER_AXIS ||
        hi.x < lo.x || hi.y < ylo || hi.z < lo.z)
        return NOT_APPLICABLE;
    auto& cover = world.resource_mut<ColliderCover>();
    const auto& chunks = world.resource<world::World>();
    const std::uint64_t now = world.resource<runtime::SimTick>().value;
    auto* pools = world.get_resource_mut<engine::TaskPools>();
    std::uint8_t result = COVERED;
    for (std::int32_t y = ylo; y <= hi.y; ++y)
        for (std::int32_t z = lo.z; z <= hi.z; ++z)
            for (std::int32_t x = lo.x; x <= hi.x; ++x) {
                const ChunkPos c{x, y, z};
                // Only a landed chunk counts as covered. Touching it restarts its idle time.
                if (const auto it = cover.last_used.find(c); it != cover.last_used.end()) {
                    if (touch) it->second = now;
                    continue;
                }
                // This is set before the source is looked up, so a chunk that is not loaded also
                // keeps the body waiting, though no build starts for it.
                if (y <= TOP_COVERED_LAYER) result = WAITING;
                if (y > TOP_COVERED_LAYER || chunks.chunks.empty()) continue;
                std::shared_ptr<const voxel_core::Chunk> source = collider_source(chunks, c);
                if (source == nullptr || cover.pending.contains(c)) continue;
                PendingBuild build;
                build.snapshot = std::move(source);
                // A build queued at tick 100 is due at tick 104.
                build.due = now + BUILD_DELAY;
                if (pools != nullptr) {
                    // The task holds its own reference to the snapshot, so the chunk stays alive
                    // even if the pending entry goes first. Without pools the task stays invalid
                    // and land_builds does the work inline.
                    build.task = pools->async_compute.spawn([snapshot = build.snapshot] { return build_chunk_shape(*snapshot); });
                }
                cover.pending.emplace(c, std::move(build));
            }
    return result;
}

void refresh_block_collider(engine::World& world, BlockPos cell) {
    auto& cover = world.resource_mut<ColliderCover>();
    const ChunkPos chunk = voxel_core::chunk_pos_of(cell);
    if (auto it = cover.pending.find(chunk); it != cover.pending.end()) {
        it->second.edits.push_back(cell);
        return;
    }
    auto& colliders = world.resource_mut<sim::Colliders>();
    // A chunk with neither a build nor an index entry needs nothing, since a later build starts
    // from the chunk as it is then.
    if (!colliders.collider_index.contains(chunk)) return;
    (void)sim::set_collider_voxel(colliders, world.resource_mut<sim::PhysicsWorld>(), cell,
                                  solid_now(world.resource<world::World>(), cell));
}

// The order matters: seams need the colliders just landed, bodies are released on the tick their
// last chunk lands, and dropping comes last so that chunks touched this tick stay.
void sync_colliders(engine::World& world) {
    const auto started = std::chrono::steady_clock::now();
    auto& cover = world.resource_mut<ColliderCover>();
    const std::uint64_t now = world.resource<runtime::SimTick>().value;
    auto phase = std::chrono::steady_clock::now();
    land_builds(world, cover, now);
    push_span(world, runtime::Span::CollidersInsert, phase);
    phase = std::chrono::steady_clock::now();
    stitch_seams(world, cover);
    push_span(world, runtime::Span::CollidersSeams, phase);
    phase = std::chrono::steady_clock::now();
    (void)cover_bodies(world, world.resource_mut<DebrisStats>());
    push_span(world, runtime::Span::CollidersCover, phase);
    phase = std::chrono::steady_clock::now();
    drop_idle(world, cover, now);
    push_span(world, runtime::Span::CollidersDrop, phase);
    push_span(world, runtime::Span::Colliders, started);
}

void collider_touch(engine::World& world) {
    const auto started = std::chrono::steady_clock::now();
    std::vector<BlockPos> cells = world.resource<world::ChunkChanges>().changed_cells;
    // Sorting brings equal cells together, which unique needs, so each changed cell is refreshed
    // once however often it was written.
    std::sort(cells.begin(), cells.end(), voxel_core::structure::xyz_less);
    cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
    for (const BlockPos& c : cells) refresh_block_collider(world, c);
    push_span(world, runtime::Span::CollidersTouch, started);
}

}  // namespace server::debris
