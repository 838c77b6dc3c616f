#pragma once
// A glTF 2.0 binary read into the renderer's own terms: meshes as MeshData,
// materials, images decoded by our PNG reader, the node tree, scenes, skins
// and clips. Nothing here touches the GPU, so it runs on a loader thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "base/error.hpp"
#include "renderer/animation/clip.hpp"
#include "renderer/assets.hpp"
#include "renderer/hierarchy/hierarchy.hpp"
#include "renderer/resources.hpp"

namespace renderer::loader {

// An RGBA8 image with its mip levels one after another, largest first.
struct ImageData {
    std::string name;
    std::uint32_t width = 0, height = 0, levels = 1;
    bool srgb = false;  // sampled as colour (base colour or emissive)
    std::vector<std::uint8_t> data;
    // The sampler of the first texture that shows it; none: the default sampler.
    std::optional<SamplerDesc> sampler;
    std::uint64_t version = 1;  // bumped by whoever edits it in place
};

struct MaterialData {
    std::string name;
    glm::vec4 base_color{1.0f};
    float metallic = 1.0f;
    float roughness = 1.0f;
    glm::vec3 emissive{0.0f};
    float alpha_cutoff = 0.5f;
    enum class Alpha : std::uint8_t { Opaque, Mask, Blend } alpha = Alpha::Opaque;
    bool double_sided = false;
    // Image indices of the five slots.
    std::optional<std::uint32_t> base_color_image, metallic_roughness_image, normal_image, occlusion_image,
        emissive_image;
};

struct PrimitiveData {
    MeshData mesh;  // position 0, normal 1, uv 2; skinned: joints 4, weights 5
    std::optional<std::uint32_t> material;
    bool skinned = false;
    std::uint32_t joints_used = 0;  // one past the highest joint a vertex gives weight to
    glm::vec3 min{0.0f}, max{0.0f};
};

struct MeshDataSet {
    std::string name;
    std::vector<PrimitiveData> primitives;
};

struct NodeData {
    std::string name;
    hierarchy::Transform transform;
    std::vector<std::uint32_t> children;
    std::optional<std::uint32_t> mesh, skin;
};

struct SkinData {
    std::string name;
    std::vector<std::uint32_t> joints;  // node indices
    std::shared_ptr<const std::vector<glm::mat4>> inverse_binds;
};

struct SceneData {
    std::string name;
    std::vector<std::uint32_t> roots;
};

struct Document {
    std::vector<ImageData> images;
    std::vector<MaterialData> materials;
    std::vector<MeshDataSet> meshes;
    std::vector<NodeData> nodes;
    std::vector<SkinData> skins;
    std::vector<SceneData> scenes;
    std::vector<std::shared_ptr<const animation::Clip>> animations;

    std::shared_ptr<const animation::Clip> animation(std::string_view name) const;
};

// Levels of a node tree, its roots the first: deeper trees are refused.
inline constexpr std::uint32_t MAX_NODE_DEPTH = 1024;

// Reads a .glb from memory. Images must be embedded 8-bit RGB(A) PNGs; buffers and images
// behind URIs are refused, so a file never makes the reader open another.
base::Result<std::shared_ptr<Document>> parse_glb(std::span<const std::uint8_t> bytes);

}  // namespace renderer::loader
