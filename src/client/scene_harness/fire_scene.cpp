/*
 * Drives the fire scenes through time: each frame the count of settled frames moves a small phase
 * machine, and the phase gives the time the light clock is pinned to. The phase, kept in
 * FireClockSteps, is also what the one-shot systems wait on: at phase 1 the hut's fires and planks
 * leave the mirror and a blast scene's event goes out, both ahead of the fire systems. A burning
 * fixture without a fire record gets just the drawing plugin.
 */
#include "client/scene_harness/fire_scene.hpp"

#include <algorithm>
#include <limits>

#include "client/fire/fire_plugin.hpp"
#include "client/scene_harness/fire_char_look.hpp"
#include "client/scene_harness/fire_sequences.hpp"
#include "client/scene_harness/scene_clock.hpp"
#include "client/visuals/light_clock.hpp"
#include "engine/stages.hpp"
#include "game/mirror/cow.hpp"
#include "game/mirror/session.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/worldgen/fire_fixtures.hpp"
#include "voxel_core/worldgen/fixtures.hpp"

namespace client::scene_harness {
namespace {

// The blast goes off over the ground's column (0, 0) with tag 42, power 4 and kind 0: a
// mid-sized blast with its short flash.
constexpr game::mirror::FxEvent SCENE_BLAST{{0, 65, 0}, 42, 4, 0, false};

// The front-wall planks that burn away with the fires.
constexpr voxel_core::BlockPos BURNT_PLANKS[] = {{0, 66, -4}, {0, 68, -4}, {4, 65, -4}, {4, 67, -4}, {1, 67, -4}, {3, 66, -4}};

// Phases 0 to 2 hold one fixed time each; phase 3 runs on from final_time_s. It stands still up to
// counter 52 and stops after 120 counted frames: with advance 1, counter 55 gives final_time_s + 3
// / 60 = + 0.05 s, and 172 or more gives + 2 s. An advance of 0 keeps it still throughout.
float phase_time(const FireSceneRecord& r, std::uint8_t phase, std::uint32_t counter) {
    const float x = r.clock_mode == 2 ? r.start_time_s : r.first_time_s;
    switch (phase) {
        case 0: return r.start_time_s;
        case 1: return x;
        case 2: return x + 2.0f;
        default: {
            const std::uint32_t frames = std::min(counter > 52 ? counter - 52 : 0u, 120u) * r.advance;
            return r.final_time_s + static_cast<float>(frames) / 60.0f;
        }
    }
}

}  // namespace

float fire_clock_advance(FireClockSteps& steps, bool settled) {
    const FireSceneRecord& r = *steps.record;
    // The counter runs on across phase changes, so the thresholds below count from the start of
    // one settled run: in mode 1, phase 1 comes at 10, phase 2 at 30 and phase 3 at 60. An
    // unsettled frame zeroes the counter but keeps the phase, which then waits for its full
    // threshold again. Mode 2 goes straight from phase 0 to 3 at 30.
    const std::uint32_t c = settled ? steps.counter + 1 : 0;
    const std::uint8_t m = r.clock_mode;
    std::uint8_t p = steps.phase;
    if (p == 0) {
        if (c >= 10 && m != 2) p = 1;
        else if (c >= 30 && m == 2) p = 3;
    } else if (p == 1) {
        if (c >= 30) p = m == 1 ? 2 : 3;
    } else if (p == 2) {
        if (c >= 60) p = 3;
    }
    steps.phase = p;
    steps.counter = c;
    return phase_time(r, p, c);
}

std::vector<game::mirror::ChunkEvent> clear_fixture_fires(game::mirror::ClientWorld& world) {
    using game::mirror::ChunkEvent;
    std::vector<voxel_core::BlockPos> cells = voxel_core::worldgen::fixture_fire_cells({-3, 65, -10}, {10, 71, 0});
    cells.insert(cells.end(), std::begin(BURNT_PLANKS), std::end(BURNT_PLANKS));
    std::vector<ChunkEvent> events;
    for (const voxel_core::BlockPos p : cells) {
        const voxel_core::ChunkPos c = voxel_core::chunk_pos_of(p);
        const auto it = world.chunks.find(c);
        if (it == world.chunks.end()) continue;
        const voxel_core::LocalPos l = voxel_core::local_pos_of(p);
        // Tested before cow_mut, so a cell that is already air neither touches the chunk nor
        // raises an event; a cell listed twice is air the second time and drops out here.
        if (it->second->block_at(l) == voxel_core::blocks::AIR) continue;
        (void)voxel_core::chunk_set_block(game::mirror::cow_mut(it->second), l, voxel_core::blocks::AIR);
        const auto seen = std::find_if(events.begin(), events.end(), [&](const ChunkEvent& e) { return e.pos == c; });
        if (seen != events.end()) seen->faces |= game::mirror::faces_of(l);
        else events.push_back(ChunkEvent{game::mirror::ChunkEventKind::Changed, game::mirror::faces_of(l), c, 0});
    }
    return events;
}

void add_fixture_clearing(engine::App& app) {
    app.add_systems(engine::Update, engine::system("client::scenes::fire::clear_fixture_fires", [done = false](engine::World& w) mutable {
                        // The phase is set in PostUpdate and read here in a later Update; phase 1
                        // lasts until the counter reaches 30, so it is not missed. A record with
                        // mode 2 skips phase 1 and keeps its fires.
                        if (done || w.resource<FireClockSteps>().phase != 1) return;
                        done = true;
                        for (const game::mirror::ChunkEvent& e : clear_fixture_fires(w.resource_mut<game::mirror::ClientWorld>())) w.send(e);
                    }).before_if_present(fire::FIRE_SYSTEMS));
}

game::mirror::FarFireList scene_far_fires() {
    game::mirror::FarFireEntry e;
    e.seen = -std::numeric_limits<double>::infinity();
    e.gone = std::numeric_limits<double>::infinity();
    e.fire.pos = {0, 68, -600};
    e.fire.tag = 1;
    e.fire.cells = 300;
    e.fire.half_x = 12;
    e.fire.half_y = 4;
    e.fire.half_z = 4;
    game::mirror::FarFireList list;  // never updated, so its entry never goes stale
    list.fires.push_back(e);
    return list;
}

bool draws_fire(const SceneRow& row) { return row.fixture.kind == voxel_core::worldgen::FIXTURE_FIRE_HUT || row.fixture.kind == voxel_core::worldgen::FIXTURE_FIRE_WORLDS; }

void add_fire_scene(engine::App& app, const SceneRow& row, const visuals::GraphicsSettings& g, bool (*settled)(engine::World&)) {
    if (!draws_fire(row)) return;
    app.add_plugin(fire::FirePlugin{fire::fire_quality_of(g)});
    const FireSceneRecord* record = fire_scene_for(row.name);
    if (record == nullptr) return;
    app.insert_resource(visuals::LightClock::pinned(record->start_time_s));
    app.insert_resource(FireClockSteps{record, 0, 0});
    app.add_systems(engine::PostUpdate, engine::system("client::scenes::fire::fire_clock_step", [settled](engine::World& w) {
                        const float at = fire_clock_advance(w.resource_mut<FireClockSteps>(), settled(w));
                        pin_light_clock(w, at);
                    }).before("client::scenes::app::run_scene_checks"));
    add_fixture_clearing(app);
    add_fire_sequence(app, row);
    if (record->far_fire != 0) app.insert_resource(scene_far_fires());
    if (record->clock_mode == 1) add_warm_shot(app);
    // Mode 0 marks the blast scenes; whatever other records need has to be added above this
    // return.
    if (record->clock_mode != 0) return;
    app.add_systems(engine::Update, engine::system("client::scenes::fire::send_blast_fx", [sent = false](engine::World& w) mutable {
                        if (sent || w.resource<FireClockSteps>().phase != 1) return;
                        sent = true;
                        w.send(SCENE_BLAST);
                    }).before(fire::FIRE_SYSTEMS));
}

}  // namespace client::scene_harness
