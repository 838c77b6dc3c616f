#pragma once
// The root of the client's fire drawing: it keeps the fire quality, the test
// switches, the counters and the fire span of the frame trace, and adds the
// fire features in their order.
#include <chrono>
#include <string_view>

#include "client/spans/frame_spans.hpp"
#include "client/fire/fire_state.hpp"
#include "engine/app.hpp"

namespace client::visuals {
struct GraphicsSettings;
}

namespace client::fire {

// The fire systems of the per-frame update; the cubes, haze and impostors run after it.
inline constexpr engine::SystemSet FIRE_SYSTEMS{"client::fire::FireSystems"};

// Adds a fire system's run time to the frame's fire span.
inline void add_fire_span(spans::FrameSpans& spans, std::chrono::nanoseconds d) { spans.spans[spans::SPAN_FIRE] += d; }

// The graphics record's fire fields: detail, cube budget, haze limit, haze switch.
FireQuality fire_quality_of(const visuals::GraphicsSettings& g);
// The fire quality of an app: its live graphics record's, else the medium record's.
FireQuality app_fire_quality(const engine::World& world);
// System: a live change of the graphics record's fire fields becomes the fire quality.
void follow_fire_quality(engine::World& world);

// System of the frame's first stage: the fire span holds only this frame's fire work.
void reset_fire_span(engine::World& world);

struct FirePlugin {
    FireQuality quality;
    std::string_view name() const { return "client::fire::FirePlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::fire
