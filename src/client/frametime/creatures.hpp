#pragma once
// The creature drawing's figures of every recorded frame, added to the frame-time report once
// the capture has written it.
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "engine/app.hpp"

namespace client::frametime {

// Resource.
struct CreatureFrameSamples {
    std::vector<float> span_ms;
    std::vector<float> show, draw, animated, shadowed;
    bool added = false;

    CreatureFrameSamples();
};

// Reads the report, sets "spans_ms"."creatures" and the root "creatures" ("show", "draw",
// "animated", "shadowed") to their summaries, and writes it back through a rename.
base::Status add_creature_keys(const std::filesystem::path& report, const CreatureFrameSamples& samples);

void collect_creature_frames(engine::World& world);
void capture_creature_frames(engine::World& world);

struct CreatureFramesPlugin {
    std::string_view name() const { return "client::frametime::CreatureFramesPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::frametime
