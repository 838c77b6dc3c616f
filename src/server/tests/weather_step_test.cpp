// The weather step on plain values with a real worker pool: lead, ahead batches, catch-up and
// cold starts, eviction of tiles no longer wanted, the storm cap; the clients' key queue; and
// where lightning strikes.
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "base/tests/waits.hpp"
#include "game/mirror/weather_view.hpp"
#include "game/protocol/weather.hpp"
#include "server/weather/lightning.hpp"
#include "server/weather/net.hpp"
#include "server/weather/persistence.hpp"
#include "server/weather/sim.hpp"
#include "server/fluids/state/fluid_sim.hpp"
#include "server/tests/generated_world.hpp"
#include "voxel_core/chunk.hpp"
#include "weather/save_file.hpp"

namespace server_weather_step_test {

namespace {

using namespace std::chrono_literals;
using server::world_weather::WeatherClock;
using server::world_weather::WeatherSim;
using server::world_weather::WeatherStats;
namespace sw = server::world_weather;
namespace wx = ::weather;

struct Stepper {
    engine::TaskPool pool{"weather-test", 3};
    WeatherSim sim;
    WeatherClock clock;
    WeatherStats stats;
    sw::StepInputs in;

    Stepper() {
        in.kind = voxel_core::worldgen::WorldgenKind::Flat;
        in.seed = 7;
        in.day_len_s = 3600.0f;
        // Far from every other tile: the 40 km around one point.
        in.focus = {{8000.0, 8000.0}};
    }
    void at_step(std::uint32_t k) { in.wtick = wx::TICKS_PER_STEP * k; }
    void run() { (void)sw::run_weather_step(sim, clock, stats, pool, in); }
    // Runs until a batch was gathered (statics and jobs finish on the workers).
    void run_until_gathered() {
        const std::uint64_t before = stats.step;
        const auto give_up = std::chrono::steady_clock::now() + test_waits::LIMIT;
        while (std::chrono::steady_clock::now() < give_up && stats.step == before) {
            run();
            if (stats.step == before) std::this_thread::sleep_for(1ms);
        }
        ASSERT_GT(stats.step, before);
    }
    // The clock at step k, run until step k + 2 is in and the batch of k + 3 went out.
    void advance_to(std::uint32_t k) {
        at_step(k);
        const auto give_up = std::chrono::steady_clock::now() + test_waits::LIMIT;
        while (std::chrono::steady_clock::now() < give_up) {
            run();
            if (sim.last_completed == k + 2 && sim.batch && sim.batch->step == k + 3) return;
            std::this_thread::sleep_for(1ms);
        }
        FAIL() << "the weather did not reach step " << k + 2;
    }
    void wait_batch_done() {
        const auto give_up = std::chrono::steady_clock::now() + test_waits::LIMIT;
        while (std::chrono::steady_clock::now() < give_up) {
            const bool done = sim.batch && sim.batch->finished();
            if (done) return;
            std::this_thread::sleep_for(1ms);
        }
        FAIL() << "the batch did not finish";
    }
};

TEST(WeatherStep, KeepsTwoStepsAheadAndHoldsAnAheadBatchUntilItIsDue) {
    Stepper s;
    s.at_step(100);
    s.run_until_gathered();
    EXPECT_EQ(s.sim.last_completed, 102u);
    EXPECT_EQ(s.stats.catchup, 1u);
    EXPECT_EQ(s.stats.spun, s.stats.tiles);  // a cold start spins 20 steps
    // Gathered and sent out again in the same tick: the next batch is ahead.
    ASSERT_TRUE(s.sim.batch);
    EXPECT_EQ(s.sim.batch->step, 103u);
    EXPECT_TRUE(s.sim.batch->ahead);
    s.wait_batch_done();
    for (int i = 0; i < 5; ++i) s.run();
    EXPECT_EQ(s.sim.last_completed, 102u);  // finished, yet not due
    s.at_step(101);
    s.run();
    EXPECT_EQ(s.sim.last_completed, 103u);
    const auto& record = s.sim.tiles.begin()->second;
    EXPECT_EQ(record.step, 103u);
    ASSERT_TRUE(record.frames[103 % 3]);
    EXPECT_TRUE(record.frames[103 % 3]->delta);  // one step on from its own state
    EXPECT_EQ(s.stats.waits, 0u);
}

// The save snapshot holds the live keys themselves, so the tick copies no key bytes; and a file
// loaded back into a fresh weather snapshots to the very same bytes.
TEST(WeatherSave, SnapshotSharesTheLiveKeysAndReloadsToTheSameBytes) {
    Stepper s;
    s.advance_to(3);
    const wx::WeatherSnapshot snap = sw::snapshot_of(s.sim, 7);
    ASSERT_FALSE(snap.tiles.empty());
    std::size_t keys = 0;
    for (const wx::SavedTile& t : snap.tiles) {
        const sw::TileRecord& record = s.sim.tiles.at(t.key);
        for (const wx::SharedKey& key : t.keys) {
            ASSERT_NE(key, nullptr);
            EXPECT_EQ(key.get(), record.full_key(key->step)) << "tile " << t.key.tx << "," << t.key.tz;
            ++keys;
        }
    }
    EXPECT_EQ(keys, 3 * snap.tiles.size()) << "a tile two steps on keeps its last three keys";

    const auto bytes = wx::save_weather(snap);
    auto back = wx::read_weather(bytes);
    ASSERT_TRUE(back) << wx::read_error_text(back.error());
    WeatherSim reloaded;
    sw::install_snapshot(reloaded, std::move(*back));
    EXPECT_EQ(wx::save_weather(sw::snapshot_of(reloaded, 7)), bytes);
}

TEST(WeatherStep, LargeGapsAndAClockSetBackJumpToTheTarget) {
    for (const std::uint32_t later : {std::uint32_t{130}, std::uint32_t{40}}) {
        Stepper s;
        s.at_step(100);
        s.run_until_gathered();
        s.wait_batch_done();
        const std::uint64_t cell_steps = s.stats.cell_steps;
        // 25 steps on (more than 20 behind), or set back below the completed step.
        s.at_step(later);
        s.advance_to(later);
        EXPECT_EQ(s.sim.last_completed, later + 2) << later;
        if (later == 130) {
            // The batch of 103, then a cold start of 20 steps for 132.
            EXPECT_EQ(s.stats.cell_steps - cell_steps, s.stats.tiles * 256 * (1 + 20));
        }
    }
}

TEST(WeatherStep, ATileNoLongerWantedIsForgottenAtTheTwentyFirstStep) {
    Stepper s;
    s.advance_to(100);
    const sw::TileKey first = s.sim.tiles.begin()->first;
    // The focus moves 400 km away after the dispatch of step 103, the last that wanted the tile.
    s.in.focus = {{408000.0, 8000.0}};
    for (std::uint32_t step = 101; step <= 121; ++step) {
        s.advance_to(step);
        const std::uint32_t dispatched = step + 3;
        if (dispatched <= 103 + 20) EXPECT_TRUE(s.sim.tiles.contains(first)) << dispatched;
        else EXPECT_FALSE(s.sim.tiles.contains(first)) << dispatched;
    }
    EXPECT_GT(s.stats.dropped, 0u);
}

TEST(WeatherStep, TheThreeHundredAndFirstStormPushesOutTheOldest) {
    WeatherSim sim;
    std::vector<wx::Storm> born(301);
    for (auto& st : born) st.hold = 900.0f;
    sw::adopt_storms(sim, born, {});
    EXPECT_EQ(sim.storms.size(), wx::STORMS_MAX);
    EXPECT_EQ(sim.storms_evicted, 1u);
    EXPECT_EQ(sim.storms.front().id, 1);
    EXPECT_EQ(sim.storms.back().id, 300);
}

std::shared_ptr<const wx::StepKey> key_of(sw::TileKey t, std::uint32_t step, std::optional<std::uint32_t> base) {
    wx::Cells cells{};
    cells[0] = static_cast<std::uint8_t>(step);
    if (base) {
        wx::Cells b{};
        return std::make_shared<const wx::StepKey>(wx::make_step_key(t.tx, t.tz, step, cells, wx::KeyBase{*base, &b}));
    }
    return std::make_shared<const wx::StepKey>(wx::make_step_key(t.tx, t.tz, step, cells));
}

// Records for the 5 x 3 tiles around tile (0, 0), each with steps k - 2 .. k and their deltas.
WeatherSim sim_with_steps(std::uint32_t k) {
    WeatherSim sim;
    for (std::int16_t tz = -1; tz <= 1; ++tz) {
        for (std::int16_t tx = -2; tx <= 2; ++tx) {
            sw::TileRecord r;
            for (std::uint32_t s = k - 2; s <= k; ++s)
                r.frames[s % 3] = wx::StepKeyPair{key_of({tx, tz}, s, s - 1), key_of({tx, tz}, s, std::nullopt), s};
            r.step = k;
            sim.tiles[{tx, tz}] = std::move(r);
        }
    }
    sim.last_completed = k;
    return sim;
}

TEST(WeatherView, FirstRingIsFullAndDueAtOnceThenDeltasStaggeredAndEveryTwentiethFull) {
    WeatherSim sim = sim_with_steps(38);
    sw::WeatherLink link;
    sw::change_ring(link, sw::ring_around(8000.0f, 8000.0f));
    sw::queue_tile_steps(link, sim, 10);
    ASSERT_EQ(link.queue.size(), 27u);
    for (const auto& q : link.queue) {
        EXPECT_EQ(q.due, 10u);
        EXPECT_TRUE(q.key->full());
    }
    EXPECT_EQ(link.queue.front().key->tx, 0);  // the player's own tile first
    link.queue.clear();
    for (const std::uint32_t k : {39u, 40u}) {
        sim = sim_with_steps(k);
        sw::queue_tile_steps(link, sim, 100);
        ASSERT_EQ(link.queue.size(), 9u);
        for (std::size_t n = 0; n < 9; ++n) {
            EXPECT_EQ(link.queue[n].due, 100 + n * 1280 / 9);
            EXPECT_EQ(link.queue[n].key->full(), k == 40) << k;
        }
        EXPECT_EQ(link.queue.back().due, 100u + 1137);
        link.queue.clear();
    }
}

TEST(WeatherView, MovingOneTileEastKeepsSixStatesAndDropsTheWestsKeys) {
    WeatherSim sim = sim_with_steps(38);
    sw::WeatherLink link;
    sw::change_ring(link, sw::ring_around(8000.0f, 8000.0f));
    sw::queue_tile_steps(link, sim, 10);
    sw::change_ring(link, sw::ring_around(24000.0f, 8000.0f));
    EXPECT_FALSE(link.synced);
    EXPECT_EQ(link.queue.size(), 18u);
    for (const auto& q : link.queue) EXPECT_GE(q.key->tx, 0);
    std::size_t kept = 0;
    for (const auto& t : link.tiles) kept += t.sent;
    EXPECT_EQ(kept, 6u);
    sw::queue_tile_steps(link, sim, 11);
    EXPECT_EQ(link.queue.size(), 27u);  // the three eastern tiles in full
}

std::shared_ptr<const sw::SolidRows> rows(std::uint8_t kind) {
    auto r = std::make_shared<sw::SolidRows>();
    r->kind = kind;
    if (kind == 2) r->words.assign(1024, 0);
    return r;
}

// One chunk column at (0, 0): ground up to y = 64 (layers -2..1 full, 2 empty), with an
// optional roof of one block at y = 70 over x 0..3, z 0..3.
sw::StrikeColumn ground_column(bool roof) {
    sw::StrikeColumn c;
    for (std::size_t l = 0; l < sw::LAYERS; ++l) c.layers[l] = rows(l < 4 ? 1 : 0);
    if (roof) {
        auto r = std::make_shared<sw::SolidRows>();
        r->kind = 2;
        r->words.assign(1024, 0);
        for (std::uint32_t x = 0; x < 4; ++x)
            for (std::uint32_t z = 0; z < 4; ++z) {
                const std::uint32_t cell = voxel_core::cell_index(x, 70 - 64, z);
                r->words[cell / 32] |= 1u << (cell % 32);
            }
        c.layers[4] = r;
    }
    return c;
}

TEST(Lightning, HitsAnOpenPlayerButNotOneUnderARoof) {
    sw::StrikeInput open;
    open.x = 16.0;
    open.z = 16.0;
    open.columns = {ground_column(false)};
    open.players = {{engine::Entity{}, 2.5f, 65.8f, 2.5f}};
    auto hit = sw::resolve_strike(open);
    ASSERT_TRUE(hit);
    EXPECT_TRUE(hit->player.has_value());

    sw::StrikeInput roofed = open;
    roofed.columns = {ground_column(true)};
    hit = sw::resolve_strike(roofed);
    ASSERT_TRUE(hit);
    EXPECT_FALSE(hit->player.has_value());
    EXPECT_EQ(hit->y, 70);  // the roof's block
    // Reproducible among equal columns.
    EXPECT_EQ(sw::resolve_strike(roofed)->x, hit->x);

    sw::StrikeInput none = open;
    none.columns.clear();
    EXPECT_FALSE(sw::resolve_strike(none));
}

// Fire from a strike goes only into a dry air cell: the lake water of a chunk the fluid world
// does not hold yet is water as much as the cells it holds, and the break queue refuses fire in
// either, so an ignition counted there would be a fire that never was.
TEST(Lightning, SetsFireOnlyInADryAirCellWhateverHoldsItsWater) {
    const voxel_core::BlockPos lake{128, 70, 64}, shore{128, 90, 64}, unloaded{128, 90, 640};
    const auto world = server_test::flat_river_world(1, {4, 1, 2}, {4, 2, 2});
    ASSERT_EQ(world.block_at(lake), voxel_core::blocks::AIR);
    voxel_core::BlockPos bed = lake;
    while (bed.y > 32 && world.block_at(bed) == voxel_core::blocks::AIR) --bed.y;
    ASSERT_NE(world.block_at(bed).value_or(voxel_core::blocks::AIR), voxel_core::blocks::AIR) << "the lake's bed";
    server::fluids::FluidSim fluid;
    const struct {
        voxel_core::BlockPos cell;
        const server::fluids::FluidSim* fluid;
        bool open;
    } cases[] = {
        {shore, &fluid, true},  {shore, nullptr, true},   {lake, &fluid, false},
        {lake, nullptr, false}, {bed, &fluid, false},     {unloaded, &fluid, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sw::strike_fire_cell_open(world, c.fluid, c.cell), c.open)
            << c.cell.x << "," << c.cell.y << "," << c.cell.z << (c.fluid ? " with" : " without") << " a fluid world";
    // Water the fluid world holds in a cell counts as well.
    fluid.cells.insert_chunk(voxel_core::chunk_pos_of(shore), voxel_core::fluid::SolidMask::empty());
    fluid.cells.set_mass_at(shore, 1000);
    EXPECT_FALSE(sw::strike_fire_cell_open(world, &fluid, shore));
}

// A strike goes out with the low 32 bits of its due tick, as a client reads it: its thunder
// waits for its tick by wrapping differences, which a tick held at the top would never reach.
TEST(Lightning, TheStrikeMessageCarriesTheLowBitsOfItsDueTick) {
    const struct {
        std::uint64_t due;
        std::uint32_t sent;
    } cases[] = {
        {5, 5},
        {0xFFFFFFFFull, 0xFFFFFFFFu},
        {(1ull << 32) + 5, 5},
        {(3ull << 32) + 0x1234, 0x1234},
    };
    for (const auto& c : cases) {
        const auto seen = game::mirror::strike_of(
            game::protocol::weather::Strike{sw::strike_bytes(-70000, 123456, 64, 77, c.due)});
        EXPECT_EQ(seen, (game::mirror::StrikeSeen{-70000, 123456, 64, 77, c.sent})) << c.due;
    }
}

}  // namespace

}  // namespace server_weather_step_test
