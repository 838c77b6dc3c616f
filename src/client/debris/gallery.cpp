/*
 * Builds hand-made debris bodies, works out where each one rests and turns a shape into a drawn
 * entity. The table supplies shapes with their position and angles, debris_transform rotates the
 * solid cells to find the resting height, and spawn_debris_visual meshes the shape within the call
 * and spawns the result. Cells are stored with x fastest, then y, then z, and the nested loops
 * that count a running index depend on that order. The bench motion is separate: it recomputes a
 * transform from its base and the clock, so nothing accumulates between frames.
 */
#include "client/debris/gallery.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "client/debris/plugin.hpp"
#include "client/render/material_handles.hpp"
#include "engine/time.hpp"
#include "voxel_core/blocks.hpp"

namespace client::debris {
namespace {

namespace blocks = voxel_core::blocks;

struct Grid {
    std::uint8_t sx, sy, sz;
    // In a 4 by 3 by 4 grid, cell (1, 2, 3) lands at 1 + 4 * (2 + 3 * 3) = 45, of 48 cells.
    std::size_t at(int x, int y, int z) const { return std::size_t(x) + std::size_t(sx) * (std::size_t(y) + std::size_t(sy) * std::size_t(z)); }
};

// Fills the grid by calling cell(x, y, z) for each position. The callback returns 0 for an empty
// cell or a palette number counted from 1, so its results must not exceed the palette's size.
template <typename F>
GalleryBody body(std::uint32_t id, std::uint8_t sx, std::uint8_t sy, std::uint8_t sz, std::vector<std::uint16_t> palette, F cell,
                 float x, float z, float yaw, float pitch) {
    GalleryBody b;
    b.shape.id = id;
    b.shape.kind = 0;
    b.shape.sx = sx;
    b.shape.sy = sy;
    b.shape.sz = sz;
    b.shape.palette = std::move(palette);
    b.shape.cells.assign(std::size_t(sx) * sy * sz, 0);
    const Grid g{sx, sy, sz};
    for (int cz = 0; cz < sz; ++cz)
        for (int cy = 0; cy < sy; ++cy)
            for (int cx = 0; cx < sx; ++cx) b.shape.cells[g.at(cx, cy, cz)] = cell(cx, cy, cz);
    b.x = x;
    b.z = z;
    b.yaw_deg = yaw;
    b.pitch_deg = pitch;
    return b;
}

// Advances the state in place, so the number and order of calls decide all later values. A state
// of 0 would stay 0.
std::uint64_t xorshift(std::uint64_t& s) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
}

// Body 11: cells from the seeded generator, the edges and corners often left empty.
std::vector<std::uint8_t> body_11_cells() {
    std::vector<std::uint8_t> cells(4 * 3 * 4, 0);
    std::uint64_t s = GALLERY_BODY_11_SEED;
    std::size_t i = 0;
    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x, ++i) {
                // Counts the outer faces a cell touches, leaving out the bottom. (1, 0, 0) has one
                // mark and is always filled; (0, 0, 0) has two and may stay empty.
                const int marks = (z == 0 || z == 3 ? 1 : 0) + (y == 2 ? 1 : 0) + (x == 0 || x == 3 ? 1 : 0);
                if (marks < 2) {
                    cells[i] = static_cast<std::uint8_t>(xorshift(s) % 3 + 1);
                    continue;
                }
                // The top 24 bits scaled by 2^-24 give a value in [0, 1), so about 60% of these
                // cells stay empty. A kept cell draws a second number for its block, which shifts
                // the sequence for the cells after it.
                if (static_cast<double>(xorshift(s) >> 40) * 0x1p-24 < 0.6) continue;
                cells[i] = static_cast<std::uint8_t>(xorshift(s) % 3 + 1);
            }
    return cells;
}

// Quaternion products apply right to left: the pitch tilts the body first, then the yaw turns the
// tilted body about the vertical.
glm::quat yaw_pitch(float yaw_deg, float pitch_deg) {
    return glm::angleAxis(glm::radians(yaw_deg), glm::vec3(0.0f, 1.0f, 0.0f)) *
           glm::angleAxis(glm::radians(pitch_deg), glm::vec3(1.0f, 0.0f, 0.0f));
}

}  // namespace

std::vector<GalleryBody> debris_gallery() {
    using blocks::BRICKS, blocks::CLAY, blocks::COBBLESTONE, blocks::CONCRETE, blocks::DIRT, blocks::GRASS, blocks::LOG,
        blocks::PLANKS, blocks::SANDSTONE, blocks::STONE, blocks::STONE_BRICKS;
    const auto all = [](int, int, int) -> std::uint8_t { return 1; };
    std::vector<GalleryBody> out;
    out.push_back(body(1, 2, 2, 2, {STONE}, all, 2.75f, 2.0f, 20.0f, 0.0f));
    out.push_back(body(2, 4, 3, 2, {BRICKS}, all, -6.25f, 2.0f, 80.0f, 0.0f));
    out.push_back(body(3, 4, 3, 1, {PLANKS}, [](int x, int y, int) -> std::uint8_t { return y == 0 || x == 0 ? 1 : 0; }, 15.7f,
                       -8.0f, -35.0f, 25.0f));
    out.push_back(body(4, 5, 1, 3, {COBBLESTONE}, all, -13.0f, -8.0f, 0.0f, 30.0f));
    out.push_back(body(5, 1, 4, 1, {LOG}, all, 0.5f, -8.0f, -15.0f, 0.0f));
    // A plus of clay around one stone cell: the four corners return 0 and (1, 0, 1) returns 2.
    out.push_back(body(6, 3, 1, 3, {CLAY, STONE},
                       [](int x, int, int z) -> std::uint8_t {
                           if (x != 1 && z != 1) return 0;
                           return x == 1 && z == 1 ? 2 : 1;
                       },
                       -1.75f, 2.0f, 10.0f, 0.0f));
    // A step: dirt under grass at z = 0, a single layer of grass at z = 1.
    out.push_back(body(7, 3, 2, 2, {DIRT, GRASS},
                       [](int, int y, int z) -> std::uint8_t {
                           if (z == 0) return y == 0 ? 1 : 2;
                           return y == 0 ? 2 : 0;
                       },
                       11.75f, 2.0f, -40.0f, 0.0f));
    out.push_back(body(8, 4, 4, 1, {STONE_BRICKS},
                       [](int x, int y, int) -> std::uint8_t { return x == 0 || x == 3 || y == 0 || y == 3 ? 1 : 0; }, -7.1f,
                       -8.0f, 15.0f, -20.0f));
    out.push_back(body(9, 3, 3, 1, {PLANKS}, [](int x, int y, int) -> std::uint8_t { return y == 2 || x == 1 ? 1 : 0; }, -19.0f,
                       -8.0f, -20.0f, 0.0f));
    out.push_back(body(10, 2, 2, 2, {STONE, BRICKS},
                       [](int x, int y, int z) -> std::uint8_t { return (x + y + z) % 2 == 0 ? 1 : 2; }, 7.25f, 2.0f, 45.0f,
                       15.0f));
    // The full grid is only a placeholder. The cells that replace it must also number 4 * 3 * 4 =
    // 48, in the same order.
    GalleryBody eleven = body(11, 4, 3, 4, {SANDSTONE, CONCRETE, COBBLESTONE}, all, 8.1f, -8.0f, 5.0f, 0.0f);
    eleven.shape.cells = body_11_cells();
    out.push_back(std::move(eleven));
    out.push_back(body(12, 1, 1, 1, {PLANKS}, all, -10.75f, 2.0f, 30.0f, 0.0f));
    return out;
}

// The height comes from the solid cells alone, while x and z are centred on the whole grid, empty
// cells included. A single block pitched by 90 degrees has its lowest corner at -1, so it is
// raised to ground + 1.
render::Transform debris_transform(const DebrisShape& shape, float x, float z, float yaw_deg, float pitch_deg, float ground) {
    const glm::quat q = yaw_pitch(yaw_deg, pitch_deg);
    float lowest = std::numeric_limits<float>::infinity();
    std::size_t i = 0;
    for (int cz = 0; cz < shape.sz; ++cz)
        for (int cy = 0; cy < shape.sy; ++cy)
            for (int cx = 0; cx < shape.sx; ++cx, ++i) {
                if (i >= shape.cells.size() || shape.cells[i] == 0) continue;
                for (int corner = 0; corner < 8; ++corner) {
                    const glm::vec3 p(static_cast<float>(cx + (corner & 1)), static_cast<float>(cy + ((corner >> 1) & 1)),
                                      static_cast<float>(cz + ((corner >> 2) & 1)));
                    lowest = std::min(lowest, (q * p).y);
                }
            }
    // A shape with no solid cell never lowers the infinity; 0 then puts the grid origin at ground
    // level.
    if (!std::isfinite(lowest)) lowest = 0.0f;
    const glm::vec3 c = q * glm::vec3(static_cast<float>(shape.sx) * 0.5f, static_cast<float>(shape.sy) * 0.5f,
                                      static_cast<float>(shape.sz) * 0.5f);
    return render::Transform{glm::vec3(x - c.x, ground - lowest, z - c.z), q, glm::vec3(1.0f)};
}

// All the checks come before add_mesh, so a refused shape leaves no mesh in the store.
std::optional<engine::Entity> spawn_debris_visual(engine::World& w, const DebrisShape& shape, const render::Transform& at) {
    if (!valid_debris_body(shape)) return std::nullopt;
    const auto* store = w.get_resource<render::MeshAssets>();
    const auto* material = w.get_resource<render::ChunkMaterial>();
    if (store == nullptr || store->assets == nullptr || material == nullptr) return std::nullopt;
    std::optional<renderer::MeshData> mesh = mesh_debris_shape(shape);
    if (!mesh) return std::nullopt;
    const renderer::MeshId id = store->assets->add_mesh(std::move(*mesh));
    return w.spawn(DebrisVisual{shape.id}, render::MeshDraw{id, material->handle}, at);
}

// The spin is multiplied on the left, so its axis is fixed in the base's parent frame and does not
// tilt with the body. With bob 0.2, freq 0.5 and phase 0, the body is 0.2 above its base at t =
// 0.5 and 0.2 below it at t = 1.5.
render::Transform bench_pose(const BenchMotion& m, double t) {
    render::Transform out = m.base;
    out.rotation = glm::angleAxis(static_cast<float>(m.spin * t), m.axis) * m.base.rotation;
    out.translation.y += m.bob * static_cast<float>(std::sin(2.0 * std::numbers::pi * m.freq * t + m.phase));
    return out;
}

// Overwrites the whole transform, so a lasting move has to go into the motion's base. Without a
// clock t stays 0.
void animate_bench_motion(engine::World& w) {
    const double t = w.has_resource<engine::Time>() ? w.resource<engine::Time>().elapsed_secs() : 0.0;
    w.each<const BenchMotion, render::Transform>(
        [&](engine::Entity, const BenchMotion& m, render::Transform& tf) { tf = bench_pose(m, t); });
}

}  // namespace client::debris
