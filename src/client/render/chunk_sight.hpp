#pragma once
// Which chunks a camera can see any part of, from the links between the chunks' open sides: a
// chunk sealed in rock (a cave no opening reaches) is out of sight wherever the camera looks. A
// sight line ends at the first solid cell it meets, since the block faces close every solid they
// bound and draw it opaque.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <glm/glm.hpp>

#include "client/render/chunk_meshing.hpp"
#include "voxel_core/mesh/face_links.hpp"

namespace client::render {

// The box of chunks a walk may visit, both corners inside. A sight line that leaves it never
// comes back, so chunks outside it are not looked at.
struct ChunkBox {
    ChunkPos lo;
    ChunkPos hi;
    bool contains(ChunkPos p) const {
        return p.x >= lo.x && p.x <= hi.x && p.y >= lo.y && p.y <= hi.y && p.z >= lo.z && p.z <= hi.z;
    }
};

// The chunks of `box` that a straight line from a point in chunk `eye` can reach, passing from
// chunk to chunk only through sides that the chunk's links join to the side it came in by and
// never turning back along an axis (a straight line runs one way along each). `links` gives a
// chunk's links (a chunk it knows nothing of is best called open); `in_view`, when given, says
// which chunks the camera's view reaches into at all, and the walk goes through no other. The
// eye's own chunk counts as reached and is left by any side. One flag a chunk of the box, x
// fastest, then z, then y.
std::vector<std::uint8_t> chunks_in_sight(ChunkPos eye, const ChunkBox& box,
                                          const std::function<voxel_core::mesh::FaceLinks(ChunkPos)>& links,
                                          const std::function<bool(ChunkPos)>& in_view = {});

// The chunks the one camera of a frame can see, as the draw collection works them out where it
// can judge (one camera, in open cells). Not judged: every chunk counts as seen.
struct ChunkSight {
    bool judged = false;
    ChunkBox box;
    std::vector<std::uint8_t> seen;
    bool sees(ChunkPos p) const;
};

// The sight of a camera at `eye` over the chunks the mirror holds, their links taken from the
// meshing where they were made from the blocks the mirror holds now; with the side planes of its
// view (renderer::side_planes), only through chunks whose box the view reaches. Not judged when
// the eye is within a block of a solid cell, or within `near_reach` metres of one (how far the
// view's near plane reaches, renderer::near_plane_reach): a camera in or against rock sees past
// the near plane's cut. Nor when the eye is more than eight chunks outside the box of the
// mirror's chunks along an axis.
ChunkSight chunk_sight(glm::vec3 eye, const game::mirror::ClientWorld& mirror, const ChunkMeshing& meshing,
                       const std::optional<std::array<glm::vec4, 4>>& planes = std::nullopt, float near_reach = 0.0f);

}  // namespace client::render
