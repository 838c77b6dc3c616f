#pragma once
// The budget rows of the persisted work classes, restored when the world is opened.
#include <span>
#include <string_view>

#include "voxel_core/schedule/drr.hpp"

namespace server::world {

// Restores one class with its deficit bound; bad rows log
// "level.json queued.drr.<class>: labels out of range; reset" and leave the class fresh.
bool restore_drr_class(voxel_core::fluid::Drr& drr, std::string_view class_name,
                       std::span<const voxel_core::fluid::DrrRow> rows);

}  // namespace server::world
