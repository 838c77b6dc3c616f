/*
 * Converts generator kinds to and from their text names, and raw bytes to kinds, giving nullopt
 * for unknown input.
 */
#include "voxel_core/worldgen/kind.hpp"

#include <array>

namespace voxel_core::worldgen {
namespace {
// The index is the enum value, so entries must stay in enum order.
constexpr std::array<std::string_view, WORLDGEN_KIND_COUNT> NAMES = {
    "terrain-v1", "terrain-v2", "flat", "terrain-v3", "flat-coast", "flat-river", "terrain-v4", "terrain-v5",
};
}  // namespace

// at() throws std::out_of_range for a value past the table.
std::string_view worldgen_kind_name(WorldgenKind kind) { return NAMES.at(static_cast<std::size_t>(kind)); }

std::optional<WorldgenKind> worldgen_kind_from_name(std::string_view name) {
    for (std::size_t i = 0; i < NAMES.size(); ++i) {
        if (NAMES[i] == name) return static_cast<WorldgenKind>(i);
    }
    return std::nullopt;
}

std::optional<WorldgenKind> worldgen_kind_from_u8(std::uint8_t value) {
    if (value >= WORLDGEN_KIND_COUNT) return std::nullopt;
    return static_cast<WorldgenKind>(value);
}

}  // namespace voxel_core::worldgen
