#include "client/scene_harness/fire_smoke.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "client/scene_harness/fire_measures.hpp"
#include "client/scenes/kit/camera_ray.hpp"

namespace client::scene_harness {
namespace {

constexpr std::size_t MIN_SMOKE = 200;
constexpr double MIN_COVER = 0.03;
constexpr double MIN_DRIFT = 1.0;
constexpr double MIN_WARMTH = 15.0 / 255.0;
constexpr double MIN_LIT_RATIO = 1.2;
constexpr double MAX_FAR_GAIN = 4.0 / 255.0;
constexpr double MAX_CHROMA = 0.12;
constexpr double MIN_DAY_RISE = 1.5;
constexpr float FAR_METRES = 12.0f;
// The night scene's wind; only its side of the view matters.
constexpr glm::vec3 NIGHT_WIND{-0.7633652f, 0.0f, 0.5832274f};
constexpr double WR = 0.2126f, WG = 0.7152f, WB = 0.0722f;

// The view rays of a whole frame without a rotation per pixel: the camera-space ray is linear in
// the column and the row.
struct FrameRays {
    glm::vec3 rx, ry, rz;
    float ax0, ax1, by0, by1;
    FrameRays(const FireCheckContext& ctx) {
        const float w = static_cast<float>(ctx.width), h = static_cast<float>(ctx.height);
        rx = ctx.camera.rotation * glm::vec3(1.0f, 0.0f, 0.0f);
        ry = ctx.camera.rotation * glm::vec3(0.0f, 1.0f, 0.0f);
        rz = ctx.camera.rotation * glm::vec3(0.0f, 0.0f, 1.0f);
        ax1 = 2.0f / w * scenes::kit::TAN_30 * w / h;
        ax0 = -scenes::kit::TAN_30 * w / h;
        by1 = -2.0f / h * scenes::kit::TAN_30;
        by0 = scenes::kit::TAN_30;
    }
    glm::vec3 row(std::uint32_t j) const { return (by0 + by1 * (static_cast<float>(j) + 0.5f)) * ry - rz; }
    glm::vec3 at(glm::vec3 row_part, std::uint32_t i) const { return (ax0 + ax1 * (static_cast<float>(i) + 0.5f)) * rx + row_part; }
};

// Where a ray meets the plane: its offset along the plane's right axis and its height.
struct Meet {
    bool hit = false;
    float along = 0.0f;
    glm::vec3 point{0.0f};
};
Meet meet_plane(const ViewPlane& plane, glm::vec3 eye, glm::vec3 ray) {
    const glm::vec3 d = ray / std::sqrt(glm::dot(ray, ray));
    const float den = glm::dot(plane.forward, d);
    if (std::fabs(den) <= 0.000001f) return {};
    const float t = glm::dot(plane.forward, plane.centre - eye) / den;
    if (!(t > 0.0f)) return {};
    const glm::vec3 h = eye + d * t;
    return {true, glm::dot(h - plane.centre, plane.right), h};
}

CheckOutcome too_few(std::string_view band, std::size_t n) {
    return {true, fmt::format("{}: {} smoke pixels < {}", band, n, MIN_SMOKE)};
}

// The second test is made only when the first passes; both texts when both pass.
CheckOutcome chained(const CheckOutcome& first, const auto& second) {
    if (first.failed) return first;
    const CheckOutcome b = second();
    if (b.failed) return b;
    return {false, first.text + b.text};
}

double chroma_of(glm::dvec3 c) {
    const double hi = std::max({c.r, c.g, c.b}), lo = std::min({c.r, c.g, c.b});
    return hi > 0.0 ? (hi - lo) / hi : 0.0;
}

void night_checks(const FireCheckContext& ctx, CheckSink& sink, const ViewPlane& plane, std::span<const glm::ivec3> cells,
                  glm::vec2 span, double tops, std::span<const std::uint8_t> smoke, std::span<const std::uint8_t> off) {
    const float sigma = glm::dot(NIGHT_WIND, plane.right) >= 0.0f ? 1.0f : -1.0f;
    const double middle = (static_cast<double>(span.x) + span.y) / 2.0;
    float lo = span.x, hi = span.y;
    if (sigma > 0.0f) hi += 2.0f;
    else lo -= 2.0f;
    std::vector<glm::vec3> centres;
    centres.reserve(cells.size());
    for (const glm::ivec3 c : cells) centres.push_back(glm::vec3(c) + 0.5f);
    const auto& lin = srgb_linear_table();
    const FrameRays rays(ctx);
    std::size_t cover = 0, cover_smoke = 0, drift_n = 0, low_n = 0, high_n = 0, far_n = 0;
    double drift = 0.0, warmth = 0.0, low = 0.0, high = 0.0, far_main = 0.0, far_off = 0.0;
    for (std::uint32_t j = 0; j < ctx.height; ++j) {
        const glm::vec3 row = rays.row(j);
        for (std::uint32_t i = 0; i < ctx.width; ++i) {
            const std::size_t k = std::size_t{j} * ctx.width + i;
            const Meet m = meet_plane(plane, ctx.camera.translation, rays.at(row, i));
            if (!m.hit) continue;
            const double h = static_cast<double>(m.point.y) - tops;
            const bool in_span = lo <= m.along && m.along < hi;
            const bool is_smoke = smoke[k] != 0;
            if (in_span && 0.0 <= h && h < 2.0) {
                ++cover;
                cover_smoke += is_smoke ? 1 : 0;
            }
            if (!is_smoke) continue;
            if (1.0 <= h && h < 2.0) {
                drift += m.along;
                ++drift_n;
            }
            const std::uint8_t* px = ctx.pixels.data() + 4 * k;
            const double y_lin = lin[px[0]] * WR + lin[px[1]] * WG + lin[px[2]] * WB;
            if (in_span && 0.0 <= h && h < 1.0) {
                warmth += (px[0] - px[2]) / 255.0;
                low += y_lin;
                ++low_n;
            }
            if (in_span && 1.5 <= h && h < 2.5) {
                high += y_lin;
                ++high_n;
            }
            const bool near = std::any_of(centres.begin(), centres.end(), [&](glm::vec3 c) {
                const glm::vec3 d = m.point - c;
                return glm::dot(d, d) <= FAR_METRES * FAR_METRES;
            });
            if (!near) {
                far_main += fire_luma(px);
                far_off += fire_luma(off.data() + 4 * k);
                ++far_n;
            }
        }
    }
    report_check(sink, "E248 cover",
                 cover_smoke < MIN_SMOKE ? too_few("cover band", cover_smoke)
                                         : at_least("smoke cover 0-2 m over the tops",
                                                    static_cast<double>(cover_smoke) / static_cast<double>(cover), MIN_COVER));
    report_check(sink, "E248 drift",
                 drift_n < MIN_SMOKE ? too_few("1-2 m band", drift_n)
                                     : at_least("1-2 m smoke centroid downwind of the hut, m",
                                                (drift / static_cast<double>(drift_n) - middle) * sigma, MIN_DRIFT));
    CheckOutcome lit;
    if (low_n < MIN_SMOKE) {
        lit = too_few("0-1 m band", low_n);
    } else if (high_n < MIN_SMOKE) {
        lit = too_few("1.5-2.5 m band", high_n);
    } else {
        const double n_low = static_cast<double>(low_n), n_high = static_cast<double>(high_n);
        lit = chained(at_least("0-1 m smoke R - B", warmth / n_low, MIN_WARMTH), [&] {
            return at_least("; linear luma 0-1 m over 1.5-2.5 m",
                            (low / n_low) / std::max(high / n_high, std::numeric_limits<double>::min()), MIN_LIT_RATIO);
        });
    }
    report_check(sink, "E248 lit", lit);
    report_check(sink, "E248 real light",
                 far_n == 0 ? CheckOutcome{false, "no smoke past 12 m"}
                            : at_most(fmt::format("smoke past 12 m over the smoke-off frame ({} px)", far_n),
                                      (far_main - far_off) / static_cast<double>(far_n), MAX_FAR_GAIN));
}

void day_check(const FireCheckContext& ctx, CheckSink& sink, const ViewPlane& plane, std::span<const std::uint8_t> smoke,
               double tops) {
    std::vector<double> heights;
    for (const PlaneHit& hit : mask_plane_hits(ctx, smoke, plane.centre, plane.right, plane.forward))
        heights.push_back(hit.height);
    if (heights.size() < MIN_SMOKE) {
        report_check(sink, "E248 day", {true, fmt::format("{} smoke pixels < {}", heights.size(), MIN_SMOKE)});
        return;
    }
    const auto& lin = srgb_linear_table();
    glm::dvec3 sum(0.0);
    std::size_t n = 0;
    for (std::size_t k = 0; k < smoke.size(); ++k) {
        if (smoke[k] == 0) continue;
        const std::uint8_t* px = ctx.pixels.data() + 4 * k;
        sum += glm::dvec3(lin[px[0]], lin[px[1]], lin[px[2]]);
        ++n;
    }
    const double chroma = chroma_of(sum / static_cast<double>(std::max<std::size_t>(n, 1)));
    report_check(sink, "E248 day", chained(at_most("smoke chroma", chroma, MAX_CHROMA), [&] {
                     return at_least("; smoke 99th-percentile height over the tops, m", percentile(std::move(heights), 0.99) - tops,
                                     MIN_DAY_RISE);
                 }));
}

void column_measures(const FireCheckContext& ctx, CheckSink& sink, std::string_view label, ColumnSite site, double min_rise,
                     std::span<const std::uint8_t> firefx, std::span<const std::uint8_t> off) {
    constexpr float REACH = 40.0f;
    const std::vector<std::uint8_t> flames = flame_change_mask(ctx.pixels, firefx);
    const std::vector<std::uint8_t> smoke = smoke_mask(ctx.pixels, off, flames);
    const ViewPlane plane = view_plane(ctx, site.centre);
    const auto& lin = srgb_linear_table();
    std::vector<double> heights;
    glm::dvec3 sum(0.0);
    for (const PlaneHit& hit : mask_plane_hits(ctx, smoke, plane.centre, plane.right, plane.forward)) {
        if (!(std::fabs(hit.along) <= REACH)) continue;
        heights.push_back(hit.height);
        const std::uint8_t* px = ctx.pixels.data() + 4 * hit.pixel;
        sum += glm::dvec3(lin[px[0]], lin[px[1]], lin[px[2]]);
    }
    const std::size_t n = heights.size();
    if (n < MIN_SMOKE) {
        report_check(sink, label, {true, fmt::format("{} column smoke pixels < {}", n, MIN_SMOKE)});
        return;
    }
    const double chroma = chroma_of(sum / static_cast<double>(n));
    const double rise = percentile(std::move(heights), 0.995) - static_cast<double>(site.base);
    report_check(sink, label, chained(at_least(fmt::format("smoke column top over the fire, m ({} px)", n), rise, min_rise),
                                      [&] { return at_most("; column chroma", chroma, MAX_CHROMA); }));
}

}  // namespace

void smoke_column_check(const FireCheckContext& ctx, std::string_view label, ColumnSite site, double min_rise, CheckSink& sink) {
    measure_against_firefx_and_smoke(ctx, sink, label,
                                     [&](const FireCheckContext& c, CheckSink& s, std::span<const std::uint8_t> firefx,
                                         std::span<const std::uint8_t> off) { column_measures(c, s, label, site, min_rise, firefx, off); });
}

ViewPlane view_plane(const FireCheckContext& ctx, glm::vec3 centre) {
    const glm::vec3 b = ctx.camera.rotation * glm::vec3(0.0f, 0.0f, 1.0f);
    const float k = 1.0f / std::sqrt(b.x * b.x + b.z * b.z);
    if (!(std::isfinite(k) && k > 0.0f)) return {centre, {1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, -1.0f}};
    return {centre, {b.z * k, 0.0f, -b.x * k}, {-b.x * k, 0.0f, -b.z * k}};
}

FireFootprint fire_footprint(std::span<const glm::ivec3> cells) {
    FireFootprint out;
    if (cells.empty()) return out;
    glm::ivec3 lo = cells.front(), hi = cells.front();
    glm::vec3 sum(0.0f);
    for (const glm::ivec3 c : cells) {
        lo = glm::min(lo, c);
        hi = glm::max(hi, c);
        sum += glm::vec3(c) + 0.5f;
    }
    out.centroid = sum / static_cast<float>(cells.size());
    out.min = glm::vec3(lo);
    out.max = glm::vec3(hi + 1);
    return out;
}

glm::vec2 footprint_span(const FireFootprint& footprint, const ViewPlane& plane) {
    glm::vec2 span(std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity());
    for (const float x : {footprint.min.x, footprint.max.x}) {
        for (const float z : {footprint.min.z, footprint.max.z}) {
            const float along = glm::dot(glm::vec3(x, footprint.centroid.y, z) - footprint.centroid, plane.right);
            span = glm::vec2(std::min(span.x, along), std::max(span.y, along));
        }
    }
    return span;
}

std::optional<double> locate_flame_tops(const FireCheckContext& ctx, const ViewPlane& plane,
                                        std::span<const std::uint8_t> flames, float lo, float hi) {
    const auto columns = static_cast<std::size_t>(std::max(std::ceil(2.0f * (hi - lo)), 1.0f));
    std::vector<double> tops(columns, -std::numeric_limits<double>::infinity());
    for (const PlaneHit& hit : mask_plane_hits(ctx, flames, plane.centre, plane.right, plane.forward)) {
        if (!(lo <= hit.along && hit.along < hi)) continue;
        const std::size_t c = std::min(static_cast<std::size_t>(std::floor(2.0f * (hit.along - lo))), columns - 1);
        tops[c] = std::max(tops[c], static_cast<double>(hit.height));
    }
    std::erase_if(tops, [](double t) { return std::isinf(t); });
    if (tops.empty()) return std::nullopt;
    return percentile(std::move(tops), 0.5);
}

bool owns_smoke_scene(std::string_view scene) { return scene == "fire-night" || scene == "fire-forest-day"; }

void smoke_checks(const FireCheckContext& ctx, CheckSink& sink) {
    constexpr std::string_view LABEL = "E248 smoke";
    if (!owns_smoke_scene(ctx.scene)) return;
    measure_against_firefx_and_smoke(ctx, sink, LABEL, smoke_measures);
}

void smoke_measures(const FireCheckContext& ctx, CheckSink& sink, std::span<const std::uint8_t> firefx,
                    std::span<const std::uint8_t> off) {
    constexpr std::string_view LABEL = "E248 smoke";
    const std::vector<glm::ivec3> cells = ctx.world ? fire_cells(*ctx.world) : std::vector<glm::ivec3>{};
    const FireFootprint footprint = fire_footprint(cells);
    const ViewPlane plane = view_plane(ctx, footprint.centroid);
    const glm::vec2 span = footprint_span(footprint, plane);
    const std::vector<std::uint8_t> flames = flame_change_mask(ctx.pixels, firefx);
    const std::vector<std::uint8_t> smoke = smoke_mask(ctx.pixels, off, flames);
    const auto tops = locate_flame_tops(ctx, plane, flames, span.x, span.y);
    if (!tops) {
        report_check(sink, LABEL, {true, "no flame pixels over the fire"});
        return;
    }
    if (ctx.scene == "fire-forest-day") {
        day_check(ctx, sink, plane, smoke, *tops);
        return;
    }
    night_checks(ctx, sink, plane, cells, span, *tops, smoke, off);
}

}  // namespace client::scene_harness
