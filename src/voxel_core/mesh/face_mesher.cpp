#include "voxel_core/mesh/face_mesher.hpp"

#include <bit>

#include "voxel_core/blocks.hpp"

namespace voxel_core::mesh {
namespace {

constexpr std::array<std::array<float, 3>, 6> NORMALS{{
    {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}}};

constexpr std::uint16_t GRASS = blocks::GRASS;
constexpr std::uint16_t GRASS_LUSH = blocks::GRASS_LUSH;

template <unsigned J, std::uint32_t M>
inline void transpose_step(std::uint32_t* a) {
    for (unsigned k = 0; k < 32; ++k) {
        if ((k & J) == 0) {
            const std::uint32_t t = ((a[k] >> J) ^ a[k | J]) & M;
            a[k] ^= t << J;
            a[k | J] ^= t;
        }
    }
}

// In-place 32x32 bit transpose: afterwards bit j of a[i] is the former bit i of a[j].
void transpose32(std::uint32_t* a) {
    transpose_step<16, 0x0000FFFFu>(a);
    transpose_step<8, 0x00FF00FFu>(a);
    transpose_step<4, 0x0F0F0F0Fu>(a);
    transpose_step<2, 0x33333333u>(a);
    transpose_step<1, 0x55555555u>(a);
}

alignas(64) constexpr std::array<std::uint32_t, 1024> EMPTY_ROWS{};
constexpr std::array<std::uint32_t, 1024> make_full_rows() {
    std::array<std::uint32_t, 1024> r{};
    for (auto& w : r) w = ~std::uint32_t{0};
    return r;
}
alignas(64) constexpr std::array<std::uint32_t, 1024> FULL_ROWS = make_full_rows();

// The 1024 solid rows of a chunk, absent chunks reading as empty.
const std::uint32_t* rows_of(const ChunkView* c) {
    if (c == nullptr) return EMPTY_ROWS.data();
    switch (c->solid) {
        case SolidKind::Empty: return EMPTY_ROWS.data();
        case SolidKind::Full: return FULL_ROWS.data();
        case SolidKind::Mixed: return c->solid_words;
    }
    return EMPTY_ROWS.data();
}

struct Ctx {
    const std::uint32_t* own_rows;
    std::array<const std::uint32_t*, 6> side_rows;

    std::uint32_t own(unsigned y, unsigned z) const { return own_rows[y * 32 + z]; }
    std::uint32_t side(unsigned f, unsigned y, unsigned z) const { return side_rows[f][y * 32 + z]; }

    // Solidity of a cell at most one coordinate outside 0..31; two outside reads as open.
    bool solid_at(int x, int y, int z) const {
        const int out = (x < 0 || x > 31) + (y < 0 || y > 31) + (z < 0 || z > 31);
        if (out > 1) {
            return false;
        }
        unsigned f = 6;
        if (x > 31) f = 0;
        else if (x < 0) f = 1;
        else if (y > 31) f = 2;
        else if (y < 0) f = 3;
        else if (z > 31) f = 4;
        else if (z < 0) f = 5;
        const unsigned ux = static_cast<unsigned>(x) & 31;
        const unsigned uy = static_cast<unsigned>(y) & 31;
        const unsigned uz = static_cast<unsigned>(z) & 31;
        const std::uint32_t row = f == 6 ? own(uy, uz) : side(f, uy, uz);
        return ((row >> ux) & 1u) != 0;
    }
};

// Solidity turned on its side for the x faces: cols[x * 32 + y] holds bit z; plus the facing
// columns of the two x neighbours (bit z of word y).
struct XColumns {
    std::array<std::uint32_t, 1024> cols;
    std::array<std::uint32_t, 32> plus_x;   // x = 0 of the +x neighbour
    std::array<std::uint32_t, 32> minus_x;  // x = 31 of the -x neighbour
};

void build_x_columns(const Ctx& c, XColumns& xc) {
    for (unsigned y = 0; y < 32; ++y) {
        std::uint32_t rows[32];
        std::uint32_t any = 0, all = ~std::uint32_t{0};
        for (unsigned z = 0; z < 32; ++z) {
            rows[z] = c.own(y, z);
            any |= rows[z];
            all &= rows[z];
        }
        if (any != 0 && all != ~std::uint32_t{0}) {
            transpose32(rows);
        }
        for (unsigned x = 0; x < 32; ++x) xc.cols[x * 32 + y] = rows[x];
    }
    for (unsigned y = 0; y < 32; ++y) {
        std::uint32_t p = 0, m = 0;
        for (unsigned z = 0; z < 32; ++z) {
            p |= (c.side(0, y, z) & 1u) << z;
            m |= (c.side(1, y, z) >> 31) << z;
        }
        xc.plus_x[y] = p;
        xc.minus_x[y] = m;
    }
}

void build_face_mask(const Ctx& c, const XColumns& xc, unsigned f, std::uint32_t* mask) {
    switch (f) {
        case 0:
            for (unsigned x = 0; x < 32; ++x)
                for (unsigned y = 0; y < 32; ++y)
                    mask[x * 32 + y] = xc.cols[x * 32 + y] & ~(x < 31 ? xc.cols[(x + 1) * 32 + y] : xc.plus_x[y]);
            break;
        case 1:
            for (unsigned x = 0; x < 32; ++x)
                for (unsigned y = 0; y < 32; ++y)
                    mask[x * 32 + y] = xc.cols[x * 32 + y] & ~(x > 0 ? xc.cols[(x - 1) * 32 + y] : xc.minus_x[y]);
            break;
        case 2:
            for (unsigned y = 0; y < 32; ++y)
                for (unsigned z = 0; z < 32; ++z)
                    mask[y * 32 + z] = c.own(y, z) & ~(y < 31 ? c.own(y + 1, z) : c.side(2, 0, z));
            break;
        case 3:
            for (unsigned y = 0; y < 32; ++y)
                for (unsigned z = 0; z < 32; ++z)
                    mask[y * 32 + z] = c.own(y, z) & ~(y > 0 ? c.own(y - 1, z) : c.side(3, 31, z));
            break;
        case 4:
            for (unsigned y = 0; y < 32; ++y)
                for (unsigned z = 0; z < 32; ++z)
                    mask[z * 32 + y] = c.own(y, z) & ~(z < 31 ? c.own(y, z + 1) : c.side(4, y, 0));
            break;
        default:
            for (unsigned y = 0; y < 32; ++y)
                for (unsigned z = 0; z < 32; ++z)
                    mask[z * 32 + y] = c.own(y, z) & ~(z > 0 ? c.own(y, z - 1) : c.side(5, y, 31));
            break;
    }
}

// Entry number of (slice, row, run) for face f.
inline std::uint32_t entry_of(unsigned f, unsigned i, unsigned k, unsigned n) {
    if (f < 2) return i + n * 32 + k * 1024;       // x = i, y = k, z = n
    if (f < 4) return n + k * 32 + i * 1024;       // y = i, z = k, x = n
    return n + i * 32 + k * 1024;                  // z = i, y = k, x = n
}

inline std::array<float, 3> place(unsigned f, float plane, float row, float run) {
    if (f < 2) return {plane, row, run};
    if (f < 4) return {run, plane, row};
    return {run, row, plane};
}

}  // namespace

std::uint8_t mesh_face_layer(std::uint16_t id, unsigned face) {
    const BlockDef* def = block_def(id);
    return def != nullptr ? def->faces[face] : std::uint8_t{0};
}

void mesh_chunk_section(const ChunkView& chunk, ChunkPos pos, const FaceNeighbours& neighbours,
                        std::span<std::uint32_t, 1024> scratch, FaceMeshBuffers& out) {
    // The arrays are overwritten from the front and cut to length at the end, so capacity
    // (and already-constructed elements) carry over from call to call.
    if (chunk.solid == SolidKind::Empty) {
        out.clear();
        return;
    }
    if (chunk.solid == SolidKind::Full) {
        bool buried = true;
        for (const ChunkView* n : neighbours) {
            buried = buried && n != nullptr && n->solid == SolidKind::Full;
        }
        if (buried) {
            out.clear();
            return;
        }
    }
    Ctx ctx{rows_of(&chunk), {}};
    for (unsigned f = 0; f < 6; ++f) ctx.side_rows[f] = rows_of(neighbours[f]);
    const bool uniform = chunk.bits == 0;
    const std::uint16_t only_id = chunk.palette[0];
    const std::uint16_t* palette = chunk.palette.data();
    const std::uint64_t* words = chunk.words;
    const unsigned lb = uniform ? 0 : static_cast<unsigned>(std::countr_zero(static_cast<unsigned>(chunk.bits)));
    const unsigned per_shift = 6 - lb;
    const unsigned per_mask = (1u << per_shift) - 1;
    const std::uint64_t field = uniform ? 0 : (std::uint64_t{1} << chunk.bits) - 1;
    auto id_at = [&](unsigned f, unsigned i, unsigned k, unsigned n) -> std::uint16_t {
        if (uniform) return only_id;
        const std::uint32_t e = entry_of(f, i, k, n);
        return palette[(words[e >> per_shift] >> ((e & per_mask) << lb)) & field];
    };
    static const std::array<std::array<std::uint8_t, 6>, 49> layers = [] {
        std::array<std::array<std::uint8_t, 6>, 49> t{};  // row 48: every unknown id
        for (std::uint16_t id = 0; id < 48; ++id)
            for (unsigned f = 0; f < 6; ++f) t[id][f] = mesh_face_layer(id, f);
        return t;
    }();
    std::size_t quads = 0;
    auto grow = [&](std::size_t need) {
        if (out.positions.size() < need * 4) {
            const std::size_t n = std::max<std::size_t>(need * 2, 256);
            out.positions.resize(n * 4);
            out.normals.resize(n * 4);
            out.uvs.resize(n * 4);
            out.uv1.resize(n * 4);
            out.indices.resize(n * 6);
        }
    };
    // Wrapping to the low six bits keeps neighbouring chunks' textures continuous.
    const float ox = static_cast<float>((static_cast<std::uint32_t>(pos.x) & 63u) * 32u);
    const float oy = static_cast<float>((static_cast<std::uint32_t>(pos.y) & 63u) * 32u);
    const float oz = static_cast<float>((static_cast<std::uint32_t>(pos.z) & 63u) * 32u);
    std::uint32_t* mask = scratch.data();

    XColumns xc;
    build_x_columns(ctx, xc);
    for (unsigned f = 0; f < 6; ++f) {
        build_face_mask(ctx, xc, f, mask);
        const bool reversed = f == 0 || f == 2 || f == 5;
        const unsigned plane_add = (f % 2 == 0) ? 1u : 0u;
        for (unsigned i = 0; i < 32; ++i) {
            // Rows with faces; growth below only clears bits, so the set stays a superset.
            std::uint32_t rows_left = 0;
            for (unsigned k = 0; k < 32; ++k) rows_left |= (mask[i * 32 + k] != 0 ? 1u : 0u) << k;
            while (rows_left != 0) {
                const unsigned k = static_cast<unsigned>(std::countr_zero(rows_left));
                rows_left &= rows_left - 1;
                std::uint32_t w = mask[i * 32 + k];
                while (w != 0) {
                    const unsigned p = static_cast<unsigned>(std::countr_zero(w));
                    const std::uint16_t q = id_at(f, i, k, p);
                    unsigned m = p + 1;
                    if (uniform) {
                        m = p + static_cast<unsigned>(std::countr_one(w >> p));
                    } else {
                        while (m < 32 && ((w >> m) & 1u) != 0 && id_at(f, i, k, m) == q) {
                            ++m;
                        }
                    }
                    const std::uint32_t high = m == 32 ? ~std::uint32_t{0} : ((std::uint32_t{1} << m) - 1);
                    const std::uint32_t run = high & ~((std::uint32_t{1} << p) - 1);
                    w &= ~run;
                    unsigned u = 1;
                    for (unsigned kk = k + 1; kk < 32; ++kk) {
                        const std::uint32_t ww = mask[i * 32 + kk];
                        if ((ww & run) != run) {
                            break;
                        }
                        bool same = true;
                        if (!uniform) {
                            for (unsigned n = p; n < m && same; ++n) {
                                same = id_at(f, i, kk, n) == q;
                            }
                        }
                        if (!same) {
                            break;
                        }
                        mask[i * 32 + kk] = ww & ~run;
                        ++u;
                    }

                    const float layer = static_cast<float>(layers[q < 48 ? q : 48][f]);
                    float flag = 0.0f;
                    if (f != 2 && f != 3) {
                        flag = (q == GRASS || q == GRASS_LUSH) ? FACE_FLAG_GRASS_SIDE : 0.0f;
                    } else if (f == 2 && u == 1 && m - p == 1) {
                        const int x = static_cast<int>(p);
                        const int y = static_cast<int>(i);
                        const int z = static_cast<int>(k);
                        if (ctx.solid_at(x + 1, y + 1, z) && ctx.solid_at(x - 1, y + 1, z) &&
                            ctx.solid_at(x, y + 1, z + 1) && ctx.solid_at(x, y + 1, z - 1)) {
                            flag = FACE_FLAG_PIT_FLOOR;
                        }
                    }

                    const float plane = static_cast<float>(i + plane_add);
                    const float r0 = static_cast<float>(k) - QUAD_EDGE_WIDEN;
                    const float r1 = static_cast<float>(k + u) + QUAD_EDGE_WIDEN;
                    const float n0 = static_cast<float>(p) - QUAD_EDGE_WIDEN;
                    const float n1 = static_cast<float>(m) + QUAD_EDGE_WIDEN;
                    std::array<std::array<float, 3>, 4> corners{place(f, plane, r0, n0), place(f, plane, r0, n1),
                                                                place(f, plane, r1, n1), place(f, plane, r1, n0)};
                    grow(quads + 1);
                    const auto base = static_cast<std::uint32_t>(quads * 4);
                    for (unsigned c = 0; c < 4; ++c) {
                        const auto& v = corners[reversed ? 3 - c : c];
                        out.positions[base + c] = v;
                        out.normals[base + c] = NORMALS[f];
                        if (f < 2) {
                            out.uvs[base + c] = {v[2] + oz, -(v[1] + oy)};
                        } else if (f < 4) {
                            out.uvs[base + c] = {v[0] + ox, v[2] + oz};
                        } else {
                            out.uvs[base + c] = {v[0] + ox, -(v[1] + oy)};
                        }
                        out.uv1[base + c] = {layer, flag};
                    }
                    std::uint32_t* idx = out.indices.data() + quads * 6;
                    idx[0] = base;
                    idx[1] = base + 1;
                    idx[2] = base + 2;
                    idx[3] = base;
                    idx[4] = base + 2;
                    idx[5] = base + 3;
                    ++quads;
                }
            }
        }
    }
    out.positions.resize(quads * 4);
    out.normals.resize(quads * 4);
    out.uvs.resize(quads * 4);
    out.uv1.resize(quads * 4);
    out.indices.resize(quads * 6);
}

void mesh_chunk_section(const Chunk& chunk, ChunkPos pos, const std::array<const Chunk*, 6>& neighbours,
                        std::span<std::uint32_t, 1024> scratch, FaceMeshBuffers& out) {
    std::array<ChunkView, 6> views{};
    FaceNeighbours nb{};
    for (unsigned f = 0; f < 6; ++f) {
        if (neighbours[f] != nullptr) {
            views[f] = view_of(*neighbours[f]);
            nb[f] = &views[f];
        }
    }
    mesh_chunk_section(view_of(chunk), pos, nb, scratch, out);
}

}  // namespace voxel_core::mesh
