// The game client as the program assembles it, in a window: every optional order target of its
// schedules names a system or set that exists, or is one of the few listed here that a windowed
// game leaves out on purpose. The schedule log at debug names each that named nothing.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "base/tests/scratch.hpp"
#include "client/tests/game_client_run.hpp"
#include "client/tests/x11_tools.hpp"
#include "client/x11_tests/sound_runs.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// "<schedule>: absent optional targets: <who> after system <name>; ..." -> each entry.
std::set<std::string> absent_targets(const std::string& log) {
    std::set<std::string> out;
    std::istringstream lines(log);
    constexpr std::string_view MARK = "absent optional targets: ";
    for (std::string line; std::getline(lines, line);) {
        const auto at = line.find(MARK);
        if (at == std::string::npos) continue;
        std::string rest = line.substr(at + MARK.size());
        for (std::size_t start = 0; start <= rest.size();) {
            const std::size_t end = std::min(rest.find("; ", start), rest.size());
            if (end > start) out.insert(rest.substr(start, end - start));
            start = end + 2;
        }
    }
    return out;
}

TEST(ClientFrameOrder, EveryOptionalTargetOfTheGameNamesSomethingButTheCaptureRenderer) {
    if (!game_test::open_display()) GTEST_SKIP() << "no DISPLAY";
    const fs::path home = test_scratch::own_folder(TZN_TEST_SCRATCH, "frame-order");
    fs::remove_all(home);
    x11_test::use_home(home);
    x11_test::skip_leak_check_in_children();
    std::optional<std::string> saved_log;
    if (const char* log = std::getenv("TZN_LOG")) saved_log = log;
    setenv("TZN_LOG", "info,engine::schedule=debug", 1);
    // The whole game: an automated run builds its sound only when asked for it.
    const x11_test::DiskAudio audio(home / "audio.raw");
    game_test::ClientRun client({"--menu", "--name", "alice", "--resolution", "480x270", "--disable", "shadows",
                                 "--exit-after", "2", "--audio", "speakers"});
    if (saved_log) setenv("TZN_LOG", saved_log->c_str(), 1);
    else unsetenv("TZN_LOG");
    if (!client.started()) GTEST_SKIP() << "the client program is not built beside the tests";
    ASSERT_EQ(client.wait(120s), 0) << "awaited the client's exit\n" << client.err();
    // A windowed run opens the window's renderer, not the capture's, only a herdwatch run
    // samples the drawn herd, and only a timed run captures frame times (the sound's frame
    // and exit systems follow that capture when there is one).
    const std::set<std::string> expected = {
        "system materials::prepare_block_materials after system capture::open_renderer",
        "system client::sound::count_master_clips after system client::frametime::capture_frame_times",
        "system client::sound::count_sound_span after system client::frametime::capture_frame_times",
        "system client::sound::log_sound_stats_at_exit after system client::frametime::capture_frame_times",
        "system client::sound::pump_device_stream after system client::frametime::capture_frame_times",
        "system client::sound::render_offline_block after system client::frametime::capture_frame_times",
        "system client::sound::write_sound_log after system client::frametime::capture_frame_times",
        "system client::creatures::spawn_creature_models before system client::watch::herdwatch::sample_herd",
        "system client::creatures::build_creature_graphs before system client::watch::herdwatch::sample_herd",
        "system client::creatures::attach_creature_graphs before system client::watch::herdwatch::sample_herd",
        "system client::creatures::draw_creatures before system client::watch::herdwatch::sample_herd",
    };
    EXPECT_EQ(absent_targets(client.err() + client.out()), expected) << client.err();
}

}  // namespace
