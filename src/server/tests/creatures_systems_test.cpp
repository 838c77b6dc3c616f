// The creature systems on a small flat world held in memory: the motor gives the same bodies
// serially and in parallel, the whole tick gives the same creatures on any number of workers,
// terrain probes read walls, drops and pits, the tiers keep their
// hysteresis, the think budget shares its units, the per-client views reveal, keep and hide
// by their radii within the cap and the reveal budget, and a stored herd's time away carries
// across the runs of its world folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <functional>
#include <memory>
#include <random>
#include <set>

#include "base/bytes.hpp"
#include "engine/commands.hpp"
#include "engine/system.hpp"
#include "engine/tasks.hpp"
#include "engine/world.hpp"
#include "game/protocol/messages.hpp"
#include "game/replication/server.hpp"
#include "server/creature_net/creature_views.hpp"
#include "server/creatures/column_index.hpp"
#include "server/clock/day_clock.hpp"
#include "life/day_rhythm.hpp"
#include "server/creatures/behaviours.hpp"
#include "server/creatures/components.hpp"
#include "server/creatures/herds.hpp"
#include "server/creatures/metrics.hpp"
#include "server/creatures/motor.hpp"
#include "server/creatures/records.hpp"
#include "server/creatures/residency.hpp"
#include "server/creatures/soak.hpp"
#include "server/creatures/spawn_tasks.hpp"
#include "server/creatures/store.hpp"
#include "server/creatures/world_digest.hpp"
#include "server/fluids/state/fluid_sim.hpp"
#include "server/creatures/terrain.hpp"
#include "server/creatures/think.hpp"
#include "server/creatures/tiers.hpp"
#include "server/persistence/level_persistence.hpp"
#include "server/players/client_session.hpp"
#include "server/runtime/control.hpp"
#include "server/tests/persistence_test_support.hpp"
#include "server/runtime/runner.hpp"
#include "server/streaming/stream_session.hpp"
#include "server/world/sim_levels.hpp"
#include "server/world/world_rules.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/worldgen/chunkgen.hpp"

namespace server_creatures_systems_test {

namespace {

namespace cr = server::creatures;
namespace blocks = voxel_core::blocks;
constexpr auto FLAT = voxel_core::worldgen::WorldgenKind::Flat;

struct Fixture {
    engine::World w;
    float ground = 0.0f;

    // Chunk columns -r..r on both axes, every layer; along x around column `cx0`.
    explicit Fixture(std::int32_t r = 2, std::int32_t cx0 = 0) {
        w.insert_resource(server::world::World(7, FLAT, std::make_shared<server::world::WorldgenColumns>()));
        for (std::int32_t cz = -r; cz <= r; ++cz)
            for (std::int32_t cx = cx0 - r; cx <= cx0 + r; ++cx)
                for (std::int32_t cy = voxel_core::MIN_CHUNK_Y; cy <= voxel_core::MAX_CHUNK_Y; ++cy) {
                    server::world::ChunkLoad load;
                    load.chunk = std::make_shared<voxel_core::Chunk>(voxel_core::worldgen::generate_chunk(7, FLAT, {cx, cy, cz}));
                    world().insert_chunk({cx, cy, cz}, std::move(load), 1);
                }
        for (std::int32_t y = 150; y > -64; --y)
            if (cr::solid_at(world(), cx0 * 32, y - 1, 0).value_or(false)) {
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
    // What the residency systems read and keep: the stored herds, their offers and the spawn cells.
    void with_residency() {
        w.insert_resource(cr::Residency{});
        w.insert_resource(cr::HerdRecords{});
        w.insert_resource(cr::HerdBook{});
        w.insert_resource(cr::Touched{});
        w.insert_resource(cr::SpawnCells{});
        w.insert_resource(cr::CreatureStore{});
    }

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
    const auto serial = run(std::numeric_limits<std::size_t>::max());
    const auto parallel = run(0);
    ASSERT_EQ(serial.size(), 28u);
    EXPECT_EQ(serial, parallel);
    // They moved, and none walked into the wall.
    Fixture f;
    f.herd(1, -20, -10, 7, life::Vec2{1, 0});
    const auto start = f.bodies();
    EXPECT_GT(serial[0].pos[0], start[0].pos[0] + 4.0f);
    for (std::size_t i = 0; i < 7; ++i) EXPECT_TRUE(serial[i].pos[0] < -10.0f - 0.29f || serial[i].pos[0] > -9.0f + 0.29f);
}

// Every byte of every creature and herd, in (herd, index) order, with the think pass's figures.
std::vector<std::uint8_t> creature_state(engine::World& w) {
    struct Member {
        std::pair<std::uint64_t, std::uint8_t> key;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Member> members;
    w.query<const cr::Creature, const cr::Tier, const cr::CreatureBody, const cr::Detour, const cr::Mind,
            const cr::MotorGoal, const cr::CreatureAct, const cr::CreaturePose>()
        .each([&](const cr::Creature& c, const cr::Tier& t, const cr::CreatureBody& b, const cr::Detour& d, const cr::Mind& m,
                  const cr::MotorGoal& g, const cr::CreatureAct& act, const cr::CreaturePose& pose) {
            base::ByteWriter o;
            auto vec3 = [&](const cr::Vec3& v) {
                for (const float f : v) o.f32(f);
            };
            auto vec2 = [&](const life::Vec2& v) {
                o.f32(v.x);
                o.f32(v.z);
            };
            o.u16(c.species);
            o.u8(static_cast<std::uint8_t>(t.value));
            o.f32(b.yaw);
            vec3(b.pos);
            vec3(b.vel);
            for (const std::uint8_t v : {b.motor_flags, b.grounded, b.swimming, b.floating}) o.u8(v);
            o.u8(d.side);
            o.u8(d.anchor.has_value());
            if (d.anchor) {
                vec2(d.anchor->at);
                o.u64(d.anchor->tick);
            }
            o.u8(d.way.has_value());
            if (d.way) {
                vec2(d.way->direction);
                vec2(d.way->made_for);
                o.u64(d.way->until);
            }
            o.u8(m.bed.has_value());
            if (m.bed) vec3(*m.bed);
            o.u8(m.refuge.has_value());
            if (m.refuge)
                for (const std::int32_t v : *m.refuge) o.i32(v);
            o.u8(m.waypoint.has_value());
            if (m.waypoint) vec2(*m.waypoint);
            for (const std::uint64_t v : {m.bed_until, m.refuge_until, m.waypoint_until, m.threat_until, m.threat, m.since,
                                          m.next_think, m.thought})
                o.u64(v);
            vec3(m.threat_pos);
            for (const std::uint8_t v : {m.threat_level, m.activity, m.act, m.hunger, m.fatigue, m.fear}) o.u8(v);
            o.u8(g.travel.has_value());
            if (g.travel) vec2(*g.travel);
            o.u8(g.face.has_value());
            if (g.face) vec3(*g.face);
            o.u8(g.act);
            o.u8(g.gait);
            o.u8(act.act);
            o.u64(pose.bits);
            members.push_back({{c.herd, c.index}, o.data()});
        });
    std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
    std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> herds;
    w.query<const cr::Herd>().each([&](const cr::Herd& h) {
        base::ByteWriter o;
        o.u8(h.bed.has_value());
        if (h.bed)
            for (const float f : *h.bed) o.f32(f);
        o.u64(h.alarm_tick);
        o.u64(h.alarm_threat);
        for (const float f : h.alarm_pos) o.f32(f);
        o.u8(h.alarm_level);
        o.f32(h.home.x);
        o.f32(h.home.z);
        o.u8(h.waypoint.has_value());
        if (h.waypoint) {
            o.f32(h.waypoint->x);
            o.f32(h.waypoint->z);
        }
        for (const float f : h.centre) o.f32(f);
        o.u16(h.kind);
        o.u8(h.watch);
        herds.emplace_back(h.id, o.data());
    });
    std::sort(herds.begin(), herds.end());
    std::vector<std::uint8_t> out;
    for (const auto& m : members) {
        out.push_back(m.key.second);
        out.insert(out.end(), m.bytes.begin(), m.bytes.end());
    }
    for (const auto& [id, bytes] : herds) out.insert(out.end(), bytes.begin(), bytes.end());
    const auto& stats = w.resource<cr::CreatureStats>();
    base::ByteWriter o;
    o.u64(stats.rays);
    o.u64(stats.thinks);
    o.u64(stats.motor_steps);
    for (const auto& row : stats.acts)
        for (const std::uint64_t v : row) o.u64(v);
    out.insert(out.end(), o.data().begin(), o.data().end());
    return out;
}

// Forty herds near six players, two of them walking through the herds (heard, and fleeing from),
// run tick by tick through the creature systems; 0 workers keeps every step on the tick's thread.
struct TickRun {
    std::vector<std::uint8_t> state;
    std::uint32_t most_rays = 0;    // the most sight walks of one pass
    std::size_t most_thinkers = 0;  // the most creatures of one think pass
    std::size_t alarmed = 0;        // herds with an alarm at the end
};

TickRun run_creature_ticks(std::size_t workers, int ticks) {
    Fixture f;
    f.w.insert_resource(engine::TaskPools::create({std::max<std::size_t>(workers, 1), 1, 1}));
    f.w.resource_mut<cr::MotorMode>().parallel_from = workers == 0 ? std::numeric_limits<std::size_t>::max() : 50;
    for (auto insert : std::initializer_list<void (*)(engine::World&)>{
             [](engine::World& w) { w.insert_resource(server::clock::DayClock{}); },
             [](engine::World& w) { w.insert_resource(cr::Senses{}); },
             [](engine::World& w) { w.insert_resource(cr::CreatureOptions{}); },
             [](engine::World& w) { w.insert_resource(cr::CreatureFocus{}); },
             [](engine::World& w) { w.insert_resource(cr::HerdBook{}); },
             [](engine::World& w) { w.insert_resource(cr::DormantFlags{}); },
             [](engine::World& w) { w.insert_resource(cr::DormantSync{}); },
         })
        insert(f.w);
    std::vector<engine::Entity> players;
    for (int p = 0; p < 6; ++p) {
        game::protocol::PlayerState s;
        s.pos = {-40.0f + 16.0f * static_cast<float>(p), f.ground, 10.0f * static_cast<float>(p % 3) - 10.0f};
        players.push_back(f.w.spawn(game::protocol::PlayerId{static_cast<std::uint32_t>(p + 1)}, s));
    }
    for (int h = 0; h < 40; ++h) {
        cr::Herd herd;
        herd.id = 500 + static_cast<std::uint64_t>(h);
        const float a = static_cast<float>(h) * 2.399963f, r = 6.0f + static_cast<float>(h % 8) * 5.0f;
        herd.home = {std::cos(a) * r, std::sin(a) * r};
        herd.centre = {herd.home.x, f.ground, herd.home.z};
        std::vector<cr::MemberBundle> members;
        for (int m = 0; m < 7; ++m) {
            cr::MemberBundle b;
            const float ma = static_cast<float>(m) * 2.399963f, mr = std::sqrt(static_cast<float>(m)) * 2.5f;
            b.pos = {herd.home.x + std::cos(ma) * mr, f.ground, herd.home.z + std::sin(ma) * mr};
            b.yaw = ma;
            b.mind.since = b.mind.next_think = 1000 + static_cast<std::uint64_t>(m % 3);
            b.variant = m == 6 ? 1 : 0;
            members.push_back(b);
        }
        (void)cr::spawn_herd(f.w, herd, members);
    }
    f.w.apply_commands();
    cr::update_column_index(f.w);
    std::vector<engine::System> systems;
    for (auto [name, fn] : std::initializer_list<std::pair<const char*, void (*)(engine::World&)>>{
             {"assign_tiers", cr::assign_tiers},
             {"sync_dormant_markers", cr::sync_dormant_markers},
             {"think_budget_system", cr::think_budget_system},
             {"think_system", cr::think_system},
             {"run_motor", cr::run_motor},
             {"herd_upkeep", cr::herd_upkeep},
             {"pack_creature_poses", cr::pack_creature_poses},
             {"update_column_index", cr::update_column_index},
         })
        systems.push_back(engine::System{name, fn, {}});
    TickRun out;
    for (int i = 0; i < ticks; ++i) {
        // The first two players cross the herds at a run, to and fro.
        for (int p = 0; p < 2; ++p) {
            auto* s = f.w.get_mut<game::protocol::PlayerState>(players[static_cast<std::size_t>(p)]);
            const float v = (i / 200) % 2 == 0 ? 4.0f : -4.0f;
            s->vel = {p == 0 ? v : 0.0f, 0.0f, p == 0 ? 0.0f : v};
            s->pos.x += s->vel.x / 64.0f;
            s->pos.z += s->vel.z / 64.0f;
        }
        for (auto& system : systems) {
            f.w.run(system);
            if (system.name == "think_budget_system")
                out.most_thinkers = std::max(out.most_thinkers, f.w.resource<cr::ThinkBudget>().chosen.size());
        }
        out.most_rays = std::max(out.most_rays, f.w.resource<cr::Senses>().rays);
        ++f.w.resource_mut<server::runtime::SimTick>().value;
    }
    f.w.query<const cr::Herd>().each([&](const cr::Herd& h) { out.alarmed += h.alarm_level != cr::NO_THREAT; });
    out.state = creature_state(f.w);
    return out;
}

TEST(CreatureTick, AnyNumberOfWorkersGivesTheSameCreaturesBitForBit) {
    const TickRun serial = run_creature_ticks(0, 600);
    // The run reaches what the workers must keep in order: passes of many thinkers that spend
    // the whole sight walk budget, and herds alarmed by the members that noticed first.
    EXPECT_GE(serial.most_thinkers, 100u);
    EXPECT_EQ(serial.most_rays, cr::SIGHT_WALKS);
    EXPECT_GT(serial.alarmed, 0u);
    for (const std::size_t workers : {1u, 4u, 8u}) {
        const TickRun run = run_creature_ticks(workers, 600);
        EXPECT_EQ(run.state.size(), serial.state.size()) << workers << " workers";
        EXPECT_TRUE(run.state == serial.state) << workers << " workers";
    }
}

TEST(CreatureMotor, ProbesReadLevelGroundStepsDropsWallsAndPits) {
    Fixture f;
    const life::Species& deer = *life::species_at(life::SPECIES_RED_DEER);
    cr::CreatureBody body;
    body.pos = {0.5f, f.ground, 0.5f};
    const std::int32_t g = static_cast<std::int32_t>(f.ground);
    const life::Vec2 east{1, 0};
    // A fresh reader for each probe, since blocks change between them.
    auto probe = [&](const cr::CreatureBody& b, life::Vec2 u, float dist, float weight) {
        cr::Ground reader(f.world());
        return cr::terrain_probe(reader, deer, b, u, dist, weight);
    };
    EXPECT_EQ(probe(body, east, 1, 1.0f), 0.0f);  // level
    (void)f.world().set_block({1, g, 0}, blocks::STONE);                          // one block up
    EXPECT_EQ(probe(body, east, 1, 1.0f), 0.0f);
    (void)f.world().set_block({1, g + 1, 0}, blocks::STONE);  // two up: a wall
    (void)f.world().set_block({1, g + 2, 0}, blocks::STONE);
    EXPECT_EQ(probe(body, east, 1, 1.0f), 1.0f);
    EXPECT_EQ(probe(body, east, 1, 0.7f), 0.7f);
    // A drop of exactly three is walked down; four is not.
    const life::Vec2 west{-1, 0};
    for (std::int32_t y = g - 3; y < g; ++y) (void)f.world().set_block({-1, y, 0}, blocks::AIR);
    EXPECT_EQ(probe(body, west, 1, 1.0f), 0.0f);
    (void)f.world().set_block({-1, g - 4, 0}, blocks::AIR);
    EXPECT_EQ(probe(body, west, 1, 0.5f), 0.5f);
    // Fire in the way closes it: at the feet, or a step up at a deer's head height (a fox passes
    // beneath that); unloaded ground closes it.
    (void)f.world().set_block({0, g, 1}, blocks::FIRE);
    EXPECT_EQ(probe(body, {0, 1}, 1, 0.5f), 1.0f);
    (void)f.world().set_block({0, g, 1}, blocks::STONE);
    (void)f.world().set_block({0, g + 2, 1}, blocks::FIRE);
    EXPECT_EQ(probe(body, {0, 1}, 1, 0.5f), 1.0f);
    {
        cr::Ground reader(f.world());
        EXPECT_EQ(cr::terrain_probe(reader, *life::species_at(life::SPECIES_RED_FOX), body, {0, 1}, 1, 0.5f), 0.0f);
    }
    cr::CreatureBody edge = body;
    edge.pos = {79.5f, f.ground, 0.5f};  // column 2 ends at x = 95
    EXPECT_EQ(probe(edge, east, 17, 0.5f), 1.0f);
}

// The coarse motor sets a creature down a block higher where its box, level with the ground of
// the column ahead, catches a one-block step beside it, as the full motor steps up there.
TEST(CreatureMotor, TheCoarseMotorStepsUpOntoABlockBesideTheColumnAhead) {
    Fixture f;
    const std::int32_t g = static_cast<std::int32_t>(f.ground);
    (void)f.world().set_block({2, g, 0}, blocks::STONE);  // beside column 1, where the deer lands
    const engine::Entity herd = f.herd(4, 1.3f, 0.5f, 1, life::Vec2{1, 0});
    const engine::Entity deer = f.w.children(herd).front();
    f.w.get_mut<cr::Tier>(deer)->value = cr::TierValue::Mid;
    f.w.get_mut<cr::MotorGoal>(deer)->gait = 1;  // half a block a coarse tick: to x = 1.8
    f.ticks(4);
    const cr::CreatureBody& b = *f.w.get<cr::CreatureBody>(deer);
    EXPECT_FLOAT_EQ(b.pos[0], 1.8f);
    EXPECT_FLOAT_EQ(b.pos[2], 0.5f) << "it turned aside";
    EXPECT_EQ(b.pos[1], f.ground + 1.0f);
}

// A coarse creature with nowhere to go stands where it is, facing its point: no fall, rise or
// current moves it, whatever velocity its body last had.
TEST(CreatureMotor, TheCoarseMotorWithoutAWayToGoRunsNoBodyPhysics) {
    Fixture f;
    const engine::Entity herd = f.herd(6, 0.5f, 0.5f, 1, std::nullopt);
    const engine::Entity deer = f.w.children(herd).front();
    f.w.get_mut<cr::Tier>(deer)->value = cr::TierValue::Mid;
    f.w.get_mut<cr::MotorGoal>(deer)->face = cr::Vec3{-9.5f, f.ground, 0.5f};
    auto* body = f.w.get_mut<cr::CreatureBody>(deer);
    body->vel = {0.0f, 4.0f, 0.0f};  // on its way up
    body->grounded = 0;
    const cr::CreatureBody before = *body;
    f.ticks(4);
    const cr::CreatureBody& b = *f.w.get<cr::CreatureBody>(deer);
    EXPECT_EQ(b.pos, before.pos);
    EXPECT_EQ(b.vel, (cr::Vec3{0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(b.grounded, 1);
    EXPECT_NE(b.yaw, before.yaw) << "it did not turn toward its point";
}

// That step is one block above the ground the creature stands on, as for the full motor: where
// the column ahead is a step up already and its box, set on it, catches a block a further step up
// beside it, the coarse motor does not lift it two blocks at once.
TEST(CreatureMotor, TheCoarseMotorNeverLiftsACreatureTwoBlocksInOneMove) {
    Fixture f;
    const std::int32_t g = static_cast<std::int32_t>(f.ground);
    (void)f.world().set_block({1, g, 0}, blocks::STONE);       // the column ahead, a step up
    (void)f.world().set_block({1, g, -1}, blocks::STONE);      // beside it, where the box reaches,
    (void)f.world().set_block({1, g + 1, -1}, blocks::STONE);  // two steps up
    const engine::Entity herd = f.herd(5, 0.6f, 0.25f, 1, life::Vec2{1, 0});
    const engine::Entity deer = f.w.children(herd).front();
    f.w.get_mut<cr::Tier>(deer)->value = cr::TierValue::Mid;
    f.w.get_mut<cr::MotorGoal>(deer)->gait = 1;
    float highest = f.ground;
    for (int t = 0; t < 8; ++t) {
        f.ticks(1);
        highest = std::max(highest, f.w.get<cr::CreatureBody>(deer)->pos[1]);
    }
    EXPECT_LE(highest, f.ground + 1.0f) << "lifted two blocks";
}

TEST(CreatureMotor, ABuriedBodyMovesToTheNearestOpenGroundWithinEightBlocks) {
    Fixture f;
    const life::Species& deer = *life::species_at(life::SPECIES_RED_DEER);
    const std::int32_t g = static_cast<std::int32_t>(f.ground);
    // A stone tower of 5 x 5, too tall to stand on within 8 rows, around (0.5, g, 0.5): the
    // nearest open ground is 3 blocks away.
    auto fill = [&](std::int32_t half) {
        for (std::int32_t z = -half; z <= half; ++z)
            for (std::int32_t x = -half; x <= half; ++x)
                for (std::int32_t y = g; y < g + 12; ++y) (void)f.world().set_block({x, y, z}, blocks::STONE);
    };
    fill(2);
    cr::CreatureBody body;
    body.pos = {0.5f, f.ground, 0.5f};
    body.vel = {1.0f, -2.0f, 0.0f};
    {
        cr::Ground ground(f.world());
        ASSERT_TRUE(cr::relocate_body(ground, deer, body));
    }
    EXPECT_EQ(std::max(std::abs(body.pos[0] - 0.5f), std::abs(body.pos[2] - 0.5f)), 3.0f) << body.pos[0] << " " << body.pos[2];
    EXPECT_EQ(body.pos[1], f.ground);
    EXPECT_EQ(body.vel, (cr::Vec3{0, 0, 0}));
    EXPECT_EQ(body.grounded, 1);
    // Open ground 9 blocks away is too far: the body stays.
    fill(8);
    cr::CreatureBody deep;
    deep.pos = {0.5f, f.ground, 0.5f};
    cr::Ground ground(f.world());
    EXPECT_FALSE(cr::relocate_body(ground, deer, deep));
    EXPECT_EQ(deep.pos, (cr::Vec3{0.5f, f.ground, 0.5f}));
}

// A buried body at the world's edge is moved to open ground within the border, though open
// ground past it lies nearer: clients show no creature there.
TEST(CreatureMotor, ABuriedBodyAtTheWorldBorderMovesToGroundWithinIt) {
    Fixture f(2, 468);  // x 14912 .. 15135: the ground goes on past the border
    const life::Species& deer = *life::species_at(life::SPECIES_RED_DEER);
    const std::int32_t g = static_cast<std::int32_t>(f.ground);
    // Stone up to the border, too tall to stand on: open ground 1 block away past it, 5 within it.
    for (std::int32_t z = -9; z <= 9; ++z)
        for (std::int32_t x = 14995; x < 15000; ++x)
            for (std::int32_t y = g; y < g + 12; ++y) (void)f.world().set_block({x, y, z}, blocks::STONE);
    cr::CreatureBody body;
    body.pos = {14999.5f, f.ground, 0.5f};
    cr::Ground ground(f.world());
    ASSERT_TRUE(cr::relocate_body(ground, deer, body));
    EXPECT_LE(body.pos[0], 15000.0f - deer.half_width);
    EXPECT_EQ(body.pos[0], 14994.5f);
    EXPECT_EQ(body.pos[1], f.ground);
}

TEST(CreatureMotor, CurrentsPushByDirectionAndStrength) {
    const struct {
        std::uint8_t current;
        float factor;
        life::Vec2 push;
    } cases[] = {
        {0x04, 1.0f, {1.0f, 0.0f}},    // strength 4 along direction 0: 1 m/s along +x
        {0x04, 0.5f, {0.5f, 0.0f}},    // a wader gets half
        {0x44, 1.0f, {0.0f, 1.0f}},    // direction 4: 90 degrees
        {0x8F, 1.0f, {-3.75f, 0.0f}},  // direction 8, strength 15
        {0x30, 1.0f, {0.0f, 0.0f}},    // no strength
    };
    for (const auto& c : cases) {
        const life::Vec2 p = cr::current_push(c.current, c.factor);
        EXPECT_NEAR(p.x, c.push.x, 1e-5f) << int{c.current};
        EXPECT_NEAR(p.z, c.push.z, 1e-5f) << int{c.current};
    }
}

// The mask-based reads agree with reading cell by cell: boxes and ground columns across chunk
// borders, over stone, fire and air, and into chunks that are not loaded (which block).
TEST(CreatureMotor, MaskReadsMatchCellReadsAcrossChunkBorders) {
    Fixture f(1);
    const std::int32_t g = static_cast<std::int32_t>(f.ground);
    std::mt19937 rng(9);
    const voxel_core::BlockId kinds[] = {blocks::AIR, blocks::AIR, blocks::STONE, blocks::FIRE};
    for (int i = 0; i < 3000; ++i) {
        const voxel_core::BlockPos p{static_cast<std::int32_t>(rng() % 24) - 12, g - 6 + static_cast<std::int32_t>(rng() % 12),
                                     static_cast<std::int32_t>(rng() % 24) - 12};
        (void)f.world().set_block(p, kinds[rng() % 4]);
    }
    cr::Ground fast(f.world());
    cr::Ground plain(f.world());
    for (int i = 0; i < 4000; ++i) {
        // Around x = 0 and z = 0 (chunk borders) and out to the unloaded chunks past 63.
        const std::int32_t x0 = static_cast<std::int32_t>(rng() % 160) - 80, z0 = static_cast<std::int32_t>(rng() % 160) - 80;
        const std::int32_t y0 = g - 8 + static_cast<std::int32_t>(rng() % 16);
        const std::int32_t x1 = x0 + static_cast<std::int32_t>(rng() % 3), z1 = z0 + static_cast<std::int32_t>(rng() % 3);
        const std::int32_t y1 = y0 + static_cast<std::int32_t>(rng() % 3);
        bool want = false;
        for (std::int32_t y = y0; y <= y1; ++y)
            for (std::int32_t z = z0; z <= z1; ++z)
                for (std::int32_t x = x0; x <= x1; ++x) want = want || plain.solid(x, y, z).value_or(true);
        ASSERT_EQ(fast.box_blocked(x0, x1, y0, y1, z0, z1), want) << x0 << " " << y0 << " " << z0;
        ASSERT_EQ(cr::blocked_at(fast, x0, y0, z0), plain.solid(x0, y0, z0).value_or(true));
        const std::int32_t headroom = static_cast<std::int32_t>(rng() % 3);
        cr::RowVerdict expect;
        for (std::int32_t y = y1; y >= y0 - 4; --y)
            if (const cr::Verdict v = cr::ground_probe(plain, x0, y, z0, headroom); v != cr::NO_PLACE) {
                expect = {v, y};
                break;
            }
        const cr::RowVerdict got = cr::first_ground_verdict(fast, x0, z0, y1, y0 - 4, headroom);
        ASSERT_EQ(got.verdict, expect.verdict) << x0 << " " << y1 << " " << z0;
        if (got.verdict != cr::NO_PLACE) {
            ASSERT_EQ(got.row, expect.row);
        }
    }
}

// Levels the fluid store published for the chunk holding (0, g, 0): `level` in rows g .. g + rows - 1
// of the whole chunk's columns, the byte's high bits set so that only its low 4 bits may count.
void publish_water(server::fluids::FluidSim& fluid, std::int32_t g, std::int32_t rows, std::uint8_t level) {
    const voxel_core::ChunkPos c = voxel_core::chunk_pos_of(voxel_core::BlockPos{0, g, 0});
    auto& levels = fluid.wire.level_memory[c];
    if (!levels) levels = std::make_unique<server::fluids::LevelBytes>();
    levels->fill(0);
    for (std::int32_t y = g; y < g + rows; ++y)
        for (std::int32_t z = 0; z < 32; ++z)
            for (std::int32_t x = 0; x < 32; ++x)
                (*levels)[voxel_core::cell_index(voxel_core::local_pos_of(voxel_core::BlockPos{x, y, z}))] =
                    static_cast<std::uint8_t>(0x30 | level);
}

TEST(CreatureMotor, WaterIsTheFluidStoresLevelsWhereItHoldsTheChunk) {
    Fixture f;
    const life::Species& deer = *life::species_at(life::SPECIES_RED_DEER);
    const std::int32_t g = static_cast<std::int32_t>(f.ground);
    server::fluids::FluidSim fluid;
    publish_water(fluid, g, 2, 7);
    {
        cr::Ground ground(f.world(), &fluid);
        EXPECT_EQ(ground.cell_water(3, g, 3).level, 7);
        EXPECT_EQ(ground.cell_water(3, g + 2, 3).level, 0);
        EXPECT_EQ(ground.cell_water(-3, g, 3).level, 0);  // a chunk the store does not hold: no generated water here
        // The standing test sees the shallow water; without the store the same ground is dry.
        EXPECT_EQ(cr::first_ground_verdict(ground, 3, 3, g + 1, g - 3, 2).verdict, cr::WET);
        cr::Ground dry(f.world());
        EXPECT_EQ(cr::first_ground_verdict(dry, 3, 3, g + 1, g - 3, 2).verdict, cr::DRY);
    }
    // Swimming starts at level 8 at the chest, keeps down to 4 and stops at 3.
    const struct {
        std::uint8_t level;
        std::uint8_t was, is;
    } cases[] = {{7, 0, 0}, {8, 0, 1}, {4, 1, 1}, {3, 1, 0}, {15, 1, 1}};
    for (const auto& c : cases) {
        publish_water(fluid, g, 3, c.level);
        cr::Ground ground(f.world(), &fluid);
        cr::CreatureBody body;
        body.pos = {4.5f, f.ground, 4.5f};
        body.grounded = 1;
        body.swimming = c.was;
        cr::body_step(ground, deer, body, 0.0f, 0.0f);
        EXPECT_EQ(body.swimming, c.is) << int{c.level} << " " << int{c.was};
    }
    // The currents the store published there carry a swimmer as generated water's do: strength 4
    // along +x is 1 m/s, 1/64 block a tick; a dry cell has none.
    publish_water(fluid, g, 3, 15);
    fluid.wire.currents.records[voxel_core::chunk_pos_of(voxel_core::BlockPos{0, g, 0})].sent.fill(0x04);
    cr::Ground ground(f.world(), &fluid);
    EXPECT_EQ(ground.cell_water(3, g, 3).current, 0x04);
    EXPECT_EQ(ground.cell_water(3, g + 3, 3).current, 0);
    cr::CreatureBody swimmer;
    swimmer.pos = {4.5f, f.ground, 4.5f};
    swimmer.swimming = 1;
    cr::body_step(ground, deer, swimmer, 0.0f, 0.0f);
    ASSERT_EQ(swimmer.swimming, 1);
    EXPECT_NEAR(swimmer.pos[0], 4.5f + 1.0f / 64.0f, 1e-5f);
    EXPECT_FLOAT_EQ(swimmer.pos[2], 4.5f);
}

// A herd stored while it waded comes back on dry ground beside the water, each member on a
// spot of its own: the place search takes a dry cell, and members whose own columns are wet
// must not all be put down on that one cell.
TEST(CreatureResidency, AHerdStoredWadingComesBackOnDryGroundOneMemberASpot) {
    Fixture f;
    const std::int32_t g = static_cast<std::int32_t>(f.ground);
    f.w.insert_resource(server::fluids::FluidSim{});
    publish_water(f.w.resource_mut<server::fluids::FluidSim>(), g, 2, 3);  // ankle-deep over chunk (0, 0)
    f.with_residency();
    const std::uint64_t now = f.w.resource<server::runtime::SimTick>().value;
    for (const std::size_t size : {std::size_t{2}, std::size_t{7}, std::size_t{9}}) {
        const std::uint64_t id = 70 + size;
        life::LiveHerd herd{id, life::SPECIES_RED_DEER, 6.0f, 6.0f};
        std::vector<life::LiveMember> members;
        for (std::size_t i = 0; i < size; ++i)
            members.push_back(life::LiveMember{static_cast<std::uint8_t>(i), 0, 3.5f + static_cast<float>(i % 3) * 2.0f,
                                               f.ground, 3.5f + static_cast<float>(i / 3) * 2.0f});
        (void)cr::store_herd_record(f.w.resource_mut<cr::HerdRecords>(), life::herd_record_of(herd, members, now));
        ASSERT_TRUE(cr::offer(f.w, life::creature_region_at(5.5f, 5.5f), cr::WorkItem{cr::WorkKind::Materialise, std::nullopt, engine::Entity::none(), id,
                                                5.5f, f.ground, 5.5f}));
        cr::materialise_herds(f.w);
        f.w.apply_commands();
        std::vector<cr::Vec3> at;
        f.w.query<const cr::Creature, const cr::CreatureBody>().each([&](const cr::Creature& c, const cr::CreatureBody& b) {
            if (c.herd == id) at.push_back(b.pos);
        });
        ASSERT_EQ(at.size(), size);
        cr::Ground ground(f.world(), f.w.get_resource<server::fluids::FluidSim>());
        for (std::size_t i = 0; i < at.size(); ++i) {
            const auto x = cr::block_of(at[i][0]), y = cr::block_of(at[i][1]), z = cr::block_of(at[i][2]);
            EXPECT_EQ(cr::ground_probe(ground, x, y, z, 2), cr::DRY) << size << " members, member " << i;
            EXPECT_LE(life::length_of(at[i][0] - 6.0f, at[i][2] - 6.0f), 192.0f);
            for (std::size_t j = 0; j < i; ++j)
                EXPECT_GT(life::length_of(at[i][0] - at[j][0], at[i][2] - at[j][2]), 0.5f)
                    << size << " members: " << i << " and " << j << " at " << at[i][0] << ", " << at[i][2];
        }
    }
}

// One update of residency: the regions to look at, the offers, the pass, the command flush.
void residency_update(Fixture& f) {
    cr::collect_touched_regions(f.w);
    cr::schedule_residency_work(f.w);
    cr::materialise_herds(f.w);
    f.w.apply_commands();
}

std::size_t members_of(engine::World& w, std::uint64_t id) {
    std::size_t n = 0;
    w.query<const cr::Creature>().each([&](const cr::Creature& c) { n += c.herd == id ? 1 : 0; });
    return n;
}

// A herd stored where it cannot be set down at once (its centroid over water, its ground not
// loaded when the player comes back, its flight taken it beyond its home range) stays stored,
// neither lost nor given up, while nothing changes around it, and comes back whole once a column
// of its neighbourhood is stamped and the hindrance has gone (the water drained, the chunks
// loaded, a minute's drift home); a herd stored mid-flight with members 120 blocks apart comes
// back whole at the first offer.
TEST(CreatureResidency, AStoredHerdThatCannotBePlacedWaitsStoredAndComesBackWhole) {
    enum class Hindrance { None, Water, Unloaded, BeyondHome };
    const struct {
        const char* name;
        Hindrance hindrance;
        float spread;  // the members' spacing along x
        float home_dx;
    } cases[] = {
        {"flight 120 blocks wide", Hindrance::None, 20.0f, 0.0f},
        {"centroid over water", Hindrance::Water, 3.0f, 0.0f},
        {"ground unloaded on return", Hindrance::Unloaded, 3.0f, 0.0f},
        {"beyond the home range", Hindrance::BeyondHome, 20.0f, 250.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(4);
        const std::int32_t g = static_cast<std::int32_t>(f.ground);
        f.w.insert_resource(server::fluids::FluidSim{});
        f.with_residency();
        const std::vector<voxel_core::ChunkPos> wet = [&] {
            std::vector<voxel_core::ChunkPos> out;
            for (std::int32_t cz = -1; cz <= 1; ++cz)
                for (std::int32_t cx = -1; cx <= 1; ++cx)
                    for (std::int32_t cy = voxel_core::chunk_coord_of(g - 1); cy <= voxel_core::chunk_coord_of(g + 2); ++cy)
                        out.push_back({cx, cy, cz});
            return out;
        }();
        if (c.hindrance == Hindrance::Water) {
            auto& fluid = f.w.resource_mut<server::fluids::FluidSim>();
            for (const auto& p : wet) {
                auto& levels = fluid.wire.level_memory[p];
                levels = std::make_unique<server::fluids::LevelBytes>();
                levels->fill(0);
                for (std::int32_t y = g; y < g + 2; ++y)
                    if (voxel_core::chunk_coord_of(y) == p.y)
                        for (std::int32_t z = 0; z < 32; ++z)
                            for (std::int32_t x = 0; x < 32; ++x)
                                (*levels)[voxel_core::cell_index(
                                    voxel_core::local_pos_of(voxel_core::BlockPos{x, y, z}))] = 0x33;
            }
        }
        std::vector<voxel_core::ChunkPos> away;
        if (c.hindrance == Hindrance::Unloaded)
            for (std::int32_t cz = -1; cz <= 1; ++cz)
                for (std::int32_t cx = -1; cx <= 1; ++cx)
                    for (std::int32_t cy = voxel_core::MIN_CHUNK_Y; cy <= voxel_core::MAX_CHUNK_Y; ++cy) {
                        away.push_back({cx, cy, cz});
                        f.world().release_chunk({cx, cy, cz});
                    }

        const std::uint64_t id = 90, stored_at = f.w.resource<server::runtime::SimTick>().value;
        life::LiveHerd herd{id, life::SPECIES_RED_DEER, 16.0f + c.home_dx, 16.0f};
        std::vector<life::LiveMember> members;
        for (std::uint8_t i = 0; i < 7; ++i)
            members.push_back(life::LiveMember{i, 0, 16.0f + (static_cast<float>(i) - 3.0f) * c.spread, f.ground,
                                               16.0f + static_cast<float>(i % 2)});
        (void)cr::store_herd_record(f.w.resource_mut<cr::HerdRecords>(), life::herd_record_of(herd, members, stored_at));

        for (int u = 0; u < 4; ++u) residency_update(f);
        if (c.hindrance == Hindrance::None) {
            EXPECT_EQ(members_of(f.w, id), 7u);
            EXPECT_FALSE(f.w.resource<cr::HerdRecords>().records.contains(id));
            continue;
        }
        // Waiting: stored as it was, not given up, nothing queued; a failed placement is
        // remembered, a refused offer is not.
        EXPECT_EQ(f.w.resource<cr::Residency>().failed.contains(id), c.hindrance != Hindrance::Unloaded);
        EXPECT_EQ(members_of(f.w, id), 0u);
        ASSERT_TRUE(f.w.resource<cr::HerdRecords>().records.contains(id));
        EXPECT_FALSE(f.w.resource<cr::HerdRecords>().records.at(id).tombstone());
        EXPECT_FALSE(f.w.resource<cr::HerdBook>().tombstones.contains(id));
        EXPECT_TRUE(f.w.resource<cr::Residency>().queue.empty());

        // The hindrance goes; a minute and a half passes; a column of the neighbourhood is stamped.
        if (c.hindrance == Hindrance::Water) f.w.resource_mut<server::fluids::FluidSim>().wire.level_memory.clear();
        for (const auto& p : away) {
            server::world::ChunkLoad load;
            load.chunk = std::make_shared<voxel_core::Chunk>(voxel_core::worldgen::generate_chunk(7, FLAT, p));
            f.world().insert_chunk(p, std::move(load), 1);
        }
        f.w.resource_mut<server::runtime::SimTick>().value += 90 * 64;
        (void)f.world().column_cache_slot(0, 0);
        for (int u = 0; u < 4; ++u) residency_update(f);
        EXPECT_EQ(members_of(f.w, id), 7u);
        EXPECT_FALSE(f.w.resource<cr::HerdRecords>().records.contains(id));
    }
}

// A herd stored two minutes ago just west of a region border has drifted east across it; offered
// while its ground is paused, it must come back once the levels change, though no chunk is loaded
// or stamped meanwhile: the region examined again is the one that lists its record.
TEST(CreatureResidency, ADriftedHerdMetPausedComesBackWhenTheLevelsChange) {
    Fixture f(3);
    f.with_residency();
    server::world::SimLevels levels;
    levels.enabled = true;
    levels.distance = 2;
    levels.columns = {{40, 40}};
    levels.transitions = 1;
    f.w.insert_resource(std::move(levels));

    const std::uint64_t id = 91, now = f.w.resource<server::runtime::SimTick>().value;
    life::LiveHerd herd{id, life::SPECIES_RED_DEER, 172.0f, 16.0f};
    std::vector<life::LiveMember> members;
    for (std::uint8_t i = 0; i < 7; ++i)
        members.push_back(life::LiveMember{i, 0, -2.0f + static_cast<float>(i % 3) - 1.0f, f.ground,
                                           16.0f + static_cast<float>(i / 3)});
    f.w.resource_mut<server::runtime::SimTick>().value += 120 * 64;
    const auto record = life::herd_record_of(herd, members, now);
    const auto drift = life::dormant_drift(*life::species_at(life::SPECIES_RED_DEER), id, 172.0f, 16.0f,
                                           static_cast<float>(record.centre_x) / 32.0f,
                                           static_cast<float>(record.centre_z) / 32.0f, now,
                                           f.w.resource<server::runtime::SimTick>().value, f.world().seed, 0.0f);
    ASSERT_NE(drift.schedule, 255);
    ASSERT_NE(life::creature_region_at(drift.x, drift.z), life::creature_region_at(-2.0f, 16.0f));
    (void)cr::store_herd_record(f.w.resource_mut<cr::HerdRecords>(), record);

    for (int u = 0; u < 3; ++u) residency_update(f);
    ASSERT_EQ(members_of(f.w, id), 0u) << "offered while paused";

    auto& moved = f.w.resource_mut<server::world::SimLevels>();
    moved.columns = {{0, 0}};
    ++moved.transitions;
    for (int u = 0; u < 3; ++u) residency_update(f);
    EXPECT_EQ(members_of(f.w, id), 7u);
    EXPECT_FALSE(f.w.resource<cr::HerdRecords>().records.contains(id));
}

// One run of the creature store on a world folder, opened with the level record's creature
// section at simulation tick `start`: `visit` reads the region files as a player coming near
// would, `stop` runs on some ticks and saves as the server stops, giving the section it kept.
struct StoreRun {
    Fixture f{3};
    StoreRun(const std::filesystem::path& folder, std::optional<server::persistence::LevelCreatures> creatures,
             std::uint64_t start) {
        f.with_residency();
        f.w.resource_mut<server::runtime::SimTick>().value = start;
        server::persistence::LevelPersistence level;
        level.folder = folder;
        level.creatures = creatures;
        f.w.insert_resource(std::move(level));
        f.w.add_messages<server::runtime::ShutdownRequested>();
        f.w.add_messages<engine::AppExit>();
        cr::open_creature_store(f.w);
    }
    void visit() {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        do {
            cr::creature_region_reads(f.w);
        } while (!f.w.resource<cr::CreatureStore>().unread.empty() && std::chrono::steady_clock::now() < limit);
        ASSERT_TRUE(f.w.resource<cr::CreatureStore>().unread.empty());
    }
    server::persistence::LevelCreatures stop(std::uint64_t ticks) {
        f.w.resource_mut<server::runtime::SimTick>().value += ticks;
        f.w.send(server::runtime::ShutdownRequested{});
        cr::creature_shutdown_save(f.w);
        cr::creature_final_save(f.w);
        EXPECT_TRUE(f.w.read<engine::AppExit>().empty());
        return f.w.resource<server::persistence::LevelPersistence>().creatures.value_or(server::persistence::LevelCreatures{});
    }
};

// A herd stored far from every player is away for all the game time of every run until it is met
// again, whether a run reads its file or never goes near it, though each run's simulation tick
// starts again at 0: what its file and the level record say, and how it comes back, count it all.
TEST(CreatureStore, AStoredHerdsTimeAwayCountsAcrossRestartsAndRunsThatNeverReadIt) {
    const server::persistence::testing::TempFolder folder;
    const std::uint64_t id = 92;
    const auto away_on_disk = [&](const server::persistence::LevelCreatures& level) -> std::int64_t {
        const auto read = cr::read_creature_region(folder / "creatures" / "c.0.0.bin");
        EXPECT_EQ(read.kind, cr::RegionRead::Kind::Loaded);
        if (read.records.size() != 1) return -1;
        return static_cast<std::int64_t>(level.tick) - static_cast<std::int64_t>(read.records[0].last_tick);
    };
    // Stored at tick 1000 of the first run, which stops 6000 ticks later.
    std::optional<server::persistence::LevelCreatures> level;
    {
        StoreRun run(folder.path(), level, 1000);
        const life::LiveHerd herd{id, life::SPECIES_RED_DEER, 16.0f, 16.0f};
        std::vector<life::LiveMember> members;
        for (std::uint8_t i = 0; i < 5; ++i)
            members.push_back(life::LiveMember{i, 0, 16.0f + static_cast<float>(i), run.f.ground, 16.0f});
        (void)cr::store_herd_record(run.f.w.resource_mut<cr::HerdRecords>(),
                                    life::herd_record_of(herd, members, cr::record_now(run.f.w)));
        level = run.stop(6000);
    }
    EXPECT_EQ(away_on_disk(*level), 6000);
    // A run of 3000 ticks that never comes near it.
    {
        StoreRun run(folder.path(), level, 0);
        level = run.stop(3000);
    }
    EXPECT_EQ(away_on_disk(*level), 9000);
    // A run that reads its file and stops 500 ticks later, the herd still away.
    {
        StoreRun run(folder.path(), level, 0);
        run.visit();
        ASSERT_TRUE(run.f.w.resource<cr::HerdRecords>().records.contains(id));
        level = run.stop(500);
    }
    EXPECT_EQ(away_on_disk(*level), 9500);
    // Met again 140 s of game time after it was stored: it comes back aged by that time, at its
    // drifted spot rather than where it was stored.
    StoreRun run(folder.path(), level, 0);
    run.visit();
    for (int u = 0; u < 4; ++u) residency_update(run.f);
    ASSERT_EQ(members_of(run.f.w, id), 5u);
    run.f.w.query<const cr::Herd>().each([&](const cr::Herd& h) {
        if (h.id == id) {
            EXPECT_GT(std::hypot(h.centre[0] - 18.0f, h.centre[2] - 16.0f), 1.0f);
        }
    });
    const life::Species& deer = *life::species_at(life::SPECIES_RED_DEER);
    const auto hunger = static_cast<std::uint8_t>(std::round(9500.0f / 64.0f / 60.0f * deer.hunger_rise * 255.0f));
    ASSERT_GT(hunger, 0);
    run.f.w.query<const cr::Creature, const cr::Mind>().each(
        [&](const cr::Creature& c, const cr::Mind& m) { EXPECT_EQ(m.hunger, hunger) << int{c.index}; });
    EXPECT_FALSE(run.f.w.resource<cr::HerdRecords>().records.contains(id));
}

// A creature folder that cannot be listed at open (a descriptor limit, a folder that may be
// entered but not read) names no file as unread; a save then merges with every file it writes
// over, so the herds stored there are kept rather than replaced by this run's.
TEST(CreatureStore, AFolderThatCouldNotBeListedIsMergedIntoNotWrittenOver) {
    const server::persistence::testing::TempFolder folder;
    const auto herd_at = [](std::uint64_t id, float x) {
        const life::LiveHerd herd{id, life::SPECIES_RED_DEER, x, 16.0f};
        const std::vector<life::LiveMember> members{life::LiveMember{0, 0, x, 70.0f, 16.0f}};
        return life::herd_record_of(herd, members, 10);
    };
    const auto stored = herd_at(92, 16.0f);
    ASSERT_FALSE(cr::write_creature_region(folder / "creatures",
                                           cr::WriteJob{life::file_region_of(stored), {stored}, 0, false}, false)
                     .failed);
    StoreRun run(folder.path(), std::nullopt, 0);
    // As the open leaves it when the listing fails.
    auto& store = run.f.w.resource_mut<cr::CreatureStore>();
    store.unread.clear();
    store.unlisted = true;
    (void)cr::store_herd_record(run.f.w.resource_mut<cr::HerdRecords>(), herd_at(93, 40.0f));
    (void)run.stop(100);
    const auto read = cr::read_creature_region(folder / "creatures" / "c.0.0.bin");
    ASSERT_EQ(read.kind, cr::RegionRead::Kind::Loaded);
    std::vector<std::uint64_t> ids;
    for (const auto& r : read.records) ids.push_back(r.id);
    std::ranges::sort(ids);
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{92, 93}));
}

// A herd removed for good (cleared by a developer, or given up) stays removed across any number
// of runs: a run that reads its tombstone from the region file keeps it, so the saves that
// rewrite the file for the region's other herds write the tombstone again.
TEST(CreatureStore, ATombstoneReadFromItsFileIsWrittenBackWithTheRegion) {
    const server::persistence::testing::TempFolder folder;
    const life::LiveHerd herd{92, life::SPECIES_RED_DEER, 16.0f, 16.0f};
    const std::vector<life::LiveMember> members{life::LiveMember{0, 0, 16.0f, 70.0f, 16.0f}};
    const std::vector<life::HerdRecord> stored{life::herd_record_of(herd, members, 10),
                                               life::tombstone_record(93, life::SPECIES_RED_DEER, 40, 16, 10)};
    ASSERT_FALSE(cr::write_creature_region(folder / "creatures", cr::WriteJob{life::FileRegion{0, 0}, stored, 0, false}, false)
                     .failed);
    std::optional<server::persistence::LevelCreatures> level;
    for (int run_no = 0; run_no < 2; ++run_no) {
        SCOPED_TRACE(run_no);
        StoreRun run(folder.path(), level, 0);
        run.visit();
        EXPECT_TRUE(run.f.w.resource<cr::HerdBook>().tombstones.contains(93));
        EXPECT_TRUE(run.f.w.resource<cr::HerdRecords>().records.contains(92));
        level = run.stop(5000);
        const auto read = cr::read_creature_region(folder / "creatures" / "c.0.0.bin");
        ASSERT_EQ(read.kind, cr::RegionRead::Kind::Loaded);
        std::vector<std::pair<std::uint64_t, bool>> ids;
        for (const auto& r : read.records) ids.emplace_back(r.id, r.tombstone());
        EXPECT_EQ(ids, (std::vector<std::pair<std::uint64_t, bool>>{{92, false}, {93, true}}));
    }
}

// A creature folder kept on another drive by a link, the drive not mounted: the failed write
// names the link, not "File exists", and makes nothing where it leads.
TEST(CreatureStore, AFolderLinkedToNothingIsNamedWhenAWriteFails) {
    const server::persistence::testing::TempFolder folder;
    std::filesystem::create_symlink("unmounted", folder / "creatures");
    const life::LiveHerd herd{7, life::SPECIES_RED_DEER, 16.0f, 16.0f};
    const std::vector<life::LiveMember> members{life::LiveMember{0, 0, 16.0f, 70.0f, 16.0f}};
    const auto record = life::herd_record_of(herd, members, 10);
    const auto written =
        cr::write_creature_region(folder / "creatures", cr::WriteJob{life::file_region_of(record), {record}, 0, false}, false);
    ASSERT_TRUE(written.failed);
    const std::string link = (folder / "creatures").string();
    EXPECT_EQ(written.error, link + ": " + link + " is a link to unmounted, which does not exist");
    EXPECT_FALSE(std::filesystem::exists(folder / "unmounted"));
}

// A world whose level.json lags its creature files (a stop whose chunk regions failed writes no
// level.json, or has none yet): the id counter passes every counted id of the files at open, so
// a herd spawned before a file is read never takes a saved herd's id.
TEST(CreatureStore, TheIdCounterPassesTheCountedIdsOfUnreadFiles) {
    const struct {
        const char* name;
        std::optional<server::persistence::LevelCreatures> level;
    } cases[] = {
        {"level.json behind the files", server::persistence::LevelCreatures{1, 2, 0}},
        {"no creature section", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const server::persistence::testing::TempFolder folder;
        const life::LiveHerd herd{0x8000000000000005ULL, life::SPECIES_RED_FOX, 300.0f, 40.0f};
        const std::vector<life::LiveMember> members{life::LiveMember{0, 0, 300.0f, 70.0f, 40.0f}};
        const auto record = life::herd_record_of(herd, members, 10);
        ASSERT_FALSE(cr::write_creature_region(folder / "creatures",
                                               cr::WriteJob{life::file_region_of(record), {record}, 0, false}, false)
                         .failed);
        StoreRun run(folder.path(), c.level, 0);
        EXPECT_EQ(run.f.w.resource<cr::CreatureStore>().unread.size(), 1u);
        EXPECT_EQ(run.f.w.resource<cr::HerdBook>().next_id, 6u);
    }
}

// A name that spells a region another way ("c.01.0.bin", a copy made by hand) stands for the
// region's own file, as the reads take it: the digest taken at open hashes that file, not the stray
// copy, and a name of two signs names no region.
TEST(CreatureStore, TheDigestAtOpenHashesTheFileOfEachRegionListed) {
    const server::persistence::testing::TempFolder folder;
    const auto record = [](std::uint64_t id, float x) {
        return life::herd_record_of(life::LiveHerd{id, life::SPECIES_RED_FOX, x, 40.0f},
                                    {life::LiveMember{0, 0, x, 70.0f, 40.0f}}, 10);
    };
    const auto own = record(0x8000000000000005ULL, 300.0f), stray = record(0x8000000000000032ULL, 310.0f);
    const auto file = [&](const char* name, const life::HerdRecord& r) {
        const auto bytes = life::write_herds({r});
        std::ofstream(folder / "creatures" / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    std::filesystem::create_directories(folder / "creatures");
    file("c.1.0.bin", own);
    file("c.01.0.bin", stray);
    file("c.+-2.0.bin", stray);
    StoreRun run(folder.path(), std::nullopt, 0);
    const auto& store = run.f.w.resource<cr::CreatureStore>();
    EXPECT_EQ(store.unread, (std::set<life::FileRegion>{{1, 0}}));
    // As the records hash of the run that wrote c.1.0.bin alone: the region once.
    EXPECT_EQ(store.disk_digest, life::digest_regions({{{1, 0}, cr::region_digest({own})}}));
}

// The report's digest of the files on disk is a digest only of what the open listed: a world
// without a creature folder has none of them, but a folder that could not be listed (here a
// file stands in its place) was never read, and its digest is unknown, not that of no file.
TEST(CreatureStore, TheDiskDigestIsNullWhenTheFolderCouldNotBeListed) {
    const struct {
        const char* name;
        bool file_in_place;
        const char* disk_hash;  // null: none
    } cases[] = {
        {"no creature folder", false, "0000000000000000"},
        {"a file where the folder goes", true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const server::persistence::testing::TempFolder folder;
        if (c.file_in_place) std::ofstream(folder / "creatures") << "not a folder";
        StoreRun run(folder.path(), std::nullopt, 0);
        const auto report = cr::creature_metrics(run.f.w);
        const auto* hash = report.find("disk_hash");
        ASSERT_NE(hash, nullptr);
        if (c.disk_hash == nullptr) {
            EXPECT_TRUE(hash->is_null()) << (hash->as_string() ? *hash->as_string() : "not text");
        } else {
            ASSERT_NE(hash->as_string(), nullptr);
            EXPECT_EQ(*hash->as_string(), c.disk_hash);
        }
    }
}

// Reads the region files that the store starts for the terrain in use and waits for each to end.
void read_started_regions(StoreRun& run) {
    cr::creature_region_reads(run.f.w);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!run.f.w.resource<cr::CreatureStore>().reads.empty() && std::chrono::steady_clock::now() < limit)
        cr::creature_region_reads(run.f.w);
    ASSERT_TRUE(run.f.w.resource<cr::CreatureStore>().reads.empty());
}

// The members of herd `id` in the world once the started reads have ended, none left unread,
// and the residency has had its updates to bring what they offered.
std::size_t members_once_read(StoreRun& run, std::uint64_t id) {
    read_started_regions(run);
    EXPECT_TRUE(run.f.w.resource<cr::CreatureStore>().unread.empty());
    for (int u = 0; u < 4; ++u) residency_update(run.f);
    return members_of(run.f.w, id);
}

// A herd's file is chosen by its home, but it may have wandered up to its home range from there,
// into the next region: terrain in use reads the files of the regions around its own, so a herd
// homed across the border comes back where it was while its home region's ground lies unused.
TEST(CreatureStore, TerrainInUseReadsTheFilesOfTheRegionsAroundItsOwn) {
    const server::persistence::testing::TempFolder folder;
    const float ground = Fixture(0).ground;
    const std::uint64_t id = 0x8000000000000003ULL;
    // Home in region (1, 0), whose columns (8 and on) are not in use; the herd stands at x 88..92.
    const life::LiveHerd herd{id, life::SPECIES_RED_DEER, 260.0f, 16.0f};
    std::vector<life::LiveMember> members;
    for (std::uint8_t i = 0; i < 3; ++i)
        members.push_back(life::LiveMember{i, 0, 88.0f + 2.0f * static_cast<float>(i), ground, 16.0f});
    const auto record = life::herd_record_of(herd, members, 0);
    ASSERT_EQ(life::file_region_of(record), (life::FileRegion{1, 0}));
    ASSERT_FALSE(cr::write_creature_region(folder / "creatures", cr::WriteJob{life::FileRegion{1, 0}, {record}, 0, false}, false)
                     .failed);
    StoreRun run(folder.path(), server::persistence::LevelCreatures{1, 4, 0}, 0);
    ASSERT_EQ(run.f.w.resource<cr::CreatureStore>().unread.size(), 1u);
    EXPECT_EQ(members_once_read(run, id), 3u);
}

// The seeded herds of a region's cells wait while its file is unread, lest a stored herd come
// back twice; once the file is read (or found damaged and set aside, its herds to re-seed) the
// cells are offered again, though no column of them is used anew and no record lies in them.
TEST(CreatureStore, SeededHerdsWaitingForTheirRegionsFileComeOnceItIsRead) {
    const struct {
        const char* name;
        bool damaged;
    } cases[] = {{"a file whose herds stand elsewhere", false}, {"a damaged file", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const server::persistence::testing::TempFolder folder;
        if (c.damaged) {
            std::filesystem::create_directories(folder / "creatures");
            std::ofstream(folder / "creatures" / "c.0.0.bin", std::ios::binary) << "TZCR broken";
        } else {
            // A herd of region (0, 0) standing in cell (1, 0), away from the ground in use.
            const life::LiveHerd herd{0x8000000000000001ULL, life::SPECIES_RED_DEER, 200.0f, 16.0f};
            const std::vector<life::LiveMember> members{life::LiveMember{0, 0, 200.0f, 70.0f, 16.0f}};
            ASSERT_FALSE(cr::write_creature_region(folder / "creatures",
                                                   cr::WriteJob{life::FileRegion{0, 0}, {life::herd_record_of(herd, members, 0)}, 0, false},
                                                   false)
                             .failed);
        }
        StoreRun run(folder.path(), server::persistence::LevelCreatures{1, 2, 0}, 0);
        run.f.w.insert_resource(server::Rules{true, true});
        // The candidates of cell (0, 0) are ready before the file is read.
        const std::uint64_t id = 0x1234;
        life::SpawnCandidate cand;
        cand.id = id;
        cand.x = 20.5f;
        cand.y = run.f.ground;
        cand.z = 20.5f;
        cand.species = life::SPECIES_RED_DEER;
        cand.count = 3;
        for (std::uint8_t i = 0; i < 3; ++i) cand.members[i].dx = 2.0f * static_cast<float>(i);
        run.f.w.resource_mut<cr::SpawnCells>().cells[life::SpawnCell{0, 0}] =
            cr::SpawnCells::Entry{1, std::vector<life::SpawnCandidate>{cand}};
        residency_update(run.f);
        EXPECT_EQ(members_of(run.f.w, id), 0u);
        EXPECT_EQ(members_once_read(run, id), 3u);
    }
}

TEST(CreatureMotor, SlowFallSettlesTowardItsTarget) {
    const struct {
        float v, speed;
        std::int8_t k;
        float out;
    } cases[] = {
        {1.0f, 0.0f, 0, 0.5f},            // rising: plain gravity
        {0.0f, 0.0f, 0, -0.09375f},       // eases down toward -9
        {-9.05f, 0.0f, 0, -9.0f},         // below the target: rises to it
        {-5.0f, 9.0f, 0, -4.8125f},       // at 9 m/s across the target is -3
        {-5.0f, 20.0f, 1, -5.09375f},     // k > 0: the target is -6
        {-1.0f, 9.0f, -1, -1.09375f},     // k < 0: the target is -2
        {-2.0f, 4.5f, 0, -2.09375f},      // half speed: -(9 - 6/4) = -7.5
    };
    for (const auto& c : cases) EXPECT_FLOAT_EQ(cr::settle_vertical_speed(c.v, c.speed, c.k), c.out) << c.v << " " << c.speed;
    // A slow-fall body in the air falls by the settle, another by gravity.
    Fixture f;
    const life::Species& deer = *life::species_at(life::SPECIES_RED_DEER);
    cr::Ground ground(f.world());
    cr::CreatureBody slow, plain;
    slow.pos = plain.pos = {0.5f, f.ground + 10.0f, 0.5f};
    slow.motor_flags = cr::SLOW_FALL;
    cr::body_step(ground, deer, slow, 0.0f, 0.0f);
    cr::body_step(ground, deer, plain, 0.0f, 0.0f);
    EXPECT_EQ(slow.vel[1], -0.09375f);
    EXPECT_EQ(plain.vel[1], -0.5f);
    EXPECT_EQ(slow.grounded, 0);
}

TEST(CreatureMotor, AFloatingBodyRisesToTheSurfaceAndHoldsThereUntilTheWaterGoes) {
    Fixture f;
    const life::Species& deer = *life::species_at(life::SPECIES_RED_DEER);
    const std::int32_t g = static_cast<std::int32_t>(f.ground);
    server::fluids::FluidSim fluid;
    publish_water(fluid, g, 2, 15);  // the surface row g + 1 is one block above the feet
    cr::CreatureBody body;
    body.pos = {4.5f, f.ground, 4.5f};
    body.grounded = 1;
    body.floating = 1;
    const float target = static_cast<float>(g + 1) + 15.0f / 15.0f - 0.2f;
    for (int t = 1; t <= 80; ++t) {
        cr::Ground ground(f.world(), &fluid);
        const float before = body.pos[1];
        cr::body_step(ground, deer, body, 0.0f, 0.0f);
        ASSERT_EQ(body.floating, 1) << t;
        EXPECT_EQ(body.grounded, 0);
        EXPECT_EQ(body.vel[1], 0.0f);
        if (target - before > 1.0f / 32.0f) {
            EXPECT_EQ(body.pos[1], before + 1.0f / 32.0f) << t;
        }
    }
    EXPECT_EQ(body.pos[1], target);
    // Steering moves it at 4 m/s along the wish, whatever the speed asked, within the water.
    {
        cr::Ground ground(f.world(), &fluid);
        cr::body_step(ground, deer, body, 0.5f, 0.0f);
    }
    EXPECT_FLOAT_EQ(body.pos[0], 4.5f + 4.0f / 64.0f);
    EXPECT_EQ(body.vel[0], 0.5f);
    // It does not swim out of the water: the chunk's water ends at x = 32.
    for (int t = 0; t < 640; ++t) {
        cr::Ground ground(f.world(), &fluid);
        cr::body_step(ground, deer, body, 1.0f, 0.0f);
    }
    EXPECT_LE(body.pos[0] + deer.half_width, 32.0f);
    EXPECT_GT(body.pos[0], 30.0f);
    // The water gone, it stops floating and falls back to the ground.
    publish_water(fluid, g, 0, 0);
    for (int t = 0; t < 64; ++t) {
        cr::Ground ground(f.world(), &fluid);
        cr::body_step(ground, deer, body, 0.0f, 0.0f);
    }
    EXPECT_EQ(body.floating, 0);
    EXPECT_EQ(body.pos[1], f.ground);
    EXPECT_EQ(body.grounded, 1);
}

TEST(CreatureMotor, AFarHerdMovesAsOneBlockTowardItsWaypointWithinItsHome) {
    const struct {
        life::Vec2 centre;
        std::optional<life::Vec2> waypoint;
        std::uint16_t kind;
        life::Vec2 moved;
    } cases[] = {
        {{0, 0}, life::Vec2{10, 0}, 0, {0.3f, 0}},           // one 0.3 step toward it
        {{0, 0}, life::Vec2{0.2f, 0.1f}, 0, {0.2f, 0.1f}},   // within 0.3: onto it
        {{191.9f, 0}, life::Vec2{300, 0}, 0, {0.1f, 0}},     // deer home range 192
        {{0, 0}, std::nullopt, 0, {0, 0}},                   // no waypoint: stays
        {{0, 0}, life::Vec2{10, 0}, 7, {0, 0}},              // unknown species: stays
    };
    for (const auto& c : cases) {
        cr::Herd h;
        h.kind = c.kind;
        h.centre = {c.centre.x, 5.0f, c.centre.z};
        h.waypoint = c.waypoint;
        const life::Vec2 d = cr::far_herd_step(h);
        EXPECT_NEAR(d.x, c.moved.x, 1e-4f) << c.centre.x;
        EXPECT_NEAR(d.z, c.moved.z, 1e-4f) << c.centre.x;
        EXPECT_NEAR(h.centre[0], c.centre.x + c.moved.x, 1e-4f);
        EXPECT_EQ(h.centre[1], 5.0f);
    }
    // In the upkeep the members move with the centre, on the herd's 64-tick phase only.
    Fixture f;
    const engine::Entity herd = f.herd(64, 0, 0, 3, std::nullopt);
    f.w.get_mut<cr::Herd>(herd)->waypoint = life::Vec2{0, 50};
    for (const engine::Entity m : f.w.children(herd)) f.w.get_mut<cr::Tier>(m)->value = cr::TierValue::Far;
    const auto before = f.bodies();
    const cr::Vec3 centre = f.w.get<cr::Herd>(herd)->centre;
    f.w.resource_mut<server::runtime::SimTick>().value = 1023;  // (1023 + 64) mod 64 != 0
    cr::herd_upkeep(f.w);
    EXPECT_EQ(f.bodies(), before);
    f.w.resource_mut<server::runtime::SimTick>().value = 1024;
    cr::herd_upkeep(f.w);
    const auto after = f.bodies();
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_FLOAT_EQ(after[i].pos[2], before[i].pos[2] + 0.3f);
        EXPECT_EQ(after[i].pos[0], before[i].pos[0]);
        EXPECT_EQ(after[i].pos[1], before[i].pos[1]);
    }
    EXPECT_FLOAT_EQ(f.w.get<cr::Herd>(herd)->centre[2], centre[2] + 0.3f);
}

// A herd at the world's edge that wants to go past it stays within the border however it is
// moved: the full motor's body step near a player, the coarse step farther off, and the far
// herd's move as one block toward a waypoint beyond the edge.
TEST(CreatureMotor, NoWayOfMovingTakesACreaturePastTheWorldBorder) {
    const struct {
        const char* name;
        cr::TierValue tier;
        int seconds;  // the live ones stop short of turning aside, stuck at the edge
    } cases[] = {{"near", cr::TierValue::Near, 5}, {"mid", cr::TierValue::Mid, 5}, {"far", cr::TierValue::Far, 15}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(2, 468);  // x 14912 .. 15135: the ground goes on past the border
        const engine::Entity herd = f.herd(5, 14996.0f, 0.5f, 3, life::Vec2{1, 0});
        f.w.get_mut<cr::Herd>(herd)->waypoint = life::Vec2{15100, 0.5f};
        for (const engine::Entity m : f.w.children(herd)) {
            f.w.get_mut<cr::Tier>(m)->value = c.tier;
            f.w.get_mut<cr::MotorGoal>(m)->gait = 1;
        }
        for (int t = 0; t < 64 * c.seconds; ++t) {
            cr::run_motor(f.w);
            cr::herd_upkeep(f.w);
            cr::pack_creature_poses(f.w);
            cr::update_column_index(f.w);
            ++f.w.resource_mut<server::runtime::SimTick>().value;
        }
        const float edge = 15000.0f - life::species_at(life::SPECIES_RED_DEER)->half_width;
        for (const cr::CreatureBody& b : f.bodies()) {
            EXPECT_LE(b.pos[0], edge);
            EXPECT_GT(b.pos[0], 14998.0f) << "it went toward the edge";
        }
        EXPECT_LE(f.w.get<cr::Herd>(herd)->centre[0], edge);
    }
}

// A spawn cell reaches 104 blocks past the world border, where clients show no creature, and a
// herd at home near it may drift past it while away: a herd brought in from a candidate there,
// with members whose own columns lie past it, or stored 40 blocks beyond it, is set down on dry
// ground within the border.
TEST(CreatureResidency, AHerdBroughtInAtTheWorldBorderIsSetDownWithinIt) {
    const struct {
        const char* name;
        float x;
        float dx;  // the members' spacing along x
        bool stored;
    } cases[] = {{"a candidate past the border", 15020.5f, 2.0f, false},
                 {"members reaching past it", 14994.5f, 4.0f, false},
                 {"a herd stored far past it", 15040.5f, 2.0f, true}};
    const life::Species& deer = *life::species_at(life::SPECIES_RED_DEER);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(3, 468);  // x 14880 .. 15167: the ground goes on past the border
        f.with_residency();
        constexpr std::uint8_t MEMBERS = 4;
        const std::uint64_t id = 5;
        std::optional<life::SpawnCandidate> candidate;
        if (c.stored) {
            const life::LiveHerd herd{id, life::SPECIES_RED_DEER, 14950.0f, 0.5f};
            std::vector<life::LiveMember> members;
            for (std::uint8_t i = 0; i < MEMBERS; ++i) members.push_back(life::LiveMember{i, 0, c.x + c.dx * i, f.ground, 0.5f});
            (void)cr::store_herd_record(f.w.resource_mut<cr::HerdRecords>(),
                                        life::herd_record_of(herd, members, f.w.resource<server::runtime::SimTick>().value));
        } else {
            candidate.emplace();
            candidate->id = id;
            candidate->x = c.x;
            candidate->y = f.ground;
            candidate->z = 0.5f;
            candidate->species = life::SPECIES_RED_DEER;
            candidate->count = MEMBERS;
            for (std::uint8_t i = 0; i < MEMBERS; ++i) candidate->members[i].dx = c.dx * i;
        }
        const cr::WorkItem item{c.stored ? cr::WorkKind::Materialise : cr::WorkKind::New, candidate, engine::Entity::none(), id, c.x,
                                f.ground, 0.5f};
        ASSERT_TRUE(cr::offer(f.w, life::creature_region_at(c.x, 0.5f), item));
        cr::materialise_herds(f.w);
        f.w.apply_commands();
        std::size_t members = 0;
        cr::Ground ground(f.world());
        f.w.query<const cr::CreatureBody>().each([&](const cr::CreatureBody& b) {
            ++members;
            EXPECT_LE(b.pos[0], 15000.0f - deer.half_width);
            EXPECT_GT(b.pos[0], 14960.0f) << "it was set down far from its spot";
            EXPECT_EQ(cr::ground_probe(ground, cr::block_of(b.pos[0]), cr::block_of(b.pos[1]), cr::block_of(b.pos[2]), 2), cr::DRY);
        });
        EXPECT_EQ(members, MEMBERS);
    }
}

TEST(CreatureDigest, HerdsInRangeAreHashedWholeAndNoneGivesNoValue) {
    Fixture f(3);
    const engine::Entity a = f.herd(1, 10, 10, 3, std::nullopt);
    f.herd(2, -60, -60, 3, std::nullopt);
    f.ticks(1);
    const auto all = cr::hash_creatures(f.w, nullptr);
    ASSERT_TRUE(all.has_value());
    auto column = [](std::int32_t cx, std::int32_t cz) {
        return std::function<bool(voxel_core::ChunkPos)>([=](voxel_core::ChunkPos c) { return c.x == cx && c.z == cz; });
    };
    const auto first = cr::hash_creatures(f.w, column(0, 0));
    ASSERT_TRUE(first.has_value());
    EXPECT_NE(*first, *all);
    EXPECT_FALSE(cr::hash_creatures(f.w, column(2, -2)).has_value()) << "no herd there";
    // A member that walked out of the range still counts with its herd; its needs are hashed.
    std::vector<engine::Entity> members(f.w.children(a).begin(), f.w.children(a).end());
    *f.w.get_mut<cr::CreaturePose>(members[2]) = game::protocol::creature::pack_creature_pose(40, f.ground, 10, 0, true);
    const auto walked = cr::hash_creatures(f.w, column(0, 0));
    EXPECT_NE(walked, first);
    f.w.get_mut<cr::Mind>(members[2])->fear = 200;
    EXPECT_NE(cr::hash_creatures(f.w, column(0, 0)), walked);
    EXPECT_EQ(cr::hash_creatures(f.w, column(0, 0)), cr::hash_creatures(f.w, column(0, 0)));
}

TEST(CreatureSoak, SamplesOnceASecondCountingBuriedSunkStuckAndResident) {
    Fixture f(3);
    f.w.insert_resource(cr::SoakSamples{});
    const engine::Entity herd = f.herd(3, 0, 0, 3, life::Vec2{1, 0});
    std::vector<engine::Entity> members(f.w.children(herd).begin(), f.w.children(herd).end());
    const std::int32_t g = static_cast<std::int32_t>(f.ground);
    (void)f.world().set_block({0, g, 0}, blocks::STONE);  // member 0 stands inside it
    f.w.get_mut<cr::CreatureBody>(members[1])->pos[1] = -70.0f;
    f.w.get_mut<cr::Tier>(members[2])->value = cr::TierValue::Far;
    auto second = [&] {
        for (std::uint32_t i = 0; i < cr::SOAK_EVERY; ++i) cr::sample_soak(f.w);
    };
    for (std::uint32_t i = 0; i + 1 < cr::SOAK_EVERY; ++i) cr::sample_soak(f.w);
    EXPECT_EQ(f.w.resource<cr::SoakSamples>().checked, 0u);
    cr::sample_soak(f.w);
    const auto& s = f.w.resource<cr::SoakSamples>();
    EXPECT_EQ(s.checked, 2u);  // the far one is not followed
    EXPECT_EQ(s.in_solid, 1u);
    EXPECT_EQ(s.below_floor, 1u);
    EXPECT_TRUE(s.samples.empty()) << "no client connected";
    // With a client: one sample a second of every resident creature; standing still for 30
    // samples with a wish closes a stuck window.
    f.w.spawn(server::players::ClientSession{engine::Entity::none()});
    for (int i = 0; i < 30; ++i) second();
    EXPECT_EQ(s.samples.size(), 30u);
    EXPECT_EQ(s.samples.back(), 3.0f);
    EXPECT_EQ(s.near_peak, 2u);
    EXPECT_EQ(s.stuck_windows, 2u);
    EXPECT_EQ(s.stuck, 2u);
    const auto report = cr::soak_report(s);
    const struct {
        const char* key;
        double value;
    } keys[] = {{"below_floor", 31}, {"checked", 62},          {"in_solid", 31},      {"near_peak", 2},
                {"resident_p50", 3}, {"resident_samples", 30}, {"stuck_share", 1.0},  {"stuck_windows", 2},
                {"water_s_max", 0}};
    for (const auto& k : keys) {
        const auto* v = report.find(k.key);
        ASSERT_NE(v, nullptr) << k.key;
        EXPECT_EQ(v->as_f64(), k.value) << k.key;
    }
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
    EXPECT_EQ(f.w.resource<cr::ThinkBudget>().drr.spent, 256u);
    ++f.w.resource_mut<server::runtime::SimTick>().value;
    cr::think_budget_system(f.w);
    EXPECT_EQ(f.w.resource<cr::ThinkBudget>().chosen.size(), 24u);
    // Near creatures think again 8 ticks later; Far ones never.
    f.w.query<cr::Tier>().each([](engine::Entity, cr::Tier& t) { t.value = cr::TierValue::Far; });
    f.w.resource_mut<server::runtime::SimTick>().value += 100;
    cr::think_budget_system(f.w);
    EXPECT_TRUE(f.w.resource<cr::ThinkBudget>().chosen.empty());
}

// Items in key order, `per_label[i]` of them for label i (label list 0..n-1).
std::vector<cr::ThinkItem> label_items(std::initializer_list<std::size_t> per_label) {
    std::vector<cr::ThinkItem> items;
    std::uint32_t label = 0;
    for (const std::size_t n : per_label) {
        for (std::size_t i = 0; i < n; ++i) {
            cr::ThinkItem item;
            item.herd = items.size();
            item.label = label;
            items.push_back(item);
        }
        ++label;
    }
    return items;
}

std::vector<std::size_t> served_by_label(const std::vector<cr::ThinkItem>& items, const std::vector<std::uint8_t>& served) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (out.size() <= items[i].label) out.resize(items[i].label + 1);
        out[items[i].label] += served[i];
    }
    return out;
}

TEST(CreatureBudget, RegionsShareTheUnitsInDeficitRoundRobin) {
    const struct {
        std::initializer_list<std::size_t> due;
        std::vector<std::size_t> served;
    } cases[] = {
        {{300}, {256}},                // one region: the first 256 in key order
        {{200, 200}, {128, 128}},      // two: 128 each, whatever their keys
        {{100, 100, 100}, {86, 85, 85}},  // three: 85 each and the one left to the best remaining item
    };
    for (const auto& c : cases) {
        voxel_core::fluid::Drr drr;
        const auto items = label_items(c.due);
        std::vector<std::uint32_t> labels;
        for (std::uint32_t i = 0; i < c.due.size(); ++i) labels.push_back(i);
        std::vector<std::uint32_t> scratch;
        std::vector<std::uint8_t> served;
        cr::admit_thinkers(drr, labels, items, scratch, served);
        EXPECT_EQ(served_by_label(items, served), c.served) << c.due.size() << " regions";
    }
    // Two regions with more due than the budget, X's keys all better: X spends its deficit of
    // 256 first; Y waits, and in the next run Y's longer wait gives it the first pass.
    voxel_core::fluid::Drr drr;
    const std::vector<std::uint32_t> labels{0, 1};
    const auto items = label_items({300, 300});
    std::vector<std::uint32_t> scratch;
    std::vector<std::uint8_t> served;
    cr::admit_thinkers(drr, labels, label_items({300}), scratch, served);  // Y idle: X's deficit 256 after the run's spend
    cr::admit_thinkers(drr, labels, items, scratch, served);
    EXPECT_EQ(served_by_label(items, served), (std::vector<std::size_t>{128, 128}));
    // The label list changing clears every deficit before the quantum is added.
    EXPECT_TRUE(drr.sync_labels(std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(drr.deficit_of(0), 0);
}

TEST(CreatureBudget, KeysOrderByLevelAndLatenessThenHerdAndIndex) {
    std::vector<cr::ThinkItem> items(4);
    items[0].key = 3 * 16 - 20;  // level 3, 20 ticks late: 28
    items[0].herd = 1;
    items[1].key = 1 * 16 - 5;   // level 1, 5 ticks late: 11
    items[1].herd = 9;
    items[2].key = 11;
    items[2].herd = 9;
    items[2].index = 0;
    items[1].index = 2;
    items[3].key = 11;
    items[3].herd = 4;
    cr::sort_think_items(items);
    EXPECT_EQ(items[0].herd, 4u);
    EXPECT_EQ(items[1].herd, 9u);
    EXPECT_EQ(items[1].index, 0u);
    EXPECT_EQ(items[2].index, 2u);
    EXPECT_EQ(items[3].key, 28);
}

TEST(CreatureBudget, AlarmsCallMembersAndBedSearchesCostFour) {
    Fixture f(3);
    const engine::Entity herd = f.herd(5, 0, 0, 3, std::nullopt);
    std::vector<engine::Entity> members(f.w.children(herd).begin(), f.w.children(herd).end());
    const std::uint64_t now = f.w.resource<server::runtime::SimTick>().value;
    for (const engine::Entity m : members) {
        f.w.get_mut<cr::Mind>(m)->next_think = now + 60;
        f.w.get_mut<cr::Mind>(m)->thought = now;
    }
    // Raised now at the herd's first member: each member is called when the alarm reaches it.
    auto* h = f.w.get_mut<cr::Herd>(herd);
    h->alarm_level = 2;
    h->alarm_tick = now;
    h->alarm_pos = f.w.get<cr::CreatureBody>(members[0])->pos;
    std::vector<std::uint64_t> reach;
    for (const engine::Entity m : members)
        reach.push_back(cr::alarm_reaches(*h, f.w.get<cr::Creature>(m)->index, *f.w.get<cr::CreatureBody>(m), f.world().seed));
    for (const auto r : reach) {
        EXPECT_GE(r, now + 6);
        EXPECT_LE(r, now + 37);  // all within 40 m
    }
    std::vector<std::uint64_t> called(members.size(), 0);
    for (std::uint64_t t = now; t < now + 60; ++t) {
        f.w.resource_mut<server::runtime::SimTick>().value = t;
        cr::think_budget_system(f.w);
        for (const engine::Entity e : f.w.resource<cr::ThinkBudget>().chosen)
            for (std::size_t i = 0; i < members.size(); ++i)
                if (members[i] == e && called[i] == 0) {
                    called[i] = t;
                    f.w.get_mut<cr::Mind>(e)->thought = t;
                }
    }
    EXPECT_EQ(called, reach);
    // A member that already thought after its reaction tick keeps its next think.
    f.w.resource_mut<server::runtime::SimTick>().value = now + 61;
    for (const engine::Entity m : members) f.w.get_mut<cr::Mind>(m)->next_think = now + 200;
    cr::think_budget_system(f.w);
    EXPECT_TRUE(f.w.resource<cr::ThinkBudget>().chosen.empty());

    // At midnight the herd's lowest member without a bed costs 4; with a bed, 1.
    f.w.get_mut<cr::Herd>(herd)->alarm_level = cr::NO_THREAT;
    f.w.insert_resource(server::clock::DayClock{});
    f.w.resource_mut<server::clock::DayClock>().day_fraction = 0.0;
    for (const engine::Entity m : members) f.w.get_mut<cr::Mind>(m)->next_think = 0;
    auto costs = [&] {
        cr::think_budget_system(f.w);
        std::vector<std::uint64_t> out;
        for (const auto& item : f.w.resource<cr::ThinkBudget>().items) out.push_back(item.cost);
        for (const engine::Entity m : members) f.w.get_mut<cr::Mind>(m)->next_think = 0;
        return out;
    };
    EXPECT_EQ(costs(), (std::vector<std::uint64_t>{4, 1, 1}));
    f.w.get_mut<cr::Herd>(herd)->bed = cr::Vec3{0, 0, 0};
    EXPECT_EQ(costs(), (std::vector<std::uint64_t>{1, 1, 1}));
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

// A creature that leaves the world while a client sees it leaves nothing in that client's
// tables: the view drops it, and its priority goes with it.
TEST(CreatureViews, ACreatureGoneFromTheWorldLeavesNoPriorityBehind) {
    Fixture f(6);
    namespace cn = server::creature_net;
    const engine::Entity player = f.w.spawn(game::protocol::PlayerState{});
    const engine::Entity client = f.client(player, 6, cn::CreatureView{});
    const engine::Entity herd = f.herd(1, 20, 0, 2, std::nullopt);
    const auto children = f.w.children(herd);
    const std::vector<engine::Entity> members(children.begin(), children.end());
    auto& vis = *f.w.get_mut<game::replication::ClientVisibility>(client);
    for (const engine::Entity m : members) vis.set_hidden(m, cn::CREATURE_HIDDEN_BIT);
    cn::sync_creature_views(f.w);
    const auto& prio = f.w.get<game::replication::ClientPriority>(client)->by_entity;
    ASSERT_EQ(f.w.get<cn::CreatureView>(client)->entries.size(), 2u);
    ASSERT_TRUE(prio.contains(members[0]));
    f.w.despawn(members[0]);
    cn::sync_creature_views(f.w);
    EXPECT_EQ(f.w.get<cn::CreatureView>(client)->entries.size(), 1u);
    EXPECT_FALSE(prio.contains(members[0]));
    EXPECT_TRUE(prio.contains(members[1]));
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

TEST(CreatureViews, ClientsOnThePoolSeeWhatTheySeeOneAfterAnother) {
    namespace cn = server::creature_net;
    // Eight clients spread over a field of herds, moving between runs; the same views whether
    // the clients run on one thread or on the pool.
    auto run = [](std::size_t threads) {
        Fixture f(4);
        f.w.insert_resource(engine::TaskPools::create({threads, 1, 1}));
        std::vector<engine::Entity> herds, players, clients;
        for (std::uint64_t i = 0; i < 25; ++i)
            herds.push_back(f.herd(200 + i, -100.0f + static_cast<float>(i % 5) * 50.0f, -100.0f + static_cast<float>(i / 5) * 50.0f, 7, std::nullopt));
        for (int k = 0; k < 8; ++k) {
            game::protocol::PlayerState state;
            state.pos.x = -120.0f + 30.0f * static_cast<float>(k);
            state.pos.z = 40.0f * static_cast<float>(k % 3) - 40.0f;
            players.push_back(f.w.spawn(state));
            cn::CreatureView start;
            start.reveal_budget = 64u * static_cast<std::uint64_t>(k);
            clients.push_back(f.client(players.back(), 4, std::move(start)));
            auto& vis = *f.w.get_mut<game::replication::ClientVisibility>(clients.back());
            for (const engine::Entity h : herds)
                for (const engine::Entity m : f.w.children(h)) vis.set_hidden(m, cn::CREATURE_HIDDEN_BIT);
        }
        std::vector<std::vector<std::pair<engine::Entity, std::uint8_t>>> seen;
        for (int r = 0; r < 24; ++r) {
            for (std::size_t k = 0; k < players.size(); ++k) f.w.get_mut<game::protocol::PlayerState>(players[k])->pos.x += 9.0f;
            cn::sync_creature_views(f.w);
        }
        for (const engine::Entity c : clients) {
            auto& row = seen.emplace_back();
            for (const auto& e : f.w.get<cn::CreatureView>(c)->entries) row.emplace_back(e.entity, e.band);
        }
        return std::pair{seen, f.w.resource<cr::CreatureStats>().hides};
    };
    const auto one = run(1);
    const auto pool = run(3);
    EXPECT_EQ(one.first, pool.first);
    EXPECT_EQ(one.second, pool.second);
    EXPECT_GT(one.second, 0u);
    std::size_t shown = 0;
    for (const auto& row : one.first) shown += row.size();
    EXPECT_GT(shown, 100u);
}

// A flight runs for its running part, 9.5 to 13.25 s whatever its seeded draw, then the creature
// stands and faces the threat until the flight's time is up (14.5 s at the earliest).
TEST(CreatureBehaviours, AFlightRunsItsWholeRunningPartThenStandsFacingTheThreat) {
    Fixture f;
    for (const std::uint16_t species : {std::uint16_t{0}, std::uint16_t{1}}) {
        for (std::uint64_t since = 5000; since < 5000 + 8 * 777; since += 777) {
            for (const auto& [seconds, runs] : {std::pair{9.4f, true}, std::pair{13.3f, false}}) {
                const cr::ThinkPass pass{since + static_cast<std::uint64_t>(seconds * 64.0f), 99, 45.0f, 0};
                cr::HerdView view;
                view.herd.id = 0x51;
                const cr::Creature c{0x51, species, 0};
                cr::CreatureBody body;
                body.pos = {4.5f, f.ground, 4.5f};
                cr::Mind mind;
                mind.activity = 6;
                mind.since = since;
                mind.threat_level = 2;
                mind.threat_until = pass.now + 1000;
                mind.threat_pos = {-10.0f, f.ground + 1.62f, 4.5f};
                cr::ThinkContext ctx{pass, view, *life::species_at(species), c, 0, body, mind, f.world(), nullptr};
                const cr::MotorGoal g = cr::behaviour_action(ctx, 6);
                const std::string at = "species " + std::to_string(species) + " since " + std::to_string(since) +
                                       " at " + std::to_string(seconds) + " s";
                EXPECT_EQ(mind.since, since) << at << ": the flight began again";
                if (runs) {
                    EXPECT_EQ(g.gait, 1) << at;
                    EXPECT_TRUE(g.travel && g.travel->x > 0.99f) << at << ": not running away from the threat";
                    EXPECT_EQ(g.act, 0) << at;
                } else {
                    EXPECT_FALSE(g.travel) << at;
                    EXPECT_EQ(g.act, cr::ACT_ALERT) << at;
                    EXPECT_TRUE(g.face && (*g.face)[0] == -10.0f) << at;
                }
            }
        }
    }
}

}  // namespace

}  // namespace server_creatures_systems_test

