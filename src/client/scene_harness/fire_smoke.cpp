/*
 * Judges fire smoke by placing each smoke pixel on an upright plane through the fire that faces
 * the camera. smoke_measures derives that plane and the fire's span on it from the world's fire
 * cells, then finds the flame tops, which become the zero height of the bands. The day scene goes
 * on to day_check for colour and rise, any other to night_checks for cover, drift, light and
 * distant gain. smoke_column_check uses the same kind of masks and plane for one column, measured
 * from its site's base.
 */
#include "client/scene_harness/fire_smoke.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <fmt/format.h>

#include "client/scene_harness/fire_measures.hpp"
#include "client/scenes/kit/camera_ray.hpp"

namespace client::scene_harness {
namespace {

// Fewer smoke pixels than this fail a band instead of being averaged, which also keeps the
// divisions by those counts away from zero.
constexpr std::size_t MIN_SMOKE = 200;
constexpr double MIN_COVER = 0.03;
constexpr double MIN_DRIFT = 1.0;
// Taken on the stored bytes as R - B, while the lit ratio uses linear light.
constexpr double MIN_WARMTH = 15.0 / 255.0;
constexpr double MIN_LIT_RATIO = 1.2;
constexpr double MAX_FAR_GAIN = 4.0 / 255.0;
constexpr double MAX_CHROMA = 0.12;
constexpr double MIN_DAY_RISE = 1.5;
constexpr float FAR_METRES = 12.0f;
// The night scene's wind; only its side of the view matters.
constexpr glm::vec3 NIGHT_WIND{-0.7633652f, 0.0f, 0.5832274f};
// The f suffixes count: each double holds the float-rounded weight, so dropping them would shift
// the linear luma slightly.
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
        // At distance 1 the image is 2 * TAN_30 high and w / h times as wide. For 1600 x 800
        // pixels and a TAN_30 of about 0.577, ax0 is about -1.155 and ax1 about 0.00144, so column
        // position 800, the middle, comes to 0.
        ax1 = 2.0f / w * scenes::kit::TAN_30 * w / h;
        ax0 = -scenes::kit::TAN_30 * w / h;
        // Negative because rows run down the image while the camera's y axis runs up.
        by1 = -2.0f / h * scenes::kit::TAN_30;
        by0 = scenes::kit::TAN_30;
    }
    // The part a whole row shares, with the view direction -rz already in it; at() adds the
    // column's share. The sum is not of unit length, so meet_plane normalises it.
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
    // With a unit ray, den is the cosine to the plane's normal and t a distance in world units, so
    // the near-parallel test means the same at every pixel.
    const glm::vec3 d = ray / std::sqrt(glm::dot(ray, ray));
    const float den = glm::dot(plane.forward, d);
    if (std::fabs(den) <= 0.000001f) return {};
    const float t = glm::dot(plane.forward, plane.centre - eye) / den;
    // Written as a negation so that a NaN counts as a miss, along with a plane behind the eye.
    if (!(t > 0.0f)) return {};
    const glm::vec3 h = eye + d * t;
    return {true, glm::dot(h - plane.centre, plane.right), h};
}

// meet_plane of each pixel of a row of the frame: whether it meets the plane, the offset along it
// and where.
struct RowMeets {
    // Read the other arrays only where this is 1: on a miss the scalar path stores zeros, the AVX2
    // path whatever the division gave.
    std::vector<std::uint8_t> hit;
    std::vector<float> along, x, y, z;
    explicit RowMeets(std::size_t n) : hit(n), along(n), x(n), y(n), z(n) {}
};

// Fills from `from` to the end, so it serves both as the whole-row path and as the tail of the
// vector path.
void meet_row_scalar(const FrameRays& rays, const ViewPlane& plane, glm::vec3 eye, glm::vec3 row, std::size_t from, RowMeets& out) {
    for (std::size_t i = from; i < out.hit.size(); ++i) {
        const Meet m = meet_plane(plane, eye, rays.at(row, static_cast<std::uint32_t>(i)));
        out.hit[i] = m.hit;
        out.along[i] = m.along;
        out.x[i] = m.point.x, out.y[i] = m.point.y, out.z[i] = m.point.z;
    }
}

#if defined(__x86_64__)
// The processor is asked once, at run time; on one without AVX2 the vector path would hit an
// illegal instruction.
bool rows_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

// meet_plane of eight pixels at a time, lane by lane the same operations in the same order
// (IEEE square roots, divisions, products and sums round alike in any width); the rest one by one.
[[gnu::target("avx2")]] void meet_row_avx2(const FrameRays& rays, const ViewPlane& plane, glm::vec3 eye, glm::vec3 row, RowMeets& out) {
    const glm::vec3 f = plane.forward, c = plane.centre, r = plane.right;
    const glm::vec3 ce = c - eye;
    // The numerator of t is the same for every pixel, since eye and plane stay fixed; only den
    // changes with the ray.
    const float num = glm::dot(f, ce);
    // Clears the sign bit, the vector form of fabs.
    const __m256 abs = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    const std::size_t n = out.hit.size();
    std::size_t i = 0;
    // A row of 1922 pixels takes 240 rounds and leaves i at 1920, so the scalar tail does the last
    // two.
    for (; i + 8 <= n; i += 8) {
        const __m256 col = _mm256_add_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(i)),
                                                                             _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7))),
                                         _mm256_set1_ps(0.5f));
        // Multiply and add are separate steps, as in FrameRays::at; a fused multiply-add rounds
        // once instead of twice and could part from the scalar result.
        const __m256 a = _mm256_add_ps(_mm256_set1_ps(rays.ax0), _mm256_mul_ps(_mm256_set1_ps(rays.ax1), col));
        const __m256 vx = _mm256_add_ps(_mm256_mul_ps(a, _mm256_set1_ps(rays.rx.x)), _mm256_set1_ps(row.x));
        const __m256 vy = _mm256_add_ps(_mm256_mul_ps(a, _mm256_set1_ps(rays.rx.y)), _mm256_set1_ps(row.y));
        const __m256 vz = _mm256_add_ps(_mm256_mul_ps(a, _mm256_set1_ps(rays.rx.z)), _mm256_set1_ps(row.z));
        const __m256 len = _mm256_sqrt_ps(
            _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(vx, vx), _mm256_mul_ps(vy, vy)), _mm256_mul_ps(vz, vz)));
        const __m256 dx = _mm256_div_ps(vx, len), dy = _mm256_div_ps(vy, len), dz = _mm256_div_ps(vz, len);
        const __m256 den = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(f.x), dx), _mm256_mul_ps(_mm256_set1_ps(f.y), dy)),
                                         _mm256_mul_ps(_mm256_set1_ps(f.z), dz));
        // This compare is true for NaN, just as the scalar test lets a NaN through; the ordered
        // greater-than for `ahead` then turns it down, as !(t > 0) does.
        const __m256 facing = _mm256_cmp_ps(_mm256_and_ps(den, abs), _mm256_set1_ps(0.000001f), _CMP_NLE_UQ);
        const __m256 t = _mm256_div_ps(_mm256_set1_ps(num), den);
        const __m256 ahead = _mm256_cmp_ps(t, _mm256_setzero_ps(), _CMP_GT_OQ);
        const int hit = _mm256_movemask_ps(_mm256_and_ps(facing, ahead));
        const __m256 hx = _mm256_add_ps(_mm256_set1_ps(eye.x), _mm256_mul_ps(dx, t));
        const __m256 hy = _mm256_add_ps(_mm256_set1_ps(eye.y), _mm256_mul_ps(dy, t));
        const __m256 hz = _mm256_add_ps(_mm256_set1_ps(eye.z), _mm256_mul_ps(dz, t));
        const __m256 along = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(hx, _mm256_set1_ps(c.x)), _mm256_set1_ps(r.x)),
                                                         _mm256_mul_ps(_mm256_sub_ps(hy, _mm256_set1_ps(c.y)), _mm256_set1_ps(r.y))),
                                           _mm256_mul_ps(_mm256_sub_ps(hz, _mm256_set1_ps(c.z)), _mm256_set1_ps(r.z)));
        // Bit l of the move mask is the sign bit of lane l, set only where both compares held.
        for (int l = 0; l < 8; ++l) out.hit[i + static_cast<std::size_t>(l)] = static_cast<std::uint8_t>((hit >> l) & 1);
        _mm256_storeu_ps(out.along.data() + i, along);
        _mm256_storeu_ps(out.x.data() + i, hx);
        _mm256_storeu_ps(out.y.data() + i, hy);
        _mm256_storeu_ps(out.z.data() + i, hz);
    }
    meet_row_scalar(rays, plane, eye, row, i, out);
}
#endif

// Either path overwrites all entries of `out`, so one buffer can serve row after row.
void meet_row(const FrameRays& rays, const ViewPlane& plane, glm::vec3 eye, glm::vec3 row, RowMeets& out) {
#if defined(__x86_64__)
    if (rows_avx2()) {
        meet_row_avx2(rays, plane, eye, row, out);
        return;
    }
#endif
    meet_row_scalar(rays, plane, eye, row, 0, out);
}

// The leading true means failed: too little smoke is a failure, not a skipped check.
CheckOutcome too_few(std::string_view band, std::size_t n) {
    return {true, fmt::format("{}: {} smoke pixels < {}", band, n, MIN_SMOKE)};
}

// The second test is made only when the first passes; both texts when both pass.
CheckOutcome chained(const CheckOutcome& first, const auto& second) {
    // The second test runs at most once, so it may use up what it captures, as day_check does with
    // its heights.
    if (first.failed) return first;
    const CheckOutcome b = second();
    if (b.failed) return b;
    return {false, first.text + b.text};
}

// The spread is divided by the largest channel, so brightness cancels out: (0.50, 0.47, 0.45) and
// half of it both give 0.1. Black gives 0.
double chroma_of(glm::dvec3 c) {
    const double hi = std::max({c.r, c.g, c.b}), lo = std::min({c.r, c.g, c.b});
    return hi > 0.0 ? (hi - lo) / hi : 0.0;
}

// Gathers the sums of all four reports in one pass over the rows. `off` is the frame without
// smoke, and `tops` the world height at which the bands start.
void night_checks(const FireCheckContext& ctx, CheckSink& sink, const ViewPlane& plane, std::span<const glm::ivec3> cells,
                  glm::vec2 span, double tops, std::span<const std::uint8_t> smoke, std::span<const std::uint8_t> off) {
    // Tells which side of the view is downwind, +1 for right. An unturned camera has right = (1,
    // 0, 0), so the product is about -0.763 and sigma is -1.
    const float sigma = glm::dot(NIGHT_WIND, plane.right) >= 0.0f ? 1.0f : -1.0f;
    const double middle = (static_cast<double>(span.x) + span.y) / 2.0;
    // The span grows by 2 m on the downwind side only: -3 to 3 with sigma -1 becomes -5 to 3,
    // while `middle` stays that of the fire, here 0.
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
    // Off the smoke only the cover band's pixels count, and those lie in the box of the band's
    // corners in the image (the band is a flat rectangle wholly in front of the camera, so its
    // image is the convex quad of theirs). The box is kept two pixels wider each way: the
    // rounding of a ray's meeting point moves it by far less than a thousandth of a pixel. With a
    // corner not in front every pixel is looked at.
    std::uint32_t band_x0 = 0, band_x1 = ctx.width, band_y0 = 0, band_y1 = ctx.height;
    {
        // Starts inside out, so the first projected corner sets all four sides.
        glm::vec4 box(std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity());
        bool in_front = true;
        for (const float along : {lo, hi})
            for (const double y : {tops, tops + 2.0}) {
                // Only x and z follow `along`, since plane.right has no vertical part.
                const glm::vec3 corner(plane.centre.x + along * plane.right.x, static_cast<float>(y), plane.centre.z + along * plane.right.z);
                const auto p = project_point(ctx, corner);
                if (!p || !std::isfinite(p->x) || !std::isfinite(p->y)) {
                    in_front = false;
                    continue;
                }
                box = glm::vec4(std::min(box.x, p->x), std::min(box.y, p->y), std::max(box.z, p->x), std::max(box.w, p->y));
            }
        if (in_front) {
            // The pixels whose centres c + 0.5 lie within the widened box, as [first, end).
            const auto first = [](float v, std::uint32_t n) {
                // A left edge at 100.3 gives ceil(97.8) = 98, whose centre 98.5 is the first at or
                // past 98.3. The clamp comes before the cast because a negative or too large
                // double has no defined unsigned value.
                return static_cast<std::uint32_t>(std::clamp(std::ceil(static_cast<double>(v) - 2.0 - 0.5), 0.0, static_cast<double>(n)));
            };
            const auto end = [](float v, std::uint32_t n) {
                // A right edge at 200.3 gives floor(201.8) + 1 = 202, one past the last pixel
                // whose centre, 201.5, lies within 202.3.
                return static_cast<std::uint32_t>(std::clamp(std::floor(static_cast<double>(v) + 2.0 - 0.5) + 1.0, 0.0, static_cast<double>(n)));
            };
            band_x0 = first(box.x, ctx.width), band_x1 = end(box.z, ctx.width);
            band_y0 = first(box.y, ctx.height), band_y1 = end(box.w, ctx.height);
        }
    }
    RowMeets meets(ctx.width);
    for (std::uint32_t j = 0; j < ctx.height; ++j) {
        const std::uint8_t* const smoke_row = smoke.data() + std::size_t{j} * ctx.width;
        const bool band_row = band_y0 <= j && j < band_y1;
        const bool smoke_in_row = std::any_of(smoke_row, smoke_row + ctx.width, [](std::uint8_t v) { return v != 0; });
        // Outside the band a row counts only through its smoke, so without smoke its rays need not
        // be worked out.
        if (!band_row && !smoke_in_row) continue;
        meet_row(rays, plane, ctx.camera.translation, rays.row(j), meets);
        if (band_row) {
            for (std::uint32_t i = band_x0; i < band_x1; ++i) {
                if (!meets.hit[i]) continue;
                const double h = static_cast<double>(meets.y[i]) - tops;
                // `cover` counts the band's pixels with or without smoke, as the denominator of
                // the cover share.
                if (lo <= meets.along[i] && meets.along[i] < hi && 0.0 <= h && h < 2.0) {
                    ++cover;
                    cover_smoke += smoke_row[i] != 0 ? 1 : 0;
                }
            }
        }
        if (!smoke_in_row) continue;
        for (std::uint32_t i = 0; i < ctx.width; ++i) {
            const std::size_t k = std::size_t{j} * ctx.width + i;
            if (smoke_row[i] == 0 || !meets.hit[i]) continue;
            const Meet m{true, meets.along[i], {meets.x[i], meets.y[i], meets.z[i]}};
            const double h = static_cast<double>(m.point.y) - tops;
            const bool in_span = lo <= m.along && m.along < hi;
            // There is no in_span test here: smoke blown past the widened span still belongs to
            // the centroid, and dropping it would pull the drift back towards the fire.
            if (1.0 <= h && h < 2.0) {
                drift += m.along;
                ++drift_n;
            }
            const std::uint8_t* px = ctx.pixels.data() + 4 * k;
            // The bytes are sRGB-encoded, so the table makes them linear before they are weighted
            // and averaged as light.
            const double y_lin = lin[px[0]] * WR + lin[px[1]] * WG + lin[px[2]] * WB;
            if (in_span && 0.0 <= h && h < 1.0) {
                warmth += (px[0] - px[2]) / 255.0;
                low += y_lin;
                ++low_n;
            }
            // The bands overlap: a pixel at 1.7 m within the span counts both here and in the
            // drift.
            if (in_span && 1.5 <= h && h < 2.5) {
                high += y_lin;
                ++high_n;
            }
            // The distance runs from the point on the plane to the centre of each fire cell, and
            // one cell within 12 m is enough to make the pixel near. Squares are compared, which
            // saves the root.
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
    // `cover` is never below `cover_smoke`, so past the 200-pixel test the division has a non-zero
    // denominator.
    report_check(sink, "E248 cover",
                 cover_smoke < MIN_SMOKE ? too_few("cover band", cover_smoke)
                                         : at_least("smoke cover 0-2 m over the tops",
                                                    static_cast<double>(cover_smoke) / static_cast<double>(cover), MIN_COVER));
    // Multiplying by sigma makes downwind positive: a mean offset of -1.5 with middle 0 and sigma
    // -1 gives 1.5 m, enough for the 1 m minimum.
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
            // The max keeps a wholly black upper band from causing a division by zero. Means of
            // 0.06 below and 0.04 above give 1.5, over the 1.2 needed.
            return at_least("; linear luma 0-1 m over 1.5-2.5 m",
                            (low / n_low) / std::max(high / n_high, std::numeric_limits<double>::min()), MIN_LIT_RATIO);
        });
    }
    report_check(sink, "E248 lit", lit);
    // Here no pixels at all is a pass. Only a gain can fail, since smoke that darkens the distant
    // view gives a negative mean.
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
    // The colour is averaged over every smoke pixel, while the heights come only from the hits
    // mask_plane_hits returned, so the two counts may differ.
    glm::dvec3 sum(0.0);
    std::size_t n = 0;
    for (std::size_t k = 0; k < smoke.size(); ++k) {
        if (smoke[k] == 0) continue;
        const std::uint8_t* px = ctx.pixels.data() + 4 * k;
        sum += glm::dvec3(lin[px[0]], lin[px[1]], lin[px[2]]);
        ++n;
    }
    const double chroma = chroma_of(sum / static_cast<double>(std::max<std::size_t>(n, 1)));
    // The 99th percentile lets about one pixel in a hundred lie higher without setting the rise.
    // `heights` is moved from when the second test runs, so nothing may read it afterwards.
    report_check(sink, "E248 day", chained(at_most("smoke chroma", chroma, MAX_CHROMA), [&] {
                     return at_least("; smoke 99th-percentile height over the tops, m", percentile(std::move(heights), 0.99) - tops,
                                     MIN_DAY_RISE);
                 }));
}

// Unlike in day_check, colour and height come from the same pixels, those within REACH of the site
// along the plane.
void column_measures(const FireCheckContext& ctx, CheckSink& sink, std::string_view label, ColumnSite site, double min_rise,
                     std::span<const std::uint8_t> firefx, std::span<const std::uint8_t> off) {
    constexpr float REACH = 40.0f;
    const auto [flames, smoke] = flame_and_smoke_masks(ctx.pixels, firefx, off);
    const ViewPlane plane = view_plane(ctx, site.centre);
    const auto& lin = srgb_linear_table();
    std::vector<double> heights;
    glm::dvec3 sum(0.0);
    for (const PlaneHit& hit : mask_plane_hits(ctx, smoke, plane.centre, plane.right, plane.forward)) {
        // The negated test drops a NaN offset as well.
        if (!(std::fabs(hit.along) <= REACH)) continue;
        heights.push_back(hit.height);
        const std::uint8_t* px = ctx.pixels.data() + 4 * hit.pixel;
        sum += glm::dvec3(lin[px[0]], lin[px[1]], lin[px[2]]);
    }
    // Taken before `heights` is moved into percentile, because the report still prints it.
    const std::size_t n = heights.size();
    if (n < MIN_SMOKE) {
        report_check(sink, label, {true, fmt::format("{} column smoke pixels < {}", n, MIN_SMOKE)});
        return;
    }
    const double chroma = chroma_of(sum / static_cast<double>(n));
    // Hit heights are world heights, so the site's base is subtracted to get the rise.
    const double rise = percentile(std::move(heights), 0.995) - static_cast<double>(site.base);
    report_check(sink, label, chained(at_least(fmt::format("smoke column top over the fire, m ({} px)", n), rise, min_rise),
                                      [&] { return at_most("; column chroma", chroma, MAX_CHROMA); }));
}

}  // namespace

// The lambda adds the label, the site and the limit to the arguments
// measure_against_firefx_and_smoke hands over, so a column goes through the same capture route as
// smoke_checks.
void smoke_column_check(const FireCheckContext& ctx, std::string_view label, ColumnSite site, double min_rise, CheckSink& sink) {
    measure_against_firefx_and_smoke(ctx, sink, label,
                                     [&](const FireCheckContext& c, CheckSink& s, std::span<const std::uint8_t> firefx,
                                         std::span<const std::uint8_t> off) { column_measures(c, s, label, site, min_rise, firefx, off); });
}

// Only the horizontal part of the camera's back axis is used, scaled to length 1, so the plane
// stays upright however the camera tilts. For b = (0, 0.6, 0.8), k is 1.25, right is (1, 0, 0) and
// forward (0, 0, -1).
ViewPlane view_plane(const FireCheckContext& ctx, glm::vec3 centre) {
    const glm::vec3 b = ctx.camera.rotation * glm::vec3(0.0f, 0.0f, 1.0f);
    const float k = 1.0f / std::sqrt(b.x * b.x + b.z * b.z);
    // Looking straight up or down leaves b no horizontal part and makes k infinite; the fixed
    // plane keeps NaN out of the later sums.
    if (!(std::isfinite(k) && k > 0.0f)) return {centre, {1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, -1.0f}};
    return {centre, {b.z * k, 0.0f, -b.x * k}, {-b.x * k, 0.0f, -b.z * k}};
}

// The centroid is the mean of the cell centres, not the middle of the box: cells at x 0, 1 and 3
// give 1.83, while the box runs from 0 to 4. No cells give the default footprint.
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
    // A cell fills the unit cube upwards from its own coordinates, so the far side is one past the
    // largest.
    out.max = glm::vec3(hi + 1);
    return out;
}

// Offsets are measured from the centroid, so they match the plane's own offsets only when the
// plane is centred there too, as it is in smoke_measures.
glm::vec2 footprint_span(const FireFootprint& footprint, const ViewPlane& plane) {
    glm::vec2 span(std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity());
    // Four corners are enough because plane.right is level. A box 4 by 2 in x and z, centred on
    // its centroid, with right = (0.8, 0, -0.6) reaches 1.6 + 0.6, so the span is -2.2 to 2.2.
    for (const float x : {footprint.min.x, footprint.max.x}) {
        for (const float z : {footprint.min.z, footprint.max.z}) {
            const float along = glm::dot(glm::vec3(x, footprint.centroid.y, z) - footprint.centroid, plane.right);
            span = glm::vec2(std::min(span.x, along), std::max(span.y, along));
        }
    }
    return span;
}

// Takes the highest flame pixel of each half-metre column and returns the median of those, so one
// tall tongue does not set the height. None when no flame pixel falls in [lo, hi).
std::optional<double> locate_flame_tops(const FireCheckContext& ctx, const ViewPlane& plane,
                                        std::span<const std::uint8_t> flames, float lo, float hi) {
    // A span of 4.4 m gives ceil(8.8) = 9 columns. At least one is kept, so `columns - 1` below
    // cannot wrap.
    const auto columns = static_cast<std::size_t>(std::max(std::ceil(2.0f * (hi - lo)), 1.0f));
    std::vector<double> tops(columns, -std::numeric_limits<double>::infinity());
    for (const PlaneHit& hit : mask_plane_hits(ctx, flames, plane.centre, plane.right, plane.forward)) {
        if (!(lo <= hit.along && hit.along < hi)) continue;
        // An offset of 2.1 with lo at -2.2 lands in floor(8.6) = 8, the last of 9 columns; the min
        // keeps rounding at the upper edge inside the vector.
        const std::size_t c = std::min(static_cast<std::size_t>(std::floor(2.0f * (hit.along - lo))), columns - 1);
        tops[c] = std::max(tops[c], static_cast<double>(hit.height));
    }
    // Columns without flames still hold minus infinity and would drag the median down.
    std::erase_if(tops, [](double t) { return std::isinf(t); });
    if (tops.empty()) return std::nullopt;
    return percentile(std::move(tops), 0.5);
}

// A scene added here also needs a place in smoke_measures, which treats every name but the day
// scene as night.
bool owns_smoke_scene(std::string_view scene) { return scene == "fire-night" || scene == "fire-forest-day"; }

void smoke_checks(const FireCheckContext& ctx, CheckSink& sink) {
    constexpr std::string_view LABEL = "E248 smoke";
    if (!owns_smoke_scene(ctx.scene)) return;
    measure_against_firefx_and_smoke(ctx, sink, LABEL, smoke_measures);
}

void smoke_measures(const FireCheckContext& ctx, CheckSink& sink, std::span<const std::uint8_t> firefx,
                    std::span<const std::uint8_t> off) {
    constexpr std::string_view LABEL = "E248 smoke";
    // Without a world the cell list is empty and the footprint keeps its defaults.
    const std::vector<glm::ivec3> cells = ctx.world ? fire_cells(*ctx.world) : std::vector<glm::ivec3>{};
    const FireFootprint footprint = fire_footprint(cells);
    const ViewPlane plane = view_plane(ctx, footprint.centroid);
    const glm::vec2 span = footprint_span(footprint, plane);
    const auto [flames, smoke] = flame_and_smoke_masks(ctx.pixels, firefx, off);
    // Only flames within the fire's own span count, so flame pixels to either side of it do not
    // shift the zero height that both checks build on.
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
