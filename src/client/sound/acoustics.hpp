#pragma once
// How the space around the listener sounds: a probe job casts rays through a snapshot of the
// mirrored world off the main thread, and the main thread glides the four reverb sends toward
// its estimate. The latest `Probe` also gives every voice its reverb send level.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "client/sound/commands.hpp"
#include "engine/app.hpp"
#include "engine/tasks.hpp"
#include "game/mirror/client_world.hpp"
#include "voxel_core/mesh/acoustic_probe.hpp"

namespace client::sound {

inline constexpr float WET_FLOOR_DB = -120.0F;

// Resource: replaced whole by each finished probe.
struct Probe {
    std::array<float, 4> reverb_weights{};
    float enclosure = 0.0F;
    float mean_distance = 0.0F;
    float mean_reflectivity = 0.0F;
    float wet_db = WET_FLOOR_DB;
};

// A cell as the sound sees it.
inline constexpr std::uint8_t CELL_AIR = 254;
inline constexpr std::uint8_t CELL_WATER = 255;

// One chunk of the snapshot: the mirror's shared, read-only data, either part absent.
struct ChunkRefs {
    std::shared_ptr<const voxel_core::Chunk> blocks;
    std::shared_ptr<const game::mirror::LevelArray> levels;
};

// The class of a block cell of one chunk: a material class 0..7 for a solid cell, CELL_WATER
// or CELL_AIR otherwise. `uniform` is the class of a chunk made of one block kind, 255 for none.
std::uint8_t acoustic_cell_class(const voxel_core::Chunk* blocks, const game::mirror::LevelArray* levels,
                                 std::uint8_t uniform, voxel_core::LocalPos cell);
// 255 when the chunk holds more than one block kind.
std::uint8_t uniform_class(const voxel_core::Chunk* blocks);
float reflectivity_of(std::uint8_t cell_class);

inline constexpr std::size_t SNAPSHOT_SIDE = 5;
inline constexpr std::size_t SNAPSHOT_CHUNKS = SNAPSHOT_SIDE * SNAPSHOT_SIDE * SNAPSHOT_SIDE;
inline constexpr std::size_t PROBE_RAYS = 64;
inline constexpr std::size_t RAY_SEGMENTS = 5;

// Moved into each probe job and back; never shared.
struct ProbeState {
    voxel_core::mesh::ProbeSamples history;  // the hit list and the wet ring
    std::optional<Vec3> last_position;
    std::uint32_t spiral = 0;
    std::uint8_t teleports = 0;
    bool reset = false;
    // Entry k is chunk origin_chunk + (k mod 5, (k / 5) mod 5, k / 25).
    std::vector<ChunkRefs> chunks;
    voxel_core::ChunkPos origin_chunk{};

    ProbeState();
    // Takes new references to the 5x5x5 chunks around `centre`.
    void fill_snapshot(const game::mirror::ClientWorld& world, voxel_core::ChunkPos centre);
};

struct ProbeResult {
    ProbeState state;
    Probe probe;
};

// One probe: 64 rays with up to four bounces each, folded into a `Probe`.
ProbeResult probe_acoustics(ProbeState state, const Vec3& listener, std::uint8_t teleports);

// A send level moving linearly in amplitude.
struct SendGlide {
    double start = 0.0;
    double duration = 1.0;
    float from = 0.500034F;
    float to = 0.500034F;
    float at(double t) const;
};

inline constexpr double PROBE_PERIOD_S = 0.1;
inline constexpr double SEND_GLIDE_S = 0.1;
inline constexpr float SEND_STEP_DB = 0.5F;
inline constexpr float SEND_START_DB = -6.02F;

// Resource: the probe's state while it is at home, the running job and the send glides.
struct ProbeWorker {
    std::optional<ProbeState> state{std::in_place};
    std::optional<engine::Task<ProbeResult>> task;
    double next_probe = 0.0;
    std::array<SendGlide, 4> send_glides{};
    std::array<float, 4> sent_db{SEND_START_DB, SEND_START_DB, SEND_START_DB, SEND_START_DB};
    voxel_core::ChunkPos centre_chunk{};
    std::uint32_t dirty_mask = 0;  // the 3x3x3 chunks around centre_chunk changed while a job ran
};

// One frame's inputs of the acoustics step.
struct AcousticsFrame {
    double now = 0.0;
    Vec3 listener{};
    std::uint8_t teleports = 0;
    const game::mirror::ClientWorld* world = nullptr;  // none: no probe starts
    std::span<const voxel_core::ChunkPos> changed;     // chunks whose blocks changed
    engine::TaskPool* pool = nullptr;                  // where jobs run; none runs them here
};

// Collects a finished job, starts the next, glides the sends and queues their changes.
void acoustics_step(ProbeWorker& worker, const AcousticsFrame& frame, Probe& probe, AudioCommands& commands);

void acoustics_block(engine::App& app);

}  // namespace client::sound
