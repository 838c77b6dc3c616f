#pragma once
// The other creatures near a steering creature, read from the creature column index.
#include <cstdint>
#include <optional>
#include <span>

namespace voxel_core::world {

struct SteerObstacle {
    float x = 0;
    float z = 0;
    float radius = 0;
    friend bool operator==(const SteerObstacle&, const SteerObstacle&) = default;
};

// One creature listed under a column of the index.
struct CreatureColumnEntry {
    std::uint64_t entity = 0;
    std::uint8_t tag = 0;
    std::uint64_t id = 0;
};

struct CreatureLook {
    std::uint16_t species = 0;
    std::uint64_t packed_position = 0;  // bits 0..19 x, 20..39 z, each (coordinate + 16384) * 32
};

// What the creature column index offers the steering queries.
class CreatureColumnIndex {
public:
    virtual ~CreatureColumnIndex() = default;
    // Empty for a column without creatures; stays valid while the index is not changed.
    virtual std::span<const CreatureColumnEntry> column(std::int32_t x, std::int32_t z) const = 0;
    // None once the entity is no longer alive.
    virtual std::optional<CreatureLook> creature(std::uint64_t entity) const = 0;
};

// Body radius of a species that bodies steer around; none for the others.
std::optional<float> steer_body_radius(std::uint16_t species);

// (x, z) in blocks from a packed horizontal position, in 1/32-block steps over -16384..16384.
SteerObstacle unpack_steer_position(std::uint64_t packed, float radius);

// Resumable walk over the columns x0..=x1 of one z row, in order, column lists in their order.
// The index must not change while the walk is in use.
class SteerObstacleCursor {
public:
    SteerObstacleCursor(const CreatureColumnIndex& index, CreatureColumnEntry own, std::int32_t x0, std::int32_t x1,
                        std::int32_t z);
    std::optional<SteerObstacle> next();

private:
    const CreatureColumnIndex* index_;
    CreatureColumnEntry own_;
    std::int64_t x_;
    std::int64_t x1_;
    std::int32_t z_;
    std::span<const CreatureColumnEntry> list_;
    std::size_t at_ = 0;
    bool list_open_ = false;
};

inline std::optional<SteerObstacle> next_steer_obstacle(SteerObstacleCursor& cursor) { return cursor.next(); }

}  // namespace voxel_core::world
