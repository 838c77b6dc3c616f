#pragma once
// The support job shared by the support view and the inspect probe: a cube of
// the mirrored world copied into bit rows on the main thread, then classified,
// searched (how many blocks hang on each block) and, for the view, meshed as
// coloured faces on the async compute pool.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <glm/glm.hpp>

#include "game/mirror/client_world.hpp"
#include "game/mirror/column_tops.hpp"
#include "voxel_core/mesh/support_search.hpp"

namespace client::hud::support_view {

inline constexpr std::int32_t VIEW_SIDE = 64;
inline constexpr std::int32_t PROBE_SIDE = 32;
inline constexpr std::size_t ROWS = 66 * 66;
inline constexpr std::int16_t UNKNOWN_TOP = -32768;
inline constexpr std::size_t MAX_ENTRIES = 27;

// 128 bits; bit x + 1 stands for local x from -1 to 64.
struct Row {
    std::uint64_t lo = 0, hi = 0;
    bool test(std::int32_t x) const {
        const auto b = static_cast<std::uint32_t>(x + 1);
        return ((b < 64 ? lo >> b : hi >> (b - 64)) & 1u) != 0;
    }
};

// The gathering workspace, always sized for a 64-block cube.
struct SupportRows {
    std::vector<Row> solid = std::vector<Row>(ROWS);
    std::vector<Row> anchor = std::vector<Row>(ROWS);
    std::vector<std::int16_t> tops = std::vector<std::int16_t>(64 * 64, UNKNOWN_TOP);
    std::array<std::int32_t, 3> origin{};

    // Row of local y and z, each from -1 to 64.
    static std::size_t row(std::int32_t y, std::int32_t z) { return static_cast<std::size_t>((y + 1) * 66 + (z + 1)); }
};

// A chunk's cells inside the cube, widened to the border where it is first or last on an axis.
struct ChunkEntry {
    std::array<std::int32_t, 3> lo{};
    std::array<std::int32_t, 3> hi{};  // exclusive
    friend bool operator==(const ChunkEntry&, const ChunkEntry&) = default;
};
using ChunkEntries = std::array<ChunkEntry, MAX_ENTRIES>;

// Faces of the unanchored structure: positions local to the cube, linear RGBA, four
// vertices and six indices a face.
struct SupportMesh {
    std::vector<glm::vec3> positions;
    std::vector<glm::vec4> colours;
    std::vector<std::uint32_t> indices;
    std::array<std::int32_t, 3> origin{};
};

struct SupportMeshJob {
    SupportRows rows;
    // The occupancy grid and the search's arrays and result, reused from run to run.
    voxel_core::mesh::SupportViewGrid grid;
    std::array<glm::vec4, 256> ramp{};
    std::uint64_t face_hint = 0;
};

// A fresh job: empty workspace, a cleared grid of side 64 at the origin, the ramp.
std::unique_ptr<SupportMeshJob> new_support_job();

// Blue for nothing held, amber about 64, red at 4096 and more; linear, alpha 0.6.
std::array<glm::vec4, 256> support_ramp();
// log2(holds + 1) / log2(4097), clamped to 0..1.
float support_share(std::uint16_t holds);
std::uint8_t ramp_index(std::uint16_t holds);

// The chunks the cube of side n at origin touches, into out; the count.
std::size_t support_view_chunks(std::array<std::int32_t, 3> origin, std::int32_t n, ChunkEntries& out);
void fill_support_rows(SupportRows& rows, const game::mirror::ClientWorld& world, const ChunkEntry& entry);
// False while a loaded chunk's column lacks its tops.
bool fill_support_tops(SupportRows& rows, const game::mirror::ClientWorld& world, const game::mirror::ColumnTops& tops,
                       std::int32_t n);
// Asks for the tops of chunk columns x0..x1, z0..z1 that are not held yet.
void request_missing_tops(game::mirror::ColumnTops& tops, std::int32_t x0, std::int32_t x1, std::int32_t z0, std::int32_t z1);

// Classifies the cube into the grid and runs the support search.
void mark_support_grid(SupportMeshJob& job, std::int32_t n);
// mark_support_grid with n = 64, then the mesh.
SupportMesh build_support_mesh(SupportMeshJob& job);

enum class SupportStatus : std::uint8_t { Ground = 0, Holds = 1, Pending = 2 };
struct CellSupport {
    SupportStatus status = SupportStatus::Pending;
    std::uint16_t holds = 0;
    friend bool operator==(const CellSupport&, const CellSupport&) = default;
};
// What a finished job says of one world cell: ground when anchored, else its holds count
// (0 outside the grid).
CellSupport support_of(const SupportMeshJob& job, voxel_core::BlockPos cell);

}  // namespace client::hud::support_view
