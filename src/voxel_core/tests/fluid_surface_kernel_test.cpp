// The surface kernel: the face rules, limiting, ghost bounds, deferred borders, sleeping tiles,
// the step that makes the next arrays current, and the same water on any number of workers.
#include <gtest/gtest.h>

#include <array>
#include <random>

#include "engine/tasks.hpp"
#include "voxel_core/fluid/surface/head.hpp"
#include "voxel_core/fluid/surface/kernel.hpp"

namespace voxel_core_fluid_surface_kernel_test {

namespace {

namespace vs = voxel_core::fluid::surface;

vs::SurfaceTiles lone_tile() {
    vs::SurfaceTiles t;
    (void)t.tile_or_insert(0, 0);
    return t;
}

void step(vs::SurfaceTiles& t, engine::TaskPool* pool = nullptr, std::uint64_t workers = 1) {
    const std::vector<std::uint8_t> due(t.tiles.size(), 1);
    vs::surface_flag_jobs(t, due);
    vs::surface_kernel_step(t, pool, workers);
}

TEST(SurfaceKernel, PlainRuleFrictionAndAcceleration) {
    vs::SurfaceTiles t = lone_tile();
    t.set_live(0, 0, 0, 20, 8192);
    t.set_live(0, 1, 0, 20, 8192);
    t.set_live(0, 2, 0, 20, 8192 + 3 * 4096);
    const vs::SurfaceTile& tile = t.tiles[0];
    struct Case {
        std::uint32_t a, b;
        std::int32_t previous, trial;
    };
    for (const Case c : {Case{0, 1, 0, 0}, Case{0, 1, 100, 99}, Case{0, 1, -100, -99}, Case{0, 1, 1, 0}, Case{0, 1, 1280, 1270},
                         // Heads three blocks apart: the difference is capped at one block.
                         Case{2, 1, 0, 157}, Case{1, 2, 0, -157}, Case{2, 1, 100, 99 + 157}}) {
        EXPECT_EQ(vs::face_flow(tile, c.a, tile, c.b, c.previous, vs::Axis::X), c.trial) << c.a << "->" << c.b << " " << c.previous;
    }
}

TEST(SurfaceKernel, FacesWithoutASharedOpenCellOrBetweenTwoGhostsCarryNothing) {
    vs::SurfaceTiles t = lone_tile();
    t.set_live(0, 0, 0, 3, 8192);
    t.set_live(0, 1, 2, 10, 0);  // max floor + 1 = 3 is not below min ceiling 3
    t.set_ghost(0, 5, 0, 10, {90000, -500, 500});
    t.set_ghost(0, 6, 0, 10, {0, -500, 500});
    t.set_live(0, 9, 0, 10, 4096);
    const vs::SurfaceTile& tile = t.tiles[0];
    EXPECT_EQ(vs::face_flow(tile, 0, tile, 1, 50, vs::Axis::X), 0);
    EXPECT_EQ(vs::face_flow(tile, 5, tile, 6, 50, vs::Axis::X), 0);
    EXPECT_EQ(vs::face_flow(tile, 9, tile, 10, 50, vs::Axis::X), 0);  // column 10 is nothing
}

TEST(SurfaceKernel, GhostBoundsLimitTheFlowOutOfTheGhost) {
    vs::SurfaceTiles t = lone_tile();
    t.set_live(0, 1, 0, 20, 4096);
    t.set_ghost(0, 0, 0, 20, {4096 * 10, 0, 500});  // high ghost on the -x side
    t.set_ghost(0, 2, 0, 20, {4096 * 10, 0, 500});  // high ghost on the +x side
    const vs::SurfaceTile& tile = t.tiles[0];
    EXPECT_EQ(vs::face_flow(tile, 0, tile, 1, 2000, vs::Axis::X), 500);
    EXPECT_EQ(vs::face_flow(tile, 1, tile, 2, -2000, vs::Axis::X), -500);
    EXPECT_EQ(vs::face_flow(tile, 0, tile, 1, 100, vs::Axis::X), 99 + 157);
    // A low ghost takes nothing: the bounds only let water out of it.
    t.set_ghost(0, 0, 0, 20, {0, 0, 500});
    EXPECT_EQ(vs::face_flow(t.tiles[0], 0, t.tiles[0], 1, -300, vs::Axis::X), 0);
    t.set_ghost(0, 0, 0, 20, {4096 * 10, 0, 0});
    EXPECT_EQ(vs::face_flow(t.tiles[0], 0, t.tiles[0], 1, 300, vs::Axis::X), 0);
    // Over a run the ghost keeps its mass and books what it gave.
    t.set_ghost(0, 0, 0, 20, {4096 * 10, 0, 500});
    t.clear_ghost(0, 2);
    step(t);
    EXPECT_EQ((*t.tiles[0].mass)[1], 4096 + 157);
    EXPECT_EQ((*t.tiles[0].mass)[0], 0);
    EXPECT_EQ(t.steps[0].ghost_net, 157);
}

TEST(SurfaceKernel, OutflowBeyondTheMassIsSharedByTheFaces) {
    vs::SurfaceTiles t = lone_tile();
    const std::uint32_t c = 32 * 3 + 3;
    t.set_live(0, c, 0, 20, 100);
    t.set_live(0, c + 1, 0, 20, 100);
    t.set_live(0, c + 32, 0, 20, 100);
    (*t.tiles[0].flow_x)[c] = 101;
    (*t.tiles[0].flow_z)[c] = 101;
    step(t);
    EXPECT_EQ((*t.tiles[0].flow_x)[c], 50);
    EXPECT_EQ((*t.tiles[0].flow_z)[c], 50);
    EXPECT_EQ((*t.tiles[0].mass)[c], 0);
    EXPECT_EQ((*t.tiles[0].mass)[c + 1], 150);
    EXPECT_EQ((*t.tiles[0].mass)[c + 32], 150);
    EXPECT_EQ((*t.tiles[0].head)[c + 1], vs::column_head(150, 0));
}

TEST(SurfaceKernel, TheNextArraysBecomeCurrentAfterEachRun) {
    vs::SurfaceTiles t = lone_tile();
    t.set_live(0, 0, 0, 20, 8192);
    t.set_live(0, 1, 0, 20, 0);
    step(t);
    EXPECT_EQ((*t.tiles[0].flow_x)[0], 157);
    EXPECT_EQ((*t.tiles[0].mass)[0], 8192 - 157);
    EXPECT_EQ((*t.tiles[0].mass)[1], 157);
    step(t);
    // The second run starts from the first run's flow: friction 1, then 157 more.
    EXPECT_EQ((*t.tiles[0].flow_x)[0], 157 - 1 + 157);
    EXPECT_EQ((*t.tiles[0].mass)[0], 8192 - 157 - 313);
}

TEST(SurfaceKernel, ADeferredNeighbourFreezesTheBorder) {
    vs::SurfaceTiles t;
    const std::uint32_t a = t.tile_or_insert(0, 0);
    const std::uint32_t b = t.tile_or_insert(1, 0);
    t.set_live(a, 31, 0, 20, 9000);
    t.set_live(b, 0, 0, 20, 100);
    (*t.tiles[a].flow_x)[31] = 77;
    t.jobs[a].active = 1;
    t.jobs[b].deferred = 1;
    vs::surface_kernel_step(t, nullptr, 1);
    EXPECT_EQ((*t.tiles[a].flow_x)[31], 77);
    EXPECT_EQ((*t.tiles[a].mass)[31], 9000);
    EXPECT_EQ((*t.tiles[b].mass)[0], 100);
    // A tile asleep beside a deferred one with a flow across their border is stepped anyway.
    t.jobs[a].active = 0;
    EXPECT_TRUE(vs::deferred_border_flow(t.tiles, t.jobs, a));
    (*t.tiles[a].flow_x)[31] = 0;
    EXPECT_FALSE(vs::deferred_border_flow(t.tiles, t.jobs, a));
}

TEST(SurfaceKernel, FlagsDeferAwakeTilesThatAreNotDueAndStepTheirNeighbours) {
    vs::SurfaceTiles t;
    const std::uint32_t a = t.tile_or_insert(0, 0);
    const std::uint32_t b = t.tile_or_insert(1, 0);
    const std::uint32_t far = t.tile_or_insert(5, 5);
    t.steps[b].awake = 0;
    t.steps[far].awake = 0;
    vs::surface_flag_jobs(t, std::vector<std::uint8_t>{1, 1, 1});
    EXPECT_EQ(t.jobs[a].active, 1);
    EXPECT_EQ(t.jobs[b].active, 1);  // a linked tile is awake
    EXPECT_EQ(t.jobs[far].active, 0);
    vs::surface_flag_jobs(t, std::vector<std::uint8_t>{});
    EXPECT_EQ(t.jobs[a].deferred, 1);
    EXPECT_EQ(t.jobs[a].active, 0);
    EXPECT_EQ(t.jobs[b].active, 0);
}

TEST(SurfaceKernel, ALoneTileKeepsItsOpenBordersDryAndFallsAsleep) {
    vs::SurfaceTiles t = lone_tile();
    t.set_live(0, 31, 0, 20, 40000);
    t.set_live(0, 1023, 0, 20, 40000);
    for (int run = 0; run < 9; ++run) {
        step(t);
        ASSERT_EQ(t.steps[0].awake, 1) << run;
    }
    step(t);
    EXPECT_EQ(t.steps[0].awake, 0);
    EXPECT_EQ((*t.tiles[0].flow_x)[31], 0);
    EXPECT_EQ((*t.tiles[0].flow_z)[1023], 0);
    for (int run = 0; run < 300; ++run) {
        t.jobs[0].active = 1;
        vs::surface_kernel_step(t, nullptr, 1);
    }
    EXPECT_EQ((*t.steps[0].calm)[31], 255);
}

// A 3 x 3 block of tiles with random live columns, floors and masses, and a pond across borders.
vs::SurfaceTiles random_tiles(std::uint32_t seed) {
    vs::SurfaceTiles t;
    std::mt19937 rng(seed);
    for (std::int32_t x = 0; x < 3; ++x) {
        for (std::int32_t z = 0; z < 3; ++z) {
            const std::uint32_t s = t.tile_or_insert(x, z);
            for (std::uint32_t c = 0; c < vs::TILE_COLUMNS; ++c) {
                if (rng() % 10 < 8) {
                    const auto floor = static_cast<std::int16_t>(rng() % 4);
                    t.set_live(s, c, floor, static_cast<std::int16_t>(floor + 10 + rng() % 20),
                               static_cast<std::int32_t>(rng() % 30000));
                }
            }
        }
    }
    return t;
}

std::uint64_t tiles_hash(const vs::SurfaceTiles& t) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    const auto mix = [&h](std::int64_t v) {
        h ^= static_cast<std::uint64_t>(v);
        h *= 0x100000001b3ULL;
    };
    for (std::size_t k = 0; k < t.tiles.size(); ++k) {
        for (std::uint32_t c = 0; c < vs::TILE_COLUMNS; ++c) {
            mix((*t.tiles[k].mass)[c]);
            mix((*t.tiles[k].head)[c]);
            mix((*t.tiles[k].flow_x)[c]);
            mix((*t.tiles[k].flow_z)[c]);
            mix((*t.steps[k].calm)[c]);
        }
        mix(t.steps[k].awake);
    }
    return h;
}

std::int64_t tiles_mass(const vs::SurfaceTiles& t) {
    std::int64_t m = 0;
    for (const auto& tile : t.tiles) {
        for (const std::int32_t v : *tile.mass) m += v;
    }
    return m;
}

TEST(SurfaceKernel, SameWaterOnOneTwoAndEightWorkersWithMassKept) {
    engine::TaskPool two("surface", 2);
    engine::TaskPool eight("surface", 8);
    vs::SurfaceTiles one = random_tiles(5);
    vs::SurfaceTiles on_two = random_tiles(5);
    vs::SurfaceTiles on_eight = random_tiles(5);
    const std::int64_t start = tiles_mass(one);
    for (int run = 0; run < 40; ++run) {
        step(one);
        step(on_two, &two, 2);
        step(on_eight, &eight, 8);
        ASSERT_EQ(tiles_mass(one), start) << run;
        for (const auto& tile : one.tiles) {
            for (const std::int32_t v : *tile.mass) ASSERT_GE(v, 0);
        }
        ASSERT_EQ(tiles_hash(one), tiles_hash(on_two)) << run;
        ASSERT_EQ(tiles_hash(one), tiles_hash(on_eight)) << run;
    }
}

// Threads keep their share of the tiles from run to run: a run on a new worker count, with more
// shares than tiles or on a pool that has fewer threads than tasks, still gives the same water.
TEST(SurfaceKernel, ChangingTheWorkerCountBetweenRunsGivesTheSameWater) {
    engine::TaskPool three("surface", 3);
    engine::TaskPool eight("surface", 8);
    vs::SurfaceTiles one = random_tiles(9);
    vs::SurfaceTiles mixed = random_tiles(9);
    struct Run {
        engine::TaskPool* pool;
        std::uint64_t workers;
    };
    const std::array<Run, 5> runs{{{&eight, 8}, {&three, 2}, {&eight, 16}, {nullptr, 1}, {&three, 8}}};
    for (int run = 0; run < 30; ++run) {
        step(one);
        const Run r = runs[static_cast<std::size_t>(run) % runs.size()];
        step(mixed, r.pool, r.workers);
        ASSERT_EQ(tiles_hash(one), tiles_hash(mixed)) << run;
    }
}

}  // namespace

namespace {

// The end state's hash of `runs` runs over freshly built tiles on one worker, on eight, and on one
// as a processor without AVX2 works them, the sixth tile deferred on the runs `deferred` names.
template <class Build, class Deferred>
std::array<std::uint64_t, 3> pinned_run_hashes(const Build& build, int runs, const Deferred& deferred) {
    engine::TaskPool pool("surface", 7);
    std::array<std::uint64_t, 3> hashes{};
    for (const std::size_t way : {0u, 1u, 2u}) {
        vs::SurfaceTiles t = build();
        std::vector<std::uint8_t> due(t.tiles.size(), 1);
        for (int run = 0; run < runs; ++run) {
            due[5] = deferred(run) ? 0 : 1;
            vs::surface_flag_jobs(t, due);
            if (way == 2) {
                vs::surface_kernel_step_baseline(t);
            } else {
                vs::surface_kernel_step(t, way == 1 ? &pool : nullptr, way == 1 ? 8 : 1);
            }
        }
        hashes[way] = tiles_hash(t);
    }
    return hashes;
}

// Plain, river and ghost columns over 4 x 4 tiles, masses uneven enough that outflows often exceed
// what a column holds, and a tile deferred every few runs: the state after 60 runs is pinned, so
// that a faster kernel is known to give the same water.
TEST(SurfaceKernel, ARunOverEveryKindOfColumnGivesItsPinnedState) {
    const auto build = [] {
        vs::SurfaceTiles t;
        std::mt19937 rng(23);
        for (std::int32_t x = 0; x < 4; ++x) {
            for (std::int32_t z = 0; z < 4; ++z) {
                const std::uint32_t s = t.tile_or_insert(x, z);
                for (std::uint32_t c = 0; c < vs::TILE_COLUMNS; ++c) {
                    const std::uint32_t kind = rng() % 20;
                    const auto floor = static_cast<std::int16_t>(rng() % 4);
                    const auto ceiling = static_cast<std::int16_t>(floor + 6 + rng() % 20);
                    if (kind == 0) {
                        t.set_ghost(s, c, floor, ceiling,
                                    vs::GhostSpec{.head = static_cast<std::int32_t>(4096 * (floor + 2) + rng() % 8192),
                                                  .min_flow = -static_cast<std::int32_t>(rng() % 600),
                                                  .max_flow = static_cast<std::int32_t>(rng() % 600)});
                    } else if (kind > 2) {
                        t.set_live(s, c, floor, ceiling, static_cast<std::int32_t>(rng() % (kind < 6 ? 600 : 30000)));
                        if (x == 1 && kind < 12) {
                            t.set_river(s, c,
                                        vs::RiverColumn{.flow_x = static_cast<std::int32_t>(rng() % 4000) - 1000,
                                                        .flow_z = static_cast<std::int32_t>(rng() % 2000) - 1000,
                                                        .level = 4096 * (floor + 3)});
                        }
                    }
                }
            }
        }
        return t;
    };
    const auto hashes = pinned_run_hashes(build, 60, [](int run) { return run % 7 == 3; });
    EXPECT_EQ(hashes[0], hashes[1]);
    EXPECT_EQ(hashes[0], hashes[2]);
    EXPECT_EQ(hashes[0], 0x6a04193e0258174fULL) << std::hex << hashes[0];
}

// Tiles whose columns are all live and plain, with deep uneven water whose columns move by
// several cells a run, beside one tile with a dry column, and a tile deferred now and then.
TEST(SurfaceKernel, ARunOverFullPlainTilesGivesItsPinnedState) {
    const auto build = [] {
        vs::SurfaceTiles t;
        std::mt19937 rng(31);
        for (std::int32_t x = 0; x < 4; ++x) {
            for (std::int32_t z = 0; z < 4; ++z) {
                const std::uint32_t s = t.tile_or_insert(x, z);
                for (std::uint32_t c = 0; c < vs::TILE_COLUMNS; ++c) {
                    const auto floor = static_cast<std::int16_t>(rng() % 4);
                    const auto ceiling = static_cast<std::int16_t>(rng() % 50 == 0 ? floor + 1 : floor + 40);
                    if (!(x == 2 && z == 1 && c == 300)) {
                        t.set_live(s, c, floor, ceiling, static_cast<std::int32_t>(20000 + rng() % 40000));
                    }
                }
            }
        }
        return t;
    };
    const auto hashes = pinned_run_hashes(build, 40, [](int run) { return run % 5 == 2; });
    EXPECT_EQ(hashes[0], hashes[1]);
    EXPECT_EQ(hashes[0], hashes[2]);
    EXPECT_EQ(hashes[0], 0x2807ab2706241f80ULL) << std::hex << hashes[0];
}

}  // namespace

}  // namespace voxel_core_fluid_surface_kernel_test
