#pragma once
// The server app: its root plugin and its assembly from the parsed options.
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/error.hpp"
#include "engine/app.hpp"
#include "server/runtime/admin_token.hpp"
#include "server/runtime/options.hpp"

namespace server {

// The simulation step: runs only on fixed ticks on which SimControl says it steps.
inline constexpr engine::SystemSet SimSet{"server::SimSet"};

struct Rules {
    bool fire_spread = true;
    bool creatures = false;
};

struct DayClock {
    double day_fraction = 0.375;  // 0 <= f < 1
    float day_len_s = 3600.0f;
    bool paused = false;
    bool changed = false;
};

// The weather's tick counter: twice the replication tick of the cloud time.
struct WeatherTick {
    std::uint64_t value = 0;
};

struct CloudSeed {
    std::uint32_t value = 0;
};

// The opened world's state that the assembly carries into the app.
struct WorldRecord {
    double day_fraction = 0.375;
    double world_s = 0.0;
    float day_len_s = 3600.0f;
    bool paused = false;
    std::uint32_t cloud_seed = 0;
    Rules rules;
    bool rules_changed = false;
};

// The world record of a world without folder, from the options.
base::Result<WorldRecord> in_memory_world(const runtime::ServerConfig& config);

// Applies --creatures to the record's rules.
void apply_creatures_option(WorldRecord& world, const std::optional<runtime::CreatureMode>& mode);

base::Result<std::uint32_t> random_cloud_seed();

// The fraction reduced into [0, 1).
double reduce_day_fraction(double f);

struct ServerAppPlugin {
    runtime::ServerConfig config;

    std::string_view name() const { return "server::ServerAppPlugin"; }
    void build(engine::App& app) const;
};

// The whole app, not yet run: framework plugins, logging, the world, the admin
// token, the server's plugins and the transport.
base::Result<std::unique_ptr<engine::App>> build_app(runtime::ServerConfig config, bool with_net, bool with_log);

}  // namespace server
