/*
 * Checks two captures by their pixels and generates the structure one of them looks at. For the
 * panels, laid-out nodes become pixel rectangles, are sorted by name, and then each rectangle's
 * brightness spread is compared with that of the sky band above it. For the support view, fixed
 * world points are projected through the capture camera and averaged over a small window, and the
 * colours of pillar, deck and ground are compared. Those points depend on the cells
 * StressFixtureBlocks yields, so moving the structure means moving the probes as well.
 */
#include "client/scene_harness/hud_panels.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/numeric.hpp"
#include "client/admin/panel.hpp"
#include "client/hud/markers.hpp"
#include "client/scene_harness/capture_files.hpp"
#include "client/scene_harness/image_metrics.hpp"
#include "engine/log.hpp"
#include "ui_toolkit/style/style.hpp"

namespace client::scene_harness {
namespace {

constexpr std::string_view CHECKS_LOG = "client::scenes::checks";
constexpr std::string_view STRESS_LOG = "client::scenes::ui::stress";
constexpr double PANEL_MIN_STD = 10.0;  // /255
constexpr double SKY_MAX_STD = 4.0;     // /255
constexpr std::uint32_t SKY_FROM = 80, SKY_TO = 16;  // rows above the panel's top

std::uint32_t corner(float v) {
    const float r = std::round(v);
    return base::saturating_cast<std::uint32_t>(std::max(r, 0.0f));
}

std::string rect_text(const PanelRect& r) { return fmt::format("[{}, {}]..[{}, {}]", r.x0, r.y0, r.x1, r.y1); }

std::string point_text(glm::vec3 p) { return fmt::format("[{}, {}, {}]", p.x, p.y, p.z); }

std::string colour_text(const ColourSample& c) { return fmt::format("[{}, {}, {}]", c.r, c.g, c.b); }

// NaN becomes pixel 0, which the border test in probe_world_point then refuses. Huge values stop
// at the 32-bit limits, and the 64-bit result lets that test compare without wrapping.
std::int64_t to_pixel(float v) {
    if (std::isnan(v)) return 0;
    return static_cast<std::int64_t>(base::saturating_cast<std::int32_t>(std::trunc(v)));
}

}  // namespace

// An entity with several of the panel components takes the first name tested, and one with none is
// skipped. The names are literals, so the views stay valid after the walk.
std::vector<PanelNode> hud_panel_nodes(engine::World& world) {
    std::vector<PanelNode> nodes;
    world.each<const ui_toolkit::ComputedNode, const ui_toolkit::UiGlobalTransform>(
        [&](engine::Entity e, const ui_toolkit::ComputedNode& cn, const ui_toolkit::UiGlobalTransform& gt) {
            std::string_view name;
            if (world.has<hud::hotbar::HotbarPanel>(e))
                name = "hotbar";
            else if (world.has<admin::AdminPanelNode>(e))
                name = "admin";
            else if (world.has<hud::chat::ChatPanel>(e))
                name = "chat";
            else
                return;
            nodes.push_back({name, cn.size, gt.translation});
        });
    return nodes;
}

// A centre at x 100 with width 41 gives edges 79.5 and 120.5, which round to 80 and 121. A
// negative size only swaps the corners, and min and max put them back in order.
PanelRect hud_panel_rect(const PanelNode& node) {
    const float hw = node.size.x / 2.0f, hh = node.size.y / 2.0f;
    const std::uint32_t ax = corner(node.centre.x - hw), bx = corner(node.centre.x + hw);
    const std::uint32_t ay = corner(node.centre.y - hh), by = corner(node.centre.y + hh);
    return {std::string(node.name), std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by)};
}

double luma_std_dev(std::span<const std::uint8_t> pixels) {
    const std::size_t n = pixels.size() / 4;
    if (n == 0) return 0.0;
    double sum = 0.0, squares = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double l = luma(pixels[i * 4], pixels[i * 4 + 1], pixels[i * 4 + 2]);
        sum += l;
        squares += l * l;
    }
    // The variance is the mean of squares less the squared mean: lumas 0 and 1 give 0.5 - 0.25 =
    // 0.25, a deviation of 0.5. Rounding can push an even area slightly below zero, hence the
    // floor before the root.
    const double mean = sum / static_cast<double>(n);
    return std::sqrt(std::max(squares / static_cast<double>(n) - mean * mean, 0.0));
}

std::expected<void, std::string> hud_panel_lumas(std::span<const std::uint8_t> image, std::uint32_t width,
                                                 std::uint32_t height, const std::vector<PanelRect>& panels) {
    std::vector<std::string> names;
    for (const PanelRect& p : panels) names.push_back(p.name);
    // The exact list catches a missing or doubled panel, but it also requires the panels to arrive
    // sorted by name.
    if (names != std::vector<std::string>{"admin", "chat", "hotbar"})
        return std::unexpected(fmt::format("expected the admin, chat and hotbar panels, found {}", names));
    for (const PanelRect& p : panels) {
        if (p.x1 > width || p.y1 > height || p.x0 >= p.x1 || p.y0 >= p.y1)
            return std::unexpected(fmt::format("{} panel {} empty or outside the image", p.name, rect_text(p)));
        // Must come before the subtractions below, which would wrap for a panel near the top. A
        // panel starting at row 600 is compared with rows 520 to 583.
        if (p.y0 < SKY_FROM)
            return std::unexpected(fmt::format("no room for the sky band above the {} panel {}", p.name, rect_text(p)));
        const double panel = luma_std_dev(rect_pixels(image, width, height, p.x0, p.y0, p.x1, p.y1)) * 255.0;
        const double sky =
            luma_std_dev(rect_pixels(image, width, height, p.x0, p.y0 - SKY_FROM, p.x1, p.y0 - SKY_TO)) * 255.0;
        engine::log::info(CHECKS_LOG, "scene {}: {} panel {} luma std-dev {:.2f}/255 (min {}/255), sky above {:.2f}/255 (max {}/255)",
                          "hud", p.name, rect_text(p), panel, PANEL_MIN_STD, sky, SKY_MAX_STD);
        // The limits differ at equality: a panel at exactly 10/255 passes, while sky at exactly
        // 4/255 fails.
        if (panel < PANEL_MIN_STD)
            return std::unexpected(
                fmt::format("{} panel luma std-dev {:.2f}/255 < {}/255 (HUD not drawn?)", p.name, panel, PANEL_MIN_STD));
        if (sky >= SKY_MAX_STD)
            return std::unexpected(fmt::format("sky above the {} panel: luma std-dev {:.2f}/255 >= {}/255 (not clear sky)",
                                               p.name, sky, SKY_MAX_STD));
    }
    return {};
}

std::expected<void, std::string> hud_panels_check(std::span<const PanelNode> nodes, std::span<const std::uint8_t> image,
                                                  std::uint32_t width, std::uint32_t height) {
    std::vector<PanelRect> rects;
    for (const PanelNode& n : nodes) rects.push_back(hud_panel_rect(n));
    // Nodes arrive in entity order, but hud_panel_lumas compares the names with a sorted list.
    std::ranges::stable_sort(rects, {}, &PanelRect::name);
    return hud_panel_lumas(image, width, height, rects);
}

std::expected<ColourSample, std::string> probe_world_point(std::span<const std::uint8_t> image, std::uint32_t width,
                                                           std::uint32_t height, const CameraTransform& camera,
                                                           glm::vec3 point) {
    const auto outside = [&] { return std::unexpected(fmt::format("{} is out of the frame", point_text(point))); };
    // Moves the point into camera space, where visible points have negative z. Requiring 0.1 of
    // depth also keeps the divisor below away from zero.
    const glm::vec3 v = glm::inverse(camera.rotation) * (point - camera.translation);
    if (v.z > -0.1f) return outside();
    // Half the height of the view at the point's depth. Dividing by it maps the frame to -1..1,
    // and y is flipped because rows run downwards. In a 1280 x 720 image a point straight ahead
    // lands at (640, 360), and one halfway to the right edge at column 960.
    const float a = -v.z * TAN_HALF_FOV;
    const float aspect = static_cast<float>(width) / static_cast<float>(height);
    const std::int64_t u = to_pixel((v.x / (a * aspect) + 1.0f) * 0.5f * static_cast<float>(width));
    const std::int64_t r = to_pixel((1.0f - v.y / a) * 0.5f * static_cast<float>(height));
    // Leaves room for the two pixels read on each side, so the window cannot run off the image.
    if (u < 2 || r < 2 || u >= std::int64_t{width} - 2 || r >= std::int64_t{height} - 2) return outside();
    std::array<std::uint32_t, 3> sum{};
    for (std::int64_t y = r - 2; y <= r + 2; ++y) {
        for (std::int64_t x = u - 2; x <= u + 2; ++x) {
            const std::size_t at = (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 4;
            for (std::size_t c = 0; c < 3; ++c) sum[c] += image[at + c];
        }
    }
    return ColourSample{static_cast<float>(sum[0]) / 25.0f, static_cast<float>(sum[1]) / 25.0f,
                        static_cast<float>(sum[2]) / 25.0f};
}

// An empty result means either that all six faces are done or that one failed, so the caller has
// to look at failure() afterwards. The pillar's cells lie at z -14 and end at -13; z -12.99 is
// just in front of that face.
std::optional<ColourSample> PillarProbe::next() {
    if (finished_ || y_ > last_) return std::nullopt;
    const glm::vec3 point{16.5f, static_cast<float>(y_) + 0.5f, -12.99f};
    ++y_;
    auto sample = probe_world_point(image_, width_, height_, camera_, point);
    if (!sample) {
        finished_ = true;
        failure_ = sample.error();
        return std::nullopt;
    }
    return *sample;
}

std::expected<void, std::string> support_probe_check(std::span<const std::uint8_t> image, std::uint32_t width,
                                                     std::uint32_t height, const CameraTransform& camera) {
    PillarProbe pillar(image, width, height, camera);
    // The reddest face alone sets the mark; starting at the lowest float lets the first sample
    // replace it even when its R - B is negative.
    float redness = std::numeric_limits<float>::lowest();
    while (const auto s = pillar.next()) redness = std::max(redness, s->r - s->b);
    // A failed probe ends the loop early, so the redness is complete only once this has been ruled
    // out.
    if (pillar.failure()) return std::unexpected(*pillar.failure());

    constexpr std::array<float, 6> DECK_X{0.5f, 4.5f, 9.5f, 23.5f, 28.5f, 32.5f};
    std::array<std::expected<ColourSample, std::string>, 6> deck;
    std::array<glm::vec3, 6> deck_points;
    for (std::size_t i = 0; i < DECK_X.size(); ++i) {
        // Just in front of the deck's face at z -11, in its lower layer, with x values on both
        // sides of the pillar.
        deck_points[i] = {DECK_X[i], 71.5f, -10.99f};
        deck[i] = probe_world_point(image, width, height, camera, deck_points[i]);
    }
    for (std::size_t i = 0; i < deck.size(); ++i) {
        if (!deck[i]) return std::unexpected(deck[i].error());
        // A deck sample equal to the pillar's redness already fails.
        if (deck[i]->r - deck[i]->b >= redness)
            return std::unexpected(fmt::format("support: deck probe {} {} is as red as the pillar ({})", i,
                                               point_text(deck_points[i]), redness));
    }

    constexpr std::array<std::pair<float, float>, 4> GROUND{{{10.5f, -6.5f}, {22.5f, -6.5f}, {16.5f, -4.5f}, {12.5f, -9.5f}}};
    for (const auto& [x, z] : GROUND) {
        // Height 65.01 is just above the level where the pillar's lowest cell begins.
        const auto s = probe_world_point(image, width, height, camera, {x, 65.01f, z});
        if (!s) return std::unexpected(s.error());
        if (s->r >= s->b || s->g >= s->b)
            return std::unexpected(fmt::format("support: ground at ({}, {}) is not blue: {}", x, z, colour_text(*s)));
    }
    engine::log::info(STRESS_LOG, "support probe: pillar redness {:.1f}, deck and ground ok", redness);
    return {};
}

// Turns a running index into a cell. Index 204 is deck cell 198: x is 198 % 33 = 0, z is -16 + 33
// / 33 = -15, and y is 71 + 198 / 165 = 72. The 6 pillar and 330 deck cells must add up to
// STRESS_FIXTURE_CELLS, or the walk stops short or runs past the deck.
std::optional<std::pair<voxel_core::BlockPos, std::uint16_t>> StressFixtureBlocks::next() {
    constexpr std::uint32_t PILLAR = 6, DECK_ROW = 33, DECK_LAYER = 33 * 5;
    if (index_ >= STRESS_FIXTURE_CELLS) return std::nullopt;
    const std::uint32_t i = index_++;
    if (i < PILLAR) return std::pair{voxel_core::BlockPos{16, 65 + static_cast<std::int32_t>(i), -14}, std::uint16_t{1}};
    const std::uint32_t d = i - PILLAR;
    const auto x = static_cast<std::int32_t>(d % DECK_ROW);
    const auto z = -16 + static_cast<std::int32_t>((d % DECK_LAYER) / DECK_ROW);
    const auto y = 71 + static_cast<std::int32_t>(d / DECK_LAYER);
    return std::pair{voxel_core::BlockPos{x, y, z}, std::uint16_t{1}};
}

std::pair<std::uint64_t, std::optional<std::uint64_t>> StressFixtureBlocks::size_hint() const {
    const std::uint64_t left = STRESS_FIXTURE_CELLS - std::min(index_, STRESS_FIXTURE_CELLS);
    return {left, left};
}

}  // namespace client::scene_harness
