/*
 * Measures brightness and colour in one capture of a water scene and turns the numbers into a log
 * line and a verdict. An image is a packed run of rows, four bytes a pixel with red, green and
 * blue first. Each check compares the scene name before anything else; nullopt means passed or not
 * this check's scene, and a string is the failure text. The measuring functions know no scene
 * names or pass limits, so the checks call them, log the result and then compare it. No state is
 * kept between calls.
 */
#include "client/scene_harness/water_look.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <functional>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/numeric.hpp"
#include "client/scene_harness/fire_measures.hpp"
#include "client/scenes/kit/camera_ray.hpp"
#include "client/scenes/kit/check_text.hpp"
#include "engine/log.hpp"

namespace client::scene_harness {
namespace {

// Log targets: the lake's row line goes to the first, the sea crop and Snell records to the
// second, the underwater colour to the third.
constexpr std::string_view LOG_SEAM = "client::scenes::edge_seam";
constexpr std::string_view LOG_LOOK = "client::scenes::water_look";
constexpr std::string_view LOG_CHECKS = "client::scenes::app::checks";
// The lake fixture's basin square, in blocks.
constexpr float LAKE_LO = -8.0f, LAKE_HI = 40.0f;
// acos in degrees less arcsin(1 / 1.33), the critical angle of water.
constexpr float DEG_PER_RAD = 57.29578f, CRITICAL_DEG = 48.753468f;

std::uint32_t scaled(double fraction, std::uint32_t size) {
    return base::saturating_cast<std::uint32_t>(fraction * static_cast<double>(size));
}

// A single-precision product rounded half away from zero, negative to 0.
std::uint32_t rounded(float v) { return base::saturating_cast<std::uint32_t>(std::round(v)); }

// The integer Rec. 601 luma of a pixel, 0..255.
double luma_601(std::span<const std::uint8_t> image, std::size_t pixel) {
    // Neither this nor luma_of checks bounds: the caller must pass a pixel whose four bytes lie
    // inside the image.
    const std::uint8_t* p = image.data() + pixel * 4;
    // The weights add up to 65536, so the shift divides by their sum and the added 32768 rounds to
    // nearest: white gives (255 * 65536 + 32768) >> 16 = 255. The largest sum, 16744448, fits in
    // 32 bits.
    return static_cast<double>((19595u * p[0] + 38470u * p[1] + 7471u * p[2] + 32768u) >> 16);
}

// On the 0..1 scale of limits such as 40/255, where luma_601 gives 0..255.
double luma_of(std::span<const std::uint8_t> image, std::size_t pixel) {
    const std::uint8_t* p = image.data() + pixel * 4;
    return luma(p[0], p[1], p[2]);
}

}  // namespace

// Averages each row over the middle columns, so a small dark spot hardly counts while a line
// across the window does, then picks the row that dips most below the rows on either side.
std::optional<WaterLine> darkest_water_line(std::span<const std::uint8_t> image, std::uint32_t width,
                                            std::uint32_t height) {
    // At 1280 x 720 this is about columns 384 to 895 and rows 300 to 575.
    const std::uint32_t x0 = scaled(0.3, width), x1 = scaled(0.7, width);
    const std::uint32_t y0 = scaled(0.4167, height), y1 = scaled(0.8, height);
    // Seven rows are the fewest that give a candidate: index 3, with neighbours at 0 and 6. The
    // column test also keeps the division by x1 - x0 off zero.
    if (x0 >= x1 || y1 <= y0 || y1 - y0 < 2 * WATER_LINE_REACH + 1) return std::nullopt;
    // Rows from y1 down are not read, so the image need not hold them.
    if (std::size_t{y1} * width * 4 > image.size()) return std::nullopt;
    const std::uint32_t rows = y1 - y0;
    std::vector<double> profile(rows);
    for (std::uint32_t r = 0; r < rows; ++r) {
        double sum = 0.0;
        for (std::uint32_t x = x0; x < x1; ++x) sum += luma_of(image, std::size_t{y0 + r} * width + x);
        profile[r] = sum / static_cast<double>(x1 - x0);
    }
    // Measuring from the darker neighbour keeps a plain slope from counting: 0.50, 0.45, 0.40
    // gives 0.40 - 0.45 = -0.05, while 0.50, 0.38, 0.40 gives 0.02, or 5.1/255. c must stay
    // WATER_LINE_REACH inside both ends of the profile.
    const auto dip_at = [&](std::uint32_t c) {
        return std::min(profile[c - WATER_LINE_REACH], profile[c + WATER_LINE_REACH]) - profile[c];
    };
    // Starts from a real candidate, not from 0, so the dip is negative when no row is darker than
    // both its neighbours.
    WaterLine best{dip_at(WATER_LINE_REACH), y0 + WATER_LINE_REACH};
    // Among equal dips the lower row wins.
    for (std::uint32_t c = WATER_LINE_REACH + 1; c + WATER_LINE_REACH < rows; ++c) {
        const double dip = dip_at(c);
        if (std::strong_order(dip, best.dip) >= 0) best = {dip, y0 + c};
    }
    return best;
}

std::optional<std::string> water_line_check(std::string_view scene, std::span<const std::uint8_t> image,
                                            std::uint32_t width, std::uint32_t height) {
    if (scene != "lake") return std::nullopt;
    const auto line = darkest_water_line(image, width, height);
    // A window too small to measure fails the check, since nothing was judged.
    if (!line) return std::string("water_line: image too short");
    engine::log::info(LOG_SEAM, "water_line: darkest row line {:.3f}/255 at row {} (max {:.1f}/255)", line->dip * 255.0,
                      line->row, WATER_LINE_MAX * 255.0);
    if (line->dip > WATER_LINE_MAX) {
        return fmt::format(
            "water_line: row {} lies {:.3f}/255 under its "
            "neighbours {} rows away (max {:.1f}/255): a seam "
            "line across the water",
            line->row, line->dip * 255.0, WATER_LINE_REACH, WATER_LINE_MAX * 255.0);
    }
    return std::nullopt;
}

// For 0, 3, 6 and r = 1 the sums are 0+0+3, 0+3+6 and 3+6+6, the means 1, 3 and 5. out must not
// overlap values: a later step still subtracts values[i - r - 1], which writing in place would
// have replaced.
void box_mean_1d(std::span<const double> values, std::uint32_t r, std::span<double> out) {
    const auto n = static_cast<std::int64_t>(values.size());
    // Indices are signed because the window starts at -r; clamping them is what repeats the end
    // values.
    const auto at = [&](std::int64_t i) { return values[static_cast<std::size_t>(std::clamp<std::int64_t>(i, 0, n - 1))]; };
    const auto reach = static_cast<std::int64_t>(r);
    double sum = 0.0;
    for (std::int64_t k = -reach; k <= reach; ++k) sum += at(k);
    const double width = static_cast<double>(2 * reach + 1);
    for (std::int64_t i = 0; i < n; ++i) {
        if (i > 0) sum += at(i + reach) - at(i - reach - 1);
        out[static_cast<std::size_t>(i)] = sum / width;
    }
}

std::optional<DarkBlobs> sea_dark_blobs(std::span<const std::uint8_t> image, std::uint32_t width,
                                        std::uint32_t height) {
    // From 5 pixels up, both spans of the crop exceed one pixel and cannot round to nothing; at 4
    // rows y0 and y1 would both be 3, leaving box_mean_1d an empty column.
    if (width < 5 || height < 5 || std::size_t{width} * height * 4 > image.size()) return std::nullopt;
    const auto fw = static_cast<float>(width), fh = static_cast<float>(height);
    // At 2560 x 1440 the crop is columns 1300 to 1899 and rows 950 to 1249, 600 x 300 pixels.
    const std::uint32_t x0 = rounded(0.5078125f * fw), x1 = rounded(0.7421875f * fw);
    const std::uint32_t y0 = rounded(0.6597222f * fh), y1 = rounded(0.8680556f * fh);
    const std::size_t cw = x1 - x0, ch = y1 - y0, n = cw * ch;
    std::vector<double> y(n), rows(n), blurred(n);
    for (std::size_t k = 0; k < n; ++k) y[k] = luma_601(image, (y0 + k / cw) * width + x0 + k % cw);
    const float s = fh / 1440.0f;
    // Lengths scale with the capture's height: r is 24 at 1440 rows and 12 at 720, and at least 1
    // so that a pixel is compared with more than itself.
    const std::uint32_t r = std::max<std::uint32_t>(1, rounded(24.0f * s));
    for (std::size_t row = 0; row < ch; ++row)
        box_mean_1d(std::span(y).subspan(row * cw, cw), r, std::span(rows).subspan(row * cw, cw));
    // A mean along the rows and then along the columns equals the mean over the whole square of
    // side 2r + 1. box_mean_1d needs adjacent values, so each column is copied out and back.
    std::vector<double> column(ch), column_out(ch);
    for (std::size_t col = 0; col < cw; ++col) {
        for (std::size_t row = 0; row < ch; ++row) column[row] = rows[row * cw + col];
        box_mean_1d(column, r, column_out);
        for (std::size_t row = 0; row < ch; ++row) blurred[row * cw + col] = column_out[row];
    }
    std::vector<std::uint8_t> dark(n);
    std::size_t dark_count = 0;
    for (std::size_t k = 0; k < n; ++k) {
        // With a surround of 100, a luma of 84 is dark and 85 is not. In a black area 0 < 0 is
        // false, so nothing there is dark.
        dark[k] = y[k] < 0.85 * blurred[k] ? 1 : 0;
        dark_count += dark[k];
    }
    // An area, so it scales with the square: 40 pixels at 1440 rows, 10 at 720.
    const std::uint32_t keep = rounded(40.0f * s * s);
    DarkBlobs out;
    std::vector<std::size_t> stack;
    for (std::size_t k = 0; k < n; ++k) {
        if (dark[k] != 1) continue;
        const std::uint64_t size = take_four_connected(dark, cw, k, stack);
        if (size >= keep) out.sizes.push_back(size);
    }
    std::ranges::sort(out.sizes, std::greater{});
    // dark_count was taken before the size filter, so specks too small for sizes still add to the
    // share.
    out.dark_share = static_cast<double>(dark_count) / static_cast<double>(std::max<std::size_t>(n, 1));
    return out;
}

std::string dark_blobs_record(const DarkBlobs& d) {
    return fmt::format("DarkBlobs {{ sizes: [{}], dark_share: {} }}", fmt::join(d.sizes, ", "),
                       scenes::kit::record_number(d.dark_share));
}

std::optional<std::string> sea_crop_check(std::string_view scene, std::span<const std::uint8_t> image,
                                          std::uint32_t width, std::uint32_t height) {
    if (scene != "coast") return std::nullopt;
    const auto blobs = sea_dark_blobs(image, width, height);
    if (!blobs) return fmt::format("coast: a {}x{} capture is too small for the sea crop (min 5x5)", width, height);
    engine::log::info(LOG_LOOK, "scene {}: sea crop {}", scene, dark_blobs_record(*blobs));
    if (blobs->sizes.size() <= SEA_BLOBS_MAX) return std::nullopt;
    // The failure text lists the eight largest blobs, which the sort put first; the log line above
    // has them all.
    const std::size_t listed = std::min<std::size_t>(blobs->sizes.size(), 8);
    return fmt::format("coast: {} dark blobs in the sea crop (max {}), sizes [{}] px", blobs->sizes.size(),
                       SEA_BLOBS_MAX, fmt::join(std::span(blobs->sizes).first(listed), ", "));
}

std::optional<std::string> underwater_colour_check(std::string_view scene, std::span<const std::uint8_t> image) {
    if (scene != "underwater") return std::nullopt;
    const std::size_t n = image.size() / 4;
    double r = 0.0, b = 0.0, y = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        r += image[i * 4];
        b += image[i * 4 + 2];
        y += luma_of(image, i);
    }
    // An empty image divides by 1 instead of 0, gets a mean luma of 0 and fails the test below.
    const double count = static_cast<double>(std::max<std::size_t>(n, 1));
    r /= count;
    b /= count;
    y /= count;
    engine::log::info(LOG_CHECKS, "scene {}: mean luma {:.1f}/255 (min {:.0f}/255), mean R {:.1f} B {:.1f}", scene,
                      y * 255.0, UNDERWATER_LUMA_MIN * 255.0, r, b);
    if (y < UNDERWATER_LUMA_MIN)
        return fmt::format("underwater: mean luma {:.1f}/255 < {:.0f}/255", y * 255.0, UNDERWATER_LUMA_MIN * 255.0);
    // Tested after the light, so a capture that is both too dark and too red reports the darkness.
    // Equal means pass.
    if (r > b) return fmt::format("underwater: mean blue {:.1f} < mean red {:.1f}", b, r);
    return std::nullopt;
}

// Casts each sampled pixel's ray up to the surface plane and sorts its luma by the ray's angle.
// The image must hold width * height * 4 bytes, and camera must be the one it was taken with.
SnellWindow snell_window(std::span<const std::uint8_t> image, std::uint32_t width, std::uint32_t height,
                         const CaptureCamera& camera) {
    const glm::vec3 eye = camera.translation;
    double window_sum = 0.0, outside_sum = 0.0;
    std::uint64_t window_n = 0, outside_n = 0;
    // The rim lumas are judged against the halfway luma once both means are known: keep them.
    std::vector<double> rim;
    for (std::uint32_t y = 0; y < height; y += 2) {
        for (std::uint32_t x = 0; x < width; x += 2) {
            const glm::vec3 d = glm::normalize(scenes::kit::camera_ray(camera.rotation, static_cast<float>(x) + 0.5f,
                                                                       static_cast<float>(y) + 0.5f, width, height));
            if (!(d.y > 0.0f)) continue;
            // Distance along the ray to the surface: from y = 60 with d.y = 0.5, t = (65 - 60) /
            // 0.5 = 10. An eye above the surface gives a negative t, which the next test drops.
            const float t = (LAKE_SURFACE_Y - eye.y) / d.y;
            const float sx = eye.x + d.x * t;
            if (!(sx >= LAKE_LO && sx < LAKE_HI) || !std::isfinite(t) || !(t > 0.0f)) continue;
            const float sz = eye.z + d.z * t;
            if (!(sz >= LAKE_LO && sz < LAKE_HI)) continue;
            // Negative inside the window: d.y = 0.8 is 36.9 degrees from the vertical, giving
            // -11.9. d.y = 0.6 is 53.1 degrees, giving 4.4, which counts both as outside and as
            // rim. Angles within 3 degrees of the critical one count as neither side.
            const float angle = std::acos(d.y) * DEG_PER_RAD - CRITICAL_DEG;
            const double l = luma_of(image, std::size_t{y} * width + x);
            if (angle < -3.0f) {
                window_sum += l;
                ++window_n;
            }
            if (angle > 3.0f) {
                outside_sum += l;
                ++outside_n;
            }
            if (angle > 3.0f && angle < 10.0f) rim.push_back(l);
        }
    }
    SnellWindow s;
    // An empty group gets a mean of 0; samples tells that apart from a black one.
    s.window = window_sum / static_cast<double>(std::max<std::uint64_t>(window_n, 1));
    s.outside = outside_sum / static_cast<double>(std::max<std::uint64_t>(outside_n, 1));
    const double mid = (s.window + s.outside) / 2.0;
    const auto bright = static_cast<std::uint64_t>(std::ranges::count_if(rim, [&](double l) { return l > mid; }));
    s.rim_distortion = static_cast<double>(bright) / static_cast<double>(std::max<std::size_t>(rim.size(), 1));
    s.samples = {window_n, outside_n, rim.size()};
    return s;
}

std::string snell_record(const SnellWindow& s) {
    using scenes::kit::record_number;
    return fmt::format(
        "SnellWindow {{ window: {}, outside: {}, rim_distortion: "
        "{}, samples: [{}] }}",
        record_number(s.window), record_number(s.outside), record_number(s.rim_distortion), fmt::join(s.samples, ", "));
}

std::optional<std::string> snell_window_check(std::string_view scene, std::span<const std::uint8_t> image,
                                              std::uint32_t width, std::uint32_t height, const CaptureCamera& camera) {
    if (scene != "underwater") return std::nullopt;
    const SnellWindow s = snell_window(image, width, height, camera);
    engine::log::info(LOG_LOOK, "scene {}: snell {}", scene, snell_record(s));
    // The counts come before the ratio, because a mean over few or no samples says nothing.
    // rim_distortion is logged but not judged, though the rim's count must reach the minimum too.
    if (std::ranges::any_of(s.samples, [](std::uint64_t n) { return n < SNELL_SAMPLES_MIN; }))
        return fmt::format("underwater: crop samples [{}] < {}", fmt::join(s.samples, ", "), SNELL_SAMPLES_MIN);
    // The floor avoids dividing by zero: a black outside gives a huge ratio if the window has
    // light, and 0 if it is black as well.
    const double ratio = s.window / std::max(s.outside, std::numeric_limits<double>::min());
    if (ratio < SNELL_RATIO_MIN)
        return fmt::format("underwater: Snell window {:.2f} × outside < {}", ratio, SNELL_RATIO_MIN);
    return std::nullopt;
}

}  // namespace client::scene_harness
