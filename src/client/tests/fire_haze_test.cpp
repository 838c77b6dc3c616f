// The heat haze's cards: which fires and magma pools get one, where each stands and how
// big, the limit and the switches, the entities they keep, and the shimmer measurement.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "client/app/capture_target.hpp"
#include "client/spans/frame_spans.hpp"
#include "client/fire/flame_scans.hpp"
#include "client/fire/haze.hpp"
#include "client/tests/haze_world.hpp"
#include "client/visuals/profile.hpp"
#include "client/visuals/scene.hpp"
#include "renderer/bounds.hpp"

namespace client_fire_haze_test {

using namespace client::fire;
namespace visuals = client::visuals;

namespace {

using Cells = std::vector<std::array<std::int32_t, 3>>;

// The haze's inputs in a bare world: clusters and burning cells set by hand, magma tops
// published as the flame scans publish them, the render stores the cards go to.
struct HazeWorld {
    engine::World w;
    renderer::RenderAssets assets;
    std::optional<engine::Entity> viewer;

    HazeWorld() { insert_haze_world(w, assets); }

    // The camera at `at`, drawing into an image `height` pixels high when given.
    void camera(glm::vec3 at, std::optional<std::uint32_t> height = std::nullopt) {
        if (viewer) w.despawn(*viewer);
        viewer = w.spawn(visuals::Transform{at}, visuals::ChunkViewer{});
        if (height) {
            auto& images = w.init_resource<client::app::RenderImages>();
            client::render::SceneCamera cam;
            cam.image = images.add({*height * 16 / 9, *height});
            w.insert(*viewer, cam);
        }
    }

    // A fire of `count` cells burning with `fuel` in a row along x from `first`; its centroid at `centroid`.
    void fire(std::uint64_t id, glm::vec3 centroid, std::uint32_t count, float heat, std::optional<std::uint8_t> fuel = 6,
              Int3 first = {0, 0, 0}) {
        auto& clusters = w.resource_mut<FireClusters>();
        FireCluster c;
        c.id = id;
        c.first = static_cast<std::uint32_t>(clusters.cells.size());
        c.count = count;
        c.centroid = centroid;
        c.heat = heat;
        std::map<ChunkPos, std::vector<FlameCell>> by_chunk;
        for (std::uint32_t i = 0; i < count; ++i) {
            const Int3 p{first.x + static_cast<std::int32_t>(i), first.y, first.z};
            clusters.cells.push_back(p);
            if (!fuel) continue;
            FlameCell f;
            f.x = p.x & 31;
            f.y = p.y & 31;
            f.z = p.z & 31;
            f.fuel = *fuel;
            by_chunk[{p.x >> 5, p.y >> 5, p.z >> 5}].push_back(f);
        }
        c.end = static_cast<std::uint32_t>(clusters.cells.size());
        clusters.clusters.push_back(c);
        for (auto& [chunk, list] : by_chunk) w.resource_mut<BurningCells>().replace_chunk_cells(chunk, list, 0.0f);
    }

    void magma(ChunkPos chunk, Cells tops) {
        w.resource_mut<FlameMeshing>().put_magma_tops(chunk, std::make_shared<const Cells>(std::move(tops)));
    }

    void run() {
        update_haze_cards(w);
        w.apply_commands();
    }

    const HazeCards& hc() const { return w.resource<HazeCards>(); }
    std::vector<std::uint64_t> keys() const {
        std::vector<std::uint64_t> out;
        for (const HazeCardValues& c : hc().cards) out.push_back(c.key);
        return out;
    }
    std::size_t card_entities() {
        std::size_t n = 0;
        w.query<const HazeCard>().each([&](const HazeCard&) { ++n; });
        return n;
    }
};

void expect_near(glm::vec3 got, glm::vec3 want) {
    EXPECT_NEAR(got.x, want.x, 1e-5f);
    EXPECT_NEAR(got.y, want.y, 1e-5f);
    EXPECT_NEAR(got.z, want.z, 1e-5f);
}

// A 3 x 3 pool of exposed magma at y 10 in chunk (0, 0, 0), cells x 4..6, z 8..10.
Cells pool_3x3() {
    Cells out;
    for (std::int32_t z = 8; z <= 10; ++z)
        for (std::int32_t x = 4; x <= 6; ++x) out.push_back({x, 10, z});
    return out;
}

}  // namespace

TEST(FireHaze, TheSixteenCellFireStandsItsCardOverTheFireWithItsShapeInTheTransform) {
    HazeWorld h;
    h.camera({8.0f, 20.0f, 30.0f});
    const glm::vec3 centroid{8.0f, 20.5f, 20.5f};
    h.fire(7, centroid, 16, 1.0f, 6, {0, 20, 20});
    h.run();
    ASSERT_EQ(h.hc().cards.size(), 1u);
    const HazeCardValues card = h.hc().cards[0];
    EXPECT_EQ(card.key, 7u) << "a fire's card takes the cluster's id";
    EXPECT_NEAR(card.centre.y - centroid.y, 2.72f, 1e-5f) << "every sampled cell holds fuel 6";
    EXPECT_EQ(glm::vec2(card.centre.x, card.centre.z), glm::vec2(centroid.x, centroid.z));
    EXPECT_FLOAT_EQ(card.size, 2.8f);
    EXPECT_EQ(card.strength, 1.0f);

    ASSERT_EQ(h.hc().live.size(), 1u);
    const engine::Entity e = h.hc().live[0].entity;
    const auto* t = h.w.get<visuals::Transform>(e);
    const auto* b = h.w.get<client::render::Bounds>(e);
    const auto* draw = h.w.get<client::render::MeshDraw>(e);
    ASSERT_TRUE(t && b && draw && h.w.has<renderer::FrozenBounds>(e) && h.w.has<HazeCard>(e));
    EXPECT_EQ(t->translation, card.centre);
    EXPECT_EQ(t->rotation, glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
    EXPECT_NEAR(t->scale.x, 5.6f, 1e-5f);
    EXPECT_NEAR(t->scale.y, 8.96f, 1e-5f);
    EXPECT_EQ(t->scale.z, 1.0f);
    // In the world the bounds make a cube of half side R, the quad's half diagonal.
    const float r = std::sqrt(3.56f) * 2.8f;
    EXPECT_EQ(b->center, glm::vec3(0.0f));
    EXPECT_NEAR(b->half_extents.x * t->scale.x, r, 1e-4f);
    EXPECT_NEAR(b->half_extents.y * t->scale.y, r, 1e-4f);
    EXPECT_NEAR(b->half_extents.z * t->scale.z, r, 1e-4f);
    EXPECT_EQ(h.w.resource<FireStats>().haze, 1u);

    // The shared quad: 1 x 1 in XY facing +Z, (0, 1, 2) and (0, 2, 3).
    const auto* mesh = h.assets.mesh(draw->mesh);
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->value.vertices.size(), 4u * 32u);
    const float want[4][8] = {{0.5f, 0.5f, 0, 0, 0, 1, 1, 0},
                              {-0.5f, 0.5f, 0, 0, 0, 1, 0, 0},
                              {-0.5f, -0.5f, 0, 0, 0, 1, 0, 1},
                              {0.5f, -0.5f, 0, 0, 0, 1, 1, 1}};
    EXPECT_EQ(std::memcmp(mesh->value.vertices.data(), want, sizeof want), 0);
    EXPECT_EQ(mesh->value.indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));
    const auto* material = h.assets.material(draw->material);
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->phase, renderer::Phase::Transmissive);
    EXPECT_TRUE(material->uniforms.empty() && material->storage.empty() && material->textures.empty());
}

TEST(FireHaze, AFiresLiftAndSizeFollowItsFuelCountAndHeat) {
    struct Case {
        const char* what;
        std::uint32_t count;
        float heat;
        std::optional<std::uint8_t> fuel;  // none: its cells are not among the burning cells
        float lift, size;
    };
    const Case cases[] = {
        {"fuel 0 everywhere", 4, 1.0f, 0, 1.19f, 1.9f},
        {"fuel 3", 9, 1.0f, 3, 1.7f * 1.15f, 2.35f},
        {"fuel above 6 counts as 6", 1, 1.0f, 9, 2.72f, 1.45f},
        {"no cell found: the default lift", 4, 1.0f, std::nullopt, 1.19f, 1.9f},
        {"half the heat, half the size", 16, 0.5f, 6, 2.72f, 1.4f},
        {"heat above 1 counts as 1", 16, 3.0f, 6, 2.72f, 2.8f},
        {"the size stops at 6", 700, 1.0f, 6, 2.72f, 6.0f},
        {"a weak fire above the least weight", 4, 0.04f, 6, 2.72f, 0.076f},
    };
    for (const Case& c : cases) {
        HazeWorld h;
        h.camera({0.0f, 5.0f, -10.0f});
        h.fire(1, {0.0f, 5.5f, 0.0f}, c.count, c.heat, c.fuel, {0, 5, 0});
        h.run();
        ASSERT_EQ(h.hc().cards.size(), 1u) << c.what;
        EXPECT_NEAR(h.hc().cards[0].centre.y - 5.5f, c.lift, 1e-5f) << c.what;
        EXPECT_NEAR(h.hc().cards[0].size, c.size, 1e-5f) << c.what;
    }
}

TEST(FireHaze, CandidatesFallWithinAReachTheViewHeightScales) {
    struct Case {
        const char* what;
        std::optional<std::uint32_t> height;
        float away;  // the centroid's distance along +z from the camera
        float heat;
        std::uint32_t count;
        bool candidate, card;
    };
    const Case cases[] = {
        {"1440 px: inside the fade band", 1440, 35.0f, 1.0f, 4, true, true},
        {"no height counts as 1440 px", std::nullopt, 35.0f, 1.0f, 4, true, true},
        {"taller views keep scale 1", 2160, 35.0f, 1.0f, 4, true, true},
        {"41 away is a candidate, its lifted card is past the fade", 1440, 41.0f, 1.0f, 4, true, false},
        {"past the fire reach of 42.72", 1440, 42.8f, 1.0f, 4, false, false},
        {"720 px: scale 0.5 brings the fade to 15..20", 720, 19.0f, 1.0f, 4, true, true},
        {"720 px: 21 away is a candidate but past the fade", 720, 21.0f, 1.0f, 4, true, false},
        {"720 px: past the fire reach of 22.72", 720, 22.8f, 1.0f, 4, false, false},
        {"360 px keeps scale 0.5", 360, 19.0f, 1.0f, 4, true, true},
        {"no heat", 1440, 5.0f, 0.0f, 4, false, false},
        {"too little weight", 1440, 5.0f, 0.03f, 1, false, false},
    };
    for (const Case& c : cases) {
        HazeWorld h;
        // Level with the card's centre, so its distance is the centroid's (a lift of 1.19 to 2.72 aside).
        h.camera({0.0f, 10.0f, 0.0f}, c.height);
        h.fire(1, {0.0f, 10.0f - 2.72f, c.away}, c.count, c.heat, 6, {0, 7, 40});
        h.run();
        EXPECT_EQ(h.hc().candidates.size(), c.candidate ? 1u : 0u) << c.what;
        EXPECT_EQ(h.hc().cards.size(), c.card ? 1u : 0u) << c.what;
        EXPECT_EQ(h.card_entities(), c.card ? 1u : 0u) << c.what;
    }
}

TEST(FireHaze, MagmaPoolsJoinTouchingCellsIntoOneCardEach) {
    HazeWorld h;
    h.camera({5.0f, 14.0f, 2.0f});
    Cells tops = pool_3x3();
    // Two cells meeting the pool and each other only at corners, and one apart.
    tops.push_back({7, 11, 11});
    tops.push_back({8, 12, 12});
    tops.push_back({20, 10, 9});
    h.magma({0, 0, 0}, tops);
    h.run();
    ASSERT_EQ(h.hc().magma.size(), 2u);
    const HazeCardValues& pool = h.hc().magma[0];
    EXPECT_EQ(pool.key, HAZE_MAGMA_BIT | 0u) << "keyed by its root, the first cell";
    // Nine cells at y 10, one at 11, one at 12: the mean top, 0.6 above it.
    const float mean_x = (9.0f * 5.5f + 7.5f + 8.5f) / 11.0f, mean_z = (9.0f * 9.5f + 11.5f + 12.5f) / 11.0f;
    const float mean_y = (9.0f * 11.0f + 12.0f + 13.0f) / 11.0f;
    EXPECT_NEAR(pool.centre.x, mean_x, 1e-5f);
    EXPECT_NEAR(pool.centre.y, mean_y + 0.6f, 1e-5f);
    EXPECT_NEAR(pool.centre.z, mean_z, 1e-5f);
    EXPECT_EQ(pool.size, 2.5f) << "5 cells across";
    EXPECT_EQ(pool.strength, 0.7f);
    EXPECT_EQ(h.hc().magma[1].key, HAZE_MAGMA_BIT | 11u);
    expect_near(h.hc().magma[1].centre, {20.5f, 11.6f, 9.5f});
    EXPECT_EQ(h.hc().magma[1].size, 0.5f);

    // The plain 3 x 3 pool, in a chunk below and beside the camera's: world positions, size 1.5.
    HazeWorld below;
    below.camera({-20.0f, 14.0f, 2.0f});
    below.magma({-1, -1, 0}, pool_3x3());
    below.run();
    ASSERT_EQ(below.hc().cards.size(), 1u);
    expect_near(below.hc().cards[0].centre, {-32.0f + 5.5f, -32.0f + 11.6f, 9.5f});
    EXPECT_EQ(below.hc().cards[0].size, 1.5f);
    EXPECT_EQ(below.hc().cards[0].strength, 0.7f);
}

TEST(FireHaze, MagmaIsGatheredNearestChunksFirstUpToItsBudget) {
    HazeWorld h;
    h.camera({16.0f, 40.0f, 16.0f});
    // Five full layers of the camera's chunk (5120 cells) and a pool in the next chunk up.
    Cells layers;
    for (std::int32_t y = 0; y < 5; ++y)
        for (std::int32_t z = 0; z < 32; ++z)
            for (std::int32_t x = 0; x < 32; ++x) layers.push_back({x, y, z});
    h.magma({0, 1, 0}, layers);
    h.magma({0, 2, 0}, pool_3x3());
    h.run();
    EXPECT_EQ(h.hc().magma_cells.size(), 4096u);
    ASSERT_EQ(h.hc().magma.size(), 1u) << "the pool above is past the budget";
    EXPECT_EQ(h.hc().magma[0].centre, glm::vec3(16.0f, 32.0f + 1.5f + 1.6f, 16.0f)) << "the first four layers";
    EXPECT_EQ(h.hc().magma[0].size, 3.0f) << "a pool's card stops at 3";

    // Three chunks out on an axis lies outside the 5 x 5 x 5 chunks.
    HazeWorld far;
    far.camera({16.0f, 16.0f, 16.0f});
    far.magma({3, 0, 0}, pool_3x3());
    far.magma({2, 2, -2}, pool_3x3());
    far.run();
    ASSERT_EQ(far.hc().magma.size(), 1u);
    EXPECT_EQ(far.hc().magma[0].centre.x, 64.0f + 5.5f);
}

TEST(FireHaze, MagmaCardsAreBuiltAgainOnlyWhenTheirListsOrTheCameraChunkChange) {
    HazeWorld h;
    h.camera({5.0f, 14.0f, 2.0f});
    h.magma({0, 0, 0}, pool_3x3());
    h.run();
    ASSERT_EQ(h.hc().magma.size(), 1u);
    const auto first = h.hc().fingerprint;
    // Spoiled by hand: a frame with the same inputs keeps it as it is.
    h.w.resource_mut<HazeCards>().magma[0].size = 0.25f;
    h.run();
    EXPECT_EQ(h.hc().fingerprint, first);
    EXPECT_EQ(h.hc().magma[0].size, 0.25f);
    // A new list of the same length in the same chunk is another list.
    Cells moved = pool_3x3();
    for (auto& c : moved) c[0] += 10;
    h.magma({0, 0, 0}, moved);
    h.run();
    ASSERT_EQ(h.hc().magma.size(), 1u);
    EXPECT_EQ(h.hc().magma[0].centre.x, 15.5f);
    EXPECT_EQ(h.hc().magma[0].size, 1.5f);
    // Another camera chunk builds them again too, and the pool gone takes its card away.
    h.w.resource_mut<FlameMeshing>().drop_magma_tops({0, 0, 0});
    h.camera({5.0f, 14.0f, 40.0f});
    h.run();
    EXPECT_TRUE(h.hc().magma.empty());
    EXPECT_EQ(h.card_entities(), 0u);
}

TEST(FireHaze, TheLimitKeepsTheNearestAndCardsGoInKeyOrder) {
    const auto world = [](std::uint32_t limit) {
        auto h = std::make_unique<HazeWorld>();
        h->w.resource_mut<FireQuality>().haze_limit = limit;
        h->camera({0.5f, 10.0f, 0.5f});
        // Fires at 6, 12 and 18 along +x (ids 30, 20, 10) and magma pools 9 and 15 along -x.
        h->fire(30, {6.5f, 10.0f - 2.72f, 0.5f}, 4, 1.0f, 6, {6, 7, 0});
        h->fire(20, {12.5f, 10.0f - 2.72f, 0.5f}, 4, 1.0f, 6, {12, 7, 4});
        h->fire(10, {18.5f, 10.0f - 2.72f, 0.5f}, 4, 1.0f, 6, {18, 7, 8});
        // The chunk at (-1, 0, 0) is gathered first: its pool's key is 0, the other's 1.
        h->magma({-1, 0, -1}, {{32 - 9 - 1, 10 - 2, 31}});  // its card at (-9.5, 9.6, -0.5), 10.06 away
        h->magma({-1, 0, 0}, {{32 - 15 - 1, 10 - 2, 0}});   // at (-15.5, 9.6, 0.5), 16.0 away
        h->run();
        return h;
    };
    const auto three = world(3);
    EXPECT_EQ(three->hc().candidates.size(), 3u);
    EXPECT_EQ(three->keys(), (std::vector<std::uint64_t>{20, 30, HAZE_MAGMA_BIT | 1u}))
        << "the fires at 6 and 12 and the magma at 9, fires first";
    EXPECT_EQ(three->card_entities(), 3u);
    EXPECT_EQ(three->w.resource<FireStats>().haze, 3u);
    const auto all = world(8);
    EXPECT_EQ(all->keys(), (std::vector<std::uint64_t>{10, 20, 30, HAZE_MAGMA_BIT | 0u, HAZE_MAGMA_BIT | 1u}));
    const auto none = world(0);
    EXPECT_TRUE(none->hc().cards.empty());
    EXPECT_EQ(none->card_entities(), 0u);
    EXPECT_EQ(none->w.resource<FireStats>().haze, 0u);
}

TEST(FireHaze, EverySwitchAndTheCameraMustBeThereForCards) {
    struct Case {
        const char* what;
        bool haze_on;
        std::optional<std::pair<bool, bool>> features;  // haze, firefx; none: no switches resource
        bool camera;
        bool cards;
    };
    const Case cases[] = {
        {"all on", true, std::pair{true, true}, true, true},
        {"no switches: the quality alone", true, std::nullopt, true, true},
        {"quality's haze off", false, std::pair{true, true}, true, false},
        {"quality's haze off, no switches", false, std::nullopt, true, false},
        {"haze switch off", true, std::pair{false, true}, true, false},
        {"fire effects off", true, std::pair{true, false}, true, false},
        {"no camera", true, std::pair{true, true}, false, false},
    };
    for (const Case& c : cases) {
        HazeWorld h;
        h.camera({0.0f, 10.0f, 0.0f});
        h.fire(1, {0.0f, 8.0f, 6.0f}, 4, 1.0f);
        h.magma({0, 0, 0}, pool_3x3());
        h.run();
        ASSERT_EQ(h.card_entities(), 2u) << c.what << ": both cards before the switch";
        h.w.resource_mut<FireQuality>().haze_on = c.haze_on;
        if (c.features) {
            visuals::FeatureSwitches s;
            s.set(visuals::Feature::Haze, c.features->first);
            s.set(visuals::Feature::FireFx, c.features->second);
            h.w.insert_resource(s);
        }
        if (!c.camera) h.w.despawn(*h.viewer);
        h.run();
        EXPECT_EQ(h.card_entities(), c.cards ? 2u : 0u) << c.what;
        EXPECT_EQ(h.w.resource<FireStats>().haze, c.cards ? 2u : 0u) << c.what;
        EXPECT_EQ(h.hc().live.size(), c.cards ? 2u : 0u) << c.what;
        EXPECT_EQ(h.hc().magma.size(), 1u) << c.what << ": the magma pools stay as they were";
    }
}

TEST(FireHaze, CardEntitiesAreReusedByPositionAndTouchedOnlyWhenTheirValuesChange) {
    HazeWorld h;
    h.camera({0.0f, 10.0f, 0.0f});
    h.fire(5, {0.0f, 8.0f, 6.0f}, 4, 1.0f, 6, {0, 8, 6});
    h.fire(9, {0.0f, 8.0f, -6.0f}, 9, 1.0f, 6, {0, 8, -6});
    h.run();
    ASSERT_EQ(h.hc().live.size(), 2u);
    const engine::Entity a = h.hc().live[0].entity, b = h.hc().live[1].entity;
    const auto mesh = h.hc().mesh;
    // A steady frame writes nothing: a value put into an entity by hand stays.
    h.w.get_mut<visuals::Transform>(a)->translation.x = 99.0f;
    h.run();
    EXPECT_EQ(h.w.get<visuals::Transform>(a)->translation.x, 99.0f);
    // The first fire gone: its place goes to the other fire's card, the surplus entity goes.
    auto& clusters = h.w.resource_mut<FireClusters>();
    clusters.clusters.erase(clusters.clusters.begin());
    h.run();
    ASSERT_EQ(h.hc().live.size(), 1u);
    EXPECT_EQ(h.hc().live[0].entity, a);
    EXPECT_FALSE(h.w.is_alive(b));
    EXPECT_EQ(h.w.get<visuals::Transform>(a)->translation, glm::vec3(0.0f, 8.0f + 2.72f, -6.0f));
    EXPECT_NEAR(h.w.get<visuals::Transform>(a)->scale.x, 2.0f * 2.35f, 1e-5f);
    // An entity lost outside the haze is spawned again once its values change.
    h.w.despawn(a);
    h.w.resource_mut<FireClusters>().clusters[0].heat = 0.5f;
    h.run();
    ASSERT_EQ(h.hc().live.size(), 1u);
    EXPECT_NE(h.hc().live[0].entity, a);
    EXPECT_EQ(h.card_entities(), 1u);
    // All fires out: no card entity, the shared mesh and material kept.
    h.w.resource_mut<FireClusters>().clusters.clear();
    h.run();
    EXPECT_EQ(h.card_entities(), 0u);
    EXPECT_EQ(h.w.resource<FireStats>().haze, 0u);
    EXPECT_EQ(h.hc().mesh, mesh);
    EXPECT_NE(h.assets.mesh(*mesh), nullptr);
}

TEST(FireHaze, TheShimmerMeasureSplitsTheChangeInsideAndOutsideTheCards) {
    // 4 x 2 frames; b differs from a by 30 in red at (1, 0) and by 60 in blue at (3, 1).
    std::vector<std::uint8_t> a(4 * 2 * 4, 100), b = a;
    b[(0 * 4 + 1) * 4 + 0] = 130;
    b[(1 * 4 + 3) * 4 + 2] = 40;
    b[(1 * 4 + 3) * 4 + 3] = 0;  // alpha is no part of it
    const CardRect left{0.0f, 0.0f, 2.0f, 1.0f};  // holds the centres of (0, 0) and (1, 0)
    const auto all = [](std::uint32_t, std::uint32_t) { return true; };
    const auto m = measure_card_shimmer(a, b, 4, std::span(&left, 1), all);
    ASSERT_TRUE(m.has_value());
    EXPECT_FLOAT_EQ(m->inside, 30.0f / (2 * 3 * 255.0f));
    EXPECT_FLOAT_EQ(m->outside, 60.0f / (6 * 3 * 255.0f));
    const auto everywhere = measure_card_shimmer(a, b, 4, {}, all);
    ASSERT_TRUE(everywhere.has_value());
    EXPECT_FLOAT_EQ(everywhere->inside, 90.0f / (8 * 3 * 255.0f)) << "no rectangles: every pixel is inside";
    EXPECT_EQ(everywhere->outside, 0.0f);
    const auto bottom_row = measure_card_shimmer(a, b, 4, std::span(&left, 1), [](std::uint32_t, std::uint32_t y) { return y == 1; });
    ASSERT_TRUE(bottom_row.has_value());
    EXPECT_EQ(bottom_row->inside, 0.0f) << "an empty group gives 0";
    EXPECT_FLOAT_EQ(bottom_row->outside, 60.0f / (4 * 3 * 255.0f));
    const auto empty = measure_card_shimmer({}, {}, 0, {}, all);
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->inside, 0.0f);
    EXPECT_EQ(empty->outside, 0.0f);
    std::vector<std::uint8_t> shorter(a.begin(), a.end() - 4);
    const auto mismatch = measure_card_shimmer(a, shorter, 4, {}, all);
    ASSERT_FALSE(mismatch.has_value());
    EXPECT_EQ(mismatch.error().message, "frames differ in size");
}

}  // namespace client_fire_haze_test
