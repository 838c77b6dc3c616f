#pragma once
// Heat haze: shimmering cards over the fires and magma pools nearest the camera.
// A card is one shared quad with one shared material that the shader turns to
// the viewer; it redraws the opaque colour behind it, displaced, in the
// renderer's transmissive phase. The set of cards is chosen again every frame
// from the fire clusters and from the magma pools the haze joins itself out of
// the flame scans' magma tops; card entities are reused by position.
#include <climits>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "base/error.hpp"
#include "client/fire/clusters.hpp"
#include "client/render/draw.hpp"
#include "engine/app.hpp"
#include "engine/entity.hpp"
#include "renderer/assets.hpp"
#include "renderer/pipeline_cache.hpp"

namespace client::fire {

inline constexpr const char* HAZE_PIPELINE = "fire/haze";

inline constexpr std::int32_t HAZE_SCAN_RADIUS = 2;  // chunks round the camera's chunk
inline constexpr std::size_t HAZE_CELL_BUDGET = 4096;
inline constexpr float HAZE_MAGMA_STRENGTH = 0.7f, HAZE_FIRE_STRENGTH = 1.0f;
inline constexpr float HAZE_MAGMA_LIFT = 0.6f, HAZE_MAGMA_SIZE_LIMIT = 3.0f, HAZE_FIRE_SIZE_LIMIT = 6.0f;
inline constexpr float HAZE_MIN_FIRE_WEIGHT = 0.05f;
inline constexpr std::uint32_t HAZE_HEAT_SAMPLES = 32;
// The half diagonal of a card of size 1: its quad is 2 wide and 3.2 tall.
inline constexpr float HAZE_HALF_DIAGONAL = 1.8867962f;
// A candidate's source with this bit is an index into the magma cards, else into the clusters.
inline constexpr std::uint64_t HAZE_MAGMA_BIT = std::uint64_t{1} << 63;

// Marker of a card entity.
struct HazeCard {};

struct HazeCardValues {
    std::uint64_t key = 0;
    glm::vec3 centre{0.0f};
    float size = 0.0f;
    float strength = 0.0f;
};

// A card entity and the values last written to it.
struct HazeLive {
    engine::Entity entity;
    glm::vec3 centre{0.0f};
    float size = 0.0f;
    float strength = 0.0f;
};

// What one magma pool gathers, kept on its root cell.
struct HazeSums {
    std::uint32_t count = 0;
    glm::vec3 sum{0.0f};
    Int3 min{INT_MAX, INT_MAX, INT_MAX};
    Int3 max{INT_MIN, INT_MIN, INT_MIN};
};

// Resource: everything the haze keeps between frames; the lists keep their storage.
struct HazeCards {
    std::optional<std::uint64_t> fingerprint;  // of the magma inputs `magma` was built from
    std::vector<Int3> offsets;                 // the 125 chunk offsets round the camera's chunk, nearest first
    std::vector<Int3> magma_cells;
    std::unordered_map<Int3, std::uint32_t, Int3Hash> cell_index;
    std::vector<std::uint32_t> cell_parent;
    std::vector<HazeSums> cell_sums;
    std::vector<HazeCardValues> magma;
    std::vector<std::pair<float, std::uint64_t>> candidates;  // distance, source
    std::vector<HazeCardValues> cards;                         // this frame's, by key
    std::vector<HazeLive> live;                                // the entities, in the order of `cards`
    std::vector<std::uint8_t> fingerprint_bytes;               // scratch of the fingerprint
    std::optional<renderer::MeshId> mesh;
    std::optional<renderer::MaterialId> material;
};

// The 1 x 1 card quad in the XY plane, facing +Z.
renderer::MeshData haze_card_mesh();
// The one material of every card: no parameters, drawn in the transmissive phase.
renderer::Material haze_material();
// Both faces, no depth writes, no part in the prepass.
renderer::PipelineDesc haze_pipeline_desc();

// A card's placement: at its centre, 2 x size wide and 3.2 x size tall, its strength in z.
visuals::Transform haze_card_transform(const HazeCardValues& card);
// Bounds in the card's own space that make a cube of half side √3.56 x size in the world,
// however the shader turns the quad.
render::Bounds haze_card_bounds(float size, float strength);
// The scale of the haze's distances: view height / 1440 within [0.5, 1]; 1 without a height.
float haze_scale(std::optional<std::uint32_t> view_height);

// System: chooses the cards of this frame and spawns, moves and despawns their entities.
void update_haze_cards(engine::World& world);

// A card's rectangle on a frame, in pixels, bounds included.
struct CardRect {
    float min_x = 0.0f, min_y = 0.0f, max_x = 0.0f, max_y = 0.0f;
};
// The mean change between two frames inside the cards and outside them, each in [0, 1].
struct CardShimmer {
    float inside = 0.0f;
    float outside = 0.0f;
};
// The shimmer of two RGBA frames of the same size: per pixel the filter keeps, |Δr| + |Δg| + |Δb|
// over (channels x 255), inside when its centre lies in any rectangle (or there are none).
base::Result<CardShimmer> measure_card_shimmer(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                                               std::uint32_t width, std::span<const CardRect> cards,
                                               const std::function<bool(std::uint32_t x, std::uint32_t y)>& keep);

struct HazePlugin {
    std::string_view name() const { return "client::fire::HazePlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::fire
