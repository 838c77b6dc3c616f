#pragma once
// Burn marks: the faces that fire left traces on (heating, char, ash, blast
// scorch), worked out per chunk from the mirrored blocks alone, and the decal
// mesh that draws them a hair above their faces.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "client/fire/flame_scans.hpp"
#include "renderer/assets.hpp"

namespace client::fire {

inline constexpr std::uint8_t MARK_HEATING = 0, MARK_CHAR = 1, MARK_ASH = 2, MARK_SCORCH = 3;
inline constexpr std::uint8_t FACE_TOP = 2;

// One marked block face (16 bytes). `level`: heating and char, the char level in the low byte;
// ash 0; scorch, byte k the darkness at quad corner k.
struct BurnMark {
    std::uint32_t level = 0;
    float time = 0.0f;
    std::uint16_t cell = 0;  // x + 32 z + 1024 y
    std::uint16_t block = 0;
    std::uint8_t face = 0;   // +x, -x, +y, -y, +z, -z
    std::uint8_t kind = 0;
    friend bool operator==(const BurnMark&, const BurnMark&) = default;
};
static_assert(sizeof(BurnMark) == 16);

using MarkList = std::shared_ptr<const std::vector<BurnMark>>;
using ForeignMark = std::pair<ChunkPos, BurnMark>;

// The blocks fire eats: planks, log, leaves, tnt, dry leaves, birch log.
bool flammable(voxel_core::BlockId id);

struct BurnRescan {
    std::vector<BurnMark> marks;  // sorted by cell, then face; one a face
    std::vector<ForeignMark> foreign;
};

// The marks of a ring's centre chunk after its blocks moved on: old and handed-in marks kept
// or dropped by what now stands at their face, ash under and char beside what burnt away, and
// the open faces of fuel next to fire heating and charring on the clock.
BurnRescan rescan_marks(const ChunkRing& ring, ChunkPos key, std::span<const BurnMark> old, std::span<const BurnMark> added,
                        float now);

// The decal mesh: one quad a mark, 0.004 off its face; position, then (packed code, value).
renderer::MeshData burn_decal_mesh(std::span<const BurnMark> marks);
// kind | face << 2 | level << 5 (heating and char) | layer << 13.
std::uint32_t decal_code(const BurnMark& m);

struct RescanUnchanged {};
struct RescanEmpty {
    std::vector<ForeignMark> foreign;
};
struct RescanDecal {
    std::vector<BurnMark> marks;
    renderer::MeshData mesh;
    std::vector<ForeignMark> foreign;
};
using RescanResult = std::variant<RescanUnchanged, RescanEmpty, RescanDecal>;

// The rescan job: the new marks against the old, and the mesh when they differ (or when the
// chunk lost its decal while it was away).
RescanResult rescan_chunk_burns(const ChunkRing& ring, ChunkPos key, const std::vector<BurnMark>& old,
                                std::vector<BurnMark> added, float now, bool no_decal);

}  // namespace client::fire
