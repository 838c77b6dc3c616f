#pragma once
// The inspect card: while Alt or C is held, the block under the crosshair is
// inspected. Its support status comes from a 32-block support job of its own
// on the async compute pool; the card shows the block's facts beside it and
// follows it on screen.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include <glm/glm.hpp>

#include "client/hud/support_job.hpp"
#include "engine/tasks.hpp"
#include "engine/world.hpp"
#include "voxel_core/chunk.hpp"

namespace client::hud::inspect {

inline constexpr std::uint8_t OVERLAY_KIND = 8;

struct InspectTarget {
    bool present = false;
    voxel_core::BlockPos cell;
    std::uint16_t block = 0;
    friend bool operator==(const InspectTarget&, const InspectTarget&) = default;
};

// What a finished probe hands back: its job and the target it ran for.
struct ProbeResult {
    std::unique_ptr<support_view::SupportMeshJob> job;
    InspectTarget target;
};

struct Inspect {
    bool gathered = false;
    voxel_core::BlockPos gathered_cell;
    support_view::ChunkEntries entries{};
    std::unique_ptr<support_view::SupportMeshJob> job = support_view::new_support_job();  // at hand while no probe runs
    engine::Task<ProbeResult> task;
    InspectTarget target;
    InspectTarget request;  // present: a probe is wanted for this target
    support_view::SupportStatus status = support_view::SupportStatus::Pending;
    std::uint16_t holds = 0;
    std::uint32_t results = 0;
    bool pinned = false;  // keeps the card open without a key (the --ui-open hook)
};

// Whether the card is wanted this frame: pinned, or Alt or C held with nothing but kinds 8
// and 9 open, the chat closed and the admin panel closed.
bool card_wanted(bool pinned, bool key_held, const std::vector<std::uint8_t>& overlays, bool chat_open, bool admin_open);

void toggle_inspect(engine::World& w);
void update_inspect_probe(engine::World& w);

class UpdateInspectCard {
public:
    void operator()(engine::World& w);

private:
    std::uint16_t block_ = 0;
    std::int16_t status_ = -1;  // none filled yet
    std::uint16_t holds_ = 0;
    bool fields_added_ = false;  // card nodes built since the last fill
};

// Where the marker and the card stand, in UI pixels, for a block seen by a camera; none when
// the block's upper edge is off screen.
struct PartsPlacement {
    glm::vec2 card;
    glm::vec2 marker;
    glm::vec2 edge_middle;  // P1
    glm::vec2 corner;       // P2
};
struct ViewOf {
    glm::mat4 view_projection;
    glm::vec3 eye;
    glm::vec2 ui_size;  // the camera's physical viewport over the UI scale
    float ui_scale = 1.0f;
};
std::optional<PartsPlacement> place_parts(const ViewOf& view, voxel_core::BlockPos cell, glm::vec2 card_size,
                                          glm::vec2 marker_size);

// The line from the card's left edge (43 px below its top) to the block's corner: a box of the
// distance's length, one physical pixel thick at least, turned about its centre.
struct LineBox {
    glm::vec2 left_top;
    glm::vec2 size;
    float rotation = 0.0f;  // radians, clockwise on screen
};
LineBox line_between(glm::vec2 a, glm::vec2 b, float physical_pixel);

void place_inspect_parts(engine::World& w);

}  // namespace client::hud::inspect
