#pragma once
// The support view: while V has it on, the structures within a 64-block cube
// around the player are drawn over the world as a translucent shell coloured
// by how much hangs on each block, and the scene behind is dimmed. The cube
// follows the player; the main thread copies chunk rows four chunks a frame,
// the search and the mesh run as one job on the async compute pool.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include <glm/glm.hpp>

#include "client/hud/support_job.hpp"
#include "engine/tasks.hpp"
#include "engine/time.hpp"
#include "engine/world.hpp"

namespace client::hud::support_view {

inline constexpr std::uint8_t OVERLAY_KIND = 9;
inline constexpr float EYE_HEIGHT = 1.62f;

enum class ViewState : std::uint8_t { Off, Gathering, Columns, Ready };

// A finished mesh and the job that built it, handed back together.
struct MeshResult {
    std::unique_ptr<SupportMeshJob> job;
    SupportMesh mesh;
};

// Component of the overlay entity: the latest mesh, placed at its cube's origin by the
// entity's transform. The drawing side uploads it when `version` moves.
struct SupportOverlay {
    std::shared_ptr<const SupportMesh> mesh;
    std::uint64_t version = 0;
};

struct SupportView {
    ViewState state = ViewState::Off;
    std::size_t cursor = 0;
    SupportRows rows;
    std::optional<engine::Duration> last_rebuild;
    ChunkEntries entries{};
    std::size_t entry_count = 0;
    std::unique_ptr<SupportMeshJob> job = new_support_job();  // at hand while no task runs
    engine::Task<MeshResult> task;
    std::optional<engine::Entity> overlay;
    std::array<std::int32_t, 3> origin{};
    glm::vec3 anchor{0.0f};
    std::uint32_t meshes_built = 0;
    bool dirty = false;
    bool loading = false;
};

// On a camera while the view dims it: the values to give back.
struct Dimmed {
    float exposure = 0.0f;
    float post_saturation = 1.0f;
};

// The cube for a feet position: 32 blocks each side, 24 below and 40 above.
std::array<std::int32_t, 3> cube_origin(glm::vec3 feet);
// Whether a chunk's blocks overlap the cube with its one-block border.
bool chunk_touches_cube(voxel_core::ChunkPos chunk, const std::array<std::int32_t, 3>& origin);
// V opens and closes the view only with nothing but kinds 8 and 9 open, the chat and the
// admin panel closed.
bool toggle_allowed(const std::vector<std::uint8_t>& overlays, bool chat_open, bool admin_open);

void toggle_support_view(engine::World& w);
void collect_support_mesh(engine::World& w);
void update_support_view(engine::World& w);
void dim_for_support_view(engine::World& w);
void update_support_legend(engine::World& w);

}  // namespace client::hud::support_view
