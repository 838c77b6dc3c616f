#pragma once
// The material look scenes' own blocks on the flat fixture world (ground top at y = 65),
// written into the scene world as their chunks arrive, and what their checks read of the
// scene camera. "colours", "walls" and "contact" are built so far.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/app.hpp"
#include "voxel_core/chunk.hpp"

namespace client::scene_harness {

struct LookBlock {
    std::int32_t x = 0, y = 0, z = 0;
    std::uint16_t block = 0;
    friend bool operator==(const LookBlock&, const LookBlock&) = default;
};

// Resource: the scene's blocks in writing order; a later entry for the same cell wins.
struct LookBlocks {
    std::vector<LookBlock> blocks;
};

// The colours scene's ten 2x2 ground patches: patch k in column k mod 5 and row k div 5
// covers x in {3c - 7, 3c - 6}, z in {3r - 3, 3r - 2} at y = 64.
inline constexpr std::array<std::string_view, 10> COLOUR_PATCHES{
    "grass", "sand", "red_sand", "gravel", "dirt", "planks", "bricks", "stone_bricks", "cobblestone", "stone"};
inline constexpr std::int32_t COLOUR_PATCH_Y = 64;

// Patch k's four cells in the order (x0, z0), (x1, z0), (x0, z1), (x1, z1).
std::array<voxel_core::BlockPos, 4> colour_patch_cells(std::size_t k);

// The 40 blocks of the patches, patch by patch.
std::vector<LookBlock> colour_patch_blocks();

// The walls scene's panels (160 blocks, panel by panel) and the contact scene's layout (85, the
// floor patches overlapping in four cells), each box y outermost, then z, then x.
std::vector<LookBlock> wall_panel_blocks();
std::vector<LookBlock> contact_layout_blocks();

// Resource of the contact scene: whether the scene camera draws contact shadows; none until a
// single scene camera was seen.
struct CameraContactShadows {
    std::optional<bool> on;
};

// The scene camera's contact shadows into CameraContactShadows: on when it carries camera
// visuals with contact steps.
void record_camera_contact_shadows(engine::World& w);

// Bloom off on every world camera that draws it (only those are marked changed), so the glow
// of the sunlit faces does not spill into the shaded regions the contact check compares.
void switch_off_bloom(engine::World& w);

// Inserts the blocks and the system that writes them (apply_look_blocks, in Update).
void add_look_blocks(engine::App& app, std::vector<LookBlock> blocks);

// Adds the named looks scene's blocks and the system that writes them; any other name adds nothing.
void build_looks_scene(engine::App& app, std::string_view scene);

// Patches each chunk that holds entries once, in the first frame it is loaded, and asks for
// its meshing and light again.
void apply_look_blocks(engine::World& w);

}  // namespace client::scene_harness
