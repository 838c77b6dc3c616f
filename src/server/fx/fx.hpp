#pragma once
// Effects of the tick (blasts, block changes, fires lit and doused, launches, wrecking balls
// gone): producers queue small records, at most one per chunk and kind until the next send, and
// once per replication tick each client gets a short batch of the few that matter to it, near
// ones in chunks it holds and far blasts and fires beyond them.
#include <cstdint>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/value.hpp"
#include "engine/app.hpp"
#include "game/protocol/fx.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/chunk_set.hpp"

namespace server::fx {

using voxel_core::BlockPos;
using voxel_core::ChunkPos;

inline constexpr std::uint8_t FX_BLAST = 0;
inline constexpr std::uint8_t FX_LAUNCH = 1;
inline constexpr std::uint8_t FX_BLOCK_CHANGE = 2;
inline constexpr std::uint8_t FX_FIRE_LIT = 4;
inline constexpr std::uint8_t FX_FIRE_DOUSED = 5;
inline constexpr std::uint8_t FX_ROPE_GONE = 6;

inline constexpr std::size_t NEAR_PER_BATCH = 4;
inline constexpr std::size_t FAR_PER_BATCH = 2;

struct FxRecord {
    BlockPos pos;
    std::uint16_t data = 0;
    std::uint8_t kind = 0;
    std::uint8_t extra = 0;
    friend bool operator==(const FxRecord&, const FxRecord&) = default;
};

struct FxQueue {
    std::vector<FxRecord> records;
    std::map<std::pair<ChunkPos, std::uint8_t>, std::size_t> keys;
    std::uint64_t changes = 0;
    std::uint64_t sent = 0;
    std::uint64_t coalesced = 0;
    std::uint64_t dropped = 0;
    std::uint64_t over_cap = 0;
    std::uint64_t bytes = 0;
    std::uint64_t far_sent = 0;
    std::uint64_t far_dropped = 0;
    std::uint64_t far_bytes = 0;
};

// Records an effect of `kind` in the cell's chunk, or adds the weight to the one already queued.
void touch_chunk(FxQueue& queue, std::uint8_t kind, std::uint8_t weight, BlockPos cell);

// What one client is sent: up to 4 effects in chunks it holds, nearest first, then up to 2 far
// blasts and fires; `records` sorted by chunk and kind. The counters of the queue grow.
struct ClientView {
    float x = 0.0f, y = 0.0f, z = 0.0f;
    const voxel_core::ChunkPosSet* known = nullptr;
};
game::protocol::fx::FxBatch batch_for(FxQueue& queue, const ClientView& client);

void send_fx(engine::World& world);
base::json::Value fx_stats_json(const engine::World& world);

inline constexpr std::string_view SEND_FX = "server::fx::send_fx";

struct FxPlugin {
    std::string_view name() const { return "server::fx::FxPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace server::fx
