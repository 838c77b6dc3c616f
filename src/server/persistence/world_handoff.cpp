/*
 * Moves an opened world's chunks and queued section into the running world's resources.
 * save_queue_start first tells pristine chunks from edited ones, then restores the section, and
 * only then walks the chunks. For each chunk it hands the queued work, or the result of a rescan,
 * to Schedule and ChunkChanges, and afterwards moves the blocks into the world. The order matters:
 * restoring a chunk's rows reads the tick that the section set, and the hand-off reads blocks that
 * the insertion takes away.
 */
#include "server/persistence/world_handoff.hpp"

#include <algorithm>
#include <set>

#include "engine/fatal.hpp"
#include "engine/log.hpp"
#include "server/world/chunk_changes.hpp"
#include "server/persistence/chunk_digest.hpp"
#include "server/persistence/persist_stats.hpp"
#include "server/persistence/queued_work.hpp"
#include "server/persistence/region_jobs.hpp"
#include "server/persistence/world_open.hpp"
#include "server/runtime/runner.hpp"
#include "server/world/queued_rows.hpp"
#include "server/world/schedule_plugin.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/worldgen/chunkgen.hpp"

namespace server::persistence {

namespace {

namespace blocks = voxel_core::blocks;
using voxel_core::ChunkPos;
using voxel_core::RegionChunk;

constexpr std::string_view TARGET = "server::persist";
// Pending cells share the origin of blast cells.
constexpr std::uint32_t ORIGIN_PENDING_CELLS = server::world::ORIGIN_BLAST_CELLS;

bool is_special(voxel_core::BlockId id) { return id == blocks::RUBBLE || id == blocks::TNT_LIT || id == blocks::FIRE; }

// A cheap test ahead of a walk over the whole chunk: a block missing from the palette cannot be in
// a cell. A true answer is only a hint, so the callers still check cell by cell.
bool palette_holds(const voxel_core::Chunk& chunk, auto&& wanted) {
    return std::ranges::any_of(chunk.palette(), wanted);
}

voxel_core::BlockPos world_cell(ChunkPos chunk, std::uint16_t cell) {
    return voxel_core::block_pos_of(chunk, voxel_core::local_pos_of_cell(cell));
}

// Copies the saved fluid cells into a new shared vector and leaves the loaded chunk as it was,
// since both the hash and the later insertion ask for them. A chunk saved without fluid cells
// gives an empty value.
voxel_core::RegionCells loaded_cells(const RegionChunk& loaded) {
    if (!loaded.cells) return {};
    return std::make_shared<const std::vector<std::uint16_t>>(loaded.cells->cells);
}

// Folds the edited chunks, sorted by position, and records what was found.
void note_loaded_edited(engine::World& world, const std::vector<RegionChunk>& loaded,
                        const std::set<ChunkPos>& pristine) {
    // Sized once and never grown, because the edited entries keep pointers to its elements. Slots
    // of pristine chunks stay empty.
    std::vector<voxel_core::RegionCells> cells(loaded.size());
    std::vector<HashedChunk> edited;
    for (std::size_t i = 0; i < loaded.size(); ++i) {
        if (pristine.contains(loaded[i].pos)) continue;
        cells[i] = loaded_cells(loaded[i]);
        edited.push_back({loaded[i].pos, &loaded[i].chunk, &cells[i]});
    }
    // Counted here because the next statement moves the list away.
    const std::uint64_t count = edited.size();
    const std::string hash = hash_text(edited_chunks_hash(std::move(edited)));
    engine::log::info(TARGET, "loaded {} edited chunks (hash {})", count, hash);
    auto& stats = world.resource_mut<WorldPersistStats>();
    stats.loaded_edited_chunks = count;
    stats.loaded_edited_hash = hash;
}

std::vector<voxel_core::fluid::DrrRow> scheduler_rows(const std::vector<DrrRow>& rows) {
    std::vector<voxel_core::fluid::DrrRow> out;
    for (const DrrRow& r : rows) out.push_back({r[0], r[1], r[2]});
    return out;
}

// The tick the world was saved at, the budget rows of the schedule, the kept classes and the
// structural searches, and the held blasts with their rows. Returns the cells of the fuses the
// blasts queued again.
std::set<voxel_core::BlockPos> restore_queued_section(engine::World& world, const QueuedSection& section) {
    // Set before anything else is restored: restore_chunk_work later reads this tick when it puts
    // back each chunk's rows.
    world.resource_mut<runtime::SimTick>().value = section.save_tick;
    // Unlike the classes below, the schedule gets its rows even when the list is empty.
    server::world::restore_drr_class(world.resource_mut<server::world::Schedule>().drr, "schedule",
                                     scheduler_rows(section.drr.schedule));
    if (const auto* kept = world.get_resource<KeptBudgetClasses>()) {
        for (const auto& c : kept->classes) {
            // A file from before the class was kept holds no rows for it: the class starts fresh.
            auto* drr = c.drr(world);
            // The kept class names its own list through a member pointer, so one loop serves all
            // the classes.
            const auto& rows = section.drr.*c.rows;
            if (drr != nullptr && !rows.empty())
                (void)server::world::restore_drr_class(*drr, c.name, scheduler_rows(rows));
        }
    }
    auto* structural = kept_search_class(world);
    if (structural != nullptr && !section.drr.structural.empty())
        (void)server::world::restore_drr_class(*structural, "structural", scheduler_rows(section.drr.structural));
    if (const auto* work = world.get_resource<QueuedWorkKeeper>(); work != nullptr && work->open_at) {
        // Copied out before the call for the same reason as restore below: work points into the
        // world that the call may change.
        const auto open_at = work->open_at;
        open_at(world, section.save_tick);
    }
    // Looked up only after open_at has run, so the pointer reflects whatever that call did to the
    // resources.
    const auto* keeper = world.get_resource<QueuedBlastKeeper>();
    if (keeper == nullptr || !keeper->restore) return {};
    const auto restore = keeper->restore;  // a copy: the restore may add resources
    return restore(world, section);
}

// Drops the changed cells appended since `from` whose cell is a restored fuse: their TNT burns
// down with the fuse it was saved with, not with a new one.
void filter_fuse_cells(server::world::ChunkChanges* changes, std::size_t from,
                       const std::set<voxel_core::BlockPos>& fuse_cells) {
    // When nothing was appended, `from` equals the list's size and there is nothing to test.
    if (changes == nullptr || fuse_cells.empty() || from >= changes->placed_specials.size()) return;
    auto& list = changes->placed_specials;
    // Starts at `from`, so entries of earlier chunks are left alone. With `from` 5 and a list of
    // 8, only entries 5 to 7 are tested, and the survivors keep their order.
    const auto kept = std::remove_if(list.begin() + static_cast<std::ptrdiff_t>(from), list.end(),
                                     [&](const auto& c) { return fuse_cells.contains(c.cell); });
    list.erase(kept, list.end());
}

void append_pending_cell(server::world::ChunkChanges* changes, ChunkPos chunk, std::uint16_t cell,
                         voxel_core::BlockId block) {
    if (changes != nullptr) changes->placed_specials.push_back({world_cell(chunk, cell), block, ORIGIN_PENDING_CELLS});
}

// Lit TNT that neither a restored item nor a pending break covers must still burn down.
void add_uncovered_tnt(const RegionChunk& loaded, const server::world::Schedule& schedule,
                       server::world::ChunkChanges* changes) {
    if (!palette_holds(loaded.chunk, [](voxel_core::BlockId id) { return id == blocks::TNT_LIT; })) return;
    // A pending break covers its cell only if it was recorded for a block other than lit TNT. A
    // row for lit TNT itself does not count, so that cell still needs a schedule item or a new
    // entry.
    std::set<std::uint16_t> break_cells;
    for (const auto& b : loaded.queued->devices) {
        if (b.block != blocks::TNT_LIT) break_cells.insert(b.cell);
    }
    // Finds the restored items only because restore_chunk_work puts the rows back first. A chunk
    // without an entry has no scheduled cells.
    const auto entry = schedule.chunks.find(loaded.pos);
    for (std::uint32_t cell = 0; cell < voxel_core::CHUNK_CELLS; ++cell) {
        if (loaded.chunk.block_at(cell) != blocks::TNT_LIT) continue;
        const auto c = static_cast<std::uint16_t>(cell);
        // Compares the cell alone, so an item of whatever kind on that cell counts as cover.
        const bool scheduled =
            entry != schedule.chunks.end() &&
            std::ranges::any_of(entry->second.items, [&](const auto& item) { return item.first.cell == c; });
        if (!scheduled && !break_cells.contains(c)) append_pending_cell(changes, loaded.pos, c, blocks::TNT_LIT);
    }
}

// Expects loaded.queued to be set and its pending breaks already checked; hand_off_chunk_work sees
// to both. The rows go in before the search for uncovered TNT, which would otherwise queue
// scheduled cells a second time.
void restore_chunk_work(engine::World& world, const RegionChunk& loaded, server::world::ChunkChanges* changes) {
    auto& schedule = world.resource_mut<server::world::Schedule>();
    std::vector<voxel_core::schedule::ScheduleRow> rows;
    for (const auto& work : loaded.queued->work) rows.push_back(schedule_row(work));
    voxel_core::schedule::schedule_restore_rows(schedule, loaded.pos, world.resource<runtime::SimTick>().value, rows);
    // Fire cells, pending breaks and flagged structural cells wait for their systems; the
    // cells whose support must be searched go to the tick's changes.
    if (changes != nullptr) {
        for (const auto& mark : loaded.queued->marks) {
            if (mark.kind == 0)
                server::world::cell_set_insert(changes->support_cells, world_cell(loaded.pos, mark.cell));
        }
    }
    add_uncovered_tnt(loaded, schedule, changes);
    restore_kept_work(world, loaded.pos, *loaded.queued, world.resource<runtime::SimTick>().value);
}

// The fallback for chunks without usable queued work: rubble, lit TNT and fire are all reported as
// pending cells, whereas the restore path adds only uncovered lit TNT.
void rescan_chunk(const RegionChunk& loaded, server::world::ChunkChanges* changes) {
    for (const std::uint16_t cell : special_cells(loaded.chunk)) {
        append_pending_cell(changes, loaded.pos, cell, loaded.chunk.block_at(cell));
    }
}

void hand_off_chunk_work(engine::World& world, const RegionChunk& loaded, RegionSaves* saves,
                         server::world::ChunkChanges* changes) {
    if (!loaded.queued) {
        rescan_chunk(loaded, changes);
        return;
    }
    // Recorded before the check below, so a chunk whose work turns out not to decode is listed as
    // well.
    if (saves != nullptr) saves->queued_chunks.insert(loaded.pos);
    // Checked before anything is restored, so a chunk is either restored or rescanned and never
    // gets half of each.
    if (!pending_breaks_valid(*loaded.queued)) {
        engine::log::warn(TARGET, "chunk {},{},{}: its queued work does not decode; rescanned", loaded.pos.x,
                          loaded.pos.y, loaded.pos.z);
        rescan_chunk(loaded, changes);
        return;
    }
    restore_chunk_work(world, loaded, changes);
}

void hand_off_work(engine::World& world, const RegionChunk& loaded, RegionSaves* saves,
                   const std::set<voxel_core::BlockPos>& fuse_cells) {
    auto* changes = world.get_resource_mut<server::world::ChunkChanges>();
    // Marks where this chunk's entries begin, so the filter afterwards sees only what the hand-off
    // appended.
    const std::size_t from = changes != nullptr ? changes->placed_specials.size() : 0;
    hand_off_chunk_work(world, loaded, saves, changes);
    // Fetched again instead of reusing `changes`, because the restore in between had the whole
    // world to change.
    filter_fuse_cells(world.get_resource_mut<server::world::ChunkChanges>(), from, fuse_cells);
}

// Stores the chunk in the world with the cells it was saved with; the blob it was read from is
// kept for reuse only when it carries nothing but the blocks.
void insert_loaded_chunk(server::world::World& chunks, RegionChunk& loaded, bool pristine) {
    server::world::ChunkLoad load;
    load.chunk = std::make_shared<voxel_core::Chunk>(std::move(loaded.chunk));
    chunks.insert_chunk(loaded.pos, std::move(load), 0);
    const auto it = chunks.chunks.find(loaded.pos);
    if (it == chunks.chunks.end()) engine::fatal("just loaded");
    server::world::WorldChunk& entry = it->second;
    entry.edited = !pristine;
    // A chunk saved before the marks were kept reads as edited throughout unless it is pristine.
    if (loaded.edits) {
        entry.edit_marks = std::move(*loaded.edits);
    } else if (!pristine) {
        entry.edit_marks = voxel_core::EditMarks::all();
    }
    entry.fluid_snapshot = loaded_cells(loaded);
    entry.clean = true;
    // A pristine chunk never keeps its blob, since being pristine requires queued work.
    if (!loaded.cells && !loaded.queued) entry.side_payload = loaded.blob;
}

}  // namespace

// The cheap conditions come first because generating a chunk is the costly part. Blocks are
// compared cell by cell, so a different palette order does not matter, and the first difference
// ends the search.
bool chunk_is_pristine(const RegionChunk& loaded, std::uint64_t seed, voxel_core::worldgen::WorldgenKind kind) {
    if (!loaded.queued || loaded.cells) return false;
    const voxel_core::Chunk generated = voxel_core::worldgen::generate_chunk(seed, kind, loaded.pos);
    for (std::uint32_t cell = 0; cell < voxel_core::CHUNK_CELLS; ++cell) {
        if (generated.block_at(cell) != loaded.chunk.block_at(cell)) return false;
    }
    return true;
}

std::vector<std::uint16_t> special_cells(const voxel_core::Chunk& chunk) {
    std::vector<std::uint16_t> out;
    if (!palette_holds(chunk, is_special)) return out;
    for (std::uint32_t cell = 0; cell < voxel_core::CHUNK_CELLS; ++cell) {
        // The narrowing holds as long as CHUNK_CELLS is at most 65536.
        if (is_special(chunk.block_at(cell))) out.push_back(static_cast<std::uint16_t>(cell));
    }
    return out;
}

void save_queue_start(engine::World& world) {
    std::vector<RegionChunk> loaded;
    std::optional<QueuedSection> section;
    if (auto* opened = world.get_resource_mut<OpenedWorld>(); opened != nullptr) {
        // The chunks are moved out and the source is emptied, while the section is copied and
        // stays in OpenedWorld. Without an OpenedWorld both stay empty, and zero edited chunks are
        // recorded.
        loaded = std::move(opened->loaded_chunks);
        opened->loaded_chunks.clear();
        section = opened->queued;
    }
    auto& chunks = world.resource_mut<server::world::World>();
    std::set<ChunkPos> pristine;
    for (const RegionChunk& c : loaded) {
        // Compares against the running world's seed and generator, which must therefore be set
        // before this runs.
        if (chunk_is_pristine(c, chunks.seed, chunks.generator_kind)) pristine.insert(c.pos);
    }
    // Has to come before the loop below, which moves the blocks out of the loaded chunks.
    note_loaded_edited(world, loaded, pristine);
    std::set<voxel_core::BlockPos> fuse_cells;
    if (section) fuse_cells = restore_queued_section(world, *section);
    auto* saves = world.get_resource_mut<RegionSaves>();
    for (RegionChunk& c : loaded) {
        // Reads the blocks, so it must precede the insertion.
        hand_off_work(world, c, saves, fuse_cells);
        insert_loaded_chunk(chunks, c, pristine.contains(c.pos));
    }
}

}  // namespace server::persistence
