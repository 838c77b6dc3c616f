/*
 * Keeps the fluid cells in step with the chunk world. Loaded chunks bring their saved cells, which
 * are installed and then offered to the sea, lake and river records, while unloaded ones are
 * dropped. Block writes and pours change the stored cells, book the difference in the mass
 * accounts and mark the chunk both for the wire and as stale for saving. The stale set is what the
 * snapshot refresh later turns into saved cells on the world's entries, so a change that skips the
 * mark would not reach a save through it.
 */
#include "server/fluids/changes.hpp"

#include <algorithm>
#include <numeric>

#include "server/fluids/cells/devices.hpp"
#include "server/fluids/bodies/lake_water.hpp"
#include "server/fluids/prepare.hpp"
#include "server/fluids/rivers/rivers.hpp"
#include "server/fluids/bodies/sea.hpp"
#include "server/fluids/bodies/sea_account.hpp"
#include "server/fluids/step.hpp"
#include "server/fluids/surface/surface.hpp"
#include "server/fluids/wire/wire.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/mode2.hpp"

namespace server::fluids {

namespace {

namespace vf = voxel_core::fluid;

// Gives the caller its own copy, since the snapshot is shared and const. An empty snapshot, a null
// pointer or a dense vector of the wrong size all give nullopt, which the sync treats as a chunk
// without water.
std::optional<std::vector<std::uint16_t>> snapshot_cells(const voxel_core::RegionCells& cells) {
    if (const auto* dense = std::get_if<std::shared_ptr<const std::vector<std::uint16_t>>>(&cells)) {
        if (*dense && (*dense)->size() == voxel_core::CHUNK_CELLS) return **dense;
        return std::nullopt;
    }
    if (const auto* compact = std::get_if<std::shared_ptr<const voxel_core::Mode2Payload>>(&cells)) {
        if (*compact) return voxel_core::mode2_decode(**compact);
    }
    return std::nullopt;
}

// The cheap signs come first: an active chunk counts as wet without a look at its cells, and a
// compact one does because only wet chunks are compacted. Only calm dense neighbours are scanned.
bool any_wet_neighbour_chunk(const voxel_core::fluid::FluidWorld& cells, ChunkPos key) {
    for (std::size_t d = 0; d < 6; ++d) {
        const vf::FluidChunk* n = cells.find_chunk(vf::offset_key(key, d));
        if (n != nullptr && (n->activity || n->store.is_compact() ||
                             std::any_of(n->store.dense.begin(), n->store.dense.end(), [](std::uint16_t m) { return m; }))) {
            return true;
        }
    }
    return false;
}

// Nullopt means the chunk is not loaded, which callers must keep apart from air.
std::optional<voxel_core::BlockId> block_at(const vf::FluidWorldChunks& world, BlockPos p) {
    const voxel_core::Chunk* c = world.world_chunk(voxel_core::chunk_pos_of(p));
    if (c == nullptr) return std::nullopt;
    return c->block_at(voxel_core::local_pos_of(p));
}

}  // namespace

void install_loaded_fluid(voxel_core::fluid::FluidWorld& store, MassAccounts& mass, FluidWire& wire, ChunkPos key,
                          vf::SolidMask walls, std::vector<std::uint16_t> cells, bool skip_wake) {
    // Summed before the merge below, so that water already in the store is not booked as poured
    // again. The 64-bit start value keeps the sum from wrapping at 16 bits.
    mass.poured += std::accumulate(cells.begin(), cells.end(), std::uint64_t{0});
    // Water that reached the chunk before its cells were installed stays with them.
    if (const vf::FluidChunk* before = store.find_chunk(key)) {
        for (std::uint32_t i = 0; i < voxel_core::CHUNK_CELLS; ++i) {
            vf::add_clamped(cells[i], before->mass(i), store.clamped);
        }
    }
    store.insert_chunk(key, std::move(walls));
    vf::FluidChunk* c = store.find_chunk(key);
    vf::fluid_check(c != nullptr, "just inserted");
    c->store.compact.reset();
    // Replaces the whole cell array, which is why the earlier water had to be added to it first.
    c->store.dense = std::move(cells);
    mark_chunk_changed(wire, key);
    if (skip_wake) return;
    for (std::uint32_t i = 0; i < voxel_core::CHUNK_CELLS; ++i) {
        // A wall cell may carry mass from the snapshot, but it is not woken.
        if (c->store.dense[i] != 0 && !c->walls.wall(i)) c->wake(i);
    }
}

// Size and load count are compared together because neither is enough: one unload plus one load
// leaves 100 chunks at 100 but raises the loads, while a lone unload leaves the loads alone but
// changes the size.
void sync_loaded_chunks(FluidSim& fluid, const world::World& world) {
    // Nothing entered or left the world since the last look.
    if (fluid.seen_chunks.size() == world.chunks.size() && fluid.seen_loads == world.load_stats.loads) return;
    fluid.seen_loads = world.load_stats.loads;
    // One pass over the world finds the chunks not seen yet, in the world's order, and tells
    // whether every seen chunk is still there; only when one left are the seen ones looked up.
    std::vector<ChunkPos>& fresh = fluid.seen_fresh;
    fresh.clear();
    std::size_t still_there = 0;
    for (const auto& [key, entry] : world.chunks) {
        if (fluid.seen_chunks.contains(key)) {
            ++still_there;
        } else if (entry.chunk != nullptr) {
            // An entry without blocks is not marked as seen, so the sizes keep differing and later
            // calls scan again until its blocks are there.
            fresh.push_back(key);
        }
    }
    // With 5 seen chunks and 4 of them met in the pass, one has left.
    if (still_there < fluid.seen_chunks.size()) {
        // Unloaded in position order, whatever order the set holds them in.
        std::vector<ChunkPos>& gone = fluid.seen_gone;
        gone.clear();
        for (const ChunkPos& key : fluid.seen_chunks) {
            if (world.chunk_at(key) == nullptr) gone.push_back(key);
        }
        std::sort(gone.begin(), gone.end());
        for (const ChunkPos& key : gone) {
            fluid_chunk_unload(fluid, key);
            fluid.seen_chunks.erase(key);
        }
        gone.clear();
    }
    for (const ChunkPos& key : fresh) {
        const world::WorldChunk& entry = *world.chunk_at(key);
        // Marked before the water is looked at, so that a dry chunk, which leaves the loop early,
        // is not taken as fresh again. Its devices are registered all the same.
        fluid.seen_chunks.insert(key);
        register_chunk_devices(fluid.devices, fluid.cells, key, *entry.chunk);
        std::optional<std::vector<std::uint16_t>> cells = snapshot_cells(entry.fluid_snapshot);
        if (!cells || std::all_of(cells->begin(), cells->end(), [](std::uint16_t m) { return m == 0; })) continue;
        // A materialised chunk that left holding water is back with it: its credit went with it.
        const bool returning = fluid.generated_chunks.contains(key);
        install_loaded_fluid(fluid.cells, fluid.mass, fluid.wire, key, vf::SolidMask::of_chunk(*entry.chunk), std::move(*cells),
                             false);
        adopt_loaded_sea_chunk(fluid.bodies, fluid.mass, fluid.sea_chunks, fluid.cells, fluid.tick, world, key);
        // A returning chunk is still in the generated set, so it is only watched again and skips
        // the lake and river adoption.
        if (returning) {
            watch_adopted_chunk(fluid.bodies, fluid.cells, fluid.tick, world, key);
            continue;
        }
        adopt_loaded_lake_chunk(fluid.bodies, fluid.generated_chunks, fluid.cells, fluid.tick, world, key);
        if (adopt_loaded_river_chunk(fluid.reaches, fluid.generated_chunks, fluid.cells, world, key)) {
            watch_adopted_chunk(fluid.bodies, fluid.cells, fluid.tick, world, key);
        }
    }
    sea_base_check_saved(fluid.bodies);
}

// The world must already hold the new blocks: they are read from it, and only the device registry
// still tells what stood there before.
void apply_block_writes(BlockWriteView view, const vf::FluidWorldChunks& world, std::span<const BlockPos> cells) {
    std::vector<ChunkPos> touched;
    std::map<ChunkPos, bool> wet_around;  // per closed chunk, looked at once
    // Owned columns beside a changed block go back to the cells before the block's water is
    // looked at, so that a filled cell books the water the column held there.
    for (const BlockPos p : cells) surface_block_changed(view.surface, view.out.cells, view.tiles, p);
    for (const BlockPos p : cells) {
        const auto block = block_at(world, p);
        if (!block) continue;
        // AIR here means no registered device, whatever the old block was. A spring replaced by
        // stone is passed on as SPRING to stone, and an untouched spring is skipped.
        const voxel_core::BlockId registered =
            view.devices.springs.contains(p) ? voxel_core::blocks::SPRING
            : view.devices.drains.contains(p) ? voxel_core::blocks::DRAIN
                                               : voxel_core::blocks::AIR;
        if (registered != *block) update_devices_for_edit(view.devices, view.out.cells, p, registered, *block);
        const ChunkPos key = voxel_core::chunk_pos_of(p);
        vf::FluidChunk* c = view.out.cells.find_chunk(key);
        if (c == nullptr) {
            if (voxel_core::block_is_solid(*block)) continue;
            // Ten blocks dug in one closed chunk cost one look at the neighbours and at most one
            // request to open it. A solid block asks for nothing, as it lets no water in.
            auto [at, fresh] = wet_around.try_emplace(key, false);
            if (fresh) {
                at->second = any_wet_neighbour_chunk(view.out.cells, key);
                if (at->second) view.edit_requests.push_back(key);
            }
            continue;
        }
        touched.push_back(key);
        const std::uint32_t cell = voxel_core::cell_index(voxel_core::local_pos_of(p));
        if (voxel_core::block_is_solid(*block)) {
            const std::uint16_t m = c->mass(cell);
            if (m != 0) {
                // The filled cell's water is not pushed into its neighbours; it leaves the cells
                // and is booked as displaced, so the accounts still add up.
                view.mass.displaced += m;
                c->make_dense()[cell] = 0;
                const voxel_core::LocalPos l = voxel_core::local_pos_of_cell(cell);
                // One word per y and one bit per z: a cell at y 5, z 3 sets bit 3 of word 5.
                c->dirty_rows()[l.y] |= 1u << l.z;
            }
        }
    }
    // Several writes in one chunk rebuild its walls once, and the chunks follow in position order.
    std::sort(touched.begin(), touched.end());
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
    for (const ChunkPos key : touched) {
        const voxel_core::Chunk* blocks = world.world_chunk(key);
        vf::FluidChunk* c = view.out.cells.find_chunk(key);
        if (blocks == nullptr || c == nullptr) continue;
        // Rebuilt from all the chunk's blocks, so the order of the writes does not matter.
        c->walls = vf::SolidMask::of_chunk(*blocks);
        refresh_owned_walls(*c);
        take_chunk_rows(view.out.wire, view.out.cells, key);
        view.out.snapshot_stale.insert(key);
    }
    // Walls first, then the wakes, so that a woken cell sees the new blocks.
    for (const BlockPos p : cells) {
        if (view.out.cells.find_chunk(voxel_core::chunk_pos_of(p)) == nullptr) continue;
        view.out.cells.wake_around(p);
    }
}

// Tops the cell up to one UNIT. An unloaded chunk, a solid block or one above the pourable range,
// and a cell already full all refuse the pour before any mass is booked.
bool pour_water(BlockWriteView view, const vf::FluidWorldChunks& world, BlockPos cell) {
    const auto block = block_at(world, cell);
    if (!block || *block > LAST_POURABLE_BLOCK || voxel_core::block_is_solid(*block)) return false;
    const ChunkPos key = voxel_core::chunk_pos_of(cell);
    ChangedCells& out = view.out;
    MassAccounts& mass = view.mass;
    out.cells.ensure_chunk(world, key);
    if (out.cells.find_chunk(key) == nullptr) return false;  // generated water stays generated
    // Owned columns around the cell go back to the cells first, as for a block write: a column's
    // next write would put its own mass over the poured water.
    surface_block_changed(view.surface, out.cells, view.tiles, cell);
    // Read only after the columns are handed back, as that can change the cell's mass.
    const std::uint16_t m = out.cells.mass_at(cell);
    if (m >= vf::UNIT) return false;
    out.cells.set_mass_at(cell, vf::UNIT);
    // Only the missing part is booked: a cell 10 short of UNIT adds 10. The check above keeps this
    // subtraction from going below zero.
    mass.poured += vf::UNIT - m;
    ++mass.pours;
    mark_chunk_changed(out.wire, key);
    out.snapshot_stale.insert(key);
    return true;
}

// Compact cells are shared with the store, while dense ones are copied, so that later steps cannot
// change what is being saved. A chunk not in the store and a dry one both give the empty
// alternative.
voxel_core::RegionCells fluid_chunk_to_save(const voxel_core::fluid::FluidWorld& cells, ChunkPos key) {
    const vf::FluidChunk* c = cells.find_chunk(key);
    if (c == nullptr) return {};
    if (c->store.is_compact()) return c->store.compact;
    if (std::all_of(c->store.dense.begin(), c->store.dense.end(), [](std::uint16_t m) { return m == 0; })) return {};
    return std::make_shared<const std::vector<std::uint16_t>>(c->store.dense);
}

void refresh_snapshots(std::set<ChunkPos>& snapshot_stale, const voxel_core::fluid::FluidWorld& store,
                       world::World& world) {
    for (const ChunkPos key : snapshot_stale) {
        auto it = world.chunks.find(key);
        if (it == world.chunks.end()) continue;
        voxel_core::RegionCells cells = fluid_chunk_to_save(store, key);
        // Dry before and dry now: a block write marks the chunk stale even when no water moved,
        // and this keeps it from being marked for saving on the water's account.
        if (cells.index() == 0 && it->second.fluid_snapshot.index() == 0) continue;
        it->second.fluid_snapshot = std::move(cells);
        world.mark_chunk_dirty(key);
    }
    // Keys of chunks no longer in the world are dropped here as well.
    snapshot_stale.clear();
}

}  // namespace server::fluids
