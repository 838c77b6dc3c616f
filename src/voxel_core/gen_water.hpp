#pragma once
// A chunk's generated water as the client keeps it, and the decoder of its payload. The frame
// reader is shared with the server-side frame check in water_frame.hpp.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/bytes.hpp"
#include "voxel_core/codec_error.hpp"
#include "voxel_core/water_frame.hpp"

namespace voxel_core {

struct GenLake {
    std::int32_t key_x = 0;
    std::int32_t key_z = 0;
    std::int16_t level = 0;  // absolute block height of the surface
    friend bool operator==(const GenLake&, const GenLake&) = default;
};

struct GenRiver {
    std::int32_t key_x = 0;
    std::int32_t key_z = 0;
    std::uint16_t key_n = 0;
    std::int8_t drop = 0;  // -1..31 blocks below the generated level
    friend bool operator==(const GenRiver&, const GenRiver&) = default;
};

using SharedPlane = std::shared_ptr<const WaterPlane>;

// Optional planes are held only when they differ from their default, and are shared between
// copies (a copy made for a write changes lakes or rivers, never a plane).
struct ChunkGenWater {
    std::vector<GenLake> lakes;
    std::vector<GenRiver> rivers;  // in the server's order, ascending by key
    WaterPlane bottom{};           // 32: no generated water in the column
    SharedPlane top;               // absent: the sea-level default
    SharedPlane aux;               // absent: all zero
    SharedPlane lake;              // absent: all zero
    SharedPlane river;             // absent: all zero
    SharedPlane river_above;       // absent: 1 on every river column
    std::int32_t layer = 0;
};

// The sea-level top of a column: 0 for a dry column, else min(62 - 32 * layer, 31).
constexpr std::int32_t gen_water_default_top(std::uint8_t bottom, std::int32_t layer) {
    return bottom == WATER_NO_BASE ? 0 : generated_water_default_top(layer);
}

// The local y of the column's highest generated-water cell (at most 31; below `bottom`,
// negative included, means none).
std::int32_t water_level_at(const ChunkGenWater& water, std::int32_t layer, std::uint32_t column);

// Stores the level of the river with this key (binary search). True when it changed, the
// river's index is below 255 and some column of that river gets another water top.
bool set_reach_level(ChunkGenWater& water, std::int32_t key_x, std::int32_t key_z, std::uint16_t key_n,
                     std::int8_t level);

struct ReachSection {
    WaterPlane slot{};
    WaterPlane extra{};
    std::vector<WaterListBItem> entries;
};

// The last section: the river slot map, the optional second map (flag bit 4), the count and the
// entries. Length carries the bytes it needed where the input ran short.
CodecResult<ReachSection> read_reach_section(base::ByteReader& in, std::uint8_t flags, const WaterPlane& floor);
bool reach_slots_valid(const WaterPlane& slot, const WaterPlane& floor, std::size_t count);
bool columns_valid(const WaterPlane& floor, const WaterPlane& level, const WaterPlane& lake_slot,
                   std::size_t lake_count);

// The decompressed frame, read section by section (version, flags, planes, lists, nothing after).
CodecResult<WaterFrameSource> read_generated_water_frame(std::span<const std::uint8_t> frame);

// The payload of a chunk of this layer (-2..5): u32 size (at most 8993), one LZ4 block.
CodecResult<ChunkGenWater> decode_chunk_payload(std::span<const std::uint8_t> payload, std::int32_t layer);

}  // namespace voxel_core
