// The night sky: the fixed star field, its fades, and the plugin that writes
// the star material and the moon's disk only when they change.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>

#include "client/admin/panel.hpp"
#include "client/clouds/cover.hpp"
#include "client/render/chunk_material.hpp"
#include "client/render/draw.hpp"
#include "client/render/material_handles.hpp"
#include "client/sky/moon_off.hpp"
#include "client/sky/night_plugin.hpp"
#include "client/sky/stars.hpp"
#include "client/visuals/plugin.hpp"
#include "client/visuals/scene.hpp"
#include "client/visuals/sun.hpp"
#include "engine/default_plugins.hpp"
#include "game/client_net/config.hpp"
#include "game/mirror/client_world.hpp"
#include "voxel_core/chunk.hpp"

namespace client::sky::sky_stars_test {
namespace {

// FNV-1a over the 9110 records' floats as stored.
constexpr std::uint64_t GOLDEN_STAR_DIGEST = 313510560148700287ull;

// The third argument is the running hash, so one call can go on from the result of the last:
// hashing the records one by one gives the same value as hashing all their bytes in a row. With n
// = 0 it returns h unchanged.
std::uint64_t fnv1a(const void* data, std::size_t n, std::uint64_t h = 0xcbf29ce484222325ull) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

TEST(MoonOff, TakesTheMoonsLightAndDiskOutOfTheNightSkyOnceInserted) {
    engine::App app;
    app.add_plugin(engine::MinimalPlugins{});
    // The removal is added before any MoonOff exists, so the first update below shows that it does
    // nothing by itself.
    add_moon_removal(app);
    // The sun 25 degrees under the horizon: the moon stands opposite, lit and with its disk.
    app.insert_resource(render::Sun{glm::normalize(glm::vec3(0.0f, -0.4226183f, -0.9063078f))});
    const engine::Entity moon = app.world().spawn(visuals::Moon{}, visuals::DirectionalLightC{});
    // Reads the Sun resource afresh at each call with the same view and the same 70, so two
    // results differ only by what the updates did to that resource.
    const auto night_light = [&] { return render::lit_scene_light(app.world().resource<render::Sun>(), render::LitView{}, 70.0f); };

    app.update();
    EXPECT_TRUE(app.world().is_alive(moon)) << "no MoonOff, no removal";
    const render::LitSceneLight moonlit = night_light();
    ASSERT_TRUE(moonlit.moon);
    EXPECT_GT(moonlit.moon->illuminance, 0.0f);
    EXPECT_GT(moonlit.moon->disk_radius, 0.0f);

    // MoonOff arrives after an update has already run: the removal has to notice the resource
    // later on, not just at start-up, and gets a single update to act.
    app.insert_resource(MoonOff{});
    app.update();
    EXPECT_FALSE(app.world().is_alive(moon)) << "the game's moon entity, its light and disk, is gone";
    // night_light is given the Sun resource and not the entity, so despawning the entity is not
    // enough; the resource has to lose its moon as well.
    EXPECT_FALSE(app.world().resource<render::Sun>().moon);
    const render::LitSceneLight starlit = night_light();
    EXPECT_FALSE(starlit.moon) << "a lit scene draws no moon light or disk";
    EXPECT_FALSE(starlit.sun.shadows) << "nor a shadow from the sun under the horizon";
    // An exact comparison, because the sun's direction and the view are the same in both calls.
    EXPECT_EQ(starlit.camera.ev100, moonlit.camera.ev100) << "the rest of the night sky is unchanged";
}

TEST(StarField, TheSameRecordsOnEveryRunFirstStarFirst) {
    const std::vector<StarRecord> stars = generate_stars();
    ASSERT_EQ(stars.size(), 9110u);
    // The first output of the seed, worked by hand: y, phi and the magnitude's clamp.
    base::SplitMix64 rng(STAR_SEED);
    // Three declarators of one declaration are evaluated left to right, so the draws come in the
    // order height, angle, magnitude. Three calls as arguments of one function would have no such
    // fixed order.
    const float u1 = star_unit(rng), u2 = star_unit(rng), u3 = star_unit(rng);
    // A height uniform in -1 to 1 spreads the stars evenly by area over the sphere. Here u1 is
    // about 0.6358, which gives 0.2715.
    EXPECT_FLOAT_EQ(stars[0].direction.y, 2.0f * u1 - 1.0f);
    // atan2 answers between -pi and pi while the angle drawn runs from 0 up to 2 pi, so remainder
    // folds it into the same range: for this star about 3.68 becomes -2.61.
    EXPECT_FLOAT_EQ(std::atan2(stars[0].direction.z, stars[0].direction.x), std::remainder(6.2831855f * u2, 6.2831855f));
    // u3 = 0 gives magnitude 6.5, the faintest; u3 = 0.9 gives 6.5 - 1 / 0.527, about 4.60. Values
    // of u3 very near 1 would go below magnitude 1 and are held there. Brightness falls as the
    // magnitude rises, by a factor of 10 for each 2.5.
    EXPECT_FLOAT_EQ(stars[0].brightness, std::pow(10.0f, -0.4f * std::max(std::log10(1.0f - u3) / 0.527f + 6.5f, 1.0f)));
    // The same star from the generator worked out apart, in double precision.
    EXPECT_NEAR(stars[0].direction.x, -0.8278053570, 1e-6);
    EXPECT_NEAR(stars[0].direction.y, 0.2715467215, 1e-6);
    EXPECT_NEAR(stars[0].direction.z, -0.4909181896, 1e-6);
    EXPECT_NEAR(stars[0].brightness, 0.0029348129, 1e-8);
    // The last two records are compared bit for bit in value: one draw too many or too few for any
    // earlier star would shift the sequence and show up here.
    EXPECT_EQ(stars[9108], (StarRecord{{0.35982436f, -0.89398777f, 0.26704359f}, 0.0067753079f}));
    EXPECT_EQ(stars[9109], (StarRecord{{0.15141878f, 0.029968143f, 0.98801535f}, 0.0047145756f}));
    std::uint64_t digest = 0xcbf29ce484222325ull;
    for (const StarRecord& s : stars) {
        // The four floats are copied into a plain array so that the digest covers exactly these 16
        // bytes, in this order, whatever the layout of StarRecord.
        const float r[4] = {s.direction.x, s.direction.y, s.direction.z, s.brightness};
        digest = fnv1a(r, sizeof r, digest);
    }
    // One changed bit in any record changes the digest, so a different rounding in a maths
    // function fails here even where the tolerances above still pass.
    EXPECT_EQ(digest, GOLDEN_STAR_DIGEST);
    EXPECT_EQ(generate_stars(), stars);
    // Magnitudes 1 to 6.5, and the whole sphere covered.
    float lo = 1.0f, hi = 0.0f;
    int below = 0;
    for (const StarRecord& s : stars) {
        // The starting values 1 and 0 lie outside the possible range of about 0.0025 to 0.398, so
        // the first star replaces both.
        lo = std::min(lo, s.brightness);
        hi = std::max(hi, s.brightness);
        below += s.direction.y < 0.0f ? 1 : 0;
        EXPECT_NEAR(glm::length(s.direction), 1.0f, 1e-5f);
    }
    EXPECT_GE(lo, std::pow(10.0f, -0.4f * 6.5f) * 0.999f);
    // The maximum equals the clamp's own value, so at least one star has to reach it. The formula
    // puts about 11 or 12 of the 9110 there.
    EXPECT_FLOAT_EQ(hi, std::pow(10.0f, -0.4f));
    // Half of 9110 is 4555; the limits leave around 500 stars either way, far more than chance
    // would move an even spread.
    EXPECT_GT(below, 4000);
    EXPECT_LT(below, 5100);
}

TEST(StarField, TheMeshHoldsFourCornersAndSixIndicesAStarAroundItsDirection) {
    const std::vector<StarRecord> stars = generate_stars();
    const renderer::MeshData mesh = build_star_mesh(stars, 4864.0f);
    // 9110 stars with 4 vertices each make 36440, and with 6 indices each 54660.
    EXPECT_EQ(mesh.vertices.size() / STAR_VERTEX_BYTES, 36440u);
    EXPECT_EQ(mesh.indices.size(), 54660u);
    // Indices 6 to 11 belong to the second star. Star i uses vertices 4i to 4i + 3, in two
    // triangles that share the diagonal from its first corner to its third.
    EXPECT_EQ(std::vector<std::uint32_t>(mesh.indices.begin() + 6, mesh.indices.begin() + 12),
              (std::vector<std::uint32_t>{4, 5, 6, 4, 6, 7}));
    // The vertex buffer is raw bytes, so a vertex is copied out as ten floats: the position in 0
    // to 2, the direction back toward the centre from 3, the brightness in 6.
    const auto vertex = [&](std::size_t v) {
        float f[10];
        std::memcpy(f, mesh.vertices.data() + v * STAR_VERTEX_BYTES, sizeof f);
        return std::vector<float>(f, f + 10);
    };
    glm::vec3 centre(0.0f);
    for (int c = 0; c < 4; ++c) {
        const auto v = vertex(c);
        centre += glm::vec3(v[0], v[1], v[2]) / 4.0f;
        EXPECT_FLOAT_EQ(v[3], -stars[0].direction.x);
        EXPECT_FLOAT_EQ(v[6], stars[0].brightness);
        EXPECT_FLOAT_EQ(v[9], 1.0f);
    }
    // The corner offsets cancel in the mean, which leaves the star's own point on the sphere. Near
    // 4864 neighbouring floats are about 0.0005 apart, so 1e-3 allows only a rounding step or two.
    EXPECT_NEAR(glm::length(centre - 4864.0f * stars[0].direction), 0.0f, 1e-3f);
    // Corner 2 minus corner 0 spans the quad's diagonal: 2·Q along each tangent.
    const auto a = vertex(0), b = vertex(2);
    const float q = STAR_HALF_ANGLE * 4864.0f;
    EXPECT_NEAR(glm::length(glm::vec3(b[0] - a[0], b[1] - a[1], b[2] - a[2])), 2.0f * q * std::sqrt(2.0f), 1e-3f);
}

TEST(StarField, TheBasisIsOrthonormalAndFiniteOnBothSignedZeros) {
    // The directions include z = 0 with either sign and z = -1, where a basis built on 1 / (1 + z)
    // would divide by zero.
    for (const glm::vec3 n : {glm::vec3(1, 0, 0), glm::vec3(0, 1, 0), glm::vec3(1, 0, -0.0f), glm::vec3(0.6f, 0.0f, 0.8f),
                              glm::vec3(0.0f, 0.0f, -1.0f), glm::normalize(glm::vec3(-0.3f, 0.5f, -0.2f))}) {
        const auto [t1, t2] = star_basis(n);
        // One NaN or infinity among the six components makes the sum non-finite, so a single check
        // covers them all.
        EXPECT_TRUE(std::isfinite(t1.x + t1.y + t1.z + t2.x + t2.y + t2.z)) << n.x << " " << n.z;
        EXPECT_NEAR(glm::dot(t1, n), 0.0f, 1e-6f);
        EXPECT_NEAR(glm::dot(t2, n), 0.0f, 1e-6f);
        EXPECT_NEAR(glm::dot(t1, t2), 0.0f, 1e-6f);
        EXPECT_NEAR(glm::length(t1), 1.0f, 1e-6f);
    }
    // +0 takes s = +1: the first tangent of (1, 0, +0) is (0, 0, -1); -0 turns it round.
    EXPECT_EQ(star_basis({1.0f, 0.0f, 0.0f})[0], glm::vec3(0.0f, 0.0f, -1.0f));
    // -0 compares equal to 0, so a test such as z < 0 could not tell this case from the one above;
    // the basis has to take the sign bit itself.
    EXPECT_EQ(star_basis({1.0f, 0.0f, -0.0f})[0], glm::vec3(0.0f, 0.0f, 1.0f));
}

TEST(NightSky, FadesWithTheSunCloudsAndHeight) {
    // One row of inputs with the values expected for them: x and y are the first two parts of the
    // star uniform, moon is the disk's intensity. An empty cover or height stands for a value that
    // is not known.
    struct Case {
        float elevation;
        std::optional<float> cover;
        bool override_;
        std::optional<float> height;
        float x, y, moon;
    };
    // The rows pin the ends of each fade. Stars are gone at -6 degrees and full at -12; the moon's
    // disk is gone at -1 and full at -6. A cover of 0.65 dims nothing, 0.8 halves and 0.95 hides,
    // unless the override is set, which ignores even a cover of 1. At a height of 1200, y is
    // 0.46944 / e = 0.1727, and heights below 0 count as 0.
    const Case cases[] = {
        {-12.0f, std::nullopt, false, 64.0f, 1.2016803f, 0.46944f * std::exp(-64.0f / 1200.0f), 1.0f},
        {-30.0f, 0.65f, false, 0.0f, 1.2016803f, 0.46944f, 1.0f},
        {-6.0f, std::nullopt, false, -5.0f, 0.0f, 0.46944f, 1.0f},
        {10.0f, std::nullopt, false, std::nullopt, 0.0f, 0.46944f, 0.0f},
        {-1.0f, std::nullopt, false, 1200.0f, 0.0f, 0.17270f, 0.0f},
        {-20.0f, 0.95f, false, 0.0f, 0.0f, 0.46944f, 0.0f},
        {-20.0f, 1.0f, true, 0.0f, 1.2016803f, 0.46944f, 1.0f},
        {-20.0f, 0.8f, false, 0.0f, 1.2016803f * 0.5f, 0.46944f, 0.5f},
    };
    for (const Case& c : cases) {
        // Stars and moon share this one cloud fade, so the same cover dims both by the same
        // factor.
        const float fade = cloud_fade(c.cover, c.override_);
        const glm::vec4 star = star_uniform(c.elevation, fade, c.height);
        EXPECT_NEAR(star.x, c.x, 1e-5f) << c.elevation;
        EXPECT_NEAR(star.y, c.y, 1e-4f) << c.elevation;
        EXPECT_EQ(star.z, c.height ? std::max(*c.height, 0.0f) : 0.0f);
        EXPECT_EQ(star.w, 0.0f);
        EXPECT_NEAR(moon_disk_intensity(c.elevation, fade), c.moon, 1e-6f) << c.elevation;
    }
    // -9 is the middle of -12 to -6 for the stars, and -3.5 the middle of -6 to -1 for the moon.
    EXPECT_NEAR(night_share(-9.0f), 0.5f, 1e-6f);
    EXPECT_NEAR(moon_disk_intensity(-3.5f, 1.0f), 0.5f, 1e-6f);
}

// The plugin in an app with the visuals and a CPU asset store: the field spawns hidden, shows
// at night, and its material is edited only when the uniform changes.
TEST(NightSky, ThePluginShowsTheFieldAtNightAndWritesOnlyOnChange) {
    // Declared before the app, and so destroyed after it: MeshAssets holds a bare pointer to this
    // store.
    renderer::RenderAssets assets;
    engine::App app;
    app.add_plugin(engine::MinimalPlugins{});
    app.insert_resource(render::MeshAssets{&assets});
    app.add_plugin(visuals::VisualsPlugin{visuals::preset_record(visuals::FixedPreset::Medium)});
    app.add_plugin(StarsPlugin{std::uint16_t{4096}});
    visuals::Transform eye;
    eye.translation = {10.0f, 64.0f, -3.0f};
    const engine::Entity camera = app.world().spawn(visuals::ChunkViewer{}, eye);
    app.update();
    engine::World& w = app.world();
    // Looks the field up again on each call, because the pointer refers to a component inside the
    // world. visible starts as true so that a missing field cannot pass for a hidden one.
    const auto field = [&] {
        const StarField* f = nullptr;
        bool visible = true;
        glm::vec3 at{0.0f};
        w.query<const StarField, const visuals::Visibility, const visuals::Transform>().each(
            [&](const StarField& s, const visuals::Visibility& v, const visuals::Transform& t) {
                f = &s;
                visible = v.visible;
                at = t.translation;
            });
        return std::tuple{f, visible, at};
    };
    auto [f, visible, at] = field();
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(visible);
    EXPECT_EQ(at, eye.translation);
    // Taken after the first update, so that whatever start-up writes is not counted as a change.
    const std::uint64_t day_version = assets.material_entry(f->material)->version;

    // The sun at -20 is below the -12 at which the stars are full, hence the whole 1.2016803
    // below.
    w.resource_mut<visuals::SunAngles>() = {150.0f, -20.0f};
    app.update();
    std::tie(f, visible, at) = field();
    EXPECT_TRUE(visible);
    EXPECT_NEAR(f->star.x, 1.2016803f, 1e-5f);
    float written[4];
    // The first 16 bytes of the material are the star uniform's four floats. Reading them back
    // shows that the value on the component also reached the material.
    std::memcpy(written, assets.material(f->material)->uniforms.data(), 16);
    EXPECT_EQ(written[0], f->star.x);
    const std::uint64_t night_version = assets.material_entry(f->material)->version;
    EXPECT_GT(night_version, day_version);
    // Starts at a value no intensity takes, so a query that matches no moon light fails the check.
    float moon = -1.0f;
    w.query<const visuals::DirectionalLightC>().with<visuals::Moon>().each(
        [&](const visuals::DirectionalLightC& l) { moon = l.disk_intensity; });
    EXPECT_EQ(moon, 1.0f);

    app.update();
    EXPECT_EQ(assets.material_entry(f->material)->version, night_version);
    // The field follows the eye; the star height fade follows its height.
    w.get_mut<visuals::Transform>(camera)->translation = {50.0f, 1200.0f, 7.0f};
    app.update();
    std::tie(f, visible, at) = field();
    EXPECT_EQ(at, glm::vec3(50.0f, 1200.0f, 7.0f));
    EXPECT_NEAR(f->star.y, 0.1727f, 1e-4f);
    // An eye under water sees no stars through the surface; back in the air it sees them again.
    game::mirror::ClientWorld mirror;
    mirror.insert_chunk({0, 0, 0}, std::make_shared<const voxel_core::Chunk>());
    auto levels = std::make_shared<game::mirror::LevelArray>();
    levels->fill(0);
    // Cells 8 to 10 of the column at x = z = 5 hold water and so fill y from 8 up to 11. Eyes at
    // 9.5 and 10.99 fall in a wet cell; 11.0 falls in cell 11, which is at level 0.
    for (std::uint32_t y = 8; y <= 10; ++y) (*levels)[voxel_core::cell_index(5, y, 5)] = 15;
    mirror.levels[{0, 0, 0}] = levels;
    w.insert_resource(std::move(mirror));
    // The expected answer flips at every step, so a visibility left over from the update before
    // would be caught.
    for (const auto& [y, seen] : {std::pair{9.5f, false}, std::pair{11.0f, true}, std::pair{10.99f, false}}) {
        w.get_mut<visuals::Transform>(camera)->translation = {5.5f, y, 5.5f};
        app.update();
        std::tie(f, visible, at) = field();
        EXPECT_EQ(visible, seen) << "eye at y " << y;
    }
    // Heavy cloud hides the field and the moon's disk.
    w.insert_resource(clouds::CloudCover{{}, 0.97f});
    app.update();
    std::tie(f, visible, at) = field();
    EXPECT_FALSE(visible);
    w.query<const visuals::DirectionalLightC>().with<visuals::Moon>().each(
        [&](const visuals::DirectionalLightC& l) { moon = l.disk_intensity; });
    // 0.97 lies past the 0.95 at which the cloud fade reaches 0, so the disk drops from 1 to
    // exactly 0.
    EXPECT_EQ(moon, 0.0f);
}

}  // namespace
}  // namespace client::sky::sky_stars_test

namespace client::sky::sky_stars_test {
namespace {

// The game's field takes the horizon the run joined with, 0 included: the sphere stays inside
// the camera's far plane, which a horizon of 0 brings in to the loaded chunks.
TEST(NightSky, TheGameFieldLiesInsideTheFarPlaneOfTheJoinedHorizon) {
    for (const std::uint16_t horizon : {std::uint16_t{0}, std::uint16_t{512}, std::uint16_t{2048}, std::uint16_t{4096}}) {
        renderer::RenderAssets assets;
        engine::App app;
        app.add_plugin(engine::MinimalPlugins{});
        app.insert_resource(render::MeshAssets{&assets});
        // The 12 here is the same one passed to far_clip below; the two must agree for the
        // comparison to mean anything.
        app.insert_resource(game::client_net::ClientNetConfig{horizon, 12, false});
        app.add_plugin(visuals::VisualsPlugin{visuals::preset_record(visuals::FixedPreset::Medium)});
        // Gets no horizon as an argument: the app, through ClientNetConfig, is what carries it to
        // the field.
        add_sky_plugins(app);
        app.update();
        std::optional<float> radius;
        app.world().query<const StarField, const render::MeshDraw>().each([&](const StarField&, const render::MeshDraw& d) {
            glm::vec3 corner;
            // A vertex begins with its position, so the first 12 bytes are a corner of the first
            // star. A corner lies a little farther out than the star's centre, which is why the
            // radius is compared within one percent, and why the corner is the right point to hold
            // against the far plane.
            std::memcpy(&corner, assets.mesh(d.mesh)->value.vertices.data(), sizeof corner);
            radius = glm::length(corner);
        });
        ASSERT_TRUE(radius.has_value()) << "horizon " << horizon;
        EXPECT_NEAR(*radius, star_sphere_radius(horizon), 0.01f * star_sphere_radius(horizon)) << "horizon " << horizon;
        EXPECT_LT(*radius, visuals::far_clip(12, horizon, 64.0f)) << "horizon " << horizon;
    }
}

// Night vision writes the block material's aid once a switch, never in between.
TEST(NightVision, TheBlockMaterialTakesItsValueOnceASwitch) {
    renderer::RenderAssets assets;
    renderer::Material block;
    // Zero bytes read as 0.0, so aid() starts at 0 before anything has been written.
    block.uniforms.assign(render::chunk_block::SIZE, 0);
    const renderer::MaterialId id = assets.add_material(block);
    engine::App app;
    app.add_plugin(engine::MinimalPlugins{});
    app.insert_resource(render::MeshAssets{&assets});
    app.insert_resource(render::ChunkMaterial{id});
    app.insert_resource(admin::NightVision{});
    app.add_plugin(visuals::VisualsPlugin{visuals::preset_record(visuals::FixedPreset::Medium)});
    add_sky_plugins(app);
    const auto aid = [&] {
        float v = -1.0f;
        std::memcpy(&v, assets.material(id)->uniforms.data() + render::chunk_block::LIGHT_PARAMS + 800, 4);
        return v;
    };
    app.update();
    // The baseline comes after the first update, so edits made at start-up do not count toward the
    // one allowed for the switch.
    const std::uint64_t start = assets.material_entry(id)->version;
    EXPECT_EQ(aid(), 0.0f);
    app.world().resource_mut<admin::NightVision>().on = true;
    app.update();
    EXPECT_EQ(aid(), 0.15f);
    EXPECT_EQ(assets.material_entry(id)->version, start + 1);
    app.update();
    // A second update with the switch unchanged must leave the version alone; writing the same
    // 0.15 again would raise it.
    EXPECT_EQ(assets.material_entry(id)->version, start + 1);
    app.world().resource_mut<admin::NightVision>().on = false;
    app.update();
    EXPECT_EQ(aid(), 0.0f);
}

}  // namespace
}  // namespace client::sky::sky_stars_test
