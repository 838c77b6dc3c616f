/*
 * Decides whether the GPU's cloud shadow map agrees with the CPU cloud model, and logs how the
 * shadowed ground looks beside a capture without clouds. Two Update systems share the ShadowParity
 * resource: one asks for the map once it is complete or settles on NoMap, the other turns the
 * delivered bytes into a Read result through cloud_shadow_parity and compare_shadow_map. The
 * result is then handed to cloud_shadow_check, whose failure comes from parity_verdict alone. A
 * parity still Pending fails there, so the capture has to wait while shadow_parity_waiting holds.
 */
#include "client/scene_harness/cloud_shadow_check.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "client/clouds/cover.hpp"
#include "client/clouds/maps.hpp"
#include "client/clouds/params.hpp"
#include "client/clouds/plugin.hpp"
#include "client/clouds/render_records.hpp"
#include "client/clouds/sampling.hpp"
#include "client/clouds/shadow.hpp"
#include "client/clouds/shadow_readback.hpp"
#include "client/scene_harness/scene_camera.hpp"
#include "client/visuals/scene.hpp"
#include "client/visuals/sun.hpp"
#include "client/wind/wind.hpp"
#include "engine/log.hpp"

namespace client::scene_harness {
namespace {

constexpr std::string_view LOG = "client::scenes::cloud_shadow_check";
constexpr double TILE_M = 1024.0;
constexpr std::uint32_t GRID = 8;  // cells a side of the sampled grid
constexpr std::uint32_t LOOK_STEP = 8;
constexpr float LOOK_REACH_M = 400.0f;
constexpr float SUN_REACH_M = 64.0f;
// Light factors between these two count as neither shaded nor sunlit, which keeps soft shadow
// edges out of the ratio of the two groups.
constexpr float SHADED_AT = 0.6f, SUNLIT_AT = 0.99f;
constexpr double NO_MAP_SPREAD = 1.1, SPREAD_MIN = 1.5;
constexpr std::uint64_t LOOK_SAMPLES = 400;
constexpr double RATIO_LO = 0.4, RATIO_HI = 0.75;

// Shortest form, integral values with their ".0".
std::string f32_debug(float v) {
    if (std::isnan(v)) return "NaN";
    std::string s = fmt::format("{}", v);
    // fmt writes 1.0f as "1", which gets the suffix, while 1e-05 already has its "e" and infinity
    // must stay "inf".
    if (std::isfinite(v) && s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

// The light's frame: right and up of a view looking along -s with world up, in single precision.
std::pair<glm::dvec3, glm::dvec3> light_axes(glm::dvec3 s) {
    const glm::vec3 to_light(s);
    const glm::vec3 cross = glm::cross(glm::vec3(0.0f, 1.0f, 0.0f), to_light);
    // With the sun straight overhead the cross product vanishes and normalize would divide by
    // zero, so a fixed axis takes over. The axes must match those the map was drawn with, or
    // texels would be compared at the wrong places.
    const glm::vec3 right = glm::dot(cross, cross) > 1e-12f ? glm::normalize(cross) : glm::vec3(0.0f, 0.0f, -1.0f);
    const glm::vec3 up = glm::cross(to_light, right);
    return {glm::dvec3(right), glm::dvec3(up)};
}

// fmod keeps the sign of its first argument, so a negative remainder is moved up one tile: -100
// gives 924.
double wrap_tile(double a) {
    const double r = std::fmod(a, TILE_M);
    return r < 0.0 ? r + TILE_M : r;
}

std::uint64_t isqrt(std::uint64_t n) {
    // The square root in double can round to either side for a large n; the loops settle on the r
    // with r * r <= n < (r + 1) * (r + 1).
    auto r = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(n)));
    while (r * r > n) --r;
    while ((r + 1) * (r + 1) <= n) ++r;
    return r;
}

// Mean and spread of the stored luma at the listed pixels; 0 for none.
double luma_spread(std::span<const std::uint8_t> image, std::span<const std::uint64_t> ids) {
    if (ids.empty()) return 0.0;
    double sum = 0.0, squares = 0.0;
    for (const std::uint64_t id : ids) {
        // Ids count pixels and each takes four bytes, so the image must reach past the largest id;
        // nothing here checks it.
        const std::uint8_t* p = image.data() + id * 4;
        const double l = luma(p[0], p[1], p[2]);
        sum += l;
        squares += l * l;
    }
    const double n = static_cast<double>(ids.size());
    const double mean = sum / n;
    // Rounding can leave the variance of an even surface slightly below zero, and its square root
    // would be NaN.
    return std::sqrt(std::max(squares / n - mean * mean, 0.0));
}

double mean_linear_luma(std::span<const std::uint8_t> image, std::span<const std::uint64_t> ids) {
    if (ids.empty()) return 0.0;
    double sum = 0.0;
    for (const std::uint64_t id : ids) sum += linear_luma(image.data() + id * 4);
    return sum / static_cast<double>(ids.size());
}

}  // namespace

std::string shadow_parity_debug(const ShadowParity& p) {
    switch (p.state) {
        case ShadowParity::State::Pending: return "Pending";
        case ShadowParity::State::NoMap: return "NoMap";
        case ShadowParity::State::Read: break;
    }
    return fmt::format("Read {{ texels: {}, max_diff: {}, probe_diff: {} }}", p.texels, f32_debug(p.max_diff),
                       f32_debug(p.probe_diff));
}

std::optional<std::string> parity_verdict(const ShadowParity& p) {
    switch (p.state) {
        case ShadowParity::State::Pending: return "cloud shadow parity: the map was never read back";
        case ShadowParity::State::NoMap: return std::nullopt;
        case ShadowParity::State::Read: break;
    }
    if (p.texels < std::uint64_t{GRID} * GRID)
        return fmt::format("cloud shadow parity: {} texels read (not a square map)", p.texels);
    // Written as a negation because every comparison with NaN is false: `max_diff > PARITY_BOUND`
    // would let a NaN pass.
    if (!(p.max_diff <= PARITY_BOUND))
        return fmt::format("cloud shadow parity: GPU vs CPU {:.2f}/255 > {}/255", p.max_diff * 255.0f, 2);
    // An evenly lit map could match the model without showing any cloud, so it must also differ
    // from the model a minute later. With max_diff 1/255, a probe_diff of 20/255 passes and one of
    // 1/255 fails.
    if (!(p.probe_diff > PARITY_BOUND)) {
        return fmt::format(
            "cloud shadow parity: the probe (the twin {} s later) matches too, {:.2f}/255 <= {}/255: no cloud shadow moves on the map",
            PARITY_PROBE_S, p.probe_diff * 255.0f, 2);
    }
    return std::nullopt;
}

// Finds the offsets along the light's two axes that bring the camera to the texel's place in the
// tile. For u = 0.25 the place is 0.25 * 1024 = 256 m; a camera at 900 m along that axis starts
// with 256 - 900 = -644 m.
glm::dvec3 texel_world_position(double u, double v, glm::dvec3 o, glm::dvec3 s) {
    const auto [a, b] = light_axes(s);
    double alpha = (0.5 - u) * TILE_M - wrap_tile(glm::dot(o, a));
    double beta = (v - 0.5) * TILE_M - wrap_tile(glm::dot(o, b));
    // Whole tiles are taken off until the offset lies in [-512, 512), which picks the repeat
    // nearest the camera. The -644 m becomes 380 m, and 900 + 380 = 1280 is again 256 m into a
    // tile.
    alpha -= std::floor(alpha / TILE_M + 0.5) * TILE_M;
    beta -= std::floor(beta / TILE_M + 0.5) * TILE_M;
    return o + alpha * a + beta * b;
}

ParityMeasure compare_shadow_map(std::span<const std::uint8_t> bytes, glm::dvec3 camera, glm::dvec3 sun,
                                 const ShadowModel& model) {
    ParityMeasure m;
    m.parity.state = ShadowParity::State::Read;
    const std::uint64_t side = isqrt(bytes.size() / 4);
    // Fewer than 8 texels a side would make grid cells share texels, and a size that is no square
    // of RGBA pixels has no known row length. Both report full differences with texels left at 0,
    // which parity_verdict names first.
    if (side < GRID || 4 * side * side != bytes.size()) {
        m.parity.max_diff = 1.0f;
        m.parity.probe_diff = 1.0f;
        return m;
    }
    float max_diff = 0.0f, probe_diff = 0.0f;
    bool not_a_number = false;
    float gpu_lo = 1.0f, gpu_hi = 0.0f, cpu_lo = 1.0f, cpu_hi = 0.0f;
    std::uint64_t worst_o = 0, worst_p = 0;
    float worst_gpu = 0.0f, worst_cpu = 0.0f;
    for (std::uint32_t e = 0; e < GRID; ++e) {
        for (std::uint32_t i = 0; i < GRID; ++i) {
            // Takes the texel at the middle of each cell, 16 being twice GRID: a side of 512 gives
            // 32, 96 and so on to 480. Changing GRID means changing the 16 too.
            const std::uint64_t o = side * (2 * i + 1) / 16, p = side * (2 * e + 1) / 16;
            const float gpu = static_cast<float>(bytes[4 * (o + side * p)]) / 255.0f;
            const glm::dvec3 at = texel_world_position((static_cast<double>(o) + 0.5) / static_cast<double>(side),
                                                       (static_cast<double>(p) + 0.5) / static_cast<double>(side), camera, sun);
            const float cpu = model(at, 0.0);
            const float later = model(at, PARITY_PROBE_S);
            const float d = std::abs(gpu - cpu), dl = std::abs(gpu - later);
            // A difference that is no number must not hide behind the largest one.
            not_a_number = not_a_number || std::isnan(d) || std::isnan(dl);
            // The first cell is always recorded, so the log line names a real texel even when no
            // sample differs at all.
            if (d > max_diff || (e == 0 && i == 0)) {
                max_diff = std::max(max_diff, d);
                worst_o = o, worst_p = p, worst_gpu = gpu, worst_cpu = cpu;
            }
            probe_diff = std::max(probe_diff, dl);
            gpu_lo = std::min(gpu_lo, gpu), gpu_hi = std::max(gpu_hi, gpu);
            cpu_lo = std::min(cpu_lo, cpu), cpu_hi = std::max(cpu_hi, cpu);
        }
    }
    // std::max keeps its first argument when the second is NaN, so a bad sample would vanish from
    // the maxima. Setting max_diff to NaN makes parity_verdict fail, also when only the probe was
    // NaN.
    if (not_a_number) max_diff = std::numeric_limits<float>::quiet_NaN();
    m.parity.texels = std::uint64_t{GRID} * GRID;
    m.parity.max_diff = max_diff;
    m.parity.probe_diff = probe_diff;
    m.line = fmt::format("cloud shadow parity samples: GPU [{:.3f}, {:.3f}], CPU [{:.3f}, {:.3f}], worst texel ({}, {}) GPU {:.3f} CPU {:.3f}",
                         gpu_lo, gpu_hi, cpu_lo, cpu_hi, worst_o, worst_p, worst_gpu, worst_cpu);
    return m;
}

ParityMeasure cloud_shadow_parity(std::span<const std::uint8_t> bytes, glm::dvec3 camera, const ParityClouds& clouds) {
    const glm::dvec3 sun(scene_sun_direction(clouds.sun_azimuth_deg, clouds.sun_elevation_deg));
    const clouds::CloudMaps field = cloud_cover_field(clouds.seed, clouds.cover);
    const clouds::CpuCloudTextures textures = clouds::cpu_cloud_textures(field);
    const clouds::CoverSampling sampling{1.0, clouds.blocky, false};
    // The probe shifts only the cloud time; the sun, the cover and the sample point stay as they
    // are, so a difference comes from the clouds' change alone.
    return compare_shadow_map(bytes, camera, sun, [&](glm::dvec3 p, double later) {
        return clouds::cloud_tau_at(textures, clouds.time_s + later, p, sun, sampling);
    });
}

// The first finding wins. A missing reference comes before the spread, which would be measured
// against the wrong image, and the sample counts come before the ratio, which means little when a
// group is nearly empty.
std::optional<std::string> cloud_shadow_look_text(const CloudShadowLook& look, const ShadowParity& parity) {
    if (look.reference_note) return fmt::format("cloud shadow: {} (logged against itself)", *look.reference_note);
    // The floor avoids a division by zero for a perfectly even reference. Spreads of 0.09 with
    // clouds and 0.05 without give 1.8, above the 1.5 asked for.
    const double r = look.std_dev / std::max(look.std_dev_off, 1e-9);
    if (parity.state == ShadowParity::State::NoMap) {
        if (r > NO_MAP_SPREAD)
            return fmt::format("cloud shadow (no map): ground std dev {:.2f} \u00d7 the clouds-off capture's > {}", r, NO_MAP_SPREAD);
        return std::nullopt;
    }
    if (r < SPREAD_MIN) return fmt::format("cloud shadow: ground std dev {:.2f} \u00d7 the clouds-off capture's < {}", r, SPREAD_MIN);
    if (std::min(look.shaded, look.sunlit) < LOOK_SAMPLES)
        return fmt::format("cloud shadow: {} shaded or {} sunlit samples < {}", look.shaded, look.sunlit, LOOK_SAMPLES);
    if (look.ratio < RATIO_LO || look.ratio > RATIO_HI)
        return fmt::format("cloud shadow: shaded / sunlit linear luma {:.3f} outside {}..={}", look.ratio, RATIO_LO, RATIO_HI);
    return "within the design's bounds";
}

CloudBlockResult cloud_shadow_check(std::string_view scene, std::span<const std::uint8_t> image, std::uint32_t width,
                                    std::uint32_t height, const CaptureCamera& camera,
                                    const game::mirror::ClientWorld& world, const std::filesystem::path& capture_path,
                                    const CloudShadowScene& setup, const std::optional<ShadowParity>& parity) {
    const ShadowParity state = parity.value_or(ShadowParity{});
    const clouds::CloudMaps field = cloud_cover_field(setup.seed, setup.clouds.cover_override);
    const clouds::CpuCloudTextures textures = clouds::cpu_cloud_textures(field);
    const clouds::CoverSampling sampling{1.0, setup.clouds.blocky, false};
    const glm::vec3 sun(setup.sun);
    std::vector<std::uint64_t> all, shaded, sunlit;
    for (const RaySample& s : camera_ray_grid(camera, width, height, LOOK_STEP, LOOK_REACH_M, world)) {
        if (!s.hit.hit) continue;
        // Each ground hit counts for the spread, including faces turned from the sun; only the
        // shaded and sunlit groups are filtered further.
        all.push_back(s.pixel);
        const glm::vec3 normal(s.hit.normal);
        // Lifted 1 cm off the surface so that the ray towards the sun does not start inside the
        // block it has just hit.
        const glm::vec3 p = camera.translation + s.direction * s.hit.distance + 0.01f * normal;
        // Faces turned from the sun or behind a block within 64 m are dark without any cloud and
        // would spoil the comparison of cloud shade with sunlight.
        if (!(glm::dot(sun, normal) > 0.0f) || raycast_solid(p, sun, SUN_REACH_M, world).hit) continue;
        const float t = clouds::cloud_tau_at(textures, setup.time_s, glm::dvec3(p), setup.sun, sampling);
        if (t <= SHADED_AT) shaded.push_back(s.pixel);
        else if (t >= SUNLIT_AT) sunlit.push_back(s.pixel);
    }
    const ReferenceCapture off = load_reference_capture(capture_path, image, width, height, "noclouds");
    CloudShadowLook look;
    look.std_dev = luma_spread(image, all);
    look.std_dev_off = luma_spread(off.pixels, all);
    // Without sunlit samples the divisor falls to 1e-9 and the logged ratio can be huge; with a
    // map, the look text reports the low sample count before it reads the ratio.
    look.ratio = mean_linear_luma(image, shaded) / std::max(sunlit.empty() ? 0.0 : mean_linear_luma(image, sunlit), 1e-9);
    look.shaded = shaded.size();
    look.sunlit = sunlit.size();
    look.reference_note = off.note;
    CloudBlockResult r;
    r.info.push_back(fmt::format(
        "scene {}: cloud shadow parity {} (max {}/255); ground std dev {:.2f}/255, clouds off {:.2f}/255; shaded / sunlit linear {:.3f} over {} / {} samples",
        scene, shadow_parity_debug(state), 2, look.std_dev * 255.0, look.std_dev_off * 255.0, look.ratio, look.shaded,
        look.sunlit));
    if (const auto text = cloud_shadow_look_text(look, state))
        r.info.push_back(fmt::format("scene {}: cloud shadow look by eye (E217): {}", scene, *text));
    // The look never fails the run. Without a given parity the state is Pending, which does.
    r.failure = parity_verdict(state);
    return r;
}

namespace {

// Resource: whether the one read-back of the run has been asked for.
struct ShadowReadbackAsked {
    bool asked = false;
};

// Once the clouds' maps are in their images and every eighth of the shadow map has been
// computed for their seed, one read-back; NoMap when the run has no map to read.
void request_shadow_readback(engine::World& w) {
    if (w.resource<ShadowParity>().state != ShadowParity::State::Pending || w.resource<ShadowReadbackAsked>().asked) return;
    const auto* images = w.get_resource<clouds::CloudImages>();
    // NoMap is final for the run, since nothing here sets the state back to Pending. The images
    // resource must therefore exist before this system first runs in a scene that has a map.
    if (images == nullptr || images->values.shadow_resolution == 0) {
        w.resource_mut<ShadowParity>().state = ShadowParity::State::NoMap;
        return;
    }
    const auto* progress = w.get_resource<clouds::ShadowPassProgress>();
    if (!images->seed || !w.has_resource<clouds::CloudShadow>() || progress == nullptr) return;
    const std::uint64_t v = progress->cell->load(std::memory_order_acquire);
    // The upper 32 bits hold the seed the map was computed for and the low 8 bits one flag for
    // each eighth. For seed 7 the value 0x7000000FF is complete, while 0x70000007F still lacks an
    // eighth and 0x6000000FF belongs to another seed.
    if ((v >> 32) != *images->seed || (v & 0xFFu) != 0xFFu) return;
    w.resource_mut<ShadowReadbackAsked>().asked = true;
    (void)clouds::request_shadow_map_readback(w);
}

// Compares each delivered map once, while the parity is Pending and one camera stands.
void shadow_parity_system(engine::World& w) {
    std::vector<std::pair<engine::Entity, const clouds::ShadowMapTexels*>> delivered;
    w.query<const clouds::ShadowMapTexels>().each(
        [&](engine::Entity e, const clouds::ShadowMapTexels& t) { delivered.emplace_back(e, &t); });
    if (delivered.empty()) return;
    const std::optional<glm::vec3> camera = clouds::sole_camera_position(w);
    for (const auto& [entity, texels] : delivered) {
        w.commands().despawn(entity);
        // Tested inside the loop because the first comparison ends Pending, and further maps
        // delivered in the same update are then only despawned.
        if (w.resource<ShadowParity>().state != ShadowParity::State::Pending || !camera) continue;
        // The clock is read when the map arrives, not when it was drawn, so the comparison needs a
        // cloud time that stands still in between.
        const wind::Wind& clock = w.resource<wind::Wind>();
        const visuals::SunAngles& sun = w.resource<visuals::SunAngles>();
        ParityClouds clouds{clock.time, clock.seed, std::nullopt, sun.azimuth_deg, sun.elevation_deg, false};
        if (const auto* cover = w.get_resource<clouds::FixedCloudCover>()) clouds.cover = cover->value;
        if (const auto* style = w.get_resource<clouds::CloudStyle>()) clouds.blocky = *style == clouds::CloudStyle::Blocky;
        ParityMeasure m = cloud_shadow_parity(texels->bytes, glm::dvec3(*camera), clouds);
        if (m.line) engine::log::info(LOG, "{}", *m.line);
        w.resource_mut<ShadowParity>() = m.parity;
    }
}

}  // namespace

// Both resources go in with the systems, which read them without a null check. The wind and sun
// resources must come from elsewhere in the app before a map is delivered.
void add_cloud_shadow_scene(engine::App& app) {
    app.insert_resource(ShadowParity{});
    app.insert_resource(ShadowReadbackAsked{});
    app.add_systems(engine::Update, engine::system("client::scenes::cloud_shadow_check::request_shadow_readback", request_shadow_readback));
    app.add_systems(engine::Update, engine::system("client::scenes::cloud_shadow_check::shadow_parity_system", shadow_parity_system));
}

// A run without the parity resource, such as one of another scene, has nothing to wait for and
// gives false.
bool shadow_parity_waiting(engine::World& w) {
    const auto* parity = w.get_resource<ShadowParity>();
    return parity != nullptr && parity->state == ShadowParity::State::Pending;
}

}  // namespace client::scene_harness
