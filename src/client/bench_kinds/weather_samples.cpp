/*
 * Collects GPU times of chosen render spans during a run and adds their summary to a report on
 * disk. The sampler finds the newest measurement, sums it over the spans of each series and
 * appends the sum to that series' list; the writer later reads the same lists. Both take the
 * lists' lock, as the lists are held through a shared pointer. Series i owns list i, so the two
 * vectors must keep the same order.
 */
#include "client/bench_kinds/weather_samples.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/json/reader.hpp"
#include "client/frametime/json_out.hpp"
#include "client/frametime/stats.hpp"
#include "platform/fd.hpp"

namespace client::bench_kinds {
namespace {

constexpr std::string_view PREFIX = "render/";
constexpr std::string_view SUFFIX = "/elapsed_gpu";

std::string keys_of(const BenchSamples& s) {
    std::string out;
    for (const BenchSeries& series : s.series) out += (out.empty() ? "" : ", ") + series.key;
    return out;
}

}  // namespace

BenchSamples make_bench_samples(bool storm) {
    BenchSamples s;
    if (storm) {
        s.series = {{"weather_ms", {"rain", "rain_upsample", "weather_far", "weather_far_composite"}},
                    {"far_ms", {"weather_far", "weather_far_composite"}}};
    } else {
        s.series = {{"weather_ms", {"rain", "rain_upsample"}}};
    }
    s.lists = std::make_shared<BenchSampleLists>();
    s.lists->samples.resize(s.series.size());
    // Room made up front, so that adding a sample does not reallocate during the run until a list
    // passes the reserved size.
    for (auto& list : s.lists->samples) list.reserve(BENCH_SAMPLES_RESERVED);
    return s;
}

std::optional<std::string_view> render_span_of(std::string_view path) {
    // The length test stops prefix and suffix from sharing a slash: "render/elapsed_gpu" has 18
    // characters, fewer than 7 + 12, and would otherwise match both. The result points into `path`
    // and lives no longer than its text.
    if (path.size() < PREFIX.size() + SUFFIX.size() || !path.starts_with(PREFIX) || !path.ends_with(SUFFIX))
        return std::nullopt;
    std::string_view middle = path.substr(PREFIX.size(), path.size() - PREFIX.size() - SUFFIX.size());
    while (!middle.empty() && middle.back() == '/') middle.remove_suffix(1);
    if (middle.empty()) return std::nullopt;
    // For "render/main/rain/elapsed_gpu" the middle is "main/rain" and the span "rain".
    const std::size_t slash = middle.rfind('/');
    return slash == std::string_view::npos ? middle : middle.substr(slash + 1);
}

void sample_bench_series(std::span<const RenderDiagnostic> diagnostics, double elapsed_s, std::optional<double>& last,
                         BenchSamples& samples) {
    if (elapsed_s < 5.0 || diagnostics.empty() || !samples.lists) return;
    // The newest time over every render span, including spans that no series names.
    std::optional<double> latest;
    for (const RenderDiagnostic& d : diagnostics) {
        if (d.history.empty() || !render_span_of(d.path)) continue;
        if (!latest || d.history.back().first > *latest) latest = d.history.back().first;
    }
    if (!latest || (last && *latest <= *last)) return;
    // Stored before the series are summed, so a measurement that matches no series is not looked
    // at again.
    last = latest;
    const std::lock_guard guard(samples.lists->lock);
    for (std::size_t i = 0; i < samples.series.size() && i < samples.lists->samples.size(); ++i) {
        const auto& spans = samples.series[i].spans;
        float sum = 0.0f;
        bool matched = false;
        for (const RenderDiagnostic& d : diagnostics) {
            const auto span = render_span_of(d.path);
            if (!span || std::find(spans.begin(), spans.end(), *span) == spans.end()) continue;
            for (const auto& [time, value] : d.history) {
                // Exact comparison works because `latest` was copied from one of these histories;
                // a span not measured at that time adds nothing.
                if (time != *latest) continue;
                sum += static_cast<float>(value);
                matched = true;
            }
        }
        // Without a match no sample is added, as a 0 would pull the percentiles down.
        if (matched) samples.lists->samples[i].push_back(sum);
    }
}

std::expected<void, std::string> add_bench_series(const std::filesystem::path& path, const BenchSamples& samples) {
    const auto fail = [&](const std::string& why) {
        return std::unexpected(fmt::format("frametime: cannot add {} to {}: {}", keys_of(samples), path.string(), why));
    };
    const auto text = platform::read_file(path);
    if (!text) return fail(text.error().message);
    auto doc = base::json::parse(*text);
    if (!doc) return fail(doc.error().message);
    // A report without a "gpu" object gets no figures, but is still written back and counts as a
    // success.
    if (base::json::Value* gpu = doc->is_object() ? doc->find("gpu") : nullptr; gpu && gpu->is_object()) {
        // Left empty when there are no lists; otherwise it holds the lock while the figures are
        // computed and lets go before the file is written.
        std::unique_lock<std::mutex> guard;
        if (samples.lists) guard = std::unique_lock(samples.lists->lock);
        const std::size_t n = samples.lists ? std::min(samples.series.size(), samples.lists->samples.size()) : 0;
        for (std::size_t i = 0; i < n; ++i) {
            const auto& list = samples.lists->samples[i];
            gpu->set(samples.series[i].key, list.empty() ? base::json::Value() : frametime::span_summary(list));
        }
    }
    // Written as the capture wrote it (sorted keys, whole doubles keeping their ".0"), through a
    // rename, so a failed write leaves the report as it was.
    if (const auto written = frametime::write_report(path, *doc); !written) return fail(written.error().message);
    return {};
}

}  // namespace client::bench_kinds
