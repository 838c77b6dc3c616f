/*
 * Restores a persisted work class into its Drr, reporting success.
 */
#include "server/world/queued_rows.hpp"

#include "engine/log.hpp"

namespace server::world {

bool restore_drr_class(voxel_core::fluid::Drr& drr, std::string_view class_name,
                       std::span<const voxel_core::fluid::DrrRow> rows) {
    // A class name without a bound skips the restore and ends in the same warning and false as
    // rejected rows.
    const auto bound = voxel_core::fluid::drr_class_bound(class_name);
    if (bound && drr.restore(rows, *bound, voxel_core::fluid::DRR_AGE_MAX)) {
        return true;
    }
    engine::log::warn("server::world", "level.json queued.drr.{}: labels out of range; reset", class_name);
    return false;
}

}  // namespace server::world
