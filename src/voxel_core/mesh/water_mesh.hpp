#pragma once
// Water surface meshes: one chunk's water as a continuous top surface whose
// corners follow the averaged water height, side faces where water meets air
// or steps down, and under-faces where it hangs over air. Works on a padded
// 34^3 window (the chunk plus one cell of each neighbour), so faces towards
// neighbouring water are culled and corner heights match across chunk borders.
#include <array>
#include <cstdint>
#include <memory>

#include "voxel_core/mesh/face_mesher.hpp"

namespace voxel_core::mesh {

inline constexpr int WATER_WINDOW = 34;
inline constexpr int WATER_CORNERS = 33;
inline constexpr std::size_t WATER_WINDOW_CELLS = 39304;
inline constexpr std::size_t WATER_WINDOW_COLUMNS = 1156;

struct WaterMeshInput {
    std::array<std::uint8_t, WATER_WINDOW_CELLS> levels{};      // y * 1156 + z * 34 + x
    std::array<std::uint64_t, WATER_WINDOW_COLUMNS> solid_rows{};  // y * 34 + z, bit x
    std::array<std::uint8_t, WATER_WINDOW_COLUMNS> currents{};  // z * 34 + x
    bool has_currents = false;
};

std::unique_ptr<WaterMeshInput> new_water_mesh_input();

struct FlowVec {
    float x = 0.0f;
    float z = 0.0f;
    friend bool operator==(const FlowVec&, const FlowVec&) = default;
};

// One per worker thread; every field is rewritten before it is read.
struct WaterMeshScratch {
    std::array<std::uint64_t, WATER_WINDOW_COLUMNS> water{};  // layer y, row z, bit x
    std::array<FlowVec, WATER_WINDOW_COLUMNS> currents{};
    std::array<FlowVec, WATER_CORNERS * WATER_CORNERS> slope{};
    std::array<FlowVec, WATER_CORNERS * WATER_CORNERS> current_avg{};
    std::array<std::uint8_t, WATER_WINDOW_COLUMNS> fill{};
    std::array<float, WATER_CORNERS * WATER_CORNERS> corner{};
    std::array<std::uint32_t, 32> lip{};  // per chunk row of the layer being meshed
};

using WaterMeshBuffers = MeshBuffers;

using Vec3 = std::array<float, 3>;
using Vec2 = std::array<float, 2>;
// Appends four vertices and the indices a, a+1, a+2, a, a+2, a+3.
void push_water_quad(WaterMeshBuffers& out, const std::array<Vec3, 4>& positions, const std::array<Vec3, 4>& normals,
                     const std::array<Vec2, 4>& uv1, const std::array<Vec2, 4>& uv0);

void build_water_mesh(const WaterMeshInput& input, WaterMeshScratch& scratch, WaterMeshBuffers& out);

// ---- the flow field (one layer's surface values)

inline constexpr std::array<float, 16> CURRENT_COS{1.0f,         0.9238795f,  0.70710677f,  0.38268343f,
                                                   0.0f,         -0.38268343f, -0.70710677f, -0.9238795f,
                                                   -1.0f,        -0.9238795f,  -0.70710677f, -0.38268343f,
                                                   0.0f,         0.38268343f,  0.70710677f,  0.9238795f};

// Sixteenths of a block: 0 dry, 16 under water, 1 for a trace, else min(level, 15) + 1.
std::uint8_t fill_height(std::uint8_t level, bool water, bool water_above);
FlowVec decode_current(std::uint8_t byte);
// The mean of the wet fills among four, in blocks; 0 when all are dry.
float corner_height(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
FlowVec slope_flow(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, float corner);
float lip_foam(bool lip, std::uint8_t fill);

struct CornerFlow {
    FlowVec flow;
    float foam = 0.0f;
};
enum class TopCellKind : std::uint8_t { Still, Flowing, Mixed };
struct TopCell {
    TopCellKind kind = TopCellKind::Mixed;
    float height = 0.0f;
    FlowVec flow;
    float foam = 0.0f;
    friend bool operator==(const TopCell&, const TopCell&) = default;
};

}  // namespace voxel_core::mesh
