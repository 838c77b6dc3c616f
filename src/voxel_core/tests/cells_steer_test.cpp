/*
 * Checks the cursor that hands out nearby creatures as steering obstacles, using an index held in
 * two maps. The cursor asks the index for one column list after another along a row, then looks up
 * listed entities to learn whether they live, their species and their packed position. The tests
 * fill the maps, drain the cursor and compare order, radii and the number of column lookups.
 */
#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

#include "voxel_core/world/steer_obstacles.hpp"

namespace voxel_core::world::cells_steer_test {
namespace {

// Positions are stored in 1/32 steps from -16384, 20 bits per axis: x 1.5 becomes 16385.5 * 32 =
// 524336. Inputs must stay below 16384, since 16384 itself gives 2^20 and would spill x into the
// lowest bit of z.
std::uint64_t pack(double x, double z) {
    const auto bx = static_cast<std::uint64_t>((x + 16384.0) * 32.0);
    const auto bz = static_cast<std::uint64_t>((z + 16384.0) * 32.0);
    return bx | (bz << 20);
}

class FakeIndex : public CreatureColumnIndex {
public:
    std::map<std::pair<std::int32_t, std::int32_t>, std::vector<CreatureColumnEntry>> columns;
    std::map<std::uint64_t, CreatureLook> alive;
    // Mutable so that the const column lookup can count its calls.
    mutable int lookups = 0;

    // The span points into the stored vector, so a list must not be changed while a cursor is
    // walking it.
    std::span<const CreatureColumnEntry> column(std::int32_t x, std::int32_t z) const override {
        ++lookups;
        const auto it = columns.find({x, z});
        return it == columns.end() ? std::span<const CreatureColumnEntry>{} : std::span{it->second};
    }
    std::optional<CreatureLook> creature(std::uint64_t entity) const override {
        const auto it = alive.find(entity);
        return it == alive.end() ? std::nullopt : std::optional{it->second};
    }
};

TEST(CellsSteerObstacles, WalksColumnsInOrderAndSkipsSelfDeadAndOtherSpecies) {
    FakeIndex index;
    const CreatureColumnEntry self{1, 7, 100};
    index.columns[{5, 2}] = {{1, 7, 100}, {2, 7, 101}, {3, 7, 102}, {1, 8, 103}};
    index.columns[{6, 2}] = {{4, 7, 104}, {5, 7, 105}};
    index.columns[{7, 3}] = {{6, 7, 106}};  // another row
    index.alive[1] = {0, pack(0.0, 0.0)};
    index.alive[2] = {1, pack(1.5, -2.25)};
    // 3 is no longer alive
    index.alive[4] = {2, pack(9.0, 9.0)};  // a species that is not steered around
    index.alive[5] = {0, pack(-16384.0, 16383.96875)};
    index.alive[6] = {0, pack(3.0, 3.0)};

    SteerObstacleCursor cursor(index, self, 4, 7, 2);
    std::vector<SteerObstacle> got;
    while (auto o = next_steer_obstacle(cursor)) {
        got.push_back(*o);
    }
    const std::vector<SteerObstacle> want{
        {1.5f, -2.25f, 0.2f},              // red fox
        {0.0f, 0.0f, 0.3f},                // the same entity under another tag is someone else
        {-16384.0f, 16383.96875f, 0.3f},   // the ends of the packed range
    };
    EXPECT_EQ(got, want);
    EXPECT_EQ(index.lookups, 4) << "one lookup per column, absent ones included";
    EXPECT_FALSE(cursor.next()) << "stays exhausted";

    SteerObstacleCursor empty(index, self, 6, 5, 2);
    EXPECT_FALSE(empty.next()) << "x1 < x0 is an empty range";
}

TEST(CellsSteerObstacles, ResumesInTheSameList) {
    FakeIndex index;
    index.columns[{0, 0}] = {{2, 0, 1}, {3, 0, 2}};
    index.alive[2] = {0, pack(1.0, 1.0)};
    index.alive[3] = {0, pack(2.0, 2.0)};
    SteerObstacleCursor cursor(index, CreatureColumnEntry{9, 0, 9}, 0, 0, 0);
    ASSERT_EQ(cursor.next(), (SteerObstacle{1.0f, 1.0f, 0.3f}));
    index.alive.erase(3);  // dies between calls: the next call sees it gone
    EXPECT_FALSE(cursor.next());
    // The half-read list is kept across the two calls, while each creature is looked up afresh.
    EXPECT_EQ(index.lookups, 1);
}

}  // namespace
}  // namespace voxel_core::world::cells_steer_test
