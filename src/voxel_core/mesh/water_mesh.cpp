/*
 * Turns the padded window into water quads, one layer at a time from the bottom up.
 * build_water_mesh first writes the water rows as bitmasks; then, for each layer with water in the
 * chunk, a Layer computes fills, corner heights, slopes and current averages and emits sides,
 * undersides and, last, merged tops. These results live in the caller's scratch and the next layer
 * overwrites them, so the order matters. The lip bits of a whole layer must be stored before its
 * tops are merged. Window cells run 0..33 with the chunk at 1..32, while chunk cells and corners
 * count from 0.
 */
#include "voxel_core/mesh/water_mesh.hpp"

#include <algorithm>
#include <cmath>

namespace voxel_core::mesh {
namespace {

constexpr int W = WATER_WINDOW;
constexpr int C = WATER_CORNERS;
constexpr std::uint64_t CHUNK_BITS = 0x1FFFFFFFEull;  // window x 1..32

float length(FlowVec v) { return std::sqrt(v.x * v.x + v.z * v.z); }
float dot(FlowVec a, FlowVec b) { return a.x * b.x + a.z * b.z; }

// Works on window layer y_ through references to the input and scratch, which must outlive it.
// Corner c lies between window cells c and c + 1, so chunk cell x, at window x + 1, has corners x
// and x + 1.
class Layer {
public:
    Layer(const WaterMeshInput& in, WaterMeshScratch& s, int y) : in_(in), s_(s), y_(y) {}

    bool water(int y, int z, int x) const {
        // Heights outside the window read as not water, and solid does the same, so free is true
        // there.
        if (y < 0 || y >= W) return false;
        return (s_.water[std::size_t(y * W + z)] >> x) & 1u;
    }
    bool solid(int y, int z, int x) const {
        if (y < 0 || y >= W) return false;
        return (in_.solid_rows[std::size_t(y * W + z)] >> x) & 1u;
    }
    bool free(int y, int z, int x) const { return !water(y, z, x) && !solid(y, z, x); }
    bool full(int z, int x) const { return water(y_, z, x) && water(y_ + 1, z, x); }
    bool surface(int z, int x) const { return water(y_, z, x) && !water(y_ + 1, z, x); }
    std::uint8_t fill(int z, int x) const { return s_.fill[std::size_t(z * W + x)]; }
    float corner(int cz, int cx) const { return s_.corner[std::size_t(cz * C + cx)]; }
    FlowVec slope(int cz, int cx) const { return s_.slope[std::size_t(cz * C + cx)]; }
    std::uint8_t current_magnitude(int z, int x) const {
        return in_.has_currents ? in_.currents[std::size_t(z * W + x)] & 15u : 0;
    }

    // Needs the water rows of this layer and the one above and, with currents, the decoded
    // s_.currents. All fills must be written before the corner loop, because each corner reads
    // cells one row and one column further on.
    void compute_field() {
        for (int z = 0; z < W; ++z)
            for (int x = 0; x < W; ++x) {
                const std::size_t i = std::size_t(z * W + x);
                s_.fill[i] = fill_height(in_.levels[std::size_t(y_ * 1156) + i], water(y_, z, x), water(y_ + 1, z, x));
            }
        for (int cz = 0; cz < C; ++cz)
            for (int cx = 0; cx < C; ++cx) {
                const std::uint8_t a = fill(cz, cx), b = fill(cz, cx + 1), c = fill(cz + 1, cx), d = fill(cz + 1, cx + 1);
                const std::size_t i = std::size_t(cz * C + cx);
                s_.corner[i] = corner_height(a, b, c, d);
                s_.slope[i] = slope_flow(a, b, c, d, s_.corner[i]);
                // Without currents current_avg keeps old values, but current_magnitude is then 0
                // and corner_flows never reads them.
                if (!in_.has_currents) continue;
                FlowVec sum;
                int wet = 0;
                const std::uint8_t fills[4] = {a, b, c, d};
                const int cells[4][2] = {{cz, cx}, {cz, cx + 1}, {cz + 1, cx}, {cz + 1, cx + 1}};
                for (int k = 0; k < 4; ++k) {
                    // Dry cells are left out of the average, while a wet cell without current
                    // counts and weakens it: (1, 0) beside one such cell averages to (0.5, 0).
                    if (fills[k] == 0) continue;
                    const FlowVec v = s_.currents[std::size_t(cells[k][0] * W + cells[k][1])];
                    sum.x += v.x;
                    sum.z += v.z;
                    ++wet;
                }
                s_.current_avg[i] = wet == 0 ? FlowVec{} : FlowVec{sum.x / float(wet), sum.z / float(wet)};
            }
    }

    // Lip bits of chunk row z (window row z + 1) for its top cells.
    std::uint32_t lip_mask(int z) const {
        std::uint32_t mask = 0;
        const int wz = z + 1;
        // A neighbour makes a lip only if it is empty both here and one layer down, so a step of
        // one block onto water or ground gives none.
        const auto open = [&](int oz, int ox) { return free(y_, oz, ox) && free(y_ - 1, oz, ox); };
        for (int x = 0; x < CHUNK_SIZE; ++x) {
            const int wx = x + 1;
            if (!top_cell(wz, wx)) continue;
            if (open(wz, wx - 1) || open(wz, wx + 1) || open(wz - 1, wx) || open(wz + 1, wx)) mask |= 1u << x;
        }
        return mask;
    }

    // Stricter than surface: water right under a solid block has a surface height but gets no top
    // quad.
    bool top_cell(int wz, int wx) const { return water(y_, wz, wx) && free(y_ + 1, wz, wx); }

    // The corner order matches the vertex order in top_faces, which pairs the two by index. A cell
    // without current takes the slope at each corner; a cell with one ignores the slope.
    std::array<CornerFlow, 4> corner_flows(int x, int z) const {
        const int wx = x + 1, wz = z + 1;
        const float lip = lip_foam((s_.lip[std::size_t(z)] >> x) & 1u, fill(wz, wx));
        const int corners[4][2] = {{x, z}, {x, z + 1}, {x + 1, z + 1}, {x + 1, z}};
        std::array<CornerFlow, 4> out{};
        const std::uint8_t m = current_magnitude(wz, wx);
        for (int k = 0; k < 4; ++k) {
            const int cx = corners[k][0], cz = corners[k][1];
            if (m == 0) {
                out[std::size_t(k)] = {slope(cz, cx), lip};
                continue;
            }
            const FlowVec own = s_.currents[std::size_t(wz * W + wx)];
            const FlowVec avg = s_.current_avg[std::size_t(cz * C + cx)];
            const float d = dot(own, avg);
            // 0.9238795 is the cosine of 22.5 degrees: the corner average is used only within that
            // angle of the cell's own current, so opposing neighbours cannot cancel it. The d > 0
            // test also rejects a zero average, for which both sides of the second test would be
            // 0.
            const FlowVec flow = d > 0.0f && d >= 0.9238795f * length(own) * length(avg) ? avg : own;
            // A current of strength m has length m / 8, so m = 6 gives 1.5 and full foam, while m
            // = 5 gives 1.25 and keeps the lip foam. The bound of 1.49 leaves room for rounding.
            out[std::size_t(k)] = {flow, 2.0f * length(flow) >= 1.49f ? 1.0f : lip};
        }
        return out;
    }

    // Decides whether a cell may join a larger quad. A merged quad has only four vertices, so the
    // corner heights must be exactly equal and, with a current, flow and foam too. The empty
    // result means Mixed, which is drawn alone.
    TopCell classify(int x, int z) const {
        const float h = corner(z, x);
        if (corner(z + 1, x) != h || corner(z + 1, x + 1) != h || corner(z, x + 1) != h) return {};
        const int wx = x + 1, wz = z + 1;
        if (current_magnitude(wz, wx) == 0)
            return {TopCellKind::Still, h, {}, lip_foam((s_.lip[std::size_t(z)] >> x) & 1u, fill(wz, wx))};
        const std::array<CornerFlow, 4> f = corner_flows(x, z);
        for (int k = 1; k < 4; ++k)
            if (!(f[std::size_t(k)].flow == f[0].flow) || f[std::size_t(k)].foam != f[0].foam) return {};
        return {TopCellKind::Flowing, h, f[0].flow, f[0].foam};
    }

    void side_faces(int z, WaterMeshBuffers& out) const {
        const int wz = z + 1;
        const float floor = float(y_ - 1);
        struct Dir {
            int dx, dz;
            int ax, az, bx, bz;
            Vec3 n;
        };
        // Each entry holds the neighbour step, the bottom edge from a to b, and the normal. The
        // edge direction makes a, b, top b, top a run counterclockwise seen from outside.
        static constexpr Dir DIRS[4] = {{1, 0, 1, 1, 1, 0, {1, 0, 0}},
                                        {-1, 0, 0, 0, 0, 1, {-1, 0, 0}},
                                        {0, 1, 0, 1, 1, 1, {0, 0, 1}},
                                        {0, -1, 1, 0, 0, 0, {0, 0, -1}}};
        for (const Dir& d : DIRS) {
            for (int x = 0; x < CHUNK_SIZE; ++x) {
                const int wx = x + 1;
                if (!water(y_, wz, wx)) continue;
                const int nz = wz + d.dz, nx = wx + d.dx;
                const bool n_free = free(y_, nz, nx);
                const bool is_full = full(wz, wx);
                const int ax = x + d.ax, az = z + d.az, bx = x + d.bx, bz = z + d.bz;
                // Edge heights within the block, starting as a whole wall, which a full cell
                // beside an empty one keeps. Beside a surface cell a full cell shows only the
                // strip above the shared corners, and a surface cell beside an empty one reaches
                // up to its corners. Two surface cells share corner heights, so no gap needs a
                // face.
                float bot_a = 0, bot_b = 0, top_a = 1, top_b = 1;
                if (is_full && n_free) {
                } else if (is_full && surface(nz, nx)) {
                    bot_a = corner(az, ax);
                    bot_b = corner(bz, bx);
                    // Skipped only when both ends have no height; with one such end the quad
                    // narrows to a triangle.
                    if (bot_a >= top_a && bot_b >= top_b) continue;
                } else if (!is_full && n_free) {
                    top_a = corner(az, ax);
                    top_b = corner(bz, bx);
                    if (bot_a >= top_a && bot_b >= top_b) continue;
                } else {
                    continue;
                }
                // True when the exposed side of this water column goes on in the layer above or
                // below.
                const bool cascade = (water(y_ + 1, wz, wx) && free(y_ + 1, nz, nx)) ||
                                     (water(y_ - 1, wz, wx) && free(y_ - 1, nz, nx));
                const float most = std::max(top_a - bot_a, top_b - bot_b);
                const bool steps = (n_free && water(y_ - 1, nz, nx)) || (is_full && !n_free) || cascade;
                // The order of these tests matters: a fully covered layer skips compute_field and
                // leaves old fills, but there the water above is found first and fill is not read.
                const bool deep = water(y_ + 1, wz, wx) || water(y_ - 1, wz, wx) || fill(wz, wx) >= 2;
                const float drop = steps && deep && most > 0.125f ? most : 0.0f;
                const Vec2 uv0{cascade ? 1.0f : 0.0f, drop};
                push_water_quad(out,
                                {Vec3{float(ax), floor + bot_a, float(az)}, Vec3{float(bx), floor + bot_b, float(bz)},
                                 Vec3{float(bx), floor + top_b, float(bz)}, Vec3{float(ax), floor + top_a, float(az)}},
                                {d.n, d.n, d.n, d.n}, {Vec2{}, Vec2{}, Vec2{}, Vec2{}}, {uv0, uv0, uv0, uv0});
            }
        }
    }

    void bottom_faces(int z, WaterMeshBuffers& out) const {
        const int wz = z + 1;
        const float floor = float(y_ - 1);
        const Vec3 n{0, -1, 0};
        for (int x = 0; x < CHUNK_SIZE; ++x) {
            if (!water(y_, wz, x + 1) || !free(y_ - 1, wz, x + 1)) continue;
            const float fx = float(x), fz = float(z);
            push_water_quad(out, {Vec3{fx, floor, fz}, Vec3{fx + 1, floor, fz}, Vec3{fx + 1, floor, fz + 1}, Vec3{fx, floor, fz + 1}},
                            {n, n, n, n}, {}, {});
        }
    }

    // The slope points downhill, against the height gradient, so (x, 1, z) scaled to length 1 is
    // the surface normal. The 1 under the root keeps len from reaching 0.
    Vec3 corner_normal(int cx, int cz) const {
        const FlowVec s = slope(cz, cx);
        const float len = std::sqrt(s.x * s.x + 1.0f + s.z * s.z);
        return {s.x / len, 1.0f / len, s.z / len};
    }

    // Greedy merging: left holds the cells not drawn yet, each start cell grows along x and then
    // by whole rows along z, and absorbed bits are cleared so that no cell is drawn twice.
    void top_faces(const std::array<std::uint32_t, 32>& tops, WaterMeshBuffers& out) const {
        std::array<std::uint32_t, 32> left = tops;
        const float floor = float(y_ - 1);
        for (int z = 0; z < CHUNK_SIZE; ++z) {
            while (left[std::size_t(z)] != 0) {
                const int x = std::countr_zero(left[std::size_t(z)]);
                const TopCell cell = classify(x, z);
                int x_end = x + 1, z_end = z + 1;
                left[std::size_t(z)] &= ~(1u << x);
                std::array<CornerFlow, 4> flows{};
                if (cell.kind == TopCellKind::Mixed) {
                    flows = corner_flows(x, z);
                } else {
                    while (x_end < 32 && ((left[std::size_t(z)] >> x_end) & 1u) && classify(x_end, z) == cell) {
                        left[std::size_t(z)] &= ~(1u << x_end);
                        ++x_end;
                    }
                    // Bits x to x_end - 1. Shifting a 32-bit value by 32 is undefined, so a full
                    // row takes all ones directly; x = 3 and x_end = 6 give 7 << 3 = 56.
                    const std::uint32_t run = (x_end - x == 32 ? ~0u : ((1u << (x_end - x)) - 1u)) << x;
                    while (z_end < 32 && (left[std::size_t(z_end)] & run) == run) {
                        bool same = true;
                        for (int cx = x; cx < x_end && same; ++cx) same = classify(cx, z_end) == cell;
                        if (!same) break;
                        left[std::size_t(z_end)] &= ~run;
                        ++z_end;
                    }
                }
                const int cs[4][2] = {{x, z}, {x, z_end}, {x_end, z_end}, {x_end, z}};
                std::array<Vec3, 4> pos{}, nrm{};
                std::array<Vec2, 4> uv1{}, uv0{};
                for (int k = 0; k < 4; ++k) {
                    const int cx = cs[k][0], cz = cs[k][1];
                    const std::size_t i = std::size_t(k);
                    pos[i] = {float(cx), floor + corner(cz, cx), float(cz)};
                    nrm[i] = corner_normal(cx, cz);
                    switch (cell.kind) {
                        case TopCellKind::Still:
                            // A Still cell carries no flow in its TopCell, so the slope is read at
                            // each corner of the merged quad.
                            uv1[i] = {slope(cz, cx).x, slope(cz, cx).z};
                            uv0[i] = {cell.foam, 0.0f};
                            break;
                        case TopCellKind::Flowing:
                            uv1[i] = {cell.flow.x, cell.flow.z};
                            uv0[i] = {cell.foam, 0.0f};
                            break;
                        case TopCellKind::Mixed:
                            uv1[i] = {flows[i].flow.x, flows[i].flow.z};
                            uv0[i] = {flows[i].foam, 0.0f};
                            break;
                    }
                }
                push_water_quad(out, pos, nrm, uv1, uv0);
            }
        }
    }

private:
    const WaterMeshInput& in_;
    WaterMeshScratch& s_;
    int y_;
};

}  // namespace

std::unique_ptr<WaterMeshInput> new_water_mesh_input() { return std::make_unique<WaterMeshInput>(); }

// Covered water is 16 whatever its level, so that test comes before the one for level 16. Level 7
// gives 8; level 15 and levels above 16 give 16.
std::uint8_t fill_height(std::uint8_t level, bool water, bool water_above) {
    if (!water) return 0;
    if (water_above) return 16;
    if (level == 16) return 1;
    return static_cast<std::uint8_t>(std::min<unsigned>(level, 15) + 1);
}

// The high nibble picks one of 16 directions, the low nibble the strength. Sine comes from the
// cosine table a quarter turn back, hence + 12 modulo 16: byte 0x48 has d = 4 and m = 8 and gives
// (0, 1).
FlowVec decode_current(std::uint8_t byte) {
    const unsigned d = byte >> 4, m = byte & 15u;
    const float scale = (float(m) * 0.25f) * 0.5f;
    return {scale * CURRENT_COS[d], scale * CURRENT_COS[(d + 12) % 16]};
}

// Dry cells do not pull the height down: fills 16, 8, 0, 0 give 24 / 32 = 0.75.
float corner_height(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    const int n = (a != 0) + (b != 0) + (c != 0) + (d != 0);
    if (n == 0) return 0.0f;
    return float(a + b + c + d) / (16.0f * float(n));
}

// b and d lie on the +x side, c and d on the +z side. A dry cell stands in at the corner height,
// so one wet cell among dry ones gives no slope. Fills 16, 8, 16, 8 give (0.5, 0), towards the
// lower side.
FlowVec slope_flow(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, float corner) {
    const auto h = [corner](std::uint8_t f) { return f != 0 ? float(f) / 16.0f : corner; };
    const float ha = h(a), hb = h(b), hc = h(c), hd = h(d);
    return {-0.5f * ((hb + hd) - (ha + hc)), -0.5f * ((hc + hd) - (ha + hb))};
}

// Rises from 0 at fill 2 to 1 at fill 8, so fill 5 at a lip gives 0.5.
float lip_foam(bool lip, std::uint8_t fill) {
    return lip ? std::clamp((float(fill) - 2.0f) / 6.0f, 0.0f, 1.0f) : 0.0f;
}

void push_water_quad(WaterMeshBuffers& out, const std::array<Vec3, 4>& positions, const std::array<Vec3, 4>& normals,
                     const std::array<Vec2, 4>& uv1, const std::array<Vec2, 4>& uv0) {
    // Read before the pushes, when the size is still the index of the first new vertex. Callers
    // pass uv1 before uv0, and uv0 is the one stored in uvs.
    const auto a = static_cast<std::uint32_t>(out.positions.size());
    for (std::size_t i = 0; i < 4; ++i) {
        out.positions.push_back(positions[i]);
        out.normals.push_back(normals[i]);
        out.uvs.push_back(uv0[i]);
        out.uv1.push_back(uv1[i]);
    }
    out.indices.insert(out.indices.end(), {a, a + 1, a + 2, a, a + 2, a + 3});
}

void build_water_mesh(const WaterMeshInput& in, WaterMeshScratch& s, WaterMeshBuffers& out) {
    out.clear();
    bool any = false;
    for (int y = 0; y < W; ++y)
        for (int z = 0; z < W; ++z) {
            std::uint64_t row = 0;
            const std::uint8_t* levels = in.levels.data() + std::size_t(y * 1156 + z * W);
            for (int x = 0; x < W; ++x)
                if (levels[x] != 0) row |= 1ull << x;
            // Solid wins over water, so no cell counts as both.
            row &= ~in.solid_rows[std::size_t(y * W + z)];
            s.water[std::size_t(y * W + z)] = row;
            any = any || (y >= 1 && y <= CHUNK_SIZE && z >= 1 && z <= CHUNK_SIZE && (row & CHUNK_BITS) != 0);
        }
    // Water in the border cells alone gives an empty mesh, since each face belongs to a chunk
    // cell.
    if (!any) return;
    if (in.has_currents)
        for (std::size_t i = 0; i < WATER_WINDOW_COLUMNS; ++i) s.currents[i] = decode_current(in.currents[i]);

    for (int y = 1; y <= CHUNK_SIZE; ++y) {
        bool chunk_water = false;
        for (int z = 1; z <= CHUNK_SIZE && !chunk_water; ++z) chunk_water = (s.water[std::size_t(y * W + z)] & CHUNK_BITS) != 0;
        if (!chunk_water) continue;
        Layer layer(in, s, y);
        bool all_covered = true;
        // Covers the border too, because corners read it. If all water here has water above, the
        // layer has no surface or top cells, so no face reads the field.
        for (int z = 0; z < W && all_covered; ++z)
            all_covered = (s.water[std::size_t(y * W + z)] & ~s.water[std::size_t((y + 1) * W + z)]) == 0;
        if (!all_covered) layer.compute_field();
        std::array<std::uint32_t, 32> tops{};
        for (int z = 0; z < CHUNK_SIZE; ++z) {
            const std::uint64_t row = s.water[std::size_t(y * W + z + 1)] & CHUNK_BITS;
            if (row == 0) continue;
            std::uint32_t t = 0;
            for (int x = 0; x < CHUNK_SIZE; ++x)
                if (layer.top_cell(z + 1, x + 1)) t |= 1u << x;
            tops[std::size_t(z)] = t;
            // Rows without top cells keep an old lip value, which is not read because cells are
            // classified only where tops has a bit.
            if (t != 0) s.lip[std::size_t(z)] = layer.lip_mask(z);
            layer.side_faces(z, out);
            layer.bottom_faces(z, out);
        }
        layer.top_faces(tops, out);
    }
}

}  // namespace voxel_core::mesh
