#include "client/scene_harness/scene_clock.hpp"

#include <variant>

#include "client/scene_harness/scene_app.hpp"
#include "client/visuals/light_clock.hpp"
#include "engine/stages.hpp"

namespace client::scene_harness {

std::optional<float> scene_clock_time(const SceneRun& run) {
    if (run.phase != ScenePhase::Settling) return std::nullopt;
    return static_cast<float>(static_cast<double>(run.counter) * static_cast<double>(SCENE_STEP_NS) * 1e-9);
}

void pin_light_clock(engine::World& w, float seconds) {
    const auto* clock = w.get_resource<visuals::LightClock>();
    const auto* pinned = clock ? std::get_if<visuals::LightClock::Pinned>(&clock->value) : nullptr;
    if (pinned != nullptr && pinned->seconds == seconds) return;
    w.insert_resource(visuals::LightClock::pinned(seconds));
}

void add_scene_clock(engine::App& app) {
    app.insert_resource(visuals::LightClock::pinned(0.0f));
    // In the update stage: the settle count it reads is the last post-update's, and the
    // materials take the clock in this frame's post-update.
    app.add_systems(engine::Update, engine::system("client::scenes::app::scene_clock_step", [](engine::World& w) {
                        if (const auto at = scene_clock_time(w.resource<SceneRun>())) pin_light_clock(w, *at);
                    }));
}

}  // namespace client::scene_harness
