#pragma once
// Skinned meshes: each vertex follows up to four joints by weight. The joint
// matrices of an instance go into a storage buffer its material binds, and
// the lit vertex shader blends them (lit/pbr.vert under SKINNED).
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>

#include "engine/app.hpp"
#include "engine/entity.hpp"
#include "renderer/assets.hpp"
#include "renderer/binding_layout.hpp"

namespace renderer::skinning {

// Joints one skin may have; the buffer of an instance holds this many matrices.
inline constexpr std::uint32_t MAX_JOINTS = 64;
inline constexpr std::size_t JOINT_BUFFER_BYTES = std::size_t{MAX_JOINTS} * 64;
// The joint buffer's number in the binding table (the point it gets is joint_buffer_point()).
inline constexpr std::uint32_t JOINT_BUFFER = 120;
// Where the binding table puts the joint buffer, and the defines the shaders see for it.
std::uint32_t joint_buffer_point();
std::vector<ShaderDefine> joint_buffer_defines();

// Vertex attribute locations of the joints (four indices as floats) and their weights.
inline constexpr std::uint32_t JOINTS_LOCATION = 4;
inline constexpr std::uint32_t WEIGHTS_LOCATION = 5;

// On the mesh entity: its joints' entities and inverse bind matrices, and the buffer its
// material reads them from.
struct SkinnedMesh {
    std::vector<engine::Entity> joints;
    std::shared_ptr<const std::vector<glm::mat4>> inverse_binds;
    StorageId buffer;
    std::vector<glm::mat4> written;  // what the buffer holds, so an unmoved pose writes nothing
};

// Resource: the store the joint buffers live in.
struct SkinningAssets {
    RenderAssets* assets = nullptr;
};

// Each joint's matrix in the mesh's own space: inverse(mesh) · joint · inverse bind.
std::vector<glm::mat4> joint_matrices(const glm::mat4& mesh_global, std::span<const glm::mat4> joint_globals,
                                      std::span<const glm::mat4> inverse_binds);

// What the vertex shader does to one position.
glm::vec3 skin_position(glm::vec3 position, glm::vec4 joints, glm::vec4 weights, std::span<const glm::mat4> matrices);

// Writes the joint matrices of every skinned mesh whose pose changed (after the propagation).
void upload_joint_matrices(engine::World& w);

struct SkinningPlugin {
    std::string_view name() const { return "renderer::skinning::SkinningPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace renderer::skinning
