/*
 * Works out a chunk's next burn marks from its old marks, the handed-in ones and the blocks of the
 * 27 chunks around and including it, then builds the decal mesh that shows them.
 * rescan_chunk_burns is the way in: it runs rescan_marks, compares the outcome with the old marks
 * and calls burn_decal_mesh when there is something to draw. Marks that land outside the centre
 * chunk are returned as foreign, not written anywhere. The functions keep no state between calls,
 * and a finished mark list is sorted by cell and face with one mark a face, which the comparison
 * relies on.
 */
#include "client/fire/burnt_marks.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <glm/glm.hpp>

#include "client/fire/chunk_cells.hpp"
#include "voxel_core/blocks.hpp"

namespace client::fire {

namespace blocks = voxel_core::blocks;
using voxel_core::FACE_STEPS;

namespace {

// A cell whose marked block has turned to air or fire, with the kind of mark it bore. The key
// sorts by y, then z, then x.
struct Source {
    std::int32_t x, y, z;
    std::uint8_t kind;
    std::int32_t key() const { return 1024 * y + 32 * z + x; }
};

// A cell index is 1024 * y + 32 * z + x, so 2148 gives x 4, y 2, z 3.
std::array<std::int32_t, 3> cell_xyz(std::uint16_t cell) {
    using voxel_core::CHUNK_SHIFT;
    return {voxel_core::local_coord_of(std::int32_t{cell}), cell >> (2 * CHUNK_SHIFT),
            voxel_core::local_coord_of(cell >> CHUNK_SHIFT)};
}

// Coordinates past the chunk's edge wrap into the neighbour: x = 32 becomes local x 0, and
// offset_key names the chunk that cell belongs to.
std::uint16_t local_cell(std::int32_t x, std::int32_t y, std::int32_t z) {
    return static_cast<std::uint16_t>(voxel_core::cell_index(voxel_core::local_pos_of({x, y, z})));
}

// The chunk of a centre-relative position, as an offset key from the centre's.
ChunkPos offset_key(ChunkPos key, std::int32_t x, std::int32_t y, std::int32_t z) {
    return {key.x + voxel_core::chunk_coord_of(x), key.y + voxel_core::chunk_coord_of(y), key.z + voxel_core::chunk_coord_of(z)};
}

bool inside(std::int32_t x, std::int32_t y, std::int32_t z) {
    using voxel_core::CHUNK_SIZE;
    return x >= 0 && x < CHUNK_SIZE && y >= 0 && y < CHUNK_SIZE && z >= 0 && z < CHUNK_SIZE;
}

std::uint8_t top_byte(std::uint32_t level) {
    std::uint8_t m = 0;
    for (int k = 0; k < 4; ++k) m = std::max(m, static_cast<std::uint8_t>(level >> (8 * k)));
    return m;
}

std::uint32_t bytewise_max(std::uint32_t a, std::uint32_t b) {
    std::uint32_t out = 0;
    for (int k = 0; k < 4; ++k) {
        const std::uint32_t s = 8u * static_cast<std::uint32_t>(k);
        out |= std::max((a >> s) & 0xffu, (b >> s) & 0xffu) << s;
    }
    return out;
}

// Kind is left out on purpose of the order: marks on the same face compare equal, and the stable
// sort in step 5 then keeps them in order of precedence.
bool before(const BurnMark& a, const BurnMark& b) { return a.cell != b.cell ? a.cell < b.cell : a.face < b.face; }

// Heating adds 31.875 levels a second, so a bare face is fully charred after 8 seconds. A mark at
// level 100 heated for 2 seconds ends at 163.75, rounded to 164. A stamp later than now adds
// nothing.
std::uint32_t burnt_char(const BurnMark& m, float now) {
    const float grown = static_cast<float>(m.level & 0xffu) + std::max(now - m.time, 0.0f) * 255.0f * 0.125f;
    return static_cast<std::uint32_t>(std::clamp(std::round(grown), 0.0f, 255.0f));
}

}  // namespace

// Bit n of the mask says whether block id n burns. The id < 64 test must come first, as a shift by
// 64 or more is undefined.
bool flammable(voxel_core::BlockId id) { return id < 64 && ((0x900001000640ULL >> id) & 1ULL) != 0; }

BurnRescan rescan_marks(const ChunkRing& ring, ChunkPos key, std::span<const BurnMark> old, std::span<const BurnMark> added,
                        float now) {
    BurnRescan out;
    const voxel_core::Chunk* centre = ring[13].get();
    if (centre == nullptr) return out;
    const auto at = [&](std::int32_t x, std::int32_t y, std::int32_t z) { return ring_block(ring, x, y, z); };

    // 1. What still stands under each mark keeps it, covers it, or burnt away under it.
    std::vector<BurnMark> kept;
    std::vector<Source> sources;
    const auto keep = [&](const BurnMark& m) {
        // Guards the block lookup below against a cell index outside the chunk.
        if (m.cell >= voxel_core::CHUNK_CELLS) return;
        const auto [x, y, z] = cell_xyz(m.cell);
        const voxel_core::BlockId b = centre->block_at(m.cell);
        if (b == m.block) {
            const auto& d = FACE_STEPS[m.face % 6];
            const auto across = at(x + d[0], y + d[1], z + d[2]);
            // A solid block across the face covers the mark and drops it. When the block across is
            // unknown, the mark stays.
            if (!(across && voxel_core::block_is_solid(*across))) kept.push_back(m);
        } else if ((b == blocks::AIR || b == blocks::FIRE) && m.kind != MARK_SCORCH) {
            // Scorch leaves no source, and a block replaced by anything but air or fire loses its
            // marks without a trace.
            sources.push_back({x, y, z, m.kind});
        }
    };
    for (const BurnMark& m : old) keep(m);
    for (const BurnMark& m : added) keep(m);

    // 2.
    std::sort(sources.begin(), sources.end(),
              [](const Source& a, const Source& b) { return a.key() != b.key() ? a.key() < b.key() : a.kind < b.kind; });
    // A block marked on several faces counts once per kind, so its ash and char are not produced
    // once for each face.
    sources.erase(std::unique(sources.begin(), sources.end(),
                              [](const Source& a, const Source& b) { return a.key() == b.key() && a.kind == b.kind; }),
                  sources.end());

    // 3. Ash on the first ground within five blocks below.
    std::vector<BurnMark> ash, chars;
    for (const Source& s : sources) {
        for (std::int32_t k = 1; k <= 5; ++k) {
            const auto b = at(s.x, s.y - k, s.z);
            // Unknown blocks are passed over like open ones; the search goes on below them.
            if (!b || !voxel_core::block_is_solid(*b)) continue;
            const BurnMark m{0, now, local_cell(s.x, s.y - k, s.z), *b, FACE_TOP, MARK_ASH};
            // A source at y 2 with ground four blocks down lands at y -2, which is local y 30 of
            // the chunk below. Five steps can't reach further than that chunk.
            if (s.y - k < 0) {
                out.foreign.emplace_back(ChunkPos{key.x, key.y - 1, key.z}, m);
            } else {
                ash.push_back(m);
            }
            break;
        }
    }
    // 4. Full char on the fuel around a heated block that burnt away.
    for (const Source& s : sources) {
        if (s.kind != MARK_HEATING) continue;
        for (std::uint8_t f = 0; f < 6; ++f) {
            const auto& d = FACE_STEPS[f];
            const std::int32_t nx = s.x + d[0], ny = s.y + d[1], nz = s.z + d[2];
            const auto b = at(nx, ny, nz);
            if (!b || !flammable(*b)) continue;
            // Faces come in opposite pairs (0 and 1, 2 and 3, 4 and 5), so f ^ 1 is the
            // neighbour's face that looks back at the burnt cell.
            const BurnMark m{255, now, local_cell(nx, ny, nz), *b, static_cast<std::uint8_t>(f ^ 1), MARK_CHAR};
            if (inside(nx, ny, nz)) {
                chars.push_back(m);
            } else {
                out.foreign.emplace_back(offset_key(key, nx, ny, nz), m);
            }
        }
    }

    // 5. One mark a face: what was there beats what was handed in, beats new ash, beats new char.
    std::vector<BurnMark> joined = std::move(kept);
    joined.insert(joined.end(), ash.begin(), ash.end());
    joined.insert(joined.end(), chars.begin(), chars.end());
    // Must stay stable: the insertion order of kept, ash, char is what decides which mark wins a
    // face.
    std::stable_sort(joined.begin(), joined.end(), before);
    std::vector<BurnMark> deduped;
    deduped.reserve(joined.size());
    for (const BurnMark& m : joined) {
        if (deduped.empty() || deduped.back().cell != m.cell || deduped.back().face != m.face) {
            deduped.push_back(m);
            continue;
        }
        BurnMark& first = deduped.back();
        // Two exceptions to the first mark winning: scorch joins scorch, taking the stronger level
        // at each corner, and scorch replaces ash.
        if (first.kind == MARK_SCORCH && m.kind == MARK_SCORCH) {
            first.level = bytewise_max(first.level, m.level);
        } else if (first.kind == MARK_ASH && m.kind == MARK_SCORCH) {
            first = m;
        }
    }

    // 6. The open faces of fuel within a block of fire are heated.
    std::vector<std::array<std::int32_t, 3>> fires;
    for (int i = 0; i < 27; ++i) {
        const voxel_core::Chunk* c = ring[static_cast<std::size_t>(i)].get();
        if (c == nullptr || !palette_holds(*c, blocks::FIRE)) continue;
        // The ring runs x fastest, then y, then z, with the centre at 13. Index 14 gives (1, 0,
        // 0), the neighbour at +x.
        const std::int32_t dx = i % 3 - 1, dy = (i / 3) % 3 - 1, dz = i / 9 - 1;
        for (const auto& p : find_cells_of_kind(*c, blocks::FIRE)) {
            const std::int32_t x = p[0] + 32 * dx, y = p[1] + 32 * dy, z = p[2] + 32 * dz;
            // Fire further than one cell outside the centre can't touch its blocks. In the +x
            // neighbour, fire at local x 0 becomes 32 and counts; at local x 1 it becomes 33 and
            // is skipped.
            if (x < -1 || x > 32 || y < -1 || y > 32 || z < -1 || z > 32) continue;
            fires.push_back({x, y, z});
        }
    }
    // One bit a cell. A cell beside several fires is examined once, so heated holds no duplicates,
    // which the merge in step 7 needs.
    std::vector<std::uint64_t> visited(32768 / 64, 0);
    std::vector<std::pair<std::uint16_t, std::uint8_t>> heated;
    for (const auto& f : fires) {
        for (std::int32_t dz = -1; dz <= 1; ++dz)
            for (std::int32_t dy = -1; dy <= 1; ++dy)
                for (std::int32_t dx = -1; dx <= 1; ++dx) {
                    if (dx == 0 && dy == 0 && dz == 0) continue;
                    const std::int32_t x = f[0] + dx, y = f[1] + dy, z = f[2] + dz;
                    if (!inside(x, y, z)) continue;
                    const std::uint16_t cell = local_cell(x, y, z);
                    std::uint64_t& word = visited[cell >> 6];
                    const std::uint64_t bit = 1ULL << (cell & 63);
                    if ((word & bit) != 0) continue;
                    word |= bit;
                    if (!flammable(centre->block_at(cell))) continue;
                    for (std::uint8_t face = 0; face < 6; ++face) {
                        const auto& d = FACE_STEPS[face];
                        const auto across = at(x + d[0], y + d[1], z + d[2]);
                        // Unlike in step 1, an unknown block across does not count as open, so a
                        // heating mark there cools to char in step 7.
                        if (across && *across < voxel_core::BLOCK_KIND_COUNT && !voxel_core::block_is_solid(*across))
                            heated.emplace_back(cell, face);
                    }
                }
    }
    // Pairs sort by cell, then face, the same order as the deduped marks; the merge walks both
    // lists side by side.
    std::sort(heated.begin(), heated.end());

    // 7. Heated faces heat (again); faces no longer heated char by how long they were.
    std::vector<BurnMark>& merged = out.marks;
    merged.reserve(deduped.size() + heated.size());
    std::size_t i = 0, j = 0;
    while (i < deduped.size() || j < heated.size()) {
        const bool take_mark =
            j == heated.size() ||
            (i < deduped.size() && std::pair(deduped[i].cell, deduped[i].face) <= std::pair(heated[j].first, heated[j].second));
        // On a tie the mark is taken first and the heated entry is consumed with it, so the face
        // still gets one mark.
        const bool paired = take_mark && j < heated.size() && deduped[i].cell == heated[j].first && deduped[i].face == heated[j].second;
        if (!take_mark) {
            const auto [cell, face] = heated[j++];
            merged.push_back({0, now, cell, centre->block_at(cell), face, MARK_HEATING});
            continue;
        }
        BurnMark m = deduped[i++];
        if (paired) {
            ++j;
            switch (m.kind) {
                // The level carries over as the starting char and the time restarts. Char at 80,
                // reheated for 4 seconds, cools at 80 + 127.5, rounded to 208.
                case MARK_CHAR: m.level &= 0xffu; m.time = now; break;
                case MARK_ASH: m.level = 255; m.time = now; break;
                // Scorch holds a level for each corner while heating holds a single one, so the
                // strongest corner is carried over.
                case MARK_SCORCH: m.level = top_byte(m.level); m.time = now; break;
                // A face already heating keeps its first time stamp. Its heating time thus adds up
                // over rescans, and a steady fire leaves the mark equal to the old one.
                default: break;
            }
            m.kind = MARK_HEATING;
        } else if (m.kind == MARK_HEATING) {
            m.level = burnt_char(m, now);
            m.time = now;
            m.kind = MARK_CHAR;
        }
        merged.push_back(m);
    }
    return out;
}

// Packs kind in bits 0 to 1, face in 2 to 4, level in 5 to 12 and texture layer from 13 up. The
// mesh stores the code as a float, which is exact up to 2^24, so layers must stay below 2048. Face
// 2, level 255 and layer 3 give 8 + 8160 + 24576 = 32744, plus the kind.
std::uint32_t decal_code(const BurnMark& m) {
    std::uint32_t layer = 0;
    if (const voxel_core::BlockDef* def = voxel_core::block_def(m.block)) layer = def->faces[m.face % 6];
    std::uint32_t code = m.kind | static_cast<std::uint32_t>(m.face) << 2 | layer << 13;
    if (m.kind == MARK_HEATING || m.kind == MARK_CHAR) code |= (m.level & 0xffu) << 5;
    return code;
}

renderer::MeshData burn_decal_mesh(std::span<const BurnMark> marks) {
    renderer::MeshData mesh;
    mesh.layout.stride = 20;
    mesh.layout.attributes = {{0, renderer::VertexFormat::Float3, 0}, {2, renderer::VertexFormat::Float2, 12}};
    mesh.vertices.resize(marks.size() * 4 * 20);
    // 16384 quads use 65536 vertices, whose highest index, 65535, is the last that fits 16 bits.
    const bool short_index = marks.size() <= 16384;
    if (short_index) {
        mesh.short_indices.reserve(marks.size() * 6);
    } else {
        mesh.indices.reserve(marks.size() * 6);
    }
    std::uint8_t* w = mesh.vertices.data();
    for (std::size_t k = 0; k < marks.size(); ++k) {
        const BurnMark& m = marks[k];
        const std::uint8_t f = m.face % 6;
        const glm::vec3 n(FACE_STEPS[f][0], FACE_STEPS[f][1], FACE_STEPS[f][2]);
        const auto [x, y, z] = cell_xyz(m.cell);
        // For a normal along a positive axis the face lies on the cell's far side, hence the step
        // of one block.
        const glm::vec3 b(float(x) + std::max(n.x, 0.0f), float(y) + std::max(n.y, 0.0f), float(z) + std::max(n.z, 0.0f));
        glm::vec3 u, v;
        if (f < 2) {
            u = {0, 0, 1};
            v = {0, 1, 0};
        } else if (f < 4) {
            u = {1, 0, 0};
            v = {0, 0, 1};
        } else {
            u = {0, 1, 0};
            v = {1, 0, 0};
        }
        // Even and odd faces run through their corners in opposite directions, so opposite faces
        // get opposite winding.
        const std::array<glm::vec3, 4> corners =
            f % 2 == 0 ? std::array<glm::vec3, 4>{b, b + v, b + u + v, b + u} : std::array<glm::vec3, 4>{b, b + u, b + u + v, b + v};
        const float code = static_cast<float>(decal_code(m));
        for (int c = 0; c < 4; ++c) {
            // The small lift off the block's face keeps the two surfaces from fighting over depth.
            const glm::vec3 p = corners[static_cast<std::size_t>(c)] + 0.004f * n;
            // Byte c of a scorch level belongs to corner c, so changing the corner order above
            // would move the scorch on the face. A byte of 51 becomes 0.2. Other kinds carry their
            // time stamp instead.
            const float value = m.kind == MARK_SCORCH ? static_cast<float>((m.level >> (8 * c)) & 0xffu) / 255.0f : m.time;
            const float vertex[5] = {p.x, p.y, p.z, code, value};
            std::memcpy(w, vertex, 20);
            w += 20;
        }
        const std::uint32_t q = static_cast<std::uint32_t>(4 * k);
        const std::array<std::uint32_t, 6> tri{q, q + 1, q + 2, q, q + 2, q + 3};
        for (const std::uint32_t t : tri) {
            if (short_index) {
                mesh.short_indices.push_back(static_cast<std::uint16_t>(t));
            } else {
                mesh.indices.push_back(t);
            }
        }
    }
    return mesh;
}

RescanResult rescan_chunk_burns(const ChunkRing& ring, ChunkPos key, const std::vector<BurnMark>& old,
                                std::vector<BurnMark> added, float now, bool no_decal) {
    // Without this check a missing centre chunk would yield no marks and be reported as empty, not
    // as unchanged.
    if (ring[13] == nullptr) return RescanUnchanged{};
    BurnRescan r = rescan_marks(ring, key, old, added, now);
    // Equal marks still go on to a mesh when no_decal is set and there is something to draw.
    // Foreign marks also force a result, since Unchanged can't carry them.
    if (r.marks == old && r.foreign.empty() && !(no_decal && !r.marks.empty())) return RescanUnchanged{};
    if (r.marks.empty()) return RescanEmpty{std::move(r.foreign)};
    // The mesh reads the marks, so it has to be built before they are moved into the result.
    renderer::MeshData mesh = burn_decal_mesh(r.marks);
    return RescanDecal{std::move(r.marks), std::move(mesh), std::move(r.foreign)};
}

}  // namespace client::fire
