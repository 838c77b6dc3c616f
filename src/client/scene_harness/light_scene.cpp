/*
 * Prepares light scenes and drives a probe that takes two extra shots, the first without bloom and
 * the second also without fire meshes. A system steps a counter once per frame while the scene is
 * settled, and the counter alone decides what is switched off and when a shot is requested.
 * Whatever the probe changes is remembered in its resource and put back once its window ends. That
 * resource also marks that shots are expected: the functions at the end ask for it before they
 * look for files or failed captures.
 */
#include "client/scene_harness/light_scene.hpp"

#include <filesystem>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "client/app/capture_target.hpp"
#include "client/fire/fire_material.hpp"
#include "client/render/draw.hpp"
#include "client/scene_harness/light_checks.hpp"
#include "client/scene_harness/scene_run.hpp"
#include "client/visuals/light_clock.hpp"
#include "client/visuals/scene.hpp"
#include "engine/log.hpp"
#include "engine/stages.hpp"

namespace client::scene_harness {
namespace {

constexpr std::string_view LOG = "client::scenes::light";

void bloom_probe_step(engine::World& w, bool settled_now) {
    const std::optional<engine::Entity> camera = visuals::sole_chunk_viewer(w);
    if (!camera) return;
    BloomProbe& probe = w.resource_mut<BloomProbe>();
    // One unsettled frame starts the schedule over, and the code below then applies the state for
    // count 0. Without a sole viewer the count is left as it was.
    probe.counter = settled_now ? probe.counter + 1 : 0;
    const BloomProbeFrame frame = bloom_probe_frame(probe.counter);
    if (frame.cubes_hidden) {
        // Called on every frame of the window, which also catches fire meshes that appear during
        // it.
        hide_fire_meshes(w, probe.hidden);
    } else {
        show_fire_meshes(w, probe.hidden);
    }
    auto* lens = w.get_mut<visuals::CameraVisuals>(*camera);
    // `saved` doubles as the mark that bloom is already off. Without that test the second frame
    // would save the zeroed intensity and the original would be lost.
    if (frame.bloom_off && !probe.saved) {
        const bool bloom = lens != nullptr && lens->bloom_intensity > 0.0f;
        {
            // Records whether the view had bloom at all, so it must be read before the intensity
            // is set to 0.
            BloomFlag& flag = bloom_flag();
            const std::lock_guard hold(flag.lock);
            flag.bloom = bloom;
        }
        // The scene camera may have no settings of its own: it then draws no bloom, and the
        // shots show the view as it is.
        probe.saved = lens ? *lens : visuals::CameraVisuals{};
        if (lens) lens->bloom_intensity = 0.0f;
    } else if (!frame.bloom_off && probe.saved) {
        // Puts back the whole settings, not just the intensity, so other changes made to them
        // during the window are undone as well.
        if (lens) *lens = *probe.saved;
        probe.saved.reset();
    }
    if (frame.shot) {
        const SceneRun& run = w.resource<SceneRun>();
        const std::filesystem::path path = bloom_shot_path(run.capture_path, *frame.shot);
        engine::log::info(LOG, "scene {}: bloom probe shot {} at settled frame {}: {}", run.row ? run.row->name : "?",
                          *frame.shot, probe.counter, path.string());
        app::capture_request_target(w, w.resource<app::CaptureTarget>(), path);
    }
}

}  // namespace

void hide_fire_meshes(engine::World& w, HiddenMeshes& hidden) {
    const auto* store = w.get_resource<render::MeshAssets>();
    if (store == nullptr || store->assets == nullptr) return;
    // Entities are gathered first and changed afterwards, so no component is inserted while the
    // query is still running.
    std::vector<engine::Entity> fire;
    w.query<const render::MeshDraw>().each([&](engine::Entity e, const render::MeshDraw& draw) {
        const renderer::Material* m = store->assets->material(draw.material);
        if (m != nullptr && m->pipeline == fire::FIRE_CUBES_PIPELINE) fire.push_back(e);
    });
    // A mesh without a visibility of its own shows: it is given one to hide it.
    for (const engine::Entity e : fire) {
        auto* v = w.get_mut<renderer::hierarchy::Visibility>(e);
        if (v == nullptr) {
            w.insert(e, renderer::hierarchy::Visibility{false});
            // Remembered as visible, so restoring leaves the added component in place, set to
            // true.
            hidden.emplace_back(e, renderer::hierarchy::Visibility{true});
        } else if (v->visible) {
            // Only meshes that were showing are recorded. One hidden for another reason stays
            // hidden afterwards, and a repeated call adds no duplicates.
            hidden.emplace_back(e, *v);
            v->visible = false;
        }
    }
}

void show_fire_meshes(engine::World& w, HiddenMeshes& hidden) {
    // The exchange empties the list, so a second call does nothing. Entities that have died or
    // lost their visibility since are skipped.
    for (const auto& [e, was] : std::exchange(hidden, {}))
        if (auto* v = w.is_alive(e) ? w.get_mut<renderer::hierarchy::Visibility>(e) : nullptr) *v = was;
}

// The night scene must match exactly, so "light-night-top" gets no probe, while every name
// beginning with "light-cave" does.
bool has_bloom_probe(std::string_view scene) { return scene == "light-night" || scene.starts_with("light-cave"); }

BloomProbeFrame bloom_probe_frame(std::uint32_t c) {
    BloomProbeFrame f;
    f.bloom_off = c >= BLOOM_OFF_FIRST && c <= BLOOM_OFF_LAST;
    // Ends together with the bloom window, so both are restored on the same frame.
    f.cubes_hidden = c >= CUBES_HIDDEN_FIRST && c <= BLOOM_OFF_LAST;
    if (c == BLOOM_SHOT) f.shot = 0;
    if (c == CUBE_FREE_SHOT) f.shot = 1;
    return f;
}

bool bloom_probe_draws(std::uint32_t c) {
    // The lead is added to the count instead of subtracted from the shot, which can't wrap below
    // zero. A lead of 2 and a shot at 10 would cover counts 8, 9 and 10.
    return (c + PROBE_LEAD >= BLOOM_SHOT && c <= BLOOM_SHOT) || (c + PROBE_LEAD >= CUBE_FREE_SHOT && c <= CUBE_FREE_SHOT);
}

// SceneRun must already be in the world, since its capture path names the shots. The step is
// ordered before the scene checks of the same stage.
void add_light_scene(engine::App& app, const SceneRow& row, bool (*settled)(engine::World&)) {
    if (row.fixture.kind != FIXTURE_LIGHT) return;
    // The light worlds are seen at one moment: the flicker, the sway and the water stand still,
    // so the probe's shots differ from the capture only in what the probe switched.
    app.insert_resource(visuals::LightClock::pinned(0.0f));
    if (!has_bloom_probe(row.name)) return;
    // A shot left by an earlier run must not pass for this run's.
    const SceneRun& run = app.world().resource<SceneRun>();
    for (unsigned slot = 0; slot < 2; ++slot) {
        // The error is dropped on purpose: usually there is no old file to remove.
        std::error_code ec;
        std::filesystem::remove(bloom_shot_path(run.capture_path, slot), ec);
    }
    app.insert_resource(BloomProbe{});
    app.add_systems(engine::PostUpdate, engine::system("client::scenes::light::bloom_probe_step", [settled](engine::World& w) {
                        bloom_probe_step(w, settled(w));
                    }).before("client::scenes::app::run_scene_checks"));
}

// True without a probe, so a caller waiting for shots isn't held up in scenes that take none.
bool light_shots_written(engine::World& w) {
    if (!w.has_resource<BloomProbe>()) return true;
    const SceneRun& run = w.resource<SceneRun>();
    for (unsigned slot = 0; slot < 2; ++slot) {
        std::error_code ec;
        if (!std::filesystem::exists(bloom_shot_path(run.capture_path, slot), ec) || ec) return false;
    }
    return true;
}

std::optional<std::filesystem::path> missing_light_shot(const engine::World& w) {
    if (!w.has_resource<BloomProbe>()) return std::nullopt;
    const SceneRun& run = w.resource<SceneRun>();
    for (unsigned slot = 0; slot < 2; ++slot) {
        std::filesystem::path shot = bloom_shot_path(run.capture_path, slot);
        std::error_code ec;
        // A failed capture counts as missing even if a file exists at its path. Slots are tried in
        // order, so the first one missing is returned.
        if (app::capture_failed(w, shot) || !std::filesystem::exists(shot, ec) || ec) return shot;
    }
    return std::nullopt;
}

// Reports only captures known to have failed; a shot that hasn't arrived yet gives false, unlike
// in missing_light_shot.
bool light_shot_failed(const engine::World& w) {
    if (!w.has_resource<BloomProbe>()) return false;
    const SceneRun& run = w.resource<SceneRun>();
    for (unsigned slot = 0; slot < 2; ++slot)
        if (app::capture_failed(w, bloom_shot_path(run.capture_path, slot))) return true;
    return false;
}

}  // namespace client::scene_harness
