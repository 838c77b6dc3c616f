#pragma once
// Structural support and collapse in the server's tick: the collapse system, then the loose
// blocks and falling groups, chained inside the simulation set after the break drain.
#include <string_view>

#include "engine/app.hpp"

namespace server::destruction {

void loose_step_system(engine::World& world);

inline constexpr std::string_view STRUCTURAL_COLLAPSE = "server::structural_collapse";
inline constexpr std::string_view LOOSE_STEP = "server::loose_step";

struct DestructionPlugin {
    std::string_view name() const { return "server::destruction::DestructionPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace server::destruction
