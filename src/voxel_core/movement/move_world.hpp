#pragma once
// What the movement step asks of the world: solid cells, the water of one cell and the solid
// boxes of placed objects. The server answers from its chunks and object index; the client's
// prediction from what it holds. Implementations allocate nothing per call.
#include <cstdint>

#include "voxel_core/chunk.hpp"
#include "voxel_core/world/cells.hpp"

namespace voxel_core::movement {

using world::FloatBox;
using world::Vec3f;

// A level 0 (dry) to 15 and a current byte: low 4 bits strength, high 4 bits direction.
struct WaterProbe {
    std::uint8_t level = 0;
    std::uint8_t current = 0;
};

// Receives the object boxes of one query.
class BoxVisitor {
public:
    virtual void visit(const FloatBox& box) = 0;

protected:
    ~BoxVisitor() = default;
};

class MoveWorld {
public:
    virtual ~MoveWorld() = default;
    // Unloaded cells and cells below the world are solid; cells above it are not.
    virtual bool solid_at(BlockPos p) const = 0;
    virtual WaterProbe water_at(BlockPos p) const = 0;
    // False lets the sweeps skip the object pass entirely.
    virtual bool has_objects() const = 0;
    // Every solid object box that overlaps the query strictly; a box may come more than once.
    virtual void object_boxes(const FloatBox& query, BoxVisitor& visitor) const = 0;
};

}  // namespace voxel_core::movement
