/*
 * Times a watch of the sky and turns it into one JSON report and an exit status. In Update the
 * chained systems build the cloud maps on a task, fix the solar time and the aim, read back
 * finished captures and then measure, and a later step waits on SkywatchState fields that an
 * earlier one filled. Choosing the aim also sets when measuring may begin. Captures pass through
 * the PendingShots queue with a snapshot of the camera and sky, because the image is read back
 * after the frame that asked for it. All endings go through finish_skywatch, whose reported flag
 * keeps the report to one.
 */
#include "client/watch/skywatch.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <system_error>

#include <fmt/format.h>

#include "base/hash.hpp"
#include "client/autopilot/runner.hpp"
#include "client/clouds/params.hpp"
#include "client/clouds/survey.hpp"
#include "client/fire/fire_cubes.hpp"
#include "client/visuals/plugin.hpp"
#include "client/visuals/profile.hpp"
#include "client/visuals/scene.hpp"
#include "client/visuals/sun.hpp"
#include "client/watch/report_out.hpp"
#include "client/watch/solar_time.hpp"
#include "client/wind/wind.hpp"
#include "engine/log.hpp"
#include "engine/stages.hpp"
#include "engine/time.hpp"
#include "game/client_net/input.hpp"
#include "game/mirror/lod_store.hpp"
#include "game/mirror/remote.hpp"
#include "game/mirror/session.hpp"
#include "game/mirror/stats.hpp"
#include "game/protocol/messages.hpp"
#include "client/app/capture_target.hpp"
#include "platform/paths.hpp"
#include "renderer/image/png.hpp"

namespace client::watch::skywatch {

namespace {

constexpr double DEG = std::numbers::pi / 180.0;
constexpr float RAD_TO_DEG = 57.29578f;
constexpr float BEAMS_PITCH = 0.17453292f;
constexpr float OTHER_PITCH = 0.43633232f;
constexpr double TIME_WAIT_S = 30.0;
constexpr double AIM_SETTLE_S = 5.0;
// Half a minute, in hours.
constexpr float NEAR_SEVEN_H = 0.008333334f;

// Smoothstep: 0, 0.5 and 1 map to themselves with flat ends. Callers clamp e to [0, 1] first, as
// the cubic leaves that range outside it.
double smooth(double e) { return (3.0 - 2.0 * e) * e * e; }

clouds::CoverSampling sampling_of(bool blocky) {
    clouds::CoverSampling s;
    s.blocky = blocky;
    return s;
}

// A pixel's view direction through the camera.
glm::dvec3 pixel_ray(const ShotSnapshot& snap, double aspect, double h, double nx, double ny) {
    // The camera looks down its own -z. h is the tangent of half the vertical field of view, so ny
    // = 1 is the top edge, and nx needs the aspect to reach the side edge.
    const glm::vec3 local(static_cast<float>(nx * h * aspect), static_cast<float>(ny * h), -1.0f);
    return glm::normalize(glm::dvec3(snap.rotation * local));
}

// Unit vector with y up: azimuth 0 points to -z and 90 to +x, so (90, 0) gives about (1, 0, 0).
glm::dvec3 sun_direction(double azimuth_deg, double elevation_deg) {
    const double a = azimuth_deg * DEG, e = elevation_deg * DEG;
    return {std::sin(a) * std::cos(e), std::sin(e), -std::cos(a) * std::cos(e)};
}

// Captures asked for and not yet read back: the file and what went with it.
struct PendingShots {
    std::filesystem::path folder;
    // Numbers the files and is never turned back in a run, so two requests do not share a path.
    std::uint32_t next = 0;
    // In order of request, oldest at the front.
    std::deque<std::pair<std::filesystem::path, ShotSnapshot>> queue;
};

base::json::Value f32_or_null(const std::optional<float>& v) {
    return v ? finite_or_null(static_cast<double>(*v)) : base::json::Value(nullptr);
}

}  // namespace

// A clock time of 7.005 h is 0.005 h from seven and gives Beams, while 7.01 h is past the
// tolerance and gives Upwind, as does having no time at all.
SkyView sky_view_for(const app::SkywatchAt& at) {
    if (std::holds_alternative<app::Sunset>(at)) return SkyView::Sunset;
    if (const float* hours = std::get_if<float>(&at); hours && std::abs(*hours - 7.0f) < NEAR_SEVEN_H) return SkyView::Beams;
    return SkyView::Upwind;
}

glm::vec2 seed_ring_offset(std::uint32_t seed) {
    using base::splitmix64;
    const std::uint64_t z1 = splitmix64(seed);
    const std::uint64_t z2 = splitmix64(z1);
    // The shift leaves 24 random bits and the factor 2^-24 scales them to [0, 1). The radius
    // hashes z2 with bit 32 flipped, so it is a separate draw from the angle, and it lands in [4,
    // 7).
    const double theta = static_cast<double>(splitmix64(z2) >> 40) * 0x1p-24 * 2.0 * std::numbers::pi;
    const double r = static_cast<double>(splitmix64(z2 ^ (1ull << 32)) >> 40) * 0x1p-24 * 3.0 + 4.0;
    return {static_cast<float>(r * std::cos(theta)), static_cast<float>(r * std::sin(theta))};
}

float sunset_fraction() {
    float lo = 0.5f, hi = 1.0f;
    for (int i = 0; i < 32; ++i) {
        const float c = 0.5f * (lo + hi);
        const float el = std::asin(std::clamp(0.70710677f * std::cos(2.0f * std::numbers::pi_v<float> * (c - 0.5f)), -1.0f, 1.0f)) *
                         RAD_TO_DEG;
        if (el > 2.0f) {
            lo = c;
        } else {
            hi = c;
        }
    }
    return 0.5f * (lo + hi);
}

float sun_azimuth_at(float s) { return visuals::sun_position(s).azimuth_deg; }

bool solar_time_reached(float s, float target) {
    // Adding 0.5 before wrapping puts a perfect match at 0.5, away from the jump at midnight. For
    // s = 0.998 and target 0.002, d is 1.496, wraps to 0.496 and is 0.004 off, which counts as
    // reached.
    const float d = s - target + 0.5f;
    return std::abs(d - std::floor(d) - 0.5f) <= 0.0069444445f;
}

std::string at_text(float hours) {
    // Rounding the total before splitting it keeps the minutes below 60: 7.999 h is 479.94
    // minutes, rounds to 480 and prints 08:00.
    const long minutes = std::lround(static_cast<double>(hours) * 60.0);
    return fmt::format("{:02}:{:02}", minutes / 60, minutes % 60);
}

std::unique_ptr<SkyMaps> prepare_sky_maps_for(std::uint32_t seed) {
    // On the heap from the start, so the maps have their final address before the textures are
    // made to point into them. Passing the pointer on does not move them.
    auto out = std::make_unique<SkyMaps>();
    out->maps = clouds::build_cloud_maps(seed);
    out->textures = clouds::cpu_cloud_textures(out->maps);
    return out;
}

// Casts one ray at the cloud layer. Rays that do not rise count as clear, very shallow ones get
// the cheaper far estimate, and the others are sampled and then faded towards clear near the edges
// of the cloud tile.
float sky_visibility(const SkyMaps& m, double t, glm::dvec3 p, glm::dvec3 dir, bool blocky) {
    const double len = glm::length(dir);
    // Written as a negation so that a NaN length also ends here instead of being divided by.
    if (!(len > 0.0)) return 1.0f;
    const glm::dvec3 d = dir / len;
    if (d.y <= 0.0) return 1.0f;
    const clouds::CoverSampling s = sampling_of(blocky);
    const auto far_estimate = [&] { return clouds::cloud_tau_at(m.textures, t, p, d, s); };
    double v = 1.0;
    if (blocky) {
        // 25 / d.y is the slanted length through 25 units of height. Once it passes 128 the far
        // estimate takes over: d.y = 0.2 gives 125 and is sampled, d.y = 0.1 gives 250 and is not.
        const double l = std::clamp((25.0 / d.y - 128.0) / 128.0, 0.0, 1.0);
        if (smooth(l) > 0.0) return far_estimate();
        v = clouds::cover_field_sample(m.maps, m.textures, t, p, d, s);
    } else {
        const double n = std::clamp(std::ceil(12.5 / d.y), 16.0, 128.0);
        // n is half the slanted length until it hits its cap of 128, so the spacing exceeds 2 only
        // for rays too shallow for 128 samples. At d.y = 0.09 the length is about 278 and the
        // spacing 2.17, so the far estimate is used.
        if ((25.0 / d.y) / n > 2.0) return far_estimate();
        const glm::dvec3 entry = p + ((clouds::LAYER_BASE - p.y) / d.y) * d;
        if (entry.y >= clouds::LAYER_TOP) {
            v = 1.0;
        } else {
            const double path = (clouds::LAYER_TOP - std::max(entry.y, clouds::LAYER_BASE)) / d.y;
            // Aims at samples no more than 2 units apart, with at least 16 on short paths.
            const double steps = std::clamp(std::ceil(path / 2.0), 16.0, 128.0);
            const double step = path / steps;
            double sum = 0.0;
            for (int k = 0; k < static_cast<int>(steps); ++k)
                sum += clouds::cover_at(m.maps, t, entry + d * (step * (k + 0.5)), s);
            // step * sum approximates the cover integrated along the ray, and the exponential
            // turns it into absorption. An integral of 1 gives about 0.70; however thick the
            // cloud, the value does not drop below 0.45.
            v = 1.0 - 0.55 * (1.0 - std::exp(-0.8 * step * sum));
        }
    }
    // Fades the sampled value to clear over the outer 1/32 of the tile, so the result has no jump
    // where the tile repeats. At 1/64 from an edge w is 0.5, and a value of 0.45 becomes 0.725.
    // The far estimates have returned before this.
    const glm::dvec2 uv = clouds::ray_tile_uv(p, d);
    const double seam = std::min(std::min(uv.x, 1.0 - uv.x), std::min(uv.y, 1.0 - uv.y));
    const double w = smooth(std::clamp(1024.0 * seam / 32.0, 0.0, 1.0));
    return static_cast<float>(1.0 - (1.0 - v) * w);
}

void observe_visibility(SkywatchState& s, double t, float v) {
    // Added before the trimming: the new sample has age 0 and stays, so the window cannot be empty
    // when the median is taken.
    s.visibility_window.emplace_back(t, v);
    while (!s.visibility_window.empty() && t - s.visibility_window.front().first > 30.0) s.visibility_window.pop_front();
    s.median_scratch.clear();
    for (const auto& [_, value] : s.visibility_window) s.median_scratch.push_back(value);
    // For an even count this picks the upper of the two middle values: of four, the third
    // smallest.
    const std::size_t mid = s.median_scratch.size() / 2;
    // nth_element reorders its input, so it works on the scratch copy and the window keeps its
    // time order for the trimming. The scratch vector lives in the state so that its storage is
    // reused.
    std::nth_element(s.median_scratch.begin(), s.median_scratch.begin() + static_cast<std::ptrdiff_t>(mid), s.median_scratch.end());
    const float off = std::abs(v - s.median_scratch[mid]);
    // Two thresholds stop one passing shadow from counting several times. With a median of 1.0, a
    // sample of 0.85 counts a flip, 0.93 changes nothing and 0.97 ends it, after which another
    // 0.85 counts again.
    if (off > 0.1f && !s.flip_armed) {
        s.flip_armed = true;
        ++s.shadow_flips;
    } else if (off < 0.05f && s.flip_armed) {
        s.flip_armed = false;
    }
}

void analyse_sky_shot(SkywatchState& s, const Rgba8Frame& frame, const ShotSnapshot& snap) {
    // Counted ahead of the size check, so a frame too small to analyse still shows in the report's
    // shots.
    ++s.shots;
    const std::uint32_t W = frame.width, H = frame.height;
    // Guards the divisions by W and H below and keeps the px offsets inside the buffer.
    if (W == 0 || H == 0 || frame.rgba.size() < std::size_t{W} * H * 4) return;
    const double aspect = static_cast<double>(W) / static_cast<double>(H);
    const double h = std::tan(static_cast<double>(snap.fov_y) / 2.0);
    const auto ray = [&](std::uint32_t x, std::uint32_t y) {
        // Uses pixel centres, and flips y because row 0 is the top of the image.
        return pixel_ray(snap, aspect, h, 2.0 * (x + 0.5) / W - 1.0, 1.0 - 2.0 * (y + 0.5) / H);
    };
    const auto px = [&](std::uint32_t x, std::uint32_t y) { return frame.rgba.data() + (std::size_t{y} * W + x) * 4; };
    if (s.view == SkyView::Sunset) {
        // The afterglow is looked for on clouds, so without maps or with clouds switched off there
        // is nothing to measure.
        if (!s.maps || !s.clouds_on) return;
        double sum = 0.0;
        std::uint32_t counted = 0;
        for (std::uint32_t r = 0; r < 36; ++r) {
            for (std::uint32_t c = 0; c < 64; ++c) {
                // Takes the pixel at the centre of a 64 by 36 grid cell. At W = 1920 the columns
                // run from 15 to 1905, so x stays below W.
                const auto x = static_cast<std::uint32_t>((c + 0.5) * W / 64.0);
                const auto y = static_cast<std::uint32_t>((r + 0.5) * H / 36.0);
                const glm::dvec3 d = ray(x, y);
                // Skips rays less than 6 degrees above the horizon; the constant is the sine of 6
                // degrees.
                if (d.y < 0.10452846) continue;
                // Keeps directions with enough cloud in them, using the cloud time and eye
                // position of the capture rather than the present ones.
                if (sky_visibility(*s.maps, snap.cloud_time, snap.position, d, snap.blocky) > 0.75f) continue;
                const std::uint8_t* p = px(x, y);
                sum += (static_cast<double>(p[0]) - static_cast<double>(p[2])) / 255.0;
                ++counted;
            }
        }
        // Asks for red to exceed blue by 20 levels of 255 on average over the cloudy samples. A
        // mean red of 150 against a blue of 120 passes, and the frame adds one however many
        // samples it had.
        if (counted > 0 && sum / counted >= 20.0 / 255.0) ++s.afterglow_frames;
    } else if (s.view == SkyView::Beams) {
        const glm::dvec3 sun = sun_direction(snap.sun_azimuth_deg, snap.sun_elevation_deg);
        // d.y is the sine of a ray's elevation, so the sun's height is turned into a sine for
        // comparison.
        const double top = std::sin(static_cast<double>(snap.sun_elevation_deg) * DEG);
        double luma_sum = 0.0;
        std::uint64_t counted = 0;
        std::vector<double> column_means;
        // The middle half of the image, where the aim puts the sun's azimuth.
        for (std::uint32_t x = W / 4; x < 3 * W / 4; ++x) {
            double col = 0.0;
            std::uint32_t n = 0;
            for (std::uint32_t y = 0; y < H; ++y) {
                const glm::dvec3 d = ray(x, y);
                // Keeps the band between the horizon and the sun's height, less a disc of 3
                // degrees around the sun (0.9986295 is the cosine of 3 degrees), whose glare would
                // swamp the measure.
                if (d.y < 0.0 || d.y > top || glm::dot(d, sun) >= 0.9986295) continue;
                const std::uint8_t* p = px(x, y);
                const double luma = (0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]) / 255.0;
                col += luma;
                ++n;
            }
            if (n == 0) continue;
            luma_sum += col;
            counted += n;
            column_means.push_back(col / n);
        }
        // Adds no sample when nothing qualified, so the report's averages are not pulled to zero.
        // It also ensures that column_means has an entry to divide by.
        if (counted == 0) return;
        double mean = 0.0;
        for (const double m : column_means) mean += m;
        mean /= static_cast<double>(column_means.size());
        double var = 0.0;
        for (const double m : column_means) var += (m - mean) * (m - mean);
        var /= static_cast<double>(column_means.size());
        // The first value weighs pixels equally, the second is the spread of the column means, so
        // vertical shafts raise it. Two columns with means 0.4 and 0.6 have a deviation of 0.1,
        // stored as 25.5.
        s.beam_samples.emplace_back(255.0 * luma_sum / static_cast<double>(counted), 255.0 * std::sqrt(var));
    }
}

// The bounds in the text repeat those tested in run_sky_watch, so both must change together.
std::string_view precondition_label(SkyView view) { return view == SkyView::Beams ? "cover <= 0.45" : "cover in [0.2, 0.7]"; }

std::string precondition_failure(SkyView view, float cover) {
    return fmt::format("precondition {} fails at t = 0 (cover {:.3f})", precondition_label(view), cover);
}

// A null in the report stands for a value that was not measured or does not belong to the view,
// which keeps it apart from a measured zero. It reads the state without changing it.
base::json::Value skywatch_report(const SkywatchState& s, std::span<const std::string> fails) {
    using base::json::Value;
    // The state 2 means the check has not run, so the start values are still defaults and must not
    // be reported as readings.
    const bool started = s.watch.precondition != 2;
    const bool passed = s.watch.precondition == 1;
    base::json::Object o;
    o.reserve(24);
    o.emplace_back("view", std::string(VIEW_NAMES[static_cast<std::size_t>(s.view)]));
    o.emplace_back("at", s.at_kind == 0 ? Value(at_text(s.at_hours)) : s.at_kind == 1 ? Value("sunset") : Value(nullptr));
    o.emplace_back("watch_s", WATCH_S);
    o.emplace_back("clouds", s.clouds_on);
    o.emplace_back("cloud_seed", s.maps ? Value(s.maps->maps.seed) : Value(nullptr));
    o.emplace_back("cloud_time_start_s", started ? finite_or_null(s.watch.wind_clock) : Value(nullptr));
    o.emplace_back("sun_elevation_start_deg", started ? f32_or_null(s.watch.sun_elevation) : Value(nullptr));
    o.emplace_back("yaw_deg", s.aim ? f32_or_null(s.aim->first * RAD_TO_DEG) : Value(nullptr));
    o.emplace_back("pitch_deg", s.aim ? f32_or_null(s.aim->second * RAD_TO_DEG) : Value(nullptr));
    o.emplace_back("precondition", std::string(precondition_label(s.view)));
    o.emplace_back("cover_t0", started ? f32_or_null(s.watch.cover) : Value(nullptr));
    // The count is zero when the watch ended before sampling, and testing it also avoids dividing
    // by zero.
    o.emplace_back("cover_mean", s.cover_count ? finite_or_null(s.cover_sum / s.cover_count) : Value(nullptr));
    o.emplace_back("cover_max", s.cover_count ? f32_or_null(s.cover_max) : Value(nullptr));
    o.emplace_back("arrival_in_view", passed ? Value(s.dense) : Value(nullptr));
    o.emplace_back("corr_120", s.upwind ? finite_or_null(s.upwind->first) : Value(nullptr));
    o.emplace_back("corr_300", s.upwind ? finite_or_null(s.upwind->second) : Value(nullptr));
    // Flips are counted in all views but reported for the upwind one alone.
    o.emplace_back("shadow_passes", passed && s.view == SkyView::Upwind ? Value(s.shadow_flips) : Value(nullptr));
    o.emplace_back("afterglow_frames", passed && s.view == SkyView::Sunset ? Value(s.afterglow_frames) : Value(nullptr));
    o.emplace_back("shots", s.shots);
    Value luma = nullptr, structure = nullptr;
    if (!s.beam_samples.empty()) {
        double l = 0.0, st = 0.0;
        for (const auto& [a, b] : s.beam_samples) {
            l += a;
            st += b;
        }
        luma = finite_or_null(l / static_cast<double>(s.beam_samples.size()));
        structure = finite_or_null(st / static_cast<double>(s.beam_samples.size()));
    }
    o.emplace_back("beam_luma", std::move(luma));
    o.emplace_back("beam_structure", std::move(structure));
    o.emplace_back("pass", fails.empty());
    base::json::Array list;
    for (const std::string& f : fails) list.emplace_back(f);
    o.emplace_back("fails", Value(std::move(list)));
    return Value(std::move(o));
}

void finish_skywatch(engine::World& world, std::vector<std::string> fails) {
    SkywatchState& s = world.resource_mut<SkywatchState>();
    if (s.reported) return;
    s.reported = true;
    const base::json::Value report = skywatch_report(s, fails);
    std::uint8_t status = fails.empty() ? 0 : 1;
    base::Status written{};
    // A bare file name has an empty parent, and then there is no folder to create.
    if (const std::filesystem::path parent = s.out.parent_path(); !parent.empty()) {
        written = platform::create_folders(parent);
    }
    if (written) written = write_watch_report(s.out, report);
    if (!written) {
        engine::log::error("client::watch", "skywatch: cannot write {}: {}", s.out.string(), written.error().message);
        // Replaces a status of 0 or 1, so a lost report is told apart from a failed watch.
        status = 2;
    }
    for (const std::string& f : fails) engine::log::error("client::watch", "skywatch: {}", f);
    if (written) engine::log::info("client::watch", "skywatch: wrote {}, pass={}", s.out.string(), fails.empty());
    // The run ends with this frame: the shots' folder goes now unless a shot is still coming.
    if (const auto* shots = world.get_resource<PendingShots>(); shots && shots->queue.empty()) {
        std::error_code ec;
        // Removing a folder that still holds files fails, and ec takes the error so that this does
        // not stop the exit.
        std::filesystem::remove(shots->folder, ec);
    }
    world.send(status == 0 ? engine::AppExit::success() : engine::AppExit::error(status));
}

void report_at_exit(engine::World& world) {
    // finish_skywatch sends AppExit itself, so without the reported test a normal ending would be
    // taken for an early one.
    if (world.read<engine::AppExit>().empty() || world.resource<SkywatchState>().reported) return;
    finish_skywatch(world, {std::string(ENDED_EARLY)});
}

// Moves on by one stage over several frames: waits for the world's seed, starts the task, polls
// it, and does nothing once the maps are set. A valid task also prevents a second build.
void prepare_sky_maps(engine::World& w) {
    SkywatchState& s = w.resource_mut<SkywatchState>();
    if (s.maps) return;
    if (s.maps_task.valid()) {
        if (auto done = s.maps_task.poll()) s.maps = std::move(*done);
        return;
    }
    const auto* info = w.get_resource<game::mirror::WorldInfo>();
    if (!info) return;
    const std::uint32_t seed = info->cloud_seed;
    // The task gets the seed by value and touches nothing in the world while it runs beside the
    // frames.
    s.maps_task = w.resource_mut<engine::TaskPools>().async_compute.spawn(
        [seed]() -> std::shared_ptr<const SkyMaps> { return prepare_sky_maps_for(seed); });
}

void set_sky_time_and_aim(engine::World& w) {
    SkywatchState& s = w.resource_mut<SkywatchState>();
    const auto* stats = w.get_resource<game::mirror::ClientNetStats>();
    // The aim doubles as the done flag: once it is set, this system has no more to do.
    if (!s.maps || !stats || !stats->load_seconds || s.aim || s.reported) return;
    const double now = w.resource<engine::Time>().elapsed_secs();
    // Taken on the first frame that has maps and a finished load, so loading does not use up
    // TIME_WAIT_S.
    if (!s.start_time) s.start_time = now;
    float azimuth = 150.0f;
    // With no time asked for, the sun stays where it is and no admin session is needed.
    if (s.at_kind == 2) {
        if (const auto* sun = w.get_resource<visuals::SunAngles>()) azimuth = sun->azimuth_deg;
    } else {
        const float target = s.at_kind == 1 ? sunset_fraction() : s.at_hours / 24.0f;
        const auto* clock = w.get_resource<game::mirror::DayClock>();
        const auto* admin = w.get_resource<game::mirror::AdminSession>();
        if (clock && admin && admin->granted && !s.time_sent) {
            // The target is solar but the command takes a clock fraction, and the two differ when
            // nights are shortened. time_sent keeps the command from going out again each frame.
            w.send(game::protocol::AdminCmd{game::protocol::admin::SetTime{clock_fraction_for_solar(target, clock->day_len_s)}});
            s.time_sent = true;
        }
        bool reached = false;
        const auto* server = w.get_resource<game::mirror::ServerClock>();
        // Checks the time read back from the server's clock. It insists on time_sent, so a clock
        // that happens to be right does not stand in for an admin session.
        if (s.time_sent && clock && server && server->valid) {
            const float g = visuals::day_fraction_now(*clock, server->now_tick);
            const float solar = solar_fraction_for_clock(g, clock->day_len_s);
            reached = solar_time_reached(solar, target);
            azimuth = sun_azimuth_at(solar);
        }
        if (!reached) {
            // Until the time is reached this returns and tries again next frame; after 30 s the
            // run fails with NO_TIME.
            if (now - *s.start_time > TIME_WAIT_S) finish_skywatch(w, {std::string(NO_TIME)});
            return;
        }
    }
    // Yaw turns the opposite way to azimuth, hence the sign: 150 degrees becomes about -2.62 rad.
    float yaw = -azimuth * static_cast<float>(DEG);
    if (s.view == SkyView::Upwind) {
        const glm::vec2 ring = seed_ring_offset(s.maps->maps.seed);
        // Uses the direction of the ring point alone, so its radius has no effect and the sun's
        // azimuth is dropped.
        yaw = std::atan2(ring.x, ring.y);
    }
    s.aim = std::pair{yaw, s.view == SkyView::Beams ? BEAMS_PITCH : OTHER_PITCH};
    // Infinity until now, which held run_sky_watch back. The extra seconds let the view settle on
    // the new aim.
    s.watch_start_s = now + AIM_SETTLE_S;
}

// Writes the aim again on each fixed step, because other writers of the input, such as autopilot
// scripts, could turn the camera away during the watch.
void apply_sky_aim(engine::World& w) {
    const SkywatchState& s = w.resource<SkywatchState>();
    auto* input = w.get_resource_mut<game::client_net::InputSource>();
    if (!s.aim || !input) return;
    input->yaw = s.aim->first;
    input->pitch = s.aim->second;
}

namespace {

struct CameraView {
    glm::vec3 translation;
    glm::quat rotation;
    float fov_y = 1.0471976f;
    float aspect = 16.0f / 9.0f;
};

// Empty when there is no game camera or it lacks a component; run_sky_watch then leaves that frame
// out.
std::optional<CameraView> the_camera(engine::World& w) {
    const auto cam = visuals::game_camera(w);
    if (!cam) return std::nullopt;
    const auto* t = w.get<visuals::Transform>(*cam);
    const auto* v = w.get<visuals::CameraVisuals>(*cam);
    if (!t || !v) return std::nullopt;
    // The renderer draws with the window's aspect; the projection keeps the one it was made with.
    const auto size = fire::viewer_size(w, *cam);
    const float aspect = size ? static_cast<float>(size->x) / static_cast<float>(size->y) : v->projection.aspect;
    return CameraView{t->translation, t->rotation, v->projection.fov_y, aspect};
}

// The upwind view's persistence: 32 x 18 rays through the screen into the cloud slab, 8 points each.
std::pair<double, double> upwind_persistence(const SkyMaps& m, const CameraView& cam, double wind_clock, bool blocky) {
    std::vector<glm::dvec3> points;
    const double h = std::tan(static_cast<double>(cam.fov_y) / 2.0);
    const glm::dvec3 eye(cam.translation);
    for (int row = 0; row < 18; ++row) {
        for (int col = 0; col < 32; ++col) {
            const double x = (col + 0.5) / 16.0 - 1.0, y = 1.0 - (row + 0.5) / 9.0;
            const glm::vec3 local(static_cast<float>(x * h * cam.aspect), static_cast<float>(y * h), -1.0f);
            const glm::dvec3 d = glm::normalize(glm::dvec3(cam.rotation * local));
            if (d.y <= 0.0) continue;
            // Clips the ray to heights 205.5 to 225 and to a distance of 2048. From height 65.5
            // with d.y = 0.5, t0 is 280 and t1 is 319, so the step is 4.875 and the first point
            // lies at about 282.4.
            const double t0 = std::max(0.0, (205.5 - eye.y) / d.y);
            const double t1 = std::min(2048.0, (225.0 - eye.y) / d.y);
            const double step = (t1 - t0) / 8.0;
            // Drops rays whose clipped part is empty: the eye is above the slab, or the slab
            // begins beyond 2048.
            if (!(step > 0.0)) continue;
            for (int k = 0; k < 8; ++k) points.push_back(eye + d * (t0 + (k + 0.5) * step));
        }
    }
    const clouds::CoverSampling s = sampling_of(blocky);
    // Both look-aheads use the same points and start time, so the two correlations can be
    // compared.
    return {clouds::survey_ring(m.maps, points, wind_clock, 120.0, s), clouds::survey_ring(m.maps, points, wind_clock, 300.0, s)};
}

bool blocky_style(engine::World& w) {
    const auto* style = w.get_resource<clouds::CloudStyle>();
    // A missing style resource counts as smooth.
    return style && *style != clouds::CloudStyle::Smooth;
}

}  // namespace

// Goes through three phases: a check on the first frame that has a camera, sampling for WATCH_S,
// then a wait for captures still on their way. The first frame is sampled too if the check passes.
void run_sky_watch(engine::World& w) {
    SkywatchState& s = w.resource_mut<SkywatchState>();
    const double t = w.resource<engine::Time>().elapsed_secs();
    if (s.reported || !s.aim || !s.maps || t < s.watch_start_s) return;
    const auto cam = the_camera(w);
    if (!cam) return;
    const double wind_clock = w.has_resource<wind::Wind>() ? w.resource<wind::Wind>().time : 0.0;
    const bool blocky = blocky_style(w);
    const float cover = static_cast<float>(s.maps->cover_byte()) / 255.0f;
    const auto* sun = w.get_resource<visuals::SunAngles>();
    if (s.watch.precondition == 2) {
        const bool pass = s.view == SkyView::Beams ? cover <= 0.45f : cover >= 0.2f && cover <= 0.7f;
        // Stores the start values and, by leaving state 2, makes the check a one-time step. Later
        // times count from this t, not from watch_start_s.
        s.watch = {t, wind_clock, cover, sun ? sun->elevation_deg : 30.0f, static_cast<std::uint8_t>(pass ? 1 : 0)};
        const auto* switches = w.get_resource<visuals::FeatureSwitches>();
        s.clouds_on = !switches || switches->is_on(visuals::Feature::Clouds);
        if (!pass) {
            finish_skywatch(w, {precondition_failure(s.view, cover)});
            return;
        }
        if (s.view == SkyView::Upwind) s.upwind = upwind_persistence(*s.maps, *cam, wind_clock, blocky);
    }
    if (t - s.watch.start < WATCH_S) {
        s.cover_sum += cover;
        ++s.cover_count;
        s.cover_max = std::max(s.cover_max, cover);
        const float az = sun ? sun->azimuth_deg : 150.0f, el = sun ? sun->elevation_deg : 30.0f;
        // With clouds switched off nothing can hide the sun, so the sample is fully clear.
        const float v = s.clouds_on ? sky_visibility(*s.maps, wind_clock, glm::dvec3(cam->translation), sun_direction(az, el), blocky)
                                    : 1.0f;
        observe_visibility(s, t, v);
        if (!s.dense) s.dense = cover >= 0.8f;
        if (s.view != SkyView::Upwind && t - s.watch.start >= s.next_shot_s) {
            // Steps from the schedule rather than from the current time, so late frames do not add
            // up to a drift. With frames at 0, 0.98 and 1.03 s, shots are asked for at 0 and 1.03,
            // and the next is due at 2.
            s.next_shot_s += 1.0;
            ++s.shots_requested;
            auto& shots = w.resource_mut<PendingShots>();
            std::error_code ec;
            std::filesystem::create_directories(shots.folder, ec);
            const std::filesystem::path path = shots.folder / fmt::format("shot-{}.png", shots.next++);
            // A file already there was left by an earlier run into this report (one killed before
            // it read its shot back): the read-back waits for this request's own capture.
            std::filesystem::remove(path, ec);
            // Taken now because the camera, sun and clouds may have moved by the time the image is
            // analysed.
            ShotSnapshot snap{cam->rotation, glm::dvec3(cam->translation), az, el, wind_clock, cam->fov_y, blocky};
            shots.queue.emplace_back(path, snap);
            app::capture_request_target(w, app::CaptureTarget::primary_window(), path);
        }
        return;
    }
    // A shot whose write failed is not coming: only one still on its way is waited for.
    const auto* pending = w.get_resource<PendingShots>();
    // Captures asked for in the last seconds have until SHOT_GRACE_S to arrive. After that the
    // report goes out without them, and a missing shot is not a failure.
    if (t - s.watch.start >= SHOT_GRACE_S || !pending || pending->queue.empty()) finish_skywatch(w, {});
}

void collect_sky_shots(engine::World& w) {
    auto& shots = w.resource_mut<PendingShots>();
    while (!shots.queue.empty()) {
        const auto& [path, snap] = shots.queue.front();
        std::error_code ec;
        // The file's appearance is the sign that a capture is done. If the oldest is neither there
        // nor failed, the loop stops and later ones wait, which keeps the analysis in order.
        if (!std::filesystem::exists(path, ec)) {
            // The renderer has logged why; the shots after it are read back all the same.
            if (!app::capture_failed(w, path)) return;
            shots.queue.pop_front();
            continue;
        }
        auto image = renderer::image::load_png(path);
        SkywatchState& s = w.resource_mut<SkywatchState>();
        // Counts files that turned up, including those that cannot be decoded.
        ++s.shots_received;
        if (image) {
            analyse_sky_shot(s, {image->width, image->height, image->pixels}, snap);
        } else {
            engine::log::error("client::watch", "skywatch: cannot read {}: {}", path.string(), image.error());
        }
        // Must come before pop_front, since path and snap refer into the queue's front entry.
        std::filesystem::remove(path, ec);
        shots.queue.pop_front();
    }
    // When shots were still pending at the report, finish_skywatch left the folder, so it is
    // removed here after the queue has drained.
    if (w.resource<SkywatchState>().reported) {
        std::error_code ec;
        std::filesystem::remove(shots.folder, ec);  // only once empty
    }
}

void SkywatchPlugin::build(engine::App& app) const {
    SkywatchState s;
    s.view = sky_view_for(settings.at);
    s.out = settings.out;
    // If neither branch matches, at_kind keeps its default of 2, meaning no time was given.
    if (std::holds_alternative<app::Sunset>(settings.at)) {
        s.at_kind = 1;
    } else if (const float* hours = std::get_if<float>(&settings.at)) {
        s.at_kind = 0;
        s.at_hours = *hours;
    }
    engine::log::info("client::watch", "skywatch: {} view, writing {}", VIEW_NAMES[static_cast<std::size_t>(s.view)], s.out.string());
    app.insert_resource(std::move(s));
    // The shots live beside the report while they wait to be read back, then go.
    PendingShots shots;
    // A report named sky.json gets a sibling folder sky.json.shots, so reports in one folder do
    // not mix their captures.
    shots.folder = settings.out.parent_path() / (settings.out.filename().string() + ".shots");
    app.insert_resource(std::move(shots));
    namespace ap = client::autopilot;
    // Runs after the scripts so that its aim wins, and before the input is recorded so that the
    // recorded input carries it.
    app.add_systems(engine::FixedUpdate, engine::system("client::watch::skywatch::apply_sky_aim", apply_sky_aim)
                                             .after_if_present(ap::RUN_SCRIPTS_SYSTEM)
                                             .before_if_present("client_net::record_input"));
    // Collecting comes before the watch, so the closing test sees a queue already drained this
    // frame, and a new request is first looked for on the next frame.
    app.add_systems(engine::Update, engine::chain(engine::system("client::watch::skywatch::prepare_sky_maps", prepare_sky_maps),
                                                  engine::system("client::watch::skywatch::set_sky_time_and_aim", set_sky_time_and_aim),
                                                  engine::system("client::watch::skywatch::collect_sky_shots", collect_sky_shots),
                                                  engine::system("client::watch::skywatch::run_sky_watch", run_sky_watch)));
    // In Last, so it also sees exit requests sent earlier in the same frame.
    app.add_systems(engine::Last,
                    engine::system("client::watch::skywatch::report_at_exit", report_at_exit).after_if_present(FRAME_TIMES_CAPTURE));
}

}  // namespace client::watch::skywatch
