/*
 * Answers geometric questions about blocks by turning float or integer ranges into cells and
 * looking those up in the chunk map. Float bounds are floored or ceiled with saturation, and walks
 * count in 64 bits so that they can end at the edge of the 32-bit range. The cursors keep their
 * place between calls and give nullopt once exhausted. Where no block id is found the answer
 * differs by question: it stops a fall, but is not solid in a rectangle and not loose.
 */
#include "voxel_core/world/cells.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

#include "base/numeric.hpp"

namespace voxel_core::world {

namespace {

std::int32_t floor_i32(float v) { return base::saturating_cast<std::int32_t>(std::floor(v)); }
std::int32_t ceil_i32(float v) { return base::saturating_cast<std::int32_t>(std::ceil(v)); }

// The -1 after a ceil saturated to INT32_MIN would overflow in 32 bits, so callers subtract in 64
// bits and clamp here.
std::int32_t narrow(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

bool solid_id(BlockId id) { return block_is_solid(id); }

}  // namespace

// A max on a cell border excludes the next cell: 0.5..2.0 gives cells 0..1, while 0.5..2.1 gives
// 0..2. A flat box at 3.0..3.0 gives 3..2, which is empty.
IntBox cell_box_of(const FloatBox& b) {
    return {{floor_i32(b.min_x), floor_i32(b.min_y), floor_i32(b.min_z)},
            {narrow(std::int64_t{ceil_i32(b.max_x)} - 1), narrow(std::int64_t{ceil_i32(b.max_y)} - 1),
             narrow(std::int64_t{ceil_i32(b.max_z)} - 1)}};
}

// Emptiness is settled here because next() returns the current cell before it tests the bounds.
BoxCursor::BoxCursor(IntBox box)
    : box_(box), x_(box.min.x), y_(box.min.y), z_(box.min.z),
      done_(box.max.x < box.min.x || box.max.y < box.min.y || box.max.z < box.min.z) {}

std::optional<BlockPos> BoxCursor::next() {
    if (done_) {
        return std::nullopt;
    }
    const BlockPos p{static_cast<std::int32_t>(x_), static_cast<std::int32_t>(y_), static_cast<std::int32_t>(z_)};
    if (++x_ > box_.max.x) {
        x_ = box_.min.x;
        if (++z_ > box_.max.z) {
            z_ = box_.min.z;
            if (++y_ > box_.max.y) {
                done_ = true;
            }
        }
    }
    return p;
}

// The max is ceiled without the -1 of cell_box_of, so a box ending at exactly 32.0 also takes in
// chunk 1. Raising hi to lo means an inverted box still yields at least one chunk.
BoxCursor chunk_box_of(const FloatBox& b) {
    const ChunkPos lo = chunk_pos_of(BlockPos{floor_i32(b.min_x), floor_i32(b.min_y), floor_i32(b.min_z)});
    ChunkPos hi = chunk_pos_of(BlockPos{ceil_i32(b.max_x), ceil_i32(b.max_y), ceil_i32(b.max_z)});
    hi.x = std::max(hi.x, lo.x);
    hi.y = std::max(hi.y, lo.y);
    hi.z = std::max(hi.z, lo.z);
    return BoxCursor(IntBox{{lo.x, lo.y, lo.z}, {hi.x, hi.y, hi.z}});
}

// The cursor comes by value, so the caller's own walk does not move. A chunk counts as present
// only if it is wanted, in the map and non-null; an empty wanted set reports missing at once.
bool box_chunks_missing(BoxCursor chunks_of_box, const ChunkSet& wanted, const ChunkMap& chunks) {
    if (wanted.empty()) {
        return true;
    }
    while (auto p = chunks_of_box.next()) {
        const ChunkPos c{p->x, p->y, p->z};
        auto it = chunks.find(c);
        if (!wanted.contains(c) || it == chunks.end() || it->second.chunk == nullptr) {
            return true;
        }
    }
    return false;
}

// Finds the nearest blocking cell below start and returns the free cells above it. Example:
// start.y 70, n 5 and a solid cell at y 67 stop at depth 3, giving 2.
std::int32_t free_depth_below(const ChunkMap& chunks, std::int32_t n, BlockPos start, const FallingGroup& group) {
    if (n <= 0) {
        return 0;
    }
    // From y 192 up nothing blocks, and below the 32-bit range everything does. In between, a cell
    // without an id blocks like a solid one, so a group does not fall into unloaded space.
    auto blocks_fall = [&](std::int64_t y) {
        if (y >= 192) {
            return false;
        }
        if (y < INT32_MIN) {
            return true;
        }
        const auto id = world_block_at(chunks, BlockPos{start.x, static_cast<std::int32_t>(y), start.z});
        return !id || solid_id(*id);
    };
    std::int32_t stop = 0;
    for (std::int32_t d = 1; d < n; ++d) {
        if (blocks_fall(std::int64_t{start.y} - d)) {
            stop = d;
            break;
        }
    }
    if (stop == 0) {
        if (!blocks_fall(std::int64_t{start.y} - n)) {
            return n;
        }
        stop = n;
    }
    // Only the stopping cell is checked against the group. If it belongs to the group the full n
    // is returned, without looking further down.
    const std::int64_t sy = std::int64_t{start.y} - stop;
    const auto& b = group.bounds;
    if (sy >= b.min.y && sy <= b.max.y && start.x >= b.min.x && start.x <= b.max.x && start.z >= b.min.z &&
        start.z <= b.max.z) {
        const BlockPos c{start.x, static_cast<std::int32_t>(sy), start.z};
        // The search needs the cells in (y, x, z) order, which is not the (x, y, z) order that
        // sort_dedup_cells produces.
        const bool own = std::binary_search(group.cells.begin(), group.cells.end(), c, [](BlockPos l, BlockPos r) {
            return std::tie(l.y, l.x, l.z) < std::tie(r.y, r.x, r.z);
        });
        if (own) {
            return n;
        }
    }
    return stop - 1;
}

bool rect_has_solid(const ChunkMap& chunks, std::int32_t y, float x0, float x1, float z0, float z1) {
    const std::int64_t xa = floor_i32(x0), xb = ceil_i32(x1);
    const std::int64_t za = floor_i32(z0), zb = ceil_i32(z1);
    for (std::int64_t z = za; z <= zb; ++z) {
        for (std::int64_t x = xa; x <= xb; ++x) {
            const auto id = world_block_at(chunks, BlockPos{static_cast<std::int32_t>(x), y, static_cast<std::int32_t>(z)});
            if (id && solid_id(*id)) {
                return true;
            }
        }
    }
    return false;
}

// Compares the squared distance from c to the nearest point of each unit cube with r * r. The y
// and z parts are the same along the row and are computed once. Example: with c.x 2.5, cell x = 3
// and yz 0, the distance is 0.5, so r = 0.5 does not touch but r = 0.6 does.
bool row_touches_solid(const ChunkMap& chunks, std::int32_t x0, std::int32_t x1, std::int32_t y, std::int32_t z,
                       Vec3f c, float r) {
    auto axis = [](float v, float lo) {
        const float n = std::clamp(v, lo, lo + 1.0f);
        return (v - n) * (v - n);
    };
    const float yz = axis(c.y, static_cast<float>(y)) + axis(c.z, static_cast<float>(z));
    for (std::int64_t x = x0; x <= x1; ++x) {
        const float d2 = axis(c.x, static_cast<float>(x)) + yz;
        if (d2 < r * r && world_solid_at(chunks, BlockPos{static_cast<std::int32_t>(x), y, z})) {
            return true;
        }
    }
    return false;
}

bool block_is_loose_at(const ChunkMap& chunks, BlockPos p) {
    const auto id = world_block_at(chunks, p);
    if (!id) {
        return false;
    }
    const BlockDef* def = block_def(*id);
    // An id without a definition counts as loose, whereas a cell with no id at all does not.
    if (def == nullptr) {
        return true;
    }
    return def->solid && def->loose;
}

bool cursor_solid_at(ChunkCursor& cursor, BlockPos p) {
    const Chunk* chunk = cursor_chunk_at(cursor, p);
    return chunk != nullptr && chunk->solid_at(local_pos_of(p));
}

std::optional<BlockId> block_at_if_chunk_known(const ChunkMap& chunks, const ChunkSet& known, BlockPos p) {
    if (!known.contains(chunk_pos_of(p))) {
        return std::nullopt;
    }
    return world_block_at(chunks, p);
}

// nullopt means the box is exhausted, not that a cell is unloaded; such a cell still comes back,
// with id 1.
std::optional<std::pair<BlockPos, BlockId>> next_box_cell_kind(BoxCursor& cursor, const ChunkMap& chunks) {
    const auto p = cursor.next();
    if (!p) {
        return std::nullopt;
    }
    const auto id = world_block_at(chunks, *p);
    const BlockDef* def = id ? block_def(*id) : nullptr;
    if (def != nullptr && def->solid && !def->loose) {
        return std::pair{*p, *id};
    }
    return std::pair{*p, BlockId{1}};
}

// Neighbours outside the chunk are skipped, so a face on the chunk border does not expose the
// cell. The cell p itself is not tested.
bool column_mask_exposed(const Chunk& chunk, LocalPos p) {
    for (const auto& s : FACE_STEPS) {
        const std::int32_t x = p.x + s[0], y = p.y + s[1], z = p.z + s[2];
        if (x < 0 || x > 31 || y < 0 || y > 31 || z < 0 || z > 31) {
            continue;
        }
        if (!chunk.solid_at(cell_index(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                                       static_cast<std::uint32_t>(z)))) {
            return true;
        }
    }
    return false;
}

// std::clamp requires low <= high, so an inverted axis collapses to its min. A point inside the
// box gives 0.
float distance_to_box(Vec3f p, const FloatBox& b) {
    const float dx = p.x - std::clamp(p.x, b.min_x, std::max(b.min_x, b.max_x));
    const float dy = p.y - std::clamp(p.y, b.min_y, std::max(b.min_y, b.max_y));
    const float dz = p.z - std::clamp(p.z, b.min_z, std::max(b.min_z, b.max_z));
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

std::vector<BlockPos> sort_dedup_cells(std::vector<BlockPos>& owner, std::vector<BlockPos>& spare) {
    if (owner.size() <= 20) {
        // Insertion sort for short lists; both branches leave the same order, which std::unique
        // needs to bring duplicates together.
        for (std::size_t i = 1; i < owner.size(); ++i) {
            const BlockPos v = owner[i];
            std::size_t j = i;
            for (; j > 0 && v < owner[j - 1]; --j) {
                owner[j] = owner[j - 1];
            }
            owner[j] = v;
        }
    } else {
        std::sort(owner.begin(), owner.end());
    }
    owner.erase(std::unique(owner.begin(), owner.end()), owner.end());
    // The storage moves round: out takes the owner's, the owner takes the spare's, and the spare
    // is left with none. Unless storage is put back into spare, the next call leaves the owner
    // without any to reuse.
    std::vector<BlockPos> out;
    out.swap(owner);
    spare.clear();
    owner.swap(spare);
    return out;
}

// Keeps a pointer to the caller's radius, which must outlive the cursor.
DiscCursor::DiscCursor(const std::int32_t& radius, std::int32_t x_first, std::int32_t x_last)
    : radius_(&radius), x_(x_first), x_last_(x_last), z_(0) {}

std::optional<DiscOffset> DiscCursor::next() {
    while (x_ <= x_last_) {
        if (!row_started_) {
            // The row's start is fixed from the radius at this moment; a later change moves only
            // the upper end and the distance test. With radius 2, row x = 1 tries z -2..2 and
            // yields -1, 0 and 1.
            z_ = -static_cast<std::int64_t>(*radius_);
            row_started_ = true;
        }
        while (true) {
            const std::int64_t r = *radius_;
            if (z_ > r) {
                break;
            }
            // z_ advances before the return, so the next call resumes after this offset.
            const std::int64_t z = z_++;
            const std::int64_t d2 = x_ * x_ + z * z;
            if (d2 <= r * r) {
                return DiscOffset{static_cast<std::int32_t>(x_), static_cast<std::int32_t>(z), d2};
            }
        }
        ++x_;
        row_started_ = false;
    }
    return std::nullopt;
}

// Adds to v rather than replacing it, and returns false with v untouched when the strength bits
// are zero. Example: current 0x42 has strength 2 * 0.25 = 0.5 and direction 4, a push of 0.5 *
// scale along +z.
bool add_current_push(Vec3f& v, std::uint8_t current, float scale) {
    static constexpr float COS[16] = {1.0f,         0.9238795f,  0.70710677f,  0.38268343f,
                                      0.0f,         -0.38268343f, -0.70710677f, -0.9238795f,
                                      -1.0f,        -0.9238795f, -0.70710677f, -0.38268343f,
                                      0.0f,         0.38268343f, 0.70710677f,  0.9238795f};
    const std::uint8_t units = current & 15u;
    if (units == 0) {
        return false;
    }
    const float strength = static_cast<float>(units) * 0.25f;
    const unsigned d = current >> 4;
    v.x += COS[d] * strength * scale;
    // Twelve steps of 22.5 degrees are 270, and cos(a + 270) = sin(a), so one table serves both
    // axes.
    v.z += COS[(d + 12) % 16] * strength * scale;
    return true;
}

}  // namespace voxel_core::world
