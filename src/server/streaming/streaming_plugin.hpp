#pragma once
// Every session's share of the world stream: its StreamSession, started at the join's time,
// and its view, refreshed every fixed tick and let go when the session ends; and the stream
// itself, after the simulation step.
#include <string_view>

#include "engine/app.hpp"

namespace server::streaming {

struct StreamingPlugin {
    std::string_view name() const { return "server::streaming::StreamingPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace server::streaming
