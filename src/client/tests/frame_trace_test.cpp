// The frame trace: its sink's whole lines under two writers and its batched writes, and a
// headless app's trace file: the header, the M rows' columns and order, the counters, the
// flush at an exit request and the refusal of a path that cannot be created or is a named pipe.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/tests/scratch.hpp"
#include "client/frame_trace/plugin.hpp"
#include "client/frame_trace/sink.hpp"
#include "client/render/chunk_meshing.hpp"
#include "client/render/draw.hpp"
#include "engine/app.hpp"
#include "engine/time.hpp"
#include "game/mirror/client_world.hpp"
#include "platform/fd.hpp"
#include "test_paths.hpp"

namespace client::frame_trace::frame_trace_test {
namespace {

std::filesystem::path scratch(std::string_view name) {
    auto dir = test_scratch::own_folder(TZN_TEST_SCRATCH, "frame-trace-" + std::string(name));
    std::filesystem::remove_all(dir);
    return dir;
}

std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : text) {
        if (c == sep) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}

TEST(FrameTraceSink, LinesFromTwoThreadsStayWholeAndReachTheFileInBatches) {
    const auto dir = scratch("threads");
    const auto path = dir / "t.csv";
    constexpr int LINES = 20000;
    std::size_t writes = 0;
    {
        auto sink = open_frame_trace(path);
        ASSERT_TRUE(sink) << sink.error();
        frame_trace_append(*sink, "{}", TRACE_HEADER);
        // Text is written as given: an inner line feed stays and one more follows.
        frame_trace_append(*sink, "a\nb");
        auto writer = [&](char tag) {
            for (int i = 0; i < LINES; ++i) frame_trace_append(*sink, "{},{},{},{}", tag, i, i * 7, "padding-padding-padding");
        };
        std::thread m(writer, 'M');
        std::thread r(writer, 'R');
        m.join();
        r.join();
        writes = (*sink)->file.file_writes();
    }
    const std::string text = read_all(path);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    ASSERT_EQ(text.back(), '\n');
    // At most one file write per 8 KiB, plus the last partial buffer at the drop.
    EXPECT_LE(writes, text.size() / TRACE_BUFFER_BYTES + 1);
    std::vector<std::string> lines = split(text.substr(0, text.size() - 1), '\n');
    ASSERT_EQ(lines.size(), 3u + 2u * LINES);
    EXPECT_EQ(lines[0], TRACE_HEADER);
    EXPECT_EQ(lines[1], "a");
    EXPECT_EQ(lines[2], "b");
    int next[2] = {0, 0};
    for (std::size_t i = 3; i < lines.size(); ++i) {
        const auto f = split(lines[i], ',');
        ASSERT_EQ(f.size(), 4u) << "line " << i << ": " << lines[i];
        ASSERT_TRUE(f[0] == "M" || f[0] == "R") << lines[i];
        const int k = f[0] == "M" ? 0 : 1;
        // Each thread's lines arrive whole and in the order it wrote them.
        ASSERT_EQ(f[1], std::to_string(next[k])) << lines[i];
        ASSERT_EQ(f[2], std::to_string(next[k] * 7)) << lines[i];
        ASSERT_EQ(f[3], "padding-padding-padding");
        ++next[k];
    }
    std::filesystem::remove_all(dir);
}

TEST(FrameTraceSink, AFailingDiskLosesLinesWithoutStoppingTheAppends) {
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto sink = std::make_shared<TraceWriter>(fd);
    for (int i = 0; i < 2000; ++i) frame_trace_append(sink, "M,{},{}", i, std::string(40, 'x'));
    // A line longer than the buffer goes to the file directly, and fails the same way.
    frame_trace_append(sink, "{}", std::string(TRACE_BUFFER_BYTES * 2, 'y'));
    frame_trace_append(sink, "after");
    EXPECT_GT(sink->file.file_writes(), 0u);
    EXPECT_FALSE(sink->broken);
}

// A headless app with the trace on a fake clock of 10 ms frames.
struct TracedApp {
    engine::Instant now{};
    std::filesystem::path dir, path;
    renderer::RenderAssets assets;
    engine::App app;

    explicit TracedApp(std::string_view name) {
        dir = scratch(name);
        path = dir / "deep" / "folder" / "trace.csv";
        app.insert_resource(engine::Clock{[this] { return now; }});
        app.add_plugin(engine::TimePlugin{});
        app.insert_resource(render::ChunkMeshing{});
        app.insert_resource(render::MeshAssets{&assets});
        app.add_plugin(FrameTracePlugin{path});
    }
    ~TracedApp() { std::filesystem::remove_all(dir); }
    void frame() {
        now += std::chrono::milliseconds(10);
        app.update();
    }
};

TEST(FrameTracePlugin, AHeadlessAppWritesTheHeaderAndOneOrderedRowAFrame) {
    TracedApp t("rows");
    t.frame();
    t.app.world().send(game::mirror::ChunkEvent{game::mirror::ChunkEventKind::Loaded});
    t.app.world().send(game::mirror::ChunkEvent{game::mirror::ChunkEventKind::Loaded});
    t.app.world().send(game::mirror::ChunkEvent{game::mirror::ChunkEventKind::Unloaded});
    t.app.world().send(game::mirror::ChunkEvent{game::mirror::ChunkEventKind::WaterChanged});
    const renderer::MeshId mesh = t.assets.add_mesh({});
    t.frame();
    (void)t.assets.set_mesh(mesh, {});
    (void)t.assets.set_mesh(mesh, {});
    t.assets.remove_mesh(mesh);
    t.frame();
    t.frame();
    // The exit request flushes what was buffered, before the app is dropped.
    t.app.world().send(engine::AppExit::success());
    t.frame();
    const std::string text = read_all(t.path);
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(text.back(), '\n');
    const auto lines = split(text.substr(0, text.size() - 1), '\n');
    ASSERT_EQ(lines.size(), 6u) << text;
    EXPECT_EQ(lines[0], TRACE_HEADER);
    std::uint64_t previous_last = 0;
    std::vector<std::vector<std::string>> rows;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto f = split(lines[i], ',');
        ASSERT_EQ(f.size(), 24u) << lines[i];
        EXPECT_EQ(f[0], "M");
        std::vector<std::uint64_t> stamps;
        for (int c = 1; c <= 5; ++c) stamps.push_back(std::stoull(f[c]));
        for (int c = 1; c < 5; ++c) EXPECT_LE(stamps[c - 1], stamps[c]) << lines[i];
        EXPECT_LE(previous_last, stamps[0]) << lines[i];
        previous_last = stamps[4];
        // delta_ms with three decimals: the fake clock's 10 ms a frame.
        if (i > 1) {
            EXPECT_EQ(f[6], "10.000") << lines[i];
        }
        rows.push_back(f);
    }
    // mesh_add, mesh_mod, mesh_rm and loaded, unloaded, changed, each counted in one row.
    const auto columns = [&](std::size_t row) {
        const auto& f = rows[row];
        return std::vector<std::string>{f[7], f[8], f[9], f[12], f[13], f[14]};
    };
    EXPECT_EQ(columns(0), (std::vector<std::string>{"0", "0", "0", "0", "0", "0"}));
    EXPECT_EQ(columns(1), (std::vector<std::string>{"1", "0", "0", "2", "1", "1"}));
    EXPECT_EQ(columns(2), (std::vector<std::string>{"0", "2", "1", "0", "0", "0"}));
    EXPECT_EQ(columns(3), (std::vector<std::string>{"0", "0", "0", "0", "0", "0"}));
}

TEST(FrameTracePlugin, AnExistingFileIsTruncated) {
    const auto dir = scratch("truncate");
    std::filesystem::create_directories(dir);
    const auto path = dir / "t.csv";
    { std::ofstream(path) << std::string(50000, 'z') << '\n'; }
    {
        engine::App app;
        app.add_plugin(engine::TimePlugin{});
        app.add_plugin(FrameTracePlugin{path});
    }
    EXPECT_EQ(read_all(path), std::string(TRACE_HEADER) + "\n");
    std::filesystem::remove_all(dir);
}

TEST(FrameTracePluginDeath, AnUncreatableFileEndsTheProgramWithStatus2) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto dir = scratch("refused");
    std::filesystem::create_directories(dir);
    const auto blocker = dir / "file";
    { std::ofstream(blocker) << "x"; }
    // A named pipe is refused at once: its open waited for a reader before the first frame.
    const auto pipe = dir / "pipe.csv";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const struct {
        std::filesystem::path path;
        const char* error;
    } cases[] = {{blocker / "t.csv", "--frame-trace .*/file/t.csv: Not a directory"},
                 {pipe, "--frame-trace .*/pipe.csv: not a regular file"}};
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                engine::App app;
                app.add_plugin(FrameTracePlugin{c.path});
            },
            ::testing::ExitedWithCode(2), c.error);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace client::frame_trace::frame_trace_test
