/*
 * Stages the load of the benchmark kinds on an engine app: each public add function registers the
 * resources and systems of one kind and runs none of them itself. Spawning and setup happen later,
 * at startup or once the render assets exist, and the systems registered for the Update and Last
 * stages then do the per-frame work. The destruction and fire systems change the client's world
 * mirror directly and send the resulting chunk events as messages, in the place of a server.
 * Fixtures and plans live as resources, which is how the systems of one kind share state between
 * frames. The weather kind also gathers render diagnostics while it runs and adds them to the
 * capture's report when the app exits.
 */
#include "client/bench_mode/staging.hpp"

#include <cstdio>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "client/bench_kinds/creature_world.hpp"
#include "client/bench_kinds/weather.hpp"
#include "client/bench_kinds/weather_samples.hpp"
#include "client/creatures/creatures.hpp"
#include "client/debris/gallery.hpp"
#include "client/frametime/capture.hpp"
#include "client/frametime/plugin.hpp"
#include "client/fx/fx_plugin.hpp"
#include "client/order/frame_order.hpp"
#include "client/render/draw.hpp"
#include "client/render/material_handles.hpp"
#include "client/shell/debris_bench.hpp"
#include "client/weather/far_towers.hpp"
#include "engine/log.hpp"
#include "engine/messages.hpp"
#include "engine/stages.hpp"
#include "engine/time.hpp"
#include "game/mirror/client_world.hpp"
#include "game/mirror/remote.hpp"
#include "game/mirror/session.hpp"
#include "game/mirror/weather_view.hpp"

namespace client::bench_mode {
namespace {

using engine::World;
using game::mirror::ChunkEvent;

constexpr std::string_view LOG = "client::benchmark";
// The frame-time capture's system: the weather figures join its report once it is written.
constexpr std::string_view CAPTURE = "client::frametime::capture_frame_times";

// Seconds on the real clock. The blasts and the fire churn are timed by it, while the creature
// step reads engine::Time instead.
float real_seconds(const World& w) { return static_cast<float>(w.resource<engine::RealTime>().elapsed_secs()); }

// Moves the events out and leaves the vector empty, so a buffer that lives on between frames, such
// as the one in BlastMessages, does not send the same events twice.
void send_events(World& w, std::vector<ChunkEvent>& events) {
    for (ChunkEvent& e : events) w.send(std::move(e));
    events.clear();
}

// Debris pieces and bodies are meshed with the block material, which the renderer makes in the
// first frames: the spawn waits for it and then runs once.
template <typename Spawn>
auto once_assets_exist(Spawn spawn) {
    // The flag lives in the closure, so each system built here has its own and runs its spawn at
    // most once.
    return [spawn = std::move(spawn), done = false](World& w) mutable {
        if (done || !w.has_resource<render::MeshAssets>() || !w.has_resource<render::ChunkMaterial>()) return;
        // Set before the spawn runs: a body that fails to spawn is skipped for good, not tried
        // again in the next frame.
        done = true;
        spawn(w);
    };
}

// Carries over only what the mesh needs. The body's place, rotation and motion stay out of the
// shape and are given at the spawn.
debris::DebrisShape block_shape(const shell::DebrisBody& b) {
    debris::DebrisShape shape;
    shape.id = b.id;
    shape.kind = 0;
    shape.sx = b.size[0];
    shape.sy = b.size[1];
    shape.sz = b.size[2];
    shape.palette = b.palette;
    shape.cells.assign(b.cells.begin(), b.cells.end());
    return shape;
}

}  // namespace

// The bodies are worked out here, at registration, from the seed and the camera path. The system
// only draws that ready list, so waiting for the assets changes when they appear but not which
// ones.
void add_debris_bench(engine::App& app, std::uint64_t seed, const shell::FlyPath& path) {
    app.add_systems(engine::Update, engine::system("client::benchmark::debris_bench_spawn",
                                                   once_assets_exist([bodies = shell::debris_bodies_along_path(seed, path)](World& w) {
        std::size_t spawned = 0;
        for (const shell::DebrisBody& b : bodies) {
            // The quaternion is built with w first and then x, y, z. Another order would still
            // compile and turn the bodies wrongly.
            const glm::quat rotation(b.transform.rotation.w, b.transform.rotation.x, b.transform.rotation.y,
                                     b.transform.rotation.z);
            const render::Transform at{b.transform.translation, rotation, b.transform.scale};
            const auto visual = debris::spawn_debris_visual(w, block_shape(b), at);
            if (!visual) continue;
            ++spawned;
            // A resting body counts as drawn but gets no BenchMotion, so it keeps the transform it
            // was spawned with.
            if (b.moving == 0) continue;
            w.insert(*visual, debris::BenchMotion{at, b.spin_axis, b.motion[0], b.motion[1], b.motion[2], b.motion[3]});
        }
        engine::log::info(LOG, "debris benchmark: {} of {} bodies drawn", spawned, bodies.size());
    })));
    // Ordered after the spawn system by its name, so the two strings must stay the same.
    app.add_systems(engine::Update, engine::system("client::benchmark::debris_bench_motion", debris::animate_bench_motion)
                                        .after("client::benchmark::debris_bench_spawn"));
}

// ---- destruction and light

void destruction_bench_step(World& w) {
    // The mirror may still be absent; the pointer then goes on as null and the blast function has
    // to cope with it, unlike the hold below, which returns early.
    auto* world = w.get_resource_mut<game::mirror::ClientWorld>();
    auto& messages = w.resource_mut<bench_kinds::BlastMessages>();
    // False means there is nothing to send in this frame. Otherwise the chunk events, the broken
    // blocks and the effect go out together, so the listeners see one blast in one frame.
    if (!bench_kinds::destruction_blast_into(w.resource_mut<bench_kinds::BenchFixture>(), real_seconds(w), world, messages))
        return;
    send_events(w, messages.chunk_events);
    for (const game::mirror::BlockBroken& b : messages.broken) w.send(b);
    w.send(messages.fx);
}

// Runs in every frame, whether or not a blast fell in it. It only reads the fixture, while the
// step above may change it.
void destruction_bench_hold(World& w) {
    auto* world = w.get_resource_mut<game::mirror::ClientWorld>();
    if (world == nullptr) return;
    std::vector<ChunkEvent> events;
    bench_kinds::destruction_hold(w.resource<bench_kinds::BenchFixture>(), *world, events);
    send_events(w, events);
}

// Registers the three message types that the step sends and inserts the two resources it fetches
// without a null check; both must be there before the first update.
void add_destruction_bench(engine::App& app, bench_kinds::BenchFixture fixture, std::vector<bench_kinds::BlockPos> pieces) {
    app.add_plugin(fx::FxPlugin{});
    app.add_message<ChunkEvent>();
    app.add_message<game::mirror::BlockBroken>();
    app.add_message<game::mirror::FxEvent>();
    app.insert_resource(std::move(fixture));
    app.insert_resource(bench_kinds::BlastMessages{});
    // With no pieces the spawn system is left out, which also keeps the division by n below away
    // from zero. The motion system is registered either way.
    if (!pieces.empty()) {
        app.add_systems(engine::Update, engine::system("client::benchmark::destruction_bench_pieces",
                                                       once_assets_exist([pieces = std::move(pieces)](World& w) {
            const float n = static_cast<float>(pieces.size());
            for (std::size_t i = 0; i < pieces.size(); ++i) {
                // A stone is a single cell: size 1 by 1 by 1, with one palette entry and one cell.
                // Ids count from 1, in list order.
                debris::DebrisShape stone;
                stone.id = static_cast<std::uint32_t>(i + 1);
                stone.sx = stone.sy = stone.sz = 1;
                stone.palette = {1};
                stone.cells = {1};
                const bench_kinds::BlockPos p = pieces[i];
                // Centres the stone on the block in x, lifts it 4 above the block's y and sets it
                // 6.5 along z: block (10, 20, 30) gives (10.5, 24, 36.5).
                const render::Transform at{glm::vec3(float(p.x) + 0.5f, float(p.y) + 4.0f, float(p.z) + 6.5f)};
                const auto visual = debris::spawn_debris_visual(w, stone, at);
                if (!visual) continue;
                // The last value spreads the stones evenly over a full turn, so that they do not
                // move in step: with 4 pieces it is 0, 1.57, 3.14 and 4.71.
                w.insert(*visual, debris::BenchMotion{at, {0.0f, 1.0f, 0.0f}, 1.0f, 1.5f, 0.5f,
                                                      static_cast<float>(i) * 6.2831855f / n});
            }
        })));
    }
    app.add_systems(engine::Update,
                    engine::group(engine::system("client::benchmark::destruction_bench_step", destruction_bench_step),
                                  engine::system("client::benchmark::destruction_bench_hold", destruction_bench_hold),
                                  engine::system("client::benchmark::destruction_bench_motion", debris::animate_bench_motion)));
}

// ---- fire

void fire_bench_stamp_system(World& w) {
    // Both lookups may come back null, and the frame is then skipped. The bench resource is
    // inserted by the startup system of add_fire_bench.
    auto* world = w.get_resource_mut<game::mirror::ClientWorld>();
    auto* bench = w.get_resource_mut<bench_kinds::FireBench>();
    if (world == nullptr || bench == nullptr) return;
    std::vector<ChunkEvent> events;
    bench_kinds::fire_bench_stamp(*bench, *world, events);
    send_events(w, events);
}

void fire_bench_churn_system(World& w) {
    auto* world = w.get_resource_mut<game::mirror::ClientWorld>();
    auto* bench = w.get_resource_mut<bench_kinds::FireBench>();
    if (world == nullptr || bench == nullptr) return;
    // The real time is turned into a churn period, and the toggles are written only when the bench
    // accepts that period; in other frames the world stays as it is.
    if (!bench_kinds::fire_bench_churn(*bench, bench_kinds::fire_churn_period(real_seconds(w)))) return;
    std::vector<voxel_core::ChunkPos> changed;
    std::vector<ChunkEvent> events;
    bench_kinds::fire_bench_write_toggles(*bench, *world, changed, events);
    send_events(w, events);
}

void add_fire_bench(engine::App& app, bench_kinds::FireBenchStage stage) {
    app.add_message<ChunkEvent>();
    app.add_systems(engine::Startup, engine::system("client::benchmark::fire_bench_setup", [stage = std::move(stage)](World& w) {
        // A shortfall is only reported on stderr. The run goes on with the stage as it is.
        if (stage.shortfall) std::fputs(fmt::format("{}\n", *stage.shortfall).c_str(), stderr);
        w.insert_resource(stage.bench);
        w.insert_resource(stage.sun);
        if (stage.far_fires) w.insert_resource(*stage.far_fires);
    }));
    app.add_systems(engine::Update, engine::group(engine::system("client::benchmark::fire_bench_stamp", fire_bench_stamp_system),
                                                  engine::system("client::benchmark::fire_bench_churn", fire_bench_churn_system)));
}

// ---- creatures

void add_creature_bench(engine::App& app, std::uint64_t seed, std::uint16_t count) {
    // The clock, and the plan made from seed and count, are inserted at registration, so both
    // exist when the startup spawn runs.
    app.insert_resource(bench_kinds::creature_bench_clock());
    app.insert_resource(bench_kinds::CreatureBench{bench_kinds::creature_bench_plan(seed, count), {}, bench_kinds::CREATURE_BENCH_FIRST_TICK});
    app.add_systems(engine::Startup, engine::system("client::benchmark::creature_bench_spawn", bench_kinds::creature_bench_spawn));
    // Steps before the creature systems, so they work on this frame's state and not on the last
    // one's.
    app.add_systems(engine::Update, engine::system("client::benchmark::creature_bench_step", [](World& w) {
                                        bench_kinds::creature_bench_step(w, w.resource<engine::Time>().elapsed_secs());
                                    }).before(creatures::CREATURES_SYSTEMS));
}

// ---- weather

void add_weather_bench(engine::App& app, bool storm, std::uint32_t far_max, std::uint32_t far_downscale) {
    game::mirror::WeatherView view = bench_kinds::weather_bench_fixture();
    // The storms are written into the view before it is moved into the app. The far quality is set
    // only for a storm run, and the samples are told which of the two runs this is.
    if (storm) bench_kinds::apply_weather_bench_storms(view);
    app.insert_resource(std::move(view));
    if (storm) app.insert_resource(client::weather::far::FarQuality{far_max, far_downscale});
    app.insert_resource(bench_kinds::make_bench_samples(storm));
    // Runs after the frame is presented and before the capture, where those systems exist, so the
    // samples of the last frame are in before the report is written. The optional starts empty and
    // is kept in the closure from frame to frame.
    app.add_systems(engine::Last, engine::system("client::benchmark::weather_bench_sample", [last = std::optional<double>()](World& w) mutable {
                                      const auto* link = w.get_resource<frametime::RenderLink>();
                                      // Without a render link or its diagnostics the frame adds no
                                      // samples.
                                      if (link == nullptr || !link->diagnostics) return;
                                      std::vector<bench_kinds::RenderDiagnostic> diagnostics;
                                      link->diagnostics->each([&](std::string_view path, const std::vector<renderer::DiagnosticSample>& samples) {
                                          bench_kinds::RenderDiagnostic d{std::string(path), {}};
                                          d.history.reserve(samples.size());
                                          // Nanoseconds become seconds, to match the elapsed
                                          // seconds handed over below: 16,600,000 ns is 0.0166 s.
                                          for (const renderer::DiagnosticSample& s : samples)
                                              d.history.emplace_back(static_cast<double>(s.frame_ns) / 1e9, s.value);
                                          diagnostics.push_back(std::move(d));
                                      });
                                      bench_kinds::sample_bench_series(diagnostics, w.resource<engine::RealTime>().elapsed_secs(), last,
                                                                       w.resource_mut<bench_kinds::BenchSamples>());
                                  }).after_if_present(frame_order::PRESENT_FRAME).before_if_present(CAPTURE));
    // Does nothing until an exit message arrives. The cursor is kept between frames and marks how
    // far the messages have been read.
    app.add_systems(engine::Last, engine::system("client::benchmark::weather_bench_report", [cursor = engine::MessageCursor{}](World& w) mutable {
                                      const auto* exits = w.get_resource<engine::Messages<engine::AppExit>>();
                                      if (exits == nullptr || exits->read(cursor).empty()) return;
                                      // The capture has written its report in this frame, before this system.
                                      const auto* capture = w.get_resource<frametime::FrameTimeCapture>();
                                      if (capture == nullptr) return;
                                      // If the series cannot be added to the report, the reason
                                      // goes to stderr and an exit with status 2 is sent, so the
                                      // failure does not pass silently.
                                      if (auto added = bench_kinds::add_bench_series(capture->out, w.resource<bench_kinds::BenchSamples>()); !added) {
                                          std::fputs(fmt::format("{}\n", added.error()).c_str(), stderr);
                                          w.send(engine::AppExit::error(2));
                                      }
                                  }).after(CAPTURE));
}

}  // namespace client::bench_mode
