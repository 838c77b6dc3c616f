// The debris pose copy, one after another and on a compute pool of four: every body whose packed
// pose moved gets it, no other pose is marked changed (so none is sent again), a body whose
// handle went stale keeps its pose, and every run is timed, one without bodies too.
#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <vector>

#include "engine/tasks.hpp"
#include "engine/world.hpp"
#include "game/protocol/debris.hpp"
#include "server/debris/debris.hpp"
#include "server/debris/lifecycle.hpp"
#include "server/runtime/runner.hpp"
#include "server/runtime/spans.hpp"
#include "sim/physics_world.hpp"

namespace server_debris_pose_copy_test {

namespace {

namespace dbr = server::debris;
namespace dp = game::protocol::debris;

dp::DebrisPose packed(const sim::PhysicsWorld& physics, sim::BodyHandle h) {
    const auto p = physics.frame_pose(h);
    return dp::pack_debris_pose({p->position.x, p->position.y, p->position.z},
                                {p->rotation.x, p->rotation.y, p->rotation.z, p->rotation.w});
}

TEST(DebrisPoseCopy, MovedBodiesGetTheirPoseAndOnlyTheirsIsMarkedChanged) {
    constexpr int BODIES = 300;  // several batches of the pool
    for (const std::size_t threads : {std::size_t{1}, std::size_t{4}}) {
        SCOPED_TRACE(testing::Message() << threads << " compute threads");
        engine::World w;
        w.insert_resource(engine::TaskPools::create({threads, 1, 1}));
        w.insert_resource(sim::PhysicsWorld{});
        w.insert_resource(server::runtime::SimTimings{});
        const auto& timed = w.resource<server::runtime::SimTimings>()
                                .phase_ms[server::runtime::span_index(server::runtime::Span::CopyPoses)];
        std::set<std::uint32_t> marked;
        const auto probe = w.register_system("probe", [&](engine::World& world) {
            marked.clear();
            world.each<const dp::DebrisPose>([&](engine::Entity e, const dp::DebrisPose&) {
                if (world.is_changed<dp::DebrisPose>(e)) marked.insert(e.index);
            });
        });
        const auto copy = w.register_system("copy", [](engine::World& world) { dbr::debris_bodies_system(world); });
        ASSERT_TRUE(w.run_system(copy));
        EXPECT_EQ(timed.size(), 1u) << "a run without bodies is timed too";

        auto& physics = w.resource_mut<sim::PhysicsWorld>();
        std::vector<engine::Entity> entities;
        std::vector<sim::BodyHandle> handles;
        for (int i = 0; i < BODIES; ++i) {
            sim::BoxBody b;
            b.position = {static_cast<float>(i % 20) * 3.0f, 100.0f, static_cast<float>(i / 20) * 3.0f};
            dbr::Debris d;
            d.id = static_cast<std::uint32_t>(i + 1);
            d.body = physics.add_body({d.id, 0}, b);
            handles.push_back(d.body);
            entities.push_back(w.spawn(std::move(d), dp::DebrisPose{}));
        }
        // The last body goes away under its entity: a stale handle.
        ASSERT_TRUE(physics.remove_body(handles.back()));
        ASSERT_TRUE(w.run_system(probe));

        ASSERT_TRUE(w.run_system(copy));
        ASSERT_TRUE(w.run_system(probe));
        EXPECT_EQ(marked.size(), static_cast<std::size_t>(BODIES - 1)) << "every body's first pose, the stale one's not";
        for (int i = 0; i + 1 < BODIES; ++i)
            EXPECT_EQ(*w.get<dp::DebrisPose>(entities[i]), packed(physics, handles[i])) << "body " << i;
        EXPECT_EQ(*w.get<dp::DebrisPose>(entities.back()), dp::DebrisPose{});

        // Every seventh body moves; the others stay where they were.
        std::set<std::uint32_t> moved;
        for (int i = 0; i + 1 < BODIES; i += 7) {
            const sim::Vec3 p = *physics.position(handles[i]);
            ASSERT_TRUE(physics.teleport(handles[i], {p.x + 1.0f, p.y - 0.5f, p.z}));
            moved.insert(entities[i].index);
        }
        ASSERT_TRUE(w.run_system(copy));
        ASSERT_TRUE(w.run_system(probe));
        EXPECT_EQ(marked, moved);
        for (int i = 0; i + 1 < BODIES; i += 7)
            EXPECT_EQ(*w.get<dp::DebrisPose>(entities[i]), packed(physics, handles[i])) << "body " << i;

        ASSERT_TRUE(w.run_system(copy));
        ASSERT_TRUE(w.run_system(probe));
        EXPECT_TRUE(marked.empty()) << "nothing moved: nothing to send";
        EXPECT_EQ(timed.size(), 4u);
    }
}

}  // namespace

}  // namespace server_debris_pose_copy_test
