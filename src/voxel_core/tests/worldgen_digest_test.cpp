// World digests: every generator kind that exists, three seeds, chunks, column samples and the
// generated water (tables and chunk cells) near the origin, at negative coordinates and a million
// blocks out. The same digest must come out in order on one thread, shuffled over eight threads,
// with the river memo emptied before every item, and again once every lazily built table is warm;
// the pinned values make any build (another compiler, another machine) compare too. The river
// and pond memos are both emptied for the cleared run.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <span>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/hash.hpp"
#include "voxel_core/codec.hpp"
#include "voxel_core/tests/fluid_fixture.hpp"
#include "voxel_core/worldgen/chunkgen.hpp"
#include "voxel_core/worldgen/rivers.hpp"
#include "voxel_core/worldgen/v5_ponds.hpp"
#include "voxel_core/worldgen/water.hpp"
#include "voxel_core/worldgen/worldgen.hpp"

namespace voxel_core_worldgen_digest_test {

namespace vw = voxel_core::worldgen;
using vw::WorldgenKind;

namespace {

constexpr std::array<WorldgenKind, 8> KINDS = {WorldgenKind::TerrainV1, WorldgenKind::TerrainV2, WorldgenKind::Flat,
                                               WorldgenKind::TerrainV3, WorldgenKind::FlatCoast, WorldgenKind::FlatRiver,
                                               WorldgenKind::TerrainV4, WorldgenKind::TerrainV5};
constexpr std::array<std::uint64_t, 3> SEEDS = {0, 1, 0xfeedface12345678ULL};

struct ChunkSpot { std::int32_t x, y, z; };
constexpr ChunkSpot CHUNKS[] = {
    {0, 1, 0}, {0, 2, 0}, {-1, 1, -1}, {1, 2, -1}, {0, -1, 0}, {3, 1, -1},
    {-5, 1, -7}, {-40, 2, -3}, {31250, 2, 31250}, {-31250, 1, -31250}, {31249, 2, -31251},
};
// Further chunks for the water digest: river and lake chunks of the seeds above, the flat-river
// lake and mouth.
constexpr ChunkSpot WET_CHUNKS[] = {{10, 1, 6}, {19, 2, -7}, {16, 1, -42}, {-5, 1, -30}, {4, 2, 2}, {0, 1, 0}, {0, 1, -1}};
// River and pond chunks of terrain-v5 for the seeds above.
constexpr ChunkSpot V5_WET_CHUNKS[] = {{-11, 2, -7}, {7, 2, -11}, {-11, 2, 5}, {-8, 2, 5}};
// River and lake columns of those seeds, sampled for terrain-v4.
constexpr std::pair<std::int32_t, std::int32_t> WET_COLUMNS[] = {
    {348, 198}, {608, -216}, {536, -1332}, {-150, -760}, {-1344, -400}, {228, -548}, {-560, -370},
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

std::uint64_t fold_bytes(std::uint64_t h, const std::uint8_t* p, std::size_t n) {
    return base::fnv1a64(std::span<const std::uint8_t>(p, n), h);
}

template <typename T>
std::uint64_t fold_opt(std::uint64_t h, const std::optional<T>& v) {
    if (!v) return fold(h, 0xab5e47ULL);
    return fold_bytes(fold(h, 1), v->data(), v->size());
}

std::uint64_t water_digest(std::uint64_t seed, WorldgenKind kind, const ChunkSpot& c) {
    const vw::ColumnHeights heights = vw::chunk_column_heights(seed, kind, c.x, c.z);
    const auto table = vw::generated_water_table(seed, kind, c.x, c.z, heights);
    std::uint64_t h = base::FNV1A64_OFFSET;
    if (!table) return fold(h, 0x7ab1e);
    for (const auto& [a, b] : table->lakes) h = fold(fold(h, static_cast<std::uint32_t>(a)), static_cast<std::uint32_t>(b));
    for (const vw::ReachId& r : table->pieces) {
        h = fold(fold(fold(h, static_cast<std::uint32_t>(r.ax)), static_cast<std::uint32_t>(r.az)), r.piece);
    }
    for (std::size_t i = 0; i < 1024; ++i) h = fold(h, static_cast<std::uint16_t>(table->level[i]));
    h = fold_bytes(h, table->current.data(), 1024);
    h = fold_bytes(h, table->kind.data(), 1024);
    h = fold_opt(h, table->piece_of);
    const auto cells = vw::water_cells_from_table(table, heights, c.y);
    if (!cells) return fold(h, 0xce11);
    const vw::GeneratedWater& w = cells->water;
    h = fold(h, cells->all_sea ? 1 : 0);
    for (const auto& l : w.lakes) h = fold(fold(fold(h, static_cast<std::uint32_t>(l.id.first)), static_cast<std::uint32_t>(l.id.second)), static_cast<std::uint16_t>(l.level));
    for (const auto& p : w.pieces) h = fold(fold(fold(h, static_cast<std::uint32_t>(p.id.ax)), static_cast<std::uint32_t>(p.id.az)), p.id.piece);
    h = fold_bytes(h, w.bottom.data(), 1024);
    h = fold_opt(fold_opt(fold_opt(h, w.top), w.current), w.lake_slot);
    return fold_opt(fold_opt(h, w.piece_slot), w.above);
}

struct Item {
    WorldgenKind kind;
    std::uint64_t seed;
    int chunk;   // index into CHUNKS, WET_CHUNKS, V5_WET_CHUNKS, or -1
    int column;  // index into COLUMNS, or -1
    int water = -1;  // index into CHUNKS, WET_CHUNKS, V5_WET_CHUNKS, or -1
};

std::vector<Item> all_items() {
    std::vector<Item> items;
    for (WorldgenKind k : KINDS)
        for (std::uint64_t s : SEEDS) {
            for (int c = 0; c < static_cast<int>(std::size(CHUNKS)); ++c) items.push_back({k, s, c, -1});
            for (int c = 0; c < static_cast<int>(std::size(COLUMNS)); ++c) items.push_back({k, s, -1, c});
            for (int c = 0; c < static_cast<int>(std::size(CHUNKS) + std::size(WET_CHUNKS)); ++c) {
                items.push_back({k, s, -1, -1, c});
            }
            if (k != WorldgenKind::TerrainV4 && k != WorldgenKind::TerrainV5) continue;
            // The other kinds keep their pinned item lists; the river kinds also digest wet places.
            for (int c = 0; c < static_cast<int>(std::size(WET_CHUNKS)); ++c) {
                items.push_back({k, s, static_cast<int>(std::size(CHUNKS)) + c, -1});
            }
            for (int c = 0; c < static_cast<int>(std::size(WET_COLUMNS)); ++c) {
                items.push_back({k, s, -1, static_cast<int>(std::size(COLUMNS)) + c});
            }
            if (k != WorldgenKind::TerrainV5) continue;
            const auto first_v5 = static_cast<int>(std::size(CHUNKS) + std::size(WET_CHUNKS));
            for (int c = 0; c < static_cast<int>(std::size(V5_WET_CHUNKS)); ++c) {
                items.push_back({k, s, first_v5 + c, -1});
                items.push_back({k, s, -1, -1, first_v5 + c});
            }
        }
    return items;
}

// Chunk i of CHUNKS, then WET_CHUNKS, then V5_WET_CHUNKS.
const ChunkSpot& chunk_spot(int i) {
    const auto nc = static_cast<int>(std::size(CHUNKS));
    const auto nw = static_cast<int>(std::size(WET_CHUNKS));
    if (i < nc) return CHUNKS[i];
    if (i < nc + nw) return WET_CHUNKS[i - nc];
    return V5_WET_CHUNKS[i - nc - nw];
}

std::uint64_t run_item(const Item& it) {
    if (it.water >= 0) return water_digest(it.seed, it.kind, chunk_spot(it.water));
    if (it.chunk >= 0) return chunk_digest(it.seed, it.kind, chunk_spot(it.chunk));
    const auto ncol = static_cast<int>(std::size(COLUMNS));
    const auto [x, z] = it.column < ncol ? COLUMNS[it.column] : WET_COLUMNS[it.column - ncol];
    return column_digest(it.seed, it.kind, x, z);
}

std::vector<std::uint64_t> run_in_order(const std::vector<Item>& items, bool clear_memo = false) {
    std::vector<std::uint64_t> out(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (clear_memo) {
            vw::river_memo_clear();
            vw::v5::pond_memo_clear();
        }
        out[i] = run_item(items[i]);
    }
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

// One digest per kind over its items (blocks and columns, or water), in item order.
std::array<std::uint64_t, KINDS.size()> per_kind(const std::vector<Item>& items, const std::vector<std::uint64_t>& d,
                                                 bool water) {
    std::array<std::uint64_t, KINDS.size()> out{};
    out.fill(base::FNV1A64_OFFSET);
    for (std::size_t i = 0; i < items.size(); ++i) {
        if ((items[i].water >= 0) != water) continue;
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
    const auto cleared = run_in_order(items, true);
    ASSERT_EQ(shuffled, in_order);
    ASSERT_EQ(warm, in_order);
    ASSERT_EQ(cleared, in_order);

    const auto digests = per_kind(items, in_order, false);
    const auto water = per_kind(items, in_order, true);
    for (std::size_t k = 0; k < KINDS.size(); ++k) {
        std::printf("worldgen digest %-10s %016llx water %016llx\n", std::string(vw::worldgen_kind_name(KINDS[k])).c_str(),
                    static_cast<unsigned long long>(digests[k]), static_cast<unsigned long long>(water[k]));
    }
    // Pinned: a change here means worlds of that kind generate differently.
    constexpr std::array<std::uint64_t, KINDS.size()> PINNED = {
        0xfd000d45fb75653aULL, 0x871d60181b6ba8d8ULL, 0xe4189ad44356c3dbULL,
        0xc3cae4ba32472d05ULL, 0x9c5f781d0a6a1590ULL, 0xbb213cc2e889f528ULL, 0xe100b499d1d81c38ULL,
        0xf778fc41c5cb42cfULL};
    constexpr std::array<std::uint64_t, KINDS.size()> WATER_PINNED = {
        0x60b0b679914dec5dULL, 0x60b0b679914dec5dULL, 0x60b0b679914dec5dULL, 0xeec23bf4d7a5214dULL,
        0xbca2ef5a7e8558faULL, 0x1b50f08a87d58520ULL, 0x65d8755c3625baafULL, 0xd29b456133cde79aULL};
    for (std::size_t k = 0; k < KINDS.size(); ++k) {
        EXPECT_EQ(digests[k], PINNED[k]) << vw::worldgen_kind_name(KINDS[k]);
        EXPECT_EQ(water[k], WATER_PINNED[k]) << "water of " << vw::worldgen_kind_name(KINDS[k]);
    }
}

// The fluid model is integer arithmetic only: the collapsing tower must reach the same state in
// every build, on one worker and on four.
TEST(WorldgenDigest, FluidTowerState) {
    std::vector<std::uint64_t> hashes;
    for (const std::size_t workers : {std::size_t{1}, std::size_t{4}}) {
        auto world = fluid_fixture::tower_world();
        engine::TaskPool tasks("fluid-digest", workers);
        std::vector<voxel_core::fluid::CellStepOut> pool;
        for (int t = 0; t < 300; ++t) fluid_fixture::tick(world, pool, workers, workers > 1 ? &tasks : nullptr);
        hashes.push_back(fluid_fixture::state_hash(world));
    }
    std::printf("fluid tower state %016llx\n", static_cast<unsigned long long>(hashes[0]));
    EXPECT_EQ(hashes[0], hashes[1]);
    EXPECT_EQ(hashes[0], 0x3cd8fc6a9ee75a22ULL);
}

}  // namespace

}  // namespace voxel_core_worldgen_digest_test
