#pragma once
// Blast scorch: a quarter second after a blast, the open tops of the solid
// blocks around it get a soot mark with a darkness at each corner, full near
// the centre and fading to nothing at the blast's reach. The marks go to the
// burn store; once their chunk's decals settled, the chunk's foliage is grown
// again so the grass there withers.
#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

#include "client/fire/burn_store.hpp"
#include "engine/app.hpp"

namespace game::mirror {
struct ClientWorld;
}

namespace client::fire {

struct PendingScorch {
    double due = 0.0;  // real-time seconds
    glm::vec3 centre{0.0f};
    float power = 0.0f;
    float start = 0.0f;  // the stamp of its marks
};

// Resource: blasts whose scorch is not due yet, and the chunks to grow again after one.
struct BlastScorches {
    std::vector<PendingScorch> pending;
    std::vector<ChunkPos> chunks;
};

inline constexpr double SCORCH_DELAY_S = 0.25;

// The four corner darkness bytes of the top of the cell (x, y, z), lowest byte first: corners
// (x, z), (x, z+1), (x+1, z+1), (x+1, z), at height y + 1.
std::uint32_t scorch_corners(std::int32_t x, std::int32_t y, std::int32_t z, glm::vec3 centre, float power);
// Marks the open tops of solid blocks around a blast; the chunks it marked, each once, in order
// of first mark.
std::vector<ChunkPos> scorch_cells(BurnStore& store, const game::mirror::ClientWorld& world, glm::vec3 centre, float power,
                                   float stamp);
// Applies the scorch when it is due (now at or past it), adding its chunks to `touched`; true
// when the event is to be kept.
bool apply_due_scorch(double now, BurnStore& store, const game::mirror::ClientWorld& world, std::vector<ChunkPos>& touched,
                      const PendingScorch& event);

// System: blasts among the effect events queue their scorch; due ones are applied and their
// chunks' foliage grown again once the burn store and the meshing are done with them.
void scorch_after_blasts(engine::World& world);

struct ScorchPlugin {
    std::string_view name() const { return "client::fire::ScorchPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::fire
