/*
 * Turns fire cube data into what the renderer draws: shader binding points, a pipeline description
 * and a material holding the cell records and a uniform block. The pipeline's defines and the
 * material's storage points both come from one binding table, so build them from the same table or
 * the shader and the material disagree. The uniform block is raw bytes written at the flame_block
 * offsets. A finished material is later patched in place: the lean and the clock lanes are
 * overwritten, and the return value says whether any byte changed.
 */
#include "client/fire/fire_material.hpp"

#include <cmath>
#include <cstring>
#include <variant>

#include "client/fire/fire_state.hpp"
#include "client/visuals/light_clock.hpp"

namespace client::fire {

base::Result<std::vector<renderer::BindingAssignment>> flame_binding_table(const renderer::DeviceLimits& limits) {
    using renderer::BindingKind;
    return renderer::assign_bindings({{FLAME_CELLS_BINDING, BindingKind::Storage},
                                      {FLAME_OCCUPANCY_BINDING, BindingKind::Storage},
                                      {FLAME_SKY_LEVELS_BINDING, BindingKind::Storage},
                                      {FLAME_BLOCK_LIGHT_BINDING, BindingKind::Storage}},
                                     limits);
}

base::Result<FlamePoints> flame_points(const std::vector<renderer::BindingAssignment>& table) {
    using renderer::BindingKind;
    const auto cells = renderer::binding_point(table, FLAME_CELLS_BINDING, BindingKind::Storage);
    // The cell records are required, while the three light buffers below may lack a point and are
    // then left unbound.
    if (!cells) return base::fail(base::ErrorKind::InvalidArgument, "no point for the flame cells");
    FlamePoints p;
    p.cells = *cells;
    p.occupancy = renderer::binding_point(table, FLAME_OCCUPANCY_BINDING, BindingKind::Storage);
    p.sky_levels = renderer::binding_point(table, FLAME_SKY_LEVELS_BINDING, BindingKind::Storage);
    p.block_light = renderer::binding_point(table, FLAME_BLOCK_LIGHT_BINDING, BindingKind::Storage);
    return p;
}

renderer::PipelineDesc flame_pipeline_desc(const std::vector<renderer::BindingAssignment>& table) {
    renderer::PipelineDesc d;
    d.vertex = "fire/fire_cubes.vert";
    d.fragment = "fire/fire_cubes.frag";
    d.defines = renderer::binding_defines(table);
    // The boxes turn with the camera's view of them: both sides, and no part in the prepass.
    d.state.cull = renderer::CullMode::None;
    d.depth_fragment.clear();
    return d;
}

glm::vec2 flame_lean(std::optional<glm::vec3> wind) {
    if (!wind) return glm::vec2(0.0f);
    return 0.15f * glm::vec2(wind->x, wind->z);
}

glm::vec2 fire_lean(std::optional<glm::vec3> wind, std::optional<float> override_speed) {
    const glm::vec2 lean = flame_lean(wind);
    if (!override_speed) return lean;
    // A calm gives a zero length, so r is infinite and the x axis is used. For wind (3, 0, 4) the
    // lean is (0.45, 0.6) with length 0.75, and an override of 2 gives (1.2, 1.6), whose length is
    // 2.
    const float r = 1.0f / glm::length(lean);
    if (std::isfinite(r) && r > 0.0f) return lean * r * *override_speed;
    return {*override_speed, 0.0f};
}

// Without an override, 0.05 of lean is a wind change of about 0.33 m/s.
bool lean_moved(glm::vec2 from, glm::vec2 to) { return glm::length(to - from) > 0.05f; }

renderer::Material fire_material_params(const FlameCubeBuild& build, std::uint8_t lod, float fire_value, glm::vec2 lean,
                                        const FlameLightInputs& light, const FlamePoints& points) {
    // Passing by value copies the records, so the build keeps its own.
    return fire_material_params(build.cells, lod, fire_value, lean, light, points);
}

renderer::Material fire_material_params(std::vector<std::uint8_t> cells, std::uint8_t lod, float fire_value, glm::vec2 lean,
                                        const FlameLightInputs& light, const FlamePoints& points) {
    namespace fb = flame_block;
    renderer::Material m;
    m.pipeline = FIRE_CUBES_PIPELINE;
    m.phase = renderer::Phase::Opaque;
    // Zero filling gives the burst fields, and light parameters of the wrong size, a defined
    // value.
    m.uniforms.assign(fb::SIZE, 0);
    const float look[4] = {lean.x, lean.y, fire_value, 0.0f};
    const std::uint32_t flags[4] = {lod, light.fixed_seed ? 1u : 0u, 0, 0};
    std::memcpy(m.uniforms.data() + fb::LOOK, look, 16);
    std::memcpy(m.uniforms.data() + fb::FLAGS, flags, 16);
    // These bytes run from 64 up to the ground albedo at 880 and cover the clock lanes at 84, so
    // put_fire_clock has to come after this copy.
    if (light.light_params.size() == FLAME_LIGHT_PARAMS_BYTES)
        std::memcpy(m.uniforms.data() + fb::LIGHT_PARAMS, light.light_params.data(), FLAME_LIGHT_PARAMS_BYTES);
    const float ground[4] = {light.ground_albedo.x, light.ground_albedo.y, light.ground_albedo.z, 0.0f};
    std::memcpy(m.uniforms.data() + fb::GROUND_ALBEDO, ground, 16);
    m.storage.push_back({points.cells, std::move(cells)});
    const auto share = [&](std::optional<std::uint32_t> point, std::optional<renderer::StorageId> id) {
        // A buffer is bound when it has both a point in the table and an existing storage id.
        if (point && id) m.shared_storage.push_back({*point, *id});
    };
    share(points.occupancy, light.occupancy);
    share(points.sky_levels, light.sky_levels);
    share(points.block_light, light.block_light);
    return m;
}

bool put_flame_lean(std::vector<std::uint8_t>& uniforms, glm::vec2 lean) {
    if (uniforms.size() < flame_block::SIZE) return false;
    float now[2];
    std::memcpy(now, uniforms.data() + flame_block::LOOK, 8);
    if (now[0] == lean.x && now[1] == lean.y) return false;
    const float v[2] = {lean.x, lean.y};
    // Eight bytes cover x and z of the lean, leaving the fire detail beside them intact.
    std::memcpy(uniforms.data() + flame_block::LOOK, v, 8);
    return true;
}

bool put_fire_clock(std::vector<std::uint8_t>& uniforms, const visuals::LightClock* clock) {
    float lanes[2] = {0.0f, 0.0f};
    if (clock != nullptr && std::holds_alternative<visuals::LightClock::Live>(clock->value)) {
        lanes[0] = 1.0f;
    } else if (clock != nullptr) {
        const float t = std::get<visuals::LightClock::Pinned>(clock->value).seconds;
        // A pinned time that is infinite or NaN becomes 0, so it can't reach the shader.
        lanes[1] = std::isfinite(t) ? wrap_fire(t) : 0.0f;
    }
    // The size test comes first so that the comparison can't read past a short block.
    if (uniforms.size() < flame_block::CLOCK_Y + 8 || std::memcmp(uniforms.data() + flame_block::CLOCK_Y, lanes, 8) == 0) return false;
    std::memcpy(uniforms.data() + flame_block::CLOCK_Y, lanes, 8);
    return true;
}

}  // namespace client::fire
