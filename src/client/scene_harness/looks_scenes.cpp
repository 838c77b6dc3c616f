/*
 * Lays out the colour patches as a block list and, for the "colours" scene alone, inserts it with
 * the system that works on it.
 */
#include "client/scene_harness/looks_scenes.hpp"

#include <array>

#include "voxel_core/blocks.hpp"

namespace client::scene_harness {

BlockList colour_patch_blocks() {
    namespace b = voxel_core::blocks;
    constexpr std::array<std::uint16_t, 10> PATCHES{b::GRASS,  b::SAND,   b::RED_SAND,     b::GRAVEL,      b::DIRT,
                                                    b::PLANKS, b::BRICKS, b::STONE_BRICKS, b::COBBLESTONE, b::STONE};
    BlockList list;
    for (std::int32_t k = 0; k < static_cast<std::int32_t>(PATCHES.size()); ++k) {
        // For k = 9 the column is 4 and the row 1, so x = 5 and z = 0, and the offsets fill x 5 to
        // 6 and z 0 to 1.
        const std::int32_t x = 3 * (k % 5) - 7, z = 3 * (k / 5) - 3;
        for (const auto& [dx, dz] : {std::pair{0, 0}, std::pair{1, 0}, std::pair{0, 1}, std::pair{1, 1}})
            list.cells.push_back({{x + dx, 64, z + dz}, PATCHES[static_cast<std::size_t>(k)]});
    }
    return list;
}

void add_looks_scene(engine::App& app, std::string_view scene) {
    if (scene != "colours") return;
    app.insert_resource(colour_patch_blocks());
    app.add_systems(engine::Update, engine::system("client::scenes::looks::block_list_system", block_list_system));
}

}  // namespace client::scene_harness
