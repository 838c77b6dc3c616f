/*
 * Prepares what the renderer needs to draw near flames: one table assigns the cells buffer its
 * point, the pipeline passes that table to the shaders as defines, and the caller hands the same
 * point to each chunk's material.
 */
#include "client/torches/flames.hpp"

#include <cstring>

namespace client::torches {

base::Result<std::vector<renderer::BindingAssignment>> flame_binding_table(const renderer::DeviceLimits& limits) {
    return renderer::assign_bindings({{FLAME_CELLS_BINDING, renderer::BindingKind::Storage}}, limits);
}

renderer::PipelineDesc flame_pipeline_desc(const std::vector<renderer::BindingAssignment>& table) {
    renderer::PipelineDesc d;
    d.vertex = "torches/flame.vert";
    d.fragment = "torches/flame.frag";
    d.defines = renderer::binding_defines(table);
    // The boxes turn with the camera's view of them: both sides, and no part in the prepass.
    d.state.cull = renderer::CullMode::None;
    d.depth_fragment.clear();
    return d;
}

renderer::Material torch_flame_material(const FlameCubeBuild& build, std::uint8_t lod, float fire_value, std::uint32_t cells_point) {
    renderer::Material m;
    m.pipeline = TORCH_FLAME_PIPELINE;
    m.phase = renderer::Phase::Opaque;
    // Zeroing all 80 bytes first leaves the burst, burst id and clock fields at 0, since the
    // copies below fill only the first 32.
    m.uniforms.assign(flame_block::SIZE, 0);
    const float look[4] = {0.0f, 0.0f, fire_value, 0.0f};
    const std::uint32_t flags[4] = {lod, 0, 0, 0};
    std::memcpy(m.uniforms.data() + flame_block::LOOK, look, 16);
    std::memcpy(m.uniforms.data() + flame_block::FLAGS, flags, 16);
    m.storage.push_back({cells_point, build.cells});
    return m;
}

}  // namespace client::torches
