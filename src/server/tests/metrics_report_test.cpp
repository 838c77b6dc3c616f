// The whole report document: its members, the tick figures, and writing it at shutdown.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <sys/stat.h>

#include "base/json/reader.hpp"
#include "base/tests/scratch.hpp"
#include "base/tests/waits.hpp"
#include "engine/log.hpp"
#include "game/protocol/messages.hpp"
#include "game/replication/messages.hpp"
#include "server/app.hpp"
#include "server/metrics/figures/figures.hpp"
#include "server/metrics/report/document.hpp"
#include "server/metrics/report/record.hpp"
#include "server/metrics/report/report.hpp"
#include "server/metrics/report/sections.hpp"
#include "server/metrics/writer.hpp"
#include "server/persistence/persist_stats.hpp"
#include "server/persistence/world_open.hpp"
#include "server/runtime/control.hpp"
#include "server/runtime/runner.hpp"
#include "server/runtime/spans.hpp"
#include "server/streaming/chunk_payloads.hpp"
#include "server/streaming/stream_session.hpp"
#include "server/testing/server_harness.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/worldgen/kind.hpp"
#include "test_paths.hpp"

namespace server_metrics_report_test {

namespace {

using namespace server::metrics;
using namespace server::runtime;
using namespace server::metrics::report;
using base::json::Value;

// Empties the folder before use, so files left by an earlier failed run, such as a temporary
// report, cannot change the result. Each test needs its own name: two tests sharing one would
// delete each other's files.
std::filesystem::path scratch(const std::string& name) {
    const auto p = std::filesystem::path(TZN_TEST_SCRATCH) / ("metrics-" + name);
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    return test_scratch::removed_after_passing(p);
}

// Reads in binary so the text is compared byte for byte. A file that cannot be opened gives an
// empty string and not an error.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The lines of the metrics' own log target.
std::vector<engine::log::Capture::Line> metrics_lines(const engine::log::Capture& log) {
    // Other parts of the app log during the same update. Without this filter the tests that expect
    // exactly one line would depend on them.
    std::vector<engine::log::Capture::Line> out;
    for (auto& line : log.lines())
        if (line.target == LOG_TARGET) out.push_back(line);
    return out;
}

// Returns the keys in the order the object holds them and does not sort. The value must be an
// object, since the result of as_object() is dereferenced unchecked.
std::vector<std::string> keys_of(const Value& v) {
    std::vector<std::string> keys;
    for (const auto& [k, _] : *v.as_object()) keys.push_back(k);
    return keys;
}

// The framework's clocks and nothing else.
struct BareWorld {
    engine::World world;
    BareWorld() {
        // With only these two resources present, a report on this world shows what each section
        // says when its source is absent.
        world.insert_resource(engine::Clock{});
        world.insert_resource(engine::RealTime(std::chrono::steady_clock::now()));
    }
};

TEST(MetricsReport, DocumentMembers) {
    BareWorld bare;
    engine::World& world = bare.world;
    Value doc = metrics_report(world);
    // Puts the members into a fixed order, so the list below can be compared as a sequence. The
    // same top-level names stand in metrics_keys.hpp, and a new section has to be added in both
    // places.
    canonicalise(doc);
    EXPECT_EQ(keys_of(doc),
              (std::vector<std::string>{
                  "backlog", "balls", "blast", "breaks", "catchup_updates", "chunks", "clean_shutdown", "clients",
                  "clients_peak", "collapse", "colliders", "creature_net", "creatures", "deadline_resets", "debris",
                  "dev", "devtools", "duration_s", "edits", "entities", "errors", "far_fires", "fire", "fluid",
                  "fuses", "fx", "host", "impact", "levels", "lod", "loose", "machine", "mem", "memory", "overload",
                  "period_ms", "physics", "pings", "players", "rubble", "schedule", "schema", "server_chunk_kbps",
                  "sim", "slow", "startup_ms", "status", "structural", "tick_ms", "tops", "updates", "water",
                  "weather", "world", "worldgen", "worst_tick", "wreck"}));
    EXPECT_EQ(*doc.find("schema"), Value(3u));
    EXPECT_EQ(*doc.find("clean_shutdown"), Value(true));
    EXPECT_TRUE(doc.find("world")->is_null());
    EXPECT_EQ(doc.find("clients")->size(), 0u);
    EXPECT_EQ(*doc.at_pointer("/chunks/sent"), Value(0u));
    EXPECT_EQ(*doc.at_pointer("/edits/accepted"), Value(0u));
    // Each reject reason has its own member even while its count is 0, so a reader can look one up
    // without testing for it.
    EXPECT_EQ(doc.at_pointer("/edits/rejected")->size(), REJECT_REASONS);
    EXPECT_EQ(*doc.at_pointer("/edits/rejected/tool_cap"), Value(0u));
    EXPECT_EQ(*doc.find("catchup_updates"), Value(0u));
    // Without TickTimes the tick figures are zeros; without SimTimings every span is empty.
    EXPECT_EQ(report_text(*doc.find("tick_ms")),
              "{\n  \"max\": 0.0,\n  \"overruns\": 0,\n  \"p50\": 0.0,\n  \"p99\": 0.0,\n  \"samples\": 0\n}");
    const Value& sim = *doc.find("sim");
    // One member per span, plus "sim_ticks".
    ASSERT_EQ(sim.size(), server::runtime::SPAN_COUNT + 1);
    for (const SpanInfo& s : SPANS) EXPECT_EQ(*sim.find(s.name), counters_json({})) << s.name;
    EXPECT_EQ(*sim.find("sim_ticks"), Value(0u));
    EXPECT_TRUE(doc.find("worst_tick")->is_null());
    // The list at the start is taken from a record this world does not have, hence null. The list
    // at the end is gathered for the report itself, so it is an array, possibly an empty one.
    EXPECT_TRUE(doc.find("machine")->find("busy_start")->is_null());
    EXPECT_TRUE(doc.find("machine")->find("busy_end")->is_array());
    // Nothing counts stray packets, so the report does not claim a 0.
    EXPECT_TRUE(doc.at_pointer("/errors/stray_packets")->is_null());
    EXPECT_TRUE(doc.at_pointer("/errors/log_errors")->is_number());
}

TEST(MetricsReport, ChunkEncodesAreThePayloadsMade) {
    BareWorld bare;
    // Without the payload counter nothing measured the encodes: no 0 is claimed.
    EXPECT_TRUE(metrics_report(bare.world).at_pointer("/chunks/encodes")->is_null());
    bare.world.insert_resource(server::streaming::PayloadStats{7});
    const Value doc = metrics_report(bare.world);
    EXPECT_EQ(*doc.at_pointer("/chunks/encodes"), Value(7u));
    // The two chunk figures have separate sources: the payload counter is present now, but there
    // is still no chunk world to ask.
    EXPECT_TRUE(doc.at_pointer("/chunks/generated")->is_null());
    // The chunks generated are the chunk world's count of generated loads.
    bare.world.insert_resource(server::world::World(7, voxel_core::worldgen::WorldgenKind::Flat,
                                                    std::make_shared<server::world::WorldgenColumns>()));
    bare.world.resource_mut<server::world::World>().load_stats.generated_sum = 5;
    EXPECT_EQ(*metrics_report(bare.world).at_pointer("/chunks/generated"), Value(5u));
}

// A generated chunk comes from its load task with its wire payload already made: that encode
// counts as much as one the wire makes later, so a run that only generated still reports them.
TEST(MetricsReport, ChunkEncodesCountThePayloadsTheLoadsMade) {
    server::testing::HarnessOptions options;
    options.config.worldgen = voxel_core::worldgen::WorldgenKind::Flat;
    auto started = server::testing::ServerHarness::start(options);
    ASSERT_TRUE(started) << started.error().message;
    auto& h = *started;
    const engine::Entity client = h.connect_client();
    h.step();
    // The session gets its view from the client's settings. Until they have been handled, loaded()
    // stays false.
    h.world().send(game::replication::FromClient<game::protocol::ClientSettings>{client, {2, false, 0}});
    // An empty wanted list would meet the cursor test at once, as 0 == 0, so the list must also be
    // non-empty. The session is looked up anew on each call, so no reference to it is held across
    // a step.
    const auto loaded = [&] {
        const auto& s = *h.world().get<server::streaming::StreamSession>(client);
        return s.view && !s.wanted_chunks.empty() && s.want_cursor == s.wanted_chunks.size();
    };
    // A deadline in real time and not a number of steps, because the loads finish on worker
    // threads at their own pace.
    const auto until = std::chrono::steady_clock::now() + test_waits::LIMIT;
    while (!loaded()) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the view did not load";
        h.step();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // chunk loads run on worker threads
    }
    const Value doc = metrics_report(h.world());
    const auto generated = doc.at_pointer("/chunks/generated")->as_u64();
    ASSERT_TRUE(generated);
    // Without this check the comparison below would also hold for 0 encodes and 0 generated chunks
    // and prove nothing.
    EXPECT_GT(*generated, 0u);
    // Nothing was edited or read from a region file: every payload is one a load made.
    EXPECT_EQ(*doc.at_pointer("/chunks/encodes"), Value(*generated));
}

TEST(MetricsReport, RecordedTimings) {
    BareWorld bare;
    engine::World& world = bare.world;
    server::runtime::TickTimes times;
    // The limit is inclusive, so of these four only 15.626 is an overrun. The values around it
    // differ by a thousandth to pin that edge.
    times.tick_ms = {1.0f, 15.625f, 15.626f, 3.0f};
    times.gap_ms = {15.0f, 16.0f};
    // Reported under other names: late_ticks as "catchup_updates" and resyncs as
    // "deadline_resets".
    times.late_ticks = 2;
    times.resyncs = 1;
    world.insert_resource(std::move(times));
    server::runtime::SimTimings timings;
    timings.phase_ms[server::runtime::span_index(Span::Creatures)] = {0.5f, 0.25f};
    world.insert_resource(std::move(timings));
    world.insert_resource(server::runtime::SimTick{77});
    const Value doc = metrics_report(world);
    EXPECT_EQ(*doc.at_pointer("/tick_ms/overruns"), Value(1u));  // 15.625 ms fits the tick
    EXPECT_EQ(*doc.at_pointer("/tick_ms/samples"), Value(4u));
    // The report widens the stored float to a double. The expected value must take the same route,
    // since 15.626f widened is not equal to the double 15.626.
    EXPECT_EQ(*doc.at_pointer("/tick_ms/max"), Value(static_cast<double>(15.626f)));
    EXPECT_EQ(*doc.at_pointer("/period_ms/p99"), Value(16.0));
    // Only max, p50 and p99: unlike "tick_ms", the period has no sample or overrun count.
    EXPECT_EQ(doc.find("period_ms")->size(), 3u);
    EXPECT_EQ(*doc.find("catchup_updates"), Value(2u));
    EXPECT_EQ(*doc.find("deadline_resets"), Value(1u));
    EXPECT_EQ(*doc.at_pointer("/sim/creatures_ms/samples"), Value(2u));
    // For an even number of samples p50 is the lower of the middle two and not their mean, so 0.5
    // and 0.25 give 0.25.
    EXPECT_EQ(*doc.at_pointer("/sim/creatures_ms/p50"), Value(0.25));
    EXPECT_EQ(*doc.at_pointer("/sim/sim_ticks"), Value(77u));
    EXPECT_TRUE(doc.find("worst_tick")->is_object());
}

TEST(MetricsReport, WorldSaveFigures) {
    BareWorld bare;
    engine::World& world = bare.world;
    // Nothing here marks the save as done; the two reports below differ only in whether a world
    // folder is open.
    server::persistence::WorldPersistStats stats;
    stats.edited_chunks = 3;
    stats.edited_hash = "00000000000000ff";
    stats.save_ms = 1.5;
    world.insert_resource(stats);
    // Without a world folder the shutdown is clean whatever the save says.
    EXPECT_EQ(*metrics_report(world).find("clean_shutdown"), Value(true));
    // The opened world makes the "world" section an object and lets the save decide: with no
    // finished save in the figures, the shutdown is no longer clean.
    world.insert_resource(server::persistence::OpenedWorld{});
    const Value doc = metrics_report(world);
    EXPECT_EQ(*doc.find("clean_shutdown"), Value(false));
    EXPECT_EQ(keys_of(*doc.find("world")),
              (std::vector<std::string>{"edited_chunks", "edited_hash", "loaded_edited_chunks", "loaded_edited_hash",
                                        "save_errors", "save_ms", "saved"}));
    // The hash is a string, which keeps its leading zeros and spares it the rounding that large
    // JSON numbers suffer in many readers.
    EXPECT_EQ(*doc.at_pointer("/world/edited_hash"), Value("00000000000000ff"));
    EXPECT_EQ(*doc.at_pointer("/world/save_ms"), Value(1.5));
}

// The counts are a histogram, so the p99 is the upper bound of the bucket where the target is
// reached, capped by the largest value seen. Bucket 0 ends at 64: with a maximum of 40 the answer
// is 40, with a maximum of 100 it is 64.
TEST(MetricsReport, NodeCountP99) {
    const std::vector<std::uint64_t> only_first = {10};
    EXPECT_EQ(node_count_p99(only_first, 40), 40u);
    EXPECT_EQ(node_count_p99(only_first, 100), 64u);
    const std::vector<std::uint64_t> spread = {98, 1, 0, 1};  // target 99 is reached at bucket 1
    EXPECT_EQ(node_count_p99(spread, 1000), 128u);
    // With no samples the answer is 0 although the maximum passed is 5. A target of 0 would
    // otherwise be met in the first bucket and the cap would give 5.
    EXPECT_EQ(node_count_p99(std::vector<std::uint64_t>{0, 0}, 5), 0u);
    EXPECT_EQ(node_count_p99({}, 5), 0u);
}

TEST(MetricsReport, ProvidedSectionReplacesNull) {
    engine::App app;
    app.insert_resource(engine::Clock{});
    app.insert_resource(engine::RealTime(std::chrono::steady_clock::now()));
    EXPECT_TRUE(metrics_report(app.world()).find("status")->is_null());
    // A section the report does not fill itself reads as null until a function is registered under
    // its name. The function gets the world when a report is made, so it can give current figures.
    server::sections::add_report_section(app, "status", [](const engine::World&) { return Value(5u); });
    EXPECT_EQ(*metrics_report(app.world()).find("status"), Value(5u));
}

TEST(MetricsWriter, WritesPrettyTextWithoutFinalNewline) {
    const auto dir = scratch("write");
    // Neither folder exists yet, so the writer has to create the whole chain.
    const auto path = dir / "a" / "b" / "m.json";
    // The members are set in the order z, a, m and expected as a, m, z, so the writer sorts them
    // itself.
    Value doc = Value::object();
    doc.set("z", Value::array());
    doc.set("a", Value::object());
    doc.set("m", 1.0f / 3.0f);  // a single-precision float, widened when written
    ASSERT_TRUE(write_report_file(path, doc));
    EXPECT_EQ(read_file(path), "{\n  \"a\": {},\n  \"m\": 0.3333333432674408,\n  \"z\": []\n}");
}

TEST(MetricsWriter, FailedWriteKeepsTheOldFile) {
    const auto dir = scratch("fail");
    const auto path = dir / "m.json";
    { std::ofstream(path) << "old"; }
    // The temporary file's name is taken by a folder holding a file, so the write cannot start.
    std::filesystem::create_directories(dir / "m.json.tmp" / "inside");
    // The path is replaced only as the last step, by the rename, so a failure before it leaves the
    // old report whole. The folder in the way is not empty, so a plain remove of a stale temporary
    // file cannot clear it.
    EXPECT_FALSE(write_report_file(path, Value::object()));
    EXPECT_EQ(read_file(path), "old");
    // A parent that is a file cannot be created.
    EXPECT_FALSE(write_report_file(path / "x.json", Value::object()));
    // A parent that is a link to nothing is named, not refused as "File exists", and not made.
    std::filesystem::create_symlink("unmounted", dir / "link");
    const auto linked = write_report_file(dir / "link" / "m.json", Value::object());
    ASSERT_FALSE(linked);
    // The folder appears twice: once as the place that failed and once inside the reason, which
    // also names the link's target.
    EXPECT_EQ(linked.error().message,
              (dir / "link").string() + ": " + (dir / "link").string() + " is a link to unmounted, which does not exist");
    // Creating the target would put the report in a folder that a later mount at that place would
    // hide.
    EXPECT_FALSE(std::filesystem::exists(dir / "unmounted"));
}

// The server app without transport, stopped at once.
std::unique_ptr<engine::App> stopped_app(const std::filesystem::path& out) {
    // The stop is sent before the first update, so a single update() runs the start, handles the
    // stop and writes the report. No world folder is set, so no save takes part in the outcome.
    server::options::ServerConfig config = server::options::default_server_config();
    config.world.reset();
    config.worldgen = game::cli::WorldgenKind::Flat;
    config.metrics_out = out;
    auto app = server::build_app(config, false, false);
    // ASSERT_TRUE cannot be used in a function that returns a value. The failure is recorded here
    // and null returned, and each caller asserts on the pointer before it uses the app.
    EXPECT_TRUE(app) << (app ? "" : app.error().message);
    if (!app) return nullptr;
    (*app)->world().send(server::runtime::ShutdownRequested{});
    return std::move(*app);
}

TEST(MetricsWriter, ShutdownWritesTheReport) {
    const auto path = scratch("shutdown") / "m.json";
    auto app = stopped_app(path);
    ASSERT_TRUE(app);
    // Created after the app is built, so the lines checked below come from the update alone.
    engine::log::Capture log;
    app->update();
    EXPECT_EQ(app->should_exit(), engine::AppExit::success());
    // The marker says that the report is dealt with. It is set after a failed write and when there
    // is no path as well, so it must not be read as success.
    EXPECT_TRUE(app->world().has_resource<server::runtime::MetricsWritten>());
    // The busy list of the start is recorded even though the app starts and stops within one
    // update.
    EXPECT_TRUE(app->world().resource<MetricsRecord>().busy_start.has_value());
    auto doc = base::json::parse(read_file(path));
    ASSERT_TRUE(doc) << doc.error().message;
    EXPECT_EQ(*doc->find("schema"), Value(3u));
    const auto lines = metrics_lines(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "server::metrics: metrics written to " + path.string());
}

TEST(MetricsWriter, FailedWriteExitsWithOne) {
    const auto dir = scratch("shutdown-fail");
    { std::ofstream(dir / "file") << "x"; }
    // The parent is a regular file, so the folder for the report cannot be made and the write
    // fails for root as well, which a test based on permissions would not.
    const auto path = dir / "file" / "m.json";
    auto app = stopped_app(path);
    ASSERT_TRUE(app);
    engine::log::Capture log;
    app->update();
    // A lost report has to show in the exit status, since a script that started the server may
    // look at nothing else.
    EXPECT_EQ(app->should_exit(), engine::AppExit::error(1));
    EXPECT_TRUE(app->world().has_resource<server::runtime::MetricsWritten>());
    const auto lines = metrics_lines(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, engine::log::Level::Error);
    EXPECT_TRUE(lines[0].text.starts_with("server::metrics: writing metrics to " + path.string() + " failed: "))
        << lines[0].text;
}

// The write goes to a temporary file moved over the path: a folder there would refuse the rename
// and leave the temporary file beside it, and a pipe (or a device such as /dev/null) would be
// replaced by a plain file. Both are refused first and kept.
TEST(MetricsWriter, AFolderOrAPipeAtThePathIsRefusedAndKept) {
    // Each case pairs what stands at the path with the reason the log must give, so a refusal for
    // the wrong reason fails too.
    const struct {
        const char* name;
        bool folder;
        const char* refusal;
    } cases[] = {{"shutdown-folder", true, "is a folder"}, {"shutdown-pipe", false, "not a regular file"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dir = scratch(c.name);
        const auto path = dir / "m.json";
        if (c.folder) {
            std::filesystem::create_directories(path);
        } else {
            ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
        }
        // The app still builds with such a path; the refusal comes when the report is written.
        auto app = stopped_app(path);
        ASSERT_TRUE(app);
        engine::log::Capture log;
        app->update();
        EXPECT_EQ(app->should_exit(), engine::AppExit::error(1));
        const auto lines = metrics_lines(log);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].text, "server::metrics: writing metrics to " + path.string() + " failed: " + c.refusal);
        // Looks at the entry itself without opening it. Opening a pipe to read would block until
        // something opened it for writing.
        const auto kept = std::filesystem::symlink_status(path);
        EXPECT_TRUE(c.folder ? std::filesystem::is_directory(kept) : std::filesystem::is_fifo(kept));
        // The refusal comes before the temporary file is made, so there is nothing left to clean
        // up.
        EXPECT_FALSE(std::filesystem::exists(dir / "m.json.tmp"));
    }
}

TEST(MetricsWriter, NoPathStillStopsTheRecords) {
    // The app is built with a path and loses it before its first update, so the stop finds nothing
    // to write to.
    auto app = stopped_app("unused.json");
    ASSERT_TRUE(app);
    server::options::ServerConfig& config = app->world().resource_mut<server::options::ServerConfig>();
    config.metrics_out.reset();
    app->update();
    EXPECT_TRUE(app->world().has_resource<server::runtime::MetricsWritten>());
    // The name is relative, so a report written by mistake would turn up in the working directory,
    // where this looks.
    EXPECT_FALSE(std::filesystem::exists("unused.json"));
}

}  // namespace

}  // namespace server_metrics_report_test
