#pragma once
// The server app: its root plugin, its run conditions and its assembly from the parsed options.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "engine/app.hpp"
#include "engine/time.hpp"
#include "server/admin/admin_token.hpp"
#include "server/clock/day_clock.hpp"
#include "server/options/options.hpp"
#include "server/runtime/tick_order.hpp"
#include "server/world/world_rules.hpp"

namespace server {

using clock::DayClock;
using clock::reduce_day_fraction;
using clock::WeatherTick;

// The opened world's state that the assembly carries into the app.
struct WorldRecord {
    double day_fraction = clock::NEW_DAY_FRACTION;
    double world_s = 0.0;
    float day_len_s = clock::NEW_DAY_LENGTH_S;
    bool paused = false;
    std::uint32_t cloud_seed = 0;
    Rules rules;
    bool rules_changed = false;
};

// The world record of a world without folder, from the options.
base::Result<WorldRecord> in_memory_world(const options::ServerConfig& config);

// Applies --creatures to the record's rules once: on and off set the rule (and ask for a
// level.json rewrite when it changes); stress leaves the stored rule alone.
void apply_creatures_option(WorldRecord& world, const std::optional<input::CreatureMode>& mode);

base::Result<std::uint32_t> random_cloud_seed();

struct ServerAppPlugin {
    options::ServerConfig config;

    std::string_view name() const { return "server::ServerAppPlugin"; }
    void build(engine::App& app) const;
};

// The whole app, not yet run: framework plugins, logging, the world, the admin token, the
// server's plugins and the transport. `clock` replaces the framework's real-time clock (tests).
base::Result<std::unique_ptr<engine::App>> build_app(options::ServerConfig config, bool with_net, bool with_log,
                                                     std::optional<engine::Clock> clock = std::nullopt);

}  // namespace server
