#pragma once
// The clients' weather view: each client is sent, for the 3 x 3 tiles around its player, the step
// keys of the last three steps within a small byte budget a tick, and each step's storm list
// within 40 km with a clock anchor, so that it computes W itself exactly as the server samples it.
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/world.hpp"
#include "server/weather/sim.hpp"
#include "weather/storms.hpp"

namespace server::world_weather {

inline constexpr std::string_view SEND_WEATHER = "server::weather::send_weather";
inline constexpr std::int64_t CREDIT_PER_TICK = 109;
inline constexpr std::int64_t CREDIT_BURST = 2048;
inline constexpr std::size_t KEYS_PER_MESSAGE = 27;
inline constexpr std::size_t STORMS_PER_LIST = 32;
inline constexpr std::uint64_t STAGGER_TICKS = 1280;

struct StormSlot {
    bool valid = false;
    std::uint32_t step = 0;
    std::vector<weather::PackedStorm> storms;
};

struct WeatherNetCounters {
    std::uint64_t keys = 0;
    std::uint64_t deltas = 0;
    std::uint64_t bytes = 0;
    std::uint64_t msgs = 0;
    std::uint64_t lists = 0;
    std::uint64_t anchors = 0;
    std::uint64_t rewindows = 0;
    std::uint64_t clients = 0;
    std::uint64_t queued = 0;
    std::uint64_t client_bytes_max = 0;
};

struct WeatherNet {
    std::vector<std::pair<double, weather::PackedStorm>> scratch;
    std::array<StormSlot, 3> slots;
    std::optional<std::uint32_t> listed;
    std::uint64_t net_tick = 0;
    WeatherNetCounters counters;
    // The slot of step s when it holds that step.
    const StormSlot* slot_of(std::uint32_t s) const;
};

struct QueuedKey {
    std::uint64_t due = 0;
    weather::SharedKey key;
};

struct SentStorms {
    std::vector<weather::PackedStorm> storms;
    std::uint64_t weather_tick = 0;
    std::uint32_t client_tick = 0;
    std::uint32_t step = 0;
};

struct TileSendState {
    bool sent = false;
    std::uint32_t last_step = 0;
};

using RingKeys = std::array<TileKey, 9>;

// Per client connection, beside its session.
struct WeatherLink {
    std::deque<QueuedKey> queue;
    std::vector<SentStorms> sent_storms;  // at most 2, oldest first
    std::array<TileSendState, 9> tiles{};
    std::int64_t credit = 0;
    std::uint64_t bytes = 0;
    std::optional<RingKeys> ring;
    bool synced = false;
};

// The lab storm of weather.storm, appended to the storm lists clients receive.
struct DevStorm {
    double x = 0.0;
    double z = 0.0;
    float radius = 48.0f;
    std::uint32_t until_k = 0;
};

RingKeys ring_around(float x, float z);
// A new ring: states move with their tiles, queued keys of dropped tiles go, the link unsyncs.
void change_ring(WeatherLink& link, const RingKeys& ring);
void queue_tile_steps(WeatherLink& link, const WeatherSim& sim, std::uint64_t now);
// Builds the storm slot of a newly completed step (all clients share it).
void list_new_step(WeatherNet& net, const WeatherSim& sim, const std::optional<DevStorm>& dev, bool& listed_now);

void send_weather(engine::World& world);

}  // namespace server::world_weather
