// The boat hull: its box, its pose under the rider, and that it shows only while riding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "client/boat/boat_plugin.hpp"
#include "client/render/draw.hpp"
#include "engine/app.hpp"
#include "game/client_net/input.hpp"
#include "game/client_net/prediction.hpp"

namespace client::boat::boat_test {
namespace {

TEST(BoatHull, ABoxOneByHalfByTwoPointTwoMetres) {
    const renderer::MeshData m = hull_mesh();
    ASSERT_EQ(m.layout.stride, 32u);
    glm::vec3 lo(1e9f), hi(-1e9f);
    for (std::size_t at = 0; at < m.vertices.size(); at += m.layout.stride) {
        glm::vec3 p;
        std::memcpy(&p, m.vertices.data() + at, 12);
        lo = glm::min(lo, p);
        hi = glm::max(hi, p);
    }
    EXPECT_EQ(hi - lo, glm::vec3(1.0f, 0.5f, 2.2f));
    EXPECT_EQ(lo + hi, glm::vec3(0.0f));
    EXPECT_EQ(m.indices.size(), 36u);
    // Every face winds counter-clockwise seen from outside: its normal agrees with its corners.
    for (std::size_t f = 0; f < 6; ++f) {
        glm::vec3 a, b, c, n;
        std::memcpy(&a, m.vertices.data() + (f * 4) * 32, 12);
        std::memcpy(&b, m.vertices.data() + (f * 4 + 1) * 32, 12);
        std::memcpy(&c, m.vertices.data() + (f * 4 + 2) * 32, 12);
        std::memcpy(&n, m.vertices.data() + (f * 4) * 32 + 12, 12);
        EXPECT_GT(glm::dot(glm::cross(b - a, c - a), n), 0.0f) << f;
    }
}

TEST(BoatHull, ShownUnderTheRiderAndLeftWhereItWasOnLeaving) {
    const HullPose pose = hull_pose({1.0f, 10.0f, 2.0f}, std::numbers::pi_v<float> / 4.0f);
    EXPECT_FLOAT_EQ(pose.translation.y, 10.0f - 1.62f + 0.25f);
    EXPECT_NEAR(pose.rotation.y, 0.3827f, 1e-4f);
    EXPECT_NEAR(pose.rotation.w, 0.9239f, 1e-4f);

    engine::App app;
    engine::World& w = app.world();
    const engine::Entity camera = w.spawn(visuals::ChunkViewer{}, visuals::Transform{{4.0f, 20.0f, 4.0f}});
    const engine::Entity hull = w.spawn(Hull{}, visuals::Transform{}, visuals::Visibility{false});
    w.insert_resource(BoatRoot{hull});
    place_boat_hull(w);
    EXPECT_FALSE(w.get<visuals::Visibility>(hull)->visible) << "no prediction yet";
    game::client_net::PredictedPlayer p;
    p.current.in_boat = true;
    w.insert_resource(p);
    w.insert_resource(game::client_net::InputSource{});
    place_boat_hull(w);
    EXPECT_TRUE(w.get<visuals::Visibility>(hull)->visible);
    EXPECT_EQ(w.get<visuals::Transform>(hull)->translation, glm::vec3(4.0f, 20.0f - 1.62f + 0.25f, 4.0f));
    w.get_mut<visuals::Transform>(camera)->translation.x = 9.0f;
    w.resource_mut<game::client_net::PredictedPlayer>().current.in_boat = false;
    place_boat_hull(w);
    EXPECT_FALSE(w.get<visuals::Visibility>(hull)->visible);
    EXPECT_EQ(w.get<visuals::Transform>(hull)->translation.x, 4.0f) << "left where it was last drawn";
}

}  // namespace
}  // namespace client::boat::boat_test
