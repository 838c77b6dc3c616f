/*
 * Decides what becomes of a group that has lost its support. split_group_into_pieces measures the
 * free drop below it and either hands it to the landing groups or divides it into loose candidates
 * and connected remains. Those remains go through emit_debris_pieces, which cuts them to a size a
 * body can have, marks prepaid pieces and queues them under their keys. Groups are sorted by (x,
 * y, z) first, because the membership tests are binary searches.
 */
#include "voxel_core/structure/fates.hpp"

#include <algorithm>
#include <optional>

#include "voxel_core/blocks.hpp"

namespace voxel_core::structure {

namespace {

// Bottoms with this many free cells or more do not hold a group to falling cell by cell.
constexpr std::uint32_t DROP_LIMIT = 5;
constexpr std::int32_t PIECE_TILE = 16;

bool contains(const std::vector<BlockPos>& sorted_xyz, BlockPos p) {
    return std::binary_search(sorted_xyz.begin(), sorted_xyz.end(), p, xyz_less);
}

bool loose_cell(const StructureWorld& world, BlockPos p) {
    if (p.y >= AIR_FROM_Y) return false;
    const auto id = world.loaded_block_at(p);
    return id && support_solid(*id) && block_is_loose(*id);
}

// Unloaded cells and unknown ids are not free, so they end the count of the drop.
bool free_cell(const StructureWorld& world, BlockPos p) {
    if (p.y >= AIR_FROM_Y) return true;
    const auto id = world.loaded_block_at(p);
    return id && *id < BLOCK_KIND_COUNT && !support_solid(*id);
}

BlockId block_or_zero(const StructureWorld& world, BlockPos p) {
    if (p.y >= AIR_FROM_Y) return 0;
    return world.loaded_block_at(p).value_or(0);
}

// The light-over-water rule: a small, dry-weighted, single part drifts as a body rather than
// coming down as a group.
bool floats_as_body(const StructureWorld& world, const std::vector<BlockPos>& r, const FallingGroup& g,
                    std::uint32_t drop, bool dropped_any) {
    // Removing held cells may have split the group; otherwise the caller's group is taken as
    // connected.
    if (dropped_any && split_connected(r).size() != 1) return false;
    double density = 0.0;
    std::vector<PieceCell> cells;
    for (const BlockPos& p : r) {
        const BlockId id = block_or_zero(world, p);
        if (id >= BLOCK_KIND_COUNT) return false;
        const BlockDef* def = block_def(id);
        if (def->solid && def->loose) return false;
        density += static_cast<double>(def->density);
        cells.push_back(PieceCell{p, id});
    }
    // Compares the average density with 1000: cells of 600 and 1300 sum to 1900, below 2000, and
    // pass.
    if (!(density < 1000.0 * static_cast<double>(r.size()))) return false;
    if (!fits_debris_shape(cells)) return false;
    // Looks for fluid only within the drop, and skips the group's own cells.
    for (const BlockPos& b : g.bottoms)
        for (std::uint32_t k = 1; k <= drop; ++k) {
            const BlockPos c{b.x, b.y - static_cast<std::int32_t>(k), b.z};
            if (!contains(r, c) && world.fluid_level_of_cell(c) != 0) return true;
        }
    return false;
}

// Gives nothing when deduplication is on and a piece with the same key is already pending. Key and
// reference cell are worked out before the cells are moved away; the list must not be empty.
std::optional<DebrisPiece> make_debris_piece(StructureState& state, std::vector<PieceCell> cells, bool dedup) {
    const std::uint64_t key = debris_piece_key(cells);
    if (dedup && state.pending_piece_keys.contains(key)) return std::nullopt;
    const BlockPos ref = piece_ref_cell(cells);
    return DebrisPiece{std::move(cells), key, ref, false};
}

}  // namespace

std::uint32_t free_cells_below(const StructureWorld& world, BlockPos bottom, const std::vector<BlockPos>& group_xyz) {
    for (std::uint32_t k = 1; k <= DROP_LIMIT; ++k) {
        const BlockPos c{bottom.x, bottom.y - static_cast<std::int32_t>(k), bottom.z};
        if (free_cell(world, c)) continue;
        // With ground at the third cell the result is 2. A stop on the group's own cell gives 5,
        // so an overhang does not limit the group's minimum.
        return contains(group_xyz, c) ? DROP_LIMIT : k - 1;
    }
    return DROP_LIMIT;
}

void split_group_into_pieces(SplitContext& ctx, std::vector<BlockPos> group, bool dedup) {
    const std::size_t given = group.size();
    // Cells of a falling group already have a fate, and push_group asserts that it receives none
    // of them.
    std::erase_if(group, [&](const BlockPos& p) { return ctx.state.landing.occupied.contains(p); });
    std::sort(group.begin(), group.end(), xyz_less);
    if (group.empty()) return;
    const bool dropped_any = group.size() != given;
    const bool all_loose =
        std::all_of(group.begin(), group.end(), [&](const BlockPos& p) { return loose_cell(ctx.world, p); });
    // Purely loose groups skip the drop test, since their blocks fall singly.
    if (!all_loose) {
        FallingGroup g = build_group(group);
        std::uint32_t drop = DROP_LIMIT;
        // The shortest drop decides: bottoms with 3 and 5 free cells give 3.
        for (const BlockPos& b : g.bottoms) drop = std::min(drop, free_cells_below(ctx.world, b, group));
        // No drop at all makes a falling group, 1 to 4 cells do so unless it would float, and 5
        // leads to pieces.
        const bool falls = drop == 0 || (drop < DROP_LIMIT && !floats_as_body(ctx.world, group, g, drop, dropped_any));
        if (falls) {
            push_group(ctx.state.landing, std::move(g));
            return;
        }
    }
    std::vector<BlockPos> loose;
    std::vector<BlockPos> rest;
    for (const BlockPos& p : group) (loose_cell(ctx.world, p) ? loose : rest).push_back(p);
    // An untouched group without loose blocks is still whole and needs no new split.
    if (!dropped_any && loose.empty()) {
        emit_debris_pieces(ctx, group, dedup);
        return;
    }
    ctx.state.loose_candidates.insert(ctx.state.loose_candidates.end(), loose.begin(), loose.end());
    // Taking out loose or held cells can break the remains apart, so they are regrouped by
    // connection.
    for (const auto& part : split_connected(std::move(rest))) emit_debris_pieces(ctx, part, dedup);
}

void emit_debris_pieces(SplitContext& ctx, const std::vector<BlockPos>& positions, bool dedup) {
    std::vector<PieceCell> cells;
    cells.reserve(positions.size());
    for (const BlockPos& p : positions) cells.push_back(PieceCell{p, block_or_zero(ctx.world, p)});
    std::vector<std::vector<PieceCell>> parts;
    if (fits_debris_shape(cells)) {
        parts.push_back(std::move(cells));
    } else {
        // Too large or too varied for one body, so it is cut along a 16-cell grid.
        pieces_apart(std::move(cells), PIECE_TILE, parts);
    }
    DebrisGroup group;
    group.cut_tick = ctx.cut_tick;
    for (auto& part : parts)
        if (auto piece = make_debris_piece(ctx.state, std::move(part), dedup)) group.pieces.push_back(std::move(*piece));
    // Deduplication may have dropped all pieces; an empty group is not queued and costs no
    // credits.
    if (group.pieces.empty()) return;
    // Credits go to the first pieces: with 3 credits and 5 pieces, the first three are reserved
    // and none are left.
    const std::uint32_t k = std::min<std::uint32_t>(ctx.credits, static_cast<std::uint32_t>(group.pieces.size()));
    ctx.credits -= k;
    for (std::uint32_t i = 0; i < k; ++i) group.pieces[i].reserved = true;
    for (const DebrisPiece& piece : group.pieces) {
        // A queued piece replaces a support re-check waiting at its reference cell.
        ctx.state.recheck.erase(piece.ref_cell);
        // Every piece handed over waits for the admission under its key.
        ctx.state.pending_piece_keys.insert(piece.key);
    }
    ctx.state.debris_groups.push_back(std::move(group));
}

}  // namespace voxel_core::structure
