/*
 * Scans one chunk for light emitters and brings its entry in the shared scan state up to date.
 * Per-column bit masks yield the emitting cells, and each cell feeds a count, a hash and, if it
 * flickers, the running sums of its cluster. The sums are then drained into the entry's cluster
 * list, and the hash and count are compared with the previous scan's to decide on a new version
 * and a call to the page hooks.
 */
#include "voxel_core/light/emitter_scan.hpp"

#include <bit>
#include <cstdio>
#include <cstdlib>

#include "base/hash.hpp"
#include "voxel_core/light/block_light.hpp"

namespace voxel_core::light {

std::uint64_t emitter_cell_mix(std::uint64_t key) { return base::splitmix64_mix(key + 0x9E3779B97F4A7C15ULL); }

void scan_chunk_lights(LightScanState& state, LightPageHooks& hooks, ChunkPos pos, const mesh::ChunkView& chunk) {
    if (!state.entries.contains(pos)) {
        hooks.page_slot(pos);
        state.generation += 1;
        ChunkLightEntry fresh;
        fresh.position = pos;
        fresh.generation = state.generation;
        state.entries.emplace(pos, std::move(fresh));
    }
    auto it = state.entries.find(pos);
    if (it == state.entries.end()) {
        std::fputs("inserted above\n", stderr);
        std::abort();
    }
    ChunkLightEntry& entry = it->second;
    // Read before the count is overwritten below; the neighbour update at the end needs both
    // values.
    const std::uint16_t old_count = entry.emitter_count;

    const PaletteEmitters pe = palette_emitters(chunk);
    std::uint32_t count = 0;
    std::uint64_t hash = 0;
    bool touched = false;
    if (pe.count > 0) {
        for (std::uint32_t column = 0; column < CHUNK_COLUMNS; ++column) {
            const auto masks = column_emitter_masks(chunk, std::span(pe.index.data(), pe.count), column);
            const std::uint32_t y = column >> CHUNK_SHIFT, z = column & (CHUNK_SIZE - 1);
            for (unsigned i = 0; i < pe.count; ++i) {
                std::uint32_t m = masks[i];
                if (m == 0) continue;
                const std::uint32_t word = EMITTER_WORDS[pe.kind[i]];
                const std::uint32_t flicker = word & 0xFF, r = (word >> 8) & 0xFF, g = (word >> 16) & 0xFF,
                                    b = word >> 24;
                // Repacks the word with flicker on top, so fire gives 0x010D0903; this fills the
                // key's low half and the cell index its high half.
                const std::uint64_t colour = (std::uint64_t{flicker} << 24) | (r << 16) | (g << 8) | b;
                while (m != 0) {
                    const auto x = static_cast<std::uint32_t>(std::countr_zero(m));
                    m &= m - 1;
                    ++count;
                    // A wrapping sum does not depend on the order in which cells are visited.
                    hash += emitter_cell_mix((std::uint64_t{cell_index(x, y, z)} << 32) | colour);
                    if (flicker != 0) {
                        // Cell (5, 2, 9) falls in cluster 1 + 0 + 128 = 129.
                        auto& sums = state.cluster_sums[x / 4 + 8 * (y / 4) + 64 * (z / 4)];
                        // A cluster has 64 cells, so a coordinate sum stays at or below 64 * 31 =
                        // 1984 and fits 16 bits.
                        const std::int16_t add[7] = {1,
                                                     static_cast<std::int16_t>(r),
                                                     static_cast<std::int16_t>(g),
                                                     static_cast<std::int16_t>(b),
                                                     static_cast<std::int16_t>(x),
                                                     static_cast<std::int16_t>(y),
                                                     static_cast<std::int16_t>(z)};
                        for (int f = 0; f < 7; ++f) sums[f] = static_cast<std::int16_t>(sums[f] + add[f]);
                        touched = true;
                    }
                }
            }
        }
    }
    entry.emitter_count = static_cast<std::uint16_t>(count);
    entry.clusters.clear();
    if (touched) {
        // Ascending order keeps the list sorted by index.
        for (std::size_t c = 0; c < state.cluster_sums.size(); ++c) {
            auto& sums = state.cluster_sums[c];
            if (sums[0] == 0) continue;
            entry.clusters.push_back({static_cast<std::int16_t>(c), sums[0], sums[1], sums[2], sums[3], sums[4],
                                      sums[5], sums[6]});
            // The sums serve every chunk's scan, so leftovers would leak into the next one.
            sums.fill(0);
        }
    }
    // A new entry's hash is 0, so a first scan that finds no emitters leaves the version at 0.
    if (hash != entry.emitter_hash) {
        entry.emitter_hash = hash;
        state.light_version += 1;
        entry.version = state.light_version;
    }
    const bool had = old_count != 0, has = entry.emitter_count != 0;
    // Going from 3 emitters to 5 makes no call; only gaining the first or losing the last does.
    if (had != has) {
        hooks.mark_neighbour_pages(pos, has);
    }
}

}  // namespace voxel_core::light
