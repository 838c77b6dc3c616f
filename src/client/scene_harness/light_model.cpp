/*
 * Shoots camera rays through the voxel world on the CPU, lights the cells in front of what they
 * hit, and sums captured pixels over named groups of those hits. Rays find their stops either by
 * reading cells one at a time or from a bit grid laid out once for many rays; both ways end in the
 * same code that turns a hit into a sample. A lighting pass then fills in block and sky levels,
 * and some crop predicates read those levels, so it has to run before them. Measuring a crop comes
 * last and ties samples to image bytes through the pixel index.
 */
#include "client/scene_harness/light_model.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

#include "base/numeric.hpp"
#include "client/light/sky.hpp"
#include "client/scene_harness/sky_light_batch.hpp"
#include "client/scenes/kit/camera_ray.hpp"
#include "client/scenes/kit/grid_walk.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/gen_water.hpp"
#include "voxel_core/light/point_light.hpp"
#include "voxel_core/worldgen/light_fixtures.hpp"

namespace client::scene_harness {
namespace {

using voxel_core::BlockPos;
using voxel_core::ChunkPos;

constexpr float INF = std::numeric_limits<float>::infinity();

// One bit for each cell: word z + 32 * y, bit x, so cell index i sits in word i >> 5 at bit i &
// 31. Cell (3, 2, 5) is bit 3 of word 69, index 2211.
constexpr std::size_t MASK_WORDS = voxel_core::CHUNK_CELLS / 32;
using ChunkMask = std::array<std::uint32_t, MASK_WORDS>;
constexpr ChunkMask NO_STOPS{};

// A miss keeps axis at -1 and the distance infinite, so comparing it with a block's distance goes
// the block's way without a separate test.
struct DebrisEntry {
    float distance = INF;
    int axis = -1;
};

// Slab test in the body's frame; a ray starting inside the box does not see it.
DebrisEntry debris_entry(const DebrisBox& box, glm::vec3 origin, glm::vec3 dir) {
    // Turning the ray into the box's frame keeps lengths, so the distances found here compare
    // directly with those of the block walk.
    const glm::quat inv = glm::inverse(box.rotation);
    const glm::vec3 o = inv * (origin - box.translation), d = inv * dir;
    float entry = 0.0f, exit = INF;
    int axis = -1;
    for (int a = 0; a < 3; ++a) {
        // A ray parallel to this pair of faces cannot cross them, and dividing by zero could give
        // NaN. It misses unless its origin already lies between them.
        if (d[a] == 0.0f) {
            if (o[a] < 0.0f || o[a] > box.size[a]) return {};
            continue;
        }
        float near = (0.0f - o[a]) / d[a], far = (box.size[a] - o[a]) / d[a];
        if (near > far) std::swap(near, far);
        // The latest entry over the three axes is where the ray gets inside. Starting from 0 with
        // a strict test leaves axis at -1 for an origin inside the box, as its near distances are
        // not positive. With size 2, origin -3 and direction 1, near is 3 and far is 5.
        if (near > entry) {
            entry = near;
            axis = a;
        }
        exit = std::min(exit, far);
    }
    // The ray must enter the last slab before it leaves the first: an entry at 3 on x with an exit
    // at 2 on y is a miss.
    if (axis < 0 || exit < entry) return {};
    return {entry, axis};
}

float cell_distance(glm::ivec3 a, glm::ivec3 b) {
    const glm::vec3 d(a - b);
    return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

bool is_light_face(const CropSample& s) { return s.kind == CropHit::Block && is_light_block(s.block); }

bool in_box(glm::ivec3 p, glm::ivec3 lo, glm::ivec3 hi) {
    return p.x >= lo.x && p.x <= hi.x && p.y >= lo.y && p.y <= hi.y && p.z >= lo.z && p.z <= hi.z;
}

// The stone wall of the night field, seen from the pool side.
bool night_wall_face(const CropSample& s) {
    return s.cell.x >= -14 && s.cell.x <= -2 && s.cell.y >= 65 && s.cell.y <= 67 && s.cell.z == -5 &&
           s.normal == glm::ivec3(0, 0, 1);
}

// The distance is taken from z = -4, the layer in front of the wall face, and not from the wall
// cell itself. For c = (-4, 66, -3), the face at x = -6, y = 66 is sqrt(4 + 1) = 2.24 away and
// counts; x = -7 gives 3.16 and does not. The centre is captured by value, so the crop can outlive
// this call.
LightCrop night_wall_crop(std::string name, glm::ivec3 c) {
    return {std::move(name), [c](const CropSample& s) {
                return night_wall_face(s) && cell_distance({s.cell.x, s.cell.y, -4}, c) <= 2.5f;
            }};
}

// The stop bits of one chunk; a chunk whose solid cells are all that stops lends its own mask.
const std::uint32_t* chunk_stop_mask(const game::mirror::ClientWorld& world, ChunkPos k,
                                     std::vector<std::unique_ptr<ChunkMask>>& owned) {
    // Static, so the pointer handed out stays valid after the call; the same holds for NO_STOPS.
    static const ChunkMask ALL = [] {
        ChunkMask a{};
        a.fill(~0u);
        return a;
    }();
    const auto find = [k](const auto& map) -> decltype(map.begin()->second.get()) {
        const auto it = map.find(k);
        return it == map.end() ? nullptr : it->second.get();
    };
    const voxel_core::Chunk* chunk = find(world.chunks);
    const game::mirror::LevelArray* levels = find(world.levels);
    // Stored levels take precedence over generated water, and generated water counts only in a
    // chunk that is loaded. LightRayCells::fluid decides in the same order, and the two must
    // agree.
    const voxel_core::ChunkGenWater* gen = chunk != nullptr && levels == nullptr ? find(world.gen_water) : nullptr;
    // Unknown ids are solid; of the rest only fire and torch stop a ray without being solid.
    bool lights = false;
    // Looking through the palette first spares a pass over the cells of a chunk that lists no such
    // block.
    if (chunk != nullptr)
        for (const voxel_core::BlockId id : chunk->palette()) lights |= is_light_block(id) && !voxel_core::block_is_solid(id);
    // Nothing is copied here: a mixed chunk lends its own words, so the result is good only while
    // the chunk stays unchanged.
    if (!lights && levels == nullptr && gen == nullptr) {
        if (chunk == nullptr) return NO_STOPS.data();
        switch (chunk->solid_kind()) {
            case voxel_core::SolidMaskKind::AllEmpty: return NO_STOPS.data();
            case voxel_core::SolidMaskKind::AllSolid: return ALL.data();
            case voxel_core::SolidMaskKind::Mixed: return chunk->solid_words().data();
        }
    }
    // Each mask has its own allocation, so pointers returned earlier stay valid when the vector
    // grows.
    auto& mask = *owned.emplace_back(std::make_unique<ChunkMask>());
    mask = NO_STOPS;
    if (chunk != nullptr) {
        if (chunk->solid_kind() == voxel_core::SolidMaskKind::AllSolid) mask = ALL;
        if (chunk->solid_kind() == voxel_core::SolidMaskKind::Mixed)
            std::copy(chunk->solid_words().begin(), chunk->solid_words().end(), mask.begin());
    }
    if (lights) {
        const auto& palette = chunk->palette();
        // Resolves the block test once per palette slot, leaving a plain lookup for each cell.
        // Solid light blocks are left out because the solid bits already hold them.
        std::vector<bool> light_slot(palette.size());
        for (std::size_t p = 0; p < palette.size(); ++p)
            light_slot[p] = is_light_block(palette[p]) && !voxel_core::block_is_solid(palette[p]);
        for (std::uint32_t i = 0; i < voxel_core::CHUNK_CELLS; ++i)
            if (light_slot[chunk->palette_index(i)]) mask[i >> 5] |= 1u << (i & 31u);
    }
    if (levels != nullptr) {
        // The low four bits hold the level, and any level above zero stops a ray.
        for (std::uint32_t i = 0; i < voxel_core::CHUNK_CELLS; ++i)
            if (((*levels)[i] & 0x0F) != 0) mask[i >> 5] |= 1u << (i & 31u);
    } else if (gen != nullptr) {
        // Generated water fills each column from its bottom to its level; the solid cells in that
        // span stop the ray already.
        for (std::uint32_t z = 0; z < voxel_core::CHUNK_SIZE; ++z)
            for (std::uint32_t x = 0; x < voxel_core::CHUNK_SIZE; ++x) {
                const std::uint32_t column = voxel_core::column_index(x, z);
                // Clamping to 0..31 keeps the word index inside this chunk's mask: a bottom of 4
                // and a level of 40 fill y 4 to 31. A level under the bottom leaves the loop with
                // nothing to do.
                const std::int32_t lo = std::max<std::int32_t>(gen->bottom[column], 0);
                const std::int32_t hi = std::min<std::int32_t>(voxel_core::water_level_at(*gen, k.y, column), 31);
                for (std::int32_t y = lo; y <= hi; ++y) mask[z + static_cast<std::uint32_t>(y) * 32u] |= 1u << x;
            }
    }
    return mask.data();
}

// The light blocks of the world, listed once for each group of eight chunks a point flood reads.
// The flood gathers only the light blocks within 15 steps (|dx| + |dy| + |dz|) of its cell and
// answers 0 without one, so a cell with none that near needs no flood.
class LightSites {
public:
    explicit LightSites(const game::mirror::ClientWorld& world) : world_(&world) {}

    // Keeps the last group at hand, so a run of cells in the same group goes straight to the
    // distance test without a hash lookup.
    bool within_reach(glm::ivec3 cell) {
        const voxel_core::light::PointChunkOrigin o = voxel_core::light::point_chunk_origin(cell.x, cell.y, cell.z);
        const ChunkPos group{o.x, o.y, o.z};
        if (!(group == group_)) {
            group_ = group;
            auto it = groups_.find(group);
            if (it == groups_.end()) {
                std::vector<glm::ivec3> all;
                // The three bits of i pick the chunk's offset on x, y and z: i = 5 is (1, 0, 1).
                for (int i = 0; i < 8; ++i) {
                    const std::vector<glm::ivec3>& in = of_chunk({o.x + (i & 1), o.y + ((i >> 1) & 1), o.z + (i >> 2)});
                    all.insert(all.end(), in.begin(), in.end());
                }
                it = groups_.emplace(group, std::move(all)).first;
            }
            // Elements of an unordered_map stay where they are when it grows, so this pointer
            // survives later insertions.
            near_ = &it->second;
        }
        return std::any_of(near_->begin(), near_->end(), [cell](glm::ivec3 e) {
            const glm::ivec3 d = glm::abs(e - cell);
            // An offset of (7, 5, 3) sums to 15 and is in reach; (8, 5, 3) sums to 16 and is not.
            return d.x + d.y + d.z <= 15;
        });
    }

private:
    // Chunks that are absent or have no emitter get an empty list, which is cached too, so
    // neighbouring groups that share a chunk do not scan it again. The reference stays valid as
    // the map grows.
    const std::vector<glm::ivec3>& of_chunk(ChunkPos c) {
        auto it = chunks_.find(c);
        if (it != chunks_.end()) return it->second;
        std::vector<glm::ivec3> cells;
        const auto found = world_->chunks.find(c);
        const voxel_core::Chunk* chunk = found == world_->chunks.end() ? nullptr : found->second.get();
        // The palette answers for the whole chunk, so the cell scan runs only where an emitter is
        // listed.
        if (chunk != nullptr && std::any_of(chunk->palette().begin(), chunk->palette().end(), voxel_core::light::is_emitter_id))
            for (std::uint32_t i = 0; i < voxel_core::CHUNK_CELLS; ++i)
                if (voxel_core::light::is_emitter_id(chunk->block_at(i))) {
                    const voxel_core::LocalPos l = voxel_core::local_pos_of_cell(i);
                    const voxel_core::BlockPos p = voxel_core::block_pos_of(c, l);
                    cells.emplace_back(p.x, p.y, p.z);
                }
        return chunks_.emplace(c, std::move(cells)).first->second;
    }

    const game::mirror::ClientWorld* world_;
    // No cell lies in a chunk with this x, so the first query takes the lookup and sets near_
    // before it is read.
    ChunkPos group_{std::numeric_limits<std::int32_t>::min(), 0, 0};
    const std::vector<glm::ivec3>* near_ = nullptr;
    std::unordered_map<ChunkPos, std::vector<glm::ivec3>, voxel_core::ChunkPosHash> chunks_;
    std::unordered_map<ChunkPos, std::vector<glm::ivec3>, voxel_core::ChunkPosHash> groups_;
};

}  // namespace

// The cursor has to be moved first: its chunk pointer belongs to the last position sought, not to
// c.
std::uint16_t LightRayCells::block(glm::ivec3 c) {
    cursor.seek(voxel_core::chunk_pos_of({c.x, c.y, c.z}));
    return cursor.chunk ? cursor.chunk->block_at(voxel_core::local_pos_of({c.x, c.y, c.z})) : 0;
}

// Stored levels win when present. Otherwise a non-solid cell between the column's bottom and its
// level counts as full, 15: with bottom 4 and level 20, y = 10 gives 15 and y = 21 gives 0.
std::uint8_t LightRayCells::fluid(glm::ivec3 c) {
    const ChunkPos at = voxel_core::chunk_pos_of({c.x, c.y, c.z});
    cursor.seek(at);
    const voxel_core::LocalPos l = voxel_core::local_pos_of({c.x, c.y, c.z});
    if (cursor.levels) return (*cursor.levels)[voxel_core::cell_index(l)] & 0x0F;
    if (!cursor.chunk || !cursor.gen_water) return 0;
    // Generated water the chunk holds in its columns, as the world reads it.
    const std::uint32_t column = voxel_core::column_index(l.x, l.z);
    if (l.y < cursor.gen_water->bottom[column] || l.y > voxel_core::water_level_at(*cursor.gen_water, at.y, column)) return 0;
    return cursor.chunk->solid_at(l) ? 0 : 15;
}

// The range test comes first, so the block table is not asked about an unknown id, and the water
// read is left for cells nothing else has stopped. The rule must match chunk_stop_mask, or the two
// cpu_light_ray overloads would see different surfaces.
bool LightRayCells::stops(glm::ivec3 c) {
    const std::uint16_t id = block(c);
    return id >= voxel_core::BLOCK_KIND_COUNT || voxel_core::block_is_solid(id) || is_light_block(id) || fluid(c) > 0;
}

// The full integer range as bounds lets every chunk through the filter of the other constructor.
LightStopMasks::LightStopMasks(const game::mirror::ClientWorld& world)
    : LightStopMasks(world, glm::ivec3(std::numeric_limits<std::int32_t>::min()), glm::ivec3(std::numeric_limits<std::int32_t>::max())) {}

// Works in two passes: the first gathers each chunk's stop bits and the tight box about them, the
// second copies the words into one grid. The bounds are compared by chunk, so a chunk that only
// touches the box is taken whole.
LightStopMasks::LightStopMasks(const game::mirror::ClientWorld& world, glm::ivec3 lo_cell, glm::ivec3 hi_cell) : cells(world) {
    const voxel_core::ChunkPos klo = voxel_core::chunk_pos_of({lo_cell.x, lo_cell.y, lo_cell.z});
    const voxel_core::ChunkPos khi = voxel_core::chunk_pos_of({hi_cell.x, hi_cell.y, hi_cell.z});
    // Only the chunks the world holds, or holds levels for, have cells that stop.
    std::unordered_map<ChunkPos, const std::uint32_t*, voxel_core::ChunkPosHash> masks;
    // Holds the masks that had to be built; the raw pointers in the map lead here or into the
    // world, so it must live until the words are copied below.
    std::vector<std::unique_ptr<ChunkMask>> owned;
    glm::ivec3 lo(std::numeric_limits<std::int32_t>::max()), hi(std::numeric_limits<std::int32_t>::min());
    const auto bound = [&](ChunkPos k) {
        if (k.x < klo.x || k.y < klo.y || k.z < klo.z || k.x > khi.x || k.y > khi.y || k.z > khi.z) return;
        // A chunk can be in both maps walked below; the second visit has nothing to add.
        if (masks.contains(k)) return;
        const std::uint32_t* words = chunk_stop_mask(world, k, owned);
        std::uint32_t xs = 0;
        std::int32_t z0 = 32, z1 = -1, y0 = 32, y1 = -1;
        for (std::int32_t w = 0; w < static_cast<std::int32_t>(MASK_WORDS); ++w) {
            if (words[w] == 0) continue;
            // OR-ing the words leaves a bit for each x in use, while the word index gives the
            // other two axes: word 69 is z = 5, y = 2.
            xs |= words[w];
            z0 = std::min(z0, w & 31), z1 = std::max(z1, w & 31);
            y0 = std::min(y0, w >> 5), y1 = std::max(y1, w >> 5);
        }
        // A chunk without stops must not widen the box, since the box sets the grid's size and how
        // early a walk can end.
        if (xs == 0) return;
        masks.emplace(k, words);
        const glm::ivec3 origin = glm::ivec3(k.x, k.y, k.z) * static_cast<std::int32_t>(voxel_core::CHUNK_SIZE);
        // The lowest and highest set bits are the x range: for xs = 0x60 they are 5 and 31 - 25 =
        // 6.
        lo = glm::min(lo, origin + glm::ivec3(std::countr_zero(xs), y0, z0));
        hi = glm::max(hi, origin + glm::ivec3(31 - std::countl_zero(xs), y1, z1));
    };
    for (const auto& [k, chunk] : world.chunks) bound(k);
    for (const auto& [k, levels] : world.levels) bound(k);
    // With no stops at all the sizes stay 0 and the grid empty; in_box then rejects every cell and
    // walk returns at once.
    if (masks.empty()) return;
    lo_ = lo;
    // The difference is taken in 64 bits because two distant 32-bit coordinates could overflow it.
    for (int a = 0; a < 3; ++a) size_[a] = static_cast<std::uint32_t>(std::int64_t{hi[a]} - lo[a] + 1);
    // Rows begin on a chunk edge, not at lo.x, so whole words copy over unshifted and the bit is
    // still x & 31. The shift rounds down for negative x: with lo.x = -3 and hi.x = 40 a row
    // covers chunks -1 to 1, three words.
    chunk_x0_ = lo.x >> voxel_core::CHUNK_SHIFT;
    row_words_ = static_cast<std::uint32_t>((hi.x >> voxel_core::CHUNK_SHIFT) - chunk_x0_ + 1);
    bits_.assign(std::size_t{size_.y} * size_.z * row_words_, 0u);
    for (const auto& [k, words] : masks) {
        const std::int32_t oy = k.y * voxel_core::CHUNK_SIZE, oz = k.z * voxel_core::CHUNK_SIZE;
        // Clipped to the box on y and z, because the grid has no rows outside it.
        for (std::int32_t y = std::max(oy, lo.y); y <= std::min(oy + 31, hi.y); ++y)
            for (std::int32_t z = std::max(oz, lo.z); z <= std::min(oz + 31, hi.z); ++z)
                bits_[(std::size_t{static_cast<std::uint32_t>(y - lo.y)} * size_.z + static_cast<std::uint32_t>(z - lo.z)) *
                          row_words_ +
                      static_cast<std::uint32_t>(k.x - chunk_x0_)] = words[(z - oz) + (y - oy) * 32];
    }
}

// The callback has two reasons to end the walk, a real stop and having left the box for good. The
// flag tells them apart, so an escape is reported as no hit.
scenes::kit::RayHit LightStopMasks::walk(glm::vec3 origin, glm::vec3 direction, float max_distance) const {
    if (bits_.empty()) return {};
    bool escaped = false;
    const scenes::kit::RayHit hit = scenes::kit::walk_cells(origin, direction, max_distance, [&](glm::ivec3 c) {
        if (in_box(c)) return boxed_stops(c);
        // Past the box on an axis the ray does not turn back on, no cell stops it again.
        for (int a = 0; a < 3; ++a) {
            const std::int64_t past = std::int64_t{c[a]} - lo_[a];
            // Below the box a ray can come back only by moving up that axis, above it only by
            // moving down. A zero component cannot bring it back either, hence the negated
            // comparisons.
            if ((past < 0 && !(direction[a] > 0.0f)) || (past >= std::int64_t{size_[a]} && !(direction[a] < 0.0f))) {
                escaped = true;
                return true;
            }
        }
        // Outside the box but still able to reach it: carry on walking.
        return false;
    });
    return escaped ? scenes::kit::RayHit{} : hit;
}

namespace {

// The ray through pixel (x, y), its cells walked by `walk(origin, direction, reach)`; `cells` reads
// the hit's block.
template <class Walk>
std::optional<CropSample> light_ray(Walk&& walk, LightRayCells& cells, const CameraTransform& camera, std::uint32_t width,
                                    std::uint32_t height, const DebrisBox* debris, std::uint32_t x, std::uint32_t y) {
    // The half pixel aims the ray through the pixel's centre.
    const glm::vec3 raw = scenes::kit::camera_ray(camera.rotation, static_cast<float>(x) + 0.5f,
                                                  static_cast<float>(y) + 0.5f, width, height);
    const float len2 = glm::dot(raw, raw);
    const float len = std::sqrt(len2);
    const glm::vec3 origin = camera.translation;
    // Written as a negated comparison so that a NaN length is rejected along with zero, before the
    // division below.
    if (!(len2 > 0.0f) || !std::isfinite(len) || !std::isfinite(origin.x) || !std::isfinite(origin.y) ||
        !std::isfinite(origin.z))
        return std::nullopt;
    // With a unit direction, the reach, the block distance and the debris distance are all in
    // blocks.
    const glm::vec3 dir = raw / len;
    const scenes::kit::RayHit block = walk(origin, dir, LIGHT_RAY_REACH);
    const float block_at = block.hit ? block.distance : INF;
    CropSample s;
    s.pixel = std::uint64_t{y} * width + x;
    const DebrisEntry hit = debris ? debris_entry(*debris, origin, dir) : DebrisEntry{};
    // A tie goes to the block. A debris miss is infinitely far, so any block hit wins against it.
    if (block.hit && block_at <= hit.distance) {
        // A zero normal means the ray's first cell already stops it, so there is no entered face
        // to sample, even if the debris lies further on.
        if (block.normal == glm::ivec3(0)) return std::nullopt;
        s.cell = block.cell;
        s.normal = block.normal;
        s.point = origin + dir * block.distance;
        s.block = cells.block(block.cell);
        // The walk stops for solid cells, light blocks, unknown ids or water. With the first three
        // ruled out, water is what remains.
        const bool water = s.block < voxel_core::BLOCK_KIND_COUNT && !voxel_core::block_is_solid(s.block) &&
                           !is_light_block(s.block);
        s.kind = water ? CropHit::Water : CropHit::Block;
        return s;
    }
    if (hit.axis < 0) return std::nullopt;
    const glm::vec3 local_dir = glm::inverse(debris->rotation) * dir;
    glm::vec3 local_normal(0.0f);
    // The face entered looks against the ray: a ray moving along +x enters through the face whose
    // normal is -x.
    local_normal[hit.axis] = local_dir[hit.axis] > 0.0f ? -1.0f : 1.0f;
    const glm::vec3 normal = debris->rotation * local_normal;
    s.point = origin + dir * hit.distance;
    // Half a block out from the face and rounded down is the cell in front. A point at (3.0, 65.4,
    // 0.5) with normal (1, 0, 0) gives (3, 65, 0). The sample's normal stays zero, so front()
    // returns this same cell.
    const glm::vec3 front = glm::floor(s.point + 0.5f * normal);
    // Converting a float outside the integer range is undefined, so the value is clamped.
    s.cell = {base::saturating_cast<std::int32_t>(front.x), base::saturating_cast<std::int32_t>(front.y),
              base::saturating_cast<std::int32_t>(front.z)};
    s.kind = CropHit::Debris;
    // The body can be tilted, so a face counts as top or bottom once its normal is within 60
    // degrees of vertical.
    if (std::fabs(normal.y) >= 0.5f) {
        s.facing = 2;
    } else {
        // A positive dot product puts the facing point on the outer side of this face.
        s.facing = glm::dot(debris->facing_point - s.point, normal) > 0.0f ? 1 : 0;
    }
    return s;
}

}  // namespace

// One ray alone walks the cell reads: a stop grid would cost more to lay out than the ray.
std::optional<CropSample> cpu_light_ray(const game::mirror::ClientWorld& world, const CameraTransform& camera,
                                        std::uint32_t width, std::uint32_t height, const DebrisBox* debris,
                                        std::uint32_t x, std::uint32_t y) {
    LightRayCells cells(world);
    const auto walk = [&](glm::vec3 origin, glm::vec3 dir, float reach) {
        return scenes::kit::walk_cells(origin, dir, reach, [&](glm::ivec3 c) { return cells.stops(c); });
    };
    return light_ray(walk, cells, camera, width, height, debris, x, y);
}

// The masks are not const because reading the hit's block moves the cursor they carry.
std::optional<CropSample> cpu_light_ray(LightStopMasks& masks, const CameraTransform& camera, std::uint32_t width,
                                        std::uint32_t height, const DebrisBox* debris, std::uint32_t x, std::uint32_t y) {
    const auto walk = [&](glm::vec3 origin, glm::vec3 dir, float reach) { return masks.walk(origin, dir, reach); };
    return light_ray(walk, masks.cells, camera, width, height, debris, x, y);
}

// Rays that hit nothing are left out, so a sample's place in the list does not tell its pixel; use
// its pixel field.
std::vector<CropSample> light_crop_grid(const game::mirror::ClientWorld& world, const CameraTransform& camera,
                                        std::uint32_t width, std::uint32_t height, const DebrisBox* debris) {
    std::vector<CropSample> out;
    if (width < 2 || height < 2) return out;
    out.reserve(std::size_t{width / 2} * (height / 2));
    // A ray enters no cell past its reach: the chunks beyond it need no stop bits.
    const glm::vec3 o = camera.translation;
    const bool finite = std::isfinite(o.x) && std::isfinite(o.y) && std::isfinite(o.z);
    const auto cell = [](float v) { return base::saturating_cast<std::int32_t>(std::floor(v)); };
    constexpr float MARGIN = LIGHT_RAY_REACH + 2.0f;
    // The box reaches 66 blocks each way: a camera at x = 10.5 asks for cells -56 to 76. A camera
    // that is not finite has no such box, and light_ray then returns nothing for its pixels.
    // Either arm builds the masks in place, which matters as the class cannot be copied.
    LightStopMasks masks = finite ? LightStopMasks(world, {cell(o.x - MARGIN), cell(o.y - MARGIN), cell(o.z - MARGIN)},
                                                   {cell(o.x + MARGIN), cell(o.y + MARGIN), cell(o.z + MARGIN)})
                                  : LightStopMasks(world);
    // Halving rounds down: a width of 5 samples columns 0 and 2 and leaves out column 4.
    for (std::uint32_t j = 0; j < height / 2; ++j)
        for (std::uint32_t i = 0; i < width / 2; ++i)
            if (auto s = cpu_light_ray(masks, camera, width, height, debris, 2 * i, 2 * j)) out.push_back(*s);
    return out;
}

// A chunk the world does not hold is passed to the flood as null. The scratch is reused between
// calls, so one must not serve two calls at the same time.
std::uint8_t flood_block_light(const game::mirror::ClientWorld& world, glm::ivec3 cell, bool neighbours,
                               LightFloodScratch& scratch) {
    const auto lookup = [&](ChunkPos c) -> const voxel_core::Chunk* {
        const auto it = world.chunks.find(c);
        return it == world.chunks.end() ? nullptr : it->second.get();
    };
    return voxel_core::light::block_light_at_point(lookup, cell.x, cell.y, cell.z, neighbours, *scratch.flood);
}

std::optional<std::uint8_t> compute_sky_light(SkyLightWorkspace& ws, const game::mirror::ClientWorld& world,
                                              glm::ivec3 cell) {
    voxel_core::light::TopTables9 tops{};
    const std::int32_t cx = voxel_core::chunk_coord_of(cell.x), cz = voxel_core::chunk_coord_of(cell.z);
    for (std::size_t k = 0; k < 9; ++k) {
        // The nine columns run x first, then z: k = 4 is the cell's own column and k = 5 its
        // neighbour at cx + 1.
        const light::ColumnPos p{cx - 1 + static_cast<std::int32_t>(k % 3), cz - 1 + static_cast<std::int32_t>(k / 3)};
        auto it = ws.tops.find(p);
        if (it == ws.tops.end()) {
            const auto layers = light::column_chunks(world, p);
            // A column that is not all loaded is remembered as empty, so later cells of the batch
            // fail on it without gathering its chunks again.
            it = ws.tops.emplace(p, layers ? std::optional(light::column_heights(*layers)) : std::nullopt).first;
        }
        if (!it->second) return std::nullopt;
        // Points into the map's own element, which stays put while the remaining columns are
        // inserted.
        tops[k] = &*it->second;
    }
    const auto blocked = [&](std::int32_t x, std::int32_t y, std::int32_t z) {
        const auto id = world.block_at({x, y, z});
        // A cell with no block to read counts as solid, so the sky search does not pass through
        // it.
        return !id || voxel_core::block_is_solid(*id);
    };
    return voxel_core::light::sky_light_at(ws.query, blocked, &tops, cell.x, cell.y, cell.z);
}

void light_crop_flood(const game::mirror::ClientWorld& world, std::span<CropSample> samples, bool sky) {
    LightFloodScratch flood;
    SkyLightWorkspace sky_ws;
    struct CellHash {
        std::size_t operator()(glm::ivec3 c) const noexcept {
            // Going through unsigned 32-bit values keeps negative coordinates from spreading their
            // sign over the upper bits.
            return std::hash<std::uint64_t>{}((std::uint64_t(std::uint32_t(c.x)) * 0x9E3779B97F4A7C15ULL) ^
                                              (std::uint64_t(std::uint32_t(c.y)) << 21) ^ std::uint32_t(c.z));
        }
    };
    std::unordered_map<glm::ivec3, std::uint8_t, CellHash> memo;
    LightSites sites(world);
    // Neighbouring samples mostly share their front cell: the last one is kept beside the memo.
    std::optional<std::pair<glm::ivec3, std::uint8_t>> last;
    for (CropSample& s : samples) {
        const glm::ivec3 front = s.front();
        if (!last || last->first != front) {
            auto it = memo.find(front);
            if (it == memo.end())
                it = memo.emplace(front, sites.within_reach(front) ? flood_block_light(world, front, false, flood) : 0).first;
            last.emplace(front, it->second);
        }
        s.block_light = last->second;
    }
    // Without sky the samples keep the sky value they came with, which is empty for fresh ones.
    if (!sky) return;
    // All at once: the cells in front of a view's hits share most of their neighbourhoods.
    std::vector<glm::ivec3> fronts;
    fronts.reserve(samples.size());
    for (const CropSample& s : samples) fronts.push_back(s.front());
    const std::vector<std::optional<std::uint8_t>> levels = sky_light_batch(sky_ws, world, fronts);
    // Relies on the batch giving one level for each front in the order asked; a level may be
    // empty.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i].sky = levels[i];
}

// The predicates capture their centres by value, so the list does not depend on the emitters after
// the return. One sample may match several crops.
std::vector<LightCrop> light_crops(std::uint8_t variant) {
    namespace wg = voxel_core::worldgen;
    std::vector<LightCrop> out;
    for (const wg::LightEmitter& e : wg::light_emitters(variant)) {
        const glm::ivec3 c(e.cell.x, e.cell.y, e.cell.z);
        for (const int r : {1, 2, 4}) {
            const float rf = static_cast<float>(r);
            out.push_back({fmt::format("{}-ring-{}m", e.name, r), [c, rf](const CropSample& s) {
                               // The ring is a shell one block thick: for 2 m it takes distances
                               // between 1.5 and 2.5, so offset (1, 1, 1) at 1.73 is in and (1, 1,
                               // 0) at 1.41 belongs to the 1 m ring. A distance of 3 falls in no
                               // ring.
                               return !is_light_face(s) && std::fabs(cell_distance(s.front(), c) - rf) < 0.5f;
                           }});
        }
        if (e.block == voxel_core::blocks::FIRE) {
            // This matches any fire face in view, whichever cell it is in, while other emitters
            // match their own cell alone.
            out.push_back({fmt::format("{}-faces", e.name), [](const CropSample& s) {
                               return s.kind == CropHit::Block && s.block == voxel_core::blocks::FIRE;
                           }});
        } else {
            out.push_back({fmt::format("{}-faces", e.name),
                           [c](const CropSample& s) { return is_light_face(s) && s.cell == c; }});
        }
    }
    if (variant == wg::LIGHT_CAVE || variant == wg::LIGHT_CAVE_LEAK) {
        out.push_back({"sealed-side", [](const CropSample& s) { return in_box(s.front(), {28, 39, 5}, {31, 42, 8}); }});
        // These faces have their front cells at x = 31, inside the box above, so they count for
        // sealed-side as well.
        out.push_back({"behind-wall", [](const CropSample& s) {
                           return s.cell.x == 32 && s.normal == glm::ivec3(-1, 0, 0) && s.cell.y >= 39 && s.cell.y <= 42 &&
                                  s.cell.z >= 5 && s.cell.z <= 8;
                       }});
        out.push_back({"dark-chamber", [](const CropSample& s) { return in_box(s.front(), {28, 39, 0}, {31, 42, 3}); }});
        // The front cell is at x = 11, one block from the centre's x, which leaves dy * dy + dz *
        // dz up to 5.25: offsets (2, 1) pass and (2, 2) do not.
        out.push_back({"lantern-wall", [](const CropSample& s) {
                           return s.cell.x == 12 && s.normal == glm::ivec3(-1, 0, 0) &&
                                  cell_distance({11, s.cell.y, s.cell.z}, {10, 39, -3}) <= 2.5f && !is_light_face(s);
                       }});
        // Asking for a sideways normal drops floors and ceilings, and also debris samples, whose
        // normal is zero.
        out.push_back({"torch-wall", [](const CropSample& s) {
                           return s.normal.y == 0 && (s.normal.x != 0 || s.normal.z != 0) &&
                                  cell_distance({s.cell.x + s.normal.x, s.cell.y, s.cell.z + s.normal.z}, {4, 39, 4}) <= 2.5f &&
                                  !is_light_face(s);
                       }});
        // Needs light_crop_flood with sky on beforehand: an empty sky value does not equal 0, so
        // without it this crop selects nothing.
        out.push_back({"torch-floor-4m", [](const CropSample& s) {
                           return s.cell.y == 38 && s.normal == glm::ivec3(0, 1, 0) &&
                                  cell_distance({s.cell.x, 39, s.cell.z}, {4, 39, 4}) <= 4.0f && s.sky == std::uint8_t{0} &&
                                  !is_light_face(s);
                       }});
    } else if (variant == wg::LIGHT_NIGHT || variant == wg::LIGHT_NIGHT_NO_POOL_LANTERN) {
        out.push_back(night_wall_crop("lantern-wall", {-4, 66, -3}));
        out.push_back(night_wall_crop("glow-crystal-wall", {-8, 65, -3}));
        out.push_back(night_wall_crop("torch-wall", {-12, 65, -3}));
        out.push_back({"water-near-lantern", [](const CropSample& s) {
                           return s.kind == CropHit::Water && cell_distance(s.front(), {0, 65, -5}) <= 2.5f;
                       }});
        const auto grass_top = [](const CropSample& s) {
            return s.kind == CropHit::Block && s.block == voxel_core::blocks::GRASS && s.normal == glm::ivec3(0, 1, 0);
        };
        out.push_back({"grass-near-torch", [grass_top](const CropSample& s) {
                           return grass_top(s) && cell_distance({s.cell.x, s.cell.y + 1, s.cell.z}, {-1, 65, 3}) <= 2.0f;
                       }});
        // Block light starts at 0, so before light_crop_flood has run every grass top would pass
        // as unlit.
        out.push_back({"grass-unlit", [grass_top](const CropSample& s) { return grass_top(s) && s.block_light == 0; }});
    } else if (variant == wg::LIGHT_DEBRIS) {
        // Top and bottom faces have facing 2 and belong to neither debris crop.
        out.push_back({"debris-lit", [](const CropSample& s) { return s.kind == CropHit::Debris && s.facing == 1; }});
        out.push_back({"debris-far", [](const CropSample& s) { return s.kind == CropHit::Debris && s.facing == 0; }});
    }
    return out;
}

// The weights add up to 1, so the result stays on the byte scale: white gives 255 and pure red
// about 54.2. They are applied to the bytes as stored, with no conversion to linear light.
double byte_luma(const std::uint8_t* rgb) {
    return 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2];
}

CropStats measure_crop(const LightCrop& crop, std::span<const CropSample> samples, std::span<const std::uint8_t> image) {
    CropStats st;
    for (const CropSample& s : samples) {
        if (!crop.predicate(s)) continue;
        // Four bytes to a pixel, alpha unread: pixel 10 starts at byte 40. The image must have the
        // width and height the samples were taken with, as no bounds are checked here.
        const std::uint8_t* p = image.data() + 4 * s.pixel;
        st.luma += byte_luma(p);
        st.r += p[0];
        st.g += p[1];
        st.b += p[2];
        ++st.samples;
    }
    // An empty crop skips the division and keeps its zeros.
    if (st.samples > 0) {
        const double n = static_cast<double>(st.samples);
        st.luma /= n;
        st.r /= n;
        st.g /= n;
        st.b /= n;
    }
    return st;
}

std::string crop_line(std::string_view scene, std::string_view crop, const CropStats& st) {
    // Written apart so that an empty crop does not read as a black one.
    if (st.samples == 0) return fmt::format("scene {}: crop {} luma n/a rgb n/a samples 0", scene, crop);
    return fmt::format("scene {}: crop {} luma {:.1f} rgb {:.1f} {:.1f} {:.1f} samples {}", scene, crop, st.luma, st.r,
                       st.g, st.b, st.samples);
}

std::array<std::vector<std::uint32_t>, 3> named_light_crop(const game::mirror::ClientWorld& world,
                                                           const CameraTransform& camera, std::uint32_t width,
                                                           std::uint32_t height, std::uint8_t variant,
                                                           const std::array<std::string_view, 3>& names) {
    // These samples have not been through light_crop_flood and include no debris, so the names
    // asked for should be crops that depend on block geometry alone.
    const std::vector<CropSample> samples = light_crop_grid(world, camera, width, height, nullptr);
    const std::vector<LightCrop> crops = light_crops(variant);
    std::array<std::vector<std::uint32_t>, 3> out;
    for (std::size_t k = 0; k < names.size(); ++k) {
        const auto crop = std::find_if(crops.begin(), crops.end(), [&](const LightCrop& c) { return c.name == names[k]; });
        if (crop == crops.end()) {
            fmt::print(stderr, "named_light_crop: variant {} has no crop {}\n", variant, names[k]);
            std::abort();
        }
        // The samples run row by row, so each list comes out in ascending pixel order. The
        // narrowing holds while the image has no more than 2^32 pixels.
        for (const CropSample& s : samples)
            if (crop->predicate(s)) out[k].push_back(static_cast<std::uint32_t>(s.pixel));
    }
    return out;
}

}  // namespace client::scene_harness
