/*
 * Turns the command line of a cloud survey into a plan, runs the survey and leaves its report on
 * disk. run_cloud_survey_mode calls plan_cloud_survey first, so a refused option ends the mode
 * before any work starts. It then asks whether the output path can be written, runs the survey,
 * writes the report and last prints a summary read back from the report's JSON value.
 */
#include "client/clouds/survey_mode.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "base/json/writer.hpp"
#include "platform/atomic_write.hpp"

namespace client::clouds {

namespace {

constexpr std::uint32_t MAX_SEEDS = 1000;
constexpr double MAX_DAYS = 30.0;

// A decimal with an optional leading "+".
std::optional<std::uint32_t> parse_u32(std::string_view text) {
    // from_chars takes no plus sign itself, so one is dropped here; a second one is still refused.
    if (text.starts_with('+')) text.remove_prefix(1);
    std::uint32_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The whole text must be digits that fit 32 bits: "12x" stops early, "4294967296" is out of
    // range, and an empty text or a lone "+" yields no number.
    if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return v;
}

std::string compact(const base::json::Value& v) { return base::json::to_json_text(v, base::json::Style{false, false, true}); }

}  // namespace

std::expected<SurveyPlan, std::string> plan_cloud_survey(const game::cli::ParsedArgs& args) {
    using Refusal = std::unexpected<std::string>;
    SurveyPlan plan;
    auto seeds = game::cli::option_string(args, "seeds");
    if (!seeds) return Refusal(seeds.error());
    auto cloud_seed = game::cli::option_u32(args, "cloud-seed");
    if (!cloud_seed) return Refusal(cloud_seed.error());
    auto spawn_seed = game::cli::option_u64(args, "spawn-seed");
    if (!spawn_seed) return Refusal(spawn_seed.error());
    auto days = game::cli::option_f64(args, "days");
    if (!days) return Refusal(days.error());
    auto churn = game::cli::option_f64(args, "cloud-churn");
    if (!churn) return Refusal(churn.error());

    const bool one_pair = cloud_seed->has_value() && spawn_seed->has_value();
    // The first test refuses both forms at once and neither of them; the second refuses half a
    // pair, such as --cloud-seed without --spawn-seed.
    if (seeds->has_value() == (cloud_seed->has_value() || spawn_seed->has_value()) || (!seeds->has_value() && !one_pair))
        return Refusal("--cloud-survey takes --seeds A..B or --cloud-seed N --spawn-seed W");
    if (seeds->has_value()) {
        const std::string& text = **seeds;
        const std::size_t dots = text.find("..");
        const std::string_view whole = text;
        // A text without ".." is a single seed: "7" gives a = b = 7 and one run.
        const auto a = parse_u32(dots == std::string::npos ? whole : whole.substr(0, dots));
        const auto b = dots == std::string::npos ? a : parse_u32(whole.substr(dots + 2));
        // A <= B is tested before the subtraction, which is unsigned and would wrap. "0..999" has
        // a difference of 999 and passes with 1000 seeds.
        if (!a || !b || *a > *b || *b - *a > MAX_SEEDS - 1)
            return Refusal(fmt::format("--seeds {}: expected A..B (A <= B, at most {} seeds) or N", text, MAX_SEEDS));
        // The counter is 64 bits wide so that a range ending at 4294967295 can step past its end;
        // 32 bits would wrap to 0 and never stop. Each number serves as both seeds of its run.
        for (std::uint64_t s = *a; s <= *b; ++s)
            plan.settings.runs.push_back({static_cast<std::uint32_t>(s), s});
    } else {
        plan.settings.runs.push_back({**cloud_seed, **spawn_seed});
    }

    const double d = days->value_or(3.0);
    const double c = churn->value_or(1.0);
    // Written as negated ranges so that NaN, which fails these comparisons, is refused too.
    if (!(d > 0.0 && d <= MAX_DAYS) || !(std::isfinite(c) && c >= 0.0))
        return Refusal(fmt::format("--days {} --cloud-churn {}: expected days in (0, {}], churn >= 0", d, c, MAX_DAYS));
    plan.settings.days = d;
    plan.settings.sampling.churn = c;
    plan.settings.sampling.lock_cells = game::cli::flag_value(args, "lock-cells");
    plan.settings.sampling.blocky = game::cli::find_option(args, "cloud-style") == std::optional<std::string>("blocky");

    const auto out = game::cli::find_option(args, "out");
    // An empty path names no file: refused here, not after the whole survey has run.
    if (!out || out->empty()) return Refusal("--cloud-survey needs --out PATH");
    plan.out = *out;
    return plan;
}

int run_cloud_survey_mode(const game::cli::ParsedArgs& args) {
    auto plan = plan_cloud_survey(args);
    if (!plan) {
        const game::cli::ExitOutput o = game::cli::exit_output(game::cli::ExitKind::Error, plan.error());
        std::fputs(o.err.c_str(), stderr);
        return o.status;
    }
    const auto cannot_write = [&](std::string_view reason) {
        std::fputs(fmt::format("cloud survey: cannot write {}: {}\n", plan->out, reason).c_str(), stderr);
        return 2;
    };
    // Asked before the run, which may take hours for a range of seeds: a place the write cannot
    // take would otherwise lose the whole run at its end.
    if (const auto refusal = platform::output_path_refusal(plan->out).or_else([&] {
            // Asked when the path itself draws no refusal, so the first reason found is the one
            // printed.
            return platform::unwritable_place_refusal(plan->out);
        }))
        return cannot_write(*refusal);
    auto report = run_cloud_survey(plan->settings);
    if (!report) {
        std::fputs(fmt::format("{}\n", report.error().message).c_str(), stderr);
        return 1;
    }
    // Whole or not at all: a reader never sees half a report.
    if (base::Status written = platform::atomic_write(plan->out, survey_report_text(*report), platform::Durability::Fast);
        !written)
        return cannot_write(written.error().message);
    std::string lines;
    // A key that a seed's entry lacks prints as null, and a report without a seeds array gives
    // just the last line.
    if (const auto* seeds = report->find("seeds"); seeds && seeds->as_array()) {
        for (const auto& s : *seeds->as_array()) {
            const auto field = [&](std::string_view key) {
                const auto* v = s.find(key);
                return v ? compact(*v) : std::string("null");
            };
            lines += fmt::format("cloud seed {} at world seed {}: start_fair_s={} start_clear_s={}\n", field("cloud_seed"),
                                 field("spawn_seed"), field("start_fair_s"), field("start_clear_s"));
        }
    }
    const auto* pass = report->find("pass");
    const auto* fails = report->find("fails");
    lines += fmt::format("cloud survey: wrote {}, pass={} fails={}\n", plan->out, pass ? compact(*pass) : "null",
                         fails ? compact(*fails) : "[]");
    std::fputs(lines.c_str(), stdout);
    std::fflush(stdout);
    return 0;
}

}  // namespace client::clouds
