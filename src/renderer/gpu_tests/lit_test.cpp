#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <glm/gtc/packing.hpp>

#include "base/tests/scratch.hpp"
#include "gpu.hpp"
#include "lit_scene.hpp"
#include "renderer/capture.hpp"
#include "renderer/frame_pacer.hpp"
#include "renderer/image/measures.hpp"
#include "renderer/image/png.hpp"
#include "test_paths.hpp"

namespace renderer {
namespace {

namespace fs = std::filesystem;
using testing::LitScene;

struct LitRender {
    image::Rgba8Image image;
    std::vector<std::string> spans;
    lit::LitRenderer::Counters counters;
    std::vector<lit::CasterList> casters;
    bool environment_ready = false;
};

// A renderer as these tests run it: a pipeline budget for the whole scene, every error kept.
void keep_errors(Renderer& r, std::vector<RenderError>& errors) {
    r.set_pipeline_budget(64);
    r.set_error_handler([&errors](const RenderError& e) {
        errors.push_back(e);
        return ErrorPolicy::Continue;
    });
}

// Renders the lit scene for some frames into a fresh context and reads it back.
using Setup = std::function<void(Renderer&, lit::LitRenderer&)>;

std::optional<LitRender> render_lit(int frames, const LitScene::Adjust& adjust = {},
                                    const lit::LitRenderer::EnvironmentHook& hook = {}, const Setup& setup = {}) {
    testing::Gpu gpu = testing::Gpu::open();
    if (!gpu.device) return std::nullopt;
    std::vector<RenderError> errors;
    std::optional<LitRender> out;
    {
        Renderer r(*gpu.device, ShaderLoader(fs::path(TZN_SHADER_DIR)));
        keep_errors(r, errors);
        lit::LitRenderer lit(r, {1024});
        if (hook) lit.set_environment_hook(hook);
        if (setup) setup(r, lit);
        auto target = gpu.device->create_render_target({LitScene::WIDTH, LitScene::HEIGHT, PixelFormat::Srgba8, false});
        EXPECT_TRUE(target.has_value());
        if (!target) return std::nullopt;
        const LitScene scene = LitScene::build(lit, r);
        GpuFramePacer pacer;
        auto one = [&] {
            EXPECT_TRUE(lit.frame([&](RenderWorld& w, lit::LitWorld& l) { scene.extract(w, l, *target, adjust); }));
            const base::Status paced = pacer.end_frame(*gpu.device);
            EXPECT_TRUE(paced) << paced.error().message;
        };
        for (int i = 0; i < frames; ++i) one();
        EXPECT_EQ(r.stats().not_ready, 0u);
        auto image = read_target(*gpu.device, *target);
        EXPECT_TRUE(image.has_value());
        // The frames' timestamps are read at the end of a later one.
        one();
        if (image) {
            LitRender lr{std::move(*image), {}, lit.counters(), lit.caster_lists(), lit.environment_ready(0)};
            for (const auto& [name, ns] : r.gpu_timings()) lr.spans.push_back(name);
            out = std::move(lr);
        }
        gpu.device->destroy_render_target(*target);
        gpu.device->finish();
        while (auto e = gpu.device->take_error()) errors.push_back(*e);
    }
    for (const RenderError& e : errors) ADD_FAILURE() << render_error_kind_name(e.kind) << ": " << e.message;
    return out;
}

std::array<int, 3> rgb(const image::Rgba8Image& img, glm::ivec2 at) {
    const std::uint8_t* p = img.pixels.data() + (std::size_t(at.y) * img.width + std::size_t(at.x)) * 4;
    return {p[0], p[1], p[2]};
}

int luma(std::array<int, 3> p) { return (2126 * p[0] + 7152 * p[1] + 722 * p[2]) / 10000; }

// The mean luma of a small square around a pixel.
double area_luma(const image::Rgba8Image& img, glm::ivec2 c, int r = 2) {
    double sum = 0;
    int n = 0;
    for (int y = c.y - r; y <= c.y + r; ++y)
        for (int x = c.x - r; x <= c.x + r; ++x) {
            sum += luma(rgb(img, {x, y}));
            ++n;
        }
    return sum / n;
}

// Mean absolute channel difference (0..1) over rows [y0, y1).
double rows_diff(const image::Rgba8Image& a, const image::Rgba8Image& b, std::uint32_t y0, std::uint32_t y1) {
    const std::size_t row = std::size_t{a.width} * 4;
    const auto m = image::image_diff({a.pixels.data() + y0 * row, (y1 - y0) * row}, {b.pixels.data() + y0 * row, (y1 - y0) * row});
    return (m.r + m.g + m.b) / 3.0;
}

fs::path artefact_dir() {
    const char* keep = std::getenv("TZN_RENDER_OUT");
    fs::path dir = keep != nullptr ? fs::path(keep) : test_scratch::own_folder(TZN_TEST_SCRATCH, "lit-gpu");
    fs::create_directories(dir);
    return dir;
}

// Probe points: ground in the middle cube's shadow, open ground, the ground
// and air just above the glowing cube.
constexpr glm::vec3 SHADOWED_GROUND{1.0f, 0.0f, -1.5f};
constexpr glm::vec3 OPEN_GROUND{-0.8f, 0.0f, 0.0f};
constexpr glm::vec3 ABOVE_GLOW = LitScene::GLOW + glm::vec3(0.0f, 0.55f, 0.0f);
constexpr glm::vec3 POINT_LIGHT{-1.5f, 0.8f, 1.0f};

const fs::path REFERENCE = fs::path(TZN_RENDERER_DATA) / "lit_scene.png";

TEST(LitScene, MatchesTheReferenceAndShowsShadowGlowAndHorizon) {
    auto r = render_lit(8);
    ASSERT_TRUE(r);
    const image::Rgba8Image& img = r->image;
    const fs::path out = artefact_dir() / "lit_scene.png";
    ASSERT_TRUE(image::save_png(out, img));
    if (std::getenv("TZN_WRITE_REFERENCE") != nullptr) {
        ASSERT_TRUE(image::save_png(REFERENCE, img));
    }

    auto reference = image::load_png(REFERENCE);
    ASSERT_TRUE(reference) << reference.error() << " (render written to " << out << ")";
    ASSERT_EQ(reference->width, img.width);
    ASSERT_EQ(reference->height, img.height);
    const auto mean = image::image_diff(img.pixels, reference->pixels);
    EXPECT_LE(mean.worst(), 0.005) << out;
    const auto tile = image::worst_tile(img, *reference, 16);
    EXPECT_LE(tile.means.worst(), 0.06) << "tile at " << tile.x << ", " << tile.y << ": " << out;

    // Shadow: the ground just past the middle cube, along the light, is darker
    // than open ground beside it.
    const double shadowed = area_luma(img, LitScene::project(SHADOWED_GROUND));
    const double open = area_luma(img, LitScene::project(OPEN_GROUND));
    EXPECT_LT(shadowed + 30, open) << shadowed << " vs " << open;
    // Glow: just above the emissive cube, bloom lights the ground beyond its edge.
    const double beside = area_luma(img, LitScene::project(ABOVE_GLOW));
    EXPECT_GT(beside, open + 8) << beside << " vs " << open;
    // Horizon: the sky just above it is brighter than the sky at the top.
    const int horizon_y = LitScene::project(LitScene::EYE + glm::vec3(0.0f, 0.0f, -5000.0f)).y;
    EXPECT_GT(area_luma(img, {40, horizon_y - 6}), area_luma(img, {40, 3}) + 20);

    for (const char* span : {"lit_view", "atmosphere_luts", "lightprobe_environment", "shadows_directional", "depth_prepass", "depth_copy",
                             "opaque", "sky", "transparent", "taa", "bloom", "tonemap"})
        EXPECT_NE(std::find(r->spans.begin(), r->spans.end(), span), r->spans.end()) << span;
    // Unchanged inputs: the tables were made once over nine frames.
    EXPECT_EQ(r->counters.transmittance_builds, 1u);
    EXPECT_EQ(r->counters.sky_view_builds, 1u);
    EXPECT_EQ(r->counters.tonemap_bakes, 1u);
}

// Each feature off in turn: the frame still draws without a GL error, the
// feature's spans are gone, and the picture changes where the feature acts
// and little elsewhere.
TEST(LitScene, EachFeatureOffStillDrawsAndChangesOnlyItsPart) {
    auto full = render_lit(8);
    ASSERT_TRUE(full);
    const image::Rgba8Image& on = full->image;
    const int horizon_y = LitScene::project(LitScene::EYE + glm::vec3(0.0f, 0.0f, -5000.0f)).y;
    const auto sky_rows = static_cast<std::uint32_t>(horizon_y - 12);
    constexpr std::uint32_t GROUND_ROWS = 300;  // rows from here down show only open ground
    struct Case {
        const char* name;
        LitScene::Adjust adjust;
        std::vector<const char*> gone;
        std::function<void(const image::Rgba8Image&)> check;
        std::vector<const char*> added = {};
    };
    const Case cases[] = {
        {"shadows", [](RenderWorld&, lit::LitWorld& l) { l.directional[0].shadows.reset(); }, {"shadows_directional"},
         [&](const image::Rgba8Image& off) {
             EXPECT_GT(area_luma(off, LitScene::project(SHADOWED_GROUND)),
                       area_luma(on, LitScene::project(SHADOWED_GROUND)) + 30);
             EXPECT_LT(rows_diff(on, off, 0, sky_rows), 0.002);
         }},
        {"atmosphere", [](RenderWorld&, lit::LitWorld& l) { l.cameras[0].atmosphere.reset(); },
         {"atmosphere_luts", "sky", "lightprobe_environment"},
         [&](const image::Rgba8Image& off) {
             // Black but for the haze bloom spreads from the lit ground.
             EXPECT_LT(area_luma(off, {320, 20}), 12.0);
             // The environment light came from the sky: the ground loses it, and no more.
             const double ground_on = area_luma(on, LitScene::project(OPEN_GROUND));
             const double ground_off = area_luma(off, LitScene::project(OPEN_GROUND));
             EXPECT_LT(ground_off, ground_on);
             EXPECT_GT(ground_off, ground_on - 25);
         }},
        {"environment", [](RenderWorld&, lit::LitWorld& l) { l.cameras[0].environment.reset(); },
         {"lightprobe_environment"},
         [&](const image::Rgba8Image& off) {
             // The metal cube mirrored the sky; without the cube it mirrors nothing.
             const auto metal = LitScene::project(LitScene::CUBES[2] + glm::vec3(0.0f, 0.0f, 0.5f));
             EXPECT_LT(area_luma(off, metal) + 10, area_luma(on, metal));
             EXPECT_LT(rows_diff(on, off, 0, sky_rows), 0.002);
         }},
        {"contact shadows", [](RenderWorld&, lit::LitWorld& l) { l.cameras[0].contact_shadows.reset(); }, {},
         [&](const image::Rgba8Image& off) {
             // A thin change where surfaces meet; the sky and open ground stay as they were.
             EXPECT_LT(rows_diff(on, off, 0, sky_rows), 0.001);
             EXPECT_LT(rows_diff(on, off, GROUND_ROWS, LitScene::HEIGHT), 0.002);
             EXPECT_NEAR(area_luma(off, LitScene::project(OPEN_GROUND)), area_luma(on, LitScene::project(OPEN_GROUND)), 1.0);
         }},
        {"bloom", [](RenderWorld&, lit::LitWorld& l) { l.cameras[0].bloom.reset(); }, {"bloom"},
         [&](const image::Rgba8Image& off) {
             EXPECT_LT(area_luma(off, LitScene::project(ABOVE_GLOW)) + 5, area_luma(on, LitScene::project(ABOVE_GLOW)));
             EXPECT_LT(rows_diff(on, off, 0, sky_rows), 0.01);
         }},
        {"taa", [](RenderWorld&, lit::LitWorld& l) { l.cameras[0].taa.reset(); }, {"taa"},
         [&](const image::Rgba8Image& off) {
             EXPECT_LT(rows_diff(on, off, 0, LitScene::HEIGHT), 0.01);
             EXPECT_LT(rows_diff(on, off, GROUND_ROWS, LitScene::HEIGHT), 0.003);
         }},
        // The other anti-aliasing in TAA's place: edges smoothed after the tone mapping instead.
        {"taa for smaa",
         [](RenderWorld&, lit::LitWorld& l) {
             l.cameras[0].taa.reset();
             l.cameras[0].smaa = lit::Smaa{};
         },
         {"taa"},
         [&](const image::Rgba8Image& off) {
             EXPECT_LT(rows_diff(on, off, 0, LitScene::HEIGHT), 0.01);
             EXPECT_LT(rows_diff(on, off, GROUND_ROWS, LitScene::HEIGHT), 0.003);
         },
         {"smaa"}},
        {"tonemap", [](RenderWorld&, lit::LitWorld& l) { l.cameras[0].tonemap.reset(); }, {},
         [&](const image::Rgba8Image& off) {
             // Without the curve the glowing cube clips and mid-tones come out darker.
             EXPECT_GT(rows_diff(on, off, 0, LitScene::HEIGHT), 0.01);
         }},
    };
    const fs::path dir = artefact_dir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto off = render_lit(8, c.adjust);
        ASSERT_TRUE(off);
        std::string file = std::string("lit_scene_no_") + c.name + ".png";
        std::replace(file.begin(), file.end(), ' ', '_');
        ASSERT_TRUE(image::save_png(dir / file, off->image));
        for (const char* span : c.gone)
            EXPECT_EQ(std::find(off->spans.begin(), off->spans.end(), span), off->spans.end()) << span;
        for (const char* span : c.added)
            EXPECT_NE(std::find(off->spans.begin(), off->spans.end(), span), off->spans.end()) << span;
        EXPECT_NE(std::find(off->spans.begin(), off->spans.end(), "tonemap"), off->spans.end());
        c.check(off->image);
    }
}

// The sum of squared luma steps between neighbours over a rectangle: a
// smoothed edge splits its step in smaller ones and scores lower.
double step_energy(const image::Rgba8Image& img, glm::ivec2 lo, glm::ivec2 hi) {
    double sum = 0.0;
    for (int y = lo.y; y < hi.y; ++y)
        for (int x = lo.x; x < hi.x; ++x) {
            const int l = luma(rgb(img, {x, y}));
            const int dx = l - luma(rgb(img, {x + 1, y})), dy = l - luma(rgb(img, {x, y + 1}));
            sum += double(dx * dx + dy * dy);
        }
    return sum;
}

// A pipeline whose casters are closed solids draws their light-facing faces alone: the cubes and
// the ground shadow exactly as with both faces, and a card turned from the light, which only its
// back face would have cast, casts nothing.
TEST(LitScene, LightFacingCastersShadowClosedSolidsAsBothFacesDo) {
    auto card = std::make_shared<MeshId>();
    const auto run = [&](bool card_shown, bool light_facing) {
        const auto setup = [card, light_facing](Renderer& r, lit::LitRenderer& lit) {
            *card = r.assets().add_mesh(quad_mesh(1.0f, 1.0f));
            if (light_facing) lit.set_light_facing_casters(lit::lit_pipeline_name(lit::LitMaterial{}));
        };
        const LitScene::Adjust adjust = [card, card_shown](RenderWorld& w, lit::LitWorld&) {
            // Face down over open ground: the camera above sees its culled back, the light its back too.
            glm::mat4 m = glm::rotate(glm::translate(glm::mat4(1.0f), glm::vec3(-1.0f, 1.5f, 1.5f)), 3.14159265f, glm::vec3(1, 0, 0));
            if (card_shown) w.meshes.push_back({*card, w.meshes.front().material, m});
        };
        return render_lit(4, adjust, {}, setup);
    };
    auto plain = run(false, false);
    auto facing = run(true, true);
    auto both = run(true, false);
    ASSERT_TRUE(plain && facing && both);
    EXPECT_EQ(facing->image.pixels, plain->image.pixels);
    EXPECT_NE(both->image.pixels, plain->image.pixels) << "the card casts with both faces";
}

// SMAA without TAA: the cubes' silhouettes get softer steps, the sky's
// gradient and the open ground stay exactly as they were, and only pixels
// near an edge change.
TEST(LitScene, SmaaSoftensSilhouettesAndLeavesFlatAreasAlone) {
    auto scene = [](bool smaa) {
        return [smaa](RenderWorld&, lit::LitWorld& l) {
            l.cameras[0].taa.reset();
            if (smaa) l.cameras[0].smaa = lit::Smaa{};
        };
    };
    auto plain = render_lit(4, scene(false));
    auto smooth = render_lit(4, scene(true));
    ASSERT_TRUE(plain && smooth);
    const fs::path dir = artefact_dir();
    ASSERT_TRUE(image::save_png(dir / "lit_scene_no_aa.png", plain->image));
    ASSERT_TRUE(image::save_png(dir / "lit_scene_smaa.png", smooth->image));
    EXPECT_NE(std::find(smooth->spans.begin(), smooth->spans.end(), "smaa"), smooth->spans.end());
    EXPECT_EQ(std::find(plain->spans.begin(), plain->spans.end(), "smaa"), plain->spans.end());

    // Around the middle cube: its outline against the ground and the sky.
    const glm::ivec2 c = LitScene::project(LitScene::CUBES[1] + glm::vec3(0.0f, 0.75f, 0.0f));
    const glm::ivec2 lo = c - glm::ivec2(70, 60), hi = c + glm::ivec2(70, 60);
    const double before = step_energy(plain->image, lo, hi), after = step_energy(smooth->image, lo, hi);
    EXPECT_LT(after, before * 0.9) << after << " vs " << before;

    const int horizon_y = LitScene::project(LitScene::EYE + glm::vec3(0.0f, 0.0f, -5000.0f)).y;
    EXPECT_EQ(rows_diff(plain->image, smooth->image, 0, static_cast<std::uint32_t>(horizon_y - 12)), 0.0);
    // Changed pixels sit next to a step the edge pass can see.
    std::size_t changed = 0, far_from_edges = 0;
    const image::Rgba8Image& a = plain->image;
    for (int y = 2; y + 2 < int(a.height); ++y)
        for (int x = 2; x + 2 < int(a.width); ++x) {
            if (rgb(a, {x, y}) == rgb(smooth->image, {x, y})) continue;
            ++changed;
            int largest = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) largest = std::max(largest, std::abs(luma(rgb(a, {x, y})) - luma(rgb(a, {x + dx, y + dy}))));
            if (largest < 8) ++far_from_edges;
        }
    EXPECT_GT(changed, 200u);
    EXPECT_LT(far_from_edges, changed / 20) << far_from_edges << " of " << changed;
}

// Motion vectors of a frame in which the camera steps sideways and the red
// cube moves by itself: the still cubes move on screen only as the camera's
// step moves them, the red cube by its own step on top.
TEST(LitScene, MotionVectorsTakeEachObjectsOwnStepBesideTheCamerasStep) {
    testing::Gpu gpu = testing::Gpu::open();
    ASSERT_TRUE(gpu.device);
    Renderer r(*gpu.device, ShaderLoader(fs::path(TZN_SHADER_DIR)));
    std::vector<RenderError> errors;
    keep_errors(r, errors);
    lit::LitRenderer lit(r, {1024});
    auto target = gpu.device->create_render_target({LitScene::WIDTH, LitScene::HEIGHT, PixelFormat::Srgba8, false});
    ASSERT_TRUE(target);
    const LitScene scene = LitScene::build(lit, r);
    const glm::vec3 camera_step{0.12f, 0.0f, 0.0f}, cube_step{0.25f, 0.0f, 0.5f};
    // Every object keyed, as the game keys its entities; the red cube is the second mesh.
    auto frame = [&](bool stepped) {
        EXPECT_TRUE(lit.frame([&](RenderWorld& w, lit::LitWorld& l) {
            scene.extract(w, l, *target);
            for (std::size_t i = 0; i < w.meshes.size(); ++i) w.meshes[i].motion_key = i + 1;
            if (!stepped) return;
            w.cameras[0].pose = look_at(LitScene::EYE + camera_step, LitScene::LOOK_AT + camera_step, {0, 1, 0});
            w.meshes[1].model = glm::translate(glm::mat4(1.0f), cube_step) * w.meshes[1].model;
        }));
        gpu.device->finish();
    };
    for (int i = 0; i < 3; ++i) frame(false);
    frame(true);
    const auto prepass = lit.prepass(0);
    ASSERT_TRUE(prepass);
    const std::vector<std::uint8_t> texels = gpu.device->read_texture(prepass->motion, 0);
    ASSERT_EQ(texels.size(), std::size_t{LitScene::WIDTH} * LitScene::HEIGHT * 4);
    // Rows run bottom to top in the texture.
    auto motion_at = [&](glm::ivec2 px) {
        const std::size_t at = (std::size_t(LitScene::HEIGHT - 1 - px.y) * LitScene::WIDTH + std::size_t(px.x)) * 4;
        std::uint16_t h[2];
        std::memcpy(h, texels.data() + at, 4);
        return glm::vec2(glm::unpackHalf1x16(h[0]), glm::unpackHalf1x16(h[1]));
    };
    const Perspective lens{1.0471976f, float(LitScene::WIDTH) / float(LitScene::HEIGHT), 0.1f, 200.0f};
    auto ndc = [&](glm::vec3 eye, glm::vec3 p) {
        const glm::vec4 c = projection_matrix(lens) * view_matrix(look_at(eye, eye + (LitScene::LOOK_AT - LitScene::EYE), {0, 1, 0})) *
                            glm::vec4(p, 1.0f);
        return glm::vec2(c) / c.w;
    };
    const glm::vec3 eye_now = LitScene::EYE + camera_step;
    struct Probe {
        const char* what;
        glm::vec3 now, before;  // a point on a cube's top face this frame and last frame
    };
    const glm::vec3 still_top = LitScene::CUBES[2] + glm::vec3(0.0f, 0.5f, 0.0f);
    const glm::vec3 moved_top = LitScene::CUBES[0] + glm::vec3(0.0f, 0.5f, 0.0f);
    for (const Probe& p : {Probe{"the still white cube", still_top, still_top},
                           Probe{"the moving red cube", moved_top + cube_step, moved_top}}) {
        const glm::vec2 want = (ndc(eye_now, p.now) - ndc(LitScene::EYE, p.before)) * 0.5f;
        const glm::vec2 camera_only = (ndc(eye_now, p.now) - ndc(LitScene::EYE, p.now)) * 0.5f;
        const glm::vec2 got = motion_at(testing::pixel_of(eye_now, eye_now + (LitScene::LOOK_AT - LitScene::EYE),
                                                          Perspective{1.0471976f, 1.0f, 0.1f, 200.0f}, p.now,
                                                          LitScene::WIDTH, LitScene::HEIGHT));
        EXPECT_GT(glm::length(camera_only), 0.003f) << p.what << ": the camera's step shows";
        EXPECT_LT(glm::distance(got, want), 0.0015f) << p.what << ": got " << got.x << ", " << got.y << "; want " << want.x
                                                      << ", " << want.y << "; the camera alone " << camera_only.x << ", "
                                                      << camera_only.y;
    }
    // The moving cube's own step is far larger than the tolerance above.
    const glm::vec2 own = (ndc(eye_now, moved_top + cube_step) - ndc(eye_now, moved_top)) * 0.5f;
    EXPECT_GT(glm::length(own), 0.01f);

    // The motion as a picture: grey where nothing moves, red and green by the x and y motion.
    image::Rgba8Image picture{LitScene::WIDTH, LitScene::HEIGHT, std::vector<std::uint8_t>(texels.size())};
    for (int y = 0; y < int(LitScene::HEIGHT); ++y)
        for (int x = 0; x < int(LitScene::WIDTH); ++x) {
            const glm::vec2 m = glm::clamp(motion_at({x, y}) * 25.0f + 0.5f, 0.0f, 1.0f);
            std::uint8_t* px = picture.pixels.data() + (std::size_t(y) * LitScene::WIDTH + std::size_t(x)) * 4;
            px[0] = std::uint8_t(m.x * 255.0f);
            px[1] = std::uint8_t(m.y * 255.0f);
            px[2] = 128;
            px[3] = 255;
        }
    ASSERT_TRUE(image::save_png(artefact_dir() / "lit_scene_motion.png", picture));
    gpu.device->destroy_render_target(*target);
    gpu.device->finish();
    while (auto e = gpu.device->take_error()) errors.push_back(*e);
    for (const RenderError& e : errors) ADD_FAILURE() << render_error_kind_name(e.kind) << ": " << e.message;
}

// Shadow maps the driver cannot allocate reach the error hook as out of memory, before the incomplete
// framebuffers that follow from them: the hook's first error is the one a host is shown.
TEST(LitScene, ShadowMapsTheDriverCannotAllocateReachTheHookAsOutOfMemory) {
    testing::Gpu gpu = testing::Gpu::open();
    ASSERT_TRUE(gpu.device);
    Renderer r(*gpu.device, ShaderLoader(fs::path(TZN_SHADER_DIR)));
    std::vector<RenderError> errors;
    keep_errors(r, errors);
    // Four cascades of 16384 x 16384 32-bit depth: 4 GiB, past what a software rasteriser allocates.
    lit::LitRenderer lit(r, {16384});
    auto target = gpu.device->create_render_target({LitScene::WIDTH, LitScene::HEIGHT, PixelFormat::Srgba8, false});
    ASSERT_TRUE(target);
    const LitScene scene = LitScene::build(lit, r);
    lit.frame([&](RenderWorld& w, lit::LitWorld& l) { scene.extract(w, l, *target); });
    gpu.device->finish();
    while (auto e = gpu.device->take_error()) errors.push_back(*e);
    if (errors.empty()) GTEST_SKIP() << "this driver made 4 GiB of shadow maps";
    EXPECT_EQ(errors.front().kind, RenderErrorKind::OutOfMemory)
        << render_error_kind_name(errors.front().kind) << ": " << errors.front().message;
    for (const RenderError& e : errors)
        EXPECT_NE(e.kind, RenderErrorKind::Validation) << "a driver's allocation failure is no misuse: " << e.message;
    gpu.device->destroy_render_target(*target);
}

// The environment cube is made in frames whose flag is set; a hook that
// clears it after the first keeps the first cube lighting.
TEST(LitScene, EnvironmentCubeRemadeOnlyWhenFlagged) {
    int calls = 0;
    auto once = render_lit(4, {}, [&](std::uint32_t camera, bool& regenerate) {
        EXPECT_EQ(camera, 0u);
        EXPECT_TRUE(regenerate);  // extraction set it
        regenerate = calls++ == 0;
    });
    ASSERT_TRUE(once);
    EXPECT_EQ(calls, 5);
    EXPECT_EQ(once->counters.environment_builds, 1u);
    EXPECT_TRUE(once->environment_ready);
    // The last frames did not remake it: no span.
    EXPECT_EQ(std::find(once->spans.begin(), once->spans.end(), "lightprobe_environment"), once->spans.end());
    auto every = render_lit(4);
    ASSERT_TRUE(every);
    // Every frame but the first, whose programs were still being built.
    EXPECT_EQ(every->counters.environment_builds, 4u);
    // Either way the picture is the same: the sky did not change.
    EXPECT_LT(rows_diff(once->image, every->image, 0, LitScene::HEIGHT), 0.001);
}

// A grey block kilometres away takes on the air's colour (aerial
// perspective); the same grey near by keeps its own.
TEST(LitScene, DistantSurfacesTakeOnTheAirsColour) {
    const glm::vec3 far_block{0.0f, 40.0f, -8000.0f};
    auto r = render_lit(2, [&](RenderWorld& w, lit::LitWorld&) {
        std::get<Perspective>(w.cameras[0].projection).far = 20000.0f;
        const ExtractedMesh grey = w.meshes[0];
        w.meshes.push_back({w.meshes[1].mesh, grey.material,
                            glm::scale(glm::translate(glm::mat4(1.0f), far_block), glm::vec3(400.0f))});
    });
    ASSERT_TRUE(r);
    ASSERT_TRUE(image::save_png(artefact_dir() / "lit_scene_far_block.png", r->image));
    const auto far_at = LitScene::project(far_block + glm::vec3(0.0f, 0.0f, 400.0f));
    const auto far_px = rgb(r->image, far_at);
    // The block stands where the sky would be: it covers the pixel, darker than the sky beside it.
    const auto sky_px = rgb(r->image, {far_at.x + 60, far_at.y});
    EXPECT_LT(luma(far_px), luma(sky_px));
    const auto near_px = rgb(r->image, LitScene::project(OPEN_GROUND));
    EXPECT_GT(far_px[2] - far_px[0], near_px[2] - near_px[0] + 8)
        << far_px[0] << " " << far_px[1] << " " << far_px[2] << " vs " << near_px[0] << " " << near_px[1] << " " << near_px[2];
    EXPECT_GE(r->counters.aerial_builds, 1u);
}

// Tables kept through a drift just inside what they tolerate draw the picture that tables made
// afresh for the drifted inputs draw, to within a level: the sun turning high and low, dimming,
// the eye climbing and the view turning. Without temporal anti-aliasing each frame is drawn
// from its own inputs alone, so the two pictures differ by the tables only.
TEST(LitScene, TablesKeptThroughASmallDriftDrawWhatFreshTablesDraw) {
    const lit::Atmosphere earth = lit::Atmosphere::earth();
    const double eye_radius = double(earth.bottom_radius) + LitScene::EYE.y;
    const glm::dvec3 up{0.0, 1.0, 0.0};
    // The scene's sun at another elevation, and lowered by an angle.
    const auto sun_at = [](float elevation) {
        const glm::vec3 flat = glm::normalize(glm::vec3(LitScene::SUN.x, 0.0f, LitScene::SUN.z));
        return glm::normalize(flat * std::cos(elevation) - glm::vec3(0.0f, std::sin(elevation), 0.0f));
    };
    const auto elevation_of = [](const glm::vec3& travel) { return std::asin(-travel.y); };
    const auto lowered = [&](glm::vec3 travel, double angle) { return sun_at(elevation_of(travel) - float(angle)); };
    const auto sun_tolerance = [&](const glm::vec3& travel) {
        return lit::light_turn_tolerance(earth, eye_radius, up, -glm::dvec3(travel));
    };
    const Perspective lens{1.0471976f, float(LitScene::WIDTH) / float(LitScene::HEIGHT), 0.1f, 200.0f};
    const glm::quat view = look_at(LitScene::EYE, LitScene::LOOK_AT, {0, 1, 0}).rotation;
    const double view_tolerance = lit::froxel_turn_tolerance(lit::froxel_rays(earth, lens, view));
    constexpr float SETTING = 0.035f;  // two degrees over the horizon
    constexpr double SHARE = 0.9;
    using Adjust = LitScene::Adjust;
    struct Case {
        const char* what;
        Adjust base;   // after the scene's own extraction
        Adjust drift;  // after the base
    };
    const Case cases[] = {
        {"a high sun sinking", {},
         [&](RenderWorld&, lit::LitWorld& l) { l.directional[0].direction = lowered(LitScene::SUN, SHARE * sun_tolerance(LitScene::SUN)); }},
        {"a setting sun sinking",
         [&](RenderWorld&, lit::LitWorld& l) {
             l.directional[0].direction = sun_at(SETTING);
             l.cameras[0].ev100 = 7.0f;
         },
         [&](RenderWorld&, lit::LitWorld& l) {
             l.directional[0].direction = lowered(sun_at(SETTING), SHARE * sun_tolerance(sun_at(SETTING)));
         }},
        {"the sun dimming", {},
         [&](RenderWorld&, lit::LitWorld& l) { l.directional[0].illuminance *= float(1.0 - SHARE * lit::LIGHT_COLOR_TOLERANCE); }},
        {"the eye climbing", {},
         [&](RenderWorld& w, lit::LitWorld&) { w.cameras[0].pose.position.y += float(SHARE * lit::climb_tolerance(earth, eye_radius)); }},
        // A block kilometres away, whose colour is mostly the air's.
        {"the view turning",
         [](RenderWorld& w, lit::LitWorld&) {
             std::get<Perspective>(w.cameras[0].projection).far = 20000.0f;
             const glm::vec3 far_block{0.0f, 40.0f, -8000.0f};
             w.meshes.push_back({w.meshes[1].mesh, w.meshes[0].material,
                                 glm::scale(glm::translate(glm::mat4(1.0f), far_block), glm::vec3(400.0f))});
         },
         [&](RenderWorld& w, lit::LitWorld&) {
             w.cameras[0].pose.rotation = glm::angleAxis(float(SHARE * view_tolerance), glm::vec3(0, 1, 0)) * w.cameras[0].pose.rotation;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto still = [&](RenderWorld& w, lit::LitWorld& l) {
            l.cameras[0].taa.reset();
            if (c.base) c.base(w, l);
        };
        int frame = 0;
        auto kept = render_lit(4, [&](RenderWorld& w, lit::LitWorld& l) {
            still(w, l);
            if (frame++ >= 2) c.drift(w, l);
        });
        auto fresh = render_lit(2, [&](RenderWorld& w, lit::LitWorld& l) {
            still(w, l);
            c.drift(w, l);
        });
        ASSERT_TRUE(kept && fresh);
        EXPECT_EQ(kept->counters.sky_view_builds, 1u) << "the drift stayed inside the sky table's tolerance";
        EXPECT_EQ(kept->counters.aerial_builds, 1u);
        int worst = 0;
        for (std::size_t i = 0; i < kept->image.pixels.size(); ++i)
            worst = std::max(worst, std::abs(int(kept->image.pixels[i]) - int(fresh->image.pixels[i])));
        EXPECT_LE(worst, 1);
        const double sky_luma = area_luma(fresh->image, {40, 3});
        EXPECT_GT(sky_luma, 30.0) << "a sky bright enough to show a change";
        if (std::getenv("TZN_RENDER_OUT") != nullptr) {
            ASSERT_TRUE(image::save_png(artefact_dir() / (std::string("lit_scene_drift_") + std::to_string(&c - cases) + ".png"), kept->image));
        }
    }
}

// A clear block in front of the red cube: with transmission the red shows
// through it, tinted; without, the block is a plain pale surface.
TEST(LitScene, TransmissionShowsTheOpaqueSceneBehind) {
    const glm::vec3 block = LitScene::CUBES[0] + glm::vec3(0.3f, 0.1f, 1.6f);
    auto render = [&](float transmission) {
        std::optional<MaterialId> glass;
        return render_lit(
            4,
            [&](RenderWorld& w, lit::LitWorld&) {
                w.meshes.push_back({w.meshes[1].mesh, *glass,
                                    glm::scale(glm::translate(glm::mat4(1.0f), block), glm::vec3(0.8f))});
            },
            {},
            [&](Renderer&, lit::LitRenderer& lit) {
                lit::LitMaterial m;
                m.base_color = {0.9f, 0.9f, 0.9f, 1.0f};
                m.perceptual_roughness = 0.1f;
                m.transmission = transmission;
                m.thickness = 0.8f;
                m.attenuation_color = {0.5f, 0.8f, 1.0f};
                m.attenuation_distance = 2.0f;
                glass = lit.add_material(m);
            });
    };
    auto clear = render(1.0f);
    auto solid = render(0.0f);
    ASSERT_TRUE(clear && solid);
    ASSERT_TRUE(image::save_png(artefact_dir() / "lit_scene_transmission.png", clear->image));
    const auto at = LitScene::project(block + glm::vec3(-0.1f, 0.0f, 0.4f));
    const auto through = rgb(clear->image, at), plain = rgb(solid->image, at);
    EXPECT_GT(through[0], through[1] + 20) << through[0] << " " << through[1] << " " << through[2];
    EXPECT_LT(std::abs(plain[0] - plain[1]), 12) << plain[0] << " " << plain[1] << " " << plain[2];
    EXPECT_NE(std::find(clear->spans.begin(), clear->spans.end(), "opaque_copy"), clear->spans.end());
    EXPECT_EQ(std::find(solid->spans.begin(), solid->spans.end(), "opaque_copy"), solid->spans.end());
}

// With the cascades off, contact shadows still darken the ground right at a
// cube's foot on the side away from the sun.
TEST(LitScene, ContactShadowsDarkenTheFootOfACube) {
    auto scene = [](bool contact) {
        return [contact](RenderWorld&, lit::LitWorld& l) {
            l.directional[0].shadows.reset();
            if (!contact) l.cameras[0].contact_shadows.reset();
        };
    };
    auto with = render_lit(8, scene(true));
    auto without = render_lit(8, scene(false));
    ASSERT_TRUE(with && without);
    ASSERT_TRUE(image::save_png(artefact_dir() / "lit_scene_contact_only.png", with->image));
    const glm::vec3 red = LitScene::CUBES[0];
    const auto foot = LitScene::project(red + glm::vec3(0.56f, -0.5f, -0.1f));
    EXPECT_LT(area_luma(with->image, foot, 1) + 10, area_luma(without->image, foot, 1)) << foot.x << ", " << foot.y;
    EXPECT_LT(rows_diff(with->image, without->image, 0, 100), 0.001);
}

// A speck of hot light about a pixel wide (the sun glinting off an edge) keeps its bloom to a
// faint halo: the first step down weights bright boxes less, so a few such pixels do not light
// the ground about them as a glowing surface would.
TEST(LitScene, BloomOfAOnePixelSpeckStaysFaint) {
    constexpr glm::vec3 SPECK{0.0f, 0.3f, 3.0f};
    MaterialId hot;
    auto add_hot = [&](Renderer&, lit::LitRenderer& lit) {
        lit::LitMaterial m;
        m.emissive = glm::vec3(3.0e6f);  // cd/m²: a glint of the sun off an edge
        hot = lit.add_material(m);
    };
    auto scene = [&](bool speck) {
        return [speck, &hot, SPECK](RenderWorld& w, lit::LitWorld& l) {
            l.cameras[0].taa.reset();  // no jitter: the speck stays on its pixels
            if (!speck) return w.meshes.pop_back();
            w.meshes.back().model = glm::scale(glm::translate(glm::mat4(1.0f), SPECK), glm::vec3(0.025f));
            w.meshes.back().material = hot;
        };
    };
    auto with = render_lit(4, scene(true), {}, add_hot);
    auto without = render_lit(4, scene(false), {}, add_hot);
    ASSERT_TRUE(with && without);
    ASSERT_TRUE(image::save_png(artefact_dir() / "lit_scene_speck.png", with->image));
    const glm::ivec2 at = LitScene::project(SPECK);
    EXPECT_GT(area_luma(with->image, at, 0), area_luma(without->image, at, 0) + 60) << "no speck at " << at.x << ", " << at.y;
    // The ground 5 to 40 pixels out takes a faint halo; a plain average of the first step lit it
    // about twice as much.
    double ring = 0.0;
    int n = 0;
    for (int y = at.y - 40; y <= at.y + 40; ++y)
        for (int x = at.x - 40; x <= at.x + 40; ++x) {
            const int d2 = (x - at.x) * (x - at.x) + (y - at.y) * (y - at.y);
            if (d2 < 25 || d2 > 1600) continue;
            ring += luma(rgb(with->image, {x, y})) - luma(rgb(without->image, {x, y}));
            ++n;
        }
    EXPECT_LT(ring / n, 10.0) << "halo over " << n << " pixels";
}

// An app pass writes the AO texture between the prepass and the colour
// passes; the sides only the sky lights grow darker, the sunlit ones keep
// their sunlight.
TEST(LitScene, AnAppPassWritesTheAoTexture) {
    std::vector<TargetHandle> made;
    auto darken = [&](Renderer& r, lit::LitRenderer& lit) {
        const base::Status added = r.graph().add(
            "app_ao",
            [&r, &lit, &made](FrameContext& ctx) {
                const auto prepass = lit.prepass(ctx.camera_index);
                if (!prepass) return;
                auto fb = r.device().create_framebuffer({{{prepass->ao}}, std::nullopt});
                ASSERT_TRUE(fb);
                made.push_back(*fb);
                r.device().begin_pass({*fb, LitScene::WIDTH, LitScene::HEIGHT, std::array<float, 4>{0.25f, 0, 0, 0}, {}});
                r.device().end_pass();
                lit.resume(ctx);
            },
            NodeOrder{Stage::Main, {"depth_copy"}, {"opaque"}});
        ASSERT_TRUE(added);
    };
    auto plain = render_lit(2);
    auto dark = render_lit(2, {}, {}, darken);
    ASSERT_TRUE(plain && dark);
    EXPECT_FALSE(made.empty());
    ASSERT_TRUE(image::save_png(artefact_dir() / "lit_scene_ao.png", dark->image));
    const auto shaded = LitScene::project(LitScene::CUBES[0] + glm::vec3(0.5f, 0.1f, 0.2f));
    const auto sunlit = LitScene::project(LitScene::CUBES[0] + glm::vec3(0.0f, 0.5f, 0.0f));
    EXPECT_LT(area_luma(dark->image, shaded, 1) + 8, area_luma(plain->image, shaded, 1));
    EXPECT_NEAR(area_luma(dark->image, sunlit, 1), area_luma(plain->image, sunlit, 1), 12.0);
}

// A lit camera with a zero side (a window shrunk to nothing) for a frame: nothing is made of no
// texels and nothing is reported, and the frames after it draw as though it never happened.
TEST(LitScene, ACameraWithAZeroSideDrawsNothingAndReportsNothing) {
    auto fresh = render_lit(3);
    ASSERT_TRUE(fresh);
    const struct {
        std::uint32_t width, height;
    } sizes[] = {{0, 0}, {0, LitScene::HEIGHT}, {LitScene::WIDTH, 0}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        int frame = 0;
        // render_lit fails the test on any render error or GL error.
        auto shrunk = render_lit(3, [&](RenderWorld& w, lit::LitWorld&) {
            if (frame++ != 1) return;
            w.cameras[0].width = size.width;
            w.cameras[0].height = size.height;
        });
        ASSERT_TRUE(shrunk);
        EXPECT_LT(rows_diff(shrunk->image, fresh->image, 0, LitScene::HEIGHT), 0.01);
    }
}

// A camera lit in one frame and plain in the next: passes plugged into the graph find no prepass
// of it in the plain frame, so one that draws into the lit targets (here the occlusion texture,
// left open for the camera's own draws as an AO writer leaves it) leaves the plain picture as
// it is where the camera was never lit.
TEST(LitScene, ACameraNoLongerLitHasNoPrepassForAppPasses) {
    int frame = 0;
    int gated = 0;
    auto writer = [&](Renderer& r, lit::LitRenderer& lit) {
        const base::Status added = r.graph().add(
            "app_ao",
            [&r, &lit, &gated](FrameContext& ctx) {
                const auto prepass = lit.prepass(ctx.camera_index);
                if (!prepass) return;
                ++gated;
                auto fb = r.device().create_framebuffer({{{prepass->ao}}, std::nullopt});
                ASSERT_TRUE(fb);
                r.device().begin_pass({*fb, LitScene::WIDTH, LitScene::HEIGHT, std::array<float, 4>{0.25f, 0, 0, 0}, {}});
                r.device().end_pass();
                lit.resume(ctx);
                r.device().destroy_render_target(*fb);
            },
            NodeOrder{Stage::Main, {"depth_copy"}, {"opaque"}});
        ASSERT_TRUE(added);
    };
    constexpr std::array<float, 4> MENU{0.2f, 0.6f, 0.3f, 1.0f};
    // Frame 0 lit, every later frame (the one read back among them) plain.
    auto plain_after = [&](bool lit_first) {
        return [&, lit_first](RenderWorld& w, lit::LitWorld& l) {
            if (lit_first && frame++ == 0) return;
            l.clear();
            w.cameras[0].clear_color = MENU;
        };
    };
    auto after_lit = render_lit(2, plain_after(true), {}, writer);
    EXPECT_EQ(gated, 1);
    gated = 0;
    auto never_lit = render_lit(2, plain_after(false), {}, writer);
    EXPECT_EQ(gated, 0);
    ASSERT_TRUE(after_lit && never_lit);
    ASSERT_TRUE(image::save_png(artefact_dir() / "lit_scene_no_longer_lit.png", after_lit->image));
    EXPECT_LT(rows_diff(after_lit->image, never_lit->image, 0, LitScene::HEIGHT), 0.002);
}

// A point light beside the red cube, the sun off: with a cube shadow the
// ground behind the cube goes dark, and open ground stays as it was.
TEST(LitScene, APointLightCastsACubeShadow) {
    auto lamp = [](bool shadowed) {
        return [shadowed](RenderWorld&, lit::LitWorld& l) {
            l.directional.clear();
            lit::PointLight p;
            p.position = POINT_LIGHT;
            p.intensity = 200000.0f;
            p.range = 12.0f;
            if (shadowed) p.shadows = lit::PointShadows{};
            l.points.push_back(p);
        };
    };
    auto with = render_lit(4, lamp(true));
    auto without = render_lit(4, lamp(false));
    ASSERT_TRUE(with && without);
    const fs::path dir = artefact_dir();
    ASSERT_TRUE(image::save_png(dir / "lit_scene_point_shadow.png", with->image));
    ASSERT_TRUE(image::save_png(dir / "lit_scene_point_unshadowed.png", without->image));
    // Behind the red cube along the light's rays, where they meet the ground.
    const glm::vec3 red = LitScene::CUBES[0];
    const glm::vec3 ray = red - POINT_LIGHT;
    const glm::vec3 behind = POINT_LIGHT + ray * (POINT_LIGHT.y / -ray.y);
    const auto at = LitScene::project(behind);
    EXPECT_LT(area_luma(with->image, at) + 15, area_luma(without->image, at)) << at.x << ", " << at.y;
    const auto open = LitScene::project({0.5f, 0.0f, 1.5f});
    EXPECT_NEAR(area_luma(with->image, open), area_luma(without->image, open), 4.0);
    EXPECT_NE(std::find(with->spans.begin(), with->spans.end(), "shadows_point"), with->spans.end());
    EXPECT_EQ(std::find(without->spans.begin(), without->spans.end(), "shadows_point"), without->spans.end());
}

}  // namespace
}  // namespace renderer
