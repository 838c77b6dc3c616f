/*
 * Follows the extra GPU timings of the weather benchmarks from render span names to the finished
 * report. make_bench_samples sets up the series, sample_bench_series adds up the spans of each
 * series at the newest measurement time, and add_bench_series writes the summaries into the
 * report's "gpu" object. The samples sit behind the lists pointer, which the report tests fill
 * directly to skip the sampling step.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/json/reader.hpp"
#include "base/tests/scratch.hpp"
#include "client/bench_kinds/weather_samples.hpp"
#include "test_paths.hpp"

namespace client_bench_kinds_weather_samples_test {

namespace {

using namespace client::bench_kinds;

// A file that cannot be opened gives an empty string, not an error.
std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream closes at the end of the statement, so the text is on disk before the next
// call reads it.
void write_all(const std::filesystem::path& p, const std::string& text) { std::ofstream(p) << text; }

TEST(BenchWeatherSamples, SeriesAndSpanNames) {
    const BenchSamples rain = make_bench_samples(false);
    ASSERT_EQ(rain.series.size(), 1u);
    EXPECT_EQ(rain.series[0].key, "weather_ms");
    EXPECT_EQ(rain.series[0].spans, (std::vector<std::string>{"rain", "rain_upsample"}));
    const BenchSamples storm = make_bench_samples(true);
    ASSERT_EQ(storm.series.size(), 2u);
    EXPECT_EQ(storm.series[1].key, "far_ms");
    EXPECT_EQ(storm.series[0].spans.size(), 4u);
    // Room is reserved ahead, so adding samples up to that number never reallocates during a run.
    for (const auto& list : storm.lists->samples) EXPECT_GE(list.capacity(), BENCH_SAMPLES_RESERVED);

    struct Case {
        std::string_view path;
        std::optional<std::string_view> span;
    };
    // A span is the last non-empty segment between "render/" and "/elapsed_gpu". In
    // "render/elapsed_gpu", 18 bytes long, prefix and suffix both match but share one slash, so
    // testing the two ends without the length is not enough.
    const Case cases[] = {
        {"render/rain/elapsed_gpu", "rain"},
        {"render/main_view/weather_far/elapsed_gpu", "weather_far"},
        {"render/a/b//elapsed_gpu", "b"},
        {"render//elapsed_gpu", std::nullopt},  // 19 bytes, no segment
        {"render/rain/elapsed_cpu", std::nullopt},
        {"gpu/rain/elapsed_gpu", std::nullopt},
        {"render/elapsed_gpu", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(render_span_of(c.path), c.span) << c.path;
}

TEST(BenchWeatherSamples, OneSampleAMeasurementAfterFiveSeconds) {
    BenchSamples s = make_bench_samples(true);
    // Carries the time of the last measurement taken from one call to the next.
    std::optional<double> last;
    std::vector<RenderDiagnostic> d = {
        {"render/rain/elapsed_gpu", {{5.5, 9.0}, {6.0, 1.5}}},
        {"render/rain_upsample/elapsed_gpu", {{6.0, 0.5}}},
        {"render/weather_far/elapsed_gpu", {{5.9, 3.0}}},
        {"render/terrain/elapsed_gpu", {{6.0, 7.0}}},
    };
    // This early call must leave last unset as well: had it noted time 6.0, the call at 6.1 would
    // find nothing new.
    sample_bench_series(d, 4.9, last, s);  // before 5 s of real time
    EXPECT_TRUE(s.lists->samples[0].empty());
    sample_bench_series(d, 6.1, last, s);
    // At time 6.0 rain gives 1.5 and rain_upsample 0.5, together 2.0. The rain value from 5.5 and
    // the far span from 5.9 are older and stay out, and terrain belongs to no series.
    EXPECT_EQ(s.lists->samples[0], std::vector<float>{2.0f});  // the measurements at the latest time only
    EXPECT_TRUE(s.lists->samples[1].empty());                  // no far span measured then
    sample_bench_series(d, 6.2, last, s);                       // no newer measurement
    EXPECT_EQ(s.lists->samples[0].size(), 1u);
    d[2].history.push_back({6.5, 4.0});
    sample_bench_series(d, 6.6, last, s);
    // The weather_far span counts in both series, so its 4.0 lands in each list. The rain values
    // are still those of 6.0 and are not added again.
    EXPECT_EQ(s.lists->samples[0], (std::vector<float>{2.0f, 4.0f}));
    EXPECT_EQ(s.lists->samples[1], std::vector<float>{4.0f});
}

TEST(BenchWeatherSamples, ReportGainsTheSeriesOrSaysWhyNot) {
    const auto dir = test_scratch::own_folder(TZN_TEST_SCRATCH, "bench-weather-samples");
    // Clears what an interrupted earlier run may have left behind.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    BenchSamples s = make_bench_samples(true);
    s.lists->samples[0] = {1.0f, 2.0f, 3.0f};

    const auto report = dir / "ft.json";
    write_all(report, R"({"scene": "weather-storm", "gpu": {"frame_ms": 1.5}})");
    const auto added = add_bench_series(report, s);
    ASSERT_TRUE(added.has_value()) << added.error();
    const auto doc = base::json::parse(read_all(report));
    ASSERT_TRUE(doc.has_value());
    const auto* gpu = doc->find("gpu");
    ASSERT_NE(gpu, nullptr);
    ASSERT_NE(gpu->find("weather_ms"), nullptr);
    EXPECT_TRUE(gpu->find("weather_ms")->is_object());
    EXPECT_NE(gpu->find("weather_ms")->find("p50"), nullptr);
    EXPECT_NE(gpu->find("weather_ms")->find("p99"), nullptr);
    EXPECT_NE(gpu->find("weather_ms")->find("max"), nullptr);
    // A series without samples still gets its key, with null as the value, so a reader can tell it
    // from a series that was not asked for.
    ASSERT_NE(gpu->find("far_ms"), nullptr);
    EXPECT_TRUE(gpu->find("far_ms")->is_null());  // no samples
    EXPECT_NE(gpu->find("frame_ms"), nullptr);
    // The input was a single line, so an indented key shows that the whole document was written
    // out again.
    EXPECT_NE(read_all(report).find("\n  \""), std::string::npos);  // two-space indent

    // Without a "gpu" object nothing is added.
    const auto plain = dir / "plain.json";
    // A report without "gpu" counts as success, unlike one that cannot be read or parsed.
    write_all(plain, R"({"scene":"weather-rain"})");
    ASSERT_TRUE(add_bench_series(plain, s).has_value());
    EXPECT_EQ(base::json::parse(read_all(plain))->find("gpu"), nullptr);

    // A missing or broken report: the line naming the series and the path, the file as it was.
    const auto missing = dir / "missing.json";
    const auto gone = add_bench_series(missing, s);
    ASSERT_FALSE(gone.has_value());
    // Searching from position 0 and expecting 0 tests the start of the line only; the reason after
    // the colon is left open.
    EXPECT_EQ(gone.error().rfind("frametime: cannot add weather_ms, far_ms to " + missing.string() + ": ", 0), 0u)
        << gone.error();
    EXPECT_FALSE(std::filesystem::exists(missing));
    const auto broken = dir / "broken.json";
    write_all(broken, "{\"gpu\": ");
    const auto bad = add_bench_series(broken, make_bench_samples(false));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().rfind("frametime: cannot add weather_ms to " + broken.string() + ": ", 0), 0u) << bad.error();
    // The text has to be parsed before the file is opened for writing, or a broken report would be
    // lost here.
    EXPECT_EQ(read_all(broken), "{\"gpu\": ");
    std::filesystem::remove_all(dir);
}

// The series join a report that stays as the capture wrote it: a measurement that came out
// whole keeps its ".0" (a double, not a count), and the keys stay sorted.
TEST(BenchWeatherSamples, TheRewrittenReportKeepsItsDoublesAndItsOrder) {
    // The folder name differs from the test above, since both delete their folder whole and could
    // otherwise remove each other's files when run side by side.
    const auto dir = test_scratch::own_folder(TZN_TEST_SCRATCH, "bench-weather-doubles");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    BenchSamples s = make_bench_samples(true);
    s.lists->samples[0] = {2.0f};
    const auto report = dir / "ft.json";
    // Holds a count, 3, beside doubles with whole values, 1.0 and 17.0, which a number writer
    // using the shortest form would turn into 1 and 17.
    write_all(report, "{\n  \"frames\": 3,\n  \"frames_over_16_7\": 1.0,\n  \"gpu\": {\n    \"frame_ms\": 17.0\n  }\n}\n");
    ASSERT_TRUE(add_bench_series(report, s).has_value());
    const std::string text = read_all(report);
    EXPECT_NE(text.find("\"frames\": 3,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"frames_over_16_7\": 1.0"), std::string::npos) << text;
    EXPECT_NE(text.find("\"frame_ms\": 17.0"), std::string::npos) << text;
    EXPECT_NE(text.find("\"p50\": 2.0"), std::string::npos) << text;
    // far_ms, frame_ms, weather_ms: in byte order, not in the order they were added.
    const auto far = text.find("\"far_ms\"");
    const auto frame = text.find("\"frame_ms\"");
    const auto weather = text.find("\"weather_ms\"");
    // Only this key needs the check: a missing far_ms or frame_ms gives npos, the largest value,
    // and fails a comparison below, but a missing weather_ms would pass as the largest position.
    ASSERT_NE(weather, std::string::npos) << text;
    EXPECT_LT(far, frame) << text;
    EXPECT_LT(frame, weather) << text;
    std::filesystem::remove_all(dir);
}

}  // namespace

}  // namespace client_bench_kinds_weather_samples_test
