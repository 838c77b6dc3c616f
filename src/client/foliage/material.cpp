#include "client/foliage/material.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace client::foliage {

base::Result<std::vector<renderer::BindingAssignment>> foliage_binding_table(const renderer::DeviceLimits& limits) {
    using renderer::BindingKind;
    return renderer::assign_bindings({{FOLIAGE_OCCUPANCY_BINDING, BindingKind::Storage},
                                      {FOLIAGE_SKY_LEVELS_BINDING, BindingKind::Storage},
                                      {FOLIAGE_BLOCK_LIGHT_BINDING, BindingKind::Storage}},
                                     limits);
}

FoliagePoints foliage_points(const std::vector<renderer::BindingAssignment>& table) {
    using renderer::BindingKind;
    return {renderer::binding_point(table, FOLIAGE_OCCUPANCY_BINDING, BindingKind::Storage),
            renderer::binding_point(table, FOLIAGE_SKY_LEVELS_BINDING, BindingKind::Storage),
            renderer::binding_point(table, FOLIAGE_BLOCK_LIGHT_BINDING, BindingKind::Storage)};
}

renderer::PipelineDesc foliage_pipeline_desc(const std::vector<renderer::BindingAssignment>& table) {
    renderer::PipelineDesc d;
    d.vertex = "foliage.vert";
    d.fragment = "foliage.frag";
    d.defines = renderer::binding_defines(table);
    // A blade is a bent strip seen from both sides; it sways in the vertex stage, which the
    // prepass's own shader would not follow, so it stays out of the prepass.
    d.state.cull = renderer::CullMode::None;
    d.depth_fragment.clear();
    return d;
}

glm::vec4 read_lane(const std::vector<std::uint8_t>& uniforms, std::size_t offset) {
    glm::vec4 v(0.0f);
    if (uniforms.size() >= offset + 16) std::memcpy(&v[0], uniforms.data() + offset, 16);
    return v;
}

void write_lane(std::vector<std::uint8_t>& uniforms, std::size_t offset, glm::vec4 v) {
    if (uniforms.size() >= offset + 16) std::memcpy(uniforms.data() + offset, &v[0], 16);
}

renderer::Material foliage_material_defaults(const FoliageLightBuffers& buffers, const FoliagePoints& points) {
    namespace fb = foliage_block;
    renderer::Material m;
    m.pipeline = FOLIAGE_PIPELINE;
    m.phase = renderer::Phase::Opaque;
    m.uniforms.assign(fb::SIZE, 0);
    const std::vector<std::uint8_t> light =
        render::encode_light_params(render::default_light_params(render::light_law_on(), render::contact_on()));
    std::memcpy(m.uniforms.data() + fb::LIGHT_PARAMS, light.data(), std::min(light.size(), render::LIGHT_PARAMS_BYTES));
    write_lane(m.uniforms, fb::SURFACE, glm::vec4(FOLIAGE_ROUGHNESS, FOLIAGE_REFLECTANCE, 0.0f, 0.0f));
    const auto share = [&](std::optional<std::uint32_t> point, std::optional<renderer::StorageId> id) {
        if (point && id) m.shared_storage.push_back({*point, *id});
    };
    share(points.occupancy, buffers.occupancy);
    share(points.sky_levels, buffers.sky_levels);
    share(points.block_light, buffers.block_light);
    return m;
}

std::optional<SwayWrite> next_sway(glm::vec4 s, glm::vec4 d, glm::vec2 wind, float clock, float radius, float t) {
    // Written as negations so that a NaN lane counts as different.
    const bool same = glm::length(glm::vec2(s.x, s.y) - wind) <= WIND_REWRITE && s.z == clock && s.w == radius;
    if (same) return std::nullopt;
    SwayWrite w{glm::vec4(wind.x, wind.y, clock, radius), glm::vec4(0.0f)};
    // The old wind carries the drift up to now, so the blades do not jump when the wind changes.
    if (clock < 0.0f) w.drift = glm::vec4(d.x + s.x * (t - d.z), d.y + s.y * (t - d.z), t, 0.0f);
    return w;
}

}  // namespace client::foliage
