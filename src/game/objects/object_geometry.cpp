/*
 * Turns a placed object's record into world boxes, cells and chunk keys. Positions go through
 * object_local_to_world and footprints through object_extents, and the two must agree on how a
 * quarter turn swaps x and z. Float edges become whole cells, from the floor of the lower edge to
 * the ceiling of the upper edge minus one, and span_of_cells reduces cells to inclusive chunk
 * keys. No state is kept, and an unknown kind yields zero extents and no solid boxes.
 */
#include "game/objects/object_geometry.hpp"

#include <algorithm>
#include <cmath>

#include "base/numeric.hpp"
#include "voxel_core/chunk.hpp"

namespace game::objects {

namespace {

voxel_core::ChunkPos chunk_of(std::int64_t x, std::int64_t y, std::int64_t z) {
    return {static_cast<std::int32_t>(voxel_core::chunk_coord_of(x)), static_cast<std::int32_t>(voxel_core::chunk_coord_of(y)),
            static_cast<std::int32_t>(voxel_core::chunk_coord_of(z))};
}

// An empty cell range ends one cell before it starts, which may fall in the previous chunk.
// Raising max to min keeps at least one key, and count() relies on max not being below min.
ChunkSpan span_of_cells(std::array<std::int64_t, 3> lo, std::array<std::int64_t, 3> hi) {
    ChunkSpan s{chunk_of(lo[0], lo[1], lo[2]), chunk_of(hi[0], hi[1], hi[2])};
    s.max.x = std::max(s.max.x, s.min.x);
    s.max.y = std::max(s.max.y, s.min.y);
    s.max.z = std::max(s.max.z, s.min.z);
    return s;
}

}  // namespace

std::uint64_t ChunkSpan::count() const {
    const auto n = [](std::int32_t a, std::int32_t b) {
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(b) - a + 1);
    };
    // Three full 32-bit ranges multiply to about 2^96, beyond 64 bits, so the product is formed in
    // floating point and capped before the cast.
    const long double total = static_cast<long double>(n(min.x, max.x)) * n(min.y, max.y) * n(min.z, max.z);
    return total > 1e18L ? std::uint64_t{1'000'000'000'000'000'000} : static_cast<std::uint64_t>(total);
}

const ObjectKindDef* object_kind(std::uint16_t kind) {
    const auto kinds = object_kinds();
    return kind < kinds.size() ? &kinds[kind] : nullptr;
}

Cell object_extents(const ObjectInstance& o) {
    const auto* k = object_kind(o.kind);
    if (k == nullptr) return {0, 0, 0};
    if (o.rotation & 1) return {k->size[2], k->size[1], k->size[0]};
    return k->size;
}

bool object_is_valid(const ObjectInstance& o) {
    if (o.kind >= OBJECT_KIND_COUNT || o.id == 0 || o.rotation > 3 || o.state > 1) return false;
    const auto e = object_extents(o);
    // Widened to 64 bits so that adding the extents to an extreme anchor cannot overflow. A table
    // three cells wide fits up to x = 14997, and up to 14998 once turned to two.
    const std::int64_t x = o.anchor[0], y = o.anchor[1], z = o.anchor[2];
    return x >= -OBJECT_WORLD_HALF_WIDTH && x + e[0] <= OBJECT_WORLD_HALF_WIDTH &&
           z >= -OBJECT_WORLD_HALF_WIDTH && z + e[2] <= OBJECT_WORLD_HALF_WIDTH && y >= OBJECT_WORLD_MIN_Y &&
           y + e[1] <= OBJECT_WORLD_MAX_Y;
}

// Each turn adds the size back so the footprint still starts at the anchor. For a 3 by 2 table at
// rotation 1, local (x 3, z 0) lands at offset (x 2, z 3).
Vec3 object_local_to_world(const ObjectInstance& o, Vec3 p) {
    const auto* k = object_kind(o.kind);
    const float sx = k ? static_cast<float>(k->size[0]) : 0.0f;
    const float sz = k ? static_cast<float>(k->size[2]) : 0.0f;
    float X = p[0], Z = p[2];
    switch (o.rotation) {
        case 1: X = sz - p[2]; Z = p[0]; break;
        case 2: X = sx - p[0]; Z = sz - p[2]; break;
        case 3: X = p[2]; Z = sx - p[0]; break;
        default: break;
    }
    return {static_cast<float>(o.anchor[0]) + X, static_cast<float>(o.anchor[1]) + p[1],
            static_cast<float>(o.anchor[2]) + Z};
}

ObjectBox object_world_box(const ObjectInstance& o) {
    const auto e = object_extents(o);
    ObjectBox b;
    for (int i = 0; i < 3; ++i) {
        b.min[i] = static_cast<float>(o.anchor[i]);
        b.max[i] = static_cast<float>(o.anchor[i]) + static_cast<float>(e[i]);
    }
    return b;
}

ObjectBox object_rotate_box(const ObjectInstance& o, const ObjectBox& local) {
    const auto a = object_local_to_world(o, local.min);
    const auto b = object_local_to_world(o, local.max);
    ObjectBox out;
    // A turn can swap which corner is lower: a door slab with z from 0 to 0.18 spans 0.82 to 1 at
    // rotation 2.
    for (int i = 0; i < 3; ++i) {
        out.min[i] = std::min(a[i], b[i]);
        out.max[i] = std::max(a[i], b[i]);
    }
    return out;
}

Cell object_support_cell(const ObjectInstance& o, Cell local) {
    // Turning the centre keeps the result off cell borders. The table's support (2, -1, 0) at
    // rotation 1 gives offsets 1.5 and 2.5, so cell (1, -1, 2); its corner would give x = 2,
    // outside the footprint.
    const auto w = object_local_to_world(o, {static_cast<float>(local[0]) + 0.5f, static_cast<float>(local[1]) + 0.5f,
                                             static_cast<float>(local[2]) + 0.5f});
    return {base::saturating_cast<std::int32_t>(std::floor(w[0])), base::saturating_cast<std::int32_t>(std::floor(w[1])),
            base::saturating_cast<std::int32_t>(std::floor(w[2]))};
}

std::span<const ObjectBox> object_solid_boxes(const ObjectInstance& o) {
    const auto* k = object_kind(o.kind);
    if (k == nullptr) return {};
    if (o.state == 1 && !k->solid_open.empty()) return k->solid_open;
    return k->solid;
}

ChunkSpan object_cell_span(const ObjectInstance& o) {
    const auto e = object_extents(o);
    std::array<std::int64_t, 3> lo{}, hi{};
    for (int i = 0; i < 3; ++i) {
        lo[i] = o.anchor[i];
        const float end = static_cast<float>(o.anchor[i]) + static_cast<float>(e[i]);
        hi[i] = static_cast<std::int64_t>(base::saturating_cast<std::int32_t>(std::ceil(end))) - 1;
    }
    return span_of_cells(lo, hi);
}

CellRange box_cells(const ObjectBox& box) {
    CellRange r{};
    for (int i = 0; i < 3; ++i) {
        r.min[i] = base::saturating_cast<std::int32_t>(std::floor(box.min[i]));
        // The subtraction is done in 64 bits because the cast may saturate at INT32_MIN. An upper
        // edge of 2.0 gives last cell 1, and 2.5 gives 2.
        const std::int64_t hi = static_cast<std::int64_t>(base::saturating_cast<std::int32_t>(std::ceil(box.max[i]))) - 1;
        r.max[i] = static_cast<std::int32_t>(std::max<std::int64_t>(hi, INT32_MIN));
    }
    return r;
}

ChunkSpan box_chunk_span(const ObjectBox& box) {
    std::array<std::int64_t, 3> lo{}, hi{};
    for (int i = 0; i < 3; ++i) {
        lo[i] = base::saturating_cast<std::int32_t>(std::floor(box.min[i]));
        hi[i] = static_cast<std::int64_t>(base::saturating_cast<std::int32_t>(std::ceil(box.max[i]))) - 1;
    }
    return span_of_cells(lo, hi);
}

}  // namespace game::objects
