#pragma once
// The ledger of block edits the client showed before the server answered them: what each
// predicted position held before, what the server said meanwhile, and the settling of each
// request by its acknowledgement or after 2 s.
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "game/mirror/client_world.hpp"
#include "game/mirror/stats.hpp"

namespace game::mirror {

inline constexpr std::chrono::seconds EDIT_TIMEOUT{2};

struct PendingEdit {
    std::chrono::nanoseconds stamp{0};  // the frame's time: for the timeout
    std::chrono::nanoseconds sent{0};   // the precise time: for the round trip
    std::uint32_t sequence = 0;
    BlockPos position;
    bool pour = false;
};

struct BlockPrediction {
    std::optional<std::uint16_t> confirmed;
    std::uint32_t sequence = 0;
    std::uint16_t prior = 0;
    bool script = false;
    bool actor_seen = false;
};

struct PourWatch {
    std::uint32_t pending = 0;
    std::uint32_t unchanged = 0;
};

// Resource.
struct EditPredictions {
    std::deque<PendingEdit> pending;
    std::map<BlockPos, BlockPrediction> block_predictions;
    std::map<BlockPos, PourWatch> pour_watches;
    std::uint32_t next_sequence = 0;  // the last one given out

    // The request takes next_sequence + 1.
    std::uint32_t begin_request(BlockPos position, bool pour, std::chrono::nanoseconds stamp,
                                std::chrono::nanoseconds sent);
    struct Predicted {
        std::uint16_t old = 0;  // the block shown before (the new one when the chunk is not mirrored)
        bool changed = false;
    };
    // Writes the block into the mirror and records (or renews) the position's prediction.
    Predicted predict_block(ClientWorld& world, BlockPos position, std::uint16_t block, std::uint32_t sequence,
                       bool script, std::vector<ChunkEvent>& events);
    void watch_pour(BlockPos position);

    // The block the server is expected to report at a predicted position.
    std::optional<std::uint16_t> expected_at(BlockPos position) const;
    void forget_chunk(ChunkPos chunk);
    // A chunk sent whole is the server's latest word on its predicted cells: each becomes the
    // confirmed block, and the predictions the old copy showed are written into the fresh one.
    void take_chunk(ChunkPos chunk, const voxel_core::Chunk* shown, voxel_core::Chunk& fresh);

    // Settles every pending edit up to `sequence`.
    void resolve(std::uint32_t sequence, bool timed_out, std::chrono::nanoseconds now, ClientWorld& world,
                 ClientNetStats& stats, std::vector<ChunkEvent>& events);
    // The newest sequence whose edit and all older ones were stamped more than 2 s before now.
    std::optional<std::uint32_t> timed_out_through(std::chrono::nanoseconds now) const;
};

}  // namespace game::mirror
