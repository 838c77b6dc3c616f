#pragma once
// The column dictionary form of a chunk's 32768 16-bit cell values.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "voxel_core/chunk.hpp"
#include "voxel_core/codec_error.hpp"

namespace voxel_core {

namespace fluid {
struct FluidCells;
}

inline constexpr std::size_t MODE2_MAX_BYTES = 65535;

// A validated payload: only mode2_parse and mode2_encode make one, so reads need no checks.
class Mode2Payload {
public:
    std::span<const std::uint8_t> bytes() const { return bytes_; }
    std::size_t entry_count() const { return offsets_.size(); }
    std::span<const std::uint16_t> entry_offsets() const { return offsets_; }

    // One entry that is one run with step 0: every cell holds `uniform_value()`.
    bool is_uniform() const;
    std::uint16_t uniform_value() const;

    friend bool operator==(const Mode2Payload& a, const Mode2Payload& b) { return a.bytes_ == b.bytes_; }

private:
    friend std::optional<Mode2Payload> mode2_encode(std::span<const std::uint16_t> cells);
    friend CodecResult<Mode2Payload> mode2_parse(std::span<const std::uint8_t> bytes);

    std::vector<std::uint8_t> bytes_;
    std::vector<std::uint16_t> offsets_;
};

// None when the payload would reach 65536 bytes. `cells` holds 32768 values in cell order.
std::optional<Mode2Payload> mode2_encode(std::span<const std::uint16_t> cells);

// ExtData on any defect.
CodecResult<Mode2Payload> mode2_parse(std::span<const std::uint8_t> bytes);

// One cell without decoding; cell < 32768.
std::uint16_t mode2_block_at(const Mode2Payload& payload, std::uint32_t cell);

std::vector<std::uint16_t> mode2_decode(const Mode2Payload& payload);
void mode2_decode(const Mode2Payload& payload, std::span<std::uint16_t, CHUNK_CELLS> out);

// Empties the cells of block column (x, z) with heights from..to-1 (clipped to the world) in the
// stores of layers -2..5 (stores[i] is layer i - 2, null when absent), expanding a compact store
// on its first nonzero cell. Appends each drained chunk position to `touched` unless it repeats
// the last entry. Returns the sum of the values removed.
std::uint32_t column_drain(std::span<fluid::FluidCells* const, COLUMN_LAYERS> stores, std::int32_t x, std::int32_t z,
                           std::int32_t from, std::int32_t to, std::vector<ChunkPos>& touched);

}  // namespace voxel_core
