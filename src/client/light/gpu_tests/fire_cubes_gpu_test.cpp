// Fire in the mirrored cave, drawn offscreen: a 5 x 5 fire over planks burns with fire cubes,
// and without the fire effects the same cave shows none.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <span>
#include <vector>

#include "client/fire/burn_store.hpp"
#include "client/fire/bursts.hpp"
#include "client/fire/fire_cubes.hpp"
#include "client/fire/fire_plugin.hpp"
#include "client/light/gpu_tests/light_scene.hpp"
#include "client/light/light_plugin.hpp"
#include "client/light/occupancy.hpp"
#include "client/light/sky.hpp"
#include "client/materials/block_face_uv.hpp"
#include "client/render/gpu_tests/gpu_support.hpp"
#include "client/materials/layer_names.hpp"
#include "client/materials/layer_params.hpp"
#include "client/materials/layer_sources.hpp"
#include "client/torches/torch_plugin.hpp"
#include "client/visuals/profile.hpp"
#include "client/wind/wind.hpp"
#include "game/mirror/session.hpp"
#include "renderer/image/png.hpp"
#include "test_paths.hpp"

namespace client::render {
namespace {

using game::mirror::ClientWorld;
namespace cl = client::light;
namespace blocks = voxel_core::blocks;

struct FirePicture {
    renderer::image::Rgba8Image image;
    glm::ivec2 centre{};
    glm::ivec4 middle_cell{};  // the screen rectangle (x0, y0, x1, y1) of the fire's middle cell
    client::fire::FireStats stats;
    std::size_t shown = 0, cube_entities = 0;
    std::uint32_t budget = 0;
    std::optional<glm::vec2> clock_lanes;  // the running flag and frozen time a fire material holds
    std::vector<renderer::image::Rgba8Image> later;  // the same view at the later clock times asked for
};

// The plugins of a cave lit by its fire, viewed from `eye`, with the fire effects on or off.
auto fire_plugins(glm::vec3 eye, bool fire_effects) {
    return [=](engine::App& app) {
        visuals::FeatureSwitches switches;
        switches.set(visuals::Feature::FireFx, fire_effects);
        app.insert_resource(switches);
        app.world().spawn(visuals::Transform{eye}, visuals::ChunkViewer{});
        app.add_plugin(cl::LightPlugin{});
        app.add_plugin(cl::SkyPlugin{});
        app.add_plugin(cl::AoPlugin{});
        app.add_plugin(client::torches::TorchPlugin{});
        app.add_plugin(client::fire::FirePlugin{});
    };
}

// The mirrored hill on a pinned light clock, its meshes settled.
void settle_cave(testing::LitWorldHarness& h) {
    h.world().insert_resource(cl::LightClock::pinned(125.5f));
    testing::mirror_hill(h, false);
    h.settle(6, 400);
}

// The fire's middle on the cave floor.
const glm::vec3 FIRE_CENTRE{14.5f, 4.5f, 8.5f};

// A 5 x 5 fire over planks round the middle, or with `reach` 0 its middle cell alone.
void lay_fire(testing::LitWorldHarness& h, std::int32_t reach = 2) {
    for (std::int32_t z = 8 - reach; z <= 8 + reach; ++z)
        for (std::int32_t x = 14 - reach; x <= 14 + reach; ++x) {
            auto& mirror = h.world().resource_mut<ClientWorld>();
            EXPECT_TRUE(mirror.set_block({x, 3, z}, blocks::PLANKS, h.world()));
            EXPECT_TRUE(mirror.set_block({x, 4, z}, blocks::FIRE, h.world()));
        }
}

// Frames until a fire of `cells` cells has its scans, clusters and cube builds in (without cubes
// to wait for, until the scans are).
void settle_fire(testing::LitWorldHarness& h, bool cubes_shown, std::size_t cells = 25) {
    const auto& cubes = h.world().resource<client::fire::FireCubes>();
    const auto& flames = h.world().resource<client::fire::FlameMeshing>();
    int n = 0;
    for (; n < 2000; ++n) {
        h.frame();
        const bool idle = flames.queue.empty() && flames.inflight.empty() && cubes.jobs.empty() && cubes.queue.empty();
        if (idle && h.world().resource<client::fire::FireStats>().cells == cells && (!cubes_shown || !cubes.shown.empty())) break;
    }
    EXPECT_LT(n, 2000) << "the fire's cells and cubes never settled";
}

std::optional<FirePicture> fire_picture(bool fire_effects, std::span<const float> later_clock = {}, std::int32_t reach = 2) {
    testing::LitView view;
    view.eye = {14.5f, 7.0f, 1.0f};
    view.look_at = FIRE_CENTRE;
    view.sun_elevation_deg = -20.0f;  // night: the fire is the cave's only light
    view.ev100 = 3.0f;
    view.shadows = true;
    view.width = 320;
    view.height = 180;
    testing::LitWorldHarness h(view, fire_plugins(view.eye, fire_effects));
    EXPECT_TRUE(h.ready());
    if (!h.ready()) return std::nullopt;
    settle_cave(h);
    lay_fire(h, reach);
    settle_fire(h, fire_effects, static_cast<std::size_t>((2 * reach + 1) * (2 * reach + 1)));
    const auto& cubes = h.world().resource<client::fire::FireCubes>();
    for (int i = 0; i < 3; ++i) h.frame();
    auto img = h.read();
    EXPECT_TRUE(img.has_value()) << "no picture";
    if (!img) return std::nullopt;
    FirePicture p;
    p.image = std::move(*img);
    p.centre = h.pixel_of(FIRE_CENTRE);
    p.middle_cell = {1 << 20, 1 << 20, -(1 << 20), -(1 << 20)};
    for (int k = 0; k < 8; ++k) {
        const glm::ivec2 c = h.pixel_of(glm::vec3(14 + (k & 1), 4 + ((k >> 1) & 1), 8 + ((k >> 2) & 1)));
        p.middle_cell = {std::min(p.middle_cell.x, c.x), std::min(p.middle_cell.y, c.y), std::max(p.middle_cell.z, c.x),
                         std::max(p.middle_cell.w, c.y)};
    }
    for (const float t : later_clock) {
        h.world().insert_resource(cl::LightClock::pinned(t));
        for (int i = 0; i < 3; ++i) h.frame();
        auto shot = h.read();
        EXPECT_TRUE(shot.has_value()) << "no picture at " << t << " s";
        if (!shot) return std::nullopt;
        p.later.push_back(std::move(*shot));
    }
    p.stats = h.world().resource<client::fire::FireStats>();
    p.shown = cubes.shown.size();
    p.cube_entities = h.world().query<const client::fire::FireCubeMesh>().count();
    p.budget = h.world().resource<client::fire::FireQuality>().cube_budget;
    if (!cubes.shown.empty())
        if (const renderer::Material* m = h.renderer().assets().material(cubes.shown.begin()->second.material)) {
            glm::vec2 lanes;
            std::memcpy(&lanes[0], m->uniforms.data() + client::fire::flame_block::CLOCK_Y, 8);
            p.clock_lanes = lanes;
        }
    return p;
}

void keep_png(const renderer::image::Rgba8Image& img, const char* name) {
    const auto dir = testing::scratch_dir();
    ASSERT_TRUE(renderer::image::save_png(dir / name, img));
    std::filesystem::copy_file(dir / name, std::filesystem::path(TZN_TEST_SCRATCH) / name,
                               std::filesystem::copy_options::overwrite_existing);
}

// Bright warm pixels (red high, well above blue) anywhere in the picture.
int warm_pixels(const renderer::image::Rgba8Image& img) {
    int n = 0;
    for (std::size_t i = 0; i + 3 < img.pixels.size(); i += 4)
        if (img.pixels[i] > 180 && img.pixels[i] > img.pixels[i + 2] + 70) ++n;
    return n;
}

double mean_luma(const renderer::image::Rgba8Image& img) {
    double sum = 0.0;
    for (std::size_t i = 0; i + 3 < img.pixels.size(); i += 4)
        sum += 0.2126 * img.pixels[i] + 0.7152 * img.pixels[i + 1] + 0.0722 * img.pixels[i + 2];
    return sum / double(img.pixels.size() / 4);
}

// A 5 x 5 fire on a raft of planks high over the hill, under the noon sky, with a steady wind
// towards +x; smoke on or off. The picture and where the fire's middle and a point downwind of it fall.
struct DayFire {
    renderer::image::Rgba8Image image;
    glm::ivec2 centre{}, downwind{};
};
constexpr glm::vec3 DAY_FIRE{-17.5f, 30.0f, 8.5f};

std::optional<DayFire> day_fire_picture(bool smoke) {
    testing::LitView view;
    view.eye = DAY_FIRE + glm::vec3(0.0f, 2.5f, -15.0f);
    view.look_at = DAY_FIRE + glm::vec3(0.0f, 2.5f, 0.0f);
    view.sun_elevation_deg = 45.0f;
    view.sun_azimuth_deg = 90.0f;
    view.width = 320;
    view.height = 180;
    testing::LitWorldHarness h(view, [&](engine::App& app) {
        fire_plugins(view.eye, true)(app);
        visuals::FeatureSwitches& switches = app.world().resource_mut<visuals::FeatureSwitches>();
        switches.set(visuals::Feature::Smoke, smoke);
        switches.set(visuals::Feature::Embers, false);
        app.insert_resource(client::wind::Wind{0.0, 1u, glm::vec3(6.0f, 0.0f, 0.0f), true});
    });
    EXPECT_TRUE(h.ready());
    if (!h.ready()) return std::nullopt;
    settle_cave(h);
    for (std::int32_t z = 6; z <= 10; ++z)
        for (std::int32_t x = -20; x <= -16; ++x) {
            auto& mirror = h.world().resource_mut<ClientWorld>();
            EXPECT_TRUE(mirror.set_block({x, 29, z}, blocks::PLANKS, h.world()));
            EXPECT_TRUE(mirror.set_block({x, 30, z}, blocks::FIRE, h.world()));
        }
    settle_fire(h, true);
    const auto& cubes = h.world().resource<client::fire::FireCubes>();
    // The materials take the wind at most once a second of the app's clock.
    const auto started = std::chrono::steady_clock::now();
    while (glm::length(cubes.lean) < 0.5f && std::chrono::steady_clock::now() - started < std::chrono::seconds(60)) h.frame();
    EXPECT_GT(glm::length(cubes.lean), 0.5f) << "the wind never reached the fire's materials";
    for (int i = 0; i < 3; ++i) h.frame();
    auto img = h.read();
    EXPECT_TRUE(img.has_value()) << "no picture";
    if (!img) return std::nullopt;
    return DayFire{std::move(*img), h.pixel_of(DAY_FIRE), h.pixel_of(DAY_FIRE + glm::vec3(3.0f, 0.0f, 0.0f))};
}

// Smoke in daylight is grey, not tinted by the blue sky it stands against, and the wind carries
// its column downwind: the pixels the smoke changes have a near-neutral mean linear colour, and
// their mean lies well to the downwind side of the fire's middle.
TEST(FireCubesGpu, DaylitSmokeStaysGreyAndLeansDownwind) {
    const auto with = day_fire_picture(true);
    const auto without = day_fire_picture(false);
    ASSERT_TRUE(with && without);
    keep_png(with->image, "fire_day_smoke.png");
    keep_png(without->image, "fire_day_smoke_off.png");
    const auto linear = [](std::uint8_t c) {
        const double v = c / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    const auto luma = [](const std::uint8_t* p) { return (0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]) / 255.0; };
    glm::dvec3 sum(0.0);
    double along = 0.0;
    std::size_t count = 0;
    const std::uint32_t w = with->image.width;
    for (std::size_t k = 0; k < std::size_t{w} * with->image.height; ++k) {
        const std::uint8_t* a = with->image.pixels.data() + 4 * k;
        const std::uint8_t* b = without->image.pixels.data() + 4 * k;
        if (std::abs(luma(a) - luma(b)) < 8.0 / 255.0) continue;
        sum += glm::dvec3(linear(a[0]), linear(a[1]), linear(a[2]));
        along += double(k % w);
        ++count;
    }
    ASSERT_GE(count, 100u) << "smoke pixels";
    const glm::dvec3 mean = sum / double(count);
    const double hi = std::max({mean.r, mean.g, mean.b}), lo = std::min({mean.r, mean.g, mean.b});
    EXPECT_LE((hi - lo) / hi, 0.12) << "smoke's mean linear colour " << mean.r << ", " << mean.g << ", " << mean.b;
    // The smoke's mean column against the fire's middle, in metres downwind (3 m a step of the projection).
    const double metre = (with->downwind.x - with->centre.x) / 3.0;
    const double lean = (along / double(count) - with->centre.x) / metre;
    EXPECT_GE(lean, 1.0) << "smoke's mean lies " << lean << " m downwind of the fire's middle";
}

// The cave's torch seen from two and a half blocks, at night, exposed for its light alone: with every fire effect, without its
// smoke, or without the fire effects.
std::optional<renderer::image::Rgba8Image> torch_picture(bool smoke, bool fire_effects) {
    const glm::vec3 flame = glm::vec3(float(testing::CAVE_TORCH.x), float(testing::CAVE_TORCH.y), float(testing::CAVE_TORCH.z)) +
                            glm::vec3(0.5f, 0.9f, 0.5f);
    testing::LitView view;
    view.eye = flame + glm::vec3(0.0f, 0.3f, -2.5f);
    view.look_at = flame + glm::vec3(0.0f, 0.5f, 0.0f);
    view.sun_elevation_deg = -20.0f;
    view.ev100 = -3.0f;  // a night eye by a torch: its light alone is metered
    view.width = 320;
    view.height = 180;
    testing::LitWorldHarness h(view, [&](engine::App& app) {
        fire_plugins(view.eye, fire_effects)(app);
        app.world().resource_mut<visuals::FeatureSwitches>().set(visuals::Feature::Smoke, smoke);
    });
    EXPECT_TRUE(h.ready());
    if (!h.ready()) return std::nullopt;
    h.world().insert_resource(cl::LightClock::pinned(125.5f));
    testing::mirror_hill(h, true);
    h.settle(6, 400);
    const auto& meshing = h.world().resource<client::torches::TorchMeshing>();
    int n = 0;
    for (; n < 2000; ++n) {
        h.frame();
        const bool built = !meshing.chunks.empty() && meshing.tasks.empty();
        if (built && (!fire_effects || std::any_of(meshing.chunks.begin(), meshing.chunks.end(),
                                                   [](const auto& c) { return c.second.flame.has_value(); })))
            break;
    }
    EXPECT_LT(n, 2000) << "the torch's meshes never came";
    for (int i = 0; i < 3; ++i) h.frame();
    auto img = h.read();
    EXPECT_TRUE(img.has_value()) << "no picture";
    return img;
}

// A torch's flame is the brightest thing by it, and its wisp of smoke shows as smoke: the pixels the
// smoke changes are not bright and warm like the flame's.
TEST(FireCubesGpu, ATorchBurnsBrightUnderAWispOfSmoke) {
    const auto full = torch_picture(true, true);
    const auto no_smoke = torch_picture(false, true);
    const auto no_fire = torch_picture(true, false);
    ASSERT_TRUE(full && no_smoke && no_fire);
    keep_png(*full, "fire_torch.png");
    keep_png(*no_smoke, "fire_torch_no_smoke.png");
    const auto luma = [](const std::uint8_t* p) { return (0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]) / 255.0; };
    // Bright, warm and made by the fire effects, as the scene checks find flames.
    const auto flame_like = [&](const std::uint8_t* p, const std::uint8_t* off) {
        return luma(p) >= 150.0 / 255.0 && p[0] - p[2] >= 40 && std::abs(luma(p) - luma(off)) >= 30.0 / 255.0;
    };
    std::vector<double> flame;
    std::size_t smoke = 0;
    for (std::size_t k = 0; k < full->pixels.size() / 4; ++k) {
        const std::uint8_t* p = full->pixels.data() + 4 * k;
        const bool is_flame = flame_like(p, no_fire->pixels.data() + 4 * k);
        if (is_flame) flame.push_back(luma(p) * 255.0);
        if (!is_flame && std::abs(luma(p) - luma(no_smoke->pixels.data() + 4 * k)) >= 8.0 / 255.0) ++smoke;
    }
    ASSERT_GE(flame.size(), 12u) << "flame pixels";
    std::sort(flame.begin(), flame.end());
    EXPECT_GE(flame[std::size_t(std::lround(0.9 * double(flame.size() - 1)))], 200.0) << "the flame's 90th-percentile luma";
    EXPECT_GE(smoke, 20u) << "pixels the smoke changes that do not look like flame";
}

TEST(FireCubesGpu, AFireOverPlanksBurnsWithCubesAndTheFireSwitchTakesThemAway) {
    const auto burning = fire_picture(true);
    const auto plain = fire_picture(false);
    ASSERT_TRUE(burning && plain);
    keep_png(burning->image, "fire_cubes.png");
    keep_png(plain->image, "fire_cubes_off.png");
    EXPECT_EQ(burning->stats.cells, 25u);
    EXPECT_EQ(burning->stats.clusters, 1u);
    EXPECT_GT(burning->stats.cubes, 0u);
    EXPECT_LE(burning->stats.cubes, burning->budget);
    EXPECT_EQ(burning->shown, 1u) << "one fire cube mesh for the one chunk";
    EXPECT_EQ(burning->cube_entities, 1u);
    EXPECT_EQ(burning->clock_lanes, glm::vec2(0.0f, 125.5f)) << "the pinned light clock";
    EXPECT_EQ(plain->stats.cells, 25u) << "the cells are scanned with the effects off too";
    EXPECT_EQ(plain->shown, 0u);
    EXPECT_EQ(plain->cube_entities, 0u);
    EXPECT_EQ(plain->stats.cubes, 0u);
    const int warm_on = warm_pixels(burning->image), warm_off = warm_pixels(plain->image);
    EXPECT_GT(warm_on, warm_off + 50) << "warm pixels with fire " << warm_on << ", without " << warm_off;
    EXPECT_GT(mean_luma(burning->image), mean_luma(plain->image));
}

// Where `a` is flame against `b`, the same view without fire effects: bright (luma at least
// 150/255), warm (R - B at least 40) and at least 30/255 of luma brighter or darker.
std::vector<std::uint8_t> flame_mask(const renderer::image::Rgba8Image& a, const renderer::image::Rgba8Image& b) {
    std::vector<std::uint8_t> m(a.pixels.size() / 4, 0);
    const auto luma = [](const std::uint8_t* p) { return (0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]) / 255.0; };
    for (std::size_t i = 0; i < m.size() && 4 * i + 3 < b.pixels.size(); ++i) {
        const std::uint8_t* p = a.pixels.data() + 4 * i;
        const double y = luma(p);
        m[i] = static_cast<std::uint8_t>(p[0] - p[2] >= 40 && y >= 150.0 / 255.0 && std::fabs(y - luma(b.pixels.data() + 4 * i)) >= 30.0 / 255.0);
    }
    return m;
}

// Flames do not stand still: the pixels the 5 x 5 fire makes flame (bright, warm, changed against
// the picture without fire effects) overlap little from one fifth of a second to the next, as
// a recorded night sequence samples them. A tongue that rose from the same spot of its cell on
// every lick kept the flame's body in place: IoU 0.7 and more.
TEST(FireCubesGpu, AFiresFlamesChangeShapeFromOneFifthOfASecondToTheNext) {
    std::vector<float> clock;
    for (int k = 1; k <= 6; ++k) clock.push_back(125.5f + 0.2f * float(k));
    const auto burning = fire_picture(true, clock);
    const auto plain = fire_picture(false);
    ASSERT_TRUE(burning && plain);
    ASSERT_EQ(burning->later.size(), clock.size());
    std::vector<std::vector<std::uint8_t>> masks{flame_mask(burning->image, plain->image)};
    for (const auto& shot : burning->later) masks.push_back(flame_mask(shot, plain->image));
    keep_png(burning->later.back(), "fire_cubes_later.png");
    double sum = 0.0;
    for (std::size_t k = 1; k < masks.size(); ++k) {
        std::size_t both = 0, either = 0;
        for (std::size_t i = 0; i < masks[k].size(); ++i) {
            both += masks[k][i] & masks[k - 1][i];
            either += masks[k][i] | masks[k - 1][i];
        }
        ASSERT_GT(either, 200u) << "flame pixels in the pair ending at " << clock[k - 1] << " s";
        sum += static_cast<double>(both) / static_cast<double>(either);
    }
    EXPECT_LE(sum / static_cast<double>(masks.size() - 1), 0.6) << "the mean flame-mask IoU of pictures 0.2 s apart";
}

// A lone burning cell breathes without going dim: at every instant of a beat, a twentieth of a
// second apart, the bright flame (luma at least 220/255, warm) within the cell's own screen
// rectangle is at least half of its mean over the beat. Tongues that all rose in one puff left
// the bed bare while the puff climbed away thin, and the cell stood as a few dim wisps.
TEST(FireCubesGpu, ALoneCellsFlameNeverGoesDimWhileItBreathes) {
    std::vector<float> clock;
    for (int k = 1; k <= 12; ++k) clock.push_back(125.5f + 0.05f * float(k));
    const auto burning = fire_picture(true, clock, 0);
    ASSERT_TRUE(burning);
    ASSERT_EQ(burning->later.size(), clock.size());
    const glm::ivec4 r = burning->middle_cell;
    const auto bright = [&](const renderer::image::Rgba8Image& shot) {
        double n = 0.0;
        for (int y = std::max(r.y, 0); y <= std::min(r.w, int(shot.height) - 1); ++y)
            for (int x = std::max(r.x, 0); x <= std::min(r.z, int(shot.width) - 1); ++x) {
                const std::uint8_t* p = shot.pixels.data() + 4 * (std::size_t(y) * shot.width + std::size_t(x));
                n += (0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2] >= 220.0 && p[0] - p[2] >= 40) ? 1.0 : 0.0;
            }
        return n;
    };
    std::vector<double> flame{bright(burning->image)};
    for (const auto& shot : burning->later) flame.push_back(bright(shot));
    double mean = 0.0;
    for (const double f : flame) mean += f / static_cast<double>(flame.size());
    ASSERT_GT(mean, 20.0) << "bright flame pixels in the lone cell's rectangle " << r.x << "," << r.y << " to " << r.z << "," << r.w;
    for (std::size_t k = 0; k < flame.size(); ++k)
        EXPECT_GE(flame[k], 0.5 * mean) << "bright flame pixels at " << 125.5 + 0.05 * double(k) << " s";
}

// The fire's chunk rebuilt twice, by quality changes, watched after every frame: each new build
// shows only once the renderer holds its mesh and material, taking the old one's place on the
// same entity, and the chunk's mesh is on the GPU in every frame from the first.
TEST(FireCubesGpu, SwapsWaitForTheRendererToHoldTheNewBuild) {
    testing::LitView view;
    view.eye = {14.5f, 7.0f, 1.0f};
    view.look_at = FIRE_CENTRE;
    view.sun_elevation_deg = -20.0f;
    view.ev100 = 3.0f;
    view.width = 320;
    view.height = 180;
    testing::LitWorldHarness h(view, fire_plugins(view.eye, true));
    ASSERT_TRUE(h.ready());
    settle_cave(h);
    lay_fire(h);
    auto& w = h.world();
    EXPECT_TRUE(w.resource<client::fire::Ready>().render) << "a renderer checks the builds";
    const auto& cubes = w.resource<client::fire::FireCubes>();
    struct Seen {
        std::optional<renderer::MeshId> shown, pending;
        std::optional<engine::Entity> entity;
        bool pending_held = false;  // the renderer held the pending build's mesh and material
    };
    std::optional<Seen> last;
    int swaps = 0, gaps = 0;
    const auto look = [&] {
        Seen now;
        for (const auto& [_, c] : cubes.shown)
            if (const auto* d = w.get<MeshDraw>(c.entity)) {
                now.shown = d->mesh;
                now.entity = c.entity;
            }
        for (const auto& [_, e] : cubes.chunks)
            if (e.pending) {
                now.pending = e.pending->mesh;
                now.pending_held = h.renderer().mesh_prepared(e.pending->mesh) && h.renderer().material_prepared(e.pending->material);
            }
        if (last && last->shown && !(now.shown && h.renderer().mesh_prepared(*now.shown))) ++gaps;
        if (last && now.shown && now.shown != last->shown) {
            ++swaps;
            EXPECT_EQ(now.shown, last->pending) << "the build that waited shows";
            EXPECT_TRUE(last->pending_held) << "swap " << swaps << " came before the renderer held the build";
            if (last->entity) {
                EXPECT_EQ(now.entity, last->entity) << "replaced in place";
            }
        }
        last = now;
    };
    const auto frames_until = [&](int want, const char* what) {
        int n = 0;
        for (; n < 2000 && swaps < want; ++n) {
            h.frame();
            look();
        }
        EXPECT_EQ(swaps, want) << what;
    };
    frames_until(1, "the first build never showed");
    w.resource_mut<client::fire::FireQuality>().detail = 0.5f;
    frames_until(2, "the thinner build never showed");
    w.resource_mut<client::fire::FireQuality>().detail = 1.0f;
    frames_until(3, "the full build never showed again");
    EXPECT_EQ(gaps, 0) << "frames whose chunk mesh was not on the GPU";
    const auto& list = *w.resource<client::fire::Ready>().list;
    EXPECT_TRUE(list.entries.empty()) << "every shown build left the renderer's list";
}

struct CharPicture {
    renderer::image::Rgba8Image image;
    glm::ivec2 floor{};
    std::size_t heating = 0, chars = 0, decals = 0;
    std::size_t out_entities = 0;  // fire cube meshes once the fire is out
    std::uint32_t char_level = 0;
    // The planks' mean occlusion (0..1) under each pixel of the charred tops.
    std::vector<std::pair<std::size_t, double>> top_ao;
};

// Where the planks burn: on the cave floor, or out in the sun on the floor of the cut before
// the cave's mouth (the sun low over its open end).
struct CharPlace {
    const char* name;
    std::int32_t z0;
    glm::vec3 eye, floor;
    float sun_azimuth_deg;
    std::optional<float> ev100;
};
constexpr std::int32_t CAVE_FLOOR_Z = 6, CUT_FLOOR_Z = -16;
const CharPlace CHAR_PLACES[] = {
    {"cave", CAVE_FLOOR_Z, {14.5f, 7.0f, 1.0f}, {14.5f, 4.0f, 8.5f}, 0.0f, 9.0f},
    {"sunlit cut", CUT_FLOOR_Z, {14.5f, 7.0f, -7.0f}, {14.5f, 4.0f, -13.5f}, 270.0f, std::nullopt},
};

// The planks layer's ambient occlusion (0..1) boxed down to 128 x 128, and how faces map onto it.
struct PlanksAo {
    std::vector<double> ao;
    float scale = 1.0f;
    std::uint32_t flags = 0;
};
constexpr int AO_SIDE = 128;

// Empty without the laid-out assets.
const PlanksAo& planks_ao() {
    static const PlanksAo maps = [] {
        PlanksAo out;
#ifdef TZN_ASSET_ROOT_DIR
        const auto layer = materials::layer_index("planks");
        auto texels = materials::prepare::load_layer_channel(TZN_ASSET_ROOT_DIR, "planks", "ao");
        EXPECT_TRUE(layer && texels && *texels) << (texels ? "no planks ao" : texels.error());
        if (!layer || !texels || !*texels) return out;
        const auto table = materials::layer_param_table({});
        out.scale = table[*layer][0];
        out.flags = std::uint32_t(table[*layer][3] + 0.5f);
        const std::vector<std::uint8_t>& t = **texels;
        const std::size_t side = std::size_t(std::lround(std::sqrt(double(t.size() / 4)))), b = side / AO_SIDE;
        out.ao.assign(AO_SIDE * AO_SIDE, 0.0);
        for (std::size_t y = 0; y < side; ++y)
            for (std::size_t x = 0; x < side; ++x)
                out.ao[(y / b) * AO_SIDE + x / b] += t[4 * (y * side + x)] / 255.0 / double(b * b);
#endif
        return out;
    }();
    return maps;
}

// A place's planks seen by day at a small size, as the char pictures take them.
testing::LitView char_view(const CharPlace& place) {
    testing::LitView view;
    view.eye = place.eye;
    view.look_at = place.floor;
    view.sun_elevation_deg = 40.0f;
    view.sun_azimuth_deg = place.sun_azimuth_deg;
    view.ev100 = place.ev100;
    view.width = 320;
    view.height = 180;
    return view;
}

// Warm and bright on the stored bytes, as the char look counts an ember.
bool ember_pixel(const std::uint8_t* px) {
    const double luma = 0.2126 * px[0] + 0.7152 * px[1] + 0.0722 * px[2];
    return double(px[0]) - double(px[2]) >= 40.0 && luma >= 60.0;
}

// The same fire by day, burning for 14 s on a pinned clock and then put out; the picture taken
// `after` seconds later.
std::optional<CharPicture> char_picture(bool fire_effects, const CharPlace& place = CHAR_PLACES[0], float after = 0.0f) {
    const testing::LitView view = char_view(place);
    testing::LitWorldHarness h(view, fire_plugins(view.eye, fire_effects));
    EXPECT_TRUE(h.ready());
    if (!h.ready()) return std::nullopt;
    settle_cave(h);
    const auto set_fire = [&](voxel_core::BlockId id) {
        for (std::int32_t z = place.z0; z <= place.z0 + 4; ++z)
            for (std::int32_t x = 12; x <= 16; ++x) {
                auto& mirror = h.world().resource_mut<ClientWorld>();
                if (id == blocks::FIRE) {
                    EXPECT_TRUE(mirror.set_block({x, 3, z}, blocks::PLANKS, h.world()));
                }
                EXPECT_TRUE(mirror.set_block({x, 4, z}, id, h.world()));
            }
    };
    const auto& store = h.world().resource<client::fire::BurnStore>();
    const auto& flames = h.world().resource<client::fire::FlameMeshing>();
    const auto count = [&](std::uint8_t kind) {
        std::size_t n = 0;
        for (const auto& [_, e] : store.chunks)
            for (const auto& m : *e.marks) n += m.kind == kind;
        return n;
    };
    // Frames until the scans and the burn rescans are done with the last change.
    const auto settle = [&](const char* what, const std::function<bool()>& done) {
        int n = 0;
        for (; n < 2000; ++n) {
            h.frame();
            if (flames.queue.empty() && flames.inflight.empty() && store.queue.empty() && store.inflight.empty() && done()) break;
        }
        EXPECT_LT(n, 2000) << what;
    };
    CharPicture p;
    set_fire(blocks::FIRE);
    settle("the fire's heating marks never came", [&] { return !fire_effects || count(client::fire::MARK_HEATING) > 0; });
    p.heating = count(client::fire::MARK_HEATING);
    h.world().insert_resource(cl::LightClock::pinned(139.5f));
    set_fire(blocks::AIR);
    settle("the char never came", [&] {
        return h.world().resource<client::fire::FireStats>().cells == 0 &&
               (!fire_effects || count(client::fire::MARK_CHAR) > 0);
    });
    if (after > 0.0f) h.world().insert_resource(cl::LightClock::pinned(139.5f + after));
    for (int i = 0; i < 3; ++i) h.frame();
    p.chars = count(client::fire::MARK_CHAR);
    p.out_entities = h.world().query<const client::fire::FireCubeMesh>().count();
    for (const auto& [_, e] : store.chunks) {
        p.decals += e.decal.has_value();
        for (const auto& m : *e.marks) p.char_level = std::max(p.char_level, m.level);
    }
    auto img = h.read();
    EXPECT_TRUE(img.has_value()) << "no picture";
    if (!img) return std::nullopt;
    p.image = std::move(*img);
    p.floor = h.pixel_of(place.floor);
    const PlanksAo& maps = planks_ao();
    // Each pixel's mean occlusion over the points of the tops it shows.
    std::vector<std::pair<double, int>> under(std::size_t(p.image.width) * p.image.height, {0.0, 0});
    const auto coord = [](float t) { return std::min(int(std::floor((t - std::floor(t)) * 128.0f)), 127); };
    for (std::int32_t z = place.z0; z <= place.z0 + 4; ++z)
        for (std::int32_t x = 12; x <= 16; ++x)
            for (int j = 0; j < 128 && !maps.ao.empty(); ++j)
                for (int i = 0; i < 128; ++i) {
                    const glm::vec3 at{float(x) + (float(i) + 0.5f) / 128.0f, 4.0f, float(z) + (float(j) + 0.5f) / 128.0f};
                    const glm::ivec2 px = h.pixel_of(at);
                    if (px.x < 0 || px.y < 0 || px.x >= int(p.image.width) || px.y >= int(p.image.height)) continue;
                    const materials::FaceUv uv = materials::block_face_uv({at.x, at.y, at.z}, {0, 1, 0}, {x, 3, z}, maps.scale, maps.flags);
                    auto& [sum, n] = under[std::size_t(px.y) * p.image.width + std::size_t(px.x)];
                    sum += maps.ao[std::size_t(coord(uv.u) + AO_SIDE * coord(uv.v))];
                    ++n;
                }
    for (std::size_t k = 0; k < under.size(); ++k)
        if (under[k].second > 0) p.top_ao.emplace_back(k, under[k].first / under[k].second);
    return p;
}

double mean_luma_around(const renderer::image::Rgba8Image& img, glm::ivec2 c, int r) {
    double sum = 0.0;
    int n = 0;
    for (int y = std::max(0, c.y - r); y <= std::min(int(img.height) - 1, c.y + r); ++y)
        for (int x = std::max(0, c.x - r); x <= std::min(int(img.width) - 1, c.x + r); ++x) {
            const std::size_t i = 4 * (std::size_t(y) * img.width + std::size_t(x));
            sum += 0.2126 * img.pixels[i] + 0.7152 * img.pixels[i + 1] + 0.0722 * img.pixels[i + 2];
            ++n;
        }
    return n == 0 ? 0.0 : sum / n;
}

// The mean linear luma of the same square, the light the eye took in.
double mean_linear_luma_around(const renderer::image::Rgba8Image& img, glm::ivec2 c, int r) {
    const auto lin = [](std::uint8_t v) {
        const double x = v / 255.0;
        return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    };
    double sum = 0.0;
    int n = 0;
    for (int y = std::max(0, c.y - r); y <= std::min(int(img.height) - 1, c.y + r); ++y)
        for (int x = std::max(0, c.x - r); x <= std::min(int(img.width) - 1, c.x + r); ++x) {
            const std::size_t i = 4 * (std::size_t(y) * img.width + std::size_t(x));
            sum += 0.2126 * lin(img.pixels[i]) + 0.7152 * lin(img.pixels[i + 1]) + 0.0722 * lin(img.pixels[i + 2]);
            ++n;
        }
    return n == 0 ? 0.0 : sum / n;
}

// The linear lumas of the square of side 2r + 1 about c, row by row.
std::vector<double> linear_lumas_around(const renderer::image::Rgba8Image& img, glm::ivec2 c, int r) {
    std::vector<double> out;
    for (int y = std::max(0, c.y - r); y <= std::min(int(img.height) - 1, c.y + r); ++y)
        for (int x = std::max(0, c.x - r); x <= std::min(int(img.width) - 1, c.x + r); ++x)
            out.push_back(mean_linear_luma_around(img, {x, y}, 0));
    return out;
}

// How strongly the char keeps the grain of the wood under it, pixel by pixel against the bare
// planks of the same view: the Pearson r of the two lumas and the ratio of their spreads, each
// taken relative to its own mean.
struct GrainKept {
    double r = 0.0, contrast = 0.0;
};

GrainKept grain_kept(const std::vector<double>& charred, const std::vector<double>& bare) {
    const auto n = static_cast<double>(charred.size());
    double mc = 0.0, mb = 0.0;
    for (std::size_t i = 0; i < charred.size(); ++i) mc += charred[i], mb += bare[i];
    mc /= n, mb /= n;
    double scb = 0.0, scc = 0.0, sbb = 0.0;
    for (std::size_t i = 0; i < charred.size(); ++i) {
        scb += (charred[i] - mc) * (bare[i] - mb);
        scc += (charred[i] - mc) * (charred[i] - mc);
        sbb += (bare[i] - mb) * (bare[i] - mb);
    }
    return {scb / std::sqrt(scc * sbb), (std::sqrt(scc) / mc) / (std::sqrt(sbb) / mb)};
}

TEST(FireCubesGpu, PlanksHeatedBesideTheFireStayCharredOnceItIsOut) {
    const auto burnt = char_picture(true);
    const auto plain = char_picture(false);
    ASSERT_TRUE(burnt && plain);
    keep_png(burnt->image, "fire_char.png");
    keep_png(plain->image, "fire_char_off.png");
    EXPECT_EQ(burnt->heating, 25u) << "the plank tops under the fire heated (their sides lie in the stone floor)";
    EXPECT_GE(burnt->chars, burnt->heating) << "every heated face charred";
    EXPECT_EQ(burnt->char_level, 255u) << "14 s of heating is full char";
    EXPECT_EQ(burnt->decals, 1u);
    EXPECT_EQ(burnt->out_entities, 0u) << "the char stays, the fire cubes go";
    EXPECT_EQ(plain->heating + plain->chars + plain->decals, 0u) << "no burn marks with the fire effects off";
    const double dark = mean_luma_around(burnt->image, burnt->floor, 8), bare = mean_luma_around(plain->image, plain->floor, 8);
    EXPECT_LT(dark, 0.8 * bare) << "charred planks " << dark << ", bare planks " << bare;
}

// Char is near black where the sun shines on it too: at most half the bare wood's light, once
// its embers are out; and it keeps the wood's grain.
TEST(FireCubesGpu, CharredPlanksAreDarkInTheSunAsInTheCave) {
    constexpr float EMBERS_OUT = 60.0f;
    for (const CharPlace& place : CHAR_PLACES) {
        SCOPED_TRACE(place.name);
        const auto burnt = char_picture(true, place, EMBERS_OUT);
        const auto plain = char_picture(false, place, EMBERS_OUT);
        ASSERT_TRUE(burnt && plain);
        if (place.z0 == CUT_FLOOR_Z) {
            keep_png(burnt->image, "fire_char_sun.png");
            keep_png(plain->image, "fire_char_sun_off.png");
        }
        EXPECT_EQ(burnt->char_level, 255u);
        const double dark = mean_linear_luma_around(burnt->image, burnt->floor, 8);
        const double bare = mean_linear_luma_around(plain->image, plain->floor, 8);
        EXPECT_LE(dark, 0.5 * bare) << "charred planks " << dark << ", bare planks " << bare << " (linear)";
        // The char keeps the grain: it follows the bare wood's pattern, and more strongly than
        // the wood shows it, not an even veil that only dims it (which leaves less relative
        // spread than the wood's). Only the cave's view can tell: in the sunlit cut the bare
        // planks show their grain by a level or two of the capture at most.
        if (place.z0 != CAVE_FLOOR_Z) continue;
        const GrainKept grain = grain_kept(linear_lumas_around(burnt->image, burnt->floor, 12),
                                           linear_lumas_around(plain->image, plain->floor, 12));
        EXPECT_GE(grain.r, 0.8) << "charred against bare planks, pixel by pixel";
        EXPECT_GE(grain.contrast, 1.1) << "the char's relative spread over the bare wood's";
    }
}

// A row of fire burning on the planks at the far edge of the place, its clock moved on `burnt` s
// once the heating marks came; the picture taken while it still burns, and where the top of the
// planks just before the row is (inside its heat, clear of its flames).
struct HeatPicture {
    renderer::image::Rgba8Image image;
    glm::ivec2 face{};
    std::size_t heating = 0, chars = 0;
};
std::optional<HeatPicture> heat_picture(bool fire_effects, const CharPlace& place, float burnt) {
    const testing::LitView view = char_view(place);
    testing::LitWorldHarness h(view, fire_plugins(view.eye, fire_effects));
    EXPECT_TRUE(h.ready());
    if (!h.ready()) return std::nullopt;
    settle_cave(h);
    for (std::int32_t z = place.z0; z <= place.z0 + 4; ++z)
        for (std::int32_t x = 12; x <= 16; ++x) {
            auto& mirror = h.world().resource_mut<ClientWorld>();
            EXPECT_TRUE(mirror.set_block({x, 3, z}, blocks::PLANKS, h.world()));
            if (z == place.z0) {
                EXPECT_TRUE(mirror.set_block({x, 4, z}, blocks::FIRE, h.world()));
            }
        }
    const auto& store = h.world().resource<client::fire::BurnStore>();
    const auto count = [&](std::uint8_t kind) {
        std::size_t n = 0;
        for (const auto& [_, e] : store.chunks)
            for (const auto& m : *e.marks) n += m.kind == kind;
        return n;
    };
    int n = 0;
    for (; n < 2000; ++n) {
        h.frame();
        if (store.queue.empty() && store.inflight.empty() && (!fire_effects || count(client::fire::MARK_HEATING) > 0)) break;
    }
    EXPECT_LT(n, 2000) << "the fire's heating marks never came";
    h.world().insert_resource(cl::LightClock::pinned(125.5f + burnt));
    for (int i = 0; i < 3; ++i) h.frame();
    HeatPicture p;
    p.heating = count(client::fire::MARK_HEATING);
    p.chars = count(client::fire::MARK_CHAR);
    auto img = h.read();
    EXPECT_TRUE(img.has_value()) << "no picture";
    if (!img) return std::nullopt;
    p.image = std::move(*img);
    p.face = h.pixel_of({14.5f, 4.0f, float(place.z0) + 1.5f});
    return p;
}

// Wood chars while the fire beside it still burns: after 14 s of its heat the planks before a
// row of flames are as dark in the sun as the char it leaves once out, not a pale soot that
// blackens only when the fire goes.
TEST(FireCubesGpu, PlanksBesideAFireThatStillBurnsAreCharredByItsHeat) {
    // Close over the cut's floor, so the one row of heated tops fills the middle of the picture.
    const CharPlace place{"sunlit cut, close", CUT_FLOOR_Z, {14.5f, 5.5f, -12.0f}, {14.5f, 4.0f, -14.5f}, 270.0f, std::nullopt};
    const auto heated = heat_picture(true, place, 14.0f);
    const auto plain = heat_picture(false, place, 14.0f);
    ASSERT_TRUE(heated && plain);
    keep_png(heated->image, "fire_heat_sun.png");
    EXPECT_GT(heated->heating, 0u);
    EXPECT_EQ(heated->chars, 0u) << "the fire still burns: its faces are heating, not char";
    const double dark = mean_linear_luma_around(heated->image, heated->face, 4);
    const double bare = mean_linear_luma_around(plain->image, plain->face, 4);
    EXPECT_LE(dark, 0.5 * bare) << "heated planks " << dark << ", bare planks " << bare << " (linear)";
}

// Char just made still holds embers, and they sit in the wood's cavities (its dark occlusion);
// a minute on they are out.
TEST(FireCubesGpu, FreshCharGlowsInTheWoodsCavitiesAndOldCharDoesNot) {
    const PlanksAo& maps = planks_ao();
    if (maps.ao.empty()) GTEST_SKIP() << "the asset step has not laid out the planks layer";
    // Most of the planks' map is open wood at full occlusion 1; the cavities are the texels
    // darker than its mean.
    double deep = 0.0;
    for (const double ao : maps.ao) deep += ao;
    deep /= double(maps.ao.size());
    struct Age {
        const char* name;
        float after;
        bool glows;
    };
    for (const Age age : {Age{"fresh", 0.0f, true}, Age{"a minute old", 60.0f, false}}) {
        SCOPED_TRACE(age.name);
        const auto burnt = char_picture(true, CHAR_PLACES[0], age.after);
        ASSERT_TRUE(burnt);
        ASSERT_GT(burnt->top_ao.size(), 2000u) << "the charred tops fill too little of the picture";
        if (age.glows) keep_png(burnt->image, "fire_char_embers.png");
        std::size_t embers = 0, in_cavities = 0;
        for (const auto& [k, ao] : burnt->top_ao)
            if (ember_pixel(&burnt->image.pixels[4 * k])) {
                ++embers;
                in_cavities += ao < deep;
            }
        if (!age.glows) {
            EXPECT_EQ(embers, 0u) << "old char still glows";
            continue;
        }
        EXPECT_GE(embers, burnt->top_ao.size() / 100) << "of " << burnt->top_ao.size() << " charred px";
        EXPECT_GE(double(in_cavities), 0.6 * double(embers))
            << in_cavities << " of " << embers << " ember px on the cavities (occlusion < " << deep << ")";
        EXPECT_LE(double(embers), 0.5 * double(burnt->top_ao.size())) << "the embers cover the char";
    }
}

struct BurstPicture {
    renderer::image::Rgba8Image image;
    client::fire::FireStats at_start, later;
};

// A blast on the cave floor at night, seen 0.45 s after it went off.
std::optional<BurstPicture> burst_picture(bool fire_effects) {
    testing::LitView view;
    view.eye = {14.5f, 7.0f, 1.0f};
    view.look_at = FIRE_CENTRE;
    view.sun_elevation_deg = -20.0f;
    view.ev100 = 3.0f;
    view.width = 320;
    view.height = 180;
    testing::LitWorldHarness h(view, fire_plugins(view.eye, fire_effects));
    EXPECT_TRUE(h.ready());
    if (!h.ready()) return std::nullopt;
    settle_cave(h);
    h.world().send(game::mirror::FxEvent{{14, 4, 8}, 3, 6, 0, false});
    h.frame();
    BurstPicture p;
    p.at_start = h.world().resource<client::fire::FireStats>();
    h.world().insert_resource(cl::LightClock::pinned(125.95f));
    for (int i = 0; i < 4; ++i) h.frame();
    p.later = h.world().resource<client::fire::FireStats>();
    auto img = h.read();
    EXPECT_TRUE(img.has_value()) << "no picture";
    if (!img) return std::nullopt;
    p.image = std::move(*img);
    return p;
}

TEST(FireCubesGpu, ABlastBurstsIntoSparksAndSmokeWithAFlash) {
    const auto burst = burst_picture(true);
    const auto plain = burst_picture(false);
    ASSERT_TRUE(burst && plain);
    keep_png(burst->image, "fire_burst.png");
    keep_png(plain->image, "fire_burst_off.png");
    EXPECT_EQ(burst->at_start.bursts, 1u);
    EXPECT_EQ(burst->at_start.burst_cubes, 1020u) << "a class-3 blast at the high detail";
    EXPECT_EQ(burst->at_start.flash, 1u);
    EXPECT_EQ(burst->later.flash, 0u) << "the 0.3 s flash is over";
    EXPECT_EQ(burst->later.bursts, 1u);
    EXPECT_EQ(plain->at_start.bursts + plain->at_start.flash, 0u);
    const int warm_on = warm_pixels(burst->image), warm_off = warm_pixels(plain->image);
    EXPECT_GT(warm_on, warm_off + 30) << "warm pixels with the burst " << warm_on << ", without " << warm_off;
}

}  // namespace
}  // namespace client::render
