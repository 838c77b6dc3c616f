// The models on the main thread: the placed objects' drawing with 1,000 objects in a frame in
// which the mirror changed and in one in which it did not, beside an empty system's run; and
// the creature drawing (histories, lift, clip selection) for 96 deer with their real models on
// the null back end, as the system times itself.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "client/creatures/creatures.hpp"
#include "client/objects/objects.hpp"
#include "client/visuals/scene.hpp"
#include "engine/app.hpp"
#include "engine/stages.hpp"
#include "engine/tasks.hpp"
#include "engine/time.hpp"
#include "game/mirror/remote.hpp"
#include "game/objects/world_objects.hpp"
#include "game/protocol/creature.hpp"
#include "platform/asset_root.hpp"
#include "renderer/lit/lit_renderer.hpp"
#include "renderer/loader/asset_loader.hpp"
#include "renderer/null_device.hpp"
#include "renderer/renderer.hpp"
#include "renderer/skinning/skinning.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double p99(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[static_cast<std::size_t>(0.99 * static_cast<double>(v.size() - 1))];
}
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// The objects' drawing alone in an app, timed from inside its system; `changed` moves one object
// a frame (the mirror changed), else nothing touches the mirror. `bare` runs an empty system in
// its place: the floor of a system's run.
void objects_frames(benchmark::State& state, bool changed, bool bare) {
    engine::App app;
    app.insert_resource(engine::TaskPools::create({1, 1, 1}));
    app.add_plugin(renderer::loader::AssetLoaderPlugin{platform::asset_root()});
    app.init_resource<client::objects::ObjectModels>();
    app.init_resource<client::objects::DrawnObjects>();
    app.init_resource<game::objects::WorldObjects>();
    std::vector<double> costs;
    bool timing = false;
    app.add_systems(engine::Update, engine::system("bench::draw_world_objects", [&](engine::World& w) {
                        const auto begin = Clock::now();
                        if (!bare) client::objects::draw_world_objects(w);
                        if (timing) costs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
                    }));
    auto& objects = app.world().resource_mut<game::objects::WorldObjects>().by_id;
    for (std::uint64_t id = 1; id <= 1000; ++id) {
        const auto i = static_cast<std::int32_t>(id);
        objects[id] = {id, static_cast<std::uint16_t>(id % 4), {(i % 40) * 5, 64, (i / 40) * 5}, static_cast<std::uint8_t>(id % 4), 0};
    }
    app.update();  // the first drawing of all 1,000
    timing = true;
    std::uint64_t frame = 0;
    for (auto _ : state) {
        if (changed) {
            auto& o = app.world().resource_mut<game::objects::WorldObjects>().by_id[1 + frame % 1000];
            o.rotation = static_cast<std::uint8_t>((o.rotation + 1) % 4);
        }
        ++frame;
        app.update();
    }
    state.counters["system_us_median"] = median(costs);
    state.counters["system_us_p99"] = p99(costs);
    state.counters["drawn"] = static_cast<double>(app.world().resource<client::objects::DrawnObjects>().by_id.size());
}

void BM_DrawWorldObjects1000Changed(benchmark::State& state) { objects_frames(state, true, false); }
void BM_DrawWorldObjects1000Unchanged(benchmark::State& state) { objects_frames(state, false, false); }
void BM_EmptySystemFloor(benchmark::State& state) { objects_frames(state, false, true); }
BENCHMARK(BM_DrawWorldObjects1000Changed)->Unit(benchmark::kMicrosecond)->Iterations(600);
BENCHMARK(BM_DrawWorldObjects1000Unchanged)->Unit(benchmark::kMicrosecond)->Iterations(600);
BENCHMARK(BM_EmptySystemFloor)->Unit(benchmark::kMicrosecond)->Iterations(600);

namespace pc = game::protocol::creature;

// 96 deer walking in circles 4 to 40 blocks around the camera, fed eight poses a tick behind as
// the mirror would, with their models loaded, skinned and their clip graphs attached.
void BM_DrawCreatures96Deer(benchmark::State& state) {
    renderer::NullDevice device;
    renderer::Renderer renderer{device, renderer::empty_program_loader()};
    renderer::lit::LitRenderer lit{renderer, {256}};
    engine::App app;
    app.insert_resource(engine::TaskPools::create({1, 2, 1}));
    app.insert_resource(engine::Time{});
    app.add_plugin(renderer::loader::AssetLoaderPlugin{platform::asset_root()});
    app.insert_resource(renderer::loader::SceneRenderer{&renderer.assets(), [&lit](const renderer::lit::LitMaterial& m) {
                                                           return lit.add_material(m);
                                                       }});
    app.insert_resource(renderer::skinning::SkinningAssets{&renderer.assets()});
    app.add_plugin(client::creatures::CreaturesPlugin{client::creatures::CreatureRanges{96.0f, 48.0f, 24.0f}});
    engine::World& w = app.world();
    w.spawn(client::visuals::ChunkViewer{}, renderer::hierarchy::Transform{glm::vec3(0.0f, 66.0f, 0.0f)});
    game::mirror::ServerClock clock;
    clock.valid = true;
    clock.now_tick = 1000.0;
    w.insert_resource(clock);
    std::vector<engine::Entity> deer;
    const auto pose_at = [](int i, double tick) {
        const float r = 4.0f + 36.0f * static_cast<float>(i) / 95.0f;
        const float a = static_cast<float>(i) * 0.7f + static_cast<float>(tick) * 0.02f;
        return pc::pack_creature_pose(r * std::cos(a), 64.0f, r * std::sin(a), a + 1.5707964f, true);
    };
    for (int i = 0; i < 96; ++i) {
        pc::CreaturePoseHistory h;
        for (int k = 0; k < 8; ++k) h.record(static_cast<std::uint32_t>(992 + k), pose_at(i, 992.0 + k));
        deer.push_back(w.spawn(pc::CreatureKind{0, 0}, pose_at(i, 999.0), h, pc::CreatureAct{1}));
    }
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    const auto animated = [&] { return w.resource<client::creatures::CreatureFrameStats>().animated; };
    double tick = 1000.0;
    const auto frame = [&] {
        tick += 32.0 / 60.0;
        w.resource_mut<game::mirror::ServerClock>().now_tick = tick;
        w.resource_mut<engine::Time>().advance(std::chrono::microseconds(16667));
        const auto whole = static_cast<std::uint32_t>(std::floor(tick));
        for (int i = 0; i < 96; ++i)
            if (auto* h = w.get_mut<pc::CreaturePoseHistory>(deer[static_cast<std::size_t>(i)])) h->record(whole, pose_at(i, whole));
        app.update();
    };
    while (animated() < 48 && Clock::now() < deadline) {
        frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (animated() == 0) return state.SkipWithError("the deer models did not load and animate");
    std::vector<double> costs;
    for (auto _ : state) {
        frame();
        costs.push_back(std::chrono::duration<double, std::micro>(w.resource<client::creatures::CreatureFrameStats>().draw_time).count());
    }
    const auto& stats = w.resource<client::creatures::CreatureFrameStats>();
    state.counters["draw_us_median"] = median(costs);
    state.counters["draw_us_p99"] = p99(costs);
    state.counters["shown"] = stats.shown;
    state.counters["animated"] = stats.animated;
}
BENCHMARK(BM_DrawCreatures96Deer)->Unit(benchmark::kMillisecond)->Iterations(600);

}  // namespace
