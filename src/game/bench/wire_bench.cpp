/*
 * Times the turning of protocol messages into bytes and back, for chunk messages, block changes
 * and a batch of player states. The builders make fixed inputs before timing starts. World
 * messages share the loops in encode_world and decode_world, while player states have their own
 * because 64 records go through one buffer.
 */
#include <benchmark/benchmark.h>

#include "game/protocol/messages.hpp"
#include "game/protocol/world_msg.hpp"

namespace {

using namespace game::protocol;

world_msg::WorldMsg chunk_msg(std::size_t payload_bytes, bool with_water, std::size_t objects) {
    world_msg::Chunk c;
    c.pos = {12, -1, -7};
    c.payload.resize(payload_bytes);
    // A plain byte pattern, not a packed chunk: i = 9 gives 279, stored as 23.
    for (std::size_t i = 0; i < payload_bytes; ++i) c.payload[i] = static_cast<std::uint8_t>(i * 31);
    if (with_water) c.water = Bytes(1100, 7);
    // The anchor's x and z are the chunk's corner, 12 * 32 and -7 * 32.
    for (std::size_t i = 0; i < objects; ++i) c.objects.push_back({i + 1, 1, {384, 64, -224}, 2, 0});
    return world_msg::WorldMsg{std::move(c)};
}

world_msg::WorldMsg block_changes_msg() {
    world_msg::BlockChanges b{{3, 1, -4}, 77, {}};
    // The first values are spread in steps of 500; the last, 63 * 500 = 31500, still fits 16 bits
    // and stays below 32768.
    for (std::uint16_t i = 0; i < 64; ++i) b.changes.push_back({static_cast<std::uint16_t>(i * 500), 3});
    return world_msg::WorldMsg{std::move(b)};
}

void encode_world(benchmark::State& state, const world_msg::WorldMsg& msg) {
    Bytes out;
    for (auto _ : state) {
        // Clearing keeps the capacity, so after the first round the buffer need not grow. It comes
        // before the write, so out still holds one full message when its size is read after the
        // loop.
        out.clear();
        write(out, msg);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(out.size()));
}

void decode_world(benchmark::State& state, const world_msg::WorldMsg& msg) {
    // Encoded once up front; the loop times decoding and the destruction of the decoded value.
    const Bytes bytes = encode(msg);
    for (auto _ : state) {
        auto v = decode<world_msg::WorldMsg>(bytes);
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

// Arguments: payload bytes, then nonzero for a message with water. Four objects are always added.
void BM_WorldMsgChunkEncode(benchmark::State& state) {
    encode_world(state, chunk_msg(static_cast<std::size_t>(state.range(0)), state.range(1) != 0, 4));
}
void BM_WorldMsgChunkDecode(benchmark::State& state) {
    decode_world(state, chunk_msg(static_cast<std::size_t>(state.range(0)), state.range(1) != 0, 4));
}
void BM_WorldMsgBlockChangesEncode(benchmark::State& state) { encode_world(state, block_changes_msg()); }
void BM_WorldMsgBlockChangesDecode(benchmark::State& state) { decode_world(state, block_changes_msg()); }

// One replication update's worth of player states: 64 players.
std::vector<PlayerState> player_batch() {
    std::vector<PlayerState> batch;
    for (std::uint32_t i = 0; i < 64; ++i) {
        const float f = static_cast<float>(i);
        // Player 10 stands at (35, 70, -10), so position, one angle and one counter differ between
        // records.
        batch.push_back({{f * 3.5f, 70.0f, -f}, {0.1f, -9.8f, 0.0f}, f * 0.1f, -0.2f, 3, 100000 + i, 0, 0, 0, 0, 0, 1.5f, 0});
    }
    return batch;
}

void BM_PlayerStateBatchEncode(benchmark::State& state) {
    const auto batch = player_batch();
    Bytes out;
    for (auto _ : state) {
        out.clear();
        for (const auto& p : batch) write(out, p);
        benchmark::DoNotOptimize(out.data());
    }
    // Items are single player states, 64 per iteration.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(batch.size()));
}

void BM_PlayerStateBatchDecode(benchmark::State& state) {
    const auto batch = player_batch();
    Bytes bytes;
    for (const auto& p : batch) write(bytes, p);
    for (auto _ : state) {
        // The records lie back to back without a count, so a new cursor starts at the front each
        // time and the loop takes its length from the batch.
        Cursor in(bytes);
        for (std::size_t i = 0; i < batch.size(); ++i) {
            auto v = read<PlayerState>(in);
            benchmark::DoNotOptimize(v);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(batch.size()));
}

}  // namespace

BENCHMARK(BM_WorldMsgChunkEncode)->Args({600, 0})->Args({6000, 1})->Args({40000, 1});
BENCHMARK(BM_WorldMsgChunkDecode)->Args({600, 0})->Args({6000, 1})->Args({40000, 1});
BENCHMARK(BM_WorldMsgBlockChangesEncode);
BENCHMARK(BM_WorldMsgBlockChangesDecode);
BENCHMARK(BM_PlayerStateBatchEncode);
BENCHMARK(BM_PlayerStateBatchDecode);
