/*
 * Turns a chunk's torch blocks into render data. A scan collects the torch cells, the camera's
 * distance to them picks a level of detail, and the result says empty, unchanged or freshly built.
 * Sticks go into each build; with fire effects on, level 2 adds plain glow boxes and the other
 * levels hand the cells to the flame cube builder.
 */
#include "client/torches/torch_mesh.hpp"

#include <algorithm>
#include <cmath>

#include "client/fire/fire_cubes.hpp"
#include "client/render/triangle_mesh.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/chunk.hpp"

namespace client::torches {
namespace {

// In each row `u` cross `v` equals `n`, so the quads wind counter-clockwise seen from outside.
// `id`, not the row's position, selects the texture layer and UV rule: −Y is row 5 but id 3.
struct FaceRow {
    std::uint8_t id;
    glm::vec3 n, u, v;
};
// +X, −X, +Y, +Z, −Z, then −Y last so that five faces leave out the bottom.
constexpr FaceRow FACES[6] = {
    {0, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},  {1, {-1, 0, 0}, {0, 0, 1}, {0, 1, 0}}, {2, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
    {4, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {5, {0, 0, -1}, {0, 1, 0}, {1, 0, 0}}, {3, {0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
};

std::array<float, 2> face_uv(std::uint8_t id, glm::vec3 p, glm::vec3 o) {
    if (id <= 1) return {p.z + o.z, -(p.y + o.y)};
    if (id <= 3) return {p.x + o.x, p.z + o.z};
    return {p.x + o.x, -(p.y + o.y)};
}

// Zero for a point inside the box; outside, each axis adds only its overshoot, so x = 10 against
// 2..4 contributes 6.
float box_distance(glm::vec3 p, glm::vec3 lo, glm::vec3 hi) {
    const glm::vec3 d = glm::max(glm::max(lo - p, glm::vec3(0.0f)), p - hi);
    return glm::length(d);
}

// C++ `%` keeps the sign, so −1 first gives −1 and then 63; the result stays in 0..63.
std::int32_t mod64(std::int32_t v) { return ((v % 64) + 64) % 64; }

}  // namespace

void push_box_faces(voxel_core::mesh::MeshBuffers& b, const Box& box, int faces, const FaceParams& params) {
    for (int i = 0; i < faces && i < 6; ++i) {
        const FaceRow& r = FACES[i];
        const glm::vec3 f = box.centre + r.n * box.half, U = r.u * box.half, V = r.v * box.half;
        const auto l = static_cast<std::uint32_t>(b.positions.size());
        for (const glm::vec3 p : {f - U - V, f + U - V, f + U + V, f - U + V}) {
            b.positions.push_back({p.x, p.y, p.z});
            b.normals.push_back({r.n.x, r.n.y, r.n.z});
            b.uvs.push_back(face_uv(r.id, p, params.uv_offset));
            b.uv1.push_back({float(params.layers[r.id]), 2.0f});
        }
        for (const std::uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u}) b.indices.push_back(l + k);
    }
}

// A viewport 1080 high gives 0.75; heights up to 720 give 0.5, and those from 2160 on give 1.5.
float torch_scale(std::uint32_t viewport_height) {
    return std::clamp(static_cast<float>(viewport_height) / 1440.0f, 0.5f, 1.5f);
}

std::uint8_t torch_lod(float d, float scale, std::optional<std::uint8_t> previous) {
    return fire::banded_tier(d, scale, previous);
}

// World position of the stick's top: the stick box is centred at 0.3 with a half height of 0.3, so
// it ends at 0.6.
glm::vec3 flame_point(ChunkPos c, const std::array<std::int32_t, 3>& t) {
    using voxel_core::chunk_origin;
    return glm::vec3(float(chunk_origin(c.x) + t[0]), float(chunk_origin(c.y) + t[1]), float(chunk_origin(c.z) + t[2])) +
           glm::vec3(0.5f, 0.6f, 0.5f);
}

TorchResult rescan_chunk_fire(const voxel_core::Chunk& chunk, ChunkPos pos, const std::optional<PreviousBuild>& previous,
                              const TorchView& view) {
    auto torches = std::make_shared<TorchList>();
    for (std::uint32_t cell = 0; cell < voxel_core::CHUNK_CELLS; ++cell) {
        if (chunk.block_at(cell) != voxel_core::blocks::TORCH) continue;
        const voxel_core::LocalPos l = voxel_core::local_pos_of_cell(cell);
        torches->push_back({l.x, l.y, l.z});
    }
    // Without a previous build there is nothing to clear, so a chunk with no torches reports empty
    // only when it had one.
    if (torches->empty()) return previous ? TorchResult{TorchEmpty{}} : TorchResult{TorchUnchanged{}};
    std::uint8_t lod = 0;
    if (view.camera) {
        glm::vec3 lo(1e30f), hi(-1e30f);
        for (const auto& t : *torches) {
            lo = glm::min(lo, flame_point(pos, t));
            hi = glm::max(hi, flame_point(pos, t));
        }
        const std::optional<std::uint8_t> prev = previous ? std::optional(previous->lod) : std::nullopt;
        lod = torch_lod(box_distance(*view.camera, lo, hi), view.scale, prev);
    }
    // The lists compare by content, which works because the scan visits cells in ascending order
    // and so lists the same torches identically.
    if (previous && previous->torches && *previous->torches == *torches && previous->lod == lod &&
        previous->fire_value == view.fire_value)
        return TorchUnchanged{};

    voxel_core::mesh::MeshBuffers sticks;
    FaceParams stick;
    // Texture coordinates continue from chunk to chunk, but the offset stays within 0..2016 so
    // floats keep their precision far from the origin: chunk −1 gets 63 * 32 = 2016.
    stick.uv_offset = glm::vec3(float(mod64(pos.x) * 32), float(mod64(pos.y) * 32), float(mod64(pos.z) * 32));
    stick.layers = {8, 8, 9, 9, 8, 8};
    for (const auto& t : *torches)
        push_box_faces(sticks, {glm::vec3(t[0], t[1], t[2]) + glm::vec3(0.5f, 0.3f, 0.5f), {0.0625f, 0.3f, 0.0625f}}, 5, stick);
    TorchBuilt built;
    built.torches = torches;
    built.lod = lod;
    built.fire_value = view.fire_value;
    built.stick = render::build_triangle_mesh(sticks);
    if (view.fire_effects && lod == 2) {
        voxel_core::mesh::MeshBuffers glow;
        for (const auto& t : *torches) {
            // Chunk-local like the sticks, unlike the world-space `flame_point`; the two boxes
            // centre at heights 0.72 and 0.9.
            const glm::vec3 f = glm::vec3(t[0], t[1], t[2]) + glm::vec3(0.5f, 0.6f, 0.5f);
            push_box_faces(glow, {f + glm::vec3(0.0f, 0.12f, 0.0f), glm::vec3(0.085f)}, 6, {});
            push_box_faces(glow, {f + glm::vec3(0.0f, 0.3f, 0.0f), glm::vec3(0.06f)}, 6, {});
        }
        built.glow = render::build_triangle_mesh(glow);
    } else if (view.fire_effects) {
        std::vector<fire::FlameCubeCell> cells;
        cells.reserve(torches->size());
        for (const auto& t : *torches) cells.push_back(fire::torch_flame_cell({pos.x, pos.y, pos.z}, t));
        // The level of detail is the build's mode (reduced flames in the middle distance); the
        // fire quality's detail thins the boxes.
        built.flames = fire::build_flame_cubes(cells, {lod, view.fire_value, view.smoke, view.embers});
    }
    return built;
}

}  // namespace client::torches
