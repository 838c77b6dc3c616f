/*
 * Builds a coloured overlay of how much the blocks in a cube of the world carry. The cube is split
 * into one entry per chunk, and each entry's solid cells are copied into rows of bits, with the
 * ground height of each column stored beside them. Marking turns both into a grid of present and
 * anchored cells and runs the support search on it; the mesh then draws the open faces of solid
 * cells that are not anchored. One reusable job holds all of this, so its rows and tops have to be
 * filled before the mesh is built, and its grid stays behind for single-cell queries.
 */
#include "client/hud/support_job.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "base/numeric.hpp"
#include "voxel_core/chunk.hpp"

namespace client::hud::support_view {

namespace {

// A row spans local x from -1 to 64, which is 66 bits and too many for one 64-bit word.
// __extension__ keeps pedantic builds from warning about the type.
__extension__ typedef unsigned __int128 Bits;

using voxel_core::CHUNK_SIZE;
using voxel_core::mesh::SupportViewGrid;

Bits bits_of(const Row& r) { return (Bits{r.hi} << 64) | r.lo; }
void put(Row& r, Bits b) {
    r.lo = static_cast<std::uint64_t>(b);
    r.hi = static_cast<std::uint64_t>(b >> 64);
}

// Bits of local x in [x0, x1).
Bits span_bits(std::int32_t x0, std::int32_t x1) {
    Bits out = 0;
    // Local x sits at bit x + 1, so the margin cell x = -1 has bit 0; the range [-1, 1) sets bits
    // 0 and 1.
    for (std::int32_t x = x0; x < x1; ++x) out |= Bits{1} << (x + 1);
    return out;
}

// A chunk row's 32-bit mask placed at local x = d (the chunk's first x in the cube).
Bits placed(std::uint32_t mask, std::int32_t d) {
    // Shifting by the full width of a type is undefined, so a chunk wholly outside gives 0
    // explicitly. With d = -10 the mask moves right by 9, and the chunk's bit 9, at local x = -1,
    // lands on bit 0.
    const std::int32_t at = d + 1;
    if (at >= 0) return at >= 128 ? Bits{0} : Bits{mask} << at;
    return -at >= 32 ? Bits{0} : Bits{mask >> -at};
}

std::uint32_t row_mask(const voxel_core::Chunk& chunk, std::int32_t ly, std::int32_t lz) {
    switch (chunk.solid_kind()) {
        case voxel_core::SolidMaskKind::AllEmpty: return 0;
        case voxel_core::SolidMaskKind::AllSolid: return 0xFFFFFFFFu;
        case voxel_core::SolidMaskKind::Mixed: break;
    }
    // One word per x row, with z running fastest; only a mixed chunk gets here, as the uniform
    // kinds are answered above.
    return chunk.solid_words()[static_cast<std::size_t>(lz + ly * CHUNK_SIZE)];
}

float linear(float c) {
    if (c <= 0.0f) return c;
    if (c <= 0.04045f) return c / 12.92f;
    return std::pow((c + 0.055f) / 1.055f, 2.4f);
}

bool solid_or_anchor(const SupportRows& r, std::int32_t x, std::int32_t y, std::int32_t z) {
    const std::size_t i = SupportRows::row(y, z);
    return r.solid[i].test(x) || r.anchor[i].test(x);
}

// The six directions in the mesh's order: -y, +x, -x, +z, -z, +y.
constexpr std::array<std::array<std::int32_t, 3>, 6> DIRECTIONS = {
    {{0, -1, 0}, {1, 0, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, -1}, {0, 1, 0}}};

// The face's two edges, counter-clockwise seen from outside.
std::pair<glm::vec3, glm::vec3> face_edges(const std::array<std::int32_t, 3>& n) {
    const glm::vec3 x(1, 0, 0), y(0, 1, 0), z(0, 0, 1);
    // The pairs are ordered so that the cross product of the first and second edge points along n:
    // y cross z is +x. Swapping a pair would turn that face inside out.
    if (n[0] > 0) return {y, z};
    if (n[0] < 0) return {z, y};
    if (n[1] > 0) return {z, x};
    if (n[1] < 0) return {x, z};
    if (n[2] > 0) return {x, y};
    return {y, x};
}

std::int32_t grid_index(const SupportViewGrid& g, std::int32_t x, std::int32_t y, std::int32_t z) {
    return static_cast<std::int32_t>(g.index(x, y, z));
}

}  // namespace

std::array<glm::vec4, 256> support_ramp() {
    const glm::vec3 a = glm::vec3(58, 134, 255) / 255.0f;
    const glm::vec3 b = glm::vec3(255, 210, 63) / 255.0f;
    const glm::vec3 c = glm::vec3(255, 59, 48) / 255.0f;
    std::array<glm::vec4, 256> ramp{};
    for (std::size_t i = 0; i < ramp.size(); ++i) {
        const float t = static_cast<float>(i) / 255.0f;
        // The colours are blended in sRGB and only then made linear. Index 0 is the first colour,
        // the middle is close to the second and index 255 is the third; the 0.6 alpha is not
        // converted.
        const glm::vec3 srgb = t < 0.5f ? a + std::clamp(2.0f * t, 0.0f, 1.0f) * (b - a)
                                        : b + std::clamp(2.0f * t - 1.0f, 0.0f, 1.0f) * (c - b);
        ramp[i] = glm::vec4(linear(srgb.r), linear(srgb.g), linear(srgb.b), 0.6f);
    }
    return ramp;
}

float support_share(std::uint16_t holds) {
    // Logarithmic, so small loads still differ: 0 gives 0, 63 gives about 0.5, and 4096 reaches 1
    // because log2(4097) is about 12.000352. Larger loads are clamped to 1.
    return std::clamp(std::log2(static_cast<float>(holds) + 1.0f) / 12.000352f, 0.0f, 1.0f);
}

std::uint8_t ramp_index(std::uint16_t holds) {
    // The clamped share keeps the result within 0 to 255, which fits both the byte and the ramp;
    // 63 gives index 127.
    return static_cast<std::uint8_t>(std::lround(255.0f * support_share(holds)));
}

std::unique_ptr<SupportMeshJob> new_support_job() {
    auto job = std::make_unique<SupportMeshJob>();
    voxel_core::mesh::support_grid_reset(job->grid, VIEW_SIDE, VIEW_SIDE, VIEW_SIDE);
    job->ramp = support_ramp();
    return job;
}

std::size_t support_view_chunks(std::array<std::int32_t, 3> origin, std::int32_t n, ChunkEntries& out) {
    std::array<std::array<std::int32_t, 2>, 3> chunks{};
    for (std::size_t a = 0; a < 3; ++a) {
        chunks[a] = {voxel_core::chunk_coord_of(origin[a]), voxel_core::chunk_coord_of(origin[a] + n - 1)};
    }
    std::size_t count = 0;
    for (std::int32_t cy = chunks[1][0]; cy <= chunks[1][1]; ++cy) {
        for (std::int32_t cz = chunks[2][0]; cz <= chunks[2][1]; ++cz) {
            for (std::int32_t cx = chunks[0][0]; cx <= chunks[0][1]; ++cx) {
                assert(count < MAX_ENTRIES && "a cube of side 64 touches at most 27 chunks");
                const std::array<std::int32_t, 3> c{cx, cy, cz};
                ChunkEntry e;
                for (std::size_t a = 0; a < 3; ++a) {
                    const std::int32_t d = CHUNK_SIZE * c[a] - origin[a];
                    // The outermost entries also take the one-cell margin. With origin 10 and side
                    // 64 the three chunks along an axis get [-1, 22), [22, 54) and [54, 65), so
                    // entries meet without gap or overlap.
                    e.lo[a] = d > 0 ? d : -1;
                    e.hi[a] = d + CHUNK_SIZE < n ? d + CHUNK_SIZE : n + 1;
                }
                out[count++] = e;
            }
        }
    }
    return count;
}

void fill_support_rows(SupportRows& rows, const game::mirror::ClientWorld& world, const ChunkEntry& entry) {
    const auto& o = rows.origin;
    std::array<std::array<std::int32_t, 2>, 3> chunks{};
    for (std::size_t a = 0; a < 3; ++a) {
        // The margin can reach into a further chunk: with origin 0 and side 64 the second entry is
        // [32, 65), and its last cell lies in chunk 2. One lookup per entry would therefore not be
        // enough.
        chunks[a] = {voxel_core::chunk_coord_of(o[a] + entry.lo[a]), voxel_core::chunk_coord_of(o[a] + entry.hi[a] - 1)};
    }
    for (std::int32_t cy = chunks[1][0]; cy <= chunks[1][1]; ++cy) {
        for (std::int32_t cz = chunks[2][0]; cz <= chunks[2][1]; ++cz) {
            for (std::int32_t cx = chunks[0][0]; cx <= chunks[0][1]; ++cx) {
                const std::array<std::int32_t, 3> c{cx, cy, cz};
                // The entry's local range inside this chunk.
                std::array<std::int32_t, 3> lo{}, hi{};
                for (std::size_t a = 0; a < 3; ++a) {
                    const std::int32_t d = CHUNK_SIZE * c[a] - o[a];
                    lo[a] = std::max(entry.lo[a], d);
                    hi[a] = std::min(entry.hi[a], d + CHUNK_SIZE);
                }
                const std::int32_t dx = CHUNK_SIZE * cx - o[0];
                const Bits range = span_bits(lo[0], hi[0]);
                const auto found = world.chunks.find(voxel_core::ChunkPos{cx, cy, cz});
                const voxel_core::Chunk* chunk = found == world.chunks.end() ? nullptr : found->second.get();
                // An absent chunk above the top layer is plain air; elsewhere its cells become
                // anchors below, so no face is drawn against them.
                const bool above = cy > voxel_core::MAX_CHUNK_Y;
                for (std::int32_t y = lo[1]; y < hi[1]; ++y) {
                    for (std::int32_t z = lo[2]; z < hi[2]; ++z) {
                        const std::size_t i = SupportRows::row(y, z);
                        // Only this entry's bits are cleared before being set, so an entry can be
                        // filled again without disturbing the others that share the row.
                        Bits solid = bits_of(rows.solid[i]) & ~range;
                        Bits anchor = bits_of(rows.anchor[i]) & ~range;
                        if (chunk) {
                            const std::uint32_t mask = row_mask(*chunk, o[1] + y - CHUNK_SIZE * cy, o[2] + z - CHUNK_SIZE * cz);
                            solid |= placed(mask, dx) & range;
                        } else if (!above) {
                            anchor |= range;
                        }
                        put(rows.solid[i], solid);
                        put(rows.anchor[i], anchor);
                    }
                }
            }
        }
    }
}

bool fill_support_tops(SupportRows& rows, const game::mirror::ClientWorld& world, const game::mirror::ColumnTops& tops,
                       std::int32_t n) {
    const auto& o = rows.origin;
    const std::int32_t x0 = voxel_core::chunk_coord_of(o[0]), x1 = voxel_core::chunk_coord_of(o[0] + n - 1);
    const std::int32_t z0 = voxel_core::chunk_coord_of(o[2]), z1 = voxel_core::chunk_coord_of(o[2] + n - 1);
    const std::int32_t y0 = voxel_core::chunk_coord_of(o[1]), y1 = voxel_core::chunk_coord_of(o[1] + n - 1);
    for (std::int32_t cz = z0; cz <= z1; ++cz) {
        for (std::int32_t cx = x0; cx <= x1; ++cx) {
            const auto held = tops.tops.find(game::protocol::ColumnXZ{cx, cz});
            if (held == tops.tops.end()) {
                // Missing tops are accepted only if the column has no chunk present in the box.
                // Otherwise the result is false, and rows.tops may already be partly rewritten.
                for (std::int32_t cy = y0; cy <= y1; ++cy)
                    if (world.chunks.contains(voxel_core::ChunkPos{cx, cy, cz})) return false;
            }
            const std::int32_t wx0 = std::max(o[0], CHUNK_SIZE * cx), wx1 = std::min(o[0] + n, CHUNK_SIZE * cx + CHUNK_SIZE);
            const std::int32_t wz0 = std::max(o[2], CHUNK_SIZE * cz), wz1 = std::min(o[2] + n, CHUNK_SIZE * cz + CHUNK_SIZE);
            for (std::int32_t z = wz0; z < wz1; ++z) {
                for (std::int32_t x = wx0; x < wx1; ++x) {
                    // The stride is 64 whatever n is, matching the lookup in mark_support_grid.
                    const auto at = static_cast<std::size_t>((z - o[2]) * 64 + (x - o[0]));
                    rows.tops[at] = held == tops.tops.end()
                                        ? UNKNOWN_TOP
                                        : held->second[static_cast<std::size_t>((x - CHUNK_SIZE * cx) + (z - CHUNK_SIZE * cz) * CHUNK_SIZE)];
                }
            }
        }
    }
    return true;
}

void request_missing_tops(game::mirror::ColumnTops& tops, std::int32_t x0, std::int32_t x1, std::int32_t z0, std::int32_t z1) {
    std::vector<game::protocol::ColumnXZ> missing;
    for (std::int32_t z = z0; z <= z1; ++z)
        for (std::int32_t x = x0; x <= x1; ++x)
            if (!tops.tops.contains(game::protocol::ColumnXZ{x, z})) missing.push_back({x, z});
    // The bounds are inclusive chunk columns; the missing ones go out together, and an empty list
    // makes no request.
    if (!missing.empty()) tops.request(missing);
}

void mark_support_grid(SupportMeshJob& job, std::int32_t n) {
    SupportViewGrid& g = job.grid;
    const SupportRows& r = job.rows;
    const auto side = static_cast<std::uint32_t>(n);
    // The job is reused, so the grid is reset before new flags are set.
    voxel_core::mesh::support_grid_reset(g, side, side, side);
    g.origin = r.origin;
    for (std::int32_t y = 0; y < n; ++y) {
        for (std::int32_t z = 0; z < n; ++z) {
            const std::size_t row = SupportRows::row(y, z);
            for (std::int32_t x = 0; x < n; ++x) {
                const bool s = r.solid[row].test(x), a = r.anchor[row].test(x);
                if (!s && !a) continue;
                const auto i = static_cast<std::uint32_t>(grid_index(g, x, y, z));
                g.set_present(i);
                // A cell at or below its column's top counts as ground: with origin y 60 and top
                // 64, local y 0 to 4 are anchored.
                bool anchored = a || r.origin[1] + y <= r.tops[static_cast<std::size_t>(z * 64 + x)];
                // The structure goes on beyond the box: taken as held.
                for (const auto& d : DIRECTIONS) {
                    if (anchored) break;
                    const std::int32_t nx = x + d[0], ny = y + d[1], nz = z + d[2];
                    // Only cells on the cube's faces have a neighbour outside, and its bits come
                    // from the margin of the rows.
                    const bool border = nx < 0 || ny < 0 || nz < 0 || nx >= n || ny >= n || nz >= n;
                    anchored = border && solid_or_anchor(r, nx, ny, nz);
                }
                if (anchored) g.set_anchored(i);
            }
        }
    }
    // Runs after the marking loops, once the present and anchored flags are complete.
    voxel_core::mesh::support_search(g);
}

SupportMesh build_support_mesh(SupportMeshJob& job) {
    mark_support_grid(job, VIEW_SIDE);
    const SupportRows& r = job.rows;
    const SupportViewGrid& g = job.grid;
    SupportMesh mesh;
    mesh.origin = r.origin;
    // The last mesh's face count sizes the buffers, with four corners and six indices a face, so a
    // similar view builds without growing them.
    const std::size_t hint = static_cast<std::size_t>(job.face_hint);
    mesh.positions.reserve(hint * 4);
    mesh.colours.reserve(hint * 4);
    mesh.indices.reserve(hint * 6);
    std::uint64_t faces = 0;
    for (std::int32_t y = 0; y < VIEW_SIDE; ++y) {
        for (std::int32_t z = 0; z < VIEW_SIDE; ++z) {
            const std::size_t row = SupportRows::row(y, z);
            for (const auto& d : DIRECTIONS) {
                const auto [e1, e2] = face_edges(d);
                for (std::int32_t x = 0; x < VIEW_SIDE; ++x) {
                    if (!r.solid[row].test(x) || r.anchor[row].test(x)) continue;
                    // At the cube's edge the margin answers this test, so no wall is drawn where a
                    // structure goes on.
                    if (solid_or_anchor(r, x + d[0], y + d[1], z + d[2])) continue;
                    const auto i = static_cast<std::uint32_t>(grid_index(g, x, y, z));
                    if (g.is_anchored(i)) continue;
                    // carried may be shorter than the grid; a cell past its end counts as carrying
                    // 0.
                    const std::uint16_t holds = i < g.carried.size() ? g.carried[i] : std::uint16_t{0};
                    const glm::vec4 colour = job.ramp[ramp_index(holds)];
                    glm::vec3 corner(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
                    for (std::size_t a = 0; a < 3; ++a) {
                        // Lifts the face 0.002 off the block so that the two surfaces do not
                        // flicker: for x = 5 the +x face lies at 6.002 and the -x face at 4.998.
                        if (d[a] != 0) corner[static_cast<glm::length_t>(a)] += static_cast<float>(std::max(d[a], 0)) + 0.002f * static_cast<float>(d[a]);
                    }
                    const auto q = static_cast<std::uint32_t>(mesh.positions.size());
                    for (const glm::vec3& p : {corner, corner + e1, corner + e1 + e2, corner + e2}) {
                        mesh.positions.push_back(p);
                        mesh.colours.push_back(colour);
                    }
                    // Two triangles share the diagonal from corner 0 to corner 2 and keep the
                    // winding that face_edges sets.
                    for (std::uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u}) mesh.indices.push_back(q + k);
                    ++faces;
                }
            }
        }
    }
    job.face_hint = faces;
    return mesh;
}

CellSupport support_of(const SupportMeshJob& job, voxel_core::BlockPos cell) {
    const SupportViewGrid& g = job.grid;
    // Widened to 64 bits, so a cell far from the cube cannot overflow the subtraction.
    const std::int64_t dx = std::int64_t{cell.x} - g.origin[0], dy = std::int64_t{cell.y} - g.origin[1],
                       dz = std::int64_t{cell.z} - g.origin[2];
    if (dx < 0 || dy < 0 || dz < 0 || dx >= g.size[0] || dy >= g.size[1] || dz >= g.size[2]) {
        // A cell outside the grid gets the same answer as an unanchored one inside that carries
        // nothing.
        return {SupportStatus::Holds, 0};
    }
    const std::uint32_t i = g.index(static_cast<std::int32_t>(dx), static_cast<std::int32_t>(dy), static_cast<std::int32_t>(dz));
    if (g.is_anchored(i)) return {SupportStatus::Ground, 0};
    return {SupportStatus::Holds, i < g.carried.size() ? g.carried[i] : std::uint16_t{0}};
}

}  // namespace client::hud::support_view
