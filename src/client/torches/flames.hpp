#pragma once
// Torch flames near the camera: the flame cubes of a torch chunk drawn with a
// material of their own, whose shader grows each box out of its cell's anchor
// from the box's code and the cell's seed, and animates it on the light clock.
// The far glows are the torch meshing's own (a fixed emissive material).
#include <cstdint>
#include <vector>

#include "client/torches/flame_cubes.hpp"
#include "renderer/assets.hpp"
#include "renderer/binding_layout.hpp"
#include "renderer/pipeline_cache.hpp"

namespace client::torches {

inline constexpr const char* TORCH_FLAME_PIPELINE = "torches/flame";
// The cells buffer's binding, through the renderer's binding table.
inline constexpr std::uint32_t FLAME_CELLS_BINDING = 101;

// The flame material's uniform block: look, flags, burst, burst id, then the light clock with
// its running flag at CLOCK_Y and its pinned time after it.
namespace flame_block {
inline constexpr std::size_t LOOK = 0, FLAGS = 16, BURST = 32, BURST_ID = 48, CLOCK = 64, CLOCK_Y = 68, SIZE = 80;
}

base::Result<std::vector<renderer::BindingAssignment>> flame_binding_table(const renderer::DeviceLimits& limits);
renderer::PipelineDesc flame_pipeline_desc(const std::vector<renderer::BindingAssignment>& table);

// The material of one chunk's flame cubes: its cell records, the level of detail as the kind,
// the lean (none without wind) and the fire quality's value; `cells_point` is the GL point the
// binding table gave the cells.
renderer::Material torch_flame_material(const FlameCubeBuild& build, std::uint8_t lod, float fire_value, std::uint32_t cells_point);

}  // namespace client::torches
