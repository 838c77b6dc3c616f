/*
 * Answers questions about a single cell: whether it may be edited, is near enough to a player, is
 * free and has support. The functions change nothing and keep no state, so they can be asked in
 * any order. The support test reads the loaded blocks and the debris test the physics bodies,
 * while the others work from their arguments alone.
 */
#include "server/edits/edit_checks.hpp"

#include <array>
#include <cmath>
#include <cstdlib>

#include "sim/physics_world.hpp"
#include "voxel_core/blocks.hpp"

namespace server::edits {

namespace {

namespace blocks = voxel_core::blocks;

// The distance from a point to the interval lo..hi along one axis.
double axis_gap(double p, double lo, double hi) {
    if (p < lo) return lo - p;
    if (p > hi) return p - hi;
    return 0.0;
}

}  // namespace

bool in_edit_bounds(BlockPos cell) {
    // Widening to 64 bits before taking the absolute value keeps the most negative 32-bit
    // coordinate from overflowing. A coordinate of 15000 passes and 15001 fails.
    const auto wide = [](std::int32_t v) { return std::llabs(static_cast<long long>(v)) > EDIT_HALF_WIDTH; };
    return cell.y >= voxel_core::MIN_BLOCK_Y && cell.y <= voxel_core::MAX_BLOCK_Y && !wide(cell.x) && !wide(cell.z);
}

bool placeable_by_players(BlockId id) {
    if (id >= voxel_core::BLOCK_KIND_COUNT) return false;
    if (id == blocks::TNT_LIT || id == blocks::FIRE) return false;
    // The ores are refused as one id range with both ends included, so a block whose id falls
    // between the two is refused as well.
    return id < blocks::COAL_ORE || id > blocks::DIAMOND_ORE;
}

ObjectBox cell_box(BlockPos cell) {
    const float x = static_cast<float>(cell.x), y = static_cast<float>(cell.y), z = static_cast<float>(cell.z);
    return ObjectBox{{x, y, z}, {x + 1.0f, y + 1.0f, z + 1.0f}};
}

bool within_reach(Vec3 feet, BlockPos cell) {
    const double ex = feet.x, ey = static_cast<double>(feet.y) + EYE_HEIGHT, ez = feet.z;
    // With the eye at x 0.5, a cell at x 3 gives a gap of 3 - 0.5 = 2.5, and a cell at x -2 gives
    // 0.5 - (-1) = 1.5.
    const double dx = axis_gap(ex, cell.x, cell.x + 1.0);
    const double dy = axis_gap(ey, cell.y, cell.y + 1.0);
    const double dz = axis_gap(ez, cell.z, cell.z + 1.0);
    const double distance = std::sqrt(dx * dx + dy * dy + dz * dz);
    return std::isfinite(ex + ey + ez) && distance <= REACH;
}

bool player_overlaps(Vec3 feet, const ObjectBox& box) {
    const ObjectBox player{{feet.x - PLAYER_HALF_WIDTH, feet.y, feet.z - PLAYER_HALF_WIDTH},
                           {feet.x + PLAYER_HALF_WIDTH, feet.y + PLAYER_HEIGHT, feet.z + PLAYER_HALF_WIDTH}};
    return game::objects::boxes_overlap(player, box);
}

bool solid_cell_at(const world::World& world, BlockPos cell) {
    if (cell.y < voxel_core::MIN_BLOCK_Y) return true;
    if (cell.y > voxel_core::MAX_BLOCK_Y) return false;
    const auto block = world.block_at(cell);
    return !block || voxel_core::block_is_solid(*block);
}

bool touches_solid(const world::World& world, BlockPos cell) {
    const std::array<BlockPos, 6> faces = {{{cell.x + 1, cell.y, cell.z},
                                            {cell.x - 1, cell.y, cell.z},
                                            {cell.x, cell.y + 1, cell.z},
                                            {cell.x, cell.y - 1, cell.z},
                                            {cell.x, cell.y, cell.z + 1},
                                            {cell.x, cell.y, cell.z - 1}}};
    for (const BlockPos& p : faces) {
        // A missing chunk and the space below the world count as solid here, so a block on the
        // lowest layer or beside unloaded ground has support.
        if (solid_cell_at(world, p)) return true;
    }
    return false;
}

// Debris, balls and swinging loads carry their id below 2^64; players' bodies carry none and
// the chunks' colliders are not bodies.
bool debris_in_cell(const sim::PhysicsWorld* bodies, BlockPos cell) {
    if (bodies == nullptr) return false;
    const sim::Vec3 centre{static_cast<float>(cell.x) + 0.5f, static_cast<float>(cell.y) + 0.5f,
                           static_cast<float>(cell.z) + 0.5f};
    // The box stops just short of the cell's faces, so a body resting against the cell from
    // outside does not fill it. The filter also passes over bodies whose id is zero.
    return bodies->box_meets_body(centre, {0.499f, 0.499f, 0.499f}, std::nullopt,
                                  [](sim::UserValue u) { return u.hi == 0 && u.lo != 0; });
}

}  // namespace server::edits
