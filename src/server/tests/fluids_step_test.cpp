// The server's fluid tick on small worlds: a spring fills a pit and a broken wall lets it spill,
// with every unit booked, the same water on 1 and 6 threads, and across the border at x = 0 as
// a chunk east of it; the work schedule's costs and fairness; compaction and freeing of calm
// chunks; the device registry; the level lookups; the level frames each client is sent.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <random>

#include "engine/tasks.hpp"
#include "server/fluids/changes.hpp"
#include "server/fluids/cells/devices.hpp"
#include "server/fluids/wire/lookups.hpp"
#include "server/fluids/cells/schedule.hpp"
#include "server/fluids/wire/send.hpp"
#include "server/fluids/step.hpp"
#include "server/fluids/wire/wire.hpp"
#include "server/tests/fluid_block_world.hpp"
#include "server/tests/fluid_views.hpp"
#include "server/tests/generated_world.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/fluid/frames.hpp"
#include "voxel_core/mode2.hpp"

namespace server_fluids_step_test {

namespace {

namespace sf = server::fluids;
namespace vf = voxel_core::fluid;
namespace blocks = voxel_core::blocks;
using voxel_core::BlockPos;
using voxel_core::ChunkPos;

sf::ScheduleView schedule_of(sf::FluidSim& fluid) {
    return {fluid.schedule, fluid.cells, fluid.devices, fluid.tiles, fluid.step.due, fluid.solver.surface_changed};
}

using fluid_test::BlockWorld;

const sf::RegionView NO_REGIONS{};
const sf::SimLevelOf LEVEL_ZERO = [](ChunkPos) { return sf::SimLevel{}; };

// Stone up to y 20 in chunk (0,0,0), air above and in the chunk on top. Pit A (x 4..5) and pit B
// (x 7..8), both z 4..5 and one cell deep at y 20, share the wall at x 6; a spring sits under A's
// corner. A spring fills the cells beside it to one full cell, so a pit one cell deep fills.
constexpr BlockPos SPRING{4, 19, 4};
bool in_pit(std::int32_t x0, BlockPos p) { return p.x >= x0 && p.x <= x0 + 1 && p.z >= 4 && p.z <= 5 && p.y == 20; }

struct PitScenario {
    BlockWorld world;
    sf::FluidSim fluid;
    std::vector<BlockPos> writes;

    // `shift` moves the whole layout along x; the ground spans the chunks it then touches.
    explicit PitScenario(std::int32_t shift = 0) {
        voxel_core::Chunk ground(blocks::AIR);
        for (std::uint32_t i = 0; i < voxel_core::CHUNK_CELLS; ++i) {
            if (voxel_core::local_pos_of_cell(i).y <= 20) voxel_core::chunk_set_block(ground, i, blocks::STONE);
        }
        for (std::int32_t cx = voxel_core::chunk_coord_of(shift); cx <= voxel_core::chunk_coord_of(shift + 31); ++cx) {
            world.chunks.emplace(ChunkPos{cx, 0, 0}, ground);
            world.chunks.emplace(ChunkPos{cx, 1, 0}, voxel_core::Chunk(blocks::AIR));
        }
        for (std::int32_t x : {4, 7}) {
            for (std::int32_t dx = 0; dx < 2; ++dx)
                for (std::int32_t z = 4; z <= 5; ++z) write({shift + x + dx, 20, z}, blocks::AIR);
        }
        write({shift + SPRING.x, SPRING.y, SPRING.z}, blocks::SPRING);
        flush();
    }
    void write(BlockPos p, voxel_core::BlockId b) {
        world.set(p, b);
        writes.push_back(p);
    }
    void flush() {
        sf::apply_block_writes(fluid_test::block_writes(fluid), world, writes);
        writes.clear();
    }
    void ticks(int n, engine::TaskPool* pool) {
        for (int i = 0; i < n; ++i) sf::fluid_tick(fluid, world, NO_REGIONS, LEVEL_ZERO, pool);
    }
    std::uint8_t level(BlockPos p) const { return vf::fluid_level(fluid.cells.mass_at(p)) & 15u; }
};

std::vector<std::uint16_t> all_cells(const sf::FluidSim& fluid) {
    std::vector<std::uint16_t> out;
    for (const auto& [k, c] : fluid.cells.chunks)
        for (std::uint32_t i = 0; i < voxel_core::CHUNK_CELLS; ++i) out.push_back(c.mass(i));
    return out;
}

TEST(FluidsPit, SpringFillsThePitAndTheBrokenWallSpillsItWithEveryUnitBookedOnOneAndSixThreads) {
    engine::TaskPool six("fluid-test", 6);
    std::vector<std::vector<std::uint16_t>> finals;
    for (engine::TaskPool* pool : {static_cast<engine::TaskPool*>(nullptr), &six}) {
        PitScenario s;
        s.ticks(300, pool);
        EXPECT_EQ(sf::mass_error(s.fluid), 0);
        EXPECT_GT(s.fluid.mass.sourced, 3u * vf::UNIT);
        for (std::int32_t x = 3; x <= 9; ++x)
            for (std::int32_t z = 3; z <= 6; ++z)
                for (std::int32_t y = 19; y <= 22; ++y) {
                    const BlockPos p{x, y, z};
                    EXPECT_EQ(s.level(p), in_pit(4, p) ? 15 : 0) << x << "," << y << "," << z;
                }
        // The wall between the pits goes: the water spills into B and the spring refills A.
        const std::uint64_t before = s.fluid.mass.sourced;
        for (std::int32_t z = 4; z <= 5; ++z) s.write({6, 20, z}, blocks::AIR);
        s.flush();
        s.ticks(400, pool);
        EXPECT_EQ(sf::mass_error(s.fluid), 0);
        EXPECT_GT(s.fluid.mass.sourced, before + 5u * vf::UNIT);
        for (std::int32_t x = 4; x <= 8; ++x)
            for (std::int32_t z = 4; z <= 5; ++z) EXPECT_EQ(s.level({x, 20, z}), 15) << x << "," << z;
        finals.push_back(all_cells(s.fluid));
    }
    EXPECT_EQ(finals[0], finals[1]);
}

// The pits laid across the x = -1 / 0 border, their shared wall at x = 0, fill and spill as the
// same pits one chunk east do, cell for cell.
TEST(FluidsPit, PitsAcrossTheBorderAtZeroFillAndSpillAsTheirCopyOneChunkEast) {
    std::vector<std::vector<std::pair<BlockPos, std::uint16_t>>> seen;
    for (const std::int32_t shift : {-6, 26}) {
        PitScenario s(shift);
        s.ticks(300, nullptr);
        for (std::int32_t z = 4; z <= 5; ++z) s.write({shift + 6, 20, z}, blocks::AIR);
        s.flush();
        s.ticks(400, nullptr);
        EXPECT_EQ(sf::mass_error(s.fluid), 0) << shift;
        std::vector<std::pair<BlockPos, std::uint16_t>> wet;
        for (const auto& [k, c] : s.fluid.cells.chunks)
            for (std::uint32_t i = 0; i < voxel_core::CHUNK_CELLS; ++i)
                if (c.mass(i) != 0) {
                    const voxel_core::LocalPos l = voxel_core::local_pos_of_cell(i);
                    wet.push_back({{k.x * 32 + l.x - shift, k.y * 32 + l.y, k.z * 32 + l.z}, c.mass(i)});
                }
        std::sort(wet.begin(), wet.end());
        seen.push_back(std::move(wet));
    }
    EXPECT_FALSE(seen[0].empty());
    EXPECT_EQ(seen[0], seen[1]);
}

TEST(FluidsPit, PourFillsAHoleOnceAndAFilledCellBooksTheWaterItDisplaced) {
    PitScenario s;
    const BlockPos hole{20, 20, 20};
    s.write(hole, blocks::AIR);
    s.flush();
    const auto pour = [&](BlockPos cell) {
        return sf::pour_water(fluid_test::block_writes(s.fluid), s.world, cell);
    };
    EXPECT_TRUE(pour(hole));
    EXPECT_FALSE(pour(hole));          // already full
    EXPECT_FALSE(pour({21, 20, 20}));  // stone
    EXPECT_EQ(s.fluid.mass.poured, vf::UNIT);
    s.ticks(20, nullptr);
    EXPECT_EQ(s.level(hole), 15);
    s.write(hole, blocks::STONE);
    s.flush();
    EXPECT_EQ(s.fluid.mass.displaced, vf::UNIT);
    EXPECT_EQ(s.fluid.cells.mass_at(hole), 0);
    EXPECT_EQ(sf::mass_error(s.fluid), 0);
}

// A chunk of the store with `active` awake cells.
void stored(sf::FluidSim& fluid, ChunkPos key, std::uint32_t active) {
    fluid.cells.insert_chunk(key, vf::SolidMask::empty());
    for (std::uint32_t i = 0; i < active; ++i) fluid.cells.find_chunk(key)->wake(i);
}

TEST(FluidsSchedule, CostsAndFairness) {
    {  // 44 active cells cost 300: admitted every tick.
        sf::FluidSim fluid;
        stored(fluid, {0, 0, 0}, 44);
        for (int t = 0; t < 5; ++t) {
            sf::schedule_fluid_work(schedule_of(fluid), NO_REGIONS, LEVEL_ZERO);
            ASSERT_EQ(fluid.schedule.candidates.size(), 1u);
            EXPECT_EQ(fluid.schedule.candidates[0].cost, 300u);
            EXPECT_EQ(fluid.step.due, std::vector<ChunkPos>{ChunkPos{}});
        }
    }
    {  // A spring and no active cell cost 1024.
        sf::FluidSim fluid;
        stored(fluid, {0, 0, 0}, 0);
        sf::update_device(fluid.devices, sf::DeviceKind::Spring, {5, 5, 5}, true, fluid.cells);
        sf::schedule_fluid_work(schedule_of(fluid), NO_REGIONS, LEVEL_ZERO);
        ASSERT_EQ(fluid.schedule.candidates.size(), 1u);
        EXPECT_EQ(fluid.schedule.candidates[0].cost, 1024u);
    }
    {  // Three neighbours idle beyond 64 ticks add 384; one idle for exactly 64 adds nothing.
        sf::FluidSim fluid;
        stored(fluid, {0, 0, 0}, 1);
        const std::array<ChunkPos, 4> around{{{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
        for (const ChunkPos k : around) stored(fluid, k, 0);
        for (std::size_t i = 0; i < 3; ++i) fluid.cells.find_chunk(around[i])->idle_ticks = 64;
        fluid.cells.find_chunk(around[3])->idle_ticks = 63;
        sf::schedule_fluid_work(schedule_of(fluid), NO_REGIONS, LEVEL_ZERO);
        ASSERT_EQ(fluid.schedule.candidates.size(), 1u);
        EXPECT_EQ(fluid.schedule.candidates[0].cost, 257u + 384u);
    }
    {  // A change of the region labels resets every deficit in the same tick.
        for (const bool change : {false, true}) {
            sf::FluidSim fluid;
            stored(fluid, {0, 0, 0}, 44);
            const std::vector<std::uint32_t> first{0};
            const std::vector<std::uint32_t> second{0, 1};
            sf::schedule_fluid_work(schedule_of(fluid), sf::RegionView{true, 8, first}, LEVEL_ZERO);
            fluid.schedule.drr.labels[0].deficit = -5000;
            sf::schedule_fluid_work(schedule_of(fluid), sf::RegionView{true, 8, change ? second : first}, LEVEL_ZERO);
            EXPECT_EQ(fluid.schedule.drr.labels[0].deficit, (change ? 0 : -5000) + 131072 - 300) << change;
        }
    }
}

TEST(FluidsCompaction, CalmWaterCompactsAtItsSixtyFourthIdleTickAndAnIsolatedEmptyChunkIsFreed) {
    BlockWorld world;
    sf::FluidSim fluid;
    stored(fluid, {0, 0, 0}, 0);
    fluid.cells.find_chunk({0, 0, 0})->make_dense()[0] = 4096;  // resting water, never woken
    fluid.mass.poured = 4096;
    stored(fluid, {5, 0, 0}, 0);  // dry and alone
    for (int t = 1; t <= 64; ++t) {
        sf::fluid_tick(fluid, world, NO_REGIONS, LEVEL_ZERO, nullptr);
        const bool done = t == 64;
        EXPECT_EQ(fluid.cells.find_chunk({0, 0, 0})->store.is_compact(), done) << t;
        EXPECT_EQ(fluid.cells.chunks.contains({5, 0, 0}), !done) << t;
    }
    EXPECT_EQ(fluid.compaction.compacted, 1u);
    EXPECT_EQ(fluid.compaction.freed, 1u);
    EXPECT_EQ(sf::mass_error(fluid), 0);
    // A pour next to it wakes it dense again through the step.
    fluid.cells.find_chunk({0, 0, 0})->wake(0);
    sf::fluid_tick(fluid, world, NO_REGIONS, LEVEL_ZERO, nullptr);
    EXPECT_FALSE(fluid.cells.find_chunk({0, 0, 0})->store.is_compact());
    EXPECT_EQ(fluid.compaction.decoded, 1u);
    EXPECT_EQ(sf::mass_error(fluid), 0);
}

// A drain in the stone face of a chunk: its chunk, stored and calm and empty with dry
// neighbours, is kept through the release at its 64th idle tick, so that the drain goes on
// taking the water later poured against it from the chunk beside.
TEST(FluidsCompaction, AnEmptyCalmChunkHoldingADrainIsKeptAndTheDrainTakesWaterPouredBesideIt) {
    BlockWorld world;
    world.chunks.emplace(ChunkPos{-1, 0, 0}, voxel_core::Chunk(blocks::STONE));
    world.chunks.emplace(ChunkPos{0, 0, 0}, voxel_core::Chunk(blocks::STONE));
    // A trench of five cells along the border, its middle one against the drain's face.
    for (std::int32_t z = 8; z <= 12; ++z) world.set({-1, 10, z}, blocks::AIR);
    sf::FluidSim fluid;
    fluid.cells.ensure_chunk(world, {0, 0, 0});
    const BlockPos drain{0, 10, 10};
    world.set(drain, blocks::DRAIN);
    sf::apply_block_writes(fluid_test::block_writes(fluid), world, std::vector<BlockPos>{drain});
    for (int t = 0; t < 100; ++t) sf::fluid_tick(fluid, world, NO_REGIONS, LEVEL_ZERO, nullptr);
    EXPECT_TRUE(fluid.cells.chunks.contains({0, 0, 0}));
    EXPECT_EQ(fluid.compaction.freed, 0u);
    for (std::int32_t z = 8; z <= 12; ++z) ASSERT_TRUE(sf::pour_water(fluid_test::block_writes(fluid), world, {-1, 10, z}));
    for (int t = 0; t < 400; ++t) sf::fluid_tick(fluid, world, NO_REGIONS, LEVEL_ZERO, nullptr);
    // The cell against it is dry; the other four keep no more than the film too thin to flow.
    EXPECT_EQ(fluid.cells.mass_at({-1, 10, 10}), 0);
    EXPECT_GE(fluid.mass.drained, fluid.mass.poured - 4 * vf::UNIT / 8);
    EXPECT_EQ(sf::mass_error(fluid), 0);
}

TEST(FluidsDevices, RegistryCounts) {
    sf::FluidSim fluid;
    auto& reg = fluid.devices;
    // A spring on the -x face of chunk (2,1,3) reaches (1,1,3) too.
    const BlockPos edge{2 * 32 + 0, 32 + 5, 3 * 32 + 5};
    sf::update_device(reg, sf::DeviceKind::Spring, edge, true, fluid.cells);
    sf::update_device(reg, sf::DeviceKind::Spring, edge, true, fluid.cells);  // twice is once
    EXPECT_EQ(reg.spring_reach, (std::map<ChunkPos, std::uint32_t>{{{1, 1, 3}, 1}, {{2, 1, 3}, 1}}));
    EXPECT_EQ(reg.spring_open, (std::set<ChunkPos>{{1, 1, 3}, {2, 1, 3}}));
    sf::update_device(reg, sf::DeviceKind::Spring, edge, false, fluid.cells);
    EXPECT_TRUE(reg.spring_reach.empty());
    EXPECT_TRUE(reg.spring_open.empty());
    EXPECT_TRUE(reg.device_chunks.empty());
    // A drain replaced by a spring in one edit: the entry survives with the spring only.
    const BlockPos mid{16, 16, 16};
    sf::update_devices_for_edit(fluid.devices, fluid.cells, mid, blocks::AIR, blocks::DRAIN);
    EXPECT_TRUE(reg.spring_reach.empty());
    sf::update_devices_for_edit(fluid.devices, fluid.cells, mid, blocks::DRAIN, blocks::SPRING);
    EXPECT_TRUE(reg.drains.empty());
    EXPECT_EQ(reg.springs.size(), 1u);
    EXPECT_EQ(reg.spring_reach, (std::map<ChunkPos, std::uint32_t>{{{0, 0, 0}, 1}}));
    ASSERT_EQ(reg.device_chunks.size(), 1u);
    EXPECT_TRUE(reg.device_chunks.begin()->second.drains.empty());
    sf::update_device(reg, sf::DeviceKind::Drain, {99, 0, 0}, false, fluid.cells);  // unknown: no-op
}

TEST(FluidsLookups, LevelsAndCurrents) {
    sf::FluidSim fluid;
    server::world::World world(1, voxel_core::worldgen::WorldgenKind::Flat, nullptr);
    auto levels = std::make_unique<sf::LevelBytes>();
    (*levels)[0] = vf::fluid_level(100);   // a trace
    (*levels)[1] = vf::fluid_level(256);
    (*levels)[2] = vf::fluid_level(5000);
    fluid.wire.level_memory[{-1, 0, 0}] = std::move(levels);
    const std::int32_t x0 = -32;  // chunk -1 by floor division
    EXPECT_EQ(sf::fluid_level_at(fluid.wire, world, {x0, 0, 0}).level, 0);
    EXPECT_EQ(sf::fluid_level_at(fluid.wire, world, {x0 + 1, 0, 0}).level, 1);
    EXPECT_EQ(sf::fluid_level_at(fluid.wire, world, {x0 + 2, 0, 0}).level, 15);
    EXPECT_EQ(sf::fluid_level_at(fluid.wire, world, {5, 5, 5}), sf::LevelAndCurrent{});  // not loaded
    using V = std::pair<float, float>;
    EXPECT_EQ(sf::current_vector(0x48), V(0.0f, 2.0f));
    EXPECT_EQ(sf::current_vector(0x08), V(2.0f, 0.0f));
    EXPECT_EQ(sf::current_vector(0x88), V(-2.0f, 0.0f));
    EXPECT_EQ(sf::current_vector(0), V(0.0f, 0.0f));
}

// Generated water the fluid world does not hold reads through the chunk's edit marks: an edit
// dries only the cell it wrote, and a chunk whose edits are unknown (saved before the marks were
// kept) reads dry throughout.
TEST(FluidsLookups, GeneratedWaterReadsThroughTheEditMarks) {
    // The flat-river world's lake: centre (128, 64), radius 24, surface at y = 71.
    server::world::World world = server_test::flat_river_world(1, {3, 2, 1}, {4, 2, 2});
    const sf::FluidSim fluid;
    const BlockPos lake{128, 70, 64}, edited{130, 70, 64}, dry_land{128, 90, 64};
    const auto level = [&](BlockPos p) { return sf::fluid_level_at(fluid.wire, world, p).level; };
    ASSERT_EQ(level(lake), 15);
    ASSERT_EQ(level(edited), 15);
    EXPECT_EQ(level(dry_land), 0);

    ASSERT_TRUE(world.set_block(edited, blocks::STONE));
    ASSERT_TRUE(world.set_block(edited, blocks::AIR));
    const auto& entry = *world.chunk_at(voxel_core::chunk_pos_of(lake));
    EXPECT_EQ(entry.edit_marks.kind(), voxel_core::EditMarks::Kind::Cells);
    EXPECT_TRUE(entry.edited);
    EXPECT_EQ(level(lake), 15) << "an untouched cell of an edited chunk keeps its generated water";
    EXPECT_EQ(level(edited), 0) << "the written cell reads dry";

    world.chunks.at(voxel_core::chunk_pos_of(lake)).edit_marks = voxel_core::EditMarks::all();
    EXPECT_EQ(level(lake), 0);
}

// What fire and ignition read in the running app: the fluid world's levels where it publishes
// them, else the untouched generated water; nothing without a chunk world.
TEST(FluidsLookups, TheAppsWaterLevelReadsTheFluidWorldElseTheGeneratedWater) {
    const BlockPos lake{128, 70, 64}, shore{128, 90, 64};
    engine::World app;
    EXPECT_EQ(sf::fluid_water_level(app, lake), 0);
    app.insert_resource(server_test::flat_river_world(1, {4, 2, 2}, {4, 2, 2}));
    EXPECT_EQ(sf::fluid_water_level(app, lake), 15) << "generated water, no fluid world";
    EXPECT_EQ(sf::fluid_water_level(app, shore), 0);
    app.insert_resource(sf::FluidSim{});
    auto levels = std::make_unique<sf::LevelBytes>();
    (*levels)[voxel_core::cell_index(voxel_core::local_pos_of(lake))] = vf::fluid_level(2000);
    app.resource_mut<sf::FluidSim>().wire.level_memory[voxel_core::chunk_pos_of(lake)] = std::move(levels);
    EXPECT_EQ(sf::fluid_water_level(app, lake), 7) << "the published level wins";
}

// What a blast reads: the fluid world's mass where it holds the chunk, else the generated
// water's, which grows by 82 a cell of depth.
TEST(FluidsLookups, TheCellsMassReadsTheFluidWorldElseTheGeneratedWater) {
    const BlockPos lake{128, 70, 64}, below{128, 69, 64}, shore{128, 90, 64};
    const auto world = server_test::flat_river_world(1, {4, 2, 2}, {4, 2, 2});
    const std::uint16_t m = sf::fluid_mass_in(nullptr, world, lake);
    EXPECT_GE(m, vf::UNIT) << "generated water, no fluid world";
    EXPECT_EQ(sf::fluid_mass_in(nullptr, world, below), m + 82);
    EXPECT_EQ(sf::fluid_mass_in(nullptr, world, shore), 0);
    sf::FluidSim fluid;
    EXPECT_EQ(sf::fluid_mass_in(&fluid, world, lake), m) << "a fluid world without the chunk";
    fluid.cells.insert_chunk(voxel_core::chunk_pos_of(lake), vf::SolidMask::empty());
    fluid.cells.set_mass_at(lake, 1000);
    EXPECT_EQ(sf::fluid_mass_in(&fluid, world, lake), 1000) << "the fluid world's cells win";
    EXPECT_EQ(sf::fluid_mass_in(&fluid, world, below), 0);
}

// Decodes what a client was sent into its own grids.
void receive(std::map<ChunkPos, vf::LevelGrid>& grids, const std::vector<game::protocol::world_msg::FluidFrame>& frames) {
    for (const auto& f : frames) ASSERT_TRUE(vf::fluid_levels_receive(f.levels, f.full, grids[f.pos]).has_value());
}

TEST(FluidsWire, FullFrameAfterTheChunkThenDeltasAndAMissedDeltaComesBackWhole) {
    PitScenario s;
    voxel_core::ChunkPosSet known;
    known.insert({0, 0, 0});
    sf::FluidSession a;
    sf::FluidSession poor;
    std::map<ChunkPos, vf::LevelGrid> ga;
    std::map<ChunkPos, vf::LevelGrid> gp;
    std::vector<game::protocol::world_msg::FluidFrame> out;
    for (int window = 0; window < 40; ++window) {
        s.ticks(2, nullptr);
        sf::build_level_frames(s.fluid.wire, s.fluid.cells, s.fluid.sea_chunks, s.fluid.generated_chunks, nullptr);
        out.clear();
        sf::fluid_frames_for_client(a, known, 1, {}, s.fluid.wire, out);
        receive(ga, out);
        out.clear();
        poor.fluid_budget = window % 3 == 0 ? -100000 : sf::FLUID_BUDGET_CAP;  // misses every third window
        sf::fluid_frames_for_client(poor, known, 1, {}, s.fluid.wire, out);
        if (window % 3 == 0) {
            EXPECT_TRUE(out.empty());
        }
        receive(gp, out);
    }
    EXPECT_LE(a.full_fluid_frames, 1u);  // at most the one after the chunk became known
    EXPECT_GT(a.delta_frames, 5u);
    EXPECT_GT(poor.full_fluid_frames, 0u);
    const auto& mem = *s.fluid.wire.level_memory.at({0, 0, 0});
    EXPECT_TRUE(std::equal(mem.begin(), mem.end(), ga[{0, 0, 0}].begin()));
    EXPECT_TRUE(std::equal(mem.begin(), mem.end(), gp[{0, 0, 0}].begin()));
    // A client that learns of the chunk now gets one full frame of it.
    sf::FluidSession late;
    std::map<ChunkPos, vf::LevelGrid> gl;
    out.clear();
    sf::fluid_frames_for_client(late, known, 1, {}, s.fluid.wire, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].full);
    receive(gl, out);
    EXPECT_TRUE(std::equal(mem.begin(), mem.end(), gl[{0, 0, 0}].begin()));

    // The chunk's frame sent to `a` again drops its levels on the client: the next frame is
    // whole, so the client's grid starts from the levels and not from nothing; a chunk frame of
    // a chunk without published water changes nothing.
    const std::vector<ChunkPos> framed{{0, 0, 0}, {5, 0, 5}};
    sf::refresh_framed_chunks(a, framed, s.fluid.wire);
    EXPECT_EQ(a.fluid_dirty, (std::set<ChunkPos>{{0, 0, 0}}));
    ga.clear();
    s.ticks(2, nullptr);
    sf::build_level_frames(s.fluid.wire, s.fluid.cells, s.fluid.sea_chunks, s.fluid.generated_chunks, nullptr);
    out.clear();
    sf::fluid_frames_for_client(a, known, 1, {}, s.fluid.wire, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].full);
    receive(ga, out);
    const auto& now = *s.fluid.wire.level_memory.at({0, 0, 0});
    EXPECT_TRUE(std::equal(now.begin(), now.end(), ga[{0, 0, 0}].begin()));
}

// A memory of no water stands for the chunk's water only where a chunk set keeps the chunk in
// cells; elsewhere the chunk's next look drops it though it has nothing to send, so that its
// generated water is what is read and sent again.
TEST(FluidsWire, AMemoryOfNoWaterGoesAtTheChunksNextLookUnlessASetKeepsIt) {
    struct Case {
        const char* name;
        bool sea;
        bool generated;
        bool in_cells;
        bool kept;
    };
    const ChunkPos k{2, 0, 3};
    for (const Case c : {Case{"unloaded, in neither set", false, false, false, false},
                         Case{"dry cells, in neither set", false, false, true, false},
                         Case{"a sea chunk", true, false, true, true},
                         Case{"a generated chunk", false, true, true, true}}) {
        sf::FluidSim fluid;
        if (c.in_cells) fluid.cells.insert_chunk(k, vf::SolidMask::empty());
        if (c.sea) fluid.sea_chunks.insert(k);
        if (c.generated) fluid.generated_chunks.insert(k);
        fluid.wire.level_memory.emplace(k, std::make_unique<sf::LevelBytes>());
        sf::mark_chunk_changed(fluid.wire, k);
        sf::build_level_frames(fluid.wire, fluid.cells, fluid.sea_chunks, fluid.generated_chunks, nullptr);
        EXPECT_TRUE(fluid.wire.level_frames.empty()) << c.name << ": nothing to send";
        EXPECT_EQ(fluid.wire.level_memory.contains(k), c.kept) << c.name;
    }
}

// 40 chunks of random water (empty cells, films and masses up to 65535), changed over eight
// windows so that frames come and go and reuse each other's memory: built on a pool or on the
// calling thread, the memory holds fluid_level of each cell and the deltas applied in turn reach
// it exactly.
TEST(FluidsWire, LevelFramesOnThePoolFollowTheStoreExactly) {
    engine::TaskPool pool("fluid-test", 4);
    for (engine::TaskPool* p : {static_cast<engine::TaskPool*>(nullptr), &pool}) {
        sf::FluidSim fluid;
        std::mt19937 rng(3);
        std::vector<ChunkPos> keys;
        for (std::int32_t i = 0; i < 40; ++i) keys.push_back({i % 8, 0, i / 8});
        for (const ChunkPos k : keys) fluid.cells.insert_chunk(k, vf::SolidMask::empty());
        std::map<ChunkPos, vf::LevelGrid> client;
        for (std::uint32_t window = 0; window < 8; ++window) {
            for (std::size_t i = 0; i < keys.size(); ++i) {
                if (window > 0 && rng() % 3 == 0) continue;
                const auto cells = fluid.cells.find_chunk(keys[i])->make_dense();
                for (std::uint32_t c = 0; c < 4096; ++c) {
                    const std::uint32_t at = (c * 8 + window) % voxel_core::CHUNK_CELLS;
                    const std::uint32_t kind = rng() % 4;
                    cells[at] = static_cast<std::uint16_t>(kind == 0 ? 0 : (kind == 1 ? rng() % 300 : rng() % 65536));
                }
                if (window == 0) cells[i] = static_cast<std::uint16_t>(65535 - i);
                sf::mark_chunk_changed(fluid.wire, keys[i]);
            }
            sf::build_level_frames(fluid.wire, fluid.cells, fluid.sea_chunks, fluid.generated_chunks, p);
            for (const auto& [k, frame] : fluid.wire.level_frames) {
                ASSERT_TRUE(vf::fluid_levels_receive(frame, false, client[k]).has_value());
            }
        }
        for (const ChunkPos k : keys) {
            const vf::FluidChunk& c = *fluid.cells.find_chunk(k);
            const sf::LevelBytes& mem = *fluid.wire.level_memory.at(k);
            for (std::uint32_t i = 0; i < voxel_core::CHUNK_CELLS; ++i) {
                ASSERT_EQ(mem[i], vf::fluid_level(c.mass(i))) << i;
                ASSERT_EQ(client[k][i], mem[i]) << i;
            }
        }
    }
}

}  // namespace

namespace {

TEST(FluidsSaves, LoadedCellsWakeTheirWetCellsAndSnapshotsShareACompactStore) {
    for (const bool skip_wake : {false, true}) {
        sf::FluidSim fluid;
        std::vector<std::uint16_t> cells(voxel_core::CHUNK_CELLS, 0);
        cells[7] = 100;
        cells[40] = 4096;
        cells[2000] = 300;
        sf::install_loaded_fluid(fluid.cells, fluid.mass, fluid.wire, {1, 0, 0}, vf::SolidMask::empty(), cells, skip_wake);
        EXPECT_EQ(fluid.mass.poured, 4496u);
        const vf::FluidChunk& c = *fluid.cells.find_chunk({1, 0, 0});
        EXPECT_EQ(c.activity ? c.activity->active_count : 0u, skip_wake ? 0u : 3u);
        EXPECT_EQ(fluid.wire.changed_rows.at({1, 0, 0})[31], ~0u);
        EXPECT_EQ(sf::mass_error(fluid), 0);
    }
    sf::FluidSim fluid;
    std::vector<std::uint16_t> cells(voxel_core::CHUNK_CELLS, 0);
    cells[5] = 4096;
    sf::install_loaded_fluid(fluid.cells, fluid.mass, fluid.wire, {0, 0, 0}, vf::SolidMask::empty(), cells, true);
    using Dense = std::shared_ptr<const std::vector<std::uint16_t>>;
    using Compact = std::shared_ptr<const voxel_core::Mode2Payload>;
    const voxel_core::RegionCells dense = sf::fluid_chunk_to_save(fluid.cells, {0, 0, 0});
    ASSERT_TRUE(std::holds_alternative<Dense>(dense));
    EXPECT_EQ(*std::get<Dense>(dense), cells);
    vf::FluidChunk& c = *fluid.cells.find_chunk({0, 0, 0});
    c.store.compact = std::make_shared<const voxel_core::Mode2Payload>(*voxel_core::mode2_encode(c.store.dense));
    c.store.dense.clear();
    const voxel_core::RegionCells compact = sf::fluid_chunk_to_save(fluid.cells, {0, 0, 0});
    ASSERT_TRUE(std::holds_alternative<Compact>(compact));
    EXPECT_EQ(std::get<Compact>(compact), c.store.compact);  // shared, not copied
    fluid.cells.insert_chunk({3, 0, 0}, vf::SolidMask::empty());
    EXPECT_EQ(sf::fluid_chunk_to_save(fluid.cells, {3, 0, 0}).index(), 0u);  // dry: nothing to store
    EXPECT_EQ(sf::fluid_chunk_to_save(fluid.cells, {9, 0, 0}).index(), 0u);  // not stored
}

}  // namespace

}  // namespace server_fluids_step_test
