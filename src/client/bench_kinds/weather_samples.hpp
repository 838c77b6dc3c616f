#pragma once
// The weather benchmarks' GPU samples: the series each kind sums over its render spans, the
// sampler that adds one value a new GPU measurement, and the figures it adds to the frame-time
// report when the run ends.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace client::bench_kinds {

inline constexpr std::size_t BENCH_SAMPLES_RESERVED = 40000;

struct BenchSeries {
    std::string key;
    std::vector<std::string> spans;
};

struct BenchSampleLists {
    std::mutex lock;
    std::vector<std::vector<float>> samples;  // one list a series
};

// Resource.
struct BenchSamples {
    std::vector<BenchSeries> series;
    std::shared_ptr<BenchSampleLists> lists;
};

// "weather_ms" over the rain spans; the storm kind adds the far weather to it and "far_ms".
BenchSamples make_bench_samples(bool storm);

// A render span's GPU diagnostic: its path and its (time, milliseconds) history, oldest first.
struct RenderDiagnostic {
    std::string path;
    std::vector<std::pair<double, double>> history;
};
// The span of "render/.../NAME/elapsed_gpu": its last non-empty segment; none for other paths.
std::optional<std::string_view> render_span_of(std::string_view path);
// One sample a series for the newest GPU measurement, once 5 s of real time have passed and
// only when it is newer than `last` (the time of the previous sample, kept by the caller).
void sample_bench_series(std::span<const RenderDiagnostic> diagnostics, double elapsed_s, std::optional<double>& last,
                         BenchSamples& samples);
// Sets the series' {"p50", "p99", "max"} (null without samples) under "gpu" of the report at
// `path` and writes it back; the standard-error line when reading, parsing or writing fails.
std::expected<void, std::string> add_bench_series(const std::filesystem::path& path, const BenchSamples& samples);

}  // namespace client::bench_kinds
