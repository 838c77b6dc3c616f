#pragma once
// The world's sound sources of the destruction: block breaks (through the aggregator),
// blasts with their patter of falling debris, and the loops of lit fuses.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "client/sound/aggregate.hpp"
#include "engine/app.hpp"
#include "game/mirror/session.hpp"
#include "voxel_core/chunk.hpp"

namespace client::sound {

// BlockBroken.actor values of the marked causes; 0 is the player's own or a plain edit.
inline constexpr std::uint32_t CAUSE_BLAST = 0xFFFFFF01U;
inline constexpr std::uint32_t CAUSE_IMPACT = 0xFFFFFF02U;
inline constexpr std::uint32_t CAUSE_DESTRUCTION = 0xFFFFFF03U;
inline constexpr std::uint32_t CAUSE_BURN = 0xFFFFFF04U;
inline constexpr std::uint32_t CAUSE_EXPIRE = 0xFFFFFF05U;
inline constexpr std::uint32_t CAUSE_FIRE = 0xFFFFFF06U;

// The event of one break, or none for a silent one. `predicted` is whether the local player's
// unconfirmed edits hold this block (and any at all).
std::optional<SoundEvent> break_event(const game::mirror::BlockBroken& b, const Vec3& listener, bool predicted);

// Resource: pending patters of falling debris after large blasts.
struct Patters {
    struct Slot {
        bool pending = false;
        double due = 0.0;
        Vec3 position{};
        std::uint32_t seed = 0;
    };
    std::array<Slot, 8> slots{};
};

// Resource: the lit fuses' blocks within 88 m, at most the 256 nearest (kept by `track_fuses`).
struct Fuses {
    std::vector<game::protocol::BlockPos> lit;
    std::vector<voxel_core::ChunkPos> scanned;  // this frame's, at most 64
    // While more than 256 are in range: (squared distance's bits, x, y, z), largest first.
    std::vector<std::array<std::int64_t, 4>> nearest;
    std::optional<voxel_core::ChunkPos> listener_chunk;  // at the last full rescan
};

float blast_gain_db(std::uint8_t size);
// The near blast's fall-off in dB at d metres; none from 100 m on.
std::optional<float> near_blast_db(double d);
double patter_delay_s(std::uint16_t key);

void blast_requests(const game::mirror::FxEvent& e, const Vec3& listener, double now, Patters& patters,
                    SoundRequests& requests);
void due_patters(double now, Patters& patters, SoundRequests& requests);
void fuse_requests(const std::vector<game::protocol::BlockPos>& lit, const Vec3& listener, double now,
                   SoundRequests& requests);

// Adds the aggregation phases and the destruction sources.
void sound_sources_block(engine::App& app);

}  // namespace client::sound
