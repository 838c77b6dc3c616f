#pragma once
// Torch bodies: for every mirrored chunk with torches one stick mesh (a thin
// upright box per torch, drawn with the chunk material) and its flames: near
// and middle torches get flame cubes, far ones a glow mesh of two small cubes
// per torch.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include <glm/glm.hpp>

#include "client/fire/flame_cubes.hpp"
#include "renderer/assets.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/mesh/face_mesher.hpp"

namespace client::torches {

using voxel_core::ChunkPos;
using TorchList = std::vector<std::array<std::int32_t, 3>>;

struct Box {
    glm::vec3 centre{0.0f};
    glm::vec3 half{0.0f};
};

// The UV offset and the layer of each face id (+X, −X, +Y, −Y, +Z, −Z).
struct FaceParams {
    glm::vec3 uv_offset{0.0f};
    std::array<std::uint8_t, 6> layers{};
};

// Appends a box's faces (6, or 5 without the bottom), each wound counter-clockwise from outside.
void push_box_faces(voxel_core::mesh::MeshBuffers& b, const Box& box, int faces, const FaceParams& params);

// Level of detail by the distance to the torches' flame points: 0 near, 1 middle, 2 far,
// 4 blocks of hysteresis around each boundary.
std::uint8_t torch_lod(float distance, float scale, std::optional<std::uint8_t> previous);
// clamp(height / 1440, 0.5, 1.5).
float torch_scale(std::uint32_t viewport_height);

struct TorchView {
    std::optional<glm::vec3> camera;
    float scale = 1.0f;
    float fire_value = 1.0f;
    bool smoke = true;         // the flames' smoke boxes
    bool embers = true;        // and their sparks
    bool fire_effects = true;  // the far glows
};

struct PreviousBuild {
    std::shared_ptr<const TorchList> torches;
    std::uint8_t lod = 0;
    float fire_value = 1.0f;
};

struct TorchUnchanged {};
struct TorchEmpty {};
struct TorchBuilt {
    std::shared_ptr<const TorchList> torches;
    std::uint8_t lod = 0;
    float fire_value = 1.0f;
    renderer::MeshData stick;
    std::optional<renderer::MeshData> glow;  // level 2 only
    std::optional<fire::FlameCubeBuild> flames;    // levels 0 and 1
};
using TorchResult = std::variant<TorchUnchanged, TorchEmpty, TorchBuilt>;

// The flame point of a torch: its block corner plus (0.5, 0.6, 0.5), in world blocks.
glm::vec3 flame_point(ChunkPos c, const std::array<std::int32_t, 3>& local);

// The torch chunk job.
TorchResult rescan_chunk_fire(const voxel_core::Chunk& chunk, ChunkPos pos, const std::optional<PreviousBuild>& previous,
                              const TorchView& view);

}  // namespace client::torches
