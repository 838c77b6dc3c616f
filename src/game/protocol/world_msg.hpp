#pragma once
// The message that carries the world to a client: greeting, chunks, changes, fluids, clock.
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "game/protocol/status.hpp"
#include "game/protocol/wire.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/chunk.hpp"

namespace game::protocol::world_msg {

struct PlacedObject {
    std::uint64_t id = 0;
    std::uint16_t kind = 0;
    BlockPos anchor;
    std::uint8_t rotation = 0;
    std::uint8_t state = 0;
    friend bool operator==(const PlacedObject&, const PlacedObject&) = default;
};

struct Welcome {
    std::uint32_t player_id = 0;
    Vec3 spawn;
    std::uint8_t view_radius = 0;
    std::uint32_t tick = 0;
    status::ServerStatus status;
    std::uint32_t cloud_seed = 0;  // the world's: every client draws the same clouds
    friend bool operator==(const Welcome&, const Welcome&) = default;
};

// payload: the chunk record, u32 size then one LZ4 block; water: the chunk's generated water.
// Both stay closed here; their decoders live with the chunk and water code.
struct Chunk {
    ChunkPos pos;
    Bytes payload;
    std::optional<Bytes> water;
    std::vector<PlacedObject> objects;
    friend bool operator==(const Chunk&, const Chunk&) = default;
};

struct BlockChange {
    std::uint16_t cell = 0;  // x + z * 32 + y * 1024 inside the chunk
    std::uint16_t kind = 0;
    friend bool operator==(const BlockChange&, const BlockChange&) = default;
};

struct BlockChanges {
    ChunkPos pos;
    std::uint32_t seq = 0;  // the edit that caused them, 0 for none
    std::vector<BlockChange> changes;
    friend bool operator==(const BlockChanges&, const BlockChanges&) = default;
};

struct DropChunk {
    ChunkPos pos;
    friend bool operator==(const DropChunk&, const DropChunk&) = default;
};

struct FluidEnd {
    std::uint32_t value = 0;
    friend bool operator==(const FluidEnd&, const FluidEnd&) = default;
};

struct FluidFrame {
    ChunkPos pos;
    bool full = false;
    Bytes levels;
    std::optional<Bytes> currents;
    friend bool operator==(const FluidFrame&, const FluidFrame&) = default;
};

struct ColumnValue {
    ColumnXZ column;
    std::int16_t value = 0;
    friend bool operator==(const ColumnValue&, const ColumnValue&) = default;
};

struct Clock {
    std::uint32_t tick = 0;
    float day_fraction = 0.0f;
    float day_len_s = 0.0f;
    std::uint8_t paused = 0;
    std::uint64_t m = 0;
    friend bool operator==(const Clock&, const Clock&) = default;
};

struct ColumnNote {
    ColumnXZ column;
    std::uint16_t n = 0;
    std::int8_t o = 0;
    friend bool operator==(const ColumnNote&, const ColumnNote&) = default;
};

struct Tops {
    ColumnXZ column;
    Bytes tops;
    friend bool operator==(const Tops&, const Tops&) = default;
};

struct Slowdown {
    std::uint8_t percent = 0;
    std::uint8_t state = 0;
    friend bool operator==(const Slowdown&, const Slowdown&) = default;
};

struct Objects {
    std::vector<PlacedObject> changed;
    std::vector<std::uint64_t> removed;
    friend bool operator==(const Objects&, const Objects&) = default;
};

struct FluidNote {
    std::uint32_t p = 0;
    std::uint8_t q = 0;
    friend bool operator==(const FluidNote&, const FluidNote&) = default;
};

struct WorldMsg {
    std::variant<Welcome, Chunk, BlockChanges, DropChunk, FluidEnd, FluidFrame, ColumnValue, Clock,
                 ColumnNote, Tops, Slowdown, Objects, FluidNote>
        msg;
    friend bool operator==(const WorldMsg&, const WorldMsg&) = default;
};

inline constexpr std::uint32_t WORLD_MSG_VARIANTS = 13;

// Receiver rules both programs rely on.

inline constexpr std::uint16_t KNOWN_BLOCK_KINDS = static_cast<std::uint16_t>(voxel_core::BLOCK_KIND_COUNT);

// A change outside the chunk or naming an unknown block kind is skipped; the rest apply.
inline constexpr bool block_change_applicable(const BlockChange& c) {
    return c.cell < voxel_core::CHUNK_CELLS && c.kind < KNOWN_BLOCK_KINDS;
}

bool clock_acceptable(const Clock& clock);

inline constexpr bool column_note_acceptable(const ColumnNote& note) { return note.o >= -1 && note.o <= 31; }

// The client's working view radius from the greeting and its own request.
std::uint8_t working_view_radius(std::uint8_t welcome_radius, std::uint8_t requested);

}  // namespace game::protocol::world_msg

namespace game::protocol {
template <> struct Codec<world_msg::PlacedObject> {
    static void put(Writer& w, const world_msg::PlacedObject& v);
    static world_msg::PlacedObject get(Cursor& in);
};
template <> struct Codec<world_msg::WorldMsg> {
    static void put(Writer& w, const world_msg::WorldMsg& v);
    static world_msg::WorldMsg get(Cursor& in);
};
}  // namespace game::protocol
