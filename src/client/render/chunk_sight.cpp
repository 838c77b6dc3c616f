#include "client/render/chunk_sight.hpp"

#include <algorithm>
#include <cmath>

#include "base/numeric.hpp"
#include "client/render/chunk_systems.hpp"
#include "renderer/renderer.hpp"
#include "voxel_core/chunk.hpp"

namespace client::render {
namespace {

using voxel_core::mesh::ALL_FACE_LINKS;
using voxel_core::mesh::FaceLinks;
using voxel_core::mesh::faces_linked;

std::int32_t axis_of(ChunkPos p, unsigned axis) { return axis == 0 ? p.x : axis == 1 ? p.y : p.z; }

}  // namespace

std::vector<std::uint8_t> chunks_in_sight(ChunkPos eye, const ChunkBox& box, const std::function<FaceLinks(ChunkPos)>& links,
                                          const std::function<bool(ChunkPos)>& in_view) {
    const std::int64_t nx = std::int64_t{box.hi.x} - box.lo.x + 1, ny = std::int64_t{box.hi.y} - box.lo.y + 1,
                       nz = std::int64_t{box.hi.z} - box.lo.z + 1;
    if (nx <= 0 || ny <= 0 || nz <= 0) return {};
    const auto index = [&](ChunkPos p) {
        return static_cast<std::size_t>(((std::int64_t{p.y} - box.lo.y) * nz + (p.z - box.lo.z)) * nx + (p.x - box.lo.x));
    };
    std::vector<std::uint8_t> seen(static_cast<std::size_t>(nx * ny * nz), 0);
    std::vector<std::uint8_t> entered(seen.size(), 0);  // bit f: walked into by side f
    // Each chunk's view test, asked once: 0 not asked, 1 in view, 2 out of it.
    std::vector<std::uint8_t> viewed(in_view ? seen.size() : 0, 0);
    // And each chunk's links, looked up once (a chunk is entered by up to six sides).
    constexpr std::uint32_t NOT_ASKED = 1u << 16;
    std::vector<std::uint32_t> linked(seen.size(), NOT_ASKED);
    struct Step {
        ChunkPos pos;
        unsigned side;  // the side it was entered by
    };
    std::vector<Step> queue;
    // Out of `from` by side `out`, when the line would still run away from the eye along that axis.
    const auto go = [&](ChunkPos from, unsigned out) {
        const unsigned axis = out / 2;
        const std::int32_t d = axis_of(from, axis) - axis_of(eye, axis);
        const bool positive = out % 2 == 0;
        if (d != 0 && (d > 0) != positive) return;
        const ChunkPos next = face_step(from, out);
        if (!box.contains(next)) return;
        const std::size_t i = index(next);
        if (in_view) {
            if (viewed[i] == 0) viewed[i] = in_view(next) ? 1 : 2;
            if (viewed[i] == 2) return;
        }
        const unsigned in = out ^ 1u;
        std::uint8_t& e = entered[i];
        if ((e >> in) & 1u) return;
        e = static_cast<std::uint8_t>(e | (1u << in));
        seen[i] = 1;
        queue.push_back({next, in});
    };
    if (!box.contains(eye)) return seen;
    seen[index(eye)] = 1;
    for (unsigned out = 0; out < 6; ++out) go(eye, out);
    for (std::size_t k = 0; k < queue.size(); ++k) {
        const Step s = queue[k];
        std::uint32_t& known = linked[index(s.pos)];
        if (known == NOT_ASKED) known = links(s.pos);
        const auto l = static_cast<FaceLinks>(known);
        if (l == 0) continue;
        for (unsigned out = 0; out < 6; ++out)
            if (faces_linked(l, s.side, out)) go(s.pos, out);
    }
    return seen;
}

bool ChunkSight::sees(ChunkPos p) const {
    if (!judged || !box.contains(p)) return true;
    const std::int64_t nx = std::int64_t{box.hi.x} - box.lo.x + 1, nz = std::int64_t{box.hi.z} - box.lo.z + 1;
    const auto i = static_cast<std::size_t>(((std::int64_t{p.y} - box.lo.y) * nz + (p.z - box.lo.z)) * nx + (p.x - box.lo.x));
    return i >= seen.size() || seen[i] != 0;
}

ChunkSight chunk_sight(glm::vec3 eye, const game::mirror::ClientWorld& mirror, const ChunkMeshing& meshing,
                       const std::optional<std::array<glm::vec4, 4>>& planes, float near_reach) {
    ChunkSight sight;
    if (!std::isfinite(eye.x) || !std::isfinite(eye.y) || !std::isfinite(eye.z) || mirror.chunks.empty()) return sight;
    // A view whose near plane reaches this far is not one the window sizes give; nothing is judged.
    constexpr float MAX_REACH = 8.0f;
    if (!(near_reach <= MAX_REACH)) return sight;
    const auto cell_of = [](float v) { return base::saturating_cast<std::int32_t>(std::floor(v)); };
    const voxel_core::BlockPos at{cell_of(eye.x), cell_of(eye.y), cell_of(eye.z)};
    // The block round the eye, and past it each cell whose box the near plane's corners reach.
    const int r = std::max(1, static_cast<int>(std::ceil(near_reach)));
    for (int dy = -r; dy <= r; ++dy)
        for (int dz = -r; dz <= r; ++dz)
            for (int dx = -r; dx <= r; ++dx) {
                const voxel_core::BlockPos c{at.x + dx, at.y + dy, at.z + dz};
                if (std::max({std::abs(dx), std::abs(dy), std::abs(dz)}) > 1) {
                    const glm::vec3 lo(float(c.x), float(c.y), float(c.z));
                    const glm::vec3 gap = glm::max(glm::max(lo - eye, eye - (lo + 1.0f)), glm::vec3(0.0f));
                    if (glm::length(gap) > near_reach) continue;
                }
                const ChunkPos cp{base::floor_div(c.x, std::int32_t{32}), base::floor_div(c.y, std::int32_t{32}),
                                  base::floor_div(c.z, std::int32_t{32})};
                if (cp.y < voxel_core::MIN_CHUNK_Y) return sight;
                const auto it = mirror.chunks.find(cp);
                if (it == mirror.chunks.end()) continue;
                if (it->second->solid_at(voxel_core::local_pos_of(c))) return sight;
            }
    const ChunkPos first = mirror.chunks.begin()->first;
    ChunkBox box{first, first};
    for (const auto& [p, _] : mirror.chunks) {
        box.lo = {std::min(box.lo.x, p.x), std::min(box.lo.y, p.y), std::min(box.lo.z, p.z)};
        box.hi = {std::max(box.hi.x, p.x), std::max(box.hi.y, p.y), std::max(box.hi.z, p.z)};
    }
    // The walk spans the empty chunks between the eye and the world too: from a free camera far
    // above or beside what is loaded its work and memory would grow with the distance, for
    // next to nothing left out.
    constexpr std::int64_t MAX_CHUNKS_OUTSIDE = 8;
    const ChunkPos e = viewer_chunk(eye.x, eye.y, eye.z);
    const auto outside = [](std::int32_t v, std::int32_t lo, std::int32_t hi) {
        return std::max<std::int64_t>({std::int64_t{lo} - v, std::int64_t{v} - hi, 0});
    };
    if (outside(e.x, box.lo.x, box.hi.x) > MAX_CHUNKS_OUTSIDE || outside(e.y, box.lo.y, box.hi.y) > MAX_CHUNKS_OUTSIDE ||
        outside(e.z, box.lo.z, box.hi.z) > MAX_CHUNKS_OUTSIDE)
        return sight;
    box.lo = {std::min(box.lo.x, e.x), std::min(box.lo.y, e.y), std::min(box.lo.z, e.z)};
    box.hi = {std::max(box.hi.x, e.x), std::max(box.hi.y, e.y), std::max(box.hi.z, e.z)};
    sight.box = box;
    constexpr float HALF = 0.5f * float(voxel_core::CHUNK_SIZE);
    const renderer::Aabb whole{glm::vec3(HALF), glm::vec3(HALF)};
    std::function<bool(ChunkPos)> in_view;
    if (planes)
        in_view = [&](ChunkPos p) {
            glm::mat4 at(1.0f);
            at[3] = glm::vec4(glm::vec3(float(p.x), float(p.y), float(p.z)) * float(voxel_core::CHUNK_SIZE), 1.0f);
            return renderer::box_in_view(*planes, at, whole);
        };
    sight.seen = chunks_in_sight(e, box, [&](ChunkPos p) -> FaceLinks {
        if (p.y < voxel_core::MIN_CHUNK_Y) return 0;  // the rock below the world
        const auto it = mirror.chunks.find(p);
        if (it == mirror.chunks.end()) return ALL_FACE_LINKS;
        const auto known = meshing.links.find(p);
        return known != meshing.links.end() && known->second.chunk == it->second ? known->second.links : ALL_FACE_LINKS;
    }, in_view);
    sight.judged = true;
    return sight;
}

}  // namespace client::render
