#pragma once
// Small meshes for scenes, tests and debug drawing: position, normal, uv.
#include "renderer/assets.hpp"

namespace renderer {

// 32-byte vertices: position at location 0, normal at 1, uv at 2.
VertexLayout standard_layout();

// An axis-aligned cube centred on the origin, 24 vertices with face normals.
MeshData cube_mesh(float half_size);

// A square in the XZ plane facing +Y, uv 0..repeat across it.
MeshData quad_mesh(float half_size, float repeat);

// A w x h rectangle in the XY plane facing +Z, centred on the origin; uv (0, 0) at its top left.
MeshData rectangle_mesh(float width, float height);

}  // namespace renderer
