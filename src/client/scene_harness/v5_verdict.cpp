/*
 * Judges one captured spot scene and writes a JSON report beside the image. Other scenes leave at
 * once; a spot scene passes one report object and one failure list through the surface, cave
 * light, light page and flower checks in that order. The order matters because the flower check
 * reads a hit count that must already be in the report. Failures are gathered instead of returned
 * at once, so a failing scene still gets its report and the returned text joins them.
 */
#include "client/scene_harness/v5_verdict.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "client/scene_harness/light_page_slot.hpp"
#include "client/scene_harness/table.hpp"
#include "client/scene_harness/v5_caves.hpp"
#include "platform/atomic_write.hpp"

namespace client::scene_harness {
namespace {

// Works on 0 to 255 channels by hue. Pink (200, 40, 120) has chroma 160, above 0.45 * 200 = 90,
// and hue 60 * (40 - 120) / 160 = -30, wrapped to 330, so it counts.
bool is_flower(float r, float g, float b) {
    const float hi = std::max({r, g, b});
    const float lo = std::min({r, g, b});
    const float chroma = hi - lo;
    // Also rejects greys, whose chroma is 0, so the hue divisions below cannot divide by zero.
    if (hi < 40.0f || chroma < 0.45f * hi) return false;
    float hue;
    if (hi == r) {
        hue = std::fmod(60.0f * (g - b) / chroma, 360.0f);
        // std::fmod keeps the sign of its argument, so the negative half of the red sector, -60 to
        // 0, has to be moved to 300 to 360.
        if (hue < 0.0f) hue += 360.0f;
    } else if (hi == g) {
        hue = 60.0f * ((b - r) / chroma + 2.0f);
    } else {
        hue = 60.0f * ((r - g) / chroma + 4.0f);
    }
    return hue < 12.0f || hue >= 255.0f;
}

// The counters are reported for every spot scene, but a limit applies to the cavern alone;
// elsewhere missing counters are just written as n/a.
void light_pages(const SpotCapture& in, base::json::Value& report, std::vector<std::string>& failures,
                 std::vector<std::string>& info) {
    const std::optional<LightPagePair> stats = read_light_page_stats();
    base::json::Value light = base::json::Value::object();
    if (stats) {
        light.set("pages_denied", stats->denied);
        light.set("pages_peak", stats->peak);
        info.push_back(fmt::format("scene {}: light.pages_denied {} light.pages_peak {}", in.scene, stats->denied, stats->peak));
    } else {
        light.set("pages_denied", "n/a");
        light.set("pages_peak", "n/a");
    }
    report.set("light", std::move(light));
    if (in.scene != "v5-cavern-glow") return;
    if (!stats) {
        failures.emplace_back("no block light");
        return;
    }
    if (stats->denied > 0) failures.push_back(fmt::format("light.pages_denied {} > 0", stats->denied));
    if (stats->peak > CAVERN_PAGES_PEAK_MAX)
        failures.push_back(fmt::format("light.pages_peak {} > {}", stats->peak, CAVERN_PAGES_PEAK_MAX));
}

void flower_check(const SpotCapture& in, base::json::Value& report, std::vector<std::string>& failures,
                  std::vector<std::string>& info) {
    const base::json::Value* hits_value = report.at_pointer("/shares/v5/hits");
    // A missing or unreadable count becomes 0, and the divisor below is then raised to 1, so the
    // share equals the raw pixel count. With 10000 hits, 20 flower pixels are the least that pass.
    const std::uint64_t hits = hits_value ? hits_value->as_u64().value_or(0) : 0;
    const std::uint64_t count = flower_pixels(in.pixels, in.width, in.height);
    const double share = static_cast<double>(count) / static_cast<double>(std::max<std::uint64_t>(hits, 1));
    const bool ok = !(share < FLOWER_SHARE_MIN);
    info.push_back(fmt::format("scene {}: flower pixels {} of {} hits {:.4f} (>= {}) {}", in.scene, count, hits, share,
                               FLOWER_SHARE_MIN, ok ? "ok" : "FAIL"));
    base::json::Value flowers = base::json::Value::object();
    flowers.set("pixels", count);
    flowers.set("hits", hits);
    flowers.set("share", std::isfinite(share) ? base::json::Value(share) : base::json::Value(nullptr));
    flowers.set("min", FLOWER_SHARE_MIN);
    report.set("flowers", std::move(flowers));
    if (share < FLOWER_SHARE_MIN) failures.push_back(fmt::format("flower pixels {:.4f} < {}", share, FLOWER_SHARE_MIN));
}

}  // namespace

std::uint64_t flower_pixels(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height) {
    std::uint64_t count = 0;
    for (std::uint32_t j = 0; j < height / 2; ++j) {
        for (std::uint32_t i = 0; i < width / 2; ++i) {
            // Widened to std::size_t before the multiplication so large images do not wrap. At
            // width 8, j = 1 and i = 3 give row 2, column 6, byte (16 + 6) * 4 = 88.
            const std::size_t at = (std::size_t{2 * j} * width + 2 * i) * 4;
            // A buffer shorter than width * height * 4 loses the pixels past its end instead of
            // being read out of bounds.
            if (at + 2 >= pixels.size()) continue;
            count += is_flower(pixels[at], pixels[at + 1], pixels[at + 2]) ? 1 : 0;
        }
    }
    return count;
}

std::optional<std::string> v5_spot_checks(const SpotCapture& capture, std::vector<std::string>& info) {
    return v5_spot_checks(capture, ViewSource(cast_surface_views), info);
}

std::optional<std::string> v5_spot_checks(const SpotCapture& in, const ViewSource& views, std::vector<std::string>& info) {
    if (!scene_is_v5_spot(in.scene)) return std::nullopt;
    base::json::Value report = base::json::Value::object();
    report.set("scene", in.scene);
    report.set("worldgen", "terrain-v5");
    report.set("seed", SURFACE_SEED);
    std::vector<std::string> failures;

    std::vector<std::string> found = surface_view_checks(in.scene, CaptureCamera{in.camera.rotation, in.camera.translation},
                                                         in.width, in.height, report, info, views);
    failures.insert(failures.end(), found.begin(), found.end());
    if (is_v5_cave_scene(in.scene)) {
        if (in.world == nullptr) {
            failures.emplace_back("cave light: no scene world");
        } else {
            CaveLightOutcome caves = v5_cave_light_checks(in.scene, in.pixels, in.width, in.height, in.camera, *in.world, report);
            info.insert(info.end(), caves.info.begin(), caves.info.end());
            failures.insert(failures.end(), caves.failures.begin(), caves.failures.end());
        }
    }
    light_pages(in, report, failures, info);
    if (in.scene == "v5-woodland") flower_check(in, report, failures, info);

    std::filesystem::path path = in.path;
    path.replace_extension("json");
    // A write error returns before the failure list is read, so the check failures are missing
    // from the text in that case.
    if (const base::Status written = platform::atomic_write(path, sorted_report_text(report), platform::Durability::Fast);
        !written)
        return fmt::format("{}: {}", path.string(), written.error().message);
    if (failures.empty()) return std::nullopt;
    return fmt::format("{}: {}", in.scene, fmt::join(failures, "; "));
}

}  // namespace client::scene_harness
