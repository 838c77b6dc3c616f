#pragma once
// Lit TNT within 88 m of the listener, kept from chunk events and the listener's moves, for
// the fuse loops of the destruction sounds.
#include <span>

#include "client/sound/sources.hpp"
#include "engine/app.hpp"
#include "game/mirror/client_world.hpp"

namespace client::sound::sources {

inline constexpr std::size_t FUSES_MAX = 256;
inline constexpr std::size_t SCANNED_MAX = 64;
inline constexpr float FUSE_RANGE_M = 88.0F;

void add_fuse(Fuses& f, const voxel_core::BlockPos& p, const Vec3& listener);
void drop_chunk_fuses(Fuses& f, const voxel_core::ChunkPos& c);
void scan_chunk_fuses(Fuses& f, const game::mirror::ClientWorld& world, const voxel_core::ChunkPos& c, const Vec3& listener);
// The start of a frame: the 27 chunks around a listener who changed chunk.
void rescan_fuses(Fuses& f, const game::mirror::ClientWorld* world, const Vec3& listener);
void fuse_chunk_event(Fuses& f, const game::mirror::ClientWorld* world, const game::mirror::ChunkEvent& e, const Vec3& listener);
// One frame: the rescan, then the events.
void track_fuses(Fuses& f, const game::mirror::ClientWorld* world, std::span<const game::mirror::ChunkEvent> events,
                 const Vec3& listener);

void fuse_block(engine::App& app);

}  // namespace client::sound::sources
