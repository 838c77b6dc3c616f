// World digests: every generator kind that exists, three seeds, chunks and column samples near
// the origin, at negative coordinates and a million blocks out. The same digest must come out
// in order on one thread, shuffled over eight threads, and again once every lazily built table
// is warm; the pinned values make any build (another compiler, another machine) compare too.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/hash.hpp"
#include "voxel_core/codec.hpp"
#include "voxel_core/worldgen/chunkgen.hpp"
#include "voxel_core/worldgen/worldgen.hpp"

namespace vw = voxel_core::worldgen;
using vw::WorldgenKind;

namespace {

constexpr std::array<WorldgenKind, 6> KINDS = {WorldgenKind::TerrainV1, WorldgenKind::TerrainV2, WorldgenKind::Flat,
                                               WorldgenKind::TerrainV3, WorldgenKind::FlatCoast, WorldgenKind::FlatRiver};
constexpr std::array<std::uint64_t, 3> SEEDS = {0, 1, 0xfeedface12345678ULL};

struct ChunkSpot { std::int32_t x, y, z; };
constexpr ChunkSpot CHUNKS[] = {
    {0, 1, 0}, {0, 2, 0}, {-1, 1, -1}, {1, 2, -1}, {0, -1, 0}, {3, 1, -1},
    {-5, 1, -7}, {-40, 2, -3}, {31250, 2, 31250}, {-31250, 1, -31250}, {31249, 2, -31251},
};
constexpr std::pair<std::int32_t, std::int32_t> COLUMNS[] = {
    {0, 0}, {17, -3}, {-1, -1}, {128, 64}, {500, 0}, {-777, 4321}, {1000000, 1000000}, {-1000000, -999999},
    {1000000, -1000000}, {1023, 128},
};

std::uint64_t fold(std::uint64_t h, std::uint64_t v) {
    std::array<std::uint8_t, 8> b{};
    for (int i = 0; i < 8; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    return base::fnv1a64(b, h);
}

std::uint64_t chunk_digest(std::uint64_t seed, WorldgenKind kind, const ChunkSpot& c) {
    const vw::ChunkBlocks blocks = vw::generate_chunk_blocks(seed, kind, c.x, c.y, c.z);
    const std::vector<std::uint8_t> payload = voxel_core::pack_chunk_payload(vw::chunk_from_blocks(blocks));
    std::uint64_t h = base::fnv1a64(payload);
    if (blocks.uniform) return fold(h, 0x10000ULL | *blocks.uniform);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(blocks.blocks.size() * 2);
    for (std::uint16_t id : blocks.blocks) {
        bytes.push_back(static_cast<std::uint8_t>(id));
        bytes.push_back(static_cast<std::uint8_t>(id >> 8));
    }
    return base::fnv1a64(bytes, h);
}

std::uint64_t column_digest(std::uint64_t seed, WorldgenKind kind, std::int32_t x, std::int32_t z) {
    const vw::ColumnSample s = vw::column_sample(seed, kind, x, z);
    std::uint64_t h = base::FNV1A64_OFFSET;
    h = fold(h, static_cast<std::uint32_t>(s.has_water));
    h = fold(h, static_cast<std::uint32_t>(s.water_level));
    h = fold(h, static_cast<std::uint32_t>(s.height));
    h = fold(h, s.top_block);
    h = fold(h, s.biome);
    return fold(h, static_cast<std::uint16_t>(vw::column_height(seed, kind, x, z)));
}

struct Item {
    WorldgenKind kind;
    std::uint64_t seed;
    int chunk;   // index into CHUNKS, or -1
    int column;  // index into COLUMNS, or -1
};

std::vector<Item> all_items() {
    std::vector<Item> items;
    for (WorldgenKind k : KINDS)
        for (std::uint64_t s : SEEDS) {
            for (int c = 0; c < static_cast<int>(std::size(CHUNKS)); ++c) items.push_back({k, s, c, -1});
            for (int c = 0; c < static_cast<int>(std::size(COLUMNS)); ++c) items.push_back({k, s, -1, c});
        }
    return items;
}

std::uint64_t run_item(const Item& it) {
    if (it.chunk >= 0) return chunk_digest(it.seed, it.kind, CHUNKS[it.chunk]);
    const auto [x, z] = COLUMNS[it.column];
    return column_digest(it.seed, it.kind, x, z);
}

std::vector<std::uint64_t> run_in_order(const std::vector<Item>& items) {
    std::vector<std::uint64_t> out(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) out[i] = run_item(items[i]);
    return out;
}

std::vector<std::uint64_t> run_shuffled_on_threads(const std::vector<Item>& items, unsigned threads) {
    std::vector<std::size_t> order(items.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::mt19937_64 rng(0x5eed);
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<std::uint64_t> out(items.size());
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            for (std::size_t k = t; k < order.size(); k += threads) out[order[k]] = run_item(items[order[k]]);
        });
    }
    for (auto& th : pool) th.join();
    return out;
}

// One digest per kind over its items, in item order.
std::array<std::uint64_t, KINDS.size()> per_kind(const std::vector<Item>& items, const std::vector<std::uint64_t>& d) {
    std::array<std::uint64_t, KINDS.size()> out{};
    out.fill(base::FNV1A64_OFFSET);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto k = static_cast<std::size_t>(std::find(KINDS.begin(), KINDS.end(), items[i].kind) - KINDS.begin());
        out[k] = fold(out[k], d[i]);
    }
    return out;
}

TEST(WorldgenDigest, SameOnEveryThreadOrderAndCacheState) {
    const std::vector<Item> items = all_items();
    // Cold: the first use of every lazily built table happens on eight threads at once.
    const auto shuffled = run_shuffled_on_threads(items, 8);
    const auto in_order = run_in_order(items);
    const auto warm = run_in_order(items);
    ASSERT_EQ(shuffled, in_order);
    ASSERT_EQ(warm, in_order);

    const auto digests = per_kind(items, in_order);
    for (std::size_t k = 0; k < KINDS.size(); ++k) {
        std::printf("worldgen digest %-10s %016llx\n", std::string(vw::worldgen_kind_name(KINDS[k])).c_str(),
                    static_cast<unsigned long long>(digests[k]));
    }
    // Pinned: a change here means worlds of that kind generate differently.
    constexpr std::array<std::uint64_t, KINDS.size()> PINNED = {
        0xfd000d45fb75653aULL, 0x871d60181b6ba8d8ULL, 0xe4189ad44356c3dbULL,
        0xc3cae4ba32472d05ULL, 0x9c5f781d0a6a1590ULL, 0xbb213cc2e889f528ULL};
    for (std::size_t k = 0; k < KINDS.size(); ++k) {
        EXPECT_EQ(digests[k], PINNED[k]) << vw::worldgen_kind_name(KINDS[k]);
    }
}

}  // namespace
