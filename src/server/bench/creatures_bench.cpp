// The creature work of one server tick with 2,000 Near creatures around 8 players on a flat
// world held in memory (goal: 2 ms a tick with 4 workers) beside its floor (the motor steps alone
// on plain threads), the think pass alone, the worst materialisation pass (eight herds of nine,
// each with a full placement search) and the per-client views of 64 clients. The worker count is
// an argument (0 keeps the tick on its own thread).
#include <barrier>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/commands.hpp"
#include "engine/system.hpp"
#include "engine/tasks.hpp"
#include "engine/world.hpp"
#include "game/protocol/messages.hpp"
#include "game/replication/server.hpp"
#include "platform/cpu.hpp"
#include "server/clock/day_clock.hpp"
#include "server/creature_net/creature_views.hpp"
#include "server/creatures/column_index.hpp"
#include "server/creatures/components.hpp"
#include "server/creatures/herds.hpp"
#include "server/creatures/motor.hpp"
#include "server/creatures/records.hpp"
#include "server/creatures/residency.hpp"
#include "server/creatures/spawn_tasks.hpp"
#include "server/creatures/store.hpp"
#include "server/creatures/terrain.hpp"
#include "server/creatures/think.hpp"
#include "server/creatures/tiers.hpp"
#include "server/players/client_session.hpp"
#include "server/runtime/runner.hpp"
#include "server/streaming/stream_session.hpp"
#include "voxel_core/worldgen/chunkgen.hpp"

namespace {

namespace cr = server::creatures;
constexpr auto FLAT = voxel_core::worldgen::WorldgenKind::Flat;
// Gives 13 x 13 columns. With the five chunk layers from cy -1 to 3, one Scene generates 845
// chunks before its first tick.
constexpr std::int32_t RADIUS = 6;  // chunk columns each way
constexpr int PLAYERS = 8;
constexpr int HERDS = 286;  // of 7: 2,002 creatures

// A complete creature world, ready to tick once constructed. The systems vector has a default
// initialiser, so it is already filled when the constructor body runs, and the benchmarks can
// replace a whole Scene to start again from the same layout.
struct Scene {
    engine::World w;
    float ground = 0.0f;
    std::vector<engine::Entity> players;

    explicit Scene(std::size_t workers) {
        w.insert_resource(server::world::World(7, FLAT, std::make_shared<server::world::WorldgenColumns>()));
        auto& world = w.resource_mut<server::world::World>();
        for (std::int32_t cz = -RADIUS; cz <= RADIUS; ++cz)
            for (std::int32_t cx = -RADIUS; cx <= RADIUS; ++cx)
                for (std::int32_t cy = -1; cy <= 3; ++cy) {
                    server::world::ChunkLoad load;
                    // Uses the same seed and kind as the world resource above, so the blocks match
                    // what that world is set up for, and every chunk is present before anything
                    // stands on it.
                    load.chunk = std::make_shared<voxel_core::Chunk>(voxel_core::worldgen::generate_chunk(7, FLAT, {cx, cy, cz}));
                    world.insert_chunk({cx, cy, cz}, std::move(load), 1);
                }
        // Walks down to the first solid block and takes the height of its top face: a topmost
        // solid block at y 63 gives ground 64. An unknown block counts as not solid, and ground
        // stays 0 if nothing solid is found down to y -30.
        for (std::int32_t y = 100; y > -30; --y)
            if (cr::solid_at(world, 0, y - 1, 0).value_or(false)) {
                ground = static_cast<float>(y);
                break;
            }
        // The members' think times below start from this same tick, so the two numbers must move
        // together.
        w.insert_resource(server::runtime::SimTick{1000});
        w.insert_resource(server::clock::DayClock{});
        w.insert_resource(cr::ColumnIndex{});
        w.insert_resource(cr::CreatureStats{});
        // With 0 workers the value is the largest size_t, which no creature count can reach; with
        // any workers it is 50.
        w.insert_resource(cr::MotorMode{workers == 0 ? std::numeric_limits<std::size_t>::max() : 50u});
        w.insert_resource(cr::ThinkBudget{});
        w.insert_resource(cr::Senses{});
        w.insert_resource(cr::CreatureOptions{});
        w.insert_resource(cr::CreatureFocus{});
        w.insert_resource(cr::HerdBook{});
        w.insert_resource(cr::DormantFlags{});
        w.insert_resource(cr::DormantSync{});
        w.insert_resource(cr::HerdRecords{});
        w.insert_resource(cr::Residency{});
        w.insert_resource(cr::Touched{});
        w.insert_resource(cr::SpawnCells{});
        w.insert_resource(cr::CreatureStore{});
        w.insert_resource(server::creature_net::CreatureViewRuns{});
        // The pool is given at least one worker even when the argument is 0, so the
        // single-threaded case rests on the MotorMode value above and not on an empty pool.
        w.insert_resource(engine::TaskPools::create({std::max<std::size_t>(workers, 1), 1, 1}));
        w.require<cr::Creature, cr::Tier>();
        w.require<cr::Creature, cr::MotorGoal>();
        w.require<cr::Creature, cr::IndexedColumn>();
        for (int p = 0; p < PLAYERS; ++p) {
            // An eighth of a turn per player, so the eight stand evenly on a circle of radius 80,
            // about 61 m from their neighbours. Player 2, for example, is at x 0, z 80.
            const float a = static_cast<float>(p) * 0.7853982f;
            game::protocol::PlayerState s;
            s.pos = {std::cos(a) * 80.0f, ground, std::sin(a) * 80.0f};
            players.push_back(w.spawn(game::protocol::PlayerId{static_cast<std::uint32_t>(p + 1)}, s));
        }
        // Herds within 40 m of a player, so that every member stays Near.
        for (int h = 0; h < HERDS; ++h) {
            // Herds are dealt out in turn: 286 over 8 players gives the first six 36 herds and the
            // last two 35.
            const auto& at = w.get<game::protocol::PlayerState>(players[static_cast<std::size_t>(h % PLAYERS)])->pos;
            // The golden angle in radians keeps successive herds from lining up. The distance
            // cycles through 8, 15, 22, 29 and 36 m, and as 5 and 8 share no factor, every player
            // gets herds at all five distances.
            const float a = static_cast<float>(h) * 2.399963f, r = 8.0f + static_cast<float>(h % 5) * 7.0f;
            cr::Herd herd;
            herd.id = 1000 + static_cast<std::uint64_t>(h);
            herd.home = {at.x + std::cos(a) * r, at.z + std::sin(a) * r};
            herd.centre = {herd.home.x, ground, herd.home.z};
            std::vector<cr::MemberBundle> members;
            for (int m = 0; m < 7; ++m) {
                cr::MemberBundle b;
                // Lays the members out in a sunflower spiral: member 0 on the herd's home, member
                // 6 about 7.3 m out, with no two on the same spot.
                const float ma = static_cast<float>(m) * 2.399963f, mr = std::sqrt(static_cast<float>(m)) * 3.0f;
                b.pos = {herd.home.x + std::cos(ma) * mr, ground, herd.home.z + std::sin(ma) * mr};
                b.yaw = ma;
                // Staggers the first thinks over ticks 1000 to 1006. Without the offset all 2,002
                // creatures would have the same think tick; with it each tick has 286.
                b.mind.since = b.mind.next_think = 1000 + static_cast<std::uint64_t>(m);
                members.push_back(b);
            }
            (void)cr::spawn_herd(w, herd, members);
        }
        // Queued commands go in before the index is built, so that the index sees the creatures
        // just spawned.
        w.apply_commands();
        cr::update_column_index(w);
    }

    // Run as systems, so that "changed since it last ran" means what it means in the server.
    std::vector<engine::System> systems = [] {
        std::vector<engine::System> out;
        auto add = [&](const char* name, void (*fn)(engine::World&)) { out.push_back(engine::System{name, fn, {}}); };
        // The order of these lines is the order within a tick: tiers before the think budget, the
        // budget before the thinks, the thinks before the motor that follows their goals, and the
        // column index last, after the creatures have moved.
        add("assign_tiers", cr::assign_tiers);
        add("sync_dormant_markers", cr::sync_dormant_markers);
        add("think_budget_system", cr::think_budget_system);
        add("think_system", cr::think_system);
        add("run_motor", cr::run_motor);
        add("herd_upkeep", cr::herd_upkeep);
        add("pack_creature_poses", cr::pack_creature_poses);
        add("update_column_index", cr::update_column_index);
        return out;
    }();

    void tick() {
        for (auto& system : systems) w.run(system);
        // Advanced after the last system, so that all eight see the same tick number.
        ++w.resource_mut<server::runtime::SimTick>().value;
    }
};

// On a machine with four processors, the arguments 4 and 8 both give 4 and so measure the same
// thing.
std::size_t worker_arg(const benchmark::State& state) {
    // The process's affinity caps the workers asked for.
    return std::min<std::size_t>(static_cast<std::size_t>(state.range(0)), platform::available_processors());
}

std::size_t near_count(engine::World& w) {
    std::size_t near = 0;
    w.query<const cr::Tier>().each([&](const cr::Tier& t) { near += t.value == cr::TierValue::Near; });
    return near;
}

// Herds wander off from the players, so the scene is laid out again every RUN ticks (untimed) to
// keep about 2,000 of them Near.
constexpr int RUN = 256;

void BM_CreatureTick(benchmark::State& state) {
    auto scene = std::make_unique<Scene>(worker_arg(state));
    for (int i = 0; i < 64; ++i) scene->tick();  // settle tiers and thinks
    int ran = 0;
    double near = 0.0, runs = 0.0;
    for (auto _ : state) {
        // Checked before the tick, so a scene gives at most 256 timed ticks after its 64 untimed
        // ones.
        if (ran == RUN) {
            state.PauseTiming();
            // Sampled at the end of a scene's run, when the herds have wandered furthest. The last
            // scene is sampled after the loop: 600 iterations replace the scene twice, so three
            // samples are divided by 3.
            near += static_cast<double>(near_count(scene->w));
            runs += 1.0;
            scene = std::make_unique<Scene>(worker_arg(state));
            for (int i = 0; i < 64; ++i) scene->tick();
            ran = 0;
            state.ResumeTiming();
        }
        scene->tick();
        ++ran;
    }
    state.counters["near"] = (near + static_cast<double>(near_count(scene->w))) / (runs + 1.0);
    // A constant shown beside the measured time, not a result.
    state.counters["goal_ms"] = 2.0;
}
BENCHMARK(BM_CreatureTick)->ArgName("workers")->Arg(0)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The floor beside the tick: the motor step of every moving creature (the bulk of a tick's work)
// in equal runs over plain threads, the calling one and `workers` more, that meet at a barrier.
// Between rounds the scene runs a whole tick untimed, and its moving creatures are taken with
// their goals, herd centres and neighbours; the round then steps exactly those, with nothing
// gathered or merged in the time.
void BM_BareStepsOnThreads(benchmark::State& state) {
    auto scene = std::make_unique<Scene>(0);
    for (int i = 0; i < 64; ++i) scene->tick();
    // One creature's step with its inputs copied out of the scene, so the scene can tick on before
    // the round without changing what is stepped.
    struct Work {
        const life::Species* species;
        cr::Creature c;
        cr::TierValue tier;
        cr::MotorGoal goal;
        cr::SteerContext ctx;
        cr::CreatureBody body;
        std::vector<std::pair<life::Vec2, float>> near;
    };
    std::vector<Work> work;
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> cells;  // 8-block squares
    // Packs a square's two indices into one key. The floor matters left of zero: x -0.5 belongs to
    // square -1, where a plain cast would put it in 0. Going through uint32 keeps a negative z
    // index from spilling into the upper half.
    auto cell_key = [](float x, float z, int dx, int dz) {
        const auto cx = static_cast<std::int32_t>(std::floor(x / 8.0f)) + dx, cz = static_cast<std::int32_t>(std::floor(z / 8.0f)) + dz;
        return std::uint64_t{static_cast<std::uint32_t>(cx)} << 32 | static_cast<std::uint32_t>(cz);
    };
    auto gather = [&] {
        work.clear();
        engine::World& w = scene->w;
        w.query<const cr::Creature, const cr::Tier, const cr::MotorGoal, const cr::CreatureBody, const cr::MemberOf>().each(
            [&](const cr::Creature& c, const cr::Tier& t, const cr::MotorGoal& g, const cr::CreatureBody& b, const cr::MemberOf& of) {
                const life::Species* s = life::species_at(c.species);
                // Creatures of an unknown species and those in the Far tier get no step here.
                if (s == nullptr || t.value == cr::TierValue::Far) return;
                cr::SteerContext ctx;
                ctx.wish = g.travel;
                // If the herd is gone or the species has no herding data, the context keeps its
                // default centre and radius.
                if (const auto* herd = w.get<cr::Herd>(of.parent); herd != nullptr && s->herding) {
                    ctx.centre = life::Vec2{herd->centre[0], herd->centre[2]};
                    ctx.radius = s->herding->spacing;
                }
                // Members other than index 0 use the direction of their own yaw here, which spares
                // a lookup of the leader.
                if (c.index != 0) ctx.leader_heading = life::forward_of(b.yaw);
                work.push_back(Work{s, c, t.value, g, ctx, b, {}});
            });
        // Squares hold indices into work, so they are rebuilt once the list is complete. The
        // neighbour pass then adds only to each item's near list and never to work itself, which
        // keeps its references valid.
        cells.clear();
        for (std::size_t i = 0; i < work.size(); ++i) cells[cell_key(work[i].body.pos[0], work[i].body.pos[2], 0, 0)].push_back(i);
        for (Work& a : work)
            for (int dz = -1; dz <= 1; ++dz)
                for (int dx = -1; dx <= 1; ++dx) {
                    const auto it = cells.find(cell_key(a.body.pos[0], a.body.pos[2], dx, dz));
                    if (it == cells.end()) continue;
                    for (const std::size_t j : it->second) {
                        const Work& b = work[j];
                        if (&a == &b) continue;
                        // Two creatures of half width 0.5 are neighbours within 4.55 blocks.
                        // Searching the 3 x 3 squares finds every neighbour as long as the reach
                        // is at most 8 blocks, that is, while the two half widths add up to 3.3 or
                        // less.
                        const float reach = 3.05f + 1.5f * (a.species->half_width + b.species->half_width);
                        const float ox = b.body.pos[0] - a.body.pos[0], oz = b.body.pos[2] - a.body.pos[2];
                        if (ox * ox + oz * oz <= reach * reach)
                            a.near.emplace_back(life::Vec2{b.body.pos[0], b.body.pos[2]}, b.species->half_width);
                    }
                }
    };
    // The calling thread takes share 0 itself, so 4 workers make five shares.
    const std::size_t participants = worker_arg(state) + 1;
    std::uint64_t tick = 0;
    auto run = [&](std::size_t part) {
        cr::Ground ground(scene->w.resource<server::world::World>());
        // Each share ends where the next begins, so nothing is skipped or stepped twice. With
        // 2,002 creatures and five shares the bounds are 0, 400, 800, 1201, 1601 and 2002.
        const std::size_t begin = work.size() * part / participants, end = work.size() * (part + 1) / participants;
        for (std::size_t i = begin; i < end; ++i) {
            Work& it = work[i];
            // Writes only to an item of this thread's share. Neighbour positions were copied into
            // near by the gather, so no thread reads a body that another is writing.
            it.body = cr::steer_creature(ground, *it.species, it.c, it.tier, it.goal, it.ctx, it.near, it.body, tick);
        }
    };
    // Workers wait at start between rounds, so the calling thread may then change work, tick,
    // scene and stop without a lock; passing the barrier makes those writes visible. The done
    // barrier keeps it from touching them again until every share is finished.
    std::barrier start(static_cast<std::ptrdiff_t>(participants)), done(static_cast<std::ptrdiff_t>(participants));
    bool stop = false;
    std::vector<std::jthread> threads;
    for (std::size_t p = 1; p < participants; ++p)
        threads.emplace_back([&, p] {
            for (;;) {
                start.arrive_and_wait();
                if (stop) return;
                run(p);
                done.arrive_and_wait();
            }
        });
    int ran = 0;
    double steps = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        if (ran == RUN) {
            scene = std::make_unique<Scene>(0);
            for (int i = 0; i < 64; ++i) scene->tick();
            ran = 0;
        }
        // The tick number and the inputs are both taken before the scene moves on, so that they
        // belong together.
        tick = scene->w.resource<server::runtime::SimTick>().value;
        gather();
        scene->tick();
        ++ran;
        steps += static_cast<double>(work.size());
        state.ResumeTiming();
        start.arrive_and_wait();
        run(0);
        done.arrive_and_wait();
    }
    // The flag must be set before this last arrival at start, which releases the workers to see it
    // and return. Without that arrival the join in threads.clear() would wait for ever.
    stop = true;
    start.arrive_and_wait();
    threads.clear();
    benchmark::DoNotOptimize(work.data());
    state.counters["steps"] = steps / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}
BENCHMARK(BM_BareStepsOnThreads)->ArgName("workers")->Arg(0)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_ThinkPass(benchmark::State& state) {
    Scene scene(worker_arg(state));
    for (int i = 0; i < 64; ++i) scene.tick();
    // Only the two think systems run, so the creatures stay where the warm-up left them, but the
    // tick still advances so that later thinks fall due.
    for (auto _ : state) {
        cr::think_budget_system(scene.w);
        cr::think_system(scene.w);
        ++scene.w.resource_mut<server::runtime::SimTick>().value;
    }
    // The number chosen in the last pass, not a mean over the passes.
    state.counters["thinks_per_pass"] =
        static_cast<double>(scene.w.resource<cr::ThinkBudget>().chosen.size());
}
BENCHMARK(BM_ThinkPass)->ArgName("workers")->Arg(0)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond);

void BM_WorstMaterialisePass(benchmark::State& state) {
    Scene scene(0);
    // Starts at 1,048,576, far above the scene's own herd ids of 1000 to 1285. The cleanup below
    // can therefore tell new herds by id alone, and no id comes back in a later iteration.
    std::uint64_t next = 1u << 20;
    for (auto _ : state) {
        state.PauseTiming();
        auto& r = scene.w.resource_mut<cr::Residency>();
        for (int i = 0; i < 8; ++i) {
            life::SpawnCandidate c;
            c.id = next++;
            // Eight sites in a row, 30 blocks apart, from x -150 to x 60.
            c.x = -150.0f + static_cast<float>(i) * 30.0f;
            c.z = -150.0f;
            c.y = scene.ground;
            c.count = 9;
            for (std::size_t j = 0; j < 9; ++j) c.members[j] = {0, static_cast<float>(j), 1.0f};
            // The id goes into the queued set as well as the queue, so the two agree.
            r.queued.insert(c.id);
            r.queue.push_back(cr::WorkItem{cr::WorkKind::New, c, engine::Entity::none(), c.id, c.x, c.y, c.z});
        }
        state.ResumeTiming();
        cr::materialise_herds(scene.w);
        // Timing stops before the commands are applied, so only the materialise call itself is
        // counted.
        state.PauseTiming();
        scene.w.apply_commands();
        std::vector<engine::Entity> fresh;
        // Entities are collected first and despawned after the query, so the set is not changed
        // while it is being walked. Removing them keeps herds from piling up on the same sites.
        scene.w.query<const cr::Herd>().each([&](engine::Entity e, const cr::Herd& h) {
            if (h.id >= (1u << 20)) fresh.push_back(e);
        });
        for (const auto e : fresh) scene.w.despawn(e);
        state.ResumeTiming();
    }
    state.counters["probes"] = static_cast<double>(scene.w.resource<cr::Residency>().probes);
}
BENCHMARK(BM_WorstMaterialisePass)->Unit(benchmark::kMicrosecond);

// The clients' views one after another (0) and on the compute pool.
void BM_Views64Clients(benchmark::State& state) {
    Scene scene(worker_arg(state));
    namespace cn = server::creature_net;
    for (int c = 0; c < 64; ++c) {
        // Every client knows all 845 loaded chunks from the start, so no creature is standing in a
        // chunk its client lacks at the outset.
        server::streaming::StreamSession stream;
        for (std::int32_t cz = -RADIUS; cz <= RADIUS; ++cz)
            for (std::int32_t cx = -RADIUS; cx <= RADIUS; ++cx)
                for (std::int32_t cy = -1; cy <= 3; ++cy) stream.known_chunks.insert({cx, cy, cz});
        // Eight clients share each player entity, as there are 64 clients and 8 players.
        const engine::Entity player = scene.players[static_cast<std::size_t>(c % PLAYERS)];
        game::replication::ClientVisibility vis;
        // Each client begins with every creature hidden, and the view sync starts from that state.
        scene.w.query<const cr::Creature>().each(
            [&](engine::Entity e, const cr::Creature&) { vis.set_hidden(e, cn::CREATURE_HIDDEN_BIT); });
        scene.w.spawn(server::players::ClientSession{player}, std::move(vis), game::replication::ClientPriority{},
                      std::move(stream), cn::CreatureView{});
    }
    // Sixteen untimed passes let the first rush of creatures into the new views go by before
    // timing starts.
    for (int i = 0; i < 16; ++i) cn::sync_creature_views(scene.w);
    for (auto _ : state) {
        state.PauseTiming();
        // The creatures move outside the timed part, so each measured sync has a fresh tick's
        // changes to work through.
        scene.tick();
        state.ResumeTiming();
        cn::sync_creature_views(scene.w);
    }
    state.counters["shown"] = static_cast<double>(scene.w.resource<cr::CreatureStats>().shown);
}
BENCHMARK(BM_Views64Clients)->ArgName("workers")->Arg(0)->Arg(4)->Unit(benchmark::kMicrosecond);

}  // namespace
