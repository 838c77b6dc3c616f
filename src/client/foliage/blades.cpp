/*
 * Grows grass, flower and moss blades on the open tops of a chunk's blocks and packs them into one
 * mesh. FoliageJobInputs::grow borrows its thread's scratch lists, lets grow_blades fill them and
 * has build_foliage_mesh copy them out. grow_blades turns upward quads back into cells, filters
 * each by block, cover, water and scorch, and calls add_blade for every blade. Random traits come
 * from cell_hash over world coordinates, so a rebuild with the same inputs gives the same blades.
 * scorch_blades relies on the vertex order that add_blade writes.
 */
#include "client/foliage/blades.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "client/wind/wind.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/chunk.hpp"

namespace client::foliage {
namespace {

// Block ids from 0 up to this bound are searched for foliage; a block with a higher id grows
// nothing.
constexpr std::uint32_t VARIANT_IDS = 48;

// Heights and half_width are in blocks; mid_fraction is a share of the blade's height and
// mid_width a multiple of half_width. A flower's 0.02 and 4 give a thin stem with a head 0.08 to
// each side at three quarters of its height.
struct BladeShape {
    float min_height, max_height, half_width, mid_fraction, mid_width;
};
constexpr BladeShape GRASS_BLADE{0.3f, 0.7f, 0.06f, 0.5f, 0.7f};
constexpr BladeShape FLOWER{0.45f, 0.8f, 0.02f, 0.75f, 4.0f};
constexpr BladeShape MOSS_BLADE{0.6f, 1.1f, 0.13f, 0.5f, 0.7f};

constexpr std::array<glm::vec3, 4> FLOWER_COLORS{glm::vec3(0.45f, 0.03f, 0.02f), glm::vec3(0.5f, 0.1f, 0.28f),
                                                 glm::vec3(0.2f, 0.06f, 0.42f), glm::vec3(0.55f, 0.4f, 0.02f)};
constexpr glm::vec3 CHAR_COLOR{0.03f, 0.024f, 0.018f};

float unit_byte(std::uint64_t h, unsigned i) { return static_cast<float>((h >> (8 * i)) & 0xFFu) / 255.0f; }

// One per worker thread, reused by every job on it; the busy flag catches re-entry.
struct BladeScratch {
    BladeLists lists;
    bool busy = false;
};

// Each thread has its own lists, so jobs running side by side need no lock, and clearing the
// vectors keeps their capacity for the next job.
BladeScratch& thread_scratch() {
    thread_local BladeScratch scratch;
    return scratch;
}

const FoliageVariant* find_variant(const FoliageVariants& table, std::uint32_t block) {
    for (const FoliageVariant& v : table)
        if (v.block == block) return &v;
    return nullptr;
}

// Each trait reads its own bits of hb: bytes 0 and 1 the place, 2 the direction, 3 the height, 4
// the lean, 5 the brightness, bits 48-61 the flower draw and 62-63 the petal colour. Reusing bits
// would tie two traits together.
void add_blade(const FoliageVariant& variant, std::uint64_t hb, float x, float top, float z, BladeLists& out) {
    const bool flower = variant.kind == FoliageKind::Grass &&
                        variant.flower_chance > static_cast<float>((hb >> 48) & 0x3FFFu) * (1.0f / 16384.0f);
    const BladeShape& shape = variant.kind == FoliageKind::Moss ? MOSS_BLADE : flower ? FLOWER : GRASS_BLADE;
    const float b = 1.0f + (2.0f * unit_byte(hb, 5) - 1.0f) * 0.2f;
    const glm::vec3 base = b * variant.color;
    glm::vec3 upper = base;
    if (flower) {
        glm::vec3 petal = FLOWER_COLORS[hb >> 62];
        // Moves the petal halfway towards a pale 0.55 grey, so flowers on dry grass look faded.
        if (variant.dry != 0) petal = petal * 0.5f + 0.275f;
        upper = b * petal;
    }
    const float bx = x + 0.5f + (unit_byte(hb, 0) - 0.5f) * 0.8f;
    const float bz = z + 0.5f + (unit_byte(hb, 1) - 0.5f) * 0.8f;
    const float a = unit_byte(hb, 2) * 6.2831855f;
    const float height = shape.min_height + (shape.max_height - shape.min_height) * unit_byte(hb, 3);
    const float lean = unit_byte(hb, 4) * 0.4f + 0.1f;
    const float ca = std::cos(a), sa = std::sin(a);
    const glm::vec3 normal = glm::normalize(glm::vec3(0.2f * ca, 1.0f, 0.2f * sa));
    // Indices are 16 bits wide; this cast holds only because grow_blades stops at
    // MAX_CHUNK_BLADES.
    const auto first = static_cast<std::uint16_t>(out.vertices.size());
    const float k = shape.mid_width, m = shape.mid_fraction, w = shape.half_width;
    const std::array<std::array<float, 2>, BLADE_VERTICES> sides{{{-1.0f, 0.0f}, {1.0f, 0.0f}, {-k, m}, {k, m}, {0.0f, 1.0f}}};
    for (std::uint32_t v = 0; v < BLADE_VERTICES; ++v) {
        const float sigma = sides[v][0], f = sides[v][1];
        // Growing with the square of the height fraction, the bend leaves the root in place and
        // carries the tip sideways by lean * height.
        const float bend = f * f * lean * height;
        // The width runs at right angles to the lean. All five vertices share the root's x and z
        // as uv, and the colour's alpha carries the height fraction, 0 at the root and 1 at the
        // tip.
        out.vertices.push_back({glm::vec3(bx - sigma * w * sa + bend * ca, top + f * height, bz + sigma * w * ca + bend * sa),
                                normal, glm::vec2(bx, bz), glm::vec4((v < 2 ? base : upper) * (0.7f + 0.3f * f), f)});
    }
    // Two triangles fill the lower quad and a third closes it to the tip.
    for (const std::uint16_t i : {0, 1, 3, 0, 3, 2, 2, 3, 4}) out.indices.push_back(static_cast<std::uint16_t>(first + i));
}

// Shortens the cell's blades toward their bases and chars their colour by s (1/3 or 2/3).
void scorch_blades(std::size_t first_vertex, float s, BladeLists& out) {
    // Steps blade by blade from the cell's first vertex. Vertices 0 and 1 of each blade are its
    // root, so the loop below starts at 2.
    for (std::size_t v = first_vertex; v < out.vertices.size(); v += BLADE_VERTICES) {
        const float y0 = out.vertices[v].position.y;
        for (std::size_t i = 2; i < BLADE_VERTICES; ++i) {
            float& y = out.vertices[v + i].position.y;
            // s = 1/3 leaves about 77 % of the height and s = 2/3 about 53 %.
            y = y0 + (1.0f - 0.7f * s) * (y - y0);
        }
        for (std::size_t i = 0; i < BLADE_VERTICES; ++i) {
            glm::vec4& c = out.vertices[v + i].color;
            // Only the colour moves towards char; alpha stays, as it holds the height fraction.
            c = glm::vec4(glm::vec3(c) * (1.0f - s) + s * CHAR_COLOR, c.a);
        }
    }
}

}  // namespace

// The id is the caller's cursor: start at 0 and pass the same variable again for the next variant,
// until nullopt says the ids are used up.
std::optional<FoliageVariant> next_foliage_variant(std::uint32_t& id, const render::LayerMeanColors* colors) {
    for (; id < VARIANT_IDS; ++id) {
        const voxel_core::BlockDef* def = voxel_core::block_def(static_cast<voxel_core::BlockId>(id));
        if (def == nullptr) continue;
        FoliageVariant v;
        v.block = id;
        if (def->name == "moss") {
            v.kind = FoliageKind::Moss;
        } else if (def->name == "grass_dry") {
            v.dry = 1;
            v.flower_chance = 0.05f;
        } else if (def->name == "grass_lush") {
            v.flower_chance = 0.15f;
        } else if (def->name != "grass") {
            continue;
        }
        const std::size_t layer = def->faces[voxel_core::FACE_POS_Y];
        // Without a colour table, or with a layer beyond its end, the variant keeps its default
        // colour.
        if (colors != nullptr && layer < colors->means.size()) {
            const auto& c = colors->means[layer];
            v.color = glm::vec3(c[0], c[1], c[2]);
        }
        if (v.kind == FoliageKind::Moss) v.color *= 0.8f;
        // The return skips the loop's own increment; without this step the next call would find
        // the same block again.
        ++id;
        return v;
    }
    return std::nullopt;
}

FoliageVariants build_foliage_variants(const render::LayerMeanColors* colors) {
    FoliageVariants out;
    std::uint32_t id = 0;
    while (const std::optional<FoliageVariant> v = next_foliage_variant(id, colors)) out.push_back(*v);
    return out;
}

// Packs two coordinates into each 64-bit step. The casts to unsigned stop a negative x from
// filling the upper half with sign bits and wiping out y. Index 0 serves the cell itself and 1
// upward its blades, so their draws differ.
std::uint64_t cell_hash(std::uint64_t salt, std::uint64_t index, std::int32_t x, std::int32_t y, std::int32_t z,
                        std::uint32_t w) {
    using wind::wind_step;
    std::uint64_t h = wind_step(salt ^ index);
    h = wind_step(h ^ (std::uint64_t{static_cast<std::uint32_t>(x)} | std::uint64_t{static_cast<std::uint32_t>(y)} << 32));
    h = wind_step(h ^ (std::uint64_t{static_cast<std::uint32_t>(z)} | std::uint64_t{w} << 32));
    return h;
}

// Stored levels win when present, and the generated column is asked only without them; with
// neither, the cell counts as dry. Both ends of the generated range are wet.
bool FoliageWater::wet(std::uint32_t x, std::uint32_t y, std::uint32_t z) const {
    const std::uint32_t cell = voxel_core::cell_index(x, y, z);
    if (levels) return ((*levels)[cell] & 15u) != 0;
    if (gen) {
        const std::uint32_t column = voxel_core::column_index(x, z);
        const auto ly = static_cast<std::int32_t>(y);
        return ly >= gen->bottom[column] && ly <= voxel_core::water_level_at(*gen, layer, column);
    }
    return false;
}

void BladeLists::clear() {
    vertices.clear();
    indices.clear();
}

// Faces may span several blocks, so each upward quad is split into its cells. On reaching the
// blade limit it returns early, and the blades grown so far stay in out.
void grow_blades(const BladeInputs& in, const render::FoliageFaces& faces, BladeLists& out) {
    out.clear();
    if (!in.variants || in.variants->empty()) return;
    const voxel_core::mesh::MeshBuffers& f = faces.faces;
    const voxel_core::Chunk& chunk = faces.chunk;
    const std::size_t quads = f.positions.size() / 4;
    std::uint32_t blades = 0;
    for (std::size_t q = 0; q < quads; ++q) {
        const auto& n = f.normals[4 * q];
        if (n[0] != 0.0f || n[1] != 1.0f || n[2] != 0.0f) continue;
        float lx = f.positions[4 * q][0], hx = lx, lz = f.positions[4 * q][2], hz = lz, ly = f.positions[4 * q][1];
        for (std::size_t v = 4 * q + 1; v < 4 * q + 4; ++v) {
            lx = std::min(lx, f.positions[v][0]);
            hx = std::max(hx, f.positions[v][0]);
            lz = std::min(lz, f.positions[v][2]);
            hz = std::max(hz, f.positions[v][2]);
            ly = std::min(ly, f.positions[v][1]);
        }
        // A quad's corners are widened a hair past the block edges; rounding takes that back.
        const auto x0 = static_cast<std::int32_t>(std::round(lx)), x1 = static_cast<std::int32_t>(std::round(hx));
        const auto z0 = static_cast<std::int32_t>(std::round(lz)), z1 = static_cast<std::int32_t>(std::round(hz));
        const auto top = static_cast<std::int32_t>(std::round(ly));
        // Keeps the unsigned casts and cell indices below in range; top must be at least 1 because
        // the block that bears the blades is at top - 1.
        if (top < 1 || top > 32 || x0 < 0 || z0 < 0 || x1 > 32 || z1 > 32) continue;
        for (std::int32_t z = z0; z < z1; ++z) {
            for (std::int32_t x = x0; x < x1; ++x) {
                const auto ux = static_cast<std::uint32_t>(x), uz = static_cast<std::uint32_t>(z);
                const FoliageVariant* variant =
                    find_variant(*in.variants, chunk.block_at(voxel_core::cell_index(ux, static_cast<std::uint32_t>(top - 1), uz)));
                if (variant == nullptr) continue;
                const std::uint32_t column = voxel_core::column_index(ux, uz);
                // Levels 1, 2 and 3 become 1/3, 2/3 and 1; an unmarked column gives 0.
                const float s = in.scorch.present(column) ? static_cast<float>(in.scorch.level(column)) / 3.0f : 0.0f;
                // Blades need air without water above them. For a top at CHUNK_SIZE that cell is
                // layer 0 of the chunk above; when that chunk is absent, its blocks count as open.
                if (top < voxel_core::CHUNK_SIZE) {
                    if (chunk.block_at(voxel_core::cell_index(ux, static_cast<std::uint32_t>(top), uz)) != voxel_core::blocks::AIR)
                        continue;
                    if (in.water.wet(ux, static_cast<std::uint32_t>(top), uz)) continue;
                } else {
                    if (faces.above != nullptr && faces.above->block_at(voxel_core::cell_index(ux, 0, uz)) != voxel_core::blocks::AIR)
                        continue;
                    if (in.water_above.wet(ux, 0, uz)) continue;
                }
                // Level 3 leaves the ground bare; the lower levels grow blades first and then have
                // them shortened.
                if (s >= 0.9f) continue;
                const std::int32_t wx = x + voxel_core::chunk_origin(faces.pos.x), wy = top - 1 + voxel_core::chunk_origin(faces.pos.y),
                                   wz = z + voxel_core::chunk_origin(faces.pos.z);
                const std::uint64_t h0 = cell_hash(FOLIAGE_SALT, 0, wx, wy, wz, 0);
                // Half of the cells stay empty, decided by the lowest bit. The next two bits give
                // 3 to 6 blades: h0 ending in binary 101 grows 3 + 2 = 5.
                if ((h0 & 1u) == 0) continue;
                const auto count = static_cast<std::uint32_t>(3 + ((h0 >> 1) & 3u));
                // The cap keeps indices in 16 bits: the cell that would pass it ends the chunk.
                if (blades + count > MAX_CHUNK_BLADES) return;
                // Marks where this cell's vertices begin, so that scorching leaves its neighbours'
                // blades alone.
                const std::size_t first = out.vertices.size();
                for (std::uint32_t j = 1; j <= count; ++j)
                    add_blade(*variant, cell_hash(FOLIAGE_SALT, j, wx, wy, wz, 0), static_cast<float>(x),
                              static_cast<float>(top), static_cast<float>(z), out);
                blades += count;
                if (s > 0.0f) scorch_blades(first, s, out);
            }
        }
    }
}

std::optional<render::FoliageMesh> build_foliage_mesh(const BladeLists& lists) {
    const std::size_t n = lists.vertices.size();
    // Less than one blade means no mesh, which also makes reading vertices[0] below valid.
    if (n < BLADE_VERTICES) return std::nullopt;
    render::FoliageMesh out;
    using renderer::VertexFormat;
    out.mesh.layout = {FOLIAGE_VERTEX_BYTES,
                       {{FOLIAGE_LOCATION_POSITION, VertexFormat::Float3, offsetof(FoliageVertex, position)},
                        {FOLIAGE_LOCATION_NORMAL, VertexFormat::Float3, offsetof(FoliageVertex, normal)},
                        {FOLIAGE_LOCATION_UV, VertexFormat::Float2, offsetof(FoliageVertex, uv)},
                        {FOLIAGE_LOCATION_COLOR, VertexFormat::Float4, offsetof(FoliageVertex, color)}}};
    out.mesh.render_only = true;
    out.mesh.vertices.resize(n * FOLIAGE_VERTEX_BYTES);
    // Copies the vertices as raw bytes, so FoliageVertex must be exactly FOLIAGE_VERTEX_BYTES long
    // and match the layout declared above.
    std::memcpy(out.mesh.vertices.data(), lists.vertices.data(), n * FOLIAGE_VERTEX_BYTES);
    glm::vec3 lo = lists.vertices[0].position, hi = lo;
    for (const FoliageVertex& v : lists.vertices) {
        lo = glm::min(lo, v.position);
        hi = glm::max(hi, v.position);
    }
    out.mesh.short_indices = lists.indices;
    out.blades = n / BLADE_VERTICES;
    out.center = (lo + hi) * 0.5f;
    out.half_extents = (hi - lo) * 0.5f;
    return out;
}

// The mesh gets its own copies of the lists, so the scratch is free again once this returns. The
// flag must be cleared after the mesh is built, not before, since building still reads the lists.
std::optional<render::FoliageMesh> FoliageJobInputs::grow(const render::FoliageFaces& faces) const {
    BladeScratch& s = thread_scratch();
    assert(!s.busy);
    s.busy = true;
    grow_blades(in_, faces, s.lists);
    std::optional<render::FoliageMesh> mesh = build_foliage_mesh(s.lists);
    s.busy = false;
    return mesh;
}

}  // namespace client::foliage
