#pragma once
// The set-up the window tests share that drive a real server through its developer bridge: a
// scratch folder with the light settings, the children without the leak check, and the server
// started with the bridge under a name of this process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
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
          dir(std::filesystem::path(TZN_TEST_SCRATCH) / endpoint_name) {}

    const std::string endpoint_name;
    const std::filesystem::path endpoint;
    const std::filesystem::path dir;
    std::optional<session_test::SessionServer> server;
    std::optional<game::net::SocketAddr> addr;

    // Skips without a display or xdotool; otherwise starts the server named `server_tag` with
    // `args` and its bridge.
    void start_server(const std::string& server_tag, std::vector<std::string> args) {
        if (!game_test::open_display()) GTEST_SKIP() << "no DISPLAY";
        if (run_tool("xdotool", {"version"}).empty()) GTEST_SKIP() << "no xdotool";
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        // The low preset at the least view radius, so llvmpipe keeps up.
        write_light_settings(dir / "settings.json");
        skip_leak_check_in_children();
        args.insert(args.end(), {"--devtools", "--devtools-name", endpoint_name});
        server.emplace(server_tag, std::move(args));
        addr = server->address();
        ASSERT_TRUE(addr) << server->err();
    }
    void TearDown() override { std::filesystem::remove_all(endpoint); }

    base::json::Value call(std::string_view method, const std::string& params) { return bridge_call(endpoint, method, params); }
    void save(const renderer::image::Rgba8Image& img, const std::string& name) {
        EXPECT_TRUE(renderer::image::save_png(dir / (name + ".png"), img).has_value()) << name;
    }
};

}  // namespace x11_test
