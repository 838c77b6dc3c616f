#include "voxel_core/mesh/face_mesher.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "voxel_core/blocks.hpp"

namespace voxel_core::mesh {
namespace {

constexpr std::array<std::array<float, 3>, 6> NORMALS{{
    {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}}};

constexpr std::uint16_t GRASS = blocks::GRASS;
constexpr std::uint16_t GRASS_LUSH = blocks::GRASS_LUSH;

// Four words at a time (GCC vector extension; plain SSE2 or NEON code).
using Words4 = std::uint32_t __attribute__((vector_size(16)));

inline Words4 load4(const std::uint32_t* p) {
    Words4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void put4(std::uint32_t* p, Words4 v) { std::memcpy(p, &v, sizeof v); }

// Words J apart swap bit blocks of width J, in steps of whole groups of four words: J is the
// distance between the paired words and must be a multiple of 4.
template <unsigned J, unsigned W, std::uint32_t M>
inline void transpose_step(Words4* v) {
    for (unsigned b = 0; b < 8; b += 2 * (J / 4))
        for (unsigned i = 0; i < J / 4; ++i) {
            Words4& lo = v[b + i];
            Words4& hi = v[b + i + J / 4];
            const Words4 t = ((lo >> W) ^ hi) & M;
            lo ^= t << W;
            hi ^= t;
        }
}

// Within each block of 16 words (four groups of four), word 4g + i trades places with 4i + g:
// the index bits 0, 1 and 2, 3 swap.
inline void swap_low_index_bits(Words4* v) {
    for (unsigned b = 0; b < 8; b += 4) {
        const Words4 a0 = v[b], a1 = v[b + 1], a2 = v[b + 2], a3 = v[b + 3];
        const Words4 t0 = __builtin_shufflevector(a0, a1, 0, 4, 1, 5);
        const Words4 t1 = __builtin_shufflevector(a2, a3, 0, 4, 1, 5);
        const Words4 t2 = __builtin_shufflevector(a0, a1, 2, 6, 3, 7);
        const Words4 t3 = __builtin_shufflevector(a2, a3, 2, 6, 3, 7);
        v[b] = __builtin_shufflevector(t0, t1, 0, 1, 4, 5);
        v[b + 1] = __builtin_shufflevector(t0, t1, 2, 3, 6, 7);
        v[b + 2] = __builtin_shufflevector(t2, t3, 0, 1, 4, 5);
        v[b + 3] = __builtin_shufflevector(t2, t3, 2, 3, 6, 7);
    }
}

// 32x32 bit transpose from `in` to `out`: bit j of out[i] is bit i of in[j]. Each step swaps one
// index bit with one bit position, and the steps commute; the two narrow ones run after the
// word index bits 0, 1 have traded places with 2, 3, so that every step pairs whole groups.
void transpose32(const std::uint32_t* in, std::uint32_t* out) {
    Words4 v[8];
    for (unsigned k = 0; k < 8; ++k) v[k] = load4(in + 4 * k);
    transpose_step<16, 16, 0x0000FFFFu>(v);
    transpose_step<8, 8, 0x00FF00FFu>(v);
    transpose_step<4, 4, 0x0F0F0F0Fu>(v);
    swap_low_index_bits(v);
    transpose_step<8, 2, 0x33333333u>(v);
    transpose_step<4, 1, 0x55555555u>(v);
    swap_low_index_bits(v);
    for (unsigned k = 0; k < 8; ++k) put4(out + 4 * k, v[k]);
}

alignas(64) constexpr std::array<std::uint32_t, 1024> EMPTY_ROWS{};
constexpr std::array<std::uint32_t, 1024> make_full_rows() {
    std::array<std::uint32_t, 1024> r{};
    for (auto& w : r) w = ~std::uint32_t{0};
    return r;
}
alignas(64) constexpr std::array<std::uint32_t, 1024> FULL_ROWS = make_full_rows();

alignas(16) constexpr std::uint32_t BITS_OF_LANES[32] = {
    1u << 0,  1u << 1,  1u << 2,  1u << 3,  1u << 4,  1u << 5,  1u << 6,  1u << 7,  1u << 8,  1u << 9,  1u << 10,
    1u << 11, 1u << 12, 1u << 13, 1u << 14, 1u << 15, 1u << 16, 1u << 17, 1u << 18, 1u << 19, 1u << 20, 1u << 21,
    1u << 22, 1u << 23, 1u << 24, 1u << 25, 1u << 26, 1u << 27, 1u << 28, 1u << 29, 1u << 30, 1u << 31};

using Floats4 = float __attribute__((vector_size(16)));
using Ints4 = std::int32_t __attribute__((vector_size(16)));

inline void store4(unsigned char* to, Floats4 v) { std::memcpy(to, &v, sizeof v); }

// Bit i set where words[i] & probe is not zero, for 32 consecutive words.
inline std::uint32_t bits_where(const std::uint32_t* words, std::uint32_t probe) {
    Words4 acc{};
    for (unsigned k = 0; k < 32; k += 4) {
        const Words4 hit = (load4(words + k) & probe) != 0;  // all ones where set
        acc |= reinterpret_cast<const Words4&>(hit) & load4(BITS_OF_LANES + k);
    }
    return acc[0] | acc[1] | acc[2] | acc[3];
}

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
};

// Solidity turned on its side for the x faces: cols[y * 32 + x] holds bit z, so that each layer's
// 32 words are one transpose of its rows; plus the facing columns of the two x neighbours (bit z
// of word y).
struct XColumns {
    std::array<std::uint32_t, 1024> cols;
    std::array<std::uint32_t, 32> plus_x;   // x = 0 of the +x neighbour
    std::array<std::uint32_t, 32> minus_x;  // x = 31 of the -x neighbour
};

void build_x_columns(const Ctx& c, XColumns& xc) {
    for (unsigned y = 0; y < 32; ++y) {
        const std::uint32_t* rows = c.own_rows + y * 32;
        std::uint32_t* cols = xc.cols.data() + y * 32;
        Words4 any{}, all = ~Words4{};
        for (unsigned z = 0; z < 32; z += 4) {
            any |= load4(rows + z);
            all &= load4(rows + z);
        }
        const std::uint32_t any_bits = any[0] | any[1] | any[2] | any[3];
        const std::uint32_t all_bits = all[0] & all[1] & all[2] & all[3];
        if (any_bits == 0 || all_bits == ~std::uint32_t{0}) {
            // A layer all open or all solid reads the same either way round.
            std::memcpy(cols, rows, 32 * sizeof *rows);
        } else {
            transpose32(rows, cols);
        }
    }
    for (unsigned y = 0; y < 32; ++y) {
        xc.plus_x[y] = bits_where(c.side_rows[0] + y * 32, 1u);
        xc.minus_x[y] = bits_where(c.side_rows[1] + y * 32, 1u << 31);
    }
}

// out[i] = a[i] & ~b[i]: the cells of `a` whose neighbour in `b` is open.
void and_not(std::uint32_t* __restrict out, const std::uint32_t* a, const std::uint32_t* b, unsigned n) {
    for (unsigned i = 0; i < n; ++i) out[i] = a[i] & ~b[i];
}

// Word of (slice, row) in a face mask: the x and z faces keep their solid words' order (y * 32 + x
// and y * 32 + z), so their mask is built without moving words and a slice's rows sit 32 words apart.
template <unsigned F>
constexpr unsigned mask_word(unsigned slice, unsigned row) {
    return F < 2 || F >= 4 ? row * 32 + slice : slice * 32 + row;
}

template <unsigned F>
void build_face_mask(const Ctx& c, const XColumns& xc, std::uint32_t* mask) {
    const std::uint32_t* own = c.own_rows;
    const std::uint32_t* cols = xc.cols.data();
    if constexpr (F == 0) {
        and_not(mask, cols, cols + 1, 1023);
        for (unsigned y = 0; y < 32; ++y) mask[y * 32 + 31] = cols[y * 32 + 31] & ~xc.plus_x[y];
    } else if constexpr (F == 1) {
        and_not(mask + 1, cols + 1, cols, 1023);
        for (unsigned y = 0; y < 32; ++y) mask[y * 32] = cols[y * 32] & ~xc.minus_x[y];
    } else if constexpr (F == 2) {
        and_not(mask, own, own + 32, 992);
        and_not(mask + 992, own + 992, c.side_rows[2], 32);
    } else if constexpr (F == 3) {
        and_not(mask + 32, own + 32, own, 992);
        and_not(mask, own, c.side_rows[3] + 992, 32);
    } else if constexpr (F == 4) {
        and_not(mask, own, own + 1, 1023);
        for (unsigned y = 0; y < 32; ++y) mask[y * 32 + 31] = own[y * 32 + 31] & ~c.side_rows[4][y * 32];
    } else {
        and_not(mask + 1, own + 1, own, 1023);
        for (unsigned y = 0; y < 32; ++y) mask[y * 32] = own[y * 32] & ~c.side_rows[5][y * 32 + 31];
    }
}

// Bit r of rows[slice]: row r of that slice holds a face.
template <unsigned F>
void rows_with_faces(const std::uint32_t* mask, std::array<std::uint32_t, 32>& rows) {
    if constexpr (F < 2 || F >= 4) {
        Words4 acc[8] = {};
        for (unsigned y = 0; y < 32; ++y)
            for (unsigned k = 0; k < 8; ++k) {
                const Words4 hit = load4(mask + y * 32 + k * 4) != 0;
                acc[k] |= reinterpret_cast<const Words4&>(hit) & BITS_OF_LANES[y];
            }
        std::memcpy(rows.data(), acc, sizeof acc);
    } else {
        for (unsigned slice = 0; slice < 32; ++slice) rows[slice] = bits_where(mask + slice * 32, ~std::uint32_t{0});
    }
}

// Entry number of (slice, row, cell) for a face: faces 0, 1 slice along x, 2, 3 along y, 4, 5 along z.
template <unsigned F>
constexpr std::uint32_t entry_of(unsigned slice, unsigned row, unsigned cell) {
    if constexpr (F < 2) return cell_index(slice, row, cell);  // x = slice, y = row, z = cell
    else if constexpr (F < 4) return cell_index(cell, slice, row);  // y = slice, z = row, x = cell
    else return cell_index(cell, row, slice);  // z = slice, y = row, x = cell
}

// True when no id appears twice in the palette, so that equal indices and equal ids agree.
bool palette_distinct(std::span<const std::uint16_t> palette) {
    if (palette.size() <= 16) {
        for (std::size_t i = 1; i < palette.size(); ++i)
            for (std::size_t j = 0; j < i; ++j)
                if (palette[i] == palette[j]) return false;
        return true;
    }
    std::array<std::uint64_t, 1024> seen{};
    for (const std::uint16_t id : palette) {
        std::uint64_t& w = seen[id / 64];
        const std::uint64_t bit = std::uint64_t{1} << (id % 64);
        if ((w & bit) != 0) return false;
        w |= bit;
    }
    return true;
}

// The section's cells read in face coordinates straight from the packed palette indices, B bits
// an entry (0: the width is read from the chunk). Runs are compared by key: the palette index
// itself when the palette lists every id once (which spares the palette read in the merge's inner
// loops), else the block id.
template <unsigned B>
class SectionIds {
public:
    explicit SectionIds(const ChunkView& chunk)
        : uniform_(chunk.bits == 0),
          keys_are_ids_(B == 0 && !uniform_ && !palette_distinct(chunk.palette)),
          only_id_(chunk.palette[0]),
          palette_(chunk.palette.data()),
          words_(chunk.words),
          log_bits_(uniform_ ? 0 : static_cast<unsigned>(std::countr_zero(static_cast<unsigned>(chunk.bits)))),
          per_word_shift_(6 - log_bits_),
          per_word_mask_((1u << per_word_shift_) - 1),
          field_(uniform_ ? 0 : (std::uint64_t{1} << chunk.bits) - 1) {}

    bool uniform() const { return uniform_; }
    std::uint16_t only_id() const { return only_id_; }

    // Equal keys, equal ids.
    template <unsigned F>
    std::uint32_t key_at(unsigned slice, unsigned row, unsigned cell) const {
        const std::uint32_t entry = entry_of<F>(slice, row, cell);
        if constexpr (B != 0) {
            constexpr unsigned PER_WORD = 64 / B;
            return static_cast<std::uint32_t>((words_[entry / PER_WORD] >> ((entry % PER_WORD) * B)) &
                                              ((std::uint64_t{1} << B) - 1));
        } else {
            const auto index = static_cast<std::uint32_t>(
                (words_[entry >> per_word_shift_] >> ((entry & per_word_mask_) << log_bits_)) & field_);
            return keys_are_ids_ ? palette_[index] : index;
        }
    }

    std::uint16_t id_of(std::uint32_t key) const {
        return keys_are_ids_ ? static_cast<std::uint16_t>(key) : palette_[key];
    }

private:
    bool uniform_;
    bool keys_are_ids_;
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

// Bits first..end-1.
inline std::uint32_t span_bits(unsigned first, unsigned end) {
    const std::uint32_t below_end = end == 32 ? ~std::uint32_t{0} : ((std::uint32_t{1} << end) - 1);
    return below_end & ~((std::uint32_t{1} << first) - 1);
}

// Greedy merge of one slice of a face mask (bit = cell of a row): each run of equal ids along a
// row grows over the following rows while they hold the same ids at the same cells. Merged bits
// are cleared from the mask; `emit` gets every rectangle.
// `ids` comes by value: a private copy keeps its fields in registers across the mask and buffer
// stores, which could otherwise alias them.
template <unsigned F, bool Uniform, typename Ids, typename Emit>
inline void merge_slice(const Ids ids, unsigned slice, std::uint32_t rows_left, std::uint32_t* mask,
                        Emit&& emit) {
    // Growth below only clears bits, so `rows_left` stays a superset of the rows with faces.
    while (rows_left != 0) {
        const unsigned row = static_cast<unsigned>(std::countr_zero(rows_left));
        rows_left &= rows_left - 1;
        std::uint32_t word = mask[mask_word<F>(slice, row)];
        while (word != 0) {
            const unsigned first = static_cast<unsigned>(std::countr_zero(word));
            std::uint32_t key;
            unsigned end;
            if constexpr (Uniform) {
                key = 0;
                end = first + static_cast<unsigned>(std::countr_one(word >> first));
            } else {
                key = ids.template key_at<F>(slice, row, first);
                end = first + 1;
                while (end < 32 && ((word >> end) & 1u) != 0 && ids.template key_at<F>(slice, row, end) == key) ++end;
            }
            const std::uint32_t run = span_bits(first, end);
            word &= ~run;
            unsigned rows = 1;
            for (unsigned next_row = row + 1; next_row < 32; ++next_row) {
                std::uint32_t& next_word = mask[mask_word<F>(slice, next_row)];
                if ((next_word & run) != run) break;
                if constexpr (!Uniform) {
                    bool same = true;
                    for (unsigned cell = first; cell < end && same; ++cell) {
                        same = ids.template key_at<F>(slice, next_row, cell) == key;
                    }
                    if (!same) break;
                }
                next_word &= ~run;
                ++rows;
            }
            emit(FaceRun{slice, row, rows, first, end, Uniform ? ids.only_id() : ids.id_of(key)});
        }
    }
}

// What a quad of a known id carries per face, as floats ready for its vertices: the texture
// layer, and the grass-side flag (top and bottom faces never take it); row 48 stands for every
// unknown id.
struct FaceLook {
    float layer;
    float flag;
};
static_assert(GRASS < 48 && GRASS_LUSH < 48);

const std::array<std::array<FaceLook, 6>, 49>& face_looks() {
    static const std::array<std::array<FaceLook, 6>, 49> looks = [] {
        std::array<std::array<FaceLook, 6>, 49> t{};
        for (std::uint16_t id = 0; id < 48; ++id)
            for (unsigned face = 0; face < 6; ++face) {
                const bool grass_side = face != 2 && face != 3 && (id == GRASS || id == GRASS_LUSH);
                t[id][face] = {static_cast<float>(mesh_face_layer(id, face)), grass_side ? FACE_FLAG_GRASS_SIDE : 0.0f};
            }
        return t;
    }();
    return looks;
}

// A top face with solid cells on all four sides of the open cell above it: the floor of a
// one-block pit. Cells beside the chunk come from the face neighbour they fall in; a cell that is
// outside in two coordinates (the layer above is the +y neighbour's and x or z leaves too) is open.
inline bool pit_floor(const Ctx& ctx, const FaceRun& run) {
    const unsigned x = run.first;
    const unsigned y = run.slice;
    const unsigned z = run.row;
    const bool inside = y < 31;
    // The layer above: this chunk's next layer, or the +y neighbour's bottom one.
    const std::uint32_t* above = inside ? ctx.own_rows + (y + 1) * 32 : ctx.side_rows[2];
    const unsigned layer = inside ? (y + 1) * 32 : 0;
    // Bits 0..33 stand for x = -1..32 along the row above the face.
    std::uint64_t row = std::uint64_t{above[z]} << 1;
    if (inside) {
        row |= (std::uint64_t{ctx.side_rows[0][layer + z] & 1u} << 33) | (ctx.side_rows[1][layer + z] >> 31);
    }
    const std::uint32_t north = z < 31 ? above[z + 1] : inside ? ctx.side_rows[4][layer] : 0u;
    const std::uint32_t south = z > 0 ? above[z - 1] : inside ? ctx.side_rows[5][layer + 31] : 0u;
    const std::uint64_t sides = (row >> x) & (row >> (x + 2)) & (north >> x) & (south >> x);
    return (sides & 1u) != 0;
}

// The shader flag of a quad: grass sides (from its look), and single top faces at the bottom
// of a one-block pit.
template <unsigned F>
inline float face_flag(const Ctx& ctx, const FaceRun& run, const FaceLook& look) {
    if constexpr (F == 2) {
        return run.rows == 1 && run.end - run.first == 1 && pit_floor(ctx, run) ? FACE_FLAG_PIT_FLOOR : 0.0f;
    } else {
        return look.flag;
    }
}

// A quad's corners as vectors: its edges (row start, row end, cell start, cell end), each widened,
// and the plane with the face normal behind it; lane() says where each corner's coordinates sit.
template <unsigned F>
struct QuadCorners {
    static constexpr bool REVERSED = F == 0 || F == 2 || F == 5;
    static constexpr std::array<float, 3> NORMAL = NORMALS[F];
    // Corners (row, cell): (0, 0), (0, 1), (1, 1), (1, 0); reversed faces list them backwards,
    // which leaves the cell order as it is and swaps the rows. Lanes of `edges`: 0, 1 the row
    // edges, 2, 3 the cell edges; of `plane`: 4 the plane, 5 to 7 the normal.
    static constexpr int R0 = REVERSED ? 1 : 0, R1 = REVERSED ? 0 : 1;
    static constexpr int C[4] = {2, 3, 3, 2};
    static constexpr int R[4] = {R0, R0, R1, R1};

    // Lane of coordinate `axis` (x, y, z) of a corner whose row and cell edges are lanes r and c.
    static constexpr int lane_of(int r, int c, unsigned axis) {
        if constexpr (F < 2) return axis == 0 ? 4 : axis == 1 ? r : c;
        else if constexpr (F < 4) return axis == 0 ? c : axis == 1 ? 4 : r;
        else return axis == 0 ? c : axis == 1 ? r : 4;
    }
    static constexpr int lane(unsigned corner, unsigned axis) { return lane_of(R[corner], C[corner], axis); }

    Floats4 edges;
    Floats4 plane;
    Floats4 uv;  // (v at row start, v at row end, u at cell start, u at cell end)

    QuadCorners(const FaceRun& run, float o_row, float o_cell) {
        const Ints4 e{static_cast<int>(run.row), static_cast<int>(run.row + run.rows), static_cast<int>(run.first),
                      static_cast<int>(run.end)};
        edges = __builtin_convertvector(e, Floats4) +
                Floats4{-QUAD_EDGE_WIDEN, QUAD_EDGE_WIDEN, -QUAD_EDGE_WIDEN, QUAD_EDGE_WIDEN};
        plane = Floats4{static_cast<float>(run.slice + (F % 2 == 0 ? 1u : 0u)), NORMAL[0], NORMAL[1], NORMAL[2]};
        // Texture coordinates: the cell axis runs along u, the row axis along v (downwards on walls).
        constexpr float v_sign = F == 2 || F == 3 ? 1.0f : -1.0f;
        uv = (edges + Floats4{o_row, o_row, o_cell, o_cell}) * Floats4{v_sign, v_sign, 1.0f, 1.0f};
    }
};

inline Floats4 min4(Floats4 a, Floats4 b) { return b < a ? b : a; }
inline Floats4 max4(Floats4 a, Floats4 b) { return a < b ? b : a; }
constexpr float INF = std::numeric_limits<float>::infinity();

// Wrapping to the low six bits keeps neighbouring chunks' textures continuous.
inline float texture_origin(int chunk_coordinate) {
    return static_cast<float>((static_cast<std::uint32_t>(chunk_coordinate) & 63u) * 32u);
}

// Face `face`'s quads run from its first to the `end` written so far.
inline void close_group(FaceGroups& g, unsigned face, std::size_t end, float low, float high) {
    g.count[face] = static_cast<std::uint32_t>(end) - g.first[face];
    g.low[face] = g.count[face] != 0 ? low : 0.0f;
    g.high[face] = g.count[face] != 0 ? high : 0.0f;
}

// Appends quads to the caller's buffers, overwriting from the front; `finish` cuts them to length,
// so capacity (and already-constructed elements) carry over from call to call.
class QuadWriter {
public:
    QuadWriter(FaceMeshBuffers& out, ChunkPos pos)
        : out_(out),
          origin_x_(texture_origin(pos.x)),
          origin_y_(texture_origin(pos.y)),
          origin_z_(texture_origin(pos.z)),
          room_(room_in(out)) {}

    // Inlined into the merge: a call per quad costs more than the stores.
    template <unsigned F>
    [[gnu::always_inline]] void write(const FaceRun& run, float layer, float flag) {
        using Q = QuadCorners<F>;
        constexpr std::array<float, 3> normal = Q::NORMAL;
        // Locals, not fields, inside: the float stores below could alias the fields.
        const std::size_t quad = quads_;
        const Q q(run, F < 2 || F >= 4 ? origin_y_ : origin_z_, F < 2 ? origin_z_ : origin_x_);
        const Floats4 p0 = __builtin_shufflevector(q.edges, q.plane, Q::lane(0, 0), Q::lane(0, 1), Q::lane(0, 2), Q::lane(1, 0));
        const Floats4 p1 = __builtin_shufflevector(q.edges, q.plane, Q::lane(1, 1), Q::lane(1, 2), Q::lane(2, 0), Q::lane(2, 1));
        const Floats4 p2 = __builtin_shufflevector(q.edges, q.plane, Q::lane(2, 2), Q::lane(3, 0), Q::lane(3, 1), Q::lane(3, 2));
        const Floats4 uv0 = __builtin_shufflevector(q.uv, q.uv, Q::C[0], Q::R[0], Q::C[1], Q::R[1]);
        const Floats4 uv1 = __builtin_shufflevector(q.uv, q.uv, Q::C[2], Q::R[2], Q::C[3], Q::R[3]);
        if (quad >= room_) lengthen(quad + 1);
        const auto base = static_cast<std::uint32_t>(quad * 4);
        // A quad's vertices are contiguous in each list: whole 16-byte stores, not one per float.
        auto* positions = reinterpret_cast<unsigned char*>(out_.positions.data() + base);
        auto* normals = reinterpret_cast<unsigned char*>(out_.normals.data() + base);
        auto* uvs = reinterpret_cast<unsigned char*>(out_.uvs.data() + base);
        auto* layers = reinterpret_cast<unsigned char*>(out_.uv1.data() + base);
        auto* idx = reinterpret_cast<unsigned char*>(out_.indices.data() + quad * 6);
        store4(positions, p0);
        store4(positions + 16, p1);
        store4(positions + 32, p2);
        store4(normals, Floats4{normal[0], normal[1], normal[2], normal[0]});
        store4(normals + 16, Floats4{normal[1], normal[2], normal[0], normal[1]});
        store4(normals + 32, Floats4{normal[2], normal[0], normal[1], normal[2]});
        store4(uvs, uv0);
        store4(uvs + 16, uv1);
        const Floats4 layer_flag{layer, flag, layer, flag};
        store4(layers, layer_flag);
        store4(layers + 16, layer_flag);
        const Words4 first_triangle = Words4{0, 1, 2, 0} + base;
        const std::uint32_t second_rest[2] = {base + 2, base + 3};
        std::memcpy(idx, &first_triangle, sizeof first_triangle);
        std::memcpy(idx + 16, second_rest, sizeof second_rest);
        quads_ = quad + 1;
    }

    void begin_group(unsigned face) { groups_.first[face] = static_cast<std::uint32_t>(quads_); }
    void end_group(unsigned face, float low, float high) { close_group(groups_, face, quads_, low, high); }

    void finish() {
        out_.groups = groups_;
        out_.positions.resize(quads_ * 4);
        out_.normals.resize(quads_ * 4);
        out_.uvs.resize(quads_ * 4);
        out_.uv1.resize(quads_ * 4);
        out_.indices.resize(quads_ * 6);
    }

private:
    // Quads that fit in what the lists already hold; the shortest list decides.
    static std::size_t room_in(const FaceMeshBuffers& out) {
        return std::min({out.positions.size() / 4, out.normals.size() / 4, out.uvs.size() / 4, out.uv1.size() / 4,
                         out.indices.size() / 6});
    }

    // Lengthens the lists a step at a time over doubled capacity: each new element is zeroed
    // before it is written, so a long step would zero far more than the mesh needs.
    void lengthen(std::size_t need) {
        constexpr std::size_t STEP = 64;
        const std::size_t n = need + STEP - 1;
        if (out_.positions.capacity() < n * 4) {
            const std::size_t cap = std::max<std::size_t>(n * 2, 256);
            out_.positions.reserve(cap * 4);
            out_.normals.reserve(cap * 4);
            out_.uvs.reserve(cap * 4);
            out_.uv1.reserve(cap * 4);
            out_.indices.reserve(cap * 6);
        }
        out_.positions.resize(n * 4);
        out_.normals.resize(n * 4);
        out_.uvs.resize(n * 4);
        out_.uv1.resize(n * 4);
        out_.indices.resize(n * 6);
        room_ = n;
    }

    FaceMeshBuffers& out_;
    float origin_x_;
    float origin_y_;
    float origin_z_;
    std::size_t quads_ = 0;
    std::size_t room_;
    FaceGroups groups_;
};

// The same quads vertex after vertex into one byte list, keeping the box of the corners.
class InterleavedWriter {
public:
    InterleavedWriter(InterleavedFaces& out, ChunkPos pos)
        : out_(out),
          origin_x_(texture_origin(pos.x)),
          origin_y_(texture_origin(pos.y)),
          origin_z_(texture_origin(pos.z)),
          room_(out.vertices.size() / QUAD_BYTES) {}

    // Inlined into the merge: a call per quad costs more than the stores.
    template <unsigned F>
    [[gnu::always_inline]] void write(const FaceRun& run, float layer, float flag) {
        using Q = QuadCorners<F>;
        const std::size_t quad = quads_;
        const Q q(run, F < 2 || F >= 4 ? origin_y_ : origin_z_, F < 2 ? origin_z_ : origin_x_);
        const Floats4 layer_flag{layer, flag, layer, flag};
        // The corner nearest the origin has both low edges, the farthest both high ones.
        lo_ = min4(lo_, __builtin_shufflevector(q.edges, q.plane, Q::lane_of(0, 2, 0), Q::lane_of(0, 2, 1), Q::lane_of(0, 2, 2), 4));
        hi_ = max4(hi_, __builtin_shufflevector(q.edges, q.plane, Q::lane_of(1, 3, 0), Q::lane_of(1, 3, 1), Q::lane_of(1, 3, 2), 4));
        if (quad >= room_) lengthen(quad + 1);
        unsigned char* v = out_.vertices.data() + quad * QUAD_BYTES;
        constexpr float ny = Q::NORMAL[1], nz = Q::NORMAL[2];
        const float normal_rest[2] = {ny, nz};
        write_vertex<F, 0>(v, q, layer_flag, normal_rest);
        write_vertex<F, 1>(v + INTERLEAVED_VERTEX_BYTES, q, layer_flag, normal_rest);
        write_vertex<F, 2>(v + 2 * INTERLEAVED_VERTEX_BYTES, q, layer_flag, normal_rest);
        write_vertex<F, 3>(v + 3 * INTERLEAVED_VERTEX_BYTES, q, layer_flag, normal_rest);
        quads_ = quad + 1;
    }

    void begin_group(unsigned face) { groups_.first[face] = static_cast<std::uint32_t>(quads_); }
    void end_group(unsigned face, float low, float high) { close_group(groups_, face, quads_, low, high); }

    void finish() {
        out_.groups = groups_;
        out_.vertices.resize(quads_ * QUAD_BYTES);
        if (quads_ == 0) {
            out_.lo = out_.hi = {0.0f, 0.0f, 0.0f};
        } else {
            out_.lo = {lo_[0], lo_[1], lo_[2]};
            out_.hi = {hi_[0], hi_[1], hi_[2]};
        }
    }

private:
    static constexpr std::size_t QUAD_BYTES = 4 * INTERLEAVED_VERTEX_BYTES;

    // Position and the normal's x, the normal's y and z, then uv and uv1: 16 + 8 + 16 bytes.
    template <unsigned F, unsigned K>
    static void write_vertex(unsigned char* v, const QuadCorners<F>& q, Floats4 layer_flag, const float* normal_rest) {
        using Q = QuadCorners<F>;
        store4(v, __builtin_shufflevector(q.edges, q.plane, Q::lane(K, 0), Q::lane(K, 1), Q::lane(K, 2), 5));
        std::memcpy(v + 16, normal_rest, 8);
        store4(v + 24, __builtin_shufflevector(q.uv, layer_flag, Q::C[K], Q::R[K], 4, 5));
    }

    void lengthen(std::size_t need) {
        constexpr std::size_t STEP = 64;
        const std::size_t n = need + STEP - 1;
        if (out_.vertices.capacity() < n * QUAD_BYTES) {
            out_.vertices.reserve(std::max<std::size_t>(n * 2, 256) * QUAD_BYTES);
        }
        out_.vertices.resize(n * QUAD_BYTES);
        room_ = n;
    }

    InterleavedFaces& out_;
    float origin_x_;
    float origin_y_;
    float origin_z_;
    Floats4 lo_{INF, INF, INF, INF};
    Floats4 hi_{-INF, -INF, -INF, -INF};
    std::size_t quads_ = 0;
    std::size_t room_;
    FaceGroups groups_;
};

template <unsigned F, typename Ids, typename Writer>
void mesh_face(const Ctx& ctx, const XColumns& xc, const Ids& ids, std::uint32_t* mask, Writer& writer) {
    build_face_mask<F>(ctx, xc, mask);
    std::array<std::uint32_t, 32> rows;
    rows_with_faces<F>(mask, rows);
    const auto& looks = face_looks();
    const auto emit = [&](const FaceRun& run) {
        const FaceLook& look = looks[run.id < 48 ? run.id : 48][F];
        writer.template write<F>(run, look.layer, face_flag<F>(ctx, run, look));
    };
    writer.begin_group(F);
    for (unsigned slice = 0; slice < 32; ++slice) {
        if (rows[slice] == 0) continue;
        if (ids.uniform()) merge_slice<F, true>(ids, slice, rows[slice], mask, emit);
        else merge_slice<F, false>(ids, slice, rows[slice], mask, emit);
    }
    // Apart from the merge, which keeps its registers: slices go up the face's axis, so the first
    // and last with faces bound its planes, and a positive face lies on its cell's far side.
    unsigned low = 0, high = 31;
    while (low < 32 && rows[low] == 0) ++low;
    while (high > low && rows[high] == 0) --high;
    constexpr unsigned PLANE = F % 2 == 0 ? 1u : 0u;
    writer.end_group(F, static_cast<float>(low + PLANE), static_cast<float>(high + PLANE));
}

template <typename Ids, typename Writer>
void mesh_faces(const Ctx& ctx, const XColumns& xc, const Ids& ids, std::uint32_t* mask, Writer& writer) {
    mesh_face<0>(ctx, xc, ids, mask, writer);
    mesh_face<1>(ctx, xc, ids, mask, writer);
    mesh_face<2>(ctx, xc, ids, mask, writer);
    mesh_face<3>(ctx, xc, ids, mask, writer);
    mesh_face<4>(ctx, xc, ids, mask, writer);
    mesh_face<5>(ctx, xc, ids, mask, writer);
}

// Nothing to draw: an empty section, or a full one whose six neighbours are full too.
bool hidden(const ChunkView& chunk, const FaceNeighbours& neighbours) {
    if (chunk.solid == SolidKind::Empty) return true;
    if (chunk.solid != SolidKind::Full) return false;
    for (const ChunkView* n : neighbours) {
        if (n == nullptr || n->solid != SolidKind::Full) return false;
    }
    return true;
}

template <typename Writer>
void mesh_into(const ChunkView& chunk, const FaceNeighbours& neighbours, std::uint32_t* mask, Writer& writer) {
    Ctx ctx{rows_of(&chunk), {}};
    for (unsigned face = 0; face < 6; ++face) ctx.side_rows[face] = rows_of(neighbours[face]);
    XColumns xc;
    build_x_columns(ctx, xc);
    // The usual widths are read with their shifts known; repeated palettes and one id take the
    // general reader.
    switch (chunk.bits != 0 && palette_distinct(chunk.palette) ? chunk.bits : 0) {
        case 1: mesh_faces(ctx, xc, SectionIds<1>(chunk), mask, writer); break;
        case 2: mesh_faces(ctx, xc, SectionIds<2>(chunk), mask, writer); break;
        case 4: mesh_faces(ctx, xc, SectionIds<4>(chunk), mask, writer); break;
        case 8: mesh_faces(ctx, xc, SectionIds<8>(chunk), mask, writer); break;
        case 16: mesh_faces(ctx, xc, SectionIds<16>(chunk), mask, writer); break;
        default: mesh_faces(ctx, xc, SectionIds<0>(chunk), mask, writer); break;
    }
    writer.finish();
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
    QuadWriter writer(out, pos);
    mesh_into(chunk, neighbours, scratch.data(), writer);
}

void mesh_chunk_section(const ChunkView& chunk, ChunkPos pos, const FaceNeighbours& neighbours,
                        std::span<std::uint32_t, 1024> scratch, InterleavedFaces& out) {
    InterleavedWriter writer(out, pos);
    if (!hidden(chunk, neighbours)) mesh_into(chunk, neighbours, scratch.data(), writer);
    else writer.finish();
}

namespace {

// Chunks to views, absent neighbours staying absent, for either output form.
template <typename Out>
void mesh_chunk_views(const Chunk& chunk, ChunkPos pos, const std::array<const Chunk*, 6>& neighbours,
                      std::span<std::uint32_t, 1024> scratch, Out& out) {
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

}  // namespace

void mesh_chunk_section(const Chunk& chunk, ChunkPos pos, const std::array<const Chunk*, 6>& neighbours,
                        std::span<std::uint32_t, 1024> scratch, FaceMeshBuffers& out) {
    mesh_chunk_views(chunk, pos, neighbours, scratch, out);
}

void mesh_chunk_section(const Chunk& chunk, ChunkPos pos, const std::array<const Chunk*, 6>& neighbours,
                        std::span<std::uint32_t, 1024> scratch, InterleavedFaces& out) {
    mesh_chunk_views(chunk, pos, neighbours, scratch, out);
}

}  // namespace voxel_core::mesh
