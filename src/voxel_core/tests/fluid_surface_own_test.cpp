// Column ownership around the cells: measuring, writing and releasing columns, the interface
// exchange with free cells, the own pass and its budget, mirror jobs, and the step pool.
#include <gtest/gtest.h>

#include <cstdlib>

#include "voxel_core/fluid/surface/head.hpp"
#include "voxel_core/fluid/surface/own.hpp"
#include "voxel_core/fluid/surface/step_pool.hpp"
#include "voxel_core/tests/surface_fixture.hpp"
#include "voxel_core/worldgen/reach.hpp"
#include "voxel_core/worldgen/rivers.hpp"

namespace voxel_core_fluid_surface_own_test {

namespace {

namespace vf = voxel_core::fluid;
namespace vs = voxel_core::fluid::surface;
namespace wg = voxel_core::worldgen;
using voxel_core::BlockPos;
using voxel_core::ChunkPos;

// A chunk whose walls are the cells `wall` says.
template <typename F>
void add_chunk(vf::FluidWorld& w, ChunkPos key, F&& wall) {
    vf::RowWords words{};
    for (std::uint32_t i = 0; i < voxel_core::CHUNK_CELLS; ++i) {
        const BlockPos p = voxel_core::block_pos_of(key, voxel_core::local_pos_of_cell(i));
        if (wall(p.x, p.y, p.z)) words[i >> 5] |= 1u << (i & 31u);
    }
    w.insert_chunk(key, vf::SolidMask::bits(words));
}

// Layer 0 of tile (0, 0) with a floor at y = 0.
vf::FluidWorld floor_world() {
    vf::FluidWorld w;
    add_chunk(w, {0, 0, 0}, [](int, int y, int) { return y == 0; });
    return w;
}

vs::ColumnMeasure measure(vf::FluidWorld& w, std::int32_t x, std::int32_t z, std::int32_t start, std::int16_t& memo,
                          std::uint16_t mode = 0, std::int16_t lowest = -100) {
    return vs::surface_column_measure(vs::column_chunks_keyed(w, 0, 0), x, z, start, memo, mode, lowest);
}

TEST(SurfaceMeasure, StillColumnsAndTheWaysAColumnIsNot) {
    vf::FluidWorld w;
    add_chunk(w, {0, 0, 0}, [](int x, int y, int) {
        if (y == 0) return true;
        if (x == 1) return y == 3;   // two open cells under a lid
        if (x == 2) return y == 2;   // one open cell
        if (x == 5) return y <= 9;   // a solid stack up to 9
        if (x == 6) return y == 4;   // three open cells under a lid
        return false;
    });
    std::int16_t memo = vs::NO_FLOOR;
    vs::ColumnMeasure m = measure(w, 1, 0, 1, memo);
    EXPECT_TRUE(m.found);
    EXPECT_EQ(m.floor, 0);
    EXPECT_EQ(m.ceiling, 3);
    memo = vs::NO_FLOOR;
    EXPECT_FALSE(measure(w, 2, 0, 1, memo).found);
    // Water, air, water again.
    w.set_mass_at({3, 1, 0}, 4096);
    w.set_mass_at({3, 3, 0}, 100);
    memo = vs::NO_FLOOR;
    EXPECT_FALSE(measure(w, 3, 0, 1, memo).found);
    // Water in the top open cell under the lid at 4: no free surface.
    w.set_mass_at({6, 1, 0}, 4178);
    w.set_mass_at({6, 2, 0}, 4096);
    w.set_mass_at({6, 3, 0}, 10);
    memo = vs::NO_FLOOR;
    EXPECT_FALSE(measure(w, 6, 0, 1, memo).found);
    w.set_mass_at({6, 2, 0}, 2000);
    w.set_mass_at({6, 3, 0}, 0);
    memo = vs::NO_FLOOR;
    m = measure(w, 6, 0, 1, memo);
    EXPECT_TRUE(m.found);
    EXPECT_EQ(m.mass, 6178);
    // Pinned: a second floor differs from the stored one.
    EXPECT_EQ(memo, 0);
    EXPECT_FALSE(measure(w, 5, 0, 12, memo).found);
    // Starting inside a solid stack: free mode climbs to its top, pinned mode stays at the start.
    memo = vs::NO_FLOOR;
    m = measure(w, 5, 0, 4, memo, vs::MEASURE_FREE, -100);
    EXPECT_TRUE(m.found);
    EXPECT_EQ(m.floor, 9);
    memo = vs::NO_FLOOR;
    EXPECT_FALSE(measure(w, 5, 0, 4, memo, 0, 0).found);  // the floor stays at 4, under a wall
    EXPECT_EQ(memo, vs::NO_FLOOR);
    // Free mode refuses a floor below the lowest floor.
    memo = vs::NO_FLOOR;
    EXPECT_FALSE(measure(w, 1, 0, 1, memo, vs::MEASURE_FREE, 2).found);
}

// A column from a floor at 20 to a lid at 40 crosses from layer 0 into layer 1; measured from 36,
// the walk goes down a layer and back up.
TEST(SurfaceMeasure, ColumnsAcrossLayersSumBothAndRefuseAnOwnedCell) {
    vf::FluidWorld w;
    add_chunk(w, {0, 0, 0}, [](int, int y, int) { return y == 20; });
    add_chunk(w, {0, 1, 0}, [](int x, int y, int) { return y == 40 || (x == 7 && y == 34); });
    for (std::int32_t y = 21; y <= 35; ++y) {
        w.set_mass_at({2, y, 0}, 4096);
        w.set_mass_at({7, y, 0}, y == 34 ? 0 : 4096);
    }
    std::int16_t memo = vs::NO_FLOOR;
    const vs::ColumnMeasure m = measure(w, 2, 0, 36, memo);
    EXPECT_TRUE(m.found);
    EXPECT_EQ(m.floor, 20);
    EXPECT_EQ(m.ceiling, 40);
    EXPECT_EQ(m.mass, 15 * 4096);
    // A wall inside the upper layer ends the column there: water above it is out of reach.
    memo = vs::NO_FLOOR;
    const vs::ColumnMeasure lid = measure(w, 7, 0, 30, memo);
    EXPECT_TRUE(lid.found);
    EXPECT_EQ(lid.ceiling, 34);
    EXPECT_EQ(lid.mass, 13 * 4096);
    // An owned cell in the span, in either layer, refuses the column.
    for (const std::int32_t y : {25, 38}) {
        vf::FluidChunk& ch = *w.find_chunk({0, y >> 5, 0});
        ch.owned_walls = std::make_unique<vf::OwnedWalls>();
        ch.owned_walls->mask = ch.walls.clone();
        const std::uint32_t cell = voxel_core::cell_index(2, static_cast<std::uint32_t>(y & 31), 0);
        ch.owned_walls->owned[cell >> 5] |= 1u << (cell & 31u);
        ch.owned_walls->owned_count = 1;
        memo = vs::NO_FLOOR;
        EXPECT_FALSE(measure(w, 2, 0, 36, memo).found) << y;
        ch.owned_walls.reset();
    }
}

TEST(SurfaceWrite, AClaimOwnsTheWaterCellsAndDenseStoresOnlyWhenAMassChanges) {
    vf::FluidWorld w = floor_world();
    vf::FluidChunk& ch = *w.find_chunk({0, 0, 0});
    ch.make_dense()[voxel_core::cell_index(4, 1, 4)] = 4178;
    ch.make_dense()[voxel_core::cell_index(4, 2, 4)] = 4096;
    ch.wake(voxel_core::cell_index(4, 1, 4));
    ch.activity->active_count = 1;
    vs::WriteLists lists;
    const vs::TileChunks view = vs::column_chunks_keyed(w, 0, 0);
    const auto [mass, drained] = vs::surface_column_write(lists, view, 4, 4, 0, 10, 0, 0, true, false, 0);
    EXPECT_EQ(mass, 8274u);
    EXPECT_EQ(drained, 8274u);
    EXPECT_TRUE(ch.owned(voxel_core::cell_index(4, 1, 4)));
    EXPECT_TRUE(ch.owned(voxel_core::cell_index(4, 2, 4)));
    EXPECT_FALSE(ch.owned(voxel_core::cell_index(4, 3, 4)));
    EXPECT_EQ(ch.owned_walls->owned_count, 2u);
    // Owning the last active cell frees the activity table.
    EXPECT_EQ(ch.activity, nullptr);
    EXPECT_EQ(w.total_mass(), 8274);
    // Released: every slot written up to the ceiling, nothing owned, the record gone.
    const auto [back, none] = vs::surface_column_write(lists, view, 4, 4, 0, 10, 8274, 1, false, false, 0);
    EXPECT_EQ(back, 8274u);
    EXPECT_EQ(none, 0u);
    EXPECT_EQ(ch.owned_walls, nullptr);
    EXPECT_EQ(lists.released_cells.size(), 2u);
    EXPECT_EQ(w.total_mass(), 8274);
}

TEST(SurfaceWrite, ACompactStoreStaysCompactWhenNothingChanges) {
    vf::FluidWorld w = floor_world();
    vf::FluidChunk& ch = *w.find_chunk({0, 0, 0});
    ch.make_dense()[voxel_core::cell_index(7, 1, 7)] = 4096;
    ch.store.compact = std::make_shared<const voxel_core::Mode2Payload>(*voxel_core::mode2_encode(ch.store.dense));
    ch.store.dense.clear();
    vs::WriteLists lists;
    const vs::TileChunks view = vs::column_chunks_keyed(w, 0, 0);
    (void)vs::surface_column_write(lists, view, 7, 7, 0, 10, 4096, 0, false, true, 4096);
    EXPECT_TRUE(ch.store.is_compact());
    (void)vs::surface_column_write(lists, view, 7, 7, 0, 10, 5000, 0, false, true, 4096);
    EXPECT_FALSE(ch.store.is_compact());
    EXPECT_EQ(w.mass_at({7, 1, 7}) + w.mass_at({7, 2, 7}), 5000);
}

struct Owned {
    vf::FluidWorld world;
    vs::SurfaceTiles tiles;
    vs::SurfaceOwnState state;
    wg::WaterTable table;

    // `closed`: the four columns around (5, 5) are walls.
    explicit Owned(bool closed = false) {
        add_chunk(world, {0, 0, 0}, [closed](int x, int y, int z) {
            return y == 0 || (closed && std::abs(x - 5) + std::abs(z - 5) == 1);
        });
        for (std::size_t c = 0; c < 1024; ++c) {
            table.kind[c] = wg::lake_kind_byte(0);
            table.level[c] = 3;
        }
        state.ownership[{0, 0}] = vs::TileOwnership::create(std::nullopt, table);
    }
    void claim(std::int32_t x, std::int32_t z, std::int32_t floor, std::int32_t ceiling) {
        (void)vs::surface_claim_column(state, world, tiles, 0, 0, static_cast<std::uint32_t>(x + 32 * z), floor, ceiling, std::nullopt);
    }
};

TEST(SurfaceIface, TakesFromAHigherNeighbourTopCellFirst) {
    Owned o;
    // 4096 + 612 rests as 4108 under a top cell of 600.
    o.world.set_mass_at({10, 1, 10}, 4108);
    o.world.set_mass_at({10, 2, 10}, 600);
    o.claim(10, 10, 0, 20);
    // Beside the surface cell (y = 2, 600): a neighbour holding 1000 with 2000 stacked above it.
    o.world.set_mass_at({11, 1, 10}, 4096);
    o.world.set_mass_at({11, 2, 10}, 1000);
    o.world.set_mass_at({11, 3, 10}, 2000);
    const std::int64_t before = o.world.total_mass();
    o.tiles.jobs[0].active = 1;
    vs::surface_iface_pass(o.state, o.world, o.tiles, false);
    EXPECT_EQ(o.state.iface_in_total, 80u);
    EXPECT_EQ(o.world.mass_at({11, 3, 10}), 2000 - 80);
    EXPECT_EQ(o.world.mass_at({11, 2, 10}), 1000);
    // The three dry sides get a fifth of the surface cell each, from what is available.
    EXPECT_EQ(o.state.iface_out_total, 3u * 120);
    EXPECT_EQ((*o.tiles.tiles[0].mass)[10 + 320], 4708 + 80 - 3 * 120);
    EXPECT_EQ(o.state.record({0, 0})->mirror_due, 1);
    vs::surface_mirror_jobs(o.state, o.world, o.tiles, nullptr, 1);
    EXPECT_EQ(o.world.total_mass(), before);
}

TEST(SurfaceIface, PoursFromTheCellBelowAThinTopAndLeavesWeakPairsAlone) {
    Owned o;
    o.world.set_mass_at({5, 1, 5}, 4096 + 6);
    o.world.set_mass_at({5, 2, 5}, 300);
    o.claim(5, 5, 0, 20);
    o.tiles.jobs[0].active = 1;
    vs::surface_iface_pass(o.state, o.world, o.tiles, false);
    // The reference is the full cell below (4096): a fifth of it goes to each dry side in turn.
    EXPECT_EQ(o.world.mass_at({6, 1, 5}), 4096 / 5);
    EXPECT_EQ(o.state.iface_out_total, 4u * (4096 / 5));
    EXPECT_EQ((*o.tiles.tiles[0].mass)[5 + 160], 4096 + 6 + 300 - 4 * (4096 / 5));
    // Only a top cell of 400 on the floor beside a free cell of 200: no exchange.
    Owned p;
    p.world.set_mass_at({5, 1, 5}, 400);
    p.world.set_mass_at({6, 1, 5}, 200);
    p.claim(5, 5, 0, 20);
    p.tiles.jobs[0].active = 1;
    vs::surface_iface_pass(p.state, p.world, p.tiles, false);
    EXPECT_EQ(p.state.iface_out_total + p.state.iface_in_total, 0u);
    // No step and no active job: nothing happens.
    Owned q;
    q.world.set_mass_at({5, 1, 5}, 4096);
    q.claim(5, 5, 0, 20);
    q.tiles.jobs[0].active = 0;
    vs::surface_iface_pass(q.state, q.world, q.tiles, false);
    EXPECT_EQ(q.state.iface_out_total, 0u);
}

TEST(SurfaceIface, FreeWaterInAnOwnedColumnsCellsJoinsTheColumn) {
    Owned o(true);
    o.world.set_mass_at({5, 1, 5}, 4096);
    o.claim(5, 5, 0, 20);
    o.world.set_mass_at({5, 7, 5}, 1234);
    o.world.changed_keys = {{0, 0, 0}};
    vs::surface_iface_pass(o.state, o.world, o.tiles, true);
    EXPECT_EQ((*o.tiles.tiles[0].mass)[5 + 160], 4096 + 1234);
    EXPECT_EQ(o.state.drained_total, 1234);
    EXPECT_EQ(o.world.mass_at({5, 7, 5}), 0);
}

TEST(SurfaceRelease, BoundsAreInclusiveAndACornerReachesFourTiles) {
    vf::FluidWorld w;
    for (const auto& [x, z] : std::vector<std::pair<int, int>>{{0, 0}, {-1, 0}, {0, -1}, {-1, -1}}) {
        add_chunk(w, {x, 0, z}, [](int, int y, int) { return y == 0; });
    }
    vs::SurfaceTiles tiles;
    vs::SurfaceOwnState state;
    for (const auto& [x, z] : std::vector<std::pair<int, int>>{{0, 0}, {-1, 0}, {0, -1}, {-1, -1}}) {
        state.ownership[{x, z}] = vs::TileOwnership::create(std::nullopt, wg::WaterTable{});
    }
    const auto own = [&](std::int32_t x, std::int32_t z, std::int32_t f, std::int32_t t) {
        w.set_mass_at({x, f + 1, z}, 4096);
        (void)vs::surface_claim_column(state, w, tiles, x >> 5, z >> 5, static_cast<std::uint32_t>((x & 31) + 32 * (z & 31)),
                                       f, t, std::nullopt);
    };
    own(0, 0, 0, 10);
    own(-1, 0, 0, 10);
    own(0, -1, 0, 10);
    own(-1, -1, 0, 10);
    own(1, 1, 0, 10);
    const std::int64_t before = w.total_mass();
    vs::surface_disown_around(state, w, tiles, {0, 11, 0});
    EXPECT_EQ(state.releases, 0u);  // one above the ceiling
    vs::surface_disown_around(state, w, tiles, {0, 10, 0});
    EXPECT_EQ(state.releases, 5u);
    EXPECT_EQ(w.total_mass(), before);
    for (const auto& t : tiles.tiles) {
        for (const std::uint32_t word : t.live) EXPECT_EQ(word, 0u);
    }
    EXPECT_FALSE(w.find_chunk({0, 0, 0})->owned_walls);
    // Released cells are awake again, across the tile border too.
    EXPECT_TRUE(fluid_fixture::active(w, {-1, 0, 0}, voxel_core::cell_index(31, 1, 0)));
}

TEST(SurfaceRelease, AChunkTouchingOnlyTheFloorCellStillReleasesAndCompactionRefusesIt) {
    vf::FluidWorld w;
    add_chunk(w, {0, 0, 0}, [](int, int, int) { return false; });
    add_chunk(w, {0, -1, 0}, [](int, int y, int) { return y == -1; });
    vs::SurfaceTiles tiles;
    vs::SurfaceOwnState state;
    state.ownership[{0, 0}] = vs::TileOwnership::create(std::nullopt, wg::WaterTable{});
    w.set_mass_at({3, 0, 3}, 4096);
    (void)vs::surface_claim_column(state, w, tiles, 0, 0, 3 + 96, -1, 20, std::nullopt);
    EXPECT_EQ(vs::compact_column_owner(tiles, {0, -1, 0}), std::optional<std::uint32_t>{0});
    EXPECT_EQ(vs::compact_column_owner(tiles, {0, 1, 0}), std::nullopt);
    vs::surface_disown_chunk(state, w, tiles, {0, -1, 0});
    EXPECT_EQ(state.releases, 1u);
    EXPECT_EQ(vs::compact_column_owner(tiles, {0, -1, 0}), std::nullopt);
    // A column without a cell between floor and ceiling writes and wakes nothing.
    tiles.set_live(0, 7, 4, 5, 0);
    state.lists.touched_chunks.clear();
    vs::surface_disown_column(state, w, tiles, 0, 0, 0, 7);
    EXPECT_TRUE(state.lists.touched_chunks.empty());
    EXPECT_FALSE(tiles.tiles[0].is_live(7));
}

// The lake current of the terrain generators with river reaches: the reaches' stream function
// differenced at the column corners, with the current across the tiles the rivers cross.
TEST(SurfaceOwner, LakeCurrentFollowsTheRiverStreamFunction) {
    const std::uint64_t seed = 7;
    for (const bool v5 : {false, true}) {
        const vs::LakeGenerator generator{seed, v5 ? wg::WorldgenKind::TerrainV5 : wg::WorldgenKind::TerrainV4};
        wg::WaterColumnCache cache(seed, generator.kind);
        int crossed = 0;
        for (std::int32_t cz = -4; cz < 4; ++cz) {
            for (std::int32_t cx = -4; cx < 4; ++cx) {
                const auto s = wg::valley_cached(v5, seed, cx, cz);
                if (!s) continue;
                // The tile of the segment's middle.
                const std::int32_t tx = voxel_core::chunk_coord_of(s->a_x + (s->b_x - s->a_x) / 2);
                const std::int32_t tz = voxel_core::chunk_coord_of(s->a_z + (s->b_z - s->a_z) / 2);
                const auto flows = vs::lake_flow_field(generator, tx, tz);
                ASSERT_NE(flows, nullptr) << v5;
                const auto psi = [&](std::int32_t i, std::int32_t j) {
                    return wg::reach_psi(cache, voxel_core::chunk_origin(tx) + i, voxel_core::chunk_origin(tz) + j);
                };
                bool moving = false;
                for (std::int32_t z = 0; z < 32; ++z) {
                    for (std::int32_t x = 0; x < 32; ++x) {
                        const auto flow = (*flows)[static_cast<std::size_t>(x + 32 * z)];
                        const std::int32_t corner = psi(x + 1, z + 1);
                        EXPECT_EQ(flow, std::make_pair(corner - psi(x + 1, z), corner - psi(x, z + 1)))
                            << v5 << " " << tx << "," << tz << " " << x << "," << z;
                        moving = moving || flow != std::make_pair(0, 0);
                    }
                }
                crossed += moving ? 1 : 0;
            }
        }
        EXPECT_GT(crossed, 0) << v5;
    }
}

TEST(SurfaceOwner, LakesRiversShoresAndSea) {
    wg::WaterTable t;
    const auto col = [](int x, int z) { return static_cast<std::size_t>(x + 32 * z); };
    t.lakes.push_back({0, 0});
    t.kind[col(10, 10)] = wg::lake_kind_byte(0);
    t.level[col(10, 10)] = 40;
    t.kind[col(11, 10)] = static_cast<std::uint8_t>(wg::WaterKind::River);  // the lake flows at it (+x)
    t.current[col(10, 10)] = 0x05;
    t.kind[col(10, 11)] = static_cast<std::uint8_t>(wg::WaterKind::River);  // +z: the lake points elsewhere
    t.kind[col(30, 30)] = static_cast<std::uint8_t>(wg::WaterKind::Sea);
    auto lake = vs::TileLakeRecord::build(vs::LakeGenerator{1, wg::WorldgenKind::Flat}, 0, 0, t);
    ASSERT_TRUE(lake.has_value());
    EXPECT_FALSE(vs::column_owner(&*lake, t, col(11, 10)).has_value());
    EXPECT_EQ(vs::column_owner(&*lake, t, col(10, 11))->owner, vs::OwnerClass::Generated);
    EXPECT_EQ(vs::column_owner(&*lake, t, col(10, 10))->owner, vs::OwnerClass::Lake);
    EXPECT_FALSE(vs::column_owner(&*lake, t, col(30, 30)).has_value());
    EXPECT_EQ(vs::column_owner(&*lake, t, col(12, 12))->level, 40);  // two away on both axes: shore
    EXPECT_EQ(vs::column_owner(&*lake, t, col(8, 10))->owner, vs::OwnerClass::Shore);
    EXPECT_FALSE(vs::column_owner(&*lake, t, col(13, 10)).has_value());  // three away
    // A lake in column 0 of the next tile is not seen from column 31 of this one.
    wg::WaterTable sea;
    sea.kind.fill(static_cast<std::uint8_t>(wg::WaterKind::Sea));
    EXPECT_FALSE(vs::TileLakeRecord::build(vs::LakeGenerator{1, wg::WorldgenKind::Flat}, 0, 0, sea).has_value());
    const auto own = vs::TileOwnership::create(std::nullopt, sea);
    for (const std::uint32_t w : own->candidates) EXPECT_EQ(w, 0u);
}

// A pond of still columns over a floor at y = 0, each holding one full cell.
struct Pond : Owned {
    Pond() {
        for (std::int32_t x = 0; x < 32; ++x) {
            for (std::int32_t z = 0; z < 32; ++z) world.set_mass_at({x, 1, z}, 4096);
        }
    }
    std::pair<std::uint64_t, std::uint64_t> pass(std::uint64_t start, std::uint64_t used = 0) {
        return vs::surface_own_pass(state, world, tiles, 0, 0, table, start, used);
    }
};

TEST(SurfaceOwnPass, ClaimsOnTheSixteenthStillScanAndRestartsTheCount) {
    Pond p;
    for (int scan = 1; scan <= 15; ++scan) {
        // Column 3 is not still on the 8th scan: its count starts again.
        if (scan == 8) p.world.set_mass_at({3, 3, 0}, 100);
        EXPECT_EQ(p.pass(0).first, vs::TILE_COLUMNS);
        if (scan == 8) p.world.set_mass_at({3, 3, 0}, 0);
    }
    EXPECT_TRUE(p.tiles.tiles.empty());
    (void)p.pass(0);
    ASSERT_FALSE(p.tiles.tiles.empty());
    EXPECT_TRUE(p.tiles.tiles[0].is_live(0));
    EXPECT_FALSE(p.tiles.tiles[0].is_live(3));
    EXPECT_EQ(p.state.claims, 1023u);
    EXPECT_EQ(p.state.record({0, 0})->settled, 0);
    for (int scan = 0; scan < 7; ++scan) (void)p.pass(0);
    EXPECT_FALSE(p.tiles.tiles[0].is_live(3));
    (void)p.pass(0);
    EXPECT_TRUE(p.tiles.tiles[0].is_live(3));
    (void)p.pass(0);
    EXPECT_EQ(p.state.record({0, 0})->settled, 1);
    EXPECT_TRUE(vs::tile_settled(p.state, p.world, 0, 0));
    // A new fluid record in the chunk column changes the signature: no longer settled.
    add_chunk(p.world, {0, 1, 0}, [](int, int, int) { return false; });
    EXPECT_FALSE(vs::tile_settled(p.state, p.world, 0, 0));
}

TEST(SurfaceOwnPass, TheBudgetStopsInsideATileAndTheNextCallResumes) {
    Pond p;
    const auto [next, used] = p.pass(0, vs::OWN_PASS_BUDGET - 100);
    EXPECT_EQ(next, 100u);
    EXPECT_EQ(used, vs::OWN_PASS_BUDGET);
    const auto [end, more] = p.pass(next, 0);
    EXPECT_EQ(end, vs::TILE_COLUMNS);
    EXPECT_EQ(more, vs::TILE_COLUMNS - 100);
}

TEST(SurfaceOwnPass, ReleasesAColumnThatReachesItsTopCellOrLosesItsFloor) {
    Pond p;
    for (int i = 0; i < 16; ++i) (void)p.pass(0);
    ASSERT_TRUE(p.tiles.tiles[0].is_live(0));
    // Just below the bottom of the top cell stays owned; at it the column goes.
    vs::SurfaceTile& t = p.tiles.tiles[0];
    const std::int32_t top = (*t.ceiling)[0];
    (*t.head)[0] = top * 4096 - 4097;
    (*t.head)[1] = top * 4096 - 4096;
    (void)p.pass(0);
    EXPECT_TRUE(p.tiles.tiles[0].is_live(0));
    EXPECT_FALSE(p.tiles.tiles[0].is_live(1));
    // A sealed chunk changes the signature; the recheck then fails every enclosure.
    p.world.find_chunk({0, 0, 0})->sealed = 1;
    (void)p.pass(0);
    EXPECT_FALSE(p.tiles.tiles[0].is_live(0));
}

TEST(SurfaceMirror, WritesChangedColumnsReleasesFullOnesAndAbsorbsFreeWater) {
    Pond p;
    for (int i = 0; i < 16; ++i) (void)p.pass(0);
    vs::SurfaceTile& t = p.tiles.tiles[0];
    const std::int64_t before = p.world.total_mass();
    // Not active, not due: no job, and the flag stays clear.
    p.tiles.jobs[0].active = 0;
    vs::surface_mirror_jobs(p.state, p.world, p.tiles, nullptr, 1);
    EXPECT_TRUE(p.state.mirror_list.size() == 0);
    // Move mass between two columns as a kernel run would, and fill a third to its top.
    (*t.mass)[0] += 500;
    (*t.mass)[1] -= 500;
    (*t.head)[0] = vs::column_head((*t.mass)[0], 0);
    (*t.head)[1] = vs::column_head((*t.mass)[1], 0);
    (*t.mass)[2] += 1;
    (*t.head)[2] = (*t.ceiling)[2] * 4096 - 4096;
    p.world.set_mass_at({5, 2, 0}, 321);  // free water above column 5's surface
    p.state.record({0, 0})->mirror_due = 1;
    (*t.mass)[5] += 1;  // a changed mass makes column 5 written this pass
    (*t.head)[5] = vs::column_head((*t.mass)[5], 0);
    vs::surface_mirror_jobs(p.state, p.world, p.tiles, nullptr, 1);
    EXPECT_EQ(p.world.mass_at({0, 1, 0}) + p.world.mass_at({0, 2, 0}), 4096 + 500);
    EXPECT_EQ(p.world.mass_at({1, 1, 0}), 4096 - 500);
    EXPECT_FALSE(t.is_live(2));
    EXPECT_EQ((*t.mass)[5], 4096 + 1 + 321);
    EXPECT_EQ(p.state.drained_total, 321);
    EXPECT_EQ(p.world.total_mass(), before + 321 + 2);
}

TEST(SurfaceStepPool, ShrinksOnlyAfterSixtyFourTicksUnderHalfUse) {
    struct Case {
        std::uint64_t need;
        std::size_t after;
    };
    for (const Case c : {Case{5, 10}, Case{4, 4}, Case{0, 0}}) {
        vs::StepPool pool;
        vs::step_pool_grow(pool, 10);
        for (int t = 0; t < 63; ++t) vs::surface_scratch_shrink(pool, c.need);
        EXPECT_EQ(pool.records.size(), 10u);
        vs::surface_scratch_shrink(pool, c.need);
        EXPECT_EQ(pool.records.size(), c.after) << c.need;
    }
    vs::StepPool pool;
    vs::step_pool_grow(pool, 10);
    for (int t = 0; t < 40; ++t) vs::surface_scratch_shrink(pool, 2);
    vs::surface_scratch_shrink(pool, 5);  // half use restarts the streak
    for (int t = 0; t < 63; ++t) vs::surface_scratch_shrink(pool, 3);
    EXPECT_EQ(pool.records.size(), 10u);
    vs::surface_scratch_shrink(pool, 1);
    EXPECT_EQ(pool.records.size(), 3u);
    EXPECT_EQ(vs::surface_timing_line(std::chrono::microseconds(1500), std::chrono::nanoseconds(250),
                                      std::chrono::milliseconds(2), 7),
              "fluid tick: physics_step 1.500 ms, physics 0.000 ms, fluid prepare + phase 1 2.000 ms, 7 chunks");
}

}  // namespace

}  // namespace voxel_core_fluid_surface_own_test
