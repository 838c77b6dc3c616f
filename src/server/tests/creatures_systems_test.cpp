// The creature systems on a small flat world held in memory: the motor gives the same bodies
// serially and in parallel, terrain probes read walls, drops and pits, the tiers keep their
// hysteresis, the think budget shares its units, and the per-client views reveal, keep and hide
// by their radii within the cap and the reveal budget.
#include <gtest/gtest.h>

#include <memory>

#include "engine/commands.hpp"
#include "engine/tasks.hpp"
#include "engine/world.hpp"
#include "game/protocol/messages.hpp"
#include "game/replication/server.hpp"
#include "server/creature_net/creature_views.hpp"
#include "server/creatures/column_index.hpp"
#include "server/creatures/components.hpp"
#include "server/creatures/herds.hpp"
#include "server/creatures/motor.hpp"
#include "server/creatures/records.hpp"
#include "server/creatures/terrain.hpp"
#include "server/creatures/think.hpp"
#include "server/creatures/tiers.hpp"
#include "server/players/client_session.hpp"
#include "server/runtime/runner.hpp"
#include "server/streaming/stream_session.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/worldgen/chunkgen.hpp"

namespace {

namespace cr = server::creatures;
namespace blocks = voxel_core::blocks;
constexpr auto FLAT = voxel_core::worldgen::WorldgenKind::Flat;

struct Fixture {
    engine::World w;
    float ground = 0.0f;

    // Chunk columns -r..r on both axes, every layer.
    explicit Fixture(std::int32_t r = 2) {
        w.insert_resource(server::world::World(7, FLAT, std::make_shared<server::world::WorldgenColumns>()));
        for (std::int32_t cz = -r; cz <= r; ++cz)
            for (std::int32_t cx = -r; cx <= r; ++cx)
                for (std::int32_t cy = voxel_core::MIN_CHUNK_Y; cy <= voxel_core::MAX_CHUNK_Y; ++cy) {
                    server::world::ChunkLoad load;
                    load.chunk = std::make_shared<voxel_core::Chunk>(voxel_core::worldgen::generate_chunk(7, FLAT, {cx, cy, cz}));
                    world().insert_chunk({cx, cy, cz}, std::move(load), 1);
                }
        for (std::int32_t y = 150; y > -64; --y)
            if (cr::solid_at(world(), 0, y - 1, 0).value_or(false)) {
                ground = static_cast<float>(y);
                break;
            }
        w.insert_resource(server::runtime::SimTick{1000});
        w.insert_resource(cr::ColumnIndex{});
        w.insert_resource(cr::CreatureStats{});
        w.insert_resource(cr::MotorMode{});
        w.insert_resource(cr::ThinkBudget{});
        w.insert_resource(server::creature_net::CreatureViewRuns{});
        w.insert_resource(engine::TaskPools::create({3, 1, 1}));
        w.require<cr::Creature, cr::Tier>();
        w.require<cr::Creature, cr::MotorGoal>();
        w.require<cr::Creature, cr::IndexedColumn>();
    }
    server::world::World& world() { return w.resource_mut<server::world::World>(); }

    // A herd of `n` deer on a line along x from (x, z), all wanting `travel`.
    engine::Entity herd(std::uint64_t id, float x, float z, int n, std::optional<life::Vec2> travel) {
        cr::Herd h;
        h.id = id;
        h.home = {x, z};
        h.centre = {x, ground, z};
        std::vector<cr::MemberBundle> members;
        for (int i = 0; i < n; ++i) {
            cr::MemberBundle b;
            b.pos = {x + 0.8f * static_cast<float>(i), ground, z};
            b.yaw = 0.3f * static_cast<float>(i);
            members.push_back(b);
        }
        const engine::Entity e = cr::spawn_herd(w, h, members);
        w.apply_commands();
        for (const engine::Entity m : w.children(e)) w.get_mut<cr::MotorGoal>(m)->travel = travel;
        cr::update_column_index(w);
        return e;
    }

    // A connection whose client holds every chunk of columns -r..r.
    engine::Entity client(engine::Entity player, std::int32_t r, server::creature_net::CreatureView view) {
        server::streaming::StreamSession stream;
        for (std::int32_t cz = -r; cz <= r; ++cz)
            for (std::int32_t cx = -r; cx <= r; ++cx)
                for (std::int32_t cy = voxel_core::MIN_CHUNK_Y; cy <= voxel_core::MAX_CHUNK_Y; ++cy)
                    stream.known_chunks.insert({cx, cy, cz});
        return w.spawn(server::players::ClientSession{player}, game::replication::ClientVisibility{},
                       game::replication::ClientPriority{}, std::move(stream), std::move(view));
    }

    void ticks(int n) {
        for (int i = 0; i < n; ++i) {
            cr::run_motor(w);
            cr::pack_creature_poses(w);
            cr::update_column_index(w);
            ++w.resource_mut<server::runtime::SimTick>().value;
        }
    }

    std::vector<cr::CreatureBody> bodies() {
        std::vector<std::pair<std::pair<std::uint64_t, std::uint8_t>, cr::CreatureBody>> all;
        w.query<const cr::Creature, const cr::CreatureBody>().each(
            [&](const cr::Creature& c, const cr::CreatureBody& b) { all.push_back({{c.herd, c.index}, b}); });
        std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<cr::CreatureBody> out;
        for (auto& [k, b] : all) out.push_back(b);
        return out;
    }
};

TEST(CreatureMotor, ParallelStepsEqualSerialOnes) {
    auto run = [](std::size_t parallel_from) {
        Fixture f;
        f.w.resource_mut<cr::MotorMode>().parallel_from = parallel_from;
        f.herd(1, -20, -10, 7, life::Vec2{1, 0});
        f.herd(2, 10, 10, 7, life::Vec2{-0.6f, 0.8f});
        f.herd(3, 0, -30, 7, life::Vec2{0, 1});
        f.herd(4, 5, 5, 7, std::nullopt);
        // A wall across the first herd's way.
        for (std::int32_t z = -14; z <= -6; ++z)
            for (std::int32_t y = 0; y < 3; ++y) (void)f.world().set_block({-10, static_cast<std::int32_t>(f.ground) + y, z}, blocks::STONE);
        f.ticks(960);
        return f.bodies();
    };
    const auto serial = run(0);
    const auto parallel = run(1);
    ASSERT_EQ(serial.size(), 28u);
    EXPECT_EQ(serial, parallel);
    // They moved, and none walked into the wall.
    Fixture f;
    f.herd(1, -20, -10, 7, life::Vec2{1, 0});
    const auto start = f.bodies();
    EXPECT_GT(serial[0].pos[0], start[0].pos[0] + 4.0f);
    for (std::size_t i = 0; i < 7; ++i) EXPECT_TRUE(serial[i].pos[0] < -10.0f - 0.29f || serial[i].pos[0] > -9.0f + 0.29f);
}

TEST(CreatureMotor, ProbesReadLevelGroundStepsDropsWallsAndPits) {
    Fixture f;
    const life::Species& deer = *life::species_at(life::SPECIES_RED_DEER);
    cr::CreatureBody body;
    body.pos = {0.5f, f.ground, 0.5f};
    const std::int32_t g = static_cast<std::int32_t>(f.ground);
    const life::Vec2 east{1, 0};
    EXPECT_EQ(cr::terrain_probe(f.world(), deer, body, east, 1, 1.0f), 0.0f);  // level
    (void)f.world().set_block({1, g, 0}, blocks::STONE);                          // one block up
    EXPECT_EQ(cr::terrain_probe(f.world(), deer, body, east, 1, 1.0f), 0.0f);
    (void)f.world().set_block({1, g + 1, 0}, blocks::STONE);  // two up: a wall
    (void)f.world().set_block({1, g + 2, 0}, blocks::STONE);
    EXPECT_EQ(cr::terrain_probe(f.world(), deer, body, east, 1, 1.0f), 1.0f);
    EXPECT_EQ(cr::terrain_probe(f.world(), deer, body, east, 1, 0.7f), 0.7f);
    // A drop of exactly three is walked down; four is not.
    const life::Vec2 west{-1, 0};
    for (std::int32_t y = g - 3; y < g; ++y) (void)f.world().set_block({-1, y, 0}, blocks::AIR);
    EXPECT_EQ(cr::terrain_probe(f.world(), deer, body, west, 1, 1.0f), 0.0f);
    (void)f.world().set_block({-1, g - 4, 0}, blocks::AIR);
    EXPECT_EQ(cr::terrain_probe(f.world(), deer, body, west, 1, 0.5f), 0.5f);
    // Fire in the way closes it; unloaded ground closes it.
    (void)f.world().set_block({0, g, 1}, blocks::FIRE);
    EXPECT_EQ(cr::terrain_probe(f.world(), deer, body, {0, 1}, 1, 0.5f), 1.0f);
    cr::CreatureBody edge = body;
    edge.pos = {79.5f, f.ground, 0.5f};  // column 2 ends at x = 95
    EXPECT_EQ(cr::terrain_probe(f.world(), deer, edge, east, 17, 0.5f), 1.0f);
}

TEST(CreatureTiers, HysteresisBands) {
    const struct {
        std::uint8_t old;
        float d;
        bool far;
        std::uint8_t want;
    } cases[] = {
        {0, 50, false, 0}, {1, 50, false, 1}, {0, 57, false, 1}, {1, 48, false, 0},
        {2, 48, false, 0}, {2, 49, false, 1}, {0, 10, true, 2},
    };
    for (const auto& c : cases) EXPECT_EQ(cr::next_tier(c.old, c.d, c.far), c.want) << int(c.old) << " " << c.d;
    EXPECT_FALSE(cr::herd_is_far(144.0f, true));
    EXPECT_TRUE(cr::herd_is_far(145.0f, true));
    EXPECT_FALSE(cr::herd_is_far(152.0f, false));
    EXPECT_TRUE(cr::herd_is_far(153.0f, false));
    // Dormancy: a paused centre at once; an unloaded member only after 639 ticks.
    cr::DormantFlags flags;
    const engine::Entity h{3, 0};
    EXPECT_TRUE(flags.mark(h, 100, true, false));
    EXPECT_FALSE(flags.mark(h, 101, false, false));
    EXPECT_FALSE(flags.mark(h, 200, false, true));
    EXPECT_FALSE(flags.mark(h, 839, false, true));
    EXPECT_TRUE(flags.mark(h, 840, false, true));
    EXPECT_FALSE(flags.mark(h, 841, false, false));
}

TEST(CreatureBudget, SharesItsUnitsOldestFirst) {
    Fixture f(3);
    for (std::uint64_t i = 0; i < 40; ++i) f.herd(10 + i, -40.0f + static_cast<float>(i % 8) * 10.0f, -40.0f + static_cast<float>(i / 8) * 10.0f, 7, std::nullopt);
    // 280 creatures due at once: 256 think this tick, the others next tick.
    cr::think_budget_system(f.w);
    EXPECT_EQ(f.w.resource<cr::ThinkBudget>().chosen.size(), 256u);
    EXPECT_EQ(f.w.resource<cr::ThinkBudget>().spent, 256u);
    ++f.w.resource_mut<server::runtime::SimTick>().value;
    cr::think_budget_system(f.w);
    EXPECT_EQ(f.w.resource<cr::ThinkBudget>().chosen.size(), 24u);
    // Near creatures think again 8 ticks later; Far ones never.
    f.w.query<cr::Tier>().each([](engine::Entity, cr::Tier& t) { t.value = cr::TierValue::Far; });
    f.w.resource_mut<server::runtime::SimTick>().value += 100;
    cr::think_budget_system(f.w);
    EXPECT_TRUE(f.w.resource<cr::ThinkBudget>().chosen.empty());
}

TEST(CreatureViews, RevealWithinReachKeepWithinKeepAndHideBeyond) {
    Fixture f(6);
    namespace cn = server::creature_net;
    const engine::Entity player = f.w.spawn(game::protocol::PlayerState{});
    const engine::Entity client = f.client(player, 6, cn::CreatureView{});
    // Views hide every creature from a client until they reveal it.
    const engine::Entity near = f.herd(1, 100, 0, 1, std::nullopt);
    const engine::Entity far = f.herd(2, 0, 130, 1, std::nullopt);
    auto& vis = *f.w.get_mut<game::replication::ClientVisibility>(client);
    for (const engine::Entity h : {near, far}) vis.set_hidden(f.w.children(h)[0], cn::CREATURE_HIDDEN_BIT);
    cn::sync_creature_views(f.w);
    auto& view = *f.w.get_mut<cn::CreatureView>(client);
    ASSERT_EQ(view.entries.size(), 1u);
    EXPECT_EQ(view.entries[0].entity, f.w.children(near)[0]);
    EXPECT_EQ(f.w.get<game::replication::ClientVisibility>(client)->hidden_bits(f.w.children(far)[0]), 1u);
    // 140 m away it stays; at 150 it goes.
    f.w.get_mut<game::protocol::PlayerState>(player)->pos.x = -40.0f;
    cn::sync_creature_views(f.w);
    EXPECT_EQ(f.w.get<cn::CreatureView>(client)->entries.size(), 1u);
    f.w.get_mut<game::protocol::PlayerState>(player)->pos.x = -50.0f;
    cn::sync_creature_views(f.w);
    EXPECT_TRUE(f.w.get<cn::CreatureView>(client)->entries.empty());
    EXPECT_NE(f.w.get<game::replication::ClientVisibility>(client)->hidden_bits(f.w.children(near)[0]), 0u);
}

TEST(CreatureViews, CapAndRevealBudget) {
    Fixture f(3);
    namespace cn = server::creature_net;
    const engine::Entity player = f.w.spawn(game::protocol::PlayerState{});
    cn::CreatureView start;
    start.reveal_budget = 0;  // a run adds 352: eleven reveals
    const engine::Entity client = f.client(player, 3, std::move(start));
    std::vector<engine::Entity> herds;
    for (std::uint64_t i = 0; i < 16; ++i)
        herds.push_back(f.herd(100 + i, -60.0f + static_cast<float>(i % 4) * 30.0f, -60.0f + static_cast<float>(i / 4) * 30.0f, 7, std::nullopt));
    auto& vis = *f.w.get_mut<game::replication::ClientVisibility>(client);
    for (const engine::Entity h : herds)
        for (const engine::Entity m : f.w.children(h)) vis.set_hidden(m, cn::CREATURE_HIDDEN_BIT);
    cn::sync_creature_views(f.w);
    EXPECT_EQ(f.w.get<cn::CreatureView>(client)->entries.size(), 11u);
    for (int i = 0; i < 20; ++i) cn::sync_creature_views(f.w);
    const auto& view = *f.w.get<cn::CreatureView>(client);
    EXPECT_EQ(view.entries.size(), cn::VIEW_CAP);  // 112 creatures in reach, 96 shown
    EXPECT_EQ(view.reveals_total, 96u);
    // The nearest sixteen are in band 0.
    std::size_t band0 = 0;
    for (const auto& e : view.entries) band0 += e.band == 0;
    EXPECT_EQ(band0, 16u);
}

}  // namespace
