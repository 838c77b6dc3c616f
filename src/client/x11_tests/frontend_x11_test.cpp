// The front end as a new player meets it, under Xvfb with xdotool: the real
// client started on the menu asks a name, and typing it and Enter saves it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "base/json/reader.hpp"
#include "client/tests/game_client_run.hpp"
#include "client/tests/x11_tools.hpp"
#include "platform/fd.hpp"

namespace {

using namespace std::chrono_literals;
using x11_test::run_tool;
using x11_test::xdo;

std::optional<base::json::Value> settings_of(const std::filesystem::path& file) {
    auto text = platform::read_file(file);
    if (!text) return std::nullopt;
    auto doc = base::json::parse(*text);
    return doc ? std::optional(*doc) : std::nullopt;
}

TEST(FrontendX11, TheMenuAsksANewPlayerForANameAndEnterSavesIt) {
    if (!game_test::has_display()) GTEST_SKIP() << "no DISPLAY";
    if (run_tool("xdotool", {"version"}).empty()) GTEST_SKIP() << "no xdotool";

    // A home of its own: nothing is read from or written to the real one.
    const std::filesystem::path home = std::filesystem::path(TZN_TEST_SCRATCH) / ("frontend-x11-" + std::to_string(::getpid()));
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    const auto settings = home / "settings.json";
    std::ofstream(settings) << R"({"graphics": {"preset": "custom", "base": "low", "radius": 4}})" << "\n";
    const char* asan = std::getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
    game_test::ClientRun client({"--menu", "--settings", settings.string(), "--resolution", "1280x720", "--disable", "shadows"});
    if (!client.started()) GTEST_SKIP() << "the client program is not built beside the tests";

    std::string id;
    for (int i = 0; i < 600 && id.empty(); ++i) {
        id = run_tool("xdotool", {"search", "--name", "^terravell-zint$"});
        client.pump();
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_FALSE(id.empty()) << client.err();
    id = id.substr(0, id.find('\n'));
    // The name dialog has the keyboard from its first frame.
    const auto named = [&] {
        const auto doc = settings_of(settings);
        const auto* name = doc ? doc->find("name") : nullptr;
        return name && name->as_string() && *name->as_string() == "alice";
    };
    // Under load the window may take its keys late: wait for the first frames first.
    std::this_thread::sleep_for(3s);
    ASSERT_TRUE(xdo({"type", "--window", id, "--delay", "80", "alice"}));
    ASSERT_TRUE(xdo({"key", "--window", id, "Return"}));
    bool saved = false;
    for (int i = 0; i < 200 && !saved; ++i) {
        client.pump();
        saved = named();
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(saved) << client.err();

    client.signal(SIGTERM);
    EXPECT_EQ(client.wait(30s), 0) << client.err();
}

}  // namespace
