#pragma once
// The systems of the client's session, in the places ClientNetPlugin gives them.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "engine/world.hpp"
#include "game/mirror/client_world.hpp"

namespace game::client_net {

// Receive chain (PreUpdate).
class ApplyWorldMsg {
public:
    ApplyWorldMsg();
    void operator()(engine::World& world);

private:
    std::shared_ptr<mirror::LevelArray> scratch_;
};

class TrackLoadProgress {
public:
    void operator()(engine::World& world);

private:
    std::optional<std::chrono::nanoseconds> start_;
};

void tag_replicated_players(engine::World& world);
void buffer_remote_states(engine::World& world);
// The replication layer's data resource is touched every frame it receives, so its change flag
// says nothing about the update tick: the system keeps the tick it saw last.
class WatchDebris {
public:
    void operator()(engine::World& world);

private:
    std::optional<std::uint32_t> seen_update_tick_;
};
void watch_creatures(engine::World& world);
void receive_chat(engine::World& world);

class PresentAdminToken {
public:
    void operator()(engine::World& world);

private:
    bool sent_ = false;
};

void apply_admin_status(engine::World& world);

class SendPlayerName {
public:
    void operator()(engine::World& world);

private:
    bool offered_ = false;
};

void receive_player_list(engine::World& world);
void receive_pings(engine::World& world);
void receive_fx(engine::World& world);
void apply_lod_msg(engine::World& world);
void apply_column_tops(engine::World& world);
void apply_far_fires(engine::World& world);
void update_weather_view(engine::World& world);
void receive_strikes(engine::World& world);

// On leaving the connected state.
void clear_far_fires(engine::World& world);
void reset_weather_view(engine::World& world);
void reset_object_mirrors(engine::World& world);
void forget_server_ticks(engine::World& world);

// PostUpdate, before the layer's send step.
void request_column_tops(engine::World& world);

// Fixed tick, in this order.
class ReconcileOwnPlayer {
public:
    void operator()(engine::World& world);

private:
    bool seen_ = false;
    std::uint8_t last_teleports_ = 0;
};

void record_input(engine::World& world);
void predict_own_player(engine::World& world);

class SendInputBatch {
public:
    void operator()(engine::World& world);

private:
    std::uint32_t last_sent_ = 0;
};

class SendChunkAck {
public:
    void operator()(engine::World& world);

private:
    std::optional<std::pair<std::uint32_t, std::uint32_t>> last_;
    std::chrono::nanoseconds at_{0};
};

// Times of the real-time clock: its last update, and now read precisely.
std::chrono::nanoseconds frame_time(const engine::World& world);
std::chrono::nanoseconds precise_time(const engine::World& world);

}  // namespace game::client_net
