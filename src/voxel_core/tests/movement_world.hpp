#pragma once
// A small hand-built world for the movement tests: a solid floor below y = 0 (or none), single
// solid cells, water cells with their current, and object boxes.
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "voxel_core/movement/move_world.hpp"

namespace movement_test {

using voxel_core::BlockPos;
using voxel_core::movement::FloatBox;
using voxel_core::movement::WaterProbe;

class GridWorld final : public voxel_core::movement::MoveWorld {
public:
    bool floor = true;  // every cell below y = 0 is solid
    std::set<BlockPos> solid;
    std::map<BlockPos, WaterProbe> water;
    std::vector<FloatBox> objects;
    mutable int object_queries = 0;

    bool solid_at(BlockPos p) const override { return (floor && p.y < 0) || solid.contains(p); }
    WaterProbe water_at(BlockPos p) const override {
        const auto it = water.find(p);
        return it == water.end() ? WaterProbe{} : it->second;
    }
    bool has_objects() const override { return !objects.empty(); }
    void object_boxes(const FloatBox& q, voxel_core::movement::BoxVisitor& v) const override {
        ++object_queries;
        for (const FloatBox& b : objects)
            if (q.max_x > b.min_x && q.min_x < b.max_x && q.max_y > b.min_y && q.min_y < b.max_y &&
                q.max_z > b.min_z && q.min_z < b.max_z)
                v.visit(b);
    }

    // Water of `level` with `current` filling x0..x1, y0..y1, z0..z1 inclusive.
    void fill_water(BlockPos lo, BlockPos hi, std::uint8_t level, std::uint8_t current = 0) {
        for (int x = lo.x; x <= hi.x; ++x)
            for (int y = lo.y; y <= hi.y; ++y)
                for (int z = lo.z; z <= hi.z; ++z) water[{x, y, z}] = {level, current};
    }
    void fill_solid(BlockPos lo, BlockPos hi) {
        for (int x = lo.x; x <= hi.x; ++x)
            for (int y = lo.y; y <= hi.y; ++y)
                for (int z = lo.z; z <= hi.z; ++z) solid.insert({x, y, z});
    }
};

}  // namespace movement_test
