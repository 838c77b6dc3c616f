// Flame scans over small mirrored worlds of fire, fuel, stone and magma blocks.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "base/tests/waits.hpp"
#include "client/fire/chunk_cells.hpp"
#include "client/fire/clusters.hpp"
#include "client/fire/fire_plugin.hpp"
#include "client/fire/flame_scans.hpp"
#include "client/light/light_plugin.hpp"
#include "client/tests/fire_blocks.hpp"
#include "engine/default_plugins.hpp"
#include "game/mirror/client_world.hpp"
#include "voxel_core/blocks.hpp"

namespace client_fire_flames_test {

using namespace client::fire;
namespace blocks = voxel_core::blocks;
using game::mirror::ChunkEvent;
using game::mirror::ChunkEventKind;

namespace {

using fire_test::Blocks;

using fire_test::loaded_ring;

// Returns a reference into the scan's own list. A caller that passes a temporary scan must copy
// the cell in the same statement, as the enclosed-fire test does; a reference kept past it would
// dangle.
const FlameCell& only_cell(const FlameScan& s) {
    EXPECT_TRUE(s.cells.has_value());
    EXPECT_EQ(s.cells->size(), 1u);
    return s.cells->front();
}

}  // namespace

// Blocks go in out of order, so the expected list shows the sort: {5, 2, 0} is set first but comes
// last, since y outranks z in the cell index, and x decides within a row (1 before 3).
TEST(FindCellsOfKind, AscendingCellIndexFromThePalette) {
    voxel_core::Chunk c;
    // A new chunk is all air: its palette has no fire entry, so the answer is empty, while asking
    // for air returns the whole chunk.
    EXPECT_TRUE(find_cells_of_kind(c, blocks::FIRE).empty());
    EXPECT_EQ(find_cells_of_kind(c, blocks::AIR).size(), voxel_core::CHUNK_CELLS) << "a one-entry palette";
    (void)voxel_core::chunk_set_block(c, voxel_core::LocalPos{5, 2, 0}, blocks::FIRE);
    (void)voxel_core::chunk_set_block(c, voxel_core::LocalPos{1, 1, 9}, blocks::FIRE);
    (void)voxel_core::chunk_set_block(c, voxel_core::LocalPos{0, 1, 9}, blocks::STONE);
    (void)voxel_core::chunk_set_block(c, voxel_core::LocalPos{3, 1, 9}, blocks::FIRE);
    const std::vector<std::array<std::int32_t, 3>> want{{1, 1, 9}, {3, 1, 9}, {5, 2, 0}};
    EXPECT_EQ(find_cells_of_kind(c, blocks::FIRE), want);
}

// Each row puts one fire at (10, 10, 10) among a few neighbours and compares the packed
// surroundings. Bits 0-5 mark fuel faces and bits 6-11 solid faces, both in the order +x, -x, +y,
// -y, +z, -z; bits 12-15 mark the open sides under a roof. Stone below is therefore bit 6 + 3 = 9.
TEST(FlameScan, SurroundingsFuelLeavesAndDrop) {
    struct Row {
        const char* what;
        void (*build)(Blocks&);
        // The mask limits the comparison to the bits a row is about. The leaves and planks row
        // checks the fuel bits alone, and the roof rows stop at bit 15.
        std::uint64_t around_mask, around;
        std::uint8_t fuel, leafy, drop;
    } rows[] = {
        {"open air: drop 5", [](Blocks&) {}, ~0ULL, 0, 0, 0, 5},
        {"on stone", [](Blocks& b) { b.set(10, 9, 10, blocks::STONE); }, ~0ULL, 1ULL << 9, 0, 0, 0},
        {"stone three down: drop 2", [](Blocks& b) { b.set(10, 7, 10, blocks::STONE); }, ~0ULL, 0, 0, 0, 2},
        {"leaves and planks: half leafy",
         [](Blocks& b) {
             // Leaves on +x and planks on -z give fuel 2. One leafy face of two is 255 / 2,
             // rounded down to 127.
             b.set(11, 10, 10, blocks::LEAVES);
             b.set(10, 10, 9, blocks::PLANKS);
         },
         0x3fULL, (1ULL << 0) | (1ULL << 5), 2, 127, 5},
        {"a roof over open sides: the four side bits",
         [](Blocks& b) { b.set(10, 11, 10, blocks::LOG); }, 0xffffULL, (1ULL << 2) | (1ULL << 8) | (0xfULL << 12), 1, 0, 5},
        {"a roof with a wall beside on -x",
         [](Blocks& b) {
             // Stone above sets solid bit 8 and stone on -x sets bit 7. The open sides run +x, -x,
             // +z, -z from bit 12, so the walled -x drops out of 0xf and leaves 0xd.
             b.set(10, 11, 10, blocks::STONE);
             b.set(9, 10, 10, blocks::STONE);
         },
         0xffffULL, (1ULL << 8) | (1ULL << 7) | (0xdULL << 12), 0, 0, 5},
    };
    for (const Row& r : rows) {
        // A new world for each row, so blocks placed by one row cannot reach the next.
        Blocks b = loaded_ring();
        b.set(10, 10, 10, blocks::FIRE);
        r.build(b);
        const FlameScan s = scan_chunk_flames(b.ring({0, 0, 0}), nullptr);
        const FlameCell& c = only_cell(s);
        EXPECT_EQ(c.around & r.around_mask, r.around) << r.what;
        EXPECT_EQ(c.fuel, r.fuel) << r.what;
        EXPECT_EQ(c.leafy, r.leafy) << r.what;
        EXPECT_EQ(c.drop, r.drop) << r.what;
        EXPECT_EQ((c.x), 10);
    }
}

// A fire with no open face of its own is shown in the cell behind its fuel, so the scan looks one
// cell past each fuel face. Here +x leads to a cell with an opening and -x to a sealed pocket, and
// only the first may set its bit in 16-21.
TEST(FlameScan, EnclosedFireSeesThroughItsFuel) {
    Blocks b = loaded_ring();
    b.box({8, 8, 8}, {12, 12, 12}, blocks::STONE);
    b.set(10, 10, 10, blocks::FIRE);
    b.set(11, 10, 10, blocks::PLANKS);  // +x: planks, then the open cell at 12
    b.set(12, 10, 10, blocks::AIR);
    b.set(13, 10, 10, blocks::AIR);     // the far cell opens to +x
    b.set(9, 10, 10, blocks::PLANKS);   // -x: planks, then an enclosed cell at 8
    b.set(8, 10, 10, blocks::AIR);
    // Closes the pocket at x = 8 from the -x side; the box and the planks already cover its other
    // five faces. Without this wall the cell would be open and -x would count as a way through
    // too.
    b.box({7, 9, 9}, {7, 11, 11}, blocks::STONE);
    const FlameCell c = only_cell(scan_chunk_flames(b.ring({0, 0, 0}), nullptr));
    EXPECT_EQ(c.around & 0xfffULL, 0x3ULL | (0x3fULL << 6)) << "two fuel faces, all solid";
    EXPECT_EQ((c.around >> 16) & 0x3fULL, 0x1ULL) << "only +x leads to an open cell; -x ends in an enclosed one";
    // The far cell at 12: solid on -x (the planks), +y, -y, +z, -z; open on +x.
    EXPECT_EQ((c.around >> 22) & 0x3fULL, 0x3eULL);
    // Bits 28-45 hold the far solid faces for -x, +y and -y. They stay zero because none of those
    // directions leads through, although the cell behind -x does have solid faces.
    EXPECT_EQ(c.around >> 28 & ((1ULL << 18) - 1), 0u);
    EXPECT_EQ(c.around >> 48, 0u);

    // Not enclosed (one open face): nothing above bit 15.
    b.set(10, 11, 10, blocks::AIR);
    const FlameCell open = only_cell(scan_chunk_flames(b.ring({0, 0, 0}), nullptr));
    EXPECT_EQ(open.around >> 16, 0u);
}

// Starts from bare blocks instead of the loaded ring, because the missing chunk above is the case
// under test. A top at y 31 needs the chunk overhead to tell whether air lies there, so it is left
// out until that chunk exists.
TEST(FlameScan, MagmaTopsNeedAirAboveInALoadedChunk) {
    Blocks b;
    b.set(4, 31, 4, blocks::MAGMA);   // the chunk above is not loaded
    b.set(5, 30, 4, blocks::MAGMA);   // air above
    b.set(6, 30, 4, blocks::MAGMA);
    b.set(6, 31, 4, blocks::STONE);
    FlameScan s = scan_chunk_flames(b.ring({0, 0, 0}), nullptr);
    EXPECT_FALSE(s.cells.has_value()) << "no fire and no previous list: unchanged";
    EXPECT_EQ(s.magma_tops, (std::vector<std::array<std::int32_t, 3>>{{5, 30, 4}}));
    b.chunk({0, 1, 0});
    s = scan_chunk_flames(b.ring({0, 0, 0}), nullptr);
    EXPECT_EQ(s.magma_tops, (std::vector<std::array<std::int32_t, 3>>{{5, 30, 4}, {4, 31, 4}}));
}

// A scan has three answers: no list when the cells equal the previous ones, a new list when they
// differ, and an empty list when the fire is gone. The last two must stay distinct from the first,
// or burning cells would never be cleared.
TEST(FlameScan, SameCellsAnswerUnchangedAndLostFireAnEmptyList) {
    Blocks b = loaded_ring();
    b.set(1, 1, 1, blocks::FIRE);
    const FlameScan first = scan_chunk_flames(b.ring({0, 0, 0}), nullptr);
    ASSERT_TRUE(first.cells);
    EXPECT_FALSE(scan_chunk_flames(b.ring({0, 0, 0}), &*first.cells).cells.has_value());
    // The fire block itself stays put, but planks below change its surroundings, and those are
    // part of what is compared.
    b.set(1, 0, 1, blocks::PLANKS);
    EXPECT_TRUE(scan_chunk_flames(b.ring({0, 0, 0}), &*first.cells).cells.has_value()) << "a neighbour changed";
    b.set(1, 1, 1, blocks::AIR);
    const FlameScan gone = scan_chunk_flames(b.ring({0, 0, 0}), &*first.cells);
    ASSERT_TRUE(gone.cells);
    EXPECT_TRUE(gone.cells->empty());
}

namespace {

// A headless app with only the flame scans and clusters. The mirrored world and its chunk events
// are inserted by hand, so a test controls what changed and when.
struct FireApp {
    std::unique_ptr<engine::App> app = std::make_unique<engine::App>();
    // Without a clock no light clock resource exists, and cells are then stamped as already
    // steady.
    explicit FireApp(std::optional<client::light::LightClock> clock = std::nullopt) {
        app->add_plugin(engine::MinimalPlugins{{1, 2, 1}});
        app->insert_resource(game::mirror::ClientWorld{});
        app->insert_resource(engine::Messages<ChunkEvent>{});
        if (clock) app->insert_resource(*clock);
        // The scans and clusters alone: the fire cubes would take the changed chunks.
        app->insert_resource(FireStats{});
        app->insert_resource(client::spans::FrameSpans{});
        app->configure_sets(engine::Update, engine::sets(FIRE_SYSTEMS));
        app->add_plugin(FlamesPlugin{});
        app->add_plugin(ClustersPlugin{});
        app->finish();
        app->cleanup();
    }
    engine::World& w() { return app->world(); }
    FlameMeshing& m() { return w().resource_mut<FlameMeshing>(); }
    void load(const Blocks& b) { fire_test::load_into(w(), b); }
    // Frames until no scan is queued or running.
    void settle() {
        const auto deadline = std::chrono::steady_clock::now() + test_waits::LIMIT;
        // The update comes before the check: events just sent have not been queued yet, so testing
        // first would find both lists empty and return too early. The short sleep gives running
        // jobs time to finish.
        do {
            app->update();
            if (m().queue.empty() && m().inflight.empty()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } while (std::chrono::steady_clock::now() < deadline);
        FAIL() << "the flame scans did not finish: " << m().queue.size() << " queued, " << m().inflight.size() << " running";
    }
};

}  // namespace

// Follows two chunks through their life: a 5 x 5 fire on planks in chunk (0, 0, 0) makes 25 cells
// in one cluster, and magma at x 40 falls in chunk (1, 0, 0), which holds no fire. Both are
// reported as changed.
TEST(FlameScans, ChunksWithFireBurnClusterAndLeave) {
    FireApp a;
    Blocks b;
    b.box({0, 0, 0}, {4, 0, 4}, blocks::PLANKS);
    b.box({0, 1, 0}, {4, 1, 4}, blocks::FIRE);
    b.chunk({1, 0, 0});
    b.set(40, 3, 3, blocks::MAGMA);
    a.load(b);
    a.settle();
    const auto& burning = a.w().resource<BurningCells>();
    EXPECT_EQ(burning.total, 25u);
    EXPECT_EQ(a.w().resource<FireStats>().cells, 25u);
    EXPECT_EQ(a.w().resource<FireStats>().clusters, 1u);
    EXPECT_EQ(a.m().cells.size(), 1u);
    EXPECT_EQ(a.m().magma_tops.size(), 1u);
    EXPECT_EQ(a.m().changed.size(), 2u);
    EXPECT_EQ(a.m().updates, 1u);
    EXPECT_EQ(burning.chunks.at({0, 0, 0})[0].flags, CELL_STEADY) << "no light clock: frozen, settled at once";

    // Fluid-only events queue nothing.
    a.m().changed.clear();
    a.w().send(ChunkEvent{ChunkEventKind::WaterChanged, 0, {0, 0, 0}, 0});
    a.app->update();
    EXPECT_TRUE(a.m().queue.empty() && a.m().inflight.empty());
    // With no job room: two changes queue a chunk once, and a change next door queues the
    // flaming chunk too, while the magma-only chunk is not touched.
    a.w().resource_mut<FireJobShare>().torch_jobs = FIRE_JOB_LIMIT;
    Blocks far;
    // 165 is 5 * 32 + 5, so this fire lies in chunk (5, 5, 5), far from the others.
    far.set(165, 165, 165, blocks::FIRE);
    auto& mirror = a.w().resource_mut<game::mirror::ClientWorld>();
    mirror.insert_chunk({5, 5, 5}, far.chunks.at({5, 5, 5}));
    mirror.insert_chunk({0, 1, 0}, std::make_shared<const voxel_core::Chunk>());
    a.w().send(ChunkEvent{ChunkEventKind::Changed, 1, {5, 5, 5}, 0});
    a.w().send(ChunkEvent{ChunkEventKind::Changed, 1, {5, 5, 5}, 0});
    a.app->update();
    EXPECT_EQ(a.m().queue, (std::deque<ChunkPos>{{5, 5, 5}}));
    a.w().send(ChunkEvent{ChunkEventKind::Changed, 1, {0, 1, 0}, 0});
    a.app->update();
    EXPECT_EQ(a.m().queue, (std::deque<ChunkPos>{{5, 5, 5}, {0, 0, 0}})) << "the chunk without fire cleared at once";
    a.w().resource_mut<FireJobShare>().torch_jobs = 0;
    a.settle();
    EXPECT_EQ(a.m().changed, (std::vector<ChunkPos>{{5, 5, 5}})) << "the same cells again change nothing";
    EXPECT_EQ(a.w().resource<BurningCells>().total, 26u);

    // The chunk leaves: its cells go in the same frame.
    a.m().changed.clear();
    a.w().resource_mut<game::mirror::ClientWorld>().remove_chunk({0, 0, 0});
    a.w().send(ChunkEvent{ChunkEventKind::Unloaded, 63, {0, 0, 0}, 0});
    // One frame without settling is enough, since an unloaded chunk is dropped without a scan job.
    a.app->update();
    EXPECT_EQ(a.w().resource<BurningCells>().total, 1u);
    EXPECT_EQ(a.m().cells.size(), 1u);
    EXPECT_EQ(a.m().changed, (std::vector<ChunkPos>{ChunkPos{0, 0, 0}}));
    EXPECT_EQ(a.w().resource<FireStats>().clusters, 1u);
}

// The scans count the jobs of others before starting their own: 3 + 5 leaves no room, while 3 + 4
// leaves room for exactly one, so one of the two waiting chunks starts.
TEST(FlameScans, OtherJobsTakeTheSharedLimit) {
    FireApp a;
    a.w().resource_mut<FireJobShare>() = FireJobShare{3, 5};
    Blocks b;
    b.set(1, 1, 1, blocks::FIRE);
    b.set(40, 1, 1, blocks::FIRE);
    a.load(b);
    for (int i = 0; i < 3; ++i) a.app->update();
    EXPECT_TRUE(a.m().inflight.empty());
    EXPECT_EQ(a.m().queue, (std::deque<ChunkPos>{{0, 0, 0}, {1, 0, 0}})) << "waiting in their order";
    a.w().resource_mut<FireJobShare>() = FireJobShare{3, 4};
    a.app->update();
    EXPECT_EQ(a.m().inflight.size(), 1u);
    a.w().resource_mut<FireJobShare>() = FireJobShare{};
    a.settle();
    EXPECT_EQ(a.w().resource<BurningCells>().total, 2u);
}

TEST(FlameScans, FireThatGoesOutClearsAndAFrozenClockStampsItsTime) {
    FireApp a(client::light::LightClock::pinned(3700.0f));
    Blocks b;
    b.set(1, 1, 1, blocks::FIRE);
    b.set(2, 1, 1, blocks::STONE);
    a.load(b);
    a.settle();
    const BurningCell* c = a.w().resource<BurningCells>().find({0, 0, 0}, 1, 1, 1);
    ASSERT_NE(c, nullptr);
    // The pinned time of 3700 is stored as 100, so a start is not the raw clock value and must not
    // be compared with it directly.
    EXPECT_EQ(c->start, 100.0f);
    EXPECT_EQ(c->flags, CELL_STEADY);
    // The fire goes out; the copy-on-write chunk may keep fire in its palette: an empty list clears it.
    auto& mirror = a.w().resource_mut<game::mirror::ClientWorld>();
    // The mirror shares its chunks as const, so an edit is made on a copy that then replaces the
    // old one.
    auto edited = std::make_shared<voxel_core::Chunk>(*mirror.chunks.at({0, 0, 0}));
    (void)voxel_core::chunk_set_block(*edited, voxel_core::LocalPos{1, 1, 1}, blocks::AIR);
    mirror.insert_chunk({0, 0, 0}, edited);
    a.w().send(ChunkEvent{ChunkEventKind::Changed, 63, {0, 0, 0}, 0});
    a.m().changed.clear();
    a.settle();
    EXPECT_EQ(a.w().resource<BurningCells>().total, 0u);
    // The chunk's entry is removed altogether, not kept with an empty list.
    EXPECT_TRUE(a.m().cells.empty());
    EXPECT_EQ(a.m().changed, (std::vector<ChunkPos>{ChunkPos{0, 0, 0}}));
}

}  // namespace client_fire_flames_test
