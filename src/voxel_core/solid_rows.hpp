#pragma once
// The ways a chunk's solid mask is built from its packed words when few palette slots differ.

#include <cstdint>
#include <span>

namespace voxel_core {

// The solid rows (1024 of 32 cells) of a chunk's packed words at `bits` (1 to 16) when at most
// four slots differ from the rest: a cell is solid where its slot is one of `odd_slots` exactly
// when `odd_solid`. The ways widest first; one the processor lacks gives way to the next
// narrower. Chunks take the widest; tests run each the processor has on the same words.
enum class SolidRowsWay : std::uint8_t { Avx2, Bmi2, Plain };
bool solid_rows_way_runs(SolidRowsWay way);
void build_solid_rows_few(SolidRowsWay way, std::uint8_t bits, std::span<const std::uint64_t> words,
                          std::span<const std::uint16_t> odd_slots, bool odd_solid, std::span<std::uint32_t> rows);

}  // namespace voxel_core
