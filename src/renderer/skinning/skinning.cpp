/*
 * Poses skinned meshes on the CPU side: each frame it gathers the global transforms of a skin's
 * joints, turns them into mesh-space matrices and writes them to the skin's storage buffer if they
 * differ from the last successful write. The buffer point and the shader defines come from one
 * binding table, so both sides agree.
 */
#include "renderer/skinning/skinning.hpp"

#include <cstring>

#include "engine/log.hpp"
#include "engine/query.hpp"
#include "engine/stages.hpp"
#include "renderer/hierarchy/hierarchy.hpp"

namespace renderer::skinning {
namespace {

std::vector<BindingAssignment> joint_binding() {
    auto assigned = assign_bindings({{JOINT_BUFFER, BindingKind::Storage}}, DeviceLimits{});
    return assigned ? *assigned : std::vector<BindingAssignment>{};
}

}  // namespace

std::uint32_t joint_buffer_point() {
    // Worked out on the first call and kept; a failed assignment falls back to point 0.
    static const std::uint32_t point = binding_point(joint_binding(), JOINT_BUFFER, BindingKind::Storage).value_or(0);
    return point;
}

std::vector<ShaderDefine> joint_buffer_defines() { return binding_defines(joint_binding()); }

std::vector<glm::mat4> joint_matrices(const glm::mat4& mesh_global, std::span<const glm::mat4> joint_globals,
                                      std::span<const glm::mat4> inverse_binds) {
    // The mesh's global matrix must be invertible. Joints without an inverse bind use the
    // identity, and surplus inverse binds are ignored.
    const glm::mat4 to_mesh = glm::inverse(mesh_global);
    std::vector<glm::mat4> out(joint_globals.size(), glm::mat4(1.0f));
    for (std::size_t i = 0; i < joint_globals.size(); ++i)
        out[i] = to_mesh * joint_globals[i] * (i < inverse_binds.size() ? inverse_binds[i] : glm::mat4(1.0f));
    return out;
}

glm::vec3 skin_position(glm::vec3 position, glm::vec4 joints, glm::vec4 weights, std::span<const glm::mat4> matrices) {
    // Weights are not normalised: a sum of 0.5 halves the position, and all zeros give the origin.
    glm::mat4 m(0.0f);
    for (int k = 0; k < 4; ++k) {
        const auto j = static_cast<std::size_t>(joints[k]);
        if (weights[k] != 0.0f && j < matrices.size()) m += matrices[j] * weights[k];
    }
    return glm::vec3(m * glm::vec4(position, 1.0f));
}

void upload_joint_matrices(engine::World& w) {
    const SkinningAssets* store = w.get_resource<SkinningAssets>();
    if (store == nullptr || store->assets == nullptr) return;
    std::vector<glm::mat4> globals;
    w.query<SkinnedMesh, const hierarchy::GlobalTransform>().each(
        [&](engine::Entity, SkinnedMesh& skin, const hierarchy::GlobalTransform& mesh) {
            globals.clear();
            for (const engine::Entity j : skin.joints) {
                const auto* g = w.get<hierarchy::GlobalTransform>(j);
                // A joint without a transform still takes a slot, so the indices of later joints
                // stay right.
                globals.push_back(g ? g->matrix : glm::mat4(1.0f));
            }
            const std::span<const glm::mat4> ibm =
                skin.inverse_binds ? std::span<const glm::mat4>(*skin.inverse_binds) : std::span<const glm::mat4>();
            std::vector<glm::mat4> m = joint_matrices(mesh.matrix, globals, ibm);
            // Cut before the comparison, since the written list is never longer than MAX_JOINTS.
            if (m.size() > MAX_JOINTS) m.resize(MAX_JOINTS);
            if (m == skin.written) return;
            std::vector<std::uint8_t> bytes(m.size() * sizeof(glm::mat4));
            std::memcpy(bytes.data(), m.data(), bytes.size());
            // Remembered only when the write succeeds, so a failed one is tried again next frame.
            if (store->assets->write_storage(skin.buffer, 0, std::move(bytes))) skin.written = std::move(m);
        });
}

void SkinningPlugin::build(engine::App& app) const {
    // Running before the propagation would upload the joints' previous global transforms.
    app.add_systems(engine::PostUpdate, engine::system("renderer::skinning::upload_joint_matrices", upload_joint_matrices)
                                            .after(hierarchy::PROPAGATE));
}

}  // namespace renderer::skinning
