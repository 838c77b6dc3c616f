/*
 * Runs the fire check families over one capture and turns what they find into a single failure
 * text. run_fire_families walks a table of families, skips those that do not own the scene, and
 * hands the rest one shared CheckSink. The families report into it through report_check and
 * report_capture_problem, which log each line at once and also store it, failures going into a
 * second list. That list alone decides the result, so a warning fails a run only because its text
 * is added there too.
 */
#include "client/scene_harness/fire_checks.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "client/scene_harness/fire_blast.hpp"
#include "client/scene_harness/fire_char.hpp"
#include "client/scene_harness/fire_embers.hpp"
#include "client/scene_harness/fire_far.hpp"
#include "client/scene_harness/fire_flames.hpp"
#include "client/scene_harness/fire_flicker.hpp"
#include "client/scene_harness/fire_magma.hpp"
#include "client/scene_harness/fire_shimmer.hpp"
#include "client/scene_harness/fire_smoke.hpp"
#include "client/scene_harness/fire_torch.hpp"
#include "client/scenes/kit/capture.hpp"
#include "engine/log.hpp"

namespace client::scene_harness {
namespace {

constexpr std::string_view LOG = "client::scenes::fire::checks";

void add_line(CheckSink& sink, LineLevel level, std::string text) {
    switch (level) {
        case LineLevel::Info: engine::log::info(LOG, "{}", text); break;
        case LineLevel::Warning: engine::log::warn(LOG, "{}", text); break;
        case LineLevel::Error: engine::log::error(LOG, "{}", text); break;
    }
    // The move comes last because the switch above still reads the text.
    sink.lines.push_back({level, std::move(text)});
}

// The table's order is the order of the lines in a log and of the texts in the joined failure.
constexpr FireFamily FAMILIES[] = {
    {"flames", owns_flame_scene, flame_checks},
    {"smoke", owns_smoke_scene, smoke_checks},
    {"embers", owns_ember_scene, ember_checks},
    {"shimmer", owns_shimmer_scene, shimmer_checks},
    {"flicker", owns_flicker_scene, flicker_checks, flicker_arm_files},
    {"char", owns_char_scene, char_and_ash_checks},
    {"torch", owns_torch_scene, torch_checks},
    {"blast", owns_blast_scene, blast_checks},
    {"magma", owns_magma_scene, magma_checks},
    {"far fires", owns_far_fire_scene, far_fire_checks},
    {"glow", owns_glow_scene, glow_checks},
};

}  // namespace

CheckOutcome at_least(std::string_view what, double value, double bound) {
    // The comparison uses the unrounded value while the text shows four decimals: 3.99996 against
    // 4.0 fails, yet prints "4.0000 (min 4.0000)".
    return {!(value >= bound), fmt::format("{} {:.4f} (min {:.4f})", what, value, bound)};
}

CheckOutcome at_most(std::string_view what, double value, double bound) {
    return {!(value <= bound), fmt::format("{} {:.4f} (max {:.4f})", what, value, bound)};
}

CheckOutcome within(std::string_view what, double value, double lo, double hi) {
    // Both ends count as inside, and a range with lo above hi fails every value.
    return {!(lo <= value && value <= hi), fmt::format("{} {:.4f} (in {:.4f}..={:.4f})", what, value, lo, hi)};
}

CaptureLoad load_capture(const FireCheckContext& ctx, std::string_view name, std::optional<std::string_view> arm) {
    if (!ctx.capture_path) return CaptureMissing{"not a scene run"};
    const std::filesystem::path path = scenes::kit::preset_capture_path(*ctx.capture_path, fmt::format("{}.png", name), arm);
    std::error_code ec;
    // The error_code overload does not throw; a path that cannot be queried is treated like one
    // that is not there.
    if (!std::filesystem::exists(path, ec) || ec) {
        const std::string with = arm ? fmt::format(" with --disable {}", *arm) : std::string();
        return CaptureMissing{fmt::format("no {} (capture {}{} into it first)", path.string(), name, with)};
    }
    // From here the file exists, so a load error becomes CaptureFailed and is reported as FAILED,
    // not SKIPPED.
    auto image = scenes::kit::load_capture(path, {}, ctx.width, ctx.height);
    if (!image) return CaptureFailed{std::move(image.error())};
    return std::move(*image);
}

void report_check(CheckSink& sink, std::string_view label, const CheckOutcome& outcome) {
    if (!outcome.failed) {
        add_line(sink, LineLevel::Info, fmt::format("scene {}: {} {}", sink.scene, label, outcome.text));
        return;
    }
    add_line(sink, LineLevel::Error, fmt::format("scene {}: {} FAILED {}", sink.scene, label, outcome.text));
    // The scene is left out here because run_fire_families puts it once in front of the joined
    // texts.
    sink.failures.push_back(fmt::format("{} {}", label, outcome.text));
}

// A load that holds a picture matches neither branch and adds nothing.
void report_capture_problem(CheckSink& sink, std::string_view label, const CaptureLoad& load) {
    if (const auto* failed = std::get_if<CaptureFailed>(&load)) {
        report_check(sink, label, {true, failed->reason});
    } else if (const auto* missing = std::get_if<CaptureMissing>(&load)) {
        add_line(sink, LineLevel::Warning, fmt::format("scene {}: {} SKIPPED: {}", sink.scene, label, missing->reason));
        sink.failures.push_back(fmt::format("{} SKIPPED: {}", label, missing->reason));
    }
}

bool skipped_in_arm(const FireCheckContext& ctx, CheckSink& sink, std::string_view label, std::string_view word) {
    if (std::find(ctx.disabled.begin(), ctx.disabled.end(), word) == ctx.disabled.end()) return false;
    report_capture_problem(sink, label, CaptureMissing{fmt::format("this run is a --disable {} arm", word)});
    return true;
}

void measure_against_firefx_and_smoke(const FireCheckContext& ctx, CheckSink& sink, std::string_view label,
                                      const ArmMeasures& measures) {
    // This stands before the loads, since an arm's own run would find its own picture there. With
    // both words disabled only firefx gets a SKIPPED line, as the || stops at the first.
    if (skipped_in_arm(ctx, sink, label, "firefx") || skipped_in_arm(ctx, sink, label, "smoke")) return;
    const CaptureLoad firefx = load_capture(ctx, ctx.scene, "firefx");
    const CaptureLoad off = load_capture(ctx, ctx.scene, "smoke");
    // Stops at the first unusable arm, so two missing arms give one line, the one for firefx.
    for (const CaptureLoad* load : {&firefx, &off}) {
        if (loaded(*load) == nullptr) {
            report_capture_problem(sink, label, *load);
            return;
        }
    }
    // The spans point into the two local loads, so `measures` must not keep them after it returns.
    measures(ctx, sink, loaded(firefx)->pixels, loaded(off)->pixels);
}

std::span<const FireFamily> fire_families() { return FAMILIES; }

std::optional<std::string_view> arm_of_run(const FireCheckContext& ctx) {
    if (!ctx.capture_path) return std::nullopt;
    const std::filesystem::path& capture = *ctx.capture_path;
    for (const std::string_view word : ctx.disabled) {
        // Rebuilds the path this word's arm would give the same file name and compares it whole. A
        // disabled word alone therefore does not make an arm run, and of several words the first
        // that matches wins.
        if (scenes::kit::preset_capture_path(capture, capture.filename().string(), word) == capture) return word;
    }
    return std::nullopt;
}

std::optional<std::string> run_fire_families(const FireCheckContext& ctx, std::span<const FireFamily> families,
                                             std::vector<std::string>& judged_by, CheckSink* keep) {
    CheckSink sink;
    sink.scene = std::string(ctx.scene);
    const auto arm = arm_of_run(ctx);
    for (const FireFamily& family : families) {
        if (!family.owns(ctx.scene)) continue;
        if (arm) {
            add_line(sink, LineLevel::Info, fmt::format("scene {}: {} not judged: this run is a --disable {} arm", sink.scene,
                                                        family.name, *arm));
            // Its lines are logged; what it finds fails nothing.
            if (family.arm_files != nullptr) {
                // A separate sink lets the failures be dropped with it, while the lines are moved
                // over below without being logged a second time.
                CheckSink unjudged;
                unjudged.scene = sink.scene;
                family.arm_files(ctx, unjudged);
                for (CheckLine& line : unjudged.lines) sink.lines.push_back(std::move(line));
            }
            continue;
        }
        // Named before it runs, so a family whose checks fail is still listed.
        judged_by.emplace_back(family.name);
        family.run(ctx, sink);
    }
    std::optional<std::string> failure;
    // Joined before the sink is moved out below. For scene "s" with failures "a 1" and "b 2" the
    // text is "s: a 1; b 2". A scene no family owns also returns no text, and only an unchanged
    // `judged_by` tells it from a pass.
    if (!sink.failures.empty()) failure = fmt::format("{}: {}", ctx.scene, fmt::join(sink.failures, "; "));
    if (keep != nullptr) *keep = std::move(sink);
    return failure;
}

}  // namespace client::scene_harness
