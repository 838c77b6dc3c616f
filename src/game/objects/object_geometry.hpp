#pragma once
// A placed object's record and how its quarter turn maps its kind's local frame to world
// boxes, cells and chunk keys.
#include <array>
#include <cstdint>

#include "game/objects/object_kinds.hpp"
#include "voxel_core/chunk.hpp"

namespace game::objects {

using Cell = std::array<std::int32_t, 3>;
using Vec3 = std::array<float, 3>;

struct ObjectInstance {
    std::uint64_t id = 0;  // never 0 in a stored record
    std::uint16_t kind = 0;
    Cell anchor{};  // minimum corner of the turned footprint
    std::uint8_t rotation = 0;  // quarter turns about +y
    std::uint8_t state = 0;     // 1 = open
    friend bool operator==(const ObjectInstance&, const ObjectInstance&) = default;
};

// The object world: x and z within +-15000, y within the eight chunk layers.
inline constexpr std::int32_t OBJECT_WORLD_HALF_WIDTH = 15000;
inline constexpr std::int32_t OBJECT_WORLD_MIN_Y = -64;
inline constexpr std::int32_t OBJECT_WORLD_MAX_Y = 192;

// Null for a kind outside the table.
const ObjectKindDef* object_kind(std::uint16_t kind);

// (ex, ey, ez): the kind's size with x and z swapped for odd rotations; zero for an unknown kind.
Cell object_extents(const ObjectInstance& o);

// Kind, id, rotation and state in range and the turned footprint inside the object world.
bool object_is_valid(const ObjectInstance& o);

Vec3 object_local_to_world(const ObjectInstance& o, Vec3 local);
ObjectBox object_world_box(const ObjectInstance& o);
ObjectBox object_rotate_box(const ObjectInstance& o, const ObjectBox& local);
// The block a local support cell names: its centre turned, then floored.
Cell object_support_cell(const ObjectInstance& o, Cell local);
// The solid boxes of the object's state: the open ones for an open kind that has them.
std::span<const ObjectBox> object_solid_boxes(const ObjectInstance& o);

// Strict on all six faces: touching boxes do not overlap.
constexpr bool boxes_overlap(const ObjectBox& a, const ObjectBox& b) {
    for (int i = 0; i < 3; ++i) {
        if (!(a.min[i] < b.max[i] && b.min[i] < a.max[i])) return false;
    }
    return true;
}

// An inclusive range of chunk keys.
struct ChunkSpan {
    voxel_core::ChunkPos min;
    voxel_core::ChunkPos max;

    bool contains(voxel_core::ChunkPos c) const {
        return c.x >= min.x && c.x <= max.x && c.y >= min.y && c.y <= max.y && c.z >= min.z && c.z <= max.z;
    }
    // Number of keys, saturating far beyond any real span.
    std::uint64_t count() const;
    // By rising y, then z, then x.
    template <typename F>
    void for_each(F&& f) const {
        for (std::int64_t y = min.y; y <= max.y; ++y)
            for (std::int64_t z = min.z; z <= max.z; ++z)
                for (std::int64_t x = min.x; x <= max.x; ++x)
                    f(voxel_core::ChunkPos{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                                           static_cast<std::int32_t>(z)});
    }
};

ChunkSpan object_cell_span(const ObjectInstance& o);
// Cells floor(min) to ceil(max) - 1, saturating; a box ending on a boundary stays short of it.
ChunkSpan box_chunk_span(const ObjectBox& box);

// The cells of a world box, floor(min) to ceil(max) - 1 per axis.
struct CellRange {
    Cell min;
    Cell max;  // inclusive; below min when empty
};
CellRange box_cells(const ObjectBox& box);

}  // namespace game::objects
