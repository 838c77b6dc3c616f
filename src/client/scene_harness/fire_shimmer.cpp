/*
 * Holds the mean colour change between a fire scene's frame and its haze capture against a bound
 * from a table of scenes. shimmer_checks loads three comparison captures, has excluded() mark the
 * pixels that must not count, projects the haze cards to screen rectangles and sums the
 * differences inside and outside them in one pass. Which limit applies depends on the High switch
 * and on whether a card gave a rectangle. A scene missing from the table gets no report.
 */
#include "client/scene_harness/fire_shimmer.hpp"

#include <array>
#include <cstdlib>
#include <numeric>

#include <fmt/format.h>

#include "client/scene_harness/fire_measures.hpp"

namespace client::scene_harness {
namespace {

struct ShimmerRow {
    std::string_view scene;
    bool wanted;   // a minimum when wanted, a maximum otherwise
    double bound;  // mean channel difference, 0..255
};

constexpr ShimmerRow ROWS[] = {
    {"fire", true, 2.0},
    {"fire-night", true, 0.5},
    {"magma-pool", true, 1.5},
    {"fire-far", false, 0.3},
};

// On the 0..255 scale, so it is divided by 255 where it meets `outside`, a 0..1 mean.
constexpr double QUIET = 0.3;  // the most a haze-off shot may differ where no shimmer is judged
constexpr std::uint32_t SPARK_PIXELS = 13;  // a hot blob this large is no spark

const ShimmerRow* row_of(std::string_view scene) {
    for (const ShimmerRow& r : ROWS)
        if (r.scene == scene) return &r;
    return nullptr;
}

// Both tests must hold: red at least 60 steps above blue, and enough luma. A bright white pixel
// such as 250, 250, 250 fails the first and is not hot.
bool hot(const std::uint8_t* px) { return (px[0] - px[2]) / 255.0 >= 60.0 / 255.0 && fire_luma(px) >= 180.0 / 255.0; }

// Pixels that take no part: flames grown by 4, smoke, and the centre of each spark away from them.
std::vector<std::uint8_t> excluded(const FireCheckContext& ctx, std::span<const std::uint8_t> firefx, std::span<const std::uint8_t> smoke) {
    const std::vector<std::uint8_t> flames = flame_change_mask(ctx.pixels, firefx);
    const std::vector<std::uint8_t> near = dilate_mask(flames, ctx.width, 4);
    std::vector<std::uint8_t> x = near;
    const std::vector<std::uint8_t> smoky = smoke_mask(ctx.pixels, smoke, flames);
    for (std::size_t i = 0; i < std::min(x.size(), smoky.size()); ++i)
        if (smoky[i] != 0) x[i] = 1;
    const std::size_t n = std::size_t{ctx.width} * ctx.height;
    std::vector<std::uint8_t> hots(n, 0);
    for (std::size_t i = 0; i < n; ++i) hots[i] = hot(ctx.pixels.data() + 4 * i) ? 1 : 0;
    std::vector<std::size_t> seeds(n);
    std::iota(seeds.begin(), seeds.end(), std::size_t{0});
    for (const MaskBlob& b : mask_blobs(hots, ctx.width, seeds, near)) {
        if (b.count >= SPARK_PIXELS || b.marked) continue;
        // Mean column and row, plus 0.5 for the pixel centre; the cast then drops the fraction.
        // Two pixels in columns 10 and 11 give 21 / 2 + 0.5 = 11, so column 11 is marked.
        const float cx = b.sum_x / static_cast<float>(b.count) + 0.5f, cy = b.sum_y / static_cast<float>(b.count) + 0.5f;
        const std::size_t k = std::size_t{cy > 0.0f ? static_cast<std::uint32_t>(cy) : 0u} * ctx.width +
                              (cx > 0.0f ? static_cast<std::uint32_t>(cx) : 0u);
        if (k < x.size()) x[k] = 1;
    }
    return x;
}

}  // namespace

bool owns_shimmer_scene(std::string_view scene) { return row_of(scene) != nullptr; }

void shimmer_checks(const FireCheckContext& ctx, CheckSink& sink) {
    const ShimmerRow* row = row_of(ctx.scene);
    if (row == nullptr) return;
    constexpr std::string_view LABEL = "E250 shimmer";
    // The order matters: index 0 is compared with the frame, 1 and 2 go to excluded() as its flame
    // and smoke references.
    const CaptureLoad arms[] = {load_capture(ctx, ctx.scene, "haze"), load_capture(ctx, ctx.scene, "firefx"),
                                load_capture(ctx, ctx.scene, "smoke")};
    // All three must be images before the std::get calls below; the first that is not ends the
    // family.
    for (const CaptureLoad& arm : arms) {
        if (!std::holds_alternative<renderer::image::Rgba8Image>(arm)) {
            report_capture_problem(sink, LABEL, arm);
            return;
        }
    }
    const auto& haze = std::get<renderer::image::Rgba8Image>(arms[0]).pixels;
    const std::vector<std::uint8_t> x = excluded(ctx, std::get<renderer::image::Rgba8Image>(arms[1]).pixels,
                                                 std::get<renderer::image::Rgba8Image>(arms[2]).pixels);
    const glm::vec3 right = ctx.camera.rotation * glm::vec3(1.0f, 0.0f, 0.0f), up = ctx.camera.rotation * glm::vec3(0.0f, 1.0f, 0.0f);
    std::vector<glm::vec4> rects;
    for (const glm::vec4 card : ctx.haze_cards) {
        const glm::vec3 c(card);
        const float s = card.w;
        // Half the width is s and half the height 1.6 s, along the camera's own axes. With s = 0.5
        // the quad is 1.0 wide and 1.6 high.
        const std::array<glm::vec3, 4> corners{c - s * right - 1.6f * s * up, c + s * right - 1.6f * s * up,
                                               c - s * right + 1.6f * s * up, c + s * right + 1.6f * s * up};
        if (const auto r = project_quad(ctx, corners)) rects.push_back(*r);
    }
    double in_sum = 0.0, out_sum = 0.0;
    std::uint64_t in_count = 0, out_count = 0;
    for (std::uint32_t py = 0; py < ctx.height; ++py) {
        for (std::uint32_t px = 0; px < ctx.width; ++px) {
            const std::size_t i = std::size_t{py} * ctx.width + px;
            if (i < x.size() && x[i] != 0) continue;
            const std::uint8_t* a = ctx.pixels.data() + 4 * i;
            const std::uint8_t* b = haze.data() + 4 * i;
            // A pixel adds three channel differences here and 3 to the count, which gives a mean
            // per channel: 4, 0 and 2 add 6 over 3, a mean of 2.0.
            const double d = std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
            const float fx = static_cast<float>(px) + 0.5f, fy = static_cast<float>(py) + 0.5f;
            // Without any rectangle the whole picture counts as inside, so the QUIET limit then
            // covers every pixel that takes part. A pixel under two overlapping cards is still
            // summed once.
            bool inside = rects.empty();
            for (const glm::vec4 r : rects) inside = inside || (r.x <= fx && fx <= r.z && r.y <= fy && fy <= r.w);
            (inside ? in_sum : out_sum) += d;
            (inside ? in_count : out_count) += 3;
        }
    }
    // The max with 1 turns an empty sum into 0 instead of a division by zero. `inside` ends on the
    // table's 0..255 scale.
    const double inside = in_sum / (static_cast<double>(std::max<std::uint64_t>(in_count, 1)) * 255.0) * 255.0;
    const double outside = out_sum / (static_cast<double>(std::max<std::uint64_t>(out_count, 1)) * 255.0);
    const std::string what = fmt::format("mean |diff| /255 inside {} card(s)", rects.size());
    const bool high = ctx.switches[2] != 0;
    if (high && !rects.empty()) {
        report_check(sink, LABEL, row->wanted ? at_least(what, inside, row->bound) : at_most(what, inside, row->bound));
    } else if (high && row->wanted) {
        // The leading true marks a failure: a scene that needs shimmer on High cannot pass without
        // a card.
        report_check(sink, LABEL, {true, fmt::format("no shimmer card drawn on High ({} {:.3f})", what, inside)});
    } else {
        report_check(sink, LABEL, at_most(what, inside, QUIET));
    }
    // With no rectangles `outside` would be 0 over no pixels and prove nothing.
    if (ctx.scene != "fire" || !high || rects.empty()) return;
    if (outside <= QUIET / 255.0) {
        report_check(sink, "E250 outside", {false, fmt::format("outside {:.5f}", outside)});
    } else {
        report_check(sink, "E250 outside",
                     {true, fmt::format("shimmer outside the cards: mean |diff| {:.3f}/255 > {:.1f}/255", outside * 255.0, QUIET)});
    }
}

}  // namespace client::scene_harness
