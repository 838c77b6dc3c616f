// The boat hull: its box, its pose under the rider, and that it shows only while riding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "client/boat/boat_plugin.hpp"
#include "client/play/overlays.hpp"
#include "client/render/draw.hpp"
#include "client/ui/shell_types.hpp"
#include "engine/time.hpp"
#include "engine/app.hpp"
#include "game/client_net/input.hpp"
#include "game/client_net/prediction.hpp"

namespace client::boat::boat_test {
namespace {

// Checks the hull in three stages: the raw mesh bytes, the pose computed from an eye position and
// yaw, and place_boat_hull acting on a world. The world tests reach the hull through BoatRoot and
// call the system again after each change to the prediction, the camera or the overlays.
TEST(BoatHull, ABoxOneByHalfByTwoPointTwoMetres) {
    const renderer::MeshData m = hull_mesh();
    ASSERT_EQ(m.layout.stride, 32u);
    // Starts inside out, so the first vertex replaces both bounds.
    glm::vec3 lo(1e9f), hi(-1e9f);
    for (std::size_t at = 0; at < m.vertices.size(); at += m.layout.stride) {
        glm::vec3 p;
        // The position is the first 12 bytes of each 32-byte vertex; the normal follows at offset
        // 12.
        std::memcpy(&p, m.vertices.data() + at, 12);
        lo = glm::min(lo, p);
        hi = glm::max(hi, p);
    }
    EXPECT_EQ(hi - lo, glm::vec3(1.0f, 0.5f, 2.2f));
    // Opposite corners that sum to zero put the box's centre at the origin.
    EXPECT_EQ(lo + hi, glm::vec3(0.0f));
    // Six faces of two triangles, three indices each.
    EXPECT_EQ(m.indices.size(), 36u);
    // Every face winds counter-clockwise seen from outside: its normal agrees with its corners.
    for (std::size_t f = 0; f < 6; ++f) {
        // Each face owns four consecutive vertices, so face f starts at vertex f * 4; three
        // corners are enough to give its winding.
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
    // The eye height comes off and half the hull's height goes on: 10 - 1.62 + 0.25 = 8.63.
    EXPECT_FLOAT_EQ(pose.translation.y, 10.0f - 1.62f + 0.25f);
    // A quaternion holds the half angle: for a yaw of pi/4, y is sin(pi/8) and w is cos(pi/8).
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
    // The camera moves before the same call that sees the rider leave, so a hull still following
    // the view would end at x = 9.
    w.get_mut<visuals::Transform>(camera)->translation.x = 9.0f;
    w.resource_mut<game::client_net::PredictedPlayer>().current.in_boat = false;
    place_boat_hull(w);
    EXPECT_FALSE(w.get<visuals::Visibility>(hull)->visible);
    EXPECT_EQ(w.get<visuals::Transform>(hull)->translation.x, 4.0f) << "left where it was last drawn";
}

// The photo camera roams away from the rider: the hull stays under the player, between the last
// two fixed steps, and goes back under the view once the photo overlay closes.
TEST(BoatHull, StaysUnderTheRiderWhileThePhotoCameraRoams) {
    engine::World w;
    const engine::Entity camera = w.spawn(visuals::ChunkViewer{}, visuals::Transform{{30.0f, 100.0f, 30.0f}});
    const engine::Entity hull = w.spawn(Hull{}, visuals::Transform{}, visuals::Visibility{false});
    w.insert_resource(BoatRoot{hull});
    engine::FixedTime fixed;
    // A quarter step of accumulated time puts the drawn position at 4 + 0.25 * (8 - 4) = 5 in x.
    fixed.accumulate(fixed.timestep() / 4);
    w.insert_resource(fixed);
    game::client_net::PredictedPlayer p;
    p.previous.pos = {4.0f, 62.8f, 4.0f};
    p.current.pos = {8.0f, 62.8f, 4.0f};
    p.current.in_boat = true;
    w.insert_resource(p);
    w.insert_resource(game::client_net::InputSource{});
    w.insert_resource(ui::Overlays{{static_cast<std::uint8_t>(play::OverlayKind::Photo)}});
    place_boat_hull(w);
    EXPECT_TRUE(w.get<visuals::Visibility>(hull)->visible);
    const glm::vec3 at = w.get<visuals::Transform>(hull)->translation;
    EXPECT_NEAR(at.x, 5.0f, 1e-5f) << "a quarter of the way from the previous step";
    // The predicted position takes no eye height off, unlike the camera's: 62.8 + 0.25 = 63.05.
    EXPECT_NEAR(at.y, 62.8f + 0.25f, 1e-4f);
    EXPECT_NEAR(at.z, 4.0f, 1e-5f);
    w.resource_mut<ui::Overlays>().kinds.clear();
    place_boat_hull(w);
    // With no overlay open the camera leads again, so y becomes 100 - 1.62 + 0.25 = 98.63.
    EXPECT_EQ(w.get<visuals::Transform>(hull)->translation, hull_pose(w.get<visuals::Transform>(camera)->translation, 0.0f).translation);
}

}  // namespace
}  // namespace client::boat::boat_test
