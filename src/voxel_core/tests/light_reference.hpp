/*
 * Computes block light the slow and simple way, as the expected result for tests of faster floods.
 * The constructor reads a cube of block ids through a callback, marks solid cells and emitters,
 * then floods each of the four channels from the highest level down. After that, value and packed
 * only read the stored levels. Light neither enters nor leaves the cube, so callers have to leave
 * a margin around the cells they ask about.
 */
#pragma once
// Breadth-first block light over a box of cells, one channel at a time.
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace voxel_core::testing {

// Indexed by block id minus 26; the four numbers are the levels of channels 0 to 3, each at most
// 15.
inline constexpr std::array<std::array<int, 4>, 5> REF_EMITTER{{
    {13, 9, 3, 13}, {15, 12, 9, 0}, {6, 11, 13, 0}, {15, 8, 2, 0}, {14, 10, 5, 14}}};

// Cells (ox + i, oy + j, oz + k), 0 <= i, j, k < n; cells outside block light.
struct RefLight {
    int ox, oy, oz, n;
    std::vector<std::uint8_t> solid;
    std::vector<std::int8_t> kind;                  // emitter kind or -1
    // Solid cells that do not emit stay at 0 here; value works out their level when asked.
    std::array<std::vector<std::uint8_t>, 4> level;  // flood level per channel

    // x runs fastest, then y, then z. The caller must make sure the cell is inside the box, since
    // a negative offset would turn into a huge index.
    std::size_t idx(int x, int y, int z) const {
        return static_cast<std::size_t>(((z - oz) * n + (y - oy)) * n + (x - ox));
    }
    bool inside(int x, int y, int z) const {
        return x >= ox && y >= oy && z >= oz && x < ox + n && y < oy + n && z < oz + n;
    }

    // id_at answers a block id, or -1 where no chunk is loaded (blocking).
    RefLight(int ox_, int oy_, int oz_, int n_, const std::function<int(int, int, int)>& id_at)
        : ox(ox_), oy(oy_), oz(oz_), n(n_) {
        const std::size_t cells = static_cast<std::size_t>(n) * n * n;
        solid.assign(cells, 1);
        kind.assign(cells, -1);
        for (int z = oz; z < oz + n; ++z)
            for (int y = oy; y < oy + n; ++y)
                for (int x = ox; x < ox + n; ++x) {
                    const int id = id_at(x, y, z);
                    const auto i = idx(x, y, z);
                    // Air and the emitters 26 and 30 let light through. Ids 27 to 29 emit but also
                    // block, so they are both solid and a source.
                    solid[i] = id < 0 || !(id == 0 || id == 26 || id == 30);
                    if (id >= 26 && id <= 30) kind[i] = static_cast<std::int8_t>(id - 26);
                }
        static constexpr int STEPS[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
        for (int k = 0; k < 4; ++k) {
            auto& lv = level[k];
            lv.assign(cells, 0);
            // One list of cells per level, so that brighter cells spread before dimmer ones.
            std::array<std::vector<std::array<int, 3>>, 16> bucket;
            for (int z = oz; z < oz + n; ++z)
                for (int y = oy; y < oy + n; ++y)
                    for (int x = ox; x < ox + n; ++x) {
                        const auto i = idx(x, y, z);
                        if (kind[i] < 0) continue;
                        const int v = REF_EMITTER[kind[i]][k];
                        // A channel with emission 0 fails this test and adds no source.
                        if (v > lv[i]) {
                            lv[i] = static_cast<std::uint8_t>(v);
                            bucket[v].push_back({x, y, z});
                        }
                    }
            // Stops at 2, because a cell at level 1 would pass on 0. New cells go into the list
            // one level down, so the list being walked does not grow.
            for (int l = 15; l >= 2; --l) {
                for (std::size_t b = 0; b < bucket[l].size(); ++b) {
                    const auto c = bucket[l][b];
                    // Skips an entry whose cell has since become brighter. Id 26 starts at 13 in
                    // channel 0; beside a lantern at 15 it rises to 14 and is queued again there,
                    // which leaves the entry at 13 outdated.
                    if (lv[idx(c[0], c[1], c[2])] != l) continue;
                    for (const auto& s : STEPS) {
                        const int x = c[0] + s[0], y = c[1] + s[1], z = c[2] + s[2];
                        if (!inside(x, y, z)) continue;
                        const auto i = idx(x, y, z);
                        // A cell that is already as bright is left alone, so each entry added is a
                        // real gain and the flood comes to an end.
                        if (solid[i] || lv[i] >= l - 1) continue;
                        lv[i] = static_cast<std::uint8_t>(l - 1);
                        bucket[l - 1].push_back({x, y, z});
                    }
                }
            }
        }
    }

    // Final level: passable cells their flood level, solid emitters their own, other solid
    // cells the brightest of their passable or emitting face neighbours.
    int value(int x, int y, int z, int k) const {
        const auto i = idx(x, y, z);
        if (!solid[i]) return level[k][i];
        if (kind[i] >= 0) return REF_EMITTER[kind[i]][k];
        static constexpr int STEPS[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
        int best = 0;
        for (const auto& s : STEPS) {
            const int nx = x + s[0], ny = y + s[1], nz = z + s[2];
            if (!inside(nx, ny, nz)) continue;
            const auto j = idx(nx, ny, nz);
            if (!solid[j] || kind[j] >= 0) best = std::max(best, static_cast<int>(level[k][j]));
        }
        return best;
    }

    // Levels stay within 0..15, so the four fields cannot overlap. A torch packs 14, 10, 5, 14
    // into 0xE5AE.
    std::uint16_t packed(int x, int y, int z) const {
        return static_cast<std::uint16_t>(value(x, y, z, 0) | value(x, y, z, 1) << 4 | value(x, y, z, 2) << 8 |
                                          value(x, y, z, 3) << 12);
    }
};

}  // namespace voxel_core::testing
