#pragma once
// A debris body's shape as the client draws it: the validity rule every reader
// of shapes shares, and its mesh in body space (block bodies through the chunk
// face mesher, balls as a textured sphere).
#include <optional>

#include "game/protocol/debris.hpp"
#include "renderer/assets.hpp"
#include "voxel_core/mesh/face_mesher.hpp"

namespace client::debris {

using game::protocol::debris::DebrisShape;

inline constexpr float CANNON_BALL_RADIUS = 0.25f;
inline constexpr float WRECKING_BALL_RADIUS = 0.5f;
// The block material's flag word bit that marks debris geometry.
inline constexpr std::uint32_t DEBRIS_VERTEX_FLAG = 2;

bool valid_debris_body(const DebrisShape& shape);

// ORs the debris bit into each vertex's flag word, keeping the mesher's other bits.
void set_debris_flag(voxel_core::mesh::MeshBuffers& buffers);

// The body's mesh in its own space: block bodies from the grid corner, balls round their centre.
// None when nothing would be drawn. The shape must be valid.
std::optional<renderer::MeshData> mesh_debris_shape(const DebrisShape& shape);
// None for a kind other than 1 or 2.
std::optional<renderer::MeshData> mesh_debris_ball(const DebrisShape& shape);

}  // namespace client::debris
