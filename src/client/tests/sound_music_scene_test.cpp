// The offline scene with music: "--music-first-s 1 --music frequent --music-volume 0.5 --volume 0.8"
// and the sound log, rendered block by block, twice.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/tests/scratch.hpp"
#include "client/sound/music_bank.hpp"
#include "client/sound/plugin.hpp"
#include "client/ui/shell_types.hpp"
#include "engine/default_plugins.hpp"
#include "engine/log.hpp"
#include "game/mirror/session.hpp"
#include "test_paths.hpp"

namespace client_sound_music_scene_test {

namespace {

using namespace client::sound;
namespace fs = std::filesystem;
using json = nlohmann::json;

// Late enough for the first piece to be playing, and early enough for the 4 s return of the duck
// to end at 10 s, before the run stops at 12.
constexpr double BLAST_S = 6.0;

std::vector<json> run_music_scene(const std::string& name) {
    const fs::path dir = test_scratch::own_folder(TZN_TEST_SCRATCH, "music-scene");
    fs::create_directories(dir);
    const fs::path log_path = dir / ("music-" + name + ".jsonl");
    // Records of an earlier run under the same name must not be read as this run's.
    fs::remove(log_path);
    engine::App app;
    app.add_plugin(engine::MinimalPlugins{});
    app.add_message<client::ui::UiCue>();
    SoundOptions o;
    o.offline = true;
    o.sound_log = log_path;
    o.manifest = fs::path(TZN_ASSET_ROOT_DIR) / "sound" / "manifest.json";
    o.music_folder = fs::path(TZN_ASSET_ROOT_DIR) / "music";
    o.volume = 0.8F;
    o.music.first_s = 1.0;
    o.music.frequency = music::MusicFrequency::Frequent;
    o.music.volume = 0.5F;
    add_sound_plugins(app, o);
    // The default listener puts the blast below at 30 m, close enough to duck the music.
    app.world().insert_resource(Listener{});
    app.update();
    bool blasted = false;
    // The loop follows the mixer's clock and not real time, so the length of the run does not
    // depend on the speed of the machine.
    while (app.world().resource<SoundEngine>().mixer->clock_s() < 12.0) {
        if (!blasted && app.world().resource<SoundEngine>().mixer->clock_s() >= BLAST_S) {
            app.world().send(game::mirror::FxEvent{{0, 0, -30}, 5, 7, 0, false});
            blasted = true;
        }
        app.update();
    }
    app.world().send(engine::AppExit::success());
    // One more frame lets the exit be handled, so that the piece's end with the reason "exit" is
    // in the log before it is read.
    app.update();
    std::ifstream f(log_path);
    std::vector<json> out;
    for (std::string line; std::getline(f, line);) out.push_back(json::parse(line));
    return out;
}

TEST(MusicScene, TheFirstPieceNoteByNoteTheBusAndTheDuck) {
    const std::vector<json> log = run_music_scene("a");
    // The bank is read a second time here, so the expected notes come from the same assets and not
    // from the log.
    const music::MusicBank bank = music::read_music_bank(fs::path(TZN_ASSET_ROOT_DIR) / "music");
    std::vector<json> pieces, notes, buses, ends;
    for (const json& j : log) {
        if (j["kind"] == "piece") pieces.push_back(j);
        if (j["kind"] == "start" && j["category"] == "music") notes.push_back(j);
        if (j["kind"] == "bus" && j["bus"] == "music") buses.push_back(j);
        if (j["kind"] == "piece_end") ends.push_back(j);
    }
    ASSERT_EQ(pieces.size(), 1U);
    const json& p = pieces[0];
    EXPECT_EQ(p["reason"], "first");
    EXPECT_EQ(p["mode"], "first");
    EXPECT_EQ(p["mood"], "day");
    const double t0 = p["t_audio"].get<double>();
    EXPECT_GE(t0, 1.0);
    EXPECT_LT(t0, 1.0 + 1024.0 / 48000.0 + 1e-9) << "the first frame past 1 s";
    const auto& piece = bank.pieces.at(p["piece"].get<std::size_t>());
    EXPECT_EQ(piece.mood, music::Mood::Day);

    // Every note of the piece's first 10 s at starts_at + t_s, its rate and its gain.
    std::size_t k = 0;
    for (const music::Note& n : piece.notes) {
        // Stops a second before the run does, as later notes may not have been queued yet. Leaving
        // the loop here relies on the notes being in order of time.
        if (t0 + 0.5 + n.t_s >= 11.0) break;
        // Nobody builds in this scene, so colour notes have no start record, and k must not move
        // on for them.
        if (n.colour) continue;
        const auto key = music::music_event_key(piece, bank.instruments, n);
        ASSERT_TRUE(key);
        ASSERT_LT(k, notes.size());
        const json& s = notes[k++];
        EXPECT_DOUBLE_EQ(s["at_audio_s"].get<double>(), t0 + 0.5 + n.t_s);
        const auto& len = bank.instruments[static_cast<std::size_t>(n.instr)].lengths[key->root];
        // The pitch speed is also scaled from the sample's own rate to the mixer's 48000 Hz: a
        // 44100 Hz sample at speed 1 would give 0.91875.
        EXPECT_FLOAT_EQ(s["rate"].get<float>(), static_cast<float>(key->speed * len.rate / 48000.0));
        EXPECT_FLOAT_EQ(s["gain_db"].get<float>(), key->gain_db);
    }
    // Without this, a piece whose first note came too late would pass with nothing compared.
    EXPECT_GT(k, 0U);

    // The bus at 40 log10 0.8 + 20 log10 0.5, 6 dB down at the blast and back 4 s on.
    const float base = 40.0F * std::log10(0.8F) + 20.0F * std::log10(0.5F);
    ASSERT_GE(buses.size(), 3U);
    EXPECT_FLOAT_EQ(buses[0]["gain_db"].get<float>(), base);
    bool ducked = false;
    double back = 0.0;
    for (const json& b : buses) {
        // Compared exactly on purpose: the gain has to reach both ends of the duck, not just come
        // near them.
        if (b["gain_db"].get<float>() == base - 6.0F) ducked = true;
        // Only records after the duck count, as the bus also starts at base. Each further match
        // overwrites the time, so the last return is the one checked.
        if (ducked && b["gain_db"].get<float>() == base) back = b["t_audio"].get<double>();
    }
    EXPECT_TRUE(ducked);
    EXPECT_NEAR(back, BLAST_S + 4.0, 0.05);
    ASSERT_EQ(ends.size(), 1U);
    EXPECT_EQ(ends[0]["why"], "exit");

    // The whole log is compared, so every recorded field has to come from the audio clock or the
    // fixed seed, never from real time.
    EXPECT_EQ(run_music_scene("b"), log) << "two runs, the same log";
}

}  // namespace

}  // namespace client_sound_music_scene_test
