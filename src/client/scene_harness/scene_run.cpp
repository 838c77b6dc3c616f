/*
 * Drives one scene run through its phases and judges the picture it made. settle_step counts
 * settled frames until the capture is due, capture_step waits for the file, and judge_capture runs
 * the checks that the scene's name selects. The first two share the run's phase and counter, whose
 * meaning changes from settled frames to frames waited when the phase changes. judge_capture
 * leaves the run untouched and gathers its result in a Judgement, where the first failure stops
 * the later checks. The line functions at the end only format text.
 */
#include "client/scene_harness/scene_run.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "client/scene_harness/capture_files.hpp"
#include "client/scene_harness/cave_checks.hpp"
#include "client/scene_harness/cloud_checks.hpp"
#include "client/scene_harness/fire_checks.hpp"
#include "client/scene_harness/fire_exposure.hpp"
#include "client/scene_harness/fire_look.hpp"
#include "client/scene_harness/horizon_measure.hpp"
#include "client/scene_harness/light_checks.hpp"
#include "client/scene_harness/marks_checks.hpp"
#include "client/scene_harness/night_checks.hpp"
#include "client/scene_harness/outdoor_checks.hpp"
#include "client/scene_harness/setups.hpp"
#include "client/scene_harness/shafts_checks.hpp"
#include "client/scene_harness/stone_exposure.hpp"
#include "client/scene_harness/ui_layout.hpp"
#include "client/scene_harness/v5_caves.hpp"
#include "client/scene_harness/v5_surface.hpp"
#include "client/scene_harness/look_checks.hpp"
#include "platform/atomic_write.hpp"

namespace client::scene_harness {
namespace {

std::string_view name_of(const SceneRun& run) { return run.row ? run.row->name : std::string_view("?"); }

// "horizon": the far view's measure, written beside the capture as one JSON line, then judged.
std::optional<std::string> far_view_check(const SceneRun& run, const renderer::image::Rgba8Image& image,
                                          const game::mirror::LodStore* far_tiles, std::vector<std::string>& info) {
    // A missing far-tile store fails the check, since an empty tile list would otherwise be
    // measured as if it were the view.
    if (far_tiles == nullptr) return std::string("horizon: no far LOD");
    const std::vector<ShownFarTile> tiles = shown_far_tiles(*far_tiles);
    const HorizonMeasure m = horizon_measure(image.pixels, image.width, image.height, tiles, run.camera.translation, run.horizon_m);
    const std::string line = horizon_json_line(m);
    // The JSON line's last character, its line end, is dropped for the log; the file below gets
    // the line whole.
    info.push_back(fmt::format("scene {}: far view {}", name_of(run), std::string_view(line).substr(0, line.size() - 1)));
    std::filesystem::path json = run.capture_path;
    json.replace_extension("json");
    // A measure that cannot be written fails the scene before the verdict is asked for, though its
    // values are already in the info lines.
    if (const base::Status written = platform::atomic_write(json, line, platform::Durability::Fast); !written)
        return fmt::format("{}: {}", json.string(), written.error().message);
    return horizon_verdict(m);
}

}  // namespace

// Adds up how many settled frames in a row a scene needs before its capture. The extras stack on
// the base and on the temporal anti-aliasing share, so "pan" with anti-aliasing waits for both and
// 156 more. The flicker scene is tested first, so a fire record under that name would not add to
// its 120.
std::uint32_t scene_settle_frames(std::string_view scene, bool taa) {
    std::uint32_t frames = BASE_SETTLE_FRAMES + (taa ? TAA_SETTLE_FRAMES : 0);
    if (scene == "light-night-flicker") {
        frames += 120;
    } else if (const FireSceneRecord* fire = fire_scene_for(scene)) {
        // A record with advance 2 and the low clock_mode bit set adds 120 * 2 + 30 = 270 frames;
        // with the bit clear it adds 240.
        frames += 120u * fire->advance + ((fire->clock_mode & 1u) ? 30u : 0u);
    }
    if (scene == "pan") frames += 156;
    if (scene == "shafts" || scene == "shafts-forest") frames += 33;
    if (scene == "overlook" || scene == "overlook-flat") frames += 36;
    return frames;
}

float scene_far_distance(std::uint32_t view_radius, std::uint16_t horizon_m) {
    // The larger of the two distances wins: a radius of 12 gives (12 - 2.25) * 32 = 312, so a
    // horizon of 0 leaves 312 and a horizon of 1000 gives 1000. A radius below 2.25 makes the
    // first term negative, and the horizon, being unsigned, then keeps the result from going below
    // 0.
    return std::max((static_cast<float>(view_radius) - 2.25f) * 32.0f, static_cast<float>(horizon_m));
}

// Called once a frame while the run settles. It logs changes of state, advances or clears the
// settled count, and ends in one of three ways: keep waiting, time out with an error, or ask for
// the capture.
SettleStep settle_step(SceneRun& run, const std::optional<WaitReason>& reason, bool fonts_ready, std::uint32_t frame,
                       double elapsed_s, std::optional<bool> sky_pending) {
    SettleStep step;
    const std::string_view name = name_of(run);
    // Only a change of reason is logged, so a long wait for one thing gives one line and not one a
    // frame. Clearing last_wait on settling lets the same reason be logged again if the world
    // becomes unsettled later.
    if (reason && run.last_wait != reason->kind) {
        step.info.push_back(fmt::format("scene {}: frame {}: waiting for {}", name, frame, wait_reason_text(*reason)));
        run.last_wait = reason->kind;
    } else if (!reason && run.last_wait) {
        step.info.push_back(fmt::format("scene {}: frame {}: settled", name, frame));
        run.last_wait.reset();
    }
    // An unknown sky state counts as idle. It is only logged here and does not hold the capture
    // back; a wait has to come in through reason.
    const std::uint8_t pending = sky_pending.value_or(false) ? 1 : 0;
    if (pending != run.sky_pending_logged) {
        step.info.push_back(fmt::format("scene {}: frame {}: sky levels {}", name, frame, pending ? "pending" : "idle"));
        run.sky_pending_logged = pending;
    }
    // The count is of consecutive frames: one frame with a reason, or with fonts not ready, sends
    // it back to 0. With 3 frames required, two good frames, one bad and three good capture on the
    // sixth call. scene_clock_time turns the same counter into seconds, so 30 settled frames show
    // about 0.5 s and a reset takes that time back to 0.
    const std::uint32_t settled = !reason && fonts_ready ? run.counter + 1 : 0;
    if (settled < run.settle_frames) {
        // The limit is tested only while the count is short, so a frame that completes the count
        // still captures even when the limit has passed. When only the fonts are holding the run
        // back there is no reason to name, and that part of the message stays empty.
        if (elapsed_s > run.settle_limit_s) {
            step.error = fmt::format("scene {}: not settled after {} s: waiting for {}; {} settled frames of {}", name,
                                     static_cast<int>(run.settle_limit_s), reason ? wait_reason_text(*reason) : "", settled,
                                     run.settle_frames);
            step.action = SettleAction::Timeout;
            run.phase = ScenePhase::Done;
        } else {
            run.counter = settled;
        }
        return step;
    }
    step.action = SettleAction::Capture;
    // The phase has to change together with the counter's reset. scene_clock_time gives no time
    // outside the settling phase, so the clock keeps its last value; with the phase still
    // settling, the cleared counter would put it back to 0 while the picture is taken.
    run.phase = ScenePhase::Capturing;
    run.counter = 0;
    return step;
}

// Polled once a frame after the capture was asked for. An existing file wins over a reported write
// failure, and it leaves the phase unchanged, so the caller has to finish the run after judging.
CaptureWait capture_step(SceneRun& run, bool file_exists, bool write_failed) {
    if (file_exists) return CaptureWait::Present;
    // The counter starts at 0 and the limit is inclusive, so a limit of 10 gives 11 waiting calls
    // before the file counts as missing. A failed write skips the rest of the wait.
    if (!write_failed && run.counter <= CAPTURE_WAIT_FRAMES) {
        ++run.counter;
        return CaptureWait::Waiting;
    }
    run.phase = ScenePhase::Done;
    return CaptureWait::Missing;
}

// Judges the capture in a fixed order, from whether it could be read to the checks of single
// scenes. Many blocks add their name to judged_by before they run, so a failed judgement still
// shows which check was reached. Keep the failure guard on a new block, or it could replace an
// earlier failure with its own result.
Judgement judge_capture(const SceneRun& run, const std::expected<renderer::image::Rgba8Image, std::string>& capture,
                        const JudgeInputs& inputs) {
    Judgement j;
    if (!capture) {
        j.failure = capture.error();
        return j;
    }
    const auto& image = *capture;
    // The size must match exactly before any pixel is judged, as the checks below project the
    // scene into an image of the requested size.
    if (image.width != run.width || image.height != run.height) {
        j.failure = fmt::format("size [{}, {}] != requested [{}, {}]", image.width, image.height, run.width, run.height);
        return j;
    }
    const std::string_view name = name_of(run);
    if (auto sane = frame_sanity_check(name, image.pixels); !sane) {
        j.failure = sane.error();
        return j;
    }
    if (name == "blast") {
        j.judged_by.emplace_back("live fragments");
        if (inputs.live_fragments == 0) j.failure = "no live fragments";
    }
    // The context holds the scene name, the pixels and the world of this one judgement, and the
    // hand-overs below capture it by reference. It therefore has to be complete, capture path and
    // sequences included, before any of them runs.
    FireCheckContext fire{name, image.pixels, {run.camera.rotation, run.camera.translation}, std::nullopt, inputs.world,
                          image.width, image.height, run.stone_flags, inputs.disabled, inputs.haze_cards};
    if (!run.capture_path.empty()) fire.capture_path = run.capture_path;
    fire.sequences = inputs.sequences;
    // The checks read the run's switches as one word, byte 0 first (byte 1: temporal anti-aliasing).
    std::uint32_t switches = 0;
    // Flags {1, 0, 1} give 1 + 65536 = 65537. The word has room for four flags; a fifth would be
    // shifted by 32 bits, which is undefined for this type.
    for (std::size_t i = 0; i < run.stone_flags.size(); ++i) switches |= std::uint32_t{run.stone_flags[i]} << (8 * i);
    if (!j.failure && !is_ui_scene(name) && name != "hud" && name != "fonts") {
        SceneView view{name, run.camera.rotation, run.camera.translation, image.width, image.height};
        if (run.row) view.sun_azimuth_deg = run.row->sun_azimuth_deg, view.sun_elevation_deg = run.row->sun_elevation_deg;
        if (!run.capture_path.empty()) view.capture = run.capture_path;
        view.contact_shadows = inputs.contact_shadows;
        view.disabled = inputs.disabled;
        view.far_tiles = inputs.far_tiles;
        view.fog_distance = run.stone_distance;
        if (run.row) view.fixture_kind = run.row->fixture.kind, view.fixture_variant = run.row->fixture.variant;
        // The stone and exposure checks receive these as callbacks, so that the flame, material
        // and fire checks run at the point in the order which that function picks. The callbacks
        // hold references to locals of this call and must not be kept beyond it.
        StoneExposureHandOvers hand_overs;
        hand_overs.flame_exposure = [&]() -> std::optional<std::string> {
            // An arm run is left out before its name goes into judged_by, so it is not reported as
            // judged for flame exposure.
            if (arm_of_run(fire)) return std::nullopt;
            j.judged_by.emplace_back("flame exposure");
            ExposureVerdict exposure = fire_exposure_check(fire);
            if (!exposure.line.empty()) j.info.push_back(std::move(exposure.line));
            return std::move(exposure.failure);
        };
        hand_overs.material_looks = [&]() -> std::optional<std::string> {
            // Returning nothing means no failure, so a scene of another kind, or one without a
            // world, passes here without being listed as judged.
            if (!is_material_look_scene(name) || !inputs.world) return std::nullopt;
            j.judged_by.emplace_back("material looks");
            LookCheck looks = material_look_checks(image.pixels, view, *inputs.world);
            j.info.insert(j.info.end(), looks.info.begin(), looks.info.end());
            return std::move(looks.failure);
        };
        hand_overs.fire_looks = [&] { return run_fire_families(fire, fire_families(), j.judged_by); };
        if (inputs.world) {
            j.failure = stone_and_exposure_checks(image.pixels, view, *inputs.world, switches, hand_overs, j.judged_by, j.info);
        } else {
            // Without a scene world nothing can be cast: only the hand-overs run, in their order.
            if (name == "fire") j.failure = hand_overs.flame_exposure();
            if (!j.failure) j.failure = hand_overs.material_looks();
            if (!j.failure) j.failure = hand_overs.fire_looks();
        }
    }
    if (!j.failure) {
        // The sun points straight up unless the row gives its angles.
        OutdoorInputs in{run.capture_path, {run.camera.rotation, run.camera.translation}, glm::vec3(0.0f, 1.0f, 0.0f)};
        if (run.row) in.sun = scene_sun_direction(run.row->sun_azimuth_deg, run.row->sun_elevation_deg);
        if (auto failed = run_outdoor_checks(name, image.pixels, image.width, image.height, in, j.judged_by)) {
            j.failure = std::move(failed);
        }
    }
    if (!j.failure && shafts_scene(name)) {
        j.judged_by.emplace_back("shafts");
        ShaftsResult shafts = shafts_check(name, image.pixels, image.width, image.height, run.capture_path);
        j.info.insert(j.info.end(), shafts.info.begin(), shafts.info.end());
        j.failure = std::move(shafts.failure);
    }
    if (name == "ui-hud-stress" && !j.failure) {
        j.judged_by.emplace_back("support probe");
        if (auto probed = support_probe_check(image.pixels, image.width, image.height, run.camera); !probed)
            j.failure = probed.error();
    }
    if (name == "hud" && !j.failure) {
        j.judged_by.emplace_back("hud panels");
        if (auto panels = hud_panels_check(inputs.hud_panels, image.pixels, image.width, image.height); !panels)
            j.failure = panels.error();
    }
    if (!j.failure) {
        const CaptureCamera camera{run.camera.rotation, run.camera.translation};
        const SceneRow& row = *run.row;
        const NightWorld night{inputs.world, inputs.layer_albedo};
        // The call below is made for every scene that got this far, but only these three names are
        // listed as judged by it.
        if (name == "overview" || name == "night" || name == "night-moon") j.judged_by.emplace_back("night sky");
        j.failure = night_sky_checks(name, image.pixels, image.width, image.height, camera, row.sun_azimuth_deg,
                                     row.sun_elevation_deg, night);
    }
    // What the cloud checks read of the run: the scene's pinned cover and whether clouds are drawn at all.
    NightCloudInputs cloud_run;
    cloud_run.cover_override = inputs.cloud_cover;
    // Clouds count as drawn unless the disabled list holds exactly "clouds"; the cloud checks need
    // this to know what the picture should show.
    cloud_run.clouds_drawn = std::ranges::find(inputs.disabled, std::string_view("clouds")) == inputs.disabled.end();
    if (!j.failure && name == "clouds-kinds") {
        j.judged_by.emplace_back("cloud kinds");
        CloudKindsResult kinds =
            cloud_kinds_check(name, image.width, image.height, CaptureCamera{run.camera.rotation, run.camera.translation}, cloud_run);
        j.info.insert(j.info.end(), kinds.info.begin(), kinds.info.end());
        j.failure = std::move(kinds.failure);
    }
    // Assigns the block's failure even when it is empty, so it may be called only while no failure
    // is set; otherwise a passing block would erase an earlier one.
    const auto take = [&j](CloudBlockResult block) {
        j.info.insert(j.info.end(), block.info.begin(), block.info.end());
        j.failure = std::move(block.failure);
    };
    if (!j.failure && (name == "afterglow-1" || name == "afterglow-3")) {
        j.judged_by.emplace_back("afterglow");
        take(afterglow_check(name, image.pixels, image.width, image.height,
                             CaptureCamera{run.camera.rotation, run.camera.translation}, cloud_run));
    }
    if (!j.failure && name == "cloud-shadow") {
        j.judged_by.emplace_back("cloud shadow parity");
        const std::optional<CloudSetup> setup = cloud_setup_for(name);
        // Both are needed before the scene can be described: the check casts into the world, and
        // the time and seed come from the cloud set-up that setup points to.
        if (inputs.world == nullptr || !setup) {
            j.failure = "cloud shadow: no scene world";
        } else {
            const CloudShadowScene scene{glm::dvec3(scene_sun_direction(run.row->sun_azimuth_deg, run.row->sun_elevation_deg)),
                                         setup->time_s, setup->seed, cloud_run};
            take(cloud_shadow_check(name, image.pixels, image.width, image.height,
                                    CaptureCamera{run.camera.rotation, run.camera.translation}, *inputs.world,
                                    run.capture_path, scene, inputs.shadow_parity));
        }
    }
    if (!j.failure && name == "night-starlit") {
        j.judged_by.emplace_back("starlit gaps");
        const NightCloudInputs& clouds = cloud_run;
        j.failure = night_starlit_check(name, image.pixels, image.width, image.height,
                                        CaptureCamera{run.camera.rotation, run.camera.translation}, run.capture_path, clouds);
    }
    if (!j.failure && (name == "overcast-day" || name == "overcast-night")) {
        j.judged_by.emplace_back("overcast");
        if (inputs.world == nullptr) {
            j.failure = "overcast: no scene world";
        } else {
            take(overcast_check(name, image.pixels, image.width, image.height,
                                CaptureCamera{run.camera.rotation, run.camera.translation}, *inputs.world, run.capture_path));
        }
    }
    // "night-starlit" comes here after its own gap check, so it is judged twice and reaches this
    // block only if the first check passed.
    if (!j.failure && (name == "night-moon" || name == "night-starlit")) {
        j.judged_by.emplace_back("night horizon band");
        if (inputs.world == nullptr) {
            j.failure = "night horizon band: no scene world";
        } else {
            const CaptureCamera camera{run.camera.rotation, run.camera.translation};
            const NightCloudInputs& clouds = cloud_run;
            j.failure = night_band_checks(name, image.pixels, image.width, image.height, camera, *inputs.world,
                                          run.capture_path, clouds);
        }
    }
    // An arm run only makes the picture a judged run compares itself with.
    if (!j.failure && is_fire_look_scene(name) && !arm_of_run(fire)) {
        j.judged_by.emplace_back("fire looks");
        if (inputs.world == nullptr) {
            j.failure = "fire looks: no scene world";
        } else {
            const glm::vec3 sun = scene_sun_direction(run.row->sun_azimuth_deg, run.row->sun_elevation_deg);
            FireLookResult looks = fire_look_checks(name, image.pixels, image.width, image.height, fire.camera, *inputs.world, sun);
            j.info.insert(j.info.end(), looks.info.begin(), looks.info.end());
            j.failure = std::move(looks.failure);
        }
    }
    // A cave scene without a world is failed here, because the block below needs a world and would
    // pass over it in silence.
    if (!j.failure && is_v5_cave_scene(name) && inputs.world == nullptr) {
        j.judged_by.emplace_back("cave light");
        j.failure = "cave light: no scene world";
    }
    // The light driver hands the terrain-v5 spot scenes on to their own checks.
    if (!j.failure && (is_light_scene(name) || scene_is_v5_spot(name)) && inputs.world) {
        const LightRunInputs light_run{name, image.pixels, image.width, image.height, run.camera, run.capture_path, switches};
        // Only a light scene has arms whose runs are not judged.
        if (const auto arm = is_light_scene(name) ? light_arm_of_run(run.capture_path, inputs.disabled) : std::nullopt) {
            // An arm is recorded as information and not as a failure, so the run can still succeed
            // while judged_by shows no light check.
            j.info.push_back(fmt::format("scene {}: light checks not judged: this run is a --disable {} arm", name, *arm));
        } else {
            // One scene can earn several of these labels, but they all stand for the single
            // light_scene_checks call below.
            if (is_light_scene(name)) j.judged_by.emplace_back("light");
            if (!share_table(name).empty()) j.judged_by.emplace_back("surface shares");
            if (is_v5_cave_scene(name)) j.judged_by.emplace_back("cave light");
            LightCheckResult light = light_scene_checks(light_run, *inputs.world);
            j.info.insert(j.info.end(), light.info.begin(), light.info.end());
            j.failure = std::move(light.failure);
        }
    }
    if (!j.failure && name == "horizon") {
        j.judged_by.emplace_back("far view");
        j.failure = far_view_check(run, image, inputs.far_tiles, j.info);
    }
    if (!j.failure && name == "clouds") {
        j.judged_by.emplace_back("clouds");
        // The result holds either the measured sky, which is logged, or the reason it was refused,
        // which becomes the failure. Whether clouds were drawn is passed in, so a run with clouds
        // disabled is judged as such.
        const auto sky = clouds_check_verdict(image.pixels, image.width, image.height, run.camera.rotation, cloud_run.clouds_drawn);
        if (sky) {
            j.info.push_back(fmt::format("scene {}: clouds {}: {}", name, cloud_run.clouds_drawn, cloud_sky_debug(*sky)));
        } else {
            j.failure = sky.error();
        }
    }
    if (!j.failure && name == "marks") {
        j.judged_by.emplace_back("footprints");
        j.failure = marks_check(name, image.pixels, image.width, image.height,
                                CaptureCamera{run.camera.rotation, run.camera.translation}, j.info);
    }
    if (!j.failure && is_deep_cave_scene(name)) {
        j.judged_by.emplace_back("cave levels");
        // The check needs the world to compare the picture with, so a missing one is a failure and
        // not a skipped check.
        if (inputs.world == nullptr) {
            j.failure = "cave levels: no scene world";
        } else {
            j.failure = cave_checks(name, image.pixels, image.width, image.height,
                                    CaptureCamera{run.camera.rotation, run.camera.translation}, *inputs.world, j.info);
        }
    }
    return j;
}

std::string wrote_line(const SceneRun& run, std::uint64_t chunk_meshes, double elapsed_s) {
    return fmt::format("scene {}: wrote {} ({} chunk meshes, {:.1f} s)", name_of(run), run.capture_path.string(),
                       chunk_meshes, elapsed_s);
}

std::string missing_line(const SceneRun& run, const std::filesystem::path& missing) {
    return fmt::format("scene {}: {} was not written", name_of(run), missing.string());
}

std::string stopped_line(const SceneRun& run) {
    return fmt::format("scene {}: ended before its capture was judged", name_of(run));
}

std::string failed_line(const SceneRun& run, const std::string& failure) {
    return fmt::format("scene {}: image check failed: {}", name_of(run), failure);
}

std::string judged_line(const SceneRun& run, const Judgement& judgement) {
    // An empty list prints "none", which tells a run that no listed check judged apart from one
    // that passed its checks.
    return fmt::format("scene {}: judged by {}", name_of(run),
                       judgement.judged_by.empty() ? std::string("none") : fmt::format("{}", fmt::join(judgement.judged_by, ", ")));
}

}  // namespace client::scene_harness
