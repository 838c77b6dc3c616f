#include "server/slowdown/slowdown.hpp"

#include <cassert>

namespace server::slowdown {

bool Slowdown::sync_class(std::size_t index, const voxel_core::fluid::Drr& drr, bool keep) {
    assert(index < SLOWDOWN_CLASSES);
    const std::uint64_t old_stamp = class_stamps[index];
    const std::uint64_t new_stamp = drr.stamp();
    class_stamps[index] = new_stamp;
    const bool changed = new_stamp != old_stamp;
    if (changed || !keep) {
        for (Row& row : rows) {
            row[index] = {0, 0};
        }
    }
    if (changed) {
        for (std::size_t label = 0; label < drr.labels.size(); ++label) {
            const auto& l = drr.labels[label];
            if (l.served_items == 0 && l.served == 0) {
                continue;
            }
            if (rows.size() <= label) {
                rows.resize(label + 1, Row{});
            }
            rows[label][index] = {l.served_items, l.served};
        }
    }
    return changed;
}

}  // namespace server::slowdown
