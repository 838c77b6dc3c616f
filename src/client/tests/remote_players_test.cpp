// Remote player models: placement, the inspection of an instantiated model, clip choice, head
// pitch and the player model's texture mips.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "client/remote_players/remote_players.hpp"
#include "engine/app.hpp"
#include "engine/hierarchy.hpp"
#include "engine/time.hpp"
#include "game/mirror/remote.hpp"
#include "renderer/hierarchy/hierarchy.hpp"
#include "renderer/loader/mips.hpp"
#include "test_paths.hpp"

namespace client::remote_players::remote_players_test {
namespace {

using renderer::hierarchy::Name;
using renderer::hierarchy::Transform;
using renderer::hierarchy::Visibility;

// Table-driven: each row is one independent call to choose_clip with the clip playing now and the
// frame's inputs, so a new rule can be covered by a new row. Rows with several flags set pin which
// rule wins when more than one could apply.
TEST(RemotePlayerClips, FollowFlagsSpeedAndFall) {
    using K = ClipKind;
    struct Case {
        K now;
        std::uint8_t flags;
        glm::vec3 vel;
        bool land_active, land_finished, has_land;
        K want;
        // Expected playback rate. Walk and run divide the horizontal speed by the clip's own pace,
        // so 3 m/s gives 3 / 1.55, about 1.94, for walking and 8 m/s gives 8 / 2.86, about 2.80,
        // for running. The other clips in the table play at 1.
        float speed;
        bool once;
        const char* what;
    };
    // These stay const so that a mix such as SIT | W is a constant expression. The | promotes to
    // int, and brace initialisation accepts the narrowing back to uint8_t only for a constant that
    // fits.
    const std::uint8_t G = FLAG_GROUND, S = FLAG_STEADY, W = FLAG_WATER, SIT = FLAG_SEATED;
    for (const Case c : {
             Case{K::Idle, G, {0.2f, 0, 0}, false, false, true, K::Walk, 0.2f / 1.55f, false, "walk from exactly 0.2 m/s"},
             Case{K::Idle, G, {0.19f, 0, 0}, false, false, true, K::Idle, 1.0f, false, "idle below 0.2 m/s"},
             Case{K::Walk, G, {0, 0, 8}, false, false, true, K::Run, 8.0f / 2.86f, false, "run from exactly 8 m/s"},
             Case{K::Idle, 0, {0, -4, 0}, false, false, true, K::Fall, 1.0f, false, "fall at exactly −4 m/s airborne"},
             Case{K::Idle, S, {0, -9, 0}, false, false, true, K::Idle, 1.0f, false, "flag 2 never falls"},
             Case{K::Fall, W, {0, -5, 0}, false, false, true, K::Swim, 1.0f, false, "falling into water swims"},
             Case{K::Fall, W | S | G, {0, 0, 0}, false, false, true, K::Land, 1.0f, true, "landing in water with 2 and 1 lands"},
             Case{K::Fall, G, {0, 0, 0}, false, false, true, K::Land, 1.0f, true, "touching ground after a fall lands"},
             Case{K::Fall, G, {3, 0, 0}, false, false, false, K::Walk, 3.0f / 1.55f, false, "without a land clip: straight to walk"},
             Case{K::Idle, SIT | W, {0, -6, 0}, false, false, true, K::Sit, 1.0f, false, "a seat wins over swim and fall"},
             Case{K::Land, G, {3, 0, 0}, true, false, true, K::Land, 1.0f, true, "land plays on while walking"},
             Case{K::Land, G, {3, 0, 0}, true, true, true, K::Walk, 3.0f / 1.55f, false, "walk once land finished"},
             Case{K::Land, G | SIT, {0, 0, 0}, true, false, true, K::Sit, 1.0f, false, "a seat cuts land short"},
             Case{K::Land, 0, {0, -4, 0}, true, false, true, K::Fall, 1.0f, false, "a new fall cuts land short"},
         }) {
        ClipInputs in;
        in.now = c.now;
        in.flags = c.flags;
        in.velocity = c.vel;
        in.land_active = c.land_active;
        in.land_finished = c.land_finished;
        in.has_land = c.has_land;
        const ClipChoice got = choose_clip(in);
        EXPECT_EQ(got.kind, c.want) << c.what;
        EXPECT_NEAR(got.speed, c.speed, 1e-6f) << c.what;
        EXPECT_EQ(got.once, c.once) << c.what;
    }
}

TEST(RemotePlayerModels, HeadsTiltByTheClampedPitchAndModelsStandAtTheSample) {
    // The constructor takes w first, so (1, 0, 0, 0) is no rotation. A unit quaternion's w is the
    // cosine of half the angle, hence twice the acos gives the full turn: 1.5 rad comes back as
    // 1.0472, which is 60 degrees.
    const glm::quat tilted = pitched_head(glm::quat(1, 0, 0, 0), 1.5f);
    EXPECT_NEAR(2.0f * std::acos(tilted.w), 1.0471976f, 1e-5f);
    // The acos above loses the direction of the turn, so the sign is checked separately.
    EXPECT_LT(tilted.x, 0.0f) << "a positive pitch turns the head by minus the pitch about x";
    // Inside the clamp the pitch passes through whole: -0.3 becomes a turn of +0.3 about x, whose
    // x component is the sine of half of it.
    EXPECT_NEAR(pitched_head(glm::quat(1, 0, 0, 0), -0.3f).x, std::sin(0.15f), 1e-6f);

    game::protocol::PlayerState s;
    s.pos = {1, 2, 3};
    s.yaw = 1.0f;
    const Transform t = player_transform(s);
    // The entity stands 0.9 above the sampled position: 2 + 0.9 = 2.9.
    EXPECT_EQ(t.translation, glm::vec3(1, 2.9f, 3));
    EXPECT_NEAR(t.rotation.y, std::sin(0.5f), 1e-6f);
    const Transform m = model_transform();
    // The child model drops by the same 0.9 its parent was raised, so the model's origin lands
    // back on the sampled y. Changing one offset without the other would make players float or
    // sink.
    EXPECT_EQ(m.translation.y, -0.9f);
    // A y component of magnitude 1 is a half turn about y. The sign is ignored because a
    // quaternion and its negative are the same rotation.
    EXPECT_NEAR(std::abs(m.rotation.y), 1.0f, 1e-6f);
}

// A world with the resources the tests share and an observer that runs inspect_player_model on the
// entity a SceneInstanceReady is triggered for, so a test can start the inspection without loading
// a scene.
struct App {
    engine::App app;
    App() {
        app.insert_resource(engine::RealTime(std::chrono::steady_clock::now()));
        app.insert_resource(PlayerModels{});
        app.world().observe<renderer::loader::SceneInstanceReady>(
            [](engine::World& w, const renderer::loader::SceneInstanceReady&, engine::Entity e) { inspect_player_model(w, e); });
    }
    engine::World& w() { return app.world(); }
};

TEST(RemotePlayerModels, AFirstSampleAddsStateTransformAndOneModel) {
    App a;
    engine::World& w = a.w();
    w.insert_resource(PlayerModelAssets{});
    game::mirror::RemoteBuffer buffer;
    game::protocol::PlayerState s;
    s.pos = {5, 60, 7};
    buffer.snapshots.push_back({std::chrono::nanoseconds(0), s});
    const engine::Entity player = w.spawn(std::move(buffer), Transform{{9, 9, 9}});
    const engine::Entity empty = w.spawn(game::mirror::RemoteBuffer{});
    place_remote_players(w);
    // The second call stands for the next frame: it must find the model already there and not
    // spawn another child.
    place_remote_players(w);
    ASSERT_TRUE(w.has<Sampled>(player));
    EXPECT_EQ(w.get<Transform>(player)->translation, glm::vec3(5, 60.9f, 7)) << "the transform there before is replaced";
    ASSERT_EQ(w.children(player).size(), 1u) << "one model, also after the second frame";
    EXPECT_TRUE(w.has<PlayerModel>(w.children(player)[0]));
    EXPECT_FALSE(w.has<Sampled>(empty)) << "an empty buffer is left alone";
    EXPECT_TRUE(w.children(empty).empty());
}

TEST(RemotePlayerModels, InspectionFindsTheShallowestHeadHidesLayersAndCountsEveryModel) {
    App a;
    engine::World& w = a.w();
    // Spawns a visible node under a parent. A null name leaves the Name component off, as opposed
    // to giving an empty one; starting visible is what makes the later hiding observable.
    const auto node = [&](engine::Entity parent, const char* name) {
        const engine::Entity e = w.spawn(Transform{}, Visibility{true});
        if (name) w.insert(e, Name{name});
        w.set_parent(e, parent);
        return e;
    };
    const engine::Entity model = w.spawn(PlayerModel{}, Transform{});
    const engine::Entity root = node(model, "rig");
    w.insert(root, renderer::animation::AnimationPlayer{});
    const engine::Entity chest = node(root, nullptr);
    // Spawned before the shallower heads and reached first by a depth-first walk, so picking it
    // would reveal the wrong search order.
    const engine::Entity deep_head = node(chest, "head");
    const engine::Entity head = node(root, "head");
    const engine::Entity later_head = node(root, "head");
    std::vector<engine::Entity> layers;
    // The layers hang below the head that is not chosen, so a search that stopped at the first
    // head would leave them visible.
    for (const char* l : {"layer_hat", "layer_belt", "layer_helmet"}) layers.push_back(node(deep_head, l));
    // Triggered only once the whole tree is built, since the inspection walks the children present
    // at that moment.
    w.trigger(renderer::loader::SceneInstanceReady{}, model);

    ASSERT_TRUE(w.has<ModelParts>(model));
    EXPECT_EQ(w.get<ModelParts>(model)->head, head) << "breadth first, the earlier child at one depth";
    EXPECT_NE(w.get<ModelParts>(model)->head, later_head);
    EXPECT_EQ(w.get<ModelParts>(model)->animation_player, root);
    for (const engine::Entity l : layers) EXPECT_FALSE(w.get<Visibility>(l)->visible);
    EXPECT_EQ(w.resource<PlayerModels>().ready, 1u);

    // A scene on something else counts nothing.
    const engine::Entity crate = w.spawn(Transform{});
    w.trigger(renderer::loader::SceneInstanceReady{}, crate);
    EXPECT_EQ(w.resource<PlayerModels>().ready, 1u);
    // A model without head or player is still counted, without parts.
    const engine::Entity bare = w.spawn(PlayerModel{}, Transform{});
    w.trigger(renderer::loader::SceneInstanceReady{}, bare);
    EXPECT_FALSE(w.has<ModelParts>(bare));
    EXPECT_EQ(w.resource<PlayerModels>().ready, 2u);
}

// Fills a w by h image with one four-byte texel. The sides may differ despite the name, and a zero
// side gives empty data. Widening w first keeps the size product out of 32-bit arithmetic.
renderer::loader::ImageData square(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> texel) {
    renderer::loader::ImageData img;
    img.width = w;
    img.height = h;
    img.data.resize(std::size_t{w} * h * texel.size());
    for (std::size_t i = 0; i < img.data.size(); i += texel.size()) std::ranges::copy(texel, img.data.begin() + static_cast<std::ptrdiff_t>(i));
    return img;
}

TEST(PlayerMips, ChainsAverageByRoleAndOddImagesAreRefused) {
    using renderer::loader::MipRole;
    // A 2 × 2 checker of black and white: colour averages in linear light, data plainly.
    auto checker = [] {
        renderer::loader::ImageData img = square(2, 2, {0, 0, 0, 255});
        // Byte offsets 0 and 12 are texels 0 and 3, one diagonal. Three bytes are filled, leaving
        // alpha at 255.
        for (std::size_t i : {0u, 12u}) std::fill_n(img.data.begin() + static_cast<std::ptrdiff_t>(i), 3, std::uint8_t{255});
        return img;
    };
    struct Case {
        MipRole role;
        std::uint8_t want;
    };
    // Half black and half white is 0.5 in linear light, which encodes to sRGB as about 0.735, or
    // 188. Plain averaging gives 127.5, rounded to 128.
    for (const Case c : {Case{MipRole::Colour, 188}, Case{MipRole::Data, 128}}) {
        auto img = checker();
        ASSERT_TRUE(renderer::loader::add_mip_chain(img, c.role));
        EXPECT_EQ(img.levels, 2u);
        // Levels lie back to back: 16 bytes for the 2 × 2 base, then 4 for the single texel, so
        // byte 16 is its red and byte 19 its alpha.
        ASSERT_EQ(img.data.size(), 20u);
        EXPECT_EQ(img.data[16], c.want) << static_cast<int>(c.role);
        EXPECT_EQ(img.data[19], 255);
        ASSERT_TRUE(img.sampler);
        EXPECT_EQ(img.sampler->max_anisotropy, 16.0f);
        EXPECT_EQ(img.sampler->wrap, renderer::Wrap::ClampToEdge);
    }
    // Normals tilted left and right average to straight up.
    renderer::loader::ImageData normals = square(2, 2, {218, 128, 218, 255});
    // Bytes 4 and 8 are the x of texels 1 and 2. 218 decodes to about 0.71 and 38 to about -0.70,
    // so the x values cancel.
    for (std::size_t i : {4u, 8u}) normals.data[i] = 38;
    ASSERT_TRUE(renderer::loader::add_mip_chain(normals, MipRole::Normal));
    EXPECT_NEAR(normals.data[16], 128, 1);
    // The averaged z is still about 0.71, which would store as 218; 255 shows the result is scaled
    // back to unit length.
    EXPECT_EQ(normals.data[18], 255);

    auto big = square(256, 256, {10, 20, 30, 255});
    ASSERT_TRUE(renderer::loader::add_mip_chain(big, MipRole::Colour));
    EXPECT_EQ(big.levels, 9u) << "256 down to 1";
    // One image each that is not square, has a side that is no power of two, or is empty. A
    // refusal must leave data and level count untouched.
    for (auto refused : {square(512, 256, {1, 1, 1, 1}), square(3, 3, {1, 1, 1, 1}), square(0, 0, {1, 1, 1, 1})}) {
        const auto before = refused.data;
        EXPECT_FALSE(renderer::loader::add_mip_chain(refused, MipRole::Colour)) << refused.width << "x" << refused.height;
        EXPECT_EQ(refused.data, before);
        EXPECT_EQ(refused.levels, 1u);
    }
    EXPECT_FALSE(renderer::loader::add_mip_chain(big, MipRole::Colour)) << "an image with levels already";
}

TEST(PlayerModelFile, HoldsTheClipsNodesAndSquareTexturesThePlayersNeed) {
    auto doc = renderer::loader::read_document(std::filesystem::path(TZN_ASSET_ROOT_DIR) / PLAYER_MODEL_FILE);
    ASSERT_TRUE(doc) << doc.error().message;
    for (const std::string_view clip : CLIP_NAMES) EXPECT_NE((*doc)->animation(clip), nullptr) << clip;
    std::vector<std::string> names;
    for (const auto& n : (*doc)->nodes) names.push_back(n.name);
    for (const char* want : {"head", "layer_hat", "layer_belt", "layer_helmet", "layer_backpack"})
        EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
    // Without this an empty image list would let the loop below pass having checked nothing.
    ASSERT_FALSE((*doc)->images.empty());
    // The chain is added in place, to the loaded copy in memory. Only acceptance matters here, so
    // one role serves for every image.
    for (auto& img : (*doc)->images) EXPECT_TRUE(renderer::loader::add_mip_chain(img, renderer::loader::MipRole::Data)) << img.name;
}

}  // namespace
}  // namespace client::remote_players::remote_players_test
