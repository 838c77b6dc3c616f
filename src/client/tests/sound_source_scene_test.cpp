// The offline scene over a small mirrored world: a grass field at noon, a lit TNT block near
// the listener and the own player walking; the sound log shows what the sources asked for.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>

#include "base/tests/scratch.hpp"
#include "client/sound/plugin.hpp"
#include "client/ui/shell_types.hpp"
#include "client/visuals/sun.hpp"
#include "engine/default_plugins.hpp"
#include "game/client_net/prediction.hpp"
#include "sound_world_fixture.hpp"
#include "test_paths.hpp"

namespace client_sound_source_scene_test {

namespace {

using namespace client::sound;
namespace fs = std::filesystem;
using json = nlohmann::json;
namespace blocks = voxel_core::blocks;

// Runs the app offline for four seconds of mixer time, standing still for the first and walking
// from then on, and then groups the logged starts by slot. Each expectation is about which slots
// started and where.
TEST(SourceScene, AMeadowAtNoonHasWindALitTntHissesAndStepsFollowThePlayer) {
    const fs::path dir = test_scratch::own_folder(TZN_TEST_SCRATCH, "source-scene");
    fs::create_directories(dir);
    const fs::path log_path = dir / "sources.jsonl";
    fs::remove(log_path);
    engine::App app;
    app.add_plugin(engine::MinimalPlugins{});
    app.add_message<client::ui::UiCue>();
    SoundOptions o;
    o.offline = true;
    o.sound_log = log_path;
    o.manifest = fs::path(TZN_ASSET_ROOT_DIR) / "sound" / "manifest.json";
    o.music_folder = fs::path(TZN_ASSET_ROOT_DIR) / "music";
    // With music off, the scene does not depend on a song being chosen.
    o.music.frequency = music::MusicFrequency::Off;
    add_sound_plugins(app, o);

    sound_fixture::BlockWorld w;
    // Three layers of chunks: stone, grass on it, and air from y = 0 up. The grass therefore ends
    // at y = 0, where the player's feet and the TNT are.
    w.chunks({-1, -2, -1}, {1, -2, 1}, blocks::STONE);
    w.chunks({-1, -1, -1}, {1, -1, 1}, blocks::GRASS);
    w.chunks({-1, 0, -1}, {1, 0, 1}, blocks::AIR);
    // Its centre is at 22.5, 0.5, 16.5, which is 6 m along x and 1 m below the listener, about 6.1
    // m in all.
    w.blocks({22, 0, 16}, {22, 0, 16}, blocks::TNT_LIT);
    app.world().insert_resource(std::move(w.world));
    const Vec3 standing{16.5F, 1.5F, 16.5F};
    app.world().insert_resource(Listener{standing});
    app.world().insert_resource(client::visuals::SunAngles{150.0F, 45.0F});
    game::client_net::PredictedPlayer player;
    player.current.pos = {16.5F, 0.0F, 16.5F};
    player.current.grounded = true;
    app.world().insert_resource(player);
    app.update();
    // Negative until the walk begins. It then holds the clock of the first walking frame, which
    // may lie a little past 1.0 s, so the player starts from x = 16.5 without a jump.
    double walked_from = -1.0;
    while (app.world().resource<SoundEngine>().mixer->clock_s() < 4.0) {
        const double t = app.world().resource<SoundEngine>().mixer->clock_s();
        if (t >= 1.0) {
            if (walked_from < 0.0) walked_from = t;
            // 1.5 m/s along x from the second second on: three steps in 3 s.
            auto& s = app.world().resource_mut<game::client_net::PredictedPlayer>().current;
            // Computed from the clock rather than added up frame by frame, so rounding does not
            // build up; two seconds into the walk x is 19.5. The test's Listener stays where it
            // was put.
            s.pos.x = 16.5F + static_cast<float>(1.5 * (t - walked_from));
        }
        app.update();
    }
    // As in the other scene, the log is read only after the exit has had its update.
    app.world().send(engine::AppExit::success());
    app.update();

    std::ifstream f(log_path);
    std::map<std::string, std::vector<json>> starts;
    for (std::string line; std::getline(f, line);) {
        const json j = json::parse(line);
        // Only starts with a named slot are grouped; a slot that is not a string would make get
        // throw.
        if (j["kind"] == "start" && j["slot"].is_string()) starts[j["slot"].get<std::string>()].push_back(j);
    }
    ASSERT_FALSE(starts["meadow.day"].empty()) << "a meadow at noon";
    ASSERT_FALSE(starts["wind.low"].empty()) << "and its wind";
    // A slot that never started gives an empty list here, as the map's operator[] creates it.
    EXPECT_TRUE(starts["meadow.night"].empty());
    ASSERT_FALSE(starts["fuse"].empty()) << "a lit TNT 6 m away hisses";
    EXPECT_EQ(starts["fuse"][0]["pos"], json::array({22.5, 0.5, 16.5}));
    ASSERT_GE(starts["step.grass"].size(), 2U) << "steps follow the player";
    for (const json& s : starts["step.grass"]) EXPECT_TRUE(s["pos"].is_null()) << "the own steps have no position";
}

}  // namespace

}  // namespace client_sound_source_scene_test
