// The load tool: its refusals of bad values, and a run of eight clients against the real
// server that join, walk, edit and leave, with the server's tick percentiles in its summary.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/json/reader.hpp"
#include "base/tests/scratch.hpp"
#include "base/tests/waits.hpp"
#include "platform/atomic_write.hpp"
#include "platform/child_process.hpp"
#include "platform/fd.hpp"
#include "test_paths.hpp"
#include "tools/load/options.hpp"
#include "tools/load/run.hpp"

namespace tools_load_tool_test {

namespace {

using tools::load::parse_load_options;

std::vector<std::string_view> with_paths(std::vector<std::string_view> rest) {
    std::vector<std::string_view> args = {"--server", "/s", "--world", "/w"};
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
}

TEST(LoadOptions, BadValuesAreRefusedByName) {
    struct Case {
        std::vector<std::string_view> args;
        std::string error;
    };
    const Case cases[] = {
        {{"--world", "/w"}, "--server PATH is required"},
        {{"--server", "/s"}, "--world DIR is required"},
        {with_paths({"--clients", "0"}), "--clients 0: expected 1 to 64"},
        {with_paths({"--clients", "65"}), "--clients 65: expected 1 to 64"},
        {with_paths({"--radius", "1"}), "--radius 1: expected 2 to 12"},
        {with_paths({"--walk-s", "-1"}), "--walk-s -1: expected seconds from 0 to 3600"},
        {with_paths({"--stream-s", "nan"}), "--stream-s nan: expected seconds from 0 to 3600"},
        {with_paths({"--timeout-s", "0"}), "--timeout-s 0: expected seconds from 1 to 3600"},
        {with_paths({"--edits", "1001"}), "--edits 1001: expected 0 to 1000"},
        {with_paths({"--leave", "sideways"}), "--leave sideways not together or spread"},
        {with_paths({"extra"}), "unexpected argument extra"},
    };
    for (const Case& c : cases) {
        auto o = parse_load_options(c.args);
        ASSERT_FALSE(o) << c.error;
        EXPECT_EQ(o.error().kind, game::cli::ExitKind::Error);
        EXPECT_NE(o.error().text.find(c.error), std::string::npos) << o.error().text;
    }
    auto o = parse_load_options(with_paths({"--clients", "64", "--radius", "12", "--leave", "spread", "--edits", "3"}));
    ASSERT_TRUE(o) << o.error().text;
    EXPECT_EQ(o->clients, 64u);
    EXPECT_EQ(o->radius, 12);
    EXPECT_EQ(o->leave, tools::load::Leave::Spread);
    EXPECT_EQ(o->edits, 3u);
}

// The server's report keeps its rejections per reason; the summary's count is their sum, not
// a zero read from an object.
TEST(LoadTool, EditFiguresSumTheReportsRejectionsOverTheirReasons) {
    struct Case {
        const char* report;
        std::uint64_t accepted;
        std::uint64_t rejected;
    };
    const Case cases[] = {
        {R"({"edits":{"accepted":277,"rejected":{"air":20,"debris":0,"occupied":23,"rate":0}}})", 277, 43},
        {R"({"edits":{"accepted":5,"rejected":{"air":0,"occupied":0}}})", 5, 0},
        {R"({"edits":{"accepted":0,"rejected":{"range":1}}})", 0, 1},
        {R"({"tick_ms":{}})", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report);
        auto doc = base::json::parse(c.report);
        ASSERT_TRUE(doc) << doc.error().message;
        const tools::load::EditFigures f = tools::load::edit_figures(*doc);
        EXPECT_EQ(f.accepted, c.accepted);
        EXPECT_EQ(f.rejected, c.rejected);
    }
}

// A folder that stands but this user may not write in (read-only, another user's) is refused
// before the server starts, as the summary's write would fail there only once the run is done.
TEST(LoadToolDeathTest, ASummaryInAFolderThisUserMayNotWriteFailsBeforeTheServerStarts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::filesystem::path dir = test_scratch::removed_after_passing(std::filesystem::path(TZN_TEST_SCRATCH) / "load-summary-shut");
    std::filesystem::remove_all(dir);
    test_scratch::make_shut_and_open_folders(dir);
    EXPECT_EXIT(
        {
            if (!test_scratch::as_another_user_with_a_shut_folder(dir)) std::_Exit(2);
            int wrong = 0;
            tools::load::LoadOptions o;
            o.server = dir / "no-server";
            o.world = dir / "world";
            o.summary = dir / "shut" / "s.json";
            const auto run = tools::load::run_load(o);
            if (run || run.error().message != "cannot write " + o.summary->string() + ": its folder may not be written") wrong |= 1;
            if (std::filesystem::exists(o.world)) wrong |= 2;
            if (!tools::load::write_summary(dir / "open" / "s.json", tools::load::LoadSummary{})) wrong |= 4;
            std::filesystem::permissions(dir / "shut", std::filesystem::perms::owner_all);
            std::_Exit(wrong == 0 ? 0 : 10 + wrong);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(LoadTool, ASummaryThatCannotBeWrittenFailsBeforeTheServerStarts) {
    const std::filesystem::path dir = test_scratch::removed_after_passing(std::filesystem::path(TZN_TEST_SCRATCH) / "load-summary");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "taken");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    const struct {
        std::filesystem::path summary;
        std::string reason;
    } cases[] = {
        {dir / "absent" / "s.json", "no folder " + (dir / "absent").string()},
        {dir / "taken", "is a folder"},
        // These name a folder, or one above it, but no file: nothing a summary could be.
        {dir / "absent" / "", "names no file"},
        {dir / "taken" / ".", "names no file"},
        {dir / "taken" / "..", "names no file"},
        // The rename would replace a pipe (or a device: /dev/null) by a plain file.
        {dir / "pipe", "not a regular file"},
    };
    for (const auto& c : cases) {
        tools::load::LoadOptions o;
        // The server is never started: the path is checked first.
        o.server = dir / "no-server";
        o.world = dir / "world";
        o.summary = c.summary;
        const auto run = tools::load::run_load(o);
        ASSERT_FALSE(run) << c.summary;
        EXPECT_EQ(run.error().message, "cannot write " + c.summary.string() + ": " + c.reason);
        EXPECT_FALSE(std::filesystem::exists(o.world));
        const auto written = tools::load::write_summary(c.summary, tools::load::LoadSummary{});
        ASSERT_FALSE(written) << c.summary;
        EXPECT_EQ(written.error().message, run.error().message);
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir / "taken"));
    EXPECT_FALSE(std::filesystem::exists(dir / "taken.tmp"));
    EXPECT_TRUE(std::filesystem::is_fifo(std::filesystem::symlink_status(dir / "pipe")));
    EXPECT_FALSE(std::filesystem::exists(dir / "pipe.tmp"));
    ASSERT_TRUE(tools::load::write_summary(dir / "s.json", tools::load::LoadSummary{}));
    auto doc = base::json::read_json_file(dir / "s.json");
    ASSERT_TRUE(doc) << doc.error().message;
    EXPECT_TRUE(doc->find("joined"));
}

// A world folder kept on a drive not mounted: the link is named before the server starts, and
// nothing is made where it leads.
TEST(LoadTool, AWorldFolderLinkedToNothingIsNamedBeforeTheServerStarts) {
    const std::filesystem::path dir = test_scratch::fresh_folder(TZN_TEST_SCRATCH, "load-world-link");
    std::filesystem::create_symlink("unmounted", dir / "world");
    tools::load::LoadOptions o;
    o.server = dir / "no-server";
    o.world = dir / "world";
    const auto run = tools::load::run_load(o);
    ASSERT_FALSE(run);
    const std::string world = o.world.string();
    EXPECT_EQ(run.error().message, "cannot make " + world + ": " + world + " is a link to unmounted, which does not exist");
    EXPECT_FALSE(std::filesystem::exists(dir / "unmounted"));
}

// A server that ends before its run is over is named with how it ended: a signal is not read
// as an exit code of the same number.
TEST(LoadTool, AServerThatEndsEarlySaysHowItEnded) {
    const std::filesystem::path dir = test_scratch::fresh_folder(TZN_TEST_SCRATCH, "load-server-ends");
    const struct {
        const char* name;
        const char* script;
        std::string said;
    } cases[] = {
        {"exits", "echo cannot bind >&2\nexit 11\n", "the server ended at start-up with exit code 11:\ncannot bind\n"},
        {"crashes", "echo 'listening on 127.0.0.1:9'\nkill -SEGV $$\n", "the server ended on signal 11:\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path script = dir / c.name;
        ASSERT_TRUE(platform::atomic_write(script, std::string("#!/bin/sh\n") + c.script, platform::Durability::Fast));
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        tools::load::LoadOptions o;
        o.server = script;
        o.world = dir / (std::string(c.name) + "-world");
        const auto run = tools::load::run_load(o);
        ASSERT_FALSE(run);
        EXPECT_EQ(run.error().message, c.said);
    }
}

// Reads what a pipe holds now without blocking.
void drain(int fd, std::string& into) {
    for (;;) {
        auto ready = platform::wait_readable(fd, std::chrono::milliseconds(0));
        if (!ready || !*ready) return;
        std::uint8_t buf[4096];
        auto n = platform::read_some(fd, buf);
        if (!n || *n == 0) return;
        into.append(reinterpret_cast<const char*>(buf), *n);
    }
}

struct LoadRun {
    std::optional<platform::ExitStatus> status;
    std::string out, err;
};

// Runs the tool to its end, or kills it after `limit` (the status stays empty).
LoadRun run_load(const std::vector<std::string>& args, std::chrono::steady_clock::duration limit) {
    LoadRun r;
    platform::SpawnOptions so;
    so.stdout_mode = platform::Stdio::Pipe;
    so.stderr_mode = platform::Stdio::Pipe;
    auto child = platform::ChildProcess::spawn(TZN_LOAD_BIN, args, so);
    if (!child) {
        r.err = child.error().message;
        return r;
    }
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!r.status) {
        drain(child->stdout_fd(), r.out);
        drain(child->stderr_fd(), r.err);
        auto s = child->try_wait();
        if (!s) {
            r.err += s.error().message;
            return r;
        }
        if (*s) {
            r.status = **s;
            break;
        }
        if (std::chrono::steady_clock::now() > until) {
            (void)child->kill();
            (void)child->wait();
            r.err += "\nthe load run did not end";
            return r;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    drain(child->stdout_fd(), r.out);
    drain(child->stderr_fd(), r.err);
    return r;
}

TEST(LoadTool, EightClientsJoinWalkEditAndLeaveAndTheTickPercentilesAreReported) {
    const std::filesystem::path dir = test_scratch::removed_after_passing(std::filesystem::path(TZN_TEST_SCRATCH) / "load-tool");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto world = dir / "world";
    const auto summary = dir / "summary.json";
    const std::vector<std::string> args = {"--server", TZN_SERVER_BIN, "--world",   world.string(), "--clients",
                                           "8",        "--radius",     "3",         "--walk-s",     "1",
                                           "--edits",  "2",            "--timeout-s", "60",         "--summary",
                                           summary.string()};
    // Each of the run's phases waits at most 60 s for the server; the run is a handful of them.
    const LoadRun run = run_load(args, 6 * test_waits::LIMIT);
    ASSERT_TRUE(run.status) << run.err;
    const auto& status = run.status;
    const std::string& out = run.out;
    const std::string& err = run.err;
    ASSERT_TRUE(status->success()) << err;
    EXPECT_NE(out.find("server tick: p50 "), std::string::npos) << out;

    auto doc = base::json::read_json_file(summary);
    ASSERT_TRUE(doc) << doc.error().message;
    const auto u64 = [&](std::string_view pointer) { return doc->at_pointer(pointer)->as_u64().value_or(0); };
    const auto f64 = [&](std::string_view pointer) { return doc->at_pointer(pointer)->as_f64().value_or(-1.0); };
    EXPECT_EQ(u64("/joined"), 8u);
    EXPECT_EQ(u64("/walked"), 8u) << "every client moved";
    EXPECT_EQ(u64("/left"), 8u);
    EXPECT_GT(u64("/frames_min"), 0u);
    // Each client's first edit places a block in the empty cell beside it.
    EXPECT_GE(u64("/edits_accepted"), 8u);
    // Every edit was decided before the crowd left, so the two counts hold all sixteen.
    EXPECT_EQ(u64("/edits_accepted") + u64("/edits_rejected"), 16u);
    EXPECT_GT(u64("/tick_ms/samples"), 0u);
    EXPECT_GT(f64("/tick_ms/p50"), 0.0);
    EXPECT_GE(f64("/tick_ms/p99"), f64("/tick_ms/p50"));
    EXPECT_GE(f64("/tick_ms/max"), f64("/tick_ms/p99"));
    // Where the tick goes: the server's spans, costliest first.
    const auto& spans = *doc->find("spans")->as_array();
    ASSERT_FALSE(spans.empty());
    for (std::size_t i = 1; i < spans.size(); ++i)
        EXPECT_GE(*spans[i - 1].find("p99")->as_f64(), *spans[i].find("p99")->as_f64());
    std::vector<std::string> phases;
    for (const auto& p : *doc->find("phases")->as_array()) phases.push_back(*p.find("name")->as_string());
    EXPECT_EQ(phases, (std::vector<std::string>{"join", "views", "walk", "edit", "leave"}));
}

}  // namespace

// A stay longer than the wait limit is the run's own time, not a server that fails to answer.
TEST(LoadTool, AStayLongerThanTheWaitLimitEndsTheRun) {
    const std::filesystem::path dir = test_scratch::removed_after_passing(std::filesystem::path(TZN_TEST_SCRATCH) / "load-tool-stay");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto summary = dir / "summary.json";
    const std::vector<std::string> args = {"--server",    TZN_SERVER_BIN, "--world",  (dir / "world").string(),
                                           "--clients",   "1",            "--radius", "2",
                                           "--walk-s",    "0",            "--stream-s", "25",
                                           "--timeout-s", "20",           "--summary", summary.string()};
    const LoadRun run = run_load(args, 4 * test_waits::LIMIT);
    ASSERT_TRUE(run.status) << run.err;
    ASSERT_TRUE(run.status->success()) << run.err;
    auto doc = base::json::read_json_file(summary);
    ASSERT_TRUE(doc) << doc.error().message;
    std::vector<std::string> phases;
    for (const auto& p : *doc->find("phases")->as_array()) phases.push_back(*p.find("name")->as_string());
    EXPECT_EQ(phases, (std::vector<std::string>{"join", "views", "stream", "leave"}));
    // Without a walk no one is counted as having walked or not.
    EXPECT_TRUE(doc->find("walked")->is_null());
    EXPECT_NE(run.out.find("joined 1, no walk, left 1"), std::string::npos) << run.out;
}

}  // namespace tools_load_tool_test
