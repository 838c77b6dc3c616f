/*
 * Lists the creatures around a steering creature as circles: the cursor walks one z row of index
 * columns, drops the steering creature itself, entities the index no longer finds and species
 * without a radius, and unpacks the rest.
 */
#include "voxel_core/world/steer_obstacles.hpp"

namespace voxel_core::world {

std::optional<float> steer_body_radius(std::uint16_t species) {
    switch (species) {
        case 0:
            return 0.3f;  // red_deer
        case 1:
            return 0.2f;  // red_fox
        default:
            return std::nullopt;
    }
}

SteerObstacle unpack_steer_position(std::uint64_t packed, float radius) {
    // 20 bits convert to float exactly: 0 gives -16384, 524288 gives 0 and 1048575 gives
    // 16383.96875.
    const auto x = static_cast<float>(packed & 0xfffffu);
    const auto z = static_cast<float>((packed >> 20) & 0xfffffu);
    return SteerObstacle{x / 32.0f - 16384.0f, z / 32.0f - 16384.0f, radius};
}

SteerObstacleCursor::SteerObstacleCursor(const CreatureColumnIndex& index, CreatureColumnEntry own, std::int32_t x0,
                                         std::int32_t x1, std::int32_t z)
    : index_(&index), own_(own), x_(x0), x1_(x1), z_(z) {}

std::optional<SteerObstacle> SteerObstacleCursor::next() {
    // The 64-bit x_ can step past an x1 of INT32_MAX and so end the loop; x0 > x1 yields nothing.
    while (x_ <= x1_) {
        if (!list_open_) {
            list_ = index_->column(static_cast<std::int32_t>(x_), z_);
            at_ = 0;
            list_open_ = true;
        }
        while (at_ < list_.size()) {
            // at_ advances before the filters, so the next call resumes after this entry.
            const CreatureColumnEntry& e = list_[at_++];
            if (e.entity == own_.entity && e.tag == own_.tag) continue;
            const auto look = index_->creature(e.entity);
            if (!look) continue;
            const auto radius = steer_body_radius(look->species);
            if (!radius) continue;
            return unpack_steer_position(look->packed_position, *radius);
        }
        ++x_;
        list_open_ = false;
    }
    return std::nullopt;
}

}  // namespace voxel_core::world
