#pragma once
// What the app hands the renderer each frame. The extract step fills it from
// the app's state; everything after reads only this, so drawing never
// touches the app's own data.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <glm/glm.hpp>

#include "renderer/assets.hpp"
#include "renderer/bounds.hpp"
#include "renderer/camera.hpp"
#include "renderer/handles.hpp"

namespace renderer {

struct ExtractedCamera {
    CameraPose pose;
    Projection projection;
    TargetHandle target;  // invalid: the context's own framebuffer
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<std::array<float, 4>> clear_color = std::array<float, 4>{0.0f, 0.0f, 0.0f, 1.0f};
    bool depth_prepass = true;
};

struct ExtractedMesh {
    MeshId mesh;
    MaterialId material;
    glm::mat4 model{1.0f};
    // Transparent items only: their order, ascending, in place of distance.
    std::optional<float> sort_value;
    // False keeps the mesh out of the shadow maps whatever its material says.
    bool casts_shadows = true;
    // The object's own stable key (0: none). The renderer keeps each keyed object's
    // transform for the next frame, so motion vectors see the object move as well as
    // the camera; an object without a key, or new this frame, counts as still.
    std::uint64_t motion_key = 0;
    // A box the renderer takes as it stands in place of the one of the mesh's vertices.
    std::optional<Aabb> frozen_bounds;
    // A box in the mesh's own space holding all that its vertex shader draws: a camera that
    // cannot see the box leaves the item out of its own passes (the shadow maps still take it).
    std::optional<Aabb> view_box;
    // True: the one camera of the frame cannot see it, whatever way it looks (it lies sealed off
    // behind what it does see). It stays out of the camera's passes; the shadow maps still take it.
    bool out_of_sight = false;
};

struct RenderWorld {
    std::vector<ExtractedCamera> cameras;
    std::vector<ExtractedMesh> meshes;
    // The frame block (lights and the like), laid out as the shaders expect.
    std::vector<std::uint8_t> frame_uniforms;
    // Assets to have on the GPU without drawing them this frame, so that a later frame can
    // draw them at once (a replacement that must not leave a gap while it uploads).
    std::vector<MeshId> upload_meshes;
    std::vector<MaterialId> upload_materials;

    void clear() {
        cameras.clear();
        meshes.clear();
        frame_uniforms.clear();
        upload_meshes.clear();
        upload_materials.clear();
    }
};

}  // namespace renderer
