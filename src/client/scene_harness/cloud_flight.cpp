/*
 * Flies the camera through a cloud once its scene has settled, and records the flight. Each call
 * of world_clouds_check advances the CloudFlight resource by one frame: it waits for the settle
 * count, then poses the camera with cloud_flight_path from the core and exit in CloudFlightPeak. A
 * labelled frame also adds a shot and asks for its capture. The last frame writes the shots as
 * JSON, restores the still camera and sends the SceneRun back to settling. The two query functions
 * read the same resource and change nothing.
 */
#include "client/scene_harness/cloud_flight.hpp"

#include <fmt/format.h>

#include "base/json/writer.hpp"
#include "client/app/capture_target.hpp"
#include "client/scene_harness/scene_run.hpp"
#include "client/visuals/scene.hpp"
#include "client/wind/wind.hpp"
#include "engine/log.hpp"
#include "engine/time.hpp"
#include "platform/atomic_write.hpp"

namespace client::scene_harness {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view LOG = "client::scenes::app::cloud_flight";
constexpr std::uint32_t LABEL_STEP = 60;

std::string stem_of(const fs::path& capture) { return capture.has_stem() ? capture.stem().string() : "cloud-flight"; }

void vec3_array(base::json::Writer& out, glm::vec3 v) { out.begin_array().f32(v.x).f32(v.y).f32(v.z).end_array(); }

// Writes the transform only when the pose differs; an entity without a Transform is left as it is.
void set_camera(engine::World& w, engine::Entity camera, const CameraTransform& pose) {
    if (auto* t = w.get_mut<visuals::Transform>(camera)) {
        const visuals::Transform next{pose.translation, pose.rotation, pose.scale};
        if (!(*t == next)) *t = next;
    }
}

}  // namespace

std::optional<std::string_view> flight_label(std::uint32_t frame) {
    for (const FlightLabel& l : FLIGHT_LABELS)
        if (l.frame == frame) return l.label;
    return std::nullopt;
}

// Only the file name is replaced, so the directory stays: out/a.png with label "000-below" gives
// out/a-000-below.png.
fs::path flight_frame_path(const fs::path& capture, std::string_view label) {
    fs::path out = capture;
    out.replace_filename(fmt::format("{}-{}.png", stem_of(capture), label));
    return out;
}

fs::path flight_json_path(const fs::path& capture) {
    fs::path out = capture;
    out.replace_filename(stem_of(capture) + "-flight.json");
    return out;
}

std::string flight_json(const FlightJsonInputs& in) {
    base::json::Writer out;
    out.begin_object();
    out.key("scene").string(in.scene);
    out.key("cloud_seed").u64(in.cloud_seed);
    out.key("cloud_time_s").f64(in.cloud_time_s);
    out.key("wind");
    vec3_array(out, in.wind);
    // Without a peak these keys are left out altogether, not written as null.
    if (in.peak) {
        out.key("core");
        vec3_array(out, in.peak->anchor.core);
        out.key("core_density").f32(in.peak->core_density);
        out.key("exit");
        vec3_array(out, in.peak->anchor.exit);
        out.key("exit_density").f32(in.peak->exit_density);
        out.key("search_radius").u64(in.peak->radius);
    }
    out.key("last_frame").u64(FLIGHT_LAST_FRAME);
    out.key("image_size").begin_array().u64(in.width).u64(in.height).end_array();
    out.key("frames").begin_array();
    for (const FlightShot& s : in.shots) {
        const glm::quat q = s.rotation;
        out.begin_object();
        out.key("frame").u64(s.frame);
        out.key("label").string(s.label);
        // The bare file name is enough, since the frames and the JSON are all placed beside the
        // same capture.
        out.key("file").string(s.file.filename().string());
        out.key("app_frame").u64(s.app_frame);
        out.key("eye");
        vec3_array(out, s.eye);
        out.key("forward");
        // The camera looks down its own -Z, so turning that axis by the rotation gives the look
        // direction in the world.
        vec3_array(out, q * glm::vec3(0.0f, 0.0f, -1.0f));
        out.key("rotation_xyzw").begin_array().f32(q.x).f32(q.y).f32(q.z).f32(q.w).end_array();
        out.end_object();
    }
    out.end_array();
    out.end_object();
    return out.finish();
}

bool cloud_flight_running(const engine::World& w) {
    const auto* flight = w.get_resource<CloudFlight>();
    return flight && flight->started != 0 && !flight->finished;
}

bool cloud_flight_draws(const CloudFlight& flight, std::uint32_t lead) {
    // Nothing has been posed yet, and the subtraction below would wrap around.
    if (flight.frame == 0) return false;
    const std::uint32_t posed = flight.frame - 1;
    // Rounds up to a multiple of 60, and a multiple stays itself: 61 gives 120, 60 gives 60. With
    // a lead of 32, frame 89 is drawn (120 - 89 = 31) and frame 88 is not. After 420 the next
    // multiple is 480, which has no label, so the tail of the flight is not drawn.
    const std::uint32_t next_label = (posed + LABEL_STEP - 1) / LABEL_STEP * LABEL_STEP;
    return flight_label(next_label).has_value() && next_label - posed < lead;
}

void world_clouds_check(engine::World& w, engine::Entity camera) {
    SceneRun& run = w.resource_mut<SceneRun>();
    CloudFlight& flight = w.resource_mut<CloudFlight>();
    if (flight.finished) return;
    if (flight.started == 0) {
        // The flight starts one count before settle_frames: with 60 settle frames, at counter 59.
        if (run.phase != ScenePhase::Settling || run.counter + 1 < run.settle_frames) return;
        flight.started = 1;
    }
    const auto* peak = w.get_resource<CloudFlightPeak>();
    // Without a peak there is no path; the flight ends at once and the run's phase and counter
    // stay as they are.
    if (!peak) {
        engine::log::error(LOG, "cloud flight scene has a fixed sky");
        flight.finished = true;
        return;
    }
    // The counter now stands one past the frame being posed, which is why cloud_flight_draws
    // subtracts one. Frames 0 to 479 are flown; 480 only ends the flight.
    const std::uint32_t u = flight.frame++;
    if (u == FLIGHT_LAST_FRAME) {
        flight.finished = true;
        FlightJsonInputs in{run.row ? run.row->name : std::string_view("?"), &peak->peak, 0, 0.0, glm::vec3(0.0f),
                            run.width, run.height, flight.shots};
        if (const auto* wind = w.get_resource<wind::Wind>()) {
            in.cloud_seed = wind->seed;
            in.cloud_time_s = wind->time;
            in.wind = wind->velocity;
        }
        const fs::path json = flight_json_path(run.capture_path);
        // A failed write is logged and does not stop the run from going on to its own capture.
        if (const base::Status written = platform::atomic_write(json, flight_json(in), platform::Durability::Fast); !written)
            engine::log::error(LOG, "cloud flight record {}: {}", json.string(), written.error().message);
        engine::log::info(LOG, "scene {}: cloud flight ended at frame {}: {} labelled frames asked for, listed in {}", in.scene,
                          FLIGHT_LAST_FRAME, flight.shots.size(), json.string());
        // The scene's own capture is the still camera's, taken after the world settles around it again.
        set_camera(w, camera, run.camera);
        // The finished flag is already set, so this second settling returns early above and cannot
        // start another flight.
        run.phase = ScenePhase::Settling;
        run.counter = 0;
        return;
    }
    const CameraTransform pose = cloud_flight_path(peak->peak.anchor, u);
    set_camera(w, camera, pose);
    const auto label = flight_label(u);
    if (!label) return;
    const fs::path png = flight_frame_path(run.capture_path, *label);
    // The shot is listed when its capture is asked for, with the pose set in this same call.
    flight.shots.push_back({u, *label, png, w.resource<engine::FrameCount>().value, pose.translation, pose.rotation});
    app::capture_request_target(w, w.resource<app::CaptureTarget>(), png);
}

}  // namespace client::scene_harness
