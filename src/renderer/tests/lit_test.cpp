#include "renderer/lit/lit_renderer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>

#include <glm/gtc/matrix_transform.hpp>

#include "renderer/lit/jitter.hpp"
#include "renderer/lit/tonemap_table.hpp"
#include "renderer/null_device.hpp"
#include "renderer/shapes.hpp"

namespace renderer::lit::lit_test {
namespace {

TEST(Cascades, BoundsGrowGeometricallyFromTheFirstAndOverlap) {
    const auto b = cascade_bounds({4, 0.1f, 150.0f, 10.0f, 0.2f});
    ASSERT_EQ(b.size(), 4u);
    const float ratio = std::cbrt(15.0f);
    const float fars[4] = {10.0f, 10.0f * ratio, 10.0f * ratio * ratio, 150.0f};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(b[i].far, fars[i], 1e-3f * fars[i]) << i;
    EXPECT_FLOAT_EQ(b[0].near, 0.1f);
    for (int i = 1; i < 4; ++i) EXPECT_FLOAT_EQ(b[i].near, 0.8f * b[i - 1].far) << i;
    // One cascade spans it all; an empty range or count gives none.
    const auto one = cascade_bounds({1, 0.1f, 50.0f, 5.0f, 0.2f});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_FLOAT_EQ(one[0].far, 50.0f);
    EXPECT_TRUE(cascade_bounds({0, 0.1f, 50.0f, 5.0f, 0.2f}).empty());
    EXPECT_TRUE(cascade_bounds({4, 10.0f, 5.0f, 5.0f, 0.2f}).empty());
}

TEST(Cascades, EachSliceFitsItsBoxAndTheBoxMovesInWholeTexels) {
    const glm::vec3 sun = glm::normalize(glm::vec3(0.3244f, -0.8111f, -0.4867f));
    const auto bounds = cascade_bounds({4, 0.1f, 60.0f, 6.0f, 0.2f});
    const float fov = 1.0f, aspect = 16.0f / 9.0f;
    const CameraPose pose = look_at({0, 2, 9}, {0, 1, 0}, {0, 1, 0});
    const glm::mat4 world = glm::inverse(view_matrix(pose));
    const std::vector<Sphere> casters = {{{0, 40, 0}, 1.0f}};  // high above, towards the light
    const auto cascades = fit_cascades(bounds, world, fov, aspect, sun, 1024, to_light_space(sun, casters));
    ASSERT_EQ(cascades.size(), 4u);
    for (std::size_t i = 0; i < cascades.size(); ++i) {
        const Cascade& c = cascades[i];
        for (const float d : {c.bounds.near, c.bounds.far})
            for (const float sx : {-1.0f, 1.0f})
                for (const float sy : {-1.0f, 1.0f}) {
                    const float h = d * std::tan(fov * 0.5f);
                    const glm::vec4 p = world * glm::vec4(sx * h * aspect, sy * h, -d, 1.0f);
                    const glm::vec4 clip = c.view_projection * p;
                    EXPECT_LE(std::abs(clip.x), 1.0001f) << i;
                    EXPECT_LE(std::abs(clip.y), 1.0001f) << i;
                    // Reversed depth: inside 0..1.
                    EXPECT_GE(clip.z, -1e-4f) << i;
                    EXPECT_LE(clip.z, 1.0001f) << i;
                }
        // The caster high towards the light is inside the depth range too.
        const glm::vec4 top = c.view_projection * glm::vec4(casters[0].centre, 1.0f);
        EXPECT_LE(top.z, 1.0001f) << i;
        EXPECT_NEAR(c.texel_size, 2.0f * c.radius / 1024.0f, 1e-6f);
        // The shaders read a texel's width off the matrix and take its w row as (0 0 0 1).
        EXPECT_NEAR(cascade_texel_width(c.view_projection, 1024), c.texel_size, 1e-5f * c.texel_size) << i;
        EXPECT_EQ(glm::vec4(c.view_projection[0][3], c.view_projection[1][3], c.view_projection[2][3], c.view_projection[3][3]),
                  glm::vec4(0.0f, 0.0f, 0.0f, 1.0f))
            << i;
        EXPECT_NEAR(c.centre.x / c.texel_size, std::round(c.centre.x / c.texel_size), 1e-2f) << i;
        if (i > 0) {
            EXPECT_GT(c.radius, cascades[i - 1].radius);
        }
    }
    // Casters: inside the first box, behind it as seen from the light, beside it.
    const Cascade& first = cascades[0];
    const glm::vec3 centre_world = glm::vec3(glm::inverse(light_view(sun)) * glm::vec4(first.centre, 1.0f));
    const std::vector<Sphere> objects = {{centre_world, 0.5f},
                                         {centre_world + sun * (first.radius + 5.0f), 0.5f},
                                         {centre_world - sun * 50.0f, 0.5f},
                                         {centre_world + glm::vec3(first.radius * 3.0f, 0.0f, 0.0f), 0.1f},
                                         {centre_world, -1.0f}};
    EXPECT_EQ(cascade_casters(first, sun, objects), (std::vector<std::uint32_t>{0, 2}));
}

// Seen from the light, a caster inside a cascade's square box but beside the slice shadows
// nothing the cascade shades, so it is left out; every point of the slice, and a point within
// the lookup's few texels of it, still casts.
TEST(Cascades, CastersBesideTheSlicesFootprintAreLeftOut) {
    const glm::vec3 sun = glm::normalize(glm::vec3(0.2f, -1.0f, 0.1f));
    const auto bounds = cascade_bounds({1, 0.1f, 100.0f, 100.0f, 0.2f});
    const float fov = 1.0f, aspect = 16.0f / 9.0f;
    const glm::vec3 eye{0, 2, 0};
    const glm::vec3 forward{0, 0, -1};
    const glm::mat4 world = glm::inverse(view_matrix(look_at(eye, eye + forward, {0, 1, 0})));
    const auto cascades = fit_cascades(bounds, world, fov, aspect, sun, 1024, {});
    ASSERT_EQ(cascades.size(), 1u);
    const Cascade& c = cascades[0];
    ASSERT_GE(c.footprint_size, 3u);
    // Points of the slice: its corners and a grid through it.
    std::vector<Sphere> inside;
    const float tan_half = std::tan(fov * 0.5f);
    for (const float d : {0.1f, 1.0f, 30.0f, 100.0f})
        for (const float sx : {-1.0f, 0.0f, 1.0f})
            for (const float sy : {-1.0f, 0.0f, 1.0f})
                inside.push_back({glm::vec3(world * glm::vec4(sx * d * tan_half * aspect, sy * d * tan_half, -d, 1.0f)), 0.0f});
    const auto kept = cascade_casters(c, sun, inside);
    EXPECT_EQ(kept.size(), inside.size()) << "every point of the slice casts";
    struct Case {
        const char* what;
        glm::vec3 at;
        float radius;
        bool casts;
    };
    const Case cases[] = {
        {"ten metres behind the eye, inside the box", eye - forward * 10.0f, 0.0f, false},
        {"the same with a sphere reaching the slice", eye - forward * 10.0f, 10.5f, true},
        {"a texel behind the eye", eye - forward * c.texel_size, 0.0f, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const glm::vec3 light = glm::vec3(light_view(sun) * glm::vec4(k.at, 1.0f));
        ASSERT_LE(std::abs(light.x - c.centre.x), c.radius);
        ASSERT_LE(std::abs(light.y - c.centre.y), c.radius);
        EXPECT_EQ(cascade_casters(c, sun, {{k.at, k.radius}}).size(), k.casts ? 1u : 0u);
    }
}

TEST(SurfaceLight, ALightBelowTheHorizonReachesNoSurface) {
    const auto travelling = [](float elevation_deg) {
        const float e = elevation_deg * 0.017453292f;
        return glm::vec3(-std::cos(e), -std::sin(e), 0.0f);
    };
    struct Case {
        float elevation;
        float share;
    };
    const Case cases[] = {{60.0f, 1.0f}, {0.5f, 1.0f}, {0.0f, 1.0f}, {-0.5f, 0.5f}, {-1.0f, 0.0f}, {-30.0f, 0.0f}, {-90.0f, 0.0f}};
    const std::optional<Atmosphere> air = Atmosphere::earth();
    for (const Case& c : cases) {
        EXPECT_NEAR(surface_light_share(air, travelling(c.elevation)), c.share, 1e-3f) << c.elevation;
        // Without an atmosphere there is no horizon.
        EXPECT_EQ(surface_light_share(std::nullopt, travelling(c.elevation)), 1.0f) << c.elevation;
    }
    // The horizon is the planet's: an atmosphere placed upside down turns it over; scale leaves it.
    Atmosphere turned = Atmosphere::earth();
    turned.transform = glm::scale(glm::rotate(glm::mat4(1.0f), 3.14159265f, glm::vec3(1.0f, 0.0f, 0.0f)), glm::vec3(40.0f));
    EXPECT_NEAR(surface_light_share(turned, travelling(30.0f)), 0.0f, 1e-3f);
    EXPECT_NEAR(surface_light_share(turned, travelling(-30.0f)), 1.0f, 1e-3f);
    EXPECT_EQ(surface_light_share(air, glm::vec3(0.0f)), 1.0f) << "no direction, nothing to judge";
}

TEST(Jitter, HaltonEightPhasesInsideThePixel) {
    EXPECT_FLOAT_EQ(halton(1, 2), 0.5f);
    EXPECT_FLOAT_EQ(halton(3, 2), 0.75f);
    EXPECT_FLOAT_EQ(halton(2, 3), 2.0f / 3.0f);
    EXPECT_FLOAT_EQ(halton(4, 3), 1.0f / 9.0f + 1.0f / 3.0f);
    std::set<std::pair<float, float>> seen;
    for (std::uint64_t f = 0; f < 8; ++f) {
        const glm::vec2 j = taa_jitter(f);
        EXPECT_LT(std::abs(j.x), 0.5f);
        EXPECT_LT(std::abs(j.y), 0.5f);
        seen.insert({j.x, j.y});
        EXPECT_EQ(taa_jitter(f + 8), j);
    }
    EXPECT_EQ(seen.size(), 8u);
    // A jitter of one pixel moves a projected point by one pixel.
    const glm::mat4 p = projection_matrix(Perspective{1.0f, 2.0f, 0.1f, 100.0f});
    const glm::mat4 moved = jittered(p, {1.0f, -1.0f}, 200, 100);
    const glm::vec4 a = p * glm::vec4(1, 2, -7, 1), b = moved * glm::vec4(1, 2, -7, 1);
    EXPECT_NEAR((b.x / b.w - a.x / a.w) * 0.5f * 200.0f, 1.0f, 1e-4f);
    EXPECT_NEAR((b.y / b.w - a.y / a.w) * 0.5f * 100.0f, -1.0f, 1e-4f);
}

TEST(Tonemap, CurveAndGradingNeutralByDefault) {
    EXPECT_EQ(tone_curve(glm::vec3(0.0f)), glm::vec3(0.0f));
    float last = -1.0f;
    for (float x = 0.001f; x < 64.0f; x *= 1.5f) {
        const float y = tone_curve(glm::vec3(x)).r;
        // Rising up to the white point, white beyond it.
        if (x < TONEMAP_WHITE) {
            EXPECT_GT(y, last) << x;
        } else {
            EXPECT_FLOAT_EQ(y, 1.0f) << x;
        }
        last = y;
    }
    EXPECT_NEAR(tone_curve(glm::vec3(TONEMAP_WHITE)).r, 1.0f, 1e-5f);
    // Mid-grey lands in the lower middle of the display range.
    EXPECT_NEAR(tone_curve(glm::vec3(0.18f)).r, 0.1531f, 1e-3f);
    const glm::vec3 c(0.3f, 0.1f, 0.05f);
    const glm::vec3 g = grade(c, {});
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(g[i], c[i], 1e-5f);
    ColorGrading brighter;
    brighter.exposure = 1.0f;
    EXPECT_NEAR(grade(c, brighter).r, 0.6f, 1e-5f);
    ColorGrading grey;
    grey.post_saturation = 0.0f;
    const glm::vec3 flat = grade(c, grey);
    EXPECT_NEAR(flat.r, flat.g, 1e-5f);
    EXPECT_NEAR(flat.g, flat.b, 1e-5f);
    const auto table = bake_tonemap_table({});
    EXPECT_EQ(table.size(), std::size_t{48} * 48 * 48 * 8);
}

TEST(Bloom, ChainOfLevelsAndEnergyConservingFactors) {
    const BloomChain c = bloom_chain(Bloom{}, 640, 360);
    EXPECT_EQ(c.width, 512u);
    EXPECT_EQ(c.height, 288u);
    EXPECT_EQ(c.levels, 8u);
    const BloomChain small = bloom_chain(Bloom{}, 64, 8);
    EXPECT_GE(std::min(small.width, small.height) >> (small.levels - 1), 2u);
    const Bloom b;
    EXPECT_FLOAT_EQ(bloom_blend_factor(b, 0.0f, 7.0f), 0.15f);
    // Lower frequencies are boosted, by at most 0.7 · (1 − intensity).
    EXPECT_GT(bloom_blend_factor(b, 6.0f, 7.0f), 0.15f);
    EXPECT_LE(bloom_blend_factor(b, 7.0f, 7.0f), 0.15f + 0.7f * 0.85f + 1e-6f);
    Bloom cut = b;
    cut.high_pass_frequency = 0.25f;
    EXPECT_FLOAT_EQ(bloom_blend_factor(cut, 7.0f, 7.0f), 0.0f);
    EXPECT_NEAR(exposure_of(10.0f), 1.0f / (1.2f * 1024.0f), 1e-9f);
}

struct LitFrame : ::testing::Test {
    NullDevice device;
    Renderer renderer{device, empty_program_loader()};
    LitRenderer lit{renderer, {256}};
    std::vector<RenderError> errors;
    MeshId cube;
    MaterialId solid, ghost;
    glm::vec3 sun_direction{0.3f, -0.8f, -0.5f};
    std::uint32_t map_size = 0;  // the frames' directional map size; 0: the renderer's own

    void SetUp() override {
        renderer.set_pipeline_budget(64);
        renderer.set_error_handler([this](const RenderError& e) {
            errors.push_back(e);
            return ErrorPolicy::Continue;
        });
        cube = renderer.assets().add_mesh(cube_mesh(0.5f));
        solid = lit.add_material({});
        LitMaterial no_cast;
        no_cast.cast_shadows = false;
        ghost = lit.add_material(no_cast);
    }

    LitCamera camera_settings() const {
        LitCamera c;
        c.taa = Taa{};
        c.bloom = Bloom{};
        c.tonemap = Tonemap{};
        c.atmosphere = Atmosphere::earth();
        return c;
    }

    void extract(RenderWorld& w, LitWorld& l, int objects, const LitCamera& settings) {
        ExtractedCamera cam;
        cam.pose = look_at({0, 3, 10}, {0, 0, 0}, {0, 1, 0});
        cam.width = 64;
        cam.height = 36;
        w.cameras.push_back(cam);
        for (int i = 0; i < objects; ++i) {
            glm::mat4 m(1.0f);
            m[3] = glm::vec4(float(i % 10) - 5.0f, 0.5f, -float(i / 10), 1.0f);
            w.meshes.push_back({cube, i == 0 ? ghost : solid, m});
        }
        l.cameras.push_back(settings);
        DirectionalLight sun;
        sun.direction = sun_direction;
        sun.shadows = DirectionalShadows{};
        sun.shadows->cascades = {4, 0.1f, 40.0f, 5.0f, 0.2f};
        l.directional.push_back(sun);
        l.shadow_map_size = map_size;
    }
};

TEST_F(LitFrame, CasterListsPerCascadeAreEditableBeforeTheShadowPasses) {
    // A storage buffer written each frame: every layer is drawn again, as the draws may read it.
    const StorageId storage = renderer.assets().add_storage(16);
    auto run = [&](const LitRenderer::CasterHook& hook) {
        lit.set_caster_hook(hook);
        EXPECT_TRUE(renderer.assets().write_storage(storage, 0, {1, 2, 3, 4}));
        const std::uint64_t before = device.stats().draws;
        EXPECT_TRUE(lit.frame([&](RenderWorld& w, LitWorld& l) { extract(w, l, 20, camera_settings()); }));
        return device.stats().draws - before;
    };
    for (int i = 0; i < 2; ++i) run({});  // pipelines are built in the first frame
    const std::uint64_t all = run({});
    const std::vector<CasterList> lists = lit.caster_lists();
    ASSERT_EQ(lists.size(), 4u);
    std::size_t cast = 0;
    for (const CasterList& l : lists) {
        EXPECT_EQ(l.camera, 0u);
        // Object 0 casts no shadow.
        EXPECT_EQ(std::count(l.objects.begin(), l.objects.end(), 0u), 0);
        cast += l.objects.size();
    }
    EXPECT_GT(lists[3].objects.size(), 0u);
    const std::uint64_t without_last = run([](std::vector<CasterList>& l) { l[3].objects.clear(); });
    EXPECT_EQ(all - without_last, lists[3].objects.size());
    // The hook may add an object the culling left out, by index.
    const std::uint64_t with_extra = run([](std::vector<CasterList>& l) { l[0].objects.push_back(19); });
    EXPECT_EQ(with_extra, all + 1);
    // Besides the casters: 20 prepass and 20 colour draws, and the full-screen passes.
    EXPECT_GT(all, cast + 40);
    EXPECT_TRUE(errors.empty()) << errors.front().message;
}

// A cascade layer keeps its depth while the draws it would make are those it holds, and is
// drawn again when the light, a caster's model or mesh, the caster lists, a storage buffer or
// a material changed.
TEST_F(LitFrame, ACascadeLayerIsDrawnAgainOnlyWhenItsDrawsChanged) {
    const MeshId smaller = renderer.assets().add_mesh(cube_mesh(0.4f));
    const StorageId storage = renderer.assets().add_storage(16);
    struct Case {
        const char* what;
        std::function<void()> before;             // ahead of the frame
        std::function<void(RenderWorld&)> after;  // on its extracted world
        bool all_layers;                          // else at least one
    };
    const Case cases[] = {
        {"nothing", {}, {}, false},
        {"the sun turned", [&] { sun_direction.x += 0.01f; }, {}, true},
        {"a caster moved", {}, [](RenderWorld& w) { w.meshes[5].model[3].x += 0.25f; }, false},
        {"a caster's mesh", {}, [&](RenderWorld& w) { w.meshes[5].mesh = smaller; }, false},
        {"the hook dropped a caster",
         [&] {
             lit.set_caster_hook([](std::vector<CasterList>& lists) {
                 for (CasterList& l : lists) std::erase(l.objects, 5u);
             });
         },
         {}, false},
        {"a storage buffer written", [&] { ASSERT_TRUE(renderer.assets().write_storage(storage, 0, {1, 2, 3, 4})); }, {}, true},
        {"a material edited", [&] { renderer.assets().edit_material(solid)->uniforms[0] ^= 1; }, {}, true},
        // The maps are made again at the frame's size: every layer is drawn into its new map.
        {"the map size", [&] { map_size = 512; }, {}, true},
        {"the map size back to the renderer's own", [&] { map_size = 0; }, {}, true},
    };
    auto frame = [&](const Case* c) {
        const LitRenderer::Counters before = lit.counters();
        if (c != nullptr && c->before) c->before();
        EXPECT_TRUE(lit.frame([&](RenderWorld& w, LitWorld& l) {
            extract(w, l, 20, camera_settings());
            if (c != nullptr && c->after) c->after(w);
        }));
        lit.set_caster_hook({});
        return std::pair{lit.counters().shadow_layers_drawn - before.shadow_layers_drawn,
                         lit.counters().shadow_layers_kept - before.shadow_layers_kept};
    };
    const std::pair<std::uint64_t, std::uint64_t> all_kept{0, 4};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int i = 0; i < 2; ++i) (void)frame(nullptr);  // pipelines are built in the first frame
        EXPECT_EQ(frame(nullptr), all_kept) << "an unchanged frame keeps every layer";
        const auto [drawn, kept] = frame(&c);
        EXPECT_EQ(drawn + kept, 4u);
        if (!c.before && !c.after) EXPECT_EQ(drawn, 0u);
        else if (c.all_layers) EXPECT_EQ(drawn, 4u);
        else EXPECT_GE(drawn, 1u);
    }
    EXPECT_TRUE(errors.empty()) << errors.front().message;
}

// A moving camera with a far-cascade period fits and draws cascades 0 and 1 every frame and
// keeps 2 and 3 between their turns, with the matrix their depth was drawn with; a period of 1,
// or a second lit camera sharing the layers, keeps none.
TEST_F(LitFrame, FarCascadesKeepTheirDepthAndMatrixBetweenTheirTurns) {
    struct Case {
        const char* what;
        std::uint32_t period;
        bool second_camera;
        std::array<int, 4> drawn;  // of 8 frames, by cascade
    };
    const Case cases[] = {
        {"every frame", 1, false, {8, 8, 8, 8}},
        {"period 2", 2, false, {8, 8, 4, 4}},
        {"period 4", 4, false, {8, 8, 4, 2}},
        {"two cameras", 4, true, {8, 8, 8, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::array<int, 4> drawn{};
        std::vector<Cascade> before;
        for (int f = 0; f < 10; ++f) {
            LitCamera settings = camera_settings();
            settings.far_cascade_period = c.period;
            EXPECT_TRUE(lit.frame([&](RenderWorld& w, LitWorld& l) {
                extract(w, l, 20, settings);
                w.cameras[0].pose.position.z += 0.3f * static_cast<float>(f);
                if (c.second_camera) {
                    w.cameras.push_back(w.cameras[0]);
                    LitCamera second = settings;
                    second.camera = 1;
                    l.cameras.push_back(second);
                }
            }));
            const std::vector<Cascade> now = *lit.cascades(0, 0);
            ASSERT_EQ(now.size(), 4u);
            std::array<bool, 4> listed{};
            for (const CasterList& list : lit.caster_lists())
                if (list.camera == 0 && list.light == 0) listed[list.cascade] = true;
            // The first two frames build the pipelines and the layers.
            if (f < 2) {
                before = now;
                continue;
            }
            for (std::size_t k = 0; k < 4; ++k) {
                drawn[k] += listed[k] ? 1 : 0;
                // Moved: a fitted cascade's matrix changes; a kept one is the one its depth holds.
                EXPECT_EQ(now[k].view_projection == before[k].view_projection, !listed[k]) << "cascade " << k << " frame " << f;
            }
            before = now;
        }
        EXPECT_EQ(drawn, c.drawn);
    }
    EXPECT_TRUE(errors.empty()) << errors.front().message;
}

// A frame with no point light, contact shadows or temporal AA draws with the quiet variant of a
// pipeline that has one; any of them, or a pipeline without a variant, keeps the base. The probe's
// variant has no prepass, so the prepass draws tell which one drew.
TEST_F(LitFrame, QuietFramesDrawWithTheQuietVariant) {
    PipelineDesc base;
    base.vertex = "probe.vert";
    base.fragment = "probe.frag";
    base.depth_fragment = "probe_depth.frag";
    renderer.pipelines().add("probe", base);
    PipelineDesc quiet = quiet_frame_pipeline(base);
    quiet.depth_fragment.clear();
    renderer.pipelines().add(std::string("probe") + QUIET_FRAME_VARIANT, quiet);
    renderer.pipelines().add("plain", base);
    Material probe_material;
    probe_material.pipeline = "probe";
    Material plain_material;
    plain_material.pipeline = "plain";
    const MaterialId probe = renderer.assets().add_material(probe_material);
    const MaterialId plain = renderer.assets().add_material(plain_material);
    struct Case {
        const char* what;
        MaterialId material;
        bool point, contact, taa;
        bool quiet;
    };
    const Case cases[] = {{"quiet", probe, false, false, false, true},
                          {"a point light", probe, true, false, false, false},
                          {"contact shadows", probe, false, true, false, false},
                          {"temporal AA", probe, false, false, true, false},
                          {"no variant", plain, false, false, false, false}};
    const auto draws = [&](const Case& c) {
        const std::uint64_t before = device.stats().draws;
        EXPECT_TRUE(lit.frame([&](RenderWorld& w, LitWorld& l) {
            LitCamera settings = camera_settings();
            if (!c.taa) settings.taa.reset();
            if (c.contact) settings.contact_shadows = ContactShadows{};
            extract(w, l, 0, settings);
            // Casting nothing, they leave the shadow layers as they are.
            for (int i = 0; i < 5; ++i) w.meshes.push_back({cube, c.material, glm::mat4(1.0f), std::nullopt, false});
            if (c.point) l.points.push_back(PointLight{});
        }));
        return device.stats().draws - before;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same frame with a material of no variant, after a frame that builds the pipelines
        // and settles the shadow layers.
        Case base_frame = c;
        base_frame.material = plain;
        for (int i = 0; i < 2; ++i) (void)draws(base_frame);
        const std::uint64_t with_prepass = draws(base_frame);
        (void)draws(c);
        EXPECT_EQ(with_prepass - draws(c), c.quiet ? 5u : 0u);
    }
    EXPECT_TRUE(quiet_frame(LitWorld{}));
    EXPECT_TRUE(errors.empty()) << errors.front().message;
}

// A frame whose shadowed directional lights have at most two cascades draws with the two-cascade
// variant, and one with a single directional light with the one-light variant, after the quiet
// suffix when the frame is quiet too; a pipeline without the whole suffix takes the longest
// leading part of it that it has, else its base. As above, only the variants leave out the
// prepass, so the prepass draws tell whether one drew.
TEST_F(LitFrame, FrameVariantsTakeTheLongestLeadingPartAPipelineHas) {
    struct Case {
        const char* what;
        std::vector<const char*> variants;  // registered besides the base
        std::uint32_t sun_cascades;         // 0: the sun casts no shadow
        std::optional<std::uint32_t> moon_cascades;  // a second light, shadowed with these
        bool point;
        bool variant_drew;
    };
    const Case cases[] = {
        {"quiet with two cascades: the pair", {"@quiet@two-cascades"}, 2, std::nullopt, false, true},
        {"quiet with one cascade: the pair", {"@quiet@two-cascades"}, 1, std::nullopt, false, true},
        {"quiet with two cascades, only the quiet variant", {"@quiet"}, 2, std::nullopt, false, true},
        {"quiet with two cascades, only the two-cascade variant", {"@two-cascades"}, 2, std::nullopt, false, false},
        {"quiet with three cascades: not the pair", {"@quiet@two-cascades"}, 3, std::nullopt, false, false},
        {"quiet with three cascades: the quiet variant", {"@quiet", "@quiet@two-cascades"}, 3, std::nullopt, false, true},
        {"a point light with two cascades", {"@two-cascades"}, 2, std::nullopt, true, true},
        {"a point light with two cascades, only the pair", {"@quiet@two-cascades"}, 2, std::nullopt, true, false},
        {"an unshadowed sun", {"@quiet@two-cascades"}, 0, std::nullopt, false, true},
        {"a second light with four cascades", {"@quiet@two-cascades"}, 2, 4u, false, false},
        {"a second light with two cascades", {"@quiet@two-cascades"}, 2, 2u, false, true},
        {"one light: all three", {"@quiet@two-cascades@one-light"}, 2, std::nullopt, false, true},
        {"a second light: not all three", {"@quiet@two-cascades@one-light"}, 2, 2u, false, false},
        {"one light with four cascades and a point light", {"@one-light"}, 4, std::nullopt, true, true},
        {"one light with four cascades, quiet", {"@quiet@one-light"}, 4, std::nullopt, false, true},
        {"one light with four cascades, quiet, only the one-light variant", {"@one-light"}, 4, std::nullopt, false, false},
    };
    PipelineDesc base;
    base.vertex = "probe.vert";
    base.fragment = "probe.frag";
    base.depth_fragment = "probe_depth.frag";
    renderer.pipelines().add("plain", base);
    Material plain_material;
    plain_material.pipeline = "plain";
    const MaterialId plain = renderer.assets().add_material(plain_material);
    std::vector<MaterialId> probes;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string name = "probe" + std::to_string(i);
        renderer.pipelines().add(name, base);
        for (const char* suffix : cases[i].variants) {
            PipelineDesc variant = frame_variant_pipeline(base, suffix);
            variant.depth_fragment.clear();
            renderer.pipelines().add(name + suffix, variant);
        }
        Material m;
        m.pipeline = name;
        probes.push_back(renderer.assets().add_material(m));
    }
    const auto draws = [&](const Case& c, MaterialId material) {
        const std::uint64_t before = device.stats().draws;
        EXPECT_TRUE(lit.frame([&](RenderWorld& w, LitWorld& l) {
            LitCamera settings = camera_settings();
            settings.taa.reset();
            extract(w, l, 0, settings);
            if (c.sun_cascades == 0) l.directional[0].shadows.reset();
            else l.directional[0].shadows->cascades.count = c.sun_cascades;
            if (c.moon_cascades) {
                DirectionalLight moon = l.directional[0];
                moon.direction = -sun_direction;
                moon.shadows = DirectionalShadows{};
                moon.shadows->cascades = {*c.moon_cascades, 0.1f, 40.0f, 5.0f, 0.2f};
                l.directional.push_back(moon);
            }
            for (int i = 0; i < 5; ++i) w.meshes.push_back({cube, material, glm::mat4(1.0f), std::nullopt, false});
            if (c.point) l.points.push_back(PointLight{});
        }));
        return device.stats().draws - before;
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        for (int k = 0; k < 2; ++k) (void)draws(c, plain);
        const std::uint64_t with_prepass = draws(c, plain);
        (void)draws(c, probes[i]);
        EXPECT_EQ(with_prepass - draws(c, probes[i]), c.variant_drew ? 5u : 0u);
    }
    EXPECT_TRUE(errors.empty()) << errors.front().message;
}

// A frozen box stands in for the mesh's own in the caster culling: a cube 100 m off casts into
// no cascade, the same cube with a box that reaches back to the camera's ground casts.
TEST_F(LitFrame, AFrozenBoxIsCulledInPlaceOfTheMesh) {
    auto casts = [&](std::optional<Aabb> frozen) {
        EXPECT_TRUE(lit.frame([&](RenderWorld& w, LitWorld& l) {
            extract(w, l, 2, camera_settings());
            glm::mat4 far(1.0f);
            far[3] = glm::vec4(0.0f, 0.5f, -100.0f, 1.0f);
            w.meshes[1].model = far;
            w.meshes[1].frozen_bounds = frozen;
        }));
        std::size_t n = 0;
        for (const CasterList& l : lit.caster_lists()) n += static_cast<std::size_t>(std::count(l.objects.begin(), l.objects.end(), 1u));
        return n;
    };
    for (int i = 0; i < 2; ++i) (void)casts(std::nullopt);  // pipelines are built in the first frame
    EXPECT_EQ(casts(std::nullopt), 0u);
    EXPECT_GT(casts(Aabb{{0.0f, 0.0f, 100.0f}, {0.5f, 0.5f, 0.5f}}), 0u);
    EXPECT_TRUE(errors.empty()) << errors.front().message;
}

// A cube behind the camera, between the sun and the ground in view: with a view box it leaves
// the camera's prepass and colour pass but still casts into the shadow maps, and so does one
// marked out of the camera's sight.
TEST_F(LitFrame, AnItemOutOfViewStillCasts) {
    auto draws = [&](std::optional<Aabb> box, bool out_of_sight) {
        const std::uint64_t before = device.stats().draws;
        EXPECT_TRUE(lit.frame([&](RenderWorld& w, LitWorld& l) {
            extract(w, l, 2, camera_settings());
            glm::mat4 behind(1.0f);
            // High enough that its shadow reaches the ground ahead of the camera.
            behind[3] = glm::vec4(-5.0f, 14.0f, 14.0f, 1.0f);
            w.meshes[1].model = behind;
            w.meshes[1].view_box = box;
            w.meshes[1].out_of_sight = out_of_sight;
        }));
        return device.stats().draws - before;
    };
    const auto casts = [&] {
        std::size_t cast = 0;
        for (const CasterList& l : lit.caster_lists()) cast += static_cast<std::size_t>(std::count(l.objects.begin(), l.objects.end(), 1u));
        return cast;
    };
    for (int i = 0; i < 2; ++i) (void)draws(std::nullopt, false);  // pipelines are built in the first frame
    const std::uint64_t all = draws(std::nullopt, false);
    ASSERT_GT(casts(), 0u);
    struct Case {
        const char* what;
        std::optional<Aabb> box;
        bool out_of_sight;
    };
    for (const Case& c : {Case{"its view box out of view", Aabb{{0, 0, 0}, {0.5f, 0.5f, 0.5f}}, false},
                          Case{"out of the camera's sight", std::nullopt, true}}) {
        EXPECT_EQ(all - draws(c.box, c.out_of_sight), 2u) << c.what << ": its prepass and colour draws only";
        EXPECT_GT(casts(), 0u) << c.what;
    }
    EXPECT_TRUE(errors.empty()) << errors.front().message;
}

// The camera's view block as the last bind of binding 0 left it.
// The environment cube as a texture asset: none before it is made, then the
// cube itself for a material to bind; a new size is a new asset; two cameras
// with a cube each name none.
TEST_F(LitFrame, TheToneTableIsBakedForTheFirstGradedCameraAlone) {
    LitCamera warm = camera_settings();
    warm.tonemap->grading.temperature = 0.5f;
    LitCamera cold = camera_settings();
    cold.camera = 1;
    cold.tonemap->grading.temperature = -0.5f;
    LitCamera plain = camera_settings();
    plain.tonemap.reset();
    // The cameras in their order in the lit world; camera i draws render-world camera i.
    auto frames = [&](std::vector<LitCamera> cameras, int n) {
        for (std::uint32_t i = 0; i < cameras.size(); ++i) cameras[i].camera = i;
        for (int f = 0; f < n; ++f)
            ASSERT_TRUE(lit.frame([&](RenderWorld& w, LitWorld& l) {
                extract(w, l, 2, cameras.front());
                for (std::size_t i = 1; i < cameras.size(); ++i) {
                    w.cameras.push_back(w.cameras.front());
                    l.cameras.push_back(cameras[i]);
                }
            }));
    };
    frames({warm, cold}, 4);
    EXPECT_EQ(lit.counters().tonemap_bakes, 1u) << "two gradings, one table: the first camera's, made once";
    frames({plain, cold}, 3);
    EXPECT_EQ(lit.counters().tonemap_bakes, 2u) << "the first camera with a grading";
    frames({warm, cold}, 2);
    EXPECT_EQ(lit.counters().tonemap_bakes, 3u);
    // A first camera with no pixels is skipped, and its grading with it.
    ASSERT_TRUE(lit.frame([&](RenderWorld& w, LitWorld& l) {
        extract(w, l, 2, warm);
        w.cameras.front().width = 0;
        w.cameras.push_back(w.cameras.front());
        w.cameras.back().width = 64;
        LitCamera second = cold;
        second.camera = 1;
        l.cameras.push_back(second);
    }));
    EXPECT_EQ(lit.counters().tonemap_bakes, 4u) << "the drawn camera's grading";
    frames({cold}, 1);
    EXPECT_EQ(lit.counters().tonemap_bakes, 4u) << "the table holds it already";
    EXPECT_TRUE(errors.empty()) << errors.front().message;
}

// A mesh removed and another added in its slot, as a chunk is remeshed: the caster bounds held
// stay one a slot, where they gained an entry for every new mesh over a session.
TEST_F(LitFrame, RemeshedMeshesHoldOneCasterBoundsASlot) {
    for (int round = 0; round < 20; ++round) {
        const MeshId mesh = renderer.assets().add_mesh(cube_mesh(0.25f + 0.01f * static_cast<float>(round)));
        ASSERT_TRUE(lit.frame([&](RenderWorld& w, LitWorld& l) {
            extract(w, l, 2, camera_settings());
            w.meshes.push_back({mesh, solid, glm::mat4(1.0f)});
        }));
        renderer.assets().remove_mesh(mesh);
    }
    EXPECT_LE(lit.held_mesh_bounds(), 2u);
    EXPECT_TRUE(errors.empty()) << errors.front().message;
}

TEST_F(LitFrame, TheEnvironmentCubeIsATextureAssetOfTheOneCameraWithOne) {
    LitCamera settings = camera_settings();
    settings.environment = EnvironmentLight{};
    auto one_frame = [&](const LitCamera& c, bool second = false) {
        ASSERT_TRUE(lit.frame([&](RenderWorld& w, LitWorld& l) {
            extract(w, l, 2, c);
            if (!second) return;
            w.cameras.push_back(w.cameras.front());
            LitCamera other = c;
            other.camera = 1;
            l.cameras.push_back(other);
        }));
    };
    EXPECT_FALSE(lit.sky_cube_asset());
    // The first frame builds the pipelines; the cube is made from the second on.
    one_frame(settings);
    one_frame(settings);
    const auto asset = lit.sky_cube_asset();
    ASSERT_TRUE(asset);
    ASSERT_TRUE(lit.sky_cube(0));
    EXPECT_EQ(renderer.texture_of(*asset), *lit.sky_cube(0));
    ASSERT_NE(renderer.assets().texture(*asset), nullptr);
    EXPECT_EQ(renderer.assets().texture(*asset)->value.desc.kind, TextureKind::Cube);

    settings.environment->size /= 2;
    one_frame(settings);
    const auto smaller = lit.sky_cube_asset();
    ASSERT_TRUE(smaller);
    EXPECT_NE(*smaller, *asset);
    EXPECT_EQ(renderer.assets().texture(*asset), nullptr) << "the old cube's asset is gone";
    EXPECT_EQ(renderer.texture_of(*smaller), *lit.sky_cube(0));

    one_frame(settings, true);
    EXPECT_FALSE(lit.sky_cube_asset());
    one_frame(settings);
    EXPECT_EQ(lit.sky_cube_asset(), smaller);
    EXPECT_TRUE(errors.empty()) << errors.front().message;
}

std::vector<float> view_block(NullDevice& device) {
    std::uint32_t offset = 0;
    for (const auto& c : device.commands())
        if (c.kind == NullDevice::Command::Kind::BindUniform && c.a == VIEW_BINDING) offset = c.b;
    const auto bytes = device.read_buffer(device.bound_uniform(VIEW_BINDING), offset, view_offsets::SIZE);
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

TEST_F(LitFrame, ViewBlockCarriesJitterExposureBiasAndThePreviousFrame) {
    namespace v = view_offsets;
    device.set_recording(true);
    std::vector<std::vector<float>> blocks;
    for (int f = 0; f < 3; ++f) {
        device.clear_commands();
        ASSERT_TRUE(lit.frame([&](RenderWorld& w, LitWorld& l) {
            extract(w, l, 3, camera_settings());
            l.time = 3700.0f;
            w.cameras[0].pose.position.x = float(f);  // the camera moves
        }));
        blocks.push_back(view_block(device));
    }
    for (int f = 0; f < 3; ++f) {
        const std::vector<float>& b = blocks[std::size_t(f)];
        EXPECT_FLOAT_EQ(b[v::EXPOSURE / 4], 10.0f);
        EXPECT_FLOAT_EQ(b[v::EXPOSURE / 4 + 1], exposure_of(10.0f));
        EXPECT_FLOAT_EQ(b[v::EXPOSURE / 4 + 2], -1.0f);  // mip bias under TAA
        EXPECT_FLOAT_EQ(b[v::EXPOSURE / 4 + 3], 100.0f);  // time wrapped at 3600 s
        EXPECT_FLOAT_EQ(b[v::JITTER / 4], taa_jitter(std::uint64_t(f)).x);
        EXPECT_FLOAT_EQ(b[v::JITTER / 4 + 1], taa_jitter(std::uint64_t(f)).y);
        EXPECT_FLOAT_EQ(b[v::VIEWPORT / 4 + 2], 64.0f);
        EXPECT_FLOAT_EQ(b[v::CAMERA_POSITION / 4], float(f));
        std::uint32_t frame;
        std::memcpy(&frame, &b[v::FRAME / 4], 4);
        EXPECT_EQ(frame, std::uint32_t(f));
    }
    // The previous view-projection is the last frame's unjittered one; the first frame has none but its own.
    for (int i = 0; i < 16; ++i) {
        EXPECT_FLOAT_EQ(blocks[1][v::PREVIOUS_VIEW_PROJECTION / 4 + i], blocks[0][v::UNJITTERED_VIEW_PROJECTION / 4 + i]);
        EXPECT_FLOAT_EQ(blocks[2][v::PREVIOUS_VIEW_PROJECTION / 4 + i], blocks[1][v::UNJITTERED_VIEW_PROJECTION / 4 + i]);
        EXPECT_FLOAT_EQ(blocks[0][v::PREVIOUS_VIEW_PROJECTION / 4 + i], blocks[0][v::UNJITTERED_VIEW_PROJECTION / 4 + i]);
    }
    // Without TAA: no jitter, no bias.
    device.clear_commands();
    LitCamera plain = camera_settings();
    plain.taa.reset();
    ASSERT_TRUE(lit.frame([&](RenderWorld& w, LitWorld& l) { extract(w, l, 3, plain); }));
    const auto b = view_block(device);
    EXPECT_FLOAT_EQ(b[v::EXPOSURE / 4 + 2], 0.0f);
    EXPECT_FLOAT_EQ(b[v::JITTER / 4], 0.0f);
    EXPECT_FLOAT_EQ(b[v::JITTER / 4 + 1], 0.0f);
    EXPECT_TRUE(errors.empty());
    // The prepass textures exist, and the AO texture binds as an image.
    const auto prepass = lit.prepass(0);
    ASSERT_TRUE(prepass);
    device.bind_image(0, prepass->ao, 0, ImageAccess::ReadWrite);
    device.bind_image(1, prepass->motion, 0, ImageAccess::Read);
    EXPECT_FALSE(device.take_error());
}

// The sky-view table and the aerial volume are made again when what they show moved: a still
// view and a step along the ground (which moves the cascades) keep both, a turn of the view
// remakes the volume alone, a climb and a turn of the sun remake both.
TEST_F(LitFrame, TheSkyTablesAreMadeAgainOnlyWhenWhatTheyShowMoved) {
    struct Case {
        const char* what;
        std::function<void(RenderWorld&)> adjust;
        std::uint64_t sky, aerial;
        float sun_turn = 0.0f;  // radians about the vertical
    };
    const glm::quat turn = glm::angleAxis(0.035f, glm::vec3(0.0f, 1.0f, 0.0f));  // two degrees
    const Case cases[] = {
        {"nothing", [](RenderWorld&) {}, 0, 0},
        {"a step forward", [](RenderWorld& w) { w.cameras[0].pose.position += glm::vec3(0.0f, 0.0f, -2.0f); }, 0, 0},
        {"a turn", [&](RenderWorld& w) { w.cameras[0].pose.rotation = turn * w.cameras[0].pose.rotation; }, 0, 1},
        {"a climb", [](RenderWorld& w) { w.cameras[0].pose.position.y += 30.0f; }, 1, 1},
        {"the sun turned a degree", [](RenderWorld&) {}, 1, 1, 0.0175f},
    };
    auto frame = [&](const std::function<void(RenderWorld&)>& adjust) {
        const LitRenderer::Counters before = lit.counters();
        EXPECT_TRUE(lit.frame([&](RenderWorld& w, LitWorld& l) {
            extract(w, l, 4, camera_settings());
            if (adjust) adjust(w);
        }));
        return std::pair{lit.counters().sky_view_builds - before.sky_view_builds, lit.counters().aerial_builds - before.aerial_builds};
    };
    const glm::vec3 sun = sun_direction;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sun_direction = sun;
        for (int i = 0; i < 2; ++i) (void)frame({});  // pipelines are built in the first frame
        EXPECT_EQ(frame({}), (std::pair<std::uint64_t, std::uint64_t>{0, 0})) << "a still view keeps both";
        sun_direction = glm::angleAxis(c.sun_turn, glm::vec3(0.0f, 1.0f, 0.0f)) * sun;
        EXPECT_EQ(frame(c.adjust), (std::pair{c.sky, c.aerial}));
    }
    EXPECT_TRUE(errors.empty()) << errors.front().message;
}

}  // namespace
}  // namespace renderer::lit::lit_test
