/*
 * Answers what water a cell has, from the first source that knows it. Published levels come from
 * the wire's level memory and mass from the fluid world's own chunk; either falls back to
 * generated water that no edit has marked. Current bytes travel with the levels, and
 * current_vector turns one into a horizontal flow.
 */
#include "server/fluids/wire/lookups.hpp"

#include <algorithm>
#include <array>

#include "server/world/columns.hpp"
#include "voxel_core/world/generated_cells.hpp"
#include "voxel_core/worldgen/water.hpp"

namespace server::fluids {

namespace {

// Cosines of the sixteen directions, 22.5 degrees apart; current_vector reads its sines from the
// same table.
constexpr std::array<float, 16> COS_TABLE = {
    1.0f,  0.9238795f,  0.7071068f,  0.3826834f,  0.0f, -0.3826834f, -0.7071068f, -0.9238795f,
    -1.0f, -0.9238795f, -0.7071068f, -0.3826834f, 0.0f, 0.3826834f,  0.7071068f,  0.9238795f,
};

// Untouched generated water at the cell: 15, with its generated current.
std::optional<std::uint8_t> generated_current_at(const world::World& world, ChunkPos c, BlockPos p) {
    const world::WorldChunk* entry = world.chunk_at(c);
    if (entry == nullptr || entry->chunk == nullptr || !entry->fluid) return std::nullopt;
    const voxel_core::LocalPos l = voxel_core::local_pos_of(p);
    // A marked cell no longer counts as generated water, even if the generator put water there.
    if (entry->edit_marks.marked(l)) return std::nullopt;
    const auto& water = entry->fluid->water;
    if (voxel_core::world::generated_water_cell_in(*entry->chunk, c, &water, p) == nullptr) return std::nullopt;
    return water.current ? (*water.current)[voxel_core::column_index(l.x, l.z)] : std::uint8_t{0};
}

}  // namespace

LevelAndCurrent fluid_level_at(const FluidWire& wire, const world::World& world, BlockPos p) {
    const ChunkPos c = voxel_core::chunk_pos_of(p);
    const voxel_core::LocalPos l = voxel_core::local_pos_of(p);
    const CurrentRecord* currents = current_record(wire.currents, c);
    const auto published = [&](std::uint8_t level) {
        // A dry cell reports no current, even where its column has one on record.
        if (level == 0) return LevelAndCurrent{};
        return LevelAndCurrent{level, currents != nullptr ? currents->sent[voxel_core::column_index(l.x, l.z)] : std::uint8_t{0}};
    };
    const auto mem = wire.level_memory.find(c);
    // A level memory settles the answer, zero included, so a drained chunk does not show its
    // generated water again. The mask drops the trace value: 16 & 15 = 0.
    if (mem != wire.level_memory.end()) return published((*mem->second)[voxel_core::cell_index(l)] & 15u);
    const auto generated = generated_current_at(world, c, p);
    if (!generated) return {};
    // Once the chunk has a current record, the current last sent replaces the generated one.
    return currents != nullptr ? published(15) : LevelAndCurrent{15, *generated};
}

std::uint8_t fluid_water_level(const engine::World& app, BlockPos p) {
    const auto* chunks = app.get_resource<world::World>();
    if (chunks == nullptr) return 0;
    if (const auto* fluid = app.get_resource<FluidSim>()) return fluid_level_at(fluid->wire, *chunks, p).level;
    return generated_current_at(*chunks, voxel_core::chunk_pos_of(p), p) ? 15 : 0;
}

bool in_untouched_generated_water(const world::World& world, BlockPos p) {
    return generated_current_at(world, voxel_core::chunk_pos_of(p), p).has_value();
}

std::uint16_t fluid_mass_in(const FluidSim* fluid, const world::World& world, BlockPos p) {
    const ChunkPos c = voxel_core::chunk_pos_of(p);
    const std::uint32_t cell = voxel_core::cell_index(voxel_core::local_pos_of(p));
    // A chunk the fluid world holds answers for itself, even with a mass of 0.
    if (const auto* record = fluid != nullptr ? fluid->cells.find_chunk(c) : nullptr) return record->mass(cell);
    if (!generated_current_at(world, c, p)) return 0;
    const auto* table = world.cached_water_table(c.x, c.z);
    // Without its column's table the depth is unknown, but the cell is still water.
    if (table == nullptr) return voxel_core::fluid::UNIT;
    const voxel_core::worldgen::GeneratedCell g =
        voxel_core::worldgen::generated_water_cell(world.chunk_at(c)->fluid->water, *table, c.y, cell);
    return g.water ? static_cast<std::uint16_t>(std::min<std::uint32_t>(g.mass, 65535)) : std::uint16_t{0};
}

// The high four bits are the direction, the low four the strength. An index 12 steps on is a
// quarter turn back, which makes the cosine a sine. For 0x48, d is 4 and s is 2, which gives (0,
// 2).
std::pair<float, float> current_vector(std::uint8_t current) {
    const std::uint32_t d = current >> 4u;
    const float s = static_cast<float>(current & 15u) / 4.0f;
    return {COS_TABLE[d] * s, COS_TABLE[(d + 12) % 16] * s};
}

}  // namespace server::fluids
