// The menu's music under Xvfb: the real client with SDL's disk driver, the settings file's
// music section and the music options; its sound log holds the title piece and the bus.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/tests/scratch.hpp"
#include "client/tests/game_client_run.hpp"
#include "client/tests/x11_tools.hpp"
#include "client/x11_tests/sound_runs.hpp"
#include "platform/files.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;

// Fixture that gives the test an emptied folder of its own and a DiskAudio on out.raw inside it. A
// run without a display skips before either is made, so audio_ holds a value only once SetUp has
// run to its end.
class MusicX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (!game_test::open_display()) GTEST_SKIP() << "no DISPLAY";
        x11_test::skip_leak_check_in_children();
        dir_ = test_scratch::own_folder(TZN_TEST_SCRATCH, "music-x11");
        // A sound.jsonl or out.raw left by an earlier run would otherwise be read as this run's
        // result.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        audio_.emplace(dir_ / "out.raw");
    }
    fs::path dir_;
    std::optional<x11_test::DiskAudio> audio_;
};

TEST_F(MusicX11, TheMenuPlaysATitlePieceWithTheSettingsMusicInForce) {
    // The temporary stream closes at the end of this statement, so the settings are on disk before
    // the client starts.
    std::ofstream(dir_ / "settings.json") << R"({"music": {"volume": 0.5, "frequency": "frequent"}})" << "\n";
    const fs::path log_path = dir_ / "sound.jsonl";
    game_test::ClientRun run({"--menu", "--data-dir", (dir_ / "data").string(), "--settings", (dir_ / "settings.json").string(),
                              "--name", "bot", "--resolution", "480x270", "--volume", "0.8", "--sound-log", log_path.string()});
    if (!run.started()) GTEST_SKIP() << "the client program is not built beside the tests";
    ASSERT_TRUE(run.wait_for("music: bank 50 roots", 300s)) << "awaited the music bank's line\n" << run.err();
    // The target is counted from what has played by now: the piece may start 3 s after the bank,
    // which leaves about 3 s of it to be heard.
    ASSERT_TRUE(audio_->played_until(audio_->played_s() + 6.0, 60s)) << "awaited 6 s of sound after the bank";
    run.signal(SIGTERM);
    ASSERT_EQ(run.wait(120s), 0) << run.err();
    EXPECT_TRUE(run.logged("music stats: frequency=frequent pieces=1 title=1 aftermath=0")) << run.err();
    // The device itself: its line, its figures, and the piece's sound in the driver's file.
    EXPECT_TRUE(run.logged("sound: device stream 48000 Hz")) << run.err();
    EXPECT_TRUE(run.logged("sound stats: backend=device rate=48000")) << run.err();
    // A failed read gives an empty string, so loudest stays 0 and the check below fails.
    const std::string raw = platform::read_file(dir_ / "out.raw", 1 << 28).value_or("");
    float loudest = 0.0F;
    // The bound drops a sample cut off at the end: 10 bytes give two floats. The copy avoids
    // reading a float through a misaligned pointer.
    for (std::size_t at = 0; at + sizeof(float) <= raw.size(); at += sizeof(float)) {
        float v = 0.0F;
        std::memcpy(&v, raw.data() + at, sizeof v);
        loudest = std::max(loudest, std::abs(v));
    }
    EXPECT_GT(loudest, 0.001F) << "the driver's file holds only silence";

    const std::vector<json> log = x11_test::read_sound_log(log_path);
    ASSERT_FALSE(log.empty()) << run.err();
    std::vector<json> pieces, buses, notes;
    for (const json& j : log) {
        if (j["kind"] == "piece") pieces.push_back(j);
        if (j["kind"] == "bus" && j["bus"] == "music") buses.push_back(j);
        if (j["kind"] == "start" && j["category"] == "music") notes.push_back(j);
    }
    // Fatal, since the lines below index pieces[0].
    ASSERT_EQ(pieces.size(), 1U) << log.size() << " records";
    EXPECT_EQ(pieces[0]["reason"], "title");
    EXPECT_EQ(pieces[0]["mood"], "title");
    EXPECT_GE(pieces[0]["t_audio"].get<double>(), 3.0) << "3 s after the bank at the earliest";
    EXPECT_FALSE(notes.empty());
    ASSERT_FALSE(buses.empty());
    // The factor 40 counts the master twice, as a squared amplitude: 0.8 * 0.8 * 0.5 = 0.32, or
    // about -3.88 - 6.02 = -9.90 dB. Only the first music bus record is compared.
    EXPECT_FLOAT_EQ(buses[0]["gain_db"].get<float>(), 40.0F * std::log10(0.8F) + 20.0F * std::log10(0.5F))
        << "the master at 0.8 and the file's music volume 0.5";
}

}  // namespace
