#pragma once
// Where a point on a block face falls in its layer's texture, as the chunk shader maps it
// (common/block_face_uv.glsl, bit for bit): each face plane has its own random offset,
// and tiled layers shift and flip each block. The checks that compare captures with
// layer textures call it.
#include <array>
#include <cstdint>

namespace client::materials {

struct FaceUv {
    float u = 0.0f;
    float v = 0.0f;
    friend bool operator==(const FaceUv&, const FaceUv&) = default;
};

// point: on the face, in world blocks; normal: the face's unit normal; cell: the block's cell;
// scale: the layer's uv scale; flags: the layer's flags.
FaceUv block_face_uv(const std::array<float, 3>& point, const std::array<std::int32_t, 3>& normal,
                     const std::array<std::int32_t, 3>& cell, float scale, std::uint32_t flags);

// The per-block shift and flip of a tiled layer: (U, V) the face-local coordinates, (u, v) the
// texture coordinates before it, plane_u_offset the face plane's u offset.
FaceUv tile_variation(std::uint32_t flags, float U, float V, float u, float v, float plane_u_offset);

}  // namespace client::materials
