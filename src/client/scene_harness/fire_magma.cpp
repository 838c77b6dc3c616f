#include "client/scene_harness/fire_magma.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <glm/gtc/quaternion.hpp>

#include "client/scene_harness/fire_char.hpp"
#include "client/scene_harness/fire_measures.hpp"
#include "client/scenes/kit/camera_ray.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/chunk.hpp"

namespace client::scene_harness {
namespace {

constexpr std::string_view SCENE = "magma-pool-2s";
// The same view 2 s earlier.
constexpr std::string_view EARLIER = "magma-pool";
constexpr std::string_view MAGMA_LABEL = "E255 magma";
constexpr float RAY_LIMIT = 96.0f;
constexpr double MIN_CHURN = 6.0;
// A low quality run draws a calmer surface.
constexpr double MIN_CHURN_LOW = 3.0;
constexpr double CRUST_OF_P90 = 0.35;
constexpr double MIN_CRUST = 0.15, MAX_CRUST = 0.5;
constexpr double BUBBLE_CHANGE = 30.0 / 255.0;
// A bigger bright patch is a glow, not a bubble.
constexpr std::uint32_t MAX_BUBBLE_PIXELS = 40;
constexpr double MIN_BUBBLES = 3.0;
constexpr double WR = 0.2126f, WG = 0.7152f, WB = 0.0722f;

CheckOutcome churn_line(const FireCheckContext& ctx, std::span<const std::size_t> magma, std::span<const std::uint8_t> earlier) {
    double sum = 0.0;
    for (const std::size_t k : magma) sum += std::fabs(fire_luma(ctx.pixels.data() + 4 * k) - fire_luma(earlier.data() + 4 * k));
    const double bound = ctx.switches[3] != 0 ? MIN_CHURN_LOW : MIN_CHURN;
    return at_least("magma mean abs luma diff over 2 s /255", 255.0 * sum / static_cast<double>(magma.size()), bound);
}

CheckOutcome crust_line(const FireCheckContext& ctx, std::span<const std::size_t> magma) {
    const auto& lin = srgb_linear_table();
    std::vector<double> values;
    values.reserve(magma.size());
    for (const std::size_t k : magma) {
        const std::uint8_t* px = ctx.pixels.data() + 4 * k;
        values.push_back(lin[px[0]] * WR + lin[px[1]] * WG + lin[px[2]] * WB);
    }
    // The value `percentile` gives, selected instead of sorted: the pool can fill the view.
    const std::size_t last = values.size() - 1;
    const std::size_t at = std::min(static_cast<std::size_t>(std::round(static_cast<double>(last) * 0.9)), last);
    std::vector<double> order = values;
    std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(at), order.end());
    const double threshold = CRUST_OF_P90 * order[at];
    const auto crust = std::count_if(values.begin(), values.end(), [&](double v) { return v <= threshold; });
    return within("crust share of the magma", static_cast<double>(crust) / static_cast<double>(values.size()), MIN_CRUST,
                  MAX_CRUST);
}

// fire_luma's weighted sum is exact in double: each weight is a float whose last bit is at most
// 2^-27, so in units of 2^-27 it is an integer below 2^35, and comparing lumas is comparing these
// (no two sums lie close enough to round across a bound) except where a difference is the bound
// itself. The bubble masks decide every pixel of two captures that way instead of dividing.
constexpr double LUMA_UNIT = 134217728.0;  // 2^27
constexpr std::uint64_t UNIT_R = static_cast<std::uint64_t>(WR * LUMA_UNIT);
constexpr std::uint64_t UNIT_G = static_cast<std::uint64_t>(WG * LUMA_UNIT);
constexpr std::uint64_t UNIT_B = static_cast<std::uint64_t>(WB * LUMA_UNIT);
static_assert(static_cast<double>(UNIT_R) == WR * LUMA_UNIT && static_cast<double>(UNIT_G) == WG * LUMA_UNIT &&
              static_cast<double>(UNIT_B) == WB * LUMA_UNIT);
constexpr std::uint64_t BUBBLE_LUMA_UNITS = std::uint64_t{180} << 27, BUBBLE_CHANGE_UNITS = std::uint64_t{30} << 27;

std::uint64_t luma_units(const std::uint8_t* px) { return px[0] * UNIT_R + px[1] * UNIT_G + px[2] * UNIT_B; }

// Whether a pixel belongs to a bubble: bright in `first` (fire effects on) and changed in `second` (off).
bool bubble_pixel(const std::uint8_t* pa, const std::uint8_t* pb) {
    const std::uint64_t a = luma_units(pa), b = luma_units(pb);
    if (a < BUBBLE_LUMA_UNITS) return false;
    const std::uint64_t change = a > b ? a - b : b - a;
    // A change of exactly the bound is decided on the lumas, as rounded.
    if (change == BUBBLE_CHANGE_UNITS) [[unlikely]]
        return std::fabs(fire_luma(pa) - fire_luma(pb)) >= BUBBLE_CHANGE;
    return change > BUBBLE_CHANGE_UNITS;
}

// The small bright blobs that start on the magma, where `first` is bright and `second` differs
// from it. A blob grows over such pixels off the magma too. The blobs of `mask_blobs` over the
// whole image's bubble mask with the magma as seeds, but a pixel is judged only when a seed or a
// growing blob reaches it: most of the image is never looked at.
std::size_t bubble_count(const FireCheckContext& ctx, std::span<const std::size_t> magma, std::span<const std::uint8_t> first,
                         std::span<const std::uint8_t> second) {
    const std::size_t w = ctx.width, h = ctx.height, n = w * h;
    enum : std::uint8_t { UNJUDGED, PLAIN, BUBBLE, TAKEN };
    std::vector<std::uint8_t> state(n, UNJUDGED);
    const auto bubble = [&](std::size_t k) {
        if (state[k] == UNJUDGED) state[k] = bubble_pixel(first.data() + 4 * k, second.data() + 4 * k) ? BUBBLE : PLAIN;
        return state[k] == BUBBLE;
    };
    std::vector<std::size_t> stack;
    std::size_t count = 0;
    for (const std::size_t seed : magma) {
        if (seed >= n || !bubble(seed)) continue;
        state[seed] = TAKEN;
        stack.push_back(seed);
        std::size_t pixels = 0;
        while (!stack.empty()) {
            const std::size_t p = stack.back();
            stack.pop_back();
            ++pixels;
            const std::size_t px = p % w, py = p / w;
            for (std::size_t y = py == 0 ? 0 : py - 1; y <= std::min(py + 1, h - 1); ++y) {
                for (std::size_t x = px == 0 ? 0 : px - 1; x <= std::min(px + 1, w - 1); ++x) {
                    const std::size_t q = y * w + x;
                    if (bubble(q)) {
                        state[q] = TAKEN;
                        stack.push_back(q);
                    }
                }
            }
        }
        if (pixels <= MAX_BUBBLE_PIXELS) ++count;
    }
    return count;
}

// The box (min corner, max corner) around every magma cell of the world; none without magma.
std::optional<std::pair<glm::vec3, glm::vec3>> magma_box(const game::mirror::ClientWorld& world) {
    std::optional<std::pair<glm::vec3, glm::vec3>> box;
    for (const auto& [pos, chunk] : world.chunks) {
        if (!chunk) continue;
        const auto& palette = chunk->palette();
        if (std::find(palette.begin(), palette.end(), voxel_core::blocks::MAGMA) == palette.end()) continue;
        for (std::uint32_t cell = 0; cell < voxel_core::CHUNK_CELLS; ++cell) {
            if (chunk->block_at(cell) != voxel_core::blocks::MAGMA) continue;
            const voxel_core::BlockPos b = voxel_core::block_pos_of(pos, voxel_core::local_pos_of_cell(cell));
            const glm::vec3 lo(static_cast<float>(b.x), static_cast<float>(b.y), static_cast<float>(b.z));
            box = box ? std::pair{glm::min(box->first, lo), glm::max(box->second, lo + 1.0f)} : std::pair{lo, lo + 1.0f};
        }
    }
    return box;
}

// Whether the ray passes through the box (grown a little, so rounding never drops a ray the walk
// would end on magma) before `limit`.
bool ray_meets_box(glm::vec3 origin, glm::vec3 direction, const std::pair<glm::vec3, glm::vec3>& box, float limit) {
    constexpr float SLACK = 0.01f;
    float t0 = 0.0f, t1 = limit + 1.0f;
    for (int a = 0; a < 3; ++a) {
        const float lo = box.first[a] - SLACK, hi = box.second[a] + SLACK;
        if (direction[a] == 0.0f) {
            if (origin[a] < lo || origin[a] > hi) return false;
            continue;
        }
        float near = (lo - origin[a]) / direction[a], far = (hi - origin[a]) / direction[a];
        if (near > far) std::swap(near, far);
        t0 = std::max(t0, near);
        t1 = std::min(t1, far);
        if (t0 > t1) return false;
    }
    return true;
}

// The pixels (inclusive x and y ranges, clamped to the image) outside which no view ray comes
// near the box: its corners grown by more than the ray test's slack, projected with the camera
// model, and two pixels more on every side. None when a corner is not well in front of the
// camera, where a projection says nothing.
struct PixelRect {
    std::size_t x0, x1, y0, y1;
};
std::optional<PixelRect> box_pixels(const FireCheckContext& ctx, const std::pair<glm::vec3, glm::vec3>& box) {
    constexpr double GROW = 0.05, MARGIN = 2.0, NEAR = 0.05;
    const double w = ctx.width, h = ctx.height, tan30 = scenes::kit::TAN_30;
    const glm::dquat to_view = glm::inverse(glm::dquat(ctx.camera.rotation));
    double x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
    for (int corner = 0; corner < 8; ++corner) {
        const glm::dvec3 p((corner & 1 ? box.second.x + GROW : box.first.x - GROW), (corner & 2 ? box.second.y + GROW : box.first.y - GROW),
                           (corner & 4 ? box.second.z + GROW : box.first.z - GROW));
        const glm::dvec3 v = to_view * (p - glm::dvec3(ctx.camera.translation));
        if (!(v.z < -NEAR)) return std::nullopt;
        const double a = v.x / -v.z, b = v.y / -v.z;
        const double px = (a * h / (tan30 * w) + 1.0) * w / 2.0 - 0.5, py = (1.0 - b / tan30) * h / 2.0 - 0.5;
        x0 = std::min(x0, px), x1 = std::max(x1, px), y0 = std::min(y0, py), y1 = std::max(y1, py);
    }
    if (!(x1 + MARGIN >= 0.0 && y1 + MARGIN >= 0.0 && x0 - MARGIN <= w - 1.0 && y0 - MARGIN <= h - 1.0)) return PixelRect{1, 0, 1, 0};
    const auto clamp_to = [](double v, double hi) { return static_cast<std::size_t>(std::clamp(v, 0.0, hi)); };
    return PixelRect{clamp_to(std::floor(x0 - MARGIN), w - 1.0), clamp_to(std::ceil(x1 + MARGIN), w - 1.0),
                     clamp_to(std::floor(y0 - MARGIN), h - 1.0), clamp_to(std::ceil(y1 + MARGIN), h - 1.0)};
}

}  // namespace

std::vector<std::size_t> magma_pixels(const FireCheckContext& ctx) {
    std::vector<std::size_t> out;
    if (ctx.world == nullptr) return out;
    const auto box = magma_box(*ctx.world);
    if (!box) return out;
    const std::size_t w = ctx.width, h = ctx.height;
    std::vector<std::uint8_t> mask(w * h, 0);
    WorldCells cells(*ctx.world);
    // Only the pixels around the box's picture need their rays worked out.
    const PixelRect rect = box_pixels(ctx, *box).value_or(PixelRect{0, w - 1, 0, h - 1});
    std::vector<glm::vec3> rays, walked;
    std::vector<std::size_t> walked_x;
    std::vector<BlockRayHit> hits;
    for (std::size_t y = 0; y < h; y += 2) {
        if (y < rect.y0 || y > rect.y1) continue;
        even_pixel_rays(ctx, static_cast<std::uint32_t>(y), rays);
        walked.clear();
        walked_x.clear();
        for (std::size_t x = 0; x < w; x += 2) {
            if (x < rect.x0 || x > rect.x1) continue;
            // A ray that never comes near the magma cannot end on it: most of the view needs no walk.
            if (!ray_meets_box(ctx.camera.translation, rays[x / 2], *box, RAY_LIMIT)) continue;
            walked.push_back(rays[x / 2]);
            walked_x.push_back(x);
        }
        // The row's rays walked together, eight side by side where the processor can.
        hits.resize(walked.size());
        cells.solid_rays(ctx.camera.translation, walked, RAY_LIMIT, hits);
        for (std::size_t i = 0; i < walked.size(); ++i) {
            const std::size_t x = walked_x[i];
            const BlockRayHit& hit = hits[i];
            if (hit.kind != BlockRayKind::Solid || cells.at(hit.cell) != voxel_core::blocks::MAGMA) continue;
            const std::size_t right = std::min(x + 2, w), below = std::min(y + 2, h);
            for (std::size_t yy = y; yy < below; ++yy)
                for (std::size_t xx = x; xx < right; ++xx) mask[yy * w + xx] = 1;
        }
    }
    for (std::size_t k = 0; k < mask.size(); ++k)
        if (mask[k] != 0) out.push_back(k);
    return out;
}

void magma_measures(const FireCheckContext& ctx, CheckSink& sink, std::span<const std::size_t> magma,
                    std::span<const std::uint8_t> earlier, std::span<const std::uint8_t> main_off,
                    std::span<const std::uint8_t> earlier_off) {
    report_check(sink, "E255 churn", churn_line(ctx, magma, earlier));
    report_check(sink, "E255 crust", crust_line(ctx, magma));
    const std::array<std::size_t, 2> counts{bubble_count(ctx, magma, ctx.pixels, main_off),
                                            bubble_count(ctx, magma, earlier, earlier_off)};
    report_check(sink, "E255 bubbles",
                 at_least(fmt::format("bubbles in the busier frame ({})", counts),
                          static_cast<double>(std::max(counts[0], counts[1])), MIN_BUBBLES));
}

bool owns_magma_scene(std::string_view scene) { return scene == SCENE; }

void magma_checks(const FireCheckContext& ctx, CheckSink& sink) {
    if (!owns_magma_scene(ctx.scene)) return;
    // With the fire effects off the bubbles would be looked for against the same picture.
    if (skipped_in_arm(ctx, sink, MAGMA_LABEL, "firefx")) return;
    const CaptureLoad earlier = load_capture(ctx, EARLIER);
    const CaptureLoad main_off = load_capture(ctx, SCENE, "firefx");
    const CaptureLoad earlier_off = load_capture(ctx, EARLIER, "firefx");
    for (const CaptureLoad* load : {&earlier, &main_off, &earlier_off}) {
        if (loaded(*load) == nullptr) {
            report_capture_problem(sink, MAGMA_LABEL, *load);
            return;
        }
    }
    const std::vector<std::size_t> magma = magma_pixels(ctx);
    if (magma.size() < MIN_MAGMA_PIXELS) {
        report_capture_problem(sink, MAGMA_LABEL,
                               CaptureFailed{fmt::format("{} magma samples < {}", magma.size(), MIN_MAGMA_PIXELS)});
        return;
    }
    magma_measures(ctx, sink, magma, loaded(earlier)->pixels, loaded(main_off)->pixels, loaded(earlier_off)->pixels);
}

}  // namespace client::scene_harness
