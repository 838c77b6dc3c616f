/*
 * Runs the sequence of 120 posed and captured frames for the cloud motion scenes.
 * cloud_motion_step is called each frame: it waits for the settle count and for an app frame
 * divisible by 8, then takes a pose from cloud_motion_pose, moves the camera, writes a JSON record
 * and asks for a PNG of the same stem. The Motion resource holds the progress, and SceneRun
 * supplies the row, paths and camera. After the last frame the run is set back to settling with a
 * new settle length. disable_deband_dither stands apart and changes only the camera's settings.
 */
#include "client/scene_harness/cloud_motion.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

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

constexpr std::string_view LOG = "client::scenes::app::cloud_motion";
constexpr float DEG = 0.017453292f;
// cloud_scenes.cpp compares against the same literal, so a renamed scene must change in both.
constexpr std::string_view STYLE_FLIGHT = "cloud-world-style-flight";
constexpr std::uint32_t STYLE_LAST = MOTION_FRAMES - 1;

struct Checkpoint {
    std::uint32_t frame;
    std::string_view name;
};
// Frames 36, 60 and 119 are the ends of the three legs in style_position; if the legs are retimed,
// these names must move with them.
constexpr Checkpoint STYLE_CHECKPOINTS[] = {{0, "below"},          {18, "entering"}, {36, "inside"}, {48, "inside-side"},
                                            {60, "outside-side"}, {90, "climbing"}, {119, "above"}};

// These two points are only written to the metadata. style_position has its own numbers and
// reaches the core at frame 36 and the side exit at frame 60, so a change to one needs the other.
constexpr glm::vec3 STYLE_CORE{20.5f, 210.0f, -583.5f};
constexpr glm::vec3 STYLE_SIDE_EXIT{12.5f, 210.0f, -583.5f};

// The flight's (x, y) in three straight legs: up into the core, out sideways, up above it.
glm::vec3 style_position(std::uint32_t u) {
    const float f = static_cast<float>(u);
    glm::vec2 xy;
    // Neighbouring legs share their end point, so the path has no jump. Frame 48 is halfway along
    // the second leg: (48 - 36) / 24 = 0.5 gives x = 16.5 at y = 210. The last divisor, 59, is
    // what remains from frame 60 to 119.
    if (u <= 36) {
        xy = glm::mix(glm::vec2(20.5f, 198.0f), glm::vec2(20.5f, 210.0f), f / 36.0f);
    } else if (u <= 60) {
        xy = glm::mix(glm::vec2(20.5f, 210.0f), glm::vec2(12.5f, 210.0f), (f - 36.0f) / 24.0f);
    } else {
        xy = glm::mix(glm::vec2(12.5f, 210.0f), glm::vec2(12.5f, 230.0f), (f - 60.0f) / 59.0f);
    }
    return {xy.x, xy.y, -583.5f};
}

void vec3_array(base::json::Writer& out, glm::vec3 v) { out.begin_array().f32(v.x).f32(v.y).f32(v.z).end_array(); }

void optional_f32(base::json::Writer& out, std::optional<float> v) {
    // JSON has no form for NaN or infinity, so these become null like a missing value.
    if (v && std::isfinite(*v)) {
        out.f32(*v);
    } else {
        out.null();
    }
}

}  // namespace

// Depends only on its arguments. The style flight ignores `position`; the turning scenes stand on
// it and change only their yaw.
MotionPose cloud_motion_pose(const SceneRow& row, std::uint32_t u, glm::vec3 position) {
    MotionPose pose;
    if (row.name == STYLE_FLIGHT) {
        // Dividing by 119 makes the last frame reach t = 1 exactly: yaw runs from 90 to -90
        // degrees and pitch from 60 to -65. Later frames hold that end pose.
        const float t = static_cast<float>(std::min(u, STYLE_LAST)) / static_cast<float>(STYLE_LAST);
        const float yaw = (90.0f - 180.0f * t) * DEG, pitch = (60.0f - 125.0f * t) * DEG;
        // Quaternions take half angles, and glm::quat takes w first. Frame 0, with yaw 90 and
        // pitch 60, gives about (0.612, 0.354, 0.612, -0.354), the start rotation that
        // cloud_scene_camera spells out.
        const float cy = std::cos(yaw / 2.0f), sy = std::sin(yaw / 2.0f), cp = std::cos(pitch / 2.0f), sp = std::sin(pitch / 2.0f);
        // Yaw about +Y, then pitch about +X.
        pose.camera = {style_position(std::min(u, STYLE_LAST)), glm::quat(cy * cp, cy * sp, sy * cp, -sy * sp), glm::vec3(1.0f)};
        // yaw_deg and pitch_deg stay unset on this branch, so the metadata shows them as null.
        for (const Checkpoint& c : STYLE_CHECKPOINTS)
            if (c.frame == u) pose.checkpoint = c.name;
        return pose;
    }
    const bool sun = row.name == "cloud-world-sun-motion";
    const float pitch = sun ? row.sun_elevation_deg : OVERHEAD_PITCH_DEG;
    const float base = sun ? row.sun_azimuth_deg : OVERHEAD_YAW_DEG;
    // The turn passes its base yaw at frame 60 and ends 5.9 degrees beyond it: overhead, from 84
    // through 90 to 95.9.
    const float yaw = base - MOTION_YAW_LEAD_DEG + 0.1f * static_cast<float>(u);
    // Yaw 0 looks along -Z and yaw 90 along +X; a positive pitch looks up.
    const float a = yaw * DEG, e = pitch * DEG;
    pose.camera = {position, look_to({std::sin(a) * std::cos(e), std::sin(e), -std::cos(a) * std::cos(e)}), glm::vec3(1.0f)};
    pose.yaw_deg = yaw;
    pose.pitch_deg = pitch;
    return pose;
}

// The number is padded to three digits so that names sort in frame order: frame 7 of a.png becomes
// a-007.png.
fs::path motion_frame_path(const fs::path& capture, std::uint32_t u) {
    std::string stem = "cloud-motion";
    if (capture.has_stem()) stem = capture.stem().string();
    fs::path out = capture;
    out.replace_filename(fmt::format("{}-{:03}.png", stem, u));
    return out;
}

std::string motion_metadata_json(const MotionFrameRecord& r) {
    const bool style = r.row->name == STYLE_FLIGHT;
    const glm::quat q = r.pose.camera.rotation;
    // The keys are written in ascending order by hand, so a new one belongs at its sorted place.
    base::json::Writer out(base::json::Style::compact());
    out.begin_object();
    out.key("app_frame").u64(r.app_frame);
    out.key("camera_forward").string("-Z");
    out.key("checkpoint");
    if (r.pose.checkpoint.empty()) {
        out.null();
    } else {
        out.string(r.pose.checkpoint);
    }
    out.key("cloud_seed").u64(r.cloud_seed);
    out.key("cloud_time_fixed").boolean(r.cloud_time_fixed);
    out.key("cloud_time_s").f64(r.cloud_time_s);
    out.key("core_world");
    if (style) {
        vec3_array(out, STYLE_CORE);
    } else {
        out.null();
    }
    out.key("eye_world");
    vec3_array(out, r.pose.camera.translation);
    // A fixed nominal step, not a measured one.
    out.key("frame_step_s").f64(1.0 / 60.0);
    out.key("image_origin").string("top-left");
    out.key("image_size").begin_array().u64(r.width).u64(r.height).end_array();
    out.key("motion_frame").u64(r.u);
    out.key("motion_kind").string(style ? "translation" : "yaw");
    out.key("pitch_deg");
    optional_f32(out, r.pose.pitch_deg);
    out.key("pixel_centers").boolean(true);
    out.key("rotation_xyzw").begin_array().f32(q.x).f32(q.y).f32(q.z).f32(q.w).end_array();
    out.key("side_exit_world");
    if (style) {
        vec3_array(out, STYLE_SIDE_EXIT);
    } else {
        out.null();
    }
    out.key("sun_azimuth_deg");
    optional_f32(out, r.row->sun_azimuth_deg);
    out.key("sun_elevation_deg");
    optional_f32(out, r.row->sun_elevation_deg);
    // The sequence begins on a multiple of 8, so with one step per app frame this equals u % 8:
    // motion frame 10 has phase 2.
    out.key("taa_phase").u64(r.app_frame % 8);
    out.key("vertical_fov_deg").f64(60.0);
    out.key("yaw_deg");
    optional_f32(out, r.pose.yaw_deg);
    out.end_object();
    return out.finish();
}

bool cloud_motion_running(const engine::World& w) {
    const auto* motion = w.get_resource<Motion>();
    return motion && motion->started && !motion->finished;
}

void cloud_motion_step(engine::World& w, engine::Entity camera) {
    SceneRun& run = w.resource_mut<SceneRun>();
    Motion& motion = w.resource_mut<Motion>();
    // Once set, this stays set, so later changes to the run's phase or counter cannot interrupt
    // the sequence.
    motion.started = motion.started || (run.phase == ScenePhase::Settling && run.counter + 1 >= run.settle_frames);
    if (!motion.started || motion.finished) return;
    const std::uint32_t frame = w.resource<engine::FrameCount>().value;
    // The first frame at temporal anti-aliasing phase 0.
    if (motion.frame == 0 && frame % 8 != 0) return;
    const std::uint32_t u = motion.frame++;
    // Frames 0 to 119 are posed. The call that draws 120 poses nothing and only hands the run
    // back, which leaves the last pose in place.
    motion.finished = u == MOTION_FRAMES;
    if (motion.finished) {
        run.phase = ScenePhase::Settling;
        run.counter = 0;
        // This replaces the run's own settle length; the finished flag keeps the new settling from
        // starting the sequence again.
        run.settle_frames = MOTION_RESETTLE_FRAMES;
        return;
    }
    const MotionPose pose = cloud_motion_pose(*run.row, u, run.camera.translation);
    if (auto* t = w.get_mut<visuals::Transform>(camera)) {
        const visuals::Transform next{pose.camera.translation, pose.camera.rotation, pose.camera.scale};
        if (!(*t == next)) *t = next;
    }
    // The run's camera follows the sequence, so the last pose is the one it keeps. Turning scenes
    // read their position back from here on the next frame, which works because their poses return
    // the translation they were given.
    run.camera = pose.camera;

    // Seed, time and the fixed flag stay at zero and false when there is no Wind resource.
    MotionFrameRecord record{run.row, u, pose, frame, 0, false, 0.0, run.width, run.height};
    if (const auto* wind = w.get_resource<wind::Wind>()) {
        record.cloud_seed = wind->seed;
        record.cloud_time_fixed = wind->held;
        record.cloud_time_s = wind->time;
    }
    const fs::path png = motion_frame_path(run.capture_path, u);
    fs::path json = png;
    json.replace_extension("json");
    // A failed write is logged, and the image is still asked for.
    if (const base::Status written = platform::atomic_write(json, motion_metadata_json(record), platform::Durability::Fast);
        !written) {
        engine::log::error(LOG, "cloud motion metadata {}: {}", json.string(), written.error().message);
    }
    app::capture_request_target(w, w.resource<app::CaptureTarget>(), png);
}

// Entities are collected first and changed after the query has ended. Exactly one camera is
// required; with none or several an error is logged and nothing changes.
void disable_deband_dither(engine::World& w) {
    std::vector<engine::Entity> cameras;
    w.query<const visuals::CameraVisuals>().each([&](engine::Entity e, const visuals::CameraVisuals&) { cameras.push_back(e); });
    if (cameras.size() != 1) {
        engine::log::error(LOG, "cloud motion diagnostic: {}", cameras.empty() ? "No matching entities" : "Multiple matching entities");
        return;
    }
    w.get_mut<visuals::CameraVisuals>(cameras[0])->deband = false;
    engine::log::info(LOG, "cloud motion diagnostic: DebandDither disabled");
}

}  // namespace client::scene_harness
