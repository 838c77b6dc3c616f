#pragma once
// The set-up the window tests share that drive a real server through its developer bridge: a
// scratch folder with the light settings, the children without the leak check, and the server
// started with the bridge under a name of this process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <thread>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "base/tests/scratch.hpp"
#include "base/tests/waits.hpp"
#include "client/tests/bridge_calls.hpp"
#include "client/tests/game_client_run.hpp"
#include "client/tests/session_server.hpp"
#include "client/tests/x11_tools.hpp"
#include "renderer/image/png.hpp"
#include "test_paths.hpp"

namespace x11_test {

class BridgedWorld : public ::testing::Test {
public:
    // `prefix` names the bridge's endpoint and the scratch folder (the process id is added).
    explicit BridgedWorld(std::string_view prefix)
        : endpoint_name(std::string(prefix) + "-" + std::to_string(::getpid())),
          endpoint(std::filesystem::current_path() / "target" / "devtool" / endpoint_name),
          dir(test_scratch::own_folder(TZN_TEST_SCRATCH, prefix)) {}

    const std::string endpoint_name;
    const std::filesystem::path endpoint;
    const std::filesystem::path dir;
    std::optional<session_test::SessionServer> server;
    std::optional<game::net::SocketAddr> addr;

    // Skips without a display or xdotool; otherwise starts the server named `server_tag` with
    // `args` and its bridge, on the world `world_options` choose (the flat world by default)
    // under `cloud_seed`.
    void start_server(const std::string& server_tag, std::vector<std::string> args,
                      const std::vector<std::string>& world_options = {"--worldgen", "flat", "--status", "off"},
                      std::uint32_t cloud_seed = session_test::TEST_CLOUD_SEED) {
        if (!game_test::open_display()) GTEST_SKIP() << "no DISPLAY";
        if (run_tool("xdotool", {"version"}).empty()) GTEST_SKIP() << "no xdotool";
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        // The low preset at the least view radius, so llvmpipe keeps up.
        write_light_settings(dir / "settings.json");
        skip_leak_check_in_children();
        args.insert(args.end(), {"--devtools", "--devtools-name", endpoint_name});
        server.emplace(server_tag, std::move(args), world_options, cloud_seed);
        addr = server->address();
        ASSERT_TRUE(addr) << server->err();
    }
    void TearDown() override { std::filesystem::remove_all(endpoint); }

    base::json::Value call(std::string_view method, const std::string& params) { return bridge_call(endpoint, method, params); }
    void save(const renderer::image::Rgba8Image& img, const std::string& name) {
        EXPECT_TRUE(renderer::image::save_png(dir / (name + ".png"), img).has_value()) << name;
    }
};

// A client joined to the bridged server in a window of `resolution` (480 x 270 unless given) at
// the light settings, with the features named in `disable` off; its window is found once it has
// loaded, and it is stopped, its log kept when the test failed, as it goes.
struct WindowClient {
    std::string name;
    std::filesystem::path log;
    game_test::ClientRun run;
    std::string window;

    WindowClient(const BridgedWorld& t, std::string who, const std::string& disable, const std::string& resolution = "480x270")
        : name(std::move(who)),
          log(t.dir / (name + ".log")),
          run({"--connect", t.addr->to_string(), "--name", name, "--settings", (t.dir / "settings.json").string(), "--resolution",
               resolution, "--disable", disable}) {}
    ~WindowClient() {
        if (!run.started()) return;
        run.signal(SIGTERM);
        EXPECT_EQ(run.wait(std::chrono::seconds(60)), 0) << name;
        if (::testing::Test::HasFailure()) std::ofstream(log) << run.err();
    }
    WindowClient(const WindowClient&) = delete;
    WindowClient& operator=(const WindowClient&) = delete;

    bool loaded() const { return run.logged("loading complete:"); }
    bool find_window() {
        window = first_window(run.pid());
        return !window.empty();
    }
    std::optional<renderer::image::Rgba8Image> shot() const { return read_xwd(run_tool("xwd", {"-id", window, "-silent"})); }
};

// Polls `done` every `every` until it holds or `limit` has passed; whether it held.
template <class F>
bool wait_until(F&& done, std::chrono::milliseconds limit, std::chrono::milliseconds every = std::chrono::milliseconds(250)) {
    for (const auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(every))
        if (done()) return true;
    return done();
}

// Whether the client drew `n` more frames by its `frame` count (empty when its bridge did not
// tell it), allowing a loaded machine a frame every two seconds.
template <class F>
bool more_frames(F&& frame, std::uint64_t n) {
    const auto from = frame();
    return from && wait_until([&] {
        const auto now = frame();
        return now && *now >= *from + n;
    }, 2 * test_waits::LIMIT + n * std::chrono::seconds(2));
}

}  // namespace x11_test
