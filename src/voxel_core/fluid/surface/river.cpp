// River columns: their target flows and levels, and the saved flows of river faces.
#include <algorithm>

#include "voxel_core/fluid/surface/tiles.hpp"

namespace voxel_core::fluid::surface {

namespace {

// The face between column c of `slot` and its neighbour in direction d (0..3): A on the -side,
// B on the +side; the flow sits in A's array on axis d >> 1.
struct Face {
    ColumnRef a;
    ColumnRef b;
    // 0 for an x face, 1 for a z face; it picks flow_x or flow_z and the matching target.
    std::uint8_t side = 0;
};

// Even directions point to the + side and make own the a column; odd ones make the neighbour a.
// For d = 3 the neighbour at z - 1 becomes a with side 1. Both columns of a face thus get the same
// Face.
std::optional<Face> face_of(const SurfaceTiles& tiles, std::uint32_t slot, std::uint32_t c, std::size_t d) {
    const ColumnRef n = tiles.neighbour(slot, c, d);
    if (!n.exists()) return std::nullopt;
    const ColumnRef own{slot, c};
    const bool plus = (d & 1u) == 0;
    return Face{plus ? own : n, plus ? n : own, static_cast<std::uint8_t>(d >> 1)};
}

bool river_column(const SurfaceTiles& tiles, ColumnRef r) { return tiles.tiles[r.slot].is_river(r.column); }

std::int32_t& face_flow_ref(SurfaceTiles& tiles, const Face& f) {
    SurfaceTile& t = tiles.tiles[f.a.slot];
    return f.side == 0 ? (*t.flow_x)[f.a.column] : (*t.flow_z)[f.a.column];
}

std::int32_t target_on(const SurfaceTile& t, std::uint32_t c, std::uint8_t side) {
    const auto& tg = t.river->target[c];
    return side == 0 ? tg.first : tg.second;
}

// The level must lie above the bottom of the first layer over the floor, and the head may be at
// most 1024, a quarter block, below the level. A level of 40960 needs a head of at least 39936.
bool near_level(const SurfaceTile& t, std::uint32_t c) {
    const std::int32_t level = t.river->level[c];
    return 4096 * (static_cast<std::int32_t>((*t.floor)[c]) + 1) < level && (*t.head)[c] >= level - 1024;
}

// The flow a river face gets from its river data alone.
std::int32_t default_flow(const SurfaceTiles& tiles, const Face& f) {
    const SurfaceTile& a = tiles.tiles[f.a.slot];
    const SurfaceTile& b = tiles.tiles[f.b.slot];
    if (!near_level(a, f.a.column) || !near_level(b, f.b.column)) return 0;
    return target_on(a, f.a.column, f.side);
}

// Uses tile coordinates, not the slot, because a slot can pass to another tile while a saved flow
// waits for its columns.
RiverFaceKey key_of(const SurfaceTiles& tiles, const Face& f) {
    const SurfaceTile& a = tiles.tiles[f.a.slot];
    return RiverFaceKey{a.tile_x, a.tile_z, static_cast<std::uint16_t>(f.a.column), f.side};
}

}  // namespace

RiverFaceKey river_face_key(std::int32_t x, std::int32_t z, std::uint8_t side) {
    const auto c = static_cast<std::uint16_t>(
        column_index(static_cast<std::uint32_t>(local_coord_of(x)), static_cast<std::uint32_t>(local_coord_of(z))));
    return RiverFaceKey{chunk_coord_of(x), chunk_coord_of(z), c, side};
}

// Clearing drops just the column's bit. Setting stores level and target before the face loop,
// since default_flow reads them. A face is handled once both its ends are river columns, so it
// does not matter which end is set first.
void SurfaceTiles::set_river(std::uint32_t slot, std::uint32_t c, std::optional<RiverColumn> r) {
    SurfaceTile& t = tiles[slot];
    if (!r) {
        if (t.river) clear_bit(t.river->bits, c);
        return;
    }
    if (!t.river) t.river = std::make_unique<RiverColumns>();
    set_bit(t.river->bits, c);
    t.river->level[c] = r->level;
    t.river->target[c] = {r->flow_x, r->flow_z};
    for (std::size_t d = 0; d < 4; ++d) {
        const auto f = face_of(*this, slot, c, d);
        if (!f || !river_column(*this, f->a) || !river_column(*this, f->b)) continue;
        if (!river_faces.empty()) {
            const auto it = river_faces.find(key_of(*this, *f));
            // A saved flow wins over the default, even when it is 0, and is erased so that it is
            // applied once.
            if (it != river_faces.end()) {
                const std::int32_t saved = it->second;
                river_faces.erase(it);
                ++restored_faces;
                face_flow_ref(*this, *f) = saved;
                wake(f->a.slot, f->a.column);
                wake(f->b.slot, f->b.column);
                continue;
            }
        }
        std::int32_t& flow = face_flow_ref(*this, *f);
        const std::int32_t seed = default_flow(*this, *f);
        // Seeds a face at rest and leaves a running flow as it is.
        if (flow == 0 && seed != 0) {
            flow = seed;
            wake(f->a.slot, f->a.column);
            wake(f->b.slot, f->b.column);
        }
    }
}

// A face is keyed by its column on the - side, so the -x and -z faces of a column sit under X - 1
// and Z - 1. Some keys come up twice, which does no harm, as erasing a missing key does nothing.
void SurfaceTiles::forget_river_faces(std::int32_t x, std::int32_t z) {
    if (river_faces.empty()) return;
    for (std::int32_t X = x - 1; X <= x + 1; ++X) {
        for (std::int32_t Z = z - 1; Z <= z + 1; ++Z) {
            river_faces.erase(river_face_key(X, Z, 0));
            river_faces.erase(river_face_key(X, Z, 1));
            river_faces.erase(river_face_key(X - 1, Z, 0));
            river_faces.erase(river_face_key(X, Z - 1, 1));
        }
    }
}

RiverFaces river_surface_columns(const SurfaceTiles& tiles) {
    // Starts from the saved flows not yet restored, so that saving again keeps them.
    RiverFaces out = tiles.river_faces;
    for (std::uint32_t slot = 0; slot < tiles.tiles.size(); ++slot) {
        const SurfaceTile& t = tiles.tiles[slot];
        if (!t.river) continue;
        ColumnBits both{};
        for (std::uint32_t w = 0; w < 32; ++w) both[w] = t.live[w] & t.river->bits[w];
        for_each_bit(both, [&](std::uint32_t c) {
            for (std::size_t d = 0; d < 4; ++d) {
                const auto f = face_of(tiles, slot, c, d);
                if (!f || !river_column(tiles, f->a) || !river_column(tiles, f->b)) continue;
                const SurfaceTile& a = tiles.tiles[f->a.slot];
                const std::int32_t flow = f->side == 0 ? (*a.flow_x)[f->a.column] : (*a.flow_z)[f->a.column];
                // Flows equal to the default are left out, as set_river can derive them. A face at
                // rest whose default is 300 differs and is stored as 0, which keeps set_river from
                // seeding it.
                if (flow != default_flow(tiles, *f)) out.insert_or_assign(key_of(tiles, *f), flow);
            }
        });
    }
    return out;
}

}  // namespace voxel_core::fluid::surface
