/*
 * Runs the light scenes' stepped capture series as PostUpdate systems. Each step counts
 * consecutive settled frames, works out what that count calls for and requests the target's image,
 * whose callback measures it into a process-wide record under that record's lock. The counters and
 * cached crop pixels live in world resources, but the results outlive the world, so a generation
 * number keeps late glow frames out of a newer series. add_light_steps must run first: it empties
 * the records and installs the resources without which the other functions do nothing.
 */
#include "client/scene_harness/light_steps.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

#include "client/app/capture_target.hpp"
#include "client/app/window_images.hpp"
#include "client/light/pool.hpp"
#include "client/order/frame_order.hpp"
#include "client/scene_harness/light_blades.hpp"
#include "client/scene_harness/light_debris.hpp"
#include "client/scene_harness/light_glow.hpp"
#include "client/scene_harness/light_pool.hpp"
#include "client/scene_harness/light_scene.hpp"
#include "client/scene_harness/scene_clock.hpp"
#include "client/scene_harness/scene_run.hpp"
#include "client/visuals/scene.hpp"
#include "game/mirror/client_world.hpp"

namespace client::scene_harness {
namespace {

// The three crops' mean lumas on a frame, their pixels cast once for the run's camera and size.
std::optional<std::array<double, 3>> measure(engine::World& w, LightMetric metric, LightMetricState& state,
                                             std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
    const auto* run = w.get_resource<SceneRun>();
    const auto* world = w.get_resource<game::mirror::ClientWorld>();
    // The buffer must hold four bytes per pixel. Widening to size_t before multiplying keeps a
    // large frame's byte count from wrapping in 32 bits.
    if (run == nullptr || world == nullptr || width == 0 || height == 0 || rgba.size() < std::size_t{width} * height * 4)
        return std::nullopt;
    const LightMetricCrops& crops = light_metric_crops(metric);
    const CameraTransform& camera = run->camera;
    // The cast pixels are reused only for exactly the same size and camera. The metric is not part
    // of the key because each state serves a single metric: GlowSteps holds Glow crops and
    // PoolShots holds Pool crops.
    const bool same = state.crops && state.crops->width == width && state.crops->height == height &&
                      state.crops->camera.translation == camera.translation && state.crops->camera.rotation == camera.rotation;
    if (!same) {
        state.crops = LightCropSet{crops.variant, camera, width, height,
                                   std::make_shared<const std::array<std::vector<std::uint32_t>, 3>>(
                                       named_light_crop(*world, camera, width, height, crops.variant, crops.names))};
    }
    return crop_set_lumas(*state.crops->pixels, rgba);
}

void glow_step(engine::World& w, bool settled_now) {
    // Without a sole viewer the step returns before touching the counter, so the count pauses
    // instead of restarting.
    if (!visuals::sole_chunk_viewer(w)) return;
    GlowSteps& steps = w.resource_mut<GlowSteps>();
    // One unsettled frame restarts the count, so the whole series is taken again under a new
    // generation.
    steps.counter = settled_now ? steps.counter + 1 : 0;
    const GlowStepFrame frame = glow_step_frame(steps.counter);
    // Pinned on frames without a slot too, which holds the clock at its start value before the
    // series and at its end value after it.
    pin_light_clock(w, frame.clock_seconds);
    if (!frame.slot) return;
    std::uint32_t generation = 0;
    {
        // The lock covers only this block. The generation is copied out so that the callback can
        // tell later whether its series is still the current one.
        GlowSequenceRecord& record = glow_sequence_record();
        const std::lock_guard hold(record.lock);
        if (frame.new_series) {
            ++record.generation;
            record.frames.assign(GLOW_FRAMES, std::nullopt);
        }
        generation = record.generation;
    }
    app::request_target_frame(w, [slot = *frame.slot, generation](engine::World& world, renderer::image::Rgba8Image image) {
        record_glow_frame(world, slot, generation, image.pixels, image.width, image.height);
    });
}

void pool_shots_step(engine::World& w, bool settled_now) {
    if (!visuals::sole_chunk_viewer(w)) return;
    PoolShots& shots = w.resource_mut<PoolShots>();
    // Losing the settled state resets the count but not `next`, so shots already taken stay valid.
    shots.counter = settled_now ? shots.counter + 1 : 0;
    const auto shot = pool_shot_due(shots, shots.counter);
    if (!shot) return;
    // The lights were chosen dark this frame; from the next one on they fade in.
    if (*shot == 0) w.remove_resource<light::PoolHeld>();
    app::request_target_frame(w, [k = *shot](engine::World& world, renderer::image::Rgba8Image image) {
        record_pool_shot(world, k, image.pixels, image.width, image.height);
    });
}

}  // namespace

// Count 52 gives clock 0 and no slot, 53 gives 1/60 s and slot 0, and 172 gives 2 s and slot 119.
// Later counts keep the clock at 2 s.
GlowStepFrame glow_step_frame(std::uint32_t c) {
    GlowStepFrame f;
    // The test avoids unsigned wrap for counts below the series.
    const std::uint32_t g = c > GLOW_FIRST - 1 ? c - (GLOW_FIRST - 1) : 0;
    const std::uint32_t h = std::min(g, GLOW_FRAMES);
    f.clock_seconds = static_cast<float>(h) / 60.0f;
    if (c >= GLOW_FIRST && c <= GLOW_LAST) {
        f.new_series = c == GLOW_FIRST;
        // h is at least 1 from GLOW_FIRST on, so the subtraction cannot wrap.
        f.slot = h - 1;
    }
    return f;
}

// Shot k falls on count k + 8, one shot per frame. If the count restarts with next at 5, nothing
// is due until it reaches 13, where shot 5 is taken.
std::optional<std::uint32_t> pool_shot_due(PoolShots& shots, std::uint32_t c) {
    if (shots.next > shots.last || c != shots.next + POOL_SHOT_OFFSET) return std::nullopt;
    return shots.next++;
}

std::uint32_t pool_series_length(std::string_view scene, std::string_view preset) {
    if (preset != "high") return 0;
    if (scene == "light-cave") return 32;
    if (scene == "light-debris") return 1;
    return 0;
}

bool light_steps_draw(engine::World& w, std::uint32_t c, std::uint32_t lead) {
    if (w.has_resource<GlowSteps>() && c + lead >= GLOW_FIRST && c <= GLOW_LAST) return true;
    if (w.has_resource<BladeProbe>() && bloom_probe_draws(c)) return true;
    // The pool's frames follow the count its shots are taken by, not the run's: the two settle
    // tests run at different points of the frame and need not agree.
    if (const auto* shots = w.get_resource<PoolShots>(); shots && pool_series_draws(*shots)) return true;
    return false;
}

// With next at 0, drawing starts at count 4, since 4 + 4 reaches 8. Of 32 shots the last falls on
// count 39; next is then 32, so only the first test keeps that frame.
bool pool_series_draws(const PoolShots& shots) {
    const std::uint32_t c = shots.counter;
    // The step has already taken this frame's shot, so `next` is past it: the last shot's own
    // frame is drawn although no shot is left to lead up to.
    if (shots.next > 0 && c == shots.next - 1 + POOL_SHOT_OFFSET) return true;
    // The shots are led in like the bloom probe's: a few frames, not the anti-aliasing's whole lead.
    return shots.next <= shots.last && c + PROBE_LEAD >= shots.next + POOL_SHOT_OFFSET;
}

void record_glow_frame(engine::World& w, std::uint32_t slot, std::uint32_t generation, std::span<const std::uint8_t> rgba,
                       std::uint32_t width, std::uint32_t height) {
    auto* steps = w.get_resource_mut<GlowSteps>();
    if (steps == nullptr) return;
    {
        // A frame of an earlier series is not measured at all.
        GlowSequenceRecord& record = glow_sequence_record();
        const std::lock_guard hold(record.lock);
        // The slot test also drops frames that arrive after the record was cleared.
        if (record.generation != generation || slot >= record.frames.size()) return;
    }
    const auto lumas = measure(w, LightMetric::Glow, steps->crops, rgba, width, height);
    if (!lumas) return;
    GlowSequenceRecord& record = glow_sequence_record();
    const std::lock_guard hold(record.lock);
    // Checked again because the lock was released while measuring, and a new series may have begun
    // meanwhile.
    if (record.generation == generation && slot < record.frames.size()) record.frames[slot] = *lumas;
}

void record_pool_shot(engine::World& w, std::uint32_t shot, std::span<const std::uint8_t> rgba, std::uint32_t width,
                      std::uint32_t height) {
    auto* shots = w.get_resource_mut<PoolShots>();
    if (shots == nullptr) return;
    const auto lumas = measure(w, LightMetric::Pool, shots->crops, rgba, width, height);
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    // Copied because the span only views the callback's image; done before locking to keep the
    // lock short.
    if (shot == 0) bytes = std::make_shared<const std::vector<std::uint8_t>>(rgba.begin(), rgba.end());
    PoolProbeStore& store = pool_probe_store();
    const std::lock_guard hold(store.lock);
    if (shot == 0) store.pool_off = std::move(bytes);
    // A shot that could not be measured leaves its record at the default, though shot 0's bytes
    // are kept regardless.
    if (lumas && shot < store.records.size()) store.records[shot] = {true, *lumas};
}

void add_light_steps(engine::App& app, const SceneRow& row, std::string_view preset, bool (*settled)(engine::World&)) {
    if (row.fixture.kind != FIXTURE_LIGHT) return;
    const std::uint32_t shots = pool_series_length(row.name, preset);
    {
        PoolProbeStore& store = pool_probe_store();
        const std::lock_guard hold(store.lock);
        // Reset for every light scene, so one without a pool series finds the store inactive and
        // empty.
        store.active = shots > 0;
        store.pool_off.reset();
        store.records.assign(shots, PoolRecord{});
    }
    add_blade_probe(app, row.name, settled);
    add_light_debris(app, row);
    if (row.name == "light-night-flicker") {
        {
            GlowSequenceRecord& record = glow_sequence_record();
            const std::lock_guard hold(record.lock);
            // A new generation makes captures still under way from an earlier run fail their check
            // on arrival.
            ++record.generation;
            record.frames.clear();
        }
        app.insert_resource(GlowSteps{});
        app.add_systems(engine::PostUpdate, engine::system("client::scenes::light::glow::glow_step", [settled](engine::World& w) {
                            glow_step(w, settled(w));
                        }).before("client::scenes::app::run_scene_checks"));
    }
    // The test also keeps shots - 1 from wrapping when there is no series.
    if (shots > 0) {
        app.insert_resource(light::PoolHeld{});
        app.insert_resource(PoolShots{0, 0, shots - 1, {}});
        // Running after the lights are chosen means that lifting the hold at shot 0 affects only
        // the next frame, so shot 0 still shows the pool dark.
        app.add_systems(engine::PostUpdate, engine::system("client::scenes::light::pool_shots_step", [settled](engine::World& w) {
                            pool_shots_step(w, settled(w));
                        })
                                                .after_if_present(frame_order::CHOOSE_POOL_LIGHTS)
                                                .before("client::scenes::app::run_scene_checks"));
    }
}

}  // namespace client::scene_harness
