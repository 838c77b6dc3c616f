#pragma once
// The one material every foliage entity draws with: the blades sway in the
// world's wind and are lit by the sky, the sun and the block light as the
// chunk faces under them are. The CPU never moves a vertex; it keeps the wind
// (`sway`) and the displacement it has carried so far (`drift`) in the
// material, so the shader's sway stays continuous across every wind change.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <glm/glm.hpp>

#include "base/error.hpp"
#include "client/render/chunk_material.hpp"
#include "renderer/assets.hpp"
#include "renderer/binding_layout.hpp"
#include "renderer/pipeline_cache.hpp"

namespace client::foliage {

inline constexpr const char* FOLIAGE_PIPELINE = "foliage";
// Binding numbers of the light buffers, through the renderer's binding table.
inline constexpr std::uint32_t FOLIAGE_OCCUPANCY_BINDING = 110, FOLIAGE_SKY_LEVELS_BINDING = 115;
inline constexpr std::uint32_t FOLIAGE_BLOCK_LIGHT_BINDING = 116;
inline constexpr float FOLIAGE_ROUGHNESS = 0.8f, FOLIAGE_REFLECTANCE = 0.32f;
inline constexpr float NIGHT_VISION_LIFT = 0.15f;
// A wind change of this much (m/s) or less leaves the material as it is.
inline constexpr float WIND_REWRITE = 0.05f;

// The material's uniform block (std140, declaration order): sway (wind x, z, held time or -1,
// foliage radius), drift (x, z, time stamp, 0), the 816-byte light parameters, then the
// surface's roughness and reflectance.
namespace foliage_block {
inline constexpr std::size_t SWAY = 0, DRIFT = 16, LIGHT_PARAMS = 32;
inline constexpr std::size_t CLOCK_LANES = LIGHT_PARAMS + 20;  // params.y, params.z
inline constexpr std::size_t AID = LIGHT_PARAMS + 800, SURFACE = LIGHT_PARAMS + 816, SIZE = SURFACE + 16;
}  // namespace foliage_block

struct FoliagePoints {
    std::optional<std::uint32_t> occupancy, sky_levels, block_light;
};

base::Result<std::vector<renderer::BindingAssignment>> foliage_binding_table(const renderer::DeviceLimits& limits);
FoliagePoints foliage_points(const std::vector<renderer::BindingAssignment>& table);
renderer::PipelineDesc foliage_pipeline_desc(const std::vector<renderer::BindingAssignment>& table);

// The light buffers the material binds; absent ones are not bound.
struct FoliageLightBuffers {
    std::optional<renderer::StorageId> occupancy, sky_levels, block_light;
};

// The starting material: no wind, no drift, the light law and contact switches as recorded.
renderer::Material foliage_material_defaults(const FoliageLightBuffers& buffers, const FoliagePoints& points);

glm::vec4 read_lane(const std::vector<std::uint8_t>& uniforms, std::size_t offset);
void write_lane(std::vector<std::uint8_t>& uniforms, std::size_t offset, glm::vec4 v);

// The wind step of one frame: the new sway and drift when the material must be written.
struct SwayWrite {
    glm::vec4 sway;
    glm::vec4 drift;
};
// wind (x, z), clock: the held time or -1; t: the shaders' wrapped time.
std::optional<SwayWrite> next_sway(glm::vec4 sway, glm::vec4 drift, glm::vec2 wind, float clock, float radius, float t);

}  // namespace client::foliage
