// The frame of the players scene's lake at 1280 x 720 through the scene harness's offscreen
// app on llvmpipe (EGL surfaceless): 24 staged players moving on the real-time clock, with
// their skinned models, beside 96 creatures of the creature benchmark's herds (players:1), and
// the same lake and camera with neither (players:0, the floor). The time is the update's wall
// time: the offscreen renderer waits each frame for the last frame's GPU work, so on llvmpipe
// it is the GPU's frame. Report only: there is no goal.
#include <benchmark/benchmark.h>

#include "client/bench/scene_world.hpp"
#include "client/bench_kinds/creature_world.hpp"
#include "client/bench_kinds/creatures.hpp"
#include "client/capture/offscreen_app.hpp"
#include "client/creatures/creatures.hpp"
#include "client/remote_players/remote_players.hpp"
#include "client/scene_harness/players_fixture.hpp"
#include "engine/query.hpp"
#include "engine/stages.hpp"
#include "engine/time.hpp"
#include "voxel_core/worldgen/fixtures.hpp"

namespace {

namespace sh = client::scene_harness;
namespace bk = client::bench_kinds;

constexpr std::uint32_t W = 1280, H = 720;
constexpr std::uint16_t CREATURES = 96;

void BM_PlayersGpuFrame(benchmark::State& state) {
    const bool staged = state.range(0) != 0;
    const auto found = sh::scene_row_by_name("players");
    if (!found) return state.SkipWithError("no players scene row");
    const sh::SceneRow& row = *found->row;
    auto [app, target] = client::capture::offscreen_app(nullptr, W, H);
    client::bench::add_scene_world(*app, row, 0, 6, sh::scene_camera(row, 0), target, W, H);
    if (staged) {
        app->add_plugin(sh::PlayersFixture{true});
        app->add_plugin(client::creatures::CreaturesPlugin{client::creatures::CreatureRanges{}});
        app->insert_resource(bk::creature_bench_clock());
        app->insert_resource(bk::CreatureBench{bk::creature_bench_plan(42, CREATURES), {}, bk::CREATURE_BENCH_FIRST_TICK});
        app->add_systems(engine::Startup, engine::system("bench::creature_bench_spawn", bk::creature_bench_spawn));
        app->add_systems(engine::Update, engine::system("bench::creature_bench_step", [](engine::World& w) {
                             bk::creature_bench_step(w, w.resource<engine::RealTime>().elapsed_secs());
                         }));
    }
    engine::World& w = app->world();
    // With the players, until their 24 models and the creatures' are in too.
    const auto frames_before = client::bench::settle_scene_world(*app, [&](engine::World& world) {
        if (!staged) return true;
        const auto* creatures = world.get_resource<client::creatures::CreatureFrameStats>();
        return world.query<const client::remote_players::ModelParts>().count() == sh::STAGED_PLAYERS &&
               world.has_resource<client::remote_players::PlayerMipsDone>() && creatures != nullptr && creatures->animated > 0;
    });
    if (!frames_before) return state.SkipWithError("the lake, the players or the creatures never came");
    for (int i = 0; i < 10; ++i) app->update();
    for (auto _ : state) app->update();
    state.counters["settle_frames"] = *frames_before;
    if (staged) {
        const auto& creatures = w.resource<client::creatures::CreatureFrameStats>();
        state.counters["players"] = static_cast<double>(w.query<const client::remote_players::ModelParts>().count());
        state.counters["creatures_shown"] = creatures.shown;
        state.counters["creatures_animated"] = creatures.animated;
    }
}
BENCHMARK(BM_PlayersGpuFrame)->Arg(1)->Arg(0)->ArgName("players")->Unit(benchmark::kMillisecond)->Iterations(120);

}  // namespace
