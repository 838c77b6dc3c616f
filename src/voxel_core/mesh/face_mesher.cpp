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

void build_face_mask(const Ctx& c, const XColumns& xc, unsigned face, std::uint32_t* mask) {
    switch (face) {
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

// Entry number of (slice, row, cell) for a face: faces 0, 1 slice along x, 2, 3 along y, 4, 5 along z.
inline std::uint32_t entry_of(unsigned face, unsigned slice, unsigned row, unsigned cell) {
    if (face < 2) return slice + cell * 32 + row * 1024;  // x = slice, y = row, z = cell
    if (face < 4) return cell + row * 32 + slice * 1024;  // y = slice, z = row, x = cell
    return cell + slice * 32 + row * 1024;                // z = slice, y = row, x = cell
}

inline std::array<float, 3> place(unsigned face, float plane, float row, float cell) {
    if (face < 2) return {plane, row, cell};
    if (face < 4) return {cell, plane, row};
    return {cell, row, plane};
}

// The section's block ids read in face coordinates straight from the packed palette indices.
class SectionIds {
public:
    explicit SectionIds(const ChunkView& chunk)
        : uniform_(chunk.bits == 0),
          only_id_(chunk.palette[0]),
          palette_(chunk.palette.data()),
          words_(chunk.words),
          log_bits_(uniform_ ? 0 : static_cast<unsigned>(std::countr_zero(static_cast<unsigned>(chunk.bits)))),
          per_word_shift_(6 - log_bits_),
          per_word_mask_((1u << per_word_shift_) - 1),
          field_(uniform_ ? 0 : (std::uint64_t{1} << chunk.bits) - 1) {}

    bool uniform() const { return uniform_; }

    std::uint16_t at(unsigned face, unsigned slice, unsigned row, unsigned cell) const {
        if (uniform_) return only_id_;
        const std::uint32_t entry = entry_of(face, slice, row, cell);
        return palette_[(words_[entry >> per_word_shift_] >> ((entry & per_word_mask_) << log_bits_)) & field_];
    }

private:
    bool uniform_;
    std::uint16_t only_id_;
    const std::uint16_t* palette_;
    const std::uint64_t* words_;
    unsigned log_bits_;
    unsigned per_word_shift_;
    unsigned per_word_mask_;
    std::uint64_t field_;
};

// One merged rectangle of a face: cells first..end-1 of rows row..row+rows-1 of one slice, all `id`.
struct FaceRun {
    unsigned slice;
    unsigned row;
    unsigned rows;
    unsigned first;
    unsigned end;
    std::uint16_t id;
};

// Greedy merge of one slice of a face mask (word `row` of the slice, bit = cell): each run of equal
// ids along a row grows over the following rows while they hold the same ids at the same cells.
// Merged bits are cleared from the mask; `emit` gets every rectangle.
// `ids` comes by value: a private copy keeps its fields in registers across the mask and buffer
// stores, which could otherwise alias them.
template <typename Emit>
inline void merge_slice(const SectionIds ids, unsigned face, unsigned slice, std::uint32_t* slice_mask, Emit&& emit) {
    // Rows with faces; growth below only clears bits, so the set stays a superset.
    std::uint32_t rows_left = 0;
    for (unsigned row = 0; row < 32; ++row) rows_left |= (slice_mask[row] != 0 ? 1u : 0u) << row;
    while (rows_left != 0) {
        const unsigned row = static_cast<unsigned>(std::countr_zero(rows_left));
        rows_left &= rows_left - 1;
        std::uint32_t word = slice_mask[row];
        while (word != 0) {
            const unsigned first = static_cast<unsigned>(std::countr_zero(word));
            const std::uint16_t id = ids.at(face, slice, row, first);
            unsigned end = first + 1;
            if (ids.uniform()) {
                end = first + static_cast<unsigned>(std::countr_one(word >> first));
            } else {
                while (end < 32 && ((word >> end) & 1u) != 0 && ids.at(face, slice, row, end) == id) {
                    ++end;
                }
            }
            const std::uint32_t below_end = end == 32 ? ~std::uint32_t{0} : ((std::uint32_t{1} << end) - 1);
            const std::uint32_t run = below_end & ~((std::uint32_t{1} << first) - 1);
            word &= ~run;
            unsigned rows = 1;
            for (unsigned next_row = row + 1; next_row < 32; ++next_row) {
                const std::uint32_t next_word = slice_mask[next_row];
                if ((next_word & run) != run) {
                    break;
                }
                bool same = true;
                if (!ids.uniform()) {
                    for (unsigned cell = first; cell < end && same; ++cell) {
                        same = ids.at(face, slice, next_row, cell) == id;
                    }
                }
                if (!same) {
                    break;
                }
                slice_mask[next_row] = next_word & ~run;
                ++rows;
            }
            emit(FaceRun{slice, row, rows, first, end, id});
        }
    }
}

// Texture layer per known id and face; row 48 stands for every unknown id.
const std::array<std::array<std::uint8_t, 6>, 49>& face_layers() {
    static const std::array<std::array<std::uint8_t, 6>, 49> layers = [] {
        std::array<std::array<std::uint8_t, 6>, 49> t{};
        for (std::uint16_t id = 0; id < 48; ++id)
            for (unsigned face = 0; face < 6; ++face) t[id][face] = mesh_face_layer(id, face);
        return t;
    }();
    return layers;
}

// The shader flag of a quad: grass sides, and single top faces at the bottom of a one-block pit.
float face_flag(const Ctx& ctx, unsigned face, const FaceRun& run) {
    if (face != 2 && face != 3) {
        return (run.id == GRASS || run.id == GRASS_LUSH) ? FACE_FLAG_GRASS_SIDE : 0.0f;
    }
    if (face == 2 && run.rows == 1 && run.end - run.first == 1) {
        const int x = static_cast<int>(run.first);
        const int y = static_cast<int>(run.slice);
        const int z = static_cast<int>(run.row);
        if (ctx.solid_at(x + 1, y + 1, z) && ctx.solid_at(x - 1, y + 1, z) && ctx.solid_at(x, y + 1, z + 1) &&
            ctx.solid_at(x, y + 1, z - 1)) {
            return FACE_FLAG_PIT_FLOOR;
        }
    }
    return 0.0f;
}

// Appends quads to the caller's buffers, overwriting from the front; `finish` cuts them to length,
// so capacity (and already-constructed elements) carry over from call to call.
class QuadWriter {
public:
    QuadWriter(FaceMeshBuffers& out, ChunkPos pos)
        : out_(out),
          // Wrapping to the low six bits keeps neighbouring chunks' textures continuous.
          origin_x_(static_cast<float>((static_cast<std::uint32_t>(pos.x) & 63u) * 32u)),
          origin_y_(static_cast<float>((static_cast<std::uint32_t>(pos.y) & 63u) * 32u)),
          origin_z_(static_cast<float>((static_cast<std::uint32_t>(pos.z) & 63u) * 32u)) {}

    void write(unsigned face, const FaceRun& run, float layer, float flag) {
        // Locals, not fields, inside: the float stores below could alias the fields.
        const float ox = origin_x_;
        const float oy = origin_y_;
        const float oz = origin_z_;
        const std::size_t quad = quads_;
        const bool reversed = face == 0 || face == 2 || face == 5;
        const float plane = static_cast<float>(run.slice + (face % 2 == 0 ? 1u : 0u));
        const float row0 = static_cast<float>(run.row) - QUAD_EDGE_WIDEN;
        const float row1 = static_cast<float>(run.row + run.rows) + QUAD_EDGE_WIDEN;
        const float cell0 = static_cast<float>(run.first) - QUAD_EDGE_WIDEN;
        const float cell1 = static_cast<float>(run.end) + QUAD_EDGE_WIDEN;
        const std::array<std::array<float, 3>, 4> corners{place(face, plane, row0, cell0), place(face, plane, row0, cell1),
                                                          place(face, plane, row1, cell1), place(face, plane, row1, cell0)};
        grow(quad + 1);
        const auto base = static_cast<std::uint32_t>(quad * 4);
        std::array<float, 3>* positions = out_.positions.data() + base;
        std::array<float, 3>* normals = out_.normals.data() + base;
        std::array<float, 2>* uvs = out_.uvs.data() + base;
        std::array<float, 2>* uv1 = out_.uv1.data() + base;
        for (unsigned corner = 0; corner < 4; ++corner) {
            const auto& v = corners[reversed ? 3 - corner : corner];
            positions[corner] = v;
            normals[corner] = NORMALS[face];
            if (face < 2) {
                uvs[corner] = {v[2] + oz, -(v[1] + oy)};
            } else if (face < 4) {
                uvs[corner] = {v[0] + ox, v[2] + oz};
            } else {
                uvs[corner] = {v[0] + ox, -(v[1] + oy)};
            }
            uv1[corner] = {layer, flag};
        }
        std::uint32_t* idx = out_.indices.data() + quad * 6;
        idx[0] = base;
        idx[1] = base + 1;
        idx[2] = base + 2;
        idx[3] = base;
        idx[4] = base + 2;
        idx[5] = base + 3;
        quads_ = quad + 1;
    }

    void finish() {
        out_.positions.resize(quads_ * 4);
        out_.normals.resize(quads_ * 4);
        out_.uvs.resize(quads_ * 4);
        out_.uv1.resize(quads_ * 4);
        out_.indices.resize(quads_ * 6);
    }

private:
    void grow(std::size_t need) {
        if (out_.positions.size() < need * 4) {
            const std::size_t n = std::max<std::size_t>(need * 2, 256);
            out_.positions.resize(n * 4);
            out_.normals.resize(n * 4);
            out_.uvs.resize(n * 4);
            out_.uv1.resize(n * 4);
            out_.indices.resize(n * 6);
        }
    }

    FaceMeshBuffers& out_;
    float origin_x_;
    float origin_y_;
    float origin_z_;
    std::size_t quads_ = 0;
};

// Nothing to draw: an empty section, or a full one whose six neighbours are full too.
bool hidden(const ChunkView& chunk, const FaceNeighbours& neighbours) {
    if (chunk.solid == SolidKind::Empty) return true;
    if (chunk.solid != SolidKind::Full) return false;
    for (const ChunkView* n : neighbours) {
        if (n == nullptr || n->solid != SolidKind::Full) return false;
    }
    return true;
}

}  // namespace

std::uint8_t mesh_face_layer(std::uint16_t id, unsigned face) {
    const BlockDef* def = block_def(id);
    return def != nullptr ? def->faces[face] : std::uint8_t{0};
}

void mesh_chunk_section(const ChunkView& chunk, ChunkPos pos, const FaceNeighbours& neighbours,
                        std::span<std::uint32_t, 1024> scratch, FaceMeshBuffers& out) {
    if (hidden(chunk, neighbours)) {
        out.clear();
        return;
    }
    Ctx ctx{rows_of(&chunk), {}};
    for (unsigned face = 0; face < 6; ++face) ctx.side_rows[face] = rows_of(neighbours[face]);
    const SectionIds ids(chunk);
    const auto& layers = face_layers();
    QuadWriter writer(out, pos);
    std::uint32_t* mask = scratch.data();

    XColumns xc;
    build_x_columns(ctx, xc);
    for (unsigned face = 0; face < 6; ++face) {
        build_face_mask(ctx, xc, face, mask);
        for (unsigned slice = 0; slice < 32; ++slice) {
            merge_slice(ids, face, slice, mask + slice * 32, [&](const FaceRun& run) {
                const float layer = static_cast<float>(layers[run.id < 48 ? run.id : 48][face]);
                writer.write(face, run, layer, face_flag(ctx, face, run));
            });
        }
    }
    writer.finish();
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
