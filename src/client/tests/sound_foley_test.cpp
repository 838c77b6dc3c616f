#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "client/sound/plugin.hpp"
#include "client/sound/source_foley.hpp"
#include "engine/app.hpp"
#include "game/client_net/prediction.hpp"
#include "game/mirror/session.hpp"
#include "game/protocol/messages.hpp"
#include "sound_source_fixture.hpp"
#include "sound_world_fixture.hpp"

namespace client_sound_foley_test {

namespace {

using namespace client::sound;
using namespace client::sound::sources;
using sound_fixture::BlockWorld;
using sound_fixture::full_bank;
using sound_fixture::named;
namespace blocks = voxel_core::blocks;

// Samples along x every `step` metres from x0 to x1 at height y.
std::vector<FoleyEvents> walk(Stride& s, float x0, float x1, float step, std::uint8_t flags, float y = 1.0F) {
    std::vector<FoleyEvents> out;
    const int n = static_cast<int>(std::lround((x1 - x0) / step));
    for (int i = 0; i <= n; ++i) out.push_back(foley_stride(s, {x0 + step * static_cast<float>(i), y, 0.5F}, {4.0F, 0.0F, 0.0F}, flags));
    return out;
}

TEST(SoundFoley, StridesCarryTheirRemainderAndPlaceEachEventWhereItFell) {
    struct Case {
        const char* what;
        std::uint8_t flags;
        float length;
        std::vector<float> at;  // x of each step, stroke or paddle
    };
    const Case cases[] = {
        {"walking 3 m", ON_GROUND, 3.0F, {1.5F, 3.0F}},
        {"walking 3.4 m in 0.4 m samples", ON_GROUND, 3.2F, {1.5F, 3.0F}},
        {"swimming", IN_WATER, 3.0F, {1.2F, 2.4F}},
        {"paddling", IN_BOAT | IN_WATER, 3.0F, {1.5F, 3.0F}},
        {"flying over the ground", ON_GROUND | 0x02, 3.0F, {}},
        {"swimming in a silent state", IN_WATER | 0x02, 3.0F, {}},
        {"falling", 0, 3.0F, {}},
    };
    for (const Case& c : cases) {
        Stride s;
        const float step = std::string_view(c.what).find("0.4") != std::string_view::npos ? 0.4F : 0.1F;
        std::vector<float> at;
        for (const FoleyEvents& e : walk(s, 0.0F, c.length, step, c.flags)) {
            for (const auto& p : {e.step, e.stroke, e.paddle}) {
                if (p) at.push_back((*p)[0]);
            }
        }
        ASSERT_EQ(at.size(), c.at.size()) << c.what;
        for (std::size_t i = 0; i < at.size(); ++i) EXPECT_NEAR(at[i], c.at[i], 1e-4) << c.what << " #" << i;
    }
}

TEST(SoundFoley, TeleportsLandingsEntriesAndTheHull) {
    Stride s;
    (void)foley_stride(s, {0.0F, 1.0F, 0.0F}, {}, ON_GROUND);
    (void)foley_stride(s, {1.4F, 1.0F, 0.0F}, {}, ON_GROUND);
    EXPECT_FALSE(foley_stride(s, {5.5F, 1.0F, 0.0F}, {}, ON_GROUND).step) << "a jump of over 4 m is no stride";
    EXPECT_FLOAT_EQ(s.walk, 1.4F);
    EXPECT_TRUE(foley_stride(s, {5.7F, 1.0F, 0.0F}, {}, ON_GROUND).step) << "the remainder is kept";

    // A sample without a position, in any coordinate, is no stride either, and strides go on after it.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const std::uint8_t flags : {ON_GROUND, IN_WATER, std::uint8_t(IN_BOAT | IN_WATER)}) {
        for (const Vec3& lost : {Vec3{nan, 1.0F, 0.5F}, Vec3{1.0F, nan, 0.5F}, Vec3{nan, nan, nan}}) {
            Stride g;
            (void)walk(g, 0.0F, 1.0F, 0.1F, flags);
            (void)foley_stride(g, lost, {}, flags);
            std::size_t events = 0;
            for (const FoleyEvents& e : walk(g, 1.0F, 4.0F, 0.1F, flags)) events += (e.step ? 1 : 0) + (e.stroke ? 1 : 0) + (e.paddle ? 1 : 0);
            EXPECT_GE(events, 1U) << int{flags} << " " << lost[0] << " " << lost[1];
        }
    }

    struct Landing {
        float vy;
        std::optional<float> landed;
    };
    for (const Landing& c : {Landing{-6.0F, 6.0F}, Landing{-4.0F, 4.0F}, Landing{-3.9F, std::nullopt}}) {
        Stride f;
        (void)foley_stride(f, {0.0F, 5.0F, 0.0F}, {0.0F, c.vy, 0.0F}, 0);
        EXPECT_EQ(foley_stride(f, {0.0F, 4.9F, 0.0F}, {}, ON_GROUND).landed, c.landed) << c.vy;
    }

    Stride w;
    (void)foley_stride(w, {0.0F, 5.0F, 0.0F}, {0.0F, -9.0F, 0.0F}, 0);
    const FoleyEvents in = foley_stride(w, {0.0F, 4.0F, 0.0F}, {0.0F, -3.0F, 0.0F}, IN_WATER);
    EXPECT_EQ(in.entered, 9.0F) << "the faster of now and the sample before";
    EXPECT_FALSE(foley_stride(w, {0.0F, 3.9F, 0.0F}, {}, IN_WATER).entered) << "only on the way in";
    Stride first;
    EXPECT_FALSE(foley_stride(first, {0.0F, 3.9F, 0.0F}, {}, IN_WATER).entered) << "no sample before: no entry";

    Stride b;
    const auto hull = foley_stride(b, {}, {0.06F, 0.0F, 0.08F}, IN_BOAT).hull;
    ASSERT_TRUE(hull);
    EXPECT_FLOAT_EQ(*hull, 0.1F);
    EXPECT_FALSE(foley_stride(b, {}, {0.03F, 0.0F, 0.0F}, IN_BOAT).hull);
}

struct Ground {
    BlockWorld w;
    Ground() {
        w.chunks({-1, -1, -1}, {0, -1, 0}, blocks::STONE);
        w.chunks({-1, 0, -1}, {0, 0, 0}, blocks::AIR);
        w.blocks({2, -1, 0}, {2, -1, 0}, blocks::DIRT);
        w.blocks({4, -1, 0}, {4, -1, 0}, blocks::GRASS);
    }
};

TEST(SoundFoley, OwnSoundsHaveNoPositionOthersSoundWhereTheyHappen) {
    Ground g;
    const SoundBank bank = full_bank(3);
    struct Case {
        const char* what;
        FoleyEvents e;
        Vec3 at;
        std::string_view sound;
        float gain_db;
    };
    const float soft_6 = 20.0F * std::log10(6.0F * 0.25F);
    const Case cases[] = {
        {"a step on stone", {.step = Vec3{0.5F, 0.0F, 0.5F}}, {0.5F, 0.0F, 0.5F}, "step.rock", 0.0F},
        {"a step on grass", {.step = Vec3{4.5F, 0.0F, 0.5F}}, {4.5F, 0.0F, 0.5F}, "step.grass", 0.0F},
        {"a landing on dirt at 6 m/s", {.landed = 6.0F}, {2.5F, 0.0F, 0.5F}, "land.soft", soft_6},
        {"a landing on stone at 4 m/s", {.landed = 4.0F}, {0.5F, 0.0F, 0.5F}, "land.hard", 0.0F},
        {"a stroke", {.stroke = Vec3{1.0F, 2.0F, 3.0F}}, {1.0F, 2.0F, 3.0F}, "swim", 0.0F},
        {"a hard entry", {.entered = 9.0F}, {0.5F, 0.0F, 0.5F}, "splash.large", 0.0F},
    };
    for (const Case& c : cases) {
        for (const bool own : {true, false}) {
            SoundRng rng = SoundRng::from(9);
            SoundRequests q;
            const FoleySource src = own ? FoleySource{OWN_PLAYER, {1.0F, 0.0F, 0.0F}, false} : FoleySource{~7U, {1.0F, 0.0F, 0.0F}, true};
            emit_foley(&g.w.world, c.e, c.at, src, bank, rng, q);
            ASSERT_EQ(q.requests.size(), 1U) << c.what;
            const SoundRequest& r = q.requests[0];
            EXPECT_EQ(sound_name(r.sound), c.sound) << c.what;
            EXPECT_NEAR(r.gain_db, c.gain_db, 1e-4) << c.what;
            EXPECT_EQ(r.tier, own ? 0U : 1U) << c.what;
            EXPECT_EQ(r.position.has_value(), !own) << c.what;
            if (!own) {
                EXPECT_EQ(*r.position, c.at) << c.what;
            }
            EXPECT_EQ(r.group, src.player);
            EXPECT_EQ(r.velocity, src.velocity);
            EXPECT_EQ(r.bank_category, 3U);
            EXPECT_EQ(r.seed, static_cast<std::uint32_t>(SoundRng::from(9).next())) << "one draw a request";
        }
    }
    SoundRng rng = SoundRng::from(9);
    SoundRequests none;
    emit_foley(nullptr, {.step = Vec3{0.5F, 0.0F, 0.5F}, .landed = 5.0F}, {}, FoleySource{}, bank, rng, none);
    EXPECT_TRUE(none.requests.empty()) << "steps and landings need the mirror";
    emit_foley(&g.w.world, {.landed = 3.0F}, {0.5F, 7.0F, 0.5F}, FoleySource{}, bank, rng, none);
    EXPECT_TRUE(none.requests.empty()) << "nothing under the player";
    emit_foley(nullptr, {.hull = 0.1F}, {}, FoleySource{~3U, {}, true}, bank, rng, none);
    ASSERT_EQ(none.requests.size(), 1U);
    EXPECT_EQ(none.requests[0].gain_db, -30.0F);
    ASSERT_TRUE(none.requests[0].keyed);
    EXPECT_EQ(none.requests[0].keyed->key, 0xB0A7000000000000ULL | ~3U);
}

TEST(SoundFoley, OnlyTheOwnPlayersSoundsUseTheLastPlaces) {
    const SoundBank bank = full_bank();
    SoundRng rng = SoundRng::from(1);
    SoundRequests q;
    q.requests.resize(QUEUE_RANKED);
    emit_foley(nullptr, {.stroke = Vec3{}}, {}, FoleySource{~1U, {}, true}, bank, rng, q);
    EXPECT_EQ(q.dropped, 1U);
    emit_foley(nullptr, {.stroke = Vec3{}}, {}, FoleySource{}, bank, rng, q);
    EXPECT_EQ(q.requests.size(), QUEUE_RANKED + 1);
    q.requests.resize(QUEUE_ALL);
    emit_foley(nullptr, {.stroke = Vec3{}}, {}, FoleySource{}, bank, rng, q);
    EXPECT_EQ(q.dropped, 2U);
}

// The foley systems alone, on a small app.
struct FoleyApp {
    engine::App app;
    Ground g;
    FoleyApp() {
        app.insert_resource(full_bank());
        app.insert_resource(SoundRng::from(4));
        app.insert_resource(SoundRequests{});
        app.insert_resource(Listener{});
        app.insert_resource(std::move(g.w.world));
        // The listener's step of the engine, which the foley runs after; the listener stays put here.
        app.add_systems(engine::Update, engine::system("client::sound::follow_listener", [](engine::World&) {}));
        foley_block(app);
    }
    SoundRequests frame() {
        app.update();
        SoundRequests out = std::move(app.world().resource_mut<SoundRequests>());
        app.world().resource_mut<SoundRequests>() = SoundRequests{};
        return out;
    }
};

TEST(SoundFoley, PlacementsAndToolsOfTheFrame) {
    FoleyApp f;
    engine::World& w = f.app.world();
    using namespace game::protocol;
    w.send(EditRequest{1, {3, 0, 0}, edit::Set{blocks::STONE}});
    w.send(EditRequest{2, {0, 0, 0}, edit::Ignite{}});
    w.send(EditRequest{3, {0, 0, 0}, edit::Object{}});
    w.send(game::mirror::BlockPlaced{{3, 0, 0}, 1, blocks::STONE});
    w.send(game::mirror::BlockPlaced{{9, 0, 0}, 2, blocks::PLANKS});
    w.send(game::mirror::BlockPlaced{{9, 1, 0}, 2, blocks::FIRE});
    w.send(game::mirror::BlockPlaced{{9, 2, 0}, 2, blocks::AIR});
    const SoundRequests q = f.frame();
    ASSERT_EQ(named(q, "tool.ignite").size(), 1U);
    EXPECT_FALSE(named(q, "tool.ignite")[0].position);
    ASSERT_EQ(named(q, "place.rock").size(), 1U);
    EXPECT_FALSE(named(q, "place.rock")[0].position) << "the own placement belongs to the listener";
    EXPECT_EQ(named(q, "place.rock")[0].tier, 0U);
    ASSERT_EQ(named(q, "place.wood").size(), 1U);
    EXPECT_EQ(named(q, "place.wood")[0].position, (client::sound::Vec3{9.5F, 0.5F, 0.5F})) << "another's at the block's centre";
    EXPECT_EQ(q.requests.size(), 3U) << "no sound for fire, air or an object";

    for (int i = 0; i < 12; ++i) w.send(game::mirror::BlockPlaced{{i, 5, 0}, 2, blocks::STONE});
    EXPECT_EQ(named(f.frame(), "place.rock").size(), 8U) << "twelve placements, eight sounds";
    EXPECT_TRUE(f.frame().requests.empty()) << "the rest were dropped, not kept";
}

TEST(SoundFoley, StepsFollowTheOwnPlayerAndOthersWithin32m) {
    FoleyApp f;
    engine::World& w = f.app.world();
    w.insert_resource(game::client_net::PredictedPlayer{});
    std::size_t steps = 0;
    for (int i = 0; i <= 30; ++i) {
        auto& s = w.resource_mut<game::client_net::PredictedPlayer>().current;
        s.pos = {-10.0F + 0.1F * static_cast<float>(i), 0.0F, -10.0F};
        s.grounded = true;
        for (const SoundRequest& r : f.frame().requests) {
            EXPECT_EQ(sound_name(r.sound), "step.rock");
            EXPECT_FALSE(r.position);
            ++steps;
        }
    }
    EXPECT_EQ(steps, 2U) << "3 m of walking";
}

}  // namespace

}  // namespace client_sound_foley_test
