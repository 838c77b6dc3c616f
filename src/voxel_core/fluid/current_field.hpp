#pragma once
// The steady current of generated rivers over one chunk column: face flows taken as differences
// of a stream function at the block corners, so that no column is a source or a sink.
#include <array>
#include <cstdint>
#include <memory>

#include "voxel_core/chunk.hpp"
#include "voxel_core/worldgen/kind.hpp"

namespace voxel_core::fluid {

struct ColumnFlow {
    std::int32_t x = 0;  // across the column's +x face
    std::int32_t z = 0;  // across its +z face
    friend bool operator==(const ColumnFlow&, const ColumnFlow&) = default;
};
// Row-major: index column_index(local x, local z).
using CurrentField = std::array<ColumnFlow, CHUNK_COLUMNS>;

// The stream function at a block corner (0 for worlds without rivers).
std::int32_t river_psi_flat(std::int32_t z);

std::unique_ptr<CurrentField> river_current_field(std::uint64_t seed, worldgen::WorldgenKind kind, std::int32_t cx,
                                                  std::int32_t cz);

}  // namespace voxel_core::fluid
