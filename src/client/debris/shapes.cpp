/*
 * Builds the renderer meshes of debris bodies. mesh_debris_shape sends kind 0 to mesh_block_body,
 * which fills a chunk grid from the shape's cells and runs the chunk face mesher over it, and
 * other kinds to mesh_debris_ball, which computes a sphere directly. Both paths end in
 * set_debris_flag and build_triangle_mesh. The block path works in a scratch area owned by the
 * calling thread, so several threads can mesh at once without sharing state.
 */
#include "client/debris/shapes.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <numbers>

#include "client/render/triangle_mesh.hpp"
#include "engine/fatal.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/chunk.hpp"

namespace client::debris {
namespace {

constexpr std::uint16_t BLOCK_KINDS = 48;

// One per worker thread: the grid, the mesher's mask and the lists, reused body after body.
struct DebrisScratch {
    voxel_core::Chunk grid;
    std::array<std::uint32_t, voxel_core::CHUNK_COLUMNS> mask{};
    voxel_core::mesh::MeshBuffers buffers;
    bool busy = false;
};

DebrisScratch& thread_scratch() {
    thread_local DebrisScratch scratch;
    return scratch;
}

// Marks the thread's scratch as taken for one scope and frees it on every return path. Nested use
// would overwrite the grid and buffers still being read, so it is fatal.
class Lease {
public:
    explicit Lease(DebrisScratch& s) : s_(s) {
        if (s_.busy) engine::fatal("debris meshing re-entered on one thread");
        s_.busy = true;
    }
    ~Lease() { s_.busy = false; }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

private:
    DebrisScratch& s_;
};

std::optional<renderer::MeshData> mesh_block_body(const DebrisShape& shape) {
    // Checked here as well as by the assert in mesh_debris_shape, which does nothing when NDEBUG
    // is defined.
    for (const std::uint8_t n : {shape.sx, shape.sy, shape.sz})
        if (n < 1 || n > 32)
            engine::fatal("grid size [" + std::to_string(shape.sx) + ", " + std::to_string(shape.sy) + ", " +
                          std::to_string(shape.sz) + "] outside 1..=32");
    DebrisScratch& s = thread_scratch();
    const Lease lease(s);
    // The grid still holds the blocks of the last body meshed on this thread; only non-empty cells
    // are written below.
    s.grid = voxel_core::Chunk(voxel_core::blocks::AIR);
    std::size_t i = 0;
    for (std::uint8_t z = 0; z < shape.sz; ++z)
        for (std::uint8_t y = 0; y < shape.sy; ++y)
            for (std::uint8_t x = 0; x < shape.sx; ++x, ++i) {
                // Cells run x first, then y, then z: in a grid 2 wide and 3 high, cell (1, 2, 0)
                // is index 1 + 2 * 2 = 5. A value of 0 is empty and others count from 1, so 3
                // means palette[2].
                const std::uint8_t v = shape.cells[i];
                if (v != 0) voxel_core::chunk_set_block(s.grid, voxel_core::LocalPos{x, y, z}, shape.palette[v - 1u]);
            }
    voxel_core::mesh::mesh_chunk_section(s.grid, voxel_core::ChunkPos{0, 0, 0}, {}, s.mask, s.buffers);
    if (s.buffers.indices.empty()) return std::nullopt;
    set_debris_flag(s.buffers);
    return render::build_triangle_mesh(s.buffers);
}

}  // namespace

bool valid_debris_body(const DebrisShape& shape) { return game::protocol::debris::debris_shape_acceptable(shape); }

void set_debris_flag(voxel_core::mesh::MeshBuffers& buffers) {
    for (auto& uv : buffers.uv1) {
        const float f = uv[1];
        std::uint32_t word = 0;
        // Converting a float outside the integer's range is undefined, so large values saturate,
        // while negative ones and NaN stay 0. A flag of 5 becomes 7, and one of 2 stays 2.
        if (f >= 4294967295.0f) {
            word = 0xFFFFFFFFu;
        } else if (f > 0.0f) {
            word = static_cast<std::uint32_t>(f);
        }
        uv[1] = static_cast<float>(word | DEBRIS_VERTEX_FLAG);
    }
}

std::optional<renderer::MeshData> mesh_debris_shape(const DebrisShape& shape) {
    assert(valid_debris_body(shape));
    if (shape.kind == 0) return mesh_block_body(shape);
    return mesh_debris_ball(shape);
}

std::optional<renderer::MeshData> mesh_debris_ball(const DebrisShape& shape) {
    if (shape.kind != 1 && shape.kind != 2) return std::nullopt;
    const float r = shape.kind == 1 ? CANNON_BALL_RADIUS : WRECKING_BALL_RADIUS;
    const float layer = !shape.palette.empty() && shape.palette[0] < BLOCK_KINDS
                            ? static_cast<float>(voxel_core::mesh::mesh_face_layer(shape.palette[0], 0))
                            : 0.0f;
    voxel_core::mesh::MeshBuffers b;
    constexpr int RINGS = 13;
    constexpr int AROUND = 25;
    // Rings go from the top pole to the bottom one in steps of 15 degrees. The 25th column repeats
    // the first position with u at a full turn, which keeps the texture continuous there. Both
    // texture coordinates are arc lengths, so the two ball sizes show the texture at the same
    // scale.
    for (int d = 0; d < RINGS; ++d) {
        const float theta = static_cast<float>(d) * std::numbers::pi_v<float> / 12.0f;
        for (int i = 0; i < AROUND; ++i) {
            const float phi = static_cast<float>(i) * 2.0f * std::numbers::pi_v<float> / 24.0f;
            const float nx = std::cos(phi) * std::sin(theta), ny = std::cos(theta), nz = std::sin(phi) * std::sin(theta);
            b.positions.push_back({r * nx, r * ny, r * nz});
            b.normals.push_back({nx, ny, nz});
            b.uvs.push_back({phi * r, theta * r});
            b.uv1.push_back({layer, 0.0f});
        }
    }
    for (std::uint32_t i = 0; i < 12; ++i)
        for (std::uint32_t j = 0; j < 24; ++j) {
            // g + 1 is the next vertex round the ring and g + 25 the one below; the extra column
            // means j + 1 never has to wrap.
            const std::uint32_t g = 25 * i + j;
            b.indices.insert(b.indices.end(), {g, g + 1, g + 25, g + 1, g + 26, g + 25});
        }
    set_debris_flag(b);
    return render::build_triangle_mesh(b);
}

}  // namespace client::debris
