/*
 * Measures how far a far tower stands out in the window by comparing two shots of it.
 * capture_storm_contrast runs once a frame: when an attempt is due it projects the tower to a
 * screen rectangle and asks for a reference shot, and on its next run it empties the towers and
 * asks for the second. The shots come back through the callback queued by request_shot, which
 * hands them to observe_reference and observe_compare. The Contrast resource carries the
 * rectangle, the reference luma and the pending flag between these steps, so the reference has to
 * arrive before the shot compared with it.
 */
#include "client/watch/storm_contrast.hpp"

#include <algorithm>
#include <cmath>

#include "client/app/window_images.hpp"
#include "client/autopilot/script_state.hpp"
#include "client/visuals/plugin.hpp"
#include "client/visuals/scene.hpp"
#include "client/watch/weatherwatch.hpp"
#include "client/weather/far_towers.hpp"
#include "renderer/camera.hpp"

namespace client::watch::weatherwatch::contrast {
namespace {

constexpr float TOWER_FOOT_M = 225.0f;
// Attempt n is due from 10 + 20n seconds of the script's clock: 10, 30, 50, 70, 90 and 110. A
// seventh would be due at 130, past this limit.
constexpr float LAST_ATTEMPT_S = 120.0f;
constexpr float FIRST_ATTEMPT_S = 10.0f;
constexpr float ATTEMPT_EVERY_S = 20.0f;

// Half-open pixel ranges: x1 and y1 are one past the last column and row.
struct Span {
    std::int64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};

// Device y points up while rows count down, so the rectangle's max y gives the first row. In a
// 1920 by 1080 shot, x from -0.5 to 0.5 covers columns 480 to 1440, and y from 0 to 0.5 covers
// rows 270 to 540.
Span pixel_span(const std::array<float, 4>& r, std::uint32_t width, std::uint32_t height) {
    const double w = width, h = height;
    const auto cell = [](double v) { return static_cast<std::int64_t>(std::floor(v)); };
    Span s;
    // The rectangle is clamped to [-1, 1], so x0 and y0 are never below 0.
    s.x0 = std::max<std::int64_t>(0, cell((static_cast<double>(r[0]) + 1.0) / 2.0 * w));
    s.x1 = std::min<std::int64_t>(width, cell((static_cast<double>(r[2]) + 1.0) / 2.0 * w));
    s.y0 = std::max<std::int64_t>(0, cell((1.0 - static_cast<double>(r[3])) / 2.0 * h));
    s.y1 = std::min<std::int64_t>(height, cell((1.0 - static_cast<double>(r[1])) / 2.0 * h));
    return s;
}

// Visits the rectangle's luma row by row; false when the data ends before a pixel's colour.
template <typename F>
bool visit_luma(const Shot& shot, const std::array<float, 4>& rect, F&& f) {
    const Span s = pixel_span(rect, shot.width, shot.height);
    // An empty span counts as a complete visit without calling `f`, so callers have to check how
    // many values they received.
    if (s.x0 >= s.x1 || s.y0 >= s.y1) return true;
    const bool bgra = shot.format == ShotFormat::Bgra8;
    for (std::int64_t y = s.y0; y < s.y1; ++y) {
        for (std::int64_t x = s.x0; x < s.x1; ++x) {
            const std::uint64_t at = (static_cast<std::uint64_t>(y) * shot.width + static_cast<std::uint64_t>(x)) * 4;
            // A pixel needs its three colour bytes; the fourth may be missing at the very end.
            if (at + 3 > shot.bytes.size()) return false;
            const double r = shot.bytes[at + (bgra ? 2 : 0)], g = shot.bytes[at + 1], b = shot.bytes[at + (bgra ? 0 : 2)];
            // When `f` stops the visit the result is still true, as false is kept for data that
            // ran out.
            if (!f(static_cast<float>((0.2126 * r + 0.7152 * g + 0.0722 * b) / 255.0))) return true;
        }
    }
    return true;
}

bool usable(const Shot& shot) { return !shot.bytes.empty() && shot.format != ShotFormat::Other; }

// The shot borrows the image's pixels and must not outlive it.
Shot shot_of(const renderer::image::Rgba8Image& image) { return Shot{image.width, image.height, ShotFormat::Rgba8, image.pixels}; }

void reset_taa(engine::World& w, engine::Entity cam) {
    const auto* v = w.get<visuals::CameraVisuals>(cam);
    if (!v || !v->taa) return;
    // Each shot is of its own frame alone: history blended in would carry the towers over.
    if (auto* reset = w.get_mut<visuals::TaaHistoryReset>(cam)) reset->now = true;
    else w.insert(cam, visuals::TaaHistoryReset{true});
}

// The callback captures just the flag and looks the resources up when it runs, so no pointer into
// the world is held until the shot arrives.
void request_shot(engine::World& w, bool reference) {
    w.init_resource<app::WindowImageRequests>().pending.push_back(
        [reference](engine::World& world, renderer::image::Rgba8Image image) {
            auto* c = world.get_resource_mut<Contrast>();
            if (!c) return;
            if (reference) {
                observe_reference(*c, shot_of(image));
            } else if (auto* counters = world.get_resource_mut<Counters>()) {
                observe_compare(*c, *counters, shot_of(image));
            }
        });
}

}  // namespace

std::optional<std::array<float, 4>> tower_rect(const client::weather::far::FarTower& t, const glm::mat4& vp) {
    const double min_x = std::min(t.x - t.base_radius, t.anvil_x - t.anvil_radius);
    const double max_x = std::max(t.x + t.base_radius, t.anvil_x + t.anvil_radius);
    const double min_z = std::min(t.z - t.base_radius, t.anvil_z - t.anvil_radius);
    const double max_z = std::max(t.z + t.base_radius, t.anvil_z + t.anvil_radius);
    // Starts inside out so that the first corner sets it. A tower wholly to the right, from 1.2 to
    // 1.5, ends as 1 to 1 after the clamp and is rejected as empty.
    std::array<float, 4> r{1.0f, 1.0f, -1.0f, -1.0f};
    for (int i = 0; i < 8; ++i) {
        // The bits of `i` pick the corner: bit 0 the x side, bit 1 top or foot, bit 2 the z side.
        const glm::vec4 corner(static_cast<float>(i & 1 ? max_x : min_x), i & 2 ? t.top : TOWER_FOOT_M,
                               static_cast<float>(i & 4 ? max_z : min_z), 1.0f);
        const glm::vec4 clip = vp * corner;
        const float nx = clip.x / clip.w, ny = clip.y / clip.w;
        // A corner with w at or below zero would land mirrored on screen, so one such corner
        // rejects the whole tower. The negated test also catches a NaN w.
        if (!(clip.w > 0.0f) || std::isnan(nx) || std::isnan(ny)) return std::nullopt;
        r = {std::min(r[0], nx), std::min(r[1], ny), std::max(r[2], nx), std::max(r[3], ny)};
    }
    for (float& v : r) v = std::clamp(v, -1.0f, 1.0f);
    if (!(r[0] < r[2]) || !(r[1] < r[3])) return std::nullopt;
    return r;
}

void observe_reference(Contrast& c, const Shot& shot) {
    // Cleared first so that a failed shot can't leave an earlier attempt's luma; the compare then
    // finds no pixel to match and adds nothing.
    c.reference.clear();
    if (!c.pending || !usable(shot)) return;
    if (!visit_luma(shot, c.rect, [&](float l) {
            c.reference.push_back(l);
            return true;
        }))
        c.reference.clear();
}

void observe_compare(Contrast& c, Counters& counters, const Shot& shot) {
    const bool was = c.pending;
    // Cleared before the checks, so an unusable second shot still ends the attempt and the next
    // one can start.
    c.pending = false;
    if (!was || !usable(shot)) return;
    double sum = 0.0;
    std::size_t k = 0;
    const bool whole = visit_luma(shot, c.rect, [&](float l) {
        if (k >= c.reference.size()) return false;
        sum += std::abs(l - c.reference[k]);
        ++k;
        return true;
    });
    // A shot with fewer pixels than the reference, or with none, adds nothing.
    if (!whole || k == 0 || k != c.reference.size()) return;
    // One mean per attempt, so a small rectangle weighs as much as a large one.
    counters.contrast_sum += sum / static_cast<double>(k);
    counters.contrast_count += 1;
}

void capture_storm_contrast(engine::World& w) {
    const auto cam = visuals::game_camera(w);
    auto* towers = w.get_resource_mut<client::weather::far::FarTowers>();
    auto* c = w.get_resource_mut<Contrast>();
    if (!cam || !towers || !c) return;
    if (c->capture_now) {
        c->capture_now = false;
        towers->tower_count = 0;
        towers->field_present = false;
        reset_taa(w, *cam);
        request_shot(w, false);
        return;
    }
    const auto* s = w.get_resource<autopilot::ScriptState>();
    // Under another script the time stays 0, short of the first attempt's 10 seconds.
    const float t = s && s->kind == autopilot::ScriptKind::Weatherwatch ? static_cast<float>(s->watch_tick) / 64.0f : 0.0f;
    const auto& faced = w.resource<Counters>().faced_storm;
    if (!(t <= LAST_ATTEMPT_S) || c->pending || t < ATTEMPT_EVERY_S * static_cast<float>(c->attempts) + FIRST_ATTEMPT_S || !faced) return;
    const std::size_t n = std::min<std::size_t>({towers->tower_count, towers->towers.size(), TOWERS_SEARCHED});
    const auto* tower = std::find_if(towers->towers.begin(), towers->towers.begin() + static_cast<std::ptrdiff_t>(n),
                                     [&](const client::weather::far::FarTower& f) { return f.id == *faced; });
    if (tower == towers->towers.begin() + static_cast<std::ptrdiff_t>(n)) return;
    const auto* transform = w.get<visuals::Transform>(*cam);
    const auto* lens = w.get<visuals::CameraVisuals>(*cam);
    if (!transform || !lens) return;
    // The aspect the renderer draws with: the window's last presented size.
    renderer::Projection projection = lens->projection;
    if (const auto* shown = w.get_resource<app::PresentedSize>(); shown && shown->width > 0 && shown->height > 0)
        projection = renderer::with_aspect(projection, static_cast<float>(shown->width) / static_cast<float>(shown->height));
    const glm::mat4 vp = renderer::projection_matrix(projection) *
                         renderer::view_matrix(renderer::CameraPose{transform->translation, transform->rotation});
    const auto rect = tower_rect(*tower, vp);
    if (!rect) return;
    // State changes only after the checks have passed, so a frame without a usable rectangle
    // spends no attempt and the next frame tries again.
    c->rect = *rect;
    ++c->attempts;
    c->pending = true;
    c->capture_now = true;
    reset_taa(w, *cam);
    request_shot(w, true);
}

}  // namespace client::watch::weatherwatch::contrast
