/*
 * Gathers a chunk's generated water into the source struct of its frame, where the lake and river
 * sections are filled only when they have entries to go with them.
 */
#include "voxel_core/worldgen/water_frame_source.hpp"

namespace voxel_core::worldgen {

WaterFrameSource water_frame_source(const GeneratedWater& water, const PieceStateOf& state_of) {
    WaterFrameSource s;
    s.base = water.bottom;
    s.plane1 = water.top;
    s.plane2 = water.current;
    for (const ChunkLake& l : water.lakes) {
        s.list_a.push_back({static_cast<std::uint32_t>(l.id.first), static_cast<std::uint32_t>(l.id.second), l.level});
    }
    // Without lakes plane_a stays at its default, so the slots never go out without a list_a to
    // point into.
    if (!s.list_a.empty()) s.plane_a = water.lake_slot;
    // The river section goes only with pieces to name: a count of 0 does not decode.
    if (water.piece_slot && !water.pieces.empty()) {
        s.plane3 = water.piece_slot;
        s.plane4 = water.above;
        for (std::size_t i = 0; i < water.pieces.size(); ++i) {
            const ChunkPiece& p = water.pieces[i];
            // An empty state_of falls back to p.offset narrowed to eight bits; i matches the
            // piece's place in list_b.
            const std::uint8_t state = state_of ? state_of(p, i) : static_cast<std::uint8_t>(p.offset);
            s.list_b.push_back({static_cast<std::uint32_t>(p.id.ax), static_cast<std::uint32_t>(p.id.az),
                                static_cast<std::int16_t>(p.id.piece), state});
        }
    }
    return s;
}

}  // namespace voxel_core::worldgen
