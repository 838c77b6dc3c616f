#pragma once
// The placeable object kinds, built into both programs.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace game::objects {

// Minimum and maximum corner in block units, relative to the object's origin cell.
struct ObjectBox {
    std::array<float, 3> min{};
    std::array<float, 3> max{};
};

struct ObjectKindDef {
    std::string_view name;
    std::string_view model;
    std::span<const ObjectBox> solid;       // blocks movement and rays while closed
    std::span<const ObjectBox> occupied;    // cell-aligned space claimed on the grid
    std::span<const std::array<std::int32_t, 3>> support;  // all at local y = -1
    std::span<const ObjectBox> solid_open;  // empty when the kind has no open shape
    std::array<std::int32_t, 3> size{};     // footprint in cells along x, y, z
};

inline constexpr std::uint16_t OBJECT_KIND_COUNT = 4;

// `Crate`, `Walk-under table`, `Doorway`, `Door`, indexed by kind.
std::span<const ObjectKindDef> object_kinds();

}  // namespace game::objects
