/*
 * Turns the JSON parameters of developer methods into cells, boxes and block choices, or into a
 * refusal that says what was wrong. param_box builds on param_integers, which checks each corner
 * against the world's bounds, so the size checks work on corners already known to be in range.
 * Boxes include both corners throughout.
 */
#include "server/dev/params.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "voxel_core/blocks.hpp"

namespace server::dev {

using game::devbridge::compact_json;
using game::devbridge::INVALID_PARAMS;
using game::devbridge::refuse;

namespace {

// Counts both ends, so 0 to 2 gives 3. Widening before the subtraction keeps distant corners from
// overflowing 32 bits.
std::int64_t extent(std::int32_t lo, std::int32_t hi) { return std::int64_t{hi} - lo + 1; }

}  // namespace

std::string cell_text(BlockPos p) { return fmt::format("[{}, {}, {}]", p.x, p.y, p.z); }

std::expected<void, BridgeError> check_pos_in_world(BlockPos cell, std::string_view key) {
    // The widening matters for the lowest 32-bit value, whose absolute value does not fit in 32
    // bits.
    const bool inside = cell.y >= WORLD_MIN_Y && cell.y <= WORLD_MAX_Y && std::abs(std::int64_t{cell.x}) <= WORLD_HALF_WIDTH &&
                        std::abs(std::int64_t{cell.z}) <= WORLD_HALF_WIDTH;
    if (inside) return {};
    return refuse(INVALID_PARAMS, fmt::format("`{}` {} is outside the world: y must be in -64..=191 and |x|, |z| <= 15000",
                                              key, cell_text(cell)));
}

// A missing key and a malformed value get different messages; the second quotes what was sent.
std::expected<BlockPos, BridgeError> param_integers(const Params& params, std::string_view key) {
    const auto* v = params.find(key);
    if (!v) return refuse(INVALID_PARAMS, fmt::format("`{}` must be [x, y, z] integers", key));
    const auto* a = v->as_array();
    std::int32_t xyz[3] = {0, 0, 0};
    // A value that is not an array of exactly three stops here, and the loop then never indexes
    // it.
    bool ok = a && a->size() == 3;
    for (std::size_t i = 0; ok && i < 3; ++i) {
        const auto n = (*a)[i].is_integer() ? (*a)[i].as_i64() : std::nullopt;
        // Tested before the cast, so a number too large for 32 bits is refused instead of wrapping
        // to another cell.
        ok = n && *n >= std::numeric_limits<std::int32_t>::min() && *n <= std::numeric_limits<std::int32_t>::max();
        if (ok) xyz[i] = static_cast<std::int32_t>(*n);
    }
    if (!ok) return refuse(INVALID_PARAMS, fmt::format("`{}` must be [x, y, z] integers, got {}", key, compact_json(*v)));
    const BlockPos cell{xyz[0], xyz[1], xyz[2]};
    if (auto in = check_pos_in_world(cell, key); !in) return std::unexpected(in.error());
    return cell;
}

std::string block_choices_text() {
    std::string out;
    const auto table = voxel_core::block_table();
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (i > 0) out += ", ";
        out += fmt::format("{} {}", i, table[i].name);
    }
    return out;
}

// Tries "water" first, then a numeric id, then a block name. Text is matched as a name and never
// read as a number, so "5" is not id 5.
std::expected<BlockChoice, BridgeError> param_block(const Params& params) {
    const auto* v = params.find("block");
    // Water is flagged apart from the block ids; the 0 beside the flag is a filler, not a choice
    // of block 0.
    if (v && v->as_string() && *v->as_string() == "water") return BlockChoice{true, 0};
    if (v && v->is_integer()) {
        if (const auto id = v->as_u64()) {
            if (*id < voxel_core::BLOCK_KIND_COUNT) return BlockChoice{false, static_cast<std::uint16_t>(*id)};
            // Gives a clearer refusal for ids such as 32769, which is 0x8001. An id like 65536 has
            // bit 15 clear and falls through to the unknown block message.
            if ((*id & 0x8000u) != 0) {
                return refuse(INVALID_PARAMS,
                              fmt::format("block id {} sets reserved bit 15; use one of: {}", *id, block_choices_text()));
            }
        }
    }
    if (v && v->as_string()) {
        const auto table = voxel_core::block_table();
        for (std::size_t i = 0; i < table.size(); ++i) {
            if (table[i].name == *v->as_string()) return BlockChoice{false, static_cast<std::uint16_t>(i)};
        }
    }
    if (v && (v->is_number() || v->is_string())) {
        return refuse(INVALID_PARAMS, fmt::format("unknown block {}; use one of: {}", compact_json(*v), block_choices_text()));
    }
    return refuse(INVALID_PARAMS, "`block` must be a block name or id: " + block_choices_text());
}

// Sorts each axis on its own, so any two opposite corners will do: [5, 70, 0] and [0, 60, 3]
// become [0, 60, 0] to [5, 70, 3].
std::expected<Box, BridgeError> param_box(const Params& params) {
    auto a = param_integers(params, "min");
    if (!a) return std::unexpected(a.error());
    auto b = param_integers(params, "max");
    if (!b) return std::unexpected(b.error());
    return Box{{std::min(a->x, b->x), std::min(a->y, b->y), std::min(a->z, b->z)},
               {std::max(a->x, b->x), std::max(a->y, b->y), std::max(a->z, b->z)}};
}

// Needs 64 bits: a box over the whole world is 30001 x 256 x 30001, about 230 billion cells.
std::uint64_t box_cells(const Box& box) {
    return static_cast<std::uint64_t>(extent(box.min.x, box.max.x) * extent(box.min.y, box.max.y) *
                                      extent(box.min.z, box.max.z));
}

ChunkPos chunk_min(const Box& box) { return voxel_core::chunk_pos_of(box.min); }
ChunkPos chunk_max(const Box& box) { return voxel_core::chunk_pos_of(box.max); }

// A box of exactly `limit` cells passes. `name` opens the message, so the caller can tell which
// method refused.
std::expected<void, BridgeError> check_box_cell_limit(const Box& box, std::string_view name, std::uint64_t limit) {
    const std::uint64_t cells = box_cells(box);
    if (cells <= limit) return {};
    return refuse(INVALID_PARAMS, fmt::format("{} {}x{}x{} = {} cells exceeds {}; narrow min/max or split it", name,
                                              extent(box.min.x, box.max.x), extent(box.min.y, box.max.y),
                                              extent(box.min.z, box.max.z), cells, limit));
}

std::expected<void, BridgeError> check_box_chunk_limit(const Box& box, std::string_view name) {
    const ChunkPos lo = chunk_min(box);
    const ChunkPos hi = chunk_max(box);
    // Counts chunks touched, not filled: two neighbouring cells on either side of a chunk border
    // count as two chunks.
    const std::uint64_t n = static_cast<std::uint64_t>(extent(lo.x, hi.x) * extent(lo.y, hi.y) * extent(lo.z, hi.z));
    if (n <= CHUNKS_PER_CALL) return {};
    return refuse(INVALID_PARAMS, fmt::format("{} {}x{}x{} touches {} chunks, over 64; narrow min/max or split it", name,
                                              extent(box.min.x, box.max.x), extent(box.min.y, box.max.y),
                                              extent(box.min.z, box.max.z), n));
}

}  // namespace server::dev
