// A timed run on a fake clock: the warm-up, the recorded frames, the end of the run with its
// report, summary and exit status; the render-graph fingerprint, the start-up times, the GPU
// collector's window, the span counters and nvidia-smi as a program on the search path.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/json/reader.hpp"
#include "base/tests/scratch.hpp"
#include "client/app/capture_target.hpp"
#include "client/app/game_app.hpp"
#include "client/foliage/foliage.hpp"
#include "client/frametime/capture.hpp"
#include "client/frametime/gpu_timings.hpp"
#include "client/frametime/json_out.hpp"
#include "client/frametime/plugin.hpp"
#include "client/frametime/startup.hpp"
#include "client/frametime/vram.hpp"
#include "client/fx/fragments/fragments.hpp"
#include "client/fx/marks/marks.hpp"
#include "client/spans/frame_spans.hpp"
#include "client/visuals/light_setup.hpp"
#include "engine/app.hpp"
#include "engine/log.hpp"
#include "engine/tasks.hpp"
#include "engine/time.hpp"
#include "game/mirror/session.hpp"
#include "game/mirror/stats.hpp"
#include "platform/fd.hpp"
#include "test_paths.hpp"
#include "ui_toolkit/timing.hpp"

namespace client::frametime::frametime_capture_test {
namespace {

using engine::AppExit;
using namespace std::chrono_literals;

// Returns copies of the captured log lines that contain the text anywhere, so a test can check
// both that a line appeared and, through the size, how often. An empty result means no line
// matched.
std::vector<std::string> matching(const engine::log::Capture& log, std::string_view text) {
    std::vector<std::string> out;
    for (const std::string& t : log.texts())
        if (t.find(text) != std::string::npos) out.push_back(t);
    return out;
}

// An app with the frame-time plugin on a fake clock whose frames each last `step`, warmed up
// from 0 s, recording into an image target of 64 x 36 (the size it asks for).
struct TimedRun {
    // The clock resource reads this field through a captured this, so time stands still between
    // frames and moves only where frame() adds a step.
    engine::Instant now{};
    engine::Duration step;
    // Named after the running test, so two runs in one test share the folder. Tests that need two
    // let the first go out of scope before they build the second.
    std::filesystem::path dir;
    std::filesystem::path out;
    // Exit requests for the test::send system to send during the next frame. They are emptied once
    // sent, so each request goes out in one frame only.
    std::vector<AppExit> send_next;
    // Declared last and so destroyed first: the clock and the send system inside the app hold a
    // pointer to this object and read the members above.
    engine::App app;

    // With warm false no warm-up start is inserted here, and the run waits until something else
    // sets one. The file may hold a subfolder, as in "gone/ft.json". The lambdas below capture
    // this, so a TimedRun must stay where it was built.
    explicit TimedRun(engine::Duration frame, bool warm = true, std::string_view file = "ft.json") : step(frame) {
        dir = test_scratch::own_folder(TZN_TEST_SCRATCH, "frametime-" + std::string(
            ::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clears what an earlier run of the same test may have left, so that a report found later
        // was written by this run.
        std::filesystem::remove_all(dir);
        out = dir / file;
        app.insert_resource(engine::Clock{[this] { return now; }});
        app.add_plugin(engine::TimePlugin{});
        // The recording lasts until the recorded frames sum to 5 s: 50 frames at 100 ms, or 500 at
        // 10 ms.
        app.insert_resource(app::BenchSeconds{5});
        if (warm) app.insert_resource(WarmupFrom{engine::Duration{0}});
        auto& images = app.world().init_resource<app::RenderImages>();
        // A headless target: the report then gives its target as "image" and its actual resolution
        // as 64x36, the same size that is requested below.
        app.insert_resource(app::CaptureTarget::of_image(images.add({64, 36})));
        FrameTimePlugin plugin;
        plugin.out = out;
        plugin.label = "benchmark";
        plugin.preset = "low";
        plugin.requested_width = 64;
        plugin.requested_height = 36;
        plugin.machine = MachineReadings{{}, {}, {}};
        app.add_plugin(std::move(plugin));
        // Sends from inside the frame, so the capture sees the request in the same update. That is
        // what lets a test place an exit on an exact frame.
        app.add_systems(engine::Update, engine::system("test::send", [this](engine::World& w) {
                            for (AppExit e : send_next) w.send(e);
                            send_next.clear();
                        }));
    }
    // The body runs before the members are destroyed, so the folder goes while the app still
    // exists.
    ~TimedRun() { std::filesystem::remove_all(dir); }

    // The clock moves before the update, so the first frame already stands at one step and frame n
    // at n steps: with 100 ms steps, frame 50 is at 5.0 s.
    std::optional<AppExit> frame() {
        now += step;
        app.update();
        return app.should_exit();
    }
    // Frames until one asks to exit, at most `limit`.
    std::pair<int, std::optional<AppExit>> run(int limit) {
        // Counts from 1, so the number returned is how many frames this call ran, including the
        // one that asked to exit. It does not count frames of earlier calls. A run that reaches
        // the limit returns the limit and no exit.
        for (int i = 1; i <= limit; ++i)
            if (auto e = frame()) return {i, e};
        return {limit, std::nullopt};
    }
    const FrameTimeCapture& capture() { return app.world().resource<FrameTimeCapture>(); }
    // Reads the report back from disk. It uses EXPECT with an early return because the ASSERT
    // macros need a function that returns void; on failure the caller gets a JSON null.
    base::json::Value report() {
        const auto text = platform::read_file(out);
        EXPECT_TRUE(text) << out;
        if (!text) return nullptr;
        auto doc = base::json::parse(*text);
        EXPECT_TRUE(doc);
        if (!doc) return nullptr;
        // Writing the parsed document again must give the same bytes, which checks the key order
        // and the indentation in every test that reads a report.
        EXPECT_EQ(report_text(*doc), *text) << "sorted and indented";
        return *doc;
    }
};

// The limit of 200 frames is only a bound against a run that fails to end; the expected end is at
// frame 100.
TEST(FrametimeCapture, TheRunRecordsAfterTheWarmUpAndEndsWhenItsSecondsAreIn) {
    engine::log::Capture log;
    TimedRun run(100ms);
    // Frame 50 reaches 5 s and starts the recording unrecorded; frames 51 to 100 sum to 5 s.
    const auto [frames, ended] = run.run(200);
    EXPECT_EQ(frames, 100);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->code, 1) << "100 ms frames miss the budgets";
    const base::json::Value r = run.report();
    EXPECT_EQ(*r.find("frames"), base::json::Value(50u));
    EXPECT_EQ(compact_text(*r.find("warmup_s")), "5.0");
    EXPECT_EQ(compact_text(*r.find("target")), "\"image\"");
    EXPECT_EQ(compact_text(*r.find("present_mode")), "\"none(headless)\"");
    EXPECT_EQ(compact_text(*r.find("mode")), "\"benchmark\"");
    // The whole summary line is matched, so a change in its wording, order or rounding fails here.
    // The fx figure is null because this app runs no effects.
    EXPECT_EQ(matching(log, "frametime: wrote " + run.out.string() +
                                ": frames=50 p50=100.0 p99=100.0 max=100.0 ms, fx p99=null ms, \"image\" \"64x36\", pass=false")
                  .size(),
              1u);
    // Two budgets fail, each with a line of its own. The next check pins the one for the 99th
    // percentile of the frame time, 100.0 against 16.7.
    EXPECT_EQ(matching(log, "frametime: budget failed: ").size(), 2u);
    EXPECT_EQ(matching(log, "frametime: budget failed: frame_ms.p99 = 100.0 (budget 16.7)").size(), 1u);
    // Done: later frames change nothing.
    const std::size_t kept = run.capture().series[FRAME].size();
    // One more update after the end: the series must keep its size even though the app still runs.
    run.frame();
    EXPECT_EQ(run.capture().series[FRAME].size(), kept);
}

// At 10 ms a frame the warm-up takes 500 frames and the 5 s of recording another 500, so the run
// ends at frame 1000 with exit status 0.
TEST(FrametimeCapture, APassingRunExitsZeroAndRecordsNothingPerFrameOnTheHeap) {
    engine::log::Capture log;
    TimedRun run(10ms);
    // Taken before the first frame. A vector that grows past its capacity reallocates and reports
    // a larger one, so an equal capacity at the end shows that recording did not allocate for
    // these series.
    const std::size_t reserved = run.capture().series[FRAME].capacity();
    EXPECT_EQ(reserved, 5u * SAMPLES_PER_SECOND);
    const auto [frames, ended] = run.run(2000);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->code, 0);
    EXPECT_EQ(frames, 1000);
    EXPECT_EQ(run.capture().series[FRAME].size(), 500u);
    EXPECT_EQ(run.capture().series[FRAME].capacity(), reserved) << "no series grew past its reserve";
    EXPECT_EQ(run.capture().effects[0].capacity(), reserved);
    EXPECT_EQ(matching(log, ", pass=true").size(), 1u);
    EXPECT_TRUE(matching(log, "budget failed").empty());
    const base::json::Value r = run.report();
    EXPECT_EQ(*r.find("pass"), base::json::Value(true));
    EXPECT_EQ(compact_text(*r.find("resolution_actual")), "\"64x36\"");
}

TEST(FrametimeCapture, TheFoliageBladesAndTheLiveMarksAreCountedEachFrame) {
    TimedRun run(100ms);
    foliage::Foliage grass;
    grass.blade_total = 1234;
    run.app.insert_resource(std::move(grass));
    // Eight slots, two of them given a surface. Slot 1 has surface 0, so this also checks that 0
    // counts as a live mark and not as a free slot.
    fx::Marks marks = fx::Marks::make(8);
    marks.slots[1].surface = 0;
    marks.slots[6].surface = 2;
    run.app.insert_resource(std::move(marks));
    ASSERT_TRUE(run.run(200).second);
    const FrameTimeCapture& c = run.capture();
    // One sample for each recorded frame and none for the warm-up: 50 at 100 ms. The values do not
    // change during the run, so the maximum and the median in the report are equal.
    ASSERT_EQ(c.series[BLADES].size(), 50u);
    EXPECT_EQ(c.series[BLADES].back(), 1234.0f);
    EXPECT_EQ(c.series[MARKS].back(), 2.0f) << "slots whose state byte is not free";
    const base::json::Value r = run.report();
    EXPECT_EQ(compact_text(*r.find("foliage")), R"({"blades":{"max":1234,"p50":1234}})");
    EXPECT_EQ(compact_text(*r.find("marks")), R"({"live":{"max":2,"p50":2}})");
}

// The effects' span is a figure only where the effects run: a benchmark without them never
// writes its slot, and its zeros would read as effects that cost nothing.
TEST(FrametimeCapture, TheEffectsSpanIsNullInARunWithoutTheEffects) {
    struct Case {
        bool effects;
        const char* spans;
        const char* worst;
    };
    const Case cases[] = {
        {false, "null", "null"},
        {true, R"({"max":0.25,"p50":0.25,"p99":0.25})", "0.25"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.effects ? "with the effects" : "without");
        TimedRun run(100ms);
        spans::FrameSpans frame;
        // 250 microseconds are reported as 0.25 ms. The slot is filled in both cases, so only the
        // presence of the effects resource below decides between a figure and null.
        frame.spans[0] = 250us;
        run.app.insert_resource(frame);
        if (c.effects) run.app.insert_resource(fx::Fragments{});
        ASSERT_TRUE(run.run(200).second);
        const base::json::Value r = run.report();
        EXPECT_EQ(compact_text(*r.find("spans_ms")->find("fx")), c.spans);
        // The worst frame carries its own copy of the spans and must follow the same rule as the
        // summary.
        EXPECT_EQ(compact_text(*r.find("worst_frame")->find("spans_ms")->find("fx")), c.worst);
    }
}

TEST(FrametimeCapture, EachCamerasEnvironmentMapIsCostedAtItsSize) {
    // None drawn: nothing to cost.
    {
        TimedRun run(100ms);
        ASSERT_TRUE(run.run(200).second);
        EXPECT_EQ(run.report().find("render")->find("vram_mb")->find("envmap")->as_f64(), 0.0);
    }
    TimedRun run(100ms);
    // Two different sizes, so the expected sum cannot be reached by costing one map twice or by
    // counting only one of them.
    run.app.world().spawn(visuals::SkyEnvMap{512});
    run.app.world().spawn(visuals::SkyEnvMap{100});
    ASSERT_TRUE(run.run(200).second);
    // Bytes are summed first, then divided by 1048576 and rounded to three decimals. Rounding each
    // map before adding could give another last digit.
    const double mib = static_cast<double>(envmap_bytes(512) + envmap_bytes(100)) / 1048576.0;
    EXPECT_EQ(run.report().find("render")->find("vram_mb")->find("envmap")->as_f64(), round3(mib));
}

// The report names the threads of the app's task pools as they stood at the first recorded
// frame; without pools then, it names none, whatever comes later.
TEST(FrametimeCapture, TheTaskPoolsAreReportedAsTheFirstRecordedFrameFoundThem) {
    struct Case {
        const char* what;
        int pools_at;  // the frame the pools arrive before; 0: never
        const char* pools;
    };
    // Frame 50 only starts the recording, so frame 51 is the first recorded one. Pools that arrive
    // before frame 60 are therefore too late and stay out of the report.
    const Case cases[] = {
        {"no pools", 0, "null"},
        {"pools from the start", 1, R"({"async_compute":2,"compute":3,"io":1})"},
        {"pools after the first recorded frame", 60, "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TimedRun run(100ms);
        std::optional<AppExit> ended;
        for (int i = 1; i <= 200 && !ended; ++i) {
            // Inserted before the frame with that number runs. The three numbers are the compute,
            // async compute and io threads, while the report lists its keys in sorted order.
            if (i == c.pools_at) run.app.insert_resource(engine::TaskPools::create({3, 2, 1}));
            ended = run.frame();
        }
        ASSERT_TRUE(ended);
        EXPECT_EQ(compact_text(*run.report().find("pools")), c.pools);
    }
}

TEST(FrametimeCapture, TheWorldGeneratorIsTheOneTheServerNames) {
    {
        TimedRun run(100ms);
        ASSERT_TRUE(run.run(200).second);
        EXPECT_TRUE(run.report().find("worldgen")->is_null()) << "no server, no generator";
    }
    TimedRun run(100ms);
    // The generator's name is taken from the server's status, so it is set before the run starts.
    // The block above covers the run without that resource, which reports null.
    game::mirror::ServerInfo info;
    info.status.worldgen = "terrain-v5";
    run.app.insert_resource(std::move(info));
    ASSERT_TRUE(run.run(200).second);
    EXPECT_EQ(compact_text(*run.report().find("worldgen")), "\"terrain-v5\"");
}

TEST(FrametimeCapture, AnExitAskedForElsewhereEndsTheRunWithItsOwnStatus) {
    {
        TimedRun run(100ms);
        // Fifty frames bring the clock to 5 s, the point where recording starts with nothing
        // recorded yet. The next frame is the first one recorded.
        ASSERT_FALSE(run.run(50).second);
        // The first recorded frame already holds a request: it is recorded, no second one is sent.
        run.send_next = {AppExit::success()};
        const auto ended = run.frame();
        ASSERT_TRUE(ended);
        // A single 100 ms frame misses the budgets, so the run's own status would be 1. A 0 here
        // shows that the request from elsewhere was kept.
        EXPECT_EQ(ended->code, 0) << "the run's own failure status was not sent";
        EXPECT_TRUE(run.capture().done);
        EXPECT_EQ(*run.report().find("frames"), base::json::Value(1u));
    }
    {
        // During the warm-up nothing is written.
        TimedRun run(100ms);
        // Ten frames are 1 s, well inside the 5 s warm-up.
        ASSERT_FALSE(run.run(10).second);
        run.send_next = {AppExit::success()};
        ASSERT_TRUE(run.frame());
        // The start of the recording is still unset, which tells an exit during the warm-up from
        // one that cuts a recording short. Only the second writes a report.
        EXPECT_FALSE(run.capture().recording_start);
        EXPECT_FALSE(std::filesystem::exists(run.out));
    }
}

TEST(FrametimeCapture, AReportThatCannotBeWrittenEndsWithStatusTwo) {
    engine::log::Capture log;
    TimedRun run(100ms, true, "gone/ft.json");
    ASSERT_TRUE(std::filesystem::is_directory(run.dir / "gone")) << "the plugin made the report's folder";
    // The folder is removed after the plugin made it, so the path passes the check at the start
    // and fails only when the report is written.
    std::filesystem::remove_all(run.dir / "gone");
    const auto [frames, ended] = run.run(200);
    ASSERT_TRUE(ended);
    // Status 2 takes the place of the 1 that these 100 ms frames would earn, and the checks below
    // find neither the summary nor the budget lines in the log.
    EXPECT_EQ(ended->code, 2);
    EXPECT_EQ(matching(log, "frametime: cannot write " + run.out.string() + ": ").size(), 1u);
    EXPECT_TRUE(matching(log, "frametime: wrote").empty());
    EXPECT_TRUE(matching(log, "budget failed").empty());

    // A folder where the report goes is refused, and stays.
    const auto folder = run.dir / "afolder";
    // The inner folder shows that a refusal leaves the contents alone, not just the outer name.
    std::filesystem::create_directories(folder / "inside");
    const auto refused = prepare_report_path(folder);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "cannot replace " + folder.string() + ": is a folder");
    EXPECT_TRUE(std::filesystem::is_directory(folder / "inside"));
    // The write repeats the check of the path by itself, since something else may have taken the
    // place of the report while the run was measured.
    const auto written = write_report(folder, base::json::Value::object());
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "cannot replace " + folder.string() + ": is a folder");
    // Nor a pipe (or a device: /dev/null), which would be removed, then replaced by the report.
    const auto pipe = run.dir / "pipe.json";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const auto not_file = prepare_report_path(pipe);
    ASSERT_FALSE(not_file);
    EXPECT_EQ(not_file.error(), "cannot replace " + pipe.string() + ": not a regular file");
    const auto not_written = write_report(pipe, base::json::Value::object());
    ASSERT_FALSE(not_written);
    EXPECT_EQ(not_written.error().message, not_file.error());
    // symlink_status looks at the path itself and does not open it; opening a pipe to read it
    // would wait for a writer.
    EXPECT_TRUE(std::filesystem::is_fifo(std::filesystem::symlink_status(pipe)));
    // The refusal comes before any temporary file is left beside the target.
    EXPECT_FALSE(std::filesystem::exists(run.dir / "pipe.json.tmp"));
    // A plain file where its folder should be: the folder that cannot be made is named.
    std::ofstream(run.dir / "plain") << "x";
    // The error names the part of the path that is in the way, not the report below it.
    const auto through = prepare_report_path(run.dir / "plain" / "ft.json");
    ASSERT_FALSE(through);
    EXPECT_EQ(through.error(), "cannot create " + (run.dir / "plain").string() + ": Not a directory");
    // A link to nothing where its folder should be is named, not refused as "File exists".
    const auto link = run.dir / "link";
    // The target is relative and nothing of that name exists in the folder, so the link dangles.
    std::filesystem::create_symlink("unmounted", link);
    const auto linked = prepare_report_path(link / "ft.json");
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error(),
              "cannot create " + link.string() + ": " + link.string() + " is a link to unmounted, which does not exist");
    // A path that names no file is refused before the run, and no folder is made for it.
    for (const std::filesystem::path& nameless :
         {std::filesystem::path(), run.dir / "new" / "", run.dir / "new" / ".", run.dir / "new" / ".."}) {
        // The four paths are an empty one, one that ends in a slash, and ones that end in "." and
        // "..". The last three lie below a folder that does not exist, so the check after the loop
        // can see whether it was created.
        const auto none = prepare_report_path(nameless);
        ASSERT_FALSE(none) << nameless;
        EXPECT_EQ(none.error(), "no file name in \"" + nameless.string() + "\"");
    }
    EXPECT_FALSE(std::filesystem::exists(run.dir / "new"));
    // A file already there is removed.
    std::ofstream(run.dir / "old.json") << "old";
    // After this call a file at that path can only come from a later write, so an old report
    // cannot pass for the new one.
    ASSERT_TRUE(prepare_report_path(run.dir / "old.json"));
    EXPECT_FALSE(std::filesystem::exists(run.dir / "old.json"));
}

// A folder that stands but this user may not write in (read-only, another user's) is refused
// before the run, as the report's write would fail there only once the run is measured.
TEST(FrametimeCaptureDeathTest, AReportFolderThisUserMayNotWriteIsRefusedBeforeTheRun) {
    // In the threadsafe style the child process starts the test program again and runs this test
    // from its top up to the exit statement, so the setup below runs in the child too and must
    // bear being repeated.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto dir = test_scratch::own_folder(TZN_TEST_SCRATCH, "frametime-shut");
    std::filesystem::remove_all(dir);
    test_scratch::make_shut_and_open_folders(dir);
    EXPECT_EXIT(
        {
            test_scratch::exit_by_shut_and_open(dir, "ft.json", [](const std::filesystem::path& p) { return prepare_report_path(p); });
        },
        ::testing::ExitedWithCode(0), "");
    // The overload with an error code does not throw if something in the folder cannot be removed.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// Without a warm-up start the run idles: 100 frames, then 100 more, bring the clock to 20 s with
// nothing recorded. The load is reported on frame 201, at 20.1 s, and only from there do the usual
// 5 s of warm-up and 5 s of recording follow.
TEST(FrametimeCapture, AConnectedRunWaitsForItsInitialLoadBeforeTheWarmUp) {
    TimedRun run(100ms, false);
    run.app.insert_resource(FrameNetStats{});
    run.app.insert_resource(game::mirror::ClientNetStats{});
    // The watch has to run before the capture in the same stage, so that the capture sees the
    // warm-up start and the correction counts of this frame and not those of the last.
    run.app.add_systems(engine::Last, engine::system("test::net_watch", frametime_net_watch).before("client::frametime::capture_frame_times"));
    EXPECT_FALSE(run.run(100).second) << "no chunk yet: the run never ends by itself";
    EXPECT_FALSE(run.app.world().resource<WarmupFrom>().at);
    // Chunks arriving are not the view loaded: the loading screen is not what is measured.
    auto& stats = run.app.world().resource_mut<game::mirror::ClientNetStats>();
    stats.chunks_received = 3000;
    EXPECT_FALSE(run.run(100).second);
    EXPECT_FALSE(run.app.world().resource<WarmupFrom>().at);
    auto& loaded = run.app.world().resource_mut<game::mirror::ClientNetStats>();
    // The load time being set is what starts the warm-up; the 3000 chunks above did not.
    loaded.load_seconds = 7.5;
    // These four corrections are already counted when the recording starts. The report subtracts
    // them and shows 0, over 5 s or 0.0833 minutes.
    loaded.corrections_gt_5cm = 4;
    run.frame();
    ASSERT_TRUE(run.app.world().resource<WarmupFrom>().at);
    EXPECT_EQ(*run.app.world().resource<WarmupFrom>().at, 20100ms);
    EXPECT_EQ(run.app.world().resource<FrameNetStats>().gt_5cm, 4u);
    const auto [frames, ended] = run.run(200);
    ASSERT_TRUE(ended);
    EXPECT_EQ(frames, 100);
    const base::json::Value r = run.report();
    // The corrections before the recording are the baseline.
    EXPECT_EQ(compact_text(*r.find("net")), R"({"gt_2m":0,"gt_5cm":0,"minutes":0.08333333333333333})");
}

TEST(FrametimeCapture, TheGraphFingerprintIsLoggedOnceAndGpuSeriesGrowOnlyWhileRecording) {
    engine::log::Capture log;
    TimedRun run(10ms);
    run.app.add_plugin(GpuTimingsPlugin{});
    // The app and the test hold the same diagnostics object, so what is published here is what the
    // collector reads.
    auto diagnostics = run.app.world().resource<RenderLink>().diagnostics;
    ASSERT_TRUE(diagnostics->record_passes);
    std::uint64_t stamp = 0;
    // Stands in for the renderer. The stamp rises by one each frame, which marks every reading as
    // a new measurement. The lambda holds references to the locals above, so they must live as
    // long as the app is updated.
    run.app.add_systems(engine::Update, engine::system("test::measured_frame", [&](engine::World&) {
                            ++stamp;
                            diagnostics->publish("render/sky/elapsed_gpu", stamp, 0.5);
                            diagnostics->publish("render/sky/elapsed_cpu", stamp, 0.6);
                            diagnostics->draw_items = 40;
                        }));
    // The second frame gets a different hash. The log must still hold one line, and the report the
    // first hash: 0xabc, padded to 16 hex digits.
    diagnostics->graph_hash = std::pair<std::uint64_t, std::size_t>{0xabcULL, 7};
    run.frame();
    diagnostics->graph_hash = std::pair<std::uint64_t, std::size_t>{0xdefULL, 8};
    run.frame();
    EXPECT_EQ(matching(log, "render_graph_hash: ").size(), 1u);
    EXPECT_EQ(matching(log, "render_graph_hash: 0000000000000abc (7 systems)").size(), 1u);
    EXPECT_TRUE(run.app.world().resource<GpuTimings>().total_ms.empty()) << "not recording yet";
    const auto [frames, ended] = run.run(2000);
    ASSERT_TRUE(ended);
    const auto& g = run.app.world().resource<GpuTimings>();
    // The system publishes from its first frame on, yet only the 500 frames of the recording are
    // kept.
    EXPECT_EQ(g.total_ms.size(), 500u);
    EXPECT_EQ(g.draw_items.size(), 500u);
    run.frame();
    EXPECT_EQ(g.total_ms.size(), 500u) << "done: nothing more is collected";
    const base::json::Value r = run.report();
    EXPECT_EQ(compact_text(*r.find("render_graph_hash")), "\"0000000000000abc\"");
    // The pass is listed under its bare name with the GPU figure 0.5; the CPU figure 0.6 published
    // beside it must not appear here.
    EXPECT_EQ(compact_text(*r.find("gpu")->find("passes")), R"({"sky":{"max":0.5,"p50":0.5,"p99":0.5}})");
    EXPECT_EQ(compact_text(*r.find("draws")), R"({"p50":40,"p99":40})");
}

TEST(FrametimeStartup, EachLineOnceWithOneDecimal) {
    engine::log::Capture log;
    engine::Instant now{};
    engine::App app;
    app.insert_resource(engine::Clock{[&now] { return now; }});
    app.add_plugin(engine::TimePlugin{});
    app.add_plugin(StartupPlugin{});
    app.update();
    EXPECT_TRUE(matching(log, "startup: ").empty()) << "no window yet";
    // The moment the window appeared, set by hand. Both start-up figures count from it.
    app.world().resource_mut<StartupTimes>().window_at = now;
    now += 12345us;
    // Two updates and one line expected: the figure belongs to the first update after the window,
    // 12.345 ms, written as 12.3.
    app.update();
    app.update();
    EXPECT_EQ(matching(log, "startup: window_to_first_update_ms=").size(), 1u);
    EXPECT_EQ(matching(log, "startup: window_to_first_update_ms=12.3").size(), 1u);
    // The sum since the window is 12.345 + 123456.789 = 123469.134 ms, written as 123469.1.
    now += 123456789us;
    app.insert_resource(game::mirror::ServerWelcome{});
    app.update();
    // The welcome is taken away and given again, as it would be after a reconnect, and must not be
    // logged a second time.
    app.world().remove_resource<game::mirror::ServerWelcome>();
    app.update();
    app.insert_resource(game::mirror::ServerWelcome{});
    app.update();
    EXPECT_EQ(matching(log, "startup: window_to_welcome_ms=").size(), 1u);
    EXPECT_EQ(matching(log, "startup: window_to_welcome_ms=123469.1").size(), 1u);
    EXPECT_EQ(startup_ms_text(engine::Duration{0}), "0.0");
}

// Two wrapped systems of one span add their times into one counter, which saturates rather
// than wrap.
TEST(FrametimeSpans, TimedSystemsShareOneCounter) {
    constexpr engine::SystemSet SPAN{"test::Span"};
    // Spins on the real steady clock for at least 2 ms. A sum of 4,000,000 ns from the two systems
    // is therefore a lower bound that holds on a slow machine too.
    const auto busy = [](engine::World&) {
        const auto until = std::chrono::steady_clock::now() + 2ms;
        while (std::chrono::steady_clock::now() < until) {
        }
    };
    engine::App app;
    app.add_systems(engine::Update, engine::system("a", busy).in_set(SPAN));
    app.add_systems(engine::Update, engine::system("b", busy).in_set(SPAN));
    auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
    // Wraps the systems already in the set and returns how many it found, so it has to come after
    // both were added.
    ASSERT_EQ(ui_toolkit::time_set_systems(&app.schedule(engine::Update), SPAN, counter), 2u);
    app.update();
    EXPECT_GE(counter->load(), 4'000'000u);
    // One below the largest value: any time added would wrap to a small number. The second system
    // then adds to a counter that is already full, which must leave it there.
    counter->store(std::numeric_limits<std::uint64_t>::max() - 1);
    app.update();
    EXPECT_EQ(counter->load(), std::numeric_limits<std::uint64_t>::max());
}

// A fake nvidia-smi first on the search path for the length of a test.
class FakeNvidiaSmi : public ::testing::Test {
protected:
    // The folder goes in front of the old search path, so the fake is found first while the
    // programs its scripts call, such as sleep, are still found.
    void SetUp() override {
        bin_ = test_scratch::own_folder(TZN_TEST_SCRATCH, "fake-smi");
        std::filesystem::create_directories(bin_);
        const char* path = std::getenv("PATH");
        // Copied before setenv, which may change the memory that getenv pointed to. The check
        // matters because a std::string cannot be built from a null pointer.
        old_path_ = path ? path : "";
        ::setenv("PATH", (bin_.string() + ":" + old_path_).c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", old_path_.c_str(), 1);
        std::filesystem::remove_all(bin_);
    }
    // Replaces the script each time it is called. The stream is a temporary, so the file is closed
    // and complete before it is made executable and run.
    void tool(const std::string& body) {
        const auto file = bin_ / "nvidia-smi";
        std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
        EXPECT_EQ(::chmod(file.c_str(), 0755), 0);
    }
    std::filesystem::path bin_;
    std::string old_path_;
};

TEST_F(FakeNvidiaSmi, TheToolsAnswersBecomeTheFigureOrTheReason) {
    VramInputs in;
    in.render_device = true;
    // The tool's parent is this process: it lists us.
    tool("[ \"$1\" = --query-compute-apps=pid,used_memory ] && [ \"$2\" = --format=csv,noheader,nounits ] || exit 9\n"
         "echo \"1, 5\"; echo \"$PPID, 512\"");
    // The script exits with 9 on other arguments, so this also checks the query. The row for
    // process 1 must be skipped and 512 taken from the row with our own id.
    EXPECT_EQ(measured_vram_mb(in), 512.0);
    tool("echo \"$PPID, [N/A]\"");
    EXPECT_EQ(measured_vram_mb(in).error(),
              "no allocator report; nvidia-smi: used_memory [N/A] for pid " + std::to_string(::getpid()));
    tool("exit 3");
    EXPECT_EQ(measured_vram_mb(in).error(), "no allocator report; nvidia-smi: exit code: 3");
    // exec puts sleep in the place of the shell under the same process id, so stopping the tool at
    // the timeout stops the sleep itself.
    tool("exec sleep 60");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(measured_vram_mb(in).error(), "no allocator report; nvidia-smi: timed out after 5 s");
    // Far above the 5 s timeout for a loaded machine, yet below the 60 s of the sleep, so it fails
    // if the call waits for the tool to end.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    // The tool is removed and the search path cut down to the empty folder, so an nvidia-smi
    // installed on the machine cannot answer instead.
    std::filesystem::remove(bin_ / "nvidia-smi");
    ::setenv("PATH", bin_.c_str(), 1);
    const auto missing = measured_vram_mb(in);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("no allocator report; nvidia-smi: spawn nvidia-smi")) << missing.error();
    // The renderer's own count comes first.
    in.allocated_bytes = 1048576;
    // 1048576 bytes are 1.0 MB. The tool is still missing here, so the figure can only come from
    // the renderer's count.
    EXPECT_EQ(measured_vram_mb(in), 1.0);
}

}  // namespace
}  // namespace client::frametime::frametime_capture_test
