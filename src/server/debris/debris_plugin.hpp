#pragma once
// The debris bodies in the tick: the collider cover before the simulation, the freeze before the
// physics step and the lifecycle after it, the collider touch at the tick's end and the pose copy
// once per replication tick.
#include <string_view>

#include "engine/app.hpp"

namespace server::debris {

struct DebrisPlugin {
    std::string_view name() const { return "server::debris::DebrisPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace server::debris
