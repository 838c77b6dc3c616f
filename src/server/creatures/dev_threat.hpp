#pragma once
// A scripted threat for tests: a point that moves at a fixed velocity, or chases the nearest
// creature and stops near it; the senses take it as one more player, and it records when the
// creatures first went on alert and first fled.
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/app.hpp"
#include "server/creatures/components.hpp"

namespace server::creatures {

struct ChaseSettings {
    std::optional<float> stand_after_flee_s;
    std::optional<std::uint16_t> kind;
    float speed = 0.0f;
    float stop_m = 0.0f;
    bool standing = false;
};

struct DevThreat {
    std::optional<std::pair<std::uint64_t, float>> first_alert;
    std::optional<std::pair<std::uint64_t, float>> first_flee;
    std::vector<std::pair<std::uint64_t, float>> distances;
    std::optional<float> nearest_m;
    std::optional<ChaseSettings> chase;
    Vec3 pos{};
    Vec3 vel{};
};

void step_dev_threat(engine::World& world);

// Adds the threat's step to the Begin set; the creature.* methods live in the server's catalogue.
struct DevThreatPlugin {
    std::string_view name() const { return "server::creatures::DevPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace server::creatures
