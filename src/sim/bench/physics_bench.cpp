// The rigid-body world's step with player bodies and tumbling boxes on stitched chunk
// colliders, beside Bullet's bare step on the same bodies over a plain box ground; and the
// chunk collider edits and builds.
#include <benchmark/benchmark.h>

#include <btBulletDynamicsCommon.h>

#include <memory>
#include <random>
#include <vector>

#include "sim/chunk_colliders.hpp"
#include "sim/physics_world.hpp"

namespace {

using namespace sim;
using voxel_core::ChunkPos;

constexpr int GROUND = 4;        // solid layers of every chunk
constexpr int PLAYERS = 64;
constexpr int SCENE_STEPS = 128;  // steps from the drop before the scene is built again
// Steps run untimed before a settled scene's timed ones: every box has landed (the highest
// falls 16 m, 1.8 s) and rests on the ground, a player or another box, where it stays in
// contact for the timed steps (a body falls asleep only after 2 s at rest).
constexpr int SETTLE_STEPS = 128;

std::shared_ptr<VoxelGrid> ground_grid() {
    auto g = std::make_shared<VoxelGrid>();
    for (int y = 0; y < GROUND; ++y)
        for (int z = 0; z < 32; ++z)
            for (int x = 0; x < 32; ++x) g->set_voxel(x, y, z, true);
    return g;
}

// 3 x 3 chunks, stitched.
void nine_chunks(PhysicsWorld& w, Colliders& c) {
    const auto grid = ground_grid();
    for (int x = 0; x < 3; ++x)
        for (int z = 0; z < 3; ++z) c.collider_index[{x, 0, z}] = insert_chunk_collider(w, {x, 0, z}, grid);
    for (int x = 0; x < 3; ++x)
        for (int z = 0; z < 3; ++z) {
            if (x + 1 < 3) stitch_chunk_seam(c, w, {x, 0, z}, {x + 1, 0, z});
            if (z + 1 < 3) stitch_chunk_seam(c, w, {x, 0, z}, {x, 0, z + 1});
        }
}

struct Drop {
    Vec3 pos;
    Vec3 vel;
};

// Boxes above the 96 x 96 m ground, falling and tumbling onto it and each other.
std::vector<Drop> drops(int n) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> xz(4.0f, 92.0f), y(6.0f, 20.0f), v(-3.0f, 3.0f);
    std::vector<Drop> out;
    for (int i = 0; i < n; ++i) out.push_back({{xz(rng), y(rng), xz(rng)}, {v(rng), v(rng), v(rng)}});
    return out;
}

Vec3 player_spot(int i) {
    return {6.0f + static_cast<float>(i % 8) * 11.0f, GROUND + 0.9f, 6.0f + static_cast<float>(i / 8) * 11.0f};
}

struct OurScene {
    PhysicsWorld world;
    Colliders colliders;
    std::vector<BodyHandle> players;
    std::vector<std::pair<BodyHandle, std::uint64_t>> boxes;
    explicit OurScene(int count) {
        nine_chunks(world, colliders);
        for (int i = 0; i < PLAYERS; ++i) {
            BoxBody b;
            b.kind = BodyKind::Kinematic;
            b.position = player_spot(i);
            b.half_extents = {0.3f, 0.9f, 0.3f};
            players.push_back(world.add_body({}, b));
        }
        std::uint64_t id = 1;
        for (const Drop& d : drops(count)) {
            BoxBody b;
            b.position = d.pos;
            b.linear_velocity = d.vel;
            b.half_extents = {0.5f, 0.5f, 0.5f};
            boxes.emplace_back(world.add_body({id, 0}, b), id);
            ++id;
        }
    }
    // The players walk a little every step, as the sync does.
    void step(int t) {
        for (int i = 0; i < PLAYERS; ++i) {
            Vec3 p = player_spot(i);
            p.x += static_cast<float>(t % 64) * 0.09375f;
            world.set_next_position(players[static_cast<std::size_t>(i)], p);
        }
        world.step();
    }
};

// Both steps run the same scenes: box counts, each dropped and settled.
void scene_args(benchmark::internal::Benchmark* b) {
    b->ArgNames({"", "settled"})->Args({256, 0})->Args({256, 1})->Args({1750, 0})->Args({1750, 1})->Unit(benchmark::kMillisecond);
}

// The second argument settles the scene first: the timed steps are the boxes at rest in contact
// rather than their fall.
void BM_PhysicsWorldStep(benchmark::State& state) {
    const int boxes = static_cast<int>(state.range(0));
    const int settle = state.range(1) != 0 ? SETTLE_STEPS : 0;
    std::unique_ptr<OurScene> scene;
    int t = SCENE_STEPS;
    double awake = 0, samples = 0;
    for (auto _ : state) {
        if (t == SCENE_STEPS) {
            state.PauseTiming();
            if (scene) {
                for (const auto& [handle, id] : scene->boxes) awake += scene->world.is_sleeping(handle) ? 0 : 1;
                ++samples;
            }
            scene = std::make_unique<OurScene>(boxes);
            for (int k = 0; k < settle; ++k) scene->step(k);
            t = 0;
            state.ResumeTiming();
        }
        scene->step(settle + t++);
    }
    state.counters["bodies"] = static_cast<double>(boxes + PLAYERS);
    // Boxes still awake at the end of a scene's timed steps (absent if no scene ended).
    if (samples > 0) state.counters["awake_at_end"] = awake / samples;
}
BENCHMARK(BM_PhysicsWorldStep)->Apply(scene_args);

// Bullet alone: the same bodies over one static box per chunk, stepped the same way.
struct BareScene {
    btDefaultCollisionConfiguration config;
    btCollisionDispatcher dispatcher{&config};
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &config};
    btBoxShape chunk_box{btVector3(16, GROUND / 2.0f, 16)};
    btBoxShape crate{btVector3(0.5f, 0.5f, 0.5f)};
    btBoxShape player{btVector3(0.3f, 0.9f, 0.3f)};
    std::vector<std::unique_ptr<btRigidBody>> bodies;
    std::vector<std::unique_ptr<btDefaultMotionState>> motions;
    std::vector<btRigidBody*> players;

    explicit BareScene(int boxes) {
        world.setGravity(btVector3(0, -9.81f, 0));
        for (int x = 0; x < 3; ++x)
            for (int z = 0; z < 3; ++z)
                add(0, chunk_box, btVector3(x * 32 + 16.0f, GROUND / 2.0f, z * 32 + 16.0f), {}, false);
        for (int i = 0; i < PLAYERS; ++i) {
            const Vec3 p = player_spot(i);
            players.push_back(add(0, player, btVector3(p.x, p.y, p.z), {}, true));
        }
        for (const Drop& d : drops(boxes)) add(1000, crate, btVector3(d.pos.x, d.pos.y, d.pos.z), d.vel, false);
    }
    ~BareScene() {
        for (auto& b : bodies) world.removeRigidBody(b.get());
    }
    btRigidBody* add(btScalar mass, btBoxShape& shape, const btVector3& at, Vec3 vel, bool kinematic) {
        btTransform t;
        t.setIdentity();
        t.setOrigin(at);
        btVector3 inertia(0, 0, 0);
        if (mass > 0) shape.calculateLocalInertia(mass, inertia);
        motions.push_back(std::make_unique<btDefaultMotionState>(t));
        btRigidBody::btRigidBodyConstructionInfo info(mass, motions.back().get(), &shape, inertia);
        bodies.push_back(std::make_unique<btRigidBody>(info));
        btRigidBody* b = bodies.back().get();
        if (kinematic) {
            b->setCollisionFlags((b->getCollisionFlags() & ~btCollisionObject::CF_STATIC_OBJECT) |
                                 btCollisionObject::CF_KINEMATIC_OBJECT);
        }
        if (mass > 0) b->setLinearVelocity(btVector3(vel.x, vel.y, vel.z));
        world.addRigidBody(b);
        return b;
    }
    void step(int t) {
        for (int i = 0; i < PLAYERS; ++i) {
            Vec3 p = player_spot(i);
            p.x += static_cast<float>(t % 64) * 0.09375f;
            btTransform tr;
            tr.setIdentity();
            tr.setOrigin(btVector3(p.x, p.y, p.z));
            players[static_cast<std::size_t>(i)]->getMotionState()->setWorldTransform(tr);
        }
        world.stepSimulation(STEP_S, 0);
    }
};

void BM_BulletBareStep(benchmark::State& state) {
    const int boxes = static_cast<int>(state.range(0));
    const int settle = state.range(1) != 0 ? SETTLE_STEPS : 0;
    std::unique_ptr<BareScene> scene;
    int t = SCENE_STEPS;
    double awake = 0, points = 0, samples = 0;
    for (auto _ : state) {
        if (t == SCENE_STEPS) {
            state.PauseTiming();
            if (scene) {
                for (const auto& b : scene->bodies)
                    if (b->getInvMass() > 0 && b->isActive()) ++awake;
                btDispatcher& d = scene->dispatcher;
                for (int m = 0; m < d.getNumManifolds(); ++m) points += d.getManifoldByIndexInternal(m)->getNumContacts();
                ++samples;
            }
            scene.reset();
            scene = std::make_unique<BareScene>(boxes);
            for (int k = 0; k < settle; ++k) scene->step(k);
            t = 0;
            state.ResumeTiming();
        }
        scene->step(settle + t++);
    }
    state.counters["bodies"] = static_cast<double>(boxes + PLAYERS);
    if (samples > 0) {
        state.counters["awake_at_end"] = awake / samples;
        state.counters["contact_points_at_end"] = points / samples;
    }
}
BENCHMARK(BM_BulletBareStep)->Apply(scene_args);

// An edit on a chunk corner (three seams) in a stitched 3 x 3 x 3 block of full chunks.
void BM_SetColliderVoxelWithSeams(benchmark::State& state) {
    PhysicsWorld w;
    Colliders c;
    auto full = std::make_shared<VoxelGrid>();
    for (int y = 0; y < 32; ++y)
        for (int z = 0; z < 32; ++z)
            for (int x = 0; x < 32; ++x) full->set_voxel(x, y, z, true);
    for (int x = -1; x <= 1; ++x)
        for (int y = -1; y <= 1; ++y)
            for (int z = -1; z <= 1; ++z) c.collider_index[{x, y, z}] = insert_chunk_collider(w, {x, y, z}, full);
    bool solid = false;
    for (auto _ : state) {
        benchmark::DoNotOptimize(set_collider_voxel(c, w, {0, 31, 0}, solid));
        solid = !solid;
    }
}
BENCHMARK(BM_SetColliderVoxelWithSeams);

// A terrain chunk's grid built from its blocks, inserted, and stitched to its six neighbours.
void BM_ChunkShapeBuildAndStitch(benchmark::State& state) {
    voxel_core::Chunk chunk;
    std::mt19937 rng(3);
    for (std::uint32_t x = 0; x < 32; ++x)
        for (std::uint32_t z = 0; z < 32; ++z) {
            const std::uint32_t top = 12 + (rng() % 8);
            for (std::uint32_t y = 0; y < top; ++y)
                voxel_core::chunk_set_block(chunk, voxel_core::cell_index(x, y, z), 1);
        }
    PhysicsWorld w;
    Colliders c;
    const auto neighbour = std::make_shared<VoxelGrid>(grid_of_chunk(chunk));
    static constexpr ChunkPos SIDES[6] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
    for (const ChunkPos p : SIDES) c.collider_index[p] = insert_chunk_collider(w, p, neighbour);
    for (auto _ : state) {
        auto grid = std::make_shared<VoxelGrid>(grid_of_chunk(chunk));
        const ColliderHandle h = insert_chunk_collider(w, {0, 0, 0}, std::move(grid));
        c.collider_index[{0, 0, 0}] = h;
        for (const ChunkPos p : SIDES) stitch_chunk_seam(c, w, {0, 0, 0}, p);
        state.PauseTiming();
        unstitch_chunk_seams(c, w, {0, 0, 0}, h);
        w.remove_collider(h);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ChunkShapeBuildAndStitch)->Unit(benchmark::kMicrosecond);

// Debris pieces: 2 x 2 x 2 stone bodies of eight boxes each, tumbling on the voxel chunks, with
// the contact scan for impacts after every step; beside it Bullet alone with the same bodies
// over plain static boxes, both as the eight-box compound they are given as and as the one
// 2 m box ours collides them as (the floor to compare with).
PieceBody stone_piece(Vec3 at) {
    PieceBody b;
    b.origin = at;
    for (int y = 0; y < 2; ++y)
        for (int z = 0; z < 2; ++z)
            for (int x = 0; x < 2; ++x) b.boxes.push_back({{x + 0.5f, y + 0.5f, z + 0.5f}, {0.5f, 0.5f, 0.5f}, 2700.0f});
    b.friction = 0.6f;
    return b;
}

void BM_DebrisPiecesStep(benchmark::State& state) {
    const int pieces = static_cast<int>(state.range(0));
    std::unique_ptr<PhysicsWorld> world;
    std::unique_ptr<Colliders> colliders;
    std::vector<BodyHandle> bodies;
    int t = SCENE_STEPS;
    for (auto _ : state) {
        if (t == SCENE_STEPS) {
            state.PauseTiming();
            world = std::make_unique<PhysicsWorld>();
            colliders = std::make_unique<Colliders>();
            nine_chunks(*world, *colliders);
            bodies.clear();
            std::uint64_t id = 1;
            for (const Drop& d : drops(pieces)) {
                const BodyHandle h = *world->add_piece_body({id++, 0}, stone_piece(d.pos));
                world->set_velocities(h, d.vel, {0.5f, 0.0f, 0.3f});
                bodies.push_back(h);
            }
            t = 0;
            state.ResumeTiming();
        }
        world->step();
        benchmark::DoNotOptimize(world->impacts().size());
        ++t;
    }
    state.counters["bodies"] = static_cast<double>(pieces);
}
BENCHMARK(BM_DebrisPiecesStep)->Arg(500)->Arg(1750)->Unit(benchmark::kMillisecond);

void BM_BulletBarePiecesStep(benchmark::State& state) {
    const int pieces = static_cast<int>(state.range(0));
    const bool whole = state.range(1) != 0;
    state.SetLabel(whole ? "one box" : "compound of eight");
    struct Scene {
        btDefaultCollisionConfiguration config;
        btCollisionDispatcher dispatcher{&config};
        btDbvtBroadphase broadphase;
        btSequentialImpulseConstraintSolver solver;
        btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &config};
        btBoxShape chunk_box{btVector3(16, GROUND / 2.0f, 16)};
        btBoxShape cube{btVector3(0.5f, 0.5f, 0.5f)};
        btCompoundShape piece{false};
        btBoxShape block{btVector3(1, 1, 1)};
        std::vector<std::unique_ptr<btRigidBody>> bodies;
        Scene(int n, bool one_box) {
            btCollisionShape& shape = one_box ? static_cast<btCollisionShape&>(block) : piece;
            world.setGravity(btVector3(0, -9.81f, 0));
            for (int y = 0; y < 2; ++y)
                for (int z = 0; z < 2; ++z)
                    for (int x = 0; x < 2; ++x) {
                        btTransform c;
                        c.setIdentity();
                        c.setOrigin(btVector3(x - 0.5f, y - 0.5f, z - 0.5f));
                        piece.addChildShape(c, &cube);
                    }
            const btScalar mass = 8 * 2700.0f;
            btVector3 inertia;
            shape.calculateLocalInertia(mass, inertia);
            for (int x = 0; x < 3; ++x)
                for (int z = 0; z < 3; ++z) add(0, chunk_box, btVector3(x * 32 + 16.0f, GROUND / 2.0f, z * 32 + 16.0f), {}, {});
            for (const Drop& d : drops(n)) {
                btRigidBody* b = add(mass, shape, btVector3(d.pos.x + 1, d.pos.y + 1, d.pos.z + 1), inertia, d.vel);
                b->setAngularVelocity(btVector3(0.5f, 0.0f, 0.3f));
            }
        }
        ~Scene() {
            for (auto& b : bodies) world.removeRigidBody(b.get());
        }
        btRigidBody* add(btScalar mass, btCollisionShape& shape, const btVector3& at, const btVector3& inertia, Vec3 vel) {
            btTransform t;
            t.setIdentity();
            t.setOrigin(at);
            btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, &shape, inertia);
            info.m_startWorldTransform = t;
            bodies.push_back(std::make_unique<btRigidBody>(info));
            btRigidBody* b = bodies.back().get();
            if (mass > 0) b->setLinearVelocity(btVector3(vel.x, vel.y, vel.z));
            world.addRigidBody(b);
            return b;
        }
    };
    std::unique_ptr<Scene> scene;
    int t = SCENE_STEPS;
    for (auto _ : state) {
        if (t == SCENE_STEPS) {
            state.PauseTiming();
            scene.reset();
            scene = std::make_unique<Scene>(pieces, whole);
            t = 0;
            state.ResumeTiming();
        }
        scene->world.stepSimulation(STEP_S, 0);
        ++t;
    }
    state.counters["bodies"] = static_cast<double>(pieces);
}
BENCHMARK(BM_BulletBarePiecesStep)
    ->ArgNames({"", "one_box"})
    ->Args({500, 0})
    ->Args({500, 1})
    ->Args({1750, 0})
    ->Args({1750, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
