#pragma once
// Foliage blades: which top faces of a chunk carry grass, moss or flowers and
// the blades standing on them, five vertices and three triangles each. Every
// value comes from a hash of the block's world position, so a rebuild and
// every client give the same blades bit for bit. Runs inside the chunk mesh
// job, on the faces it has just meshed.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "client/render/chunk_job.hpp"
#include "client/render/chunk_material_plugin.hpp"
#include "client/render/scorch_map.hpp"
#include "game/mirror/client_world.hpp"
#include "voxel_core/gen_water.hpp"

namespace client::foliage {

enum class FoliageKind : std::uint8_t { Grass = 0, Moss = 1 };

struct FoliageVariant {
    std::uint32_t block = 0;
    FoliageKind kind = FoliageKind::Grass;
    std::uint8_t dry = 0;  // pale flowers; grass only
    float flower_chance = 0.0f;
    glm::vec3 color{0.2f};  // linear RGB
    friend bool operator==(const FoliageVariant&, const FoliageVariant&) = default;
};

using FoliageVariants = std::vector<FoliageVariant>;

inline constexpr std::uint64_t FOLIAGE_SALT = 0x67726173735F6631ull;  // "grass_f1"
inline constexpr std::uint32_t MAX_CHUNK_BLADES = 4096;
inline constexpr std::uint32_t BLADE_VERTICES = 5;
inline constexpr std::uint32_t BLADE_INDICES = 9;
// Attribute locations of the blade mesh; the foliage shader reads them.
inline constexpr std::uint32_t FOLIAGE_LOCATION_POSITION = 0, FOLIAGE_LOCATION_NORMAL = 1;
inline constexpr std::uint32_t FOLIAGE_LOCATION_UV = 2, FOLIAGE_LOCATION_COLOR = 5;
inline constexpr std::uint32_t FOLIAGE_VERTEX_BYTES = 48;

// The foliage-bearing block with the next id from `id` on (ids below 48), its colour from the
// top-face layer's mean colour when given; `id` moves past it. None when no block is left.
std::optional<FoliageVariant> next_foliage_variant(std::uint32_t& id, const render::LayerMeanColors* colors);
// [grass, moss, grass_lush, grass_dry]; grey (0.2) without colours, moss at 0.8 of its colour.
FoliageVariants build_foliage_variants(const render::LayerMeanColors* colors);

std::uint64_t cell_hash(std::uint64_t salt, std::uint64_t index, std::int32_t x, std::int32_t y, std::int32_t z,
                        std::uint32_t w);

// The water a job sees in one chunk: its full level array, else its generated water, else none.
struct FoliageWater {
    std::shared_ptr<const game::mirror::LevelArray> levels;
    std::shared_ptr<const voxel_core::ChunkGenWater> gen;
    std::int32_t layer = 0;

    bool wet(std::uint32_t x, std::uint32_t y, std::uint32_t z) const;
};

// Everything one chunk's blades read besides its blocks and faces.
struct BladeInputs {
    std::shared_ptr<const FoliageVariants> variants;
    FoliageWater water;        // the chunk's
    FoliageWater water_above;  // the chunk above's
    render::ScorchMap scorch;
};

// One blade vertex as the mesh holds it.
struct FoliageVertex {
    glm::vec3 position;
    glm::vec3 normal;  // the blade's tilted up vector
    glm::vec2 uv;      // the blade's base (x, z)
    glm::vec4 color;   // alpha: the vertex's height fraction
};
static_assert(sizeof(FoliageVertex) == FOLIAGE_VERTEX_BYTES);

// One chunk's blades, kept by each worker thread between jobs: the vertex lists interleaved as
// the mesh lays them out, so the mesh is one copy of them.
struct BladeLists {
    std::vector<FoliageVertex> vertices;
    std::vector<std::uint16_t> indices;

    void clear();
    std::size_t blades() const { return vertices.size() / BLADE_VERTICES; }
};

// Grows the blades of a chunk into `out` (cleared first).
void grow_blades(const BladeInputs& in, const render::FoliageFaces& faces, BladeLists& out);
// The lists as a mesh; none without a blade.
std::optional<render::FoliageMesh> build_foliage_mesh(const BladeLists& lists);

// The foliage part of a mesh job: the inputs, grown in the worker thread's lists.
class FoliageJobInputs final : public render::FoliageJob {
public:
    explicit FoliageJobInputs(BladeInputs in) : in_(std::move(in)) {}
    std::optional<render::FoliageMesh> grow(const render::FoliageFaces& faces) const override;
    const BladeInputs& inputs() const { return in_; }

private:
    BladeInputs in_;
};

}  // namespace client::foliage
