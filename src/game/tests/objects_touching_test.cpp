// Placed objects as the movement meets them: a closed door stops a walker 0.001 m short, an
// open one lets it pass, and a table top carries a player who lands on it.
#include <gtest/gtest.h>

#include "game/objects/world_objects.hpp"
#include "voxel_core/movement/step.hpp"

namespace game_objects_touching_test {

namespace {

using namespace game::objects;
namespace mv = voxel_core::movement;

// Ground below y 0 and the placed objects.
class ObjectsWorld final : public mv::MoveWorld {
public:
    WorldObjects objects;
    bool solid_at(voxel_core::BlockPos p) const override { return p.y < 0; }
    mv::WaterProbe water_at(voxel_core::BlockPos) const override { return {}; }
    bool has_objects() const override { return !objects.by_id.empty(); }
    void object_boxes(const mv::FloatBox& q, mv::BoxVisitor& v) const override {
        objects_touching_box(objects, ObjectBox{{q.min_x, q.min_y, q.min_z}, {q.max_x, q.max_y, q.max_z}},
                             [&](const ObjectBox& b) { v.visit({b.min[0], b.min[1], b.min[2], b.max[0], b.max[1], b.max[2]}); });
    }
};

mv::MoveState standing(float x, float y, float z) {
    mv::MoveState s;
    s.pos = {x, y, z};
    s.grounded = y < 0.01f;
    return s;
}

TEST(ObjectsTouching, DoorsStopOrLetPassAndTableTopsCarry) {
    for (const std::uint8_t state : {std::uint8_t{0}, std::uint8_t{1}}) {
        ObjectsWorld w;
        ASSERT_TRUE(place_object_checked(w.objects, ObjectInstance{1, 3, {0, 0, -3}, 0, state}));
        mv::MoveState s = standing(0.5f, 0.001f, 0.5f);
        mv::MoveInput in;
        in.forward = 1;
        for (int i = 0; i < 64; ++i) mv::movement_step(s, in, w, {});
        if (state == 0) {
            EXPECT_FLOAT_EQ(s.pos.z, -3.0f + 0.18f + 0.001f + 0.3f) << "the closed door stops the walk";
        } else {
            EXPECT_FLOAT_EQ(s.pos.z, 0.5f - 6.0f) << "the open door lets it pass";
        }
    }
    // A table spanning the seam of two chunks: visited under both, the same result.
    ObjectsWorld w;
    ASSERT_TRUE(place_object_checked(w.objects, ObjectInstance{2, 1, {30, 0, 4}, 0, 0}));
    mv::MoveState s = standing(31.5f, 4.0f, 5.0f);
    for (int i = 0; i < 64 && !s.grounded; ++i) mv::movement_step(s, mv::MoveInput{}, w, {});
    EXPECT_TRUE(s.grounded);
    EXPECT_FLOAT_EQ(s.pos.y, 2.4f + 0.001f);
}

}  // namespace

}  // namespace game_objects_touching_test
