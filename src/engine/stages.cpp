/*
 * Edits ordered lists of stage labels and runs each list, taken from a world resource, front to
 * back as schedules.
 */
#include "engine/stages.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "engine/fatal.hpp"
#include "engine/world.hpp"

namespace engine {

bool StageOrder::contains(ScheduleLabel label) const {
    return std::find(labels_.begin(), labels_.end(), label) != labels_.end();
}

void StageOrder::insert_after(ScheduleLabel after, ScheduleLabel label) {
    auto it = std::find(labels_.begin(), labels_.end(), after);
    if (it == labels_.end()) fatal(fmt::format("stage {} does not exist, so {} cannot follow it", after.name, label.name));
    // A label already listed keeps its place, even when that is ahead of the anchor.
    if (contains(label)) return;
    // Goes directly behind the anchor, so later calls land closer to it: A then B after Update
    // gives Update, B, A.
    labels_.insert(it + 1, ScheduleLabel(intern_label(label.name)));
}

void StageOrder::insert_before(ScheduleLabel before, ScheduleLabel label) {
    auto it = std::find(labels_.begin(), labels_.end(), before);
    if (it == labels_.end()) fatal(fmt::format("stage {} does not exist, so {} cannot precede it", before.name, label.name));
    if (contains(label)) return;
    // Call order is kept here: A then B before Update gives A, B, Update.
    labels_.insert(it, ScheduleLabel(intern_label(label.name)));
}

namespace {

void run_stages(World& world, const StageOrder& order) {
    // By index: a stage may insert stages (they run from the next update on
    // if inserted before the current position).
    for (std::size_t i = 0; i < order.labels().size(); ++i) world.run_schedule(order.labels()[i]);
}

}  // namespace

void RunMain::operator()(World& world) {
    if (!started_) {
        // Set before the stages run, so a nested call from one of them skips start-up.
        started_ = true;
        run_stages(world, world.resource<MainScheduleOrder>().startup);
    }
    run_stages(world, world.resource<MainScheduleOrder>().update);
}

void run_fixed_main(World& world) { run_stages(world, world.resource<FixedMainScheduleOrder>().stages); }

}  // namespace engine
