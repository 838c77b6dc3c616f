// The world apply: exact mass, clamping booked, wake spreading, quiet expiry, phase 2 on workers,
// and the collapsing tower that must settle with the same state on any number of workers.
#include <gtest/gtest.h>

#include <random>

#include "voxel_core/tests/fluid_fixture.hpp"

namespace voxel_core_fluid_apply_test {

namespace {

using namespace fluid_fixture;

constexpr ChunkPos A{0, 0, 0};
constexpr ChunkPos B{1, 0, 0};

TEST(FluidApply, QuietCountersEightAtATime) {
    std::mt19937 rng(7);
    for (int round = 0; round < 2000; ++round) {
        std::array<std::uint8_t, 8> q{};
        for (auto& v : q) v = static_cast<std::uint8_t>(rng() % 11);
        const auto inc = static_cast<std::uint8_t>(rng());
        const auto reset = static_cast<std::uint8_t>(rng() & ~inc);
        std::array<std::uint8_t, 8> want = q;
        std::uint8_t expired = 0;
        for (std::uint32_t i = 0; i < 8; ++i) {
            if ((inc >> i) & 1u) {
                ++want[i];
                if (want[i] >= vf::QUIET_LIMIT) expired |= static_cast<std::uint8_t>(1u << i);
            }
            if ((reset >> i) & 1u) want[i] = 0;
        }
        ASSERT_EQ(vf::quiet_update8(q.data(), inc, reset), expired);
        ASSERT_EQ(q, want);
    }
}

TEST(FluidApply, MovesReachSteppedAndUnsteppedNeighboursExactly) {
    for (const bool both_stepped : {false, true}) {
        vf::FluidWorld world;
        world.insert_chunk(A, walls_at({cell(31, 3, 4), cell(10, 3, 4)}));
        world.insert_chunk(B, walls_at({cell(0, 3, 4), cell(20, 6, 7)}));
        put(world, A, cell(31, 4, 4), 3000);
        put(world, A, cell(10, 4, 4), 2000);
        put(world, B, cell(20, 7, 7), 1000);
        world.find_chunk(A)->wake(cell(31, 4, 4));
        world.find_chunk(A)->wake(cell(10, 4, 4));
        if (both_stepped) world.find_chunk(B)->wake(cell(20, 7, 7));
        const std::int64_t before = world.total_mass();
        std::vector<vf::CellStepOut> pool;
        tick(world, pool, 1, nullptr);
        EXPECT_EQ(world.total_mass() + world.clamped, before);
        EXPECT_EQ(world.clamped, 0);
        EXPECT_EQ(world.mass_at({32, 4, 4}), 600);
        // B's changed cells and their neighbours woke; its quiet counters did not move.
        EXPECT_TRUE(active(world, B, cell(0, 4, 4)));
        EXPECT_TRUE(active(world, B, cell(1, 4, 4)));
    }
}

TEST(FluidApply, SaturationIsBooked) {
    // Results the step never makes, to reach both clamps: a delta below 0 and an outbox past 65535.
    vf::FluidWorld world;
    world.insert_chunk(A, vf::SolidMask::empty());
    world.insert_chunk(B, vf::SolidMask::empty());
    put(world, A, cell(3, 3, 3), 50);
    put(world, B, cell(0, 4, 4), 65000);
    world.find_chunk(A)->wake(cell(3, 3, 3));
    const std::int64_t before = world.total_mass();
    std::vector<vf::CellStepOut> pool(1);
    vf::fluid_cell_step(vf::fluid_chunk_view(world, A), pool[0]);
    std::fill(pool[0].deltas.begin(), pool[0].deltas.end(), 0);
    pool[0].deltas[cell(3, 3, 3)] = -100;
    pool[0].touch(cell(3, 3, 3));
    for (auto& box : pool[0].outboxes) box.clear();
    pool[0].outboxes[0].push_back({static_cast<std::uint16_t>(cell(0, 4, 4)), 1000});
    vf::fluid_world_apply(world, std::span<vf::CellStepOut>(pool.data(), 1), 1, nullptr);
    EXPECT_EQ(world.mass_at({3, 3, 3}), 0);
    EXPECT_EQ(world.mass_at({32, 4, 4}), 65535);
    EXPECT_EQ(world.clamped, 465 - 50);
    EXPECT_EQ(world.total_mass() + world.clamped, before - 100 + 1000);
}

TEST(FluidApply, StillWaterGoesCalmAfterTheQuietLimit) {
    vf::FluidWorld world;
    world.insert_chunk(A, walls_at({cell(5, 0, 5), cell(4, 1, 5), cell(6, 1, 5), cell(5, 1, 4), cell(5, 1, 6)}));
    put(world, A, cell(5, 1, 5), vf::UNIT);
    world.find_chunk(A)->wake(cell(5, 1, 5));
    std::vector<vf::CellStepOut> pool;
    for (int t = 1; t < vf::QUIET_LIMIT; ++t) {
        tick(world, pool, 1, nullptr);
        ASSERT_TRUE(world.listed.size() == 1 && world.listed[0].flags == vf::LISTED_STEPPED);
        ASSERT_TRUE(active(world, A, cell(5, 1, 5))) << t;
    }
    tick(world, pool, 1, nullptr);
    EXPECT_EQ(world.find_chunk(A)->activity, nullptr);
    EXPECT_EQ(world.mass_at({5, 1, 5}), vf::UNIT);
}

TEST(FluidApply, FaceChangeWakesTheNeighbourUnlessWalled) {
    for (const bool walled : {false, true}) {
        vf::FluidWorld world;
        world.insert_chunk(A, vf::SolidMask::empty());
        world.insert_chunk(B, walled ? walls_at({cell(0, 9, 9)}) : vf::SolidMask::empty());
        world.insert_chunk({2, 0, 0}, vf::SolidMask::empty());
        world.find_chunk(A)->wake(cell(31, 9, 9));  // no water: the step moves nothing
        std::vector<vf::CellStepOut> pool(1);
        vf::fluid_cell_step(vf::fluid_chunk_view(world, A), pool[0]);
        pool[0].deltas[cell(31, 9, 9)] = 7;  // a change on the +x face
        pool[0].touch(cell(31, 9, 9));
        vf::fluid_world_apply(world, std::span<vf::CellStepOut>(pool.data(), 1), 1, nullptr);
        EXPECT_EQ(active(world, B, cell(0, 9, 9)), !walled);
        const bool listed = std::any_of(world.listed.begin(), world.listed.end(), [](const vf::ListedChunk& l) {
            return l.key == B && l.flags == vf::LISTED_WOKEN;
        });
        EXPECT_EQ(listed, !walled);
        EXPECT_EQ(world.find_chunk(A)->dirty_faces() & 1u, 1u);
    }
}

TEST(FluidApply, PhaseTwoGoesParallelFromSixteenListedChunks) {
    EXPECT_EQ(vf::phase2_workers(15, 8), 1u);
    EXPECT_EQ(vf::phase2_workers(16, 8), 2u);
    EXPECT_EQ(vf::phase2_workers(16, 1), 1u);
    EXPECT_EQ(vf::phase2_workers(512, 8), 8u);
}

// A world of 128 chunks with random walls and water where only some active chunks step each tick,
// so that many chunks take moves without stepping and calm chunks wake across faces; the results
// are bent (unless told not to) to reach both clamps; the hash of the state, of the lists and the
// clamp at the end.
struct PartialRun {
    bool bend = true;
    bool one_pass = false;  // fluid_world_step_apply, which gives no results to bend
};

std::array<std::uint64_t, 3> run_partial_steps(std::size_t workers, PartialRun how) {
    std::mt19937 rng(7);
    vf::FluidWorld world;
    for (std::int32_t x = 0; x < 8; ++x) {
        for (std::int32_t y = 0; y < 2; ++y) {
            for (std::int32_t z = 0; z < 8; ++z) {
                vf::RowWords w{};
                for (std::uint32_t& r : w) r = rng() & rng() & rng();
                world.insert_chunk({x, y, z}, rng() % 8 == 0 ? vf::SolidMask::full() : vf::SolidMask::bits(w));
            }
        }
    }
    for (auto& [k, c] : world.chunks) {
        if (rng() % 3 == 0) continue;
        const auto cells = c.make_dense();
        for (std::uint32_t i = 0; i < 2000; ++i) {
            const std::uint32_t at = rng() % voxel_core::CHUNK_CELLS;
            if (c.walls.wall(at)) continue;
            cells[at] = static_cast<std::uint16_t>(rng() % 4 == 0 ? 60000 + rng() % 5000 : rng() % 9000);
            c.wake(at);
        }
    }
    engine::TaskPool tasks("fluid-test", workers);
    std::vector<vf::CellStepOut> outs;
    std::uint64_t lists = 0;
    std::size_t unstepped = 0;
    std::size_t woken = 0;
    for (int t = 0; t < 30; ++t) {
        std::vector<ChunkPos> keys;
        for (const auto& [k, c] : world.chunks) {
            if (c.activity && rng() % 10 < 4) keys.push_back(k);
        }
        outs.resize(std::max(outs.size(), keys.size()));
        if (how.one_pass) {
            vf::fluid_world_step_apply(world, keys, outs, workers, workers > 1 ? &tasks : nullptr);
        }
        for (std::size_t i = 0; !how.one_pass && i < keys.size(); ++i) {
            vf::CellStepOut& o = outs[i];
            vf::fluid_cell_step(vf::fluid_chunk_view(world, keys[i]), o);
            if (!how.bend || i % 4 != 0) continue;
            for (int j = 0; j < 8; ++j) {
                const std::uint32_t at = rng() % voxel_core::CHUNK_CELLS;
                o.deltas[at] += static_cast<std::int32_t>(rng() % 80000) - 40000;
                o.touch(at);
                const std::size_t d = rng() % 6;
                if (world.find_chunk(vf::offset_key(o.key, d)) == nullptr) continue;
                o.outboxes[d].push_back({static_cast<std::uint16_t>(rng() % voxel_core::CHUNK_CELLS), 30000});
            }
        }
        if (!how.one_pass) {
            vf::fluid_world_apply(world, std::span<vf::CellStepOut>(outs.data(), keys.size()), workers,
                                  workers > 1 ? &tasks : nullptr);
        }
        for (const vf::ListedChunk& l : world.listed) {
            lists = lists * 31 + static_cast<std::uint64_t>(l.key.x * 64 + l.key.y * 8 + l.key.z) * 8 + l.flags;
            unstepped += (l.flags & (vf::LISTED_STEPPED | vf::LISTED_CHANGED)) == vf::LISTED_CHANGED ? 1 : 0;
            woken += l.flags == vf::LISTED_WOKEN ? 1 : 0;
        }
        for (const ChunkPos k : world.changed_keys) lists = lists * 31 + static_cast<std::uint64_t>(k.x * 64 + k.y * 8 + k.z);
    }
    // The cases this is about did happen: many unstepped chunks a tick, woken-only chunks, clamps.
    EXPECT_GT(unstepped, 30u * 16u);
    EXPECT_GT(woken, 0u);
    if (how.bend) {
        EXPECT_NE(world.clamped, 0);
    }
    return std::array<std::uint64_t, 3>{state_hash(world), lists, static_cast<std::uint64_t>(world.clamped)};
}

// One worker and four must end with one state, lists and clamp.
TEST(FluidApply, PartialStepsGiveOneStateOnAnyWorkerCount) { EXPECT_EQ(run_partial_steps(1, {}), run_partial_steps(4, {})); }

// Each chunk taking in its moves once its neighbours have stepped must end as all the steps and
// then the apply do, on any number of workers.
TEST(FluidApply, SteppingAndApplyingInOnePassEndsAsStepsThenApply) {
    const auto apart = run_partial_steps(1, {.bend = false});
    for (const std::size_t workers : {std::size_t{1}, std::size_t{3}, std::size_t{8}}) {
        EXPECT_EQ(run_partial_steps(workers, {.bend = false, .one_pass = true}), apart) << workers;
    }
}

// The harness: a tower collapses in a closed box and settles, to the unit, the same on 1 and 8
// workers, with the steps before the apply and in one pass with it.
TEST(FluidApply, TowerCollapsesWithExactMassOnAnyWorkerCount) {
    std::vector<std::uint64_t> hashes;
    const auto one_pass = &tick;
    const auto apart = &tick_apart;
    for (const auto& [workers, run] : {std::pair{std::size_t{1}, apart}, std::pair{std::size_t{8}, apart},
                                       std::pair{std::size_t{1}, one_pass}, std::pair{std::size_t{8}, one_pass}}) {
        vf::FluidWorld world = tower_world();
        const std::int64_t before = world.total_mass();
        engine::TaskPool tasks("fluid-test", workers);
        std::vector<vf::CellStepOut> pool;
        for (int t = 0; t < 2000; ++t) {
            run(world, pool, workers, workers > 1 ? &tasks : nullptr);
            if (t % 250 == 0) {
                ASSERT_EQ(world.total_mass(), before) << t;
            }
        }
        EXPECT_EQ(world.total_mass(), before);
        EXPECT_EQ(world.clamped, 0);
        EXPECT_EQ(world.mass_at({30, 40, 30}), 0);  // the tower fell
        EXPECT_GT(world.mass_at({20, 1, 43}), 0);    // and spread to the basin's far corner
        for (const auto& [k, c] : world.chunks) {
            EXPECT_EQ(c.activity, nullptr) << k.x << "," << k.y << "," << k.z;
        }
        hashes.push_back(state_hash(world));
    }
    for (std::size_t i = 1; i < hashes.size(); ++i) EXPECT_EQ(hashes[i], hashes[0]) << i;
}

}  // namespace

}  // namespace voxel_core_fluid_apply_test
