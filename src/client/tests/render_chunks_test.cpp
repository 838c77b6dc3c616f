// The chunk mesh pipeline on the null back end: event intake and holds,
// the schedule's limits and order, collection and staleness.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <string>

#include "base/tests/waits.hpp"
#include "client/render/chunk_render_plugin.hpp"
#include "client/render/chunk_systems.hpp"
#include "client/render/draw.hpp"
#include "client/render/material_handles.hpp"
#include "client/render/triangle_mesh.hpp"
#include "client/render/water_meshing.hpp"
#include "game/mirror/cow.hpp"
#include "engine/app.hpp"
#include "engine/default_plugins.hpp"
#include "engine/time.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/mesh/face_mesher.hpp"
#include "voxel_core/worldgen/chunkgen.hpp"

namespace client::render::render_chunks_test {
namespace {

using game::mirror::ChunkEvent;
using game::mirror::ChunkEventKind;
using game::mirror::ClientWorld;
using namespace std::chrono_literals;

// Returns a new object on each call. Two slabs therefore hold equal blocks but differ as pointers,
// which the staleness test further down relies on. The cell index is x + z * 32 + y * 1024, so y
// 0..7 fills cells 0..8191.
std::shared_ptr<const voxel_core::Chunk> stone_slab() {
    auto c = std::make_shared<voxel_core::Chunk>();
    for (std::uint32_t x = 0; x < 32; ++x)
        for (std::uint32_t z = 0; z < 32; ++z)
            for (std::uint32_t y = 0; y < 8; ++y) voxel_core::chunk_set_block(*c, x + z * 32 + y * 1024, voxel_core::blocks::STONE);
    return c;
}

// A fake clock, the pools, the plugin, a store and a material: enough for the pipeline.
struct Harness {
    std::unique_ptr<engine::App> app = std::make_unique<engine::App>();
    renderer::RenderAssets assets;
    // Shared with the lambda in the engine's Clock, so writing through this pointer moves the
    // app's time. Real time passing does not.
    std::shared_ptr<engine::Instant> now = std::make_shared<engine::Instant>();

    Harness() {
        app->insert_resource(engine::Clock{[t = now] { return *t; }});
        app->add_plugin(engine::MinimalPlugins{{1, 2, 1}});
        app->insert_resource(ClientWorld{});
        app->add_plugin(ChunkRenderPlugin{});
        // The app gets the address of this harness's own assets member, so a harness has to stay
        // where it was constructed.
        app->insert_resource(MeshAssets{&assets});
        app->insert_resource(ChunkMaterial{assets.add_material({})});
        app->insert_resource(WaterMaterial{assets.add_material({})});
        app->finish();
        app->cleanup();
    }
    engine::World& w() { return app->world(); }
    // Tests take this reference once and keep using it across updates, editing the pipeline's sets
    // and job list directly.
    ChunkMeshing& m() { return w().resource_mut<ChunkMeshing>(); }
    ClientWorld& mirror() { return w().resource_mut<ClientWorld>(); }
    void send(ChunkEvent e) { w().send(e); }
    // The clock moves before the frame runs, so the frame already sees the new time. Sixteen
    // default steps make 256 ms, just past the 250 ms after which a debris hold is released.
    void update(std::chrono::nanoseconds step = 16ms) {
        *now += step;
        app->update();
    }
    // Updates until no job runs and nothing ready is dirty.
    void settle() {
        // The limit is measured on the real clock because jobs run on real threads while the app's
        // clock is fake. Reaching it makes no failure here: the function just returns, and the
        // caller's expectations have to notice.
        const auto give_up = std::chrono::steady_clock::now() + test_waits::LIMIT;
        while (std::chrono::steady_clock::now() < give_up) {
            // Runs at least once before the check, so events sent just before the call are taken
            // in and their jobs started. Checking first could return at once with the events still
            // unread.
            update();
            // The pending count leaves out chunks that already have a mesh, so a meshed chunk that
            // is dirty again holds the loop only through its running job.
            if (m().jobs.empty() && m().pending_chunk_meshes() == 0) return;
            std::this_thread::sleep_for(1ms);
        }
    }
};

// All bounds are inclusive. The layer y0 gets stone slabs and the layers above it get empty
// chunks, so with y0 = -2 and y1 = -1 there is ground with one layer of air on top.
void load_block(Harness& h, int x0, int x1, int y0, int y1, int z0, int z1) {
    for (int x = x0; x <= x1; ++x)
        for (int y = y0; y <= y1; ++y)
            for (int z = z0; z <= z1; ++z) {
                const voxel_core::ChunkPos p{x, y, z};
                h.mirror().insert_chunk(p, y == y0 ? stone_slab() : std::make_shared<const voxel_core::Chunk>());
                // Inserting into the mirror raises no event, so the pipeline learns of the chunk
                // only through this one.
                h.send({ChunkEventKind::Loaded, 0, p, 0});
            }
}

// Works on a bare ChunkMeshing with no app or threads, so the set sizes below come from the events
// alone.
TEST(ChunkEventIntake, MarksByKindAndRaisesUrgencyOnly) {
    ChunkMeshing m;
    EXPECT_EQ(m.pending_chunk_meshes(), 0u);
    m.apply_chunk_event({ChunkEventKind::Loaded, 0, {0, 0, 0}, 0});
    // A load marks the chunk and its six face neighbours, 1 + 6 = 7, because a border face may now
    // be hidden or shown by the new chunk. None of them is urgent.
    EXPECT_EQ(m.dirty.size(), 7u);
    for (const auto& [p, urgent] : m.dirty) EXPECT_FALSE(urgent);
    // With no face bits a change marks just its own chunk. It lies outside the first seven, so the
    // count goes from 7 to 8, and this entry is urgent.
    m.apply_chunk_event({ChunkEventKind::Changed, 0, {5, 0, 0}, 0});
    EXPECT_EQ(m.dirty.size(), 8u);
    EXPECT_TRUE(m.dirty.at({5, 0, 0}));
    // Both chunks are already in the set as not urgent from the load. The face bit reaches the +x
    // neighbour, and both entries are raised in place instead of being added again.
    m.apply_chunk_event({ChunkEventKind::Changed, game::mirror::FACE_X_MAX, {0, 0, 0}, 0});
    EXPECT_TRUE(m.dirty.at({0, 0, 0}));
    EXPECT_TRUE(m.dirty.at({1, 0, 0}));
    m.apply_chunk_event({ChunkEventKind::Loaded, 0, {0, 0, 0}, 0});
    EXPECT_TRUE(m.dirty.at({0, 0, 0})) << "urgency never falls";
    const auto before = m.dirty;
    // The mask 63 has all six face bits set and the position is not yet dirty, so treating either
    // kind as a block change would add entries and break the comparison.
    m.apply_chunk_event({ChunkEventKind::SoftChanged, 63, {9, 9, 9}, 0});
    m.apply_chunk_event({ChunkEventKind::WaterChanged, 63, {9, 9, 9}, 0});
    EXPECT_EQ(m.dirty, before);

    // Pending counts neither meshed nor running chunks.
    m.dirty = {{{0, 0, 0}, false}, {{1, 0, 0}, false}, {{2, 0, 0}, false}};
    m.mesh_entities.emplace(voxel_core::ChunkPos{1, 0, 0}, engine::Entity{});
    m.in_flight.insert({2, 0, 0});
    // Of the three dirty chunks, (1, 0, 0) has a mesh and (2, 0, 0) is running, which leaves (0,
    // 0, 0).
    EXPECT_EQ(m.pending_chunk_meshes(), 1u);
}

TEST(ChunkEventIntake, FoliageRefreshOnlyForMeshedIdleChunks) {
    ChunkMeshing m;
    m.mesh_entities.emplace(voxel_core::ChunkPos{1, 0, 0}, engine::Entity{});
    // A meshed, idle chunk is marked dirty without urgency and also put in foliage_only, which
    // makes its next job skip the blocks.
    EXPECT_TRUE(m.refresh_chunk_foliage({1, 0, 0}));
    EXPECT_TRUE(m.foliage_only.contains({1, 0, 0}));
    EXPECT_FALSE(m.dirty.at({1, 0, 0}));
    // A chunk without a mesh still answers true although nothing is marked. The result therefore
    // does not tell whether a refresh was queued.
    EXPECT_TRUE(m.refresh_chunk_foliage({2, 0, 0}));
    EXPECT_FALSE(m.dirty.contains({2, 0, 0}));
    // A full mark has to cancel the foliage-only request. If the entry stayed, the next job would
    // leave the blocks out and the change behind this mark would not be drawn.
    m.mark_mesh_dirty({1, 0, 0}, false);
    EXPECT_FALSE(m.foliage_only.contains({1, 0, 0}));
    m.in_flight.insert({3, 0, 0});
    // False is the answer for a chunk whose job is running.
    EXPECT_FALSE(m.refresh_chunk_foliage({3, 0, 0}));
}

TEST(DebrisHolds, GroupReleaseAndCompaction) {
    ChunkMeshing m;
    DebrisIds ids;
    // Adds an edit to the unreleased hold with the same id, or opens a new one. Joining keeps the
    // first edit's time, so the whole group ages from when it was opened. The mask 1 covers the +x
    // neighbour.
    const auto tagged = [&](voxel_core::ChunkPos p, std::uint32_t id, std::chrono::nanoseconds now) {
        auto it = std::find_if(m.holds.begin(), m.holds.end(),
                               [&](const DebrisHold& h) { return h.debris_id == id && !h.released; });
        if (it != m.holds.end()) it->edits.emplace_back(p, std::uint8_t{1});
        else m.holds.push_back({{{p, std::uint8_t{1}}}, now, id, false});
    };
    tagged({0, 0, 0}, 7, 0ns);
    tagged({4, 0, 0}, 7, 0ns);
    tagged({8, 0, 0}, 9, 0ns);
    update_debris_holds(m, ids, 0ns);
    // Three edits but two holds, since the two edits with id 7 share one. Nothing becomes dirty
    // while both wait.
    EXPECT_EQ(m.holds.size(), 2u);
    EXPECT_TRUE(m.dirty.empty());
    EXPECT_TRUE(m.held.contains({0, 0, 0}));
    EXPECT_TRUE(m.held.contains({1, 0, 0})) << "the masked neighbour is held too";
    update_debris_holds(m, ids, 249ms);
    EXPECT_TRUE(m.dirty.empty());
    // The arrival of id 9 releases its hold 1 ms before the time limit would, and its chunks turn
    // dirty and urgent. The hold with id 7 is as old and stays closed, so it is the id and not the
    // age that acts here.
    ids.ids.insert(9);
    update_debris_holds(m, ids, 249ms);
    EXPECT_TRUE(m.holds[1].released);
    EXPECT_TRUE(m.dirty.at({8, 0, 0}));
    EXPECT_TRUE(m.dirty.at({9, 0, 0}));
    EXPECT_FALSE(m.holds[0].released);
    update_debris_holds(m, ids, 250ms);
    EXPECT_TRUE(m.holds[0].released) << "250 ms exactly releases";
    // The held set is empty once no unreleased hold is left, so the schedule may pick these chunks
    // again.
    EXPECT_TRUE(m.held.empty());
    EXPECT_FALSE(m.debris_remesh_done(7, 0ns)) << "its chunks are still dirty";
    // Emptying the set by hand stands for the remesh having been done. The released hold itself is
    // still in the list, which is what lets the next query answer true.
    m.dirty.clear();
    EXPECT_TRUE(m.debris_remesh_done(7, 0ns));
    // The hold was created at 0 ns and the cutoff is 1 ns, so it does not count, though its chunks
    // are no longer dirty.
    EXPECT_FALSE(m.debris_remesh_done(7, 1ns)) << "created before the cutoff";
    // Release at 250 ms and removal are separate steps: a released hold stays in the list up to
    // and including an age of 2 s, and goes 1 ns later.
    update_debris_holds(m, ids, 2s);
    EXPECT_EQ(m.holds.size(), 2u) << "2 s exactly stays";
    update_debris_holds(m, ids, 2s + 1ns);
    EXPECT_TRUE(m.holds.empty());

    // More than 2 s between two runs: released and removed in the same run.
    tagged({0, 5, 0}, 11, 3s);
    // The hold is 3 s old at its first visit, past both limits. Release has to come before removal
    // within the run, or its chunk would disappear from the holds without being marked dirty.
    update_debris_holds(m, ids, 6s);
    EXPECT_TRUE(m.holds.empty());
    EXPECT_TRUE(m.dirty.at({0, 5, 0}));
}

TEST(ChunkNeighboursReady, NeedsAllTwentySevenAboveTheFloor) {
    ChunkPosMap<std::uint8_t> states;
    // The neighbours of layer -4 reach up to layer -3, all below the lowest layer -2, so an empty
    // map is enough. Layer -3 has neighbours on layer -2, which must be present.
    EXPECT_TRUE(chunk_neighbours_ready(states, false, {0, -4, 0}));
    EXPECT_FALSE(chunk_neighbours_ready(states, false, {0, -3, 0}));
    for (int x = -1; x <= 1; ++x)
        for (int z = -1; z <= 1; ++z)
            for (int y = 4; y <= 6; ++y) states[{x, y, z}] = 1;
    EXPECT_TRUE(chunk_neighbours_ready(states, false, {0, 5, 0}));
    // Only the flag differs from the call before, and it alone turns the answer to false.
    EXPECT_FALSE(chunk_neighbours_ready(states, true, {0, 5, 0}));
    // An entry in the map is not enough by itself: the value 1 passes and 2 does not, even with
    // the other 26 neighbours in place.
    states[{0, 6, 0}] = 2;
    EXPECT_FALSE(chunk_neighbours_ready(states, false, {0, 5, 0})) << "layer 6 counts too";
}

TEST(ChunkSchedule, ViewerChunkFloorsAndSaturates) {
    // Floor and truncation differ below zero: -0.5 / 32 must give chunk -1, where truncation would
    // give 0. On the other axes 31.9 is still in chunk 0 and 32.0 already in chunk 1.
    EXPECT_EQ(viewer_chunk(-0.5f, 31.9f, 32.0f), (voxel_core::ChunkPos{-1, 0, 1}));
    // NaN becomes 0, and values beyond the 32-bit range are clamped before the division, giving
    // -67108864 and 67108863. Converting such floats to an integer directly would be undefined
    // behaviour.
    EXPECT_EQ(viewer_chunk(std::nanf(""), -1e20f, 1e20f),
              (voxel_core::ChunkPos{0, std::numeric_limits<std::int32_t>::min() / 32, std::numeric_limits<std::int32_t>::max() / 32}));
}

TEST(ChunkSchedule, InputsTakeTheMirrorsHandlesAndStoneBelowTheWorld) {
    ClientWorld world;
    const auto c = stone_slab();
    world.insert_chunk({0, -2, 0}, c);
    world.insert_chunk({1, -2, 0}, c);
    const ChunkMeshInput in = chunk_mesh_input(world, {0, -2, 0}, true);
    // Compares pointers: the input shares the mirror's chunk object instead of copying it.
    // Collection can then tell a replaced chunk by its identity.
    EXPECT_EQ(in.chunk, c);
    EXPECT_EQ(in.neighbours[0], c);
    // A neighbour the mirror does not hold stays null, unlike the one below the world, which gets
    // the shared stone chunk.
    EXPECT_EQ(in.neighbours[1], nullptr);
    EXPECT_EQ(in.neighbours[3], solid_chunk()) << "below layer -2 is shared stone";
    EXPECT_EQ(solid_chunk()->solid_kind(), voxel_core::SolidMaskKind::AllSolid);
}

// Holds a pool's worker until released, so jobs stay running.
struct Gate {
    // Setting the value is allowed once; a second call throws. This member has to stay before the
    // next one, whose initialiser takes the future from it.
    std::promise<void> open;
    // A shared future can be copied into many jobs, and they all wake on the one release.
    std::shared_future<void> opened = open.get_future().share();
};

TEST(ChunkSchedule, TopsUpToSixtyFourInOrder) {
    Harness h;
    // Twelve ready chunks on layer 5 (layer 6 absent is fine), one urgent far away.
    for (int x = -1; x <= 12; ++x)
        for (int z = -1; z <= 1; ++z)
            for (int y = 4; y <= 5; ++y) h.mirror().insert_chunk({x, y, z}, std::make_shared<const voxel_core::Chunk>());
    // Declared after the harness, so it is destroyed first. If a failed ASSERT returns early,
    // destroying the unset promise makes the shared state ready, and the waiting jobs can end
    // before the app is torn down.
    Gate gate;
    engine::TaskPool& pool = h.w().resource_mut<engine::TaskPools>().async_compute;
    ChunkMeshing& m = h.m();
    // These 60 blocked jobs count towards the limit of 64 and leave exactly four places for the
    // schedule to fill. Their positions from x = 100 on keep them clear of the chunks under test.
    for (int i = 0; i < 60; ++i) {
        const voxel_core::ChunkPos p{100 + i, 0, 0};
        // A running job is recorded in both in_flight and jobs. Code that adds or clears jobs by
        // hand has to keep the two in step, because a chunk left in in_flight is not started
        // again.
        m.in_flight.insert(p);
        m.jobs.push_back({p, pool.spawn([f = gate.opened] {
                              f.wait();
                              return ChunkMeshOutput{};
                          })});
    }
    // The chunks were inserted without events, so the dirty set is exactly what is marked here:
    // nine ordinary chunks, one urgent one and one that is not ready, 11 in all.
    for (int x = 0; x < 9; ++x) m.mark_mesh_dirty({x, 5, 0}, false);
    m.mark_mesh_dirty({11, 5, 0}, true);
    m.mark_mesh_dirty({3, 5, 5}, false);  // not ready: its neighbours are missing
    h.update();
    ASSERT_EQ(m.jobs.size(), 64u);
    EXPECT_EQ(m.jobs[60].pos, (voxel_core::ChunkPos{11, 5, 0})) << "urgent first, however far";
    // The remaining three places go to the ordinary chunks nearest the origin, in order of
    // distance.
    EXPECT_EQ(m.jobs[61].pos, (voxel_core::ChunkPos{0, 5, 0}));
    EXPECT_EQ(m.jobs[62].pos, (voxel_core::ChunkPos{1, 5, 0}));
    EXPECT_EQ(m.jobs[63].pos, (voxel_core::ChunkPos{2, 5, 0}));
    // Of the 11 dirty chunks four were started and the unready one was dropped: 11 - 4 - 1 = 6. A
    // dropped chunk is marked again when a missing neighbour's load event arrives.
    EXPECT_EQ(m.dirty.size(), 6u);
    EXPECT_FALSE(m.dirty.contains({3, 5, 5}));
    // Full: nothing is selected and not even unready chunks are dropped.
    m.mark_mesh_dirty({3, 5, 5}, false);
    h.update();
    EXPECT_TRUE(m.dirty.contains({3, 5, 5}));
    // Held and running chunks stay dirty without a job.
    gate.open.set_value();
    // Takes the results by hand, so that the next frame has nothing to collect and starts with all
    // its places free.
    for (ChunkMeshJob& j : m.jobs) (void)j.task.wait();
    m.jobs.clear();
    m.in_flight.clear();
    m.dirty.clear();
    // A hold made this moment keeps its chunk out for 250 ms.
    m.holds.push_back({{{{0, 5, 0}, std::uint8_t{0}}}, h.w().resource<engine::RealTime>().elapsed, 3, false});
    // No job stands behind this entry. It is enough for the schedule to treat the chunk as
    // running.
    m.in_flight.insert({1, 5, 0});
    m.mark_mesh_dirty({0, 5, 0}, true);
    m.mark_mesh_dirty({1, 5, 0}, true);
    m.mark_mesh_dirty({2, 5, 0}, false);
    m.foliage_only.insert({2, 5, 0});
    // Marking clears the foliage-only entry, so it has to be inserted again afterwards for the job
    // to skip the blocks.
    m.mark_mesh_dirty({2, 5, 0}, false);
    m.foliage_only.insert({2, 5, 0});
    h.update();
    // Urgency overrides neither a hold nor a running job: the two urgent chunks wait, and the
    // ordinary one starts.
    ASSERT_EQ(m.jobs.size(), 1u);
    EXPECT_EQ(m.jobs[0].pos, (voxel_core::ChunkPos{2, 5, 0}));
    // Starting the job uses up the foliage-only request, so a later full remesh does not inherit
    // it.
    EXPECT_FALSE(m.foliage_only.contains({2, 5, 0}));
    EXPECT_TRUE(m.dirty.contains({0, 5, 0}));
    EXPECT_TRUE(m.dirty.contains({1, 5, 0}));
    const ChunkMeshOutput out = m.jobs[0].task.wait();
    // The output says that blocks were not asked for, which tells a foliage refresh apart from a
    // chunk whose blocks gave no mesh.
    EXPECT_FALSE(out.mesh_blocks);
    EXPECT_FALSE(out.mesh.has_value());
    m.jobs.clear();
    m.in_flight.clear();
}

TEST(ChunkPipeline, MeshesCollectsTwentyFourAFrameAndRetires) {
    Harness h;
    // 5 x 6 chunks of ground with empty air above: 30 meshes.
    load_block(h, -1, 5, -2, -1, -1, 6);
    // Takes in the load events and starts the jobs. All 30 fit under the limit of 64, so they can
    // run in one go.
    h.update();
    ChunkMeshing& m = h.m();
    // Let every running job finish before the next collection.
    const auto give_up = std::chrono::steady_clock::now() + test_waits::LIMIT;
    while (std::chrono::steady_clock::now() < give_up && !m.jobs.empty()) {
        bool all = true;
        // Looks without taking the results, so the finished jobs stay in the list for the pipeline
        // to collect.
        for (ChunkMeshJob& j : m.jobs) all = all && j.task.is_finished();
        if (all) break;
        std::this_thread::sleep_for(2ms);
    }
    const std::size_t ran = m.jobs.size();
    // With 24 jobs or fewer the cap on collection could not show, and the next expectation would
    // prove nothing.
    ASSERT_GT(ran, 24u);
    h.update();
    // At least 25 results were ready, so the cap is what stops the count at 24. The other six
    // chunks follow in later frames.
    EXPECT_EQ(m.mesh_entities.size(), 24u) << "24 counted writes a frame";
    h.settle();
    // Ground chunks at layer -2 whose whole ring is loaded: x 0..4, z 0..5.
    EXPECT_EQ(m.mesh_entities.size(), 30u);
    EXPECT_EQ(m.pending_chunk_meshes(), 0u);
    for (const auto& [pos, e] : m.mesh_entities) {
        const ChunkMesh* cm = h.w().get<ChunkMesh>(e);
        ASSERT_NE(cm, nullptr);
        EXPECT_EQ(cm->pos, pos);
        const MeshDraw* d = h.w().get<MeshDraw>(e);
        ASSERT_NE(d, nullptr);
        const auto* mesh = h.assets.mesh(d->mesh);
        ASSERT_NE(mesh, nullptr);
        EXPECT_TRUE(mesh->value.render_only);
        EXPECT_FALSE(mesh->value.short_indices.empty()) << "16-bit indices below 65,536 vertices";
        EXPECT_EQ(h.w().get<ChunkMeshBytes>(e)->bytes, mesh_byte_size(mesh->value));
        // Positions in the mesh are relative to the chunk, and the transform moves them into the
        // world: chunk (2, -2, 2) lands at (64, -64, 64).
        EXPECT_EQ(h.w().get<Transform>(e)->translation, glm::vec3(pos.x * 32, pos.y * 32, pos.z * 32));
    }

    // An edit replaces the mesh in place; a chunk turned to air loses its entity.
    const voxel_core::ChunkPos p{2, -2, 2};
    const engine::Entity e = m.mesh_entities.at(p);
    const renderer::MeshId before = h.w().get<MeshDraw>(e)->mesh;
    // Local cell (5, 9, 5) lies in the air above the slab, whose top layer is y 7, so the edit
    // adds visible faces. The edit sends its own event through the world, unlike a bare insert.
    ASSERT_TRUE(h.mirror().set_block({64 + 5, -64 + 9, 64 + 5}, voxel_core::blocks::STONE, h.w()));
    h.settle();
    // The entity survives a remesh and only its mesh id changes, so an entity kept from before
    // stays valid while the old id does not.
    EXPECT_EQ(m.mesh_entities.at(p), e);
    EXPECT_NE(h.w().get<MeshDraw>(e)->mesh, before);
    EXPECT_EQ(h.assets.mesh(before), nullptr) << "the old mesh asset is freed";
    // The jobs for this chunk now give no mesh, and collecting that result has to despawn the
    // entity and drop it from the map, not leave an empty mesh behind.
    h.mirror().insert_chunk(p, std::make_shared<const voxel_core::Chunk>());
    h.send({ChunkEventKind::Changed, 63, p, 0});
    h.settle();
    EXPECT_FALSE(m.mesh_entities.contains(p));
    EXPECT_FALSE(h.w().is_alive(e));

    // Unload despawns in the same frame and leaves the chunk and its neighbours dirty.
    const voxel_core::ChunkPos q{1, -2, 1};
    const engine::Entity qe = m.mesh_entities.at(q);
    h.mirror().remove_chunk(q);
    h.send({ChunkEventKind::Unloaded, 0, q, 0});
    // One frame without any wait is enough, because removing an unloaded chunk's entity does not
    // depend on a job.
    h.update();
    EXPECT_FALSE(h.w().is_alive(qe));
    EXPECT_FALSE(m.mesh_entities.contains(q));
}

// Waits for the jobs to finish without collecting them, so the caller decides in which frame the
// results are seen. Like settle, it gives up quietly at the limit.
void finish_jobs(ChunkMeshing& m) {
    const auto give_up = std::chrono::steady_clock::now() + test_waits::LIMIT;
    for (ChunkMeshJob& j : m.jobs)
        while (!j.task.is_finished() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(1ms);
}

TEST(ChunkPipeline, AReplacedChunksResultIsShownAndRedirtiedAndAnUnloadedOnesDropped) {
    Harness h;
    // With 3 x 3 columns just the centre chunk has its neighbours, so a single job is in play.
    load_block(h, -1, 1, -2, -1, -1, 1);
    h.update();
    ChunkMeshing& m = h.m();
    const voxel_core::ChunkPos p{0, -2, 0};
    ASSERT_TRUE(m.in_flight.contains(p));
    // Another object in the mirror, same contents, with no event.
    h.mirror().insert_chunk(p, stone_slab());
    finish_jobs(m);
    // Does three things in one frame: it shows the older result, marks the chunk dirty because the
    // object differs, and starts a new job for it.
    h.update();
    EXPECT_TRUE(m.mesh_entities.contains(p)) << "the older result beats no mesh at all";
    EXPECT_TRUE(m.in_flight.contains(p)) << "re-dirtied and started again in the same frame";
    h.settle();
    ASSERT_TRUE(m.mesh_entities.contains(p));

    // A chunk unloaded and loaded again while its job ran: the old job's mesh is not shown.
    Gate gate;
    // Taken while the old ground is still loaded. The input shares ownership of its chunks, so
    // they live on in the job after the mirror lets go of them.
    const ChunkMeshInput old = chunk_mesh_input(h.mirror(), p, true);
    // Entered by hand like a job the schedule started. It also keeps the schedule from starting
    // another job for this chunk before the old one is collected.
    m.in_flight.insert(p);
    m.jobs.push_back({p, h.w().resource_mut<engine::TaskPools>().async_compute.spawn([f = gate.opened, old] {
                          f.wait();
                          return run_chunk_mesh_job(old);
                      })});
    h.mirror().remove_chunk(p);
    h.send({ChunkEventKind::Unloaded, 0, p, 0});
    // The unload is handled while the old job is still blocked: the mesh goes at once, but the job
    // remains to be collected.
    h.update();
    EXPECT_FALSE(m.mesh_entities.contains(p));
    // The chunk comes back as air, so a mesh appearing at this position could come only from the
    // old job.
    h.mirror().insert_chunk(p, std::make_shared<const voxel_core::Chunk>());
    h.send({ChunkEventKind::Loaded, 0, p, 0});
    gate.open.set_value();
    finish_jobs(m);
    // Finding the chunk present again in the mirror is not enough to accept the result. The chunk
    // left in between, so its old ground is dropped, while a merely replaced chunk's result is
    // shown.
    h.update();
    EXPECT_FALSE(m.mesh_entities.contains(p)) << "the ground it held before it left is not drawn";
    h.settle();
    EXPECT_FALSE(m.mesh_entities.contains(p));
}

// A block taken away from a chunk that goes on changing every frame (a fire burning beside a
// crater, rubble clearing): every job finishes after the next change, and the block must still
// leave the screen while the changes go on.
TEST(ChunkPipeline, ABlockRemovedFromAChunkThatKeepsChangingLeavesItsMesh) {
    Harness h;
    load_block(h, -1, 1, -2, -1, -1, 1);
    h.settle();
    ChunkMeshing& m = h.m();
    const voxel_core::ChunkPos p{0, -2, 0};
    // Looks the entity up afresh on each call, and at() throws if the chunk has no mesh. The byte
    // size serves as a cheap sign of whether the extra block's faces are in the mesh.
    const auto bytes = [&] { return h.w().get<ChunkMeshBytes>(m.mesh_entities.at(p))->bytes; };
    const std::uint64_t bare = bytes();
    // Local y 8 is directly on top of the slab, which ends at y 7.
    const voxel_core::BlockPos lone{10, -64 + 8, 10};
    ASSERT_TRUE(h.mirror().set_block(lone, voxel_core::blocks::TNT, h.w()));
    h.settle();
    ASSERT_NE(bytes(), bare) << "the block on the slab is drawn";

    ASSERT_TRUE(h.mirror().set_block(lone, voxel_core::blocks::AIR, h.w()));
    // A cell inside the slab changes kind every frame: the mesh's faces stay the same.
    const voxel_core::BlockPos inside{20, -64 + 3, 20};
    bool dirt = false;
    // The change comes after the job has finished and before the next frame collects it, so each
    // result is out of date on arrival. Frame one starts a job without the block, and frame two
    // may show it. A pipeline that refused outdated results would use up all eight frames.
    for (int frame = 0; frame < 8 && bytes() != bare; ++frame) {
        h.update();
        finish_jobs(m);
        // Flipping before the edit makes the first one stone to dirt, so each edit really changes
        // the cell and set_block can return true.
        dirt = !dirt;
        ASSERT_TRUE(h.mirror().set_block(inside, dirt ? voxel_core::blocks::DIRT : voxel_core::blocks::STONE, h.w()));
    }
    EXPECT_EQ(bytes(), bare) << "the removed block still drawn while its chunk keeps changing";
}

// A lake: stone up to y 8 of layer 0, level 15 water at y 8..11 of chunk (0, 0, 0) only.
void load_lake(Harness& h) {
    for (int x = -2; x <= 2; ++x)
        for (int z = -2; z <= 2; ++z)
            for (int y = -1; y <= 1; ++y) {
                const voxel_core::ChunkPos p{x, y, z};
                h.mirror().insert_chunk(p, y == 0 ? stone_slab() : y < 0 ? solid_chunk()
                                                                          : std::make_shared<const voxel_core::Chunk>());
                h.send({ChunkEventKind::Loaded, 0, p, 0});
            }
    // Starts as all zeros, meaning no water. The loop fills y 8..11, the cells 8192..12287,
    // directly on top of the slab.
    game::mirror::LevelArray levels{};
    for (int y = 8; y < 12; ++y)
        for (int i = 0; i < 1024; ++i) levels[std::size_t(y * 1024 + i)] = 15;
    h.mirror().levels[{0, 0, 0}] = game::mirror::share_value<game::mirror::LevelArray>(levels);
    // The levels were written straight into the mirror, so this event has to be sent by hand for
    // the water to be meshed.
    h.send({ChunkEventKind::WaterChanged, 0, {0, 0, 0}, 0});
}

// Counts how many chunks one event marks for water meshing, which differs from the marks for block
// meshes.
TEST(WaterMeshing, MarksNineteenOrTheTouchedFaces) {
    ClientWorld mirror;
    mirror.insert_chunk({0, 0, 0}, std::make_shared<const voxel_core::Chunk>());
    std::vector<ChunkEvent> events;
    // This overload collects the events in a vector in place of a world, so a real edit's event,
    // with its face mask, can be replayed in a fresh app.
    ASSERT_TRUE(mirror.set_block({31, 31, 31}, voxel_core::blocks::STONE, events));
    ASSERT_EQ(events.size(), 1u);
    ChunkEvent loaded{ChunkEventKind::Loaded, 0, {5, 0, 5}, 0};
    // Count what one event marks through a fresh plugin run.
    const auto marks = [](const ChunkEvent& ev) {
        Harness fresh;
        fresh.send(ev);
        fresh.w().resource_mut<WaterMeshing>().dirty.clear();
        std::size_t n = 0;
        // Marks, counts and clears within one system in First. The count is taken before later
        // systems of the frame can remove chunks from the set, and clearing leaves them no work.
        fresh.app->add_systems(engine::First, engine::system("test::count", [&n](engine::World& world) {
            mark_water_chunks(world);
            n = world.resource<WaterMeshing>().dirty.size();
            world.resource_mut<WaterMeshing>().dirty.clear();
        }));
        fresh.update();
        return n;
    };
    // Cell (31, 31, 31) lies on three borders: the chunk itself plus three neighbours makes 4.
    // Without any face bits, as in the next case, it is 1.
    EXPECT_EQ(marks(events[0]), 4u) << "the corner cell touches +x, +y and +z";
    EXPECT_EQ(marks({ChunkEventKind::Changed, 0, {0, 0, 0}, 0}), 1u);
    EXPECT_EQ(marks(loaded), 19u);
    // All six face bits are set, yet this kind of event marks nothing.
    EXPECT_EQ(marks({ChunkEventKind::SoftChanged, 63, {0, 0, 0}, 0}), 0u);
}

TEST(WaterMeshing, ALakeGetsASurfaceThatFollowsItsData) {
    Harness h;
    load_lake(h);
    WaterMeshing& w = h.w().resource_mut<WaterMeshing>();
    h.update();
    // The chunk has left the dirty set but its surface is not shown yet. Such a chunk still counts
    // as pending until its result is collected.
    EXPECT_TRUE(water_mesh_pending(h.mirror(), w, {0, 0, 0})) << "running";
    EXPECT_FALSE(water_mesh_pending(h.mirror(), w, {1, 0, 0})) << "no water data";
    const auto give_up = std::chrono::steady_clock::now() + test_waits::LIMIT;
    while (std::chrono::steady_clock::now() < give_up && !w.entities.contains({0, 0, 0})) {
        h.update();
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(w.entities.contains({0, 0, 0}));
    EXPECT_FALSE(water_mesh_pending(h.mirror(), w, {0, 0, 0}));
    const engine::Entity e = w.entities.at({0, 0, 0});
    EXPECT_NE(h.w().get<NoShadow>(e), nullptr);
    EXPECT_EQ(h.w().get<MeshDraw>(e)->material, h.w().resource<WaterMaterial>().handle);
    const auto* mesh = h.assets.mesh(h.w().get<MeshDraw>(e)->mesh);
    ASSERT_NE(mesh, nullptr);
    // A flat still lake filling the chunk, open to the dry neighbours: the border cells carry lip
    // foam, so the top is five quads (first row, last row, the two side strips, the middle).
    int tops = 0;
    // A vertex holds the position in bytes 0..11 and the normal from byte 12, so the normal's y is
    // at 16. The copy avoids reading a float through a byte pointer. Vertices facing up have a y
    // near 1, and the threshold leaves out the sides.
    for (std::size_t v = 0; v < mesh->value.vertices.size(); v += TRIANGLE_VERTEX_BYTES) {
        float normal_y = 0;
        std::memcpy(&normal_y, mesh->value.vertices.data() + v + 16, 4);
        tops += normal_y > 0.5f;
    }
    // Four vertices for each of the five top quads give 20.
    EXPECT_EQ(tops, 5 * 4);

    // The water leaves: the surface goes with the next visit.
    h.mirror().levels.erase({0, 0, 0});
    h.send({ChunkEventKind::WaterChanged, 0, {0, 0, 0}, 0});
    h.update();
    h.update();
    EXPECT_FALSE(w.entities.contains({0, 0, 0}));
    EXPECT_FALSE(h.w().is_alive(e));
}

TEST(WaterMeshing, GeneratedWaterFillsFromTheBottomUpAndLendsItsCurrents) {
    ClientWorld world;
    for (int i = 0; i < 27; ++i) world.insert_chunk(neighbour_pos({0, 0, 0}, i), std::make_shared<const voxel_core::Chunk>());
    auto gen = std::make_shared<voxel_core::ChunkGenWater>();
    // The generated water is a bottom and a top per column, with no level array in the mirror, so
    // the window has to be filled from these planes.
    gen->bottom.fill(4);
    auto top = std::make_shared<voxel_core::WaterPlane>();
    top->fill(9);
    gen->top = top;
    auto aux = std::make_shared<voxel_core::WaterPlane>();
    aux->fill(0x45);
    gen->aux = aux;
    world.gen_water[{0, 0, 0}] = gen;
    WaterJobInput in = water_job_input(world, {0, 0, 0});
    EXPECT_TRUE(in.window->has_currents) << "aux stands in for missing current bytes";
    // Index 35 is 1 * 34 + 1, row 1 and column 1 of a grid 34 wide: the first cell inside the
    // one-cell border around the chunk's 32.
    EXPECT_EQ(in.window->currents[35], 0x45);
    // The levels are checked after this call, which finishes the window that water_job_input
    // began.
    complete_water_window(in);
    // The window has 34 cells a side, 34 * 34 = 1156 a layer, and is shifted by one for the
    // border. The chunk's cell (0, 4, 0) is (1, 5, 1) here, at 5 * 1156 + 34 + 1 = 5815.
    const auto level = [&](int x, int y, int z) { return in.window->levels[std::size_t(y * 1156 + z * 34 + x)]; };
    // Taken from the library's own function and not assumed to equal the plane's 9, so the test
    // follows however that value is turned into a height.
    const std::int32_t high = voxel_core::water_level_at(*gen, 0, 0);
    ASSERT_GE(high, 4);
    // Columns start at bottom 4: cell y 3 is dry and y 4 is full at 15. The water reaches up to
    // and including the cell at high.
    EXPECT_EQ(level(1, 1 + 3, 1), 0);
    EXPECT_EQ(level(1, 1 + 4, 1), 15);
    EXPECT_EQ(level(1, 1 + high, 1), 15);
    // With high at 31 the cell above would lie in the border, which belongs to the chunk above, so
    // the check applies only inside this chunk.
    if (high < 31) {
        EXPECT_EQ(level(1, 2 + high, 1), 0);
    }
    // Below layer -2 the window is solid.
    WaterJobInput low = water_job_input(world, {0, -2, 0});
    complete_water_window(low);
    // One bit for each of the 34 cells in a row, all set. The literal has to be 64 bits wide,
    // because the mask does not fit in 32.
    EXPECT_EQ(low.window->solid_rows[5], (1ull << 34) - 1) << "the layer below is all stone";
}

TEST(WaterMeshing, BudgetsOfStartsAndApplies) {
    Harness h;
    // 30 ready chunks with water in one row.
    for (int x = -1; x <= 30; ++x)
        for (int z = -1; z <= 1; ++z) h.mirror().insert_chunk({x, 0, z}, std::make_shared<const voxel_core::Chunk>());
    game::mirror::LevelArray levels{};
    // A single wet cell is enough for a surface and keeps the 30 jobs small.
    levels[5] = 15;
    for (int x = 0; x < 30; ++x) h.mirror().levels[{x, 0, 0}] = game::mirror::share_value<game::mirror::LevelArray>(levels);
    WaterMeshing& w = h.w().resource_mut<WaterMeshing>();
    Gate gate;
    engine::TaskPool& pool = h.w().resource_mut<engine::TaskPools>().async_compute;
    // As with block meshes, 60 blocked jobs leave four places under the limit of 64.
    for (int i = 0; i < 60; ++i) {
        w.jobs.push_back({{100 + i, 0, 0}, pool.spawn([f = gate.opened]() -> std::optional<renderer::MeshData> {
                              f.wait();
                              return std::nullopt;
                          })});
        w.in_flight.insert({100 + i, 0, 0});
    }
    // Inserted from the farthest to the nearest, so the order expected below cannot come from the
    // order of insertion.
    for (int x = 29; x >= 0; --x) w.dirty.insert({x, 0, 0});
    // Calls the system directly and not a whole frame, so no other system collects jobs or marks
    // chunks in between.
    mesh_water_surfaces(h.w());
    ASSERT_EQ(w.jobs.size(), 64u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(w.jobs[60 + std::size_t(i)].pos, (voxel_core::ChunkPos{i, 0, 0})) << "nearest first";
    // Four of the 30 were started, and the other 26 keep their place for later frames.
    EXPECT_EQ(w.dirty.size(), 26u);
    gate.open.set_value();
    for (WaterMeshJob& j : w.jobs) (void)j.task.wait();
    w.jobs.clear();
    w.in_flight.clear();
    w.dirty.clear();

    // 30 finished surfaces: 24 applied this frame, 6 the next.
    for (int x = 0; x < 30; ++x) {
        WaterJobInput in = water_job_input(h.mirror(), {x, 0, 0});
        // Runs on the test's own thread. The spawned task merely hands back a copy of the mesh, so
        // all 30 results are ready together and the cap on applies is what is measured.
        auto mesh = water_mesh_job(in);
        ASSERT_TRUE(mesh.has_value());
        w.jobs.push_back({{x, 0, 0}, pool.spawn([m = *mesh]() -> std::optional<renderer::MeshData> { return m; })});
        w.in_flight.insert({x, 0, 0});
    }
    for (WaterMeshJob& j : w.jobs)
        while (!j.task.is_finished()) std::this_thread::sleep_for(1ms);
    collect_water_meshes(h.w());
    // Outside the app's schedule nobody applies the queued commands, so the test does it after
    // each collection.
    h.w().apply_commands();
    EXPECT_EQ(w.entities.size(), 24u);
    // Results over the budget stay in the job list as finished jobs: 30 - 24 = 6, and the second
    // call takes them.
    EXPECT_EQ(w.jobs.size(), 6u);
    collect_water_meshes(h.w());
    h.w().apply_commands();
    EXPECT_EQ(w.entities.size(), 30u);
}

// Without foliage the job writes the render mesh in one pass; it must be the mesh (and box) that
// the five lists give, with 16-bit indices and, past 65,535 vertices, 32-bit ones.
TEST(ChunkJob, ABlocksOnlyMeshIsTheListsMesh) {
    using voxel_core::Chunk;
    const auto terrain = [](ChunkPos p) {
        return std::make_shared<const Chunk>(
            voxel_core::worldgen::generate_chunk(42, voxel_core::worldgen::WorldgenKind::TerrainV5, p));
    };
    auto checkers = std::make_shared<Chunk>();
    for (std::uint32_t cell = 0; cell < 32768; ++cell) {
        // The cell index splits into x (low five bits), z (next five) and y, and solid cells are
        // those with an even sum. No two solid cells share a face, so the 13,500 blocks of the
        // 30-cell interior alone need 24 vertices each, 324,000 in all.
        if (((cell & 31) + ((cell >> 5) & 31) + (cell >> 10)) % 2 == 0) {
            voxel_core::chunk_set_block(*checkers, cell, voxel_core::blocks::STONE);
        }
    }
    std::vector<ChunkMeshInput> inputs(4);
    inputs[0].chunk = terrain({0, 0, 0});
    // Mixes present and null neighbours, so both ways of treating a border are compared in one
    // mesh.
    inputs[0].neighbours = {terrain({1, 0, 0}), nullptr, terrain({0, 1, 0}), terrain({0, -1, 0}), nullptr, nullptr};
    inputs[1].chunk = terrain({2, -1, 3});
    inputs[1].pos = {2, -1, 3};
    inputs[2].chunk = checkers;
    inputs[3].chunk = std::make_shared<const Chunk>();  // air: no mesh
    std::array<std::uint32_t, 1024> scratch{};
    // Reused for all inputs. The air chunk comes last, after the large checkerboard, so leftovers
    // from an earlier chunk would show up as a mesh where none is expected.
    voxel_core::mesh::MeshBuffers lists;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const ChunkMeshInput& in = inputs[i];
        std::array<const Chunk*, 6> nb{};
        // Plain pointers are enough for this call, because the inputs own the chunks throughout
        // the loop.
        for (unsigned f = 0; f < 6; ++f) nb[f] = in.neighbours[f].get();
        voxel_core::mesh::mesh_chunk_section(*in.chunk, in.pos, nb, scratch, lists);
        const ChunkMeshOutput out = run_chunk_mesh_job(in);
        EXPECT_FALSE(out.foliage.computed);
        if (lists.positions.empty()) {
            EXPECT_FALSE(out.mesh.has_value()) << i;
            continue;
        }
        ASSERT_TRUE(out.mesh.has_value()) << i;
        // The reference: build the five lists first and pack them afterwards. The job has to give
        // the same bytes by its own way.
        const renderer::MeshData want = build_triangle_mesh(lists);
        EXPECT_EQ(out.mesh->mesh.vertices, want.vertices) << i;
        EXPECT_EQ(out.mesh->mesh.indices, want.indices) << i;
        EXPECT_EQ(out.mesh->mesh.short_indices, want.short_indices) << i;
        EXPECT_EQ(out.mesh->mesh.layout.stride, want.layout.stride);
        EXPECT_TRUE(out.mesh->mesh.render_only);
        EXPECT_EQ(out.mesh->bytes, mesh_byte_size(want)) << i;
        EXPECT_EQ(want.short_indices.empty(), i == 2) << "the checkerboard needs 32-bit indices";
        // Starts from the first vertex and not from zero, which would stretch the box to the
        // origin for a mesh that does not reach it.
        glm::vec3 lo(lists.positions[0][0], lists.positions[0][1], lists.positions[0][2]), hi = lo;
        for (const auto& p : lists.positions) {
            lo = glm::min(lo, glm::vec3(p[0], p[1], p[2]));
            hi = glm::max(hi, glm::vec3(p[0], p[1], p[2]));
        }
        // Compared exactly, so the job has to compute the box from the same extremes with the same
        // arithmetic.
        EXPECT_EQ(out.mesh->center, (lo + hi) * 0.5f) << i;
        EXPECT_EQ(out.mesh->half_extents, (hi - lo) * 0.5f) << i;
    }
    ChunkMeshInput neither = inputs[0];
    // Foliage was not asked for either, so the job has nothing to do and must return neither part.
    neither.mesh_blocks = false;
    const ChunkMeshOutput none = run_chunk_mesh_job(neither);
    EXPECT_FALSE(none.mesh.has_value());
    EXPECT_FALSE(none.foliage.computed);
}

// A world of 5 x 5 columns of two layers of scattered stone and dirt (many border faces, so a
// face drawn or hidden against the wrong neighbour shows) under a layer of air: the inner 3 x 3
// columns' 18 chunks can be meshed. Each chunk's blocks follow its seed.
struct BorderWorld {
    static constexpr int LO = -2, HI = 2;
    static std::shared_ptr<const voxel_core::Chunk> scattered(std::uint32_t seed) {
        std::mt19937 rng(seed);
        auto c = std::make_shared<voxel_core::Chunk>();
        for (std::uint32_t cell = 0; cell < 32768; ++cell) {
            // One draw per cell whatever the result, so a seed fixes the whole chunk. Value 0
            // gives dirt, 1 and 2 stone, and 3..7 leave air, so about three cells in eight are
            // filled.
            const std::uint32_t r = rng() % 8;
            if (r < 3) voxel_core::chunk_set_block(*c, cell, r == 0 ? voxel_core::blocks::DIRT : voxel_core::blocks::STONE);
        }
        return c;
    }
    // The generation picks other blocks for the same position. For (0, -2, 0) the seed is 8000 +
    // 600 + 80 = 8680, and generation 1 makes it 16599. The layers from y 0 up are air in all
    // generations.
    static std::shared_ptr<const voxel_core::Chunk> of(voxel_core::ChunkPos p, std::uint32_t generation = 0) {
        if (p.y >= 0) return std::make_shared<const voxel_core::Chunk>();
        return scattered(static_cast<std::uint32_t>((p.x + 8) * 1000 + (p.y + 8) * 100 + (p.z + 8) * 10) + generation * 7919u);
    }
    static std::vector<voxel_core::ChunkPos> all() {
        std::vector<voxel_core::ChunkPos> out;
        for (int x = LO; x <= HI; ++x)
            for (int z = LO; z <= HI; ++z)
                for (int y = -2; y <= 0; ++y) out.push_back({x, y, z});
        return out;
    }
};

void load_chunk(Harness& h, voxel_core::ChunkPos p, std::shared_ptr<const voxel_core::Chunk> c) {
    // Has to be read before the insert, after which the chunk is present in either case and a
    // first load would be sent as a change.
    const bool had = h.mirror().chunks.contains(p);
    h.mirror().insert_chunk(p, std::move(c));
    h.send({had ? ChunkEventKind::Changed : ChunkEventKind::Loaded, game::mirror::ALL_FACES, p, 0});
}

void unload_chunk(Harness& h, voxel_core::ChunkPos p) {
    // The ASSERT leaves just this helper when it fails; the calling test runs on.
    ASSERT_NE(h.mirror().remove_chunk(p), nullptr);
    h.send({ChunkEventKind::Unloaded, 0, p, 0});
}

// Every chunk the mirror can mesh shows exactly the mesh a job would make of the mirror as it is
// now, bit for bit; a chunk the mirror lost shows nothing.
void expect_meshes_current(Harness& h, const std::string& where) {
    ChunkMeshing& m = h.m();
    const ClientWorld& mirror = h.mirror();
    const auto loaded = [&](const voxel_core::ChunkPos& p) { return mirror.chunks.contains(p); };
    for (const auto& [pos, e] : m.mesh_entities) EXPECT_TRUE(mirror.chunks.contains(pos)) << where << " " << pos.x << "," << pos.y << "," << pos.z;
    for (const auto& [pos, chunk] : mirror.chunks) {
        // A chunk lacking a face neighbour gets no new job, so it may still show an older mesh.
        // Comparing it with a fresh one would be wrong.
        if (!voxel_core::mesh::face_neighbours_present(loaded, pos)) continue;
        // Computed on the test's thread straight from the mirror, without events, scheduling or
        // collection, so a missed remesh shows as a difference.
        const ChunkMeshOutput fresh = run_chunk_mesh_job(chunk_mesh_input(mirror, pos, true));
        const auto it = m.mesh_entities.find(pos);
        const std::string at = where + " at " + std::to_string(pos.x) + "," + std::to_string(pos.y) + "," + std::to_string(pos.z);
        // A chunk that yields no mesh must have no entity at all, not one with an empty mesh.
        if (!fresh.mesh) {
            EXPECT_EQ(it, m.mesh_entities.end()) << at;
            continue;
        }
        ASSERT_NE(it, m.mesh_entities.end()) << at;
        const auto* shown = h.assets.mesh(h.w().get<MeshDraw>(it->second)->mesh);
        ASSERT_NE(shown, nullptr) << at;
        // Compares with == inside EXPECT_TRUE so that a failure prints the position and not the
        // contents of two vertex buffers.
        EXPECT_TRUE(shown->value.vertices == fresh.mesh->mesh.vertices) << at;
        EXPECT_TRUE(shown->value.short_indices == fresh.mesh->mesh.short_indices) << at;
        EXPECT_TRUE(shown->value.indices == fresh.mesh->mesh.indices) << at;
        EXPECT_EQ(h.w().get<Bounds>(it->second)->center, fresh.mesh->center) << at;
    }
}

// Occupies every worker of the async pool until opened, so mesh jobs started meanwhile wait.
struct PoolGate {
    Gate gate;
    std::vector<engine::Task<int>> blockers;
    explicit PoolGate(engine::TaskPool& pool) {
        // Held by shared pointer because the blocking jobs may still touch the counter after the
        // constructor has returned.
        auto started = std::make_shared<std::atomic<std::size_t>>(0);
        for (std::size_t i = 0; i < pool.thread_count(); ++i)
            blockers.push_back(pool.spawn([f = gate.opened, started] {
                ++*started;
                f.wait();
                return 0;
            }));
        // Waits until the blockers really run on all workers. A worker still free could otherwise
        // pick up a mesh job that the test needs to keep waiting.
        const auto give_up = std::chrono::steady_clock::now() + test_waits::LIMIT;
        while (*started < pool.thread_count() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(1ms);
        EXPECT_EQ(*started, pool.thread_count());
    }
    // Call this once, and before settle: while the workers are blocked no mesh job can finish, and
    // settle would run to its time limit.
    void open() {
        gate.open.set_value();
        for (engine::Task<int>& t : blockers) (void)t.wait();
    }
};

// However the chunks and their neighbours arrive, leave, return or change under a running job,
// the meshes end as a job over the final mirror makes them.
TEST(ChunkBorders, MeshesEndAsIfEveryNeighbourHadBeenThereFromTheStart) {
    using P = voxel_core::ChunkPos;
    const P centre{0, -2, 0};
    struct Case {
        const char* name;
        std::function<void(Harness&)> run;
    };
    const std::vector<Case> cases{
        {"all at once",
         [](Harness& h) {
             for (const P& p : BorderWorld::all()) load_chunk(h, p, BorderWorld::of(p));
             h.settle();
         }},
        {"one chunk a frame, nearest the centre last",
         [](Harness& h) {
             std::vector<P> order = BorderWorld::all();
             // Sorts by falling distance from (0, -2, 0). The farthest corners, such as (2, 0, 2),
             // have 2 + 2 + 2 = 6 and come first, and the centre with 0 comes last.
             std::sort(order.begin(), order.end(), [](const P& a, const P& b) {
                 return std::abs(a.x) + std::abs(a.z) + std::abs(a.y + 2) > std::abs(b.x) + std::abs(b.z) + std::abs(b.y + 2);
             });
             for (const P& p : order) {
                 load_chunk(h, p, BorderWorld::of(p));
                 h.update();
             }
             h.settle();
         }},
        {"the centre first, each neighbour once the rest is meshed",
         [centre](Harness& h) {
             load_chunk(h, centre, BorderWorld::of(centre));
             for (const P& p : BorderWorld::all())
                 if (p != centre) {
                     load_chunk(h, p, BorderWorld::of(p));
                     // Settling after each chunk means that later arrivals have to cause a remesh
                     // of neighbours already shown, instead of being picked up by a job that was
                     // due anyway.
                     h.settle();
                 }
         }},
        {"a neighbour leaves and comes back with other blocks",
         [](Harness& h) {
             for (const P& p : BorderWorld::all()) load_chunk(h, p, BorderWorld::of(p));
             h.settle();
             unload_chunk(h, {1, -2, 0});
             // Lets the unload take full effect first, so the return is handled as a new load and
             // not merged with it.
             h.settle();
             load_chunk(h, {1, -2, 0}, BorderWorld::of({1, -2, 0}, 1));
             h.settle();
         }},
        {"a neighbour leaves and another chunk changes before it is back",
         [](Harness& h) {
             for (const P& p : BorderWorld::all()) load_chunk(h, p, BorderWorld::of(p));
             h.settle();
             unload_chunk(h, {0, -2, 1});
             h.settle();
             // The centre changes while its +z neighbour is missing, so it cannot be remeshed
             // then. The neighbour's load has to bring the centre's new blocks to the screen
             // later.
             load_chunk(h, {0, -2, 0}, BorderWorld::of({0, -2, 0}, 2));
             h.settle();
             load_chunk(h, {0, -2, 1}, BorderWorld::of({0, -2, 1}, 3));
             h.settle();
         }},
        {"neighbours replaced and edited at the border while the centre's job waits",
         [centre](Harness& h) {
             for (const P& p : BorderWorld::all()) load_chunk(h, p, BorderWorld::of(p));
             h.settle();
             // Made after the settle above, which needs free workers. From here on, started jobs
             // have their input but do not run.
             PoolGate gate(h.w().resource_mut<engine::TaskPools>().async_compute);
             load_chunk(h, centre, BorderWorld::of(centre, 4));
             // Starts the centre's job, which fixes its input now. The changes that follow are not
             // in it and have to lead to a second job.
             h.update();
             ASSERT_TRUE(h.m().in_flight.contains(centre));
             load_chunk(h, {-1, -2, 0}, BorderWorld::of({-1, -2, 0}, 5));
             // The +z neighbour's face cell against the centre flips between air and stone thrice.
             const voxel_core::BlockPos cell{7, -64 + 9, 32};
             // Three flips are an odd number, so the cell ends up different from what the waiting
             // job read. An even number would cancel out and hide a missed remesh.
             for (int i = 0; i < 3; ++i) {
                 const std::uint16_t was = h.mirror().chunks.at({0, -2, 1})->block_at(voxel_core::local_pos_of(cell));
                 ASSERT_TRUE(h.mirror().set_block(cell, was == voxel_core::blocks::AIR ? voxel_core::blocks::STONE : voxel_core::blocks::AIR, h.w()));
             }
             // The events arrive while the centre is still running, so it has to stay dirty until
             // its job has been collected.
             h.update();
             gate.open();
             h.settle();
         }},
        {"the centre leaves while its job runs and comes back",
         [centre](Harness& h) {
             for (const P& p : BorderWorld::all()) load_chunk(h, p, BorderWorld::of(p));
             h.settle();
             PoolGate gate(h.w().resource_mut<engine::TaskPools>().async_compute);
             load_chunk(h, centre, BorderWorld::of(centre, 6));
             h.update();
             ASSERT_TRUE(h.m().in_flight.contains(centre));
             // The job is waiting with the centre's blocks in its input when the chunk goes, and
             // its result arrives for a position the mirror no longer has.
             unload_chunk(h, centre);
             h.update();
             gate.open();
             h.settle();
             EXPECT_FALSE(h.m().mesh_entities.contains(centre)) << "the job of a chunk gone is not shown";
             load_chunk(h, centre, BorderWorld::of(centre, 7));
             h.settle();
         }},
    };
    for (const Case& c : cases) {
        Harness h;
        c.run(h);
        // A settle that ran into its time limit returns without a failure, and jobs left over here
        // reveal it.
        EXPECT_TRUE(h.m().jobs.empty()) << c.name;
        // 3 x 3 inner columns times two scattered layers. Checking the number first keeps a
        // pipeline that shows too few chunks from passing.
        EXPECT_EQ(h.m().mesh_entities.size(), 18u) << c.name;
        expect_meshes_current(h, c.name);
    }
}

// A block edit where chunks meet remeshes, once each, the chunk and the face neighbours whose
// border it lies on (a face mesh reads only the face neighbours), and every mesh is current after.
TEST(ChunkBorders, AnEditAtACornerRemeshesEachChunkWhoseFacesItTouchesOnce) {
    using P = voxel_core::ChunkPos;
    struct Case {
        voxel_core::BlockPos cell;
        // The edited chunk and the neighbours whose border the cell touches. World (32, -33, 31)
        // is local (0, 31, 31) of chunk (1, -2, 0), so it touches the -x, +y and +z neighbours,
        // four chunks in all.
        std::vector<P> remeshed;
    };
    // World blocks of chunk (0, -2, 0) are x, z 0..31 and y -64..-33.
    const std::vector<Case> cases{
        {{31, -64 + 12, 31}, {{0, -2, 0}, {1, -2, 0}, {0, -2, 1}}},
        {{0, -64 + 31, 0}, {{0, -2, 0}, {-1, -2, 0}, {0, -1, 0}, {0, -2, -1}}},
        {{32, -33, 31}, {{1, -2, 0}, {0, -2, 0}, {1, -1, 0}, {1, -2, 1}}},
        {{12, -64 + 12, 12}, {{0, -2, 0}}},
    };
    for (const Case& c : cases) {
        Harness h;
        for (const P& p : BorderWorld::all()) load_chunk(h, p, BorderWorld::of(p));
        h.settle();
        ChunkMeshing& m = h.m();
        // A remesh gives the entity a new mesh id, so comparing two snapshots shows which chunks
        // were replaced in a frame.
        const auto shown = [&] {
            ChunkPosMap<renderer::MeshId> ids;
            for (const auto& [pos, e] : m.mesh_entities) ids.emplace(pos, h.w().get<MeshDraw>(e)->mesh);
            return ids;
        };
        auto before = shown();
        // Reading the old block first makes the edit a true flip between filled and empty,
        // whatever the random chunk holds there.
        const std::uint16_t was = h.mirror().chunks.at(voxel_core::chunk_pos_of(c.cell))->block_at(voxel_core::local_pos_of(c.cell));
        ASSERT_TRUE(h.mirror().set_block(c.cell, was == voxel_core::blocks::AIR ? voxel_core::blocks::STONE : voxel_core::blocks::AIR, h.w()));
        ChunkPosMap<int> landed;
        const auto give_up = std::chrono::steady_clock::now() + test_waits::LIMIT;
        // Looks at the dirty set itself and not at settle's pending count, which skips chunks that
        // already have a mesh. A second, needless remesh still queued would otherwise go unseen.
        do {
            h.update();
            const auto now = shown();
            for (const auto& [pos, id] : now)
                if (before.at(pos) != id) ++landed[pos];
            // The snapshot moves on each frame, so one replacement is counted once and a second
            // one of the same chunk makes 2, which the comparison rejects.
            before = now;
            std::this_thread::sleep_for(1ms);
        } while ((!m.jobs.empty() || !m.dirty.empty()) && std::chrono::steady_clock::now() < give_up);
        ChunkPosMap<int> want;
        for (const P& p : c.remeshed) want[p] = 1;
        // Whole maps are compared, so an untouched chunk that was remeshed fails the test just as
        // a missed one does.
        EXPECT_EQ(landed, want) << c.cell.x << "," << c.cell.y << "," << c.cell.z;
        expect_meshes_current(h, "after the edit");
    }
}

// A pond across the corner where four columns meet (world x, z near 32), on a stone floor with
// holes over a scattered layer, and a pool at the top of the same layer under a ceiling of
// scattered stone in the layer above: its four chunks get water surfaces.
struct PondWorld {
    static std::shared_ptr<const voxel_core::Chunk> chunk(voxel_core::ChunkPos p) {
        if (p.y > 0) {
            // A ceiling of scattered stone right over the pond's upper pool.
            std::mt19937 rng(static_cast<std::uint32_t>(p.x * 17 + p.z + 500));
            auto c = std::make_shared<voxel_core::Chunk>();
            // The first 1024 cells are the layer y 0, so the ceiling is one block thick and rests
            // on top of the pond's layer.
            for (std::uint32_t cell = 0; cell < 1024; ++cell)
                if (rng() % 3 == 0) voxel_core::chunk_set_block(*c, cell, voxel_core::blocks::STONE);
            return c;
        }
        if (p.y < 0) return BorderWorld::scattered(static_cast<std::uint32_t>(900 + (p.x + 4) * 10 + p.z + 4));
        std::mt19937 rng(static_cast<std::uint32_t>(p.x * 31 + p.z));
        auto c = std::make_shared<voxel_core::Chunk>();
        // Fills y 0..7 and leaves about one cell in sixteen open. Water stands in these holes,
        // against the scattered layer below.
        for (std::uint32_t cell = 0; cell < 8 * 1024; ++cell)
            if (rng() % 16 != 0) voxel_core::chunk_set_block(*c, cell, voxel_core::blocks::STONE);
        return c;
    }
    static std::shared_ptr<const game::mirror::LevelArray> levels(voxel_core::ChunkPos p, const voxel_core::Chunk& c) {
        // Water exists in the four chunks with x and z in 0..1 on layer 0. The others get null,
        // and so no entry in the mirror's levels.
        if (p.y != 0 || p.x < 0 || p.x > 1 || p.z < 0 || p.z > 1) return nullptr;
        game::mirror::LevelArray l{};
        for (std::uint32_t y = 0; y < 32; ++y)
            for (std::uint32_t z = 0; z < 32; ++z)
                for (std::uint32_t x = 0; x < 32; ++x) {
                    // Coordinates relative to the pond's middle at world (32, 32), where the four
                    // columns meet. The limit 400 is a radius of 20, so the pond reaches from 12
                    // to 52 and crosses both borders.
                    const int wx = p.x * 32 + static_cast<int>(x) - 32, wz = p.z * 32 + static_cast<int>(z) - 32;
                    const std::uint32_t cell = voxel_core::cell_index(x, y, z);
                    if ((y > 12 && y < 28) || wx * wx + wz * wz > 400 || c.solid_at(voxel_core::local_pos_of({static_cast<int>(x), static_cast<int>(y), static_cast<int>(z)}))) continue;
                    // Skips y 13..27 and solid cells. Below y 12 the water is full; at y 12 and
                    // from 28 up the level varies from 1 to 15 and is never 0. For x = z = 1 it is
                    // 1 + 10 % 15 = 11.
                    l[cell] = static_cast<std::uint8_t>(y < 12 ? 15 : 1 + (x * 7 + z * 3) % 15);
                }
        return game::mirror::share_value<game::mirror::LevelArray>(l);
    }
    static std::vector<voxel_core::ChunkPos> all() {
        std::vector<voxel_core::ChunkPos> out;
        for (int x = -1; x <= 2; ++x)
            for (int z = -1; z <= 2; ++z)
                for (int y = -1; y <= 1; ++y) out.push_back({x, y, z});
        return out;
    }
    static void load(Harness& h, voxel_core::ChunkPos p) {
        auto c = chunk(p);
        // The levels are worked out before the chunk is moved into the mirror, since they read its
        // solid cells. They are also in place before the load event goes out, and that one event
        // covers both blocks and water.
        if (auto l = levels(p, *c)) h.mirror().levels[p] = std::move(l);
        h.mirror().insert_chunk(p, std::move(c));
        h.send({ChunkEventKind::Loaded, game::mirror::ALL_FACES, p, 0});
    }
};

void settle_water(Harness& h) {
    WaterMeshing& w = h.w().resource_mut<WaterMeshing>();
    const auto give_up = std::chrono::steady_clock::now() + test_waits::LIMIT;
    // Updates before the first check, so that load events just sent have marked their chunks; both
    // lists could still be empty before that.
    do {
        h.update();
        std::this_thread::sleep_for(1ms);
    } while ((!w.jobs.empty() || !w.dirty.empty()) && std::chrono::steady_clock::now() < give_up);
}

// Whatever order the pond's chunks and the chunks around them come in, each water surface ends as
// a job over the final mirror makes it.
TEST(WaterMeshing, SurfacesEndAsIfEveryNeighbourHadBeenThereFromTheStart) {
    using P = voxel_core::ChunkPos;
    struct Case {
        const char* name;
        std::function<bool(const P&)> late;  // these come one a frame once the rest has settled
        bool shuffled;
    };
    const std::vector<Case> cases{
        {"all at once", [](const P&) { return false; }, false},
        {"one chunk a frame, shuffled", [](const P&) { return true; }, true},
        {"the layer below last", [](const P& p) { return p.y < 0; }, false},
        {"the layer above last", [](const P& p) { return p.y > 0; }, false},
        {"the pond's ring last", [](const P& p) { return p.y == 0 && (p.x < 0 || p.x > 1 || p.z < 0 || p.z > 1); }, false},
    };
    for (const Case& c : cases) {
        Harness h;
        std::vector<P> late;
        for (const P& p : PondWorld::all()) {
            if (c.late(p)) late.push_back(p);
            else PondWorld::load(h, p);
        }
        settle_water(h);
        // A fixed seed gives the same order on each run, so a failure can be repeated.
        if (c.shuffled) std::shuffle(late.begin(), late.end(), std::mt19937(5));
        for (const P& p : late) {
            PondWorld::load(h, p);
            // One frame and no settling between chunks, so loads arrive while jobs that read the
            // earlier neighbourhood are still under way.
            h.update();
        }
        settle_water(h);
        const WaterMeshing& w = h.w().resource<WaterMeshing>();
        // The loop below goes through the surfaces that exist, so a missing one would pass it
        // unnoticed. This count catches that.
        EXPECT_EQ(w.entities.size(), 4u) << c.name;
        for (const auto& [pos, e] : w.entities) {
            WaterJobInput in = water_job_input(h.mirror(), pos);
            const std::optional<renderer::MeshData> fresh = water_mesh_job(in);
            ASSERT_TRUE(fresh.has_value()) << c.name;
            const auto* shown = h.assets.mesh(h.w().get<MeshDraw>(e)->mesh);
            ASSERT_NE(shown, nullptr) << c.name;
            EXPECT_TRUE(shown->value.vertices == fresh->vertices) << c.name << " at " << pos.x << "," << pos.y << "," << pos.z;
            EXPECT_TRUE(shown->value.short_indices == fresh->short_indices && shown->value.indices == fresh->indices) << c.name;
        }
    }
}

TEST(TriangleMesh, IndexWidthFollowsTheVertexCount) {
    voxel_core::mesh::MeshBuffers b;
    renderer::MeshData empty = build_triangle_mesh(b);
    EXPECT_TRUE(empty.vertices.empty());
    EXPECT_TRUE(empty.indices.empty());
    EXPECT_TRUE(empty.short_indices.empty());
    // The two sizes sit on either side of the switch. With 65,536 vertices the largest index,
    // 65,535, would still fit in 16 bits, but the builder goes by the vertex count and uses 32.
    for (const std::size_t n : {std::size_t{65535}, std::size_t{65536}}) {
        b.clear();
        b.positions.assign(n, {1.0f, 2.0f, 3.0f});
        b.normals.assign(n, {0.0f, 1.0f, 0.0f});
        b.uvs.assign(n, {0.5f, 0.25f});
        b.uv1.assign(n, {7.0f, 2.0f});
        // Includes the last vertex, n - 1, so an index cut short when written would show.
        b.indices = {0, static_cast<std::uint32_t>(n - 1), 1};
        const renderer::MeshData mesh = build_triangle_mesh(b);
        EXPECT_EQ(mesh.vertices.size(), n * TRIANGLE_VERTEX_BYTES);
        if (n < 65536) {
            EXPECT_EQ(mesh.short_indices, (std::vector<std::uint16_t>{0, 65534, 1}));
            EXPECT_TRUE(mesh.indices.empty());
        } else {
            EXPECT_EQ(mesh.indices, (std::vector<std::uint32_t>{0, 65535, 1}));
            EXPECT_TRUE(mesh.short_indices.empty());
        }
        EXPECT_EQ(b.positions.size(), n) << "the caller keeps its buffers";
        float uv1[2];
        // The second UV pair follows the position (12 bytes), the normal (12) and the first UV
        // pair (8), so it starts at byte 32.
        std::memcpy(uv1, mesh.vertices.data() + 32, 8);
        EXPECT_EQ(uv1[0], 7.0f);
        EXPECT_EQ(uv1[1], 2.0f);
    }
}

}  // namespace
}  // namespace client::render::render_chunks_test
