#pragma once
// The GPU half of the relief map: the height writes and strip clears applied to the two images,
// a grid of dirty 32 x 32-texel tiles on the torus, and each frame's dispatch (sky visibility of
// the nearest dirty tiles, sun visibility of the map or of one texel in every 4 x 4 cell).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "client/lod/relief_heights.hpp"
#include "renderer/device.hpp"

namespace client::lod {

inline constexpr std::size_t RELIEF_TILE = 32;
inline constexpr std::size_t RELIEF_MAX_TILES = 32;
inline constexpr std::size_t RELIEF_UNIFORM_BYTES = 560;
inline constexpr std::size_t RELIEF_CLEAR_BYTES = 262144;
inline constexpr float RELIEF_FULL_ANGLE_DEG = 5.0f;

struct ReliefDispatch {
    std::int32_t px = 0, pz = 0;
    std::array<std::array<std::int32_t, 2>, RELIEF_MAX_TILES> tiles{};
    std::uint32_t count = 0;
    bool full = false;
};

class ReliefTileGrid {
public:
    ReliefTileGrid() = default;
    explicit ReliefTileGrid(std::uint32_t side);

    // Tiles within 64 texels of a torus rectangle become dirty.
    void mark_dirty(std::int32_t x, std::int32_t z, std::int32_t w, std::int32_t h);
    // Sets one tile (a, b) dirty; true when it was clean.
    bool mark_tile(std::int32_t a, std::int32_t b);
    ReliefDispatch next_dispatch(std::array<std::int32_t, 2> camera_texel, glm::vec3 sun);

    std::uint32_t side() const { return side_; }
    std::uint32_t dirty_count() const { return dirty_count_; }
    const std::vector<std::array<std::int32_t, 2>>& offsets() const { return offsets_; }
    void force_full() { force_full_ = true; }

private:
    std::vector<std::uint8_t> dirty_;
    std::uint32_t dirty_count_ = 0;
    std::vector<std::array<std::int32_t, 2>> offsets_;
    std::optional<glm::vec3> last_sun_;
    std::array<std::int32_t, 2> last_camera_{};
    std::uint32_t side_ = 0;
    std::uint32_t frame_ = 0;
    bool force_full_ = false;
};

// The 4 x 4 cell texel a partial sun refresh computes in the frame counted c.
std::array<std::int32_t, 2> relief_phase(std::uint32_t c);

// Towards the light from the sun's azimuth and elevation in degrees; a sun below the
// horizon lights from the opposite side of the sky.
glm::vec3 relief_sun_dir(float azimuth_deg, float elevation_deg);

std::array<std::uint8_t, RELIEF_UNIFORM_BYTES> encode_relief_uniform(std::int32_t origin_x, std::int32_t origin_z,
                                                                     std::uint32_t side, glm::vec3 sun,
                                                                     const ReliefDispatch& d);

struct ReliefOp {
    bool clear = false;
    HeightRect rect;  // a clear, in world texels
    HeightUpload write;
};

// The render side's state, fed each frame from ReliefHeights.
struct ReliefRender {
    ReliefTileGrid tiles;
    std::vector<ReliefOp> ops;
    std::vector<std::uint16_t> upload_texels;
    std::optional<ReliefDispatch> pending;
    std::array<std::int32_t, 2> camera_texel{};
    std::int32_t origin_x = 0, origin_z = 0;
    std::uint32_t side = 0;
    glm::vec3 sun_dir{0.0f, 1.0f, 0.0f};
    std::array<std::uint8_t, RELIEF_UNIFORM_BYTES> uniform_bytes{};

    // GPU objects, made on first use and kept.
    renderer::BufferHandle uniform;
    renderer::SamplerHandle heights_sampler;
    std::vector<std::uint8_t> zero_bytes, full_bytes;
    std::uint64_t dispatches = 0;
};

// Takes this frame's strips and uploads; the camera's position and the sun (azimuth and
// elevation in degrees) when known.
void extract_relief(ReliefRender& r, const ReliefHeights& heights, std::optional<glm::vec3> camera,
                    std::optional<std::pair<float, float>> sun_angles);

// Applies the waiting writes and clears to the images and, when the pass can run, prepares
// this frame's dispatch and its uniform (an unrecorded dispatch from before is put back).
void prepare_relief_render(ReliefRender& r, renderer::Device& device, renderer::TextureHandle heights,
                           renderer::TextureHandle relief, bool pipelines);

// Records the prepared dispatch with both pipelines; nothing (and the dispatch kept) while
// either is not ready.
void run_relief_pass(ReliefRender& r, renderer::Device& device, renderer::TextureHandle heights,
                     renderer::TextureHandle relief, const renderer::PipelineState* ao,
                     const renderer::PipelineState* sun);

}  // namespace client::lod
