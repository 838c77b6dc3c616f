// The fluid prepare pass: face links and the openings they find, spills, generated openings within
// the shared budget, woken chunks, devices beyond the radius and the pass's time accounts.
#include <gtest/gtest.h>

#include <map>

#include "server/fluids/cells/devices.hpp"
#include "server/fluids/prepare.hpp"
#include "server/fluids/step.hpp"
#include "voxel_core/mode2.hpp"

namespace server_fluids_prepare_test {

namespace {

namespace sf = server::fluids;
namespace vf = voxel_core::fluid;
namespace wg = voxel_core::worldgen;
using voxel_core::BlockPos;
using voxel_core::ChunkPos;

// A key absent from the World's map stands for a chunk that is not loaded, so there is no
// enumerator for that. Air and Stone are loaded but carry no generated water.
enum class Kind { Air, Stone, Sea, Lake, River };

constexpr wg::ReachId RIVER_PIECE{3, 0, 7};

// Loaded chunks of air or stone, sea chunks whose generated water fills heights 0..30, lake
// chunks, and river chunks whose piece holds water in the row z = 0 of each chunk only.
class World : public vf::FluidWorldChunks {
public:
    // The water tables are built once and shared by every chunk of a kind. A test picks what a
    // chunk is with put, and the answers below follow from the kind alone.
    World() {
        sea_.water.bottom.fill(0);
        sea_.water.cy = 1;
        sea_.all_sea = true;
        lake_.water.cy = 1;
        river_.water.cy = 1;
        // The same piece is listed here for the chunk and below in the table; the two lists must
        // agree, or a river chunk would name a piece its table does not hold.
        river_.water.pieces.push_back({RIVER_PIECE, 0});
        river_table_.pieces.push_back(RIVER_PIECE);
        river_table_.piece_of.emplace();
        river_table_.piece_of->fill(0);
        // The first 32 entries are the row z = 0, with x running fastest. Since 0 was filled in as
        // "no piece", the value 1 stands for the piece at index 0. Level 40 lies in chunk height
        // 1, which spans 32..63, and is the height of the cells the opening test uses.
        for (std::size_t x = 0; x < 32; ++x) {
            (*river_table_.piece_of)[x] = 1;
            river_table_.level[x] = 40;
        }
    }
    void put(ChunkPos k, Kind kind) { kinds_[k] = kind; }
    // Forgetting the key is how a test unloads a chunk: world_chunk returns null for it from then
    // on.
    void drop(ChunkPos k) { kinds_.erase(k); }
    // Null means not loaded. Sea, lake and river chunks return the air chunk, because their water
    // is told only through generated_water_of. The pointer aims at a member, so it is good only as
    // long as this World lives.
    const voxel_core::Chunk* world_chunk(ChunkPos key) const override {
        const auto it = kinds_.find(key);
        if (it == kinds_.end()) return nullptr;
        return it->second == Kind::Stone ? &stone_ : &air_;
    }
    // Gives nullopt both for a chunk that is not loaded and for a dry one; world_chunk tells the
    // two apart. The entry points into this World, and one entry serves every key of its kind, so
    // cy stays 1 even for a lake chunk put at height 2.
    std::optional<wg::FluidWaterView::Entry> generated_water_of(ChunkPos key) const override {
        const auto it = kinds_.find(key);
        if (it == kinds_.end()) return std::nullopt;
        switch (it->second) {
            case Kind::Sea: return wg::FluidWaterView::Entry{&sea_.water, &table_};
            case Kind::Lake: return wg::FluidWaterView::Entry{&lake_.water, &table_};
            case Kind::River: return wg::FluidWaterView::Entry{&river_.water, &river_table_};
            default: return std::nullopt;
        }
    }
    bool sea_flag(ChunkPos key) const override {
        const auto it = kinds_.find(key);
        return it != kinds_.end() && it->second == Kind::Sea;
    }

private:
    std::map<ChunkPos, Kind> kinds_;
    voxel_core::Chunk air_{voxel_core::blocks::AIR};
    voxel_core::Chunk stone_{voxel_core::blocks::STONE};
    wg::ChunkWater sea_;
    wg::ChunkWater lake_;
    wg::ChunkWater river_;
    wg::WaterTable table_;
    wg::WaterTable river_table_;
};

// At chunk height 1, the same as the cy of the generated water above, so its neighbours at +x meet
// that water at matching heights.
constexpr ChunkPos C{0, 1, 0};
// The level grows with the distance from x = 0: chunk (4, 1, 0) gets 4 and chunk (-1, 0, 0) gets
// 1. The tests lean on this twice, for the order in which openings are served and for which chunks
// lie beyond a radius.
const sf::SimLevelOf level_of = [](ChunkPos k) { return sf::SimLevel{static_cast<std::uint32_t>(std::abs(k.x)), 0}; };

// A view onto the sim's own state, not a snapshot: the tests call a pass through it and then read
// the results from fluid.prepare and fluid.openings.
sf::LinkView links_of(sf::FluidSim& fluid) {
    return {fluid.cells, fluid.sea_chunks, fluid.generated_chunks, fluid.prepare, fluid.openings};
}
// Must stay above NO_REGIONS, which is built from it: objects at namespace scope in one file are
// initialised in the order they are written.
const std::vector<std::uint32_t> ONE_LABEL{0};
const sf::RegionView NO_REGIONS{false, 0, ONE_LABEL};

// A fluid chunk of air with one full cell at local (x, y, z).
void wet_chunk(sf::FluidSim& fluid, ChunkPos key, std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    // The chunk has to be inserted before the lookup, whose result is dereferenced unchecked. The
    // cell is written straight into the store, so the sim is not told of a change.
    fluid.cells.insert_chunk(key, vf::SolidMask::empty());
    fluid.cells.find_chunk(key)->store.dense[voxel_core::cell_index(x, y, z)] = vf::UNIT;
}

// One full cell sits at the +x face and only the neighbour behind that face varies. A face ends in
// one of four ways: settled, an open candidate, a generated opening, or left waiting because the
// neighbour is not loaded.
TEST(FluidsFaceLinks, EachNeighbourKindDecidesWhetherTheFaceIsSettled) {
    struct Case {
        const char* name;
        std::optional<Kind> neighbour;  // none: not loaded
        std::uint32_t y;                // height of the water at the +x face
        bool settled;
        bool candidate;
        bool opening;
    };
    // The two sea cases straddle the top of the generated water at height 30. Water at 31 meets an
    // empty cell of the sea chunk, so that chunk has to open; water at 5 meets water, and the face
    // settles.
    for (const Case c : {Case{"air", Kind::Air, 5, false, true, false}, Case{"stone", Kind::Stone, 5, true, false, false},
                         Case{"not loaded", std::nullopt, 5, false, false, false},
                         Case{"sea above its water", Kind::Sea, 31, false, false, true},
                         Case{"sea at its water", Kind::Sea, 5, true, false, false}}) {
        World world;
        world.put(C, Kind::Air);
        if (c.neighbour) world.put({1, 1, 0}, *c.neighbour);
        sf::FluidSim fluid;
        wet_chunk(fluid, C, 31, c.y, 7);
        sf::face_links(links_of(fluid), fluid.bodies.ghost_faces_pending, world, NO_REGIONS, level_of);
        // Bit 0 of the link mask is the +x face; a set bit means settled.
        EXPECT_EQ((fluid.prepare.link_masks.at(C) & 1u) != 0, c.settled) << c.name;
        EXPECT_EQ(fluid.openings.open_candidates.size(), c.candidate ? 1u : 0u) << c.name;
        // An assertion rather than an expectation, because the block below reads element 0.
        ASSERT_EQ(fluid.prepare.generated_openings.size(), c.opening ? 1u : 0u) << c.name;
        if (c.opening) {
            EXPECT_EQ(fluid.prepare.generated_openings[0].key, (ChunkPos{1, 1, 0})) << c.name;
            EXPECT_FALSE(fluid.prepare.generated_openings[0].cell.has_value()) << "sea openings carry no cell";
        }
    }
}

TEST(FluidsFaceLinks, ASettledFaceIsLookedAtAgainWhenTheChunkChangesOrANeighbourUnloads) {
    World world;
    world.put(C, Kind::Air);
    world.put({1, 1, 0}, Kind::Air);
    sf::FluidSim fluid;
    wet_chunk(fluid, C, 3, 5, 7);  // far from every face
    sf::face_links(links_of(fluid), fluid.bodies.ghost_faces_pending, world, NO_REGIONS, level_of);
    // The whole mask is compared, not just bit 0: the other five neighbours were not put into the
    // world, so their bits must stay clear.
    EXPECT_EQ(fluid.prepare.link_masks.at(C), 1u) << "a dry face settles, faces towards unloaded chunks wait";
    EXPECT_TRUE(fluid.openings.open_candidates.empty());

    // The water reaches the face: the chunk's changed cells unsettle its faces.
    fluid.cells.find_chunk(C)->store.dense[voxel_core::cell_index(31, 5, 7)] = vf::UNIT;
    sf::face_links(links_of(fluid), fluid.bodies.ghost_faces_pending, world, NO_REGIONS, level_of);
    EXPECT_TRUE(fluid.openings.open_candidates.empty()) << "an unchanged chunk is not looked at";
    // The direct write to the store left no trace in changed_keys, so the test lists the chunk by
    // hand. Without this entry the settled bit would keep the face from being examined, as the
    // step before shows.
    fluid.cells.changed_keys = {C};
    sf::face_links(links_of(fluid), fluid.bodies.ghost_faces_pending, world, NO_REGIONS, level_of);
    EXPECT_EQ(fluid.openings.open_candidates, (std::vector<ChunkPos>{{1, 1, 0}}));

    // The neighbour opens and settles the face; its unload unsettles it again.
    fluid.openings.open_candidates.clear();
    // Emptied so that the next pass finds C through its unsettled face and not as a changed chunk.
    fluid.cells.changed_keys.clear();
    fluid.cells.insert_chunk({1, 1, 0}, vf::SolidMask::empty());
    sf::face_links(links_of(fluid), fluid.bodies.ghost_faces_pending, world, NO_REGIONS, level_of);
    // The face is wet and still settles, because there is now a fluid chunk on both sides of it.
    EXPECT_EQ(fluid.prepare.link_masks.at(C), 1u);
    world.drop({1, 1, 0});
    // The neighbour is gone from the world but still in the sim. Removing it must also drop its
    // own mask and clear the bit that C holds towards it, which takes C from 1 to 0; a bit left
    // set would hide the neighbour when it loads again.
    sf::unload_missing_chunks(fluid, world);
    EXPECT_FALSE(fluid.cells.chunks.contains({1, 1, 0}));
    EXPECT_FALSE(fluid.prepare.link_masks.contains({1, 1, 0}));
    EXPECT_EQ(fluid.prepare.link_masks.at(C), 0u);
}

// Water from a flood chunk bypasses the candidate list: face_links leaves open_candidates empty
// and open_immediate does the opening.
TEST(FluidsFaceLinks, FloodChunksOpenTheirNeighboursAtOnce) {
    World world;
    world.put(C, Kind::Air);
    for (std::int32_t x = 1; x <= 9; ++x) world.put({x, 1, 0}, Kind::Air);
    sf::FluidSim fluid;
    for (std::int32_t x = 0; x <= 8; ++x) {
        wet_chunk(fluid, {x, 1, 0}, 31, 5, 7);
        fluid.prepare.flood_chunks.insert({x, 1, 0});
    }
    // Closes chunks 1 and 5 again, each of which lies at the wet +x face of a flood chunk, 0 and
    // 4. Chunk 9 was not opened at all and is reached from chunk 8.
    fluid.cells.chunks.erase({1, 1, 0});
    fluid.cells.chunks.erase({5, 1, 0});
    fluid.prepare.flood_chunks.insert({5, 1, 0});  // a flood chunk still closed
    sf::face_links(links_of(fluid), fluid.bodies.ghost_faces_pending, world, NO_REGIONS, level_of);
    EXPECT_TRUE(fluid.openings.open_candidates.empty());
    sf::open_immediate(fluid.cells, fluid.prepare, world);
    EXPECT_TRUE(fluid.cells.chunks.contains({1, 1, 0}));
    EXPECT_TRUE(fluid.cells.chunks.contains({5, 1, 0}));
    EXPECT_TRUE(fluid.cells.chunks.contains({9, 1, 0}));
    EXPECT_FALSE(fluid.prepare.flood_chunks.contains({5, 1, 0})) << "an opened flood chunk leaves the set";
}

// Nine different sea chunks ask to open against a budget of 8, from which each held grant takes
// one. With 3 grants, 5 chunks open and 9 - 5 = 4 are deferred.
TEST(FluidsGeneratedOpenings, SeaOpeningsShareWhatTheGrantsLeaveOfTheBudget) {
    struct Case {
        std::uint64_t grants;
        std::size_t opened;
    };
    for (const Case c : {Case{0, 8}, Case{3, 5}, Case{8, 0}}) {
        World world;
        sf::FluidSim fluid;
        for (std::uint64_t id = 0; id < c.grants; ++id) fluid.openings.held_grants.push_back(id);
        // Queued from the farthest to the nearest, so the order checked below can only come from
        // sorting by level.
        for (std::int32_t x = 9; x >= 1; --x) fluid.prepare.generated_openings.push_back({0, {x, 1, 0}, std::nullopt});
        fluid.prepare.generated_openings.push_back({0, {4, 1, 0}, std::nullopt});  // found twice
        std::vector<ChunkPos> opened;
        // The opener itself pays from the budget. If it did not, the pass would not see the budget
        // shrink towards the share kept for the grants.
        const sf::ChunkOpener open = [&](ChunkPos k, std::optional<BlockPos>) {
            opened.push_back(k);
            --fluid.openings.budget;  // a sea opening
            return true;
        };
        sf::open_generated(links_of(fluid), fluid.rivers, world, NO_REGIONS, level_of, open);
        ASSERT_EQ(opened.size(), c.opened) << c.grants;
        // Nearest first: chunk 1, then 2, and so on. The second entry for chunk 4 must not appear
        // here, nor add to the deferred count, which is taken from 9 and not from 10.
        for (std::size_t i = 0; i < opened.size(); ++i) EXPECT_EQ(opened[i].x, static_cast<std::int32_t>(i + 1));
        EXPECT_EQ(fluid.openings.deferred_count, 9 - c.opened) << c.grants;
        // The list is emptied even when some of its openings were deferred.
        EXPECT_TRUE(fluid.prepare.generated_openings.empty());
    }
}

// An opening at a cell of lake or river water: a lake chunk opens, and the lake chunk above it
// with it; a river chunk opens as the group of its pieces only where one of them holds water in
// the cell's column, and elsewhere nothing opens.
TEST(FluidsGeneratedOpenings, CellOpeningsOpenLakeChunksAndRiverChunksWhereTheirPiecesHoldWater) {
    constexpr ChunkPos LAKE{2, 1, 0};
    constexpr ChunkPos RIVER{3, 1, 0};
    struct Case {
        const char* name;
        ChunkPos key;
        BlockPos cell;
        std::vector<ChunkPos> opened;
        std::uint64_t river;
        std::uint64_t held;
    };
    // The cells are world positions: x = 64 is the first column of chunk 2 and x = 96 that of
    // chunk 3, and y = 40 lies in chunk height 1. The two river cases differ only in z, where 0 is
    // in the row of the piece and 5 is outside it.
    const Case cases[] = {
        {"lake", LAKE, {64, 40, 5}, {LAKE, {2, 2, 0}}, 0, 0},
        {"at the river piece", RIVER, {96, 40, 0}, {RIVER}, 1, 0},
        {"beside the river piece", RIVER, {96, 40, 5}, {}, 0, 1},
    };
    for (const Case& c : cases) {
        World world;
        world.put(LAKE, Kind::Lake);
        world.put({2, 2, 0}, Kind::Lake);
        world.put({2, 0, 0}, Kind::Stone);
        world.put(RIVER, Kind::River);
        // Loaded as river too, yet the expected list names only the lower chunk: unlike the lake,
        // the river chunk above does not open along with it.
        world.put({3, 2, 0}, Kind::River);
        sf::FluidSim fluid;
        fluid.prepare.generated_openings.push_back({0, c.key, c.cell});
        std::vector<ChunkPos> opened;
        // Unlike the sea opener of the test above, this one puts the chunk into the sim and marks
        // it as generated, and leaves the budget alone.
        const sf::ChunkOpener open = [&](ChunkPos k, std::optional<BlockPos>) {
            opened.push_back(k);
            fluid.generated_chunks.insert(k);
            fluid.cells.insert_chunk(k, vf::SolidMask::empty());
            return true;
        };
        sf::open_generated(links_of(fluid), fluid.rivers, world, NO_REGIONS, level_of, open);
        EXPECT_EQ(opened, c.opened) << c.name;
        EXPECT_EQ(fluid.prepare.generated_river, c.river) << c.name;
        // An opening with no piece in its column counts as held and not as deferred, so
        // deferred_count stays 0 in all three cases.
        EXPECT_EQ(fluid.prepare.generated_held, c.held) << c.name;
        EXPECT_EQ(fluid.openings.deferred_count, 0u) << c.name;
    }
}

// Four requests, one for each outcome: chunk 0 is open, chunk 1 is open and generated, chunk 2 is
// closed but deferred, and chunk 3 is closed with nothing pending.
TEST(FluidsSpills, ASpillIsWokenWhenItsChunkOpenedKeptWhileDeferredElseDropped) {
    sf::FluidSim fluid;
    fluid.cells.insert_chunk({0, 0, 0}, vf::SolidMask::empty());
    fluid.cells.insert_chunk({1, 0, 0}, vf::SolidMask::empty());
    fluid.generated_chunks.insert({1, 0, 0});
    fluid.openings.deferred_keys.insert({2, 0, 0});
    // Each request pairs a chunk with a world cell inside it: x = 36, 68 and 100 fall in chunks 1,
    // 2 and 3.
    fluid.openings.spill_requests = {{{0, 0, 0}, {4, 4, 4}}, {{1, 0, 0}, {36, 4, 4}}, {{2, 0, 0}, {68, 4, 4}},
                            {{3, 0, 0}, {100, 4, 4}}};
    sf::apply_spill_requests(fluid.openings, fluid.cells, fluid.rivers, fluid.generated_chunks);
    EXPECT_EQ(fluid.openings.spill_requests, (std::set<sf::SpillRequest>{{{2, 0, 0}, {68, 4, 4}}}));
    EXPECT_EQ(fluid.openings.own_column_requests, (std::vector<BlockPos>{{36, 4, 4}})) << "only in a generated chunk";
    const vf::FluidChunk* c = fluid.cells.find_chunk({0, 0, 0});
    // Stops the test here if the spill woke nothing, since the next line dereferences activity.
    ASSERT_TRUE(c->activity);
    EXPECT_GT(c->activity->active_count, 0u);
    EXPECT_FALSE(fluid.cells.find_chunk({1, 0, 0})->activity == nullptr);
}

TEST(FluidsWokenChunks, TheSteppedChunkIsAlwaysResetASealedNeighbourNever) {
    sf::FluidSim fluid;
    const auto payload = std::make_shared<const voxel_core::Mode2Payload>(
        *voxel_core::mode2_encode(std::vector<std::uint16_t>(voxel_core::CHUNK_CELLS, 7)));
    // The idle count of 90 is a marker: a chunk that was reset reads 0 afterwards, one left alone
    // still reads 90. Listing is a separate matter, as only compact chunks are put in the list.
    const auto add = [&](ChunkPos k, bool compact, bool sealed) {
        fluid.cells.insert_chunk(k, vf::SolidMask::empty());
        vf::FluidChunk& c = *fluid.cells.find_chunk(k);
        if (compact) c.store.compact = payload;
        c.sealed = sealed ? 1 : 0;
        c.idle_ticks = 90;
    };
    add({0, 0, 0}, true, true);   // stepped, sealed, compact: listed
    add({1, 0, 0}, true, true);   // sealed neighbour: untouched
    add({-1, 0, 0}, true, false); // neighbour: listed
    add({0, 1, 0}, false, false); // dense neighbour: reset, not listed
    add({5, 0, 0}, true, false);  // not beside a stepped chunk
    fluid.step.due = {{0, 0, 0}};
    std::vector<ChunkPos> woken;
    sf::collect_woken_chunks(fluid.cells, fluid.step, woken);
    // The keys come out in ascending order, not with the stepped chunk first.
    EXPECT_EQ(woken, (std::vector<ChunkPos>{{-1, 0, 0}, {0, 0, 0}}));
    EXPECT_EQ(fluid.cells.find_chunk({0, 0, 0})->idle_ticks, 0u);
    EXPECT_EQ(fluid.cells.find_chunk({1, 0, 0})->idle_ticks, 90u);
    EXPECT_EQ(fluid.cells.find_chunk({0, 1, 0})->idle_ticks, 0u);
    EXPECT_EQ(fluid.cells.find_chunk({5, 0, 0})->idle_ticks, 90u);
    fluid.step.due.clear();
    // The vector still holds the two keys of the first call, so finding it empty shows that the
    // function clears its output before filling it.
    sf::collect_woken_chunks(fluid.cells, fluid.step, woken);
    EXPECT_TRUE(woken.empty());
}

// The spring's own chunk has level 0 and the chunk beside it level 1. With radius 0 that neighbour
// is beyond reach and the spring gives nothing at all, not even to the cells in its own chunk;
// with radius 1 it gives its full rate.
TEST(FluidsSources, ASpringBesideAChunkBeyondTheRadiusWaits) {
    const std::vector<std::uint32_t> labels{0};
    for (const bool far : {false, true}) {
        sf::FluidSim fluid;
        fluid.cells.insert_chunk({0, 0, 0}, vf::SolidMask::empty());
        fluid.cells.insert_chunk({1, 0, 0}, vf::SolidMask::empty());
        const BlockPos spring{31, 5, 5};  // its +x neighbour lies in chunk (1, 0, 0)
        sf::update_device(fluid.devices, sf::DeviceKind::Spring, spring, true, fluid.cells);
        fluid.step.due = {{0, 0, 0}};
        const sf::ChangedCells out{fluid.cells, fluid.wire, fluid.snapshot_stale};
        sf::step_sources_and_sinks(sf::DeviceStepView{fluid.devices, out, fluid.mass, fluid.prepare}, fluid.step.due,
                                   sf::RegionView{true, far ? 0u : 1u, labels}, level_of);
        if (far) {
            EXPECT_EQ(fluid.mass.sourced, 0u);
            EXPECT_TRUE(fluid.prepare.flow_wakes.empty());
        } else {
            EXPECT_EQ(fluid.mass.sourced, static_cast<std::uint64_t>(sf::DEVICE_RATE));
            EXPECT_FALSE(fluid.prepare.flow_wakes.empty());
        }
        // Holds in both runs: the water in the cells is exactly what was booked as sourced.
        EXPECT_EQ(fluid.cells.total_mass(), static_cast<std::int64_t>(fluid.mass.sourced));
    }
}

// The first case borrows: 2 s 100 ns less 200 ns less 1 s is 999999900 ns. In the second the
// nanoseconds of reach and surface carry to a full second and leave zero. In the third they exceed
// the wall time by 1 ns and the result stops at zero.
TEST(FluidsPrepare, PrepareTimeIsTheWallTimeLessReachAndSurfaceTime) {
    struct Case {
        sf::Duration wall, reach, surface, prepare;
    };
    for (const Case c : {Case{{2, 100}, {0, 200}, {1, 0}, {0, 999999900}}, Case{{1, 0}, {0, 600000000}, {0, 400000000}, {}},
                         Case{{1, 0}, {1, 0}, {0, 1}, {}}, Case{{0, 50}, {}, {}, {0, 50}}}) {
        const sf::Duration got = sf::prepare_time_of(c.wall, c.reach, c.surface);
        EXPECT_EQ(got.seconds, c.prepare.seconds);
        EXPECT_EQ(got.nanos, c.prepare.nanos);
    }
}

TEST(FluidsPrepare, AnEmptyFluidWorldRunsEveryPhase) {
    World world;
    sf::FluidSim fluid;
    fluid.tick = 12;
    EXPECT_EQ(sf::fluid_prepare(fluid, world, NO_REGIONS, level_of), 0u);
    EXPECT_EQ(fluid.now, 12u);
    EXPECT_EQ(fluid.openings.budget, sf::OPENING_BUDGET);
    EXPECT_TRUE(fluid.compaction.wake_chunks.empty());
    EXPECT_TRUE(fluid.prepare.link_masks.empty());
    // Without reach work the pass's wall time is prepare time and surface time together.
    const auto ns = [](sf::Duration d) { return d.seconds * 1000000000u + d.nanos; };
    EXPECT_GT(ns(fluid.prepare.wall), 0u);
    EXPECT_EQ(ns(fluid.prepare.time) + ns(fluid.solver.surface_time), ns(fluid.prepare.wall));
    EXPECT_TRUE(fluid.prepare.bridge_stats.quiet_seen);
    // The pass stamps the tick it ran in, 12 as set above, so the very first pass over an empty
    // world already counts as quiet.
    EXPECT_EQ(fluid.prepare.bridge_stats.first_quiet_tick, 12u);
}

// The same limit of eight seen through the whole pass: nine wet chunks each want their own air
// neighbour at +x. The water sits mid-face at z = 16, so it touches no chunk of the row beside it,
// and the stone at -x gives nothing to open.
TEST(FluidsPrepare, NineClosedNeighboursOpenEightATickFromTheFaceLinks) {
    World world;
    sf::FluidSim fluid;
    for (std::int32_t z = 0; z < 9; ++z) {
        world.put({0, 1, z}, Kind::Air);
        world.put({1, 1, z}, Kind::Air);
        world.put({-1, 1, z}, Kind::Stone);
        wet_chunk(fluid, {0, 1, z}, 31, 5, 16);
    }
    (void)sf::fluid_prepare(fluid, world, NO_REGIONS, level_of);
    EXPECT_EQ(fluid.openings.open_stats.opened_tick, 8u);
    // The 9 chunks wetted by the test and the 8 opened in this tick. The ninth neighbour waits for
    // the next pass, which brings the count to 18.
    EXPECT_EQ(fluid.cells.chunks.size(), 17u);
    (void)sf::fluid_prepare(fluid, world, NO_REGIONS, level_of);
    EXPECT_EQ(fluid.cells.chunks.size(), 18u);
    EXPECT_TRUE(fluid.openings.open_wait.empty());
}

}  // namespace

}  // namespace server_fluids_prepare_test
