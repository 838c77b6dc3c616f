/*
 * Measures night captures and turns the measurements into failure texts, where none means a pass
 * or a scene the check does not cover. night_sky_checks counts stars, then judges either the moon
 * and sky or the moonlit grey blocks. night_band_checks fits the luma near the horizon and may
 * compare stars with a clouds-off capture, and night_starlit_check sorts sky tiles into thick
 * cloud and gaps. All three share the star counter, whose mask narrows a count to part of the sky.
 * Images are packed RGBA rows that luma_of and the other direct reads index unchecked, so callers
 * must pass width * height * 4 bytes.
 */
#include "client/scene_harness/night_checks.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <tuple>

#include <fmt/format.h>

#include "client/scene_harness/all_scenes.hpp"
#include "client/scenes/kit/capture.hpp"
#include "engine/log.hpp"
#include "renderer/image/png.hpp"
#include "voxel_core/blocks.hpp"

namespace client::scene_harness {
namespace {

constexpr std::string_view LOG_NIGHT = "client::scenes::night_sky";
constexpr std::string_view LOG_BAND = "client::scenes::night_sky::oval";
constexpr std::string_view LOG_STARLIT = "client::scenes::night_starlit_check";
constexpr float DEG_TO_RAD = 0.017453292f;
// Sixty degrees; half of it is the 30 degree angle in TileRays' focal length.
constexpr float FOV_RAD = 1.0471976f;
constexpr std::uint32_t GREY_GRID = 8;
constexpr float VIEW_REACH = 128.0f;
constexpr float SHADOW_REACH = 64.0f;
constexpr float SHADOW_LIFT = 0.01f;
constexpr float ALBEDO_FLOOR = 0.0001f;
constexpr double CLEAR_NIGHT_SLACK = 0.1;
constexpr double STARLIT_REFERENCE_SHARE = 0.5;
constexpr std::uint64_t STARLIT_MIN_PIXELS = 100;
constexpr double GAP_SUM = 0.2;
constexpr std::uint32_t STARLIT_SEED = 0x5EEDC10Du;
constexpr double STARLIT_TIME_S = 1000.0;
constexpr std::uint32_t STARLIT_TILE = 8;
constexpr float STARLIT_MIN_ELEVATION_DEG = 8.0f;
// Compared with a tile's cover summed along its ray. The layer below is 25 thick, so a vertical
// ray through a constant cover of 1 reaches 25.
constexpr double THICK_CLOUD = 22.0;
constexpr double LAYER_LOW = 200.0, LAYER_HIGH = 225.0, LAYER_REACH = 2048.0;
constexpr int LAYER_STEPS = 128;
constexpr std::array<std::string_view, 4> GREY_KINDS{"stone", "gravel", "deepslate", "cobblestone"};

double luma_of(std::span<const std::uint8_t> image, std::uint32_t width, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = image.data() + (std::size_t{y} * width + x) * 4;
    return luma(p[0], p[1], p[2]);
}

glm::vec3 unit_ray(glm::quat rotation, std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
    // The translation is zero because a direction does not depend on where the camera stands.
    return glm::normalize(pixel_ray(CaptureCamera{rotation, glm::vec3(0.0f)}, x, y, width, height));
}

// Each 16 x 16 tile's centre ray and how far any of its pixels' rays may stand from it, so a scan
// skips the tiles that cannot meet its test and computes the rays of the others exactly as before:
// the pinhole maps angles onto the image no smaller than the focal length (in pixels) scales
// them, so a ray 11.4 pixels off the centre is at most 11.4 / f radians off its direction.
class TileRays {
public:
    static constexpr std::uint32_t TILE = 16;
    TileRays(glm::quat rotation, std::uint32_t width, std::uint32_t height)
        : columns_((width + TILE - 1) / TILE), width_(width) {
        // Rounded up so that a partial tile at the border has a centre too. A width of 100 gives 7
        // columns, the last centred at x = 104, just outside the image.
        const std::uint32_t rows = (height + TILE - 1) / TILE;
        // f = (height / 2) / tan 30 deg; a quarter more, and a little for the float rays' rounding.
        slack_ = height == 0 ? 4.0 : 1.25 * (TILE * 0.7072) * 0.57735026 / (0.5 * height) + 1e-4;
        centres_.reserve(std::size_t{columns_} * rows);
        for (std::uint32_t r = 0; r < rows; ++r)
            for (std::uint32_t c = 0; c < columns_; ++c)
                centres_.push_back(unit_ray(rotation, c * TILE + TILE / 2, r * TILE + TILE / 2, width, height));
    }
    // False only when no pixel of the tile holding (x, y) can rise with a sine in [lo, hi].
    bool may_rise(std::uint32_t x, std::uint32_t y, double lo, double hi) const {
        // The y of a unit ray is the sine of its elevation. It changes by no more than the angle
        // between two rays, so the slack in radians applies to it directly.
        const double s = centre(x, y).y;
        return s + slack_ >= lo && s - slack_ <= hi;
    }
    // False only when every pixel of the tile holding (x, y) stands further than `angle` from `to`.
    bool may_lie_within(std::uint32_t x, std::uint32_t y, glm::vec3 to, double angle) const {
        const double reach = angle + slack_;
        // A reach of about pi covers every direction, and past pi the cosine would rise again and
        // wrongly exclude tiles.
        if (reach >= 3.14159) return true;
        const glm::vec3 c = centre(x, y);
        // Compares cosines, so nearer means larger; the small margin absorbs rounding.
        return double{c.x} * to.x + double{c.y} * to.y + double{c.z} * to.z >= std::cos(reach) - 1e-6;
    }

private:
    glm::vec3 centre(std::uint32_t x, std::uint32_t y) const {
        // x is clamped to the last column but y is not, so y has to lie inside the image.
        return centres_[std::size_t{y / TILE} * columns_ + std::min(x, width_ - 1) / TILE];
    }
    std::vector<glm::vec3> centres_;
    std::uint32_t columns_ = 0, width_ = 0;
    double slack_ = 0.0;
};

// Strictly over the four neighbours before it in scan order, at least the four after it.
bool local_maximum(std::span<const std::uint8_t> image, std::uint32_t width, std::uint32_t x, std::uint32_t y, double l) {
    // The split makes a plateau count once: of two equal bright pixels side by side, the left
    // passes and the right fails its strict test. Callers must stay one pixel off the border, as
    // the neighbours are read unchecked.
    const std::array<std::pair<int, int>, 4> before{{{-1, 0}, {-1, -1}, {0, -1}, {1, -1}}};
    const std::array<std::pair<int, int>, 4> after{{{1, 0}, {-1, 1}, {0, 1}, {1, 1}}};
    for (const auto& [dx, dy] : before)
        if (!(l > luma_of(image, width, x + dx, y + dy))) return false;
    for (const auto& [dx, dy] : after)
        if (!(l >= luma_of(image, width, x + dx, y + dy))) return false;
    return true;
}

// The 16 pixels at Chebyshev distance 2.
double ring_mean(std::span<const std::uint8_t> image, std::uint32_t width, std::uint32_t x, std::uint32_t y) {
    double sum = 0.0;
    // The top and bottom rows give five pixels each, corners included, so the side columns below
    // add just three each.
    for (std::uint32_t i = x - 2; i <= x + 2; ++i) sum += luma_of(image, width, i, y - 2) + luma_of(image, width, i, y + 2);
    for (std::uint32_t j = y - 1; j <= y + 1; ++j) sum += luma_of(image, width, x - 2, j) + luma_of(image, width, x + 2, j);
    return sum / 16.0;
}

float srgb_to_linear(float v) {
    // Zero and below pass through, which keeps the power away from negative bases. As an example,
    // 0.5 becomes about 0.214.
    if (v <= 0.0f) return v;
    if (v <= 0.04045f) return v / 12.92f;
    return std::pow((v + 0.055f) / 1.055f, 2.4f);
}

std::string nan_or(double v, int decimals) {
    // Handled apart because fmt writes a NaN in lower case.
    if (std::isnan(v)) return "NaN";
    return fmt::format("{:.{}f}", v, decimals);
}

}  // namespace

// Debug form of an f64: integral values keep their ".0".
std::string f64_debug(double v) {
    if (std::isnan(v)) return "NaN";
    std::string s = fmt::format("{}", v);
    // 3 prints as "3" and becomes "3.0", while 0.25 and exponent forms stay as they are.
    // Infinities are left without a suffix.
    if (std::isfinite(v) && s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

std::uint64_t count_star_maxima(std::span<const std::uint8_t> image, std::uint32_t width, std::uint32_t height,
                                glm::quat rotation, const StarMask& mask) {
    // The contrast ring reaches two pixels out, so a smaller image has no pixel to test. The early
    // return also keeps height - 2 and width - 2 from wrapping.
    if (width < 5 || height < 5) return 0;
    // The tests are pure, so the cheap local maximum goes first and the pixel's ray only for the
    // few that pass it: the count is the same.
    const TileRays tiles(rotation, width, height);
    std::uint64_t count = 0;
    for (std::uint32_t y = 2; y < height - 2; ++y) {
        for (std::uint32_t x = 2; x < width - 2; ++x) {
            // The upper limit of 2 lies above any sine, so only the lower one matters.
            if (!tiles.may_rise(x, y, STAR_MIN_SINE, 2.0)) {
                // Jumps to the tile's last pixel, and the loop's increment enters the next tile: x
                // = 16 becomes 31, then 32.
                x = std::max(x, (x / TileRays::TILE + 1) * TileRays::TILE - 1);
                continue;
            }
            const double l = luma_of(image, width, x, y);
            if (!local_maximum(image, width, x, y, l)) continue;
            if (!(unit_ray(rotation, x, y, width, height).y >= STAR_MIN_SINE)) continue;
            // An empty mask accepts the whole sky above the sine limit.
            if (mask && !mask(x, y)) continue;
            // Contrast is taken against the surroundings rather than as an absolute luma, so a
            // peak in a bright, even area such as a glow or cloud does not count.
            if (l - ring_mean(image, width, x, y) >= STAR_CONTRAST) ++count;
        }
    }
    return count;
}

std::uint64_t star_maxima_above(std::span<const std::uint8_t> image, std::uint32_t width, std::uint32_t height,
                                glm::quat rotation, const SecondView& view) {
    // The same pixel must pass two elevation limits, the counter's own and the second view's.
    // Passing the capture's own rotation and size simply raises the limit to min_sine.
    return count_star_maxima(image, width, height, rotation, [&](std::uint32_t x, std::uint32_t y) {
        return unit_ray(view.rotation, x, y, view.width, view.height).y >= view.min_sine;
    });
}

const CloudTile* CloudTileGrid::tile_of(std::uint32_t x, std::uint32_t y) const {
    // With tiles of 8 and 10 columns, pixel (17, 9) is tile 1 * 10 + 2 = 12. Only the end of the
    // list is tested, so x must lie within the grid's width.
    const std::size_t k = std::size_t{y / tile} * columns() + x / tile;
    return k < tiles.size() ? &tiles[k] : nullptr;
}

std::uint64_t star_maxima_in_gaps(std::span<const std::uint8_t> image, std::uint32_t width, std::uint32_t height,
                                  glm::quat rotation, const CloudTileGrid& grid) {
    return count_star_maxima(image, width, height, rotation, [&](std::uint32_t x, std::uint32_t y) {
        const CloudTile* t = grid.tile_of(x, y);
        // A tile that is not present was never sampled, so its empty sum must not pass for a gap.
        return t != nullptr && t->present && t->sum() < GAP_SUM;
    });
}

glm::vec3 moon_direction(float sun_azimuth_deg, float sun_elevation_deg) {
    // The moon stands opposite the sun: half a turn in azimuth, with the elevation negated below.
    // fmod keeps the sign, so a sun at -200 gives -20, which is lifted to 340.
    float a = std::fmod(sun_azimuth_deg + 180.0f, 360.0f);
    if (a < 0.0f) a += 360.0f;
    const float ar = a * DEG_TO_RAD, er = -sun_elevation_deg * DEG_TO_RAD;
    // Azimuth 0 points along -z and 90 along +x. A sun at azimuth 180 and elevation -30 puts the
    // moon at about (0, 0.5, -0.866).
    return {std::sin(ar) * std::cos(er), std::sin(er), -std::cos(ar) * std::cos(er)};
}

MoonDisc moon_disc(std::span<const std::uint8_t> image, std::uint32_t width, std::uint32_t height, glm::quat rotation,
                   glm::vec3 moon) {
    MoonDisc disc;
    if (height == 0) return disc;
    // The moon's radius widened by about two pixels' angle; at a height of 600 that is 0.2
    // degrees.
    const float c = std::cos(2.0f * FOV_RAD / static_cast<float>(height) + MOON_RADIUS_RAD);
    // The disc covers a few tiles at most; the rest are passed over whole.
    const TileRays tiles(rotation, width, height);
    const glm::vec3 to = glm::length(moon) > 0.0f ? glm::normalize(moon) : moon;
    // The pixel test below compares a dot product with c, which for a moon vector of another
    // length means the angle whose cosine is c / length. The tile test needs that angle itself. A
    // zero vector gets 4.0, beyond pi, so that no tile is skipped.
    const double angle = glm::length(moon) > 0.0f ? std::acos(std::clamp(double{c} / glm::length(moon), -1.0, 1.0)) : 4.0;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            if (!tiles.may_lie_within(x, y, to, angle)) {
                x = std::max(x, (x / TileRays::TILE + 1) * TileRays::TILE - 1);
                continue;
            }
            if (!(glm::dot(unit_ray(rotation, x, y, width, height), moon) >= c)) continue;
            // The peak is kept instead of a mean, so the dark sky in the widened rim does not
            // lower it.
            disc.peak = std::max(disc.peak, luma_of(image, width, x, y));
            ++disc.pixels;
        }
    }
    return disc;
}

// Takes the largest jump between vertically adjacent band pixels in each column, then the median
// of those over the columns.
double sky_step(std::span<const std::uint8_t> image, std::uint32_t width, std::uint32_t height, glm::quat rotation) {
    if (width == 0) return 0.0;
    std::vector<double> steps(width, 0.0);
    const TileRays tiles(rotation, width, height);
    for (std::uint32_t x = 0; x < width; ++x) {
        bool in_band = false;  // whether the row above was in the band, with its median luma
        double previous = 0.0;
        for (std::uint32_t y = 0; y < height; ++y) {
            // Unlike the row scans, this moves on by one pixel, because y is the inner loop; the
            // gain is the ray that is not computed. Leaving the band clears in_band, so the next
            // entry is not compared with a stale row.
            if (!tiles.may_rise(x, y, SKY_STEP_LO_SINE, SKY_STEP_HI_SINE)) {
                in_band = false;
                continue;
            }
            const float s = unit_ray(rotation, x, y, width, height).y;
            if (!(s >= SKY_STEP_LO_SINE && s <= SKY_STEP_HI_SINE)) {
                in_band = false;
                continue;
            }
            const double m = sky_pixel_luma(image, width, x, y);
            if (in_band) steps[x] = std::max(steps[x], std::abs(m - previous));
            previous = m;
            in_band = true;
        }
    }
    std::sort(steps.begin(), steps.end());
    // The upper middle value, so a hard edge in a few columns does not decide the result. Columns
    // that never entered the band count as 0.
    return steps[width / 2];
}

MoonlitGrey moonlit_grey(std::span<const std::uint8_t> image, std::uint32_t width, std::uint32_t height,
                         const CaptureCamera& camera, glm::vec3 moon, const NightWorld& world) {
    MoonlitGrey out;
    if (world.world == nullptr) return out;
    const auto table = voxel_core::block_table();
    // The ids are looked up by name once, before the scan; a kind the block table lacks simply
    // never matches.
    std::vector<std::size_t> grey;
    for (std::size_t id = 0; id < table.size(); ++id)
        if (std::ranges::find(GREY_KINDS, table[id].name) != GREY_KINDS.end()) grey.push_back(id);
    double red = 0.0, blue = 0.0;
    // Samples every eighth pixel both ways: a 64 x 32 image casts at most 32 view rays.
    for (std::uint32_t y = 0; y < height; y += GREY_GRID) {
        for (std::uint32_t x = 0; x < width; x += GREY_GRID) {
            const glm::vec3 d = glm::normalize(pixel_ray(camera, x, y, width, height));
            const RayHit hit = raycast_solid(camera.translation, d, VIEW_REACH, *world.world);
            if (!hit.hit) continue;
            const auto id = world.world->block_at(voxel_core::BlockPos{hit.cell.x, hit.cell.y, hit.cell.z});
            // The size test comes before the id is used as an index into the table further down.
            if (!id || *id >= table.size() || std::ranges::find(grey, std::size_t{*id}) == grey.end()) continue;
            const glm::ivec3 n = hit.normal;
            // The numbers are the order in which the table stores a block's faces: +x, -x, +y, -y,
            // +z, -z. A hit whose normal is none of these has no face to look up and is dropped.
            int face = -1;
            if (n == glm::ivec3(1, 0, 0)) face = 0;
            else if (n == glm::ivec3(-1, 0, 0)) face = 1;
            else if (n == glm::ivec3(0, 1, 0)) face = 2;
            else if (n == glm::ivec3(0, -1, 0)) face = 3;
            else if (n == glm::ivec3(0, 0, 1)) face = 4;
            else if (n == glm::ivec3(0, 0, -1)) face = 5;
            if (face < 0) continue;
            const std::size_t layer = table[*id].faces[static_cast<std::size_t>(face)];
            if (layer >= world.layer_albedo.size()) continue;
            const glm::vec3 normal(n);
            // A face turned away from the moon, or edge-on to it, gets no direct moonlight and
            // would distort the mean.
            if (!(glm::dot(normal, moon) > 0.0f)) continue;
            // Lifted off the face so that the shadow ray does not start inside the block it has
            // just hit.
            const glm::vec3 from = camera.translation + d * hit.distance + normal * SHADOW_LIFT;
            if (raycast_solid(from, moon, SHADOW_REACH, *world.world).hit) continue;
            const std::uint8_t* p = image.data() + (std::size_t{y} * width + x) * 4;
            const std::array<float, 3>& albedo = world.layer_albedo[layer];
            // Dividing by the texture's own albedo leaves the colour of the light: a linear 0.1 on
            // an albedo of 0.5 counts as 0.2. The floor keeps a black texture from dividing by
            // zero.
            red += srgb_to_linear(static_cast<float>(p[0]) / 255.0f) / std::max(albedo[0], ALBEDO_FLOOR);
            blue += srgb_to_linear(static_cast<float>(p[2]) / 255.0f) / std::max(albedo[2], ALBEDO_FLOOR);
            ++out.samples;
        }
    }
    // Without samples both means stay 0, and the caller refuses the result by its sample count.
    const double n = static_cast<double>(std::max<std::uint64_t>(out.samples, 1));
    out.red = red / n;
    out.blue = blue / n;
    return out;
}

std::optional<std::string> night_sky_checks(std::string_view scene, std::span<const std::uint8_t> image,
                                            std::uint32_t width, std::uint32_t height, const CaptureCamera& camera,
                                            float sun_azimuth_deg, float sun_elevation_deg, const NightWorld& world) {
    const bool day = scene == "overview";
    if (!day && scene != "night" && scene != "night-moon") return std::nullopt;
    const std::uint64_t stars = count_star_maxima(image, width, height, camera.rotation);
    engine::log::info(LOG_NIGHT, "scene {}: {} star maxima (night min {}, day 0)", scene, stars, NIGHT_MIN_STARS);
    if (day) {
        // The day scene runs through the same detector, so a single maximum there fails it.
        if (stars > 0) return fmt::format("day sky: {} star maxima > 0", stars);
        return std::nullopt;
    }
    if (stars < NIGHT_MIN_STARS) return fmt::format("night sky: {} star maxima < {}", stars, NIGHT_MIN_STARS);
    const glm::vec3 moon = moon_direction(sun_azimuth_deg, sun_elevation_deg);
    if (scene == "night-moon") {
        const MoonDisc disc = moon_disc(image, width, height, camera.rotation, moon);
        engine::log::info(LOG_NIGHT, "scene {}: moon disc peak luma {:.1f}/255 (min {:.0f}) over {} pixels", scene,
                          disc.peak * 255.0, MOON_PEAK_MIN * 255.0, disc.pixels);
        // Measured and logged before the disc is judged, so a failed disc still leaves the sky's
        // number in the log.
        const double step = sky_step(image, width, height, camera.rotation);
        engine::log::info(LOG_NIGHT, "scene {}: sky step {:.2f}/255 (max {:.0f}/255) from {}° up", scene, step * 255.0,
                          SKY_STEP_MAX * 255.0, 1);
        if (disc.peak < MOON_PEAK_MIN)
            return fmt::format("moon disc: peak luma {:.1f}/255 < {:.0f}/255", disc.peak * 255.0, MOON_PEAK_MIN * 255.0);
        if (step > SKY_STEP_MAX)
            return fmt::format("sky above the horizon: step {:.2f}/255 > {:.0f}/255 (a flat hard-edged region)",
                               step * 255.0, SKY_STEP_MAX * 255.0);
        return std::nullopt;
    }
    const MoonlitGrey grey = moonlit_grey(image, width, height, camera, moon, world);
    engine::log::info(LOG_NIGHT, "scene {}: moonlit grey (albedo-normalised, linear) R {:.3f}, B {:.3f} over {} samples",
                      scene, grey.red, grey.blue, grey.samples);
    // Equal red and blue pass. Too few samples fail whatever the colours are.
    if (grey.red > grey.blue || grey.samples < GREY_MIN_SAMPLES)
        return fmt::format("moonlit grey: blue {:.3f} < red {:.3f} (albedo-normalised) or {} samples < {}", grey.blue,
                           grey.red, grey.samples, GREY_MIN_SAMPLES);
    return std::nullopt;
}

// Fits a parabola to the lumas by least squares and returns the largest distance of a sample from
// it. A smooth gradient stays close to the curve, while a hard step stands out.
std::optional<double> band_fit_residual(std::span<const std::pair<std::uint32_t, double>> samples) {
    // Three coefficients need at least three samples.
    if (samples.size() < 3) return std::nullopt;
    const double first = samples.front().first, last = samples.back().first;
    // Samples must come in ascending x, as the ends set the scale. Columns 100 to 300 map to u
    // from -1 to 1, with 200 at 0, which keeps the power sums small. The floor of 1 covers a span
    // of zero.
    const double span = std::max(last - first, 1.0);
    // Sums of u^0..u^4 and of L, uL, u^2 L.
    std::array<double, 5> su{};
    std::array<double, 3> sl{};
    std::vector<double> us;
    us.reserve(samples.size());
    for (const auto& [x, l] : samples) {
        const double u = (2.0 * x - (first + last)) / span;
        us.push_back(u);
        double p = 1.0;
        // p runs through 1, u, u^2, u^3, u^4, so su[0] ends as the sample count.
        for (std::size_t k = 0; k < 5; ++k, p *= u) {
            su[k] += p;
            if (k < 3) sl[k] += p * l;
        }
    }
    const auto det3 = [](const std::array<std::array<double, 3>, 3>& m) {
        return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    };
    // The matrix of the normal equations; sl is their right-hand side.
    const std::array<std::array<double, 3>, 3> a{{{su[0], su[1], su[2]}, {su[1], su[2], su[3]}, {su[2], su[3], su[4]}}};
    const double det = det3(a);
    // A determinant near zero means the columns do not fix a single parabola, for example when
    // fewer than three differ. The negated test also catches NaN.
    if (!(std::abs(det) > 1e-12)) return std::nullopt;
    std::array<double, 3> coef{};
    for (std::size_t c = 0; c < 3; ++c) {
        auto m = a;
        // Cramer's rule: coefficient c is the determinant with column c replaced by the right-hand
        // side, over the plain one.
        for (std::size_t r = 0; r < 3; ++r) m[r][c] = sl[r];
        coef[c] = det3(m) / det;
    }
    double worst = 0.0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double u = us[i];
        const double r = std::abs(samples[i].second - (coef[0] + coef[1] * u + coef[2] * u * u));
        if (r > worst) worst = r;  // a NaN residual is passed over
    }
    return worst;
}

std::optional<std::string> night_band_verdict(std::uint64_t columns, std::optional<double> residual) {
    // The missing residual is tested first, so the dereference below always has a value.
    if (!residual || columns < NIGHT_BAND_MIN_COLUMNS)
        return fmt::format("night horizon band: {} sky columns < {}", columns, NIGHT_BAND_MIN_COLUMNS);
    if (*residual > NIGHT_BAND_STEP_MAX)
        return fmt::format("night horizon band: a column {:.2f}/255 off the smooth fit > {:.0f}/255 (a flat band)",
                           *residual * 255.0, NIGHT_BAND_STEP_MAX * 255.0);
    return std::nullopt;
}

std::optional<std::string> clear_night_verdict(std::uint64_t stars, std::uint64_t reference) {
    const double diff = std::abs(static_cast<double>(stars) - static_cast<double>(reference));
    // A reference of 200 accepts 180 to 220. Zero is refused on its own, because 0 against 0 would
    // otherwise pass without showing anything.
    if (reference == 0 || diff > CLEAR_NIGHT_SLACK * static_cast<double>(reference))
        return fmt::format("clear night: {} star maxima above {}° vs {} with clouds off (within {})", stars, 12, reference,
                           CLEAR_NIGHT_SLACK);
    return std::nullopt;
}

ReferenceCapture load_reference_capture(const std::filesystem::path& capture_path, std::span<const std::uint8_t> image,
                                        std::uint32_t width, std::uint32_t height, std::string_view variant) {
    // The reference has the same file name, in a folder named after the capture's folder and the
    // variant.
    const std::filesystem::path path = suffixed_file_name(capture_path.parent_path(), variant) / capture_path.filename();
    ReferenceCapture out;
    auto loaded = scenes::kit::load_capture(path, fmt::format("no {} reference", variant));
    if (!loaded) {
        out.note = loaded.error();
    } else if (loaded->width != width || loaded->height != height) {
        // Another size is refused because callers index the reference with the capture's width and
        // height.
        out.note = fmt::format("{} reference {}: size ({}, {})", variant, path.string(), loaded->width, loaded->height);
    } else {
        out.pixels = std::move(loaded->pixels);
        return out;
    }
    // On failure the capture stands in for its own reference, with the note set. Callers can still
    // measure and log, but must fail on the note, since the two counts then agree by construction.
    out.pixels.assign(image.begin(), image.end());
    return out;
}

std::optional<std::string> night_band_checks(std::string_view scene, std::span<const std::uint8_t> image,
                                             std::uint32_t width, std::uint32_t height, const CaptureCamera& camera,
                                             const game::mirror::ClientWorld& world,
                                             const std::filesystem::path& capture_path, const NightCloudInputs& clouds) {
    if (scene != "night-moon" && scene != "night-starlit") return std::nullopt;
    // Leaves out a fifth of the width on each side: a width of 1000 samples columns from 200 up to
    // 800.
    const float edge = std::round(0.2f * static_cast<float>(width));
    const std::uint32_t x0 = edge >= 4294967295.0f ? std::numeric_limits<std::uint32_t>::max()
                                                   : static_cast<std::uint32_t>(std::max(edge, 0.0f));
    // Guards the unsigned subtraction; an x1 of 0 makes the column range empty.
    const std::uint32_t x1 = width > x0 ? width - x0 : 0;
    const auto samples = sky_column_lumas(width, height, 0.0f, NIGHT_BAND_HI_SINE, camera, world, x0, x1, image);
    const std::optional<double> residual = band_fit_residual(samples);
    engine::log::info(LOG_BAND,
                      "scene {}: night horizon band 0.0..12.0° over {} sky columns: largest step off the fit "
                      "{}/255 (max {:.0f}/255)",
                      scene, samples.size(), nan_or(residual ? *residual * 255.0 : std::nan(""), 2),
                      NIGHT_BAND_STEP_MAX * 255.0);
    if (auto failed = night_band_verdict(samples.size(), residual)) return failed;

    // The star comparison applies when clouds are drawn with a cover fixed at exactly 0, where the
    // sky should match one with clouds off.
    if (!(clouds.cover_override && *clouds.cover_override == 0.0f && clouds.clouds_drawn)) return std::nullopt;
    const ReferenceCapture reference = load_reference_capture(capture_path, image, width, height, "noclouds");
    // The capture's own view with a higher limit, so both counts look above the horizon band just
    // fitted.
    const SecondView own{camera.rotation, width, height, NIGHT_BAND_HI_SINE};
    const std::uint64_t stars = star_maxima_above(image, width, height, camera.rotation, own);
    const std::uint64_t off = star_maxima_above(reference.pixels, width, height, camera.rotation, own);
    engine::log::info(LOG_BAND, "scene {}: {} star maxima above {}°, clouds off {}", scene, stars, 12, off);
    // Checked after the counts are logged and before they are compared, as they came from the same
    // pixels.
    if (reference.note) return fmt::format("clear night: {} (logged against itself)", *reference.note);
    return clear_night_verdict(stars, off);
}

std::string starlit_text(const Starlit& s) {
    return fmt::format("Starlit {{ cloud: ({}, {}), gap: ({}, {}), stars: {}, reference: {} }}", s.cloud_pixels,
                       f64_debug(s.cloud_luma), s.gap_pixels, f64_debug(s.gap_luma), s.stars, s.reference);
}

std::optional<std::string> starlit_verdict(const Starlit& s, const std::optional<std::string>& reference_note) {
    // This has to come first: with the capture as its own reference, the star share below would be
    // 1 and pass.
    if (reference_note) return fmt::format("starlit: {} (logged against itself)", *reference_note);
    // Each tile contributes one centre pixel, so this asks for 100 tiles of either kind before
    // their means are compared.
    if (std::min(s.cloud_pixels, s.gap_pixels) < STARLIT_MIN_PIXELS)
        return fmt::format("starlit: {} cloud or {} gap pixels < {}", s.cloud_pixels, s.gap_pixels, STARLIT_MIN_PIXELS);
    if (s.cloud_luma >= s.gap_luma)
        return fmt::format("starlit: clouds {:.2f}/255 not darker than the gaps {:.2f}/255", s.cloud_luma, s.gap_luma);
    // A reference of 40 needs at least 20 stars in the gaps. A reference of 0 is refused, as any
    // count would satisfy the share.
    if (s.reference == 0 || STARLIT_REFERENCE_SHARE * static_cast<double>(s.reference) > static_cast<double>(s.stars))
        return fmt::format("starlit: {} star maxima in the gaps < {} × the clouds-off capture's {}", s.stars,
                           STARLIT_REFERENCE_SHARE, s.reference);
    return std::nullopt;
}

clouds::CloudMaps cloud_cover_field(std::uint32_t seed, std::optional<float> cover) {
    clouds::CloudMaps field = clouds::build_cloud_maps(seed);
    if (cover) {
        const float c = std::clamp(*cover, 0.0f, 1.0f);
        // A fixed cover replaces the whole cover image with a single byte, and size has to follow
        // it. A cover of 0.5 is stored as 128.
        field.cover_image.bytes = {static_cast<std::uint8_t>(std::lround(c * 255.0f))};
        field.cover_image.size = 1;
    }
    return field;
}

CloudTileGrid cloud_kinds_cover(const clouds::CloudMaps& field, double time_s, const CaptureCamera& camera,
                                std::uint32_t width, std::uint32_t height, std::uint32_t tile, float min_elevation_deg,
                                clouds::CoverSampling sampling) {
    if (tile == 0) std::abort();  // the callers pass 8 or 16
    CloudTileGrid grid;
    grid.width = width;
    grid.height = height;
    grid.tile = tile;
    const std::uint32_t columns = (width + tile - 1) / tile, rows = (height + tile - 1) / tile;
    grid.tiles.resize(std::size_t{columns} * rows);
    const float sin_min = std::sin(min_elevation_deg * DEG_TO_RAD);
    const glm::dvec3 o(camera.translation);
    for (std::size_t k = 0; k < grid.tiles.size(); ++k) {
        // The centre of a cut-off tile is pulled back inside: width 100 with tiles of 16 gives 99
        // instead of 104. cloud_kinds_collect repeats this formula and must stay equal to it, or
        // its lumas would come from other pixels than the cover.
        const std::uint32_t x = std::min(static_cast<std::uint32_t>(k % columns) * tile + tile / 2, width - 1);
        const std::uint32_t y = std::min(static_cast<std::uint32_t>(k / columns) * tile + tile / 2, height - 1);
        const glm::vec3 d = glm::normalize(pixel_ray(camera, x, y, width, height));
        // Tiles too low in the sky stay not present, which keeps them apart from sampled tiles
        // without cloud.
        if (!(d.y >= sin_min)) continue;
        CloudTile& t = grid.tiles[k];
        t.present = true;
        const glm::dvec3 dd(d);
        double t0 = 0.0, t1 = 0.0;
        // A nearly level ray would divide by almost zero. From inside the layer it runs the full
        // reach; from outside it never enters, and the tile stays present with no cover.
        if (std::abs(dd.y) < 1e-6) {
            if (o.y < LAYER_LOW || o.y > LAYER_HIGH) continue;
            t1 = LAYER_REACH;
        } else {
            // From y = 70 with dd.y = 0.5 the ray enters at 260 and leaves at 310. The min and max
            // serve rays going up or down, and the clamp at 0 starts a camera inside the layer
            // where it stands.
            const double ta = (LAYER_LOW - o.y) / dd.y, tb = (LAYER_HIGH - o.y) / dd.y;
            t0 = std::max(std::min(ta, tb), 0.0);
            t1 = std::min(std::max(ta, tb), LAYER_REACH);
            // The layer lies behind the camera or past the reach, so the tile counts as clear sky.
            if (t1 <= t0) continue;
        }
        // Cover is read at the middle of 128 equal steps and weighted by their length. The column
        // therefore grows with the path, and a slanting ray collects more than a vertical one.
        const double step = (t1 - t0) / LAYER_STEPS;
        double column = 0.0;
        for (int i = 0; i < LAYER_STEPS; ++i)
            column += double{clouds::cover_at(field, time_s, o + dd * (t0 + (i + 0.5) * step), sampling)} * step;
        t.kinds[1] = column;
    }
    return grid;
}

std::vector<std::uint64_t> cloud_kinds_collect(const CloudTileGrid& grid, const std::function<bool(double)>& keep) {
    if (grid.tile == 0) std::abort();
    std::vector<std::uint64_t> ids;
    const std::uint32_t columns = grid.columns();
    for (std::size_t k = 0; k < grid.tiles.size(); ++k) {
        const CloudTile& t = grid.tiles[k];
        if (!t.present || !keep(t.sum())) continue;
        const std::uint64_t x = std::min(static_cast<std::uint32_t>(k % columns) * grid.tile + grid.tile / 2, grid.width - 1);
        const std::uint64_t y = std::min(static_cast<std::uint32_t>(k / columns) * grid.tile + grid.tile / 2, grid.height - 1);
        // A pixel number, not a byte offset; mean_luma_at multiplies it by 4. x and y are 64-bit,
        // so the product cannot wrap.
        ids.push_back(x + y * grid.width);
    }
    return ids;
}

std::pair<std::uint64_t, double> mean_luma_at(std::span<const std::uint8_t> image, std::span<const std::uint64_t> ids) {
    double sum = 0.0;
    for (const std::uint64_t id : ids) {
        const std::uint8_t* p = image.data() + id * 4;
        sum += luma(p[0], p[1], p[2]);
    }
    // The mean is scaled to 0 to 255. An empty list gives a mean of 0 with a count of 0, which
    // starlit_verdict turns away by the count.
    return {ids.size(), 255.0 * sum / static_cast<double>(std::max<std::size_t>(ids.size(), 1))};
}

std::optional<std::string> night_starlit_check(std::string_view scene, std::span<const std::uint8_t> image,
                                               std::uint32_t width, std::uint32_t height, const CaptureCamera& camera,
                                               const std::filesystem::path& capture_path,
                                               const NightCloudInputs& clouds) {
    if (scene != "night-starlit") return std::nullopt;
    // A cover fixed at 0 leaves no clouds to compare with gaps; night_band_checks handles that
    // case.
    if (clouds.cover_override && *clouds.cover_override == 0.0f) return std::nullopt;
    // The cover is recomputed from a fixed seed and time instead of read from the run, so the
    // tiles fit the capture only if the scene was drawn with the same two.
    const clouds::CloudMaps field = cloud_cover_field(STARLIT_SEED, clouds.cover_override);
    const CloudTileGrid grid = cloud_kinds_cover(field, STARLIT_TIME_S, camera, width, height, STARLIT_TILE,
                                                 STARLIT_MIN_ELEVATION_DEG, clouds::CoverSampling{1.0, clouds.blocky, false});
    const ReferenceCapture reference = load_reference_capture(capture_path, image, width, height, "noclouds");
    Starlit s;
    // Tiles with sums from GAP_SUM up to THICK_CLOUD, such as 10, join neither group, so thin
    // cloud edges do not blur the comparison.
    std::tie(s.cloud_pixels, s.cloud_luma) =
        mean_luma_at(image, cloud_kinds_collect(grid, [](double sum) { return sum >= THICK_CLOUD; }));
    std::tie(s.gap_pixels, s.gap_luma) = mean_luma_at(image, cloud_kinds_collect(grid, [](double sum) { return sum < GAP_SUM; }));
    s.stars = star_maxima_in_gaps(image, width, height, camera.rotation, grid);
    // Uses the same grid as the line above, so both counts cover the same part of the sky.
    s.reference = star_maxima_in_gaps(reference.pixels, width, height, camera.rotation, grid);
    engine::log::info(LOG_STARLIT, "scene {}: starlit clouds and gaps {}", scene, starlit_text(s));
    return starlit_verdict(s, reference.note);
}

}  // namespace client::scene_harness
