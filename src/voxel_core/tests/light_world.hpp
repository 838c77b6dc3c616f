#pragma once
// A small world of real chunks with both light pages per chunk, lit whole by the chunk floods,
// for checking the in-place light updates against them.
#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "voxel_core/blocks.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/light/block_light.hpp"
#include "voxel_core/light/light_update.hpp"
#include "voxel_core/light/sky_light.hpp"

namespace voxel_core::testing {

struct LitChunk {
    std::shared_ptr<Chunk> chunk;
    std::vector<std::uint16_t> block = std::vector<std::uint16_t>(32768, 0);
    std::vector<std::uint8_t> sky = std::vector<std::uint8_t>(16384, 0);
    light::ChunkLight view;
};

// Chunks cx, cz in [lo, lo + size_xz), cy in [lo, lo + size_y); nothing is loaded around them.
struct LightWorld {
    int size_xz = 2, size_y = 2;
    int lo = 0;  // the lowest chunk coordinate on every axis
    std::map<ChunkPos, LitChunk> chunks;
    std::map<std::pair<int, int>, light::ColumnTopTable> tops;
    light::ColumnTopTable no_column = [] {
        light::ColumnTopTable t;
        t.fill(32767);
        return t;
    }();
    std::unique_ptr<light::LightFloodScratch> block_scratch = std::make_unique<light::LightFloodScratch>();
    std::unique_ptr<light::SkyFloodScratch> sky_scratch = std::make_unique<light::SkyFloodScratch>();
    light::LightUpdateScratch update;

    LightWorld(int xz, int y, int low = 0) : size_xz(xz), size_y(y), lo(low) {
        for (int cx = lo; cx < lo + xz; ++cx)
            for (int cy = lo; cy < lo + y; ++cy)
                for (int cz = lo; cz < lo + xz; ++cz) chunks[{cx, cy, cz}].chunk = std::make_shared<Chunk>();
    }

    int world_lo() const { return lo * 32; }
    int world_y_end() const { return (lo + size_y) * 32; }
    int world_xz_end() const { return (lo + size_xz) * 32; }
    bool inside(const BlockPos& p) const {
        return p.x >= world_lo() && p.z >= world_lo() && p.y >= world_lo() && p.x < world_xz_end() &&
               p.z < world_xz_end() && p.y < world_y_end();
    }
    LitChunk* find(ChunkPos c) {
        auto it = chunks.find(c);
        return it == chunks.end() ? nullptr : &it->second;
    }
    static ChunkPos chunk_of(const BlockPos& p) { return {chunk_coord_of(p.x), chunk_coord_of(p.y), chunk_coord_of(p.z)}; }
    static std::uint32_t cell_of(const BlockPos& p) {
        return cell_index(static_cast<std::uint32_t>(local_coord_of(p.x)), static_cast<std::uint32_t>(local_coord_of(p.y)),
                          static_cast<std::uint32_t>(local_coord_of(p.z)));
    }
    BlockId get(const BlockPos& p) { return find(chunk_of(p))->chunk->block_at(cell_of(p)); }
    BlockId put(const BlockPos& p, BlockId id) { return chunk_set_block(*find(chunk_of(p))->chunk, cell_of(p), id); }

    // World y of the highest solid block + 1 of a block column, or -64 without one (chunks not
    // loaded hold none).
    std::int32_t column_top(std::int32_t x, std::int32_t z) {
        for (int y = world_y_end() - 1; y >= world_lo(); --y)
            if (find(chunk_of({x, y, z})) != nullptr && block_is_solid(get({x, y, z}))) return y + 1;
        return -64;
    }
    void build_tops() {
        tops.clear();
        for (int cx = lo; cx < lo + size_xz; ++cx)
            for (int cz = lo; cz < lo + size_xz; ++cz) {
                auto& t = tops[{cx, cz}];
                for (int z = 0; z < 32; ++z)
                    for (int x = 0; x < 32; ++x)
                        t[static_cast<std::size_t>(z * 32 + x)] = static_cast<std::int16_t>(column_top(cx * 32 + x, cz * 32 + z));
            }
    }

    // Both pages of one chunk from scratch, as the chunk floods give them.
    void flood_chunk(ChunkPos c, std::vector<std::uint16_t>& block, std::vector<std::uint8_t>& sky) {
        light::ChunkNeighbours26 nb{};
        for (int n = 0; n < 27; ++n) {
            if (n == 13) continue;
            const LitChunk* l = find({c.x + n % 3 - 1, c.y + (n / 3) % 3 - 1, c.z + n / 9 - 1});
            nb[static_cast<std::size_t>(n > 13 ? n - 1 : n)] = l != nullptr ? l->chunk.get() : nullptr;
        }
        const Chunk& chunk = *find(c)->chunk;
        if (!light::flood_chunk_block_light(chunk, nb, *block_scratch, std::span<std::uint16_t, 32768>(block.data(), 32768)))
            std::fill(block.begin(), block.end(), std::uint16_t{0});
        light::TopTables9 t{};
        for (int i = 0; i < 9; ++i) {
            auto it = tops.find({c.x + i % 3 - 1, c.z + i / 3 - 1});
            t[static_cast<std::size_t>(i)] = it == tops.end() ? &no_column : &it->second;
        }
        light::sky_light_columns(c.y, chunk, nb, t, *sky_scratch, std::span<std::uint8_t, 16384>(sky.data(), 16384));
    }

    void flood_all() {
        build_tops();
        for (auto& [pos, l] : chunks) {
            flood_chunk(pos, l.block, l.sky);
            l.view = {l.chunk.get(), l.block.data(), l.sky.data()};
        }
    }

    light::ChunkLightLookup lookup() {
        return [this](ChunkPos c) -> const light::ChunkLight* {
            LitChunk* l = find(c);
            return l != nullptr ? &l->view : nullptr;
        };
    }

    // Writes one block and brings the pages up to date in place.
    light::LightUpdateStats change(const BlockPos& p, BlockId id) {
        const std::int32_t old_top = column_top(p.x, p.z);
        const BlockId was = put(p, id);
        const std::int32_t new_top = column_top(p.x, p.z);
        tops[{chunk_coord_of(p.x), chunk_coord_of(p.z)}][static_cast<std::size_t>(local_coord_of(p.z) * 32 +
                                                                                   local_coord_of(p.x))] =
            static_cast<std::int16_t>(new_top);
        return light::update_light_after_change(update, lookup(), {p, was, old_top, new_top});
    }
};

// Rolling ground around world y 30 with caves, emitters in the open and in the rock, and a few
// floating blocks, so that both lights cross every chunk border. Laid out from the world's low
// corner, so that worlds of different corners hold the same terrain moved.
inline void fill_terrain(LightWorld& w, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    const int n = w.size_xz * 32, height = w.size_y * 32, o = w.world_lo();
    for (int z = 0; z < n; ++z)
        for (int x = 0; x < n; ++x) {
            const int h = 26 + static_cast<int>((x * 7 + z * 3) % 9) + static_cast<int>(rng() % 3);
            for (int y = 0; y < h && y < height; ++y) w.put({o + x, o + y, o + z}, y < h - 3 ? 1 : 2);
        }
    for (int t = 0; t < 6; ++t) {
        int px = static_cast<int>(rng() % n), py = 8 + static_cast<int>(rng() % 20), pz = static_cast<int>(rng() % n);
        for (int s = 0; s < 30; ++s) {
            for (int dy = -2; dy <= 2; ++dy)
                for (int dz = -2; dz <= 2; ++dz)
                    for (int dx = -2; dx <= 2; ++dx) {
                        const BlockPos p{o + px + dx, o + py + dy, o + pz + dz};
                        if (dx * dx + dy * dy + dz * dz <= 4 && w.inside(p)) w.put(p, 0);
                    }
            px += static_cast<int>(rng() % 5) - 2;
            py += static_cast<int>(rng() % 3) - 1;
            pz += static_cast<int>(rng() % 5) - 2;
        }
    }
    for (int i = 0; i < 60; ++i) {
        const BlockPos p{o + static_cast<int>(rng() % n), o + static_cast<int>(rng() % height), o + static_cast<int>(rng() % n)};
        w.put(p, static_cast<BlockId>(i % 3 == 0 ? 1 : 26 + rng() % 5));
    }
}

}  // namespace voxel_core::testing
