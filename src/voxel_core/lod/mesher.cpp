/*
 * Turns one decoded tile into a ground mesh and a water mesh. mesh_lod_tile first derives working
 * heights and ids in the scratch, replacing leaf cells with estimated ground, then emits ground
 * tops, water, ground walls with skirts, and last the canopy slabs, which also go into the ground
 * mesh. Horizontal faces come from greedy over row bit masks, and vertical ones from emit_walls
 * along grid lines. The later steps read the heights, ids and canopy bits filled at the start,
 * while s.masks is used up and refilled for each greedy pass.
 */
#include "voxel_core/lod/mesher.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>

#include "base/numeric.hpp"
#include <fmt/format.h>

#include "engine/fatal.hpp"

namespace voxel_core::lod {
namespace {

constexpr std::int32_t N = 32;

using Vec3 = std::array<float, 3>;

std::size_t at(std::int32_t x, std::int32_t z) { return static_cast<std::size_t>(x + N * z); }

Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
float dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

constexpr Vec3 FACE_NORMALS[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};

// Appends one quad P, Q, R, S; the four corners are given in order.
void push_quad(LodMeshData& out, const std::array<Vec3, 4>& v, const Vec3& normal, const std::array<std::array<float, 2>, 4>& uv,
               std::array<float, 2> layer) {
    const auto base = static_cast<std::uint32_t>(out.positions.size());
    for (int i = 0; i < 4; ++i) {
        out.positions.push_back(v[i]);
        out.normals.push_back(normal);
        out.uvs.push_back(uv[i]);
        out.uv1.push_back(layer);
    }
    out.indices.insert(out.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
}

float face_layer(std::uint8_t id, unsigned face) {
    // Ids above 47 take layer 0 without a lookup.
    return id > 47 ? 0.0f : static_cast<float>(mesh::mesh_face_layer(id, face));
}

std::uint32_t region_row_mask(const LodMeshParams& p) {
    // Bit x of a row mask stands for cell x. A span of 32 needs its own case because shifting a
    // 32-bit value by 32 is undefined; x0 = 16 with span 16 gives 0xFFFF0000.
    return p.span == N ? 0xFFFFFFFFu : ((1u << p.span) - 1u) << p.x0;
}

bool in_region(const LodMeshParams& p, std::int32_t x, std::int32_t z) {
    return x >= p.x0 && x < p.x0 + p.span && z >= p.z0 && z < p.z0 + p.span;
}

// Greedy rectangles over the marked cells, merging cells of equal key; emit(x, z, w, d, cell).
template <class Key, class Emit>
void greedy(std::array<std::uint32_t, 32>& masks, const Key& key, const Emit& emit) {
    // Bits are cleared as cells are taken, so each marked cell lands in exactly one rectangle and
    // the masks end up all zero. Rows above z are already empty, which is why a rectangle need
    // only grow to the right and then towards higher z.
    for (std::int32_t z = 0; z < N; ++z) {
        while (masks[static_cast<std::size_t>(z)] != 0) {
            const std::uint32_t row = masks[static_cast<std::size_t>(z)];
            const std::int32_t x = std::countr_zero(row);
            const auto k = key(at(x, z));
            std::int32_t w = 1;
            while (x + w < N && (row >> (x + w) & 1u) && key(at(x + w, z)) == k) ++w;
            const std::uint32_t run = (w == N ? 0xFFFFFFFFu : ((1u << w) - 1u)) << x;
            masks[static_cast<std::size_t>(z)] &= ~run;
            std::int32_t d = 1;
            while (z + d < N) {
                const std::uint32_t next = masks[static_cast<std::size_t>(z + d)];
                // The next row joins only if it has the whole run marked; a partial overlap ends
                // the rectangle, and the remaining cells start their own when the outer loop
                // reaches them.
                if ((next & run) != run) break;
                bool same = true;
                for (std::int32_t i = x; i < x + w && same; ++i) same = key(at(i, z + d)) == k;
                if (!same) break;
                masks[static_cast<std::size_t>(z + d)] &= ~run;
                ++d;
            }
            emit(x, z, w, d, at(x, z));
        }
    }
}

struct Wall {
    bool exists = false;
    float bottom = 0.0f;
    float top = 0.0f;
    float layer = 0.0f;
    // Leaves out exists, so it means something only for two walls that both exist; emit_walls
    // checks that first.
    bool operator==(const Wall& o) const { return bottom == o.bottom && top == o.top && layer == o.layer; }
};

constexpr unsigned WALL_FACES[4] = {0, 1, 4, 5};

// Walks every line of the region in one direction, merging consecutive walls of equal extent.
template <class WallAt>
void emit_walls(const LodMeshParams& p, LodMeshData& out, unsigned face, const WallAt& wall_at) {
    const bool along_z = face < 2;  // faces 0, 1: planes of x, runs over z
    const bool positive = face == 0 || face == 4;
    const std::int32_t line0 = along_z ? p.x0 : p.z0;
    const std::int32_t walk0 = along_z ? p.z0 : p.x0;
    for (std::int32_t line = line0; line < line0 + p.span; ++line) {
        Wall run;
        std::int32_t first = 0;
        std::int32_t last = 0;
        const auto flush = [&] {
            if (!run.exists) return;
            // A cell's positive side lies on the next grid line: cell 3 at cell size 2 has its
            // faces at 6 and 8. The drop by delta matches the one given to the horizontal ground
            // and canopy faces, so walls and tops still meet.
            const float plane = static_cast<float>(line + (positive ? 1 : 0)) * p.cell;
            push_lod_wall_quad(p, out, face, plane, static_cast<float>(first) * p.cell,
                               static_cast<float>(last + 1) * p.cell, run.bottom - p.delta, run.top - p.delta, run.layer);
            run.exists = false;
        };
        for (std::int32_t s = walk0; s < walk0 + p.span; ++s) {
            const std::int32_t x = along_z ? line : s;
            const std::int32_t z = along_z ? s : line;
            const Wall w = wall_at(x, z);
            if (w.exists && run.exists && w == run && s == last + 1) {
                last = s;
                continue;
            }
            flush();
            if (w.exists) {
                run = w;
                first = last = s;
            }
        }
        // A run may reach the end of the line, so it is flushed before the next line changes the
        // plane.
        flush();
    }
}

std::int32_t step_x(unsigned face) { return face == 0 ? 1 : face == 1 ? -1 : 0; }
std::int32_t step_z(unsigned face) { return face == 4 ? 1 : face == 5 ? -1 : 0; }
bool in_tile(std::int32_t x, std::int32_t z) { return x >= 0 && x < N && z >= 0 && z < N; }

void fill_canopy_ground(LodMeshScratch& s) {
    // Works on a copy, because s.canopy is still needed for the slabs after the ground ids are
    // filled in.
    std::array<std::uint32_t, 32> marks = s.canopy;
    bool ascending = true;
    for (;;) {
        bool any = false;
        bool left = false;
        for (std::int32_t k = 0; k < N * N; ++k) {
            // Filled cells lose their mark at once, so an id can spread along a whole row in one
            // sweep. Reversing the direction each time lets it spread just as fast the other way.
            const std::int32_t i = ascending ? k : N * N - 1 - k;
            const std::int32_t x = i % N;
            const std::int32_t z = i / N;
            if (!(marks[static_cast<std::size_t>(z)] >> x & 1u)) continue;
            static constexpr std::int32_t DX[4] = {-1, 1, 0, 0};
            static constexpr std::int32_t DZ[4] = {0, 0, -1, 1};
            bool filled = false;
            for (int n = 0; n < 4 && !filled; ++n) {
                const std::int32_t nx = x + DX[n];
                const std::int32_t nz = z + DZ[n];
                // Only an unmarked neighbour has a ground id to give; the first one found in the
                // order -x, +x, -z, +z wins.
                if (!in_tile(nx, nz) || (marks[static_cast<std::size_t>(nz)] >> nx & 1u)) continue;
                s.ids[at(x, z)] = s.ids[at(nx, nz)];
                marks[static_cast<std::size_t>(z)] &= ~(1u << x);
                filled = true;
            }
            any = any || filled;
            left = left || !filled;
        }
        // Stops when no cell is left, or when a sweep fills nothing. The second case arises when
        // the whole tile is canopy: there is no ground id to copy, so the leaf ids stay.
        if (!any || !left) return;
        ascending = !ascending;
    }
}

}  // namespace

LodMeshParams lod_mesh_params(const LodTileKey& key, std::uint64_t quadrant) {
    LodMeshParams p;
    p.level = key.level;
    // Only level 1 is split: quadrant 3 gives x0 = 16 and z0 = 16, and other levels keep the full
    // 32-cell region.
    if (key.level == 1) {
        p.x0 = (quadrant & 1) ? 16 : 0;
        p.z0 = (quadrant & 2) ? 16 : 0;
        p.span = 16;
    }
    const std::int64_t edge = lod_tile_size(key.level);
    // Wrapping the origin keeps texture coordinates small enough for float precision. Tile 33 at
    // level 1 starts at block 2112 and gets origin 64.
    p.ou = static_cast<float>(base::floor_mod(std::int64_t{key.tx} * edge, std::int64_t{2048}));
    p.ow = static_cast<float>(base::floor_mod(std::int64_t{key.tz} * edge, std::int64_t{2048}));
    p.cell = static_cast<float>(1 << key.level);
    p.eps = p.cell / 1024.0f;
    p.delta = 0.02f * p.cell;
    return p;
}

void push_lod_flat_quad(const LodMeshParams& p, LodMeshData& out, std::int32_t x, std::int32_t z, std::int32_t w,
                        std::int32_t d, float y, float eps, bool textured, std::array<float, 2> layer, bool up) {
    const float xl = static_cast<float>(x) * p.cell - eps;
    const float xh = static_cast<float>(x + w) * p.cell + eps;
    const float zl = static_cast<float>(z) * p.cell - eps;
    const float zh = static_cast<float>(z + d) * p.cell + eps;
    // With P = (xa, zl), Q = (xa, zh), R = (xb, zh) the turn faces up when xa is the low x.
    const float xa = up ? xl : xh;
    const float xb = up ? xh : xl;
    const std::array<Vec3, 4> v{{{xa, y, zl}, {xa, y, zh}, {xb, y, zh}, {xb, y, zl}}};
    std::array<std::array<float, 2>, 4> uv{};
    if (textured) {
        // Coordinates follow the widened corner positions in blocks, so the texture runs on across
        // merged rectangles and neighbouring tiles instead of stretching to each quad.
        for (int i = 0; i < 4; ++i) uv[static_cast<std::size_t>(i)] = {p.ou + v[i][0], p.ow + v[i][2]};
    } else {
        layer = {0.0f, 0.0f};
    }
    push_quad(out, v, FACE_NORMALS[up ? 2 : 3], uv, layer);
}

void push_lod_wall_quad(const LodMeshParams& p, LodMeshData& out, unsigned face, float plane, float from, float to,
                        float bottom, float top, float layer) {
    if (face > 5) engine::fatal(fmt::format("far wall quad on face {}", face));
    const bool x_plane = face < 2;
    const float a = from - p.eps;
    const float b = to + p.eps;
    const auto point = [&](float along, float y) -> Vec3 {
        return x_plane ? Vec3{plane, y, along} : Vec3{along, y, plane};
    };
    float ya = bottom - p.eps;
    float yb = top + p.eps;
    // The first triangle's turn must agree with the face normal. On face 0 the cross product
    // points to -x, so the two heights are swapped; on face 1 it already points outwards.
    if (dot(cross(sub(point(b, ya), point(a, ya)), sub(point(b, yb), point(a, ya))), FACE_NORMALS[face]) < 0.0f)
        std::swap(ya, yb);
    const std::array<Vec3, 4> v{{point(a, ya), point(b, ya), point(b, yb), point(a, yb)}};
    const float origin = x_plane ? p.ow : p.ou;
    std::array<std::array<float, 2>, 4> uv{};
    const float along[4] = {a, b, b, a};
    // Taken from the final corners, so the swap above changes the winding but not how the texture
    // lies on the wall.
    for (int i = 0; i < 4; ++i) uv[static_cast<std::size_t>(i)] = {along[i] + origin, -v[i][1]};
    push_quad(out, v, FACE_NORMALS[face], uv, {layer, LOD_FACE_FLAG});
}

void mesh_lod_tile(const LodTile& tile, const LodTileKey& key, std::uint64_t quadrant, LodMeshScratch& s,
                   LodMeshData& ground, LodMeshData& water) {
    // Both outputs are emptied up front, since the function returns early when the tile has no
    // canopy.
    ground.clear();
    water.clear();
    const LodMeshParams p = lod_mesh_params(key, quadrant);
    const std::uint8_t* H = tile.planes.data();
    const std::uint8_t* ids = tile.planes.data() + LOD_LAYER_BYTES;

    // Working planes: canopy cells stand on ground 7 blocks below their stored top.
    s.canopy.fill(0);
    int canopies = 0;
    for (std::int32_t i = 0; i < N * N; ++i) {
        const auto u = static_cast<std::size_t>(i);
        s.ids[u] = ids[u];
        const bool leaf = ids[u] == LEAVES_ID || ids[u] == LEAVES_DRY_ID;
        // The clamp keeps a leaf height below 7 from wrapping round in the byte. A stored 80 gives
        // ground height 73.
        s.heights[u] = leaf ? static_cast<std::uint8_t>(std::max(0, H[u] - 7)) : H[u];
        if (leaf) {
            s.canopy[static_cast<std::size_t>(i / N)] |= 1u << (i % N);
            ++canopies;
        }
    }
    if (canopies > 0) fill_canopy_ground(s);
    // Cells without a surface are drawn as sand, and they merge with real sand of the same height
    // because the key uses this mapped id.
    const auto ground_id = [&](std::size_t i) -> std::uint8_t { return s.ids[i] == LOD_NO_SURFACE ? SAND_ID : s.ids[i]; };
    // Stored heights are offset by 63, so a byte of 73 is y = 10.
    const auto top_of = [&](std::size_t i) { return static_cast<float>(s.heights[i]) - 63.0f; };

    const auto set_region = [&](std::array<std::uint32_t, 32>& masks) {
        masks.fill(0);
        for (std::int32_t z = p.z0; z < p.z0 + p.span; ++z) masks[static_cast<std::size_t>(z)] = region_row_mask(p);
    };

    // Ground tops.
    set_region(s.masks);
    greedy(
        s.masks, [&](std::size_t i) { return std::pair(s.heights[i], ground_id(i)); },
        [&](std::int32_t x, std::int32_t z, std::int32_t w, std::int32_t d, std::size_t i) {
            push_lod_flat_quad(p, ground, x, z, w, d, top_of(i) - p.delta, p.eps, true,
                               {face_layer(ground_id(i), 2), LOD_FACE_FLAG}, true);
        });

    // Water.
    const auto level_of = [&](std::size_t i) -> std::uint8_t {
        // A non-zero byte in the water layer wins; otherwise a cell without a surface gets level
        // 126, which is y = 63. This reads the tile's own ids, as fill_canopy_ground may have
        // copied LOD_NO_SURFACE under a canopy, where no water belongs.
        if (tile.water && (*tile.water)[i] != 0) return (*tile.water)[i];
        return ids[i] == LOD_NO_SURFACE ? 126 : 0;
    };
    // Dry cells must stay unmarked, since greedy would otherwise merge and emit them as water at
    // level 0.
    s.masks.fill(0);
    for (std::int32_t z = p.z0; z < p.z0 + p.span; ++z)
        for (std::int32_t x = p.x0; x < p.x0 + p.span; ++x)
            if (level_of(at(x, z)) != 0) s.masks[static_cast<std::size_t>(z)] |= 1u << x;
    greedy(s.masks, level_of, [&](std::int32_t x, std::int32_t z, std::int32_t w, std::int32_t d, std::size_t i) {
        push_lod_flat_quad(p, water, x, z, w, d, static_cast<float>(level_of(i)) - 63.0f, 0.0f, false, {}, true);
    });

    // Walls and skirts.
    for (const unsigned face : WALL_FACES) {
        emit_walls(p, ground, face, [&](std::int32_t x, std::int32_t z) {
            const std::size_t c = at(x, z);
            const std::int32_t nx = x + step_x(face);
            const std::int32_t nz = z + step_z(face);
            const float t = top_of(c);
            // in_tile comes first so that the neighbour is not read outside the 32 x 32 plane.
            // Only the higher of two cells makes the wall, so a step is never drawn from both
            // sides.
            const bool lower = in_tile(nx, nz) && s.heights[at(nx, nz)] < s.heights[c];
            // The border is that of the meshed region, so a level-1 quadrant also gets skirts
            // along the tile's inner middle lines, where in_tile still holds.
            const bool border = !in_region(p, nx, nz);
            Wall w;
            if (!lower && !border) return w;
            const float skirt = t - 4.0f * p.cell;
            // At a border the wall reaches whichever is deeper, the neighbour or four cells down.
            // At level 1 with t = 10 the skirt ends at 2: a neighbour at 5 still gives 2, one at
            // -3 gives -3.
            w.bottom = lower && border ? std::min(top_of(at(nx, nz)), skirt) : lower ? top_of(at(nx, nz)) : skirt;
            w.top = t;
            w.layer = face_layer(ground_id(c), face);
            w.exists = true;
            return w;
        });
    }

    // The count covers the whole tile, so a quadrant without leaves may go on from here; its
    // region masks are then empty and nothing is added.
    if (canopies == 0) return;
    const auto canopy_at = [&](std::int32_t x, std::int32_t z) {
        return s.canopy[static_cast<std::size_t>(z)] >> x & 1u;
    };
    const auto canopy_region = [&] {
        for (std::int32_t z = 0; z < N; ++z)
            s.masks[static_cast<std::size_t>(z)] =
                (z >= p.z0 && z < p.z0 + p.span) ? s.canopy[static_cast<std::size_t>(z)] & region_row_mask(p) : 0;
    };
    // Uses the stored top and leaf id, because s.heights and s.ids now describe the ground below.
    const auto canopy_key = [&](std::size_t i) { return std::pair(H[i], ids[i]); };
    canopy_region();
    greedy(s.masks, canopy_key, [&](std::int32_t x, std::int32_t z, std::int32_t w, std::int32_t d, std::size_t i) {
        push_lod_flat_quad(p, ground, x, z, w, d, static_cast<float>(H[i]) - 63.0f - p.delta, p.eps, true,
                           {face_layer(ids[i], 2), LOD_FACE_FLAG}, true);
    });
    // The pass for the tops has cleared the masks, so they are rebuilt for the undersides, which
    // lie four blocks lower and face down.
    canopy_region();
    greedy(s.masks, canopy_key, [&](std::int32_t x, std::int32_t z, std::int32_t w, std::int32_t d, std::size_t i) {
        push_lod_flat_quad(p, ground, x, z, w, d, static_cast<float>(H[i]) - 67.0f - p.delta, p.eps, true,
                           {face_layer(ids[i], 3), LOD_FACE_FLAG}, false);
    });
    for (const unsigned face : WALL_FACES) {
        // A wall callback returns one vertical span per cell, so the part above a leafy
        // neighbour's slab and the part below it are walked separately.
        for (int pass = 0; pass < 2; ++pass) {
            emit_walls(p, ground, face, [&](std::int32_t x, std::int32_t z) {
                Wall w;
                if (!canopy_at(x, z)) return w;
                const std::size_t c = at(x, z);
                const std::int32_t nx = x + step_x(face);
                const std::int32_t nz = z + step_z(face);
                const bool inside = in_region(p, nx, nz);
                const bool leafy = inside && canopy_at(nx, nz);
                const float t = static_cast<float>(H[c]) - 63.0f;
                const float b0 = static_cast<float>(H[c]) - 67.0f;
                // Outside the region the neighbour is not looked at, and b0 as the limit leaves
                // the whole side of the slab exposed.
                const float g = inside ? top_of(at(nx, nz)) : b0;
                if (pass == 0) {
                    // Keeps what shows above the neighbour's ground and, if it is leafy, above its
                    // slab. A slab from 13 to 17 beside one from 10 to 14 gets a wall from 14 to
                    // 17.
                    w.bottom = leafy ? std::max({b0, g, static_cast<float>(H[at(nx, nz)]) - 63.0f}) : std::max(b0, g);
                    w.top = t;
                } else {
                    if (!leafy) return w;
                    w.bottom = std::max(b0, g);
                    // Covers the gap under a higher neighbouring slab: 13 to 17 beside 16 to 20
                    // gives a wall from 13 to 16. If the neighbour's underside is at or below the
                    // bottom, the wall does not exist.
                    w.top = std::min(t, static_cast<float>(H[at(nx, nz)]) - 67.0f);
                }
                w.exists = w.bottom < w.top;
                w.layer = face_layer(ids[c], face);
                return w;
            });
        }
    }
}

}  // namespace voxel_core::lod
