#pragma once
// Lightning: each completed step schedules the strikes of its mature thunderstorms; at their tick
// each is resolved on a worker against the highest ground or an open player within 48 m, may
// throw the player or set fire to dry fuel, and is announced to every client within 25 km.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/entity.hpp"
#include "engine/tasks.hpp"
#include "engine/world.hpp"
#include "server/weather/net.hpp"
#include "voxel_core/chunk.hpp"

namespace server::world {
class World;
}
namespace server::fluids {
struct FluidSim;
}

namespace server::world_weather {

inline constexpr std::string_view RUN_LIGHTNING = "server::weather::run_lightning";
inline constexpr double STRIKE_REACH_M = 48.0;
inline constexpr double ANNOUNCE_M = 25000.0;
inline constexpr std::int32_t LOWEST_LAYER = -2;
inline constexpr std::size_t LAYERS = 8;
inline constexpr std::int16_t MISS_Y = -32768;

// A chunk's solid bits, copied at launch: empty, full, or 1024 words.
struct SolidRows {
    std::uint8_t kind = 0;  // 0 empty, 1 full, 2 mixed
    std::vector<std::uint32_t> words;
    bool solid(std::uint32_t x, std::uint32_t y, std::uint32_t z) const;
};

struct StrikeColumn {
    std::int32_t cx = 0;
    std::int32_t cz = 0;
    std::array<std::shared_ptr<const SolidRows>, LAYERS> layers;  // bottom first
};

struct StrikePlayer {
    engine::Entity entity;
    float x = 0.0f;
    float y = 0.0f;  // the head
    float z = 0.0f;
};

struct StrikeTarget {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;
    std::optional<engine::Entity> player;
};

struct StrikeInput {
    double x = 0.0;
    double z = 0.0;
    std::vector<StrikeColumn> columns;
    std::vector<StrikePlayer> players;
};

struct PendingStrike {
    double x = 0.0;
    double z = 0.0;
    std::uint64_t due = 0;
    std::uint16_t storm = 0;
};

struct StrikeInFlight {
    PendingStrike strike;
    std::optional<engine::Task<std::optional<StrikeTarget>>> task;
};

struct LightningCounters {
    std::uint64_t strikes = 0;
    std::uint64_t blocks = 0;
    std::uint64_t players = 0;
    std::uint64_t far = 0;
    std::uint64_t ignitions = 0;
    std::uint64_t sends = 0;
};

struct Lightning {
    std::vector<PendingStrike> pending;  // by due tick
    std::vector<StrikeInFlight> in_flight;
    std::optional<std::uint32_t> seen_step;
    std::optional<DevStorm> dev_storm;
    LightningCounters counters;
};

// The height map of one block column set: 32 (lowest layer + chunk) + y + 1 of the top solid
// cell, 32 lowest layer where none.
std::array<std::int32_t, voxel_core::CHUNK_COLUMNS> column_heights(
    std::span<const std::shared_ptr<const SolidRows>> chunks, std::int32_t lowest_layer);

std::optional<StrikeTarget> resolve_strike(const StrikeInput& input);

// Whether a strike may set fire to the cell: air in a loaded chunk holding no water, be it the
// fluid world's or the untouched generated water of its chunk.
bool strike_fire_cell_open(const world::World& blocks, const fluids::FluidSim* fluid, voxel_core::BlockPos cell);

// The 16 bytes of a Strike message: x, z (i32), y (i16), storm id, the due tick's low 32 bits.
std::array<std::uint8_t, 16> strike_bytes(std::int32_t x, std::int32_t z, std::int16_t y, std::uint16_t storm,
                                          std::uint64_t due);

void run_lightning(engine::World& world);

}  // namespace server::world_weather
