/*
 * Measures how dark the image is near block contacts compared with a little farther away, and
 * judges those ratios by fixed bounds and by two reference captures of the same view, the arms.
 * contact_checks drives it: rays sort the pixels into regions once, and the same classes then bin
 * the current image and both arms, so the ratios compare equal sets of pixels. contact_verdicts
 * turns the ratios and a count of darkened pixels into report entries. A run that itself produces
 * an arm is logged but not judged, as it has nothing to be compared with.
 */
#include "client/scene_harness/contact_checks.hpp"

#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "client/scene_harness/scene_camera.hpp"
#include "client/scenes/kit/capture.hpp"

namespace client::scene_harness {
namespace {

constexpr std::string_view SCENE = "contact";
constexpr std::string_view CONTACT_ARM = "contact", SHADOWS_ARM = "contactshadows";
constexpr float CAMERA_RAY_BLOCKS = 40.0f, SUN_RAY_BLOCKS = 16.0f;
constexpr double ARM_MARGIN = 0.05;

enum class Rule : std::uint8_t { AtMostWithArmMargin, AtMost, Logged, ArmFactor, AtLeast, AtMostWhileShadows };

// `a` is the bound or factor; `b` is read only by ArmFactor, as its factor on the low preset.
// RULES and CONTACT_RATIOS are matched by index, and a rule left out at the end would silently
// become AtMostWithArmMargin with a bound of 0.
struct RatioRule {
    Rule rule;
    double a = 0.0, b = 0.0;
};

// In the order of CONTACT_RATIOS.
constexpr std::array<RatioRule, CONTACT_RATIOS.size()> RULES{{
    {Rule::AtMostWithArmMargin, 0.8},
    {Rule::AtMostWithArmMargin, 0.8},
    {Rule::AtMostWithArmMargin, 0.85},
    {Rule::AtMost, 0.97},
    {Rule::Logged},
    {Rule::ArmFactor, 0.85, 0.85},
    {Rule::ArmFactor, 0.85, 0.88},
    {Rule::AtLeast, 0.9},
    {Rule::AtMostWhileShadows, 1.1},
}};

std::string three(std::optional<double> v) { return v ? fmt::format("{:.3f}", *v) : std::string("n/a"); }

// Writes the rule as the log line shows it. `factor` is the one already chosen for the preset and
// matters to ArmFactor alone.
std::string rule_text(const RatioRule& r, double factor) {
    switch (r.rule) {
        case Rule::AtMostWithArmMargin: return fmt::format("<= {}, <= {} arm - {}", r.a, CONTACT_ARM, ARM_MARGIN);
        case Rule::AtMost:
        case Rule::AtMostWhileShadows: return fmt::format("<= {}", r.a);
        case Rule::AtLeast: return fmt::format(">= {}", r.a);
        case Rule::ArmFactor: return fmt::format("<= {} x {} arm", factor, CONTACT_ARM);
        case Rule::Logged: return "logged";
    }
    return {};
}

// Weighs the stored bytes without converting them to linear light. The result runs from 0 to 1,
// the same scale as CONTACT_SHADOW_STEP.
double byte_luma(std::span<const std::uint8_t> px, std::size_t i) {
    return (0.2126 * px[4 * i] + 0.7152 * px[4 * i + 1] + 0.0722 * px[4 * i + 2]) / 255.0;
}

bool is_contact_arm_run(const std::optional<std::filesystem::path>& capture) {
    if (!capture) return false;
    const std::string file = fmt::format("{}.png", SCENE);
    for (const std::string_view word : {CONTACT_ARM, SHADOWS_ARM})
        if (is_arm_capture(*capture, file, word)) return true;
    return false;
}

// The preset is told by the folder the capture lies in: "out/low/contact.png" counts as low, and
// so does any other folder name that starts with "low".
bool low_preset(const std::optional<std::filesystem::path>& capture) {
    if (!capture) return false;
    const std::string folder = capture->parent_path().filename().string();
    return folder.size() >= 3 && folder.starts_with("low");
}

}  // namespace

// Gives one class per pixel, row by row from the first row, which is the order the image's pixels
// must have since both are later read with one index.
std::vector<std::uint8_t> contact_pixel_classes(const SceneView& view, const game::mirror::ClientWorld& world,
                                                glm::dvec3 sun) {
    std::vector<std::uint8_t> out;
    out.reserve(std::size_t{view.width} * view.height);
    LookBlockReader reader(world);
    // The sun rays start where the camera rays end, which is mostly much nearer than their reach.
    reader.keep_around(view.eye, CAMERA_RAY_BLOCKS);
    const glm::dvec3 eye = view.eye;
    // Handed to contact_region as a test of whether a point is cut off from the sun; blocks more
    // than 16 away along the sun ray do not count.
    const auto shaded = [&](glm::dvec3 q) { return look_ray_walk(reader, glm::vec3(q), glm::vec3(sun), SUN_RAY_BLOCKS).hit; };
    for (std::uint32_t r = 0; r < view.height; ++r) {
        for (std::uint32_t c = 0; c < view.width; ++c) {
            const glm::dvec3 dir = glm::normalize(scene_pixel_ray(view, c, r));
            const auto hit = look_ray_walk(reader, view.eye, glm::vec3(dir), CAMERA_RAY_BLOCKS);
            // The hit point is rebuilt in double from the eye and the distance, as the region
            // depends on where within the block face it falls. A ray that meets nothing within 40
            // blocks has no region.
            out.push_back(hit.hit ? contact_region(hit.cell, hit.normal, eye + static_cast<double>(hit.distance) * dir, shaded)
                                  : NO_REGION);
        }
    }
    return out;
}

RegionBins contact_region_bins(std::span<const std::uint8_t> classes, std::span<const std::uint8_t> pixels) {
    RegionBins bins{};
    // The shorter of the two sets the count, so an image of another size cannot be read past its
    // end.
    const std::size_t n = std::min(classes.size(), pixels.size() / 4);
    for (std::size_t i = 0; i < n; ++i) {
        // Skips pixels without a region and also keeps the index inside the bins.
        if (classes[i] >= REGION_COUNT) continue;
        bins[classes[i]].sum += pixel_luminance(pixels, i);
        ++bins[classes[i]].count;
    }
    return bins;
}

// Divides the mean luminance of the near band by that of the far one: means of 0.30 and 0.40 give
// 0.75, so a smaller ratio means a darker contact. An entry stays empty when either band has too
// few pixels or the far band is black.
ContactRatios contact_region_ratios(const RegionBins& bins) {
    ContactRatios out{};
    for (std::size_t k = 0; k < CONTACT_RATIOS.size(); ++k) {
        const RegionBin& near = bins[CONTACT_RATIOS[k].near];
        const RegionBin& far = bins[CONTACT_RATIOS[k].far];
        if (near.count < MIN_REGION_PX || far.count < MIN_REGION_PX) continue;
        const double far_mean = far.sum / static_cast<double>(far.count);
        if (!(far_mean > 0.0)) continue;
        out[k] = (near.sum / static_cast<double>(near.count)) / far_mean;
    }
    return out;
}

// Bins the arm with the current run's classes, which holds only if the arm was captured from the
// same view at the same size.
std::optional<ContactRatios> contact_arm_ratios(std::span<const std::uint8_t> classes,
                                                const std::optional<std::vector<std::uint8_t>>& arm) {
    if (!arm) return std::nullopt;
    return contact_region_ratios(contact_region_bins(classes, *arm));
}

// Has three outcomes: pixels, an empty optional when there is no arm to compare with, and an error
// when the file exists but cannot be loaded. Only the error ends the checks at once; the verdicts
// decide what an absent arm means.
std::expected<std::optional<std::vector<std::uint8_t>>, std::string> load_contact_arm(
    const std::optional<std::filesystem::path>& capture, bool is_arm_run, std::uint32_t width, std::uint32_t height,
    std::string_view arm) {
    if (!capture || is_arm_run) return std::nullopt;
    const auto path = scenes::kit::preset_capture_path(*capture, fmt::format("{}.png", SCENE), arm);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) || ec) return std::nullopt;
    auto image = scenes::kit::load_capture(path, {}, width, height);
    if (!image) return std::unexpected(std::move(image.error()));
    return std::move(image->pixels);
}

std::uint64_t contact_shadow_pixels(std::span<const std::uint8_t> classes, std::span<const std::uint8_t> pixels,
                                    std::span<const std::uint8_t> arm) {
    const std::size_t n = std::min({arm.size() / 4, pixels.size() / 4, classes.size()});
    std::uint64_t count = 0;
    // The difference is signed, so only pixels darker now than in the arm count, and those that
    // grew brighter do not. Pixels without a region are left out.
    for (std::size_t i = 0; i < n; ++i)
        if (classes[i] != NO_REGION && byte_luma(arm, i) - byte_luma(pixels, i) >= CONTACT_SHADOW_STEP) ++count;
    return count;
}

void contact_verdicts(const ContactMeasures& m, LookReport& report) {
    const ContactRatios& today = m.today;
    const auto& arm_a = m.contact_arm;
    const auto& arm_b = m.shadows_arm;
    const auto& shadow_px = m.shadow_px;
    const bool shadows = m.shadows, low = m.low, arm_run = m.arm_run;
    // A judged run without an arm the rules need fails: it compared nothing.
    const auto skip = [&](std::string_view name, std::string_view arm, std::string line) {
        const std::string reason = fmt::format("the {} arm is not captured", arm);
        report.failures.push_back(fmt::format("{} SKIPPED: {}", name, reason));
        report_check(report, std::move(line), LookSkipped{reason});
    };
    for (std::size_t k = 0; k < CONTACT_RATIOS.size(); ++k) {
        const std::string_view name = CONTACT_RATIOS[k].name;
        const RatioRule& rule = RULES[k];
        const std::optional<double> v = today[k];
        const std::optional<double> a = arm_a ? (*arm_a)[k] : std::nullopt;
        // On the low preset this is 0 for rules that set no `b`, which does no harm because only
        // ArmFactor reads it. An arm ratio of 0.80 gives a bound of 0.68 with factor 0.85 and
        // 0.704 with 0.88.
        const double factor = low ? rule.b : rule.a;
        std::string line = fmt::format("scene {}: E319 {} {} ({}) arms {} {} {} {}", SCENE, name, three(v),
                                       rule_text(rule, factor), CONTACT_ARM, three(a), SHADOWS_ARM,
                                       three(arm_b ? (*arm_b)[k] : std::nullopt));
        // The order of these early exits matters: a rule that does not apply and an arm run are
        // logged before a missing ratio can count as a failure.
        if (rule.rule == Rule::AtMostWhileShadows && !shadows) {
            report_check(report, line + " (n/a on this preset: no contact shadows)", std::nullopt);
            continue;
        }
        if (arm_run) {
            report_check(report, std::move(line), std::nullopt);
            continue;
        }
        // Applies to the Logged rule too: it has no bound, but its bands must still be large
        // enough to measure.
        if (!v) {
            report_check(report, std::move(line), LookFailed{fmt::format("{} n/a (a band under {} px)", name, MIN_REGION_PX)});
            continue;
        }
        const auto against_arm = [&](double bound) -> LookVerdict {
            // Reached when the arm was captured but its own bands gave no ratio. That is a failure
            // rather than a skip, and the 0.0 passed as the bound is then never compared.
            if (!a) return LookFailed{fmt::format("{} {:.3f} vs the {} arm n/a", name, *v, CONTACT_ARM)};
            if (*v > bound) return LookFailed{fmt::format("{} {:.3f} vs the {} arm {:.3f}", name, *v, CONTACT_ARM, *a)};
            return LookPassed{};
        };
        LookVerdict verdict = LookPassed{};
        switch (rule.rule) {
            case Rule::AtMostWithArmMargin:
                if (*v > rule.a) {
                    verdict = LookFailed{fmt::format("{} {:.3f} > {}", name, *v, rule.a)};
                } else if (!arm_a) {
                    skip(name, CONTACT_ARM, std::move(line));
                    continue;
                } else {
                    verdict = against_arm(a ? *a - ARM_MARGIN : 0.0);
                }
                break;
            case Rule::AtMost:
            case Rule::AtMostWhileShadows:
                if (*v > rule.a) verdict = LookFailed{fmt::format("{} {:.3f} > {}", name, *v, rule.a)};
                break;
            case Rule::AtLeast:
                if (*v < rule.a) verdict = LookFailed{fmt::format("{} {:.3f} < {}", name, *v, rule.a)};
                break;
            case Rule::ArmFactor:
                if (!arm_a) {
                    skip(name, CONTACT_ARM, std::move(line));
                    continue;
                }
                verdict = against_arm(a ? factor * *a : 0.0);
                break;
            case Rule::Logged: break;
        }
        report_check(report, std::move(line), std::move(verdict));
    }

    std::string line = fmt::format("scene {}: E319 contact_shadow_px {} (>= {} px {:.0f}/255 under the {} arm where contact shadows run)",
                                   SCENE, shadow_px ? fmt::format("{}", *shadow_px) : std::string("n/a"),
                                   MIN_CONTACT_SHADOW_PX, CONTACT_SHADOW_STEP * 255.0, SHADOWS_ARM);
    // Goes through the same order as the ratios: an arm run is only logged, a preset without
    // contact shadows does not apply, and a missing arm fails through skip. Only then is the count
    // judged.
    if (arm_run) {
        report_check(report, std::move(line), std::nullopt);
    } else if (!shadows) {
        report_check(report, line + " n/a on this preset: no contact shadows", std::nullopt);
    } else if (!shadow_px) {
        skip("contact_shadow_px", SHADOWS_ARM, std::move(line));
    } else if (*shadow_px >= MIN_CONTACT_SHADOW_PX) {
        report_check(report, std::move(line), LookPassed{});
    } else {
        report_check(report, std::move(line),
                     LookFailed{fmt::format("contact_shadow_px {} < {}", *shadow_px, MIN_CONTACT_SHADOW_PX)});
    }
}

std::optional<std::string> contact_checks(std::span<const std::uint8_t> pixels, const SceneView& view,
                                          const game::mirror::ClientWorld& world, LookReport& report) {
    const glm::dvec3 sun = scene_sun_direction(view.sun_azimuth_deg, view.sun_elevation_deg);
    const auto classes = contact_pixel_classes(view, world, sun);
    const RegionBins bins = contact_region_bins(classes, pixels);
    std::array<std::uint64_t, REGION_COUNT> counts{};
    for (std::size_t k = 0; k < REGION_COUNT; ++k) counts[k] = bins[k].count;
    // Logged before anything can return early, so the band sizes are there to explain a ratio that
    // comes out as n/a.
    add_look_line(report, LookLevel::Info, fmt::format("scene {}: E319 band pixels [{}]", SCENE, fmt::join(counts, ", ")));
    const ContactRatios today = contact_region_ratios(bins);

    const bool arm_run = is_contact_arm_run(view.capture);
    // Unset is not the same as off: off relaxes the rules, while unset means the setting was never
    // learned, so the run fails instead of guessing.
    if (!view.contact_shadows) return fmt::format("E319 {}: no scene camera seen", SCENE);
    const bool shadows = *view.contact_shadows;
    const bool low = low_preset(view.capture);
    add_look_line(report, LookLevel::Info, fmt::format("scene {}: E319 contact shadows {}", SCENE, shadows ? "on" : "off"));

    auto contact_arm = load_contact_arm(view.capture, arm_run, view.width, view.height, CONTACT_ARM);
    if (!contact_arm) return std::move(contact_arm.error());
    auto shadows_arm = load_contact_arm(view.capture, arm_run, view.width, view.height, SHADOWS_ARM);
    if (!shadows_arm) return std::move(shadows_arm.error());

    std::optional<std::uint64_t> shadow_px;
    if (*shadows_arm) shadow_px = contact_shadow_pixels(classes, pixels, **shadows_arm);
    const auto arm_a = contact_arm_ratios(classes, *contact_arm);
    const auto arm_b = contact_arm_ratios(classes, *shadows_arm);
    // Both images can be released here because the ratios and the pixel count have already been
    // taken from them.
    shadows_arm->reset();
    contact_arm->reset();

    // The values follow the field order of ContactMeasures. The last three are all bools, so
    // swapping them would still compile and change the verdicts.
    contact_verdicts({today, arm_a, arm_b, shadow_px, shadows, low, arm_run}, report);
    // Looks at the whole report, so a failure that was already in it on entry also fails this
    // check.
    if (report.failures.empty()) return std::nullopt;
    return fmt::format("E319 {}: {}", SCENE, fmt::join(report.failures, "; "));
}

}  // namespace client::scene_harness
