#pragma once
// The fire material: every mesh of fire cubes (a burning chunk's, a torch
// chunk's) is drawn with one of its own, whose shader grows each box out of its
// cell's anchor from the box's code and the cell's record, and animates it on
// the light clock.
// The material takes the light inputs the chunk material takes (the 816-byte
// light parameters, the sky levels, the block light and the ground albedo), so
// smoke is lit by what lights the cave around it and the flames are exposed
// like the scene. The far glows are the torch meshing's own (a fixed emissive
// material).
#include <cstdint>
#include <optional>
#include <vector>

#include <glm/glm.hpp>

#include "client/fire/flame_cubes.hpp"
#include "renderer/assets.hpp"
#include "renderer/binding_layout.hpp"
#include "renderer/pipeline_cache.hpp"

namespace client::visuals {
struct LightClock;
}

namespace client::fire {

inline constexpr const char* FIRE_CUBES_PIPELINE = "fire/cubes";
// Binding numbers of the flame material, through the renderer's binding table.
inline constexpr std::uint32_t FLAME_CELLS_BINDING = 101, FLAME_OCCUPANCY_BINDING = 110;
inline constexpr std::uint32_t FLAME_SKY_LEVELS_BINDING = 115, FLAME_BLOCK_LIGHT_BINDING = 116;
inline constexpr std::size_t FLAME_LIGHT_PARAMS_BYTES = 816;

// The flame material's uniform block (std140, declaration order): the fire look (lean along
// x and z, fire detail), the flags (kind byte: the level of detail), burst and burst id, then
// the light parameters with the light clock's running flag at CLOCK_Y and its pinned time
// after it, then the ground albedo. The first 64 bytes are the fire's own look; flags.y is the
// fixed-seed switch.
namespace flame_block {
inline constexpr std::size_t LOOK = 0, FLAGS = 16, BURST = 32, BURST_ID = 48, LIGHT_PARAMS = 64;
inline constexpr std::size_t CLOCK_Y = LIGHT_PARAMS + 20, GROUND_ALBEDO = 880, SIZE = 896;
}  // namespace flame_block

// The GL points the binding table gave the flame material's storage buffers.
struct FlamePoints {
    std::uint32_t cells = 0;
    std::optional<std::uint32_t> occupancy, sky_levels, block_light;
};

// What every flame material shares: the chunk material's light parameters (816 bytes) and
// ground albedo, and the three voxel light buffers (absent ones are not bound).
struct FlameLightInputs {
    std::vector<std::uint8_t> light_params;
    glm::vec4 ground_albedo{0.0f};
    std::optional<renderer::StorageId> occupancy, sky_levels, block_light;
    bool fixed_seed = false;  // the fire test switch `sync`
};

base::Result<std::vector<renderer::BindingAssignment>> flame_binding_table(const renderer::DeviceLimits& limits);
base::Result<FlamePoints> flame_points(const std::vector<renderer::BindingAssignment>& table);
renderer::PipelineDesc flame_pipeline_desc(const std::vector<renderer::BindingAssignment>& table);

// The flame lean of a wind (x, z in m/s): 0.15 of it.
glm::vec2 flame_lean(std::optional<glm::vec3> wind);
// The lean with the test switches' wind: the override speed along the wind's direction (along
// x in a calm), not scaled.
glm::vec2 fire_lean(std::optional<glm::vec3> wind, std::optional<float> override_speed);
// True when a lean moved far enough from the one the materials hold to rewrite them.
bool lean_moved(glm::vec2 from, glm::vec2 to);

// The material of one mesh of fire cubes: its cell records, the kind byte (the level of
// detail), the lean and the fire detail, and the shared light inputs (the ground albedo's w is 0).
renderer::Material fire_material_params(const FlameCubeBuild& build, std::uint8_t lod, float fire_value, glm::vec2 lean,
                                        const FlameLightInputs& light, const FlamePoints& points);
// The same from the cell records alone (a burst's: one zero record).
renderer::Material fire_material_params(std::vector<std::uint8_t> cells, std::uint8_t lod, float fire_value, glm::vec2 lean,
                                        const FlameLightInputs& light, const FlamePoints& points);
// Writes the lean into a flame material's uniforms; false when it already held it.
bool put_flame_lean(std::vector<std::uint8_t>& uniforms, glm::vec2 lean);
// Writes the light clock's lanes (the running flag, the pinned time within the hour; both 0
// without a clock) into a fire material's uniforms; false when they already held them.
bool put_fire_clock(std::vector<std::uint8_t>& uniforms, const visuals::LightClock* clock);

}  // namespace client::fire
