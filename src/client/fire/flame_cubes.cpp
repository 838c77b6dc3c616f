/*
 * Turns flame cells into a box mesh, a buffer of cell records and bounds. kind_counts decides how
 * many boxes of each kind a cell gets and scaled thins them; the counting pass and the writing
 * pass both go through these two, so the buffers sized by the first are filled exactly by the
 * second. Each vertex names its cell by index, which ties the mesh to records in the same input
 * order.
 */
#include "client/fire/flame_cubes.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "base/hash.hpp"

namespace client::fire {
namespace {

struct KindCount {
    std::uint8_t kind;
    std::uint32_t boxes;
};

// At most four kinds a cell, kept without an allocation.
struct KindList {
    std::array<KindCount, 4> kinds{};
    std::size_t n = 0;
    void push_back(KindCount k) { kinds[n++] = k; }
    const KindCount* begin() const { return kinds.data(); }
    const KindCount* end() const { return kinds.data() + n; }
};

// The kinds of a cell in its order, with the boxes each gets before scaling.
KindList kind_counts(const FlameCubeCell& c, const FlameCubeMode& m) {
    const bool torch = (c.flags & FLAME_TORCH) != 0, magma = (c.flags & FLAME_MAGMA) != 0;
    // Full box counts of kind 0: 12 for a torch, 11 when bit 3 of cls is set, otherwise 26. The
    // low three bits of cls pick the smoke count, with values above 4 using the last entry.
    const std::uint32_t big = torch ? 12 : ((c.cls & 8) != 0 ? 11 : 26);
    constexpr std::uint32_t SMOKE[5] = {39, 35, 22, 9, 4};
    const std::uint32_t smoke = torch ? 54 : SMOKE[std::min<std::uint32_t>(c.cls & 7u, 4u)];
    KindList out;
    // The reduced mode keeps a third, rounded up: 26 gives 9, 12 and 11 give 4.
    const auto kind0 = [&] { return m.mode == 0 ? big : m.mode == 1 ? (big + 2) / 3 : 0u; };
    if (magma) {
        // Magma returns early with its own kinds and gets neither kind 0 nor smoke. A kind with a
        // count of 0 may stay in the list, as it adds no boxes.
        out.push_back({4, m.mode == 0 ? 3u : 0u});
        if (m.with_kinds23) out.push_back({2, m.mode == 0 ? 1u : 0u});
        return out;
    }
    out.push_back({0, kind0()});
    // Reduced mode keeps half the smoke, rounded up (39 gives 20), and none for torches.
    if (m.with_kind1) out.push_back({1, m.mode == 0 ? smoke : (m.mode == 1 && !torch ? smoke - smoke / 2 : 0u)});
    if (m.with_kinds23) {
        out.push_back({2, m.mode == 0 ? ((c.flags & (FLAME_TORCH | FLAME_MAGMA)) != 0 ? 1u : 3u) : 0u});
        out.push_back({3, m.mode == 0 && (c.flags & FLAME_IGNITING) != 0 ? 8u : 0u});
    }
    return out;
}

std::uint32_t scaled(std::uint32_t h, float scale) {
    // Rounding up keeps at least one box for small positive scales: 3 boxes at 0.1 give 0.299,
    // hence 1. The small subtraction stops a product just above a whole number from adding a box,
    // and the result is capped at h.
    const float n = std::ceil(static_cast<float>(h) * scale - 0.001f);
    return std::min<std::uint32_t>(h, n > 0.0f ? static_cast<std::uint32_t>(n) : 0u);
}

// Two triangles per face, with the corner number read as three bits, one per axis: corners 0, 4, 6
// and 2 form the face whose lowest bit is 0. Swapping two corners of a triple reverses that
// triangle's winding.
constexpr std::uint32_t BOX_INDICES[36] = {0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5, 0, 1, 5, 0, 5, 4,
                                           2, 6, 7, 2, 7, 3, 0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6};

}  // namespace

FlameCubeCell torch_flame_cell(std::array<std::int32_t, 3> chunk, std::array<std::int32_t, 3> local) {
    // World cells wrap as the chunk meshes are placed.
    const auto world = [&](int i) {
        // Unsigned arithmetic makes overflow wrap instead of being undefined. Chunk -1 with local
        // 31 gives 0xffffffff, the same bits as world cell -1.
        return static_cast<std::uint32_t>(chunk[i]) * 32u + static_cast<std::uint32_t>(local[i]);
    };
    using base::lowbias32;
    FlameCubeCell c;
    c.x = local[0], c.y = local[1], c.z = local[2];
    c.anchor = glm::vec3(float(local[0]) + 0.5f, float(local[1]) + 0.6f, float(local[2]) + 0.5f);
    // The same mixing as cell_seed with a different constant, so a torch and a fire at one
    // position get different seeds.
    c.seed = lowbias32(lowbias32(lowbias32(world(2)) ^ world(1)) ^ world(0) ^ 0x544f5243u);
    c.burnout = INFINITY;
    c.flags = FLAME_STEADY | FLAME_TORCH;
    return c;
}

std::uint32_t count_flame_cubes(std::span<const FlameCubeCell> cells, const FlameCubeMode& m) {
    std::uint32_t n = 0;
    for (const FlameCubeCell& c : cells)
        for (const KindCount& k : kind_counts(c, m)) n += scaled(k.boxes, m.scale);
    return n;
}

// The bounds cannot be read off the vertices, which all sit at their cell's anchor until the
// shader moves them, so they are estimated from the cells with fixed margins.
FlameBounds flame_cube_bounds(std::span<const FlameCubeCell> cells) {
    if (cells.empty()) return {};
    glm::vec3 lo(INFINITY), hi(-INFINITY);
    constexpr glm::vec3 FACES[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (const FlameCubeCell& c : cells) {
        lo = glm::min(lo, c.anchor);
        hi = glm::max(hi, c.anchor);
        const glm::vec3 base(float(c.x) + 0.5f, float(c.y), float(c.z) + 0.5f);
        for (int f = 0; f < 6; ++f)
            if ((c.around >> (16 + f)) & 1u) {
                lo = glm::min(lo, base + 2.0f * FACES[f]);
                hi = glm::max(hi, base + 2.0f * FACES[f]);
            }
    }
    // A lone anchor at (4.5, 2, 4.5) without far faces gives the box from (-1.5, 1, -1.5) to
    // (10.5, 10, 10.5).
    lo += glm::vec3(-6.0f, -1.0f, -6.0f);
    hi += glm::vec3(6.0f, 8.0f, 6.0f);
    return {(lo + hi) * 0.5f, (hi - lo) * 0.5f};
}

namespace {

void put_u32(std::uint8_t* at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) at[k] = static_cast<std::uint8_t>(v >> (8 * k));
}

void write_cell_record(const FlameCubeCell& c, std::uint8_t* at) {
    const auto u = [](std::int32_t v) { return static_cast<std::uint32_t>(v) & 31u; };
    put_u32(at, u(c.x) | u(c.y) << 5 | u(c.z) << 10);
    put_u32(at + 4, c.seed);
    put_u32(at + 8, std::bit_cast<std::uint32_t>(c.start));
    // Infinity, meaning not burning out, is stored as -1, which no time on the fire clock can
    // equal.
    put_u32(at + 12, std::bit_cast<std::uint32_t>(std::isfinite(c.burnout) ? c.burnout : -1.0f));
    // Four bits per field: values above 15 lose their upper bits, so FLAME_BLAST (16) does not
    // reach the record.
    put_u32(at + 16, (c.fuel & 15u) | (c.drop & 15u) << 4 | (c.cls & 15u) << 8 | (c.flags & 15u) << 12);
    put_u32(at + 20, static_cast<std::uint32_t>(c.around & 0xffffu));
    // Split at bits 16 and 48 so that no six-bit group of the surroundings word straddles two
    // record words.
    const std::uint64_t high = c.around >> 16;
    put_u32(at + 24, static_cast<std::uint32_t>(high));
    put_u32(at + 28, static_cast<std::uint32_t>(high >> 32));
}

}  // namespace

std::array<std::uint8_t, FLAME_CELL_RECORD_BYTES> flame_cell_record(const FlameCubeCell& c) {
    std::array<std::uint8_t, FLAME_CELL_RECORD_BYTES> r{};
    write_cell_record(c, r.data());
    return r;
}

void build_flame_cubes_into(std::span<const FlameCubeCell> cells, const FlameCubeMode& m, FlameCubeBuild& b) {
    b.boxes = count_flame_cubes(cells, m);
    b.bounds = flame_cube_bounds(cells);
    // The records and the mesh are written in place; a buffer already as large as this build
    // is reused as it is, neither cleared nor allocated again.
    b.cells.resize(std::max<std::size_t>(cells.size(), 1) * FLAME_CELL_RECORD_BYTES);
    // A reused buffer may still hold an old record, and resize does not clear it, so the single
    // placeholder is zeroed here.
    if (cells.empty()) std::fill(b.cells.begin(), b.cells.end(), std::uint8_t{0});
    for (std::size_t i = 0; i < cells.size(); ++i) write_cell_record(cells[i], b.cells.data() + i * FLAME_CELL_RECORD_BYTES);
    if (b.boxes == 0) {
        b.mesh.reset();
        b.bytes = b.cells.size();
        return;
    }
    renderer::MeshData& mesh = b.mesh ? *b.mesh : b.mesh.emplace();
    mesh.layout.stride = FLAME_VERTEX_BYTES;
    mesh.layout.attributes = {{0, renderer::VertexFormat::Float3, 0}, {2, renderer::VertexFormat::Float2, 12}};
    mesh.short_indices.clear();
    // Must agree with the loops below, which write through raw pointers without checks. For 26
    // boxes this is 208 vertices in 4160 bytes and 936 indices.
    mesh.vertices.resize(std::size_t{b.boxes} * 8 * FLAME_VERTEX_BYTES);
    mesh.indices.resize(std::size_t{b.boxes} * 36);
    std::uint8_t* v = mesh.vertices.data();
    std::uint32_t* ix = mesh.indices.data();
    std::uint32_t first = 0;
    constexpr std::size_t BOX_FLOATS = 8 * FLAME_VERTEX_BYTES / sizeof(float);
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const FlameCubeCell& c = cells[i];
        // One box's eight vertices, copied whole and then given their codes: the anchor and the
        // cell index are the same for every box of the cell. (Patching the codes in the copy, not
        // in this template, keeps narrow stores from feeding the wide loads of the next copy.)
        float box_vertices[BOX_FLOATS];
        for (std::uint32_t corner = 0; corner < 8; ++corner) {
            float* at = box_vertices + corner * 5;
            at[0] = c.anchor.x, at[1] = c.anchor.y, at[2] = c.anchor.z, at[3] = 0.0f, at[4] = static_cast<float>(i);
        }
        for (const KindCount& k : kind_counts(c, m)) {
            const std::uint32_t n = scaled(k.boxes, m.scale);
            for (std::uint32_t box = 0; box < n; ++box) {
                // Each kind has room for 1024 boxes before its codes would run into the next
                // kind's. Kind 1, box 2, corner 5 gives 8192 + 16 + 5 = 8213, and whole numbers of
                // this size are exact in a float.
                const std::uint32_t code = 8 * box + 8192 * k.kind;
                std::memcpy(v, box_vertices, sizeof box_vertices);
                for (std::uint32_t corner = 0; corner < 8; ++corner) {
                    const float f = static_cast<float>(code + corner);
                    std::memcpy(v + corner * FLAME_VERTEX_BYTES + 12, &f, sizeof f);
                }
                v += sizeof box_vertices;
                for (std::size_t x = 0; x < 36; ++x) ix[x] = first + BOX_INDICES[x];
                ix += 36;
                first += 8;
            }
        }
    }
    b.bytes = b.cells.size() + 4 * mesh.indices.size() + mesh.vertices.size();
}

FlameCubeBuild build_flame_cubes(std::span<const FlameCubeCell> cells, const FlameCubeMode& m) {
    FlameCubeBuild b;
    build_flame_cubes_into(cells, m, b);
    return b;
}

}  // namespace client::fire
