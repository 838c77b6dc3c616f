// The half-resolution occlusion's sizes, its four passes' work groups, and the chain as the pass
// records it on the null device: one downsample writing all four pyramid levels, then gtao,
// denoise and upsample, each with its own group count.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "client/app/render_hooks.hpp"
#include "client/light/half_ao.hpp"
#include "client/render/draw.hpp"
#include "client/visuals/live.hpp"
#include "client/visuals/profile.hpp"
#include "engine/app.hpp"
#include "engine/default_plugins.hpp"
#include "renderer/lit/lit_renderer.hpp"
#include "renderer/null_device.hpp"
#include "renderer/renderer.hpp"
#include "renderer/shader_loader.hpp"

namespace client::light::light_half_ao_test {
namespace {

using Groups = std::array<std::array<std::uint32_t, 2>, 4>;
using Size = std::array<std::uint32_t, 2>;

TEST(HalfAo, SizesAndTheWorkGroupsOfTheFourPasses) {
    struct Case {
        std::uint32_t width, height;
        std::optional<Size> half;
        Groups groups;  // downsample, gtao, denoise, upsample
    };
    const Case cases[] = {
        {1920, 1080, Size{960, 540}, {{{60, 34}, {120, 68}, {60, 34}, {120, 68}}}},
        {1280, 720, Size{640, 360}, {{{40, 23}, {80, 45}, {40, 23}, {80, 45}}}},
        {1281, 721, Size{641, 361}, {{{41, 23}, {81, 46}, {41, 23}, {81, 46}}}},
        {15, 2, Size{8, 1}, {{{1, 1}, {1, 1}, {1, 1}, {1, 1}}}},
        {14, 300, Size{7, 150}, {{{1, 10}, {1, 19}, {1, 10}, {1, 19}}}},
        {14, 14, std::nullopt, {{{1, 1}, {1, 1}, {1, 1}, {1, 1}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        EXPECT_EQ(half_ao_size(c.width, c.height), c.half);
        EXPECT_EQ(half_ao_dispatches(c.width, c.height), c.groups);
    }
}

// The app's chain through the lit renderer on the null device, its commands recorded.
struct NullChain {
    renderer::NullDevice device;
    renderer::Renderer r{device, renderer::empty_program_loader()};
    renderer::lit::LitRenderer lit{r};
    engine::App app;
    std::vector<renderer::RenderError> errors;

    NullChain() {
        r.set_pipeline_budget(64);
        r.set_error_handler([this](const renderer::RenderError& e) {
            errors.push_back(e);
            return renderer::ErrorPolicy::Continue;
        });
        app.add_plugin(engine::MinimalPlugins{});
        app.add_plugin(HalfAoPlugin{});
        const auto& hooks = app.world().resource<app::RenderHooks>();
        for (const auto& setup : hooks.setup) setup(r);
        for (const auto& setup : hooks.lit_setup) setup(r, lit);
        EXPECT_TRUE(app.prepare().has_value());
    }

    void frame(std::uint32_t width, std::uint32_t height, bool taa = false) {
        app.update();
        EXPECT_TRUE(lit.frame([&](renderer::RenderWorld& rw, renderer::lit::LitWorld& l) {
            renderer::ExtractedCamera cam;
            cam.pose = renderer::look_at({0, 3, 10}, {0, 0, 0}, {0, 1, 0});
            cam.width = width;
            cam.height = height;
            rw.cameras.push_back(cam);
            renderer::lit::LitCamera lc;
            if (taa) lc.taa = renderer::lit::Taa{};
            l.cameras.push_back(lc);
            app::ExtractContext c{app.world(), rw, [](app::ImageHandle) { return renderer::TargetHandle{}; }};
            for (const auto& fn : app.world().resource<app::RenderHooks>().extract) fn(c);
        }));
    }

    // The dispatches after each half-AO pipeline was set, by the pipeline's name, and the image
    // levels bound between setting it and dispatching.
    struct Pass {
        std::vector<Size> dispatches;
        std::vector<std::array<std::uint32_t, 3>> images;  // unit, texture, level
    };
    std::map<std::string, Pass> passes() {
        std::map<std::uint32_t, std::string> names;
        for (const char* name : HALF_AO_PIPELINES)
            if (const renderer::PipelineState* s = r.pipelines().state(name)) names[s->program.index] = name;
        std::map<std::string, Pass> out;
        Pass* current = nullptr;
        for (const auto& c : device.commands()) {
            using K = renderer::NullDevice::Command::Kind;
            if (c.kind == K::SetPipeline) {
                const auto it = names.find(c.a);
                current = it == names.end() ? nullptr : &out[it->second];
            } else if (current != nullptr && c.kind == K::BindImage) {
                current->images.push_back({c.a, c.b, c.c});
            } else if (current != nullptr && c.kind == K::Dispatch) {
                EXPECT_EQ(c.c, 1u);
                current->dispatches.push_back({c.a, c.b});
            }
        }
        return out;
    }
};

TEST(HalfAo, TheChainDispatchesEachPassOnceWithItsGroups) {
    NullChain chain;
    for (int i = 0; i < 2; ++i) chain.frame(1920, 1080);  // the pipelines are built in the first frame
    chain.device.set_recording(true);
    chain.frame(1920, 1080);
    const auto passes = chain.passes();
    ASSERT_EQ(passes.size(), 4u) << "all four pipelines built and run";
    const Groups expected = half_ao_dispatches(1920, 1080);
    for (std::size_t i = 0; i < HALF_AO_PIPELINES.size(); ++i) {
        SCOPED_TRACE(HALF_AO_PIPELINES[i]);
        EXPECT_EQ(passes.at(HALF_AO_PIPELINES[i]).dispatches, std::vector<Size>{expected[i]});
    }
    // One downsample writes the four levels of one texture, at units 1 to 4.
    const auto& images = passes.at("half_ao_downsample").images;
    ASSERT_EQ(images.size(), 4u);
    for (std::uint32_t level = 0; level < 4; ++level) {
        EXPECT_EQ(images[level][0], 1 + level);
        EXPECT_EQ(images[level][1], images[0][1]);
        EXPECT_EQ(images[level][2], level);
    }
    const auto* stats = chain.app.world().get_resource<HalfAoStats>();
    ASSERT_TRUE(stats && stats->views->contains(0));
    EXPECT_EQ(stats->views->at(0).textures->width, 960u);
    EXPECT_EQ(stats->views->at(0).textures->height, 540u);
    EXPECT_TRUE(chain.errors.empty()) << chain.errors.front().message;
}

// The uniform takes the slices and samples the view's record asks where they cost no more than
// the plugin's own three by three: the low row's two by four, while a record asking for more
// (the raster-high row's three by six) leaves the plugin's picture as it was.
TEST(HalfAo, TheViewsRecordSetsTheQualityUpToThePluginsOwnCost) {
    struct Case {
        const char* what;
        std::optional<visuals::SsaoQuality> view;  // the lit view's; none: no lit view
        std::optional<visuals::FixedPreset> live;  // the game's record in force
        float slices, samples;
    };
    const Case cases[] = {
        {"no record", std::nullopt, std::nullopt, 3, 3},
        {"the low row's view", visuals::SsaoQuality{4, 2, 4}, std::nullopt, 2, 4},
        {"a level", visuals::SsaoQuality{0, 9, 9}, std::nullopt, 1, 2},
        {"more than the plugin's", visuals::SsaoQuality{4, 3, 6}, std::nullopt, 3, 3},
        {"the game's low record", std::nullopt, visuals::FixedPreset::RasterLow, 2, 4},
        {"the game's record over the view's", visuals::SsaoQuality{4, 2, 4}, visuals::FixedPreset::Medium, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NullChain chain;
        if (c.view) chain.app.world().spawn(render::LitView{{}, {}, *c.view});
        if (c.live) {
            const visuals::GraphicsSettings g = visuals::preset_record(*c.live);
            chain.app.world().insert_resource(visuals::LiveVisuals{g, g});
        }
        for (int i = 0; i < 3; ++i) chain.frame(640, 360);
        const auto* stats = chain.app.world().get_resource<HalfAoStats>();
        ASSERT_TRUE(stats && stats->views->contains(0) && stats->views->at(0).uniform);
        EXPECT_EQ(stats->views->at(0).uniform->slice_count, c.slices);
        EXPECT_EQ(stats->views->at(0).uniform->samples_per_side, c.samples);
    }
}

// The uniform's temporal word follows the camera's jitter: a view with temporal anti-aliasing
// turns its sampling pattern from frame to frame for the history to blend, one without keeps it
// still; a switch either way writes the uniform once.
TEST(HalfAo, TheTemporalWordFollowsTheCamerasAntiAliasing) {
    NullChain chain;
    const auto view = [&]() -> const HalfAoView& {
        const auto* stats = chain.app.world().get_resource<HalfAoStats>();
        EXPECT_TRUE(stats && stats->views->contains(0));
        return stats->views->at(0);
    };
    struct Step {
        bool taa;
        std::uint32_t temporal;
        std::uint64_t writes;  // the uniform's writes so far
    };
    const Step steps[] = {{false, 0, 1}, {true, 1, 2}, {true, 1, 2}, {false, 0, 3}};
    for (int i = 0; i < 2; ++i) chain.frame(640, 360);  // the pipelines are built in the first frame
    for (const Step& s : steps) {
        SCOPED_TRACE(s.taa ? "with TAA" : "without");
        chain.frame(640, 360, s.taa);
        ASSERT_TRUE(view().uniform);
        EXPECT_EQ(view().uniform->temporal, s.temporal);
        EXPECT_EQ(view().uniform_writes, s.writes);
    }
    EXPECT_TRUE(chain.errors.empty()) << chain.errors.front().message;
}

}  // namespace
}  // namespace client::light::light_half_ao_test
