/*
 * Checks which assembled client apps expand their block texture arrays on a software rasteriser,
 * by preset. Command-line words go through the client's reader, and the plan or graphics options
 * made from them feed the builder of each mode; apps_at collects the results with a name. The test
 * then puts the texture capabilities into each app's world by hand, since no app is run and no
 * device reports them, and asks the renderer's rule for its answer. The names matter: the
 * flythrough's exception is recognised by its prefix.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/tests/scratch.hpp"
#include "client/app/entry.hpp"
#include "client/app/options.hpp"
#include "client/bench_mode/bench_app.hpp"
#include "client/offline/offline_app.hpp"
#include "client/play/play_layer.hpp"
#include "client/render/chunk_material_plugin.hpp"
#include "client/render/draw.hpp"
#include "client/scene_harness/scene_app.hpp"
#include "client/scene_harness/table.hpp"
#include "client/visuals/profile.hpp"
#include "engine/app.hpp"
#include "test_paths.hpp"

namespace client_app_block_texels_test {

namespace {

namespace fs = std::filesystem;

// A scratch folder for the captures the assemblies prepare, removed at the end.
struct Scratch {
    fs::path dir = test_scratch::test_folder(TZN_TEST_SCRATCH);
};

// argv holds pointers into words, so words may not change once the loop has filled it; "client"
// takes the program name's place, argv[0].
game::cli::ParsedArgs client_args(std::vector<std::string> words) {
    std::vector<const char*> argv{"client"};
    for (const std::string& w : words) argv.push_back(w.c_str());
    return game::cli::parse_command_line(client::app::client_command_line(), static_cast<int>(argv.size()), argv.data());
}

// A refused plan fails the test and gives back a default RunPlan, so the other apps are still
// built.
client::app::RunPlan plan_of(const game::cli::ParsedArgs& args) {
    auto plan = client::app::plan_run(args, {});
    EXPECT_TRUE(plan.has_value()) << (plan ? "" : plan.error());
    return plan ? std::move(*plan) : client::app::RunPlan{};
}

// Every app that draws chunks, assembled as its mode builds it but not run (no window, no
// device): the benchmark, the offline window, its flythrough, a scene and the game's play layer.
std::vector<std::pair<std::string, std::unique_ptr<engine::App>>> apps_at(const std::string& preset, const fs::path& out) {
    std::vector<std::pair<std::string, std::unique_ptr<engine::App>>> apps;
    {
        const auto args = client_args({"--benchmark", "flythrough", "--headless", "--resolution", "64x36", "--bench-seconds", "5",
                                       "--frametime-out", (out / "ft.json").string(), "--preset", preset});
        const auto request = client::bench_mode::bench_request(plan_of(args), args);
        EXPECT_TRUE(request.has_value()) << (request ? "" : request.error());
        // It runs the flythrough benchmark but is listed as "benchmark", so the test expects it to
        // follow the preset and not the flythrough's exception.
        if (request) apps.emplace_back("benchmark", client::bench_mode::build_benchmark_app(*request));
    }
    {
        const auto args = client_args({"--offline", "--exit-after", "5", "--preset", preset});
        apps.emplace_back("offline", client::offline::build_offline_app(plan_of(args), args, [](engine::App&, const auto&) {}));
    }
    // The empty string means without --windowed. Both names, "flythrough --windowed" and
    // "flythrough ", keep the prefix the test looks for.
    for (const char* windowed : {"--windowed", ""}) {
        std::vector<std::string> words{"--offline", "--path", "flythrough", "--out-dir", out.string(), "--preset", preset};
        if (*windowed != '\0') words.emplace_back(windowed);
        const auto args = client_args(words);
        apps.emplace_back(std::string("flythrough ") + windowed, client::offline::build_flythrough_app(plan_of(args), args));
    }
    {
        const auto args = client_args({"--scene", "ground", "--out-dir", out.string(), "--preset", preset});
        const auto graphics = client::app::read_graphics_options(args, {});
        EXPECT_TRUE(graphics.has_value());
        const auto found = client::scene_harness::scene_row_by_name("ground");
        EXPECT_TRUE(found.has_value());
        if (graphics && found) {
            auto built = client::scene_harness::build_scene_app(*found->row, 42, graphics->settings,
                                                                {64, 36, out / "ground.png"}, nullptr);
            EXPECT_TRUE(built.has_value()) << (built ? "" : built.error());
            if (built) apps.emplace_back("scene", std::move(*built));
        }
    }
    {
        const auto graphics = client::app::read_graphics_options(client_args({"--preset", preset}), {});
        EXPECT_TRUE(graphics.has_value());
        auto app = std::make_unique<engine::App>();
        client::play::PlayOptions options;
        if (graphics) options.graphics = graphics->settings;
        client::play::add_play_plugins(*app, options);
        apps.emplace_back("game", std::move(app));
    }
    return apps;
}

// The flythrough, measured on a software rasteriser, samples plain texels at any preset.
TEST(BlockTexels, EveryAppThatDrawsChunksExpandsTheArraysOnACpuRasteriserAtTheLowPresetOnlyTheFlythroughAtAny) {
    Scratch scratch;
    // With an empty folder the output paths would turn relative and point into the working
    // directory.
    ASSERT_FALSE(scratch.dir.empty());
    struct Case {
        std::string preset;
        bool expanded;
    };
    for (const Case& c : {Case{"low", true}, Case{"raster-low", true}, Case{"medium", false}, Case{"raster-high", false}}) {
        auto apps = apps_at(c.preset, scratch.dir);
        // Benchmark, offline, two flythroughs, scene and game. A benchmark or scene that could not
        // be built is left out of the list, so the count catches a mode that would otherwise go
        // unasked.
        EXPECT_EQ(apps.size(), 6u) << c.preset;
        for (auto& [name, app] : apps) {
            engine::World& w = app->world();
            // What the renderer's start-up inserts on a software device with BC7 support.
            w.insert_resource(client::render::CompressedTextureCaps{true, true});
            // At medium the offline app must answer false and both flythroughs true; at low all
            // six answer true.
            EXPECT_EQ(client::render::expands_block_arrays(w), c.expanded || name.starts_with("flythrough")) << name << " at " << c.preset;
            // A hardware device samples the compressed arrays at any preset.
            w.insert_resource(client::render::CompressedTextureCaps{true, false});
            // Asked of the same world after the second insert, so the answer has to follow the
            // current resource and not one kept from the first.
            EXPECT_FALSE(client::render::expands_block_arrays(w)) << name << " at " << c.preset;
        }
    }
}

}  // namespace

}  // namespace client_app_block_texels_test
