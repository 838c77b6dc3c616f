#pragma once
// The wrecking ball after it is hung: each tick a ball whose anchor block stopped being solid
// lets go of its rope (counted as cut) and flies on as an ordinary body; the plugin reports
// the "wreck" section.
#include <string_view>

#include "base/json/value.hpp"
#include "engine/app.hpp"
#include "engine/world.hpp"

namespace server::wreck {

void wreck_step(engine::World& world);

base::json::Value wreck_section(const engine::World& world);

inline constexpr std::string_view WRECK_STEP = "server::wreck::wreck_step";

struct WreckPlugin {
    std::string_view name() const { return "server::wreck::WreckPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace server::wreck
