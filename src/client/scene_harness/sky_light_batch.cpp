#include "client/scene_harness/sky_light_batch.hpp"

#include <algorithm>
#include <bit>
#include <limits>

#include "client/light/sky.hpp"
#include "voxel_core/chunk.hpp"

namespace client::scene_harness {
namespace {

// The one-cell search reaches at most 14 steps, and a blocked cell's neighbours one more.
constexpr std::int64_t MARGIN = 15;
constexpr std::int32_t STEPS = 14;
// A grid past this many cells (scattered cells far apart) is left to the one-cell search.
constexpr std::int64_t MAX_GRID_CELLS = std::int64_t{1} << 27;

std::int32_t floor_div(std::int64_t v, std::int64_t d) { return static_cast<std::int32_t>(v >= 0 ? v / d : -((-v + d - 1) / d)); }

// Bit planes over a box: rows along x of 64-bit words, a row for each (y, z), z fastest.
struct Grid {
    std::int32_t x0 = 0, y0 = 0, z0 = 0;  // x0 a multiple of 64
    std::int32_t words = 0, ny = 0, nz = 0;

    std::size_t size() const { return static_cast<std::size_t>(words) * static_cast<std::size_t>(ny) * static_cast<std::size_t>(nz); }
    std::size_t row(std::int32_t y, std::int32_t z) const {
        return (static_cast<std::size_t>(y - y0) * static_cast<std::size_t>(nz) + static_cast<std::size_t>(z - z0)) *
               static_cast<std::size_t>(words);
    }
    bool test(std::span<const std::uint64_t> bits, glm::ivec3 c) const {
        const std::int32_t lx = c.x - x0;
        return ((bits[row(c.y, c.z) + static_cast<std::size_t>(lx >> 6)] >> (lx & 63)) & 1u) != 0;
    }
};

// One grown step: a cell is reached when it passes light and it or a face neighbour was.
void grow(const Grid& g, std::span<const std::uint64_t> pass, std::span<const std::uint64_t> cur, std::span<std::uint64_t> next) {
    const std::size_t w = static_cast<std::size_t>(g.words);
    const std::size_t layer = w * static_cast<std::size_t>(g.nz);
    for (std::int32_t y = 0; y < g.ny; ++y)
        for (std::int32_t z = 0; z < g.nz; ++z) {
            const std::size_t r = (static_cast<std::size_t>(y) * static_cast<std::size_t>(g.nz) + static_cast<std::size_t>(z)) * w;
            for (std::size_t k = 0; k < w; ++k) {
                const std::size_t i = r + k;
                std::uint64_t v = cur[i] | (cur[i] << 1) | (cur[i] >> 1);
                if (k > 0) v |= cur[i - 1] >> 63;
                if (k + 1 < w) v |= cur[i + 1] << 63;
                if (z > 0) v |= cur[i - w];
                if (z + 1 < g.nz) v |= cur[i + w];
                if (y > 0) v |= cur[i - layer];
                if (y + 1 < g.ny) v |= cur[i + layer];
                next[i] = v & pass[i];
            }
        }
}

}  // namespace

std::vector<std::optional<std::uint8_t>> sky_light_batch(SkyLightWorkspace& ws, const game::mirror::ClientWorld& world,
                                                         std::span<const glm::ivec3> cells) {
    std::vector<std::optional<std::uint8_t>> out(cells.size());
    if (cells.empty()) return out;
    glm::i64vec3 lo(std::numeric_limits<std::int64_t>::max()), hi(std::numeric_limits<std::int64_t>::min());
    for (const glm::ivec3 c : cells) {
        lo = glm::min(lo, glm::i64vec3(c));
        hi = glm::max(hi, glm::i64vec3(c));
    }
    lo -= MARGIN;
    hi += MARGIN;
    Grid g;
    const std::int64_t x0 = std::int64_t{floor_div(lo.x, 64)} * 64;
    const std::int64_t words = (hi.x - x0) / 64 + 1, ny = hi.y - lo.y + 1, nz = hi.z - lo.z + 1;
    // Cells far apart, or where the box would leave 32-bit coordinates, go one at a time.
    if (x0 < std::numeric_limits<std::int32_t>::min() || hi.x > std::numeric_limits<std::int32_t>::max() ||
        lo.y < std::numeric_limits<std::int32_t>::min() || hi.y > std::numeric_limits<std::int32_t>::max() ||
        lo.z < std::numeric_limits<std::int32_t>::min() || hi.z > std::numeric_limits<std::int32_t>::max() ||
        words * 64 * ny * nz > MAX_GRID_CELLS) {
        for (std::size_t i = 0; i < cells.size(); ++i) out[i] = compute_sky_light(ws, world, cells[i]);
        return out;
    }
    g.x0 = static_cast<std::int32_t>(x0);
    g.y0 = static_cast<std::int32_t>(lo.y);
    g.z0 = static_cast<std::int32_t>(lo.z);
    g.words = static_cast<std::int32_t>(words);
    g.ny = static_cast<std::int32_t>(ny);
    g.nz = static_cast<std::int32_t>(nz);

    // The column tops of every chunk column over the box and one about it, read as the one-cell
    // search reads them (and kept in the same cache).
    const std::int32_t gx1 = g.x0 + g.words * 64 - 1, gz1 = g.z0 + g.nz - 1;
    const std::int32_t ccx0 = voxel_core::chunk_coord_of(g.x0) - 1, ccx1 = voxel_core::chunk_coord_of(gx1) + 1;
    const std::int32_t ccz0 = voxel_core::chunk_coord_of(g.z0) - 1, ccz1 = voxel_core::chunk_coord_of(gz1) + 1;
    const std::int32_t ncx = ccx1 - ccx0 + 1;
    std::vector<const light::ColumnHeights*> tops(static_cast<std::size_t>(ncx) * static_cast<std::size_t>(ccz1 - ccz0 + 1));
    const auto tops_at = [&](std::int32_t cx, std::int32_t cz) -> const light::ColumnHeights*& {
        return tops[static_cast<std::size_t>(cz - ccz0) * static_cast<std::size_t>(ncx) + static_cast<std::size_t>(cx - ccx0)];
    };
    for (std::int32_t cz = ccz0; cz <= ccz1; ++cz)
        for (std::int32_t cx = ccx0; cx <= ccx1; ++cx) {
            const light::ColumnPos p{cx, cz};
            auto it = ws.tops.find(p);
            if (it == ws.tops.end()) {
                const auto layers = light::column_chunks(world, p);
                it = ws.tops.emplace(p, layers ? std::optional(light::column_heights(*layers)) : std::nullopt).first;
            }
            tops_at(cx, cz) = it->second ? &*it->second : nullptr;
        }

    // Cells that pass light: those of loaded chunks that are not solid; a cell of a chunk not
    // loaded blocks, as the one-cell search reads the world.
    std::vector<std::uint64_t> pass(g.size(), 0), cur(g.size(), 0), next(g.size(), 0);
    const std::int32_t gy1 = g.y0 + g.ny - 1;
    for (std::int32_t cy = voxel_core::chunk_coord_of(g.y0); cy <= voxel_core::chunk_coord_of(gy1); ++cy)
        for (std::int32_t cz = voxel_core::chunk_coord_of(g.z0); cz <= voxel_core::chunk_coord_of(gz1); ++cz)
            for (std::int32_t cx = voxel_core::chunk_coord_of(g.x0); cx <= voxel_core::chunk_coord_of(gx1); ++cx) {
                const auto found = world.chunks.find({cx, cy, cz});
                if (found == world.chunks.end()) continue;
                const voxel_core::Chunk& chunk = *found->second;
                if (chunk.solid_kind() == voxel_core::SolidMaskKind::AllSolid) continue;
                const std::int32_t ox = cx * 32, oy = cy * 32, oz = cz * 32;
                const std::size_t word = static_cast<std::size_t>((ox - g.x0) >> 6);
                const unsigned shift = static_cast<unsigned>((ox - g.x0) & 63);
                for (std::int32_t y = std::max(oy, g.y0); y <= std::min(oy + 31, gy1); ++y)
                    for (std::int32_t z = std::max(oz, g.z0); z <= std::min(oz + 31, gz1); ++z) {
                        const std::uint32_t solid = chunk.solid_kind() == voxel_core::SolidMaskKind::Mixed
                                                        ? chunk.solid_words()[static_cast<std::size_t>((z - oz) + (y - oy) * 32)]
                                                        : 0u;
                        pass[g.row(y, z) + word] |= std::uint64_t{~solid} << shift;
                    }
            }

    // Step 0: the cells open to the sky, at or above their column's top. Along each word of a z
    // row, the columns opening at each height, then the open bits gathered upwards.
    std::vector<std::uint64_t> opening(static_cast<std::size_t>(g.ny));
    for (std::int32_t z = g.z0; z <= gz1; ++z)
        for (std::int32_t k = 0; k < g.words; ++k) {
            std::ranges::fill(opening, 0);
            for (std::int32_t b = 0; b < 64; ++b) {
                const std::int32_t x = g.x0 + 64 * k + b;
                const light::ColumnHeights* t = tops_at(voxel_core::chunk_coord_of(x), voxel_core::chunk_coord_of(z));
                // A column not all loaded is never within reach of a cell that has an answer.
                if (t == nullptr) continue;
                const std::int32_t top = (*t)[static_cast<std::size_t>(voxel_core::local_coord_of(z) * 32 + voxel_core::local_coord_of(x))];
                if (top > gy1) continue;
                opening[static_cast<std::size_t>(std::max(top, g.y0) - g.y0)] |= std::uint64_t{1} << b;
            }
            std::uint64_t open = 0;
            for (std::int32_t y = g.y0; y <= gy1; ++y) {
                open |= opening[static_cast<std::size_t>(y - g.y0)];
                const std::size_t i = g.row(y, z) + static_cast<std::size_t>(k);
                cur[i] = open & pass[i];
            }
        }

    // The cells to answer, each with whether it blocks light itself: a blocked cell is reached
    // through its face neighbours, one step earlier.
    struct Pending {
        std::size_t index;
        glm::ivec3 cell;
        bool blocked;
    };
    std::vector<Pending> pending;
    pending.reserve(cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const glm::ivec3 c = cells[i];
        const std::int32_t cx = voxel_core::chunk_coord_of(c.x), cz = voxel_core::chunk_coord_of(c.z);
        bool loaded = true;
        for (std::int32_t dz = -1; dz <= 1 && loaded; ++dz)
            for (std::int32_t dx = -1; dx <= 1 && loaded; ++dx) loaded = tops_at(cx + dx, cz + dz) != nullptr;
        if (!loaded) continue;
        pending.push_back({i, c, !g.test(pass, c)});
    }
    static constexpr glm::ivec3 FACES[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    const auto reached = [&](const Pending& p) {
        if (!p.blocked) return g.test(cur, p.cell);
        for (const glm::ivec3 f : FACES)
            if (g.test(cur, p.cell + f)) return true;
        return false;
    };
    for (std::int32_t d = 0; d <= STEPS && !pending.empty(); ++d) {
        if (d > 0) {
            grow(g, pass, cur, next);
            if (next == cur) break;  // nothing more is reached: the rest stay at 0
            cur.swap(next);
        }
        std::erase_if(pending, [&](const Pending& p) {
            if (!reached(p)) return false;
            out[p.index] = static_cast<std::uint8_t>(15 - d);
            return true;
        });
    }
    for (const Pending& p : pending) out[p.index] = std::uint8_t{0};
    return out;
}

}  // namespace client::scene_harness
