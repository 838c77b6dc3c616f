#include "client/scene_harness/fire_flicker.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "client/scene_harness/fire_measures.hpp"
#include "client/scene_harness/fire_sequences.hpp"
#include "client/scenes/kit/capture.hpp"
#include "platform/atomic_write.hpp"
#include "platform/fd.hpp"

namespace client::scene_harness {
namespace {

constexpr std::string_view SCENE = "fire-night-seq";
constexpr std::string_view FLICKER = "E251 flicker";
constexpr std::string_view SWAY = "E251 sway";
constexpr std::size_t MIN_GROUP_PIXELS = 50;
constexpr std::size_t MIN_ACTIVE_GROUPS = 2;
constexpr double MIN_SERIES_DEVIATION = 2.0 / 255.0;
constexpr double MIN_R_OWN = 0.5;
constexpr double MAX_R_OTHER = 0.3;
constexpr std::size_t MIN_PROBE_PIXELS = 50;
// The probe takes every other pixel of every other row: 50 of them stand for 200 of the image.
constexpr std::size_t PROBE_CROP_TEXT_PIXELS = 200;
constexpr double MIN_SWAY = 1.0 / 255.0;
constexpr double MIN_SWAY_OVER_ARM = 1.5;

glm::ivec3 region_of(glm::ivec3 c) { return {c.x >> 2, c.y >> 2, c.z >> 2}; }

struct GroupRecord {
    std::vector<double> flames, walls;
};

std::string trimmed(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return std::string(s);
}

// This run's sway into its side file; a line for anything that stops it.
std::optional<double> write_own_sway(CheckSink& sink, const FireSequence& sequence, const std::filesystem::path& own) {
    if (sequence.plan->probe_pixels.size() < MIN_PROBE_PIXELS) {
        report_check(sink, SWAY, {true, fmt::format("post-shadow crop under {} px", PROBE_CROP_TEXT_PIXELS)});
        return std::nullopt;
    }
    const double sway = probe_sway(sequence);
    if (const base::Status written = platform::atomic_write(own, sway_text(sway), platform::Durability::Fast); !written) {
        report_check(sink, SWAY, {true, fmt::format("{}: {}", own.string(), written.error().message)});
        return std::nullopt;
    }
    return sway;
}

void sway_check(const FireCheckContext& ctx, CheckSink& sink, const FireSequence& sequence) {
    if (ctx.switches[2] == 0) return;
    if (skipped_in_arm(ctx, sink, SWAY, "firesway")) return;
    const auto own = scene_file_path(ctx, "sway");
    const auto arm = scene_file_path(ctx, "sway", "firesway");
    if (!own || !arm) {
        report_capture_problem(sink, SWAY, CaptureMissing{"not a scene run"});
        return;
    }
    const auto sway = write_own_sway(sink, sequence, *own);
    if (!sway) return;
    const auto text = platform::read_file(*arm);
    if (!text) {
        report_capture_problem(sink, SWAY,
                               CaptureMissing{fmt::format("no {} ({})", arm->string(), "capture fire-night-seq with --disable firesway first")});
        return;
    }
    const std::string number = trimmed(*text);
    double arm_sway = 0.0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), arm_sway);
    if (ec != std::errc() || end != number.data() + number.size() || number.empty()) {
        report_check(sink, SWAY, {true, fmt::format("{}: not a number: '{}'", arm->string(), number)});
        return;
    }
    report_check(sink, SWAY, sway_outcome(*sway, arm_sway));
}

}  // namespace

bool owns_flicker_scene(std::string_view scene) { return scene == SCENE; }

std::optional<std::filesystem::path> scene_file_path(const FireCheckContext& ctx, std::string_view extension,
                                                     std::optional<std::string_view> arm) {
    if (!ctx.capture_path) return std::nullopt;
    return scenes::kit::preset_capture_path(*ctx.capture_path, fmt::format("{}.{}", ctx.scene, extension), arm);
}

CheckOutcome flicker_outcome(const FireSequence& sequence, std::span<const std::uint8_t> reference) {
    const SequencePlan& plan = *sequence.plan;
    const std::vector<double> ref = flame_reference_luma(plan, reference);
    std::vector<GroupRecord> records;
    for (std::size_t i = 0; i < plan.groups.size(); ++i) {
        const LitGroup& group = plan.groups[i];
        if (group.pixels.size() < MIN_GROUP_PIXELS) continue;
        std::vector<std::size_t> own;
        for (std::size_t j = 0; j < plan.flame_pixels.size(); ++j) {
            const std::uint16_t c = plan.flame_cell_index[j];
            if (c < plan.fire_cells.size() && region_of(plan.fire_cells[c]) == group.key) own.push_back(j);
        }
        GroupRecord record;
        double last = 0.0;
        for (const FrameSamples& frame : sequence.frames) {
            double sum = 0.0;
            std::size_t n = 0;
            for (const std::size_t j : own) {
                if (3 * j + 2 >= frame.rgb.size()) continue;
                const std::uint8_t* px = frame.rgb.data() + 3 * j;
                const double y = fire_luma(px);
                const int flame = flame_change_flag(px, y, ref[j]);
                sum += y * flame;
                n += static_cast<std::size_t>(flame);
            }
            // A frame without flames in the group keeps the group's last value.
            if (n > 0) last = sum / static_cast<double>(n);
            record.flames.push_back(last);
            record.walls.push_back(i < frame.group_luma.size() ? frame.group_luma[i] : 0.0);
        }
        records.push_back(std::move(record));
    }
    std::vector<const GroupRecord*> active;
    for (const GroupRecord& r : records) {
        if (!r.flames.empty() && !r.walls.empty() && series_deviation(r.flames) >= MIN_SERIES_DEVIATION &&
            series_deviation(r.walls) >= MIN_SERIES_DEVIATION)
            active.push_back(&r);
    }
    const std::size_t flat = records.size() - active.size();
    if (active.size() < MIN_ACTIVE_GROUPS)
        return {true, fmt::format("{} clusters ({} flat) < {}", active.size(), flat, MIN_ACTIVE_GROUPS)};
    bool failed = false;
    std::vector<std::string> entries;
    for (std::size_t k = 0; k < active.size(); ++k) {
        const double own = series_pearson(active[k]->flames, active[k]->walls).value_or(0.0);
        const double other = series_pearson(active[k]->flames, active[(k + 1) % active.size()]->walls).value_or(0.0);
        if (!(own >= MIN_R_OWN) || !(other <= MAX_R_OTHER)) failed = true;
        entries.push_back(fmt::format("{:.2f}/{:.2f}", own, other));
    }
    return {failed, fmt::format("r own/other wall per cluster [{}] (min {}, max {}; {} flat)", fmt::join(entries, ", "), MIN_R_OWN,
                                MAX_R_OTHER, flat)};
}

double probe_sway(const FireSequence& sequence) {
    const std::size_t probes = sequence.plan->probe_pixels.size();
    std::vector<double> level;
    level.reserve(sequence.frames.size());
    for (const FrameSamples& frame : sequence.frames) {
        double sum = 0.0;
        for (const float v : frame.probe_luma) sum += v;
        level.push_back(frame.probe_luma.empty() ? 0.0 : sum / static_cast<double>(frame.probe_luma.size()));
    }
    double deviations = 0.0;
    std::vector<double> v(sequence.frames.size());
    for (std::size_t p = 0; p < probes; ++p) {
        for (std::size_t f = 0; f < sequence.frames.size(); ++f) {
            const auto& luma = sequence.frames[f].probe_luma;
            v[f] = (p < luma.size() ? luma[p] : 0.0) / std::max(level[f], 1e-6);
        }
        deviations += series_deviation(v);
    }
    double mean_level = 0.0;
    for (const double m : level) mean_level += m;
    mean_level /= static_cast<double>(std::max<std::size_t>(level.size(), 1));
    return deviations / static_cast<double>(std::max<std::size_t>(probes, 1)) * mean_level;
}

std::string sway_text(double sway) {
    char buf[400];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, sway, std::chars_format::fixed);
    return ec == std::errc() ? std::string(buf, end) : std::string("nan");
}

CheckOutcome sway_outcome(double own, double arm) {
    return {!(own >= MIN_SWAY) || !(own >= MIN_SWAY_OVER_ARM * arm),
            fmt::format("post-shadow sway {:.3f}/255, firesway arm {:.3f}/255 (min {:.1f}/255 and {} x)", own * 255.0, arm * 255.0,
                        MIN_SWAY * 255.0, MIN_SWAY_OVER_ARM)};
}

void flicker_checks(const FireCheckContext& ctx, CheckSink& sink) {
    if (ctx.scene != SCENE) return;
    const auto sequence = take_fire_sequence(ctx.sequences);
    if (!sequence) {
        report_check(sink, FLICKER, {true, sequence.error()});
        return;
    }
    if (!skipped_in_arm(ctx, sink, FLICKER, "firefx")) {
        const CaptureLoad arm = load_capture(ctx, SCENE, "firefx");
        if (const auto* reference = loaded(arm)) {
            report_check(sink, FLICKER, flicker_outcome(**sequence, reference->pixels));
        } else {
            report_capture_problem(sink, FLICKER, arm);
        }
    }
    sway_check(ctx, sink, **sequence);
}

void flicker_arm_files(const FireCheckContext& ctx, CheckSink& sink) {
    if (ctx.scene != SCENE || ctx.switches[2] == 0) return;
    const auto own = scene_file_path(ctx, "sway");
    if (!own) return;
    const auto sequence = take_fire_sequence(ctx.sequences);
    if (!sequence) {
        report_check(sink, SWAY, {true, sequence.error()});
        return;
    }
    if (const auto sway = write_own_sway(sink, **sequence, *own))
        report_check(sink, SWAY, {false, fmt::format("post-shadow sway {:.3f}/255 written to {}", *sway * 255.0, own->string())});
}

}  // namespace client::scene_harness
