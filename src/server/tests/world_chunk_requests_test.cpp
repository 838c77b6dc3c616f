/*
 * Drives a World through the life of its chunk requests: asked for, queued, loaded on a task pool,
 * applied, counted per viewer and unloaded. Scripted loaders stand in for disk and generator, and
 * their gate holds worker threads inside load so that a test can act while a load is surely
 * running. spawn_chunk_tasks moves queued requests into running tasks, and poll_chunk_tasks
 * applies finished ones to the world on the test's own thread. Nothing enters the world between
 * these calls, so the tests can check exact counts in pending_requests, request_queue,
 * column_users and chunks after each step.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/tests/waits.hpp"
#include "server/world/chunk_tasks.hpp"
#include "server/world/columns.hpp"
#include "server/streaming/view_requests.hpp"

namespace server::world::world_chunk_requests_test {
namespace {

using voxel_core::worldgen::WorldgenKind;

// Loads stone chunks once its gate is open; the listed chunks fail.
class ScriptedLoader final : public ChunkLoader {
public:
    // Runs on pool threads while the test thread changes the script, hence the lock around the
    // whole body. Waiting on the gate gives the lock up, so set_open, fail and saved can still get
    // in.
    LoadOutcome load(const LoadInput& input) const override {
        std::unique_lock lock(mutex_);
        gate_.wait(lock, [&] { return open_; });
        if (failing_.contains(input.pos)) {
            return base::fail(base::ErrorKind::Io, "scripted failure");
        }
        ChunkLoad out;
        out.chunk = std::make_shared<voxel_core::Chunk>(voxel_core::blocks::STONE);
        // The times are fixed and exact in binary, so tests can compare the kept samples for
        // equality: 2.5 ms becomes 2500 microseconds and 1.25 ms becomes 1250.
        out.total_ms = 2.5f;
        if (!saved_.contains(input.pos)) {
            out.generated = 1;
            out.generate_ms = 1.25f;
        }
        // An empty column part is enough, as these tests count columns and do not look at terrain
        // heights.
        if (input.want_column) {
            out.column = ColumnPart{};
        }
        return out;
    }
    void set_open(bool open) {
        {
            // The inner scope drops the lock before notify_all, so woken workers do not run
            // straight into a mutex that is still held.
            std::lock_guard lock(mutex_);
            open_ = open;
        }
        gate_.notify_all();
    }
    void fail(ChunkPos p) {
        std::lock_guard lock(mutex_);
        failing_.insert(p);
    }
    // Loaded as though read from a region file.
    void saved(ChunkPos p) {
        std::lock_guard lock(mutex_);
        saved_.insert(p);
    }

private:
    // Mutable because load is const in the interface but still has to lock and wait.
    mutable std::mutex mutex_;
    mutable std::condition_variable gate_;
    bool open_ = true;
    std::set<ChunkPos> failing_;
    std::set<ChunkPos> saved_;
};

// Members are destroyed in reverse order, so the pool goes first, while the world and the loader
// its tasks use still exist. Keep pool declared last.
struct Fixture {
    std::shared_ptr<ScriptedLoader> loader = std::make_shared<ScriptedLoader>();
    World world{1, WorldgenKind::Flat, std::make_shared<WorldgenColumns>(), loader};
    engine::TaskPool pool{"chunks-test", 4};

    // Runs before any member is destroyed. A test that stops early with the gate closed would
    // otherwise leave workers waiting in load while the pool shuts down.
    ~Fixture() { loader->set_open(true); }

    void spawn() { spawn_chunk_tasks(world, pool); }
    // Polls until every running load has been applied.
    void settle(bool samples = false) {
        // The deadline turns a load that never finishes into a failed assertion instead of a test
        // that hangs.
        const auto give_up = std::chrono::steady_clock::now() + test_waits::LIMIT;
        while (std::chrono::steady_clock::now() < give_up && !world.load_tasks.empty()) {
            poll_chunk_tasks(world, samples);
            if (!world.load_tasks.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // A fatal assertion in a helper returns from the helper alone; the calling test goes on
        // and may report further failures.
        ASSERT_TRUE(world.load_tasks.empty());
    }
    void load_all() {
        spawn();
        settle();
    }
    // Throws when the chunk is not loaded, so a test that cannot be sure checks contains first.
    std::uint16_t refs(ChunkPos p) const { return world.chunks.at(p).refs; }
};

TEST(WorldChunkRequestsTest, LoadedChunkIsCountedAndUnloadedByItsLastRelease) {
    Fixture f;
    const ChunkPos p{4, 1, -3};
    f.world.request_chunk(p, 0);
    f.load_all();
    ASSERT_TRUE(f.world.chunks.contains(p));
    // The one pending viewer becomes the chunk's one reference when the load is applied.
    EXPECT_EQ(f.refs(p), 1);
    EXPECT_TRUE(f.world.pending_requests.empty());
    EXPECT_TRUE(f.world.column_users.empty()) << "the column's context goes with its last pending request";

    f.world.request_chunk(p, 5);
    EXPECT_EQ(f.refs(p), 2);
    EXPECT_TRUE(f.world.request_queue.empty()) << "a loaded chunk is not queued again";
    f.world.release_chunk(p);
    EXPECT_EQ(f.refs(p), 1);
    f.world.release_chunk(p);
    EXPECT_FALSE(f.world.chunks.contains(p));
    EXPECT_EQ(f.world.cached_heights(4, -3), nullptr) << "the column's last chunk takes its data";
    f.world.release_chunk(p);  // nothing left to release
    EXPECT_TRUE(f.world.pending_requests.empty());
}

// A run that reports its timings keeps each generated load's task and chunk times, in
// microseconds; a chunk read from its region file generated nothing and adds none.
TEST(WorldChunkRequestsTest, GeneratedLoadsKeepTheirTimesWhenSamplesAreKept) {
    for (const bool samples : {false, true}) {
        Fixture f;
        // The chunk at x = 0 counts as saved, which leaves x = 1 and x = 2 generated: three loads
        // in the statistics, but two entries in each sample list.
        f.loader->saved({0, 1, 0});
        for (std::int32_t x = 0; x < 3; ++x) f.world.request_chunk({x, 1, 0}, 0);
        f.spawn();
        f.settle(samples);
        ASSERT_EQ(f.world.load_stats.loads, 3u);
        const std::vector<float> task = samples ? std::vector<float>{2500.0f, 2500.0f} : std::vector<float>{};
        const std::vector<float> chunk = samples ? std::vector<float>{1250.0f, 1250.0f} : std::vector<float>{};
        EXPECT_EQ(f.world.load_stats.task_us, task) << samples;
        EXPECT_EQ(f.world.load_stats.chunk_us, chunk) << samples;
    }
}

TEST(WorldChunkRequestsTest, PendingRequestsAreCountedOnceQueued) {
    Fixture f;
    const ChunkPos a{0, 0, 0};
    f.world.request_chunk(a, 3);
    f.world.request_chunk(a, 1);
    f.world.request_chunk({0, 1, 0}, 3);
    // Three requests make two queue entries, since the second one for a joins the first. The
    // column's user count is likewise 2, one for each distinct pending chunk and not one for each
    // viewer.
    EXPECT_EQ(f.world.request_queue.size(), 2u);
    EXPECT_EQ(f.world.pending_requests.at(a).count, 2);
    EXPECT_EQ(f.world.column_users.size(), 1u);
    EXPECT_EQ(f.world.column_users.begin()->second.count, 2);
    EXPECT_EQ(f.world.columns_requested, 1u);

    // With two viewers on a, the first release lowers the count and the second removes the
    // request.
    f.world.release_chunk(a);
    EXPECT_EQ(f.world.pending_requests.at(a).count, 1);
    f.world.release_chunk(a);
    f.world.release_chunk({0, 1, 0});
    EXPECT_TRUE(f.world.pending_requests.empty());
    EXPECT_TRUE(f.world.column_users.empty());

    // The withdrawn requests' queue entries start nothing.
    f.spawn();
    // Releasing does not search the queue, so stale entries can remain in it; spawning drops those
    // whose request is gone.
    EXPECT_TRUE(f.world.load_tasks.empty());
    EXPECT_TRUE(f.world.request_queue.empty());
}

TEST(WorldChunkRequestsTest, ChunkHandedInWhileAskedForTakesOverItsViewers) {
    Fixture f;
    const ChunkPos asked{3, 0, 3};
    const ChunkPos loaded{9, 0, 9};
    f.world.request_chunk(loaded, 0);
    f.load_all();
    f.world.request_chunk(asked, 0);
    f.world.request_chunk(asked, 0);
    ChunkLoad load;
    load.chunk = std::make_shared<voxel_core::Chunk>();
    load.generated = 1;
    // Passing 0 adds no viewers of its own, so the 2 references checked next come from the two
    // pending requests.
    f.world.insert_chunk(asked, load, 0);
    EXPECT_EQ(f.refs(asked), 2);
    EXPECT_FALSE(f.world.pending_requests.contains(asked));
    f.spawn();
    EXPECT_TRUE(f.world.load_tasks.empty()) << "the withdrawn request loads nothing";

    // Requests alternating between an asked-for and a loaded chunk each count once.
    const ChunkPos other{5, 0, 5};
    for (int i = 0; i < 2; ++i) {
        // The return value is true when the call creates a new pending request. The second round
        // finds other already pending and gets false, as do the two loaded chunks in both rounds.
        EXPECT_EQ(f.world.request_chunk(other, 0), i == 0);
        EXPECT_FALSE(f.world.request_chunk(loaded, 0));
        EXPECT_FALSE(f.world.request_chunk(asked, 0));
    }
    EXPECT_EQ(f.world.pending_requests.at(other).count, 2);
    // One reference from the first load and two from the loop make 3; asked started with 2 and so
    // reaches 4.
    EXPECT_EQ(f.refs(loaded), 3);
    EXPECT_EQ(f.refs(asked), 4);
    for (int i = 0; i < 4; ++i) f.world.release_chunk(asked);
    EXPECT_FALSE(f.world.chunks.contains(asked)) << "its last viewer's release unloads it";
}

TEST(WorldChunkRequestsTest, LayersOutsideTheWorldAreIgnored) {
    Fixture f;
    // 6 and -3 lie directly above and below the world's layers, to catch a limit that is off by
    // one; the far values check the same refusal well outside.
    for (const std::int32_t y : {6, -3, 1000, -1000}) {
        f.world.request_chunk({0, y, 0}, 0);
        // The matching release must be harmless too, because a viewer releases what it asked for
        // without knowing that it was refused.
        f.world.release_chunk({0, y, 0});
    }
    EXPECT_TRUE(f.world.pending_requests.empty());
    EXPECT_TRUE(f.world.request_queue.empty());
    EXPECT_TRUE(f.world.column_users.empty());
    EXPECT_EQ(f.world.columns_requested, 0u);
}

TEST(WorldChunkRequestsTest, QueueHandsOutLeastPriorityThenOldest) {
    Fixture f;
    f.world.request_chunk({9, 0, 0}, 2);
    f.world.request_chunk({8, 0, 0}, 1);
    f.world.request_chunk({7, 0, 0}, 2);
    f.world.request_chunk({6, 0, 0}, 1);
    std::vector<ChunkPos> order;
    while (auto next = f.world.pop_request()) order.push_back(next->pos);
    // Priority 1 goes first, in the order asked (8, then 6), followed by priority 2 in the order
    // asked (9, then 7).
    EXPECT_EQ(order, (std::vector<ChunkPos>{{8, 0, 0}, {6, 0, 0}, {9, 0, 0}, {7, 0, 0}}));
}

TEST(WorldChunkRequestsTest, TwoViewersShareOneTask) {
    Fixture f;
    const ChunkPos p{2, 0, 2};
    f.world.request_chunk(p, 4);
    // The more urgent priority 0 does not move the entry already queued with 4.
    f.world.request_chunk(p, 0);
    ASSERT_EQ(f.world.request_queue.size(), 1u);
    EXPECT_EQ(f.world.request_queue.front().priority, 4u) << "the first request decides its place";
    // Closed before spawning, so the load is certain to be still running when the third viewer
    // arrives.
    f.loader->set_open(false);
    f.spawn();
    EXPECT_EQ(f.world.load_tasks.size(), 1u);
    EXPECT_TRUE(f.world.pending_requests.at(p).started);
    f.world.request_chunk(p, 0);  // a third viewer while it loads
    EXPECT_TRUE(f.world.request_queue.empty());
    f.loader->set_open(true);
    f.settle();
    // Two viewers from before the start and one from during the load all become references, though
    // a single load ran.
    EXPECT_EQ(f.refs(p), 3);
    EXPECT_EQ(f.world.load_stats.loads, 1u);
}

TEST(WorldChunkRequestsTest, LoadFinishingAfterItsLastViewerLeftIsDropped) {
    Fixture f;
    const ChunkPos p{-5, 2, 7};
    f.world.request_chunk(p, 0);
    f.loader->set_open(false);
    f.spawn();
    // The count falls to zero but the entry stays, because the running task still has to find it
    // when its result is applied.
    f.world.release_chunk(p);
    EXPECT_TRUE(f.world.pending_requests.contains(p)) << "a started request waits for its result";
    f.loader->set_open(true);
    f.settle();
    EXPECT_FALSE(f.world.chunks.contains(p));
    EXPECT_TRUE(f.world.pending_requests.empty());
    EXPECT_TRUE(f.world.column_users.empty());
    // The finished result finds no viewers, so it is counted as discarded and never enters chunks.
    EXPECT_EQ(f.world.load_stats.discarded, 1u);

    // Released and requested again while loading: the result is kept for the new viewer.
    f.world.request_chunk(p, 0);
    f.loader->set_open(false);
    f.spawn();
    f.world.release_chunk(p);
    // The count goes from 1 to 0 and back to 1 on the same started request, so no second queue
    // entry or task appears.
    f.world.request_chunk(p, 0);
    EXPECT_TRUE(f.world.request_queue.empty());
    f.loader->set_open(true);
    f.settle();
    EXPECT_EQ(f.refs(p), 1);
}

TEST(WorldChunkRequestsTest, AtMostSixtyFourLoadsRunNearestFirst) {
    Fixture f;
    // Priorities fall from 70 at x = 0 to 1 at x = 69. The 64 lowest belong to x = 69 down to x =
    // 6, which leaves x = 0 to 5 waiting.
    for (std::int32_t i = 0; i < 70; ++i) f.world.request_chunk({i, 0, 0}, static_cast<std::uint32_t>(70 - i));
    f.loader->set_open(false);
    f.spawn();
    // The second call finds the limit used up and must start nothing more.
    f.spawn();
    ASSERT_EQ(f.world.load_tasks.size(), MAX_LOAD_TASKS);
    EXPECT_EQ(f.world.request_queue.size(), 6u);
    for (std::int32_t i = 0; i < 6; ++i) EXPECT_FALSE(f.world.pending_requests.at({i, 0, 0}).started) << i;
    EXPECT_EQ(f.world.pending_peak, 70u);
    f.loader->set_open(true);
    f.settle();
    // The first settle applies 64 chunks and frees their places; this call starts and applies the
    // last six.
    f.load_all();
    EXPECT_EQ(f.world.chunks.size(), 70u);
    EXPECT_TRUE(f.world.pending_requests.empty());
}

TEST(WorldChunkRequestsTest, FailedLoadsAreRetriedThenGivenUp) {
    Fixture f;
    const ChunkPos p{1, 0, 1};
    f.loader->fail(p);
    f.world.request_chunk(p, 0);
    f.world.request_chunk({1, 1, 1}, 0);  // keeps the column's context alive
    // Each pass runs one attempt and stops one short of the limit, so the request must still be
    // alive after the loop.
    for (std::uint8_t attempt = 1; attempt < MAX_LOAD_ATTEMPTS; ++attempt) {
        f.load_all();
        ASSERT_TRUE(f.world.pending_requests.contains(p));
        EXPECT_FALSE(f.world.pending_requests.at(p).started) << "queued again, not left running";
        EXPECT_EQ(f.world.pending_requests.at(p).failures, attempt);
        // The other chunk of the column loaded in the first pass, so the single entry is the retry
        // of p.
        EXPECT_EQ(f.world.request_queue.size(), 1u);
    }
    // The last allowed attempt: instead of queueing p again, its failure removes the request.
    f.load_all();
    EXPECT_FALSE(f.world.pending_requests.contains(p));
    EXPECT_FALSE(f.world.chunks.contains(p));
    // Every failed attempt adds to failed, while abandoned goes up once for the request as a
    // whole.
    EXPECT_EQ(f.world.load_stats.failed, MAX_LOAD_ATTEMPTS);
    EXPECT_EQ(f.world.load_stats.abandoned, 1u);
    EXPECT_TRUE(f.world.request_queue.empty());
    EXPECT_TRUE(f.world.columns_awaiting_data.empty());
    EXPECT_TRUE(f.world.column_users.empty());
    f.world.release_chunk(p);  // the viewer's later release finds nothing
    EXPECT_TRUE(f.world.chunks.contains({1, 1, 1}));

    // A failure whose viewers all left is released at once.
    const ChunkPos q{3, 0, 3};
    f.loader->fail(q);
    f.world.request_chunk(q, 0);
    f.loader->set_open(false);
    f.spawn();
    // No viewer is left when the failure arrives, so there is no retry although attempts remain.
    f.world.release_chunk(q);
    f.loader->set_open(true);
    f.settle();
    EXPECT_FALSE(f.world.pending_requests.contains(q));
    EXPECT_TRUE(f.world.request_queue.empty());
}

TEST(WorldChunkRequestsTest, DirtyChunkStaysUntilItsSaveFinished) {
    Fixture f;
    const ChunkPos p{0, 0, 0};
    f.world.request_chunk(p, 0);
    f.load_all();
    f.world.chunks.at(p).payload = std::make_shared<const std::vector<std::uint8_t>>(3, 1);
    const voxel_core::BlockPos cell{3, 4, 5};
    // set_block returns the block that was there before, and nullopt when the cell's chunk is not
    // loaded.
    EXPECT_EQ(f.world.set_block(cell, voxel_core::blocks::AIR), voxel_core::blocks::STONE);
    EXPECT_EQ(f.world.block_at(cell), voxel_core::blocks::AIR);
    EXPECT_EQ(f.world.chunk_at(p)->edit_stamp, 1u);
    EXPECT_EQ(f.world.chunk_at(p)->payload, nullptr);
    EXPECT_TRUE(f.world.dirty_chunks.contains(p));
    EXPECT_EQ(f.world.set_block({0, 999, 0}, 1), std::nullopt) << "unloaded cells are not written";

    // A save remembers the mark the chunk had when writing began. Later edits change the mark, so
    // handing back the old one shows that the file lacks those edits.
    const std::uint64_t saving = f.world.chunk_at(p)->dirty_mark;
    f.world.release_chunk(p);
    ASSERT_TRUE(f.world.chunks.contains(p)) << "a dirty chunk is never unloaded before it is saved";
    EXPECT_EQ(f.refs(p), 0);

    f.world.set_block({3, 4, 6}, voxel_core::blocks::AIR);  // an edit while the save is written
    // The mark is out of date by now, so the call must neither clear the dirty flag nor unload the
    // chunk, even with no viewers left.
    f.world.mark_chunk_saved(p, saving);
    ASSERT_TRUE(f.world.chunks.contains(p)) << "the newer edit is not saved yet";
    EXPECT_TRUE(f.world.chunk_at(p)->dirty);

    // Requested again before its save: the edits stay.
    f.world.request_chunk(p, 0);
    // The mark is current this time. The chunk turns clean and stays loaded, because the request
    // above gave it a viewer again.
    f.world.mark_chunk_saved(p, f.world.chunk_at(p)->dirty_mark);
    EXPECT_FALSE(f.world.chunk_at(p)->dirty);
    EXPECT_TRUE(f.world.dirty_chunks.empty());
    EXPECT_EQ(f.world.block_at({3, 4, 6}), voxel_core::blocks::AIR);
    f.world.mark_chunk_dirty(p);
    f.world.release_chunk(p);
    // chunk_at still finds the chunk after its last release because it is dirty; the mark could
    // not be read otherwise.
    f.world.mark_chunk_saved(p, f.world.chunk_at(p)->dirty_mark);
    EXPECT_TRUE(f.world.dirty_chunks.empty());
}

TEST(WorldChunkRequestsTest, InsertTakesLakeLevelsAndRiverPieces) {
    Fixture f;
    const voxel_core::worldgen::LakeId lake{64, -32};
    // The world already holds 41 for the first lake, while the load brings 50 for it and 60 for a
    // lake the world has no level for.
    f.world.lake_levels[lake] = 41;
    f.world.stored_records[{7, 8, 2}] = 5;
    ChunkLoad load;
    load.chunk = std::make_shared<voxel_core::Chunk>();
    load.generated = 1;
    load.water_kind = 1;
    voxel_core::worldgen::ChunkWater water;
    water.water.lakes = {{lake, 50}, {{0, 0}, 60}};
    // The piece arrives with value 0, and the stored record for the same position replaces it with
    // 5.
    water.water.pieces = {{{7, 8, 2}, 0}};
    load.fluid = water;
    f.world.insert_chunk({2, 1, 2}, load, 3);
    const WorldChunk& e = f.world.chunks.at({2, 1, 2});
    EXPECT_EQ(e.fluid->water.lakes[0].level, 41) << "the world's current level wins";
    EXPECT_EQ(e.fluid->water.lakes[1].level, 60);
    ASSERT_EQ(e.records.size(), 1u);
    EXPECT_EQ(e.records[0].value, 5);
    EXPECT_EQ(f.world.record_index.at({7, 8, 2}), (std::vector<ChunkPos>{{2, 1, 2}}));
    EXPECT_EQ(e.refs, 3);
    EXPECT_EQ(e.water_kind, 1);

    // A second insert of a loaded chunk only adds its viewers.
    load.chunk = std::make_shared<voxel_core::Chunk>(voxel_core::blocks::STONE);
    f.world.insert_chunk({2, 1, 2}, load, 2);
    EXPECT_EQ(f.world.chunks.at({2, 1, 2}).refs, 5);
    EXPECT_EQ(f.world.block_at({64, 32, 64}), voxel_core::blocks::AIR);
}

// Generates like the real loader does for a planned kind: the first load to reach a column's
// cell settles it (as making the plan does), unless it stands for a chunk read from disk.
class PlanningLoader final : public ChunkLoader {
public:
    explicit PlanningLoader(bool from_disk) : from_disk_(from_disk) {}
    LoadOutcome load(const LoadInput& input) const override {
        std::unique_lock lock(mutex_);
        gate_.wait(lock, [&] { return open_; });
        // Set after the gate, so the column stays unsettled for as long as the test holds the
        // load. A read from disk never settles it.
        if (!from_disk_ && input.context) input.context->settled.store(true);
        ChunkLoad out;
        out.chunk = std::make_shared<voxel_core::Chunk>(voxel_core::blocks::STONE);
        out.generated = from_disk_ ? 0 : 1;
        if (input.want_column) out.column = ColumnPart{};
        return out;
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        gate_.notify_all();
    }

private:
    bool from_disk_;
    mutable std::mutex mutex_;
    mutable std::condition_variable gate_;
    // Starts closed, unlike ScriptedLoader, so the first loads are held without further setup.
    bool open_ = false;
};

// No worker waits on another's column plan: while the first load of a column runs, its other
// layers stay queued on the main thread, and go once the plan is made.
TEST(WorldChunkRequestsTest, LayersWaitForTheirColumnPlanOffTheWorkers) {
    for (const bool from_disk : {false, true}) {
        SCOPED_TRACE(from_disk ? "first load read from disk" : "first load generated");
        auto loader = std::make_shared<PlanningLoader>(from_disk);
        World world{1, WorldgenKind::TerrainV5, std::make_shared<WorldgenColumns>(), loader};
        engine::TaskPool pool{"plans-test", 4};
        for (std::int32_t y = voxel_core::MIN_CHUNK_Y; y <= voxel_core::MAX_CHUNK_Y; ++y) world.request_chunk({0, y, 0}, 0);
        world.request_chunk({1, 0, 0}, 1);
        spawn_chunk_tasks(world, pool);
        ASSERT_EQ(world.load_tasks.size(), 2u) << "one load per column";
        // Column 0, 0 has eight layers: one is loading and seven are held. The second column has a
        // single chunk, which is the other task.
        EXPECT_EQ(world.held_for_plan.size(), 7u);
        spawn_chunk_tasks(world, pool);
        EXPECT_EQ(world.load_tasks.size(), 2u) << "held layers stay held while their plan is made";

        loader->open();
        const auto give_up = std::chrono::steady_clock::now() + test_waits::LIMIT;
        while (std::chrono::steady_clock::now() < give_up && !world.load_tasks.empty()) {
            poll_chunk_tasks(world, false);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(world.load_tasks.empty());
        spawn_chunk_tasks(world, pool);
        // With the plan made every layer may go; a chunk read from disk made none, so the next
        // load of the column makes it and the rest wait again.
        EXPECT_EQ(world.load_tasks.size(), from_disk ? 1u : 7u);
        EXPECT_EQ(world.held_for_plan.size(), from_disk ? 6u : 0u);
        const auto loaded_by = std::chrono::steady_clock::now() + test_waits::LIMIT;
        // Spawning belongs inside the loop, because in the disk case each finished load lets just
        // one more layer go. Nine is the eight layers plus the one chunk of the second column.
        while (std::chrono::steady_clock::now() < loaded_by && world.chunks.size() < 9) {
            poll_chunk_tasks(world, false);
            spawn_chunk_tasks(world, pool);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(world.chunks.size(), 9u);
        EXPECT_TRUE(world.held_for_plan.empty());
    }
}

// Departed views are released a budget at a time: the chunks they alone held unload then, a
// chunk another viewer holds stays, and a dirty one waits for its save.
TEST(WorldChunkRequestsTest, DepartedViewsAreReleasedUnderABudget) {
    using streaming::release_pending_views;
    Fixture f;
    streaming::PendingViewReleases pending;
    ChunkSet first;
    for (std::int32_t i = 0; i < 30; ++i) {
        f.world.request_chunk({i, 0, 0}, 0);
        first.insert({i, 0, 0});
    }
    f.world.request_chunk({0, 0, 0}, 0);  // another viewer holds this one
    ChunkSet second{{40, 0, 0}};
    f.world.request_chunk({40, 0, 0}, 0);
    f.load_all();
    // Marked before the views go, so its release in the first or second batch has to leave it
    // loaded.
    f.world.mark_chunk_dirty({1, 0, 0});
    pending.views.push_back(std::move(first));
    pending.views.push_back(std::move(second));

    // The budget counts chunks, not views: 20 of the first view's 30 are released, and the view
    // stays in the list with 10.
    EXPECT_EQ(release_pending_views(pending, f.world, 20), 20u);
    ASSERT_EQ(pending.views.size(), 2u);
    EXPECT_EQ(pending.views.front().size(), 10u);
    // The second call takes those 10 and the single chunk of the next view, 11 in all, and stops
    // below its budget because nothing is left.
    EXPECT_EQ(release_pending_views(pending, f.world, 20), 11u) << "the rest of both views";
    EXPECT_TRUE(pending.views.empty());
    EXPECT_EQ(release_pending_views(pending, f.world, 20), 0u);

    EXPECT_EQ(f.refs({0, 0, 0}), 1) << "the other viewer's chunk stays";
    EXPECT_TRUE(f.world.chunks.contains({1, 0, 0})) << "a dirty chunk is unloaded only after its save";
    // Starts at 2, since chunk 0 has another viewer and chunk 1 is dirty.
    for (std::int32_t i = 2; i < 30; ++i) EXPECT_FALSE(f.world.chunks.contains({i, 0, 0}));
    EXPECT_FALSE(f.world.chunks.contains({40, 0, 0}));
}

}  // namespace
}  // namespace server::world::world_chunk_requests_test
