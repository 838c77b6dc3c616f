/*
 * Holds the constant shape tables behind object_kinds(), all in each kind's unturned local frame.
 * Solid boxes follow the visible shape, while occupied boxes fill whole cells. The returned spans
 * point into static arrays, so they stay valid for the whole run.
 */
#include "game/objects/object_kinds.hpp"

namespace game::objects {
namespace {

using Cell = std::array<std::int32_t, 3>;

constexpr ObjectBox CRATE_SOLID[] = {{{0.05f, 0.0f, 0.05f}, {0.95f, 1.0f, 0.95f}}};
constexpr ObjectBox CRATE_OCCUPIED[] = {{{0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}}};
constexpr Cell CRATE_SUPPORT[] = {{0, -1, 0}};

// The top, then the four legs; the space between the legs stays free to walk under.
constexpr ObjectBox TABLE_SOLID[] = {
    {{0.0f, 2.2f, 0.0f}, {3.0f, 2.4f, 2.0f}},
    {{0.0f, 0.0f, 0.0f}, {0.25f, 2.2f, 0.25f}},
    {{2.75f, 0.0f, 0.0f}, {3.0f, 2.2f, 0.25f}},
    {{0.0f, 0.0f, 1.75f}, {0.25f, 2.2f, 2.0f}},
    {{2.75f, 0.0f, 1.75f}, {3.0f, 2.2f, 2.0f}},
};
// Cells with x from 1 to 2 below y = 2 stay unclaimed, so other objects can stand between the
// legs.
constexpr ObjectBox TABLE_OCCUPIED[] = {
    {{0.0f, 2.0f, 0.0f}, {3.0f, 3.0f, 2.0f}},
    {{0.0f, 0.0f, 0.0f}, {1.0f, 2.0f, 1.0f}},
    {{2.0f, 0.0f, 0.0f}, {3.0f, 2.0f, 1.0f}},
    {{0.0f, 0.0f, 1.0f}, {1.0f, 2.0f, 2.0f}},
    {{2.0f, 0.0f, 1.0f}, {3.0f, 2.0f, 2.0f}},
};
constexpr Cell TABLE_SUPPORT[] = {{0, -1, 0}, {2, -1, 0}, {0, -1, 1}, {2, -1, 1}};

// Two posts and the lintel; the opening between the posts is free.
constexpr ObjectBox DOORWAY_BOXES[] = {
    {{0.0f, 0.0f, 0.0f}, {1.0f, 3.0f, 1.0f}},
    {{3.0f, 0.0f, 0.0f}, {4.0f, 3.0f, 1.0f}},
    {{0.0f, 3.0f, 0.0f}, {4.0f, 4.0f, 1.0f}},
};
constexpr Cell DOORWAY_SUPPORT[] = {{0, -1, 0}, {3, -1, 0}};

constexpr ObjectBox DOOR_SOLID[] = {{{0.0f, 0.0f, 0.0f}, {1.0f, 2.0f, 0.18f}}};
constexpr ObjectBox DOOR_OCCUPIED[] = {{{0.0f, 0.0f, 0.0f}, {1.0f, 2.0f, 1.0f}}};
// The open slab lies along z instead of x, inside the same occupied cell, so opening never changes
// the space claimed.
constexpr ObjectBox DOOR_SOLID_OPEN[] = {{{0.0f, 0.0f, 0.0f}, {0.18f, 2.0f, 1.0f}}};
constexpr Cell DOOR_SUPPORT[] = {{0, -1, 0}};

// The position here is the number a record stores, so reordering changes what existing records
// mean. Size must enclose the solid and occupied boxes, since queries reject by the footprint
// first.
constexpr ObjectKindDef KINDS[OBJECT_KIND_COUNT] = {
    {"Crate", "objects/crate.glb", CRATE_SOLID, CRATE_OCCUPIED, CRATE_SUPPORT, {}, {1, 1, 1}},
    {"Walk-under table", "objects/table.glb", TABLE_SOLID, TABLE_OCCUPIED, TABLE_SUPPORT, {}, {3, 3, 2}},
    {"Doorway", "objects/doorway.glb", DOORWAY_BOXES, DOORWAY_BOXES, DOORWAY_SUPPORT, {}, {4, 4, 1}},
    {"Door", "objects/door.glb", DOOR_SOLID, DOOR_OCCUPIED, DOOR_SUPPORT, DOOR_SOLID_OPEN, {1, 2, 1}},
};

}  // namespace

std::span<const ObjectKindDef> object_kinds() { return KINDS; }

}  // namespace game::objects
