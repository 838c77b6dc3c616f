/*
 * Measures how a cloud field behaves over a span of time and turns the figures into a JSON report
 * with pass or fail checks. run_cloud_survey spreads the runs over threads; each goes through
 * survey_seed, which builds the maps of a cloud seed, derives figures from a series of coverage
 * samples and correlates the cover at points around the spawn. The reports are then reduced to
 * field-by-field medians, and both the single reports and the medians are checked. Among the
 * waits, infinity stands for an event that does not occur; NaN marks a correlation or median that
 * cannot be formed.
 */
#include "client/clouds/survey.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <exception>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "base/json/writer.hpp"
#include "platform/cpu.hpp"
#include "voxel_core/worldgen/spawn.hpp"

namespace client::clouds {

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::size_t CHANGE_WINDOW = 120;  // steps: 1200 s
constexpr std::size_t HOUR = 360;           // steps
// 31 samples enclose 30 steps of 10 s.
constexpr std::size_t START_RUN = 31;       // samples: 300 s

// Maps a double to an integer whose order is the IEEE total order. For a negative number the
// shifts give a mask of 63 ones, which flips all bits but the sign, so that -2 sorts below -1; a
// positive number is left alone. -0.0 becomes -1 and sorts just below +0.0, which is 0. NaNs get a
// fixed place too, beyond the infinity of their own sign, which a plain < could not give
// std::sort.
std::int64_t total_order_key(double d) {
    const auto bits = std::bit_cast<std::int64_t>(d);
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

struct Pearson {
    std::vector<std::pair<double, double>> pairs;

    void add(double a, double b) { pairs.emplace_back(a, b); }
    // Two passes, the means first and then the sums around them. When the deviations of one side
    // are all 0 the quotient is 0 / 0, which is NaN.
    double value() const {
        if (pairs.empty()) return NaN;
        double ma = 0.0, mb = 0.0;
        for (const auto& [a, b] : pairs) {
            ma += a;
            mb += b;
        }
        ma /= static_cast<double>(pairs.size());
        mb /= static_cast<double>(pairs.size());
        double num = 0.0, da = 0.0, db = 0.0;
        for (const auto& [a, b] : pairs) {
            num += (a - ma) * (b - mb);
            da += (a - ma) * (a - ma);
            db += (b - mb) * (b - mb);
        }
        return num / std::sqrt(da * db);
    }
};

base::json::Value sorted(base::json::Object o) {
    std::sort(o.begin(), o.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return base::json::Value(std::move(o));
}

// The first wait, in s, from `from` to a step whose coverage passes, +inf when none does.
template <class Pass>
double wait_from(const std::vector<float>& s, std::size_t from, Pass pass) {
    // The search runs to the end of the series, past the surveyed steps into its tail. A pass at
    // `from` itself gives a wait of 0.
    for (std::size_t j = 0; from + j < s.size(); ++j)
        if (pass(s[from + j])) return SURVEY_STEP_S * static_cast<double>(j);
    return INF;
}

template <class Pass>
double first_run(const std::vector<float>& s, std::size_t count, Pass pass) {
    // A run must begin within the first `count` samples but may end in the tail behind them. One
    // that would reach past the series does not count.
    for (std::size_t i = 0; i < count; ++i) {
        bool all = i + START_RUN <= s.size();
        for (std::size_t k = 0; all && k < START_RUN; ++k) all = pass(s[i + k]);
        if (all) return SURVEY_STEP_S * static_cast<double>(i);
    }
    return INF;
}

// Both bounds are included. A coverage of 0.75 is neither in range nor overcast.
bool in_range(float v) { return v >= 0.2f && v <= 0.7f; }
bool overcast(float v) { return v >= 0.8f; }

}  // namespace

// The world's z travels in the vector's y, so users of the result read `spawn.y` as z.
glm::dvec2 world_spawn(std::uint64_t world_seed) {
    const auto p = voxel_core::worldgen::find_spawn_point(world_seed, voxel_core::worldgen::WorldgenKind::TerrainV5);
    return {p.x, p.z};
}

// Takes a copy because it sorts. The values 1, 2, 3, 4 give (2 + 3) * 0.5 = 2.5. Infinite waits
// sort last, so the median is infinite once one of them reaches the middle.
double median_of(std::vector<double> values) {
    if (values.empty()) return NaN;
    std::sort(values.begin(), values.end(), [](double a, double b) { return total_order_key(a) < total_order_key(b); });
    const std::size_t n = values.size();
    if (n % 2 == 1) return values[n / 2];
    return (values[n / 2 - 1] + values[n / 2]) * 0.5;
}

double survey_ring(const CloudMaps& maps, std::span<const glm::dvec3> points, double t, double lag, CoverSampling s) {
    const glm::dvec2 rate = fine_drift_rate(cloud_wind(maps.seed));
    // How far the fine drift carries a point during the lag. Moving the second sample along with
    // it leaves the change of the clouds' shape in the correlation, not their travel.
    const double dx = rate.x * (t + lag) - rate.x * t;
    const double dz = rate.y * (t + lag) - rate.y * t;
    Pearson r;
    r.pairs.reserve(points.size());
    for (const glm::dvec3& p : points) {
        const float a = cover_at(maps, t, p, s);
        const float b = cover_at(maps, t + lag, {p.x + dx, p.y, p.z + dz}, s);
        // Points clear at both times are left out, as they would count as agreement and hide
        // changes in the clouds themselves.
        if (a > 0.0f || b > 0.0f) r.add(a, b);
    }
    return r.value();
}

std::uint64_t survey_steps(double span_s) {
    const double n = std::round(span_s / SURVEY_STEP_S);
    // Written as a negation so that NaN is caught along with zero and negative counts. A span of 4
    // s rounds to 0 steps, and one of 10800 s gives 1080.
    if (!(n > 0.0)) return 0;
    // The bound is 2^64, the first value that does not fit; converting it would be undefined.
    if (n >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(n);
}

SeedReport survey_seed(const SurveySettings& settings, std::uint64_t world_seed, double span_s, std::uint32_t cloud_seed) {
    return survey_seed(settings, world_seed, span_s, cloud_seed, world_spawn(world_seed));
}

SeedReport survey_seed(const SurveySettings& settings, std::uint64_t world_seed, double span_s, std::uint32_t cloud_seed,
                       glm::dvec2 spawn) {
    SeedReport r;
    r.cloud_seed = cloud_seed;
    r.spawn_seed = world_seed;
    r.spawn_x = spawn.x;
    r.spawn_z = spawn.y;
    const CloudMaps maps = build_cloud_maps(cloud_seed);
    const float c = maps.coverage();
    const std::uint64_t n = survey_steps(span_s);
    // At least one sample, so that the shares below never divide by 0. The series gets a tail of
    // at least 121 samples behind these, which lets the look-ahead index it without a bounds
    // check.
    const std::size_t count = static_cast<std::size_t>(std::max<std::uint64_t>(n, 1));
    // The coverage seen at the spawn is the seed's own at every step.
    const std::vector<float> s(count + std::max<std::size_t>(static_cast<std::size_t>(n), CHANGE_WINDOW) + 1, c);

    const CloudWind wind = cloud_wind(cloud_seed);
    r.wind_mps = std::sqrt(wind.x * wind.x + wind.z * wind.z);

    std::vector<std::size_t> starts(SURVEY_STARTS);
    // Spreads the starts evenly: 1080 samples give 0, 54, 108 and so on up to 1026. With fewer
    // samples than starts some repeat.
    for (std::size_t k = 0; k < SURVEY_STARTS; ++k) starts[k] = k * count / SURVEY_STARTS;

    // For each step, the largest difference from it within the next 120 steps.
    std::vector<float> ch(count, 0.0f);
    for (std::size_t i = 0; i < count; ++i)
        for (std::size_t k = 1; k <= CHANGE_WINDOW; ++k) ch[i] = std::fmax(ch[i], std::fabs(s[i + k] - s[i]));
    float change_max = 0.0f;
    for (float v : ch) change_max = std::fmax(change_max, v);
    r.change_1200_max = change_max;
    // Takes the largest change of each block of 360 steps and keeps the smallest of these, the
    // figure of the calmest hour. The last block may be shorter.
    double hourly = INF;
    for (std::size_t i = 0; i < count; i += HOUR) {
        float m = 0.0f;
        for (std::size_t j = i; j < std::min(i + HOUR, count); ++j) m = std::fmax(m, ch[j]);
        hourly = std::min(hourly, static_cast<double>(m));
    }
    r.change_1200_hourly_min = hourly;

    std::size_t over = 0, ranged = 0, split = 0;
    for (std::size_t i = 0; i < count; ++i) {
        over += overcast(s[i]) ? 1 : 0;
        ranged += in_range(s[i]) ? 1 : 0;
        split += std::fabs(s[i] - c) >= 0.3f ? 1 : 0;
    }
    r.overcast_share = static_cast<double>(over) / static_cast<double>(count);
    r.in_range_share = static_cast<double>(ranged) / static_cast<double>(count);
    r.split_5km_share = static_cast<double>(split) / static_cast<double>(count);
    // With the constant series each wait is 0 or infinite: a coverage of 0.5 is in range at once
    // and never overcast.
    std::vector<double> waits, firsts;
    for (std::size_t st : starts) {
        waits.push_back(wait_from(s, st, overcast));
        firsts.push_back(wait_from(s, st, in_range));
    }
    r.wait_overcast_s = median_of(std::move(waits));
    r.first_in_range_s = median_of(std::move(firsts));

    // Overcast onsets, each looked back at the base coverage.
    std::size_t onsets = 0, counted = 0;
    // Starts at 1 because an onset needs a sample before it; a span that is overcast from the
    // start has none there.
    for (std::uint64_t v = 1; v < n; ++v) {
        if (!(overcast(s[v]) && !overcast(s[v - 1]))) continue;
        ++onsets;
        // The look-back reads the base coverage, the same on each of its min(v, 12) looks.
        counted += overcast(c) ? 1 : 0;
    }
    r.travel = onsets == 0 ? 0.0 : static_cast<double>(counted) / static_cast<double>(onsets);
    r.arrival_in_view = c >= 0.8f ? 1.0 : 0.0;

    const double wx = 0.1 * wind.x, wz = 0.1 * wind.z;
    // Without wind the quotient is infinite, and so there is no transit to correlate over.
    if (!std::isfinite(1024.0 / std::sqrt(wx * wx + wz * wz))) {
        r.corr_transit = NaN;
    } else {
        Pearson p;
        p.pairs.reserve(count);
        for (std::size_t i = 0; i < count; ++i) p.add(s[i], c);
        r.corr_transit = p.value();
    }

    r.start_fair_s = first_run(s, count, in_range);
    r.start_clear_s = first_run(s, count, [](float v) { return v <= 0.45f; });

    // Samples a 128 x 128 grid at the centres of cells 8 wide. For u = 130 the column is 2 and the
    // row 1, which gives the position (20, 12). Kinds above 2 are counted with the last one.
    std::size_t kinds[3] = {0, 0, 0};
    for (std::uint32_t u = 0; u < 16384; ++u) {
        const std::uint32_t k = cloud_kind_at(maps, 0.0, ((u % 128) + 0.5) * 8.0, ((u / 128) + 0.5) * 8.0);
        ++kinds[std::min<std::uint32_t>(k, 2)];
    }
    // 2^-14 is 1 / 16384, one over the number of samples. As a power of two it scales the counts
    // without rounding.
    for (int k = 0; k < 3; ++k) r.kinds[k] = static_cast<double>(kinds[k]) * 0x1p-14;

    // Nine layers of 48 x 48 points, from 205.5 up to 217.5 in height. The spacing of 8 / 3 makes
    // each layer 128 wide, from 64 before the spawn to 64 past it. The fractions 0.37 and 0.61 set
    // the points off the cell edges and centres.
    std::vector<glm::dvec3> points;
    points.reserve(9 * 2304);
    for (int h = 0; h < 9; ++h)
        for (std::uint32_t u = 0; u < 2304; ++u)
            points.push_back({spawn.x - 64.0 + ((u % 48) + 0.37) * 8.0 / 3.0, 205.5 + 1.5 * h,
                              spawn.y - 64.0 + ((u / 48) + 0.61) * 8.0 / 3.0});
    // The start, quarter, half and three quarters of the span: 0, 2700, 5400 and 8100 s for 10800
    // s. The median of four is the mean of the middle two.
    const double times[4] = {0.0 * span_s * 0.25, 0.25 * span_s, (span_s + span_s) * 0.25, 3.0 * span_s * 0.25};
    std::vector<double> c120, c300;
    for (double t : times) {
        c120.push_back(survey_ring(maps, points, t, 120.0, settings.sampling));
        c300.push_back(survey_ring(maps, points, t, 300.0, settings.sampling));
    }
    r.corr_120 = median_of(std::move(c120));
    r.corr_300 = median_of(std::move(c300));
    return r;
}

base::json::Value seed_report_json(const SeedReport& r) {
    using base::json::Object;
    using base::json::Value;
    // The keys are alphabetical while the array is not: index 0 is the sheet, 1 the cumulus and 2
    // the wisp.
    Object kinds{{"cumulus", Value(r.kinds[1])}, {"sheet", Value(r.kinds[0])}, {"wisp", Value(r.kinds[2])}};
    return sorted(Object{
        {"arrival_in_view", Value(r.arrival_in_view)},
        {"change_1200_hourly_min", Value(r.change_1200_hourly_min)},
        {"change_1200_max", Value(r.change_1200_max)},
        {"corr_120", Value(r.corr_120)},
        {"corr_300", Value(r.corr_300)},
        {"corr_transit", Value(r.corr_transit)},
        {"first_in_range_s", Value(r.first_in_range_s)},
        {"in_range_share", Value(r.in_range_share)},
        {"kinds", Value(std::move(kinds))},
        {"overcast_share", Value(r.overcast_share)},
        {"split_5km_share", Value(r.split_5km_share)},
        {"start_clear_s", Value(r.start_clear_s)},
        {"start_fair_s", Value(r.start_fair_s)},
        {"travel", Value(r.travel)},
        {"wait_overcast_s", Value(r.wait_overcast_s)},
        {"wind_mps", Value(r.wind_mps)},
    });
}

std::size_t survey_workers() { return platform::available_processors(); }

base::Result<base::json::Value> run_cloud_survey(const SurveySettings& settings) {
    return run_cloud_survey(settings, survey_workers(), world_spawn);
}

base::Result<base::json::Value> run_cloud_survey(const SurveySettings& settings, std::size_t threads, SpawnFinder spawn) {
    using base::json::Array;
    using base::json::Object;
    using base::json::Value;
    threads = std::max<std::size_t>(threads, 1);
    const double span = settings.days * SURVEY_DAY_S;
    // Each worker takes the next run as it finishes one, so a slow seed holds up no batch.
    const std::size_t runs = settings.runs.size();
    // Sized before the threads start, so each worker writes to its own index without a lock, and
    // the report keeps the order of `settings.runs` whichever run ends first.
    std::vector<SeedReport> results(runs);
    std::vector<std::exception_ptr> failed(runs);
    {
        // Declared before the workers, so it is destroyed after they have joined.
        std::atomic<std::size_t> next{0};
        std::vector<std::jthread> workers;
        // No more threads than runs, but at least one; with no runs it finds nothing to take and
        // ends.
        const std::size_t count = std::min(threads, std::max<std::size_t>(runs, 1));
        workers.reserve(count);
        for (std::size_t w = 0; w < count; ++w) {
            workers.emplace_back([&] {
                for (std::size_t i = next.fetch_add(1); i < runs; i = next.fetch_add(1)) {
                    // An exception that left the thread's function would terminate the program, so
                    // it is kept for the check after the join.
                    try {
                        const SurveyRun run = settings.runs[i];
                        results[i] = survey_seed(settings, run.world_seed, span, run.cloud_seed, spawn(run.world_seed));
                    } catch (...) {
                        failed[i] = std::current_exception();
                    }
                }
            });
        }
    }  // joined
    for (const std::exception_ptr& f : failed)
        if (f) return base::fail(base::ErrorKind::Internal, "a survey run ends");

    // Each field gets its own median, so `med` need not match a single run. Its seeds and spawn
    // stay at their defaults and are not reported.
    const auto median_field = [&](auto field) {
        std::vector<double> v;
        v.reserve(results.size());
        for (const SeedReport& r : results) v.push_back(field(r));
        return median_of(std::move(v));
    };
    SeedReport med;
    med.overcast_share = median_field([](const SeedReport& r) { return r.overcast_share; });
    med.wait_overcast_s = median_field([](const SeedReport& r) { return r.wait_overcast_s; });
    med.in_range_share = median_field([](const SeedReport& r) { return r.in_range_share; });
    med.first_in_range_s = median_field([](const SeedReport& r) { return r.first_in_range_s; });
    med.arrival_in_view = median_field([](const SeedReport& r) { return r.arrival_in_view; });
    med.change_1200_max = median_field([](const SeedReport& r) { return r.change_1200_max; });
    med.change_1200_hourly_min = median_field([](const SeedReport& r) { return r.change_1200_hourly_min; });
    med.split_5km_share = median_field([](const SeedReport& r) { return r.split_5km_share; });
    med.travel = median_field([](const SeedReport& r) { return r.travel; });
    med.corr_transit = median_field([](const SeedReport& r) { return r.corr_transit; });
    med.start_fair_s = median_field([](const SeedReport& r) { return r.start_fair_s; });
    med.start_clear_s = median_field([](const SeedReport& r) { return r.start_clear_s; });
    med.corr_120 = median_field([](const SeedReport& r) { return r.corr_120; });
    med.corr_300 = median_field([](const SeedReport& r) { return r.corr_300; });
    med.wind_mps = median_field([](const SeedReport& r) { return r.wind_mps; });
    for (int k = 0; k < 3; ++k) med.kinds[k] = median_field([k](const SeedReport& r) { return r.kinds[k]; });

    Array fails;
    for (const SeedReport& r : results)
        if (!(r.in_range_share == 1.0 && r.change_1200_max == 0.0 && r.split_5km_share == 0.0))
            fails.emplace_back(fmt::format("seed {} cover is not stable", r.cloud_seed));
    // The negated comparisons make a NaN median fail. A corr_120 of 0.95 fails for changing too
    // little, while corr_300 has a lower bound and fails for changing too much.
    if (!(med.in_range_share == 1.0)) fails.emplace_back("seeded cover in range");
    if (!(med.corr_120 <= 0.9)) fails.emplace_back("E215 corr_120 (a change within 2 min)");
    if (!(med.corr_300 >= 0.36787944117144233)) fails.emplace_back("E215 corr_300 (an identity kept for 5 min)");
    const auto near_third = [](double x, double tol) { return std::fabs(x - 0.3333333333333333) <= tol; };
    // Single runs may stray by 0.1 from a third, the medians by 0.05: a share of 0.42 passes for a
    // run but not for a median. A survey without runs fails.
    bool mix = !results.empty();
    for (const SeedReport& r : results)
        for (double k : r.kinds) mix = mix && near_third(k, 0.1);
    for (double k : med.kinds) mix = mix && near_third(k, 0.05);
    if (!mix) fails.emplace_back("E215 even mix");

    Array seeds;
    for (const SeedReport& r : results) {
        Value o = seed_report_json(r);
        // The members are copied out, extended and sorted again, since the appended seeds and
        // spawn would otherwise stand behind the ordered keys.
        Object members = *o.as_object();
        members.emplace_back("cloud_seed", Value(r.cloud_seed));
        members.emplace_back("spawn_seed", Value(r.spawn_seed));
        members.emplace_back("spawn", Value(Array{Value(r.spawn_x), Value(r.spawn_z)}));
        seeds.push_back(sorted(std::move(members)));
    }
    // Read before the list below moves `fails` away.
    const bool pass = fails.empty();
    return sorted(Object{
        {"churn", Value(settings.sampling.churn)},
        {"days", Value(settings.days)},
        {"fails", Value(std::move(fails))},
        {"lock_cells", Value(settings.sampling.lock_cells)},
        {"median", seed_report_json(med)},
        {"pass", Value(pass)},
        {"seeds", Value(std::move(seeds))},
        {"span_s", Value(span)},
        {"starts", Value(SURVEY_STARTS)},
        {"step_s", Value(SURVEY_STEP_S)},
    });
}

std::string survey_report_text(const base::json::Value& report) {
    return base::json::to_json_text(report, base::json::Style{true, false, true});
}

}  // namespace client::clouds
